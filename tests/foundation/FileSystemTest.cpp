// FileSystem on real files: the error table, opening every kind of entry,
// closing, status, attributes and owners.
#include "foundation/fs/FileSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

namespace {

using testsupport::As;
using testsupport::codeOf;
using testsupport::exists;
using testsupport::fileErrorOf;
using testsupport::inChild;
using testsupport::lstatOf;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::text;
using testsupport::widen;
using testsupport::writeFile;

// The mask can be read only by setting a new one, so it is set to 0077 and put back at once. A
// file made by another thread between the two calls would get the stricter mask.
mode_t processMask() {
    mode_t const m = umask(0077);
    umask(m);
    return m;
}

// GoogleTest builds a new fixture object for each test, so no test sees the files or the
// FileSystem of another. Since dir is declared before fs, the FileSystem is destroyed while the
// folder still exists.
class FileSystemTest : public ::testing::Test {
  protected:
    void SetUp() override { fs = FileSystem::create(); }

    // openFile with a status of the given mode and mask.
    unsigned int openSpecial(std::string const& path, mode_t mode, unsigned int disposition,
                             QzStat& stat, FILE** file) {
        // Clearing the mask drops the marks that an earlier use of the same status left behind,
        // link name and device numbers included. The setter below then marks the attributes as
        // valid again.
        stat.setUsageMask(0);
        // The Unix mode, type bits included, sits in the upper 16 bits and the DOS attribute bits
        // in the lower. A FIFO with mode 0640 is 0x11A0, so the attributes become 0x11A00000.
        stat.setAttributes(static_cast<uint32_t>(mode) << 16);
        return fs->openFile(file, widen(path).c_str(), Qz_FILE_READ_WRITE, 0, disposition, 0,
                            &stat);
    }

    TempFolder dir{"qzfs-"};
    QzPtr<FileSystem> fs;
};

// ---- the object -----------------------------------------------------------

TEST_F(FileSystemTest, AnswersItsTwoInterfacesAndItsClassOnly) {
    void* const self = fs->getInterface(QzIid::FileSystemClass);
    EXPECT_EQ(self, fs.get());
    // A void pointer carries no type, so getInterface must already have adjusted it to the right
    // base class. The cast yields the address of that base, which need not equal the address of
    // the object.
    EXPECT_EQ(fs->getInterface(QzIid::FileSystem), static_cast<QzFileSystem*>(fs.get()));
    EXPECT_EQ(fs->getInterface(QzIid::FileSystem2), static_cast<QzFileSystem2*>(fs.get()));
    // Unknown ids give null instead of an error, at both ends of the unsigned range too.
    for (unsigned int id : {0u, 32u, 139u, 200u, 0xFFFFFFFFu}) {
        EXPECT_EQ(fs->getInterface(id), nullptr) << id;
    }
    EXPECT_FALSE(fs->isUnicodeAPI());
}

TEST_F(FileSystemTest, FactoryMakesIndependentInstancesAndTheGlobalOneExists) {
    QzPtr<QzFileSystem2> a = qzCreateFileSystem();
    QzPtr<QzFileSystem2> b = qzCreateFileSystem();
    // Stops the test here on a null pointer, because both are dereferenced below.
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a->getInterface(QzIid::FileSystemClass), nullptr);
    ASSERT_TRUE(g_pFileSystem);
    EXPECT_EQ(g_pFileSystem->getInterface(QzIid::FileSystemClass), g_pFileSystem.get());
}

TEST_F(FileSystemTest, ConvertNameAppendsWithoutConversion) {
    QzString out(L"x:");
    fs->convertName(out, L"/a/\u00e9b", QZ_COUNT_ALL);
    fs->convertName(out, L"cdef", 2);
    EXPECT_EQ(text(out), L"x:/a/\u00e9bcd");
    // A null source is refused when the count asks for a character.
    EXPECT_EQ(codeOf([&] { fs->convertName(out, nullptr, 1); }), QzErr::InvalidArgument);
}

TEST_F(FileSystemTest, NullPathsAreInvalidArguments) {
    unsigned int attributes = 0;
    QzStat stat;
    FILE* file = nullptr;
    // These methods report a failure by throwing, so they can share one loop. openFile returns its
    // code instead and is checked separately below.
    std::function<void()> const calls[] = {
        [&] { fs->isFolder(nullptr); },
        [&] { fs->getFileAttributes(attributes, nullptr); },
        [&] { fs->setFileAttributes(nullptr, 0600, 0); },
        [&] { fs->getFileStat(stat, nullptr, nullptr); },
        [&] { fs->setFileStat(nullptr, stat, 0); },
        [&] { fs->closeFile(nullptr); },
    };
    for (auto const& call : calls)
        EXPECT_EQ(codeOf(call), QzErr::InvalidArgument);
    EXPECT_EQ(fs->openFile(&file, nullptr, 1, 0, 3, 0, nullptr), QzErr::InvalidArgument);
    // A refused call hands out no stream, so the caller has nothing to close.
    EXPECT_EQ(file, nullptr);
}

// ---- the error table ------------------------------------------------------

struct ErrorRow {
    unsigned int error;
    unsigned int code;
};

TEST_F(FileSystemTest, ErrorTableMapsByName) {
    // Several errors share a code: EPERM and EACCES both give 307, ENOMEM and ENOSPC both give
    // 310. The code alone therefore can't lead back to the error number. The last two rows show
    // that a bare number, even the largest, ends at 300 like ENOTDIR, EXDEV and EBADF.
    ErrorRow const rows[] = {
        {0, 0},           {EPERM, 307},  {ENOENT, 302},
        {ENOMEM, 310},    {EACCES, 307}, {EEXIST, 301},
        {EISDIR, 324},    {EINVAL, 314}, {EFBIG, 318},
        {ENOSPC, 310},    {ESPIPE, 206}, {EROFS, 309},
        {EPIPE, 201},     {EDQUOT, 315}, {ELOOP, 316},
        {ENOTDIR, 300},   {EXDEV, 300},  {EBADF, 300},
        {ENOTEMPTY, 300}, {91, 300},     {0xFFFFFFFFu, 300},
    };
    for (ErrorRow const& row : rows) {
        EXPECT_EQ(FileSystem::lookupError(row.error), row.code) << "error " << row.error;
    }
}

// Failures provoked through real calls carry the mapped code, the name and
// the system's error number.
TEST_F(FileSystemTest, RealFailuresCarryCodeNameAndErrorNumber) {
    writeFile(dir.path("file"), "x");
    std::filesystem::create_directory(dir.path("folder"));
    // symlink does not look at its target, so the first link can be made before the second exists.
    // The two then point at each other, and resolving either ends in ELOOP.
    symlink("loop2", dir.path("loop1").c_str());
    symlink("loop1", dir.path("loop2").c_str());
    struct Case {
        char const* what;
        std::string name;
        int error;
        unsigned int code;
        std::function<void(wchar_t const*)> call;
    };
    // The name in a row is both the path handed to the call and the name expected in the
    // exception. For moveFile this means that the exception carries the source, "file", and not
    // the folder it was to replace.
    Case const cases[] = {
        {"a missing file", dir.path("missing"), ENOENT, 302,
         [&](wchar_t const* p) { fs->setFileAttributes(p, 0600, 0); }},
        {"a file as a folder", dir.path("file/x"), ENOTDIR, 300,
         [&](wchar_t const* p) { fs->setFileAttributes(p, 0600, 0); }},
        {"a loop of links", dir.path("loop1"), ELOOP, 316,
         [&](wchar_t const* p) { fs->setFileAttributes(p, 0600, 0); }},
        {"a file over a folder", dir.path("file"), EISDIR, 324,
         [&](wchar_t const* p) { fs->moveFile(p, widen(dir.path("folder")).c_str()); }},
        {"a folder over a file", dir.path("file"), EEXIST, 301,
         [&](wchar_t const* p) { fs->createFolder(p, nullptr); }},
    };
    for (Case const& c : cases) {
        std::wstring const name = widen(c.name);
        QzFileException const e = fileErrorOf([&] { c.call(name.c_str()); });
        EXPECT_EQ(e.code, c.code) << c.what;
        // The system error is compared as well because the code is coarser: ENOTDIR, for one,
        // shares 300 with other errors.
        EXPECT_EQ(e.getSystemError(), static_cast<unsigned int>(c.error)) << c.what;
        EXPECT_EQ(std::wstring(e.getFileName()), name) << c.what;
    }
}

// Root passes every permission check, so the check runs as an ordinary user.
TEST_F(FileSystemTest, AccessDeniedIs307) {
    std::filesystem::create_directory(dir.path("closed"));
    writeFile(dir.path("closed/f"), "x");
    // Started as root, the folder belongs to root, and 0700 is enough to shut out the ordinary
    // user of the child. Started as an ordinary user, the child may be the owner, whom 0700 would
    // let in, so the mode goes down to 0.
    chmod(dir.path("closed").c_str(), 0700);
    if (geteuid() != 0) chmod(dir.path("closed").c_str(), 0);
    std::string const target = dir.path("closed/f");
    int const status = inChild(As::OrdinaryUser, [&] {
        QzPtr<FileSystem> mine = FileSystem::create();
        QzFileException const e =
            fileErrorOf([&] { mine->setFileAttributes(widen(target).c_str(), 0600, 0); });
        FILE* file = nullptr;
        unsigned int const opened =
            mine->openFile(&file, widen(target).c_str(), 1, 0, 3, 0, nullptr);
        // The child answers through its status, since an expectation that fails in another process
        // would not reach this one. 0 means that all three hold: the thrown code, its error number
        // and the code returned by openFile.
        return e.code == 307 && e.getSystemError() == EACCES && opened == 307 ? 0 : 1;
    });
    // With mode 0 even an ordinary owner could not look into the folder or empty it. It is opened
    // again before the skip and the check below, so that either way out leaves it removable.
    chmod(dir.path("closed").c_str(), 0700);
    if (status == 90) GTEST_SKIP() << "could not change to an ordinary user";
    EXPECT_EQ(status, 0);
}

TEST_F(FileSystemTest, FailingCloseIsAnErrorWithItsErrorNumber) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full to fill";
    FILE* file = nullptr;
    ASSERT_EQ(
        fs->openFile(&file, L"/dev/full", Qz_FILE_WRITE, 0, Qz_FILE_OPEN_EXISTING, 0, nullptr), 0u);
    ASSERT_NE(file, nullptr);
    // Buffered: the write itself succeeds, the flush inside fclose does not.
    ASSERT_EQ(fwrite("data", 1, 4, file), 4u);
    // fclose sends the four buffered bytes to the device, which answers ENOSPC. This is the first
    // moment the loss can be noticed, so closeFile has to pass the result of fclose on. The stream
    // is gone after fclose even when it fails and must not be closed again.
    QzFileException const e = fileErrorOf([&] { fs->closeFile(file); });
    EXPECT_EQ(e.code, QzErr::OutOfSpace);
    EXPECT_EQ(e.getSystemError(), static_cast<unsigned int>(ENOSPC));

    // The descriptor is closed directly first, so the holder's own close meets a number that is no
    // longer open and gets EBADF.
    QzFileDescriptor stale(open("/dev/null", O_RDONLY));
    ASSERT_TRUE(stale.isOpen());
    ::close(stale.get());  // closed behind the holder's back
    QzFileException const bad = fileErrorOf([&] { stale.close(L"stale"); });
    EXPECT_EQ(bad.getSystemError(), static_cast<unsigned int>(EBADF));
    EXPECT_EQ(std::wstring(bad.getFileName()), L"stale");
    // The holder forgets the number even though its close failed. If it kept it, a later close
    // could hit another file that the system has since given the same number.
    EXPECT_FALSE(stale.isOpen());
}

// ---- opening regular files ------------------------------------------------

struct OpenCase {
    char const* what;
    bool exists;
    unsigned int access;
    // The rows pass plain numbers: 1 is create-new, 2 create-always, 3 open-existing, 4
    // open-always and 5 truncate-existing, as the row texts say.
    unsigned int disposition;
    unsigned int code;
    char const* after;  // content afterwards; null: no file
    bool sameFile;      // the existing file was kept, not replaced
};

// Takes the folder and the FileSystem from the base fixture and adds the row to be tested.
class FileSystemOpenTest : public FileSystemTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(FileSystemOpenTest, DispositionDecidesWhatHappens) {
    OpenCase const& c = GetParam();
    std::string const path = dir.path("f");
    ino_t before = 0;
    if (c.exists) {
        writeFile(path, "old");
        // The inode number identifies the file itself and not its name, so comparing it afterwards
        // tells an emptied file from one that was removed and made anew.
        before = lstatOf(path).st_ino;
    }
    FILE* file = nullptr;
    unsigned int const code =
        fs->openFile(&file, widen(path).c_str(), c.access, 0, c.disposition, 0, nullptr);
    EXPECT_EQ(code, c.code);
    // For a regular file the code and the stream must agree: a stream comes back exactly when the
    // code is 0. The special entries further down can return 0 without a stream.
    EXPECT_EQ(file != nullptr, code == 0);
    if (file) fs->closeFile(file);
    // A null text means that the call must not have left a file behind, which is different from
    // "", an existing file without content.
    if (!c.after) {
        EXPECT_FALSE(exists(path));
        return;
    }
    EXPECT_EQ(readFile(path), c.after);
    if (c.sameFile) {
        EXPECT_EQ(lstatOf(path).st_ino, before);
    }
}

// The test body runs once per row. In the last row, access 1 opens for reading while disposition 2
// asks for an empty file. The two can't be met together, so the call returns 314, the code that
// the table gives EINVAL, hands out no stream and leaves "old" in place.
INSTANTIATE_TEST_SUITE_P(
    Dispositions, FileSystemOpenTest,
    ::testing::Values(
        OpenCase{"open-existing of a missing file", false, 1, 3, 302, nullptr, false},
        OpenCase{"truncate-existing of a missing file", false, 2, 5, 302, nullptr, false},
        OpenCase{"create-new of an existing file", true, 2, 1, 301, "old", true},
        OpenCase{"create-new of a missing file", false, 2, 1, 0, "", false},
        OpenCase{"create-always keeps the file and empties it", true, 2, 2, 0, "", true},
        OpenCase{"create-always of a missing file", false, 3, 2, 0, "", false},
        OpenCase{"open-existing keeps the content", true, 1, 3, 0, "old", true},
        OpenCase{"open-always of an existing file", true, 3, 4, 0, "old", true},
        OpenCase{"open-always of a missing file", false, 1, 4, 0, "", false},
        OpenCase{"truncate-existing empties the file", true, 3, 5, 0, "", true},
        OpenCase{"an unknown disposition opens always", false, 2, 9, 0, "", false},
        OpenCase{"an unknown access reads", true, 7, 3, 0, "old", true},
        // A file that cannot be emptied is not handed out as if it were.
        OpenCase{"create-always for reading cannot empty the file", true, 1, 2, 314, "old", true}));

TEST_F(FileSystemTest, StreamsWriteAndReadThroughTheAccessMode) {
    std::string const path = dir.path("f");
    FILE* file = nullptr;
    ASSERT_EQ(fs->openFile(&file, widen(path).c_str(), Qz_FILE_WRITE, 0, 2, 0, nullptr), 0u);
    ASSERT_EQ(fwrite("hello", 1, 5, file), 5u);
    // The five bytes may still be in the stream's buffer. Closing writes them out, so the file
    // can't be read back before this.
    fs->closeFile(file);
    EXPECT_EQ(readFile(path), "hello");

    file = nullptr;
    ASSERT_EQ(fs->openFile(&file, widen(path).c_str(), Qz_FILE_READ, 0, 3, 0, nullptr), 0u);
    char buffer[8] = {};
    // Eight bytes are asked for and five are there, so fread stops at the end of the file and
    // returns 5.
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, file), 5u);
    EXPECT_EQ(fwrite("x", 1, 1, file), 0u) << "a read-only stream takes no data";
    fs->closeFile(file);
    EXPECT_EQ(readFile(path), "hello");
}

TEST_F(FileSystemTest, NewFilesGetMode0666LessTheCreationMask) {
    // With a mask of 0022, for example, 0666 becomes 0644.
    mode_t const expected = 0666 & ~processMask();
    for (unsigned int access : {1u, 2u, 3u}) {
        std::string const path = dir.path("new" + std::to_string(access));
        FILE* file = nullptr;
        ASSERT_EQ(fs->openFile(&file, widen(path).c_str(), access, 0, 4, 0, nullptr), 0u);
        fs->closeFile(file);
        // The mode does not follow from the access: a file created through a read-only open still
        // gets its write bits.
        EXPECT_EQ(lstatOf(path).st_mode & 07777, expected) << "access " << access;
    }
}

TEST_F(FileSystemTest, OpeningAFolderForWritingIs324) {
    FILE* file = nullptr;
    // The system refuses to open a folder for writing with EISDIR, which the error table maps to
    // 324.
    EXPECT_EQ(fs->openFile(&file, widen(dir.root).c_str(), Qz_FILE_WRITE, 0, 3, 0, nullptr),
              QzErr::IsFolder);
    EXPECT_EQ(file, nullptr);
}

TEST_F(FileSystemTest, SuperUserGivesNewFilesTheMarkedOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "only the super-user changes owners";
    QzStat stat;
    stat.setUsageMask(0);
    // Setting the user ID marks that one field, so the group must stay as the system gave it. The
    // number needs no account behind it, because the kernel stores any ID.
    stat.setUserID(4321);
    FILE* file = nullptr;
    ASSERT_EQ(fs->openFile(&file, widen(dir.path("owned")).c_str(), 2, 0, 1, 0, &stat), 0u);
    fs->closeFile(file);
    EXPECT_EQ(lstatOf(dir.path("owned")).st_uid, 4321u);
    EXPECT_EQ(lstatOf(dir.path("owned")).st_gid, getegid()) << "the unmarked id stays";
}

// ---- re-creating special entries from a status ----------------------------

TEST_F(FileSystemTest, SymbolicLinkNeedsItsTargetAndIsMadeForEveryDisposition) {
    std::string const path = dir.path("link");
    QzStat stat;
    FILE* file = nullptr;
    // The status says symbolic link but has no target, so the call fails before anything gets the
    // name.
    EXPECT_EQ(openSpecial(path, S_IFLNK | 0777, 1, stat, &file), QzErr::LinkNotMade);
    EXPECT_FALSE(exists(path));

    stat.setUsageMask(0);
    // The status is filled by hand here because openSpecial clears the mask first, and with it the
    // mark on the link name.
    stat.setAttributes((S_IFLNK | 0777) << 16);
    stat.setLinkName(L"target/of/link", QZ_COUNT_ALL);
    ASSERT_EQ(fs->openFile(&file, widen(path).c_str(), 3, 0, 1, 0, &stat), 0u);
    // A link has no stream of its own, so success here is code 0 with a null file. A caller must
    // check both before using the stream.
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(std::filesystem::read_symlink(path).string(), "target/of/link");
    EXPECT_EQ(fs->openFile(&file, widen(path).c_str(), 3, 0, 1, 0, &stat), QzErr::FileExists);
    // Open-existing does not open the target of the link. With a link status it tries to make the
    // link as well, and so it fails on the name that is already there.
    EXPECT_EQ(fs->openFile(&file, widen(path).c_str(), 3, 0, 3, 0, &stat), QzErr::FileExists);

    // Create-always replaces whatever has the name.
    writeFile(dir.path("plain"), "x");
    ASSERT_EQ(fs->openFile(&file, widen(dir.path("plain")).c_str(), 3, 0, 2, 0, &stat), 0u);
    // lstat looks at the link itself. A call that follows links would fail here, since the target
    // does not exist.
    EXPECT_TRUE(S_ISLNK(lstatOf(dir.path("plain")).st_mode));

    // The folder "none" is missing, so the failure is put down to the path and not to the link.
    EXPECT_EQ(fs->openFile(&file, widen(dir.path("none/link")).c_str(), 3, 0, 1, 0, &stat),
              QzErr::PathNotFound);
}

TEST_F(FileSystemTest, DeviceNeedsItsNumbersEvenToOpenAnExistingOne) {
    QzStat stat;
    FILE* file = nullptr;
    // No device numbers are marked in the status. The call is refused for that before the path
    // matters: open-existing and truncate-existing would otherwise report that "dev" is missing.
    for (unsigned int disposition : {1u, 2u, 3u, 5u}) {
        EXPECT_EQ(openSpecial(dir.path("dev"), S_IFCHR | 0600, disposition, stat, &file),
                  QzErr::DeviceNotMade)
            << disposition;
    }
    EXPECT_FALSE(exists(dir.path("dev")));
}

TEST_F(FileSystemTest, DeviceNodeIsMadeWithItsNumbersAndOpenedLikeAFile) {
    std::string const path = dir.path("null");
    QzStat stat;
    stat.setUsageMask(0);
    stat.setAttributes((S_IFCHR | 0666) << 16);
    // On Linux, character device 1, 3 is the null device. It accepts a write and keeps nothing, so
    // the write at the end of the test works without filling anything.
    stat.setDevice(1, 3);
    FILE* file = nullptr;
    unsigned int const code = fs->openFile(&file, widen(path).c_str(), 3, 0, 1, 0, &stat);
    if (geteuid() != 0) {
        EXPECT_EQ(code, QzErr::AccessDenied) << "only root makes device nodes";
        return;
    }
    // Root can lack the right to make device nodes, for instance inside a container. That says
    // nothing about openFile, so the test is skipped and not failed.
    if (code == QzErr::AccessDenied) GTEST_SKIP() << "no CAP_MKNOD here";
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(file, nullptr);
    struct stat const st = lstatOf(path);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // st_rdev holds the numbers that the node stands for, while st_dev would name the file system
    // on which the node lies.
    EXPECT_EQ(major(st.st_rdev), 1u);
    EXPECT_EQ(minor(st.st_rdev), 3u);
    // Open-existing opens the node itself as a file.
    ASSERT_EQ(fs->openFile(&file, widen(path).c_str(), 2, 0, 3, 0, &stat), 0u);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fwrite("gone", 1, 4, file), 4u);
    fs->closeFile(file);
}

TEST_F(FileSystemTest, FifoIsMadeAndAMissingFolderIsPathNotFound) {
    QzStat stat;
    FILE* file = nullptr;
    ASSERT_EQ(openSpecial(dir.path("fifo"), S_IFIFO | 0640, 1, stat, &file), 0u);
    EXPECT_EQ(file, nullptr);
    struct stat const st = lstatOf(dir.path("fifo"));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The creation mask applies to a FIFO as to a file: with a mask of 0077, 0640 would become
    // 0600.
    EXPECT_EQ(st.st_mode & 0777, 0640 & ~processMask());
    // Opened for reading and writing, a FIFO does not wait for a partner.
    ASSERT_EQ(openSpecial(dir.path("fifo"), S_IFIFO | 0640, 3, stat, &file), 0u);
    ASSERT_NE(file, nullptr);
    fs->closeFile(file);
    file = nullptr;
    // As with the link, a missing parent folder is reported as PathNotFound.
    EXPECT_EQ(openSpecial(dir.path("none/fifo"), S_IFIFO | 0640, 1, stat, &file),
              QzErr::PathNotFound);
}

TEST_F(FileSystemTest, HardLinkNeedsBothBitsAndACountAboveOne) {
    std::string const source = dir.path("a");
    writeFile(source, "shared");
    struct Case {
        char const* what;
        uint16_t mask;
        uint16_t count;
        bool linked;
    };
    // A hard link is made when the name and the count are both marked and the count is above 1. In
    // the last row the count is 2 but has no mark, so it does not count and an ordinary new file
    // is made.
    Case const cases[] = {
        {"count 2 with both bits", QzStatMask::LinkCount | QzStatMask::LinkName, 2, true},
        {"count 1", QzStatMask::LinkCount | QzStatMask::LinkName, 1, false},
        {"no count bit", QzStatMask::LinkName, 2, false},
    };
    int n = 0;
    for (Case const& c : cases) {
        std::string name = "b";
        name += std::to_string(n++);  // not "b" + ...: g++ 12 warns falsely on that form
        std::string const path = dir.path(name);
        QzStat stat;
        stat.setUsageMask(0);
        stat.setLinkName(widen(source).c_str(), QZ_COUNT_ALL);
        stat.setLinkCount(c.count);
        // The setters mark their fields themselves, so the mask of the row has to be written last.
        // Written before them, it would gain the missing bit again.
        stat.setUsageMask(c.mask);
        FILE* file = nullptr;
        ASSERT_EQ(fs->openFile(&file, widen(path).c_str(), 2, 0, 1, 0, &stat), 0u) << c.what;
        // A hard link comes back without a stream, an ordinary new file with one.
        EXPECT_EQ(file == nullptr, c.linked) << c.what;
        if (file) fs->closeFile(file);
        // Two names belong to the same file when their inode numbers are equal. Both lie in one
        // folder, so the numbers come from the same file system.
        EXPECT_EQ(lstatOf(path).st_ino == lstatOf(source).st_ino, c.linked) << c.what;
    }
}

TEST_F(FileSystemTest, SocketNodeIsMadeButNeverConnectedTo) {
    QzStat stat;
    FILE* file = nullptr;
    ASSERT_EQ(openSpecial(dir.path("sock"), S_IFSOCK | 0600, 1, stat, &file), 0u);
    EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(S_ISSOCK(lstatOf(dir.path("sock")).st_mode));

    // A socket that would accept a connection: opening it is refused and no
    // connection reaches it.
    std::string const live = dir.path("live");
    int const listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts out zeroed and the copy stops one byte short of the end, so the path
    // keeps its terminator.
    std::strncpy(address.sun_path, live.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Without listen a connection attempt would be refused by the system itself, and the check
    // below could not tell whether openFile had tried one.
    ASSERT_EQ(listen(listener, 4), 0);
    for (unsigned int disposition : {3u, 5u}) {
        EXPECT_EQ(openSpecial(live, S_IFSOCK | 0600, disposition, stat, &file),
                  QzErr::AccessDenied);
        EXPECT_EQ(file, nullptr);
    }
    pollfd p{listener, POLLIN, 0};
    // A waiting connection makes a listening socket readable. With a timeout of 0, poll returns at
    // once, and the result 0 means that there is none.
    EXPECT_EQ(poll(&p, 1, 0), 0) << "nobody connected";
    close(listener);

    EXPECT_EQ(openSpecial(dir.path("none/sock"), S_IFSOCK | 0600, 1, stat, &file),
              QzErr::PathNotFound);
}

TEST_F(FileSystemTest, SocketPathTooLongForAnAddressMakesNothingElsewhere) {
    // 107 bytes would fit; the name below is longer, and a cut copy of it
    // would name another entry in the same folder.
    std::string name(120 - dir.root.size(), 's');
    // The length of the name depends on the folder: with a root of 20 characters it has 100, which
    // takes the whole path past the limit. The root must be shorter than 120 characters, or the
    // unsigned subtraction above would wrap around.
    std::string const path = dir.path(name);
    ASSERT_GT(path.size(), 107u);
    QzStat stat;
    FILE* file = nullptr;
    EXPECT_EQ(openSpecial(path, S_IFSOCK | 0600, 1, stat, &file), QzErr::SocketNotMade);
    // An empty folder proves both halves: the long name was not made, and neither was a shortened
    // one.
    EXPECT_TRUE(std::filesystem::is_empty(dir.root));
}

// ---- status ---------------------------------------------------------------

TEST_F(FileSystemTest, StatusOfEveryKindOfEntry) {
    writeFile(dir.path("file"), "abc");
    std::filesystem::create_directory(dir.path("folder"));
    symlink("file", dir.path("link").c_str());
    symlink("missing", dir.path("dangling").c_str());
    mkfifo(dir.path("fifo").c_str(), 0600);
    // The second name raises the link count of the file to 2, which is checked after the loop.
    link(dir.path("file").c_str(), dir.path("hard").c_str());
    int const s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, dir.path("sock").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // bind has made the node in the folder, and closing the socket does not remove it.
    close(s);
    // Making a device needs rights that the test may not have. The result decides whether the
    // "dev" row and the device checks at the end are run.
    bool const device = mknod(dir.path("dev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

    struct Case {
        char const* name;
        bool found;
        mode_t type;
        uint32_t dosBits;
        uint64_t size;
        bool isLink;
    };
    // The main status follows a link: "link" reports the type and the size 3 of its target, and
    // "dangling" counts as not found although the link itself exists. A folder reports size 0,
    // whatever the file system gives.
    Case const cases[] = {
        {"file", true, S_IFREG, 0, 3, false},
        {"folder", true, S_IFDIR, QZ_FS_ATTR_FOLDER, 0, false},
        {"link", true, S_IFREG, 0, 3, true},
        {"dangling", false, 0, 0, 0, false},
        {"fifo", true, S_IFIFO, 0, 0, false},
        {"hard", true, S_IFREG, 0, 3, false},
        {"sock", true, S_IFSOCK, 0, 0, false},
        {"dev", true, S_IFCHR, 0, 0, false},
    };
    for (Case const& c : cases) {
        if (std::string(c.name) == "dev" && !device) continue;
        QzStat stat;
        QzStat linkStat;
        bool const found = fs->getFileStat(stat, widen(dir.path(c.name)).c_str(), &linkStat);
        ASSERT_EQ(found, c.found) << c.name;
        // The name is filled in even when the entry is not found.
        EXPECT_EQ(text(stat.getName()), widen(c.name)) << c.name;
        if (!found) {
            EXPECT_EQ(stat.getUsageMask(), QzStatMask::Name) << "only the name";
            continue;
        }
        EXPECT_EQ((stat.getAttributes() >> 16) & S_IFMT, c.type) << c.name;
        EXPECT_EQ(stat.getAttributes() & 0xFFFF, c.dosBits) << c.name;
        EXPECT_EQ(stat.getSize(), c.size) << c.name;
        EXPECT_EQ(stat.getModifyDate().getStdTime(), lstatOf(dir.path(c.name)).st_mtime);
        if (c.isLink) {
            // The second status describes the link itself and is filled when the path names a
            // link. For other entries its mask stays 0, so a caller can tell the two apart by the
            // mask.
            EXPECT_EQ((linkStat.getAttributes() >> 16) & S_IFMT, static_cast<uint32_t>(S_IFLNK));
            EXPECT_EQ(text(linkStat.getLinkName()), L"file");
            EXPECT_EQ(text(linkStat.getName()), widen(c.name));
        } else {
            EXPECT_EQ(linkStat.getUsageMask(), 0) << c.name;
        }
    }
    QzStat stat;
    fs->getFileStat(stat, widen(dir.path("hard")).c_str(), nullptr);
    EXPECT_EQ(stat.getLinkCount(), 2u);
    if (device) {
        fs->getFileStat(stat, widen(dir.path("dev")).c_str(), nullptr);
        EXPECT_EQ(stat.getMajorDevice(), 1u);
        EXPECT_EQ(stat.getMinorDevice(), 3u);
    }
}

TEST_F(FileSystemTest, DotNamesAreHiddenInStatusAndLinkStatus) {
    writeFile(dir.path(".profile"), "x");
    symlink(".profile", dir.path(".link").c_str());
    QzStat stat;
    QzStat linkStat;
    ASSERT_TRUE(fs->getFileStat(stat, widen(dir.path(".link")).c_str(), &linkStat));
    EXPECT_EQ(stat.getAttributes() & QZ_FS_ATTR_HIDDEN, QZ_FS_ATTR_HIDDEN);
    EXPECT_EQ(linkStat.getAttributes() & QZ_FS_ATTR_HIDDEN, QZ_FS_ATTR_HIDDEN);
    writeFile(dir.path("a.b"), "x");
    ASSERT_TRUE(fs->getFileStat(stat, widen(dir.path("a.b")).c_str(), nullptr));
    // What counts is a dot at the start of the last part of the path, not one further inside.
    EXPECT_EQ(stat.getAttributes() & QZ_FS_ATTR_HIDDEN, 0u) << "a dot inside the name";
}

TEST_F(FileSystemTest, LongLinkTargetIsReadWhole) {
    writeFile(dir.path("f"), "x");
    std::string target;
    // Each "./" stays in the same folder, so the link still leads to "f". The loop stops at 3000
    // characters and the last letter makes 3001. readlink cuts a target that does not fit its
    // buffer without reporting an error, so a short buffer would show up here as a shortened name.
    while (target.size() < 3000)
        target += "./";
    target += "f";
    ASSERT_EQ(symlink(target.c_str(), dir.path("long").c_str()), 0);
    QzStat stat;
    QzStat linkStat;
    ASSERT_TRUE(fs->getFileStat(stat, widen(dir.path("long")).c_str(), &linkStat));
    EXPECT_EQ(text(linkStat.getLinkName()), widen(target));
}

// Bytes the locale cannot convert (0xFF is no character in UTF-8 nor in
// ASCII) keep their place in wide form as cells of their own, so the wide
// form names the same file.
TEST_F(FileSystemTest, WideFormTellsWhetherItNamesTheNarrowText) {
    struct Case {
        std::string text;
        wchar_t const* wide;
        bool exact;
    };
    // A byte that does not convert becomes 0xDC00 plus its value, so 0xFF turns into 0xDCFF. That
    // range holds no characters of its own, which keeps such a byte apart from a real "?". The
    // literals are split before "b" because a hex escape would otherwise take the letter in as
    // another digit.
    Case const cases[] = {
        {"plain.txt", L"plain.txt", true},
        {"", L"", true},
        {"what?.txt", L"what?.txt", true},
        {"a\xff"
         "b",
         L"a\xDCFF"
         L"b",
         true},
        {"\xfe\xff", L"\xDCFE\xDCFF", true},
        {"?\xff", L"?\xDCFF", true},
    };
    for (Case const& c : cases) {
        QzString out;
        EXPECT_EQ(qzfs::wideExact(c.text, out), c.exact) << c.text;
        EXPECT_EQ(text(out), std::wstring(c.wide)) << c.text;
    }
}

TEST_F(FileSystemTest, LinkStatusTellsWhetherItsTargetConverted) {
    writeFile(dir.path("f"), "x");
    ASSERT_EQ(symlink("f", dir.path("good").c_str()), 0);
    ASSERT_EQ(symlink("t\xffx", dir.path("bad").c_str()), 0);
    struct Case {
        char const* name;
        bool withLink;
        bool targetExact;
    };
    Case const cases[] = {
        {"good", true, true},
        {"bad", true, true},   // its bytes are kept
        {"bad", false, true},  // no target read
        {"f", true, true},     // no link
    };
    for (Case const& c : cases) {
        QzStat stat;
        QzStat linkStat;
        // Starts as the opposite of the expected value, so a call that leaves the flag unset fails
        // the test.
        bool targetExact = !c.targetExact;
        // The result is not checked here, because the target of "bad" does not exist and the call
        // returns false for it.
        fs->getFileStat(stat, widen(dir.path(c.name)).c_str(), c.withLink ? &linkStat : nullptr,
                        targetExact);
        EXPECT_EQ(targetExact, c.targetExact) << c.name << " " << c.withLink;
    }
    // The interface's form reads the same status.
    QzStat stat;
    QzStat linkStat;
    // The link status is filled even though the call returns false, so the target text of a
    // dangling link can still be read.
    EXPECT_FALSE(fs->getFileStat(stat, widen(dir.path("bad")).c_str(), &linkStat));
    EXPECT_EQ(text(linkStat.getLinkName()),
              L"t\xDCFF"
              L"x");
}

TEST_F(FileSystemTest, AttributesOfTheEntryItself) {
    writeFile(dir.path("file"), "x");
    writeFile(dir.path(".hidden"), "x");
    std::filesystem::create_directory(dir.path("folder"));
    symlink("folder", dir.path("link").c_str());
    struct Case {
        char const* name;
        bool found;
        mode_t type;
        uint32_t dosBits;
        bool folder;
    };
    // Unlike getFileStat, these calls do not follow a link: "link" keeps its own type and is not a
    // folder, though its target is one.
    Case const cases[] = {
        {"file", true, S_IFREG, 0, false},
        {".hidden", true, S_IFREG, QZ_FS_ATTR_HIDDEN, false},
        {"folder", true, S_IFDIR, QZ_FS_ATTR_FOLDER, true},
        {"link", true, S_IFLNK, 0, false},  // a link to a folder is no folder
        {"missing", false, 0, 0, false},
    };
    for (Case const& c : cases) {
        std::wstring const path = widen(dir.path(c.name));
        // A recognisable starting value shows whether a call for a missing entry writes to the
        // result.
        unsigned int attributes = 0xDEAD;
        ASSERT_EQ(fs->getFileAttributes(attributes, path.c_str()), c.found) << c.name;
        // For a missing path isFolder answers false and does not throw.
        EXPECT_EQ(fs->isFolder(path.c_str()), c.folder) << c.name;
        if (!c.found) {
            EXPECT_EQ(attributes, 0xDEADu) << "left unchanged";
            continue;
        }
        EXPECT_EQ(attributes >> 16, lstatOf(dir.path(c.name)).st_mode & 0xFFFF) << c.name;
        EXPECT_EQ((attributes >> 16) & S_IFMT, c.type) << c.name;
        EXPECT_EQ(attributes & 0xFFFF, c.dosBits) << c.name;
    }
}

// ---- setting mode, times and owners ---------------------------------------

TEST_F(FileSystemTest, CreationMaskIsReadOnceAndLeftAlone) {
    mode_t const mask = processMask();
    EXPECT_EQ(FileSystem::creationMask(), mask);
    writeFile(dir.path("f"), "x");
    // Both ways of setting a mode are called without the exact flag, so both have to take the
    // creation mask into account.
    fs->setFileAttributes(widen(dir.path("f")).c_str(), 0777, 0);
    QzStat stat;
    stat.setUsageMask(0);
    stat.setAttributes((S_IFREG | 0777) << 16);
    fs->setFileStat(widen(dir.path("f")).c_str(), stat, 0);
    // Code that read the mask by setting it and did not put it back would leave a different value
    // here.
    EXPECT_EQ(processMask(), mask);
}

TEST_F(FileSystemTest, SetFileAttributesAppliesTheMaskUnlessExact) {
    std::string const path = dir.path("f");
    writeFile(path, "x");
    std::wstring const w = widen(path);
    fs->setFileAttributes(w.c_str(), 0777, 0);
    // With a mask of 0022, 0777 ends up as 0755.
    EXPECT_EQ(lstatOf(path).st_mode & 07777, 0777 & ~FileSystem::creationMask());
    fs->setFileAttributes(w.c_str(), 04751, QZ_FS_EXACT_MODE);
    // The exact flag carries over all twelve mode bits, the set-user-ID bit among them.
    EXPECT_EQ(lstatOf(path).st_mode & 07777, 04751u);
    // chmod follows links, so applying the mode of a link would change its target. The type bits
    // in the mode are enough to make the call do nothing, even on a regular file as here.
    fs->setFileAttributes(w.c_str(), S_IFLNK | 0600, QZ_FS_EXACT_MODE);
    EXPECT_EQ(lstatOf(path).st_mode & 07777, 04751u) << "a link mode changes nothing";
}

TEST_F(FileSystemTest, SetFileStatFillsAMissingDateFromTheOther) {
    std::string const path = dir.path("f");
    writeFile(path, "x");
    struct Case {
        char const* what;
        uint16_t mask;
        time_t access;
        time_t modify;
    };
    // Both dates are stored in each case, but the mask decides which count. With "modification
    // only" the stored access date 1200000000 has no mark, so the access time is taken from the
    // modification date and becomes 1000000000.
    Case const cases[] = {
        {"modification only", QzStatMask::ModifyDate, 1000000000, 1000000000},
        {"access only", QzStatMask::AccessDate, 1100000000, 1100000000},
        {"both", QzStatMask::AccessDate | QzStatMask::ModifyDate, 1200000000, 1300000000},
    };
    for (Case const& c : cases) {
        QzStat stat;
        stat.setUsageMask(0);
        stat.setAccessDate(QzDate(1200000000ull));
        stat.setModifyDate(QzDate(1300000000ull));
        if (c.mask == QzStatMask::ModifyDate) stat.setModifyDate(QzDate(1000000000ull));
        if (c.mask == QzStatMask::AccessDate) stat.setAccessDate(QzDate(1100000000ull));
        // Written after the setters, because they mark their dates as valid.
        stat.setUsageMask(c.mask);
        fs->setFileStat(widen(path).c_str(), stat, 0);
        struct stat const st = lstatOf(path);
        // lstat does not read the content, so looking at the file leaves the access time as it was
        // set.
        EXPECT_EQ(st.st_atime, c.access) << c.what;
        EXPECT_EQ(st.st_mtime, c.modify) << c.what;
    }
}

TEST_F(FileSystemTest, SetFileStatOfALinkTypeLeavesModeAndTimes) {
    std::string const target = dir.path("target");
    writeFile(target, "x");
    // A fixed mode makes the comparison below independent of the creation mask.
    chmod(target.c_str(), 0600);
    symlink("target", dir.path("link").c_str());
    struct stat const before = lstatOf(target);
    QzStat stat;
    stat.setUsageMask(0);
    stat.setAttributes((S_IFLNK | 0777) << 16);
    stat.setModifyDate(QzDate(1000000000ull));
    // The path names the link, while the checks look at the target: that is where a mode or time
    // would land if it were applied through the link.
    fs->setFileStat(widen(dir.path("link")).c_str(), stat, QZ_FS_EXACT_MODE);
    struct stat const after = lstatOf(target);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtime, before.st_mtime);

    // Attributes not marked valid are not applied.
    QzStat unmarked;
    unmarked.setUsageMask(0);
    unmarked.setAttributes((S_IFREG | 0777) << 16);
    // The setter has marked the attributes, so the mask is cleared a second time. The value stays
    // in the status without being valid.
    unmarked.setUsageMask(0);
    fs->setFileStat(widen(target).c_str(), unmarked, QZ_FS_EXACT_MODE);
    EXPECT_EQ(lstatOf(target).st_mode & 0777, 0600u);

    QzFileException const e =
        fileErrorOf([&] { fs->setFileStat(widen(dir.path("none")).c_str(), stat, 0); });
    EXPECT_EQ(e.code, 0u) << "a link type applies nothing, so nothing fails";
    // Now the type is a regular file, so the same call on the same missing path has something to
    // apply and fails with ENOENT.
    stat.setAttributes((S_IFREG | 0600) << 16);
    QzFileException const missing =
        fileErrorOf([&] { fs->setFileStat(widen(dir.path("none")).c_str(), stat, 0); });
    EXPECT_EQ(missing.code, QzErr::FileNotFound);
    EXPECT_EQ(missing.getSystemError(), static_cast<unsigned int>(ENOENT));
}

TEST_F(FileSystemTest, SuperUserChangesALinkItselfNotItsTarget) {
    if (geteuid() != 0) GTEST_SKIP() << "only the super-user changes owners";
    writeFile(dir.path("target"), "x");
    symlink("target", dir.path("link").c_str());
    QzStat stat;
    stat.setUsageMask(0);
    stat.setAttributes((S_IFLNK | 0777) << 16);
    stat.setGroupID(4321);
    // Mode and times are left out for a link type, but owners are not. They go to the link itself,
    // which is why the target must still have the group it was created with.
    fs->setFileStat(widen(dir.path("link")).c_str(), stat, 0);
    EXPECT_EQ(lstatOf(dir.path("link")).st_gid, 4321u);
    EXPECT_EQ(lstatOf(dir.path("target")).st_gid, getegid());
}

}  // namespace
