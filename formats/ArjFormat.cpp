// The ARJ format's descriptor: its reader and its volume sets (".arj",
// ".a01", ...).
#include "archive/FileFormat.h"
#include "formats/ArjExtractArchive.h"
#include "formats/FormatDescriptors.h"
#include "formats/SuffixMultiStream.h"

namespace {

QzPtr<ExtractArchive> createReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(ArjExtractArchive::create().get());
}

// Two id bytes are enough for the claim. Size, fields and CRC-32 of the main header are checked
// only when the listing is loaded, and a failure there ends in the loadFailure code below.
Qz_ARCHIVE_TYPE claimArj(FileFormat& probe) {
    return probe.headerStartsWith("\x60\xEA", 2, 3) ? Qz_ARCHIVE_ARJ : Qz_ARCHIVE_UNKNOWN;
}

constexpr wchar_t const* kExtensions[] = {L"arj", nullptr};

}  // namespace

// Only reading is declared, so the descriptor names a reader and no writer.
QzFormatDescriptor const kArjFormat = {
    .type = Qz_ARCHIVE_ARJ,
    .flags = QzFormatFlag::Reads,
    .extensions = kExtensions,
    .bid = {.value = QzBid::signature(3), .claim = &claimArj},
    .reader = &createReader,
    .loadFailure = 1251,
    .volumes = &qzSuffixVolumeCreate<kArjVolumes>,
};
