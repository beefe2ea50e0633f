// The ARJ format's descriptor; the reader and its volume sets are not built
// yet.
#include "archive/FileFormat.h"
#include "formats/FormatDescriptors.h"

namespace {

Qz_ARCHIVE_TYPE claimArj(FileFormat& probe) {
    return probe.headerStartsWith("\x60\xEA", 2, 3) ? Qz_ARCHIVE_ARJ : Qz_ARCHIVE_UNKNOWN;
}

constexpr wchar_t const* kExtensions[] = {L"arj", nullptr};

}  // namespace

QzFormatDescriptor const kArjFormat = {
    .type = Qz_ARCHIVE_ARJ,
    .flags = QzFormatFlag::Reads,
    .extensions = kExtensions,
    .bid = {.value = QzBid::signature(3), .claim = &claimArj},
    .loadFailure = 1251,
};
