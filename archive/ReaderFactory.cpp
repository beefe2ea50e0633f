#include "archive/ReaderFactory.h"

#include <atomic>
#include <iterator>

#include "foundation/QzErrors.h"
#include "foundation/QzException.h"
#include "zip/ZipExtractArchive.h"
#include "zip/ZipLocalExtractArchive.h"

// The other formats' readers (formats/FormatRegistry.cpp), declared here so
// that the archive layer needs none of their headers.
QzPtr<ExtractArchive> qzCreateGZipReader(Qz_ARCHIVE_TYPE type);
QzPtr<ExtractArchive> qzCreateBZip2Reader(Qz_ARCHIVE_TYPE type);
QzPtr<ExtractArchive> qzCreateTarReader(Qz_ARCHIVE_TYPE type);
QzPtr<ExtractArchive> qzCreateUUReader(Qz_ARCHIVE_TYPE type);

namespace {

constexpr unsigned int kSessionClass = 156;

// One reader and the type codes it opens. A row without a reader (type 13)
// is refused with 102 at once; a row whose reader is not built yet (no
// create function) answers as a type without reader.
struct ReaderRow {
    Qz_ARCHIVE_TYPE first;
    Qz_ARCHIVE_TYPE last;
    bool hasReader;
    std::atomic<QzReaderCreate> create;
    uint32_t loadFailure;  // thrown when loadDirectory answers false
};

QzPtr<ExtractArchive> createZipReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(ZipExtractArchive::create().get());
}

QzPtr<ExtractArchive> createZipLocalReader(Qz_ARCHIVE_TYPE) {
    return QzPtr<ExtractArchive>(ZipLocalExtractArchive::create(0).get());
}

// The readers fill their create functions here as the formats arrive:
// ZipExtractArchive::create(), BZip2ExtractArchive::create(),
// GZipExtractArchive::create(), TarExtractArchive::create(),
// RarExtractArchive::create(), LhaExtractArchive::create(),
// ArjExtractArchive::create(), UUDecodeArchive::create(1) and (3),
// BinHexExtractArchive::create(), ZipLocalExtractArchive::create(0),
// CompressLZWExtractArchive::create(), SevenZipExtractArchive::create(type),
// PGPExtractArchive::create().
ReaderRow g_readers[] = {
    {Qz_ARCHIVE_ZIP, Qz_ARCHIVE_ZIP, true, createZipReader, 1009},
    {Qz_ARCHIVE_BZIP2, Qz_ARCHIVE_BZIP2, true, qzCreateBZip2Reader, 1009},
    {Qz_ARCHIVE_GZIP, Qz_ARCHIVE_GZIP, true, qzCreateGZipReader, 1301},
    {Qz_ARCHIVE_TAR, Qz_ARCHIVE_TAR_PAX, true, qzCreateTarReader, 1205},
    {Qz_ARCHIVE_RAR, Qz_ARCHIVE_RAR, true, nullptr, 1226},
    {Qz_ARCHIVE_LHA, Qz_ARCHIVE_LHA, true, nullptr, 1276},
    {Qz_ARCHIVE_ARJ, Qz_ARCHIVE_ARJ, true, nullptr, 1251},
    {Qz_ARCHIVE_UUE, Qz_ARCHIVE_UUE, true, qzCreateUUReader, 1009},
    {Qz_ARCHIVE_XXE, Qz_ARCHIVE_XXE, true, qzCreateUUReader, 1009},
    {Qz_ARCHIVE_ENCODED, Qz_ARCHIVE_ENCODED, false, nullptr, 0},
    {Qz_ARCHIVE_BINHEX, Qz_ARCHIVE_BINHEX, true, nullptr, 1402},
    {Qz_ARCHIVE_ZIP_LOCAL, Qz_ARCHIVE_ZIP_LOCAL, true, createZipLocalReader, 1009},
    {Qz_ARCHIVE_COMPRESS, Qz_ARCHIVE_COMPRESS, true, nullptr, 1009},
    {Qz_ARCHIVE_7Z, Qz_ARCHIVE_UDF, true, nullptr, 1009},
    {Qz_ARCHIVE_PGP, Qz_ARCHIVE_PGP, true, nullptr, 1009},
    {Qz_ARCHIVE_TAR_PGP, Qz_ARCHIVE_TAR_PGP, true, nullptr, 1009},
};

// The row of the whole type code; a combined code other than tar in
// OpenPGP has none.
ReaderRow* rowOf(Qz_ARCHIVE_TYPE type) {
    for (ReaderRow& row : g_readers)
        if (type >= row.first && type <= row.last) return &row;
    return nullptr;
}

}  // namespace

QzPtr<ExtractArchive> createExtractArchive(QzSession* session, QzArchiveContext* context,
                                           QzStream* stream, Qz_ARCHIVE_TYPE type,
                                           QzArchiveOptions* options) {
    if (!stream || !session || !session->getInterface(kSessionClass))
        throw QzException(QzErr::InvalidArgument);
    ReaderRow* const row = rowOf(type);
    if (!row) throw QzException(QzOpenError::NoReader);
    if (!row->hasReader) throw QzException(QzErr::MissingObject);
    QzReaderCreate const create = row->create.load();
    if (!create) throw QzException(QzOpenError::NoReader);
    QzPtr<ExtractArchive> reader = create(type);
    if (!reader) throw QzException(QzErr::MissingObject);
    reader->initialize(session, options, nullptr, nullptr, nullptr);
    if (!reader->initializeStream(stream)) throw QzException(QzOpenError::StreamRefused);
    if (reader->getArchiveFlags() & QzArchiveFlag::Sequential) return reader;
    if (!reader->loadDirectory(context)) throw QzException(row->loadFailure);
    return reader;
}

QzReaderCreate qzSwapReaderCreate(Qz_ARCHIVE_TYPE type, QzReaderCreate create) {
    ReaderRow* const row = rowOf(type);
    if (!row || !row->hasReader) throw QzException(QzErr::InvalidArgument);
    return row->create.exchange(create);
}
