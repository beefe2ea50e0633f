#pragma once
// The iterators that archive collections hand out from itemIterator:
// ArchiveIterator (class 104) walks one level of a collection, or the whole
// tree below it in pre-order, fetching entries by index on demand;
// ArchiveSortIterator (class 107) collects the same entries and hands them
// out sorted by a Qz_ITEM_SORT key. Neither holds a reference to the
// collection or its entries.
#include <cstdint>
#include <vector>

#include "archive/model/ArchiveItemSort.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/object/QzIterator.h"
#include "foundation/object/QzObjBase.h"

class ArchiveIterator final : public QzImplements<QzIterator> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ArchiveIterator> kIid{QzIid::ArchiveIteratorClass};

    // kinds: its bits 0x10, 0x80 and 0x80000 choose the kinds of entries
    // (0x90 when none is set); its other bits are flags of which an entry
    // must have one when any are given. Entries with a flag of exclude are
    // passed over. A null collection throws 104.
    static QzPtr<QzIterator> create(QzItemCollection* collection, unsigned int kinds,
                                    bool recursive, unsigned int exclude);

    void* getInterface(unsigned int id) override;
    void reset() override;
    bool hasNext() override;
    QzArchiveItem* next() override;

  private:
    ArchiveIterator(QzItemCollection* collection, unsigned int kinds, bool recursive,
                    unsigned int exclude) noexcept;
    ~ArchiveIterator() override = default;

    QzArchiveItem* step();
    QzArchiveItem* nextSimple();
    QzArchiveItem* nextRecurse();
    bool wanted(unsigned int flags) const noexcept;

    // One folder being walked below the collection: a folder of the tree is
    // walked here by index (as its own iterator would), anything else
    // through the iterator it hands out.
    struct Level {
        QzItemCollection* folder;  // null: walked through other
        QzPtr<QzIterator> other;
        unsigned int index;
    };
    void enter(QzArchiveItem* entry, QzItemCollection* below);

    QzItemCollection* collection;
    std::vector<Level> levels;           // the folders entered, innermost last
    QzArchiveItem* lookahead = nullptr;  // found and not yet handed out; null: none
    unsigned int kindMask;
    bool recursive;
    unsigned int index = 0;
    unsigned int requiredMask;
    unsigned int excludeMask;
};

class ArchiveSortIterator final : public QzImplements<QzIterator> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ArchiveSortIterator> kIid{QzIid::ArchiveSortIteratorClass};

    // Collects and sorts at once: later changes to the collection are not
    // seen. A null collection throws 104; one that yields no iterator 102.
    static QzPtr<QzIterator> create(QzItemCollection* collection, unsigned int kinds,
                                    bool recursive, Qz_ITEM_SORT sort, unsigned int exclude);

    void* getInterface(unsigned int id) override;
    void reset() override { position = 0; }
    bool hasNext() override { return position < entries.size(); }
    QzArchiveItem* next() override;

  private:
    explicit ArchiveSortIterator(QzItemCollection* walked) noexcept : collection(walked) {}
    ~ArchiveSortIterator() override = default;

    // Collects the collection's walk, sorts it by the key's comparator and
    // reverses it for a descending key (also when nothing sorts).
    void load(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort, unsigned int exclude);

    QzItemCollection* collection;
    std::vector<QzArchiveItem*> entries;
    uint32_t position = 0;
};
