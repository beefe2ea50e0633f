/*
 * Carries one OpenPGP packet body in chunks over an inner stream, in one direction per object.
 * Writing fills a buffer of one chunk and sends it under a partial length once more data follows;
 * flush, close or the destructor sends the remainder under a final length. Reading counts down the
 * current chunk and takes the next length from the inner stream until the final chunk is used up,
 * or runs to the end of the input for a body without a length.
 */
#include "openpgp/SegmentedStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPPacketHeader.h"

namespace {

constexpr uint32_t kMinimumExponent = 9;   // 512 octets, the least first chunk RFC 4880 allows
constexpr uint32_t kMaximumExponent = 30;  // 1 GiB, the largest chunk of a partial length
constexpr unsigned char kPartialBase = 224;
constexpr uint32_t kLengthRoom = 5;
constexpr Qz_STREAM_STATE kNeverRead =
    Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED | Qz_STREAM_RESIZE | Qz_STREAM_SHARED;
constexpr Qz_STREAM_STATE kNeverWritten = Qz_STREAM_READ | Qz_STREAM_INPUT | Qz_STREAM_END |
                                          Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED | Qz_STREAM_RESIZE |
                                          Qz_STREAM_SHARED;

}  // namespace

SegmentedStream::SegmentedStream(QzStream* innerStream, bool write)
    : FilteredStream(innerStream), writing(write) {}

SegmentedStream::~SegmentedStream() {
    if (writing && !finished && inner) {
        try {
            finish();
        } catch (...) {
            // A release cannot report: the writers close their packets
            // themselves, and a failure there is what they report.
        }
    }
}

QzPtr<SegmentedStream> SegmentedStream::create(QzStream* inner, uint64_t length, bool write) {
    if (!inner || !inner->isOpen()) throw QzException(QzErr::InvalidArgument);
    QzPtr<SegmentedStream> stream = qzMake<SegmentedStream>(inner, write);
    if (write) {
        uint32_t const requested = static_cast<uint32_t>(length);
        // Finds the largest power of two not above the request: 10000 gives exponent 13 and chunks
        // of 8192, since 16384 is too much; anything under 1024 stays at 512.
        uint32_t exponent = kMinimumExponent;
        while (exponent < kMaximumExponent && (uint32_t{1} << (exponent + 1)) <= requested)
            ++exponent;
        stream->exponent = exponent;
        stream->chunkSize = uint32_t{1} << exponent;
        stream->chunk.allocate(stream->chunkSize, false);
    } else {
        // Here length is that of the first chunk, whose header the caller has already read.
        // Another length is expected after it unless createBody marks the chunk as the last.
        stream->chunkLeft = length;
        stream->lastChunk = false;
    }
    return stream;
}

QzPtr<SegmentedStream> SegmentedStream::createBody(QzStream* inner, uint64_t length, bool final) {
    QzPtr<SegmentedStream> stream = create(inner, length, false);
    stream->lastChunk = final;
    stream->toEnd = final && length == kToEnd;
    return stream;
}

// ---- writing ---------------------------------------------------------------------

void SegmentedStream::writeAll(void const* data, uint32_t count) {
    if (count == 0) return;
    if (requireInner()->write(data, count) < count) throw QzException(QzErr::ShortWrite);
}

void SegmentedStream::sendPartialChunk() {
    // The octet holds only the exponent, so the chunk must be exactly full: exponent 13 gives 237,
    // and 8192 octets follow.
    unsigned char const length = static_cast<unsigned char>(kPartialBase + exponent);
    writeAll(&length, 1);
    writeAll(chunk.getData(), held);
    held = 0;
}

void SegmentedStream::finish() {
    if (finished) return;
    // Marked first: a failing write must not be retried by the destructor.
    finished = true;
    unsigned char length[kLengthRoom];
    uint32_t const lengthOctets = qzMakePGPNewPacketSize(length, sizeof length, held);
    writeAll(length, lengthOctets);
    writeAll(chunk.getData(), held);
    held = 0;
}

uint32_t SegmentedStream::write(void const* data, uint32_t count) {
    if (!writing) throw QzException(QzErr::WriteOnReadOnly);
    if (!data && count) throw QzException(QzErr::InvalidArgument);
    requireInner();
    if (finished) throw QzException(QzErr::ShortWrite);
    auto const* from = static_cast<unsigned char const*>(data);
    uint32_t left = count;
    while (left > 0) {
        // A full chunk waits until another octet comes, so that finish has the end of the data to
        // send. With chunks of 8192, 20000 octets make two partial chunks and a final one of 3616;
        // exactly 8192 make just a final one.
        if (held == chunkSize) sendPartialChunk();
        uint32_t const n = std::min(left, chunkSize - held);
        std::memcpy(chunk.getData() + held, from, n);
        held += n;
        from += n;
        left -= n;
    }
    position += count;
    return count;
}

// Ends the body instead of merely emptying the buffer, since a short chunk cannot go out under a
// partial length; a later write of any octets throws.
void SegmentedStream::flush() {
    if (!writing) throw QzException(QzErr::WriteOnReadOnly);
    // A body finished (and perhaps closed by a writer nested in it) is done.
    if (finished) return;
    requireInner();
    finish();
}

void SegmentedStream::close() {
    // The final chunk must go out before the base class closes. If that throws, finished is
    // already set, so a second close goes straight to the base.
    if (writing && !finished && inner) finish();
    FilteredStream::close();
}

// ---- reading ---------------------------------------------------------------------

bool SegmentedStream::nextChunk(QzStream* source) {
    // A loop, since a chunk may be empty: a final length of 0 after a partial chunk sets
    // lastChunk, and the next turn ends the body.
    while (chunkLeft == 0 && !toEnd) {
        if (lastChunk) {
            finished = true;
            return false;
        }
        unsigned char octets[kLengthRoom];
        uint32_t length = 0;
        bool final = false;
        // A partial chunk promises more: input that ends here was cut.
        if (!qzGetPGPNewPacketSize(source, octets, sizeof octets, length, final))
            throw QzException(QzPGPErr::DataCut);
        chunkLeft = length;
        lastChunk = final;
    }
    return true;
}

uint32_t SegmentedStream::read(void* buffer, uint32_t count) {
    if (writing) throw QzException(QzErr::ReadOnWriteOnly);
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    QzStream* const source = requireInner();
    if (count == 0 || finished || !nextChunk(source)) return 0;
    uint64_t want = toEnd ? count : std::min<uint64_t>(count, chunkLeft);
    // Up to the limit, then one octet more to see whether the body goes on.
    if (readLimit != kToEnd)
        want = std::min<uint64_t>(want, std::max<uint64_t>(readLimit - position, 1));
    uint32_t const got = source->read(buffer, static_cast<uint32_t>(want));
    if (got == 0) {
        if (!toEnd) throw QzException(QzPGPErr::DataCut);
        finished = true;
        return 0;
    }
    position += got;
    if (!toEnd) chunkLeft -= got;
    // With a limit of 100 and 100 octets read, the extra octet asked for brings position to 101
    // and throws; a body that ends at 100 returns 0 before this line.
    if (position > readLimit) throw QzException(QzErr::FileTooLarge);
    return got;
}

// ---- both ------------------------------------------------------------------------

uint64_t SegmentedStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t) {
    requireInner();
    if (offset == 0 && (origin == Qz_SEEK_CURRENT || (origin == Qz_SEEK_BEGIN && position == 0)))
        return position;
    throw QzException(QzErr::SeekNotPossible);
}

bool SegmentedStream::setSize(uint64_t) {
    return false;
}

Qz_STREAM_STATE SegmentedStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE const bits = requireInner()->getStat(stat);
    if (writing) return (bits & ~kNeverWritten) | Qz_STREAM_POSITION;
    Qz_STREAM_STATE state = (bits & ~(kNeverRead | Qz_STREAM_END)) | Qz_STREAM_POSITION;
    // Set only once a read has met the end, not when the last octet is delivered. The inner
    // stream's own end bit is dropped above, as it speaks of the whole input and not of this body.
    if (finished) state |= Qz_STREAM_END;
    return state;
}
