// The descriptors of uuencoded and xxencoded files: one reader and one
// writer for both, told apart by the type code. Detection is the text
// encodings' claim (EncodedFormat.cpp).
#include "formats/FormatDescriptors.h"
#include "formats/UUDecodeArchive.h"
#include "formats/UUEncodeArchive.h"

namespace {

// Type 11 uses the backquote for zero, type 12 is xxencode.
Qz_ENCODE_TYPE encodingOf(Qz_ARCHIVE_TYPE type) {
    return type == Qz_ARCHIVE_XXE ? Qz_ENCODE_XXE : Qz_ENCODE_UUE_BQ;
}

QzPtr<ExtractArchive> createReader(Qz_ARCHIVE_TYPE type) {
    return QzPtr<ExtractArchive>(UUDecodeArchive::create(encodingOf(type)).get());
}

QzPtr<CreateArchive> createWriter(Qz_ARCHIVE_TYPE type) {
    return QzPtr<CreateArchive>(UUEncodeArchive::create(encodingOf(type)).get());
}

constexpr wchar_t const* kUueExtensions[] = {L"uue", nullptr};
constexpr wchar_t const* kXxeExtensions[] = {L"xxe", nullptr};

}  // namespace

QzFormatDescriptor const kUueFormat = {
    .type = Qz_ARCHIVE_UUE,
    .flags = QzFormatFlag::Reads | QzFormatFlag::Writes | QzFormatFlag::OneStream,
    .extensions = kUueExtensions,
    .reader = &createReader,
    .writer = &createWriter,
};

QzFormatDescriptor const kXxeFormat = {
    .type = Qz_ARCHIVE_XXE,
    .flags = QzFormatFlag::Reads | QzFormatFlag::Writes | QzFormatFlag::OneStream,
    .extensions = kXxeExtensions,
    .reader = &createReader,
    .writer = &createWriter,
};
