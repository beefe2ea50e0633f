// The lock of an archive and its record of the temporaries made beside the
// archive: what a holder that died left is removed by the next holder, and
// nothing else, whatever the record says.
#include "cli/ArchiveLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/update/ArchiveReplace.h"
#include "foundation/object/QzString.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestText.h"

namespace {

using testsupport::exists;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::widen;
using testsupport::writeFile;

// One entry of a record: "DEVICE INODE NAME" and a zero byte.
std::string entryFor(std::string const& path, std::string const& name) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + name +
           std::string(1, '\0');
}

class ArchiveLockTest : public testing::Test {
  protected:
    void SetUp() override { writeFile(archive, "archive"); }

    TempFolder dir{"qzlock-"};
    std::string const archive = dir.path("a.zip");
    std::string const lockFile = archive + ".lock";
};

// A holder killed in its save: a child that takes the lock, makes its
// temporary beside the archive and ends without letting go.
TEST_F(ArchiveLockTest, WhatAKilledHolderLeftBesideTheArchiveGoesWithTheNextOne) {
    std::string const made = dir.path("made.txt");
    ASSERT_EQ(::mkdir(dir.path("sub").c_str(), 0700), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ArchiveLock lock;
        lock.acquire(archive);
        QzString name;
        qzCreateTempBeside(widen(archive).c_str(), name);
        // One made elsewhere is not the archive's: the record leaves it out.
        QzString other;
        qzCreateTempBeside(widen(dir.path("sub/x")).c_str(), other);
        writeFile(made,
                  testsupport::narrow(name.c_str()) + "\n" + testsupport::narrow(other.c_str()));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    std::string const names = readFile(made);
    std::string const temporary = names.substr(0, names.find('\n'));
    std::string const elsewhere = names.substr(names.find('\n') + 1);
    ASSERT_TRUE(exists(temporary));
    ASSERT_TRUE(exists(lockFile)) << "a holder that dies leaves its lock file";

    ArchiveLock next;
    EXPECT_EQ(next.acquire(archive), std::vector<std::string>{temporary});
    EXPECT_FALSE(exists(temporary));
    EXPECT_TRUE(exists(elsewhere));
    EXPECT_EQ(readFile(lockFile), "") << "the record starts again";
    next.release();
    EXPECT_FALSE(exists(lockFile)) << "a holder that lets go removes its lock file";
    EXPECT_EQ(readFile(archive), "archive");
}

// The record is read from a file in a folder others may write: only this
// user's temporaries beside the archive, still the files that were made,
// are removed.
TEST_F(ArchiveLockTest, ARecordRemovesNothingButThisUsersTemporariesBesideTheArchive) {
    ASSERT_EQ(::mkdir(dir.path("sub").c_str(), 0700), 0);
    writeFile(dir.path("QzSwap01"), "made");
    std::string const swapped = entryFor(dir.path("QzSwap01"), "QzSwap01");
    ASSERT_EQ(::rename(dir.path("QzSwap01").c_str(), dir.path("sub/moved").c_str()), 0);
    writeFile(dir.path("QzSwap01"), "another file under the same name");
    writeFile(dir.path("kept.txt"), "kept");
    writeFile(dir.path("sub/QzDeep01"), "deep");
    writeFile(dir.path("target"), "target");
    ASSERT_EQ(::symlink("target", dir.path("QzLink01").c_str()), 0);
    struct Row {
        char const* name;
        std::string entry;
        char const* stays;
    } const rows[] = {
        {.name = "a file put under its name since", .entry = swapped, .stays = "QzSwap01"},
        {.name = "a name not of a temporary",
         .entry = entryFor(dir.path("kept.txt"), "kept.txt"),
         .stays = "kept.txt"},
        {.name = "a name in another folder",
         .entry = entryFor(dir.path("sub/QzDeep01"), "sub/QzDeep01"),
         .stays = "sub/QzDeep01"},
        {.name = "the folder above",
         .entry = entryFor(dir.path("sub/QzDeep01"), "../QzDeep01"),
         .stays = "sub/QzDeep01"},
        {.name = "a symbolic link",
         .entry = entryFor(dir.path("QzLink01"), "QzLink01"),
         .stays = "QzLink01"},
    };
    writeFile(dir.path("QzLeft01"), "left");
    std::string record;
    for (Row const& row : rows)
        record += row.entry;
    // The temporary that was made, and an entry the kill cut short.
    record += entryFor(dir.path("QzLeft01"), "QzLeft01") + "12 34 QzLeft0";
    writeFile(lockFile, record);

    ArchiveLock lock;
    EXPECT_EQ(lock.acquire(archive), std::vector<std::string>{dir.path("QzLeft01")});
    for (Row const& row : rows)
        EXPECT_TRUE(exists(dir.path(row.stays))) << row.name;
    EXPECT_EQ(readFile(dir.path("QzSwap01")), "another file under the same name");
    EXPECT_EQ(readFile(dir.path("target")), "target");
}

TEST_F(ArchiveLockTest, ARecordInAnotherUsersLockFileIsNotActedOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving the lock file away takes root";
    writeFile(dir.path("QzLeft01"), "left");
    writeFile(lockFile, entryFor(dir.path("QzLeft01"), "QzLeft01"));
    ASSERT_EQ(::chown(lockFile.c_str(), 65534, 65534), 0);

    ArchiveLock lock;
    EXPECT_TRUE(lock.acquire(archive).empty());
    EXPECT_TRUE(exists(dir.path("QzLeft01")));
}

}  // namespace
