/*
 * Confines reads, writes and seeks to a window of another stream by cutting counts with
 * fitToWindow and seek targets with clampedTarget. Between calls the inner stream is expected at
 * startPosition + position: read and write rely on this and do not seek first. Seeks move the
 * inner stream before they update position, so one that throws leaves position as it was.
 */
#include "foundation/streams/SubStream.h"

#include <new>

namespace {
// base + offset, clamped to [0, limit]; base <= limit. Worked on magnitudes so
// that no offset, however far, overflows.
uint64_t clampedTarget(uint64_t base, int64_t offset, uint64_t limit) {
    // With base 30 and limit 100, offset -50 gives 0, +20 gives 50 and +80 gives 100.
    if (offset < 0) {
        uint64_t const back = 0 - static_cast<uint64_t>(offset);
        return back >= base ? 0 : base - back;
    }
    uint64_t const ahead = static_cast<uint64_t>(offset);
    return ahead >= limit - base ? limit : base + ahead;
}
}  // namespace

SubStream::SubStream(QzStream* innerStream, uint64_t windowLength)
    : FilteredStream(innerStream), length(windowLength) {}

SubStream::~SubStream() {
    // A virtual call in a destructor goes no further down than this class, so this runs the close
    // inherited from FilteredStream.
    close();
}

QzPtr<QzStream> SubStream::create(QzStream* inner, uint64_t length) {
    if (!inner || !inner->isOpen()) throw QzException(QzErr::InvalidArgument);
    return qzMake<SubStream>(inner, length);
}

QzPtr<QzStream> qzCreateSubStream(QzStream* stream, uint64_t length) {
    return SubStream::create(stream, length);
}

uint32_t SubStream::fitToWindow(uint32_t count) const {
    // Cannot wrap, because position <= length. The cast below loses nothing, since left is then
    // smaller than a 32-bit count.
    uint64_t const left = length - position;
    return count > left ? static_cast<uint32_t>(left) : count;
}

uint32_t SubStream::read(void* buffer, uint32_t count) {
    QzStream* const stream = requireInner();
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    count = fitToWindow(count);
    if (count == 0) return 0;
    uint32_t const got = stream->read(buffer, count);
    position += got;
    return got;
}

uint32_t SubStream::write(void const* data, uint32_t count) {
    QzStream* const stream = requireInner();
    if (!data) throw QzException(QzErr::InvalidArgument);
    count = fitToWindow(count);
    if (count == 0) return 0;
    if (stream->write(data, count) < count) throw QzException(QzErr::ShortWrite);
    position += count;
    return count;
}

uint64_t SubStream::seekInWindow(uint64_t target) {
    if (target == position) return position;
    requireInner()->seek(static_cast<int64_t>(startPosition + target), Qz_SEEK_BEGIN, startSegment);
    position = target;
    return position;
}

// Targets outside the window are clamped to its ends; the segment argument is
// not used (the window lies in startSegment).
uint64_t SubStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t /*segment*/) {
    QzStream* const stream = requireInner();
    switch (origin) {
        case Qz_SEEK_CURRENT: {
            if (offset == 0) return position;
            // At position 50 in a window of 100, an offset of +80 is cut to 100 and the inner
            // stream moves by 50.
            uint64_t const target = clampedTarget(position, offset, length);
            if (target != position) {
                // The difference of two window positions; negative when back.
                stream->seek(static_cast<int64_t>(target - position), Qz_SEEK_CURRENT,
                             Qz_SEGMENT_CURRENT);
                position = target;
            }
            return position;
        }
        case Qz_SEEK_BEGIN:
            return seekInWindow(clampedTarget(0, offset, length));
        case Qz_SEEK_END:
            return seekInWindow(clampedTarget(length, offset, length));
        default:
            return position;
    }
}

bool SubStream::setSize(uint64_t /*size*/) {
    requireInner();
    return false;
}

Qz_STREAM_STATE SubStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE const state = requireInner()->getStat(stat);
    // Set after the inner call, which is given the same record and could otherwise replace the
    // window's size with its own.
    if (stat) stat->setSize(length);
    return state;
}

QzPtr<QzStream> SubStream::clone() {
    QzPtr<QzStream> innerClone = requireInner()->clone();
    if (!innerClone) return {};
    // The cloned stream stands at the current place, not at the window's start: for a window at
    // 100 and position 30 that is 130, so the start fields are copied over afterwards.
    QzPtr<SubStream> const copy = qzMake<SubStream>(innerClone.get(), length);
    QzPtr<QzStream> result(copy);
    // Same window, same place in it, whatever the clone reported.
    copy->startPosition = startPosition;
    copy->startSegment = startSegment;
    copy->position = position;
    return result;
}
