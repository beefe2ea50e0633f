/*
 * Exercises the common part of an archive reader through a test archive built from a list of names
 * and contents. The first tests cover setup: what initialize demands, which defaults it makes and
 * how flags and sizes follow from the stream, the options and the items. Then come the copy of a
 * single item, with progress reports and checks, and the walk over all items, driven by a scripted
 * callback whose log shows the exact order of phases. The last tests cover links, the three kinds
 * of lock and the life of an item stream after its reader. Most tests start from the fixture's
 * three entries, so many expected numbers derive from their lengths.
 */
#include "archive/extract/ExtractArchive.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/model/QzArchiveIids.h"
#include "archive/options/ArchiveOptions.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ArchiveDoubles.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestExtractArchive.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;
using testsupport::RecordingListener;
using testsupport::TestEntry;
using testsupport::TestExtractArchive;

// The largest possible byte count, passed to copyTo to mean everything up to the end of the
// source.
constexpr uint64_t kAll = ~uint64_t{0};

// Returns its own copy of the text, since the QzString filled here ends with the call. A folder's
// name keeps its closing slash, as in docs/, which the expected logs below rely on.
std::wstring fullNameOf(QzArchiveItem* item) {
    QzString name;
    item->getFullName(name, nullptr, true);
    return name.c_str();
}

class ExtractArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override { session = testsupport::programSession(); }

    // Does the two steps a test archive needs: building it from the entries, then opening it over
    // a stream. The two switches shape that stream; a stream that cannot seek makes the archive
    // sequential, one that cannot clone limits the stream locks.
    QzPtr<TestExtractArchive> opened(std::vector<TestEntry> entries, bool seekable = true,
                                     bool cloneable = true) {
        QzPtr<TestExtractArchive> archive = TestExtractArchive::create(std::move(entries));
        archive->open(session.get(), seekable, cloneable);
        return archive;
    }
    QzPtr<ArchiveContext> newContext() { return ArchiveContext::create(session.get()); }

    QzSessionPtr session;
    // The lengths are 0, 13 and 3 bytes, 16 together: alpha and beta with two line ends make 5 + 2
    // + 4 + 2. The archive stream holds the contents one after the other, so its first five bytes
    // read alpha. A change here alters the expected sizes, logs and counts of many tests.
    std::vector<TestEntry> const three = {
        {L"docs/", ""}, {L"docs/a.txt", "alpha\r\nbeta\r\n"}, {L"b.bin", "\x01\x02\x03"}};
};

// Separates two errors: MissingObject for an operation called too early, InvalidArgument for an
// initialize call that lacks a part it cannot do without.
TEST_F(ExtractArchiveTest, InitializeRefusesMissingPartsAndRootOperationsWaitForIt) {
    QzPtr<TestExtractArchive> archive = TestExtractArchive::create({});
    // Operations that work on the root folder. The name beside each call appears in the failure
    // text, as the loop would otherwise not tell which one answered differently.
    std::vector<std::pair<char const*, std::function<void()>>> const beforeInitialize = {
        {"itemIterator", [&] { archive->itemIterator(0x90, true, Qz_ITEM_SORT_NONE, 0); }},
        {"itemCount", [&] { archive->itemCount(0x90, true); }},
        {"getItem", [&] { archive->getItem(0, 0x90); }},
        {"findItem", [&] { archive->findItem(L"a", 0x90); }},
        {"getArchiveFlags", [&] { archive->getArchiveFlags(); }},
        {"getComment", [&] { archive->getComment(); }},
        {"getCompressSize", [&] { archive->getCompressSize(); }},
        {"getSegmentCount", [&] { archive->getSegmentCount(); }},
        {"getSize", [&] { archive->getSize(); }},
        {"getSfxStream", [&] { archive->getSfxStream(); }},
        {"extractArchive",
         [&] {
             // Passes a real callback although it is not reached. With null the refusal could come
             // from the callback check instead of the missing root folder.
             archive->extractArchive(
                 nullptr,
                 [](QzArchiveContext*, QzArchiveItem*, unsigned int, QzPtr<QzStream>&, unsigned int,
                    void*) { return 0u; },
                 nullptr, 0);
         }},
    };
    for (auto const& [name, call] : beforeInitialize)
        EXPECT_EQ(codeOf(call), QzErr::MissingObject) << name;

    QzPtr<ByteStream> stream = ByteStream::create("x");
    EXPECT_EQ(codeOf([&] { archive->initialize(nullptr, nullptr, nullptr, nullptr, nullptr); }),
              QzErr::InvalidArgument);
    // A stream alone is not enough: the session is required even when everything else could be
    // supplied.
    EXPECT_EQ(codeOf([&] {
                  archive->initialize(session.get(), nullptr, nullptr, stream.get(), nullptr);
              }),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { archive->initializeStream(nullptr); }), QzErr::InvalidArgument);
}

// Follows the interface numbers through the archive, its options, session and root folder down to
// the stream.
TEST_F(ExtractArchiveTest, InitializeMakesDefaultsAndAnswersTheInterfaceTable) {
    QzPtr<TestExtractArchive> archive = opened(three);
    ASSERT_NE(archive->getArchiveOptions(), nullptr);
    ASSERT_NE(archive->getItemOptions(), nullptr);
    EXPECT_EQ(archive->getSession(), session.get());
    EXPECT_EQ(archive->getArchiveFlags(), 1u);

    // Four numbers share this one pointer. The comparison is between bare addresses, so the base
    // named here has to be the one that getInterface converts to.
    QzExtractArchive* self = archive.get();
    for (unsigned int id : {QzIid::ArchiveFolder, QzIid::ArchiveRootFolder, QzIid::ExtractArchive,
                            QzIid::ExtractArchiveClass})
        EXPECT_EQ(archive->getInterface(id), static_cast<void*>(self)) << id;
    EXPECT_EQ(archive->getInterface(QzIid::ArchiveOptions), archive->getArchiveOptions());
    EXPECT_EQ(archive->getInterface(QzIid::ItemOptions), archive->getItemOptions());
    EXPECT_EQ(archive->getInterface(QzIid::Session), archive->getSession());
    ArchiveRootFolder* root = &archive->rootFolder();
    EXPECT_EQ(archive->getInterface(QzIid::ArchiveRootFolderClass), root);
    // The root folder and its ArchiveFolder base are asked for separately, because a class with
    // several bases can have a different address for each.
    EXPECT_EQ(archive->getInterface(QzIid::ArchiveFolderClass), static_cast<ArchiveFolder*>(root));
    // Any other number is the stream's answer.
    EXPECT_EQ(archive->getInterface(QzIid::Stream), static_cast<QzStream*>(&archive->stream()));
    // Passed on to the stream like any unknown number, and answered there with null.
    EXPECT_EQ(archive->getInterface(9999), nullptr);

    // The tree is bound: items climb to this archive.
    QzArchiveItem* item = archive->findItem(L"docs/a.txt", 0x90);
    ASSERT_NE(item, nullptr);
    // The item hangs two levels deep, in docs, so the answer shows that the way up through the
    // parent folder ends at this archive.
    EXPECT_EQ(item->getArchive(), static_cast<QzArchiveRootFolder*>(self));
    EXPECT_EQ(archive->itemCount(0x90, true), 3u);
}

TEST_F(ExtractArchiveTest, InitializeOverAnExistingTreeAndStreamKeepsBoth) {
    QzPtr<TestExtractArchive> source = opened(three);
    // A second counted reference to the first archive's root folder, so that both archives can
    // hold the same tree.
    QzPtr<ArchiveRootFolder> tree(&source->rootFolder());
    QzPtr<ByteStream> stream = ByteStream::create("abc");
    QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    QzPtr<TestExtractArchive> archive = TestExtractArchive::create({});
    archive->initialize(session.get(), options.get(), nullptr, stream.get(), tree.get());
    EXPECT_EQ(&archive->rootFolder(), tree.get());
    EXPECT_EQ(archive->getArchiveOptions(), static_cast<QzArchiveOptions*>(options.get()));
    EXPECT_EQ(archive->getInterface(QzIid::Stream), static_cast<QzStream*>(stream.get()));
    // The three items come from the tree that was handed in. The stream holds just abc and is not
    // read for a directory.
    EXPECT_EQ(archive->itemCount(0x90, true), 3u);
}

// Covers both ways into sequential mode, each without the other: a stream that cannot seek, and
// options that ask for it.
TEST_F(ExtractArchiveTest, SequentialWhenTheStreamCannotSeekOrTheOptionsSaySo) {
    EXPECT_EQ(opened(three, true)->getArchiveFlags() & QzArchiveFlag::Sequential, 0u);
    QzPtr<TestExtractArchive> piped = opened(three, false);
    EXPECT_NE(piped->getArchiveFlags() & QzArchiveFlag::Sequential, 0u);
    // The reader factory's road leaves the directory of a sequential archive unread.
    EXPECT_EQ(piped->itemCount(0x90, true), 0u);

    QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    // Adds the bit to the flags the options already have. No stream is given to initialize below,
    // so the option alone decides.
    options->setFlags(options->getFlags() | 0x2);
    QzPtr<TestExtractArchive> archive = TestExtractArchive::create({});
    archive->initialize(session.get(), options.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(archive->getArchiveFlags(), 1u | QzArchiveFlag::Sequential);
}

// Bit 0x10 is derived from the size of the stub and cannot be set by a caller, in either
// direction.
TEST_F(ExtractArchiveTest, SelfExtractorFlagFollowsTheStubSizeAndItsStream) {
    QzPtr<TestExtractArchive> archive = opened(three);
    // With a stub size of 0 the requested 0x14 becomes 0x4. The starting flag 1 is gone as well,
    // since the call replaces the flags instead of adding to them.
    archive->setArchiveFlags(0x10 | 0x4);
    EXPECT_EQ(archive->getArchiveFlags(), 0x4u);
    EXPECT_FALSE(archive->getSfxStream());

    archive->rootFolder().setSfxSize(5);
    // The same bit now appears unasked: 0x4 goes in and 0x14 comes out, because the stub size is
    // 5.
    archive->setArchiveFlags(0x4);
    EXPECT_EQ(archive->getArchiveFlags(), 0x14u);
    // Moves the archive stream away first. The stub must still begin at byte 0 and end after five
    // bytes, which gives alpha.
    archive->stream().seek(7, Qz_SEEK_BEGIN, 0);
    QzPtr<QzStream> stub = archive->getSfxStream();
    ASSERT_TRUE(stub);
    EXPECT_EQ(testsupport::readRest(stub.get()), "alpha");

    archive->closeStream();
    // A missing stub gives an empty pointer, as above, but a recorded stub with no stream to read
    // it from is an error.
    EXPECT_EQ(codeOf([&] { archive->getSfxStream(); }), QzErr::MissingObject);
}

// The folder counts with 0, so the size is 0 + 13 + 3.
TEST_F(ExtractArchiveTest, SizesSumEveryItemAndASolidArchiveFallsBackToItsStream) {
    QzPtr<TestExtractArchive> archive = opened(three);
    EXPECT_EQ(archive->getSize(), 16u);
    archive->item(L"b.bin")->setCompressSize(100);
    // The test items start with a compressed size equal to their length, so the sum is 13 for
    // a.txt plus the 100 just set.
    EXPECT_EQ(archive->getCompressSize(), 113u);

    QzPtr<TestExtractArchive> empty = opened({});
    EXPECT_EQ(empty->getSize(), 0u);
    EXPECT_EQ(empty->getCompressSize(), 0u);

    // A solid archive whose items record no compressed size: the stream's.
    QzPtr<TestExtractArchive> solid = opened({{L"x", "12345"}});
    solid->item(L"x")->setCompressSize(0);
    EXPECT_EQ(solid->getCompressSize(), 0u);
    // Kept together with the flags already there, because setArchiveFlags replaces the whole set.
    // The flag turns the sum of 0 into the stream's size, here the five bytes of 12345.
    solid->setArchiveFlags(solid->getArchiveFlags() | QzArchiveFlag::Solid);
    EXPECT_EQ(solid->getCompressSize(), 5u);
    solid->closeStream();
    // With the stream gone there is nothing to fall back to, and the answer is 0 instead of an
    // error.
    EXPECT_EQ(solid->getCompressSize(), 0u);
}

TEST_F(ExtractArchiveTest, StatComesFromTheStreamOrIsEmptyWithout) {
    QzPtr<TestExtractArchive> archive = opened(three);
    QzStat status;
    // Called once with a status and once with null: the returned mask must be the stream's own in
    // both cases.
    EXPECT_EQ(archive->getStat(&status), archive->stream().getStat(nullptr));
    EXPECT_EQ(status.getSize(), 16u);

    // A reference of the test's own, because the archive lets go of its stream in closeStream and
    // wasClosed is asked afterwards.
    QzPtr<ByteStream> stream(&archive->stream());
    archive->closeStream();
    EXPECT_TRUE(stream->wasClosed());
    archive->closeStream();  // nothing left to close
    QzStat none;
    EXPECT_EQ(archive->getStat(&none), 0u);
    // An empty usage mask tells the caller that no field of the status was filled, which a size of
    // 0 could not say.
    EXPECT_EQ(none.getUsageMask(), 0u);
    EXPECT_EQ(archive->getStat(nullptr), 0u);
}

TEST_F(ExtractArchiveTest, ReleasingTheReaderReleasesItsStreamWithoutClosingIt) {
    QzPtr<TestExtractArchive> archive = opened(three);
    // Keeps the stream alive past the reader, so that its state can still be asked. Others may go
    // on using a stream after the reader is gone, which is why the destructor must not close it.
    QzPtr<ByteStream> stream(&archive->stream());
    archive = nullptr;
    EXPECT_FALSE(stream->wasClosed());
}

TEST_F(ExtractArchiveTest, ExtractToStreamCopiesTheItemsData) {
    QzPtr<TestExtractArchive> archive = opened(three);
    QzPtr<ByteStream> target = ByteStream::create();
    // The result is the number of bytes written to the target; no context is needed for a plain
    // copy.
    EXPECT_EQ(archive->extractToStream(nullptr, archive->findItem(L"b.bin", 0x90), target.get(), 0),
              3u);
    EXPECT_EQ(target->bytes(), "\x01\x02\x03");

    EXPECT_EQ(codeOf([&] { archive->extractToStream(nullptr, nullptr, target.get(), 0); }),
              QzErr::InvalidArgument);

    // No data stream: 0, and the target is left as it was.
    archive->item(L"b.bin")->noData = true;
    QzPtr<ByteStream> untouched = ByteStream::create("keep");
    // Verify is set to show that the checks do not turn a missing data stream into an error here.
    EXPECT_EQ(archive->extractToStream(nullptr, archive->findItem(L"b.bin", 0x90), untouched.get(),
                                       QzExtractFlag::Verify),
              0u);
    EXPECT_EQ(untouched->bytes(), "keep");
    EXPECT_FALSE(untouched->wasClosed());
}

// Tests what the listener hears for one item: which total is announced and under which name.
TEST_F(ExtractArchiveTest, ExtractToStreamReportsProgressOfTheItemUnderItsFullName) {
    QzPtr<TestExtractArchive> archive = opened(three);
    QzPtr<ArchiveContext> context = newContext();
    QzPtr<RecordingListener> listener = RecordingListener::create();
    context->addProgressListener(listener.get());
    QzArchiveItem* item = archive->findItem(L"docs/a.txt", 0x90);
    // Made different from the item's length of 13, so that the announced total shows which of the
    // two sizes was used.
    archive->item(L"docs/a.txt")->setCompressSize(9);

    struct Case {
        unsigned int flags;
        uint64_t total;
    };
    // Flag bit 1 selects the compressed size: 13 without it, 9 with it, and Verify leaves the
    // total at 13.
    for (Case const c : {Case{QzExtractFlag::Progress, 13}, Case{QzExtractFlag::Progress | 1, 9},
                         Case{QzExtractFlag::Progress | QzExtractFlag::Verify, 13}}) {
        listener->notices.clear();
        QzPtr<ByteStream> target = ByteStream::create();
        EXPECT_EQ(archive->extractToStream(context.get(), item, target.get(), c.flags), 13u);
        // One begin and one end. The item is so small that no report in between is expected.
        ASSERT_EQ(listener->notices.size(), 2u) << c.flags;
        EXPECT_EQ(listener->notices[0].kind, 'b');
        EXPECT_EQ(listener->notices[0].phase, Qz_PROGRESS_EXTRACT);
        EXPECT_EQ(listener->notices[0].text, L"docs/a.txt");
        EXPECT_EQ(listener->notices[0].value, c.total) << c.flags;
        EXPECT_EQ(listener->notices[1].kind, 'e');
        EXPECT_EQ(listener->notices[1].value, 0u);
        EXPECT_EQ(target->bytes(), "alpha\r\nbeta\r\n");
        EXPECT_FALSE(target->wasClosed()) << c.flags;
    }

    // Without the flag, or without a context, nothing is reported.
    listener->notices.clear();
    QzPtr<ByteStream> quiet = ByteStream::create();
    archive->extractToStream(context.get(), item, quiet.get(), 0);
    archive->extractToStream(nullptr, item, quiet.get(), QzExtractFlag::Progress);
    EXPECT_TRUE(listener->notices.empty());
}

TEST_F(ExtractArchiveTest, AReaderThatCountsItsStoredDataGetsNoSecondPhaseAndTheItemsName) {
    QzPtr<TestExtractArchive> archive = opened(three);
    // Makes the test archive report progress from its own stored data stream, so that
    // extractToStream has to leave that to it.
    archive->ownProgress = true;
    QzPtr<ArchiveContext> context = newContext();
    QzPtr<RecordingListener> listener = RecordingListener::create();
    context->addProgressListener(listener.get());
    QzPtr<ByteStream> target = ByteStream::create();
    EXPECT_EQ(archive->extractToStream(context.get(), archive->findItem(L"b.bin", 0x90),
                                       target.get(), QzExtractFlag::Progress),
              3u);
    EXPECT_EQ(target->bytes(), "\x01\x02\x03");
    int begins = 0;
    for (auto const& notice : listener->notices) {
        // A true comparison adds 1, which makes this the number of begin notices.
        begins += notice.kind == 'b';
        // The reader named its stream "stored data"; the notices carry the
        // item's full name.
        EXPECT_EQ(notice.text, L"b.bin") << notice.kind;
    }
    // A second begin would mean that reader and copy both announced the same bytes.
    EXPECT_EQ(begins, 1);
}

// Looks at the checked copy from three sides: through extractToStream, through CheckedItemStream
// over a plain stream, and with no source at all.
TEST_F(ExtractArchiveTest, ExtractVerifyCopiesAsItIsAndNeverClosesTheCallersTarget) {
    QzPtr<TestExtractArchive> archive = opened(three);
    QzArchiveItem* item = archive->findItem(L"docs/a.txt", 0x90);
    // The second round adds bit 0x1000; the bytes written must be the same with it, line ends
    // included.
    for (unsigned int const flags : {QzExtractFlag::Verify, QzExtractFlag::Verify | 0x1000u}) {
        QzPtr<ByteStream> target = ByteStream::create();
        archive->extractToStream(nullptr, item, target.get(), flags);
        // Line ends are the caller's output's (ExtractOutput), never the
        // reader's copy.
        EXPECT_EQ(target->bytes(), "alpha\r\nbeta\r\n") << flags;
        EXPECT_FALSE(target->wasClosed()) << flags;
        // Writing once more shows that the target is still usable by its owner after the copy.
        EXPECT_EQ(target->write("+", 1), 1u);
    }

    // The checked stream over a source that is no item stream.
    QzPtr<ByteStream> plainSource = ByteStream::create("a\r\nb");
    QzPtr<ByteStream> target = ByteStream::create();
    uint64_t written = 0;
    // The source gives 4 bytes while the item records 13, and the copy is still expected to end
    // normally with the bytes unchanged. The temporary stream lives until the end of the whole
    // statement, long enough for the copy.
    CheckedItemStream::create(plainSource.get(), qzLengthChecks(item))
        ->copyTo(target.get(), ~uint64_t{0}, nullptr, &written);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(target->bytes(), "a\r\nb");
    EXPECT_FALSE(target->wasClosed());

    // Without data the checks still run; a second copy gives nothing.
    QzPtr<QzStream> const empty = CheckedItemStream::create(nullptr, qzLengthChecks(item));
    empty->copyTo(target.get(), ~uint64_t{0}, nullptr, &written);
    // The counter held 4 from the copy before, so the 0 shows that it was written even though
    // there was no data.
    EXPECT_EQ(written, 0u);
    // A missing source is accepted, as the line above shows, but missing checks are refused at
    // creation.
    EXPECT_EQ(codeOf([&] { CheckedItemStream::create(plainSource.get(), nullptr); }),
              QzErr::InvalidArgument);
}

TEST_F(ExtractArchiveTest, ExtractVerifyRecordsTheSizeOnlyOfItemsThatKeepNone) {
    QzPtr<TestExtractArchive> archive = opened(three);
    testsupport::TestItem* item = archive->item(L"b.bin");
    // Deliberately not the real length of 3. It must survive the copy, as a size the item already
    // records is not replaced by the measured one.
    item->setSize(77);
    QzPtr<ByteStream> target = ByteStream::create();
    archive->extractToStream(nullptr, item, target.get(), QzExtractFlag::Verify);
    EXPECT_EQ(item->getSize(), 77u);

    // Clears the usage bit by which the item says that it records a size. The next copy may then
    // store the 3 bytes it counted.
    item->usage &= ~0x20u;
    archive->extractToStream(nullptr, item, target.get(), QzExtractFlag::Verify);
    EXPECT_EQ(item->getSize(), 3u);
}

// A scripted extractArchive callback: it answers from a table keyed by phase
// and item name (0 when absent), gives each file a target in phase 1, and
// logs every call.
struct Walk {
    // The key is the phase and the full name: {0, docs/a.txt} with value 3 answers 3 when that
    // item comes up in phase 0.
    std::map<std::pair<unsigned int, std::wstring>, unsigned int> answers;
    // When false, phase 1 leaves the target empty, which is how a callback takes an item without
    // wanting its data.
    bool giveTargets = true;
    // One entry per call, written as phase:name:value. 2:docs/a.txt:7 means that phase 2 of that
    // file was told the value 7.
    std::vector<std::wstring> log;
    // Holds a reference to each target, so the bytes can be compared after the walk has let go of
    // it.
    std::map<std::wstring, QzPtr<ByteStream>> targets;

    // Static because extractArchive takes a plain function. The Walk comes back through the data
    // pointer that run passes along, so both must agree on its type.
    static unsigned int callback(QzArchiveContext*, QzArchiveItem* item, unsigned int phase,
                                 QzPtr<QzStream>& target, unsigned int value, void* data) {
        auto& walk = *static_cast<Walk*>(data);
        std::wstring const name = fullNameOf(item);
        walk.log.push_back(std::to_wstring(phase) + L":" + name + L":" + std::to_wstring(value));
        // Comes before the answer is looked up, so a refusal in phase 1 still leaves a target
        // behind; the walk must follow the answer and not the target.
        if (phase == QzExtractPhase::Extract && walk.giveTargets &&
            !(item->getFlags() & QzItemFlag::Folder)) {
            QzPtr<ByteStream> stream = ByteStream::create();
            walk.targets[name] = stream;
            target = QzPtr<QzStream>(stream.get());
        }
        // Uses find and not the index operator, which would add an entry for each item asked
        // about.
        auto const found = walk.answers.find({phase, name});
        return found == walk.answers.end() ? 0 : found->second;
    }
    // Returns the count of the walk. An exception from extractArchive passes through, and the log
    // then holds the calls made up to it.
    unsigned int run(ExtractArchive& archive, unsigned int flags = 0) {
        return archive.extractArchive(nullptr, callback, this, flags);
    }
};

TEST_F(ExtractArchiveTest, ExtractArchiveWalksEveryItemThroughTheThreePhases) {
    QzPtr<TestExtractArchive> archive = opened(three);
    Walk walk;
    // The folder is counted like the two files.
    EXPECT_EQ(walk.run(*archive), 3u);
    EXPECT_EQ(walk.log,
              (std::vector<std::wstring>{L"0:docs/:0", L"1:docs/:0", L"2:docs/:0",
                                         L"0:docs/a.txt:0", L"1:docs/a.txt:0", L"2:docs/a.txt:0",
                                         L"0:b.bin:0", L"1:b.bin:0", L"2:b.bin:0"}));
    EXPECT_EQ(walk.targets[L"docs/a.txt"]->bytes(), "alpha\r\nbeta\r\n");
    EXPECT_EQ(walk.targets[L"b.bin"]->bytes(), "\x01\x02\x03");
    // A folder has no data: none is asked of the reader.
    EXPECT_EQ(archive->extracted, (std::vector<std::wstring>{L"docs/a.txt", L"b.bin"}));

    // With both verify bits the copy runs the reader's checks, into the
    // callback's target as it is.
    Walk verified;
    EXPECT_EQ(verified.run(*archive, QzExtractFlag::Verify), 3u);
    EXPECT_EQ(verified.targets[L"docs/a.txt"]->bytes(), "alpha\r\nbeta\r\n");
    EXPECT_FALSE(verified.targets[L"docs/a.txt"]->wasClosed());

    EXPECT_EQ(codeOf([&] { archive->extractArchive(nullptr, nullptr, nullptr, 0); }),
              QzErr::InvalidArgument);
    // An empty archive gives 0 and no call at all, instead of an error.
    Walk none;
    EXPECT_EQ(none.run(*opened({})), 0u);
    EXPECT_TRUE(none.log.empty());
}

// Each case scripts one deviation from the plain walk and compares the complete log, so an extra
// or missing phase is noticed as well as a wrong count.
TEST_F(ExtractArchiveTest, ExtractArchiveFollowsTheCallbacksAnswers) {
    struct Case {
        char const* what;
        std::map<std::pair<unsigned int, std::wstring>, unsigned int> answers;
        bool giveTargets;
        // Compared just when the walk ends normally, since a walk that throws returns no count.
        unsigned int count;
        uint32_t thrown;
        std::vector<std::wstring> log;
    };
    // The answers as the table shows them: 1 in phase 0 skips the item, 3 ends the walk and
    // returns the count so far, 4 ends it by throwing code 4, and 7 in phase 1 serves as an
    // ordinary refusal. Stopping in phase 2 still counts the item just finished, so both stop
    // cases give 1. Aborting in phase 1 is first reported in phase 2; aborting in phase 0 is not.
    std::vector<Case> const cases = {
        {"skipping every item in phase 0 reads nothing",
         {{{0, L"docs/"}, 1}, {{0, L"docs/a.txt"}, 1}, {{0, L"b.bin"}, 1}},
         true,
         0,
         0,
         {L"0:docs/:0", L"0:docs/a.txt:0", L"0:b.bin:0"}},
        {"no target in phase 1 still counts the item",
         {},
         false,
         3,
         0,
         {L"0:docs/:0", L"1:docs/:0", L"2:docs/:0", L"0:docs/a.txt:0", L"1:docs/a.txt:0",
          L"2:docs/a.txt:0", L"0:b.bin:0", L"1:b.bin:0", L"2:b.bin:0"}},
        {"a phase-1 refusal is reported in phase 2 and not counted",
         {{{1, L"docs/a.txt"}, 7}},
         true,
         2,
         0,
         {L"0:docs/:0", L"1:docs/:0", L"2:docs/:0", L"0:docs/a.txt:0", L"1:docs/a.txt:0",
          L"2:docs/a.txt:7", L"0:b.bin:0", L"1:b.bin:0", L"2:b.bin:0"}},
        {"stop in phase 0",
         {{{0, L"docs/a.txt"}, 3}},
         true,
         1,
         0,
         {L"0:docs/:0", L"1:docs/:0", L"2:docs/:0", L"0:docs/a.txt:0"}},
        {"stop in phase 2",
         {{{2, L"docs/"}, 3}},
         true,
         1,
         0,
         {L"0:docs/:0", L"1:docs/:0", L"2:docs/:0"}},
        {"abort in phase 0 gets no phase 2",
         {{{0, L"docs/a.txt"}, 4}},
         true,
         0,
         4,
         {L"0:docs/:0", L"1:docs/:0", L"2:docs/:0", L"0:docs/a.txt:0"}},
        {"abort in phase 1 is reported in phase 2, then thrown",
         {{{1, L"docs/a.txt"}, 4}},
         true,
         0,
         4,
         {L"0:docs/:0", L"1:docs/:0", L"2:docs/:0", L"0:docs/a.txt:0", L"1:docs/a.txt:0",
          L"2:docs/a.txt:4"}},
        {"abort in phase 2",
         {{{2, L"docs/a.txt"}, 4}},
         true,
         0,
         4,
         {L"0:docs/:0", L"1:docs/:0", L"2:docs/:0", L"0:docs/a.txt:0", L"1:docs/a.txt:0",
          L"2:docs/a.txt:0"}},
    };
    for (Case const& c : cases) {
        // Each case gets its own archive and its own log, so no case sees changes made by another.
        QzPtr<TestExtractArchive> archive = opened(three);
        Walk walk;
        walk.answers = c.answers;
        walk.giveTargets = c.giveTargets;
        unsigned int count = 0;
        // The assignment does not happen when run throws, so count would then hold the 0 from
        // above and prove nothing.
        EXPECT_EQ(codeOf([&] { count = walk.run(*archive); }), c.thrown) << c.what;
        if (!c.thrown) {
            EXPECT_EQ(count, c.count) << c.what;
        }
        EXPECT_EQ(walk.log, c.log) << c.what;
    }
}

TEST_F(ExtractArchiveTest, AnItemThatFailsIsReportedWithItsCodeAndTheWalkGoesOn) {
    QzPtr<TestExtractArchive> archive = opened(three);
    // The failure strikes while the item's stream is being made, before the callback is asked for
    // a target. That is why the log below has phase 0 and then phase 2 with 1002, but no phase 1,
    // and why just docs/ and b.bin are counted.
    archive->item(L"docs/a.txt")->failCode = QzErr::CheckValue;
    Walk walk;
    EXPECT_EQ(walk.run(*archive), 2u);
    EXPECT_EQ(walk.log, (std::vector<std::wstring>{L"0:docs/:0", L"1:docs/:0", L"2:docs/:0",
                                                   L"0:docs/a.txt:0", L"2:docs/a.txt:1002",
                                                   L"0:b.bin:0", L"1:b.bin:0", L"2:b.bin:0"}));
    EXPECT_EQ(walk.targets[L"b.bin"]->bytes(), "\x01\x02\x03");

    // A failure with the abort code ends the walk after its phase 2.
    archive->item(L"docs/a.txt")->failCode = QzErr::Aborted;
    Walk aborted;
    // Code 4 means the same whether the callback answers it or the reader throws it: phase 2 is
    // told, then the exception goes to the caller.
    EXPECT_EQ(codeOf([&] { aborted.run(*archive); }), QzErr::Aborted);
    EXPECT_EQ(aborted.log.back(), L"2:docs/a.txt:4");

    // An item without data but given a target: 102, reported, and the walk goes on.
    archive->item(L"docs/a.txt")->failCode = 0;
    archive->item(L"docs/a.txt")->noData = true;
    Walk missing;
    EXPECT_EQ(missing.run(*archive), 2u);
    // Entries 0 to 2 belong to docs/, 3 and 4 are phases 0 and 1 of the file. Unlike the failing
    // stream above, missing data is noticed after phase 1 has supplied a target.
    EXPECT_EQ(missing.log[5], L"2:docs/a.txt:102");
}

// The argument counts links, not items, and the mark goes to the item a link leads to.
TEST_F(ExtractArchiveTest, EstablishLinkMarksTheTargetsOfTheFirstCountLinks) {
    QzPtr<TestExtractArchive> archive = opened({{L"t1", "1"}, {L"t2", "2"}, {L"t3", "3"}});
    ArchiveRootFolder& root = archive->rootFolder();
    // Keeps the links alive independently of the tree.
    std::vector<QzPtr<testsupport::LinkItem>> links;
    for (wchar_t const* name : {L"l1", L"l2", L"l3"}) {
        // Skips the leading letter of the link's name and puts t before the rest, so l2 leads to
        // t2.
        std::wstring target = L"t" + std::wstring(name + 1);
        links.push_back(testsupport::LinkItem::create(name, target.c_str(), Qz_LINK_SYMBOLIC));
        ASSERT_NE(root.addItem(links.back().get(), 0), nullptr);
    }
    // The first two link items in the walk's order, and where they lead.
    std::vector<QzArchiveItem*> expected;
    // The expected targets are taken from a real walk, because the order in the tree need not be
    // the order in which the links were added.
    QzPtr<QzIterator> walk = archive->itemIterator(0x90, true, Qz_ITEM_SORT_NONE, 0);
    while (QzArchiveItem* item = walk->next())
        if ((item->getFlags() & QzItemFlag::Link) && expected.size() < 2)
            expected.push_back(qzQuery<QzSHLink>(item)->getLinkedItem(1));
    ASSERT_EQ(expected.size(), 2u);

    // A count of 0 is accepted and marks nothing, which also shows that the targets start without
    // the mark.
    archive->establishLink(0);
    for (wchar_t const* name : {L"t1", L"t2", L"t3"})
        EXPECT_EQ(archive->findItem(name, 0x90)->getFlags() & QzItemFlag::LinkTarget, 0u);

    archive->establishLink(2);
    int marked = 0;
    for (wchar_t const* name : {L"t1", L"t2", L"t3"}) {
        QzArchiveItem* item = archive->findItem(name, 0x90);
        bool const isTarget = (item->getFlags() & QzItemFlag::LinkTarget) != 0;
        marked += isTarget;
        EXPECT_EQ(isTarget, item == expected[0] || item == expected[1]) << name;
    }
    // Checked besides the comparison for each item, so two links that led to the same target could
    // not pass as two marks.
    EXPECT_EQ(marked, 2);
}

// Goes through the lock kinds that need no stream: counted use locks, refused exclusive locks and
// a number that is none of the known kinds.
TEST_F(ExtractArchiveTest, UseLocksAreCountsAndExclusiveLocksAreNeverGranted) {
    QzPtr<TestExtractArchive> archive = opened(three);
    QzPtr<ArchiveContext> context = newContext();
    // Nothing is locked yet, so the answer is false and the count must not fall below 0.
    EXPECT_FALSE(archive->unlock(context.get(), Qz_EXTRACT_LT_USE));
    EXPECT_TRUE(archive->lock(context.get(), Qz_EXTRACT_LT_USE));
    EXPECT_TRUE(archive->lock(context.get(), Qz_EXTRACT_LT_USE));
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_USE), 2u);
    EXPECT_TRUE(archive->unlock(context.get(), Qz_EXTRACT_LT_USE));
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_USE), 1u);

    EXPECT_FALSE(archive->lock(context.get(), Qz_EXTRACT_LT_EXCLUSIVE));
    EXPECT_FALSE(archive->unlock(context.get(), Qz_EXTRACT_LT_EXCLUSIVE));
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_EXCLUSIVE), 0u);
    // The refused exclusive calls must leave the use count alone.
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_USE), 1u);
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_STREAM), 0u);

    // A kind outside the known ones is granted and released without being counted, hence the 0
    // afterwards.
    auto const other = static_cast<Qz_EXTRACT_LT>(7);
    EXPECT_TRUE(archive->lock(context.get(), other));
    EXPECT_TRUE(archive->unlock(context.get(), other));
    EXPECT_EQ(archive->queryLockCount(other), 0u);

    // Only the system's own context is accepted.
    QzPtr<testsupport::NullArchiveRoot> foreign(new testsupport::NullArchiveRoot);
    auto* notAContext = reinterpret_cast<QzArchiveContext*>(static_cast<QzObject*>(foreign.get()));
    for (QzArchiveContext* bad : {static_cast<QzArchiveContext*>(nullptr), notAContext}) {
        EXPECT_EQ(codeOf([&] { archive->lock(bad, Qz_EXTRACT_LT_USE); }), QzErr::InvalidArgument);
        EXPECT_EQ(codeOf([&] { archive->unlock(bad, Qz_EXTRACT_LT_USE); }), QzErr::InvalidArgument);
    }
    // The four refused calls came after one use lock was left, and that one must still be there.
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_USE), 1u);
}

// The first holder works on the archive's own stream. A further holder gets a clone, kept in its
// context, so that two readers do not move each other's position.
TEST_F(ExtractArchiveTest, StreamLocksGiveEveryFurtherHolderAStreamOfItsOwn) {
    QzPtr<TestExtractArchive> archive = opened(three);
    QzPtr<ArchiveContext> first = newContext();
    QzPtr<ArchiveContext> second = newContext();

    EXPECT_TRUE(archive->lock(first.get(), Qz_EXTRACT_LT_STREAM));
    // Empty although the lock was granted: the first holder needs no clone.
    EXPECT_FALSE(first->getArchiveStream(archive.get()));
    EXPECT_TRUE(archive->lock(second.get(), Qz_EXTRACT_LT_STREAM));
    QzPtr<QzStream> clone = second->getArchiveStream(archive.get());
    ASSERT_TRUE(clone);
    EXPECT_NE(clone.get(), static_cast<QzStream*>(&archive->stream()));
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_STREAM), 2u);

    // Extraction in the second context reads through its own stream and
    // leaves the archive stream where the first context had it.
    archive->stream().seek(2, Qz_SEEK_BEGIN, 0);
    QzPtr<ByteStream> target = ByteStream::create();
    archive->extractToStream(second.get(), archive->findItem(L"b.bin", 0x90), target.get(), 0);
    EXPECT_EQ(target->bytes(), "\x01\x02\x03");
    // The test archive remembers which stream it found in the context, and that must be the clone.
    EXPECT_EQ(archive->lastContextStream.get(), clone.get());
    EXPECT_EQ(archive->stream().tell(), 2u);

    EXPECT_TRUE(archive->unlock(second.get(), Qz_EXTRACT_LT_STREAM));
    // Unlocking takes the clone out of the context again, so a later extraction cannot read
    // through a stream whose lock is gone.
    EXPECT_FALSE(second->getArchiveStream(archive.get()));
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_STREAM), 1u);
    EXPECT_TRUE(archive->unlock(first.get(), Qz_EXTRACT_LT_STREAM));
    // Both holders are gone by now. One unlock too many answers false and leaves the count at 0.
    EXPECT_FALSE(archive->unlock(first.get(), Qz_EXTRACT_LT_STREAM));
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_STREAM), 0u);
}

TEST_F(ExtractArchiveTest, AFurtherStreamLockFailsWithoutAStreamToClone) {
    // The stream can seek but not clone, so the archive opens normally and just the second lock
    // meets the limit.
    QzPtr<TestExtractArchive> archive = opened(three, true, false);
    QzPtr<ArchiveContext> first = newContext();
    QzPtr<ArchiveContext> second = newContext();
    EXPECT_TRUE(archive->lock(first.get(), Qz_EXTRACT_LT_STREAM));
    EXPECT_FALSE(archive->lock(second.get(), Qz_EXTRACT_LT_STREAM));
    // The failed lock must leave no trace: the count stays at the first holder's 1 and the second
    // context has no stream.
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_STREAM), 1u);
    EXPECT_FALSE(second->getArchiveStream(archive.get()));

    archive->closeStream();
    // Closing the archive stream does not undo the first lock, so this is still a further holder,
    // now with no stream to clone from at all.
    EXPECT_FALSE(archive->lock(second.get(), Qz_EXTRACT_LT_STREAM));
    EXPECT_EQ(archive->queryLockCount(Qz_EXTRACT_LT_STREAM), 1u);
}

TEST_F(ExtractArchiveTest, AnItemStreamOutlivesTheReaderThatMadeIt) {
    QzPtr<TestExtractArchive> archive = opened(three);
    QzPtr<QzStream> data = archive->extractStream(nullptr, archive->findItem(L"b.bin", 0x90), 0);
    // Releases the reader and its tree. From here on the item stream's own references keep the
    // item and the data alive.
    archive = nullptr;
    // The caller holds a plain QzStream; asking for the class interface gets back to the item
    // stream and its item.
    auto* itemStream = qzQuery<ExtractArchiveItemStream>(data);
    ASSERT_NE(itemStream, nullptr);
    ASSERT_NE(itemStream->getItem(), nullptr);
    EXPECT_EQ(std::wstring(itemStream->getItem()->getName()), L"b.bin");
    // The item has to forget its archive when the tree goes, or it would point to a destroyed
    // object.
    EXPECT_EQ(itemStream->getItem()->getArchive(), nullptr);
    EXPECT_EQ(testsupport::readRest(data.get()), "\x01\x02\x03");
}

}  // namespace
