#pragma once
// Archive doubles shared by the tests.
// - NullArchiveRoot (tests/support/NullArchiveRoot.h), which TreeArchive
//   builds on.
// - TreeArchive: a small archive object bound to an ArchiveRootFolder, as a
//   reader or writer binds its tree; the tree tests put entries into it.
// - CountingItem: an entry that counts how often its name is read (the
//   folder compares names through getName).
// - LinkItem: an entry that is a link with a fixed target text.
#include <cstdint>

#include "archive/model/ArchiveRootFolder.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/model/SHLink.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "tests/support/NullArchiveRoot.h"

namespace testsupport {

class TreeArchive final : public NullArchiveRoot {
  public:
    // flags: the archive flags; 0x1 makes names compare case-sensitively.
    static QzPtr<TreeArchive> create(unsigned int flags) {
        QzPtr<TreeArchive> archive(new TreeArchive(flags));
        archive->tree->assign(archive.get());
        return archive;
    }
    ArchiveRootFolder& root() { return *tree; }

    void* getInterface(unsigned int id) override {
        switch (id) {
            case QzIid::ArchiveFolder:
                return static_cast<QzArchiveFolder*>(this);
            case QzIid::ArchiveRootFolder:
                return static_cast<QzArchiveRootFolder*>(this);
            case QzIid::ArchiveFolderClass:
                return static_cast<ArchiveFolder*>(tree.get());
            case QzIid::ArchiveRootFolderClass:
                return tree.get();
            default:
                return nullptr;
        }
    }
    QzPtr<QzIterator> itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                   unsigned int exclude) override {
        return tree->itemIterator(kinds, recursive, sort, exclude);
    }
    unsigned int itemCount(unsigned int kinds, bool recursive) override {
        return tree->itemCount(kinds, recursive);
    }
    QzArchiveItem* getItem(unsigned int index, unsigned int kinds) override {
        return tree->getItem(index, kinds);
    }
    QzArchiveItem* findItem(wchar_t const* path, unsigned int kinds) override {
        return tree->findItem(path, kinds);
    }
    unsigned int getArchiveFlags() override { return flags; }
    wchar_t const* getComment() override { return tree->getComment(); }

  private:
    explicit TreeArchive(unsigned int archiveFlags)
        : flags(archiveFlags), tree(ArchiveRootFolder::create()) {}
    ~TreeArchive() override = default;

    unsigned int flags;
    QzPtr<ArchiveRootFolder> tree;
};

class CountingItem final : public BaseArchiveItem {
  public:
    // reads, when given, counts every getName.
    static QzPtr<CountingItem> create(wchar_t const* name, uint64_t* reads) {
        QzPtr<CountingItem> item(new CountingItem(reads));
        item->setName(name);
        return item;
    }
    wchar_t const* getName() override {
        if (reads) ++*reads;
        return BaseArchiveItem::getName();
    }

  private:
    explicit CountingItem(uint64_t* counter) : reads(counter) {}
    ~CountingItem() override = default;
    uint64_t* reads;
};

class LinkItem final : public BaseArchiveItem, public SHLink {
  public:
    // An entry named name that links to target: kind 1 symbolic, 2 hard.
    static QzPtr<LinkItem> create(wchar_t const* name, wchar_t const* target, unsigned int kind) {
        QzPtr<LinkItem> item(new LinkItem(target, kind));
        item->setName(name);
        item->BaseArchiveItem::setFlags(QzItemFlag::Link, 0);
        return item;
    }
    int32_t addRef() override { return BaseArchiveItem::addRef(); }
    int32_t release() override { return BaseArchiveItem::release(); }
    void* getInterface(unsigned int id) override {
        if (id == QzIid::SHLink) return static_cast<QzSHLink*>(this);
        return BaseArchiveItem::getInterface(id);
    }
    unsigned int isLink() override { return 1; }
    unsigned int getLinkInfo(QzString& out) override {
        out = target;
        return kind;
    }
    QzArchiveItem* getLinkedItem(unsigned int flags) override {
        return SHLink::linkedItemOf(this, flags);
    }

  private:
    LinkItem(wchar_t const* text, unsigned int linkKind) : target(text), kind(linkKind) {}
    ~LinkItem() override = default;
    QzString target;
    unsigned int kind;
};

}  // namespace testsupport
