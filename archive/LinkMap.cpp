/*
 * Both maps run on two shared templates, so a stored name and a stored inner map follow the same
 * insert and lookup rules, and failed allocations surface as QzException.
 */
#include "archive/LinkMap.h"

#include <new>

#include "foundation/QzErrors.h"
#include "foundation/QzException.h"

namespace {

template <class Map, class Value>
bool insertOnce(Map& entries, uint64_t key, Value* value) {
    // Tested before the map is touched, so no stored value is null and an empty lookup result can
    // only mean an absent key.
    if (!value) throw QzException(QzErr::InvalidArgument);
    try {
        return entries.emplace(key, value).second;
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

template <class Map>
auto findIn(Map const& entries, uint64_t key) -> typename Map::mapped_type {
    auto const it = entries.find(key);
    if (it == entries.end()) return typename Map::mapped_type();
    return it->second;
}

}  // namespace

QzPtr<LinkNodeMap> LinkNodeMap::create() {
    LinkNodeMap* made = new (std::nothrow) LinkNodeMap();
    if (!made) throw QzException(QzErr::OutOfMemory);
    return QzPtr<LinkNodeMap>(made);
}

void* LinkNodeMap::getInterface(unsigned int id) {
    // The void pointer is the address of the LinkNodeMap itself: cast it back to that class, not
    // to a base.
    return id == QzIid::LinkNodeMapClass ? this : nullptr;
}

QzPtr<QzStringObject> LinkNodeMap::find(uint64_t key) const {
    return findIn(entries, key);
}

bool LinkNodeMap::insert(uint64_t key, QzStringObject* value) {
    return insertOnce(entries, key, value);
}

QzPtr<LinkMapMap> LinkMapMap::create() {
    LinkMapMap* made = new (std::nothrow) LinkMapMap();
    if (!made) throw QzException(QzErr::OutOfMemory);
    return QzPtr<LinkMapMap>(made);
}

void* LinkMapMap::getInterface(unsigned int id) {
    return id == QzIid::LinkMapMapClass ? this : nullptr;
}

// Gives the stored inner map, not a copy: a name inserted under 9 through find(5) is there at the
// next find(5).
QzPtr<LinkNodeMap> LinkMapMap::find(uint64_t key) const {
    return findIn(entries, key);
}

bool LinkMapMap::insert(uint64_t key, LinkNodeMap* value) {
    return insertOnce(entries, key, value);
}
