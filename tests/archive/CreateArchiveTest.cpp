// The writer base: the queries over its tree before and after initialize,
// its flags, the reopening and removal of the output (file, volume set, any
// other stream) and the line-end translation of entry data.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/QzVolumeSet.h"
#include "archive/extract/VolumeStream.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/update/CreateArchive.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/MultiStream.h"
#include "foundation/fs/SelectStream.h"
#include "foundation/streams/EOLTranslationStream.h"
#include "foundation/streams/HashStream.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCreateArchive.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

using testsupport::codeOf;
using testsupport::TestCreateArchive;
using testsupport::widen;

namespace {

// Builds the record of a regular file to be added. The upper 16 bits of the attributes hold the
// Unix mode: 0x81A4 is octal 100644, a regular file with permissions 0644.
QzStat fileStatus(wchar_t const* name, uint64_t size) {
    QzStat status(name, QzStatMask::Name);
    status.setAttributes(0x81A40000u);
    status.setSize(size);
    return status;
}

// A stream of exactly these bytes, at its start.
QzPtr<QzStream> bytes(std::string const& data) {
    QzPtr<QzStream> stream = qzCreateMemoryStream(nullptr, static_cast<uint32_t>(data.size()));
    testsupport::put(stream.get(), data);
    // Writing leaves the position behind the last byte, so without this seek a reader would find
    // the stream at its end and get nothing.
    stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    return stream;
}

// Gives each test a session, a real output file in a temporary folder and a writer. The writer is
// created but not initialized, so a test can look at its state beforehand or initialize it with an
// output of its own.
class CreateArchiveTest : public testing::Test {
  protected:
    void SetUp() override {
        session = testsupport::programSession();
        ASSERT_TRUE(session);
        path = folder.path("out.arc");
        output = FileStream::create(widen(path).c_str(), Qz_FILE_READ_WRITE, 1,
                                    Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
        writer = TestCreateArchive::create();
    }
    // Binds the fixture's current output, so a test that wants another one must replace the member
    // first. With null options the writer still ends up with an options object, as interface 5
    // shows below.
    void initialize(unsigned int flags = 1, QzArchiveOptions* options = nullptr) {
        writer->initialize(session.get(), nullptr, output.get(), options, flags);
    }
    // Adds an entry below the root. The size in the record is taken from the data, so the size
    // sums can be worked out from the string lengths.
    QzArchiveItem* add(wchar_t const* name, std::string const& data) {
        QzStat status = fileStatus(name, data.size());
        QzPtr<QzStream> source = bytes(data);
        return writer->addItem(nullptr, status, nullptr, source.get(), nullptr);
    }

    // Members are destroyed in reverse order, so the folder goes last, after the writer and the
    // stream that is open on a file inside it.
    testsupport::TempFolder folder;
    std::string path;
    QzPtr<QzSession> session;
    QzPtr<QzStream> output;
    QzPtr<TestCreateArchive> writer;
};

TEST_F(CreateArchiveTest, TreeQueriesBeforeInitializeThrow102) {
    QzCreateArchive* const w = writer.get();
    std::vector<std::function<void()>> const calls = {
        [&] { w->itemIterator(0x90, true, Qz_ITEM_SORT_NONE, 0); },
        [&] { w->itemCount(0x90, true); },
        [&] { w->getItem(0, 0x90); },
        [&] { w->findItem(L"a", 0x90); },
        [&] { w->getComment(); },
        [&] { w->getSegmentCount(); },
        [&] { w->setComment(L"c"); },
        [&] { w->getSize(); },
        [&] { w->getCompressSize(); },
        [&] { w->setArchiveFlags(0); },
    };
    // The calls are kept as closures so that each one is tried even when an earlier one fails; the
    // index printed on failure tells which one it was.
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(codeOf(calls[i]), 102u) << i;
    // As if there were no output.
    EXPECT_EQ(w->getArchiveFlags(), 1u);
    QzStat status;
    // Unlike the calls above, this one succeeds on a writer without a tree and leaves the record
    // with no field marked as used.
    EXPECT_EQ(w->getStat(&status), 0u);
    EXPECT_EQ(status.getUsageMask(), 0u);
    EXPECT_EQ(w->getInterface(QzIid::Stream), nullptr);
}

TEST_F(CreateArchiveTest, InitializeRefusesNullsBeforeChangingAnything) {
    EXPECT_EQ(codeOf([&] { writer->initialize(session.get(), nullptr, nullptr, nullptr, 1); }),
              104u);
    EXPECT_EQ(codeOf([&] { writer->initialize(nullptr, nullptr, output.get(), nullptr, 1); }),
              104u);
    // The first call had a good session and the second a good output. Both still read back as
    // null, so the arguments are checked together before either is stored.
    EXPECT_EQ(writer->getSession(), nullptr);
    EXPECT_EQ(writer->getInterface(QzIid::Stream), nullptr);
}

// The flags are assigned, not merged with those from construction. For the first row, preset 1 and
// given 0x20, merging would leave 0x21 where 0x20 is expected.
TEST_F(CreateArchiveTest, InitializeStoresTheCreatorsFlagsWhole) {
    struct Case {
        unsigned int preset;
        unsigned int given;
        unsigned int expected;
    } const cases[] = {
        {1, 0x20, 0x20},  // the wrapper's bare-names bit stays
        {0x20, 1, 1},     // a constructor's bit does not survive
        {1, 0x45, 0x45},
    };
    for (Case const& c : cases) {
        QzPtr<TestCreateArchive> w = TestCreateArchive::create(Qz_ARCHIVE_TAR, c.preset);
        EXPECT_EQ(w->getArchiveFlags(), c.preset);
        w->initialize(session.get(), nullptr, output.get(), nullptr, c.given);
        EXPECT_EQ(w->getArchiveFlags(), c.expected) << c.given;
    }
}

TEST_F(CreateArchiveTest, SequentialForAPipeOrOptionsThatSaySo) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // A pipe cannot seek, so the writer adds the Sequential bit by itself to the flags it was
    // given.
    QzPtr<QzStream> pipeStream = SelectStream::create(ends[1], 0, false, false, true);
    writer->initialize(session.get(), nullptr, pipeStream.get(), nullptr, 1);
    EXPECT_EQ(writer->getArchiveFlags(), 1u | QzWriterFlag::Sequential);
    close(ends[0]);

    QzPtr<ArchiveOptions> options = ArchiveOptions::create(Qz_ARCHIVE_TAR);
    // This output is an ordinary file that could seek; the 0x02 bit in the options is what makes
    // the writer sequential here.
    options->setFlags(options->getFlags() | 0x02);
    QzPtr<TestCreateArchive> second = TestCreateArchive::create();
    second->initialize(session.get(), nullptr, output.get(), options.get(), 1);
    EXPECT_EQ(second->getArchiveFlags(), 1u | QzWriterFlag::Sequential);
    // The caller's options are held, not copied.
    EXPECT_EQ(second->getArchiveOptions(), static_cast<QzArchiveOptions*>(options.get()));

    // The counterpart of the case above: the same file without options leaves the flags as given,
    // so the extra bit came from the options.
    QzPtr<TestCreateArchive> seekable = TestCreateArchive::create();
    seekable->initialize(session.get(), nullptr, output.get(), nullptr, 1);
    EXPECT_EQ(seekable->getArchiveFlags(), 1u);
}

TEST_F(CreateArchiveTest, InterfaceNumbersReachWriterOptionsTreeAndOutput) {
    initialize();
    // An interface comes back as an untyped pointer that the caller casts to the wanted type. With
    // several base classes the address must be that of the exact base, so the comparison uses the
    // QzCreateArchive part, not the object's own address.
    void* const self = static_cast<QzCreateArchive*>(writer.get());
    for (unsigned int id : {1u, 6u, 10u, 118u})
        EXPECT_EQ(writer->getInterface(id), self) << id;
    EXPECT_EQ(writer->getInterface(5), static_cast<void*>(writer->getArchiveOptions()));
    EXPECT_NE(writer->getInterface(5), nullptr);
    EXPECT_EQ(writer->getInterface(25), static_cast<void*>(writer->getItemOptions()));
    EXPECT_EQ(writer->getInterface(30), static_cast<void*>(session.get()));
    ASSERT_NE(writer->getInterface(106), nullptr);
    EXPECT_NE(writer->getInterface(102), nullptr);
    // The writer has no stream interface of its own to offer: the request is passed on, and the
    // caller gets the output's pointer.
    EXPECT_EQ(writer->getInterface(QzIid::Stream), static_cast<void*>(output.get()));
    EXPECT_EQ(writer->getInterface(QzIid::FileStreamClass),
              output->getInterface(QzIid::FileStreamClass));
    EXPECT_EQ(writer->getInterface(TestCreateArchive::kIid), writer.get());
    // Entries climb to the writer as their archive.
    QzArchiveItem* entry = add(L"a.txt", "x");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->getArchive(), static_cast<QzArchiveRootFolder*>(writer.get()));
}

// Bit 1 selects case-sensitive names. Entries already in the tree were placed under the old rule,
// so the bit is frozen once there is one, while an empty tree takes the new flags whole.
TEST_F(CreateArchiveTest, CaseSensitivityChangesOnlyWhileTheTreeIsEmpty) {
    initialize();
    writer->setArchiveFlags(0x41);
    EXPECT_EQ(writer->getArchiveFlags(), 0x41u);
    writer->setArchiveFlags(0);  // empty: case-insensitive from now on
    EXPECT_EQ(writer->getArchiveFlags(), 0u);
    add(L"Read.Me", "1");
    EXPECT_NE(writer->findItem(L"read.me", 0x90), nullptr);

    QzPtr<TestCreateArchive> other = TestCreateArchive::create();
    other->initialize(session.get(), nullptr, output.get(), nullptr, 0x41);
    QzStat status = fileStatus(L"Read.Me", 0);
    other->addItem(nullptr, status, nullptr, nullptr, nullptr);
    // From 0x41 a request for 0 leaves 1: bit 0x40 is cleared and bit 1 stays. The lookups below
    // confirm that names are still compared by case, so the flag and the tree agree.
    other->setArchiveFlags(0);  // has an entry: only 0x40 changes
    EXPECT_EQ(other->getArchiveFlags(), 1u);
    EXPECT_EQ(other->findItem(L"read.me", 0x90), nullptr);
    EXPECT_NE(other->findItem(L"Read.Me", 0x90), nullptr);
}

// The total is 5 + 3 = 8 bytes. Adding "d/e/b" also creates the folders "d" and "d/e", which count
// as items but add nothing to the size.
TEST_F(CreateArchiveTest, SizesSumEveryEntryAtEveryDepth) {
    initialize();
    add(L"a", "12345");
    add(L"d/e/b", "123");
    EXPECT_EQ(writer->getSize(), 8u);
    EXPECT_EQ(writer->itemCount(0x90, true), 4u);  // two entries, two virtual folders
    // No entry reports a compressed size and the writer is not solid.
    EXPECT_EQ(writer->getCompressSize(), 0u);
    // The compressed size is set through the entry's update interface. The other entry still
    // reports none, so the sum becomes 0 + 2.
    qzQuery<QzArchiveItemUpdate>(writer->findItem(L"d/e/b", 0x90))->setCompressSize(2);
    EXPECT_EQ(writer->getCompressSize(), 2u);
}

// Here the entry has no compressed size of its own to add up, so the length of the output stands
// in for the sum. The test writer stores data unchanged, hence 9 bytes for 9 characters.
TEST_F(CreateArchiveTest, SolidWriterFallsBackToTheOutputSize) {
    initialize(1 | QzWriterFlag::Solid);
    add(L"a", "123456789");
    // Flushed before the size is asked for, so that written bytes do not sit in a buffer while the
    // output is measured.
    writer->getOutput()->flush();
    EXPECT_EQ(writer->getCompressSize(), 9u);
}

TEST_F(CreateArchiveTest, CommentAndSegmentCountComeFromTheTree) {
    initialize();
    writer->setComment(L"note");
    EXPECT_EQ(std::wstring(writer->getComment()), L"note");
    EXPECT_EQ(writer->getSegmentCount(), 1u);
}

TEST_F(CreateArchiveTest, SavedFileIsReopenedWithTheStatusApplied) {
    initialize();
    add(L"a", "hello ");
    add(L"b", "world");
    QzStat own;
    // Starting from an empty mask, each setter marks its own field as used. Only the mode and the
    // modification time are therefore applied to the file.
    own.setUsageMask(0);
    own.setAttributes(0x81A00000u);  // 0640
    own.setModifyDate(QzDate(1000000000ull));
    writer->setStat(own);
    writer->save(nullptr);
    // The reopened stream is a separate object: the one used for writing is closed by then, as the
    // last check shows. The data read back is the two entries joined, without headers.
    ASSERT_NE(writer->reopened(), nullptr);
    EXPECT_EQ(testsupport::readAll(writer->reopened()), "hello world");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_FALSE(output->isOpen());
}

TEST_F(CreateArchiveTest, GivenStatusOverridesTheOwnOneAndEmptyMasksTouchNothing) {
    initialize();
    // Mode 0604 matches neither record, so the result tells the three outcomes apart: 0604 for an
    // untouched file, 0640 for the writer's own record, 0600 for the given one.
    chmod(path.c_str(), 0604);
    QzStat own;
    own.setUsageMask(0);
    own.setAttributes(0x81A00000u);
    writer->setStat(own);
    QzStat given;
    given.setUsageMask(0);
    given.setAttributes(0x81800000u);  // 0600
    QzPtr<QzStream> back = writer->makeExtractStream(nullptr, &given);
    ASSERT_TRUE(back);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Neither record has a field: the file is left as it is.
    QzPtr<QzStream> other =
        FileStream::create(widen(folder.path("b.arc")).c_str(), 3, 1, 2, nullptr, nullptr, 0);
    chmod(folder.path("b.arc").c_str(), 0604);
    QzPtr<TestCreateArchive> plain = TestCreateArchive::create();
    plain->initialize(session.get(), nullptr, other.get(), nullptr, 1);
    QzStat empty;
    empty.setUsageMask(0);
    // The reopening itself still has to succeed; an empty mask only means that there is nothing to
    // apply to the file.
    EXPECT_TRUE(plain->makeExtractStream(nullptr, &empty));
    ASSERT_EQ(::stat(folder.path("b.arc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// An empty result is no sign of failure with this flag. The output has been closed and the status
// applied just as without it; only the stream for reading is left out.
TEST_F(CreateArchiveTest, NoReopenFlagClosesAppliesStatusAndGivesNothing) {
    initialize(1 | QzWriterFlag::NoReopen);
    QzStat given;
    given.setUsageMask(0);
    given.setAttributes(0x81800000u);
    EXPECT_FALSE(writer->makeExtractStream(nullptr, &given));
    EXPECT_FALSE(output->isOpen());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(CreateArchiveTest, OtherOutputsAreClosedAndNotReopenedNorDeleted) {
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 1024);
    writer->initialize(session.get(), nullptr, memory.get(), nullptr, 1);
    // With a stream that is neither a file nor a volume set there is nothing on disk to remove.
    // The call reports success and leaves the stream open and attached to the writer.
    EXPECT_EQ(writer->deleteArchive(), 0u);
    EXPECT_TRUE(memory->isOpen());
    EXPECT_EQ(writer->getInterface(QzIid::Stream), static_cast<void*>(memory.get()));
    EXPECT_FALSE(writer->makeExtractStream(nullptr, nullptr));
}

TEST_F(CreateArchiveTest, DeleteArchiveRemovesAFileOutputOnce) {
    initialize();
    add(L"a", "data");
    ASSERT_TRUE(std::filesystem::exists(path));
    // Aborting goes through the removal of the output and hands back its result, 0 for success.
    EXPECT_EQ(writer->abort(nullptr), 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(writer->getInterface(QzIid::Stream), nullptr);
    // The first removal detached the output, so a second one finds nothing to do and returns 0
    // instead of an error about a missing file.
    EXPECT_EQ(writer->deleteArchive(), 0u);
}

TEST_F(CreateArchiveTest, DeleteArchiveLeavesAFifoTargetInPlace) {
    // A writer aborted over a FIFO (or a device) named as its target closes
    // it and removes nothing.
    std::string const fifo = folder.path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Replaces the fixture's output before the writer is initialized. The existing FIFO is opened,
    // not created anew, and for both reading and writing: on Linux that does not wait for a
    // process at the other end.
    output = FileStream::create(widen(fifo).c_str(), Qz_FILE_READ_WRITE, 1, Qz_FILE_OPEN_EXISTING,
                                nullptr, nullptr, 0);
    ASSERT_TRUE(output);
    initialize();
    EXPECT_EQ(writer->deleteArchive(), 0u);
    struct stat st;
    // lstat looks at the name itself, so this shows that the FIFO is still there under its path
    // and has not been replaced by another kind of file.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(CreateArchiveTest, DeleteArchiveReportsARefusedDeletion) {
    initialize();
    // A folder in the output's place cannot be removed as a file, not even
    // by the super-user.
    ASSERT_EQ(rename(path.c_str(), folder.path("moved").c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // The failure comes back as the return value 5 and is not thrown, so a caller has to look at
    // the result.
    EXPECT_EQ(writer->deleteArchive(), 5u);
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

// A volume set as the ZIP format's multi-volume stream would present it.
class VolumeSet final : public MultiStream, public QzVolumeSet {
  public:
    // Only the count is set here; the segment names have to be filled in separately through
    // setSegmentName.
    static QzPtr<VolumeSet> create(wchar_t const* name, uint16_t mode, uint32_t segments) {
        QzPtr<VolumeSet> set(new VolumeSet());
        set->streamName = name;
        set->flags = mode;
        set->segmentCount = segments;
        return set;
    }
    void* getInterface(unsigned int id) override {
        // Answered before the base class is asked. The cast selects the QzVolumeSet part, whose
        // address can differ from that of the stream part.
        if (id == QzIid::VolumeSetClass) return static_cast<QzVolumeSet*>(this);
        return MultiStream::getInterface(id);
    }
    QzPtr<QzStream> clone() override { return {}; }
    // Reports success without opening anything, since the segment names used here are mere text.
    // The index is noted so a test can see where reading would start.
    bool openSegment(uint32_t segment) override {
        opened.push_back(segment);
        return true;
    }
    wchar_t const* getStreamName() const override { return MultiStream::getStreamName(); }
    uint16_t getFlags() const override { return MultiStream::getFlags(); }
    uint32_t getSegmentCount() override { return MultiStream::getSegmentCount(); }
    wchar_t const* getSegmentName(uint32_t segment) const override {
        return MultiStream::getSegmentName(segment);
    }
    void close() override {
        // Logged before the base class does the real closing. The two calls below are only logged.
        calls.push_back("close");
        MultiStream::close();
    }
    unsigned int deleteFiles() override {
        calls.push_back("deleteFiles");
        return 0;
    }
    void releaseContext() override { calls.push_back("releaseContext"); }

    std::vector<std::string> calls;
    std::vector<uint32_t> opened;

  private:
    VolumeSet() = default;
    ~VolumeSet() override = default;
};

// The factory is a plain function and can carry no state of its own, so what it received is left
// here for the test. hasRoot starts as true, so finding it false proves that the factory ran and
// was given a null root.
struct FactoryCall {
    std::wstring name;
    uint64_t segmentSize = 0;
    uint16_t mode = 0;
    bool hasRoot = true;
    QzPtr<VolumeSet> made;
} lastFactoryCall;

QzPtr<QzStream> volumeFactory(QzArchiveContext*, wchar_t const* name, QzStat const*,
                              uint64_t segmentSize, uint16_t mode, QzArchiveRootFolder* root,
                              QzArchiveOptions*) {
    lastFactoryCall.name = name;
    lastFactoryCall.segmentSize = segmentSize;
    lastFactoryCall.mode = mode;
    lastFactoryCall.hasRoot = root != nullptr;
    // The new set begins with a single segment on purpose: a count of three seen later can only
    // have been carried over from the written set.
    lastFactoryCall.made = VolumeSet::create(name, mode, 1);
    return QzPtr<QzStream>(static_cast<QzStream*>(lastFactoryCall.made.get()));
}

// Runs the writer over a volume set in place of the single file, with the ZIP volume factory under
// the test's control.
class CreateArchiveVolumeTest : public CreateArchiveTest {
  protected:
    void SetUp() override {
        // The base version must run first: it provides the session, and it also creates a writer,
        // which is then replaced by one of the ZIP format.
        CreateArchiveTest::SetUp();
        // The set is reopened by the volume maker of the writer's format.
        writer = TestCreateArchive::create(Qz_ARCHIVE_ZIP);
        written = VolumeSet::create(
            L"/v/set.zip", QzVolumeMode::Write | QzVolumeMode::Spanned | QzVolumeMode::NoShare, 3);
        // The names count from one and the indexes from zero: index 0 is set.z01 and index 2 is
        // set.z03.
        for (uint32_t i = 0; i < 3; ++i)
            written->setSegmentName(i, (L"/v/set.z0" + std::to_wstring(i + 1)).c_str());
        writer->initialize(session.get(), nullptr, static_cast<QzStream*>(written.get()), nullptr,
                           1);
    }
    void TearDown() override {
        // The factory table is shared by the whole process, so the earlier entry is put back.
        // Resetting the record also releases the set made by the factory, so the next test starts
        // with an empty one.
        qzSwapVolumeCreate(Qz_ARCHIVE_ZIP, registered);
        lastFactoryCall = FactoryCall();
    }
    // Runs when the fixture is constructed, before SetUp: it empties the ZIP entry and keeps the
    // earlier factory in one step. A test that wants a reopened set has to install a factory
    // first.
    QzVolumeCreate const registered = qzSwapVolumeCreate(Qz_ARCHIVE_ZIP, nullptr);
    QzPtr<VolumeSet> written;
};

TEST_F(CreateArchiveVolumeTest, ReopenedSetTakesOverTheSegmentsAndStartsInTheLast) {
    qzSwapVolumeCreate(Qz_ARCHIVE_ZIP, volumeFactory);
    QzPtr<QzStream> back = writer->makeExtractStream(nullptr, nullptr);
    ASSERT_TRUE(back);
    // The written set is closed first and then lets go of its context. The exact comparison also
    // shows that its files are not deleted on this path.
    EXPECT_EQ(written->calls, (std::vector<std::string>{"close", "releaseContext"}));
    EXPECT_EQ(lastFactoryCall.name, L"/v/set.zip");
    EXPECT_EQ(lastFactoryCall.segmentSize, ~uint64_t{0});
    // NoShare is dropped along with the write bit, so of the three mode bits only Spanned reaches
    // the factory.
    EXPECT_EQ(lastFactoryCall.mode, QzVolumeMode::Spanned);  // write bit dropped
    EXPECT_FALSE(lastFactoryCall.hasRoot);
    VolumeSet& reading = *lastFactoryCall.made;
    EXPECT_EQ(reading.MultiStream::getSegmentCount(), 3u);
    EXPECT_EQ(std::wstring(reading.MultiStream::getSegmentName(2)), L"/v/set.z03");
    // Of three segments, counted from zero, only index 2 is opened: the last volume.
    EXPECT_EQ(reading.opened, (std::vector<uint32_t>{2}));
}

TEST_F(CreateArchiveVolumeTest, NoFactoryOrNoReopenGivesNothing) {
    qzSwapVolumeCreate(Qz_ARCHIVE_ZIP, nullptr);
    EXPECT_FALSE(writer->makeExtractStream(nullptr, nullptr));
    qzSwapVolumeCreate(Qz_ARCHIVE_ZIP, volumeFactory);
    // The tree is empty, so the flags are taken whole. Bit 0x40 stops the reopening before the
    // factory is asked, which is why no set has been made although one is installed now.
    writer->setArchiveFlags(0x41);
    EXPECT_FALSE(writer->makeExtractStream(nullptr, nullptr));
    EXPECT_FALSE(lastFactoryCall.made);
}

TEST_F(CreateArchiveVolumeTest, AbortDetachesTheSetAndDeletesItsFiles) {
    EXPECT_EQ(writer->abort(nullptr), 0u);
    // The context is released before the files go, and close is not called separately here, unlike
    // when the set is reopened.
    EXPECT_EQ(written->calls, (std::vector<std::string>{"releaseContext", "deleteFiles"}));
}

TEST_F(CreateArchiveTest, TranslationFollowsContentTypeAndLineEndStyle) {
    initialize();
    // Each row gives the content type and line-end style asked for, then whether a translating
    // stream is put in between, the mode reported, and the bytes before and after reading.
    struct Case {
        Qz_CONTENT_TYPE content;
        Qz_EOL eol;
        bool wrapped;
        Qz_EOL mode;
        std::string data;
        std::string read;
    } const cases[] = {
        {Qz_CONTENT_BINARY, Qz_EOL_DOS, false, Qz_EOL_NONE, "a\nb", "a\nb"},
        {Qz_CONTENT_TEXT, Qz_EOL_NONE, false, Qz_EOL_NONE, "a\nb", "a\nb"},
        {Qz_CONTENT_TEXT, Qz_EOL_DOS, true, Qz_EOL_DOS, "a\nb", "a\r\nb"},
        // Detected from the data: text is translated, binary is not.
        {Qz_CONTENT_DETECT, Qz_EOL_DOS, true, Qz_EOL_DOS, "a\nb", "a\r\nb"},
        {Qz_CONTENT_DETECT, Qz_EOL_DOS, true, Qz_EOL_DOS, std::string("\x01\x02\n\x00", 4),
         std::string("\x01\x02\n\x00", 4)},
    };
    for (Case const& c : cases) {
        QzPtr<ItemOptions> options = ItemOptions::create(Qz_ARCHIVE_TAR);
        options->setContentType(c.content);
        options->setEOLMode(c.eol);
        // The content type comes first: binary data with the DOS style still reports no
        // translation.
        EXPECT_EQ(writer->getTranslateMode(options.get()), c.mode);
        QzPtr<QzStream> source = bytes(c.data);
        QzPtr<QzStream> through = writer->getTranslateStream(nullptr, source.get(), options.get());
        // When nothing is to be translated the source itself is returned, not a wrapper that
        // passes bytes through. Detection always gets a wrapper, because the mode is settled
        // before the data is looked at; the four-byte binary sample then passes unchanged, its
        // line feed included.
        EXPECT_EQ(through.get() != source.get(), c.wrapped);
        EXPECT_EQ(through->getInterface(QzIid::EOLTranslationStreamClass) != nullptr, c.wrapped);
        EXPECT_EQ(testsupport::readRest(through.get()), c.read) << c.content;
    }
    // No options: the writer's defaults, which translate nothing for tar.
    EXPECT_EQ(writer->getTranslateMode(nullptr), Qz_EOL_NONE);
}

}  // namespace
