// Archive replacement: the new archive takes the old name in one rename and
// keeps the old file's owner and mode; across file systems a flushed copy
// beside the target is renamed; a failure at any step (injected, a
// read-only folder, a symbolic link in the archive's place, an unwritable
// temporary folder, an abort) leaves the old archive byte-identical and no
// temporary behind; two names of one file change nothing; the wipe mode
// overwrites the replaced contents. Also the processor count.
#include "archive/update/ArchiveReplace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ProgressListenerDouble.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using testsupport::As;
using testsupport::codeOf;
using testsupport::fileErrorOf;
using testsupport::inChild;
using testsupport::lstatOf;
using testsupport::NoThrow;
using testsupport::readFile;
using testsupport::writeFile;

QzString wide(std::string const& s) {
    return qzfs::wide(s);
}

// The injected failures: one step fails with an error, every time or from
// its n-th call on; EXDEV at the first rename sends the replacement across
// file systems.
struct Injection {
    QzReplaceStep step;
    // An errno value; 0 leaves the chosen step alone, so a step paired with 0 injects nothing.
    int error;
    // Makes each Rename call answer EXDEV, even when step is also Rename. RenameTemp is a step of
    // its own and is not affected, so the copy can still be put in place.
    bool acrossFileSystems;
};
// The hook is a plain function without a context argument, so its settings and its record live
// outside the fixture. SetUp resets both before each test.
Injection current{};
std::vector<QzReplaceStep> calls;
int injectFailure(QzReplaceStep step) {
    // Recorded before the outcome is decided, so refused attempts count as well; the check for
    // three rename attempts depends on that.
    calls.push_back(step);
    if (current.acrossFileSystems && step == QzReplaceStep::Rename) return EXDEV;
    // The chosen step fails on each call, so a retry meets the same error and the caller has to
    // give up in the end.
    return step == current.step ? current.error : 0;
}

// Records the copy's reports and may abort it.
class CopyListener final : public testsupport::ProgressListenerDouble {
  public:
    unsigned int onProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                                 wchar_t const*, unsigned long long total) override {
        // Other phases are ignored, so copyTotal keeps its starting value unless a copy really
        // begins.
        if (phase == Qz_PROGRESS_COPY) copyTotal = total;
        return 0;
    }
    unsigned int onProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS, wchar_t const*,
                            unsigned long long, unsigned long long) override {
        // Read anew at each report, so a test may set abortCopy after SetUp has registered the
        // listener. The abort test counts on 4 ending the copy with code 1013.
        return abortCopy ? 4 : 0;
    }
    unsigned int onProgressEnd(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS phase,
                               wchar_t const*, unsigned int result) override {
        // Stores a failed wipe's result for the test to look at. A later good wipe does not clear
        // it, so one failure in a loop stays visible.
        if (phase == Qz_PROGRESS_WIPE && result != 0) wipeFailure = result;
        return 0;
    }
    // The largest value stands for "no copy began"; 0 would not do, as it could also be the total
    // of an empty file.
    unsigned long long copyTotal = ~0ull;
    unsigned int wipeFailure = 0;
    bool abortCopy = false;
};

// Each test starts with an old archive and a new file whose contents and lengths differ, calls
// replace(), and then checks either expectReplaced() or expectUntouched(), or spells out its own
// checks where those do not fit. Tests may point oldPath or newPath elsewhere, since the helpers
// read them at the time of the call.
class ArchiveReplace : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running without a file system object.
        ASSERT_TRUE(g_pFileSystem);
        session = qzCreateSession(L"en_US.UTF-8");
        context = ArchiveContext::create(session.get());
        listener = new CopyListener();
        context->addProgressListener(listener.get());
        // Folders an ordinary user (65534) may work in, for the cases run as
        // that user.
        ::chmod(temp.root.c_str(), 0755);
        // A folder of its own, so that expectNoTemporary can judge each entry it finds there.
        folder = temp.path("archives");
        fs::create_directory(folder);
        oldPath = folder + "/archive.zip";
        newPath = folder + "/QzNewOne";
        writeFile(oldPath, oldBytes);
        writeFile(newPath, newBytes);
        ::chmod(oldPath.c_str(), 0640);
        ::chown(oldPath.c_str(), 1234, 5678);
        // Taken after the file is in place. A replacement that was made and then undone by writing
        // the same bytes to a new file would show as another inode.
        oldInode = lstatOf(oldPath).st_ino;
        // Error 0 means that no step fails until a test says otherwise.
        current = Injection{QzReplaceStep::SyncNew, 0, false};
        calls.clear();
        // The hook outlives the fixture object, so TearDown has to take it out again or later
        // tests would run through it.
        qzSetReplaceFailureHook(&injectFailure);
    }
    void TearDown() override { qzSetReplaceFailureHook(nullptr); }

    // Failures arrive as exceptions, not as false, so tests of a failure wrap this call in
    // fileErrorOf or codeOf.
    bool replace(Qz_FILE_WIPE wipe = Qz_FILE_WIPE_NONE, QzStat const* stat = nullptr) {
        return qzReplaceArchiveFile(context.get(), nullptr, wide(oldPath).c_str(),
                                    wide(newPath).c_str(), stat, wipe, 0);
    }
    // The old archive is there as it was, and the new one under its own name.
    void expectUntouched() {
        EXPECT_EQ(readFile(oldPath), oldBytes);
        EXPECT_EQ(lstatOf(oldPath).st_ino, oldInode);
        EXPECT_EQ(lstatOf(oldPath).st_mode & 07777, 0640u);
        EXPECT_EQ(readFile(newPath), newBytes);
        expectNoTemporary();
    }
    // The listing includes names that begin with a dot, so a leftover segment temporary would be
    // caught too. Whole names are compared because QzNewOne starts with Qz just as the temporaries
    // do; a test that needs a further file calls it "other" to pass.
    void expectNoTemporary() {
        for (auto const& e : fs::directory_iterator(folder)) {
            std::string const name = e.path().filename().string();
            EXPECT_TRUE(name == "archive.zip" || name == "QzNewOne" || name == "other")
                << "left behind: " << name;
        }
    }
    void expectReplaced() {
        EXPECT_EQ(readFile(oldPath), newBytes);
        // The status is that of the name itself, not of a link's target, so the S_ISREG check also
        // rules out a symbolic link left in the archive's place.
        struct stat const st = lstatOf(oldPath);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
        EXPECT_FALSE(testsupport::exists(newPath));
        expectNoTemporary();
    }

    // Declared first and so destroyed last, after the listener, the context and the session.
    testsupport::TempFolder temp{"velborc-test-", testsupport::Reach::AnyUser};
    std::string folder, oldPath, newPath;
    // Longer than the new contents: 300000 bytes against 200000. A target overwritten in place
    // without being cut would keep 100000 old bytes at its end and fail the comparison.
    std::string const oldBytes = testsupport::pattern(300000, 1);
    std::string const newBytes = testsupport::pattern(200000, 9);
    ino_t oldInode = 0;
    QzSessionPtr session;
    QzPtr<ArchiveContext> context;
    QzPtr<CopyListener> listener;
};

TEST_F(ArchiveReplace, OnOneFileSystemTheNewFileIsRenamedWithTheOldOwnerAndMode) {
    // A rename carries the inode along while a copy gets a new one, so this number tells the two
    // ways apart afterwards.
    ino_t const newInode = lstatOf(newPath).st_ino;
    EXPECT_TRUE(replace());
    expectReplaced();
    EXPECT_EQ(lstatOf(oldPath).st_ino, newInode) << "renamed, not copied";
    EXPECT_EQ(listener->copyTotal, ~0ull) << "no copy reported";
    // Flushed before the rename, which was tried once.
    ASSERT_GE(calls.size(), 2u);
    // The size check above ends the test if there are fewer than two calls, so both indexes exist.
    EXPECT_EQ(calls[0], QzReplaceStep::SyncNew);
    EXPECT_EQ(calls[1], QzReplaceStep::Rename);
}

TEST_F(ArchiveReplace, AcrossFileSystemsAFlushedCopyBesideTheTargetIsRenamed) {
    current.acrossFileSystems = true;
    EXPECT_TRUE(replace());
    expectReplaced();
    EXPECT_EQ(listener->copyTotal, newBytes.size());
    // Runs of the same step are folded into one, so CopyData, CopyData, SyncTemp counts as
    // CopyData, SyncTemp. The order is fixed this way, but not how many pieces the copy is made
    // in.
    std::vector<QzReplaceStep> steps;
    for (auto s : calls)
        if (steps.empty() || steps.back() != s) steps.push_back(s);
    // The order carries the guarantee: the copy is flushed before RenameTemp gives it the
    // archive's name, so that name does not come to stand for data still unwritten.
    std::vector<QzReplaceStep> const expected = {
        QzReplaceStep::SyncNew,  QzReplaceStep::Rename,   QzReplaceStep::CreateTemp,
        QzReplaceStep::CopyData, QzReplaceStep::SyncTemp, QzReplaceStep::RenameTemp};
    EXPECT_EQ(steps, expected);
}

TEST_F(ArchiveReplace, AcrossRealFileSystems) {
    struct stat shm, here;
    // Different device numbers mean different file systems. Nothing is injected in this test, so
    // EXDEV has to come from the system's own rename.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(folder.c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // The process number keeps test runs going on at the same time from using the same file.
    std::string const shmPath = "/dev/shm/velborc-replace-" + std::to_string(getpid());
    writeFile(shmPath, newBytes);
    // From here on replace() takes its new file from the other file system; the one SetUp made
    // stays in the folder until it is removed below.
    newPath = shmPath;
    EXPECT_TRUE(replace());
    EXPECT_EQ(readFile(oldPath), newBytes);
    EXPECT_EQ(lstatOf(oldPath).st_mode & 07777, 0640u);
    EXPECT_EQ(lstatOf(oldPath).st_uid, 1234u);
    EXPECT_FALSE(testsupport::exists(shmPath));
    EXPECT_EQ(listener->copyTotal, newBytes.size());
    fs::remove(folder + "/QzNewOne");
    expectNoTemporary();
}

// Each failure point, on one file system and across them: the old archive
// stays as it was, the new one keeps its name, nothing is left behind.
struct FailurePoint {
    char const* what;
    Injection injection;
    // 0 means that the expected code is whatever FileSystem::lookupError gives for the injected
    // errno.
    uint32_t code;  // of the QzFileException
};
// The rows from CreateTemp on need the last flag set, because those steps belong to the copy,
// which starts when the first rename answers EXDEV.
FailurePoint const kFailures[] = {
    {"flushing the new file", {QzReplaceStep::SyncNew, EIO, false}, 0},
    {"every rename attempt refused", {QzReplaceStep::Rename, EACCES, false}, 317},
    {"the rename target busy", {QzReplaceStep::Rename, EBUSY, false}, 317},
    {"no temporary beside the target", {QzReplaceStep::CreateTemp, ENOSPC, true}, 0},
    {"the disk full while copying", {QzReplaceStep::CopyData, ENOSPC, true}, 1013},
    {"flushing the copy", {QzReplaceStep::SyncTemp, EIO, true}, 1013},
    {"renaming the copy", {QzReplaceStep::RenameTemp, EACCES, true}, 317},
};

TEST_F(ArchiveReplace, AFailureAtAnyStepLeavesTheOldArchiveAsItWas) {
    // All rows share one pair of files, which works because each failure must leave both as they
    // were.
    for (auto const& f : kFailures) {
        SCOPED_TRACE(f.what);
        current = f.injection;
        // Emptied for each row, so the count of three attempts below covers that row alone.
        calls.clear();
        QzFileException const e = fileErrorOf([&] { replace(); }, NoThrow::Fails);
        if (f.code) {
            EXPECT_EQ(e.code, f.code);
        } else {
            EXPECT_EQ(e.code,
                      FileSystem::lookupError(static_cast<unsigned int>(f.injection.error)));
        }
        if (e.code == 317) {
            // A refused rename names the old archive, which is its target, even when it was the
            // copy that could not be renamed. A failed copy, code 1013 below, names the new file
            // it was reading.
            EXPECT_EQ(std::wstring(e.getFileName()), std::wstring(wide(oldPath).c_str()));
            // The errno itself must survive beside the code: EACCES and EBUSY both give 317 and
            // can be told apart only here.
            EXPECT_EQ(e.getSystemError(), static_cast<unsigned int>(f.injection.error));
            // Three attempts of the failing rename.
            EXPECT_EQ(std::count(calls.begin(), calls.end(), f.injection.step), 3);
        }
        if (e.code == 1013) {
            EXPECT_EQ(std::wstring(e.getFileName()), std::wstring(wide(newPath).c_str()));
        }
        expectUntouched();
    }
}

// The temporaries beside a target, each as soon as it exists (still empty),
// for a record kept outside the process.
struct WatchedTemporary {
    std::string path;
    // Size at the moment of the call; 0 shows that the watch ran before any data was written.
    off_t sizeThen;
};
std::vector<WatchedTemporary> watched;

// Asks the open descriptor for the size, and copies the path into a string of its own, so the
// record does not depend on the caller's buffer after the call returns.
void watchTemporary(void* context, char const* path, int descriptor) {
    // The pointer given at registration must come back unchanged.
    EXPECT_EQ(context, &watched);
    struct stat st {};
    EXPECT_EQ(::fstat(descriptor, &st), 0);
    watched.push_back({path, st.st_size});
}

TEST_F(ArchiveReplace, AWatchLearnsOfEachTemporaryBesideATargetBeforeItIsWritten) {
    watched.clear();
    qzWatchTempBeside(&watchTemporary, &watched);
    current.acrossFileSystems = true;
    EXPECT_TRUE(replace());
    QzString made;
    // Asked for directly, without a replacement, to show that the watch covers this call as well.
    QzPtr<QzStream> beside = qzCreateTempBeside(wide(oldPath).c_str(), made);
    // Taken off before the last temporary is made, so that one must not be recorded; this is why
    // two entries are expected and not three.
    qzWatchTempBeside(nullptr, nullptr);
    QzString unwatched;
    QzPtr<QzStream> after = qzCreateTempBeside(wide(oldPath).c_str(), unwatched);

    ASSERT_EQ(watched.size(), 2u) << "the copy across file systems, then the one asked for";
    for (WatchedTemporary const& w : watched) {
        // rfind with position 0 matches at the very start or not at all, so this tests for the
        // prefix.
        EXPECT_EQ(w.path.rfind(folder + "/Qz", 0), 0u) << w.path;
        // Nine more characters than the folder: the slash and a name of eight, such as QzAb12Cd.
        EXPECT_EQ(w.path.size(), folder.size() + 9) << w.path;
        EXPECT_EQ(w.sizeThen, 0);
    }
    EXPECT_EQ(watched[1].path, qzfs::narrow(made.c_str()));
    beside->close();
    after->close();
    // Closing the streams does not stand in for removal here; the test deletes both files itself.
    fs::remove(qzfs::narrow(made.c_str()));
    fs::remove(qzfs::narrow(unwatched.c_str()));
}

// The names a record of temporaries may remove: what the writers make
// beside a target, and nothing that merely looks like it.
TEST(TempBesideNames, AreTheWritersOwnAndNothingLikeThem) {
    // The refused names each miss by a little. "Qz../Ab1" has the right eight characters but holds
    // a path separator; "deadbee" and "deadbeef0" are one digit short and one too long; "+3" and "
    // 12" are forms that strtol would accept as numbers.
    struct Row {
        std::string name;
        bool taken;
    } const rows[] = {
        {.name = "QzAb12Cd", .taken = true},
        {.name = qzSegmentTempName(3, 0xdeadbeef), .taken = true},
        {.name = qzSegmentTempName(0, 0x1), .taken = true},
        {.name = "Qz../Ab1", .taken = false},
        {.name = "QzAb12C", .taken = false},
        {.name = ".qz3-12-deadbee.tmp", .taken = false},
        {.name = ".qz3-12-deadbeef0.tmp", .taken = false},
        {.name = ".qz3-12-deadbeef.tmp~", .taken = false},
        {.name = ".qz-12-deadbeef.tmp", .taken = false},
        {.name = ".qz+3-12-deadbeef.tmp", .taken = false},
        {.name = ".qz3- 12-deadbeef.tmp", .taken = false},
        {.name = ".qz3-12-deadbeef.tmp/x", .taken = false},
        {.name = "s.z01", .taken = false},
    };
    for (Row const& row : rows)
        EXPECT_EQ(qzIsTempBesideName(row.name.c_str()), row.taken) << row.name;
    // Pins the form of the name: the first argument in decimal, this process's number, then the
    // second argument in hexadecimal.
    EXPECT_EQ(qzSegmentTempName(3, 0xdeadbeef),
              ".qz3-" + std::to_string(::getpid()) + "-deadbeef.tmp");
}

TEST_F(ArchiveReplace, AnAbortDuringTheCopyLeavesTheOldArchive) {
    current.acrossFileSystems = true;
    listener->abortCopy = true;
    std::string big = testsupport::pattern(2000000, 4);
    // The new file no longer holds newBytes, so expectUntouched does not fit and the checks are
    // written out below.
    writeFile(newPath, big);
    QzFileException const e = fileErrorOf([&] { replace(); }, NoThrow::Fails);
    // The same code as for a copy that failed by itself.
    EXPECT_EQ(e.code, 1013u);
    EXPECT_EQ(readFile(oldPath), oldBytes);
    EXPECT_EQ(readFile(newPath), big);
    expectNoTemporary();
}

TEST_F(ArchiveReplace, ASymbolicLinkInTheArchivesPlaceIsRefused) {
    // The real archive moves to a name that expectNoTemporary accepts, and a link to it takes the
    // old one.
    std::string const real = folder + "/other";
    fs::rename(oldPath, real);
    fs::create_symlink(real, oldPath);
    QzFileException const e = fileErrorOf([&] { replace(); }, NoThrow::Fails);
    EXPECT_EQ(e.code, QzErr::TooManyLinks);
    // A rename onto the link would have put a regular file here and left the real archive out of
    // date.
    EXPECT_TRUE(S_ISLNK(lstatOf(oldPath).st_mode));
    EXPECT_EQ(readFile(real), oldBytes);
    EXPECT_EQ(readFile(newPath), newBytes);
    expectNoTemporary();
}

// As an ordinary user, whom permissions bind: the archive's folder, or the
// folder of the copy, is read-only.
TEST_F(ArchiveReplace, AReadOnlyFolderLeavesTheOldArchive) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to hand the files to another user";
    for (bool across : {false, true}) {
        SCOPED_TRACE(across ? "across file systems" : "one file system");
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(oldPath.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(newPath.c_str(), 65534, 65534), 0);
        // Without write permission on the folder its owner can neither rename within it nor create
        // a file there.
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        // In the first round nothing is injected and the system refuses the rename. In the second,
        // EXDEV leads to the copy, and creating its temporary is what gets refused.
        current = Injection{QzReplaceStep::SyncNew, 0, across};
        // Root is not bound by the folder's mode, so the call runs in a child as user 65534. The
        // status tells the outcomes apart: 0 for an expected refusal, 2 for another file error, 1
        // if replace() returned.
        int const status = inChild(As::OrdinaryUser, [&] {
            try {
                replace();
            } catch (QzFileException const& e) {
                // The rename refused (317), or no temporary could be made.
                return e.code == 317 || e.code == QzErr::AccessDenied ? 0 : 2;
            }
            return 1;
        });
        EXPECT_EQ(status, 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        EXPECT_EQ(readFile(oldPath), oldBytes);
        EXPECT_EQ(lstatOf(oldPath).st_ino, oldInode);
        EXPECT_EQ(readFile(newPath), newBytes);
        expectNoTemporary();
    }
}

TEST_F(ArchiveReplace, AnOrdinaryUserKeepsTheModeAndTheGroupItBelongsTo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to hand the files to another user";
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(oldPath.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(newPath.c_str(), 65534, 65534), 0);
    // Differs from the old file's 0640, so finding 0640 afterwards proves that the mode was
    // carried over.
    ASSERT_EQ(::chmod(newPath.c_str(), 0600), 0);
    int const status = inChild(As::OrdinaryUser, [&] { return replace() ? 0 : 1; });
    EXPECT_EQ(status, 0);
    struct stat const st = lstatOf(oldPath);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(readFile(oldPath), newBytes);
}

TEST_F(ArchiveReplace, AGivenStatusDecidesTheModeAndDates) {
    for (bool across : {false, true}) {
        SCOPED_TRACE(across);
        // The round before has used up the new file, so it is made again.
        writeFile(newPath, newBytes);
        current.acrossFileSystems = across;
        QzStat stat;
        stat.setUsageMask(0);
        // The Unix mode sits in the upper 16 bits: 0100755, a regular file with mode 0755, is
        // 0x81ED and becomes 0x81ED0000.
        stat.setAttributes(0100755u << 16);
        stat.setDate(QzDate(1000000000), Qz_DATE_MODIFY);
        EXPECT_TRUE(replace(Qz_FILE_WIPE_NONE, &stat));
        struct stat const st = lstatOf(oldPath);
        // The old file is set back to 0640 at the end of each round, so 0755 has to come from the
        // given status in the second round too.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(st.st_mtime, 1000000000);
        EXPECT_EQ(st.st_uid, 1234u) << "the owner stays the old file's";
        ::chmod(oldPath.c_str(), 0640);
    }
}

TEST_F(ArchiveReplace, TwoNamesOfOneFileChangeNothing) {
    fs::remove(newPath);
    fs::create_hard_link(oldPath, newPath);
    // Asks for a wipe on purpose: both names show the same data, so wiping the "old" contents
    // would destroy the new ones as well.
    EXPECT_TRUE(replace(Qz_FILE_WIPE_RANDOM));
    EXPECT_EQ(readFile(oldPath), oldBytes);
    EXPECT_EQ(readFile(newPath), oldBytes);
    // The sameness is noticed before the first step, so not even a flush is attempted.
    EXPECT_TRUE(calls.empty());

    EXPECT_TRUE(qzIsSameFile(wide(oldPath).c_str(), wide(newPath).c_str()));
    std::string const link = folder + "/other";
    fs::create_symlink(oldPath, link);
    EXPECT_TRUE(qzIsSameFile(wide(link).c_str(), wide(oldPath).c_str()));
    EXPECT_TRUE(qzIsSameFile(wide(folder + "/./archive.zip").c_str(), wide(oldPath).c_str()));
    // The hard link must go first; writing through it would change the shared file instead of
    // making a second one.
    fs::remove(newPath);
    writeFile(newPath, oldBytes);
    // Equal bytes in two separate files do not make them the same file.
    EXPECT_FALSE(qzIsSameFile(wide(newPath).c_str(), wide(oldPath).c_str()));
    // A name that does not exist gives false, while a null name is an error.
    EXPECT_FALSE(qzIsSameFile(wide(folder + "/missing").c_str(), wide(oldPath).c_str()));
    EXPECT_EQ(codeOf([] { qzIsSameFile(nullptr, L"x"); }), QzErr::InvalidArgument);
}

// Names of files not made yet are one file when they are one name in one
// folder, however the folder is spelled.
TEST_F(ArchiveReplace, NamesOfOneFileToBeMade) {
    fs::create_directory(folder + "/sub");
    // A second spelling of the same folder. The new.tar files do not exist, so there is no inode
    // to compare and the answer must come from the folder and the last name.
    fs::create_directory_symlink(folder + "/sub", folder + "/via");
    struct Row {
        std::string first, second;
        bool same;
    };
    Row const rows[] = {
        {.first = folder + "/sub/new.tar", .second = folder + "/via/new.tar", .same = true},
        {.first = folder + "/sub/./new.tar", .second = folder + "/sub/new.tar", .same = true},
        {.first = folder + "/sub/new.tar", .second = folder + "/sub/other.tar", .same = false},
        {.first = folder + "/new.tar", .second = folder + "/sub/new.tar", .same = false},
        {.first = folder + "/sub/archive.zip", .second = oldPath, .same = false},
        {.first = folder + "/./archive.zip", .second = oldPath, .same = true},
    };
    for (Row const& row : rows)
        EXPECT_EQ(qzNamesOneFile(wide(row.first).c_str(), wide(row.second).c_str()), row.same)
            << row.first << " / " << row.second;
    EXPECT_EQ(codeOf([] { qzNamesOneFile(L"x", nullptr); }), QzErr::InvalidArgument);
}

TEST_F(ArchiveReplace, AMissingOldFileIsSimplyTakenOver) {
    fs::remove(oldPath);
    for (bool across : {false, true}) {
        SCOPED_TRACE(across);
        writeFile(newPath, newBytes);
        ::chmod(newPath.c_str(), 0604);
        // The first round leaves the new archive under this name; without the removal the second
        // would test an ordinary replacement.
        fs::remove(oldPath);
        current.acrossFileSystems = across;
        EXPECT_TRUE(replace());
        EXPECT_EQ(readFile(oldPath), newBytes);
        // With no old file to take a mode from, the new file's own 0604 stays, and the copy across
        // file systems has to carry it over too.
        EXPECT_EQ(lstatOf(oldPath).st_mode & 07777, 0604u);
        EXPECT_FALSE(testsupport::exists(newPath));
    }
}

TEST_F(ArchiveReplace, TheWipeOverwritesTheReplacedContentsUnlessAnotherNameShowsThem) {
    for (bool across : {false, true}) {
        SCOPED_TRACE(across);
        writeFile(oldPath, oldBytes);
        writeFile(newPath, newBytes);
        current.acrossFileSystems = across;
        // A reader that still has the old archive open sees what the wipe
        // left of it.
        int const reader = ::open(oldPath.c_str(), O_RDONLY);
        ASSERT_GE(reader, 0);
        EXPECT_TRUE(replace(Qz_FILE_WIPE_DOD5220));
        std::string seen(oldBytes.size(), '\0');
        // The full 300000 bytes must still be readable, so a wipe that merely cut the file short
        // would fail here.
        ASSERT_EQ(::pread(reader, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size()));
        ::close(reader);
        EXPECT_NE(seen, oldBytes);
        // Inequality alone would be met by one changed byte. Here 64 bytes taken from offset 1000
        // must not turn up anywhere in what is left.
        EXPECT_EQ(seen.find(oldBytes.substr(1000, 64)), std::string::npos);
        EXPECT_EQ(readFile(oldPath), newBytes);
        EXPECT_FALSE(testsupport::exists(newPath));
        EXPECT_EQ(listener->wipeFailure, 0u);
    }

    // Another hard link to the old archive keeps its contents.
    writeFile(oldPath, oldBytes);
    writeFile(newPath, newBytes);
    std::string const other = folder + "/other";
    // The second name shares the old file's data, so overwriting it would ruin what "other" shows.
    fs::create_hard_link(oldPath, other);
    // The loop above ended with this set to true.
    current.acrossFileSystems = false;
    EXPECT_TRUE(replace(Qz_FILE_WIPE_RANDOM));
    EXPECT_EQ(readFile(other), oldBytes);
    EXPECT_EQ(readFile(oldPath), newBytes);
}

TEST_F(ArchiveReplace, RefusalsBeforeAnythingIsTouched) {
    EXPECT_EQ(codeOf([&] {
                  qzReplaceArchiveFile(context.get(), nullptr, nullptr, wide(newPath).c_str(),
                                       nullptr, Qz_FILE_WIPE_NONE, 0);
              }),
              QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] {
                  qzReplaceArchiveFile(context.get(), nullptr, wide(oldPath).c_str(), L"", nullptr,
                                       Qz_FILE_WIPE_NONE, 0);
              }),
              QzErr::InvalidArgument);
    {
        // The global object is put back before the result is checked. codeOf catches the
        // exception, so the line that restores it is reached.
        QzPtr<FileSystem> const saved = g_pFileSystem;
        g_pFileSystem = QzPtr<FileSystem>();
        uint32_t const code = codeOf([&] { replace(); });
        g_pFileSystem = saved;
        EXPECT_EQ(code, QzErr::MissingObject);
    }
    // A missing new file, or a folder in the archive's place.
    std::string const keptNew = newPath;
    newPath = folder + "/missing";
    EXPECT_EQ(fileErrorOf([&] { replace(); }, NoThrow::Fails).code, QzErr::FileNotFound);
    // Restored first, because expectUntouched reads the new file through newPath.
    newPath = keptNew;
    expectUntouched();
    std::string const keptOld = oldPath;
    oldPath = folder + "/other";
    fs::create_directory(oldPath);
    EXPECT_EQ(fileErrorOf([&] { replace(); }, NoThrow::Fails).code, QzErr::IsFolder);
    EXPECT_EQ(readFile(newPath), newBytes);
    oldPath = keptOld;
}

TEST(ProcessorCount, TheProcessorsThisProcessMayUseAndNeverBelowOne) {
    long const online = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    long const allowed = CPU_COUNT(&set);
    // The smaller of the two counts: with 8 processors online and 2 allowed to this process, the
    // answer must be 2.
    EXPECT_EQ(qzGetCPUCount(), static_cast<int>(std::min(online, allowed)));
    // Bound to one processor, the process counts one.
    int const status = inChild(As::ThisUser, [] {
        cpu_set_t one;
        CPU_ZERO(&one);
        // Picks a processor the process is running on, which is therefore one it may use; 0 serves
        // when the number cannot be had.
        CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
        // A status of its own, so a refused binding is not taken for a wrong count, which gives 1.
        if (sched_setaffinity(0, sizeof one, &one) != 0) return 3;
        return qzGetCPUCount() == 1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
