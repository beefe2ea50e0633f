// Item sets over a small tree: what adding an entry, a folder entry and a
// root does, membership by depth, the summary and the walk with its
// callback answers, the collection faces (count, index, name, iterators),
// references, and the refusals.
#include "archive/model/ArchiveItemSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/model/BaseArchiveItem.h"
#include "tests/support/ArchiveDoubles.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::codeOf;
using testsupport::TreeArchive;
using Names = std::vector<std::wstring>;

// All bits set is the largest unsigned depth, so no nesting can exceed it and the depth limit
// drops out.
constexpr unsigned int kAnyDepth = ~0u;

// f1 and f2 at the top; D (a real folder) holds x and the virtual E, which
// holds y and the virtual F with z; the virtual G holds w.
class ArchiveItemSetTest : public ::testing::Test {
  protected:
    // The paths alone shape the tree: E, F and G are not listed and exist because entries lie
    // below them. The file sizes are successive powers of ten apart from f1 and f2, so a sum shows
    // which files went into it: 11110 is f1, x, y and z, and cannot be reached another way. A
    // failed assertion here ends SetUp, and gtest then skips the test body.
    void SetUp() override {
        struct Entry {
            wchar_t const* path;
            uint64_t size;
            uint64_t compressSize;
            unsigned int attributes;
        } const entries[] = {
            {L"f1", 10, 4, 0x01},          {L"f2", 20, 8, 0x20},        {L"D/", 0, 0, 0x11},
            {L"D/x", 100, 50, 0x02},       {L"D/E/y", 1000, 500, 0x04}, {L"D/E/F/z", 10000, 1, 0},
            {L"G/w", 100000, 99999, 0x08},
        };
        for (Entry const& e : entries) {
            QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
            item->setName(e.path);
            item->setAttributes(e.attributes);
            item->setSize(e.size);
            item->setCompressSize(e.compressSize);
            ASSERT_TRUE(archive->root().addItem(item.get(), 0));
        }
    }
    // Returns a borrowed pointer that the tree keeps alive. An ASSERT cannot be used in a function
    // that returns a value, so a wrong path records a failure and the null still goes on to the
    // caller.
    QzArchiveItem* at(wchar_t const* path) {
        QzArchiveItem* item = archive->root().findItem(path, QzItemKind::All);
        EXPECT_NE(item, nullptr) << std::wstring(path).c_str();
        return item;
    }
    static Names walk(QzItemCollection& collection, unsigned int kinds, bool recursive,
                      Qz_ITEM_SORT sort = Qz_ITEM_SORT_NONE) {
        Names names;
        QzPtr<QzIterator> it = collection.itemIterator(kinds, recursive, sort, 0);
        while (QzArchiveItem* item = it->next())
            names.push_back(item->getName());
        return names;
    }
    // Reaches the callback through the untyped data pointer of forEach. A test sets skip and stop
    // before the walk and reads names and context after it.
    struct Visits {
        Names names;
        std::wstring skip;  // answered 3
        std::wstring stop;  // answered 4
        QzArchiveContext* context = nullptr;
    };
    static unsigned int record(QzArchiveContext* context, QzArchiveItem* item, void* data) {
        auto& visits = *static_cast<Visits*>(data);
        visits.context = context;
        // The name is stored before the answer is chosen, so the entry that stops or skips is
        // itself in the list. Stopping at y therefore ends the names with y.
        visits.names.push_back(item->getName());
        // An answer of 4 ends the whole walk and becomes the result of forEach. An answer of 3
        // leaves out what the folder holds, but the walk goes on and still returns 0.
        if (visits.names.back() == visits.stop) return 4;
        return visits.names.back() == visits.skip ? 3 : 0;
    }

    // Declared before the set, so it is destroyed after it: the set gives up its references while
    // the tree still exists. gtest builds a new fixture for each test, so nothing added to a set
    // carries over.
    QzPtr<TreeArchive> archive = TreeArchive::create(1);
    QzPtr<QzArchiveItemSet> set = qzCreateArchiveItemSet();
};

TEST_F(ArchiveItemSetTest, AnEmptySetHasNothing) {
    EXPECT_EQ(set->itemCount(QzItemKind::All, true), 0u);
    // Filled with 9 so that the zeros below prove the summary resets the caller's struct instead
    // of adding to it.
    Qz_ARCHIVE_ITEM_SET_SUM sum{9, 9, 9, 9, 9, 9};
    // The result is the deepest level reached and is 1 even when nothing was counted; it does not
    // tell an empty set from a flat one.
    EXPECT_EQ(set->getSummary(&sum, QzItemKind::All, 0, kAnyDepth), 1u);
    EXPECT_EQ(sum.fileCount + sum.folderCount, 0u);
    EXPECT_EQ(sum.totalSize + sum.totalCompressSize, 0u);
    EXPECT_EQ(sum.attributesAny, 0u);
    Visits visits;
    EXPECT_EQ(set->forEach(nullptr, record, &visits, QzItemKind::All, 0, kAnyDepth), 0u);
    EXPECT_TRUE(visits.names.empty());
    // Unsorted and sorted walks are both tried, since a sort over no entries must also end at once
    // with a null from next.
    for (Qz_ITEM_SORT sort : {Qz_ITEM_SORT_NONE, Qz_ITEM_SORT_NAME}) {
        QzPtr<QzIterator> it = set->itemIterator(QzItemKind::All, true, sort, 0);
        EXPECT_FALSE(it->hasNext());
        EXPECT_EQ(it->next(), nullptr);
    }
    EXPECT_FALSE(set->inSet(at(L"f1"), kAnyDepth));
}

TEST_F(ArchiveItemSetTest, TheRootGivesItsTopLevelNotItself) {
    set->addFolder(&archive->root());
    // The root is unpacked into its entries, split into folders and files. An unsorted walk gives
    // the folders first, hence D and G ahead of f1 and f2.
    EXPECT_EQ(walk(*set, QzItemKind::All, false), (Names{L"D", L"G", L"f1", L"f2"}));
    EXPECT_EQ(set->itemCount(QzItemKind::Folders, false), 2u);
    EXPECT_EQ(set->itemCount(QzItemKind::Files, false), 2u);
    // Depth counts the folders between an entry of the set and the item. With D in the set, z in
    // D/E/F lies below D, E and F and needs a maxDepth of 3.
    struct Depth {
        wchar_t const* path;
        unsigned int shallowest;  // the smallest maxDepth that finds it
    } const depths[] = {{L"f1", 0},    {L"D", 0},     {L"D/x", 1},     {L"D/E", 1},
                        {L"D/E/y", 2}, {L"D/E/F", 2}, {L"D/E/F/z", 3}, {L"G/w", 1}};
    for (Depth const& d : depths) {
        QzArchiveItem* item = at(d.path);
        // For a depth of 0, subtracting 1 would wrap to the same value as kAnyDepth, and the item
        // would rightly be found where the check wants it missing.
        if (d.shallowest > 0) {
            EXPECT_FALSE(set->inSet(item, d.shallowest - 1)) << std::wstring(d.path).c_str();
        }
        EXPECT_TRUE(set->inSet(item, d.shallowest)) << std::wstring(d.path).c_str();
        EXPECT_TRUE(set->inSet(item, kAnyDepth));
    }
    QzPtr<BaseArchiveItem> stranger = BaseArchiveItem::create();
    stranger->setName(L"f1");
    EXPECT_FALSE(set->inSet(stranger.get(), kAnyDepth)) << "membership is by identity";
}

TEST_F(ArchiveItemSetTest, EntriesGoToFilesOrFolders) {
    set->addItem(at(L"D/x"));
    set->addItem(at(L"D/E"));  // a folder entry, given as an entry
    auto* g = qzQuery<QzArchiveFolder>(at(L"G"));
    ASSERT_NE(g, nullptr);
    set->addFolder(g);  // a folder entry, given as a folder
    EXPECT_EQ(walk(*set, QzItemKind::Folders, false), (Names{L"E", L"G"}));
    EXPECT_EQ(walk(*set, QzItemKind::Files, false), (Names{L"x"}));
    // Unsorted recursion finishes one folder before the next and takes subfolders ahead of files:
    // E, then F with its z, then E's own y, then G with w, and last the set's file x.
    EXPECT_EQ(walk(*set, QzItemKind::All, true), (Names{L"E", L"F", L"z", L"y", L"G", L"w", L"x"}));
    // With a sort key the names are ordered across folder borders: w from G comes before y from E,
    // so a folder no longer stands directly before its contents.
    EXPECT_EQ(walk(*set, QzItemKind::All, true, Qz_ITEM_SORT_NAME),
              (Names{L"E", L"F", L"G", L"w", L"x", L"y", L"z"}));
    EXPECT_EQ(set->itemCount(QzItemKind::All, true), 7u);
    EXPECT_EQ(set->itemCount(QzItemKind::Files, true), 4u);
    // The index runs over the folders and then the files that match the kind. Under All, E is 0, G
    // is 1 and x is 2; under Files, x is 0. An index past the end gives null.
    EXPECT_EQ(set->getItem(0, QzItemKind::All), at(L"D/E"));
    EXPECT_EQ(set->getItem(2, QzItemKind::All), at(L"D/x"));
    EXPECT_EQ(set->getItem(0, QzItemKind::Files), at(L"D/x"));
    EXPECT_EQ(set->getItem(3, QzItemKind::All), nullptr);

    // The interface comes back as a void pointer, which a caller casts without any address
    // adjustment, so it has to point at the QzArchiveFolder part of the object.
    EXPECT_EQ(set->getInterface(QzIid::ArchiveFolder), static_cast<QzArchiveFolder*>(set.get()));
    EXPECT_EQ(set->getInterface(QzIid::ArchiveItemSet), set.get());
    for (unsigned int other : {QzIid::ArchiveItem, QzIid::ItemCollection, QzIid::Iterator,
                               QzIid::ArchiveFolderClass, QzIid::ArchiveRootFolder})
        EXPECT_EQ(set->getInterface(other), nullptr) << other;
}

TEST_F(ArchiveItemSetTest, FindItemIsExactAndShallow) {
    set->addItem(at(L"D"));
    set->addItem(at(L"f1"));
    EXPECT_EQ(set->findItem(L"D", QzItemKind::All), at(L"D"));
    EXPECT_EQ(set->findItem(L"f1", QzItemKind::Files), at(L"f1"));
    // The kind filters as well as the name: f1 is in the set, but asking for a folder of that name
    // finds nothing.
    EXPECT_EQ(set->findItem(L"f1", QzItemKind::Folders), nullptr);
    EXPECT_EQ(set->findItem(L"D", QzItemKind::Files), nullptr);
    EXPECT_EQ(set->findItem(L"d", QzItemKind::All), nullptr) << "case-sensitive";
    EXPECT_EQ(set->findItem(L"x", QzItemKind::All), nullptr) << "folders are not searched";
    EXPECT_EQ(set->findItem(L"D/x", QzItemKind::All), nullptr) << "nor are paths resolved";
}

TEST_F(ArchiveItemSetTest, SummaryCountsByFlagsAndDepth) {
    set->addItem(at(L"f1"));
    set->addItem(at(L"D"));
    // The attributes of D and E are read from the tree, not written out, so the expected masks
    // follow whatever the tree reports for a folder, including the virtual E.
    unsigned int const attrD = at(L"D")->getAttributes();
    unsigned int const attrE = at(L"D/E")->getAttributes();
    // attributesAny ORs and attributesAll ANDs over the counted entries. In the 0x90 row without
    // limits, 0x01, 0x02 and 0x04 of f1, x and y give 0x07, while z has no bits and brings the AND
    // to 0. With 0x10 the deepest folder counted is F at depth 2, yet the result is 3: the level
    // inside F counts as reached although z does not match.
    struct Case {
        unsigned int flags;
        unsigned int exclude;
        unsigned int maxDepth;
        uint32_t files, folders;
        uint64_t size, compressSize;
        unsigned int any, all;
        unsigned int deepest;
    } const cases[] = {
        // The set's folder does not match 0x80: neither counted nor entered.
        {0x80, 0, kAnyDepth, 1, 0, 10, 4, 0x01, 0x01, 1},
        {0x90, 0, kAnyDepth, 4, 3, 11110, 555, 0x07 | attrD | attrE, 0, 3},
        {0x90, 0, 1, 2, 2, 110, 54, 0x03 | attrD | attrE, 0, 1},
        {0x90, 0, 0, 1, 1, 10, 4, 0x01 | attrD, 0x01 & attrD, 1},
        {0x10, 0, kAnyDepth, 0, 3, 0, 0, attrD | attrE, attrD & attrE, 3},
        // Excluding the virtual folders keeps E and what is below it out.
        {0x90, QzItemFlag::VirtualFolder, kAnyDepth, 2, 1, 110, 54, 0x03 | attrD, 0, 1},
    };
    for (Case const& c : cases) {
        // A new struct for each case keeps the sums of one row out of the next.
        Qz_ARCHIVE_ITEM_SET_SUM sum{};
        EXPECT_EQ(set->getSummary(&sum, c.flags, c.exclude, c.maxDepth), c.deepest) << c.flags;
        EXPECT_EQ(sum.fileCount, c.files) << c.flags << " " << c.maxDepth;
        EXPECT_EQ(sum.folderCount, c.folders) << c.flags << " " << c.maxDepth;
        EXPECT_EQ(sum.totalSize, c.size) << c.flags << " " << c.maxDepth;
        EXPECT_EQ(sum.totalCompressSize, c.compressSize) << c.flags << " " << c.maxDepth;
        EXPECT_EQ(sum.attributesAny, c.any) << c.flags << " " << c.maxDepth;
        EXPECT_EQ(sum.attributesAll, c.all) << c.flags << " " << c.maxDepth;
    }
    // No duplicate check: an entry added twice counts twice.
    set->addItem(at(L"f1"));
    EXPECT_EQ(set->itemCount(QzItemKind::Files, false), 2u);
    Qz_ARCHIVE_ITEM_SET_SUM sum{};
    set->getSummary(&sum, 0x80, 0, 0);
    EXPECT_EQ(sum.fileCount, 2u);
    EXPECT_EQ(sum.totalSize, 20u);
}

TEST_F(ArchiveItemSetTest, ForEachVisitsFilesFirstAndObeysTheAnswers) {
    set->addItem(at(L"D"));
    set->addItem(at(L"G"));
    set->addItem(at(L"f1"));
    // In contrast to the iterators, the callback gets the files of a level before its folders: x
    // before E, y before F. A depth of 1 still names E but does not enter it. Flags of 0x80 match
    // no folder, so none is entered and f1 is the sole visit.
    struct Case {
        unsigned int flags;
        unsigned int maxDepth;
        wchar_t const* skip;
        wchar_t const* stop;
        unsigned int result;
        Names names;
    } const cases[] = {
        {0x90, kAnyDepth, L"", L"", 0, {L"f1", L"D", L"x", L"E", L"y", L"F", L"z", L"G", L"w"}},
        {0x90, kAnyDepth, L"E", L"", 0, {L"f1", L"D", L"x", L"E", L"G", L"w"}},
        {0x90, kAnyDepth, L"", L"y", 4, {L"f1", L"D", L"x", L"E", L"y"}},
        {0x90, kAnyDepth, L"", L"D", 4, {L"f1", L"D"}},
        {0x90, 1, L"", L"", 0, {L"f1", L"D", L"x", L"E", L"G", L"w"}},
        {0x90, 0, L"", L"", 0, {L"f1", L"D", L"G"}},
        {0x80, kAnyDepth, L"", L"", 0, {L"f1"}},
        {0x10, kAnyDepth, L"", L"", 0, {L"D", L"E", L"F", L"G"}},
    };
    int token = 0;
    auto* context = reinterpret_cast<QzArchiveContext*>(&token);  // passed through, never used
    for (Case const& c : cases) {
        Visits visits;
        visits.skip = c.skip;
        visits.stop = c.stop;
        EXPECT_EQ(set->forEach(context, record, &visits, c.flags, 0, c.maxDepth), c.result);
        EXPECT_EQ(visits.names, c.names) << c.flags << " " << c.maxDepth;
        EXPECT_EQ(visits.context, context);
    }
    Visits visits;
    // The exclusion applies to the set's own entries too: G goes with its w, and E inside D goes
    // with y, F and z.
    EXPECT_EQ(set->forEach(nullptr, record, &visits, 0x90, QzItemFlag::VirtualFolder, kAnyDepth),
              0u);
    EXPECT_EQ(visits.names, (Names{L"f1", L"D", L"x"})) << "exclude reaches into the folders";
}

TEST_F(ArchiveItemSetTest, HoldsAReferenceUntilCleared) {
    QzPtr<BaseArchiveItem> loose = BaseArchiveItem::create();
    // Reads the count by taking a reference and giving it straight back. The number includes that
    // extra reference, so it is one too high each time; the comparisons hold because both sides
    // share the offset.
    auto const count = [&] {
        int32_t const n = loose->addRef();
        loose->release();
        return n;
    };
    int32_t const alone = count();
    set->addItem(loose.get());
    EXPECT_EQ(count(), alone + 1);
    // The same entry added twice holds two references, one per place in the set, and clear has to
    // give back both.
    set->addItem(loose.get());
    EXPECT_EQ(count(), alone + 2);
    set->clear();
    EXPECT_EQ(count(), alone);
    EXPECT_EQ(set->itemCount(QzItemKind::All, true), 0u);
    set->addItem(loose.get());
    // Drops the fixture's reference, which destroys the set without a clear first; the destructor
    // must release the entry by itself.
    set = nullptr;
    EXPECT_EQ(count(), alone) << "released with the set";
}

TEST_F(ArchiveItemSetTest, NullArgumentsAreRefused) {
    set->addItem(at(L"f1"));
    EXPECT_EQ(codeOf([&] { set->addItem(nullptr); }), 104u);
    EXPECT_EQ(codeOf([&] { set->addFolder(nullptr); }), 104u);
    EXPECT_EQ(codeOf([&] { set->inSet(nullptr, 0); }), 104u);
    EXPECT_EQ(codeOf([&] { set->getSummary(nullptr, 0x90, 0, 0); }), 104u);
    // Other tests pass a null context and are served, so a null context is not a reason for
    // refusal.
    EXPECT_EQ(codeOf([&] { set->forEach(nullptr, nullptr, nullptr, 0x90, 0, 0); }), 104u);
    EXPECT_EQ(codeOf([&] { set->findItem(nullptr, 0x90); }), 104u);
    // A folder that yields no listing: 102, and the set stays as it was.
    QzPtr<testsupport::NullArchiveRoot> silent(new testsupport::NullArchiveRoot());
    EXPECT_EQ(codeOf([&] { set->addFolder(silent.get()); }), 102u);
    EXPECT_EQ(set->itemCount(QzItemKind::All, false), 1u);
}

}  // namespace
