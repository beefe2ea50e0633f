#include "archive/extract/ExtractArchiveItemStream.h"

#include <new>

#include "archive/model/QzArchiveIids.h"
#include "foundation/object/QzErrors.h"

QzPtr<ExtractArchiveItemStream> ExtractArchiveItemStream::create(
    QzStream* inner, QzArchiveItem* item, unsigned int flags, QzStream* keptFirst,
    QzStream* keptSecond, ProgressStream* progress) {
    return qzMake<ExtractArchiveItemStream>(inner, item, flags, keptFirst, keptSecond, progress);
}

ExtractArchiveItemStream::ExtractArchiveItemStream(QzStream* innerStream, QzArchiveItem* theItem,
                                                   unsigned int extractFlags, QzStream* first,
                                                   QzStream* second, ProgressStream* progressStream)
    : inner(innerStream),
      item(theItem),
      flags(extractFlags),
      keptFirst(first),
      keptSecond(second),
      progress(progressStream) {}

// The progress stream goes first and the inner stream last: the decoding
// chain is let go from its top down to the archive stream.
ExtractArchiveItemStream::~ExtractArchiveItemStream() {
    progress = nullptr;
    keptSecond = nullptr;
    keptFirst = nullptr;
    inner = nullptr;
}

void* ExtractArchiveItemStream::getInterface(unsigned int id) {
    if (void* own = qzAnswer<QzPart<QzStream, QzIid::Stream, kIid>>(this, id)) return own;
    if (id == QzIid::ProgressStreamClass) return progress.get();
    if (inner) {
        if (void* answer = inner->getInterface(id)) return answer;
    }
    return item ? item->getInterface(id) : nullptr;
}

QzStream& ExtractArchiveItemStream::requireInner() const {
    if (!inner) throw QzException(QzErr::MissingObject);
    return *inner.get();
}

uint32_t ExtractArchiveItemStream::read(void* buffer, uint32_t count) {
    return requireInner().read(buffer, count);
}

uint32_t ExtractArchiveItemStream::write(void const* data, uint32_t count) {
    return requireInner().write(data, count);
}

void ExtractArchiveItemStream::flush() {
    requireInner().flush();
}

uint64_t ExtractArchiveItemStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    return requireInner().seek(offset, origin, segment);
}

uint64_t ExtractArchiveItemStream::tell() {
    return requireInner().tell();
}

uint32_t ExtractArchiveItemStream::getSegment() {
    return requireInner().getSegment();
}

uint32_t ExtractArchiveItemStream::getSegmentCount() {
    return requireInner().getSegmentCount();
}

bool ExtractArchiveItemStream::setSize(uint64_t size) {
    return requireInner().setSize(size);
}

Qz_STREAM_STATE ExtractArchiveItemStream::getStat(QzStat* stat) {
    return requireInner().getStat(stat);
}

bool ExtractArchiveItemStream::reserve(uint32_t count, uint32_t reserveFlags) {
    return requireInner().reserve(count, reserveFlags);
}

void ExtractArchiveItemStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                                      uint64_t* bytesWritten) {
    requireInner().copyTo(target, count, bytesRead, bytesWritten);
}

bool ExtractArchiveItemStream::isOpen() {
    return inner && inner->isOpen();
}

void ExtractArchiveItemStream::close() {
    if (inner) inner->close();
}
