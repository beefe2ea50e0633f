#include "zip/ZipRecordLenStream.h"

#include <algorithm>
#include <new>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

struct LineEnd {
    unsigned char bytes[2];
    uint32_t length;
};

// Indexed by Qz_EOL; 4 is the system's own, LF here.
constexpr LineEnd kLineEnds[] = {
    {{0, 0}, 0},    {{0x0D, 0x0A}, 2}, {{0x0D, 0}, 1},    {{0x0A, 0}, 1},    {{0x0A, 0}, 1},
    {{0x15, 0}, 1}, {{0x25, 0}, 1},    {{0x0D, 0x25}, 2}, {{0x25, 0x0D}, 2}, {{0x0D, 0x15}, 2},
};

}  // namespace

QzPtr<ZipRecordLenStream> ZipRecordLenStream::create(QzStream* inner, Qz_EOL style,
                                                     uint64_t dataSize) {
    return qzMake<ZipRecordLenStream>(inner, style, dataSize);
}

ZipRecordLenStream::ZipRecordLenStream(QzStream* innerStream, Qz_EOL style, uint64_t dataSize)
    : FilteredStream(innerStream), bounded(dataSize != kUnknownSize), left(dataSize) {
    if (style < std::size(kLineEnds)) {
        LineEnd const& end = kLineEnds[style];
        std::copy_n(end.bytes, 2, lineEnd);
        lineEndLength = end.length;
    }
}

QzStream& ZipRecordLenStream::output() {
    if (!inner) throw QzException(QzErr::MissingObject);
    return *inner.get();
}

void ZipRecordLenStream::pass(unsigned char const* data, uint32_t count) {
    if (output().write(data, count) != count) throw QzException(QzErr::ShortWrite);
}

uint32_t ZipRecordLenStream::write(void const* data, uint32_t count) {
    if (count != 0 && !data) throw QzException(QzErr::InvalidArgument);
    auto const* p = static_cast<unsigned char const*>(data);
    uint32_t const taken = count;
    while (count != 0) {
        if (prefixCount < 4) {
            prefix[prefixCount++] = *p++;
            --count;
            if (bounded && left != 0) --left;
            if (prefixCount == 4) {
                recordLength = uint32_t{prefix[0]} | uint32_t{prefix[1]} << 8 |
                               uint32_t{prefix[2]} << 16 | uint32_t{prefix[3]} << 24;
                recordWritten = 0;
                // A hostile length must not make the rest of the data one
                // record: weigh it against what the data can still hold.
                if (bounded) {
                    if (recordLength > left) throw QzException(QzErr::CheckValue);
                    left -= recordLength;
                }
            }
        } else if (recordWritten == recordLength) {
            if (lineEndLength != 0) pass(lineEnd, lineEndLength);
            prefixCount = 0;
        } else {
            uint32_t const step = std::min(count, recordLength - recordWritten);
            pass(p, step);
            p += step;
            count -= step;
            recordWritten += step;
        }
    }
    return taken;
}

uint32_t ZipRecordLenStream::read(void*, uint32_t) {
    throw QzException(QzErr::WriteOnReadOnly);
}
