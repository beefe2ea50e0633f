#include "formats/GZipLayerStream.h"

#include <new>

#include "formats/FormatSupport.h"
#include "formats/GZipArchiveItem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/BufferWindowStream.h"

namespace {

// The compress-stream interface of the decoder.
constexpr unsigned int kCompressStream = 9;
// What the inflater may read past its data and give back: its buffer.
constexpr uint32_t kTrailerWindow = 0x10000;

QzPtr<QzStream> memberData(QzSession* session, QzStream* raw) {
    return qzformat::layerDecoder(session, raw, Qz_COMPRESS_DEFLATE, true);
}

}  // namespace

GZipLayerStream::GZipLayerStream(QzSession* sessionRef, QzStream* rawStream, QzStream* first)
    : FilteredStream(first), session(sessionRef), raw(rawStream), current(first) {}

QzPtr<QzStream> GZipLayerStream::create(QzSession* session, QzStream* input) {
    if (!input) throw QzException(QzErr::InvalidArgument);
    // Every member's decoder reads through the one window, which its
    // trailer and the next header are read from as well.
    QzPtr<QzStream> raw(input);
    if (!(input->getStat(nullptr) & Qz_STREAM_SEEK))
        raw = BufferWindowStream::create(input, kTrailerWindow);
    QzPtr<QzStream> const first = memberData(session, raw.get());
    return qzMake<GZipLayerStream>(session, raw.get(), first.get());
}

void* GZipLayerStream::getInterface(unsigned int id) {
    if (id == kCompressStream) return current->getInterface(id);
    return FilteredStream::getInterface(id);
}

uint32_t GZipLayerStream::read(void* buffer, uint32_t count) {
    if (ended || count == 0) return 0;
    try {
        for (;;) {
            uint32_t const got = current->read(buffer, count);
            if (got != 0) {
                position += got;
                return got;
            }
            // A later pass ends where the first one failed.
            if ((failed && member == failedMember) || !nextMember()) {
                ended = true;
                return 0;
            }
        }
    } catch (QzException const&) {
        ended = true;
        if (failed) return 0;
        failed = true;
        failedMember = member;
        throw;
    }
}

bool GZipLayerStream::nextMember() {
    QzPtr<GZipArchiveItem> const header = GZipArchiveItem::create();
    if (!header->readNextHeader(raw.get())) return false;
    current = memberData(session.get(), raw.get());
    ++member;
    return true;
}

uint32_t GZipLayerStream::write(void const*, uint32_t) {
    throw QzException(QzErr::WriteOnReadOnly);
}

uint64_t GZipLayerStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    if (offset == 0 && origin == Qz_SEEK_CURRENT) return position;
    // Only the start can be reached: the first member, decoded anew.
    uint64_t const at = requireInner()->seek(offset, origin, segment);
    current = inner;
    member = 0;
    position = 0;
    ended = false;
    return at;
}

void GZipLayerStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                             uint64_t* bytesWritten) {
    qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}
