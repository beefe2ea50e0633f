// The descriptor of Unix compress files (".Z"): one stream, read only.
#include "archive/FileFormat.h"
#include "formats/CompressLZWExtractArchive.h"
#include "formats/FormatDescriptors.h"

namespace {

QzPtr<ExtractArchive> createReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(CompressLZWExtractArchive::create().get());
}

// Claims a file by its first two bytes, 1F 9D, the signature of compress; with any other start the
// answer is unknown.
Qz_ARCHIVE_TYPE claimCompress(FileFormat& probe) {
    return probe.headerStartsWith("\x1F\x9D", 2, 3) ? Qz_ARCHIVE_COMPRESS : Qz_ARCHIVE_UNKNOWN;
}

constexpr wchar_t const* kExtensions[] = {L"z", nullptr};

}  // namespace

// No writer is named, in keeping with the flags, which lack Writes; a change to one needs the
// other.
QzFormatDescriptor const kUnixCompressFormat = {
    .type = Qz_ARCHIVE_COMPRESS,
    .flags = QzFormatFlag::Reads | QzFormatFlag::OneStream,
    .extensions = kExtensions,
    .bid = {.value = QzBid::signature(3), .claim = &claimCompress},
    .reader = &createReader,
};
