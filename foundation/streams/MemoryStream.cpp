#include "foundation/streams/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

QzPtr<QzStream> MemoryStream::create(unsigned char* buffer, uint32_t size) {
    if (size == 0) throw QzException(QzErr::InvalidArgument);
    std::unique_ptr<unsigned char[]> block;
    if (!buffer) {
        block.reset(new (std::nothrow) unsigned char[size]);
        if (!block) throw QzException(QzErr::OutOfMemory);
        buffer = block.get();
    }
    QzPtr<MemoryStream> const stream = qzMake<MemoryStream>();
    stream->owned = std::move(block);
    stream->start = buffer;
    stream->current = buffer;
    stream->end = buffer + size;
    // Nothing throws between the new and here: the QzPtr takes the first
    // reference, and the count owns the object from then on.
    return QzPtr<QzStream>(stream);
}

QzPtr<QzStream> qzCreateMemoryStream(unsigned char* buffer, uint32_t size) {
    return MemoryStream::create(buffer, size);
}

void* MemoryStream::getInterface(unsigned int id) {
    return qzAnswer<QzStream, MemoryStream>(this, id);
}

uint32_t MemoryStream::read(void* buffer, uint32_t count) {
    if (!buffer || count == 0) throw QzException(QzErr::InvalidArgument);
    uint32_t const n = static_cast<uint32_t>(std::min<uint64_t>(count, remaining()));
    if (n != 0) std::memcpy(buffer, current, n);
    current += n;
    return n;
}

uint32_t MemoryStream::write(void const* data, uint32_t count) {
    if (!data) throw QzException(QzErr::InvalidArgument);
    uint32_t const n = static_cast<uint32_t>(std::min<uint64_t>(count, remaining()));
    if (n != 0) std::memcpy(current, data, n);
    current += n;
    return n;
}

uint64_t MemoryStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t /*segment*/) {
    int64_t const size = end - start;
    int64_t base = 0;
    switch (origin) {
        case Qz_SEEK_BEGIN:
            break;
        case Qz_SEEK_CURRENT:
            base = current - start;
            break;
        case Qz_SEEK_END:
            base = size;
            break;
        default:
            // An unknown origin targets the start, whatever the offset.
            current = start;
            return 0;
    }
    // The whole 64-bit offset counts: a far target clamps to an end rather
    // than wrapping into the block. 0 <= base <= size < 2^32, so neither
    // comparison overflows, and no pointer is formed outside the block.
    int64_t const target = base + std::clamp<int64_t>(offset, -base, size - base);
    current = start + target;
    return static_cast<uint64_t>(target);
}

bool MemoryStream::setSize(uint64_t size) {
    if (size > 0xFFFFFFFFu) throw QzException(QzErr::InvalidArgument);
    if (size > static_cast<uint64_t>(end - start)) return false;
    current = start + size;
    std::memset(current, 0, remaining());
    return true;
}

Qz_STREAM_STATE MemoryStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE state = Qz_STREAM_READ | Qz_STREAM_INPUT | Qz_STREAM_WRITE | Qz_STREAM_RESIZE |
                            Qz_STREAM_POSITION | Qz_STREAM_SEEK;
    if (current == end) state |= Qz_STREAM_END;
    if (stat) {
        stat->setSize(static_cast<uint64_t>(end - start));
        stat->setUsageMask(QzStatMask::Size);
    }
    return state;
}

bool MemoryStream::reserve(uint32_t count, uint32_t /*flags*/) {
    return setSize(tell() + count);
}

void MemoryStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                          uint64_t* bytesWritten) {
    qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}
