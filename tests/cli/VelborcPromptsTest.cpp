// Questions that meet the end of standard input: each ends the run with 255
// and names the question that went unanswered, never an interrupt the user
// did not give; an answer written to a pipe is taken.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

namespace fs = std::filesystem;

using velborc::Case;
using velborc::Outcome;
using velborc::Sandbox;

// The output with its line breaks folded to blanks: messages wrap at 80
// columns.
std::string folded(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

Outcome velborcIn(Sandbox const& box, std::vector<std::string> args) {
    return box.run(Case{.args = std::move(args), .workdir = "w"});
}

// w/a.zip holding a.txt ("new\n"), made by velborc itself.
void makeZip(Sandbox const& box) {
    box.write({.path = "w/src/a.txt", .content = "new\n"});
    ASSERT_EQ(box.run(Case{.args = {"-add", "../a.zip", "a.txt"}, .workdir = "w/src"}).exitCode, 0);
}

// Bytes at offset of a file of the sandbox replaced.
void patch(Sandbox const& box, std::string const& path, size_t offset, std::string const& bytes) {
    std::string content = box.read(path);
    content.replace(offset, bytes.size(), bytes);
    box.write({.path = path, .content = content});
}

bool missing(std::vector<char const*> const& programs, std::string& which) {
    for (char const* p : programs)
        if (!testsupport::onPath(p)) {
            which = p;
            return true;
        }
    return false;
}

TEST(VelborcPrompts, EndOfInputAtAQuestionNamesItAndExits255) {
    struct Row {
        char const* what;
        std::vector<char const*> peers;
        std::function<void(Sandbox const&)> setup;
        std::vector<std::string> args;
        std::string question;  // after "(E255) Input ended with no answer to: "
        std::string kept{};    // a file the declined run leaves as it was ("old\n")
    } const rows[] = {
        {.what = "overwrite of an extracted file",
         .peers = {},
         .setup =
             [](Sandbox const& box) {
                 makeZip(box);
                 box.write({.path = "w/d/a.txt", .content = "old\n"});
             },
         .args = {"-extract", "a.zip", "d/"},
         .question = "Overwrite d/a.txt",
         .kept = "w/d/a.txt"},
        {.what = "the single embedded archive",
         .peers = {},
         .setup =
             [](Sandbox const& box) {
                 makeZip(box);
                 ASSERT_EQ(velborcIn(box, {"-add", "outer.zip", "a.zip"}).exitCode, 0);
             },
         .args = {"-extract", "outer.zip", "e/"},
         .question = "This archive contains a single archive file, a.zip. Do you want to "
                     "process the embedded archive instead"},
        {.what = "an end record on a later disk",
         .peers = {},
         .setup =
             [](Sandbox const& box) {
                 makeZip(box);
                 std::string const zip = box.read("w/a.zip");
                 size_t const end = zip.rfind("PK\x05\x06");
                 ASSERT_NE(end, std::string::npos);
                 // This disk and the directory's disk: 2 of a set.
                 patch(box, "w/a.zip", end + 4, std::string("\x02\x00\x02\x00", 4));
             },
         .args = {"-extract", "a.zip", "e/"},
         .question = "Enter the location of piece 1"},
        {.what = "a side question of -configuration",
         .peers = {},
         .setup = [](Sandbox const&) {},
         .args = {"-configuration", "-overwrite"},
         .question = "Apply specified Overwrite value for compression"},
        {.what = "-fix=OUT over a file",
         .peers = {},
         .setup =
             [](Sandbox const& box) {
                 makeZip(box);
                 box.write({.path = "w/out.zip", .content = "old\n"});
             },
         .args = {"-fix=out.zip", "a.zip"},
         .question = "Overwrite out.zip",
         .kept = "w/out.zip"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        std::string which;
        if (missing(row.peers, which)) {
            if (testsupport::inCI()) ADD_FAILURE() << which << " is not installed (CI=true)";
            std::cout << "[ SKIPPED  ] " << row.what << ": " << which << " is not installed\n";
            continue;
        }
        Sandbox box;
        fs::create_directories(box.path("w"));
        row.setup(box);
        Outcome const run = velborcIn(box, row.args);
        EXPECT_EQ(run.exitCode, 255) << run.output;
        std::string const text = folded(run.output);
        EXPECT_NE(text.find("VELBOR: (E255) Input ended with no answer to: " + row.question),
                  std::string::npos)
            << run.output;
        EXPECT_FALSE(run.holds("control-c")) << run.output;
        if (!row.kept.empty()) {
            EXPECT_EQ(box.read(row.kept), "old\n") << run.output;
        }
    }
}

// printf 'y\n' | velborc -extract ...: the answer on the pipe is taken, as
// yes | unzip takes it; an empty pipe declines at once.
TEST(VelborcPrompts, AnAnswerOnAPipeIsTaken) {
    struct Row {
        char const* what;
        std::string piped;
        int exitCode;
        std::string after;  // d/a.txt after the run
    } const rows[] = {
        {.what = "yes", .piped = "y\n", .exitCode = 1, .after = "new\n"},
        {.what = "no", .piped = "n\n", .exitCode = 9, .after = "old\n"},
        {.what = "nothing", .piped = "", .exitCode = 255, .after = "old\n"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        makeZip(box);
        box.write({.path = "w/d/a.txt", .content = "old\n"});
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], row.piped.data(), row.piped.size()),
                  static_cast<ssize_t>(row.piped.size()));
        close(fds[1]);
        pid_t const pid =
            box.start(Case{.args = {"-extract", "a.zip", "d/"}, .workdir = "w"}, fds[0]);
        close(fds[0]);
        Outcome const run = box.finish(pid);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
        EXPECT_EQ(box.read("w/d/a.txt"), row.after) << run.output;
        EXPECT_FALSE(run.holds("control-c")) << run.output;
    }
}

}  // namespace
