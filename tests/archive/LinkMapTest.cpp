// The hard-link maps: each key kept once, counted values, class numbers.
#include "archive/model/LinkMap.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ErrorCodes.h"

namespace {

// Pins down what LinkNodeMap and LinkMapMap promise their callers: a second insert under a used
// key answers false and leaves the first value in place, and a lookup of an absent key gives an
// empty pointer. The values of LinkMapMap are themselves LinkNodeMaps, so a device number leads to
// a map of inodes.
TEST(LinkMap, InodeMapKeepsTheFirstName) {
    QzPtr<LinkNodeMap> nodes = LinkNodeMap::create();
    QzPtr<QzStringObject> first(new QzStringObject(L"dir/first"));
    QzPtr<QzStringObject> second(new QzStringObject(L"dir/second"));
    EXPECT_FALSE(nodes->find(7));
    EXPECT_TRUE(nodes->insert(7, first.get()));
    EXPECT_FALSE(nodes->insert(7, second.get()));
    EXPECT_EQ(std::wstring(*nodes->find(7)), L"dir/first");
    // The largest 64-bit number is an ordinary key, not a reserved mark.
    EXPECT_TRUE(nodes->insert(UINT64_MAX, second.get()));
    EXPECT_EQ(nodes->size(), 2u);
    EXPECT_EQ(testsupport::codeOf([&] { nodes->insert(1, nullptr); }), 104u);
    EXPECT_EQ(nodes->getInterface(QzIid::LinkNodeMapClass), nodes.get());
    EXPECT_EQ(nodes->getInterface(QzIid::LinkMapMapClass), nullptr);
    // The map holds its own reference.
    EXPECT_EQ(first->addRef(), 3);
    // Undoes the addRef above, which made three with the holds of first and the map; no QzPtr
    // would release that extra one.
    first->release();
}

TEST(LinkMap, DeviceMapHoldsInodeMaps) {
    QzPtr<LinkMapMap> devices = LinkMapMap::create();
    QzPtr<LinkNodeMap> nodes = LinkNodeMap::create();
    QzPtr<LinkNodeMap> other = LinkNodeMap::create();
    EXPECT_TRUE(devices->insert(0x801, nodes.get()));
    EXPECT_FALSE(devices->insert(0x801, other.get()));
    EXPECT_EQ(devices->find(0x801), nodes);
    EXPECT_FALSE(devices->find(0x802));
    EXPECT_EQ(devices->getInterface(QzIid::LinkMapMapClass), devices.get());
    EXPECT_EQ(devices->getInterface(QzIid::LinkNodeMapClass), nullptr);
    // Two maps are independent of each other.
    QzPtr<LinkMapMap> second = LinkMapMap::create();
    EXPECT_FALSE(second->find(0x801));
}

}  // namespace
