#include "foundation/streams/BufferedStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

BufferedStream::BufferedStream(QzStream* innerStream) : FilteredStream(innerStream) {}

BufferedStream::~BufferedStream() {
    // The last release writes what is pending. A destructor has nobody to
    // report a failure to; the bytes are lost only if the inner stream fails.
    try {
        close();
    } catch (...) {
    }
}

QzPtr<QzStream> BufferedStream::create(QzStream* inner, uint32_t size) {
    if (!inner) throw QzException(QzErr::NotOpen);
    QzPtr<BufferedStream> const stream = qzMake<BufferedStream>(inner);
    QzPtr<QzStream> result(stream);  // releases the half-made stream on a throw below
    stream->initialize(size);
    return result;
}

QzPtr<QzStream> qzCreateBufferedStream(QzStream* stream, uint32_t size) {
    if (!stream || size == 0) throw QzException(QzErr::InvalidArgument);
    return BufferedStream::create(stream, size);
}

void BufferedStream::initialize(uint32_t size) {
    buffer.allocate(size, false);
    writing = false;
    cur = end = 0;
}

void* BufferedStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<FilteredStream, BufferedStream>(this, id);
}

void BufferedStream::writePending(QzStream* stream) {
    if (cur == 0) return;
    uint32_t const taken = std::min(stream->write(buffer.getData(), cur), cur);
    if (taken < cur) {
        // The inner stream moved on by what it took; P stays right when only
        // the rest remains pending.
        std::memmove(buffer.getData(), buffer.getData() + taken, cur - taken);
        cur -= taken;
        throw QzException(QzErr::ShortWrite);
    }
    cur = 0;
}

void BufferedStream::giveBackReadAhead(QzStream* stream) {
    uint32_t const unread = end - cur;
    if (unread != 0)
        stream->seek(-static_cast<int64_t>(unread), Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
    cur = end = 0;
}

void BufferedStream::settle(QzStream* stream) {
    if (writing) {
        writePending(stream);
        writing = false;
        cur = end = 0;
    } else {
        giveBackReadAhead(stream);
    }
}

uint32_t BufferedStream::read(void* data, uint32_t count) {
    QzStream* const stream = requireInner();
    if (!data && count != 0) throw QzException(QzErr::InvalidArgument);
    if (writing) settle(stream);
    if (count == 0) return 0;

    unsigned char* out = static_cast<unsigned char*>(data);
    unsigned char* const base = buffer.getData();
    uint32_t const capacity = buffer.getSize();
    if (count == 1 && cur != end) {
        *out = base[cur++];
        return 1;
    }
    // Each pass either hands out bytes or refills an empty buffer; a refill
    // of 0 is the inner stream's end.
    uint32_t done = 0;
    while (done < count) {
        if (cur == end) {
            uint32_t const got = stream->read(base, capacity);
            if (got == 0) break;
            cur = 0;
            end = got;
        }
        uint32_t const take = std::min(count - done, end - cur);
        std::memcpy(out + done, base + cur, take);
        cur += take;
        done += take;
    }
    return done;
}

uint32_t BufferedStream::write(void const* data, uint32_t count) {
    QzStream* const stream = requireInner();
    if (count == 0) return 0;
    if (!data) throw QzException(QzErr::InvalidArgument);
    if (!writing) {
        giveBackReadAhead(stream);
        writing = true;
        cur = 0;
        end = buffer.getSize();
    }

    unsigned char const* in = static_cast<unsigned char const*>(data);
    unsigned char* const base = buffer.getData();
    if (count == 1 && cur != end) {
        base[cur++] = *in;
        return 1;
    }
    // A full buffer goes out only when more bytes follow, so one that the
    // last copy filled exactly waits for the next write or the flush.
    uint32_t done = 0;
    while (done < count) {
        if (cur == end) writePending(stream);
        uint32_t const take = std::min(count - done, end - cur);
        std::memcpy(base + cur, in + done, take);
        cur += take;
        done += take;
    }
    return count;
}

void BufferedStream::flush() {
    QzStream* const stream = requireInner();
    if (writing) settle(stream);
}

uint64_t BufferedStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    QzStream* const stream = requireInner();
    if (origin == Qz_SEEK_CURRENT && offset == 0) {
        uint64_t const innerPosition = stream->tell();
        return writing ? innerPosition + cur : innerPosition - (end - cur);
    }
    if (writing) {
        settle(stream);
        return stream->seek(offset, origin, segment);
    }
    // The inner stream stands past the unread read-ahead: a relative target
    // lies that much nearer. A distance below the 64-bit range is before
    // the start either way, so it saturates.
    int64_t innerOffset = offset;
    uint32_t const unread = end - cur;
    if (origin == Qz_SEEK_CURRENT) {
        innerOffset = offset < std::numeric_limits<int64_t>::min() + unread
                          ? std::numeric_limits<int64_t>::min()
                          : offset - unread;
    }
    // The read-ahead is dropped only once the inner stream has moved.
    uint64_t const position = stream->seek(innerOffset, origin, segment);
    cur = end = 0;
    return position;
}

bool BufferedStream::setSize(uint64_t size) {
    QzStream* const stream = requireInner();
    settle(stream);
    return stream->setSize(size);
}

Qz_STREAM_STATE BufferedStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE state = requireInner()->getStat(stat);
    if (!writing && cur != end) state &= ~Qz_STREAM_END;
    return state;
}

void BufferedStream::close() {
    QzStream* const stream = inner.get();
    if (!stream) return;
    if (writing) settle(stream);
    inner = nullptr;
    buffer.release();
    writing = false;
    cur = end = 0;
}
