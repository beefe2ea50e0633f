/*
 * Bytes read from the inner stream go straight to the caller and are then copied into a bounded
 * window, so a later backward seek only lowers cur and the next read replays from memory. Forward
 * and end seeks pull bytes through this same stream, which keeps the window and innerPos in step
 * with the data skipped.
 */
#include "foundation/streams/BufferWindowStream.h"

#include <algorithm>
#include <cstring>
#include <new>

BufferWindowStream::BufferWindowStream(QzStream* innerStream) : FilteredStream(innerStream) {}

BufferWindowStream::~BufferWindowStream() {
    close();
}

QzPtr<QzStream> BufferWindowStream::create(QzStream* inner, uint32_t size) {
    if (!inner) throw QzException(QzErr::NotOpen);
    QzPtr<BufferWindowStream> const stream = qzMake<BufferWindowStream>(inner);
    QzPtr<QzStream> result(stream);  // releases the half-made stream on a throw below
    stream->initialize(size);
    return result;
}

void BufferWindowStream::initialize(uint32_t size) {
    window.allocate(size, false);
    cur = held = 0;
    innerPos = 0;
}

// Leaves cur alone although old bytes may shift, so the caller must set it afterwards. With
// capacity 8, held 6 and k 5, keep is 3: window bytes 3 to 5 move to the front and the new five
// fill 3 to 7.
void BufferWindowStream::remember(unsigned char const* bytes, uint32_t k) {
    unsigned char* const base = window.getData();
    uint32_t const capacity = window.getSize();
    if (k >= capacity) {
        std::memcpy(base, bytes + (k - capacity), capacity);
        held = capacity;
    } else if (k <= capacity - held) {
        std::memcpy(base + held, bytes, k);
        held += k;
    } else {
        // Keep the newest capacity - k bytes, then the k new ones behind them.
        uint32_t const keep = capacity - k;
        // The ranges can overlap, hence memmove, and it must precede the copy that overwrites the
        // tail.
        std::memmove(base, base + (held - keep), keep);
        std::memcpy(base + keep, bytes, k);
        held = capacity;
    }
}

uint32_t BufferWindowStream::read(void* data, uint32_t count) {
    QzStream* const stream = requireInner();
    if (count == 0) return 0;
    if (!data) throw QzException(QzErr::InvalidArgument);

    unsigned char* const out = static_cast<unsigned char*>(data);
    // With held 8, cur 5 and count 10, three bytes are replayed and at most seven requested from
    // the inner stream.
    uint32_t const again = std::min(count, held - cur);
    std::memcpy(out, window.getData() + cur, again);
    cur += again;
    if (again == count) return count;

    // Here cur == held: the window has nothing more to give.
    uint32_t const got = stream->read(out + again, count - again);
    if (got != 0) {
        remember(out + again, got);
        cur = held;
        innerPos += got;
    }
    return again + got;
}

uint32_t BufferWindowStream::write(void const* /*data*/, uint32_t /*count*/) {
    throw QzException(QzErr::WriteOnReadOnly);
}

uint64_t BufferWindowStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t /*segment*/) {
    requireInner();
    switch (origin) {
        case Qz_SEEK_END:
            qzStreamCopyTo(this, nullptr, UINT64_MAX, nullptr, nullptr);
            break;
        case Qz_SEEK_CURRENT:
            break;
        default:
            throw QzException(QzErr::SeekNotPossible);
    }
    if (offset >= 0) {
        // A skip past the source's end stops there.
        if (offset > 0)
            qzStreamCopyTo(this, nullptr, static_cast<uint64_t>(offset), nullptr, nullptr);
        return position();
    }
    // Unsigned negation also handles the smallest int64_t, whose signed negation would overflow.
    uint64_t const back = 0 - static_cast<uint64_t>(offset);
    // Passing this check also proves that back fits the 32-bit cast below.
    if (back > cur) throw QzException(QzErr::SeekNotPossible);
    cur -= static_cast<uint32_t>(back);
    return position();
}

void BufferWindowStream::close() {
    inner = nullptr;
    window.release();
    cur = held = 0;
}

Qz_STREAM_STATE BufferWindowStream::getStat(QzStat* stat) {
    if (inner && stat) inner->getStat(stat);
    return Qz_STREAM_READ | Qz_STREAM_SEEK | Qz_STREAM_INPUT;
}
