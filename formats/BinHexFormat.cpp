// The BinHex format's descriptor: its reader. Detection is the text
// encodings' claim (EncodedFormat.cpp).
#include "formats/BinHexExtractArchive.h"
#include "formats/FormatDescriptors.h"

namespace {

QzPtr<ExtractArchive> createReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(BinHexExtractArchive::create().get());
}

constexpr wchar_t const* kExtensions[] = {L"hqx", nullptr};

}  // namespace

QzFormatDescriptor const kBinHexFormat = {
    .type = Qz_ARCHIVE_BINHEX,
    .flags = QzFormatFlag::Reads | QzFormatFlag::OneStream,
    .extensions = kExtensions,
    .reader = &createReader,
    .loadFailure = 1402,
};
