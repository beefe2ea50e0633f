// The BinHex format's descriptor. Detection is the text encodings' claim
// (EncodedFormat.cpp); the reader is not built yet.
#include "formats/FormatDescriptors.h"

namespace {

constexpr wchar_t const* kExtensions[] = {L"hqx", nullptr};

}  // namespace

QzFormatDescriptor const kBinHexFormat = {
    .type = Qz_ARCHIVE_BINHEX,
    .flags = QzFormatFlag::Reads | QzFormatFlag::OneStream,
    .extensions = kExtensions,
    .loadFailure = 1402,
};
