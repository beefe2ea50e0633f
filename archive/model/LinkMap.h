#pragma once
// The hard-link maps: counted ordered maps from 64-bit keys.
// - LinkNodeMap (class 188): key -> a counted name (QzStringObject). A
//   writer keeps one per device, keyed by inode number, naming the entry
//   under which that file was first stored; the file extractor keeps one
//   from a link-target entry to the path it was extracted to.
// - LinkMapMap (class 189): key -> a counted LinkNodeMap; a writer's map from
//   device number to the inode map of that device.
// A key is kept once: inserting a key that is present keeps the old value.
//
// No lock of their own and no state beyond the map itself: a writer that adds
// files from several threads guards its maps with its own mutex.
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>

#include "archive/model/QzArchiveIids.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzObjBase.h"

template <class Value, unsigned int ClassId>
class CountedKeyMap : public QzImplements<QzObject> {
  public:
    // Only the class number, with this map.
    void* getInterface(unsigned int id) override { return id == ClassId ? this : nullptr; }

    // Empty when the key is absent.
    QzPtr<Value> find(uint64_t key) const {
        auto const it = entries.find(key);
        return it == entries.end() ? QzPtr<Value>() : it->second;
    }
    // False, and the old value kept, when the key is present. A null value
    // throws 104, no memory 101.
    bool insert(uint64_t key, Value* value) {
        if (!value) throw QzException(QzErr::InvalidArgument);
        try {
            return entries.emplace(key, QzPtr<Value>(value)).second;
        } catch (std::bad_alloc const&) {
            throw QzException(QzErr::OutOfMemory);
        }
    }
    std::size_t size() const noexcept { return entries.size(); }

  protected:
    CountedKeyMap() = default;
    ~CountedKeyMap() override = default;

  private:
    std::map<uint64_t, QzPtr<Value>> entries;
};

class LinkNodeMap final : public CountedKeyMap<QzStringObject, QzIid::LinkNodeMapClass> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<LinkNodeMap> kIid{QzIid::LinkNodeMapClass};

    // No memory throws 101.
    static QzPtr<LinkNodeMap> create();

  private:
    LinkNodeMap() = default;
    ~LinkNodeMap() override = default;
};

class LinkMapMap final : public CountedKeyMap<LinkNodeMap, QzIid::LinkMapMapClass> {
    friend struct QzMaker;

  public:
    static QzPtr<LinkMapMap> create();

  private:
    LinkMapMap() = default;
    ~LinkMapMap() override = default;
};
