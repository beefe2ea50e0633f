// The tar format's descriptors: every header style read by one reader and
// written by one writer, and the names of tar in bzip2 and in gzip.
#include "archive/FileFormat.h"
#include "archive/FormatRegistry.h"
#include "formats/FormatDescriptors.h"
#include "formats/TarArchiveItem.h"
#include "formats/TarCreateArchive.h"
#include "formats/TarExtractArchive.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint32_t kTarBlock = 512;
// How far a run of zero blocks is followed before it is no longer taken for
// an empty tar archive (an empty GNU archive is one record of 10240 bytes).
constexpr uint64_t kEmptyTarLimit = 1 << 20;
constexpr uint32_t kChunk = 0x8000;

QzPtr<ExtractArchive> createReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(TarExtractArchive::create().get());
}

QzPtr<CreateArchive> createWriter(Qz_ARCHIVE_TYPE type) {
    return QzPtr<CreateArchive>(TarCreateArchive::create(type).get());
}

bool allZero(unsigned char const* data, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (data[i] != 0) return false;
    return true;
}

// An archive made only of zero blocks, as tar writes an empty one.
bool isEmptyTar(FileFormat& probe) {
    uint32_t const count = probe.headerCount();
    if (!allZero(probe.headerBytes(), count)) return false;
    // A short header buffer is the whole stream.
    if (count < FileFormat::kHeaderSize) return count % kTarBlock == 0;
    QzStream* const stream = probe.stream();
    stream->seek(FileFormat::kHeaderSize, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzBuffer chunk;
    auto* const data = static_cast<unsigned char*>(chunk.allocate(kChunk, false));
    uint64_t total = count;
    for (;;) {
        uint32_t const got = qzStreamReadFull(stream, data, kChunk);
        if (!allZero(data, got)) return false;
        total += got;
        if (total > kEmptyTarLimit) return false;
        if (got < kChunk) break;
    }
    return total % kTarBlock == 0;
}

// A first header whose checksum holds, or an empty archive.
Qz_ARCHIVE_TYPE claimTar(FileFormat& probe) {
    uint32_t const n = probe.readHeader();
    unsigned char const* const b = probe.headerBytes();
    if (n >= kTarBlock && TarArchiveItem::verifyCheckSum(b, TarArchiveItem::kChecksumFromHeader))
        return Qz_ARCHIVE_TAR;
    if (n >= 2 * kTarBlock && isEmptyTar(probe)) return Qz_ARCHIVE_TAR;
    return Qz_ARCHIVE_UNKNOWN;
}

constexpr wchar_t const* kExtensions[] = {L"tar", nullptr};
constexpr wchar_t const* kBZip2Extensions[] = {L"tbz", nullptr};
constexpr wchar_t const* kGZipExtensions[] = {L"tgz", nullptr};

}  // namespace

// Detection reports the first code; the writer tells the styles apart.
QzFormatDescriptor const kTarFormat = {
    .type = Qz_ARCHIVE_TAR,
    .lastType = Qz_ARCHIVE_TAR_PAX,
    .flags = QzFormatFlag::Reads | QzFormatFlag::Writes | QzFormatFlag::NamesWrappedItem |
             QzFormatFlag::KeepsStoredOrder,
    .extensions = kExtensions,
    .bid = {.value = QzBid::signature(kTarBlock), .claim = &claimTar},
    .reader = &createReader,
    .loadFailure = 1205,
    .writer = &createWriter,
};

// Read and written through the outer format's layer and the tar rows.
QzFormatDescriptor const kTarBZip2Format = {
    .type = Qz_ARCHIVE_TAR_BZIP2,
    .extensions = kBZip2Extensions,
};

QzFormatDescriptor const kTarGZipFormat = {
    .type = Qz_ARCHIVE_TAR_GZIP,
    .extensions = kGZipExtensions,
};

Qz_ARCHIVE_TYPE qzTarInsideLayer(QzSession* session, wchar_t const* path, Qz_ARCHIVE_TYPE outer) {
    auto const wrapped =
        static_cast<Qz_ARCHIVE_TYPE>((static_cast<uint32_t>(outer) << 8) | Qz_ARCHIVE_TAR);
    QzLayerOpen const openLayer = qzOuterLayer(wrapped);
    if (!openLayer || !qzFindFormat(wrapped) || !path) return outer;
    try {
        unsigned int error = 0;
        QzPtr<QzStream> const file =
            qzCreateFileStream(path, Qz_FILE_READ, 1, Qz_FILE_OPEN_EXISTING, &error, nullptr, 0);
        if (!file) return outer;
        QzPtr<QzStream> const data = openLayer(session, file.get());
        unsigned char block[kTarBlock];
        if (data && qzStreamReadFull(data.get(), block, kTarBlock) == kTarBlock &&
            TarArchiveItem::verifyCheckSum(block, TarArchiveItem::kChecksumFromHeader))
            return wrapped;
    } catch (QzException const&) {
        // Data that does not decode is no tar: the outer type stands.
    }
    return outer;
}
