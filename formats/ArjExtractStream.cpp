/*
 * Decodes one ARJ item by handing the whole job to an ArjExtract inside a single copyTo. The
 * factory binds the archive stream and the item, copyTo runs the decoder and raises the inherited
 * counters, and the CRC outcome stays in checkResult for the caller to fetch afterwards.
 */
#include "formats/ArjExtractStream.h"

#include <memory>
#include <new>

#include "formats/ArjExtract.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {
constexpr Qz_COMPRESS_METHOD kMethodUnknown = static_cast<Qz_COMPRESS_METHOD>(255);
}  // namespace

ArjExtractStream::ArjExtractStream(QzArchiveItem* entry) noexcept
    : CompressStream(false), item(entry) {}

QzPtr<ArjExtractStream> ArjExtractStream::create(QzStream* stream, QzArchiveItem* item) {
    if (!stream || !item) throw QzException(QzErr::InvalidArgument);
    QzPtr<ArjExtractStream> result = qzMake<ArjExtractStream>(item);
    result->reset(stream, 0xFFFF, 0);
    return result;
}

void* ArjExtractStream::getInterface(unsigned int id) {
    return qzAnswerOrBase<CompressStream, ArjExtractStream>(this, id);
}

uint32_t ArjExtractStream::read(void*, uint32_t) {
    throw QzException(QzErr::ReadOnWriteOnly);
}

Qz_STREAM_STATE ArjExtractStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE const bits = requireInner()->getStat(stat);
    return (bits & ~(Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED |
                     Qz_STREAM_RESIZE)) |
           Qz_STREAM_INPUT;
}

void ArjExtractStream::copyTo(QzStream* target, uint64_t, uint64_t* bytesRead,
                              uint64_t* bytesWritten) {
    QzStream* const source = requireInner();
    // About 5 KB of header buffers: kept off the caller's stack.
    std::unique_ptr<ArjExtract> const arj(new (std::nothrow) ArjExtract);
    if (!arj) throw QzException(QzErr::OutOfMemory);
    // A CRC mismatch comes back as a value and is kept; other failures throw, which leaves
    // checkResult and the counters as they were.
    checkResult = arj->extract(item, source, target);
    // Both counters grow by the sizes listed for the item, not by bytes measured while decoding,
    // so they also grow in full when the result is 1002.
    compressBytes += item->getCompressSize();
    normalBytes += item->getSize();
    if (bytesRead) *bytesRead = getCompressBytes();
    if (bytesWritten) *bytesWritten = getNormalBytes();
}

Qz_COMPRESS_METHOD ArjExtractStream::getCompressMethodID() {
    return item ? item->getCompressMethodID() : kMethodUnknown;
}
