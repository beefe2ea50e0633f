// The edit model's tree as loaded and its edits that need no new data:
// deleting and undeleting (item flags), renaming and moving, converting an
// entry of the opened archive into a pending one, and the data links
// through which another archive copies an entry.
#include "archive/update/DelayEditModel.h"

#include <cwchar>

#include "archive/model/ArchiveFolderItem.h"
#include "archive/update/DataLinkArchive.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// A converted entry takes over every flag of the entry it replaces, and its
// state becomes modified alone: neither the new state it was made with nor
// the unchanged or deleted state of the old entry stays.
void takeOverFlags(DelayArchiveItem& converted, unsigned int flags) {
    converted.setFlags(flags, QzItemFlag::StateMask);
    converted.setFlags(QzItemFlag::StateOther, QzItemFlag::StateMask);
}

// The only item flags modifyItemFlags changes: the state nibble's deleted
// bit, 0x800, 0x2000 changed, 0x10000, 0x20000 move and the four top bits.
constexpr unsigned int kModifiableFlags = 0xf0032808;

bool isPending(QzArchiveItem* item) {
    return item->getInterface(DelayArchiveItem::kIid) != nullptr;
}

ArchiveFolder* archiveFolderOf(QzArchiveFolder* folder) {
    return qzQuery<ArchiveFolder>(folder);
}

ArchiveFolderItem* folderEntryOf(QzArchiveItem* item) {
    return qzQuery<ArchiveFolderItem>(item);
}

// A new name the tree can hold: components separated by single "/", none
// empty, "." or "..". The tree itself would refuse such a leaf; checking the
// whole name first keeps a path from being normalised into another place
// ("a/../b") or from reaching the tree's refusal only after the entry left
// its folder.
bool isValidNewName(wchar_t const* name) {
    if (!*name) return false;
    wchar_t const* start = name;
    for (wchar_t const* p = name;; ++p) {
        if (*p != L'/' && *p != 0) continue;
        std::size_t const length = static_cast<std::size_t>(p - start);
        if (length == 0) return false;
        if (start[0] == L'.' && (length == 1 || (length == 2 && start[1] == L'.'))) return false;
        if (*p == 0) return true;
        start = p + 1;
    }
}

// Whether folder is the folder of entry or lies below it, climbing the owner
// chain up to root.
bool liesWithin(ArchiveFolder* folder, ArchiveFolderItem* entry, ArchiveFolder* root) {
    for (ArchiveFolder* at = folder; at && at != root;) {
        if (at == &entry->getFolder()) return true;
        QzArchiveFolder* owner = at->getOwner();
        ArchiveFolderItem* up = qzQuery<ArchiveFolderItem>(owner);
        if (!up) return false;
        at = archiveFolderOf(up->getParentFolder());
    }
    return false;
}

// Whether the walk of name's folder part from base, as far as those folders
// exist, passes through entry's own folder: a folder would be moved into
// itself. Checked before the walk makes any folder.
bool pathEntersFolder(ArchiveFolder* base, wchar_t const* name, ArchiveFolderItem* entry,
                      ArchiveFolder* root) {
    if (liesWithin(base, entry, root)) return true;
    ArchiveFolder* at = base;
    QzString component;
    for (wchar_t const* start = name;;) {
        wchar_t const* slash = std::wcschr(start, L'/');
        if (!slash) return false;  // the leaf is not walked
        component.truncate(0);
        component.append(start, static_cast<unsigned int>(slash - start));
        QzArchiveItem* found = at->findItemType(component, QzItemKind::Folders);
        ArchiveFolderItem* next = found ? folderEntryOf(found) : nullptr;
        if (!next) return false;  // from here on the walk makes new folders
        at = &next->getFolder();
        if (liesWithin(at, entry, root)) return true;
        start = slash + 1;
    }
}

}  // namespace

DelayEditModel::DelayEditModel(QzArchiveFolder* owner, QzArchiveRootFolder* face) : m_face(face) {
    m_root.setOwner(owner);
    m_root.setRoot(owner);
}

void DelayEditModel::setCaseSensitive(bool sensitive) {
    uint8_t options = m_root.getOptions();
    if (sensitive)
        options |= QzFolderOption::CaseSensitive;
    else
        options = static_cast<uint8_t>(options & ~QzFolderOption::CaseSensitive);
    m_root.setOptions(options);
}

// ---- the tree as loaded -------------------------------------------------------

// Entry: target is a folder of this tree. Exit: it holds the subfolders and
// then the entries of source in the source's order (no re-sorting: the
// source's folders are already in name order under the same case rule).
void DelayEditModel::copyTree(QzArchiveFolder* source, ArchiveFolder* target) {
    if (!source || !target) throw QzException(QzErr::InvalidArgument);

    target->reserveSize(source->itemCount(QzItemKind::Folders, false), QzItemKind::Folders);
    if (auto* sourceFolder = qzQuery<ArchiveFolder>(source)) {
        uint8_t options = target->getOptions();
        options =
            static_cast<uint8_t>((options & ~QzFolderOption::CaseSensitive) |
                                 (sourceFolder->getOptions() & QzFolderOption::CaseSensitive));
        target->setOptions(options);
    }
    QzPtr<QzIterator> folders =
        source->itemIterator(QzItemKind::Folders, false, Qz_ITEM_SORT_NONE, 0);
    if (!folders) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* next = folders->next()) {
        auto* entry = qzQuery<QzArchiveItem>(next);
        if (!entry) break;
        unsigned int const flags = entry->getFlags();
        auto* folderEntry = qzQuery<ArchiveFolderItem>(entry);
        QzArchiveItemUpdate* real = nullptr;
        if (!(flags & QzItemFlag::VirtualFolder) && folderEntry)
            real = qzQuery<QzArchiveItemUpdate>(entry);
        QzPtr<ArchiveFolderItem> made;
        if (real) {
            real->setFlags(0, QzItemFlag::NameChanged);
            made = ArchiveFolderItem::create(real);
        } else {
            made = ArchiveFolderItem::create(entry->getName(), QZ_COUNT_ALL);
        }
        ArchiveFolderItem* placed =
            target->insertFolder(made.get(), QzAddItem::Append | QzAddItem::BothKinds);
        if (!placed) throw QzException(QzErr::MissingObject);
        copyTree(qzQuery<QzArchiveFolder>(entry), qzQuery<ArchiveFolder>(placed));
    }

    target->reserveSize(source->itemCount(QzItemKind::Files, false), QzItemKind::Files);
    QzPtr<QzIterator> files = source->itemIterator(QzItemKind::Files, false, Qz_ITEM_SORT_NONE, 0);
    if (!files) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* next = files->next()) {
        auto* entry = qzQuery<QzArchiveItem>(next);
        if (!entry) break;
        auto* update = qzQuery<QzArchiveItemUpdate>(entry);
        if (!update) continue;
        update->setFlags(0, QzItemFlag::NameChanged);
        target->insertItem(update, QzAddItem::Append | QzAddItem::BothKinds);
    }
}

QzArchiveItem* DelayEditModel::convert(QzArchiveItem* item, QzPtr<DelayArchiveItem>& converted) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    converted = qzQuery<DelayArchiveItem>(item);
    if (converted) return item;

    QzArchiveFolder* parent = item->getParentFolder();
    auto* folder = qzQuery<ArchiveFolder>(parent);
    if (!folder) return nullptr;

    unsigned int const flags = item->getFlags();
    QzStat stat;
    stat.setUsageMask(0xFFFF);
    item->getStat(stat, 0, nullptr);

    if (auto* folderEntry = qzQuery<ArchiveFolderItem>(item)) {
        QzPtr<QzArchiveItemUpdate> real(folderEntry->getRealItem());
        // The link first: when it cannot be made the tree stays as it was.
        QzPtr<DataLinkArchive> link;
        if (real) link = DataLinkArchive::create(m_origin.source, real.get());
        QzPtr<DelayArchiveItem> made = DelayArchiveItem::create(stat);
        if (!made) throw QzException(QzErr::MissingObject);
        takeOverFlags(*made.get(), flags);
        made->setDataLink(link.get());
        folderEntry->setRealItem(made.get());
        converted = made;
        return static_cast<QzArchiveItem*>(folderEntry);
    }

    // Hold the old entry while it changes places: the folder's reference may
    // be the last one but for the source's own tree.
    QzPtr<QzArchiveItem> old(item);
    QzPtr<DataLinkArchive> link = DataLinkArchive::create(m_origin.source, item);
    QzPtr<DelayArchiveItem> made = DelayArchiveItem::create(stat);
    if (!made) throw QzException(QzErr::MissingObject);
    takeOverFlags(*made.get(), flags);
    made->setOriginalDataLink(link.get());
    folder->removeItem(item);
    // The name was the old entry's own, also where a folder shares it.
    if (!folder->insertItem(made.get(), QzAddItem::BothKinds)) {
        // Put the old entry back rather than lose it.
        folder->insertItem(qzQuery<QzArchiveItemUpdate>(item), QzAddItem::BothKinds);
        throw QzException(QzErr::MissingObject);
    }
    converted = made;
    return static_cast<QzArchiveItem*>(made.get());
}

// ---- edits without new data --------------------------------------------------

unsigned int DelayEditModel::markFlags(QzArchiveItem* item, unsigned int set, unsigned int clear,
                                       bool recursive) {
    if (!item) throw QzException(QzErr::InvalidArgument);

    unsigned int const setMask = set & kModifiableFlags;
    unsigned int clearMask = clear & kModifiableFlags;
    // A deleted entry is no longer in the unchanged state.
    if (set & QzItemFlag::StateDeleted) clearMask |= QzItemFlag::StateDefault;

    unsigned int count = 0;
    // An entry always keeps a state; unchanged is the fallback.
    if (auto* update = qzQuery<QzArchiveItemUpdate>(item)) {
        if ((update->setFlags(setMask, clearMask) & QzItemFlag::StateMask) == 0)
            update->setFlags(QzItemFlag::StateDefault, 0);
        count = 1;
    } else if (ArchiveFolderItem* folderEntry = folderEntryOf(item)) {
        if ((folderEntry->setFlags(setMask, clearMask) & QzItemFlag::StateMask) == 0)
            folderEntry->setFlags(QzItemFlag::StateDefault, 0);
        count = 1;
    }

    if (recursive) {
        auto* folder = qzQuery<QzArchiveFolderItem>(item);
        QzPtr<QzIterator> children =
            folder ? folder->itemIterator(QzItemKind::All, false, Qz_ITEM_SORT_NONE, 0)
                   : QzPtr<QzIterator>();
        if (children) {
            while (QzArchiveItem* next = children->next()) {
                auto* child = qzQuery<QzArchiveItem>(next);
                if (!child) break;
                count += markFlags(child, set, clear, true);
            }
        }
    }
    return count;
}

// Entry: item is held by its parent folder. Exit, on success: it is held by
// the target folder under the leaf name and carries the change bit; on any
// failure it is where it was, under its old name and flags (folders made for
// the new path may stay).
QzArchiveItem* DelayEditModel::rename(QzArchiveItem* item, QzArchiveFolder* folder,
                                      wchar_t const* name) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    if (!name) throw QzException(QzDelayError::NoName);
    if (!isValidNewName(name)) throw QzException(QzDelayError::NoName);

    ArchiveFolder* const parent = archiveFolderOf(item->getParentFolder());
    if (!parent) throw QzException(QzErr::InvalidArgument);
    ArchiveFolderItem* const folderEntry = folderEntryOf(item);
    QzArchiveItemUpdate* const update = folderEntry ? nullptr : qzQuery<QzArchiveItemUpdate>(item);
    if (!folderEntry && !update) return nullptr;

    // The entry must be the one its parent holds under its name: a folder's
    // real entry names the folder's parent too, but only the folder entry is
    // held there, and moving the real entry would file it a second time.
    QzArchiveItem* const held = parent->findItemType(
        item->getName(), folderEntry ? QzItemKind::Folders : QzItemKind::Files);
    if (!held || held->getInterface(QzIid::ArchiveItem) != item->getInterface(QzIid::ArchiveItem))
        throw QzException(QzErr::InvalidArgument);

    ArchiveFolder* base = archiveFolderOf(folder);
    if (!base) base = &m_root;
    if (folderEntry && pathEntersFolder(base, name, folderEntry, &m_root))
        throw QzException(QzErr::InvalidArgument);

    QzString leaf;
    ArchiveFolder* const target = base->parsePath(leaf, name, true, nullptr, false);
    if (!target || leaf.isEmpty()) return nullptr;
    // A link component may have led the walk elsewhere: check where it ended.
    if (folderEntry && liesWithin(target, folderEntry, &m_root))
        throw QzException(QzErr::InvalidArgument);

    // Files and folders share one name space in a folder.
    QzArchiveItem* const taken = target->findItem(leaf, QzItemKind::All);
    if (taken && taken->getInterface(QzIid::ArchiveItem) != item->getInterface(QzIid::ArchiveItem))
        throw QzException(QzDelayError::NameTaken);

    // The entry leaves its folder under its old name (the folder's order is
    // by name), and is renamed only once out of it.
    QzPtr<QzArchiveItem> keep(item);
    QzString const oldName(item->getName());
    auto rename = [&](wchar_t const* newName) {
        if (folderEntry)
            folderEntry->setName(newName);
        else
            update->setName(newName);
    };
    auto insertInto = [&](ArchiveFolder* into) {
        if (folderEntry) return into->insertFolder(folderEntry, 0) == folderEntry;
        return into->insertItem(update, 0) == update;
    };
    if (folderEntry)
        parent->removeFolder(folderEntry);
    else
        parent->removeItem(item);
    bool placed = false;
    try {
        rename(leaf);
        placed = insertInto(target);
    } catch (...) {
        placed = false;
        rename(oldName);
        insertInto(parent);
        throw;
    }
    if (!placed) {
        rename(oldName);
        insertInto(parent);
        return nullptr;
    }
    if (folderEntry)
        folderEntry->setFlags(QzItemFlag::NameChanged, 0);
    else
        update->setFlags(QzItemFlag::NameChanged, 0);
    return item;
}

QzPtr<QzDataLink> DelayEditModel::localLink(QzArchiveItem* item) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    if (isPending(item)) return QzPtr<QzDataLink>(qzQuery<QzDataLink>(item));
    QzPtr<DataLinkArchive> link = DataLinkArchive::create(m_origin.source, item);
    return QzPtr<QzDataLink>(qzQuery<QzDataLink>(link));
}
