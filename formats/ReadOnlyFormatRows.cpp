// The rows of the read-only formats (Unix compress, ARJ, LHA, BinHex) in the
// archive layer's reader and volume tables, one block per format. The
// archive layer cannot name the formats, so they register themselves at
// start-up.
#include "archive/ReaderFactory.h"
#include "archive/VolumeStream.h"
#include "formats/ArjExtractArchive.h"
#include "formats/BinHexExtractArchive.h"
#include "formats/CompressLZWExtractArchive.h"
#include "formats/LhaExtractArchive.h"
#include "formats/SuffixMultiStream.h"

namespace {

// Unix compress: the reader of type 19.
QzPtr<ExtractArchive> createCompressReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(CompressLZWExtractArchive::create().get());
}
void registerCompress() {
    qzSwapReaderCreate(Qz_ARCHIVE_COMPRESS, &createCompressReader);
}

// ARJ: the reader of type 10 and its volume set.
QzPtr<ExtractArchive> createArjReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(ArjExtractArchive::create().get());
}
QzPtr<QzStream> createArjVolumes(QzArchiveContext* context, wchar_t const* name, QzStat const*,
                                 uint64_t segmentSize, unsigned int flags) {
    return QzPtr<QzStream>(
        static_cast<MultiStream*>(SuffixMultiStream::create(kArjVolumes, context, name, segmentSize,
                                                            static_cast<uint16_t>(flags))
                                      .get()));
}
void registerArj() {
    qzSwapReaderCreate(Qz_ARCHIVE_ARJ, &createArjReader);
    qzSetArjVolumeCreate(&createArjVolumes);
}

// LHA: the reader of type 9 and its volume set.
QzPtr<ExtractArchive> createLhaReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(LhaExtractArchive::create().get());
}
QzPtr<QzStream> createLhaVolumes(QzArchiveContext* context, wchar_t const* name, QzStat const*,
                                 uint64_t segmentSize, unsigned int flags) {
    return QzPtr<QzStream>(
        static_cast<MultiStream*>(SuffixMultiStream::create(kLhaVolumes, context, name, segmentSize,
                                                            static_cast<uint16_t>(flags))
                                      .get()));
}
void registerLha() {
    qzSwapReaderCreate(Qz_ARCHIVE_LHA, &createLhaReader);
    qzSetLhaVolumeCreate(&createLhaVolumes);
}

// BinHex: the reader of type 14.
QzPtr<ExtractArchive> createBinHexReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(BinHexExtractArchive::create().get());
}
void registerBinHex() {
    qzSwapReaderCreate(Qz_ARCHIVE_BINHEX, &createBinHexReader);
}

}  // namespace

// Named so that the linker keeps the registration in every program.
extern bool const qzReadOnlyFormatRowsRegistered;
bool const qzReadOnlyFormatRowsRegistered = [] {
    registerCompress();
    registerArj();
    registerLha();
    registerBinHex();
    return true;
}();
