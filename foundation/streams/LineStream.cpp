#include "foundation/streams/LineStream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
constexpr unsigned char kCR = 13;
constexpr unsigned char kLF = 10;
constexpr uint32_t kDefaultBufferSize = 4096;

bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t';
}

bool isBase64Char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

bool isBase64Line(unsigned char const* line, uint32_t length) {
    return std::all_of(line, line + length, isBase64Char);
}
}  // namespace

LineStream::LineStream(QzStream* innerStream, uint32_t lineFlags)
    : FilteredStream(innerStream), flags(lineFlags) {}

LineStream::~LineStream() {
    close();
}

QzPtr<QzStream> LineStream::create(QzStream* inner, uint32_t flags, uint32_t bufferSize) {
    if (!inner || bufferSize == 0) throw QzException(QzErr::InvalidArgument);
    QzPtr<LineStream> const stream = qzMake<LineStream>(inner, flags);
    QzPtr<QzStream> result(stream);  // releases the half-made stream on a throw below
    stream->readBuffer.allocate(bufferSize, false);
    return result;
}

QzPtr<QzStream> qzCreateLineStream(QzStream* inner, uint32_t flags) {
    return LineStream::create(inner, flags, kDefaultBufferSize);
}

void* LineStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<FilteredStream, LineStream>(this, id);
}

uint32_t LineStream::trim(unsigned char* line, uint32_t length) {
    while (length != 0 && isBlank(line[length - 1]))
        line[--length] = 0;
    return length;
}

bool LineStream::refill(QzStream* stream) {
    uint32_t const got = stream->read(readBuffer.getData(), readBuffer.getSize());
    readPos = 0;
    readLen = got;
    if (got == 0) atEnd = true;
    return got != 0;
}

// On exit either complete is true and the line's bytes are out[0, result)
// with its line end consumed, or result == count and the line goes on.
uint32_t LineStream::collect(QzStream* stream, unsigned char* out, uint32_t count, bool& complete) {
    complete = true;
    uint32_t length = 0;
    for (;;) {
        // The end of the data ends the line as a line end would.
        if (readPos == readLen && !refill(stream)) return length;
        // length < count here, so at least one byte is looked at.
        unsigned char const* const chunk = readBuffer.getData() + readPos;
        uint32_t const span = std::min(readLen - readPos, count - length);
        uint32_t i = 0;
        while (i < span && chunk[i] != kCR && chunk[i] != kLF)
            ++i;
        std::memcpy(out + length, chunk, i);
        length += i;
        readPos += i;
        if (i < span) {
            ++readPos;
            // CR LF is one line end, even across two chunks.
            if (chunk[i] == kCR && (readPos < readLen || refill(stream)) &&
                readBuffer.getData()[readPos] == kLF)
                ++readPos;
            return length;
        }
        if (length == count) {
            complete = false;
            return count;
        }
    }
}

uint32_t LineStream::readHeld(unsigned char* out, uint32_t count) {
    uint32_t const held = heldLine.getSize();
    if (held < count) {
        std::memcpy(out, heldLine.getData(), held);
        out[held] = 0;
        heldLine.release();
        return held;
    }
    std::memcpy(out, heldLine.getData(), count);
    if (held == count)
        heldLine.release();
    else
        heldLine.assign(heldLine.getData() + count, held - count);
    return count;
}

uint32_t LineStream::read(void* data, uint32_t count) {
    if (count == 0 || !data) throw QzException(QzErr::InvalidArgument);
    QzStream* const stream = requireInner();
    unsigned char* const out = static_cast<unsigned char*>(data);
    out[0] = 0;
    if (!heldLine.isEmpty()) return readHeld(out, count);

    for (;;) {
        bool complete = false;
        uint32_t length = collect(stream, out, count, complete);
        // A piece of a longer line is handed out as it is.
        if (!complete) return count;
        if (flags & QzLineFlags::TrimBlanks) length = trim(out, length);
        out[length] = 0;  // length < count: a full buffer returned above
        if ((flags & QzLineFlags::ArmourSplit) && beforeBody) {
            if (length != 0 && isBase64Line(out, length)) {
                heldLine.assign(out, length);
                beforeBody = false;
                return 0;
            }
            if (length == 0) beforeBody = false;
        }
        if (length != 0) return length;
        if (atEnd || !(flags & QzLineFlags::SkipEmpty)) return 0;
    }
}

uint32_t LineStream::write(void const* /*data*/, uint32_t /*count*/) {
    throw QzException(QzErr::WriteOnReadOnly);
}

uint64_t LineStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    if (offset > 0) throw QzException(QzErr::InvalidArgument);
    QzStream* const stream = requireInner();
    if (origin == Qz_SEEK_BEGIN) {
        uint64_t const position = stream->seek(offset, Qz_SEEK_BEGIN, segment);
        readPos = readLen = 0;
        atEnd = false;
        beforeBody = true;
        heldLine.release();
        return position;
    }
    if (origin == Qz_SEEK_CURRENT && offset == 0) return stream->tell() - (readLen - readPos);
    throw QzException(QzErr::SeekNotPossible);
}

Qz_STREAM_STATE LineStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE state = requireInner()->getStat(stat);
    state &= ~(Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED | Qz_STREAM_SHARED);
    if (atEnd) state |= Qz_STREAM_END;
    if (readPos < readLen || !heldLine.isEmpty()) state &= ~Qz_STREAM_END;
    return state;
}
