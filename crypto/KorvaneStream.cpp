#include "crypto/KorvaneStream.h"

#include <algorithm>
#include <new>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "foundation/object/QzErrors.h"

KorvaneStream::KorvaneStream(QzStream* innerStream, unsigned int bufferSize)
    : FilteredStream(innerStream) {
    work.allocate(bufferSize, false);
}

KorvaneStream::~KorvaneStream() {
    qzCleanseMemory(headerKeys, sizeof headerKeys);
    qzCleanseMemory(runningKeys, sizeof runningKeys);
}

uint64_t KorvaneStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    QzStream* in = requireInner();
    if (segment != Qz_SEGMENT_CURRENT && segment != 0) throw QzException(QzErr::SeekNotPossible);
    if (offset == 0 && origin == Qz_SEEK_CURRENT) return position;
    if (offset != 0 || origin != Qz_SEEK_BEGIN || !(in->getStat(nullptr) & Qz_STREAM_POSITION))
        throw QzException(QzErr::SeekNotPossible);
    in->seek(static_cast<int64_t>(startPosition), Qz_SEEK_BEGIN, startSegment);
    unsigned char header[kKorvaneHeaderSize];
    if (qzStreamReadFull(in, header, sizeof header) != sizeof header)
        throw QzException(QzCryptoErr::ShortHeaderRead);
    position = 0;
    std::copy(headerKeys, headerKeys + 3, runningKeys);
    return 0;
}

QzPtr<QzStream> KorvaneEncryptStream::create(QzStream* stream, void const* password,
                                             unsigned int passwordLength, KorvaneCheck const& check,
                                             unsigned int bufferSize) {
    if (qzIsFIPS()) throw QzException(QzCryptoErr::NotInFips);
    if (!stream || !password || passwordLength == 0 || bufferSize == 0)
        throw QzException(QzErr::InvalidArgument);
    QzPtr<KorvaneEncryptStream> const made = qzMake<KorvaneEncryptStream>(stream, bufferSize);
    QzPtr<QzStream> result(made);
    qzcrypt_reset(static_cast<unsigned char const*>(password), passwordLength, made->headerKeys);
    unsigned char header[kKorvaneHeaderSize];
    qzcrypt_init(header);
    header[11] = check.checkByte();
    qzencrypt(header, header, sizeof header, made->headerKeys);
    if (stream->write(header, sizeof header) != sizeof header) throw QzException(QzErr::ShortWrite);
    std::copy(made->headerKeys, made->headerKeys + 3, made->runningKeys);
    return result;
}

uint32_t KorvaneEncryptStream::read(void*, uint32_t) {
    throw QzException(QzErr::ReadOnWriteOnly);
}

uint32_t KorvaneEncryptStream::write(void const* data, uint32_t count) {
    QzStream* out = requireInner();
    if (count == 0) return 0;
    if (!data) throw QzException(QzErr::InvalidArgument);
    auto const* src = static_cast<unsigned char const*>(data);
    for (uint32_t done = 0; done < count;) {
        uint32_t const n = std::min(count - done, work.getSize());
        qzencrypt(src + done, work.getData(), n, runningKeys);
        if (out->write(work.getData(), n) != n) throw QzException(QzErr::ShortWrite);
        done += n;
    }
    position += count;
    return count;
}

Qz_STREAM_STATE KorvaneEncryptStream::getStat(QzStat* stat) {
    return FilteredStream::getStat(stat) &
           ~static_cast<Qz_STREAM_STATE>(0x002 | 0x010 | 0x020 | 0x040 | 0x100 | 0x200);
}

QzPtr<QzStream> KorvaneDecryptStream::create(QzStream* stream, void const* password,
                                             unsigned int passwordLength, KorvaneCheck const& check,
                                             QzBuffer& header, unsigned int bufferSize) {
    if (!stream || !password || passwordLength == 0 || bufferSize == 0)
        throw QzException(QzErr::InvalidArgument);
    if (header.isEmpty()) {
        QzBuffer read;
        read.allocate(kKorvaneHeaderSize, true);
        if (qzStreamReadFull(stream, read.getData(), kKorvaneHeaderSize) != kKorvaneHeaderSize)
            throw QzException(QzCryptoErr::ShortHeaderRead);
        header = std::move(read);
    } else if (header.getSize() != kKorvaneHeaderSize) {
        throw QzException(QzErr::InvalidArgument);
    }
    QzPtr<KorvaneDecryptStream> const made = qzMake<KorvaneDecryptStream>(stream, bufferSize);
    QzPtr<QzStream> result(made);
    made->startPosition -=
        made->startPosition >= kKorvaneHeaderSize ? kKorvaneHeaderSize : made->startPosition;
    qzcrypt_reset(static_cast<unsigned char const*>(password), passwordLength, made->headerKeys);
    unsigned char scratch[kKorvaneHeaderSize];
    qzdecrypt(header.getData(), scratch, kKorvaneHeaderSize, made->headerKeys);
    bool const matches = scratch[11] == check.checkByte();
    qzCleanseMemory(scratch, sizeof scratch);
    if (!matches) return {};
    std::copy(made->headerKeys, made->headerKeys + 3, made->runningKeys);
    return result;
}

uint32_t KorvaneDecryptStream::read(void* buffer, uint32_t count) {
    QzStream* in = requireInner();
    if (count == 0 || !buffer) throw QzException(QzErr::InvalidArgument);
    auto* dst = static_cast<unsigned char*>(buffer);
    uint32_t total = 0;
    while (total < count) {
        uint32_t const got = in->read(work.getData(), std::min(count - total, work.getSize()));
        if (got == 0) break;
        qzdecrypt(work.getData(), dst + total, got, runningKeys);
        total += got;
    }
    position += total;
    return total;
}

uint32_t KorvaneDecryptStream::write(void const*, uint32_t) {
    throw QzException(QzErr::WriteOnReadOnly);
}

Qz_STREAM_STATE KorvaneDecryptStream::getStat(QzStat* stat) {
    return FilteredStream::getStat(stat) &
           ~static_cast<Qz_STREAM_STATE>(0x004 | 0x010 | 0x020 | 0x040 | 0x100);
}
