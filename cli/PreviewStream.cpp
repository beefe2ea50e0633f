/*
 * Behaves as a seekable, writable stream that keeps no bytes, only a size and a position. Writes
 * advance the position and grow the size, and reads return zeros up to that size, so a caller sees
 * the lengths it would get from real output. The operations share the rule that the position never
 * passes the size.
 */
#include "cli/PreviewStream.h"

#include <cstring>
#include <new>

#include "foundation/object/QzException.h"
#include "foundation/object/QzInterfaceIds.h"

namespace {
// What getStat answers: the stream can be written and seeked.
constexpr Qz_STREAM_STATE kPreviewState = 604;
}  // namespace

QzPtr<QzStream> PreviewStream::create() {
    return QzPtr<QzStream>(new PreviewStream());
}

void* PreviewStream::getInterface(unsigned int id) {
    return qzAnswer<QzStream>(this, id);
}

uint32_t PreviewStream::read(void* buffer, uint32_t count) {
    // Cannot wrap below zero, because seek clamps the position and write raises the size with it.
    // At the end left is 0, and the read returns 0.
    uint64_t const left = size - position;
    uint32_t const n = left < count ? static_cast<uint32_t>(left) : count;
    if (n) std::memset(buffer, 0, n);
    position += n;
    return n;
}

uint32_t PreviewStream::write(void const*, uint32_t count) {
    position += count;
    if (position > size) size = position;
    return count;
}

uint64_t PreviewStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t) {
    switch (origin) {
        case Qz_SEEK_BEGIN:
            if (offset < 0)
                position = 0;
            else
                position =
                    static_cast<uint64_t>(offset) > size ? size : static_cast<uint64_t>(offset);
            break;
        case Qz_SEEK_CURRENT:
            if (offset < 0) {
                // Negating the lowest int64_t value directly would overflow, so 1 is added before
                // the negation and again after it: -5 becomes 4, then 5.
                uint64_t const back = static_cast<uint64_t>(-(offset + 1)) + 1;
                position = back > position ? 0 : position - back;
            } else {
                position += static_cast<uint64_t>(offset);
                if (position > size) size = position;
            }
            break;
        case Qz_SEEK_END: {
            // From the end the offset counts backwards: with size 100, offset 10 gives 90. A
            // negative offset stays at the end, and one beyond the size goes to the start.
            uint64_t const n = offset < 0 ? 0 : static_cast<uint64_t>(offset);
            position = n > size ? 0 : size - n;
            break;
        }
    }
    return position;
}

bool PreviewStream::setSize(uint64_t n) {
    size = n;
    // Moving to the new end keeps the position within the size when the stream shrinks.
    position = n;
    return true;
}

Qz_STREAM_STATE PreviewStream::getStat(QzStat* stat) {
    // stat may be null when only the state is wanted; the mask marks the size as the one field
    // filled in.
    if (stat) {
        stat->setSize(size);
        stat->setUsageMask(QzStatMask::Size);
    }
    return kPreviewState;
}

bool PreviewStream::reserve(uint32_t count, uint32_t) {
    setSize(seek(count, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT));
    return true;
}

void PreviewStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                           uint64_t* bytesWritten) {
    qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}
