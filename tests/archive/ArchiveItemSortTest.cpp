// Item orders: the keys that sort nothing, the order each sorting key
// gives on entries with the edges that matter (case, missing extensions and
// comments, 64-bit sizes, dates before 1970, ratio rounding, segments), full
// paths compared component by component, and for every comparator the laws
// of a strict weak order over all triples of a varied tree.
#include "archive/model/ArchiveItemSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "archive/model/ArchiveIterator.h"
#include "archive/model/BaseArchiveItem.h"
#include "tests/support/ArchiveDoubles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TestLocale.h"

namespace {

using testsupport::TreeArchive;
using Names = std::vector<std::wstring>;

// An entry whose every sorted value can be set.
class SortItem final : public BaseArchiveItem {
  public:
    // The constructor is private, so entries are made here and held by reference count from the
    // start.
    static QzPtr<SortItem> create(wchar_t const* name) {
        QzPtr<SortItem> item(new SortItem());
        item->setName(name);
        return item;
    }
    // A missing comment is reported as null, which keeps it apart from a comment with empty text;
    // the comment orders put the missing one first.
    wchar_t const* getComment() override { return hasComment ? comment.c_str() : nullptr; }
    unsigned int getCheckSum() override { return checkSum; }
    Qz_COMPRESS_METHOD getCompressMethodID() override { return method; }
    // Answers from the field and not from the sizes, so a test can set ratios such as a negative
    // one or NaN independently of size and compressed size.
    double getCompressRatio() override { return ratio; }

    void setComment(wchar_t const* text) override {
        hasComment = text != nullptr;
        comment = text;
    }
    bool hasComment = false;
    QzString comment;
    unsigned int checkSum = 0;
    Qz_COMPRESS_METHOD method = Qz_COMPRESS_STORE;
    double ratio = 0.0;

  private:
    // With both private, an entry cannot be put on the stack or deleted directly by a test; it
    // lives and dies by its references.
    SortItem() = default;
    ~SortItem() override = default;
};

using Items = std::vector<QzPtr<SortItem>>;

// Keeps the order of the list, and the tests rely on that when they set values by index: items[0]
// is the first name given.
Items named(std::initializer_list<wchar_t const*> names) {
    Items items;
    for (wchar_t const* name : names)
        items.push_back(SortItem::create(name));
    return items;
}

// Sorted as the sorting iterator does for key (without DESCENDING).
Names sortedBy(Items const& items, uint32_t key) {
    QzArchiveItemLess const less = qzArchiveItemLessFor(key);
    EXPECT_NE(less, nullptr) << std::hex << key;
    // EXPECT records the missing comparator but does not stop, and std::sort would then call
    // through a null pointer. The empty list makes the caller's comparison fail instead.
    if (!less) return {};
    std::vector<QzArchiveItem*> order;
    for (QzPtr<SortItem> const& item : items)
        order.push_back(item.get());
    // std::sort is not stable, so entries that compare equal may end up in either order. An exact
    // expected list is possible only where the comparator breaks ties, as most of them do by name.
    std::sort(order.begin(), order.end(), less);
    Names names;
    for (QzArchiveItem* item : order)
        names.push_back(item->getName());
    return names;
}

TEST(ArchiveItemSortKeys, ModifiersNoComparatorTakesSortNothing) {
    // 0 and 0x000B lie outside the keys 1 to 0x000A. The others add modifiers that do not fit:
    // 0x2000 (collation) and 0x4000 (ignore case) together, 0x1000 (full path) on an extension or
    // comment, or a text modifier on a size, date or position.
    for (uint32_t key : {0x0000u, 0x000Bu, 0x6001u, 0x7001u, 0x1002u, 0x1009u, 0x2003u, 0x4004u,
                         0x400Au, 0x8001u})  // the iterator strips DESCENDING before it asks
        EXPECT_EQ(qzArchiveItemLessFor(key), nullptr) << std::hex << key;
}

TEST(ArchiveItemSortNames, CaseDecidesOnlyInThePlainForm) {
    Items const items = named({L"b.txt", L"a.TXT", L"A.txt"});
    EXPECT_EQ(sortedBy(items, 0x0001), (Names{L"A.txt", L"a.TXT", L"b.txt"}));
    Names const icase = sortedBy(items, 0x4001);
    // Only the last place is certain: a.TXT and A.txt compare equal here, and the sort may leave
    // them either way round.
    EXPECT_EQ(icase.back(), L"b.txt");
    QzArchiveItemLess const icaseLess = qzArchiveItemLessFor(0x4001);
    EXPECT_TRUE(!icaseLess(items[1].get(), items[2].get()) &&
                !icaseLess(items[2].get(), items[1].get()))
        << "a.TXT and A.txt are equal ignoring case";
}

TEST(ArchiveItemSortExtensions, NoExtensionFirstThenByExtensionThenByName) {
    EXPECT_EQ(sortedBy(named({L"README", L"notes.txt", L"data.bin", L"b.txt"}), 0x0002),
              (Names{L"README", L"data.bin", L"b.txt", L"notes.txt"}));
    // The last "." counts wherever it is; a trailing one gives an empty
    // extension, which is still one.
    EXPECT_EQ(sortedBy(named({L".profile", L"archive.tar.gz", L"trailing.", L"plain"}), 0x0002),
              (Names{L"plain", L"trailing.", L"archive.tar.gz", L".profile"}));
    // By character code the extensions run Bin, TXT, txt, so b.TXT precedes a.txt. Ignoring case
    // the last two extensions tie, and the names put a.txt first.
    Items const mixed = named({L"a.txt", L"b.TXT", L"c.Bin"});
    EXPECT_EQ(sortedBy(mixed, 0x0002), (Names{L"c.Bin", L"b.TXT", L"a.txt"}));
    EXPECT_EQ(sortedBy(mixed, 0x4002), (Names{L"c.Bin", L"a.txt", L"b.TXT"}));
}

TEST(ArchiveItemSortComments, MissingCommentFirstTiesByName) {
    Items items = named({L"d", L"c", L"b", L"a"});
    items[0]->setComment(L"beta");
    items[2]->setComment(L"Alpha");
    items[3]->setComment(L"beta");
    // c has none and comes first; d and a share one and sort by name.
    EXPECT_EQ(sortedBy(items, 0x0009), (Names{L"c", L"b", L"a", L"d"}));
    items[2]->setComment(L"gamma");
    EXPECT_EQ(sortedBy(items, 0x0009), (Names{L"c", L"a", L"d", L"b"}));
    // b now has BETA, which equals beta when case is ignored, so a, b and d all tie and the names
    // order them. By character code BETA would have put b ahead of the other two.
    items[2]->setComment(L"BETA");
    EXPECT_EQ(sortedBy(items, 0x4009), (Names{L"c", L"a", L"b", L"d"}));
}

TEST(ArchiveItemSortValues, EachValueKeyWithItsEdges) {
    uint64_t const GiB = 1ull << 30;
    {
        // 4 GiB is 2 to the power 32, whose low 32 bits are zero. Compared in 32 bits it would tie
        // with the unset sizes of x and y and come first by name; the expected list has it after
        // both.
        Items items = named({L"five", L"four", L"y", L"x"});
        items[0]->setSize(5 * GiB);
        items[1]->setSize(4 * GiB);
        EXPECT_EQ(sortedBy(items, 0x0003), (Names{L"x", L"y", L"four", L"five"}));
        items[0]->setCompressSize(1);
        items[3]->setCompressSize(5 * GiB);
        EXPECT_EQ(sortedBy(items, 0x0005), (Names{L"four", L"y", L"five", L"x"}));
    }
    {
        // Unsigned counts: the unset date first, a date before 1970 last.
        Items items = named({L"before1970", L"unset", L"later", L"early"});
        // Cast to unsigned, -86400 wraps to 2 to the power 64 minus 86400, larger than the other
        // dates here, which is why the oldest date sorts last.
        items[0]->setDate(QzDate(static_cast<unsigned long long>(-86400LL)), Qz_DATE_MODIFY);
        items[2]->setDate(QzDate(2000000000ull), Qz_DATE_MODIFY);
        items[3]->setDate(QzDate(1000ull), Qz_DATE_MODIFY);
        EXPECT_EQ(sortedBy(items, 0x0004), (Names{L"unset", L"early", L"later", L"before1970"}));
    }
    {
        // 33.33331 and 33.33334 both give 333333: the names decide.
        Items items = named({L"b", L"a", L"c", L"grew"});
        items[0]->ratio = 33.33331;
        items[1]->ratio = 33.33334;
        // Scaled by 10000 this is about 333335, above the tied pair. The negative ratio below must
        // stay negative through the scaling, or it would not come first.
        items[2]->ratio = 33.3335;
        items[3]->ratio = -12.5;
        EXPECT_EQ(sortedBy(items, 0x0006), (Names{L"grew", L"a", L"b", L"c"}));
    }
    {
        Items items = named({L"bz", L"z", L"stored", L"deflated"});
        // Methods are ordered by number, not by name text. The two entries with 8 tie and fall
        // back to their names, deflated before z, and 12 follows them.
        items[0]->method = static_cast<Qz_COMPRESS_METHOD>(12);
        items[3]->method = static_cast<Qz_COMPRESS_METHOD>(8);
        items[1]->method = static_cast<Qz_COMPRESS_METHOD>(8);
        EXPECT_EQ(sortedBy(items, 0x0007), (Names{L"stored", L"deflated", L"z", L"bz"}));
    }
    {
        Items items = named({L"high", L"low", L"b0", L"a0"});
        // Read as a signed number this would be -1 and sort first; its place at the end shows an
        // unsigned comparison.
        items[0]->checkSum = 0xFFFFFFFFu;
        items[1]->checkSum = 1;
        EXPECT_EQ(sortedBy(items, 0x0008), (Names{L"a0", L"b0", L"low", L"high"}));
    }
    {
        // Segment first: segment 1 at offset 0 after all of segment 0.
        Items items = named({L"s1o0", L"s0o9", L"s0o1", L"s1o0b"});
        items[0]->setStreamPosition(0, 1, 0);
        // The low 32 bits of this offset are zero, so a comparison cut to 32 bits would wrongly
        // place s0o9 before s0o1, whose offset is 1.
        items[1]->setStreamPosition(9ull << 32, 0, 0);
        items[2]->setStreamPosition(1, 0, 0);
        items[3]->setStreamPosition(0, 1, 0);
        EXPECT_EQ(sortedBy(items, 0x000A), (Names{L"s0o1", L"s0o9", L"s1o0", L"s1o0b"}));
    }
}

// A tree whose paths make the joined-text order and the per-folder name
// order disagree: "a/" sorts after "a#/q" by characters but the folder a
// sorts before the file a! by name.
class ArchiveItemSortTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // Twelve paths give sixteen entries, because A, Z, a# and a/B come into being from the
        // paths below them. Names differing in case alone, such as b.txt and B or a and A, are
        // there for the orders that ignore case.
        for (wchar_t const* path : {L"a/", L"a!", L"a#/q", L"a/b.txt", L"z.txt", L"A/c", L"a b",
                                    L"a/B/x", L"a.txt", L"ab/", L"a/b.txt2", L"Z/a"}) {
            QzPtr<SortItem> item = SortItem::create(path);
            if (std::wstring(path).back() == L'/') item->setAttributes(0x10);
            // The second reference lets a test change an entry's values by index after it is in
            // the tree. The folders made from paths are not in this list, only in all.
            items.push_back(item);
            ASSERT_TRUE(archive->root().addItem(item.get(), 0)) << std::wstring(path).c_str();
        }
        QzPtr<QzIterator> it =
            archive->root().itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
        while (QzArchiveItem* entry = it->next())
            all.push_back(entry);
    }
    // Goes through the tree's iterator and not the comparator alone, because descending order is
    // the iterator's work: the comparator lookup gives null for a key with 0x8000 set.
    Names fullNamesBy(Qz_ITEM_SORT sort) {
        Names names;
        QzPtr<QzIterator> it = archive->root().itemIterator(QzItemKind::All, true, sort, 0);
        QzString full;
        while (QzArchiveItem* entry = it->next()) {
            // The final true empties the string first; without it each path would be appended to
            // the one before.
            entry->getFullName(full, nullptr, true);
            names.push_back(full.c_str());
        }
        return names;
    }

    QzPtr<TreeArchive> archive = TreeArchive::create(1);
    Items items;
    std::vector<QzArchiveItem*> all;  // every entry of the tree, folders too
};

TEST_F(ArchiveItemSortTree, FullPathsSortComponentByComponent) {
    // Paths are compared one component at a time. The component a is a prefix of "a b" and so
    // comes first, and everything under a/ precedes "a b". As joined text the space, which is
    // below the slash, would reverse that.
    EXPECT_EQ(fullNamesBy(static_cast<Qz_ITEM_SORT>(0x1001)),
              (Names{L"A/", L"A/c", L"Z/", L"Z/a", L"a/", L"a/B/", L"a/B/x", L"a/b.txt",
                     L"a/b.txt2", L"a b", L"a!", L"a#/", L"a#/q", L"a.txt", L"ab/", L"z.txt"}));
    Names const down = fullNamesBy(static_cast<Qz_ITEM_SORT>(0x9001));
    EXPECT_EQ(down.front(), L"z.txt");
    EXPECT_EQ(down.back(), L"A/");
    // Ignoring case, A/ and a/ are one folder name: each folder still comes
    // right before what it holds, and a! after both.
    Names const icase = fullNamesBy(static_cast<Qz_ITEM_SORT>(0x5001));
    // Gives an entry's position in the list. Since A/ and a/ tie here, the test compares pairs of
    // positions and does not demand one exact list.
    auto const at = [&](wchar_t const* name) {
        return std::find(icase.begin(), icase.end(), name) - icase.begin();
    };
    EXPECT_LT(at(L"a/"), at(L"a/b.txt"));
    EXPECT_LT(at(L"A/"), at(L"A/c"));
    EXPECT_LT(at(L"A/c"), at(L"a!"));
    EXPECT_LT(at(L"a/b.txt"), at(L"a!"));
    EXPECT_LT(at(L"a#/q"), at(L"z.txt"));
}

// The laws of a strict weak order, over every triple.
void expectStrictWeakOrder(std::vector<QzArchiveItem*> const& all, QzArchiveItemLess less,
                           uint32_t key) {
    QzString nx, ny, nz;
    auto const name = [](QzArchiveItem* item, QzString& out) {
        item->getFullName(out, nullptr, true);
        return std::wstring(out.c_str() ? out.c_str() : L"");
    };
    // Equal in the sense a sort uses: neither entry goes before the other. The entries themselves
    // may differ.
    auto const equiv = [less](QzArchiveItem* a, QzArchiveItem* b) {
        return !less(a, b) && !less(b, a);
    };
    for (QzArchiveItem* x : all) {
        // A fatal assertion in this helper leaves the helper alone, so after a failure the calling
        // test still moves on to its next key.
        ASSERT_FALSE(less(x, x)) << std::hex << key << " irreflexive: " << name(x, nx).c_str();
        for (QzArchiveItem* y : all) {
            ASSERT_FALSE(less(x, y) && less(y, x))
                << std::hex << key << " asymmetric: " << name(x, nx).c_str() << " "
                << name(y, ny).c_str();
            for (QzArchiveItem* z : all) {
                if (less(x, y) && less(y, z)) {
                    ASSERT_TRUE(less(x, z))
                        << std::hex << key << " transitive: " << name(x, nx).c_str() << " < "
                        << name(y, ny).c_str() << " < " << name(z, nz).c_str();
                }
                // This law catches what transitivity of less misses. If NaN compared equal to
                // every ratio, 10 and NaN would tie, NaN and 20 would tie, yet 10 sorts before 20,
                // and std::sort may not be given such an order.
                if (equiv(x, y) && equiv(y, z)) {
                    ASSERT_TRUE(equiv(x, z))
                        << std::hex << key << " equivalence: " << name(x, nx).c_str() << " ~ "
                        << name(y, ny).c_str() << " ~ " << name(z, nz).c_str();
                }
            }
        }
    }
}

TEST_F(ArchiveItemSortTree, EveryComparatorIsAStrictWeakOrder) {
    // Values with ties, wrapping and a ratio that is no number.
    uint64_t const values[] = {0, 5, 5, 1ull << 32, ~0ull};
    // Each value is picked with its own offset or cycle, so ties in one key do not line up with
    // ties in another. Entry 1 gets size 5, compressed size 2 to the power 32 and date 5.
    for (std::size_t i = 0; i < items.size(); ++i) {
        SortItem& item = *items[i];
        item.setSize(values[i % 5]);
        item.setCompressSize(values[(i + 2) % 5]);
        item.setDate(QzDate(values[(i + 1) % 5]), Qz_DATE_MODIFY);
        item.setStreamPosition(values[i % 3], static_cast<unsigned int>(i % 2), 0);
        // The cast keeps the low 32 bits, so 2 to the power 32 becomes 0 and ties with the entries
        // given 0.
        item.checkSum = static_cast<unsigned int>(values[i % 4]);
        item.method = static_cast<Qz_COMPRESS_METHOD>(i % 3 == 0 ? 8 : 0);
        // NaN has no order of its own, and 1e300 is beyond any integer type once scaled. Entries 2
        // and 3 get the ordinary ratios 20 and 0.
        item.ratio = i % 4 == 0 ? std::nan("") : (i % 4 == 1 ? 1e300 : 10.0 * (i % 3));
        // A third of the entries have no comment, and the rest have x or X, which tie when case is
        // ignored and differ otherwise.
        if (i % 3 != 0) item.setComment(i % 3 == 1 ? L"x" : L"X");
    }
    for (uint32_t key : {0x1u, 0x4001u, 0x2001u, 0x1001u, 0x5001u, 0x3001u, 0x2u, 0x4002u, 0x2002u,
                         0x9u, 0x4009u, 0x2009u, 0x3u, 0x4u, 0x5u, 0x6u, 0x7u, 0x8u, 0xAu}) {
        QzArchiveItemLess less = qzArchiveItemLessFor(key);
        ASSERT_NE(less, nullptr);
        expectStrictWeakOrder(all, less, key);
    }
}

// In a locale with a real collation the Locale forms follow it: "a" and "A"
// sort together before "b".
TEST(ArchiveItemSortLocale, LocaleFormsFollowTheCollation) {
    std::string why;
    std::string const name = "en_US.UTF-8";
    std::string const locpath = testsupport::TestLocales::instance().build(
        name,
        [&](std::string const& dir) {
            return testsupport::runQuietly(
                {"localedef", "-i", "en_US", "-f", "UTF-8", dir + "/" + name});
        },
        why, testsupport::TestLocales::Loads);
    // An empty path means the locale could not be built on this machine, and the test is then
    // skipped with the reason instead of failing.
    if (locpath.empty()) GTEST_SKIP() << why;
    testsupport::ThreadsafeDeathTests threadsafe;
    // setlocale changes the whole process, so the checks run in a child that exits and leaves the
    // locale of the other tests alone. Their results go to report, and the parent looks at the
    // exit code.
    EXPECT_EXIT(
        testsupport::runInLocale(
            locpath.c_str(), name.c_str(),
            [](testsupport::ChildChecks& report) {
                // A program starts in the C locale whatever its environment says; this call adopts
                // the environment's locale. Without it the collated orders below would be plain
                // code-point orders.
                setlocale(LC_ALL, "");
                Items const items = named({L"b", L"B", L"a", L"A"});
                // The plain key must ignore the locale now in force: both capitals still come
                // before both small letters.
                Names const plain = sortedBy(items, 0x0001);
                report.check(plain == Names{L"A", L"B", L"a", L"b"}, "code-point order");
                Names const collated = sortedBy(items, 0x2001);
                report.check(collated == Names{L"a", L"A", L"b", L"B"}, "collation order");
                Items const ext = named({L"x.b", L"y.B", L"z.a"});
                report.check(sortedBy(ext, 0x2002) == Names{L"z.a", L"x.b", L"y.B"},
                             "collated extensions");
                Items commented = named({L"p", L"q", L"r"});
                commented[0]->setComment(L"B");
                commented[1]->setComment(L"b");
                commented[2]->setComment(L"a");
                // The comments order the entries here, a then b then B, which is the reverse of
                // the order of their names.
                report.check(sortedBy(commented, 0x2009) == Names{L"r", L"q", L"p"},
                             "collated comments");
                QzPtr<TreeArchive> archive = TreeArchive::create(1);
                // The temporary pointer lasts until the end of the statement, by which time the
                // tree has its own reference.
                for (wchar_t const* path : {L"b/x", L"B", L"a/", L"A!", L"a#/q", L"a b"})
                    archive->root().addItem(SortItem::create(path).get(), 0);
                std::vector<QzArchiveItem*> all;
                QzPtr<QzIterator> it =
                    archive->root().itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
                while (QzArchiveItem* entry = it->next())
                    all.push_back(entry);
                // 0x3001 joins full path with collation. The paths mix a/, A!, "a b" and a#/q,
                // where collating the joined text and collating each component can disagree.
                QzArchiveItemLess const less = qzArchiveItemLessFor(0x3001);
                for (QzArchiveItem* x : all)
                    for (QzArchiveItem* y : all)
                        for (QzArchiveItem* z : all)
                            if (less(x, y) && less(y, z))
                                report.check(less(x, z), "collated full names are transitive");
            }),
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
