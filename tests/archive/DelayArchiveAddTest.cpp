// Files from disk added to the delayed-update archive, over a temporary
// folder tree: stored names by path storage, folder trees with and without
// recursion, wildcard patterns, links stored and followed (dangling ones
// and loops too), the archive's own file met by any path, the item filter
// and the filter listener, and the overwrite rules against entries already
// in the tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractArchive.h"
#include "archive/options/ItemFilter.h"
#include "archive/options/ItemOptions.h"
#include "archive/update/DataLinkFile.h"
#include "archive/update/DelayArchive.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/support/TestText.h"

using testsupport::codeOf;
using testsupport::widen;

namespace fs = std::filesystem;

namespace {

constexpr unsigned int kRecurse = QzAddFileFlag::Recurse;
constexpr unsigned int kPaths = QzAddFileFlag::PathStorage;

// An opened archive that holds nothing and whose file is the one named.
class FileReader final : public ExtractArchive {
  public:
    static QzPtr<FileReader> open(QzSession* session, std::wstring name) {
        QzPtr<FileReader> reader(new FileReader(std::move(name)));
        reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
        return reader;
    }
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_ZIP; }
    unsigned int getSegmentCount() override { return 1; }
    unsigned int getStat(QzStat* status) override {
        if (!status) return 0;
        status->setUsageMask(0);
        status->setName(name.c_str(), QZ_COUNT_ALL);
        return 0;
    }
    bool loadDirectory(QzArchiveContext*) override { return true; }
    QzPtr<QzStream> extractStream(QzArchiveContext*, QzArchiveItem*, unsigned int) override {
        throw QzException(QzErr::NotSupported);
    }

  private:
    explicit FileReader(std::wstring file) : name(std::move(file)) {}
    ~FileReader() override = default;
    std::wstring name;
};

// Answers every filter question with one code and records the paths shown.
class FilterAnswer final : public QzImplements<QzItemFilterListener> {
  public:
    explicit FilterAnswer(unsigned int code) : answer(code) {}
    void* getInterface(unsigned int id) override {
        return id == QzIid::ItemFilterListener ? static_cast<QzItemFilterListener*>(this) : nullptr;
    }
    unsigned int onFilterItem(QzArchiveRootFolder*, wchar_t const* name, QzStat& stat,
                              FILTER_ACTION) override {
        shown.emplace_back(name ? name : L"");
        stored.emplace_back(stat.getName().c_str() ? stat.getName().c_str() : L"");
        return answer;
    }
    unsigned int answer;
    std::vector<std::wstring> shown;
    std::vector<std::wstring> stored;
};

// A file with its folders made first.
void writeFile(std::string const& path, std::string const& content) {
    fs::create_directories(fs::path(path).parent_path());
    testsupport::writeFile(path, content);
}

std::wstring fullNameOf(QzArchiveItem* item) {
    QzString name;
    item->getFullName(name, nullptr, true);
    return name.c_str() ? name.c_str() : L"";
}

// Every entry below the root by full name, folders ending in "/".
std::set<std::wstring> namesIn(QzArchiveFolder* folder) {
    std::set<std::wstring> out;
    QzPtr<QzIterator> it = folder->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    while (QzArchiveItem* item = it ? it->next() : nullptr) {
        std::wstring name = fullNameOf(item);
        if ((item->getFlags() & QzItemFlag::Folder) && (name.empty() || name.back() != L'/'))
            name += L'/';
        out.insert(name);
    }
    return out;
}

DelayArchiveItem* pending(QzArchiveItem* item) {
    return qzQuery<DelayArchiveItem>(item);
}

std::wstring diskPathOf(QzArchiveItem* item) {
    DelayArchiveItem* entry = pending(item);
    auto* file =
        entry && entry->getDataLink() ? qzQuery<DataLinkFile>(entry->getDataLink()) : nullptr;
    return file ? std::wstring(file->getPath().c_str()) : std::wstring();
}

bool isStoredLink(QzArchiveItem* item, std::wstring const& target) {
    DelayArchiveItem* entry = pending(item);
    if (!entry) return false;
    QzStat const& stat = entry->getItemStat();
    return ((stat.getAttributes() >> 16) & 0170000) == 0120000 &&
           std::wstring(stat.getLinkName().c_str() ? stat.getLinkName().c_str() : L"") == target;
}

class DelayArchiveAddTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tree.ok());
        root = tree.root;
        writeFile(root + "/top/a.txt", "a");
        writeFile(root + "/top/.hidden", "h");
        writeFile(root + "/top/sub/b.txt", "bb");
        writeFile(root + "/top/sub/deep/c.txt", "ccc");
        writeFile(root + "/top/sub/deep/d.bin", "d");
        fs::create_directories(root + "/top/empty");
        session = testsupport::programSession();
        context = ArchiveContext::create(session.get());
        options = ItemOptions::create(Qz_ARCHIVE_ZIP);
        options->setOptionFlags(options->getOptionFlags() | QzItemOptionFlags::FolderEntries);
        fresh();
    }
    void fresh(Qz_ARCHIVE_TYPE type = Qz_ARCHIVE_ZIP) {
        archive = DelayArchive::create(session.get(), type, nullptr, nullptr);
    }
    // The archive opened over an archive file at path.
    void openedAt(std::string const& path) {
        QzPtr<FileReader> reader = FileReader::open(session.get(), widen(path));
        archive = DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, reader.get(), nullptr);
    }
    QzArchiveAddFile& adder() { return *archive.get(); }
    QzArchiveItem* addFile(std::string const& path, unsigned int flags,
                           wchar_t const* name = nullptr, QzItemFilter* filter = nullptr) {
        return adder().addFile(context.get(), widen(path).c_str(), nullptr, name, options.get(),
                               filter, flags);
    }
    unsigned int addPattern(std::string const& pattern, unsigned int flags,
                            QzItemFilter* filter = nullptr) {
        return adder().addFilePattern(context.get(), widen(pattern).c_str(), nullptr, options.get(),
                                      filter, flags);
    }
    std::set<std::wstring> names() { return namesIn(archive.get()); }

    testsupport::TempFolder tree;
    std::string root;
    QzSessionPtr session;
    QzPtr<ArchiveContext> context;
    QzPtr<ItemOptions> options;
    QzPtr<DelayArchive> archive;
};

// ---- stored names -----------------------------------------------------------

TEST_F(DelayArchiveAddTest, StoredNameByPathStorage) {
    struct Case {
        char const* label;
        unsigned int flags;
        Qz_PATH_STORE store;
        bool relative;  // the options' relative path is the tree's root
        std::wstring expected;
    };
    std::wstring const rootPath = widen(root.substr(1));  // stored without its "/"
    std::vector<Case> const cases = {
        {"no path flag", 0, Qz_PATH_STORE_ROOT, false, L"b.txt"},
        {"none", kPaths, Qz_PATH_STORE_NONE, false, L"b.txt"},
        {"specify", kPaths, Qz_PATH_STORE_SPECIFY, false, L"b.txt"},
        {"current", kPaths, Qz_PATH_STORE_CURRENT, true, L"top/sub/b.txt"},
        {"root", kPaths, Qz_PATH_STORE_ROOT, false, rootPath + L"/top/sub/b.txt"},
    };
    for (Case const& c : cases) {
        fresh();
        options->setPathStorage(c.store);
        options->setRelativePath(c.relative ? widen(root).c_str() : nullptr);
        QzArchiveItem* made = addFile(root + "/top/sub/b.txt", c.flags);
        ASSERT_NE(made, nullptr) << c.label;
        EXPECT_EQ(fullNameOf(made), c.expected) << c.label;
        EXPECT_EQ(diskPathOf(made), widen(root + "/top/sub/b.txt")) << c.label;
    }

    // A given name is used as it stands, whatever the storage says.
    fresh();
    options->setPathStorage(Qz_PATH_STORE_ROOT);
    EXPECT_EQ(fullNameOf(addFile(root + "/top/a.txt", kPaths, L"given/Name.TXT")),
              L"given/Name.TXT");

    // An archive of a single stream keeps bare names only.
    fresh(Qz_ARCHIVE_GZIP);
    EXPECT_EQ(fullNameOf(addFile(root + "/top/sub/b.txt", kPaths)), L"b.txt");
}

TEST_F(DelayArchiveAddTest, BackslashMakesWildcardsLiteral) {
    writeFile(root + "/top/st*r.txt", "s");
    writeFile(root + "/top/back\\slash.txt", "b");
    QzArchiveItem* star = addFile(root + "/top/st\\*r.txt", 0);
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(fullNameOf(star), L"st*r.txt");
    QzArchiveItem* back = addFile(root + "/top/back\\\\slash.txt", 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(diskPathOf(back), widen(root + "/top/back\\slash.txt"));
}

TEST_F(DelayArchiveAddTest, NameConversionKeepsTheRealDiskPath) {
    writeFile(root + "/conv/a long file name.text", "x");
    options->setNameConvert(Qz_NAME_CONVERT_DOS);
    options->setPathStorage(Qz_PATH_STORE_SPECIFY);
    QzArchiveItem* folder = addFile(root + "/conv", kRecurse | kPaths);
    ASSERT_NE(folder, nullptr);
    QzPtr<QzIterator> it = archive->itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE, 0);
    QzArchiveItem* file = it->next();
    ASSERT_NE(file, nullptr);
    EXPECT_NE(fullNameOf(file), L"CONV/a long file name.text");
    EXPECT_LE(std::wstring(file->getName()).size(), 12u) << file->getName();
    EXPECT_EQ(diskPathOf(file), widen(root + "/conv/a long file name.text"));
}

// ---- folders ----------------------------------------------------------------

TEST_F(DelayArchiveAddTest, RecursiveFolderByPathStorage) {
    options->setPathStorage(Qz_PATH_STORE_SPECIFY);
    QzArchiveItem* top = addFile(root + "/top", kRecurse);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(names(), (std::set<std::wstring>{L"top/", L"top/a.txt", L"top/.hidden", L"top/empty/",
                                               L"top/sub/", L"top/sub/b.txt", L"top/sub/deep/",
                                               L"top/sub/deep/c.txt", L"top/sub/deep/d.bin"}));
    // Everything is new, files carry their own path on disk.
    QzArchiveItem* c = archive->findItem(L"top/sub/deep/c.txt", QzItemKind::All);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getFlags() & (QzItemFlag::StateMask | QzItemFlag::File),
              QzItemFlag::StateAdded | QzItemFlag::File);
    EXPECT_EQ(diskPathOf(c), widen(root + "/top/sub/deep/c.txt"));

    // Path storage none: everything lands flat in the caller's folder.
    fresh();
    options->setPathStorage(Qz_PATH_STORE_NONE);
    ASSERT_NE(addFile(root + "/top", kRecurse), nullptr);
    EXPECT_EQ(names(), (std::set<std::wstring>{L"top/", L"a.txt", L".hidden", L"empty/", L"sub/",
                                               L"b.txt", L"deep/", L"c.txt", L"d.bin"}));
}

TEST_F(DelayArchiveAddTest, FolderWithoutContentsNeedsAnEntryOfItsOwn) {
    // Not recursive and no folder entries: a virtual folder that holds
    // nothing is removed again.
    options->setOptionFlags(options->getOptionFlags() & ~QzItemOptionFlags::FolderEntries);
    EXPECT_EQ(addFile(root + "/top", 0), nullptr);
    EXPECT_TRUE(names().empty());
    options->setOptionFlags(options->getOptionFlags() | QzItemOptionFlags::FolderEntries);
    QzArchiveItem* kept = addFile(root + "/top", 0);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(names(), (std::set<std::wstring>{L"top/"}));
}

TEST_F(DelayArchiveAddTest, FilterInRecursiveAdd) {
    QzPtr<ItemFilter> filter = ItemFilter::create();
    filter->setExcludeFileTypes(QZ_FILTER_TYPE_FOLDER);
    options->setPathStorage(Qz_PATH_STORE_SPECIFY);
    // Refused folders get no entry of their own, but their files are added.
    ASSERT_NE(addFile(root + "/top", kRecurse, nullptr, filter.get()), nullptr);
    std::set<std::wstring> const all = names();
    EXPECT_TRUE(all.count(L"top/sub/deep/c.txt"));
    QzArchiveItem* sub = archive->findItem(L"top/sub", QzItemKind::Folders);
    ASSERT_NE(sub, nullptr);
    EXPECT_NE(sub->getFlags() & QzItemFlag::VirtualFolder, 0u);
    // The empty refused folder is gone again.
    EXPECT_FALSE(all.count(L"top/empty/"));

    // A filter that refuses every file and every folder leaves nothing.
    fresh();
    options->setOptionFlags(options->getOptionFlags() & ~QzItemOptionFlags::FolderEntries);
    QzPtr<ItemFilter> none = ItemFilter::create();
    none->setIncludePattern(L"*.nothing\0");
    none->setExcludeFileTypes(QZ_FILTER_TYPE_FOLDER | QZ_FILTER_TYPE_FILE);
    EXPECT_EQ(addFile(root + "/top", kRecurse, nullptr, none.get()), nullptr);
    EXPECT_TRUE(names().empty());
}

// ---- the archive's own file -------------------------------------------------

TEST_F(DelayArchiveAddTest, ArchiveNeverAddsItsOwnFile) {
    std::string const own = root + "/top/own.zip";
    writeFile(own, "PK");
    ASSERT_EQ(::link(own.c_str(), (root + "/top/hard.zip").c_str()), 0);
    ASSERT_EQ(::symlink("own.zip", (root + "/top/soft.zip").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/top").c_str(), (root + "/via").c_str()), 0);

    struct Case {
        char const* label;
        std::string openedAs;  // the path the archive was opened under
    };
    std::vector<Case> const cases = {
        {"its own path", own},
        {"a path with dots", root + "/top/sub/../own.zip"},
        {"through a symbolic link to its folder", root + "/via/own.zip"},
        {"through a hard link", root + "/top/hard.zip"},
    };
    options->setPathStorage(Qz_PATH_STORE_SPECIFY);
    for (Case const& c : cases) {
        // Links not followed: the soft link is stored as the link it is.
        openedAt(c.openedAs);
        EXPECT_EQ(addFile(own, 0), nullptr) << c.label;
        EXPECT_EQ(addFile(root + "/via/own.zip", 0), nullptr) << c.label;
        ASSERT_NE(addFile(root + "/top", kRecurse), nullptr) << c.label;
        std::set<std::wstring> all = names();
        EXPECT_FALSE(all.count(L"top/own.zip")) << c.label;
        EXPECT_FALSE(all.count(L"top/hard.zip")) << c.label;
        EXPECT_TRUE(isStoredLink(archive->findItem(L"top/soft.zip", QzItemKind::All), L"own.zip"))
            << c.label;

        // Followed, the soft link is the archive again.
        openedAt(c.openedAs);
        QzPtr<ItemOptions> follow = ItemOptions::create(options.get());
        follow->setOptionFlags(follow->getOptionFlags() | QzItemOptionFlags::FollowLinks);
        std::swap(options, follow);
        ASSERT_NE(addFile(root + "/top", kRecurse), nullptr) << c.label;
        EXPECT_EQ(addFile(root + "/top/soft.zip", 0), nullptr) << c.label;
        all = names();
        for (wchar_t const* name : {L"top/own.zip", L"top/hard.zip", L"top/soft.zip"})
            EXPECT_FALSE(all.count(name)) << c.label << " " << testsupport::narrow(name);
        EXPECT_TRUE(all.count(L"top/sub/b.txt")) << c.label;

        // A pattern skips it and does not count it.
        openedAt(c.openedAs);
        EXPECT_EQ(addPattern(root + "/top/*.zip", 0), 0u) << c.label;
        EXPECT_TRUE(names().empty()) << c.label;
        std::swap(options, follow);
    }
}

// ---- links ------------------------------------------------------------------

TEST_F(DelayArchiveAddTest, LinksStoredOrFollowed) {
    ASSERT_EQ(::symlink("sub", (root + "/top/tosub").c_str()), 0);
    ASSERT_EQ(::symlink("missing.txt", (root + "/top/dangling").c_str()), 0);
    options->setPathStorage(Qz_PATH_STORE_SPECIFY);

    // Not followed: a link to a folder is the link, never walked; a
    // dangling link is stored as a link too.
    QzArchiveItem* tosub = addFile(root + "/top/tosub", kRecurse);
    EXPECT_TRUE(isStoredLink(tosub, L"sub"));
    QzArchiveItem* dangling = addFile(root + "/top/dangling", 0);
    EXPECT_TRUE(isStoredLink(dangling, L"missing.txt"));
    fresh();
    ASSERT_NE(addFile(root + "/top", kRecurse), nullptr);
    EXPECT_TRUE(isStoredLink(archive->findItem(L"top/dangling", QzItemKind::All), L"missing.txt"));
    EXPECT_TRUE(isStoredLink(archive->findItem(L"top/tosub", QzItemKind::All), L"sub"));
    EXPECT_EQ(archive->findItem(L"top/tosub/b.txt", QzItemKind::All), nullptr);

    // Followed: the folder behind the link is walked; a dangling link
    // cannot be followed and stays a link.
    fresh();
    options->setOptionFlags(options->getOptionFlags() | QzItemOptionFlags::FollowLinks);
    ASSERT_NE(addFile(root + "/top", kRecurse), nullptr);
    EXPECT_NE(archive->findItem(L"top/tosub/b.txt", QzItemKind::All), nullptr);
    EXPECT_TRUE(isStoredLink(archive->findItem(L"top/dangling", QzItemKind::All), L"missing.txt"));
    EXPECT_TRUE(isStoredLink(addFile(root + "/top/dangling", 0, L"alone"), L"missing.txt"));
}

TEST_F(DelayArchiveAddTest, FollowedLinkLoopEnds) {
    ASSERT_EQ(::symlink("..", (root + "/top/sub/up").c_str()), 0);
    ASSERT_EQ(::symlink(".", (root + "/top/self").c_str()), 0);
    options->setPathStorage(Qz_PATH_STORE_SPECIFY);
    options->setOptionFlags(options->getOptionFlags() | QzItemOptionFlags::FollowLinks);
    ASSERT_NE(addFile(root + "/top", kRecurse), nullptr);
    std::set<std::wstring> const all = names();
    EXPECT_TRUE(all.count(L"top/sub/deep/c.txt"));
    for (std::wstring const& name : all)
        EXPECT_EQ(name.find(L"up/sub/up"), std::wstring::npos) << testsupport::narrow(name);
    EXPECT_LT(all.size(), 40u);
}

// ---- patterns ---------------------------------------------------------------

TEST_F(DelayArchiveAddTest, PatternsFlatAndRecursive) {
    options->setPathStorage(Qz_PATH_STORE_SPECIFY);
    EXPECT_EQ(addPattern(root + "/top/*.txt", 0), 1u);
    EXPECT_EQ(names(), (std::set<std::wstring>{L"a.txt"}));

    fresh();
    // Folders are results only where they match the pattern themselves.
    EXPECT_EQ(addPattern(root + "/top/*.txt", kRecurse | kPaths), 3u);
    std::set<std::wstring> const all = names();
    for (wchar_t const* name : {L"a.txt", L"sub/b.txt", L"sub/deep/c.txt"})
        EXPECT_TRUE(all.count(name)) << testsupport::narrow(name);
    EXPECT_FALSE(all.count(L"sub/deep/d.bin"));

    // Path storage none: the search descends but offers no folders.
    fresh();
    options->setPathStorage(Qz_PATH_STORE_NONE);
    EXPECT_EQ(addPattern(root + "/top/*.txt", kRecurse | kPaths), 3u);
    EXPECT_EQ(names(), (std::set<std::wstring>{L"a.txt", L"b.txt", L"c.txt"}));

    fresh();
    EXPECT_EQ(addPattern(root + "/top/*.nothing", kRecurse), 0u);
    EXPECT_EQ(codeOf([&] {
                  adder().addFilePattern(nullptr, nullptr, nullptr, options.get(), nullptr, 0);
              }),
              QzErr::InvalidArgument);
}

// ---- the filter listener, failures ------------------------------------------

TEST_F(DelayArchiveAddTest, FilterListenerDecides) {
    QzPtr<FilterAnswer> skip(new FilterAnswer(3));
    context->setFilterListener(skip.get());
    EXPECT_EQ(addFile(root + "/top/a.txt", 0), nullptr);
    ASSERT_EQ(skip->shown.size(), 1u);
    EXPECT_EQ(skip->shown[0], widen(root + "/top/a.txt"));
    EXPECT_EQ(skip->stored[0], L"a.txt");

    QzPtr<FilterAnswer> stop(new FilterAnswer(4));
    context->setFilterListener(stop.get());
    EXPECT_EQ(codeOf([&] { addFile(root + "/top/a.txt", 0); }), QzErr::Aborted);
    EXPECT_EQ(codeOf([&] { addPattern(root + "/top/*", 0); }), QzErr::Aborted);
    EXPECT_TRUE(names().empty());

    EXPECT_EQ(
        codeOf([&] { adder().addFile(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }),
        1010u);
}

TEST_F(DelayArchiveAddTest, PathThatCannotBeExaminedIsReportedNotSkipped) {
    QzPtr<testsupport::RecordingListener> progress = testsupport::RecordingListener::create();
    context->addProgressListener(progress.get());
    // Missing: nothing added, nothing to report.
    EXPECT_EQ(addFile(root + "/top/none.txt", 0), nullptr);
    EXPECT_TRUE(progress->notices.empty());

    // A path through a link loop cannot be examined: its failure is told.
    ASSERT_EQ(::symlink("loop", (root + "/loop").c_str()), 0);
    EXPECT_EQ(addFile(root + "/loop/x.txt", 0), nullptr);
    auto const failed = std::find_if(progress->notices.begin(), progress->notices.end(),
                                     [](testsupport::Notice const& n) {
                                         return n.kind == 'e' && n.phase == Qz_PROGRESS_ADD_FILE;
                                     });
    ASSERT_NE(failed, progress->notices.end());
    EXPECT_EQ(failed->text, widen(root + "/loop/x.txt"));
    EXPECT_EQ(failed->value, QzErr::TooManyLinks);
}

// Bytes the locale cannot convert (0xFF and 0xFE are no characters in UTF-8
// nor in ASCII) have no wide form that names the file: such a file, a
// folder of such a name (with what it holds) and a link to such a target
// are failures told as the outcome of their add phase, never entries under
// a wrong name, and everything else is added.
// Names are bytes whatever the locale: one that is no text in it (0xFF,
// 0xFE) is added with its bytes kept in cells of their own, as is a link
// to such a name, and nothing fails.
TEST_F(DelayArchiveAddTest, NamesTheLocaleCannotDecodeAreAddedAsTheirBytes) {
    writeFile(root + "/top/bad\xff.txt", "x");
    writeFile(root +
                  "/top/sub/bad\xfe"
                  "dir/inner.txt",
              "y");
    ASSERT_EQ(::symlink("t\xffx", (root + "/top/badlink").c_str()), 0);
    options->setPathStorage(Qz_PATH_STORE_SPECIFY);
    std::set<std::wstring> const kept = {L"bad\xDCFF.txt", L"badlink",
                                         L"sub/bad\xDCFE"
                                         L"dir/",
                                         L"sub/bad\xDCFE"
                                         L"dir/inner.txt"};
    std::set<std::wstring> inTop = {L"a.txt",          L".hidden",       L"empty/",
                                    L"sub/",           L"sub/b.txt",     L"sub/deep/",
                                    L"sub/deep/c.txt", L"sub/deep/d.bin"};
    inTop.insert(kept.begin(), kept.end());
    std::set<std::wstring> withTop = {L"top/"};
    for (std::wstring const& name : inTop)
        withTop.insert(L"top/" + name);
    struct Case {
        char const* label;
        std::function<void()> add;
        std::set<std::wstring> names;
    };
    std::vector<Case> const cases = {
        {"folder", [&] { EXPECT_NE(addFile(root + "/top", kRecurse | kPaths), nullptr); }, withTop},
        {"pattern", [&] { EXPECT_EQ(addPattern(root + "/top/*", kRecurse | kPaths), 12u); }, inTop},
        {"link itself",
         [&] { EXPECT_NE(addFile(root + "/top/badlink", 0), nullptr); },
         {L"badlink"}},
    };
    for (Case const& c : cases) {
        fresh();
        QzPtr<testsupport::RecordingListener> progress = testsupport::RecordingListener::create();
        context->addProgressListener(progress.get());
        c.add();
        context->removeProgressListener(progress.get());
        EXPECT_EQ(names(), c.names) << c.label;
        for (testsupport::Notice const& n : progress->notices)
            EXPECT_FALSE(n.kind == 'e' && n.phase == Qz_PROGRESS_ADD_FILE)
                << c.label << ": " << testsupport::narrow(n.text);
    }
}

// ---- overwrite rules against entries in the tree ----------------------------

TEST_F(DelayArchiveAddTest, OverwriteRulesAgainstEntriesInTheTree) {
    QzArchiveItem* first = addFile(root + "/top/a.txt", 0);
    ASSERT_NE(first, nullptr);

    options->setOverwrite(Qz_OVERWRITE_NEVER);
    EXPECT_EQ(addFile(root + "/top/sub/b.txt", 0, L"a.txt"), nullptr);
    EXPECT_EQ(diskPathOf(archive->findItem(L"a.txt", QzItemKind::All)), widen(root + "/top/a.txt"));

    options->setOverwrite(Qz_OVERWRITE_ALL);
    QzArchiveItem* replaced = addFile(root + "/top/sub/b.txt", 0, L"a.txt");
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(archive->findItem(L"a.txt", QzItemKind::All), replaced);
    EXPECT_EQ(diskPathOf(replaced), widen(root + "/top/sub/b.txt"));
    EXPECT_EQ(replaced->getSize(), 2u);

    options->setOverwrite(Qz_OVERWRITE_INCREMENT);
    QzArchiveItem* other = addFile(root + "/top/sub/deep/c.txt", 0, L"a.txt");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(fullNameOf(other), L"a.txt");
    EXPECT_EQ(names().size(), 2u);

    // A folder that holds entries is not replaced by a file: that file
    // fails alone, reported, and the add goes on.
    QzPtr<testsupport::RecordingListener> progress = testsupport::RecordingListener::create();
    context->addProgressListener(progress.get());
    options->setOverwrite(Qz_OVERWRITE_ALL);
    options->setPathStorage(Qz_PATH_STORE_SPECIFY);
    ASSERT_NE(addFile(root + "/top/sub", kRecurse), nullptr);
    EXPECT_EQ(addFile(root + "/top/a.txt", 0, L"sub"), nullptr);
    EXPECT_NE(archive->findItem(L"sub/b.txt", QzItemKind::All), nullptr);
    bool reported = false;
    for (testsupport::Notice const& n : progress->notices)
        reported |= n.phase == Qz_PROGRESS_ADD_FILE && n.kind == 'e' && n.value == 5;
    EXPECT_TRUE(reported);
}

TEST_F(DelayArchiveAddTest, MoveActionMarksAddedFiles) {
    options->setSaveActions(QzItemSaveActions::Move);
    QzArchiveItem* moved = addFile(root + "/top/a.txt", 0);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved->getFlags() & 0x20000u, 0u);
    options->setSaveActions(QzItemSaveActions::MoveEncrypted);
    QzArchiveItem* kept = addFile(root + "/top/sub/b.txt", 0);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->getFlags() & 0x20000u, 0u);
}

}  // namespace
