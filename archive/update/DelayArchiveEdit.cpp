// The edits of the delayed-update archive that need no new data: the
// comment, deleting and undeleting (item flags), renaming and moving, and
// the data links through which another archive copies an entry. They change
// only the tree and the comment; the save writes them.
#include <cwchar>

#include "archive/model/ArchiveFolderItem.h"
#include "archive/datalink/DataLinkArchive.h"
#include "archive/datalink/DataLinkMoniker.h"
#include "archive/update/DelayArchive.h"
#include "archive/datalink/QzDataLink.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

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

void DelayArchive::setComment(wchar_t const* text) {
    if (!(m_delayFlags & QzDelayFlag::Editable)) throw QzException(QzDelayError::NotEditable);
    QzString comment;
    if (text) comment = text;
    m_comment = comment;
    m_delayFlags |= QzDelayFlag::Modified;
}

unsigned int DelayArchive::modifyItemFlags(QzArchiveContext* context, QzArchiveItem* item,
                                           unsigned int set, unsigned int clear, bool recursive) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    if (!(m_delayFlags & QzDelayFlag::Editable)) throw QzException(QzDelayError::NotEditable);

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
                count += modifyItemFlags(context, child, set, clear, true);
            }
        }
    }
    return count;
}

// Entry: item is held by its parent folder. Exit, on success: it is held by
// the target folder under the leaf name and carries the change bit; on any
// failure it is where it was, under its old name and flags (folders made for
// the new path may stay).
QzArchiveItem* DelayArchive::renameItem(QzArchiveContext*, QzArchiveItem* item,
                                        QzArchiveFolder* folder, wchar_t const* name) {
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

QzPtr<QzDataLink> DelayArchive::createLocalLink(QzArchiveItem* item) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    if (isPending(item)) return QzPtr<QzDataLink>(qzQuery<QzDataLink>(item));
    QzPtr<DataLinkArchive> link = DataLinkArchive::create(m_source.get(), item);
    return QzPtr<QzDataLink>(qzQuery<QzDataLink>(link));
}

QzPtr<QzDataLink> DelayArchive::createRemoteLink(QzArchiveItem* item) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    // A pending entry's link that already names a file stays valid outside
    // this process as it is.
    if (isPending(item) && (item->getInterface(QzIid::DataLinkFileClass) ||
                            item->getInterface(QzIid::DataLinkMonikerClass)))
        return QzPtr<QzDataLink>(qzQuery<QzDataLink>(item));
    if (m_archivePath.isEmpty()) return {};
    QzString name;
    item->getFullName(name, nullptr, true);
    QzPtr<DataLinkMoniker> link = DataLinkMoniker::create(m_archivePath.c_str(), name.c_str());
    return QzPtr<QzDataLink>(qzQuery<QzDataLink>(link));
}
