// Values an option cannot use end the run or are named, never passed over:
// a rename rule that does not compile, on the command line or as a line of
// a rules file, ends the run with E5 before anything is written; a text
// file for -header or -mailbody that is a folder, or none at all, warns
// that it cannot be opened as a missing file does, and is never read as an
// empty text (an empty header is asked for with "Header?").
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::runProgram;
using velborc::Case;
using velborc::Expect;
using velborc::File;
using velborc::Sandbox;

struct ValueRow {
    char const* name;
    std::vector<std::string> args;  // run in w/, which holds f2019.txt and the folder somedir/
    std::vector<File> files{};      // more files, relative to w/
    Expect expect;
    char const* entries = nullptr;  // what unzip -Z1 lists of w/a.zip; null: no archive
};

void PrintTo(ValueRow const& row, std::ostream* out) {
    *out << row.name;
}

class VelborcUnusableValue : public testing::TestWithParam<ValueRow> {};

TEST_P(VelborcUnusableValue, AValueThatCannotBeUsedIsNeverPassedOver) {
    ValueRow const& row = GetParam();
    QZ_REQUIRE_PEER("unzip");
    Sandbox box;
    box.write({.path = "w/f2019.txt", .content = "report\n"});
    box.write({.path = "w/somedir/"});
    for (File f : row.files) {
        f.path = "w/" + f.path;
        box.write(f);
    }
    auto const run = box.run(Case{.args = row.args, .workdir = "w"});
    velborc::expectRun(run, row.expect);
    if (!row.entries) {
        EXPECT_FALSE(box.exists("w/a.zip")) << run.output;
        return;
    }
    auto const listed = runProgram({"unzip", "-Z1", box.path("w/a.zip").string()});
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_EQ(listed.out, row.entries) << run.output;
}

Expect const kRefusedRule = {.exitCode = 5, .velbor = "VELBOR: (E5) Unknown or illegal sub-option"};
Expect const kCannotOpenFolder = {.exitCode = 1,
                                  .velbor = "VELBOR: (W8) Warning! Cannot open file: somedir",
                                  .lacks = {"Header?"}};

ValueRow const kRows[] = {
    {.name = "ARuleThatCompilesRenames",
     .args = {"-add", "a.zip", "f2019.txt", "-rename=/f2019/x/"},
     .expect = {.exitCode = 0, .noVelbor = true},
     .entries = "x.txt\n"},
    {.name = "ARuleOfARulesFileRenames",
     .args = {"-add", "a.zip", "f2019.txt", "-rename=@rules.txt"},
     .files = {{.path = "rules.txt", .content = "/f2019/y/\n"}},
     .expect = {.exitCode = 0, .noVelbor = true},
     .entries = "y.txt\n"},
    {.name = "AnUpperCaseFlagIsNoRule",
     .args = {"-add", "a.zip", "f2019.txt", "-rename=/A/x/I"},
     .expect = {.exitCode = 5,
                .velbor = "VELBOR: (E5) Unknown or illegal sub-option - rename=/A/x/I"}},
    {.name = "ALetterAsDelimiterThatNeverComesBackIsNoRule",
     .args = {"-add", "a.zip", "f2019.txt", "-rename=s/f2019/x/"},
     .expect = kRefusedRule},
    {.name = "APatternThatDoesNotCompileIsNoRule",
     .args = {"-add", "a.zip", "f2019.txt", "-rename=/[/x/"},
     .expect = kRefusedRule},
    {.name = "ALineOfARulesFileThatDoesNotCompile",
     .args = {"-add", "a.zip", "f2019.txt", "-rename=@rules.txt"},
     .files = {{.path = "rules.txt", .content = "/f2019/y/\n/[/x/\n"}},
     .expect = {.exitCode = 5, .velbor = "VELBOR: (E5) Unknown or illegal sub-option - Rename"}},
    {.name = "AHeaderFileThatIsAFolder",
     .args = {"-add", "a.zip", "f2019.txt", "-header=@somedir"},
     .expect = kCannotOpenFolder,
     .entries = "f2019.txt\n"},
    {.name = "AHeaderFileNotNamed",
     .args = {"-add", "a.zip", "f2019.txt", "-header=@"},
     .expect = {.exitCode = 1,
                .velbor = "VELBOR: (W8) Warning! Cannot open file: <no file specified>",
                .lacks = {"Header?"}},
     .entries = "f2019.txt\n"},
    {.name = "AMailBodyFileThatIsAFolder",
     .args = {"-add", "a.zip", "f2019.txt", "-mailbody=@somedir"},
     .expect = kCannotOpenFolder,
     .entries = "f2019.txt\n"},
    // A folder gives what a file that is not there gives.
    {.name = "AMailBodyFileThatIsMissing",
     .args = {"-add", "a.zip", "f2019.txt", "-mailbody=@nofile"},
     .expect = {.exitCode = 1, .velbor = "VELBOR: (W8) Warning! Cannot open file: nofile"},
     .entries = "f2019.txt\n"},
};

INSTANTIATE_TEST_SUITE_P(Values, VelborcUnusableValue, testing::ValuesIn(kRows),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
