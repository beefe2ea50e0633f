// The RAR format's descriptor: read only, through the unrar library.
#include "archive/FileFormat.h"
#include "formats/FormatDescriptors.h"
#include "formats/RarExtractArchive.h"

namespace {

QzPtr<ExtractArchive> createReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(RarExtractArchive::create().get());
}

Qz_ARCHIVE_TYPE claimRar(FileFormat& probe) {
    return probe.headerStartsWith("Rar!\x1A", 5, 6) ? Qz_ARCHIVE_RAR : Qz_ARCHIVE_UNKNOWN;
}

constexpr wchar_t const* kExtensions[] = {L"rar", nullptr};

}  // namespace

// Its reader opens the file again by name.
QzFormatDescriptor const kRarFormat = {
    .type = Qz_ARCHIVE_RAR,
    .flags = QzFormatFlag::Reads | QzFormatFlag::SharedRead,
    .extensions = kExtensions,
    .bid = {.value = QzBid::signature(6), .claim = &claimRar},
    .reader = &createReader,
    .loadFailure = 1226,
};
