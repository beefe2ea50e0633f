/*
 * Walks the alternate streams of one entry in chain order. The constructor and reset each take the
 * first stream and the stream count together; next then hands out a stream and moves on until the
 * count runs out.
 */
#include "zip/ZipAltStreamIterator.h"

#include <new>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/ZipArchiveItem.h"

QzPtr<ZipAltStreamIterator> ZipAltStreamIterator::create(ZipArchiveItem* owner) {
    if (!owner) throw QzException(QzErr::InvalidArgument);
    return qzMake<ZipAltStreamIterator>(owner);
}

ZipAltStreamIterator::ZipAltStreamIterator(ZipArchiveItem* entry)
    : owner(entry), current(entry->getNextAltStream()), left(entry->getAltStreamCount()) {}

ZipAltStreamIterator::~ZipAltStreamIterator() {
    current = nullptr;
    owner = nullptr;
}

void* ZipAltStreamIterator::getInterface(unsigned int id) {
    return qzAnswer<QzIterator>(this, id);
}

void ZipAltStreamIterator::reset() {
    if (!owner) throw QzException(QzErr::MissingObject);
    current = owner->getNextAltStream();
    left = owner->getAltStreamCount();
}

bool ZipAltStreamIterator::hasNext() {
    return current && left > 0;
}

QzArchiveItem* ZipAltStreamIterator::next() {
    if (!current || left == 0) {
        current = nullptr;
        return nullptr;
    }
    ZipArchiveItem* item = current.get();
    // The count drops before the link is read. With two streams, left goes from 2 to 1 and the
    // link is followed, then to 0 and the last link is never read.
    --left;
    // Past the last stream counted the chain can only lead back to one
    // already given.
    current = left ? item->getNextAltStream() : nullptr;
    return item;
}
