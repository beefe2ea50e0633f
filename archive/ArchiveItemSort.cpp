#include "archive/ArchiveIterator.h"

// The table of sort keys and their comparators. No comparator is built yet:
// every key keeps the collection's order (the sorting iterator still reverses
// it for a descending key). The item-ordering comparators add their rows
// here.
QzArchiveItemLess qzArchiveItemLessFor(uint32_t) noexcept {
    return nullptr;
}
