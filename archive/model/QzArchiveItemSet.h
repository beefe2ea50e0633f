#pragma once
// Interface 37: a selection of entries of one archive, handed to operations
// that work on many entries at once. It is a folder, so it can be walked like
// one; a folder in a set stands for its whole subtree, down to a depth that
// each query chooses. Depth 0 is the set's own entries, 1 what a selected
// folder holds directly, and so on; ~0u reaches any depth.
#include <cstdint>

#include "archive/model/QzArchiveIids.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/object/QzObjBase.h"

class QzArchiveContext;
class QzArchiveItem;

// What getSummary counts: the files and folders that matched, their sizes
// and the OR and AND of their attributes.
struct _Qz_ARCHIVE_ITEM_SET_SUM {
    uint32_t fileCount;
    uint32_t folderCount;
    uint64_t totalSize;
    uint64_t totalCompressSize;
    uint32_t attributesAny;
    uint32_t attributesAll;  // 0 when nothing was counted
};
using Qz_ARCHIVE_ITEM_SET_SUM = _Qz_ARCHIVE_ITEM_SET_SUM;

// The callback of forEach: 0 goes on (and enters a folder's contents), 4
// stops the walk, any other answer skips a folder's contents.
using QzArchiveItemSetCallback = unsigned int (*)(QzArchiveContext* context, QzArchiveItem* item,
                                                  void* data);

class QzArchiveItemSet : public QzArchiveFolder {
  public:
    static constexpr QzIidOf<QzArchiveItemSet> kIid{QzIid::ArchiveItemSet};

    // A folder entry (one that answers 2) joins the folders, anything else
    // the files; the set holds a reference. No duplicate check. Null: 104.
    virtual void addItem(QzArchiveItem* item) = 0;
    // A folder entry joins the folders; any other folder (an archive's root)
    // gives its direct subfolders and files instead. Null: 104.
    virtual void addFolder(QzArchiveFolder* folder) = 0;
    // The entry itself is in the set, or lies in a selected folder no deeper
    // than maxDepth. Null: 104.
    virtual bool inSet(QzArchiveItem* item, unsigned int maxDepth) = 0;
    virtual void clear() = 0;
    // Sums the entries whose flags meet flags and miss exclude; answers the
    // deepest level whose contents were summed, at least 1. Null: 104.
    virtual unsigned int getSummary(Qz_ARCHIVE_ITEM_SET_SUM* sum, unsigned int flags,
                                    unsigned int exclude, unsigned int maxDepth) = 0;
    // Calls back for the files (flags 0x80) and folders (0x10) of the set and
    // of the selected folders' trees, files before folders at each level, a
    // folder before its contents. Answers 4 when a callback stopped the walk,
    // else 0. context and data are passed through. Null callback: 104.
    virtual unsigned int forEach(QzArchiveContext* context, QzArchiveItemSetCallback callback,
                                 void* data, unsigned int flags, unsigned int exclude,
                                 unsigned int maxDepth) = 0;

  protected:
    ~QzArchiveItemSet() = default;
};

// A new, empty set. Out of memory: 101.
QzPtr<QzArchiveItemSet> qzCreateArchiveItemSet();
