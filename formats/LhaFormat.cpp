// The LHA format's descriptor: its reader and its volume sets.
#include "archive/FileFormat.h"
#include "formats/FormatDescriptors.h"
#include "formats/LhaExtractArchive.h"
#include "formats/SuffixMultiStream.h"

namespace {

QzPtr<ExtractArchive> createReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(LhaExtractArchive::create().get());
}

// "-lh0-" to "-lh8-", "-lhd-", "-lzs-" and "-lz4-" after the header's size
// and checksum bytes.
bool isLhaMethod(unsigned char const* b) {
    if (b[2] != '-' || b[3] != 'l' || b[6] != '-') return false;
    if (b[4] == 'h') return (b[5] >= '0' && b[5] <= '8') || b[5] == 'd';
    if (b[4] == 'z') return b[5] == 's' || b[5] == '4';
    return false;
}

Qz_ARCHIVE_TYPE claimLha(FileFormat& probe) {
    uint32_t const n = probe.readHeader();
    if (n >= 8 && isLhaMethod(probe.headerBytes())) return Qz_ARCHIVE_LHA;
    return Qz_ARCHIVE_UNKNOWN;
}

constexpr wchar_t const* kExtensions[] = {L"lzh", L"lha", nullptr};

}  // namespace

QzFormatDescriptor const kLhaFormat = {
    .type = Qz_ARCHIVE_LHA,
    .flags = QzFormatFlag::Reads,
    .extensions = kExtensions,
    .bid = {.value = QzBid::signature(8), .claim = &claimLha},
    .reader = &createReader,
    .loadFailure = 1276,
    .volumes = &qzSuffixVolumeCreate<kLhaVolumes>,
};
