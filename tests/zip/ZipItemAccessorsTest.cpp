// The raw header accessors of a ZIP entry through its ZIP interface, the
// fresh header layout record, the alternate-stream iterator (refusal, empty
// chain, reset, holding the chain), and the chain count that cuts a chain
// which comes back on itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/model/AltStream.h"
#include "foundation/object/QzIterator.h"
#include "zip/ZipAltStreamIterator.h"
#include "zip/ZipArchiveItem.h"

namespace {

// Sets nothing but the name, so the other fields keep their creation values and a test can check
// those defaults.
QzPtr<ZipArchiveItem> named(wchar_t const* name) {
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setName(name);
    return item;
}

// A null item gives an empty string, and characters are narrowed by a plain cast, so this suits
// ASCII names only.
std::string nameOf(QzArchiveItem* item) {
    std::string out;
    for (wchar_t const* p = item ? item->getName() : L""; *p; ++p)
        out.push_back(static_cast<char>(*p));
    return out;
}

TEST(ZipItemAccessorsTest, HeaderFieldsAnswerThroughTheZipInterface) {
    QzPtr<ZipArchiveItem> item = named(L"f");
    auto* zip = qzQuery<QzZipArchiveItem>(item);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip->getExtraData(), nullptr);
    EXPECT_EQ(zip->getExtraSize(), 0u);
    EXPECT_EQ(zip->getVersionCreatedBy(), 0x0041);
    EXPECT_EQ(zip->getVersionToExtract(), 10);

    item->setGeneralFlags(0x0808);
    item->setInternalAttributes(0x0005);
    item->setVersionCreatedBy(0x031E);
    item->setVersionToExtract(45);
    // One whole extra field: id 0x1234 with its low byte first, data size 2, then the two data
    // bytes, 4 + 2 = 6 in all.
    unsigned char const extra[] = {0x34, 0x12, 2, 0, 'a', 'b'};
    item->setExtraData(extra, sizeof extra);
    EXPECT_EQ(zip->getGeneralFlags(), 0x0808);
    EXPECT_EQ(zip->getInternalAttributes(), 0x0005);
    EXPECT_EQ(zip->getVersionCreatedBy(), 0x031E);
    EXPECT_EQ(zip->getVersionToExtract(), 45);
    // Must stop the test when null, since the next check reads six bytes through this pointer.
    ASSERT_NE(zip->getExtraData(), nullptr);
    EXPECT_EQ(std::vector<unsigned char>(zip->getExtraData(), zip->getExtraData() + 6),
              std::vector<unsigned char>(extra, extra + 6));
    EXPECT_EQ(zip->getExtraSize(), 6u);
    // The flag is still clear after setExtraData as well, so handing over the whole block does not
    // count as a change either.
    EXPECT_EQ(item->getFlags() & ZipItemFlag::ExtraChanged, 0u) << "reading changes nothing";

    ZipArchiveItem::HeaderInfo const info;
    EXPECT_EQ(info.totalSize, 0u);
    EXPECT_TRUE(info.nameBytes.isEmpty());
    EXPECT_TRUE(info.commentBytes.isEmpty());
    EXPECT_EQ(info.nameLength + info.commentLength + info.extraLength + info.zip64Length, 0);
    EXPECT_EQ(info.extraMode, 5);
    EXPECT_EQ(info.flags, 0u);
}

TEST(ZipItemAccessorsTest, IteratorWalksTheChainAndHoldsIt) {
    QzPtr<ZipArchiveItem> main = named(L"f");
    EXPECT_FALSE(main->itemIterator(0x10, false, Qz_ITEM_SORT_NONE, 0)) << "files only";

    // An entry without streams still answers mask 0x80 with an iterator, one that is at its end
    // from the start; only the refused mask above gives null.
    QzPtr<QzIterator> empty = main->itemIterator(0x80, false, Qz_ITEM_SORT_NONE, 0);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->hasNext());
    EXPECT_EQ(empty->next(), nullptr);
    // The cast brings both sides to the same base pointer type; the object answers for its own
    // interface and gives null for one it lacks.
    EXPECT_EQ(empty->getInterface(QzIid::Iterator), static_cast<QzIterator*>(empty.get()));
    EXPECT_EQ(empty->getInterface(QzIid::ArchiveItem), nullptr);

    // Added as c, a, b but expected as "abc" below: the chain is ordered by name, not by
    // insertion.
    for (wchar_t const* name : {L"c", L"a", L"b"})
        main->addAltStream(named(name).get(), Qz_ALT_STREAM_NTFS_STREAM);
    EXPECT_EQ(main->getAltStreamCount(), 3u);
    QzPtr<QzIterator> walk = main->itemIterator(0x80, false, Qz_ITEM_SORT_NONE, 0);
    // The iterator keeps the main entry and so the chain alive.
    main = nullptr;
    // The second round starts after reset(), so it passes only if the walk goes back to the first
    // stream.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::string seen;
        while (walk->hasNext())
            seen += nameOf(walk->next());
        EXPECT_EQ(seen, "abc");
        // Past the end next() keeps giving null and does not wrap round to the first stream.
        EXPECT_EQ(walk->next(), nullptr);
        EXPECT_FALSE(walk->hasNext());
        walk->reset();
    }
}

// A node of a chain shaped at will, cycles included.
struct Node {
    // Null ends a chain, so a straight chain needs no work on its last node.
    Node* next = nullptr;
};

TEST(ZipItemAccessorsTest, ChainCountCutsACycleWhereItCloses) {
    struct Case {
        char const* what;
        uint32_t nodes;
        int backTo;  // where the last node leads: -1 nowhere
    } const cases[] = {
        {"one node", 1, -1},
        {"straight", 7, -1},
        {"node on itself", 1, 0},
        {"last on itself", 6, 5},
        {"whole ring", 5, 0},
        {"ring behind a tail", 9, 4},
        {"long tail, short ring", 1000, 997},
        {"long ring", 1025, 1},
    };
    // The cast gives the template a node type to deduce, which a bare nullptr would not.
    EXPECT_EQ(qzChainLength(static_cast<Node*>(nullptr), [](Node* n) { return n->next; }), 0u);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Sized once and not grown afterwards, because the nodes point at each other inside this
        // vector.
        std::vector<Node> chain(c.nodes);
        // Written as i + 1 < nodes so that the unsigned count is never lowered below zero.
        for (uint32_t i = 0; i + 1 < c.nodes; ++i)
            chain[i].next = &chain[i + 1];
        // With 9 nodes and backTo 4, node 8 leads to node 4: nodes 0 to 3 form the tail and 4 to 8
        // the ring.
        if (c.backTo >= 0) chain.back().next = &chain[static_cast<size_t>(c.backTo)];
        // Each node counts once however the chain closes, so the 9 nodes with a ring of five still
        // give 9.
        EXPECT_EQ(qzChainLength(&chain[0], [](Node* n) { return n->next; }), c.nodes);
    }
}

}  // namespace
