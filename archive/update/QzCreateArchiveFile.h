#pragma once
// Interface 11: a writer handed out as an archive file. Besides the writer's
// own operations (QzCreateArchive, first base) it adds files and folders from
// disk (QzArchiveAddFile, second base) and finishes the archive as a file
// archive that can be read and extracted.
#include "archive/extract/QzExtractArchiveFile.h"
#include "archive/update/QzArchiveAddFile.h"
#include "archive/update/QzCreateArchive.h"
#include "foundation/object/QzObjBase.h"

class QzCreateArchiveFile : public QzCreateArchive, public QzArchiveAddFile {
  public:
    static constexpr QzIidOf<QzCreateArchiveFile> kIid{QzIid::CreateArchiveFile};

    // save, with the written archive handed back as a file archive; empty
    // when it cannot be reopened. flags must be 0 (else 104).
    virtual QzPtr<QzExtractArchiveFile> saveFile(QzArchiveContext* context, unsigned int flags) = 0;

  protected:
    ~QzCreateArchiveFile() = default;
};
