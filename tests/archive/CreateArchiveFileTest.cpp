// The file-adding wrapper of a writer over a temporary folder tree: stored
// names by path storage, links (dangling ones too), folder trees with and
// without path storage, filters and the filter listener, wildcard patterns,
// per-file error isolation against critical errors, and saving as a file
// archive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/model/ArchiveFolder.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/options/ItemFilter.h"
#include "archive/options/ItemOptions.h"
#include "archive/update/CreateArchive.h"
#include "archive/update/CreateArchiveFile.h"
#include "archive/update/QzArchiveAddFile.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileSystem.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ProgressListenerDouble.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"
#include "tests/support/TestText.h"

using testsupport::codeOf;
using testsupport::widen;
using testsupport::writeFile;

namespace {

constexpr unsigned int kRecurse = QzAddFileFlag::Recurse;
constexpr unsigned int kPaths = QzAddFileFlag::PathStorage;

std::wstring fullNameOf(QzArchiveItem* item) {
    QzString name;
    item->getFullName(name, nullptr, true);
    // The string may hand out a null pointer, which std::wstring cannot be built from, so that
    // case becomes an empty name.
    return name.c_str() ? std::wstring(name.c_str()) : std::wstring();
}

// A writer that puts every entry, folders included, into its tree and
// records it; save hands back a reader over what was added. onAdd runs
// before each addition and may throw, to stand for a failing format writer.
class TreeWriter final : public CreateArchive {
  public:
    // A plain copy of what one addition looked like at that moment, so the checks need no access
    // to the tree or to the source stream afterwards.
    struct Added {
        std::wstring fullName;
        bool folder = false;
        bool hasStream = false;
        std::string data;
        std::wstring linkName;
        uint32_t attributes = 0;
        std::wstring path;
        unsigned int flags = 0;
    };

    static QzPtr<TreeWriter> create() { return QzPtr<TreeWriter>(new TreeWriter); }

    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_TAR; }
    QzArchiveItem* addItemBegin(QzArchiveContext*, QzStat&, QzArchiveFolder*, QzPtr<QzStream>&,
                                QzItemOptions*) override {
        // The way of adding in two steps, begin and end, is not offered here. Code under test that
        // takes it fails with this error instead of leaving a half-made record.
        throw QzException(QzErr::NotSupported);
    }
    void addItemEnd(QzArchiveContext*, bool) override {}
    QzArchiveItem* addItem(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                           QzStream* source, QzItemOptions* options) override {
        return addItemEx(context, status, folder, nullptr, source, options, 2);
    }
    QzArchiveFolderItem* addFolder(QzArchiveContext*, QzStat& status, QzArchiveFolder* folder,
                                   QzItemOptions*) override {
        // Runs before anything is placed or recorded, so an addition that throws here leaves both
        // the tree and the list as they were.
        if (onAdd) onAdd(status);
        ArchiveFolder& into = folderOf(folder);
        QzArchiveItemUpdate* const placed = place(status, into, 2);
        // place() returns the item through its update interface, while the caller needs the folder
        // interface. The entry is therefore looked up again by name in the folder it was just put
        // into.
        auto* const entry =
            qzQuery<QzArchiveFolderItem>(into.findItem(status.getName(), QzItemFlag::Folder));
        Added record = recordOf(status, placed, 2);
        record.folder = true;
        added.push_back(record);
        return entry;
    }
    QzArchiveItem* addExistingItem(QzArchiveContext*, QzExtractArchive*, QzArchiveItem*,
                                   QzArchiveFolder*, QzStat*, QzItemOptions*) override {
        throw QzException(QzErr::NotSupported);
    }
    unsigned int abort(QzArchiveContext*) override {
        // Tests read this count to tell an archive that was given up from one in which a file was
        // merely skipped.
        ++aborts;
        return deleteArchive();
    }
    QzPtr<QzExtractArchive> save(QzArchiveContext*) override {
        // An empty result stands for a format that can be written but not opened again afterwards.
        if (!reopenable) return {};
        std::vector<testsupport::TestEntry> entries;
        for (Added const& a : added)
            entries.push_back({a.folder ? a.fullName + L"/" : a.fullName, a.data});
        QzPtr<testsupport::TestExtractArchive> reader =
            testsupport::TestExtractArchive::create(entries);
        reader->open(getSession());
        return QzPtr<QzExtractArchive>(reader.get());
    }
    QzArchiveItem* addItemBeginEx(QzArchiveContext*, QzStat&, QzArchiveFolder*, QzPtr<QzStream>&,
                                  QzItemOptions*, unsigned int) override {
        throw QzException(QzErr::NotSupported);
    }
    QzArchiveItem* addItemEx(QzArchiveContext*, QzStat& status, QzArchiveFolder* folder,
                             wchar_t const* path, QzStream* source, QzItemOptions*,
                             unsigned int flags) override {
        if (onAdd) onAdd(status);
        std::string data;
        // A null source means an entry without data, such as a link or a FIFO. An empty file that
        // does come with a stream differs from it only in hasStream.
        if (source) {
            char buffer[4096];
            for (uint32_t n; (n = source->read(buffer, sizeof buffer)) != 0;)
                data.append(buffer, n);
        }
        // The source is read to its end before the entry is placed, so a read error that throws
        // leaves no entry behind.
        QzArchiveItemUpdate* const placed = place(status, folderOf(folder), flags);
        Added record = recordOf(status, placed, flags);
        record.hasStream = source != nullptr;
        record.data = data;
        if (path) record.path = path;
        added.push_back(record);
        return placed;
    }

    // The additions by full name.
    std::map<std::wstring, Added> byName() const {
        // When two additions share a full name, the later one replaces the earlier. Tests that
        // must rule out duplicates compare added.size() or the returned count as well.
        std::map<std::wstring, Added> names;
        for (Added const& a : added)
            names[a.fullName] = a;
        return names;
    }
    std::set<std::wstring> names() const {
        std::set<std::wstring> all;
        for (Added const& a : added)
            all.insert(a.fullName);
        return all;
    }

    std::vector<Added> added;
    std::function<void(QzStat&)> onAdd;
    int aborts = 0;
    bool reopenable = true;

  private:
    TreeWriter() = default;
    ~TreeWriter() override = default;

    ArchiveFolder& folderOf(QzArchiveFolder* folder) {
        // No folder given means the top of the archive. A folder object that is not an
        // ArchiveFolder cannot be placed into and is refused.
        if (!folder) return rootFolder();
        auto* const into = qzQuery<ArchiveFolder>(folder);
        if (!into) throw QzException(QzErr::WrongKind);
        return *into;
    }
    QzArchiveItemUpdate* place(QzStat& status, ArchiveFolder& into, unsigned int flags) {
        QzPtr<BaseArchiveItem> entry = BaseArchiveItem::create();
        entry->setStat(status, 0);
        // Only the state bits of the flags reach the entry; the record keeps the full value, so
        // tests can check what was passed.
        entry->setFlags(flags & QZ_ADD_STATE_MASK, QzItemFlag::StateMask);
        QzArchiveItemUpdate* const placed = into.addItem(entry.get(), getTreeFlags());
        if (!placed) throw QzException(QzErr::InvalidArgument);
        return placed;
    }
    // The full name is read from the placed item, because it depends on the folders above it. Link
    // name and attributes come from the status as the wrapper delivered it, and a null link name
    // is recorded as empty.
    static Added recordOf(QzStat& status, QzArchiveItem* placed, unsigned int flags) {
        Added record;
        record.fullName = fullNameOf(placed);
        record.linkName = status.getLinkName().c_str() ? status.getLinkName().c_str() : L"";
        record.attributes = status.getAttributes();
        record.flags = flags;
        return record;
    }
};

// Records the notices of phase 8 and, at the begin notice of a path, runs
// what the test set for it (to change the disk under the wrapper) and
// answers what the test set.
class AddListener final : public testsupport::ProgressListenerDouble {
  public:
    // One shape serves both notices: value is the announced size for kind 'b' and the result code
    // for kind 'e'.
    struct Notice {
        char kind;
        std::wstring text;
        uint64_t value;
    };
    static QzPtr<AddListener> create() { return QzPtr<AddListener>(new AddListener); }
    unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                                 wchar_t const* text, unsigned long long total) override {
        if (phase != Qz_PROGRESS_ADD_FILE) return 0;
        std::wstring const name(text ? text : L"");
        // Recorded before the action runs and before the answer is given, so the notice is in the
        // list even when either of them makes the add fail.
        notices.push_back({'b', name, total});
        auto const act = atBegin.find(name);
        // The file has been found by now but not yet opened, so an action here can remove or
        // replace it in between.
        if (act != atBegin.end()) act->second();
        auto const answer = answers.find(name);
        return answer == answers.end() ? 0 : answer->second;
    }
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                               wchar_t const* text, unsigned int result) override {
        if (phase == Qz_PROGRESS_ADD_FILE) notices.push_back({'e', text ? text : L"", result});
        return 0;
    }
    // The result of the end notice for text; -1 when there is none.
    int64_t endResult(std::wstring const& text) const {
        // Returns the first match, so a test that adds the same path in several rounds has to
        // clear the notices in between. The 64-bit type leaves -1 free, as every 32-bit result
        // code is zero or more.
        for (Notice const& n : notices)
            if (n.kind == 'e' && n.text == text) return static_cast<int64_t>(n.value);
        return -1;
    }

    std::vector<Notice> notices;
    std::map<std::wstring, std::function<void()>> atBegin;
    std::map<std::wstring, unsigned int> answers;
};

// Answers per bare name (0 when not listed) and may rename what it passes.
class NameListener final : public QzImplements<QzItemFilterListener> {
  public:
    static QzPtr<NameListener> create() { return QzPtr<NameListener>(new NameListener); }
    void* getInterface(unsigned int id) override {
        // Only the filter listener's number gets an answer; for any other number the object says
        // that it has no such interface.
        return id == QzIid::ItemFilterListener ? static_cast<QzItemFilterListener*>(this) : nullptr;
    }
    unsigned int onFilterItem(QzArchiveRootFolder* root, wchar_t const* name, QzStat& stat,
                              FILTER_ACTION) override {
        seenRoot = root;
        asked.push_back(name);
        // Answers and renames are looked up by the last part of the path: "/t/sub/b.txt" is found
        // under "b.txt". The list of names asked about keeps the full path.
        std::wstring const bare = std::filesystem::path(name).filename().wstring();
        auto const rename = renames.find(bare);
        // The new name is written into the caller's status, which is how it reaches the stored
        // entry. It is applied whatever the answer is.
        if (rename != renames.end()) stat.setName(rename->second.c_str(), QZ_COUNT_ALL);
        auto const answer = answers.find(bare);
        return answer == answers.end() ? 0 : answer->second;
    }

    QzArchiveRootFolder* seenRoot = nullptr;
    std::vector<std::wstring> asked;
    std::map<std::wstring, unsigned int> answers;
    std::map<std::wstring, std::wstring> renames;
};

// The full path without its leading "/", as a whole path is stored.
std::wstring storedWhole(std::string const& path) {
    // Expects an absolute path, as it drops the first character unseen: "/tmp/t1/a.txt" becomes
    // "tmp/t1/a.txt".
    return widen(path.substr(1));
}

uint32_t typeOf(uint32_t attributes) {
    // Moves the Unix mode down from the upper half and keeps its type bits, so a FIFO of mode
    // 0640, 0x11A0, gives 0x1000.
    return (attributes >> 16) & 0xF000u;
}

// The tree every test starts from:
//   a.txt  sub/b.txt  sub/deep/c.txt  link -> a.txt  dangling -> missing
class CreateArchiveFileTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        root = disk.root;
        std::filesystem::create_directories(at("sub/deep"));
        writeFile(at("a.txt"), "alpha");
        writeFile(at("sub/b.txt"), "beta");
        writeFile(at("sub/deep/c.txt"), "gamma");
        ASSERT_EQ(symlink("a.txt", at("link").c_str()), 0);
        ASSERT_EQ(symlink("missing", at("dangling").c_str()), 0);
        makeArchive(1);
        context = qzCreateArchiveContext(session.get());
        listener = AddListener::create();
        context->addProgressListener(listener.get());
    }
    // Replaces the writer, the wrapper and the options together. Options set earlier are lost, so
    // tests set them after this call. The context and its listener stay, which is why notices pile
    // up over several rounds unless they are cleared.
    void makeArchive(unsigned int writerFlags) {
        writer = TreeWriter::create();
        QzPtr<QzStream> out = qzCreateMemoryStream(nullptr, 1 << 20);
        writer->initialize(session.get(), nullptr, out.get(), nullptr, writerFlags);
        archive = CreateArchiveFile::create(writer.get());
        options = ItemOptions::create(Qz_ARCHIVE_TAR);
    }
    std::string at(std::string const& rel) const { return root + "/" + rel; }
    std::wstring wat(std::string const& rel) const { return widen(at(rel)); }
    // Uses the fixture's context and options. Without a name, the wrapper works out the stored one
    // from the path and the path storage; a null result means that the file was not added.
    QzArchiveItem* add(std::string const& rel, unsigned int flags = 0,
                       QzItemFilter* filter = nullptr, wchar_t const* name = nullptr) {
        return archive->addFile(context.get(), wat(rel).c_str(), nullptr, name, options.get(),
                                filter, flags);
    }
    // Takes a complete pattern, not one relative to the tree, so callers wrap it in at(). The
    // result is the number of entries added.
    unsigned int addPattern(std::string const& pattern, unsigned int flags = 0,
                            QzItemFilter* filter = nullptr) {
        return archive->addFilePattern(context.get(), widen(pattern).c_str(), nullptr,
                                       options.get(), filter, flags);
    }
    // A full name in the archive of a path below the tree, stored whole.
    std::wstring whole(std::string const& rel) const { return storedWhole(at(rel)); }

    // Declared before the writer and the wrapper, so the folder outlives both when the fixture is
    // taken down.
    testsupport::TempFolder disk;
    testsupport::TempFolder elsewhere;  // a folder of no file added
    std::string root;
    QzPtr<QzSession> session;
    QzPtr<TreeWriter> writer;
    QzPtr<CreateArchiveFile> archive;
    QzPtr<ItemOptions> options;
    QzPtr<QzArchiveContext> context;
    QzPtr<AddListener> listener;
};

// ---- single files -----------------------------------------------------------

TEST_F(CreateArchiveFileTest, FileIsAddedWithItsDataAndOneNoticePair) {
    QzArchiveItem* const item = add("sub/b.txt");
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(writer->added.size(), 1u);
    EXPECT_EQ(writer->added[0].fullName, L"b.txt");
    EXPECT_EQ(writer->added[0].data, "beta");
    EXPECT_EQ(writer->added[0].path, wat("sub/b.txt"));
    // The test passed no flags of its own; the 2 is what the wrapper hands to the writer for a
    // plain file.
    EXPECT_EQ(writer->added[0].flags, 2u);
    EXPECT_EQ(fullNameOf(item), L"b.txt");
    ASSERT_EQ(listener->notices.size(), 2u);
    EXPECT_EQ(listener->notices[0].kind, 'b');
    EXPECT_EQ(listener->notices[0].text, wat("sub/b.txt"));
    EXPECT_EQ(listener->notices[0].value, 4u);  // the size
    EXPECT_EQ(listener->endResult(wat("sub/b.txt")), 0);
}

TEST_F(CreateArchiveFileTest, BackslashesMakeWildcardsAndThemselvesLiteral) {
    writeFile(at("st*r"), "star");
    writeFile(at("back\\slash"), "slash");
    // In the C++ source two backslashes stand for one, so the wrapper gets st\*r and looks for the
    // file "st*r". The second path reaches it with two backslashes, which stand for the single one
    // in the file's name.
    ASSERT_NE(archive->addFile(context.get(), (wat("st\\*r")).c_str(), nullptr, L"star", nullptr,
                               nullptr, 0),
              nullptr);
    ASSERT_NE(archive->addFile(context.get(), (wat("back\\\\slash")).c_str(), nullptr, L"slash",
                               nullptr, nullptr, 0),
              nullptr);
    // No wildcard is expanded: there is no file named "*".
    EXPECT_EQ(
        archive->addFile(context.get(), wat("*").c_str(), nullptr, nullptr, nullptr, nullptr, 0),
        nullptr);
    auto const names = writer->byName();
    EXPECT_EQ(names.at(L"star").data, "star");
    // The path handed to the writer is the real one, with the escaping already taken out.
    EXPECT_EQ(names.at(L"star").path, wat("st*r"));
    EXPECT_EQ(names.at(L"slash").data, "slash");
    EXPECT_EQ(writer->added.size(), 2u);
}

TEST_F(CreateArchiveFileTest, MissingPathIsSkippedWithoutANotice) {
    // The path is missing from the start, so no begin notice is sent and no error is thrown. A
    // file that vanishes after it was found is treated differently: it gets both notices, the
    // second with an error code.
    EXPECT_EQ(add("nothing-here"), nullptr);
    EXPECT_TRUE(writer->added.empty());
    EXPECT_TRUE(listener->notices.empty());
}

// Links are stored as links (their target as link name, no data) unless
// followed; a dangling link cannot be followed and is stored as a link either
// way, never dropped.
TEST_F(CreateArchiveFileTest, LinksAreStoredAsLinksOrFollowed) {
    struct Case {
        char const* rel;
        bool follow;
        bool asLink;
        wchar_t const* target;
        char const* data;
    };
    Case const cases[] = {
        {"link", false, true, L"a.txt", ""},
        {"link", true, false, L"", "alpha"},
        {"dangling", false, true, L"missing", ""},
        {"dangling", true, true, L"missing", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.rel) + (c.follow ? " followed" : " kept"));
        // A new writer for each case, so that added[0] belongs to this case; the options are set
        // afterwards because this call replaces them.
        makeArchive(1);
        options->setOptionFlags(c.follow ? QzItemOptionFlags::FollowLinks : 0);
        ASSERT_NE(add(c.rel), nullptr);
        ASSERT_EQ(writer->added.size(), 1u);
        TreeWriter::Added const& a = writer->added[0];
        // Compares two truth values, so a followed link that still carries the link type fails
        // just as a kept link without it does.
        EXPECT_EQ(typeOf(a.attributes) == 0xA000u, c.asLink);
        EXPECT_EQ(a.linkName, c.target);
        EXPECT_EQ(a.hasStream, !c.asLink);
        EXPECT_EQ(a.data, c.data);
        EXPECT_EQ(a.fullName, widen(c.rel));
    }
}

// Stored names: the first row of the wrapper's table that applies.
TEST_F(CreateArchiveFileTest, StoredNamesFollowPathStorage) {
    // What a row expects for sub/deep/c.txt: "c.txt", "sub/deep/c.txt", the whole disk path
    // without its leading slash, or the name given in the call.
    enum Expect { Bare, Relative, Whole, Given };
    struct Case {
        char const* label;
        unsigned int writerFlags;
        unsigned int addFlags;
        Qz_PATH_STORE store;
        bool relativeToTree;  // else an unrelated folder
        wchar_t const* name;
        Expect expect;
    };
    // Writer flags 0x21 are the usual 1 plus 0x20, which forces bare names even where the whole
    // path is asked for. The last row shows that a given name outranks that too and keeps its
    // folder part.
    Case const cases[] = {
        {"no path flag, whole path asked", 1, 0, Qz_PATH_STORE_ROOT, true, nullptr, Bare},
        {"store none", 1, kPaths, Qz_PATH_STORE_NONE, true, nullptr, Bare},
        {"store specify", 1, kPaths, Qz_PATH_STORE_SPECIFY, true, nullptr, Bare},
        {"store root", 1, kPaths, Qz_PATH_STORE_ROOT, true, nullptr, Whole},
        {"store current, inside", 1, kPaths, Qz_PATH_STORE_CURRENT, true, nullptr, Relative},
        {"store current, outside", 1, kPaths, Qz_PATH_STORE_CURRENT, false, nullptr, Whole},
        {"bare-name writer", 0x21, kPaths, Qz_PATH_STORE_ROOT, true, nullptr, Bare},
        {"given name", 0x21, kPaths, Qz_PATH_STORE_ROOT, true, L"given/x.bin", Given},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        makeArchive(c.writerFlags);
        options->setPathStorage(c.store);
        // With the tree's root as the base, the file lies inside and is stored as
        // "sub/deep/c.txt". With the unrelated folder no relative name exists, and the whole path
        // is stored instead.
        options->setRelativePath(widen(c.relativeToTree ? root : elsewhere.root).c_str());
        QzArchiveItem* item = nullptr;
        // codeOf() turns an exception into a number, so a row that throws is reported under its
        // label and not as an uncaught exception.
        ASSERT_EQ(codeOf([&] { item = add("sub/deep/c.txt", c.addFlags, nullptr, c.name); }), 0u);
        ASSERT_NE(item, nullptr);
        std::wstring const expected = c.expect == Bare       ? L"c.txt"
                                      : c.expect == Relative ? L"sub/deep/c.txt"
                                      : c.expect == Whole    ? whole("sub/deep/c.txt")
                                                             : L"given/x.bin";
        EXPECT_EQ(fullNameOf(item), expected);
    }
}

TEST_F(CreateArchiveFileTest, ShortNameConversionAppliesToTheBareName) {
    writeFile(at("a long file name.text"), "long");
    options->setNameConvert(Qz_NAME_CONVERT_DOS);
    QzArchiveItem* const item = add("a long file name.text");
    ASSERT_NE(item, nullptr);
    std::wstring const name = fullNameOf(item);
    // Twelve is the longest such name: eight characters, a dot and three more. The original "a
    // long file name.text" has 21.
    EXPECT_LE(name.size(), 12u) << std::string(name.begin(), name.end());
    EXPECT_EQ(name.find(L'/'), std::wstring::npos);
    EXPECT_EQ(writer->added[0].data, "long");
}

TEST_F(CreateArchiveFileTest, AttributeMaskAndAdditionsReachTheEntry) {
    options->setAttributeAdd(0x1);
    ASSERT_NE(add("a.txt"), nullptr);
    // The added bit lies in the lower half of the attributes, the Unix mode in the upper half, so
    // the file type checked next must come through unchanged.
    EXPECT_EQ(writer->added[0].attributes & 0x1u, 0x1u);
    EXPECT_EQ(typeOf(writer->added[0].attributes), 0x8000u);
}

// ---- folder trees -----------------------------------------------------------

TEST_F(CreateArchiveFileTest, FolderTreeNestsUnlessOnlyBareNamesAreStored) {
    // The first two rows expect the same names with and without the path flag; storing no paths
    // flattens the tree, and without recursion only the folder's own entry is made.
    struct Case {
        Qz_PATH_STORE store;
        unsigned int flags;
        std::set<std::wstring> names;
    };
    Case const cases[] = {
        {Qz_PATH_STORE_SPECIFY, kRecurse, {L"sub/", L"sub/b.txt", L"sub/deep/", L"sub/deep/c.txt"}},
        // The children's names do not follow path storage, only where they go.
        {Qz_PATH_STORE_SPECIFY,
         kRecurse | kPaths,
         {L"sub/", L"sub/b.txt", L"sub/deep/", L"sub/deep/c.txt"}},
        {Qz_PATH_STORE_NONE, kRecurse, {L"sub/", L"b.txt", L"deep/", L"c.txt"}},
        {Qz_PATH_STORE_SPECIFY, 0, {L"sub/"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "store " << c.store << " flags " << c.flags);
        makeArchive(1);
        listener->notices.clear();
        options->setPathStorage(c.store);
        QzArchiveItem* const entry = add("sub", c.flags);
        ASSERT_NE(entry, nullptr);
        EXPECT_NE(entry->getFlags() & QzItemFlag::Folder, 0u);
        EXPECT_EQ(writer->names(), c.names);
        // One notice pair per entry, each with its own path.
        EXPECT_EQ(listener->notices.size(), 2 * c.names.size());
        if (c.flags & kRecurse) {
            EXPECT_EQ(listener->endResult(wat("sub/deep/c.txt")), 0);
            // c.txt is stored either below its folders or under its bare name. The sum of 1 holds
            // for both layouts and would be 2 if it were stored both ways.
            EXPECT_EQ(writer->byName().count(L"sub/deep/c.txt") + writer->byName().count(L"c.txt"),
                      1u);
        }
    }
}

TEST_F(CreateArchiveFileTest, FilteredOutFolderIsNotEntered) {
    QzPtr<ItemFilter> filter = ItemFilter::create();
    // The pattern matches the folder's name but not c.txt. That c.txt is missing as well shows
    // that the folder was never searched.
    filter->addExcludePattern(L"deep");
    ASSERT_NE(add("sub", kRecurse, filter.get()), nullptr);
    EXPECT_EQ(writer->names(), (std::set<std::wstring>{L"sub/", L"sub/b.txt"}));
}

// A folder whose entry cannot be added takes everything below it along; the
// rest of the tree is added.
TEST_F(CreateArchiveFileTest, FailedFolderTakesItsContentsAlong) {
    // Only the entry for "deep" fails. Its file is not moved up to a folder that does exist, and
    // since access denied is not a critical code, the walk goes on and the writer is kept.
    writer->onAdd = [](QzStat& status) {
        if (QzString::compare(status.getName(), L"deep") == 0)
            throw QzException(QzErr::AccessDenied);
    };
    ASSERT_NE(add("sub", kRecurse), nullptr);
    EXPECT_EQ(writer->names(), (std::set<std::wstring>{L"sub/", L"sub/b.txt"}));
    EXPECT_EQ(listener->endResult(wat("sub/deep")), QzErr::AccessDenied);
    EXPECT_EQ(writer->aborts, 0);
}

// Names are bytes whatever the locale: one that is no text in it (0xFF,
// 0xFE) is added with its bytes kept in cells of their own, as is a link to
// such a name, and nothing fails.
TEST_F(CreateArchiveFileTest, NamesTheLocaleCannotDecodeAreAddedAsTheirBytes) {
    // The dot ends the hex escape here, as it is no hex digit; likewise the x in "t\xffx" below.
    // The name therefore holds the single byte 0xFF.
    writeFile(at("sub/bad\xff.txt"), "x");
    std::filesystem::create_directories(at("sub/dir\xfe"));
    writeFile(at("sub/dir\xfe/inner.txt"), "y");
    ASSERT_EQ(symlink("t\xffx", at("sub/badlink").c_str()), 0);
    // A byte that cannot be decoded is kept as 0xDC00 plus its value: 0xFF becomes 0xDCFF and 0xFE
    // becomes 0xDCFE. There are seven names here, which is the count the pattern case expects.
    std::set<std::wstring> const below = {
        L"b.txt",   L"deep/",      L"deep/c.txt",         L"bad\xDCFF.txt",
        L"badlink", L"dir\xDCFE/", L"dir\xDCFE/inner.txt"};
    std::set<std::wstring> withSub = {L"sub/"};
    for (std::wstring const& name : below)
        withSub.insert(L"sub/" + name);
    struct Case {
        char const* label;
        std::function<void()> add;
        std::set<std::wstring> names;
    };
    std::vector<Case> const cases = {
        {"folder", [&] { EXPECT_NE(add("sub", kRecurse), nullptr); }, withSub},
        {"pattern", [&] { EXPECT_EQ(addPattern(at("sub/*"), kRecurse), 7u); }, below},
        {"link itself", [&] { EXPECT_NE(add("sub/badlink"), nullptr); }, {L"badlink"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        makeArchive(1);
        options->setPathStorage(Qz_PATH_STORE_SPECIFY);
        listener->notices.clear();
        c.add();
        EXPECT_EQ(writer->names(), c.names);
        for (AddListener::Notice const& n : listener->notices)
            EXPECT_FALSE(n.kind == 'e' && n.value != 0) << testsupport::narrow(n.text);
        EXPECT_EQ(writer->aborts, 0);
    }
}

// Links inside a folder: kept as links, or followed; a link back into the
// folder being walked is not entered again, so the walk ends.
TEST_F(CreateArchiveFileTest, FollowedLinkLoopEndsTheWalk) {
    // sub/self leads back to sub, so a walk that followed it without a check would go on through
    // self/self and so forth.
    ASSERT_EQ(symlink(".", at("sub/self").c_str()), 0);
    ASSERT_EQ(symlink("../a.txt", at("sub/up").c_str()), 0);

    ASSERT_NE(add("sub", kRecurse), nullptr);
    auto kept = writer->byName();
    ASSERT_EQ(kept.count(L"sub/self"), 1u);
    EXPECT_EQ(kept.at(L"sub/self").linkName, L".");
    EXPECT_EQ(kept.at(L"sub/up").linkName, L"../a.txt");

    makeArchive(1);
    options->setOptionFlags(QzItemOptionFlags::FollowLinks);
    ASSERT_NE(add("sub", kRecurse), nullptr);
    auto followed = writer->byName();
    // The link out of the folder is followed as usual; only the one that leads back is not
    // entered.
    EXPECT_EQ(followed.at(L"sub/up").data, "alpha");
    // Folder names end in a slash here, so this rules out a folder entry for "self" as well as
    // anything below it.
    for (auto const& [name, added] : followed)
        EXPECT_EQ(name.find(L"self/"), std::wstring::npos) << std::string(name.begin(), name.end());
}

// A FIFO met in a tree is stored as an entry without data: it is never opened,
// so the walk cannot hang on it.
TEST_F(CreateArchiveFileTest, FifoInATreeIsStoredWithoutBeingOpened) {
    // Nothing ever opens this FIFO for writing, so an ordinary open for reading would wait without
    // end.
    ASSERT_EQ(mkfifo(at("sub/pipe").c_str(), 0640), 0);
    ASSERT_NE(add("sub", kRecurse), nullptr);
    auto const added = writer->byName();
    ASSERT_EQ(added.count(L"sub/pipe"), 1u);
    EXPECT_FALSE(added.at(L"sub/pipe").hasStream);
    EXPECT_EQ(typeOf(added.at(L"sub/pipe").attributes), 0x1000u);
    // A regular file elsewhere in the same tree still arrives with its data, so the FIFO did not
    // cut the walk short.
    EXPECT_EQ(added.at(L"sub/deep/c.txt").data, "gamma");
}

// ---- filters and the filter listener ----------------------------------------

TEST_F(CreateArchiveFileTest, FilterDecidesOnStatusAndFullPath) {
    QzPtr<ItemFilter> byName = ItemFilter::create();
    // A pattern without a folder part is matched against the name alone. The second filter holds a
    // full disk path, so it excludes sub/b.txt but lets a.txt at the root pass.
    byName->addExcludePattern(L"*.txt");
    EXPECT_EQ(add("a.txt", 0, byName.get()), nullptr);

    QzPtr<ItemFilter> byPath = ItemFilter::create();
    byPath->addExcludePattern((widen(root) + L"/sub/*").c_str());
    EXPECT_EQ(add("sub/b.txt", 0, byPath.get()), nullptr);
    EXPECT_NE(add("a.txt", 0, byPath.get()), nullptr);

    EXPECT_EQ(writer->names(), (std::set<std::wstring>{L"a.txt"}));
}

TEST_F(CreateArchiveFileTest, FilterListenerSkipsRenamesOrAborts) {
    QzPtr<NameListener> names = NameListener::create();
    context->setFilterListener(names.get());
    // Three kinds of answer are set up: 1 skips the file quietly, 0 (a.txt has no answer listed)
    // lets it pass under its new name, and the abort code ends the call with an exception.
    names->answers[L"b.txt"] = 1;
    names->renames[L"a.txt"] = L"renamed.txt";
    names->answers[L"c.txt"] = QzErr::Aborted;

    EXPECT_NE(add("a.txt"), nullptr);
    EXPECT_EQ(add("sub/b.txt"), nullptr);
    EXPECT_EQ(codeOf([&] { add("sub/deep/c.txt"); }), QzErr::Aborted);
    EXPECT_EQ(writer->names(), (std::set<std::wstring>{L"renamed.txt"}));
    // For a single file the listener is shown the wrapper as root; a pattern search shows it the
    // writer instead.
    EXPECT_EQ(names->seenRoot, static_cast<QzArchiveRootFolder*>(archive.get()));
    EXPECT_EQ(names->asked.front(), wat("a.txt"));
    EXPECT_EQ(writer->aborts, 0);  // the listener's abort ends the call, not the writer
}

// ---- wildcard patterns ------------------------------------------------------

TEST_F(CreateArchiveFileTest, PatternsAddWhatTheyMatch) {
    // Each row gives the pattern below the tree's root, the add flags, the path storage and the
    // full names that must come out.
    struct Case {
        char const* pattern;
        unsigned int flags;
        Qz_PATH_STORE store;
        std::set<std::wstring> names;
    };
    // Recursion applies the pattern at every depth, so "*.txt" finds c.txt two folders down
    // although neither folder's name matches. With bare names the folders are still searched but
    // get no entries.
    Case const cases[] = {
        {"*.txt", 0, Qz_PATH_STORE_SPECIFY, {L"a.txt"}},
        {"*.txt", kRecurse, Qz_PATH_STORE_SPECIFY, {L"a.txt", L"sub/b.txt", L"sub/deep/c.txt"}},
        // Names relative to the folder the pattern names; folders only when
        // recursing.
        {"sub/*", 0, Qz_PATH_STORE_SPECIFY, {L"b.txt"}},
        {"sub/*", kRecurse, Qz_PATH_STORE_SPECIFY, {L"b.txt", L"deep/", L"deep/c.txt"}},
        {"*",
         kRecurse,
         Qz_PATH_STORE_SPECIFY,
         {L"a.txt", L"link", L"dangling", L"sub/", L"sub/b.txt", L"sub/deep/", L"sub/deep/c.txt"}},
        // Bare names only: no folder entries.
        {"*.txt", kRecurse | kPaths, Qz_PATH_STORE_NONE, {L"a.txt", L"b.txt", L"c.txt"}},
        {"*.none", kRecurse, Qz_PATH_STORE_SPECIFY, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " flags " << c.flags);
        makeArchive(1);
        options->setPathStorage(c.store);
        unsigned int const count = addPattern(at(c.pattern), c.flags);
        EXPECT_EQ(writer->names(), c.names);
        // The names form a set, so two entries of the same name would count once there. Comparing
        // with the returned count catches such a duplicate.
        EXPECT_EQ(count, c.names.size());
    }
}

TEST_F(CreateArchiveFileTest, PatternStoresLinksAsLinksAndShowsTheWriterToTheListener) {
    QzPtr<NameListener> names = NameListener::create();
    context->setFilterListener(names.get());
    // Of the tree's top level, a.txt is skipped by this answer and sub is left out without
    // recursion, which leaves the two links.
    names->answers[L"a.txt"] = 1;
    EXPECT_EQ(addPattern(at("*")), 2u);  // link and dangling; no folders without recursion
    auto const added = writer->byName();
    EXPECT_EQ(added.at(L"link").linkName, L"a.txt");
    EXPECT_FALSE(added.at(L"link").hasStream);
    EXPECT_EQ(added.at(L"dangling").linkName, L"missing");
    EXPECT_EQ(names->seenRoot, static_cast<QzArchiveRootFolder*>(writer.get()));

    names->answers[L"a.txt"] = QzErr::Aborted;
    // The first call filled the old writer, so a new one is needed for the check that nothing was
    // added.
    makeArchive(1);
    EXPECT_EQ(codeOf([&] { addPattern(at("*")); }), QzErr::Aborted);
    EXPECT_TRUE(writer->added.empty());  // the search ends before the first add
}

// ---- one file's failure -----------------------------------------------------

// A file that vanished or was swapped for a link after it was found is
// reported with its code and skipped; the files after it are added.
TEST_F(CreateArchiveFileTest, FileChangedAfterTheSearchIsReportedAndSkipped) {
    writeFile(at("sub/deep/d.txt"), "delta");
    std::string const gone = at("sub/deep/c.txt");
    std::string const swapped = at("sub/deep/d.txt");
    // Runs at the begin notice, when the search has already reported the file, so the wrapper goes
    // on to open a path that is no longer there.
    listener->atBegin[widen(gone)] = [&] { std::filesystem::remove(gone); };
    listener->atBegin[widen(swapped)] = [&] {
        std::filesystem::remove(swapped);
        // The target normally exists and can be read by anyone, so an open that followed the link
        // would succeed and put a foreign file's contents into the archive.
        std::filesystem::create_symlink("/etc/passwd", swapped);
    };
    writeFile(at("sub/deep/e.txt"), "epsilon");

    EXPECT_EQ(addPattern(at("sub/deep/*")), 1u);
    EXPECT_EQ(writer->names(), (std::set<std::wstring>{L"e.txt"}));
    EXPECT_EQ(listener->endResult(widen(gone)), QzErr::FileNotFound);
    // Leaves the exact code open but asks for a real error: 0 would mean that the file was added,
    // and -1 that no end notice came.
    EXPECT_GT(listener->endResult(widen(swapped)), 0);
    EXPECT_EQ(listener->endResult(wat("sub/deep/e.txt")), 0);
    EXPECT_EQ(writer->aborts, 0);
}

TEST_F(CreateArchiveFileTest, UnreadableFileIsReportedAndSkipped) {
    // The superuser may read a file whatever its mode, so removing the permissions would not make
    // the read fail.
    if (geteuid() == 0) GTEST_SKIP() << "running as root: every file can be read";
    writeFile(at("sub/deep/secret"), "secret");
    ASSERT_EQ(chmod(at("sub/deep/secret").c_str(), 0), 0);
    // The folder holds c.txt and the unreadable file; the count covers only what was really added.
    EXPECT_EQ(addPattern(at("sub/deep/*")), 1u);
    EXPECT_EQ(listener->endResult(wat("sub/deep/secret")), QzErr::AccessDenied);
    EXPECT_EQ(writer->names(), (std::set<std::wstring>{L"c.txt"}));
}

// Only the critical codes give up the writer; every other failure of one
// file skips it.
TEST_F(CreateArchiveFileTest, OnlyCriticalErrorsAbortTheWriter) {
    struct Case {
        unsigned int code;
        bool critical;
    };
    // Each code is tried twice: directly in the function that classifies it, and as the failure of
    // b.txt in the middle of a real pattern add.
    Case const cases[] = {
        {QzErr::Aborted, true},
        {QzErr::ShortWrite, true},
        {QzErr::OutOfSpace, true},
        {QzErr::QuotaExceeded, true},
        {QzErr::FileTooLarge, true},
        {QzErr::WaitTimeout, true},
        {1120, true},
        {QzErr::AccessDenied, false},
        {QzErr::FileNotFound, false},
        {QzErr::WrongKind, false},
        {QzErr::OutOfMemory, false},
        {QzErr::FileWrite, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(qzIsCriticalCreateError(c.code), c.critical);
        makeArchive(1);
        listener->notices.clear();
        // Only b.txt fails, so the entries of "deep" show whether the add went on after the error.
        writer->onAdd = [&](QzStat& status) {
            if (QzString::compare(status.getName(), L"b.txt") == 0)
                throw QzFileException(c.code, L"/some/file", 28);
        };
        uint32_t thrown = 0;
        bool plain = false;
        // codeOf() would give only the number, but here the type matters too. The file exception
        // is caught first because the handler for its base class would also take it; a thrown
        // value of 1 matches none of the codes.
        try {
            addPattern(at("sub/*"), kRecurse);
        } catch (QzFileException const&) {
            thrown = 1;
        } catch (QzException const& e) {
            thrown = e.code;
            plain = true;
        }
        // The end notice carries the code in both cases, before it is decided whether the writer
        // is given up.
        EXPECT_EQ(listener->endResult(wat("sub/b.txt")), c.code);
        if (c.critical) {
            EXPECT_EQ(thrown, c.code);
            EXPECT_TRUE(plain) << "a file exception leaves as a plain QzException";
            EXPECT_EQ(writer->aborts, 1);
        } else {
            EXPECT_EQ(thrown, 0u);
            EXPECT_EQ(writer->aborts, 0);
            EXPECT_EQ(writer->names(), (std::set<std::wstring>{L"deep/", L"deep/c.txt"}));
        }
    }
}

TEST_F(CreateArchiveFileTest, AbortAnswerToTheBeginNoticeAbortsTheWriter) {
    // The file itself is fine; the listener's answer alone stops the add. Unlike the abort answer
    // of a filter listener, this one gives up the writer and is also reported in an end notice.
    listener->answers[wat("sub/b.txt")] = QzErr::Aborted;
    EXPECT_EQ(codeOf([&] { add("sub", kRecurse); }), QzErr::Aborted);
    EXPECT_EQ(listener->endResult(wat("sub/b.txt")), QzErr::Aborted);
    EXPECT_EQ(writer->aborts, 1);
}

TEST_F(CreateArchiveFileTest, ForeignExceptionAbortsAndPassesOn) {
    // This exception carries no code of the library, so the end notice reports 109 in its place.
    // The caller still gets the original exception with its type, and the writer is given up once.
    writer->onAdd = [](QzStat&) { throw std::runtime_error("format writer broke"); };
    EXPECT_THROW(add("a.txt"), std::runtime_error);
    EXPECT_EQ(listener->endResult(wat("a.txt")), 109);
    EXPECT_EQ(writer->aborts, 1);
}

TEST_F(CreateArchiveFileTest, WithoutAContextNothingIsReported) {
    // With no context there is nobody to tell, so a failed file shows only in the null result; the
    // error is not thrown instead. The second call adds the same file once the writer accepts it.
    writer->onAdd = [](QzStat&) { throw QzException(QzErr::AccessDenied); };
    EXPECT_EQ(
        archive->addFile(nullptr, wat("a.txt").c_str(), nullptr, nullptr, nullptr, nullptr, 0),
        nullptr);
    writer->onAdd = nullptr;
    EXPECT_NE(
        archive->addFile(nullptr, wat("a.txt").c_str(), nullptr, nullptr, nullptr, nullptr, 0),
        nullptr);
    EXPECT_TRUE(listener->notices.empty());
}

// ---- the wrapper as an object -----------------------------------------------

TEST_F(CreateArchiveFileTest, AnswersItsOwnNumbersAndPassesTheRest) {
    // The wrapper answers 11 and 119 itself and passes other numbers to the writer. Asking for 10
    // therefore returns the writer's own object and not the wrapper.
    EXPECT_EQ(archive->getInterface(11), static_cast<QzCreateArchiveFile*>(archive.get()));
    EXPECT_EQ(archive->getInterface(119), archive.get());
    for (unsigned int id : {10u, 118u, 6u})
        EXPECT_EQ(archive->getInterface(id), writer->getInterface(id)) << id;
    EXPECT_EQ(archive->getInterface(10), static_cast<QzCreateArchive*>(writer.get()));

    // A reference taken through the writer's interface counts the writer.
    auto* const asWriter = qzQuery<QzCreateArchive>(archive);
    // addRef() returns the new count. The second call, made through the other pointer, gives
    // exactly one more, so both pointers share one counter; the two releases then undo the two
    // references.
    int32_t const writerCount = asWriter->addRef();
    EXPECT_EQ(writer->addRef(), writerCount + 1);
    writer->release();
    asWriter->release();

    EXPECT_EQ(archive->getArchiveType(), Qz_ARCHIVE_TAR);
    // Set through the wrapper and read from the writer, as the comment is kept there.
    archive->setComment(L"note");
    EXPECT_EQ(std::wstring(writer->getComment()), L"note");
}

TEST_F(CreateArchiveFileTest, ArgumentErrors) {
    EXPECT_EQ(codeOf([] { CreateArchiveFile::create(nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] {
                  // A null path has a code of its own here, 1010, while the pattern call below
                  // reports an invalid argument.
                  archive->addFile(context.get(), nullptr, nullptr, nullptr, nullptr, nullptr, 0);
              }),
              1010u);
    EXPECT_EQ(codeOf([&] {
                  archive->addFilePattern(context.get(), nullptr, nullptr, nullptr, nullptr, 0);
              }),
              QzErr::InvalidArgument);
    // A writer not yet initialised has no item options to fall back on.
    QzPtr<CreateArchiveFile> bare = CreateArchiveFile::create(TreeWriter::create().get());
    EXPECT_EQ(codeOf([&] {
                  bare->addFile(nullptr, wat("a.txt").c_str(), nullptr, nullptr, nullptr, nullptr,
                                0);
              }),
              QzErr::WrongKind);
    // A flag value of 1 is refused; the next test saves with 0.
    EXPECT_EQ(codeOf([&] { archive->saveFile(context.get(), 1); }), QzErr::InvalidArgument);
}

TEST_F(CreateArchiveFileTest, SaveFileHandsBackTheArchiveAsAFileArchive) {
    ASSERT_NE(add("sub", kRecurse), nullptr);
    // The wrapper calls the writer's save() and hands the reader it gets back to the caller as a
    // file archive, in which the added entries can be found and extracted.
    QzPtr<QzExtractArchiveFile> saved = archive->saveFile(context.get(), 0);
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->getInterface(QzIid::ExtractArchiveFileClass), nullptr);
    QzArchiveItem* const c = saved->findItem(L"sub/deep/c.txt", 0x90);
    ASSERT_NE(c, nullptr);
    QzPtr<QzStream> out = qzCreateMemoryStream(nullptr, 64);
    // The result is the number of bytes written, five for "gamma".
    EXPECT_EQ(saved->extractToStream(nullptr, c, out.get(), 0), 5u);

    makeArchive(1);
    // The writer now returns nothing from save(). The wrapper has to pass that on as an empty
    // result and not wrap a null archive or throw.
    writer->reopenable = false;
    EXPECT_FALSE(archive->saveFile(context.get(), 0));
}

}  // namespace
