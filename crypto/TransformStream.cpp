/*
 * Feeds a block transform whole blocks until one final call, and for encrypted data puts a hash
 * and a MAC trailer around that. Writing collects input in one buffer, transforms it into another
 * and passes the result to the inner stream; reading pulls from the inner stream and hands out the
 * transformed bytes. The hashing variant stacks the transform over a HashStream, so the hash sees
 * the encrypted bytes in both directions, while the trailer goes directly to or from the outer
 * stream. The final transform call has to come before the hash value is taken, and the trailer
 * comes last.
 */
#include "crypto/TransformStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "crypto/CryptoErrors.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/streams/HashStream.h"

TransformStream::TransformStream(QzDataTransform* t, QzStream* innerStream, unsigned int size)
    : FilteredStream(innerStream), transform(t) {
    unsigned int const inBlock = std::max(1u, t->inputBlockSize());
    unsigned int const outBlock = std::max(1u, t->outputBlockSize());
    if (size < inBlock) throw QzException(QzErr::InvalidArgument);
    lookAhead = inBlock > 1 ? inBlock : 0;
    // With a size of 100 and 16-byte blocks both ways, inCapacity is 96, in holds 96 + 16 = 112
    // bytes and out 96 + 32 = 128. The extra block of in is the read side's look-ahead; writing
    // fills no further than inCapacity.
    inCapacity = size / inBlock * inBlock;
    // Output room: the capacity plus two blocks covers the update part of a
    // call (input + block - 1) and the final block, also on the read side,
    // whose final call gets the capacity and the look-ahead block.
    unsigned int const extra = (inBlock > 1 || outBlock > 1) ? 2 * std::max(inBlock, outBlock) : 0;
    in.allocate(inCapacity + inBlock, false);
    out.allocate(size / outBlock * outBlock + extra, false);
}

TransformStream::~TransformStream() {
    // inFill is raised by write alone, so a stream that only read has nothing to finish here. Nor
    // has one that was never written to: its padding block comes from flush, close or a write of 0
    // bytes.
    if (inner && transform && !finished && inFill > 0) {
        try {
            runWrite(true);
        } catch (...) {
            // A destructor cannot report it; flush and close do.
        }
    }
}

QzPtr<QzStream> TransformStream::create(QzDataTransform* t, QzStream* stream, unsigned int size) {
    if (!t || !stream || size == 0) throw QzException(QzErr::InvalidArgument);
    return qzMake<TransformStream>(t, stream, size);
}

void TransformStream::runWrite(bool final) {
    if (!transform) throw QzException(QzErr::MissingObject);
    unsigned int const n =
        transform->transform(in.getData(), inFill, out.getData(), out.getSize(), final);
    // The buffer counts as empty before the inner write, so a short write that throws does not
    // leave the same bytes to be transformed again.
    inFill = 0;
    if (n > 0 && requireInner()->write(out.getData(), n) != n) throw QzException(QzErr::ShortWrite);
}

uint32_t TransformStream::write(void const* data, uint32_t count) {
    QzStream* s = requireInner();
    if (!s->isOpen()) throw QzException(QzErr::NotOpen);
    if (count == 0) {
        if (!finished) {
            runWrite(true);
            finished = true;
        }
        return 0;
    }
    if (!data) throw QzException(QzErr::InvalidArgument);
    if (finished) throw QzException(QzErr::MissingObject);
    auto const* src = static_cast<unsigned char const*>(data);
    uint32_t remaining = count;
    while (remaining > 0) {
        // A full buffer waits until more data shows it is not the last.
        if (inFill == inCapacity) runWrite(false);
        // With inCapacity 96, inFill 90 and 20 bytes to write, 6 go in, the next round transforms
        // the full 96, and the other 14 stay buffered.
        unsigned int const n = std::min(remaining, inCapacity - inFill);
        std::memcpy(in.getData() + inFill, src, n);
        inFill += n;
        src += n;
        remaining -= n;
        position += n;
    }
    return count;
}

void TransformStream::flush() {
    if (inner && transform && !finished) {
        runWrite(true);
        finished = true;
    }
    transform = nullptr;
}

void TransformStream::close() {
    flush();
    FilteredStream::close();
}

uint32_t TransformStream::read(void* buffer, uint32_t count) {
    QzStream* s = requireInner();
    if (!s->isOpen()) throw QzException(QzErr::NotOpen);
    if (count == 0) return 0;
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    auto* dst = static_cast<unsigned char*>(buffer);
    uint32_t handed = 0;
    while (handed < count) {
        if (outAvail > 0) {
            unsigned int const n = std::min(count - handed, outAvail);
            std::memcpy(dst + handed, out.getData() + outPos, n);
            outPos += n;
            outAvail -= n;
            handed += n;
            position += n;
            continue;
        }
        if (endFlag) break;
        if (!transform) throw QzException(QzErr::MissingObject);
        // With inCapacity 96 and lookAhead 16 the first round asks for 112 bytes, transforms 96
        // and moves 16 to the front; a later round asks for 96. If the input is exactly 112 bytes
        // long, round two gets 0 and the 16 carried bytes go to the final call, which so has the
        // padding block.
        unsigned int const asked = lookAhead + inCapacity - carry;
        uint32_t const got = qzStreamReadFull(s, in.getData() + carry, asked);
        outPos = 0;
        if (got < asked) {
            // Set before the transform runs: if that throws on bad padding, outAvail is still 0,
            // atEnd() is true and a further read stops instead of transforming again.
            endFlag = true;
            outAvail =
                transform->transform(in.getData(), carry + got, out.getData(), out.getSize(), true);
        } else {
            outAvail =
                transform->transform(in.getData(), inCapacity, out.getData(), out.getSize(), false);
            std::memmove(in.getData(), in.getData() + inCapacity, lookAhead);
            carry = lookAhead;
        }
    }
    return handed;
}

uint64_t TransformStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    // position counts the bytes on the caller's side, accepted by write or handed out by read, not
    // those of the inner stream.
    if (offset == 0 && origin == Qz_SEEK_CURRENT && segment == Qz_SEGMENT_CURRENT) return position;
    throw QzException(QzErr::SeekNotPossible);
}

Qz_STREAM_STATE TransformStream::getStat(QzStat* stat) {
    return requireInner()->getStat(stat) &
           ~static_cast<Qz_STREAM_STATE>(0x008 | 0x010 | 0x020 | 0x040 | 0x100);
}

uint32_t qzGetSizeHMAC(QzHash* hash) {
    if (!hash) return 0;
    // Each size is the 6 bytes of signature and length plus the digest: 6 + 20 = 26 for SHA-1, 6 +
    // 64 = 70 for SHA-512.
    switch (hash->getAlgorithmID() & ~QzAlgId::HmacBit) {
        case QzAlgId::SHA1:
            return 26;
        case QzAlgId::SHA256:
            return 38;
        case QzAlgId::SHA384:
            return 54;
        case QzAlgId::SHA512:
            return 70;
        default:
            throw QzException(QzCryptoErr::UnknownAlgorithm);
    }
}

TransformStreamWithHash::TransformStreamWithHash(QzStream* ts, QzHash* h, QzStream* o, bool enc,
                                                 uint64_t limit)
    : FilteredStream(ts), hash(h), outer(o), encrypting(enc), dataLimit(limit) {}

TransformStreamWithHash::~TransformStreamWithHash() {
    if (encrypting && !finished) {
        try {
            finishWriting();
        } catch (...) {
            // A destructor cannot report it; flush and close do.
        }
    }
}

QzPtr<QzStream> TransformStreamWithHash::create(bool encrypt, QzHash* hash, QzSession* session,
                                                QzDataTransform* transform, QzStream* stream,
                                                unsigned int size, uint64_t dataLength) {
    if (!transform || !hash || !stream || size == 0) throw QzException(QzErr::InvalidArgument);
    uint64_t limit = kUnknownLength;
    QzPtr<QzStream> below(stream);
    if (!encrypt) {
        limit = dataLength;
        if (limit == kUnknownLength) {
            QzStat stat;
            stream->getStat(&stat);
            uint64_t const total = stat.getSize();
            if (!(stat.getUsageMask() & QzStatMask::Size) || total == 0 || total == kUnknownLength)
                throw QzException(QzErr::InvalidArgument);
            // A stream of 1000 bytes standing at 100 with SHA-256 gives 1000 - (100 + 38) = 862
            // encrypted bytes. The comparison comes first because the unsigned subtraction would
            // wrap.
            uint64_t const used = stream->tell() + qzGetSizeHMAC(hash);
            if (total < used) throw QzException(QzCryptoErr::BadRecord);
            limit = total - used;
        }
        // The sub-stream ends where the encrypted data does, which is how the transform learns of
        // its last block; without it the look-ahead would take in the trailer, and so would the
        // hash.
        below = qzCreateSubStream(stream, limit);
    }
    QzPtr<HashStream> hashing = HashStream::create(session, below.get(), 0);
    QzPtr<QzStream> ts = TransformStream::create(transform, hashing.get(), size);
    hashing->addHash(hash);
    return qzMake<TransformStreamWithHash>(ts.get(), hash, stream, encrypt, limit);
}

uint32_t TransformStreamWithHash::write(void const* data, uint32_t count) {
    QzStream* s = requireInner();
    if (!encrypting) throw QzException(QzErr::WriteOnReadOnly);
    if (finished) return 0;
    return s->write(data, count);
}

void TransformStreamWithHash::finishWriting() {
    if (inner && inner->isOpen()) {
        inner->flush();  // the final cipher block passes the hashing stream
        hash->getHashValue(macBuffer);
        if (macBuffer.getSize() > 64) throw QzException(QzErr::InvalidArgument);
        if (macBuffer.getSize() > 0) {
            unsigned int const n = macBuffer.getSize();
            unsigned char trailer[6 + 64];
            // The signature constant in little-endian order, then the length: a 20-byte MAC gives
            // 14 00 and a trailer of 26 bytes.
            trailer[0] = 0x50;
            trailer[1] = 0x4B;
            trailer[2] = 0x01;
            trailer[3] = 0x03;
            trailer[4] = static_cast<unsigned char>(n);
            trailer[5] = static_cast<unsigned char>(n >> 8);
            std::memcpy(trailer + 6, macBuffer.getData(), n);
            if (outer->write(trailer, 6 + n) != 6 + n) throw QzException(QzErr::ShortWrite);
        }
    }
    finished = true;
}

void TransformStreamWithHash::flush() {
    if (!encrypting) throw QzException(QzErr::WriteOnReadOnly);
    if (!finished) finishWriting();
}

void TransformStreamWithHash::close() {
    // Comes before the base close, as finishWriting writes nothing once inner is no longer open.
    if (encrypting && !finished) finishWriting();
    FilteredStream::close();
    outer = nullptr;
}

void TransformStreamWithHash::readTrailer() {
    // An empty macBuffer stands for a missing or malformed trailer: each early return leaves it
    // empty, and isValid then answers false.
    macBuffer.release();
    unsigned char head[6];
    if (qzStreamReadFull(outer.get(), head, 4) != 4 ||
        (head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24) !=
            kHmacTrailerSignature)
        return;
    if (qzStreamReadFull(outer.get(), head + 4, 2) != 2) return;
    unsigned int const length = head[4] | head[5] << 8;
    if (length < 1 || length > 64) return;
    QzBuffer mac;
    mac.allocate(length, true);
    if (qzStreamReadFull(outer.get(), mac.getData(), length) == length) macBuffer = std::move(mac);
}

uint32_t TransformStreamWithHash::read(void* buffer, uint32_t count) {
    QzStream* s = requireInner();
    if (!s->isOpen()) throw QzException(QzErr::NotOpen);
    if (encrypting) throw QzException(QzErr::ReadOnWriteOnly);
    if (finished) return 0;
    auto* ts = static_cast<TransformStream*>(s);
    uint32_t got = 0;
    bool badPadding = false;
    try {
        got = ts->read(buffer, count);
    } catch (QzException const& e) {
        if (e.code != QzCryptoErr::BadFinalBlock) throw;
        badPadding = true;
    }
    // When the caller's buffer fills before the end is met, the data is returned and the trailer
    // waits for a later read, which may deliver 0 bytes.
    if (!badPadding && !ts->atEnd()) return got;
    // The end of the encrypted data: the trailer follows it directly.
    readTrailer();
    finished = true;
    bool const valid = isValid();
    if (badPadding || !valid) {
        if (got > 0) qzCleanseMemory(buffer, got);
        throw QzException(QzCryptoErr::AuthCode);
    }
    return got;
}

bool TransformStreamWithHash::isValid() {
    if (!hash || macBuffer.isEmpty()) return false;
    QzBuffer value;
    hash->getHashValue(value);
    return value.getSize() == macBuffer.getSize() &&
           qzHashValueEquals(value, macBuffer.getData(), macBuffer.getSize());
}

Qz_STREAM_STATE TransformStreamWithHash::getStat(QzStat* stat) {
    Qz_STREAM_STATE const bits = requireInner()->getStat(stat);
    return bits & ~static_cast<Qz_STREAM_STATE>(encrypting ? Qz_STREAM_READ : Qz_STREAM_WRITE);
}
