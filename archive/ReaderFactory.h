#pragma once
// The reader factory: the table of archive types and the readers that open
// them, and the road that brings a new reader to its loaded state. Each
// format plugs its reader in from above at start-up by filling its row's
// create function (qzSwapReaderCreate); a row without one answers as a type
// without reader.
#include <cstdint>

#include "archive/ExtractArchive.h"
#include "archive/QzArchiveOptions.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzObjBase.h"
#include "foundation/QzSession.h"
#include "foundation/QzStream.h"

// The opening codes of the factory.
namespace QzOpenError {
constexpr uint32_t NoReader = 1001;       // no reader for the type, or not recognised
constexpr uint32_t StreamRefused = 200;   // the reader refused its input stream
constexpr uint32_t LoadFailed = 1009;     // a directory that could not be read
constexpr uint32_t UnknownStream = 1009;  // a stream that was not recognised
}  // namespace QzOpenError

// The codes of a gzip member header, the outer layer of a compound type.
namespace QzGZipError {
constexpr uint32_t BadHeader = 1301;  // short, or not the gzip magic bytes
constexpr uint32_t BadMethod = 1302;  // compression method other than deflate
}  // namespace QzGZipError

// Reads the gzip member header at the stream's position and leaves the
// stream at the start of the deflate data, for opening and saving a compound
// type with a gzip layer: 0, QzGZipError::BadHeader or BadMethod; a null
// stream throws 104, a failing read passes through. The gzip format
// registers its header reader at start-up; without one this throws 102.
unsigned int qzReadGZipHeader(QzStream* stream);
using QzGZipHeaderReader = unsigned int (*)(QzStream* stream);
// Returns the reader it replaces.
QzGZipHeaderReader qzSetGZipHeaderReader(QzGZipHeaderReader reader) noexcept;

// A new, not yet initialised reader of type (the whole type code of its row,
// which a reader of several codes keeps). No memory throws 101.
using QzReaderCreate = QzPtr<ExtractArchive> (*)(Qz_ARCHIVE_TYPE type);

// The reader of type over stream: made by the row of the whole type code,
// initialised (the session must be the library's own, class 156), given the
// stream, and with its directory loaded unless it reads sequentially. A null
// stream or session, or a foreign session, throws 104; type 13 102; a type
// without a row or without a built reader 1001; a refused stream 200; a
// directory that does not load the row's code. The reader's own exceptions
// pass through; nothing is kept when one is thrown.
QzPtr<ExtractArchive> createExtractArchive(QzSession* session, QzArchiveContext* context,
                                           QzStream* stream, Qz_ARCHIVE_TYPE type,
                                           QzArchiveOptions* options);

// Replaces the create function of the row holding type and returns the one
// it had (null when that reader is not built): for tests, which put a reader
// of their own in a row. Type 13 and types without a row throw 104.
QzReaderCreate qzSwapReaderCreate(Qz_ARCHIVE_TYPE type, QzReaderCreate create);
