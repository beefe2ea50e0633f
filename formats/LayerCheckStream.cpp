/*
 * Passes the decoder's data through unchanged while read() keeps a running CRC-32 and byte count
 * of it, and has checkTrailer() compare both with the raw stream once the decoder returns 0. Two
 * flags steer later calls: one marks the end of the current pass and is cleared by a seek, the
 * other records that a failure was told and lasts as long as the object.
 */
#include "formats/LayerCheckStream.h"

#include <new>

#include "codec/TrailingGarbage.h"
#include "crypto/CrcTable.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// The compress-stream interface of the decoder.
constexpr unsigned int kCompressStream = 9;
constexpr uint32_t kTrailerSize = 8;

}  // namespace

LayerCheckStream::LayerCheckStream(QzStream* decoder, QzStream* rawStream)
    : FilteredStream(decoder), raw(rawStream) {}

QzPtr<QzStream> LayerCheckStream::create(QzStream* decoder, QzStream* trailer) {
    if (!decoder) throw QzException(QzErr::InvalidArgument);
    return qzMake<LayerCheckStream>(decoder, trailer);
}

void* LayerCheckStream::getInterface(unsigned int id) {
    if (id == kCompressStream || id == QzTrailingGarbage::kIid)
        return requireInner()->getInterface(id);
    return FilteredStream::getInterface(id);
}

uint32_t LayerCheckStream::read(void* buffer, uint32_t count) {
    if (ended || count == 0) return 0;
    uint32_t got = 0;
    try {
        got = requireInner()->read(buffer, count);
    } catch (QzException const&) {
        // A later pass meets the failure told before as the end.
        ended = true;
        if (failed) return 0;
        failed = true;
        throw;
    }
    if (got != 0) {
        crc = qzcrc32(buffer, got, crc);
        size += got;
        return got;
    }
    ended = true;
    // The end is marked before the check, so that after a throw here the next read returns 0
    // instead of reading the trailer again.
    checkTrailer();
    return 0;
}

void LayerCheckStream::checkTrailer() {
    if (failed || !raw) return;
    unsigned char trailer[kTrailerSize];
    if (qzStreamReadFull(raw.get(), trailer, kTrailerSize) != kTrailerSize ||
        qzLoadUINT32(trailer) != (crc ^ 0xFFFFFFFFu) ||
        qzLoadUINT32(trailer + 4) != static_cast<uint32_t>(size)) {
        // The trailer holds the size modulo 2^32: data of 4294967301 bytes is stored as 5, hence
        // the cast before comparing.
        failed = true;
        throw QzException(QzErr::CheckValue);
    }
}

uint32_t LayerCheckStream::write(void const*, uint32_t) {
    throw QzException(QzErr::WriteOnReadOnly);
}

uint64_t LayerCheckStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    // A plain position query is answered from the byte count and must not reset the running check.
    if (offset == 0 && origin == Qz_SEEK_CURRENT) return size;
    uint64_t const at = requireInner()->seek(offset, origin, segment);
    // Only the start can be reached: the data is checked anew from there.
    crc = 0xFFFFFFFFu;
    size = 0;
    ended = false;
    return at;
}

void LayerCheckStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                              uint64_t* bytesWritten) {
    // Copying goes through this object's own read(), so copied data is counted and checked too.
    qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}
