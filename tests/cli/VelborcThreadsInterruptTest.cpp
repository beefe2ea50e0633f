// SIGINT or SIGTERM at any moment of a multi-threaded add: the run ends
// with 255, a new archive is not left behind, an archive being updated (its
// entries copied by the output thread) stays byte for byte as it was, and
// neither a temporary file nor a lock stays beside it. Standard input is one
// of the names added, a pipe the test holds open, so that the run is still
// going whenever the signal comes; the moment is counted in entries shown
// after the writer's temporary file appears. Where the pipe stays open until
// the run has ended, a worker waiting on it must see the signal itself, at
// every thread count, as the one-thread run does; so must the output thread
// writing the archive to standard output, a pipe whose reader stops reading
// but keeps it open.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"

namespace {

using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;
namespace fs = std::filesystem;

constexpr int kFiles = 800;
// A count of entries never shown: the signal comes once the output rests,
// every entry done but standard input's, which a worker then waits on.
constexpr int kAtRest = 1 << 30;

struct Interrupt {
    char const* name;
    bool update = false;  // adds more/ to an archive of tree/, whose entries are copied
    int reported = 0;     // entries shown before the signal
    int threads = 15;
    int signal = SIGINT;
    // The pipe stays open until the run has ended, not only for a while
    // after the signal: nothing but the signal may end the run.
    bool heldOpen = false;
    bool others = true;  // files are added beside standard input
    size_t fed = 0;      // bytes the pipe holds before the signal
    // The archive goes to standard output, a pipe the test reads drained
    // bytes of and then no more, holding it open until the run has ended;
    // standard input is not added.
    bool toPipe = false;
    size_t drained = 0;
};

Interrupt const kInterrupts[] = {
    {.name = "NewArchiveAsItsTemporaryAppears", .update = false, .reported = 0},
    {.name = "NewArchiveWhileWorkersCompress", .update = false, .reported = 100},
    {.name = "NewArchiveLate", .update = false, .reported = 500},
    {.name = "UpdateAsItsTemporaryAppears", .update = true, .reported = 0},
    {.name = "UpdateWhileWorkersCompress", .update = true, .reported = 20},
    {.name = "UpdateLate", .update = true, .reported = 150},
    {.name = "OpenPipeOneThread", .reported = kAtRest, .threads = 1, .heldOpen = true},
    {.name = "OpenPipeTwoThreads", .reported = kAtRest, .threads = 2, .heldOpen = true},
    {.name = "OpenPipeAlone", .reported = kAtRest, .threads = 4, .heldOpen = true, .others = false},
    {.name = "OpenPipeFedAlone",
     .reported = kAtRest,
     .threads = 4,
     .heldOpen = true,
     .others = false,
     .fed = 40000},
    {.name = "OpenPipeFed", .reported = kAtRest, .threads = 15, .heldOpen = true, .fed = 3000},
    {.name = "OpenPipeUpdate", .update = true, .reported = kAtRest, .threads = 4, .heldOpen = true},
    {.name = "OpenPipeTerm",
     .reported = kAtRest,
     .threads = 4,
     .signal = SIGTERM,
     .heldOpen = true},
    {.name = "OpenPipeUpdateTerm",
     .update = true,
     .threads = 1,
     .signal = SIGTERM,
     .heldOpen = true},
    {.name = "FullOutputOneThread", .reported = kAtRest, .threads = 1, .toPipe = true},
    {.name = "FullOutputTerm",
     .reported = kAtRest,
     .threads = 4,
     .signal = SIGTERM,
     .toPipe = true},
    {.name = "FullOutputAfterSomeRead",
     .reported = kAtRest,
     .threads = 15,
     .toPipe = true,
     .drained = 100000},
    {.name = "FullOutputTwoThreadsTerm",
     .reported = kAtRest,
     .threads = 2,
     .signal = SIGTERM,
     .toPipe = true,
     .drained = 5000},
};

void PrintTo(Interrupt const& row, std::ostream* out) {
    *out << row.name;
}

// Files of a few kilobytes that compress: many entries in little time.
void makeFiles(Sandbox const& box, std::string const& folder, int count) {
    for (int i = 0; i < count; ++i) {
        std::string text;
        for (int line = 0; line < 40 + i % 90; ++line)
            text += folder + " " + std::to_string(i) + " line " + std::to_string(line) + "\n";
        box.write(File{.path = "w/" + folder + "/d" + std::to_string(i % 20) + "/f" +
                               std::to_string(i) + ".txt",
                       .content = text});
    }
}

std::vector<std::string> namesIn(fs::path const& folder) {
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

size_t countOf(std::string const& text, std::string const& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits (at most limit) until pred holds.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether the started run has ended (a zombie until finish reaps it).
bool ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    size_t const name = stat.rfind(')');
    return name == std::string::npos || stat.compare(name, 3, ") Z") == 0;
}

class ThreadsInterrupt : public ::testing::TestWithParam<Interrupt> {};

TEST_P(ThreadsInterrupt, LeavesNoArchiveOrTheOldOneAsItWas) {
    Interrupt const& row = GetParam();
    Sandbox box;
    makeFiles(box, "tree", kFiles);
    std::vector<std::string> paths = {"tree"};
    std::string before;
    if (row.update) {
        Outcome const made =
            box.run(Case{.args = {"-add", "-mt=4", "-recurse", "-directories", "t.zip", "tree"},
                         .workdir = "w"});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        before = box.read("w/t.zip");
        makeFiles(box, "more", kFiles / 4);
        paths = {"more"};
    }
    std::vector<std::string> const folderBefore = namesIn(box.path("w"));

    // Only the run's standard input: the run must not hold the end the test
    // closes.
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    // Only the test's end reads without waiting: the run's end is as a
    // shell's pipe gives it.
    int output[2] = {-1, -1};
    if (row.toPipe) {
        ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
        ASSERT_EQ(fcntl(output[0], F_SETFL, O_NONBLOCK), 0);
    }
    std::vector<std::string> args = {"-add", "-mt=" + std::to_string(row.threads), "-recurse",
                                     "-directories", row.toPipe ? "-" : "t.zip"};
    if (row.others) args.insert(args.end(), paths.begin(), paths.end());
    if (!row.toPipe) args.push_back("-");
    // Within the pipe's buffer: the write never waits for the run.
    std::string const fed(row.fed, 'x');
    ASSERT_EQ(write(input[1], fed.data(), fed.size()), static_cast<ssize_t>(fed.size()));
    pid_t const pid =
        box.start(Case{.args = args, .workdir = "w"}, row.toPipe ? -1 : input[0], output[1]);
    close(input[0]);
    if (row.toPipe) close(output[1]);

    // The archive's pipe is read up to the row's count, then no more.
    size_t taken = 0;
    auto drain = [&] {
        char block[16384];
        while (row.toPipe && taken < row.drained) {
            ssize_t const got = read(output[0], block, std::min(sizeof block, row.drained - taken));
            if (got <= 0) break;
            taken += static_cast<size_t>(got);
        }
    };
    bool const started = waitFor([&] {
        if (row.toPipe) {
            drain();
            int held = 0;
            return taken > 0 || (ioctl(output[0], FIONREAD, &held) == 0 && held > 0);
        }
        for (std::string const& name : namesIn(box.path("w")))
            if (!std::binary_search(folderBefore.begin(), folderBefore.end(), name) &&
                !name.ends_with(".lock"))
                return true;
        return false;
    });
    // The moment: the row's count of entries shown, or the output at rest
    // (every entry but standard input's is done, or the archive's pipe is
    // full).
    std::string shown;
    auto grew = std::chrono::steady_clock::now();
    waitFor([&] {
        drain();
        std::string const now = box.outputSoFar();
        if (now.size() != shown.size()) {
            shown = now;
            grew = std::chrono::steady_clock::now();
        }
        return countOf(shown, "Adding File:") >= static_cast<size_t>(row.reported) ||
               std::chrono::steady_clock::now() - grew > std::chrono::milliseconds(300);
    });
    kill(pid, row.signal);
    // Its standard input ends once the run has ended on the signal, or (but
    // for a pipe held open) had the time to: the end of the input must not
    // be what ends the run. A run that outlives the limit is killed.
    if (!row.heldOpen) waitFor([&] { return ended(pid); }, std::chrono::milliseconds(500));
    if (!row.heldOpen) close(input[1]);
    Outcome const out = box.finish(pid, std::chrono::seconds(60));
    if (row.heldOpen) close(input[1]);
    if (row.toPipe) close(output[0]);

    EXPECT_TRUE(started) << out.output;
    EXPECT_EQ(out.exitCode, 255) << out.output;
    EXPECT_TRUE(out.holds("VELBOR: (E255)")) << out.output;
    if (row.update) {
        EXPECT_EQ(box.read("w/t.zip"), before);
    }
    EXPECT_EQ(namesIn(box.path("w")), folderBefore);
}

INSTANTIATE_TEST_SUITE_P(Moments, ThreadsInterrupt, ::testing::ValuesIn(kInterrupts),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
