#include "zip/ZipAltStreamIterator.h"

#include <new>

#include "foundation/QzErrors.h"
#include "foundation/QzException.h"
#include "zip/ZipArchiveItem.h"

QzPtr<ZipAltStreamIterator> ZipAltStreamIterator::create(ZipArchiveItem* owner) {
    if (!owner) throw QzException(QzErr::InvalidArgument);
    auto* iterator = new (std::nothrow) ZipAltStreamIterator(owner);
    if (!iterator) throw QzException(QzErr::OutOfMemory);
    return QzPtr<ZipAltStreamIterator>(iterator);
}

ZipAltStreamIterator::ZipAltStreamIterator(ZipArchiveItem* entry)
    : owner(entry), current(entry->getNextAltStream()) {}

ZipAltStreamIterator::~ZipAltStreamIterator() {
    current = nullptr;
    owner = nullptr;
}

void* ZipAltStreamIterator::getInterface(unsigned int id) {
    return id == QzIid::Iterator ? static_cast<QzIterator*>(this) : nullptr;
}

void ZipAltStreamIterator::reset() {
    if (!owner) throw QzException(QzErr::MissingObject);
    current = owner->getNextAltStream();
}

bool ZipAltStreamIterator::hasNext() {
    return static_cast<bool>(current);
}

QzArchiveItem* ZipAltStreamIterator::next() {
    if (!current) return nullptr;
    ZipArchiveItem* item = current.get();
    current = item->getNextAltStream();
    return item;
}
