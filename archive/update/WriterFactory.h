#pragma once
// The writer factory, internal to the archive layer: the road that brings a
// new writer of a registered format (FormatRegistry.h) to its initialised
// state. A format whose writer is not built is refused like a type without
// a row.
#include "archive/QzFormatDescriptor.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/update/CreateArchive.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzSession.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// True when the registry holds a built writer for the single format type (no
// outer layer); flags choose a format's multi-threaded writer with 0x100.
bool qzHasArchiveWriter(Qz_ARCHIVE_TYPE type, unsigned int flags) noexcept;

// The writer of type over stream: made by its row, initialised with the
// session (which must be the library's own, class 156), the context, the
// options and flags, then given a copy of *status when one is given. A null
// stream or session, a foreign session, or a type without a built writer
// throws 104; a create function that gives nothing 102. When initialize or
// setStat fails the writer is aborted and the same exception rethrown.
QzPtr<CreateArchive> createArchiveWriter(QzSession* session, QzArchiveContext* context,
                                         QzStream* stream, Qz_ARCHIVE_TYPE type,
                                         QzStat const* status, QzArchiveOptions* options,
                                         unsigned int flags);

// Replaces the create function of the row that type and flags choose and
// returns the one it had (null when that writer is not built): for tests,
// which put a writer of their own in a row. A type whose format has no
// writer throws 104.
QzWriterCreate qzSwapWriterCreate(Qz_ARCHIVE_TYPE type, unsigned int flags, QzWriterCreate create);
