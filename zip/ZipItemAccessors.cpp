// Accessors of a ZIP entry over its alternate-stream chain that must hold
// whatever the chain looks like.
#include "zip/ZipAltStreamIterator.h"
#include "zip/ZipArchiveItem.h"

uint32_t ZipArchiveItem::getAltStreamCount() const noexcept {
    return qzChainLength(nextAltStream.get(),
                         [](ZipArchiveItem const* entry) { return entry->getNextAltStream(); });
}
