// Walking a tree: flat and pre-order walks, kinds, required and excluded
// flags, the look-ahead of hasNext, reset, and the sorting iterator: keys,
// descending order, keys that sort nothing, replay, empty collections.
#include "archive/model/ArchiveIterator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/model/BaseArchiveItem.h"
#include "tests/support/ArchiveDoubles.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::TreeArchive;

// Holds a small tree shared by the tests: the root has files b and a and folders E and F; F holds
// x and folder G; G holds y and z. F and G exist only because item paths pass through them, while
// E is added as an item of its own, so only F and G carry 0x20.
class ArchiveIteratorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // b goes in before a, yet the walks expect a first, so the order comes from the collection
        // and not from insertion.
        for (wchar_t const* path : {L"b", L"a", L"F/x", L"F/G/y", L"F/G/z", L"E/"}) {
            QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
            item->setName(path);
            items.push_back(item);
            ASSERT_TRUE(archive->root().addItem(item.get(), 0));
        }
    }
    // Drains a fresh iterator and returns bare names, so F/G/y appears as y. The kinds must not be
    // 0: itemIterator then hands out a null pointer, and the loop here uses the iterator
    // unchecked.
    std::vector<std::wstring> walk(unsigned int kinds, bool recursive, unsigned int exclude = 0,
                                   Qz_ITEM_SORT sort = Qz_ITEM_SORT_NONE) {
        std::vector<std::wstring> names;
        QzPtr<QzIterator> it = archive->root().itemIterator(kinds, recursive, sort, exclude);
        while (QzArchiveItem* item = it->next())
            names.push_back(item->getName());
        return names;
    }
    using Names = std::vector<std::wstring>;

    QzPtr<TreeArchive> archive = TreeArchive::create(1);
    std::vector<QzPtr<BaseArchiveItem>> items;
};

TEST_F(ArchiveIteratorTest, WalksInPreOrderFoldersFirst) {
    EXPECT_EQ(walk(0x90, false), (Names{L"E", L"F", L"a", L"b"}));
    // Folders come first on each level, so G and its files y and z precede x, although x was added
    // to F earlier.
    EXPECT_EQ(walk(0x90, true), (Names{L"E", L"F", L"G", L"y", L"z", L"x", L"a", L"b"}));
    // Folders are not returned here but are still entered; otherwise y, z and x would be missing.
    EXPECT_EQ(walk(0x80, true), (Names{L"y", L"z", L"x", L"a", L"b"}));
    EXPECT_EQ(walk(0x10, true), (Names{L"E", L"F", L"G"}));
    // Virtual folders carry 0x20: excluding them still walks into them.
    EXPECT_EQ(walk(0x90, true, 0x20), (Names{L"E", L"y", L"z", L"x", L"a", L"b"}));
    // Required flag 0x20: only the virtual folders.
    EXPECT_EQ(walk(0x90 | 0x20, true), (Names{L"F", L"G"}));
    // A mask without any kind gives no iterator at all, not an empty one.
    EXPECT_FALSE(archive->root().itemIterator(0, true, Qz_ITEM_SORT_NONE, 0));
}

TEST_F(ArchiveIteratorTest, LookAheadAndReset) {
    QzPtr<QzIterator> it = archive->root().itemIterator(0x80, false, Qz_ITEM_SORT_NONE, 0);
    // The root's folders E and F come before its files, so the look-ahead must pass over both and
    // keep a for the following next.
    ASSERT_TRUE(it->hasNext());
    ASSERT_TRUE(it->hasNext());  // asking twice does not skip
    EXPECT_EQ(std::wstring(it->next()->getName()), L"a");
    EXPECT_EQ(std::wstring(it->next()->getName()), L"b");
    EXPECT_FALSE(it->hasNext());
    EXPECT_EQ(it->next(), nullptr);
    it->reset();
    EXPECT_EQ(std::wstring(it->next()->getName()), L"a");
    EXPECT_NE(it->getInterface(QzIid::Iterator), nullptr);
}

TEST_F(ArchiveIteratorTest, DescendingReversesTheWalk) {
    auto const down = static_cast<Qz_ITEM_SORT>(Qz_ITEM_SORT_DESCENDING | 0x6001);
    // The walk without a sort is y, z, x, a, b, and this is its exact reverse. Sorting by name
    // downwards would give z, y, x, b, a instead, so 0x6001 itself orders nothing.
    EXPECT_EQ(walk(0x80, true, 0, down), (Names{L"b", L"a", L"x", L"z", L"y"}));
    EXPECT_EQ(testsupport::codeOf(
                  [] { ArchiveSortIterator::create(nullptr, 0x90, true, Qz_ITEM_SORT_NAME, 0); }),
              104u);
    EXPECT_EQ(testsupport::codeOf([] { ArchiveIterator::create(nullptr, 0x90, true, 0); }), 104u);
}

TEST_F(ArchiveIteratorTest, FoldersOnlyStillEnterExcludedFolders) {
    // F and G are virtual; excluding them still reaches the real folder
    // below, and asking for folders alone returns no file.
    QzPtr<BaseArchiveItem> deep = BaseArchiveItem::create();
    deep->setName(L"F/G/H/");
    deep->setAttributes(0x10);
    ASSERT_TRUE(archive->root().addItem(deep.get(), 0));
    EXPECT_EQ(walk(0x10, true), (Names{L"E", L"F", L"G", L"H"}));
    EXPECT_EQ(walk(0x10, true, 0x20), (Names{L"E", L"H"}));
    // A flat walk does not enter F, so with the virtual folders excluded H stays out of reach and
    // only E is left.
    EXPECT_EQ(walk(0x10, false, 0x20), (Names{L"E"}));
}

TEST_F(ArchiveIteratorTest, LookAheadInARecursiveWalkSkipsNothing) {
    // Any mix of hasNext and next hands out the same sequence as next alone.
    Names const plain = walk(0x90, true);
    // The four bits say before which steps hasNext is asked, repeating every four steps. Pattern 5
    // asks before steps 0, 2, 4 and so on; pattern 0 never asks. The walk has eight items, so the
    // end comes at step 8, which uses bit 0: odd patterns leave through hasNext, even ones through
    // a null from next.
    for (unsigned int pattern = 0; pattern < 16; ++pattern) {
        QzPtr<QzIterator> it = archive->root().itemIterator(0x90, true, Qz_ITEM_SORT_NONE, 0);
        Names names;
        for (unsigned int step = 0;; ++step) {
            if (pattern & (1u << (step % 4))) {
                bool const more = it->hasNext();
                EXPECT_EQ(more, it->hasNext());
                if (!more) break;
            }
            QzArchiveItem* item = it->next();
            if (!item) break;
            names.push_back(item->getName());
        }
        EXPECT_EQ(names, plain) << pattern;
        // The end is stable: further calls neither restart the walk nor return an old item.
        EXPECT_EQ(it->next(), nullptr);
        EXPECT_FALSE(it->hasNext());
    }
}

TEST_F(ArchiveIteratorTest, ResetDeepInARecursiveWalkStartsOver) {
    // Reset after any number of steps, also from inside G, walks it all again.
    Names const plain = walk(0x90, true);
    // Covers 0 to 8 items taken, so reset also runs on an untouched iterator and on one whose last
    // item is already out. After 4 items the last one was y, inside G.
    for (size_t taken = 0; taken <= plain.size(); ++taken) {
        QzPtr<QzIterator> it = archive->root().itemIterator(0x90, true, Qz_ITEM_SORT_NONE, 0);
        for (size_t step = 0; step < taken; ++step)
            ASSERT_NE(it->next(), nullptr);
        it->reset();
        Names names;
        while (QzArchiveItem* item = it->next())
            names.push_back(item->getName());
        EXPECT_EQ(names, plain) << taken;
    }
}

TEST(ArchiveIteratorDeep, AChainTwoThousandFoldersDeepIsWalkedInOrder) {
    // One level per folder: the walk goes down and comes back up without
    // a frame per level.
    constexpr int kDepth = 2000;  // about as deep as a stored path may go
    QzPtr<TreeArchive> archive = TreeArchive::create(1);
    std::wstring path;
    // Adding the single leaf below creates all 2000 folders from its path.
    for (int depth = 0; depth < kDepth; ++depth)
        path += L"d/";
    QzPtr<BaseArchiveItem> leaf = BaseArchiveItem::create();
    leaf->setName((path + L"leaf").c_str());
    ASSERT_TRUE(archive->root().addItem(leaf.get(), 0));
    // A file on the root sorts after folder d, so the step from leaf to z has to climb through
    // every level at once.
    QzPtr<BaseArchiveItem> top = BaseArchiveItem::create();
    top->setName(L"z");
    ASSERT_TRUE(archive->root().addItem(top.get(), 0));
    QzPtr<QzIterator> it = archive->root().itemIterator(0x90, true, Qz_ITEM_SORT_NONE, 0);
    for (int depth = 0; depth < kDepth; ++depth) {
        QzArchiveItem* item = it->next();
        ASSERT_NE(item, nullptr) << depth;
        ASSERT_EQ(std::wstring(item->getName()), L"d") << depth;
    }
    QzArchiveItem* item = it->next();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::wstring(item->getName()), L"leaf");
    item = it->next();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::wstring(item->getName()), L"z");
    EXPECT_EQ(it->next(), nullptr);
}

TEST_F(ArchiveIteratorTest, SortKeysOrderTheWalk) {
    auto const key = [](uint32_t k) { return static_cast<Qz_ITEM_SORT>(k); };
    // The name key orders the whole recursive result as one list: a and b from the root come
    // before x from F and y and z from G.
    EXPECT_EQ(walk(0x80, true, 0, key(0x0001)), (Names{L"a", L"b", L"x", L"y", L"z"}));
    EXPECT_EQ(walk(0x80, true, 0, key(0x8001)), (Names{L"z", L"y", L"x", L"b", L"a"}));
    // With 0x1001 each folder's contents stay behind the folder, which for this tree equals the
    // unsorted walk.
    EXPECT_EQ(walk(0x90, true, 0, key(0x1001)),
              (Names{L"E", L"F", L"G", L"y", L"z", L"x", L"a", L"b"}));
    // Keys without a comparator keep the walk order; DESCENDING reverses it.
    Names const order = walk(0x90, true);
    for (uint32_t none : {0x1002u, 0x6001u, 0x000Bu})
        EXPECT_EQ(walk(0x90, true, 0, key(none)), order) << std::hex << none;
    Names reversed(order.rbegin(), order.rend());
    EXPECT_EQ(walk(0x90, true, 0, key(0x8000)), reversed);
    // Of these bits only 0x8000 has an effect; the remaining 0x5002 selects no order.
    EXPECT_EQ(walk(0x90, true, 0, key(0x9002 | 0x4000)), reversed);
}

TEST_F(ArchiveIteratorTest, SortedIteratorReplaysAfterReset) {
    QzPtr<QzIterator> it = archive->root().itemIterator(0x90, true, Qz_ITEM_SORT_NAME, 0);
    // Any sort other than NONE switches to another iterator class, and that class does not answer
    // to the plain iterator's id.
    EXPECT_NE(it->getInterface(QzIid::ArchiveSortIteratorClass), nullptr);
    EXPECT_EQ(it->getInterface(QzIid::ArchiveIteratorClass), nullptr);
    Names first;
    while (it->hasNext())
        first.push_back(it->next()->getName());
    EXPECT_EQ(it->next(), nullptr);
    it->reset();
    Names again;
    while (QzArchiveItem* item = it->next())
        again.push_back(item->getName());
    EXPECT_EQ(first, again);
    EXPECT_EQ(first.size(), 8u);
}

TEST(ArchiveIteratorEmpty, EmptyAndSilentCollections) {
    QzPtr<TreeArchive> empty = TreeArchive::create(1);
    for (Qz_ITEM_SORT sort : {Qz_ITEM_SORT_NONE, Qz_ITEM_SORT_NAME}) {
        for (bool recursive : {false, true}) {
            QzPtr<QzIterator> it = empty->root().itemIterator(0x90, recursive, sort, 0);
            EXPECT_FALSE(it->hasNext());
            EXPECT_EQ(it->next(), nullptr);
            it->reset();
            EXPECT_FALSE(it->hasNext());
        }
    }
    // A collection that hands out no iterator cannot be sorted.
    QzPtr<testsupport::NullArchiveRoot> silent(new testsupport::NullArchiveRoot());
    // The error comes out of create itself, before any call to next. The plain iterator below
    // accepts the same collection and simply ends at once.
    EXPECT_EQ(testsupport::codeOf([&] {
                  ArchiveSortIterator::create(silent.get(), 0x90, true, Qz_ITEM_SORT_NAME, 0);
              }),
              102u);
    QzPtr<QzIterator> flat = ArchiveIterator::create(silent.get(), 0x90, true, 0);
    EXPECT_EQ(flat->next(), nullptr);
}

}  // namespace
