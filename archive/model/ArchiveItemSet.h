#pragma once
// ArchiveItemSet: the one implementation of QzArchiveItemSet. It keeps the
// selected entries in order of addition, files and folder entries apart, one
// counted reference each; what a selected folder holds is reached through
// the folder, which keeps it alive. Not locked: one thread builds and reads
// a set.
#include <cstdint>
#include <vector>

#include "archive/model/QzArchiveFolderItem.h"
#include "archive/model/QzArchiveItem.h"
#include "archive/model/QzArchiveItemSet.h"
#include "foundation/object/QzObjBase.h"

class ArchiveItemSet final : public QzImplements<QzArchiveItemSet> {
    friend struct QzMaker;

  public:
    // Out of memory: 101.
    static QzPtr<ArchiveItemSet> create();

    // 1 and 37 answer the set; nothing else.
    void* getInterface(unsigned int id) override;

    // The collection: the selected folders first, then the selected files. A
    // recursive walk or count enters every selected folder.
    QzPtr<QzIterator> itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                   unsigned int exclude) override;
    unsigned int itemCount(unsigned int kinds, bool recursive) override;
    QzArchiveItem* getItem(unsigned int index, unsigned int kinds) override;
    // The first selected folder (kind 0x10), else file (0x80), of exactly
    // that name; selected folders are not searched. A null name throws 104.
    QzArchiveItem* findItem(wchar_t const* name, unsigned int kinds) override;

    void addItem(QzArchiveItem* item) override;
    void addFolder(QzArchiveFolder* folder) override;
    bool inSet(QzArchiveItem* item, unsigned int maxDepth) override;
    void clear() override;
    unsigned int getSummary(Qz_ARCHIVE_ITEM_SET_SUM* sum, unsigned int flags, unsigned int exclude,
                            unsigned int maxDepth) override;
    unsigned int forEach(QzArchiveContext* context, QzArchiveItemSetCallback callback, void* data,
                         unsigned int flags, unsigned int exclude, unsigned int maxDepth) override;

  private:
    // A folder entry: held through its entry face, walked through its own.
    struct HeldFolder {
        QzPtr<QzArchiveItem> entry;
        QzArchiveFolderItem* folder;
    };

    ArchiveItemSet() = default;
    // Files first, then folders.
    ~ArchiveItemSet() override;

    // Appends to the folders or the files; may throw std::bad_alloc, which
    // leaves both lists as they were.
    void hold(QzArchiveItem* item);

    std::vector<QzPtr<QzArchiveItem>> items;
    std::vector<HeldFolder> folders;
};
