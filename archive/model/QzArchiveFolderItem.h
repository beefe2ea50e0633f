#pragma once
// Interface 2: a folder entry, at once an entry of its parent (first base)
// and a folder of its own (second base).
#include "archive/model/QzArchiveItem.h"
#include "foundation/QzArchiveFolder.h"

class QzArchiveFolderItem : public QzArchiveItem, public QzArchiveFolder {
  public:
    static constexpr QzIidOf<QzArchiveFolderItem> kIid{QzIid::ArchiveFolderItem};

  protected:
    ~QzArchiveFolderItem() = default;
};
