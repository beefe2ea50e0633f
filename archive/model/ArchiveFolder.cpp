/*
 * Holds one folder of the archive tree as two name lists, one of files and links and one of folder
 * entries, and fills, searches and empties the tree through them. A new entry comes in through
 * addItem, which trims its path, lets walkPath find or make the folders on it, and hands the entry
 * to insertItem or insertFolder of the folder reached. A lookup by path goes the same way without
 * making folders: findItem trims, walks and ends in findItemType. An insertion takes one reference
 * and sets the parent, and a removal clears the parent before it gives the reference back. Root
 * and options are copied into a subfolder when it is inserted, so they must be set on the upper
 * folder first.
 */
#include "archive/model/ArchiveFolder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cwchar>

#include "archive/model/AltStream.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/model/ArchiveIterator.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/model/QzSHLink.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// A threshold for speed and no limit on names: walkPathInFull copies a longer component into a
// QzString instead of the stack buffer.
constexpr unsigned int kComponentBuffer = 1024;
// Paths up to this length are trimmed on the stack when an entry is placed.
constexpr unsigned int kPathBuffer = 1024;
// addItem makes at most 1000 attempts: one under the entry's own name and 999 under counted names.
constexpr unsigned int kMaxRenames = 1000;
// Eleven characters leave nine for digits between the brackets, far more than the rename limit can
// need.
constexpr unsigned int kCounterRoom = 11;  // "(" digits ")" beyond the name
constexpr unsigned int kMaxReserveCount = 0x3fffffff;
// Reserving is only a hint: a count from a damaged header must not make the
// tree allocate without bound before a single entry exists.
constexpr unsigned int kReserveCap = 1u << 16;
// Both slashes are dropped from the text but stay visible in the trim's report: the leading one
// sends the walk to the root, the trailing one makes addItem treat the entry as a folder.
constexpr unsigned int kTrimFlags = QZ_TRIM_LEADING_SLASH | QZ_TRIM_TRAILING_SLASH;

// The length is passed in because text may be a component in the middle of a path, with a "/" and
// not a terminator after it.
bool isDots(wchar_t const* text, unsigned int length) noexcept {
    return (length == 1 && text[0] == L'.') || (length == 2 && text[0] == L'.' && text[1] == L'.');
}

// A name the tree may store: one non-empty component that is not "." or "..".
bool isStorableName(wchar_t const* name) noexcept {
    if (!name || !*name) return false;
    unsigned int const length = QzString::length(name);
    if (isDots(name, length)) return false;
    return std::wcschr(name, L'/') == nullptr;
}

// The flag alone does not decide: the entry must also answer the link interface and report 1
// there. Testing the flag first spares ordinary files the query.
bool isLinkEntry(QzArchiveItem* entry) {
    if (!(entry->getFlags() & QzItemFlag::Link)) return false;
    auto* link = qzQuery<QzSHLink>(entry);
    return link && link->isLink() == 1;
}

}  // namespace

ArchiveFolder::~ArchiveFolder() {
    // Gives back the references taken at insertion. An entry that is still held elsewhere lives on
    // with a null parent.
    removeAll();
}

bool ArchiveFolder::namesItsFolder(wchar_t const* name) noexcept {
    if (!name || !*name) return false;
    for (wchar_t const* p = name; *p;) {
        if (*p == L'/') {
            ++p;
            continue;
        }
        // A dot counts only when the component ends right after it: "./" and ".//." pass, while
        // "..", ".a" and "./a" fail. Reading p[1] stays within the text because p[0] is then a dot
        // and not the terminator.
        if (p[0] != L'.' || (p[1] != 0 && p[1] != L'/')) return false;
        ++p;
    }
    return true;
}

void ArchiveFolder::placedPath(QzString& out, wchar_t const* name) {
    qzFileNameTrimName(out, name ? name : L"", Qz_OS_LOCAL, kTrimFlags);
}

void* ArchiveFolder::getInterface(unsigned int id) {
    return qzAnswer<QzArchiveFolder, ArchiveFolder>(this, id);
}

QzPtr<QzIterator> ArchiveFolder::itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                              unsigned int exclude) {
    // No kinds gives an empty pointer and not an empty iterator, so the result has to be tested
    // before use.
    if (kinds == 0) return QzPtr<QzIterator>();
    if (sort == Qz_ITEM_SORT_NONE) return ArchiveIterator::create(this, kinds, recursive, exclude);
    return ArchiveSortIterator::create(this, kinds, recursive, sort, exclude);
}

unsigned int ArchiveFolder::itemCount(unsigned int kinds, bool recursive) {
    std::size_t count = 0;
    if (kinds & QzItemKind::Folders) count += folders.size();
    if (kinds & QzItemKind::Files) count += items.size();
    // Subfolders are entered even when kinds leaves out folders. With 2 files here and 3 in one
    // subfolder, a recursive count of files gives 5, and one of both kinds gives 6.
    if (recursive)
        folders.forEach(
            [&](ArchiveFolderItem* sub) { count += sub->getFolder().itemCount(kinds, true); });
    return static_cast<unsigned int>(count);
}

QzArchiveItem* ArchiveFolder::getItem(unsigned int index, unsigned int kinds) {
    bool const cs = caseSensitive();
    if (kinds & QzItemKind::Folders) {
        auto const& list = folders.ordered(cs);
        if (index < list.size()) return list[index];
        // One index runs through the folders and then the files. With 3 folders and both kinds
        // asked for, index 4 becomes 1 and picks the second file; with files alone it would pick
        // the fifth.
        index -= static_cast<unsigned int>(list.size());
    }
    if (kinds & QzItemKind::Files) {
        auto const& list = items.ordered(cs);
        if (index < list.size()) return list[index];
    }
    return nullptr;
}

QzArchiveItem* ArchiveFolder::findItem(wchar_t const* path, unsigned int kinds) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    QzString normal;
    unsigned int normFlags = 0;
    ArchiveFolder* start = trimPath(normal, path, &normFlags);
    wchar_t const* last = nullptr;
    unsigned int lastLength = 0;
    // last will point into normal, so normal must stay alive and unchanged until the component has
    // been copied into name.
    ArchiveFolder* folder =
        start->parsePath(normal, false, last, lastLength, (kinds & QzItemKind::NoLinks) != 0);
    if (!folder) return nullptr;
    if (!last || lastLength == 0) {
        // A path that its dots reduced to nothing ("..", "sub/..") names the
        // folder it ends in, as "." does; an empty path names nothing.
        bool const named = std::wcsspn(path, L"/") != QzString::length(path);
        // For "" and "/" the run of slashes covers the whole path, so nothing was named. "sub/.."
        // holds other characters and trims to an empty text, so it goes on as ".".
        if (!named || !normal.isEmpty()) return nullptr;
        last = L".";
        lastLength = 1;
    }
    QzString name;
    name.append(last, lastLength);

    if (isDots(name, lastLength)) {
        // The folder's own entry, or its parent's; at the root there is none.
        QzArchiveFolder* own = folder->owner;
        auto* entry = qzQuery<QzArchiveItem>(own);
        if (!entry || lastLength == 1) return entry;
        QzArchiveFolder* up = entry->getParentFolder();
        return qzQuery<QzArchiveItem>(up);
    }
    // The name is split into file and stream, the file is looked up in this folder and the stream
    // in that file's own collection. When a step finds nothing, the whole name is still tried
    // below as an ordinary entry.
    if (kinds & QzItemKind::AltStreams) {
        QzString fileName;
        QzString streamName;
        unsigned int kind = 0;
        if (qzAltStreamParseName(name, fileName, kind, streamName)) {
            QzArchiveItem* owner = folder->findItemType(fileName, kinds);
            auto* streams = qzQuery<QzItemCollection>(owner);
            if (streams) {
                if (QzArchiveItem* hit = streams->findItem(streamName, QzItemKind::All)) return hit;
            }
        }
    }
    return folder->findItemType(name, kinds);
}

QzArchiveItem* ArchiveFolder::findItemType(wchar_t const* name, unsigned int kinds) {
    bool const cs = caseSensitive();
    // Folders come first, so where BothKinds let a file and a folder share a name, a search for
    // both kinds answers the folder.
    if (kinds & QzItemKind::Folders) {
        if (ArchiveFolderItem* hit = folders.find(name, cs)) return hit;
    }
    if (kinds & QzItemKind::Files) {
        if (QzArchiveItemUpdate* hit = items.find(name, cs)) return hit;
    }
    // A folder may be reached through a link entry of the same name whose
    // target is a folder.
    if ((options & QzFolderOption::FollowLinks) && (kinds & QzItemKind::Folders) &&
        !(kinds & QzItemKind::NoLinks)) {
        // The files are searched here even if kinds asks for folders only, because a link is kept
        // in the file list.
        QzArchiveItemUpdate* entry = items.find(name, cs);
        if (entry && isLinkEntry(entry)) {
            auto* link = qzQuery<QzSHLink>(entry);
            QzArchiveItem* target = link->getLinkedItem(1);
            // The answer is the link's target and not the link, so the entry returned may sit in
            // another folder and have another name.
            if (target && (target->getFlags() & QzItemFlag::Folder)) return target;
        }
    }
    return nullptr;
}

QzArchiveItem* ArchiveFolder::findItemType(QzArchiveItem* entry, unsigned int kinds) {
    if (!entry) throw QzException(QzErr::InvalidArgument);
    // The mask drops the NoLinks and AltStreams bits, so links may be followed when the folder's
    // options allow it.
    return findItemType(entry->getName(), kinds & (QzItemKind::Folders | QzItemKind::Files));
}

ArchiveFolder* ArchiveFolder::trimPath(QzString& out, wchar_t const* path,
                                       unsigned int* normFlags) {
    // out's own text is refused because the trim writes to out while it still has to read path.
    if (!path || path == out.c_str()) throw QzException(QzErr::InvalidArgument);
    unsigned int const report = qzFileNameTrimName(out, path, Qz_OS_LOCAL, kTrimFlags);
    if (normFlags) *normFlags = report;
    return startOfTrimmed(report);
}

ArchiveFolder* ArchiveFolder::startOfTrimmed(unsigned int report) {
    ArchiveFolder* start = this;
    // Without a root that answers as an ArchiveFolder, a path with a leading "/" is resolved from
    // this folder.
    if ((report & QZ_TRIM_LEADING_SLASH) && root) {
        if (auto* top = qzQuery<ArchiveFolder>(root)) start = top;
    }
    if (report & QZ_TRIM_CLIMBED) {
        // Each ".." above the path's start climbs one folder; the climb stops
        // at the root.
        for (unsigned int n = report >> 16; n > 0; --n) {
            // The upper 16 bits of the report hold the number of climbs. From folder "a/b" the
            // path "../../c" reports 2: the first step leads to "a", the second to the root. A
            // further step would find no entry above and end the loop.
            QzArchiveFolder* own = start->owner;
            auto* entry = qzQuery<QzArchiveItem>(own);
            QzArchiveFolder* up = entry ? entry->getParentFolder() : nullptr;
            auto* folder = qzQuery<ArchiveFolder>(up);
            if (!folder) break;
            start = folder;
        }
    }
    return start;
}

ArchiveFolder* ArchiveFolder::parsePath(wchar_t const* path, bool create, wchar_t const*& last,
                                        unsigned int& lastLength, bool noLinks) {
    // No refused flag is passed on, so a null result does not tell a missing folder from one that
    // could not be put in.
    return walkPath(path, create, last, lastLength, noLinks, nullptr);
}

ArchiveFolder* ArchiveFolder::parsePath(QzString& last, wchar_t const* path, bool create,
                                        unsigned int* normFlags, bool noLinks) {
    QzString normal;
    ArchiveFolder* start = trimPath(normal, path, normFlags);
    wchar_t const* lastText = nullptr;
    unsigned int length = 0;
    ArchiveFolder* folder = start->walkPath(normal, create, lastText, length, noLinks, nullptr);
    // The component is copied because lastText points into normal, which ends with this call. For
    // a path without components last keeps its former text.
    if (lastText) {
        last.truncate(0);
        last.append(lastText, length);
    }
    return folder;
}

namespace {
// The innermost memo alive on this thread. Being per thread, it is reached without a lock, but a
// memo helps only the additions made on the thread that created it.
thread_local ArchiveFolderWalkMemo* t_walkMemo = nullptr;
}  // namespace

// Memos nest like a stack: the new one covers the outer one until it ends. They must therefore be
// destroyed in reverse order and on the thread that made them.
ArchiveFolderWalkMemo::ArchiveFolderWalkMemo() noexcept : outer(t_walkMemo) {
    t_walkMemo = this;
}

ArchiveFolderWalkMemo::~ArchiveFolderWalkMemo() {
    t_walkMemo = outer;
}

// Puts the memo in front of walkPathInFull. A remembered folder part answers at once; otherwise
// the full walk runs and its result is remembered if it succeeded.
ArchiveFolder* ArchiveFolder::walkPath(wchar_t const* path, bool create, wchar_t const*& last,
                                       unsigned int& lastLength, bool noLinks, bool* refused,
                                       unsigned int insertFlags) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    unsigned int const kinds =
        noLinks ? (QzItemKind::NoLinks | QzItemKind::Folders) : QzItemKind::Folders;
    // Plain lookups go past the memo; only walks that may create folders read or fill it.
    ArchiveFolderWalkMemo* const memo = create ? t_walkMemo : nullptr;
    // The folder part ends where the last component begins: the walk below
    // takes that component as the last whatever it is, so one folder part
    // always leads to one folder while the tree only grows.
    unsigned int finalStart = 0, finalLength = 0;
    if (memo) {
        unsigned int end = QzString::length(path);
        while (end > 0 && path[end - 1] == L'/')
            --end;
        // For "a/b/c.txt" finalStart becomes 4 and finalLength 5, so the key is "a/b/". Trailing
        // slashes are left out first: "a/b//" gives the key "a/" and the last component "b".
        finalStart = end;
        while (finalStart > 0 && path[finalStart - 1] != L'/')
            --finalStart;
        finalLength = end - finalStart;
        if (finalLength && memo->from == this && memo->kinds == kinds &&
            memo->insertFlags == (insertFlags & QzAddItem::BothKinds)) {
            // The lookup takes a view of the path, so a hit builds no string.
            auto const kept = memo->walked.find(std::wstring_view(path, finalStart));
            if (kept != memo->walked.end()) {
                // last points into the caller's path and not into the memo, just as after a full
                // walk.
                last = path + finalStart;
                lastLength = finalLength;
                return kept->second.folder;
            }
        }
    }
    QzPtr<ArchiveFolderItem> holding;
    ArchiveFolder* const found = walkPathInFull(path, create, last, lastLength, kinds, refused,
                                                insertFlags, memo ? &holding : nullptr);
    // A failed walk is not remembered, so the next path of that part is walked again in full.
    if (memo && finalLength && found && last == path + finalStart && lastLength == finalLength) {
        unsigned int const both = insertFlags & QzAddItem::BothKinds;
        // The memo serves one start folder and one set of flags at a time. A part such as "a/" can
        // lead elsewhere under others, so a change throws away everything kept.
        if (memo->from != this || memo->kinds != kinds || memo->insertFlags != both) {
            memo->walked.clear();
            memo->from = this;
            memo->kinds = kinds;
            memo->insertFlags = both;
        }
        // The folder is embedded in its entry, so the reference in holding keeps the stored
        // pointer valid. A path without a folder part is kept under an empty key and leads to this
        // folder, with no entry to hold.
        memo->walked.try_emplace(std::wstring(path, finalStart),
                                 ArchiveFolderWalkMemo::Walked{found, std::move(holding)});
    }
    return found;
}

ArchiveFolder* ArchiveFolder::walkPathInFull(wchar_t const* path, bool create, wchar_t const*& last,
                                             unsigned int& lastLength, unsigned int kinds,
                                             bool* refused, unsigned int insertFlags,
                                             QzPtr<ArchiveFolderItem>* held) {
    std::array<wchar_t, kComponentBuffer + 1> buffer;
    QzString longComponent;
    ArchiveFolder* current = this;
    QzPtr<ArchiveFolderItem> holding;  // the folder entry the walk is in
    unsigned int const size = QzString::length(path);
    unsigned int i = 0;
    // Each round takes one component. For "a/b/c.txt" the walk enters "a", then "b", and returns
    // the folder of "b" with last at "c.txt" and lastLength 5; the last component itself is never
    // looked up.
    for (;;) {
        while (i < size && path[i] == L'/')
            ++i;
        // Since last is not written here, a caller has to set it to null beforehand to recognise a
        // path without components.
        if (i == size) return current;  // no component (left): last stays as it was
        unsigned int const start = i;
        while (i < size && path[i] != L'/')
            ++i;
        unsigned int const length = i - start;
        // Looking past the slashes shows whether another component follows, so "a/b//" ends with
        // "b" and not with an empty name.
        unsigned int next = i;
        while (next < size && path[next] == L'/')
            ++next;
        if (next == size) {
            last = path + start;
            lastLength = length;
            if (held) *held = holding;
            return current;
        }
        // "." and ".." never name a folder of the tree; in a path taken as it
        // is they are passed over.
        if (isDots(path + start, length)) {
            i = next;
            continue;
        }

        wchar_t const* component;
        // findItemType needs a terminated name, and within the path the component is followed by
        // "/", hence the copy.
        if (length <= kComponentBuffer) {
            std::copy(path + start, path + i, buffer.begin());
            buffer[length] = 0;
            component = buffer.data();
        } else {
            longComponent.truncate(0);
            longComponent.append(path + start, length);
            component = longComponent;
        }

        QzArchiveItem* found = current->findItemType(component, kinds);
        ArchiveFolderItem* folderEntry = nullptr;
        if (found) {
            folderEntry = qzQuery<ArchiveFolderItem>(found);
            if (!folderEntry) return nullptr;  // a link to something that is no folder entry
        } else {
            if (!create) return nullptr;
            QzPtr<ArchiveFolderItem> made = ArchiveFolderItem::create(component, length);
            // Only BothKinds is passed on, as the other flags concern the entry being added and
            // not the folders on its path. The list takes its own reference, so the new folder
            // outlives made; a refused one goes with it.
            folderEntry = current->insertFolder(made.get(), insertFlags & QzAddItem::BothKinds);
            if (!folderEntry) {
                if (refused) *refused = true;
                return nullptr;
            }
        }
        // current points into this entry, so the walk keeps a reference for as long as it is in
        // that folder.
        holding = folderEntry;
        current = &folderEntry->getFolder();
        i = next;
    }
}

QzArchiveItemUpdate* ArchiveFolder::addItem(QzArchiveItemUpdate* entry, unsigned int flags,
                                            QzString* formerName) {
    if (!entry) throw QzException(QzErr::InvalidArgument);
    wchar_t const* const raw = entry->getName();
    ArchiveFolder* start = this;
    bool isFolder = (entry->getFlags() & QzItemFlag::Folder) != 0;
    // The path walked: the name itself when taken as it is, else its trimmed
    // form, made on the stack for any usual length.
    wchar_t const* walked = raw;
    std::array<wchar_t, kPathBuffer + 1> buffer;
    QzString longPath;
    if (flags & QzAddItem::NameAsIs) {
        if (!raw) throw QzException(QzErr::MissingObject);
    } else {
        if (!raw) throw QzException(QzErr::InvalidArgument);
        unsigned int const rawLength = QzString::length(raw);
        unsigned int length = rawLength;
        // The trim works in place on a copy, because raw is the entry's own name and is read again
        // below.
        wchar_t* cells = buffer.data();
        if (length > kPathBuffer) {
            longPath = raw;
            cells = longPath.getBuffer();
        } else {
            std::wmemcpy(cells, raw, length + 1);
        }
        unsigned int const normFlags =
            qzFileNameTrimNameInPlace(cells, length, Qz_OS_LOCAL, kTrimFlags);
        start = startOfTrimmed(normFlags);
        walked = cells;
        // A stored name like "docs/" makes the entry a folder even if its flags do not say so.
        // With NameAsIs the flags alone decide.
        if (normFlags & QZ_TRIM_TRAILING_SLASH) isFolder = true;
        // The entry of the folder itself: it has no place of its own (and
        // is not to become a folder "no_name").
        if (namesItsFolder(raw) && (isFolder || raw[rawLength - 1] == L'/')) return nullptr;
    }
    wchar_t const* lastText = nullptr;
    unsigned int lastLength = 0;
    bool refused = false;
    bool const bothKinds = (flags & QzAddItem::BothKinds) != 0;
    ArchiveFolder* target =
        start->walkPath(walked, true, lastText, lastLength, bothKinds, &refused, flags);
    if (refused) return nullptr;  // a file of a folder's name stands on the path
    // As folders may be made, a null result without refused means that the path met an entry that
    // is no folder entry.
    if (!target) throw QzException(QzErr::MissingObject);

    // "." and ".." are never a name; they count as no name at all.
    QzString path;
    bool const invented = !lastText || lastLength == 0 || isDots(lastText, lastLength);
    if (invented) {
        // Only an entry of size 0 is refused by this flag; a nameless one with content can still
        // become "no_name" if Rename is set.
        if ((flags & QzAddItem::RefuseNameless) && entry->getSize() == 0) return nullptr;
        if (!(flags & QzAddItem::Rename)) return nullptr;  // never stored under an empty name
        path = L"no_name";
        entry->setFlags(QzItemFlag::NameChanged, 0);
    } else {
        // The entry's name is the last component, in a block of its size.
        unsigned int const fits = (lastLength + 1) * sizeof(wchar_t);
        // The name needs a block of its own because lastText may point into the entry's present
        // name, which is replaced below. The size is in bytes: a name of 5 characters takes 6
        // cells, 24 bytes where wchar_t has 4.
        auto* const exact = static_cast<wchar_t*>(std::malloc(fits));
        if (!exact) throw QzException(QzErr::OutOfMemory);
        std::wmemcpy(exact, lastText, lastLength);
        exact[lastLength] = 0;
        path.attach(exact, fits);
    }

    QzPtr<ArchiveFolderItem> wrapper;
    if (isFolder) wrapper = ArchiveFolderItem::create(entry);
    auto* const base = qzQuery<BaseArchiveItem>(*entry);
    if (base) {
        QzString former = base->exchangeName(std::move(path));
        if (formerName) *formerName = std::move(former);
    } else {
        // The old name has to be saved before setName puts the new one in its place.
        if (formerName) *formerName = entry->getName();
        entry->setName(path);
    }
    if (formerName && !formerName->c_str()) formerName->reallocate(0);

    auto insert = [&]() -> QzArchiveItemUpdate* {
        if (!wrapper) return target->insertItem(entry, flags);
        // insertFolder may answer an older virtual folder that it made real instead of the
        // wrapper. That counts as placed too, so only null is a refusal here.
        return target->insertFolder(wrapper.get(), flags) ? entry : nullptr;
    };
    QzString finalName;
    QzString work;
    unsigned int renames = 0;
    for (;;) {
        if (QzArchiveItemUpdate* placed = insert()) {
            if (isLinkEntry(entry)) options |= QzFolderOption::FollowLinks;
            return placed;
        }
        // An entry refused from here on has already been renamed to its last component; the path
        // it came with is left only in formerName, if one was given.
        if (!(flags & QzAddItem::Rename) || renames == kMaxRenames) return nullptr;
        if (renames == 0) finalName = entry->getName();
        // Computed from the unchanged first name, the capacity is the same in each round: "a.txt"
        // gives 5 + 11 + 1 = 17 cells. The buffer is thus sized once, and work carries the counter
        // from one attempt to the next.
        unsigned int const capacity = finalName.length() + kCounterRoom + 1;
        if (renames == 0) {
            work.reallocate(capacity);
            work.append(finalName);
            // The name the archive stores, for what is written back.
            if (base && !invented) base->setStoredName(finalName);
        }
        qzFileNameIncrementName(work.getBuffer(), capacity, Qz_NAME_CONVERT_NONE);
        entry->setName(work);
        entry->setFlags(QzItemFlag::NameChanged, 0);
        ++renames;
        if (renames == kMaxRenames) return nullptr;  // the last name is not tried
    }
}

QzArchiveItemUpdate* ArchiveFolder::insertItem(QzArchiveItemUpdate* entry, unsigned int flags) {
    if (!entry) throw QzException(QzErr::InvalidArgument);
    wchar_t const* name = entry->getName();
    bool const cs = caseSensitive();
    if (!isStorableName(name)) return nullptr;
    // A name that sorts after every folder held here cannot be taken, so the search is skipped.
    // This keeps loading cheap when entries arrive in name order.
    if (!(flags & QzAddItem::BothKinds) && !folders.sortsAfterAll(name, cs) &&
        folders.find(name, cs))
        return nullptr;  // a folder of that name is here
    if (!(flags & QzAddItem::Append) && !items.sortsAfterAll(name, cs)) {
        if (QzArchiveItemUpdate* old = items.find(name, cs)) {
            if (!(flags & QzAddItem::Replace)) return nullptr;
            // Replacing an entry by itself would only shuffle its references and end by clearing
            // its parent, so it is returned as it stands.
            if (old == entry) return entry;
            items.replace(old, entry, cs);
            entry->addRef();
            entry->setParentFolder(owner);
            // The old entry is released last, since that may destroy it and nothing may touch it
            // afterwards.
            old->setParentFolder(nullptr);
            old->release();
            return entry;
        }
    }
    items.insert(entry, cs);
    // The reference is taken only after the insertion, so one that throws leaves the entry's count
    // and parent unchanged.
    entry->addRef();
    entry->setParentFolder(owner);
    return entry;
}

// Works like insertItem with the two lists in exchanged roles, except that a virtual folder of the
// same name is made real and not treated as a clash, even without Replace.
ArchiveFolderItem* ArchiveFolder::insertFolder(ArchiveFolderItem* folderEntry, unsigned int flags) {
    if (!folderEntry) throw QzException(QzErr::InvalidArgument);
    wchar_t const* name = folderEntry->getName();
    bool const cs = caseSensitive();
    if (!isStorableName(name)) return nullptr;
    if (!(flags & QzAddItem::BothKinds) && !items.sortsAfterAll(name, cs) && items.find(name, cs))
        return nullptr;  // a file or link of that name is here
    if (!(flags & QzAddItem::Append) && !folders.sortsAfterAll(name, cs)) {
        if (ArchiveFolderItem* old = folders.find(name, cs)) {
            if (old == folderEntry) return old;
            if (old->isVirtual()) {
                // The archive supplies the folder a path made up earlier: the
                // entry stays, with its children, and becomes real.
                if (QzArchiveItemUpdate* real = folderEntry->getRealItem())
                    old->convertToReal(real);
                // The folder passed in is not stored in this case, so a caller must go on with the
                // returned entry, as walkPathInFull does.
                return old;
            }
            if (!(flags & QzAddItem::Replace)) return nullptr;
            folders.replace(old, folderEntry, cs);
            folderEntry->addRef();
            adopt(folderEntry);
            detach(old);
            old->release();
            return folderEntry;
        }
    }
    folders.insert(folderEntry, cs);
    folderEntry->addRef();
    adopt(folderEntry);
    return folderEntry;
}

void ArchiveFolder::adopt(ArchiveFolderItem* folderEntry) {
    ArchiveFolder& inner = folderEntry->getFolder();
    // Only this one level is set. Folders already inside the inserted one keep the root and
    // options they had.
    inner.setRoot(root);
    inner.setOptions(options);
    folderEntry->setParent(owner);
}

void ArchiveFolder::detach(ArchiveFolderItem* folderEntry) {
    folderEntry->setParent(nullptr);
}

void ArchiveFolder::removeItem(QzArchiveItem* entry) {
    if (!entry) throw QzException(QzErr::InvalidArgument);
    auto const& list = items.ordered(caseSensitive());
    // The search compares pointers and not names, since Append can leave several entries of one
    // name in the list.
    for (std::size_t i = 0; i < list.size(); ++i) {
        QzArchiveItemUpdate* held = list[i];
        if (static_cast<QzArchiveItem*>(held) != entry) continue;
        // The loop must end after the erase, because list and i no longer match. held was copied
        // out beforehand for the two steps that follow.
        items.eraseAt(i);
        held->setParentFolder(nullptr);
        held->release();
        return;
    }
}

void ArchiveFolder::removeFolder(QzArchiveFolderItem* folderEntry) {
    if (!folderEntry) throw QzException(QzErr::InvalidArgument);
    auto const& list = folders.ordered(caseSensitive());
    for (std::size_t i = 0; i < list.size(); ++i) {
        ArchiveFolderItem* held = list[i];
        // Compared by identity as in removeItem, so a different folder entry of the same name is
        // left alone.
        if (static_cast<QzArchiveFolderItem*>(held) != folderEntry) continue;
        folders.eraseAt(i);
        detach(held);
        held->release();
        return;
    }
}

void ArchiveFolder::removeAll() {
    bool const cs = caseSensitive();
    for (ArchiveFolderItem* held : folders.takeAll(cs)) {
        // The parent is cleared first because another holder may keep the entry alive after this
        // folder is gone.
        detach(held);
        held->release();
    }
    for (QzArchiveItemUpdate* held : items.takeAll(cs)) {
        held->setParentFolder(nullptr);
        held->release();
    }
}

void ArchiveFolder::removeEmptyFolders() {
    bool const cs = caseSensitive();
    std::size_t i = 0;
    while (i < folders.ordered(cs).size()) {
        ArchiveFolderItem* sub = folders.ordered(cs)[i];
        // Going down first lets a chain of virtual folders vanish in one pass: in "a/b/c" the
        // empty "c" goes, which empties "b", and then "a". A real folder stays even when it is
        // empty.
        sub->getFolder().removeEmptyFolders();
        if (sub->isVirtual() && sub->getFolder().itemCount(QzItemKind::All, false) == 0) {
            // i is not advanced after an erase, as the next folder moves into this place; the loop
            // condition reads the size afresh each time.
            folders.eraseAt(i);
            detach(sub);
            sub->release();
        } else {
            ++i;
        }
    }
}

void ArchiveFolder::reserveSize(unsigned int count, unsigned int kinds) {
    if (count > kMaxReserveCount) throw QzException(QzErr::InvalidArgument);
    // A count of 1000000 reserves 65536 places; the cap limits only this reservation and not how
    // many entries may be added.
    unsigned int const room = std::min(count, kReserveCap);
    if (kinds & QzItemKind::Files) items.reserve(room);
    if (kinds & QzItemKind::Folders) folders.reserve(room);
}

bool ArchiveFolder::isDirty() {
    bool dirty = false;
    items.forEach([&](QzArchiveItemUpdate* entry) {
        if (entry->getFlags() & QzItemFlag::DirtyMask) dirty = true;
    });
    if (dirty) return true;
    folders.forEach([&](ArchiveFolderItem* sub) {
        // forEach still visits the remaining folders once one is found dirty, but the test of
        // dirty keeps it from searching their contents.
        if (!dirty && ((sub->getFlags() & QzItemFlag::DirtyMask) || sub->getFolder().isDirty()))
            dirty = true;
    });
    return dirty;
}
