#include "archive/model/ArchiveIterator.h"

#include <algorithm>
#include <new>

#include "archive/model/ArchiveFolder.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/model/QzArchiveItem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {
constexpr unsigned int kKindBits = QzItemKind::Folders | QzItemKind::Files | QzItemKind::AltStreams;
}  // namespace

QzPtr<QzIterator> ArchiveIterator::create(QzItemCollection* collection, unsigned int kinds,
                                          bool recursive, unsigned int exclude) {
    if (!collection) throw QzException(QzErr::InvalidArgument);
    return qzMake<ArchiveIterator>(collection, kinds, recursive, exclude);
}

ArchiveIterator::ArchiveIterator(QzItemCollection* walked, unsigned int kinds, bool deep,
                                 unsigned int exclude) noexcept
    : collection(walked),
      kindMask(kinds & kKindBits ? kinds & kKindBits : QzItemKind::All),
      recursive(deep),
      requiredMask(kinds & ~kKindBits),
      excludeMask(exclude) {}

void* ArchiveIterator::getInterface(unsigned int id) {
    return qzAnswer<QzIterator, ArchiveIterator>(this, id);
}

void ArchiveIterator::reset() {
    index = 0;
    lookahead = nullptr;
    levels.clear();
}

bool ArchiveIterator::hasNext() {
    if (!lookahead) lookahead = step();
    return lookahead != nullptr;
}

// Once hasNext has looked ahead, the iterator stays one entry ahead.
QzArchiveItem* ArchiveIterator::next() {
    if (!lookahead) return step();
    QzArchiveItem* result = lookahead;
    lookahead = step();
    return result;
}

QzArchiveItem* ArchiveIterator::step() {
    return recursive ? nextRecurse() : nextSimple();
}

bool ArchiveIterator::wanted(unsigned int flags) const noexcept {
    if (requiredMask != 0 && (flags & requiredMask) == 0) return false;
    return (flags & excludeMask) == 0;
}

QzArchiveItem* ArchiveIterator::nextSimple() {
    for (;;) {
        QzArchiveItem* entry = collection->getItem(index, kindMask);
        if (!entry) return nullptr;
        ++index;
        if (wanted(entry->getFlags())) return entry;
    }
}

// Pre-order: a folder before what it holds; a folder that is not wanted is
// still entered. One flat walk over the folders entered, in place of an
// iterator per folder each asking the one below it.
QzArchiveItem* ArchiveIterator::nextRecurse() {
    unsigned int const fetch = kindMask | QzItemKind::Folders;
    for (;;) {
        QzArchiveItem* entry = nullptr;
        if (levels.empty()) {
            entry = collection->getItem(index, fetch);
            if (!entry) return nullptr;
            ++index;
        } else {
            Level& level = levels.back();
            if (level.folder) {
                entry = level.folder->getItem(level.index, fetch);
                if (entry) ++level.index;
            } else if ((entry = level.other->next())) {
                return entry;
            }
            if (!entry) {
                levels.pop_back();
                continue;
            }
        }
        unsigned int const flags = entry->getFlags();
        QzItemCollection* below = nullptr;
        if ((kindMask & QzItemKind::AltStreams) && (flags & QzItemFlag::HasAltStreams))
            below = qzQuery<QzItemCollection>(entry);
        else
            below = qzQuery<QzArchiveFolder>(entry);
        if (below) enter(entry, below);
        if ((flags & kindMask) && wanted(flags)) return entry;
    }
}

// A folder of the tree (or a folder entry, which answers for its folder)
// would hand out an ArchiveIterator over itself with these same kinds:
// its walk is taken into this one. Anything else keeps its own iterator.
void ArchiveIterator::enter(QzArchiveItem* entry, QzItemCollection* below) {
    QzItemCollection* folder = nullptr;
    if (auto* tree = qzQuery<ArchiveFolder>(*below)) {
        if (static_cast<QzItemCollection*>(tree) == below) {
            folder = below;
        } else if (auto* item = qzQuery<ArchiveFolderItem>(*entry);
                   item && &item->getFolder() == tree &&
                   static_cast<QzItemCollection*>(item->folderFace()) == below) {
            folder = tree;
        }
    }
    try {
        if (folder) {
            levels.push_back(Level{.folder = folder, .other = {}, .index = 0});
        } else if (QzPtr<QzIterator> other = below->itemIterator(requiredMask | kindMask, true,
                                                                 Qz_ITEM_SORT_NONE, excludeMask)) {
            levels.push_back(Level{.folder = nullptr, .other = std::move(other), .index = 0});
        }
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

QzPtr<QzIterator> ArchiveSortIterator::create(QzItemCollection* collection, unsigned int kinds,
                                              bool recursive, Qz_ITEM_SORT sort,
                                              unsigned int exclude) {
    if (!collection) throw QzException(QzErr::InvalidArgument);
    QzPtr<ArchiveSortIterator> made = qzMake<ArchiveSortIterator>(collection);
    made->load(kinds, recursive, sort, exclude);
    return QzPtr<QzIterator>(made.get());
}

void ArchiveSortIterator::load(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                               unsigned int exclude) {
    QzPtr<QzIterator> walk = collection->itemIterator(kinds, recursive, Qz_ITEM_SORT_NONE, exclude);
    if (!walk) throw QzException(QzErr::MissingObject);
    try {
        entries.reserve(collection->itemCount(kinds, recursive));
        while (QzArchiveItem* entry = walk->next())
            entries.push_back(entry);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    // Not stable: equal entries have no defined order (most keys break ties
    // by name).
    if (QzArchiveItemLess less = qzArchiveItemLessFor(sort & ~Qz_ITEM_SORT_DESCENDING))
        std::sort(entries.begin(), entries.end(), less);
    if (sort & Qz_ITEM_SORT_DESCENDING) std::reverse(entries.begin(), entries.end());
}

void* ArchiveSortIterator::getInterface(unsigned int id) {
    return qzAnswer<QzIterator, ArchiveSortIterator>(this, id);
}

QzArchiveItem* ArchiveSortIterator::next() {
    if (position >= entries.size()) return nullptr;
    return entries[position++];
}
