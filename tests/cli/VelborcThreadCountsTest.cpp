// An add gives the same warnings, the same entries, the same exit code and
// the same -move decisions at every thread count: each row runs with the
// one-thread save, with -mt=1 and with -mt=4, as the user nobody (who
// cannot read a file of mode 000), and unzip judges the archive after.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/OtherUserProgram.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

constexpr std::chrono::seconds kLimit{60};
constexpr mode_t kLocked = 0;

// A stored entry and the bytes it must hold.
struct Entry {
    std::string name;
    std::string content;
};

struct Row {
    char const* name;
    std::vector<File> files{};
    std::string before{};  // a shell line run in HOME as root before the run
    std::vector<std::string> args{};
    // gone.txt is removed once the run asks for the archive's header, which
    // it does after the scan and before any file is read.
    bool removeAfterScan = false;
    // A shell line run in HOME as root while the run pauses on a warning
    // (-warning=8 and a file it cannot read: after the files before it were
    // read, before anything is moved); then the run is told to go on.
    std::string atPause{};
    int exitCode = 0;
    std::vector<std::string> holds{};
    // unzip -Z1's names, sorted; empty: no archive at all.
    std::string entries{};
    std::vector<Entry> stored{};
    std::vector<std::string> filesAfter{};
    std::vector<std::string> missingAfter{};
};

void PrintTo(Row const& row, std::ostream* out) {
    *out << row.name;
}

std::string const kR1(100000, 'r');
std::string const kGrows(100000, 'g');
// grows.log and a file the run cannot read, whose warning pauses the run
// once grows.log was read; grows.log was last written long ago, so that a
// rewrite within the clock's tick still shows.
std::vector<File> const kGrowsAndLocked = {
    {.path = "grows.log", .content = kGrows},
    {.path = "locked.txt", .content = "l\n", .mode = kLocked}};
char const kLongAgo[] = "touch -d 2020-01-01 grows.log";
std::vector<std::string> const kMoveWithPause = {"-move", "-warning=8", "u.zip", "grows.log",
                                                 "locked.txt"};
char const kKeptChanged[] =
    "VELBOR: (W9) Warning! Could not delete file: grows.log: it changed "
    "after it was read (its size or modification time differs) and is kept";

Row const kRows[] = {
    {.name = "UnreadableFilesAreNamedAndLeftOut",
     .files = {{.path = "r1.bin", .content = kR1},
               {.path = "a-locked.txt", .content = "a\n", .mode = kLocked},
               {.path = "t1.txt", .content = "t1\n"},
               {.path = "z-locked.txt", .content = "z\n", .mode = kLocked}},
     .args = {"u.zip", "r1.bin", "a-locked.txt", "t1.txt", "z-locked.txt"},
     .exitCode = 1,
     .holds = {"VELBOR: (W8) Warning! Cannot open file: a-locked.txt: Permission denied",
               "VELBOR: (W8) Warning! Cannot open file: z-locked.txt: Permission denied"},
     .entries = "r1.bin\nt1.txt\n"},
    {.name = "FileRemovedAfterTheScanIsNamed",
     .files = {{.path = "a.txt", .content = "a\n"}, {.path = "gone.txt", .content = "gone\n"}},
     .args = {"-header", "u.zip", "a.txt", "gone.txt"},
     .removeAfterScan = true,
     .exitCode = 1,
     .holds = {"VELBOR: (W8) Warning! Cannot open file: gone.txt: No such file or directory"},
     .entries = "a.txt\n"},
    {.name = "UpdateKeepsTheStoredCopyOfAFileItCannotRead",
     .files = {{.path = "t1.txt", .content = "t1\n"}},
     .before = "printf 'old text\\n' > locked.txt && zip -q u.zip locked.txt t1.txt &&"
               " chmod 666 u.zip && printf 'new text\\n' > locked.txt && chmod 000 locked.txt",
     .args = {"u.zip", "locked.txt", "t1.txt"},
     .exitCode = 1,
     .holds = {"VELBOR: (W8) Warning! Cannot open file: locked.txt: Permission denied"},
     .entries = "locked.txt\nt1.txt\n",
     .stored = {{.name = "locked.txt", .content = "old text\n"}}},
    {.name = "MoveLeavesTheFileItCouldNotRead",
     .files = {{.path = "r1.bin", .content = kR1},
               {.path = "locked.txt", .content = "l\n", .mode = kLocked},
               {.path = "t1.txt", .content = "t1\n"}},
     .args = {"-move", "u.zip", "r1.bin", "locked.txt", "t1.txt"},
     .exitCode = 1,
     .holds = {"VELBOR: (W8) Warning! Cannot open file: locked.txt: Permission denied"},
     .entries = "r1.bin\nt1.txt\n",
     .filesAfter = {"locked.txt"},
     .missingAfter = {"r1.bin", "t1.txt"}},
    // The warning ends the run before the archive is made: nothing is
    // written and nothing moved.
    {.name = "WarningTakenAsAnErrorEndsTheRunBeforeTheArchive",
     .files = {{.path = "r1.bin", .content = kR1},
               {.path = "locked.txt", .content = "l\n", .mode = kLocked},
               {.path = "t1.txt", .content = "t1\n"}},
     .args = {"-move", "-error=8", "u.zip", "r1.bin", "locked.txt", "t1.txt"},
     .exitCode = 73,
     .holds = {"VELBOR: (W8) Warning! Cannot open file: locked.txt: Permission denied",
               "VELBOR: (E73) Warning configured as an error"},
     .filesAfter = {"r1.bin", "locked.txt", "t1.txt"},
     .missingAfter = {"u.zip"}},
    // A file that changed between the read and the move is kept, with a
    // warning, and the entry holds what was read; an unchanged one goes.
    {.name = "MoveKeepsAFileThatGrewAfterItWasRead",
     .files = kGrowsAndLocked,
     .before = kLongAgo,
     .args = kMoveWithPause,
     .atPause = "printf more >> grows.log",
     .exitCode = 1,
     .holds = {kKeptChanged},
     .entries = "grows.log\n",
     .stored = {{.name = "grows.log", .content = kGrows}},
     .filesAfter = {"grows.log", "locked.txt"}},
    {.name = "MoveKeepsAFileRewrittenAtItsOwnSize",
     .files = kGrowsAndLocked,
     .before = kLongAgo,
     .args = kMoveWithPause,
     .atPause = "printf GGGG | dd of=grows.log conv=notrunc status=none",
     .exitCode = 1,
     .holds = {kKeptChanged},
     .entries = "grows.log\n",
     .stored = {{.name = "grows.log", .content = kGrows}},
     .filesAfter = {"grows.log", "locked.txt"}},
    {.name = "MoveTakesAFileUnchangedSinceItWasRead",
     .files = kGrowsAndLocked,
     .before = kLongAgo,
     .args = kMoveWithPause,
     .atPause = "true",
     .exitCode = 1,
     .holds = {"VELBOR: (W8) Warning! Cannot open file: locked.txt: Permission denied"},
     .entries = "grows.log\n",
     .stored = {{.name = "grows.log", .content = kGrows}},
     .filesAfter = {"locked.txt"},
     .missingAfter = {"grows.log"}},
    {.name = "EmptyFileHasItsLine",
     .files = {{.path = "empty.txt", .content = ""}, {.path = "t1.txt", .content = "t1\n"}},
     .args = {"u.zip", "empty.txt", "t1.txt"},
     .holds = {"  Adding File: empty.txt", "  Adding File: t1.txt"},
     .entries = "empty.txt\nt1.txt\n",
     .stored = {{.name = "empty.txt", .content = ""}}},
};

std::string shell(Sandbox const& box, std::string const& line, int* status = nullptr) {
    return testsupport::runShell("cd '" + box.dir().string() + "' && " + line + " 2>&1", status);
}

// Waits until the run asks for the header, then removes gone.txt and
// answers; the pipe's end is closed either way.
void removeAtTheHeaderPrompt(Sandbox const& box, int answer) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (box.outputSoFar().find("Header? ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(box.outputSoFar().find("Header? "), std::string::npos) << box.outputSoFar();
    EXPECT_EQ(unlink(box.path("gone.txt").c_str()), 0);
    char const line[] = "header\n";
    EXPECT_EQ(write(answer, line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
    close(answer);
}

// Waits until the run pauses on a warning, runs line, then answers the
// pause with a space; the pipe's end is closed either way.
void changeAtThePause(Sandbox const& box, std::string const& line, int answer) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char const kPause[] = "Pause - Press Space to continue";
    while (box.outputSoFar().find(kPause) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(box.outputSoFar().find(kPause), std::string::npos) << box.outputSoFar();
    int status = 0;
    std::string const changed = shell(box, line, &status);
    EXPECT_EQ(status, 0) << line << "\n" << changed;
    EXPECT_EQ(write(answer, " ", 1), 1);
    close(answer);
}

class VelborcThreadCounts
    : public testing::TestWithParam<std::tuple<Row, std::vector<std::string>>> {};

TEST_P(VelborcThreadCounts, GiveWhatTheOneThreadSaveGives) {
    auto const& [row, threads] = GetParam();
    QZ_REQUIRE_PEERS("zip", "unzip", "setpriv");
    if (geteuid() != 0) GTEST_SKIP() << "only root can run the case as another user";
    Sandbox box{testsupport::Reach::AnyUser};
    ASSERT_EQ(chmod(box.dir().c_str(), 0777), 0);
    for (File const& f : row.files)
        box.write(f);
    int status = 0;
    if (!row.before.empty()) {
        std::string const made = shell(box, row.before, &status);
        ASSERT_EQ(status, 0) << made;
    }
    Case c{.args = {"-add"}};
    c.args.insert(c.args.end(), threads.begin(), threads.end());
    c.args.insert(c.args.end(), row.args.begin(), row.args.end());
    ASSERT_TRUE(testsupport::runAsNobody(c, VELBORC_PATH)) << "no copy of velborc for nobody";

    int answer[2] = {-1, -1};
    bool const answered = row.removeAfterScan || !row.atPause.empty();
    if (answered) {
        ASSERT_EQ(pipe2(answer, O_CLOEXEC), 0);
    }
    pid_t const pid = box.start(c, answer[0]);
    if (answered) close(answer[0]);
    if (row.removeAfterScan) removeAtTheHeaderPrompt(box, answer[1]);
    if (!row.atPause.empty()) changeAtThePause(box, row.atPause, answer[1]);
    Outcome const run = box.finish(pid, kLimit);

    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    for (std::string const& text : row.holds)
        EXPECT_TRUE(run.holds(text)) << "missing: " << text << "\n" << run.output;
    for (std::string const& path : row.filesAfter)
        EXPECT_TRUE(box.exists(path)) << path << " is gone\n" << run.output;
    for (std::string const& path : row.missingAfter)
        EXPECT_FALSE(box.exists(path)) << path << " is still there\n" << run.output;
    if (row.entries.empty()) return;
    std::string const tested = shell(box, "unzip -tq u.zip", &status);
    EXPECT_EQ(status, 0) << tested << run.output;
    EXPECT_EQ(shell(box, "unzip -Z1 u.zip | LC_ALL=C sort"), row.entries) << run.output;
    for (Entry const& e : row.stored)
        EXPECT_EQ(shell(box, "unzip -p u.zip " + e.name), e.content) << e.name;
}

std::vector<std::string> const kThreads[] = {{}, {"-mt=1"}, {"-mt=4"}};

INSTANTIATE_TEST_SUITE_P(Adds, VelborcThreadCounts,
                         testing::Combine(testing::ValuesIn(kRows), testing::ValuesIn(kThreads)),
                         [](auto const& info) {
                             auto const& threads = std::get<1>(info.param);
                             std::string name = std::get<0>(info.param).name;
                             if (threads.empty()) return name + "_OneThreadSave";
                             return name + "_Mt" + threads.front().substr(4);
                         });

}  // namespace
