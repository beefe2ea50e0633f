#pragma once
// Interface 2: a folder entry, at once an entry of its parent (first base)
// and a folder of its own (second base).
#include "archive/QzArchiveFolder.h"
#include "archive/QzArchiveItem.h"

class QzArchiveFolderItem : public QzArchiveItem, public QzArchiveFolder {
  protected:
    ~QzArchiveFolderItem() = default;
};
