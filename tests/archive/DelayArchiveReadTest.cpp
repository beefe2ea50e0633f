// The delayed-update archive read like any archive: delay flags as the tree
// stands, entry data from the source or from pending entries' data links,
// the walk over all entries, extraction to disk and the extraction locks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractArchive.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/update/DataLinks.h"
#include "archive/update/DelayArchive.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/streams/FilteredStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ByteStream;
using testsupport::codeOf;
using testsupport::fileErrorOf;
using testsupport::NoThrow;
using testsupport::RecordingListener;
using testsupport::TestExtractArchive;

// A reader of a given type over bare entries; for a null entry with flags 1
// it hands out a stream of its own, so that passing on can be seen.
class TypedReader final : public ExtractArchive {
  public:
    static QzPtr<TypedReader> open(QzSession* session, Qz_ARCHIVE_TYPE type,
                                   std::vector<std::wstring> paths) {
        QzPtr<TypedReader> reader(new TypedReader(type, std::move(paths)));
        reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
        reader->loadDirectory(nullptr);
        return reader;
    }
    Qz_ARCHIVE_TYPE getArchiveType() override { return type; }
    // Names are all the entries get, which is enough for tests that look at flags and at who is
    // asked for data.
    bool loadDirectory(QzArchiveContext*) override {
        for (std::wstring const& path : paths) {
            QzPtr<BaseArchiveItem> item = BaseArchiveItem::create();
            item->setName(path.c_str());
            rootFolder().addItem(item.get(), 0);
        }
        return true;
    }
    QzPtr<QzStream> extractStream(QzArchiveContext*, QzArchiveItem* item,
                                  unsigned int flags) override {
        // Any real entry is refused, so a test that gets a stream from this reader knows it asked
        // with a null entry.
        if (item) throw QzException(QzErr::NotSupported);
        nullItemFlags.push_back(flags);
        return QzPtr<QzStream>(ByteStream::create("reader's own").get());
    }
    // The flags of each call with a null entry, in order, so a test can see that they arrived
    // unchanged.
    std::vector<unsigned int> nullItemFlags;

  private:
    TypedReader(Qz_ARCHIVE_TYPE archiveType, std::vector<std::wstring> list)
        : type(archiveType), paths(std::move(list)) {}
    ~TypedReader() override = default;
    Qz_ARCHIVE_TYPE type;
    std::vector<std::wstring> paths;
};

// A cleared mask comes first, so only name, size and attributes count as given. The mode 0100644
// of a regular file goes into the high 16 bits: 0x81A4 << 16 | 0x20 is 0x81A40020.
QzStat statOf(std::wstring const& path, uint64_t size) {
    QzStat stat;
    stat.setUsageMask(0);
    stat.setName(path.c_str(), QZ_COUNT_ALL);
    stat.setSize(size);
    stat.setAttributes((0100644u << 16) | 0x20);
    return stat;
}

// A pending file at path (folders on the way made virtual), its data
// from a stream link over data, or without a link.
DelayArchiveItem* addPending(DelayArchive& archive, std::wstring const& path,
                             std::string const& data, bool withLink = true) {
    // The entry goes straight into the tree, past addLink with its modes and overwrite rules. The
    // size is that of the data, which the progress test relies on.
    QzPtr<DelayArchiveItem> item = DelayArchiveItem::create(statOf(path, data.size()));
    item->setFlags(QzItemFlag::File, 0);
    if (withLink) item->setDataLink(qzCreateDataLinkStream(ByteStream::create(data).get()).get());
    // A null result means that the path was taken, and the calling test then fails with that
    // message.
    EXPECT_NE(archive.rootFolder().addItem(item.get(), 0), nullptr) << "path taken";
    // The local pointer ends here, so the caller's raw pointer lasts only as long as the entry
    // stays in the archive.
    return item.get();
}

std::wstring fullNameOf(QzArchiveItem* item) {
    QzString name;
    item->getFullName(name, nullptr, true);
    return name.c_str() ? name.c_str() : L"";
}

class DelayArchiveReadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        context = qzCreateArchiveContext(session.get());
        listener = RecordingListener::create();
        context->addProgressListener(listener.get());
        // Five entries: one plain file, a folder with two files, and two files named for being
        // deleted. The deleting itself is left to the tests that want it.
        source = TestExtractArchive::create({{L"keep.txt", "kept bytes"},
                                             {L"d/", ""},
                                             {L"d/old.txt", "old bytes"},
                                             {L"d/gone.txt", "deleted bytes"},
                                             {L"top-gone.txt", "deleted bytes"}});
        // Opened first, so that its entries are there when the delayed archive is made over it.
        source->open(session.get());
        archive = DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, source.get(), nullptr);
    }
    QzArchiveItem* at(wchar_t const* path) { return archive->findItem(path, QzItemKind::All); }
    // The source's d/old.txt converted, with new data.
    DelayArchiveItem* modifyOld(std::string const& data) {
        // convertItem puts a pending entry in the place of the source's own. That entry still
        // reads the old data until the link is replaced.
        QzPtr<DelayArchiveItem> converted;
        archive->convertItem(at(L"d/old.txt"), converted);
        converted->setDataLink(qzCreateDataLinkStream(ByteStream::create(data).get()).get());
        // Set by hand, because the size came along from the source entry and would no longer fit
        // the new data.
        converted->setSize(data.size());
        return converted.get();
    }
    // Copies the entry into a stream in memory and gives back the bytes, so that most checks of
    // data take one line. The flags go through unchanged.
    std::string extracted(QzArchiveItem* item, unsigned int flags = 0) {
        QzPtr<ByteStream> out = ByteStream::create();
        archive->extractToStream(context.get(), item, out.get(), flags);
        return out->bytes();
    }

    QzSessionPtr session;
    QzPtr<QzArchiveContext> context;
    QzPtr<RecordingListener> listener;
    QzPtr<TestExtractArchive> source;
    QzPtr<DelayArchive> archive;
};

// ---- delay flags ------------------------------------------------------------------

TEST_F(DelayArchiveReadTest, UpdateInPlaceFollowsTheLiveEntriesOfTheType) {
    struct Case {
        Qz_ARCHIVE_TYPE type;
        int added;    // pending files added
        int deleted;  // of the source's entries (one file "x")
        // Whether the update-in-place flag must still be set after recomputing.
        bool keeps;
    };
    // Worked through the source's one file x: gzip with one added has two live files and loses the
    // flag, and with x deleted it is back to one and keeps it. Tar with x deleted has none left
    // and loses it. 0x304 & 0xFF is 4, so it must act like that tar row.
    Case const cases[] = {
        {Qz_ARCHIVE_GZIP, 0, 0, true},                       // one entry per file
        {Qz_ARCHIVE_GZIP, 1, 0, false},                      // now two
        {Qz_ARCHIVE_GZIP, 1, 1, true},                       // one of the two deleted
        {Qz_ARCHIVE_ZIP, 0, 1, true},                        // ZIP whatever the count
        {static_cast<Qz_ARCHIVE_TYPE>(4), 0, 0, true},       // tar
        {static_cast<Qz_ARCHIVE_TYPE>(4), 0, 1, false},      // tar with nothing left
        {static_cast<Qz_ARCHIVE_TYPE>(0x304), 0, 1, false},  // judged by its low byte
        {static_cast<Qz_ARCHIVE_TYPE>(8), 0, 0, false},      // no writer
    };
    // Each row gets its own reader and archive, since both the edits and the stored flags would
    // carry over.
    for (Case const& c : cases) {
        QzPtr<TypedReader> reader = TypedReader::open(session.get(), c.type, {L"x"});
        QzPtr<DelayArchive> delayed =
            DelayArchive::create(session.get(), c.type, reader.get(), nullptr);
        for (int i = 0; i < c.added; ++i)
            addPending(*delayed.get(), L"added" + std::to_wstring(i), "a");
        if (c.deleted)
            delayed->modifyItemFlags(nullptr, delayed->findItem(L"x", 0x90), 8, 0, false);
        unsigned int const flags = delayed->getDelayFlags(true);
        EXPECT_EQ((flags & QzDelayFlag::UpdateInPlace) != 0, c.keeps)
            << "type " << c.type << " added " << c.added << " deleted " << c.deleted;
        // These two bits stay set in each row, whatever the type and the edits do to
        // update-in-place.
        EXPECT_EQ(flags & 0x5u, 0x5u);
        // Without recomputing, the call returns the result stored by the call before.
        EXPECT_EQ(delayed->getDelayFlags(false), flags);
    }
    // The gzip case brought back: recomputing never sets what the load left
    // clear, so a new archive never gains it.
    QzPtr<DelayArchive> fresh =
        DelayArchive::create(session.get(), Qz_ARCHIVE_GZIP, nullptr, nullptr);
    // One live file would satisfy the gzip rule, so only the value from loading keeps the flag
    // clear here.
    addPending(*fresh.get(), L"one", "1");
    EXPECT_EQ(fresh->getDelayFlags(true) & QzDelayFlag::UpdateInPlace, 0u);
}

TEST_F(DelayArchiveReadTest, ModifiedBitAppearsOnlyWhenRecomputed) {
    // Read without recomputing, so this is the value left by loading.
    unsigned int const loaded = archive->getDelayFlags(false);
    EXPECT_EQ(loaded, 0x7u);
    EXPECT_EQ(archive->getDelayFlags(true), 0x7u);  // nothing changed yet

    archive->setComment(L"note");
    // The comment has changed, but the stored flags do not follow until a caller asks for
    // recomputing. Code that wants to know of changes has to pass true.
    EXPECT_EQ(archive->getDelayFlags(false), loaded);
    // 0x17 is the loaded 0x7 with 0x10 added; no other bit may move.
    EXPECT_EQ(archive->getDelayFlags(true), 0x17u);

    // A changed entry alone shows too.
    QzPtr<DelayArchive> other =
        DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, source.get(), nullptr);
    other->modifyItemFlags(nullptr, other->findItem(L"keep.txt", 0x90), 8, 0, false);
    EXPECT_EQ(other->getDelayFlags(true) & QzDelayFlag::Modified, QzDelayFlag::Modified);
}

// ---- entry data -----------------------------------------------------------------------

TEST_F(DelayArchiveReadTest, EntryDataComeFromTheSourceOrTheDataLink) {
    DelayArchiveItem* modified = modifyOld("new bytes");
    DelayArchiveItem* added = addPending(*archive.get(), L"d/added.txt", "added bytes");

    // Cleared here, so that the log holds nothing but the reads of this test.
    source->extracted.clear();
    EXPECT_EQ(extracted(at(L"keep.txt")), "kept bytes");
    // The source logs each entry it is asked for, which makes it possible to see where the data
    // came from and not only that the bytes are right.
    EXPECT_EQ(source->extracted, std::vector<std::wstring>{L"keep.txt"});
    EXPECT_EQ(extracted(modified), "new bytes");
    EXPECT_EQ(extracted(added), "added bytes");
    // Pending data never go through the source.
    EXPECT_EQ(source->extracted, std::vector<std::wstring>{L"keep.txt"});

    // The same data again, pulled through a stream instead of pushed into a target.
    QzPtr<QzStream> stream = archive->extractStream(context.get(), added, 0);
    ASSERT_TRUE(stream);
    EXPECT_EQ(testsupport::readRest(stream.get()), "added bytes");

    // A converted entry keeps a link to the source entry's data.
    QzPtr<DelayArchiveItem> converted;
    archive->convertItem(at(L"keep.txt"), converted);
    // No new link was set after converting, so the bytes must still come from the source.
    EXPECT_EQ(extracted(converted.get()), "kept bytes");
}

// A pending file's data are read only while the path is the file the add
// found: swapped for a link in between, the link is not followed.
TEST_F(DelayArchiveReadTest, PendingFileSwappedForALinkIsNotFollowed) {
    testsupport::TempFolder folder;
    std::string const path = folder.path("f.txt");
    testsupport::writeFile(path, "file bytes");
    testsupport::writeFile(folder.path("secret"), "secret bytes");
    // Widens byte by byte, which is right as long as the temporary path is plain ASCII.
    std::wstring const wide(path.begin(), path.end());
    QzStat found;
    // Taken from disk while the path is still a regular file. The pending entry carries this
    // status, and it is what a later read can be measured against.
    g_pFileSystem->getFileStat(found, wide.c_str(), nullptr);
    // Comes after getFileStat, so that the name in the archive replaces whatever name that call
    // filled in; the rest of the status stays.
    found.setName(L"f.txt", QZ_COUNT_ALL);
    QzPtr<DelayArchiveItem> item = DelayArchiveItem::create(found);
    item->setFlags(QzItemFlag::File, 0);
    item->setDataLink(qzCreateDataLinkFile(wide.c_str()).get());
    ASSERT_NE(archive->rootFolder().addItem(item.get(), 0), nullptr);
    // Reads once before the swap, so the failure below can only come from the changed path.
    EXPECT_EQ(extracted(item.get()), "file bytes");

    ASSERT_EQ(unlink(path.c_str()), 0);
    // The target is relative and so resolves beside f.txt, to a file that exists. Following the
    // link would succeed and yield "secret bytes", not fail by accident.
    ASSERT_EQ(symlink("secret", path.c_str()), 0);
    QzFileException const error =
        fileErrorOf([&] { archive->extractStream(context.get(), item.get(), 0); }, NoThrow::Fails);
    EXPECT_EQ(error.code, 316u);
    // The error names the path on disk and not the entry's name f.txt.
    EXPECT_EQ(std::wstring(error.getFileName()), wide);
}

TEST_F(DelayArchiveReadTest, RefusalsOfTheDataOperations) {
    DelayArchiveItem* added = addPending(*archive.get(), L"x.txt", "x");
    // A pending entry with no link at all, to tell missing data from a missing context.
    DelayArchiveItem* noLink = addPending(*archive.get(), L"nolink.txt", "", false);
    QzPtr<ByteStream> out = ByteStream::create();

    EXPECT_EQ(codeOf([&] { archive->extractStream(context.get(), nullptr, 0); }, NoThrow::Fails),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { archive->extractToStream(context.get(), nullptr, out.get(), 0); },
                     NoThrow::Fails),
              QzErr::InvalidArgument);
    EXPECT_EQ(
        codeOf([&] { archive->extractStream(context.get(), nullptr, QzExtractFlag::Checked); },
               NoThrow::Fails),
        QzErr::InvalidArgument);
    // A pending entry needs a context for its link.
    EXPECT_EQ(codeOf([&] { archive->extractStream(nullptr, added, 0); }, NoThrow::Fails),
              QzErr::InvalidArgument);
    // Without a link there are no data: no stream, and nothing to copy.
    EXPECT_FALSE(archive->extractStream(context.get(), noLink, 0));
    // The two operations differ here: asking for a stream gives null without an error, while
    // copying throws.
    EXPECT_EQ(codeOf([&] { archive->extractToStream(context.get(), noLink, out.get(), 0); },
                     NoThrow::Fails),
              QzErr::MissingObject);

    // An entry of no pending kind in an archive without a source.
    QzPtr<DelayArchive> fresh =
        DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, nullptr, nullptr);
    // Adding the file makes the folder v on the way. That folder is neither pending nor from a
    // source, so nobody can supply data for it.
    addPending(*fresh.get(), L"v/inner.txt", "i");
    QzArchiveItem* virtualFolder = fresh->findItem(L"v", 0x90);
    ASSERT_NE(virtualFolder, nullptr);
    EXPECT_EQ(
        codeOf([&] { fresh->extractStream(context.get(), virtualFolder, 0); }, NoThrow::Fails),
        QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { fresh->extractToStream(context.get(), virtualFolder, out.get(), 0); },
                     NoThrow::Fails),
              QzErr::MissingObject);
    // No context is given either, yet the missing source is what gets reported.
    EXPECT_EQ(codeOf([&] { fresh->extractStream(nullptr, virtualFolder, QzExtractFlag::Checked); },
                     NoThrow::Fails),
              QzErr::MissingObject);
}

TEST_F(DelayArchiveReadTest, NullEntryWithStoredFlagAloneIsTheSourcesQuestion) {
    QzPtr<TypedReader> reader = TypedReader::open(session.get(), Qz_ARCHIVE_ZIP, {L"x"});
    QzPtr<DelayArchive> delayed =
        DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, reader.get(), nullptr);
    // Flag 1 with a null entry is passed on to the reader, where the same call with 0 is refused
    // as an invalid argument.
    QzPtr<QzStream> stream = delayed->extractStream(context.get(), nullptr, 1);
    ASSERT_TRUE(stream);
    EXPECT_EQ(testsupport::readRest(stream.get()), "reader's own");
    // The reader was asked exactly once, and with the flag as given.
    EXPECT_EQ(reader->nullItemFlags, std::vector<unsigned int>{1});
    // Another flag with a null entry is refused, even though this reader would have served it.
    EXPECT_EQ(codeOf([&] { delayed->extractStream(context.get(), nullptr, 2); }, NoThrow::Fails),
              QzErr::InvalidArgument);
    QzPtr<DelayArchive> fresh =
        DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, nullptr, nullptr);
    // With no source to pass the question to, flag 1 is refused like any other null entry.
    EXPECT_EQ(codeOf([&] { fresh->extractStream(context.get(), nullptr, 1); }, NoThrow::Fails),
              QzErr::InvalidArgument);
}

TEST_F(DelayArchiveReadTest, ProgressOfAPendingEntryIsReportedUnderItsFullName) {
    DelayArchiveItem* added = addPending(*archive.get(), L"d/added.txt", "added bytes");
    // Drops whatever was reported before, so the indexes below count from this extraction.
    listener->notices.clear();
    EXPECT_EQ(extracted(added, QzExtractFlag::Progress), "added bytes");
    ASSERT_EQ(listener->notices.size(), 2u);
    EXPECT_EQ(listener->notices[0].kind, 'b');
    EXPECT_EQ(listener->notices[0].phase, Qz_PROGRESS_EXTRACT);
    EXPECT_EQ(listener->notices[0].text, L"d/added.txt");
    // The total announced is the size of the entry: "added bytes" has 11 characters.
    EXPECT_EQ(listener->notices[0].value, 11u);
    EXPECT_EQ(listener->notices[1].kind, 'e');
    // The end notice carries a result code, 0 for a copy that went through.
    EXPECT_EQ(listener->notices[1].value, 0u);

    // Without the flag nothing is reported.
    listener->notices.clear();
    EXPECT_EQ(extracted(added), "added bytes");
    EXPECT_TRUE(listener->notices.empty());
}

TEST_F(DelayArchiveReadTest, ReadersOwnProgressStreamIsRenamedNotDoubled) {
    // The converted entry reads through the source, whose item stream
    // carries a progress stream of its own.
    source->ownProgress = true;
    QzPtr<DelayArchiveItem> converted;
    archive->convertItem(at(L"d/old.txt"), converted);
    listener->notices.clear();
    // The data come from the source even though the entry is pending, so two places could each
    // wrap the stream in progress reporting.
    EXPECT_EQ(extracted(converted.get(), QzExtractFlag::Progress), "old bytes");
    int begins = 0;
    // Each notice has to bear the entry's full name in the tree, and a second begin would mean
    // that progress was reported twice.
    for (auto const& notice : listener->notices) {
        if (notice.kind == 'b') ++begins;
        EXPECT_EQ(notice.text, L"d/old.txt");
    }
    EXPECT_EQ(begins, 1);
}

TEST_F(DelayArchiveReadTest, NullTargetReadsThePendingDataToTheEnd) {
    DelayArchiveItem* added = addPending(*archive.get(), L"a.txt", "abc");
    // The data are read and dropped; 0 is the code for success, not the number of bytes.
    EXPECT_EQ(archive->extractToStream(context.get(), added, nullptr, 0), 0u);
}

TEST_F(DelayArchiveReadTest, VerifyingAPendingEntryCopiesWithoutChecks) {
    DelayArchiveItem* added = addPending(*archive.get(), L"a.txt", "abcdef");
    uint64_t written = 0;
    // Into a stream, and into a sink when none is given.
    QzPtr<ByteStream> into = ByteStream::create();
    // The limit is the largest 64-bit value, so the copy ends with the data and not at the limit.
    archive->extractStream(context.get(), added, QzExtractFlag::Checked)
        ->copyTo(into.get(), ~uint64_t{0}, nullptr, &written);
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(into->bytes(), "abcdef");
    // With no target the bytes go nowhere, but they are still read and counted.
    archive->extractStream(context.get(), added, QzExtractFlag::Checked)
        ->copyTo(nullptr, ~uint64_t{0}, nullptr, &written);
    EXPECT_EQ(written, 6u);

    // An unchanged entry is the source's to verify, also with no context
    // (one is made for its checks).
    QzPtr<QzStream> data = archive->extractStream(nullptr, at(L"keep.txt"), QzExtractFlag::Checked);
    QzPtr<ByteStream> copy = ByteStream::create();
    data->copyTo(copy.get(), ~uint64_t{0}, nullptr, &written);
    // "kept bytes" has 10 characters, so the entry was copied to its end.
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(copy->bytes(), "kept bytes");
}

// ---- the walk over all entries -----------------------------------------------------

// A callback that records what it is asked and answers from a script.
struct Walk {
    // One call as the walk made it; the order of the list is the order of the calls.
    struct Call {
        std::wstring name;
        unsigned int phase;
        // What the walk passes along; in the End phase it is the result of the entry, such as the
        // refusal code or the code of a failed copy.
        unsigned int value;
    };
    std::vector<Call> calls;
    // The answers used in the tests: 0 goes on, 1 at the begin skips the entry, 3 at the end stops
    // the walk, and 4 aborts in any phase. Another code given in the extract phase comes back as
    // the value of the end phase.
    unsigned int beginAnswer = 0;
    unsigned int extractAnswer = 0;
    unsigned int endAnswer = 0;
    // When false, the extract phase leaves the stream null, so the walk has nothing to copy into.
    bool giveStream = true;
    // Keeps the streams alive, so the bytes can be looked at after the walk has let go of them.
    std::vector<std::pair<std::wstring, QzPtr<ByteStream>>> outputs;

    // A static function, because the walk takes a plain function pointer; the Walk itself travels
    // in data.
    static unsigned int callback(QzArchiveContext*, QzArchiveItem* item, unsigned int phase,
                                 QzPtr<QzStream>& stream, unsigned int value, void* data) {
        auto& walk = *static_cast<Walk*>(data);
        // Looked up at the time of the call, so a renamed entry is recorded under the name it has
        // in the tree now.
        std::wstring const name = fullNameOf(item);
        walk.calls.push_back({name, phase, value});
        if (phase == QzExtractPhase::Begin) return walk.beginAnswer;
        if (phase == QzExtractPhase::Extract) {
            if (walk.giveStream) {
                QzPtr<ByteStream> out = ByteStream::create();
                walk.outputs.emplace_back(name, out);
                stream = QzPtr<QzStream>(out.get());
            }
            return walk.extractAnswer;
        }
        return walk.endAnswer;
    }
    // The names seen in one phase, in call order, with repeats kept.
    std::vector<std::wstring> names(unsigned int phase) const {
        std::vector<std::wstring> out;
        for (Call const& call : calls)
            if (call.phase == phase) out.push_back(call.name);
        return out;
    }
};

TEST_F(DelayArchiveReadTest, WalkOffersTheSourceThenThePendingFilesOnly) {
    modifyOld("new bytes");
    addPending(*archive.get(), L"d/added.txt", "added bytes");
    // Pending and then deleted before it was ever written: the walk must not offer it at all.
    DelayArchiveItem* deletedNew = addPending(*archive.get(), L"z-deleted.txt", "zzz");
    archive->modifyItemFlags(nullptr, deletedNew, 8, 0, false);
    // Only d/gone.txt is deleted from the source here; top-gone.txt is left alone, which is why it
    // turns up in the list below.
    archive->modifyItemFlags(nullptr, at(L"d/gone.txt"), 8, 0, false);

    archive->renameItem(nullptr, at(L"keep.txt"), nullptr, L"d/kept.txt");

    Walk walk;
    unsigned int const count = archive->extractArchive(context.get(), &Walk::callback, &walk, 0);
    // The source's walk in its own order, without what the edits took out
    // of the tree (the deleted d/gone.txt, the replaced d/old.txt), the
    // renamed entry under its new name; then the pending files: no folder,
    // nothing deleted, nothing unchanged again.
    EXPECT_EQ(walk.names(QzExtractPhase::Begin),
              (std::vector<std::wstring>{L"d/", L"d/kept.txt", L"top-gone.txt", L"d/added.txt",
                                         L"d/old.txt"}));
    // Counted: every file whose copy was attempted (the folder's failed: a
    // folder has no data).
    EXPECT_EQ(count, 4u);
    // The order of the outputs does not matter here, so they are found by name.
    for (auto const& [name, out] : walk.outputs) {
        if (name == L"d/added.txt") {
            EXPECT_EQ(out->bytes(), "added bytes");
        }
    }
    auto old = std::find_if(walk.outputs.begin(), walk.outputs.end(),
                            [](auto const& o) { return o.first == L"d/old.txt"; });
    // The search may come up empty, and the iterator must not be used in that case.
    ASSERT_NE(old, walk.outputs.end());
    EXPECT_EQ(old->second->bytes(), "new bytes");
}

TEST_F(DelayArchiveReadTest, WalkAnswersOfThePendingPart) {
    QzPtr<DelayArchive> fresh =
        DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, nullptr, nullptr);
    addPending(*fresh.get(), L"a.txt", "a");
    addPending(*fresh.get(), L"b.txt", "b");
    addPending(*fresh.get(), L"c.txt", "", false);  // its copy fails: 102

    // Skipped at the begin: no further calls, nothing counted.
    Walk skip;
    skip.beginAnswer = 1;
    EXPECT_EQ(fresh->extractArchive(context.get(), &Walk::callback, &skip, 0), 0u);
    // Three files with one begin call each; no extract or end call follows a skip.
    EXPECT_EQ(skip.calls.size(), 3u);

    // Stopped at the end of the first.
    Walk stop;
    // Takes effect after the first file has been copied, so that one is still counted.
    stop.endAnswer = 3;
    EXPECT_EQ(fresh->extractArchive(context.get(), &Walk::callback, &stop, 0), 1u);
    EXPECT_EQ(stop.names(QzExtractPhase::Begin), std::vector<std::wstring>{L"a.txt"});

    // A refusal in phase 1 is handed to phase 2; a failed copy too, and the
    // walk goes on; counted are the entries whose copy was attempted.
    Walk refuse;
    // A code with no meaning to the walk itself: it only has to turn up again in the end phase.
    refuse.extractAnswer = 13;
    // The entries were refused before a copy was tried, so none counts, although each still gets
    // its end call.
    EXPECT_EQ(fresh->extractArchive(context.get(), &Walk::callback, &refuse, 0), 0u);
    for (Walk::Call const& call : refuse.calls) {
        if (call.phase == QzExtractPhase::End) {
            EXPECT_EQ(call.value, 13u);
        }
    }

    Walk all;
    // Two of three: the copy of c.txt fails for want of a link. It is left out of the number, and
    // its code goes to the end phase instead of ending the walk.
    EXPECT_EQ(fresh->extractArchive(context.get(), &Walk::callback, &all, 0), 2u);
    std::vector<unsigned int> ends;
    for (Walk::Call const& call : all.calls)
        if (call.phase == QzExtractPhase::End) ends.push_back(call.value);
    EXPECT_EQ(ends, (std::vector<unsigned int>{0, 0, QzErr::MissingObject}));

    // No stream given: counted all the same.
    Walk none;
    none.giveStream = false;
    // Even c.txt counts here: with no stream no copy is tried, so nothing can fail.
    EXPECT_EQ(fresh->extractArchive(context.get(), &Walk::callback, &none, 0), 3u);

    // Abort at any phase.
    for (int phase = 0; phase < 3; ++phase) {
        // The conditional below picks the one member that gets the 4. The others stay 0, so the
        // walk passes the earlier phases and reaches the one under test.
        Walk abort;
        (phase == 0 ? abort.beginAnswer : phase == 1 ? abort.extractAnswer : abort.endAnswer) = 4;
        EXPECT_EQ(codeOf([&] { fresh->extractArchive(context.get(), &Walk::callback, &abort, 0); },
                         NoThrow::Fails),
                  QzErr::Aborted)
            << phase;
    }
    EXPECT_EQ(
        codeOf([&] { fresh->extractArchive(context.get(), nullptr, nullptr, 0); }, NoThrow::Fails),
        QzErr::InvalidArgument);
}

// A stream whose writes abort, as a progress stream does when its listener
// answers 4.
class AbortingStream final : public FilteredStream {
  public:
    // There is no inner stream, which is fine because read, write and clone are all replaced here
    // and none of them uses one.
    AbortingStream() : FilteredStream(nullptr) {}
    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(void const*, uint32_t) override { throw QzException(QzErr::Aborted); }
    QzPtr<QzStream> clone() override { return {}; }
};

TEST_F(DelayArchiveReadTest, AbortWhileCopyingAPendingEntryEndsTheWalk) {
    QzPtr<DelayArchive> fresh =
        DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, nullptr, nullptr);
    addPending(*fresh.get(), L"a.txt", "a");
    addPending(*fresh.get(), L"b.txt", "b");
    std::vector<std::wstring> seen;
    // Captures nothing, because only such a lambda converts to a function pointer. The list of
    // names goes through data instead.
    auto callback = [](QzArchiveContext*, QzArchiveItem* item, unsigned int phase,
                       QzPtr<QzStream>& stream, unsigned int, void* data) -> unsigned int {
        static_cast<std::vector<std::wstring>*>(data)->push_back(fullNameOf(item));
        if (phase == QzExtractPhase::Extract) stream = QzPtr<QzStream>(new AbortingStream);
        return 0;
    };
    // An ordinary failure of a copy is handed to the end phase and the walk goes on. Aborted is
    // the exception: it has to come out of the walk at once.
    EXPECT_EQ(
        codeOf([&] { fresh->extractArchive(context.get(), callback, &seen, 0); }, NoThrow::Fails),
        QzErr::Aborted);
    // The two records of a.txt are its begin and extract calls.
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"a.txt", L"a.txt"}));  // no end, no b.txt
}

// ---- extraction to disk -------------------------------------------------------------

class DelayArchiveDiskTest : public DelayArchiveReadTest,
                             public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        // The base comes first, since the edits below need its archive.
        DelayArchiveReadTest::SetUp();
        // The parameter: a solid archive, extracted in one pass.
        if (GetParam()) archive->setArchiveFlags(archive->getArchiveFlags() | QzArchiveFlag::Solid);
        modifyOld("new bytes");
        addPending(*archive.get(), L"d/added.txt", "added bytes");
        archive->modifyItemFlags(nullptr, at(L"top-gone.txt"), 8, 0, false);
        archive->modifyItemFlags(nullptr, at(L"d/gone.txt"), 8, 0, false);
        options = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
        // Not created here: the folder is left for the extraction to make, and tree() allows for
        // its absence.
        target = folder.root + "/out";
    }
    // Widened byte by byte, so the temporary path is expected to be plain ASCII.
    std::wstring wideTarget() const { return std::wstring(target.begin(), target.end()); }
    // The paths below the target, folders included, relative and sorted. Sorting is needed because
    // a directory is listed in no fixed order. Without a target the list is empty, where the
    // iterator would throw.
    std::vector<std::string> tree() const {
        std::vector<std::string> out;
        if (!fs::exists(target)) return out;
        for (auto const& e : fs::recursive_directory_iterator(target))
            out.push_back(fs::relative(e.path(), target).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Made with the test object, before SetUp reads its root.
    testsupport::TempFolder folder{"qzdelayx-"};
    std::string target;
    QzPtr<QzItemOptions> options;
};

TEST_P(DelayArchiveDiskTest, WholeArchiveHoldsTheTreeAsEdited) {
    // Deleted entries are left out, at the top by the walk's exclusion mask
    // and inside folders too.
    archive->extractFileSet(context.get(), nullptr, wideTarget().c_str(), nullptr, options.get(),
                            nullptr, 0x3, QzItemKind::All, QzItemFlag::StateDeleted, 1);
    // Holds the source's file, the converted one and the added one together; neither of the two
    // deleted files may appear, and no other either.
    EXPECT_EQ(tree(), (std::vector<std::string>{"d", "d/added.txt", "d/old.txt", "keep.txt"}));
    EXPECT_EQ(testsupport::readFile(target + "/keep.txt"), "kept bytes");
    EXPECT_EQ(testsupport::readFile(target + "/d/old.txt"), "new bytes");
    EXPECT_EQ(testsupport::readFile(target + "/d/added.txt"), "added bytes");
}

TEST_P(DelayArchiveDiskTest, PatternAndSingleEntry) {
    // The pattern takes names in d that end in "d.txt", so added.txt and old.txt match, one new
    // and one converted. keep.txt lies outside the folder.
    archive->extractFilePattern(context.get(), L"d/*d.txt", wideTarget().c_str(), nullptr,
                                options.get(), nullptr, 0x3);
    EXPECT_EQ(tree(), (std::vector<std::string>{"d", "d/added.txt", "d/old.txt"}));
    EXPECT_EQ(testsupport::readFile(target + "/d/old.txt"), "new bytes");

    // Cleared, so that the next listing shows the single extraction alone.
    fs::remove_all(target);
    EXPECT_EQ(archive->extractFile(context.get(), at(L"d/added.txt"), wideTarget().c_str(), nullptr,
                                   options.get(), nullptr, 0),
              1u);
    // The single entry lands directly in the target, without the folder d it has in the archive.
    EXPECT_EQ(tree(), std::vector<std::string>{"added.txt"});
    EXPECT_EQ(testsupport::readFile(target + "/added.txt"), "added bytes");
    EXPECT_EQ(codeOf(
                  [&] {
                      archive->extractFile(context.get(), nullptr, wideTarget().c_str(), nullptr,
                                           options.get(), nullptr, 0);
                  },
                  NoThrow::Fails),
              QzErr::InvalidArgument);
}

// Runs each test of the class twice, with false for an archive read entry by entry and with true
// for a solid one; the results must be the same.
INSTANTIATE_TEST_SUITE_P(RandomAndSolid, DelayArchiveDiskTest, ::testing::Bool());

// ---- extraction locks ---------------------------------------------------------------

TEST_F(DelayArchiveReadTest, LocksWithoutASourceAreCountedHere) {
    // With no source to hand the locks to, the archive has to keep the counts itself, one for each
    // kind.
    QzPtr<DelayArchive> fresh =
        DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, nullptr, nullptr);
    for (Qz_EXTRACT_LT kind : {Qz_EXTRACT_LT_USE, Qz_EXTRACT_LT_STREAM}) {
        // Nothing is held yet, so there is nothing to give back.
        EXPECT_FALSE(fresh->unlock(context.get(), kind));
        EXPECT_TRUE(fresh->lock(context.get(), kind));
        EXPECT_TRUE(fresh->lock(context.get(), kind));
        EXPECT_EQ(fresh->queryLockCount(kind), 2u);
        EXPECT_TRUE(fresh->unlock(context.get(), kind));
        EXPECT_TRUE(fresh->unlock(context.get(), kind));
        // One unlock too many is refused and must not push the count below zero, which in an
        // unsigned number would wrap to a huge one.
        EXPECT_FALSE(fresh->unlock(context.get(), kind));
        EXPECT_EQ(fresh->queryLockCount(kind), 0u);
    }
    // A value that is none of the three named kinds: both calls say yes, but nothing is counted.
    auto const other = static_cast<Qz_EXTRACT_LT>(7);
    EXPECT_TRUE(fresh->lock(context.get(), other));
    EXPECT_TRUE(fresh->unlock(context.get(), other));
    EXPECT_EQ(fresh->queryLockCount(other), 0u);
}

TEST_F(DelayArchiveReadTest, LocksOfKindsZeroAndOneAreTheSources) {
    EXPECT_TRUE(archive->lock(context.get(), Qz_EXTRACT_LT_USE));
    // Asked of the source directly, to show that the lock was passed on and not counted in the
    // delayed archive alone.
    EXPECT_EQ(source->queryLockCount(Qz_EXTRACT_LT_USE), 1u);
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_USE), 1u);
    EXPECT_TRUE(archive->unlock(context.get(), Qz_EXTRACT_LT_USE));
    EXPECT_EQ(source->queryLockCount(Qz_EXTRACT_LT_USE), 0u);

    // A second stream lock gives the context a clone of the source's stream.
    QzPtr<QzArchiveContext> second = qzCreateArchiveContext(session.get());
    // The first context holds the stream lock, so that the next one, from another context, is the
    // second.
    EXPECT_TRUE(archive->lock(context.get(), Qz_EXTRACT_LT_STREAM));
    EXPECT_TRUE(archive->lock(second.get(), Qz_EXTRACT_LT_STREAM));
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_STREAM), 2u);
    EXPECT_TRUE(ArchiveContext::from(second.get())->getArchiveStream(source.get()));
    EXPECT_TRUE(archive->unlock(second.get(), Qz_EXTRACT_LT_STREAM));
    // The clone belongs to the lock: it goes when that context unlocks.
    EXPECT_FALSE(ArchiveContext::from(second.get())->getArchiveStream(source.get()));
    // Only the second context's lock was given back; the first one still stands.
    EXPECT_EQ(source->queryLockCount(Qz_EXTRACT_LT_STREAM), 1u);
}

TEST_F(DelayArchiveReadTest, ExclusiveLockRefusesEveryLockWhileHeld) {
    EXPECT_TRUE(archive->lock(context.get(), Qz_EXTRACT_LT_USE));  // held before: no matter
    // Granted although a use lock is out: taking it does not wait for earlier locks to end, it
    // only bars new ones.
    EXPECT_TRUE(archive->lock(context.get(), Qz_EXTRACT_LT_EXCLUSIVE));
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_EXCLUSIVE), 1u);
    // The same context asks as the one that holds the exclusive lock, and it is refused too, even
    // for a second exclusive lock. The holder gets no special treatment.
    for (unsigned int kind : {0u, 1u, 2u, 7u})
        EXPECT_FALSE(archive->lock(context.get(), static_cast<Qz_EXTRACT_LT>(kind))) << kind;
    EXPECT_EQ(source->queryLockCount(Qz_EXTRACT_LT_USE), 1u);  // the refused one never got there
    EXPECT_TRUE(archive->unlock(context.get(), Qz_EXTRACT_LT_EXCLUSIVE));
    // The exclusive lock is held or not held, so a second unlock has nothing to release.
    EXPECT_FALSE(archive->unlock(context.get(), Qz_EXTRACT_LT_EXCLUSIVE));
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_EXCLUSIVE), 0u);
    // Once it is released, ordinary locks are granted again.
    EXPECT_TRUE(archive->lock(context.get(), Qz_EXTRACT_LT_USE));
}

TEST_F(DelayArchiveReadTest, LocksNeedAnArchiveContext) {
    // Has the right type but answers no interface query, so it cannot be recognised as the
    // library's own context.
    class ForeignContext final : public QzImplements<QzArchiveContext> {
      public:
        void* getInterface(unsigned int) override { return nullptr; }
    };
    QzPtr<ForeignContext> foreign(new ForeignContext);
    // The casts give both list elements one type, which the braced list needs.
    for (QzArchiveContext* bad :
         {static_cast<QzArchiveContext*>(nullptr), static_cast<QzArchiveContext*>(foreign.get())}) {
        // One kind that goes to the source, the exclusive one and an unknown one: each path has to
        // check the context before it does anything.
        for (unsigned int kind : {0u, 2u, 7u}) {
            auto const k = static_cast<Qz_EXTRACT_LT>(kind);
            EXPECT_EQ(codeOf([&] { archive->lock(bad, k); }, NoThrow::Fails),
                      QzErr::InvalidArgument);
            EXPECT_EQ(codeOf([&] { archive->unlock(bad, k); }, NoThrow::Fails),
                      QzErr::InvalidArgument);
        }
    }
    // The refused calls must not have taken the lock on their way out.
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_EXCLUSIVE), 0u);
}

TEST_F(DelayArchiveReadTest, LockCountsHoldUnderThreads) {
    QzPtr<DelayArchive> fresh =
        DelayArchive::create(session.get(), Qz_ARCHIVE_ZIP, nullptr, nullptr);
    // Refusals are only counted in the threads and judged after they have ended, so the loops hold
    // nothing but locking.
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each thread has its own context, so the lock count is the only thing they contend
            // for.
            QzPtr<QzArchiveContext> own = qzCreateArchiveContext(session.get());
            for (int i = 0; i < 2000; ++i) {
                if (!fresh->lock(own.get(), Qz_EXTRACT_LT_USE)) ++refused;
                // The thread's own lock is still held at this point, so the count is at least 1
                // and a refusal can only mean a lost update. In all, 4 threads make 2000 pairs
                // each, 8000 in total.
                if (!fresh->unlock(own.get(), Qz_EXTRACT_LT_USE)) ++refused;
            }
        });
    // All threads have to end before the counts are read and before the locals they use by
    // reference go away.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(fresh->queryLockCount(Qz_EXTRACT_LT_USE), 0u);
}

}  // namespace
