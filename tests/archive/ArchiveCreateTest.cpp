// Creating archives: the writer factory's table and road, the file and
// stream entry points, the output they open, the nested pairs they build,
// and what a refused or failed call leaves on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/extract/VolumeStream.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/update/NestedCreateArchive.h"
#include "archive/update/QzArchiveCreate.h"
#include "archive/update/QzCreateArchiveFile.h"
#include "archive/update/WriterFactory.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/SessionDouble.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCreateArchive.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

using testsupport::codeOf;
using testsupport::exists;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::TestCreateArchive;
using testsupport::widen;
using testsupport::writeFile;

namespace {

// Which create function made a writer, and for which type.
struct Made {
    // Points at a string literal, "single" or "threaded", so copies of the record stay valid and
    // the tests can compare it as text.
    char const* row;
    Qz_ARCHIVE_TYPE type;
};
// Filled by the two recording create functions below. It is global because a table row holds a
// plain function pointer, which cannot carry a reference to the running test. SetUp empties it,
// and a test that counts entries per case must empty it again itself.
std::vector<Made> g_made;

// Notes the call first and then builds the test writer. The temporary from create lives until the
// end of the return expression, so the pointer of the base type is formed while the writer is
// still held.
QzPtr<CreateArchive> makeWriter(Qz_ARCHIVE_TYPE type) {
    g_made.push_back({"single", type});
    return QzPtr<CreateArchive>(TestCreateArchive::create(type).get());
}

// Does the same as makeWriter under another label. That label is the only way a test can tell
// which of the two ZIP rows the factory chose.
QzPtr<CreateArchive> makeThreadedWriter(Qz_ARCHIVE_TYPE type) {
    g_made.push_back({"threaded", type});
    return QzPtr<CreateArchive>(TestCreateArchive::create(type).get());
}

// Returns an empty pointer without throwing. The factory then has a filled row but no writer,
// which must give code 102 and not the 104 of an empty row.
QzPtr<CreateArchive> makeNothing(Qz_ARCHIVE_TYPE) {
    return {};
}

// Fails before any writer exists, so there is nothing to abort and the cleanup of the output
// cannot depend on a writer.
QzPtr<CreateArchive> makeOutOfMemory(Qz_ARCHIVE_TYPE) {
    throw QzException(QzErr::OutOfMemory);
}

// A writer whose initialize fails once it holds the output, as one whose
// first header write finds the disk full.
class BrokenWriter final : public CreateArchive {
  public:
    // Static because the writer is out of reach once the failed call returns. It counts over all
    // instances, so it has to be set to zero before each measured call.
    static inline int aborts = 0;
    static QzPtr<CreateArchive> create(Qz_ARCHIVE_TYPE type) {
        return QzPtr<CreateArchive>(new BrokenWriter(type));
    }
    // The base call must come first, since it is what gives getOutput() a stream to write to. The
    // seven bytes of "partial" then make sure the output is not empty when the exception leaves,
    // so the removal is tested on a file with contents. The tests see this exception as code 310.
    void initialize(QzSession* session, QzArchiveContext* context, QzStream* stream,
                    QzArchiveOptions* options, unsigned int flags) override {
        CreateArchive::initialize(session, context, stream, options, flags);
        getOutput()->write("partial", 7);
        throw QzException(QzErr::OutOfSpace);
    }
    Qz_ARCHIVE_TYPE getArchiveType() override { return type; }
    // This and the other item methods are bare answers that satisfy the interface. initialize
    // throws, so no test gets a writer of this class to add items to.
    QzArchiveItem* addItemBegin(QzArchiveContext*, QzStat&, QzArchiveFolder*, QzPtr<QzStream>&,
                                QzItemOptions*) override {
        return nullptr;
    }
    void addItemEnd(QzArchiveContext*, bool) override {}
    QzArchiveItem* addItem(QzArchiveContext*, QzStat&, QzArchiveFolder*, QzStream*,
                           QzItemOptions*) override {
        return nullptr;
    }
    QzArchiveFolderItem* addFolder(QzArchiveContext*, QzStat&, QzArchiveFolder*,
                                   QzItemOptions*) override {
        return nullptr;
    }
    QzArchiveItem* addExistingItem(QzArchiveContext*, QzExtractArchive*, QzArchiveItem*,
                                   QzArchiveFolder*, QzStat*, QzItemOptions*) override {
        return nullptr;
    }
    // Counts the call before deleting, so a test can tell that the cleanup went through the writer
    // and did not just remove the file behind its back.
    unsigned int abort(QzArchiveContext*) override {
        ++aborts;
        return deleteArchive();
    }
    QzPtr<QzExtractArchive> save(QzArchiveContext*) override { return {}; }
    QzArchiveItem* addItemBeginEx(QzArchiveContext*, QzStat&, QzArchiveFolder*, QzPtr<QzStream>&,
                                  QzItemOptions*, unsigned int) override {
        return nullptr;
    }
    QzArchiveItem* addItemEx(QzArchiveContext*, QzStat&, QzArchiveFolder*, wchar_t const*,
                             QzStream*, QzItemOptions*, unsigned int) override {
        return nullptr;
    }

  private:
    // With constructor and destructor both private, an instance can be made only through create
    // and cannot live on the stack, which leaves its lifetime to QzPtr.
    explicit BrokenWriter(Qz_ARCHIVE_TYPE made) : type(made) {}
    ~BrokenWriter() override = default;
    Qz_ARCHIVE_TYPE type;
};

// A session that is not the library's own.
using ForeignSession = testsupport::SessionDouble;

// Archive options that are not the system's own: a stand-in that answers
// no class number and keeps its values in a real option set.
class ForeignOptions final : public QzImplements<QzArchiveOptions> {
  public:
    // Answers the options interface and null for every other id. A caller asking for the system's
    // own class therefore gets nothing, although the object works as an option set.
    void* getInterface(unsigned int id) override {
        return id == QzIid::ArchiveOptions ? static_cast<QzArchiveOptions*>(this) : nullptr;
    }
    // Every accessor from here on hands over to the real option set. When the factory refuses this
    // object, the reason is what the object is and not a missing or odd value in it.
    Qz_ARCHIVE_DATE getArchiveDate() const override { return real->getArchiveDate(); }
    void setArchiveDate(Qz_ARCHIVE_DATE d) override { real->setArchiveDate(d); }
    unsigned short getAuthMethod() const override { return real->getAuthMethod(); }
    void setAuthMethod(unsigned short m) override { real->setAuthMethod(m); }
    unsigned short getExtraData() const override { return real->getExtraData(); }
    void setExtraData(unsigned short b) override { real->setExtraData(b); }
    Qz_FILE_WIPE getFileWipe() const override { return real->getFileWipe(); }
    void setFileWipe(Qz_FILE_WIPE m) override { real->setFileWipe(m); }
    unsigned long long getItemLimit() const override { return real->getItemLimit(); }
    void setItemLimit(unsigned long long l) override { real->setItemLimit(l); }
    unsigned long long getItemSizeLimit() const override { return real->getItemSizeLimit(); }
    void setItemSizeLimit(unsigned long long l) override { real->setItemSizeLimit(l); }
    QzPtr<QzSfxEngine> getSfxEngine() const override { return real->getSfxEngine(); }
    QzPtr<QzSfxOptions> getSfxOptions() const override { return real->getSfxOptions(); }
    void setSfxEngine(QzSfxEngine* e, QzSfxOptions* o) override { real->setSfxEngine(e, o); }
    unsigned long long getSegmentSize() const override { return real->getSegmentSize(); }
    void setSegmentSize(unsigned long long s) override { real->setSegmentSize(s); }
    wchar_t const* getTempPath() const override { return real->getTempPath(); }
    void setTempPath(wchar_t const* p) override { real->setTempPath(p); }
    Qz_DISK_FMT getFormatOption() const override { return real->getFormatOption(); }
    void setFormatOption(Qz_DISK_FMT o) override { real->setFormatOption(o); }
    void reset(Qz_ARCHIVE_TYPE t) override { real->reset(t); }
    unsigned int getFlags() const override { return real->getFlags(); }
    void setFlags(unsigned int f) override { real->setFlags(f); }
    unsigned int addSignature(QzCertificate* c, unsigned short h, unsigned char const* d,
                              unsigned int n) override {
        return real->addSignature(c, h, d, n);
    }
    unsigned int getSignatureCount() override { return real->getSignatureCount(); }
    QzCertificatePtr getSignature(unsigned int i, unsigned short* h, unsigned short* o) override {
        return real->getSignature(i, h, o);
    }
    void removeSignature(unsigned int i) override { real->removeSignature(i); }
    void clearSignatureList() override { real->clearSignatureList(); }
    unsigned int sizeMax(unsigned int f) const override { return real->sizeMax(f); }
    unsigned int load(void const* d, unsigned int n, unsigned int f) override {
        return real->load(d, n, f);
    }
    unsigned int save(void* b, unsigned int n, unsigned int f) const override {
        return real->save(b, n, f);
    }

  private:
    // Set up for TAR, the type the refused call passes along with these options, so type and
    // options agree in that case.
    QzPtr<ArchiveOptions> real = ArchiveOptions::create(Qz_ARCHIVE_TAR);
};

// Gives a context a listener to hold. The segmentation test depends on its presence alone; the
// fixed answers below are not checked by any test here.
class SplitListener final : public QzImplements<QzSplitArchiveListener> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
    unsigned int onNeedDirectory(unsigned int, bool, wchar_t const*, QzString&) override {
        return 4;
    }
    unsigned int onDisplayError(unsigned short) override { return 0; }
    unsigned int askOverwrite(wchar_t const*, bool&) override { return 0; }
};

// The volume sets the opener asked for.
struct VolumeRequest {
    uint64_t segmentSize;
    // The opening mode as the opener passed it. The tests expect 0x01 without a status record and
    // 0x11 with one, so the record adds the bit 0x10.
    uint16_t mode;
};
// One entry for each call of makeVolumes, global for the same reason as g_made. An empty list
// means that the opener took the plain file road.
std::vector<VolumeRequest> g_volumes;

// Records the request and returns a memory stream, so nothing appears at the archive's path. The
// segmentation test relies on this: a file on disk means the volume road was not taken.
QzPtr<QzStream> makeVolumes(QzArchiveContext*, wchar_t const*, QzStat const*, uint64_t segmentSize,
                            uint16_t mode, QzArchiveRootFolder*, QzArchiveOptions*) {
    g_volumes.push_back({segmentSize, mode});
    return qzCreateMemoryStream(nullptr, 1024);
}

// Every row of the table, in the order of the formats' list.
struct Row {
    // Type and flags together are the key of a row, as qzSwapWriterCreate takes them.
    Qz_ARCHIVE_TYPE type;
    unsigned int flags;
};
// ZIP alone has two rows, told apart by the flag 0x100. A type with one row is reached with or
// without that flag. plugAll walks this list, so a row added to the factory must be added here
// too, or the tests would run against whatever is plugged there.
constexpr Row kRows[] = {
    {Qz_ARCHIVE_ZIP, 0}, {Qz_ARCHIVE_ZIP, 0x100}, {Qz_ARCHIVE_BZIP2, 0}, {Qz_ARCHIVE_GZIP, 0},
    {Qz_ARCHIVE_TAR, 0}, {Qz_ARCHIVE_UUE, 0},     {Qz_ARCHIVE_XXE, 0},   {Qz_ARCHIVE_PGP, 0},
};

// Lets the case tables hold plain numbers, including values that are refused. A nested type
// carries the outer format in its second byte and the inner one in its lowest: 0x304 is outer 3,
// gzip, around inner 4, tar.
Qz_ARCHIVE_TYPE typeOf(int value) {
    return static_cast<Qz_ARCHIVE_TYPE>(value);
}

class ArchiveCreateTest : public ::testing::Test {
  protected:
    // The three records are globals that outlive a test, so each test has to start by clearing
    // what the one before it left.
    void SetUp() override {
        session = testsupport::programSession();
        g_made.clear();
        g_volumes.clear();
        BrokenWriter::aborts = 0;
    }
    void TearDown() override {
        // Undone last to first, because a row may be plugged twice. After plugAll and then
        // plug(GZIP, makeNothing), the later entry remembers makeWriter and the earlier one the
        // function from before the test. Going forward would leave makeWriter in the table for the
        // next test.
        for (auto it = swapped.rbegin(); it != swapped.rend(); ++it)
            qzSwapWriterCreate(it->type, it->flags, it->previous);
        // A separate flag is needed because the previous function may itself be null, and a null
        // must be put back as well.
        if (volumesPlugged) qzSwapVolumeCreate(Qz_ARCHIVE_ZIP, previousVolumes);
    }
    // The swap takes effect at once and its result is stored as the function to restore. It runs
    // before push_back, so a swap that throws leaves no entry behind. Tests should change rows
    // through here, since TearDown knows only what was recorded.
    void plug(Qz_ARCHIVE_TYPE type, unsigned int flags, QzWriterCreate create) {
        swapped.push_back({type, flags, qzSwapWriterCreate(type, flags, create)});
    }
    // The test writer in every row.
    void plugAll() {
        for (Row const& row : kRows)
            plug(row.type, row.flags, row.flags ? &makeThreadedWriter : &makeWriter);
    }
    // Call it at most once in a test. A second call would save makeVolumes as the previous
    // function, and TearDown would then leave it plugged in.
    void plugVolumes() {
        previousVolumes = qzSwapVolumeCreate(Qz_ARCHIVE_ZIP, &makeVolumes);
        volumesPlugged = true;
    }
    // Returns the wide path by value, so a c_str() taken from it directly is good only until the
    // end of that statement.
    std::wstring path(std::string const& name) { return widen(folder.path(name)); }

    // The defaults make the plainest call: no context, status or options, and flags 1, the same
    // value that qzCreateArchiveFile passes.
    QzPtr<QzCreateArchiveFile> createFile(std::string const& name, int type,
                                          QzStat const* stat = nullptr,
                                          QzArchiveOptions* options = nullptr,
                                          unsigned int flags = 1,
                                          QzArchiveContext* context = nullptr) {
        return qzCreateArchiveFileEx(session.get(), context, path(name).c_str(), typeOf(type), stat,
                                     options, flags);
    }

    struct Swapped {
        Qz_ARCHIVE_TYPE type;
        unsigned int flags;
        QzWriterCreate previous;
    };
    QzSessionPtr session;
    TempFolder folder;
    // Kept in the order of plugging, which TearDown needs in order to unwind it.
    std::vector<Swapped> swapped;
    QzVolumeCreate previousVolumes = nullptr;
    bool volumesPlugged = false;
};

// Works on the file wrapper as well as on a writer handed out directly, because it asks for the
// class through qzQuery. The result is a borrowed pointer, good only while the caller holds the
// archive.
TestCreateArchive* testWriterOf(QzObject* archive) {
    return qzQuery<TestCreateArchive>(archive);
}

// Gives null when the writer behind the archive is not a nested pair, so callers assert on it
// before going on. The pointer is borrowed in the same way as the one from testWriterOf.
NestedCreateArchive* nestedOf(QzObject* archive) {
    return dynamic_cast<NestedCreateArchive*>(qzQuery<CreateArchive>(archive));
}

// Null and the empty text become equal here, so a check against L"" accepts a writer that has no
// comment in either form.
std::wstring textOf(wchar_t const* text) {
    return text ? text : L"";
}

// The mask is cleared first so that the name is the only field marked as set. The status test
// counts on this when it compares the whole mask.
QzStat named(wchar_t const* name) {
    QzStat status;
    status.setUsageMask(0);
    status.setName(name, QZ_COUNT_ALL);
    return status;
}

// The status of the wrapped item, as the outer writer entered it.
QzStat wrappedItem(NestedCreateArchive* pair) {
    QzStat status;
    QzArchiveItem* const item = pair->getOuter()->getItem(0, 0x90);
    // Without an item the default status goes back, so a missing item shows up as a failed
    // comparison in the test and not as a null dereference here.
    if (item) item->getStat(status, 0, nullptr);
    return status;
}

// Runs ten types over the eight rows, so some types must share a row. The flag 0x100 picks the
// threaded row for ZIP only; types 1 and 6 with the same flag still land in their single row.
TEST_F(ArchiveCreateTest, EachWritableTypeReachesItsRow) {
    plugAll();
    struct Case {
        int type;
        unsigned int flags;
        char const* row;
    } const cases[] = {
        {0, 0, "single"},  {0, 0x100, "threaded"}, {1, 0x100, "single"}, {3, 0, "single"},
        {4, 0, "single"},  {5, 0, "single"},       {6, 0x100, "single"}, {7, 0, "single"},
        {11, 0, "single"}, {12, 0, "single"},      {25, 0, "single"},
    };
    for (Case const& c : cases) {
        // Emptied for each case so that a size of one proves exactly one create call for this
        // type.
        g_made.clear();
        QzPtr<QzStream> out = qzCreateMemoryStream(nullptr, 64);
        QzPtr<CreateArchive> const writer = createArchiveWriter(
            session.get(), nullptr, out.get(), typeOf(c.type), nullptr, nullptr, c.flags);
        ASSERT_EQ(g_made.size(), 1u) << c.type;
        EXPECT_STREQ(g_made[0].row, c.row) << c.type;
        // The create function gets the type asked for (the tar styles, the
        // two text encodings), and initialize the flags whole.
        EXPECT_EQ(g_made[0].type, c.type);
        EXPECT_EQ(writer->getArchiveType(), c.type);
        // The writer may set the sequential bit by itself, depending on the stream, so that bit is
        // left out. All other flags must come back as they were passed.
        EXPECT_EQ(writer->getArchiveFlags() & ~QzWriterFlag::Sequential, c.flags);
        EXPECT_EQ(writer->getOwnStat().getUsageMask(), 0u);
    }
}

// The list mixes single types without a row, values outside the table and nested types. 0x108 has
// the refused inner format 8, 0x1A04 the refused outer format 26, and 0x10304 is the valid 0x304
// with a further bit above its two bytes. The factory and the stream entry point must agree on all
// of them.
TEST_F(ArchiveCreateTest, TypesWithoutWriterAreRefused) {
    plugAll();
    int const refused[] = {2,  8,  9,  10, 13, 14, 15, 16,   17,   18,    19,     20,
                           21, 22, 23, 24, 26, 99, -1, 0xFE, 0xFF, 0x108, 0x1A04, 0x10304};
    for (int type : refused) {
        QzPtr<QzStream> out = qzCreateMemoryStream(nullptr, 64);
        EXPECT_EQ(codeOf([&] {
                      createArchiveWriter(session.get(), nullptr, out.get(), typeOf(type), nullptr,
                                          nullptr, 1);
                  }),
                  104u)
            << type;
        EXPECT_EQ(codeOf([&] {
                      qzCreateArchiveStreamEx(session.get(), nullptr, out.get(), typeOf(type),
                                              nullptr, 1);
                  }),
                  104u)
            << type;
    }
    // The list was not emptied in the loop, so this covers every case above: the refusal comes
    // before any create function is called.
    EXPECT_TRUE(g_made.empty());
    // Plugging follows the same rule as creating: a type that has no row cannot be given a writer.
    EXPECT_EQ(codeOf([] { qzSwapWriterCreate(Qz_ARCHIVE_RAR, 0, nullptr); }), 104u);
}

TEST_F(ArchiveCreateTest, RowsWithoutABuiltWriterAnswerAsUnsupported) {
    // Before the formats plug in, every row is empty.
    for (Row const& row : kRows) {
        // Emptying a row must show in both answers: the query says no, and the factory refuses
        // with the same 104 as for a type that has no row at all.
        plug(row.type, row.flags, nullptr);
        EXPECT_FALSE(qzHasArchiveWriter(row.type, row.flags));
        QzPtr<QzStream> out = qzCreateMemoryStream(nullptr, 64);
        EXPECT_EQ(codeOf([&] {
                      createArchiveWriter(session.get(), nullptr, out.get(), row.type, nullptr,
                                          nullptr, row.flags);
                  }),
                  104u);
    }
}

// Each call changes one argument of an otherwise valid one, so the code can be traced to that
// argument alone.
TEST_F(ArchiveCreateTest, FactoryArgumentsAreChecked) {
    plugAll();
    QzPtr<QzStream> out = qzCreateMemoryStream(nullptr, 64);
    QzPtr<ForeignSession> const foreign(new ForeignSession);
    EXPECT_EQ(codeOf([&] {
                  createArchiveWriter(session.get(), nullptr, nullptr, Qz_ARCHIVE_TAR, nullptr,
                                      nullptr, 1);
              }),
              104u);
    EXPECT_EQ(codeOf([&] {
                  createArchiveWriter(nullptr, nullptr, out.get(), Qz_ARCHIVE_TAR, nullptr, nullptr,
                                      1);
              }),
              104u);
    EXPECT_EQ(codeOf([&] {
                  createArchiveWriter(foreign.get(), nullptr, out.get(), Qz_ARCHIVE_TAR, nullptr,
                                      nullptr, 1);
              }),
              104u);
    // Plugged over the function plugAll has just put in this row, which leaves two entries for
    // GZIP to be undone in reverse.
    plug(Qz_ARCHIVE_GZIP, 0, &makeNothing);
    EXPECT_EQ(codeOf([&] {
                  createArchiveWriter(session.get(), nullptr, out.get(), Qz_ARCHIVE_GZIP, nullptr,
                                      nullptr, 1);
              }),
              102u);
}

TEST_F(ArchiveCreateTest, StatusRecordReachesFileWritersOnly) {
    plugAll();
    QzStat status = named(L"/backup/x.tar");
    status.setAttributes(0x81A40000u);
    QzPtr<QzCreateArchiveFile> const file = createFile("x.tar", Qz_ARCHIVE_TAR, &status);
    ASSERT_TRUE(file);
    QzStat const& own = testWriterOf(file.get())->getOwnStat();
    // Compared whole, not bit by bit: named() sets the name and the line after it the attributes,
    // so any further bit would mean that the record was changed on its way to the writer.
    EXPECT_EQ(own.getUsageMask(), QzStatMask::Name | QzStatMask::Attributes);
    EXPECT_EQ(std::wstring(own.getName().c_str()), L"/backup/x.tar");

    QzPtr<QzStream> out = qzCreateMemoryStream(nullptr, 64);
    QzPtr<QzCreateArchive> const plain =
        qzCreateArchiveStream(session.get(), nullptr, out.get(), Qz_ARCHIVE_TAR, nullptr);
    ASSERT_TRUE(plain);
    EXPECT_EQ(testWriterOf(plain.get())->getOwnStat().getUsageMask(), 0u);
    // This entry point takes no flags, yet the writer must come out case sensitive.
    EXPECT_EQ(plain->getArchiveFlags() & QzWriterFlag::CaseSensitive, 1u);
    EXPECT_EQ(codeOf([&] {
                  qzCreateArchiveStream(session.get(), nullptr, nullptr, Qz_ARCHIVE_TAR, nullptr);
              }),
              104u);
}

TEST_F(ArchiveCreateTest, FileEntryPointHandsOutTheWrapperOverAFreshFile) {
    plugAll();
    // The old contents make the later check for an empty file meaningful. The test writer has
    // written nothing by then, so the emptiness comes from opening the output.
    writeFile(folder.path("old.tar"), "old archive contents");
    QzPtr<QzCreateArchiveFile> const file = qzCreateArchiveFile(
        session.get(), nullptr, path("old.tar").c_str(), Qz_ARCHIVE_TAR, nullptr, nullptr);
    ASSERT_TRUE(file);
    // Accepted, the existing file is replaced.
    EXPECT_EQ(readFile(folder.path("old.tar")), "");
    EXPECT_NE(file->getInterface(QzIid::CreateArchiveFileClass), nullptr);
    // qzCreateArchiveFile passes exactly 1.
    EXPECT_EQ(file->getArchiveFlags(), 1u);
    QzPtr<QzCreateArchiveFile> const ex =
        createFile("ex.tar", Qz_ARCHIVE_TAR, nullptr, nullptr, 0x120);
    // Here the bit 1 is absent, which shows that the extended call adds no case sensitivity of its
    // own.
    EXPECT_EQ(ex->getArchiveFlags(), 0x120u);
    EXPECT_EQ(codeOf([&] {
                  qzCreateArchiveFile(session.get(), nullptr, nullptr, Qz_ARCHIVE_TAR, nullptr,
                                      nullptr);
              }),
              104u);
    // An empty path is refused with the same code as a null one.
    EXPECT_EQ(codeOf([&] {
                  qzCreateArchiveFile(session.get(), nullptr, L"", Qz_ARCHIVE_TAR, nullptr,
                                      nullptr);
              }),
              104u);
}

// A refused call must not empty the archive that stands at the path: the
// type and everything else the factory checks are looked at before the
// output is opened.
TEST_F(ArchiveCreateTest, RefusedCallLeavesAnExistingFileUntouched) {
    plugAll();
    QzPtr<ForeignSession> const foreign(new ForeignSession);
    QzPtr<ForeignOptions> const foreignOptions(new ForeignOptions);
    // This record, the session and the options above must outlive the loop, because the case table
    // keeps only raw pointers to them.
    QzStat const unnamed = named(L"");
    struct Case {
        char const* what;
        QzSession* session;
        int type;
        QzStat const* stat;
        QzArchiveOptions* options;
    } const cases[] = {
        {"cabinet", session.get(), 2, nullptr, nullptr},
        {"ZIP through local headers", session.get(), 17, nullptr, nullptr},
        {"RAR", session.get(), 8, nullptr, nullptr},
        {"beyond the table", session.get(), 26, nullptr, nullptr},
        {"refused inner format", session.get(), 0x308, nullptr, nullptr},
        {"refused outer format", session.get(), 0x1A04, nullptr, nullptr},
        {"no session", nullptr, 4, nullptr, nullptr},
        {"foreign session", foreign.get(), 4, nullptr, nullptr},
        {"foreign options", session.get(), 4, nullptr, foreignOptions.get()},
        {"wrapped item without a name", session.get(), 0x304, &unnamed, nullptr},
    };
    std::string const kept = "an archive that must survive";
    for (Case const& c : cases) {
        // Written anew for each case, so damage done by one refused call cannot hide or cause a
        // failure in the next.
        writeFile(folder.path("keep.arc"), kept);
        EXPECT_EQ(codeOf([&] {
                      qzCreateArchiveFileEx(c.session, nullptr, path("keep.arc").c_str(),
                                            typeOf(c.type), c.stat, c.options, 1);
                  }),
                  104u)
            << c.what;
        EXPECT_EQ(readFile(folder.path("keep.arc")), kept) << c.what;
        EXPECT_FALSE(exists(folder.path("new.arc")));
    }
    // Covers the whole table of cases. Even in the nested types with one good half, such as 0x308
    // with gzip outside, no writer may have been made for that half.
    EXPECT_TRUE(g_made.empty());
}

TEST_F(ArchiveCreateTest, NewOutputIsNeverMadeThroughALink) {
    plugAll();
    // A link left where the archive is to go, pointing where nothing is yet.
    std::string const target = folder.path("elsewhere");
    // The link dangles: its target does not exist. Creating the output by following the link would
    // bring the target into being, which is what the check on the target looks for.
    ASSERT_EQ(symlink(target.c_str(), folder.path("out.tar").c_str()), 0);
    // Only asks for some error, since the exact code is not part of what is tested.
    EXPECT_NE(codeOf([&] { createFile("out.tar", Qz_ARCHIVE_TAR); }), 0u);
    EXPECT_FALSE(exists(target));
    // No create function has run, so opening the output comes before making the writer, and a
    // failed opening leaves no writer to give up.
    EXPECT_TRUE(g_made.empty());
}

// A failure once the output exists gives the writers up and removes what
// they wrote, whichever step failed.
TEST_F(ArchiveCreateTest, FailureAfterTheOutputWasMadeRemovesIt) {
    struct Case {
        char const* what;
        int type;
        // The one row that gets the failing function. For 0x304 this decides which half of the
        // pair breaks: the GZIP row is the outer writer, the TAR row the inner one.
        Row row;
        QzWriterCreate create;
        bool existing;
        uint32_t code;
        // Counts BrokenWriter only. A nested case with a broken half therefore expects 1, whatever
        // happens to the other half, and a case that fails in makeOutOfMemory expects 0.
        int aborts;
    } const cases[] = {
        {"initialize fails", 4, {Qz_ARCHIVE_TAR, 0}, &BrokenWriter::create, false, 310, 1},
        {"initialize fails over an old file",
         4,
         {Qz_ARCHIVE_TAR, 0},
         &BrokenWriter::create,
         true,
         310,
         1},
        {"no memory for the writer", 4, {Qz_ARCHIVE_TAR, 0}, &makeOutOfMemory, false, 101, 0},
        {"outer writer fails", 0x304, {Qz_ARCHIVE_GZIP, 0}, &BrokenWriter::create, false, 310, 1},
        {"inner writer fails", 0x304, {Qz_ARCHIVE_TAR, 0}, &BrokenWriter::create, false, 310, 1},
        {"inner writer not made", 0x104, {Qz_ARCHIVE_TAR, 0}, &makeOutOfMemory, false, 101, 0},
    };
    for (Case const& c : cases) {
        // Order matters: plugAll fills every row, and the next line then replaces the one under
        // test. The other way round the failing function would be overwritten.
        plugAll();
        plug(c.row.type, c.row.flags, c.create);
        BrokenWriter::aborts = 0;
        if (c.existing) writeFile(folder.path("out.arc"), "old");
        EXPECT_EQ(codeOf([&] { createFile("out.arc", c.type); }), c.code) << c.what;
        // Holds for the case with an old file too. Its contents were given up when the output was
        // opened, so what is removed is the unfinished new archive.
        EXPECT_FALSE(exists(folder.path("out.arc"))) << c.what;
        EXPECT_EQ(BrokenWriter::aborts, c.aborts) << c.what;
        // Restores the table by hand so that each case starts from the same rows. The list is then
        // emptied so that the fixture's own TearDown does not replay these entries.
        TearDown();
        swapped.clear();
    }
}

TEST_F(ArchiveCreateTest, SpecialTargetsAreWrittenSequentiallyWithoutReopening) {
    plugAll();
    std::string const fifo = folder.path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    QzPtr<QzCreateArchiveFile> const toFifo =
        createFile("pipe", Qz_ARCHIVE_TAR, nullptr, nullptr, 0x101);
    ASSERT_TRUE(toFifo);
    // The caller's 0x101 stays and 0x48 is added, giving 0x149. The added bits come from the kind
    // of target, as the regular file at the end of the test gets none.
    EXPECT_EQ(toFifo->getArchiveFlags(), 0x101u | 0x48u);
    // A nested pair gets the flags on both writers.
    QzPtr<QzCreateArchiveFile> const nested = createFile("pipe", 0x304);
    NestedCreateArchive* const pair = nestedOf(nested.get());
    ASSERT_NE(pair, nullptr);
    // createFile passes 1 by default, and with the 0x48 of a special target this makes 0x49. Both
    // halves must have all three bits, as a check on one writer would miss flags lost on the way
    // to the other.
    EXPECT_EQ(pair->getOuter()->getArchiveFlags() & 0x49u, 0x49u);
    EXPECT_EQ(pair->getInner()->getArchiveFlags() & 0x49u, 0x49u);
    // The path must still be a pipe: the opener may not replace it with a regular file, as it does
    // with an old archive.
    EXPECT_TRUE((testsupport::lstatOf(fifo).st_mode & S_IFMT) == S_IFIFO);

    QzPtr<QzCreateArchiveFile> const regular = createFile("plain.tar", Qz_ARCHIVE_TAR);
    EXPECT_EQ(regular->getArchiveFlags(), 1u);
}

TEST_F(ArchiveCreateTest, ZipOutputIsSegmentedOnlyWithAListenerAndASegmentSize) {
    plugAll();
    plugVolumes();
    QzPtr<QzArchiveContext> const withListener = qzCreateArchiveContext(session.get());
    // The temporary pointer ends with this statement, so the test itself holds no reference to the
    // listener afterwards.
    withListener->setSplitListener(QzPtr<SplitListener>(new SplitListener).get());
    QzPtr<ArchiveOptions> const split = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    split->setSegmentSize(1 << 20);
    QzPtr<ArchiveOptions> const single = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    // A segment size of zero asks for one file even though a listener is present.
    single->setSegmentSize(0);
    QzStat const status = named(L"a.zip");
    struct Case {
        char const* what;
        int type;
        QzArchiveContext* context;
        QzArchiveOptions* options;
        QzStat const* stat;
        bool segmented;
        uint16_t mode;
    } const cases[] = {
        {"split", 0, withListener.get(), split.get(), nullptr, true, 0x01},
        {"split with status", 0, withListener.get(), split.get(), &status, true, 0x11},
        {"single file asked for", 0, withListener.get(), single.get(), nullptr, false, 0},
        {"no listener", 0, nullptr, split.get(), nullptr, false, 0},
        // A nested type gets one plain file, opened with its outer format.
        {"ZIP inside gzip", 0x300, withListener.get(), split.get(), nullptr, false, 0},
    };
    for (Case const& c : cases) {
        g_volumes.clear();
        // Removes what the previous case may have left, so that the existence check at the end of
        // the loop speaks for this call only.
        std::filesystem::remove(folder.path("a.zip"));
        QzPtr<QzCreateArchiveFile> const file =
            createFile("a.zip", c.type, c.stat, c.options, 1, c.context);
        ASSERT_TRUE(file) << c.what;
        // Together with the last check in the loop this makes the two roads exclusive: either one
        // volume request and no file at the path, or no request and a plain file.
        EXPECT_EQ(g_volumes.size(), c.segmented ? 1u : 0u) << c.what;
        if (c.segmented) {
            EXPECT_EQ(g_volumes[0].segmentSize, 1u << 20) << c.what;
            EXPECT_EQ(g_volumes[0].mode, c.mode) << c.what;
        }
        EXPECT_EQ(exists(folder.path("a.zip")), !c.segmented) << c.what;
    }
}

// The expected names drop the folder and the archive's extension and then carry the inner format's
// own. From "/backup/home.tgz" comes "home" and then "home.tar". "/backup/home.tar.gz" must give
// the same, not "home.tar.tar". With ZIP inside, 0x300, the name stays "home".
TEST_F(ArchiveCreateTest, WrappedItemIsNamedAfterTheArchive) {
    plugAll();
    QzStat const tgz = named(L"/backup/home.tgz");
    QzStat const tarGz = named(L"/backup/home.tar.gz");
    struct Case {
        int type;
        QzStat const* stat;
        wchar_t const* name;
    } const cases[] = {
        {0x304, &tgz, L"home.tar"}, {0x304, &tarGz, L"home.tar"}, {0x304, nullptr, L"data.tar"},
        {0x300, &tgz, L"home"},     {0x104, &tgz, L"home.tar"},   {0x1904, &tgz, L"home.tar"},
    };
    for (Case const& c : cases) {
        // The file on disk is called home.tgz in every case, yet the case without a status expects
        // "data.tar". The item's name is thus taken from the status record and not from the path.
        QzPtr<QzCreateArchiveFile> const file = createFile("home.tgz", c.type, c.stat);
        NestedCreateArchive* const pair = nestedOf(file.get());
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(pair->getArchiveType(), c.type);
        // Splits the type as the pair must: 0x1904 gives 0x19, or 25, for the outer writer and 4
        // for the inner one.
        EXPECT_EQ(pair->getOuter()->getArchiveType(), c.type >> 8);
        EXPECT_EQ(pair->getInner()->getArchiveType(), c.type & 0xFF);
        QzStat const item = wrappedItem(pair);
        EXPECT_EQ(std::wstring(item.getName().c_str()), c.name);
    }

    // The stream entry point names the item after the stream's file, or
    // "data" when the stream has no name.
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 64);
    QzPtr<QzCreateArchive> const fromMemory =
        qzCreateArchiveStream(session.get(), nullptr, memory.get(), Qz_ARCHIVE_TAR_GZIP, nullptr);
    EXPECT_EQ(std::wstring(wrappedItem(nestedOf(fromMemory.get())).getName().c_str()), L"data.tar");
    // From here to the end of the test this variable hides the helper function of the same name,
    // so records needed further down must be made before it.
    QzPtr<QzStream> named = FileStream::create(path("x.tgz").c_str(), Qz_FILE_READ_WRITE, 0,
                                               Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
    QzPtr<QzCreateArchive> const fromFile =
        qzCreateArchiveStream(session.get(), nullptr, named.get(), Qz_ARCHIVE_TAR_GZIP, nullptr);
    EXPECT_EQ(std::wstring(wrappedItem(nestedOf(fromFile.get())).getName().c_str()), L"x.tar");
    // Over a temporary that takes the archive's name once complete: named
    // after the archive the status record describes, never the temporary,
    // and that record is the writer's own.
    QzPtr<QzStream> temporary = FileStream::create(path("QzTmp1.tgz").c_str(), Qz_FILE_READ_WRITE,
                                                   0, Qz_FILE_CREATE_ALWAYS, nullptr, nullptr, 0);
    QzPtr<QzCreateArchive> const forArchive =
        qzCreateArchiveStreamFor(session.get(), nullptr, temporary.get(), Qz_ARCHIVE_TAR_GZIP, tgz,
                                 nullptr, QzWriterFlag::CaseSensitive);
    NestedCreateArchive* const pair = nestedOf(forArchive.get());
    ASSERT_NE(pair, nullptr);
    // The temporary's own name would have led to "QzTmp1.tar", so this result can only come from
    // the status record.
    EXPECT_EQ(std::wstring(wrappedItem(pair).getName().c_str()), L"home.tar");
    QzPtr<QzStream> plainTemporary = qzCreateMemoryStream(nullptr, 64);
    QzPtr<QzCreateArchive> const plainFor =
        qzCreateArchiveStreamFor(session.get(), nullptr, plainTemporary.get(), Qz_ARCHIVE_TAR, tgz,
                                 nullptr, QzWriterFlag::CaseSensitive);
    // A single writer has no wrapped item to name. It keeps the record itself, with the full path
    // and extension unchanged.
    EXPECT_EQ(std::wstring(testWriterOf(plainFor.get())->getOwnStat().getName().c_str()),
              L"/backup/home.tgz");
}

TEST_F(ArchiveCreateTest, WrappedItemCarriesTheCreationMaskPermissions) {
    plugAll();
    for (mode_t const mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        // The mask belongs to the whole process, so it is changed only around the one call and put
        // back before anything is checked.
        mode_t const old = umask(mask);
        QzPtr<QzCreateArchiveFile> const file = createFile("m.tgz", Qz_ARCHIVE_TAR_GZIP);
        umask(old);
        QzStat const item = wrappedItem(nestedOf(file.get()));
        // The permissions sit in the upper 16 bits. For the mask 022, 0666 & ~022 is 0644, which
        // is 0x1A4, so the attributes are 0x01A40000; for 077 they are 0600 and 0x01800000.
        EXPECT_EQ(item.getAttributes(), static_cast<uint32_t>(0666 & ~mask) << 16) << mask;
        EXPECT_EQ(item.getUsageMask() & (QzStatMask::Name | QzStatMask::Attributes),
                  QzStatMask::Name | QzStatMask::Attributes);
    }
}

// The file entry point passes the flags whole to both writers; the stream
// entry point keeps the sequential bit and the case sensitivity the caller
// asked for, and nothing else.
TEST_F(ArchiveCreateTest, NestedPairKeepsTheCaseSensitivity) {
    plugAll();
    struct Case {
        bool stream;
        unsigned int flags;
        unsigned int expected;
    } const cases[] = {
        {false, 1, 1}, {false, 0x121, 0x121}, {false, 0, 0},
        {true, 1, 1},  {true, 0x149, 0x09},   {true, 0x100, 0},
    };
    for (Case const& c : cases) {
        QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 64);
        // Typed as the common base so that one variable can hold the result of either entry point.
        // In both branches the temporary that .get() is called on lives until the assignment is
        // done.
        QzPtr<QzObject> made;
        if (c.stream) {
            made = qzCreateArchiveStreamEx(session.get(), nullptr, memory.get(),
                                           Qz_ARCHIVE_TAR_GZIP, nullptr, c.flags)
                       .get();
        } else {
            made = createFile("c.tgz", Qz_ARCHIVE_TAR_GZIP, nullptr, nullptr, c.flags).get();
        }
        NestedCreateArchive* const pair = nestedOf(made.get());
        ASSERT_NE(pair, nullptr);
        // The memory stream cannot be positioned back for the writer base.
        unsigned int const seqMask = ~QzWriterFlag::Sequential;
        EXPECT_EQ(pair->getInner()->getArchiveFlags() & seqMask, c.expected & seqMask)
            << c.stream << " " << c.flags;
        EXPECT_EQ(pair->getOuter()->getArchiveFlags() & seqMask, c.expected & seqMask);
        // The inner tree compares names as the flag says.
        QzStat entry = named(L"Name.txt");
        ASSERT_NE(pair->addItem(nullptr, entry, nullptr, nullptr, nullptr), nullptr);
        // With the flag set, "NAME.TXT" must not find the entry "Name.txt"; without it, it must.
        // This checks that the flag has an effect and is not merely stored.
        bool const caseSensitive = c.expected & QzWriterFlag::CaseSensitive;
        EXPECT_EQ(pair->findItem(L"NAME.TXT", 0x90) != nullptr, !caseSensitive);
    }
}

TEST_F(ArchiveCreateTest, OuterWriterIsQuietAndAloneGetsTheComment) {
    plugAll();
    QzPtr<ArchiveOptions> const options = ArchiveOptions::create(Qz_ARCHIVE_TAR_PGP);
    options->setComment(L"archive comment");
    QzPtr<QzCreateArchiveFile> const file =
        createFile("c.tar.pgp", Qz_ARCHIVE_TAR_PGP, nullptr, options.get());
    NestedCreateArchive* const pair = nestedOf(file.get());
    ASSERT_NE(pair, nullptr);
    // The outer writer handles the wrapped item only, while the inner one handles the entries the
    // caller adds, so only the inner one may report.
    EXPECT_TRUE(pair->getOuter()->isQuiet());
    EXPECT_FALSE(pair->getInner()->isQuiet());
    EXPECT_EQ(textOf(pair->getOuter()->getComment()), L"archive comment");
    EXPECT_EQ(textOf(pair->getInner()->getComment()), L"");
    // Both writers share the caller's options.
    EXPECT_EQ(pair->getOuter()->getArchiveOptions(), options.get());
    EXPECT_EQ(pair->getInner()->getArchiveOptions(), options.get());

    // The same options on a single tar give no comment, just as for the tar inside the pair, so
    // the comment is not simply copied to every writer that gets the options.
    QzPtr<QzCreateArchiveFile> const plain =
        createFile("c.tar", Qz_ARCHIVE_TAR, nullptr, options.get());
    EXPECT_EQ(textOf(plain->getComment()), L"");
}

}  // namespace
