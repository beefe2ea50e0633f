#pragma once
// The reader factory: the road that brings a new reader of a registered
// format (FormatRegistry.h) to its loaded state. A type without a row, or
// whose format has no reader or none built yet, answers as a type without
// reader.
#include <cstdint>

#include "archive/QzFormatDescriptor.h"
#include "archive/extract/ExtractArchive.h"
#include "archive/options/QzArchiveOptions.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// The opening codes of the factory.
namespace QzOpenError {
constexpr uint32_t NoReader = 1001;       // no reader for the type, or not recognised
constexpr uint32_t StreamRefused = 200;   // the reader refused its input stream
constexpr uint32_t LoadFailed = 1009;     // a directory that could not be read
constexpr uint32_t UnknownStream = 1009;  // a stream that was not recognised
}  // namespace QzOpenError

// The reader of type over stream: made by the row of the whole type code,
// initialised (the session must be the library's own, class 156), given the
// stream, and with its directory loaded unless it reads sequentially. A null
// stream or session, or a foreign session, throws 104; a group of formats
// (type 13) 102; a type without a row or without a built reader 1001; a
// refused stream 200; a directory that does not load the row's code. The reader's own exceptions
// pass through; nothing is kept when one is thrown.
QzPtr<ExtractArchive> createExtractArchive(QzSession* session, QzArchiveContext* context,
                                           QzStream* stream, Qz_ARCHIVE_TYPE type,
                                           QzArchiveOptions* options);

// Replaces the create function of the row holding type and returns the one
// it had (null when that reader is not built): for tests, which put a reader
// of their own in a row. Types whose format has no reader throw 104.
QzReaderCreate qzSwapReaderCreate(Qz_ARCHIVE_TYPE type, QzReaderCreate create);
