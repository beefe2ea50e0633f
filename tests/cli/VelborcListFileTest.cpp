// Include lists as a user writes them by hand: the blanks and tabs around a
// line, its line ends and blank lines are not part of the values, and a line
// of 1,024 bytes or more ends the run with E23.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::onPath;
using testsupport::runProgram;
using velborc::Case;
using velborc::Sandbox;

struct ListRow {
    char const* name;
    std::string list{};     // the bytes of files.lst
    std::string entries{};  // what unzip -Z1 lists (in the archive's order)
    int exitCode = 0;
    std::string velbor{};  // the last "VELBOR:" line begins with it; "": none at all
};

void PrintTo(ListRow const& row, std::ostream* out) {
    *out << row.name;
}

// A line of exactly size bytes whose value is s1.txt, padded by blanks
// before it or after it.
std::string padded(size_t size, bool before) {
    std::string const value = "s1.txt";
    std::string const blanks(size - value.size(), ' ');
    return before ? blanks + value : value + blanks;
}

ListRow const kRows[] = {
    {.name = "TrailingBlanksAndTabsLf",
     .list = "s1.txt  \ns3.txt\t \n",
     .entries = "s1.txt\ns3.txt\n"},
    {.name = "TrailingBlanksCrLf",
     .list = "s3.txt  \r\ns2.txt\t\r\n",
     .entries = "s2.txt\ns3.txt\n"},
    {.name = "LeadingBlanksAndTabs", .list = "  s1.txt\n\t s2.txt", .entries = "s1.txt\ns2.txt\n"},
    {.name = "CrAloneEndsALine", .list = "s1.txt \rs2.txt\r", .entries = "s1.txt\ns2.txt\n"},
    {.name = "BlankLinesAreSkipped", .list = "\n \t\n\r\n\rs1.txt\n\n   \n", .entries = "s1.txt\n"},
    {.name = "BlanksInsideAValueStay",
     .list = "\t two words.txt  \n",
     .entries = "two words.txt\n"},
    {.name = "ALineOf1023BytesIsTaken",
     .list = padded(1023, true) + "\n" + padded(1023, false) + "\r\ns2.txt\n",
     .entries = "s1.txt\ns2.txt\n"},
    {.name = "ALineOf1024BytesIsTooLong",
     .list = "s2.txt\n" + padded(1024, true) + "\ns3.txt\n",
     .exitCode = 23,
     .velbor = "VELBOR: (E23) Suboption is too long: Include"},
    {.name = "TrailingBlanksCountTowardsTheLimit",
     .list = padded(1024, false) + "\r\n",
     .exitCode = 23,
     .velbor = "VELBOR: (E23) Suboption is too long: Include"},
};

class VelborcListFile : public testing::TestWithParam<ListRow> {};

TEST_P(VelborcListFile, TakesTheValuesOfTheLines) {
    ListRow const& row = GetParam();
    Sandbox box;
    auto const run = box.run(Case{.args = {"-add", "a.zip", "@files.lst"},
                                  .files = {{.path = "w/s1.txt", .content = "one\n"},
                                            {.path = "w/s2.txt", .content = "two\n"},
                                            {.path = "w/s3.txt", .content = "three\n"},
                                            {.path = "w/two words.txt", .content = "2 w\n"},
                                            {.path = "w/files.lst", .content = row.list}},
                                  .workdir = "w"});
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    if (row.velbor.empty()) {
        EXPECT_TRUE(run.velborLines.empty()) << run.output;
    } else {
        EXPECT_EQ(run.lastVelborLine().rfind(row.velbor, 0), 0u) << run.output;
        EXPECT_FALSE(box.exists("w/a.zip"));
        return;
    }
    if (!onPath("unzip")) GTEST_SKIP() << "unzip is not installed";
    auto const listed = runProgram({"unzip", "-Z1", box.path("w/a.zip").string()});
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_EQ(listed.out, row.entries);
}

INSTANTIATE_TEST_SUITE_P(Lines, VelborcListFile, testing::ValuesIn(kRows),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
