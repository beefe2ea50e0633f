// The RAR format's descriptor: read only, through the unrar library.
#include "archive/FileFormat.h"
#include "formats/FormatDescriptors.h"
#include "formats/RarExtractArchive.h"
#include "formats/RarHeaders.h"

namespace {

QzPtr<ExtractArchive> createReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(RarExtractArchive::create().get());
}

// A self-extractor: the archive after an executable's program. Looked for
// only when the name says executable, as a cabinet inside one is. The
// program is never run; the reader reads the archive after it.
bool selfExtractor(FileFormat& probe) {
    if (probe.nameGuess() != Qz_ARCHIVE_EXE || !probe.headerStartsWith("MZ", 2, 2)) return false;
    QzStream* const in = probe.stream();
    uint64_t const size = in->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
    uint64_t start = 0;
    return qzRarFindStart(
        [in](uint64_t offset, unsigned char* buffer, uint32_t count) -> uint32_t {
            in->seek(static_cast<int64_t>(offset), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
            return qzStreamReadFull(in, buffer, count);
        },
        size, start);
}

Qz_ARCHIVE_TYPE claimRar(FileFormat& probe) {
    return probe.headerStartsWith("Rar!\x1A", 5, 6) || selfExtractor(probe) ? Qz_ARCHIVE_RAR
                                                                            : Qz_ARCHIVE_UNKNOWN;
}

constexpr wchar_t const* kExtensions[] = {L"rar", nullptr};

}  // namespace

// Its reader opens the file again by name.
QzFormatDescriptor const kRarFormat = {
    .type = Qz_ARCHIVE_RAR,
    .flags = QzFormatFlag::Reads | QzFormatFlag::SharedRead,
    .extensions = kExtensions,
    .bid = {.value = QzBid::signature(6), .claim = &claimRar},
    .reader = &createReader,
    .loadFailure = 1226,
};
