// The gzip format's descriptor: one member read and written as one entry,
// and the outer layer of tar in gzip.
#include "archive/FileFormat.h"
#include "formats/FormatDescriptors.h"
#include "formats/GZipArchiveItem.h"
#include "formats/GZipCreateArchive.h"
#include "formats/GZipExtractArchive.h"
#include "formats/GZipLayerStream.h"
#include "foundation/object/QzException.h"

namespace {

QzPtr<ExtractArchive> createReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(GZipExtractArchive::create().get());
}

QzPtr<CreateArchive> createWriter(Qz_ARCHIVE_TYPE) {
    return QzPtr<CreateArchive>(GZipCreateArchive::create().get());
}

// A member whose stored name ends in ".tar" (where it lies without an extra
// field), or a file named so, holds a tar archive.
Qz_ARCHIVE_TYPE claimGZip(FileFormat& probe) {
    uint32_t const n = probe.readHeader();
    unsigned char const* const b = probe.headerBytes();
    if (n < 3 || b[0] != 0x1F || b[1] != 0x8B) return Qz_ARCHIVE_UNKNOWN;
    if (n > 10 && b[10] != 0) {
        uint32_t end = 10;
        while (end < n && b[end] != 0)
            ++end;
        if (end - 10 > 4) {
            unsigned char const* const tail = b + end - 4;
            if (tail[0] == '.' && (tail[1] | 0x20) == 't' && (tail[2] | 0x20) == 'a' &&
                (tail[3] | 0x20) == 'r')
                return Qz_ARCHIVE_TAR_GZIP;
        }
    }
    if (probe.nameEndsWith(L".tgz") || probe.nameEndsWith(L".tar.gz")) return Qz_ARCHIVE_TAR_GZIP;
    return Qz_ARCHIVE_GZIP;
}

// The first member's header, then the data of every member.
QzPtr<QzStream> openLayer(QzSession* session, QzStream* input) {
    QzPtr<GZipArchiveItem> const header = GZipArchiveItem::create();
    if (unsigned int const code = header->readHeader(input, 0, true)) throw QzException(code);
    return GZipLayerStream::create(session, input);
}

constexpr wchar_t const* kExtensions[] = {L"gz", nullptr};

}  // namespace

QzFormatDescriptor const kGZipFormat = {
    .type = Qz_ARCHIVE_GZIP,
    .flags = QzFormatFlag::Reads | QzFormatFlag::Writes | QzFormatFlag::OneStream,
    .extensions = kExtensions,
    .bid = {.value = QzBid::signature(3), .claim = &claimGZip},
    .reader = &createReader,
    .loadFailure = 1301,
    .openLayer = &openLayer,
    .writer = &createWriter,
    .defaultMethod = Qz_COMPRESS_DEFLATE,
};
