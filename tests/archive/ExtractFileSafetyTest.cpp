// Hostile entries: whatever an archive names, nothing lands outside the
// target folder, and each refusal is reported. Every case is checked on the
// disk after the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractFile.h"
#include "archive/extract/ExtractFileSet.h"
#include "archive/extract/ReaderFactory.h"
#include "archive/model/QzSHLink.h"
#include "archive/model/SHLink.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TarBlocks.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Notice;
using testsupport::RecordingListener;
using testsupport::TempFolder;
using testsupport::TestEntry;
using testsupport::TestExtractArchive;

// An entry that is a link: symbolic with its target text, or hard to
// another entry of the archive.
class LinkItem final : public BaseArchiveItem, public SHLink {
  public:
    static QzPtr<LinkItem> create(std::wstring const& name, Qz_LINK_KIND kind,
                                  std::wstring const& target) {
        QzPtr<LinkItem> item(new LinkItem);
        item->setName(name.c_str());
        item->kind = kind;
        item->text = target;
        item->setFlags(QzItemFlag::Link, 0);
        if (kind == Qz_LINK_SYMBOLIC) item->setAttributes(0xA1FF0000u);
        return item;
    }
    void* getInterface(unsigned int id) override {
        if (id == QzIid::SHLink) return static_cast<QzSHLink*>(this);
        return BaseArchiveItem::getInterface(id);
    }
    int32_t addRef() override { return BaseArchiveItem::addRef(); }
    int32_t release() override { return BaseArchiveItem::release(); }
    unsigned int isLink() override { return kind; }
    unsigned int getLinkInfo(QzString& target) override {
        target = QzString(text.c_str());
        return kind;
    }
    QzArchiveItem* getLinkedItem(unsigned int) override { return linked; }

    Qz_LINK_KIND kind = Qz_LINK_NONE;
    std::wstring text;
    QzArchiveItem* linked = nullptr;

  private:
    LinkItem() = default;
    ~LinkItem() override = default;
};

std::wstring widen(std::string const& s) {
    return std::wstring(s.begin(), s.end());
}

// Everything below root, by path relative to it, links not followed.
std::vector<std::string> listTree(std::string const& root) {
    std::vector<std::string> out;
    for (auto const& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

class ExtractFileSafetyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = qzCreateArchiveContext(session.get());
        listener = RecordingListener::create();
        context->addProgressListener(listener.get());
        options = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
        options->setOverwrite(Qz_OVERWRITE_ALL);
        fs::create_directories(outside());
        testsupport::writeFile(outside() + "/secret", "keep");
        fs::create_directories(target());
    }
    void TearDown() override {
        // Nothing outside the target changed, whatever the case did.
        EXPECT_EQ(testsupport::readFile(outside() + "/secret"), "keep");
        EXPECT_EQ(listTree(outside()), std::vector<std::string>{"secret"});
        std::vector<std::string> top;
        for (auto const& e : fs::directory_iterator(folder.root))
            top.push_back(e.path().filename().string());
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::string>{"out", "outside"})) << "nothing beside them";
    }

    std::string target() const { return folder.root + "/out"; }
    std::string outside() const { return folder.root + "/outside"; }

    QzPtr<TestExtractArchive> open(std::vector<TestEntry> entries) {
        QzPtr<TestExtractArchive> archive = TestExtractArchive::create(std::move(entries));
        archive->open(session.get());
        return archive;
    }
    // The whole archive, recursively, with stored paths.
    unsigned int extractAll(TestExtractArchive* archive, unsigned int flags = 0x3) {
        ExtractFileSet driver(context.get(), archive, options.get());
        return driver.extractItemSet(nullptr, widen(target()).c_str(), nullptr, nullptr, flags,
                                     QzItemKind::All, 0, 1);
    }
    // The results reported for entries, by their text.
    std::vector<std::pair<std::wstring, uint64_t>> results(Qz_PROGRESS phase) const {
        std::vector<std::pair<std::wstring, uint64_t>> out;
        for (Notice const& n : listener->notices)
            if (n.kind == 'e' && n.phase == phase) out.emplace_back(n.text, n.value);
        return out;
    }
    bool reported(Qz_PROGRESS phase, uint64_t code) const {
        for (auto const& r : results(phase))
            if (r.second == code) return true;
        return false;
    }

    TempFolder folder{"qzxs-"};
    QzSessionPtr session;
    QzPtr<QzArchiveContext> context;
    QzPtr<RecordingListener> listener;
    QzPtr<QzItemOptions> options;
};

// An entry whose names are exactly what a hostile archive would carry, not
// what the tree would make of them.
class RawItem final : public BaseArchiveItem {
  public:
    static QzPtr<RawItem> create(std::wstring const& full, unsigned int attributes = 0) {
        QzPtr<RawItem> item(new RawItem);
        item->full = full;
        size_t const slash = full.find_last_of(L'/', full.size() > 1 ? full.size() - 2 : 0);
        item->own = slash == std::wstring::npos ? full : full.substr(slash + 1);
        item->setName(item->own.c_str());
        if (attributes) item->setAttributes(attributes);
        return item;
    }
    bool getFullName(QzString& out, QzArchiveFolder*, bool clear) override {
        if (clear) out = QzString();
        out.append(full.c_str(), QZ_COUNT_ALL);
        return true;
    }
    wchar_t const* getName() override { return own.c_str(); }

    std::wstring full;
    std::wstring own;

  private:
    RawItem() = default;
    ~RawItem() override = default;
};

// Names that lead outside: each ends inside the target, or is refused with
// a warning while the run goes on.
TEST_F(ExtractFileSafetyTest, HostileNamesEndInsideOrAreRefused) {
    struct Case {
        std::wstring name;
        std::string landsAt;  // "" when refused
    };
    Case const cases[] = {
        {L"../x", ""},
        {L"a/../../x", ""},
        {L"..", ""},
        {L"a/..", ""},
        {L"/etc/x", "etc/x"},
        {L"//abs/./y", "abs/y"},
        {L"./plain", "plain"},
        {L"/" + widen(outside().substr(1)) + L"/secret", outside().substr(1) + "/secret"},
    };
    QzPtr<TestExtractArchive> archive = open({{L"seed", ""}});
    std::vector<QzPtr<RawItem>> items;
    for (Case const& c : cases)
        items.push_back(RawItem::create(c.name));
    QzPtr<RawItem> after = RawItem::create(L"after");
    ExtractFile driver(context.get(), archive.get(), options.get());
    for (auto const& item : items)
        driver.extractItem(item.get(), widen(target()).c_str(), nullptr, nullptr, 0x3);
    EXPECT_EQ(driver.extractItem(after.get(), widen(target()).c_str(), nullptr, nullptr, 0x3), 1u)
        << "the run goes on after refusals";

    for (Case const& c : cases) {
        if (!c.landsAt.empty()) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target() + "/" + c.landsAt)))
                << c.landsAt;
        }
    }
    unsigned int refusals = 0;
    for (auto const& r : results(static_cast<Qz_PROGRESS>(Qz_PROGRESS_EXTRACT_FILE)))
        if (r.second == QzExtractResult::UnsafeName) ++refusals;
    EXPECT_EQ(refusals, 4u);
    // Each stripped or cleaned name is told under the invalid-name phase.
    EXPECT_EQ(results(Qz_PROGRESS_INVALID_ITEM_NAME).size(), 4u);
    EXPECT_FALSE(fs::exists(folder.root + "/x"));
    EXPECT_TRUE(fs::exists(target() + "/after"));
}

// Names that the reader marked from what the archive stores (the tree has
// cleaned them already): a climbing one is refused by each driver and the
// run goes on, a climbing folder's refusal spares what lies below it, a
// stripped "/" is told and the entry extracted. Test runs refuse nothing.
TEST_F(ExtractFileSafetyTest, NamesMarkedByTheReader) {
    QzPtr<TestExtractArchive> archive =
        open({{L"x", "evil"}, {L"abs", "data"}, {L"d/", ""}, {L"d/in", "in"}, {L"ok", "kept"}});
    auto mark = [&](wchar_t const* path, unsigned int flag) {
        QzArchiveItem* const item = archive->findItem(path, QzItemKind::All);
        ASSERT_TRUE(item) << path;
        auto* const update = qzQuery<QzArchiveItemUpdate>(item);
        ASSERT_TRUE(update) << path;
        update->setFlags(flag, 0);
        EXPECT_TRUE(item->getFlags() & flag) << path;
    };
    mark(L"x", QzItemFlag::NameClimbs);
    mark(L"d", QzItemFlag::NameClimbs);
    mark(L"abs", QzItemFlag::NameAbsolute);
    std::wstring const base = widen(target());
    std::vector<QzArchiveItem*> top;
    QzPtr<QzIterator> it = archive->itemIterator(QzItemKind::All, false, Qz_ITEM_SORT_NONE, 0);
    while (QzArchiveItem* item = it->next())
        top.push_back(item);

    struct Run {
        char const* label;
        std::function<void()> extract;
    } const runs[] = {
        {"one entry at a time",
         [&] {
             for (QzArchiveItem* item : top) {
                 ExtractFile driver(context.get(), archive.get(), options.get());
                 driver.extractItem(item, base.c_str(), nullptr, nullptr, 0x3);
             }
         }},
        {"the set", [&] { extractAll(archive.get()); }},
    };
    for (Run const& run : runs) {
        SCOPED_TRACE(run.label);
        fs::remove_all(target());
        listener->notices.clear();
        run.extract();
        EXPECT_EQ(listTree(target()), (std::vector<std::string>{"abs", "d", "d/in", "ok"}));
        auto const ends = results(Qz_PROGRESS_EXTRACT_FILE);
        auto const ended = [&](std::string const& name, uint64_t code) {
            return std::count(ends.begin(), ends.end(),
                              std::make_pair(widen(target() + "/" + name), code));
        };
        EXPECT_EQ(ended("x", QzExtractResult::UnsafeName), 1);
        EXPECT_EQ(ended("d", QzExtractResult::UnsafeName), 1);
        EXPECT_EQ(ended("d/in", 0), 1);
        EXPECT_EQ(ended("abs", 0), 1);
        EXPECT_EQ(
            results(Qz_PROGRESS_INVALID_ITEM_NAME),
            (std::vector<std::pair<std::wstring, uint64_t>>{{widen(target() + "/abs"), 1010}}));
    }

    // A test run reads every entry and refuses none.
    fs::remove_all(target());
    fs::create_directories(target());
    listener->notices.clear();
    archive->extracted.clear();
    extractAll(archive.get(), 0x13);
    EXPECT_TRUE(fs::is_empty(target()));
    for (auto const& r :
         results(static_cast<Qz_PROGRESS>(Qz_PROGRESS_EXTRACT_FILE | Qz_PROGRESS_TEST)))
        EXPECT_EQ(r.second, 0u) << std::string(r.first.begin(), r.first.end());
    EXPECT_NE(std::find(archive->extracted.begin(), archive->extracted.end(), L"x"),
              archive->extracted.end());
    EXPECT_TRUE(results(Qz_PROGRESS_INVALID_ITEM_NAME).empty());
}

// A symbolic link from the archive that leads outside, then a file through
// it: the link is refused, the file lands in a real folder inside.
TEST_F(ExtractFileSafetyTest, LinkThenFileThroughItStaysInside) {
    struct Case {
        std::wstring link;
        std::wstring text;
        bool made;
    };
    Case const cases[] = {
        {L"d", widen(outside()), false}, {L"up", L"..", false},    {L"sub/up2", L"../..", false},
        {L"sub/in", L"../plain", true},  {L"rel", L"plain", true},
    };
    QzPtr<TestExtractArchive> archive = open({{L"seed", ""}});
    ExtractFileSet driver(context.get(), archive.get(), options.get());
    std::vector<QzPtr<QzArchiveItem>> items;
    for (Case const& c : cases) {
        items.push_back(
            QzPtr<QzArchiveItem>(LinkItem::create(c.link, Qz_LINK_SYMBOLIC, c.text).get()));
        items.push_back(QzPtr<QzArchiveItem>(RawItem::create(c.link + L"/f").get()));
    }
    items.push_back(QzPtr<QzArchiveItem>(RawItem::create(L"plain").get()));
    QzPtr<QzArchiveItemSet> set = qzCreateArchiveItemSet();
    for (auto const& item : items)
        set->addItem(item.get());
    driver.extractItemSet(set.get(), widen(target()).c_str(), nullptr, nullptr, 0x3,
                          QzItemKind::All, 0, 1);

    for (Case const& c : cases) {
        std::string const link(c.link.begin(), c.link.end());
        // The file came first: its folder holds the link's place.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(target() + "/" + link))) << link;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target() + "/" + link + "/f")));
    }
    EXPECT_TRUE(reported(Qz_PROGRESS_EXTRACT_FILE, QzExtractResult::LinkOutside));
}

// Links alone: confined ones are made after the files, leading ones refused.
TEST_F(ExtractFileSafetyTest, SymbolicLinksAreMadeLastAndOnlyInside) {
    QzPtr<TestExtractArchive> archive = open({{L"seed", ""}});
    QzPtr<LinkItem> abs = LinkItem::create(L"abs", Qz_LINK_SYMBOLIC, L"/etc/passwd");
    QzPtr<LinkItem> up = LinkItem::create(L"a/up", Qz_LINK_SYMBOLIC, L"../../outside/secret");
    QzPtr<LinkItem> good = LinkItem::create(L"a/good", Qz_LINK_SYMBOLIC, L"../file");
    QzPtr<RawItem> file = RawItem::create(L"file");
    ExtractFileSet driver(context.get(), archive.get(), options.get());
    QzPtr<QzArchiveItemSet> set = qzCreateArchiveItemSet();
    set->addItem(abs.get());
    set->addItem(up.get());
    set->addItem(good.get());
    set->addItem(file.get());
    driver.extractItemSet(set.get(), widen(target()).c_str(), nullptr, nullptr, 0x3,
                          QzItemKind::All, 0, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() + "/abs")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() + "/a/up")));
    ASSERT_TRUE(fs::is_symlink(target() + "/a/good"));
    EXPECT_EQ(fs::read_symlink(target() + "/a/good"), "../file");

    // Asked for, a leading link is made (and still never written through).
    options->setOptionFlags(options->getOptionFlags() | QzExtractOption::UnconfinedLinks);
    ExtractFile second(context.get(), archive.get(), options.get());
    second.extractItem(abs.get(), widen(target()).c_str(), nullptr, nullptr, 0x3);
    EXPECT_TRUE(fs::is_symlink(target() + "/abs"));
}

// An existing link at a target is replaced, never followed, for every
// overwrite rule and process mode that writes; a link on the way is refused.
TEST_F(ExtractFileSafetyTest, ExistingLinkAtTheTargetIsReplaced) {
    struct Case {
        Qz_PROCESS_MODE mode;
        Qz_OVERWRITE rule;
    };
    Case const cases[] = {
        {Qz_PROCESS_ALL, Qz_OVERWRITE_ALL},
        {Qz_PROCESS_ALL, Qz_OVERWRITE_REPLACE},
        {Qz_PROCESS_FRESHEN, Qz_OVERWRITE_NEVER},
        {Qz_PROCESS_UPDATE, Qz_OVERWRITE_NEVER},
    };
    QzPtr<TestExtractArchive> archive = open({{L"f", "new data"}, {L"dir/g", "more"}});
    // A date after the link's own, so that freshen and update write.
    archive->item(L"f")->setDate(QzDate(4000000000ull), Qz_DATE_MODIFY);
    for (Case const& c : cases) {
        fs::remove_all(target());
        fs::create_directories(target());
        fs::create_symlink(outside() + "/secret", target() + "/f");
        fs::create_symlink(outside(), target() + "/dir");
        options->setProcessMode(c.mode);
        options->setOverwrite(c.rule);
        ExtractFile driver(context.get(), archive.get(), options.get());
        driver.extractItem(archive->item(L"f"), widen(target()).c_str(), nullptr, nullptr, 0x3);
        driver.extractItem(archive->item(L"dir/g"), widen(target()).c_str(), nullptr, nullptr, 0x3);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target() + "/f"))) << c.mode << c.rule;
        EXPECT_EQ(testsupport::readFile(target() + "/f"), "new data");
        EXPECT_TRUE(fs::is_symlink(target() + "/dir")) << "a link on the way is refused";
    }
    EXPECT_TRUE(reported(Qz_PROGRESS_EXTRACT_FILE, QzErr::TooManyLinks));
}

// Hard links: made only to a file this run wrote inside the target; a link
// to anything else gets nothing made through it.
TEST_F(ExtractFileSafetyTest, HardLinksOnlyToFilesExtractedInside) {
    QzPtr<TestExtractArchive> archive = open({{L"data", "payload"}});
    QzArchiveItem* data = archive->item(L"data");
    data->getInterface(QzIid::ArchiveItemUpdate);
    qzQuery<BaseArchiveItem>(data)->setFlags(QzItemFlag::LinkTarget, 0);
    QzPtr<LinkItem> link = LinkItem::create(L"h", Qz_LINK_HARD, L"data");
    link->linked = data;
    QzPtr<LinkItem> dangling = LinkItem::create(L"h2", Qz_LINK_HARD, L"/etc/passwd");
    ExtractFile driver(context.get(), archive.get(), options.get());
    driver.extractItem(data, widen(target()).c_str(), nullptr, nullptr, 0x3);
    driver.extractItem(link.get(), widen(target()).c_str(), nullptr, nullptr, 0x3);
    driver.extractItem(dangling.get(), widen(target()).c_str(), nullptr, nullptr, 0x3);
    struct stat a {
    }, b{};
    ASSERT_EQ(lstat((target() + "/data").c_str(), &a), 0);
    ASSERT_EQ(lstat((target() + "/h").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() + "/h2")));
    // Refused as the entry's own result, which a caller counts, as leading
    // outside.
    EXPECT_TRUE(reported(Qz_PROGRESS_EXTRACT_FILE, QzExtractResult::LinkOutside));
    EXPECT_FALSE(reported(Qz_PROGRESS_RESOLVE_LINK, 5));

    // A recorded file of another target folder is copied, never linked to.
    TempFolder other{"qzxo-"};
    ExtractFile elsewhere(context.get(), archive.get(), options.get());
    elsewhere.extractItem(link.get(), widen(other.root).c_str(), nullptr, nullptr, 0x3);
    struct stat c {};
    ASSERT_EQ(lstat((other.root + "/h").c_str(), &c), 0);
    EXPECT_NE(c.st_ino, a.st_ino);
    EXPECT_EQ(testsupport::readFile(other.root + "/h"), "payload");
}

// Privileged attributes and special files: dropped with a warning unless
// asked for and the process may.
TEST_F(ExtractFileSafetyTest, PrivilegedAttributesAndSpecialFiles) {
    QzPtr<TestExtractArchive> archive = open({{L"suid", "#!/bin/sh\n"}});
    archive->item(L"suid")->setAttributes(0x8000u << 16 | 06755u << 16);
    QzPtr<RawItem> fifo = RawItem::create(L"fifo", (S_IFIFO | 0644u) << 16);
    QzPtr<RawItem> device = RawItem::create(L"null", (S_IFCHR | 0666u) << 16);
    QzPtr<RawItem> socket = RawItem::create(L"sock", (S_IFSOCK | 0666u) << 16);
    ExtractFile driver(context.get(), archive.get(), options.get());
    driver.extractItem(archive->item(L"suid"), widen(target()).c_str(), nullptr, nullptr, 0x3);
    driver.extractItem(fifo.get(), widen(target()).c_str(), nullptr, nullptr, 0x3);
    driver.extractItem(device.get(), widen(target()).c_str(), nullptr, nullptr, 0x3);
    driver.extractItem(socket.get(), widen(target()).c_str(), nullptr, nullptr, 0x3);
    struct stat st {};
    ASSERT_EQ(lstat((target() + "/suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(reported(Qz_PROGRESS_EXTRACT_FILE, QzExtractResult::AttributesDropped));
    // A FIFO is refused like a device: made in the target, it would block
    // whatever reads the extracted files next.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() + "/fifo")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() + "/null")));
    EXPECT_TRUE(reported(Qz_PROGRESS_EXTRACT_FILE, QzExtractResult::SpecialNotAsked));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() + "/sock")));
    EXPECT_TRUE(reported(Qz_PROGRESS_EXTRACT_FILE, QzExtractResult::SocketRefused));

    // Asked for: the device only when the process may make one.
    options->setOptionFlags(options->getOptionFlags() | QzExtractOption::RestorePrivileged);
    ExtractFile asked(context.get(), archive.get(), options.get());
    asked.extractItem(device.get(), widen(target()).c_str(), nullptr, nullptr, 0x3);
    asked.extractItem(fifo.get(), widen(target()).c_str(), nullptr, nullptr, 0x3);
    ASSERT_EQ(lstat((target() + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    bool const made = lstat((target() + "/null").c_str(), &st) == 0;
    if (geteuid() == 0) {
        EXPECT_TRUE(made && S_ISCHR(st.st_mode));
    } else {
        EXPECT_FALSE(made);
    }
}

// An existing FIFO at a file's target is replaced, never written into,
// unless its option asks.
TEST_F(ExtractFileSafetyTest, ExistingFifoIsNotWrittenIntoByDefault) {
    QzPtr<TestExtractArchive> archive = open({{L"p", "data"}});
    ASSERT_EQ(mkfifo((target() + "/p").c_str(), 0600), 0);
    ExtractFile driver(context.get(), archive.get(), options.get());
    // Writing into the FIFO would block here: there is no reader.
    driver.extractItem(archive->item(L"p"), widen(target()).c_str(), nullptr, nullptr, 0x3);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target() + "/p")));
    EXPECT_EQ(testsupport::readFile(target() + "/p"), "data");
}

// A failure while the data is written leaves the old file as it was, and no
// partial file anywhere.
TEST_F(ExtractFileSafetyTest, FailedWriteKeepsTheOldFile) {
    QzPtr<TestExtractArchive> archive = open({{L"f", "new"}});
    testsupport::writeFile(target() + "/f", "old and good");
    for (uint32_t code : {401u, 405u, 300u}) {
        archive->item(L"f")->failCode = code;
        ExtractFile driver(context.get(), archive.get(), options.get());
        EXPECT_EQ(
            driver.extractItem(archive->item(L"f"), widen(target()).c_str(), nullptr, nullptr, 0x3),
            0u);
        EXPECT_EQ(testsupport::readFile(target() + "/f"), "old and good");
        EXPECT_EQ(listTree(target()), std::vector<std::string>{"f"}) << "no temporary left";
    }
}

// The tar half: a real tar archive carrying what a hostile one would, read
// by the tar reader and extracted by the one extraction path. Nothing lands
// outside the target, and each refusal is reported.
TEST_F(ExtractFileSafetyTest, HostileTarArchive) {
    struct Entry {
        std::string name;
        unsigned int permissions;
        char type;  // the tar entry type
        std::string link;
        std::string data;
    };
    std::string const outsideSecret = outside() + "/secret";
    Entry const entries[] = {
        {"../climb", 0644, '0', "", "evil"},
        {"a/../../climb2", 0644, '0', "", "evil"},
        {outsideSecret, 0644, '0', "", "stripped"},
        {"d", 0777, '2', outside(), ""},
        {"d/f", 0644, '0', "", "through the link"},
        {"h", 0644, '1', "../outside/secret", ""},
        {"h2", 0644, '1', "/etc/passwd", ""},
        {"suid", 06755, '0', "", "#!/bin/sh\n"},
        {"null", 0666, '3', "", ""},
        {"fifo", 0644, '6', "", ""},
        {"after", 0644, '0', "", "kept"},
    };
    TempFolder archiveFolder{"qzxt-"};
    std::string bytes;
    for (Entry const& e : entries) {
        ASSERT_LT(e.name.size(), 100u);
        ASSERT_LT(e.link.size(), 100u);
        bytes += testsupport::tarEntryHeader(e.name, e.permissions, e.type, e.link, e.data.size(),
                                             e.type == '3' ? 1 : 0, e.type == '3' ? 3 : 0) +
                 e.data + std::string((512 - e.data.size() % 512) % 512, '\0');
    }
    bytes += std::string(1024, '\0');
    std::string const path = archiveFolder.path("hostile.tar");
    testsupport::writeFile(path, bytes);
    QzPtr<QzStream> input = qzCreateFileStream(widen(path).c_str(), Qz_FILE_READ, 1,
                                               Qz_FILE_OPEN_EXISTING, nullptr, nullptr, 0);
    QzPtr<ExtractArchive> archive =
        createExtractArchive(session.get(), context.get(), input.get(), Qz_ARCHIVE_TAR, nullptr);
    ExtractFileSet driver(context.get(), archive.get(), options.get());
    driver.extractItemSet(nullptr, widen(target()).c_str(), nullptr, nullptr, 0x3, QzItemKind::All,
                          0, 1);

    EXPECT_FALSE(fs::exists(folder.root + "/climb"));
    EXPECT_FALSE(fs::exists(folder.root + "/climb2"));
    EXPECT_TRUE(reported(Qz_PROGRESS_EXTRACT_FILE, QzExtractResult::UnsafeName));
    // An absolute name lands below the target, stripped and told.
    EXPECT_EQ(testsupport::readFile(target() + outside() + "/secret"), "stripped");
    EXPECT_FALSE(results(Qz_PROGRESS_INVALID_ITEM_NAME).empty());
    // The link that leads outside is refused; the file through it cannot
    // join the tree beside the link's entry and is told.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() + "/d")));
    EXPECT_TRUE(reported(Qz_PROGRESS_EXTRACT_FILE, QzExtractResult::LinkOutside));
    EXPECT_TRUE(reported(Qz_PROGRESS_INVALID_ITEM_NAME, 1010));
    // Hard links to what is not an earlier entry of this run are not made,
    // and each, leading outside, is refused as such as the entry's own result.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() + "/h")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() + "/h2")));
    EXPECT_TRUE(reported(Qz_PROGRESS_EXTRACT_FILE, QzExtractResult::LinkOutside));
    EXPECT_FALSE(reported(Qz_PROGRESS_RESOLVE_LINK, 5));
    // Set-id bits, the device and the FIFO only when asked for.
    struct stat st {};
    ASSERT_EQ(lstat((target() + "/suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(reported(Qz_PROGRESS_EXTRACT_FILE, QzExtractResult::AttributesDropped));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() + "/null")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() + "/fifo")));
    EXPECT_TRUE(reported(Qz_PROGRESS_EXTRACT_FILE, QzExtractResult::SpecialNotAsked));
    EXPECT_EQ(testsupport::readFile(target() + "/after"), "kept");
}

}  // namespace
