// FileSystem on real folders: making and removing trees, renaming, full
// paths, the current and home folders, temporary names, free space and the
// drive kinds.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/fs/FileSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/ScopedSettings.h"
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
using testsupport::narrow;
using testsupport::readFile;
using testsupport::runQuietly;
using testsupport::runShell;
using testsupport::ScopedCwd;
using testsupport::ScopedEnv;
using testsupport::TempFolder;
using testsupport::text;
using testsupport::widen;
using testsupport::writeFile;

// The output of `realpath -m` (no component need exist).
std::string realpathM(std::string const& path) {
    // The path goes to the shell inside single quotes, so spaces are fine but a single quote
    // within it would end the quoting early. The -- keeps a path that starts with a dash from
    // being read as an option.
    std::string out = runShell("realpath -m -- '" + path + "'");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// GoogleTest builds a new fixture object for each test, so files left by one test are not seen
// through dir in the next. Being declared after dir, fs is destroyed before it.
class FileSystemFolderTest : public ::testing::Test {
  protected:
    void SetUp() override { fs = FileSystem::create(); }

    TempFolder dir{"qzfs-", testsupport::Reach::AnyUser};
    QzPtr<FileSystem> fs;
};

// ---- making folders -------------------------------------------------------

TEST_F(FileSystemFolderTest, CreateFolderMakesEveryMissingLevel) {
    std::string const path = dir.path("x/y/z/");
    EXPECT_TRUE(fs->createFolder(widen(path).c_str(), nullptr));
    for (char const* level : {"x", "x/y", "x/y/z"}) {
        struct stat const st = lstatOf(dir.path(level));
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << level;
        // The expected mode is 0777 less the bits of the creation mask: a mask of 022 gives 0755.
        // Masking with 0777 first leaves out a set-group-ID bit that a new folder may inherit from
        // its parent.
        EXPECT_EQ(st.st_mode & 0777, 0777 & ~FileSystem::creationMask()) << level;
    }
    EXPECT_TRUE(fs->createFolder(widen(path).c_str(), nullptr)) << "again: it exists";
    // An empty path and the bare root give false rather than an exception. Only the null pointer
    // below is treated as a wrong argument.
    EXPECT_FALSE(fs->createFolder(L"", nullptr));
    EXPECT_FALSE(fs->createFolder(L"/", nullptr));
    EXPECT_EQ(codeOf([&] { fs->createFolder(nullptr, nullptr); }), QzErr::InvalidArgument);
}

TEST_F(FileSystemFolderTest, CreateFolderOverOrBelowAFileIs301AtTheFile) {
    writeFile(dir.path("file"), "x");
    // Each path is stopped by the same regular file, whether it is the last, the middle or the
    // first component below dir. The exception therefore names that file and not the longer path
    // that was asked for.
    for (char const* path : {"file", "file/sub", "file/sub/deeper"}) {
        QzFileException const e =
            fileErrorOf([&] { fs->createFolder(widen(dir.path(path)).c_str(), nullptr); });
        EXPECT_EQ(e.code, QzErr::FileExists) << path;
        EXPECT_EQ(e.getSystemError(), static_cast<unsigned int>(EEXIST)) << path;
        EXPECT_EQ(std::wstring(e.getFileName()), widen(dir.path("file"))) << path;
    }
    EXPECT_EQ(readFile(dir.path("file")), "x");
}

TEST_F(FileSystemFolderTest, SuperUserGivesANewFolderTheMarkedOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "only the super-user changes owners";
    QzStat stat;
    stat.setUsageMask(0);
    stat.setGroupID(4321);
    ASSERT_TRUE(fs->createFolder(widen(dir.path("owned")).c_str(), &stat));
    // The group comes from the stat passed in. No user was set there, and the folder belongs to
    // user 0, which is also the effective user that made it.
    EXPECT_EQ(lstatOf(dir.path("owned")).st_gid, 4321u);
    EXPECT_EQ(lstatOf(dir.path("owned")).st_uid, 0u);
}

// ---- removing -------------------------------------------------------------

TEST_F(FileSystemFolderTest, DeleteFolderEmptiesOnlyWhenRecursive) {
    std::string const tree = dir.path("tree");
    std::filesystem::create_directories(tree + "/a/b/c");
    writeFile(tree + "/a/b/c/file", "x");
    writeFile(tree + "/.hidden", "x");
    // The tree mixes kinds that a recursive removal must handle: nested folders, a dot file, an
    // empty folder and a FIFO. The FIFO has to be unlinked without being opened, since opening one
    // for reading blocks until a writer comes.
    mkfifo((tree + "/a/fifo").c_str(), 0600);
    std::filesystem::create_directories(tree + "/empty");

    // A folder that still has entries is an expected refusal and gives false. A folder that does
    // not exist throws instead, as DeleteFailuresAndMisses shows.
    EXPECT_FALSE(fs->deleteFolder(widen(tree).c_str(), false));
    EXPECT_TRUE(exists(tree + "/a/b/c/file")) << "nothing removed";
    EXPECT_TRUE(fs->deleteFolder(widen(tree).c_str(), true));
    EXPECT_FALSE(exists(tree));
}

TEST_F(FileSystemFolderTest, DeletingATreeRemovesLinksButNotWhatTheyPointTo) {
    std::string const outside = dir.path("outside");
    std::filesystem::create_directories(outside + "/keep");
    writeFile(outside + "/keep/data", "precious");
    std::string const tree = dir.path("tree");
    std::filesystem::create_directories(tree + "/sub");
    // One link leads to a folder and one to a file, at different depths. A removal that descended
    // through folder-link would reach keep/data, which is read back at the end.
    symlink(outside.c_str(), (tree + "/folder-link").c_str());
    symlink((outside + "/keep/data").c_str(), (tree + "/sub/file-link").c_str());

    EXPECT_TRUE(fs->deleteFolder(widen(tree).c_str(), true));
    EXPECT_FALSE(exists(tree));
    EXPECT_EQ(readFile(outside + "/keep/data"), "precious");
}

TEST_F(FileSystemFolderTest, DeleteFailuresAndMisses) {
    // A missing file is a plain false for deleteFile, while deleteFolder throws FileNotFound for a
    // missing folder, with or without the recursive flag. Callers have to handle the two
    // differently.
    EXPECT_FALSE(fs->deleteFile(widen(dir.path("missing")).c_str()));
    QzFileException const missing =
        fileErrorOf([&] { fs->deleteFolder(widen(dir.path("missing")).c_str(), false); });
    EXPECT_EQ(missing.code, QzErr::FileNotFound);
    EXPECT_EQ(std::wstring(missing.getFileName()), widen(dir.path("missing")));
    QzFileException const recursive =
        fileErrorOf([&] { fs->deleteFolder(widen(dir.path("missing")).c_str(), true); });
    EXPECT_EQ(recursive.code, QzErr::FileNotFound);

    writeFile(dir.path("target"), "x");
    // The link text is relative and is resolved from the folder that holds the link, so it points
    // at dir's own target whatever the current folder is.
    symlink("target", dir.path("link").c_str());
    EXPECT_TRUE(fs->deleteFile(widen(dir.path("link")).c_str()));
    EXPECT_FALSE(exists(dir.path("link")));
    EXPECT_TRUE(exists(dir.path("target")));
    QzFileException const notFolder =
        fileErrorOf([&] { fs->deleteFolder(widen(dir.path("target")).c_str(), false); });
    // ENOTDIR has no error code of its own here: the code is FileUnclassified, and the system
    // error number is what tells the cause.
    EXPECT_EQ(notFolder.getSystemError(), static_cast<unsigned int>(ENOTDIR));
    EXPECT_EQ(notFolder.code, QzErr::FileUnclassified);
}

// ---- renaming -------------------------------------------------------------

TEST_F(FileSystemFolderTest, MoveFileReplacesTheTargetAndReportsMisses) {
    writeFile(dir.path("from"), "new");
    writeFile(dir.path("to"), "old");
    EXPECT_TRUE(fs->moveFile(widen(dir.path("from")).c_str(), widen(dir.path("to")).c_str()));
    EXPECT_EQ(readFile(dir.path("to")), "new");
    EXPECT_FALSE(exists(dir.path("from")));

    // The first move took "from" away, so the same source is now a miss. The exception names the
    // source, although "other" does not exist either.
    QzFileException const e = fileErrorOf(
        [&] { fs->moveFile(widen(dir.path("from")).c_str(), widen(dir.path("other")).c_str()); });
    EXPECT_EQ(e.code, QzErr::FileNotFound);
    EXPECT_EQ(std::wstring(e.getFileName()), widen(dir.path("from")));
}

TEST_F(FileSystemFolderTest, MoveAcrossFileSystemsIsFalse) {
    struct stat shm;
    // The test needs a second file system, so the device numbers must differ. On a machine where
    // the temporary folder itself lies in /dev/shm, the move would be an ordinary rename and would
    // succeed.
    if (stat("/dev/shm", &shm) != 0 || shm.st_dev == lstatOf(dir.root).st_dev ||
        access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    }
    writeFile(dir.path("from"), "x");
    // The process number keeps test runs that are going on at the same time from using the same
    // target name.
    std::string const to = "/dev/shm/qzfs-move-" + std::to_string(getpid());
    // A rename cannot cross file systems. The result is false without a copy being made, so the
    // source must still be there and the target must not appear.
    EXPECT_FALSE(fs->moveFile(widen(dir.path("from")).c_str(), widen(to).c_str()));
    EXPECT_TRUE(exists(dir.path("from")));
    EXPECT_FALSE(exists(to));
}

// ---- full paths -----------------------------------------------------------

TEST_F(FileSystemFolderTest, FullPathAgreesWithRealpath) {
    std::filesystem::create_directories(dir.path("sub/inner"));
    writeFile(dir.path("sub/file"), "x");
    symlink("sub", dir.path("linkdir").c_str());
    symlink("sub/file", dir.path("linkfile").c_str());
    // In these cases at most the last component is missing, because a missing folder further up
    // throws (see the next test). In "linkdir/inner/.." the link is followed before the dots are
    // applied, which leads to sub. The slash after "sub/inner/missing/" is dropped, as realpath
    // does.
    char const* const cases[] = {
        "",
        ".",
        "sub",
        "sub/",
        "sub/./file",
        "sub/../sub/file",
        "linkdir",
        "linkdir/file",
        "linkdir/inner/..",
        "linkfile",
        "missing",
        "sub/missing",
        "linkdir/missing",
        "sub/inner/missing/",
    };
    for (char const* rel : cases) {
        std::string const path = dir.path(rel);
        QzString out;
        fs->getFullPath(out, widen(path).c_str());
        EXPECT_EQ(narrow(out), realpathM(path)) << path;
    }
    // Relative paths start at the current folder.
    ScopedCwd cwd(dir.path("sub"));
    for (char const* rel : {"file", "../linkdir/inner", "inner/missing", "."}) {
        QzString out;
        fs->getFullPath(out, widen(rel).c_str());
        EXPECT_EQ(narrow(out), realpathM(rel)) << rel;
    }
    QzString root;
    // The parent is the root itself, whose name already ends in a slash. Joining it to the last
    // component must not give two.
    fs->getFullPath(root, L"/missing-at-the-top");
    EXPECT_EQ(text(root), L"/missing-at-the-top");
}

TEST_F(FileSystemFolderTest, FullPathBelowAMissingFolderThrows302) {
    QzFileException const e = fileErrorOf([&] {
        QzString out;
        fs->getFullPath(out, widen(dir.path("none/x")).c_str());
    });
    EXPECT_EQ(e.code, QzErr::FileNotFound);
    // The name reported is the whole path asked for, not the folder "none" where the lookup
    // stopped.
    EXPECT_EQ(std::wstring(e.getFileName()), widen(dir.path("none/x")));
    QzString out(L"self");
    // Here the input is the output string's own buffer, which writing the result would overwrite
    // while it is still needed. The call refuses this just as it refuses null.
    EXPECT_EQ(codeOf([&] { fs->getFullPath(out, out.c_str()); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { fs->getFullPath(out, nullptr); }), QzErr::InvalidArgument);
}

// Paths here may be 4096 bytes long, well beyond 1,024.
TEST_F(FileSystemFolderTest, LongPathsResolveAndTheCurrentFolderIsFoundAtAnyLength) {
    std::string path = dir.root;
    std::string const level(200, 'd');
    // Each turn adds 201 bytes, a slash and a 200-byte name, which is within the usual limit of
    // 255 for one name. From a root of 20 bytes, 15 turns give 3035. The loop ends below 3201, so
    // the path stays under the limit of 4096.
    while (path.size() < 3000)
        path += "/" + level;
    std::filesystem::create_directories(path);
    // Through this link a short input gives a very long result, so it is the output side of the
    // resolving that is put to the test.
    symlink(path.c_str(), dir.path("deep").c_str());
    QzString out;
    fs->getFullPath(out, widen(dir.path("deep/missing")).c_str());
    EXPECT_EQ(narrow(out), realpathM(dir.path("deep/missing")));

    ScopedCwd cwd(path);
    QzString current;
    fs->getCurrentFolder(current);
    EXPECT_EQ(narrow(current), std::filesystem::current_path().string());
    EXPECT_GT(current.length(), 2048u);
}

TEST_F(FileSystemFolderTest, FullPathWithoutResolvingLinksIsTextual) {
    std::filesystem::create_directories(dir.path("sub"));
    symlink("sub", dir.path("linkdir").c_str());
    ScopedCwd cwd(dir.root);
    // The expected texts start from what the system reports as the current folder, since that can
    // differ from dir.root when the temporary folder is reached through a link.
    std::string const current = std::filesystem::current_path().string();
    struct Case {
        char const* path;
        std::string expected;
    };
    // Nothing is looked up on disk: "a" and "x" do not exist, and linkdir stays in the result
    // instead of becoming sub. In "linkdir/.." the dots take away the name before them and leave
    // the slash. At the root ".." has nothing to take away, so "/../x" is "/x". A trailing slash
    // is kept.
    Case const cases[] = {
        {"a/../b", current + "/b"},
        {"linkdir/..", current + "/"},
        {"linkdir/./x//y", current + "/linkdir/x/y"},
        {"/x/./y//z/", "/x/y/z/"},
        {"/../x", "/x"},
    };
    for (Case const& c : cases) {
        QzString out;
        fs->getFullPathNoResolveLinks(out, widen(c.path).c_str());
        EXPECT_EQ(narrow(out), c.expected) << c.path;
    }
}

TEST_F(FileSystemFolderTest, ShortAndLongPathsAreThePathItself) {
    QzString out;
    // The paths need not exist, and a relative one stays relative. The returned value is what is
    // compared, so a call can be used directly as an argument.
    EXPECT_EQ(text(fs->getShortPath(out, L"/a/b c")), L"/a/b c");
    EXPECT_EQ(text(fs->getLongPath(out, L"x/y")), L"x/y");
    EXPECT_EQ(codeOf([&] { fs->getShortPath(out, nullptr); }), QzErr::InvalidArgument);
}

// ---- temporary names ------------------------------------------------------

TEST_F(FileSystemFolderTest, TemporaryFileKeepsItsDescriptorAndIsPrivate) {
    std::set<std::wstring> names;
    for (int i = 0; i < 20; ++i) {
        QzString name;
        QzFileDescriptor fd = fs->createTempFile(name, widen(dir.root).c_str());
        ASSERT_TRUE(fd.isOpen());
        // The files of earlier rounds are still in the folder, so each new name has to avoid them.
        // The insert reports false for a name already in the set.
        EXPECT_TRUE(names.insert(text(name)).second) << "unique";
        std::string const path = narrow(name);
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix.
        EXPECT_EQ(path.rfind(dir.root + "/Qz", 0), 0u) << path;
        struct stat byName = lstatOf(path);
        struct stat byDescriptor {};
        fstat(fd.get(), &byDescriptor);
        // An equal inode number shows that the open descriptor and the name lead to one file, so
        // nothing written through the descriptor can end up elsewhere.
        EXPECT_EQ(byName.st_ino, byDescriptor.st_ino) << "the descriptor is the named file";
        EXPECT_EQ(byName.st_mode & 07777, 0600u);
        ASSERT_EQ(write(fd.get(), "data", 4), 4);
        fd.close(name.c_str());
        EXPECT_EQ(readFile(path), "data");
    }
}

TEST_F(FileSystemFolderTest, TemporaryStreamWritesTheFileItNamed) {
    FILE* file = nullptr;
    QzString name;
    ASSERT_EQ(fs->getTempFile(&file, name, widen(dir.root).c_str(), 0), 0u);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(lstatOf(narrow(name)).st_mode & 07777, 0600u);
    // The C standard promises only a non-negative value from fputs on success; 1 is what glibc
    // returns.
    ASSERT_EQ(fputs("through the stream", file), 1);
    // A stream open for both reading and writing needs a flush or a repositioning between a write
    // and the next read. The rewind does that and also goes back to the first of the 18
    // characters.
    rewind(file);
    char back[32] = {};
    EXPECT_EQ(fread(back, 1, sizeof back, file), 18u) << "open for reading too";
    fs->closeFile(file);
    EXPECT_EQ(readFile(narrow(name)), "through the stream");

    file = nullptr;
    // The last argument is what is refused here: a null folder together with 0 is accepted and
    // means TMPDIR, as the next test shows. The pointer was cleared before the call so that a
    // stream left behind by the failure would be noticed.
    EXPECT_EQ(codeOf([&] { fs->getTempFile(&file, name, nullptr, 1); }), QzErr::InvalidArgument);
    EXPECT_EQ(file, nullptr);
}

TEST_F(FileSystemFolderTest, TemporaryNamesFallBackToTmpdir) {
    std::filesystem::create_directories(dir.path("tmp"));
    // TMPDIR names an existing folder while the folder asked for is missing, so a name that begins
    // with this path can only have come from the fallback.
    ScopedEnv tmpdir("TMPDIR", dir.path("tmp").c_str());
    std::wstring const missing = widen(dir.path("missing"));

    QzString name;
    fs->getTempName(name, missing.c_str());
    EXPECT_EQ(narrow(name).rfind(dir.path("tmp") + "/Qz", 0), 0u) << narrow(name);
    // The name stays reserved by an empty private file of that name.
    struct stat const st = lstatOf(narrow(name));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    FILE* file = nullptr;
    ASSERT_EQ(fs->getTempFile(&file, name, missing.c_str(), 0), 0u);
    fs->closeFile(file);
    EXPECT_EQ(narrow(name).rfind(dir.path("tmp") + "/Qz", 0), 0u);
    ASSERT_EQ(fs->getTempFile(&file, name, nullptr, 0), 0u) << "no folder: TMPDIR";
    fs->closeFile(file);
    EXPECT_EQ(narrow(name).rfind(dir.path("tmp") + "/Qz", 0), 0u);

    QzString folder;
    fs->createTempFolder(folder, missing.c_str());
    EXPECT_EQ(narrow(folder).rfind(dir.path("tmp") + "/Qz", 0), 0u);
    EXPECT_TRUE(S_ISDIR(lstatOf(narrow(folder)).st_mode));
    // The folder is as private as the files, but needs the execute bit as well, since without it
    // the owner could not reach anything inside.
    EXPECT_EQ(lstatOf(narrow(folder)).st_mode & 07777, 0700u);

    // getTempName insists on a folder, unlike getTempFile, which took null just above. A folder
    // that is named but missing leads to the fallback; null or empty text is an error.
    EXPECT_EQ(codeOf([&] { fs->getTempName(name, nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { fs->getTempName(name, L""); }), QzErr::InvalidArgument);
}

TEST_F(FileSystemFolderTest, TemporaryNamesFailWhenTheFallbackFailsToo) {
    // Now both the folder asked for and the one in TMPDIR are missing, so there is nowhere left to
    // go.
    ScopedEnv tmpdir("TMPDIR", dir.path("no-tmp").c_str());
    std::wstring const missing = widen(dir.path("missing"));
    struct Case {
        char const* what;
        std::function<void()> call;
    };
    QzString out;
    FILE* file = nullptr;
    // The lambdas hold references to out, file and missing, which therefore have to be declared
    // before the table and outlive it.
    Case const cases[] = {
        {"getTempName", [&] { fs->getTempName(out, missing.c_str()); }},
        {"getTempFile", [&] { fs->getTempFile(&file, out, missing.c_str(), 0); }},
        {"createTempFolder", [&] { fs->createTempFolder(out, missing.c_str()); }},
    };
    for (Case const& c : cases) {
        QzFileException const e = fileErrorOf(c.call);
        EXPECT_EQ(e.code, QzErr::FileNotFound) << c.what;
        EXPECT_EQ(e.getSystemError(), static_cast<unsigned int>(ENOENT)) << c.what;
        // The exception names the folder the caller gave, not the TMPDIR folder that was tried
        // after it.
        EXPECT_EQ(std::wstring(e.getFileName()), missing) << c.what;
    }
    EXPECT_EQ(file, nullptr);
}

// Never the current folder, where temporaries would sit among the files
// being archived.
TEST_F(FileSystemFolderTest, TempPathIsTmpdirMadeAbsoluteOrTheSystemFolder) {
    std::filesystem::create_directories(dir.path("sub"));
    ScopedCwd cwd(dir.root);
    std::string const current = std::filesystem::current_path().string();
    QzString out;
    {
        ScopedEnv tmpdir("TMPDIR", nullptr);
        EXPECT_EQ(narrow(fs->getTempPath(out)), "/tmp");
    }
    {
        // An empty TMPDIR counts as none. Taken as a relative path it would mean the current
        // folder.
        ScopedEnv tmpdir("TMPDIR", "");
        EXPECT_EQ(narrow(fs->getTempPath(out)), "/tmp");
    }
    {
        // A relative value is joined to the current folder and its dots are worked out, so
        // "sub/../sub" ends as the single "sub" below it.
        ScopedEnv tmpdir("TMPDIR", "sub/../sub");
        EXPECT_EQ(narrow(fs->getTempPath(out)), current + "/sub");
    }
}

// ---- the home folder ------------------------------------------------------

TEST_F(FileSystemFolderTest, UserDirectoryComesFromThePasswordDatabase) {
    passwd const* const entry = getpwuid(getuid());
    if (!entry || !entry->pw_dir || !*entry->pw_dir) GTEST_SKIP() << "no password entry";
    // The entry lives in static storage that a later getpwuid may overwrite, so the text is copied
    // before FileSystem is asked.
    std::string const home = entry->pw_dir;
    // HOME is set to another place to show that the password entry wins over it. The old text in
    // out below shows that the result replaces the string and is not appended.
    ScopedEnv other("HOME", "/elsewhere");
    QzString out(L"stale");
    ASSERT_TRUE(fs->getUserDirectory(out, 0));
    EXPECT_EQ(narrow(out), home);
    // From here on this buffer hides the function narrow, so the conversion of out has to come
    // before it.
    QzBuffer narrow;
    ASSERT_TRUE(fs->getUserDirectoryA(narrow, 0));
    ASSERT_EQ(narrow.getSize(), home.size() + 1) << "with its NUL";
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(narrow.getData())), home);
    EXPECT_EQ(codeOf([&] { fs->getUserDirectory(out, 1); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { fs->getUserDirectoryA(narrow, 2); }), QzErr::InvalidArgument);
}

TEST_F(FileSystemFolderTest, UserDirectoryIsFilledOnceWhenThreadsAskTogether) {
    std::vector<std::thread> threads;
    // The vector has its full size before any thread starts, so no element moves. Each thread
    // writes its own slot and the slots are read after the joins, so no lock is needed.
    std::vector<std::wstring> seen(8);
    for (size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run. The one fs is shared by all eight, which is the point of the test.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                QzString out;
                fs->getUserDirectory(out, 0);
                seen[i] = text(out);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (auto const& s : seen)
        EXPECT_EQ(s, seen[0]);
}

// Without a password entry HOME is the home folder, and it is decoded with
// the code set that leads back to it: in a Latin-1 locale the folder found
// is a folder the file system finds again.
TEST_F(FileSystemFolderTest, HomeFromTheEnvironmentLeadsBackToItself) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a password entry";
    uid_t const stranger = 54321;
    if (getpwuid(stranger)) GTEST_SKIP() << "uid " << stranger << " has a password entry";
    std::string const locales = dir.path("locales");
    std::filesystem::create_directories(locales);
    if (runQuietly(
            {"localedef", "-f", "ISO-8859-1", "-i", "en_US", locales + "/en_US.ISO-8859-1"}) != 0) {
        GTEST_SKIP() << "localedef could not build en_US.ISO-8859-1";
    }
    // The escape ends before the m, which is not a hex digit. The byte F8 cannot occur in valid
    // UTF-8, so the name can be decoded only with the code set of the locale.
    std::string const home = dir.path("h\xF8me");  // the Latin-1 byte of U+00F8
    std::filesystem::create_directories(home);
    // The child looks up the home folder as another user, who needs search permission on the
    // folder above it.
    chmod(dir.root.c_str(), 0755);

    // The locale, the environment and the user belong to the whole process, and giving up all
    // three user IDs cannot be undone. The work is therefore done in a child, which reports by its
    // exit status: 80 and 81 for the preparation, 1 to 5 for the checks.
    int const status = inChild(As::ThisUser, [&] {
        // LOCPATH has to be set before setlocale, which looks there for the newly built locale.
        setenv("LOCPATH", locales.c_str(), 1);
        if (!setlocale(LC_ALL, "en_US.ISO-8859-1")) return 80;
        if (setresuid(stranger, stranger, stranger) != 0) return 81;
        setenv("HOME", home.c_str(), 1);
        // This object is made after the change of user, locale and HOME, so it can have kept
        // nothing from the parent's settings.
        QzPtr<FileSystem> mine = FileSystem::create();
        QzString out;
        if (!mine->getUserDirectory(out, 0)) return 1;
        std::wstring const expected = widen(dir.root) + L"/h\u00F8me";
        if (text(out) != expected) return 2;
        // The wide text is turned back into bytes for this lookup. It finds the folder only if
        // encoding gives the byte F8 again and not, say, the two UTF-8 bytes C3 B8.
        if (!mine->isFolder(out.c_str())) return 3;
        QzBuffer narrow;
        if (!mine->getUserDirectoryA(narrow, 0)) return 4;
        if (std::string(reinterpret_cast<char const*>(narrow.getData())) != home) return 5;
        return 0;
    });
    if (status == 80) GTEST_SKIP() << "the built locale does not load";
    EXPECT_EQ(status, 0) << "1 none found, 2 wrong text, 3 not found again, 4/5 narrow form";
}

// ---- space, devices, labels -----------------------------------------------

TEST_F(FileSystemFolderTest, FreeSpaceIsWhatUnprivilegedUsersMayFill) {
    // Starting at 1 makes a written zero visible; the failing call further down has to set the
    // value to 0 even though it throws.
    uint64_t bytes = 1;
    bool const ok = fs->getFreeSpace(widen(dir.root).c_str(), bytes);
    struct statvfs info;
    ASSERT_EQ(statvfs(dir.root.c_str(), &info), 0);
    // f_bavail leaves out the blocks reserved for the super-user, which f_bfree would count. It is
    // counted in units of f_frsize, and the product is formed in 64 bits.
    uint64_t const expected = uint64_t{info.f_frsize} * info.f_bavail;
    // A full file system gives false together with a count of 0, so false alone does not mean that
    // the call failed.
    EXPECT_EQ(ok, expected != 0);
    // Other processes write meanwhile: allow a little drift.
    EXPECT_NEAR(static_cast<double>(bytes), static_cast<double>(expected), 64.0 * 1024 * 1024);

    bytes = 1;
    QzFileException const e =
        fileErrorOf([&] { fs->getFreeSpace(widen(dir.path("missing")).c_str(), bytes); });
    EXPECT_EQ(e.code, QzErr::FileNotFound);
    EXPECT_EQ(bytes, 0u);
}

TEST_F(FileSystemFolderTest, OnlyDevicesHaveADriveKind) {
    writeFile(dir.path("file"), "x");
    for (std::string const& path :
         {dir.path("file"), dir.root, std::string("/dev/null"), dir.path("missing")}) {
        // A character device and a missing path are answered like plain files and folders. Unlike
        // getFreeSpace, this call does not throw for a path that is not there.
        EXPECT_EQ(fs->getDriveType(widen(path).c_str()), Qz_DRIVE_UNKNOWN) << path;
    }
    EXPECT_EQ(codeOf([&] { fs->getDriveType(nullptr); }), QzErr::InvalidArgument);
}

// A real block device: a loop or RAM disk when there is one, else the disk
// that holds the root. Its kind follows its removable flag.
TEST_F(FileSystemFolderTest, BlockDeviceKindFollowsSysfs) {
    std::string chosen;
    std::error_code ignored;
    // With the error code passed in, a machine without /sys/block gives an empty range instead of
    // an exception, and the test is then skipped.
    for (auto const& entry : std::filesystem::directory_iterator("/sys/block", ignored)) {
        std::string const name = entry.path().filename().string();
        if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0) {
            chosen = name;
            break;
        }
        // The first other entry is only remembered, and the search goes on, so a loop or RAM disk
        // listed later still replaces it.
        if (chosen.empty()) chosen = name;
    }
    if (chosen.empty()) GTEST_SKIP() << "sysfs lists no block device";
    std::string devText;
    std::string removable;
    std::ifstream(("/sys/block/" + chosen + "/dev").c_str()) >> devText;
    std::ifstream(("/sys/block/" + chosen + "/removable").c_str()) >> removable;
    unsigned int major = 0;
    unsigned int minor = 0;
    // A file that could not be read leaves its string empty, which ends here in a skip. The dev
    // file holds text such as "7:0", the numbers that makedev joins again for the node.
    if (std::sscanf(devText.c_str(), "%u:%u", &major, &minor) != 2 || removable.empty()) {
        GTEST_SKIP() << "sysfs lacks the numbers or the removable flag of " << chosen;
    }
    // A node of our own, so that the test does not depend on /dev.
    std::string const node = dir.path("disk");
    if (mknod(node.c_str(), S_IFBLK | 0600, makedev(major, minor)) != 0) {
        GTEST_SKIP() << "cannot make a block device node here";
    }
    unsigned int const expected = removable == "1" ? Qz_DRIVE_REMOVABLE : Qz_DRIVE_FIXED;
    EXPECT_EQ(fs->getDriveType(widen(node).c_str()), expected) << chosen;
    symlink(node.c_str(), dir.path("disk-link").c_str());
    EXPECT_EQ(fs->getDriveType(widen(dir.path("disk-link")).c_str()), expected) << "link followed";
}

// The classification itself over a sysfs tree of our own making.
TEST_F(FileSystemFolderTest, DriveKindFromASysfsTree) {
    std::string const sys = dir.path("sys");
    // Builds one disk under devices and a link to it under dev/block, named by its numbers. A null
    // argument leaves the file out. For "8:17" the link leads to devices/sdb/sdbp1, which has a
    // partition file but no removable flag, so the flag has to be found one level up, at sdb.
    auto device = [&](std::string const& numbers, std::string const& disk, char const* removable,
                      char const* type, bool partition) {
        std::string const diskDir = sys + "/devices/" + disk;
        std::string entry = diskDir;
        std::filesystem::create_directories(diskDir + "/device");
        if (removable) writeFile(diskDir + "/removable", std::string(removable) + "\n");
        if (type) writeFile(diskDir + "/device/type", std::string(type) + "\n");
        if (partition) {
            entry = diskDir + "/" + disk + "p1";
            std::filesystem::create_directories(entry);
            writeFile(entry + "/partition", "1\n");
        }
        std::filesystem::create_directories(sys + "/dev/block");
        std::filesystem::create_symlink(entry, sys + "/dev/block/" + numbers);
    };
    device("8:0", "sda", "0", "0", false);
    device("8:17", "sdb", "1", "0", true);
    device("8:33", "sdc", "0", "0", true);
    device("11:0", "sr0", "1", "5", false);
    device("179:1", "mmcblk0", "0", "SD", true);
    device("2:0", "fd0", nullptr, nullptr, false);
    device("7:0", "loop0", "0", nullptr, false);
    device("9:9", "odd", nullptr, nullptr, false);
    struct Case {
        unsigned int major;
        unsigned int minor;
        unsigned int kind;
    };
    // The removable flag does not settle every case: 11:0 has it set and is still a CD-ROM, and
    // 179:1 has it clear and is a memory card by its type. 2:0 has neither file and 2:1 is not in
    // the tree, yet both are removable, so the major number 2 is enough.
    Case const cases[] = {
        {8, 0, Qz_DRIVE_FIXED},         {8, 17, Qz_DRIVE_REMOVABLE},  // partition: its disk
        {8, 33, Qz_DRIVE_FIXED},        {11, 0, Qz_DRIVE_CDROM},
        {179, 1, Qz_DRIVE_MEMORY_CARD}, {2, 0, Qz_DRIVE_REMOVABLE},
        {7, 0, Qz_DRIVE_FIXED},         {9, 9, Qz_DRIVE_UNKNOWN},    // nothing to go by
        {250, 3, Qz_DRIVE_UNKNOWN},     {2, 1, Qz_DRIVE_REMOVABLE},  // not in sysfs
    };
    for (Case const& c : cases) {
        // The sysfs root is a parameter, so the rules can be checked without real devices or
        // special rights.
        EXPECT_EQ(qzfs::driveKindOf(sys, c.major, c.minor), c.kind) << c.major << ":" << c.minor;
    }
}

TEST_F(FileSystemFolderTest, VolumeLabelsAreNotSupported) {
    QzString out;
    EXPECT_EQ(codeOf([&] { fs->getVolumeLabel(out, L"/"); }), QzErr::NotSupported);
    EXPECT_EQ(codeOf([&] { fs->setVolumeLabel(L"/", L"LABEL"); }), QzErr::NotSupported);
    // Arguments are checked before support is, so null gives InvalidArgument even though no call
    // here could succeed.
    EXPECT_EQ(codeOf([&] { fs->getVolumeLabel(out, nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { fs->setVolumeLabel(nullptr, L"LABEL"); }), QzErr::InvalidArgument);
}

}  // namespace
