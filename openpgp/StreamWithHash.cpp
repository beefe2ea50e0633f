/*
 * Passes octets through from the inner data stream while a running hash takes in the same octets.
 * The data stream's first read of zero ends the body: the digest is then taken and compared with
 * the next octets of a second stream, the trailer source. That order matters, since the trailer
 * source must not be read before the data is used up. Two flags carry the outcome: one says that
 * the end was reached, the other that the comparison succeeded.
 */
#include "openpgp/StreamWithHash.h"

#include <cstring>
#include <new>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzInterfaceIds.h"
#include "openpgp/PGPErrors.h"

namespace {

// The longest check value the stream compares (a SHA-512 digest).
constexpr uint32_t kLongestValue = 64;

}  // namespace

StreamWithHash::StreamWithHash(QzStream* trailerSource, QzStream* data, QzHashPtr running)
    : FilteredStream(data), trailer(trailerSource), hash(std::move(running)) {}

StreamWithHash::~StreamWithHash() = default;

QzPtr<StreamWithHash> StreamWithHash::create(QzStream* trailerSource, QzStream* data,
                                             unsigned short hashId, QzSession* session,
                                             bool write) {
    if (write || !trailerSource || !data || !trailerSource->isOpen() || !data->isOpen())
        throw QzException(QzErr::InvalidArgument);
    QzHashPtr running = qzCreateHash(session, hashId);
    if (!running) throw QzException(QzPGPErr::UnsupportedAlgorithm);
    return qzMake<StreamWithHash>(trailerSource, data, std::move(running));
}

void* StreamWithHash::getInterface(unsigned int id) {
    return qzAnswerOrBase<FilteredStream, StreamWithHash>(this, id);
}

void StreamWithHash::checkTrailer() {
    QzBuffer value;
    hash->getHashValue(value);
    uint32_t const size = value.getSize();
    // Must come before the read below: the digest's size is the number of octets written into the
    // fixed array.
    if (size == 0 || size > kLongestValue) throw QzException(QzErr::CheckValue);
    unsigned char stored[kLongestValue];
    uint32_t const held = qzStreamReadFull(trailer.get(), stored, size);
    // Only the octets that arrived are compared. With a digest of 4 octets and 2 left in the
    // source, held is 2 and the first two decide.
    if (std::memcmp(value.getData(), stored, held) != 0) throw QzException(QzErr::CheckValue);
    checked = true;
}

uint32_t StreamWithHash::read(void* buffer, uint32_t count) {
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    QzStream* const data = requireInner();
    if (ended) {
        if (!checked) throw QzException(QzErr::CheckValue);
        return 0;
    }
    // Without this an inner read of no octets would return 0 and be taken for the end of the data.
    if (count == 0) return 0;
    uint32_t const got = data->read(buffer, count);
    if (got > 0) {
        hash->calculate(buffer, got);
        passed += got;
        return got;
    }
    // Set before the check, so that a throw from it leaves ended true and checked false; later
    // reads then throw above and never read the trailer a second time.
    ended = true;
    checkTrailer();
    return 0;
}

uint32_t StreamWithHash::write(void const*, uint32_t) {
    throw QzException(QzErr::WriteOnReadOnly);
}

uint64_t StreamWithHash::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t) {
    requireInner();
    if (offset == 0 && origin == Qz_SEEK_CURRENT) return passed;
    throw QzException(QzErr::SeekNotPossible);
}

Qz_STREAM_STATE StreamWithHash::getStat(QzStat* stat) {
    Qz_STREAM_STATE const bits = requireInner()->getStat(stat);
    // The inner stream's end bit is dropped because its data can be used up before the check value
    // was compared; only ended sets the bit here.
    Qz_STREAM_STATE state =
        bits & ~(Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_RESIZE | Qz_STREAM_END);
    if (ended) state |= Qz_STREAM_END;
    return state | Qz_STREAM_POSITION;
}

void StreamWithHash::close() {
    trailer = nullptr;
    FilteredStream::close();
}
