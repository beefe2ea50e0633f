#include "archive/ReaderFactory.h"

#include <atomic>
#include <iterator>

#include "foundation/QzErrors.h"
#include "foundation/QzException.h"

namespace {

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

// The formats above fill their rows' create functions at start-up through
// qzSwapReaderCreate (zip/ZipFormatRows.cpp, formats/FormatRows.cpp):
// ZipExtractArchive::create(), BZip2ExtractArchive::create(),
// GZipExtractArchive::create(), TarExtractArchive::create(),
// RarExtractArchive::create(), LhaExtractArchive::create(),
// ArjExtractArchive::create(), UUDecodeArchive::create(1) and (3),
// BinHexExtractArchive::create(), ZipLocalExtractArchive::create(0),
// CompressLZWExtractArchive::create(), SevenZipExtractArchive::create(type),
// PGPExtractArchive::create().
ReaderRow g_readers[] = {
    {Qz_ARCHIVE_ZIP, Qz_ARCHIVE_ZIP, true, nullptr, 1009},
    {Qz_ARCHIVE_BZIP2, Qz_ARCHIVE_BZIP2, true, nullptr, 1009},
    {Qz_ARCHIVE_GZIP, Qz_ARCHIVE_GZIP, true, nullptr, 1301},
    {Qz_ARCHIVE_TAR, Qz_ARCHIVE_TAR_PAX, true, nullptr, 1205},
    {Qz_ARCHIVE_RAR, Qz_ARCHIVE_RAR, true, nullptr, 1226},
    {Qz_ARCHIVE_LHA, Qz_ARCHIVE_LHA, true, nullptr, 1276},
    {Qz_ARCHIVE_ARJ, Qz_ARCHIVE_ARJ, true, nullptr, 1251},
    {Qz_ARCHIVE_UUE, Qz_ARCHIVE_UUE, true, nullptr, 1009},
    {Qz_ARCHIVE_XXE, Qz_ARCHIVE_XXE, true, nullptr, 1009},
    {Qz_ARCHIVE_ENCODED, Qz_ARCHIVE_ENCODED, false, nullptr, 0},
    {Qz_ARCHIVE_BINHEX, Qz_ARCHIVE_BINHEX, true, nullptr, 1402},
    {Qz_ARCHIVE_ZIP_LOCAL, Qz_ARCHIVE_ZIP_LOCAL, true, nullptr, 1009},
    {Qz_ARCHIVE_COMPRESS, Qz_ARCHIVE_COMPRESS, true, nullptr, 1009},
    {Qz_ARCHIVE_7Z, Qz_ARCHIVE_UDF, true, nullptr, 1009},
    {Qz_ARCHIVE_PGP, Qz_ARCHIVE_PGP, true, nullptr, 1009},
    {Qz_ARCHIVE_TAR_PGP, Qz_ARCHIVE_TAR_PGP, true, nullptr, 1009},
};

std::atomic<QzGZipHeaderReader> g_gzipHeaderReader{nullptr};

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
    if (!stream || !session || !session->getInterface(QzIid::SessionClass))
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

QzGZipHeaderReader qzSetGZipHeaderReader(QzGZipHeaderReader reader) noexcept {
    return g_gzipHeaderReader.exchange(reader);
}

unsigned int qzReadGZipHeader(QzStream* stream) {
    QzGZipHeaderReader const read = g_gzipHeaderReader.load();
    if (!read) throw QzException(QzErr::MissingObject);
    return read(stream);
}

QzReaderCreate qzSwapReaderCreate(Qz_ARCHIVE_TYPE type, QzReaderCreate create) {
    ReaderRow* const row = rowOf(type);
    if (!row || !row->hasReader) throw QzException(QzErr::InvalidArgument);
    return row->create.exchange(create);
}
