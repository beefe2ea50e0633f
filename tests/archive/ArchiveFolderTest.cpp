// The folder tree: adding entries by path with virtual folders, collisions
// and renaming, lookups by path, removal, counting and binding.
#include "archive/model/ArchiveFolder.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "archive/model/ArchiveFolderItem.h"
#include "archive/model/ArchiveRootFolder.h"
#include "archive/model/BaseArchiveItem.h"
#include "tests/support/ArchiveDoubles.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::codeOf;
using testsupport::TreeArchive;

// Exercises the folder tree with small trees built from paths, comparing names, flags, parents and
// counts with values worked out by hand. Entries made here go in through the fixture's add(), or
// straight into addItem(), insertItem() or insertFolder() where a test needs the item itself or
// its reference count. Results come back as wide strings, so a failed comparison prints readable
// names. Binding replaces the archive, so tests that loop over cases rebind when a case must start
// from an empty tree.
QzPtr<BaseArchiveItem> entry(wchar_t const* name, uint64_t size = 1) {
    QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
    item->setName(name);
    item->setSize(size);
    return item;
}

// A null item and an item without a name give two different texts, so a failed lookup shows up as
// a mismatch instead of a crash.
std::wstring nameOf(QzArchiveItem* item) {
    if (!item) return L"<null>";
    wchar_t const* n = item->getName();
    return n ? n : L"<no name>";
}

// The item must not be null. Passing true clears the string first; relativeTo cuts the path off at
// that folder.
std::wstring fullName(QzArchiveItem* item, QzArchiveFolder* relativeTo = nullptr) {
    QzString out;
    item->getFullName(out, relativeTo, true);
    return std::wstring(out);
}

class ArchiveFolderTest : public ::testing::Test {
  protected:
    // flags 1: case-sensitive names.
    void bind(unsigned int flags) { archive = TreeArchive::create(flags); }
    // Looks the root up through the current archive, so a reference taken before bind() does not
    // belong to the new tree.
    ArchiveRootFolder& root() { return archive->root(); }
    // Returns null when the tree refuses the entry. Flags as the tests use them: 0x1 appends, 0x2
    // renames on a collision, 0x4 replaces, 0x8 takes the name as it is, 0x20 lets a file and a
    // folder share a name.
    QzArchiveItemUpdate* add(wchar_t const* name, unsigned int flags = 0, uint64_t size = 1) {
        QzPtr<BaseArchiveItem> item = entry(name, size);
        kept.push_back(item);
        return root().addItem(item.get(), flags);
    }
    QzArchiveItem* find(wchar_t const* path, unsigned int kinds = QzItemKind::All) {
        return root().findItem(path, kinds);
    }

    QzPtr<TreeArchive> archive = TreeArchive::create(1);
    // Holds a reference to each entry made by add(), placed or refused, so the raw pointers stay
    // usable after the tree has let go of an entry. Rebinding does not empty it.
    std::vector<QzPtr<BaseArchiveItem>> kept;
};

// The same two names collide or not depending on the case rule the archive was created with.
TEST_F(ArchiveFolderTest, RenameFollowsTheNameOrder) {
    bind(0);  // case-insensitive
    ASSERT_TRUE(add(L"A.TXT", 0x2));
    QzArchiveItemUpdate* second = add(L"a.txt", 0x2);
    ASSERT_TRUE(second);
    // The counter goes before the extension, and the new entry keeps its own spelling rather than
    // that of "A.TXT".
    EXPECT_EQ(nameOf(second), L"a(1).txt");
    // 0x2000 marks an entry whose name the tree had to change.
    EXPECT_EQ(second->getFlags() & 0x2000, 0x2000u);

    // Rebinding starts from an empty tree; with the first tree's entries still there the second
    // half would prove nothing.
    bind(1);
    ASSERT_TRUE(add(L"A.TXT", 0x2));
    QzArchiveItemUpdate* exact = add(L"a.txt", 0x2);
    ASSERT_TRUE(exact);
    EXPECT_EQ(nameOf(exact), L"a.txt");
    EXPECT_EQ(exact->getFlags() & 0x2000, 0u);
}

TEST_F(ArchiveFolderTest, VirtualFoldersBecomeRealInPlace) {
    QzArchiveItemUpdate* file = add(L"dir/sub/file");
    ASSERT_TRUE(file);
    QzArchiveItem* dir = find(L"dir", QzItemKind::Folders);
    QzArchiveItem* sub = find(L"dir/sub", QzItemKind::Folders);
    ASSERT_TRUE(dir && sub);
    // 0x20 marks a folder as virtual. The two values differ in 0x40, which is set on dir, holding
    // a folder, and not on sub, holding just a file.
    EXPECT_EQ(dir->getFlags(), 0x71u);
    EXPECT_EQ(sub->getFlags(), 0x31u);
    EXPECT_EQ(dir->getUsageMask(), 0xe0023u);
    EXPECT_EQ(dir->getAttributes(), 0x10u);

    QzPtr<BaseArchiveItem> real = entry(L"dir/", 0);
    // addItem() returns the entry passed in, while a lookup still returns the folder entry that
    // now stands for it.
    ASSERT_EQ(root().addItem(real.get(), 0), real.get());
    EXPECT_EQ(find(L"dir", QzItemKind::Folders), dir);  // the same folder entry
    EXPECT_EQ(dir->getFlags() & 0x20, 0u);
    // The children must survive the change from virtual to real, since the folder is converted and
    // not replaced.
    EXPECT_EQ(find(L"dir/sub/file"), static_cast<QzArchiveItem*>(file));
    // The real entry's parent is the folder entry's parent, the archive.
    EXPECT_EQ(real->getParentFolder(), dir->getParentFolder());
    EXPECT_EQ(fullName(file), L"dir/sub/file");
}

TEST_F(ArchiveFolderTest, FileAndFolderNeverShareAName) {
    // The trailing slash makes this entry a folder; the same name without it is a file.
    ASSERT_TRUE(add(L"x/"));
    EXPECT_EQ(add(L"x"), nullptr);
    QzArchiveItemUpdate* renamed = add(L"x", 0x2);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(nameOf(renamed), L"x(1)");

    // The other way round, also for names taken as they are.
    ASSERT_TRUE(add(L"f"));
    EXPECT_EQ(add(L"f/"), nullptr);
    EXPECT_EQ(add(L"f/", 0x8), nullptr);
    QzPtr<BaseArchiveItem> asIs = entry(L"f");
    // Sets the folder bit 0x10 and clears the file bit 0x80, so this is a folder although its name
    // has no slash.
    asIs->setFlags(0x10, 0x80);
    EXPECT_EQ(root().addItem(asIs.get(), 0x8), nullptr);
    // A path through the file would need a folder of its name: refused, and
    // no folder is made.
    EXPECT_EQ(add(L"f/inner"), nullptr);
    EXPECT_EQ(find(L"f", QzItemKind::Folders), nullptr);
    // The three are the folder "x" and the files "x(1)" and "f"; the refused entries left nothing
    // behind.
    EXPECT_EQ(root().itemCount(0x90, true), 3u);
}

TEST_F(ArchiveFolderTest, BothKindsKeepsAFileAndAFolderOfOneName) {
    // As a reader puts in what an archive holds: "f", "f/g", "d/", "d", and
    // entries below a link, which the walk does not pass through.
    QzPtr<testsupport::LinkItem> link = testsupport::LinkItem::create(L"l", L"d", 1);
    ASSERT_TRUE(add(L"d/", 0x2 | 0x20));
    ASSERT_TRUE(root().addItem(link.get(), 0x2 | 0x20));
    QzArchiveItemUpdate* file = add(L"f", 0x2 | 0x20);
    // Needs a folder "f" beside the file "f". Without 0x20 this path would be refused, as the test
    // above shows.
    QzArchiveItemUpdate* below = add(L"f/g", 0x2 | 0x20);
    QzArchiveItemUpdate* beside = add(L"d", 0x2 | 0x20);
    // The link points to "d", yet "x" lands in a folder named "l" of its own, not in "d".
    QzArchiveItemUpdate* underLink = add(L"l/x", 0x2 | 0x20);
    ASSERT_TRUE(file && below && beside && underLink);
    for (QzArchiveItemUpdate* entry : {file, below, beside, underLink})
        EXPECT_EQ(entry->getFlags() & 0x2000, 0u) << nameOf(entry);
    EXPECT_EQ(fullName(below), L"f/g");
    EXPECT_EQ(fullName(beside), L"d");
    EXPECT_EQ(fullName(underLink), L"l/x");
    EXPECT_EQ(find(L"f", QzItemKind::Files), static_cast<QzArchiveItem*>(file));
    EXPECT_EQ(find(L"d", QzItemKind::Files), static_cast<QzArchiveItem*>(beside));
    ASSERT_TRUE(find(L"d", QzItemKind::Folders));
    // The folder came from the entry "d/", so it is real; adding a file of the same name must not
    // turn it virtual.
    EXPECT_EQ(find(L"d", QzItemKind::Folders)->getFlags() & 0x20, 0u);
    // The five are the link "l" and the files "f", "f/g", "d" and "l/x". A link counts as a file.
    EXPECT_EQ(root().itemCount(0x80, true), 5u);
    // A second entry of the same kind and name is still told apart.
    QzArchiveItemUpdate* again = add(L"f", 0x2 | 0x20);
    ASSERT_TRUE(again);
    EXPECT_EQ(nameOf(again), L"f(1)");
    // The name stored, which a copy of the entry writes back.
    auto const storedOf = [](QzArchiveItemUpdate* entry) -> std::wstring {
        auto* base =
            static_cast<BaseArchiveItem*>(entry->getInterface(QzIid::BaseArchiveItemClass));
        return base && base->getStoredName() ? base->getStoredName() : L"<none>";
    };
    EXPECT_EQ(storedOf(again), L"f");
    EXPECT_EQ(storedOf(file), L"<none>");
    EXPECT_EQ(storedOf(add(L"", 0x2)), L"<none>");  // "no_name" is the tree's own
}

// Both entries of a pair have the same path. For a folder, the first one is real already, so the
// second cannot be merged into it and takes a counter.
TEST_F(ArchiveFolderTest, RenamedEntriesBelowFoldersKeepTheirStoredLastName) {
    // The second of each pair takes a counter; the name stored stays the
    // last component, whether or not a slash ended the path.
    struct Case {
        wchar_t const* path;
        wchar_t const* renamed;  // full name of the second entry (a folder's ends in "/")
        wchar_t const* stored;
    } const cases[] = {
        {.path = L"p/q/a.txt", .renamed = L"p/q/a(1).txt", .stored = L"a.txt"},
        {.path = L"p/d/", .renamed = L"p/d(1)/", .stored = L"d"},
        {.path = L"p//e//", .renamed = L"p/e(1)/", .stored = L"e"},
        {.path = L"top", .renamed = L"top(1)", .stored = L"top"},
    };
    for (Case const& c : cases) {
        // A fresh tree per case, so the first add finds the name free and the second gets exactly
        // (1).
        bind(1);
        ASSERT_TRUE(add(c.path, 0x2, 0)) << std::wstring(c.path);
        QzArchiveItemUpdate* second = add(c.path, 0x2, 0);
        ASSERT_TRUE(second) << std::wstring(c.path);
        // Repeated slashes collapse on the way: "p//e//" twice gives "p/e(1)/".
        EXPECT_EQ(fullName(second), c.renamed);
        // The stored name is not part of the update interface, so the class itself is asked for.
        auto* base =
            static_cast<BaseArchiveItem*>(second->getInterface(QzIid::BaseArchiveItemClass));
        ASSERT_TRUE(base && base->getStoredName()) << std::wstring(c.path);
        EXPECT_EQ(std::wstring(base->getStoredName()), c.stored);
    }
}

TEST_F(ArchiveFolderTest, ThePlacedEntryHandsOverTheNameItHad) {
    // The tree gives an entry its last component and hands the name it had
    // to the caller; an entry refused before that keeps its own name.
    struct Case {
        wchar_t const* path;
        unsigned int flags;
        wchar_t const* name;    // the entry's name afterwards
        wchar_t const* former;  // null: nothing handed over
        wchar_t const* full;    // null: refused
    } const cases[] = {
        {.path = L"a/b/c", .flags = 0x2, .name = L"c", .former = L"a/b/c", .full = L"a/b/c"},
        {.path = L"a//b", .flags = 0x2, .name = L"b", .former = L"a//b", .full = L"a/b"},
        {.path = L"./x", .flags = 0x2, .name = L"x", .former = L"./x", .full = L"x"},
        {.path = L"../x", .flags = 0x2, .name = L"x", .former = L"../x", .full = L"x"},
        {.path = L"/abs", .flags = 0x2, .name = L"abs", .former = L"/abs", .full = L"abs"},
        {.path = L"d/e//", .flags = 0x2, .name = L"e", .former = L"d/e//", .full = L"d/e/"},
        {.path = L"w\\v", .flags = 0x2, .name = L"w\\v", .former = L"w\\v", .full = L"w\\v"},
        {.path = L"", .flags = 0x2, .name = L"no_name", .former = L"", .full = L"no_name"},
        {.path = L"", .flags = 0, .name = L"", .former = nullptr, .full = nullptr},
        {.path = L"./", .flags = 0x2, .name = L"./", .former = nullptr, .full = nullptr},
        {.path = L"q/..", .flags = 0x2, .name = L"no_name", .former = L"q/..", .full = L"no_name"},
    };
    // Paths longer than the room for trimming on the stack take the heap.
    std::wstring const folder(250, L'l');
    std::wstring const longPath =
        L"./" + folder + L"//" + folder + L"/" + folder + L"/" + folder + L"/../" + folder + L"/f";
    // Five long parts go in and "/../" takes the fourth out again, which leaves four before "f".
    std::wstring const longFull = folder + L"/" + folder + L"/" + folder + L"/" + folder + L"/f";
    std::wstring const longFolder =
        folder + L"/" + folder + L"/" + folder + L"/" + folder + L"/" + folder + L"/";
    // These rows point into the strings above, which must stay alive and unchanged until the loop
    // has finished.
    Case const longCases[] = {
        {.path = longPath.c_str(),
         .flags = 0x2,
         .name = L"f",
         .former = longPath.c_str(),
         .full = longFull.c_str()},
        {.path = longFolder.c_str(),
         .flags = 0x2,
         .name = folder.c_str(),
         .former = longFolder.c_str(),
         .full = longFolder.c_str()},
        {.path = L"x/./y", .flags = 0x8, .name = L"y", .former = L"x/./y", .full = L"x/y"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(longCases), std::end(longCases));
    for (Case const& c : all) {
        // The tree must be empty for each row: both "" and "q/.." become "no_name", and in a
        // shared tree the second would be "no_name(1)".
        bind(1);
        // Made by hand rather than by add(), because the name is also checked on an item the tree
        // refused.
        QzPtr<BaseArchiveItem> item = entry(c.path);
        // Declared inside the loop so that it starts out null; a null text afterwards shows that
        // nothing was handed over.
        QzString former;
        QzArchiveItemUpdate* placed = root().addItem(item.get(), c.flags, &former);
        std::wstring const what(c.path);
        EXPECT_EQ(nameOf(item.get()), c.name) << what;
        if (c.former) {
            ASSERT_NE(former.c_str(), nullptr) << what;
            EXPECT_EQ(std::wstring(former.c_str()), c.former) << what;
        } else {
            EXPECT_EQ(former.c_str(), nullptr) << what;
        }
        if (!c.full) {
            EXPECT_EQ(placed, nullptr) << what;
            // A refused entry has no place in the tree, so there is no full name to compare.
            continue;
        }
        ASSERT_TRUE(placed) << what;
        EXPECT_EQ(fullName(placed), c.full) << what;
    }
    // A second of one name: the counter goes on the entry, the stored path
    // to the caller, the last component stays the stored name.
    bind(1);
    ASSERT_TRUE(add(L"p/same.txt", 0x2));
    // Three names come apart here: the entry is shown as "p/same(1).txt", the caller gets
    // "p/same.txt" and the stored name is "same.txt".
    QzPtr<BaseArchiveItem> second = entry(L"p/same.txt");
    QzString former;
    ASSERT_TRUE(root().addItem(second.get(), 0x2, &former));
    EXPECT_EQ(fullName(second.get()), L"p/same(1).txt");
    EXPECT_EQ(std::wstring(former.c_str()), L"p/same.txt");
    ASSERT_TRUE(second->getStoredName());
    EXPECT_EQ(std::wstring(second->getStoredName()), L"same.txt");
}

// A link blocks a folder of its name just as a file does, both for a folder entry and for a path
// that would pass through it.
TEST_F(ArchiveFolderTest, LinksAreFilesToo) {
    QzPtr<testsupport::LinkItem> link = testsupport::LinkItem::create(L"l", L"elsewhere", 1);
    ASSERT_TRUE(root().addItem(link.get(), 0));
    EXPECT_EQ(add(L"l/"), nullptr);
    EXPECT_EQ(add(L"l/under"), nullptr);
}

TEST_F(ArchiveFolderTest, RenamingGivesUpAfterAThousand) {
    ASSERT_TRUE(add(L"a"));
    QzString name;
    // With "a" itself this fills 1,000 names, "a" to "a(999)", so that each counter up to 999 is
    // taken.
    for (int i = 1; i <= 999; ++i) {
        name = (L"a(" + std::to_wstring(i) + L")").c_str();
        ASSERT_TRUE(add(name)) << i;
    }
    QzPtr<BaseArchiveItem> last = entry(L"a");
    EXPECT_EQ(root().addItem(last.get(), 0x2), nullptr);
    // The refused entry keeps the last name tried, although "a(1000)" is not in the tree: the
    // limit lies in the number of tries, not in a free name.
    EXPECT_EQ(std::wstring(last->getName()), L"a(1000)");
    EXPECT_EQ(last->getParentFolder(), nullptr);
    EXPECT_EQ(root().itemCount(0x80, false), 1000u);
}

// The rows share one tree, so their order matters: ".." with 0x2 becomes "no_name(1)" because an
// earlier row already placed "no_name".
TEST_F(ArchiveFolderTest, NoComponentIsEmptyOrDots) {
    struct Case {
        wchar_t const* name;
        unsigned int flags;
        uint64_t size;
        // For "./raw/../z" with 0x8 the ".." does not take "raw" away, hence "raw/z".
        wchar_t const* stored;  // full name, or null when refused
    } const cases[] = {
        {L"", 0x12, 0, nullptr},  // a tar "./" entry
        {L"", 0x2, 5, L"no_name"},
        {L"", 0, 5, nullptr},
        {L".", 0, 1, nullptr},
        {L"..", 0, 1, nullptr},
        {L"/", 0, 1, nullptr},
        {L"d/..", 0, 1, nullptr},
        {L"d/.", 0, 1, nullptr},
        {L"../../up", 0, 1, L"up"},  // cannot climb out of the root
        {L"./x/./y", 0, 1, L"x/y"},
        {L"./raw/../z", 0x8, 1, L"raw/z"},  // taken as it is: dots are passed over
        {L"raw2/..", 0x8, 1, nullptr},
        {L".", 0x8, 1, nullptr},
        {L"..", 0x8 | 0x2, 1, L"no_name(1)"},
        // bsdtar's entry of the folder it archived is the root itself.
        {L"./", 0x2, 0, nullptr},
        {L"/././/", 0x2, 0, nullptr},
    };
    for (Case const& c : cases) {
        QzPtr<BaseArchiveItem> item = entry(c.name, c.size);
        QzArchiveItemUpdate* placed = root().addItem(item.get(), c.flags);
        if (!c.stored) {
            EXPECT_EQ(placed, nullptr) << std::wstring(c.name);
            // A refused entry must not keep a pointer to a folder that does not hold it.
            EXPECT_EQ(item->getParentFolder(), nullptr);
            continue;
        }
        ASSERT_EQ(placed, item.get()) << std::wstring(c.name);
        EXPECT_EQ(fullName(item.get()), c.stored);
        kept.push_back(item);
    }
    // Nothing in the tree is named "." or "..", nor is nameless.
    QzPtr<QzIterator> all = root().itemIterator(0x90, true, Qz_ITEM_SORT_NONE, 0);
    while (QzArchiveItem* item = all->next()) {
        std::wstring const n = nameOf(item);
        EXPECT_TRUE(n != L"" && n != L"." && n != L"..") << fullName(item);
    }
}

// insertItem() and insertFolder() take a single component and do not split a path, so "a/b" is
// refused here where addItem() would make a folder "a".
TEST_F(ArchiveFolderTest, DirectInsertionRefusesBadNames) {
    for (wchar_t const* bad : {L"", L".", L"..", L"a/b"}) {
        QzPtr<BaseArchiveItem> item = entry(bad);
        EXPECT_EQ(root().insertItem(item.get(), 0), nullptr) << std::wstring(bad);
        // The item can be used again for the folder because the refused insertItem() left it
        // without a parent.
        QzPtr<ArchiveFolderItem> folder = ArchiveFolderItem::create(item.get());
        EXPECT_EQ(root().insertFolder(folder.get(), 0), nullptr) << std::wstring(bad);
    }
    EXPECT_EQ(root().itemCount(0x90, false), 0u);
}

TEST_F(ArchiveFolderTest, RefusedInsertKeepsNoParent) {
    // Made with entry() and not with add(), since the reference held by the fixture would spoil
    // the count checked below.
    QzPtr<BaseArchiveItem> first = entry(L"same");
    ASSERT_TRUE(root().insertItem(first.get(), 0));
    QzPtr<BaseArchiveItem> second = entry(L"same");
    EXPECT_EQ(root().insertItem(second.get(), 0), nullptr);
    EXPECT_EQ(second->getParentFolder(), nullptr);
    // A refusal has to undo both links, to the folder and to the archive, or the entry would point
    // into a tree it is not part of.
    EXPECT_EQ(second->getArchive(), nullptr);

    // Replacing: the old entry leaves the tree and forgets it.
    EXPECT_EQ(root().insertItem(second.get(), 0x4), second.get());
    EXPECT_EQ(first->getParentFolder(), nullptr);
    EXPECT_EQ(find(L"same"), static_cast<QzArchiveItem*>(second.get()));
    // addRef() returns the new count: one held by the pointer and one just taken make 2.
    EXPECT_EQ(first->addRef(), 2);  // only the test's references remain
    // Gives back the reference taken for the count.
    first->release();
}

TEST_F(ArchiveFolderTest, FindResolvesDotsAndRoots) {
    QzArchiveItemUpdate* file = add(L"dir/file");
    ASSERT_TRUE(add(L"dir/sub/deep"));
    QzArchiveItem* dir = find(L"dir", QzItemKind::Folders);
    QzArchiveItem* sub = find(L"dir/sub", QzItemKind::Folders);
    ASSERT_TRUE(dir && sub);

    EXPECT_EQ(find(L"dir/./sub/../file"), static_cast<QzArchiveItem*>(file));
    // The root has no entry of its own to return, so a path that ends at it finds nothing.
    EXPECT_EQ(find(L".."), nullptr);
    EXPECT_EQ(find(L"."), nullptr);
    EXPECT_EQ(find(L"dir/sub/.", QzItemKind::Folders), sub);
    // A trailing slash does not get in the way of finding a folder.
    EXPECT_EQ(find(L"dir/sub/"), sub);
    EXPECT_EQ(find(L"missing/file"), nullptr);
    EXPECT_EQ(find(L""), nullptr);
    EXPECT_EQ(find(L"dir/file", QzItemKind::Folders), nullptr);  // kinds matter

    auto* dirFolder = qzQuery<QzArchiveFolder>(dir);
    ASSERT_TRUE(dirFolder);
    // A leading slash starts at the top of the tree even when the search is asked of a folder
    // inside it; without one the search starts in that folder.
    EXPECT_EQ(dirFolder->findItem(L"/dir/file", QzItemKind::Files),
              static_cast<QzArchiveItem*>(file));
    EXPECT_EQ(dirFolder->findItem(L"file", QzItemKind::Files), static_cast<QzArchiveItem*>(file));
    EXPECT_EQ(dirFolder->findItem(L"../dir/file", QzItemKind::Files),
              static_cast<QzArchiveItem*>(file));
    auto* subFolder = qzQuery<QzArchiveFolder>(sub);
    EXPECT_EQ(subFolder->findItem(L"..", QzItemKind::Folders), dir);
    // Climbs to "dir", goes down into "sub" and climbs again, ending at the entry for "dir".
    EXPECT_EQ(subFolder->findItem(L"../sub/..", QzItemKind::Folders), dir);
    // An empty path does not mean the folder itself, and slashes alone name nothing either.
    EXPECT_EQ(subFolder->findItem(L"", QzItemKind::Folders), nullptr);
    EXPECT_EQ(subFolder->findItem(L"//", QzItemKind::Folders), nullptr);
    // A null path is an error with code 104, unlike a path that is not found, which gives null.
    EXPECT_EQ(codeOf([&] { root().findItem(nullptr, 0x90); }), 104u);
}

TEST_F(ArchiveFolderTest, FullNamesRelativeToAFolder) {
    QzArchiveItemUpdate* file = add(L"a/b/c.txt");
    QzArchiveItem* a = find(L"a", QzItemKind::Folders);
    QzArchiveItem* b = find(L"a/b", QzItemKind::Folders);
    EXPECT_EQ(fullName(file), L"a/b/c.txt");
    // A folder's full name ends in a slash, which tells it from a file of the same name.
    EXPECT_EQ(fullName(b), L"a/b/");
    auto* aFolder = qzQuery<QzArchiveFolder>(a);
    QzString out;
    // The result is false when the name was cut off at the given folder and true for the whole
    // path from the root.
    EXPECT_FALSE(file->getFullName(out, aFolder, true));
    EXPECT_EQ(std::wstring(out), L"b/c.txt");
    EXPECT_TRUE(file->getFullName(out, nullptr, true));

    QzStat record(nullptr, QzStatMask::Attributes);
    // The same cut applies to a name written into a stat record: seen from "a" the folder "a/b/"
    // is "b/".
    b->getStat(record, QZ_ITEM_STAT_FULL_NAME, aFolder);
    EXPECT_EQ(std::wstring(record.getName()), L"b/");
    EXPECT_EQ(record.getAttributes(), 0x41ff0000u);  // a virtual folder reports a folder
}

// A listing asks for every name into one string: a shorter name after a
// longer one must not keep the longer one's tail, and a name asked for
// without clearing goes behind what the string holds.
TEST_F(ArchiveFolderTest, OneStringServesNamesOfEveryLength) {
    add(L"deep/er/and/deeper/folders/file.txt");
    add(L"deep/er/x");
    add(L"top.txt");
    // Turns the folder "and", virtual until now, into a real one, so the cases below cover names
    // built from both sorts.
    add(L"deep/er/and/");
    struct Case {
        wchar_t const* path;
        unsigned int kinds;
        wchar_t const* full;
    } const cases[] = {
        {.path = L"deep/er/and/deeper/folders/file.txt",
         .kinds = QzItemKind::Files,
         .full = L"deep/er/and/deeper/folders/file.txt"},
        {.path = L"deep/er/and/deeper",
         .kinds = QzItemKind::Folders,
         .full = L"deep/er/and/deeper/"},
        {.path = L"deep/er/x", .kinds = QzItemKind::Files, .full = L"deep/er/x"},
        {.path = L"top.txt", .kinds = QzItemKind::Files, .full = L"top.txt"},
        {.path = L"deep/er/and", .kinds = QzItemKind::Folders, .full = L"deep/er/and/"},
        {.path = L"deep", .kinds = QzItemKind::Folders, .full = L"deep/"},
    };
    // Kept outside the loop on purpose: the string still holds the previous name when the next is
    // written.
    QzString out;
    for (Case const& c : cases) {
        QzArchiveItem* item = find(c.path, c.kinds);
        ASSERT_NE(item, nullptr) << c.path;
        item->getFullName(out, nullptr, true);
        EXPECT_EQ(std::wstring(out), c.full);
        // The length is checked apart from the text, since a length left over from a longer name
        // need not show in the comparison of texts.
        EXPECT_EQ(out.length(), std::wcslen(c.full));
        EXPECT_EQ(fullName(item), c.full);
    }
    out = L"prefix:";
    // With false the name is added behind "prefix:" instead of taking its place.
    find(L"deep/er/and/deeper", QzItemKind::Folders)->getFullName(out, nullptr, false);
    EXPECT_EQ(std::wstring(out), L"prefix:deep/er/and/deeper/");
    // Relative to itself a folder has no name, which is still a text.
    auto* deep = qzQuery<QzArchiveFolder>(find(L"deep", QzItemKind::Folders));
    // The string still holds the prefixed name from above, so the empty result also shows that it
    // was cleared.
    EXPECT_FALSE(find(L"deep", QzItemKind::Folders)->getFullName(out, deep, true));
    ASSERT_NE(out.c_str(), nullptr);
    EXPECT_EQ(std::wstring(out), L"");
    // A string that has not been written yet holds null; asking for a name must leave an empty
    // text in it even when there is nothing to write.
    QzString fresh;
    find(L"deep", QzItemKind::Folders)->getFullName(fresh, deep, true);
    EXPECT_NE(fresh.c_str(), nullptr);
}

// Removing the file leaves "r" empty; once "r" goes, "q" is empty, and then "p", so the chain
// disappears only if the deepest folder is handled first.
TEST_F(ArchiveFolderTest, EmptyVirtualFoldersGoBottomUp) {
    QzArchiveItemUpdate* only = add(L"p/q/r/only");
    ASSERT_TRUE(add(L"real/"));
    ASSERT_TRUE(add(L"keep/this"));
    auto* r = qzQuery<ArchiveFolderItem>(find(L"p/q/r", QzItemKind::Folders));
    // The file is taken out of the folder that directly holds it, and the empty virtual folders
    // stay until removeEmptyFolders() is called.
    r->getFolder().removeItem(only);
    EXPECT_EQ(only->getParentFolder(), nullptr);
    root().removeEmptyFolders();
    EXPECT_EQ(find(L"p", QzItemKind::Folders), nullptr);
    // This folder is empty too, but it came from a real entry and so has to stay; "keep" is
    // virtual and stays because it holds a file.
    EXPECT_NE(find(L"real", QzItemKind::Folders), nullptr);
    EXPECT_NE(find(L"keep", QzItemKind::Folders), nullptr);
    EXPECT_EQ(root().itemCount(0x10, false), 2u);
}

TEST_F(ArchiveFolderTest, CountsAndIndexes) {
    ASSERT_TRUE(add(L"f1"));
    ASSERT_TRUE(add(L"f2"));
    ASSERT_TRUE(add(L"F/g1"));
    ASSERT_TRUE(add(L"F/g2"));
    ASSERT_TRUE(add(L"F/g3"));
    ASSERT_TRUE(add(L"F/G/"));
    // Seven in the whole tree: the files f1, f2, g1, g2 and g3 and the folders "F" and "F/G".
    EXPECT_EQ(root().itemCount(0x90, true), 7u);
    EXPECT_EQ(root().itemCount(0x80, true), 5u);
    EXPECT_EQ(root().itemCount(0x10, false), 1u);
    // With both kinds asked for, folders come before files, so "F" has index 0 and "f1" index 1;
    // asked for files alone, the count starts at "f1".
    EXPECT_EQ(nameOf(root().getItem(0, 0x90)), L"F");
    EXPECT_EQ(nameOf(root().getItem(1, 0x90)), L"f1");
    EXPECT_EQ(nameOf(root().getItem(0, 0x80)), L"f1");
    // The root itself holds three entries, so index 3 is past the end and gives null; entries of
    // subfolders are not counted in.
    EXPECT_EQ(root().getItem(3, 0x90), nullptr);
    EXPECT_EQ(root().getItem(1, 0x10), nullptr);
}

// Taking a name as it is with 0x8 must still fill a virtual folder instead of putting a second one
// beside it.
TEST_F(ArchiveFolderTest, AsIsFolderConvertsAVirtualOne) {
    ASSERT_TRUE(add(L"Dir/inner"));
    QzArchiveItem* virtualDir = find(L"Dir", QzItemKind::Folders);
    QzPtr<BaseArchiveItem> real = entry(L"Dir/");
    real->setFlags(0x10, 0x80);
    EXPECT_EQ(root().addItem(real.get(), 0x8), real.get());
    EXPECT_EQ(find(L"Dir", QzItemKind::Folders), virtualDir);
    // The trailing slash is dropped from the name even with 0x8.
    EXPECT_EQ(std::wstring(real->getName()), L"Dir");

    // The second half has no virtual folder to convert, so the folder entry has to be made anew.
    bind(1);
    QzPtr<BaseArchiveItem> fresh = entry(L"Dir/");
    fresh->setFlags(0x10, 0x80);
    ASSERT_EQ(root().addItem(fresh.get(), 0x8), fresh.get());
    EXPECT_EQ(nameOf(find(L"Dir", QzItemKind::Folders)), L"Dir");
}

TEST_F(ArchiveFolderTest, AppendKeepsTheTreeSearchable) {
    // Appending out of order still leaves every entry findable.
    for (wchar_t const* n : {L"m", L"c", L"x", L"a"})
        ASSERT_TRUE(add(n, 0x1 | 0x8));
    for (wchar_t const* n : {L"a", L"c", L"m", L"x"})
        EXPECT_EQ(nameOf(find(n)), n);
    // Reading by index gives name order, although the entries were appended as m, c, x, a.
    EXPECT_EQ(nameOf(root().getItem(0, 0x80)), L"a");
    EXPECT_EQ(nameOf(root().getItem(3, 0x80)), L"x");
}

// A name that sorts after every entry of its folder goes to the end without
// a search; any other, and one equal to the last entry (also but for case,
// where case does not count), is still checked for a duplicate, in either
// list of a kind and against the other kind.
TEST_F(ArchiveFolderTest, InsertionInNameOrderKeepsOrderAndFindsDuplicates) {
    struct Step {
        wchar_t const* path;
        unsigned int flags;
        // False means that the step must be refused as a duplicate.
        bool placed;
    };
    // The expected lists cover the root alone, and folders and files are kept apart because each
    // kind has its own order.
    struct Case {
        char const* label;
        unsigned int bindFlags;
        std::vector<Step> steps;
        std::vector<std::wstring> files;    // the root's files, in order
        std::vector<std::wstring> folders;  // the root's folders, in order
    };
    Case const cases[] = {
        {"in order",
         1,
         {{L"a", 0, true}, {L"b", 0, true}, {L"c", 0, true}},
         {L"a", L"b", L"c"},
         {}},
        {"same as the last",
         1,
         {{L"a", 0, true}, {L"b", 0, true}, {L"b", 0, false}},
         {L"a", L"b"},
         {}},
        {"same as an earlier one",
         1,
         {{L"a", 0, true}, {L"b", 0, true}, {L"c", 0, true}, {L"a", 0, false}},
         {L"a", L"b", L"c"},
         {}},
        {"out of order, then in order",
         1,
         {{L"b", 0, true},
          {L"d", 0, true},
          {L"a", 0, true},
          {L"c", 0, true},
          {L"a", 0, false},
          {L"d", 0, false},
          {L"e", 0, true}},
         {L"a", L"b", L"c", L"d", L"e"},
         {}},
        {"case does not count",
         0,
         {{L"A", 0, true}, {L"b", 0, true}, {L"B", 0, false}, {L"a", 0, false}, {L"C", 0, true}},
         {L"A", L"b", L"C"},
         {}},
        {"case counts",
         1,
         {{L"b", 0, true}, {L"B", 0, true}, {L"c", 0, true}},
         {L"B", L"b", L"c"},
         {}},
        {"the other kind",
         1,
         {{L"x/", 0, true},
          {L"x", 0, false},
          {L"y/", 0, true},
          {L"z", 0, true},
          {L"z/", 0, false},
          {L"zz/", 0, true}},
         {L"z"},
         {L"x", L"y", L"zz"}},
        {"renamed after the last", 1, {{L"a", 0x2, true}, {L"a", 0x2, true}}, {L"a", L"a(1)"}, {}},
        {"appended as asked", 1, {{L"b", 0x1, true}, {L"b", 0x1, true}}, {L"b", L"b"}, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The case rule differs between cases, so each one gets its own tree.
        bind(c.bindFlags);
        for (Step const& step : c.steps)
            EXPECT_EQ(add(step.path, step.flags) != nullptr, step.placed)
                << std::string(step.path, step.path + std::wcslen(step.path));
        std::vector<std::wstring> files, folders;
        // getItem() returns null past the last index, which ends the loop without asking for a
        // count.
        for (unsigned int i = 0; QzArchiveItem* item = root().getItem(i, QzItemKind::Files); ++i)
            files.push_back(nameOf(item));
        for (unsigned int i = 0; QzArchiveItem* item = root().getItem(i, QzItemKind::Folders); ++i)
            folders.push_back(nameOf(item));
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(folders, c.folders);
        // Searching again by name shows that the order holds for lookups too. With "b" appended
        // twice either entry will do, since only the name is compared.
        for (std::wstring const& name : c.files)
            EXPECT_EQ(nameOf(find(name.c_str(), QzItemKind::Files)), name);
    }
}

TEST_F(ArchiveFolderTest, DirtyAndRemoval) {
    QzArchiveItemUpdate* deep = add(L"a/b/c");
    QzArchiveItemUpdate* top = add(L"t");
    // Adding entries that need no rename leaves the tree unchanged in this sense.
    EXPECT_FALSE(root().isDirty());
    deep->setFlags(0x2, 0x1);
    // The changed entry lies two folders down, so the root's answer has to take in its subfolders.
    EXPECT_TRUE(root().isDirty());
    // Swaps the two flags back, so that the next check is about the renamed mark on the top entry.
    deep->setFlags(0x1, 0x2);
    top->setFlags(0x2000, 0);
    EXPECT_TRUE(root().isDirty());

    // Has the same name as an entry in the tree but is a different object; removal goes by the
    // object, not by the name.
    QzPtr<BaseArchiveItem> stranger = entry(L"t");
    root().removeItem(stranger.get());  // absent: nothing happens
    EXPECT_EQ(root().itemCount(0x80, false), 1u);
    root().removeAll();
    EXPECT_EQ(root().itemCount(0x90, true), 0u);
    EXPECT_EQ(top->getParentFolder(), nullptr);
    // The entry sat in a nested folder, so removing the root's entries must detach the levels
    // below as well.
    EXPECT_EQ(deep->getArchive(), nullptr);
}

TEST_F(ArchiveFolderTest, FolderEntryOperations) {
    QzPtr<BaseArchiveItem> real = entry(L"r");
    // Wrapping an entry in a folder item also sets the folder bit on that entry, as the next line
    // checks.
    QzPtr<ArchiveFolderItem> folder = ArchiveFolderItem::create(real.get());
    EXPECT_EQ(real->getFlags() & 0x10, 0x10u);
    ASSERT_TRUE(root().insertFolder(folder.get(), 0));
    EXPECT_EQ(folder->getInterface(QzIid::ArchiveItemUpdate),
              real->getInterface(QzIid::ArchiveItemUpdate));  // other ids reach the real entry
    // While there is a real entry, the new name goes through to it.
    folder->setName(L"renamed");
    EXPECT_EQ(std::wstring(real->getName()), L"renamed");
    // The folder turns virtual again and stays in use: it lets go of the real entry but keeps the
    // name it had.
    folder->removeRealItem();
    EXPECT_TRUE(folder->isVirtual());
    EXPECT_EQ(real->getParentFolder(), nullptr);
    EXPECT_EQ(nameOf(folder.get()), L"renamed");
    // setFlags() returns the flags after the change: 0x31 for a virtual folder with 0x2000 added.
    EXPECT_EQ(folder->setFlags(0x2000, 0), 0x2031u);
    // With the real entry gone nothing is left to answer for this id.
    EXPECT_EQ(folder->getInterface(QzIid::ArchiveItemUpdate), nullptr);

    // A virtual folder needs both a name and a length above zero; either one missing gives 104.
    EXPECT_EQ(codeOf([] { ArchiveFolderItem::create(nullptr, 3); }), 104u);
    EXPECT_EQ(codeOf([] { ArchiveFolderItem::create(L"x", 0); }), 104u);
    EXPECT_EQ(codeOf([] { ArchiveFolderItem::create(nullptr); }), 104u);
    EXPECT_EQ(codeOf([&] { folder->convertToReal(nullptr); }), 104u);
    EXPECT_EQ(codeOf([&] { folder->setName(nullptr); }), 104u);
}

TEST_F(ArchiveFolderTest, BadArguments) {
    EXPECT_EQ(codeOf([&] { root().addItem(nullptr, 0); }), 104u);
    EXPECT_EQ(codeOf([&] { root().insertItem(nullptr, 0); }), 104u);
    EXPECT_EQ(codeOf([&] { root().insertFolder(nullptr, 0); }), 104u);
    EXPECT_EQ(codeOf([&] { root().removeItem(nullptr); }), 104u);
    EXPECT_EQ(codeOf([&] { root().removeFolder(nullptr); }), 104u);
    // The cast chooses the overload that takes an item, since there is also one that takes a path.
    EXPECT_EQ(codeOf([&] { root().findItemType(static_cast<QzArchiveItem*>(nullptr), 0x90); }),
              104u);
    EXPECT_EQ(codeOf([&] { root().reserveSize(0x40000000, 0x90); }), 104u);
    EXPECT_EQ(codeOf([&] { root().reserveSize(0x3fffffff, 0x90); }), 0u);
    EXPECT_EQ(codeOf([&] { root().assign(nullptr); }), 104u);
    EXPECT_EQ(codeOf([&] { ArchiveRootFolder::trimVirtualFolders(nullptr); }), 104u);
    QzString same(L"a/b");
    // Source and target of the trimming must be two strings; the same one for both is refused.
    EXPECT_EQ(codeOf([&] { root().trimPath(same, same, nullptr); }), 104u);
    QzPtr<BaseArchiveItem> nameless = BaseArchiveItem::create();
    // An entry without a name is not an error like a null argument: the call returns null.
    EXPECT_EQ(root().addItem(nameless.get(), 0x8), nullptr);  // no name: refused
}

// A root can be filled before it belongs to an archive, and binding it later has to bring what it
// holds in line.
TEST(ArchiveRootFolderTest, BindingTakesCaseAndDropsEmptyVirtualFolders) {
    QzPtr<ArchiveRootFolder> root = ArchiveRootFolder::create();
    QzPtr<BaseArchiveItem> only = entry(L"p/q/only");
    ASSERT_TRUE(root->addItem(only.get(), 0));
    // The parent is the folder made for "q", so it answers for a folder entry, which tells it from
    // the root.
    EXPECT_EQ(only->getParentFolder()->getInterface(QzIid::ArchiveFolderItem) != nullptr, true);
    root->findItemType(L"p", 0x10);
    auto* q = qzQuery<ArchiveFolderItem>(root->findItem(L"p/q", 0x10));
    // Leaves "p/q" as a chain of empty virtual folders for the binding below to drop.
    q->getFolder().removeItem(only.get());
    EXPECT_EQ(root->getOptions() & 1, 1);  // unbound: case-sensitive

    QzPtr<TreeArchive> archive = TreeArchive::create(0);
    root->assign(archive.get());
    // The archive was created with 0, so binding takes the case-sensitive option away again.
    EXPECT_EQ(root->getOptions(), 0);
    EXPECT_EQ(root->itemCount(0x90, true), 0u);
    EXPECT_EQ(root->getSegmentCount(), 1u);
    EXPECT_EQ(root->getSfxSize(), 0u);
    root->setComment(L"note");
    EXPECT_EQ(std::wstring(root->getComment()), L"note");
    EXPECT_EQ(root->getInterface(QzIid::ArchiveRootFolderClass), root.get());
    // The root answers to its class id but not to this interface id.
    EXPECT_EQ(root->getInterface(QzIid::ArchiveRootFolder), nullptr);
}

// Under a walk memo the tree comes out as without one: runs of one folder, a
// folder part met again after others, extra slashes and dots, a file of a
// folder's name on the way, folder entries, and the same name twice.
TEST_F(ArchiveFolderTest, AWalkMemoGivesTheSameTree) {
    wchar_t const* const names[] = {
        L"a/b/x", L"a/b/y",  L"a/c/z", L"a/b/w",   L"a//b/v", L"./a/b/u", L"a/b/../b/t",
        L"a/b/",  L"a/b",    L"f",     L"f/g",     L"f/h",    L"d/",      L"d/e/",
        L"d/e/k", L"d/e/k/", L"q/r/s", L"q/r/../", L"/a/b/s", L"a/b/x",   L"a/b/.",
    };
    // The first set lets a file and a folder share a name, as "a/b" and "a/b/" do; without 0x20
    // that file has to take a counter.
    for (unsigned int const flags : {0x2u | 0x20u, 0x2u}) {
        auto build = [&](bool memo) {
            QzPtr<TreeArchive> tree = TreeArchive::create(1);
            std::vector<QzPtr<BaseArchiveItem>> items;
            std::vector<std::wstring> placed;
            // The memo is not passed to addItem(): it takes effect by being alive, so it must be
            // made before the first insertion and last until the final one.
            std::unique_ptr<ArchiveFolderWalkMemo> walks;
            if (memo) walks = std::make_unique<ArchiveFolderWalkMemo>();
            for (wchar_t const* name : names) {
                items.push_back(entry(name));
                QzArchiveItemUpdate* at = tree->root().addItem(items.back().get(), flags);
                // A refusal gets a text of its own, so the two lists stay aligned and a difference
                // in what is refused shows as well.
                placed.push_back(at ? fullName(at) : L"<refused>");
            }
            // The walk adds the finished tree behind the single results, so folders made on the
            // way are compared too.
            QzPtr<QzIterator> all = tree->root().itemIterator(0x90, true, Qz_ITEM_SORT_NONE, 0);
            while (QzArchiveItem* item = all->next())
                placed.push_back(L"tree: " + fullName(item));
            return placed;
        };
        EXPECT_EQ(build(true), build(false)) << flags;
    }
}

}  // namespace
