#include "archive/ArchiveIterator.h"

#include <algorithm>
#include <new>

#include "archive/QzArchiveItem.h"
#include "foundation/QzErrors.h"
#include "foundation/QzException.h"

namespace {
constexpr unsigned int kKindBits = QzItemKind::Folders | QzItemKind::Files | QzItemKind::AltStreams;
}  // namespace

QzPtr<QzIterator> ArchiveIterator::create(QzItemCollection* collection, unsigned int kinds,
                                          bool recursive, unsigned int exclude) {
    if (!collection) throw QzException(QzErr::InvalidArgument);
    auto* made = new (std::nothrow) ArchiveIterator(collection, kinds, recursive, exclude);
    if (!made) throw QzException(QzErr::OutOfMemory);
    return QzPtr<QzIterator>(made);
}

ArchiveIterator::ArchiveIterator(QzItemCollection* walked, unsigned int kinds, bool deep,
                                 unsigned int exclude) noexcept
    : collection(walked),
      kindMask(kinds & kKindBits ? kinds & kKindBits : QzItemKind::All),
      recursive(deep),
      requiredMask(kinds & ~kKindBits),
      excludeMask(exclude) {}

void* ArchiveIterator::getInterface(unsigned int id) {
    if (id == QzIid::Iterator) return static_cast<QzIterator*>(this);
    if (id == QzIid::ArchiveIteratorClass) return this;
    return nullptr;
}

void ArchiveIterator::reset() {
    index = 0;
    lookahead = nullptr;
    child = nullptr;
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
// still entered.
QzArchiveItem* ArchiveIterator::nextRecurse() {
    for (;;) {
        if (child) {
            if (QzArchiveItem* entry = child->next()) return entry;
            child = nullptr;
        }
        QzArchiveItem* entry = collection->getItem(index, kindMask | QzItemKind::Folders);
        if (!entry) return nullptr;
        ++index;
        unsigned int const flags = entry->getFlags();
        QzItemCollection* below = nullptr;
        if ((kindMask & QzItemKind::AltStreams) && (flags & QzItemFlag::HasAltStreams))
            below = qzQuery<QzItemCollection>(entry);
        else
            below = qzQuery<QzArchiveFolder>(entry);
        if (below)
            child =
                below->itemIterator(requiredMask | kindMask, true, Qz_ITEM_SORT_NONE, excludeMask);
        if ((flags & kindMask) && wanted(flags)) return entry;
    }
}

QzPtr<QzIterator> ArchiveSortIterator::create(QzItemCollection* collection, unsigned int kinds,
                                              bool recursive, Qz_ITEM_SORT sort,
                                              unsigned int exclude) {
    if (!collection) throw QzException(QzErr::InvalidArgument);
    QzPtr<ArchiveSortIterator> made(new (std::nothrow) ArchiveSortIterator(collection));
    if (!made) throw QzException(QzErr::OutOfMemory);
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
    if (id == QzIid::Iterator) return static_cast<QzIterator*>(this);
    if (id == QzIid::ArchiveSortIteratorClass) return this;
    return nullptr;
}

QzArchiveItem* ArchiveSortIterator::next() {
    if (position >= entries.size()) return nullptr;
    return entries[position++];
}
