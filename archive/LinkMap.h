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

#include "archive/QzArchiveIids.h"
#include "foundation/QzObjBase.h"

class LinkNodeMap final : public QzImplements<QzObject> {
  public:
    // No memory throws 101.
    static QzPtr<LinkNodeMap> create();

    // Only 188, with this map.
    void* getInterface(unsigned int id) override;

    // Empty when the key is absent.
    QzPtr<QzStringObject> find(uint64_t key) const;
    // False, and the old value kept, when the key is present. A null value
    // throws 104.
    bool insert(uint64_t key, QzStringObject* value);
    std::size_t size() const noexcept { return entries.size(); }

  private:
    LinkNodeMap() = default;
    ~LinkNodeMap() override = default;

    std::map<uint64_t, QzPtr<QzStringObject>> entries;
};

class LinkMapMap final : public QzImplements<QzObject> {
  public:
    static QzPtr<LinkMapMap> create();

    // Only 189, with this map.
    void* getInterface(unsigned int id) override;

    QzPtr<LinkNodeMap> find(uint64_t key) const;
    bool insert(uint64_t key, LinkNodeMap* value);
    std::size_t size() const noexcept { return entries.size(); }

  private:
    LinkMapMap() = default;
    ~LinkMapMap() override = default;

    std::map<uint64_t, QzPtr<LinkNodeMap>> entries;
};
