#pragma once
// The delayed-update archive: it mirrors a reader's tree, collects the
// changes made to it and writes a new archive when it is saved. The open
// entry points (QzArchiveOpen.h) put it over a reader; the archive itself is
// built on top of this layer and registers its maker here, so that opening
// does not depend on it.
#include "archive/QzArchiveOptions.h"
#include "archive/QzArchiveType.h"
#include "archive/QzExtractArchive.h"
#include "archive/QzExtractArchiveFile.h"
#include "foundation/QzObjBase.h"
#include "foundation/QzSession.h"

// Its first base is the file-extracting face; the file-adding face joins as
// the second base with the file-adding wrapper's interface.
class QzDelayArchive : public QzExtractArchiveFile {
  protected:
    ~QzDelayArchive() = default;
};

// Makes a delayed-update archive of type whose tree mirrors source (empty
// without one), with options applied.
using QzDelayArchiveCreate = QzPtr<QzDelayArchive> (*)(QzSession* session, Qz_ARCHIVE_TYPE type,
                                                       QzExtractArchive* source,
                                                       QzArchiveOptions* options);
// Null removes the maker; qzOpenDelayFile and qzOpenDelayStream then throw
// 100.
void qzSetDelayArchiveCreate(QzDelayArchiveCreate create) noexcept;
QzDelayArchiveCreate qzGetDelayArchiveCreate() noexcept;
