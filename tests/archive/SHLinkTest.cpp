// Finding a link's target inside its archive: symbolic targets from the
// link's folder, hard ones from the root, chains and loops, links to folders
// on the way; and the ancestry test.
#include "archive/model/SHLink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/model/BaseArchiveItem.h"
#include "tests/support/ArchiveDoubles.h"

namespace {

using testsupport::LinkItem;
using testsupport::TreeArchive;

class SHLinkTest : public ::testing::Test {
  protected:
    QzArchiveItem* file(wchar_t const* path) {
        QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
        item->setName(path);
        kept.push_back(QzPtr<QzArchiveItemUpdate>(item.get()));
        return archive->root().addItem(item.get(), 0);
    }
    LinkItem* link(wchar_t const* path, wchar_t const* target, unsigned int kind = 1) {
        QzPtr<LinkItem> item = LinkItem::create(path, target, kind);
        kept.push_back(QzPtr<QzArchiveItemUpdate>(item.get()));
        EXPECT_TRUE(archive->root().addItem(item.get(), 0));
        return item.get();
    }
    QzArchiveItem* find(wchar_t const* path) { return archive->root().findItem(path, 0x90); }

    QzPtr<TreeArchive> archive = TreeArchive::create(1);
    std::vector<QzPtr<QzArchiveItemUpdate>> kept;
};

TEST_F(SHLinkTest, SymbolicFromItsFolderHardFromTheRoot) {
    QzArchiveItem* top = file(L"top");
    QzArchiveItem* inner = file(L"d/e/inner");
    EXPECT_EQ(SHLink::findLinkedItem(link(L"d/e/up", L"../../top")), top);
    EXPECT_EQ(SHLink::findLinkedItem(link(L"d/e/same", L"inner")), inner);
    EXPECT_EQ(SHLink::findLinkedItem(link(L"d/e/abs", L"/top")), top);
    EXPECT_EQ(SHLink::findLinkedItem(link(L"d/e/hard", L"d/e/inner", 2)), inner);
    EXPECT_EQ(SHLink::findLinkedItem(link(L"d/e/hardtop", L"top", 2)), top);
    EXPECT_EQ(SHLink::findLinkedItem(link(L"d/e/none", L"missing")), nullptr);
    // Above the root is nowhere.
    EXPECT_EQ(SHLink::findLinkedItem(link(L"d/above", L"../../top")), top);
    EXPECT_EQ(SHLink::findLinkedItem(top), top);  // no link: itself
    EXPECT_EQ(SHLink::findLinkedItem(nullptr), nullptr);
}

TEST_F(SHLinkTest, ChainsStopAfterThirtyOneLinks) {
    QzArchiveItem* target = file(L"target");
    // c0 -> target, c1 -> c0, ..., c31 -> c30: resolving c(k) follows k + 1 links.
    std::vector<LinkItem*> chain;
    for (int i = 0; i < 32; ++i) {
        std::wstring const name = L"c" + std::to_wstring(i);
        std::wstring const to = i == 0 ? L"target" : L"c" + std::to_wstring(i - 1);
        chain.push_back(link(name.c_str(), to.c_str()));
    }
    EXPECT_EQ(SHLink::findLinkedItem(chain[30]), target);   // 31 links
    EXPECT_EQ(SHLink::findLinkedItem(chain[31]), nullptr);  // 32 links
    EXPECT_EQ(SHLink::findLinkedItem(link(L"self", L"self")), nullptr);
    LinkItem* ping = link(L"ping", L"pong");
    link(L"pong", L"ping");
    EXPECT_EQ(SHLink::findLinkedItem(ping), nullptr);
}

TEST_F(SHLinkTest, FollowsAFolderLinkOnTheWay) {
    QzArchiveItem* deep = file(L"real/sub/deep");
    link(L"alias", L"real/sub");
    LinkItem* through = link(L"through", L"alias/deep");
    EXPECT_EQ(SHLink::findLinkedItem(through), deep);
    // The tree follows the link when asked for a folder path, and not with
    // the no-links bit.
    EXPECT_EQ(archive->root().findItem(L"alias/deep", 0x90), deep);
    EXPECT_EQ(archive->root().findItem(L"alias/deep", 0x8000090), nullptr);
    // A link to a file is no folder to pass through.
    link(L"tofile", L"real/sub/deep");
    EXPECT_EQ(SHLink::findLinkedItem(link(L"bad", L"tofile/x")), nullptr);
}

TEST_F(SHLinkTest, IsParent) {
    QzArchiveItem* deep = file(L"a/b/deep");
    QzArchiveItem* a = find(L"a");
    QzArchiveItem* b = find(L"a/b");
    QzArchiveItem* other = file(L"x/y");
    EXPECT_TRUE(SHLink::isParent(a, deep));
    EXPECT_TRUE(SHLink::isParent(b, deep));
    EXPECT_FALSE(SHLink::isParent(find(L"x"), deep));
    EXPECT_FALSE(SHLink::isParent(other, deep));  // no folder
    EXPECT_FALSE(SHLink::isParent(a, nullptr));
    EXPECT_TRUE(SHLink::isParent(nullptr, deep));
    EXPECT_FALSE(SHLink::isParent(deep, a));
}

}  // namespace
