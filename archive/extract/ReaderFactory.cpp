/*
 * Takes a reader from the format row of its type to a loaded state: the row's create function
 * makes it, then it gets session and options, then the stream, then its directory. A step that
 * fails throws, and the smart pointer releases the half-built reader. The swap function replaces
 * the row's slot that the next creation reads.
 */
#include "archive/extract/ReaderFactory.h"

#include "archive/FormatRegistry.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

QzPtr<ExtractArchive> createExtractArchive(QzSession* session, QzArchiveContext* context,
                                           QzStream* stream, Qz_ARCHIVE_TYPE type,
                                           QzArchiveOptions* options) {
    if (!stream || !session || !session->getInterface(QzIid::SessionClass))
        throw QzException(QzErr::InvalidArgument);
    FormatRow* const row = qzFindFormat(type);
    // Tested before the null create check, so a group answers 102 and not 1001.
    if (row && row->has(QzFormatFlag::Group)) throw QzException(QzErr::MissingObject);
    QzReaderCreate const create = row ? row->reader.load() : nullptr;
    if (!create) throw QzException(QzOpenError::NoReader);
    QzPtr<ExtractArchive> reader = create(type);
    if (!reader) throw QzException(QzErr::MissingObject);
    reader->initialize(session, options, nullptr, nullptr, nullptr);
    if (!reader->initializeStream(stream)) throw QzException(QzOpenError::StreamRefused);
    if (reader->getArchiveFlags() & QzArchiveFlag::Sequential) return reader;
    if (!reader->loadDirectory(context)) {
        // row cannot be null here, since create came from it.
        uint32_t const code = row->format->loadFailure;
        throw QzException(code != 0 ? code : QzOpenError::LoadFailed);
    }
    return reader;
}

QzReaderCreate qzSwapReaderCreate(Qz_ARCHIVE_TYPE type, QzReaderCreate create) {
    FormatRow* const row = qzFindFormat(type);
    if (!row || !row->has(QzFormatFlag::Reads)) throw QzException(QzErr::InvalidArgument);
    return row->reader.exchange(create);
}
