// Edits of the delayed-update archive that need no new data: the comment,
// deleting and undeleting, renaming and moving, and the links through which
// another archive copies an entry.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/extract/ExtractArchive.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/update/DataLinkMoniker.h"
#include "archive/update/DataLinks.h"
#include "archive/update/DelayArchive.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;
using testsupport::NoThrow;
using testsupport::TestExtractArchive;

// A name that was never filled may have a null buffer, and building a std::wstring from null is
// undefined, so null becomes an empty string.
std::wstring fullNameOf(QzArchiveItem* item) {
    QzString name;
    item->getFullName(name, nullptr, true);
    return name.c_str() ? name.c_str() : L"";
}

// Every entry of the tree by full name, folders before files at each level.
std::vector<std::wstring> treeOf(QzArchiveFolder* root) {
    std::vector<std::wstring> out;
    // The second argument asks for the levels below too, so the contents of a folder follow
    // directly after it. Comparing two such lists shows a lost, added or renamed entry as well as
    // a changed order.
    QzPtr<QzIterator> it = root->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    while (QzArchiveItem* item = it->next())
        out.push_back(fullNameOf(item));
    return out;
}

// A reader over bare entries whose archive file has a name.
class NamedReader final : public ExtractArchive {
  public:
    // Stands in for the usual opening steps: initialize ties the reader to the session before
    // loadDirectory fills the tree. The constructor is private, so a reader cannot be had without
    // both.
    static QzPtr<NamedReader> open(QzSession* session, std::vector<std::wstring> paths) {
        QzPtr<NamedReader> reader(new NamedReader(std::move(paths)));
        reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
        reader->loadDirectory(nullptr);
        return reader;
    }
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_ZIP; }
    // Supplies the archive's file name, which TestExtractArchive does not have in these tests. The
    // remote link test expects this very path in the moniker.
    unsigned int getStat(QzStat* status) override {
        status->setUsageMask(0);
        status->setName(L"/srv/arch.zip", QZ_COUNT_ALL);
        return 0;
    }
    // Each entry is added to the root under its whole path. The remote link test then finds "dir"
    // as well, although only "dir/x.txt" was given.
    bool loadDirectory(QzArchiveContext*) override {
        for (std::wstring const& path : paths) {
            QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
            item->setName(path.c_str());
            rootFolder().addItem(item.get(), 0);
        }
        return true;
    }
    // Links from this reader are only inspected, so no test needs data from it; an attempt to read
    // some shows up as an exception.
    QzPtr<QzStream> extractStream(QzArchiveContext*, QzArchiveItem*, unsigned int) override {
        throw QzException(QzErr::NotSupported);
    }

  private:
    explicit NamedReader(std::vector<std::wstring> list) : paths(std::move(list)) {}
    // Being private, it rules out readers on the stack and deletion from outside; they live and
    // die through QzPtr.
    ~NamedReader() override = default;
    std::vector<std::wstring> paths;
};

// Gives the folder side of an entry, as renameItem wants a folder for the place a new name starts
// from.
QzArchiveFolder* folderOf(QzArchiveItem* item) {
    return qzQuery<QzArchiveFolder>(item);
}

class DelayArchiveEditTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = qzCreateArchiveContext(session.get());
        // "docs/" is listed as an entry of its own, but "docs/sub" exists only through the path of
        // three.txt. The tests use both kinds of folder.
        source = TestExtractArchive::create({{L"a.txt", "aaa"},
                                             {L"docs/", ""},
                                             {L"docs/one.txt", "1"},
                                             {L"docs/two.txt", "2"},
                                             {L"docs/sub/three.txt", "3"}});
        source->open(session.get());
        // Built on a source that is already open. Edits go to this archive, and the source
        // supplies the unchanged entries.
        archive = DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, source.get(), nullptr);
    }
    // Gives null when nothing has that path, which the rename tests use to show that an old name
    // is gone.
    QzArchiveItem* at(wchar_t const* path) { return archive->findItem(path, QzItemKind::All); }
    // The path must exist, since the result of the lookup is used unchecked.
    unsigned int stateOf(wchar_t const* path) {
        return at(path)->getFlags() & QzItemFlag::StateMask;
    }
    // Adds an entry whose data comes from memory. The returned pointer is not owning: once the
    // local QzPtr is gone, the tree keeps the item alive, so use it only while the entry is in the
    // archive or held elsewhere.
    DelayArchiveItem* addPending(std::wstring const& path, std::string const& data) {
        QzStat stat;
        stat.setUsageMask(0);
        stat.setName(path.c_str(), QZ_COUNT_ALL);
        stat.setSize(data.size());
        QzPtr<DelayArchiveItem> item = DelayArchiveItem::create(stat);
        // Only the kind is given here; the rename test shows that such an entry nevertheless has
        // the state StateAdded once it is in the tree.
        item->setFlags(QzItemFlag::File, 0);
        item->setDataLink(qzCreateDataLinkStream(ByteStream::create(data).get()).get());
        EXPECT_NE(archive->rootFolder().addItem(item.get(), 0), nullptr);
        return item.get();
    }

    QzSessionPtr session;
    QzPtr<QzArchiveContext> context;
    QzPtr<TestExtractArchive> source;
    QzPtr<DelayArchive> archive;
    // The untouched tree in the order treeOf lists it: folders first at each level, each followed
    // by its contents, so three.txt comes before one.txt and a.txt is last.
    std::vector<std::wstring> const original = {
        L"docs/", L"docs/sub/", L"docs/sub/three.txt", L"docs/one.txt", L"docs/two.txt", L"a.txt"};
};

// ---- the comment ----------------------------------------------------------------------

TEST_F(DelayArchiveEditTest, CommentReplacesTheSourcesUntilEmptied) {
    QzPtr<TestExtractArchive> commented = TestExtractArchive::create({{L"a.txt", "a"}});
    commented->open(session.get());
    commented->rootFolder().setComment(L"from the file");
    QzPtr<DelayArchive> delayed =
        DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, commented.get(), nullptr);
    EXPECT_STREQ(delayed->getComment(), L"from the file");
    delayed->setComment(L"mine");
    EXPECT_STREQ(delayed->getComment(), L"mine");
    // A new comment alone is enough to mark the archive as modified, without any change to an
    // entry.
    EXPECT_EQ(delayed->getDelayFlags(true) & QzDelayFlag::Modified, QzDelayFlag::Modified);
    // The cast gives both elements the same type; a bare nullptr next to the literal would leave
    // the list's type undeducible.
    for (wchar_t const* none : {L"", static_cast<wchar_t const*>(nullptr)}) {
        delayed->setComment(none);
        EXPECT_STREQ(delayed->getComment(), L"from the file");
    }
}

// ---- item flags ---------------------------------------------------------------------------

TEST_F(DelayArchiveEditTest, DeletingAndUndeletingKeepAState) {
    struct Case {
        unsigned int start;  // state of the entry
        unsigned int set, clear;
        unsigned int state;  // state afterwards
    };
    // Deletion is bit 8 and is added to the other states: 2 becomes 0xA and 4 becomes 0xC, and
    // clearing 8 brings back what was there. State 1 is the exception, as it stands only for
    // "nothing changed": it gives way to 8 and returns when no other state bit is left.
    Case const cases[] = {
        {QzItemFlag::StateDefault, 8, 0, 0x8},  // unchanged: 1 goes
        {0x8, 0, 8, 0x1},                       // nothing left: unchanged again
        {QzItemFlag::StateAdded, 8, 0, 0xA},    // new: stays new
        {0xA, 0, 8, 0x2},
        {QzItemFlag::StateOther, 8, 0, 0xC},
        {0x1, 0x10 | 0x80 | 0x4, 0, 0x1},  // outside the mask: nothing
        {0x1, 0, 0x1 | 0x10, 0x1},         // state 1 itself cannot be cleared
    };
    for (Case const& c : cases) {
        DelayArchiveItem* item = addPending(L"x.txt", "x");
        // Replaces the whole state part with the one the case starts from, leaving the kind bits
        // as they are.
        item->setFlags(c.start, QzItemFlag::StateMask);
        // Remembers the bits outside the state, so that the row asking for 0x10 and 0x80 can show
        // that these do not get through.
        unsigned int const kindBefore = item->getFlags() & ~QzItemFlag::StateMask;
        // The answer counts the entries handled, not those that changed: the last two rows alter
        // nothing and still give 1.
        EXPECT_EQ(archive->modifyItemFlags(nullptr, item, c.set, c.clear, false), 1u);
        EXPECT_EQ(item->getFlags() & QzItemFlag::StateMask, c.state)
            << std::hex << c.start << " " << c.set << " " << c.clear;
        EXPECT_EQ(item->getFlags() & ~QzItemFlag::StateMask, kindBefore);
        // Takes the entry out again, because the next case adds another x.txt to the same folder.
        archive->rootFolder().removeItem(item);
    }
    // The move and change bits are among those that may change.
    EXPECT_EQ(archive->modifyItemFlags(nullptr, at(L"a.txt"), 0x20000 | 0x2000, 0, false), 1u);
    EXPECT_EQ(at(L"a.txt")->getFlags() & 0x22000u, 0x22000u);
}

TEST_F(DelayArchiveEditTest, RecursiveDeletionCountsTheFolderAndAllBelow) {
    QzArchiveItem* docs = at(L"docs");
    // docs, sub (virtual), three, one, two.
    EXPECT_EQ(archive->modifyItemFlags(context.get(), docs, 8, 0, true), 5u);
    for (wchar_t const* path : {L"docs", L"docs/sub", L"docs/sub/three.txt", L"docs/one.txt"})
        EXPECT_EQ(stateOf(path) & QzItemFlag::StateDeleted, QzItemFlag::StateDeleted) << path;
    EXPECT_EQ(stateOf(L"a.txt"), QzItemFlag::StateDefault);
    // Undeleting visits the same five entries. Each had only the deleted bit left in its state, so
    // clearing it returns them to the default.
    EXPECT_EQ(archive->modifyItemFlags(context.get(), docs, 0, 8, true), 5u);
    EXPECT_EQ(stateOf(L"docs/sub/three.txt"), QzItemFlag::StateDefault);
    // Not recursive: the folder alone.
    EXPECT_EQ(archive->modifyItemFlags(context.get(), docs, 8, 0, false), 1u);
    // The earlier recursive undelete left this entry in its default state, so it would show here
    // if the flag had spread below the folder.
    EXPECT_EQ(stateOf(L"docs/one.txt"), QzItemFlag::StateDefault);
    EXPECT_EQ(
        codeOf([&] { archive->modifyItemFlags(nullptr, nullptr, 8, 0, false); }, NoThrow::Fails),
        QzErr::InvalidArgument);
}

// ---- renaming and moving ------------------------------------------------------------------

TEST_F(DelayArchiveEditTest, RenameMovesTheSameEntryAndMarksItChanged) {
    QzArchiveItem* one = at(L"docs/one.txt");
    // Its own name, from its own folder: allowed.
    EXPECT_EQ(archive->renameItem(nullptr, one, folderOf(at(L"docs")), L"one.txt"), one);

    // A null folder means that the path starts at the root. The folders x and x/y do not exist yet
    // and are created on the way, and the answer is the same object as before, so pointers to an
    // entry survive its renaming.
    EXPECT_EQ(archive->renameItem(nullptr, one, nullptr, L"x/y/uno.txt"), one);
    EXPECT_EQ(at(L"x/y/uno.txt"), one);
    EXPECT_EQ(at(L"docs/one.txt"), nullptr);
    EXPECT_EQ(one->getFlags() & QzItemFlag::NameChanged, QzItemFlag::NameChanged);
    // The name change is recorded outside the state bits, so an entry can be renamed and still
    // count as unchanged in its state.
    EXPECT_EQ(one->getFlags() & QzItemFlag::StateMask, QzItemFlag::StateDefault);
    EXPECT_EQ(fullNameOf(one), L"x/y/uno.txt");

    // A folder moves with what is below it.
    QzArchiveItem* docs = at(L"docs");
    EXPECT_EQ(archive->renameItem(nullptr, docs, nullptr, L"x/papers"), docs);
    // Looking up an entry two levels down shows that the whole subtree came along; its size is 1
    // because its data is "3".
    EXPECT_EQ(at(L"x/papers/sub/three.txt")->getSize(), 1u);
    EXPECT_EQ(fullNameOf(at(L"x/papers/two.txt")), L"x/papers/two.txt");
    EXPECT_EQ(at(L"docs"), nullptr);
    EXPECT_EQ(docs->getFlags() & QzItemFlag::NameChanged, QzItemFlag::NameChanged);

    // A pending entry is renamed too, and stays pending.
    DelayArchiveItem* added = addPending(L"new.txt", "n");
    EXPECT_EQ(archive->renameItem(nullptr, added, nullptr, L"x/newer.txt"), added);
    EXPECT_EQ(at(L"x/newer.txt"), added);
    // The entry was never in the source, so it must go on counting as new and not turn into a
    // changed old one.
    EXPECT_EQ(added->getFlags() & QzItemFlag::StateMask, QzItemFlag::StateAdded);
}

TEST_F(DelayArchiveEditTest, RefusedRenamesLeaveTheTreeAsItWas) {
    struct Case {
        wchar_t const* entry;
        wchar_t const* name;
        unsigned int code;  // 0: the answer is null
    };
    // Refusals come in three forms: an exception for a name that is taken or malformed, another
    // for a folder moved into itself, and a null answer for a path leading through a file.
    // Malformed names win over taken ones: "/docs/sub" names an existing folder, yet its leading
    // slash gives NoName.
    Case const cases[] = {
        {L"a.txt", L"docs/two.txt", QzDelayError::NameTaken},
        {L"a.txt", L"docs", QzDelayError::NameTaken},  // a file over a folder
        {L"docs", L"a.txt", QzDelayError::NameTaken},  // a folder over a file
        {L"docs/one.txt", L"/docs/sub", QzDelayError::NoName},
        {L"a.txt", L"a.txt/inner", 0},  // a path through a file
        {L"a.txt", L"", QzDelayError::NoName},
        {L"a.txt", L".", QzDelayError::NoName},
        {L"a.txt", L"..", QzDelayError::NoName},
        {L"a.txt", L"docs/..", QzDelayError::NoName},
        {L"a.txt", L"docs/../b.txt", QzDelayError::NoName},
        {L"a.txt", L"./b.txt", QzDelayError::NoName},
        {L"a.txt", L"new//b.txt", QzDelayError::NoName},
        {L"a.txt", L"/b.txt", QzDelayError::NoName},
        {L"a.txt", L"b/", QzDelayError::NoName},
        {L"docs", L"docs/inside", QzErr::InvalidArgument},  // into itself
        {L"docs", L"docs/sub/deeper/docs", QzErr::InvalidArgument},
    };
    for (Case const& c : cases) {
        QzArchiveItem* item = at(c.entry);
        ASSERT_NE(item, nullptr) << c.entry;
        unsigned int const flags = item->getFlags();
        // A marker that is neither null nor a real entry. If the call returned without an
        // exception, a null found here must have come from renameItem itself.
        QzArchiveItem* answer = reinterpret_cast<QzArchiveItem*>(1);
        unsigned int const code =
            codeOf([&] { answer = archive->renameItem(nullptr, item, nullptr, c.name); });
        EXPECT_EQ(code, c.code) << c.entry << " -> " << c.name;
        if (c.code == 0) {
            EXPECT_EQ(answer, nullptr) << c.name;
        }
        // Besides the entry staying put, this catches folders created too early: "new//b.txt" must
        // not leave "new" behind, nor "docs/sub/deeper/docs" a folder "deeper".
        EXPECT_EQ(treeOf(archive.get()), original) << c.entry << " -> " << c.name;
        // A refused rename must not set NameChanged either, or the entry would later pass for
        // renamed.
        EXPECT_EQ(item->getFlags(), flags) << c.name;
        EXPECT_EQ(at(c.entry), item);
    }
    // Into itself through the folder the name is taken from.
    EXPECT_EQ(
        codeOf([&] { archive->renameItem(nullptr, at(L"docs"), folderOf(at(L"docs/sub")), L"x"); },
               NoThrow::Fails),
        QzErr::InvalidArgument);
    EXPECT_EQ(treeOf(archive.get()), original);
    // A missing entry and a missing name are told apart: the first is an invalid argument, the
    // second counts as having no name, like an empty string.
    EXPECT_EQ(codeOf([&] { archive->renameItem(nullptr, nullptr, nullptr, L"x"); }, NoThrow::Fails),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { archive->renameItem(nullptr, at(L"a.txt"), nullptr, nullptr); },
                     NoThrow::Fails),
              QzDelayError::NoName);
}

TEST_F(DelayArchiveEditTest, RenameRefusesEntriesTheTreeDoesNotHoldThere) {
    // The real entry of a folder names the folder's parent as its own, but
    // only the folder entry is held there.
    auto* docs = qzQuery<ArchiveFolderItem>(at(L"docs"));
    // The source lists "docs/" itself, so this folder has a real entry behind it; without one
    // there would be nothing to test.
    ASSERT_NE(docs->getRealItem(), nullptr);
    QzArchiveItem* real = docs->getRealItem();
    EXPECT_EQ(
        codeOf([&] { archive->renameItem(nullptr, real, nullptr, L"elsewhere"); }, NoThrow::Fails),
        QzErr::InvalidArgument);
    // Accepting the real entry would have pulled it away from the folder entry that wraps it, so
    // the tree is compared as a whole.
    EXPECT_EQ(treeOf(archive.get()), original);

    // An entry outside any folder.
    QzStat stat;
    stat.setName(L"loose", QZ_COUNT_ALL);
    // Never added to an archive, so it has no parent folder from which a rename could take it.
    QzPtr<DelayArchiveItem> loose = DelayArchiveItem::create(stat);
    EXPECT_EQ(
        codeOf([&] { archive->renameItem(nullptr, loose.get(), nullptr, L"x"); }, NoThrow::Fails),
        QzErr::InvalidArgument);
}

TEST_F(DelayArchiveEditTest, RenameInACaseInsensitiveArchive) {
    QzPtr<TestExtractArchive> folded = TestExtractArchive::create({{L"Read.me", "r"}, {L"b", "b"}});
    // Set before the archive is opened and the delayed one is built on it. With these flags,
    // lookups ignore case, as the search for "read.me" below shows.
    folded->setArchiveFlags(0);
    folded->open(session.get());
    QzPtr<DelayArchive> delayed =
        DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, folded.get(), nullptr);
    QzArchiveItem* readMe = delayed->findItem(L"read.me", QzItemKind::All);
    ASSERT_NE(readMe, nullptr);
    // Its own name in other letters is its own; another entry's is not.
    EXPECT_EQ(delayed->renameItem(nullptr, readMe, nullptr, L"README"), readMe);
    EXPECT_STREQ(readMe->getName(), L"README");
    // "B" would be a free name if case counted; here it meets the existing entry "b" and is
    // refused.
    EXPECT_EQ(codeOf([&] { delayed->renameItem(nullptr, readMe, nullptr, L"B"); }),
              QzDelayError::NameTaken);
}

// ---- data links ---------------------------------------------------------------------------

TEST_F(DelayArchiveEditTest, LocalLinkIsThePendingLinkOrOneToTheSourceEntry) {
    DelayArchiveItem* added = addPending(L"n.txt", "new");
    QzPtr<QzDataLink> own = archive->createLocalLink(added);
    // For a pending entry the link is handed out as it is, not copied: the pointers must be equal.
    EXPECT_EQ(own.get(), added->getDataLink());

    // An unchanged entry has no pending link, so one is made that reads from the source archive.
    // Reading it gives "2", the data that SetUp stored for docs/two.txt.
    QzPtr<QzDataLink> toSource = archive->createLocalLink(at(L"docs/two.txt"));
    ASSERT_TRUE(toSource);
    EXPECT_EQ(toSource->getType(), QzDataLinkType::Archive);
    QzPtr<QzStream> data = toSource->getStream(context.get(), 0);
    ASSERT_TRUE(data);
    EXPECT_EQ(testsupport::readRest(data.get()), "2");

    EXPECT_EQ(codeOf([&] { archive->createLocalLink(nullptr); }, NoThrow::Fails),
              QzErr::InvalidArgument);
}

TEST_F(DelayArchiveEditTest, RemoteLinkNamesAFile) {
    // A pending entry whose link already names a file keeps it.
    DelayArchiveItem* fromFile = addPending(L"f.txt", "");
    // Replaces the memory stream that addPending attached, since a stream has no file name to pass
    // on.
    fromFile->setDataLink(qzCreateDataLinkFile(L"/some/file").get());
    QzPtr<QzDataLink> same = archive->createRemoteLink(fromFile);
    EXPECT_EQ(same.get(), fromFile->getDataLink());

    // The source has no file name here: nothing names this archive.
    EXPECT_FALSE(archive->createRemoteLink(at(L"docs/one.txt")));
    // This archive has no source at all, so there is no file to name either. The answer is again
    // an empty link, not an exception.
    QzPtr<DelayArchive> fresh =
        DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, nullptr, nullptr);
    EXPECT_FALSE(fresh->createRemoteLink(archive->findItem(L"a.txt", 0x90)));
    EXPECT_EQ(codeOf([&] { archive->createRemoteLink(nullptr); }, NoThrow::Fails),
              QzErr::InvalidArgument);

    // An archive with a file: a moniker of the file and the entry's full
    // name, for unchanged and for pending entries that the file does not
    // name yet.
    QzPtr<NamedReader> named = NamedReader::open(session.get(), {L"dir/x.txt"});
    QzPtr<DelayArchive> onDisk =
        DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, named.get(), nullptr);
    // Covers a file and a folder that exists only through the file's path; a moniker is expected
    // for both.
    for (QzArchiveItem* item :
         {onDisk->findItem(L"dir/x.txt", 0x90), onDisk->findItem(L"dir", 0x90)}) {
        QzPtr<QzDataLink> link = onDisk->createRemoteLink(item);
        ASSERT_TRUE(link);
        EXPECT_EQ(link->getType(), QzDataLinkType::Moniker);
        auto* moniker = qzQuery<DataLinkMoniker>(link);
        // The moniker's own methods are needed below, so the test stops here if the link is of
        // another class.
        ASSERT_NE(moniker, nullptr);
        QzString archiveName;
        moniker->getArchiveName(archiveName);
        EXPECT_STREQ(archiveName.c_str(), L"/srv/arch.zip");
        // The item name must be the full path within the archive, not just the last part:
        // "dir/x.txt" rather than "x.txt". Using fullNameOf for the expected value covers the
        // folder too, as full names of folders end in a slash.
        EXPECT_EQ(std::wstring(moniker->getItemName().c_str()), fullNameOf(item));
    }
}

}  // namespace
