#pragma once
// Opening an archive file for reading. The archive context opens the
// archives that data links name through an opener that the opening code
// registers, so that the context does not depend on the readers.
#include "archive/QzArchiveType.h"
#include "foundation/QzObjBase.h"

class QzArchiveContext;
class QzArchiveOptions;
class QzExtractArchiveFile;
class QzSession;

// Opens the named archive file for reading (type 0xff detects it) and loads
// its directory, reporting through context; empty when there is nothing to
// open.
QzPtr<QzExtractArchiveFile> qzOpenArchiveFile(QzSession* session, QzArchiveContext* context,
                                              wchar_t const* name, Qz_ARCHIVE_TYPE type,
                                              QzArchiveOptions* options);

// What the context calls: qzOpenArchiveFile with no archive options, the
// archive returned through its QzObject part (it answers 21 with its
// QzExtractArchiveFile part).
using QzArchiveFileOpener = QzPtr<QzObject> (*)(QzSession* session, QzArchiveContext* context,
                                                wchar_t const* name, Qz_ARCHIVE_TYPE type);
// Null removes the opener; the context then refuses to open (100).
void qzSetArchiveFileOpener(QzArchiveFileOpener opener) noexcept;
QzArchiveFileOpener qzGetArchiveFileOpener() noexcept;
