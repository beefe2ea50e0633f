// The descriptors of the formats the 7z library reads: 7z archives (also
// split into ".001" volumes) and the disc images (High Sierra and HFS+,
// ISO 9660, UDF with or without ISO 9660), one reader for them all.
#include <cstring>

#include "archive/FileFormat.h"
#include "formats/FormatDescriptors.h"
#include "formats/SevenZipExtractArchive.h"
#include "formats/SevenZipMultiStream.h"
#include "foundation/object/QzBuffer.h"

namespace {

QzPtr<ExtractArchive> createReader(Qz_ARCHIVE_TYPE type) {
    return QzPtr<ExtractArchive>(SevenZipExtractArchive::create(type).get());
}

// The set is read with the context's split listener, which asks for a
// volume that is not there.
QzPtr<QzStream> createVolumes(QzArchiveContext* context, wchar_t const* name, QzStat const*,
                              uint64_t, uint16_t, QzArchiveRootFolder*, QzArchiveOptions*) {
    QzPtr<QzSplitArchiveListener> const listener =
        context ? context->getSplitListener() : QzPtr<QzSplitArchiveListener>();
    return SevenZipMultiStream::create(listener.get(), name, 0);
}

// The header of an HFS+ or HFSX volume at 1024: its signature and version.
constexpr uint32_t kHfsHeader = 0x400;
constexpr uint32_t kHfsProbeSize = kHfsHeader + 4;

// The volume descriptors of an image start at sector 16 (0x8000); a UDF
// image's extended area follows them.
constexpr uint32_t kImageProbeSize = 0x9900;

bool startsWith(unsigned char const* data, char const* text, size_t length) {
    return std::memcmp(data, text, length) == 0;
}

Qz_ARCHIVE_TYPE claimSevenZip(FileFormat& probe) {
    return probe.headerStartsWith("7z\xBC\xAF\x27\x1C", 6, 7) ? Qz_ARCHIVE_7Z : Qz_ARCHIVE_UNKNOWN;
}

Qz_ARCHIVE_TYPE claimHfs(FileFormat& probe) {
    uint32_t const n = probe.readHeader();
    unsigned char const* const b = probe.headerBytes() + kHfsHeader;
    if (n < kHfsProbeSize) return Qz_ARCHIVE_UNKNOWN;
    return startsWith(b, "H+\0\x04", 4) || startsWith(b, "HX\0\x05", 4) ? Qz_ARCHIVE_HSFS
                                                                        : Qz_ARCHIVE_UNKNOWN;
}

Qz_ARCHIVE_TYPE claimImage(FileFormat& probe) {
    QzStream* const stream = probe.stream();
    QzBuffer buffer;
    auto* const data = static_cast<unsigned char*>(buffer.allocate(kImageProbeSize, false));
    stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    if (qzStreamReadFull(stream, data, kImageProbeSize) < kImageProbeSize)
        return Qz_ARCHIVE_UNKNOWN;
    if (startsWith(data + 0x8008, "CDROM", 5)) return Qz_ARCHIVE_HSFS;
    // A UDF image without ISO 9660 beside it: its recognition sequence
    // (BEA01, then NSR02 or NSR03) starts where the descriptors would.
    if (startsWith(data + 0x8001, "BEA01", 5))
        return startsWith(data + 0x8801, "NSR0", 4) || startsWith(data + 0x9001, "NSR0", 4)
                   ? Qz_ARCHIVE_UDF
                   : Qz_ARCHIVE_UNKNOWN;
    if (!startsWith(data + 0x8001, "CD001", 5)) return Qz_ARCHIVE_UNKNOWN;
    if (startsWith(data + 0x9801, "NSR0", 4) || startsWith(data + 0x9801, "BEA0", 4))
        return Qz_ARCHIVE_UDF;
    return Qz_ARCHIVE_ISO;
}

constexpr wchar_t const* kSevenZipExtensions[] = {L"7z", L"001", nullptr};
constexpr wchar_t const* kHsfsExtensions[] = {L"hfs", nullptr};
constexpr wchar_t const* kIsoExtensions[] = {L"iso", L"img", L"cdr", nullptr};

}  // namespace

QzFormatDescriptor const kSevenZipFormat = {
    .type = Qz_ARCHIVE_7Z,
    .flags = QzFormatFlag::Reads,
    .extensions = kSevenZipExtensions,
    .bid = {.value = QzBid::signature(7), .claim = &claimSevenZip},
    .reader = &createReader,
    .volumes = &createVolumes,
    .volumeSuffix = L".001",
};

// Its claim finds an HFS+ volume; a High Sierra image is the image claim's.
QzFormatDescriptor const kHsfsFormat = {
    .type = Qz_ARCHIVE_HSFS,
    .flags = QzFormatFlag::Reads,
    .extensions = kHsfsExtensions,
    .bid = {.value = QzBid::signature(kHfsProbeSize), .claim = &claimHfs},
    .reader = &createReader,
};

// One claim for the three kinds of image: it reads what tells them apart.
QzFormatDescriptor const kIsoFormat = {
    .type = Qz_ARCHIVE_ISO,
    .flags = QzFormatFlag::Reads,
    .extensions = kIsoExtensions,
    .bid = {.value = QzBid::signature(kImageProbeSize), .claim = &claimImage},
    .reader = &createReader,
};

QzFormatDescriptor const kUdfFormat = {
    .type = Qz_ARCHIVE_UDF,
    .flags = QzFormatFlag::Reads,
    .reader = &createReader,
};
