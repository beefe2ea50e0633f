// The Fix command as a user runs it: a damaged archive made at test time
// by zip is rebuilt into a new archive that unzip tests clean, under the
// name given, typed or piped in (else the default one), which the run
// names; entries it cannot recover are named in a warning; a repair that
// recovers nothing, or that would write over its own input, fails with its
// code and leaves the input as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::onPath;
using testsupport::runProgram;
using velborc::Case;
using velborc::Expect;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;
namespace fs = std::filesystem;

// Lines that do not repeat, so that the second entry stays large once
// compressed and a cut inside it leaves the first entry whole.
std::string numberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(static_cast<long long>(i) * 7919 % 1000003) + " line\n";
    return text;
}

// w/good.zip (first.txt, then second.txt) made by zip, and w/cut.zip: its
// first cutAt bytes. A fatal failure when zip cannot make it.
void makeArchives(Sandbox const& box, size_t cutAt) {
    box.write(File{.path = "w/first.txt", .content = "first entry\n"});
    box.write(File{.path = "w/second.txt", .content = numberedLines(20000)});
    auto const made =
        runProgram({"sh", "-c", "cd \"$0\" && exec zip -q good.zip first.txt second.txt",
                    box.path("w").string()});
    ASSERT_EQ(made.status, 0) << "zip:\n" << made.out;
    std::string const whole = box.read("w/good.zip");
    ASSERT_GT(whole.size(), cutAt);
    box.write(File{.path = "w/cut.zip", .content = whole.substr(0, cutAt)});
}

int unzipTest(Sandbox const& box, std::string const& archive, std::string& out) {
    auto const tested = runProgram({"unzip", "-t", box.path(archive).string()});
    out = tested.out;
    return tested.status;
}

struct FixRow {
    char const* name;
    std::string archive;  // in w/
    std::string output;   // the Fix value; "" asks for a name
    std::optional<std::string> input{};
    std::vector<std::string> wrapper{};  // a shell that pipes the answers in
    std::vector<File> files{};           // made in HOME before the run
    Expect expect;
    std::vector<std::string> after{};  // names after the archive
    // The repaired archive (relative to HOME) and the entries unzip must
    // find tested OK in it; empty: none is made.
    std::string repaired{};
    std::vector<std::string> entries{};
};

void PrintTo(FixRow const& row, std::ostream* out) {
    *out << row.name;
}

class VelborcFix : public ::testing::TestWithParam<FixRow> {};

TEST_P(VelborcFix, RepairsIntoANewArchiveOrFailsWithItsCode) {
    FixRow const& row = GetParam();
    if (!onPath("zip") || !onPath("unzip")) GTEST_SKIP() << "zip and unzip are needed";
    Sandbox box;
    makeArchives(box, 3000);
    fs::create_directories(box.path("out"));
    if (HasFatalFailure()) return;
    box.write(File{.path = "w/junk.zip", .content = std::string(4000, 'j')});
    fs::create_symlink("cut.zip", box.path("w/alias.zip"));
    std::string const inputBefore = box.read("w/" + row.archive);

    std::vector<std::string> args = {row.output.empty() ? "-fix" : "-fix=" + row.output,
                                     row.archive};
    args.insert(args.end(), row.after.begin(), row.after.end());
    Outcome const run = box.run(Case{.args = args,
                                     .files = row.files,
                                     .input = row.input,
                                     .workdir = "w",
                                     .wrapper = row.wrapper});
    velborc::expectRun(run, row.expect);
    // The input is never written, whatever became of the repair.
    EXPECT_EQ(box.read("w/" + row.archive), inputBefore);

    if (row.repaired.empty()) return;
    std::string tested;
    ASSERT_EQ(unzipTest(box, row.repaired, tested), 0) << tested << "\n" << run.output;
    for (std::string const& entry : row.entries)
        EXPECT_NE(tested.find("testing: " + entry), std::string::npos) << tested;
    EXPECT_EQ(tested.find("second.txt") == std::string::npos,
              std::find(row.entries.begin(), row.entries.end(), "second.txt") == row.entries.end())
        << tested;
}

FixRow const kFixRows[] = {
    {.name = "WholeArchiveIsCopiedWithEveryEntry",
     .archive = "good.zip",
     .output = "fixed.zip",
     .expect = {.exitCode = 0,
                .holds = {"Copying File: first.txt", "Copying File: second.txt",
                          "Repaired archive written: fixed.zip"}},
     .repaired = "w/fixed.zip",
     .entries = {"first.txt", "second.txt"}},
    {.name = "CutArchiveKeepsWhatIsWholeAndNamesWhatIsLost",
     .archive = "cut.zip",
     .output = "../out/fixed.zip",
     .expect = {.exitCode = 1,
                .velbor = "VELBOR: (W58) Warning! Problem reading .ZIP file: second.txt"},
     .repaired = "out/fixed.zip",
     .entries = {"first.txt"}},
    // A script with nothing to answer from is not asked: the default name
    // is taken, and said.
    {.name = "NoNameGivenInAScriptGivesTheDefaultUnasked",
     .archive = "cut.zip",
     .output = "",
     .expect = {.exitCode = 1,
                .holds = {"Repaired archive written: qzfixed.zip"},
                .lacks = {"Enter a new .ZIP file name"}},
     .repaired = "w/qzfixed.zip",
     .entries = {"first.txt"}},
    // A name piped in answers the name question, not the overwrite question
    // of a default name that exists.
    {.name = "PipedNameIsTheOutput",
     .archive = "cut.zip",
     .output = "",
     .wrapper = {"sh", "-c", "printf 'fixed2\\n' | \"$@\"", "sh"},
     .files = {{.path = "w/qzfixed.zip", .content = "an earlier repair"}},
     .expect = {.exitCode = 1,
                .holds = {"Enter a new .ZIP file name", "Repaired archive written: fixed2.zip"},
                .filesAfter = {{.path = "w/qzfixed.zip", .content = "an earlier repair"}}},
     .repaired = "w/fixed2.zip",
     .entries = {"first.txt"}},
    {.name = "NameFromAFileOfAnswersIsTheOutput",
     .archive = "cut.zip",
     .output = "",
     .input = "typed\n",
     .expect = {.exitCode = 1,
                .holds = {"Repaired archive written: typed.zip"},
                .missingAfter = {"w/qzfixed.zip"}},
     .repaired = "w/typed.zip",
     .entries = {"first.txt"}},
    {.name = "NameWithoutExtensionGetsZip",
     .archive = "cut.zip",
     .output = "typed",
     .expect = {.exitCode = 1},
     .repaired = "w/typed.zip",
     .entries = {"first.txt"}},
    {.name = "OutputThatIsTheInputIsRefused",
     .archive = "cut.zip",
     .output = "./cut.zip",
     .expect = {.exitCode = 16,
                .velbor = "VELBOR: (E16) Cannot open file for write access: ./cut.zip",
                .holds = {"the repaired archive would be written over"}}},
    // "-fix cut.zip fixed.zip" names the output as -fix=fixed.zip does.
    {.name = "NameAfterTheArchiveIsTheOutput",
     .archive = "cut.zip",
     .output = "",
     .expect = {.exitCode = 1, .missingAfter = {"w/qzfixed.zip"}},
     .after = {"named.zip"},
     .repaired = "w/named.zip",
     .entries = {"first.txt"}},
    {.name = "TwoNamesAfterTheArchiveAreRefused",
     .archive = "cut.zip",
     .output = "",
     .expect = {.exitCode = 4,
                .holds = {"is not used"},
                .missingAfter = {"w/qzfixed.zip", "w/one.zip", "w/two.zip"}},
     .after = {"one.zip", "two.zip"}},
    {.name = "OutputThatLinksToTheInputIsRefused",
     .archive = "cut.zip",
     .output = "alias.zip",
     .expect = {.exitCode = 16,
                .velbor = "VELBOR: (E16) Cannot open file for write access: alias.zip"}},
    {.name = "OutputInAMissingFolderIsAnError",
     .archive = "cut.zip",
     .output = "no/such/fixed.zip",
     .expect = {.exitCode = 16,
                .velbor = "VELBOR: (E16) Cannot open file for write access: no/such/fixed.zip"}},
    {.name = "NothingRecoverableIsAnErrorAndWritesNothing",
     .archive = "junk.zip",
     .output = "fixed.zip",
     .expect = {.exitCode = 150,
                .velbor = "VELBOR: (E150) Errors encountered reading ZIP archive",
                .missingAfter = {"w/fixed.zip"}}},
    {.name = "MissingArchiveIsAnError",
     .archive = "none.zip",
     .output = "fixed.zip",
     .expect = {.exitCode = 13,
                .velbor = "VELBOR: (E13) Cannot open file: none.zip",
                .missingAfter = {"w/fixed.zip"}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, VelborcFix, ::testing::ValuesIn(kFixRows),
                         [](auto const& info) { return std::string(info.param.name); });

// A repair into a file that exists replaces it only once it is complete:
// a failed repair leaves the old file byte for byte.
// An existing output is replaced only when the overwrite rule allows it,
// and even then a repair that fails leaves it as it was.
TEST(VelborcFixTarget, AFailedRepairLeavesAnExistingOutputAlone) {
    Sandbox box;
    box.write(File{.path = "w/junk.zip", .content = std::string(4000, 'j')});
    box.write(File{.path = "w/fixed.zip", .content = "old output"});
    Outcome const asked = box.run(Case{.args = {"-fix=fixed.zip", "junk.zip"}, .workdir = "w"});
    EXPECT_EQ(asked.exitCode, 255) << asked.output;
    EXPECT_EQ(box.read("w/fixed.zip"), "old output");
    Outcome const allowed =
        box.run(Case{.args = {"-fix=fixed.zip", "-overwrite=all", "junk.zip"}, .workdir = "w"});
    EXPECT_EQ(allowed.exitCode, 150) << allowed.output;
    EXPECT_EQ(box.read("w/fixed.zip"), "old output");
}

}  // namespace
