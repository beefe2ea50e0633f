// The bzip2 format's descriptor: one stream read and written as one entry,
// and the outer layer of tar in bzip2.
#include "archive/FileFormat.h"
#include "formats/BZip2CreateArchive.h"
#include "formats/BZip2ExtractArchive.h"
#include "formats/FormatDescriptors.h"
#include "formats/FormatSupport.h"

namespace {

QzPtr<ExtractArchive> createReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(BZip2ExtractArchive::create().get());
}

QzPtr<CreateArchive> createWriter(Qz_ARCHIVE_TYPE) {
    return QzPtr<CreateArchive>(BZip2CreateArchive::create().get());
}

// "BZ", the version, and the block size digit; a file named as tar in bzip2
// holds a tar archive.
Qz_ARCHIVE_TYPE claimBZip2(FileFormat& probe) {
    uint32_t const n = probe.readHeader();
    unsigned char const* const b = probe.headerBytes();
    if (n < 5 || b[0] != 'B' || b[1] != 'Z' || b[3] < '1' || b[3] > '9') return Qz_ARCHIVE_UNKNOWN;
    if (probe.nameEndsWith(L".tbz") || probe.nameEndsWith(L".tar.bz") ||
        probe.nameEndsWith(L".tar.bz2"))
        return Qz_ARCHIVE_TAR_BZIP2;
    return Qz_ARCHIVE_BZIP2;
}

QzPtr<QzStream> openLayer(QzSession* session, QzStream* input) {
    return qzformat::layerDecoder(session, input, Qz_COMPRESS_BZIP2, false);
}

constexpr wchar_t const* kExtensions[] = {L"bz2", L"bz", nullptr};

}  // namespace

QzFormatDescriptor const kBZip2Format = {
    .type = Qz_ARCHIVE_BZIP2,
    .flags = QzFormatFlag::Reads | QzFormatFlag::Writes | QzFormatFlag::OneStream,
    .extensions = kExtensions,
    .bid = {.value = QzBid::signature(5), .claim = &claimBZip2},
    .reader = &createReader,
    .openLayer = &openLayer,
    .writer = &createWriter,
    .defaultMethod = Qz_COMPRESS_BZIP2,
};
