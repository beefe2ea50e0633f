// The other formats' rows in the archive layer's tables: their readers and
// writers (formats/FormatRegistry.cpp), the tar header test of format
// detection and the gzip member header that opening and saving a compound
// type step over. The archive layer cannot name the formats, so
// they register themselves at start-up.
#include "archive/FileFormat.h"
#include "archive/ReaderFactory.h"
#include "archive/WriterFactory.h"
#include "formats/GZipArchiveItem.h"
#include "formats/TarArchiveItem.h"

namespace {

bool probeTarHeader(unsigned char const* block) {
    return TarArchiveItem::verifyCheckSum(block, TarArchiveItem::kChecksumFromHeader);
}

unsigned int readGZipHeader(QzStream* stream) {
    QzPtr<GZipArchiveItem> const header = GZipArchiveItem::create();
    return header->readHeader(stream, 0, true);
}

}  // namespace

QzPtr<ExtractArchive> qzCreateGZipReader(Qz_ARCHIVE_TYPE type);
QzPtr<ExtractArchive> qzCreateBZip2Reader(Qz_ARCHIVE_TYPE type);
QzPtr<ExtractArchive> qzCreateTarReader(Qz_ARCHIVE_TYPE type);
QzPtr<ExtractArchive> qzCreateUUReader(Qz_ARCHIVE_TYPE type);
QzPtr<CreateArchive> qzCreateGZipWriter(Qz_ARCHIVE_TYPE type);
QzPtr<CreateArchive> qzCreateBZip2Writer(Qz_ARCHIVE_TYPE type);
QzPtr<CreateArchive> qzCreateTarWriter(Qz_ARCHIVE_TYPE type);
QzPtr<CreateArchive> qzCreateUUWriter(Qz_ARCHIVE_TYPE type);
void qzRegisterSevenZipFormat();
void qzRegisterRarFormat();

// Named so that the linker keeps the registration in every program.
extern bool const qzFormatRowsRegistered;
bool const qzFormatRowsRegistered = [] {
    qzSwapReaderCreate(Qz_ARCHIVE_BZIP2, &qzCreateBZip2Reader);
    qzSwapReaderCreate(Qz_ARCHIVE_GZIP, &qzCreateGZipReader);
    qzSwapReaderCreate(Qz_ARCHIVE_TAR, &qzCreateTarReader);
    qzSwapReaderCreate(Qz_ARCHIVE_UUE, &qzCreateUUReader);
    qzSwapReaderCreate(Qz_ARCHIVE_XXE, &qzCreateUUReader);
    qzSwapWriterCreate(Qz_ARCHIVE_BZIP2, 0, &qzCreateBZip2Writer);
    qzSwapWriterCreate(Qz_ARCHIVE_GZIP, 0, &qzCreateGZipWriter);
    qzSwapWriterCreate(Qz_ARCHIVE_TAR, 0, &qzCreateTarWriter);
    qzSwapWriterCreate(Qz_ARCHIVE_UUE, 0, &qzCreateUUWriter);
    qzSwapWriterCreate(Qz_ARCHIVE_XXE, 0, &qzCreateUUWriter);
    qzSetTarHeaderProbe(&probeTarHeader);
    qzSetGZipHeaderReader(&readGZipHeader);
    qzRegisterSevenZipFormat();
    qzRegisterRarFormat();
    return true;
}();
