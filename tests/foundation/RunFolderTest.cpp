// A run's folder for its named temporaries: held while it lives, removed
// with all it holds when it goes, and removed by a later run when its run
// ended without removing it; the folder for temporaries is outside input,
// so nothing else there is touched: no other name, no other user's folder,
// no link, nothing a link inside leads to, no folder a live run holds.
#include "foundation/fs/RunFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;

// A run folder made in parent by a child process that ends without
// removing it (holding a file, a folder and a link to outside); its path.
std::string leftByAnEndedRun(std::string const& parent, std::string const& outside) {
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        RunFolder folder;
        folder.make(parent);
        std::string const path = folder.path();
        testsupport::writeFile(path + "/data", "data");
        ::mkdir((path + "/inner").c_str(), 0700);
        testsupport::writeFile(path + "/inner/deep", "deep");
        ::symlink(outside.c_str(), (path + "/link").c_str());
        ssize_t const written = ::write(report[1], path.data(), path.size());
        ::_exit(written == ssize_t(path.size()) ? 0 : 1);
    }
    ::close(report[1]);
    char buffer[4096];
    ssize_t const got = ::read(report[0], buffer, sizeof buffer);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

TEST(RunFolder, IsRemovedWithAllItHoldsWhenItGoes) {
    TempFolder parent{"qzrun-"};
    std::string made;
    {
        RunFolder folder;
        folder.make(parent.path(""));
        made = folder.path();
        EXPECT_TRUE(qzIsRunFolderName(fs::path(made).filename().c_str())) << made;
        EXPECT_TRUE(fs::equivalent(fs::path(made).parent_path(), parent.path(""))) << made;
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        testsupport::writeFile(made + "/data", "data");
        ASSERT_EQ(::mkdir((made + "/inner").c_str(), 0700), 0);
        // A live run's folder is not taken by another's sweep.
        EXPECT_EQ(qzRemoveEndedRunFolders(parent.path("")), 0u);
        EXPECT_TRUE(fs::exists(made + "/data"));
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST(RunFolder, ALaterRunRemovesOnlyWhatEndedRunsOfThisUserLeft) {
    TempFolder parent{"qzrun-"};
    TempFolder outside{"qzrun-outside-"};
    testsupport::writeFile(outside.path("kept"), "kept");
    // What stays: a live run's folder, names of other patterns, a file and
    // a link under the pattern, and another user's folder.
    RunFolder live;
    live.make(parent.path(""));
    std::string const ended = leftByAnEndedRun(parent.path(""), outside.path("kept"));
    ASSERT_FALSE(ended.empty());
    ASSERT_TRUE(fs::exists(ended + "/inner/deep"));
    struct Stays {
        char const* name;
        char const* kind;  // "folder", "file" or "link"
    } const stays[] = {
        {.name = "velborc-in-abcdef", .kind = "folder"},
        {.name = "velborc-12-abcdefg", .kind = "folder"},
        {.name = "velborc-12-abc", .kind = "folder"},
        {.name = "velborc--abcdef", .kind = "folder"},
        {.name = "velborc-12-ab.def", .kind = "folder"},
        {.name = "Qzabcdef", .kind = "folder"},
        {.name = "velborc-12-filexx", .kind = "file"},
        {.name = "velborc-12-linkxx", .kind = "link"},
    };
    for (Stays const& s : stays) {
        std::string const path = parent.path(s.name);
        if (std::string(s.kind) == "folder") {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << s.name;
            testsupport::writeFile(path + "/in", "in");
        } else if (std::string(s.kind) == "file") {
            testsupport::writeFile(path, "file");
        } else {
            ASSERT_EQ(::symlink(outside.path("").c_str(), path.c_str()), 0);
        }
    }
    std::string const others = parent.path("velborc-77-others");
    bool const root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mkdir(others.c_str(), 0700), 0);
        ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    }

    EXPECT_EQ(qzRemoveEndedRunFolders(parent.path("")), 1u);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_EQ(testsupport::readFile(outside.path("kept")), "kept");
    EXPECT_TRUE(fs::exists(live.path()));
    for (Stays const& s : stays)
        EXPECT_TRUE(fs::exists(fs::symlink_status(parent.path(s.name)))) << s.name;
    EXPECT_TRUE(fs::exists(outside.path("")));
    EXPECT_EQ(fs::exists(others), root);

    // Making a folder sweeps first.
    std::string const again = leftByAnEndedRun(parent.path(""), outside.path("kept"));
    RunFolder next;
    next.make(parent.path(""));
    EXPECT_FALSE(fs::exists(again));
}

TEST(RunFolder, AParentThatCannotTakeItFallsBackToTheFolderForTemporaries) {
    TempFolder tmp{"qzrun-tmp-"};
    std::string const saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", tmp.path("").c_str(), 1);
    RunFolder folder;
    folder.make(tmp.path("missing"));
    EXPECT_TRUE(fs::equivalent(fs::path(folder.path()).parent_path(), tmp.path("")))
        << folder.path();
    folder.remove();
    if (saved.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_TRUE(fs::is_empty(tmp.path("")));
}

}  // namespace
