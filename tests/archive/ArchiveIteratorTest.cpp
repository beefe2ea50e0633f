// Walking a tree: flat and pre-order walks, kinds, required and excluded
// flags, the look-ahead of hasNext, reset, and the sorting iterator's
// descending order.
#include "archive/ArchiveIterator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/BaseArchiveItem.h"
#include "tests/support/ArchiveDoubles.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::TreeArchive;

class ArchiveIteratorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (wchar_t const* path : {L"b", L"a", L"F/x", L"F/G/y", L"F/G/z", L"E/"}) {
            QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
            item->setName(path);
            items.push_back(item);
            ASSERT_TRUE(archive->root().addItem(item.get(), 0));
        }
    }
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
    EXPECT_EQ(walk(0x90, true), (Names{L"E", L"F", L"G", L"y", L"z", L"x", L"a", L"b"}));
    EXPECT_EQ(walk(0x80, true), (Names{L"y", L"z", L"x", L"a", L"b"}));
    EXPECT_EQ(walk(0x10, true), (Names{L"E", L"F", L"G"}));
    // Virtual folders carry 0x20: excluding them still walks into them.
    EXPECT_EQ(walk(0x90, true, 0x20), (Names{L"E", L"y", L"z", L"x", L"a", L"b"}));
    // Required flag 0x20: only the virtual folders.
    EXPECT_EQ(walk(0x90 | 0x20, true), (Names{L"F", L"G"}));
    EXPECT_FALSE(archive->root().itemIterator(0, true, Qz_ITEM_SORT_NONE, 0));
}

TEST_F(ArchiveIteratorTest, LookAheadAndReset) {
    QzPtr<QzIterator> it = archive->root().itemIterator(0x80, false, Qz_ITEM_SORT_NONE, 0);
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
    EXPECT_EQ(walk(0x80, true, 0, down), (Names{L"b", L"a", L"x", L"z", L"y"}));
    EXPECT_EQ(testsupport::codeOf(
                  [] { ArchiveSortIterator::create(nullptr, 0x90, true, Qz_ITEM_SORT_NAME, 0); }),
              104u);
    EXPECT_EQ(testsupport::codeOf([] { ArchiveIterator::create(nullptr, 0x90, true, 0); }), 104u);
}

}  // namespace
