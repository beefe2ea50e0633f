// The descriptors of the formats the 7z library reads: 7z archives and the
// disc images (High Sierra, ISO 9660, UDF). The reader and the 7z volume
// sets are not built yet.
#include <cstring>

#include "archive/FileFormat.h"
#include "formats/FormatDescriptors.h"
#include "foundation/QzBuffer.h"

namespace {

// The volume descriptors of an image start at sector 16 (0x8000); a UDF
// image's extended area follows them.
constexpr uint32_t kImageProbeSize = 0x9900;

bool startsWith(unsigned char const* data, char const* text, size_t length) {
    return std::memcmp(data, text, length) == 0;
}

Qz_ARCHIVE_TYPE claimSevenZip(FileFormat& probe) {
    return probe.headerStartsWith("7z\xBC\xAF\x27\x1C", 6, 7) ? Qz_ARCHIVE_7Z : Qz_ARCHIVE_UNKNOWN;
}

Qz_ARCHIVE_TYPE claimImage(FileFormat& probe) {
    QzStream* const stream = probe.stream();
    QzBuffer buffer;
    auto* const data = static_cast<unsigned char*>(buffer.allocate(kImageProbeSize, false));
    stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    if (qzStreamReadFull(stream, data, kImageProbeSize) < kImageProbeSize)
        return Qz_ARCHIVE_UNKNOWN;
    if (startsWith(data + 0x8008, "CDROM", 5)) return Qz_ARCHIVE_HSFS;
    if (!startsWith(data + 0x8001, "CD001", 5)) return Qz_ARCHIVE_UNKNOWN;
    if (startsWith(data + 0x9801, "NSR0", 4) || startsWith(data + 0x9801, "BEA0", 4))
        return Qz_ARCHIVE_UDF;
    return Qz_ARCHIVE_ISO;
}

constexpr wchar_t const* kSevenZipExtensions[] = {L"7z", nullptr};
constexpr wchar_t const* kIsoExtensions[] = {L"iso", L"img", L"cdr", nullptr};

}  // namespace

QzFormatDescriptor const kSevenZipFormat = {
    .type = Qz_ARCHIVE_7Z,
    .flags = QzFormatFlag::Reads,
    .extensions = kSevenZipExtensions,
    .bid = {.value = QzBid::signature(7), .claim = &claimSevenZip},
    .volumeSuffix = L".001",
};

QzFormatDescriptor const kHsfsFormat = {
    .type = Qz_ARCHIVE_HSFS,
    .flags = QzFormatFlag::Reads,
};

// One claim for the three kinds of image: it reads what tells them apart.
QzFormatDescriptor const kIsoFormat = {
    .type = Qz_ARCHIVE_ISO,
    .flags = QzFormatFlag::Reads,
    .extensions = kIsoExtensions,
    .bid = {.value = QzBid::signature(kImageProbeSize), .claim = &claimImage},
};

QzFormatDescriptor const kUdfFormat = {
    .type = Qz_ARCHIVE_UDF,
    .flags = QzFormatFlag::Reads,
};
