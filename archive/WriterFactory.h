#pragma once
// The writer factory, internal to the archive layer: the table of archive
// types and the writers that create them, and the road that brings a new
// writer to its initialised state. Each format plugs its writer in by
// filling its row's create function in ArchiveCreate.cpp; a row without one
// is refused like a type without a row.
#include "archive/CreateArchive.h"
#include "archive/QzArchiveOptions.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzObjBase.h"
#include "foundation/QzSession.h"
#include "foundation/QzStat.h"
#include "foundation/QzStream.h"

// A new, not yet initialised writer of type (the type code asked for, which
// a writer of several codes keeps: the tar styles, uuencode 11 and
// xxencode 12). No memory throws 101.
using QzWriterCreate = QzPtr<CreateArchive> (*)(Qz_ARCHIVE_TYPE type);

// True when the table holds a built writer for the single format type (no
// outer layer); flags choose the multi-threaded ZIP writer with 0x100.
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
// which put a writer of their own in a row. A type without a row throws 104.
QzWriterCreate qzSwapWriterCreate(Qz_ARCHIVE_TYPE type, unsigned int flags, QzWriterCreate create);

// What a save from a ZIP archive to a ZIP writer carries over before the
// entries: the source's recipient list and archive extra data record. The
// format registers it (the archive layer cannot name either class); a
// source or writer that is not ZIP's own is passed over. Returns the one it
// replaces.
using QzZipCarryOver = void (*)(QzExtractArchive* source, QzCreateArchive* writer);
QzZipCarryOver qzSetZipCarryOver(QzZipCarryOver carry) noexcept;
QzZipCarryOver qzGetZipCarryOver() noexcept;
