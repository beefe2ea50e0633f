/*
 * Holds a selection of archive entries and answers lookups, counts, totals and callback walks over
 * it. Additions pass through hold, which sorts them into a list of files and a list of folder
 * entries without looking for duplicates. Membership tests, summaries and callback walks go
 * through these two lists themselves and leave what lies below a selected folder to one shared
 * walker. Depth counts from the selection: the direct contents of a selected folder are level 1,
 * and a maxDepth of 0 stays with the selected entries. Selected entries are filtered by their
 * flags, deeper ones by the kinds and the exclude mask given to each folder's iterator.
 */
#include "archive/model/ArchiveItemSet.h"

#include <cstddef>
#include <new>
#include <vector>

#include "archive/model/ArchiveIterator.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"

namespace {

constexpr unsigned int kAnswerStop = 4;  // a callback's answer that ends the walk

QzArchiveFolderItem* folderEntryOf(QzArchiveItem* item) {
    return qzQuery<QzArchiveFolderItem>(item);
}

// One kind of a folder's direct contents, as the set walks them: the
// folder's own iterator (so exclude applies there), each entry asked for its
// face of that kind. A listing ends at the first entry without it.
class Listing {
  public:
    // The iterator is asked for direct contents alone, because walkContents does the descending
    // and has to know the depth of each entry.
    Listing(QzArchiveFolder* folder, unsigned int kind, unsigned int exclude)
        : walk(folder->itemIterator(kind, false, Qz_ITEM_SORT_NONE, exclude)) {
        if (!walk) throw QzException(QzErr::MissingObject);
    }
    QzArchiveItem* nextFile() {
        QzArchiveItem* entry = walk->next();
        return qzQuery<QzArchiveItem>(entry);
    }
    QzArchiveFolderItem* nextFolder() {
        QzArchiveItem* entry = walk->next();
        return entry ? folderEntryOf(entry) : nullptr;
    }

  private:
    QzPtr<QzIterator> walk;
};

// What a visitor decides for a folder: enter its contents (when the depth
// allows), leave them out, or end the whole walk.
enum class Visit { Enter, Skip, Stop };

// Walks the contents of folder, which lie at depth, and below them down to
// maxDepth: at each level the files (when files is set) before the
// subfolders (when folders is set), each subfolder's contents right after
// it. onFile(item) answers true to stop; onFolder(entry) answers a Visit.
// Returns true when stopped; deepest receives the deepest level entered.
//
// The levels are kept on an explicit stack, not the call stack: how deep
// folders nest is decided by the archive's data.
template <class OnFile, class OnFolder>
bool walkContents(QzArchiveFolder* folder, unsigned int depth, unsigned int maxDepth,
                  unsigned int exclude, bool files, bool folders, unsigned int& deepest,
                  OnFile&& onFile, OnFolder&& onFolder) {
    // One folder whose subfolders are still being gone through: the open listing remembers the
    // position, and depth is the level of the entries it lists.
    struct Level {
        Listing subfolders;
        unsigned int depth;
    };
    std::vector<Level> levels;
    // Lists the files of one folder and stacks its subfolders.
    auto const enter = [&](QzArchiveFolder* entered, unsigned int at) {
        // Recorded before anything is listed, so an empty folder counts towards the deepest level
        // too.
        if (at > deepest) deepest = at;
        if (files) {
            Listing list(entered, QzItemKind::Files, exclude);
            while (QzArchiveItem* file = list.nextFile())
                if (onFile(file)) return true;
        }
        // Without folders nothing is stacked, and the walk ends after the files of the first
        // folder.
        if (folders) levels.push_back(Level{Listing(entered, QzItemKind::Folders, exclude), at});
        return false;
    };
    try {
        if (enter(folder, depth)) return true;
        while (!levels.empty()) {
            // Copied out because entering a subfolder pushes onto levels, which may move its
            // elements and leave references into it dangling.
            unsigned int const at = levels.back().depth;
            QzArchiveFolderItem* sub = levels.back().subfolders.nextFolder();
            if (!sub) {
                levels.pop_back();
                continue;
            }
            // The folder is reported before its contents. With a file x, a subfolder A holding y,
            // and a subfolder B, the order is x, A, y, B.
            Visit const visit = onFolder(sub);
            if (visit == Visit::Stop) return true;
            // Folders on the last allowed level are reported but not entered. With maxDepth 2, a
            // subfolder found at level 1 is entered at 2, and one found at level 2 is not. As at
            // is below maxDepth, at + 1 cannot overflow.
            if (visit == Visit::Enter && at < maxDepth &&
                enter(static_cast<QzArchiveFolder*>(sub), at + 1))
                return true;
        }
    } catch (std::bad_alloc const&) {
        // This also turns an allocation failure thrown by a visitor into the library's own error.
        throw QzException(QzErr::OutOfMemory);
    }
    return false;
}

// One shared bit with flags is enough, and one shared bit with exclude rules the entry out. An
// entry with flags 0x10 passes for 0x90, but not when exclude holds 0x10; flags of 0 match
// nothing.
bool matches(QzArchiveItem* entry, unsigned int flags, unsigned int exclude) {
    unsigned int const own = entry->getFlags();
    return (own & flags) != 0 && (own & exclude) == 0;
}

}  // namespace

QzPtr<ArchiveItemSet> ArchiveItemSet::create() {
    return qzMake<ArchiveItemSet>();
}

QzPtr<QzArchiveItemSet> qzCreateArchiveItemSet() {
    // The returned pointer takes its own reference before the temporary one lets go at the end of
    // the statement.
    return QzPtr<QzArchiveItemSet>(ArchiveItemSet::create().get());
}

ArchiveItemSet::~ArchiveItemSet() {
    // Left to themselves the members would go in reverse order of declaration, folders first; the
    // explicit call releases the files first.
    clear();
}

void* ArchiveItemSet::getInterface(unsigned int id) {
    return qzAnswer<QzArchiveFolder, QzArchiveItemSet>(this, id);
}

QzPtr<QzIterator> ArchiveItemSet::itemIterator(unsigned int kinds, bool recursive,
                                               Qz_ITEM_SORT sort, unsigned int exclude) {
    if (sort == Qz_ITEM_SORT_NONE) return ArchiveIterator::create(this, kinds, recursive, exclude);
    return ArchiveSortIterator::create(this, kinds, recursive, sort, exclude);
}

// A recursive count asks the selected folders even when kinds leaves folders out. One selected
// file plus a folder that reports three files gives 1 + 3 = 4 for files. An entry selected both by
// itself and through its folder is counted twice.
unsigned int ArchiveItemSet::itemCount(unsigned int kinds, bool recursive) {
    unsigned int count = 0;
    if (kinds & QzItemKind::Folders) count += static_cast<unsigned int>(folders.size());
    if (kinds & QzItemKind::Files) count += static_cast<unsigned int>(items.size());
    if (recursive)
        for (HeldFolder const& held : folders)
            count += static_cast<QzArchiveFolder*>(held.folder)->itemCount(kinds, true);
    return count;
}

// Indexes run over the wanted kinds, folders first. With two folders and three files, index 3 for
// both kinds becomes 3 - 2 = 1, the second file; for files alone index 3 is past the end and gives
// null.
QzArchiveItem* ArchiveItemSet::getItem(unsigned int index, unsigned int kinds) {
    if (kinds & QzItemKind::Folders) {
        if (index < folders.size()) return folders[index].entry.get();
        index -= static_cast<unsigned int>(folders.size());
    }
    if ((kinds & QzItemKind::Files) && index < items.size()) return items[index].get();
    return nullptr;
}

QzArchiveItem* ArchiveItemSet::findItem(wchar_t const* name, unsigned int kinds) {
    if (!name) throw QzException(QzErr::InvalidArgument);
    if (kinds & QzItemKind::Folders)
        for (HeldFolder const& held : folders)
            if (QzString::compare(held.entry->getName(), name) == 0) return held.entry.get();
    if (kinds & QzItemKind::Files)
        for (QzPtr<QzArchiveItem> const& item : items)
            if (QzString::compare(item->getName(), name) == 0) return item.get();
    return nullptr;
}

// Whether the entry answers as a folder entry decides the list, not its flags. Adding the same
// entry twice holds it twice.
void ArchiveItemSet::hold(QzArchiveItem* item) {
    if (QzArchiveFolderItem* folder = folderEntryOf(item))
        folders.push_back(HeldFolder{QzPtr<QzArchiveItem>(folder), folder});
    else
        items.push_back(QzPtr<QzArchiveItem>(item));
}

void ArchiveItemSet::addItem(QzArchiveItem* item) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    try {
        hold(item);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

void ArchiveItemSet::addFolder(QzArchiveFolder* folder) {
    if (!folder) throw QzException(QzErr::InvalidArgument);
    // A folder that is also an entry is kept as one selected entry, so its contents are still read
    // through it later.
    if (auto* entry = qzQuery<QzArchiveFolderItem>(folder)) {
        addItem(static_cast<QzArchiveItem*>(entry));
        return;
    }
    // A folder that is no entry (a root) is never held: its contents are.
    // They are collected first, so that a failure leaves the set as it was.
    std::size_t const heldItems = items.size();
    std::size_t const heldFolders = folders.size();
    try {
        // Plain pointers, not references: the source folder must keep its entries alive until hold
        // has taken them.
        std::vector<QzArchiveItem*> found;
        for (unsigned int kind : {QzItemKind::Folders, QzItemKind::Files}) {
            QzPtr<QzIterator> walk = folder->itemIterator(kind, false, Qz_ITEM_SORT_NONE, 0);
            if (!walk) throw QzException(QzErr::MissingObject);
            while (QzArchiveItem* entry = walk->next())
                found.push_back(entry);
        }
        for (QzArchiveItem* entry : found)
            hold(entry);
    } catch (std::bad_alloc const&) {
        // hold appends at the end, so cutting both lists back to the sizes noted above removes
        // just what this call added.
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(heldItems), items.end());
        folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(heldFolders), folders.end());
        throw QzException(QzErr::OutOfMemory);
    }
}

// Entries are compared by identity, not by name or path. The selection itself is searched first,
// which spares the walk when the entry was added directly.
bool ArchiveItemSet::inSet(QzArchiveItem* item, unsigned int maxDepth) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    for (QzPtr<QzArchiveItem> const& held : items)
        if (held.get() == item) return true;
    for (HeldFolder const& held : folders)
        if (held.entry.get() == item) return true;
    if (maxDepth == 0) return false;
    // The walker needs somewhere to report the depth it reached; the value is not used here.
    unsigned int deepest = 0;
    auto const isFile = [item](QzArchiveItem* file) { return file == item; };
    auto const isFolder = [item](QzArchiveFolderItem* sub) {
        // Compared through the entry face, because the folder face of the same object may have
        // another address.
        return static_cast<QzArchiveItem*>(sub) == item ? Visit::Stop : Visit::Enter;
    };
    for (std::size_t i = 0; i < folders.size(); ++i)
        if (walkContents(static_cast<QzArchiveFolder*>(folders[i].folder), 1, maxDepth, 0, true,
                         true, deepest, isFile, isFolder))
            return true;
    return false;
}

void ArchiveItemSet::clear() {
    items.clear();
    folders.clear();
}

// Returns the deepest level entered, starting from 1 even for an empty set; 2 means that a
// subfolder of a selected folder was opened. Sizes are summed over files alone, while attributes
// cover folders as well.
unsigned int ArchiveItemSet::getSummary(Qz_ARCHIVE_ITEM_SET_SUM* sum, unsigned int flags,
                                        unsigned int exclude, unsigned int maxDepth) {
    if (!sum) throw QzException(QzErr::InvalidArgument);
    *sum = Qz_ARCHIVE_ITEM_SET_SUM{0, 0, 0, 0, 0, ~0u};
    auto const addFile = [sum](QzArchiveItem* file) {
        ++sum->fileCount;
        sum->totalSize += file->getSize();
        sum->totalCompressSize += file->getCompressSize();
        unsigned int const attributes = file->getAttributes();
        sum->attributesAny |= attributes;
        // Starting from all ones, this keeps the bits common to every counted entry: 0x21 and 0x20
        // leave 0x20 here and 0x21 in attributesAny.
        sum->attributesAll &= attributes;
        return false;
    };
    auto const addFolderEntry = [sum](QzArchiveFolderItem* sub) {
        ++sum->folderCount;
        unsigned int const attributes = static_cast<QzArchiveItem*>(sub)->getAttributes();
        sum->attributesAny |= attributes;
        sum->attributesAll &= attributes;
        return Visit::Enter;
    };
    for (QzPtr<QzArchiveItem> const& item : items)
        if (matches(item.get(), flags, exclude)) addFile(item.get());
    unsigned int deepest = 1;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        QzArchiveFolderItem* folder = folders[i].folder;
        // A selected folder that fails the filter is left out together with all it contains.
        if (!matches(folders[i].entry.get(), flags, exclude)) continue;
        addFolderEntry(folder);
        if (maxDepth != 0)
            walkContents(static_cast<QzArchiveFolder*>(folder), 1, maxDepth, exclude,
                         (flags & QzItemKind::Files) != 0, (flags & QzItemKind::Folders) != 0,
                         deepest, addFile, addFolderEntry);
    }
    // With nothing counted the starting value of all ones would remain and claim every attribute.
    if (sum->fileCount == 0 && sum->folderCount == 0) sum->attributesAll = 0;
    return deepest;
}

// For a folder, an answer of 0 enters it, 4 ends the whole walk, and other values skip its
// contents. For a file, 4 stops and other answers go on. The result is 4 when a callback stopped
// the walk, else 0.
unsigned int ArchiveItemSet::forEach(QzArchiveContext* context, QzArchiveItemSetCallback callback,
                                     void* data, unsigned int flags, unsigned int exclude,
                                     unsigned int maxDepth) {
    if (!callback) throw QzException(QzErr::InvalidArgument);
    auto const onFile = [&](QzArchiveItem* file) {
        return callback(context, file, data) == kAnswerStop;
    };
    auto const onFolder = [&](QzArchiveFolderItem* sub) {
        unsigned int const answer = callback(context, static_cast<QzArchiveItem*>(sub), data);
        if (answer == kAnswerStop) return Visit::Stop;
        return answer == 0 ? Visit::Enter : Visit::Skip;
    };
    bool const files = (flags & QzItemKind::Files) != 0;
    bool const subfolders = (flags & QzItemKind::Folders) != 0;
    // By index, each entry held for its call: a callback may change the set.
    if (files)
        for (std::size_t i = 0; i < items.size(); ++i) {
            QzPtr<QzArchiveItem> const item = items[i];
            if (matches(item.get(), flags, exclude) && onFile(item.get())) return kAnswerStop;
        }
    // Without the folder kind no selected folder is opened, so files below one are not reached
    // either.
    if (subfolders) {
        unsigned int deepest = 0;
        for (std::size_t i = 0; i < folders.size(); ++i) {
            // The copy holds a reference for the whole walk below this folder, so it survives a
            // callback that clears the set.
            HeldFolder const held = folders[i];
            if (!matches(held.entry.get(), flags, exclude)) continue;
            Visit const visit = onFolder(held.folder);
            if (visit == Visit::Stop) return kAnswerStop;
            if (visit == Visit::Enter && maxDepth != 0 &&
                walkContents(static_cast<QzArchiveFolder*>(held.folder), 1, maxDepth, exclude,
                             files, true, deepest, onFile, onFolder))
                return kAnswerStop;
        }
    }
    return 0;
}
