// What a run that ends before its end leaves: a run killed (kill -9) while
// it holds a copy of standard input, an inner archive, or what the RAR and
// 7z readers extract, leaves nothing in TMPDIR once a later run has made a
// folder there; the temporaries of a killed split save go with the next
// run on the archive; and a run that a warning ends inside its save (taken
// as an error, or a pause that input ends) leaves no temporary beside the
// archive.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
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
namespace fs = std::filesystem;

constexpr char kText[] = "the text of a\n";

// Whether ready() came true within a while, asked every 20 ms.
bool within(std::function<bool()> const& ready) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

std::vector<std::string> namesIn(fs::path const& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The RAR fixture of the shared folder, decoded into the sandbox as r.rar;
// false when the folder is not there (why says so) or uudecode is missing.
bool unpackRar(Sandbox const& box, char const* name, std::string& why) {
    char const* given = std::getenv("VELBORC_FIXTURES");
    fs::path const folder =
        given ? fs::path(given) / "rar" : fs::path(VELBORC_SHARED_FIXTURES) / "rar";
    fs::path const encoded = folder / (std::string(name) + ".uu");
    if (!fs::exists(encoded)) {
        why = "no RAR fixtures beside the repository";
        return false;
    }
    if (!testsupport::onPath("uudecode")) {
        why = "uudecode is not installed";
        return false;
    }
    return testsupport::runQuietly(
               {"uudecode", "-o", box.path("w/r.rar").string(), encoded.string()}) == 0;
}

// A sandbox with TMPDIR of its own (tmp/) and the working folder w/.
class KilledRunBox {
  public:
    KilledRunBox() {
        box.write({.path = "tmp/"});
        box.write({.path = "w/a.txt", .content = kText});
        box.write({.path = "w/b.txt", .content = "b\n"});
    }
    Case in(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const {
        return Case{
            .args = std::move(args), .input = std::move(input), .env = {tmpdir}, .workdir = "w"};
    }
    // Starts first with a pipe the test holds as its standard input (fed
    // with the bytes given), waits until held() says the run holds there,
    // and kills it.
    void killWhenHeld(Case const& first, std::string const& fed,
                      std::function<bool()> const& held) const {
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        pid_t const pid = box.start(first, pipeFds[0]);
        close(pipeFds[0]);
        bool const written =
            fed.empty() || write(pipeFds[1], fed.data(), fed.size()) == ssize_t(fed.size());
        bool const holds = written && within(held);
        kill(pid, SIGKILL);
        Outcome const killed = box.finish(pid);
        close(pipeFds[1]);
        ASSERT_TRUE(holds) << killed.output;
        EXPECT_EQ(killed.exitCode, 1000 + SIGKILL) << killed.output;
    }
    // The run asks whether to overwrite a file of x/.
    bool asksToOverwrite() const {
        return box.outputSoFar().find("Overwrite (") != std::string::npos;
    }

    Sandbox box;
    std::string const tmpdir = "TMPDIR=" + box.path("tmp").string();
};

// One kind of temporary a run keeps in TMPDIR: how the archive is made
// (false: the peer or fixture is not there, named in why), the run killed
// while it holds it (at a question, or reading standard input), and a later
// run that makes one too.
struct KilledRun {
    char const* name;
    std::function<bool(KilledRunBox&, std::string& why)> make;
    std::vector<std::string> first;
    std::vector<std::string> next;
    bool fromStandardInput = false;  // both read w/t.zip from standard input
};

bool makeNested(KilledRunBox& k, std::string&) {
    // x/a.txt is there: the inner archive's extraction asks before it.
    k.box.write({.path = "x/a.txt", .content = "old\n"});
    return k.box.run(k.in({"-add", "t.zip", "a.txt"})).exitCode == 0 &&
           k.box.run(k.in({"-add", "outer.zip", "t.zip"})).exitCode == 0;
}

bool makeSevenZip(KilledRunBox& k, std::string& why) {
    if (!testsupport::onPath("7z")) {
        why = "7z is not installed";
        return false;
    }
    // A link first, whose target the reader reads into a temporary; x/b.txt
    // is there: the last file's extraction asks before it.
    k.box.write({.path = "x/b.txt", .content = "old\n"});
    return testsupport::runShell("cd '" + k.box.path("w").string() +
                                 "' && ln -s a.txt 0link && 7z a -bd -snl t.7z 0link a.txt b.txt "
                                 ">/dev/null 2>&1 && echo made") == "made\n";
}

bool makeRar(KilledRunBox& k, std::string& why) {
    if (!unpackRar(k.box, "test_read_format_rar5_multiple_files_solid.rar", why)) return false;
    k.box.write({.path = "x/test2.bin", .content = "old\n"});
    return true;
}

KilledRun const kKilledRuns[] = {
    {.name = "ACopyOfStandardInput",
     .make =
         [](KilledRunBox& k, std::string&) {
             return k.box.run(k.in({"-add", "t.zip", "a.txt"})).exitCode == 0;
         },
     .first = {"-view", "-"},
     .next = {"-view", "-"},
     .fromStandardInput = true},
    {.name = "AnInnerArchive",
     .make = makeNested,
     .first = {"-extract", "-embedded=zip", "outer.zip", "../x/"},
     .next = {"-extract", "-embedded=zip", "-overwrite=all", "outer.zip", "../x/"}},
    {.name = "WhatTheRarReaderExtracts",
     .make = makeRar,
     .first = {"-extract", "r.rar", "../x/"},
     .next = {"-extract", "-overwrite=all", "r.rar", "../x/"}},
    {.name = "WhatThe7zReaderExtracts",
     .make = makeSevenZip,
     .first = {"-extract", "t.7z", "../x/"},
     .next = {"-extract", "-overwrite=all", "t.7z", "../x/"}},
};

void PrintTo(KilledRun const& row, std::ostream* out) {
    *out << row.name;
}

class VelborcKilledRuns : public testing::TestWithParam<KilledRun> {};

TEST_P(VelborcKilledRuns, LeaveNothingInTmpdirOnceALaterRunMadeItsOwn) {
    KilledRun const& row = GetParam();
    KilledRunBox k;
    std::string why;
    if (!row.make(k, why)) {
        if (why.empty()) FAIL() << "the archive was not made";
        if (testsupport::inCI()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    std::string const archive = row.fromStandardInput ? k.box.read("w/t.zip") : "";
    // Half the archive on standard input: the copy of it is under way.
    k.killWhenHeld(k.in(row.first), archive.substr(0, archive.size() / 2), [&] {
        return row.fromStandardInput ? !fs::is_empty(k.box.path("tmp")) : k.asksToOverwrite();
    });
    Outcome const next =
        k.box.run(k.in(row.next, row.fromStandardInput ? std::optional(archive) : std::nullopt));
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_EQ(namesIn(k.box.path("tmp")), std::vector<std::string>{}) << next.output;
}

INSTANTIATE_TEST_SUITE_P(Temporaries, VelborcKilledRuns, testing::ValuesIn(kKilledRuns),
                         [](auto const& info) { return std::string(info.param.name); });

// A split save killed before the set took its names: the segments written
// so far stay beside the archive until the next run on it, which removes
// them and says so.
TEST(VelborcKilledSplitSave, LeavesItsSegmentsToTheNextRunOnTheArchive) {
    KilledRunBox k;
    k.box.write({.path = "w/big.bin", .content = std::string(150000, 'x')});
    // Its last input is standard input, which the test holds open.
    k.killWhenHeld(k.in({"-add", "-span=64k", "-store", "s.zip", "big.bin", "-"}), "", [&] {
        for (std::string const& name : namesIn(k.box.path("w")))
            if (name.rfind(".qz", 0) == 0) return true;
        return false;
    });
    Outcome const next = k.box.run(k.in({"-add", "-span=64k", "-store", "s.zip", "big.bin"}));
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_TRUE(next.holds("Removed the temporary file an interrupted run left")) << next.output;
    EXPECT_EQ(namesIn(k.box.path("w")),
              (std::vector<std::string>{"a.txt", "b.txt", "big.bin", "s.z01", "s.z02", "s.zip"}))
        << next.output;
}

// A file that cannot be read when the save reaches it (W8), as the user
// nobody: the warning ends the run from inside the save, which never
// unwinds; the temporary it was writing beside the archive goes all the
// same, with one thread or several.
TEST(VelborcEndedRuns, ARunAWarningEndsInItsSaveLeavesNoTemporaryBesideTheArchive) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can run the case as another user";
    if (!testsupport::onPath("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    struct Row {
        char const* what;
        std::vector<std::string> options;
        int exitCode;
    };
    Row const rows[] = {
        {.what = "taken as an error", .options = {"-error=8"}, .exitCode = 73},
        {.what = "taken as an error, four threads",
         .options = {"-error=8", "-mt=4"},
         .exitCode = 73},
        {.what = "a pause that input ends", .options = {"-warning=8"}, .exitCode = 255},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box{testsupport::Reach::AnyUser};
        ASSERT_EQ(chmod(box.dir().c_str(), 0777), 0);
        box.write(File{.path = "w/", .mode = 0777});
        box.write({.path = "w/ok.txt", .content = "ok\n", .mode = 0644});
        box.write({.path = "w/secret.txt", .content = "s\n", .mode = 0});
        Case c{.workdir = "w"};
        c.args = {"-add"};
        c.args.insert(c.args.end(), row.options.begin(), row.options.end());
        c.args.insert(c.args.end(), {"a.zip", "ok.txt", "secret.txt"});
        ASSERT_TRUE(testsupport::runAsNobody(c, VELBORC_PATH)) << "no copy of velborc for nobody";
        Outcome const run = box.run(c);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
        EXPECT_TRUE(run.holds("(W8)")) << run.output;
        EXPECT_EQ(namesIn(box.path("w")), (std::vector<std::string>{"ok.txt", "secret.txt"}))
            << run.output;
    }
}

}  // namespace
