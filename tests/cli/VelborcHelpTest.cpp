// -help=OPTION as a user asks for it: the detail screen names, under its
// values, every value the option takes and the form of one that is no
// word, as the parser reads them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"

namespace {

// Each row becomes one test that runs velborc with -help= and the row's option in a sandbox of its
// own. The test cuts the output between two headings and looks for the row's texts in that cut
// alone, so a text printed elsewhere on the screen does not count.
struct HelpRow {
    char const* option;
    std::vector<std::string> names;  // each stands among the values
};

void PrintTo(HelpRow const& row, std::ostream* out) {
    *out << row.option;
}

// A trailing " - " ties a text to the place where the value is listed with its meaning, so the
// word force in running prose does not satisfy "force - ".
HelpRow const kHelpRows[] = {
    {.option = "span",
     .names = {"format", "quick", "wipe", "force - ", "-force - ", "1.44", "650", "64K", "4G"}},
    {.option = "path", .names = {"current - ", "none - ", "root, full - ", "specify - "}},
    {.option = "sort",
     .names = {"crc, -crc, +crc - ", "date", "extension", "name", "natural", "none", "ratio",
               "size", "comment", "descending"}},
    {.option = "after", .names = {"MMDDYYYY or MMDDYY", "DDMMYYYY", "-locale=disable"}},
    {.option = "before", .names = {"MMDDYYYY or MMDDYY"}},
    {.option = "ftp", .names = {"[user[:password]@]host[:port][/folder]"}},
    {.option = "mailto", .names = {"address[,address...]", "recipients - ", "@file - "}},
    {.option = "substitution", .names = {"{yyyy} - ", "{mm} - ", "{MM} - ", "{ampm}", "{id} - "}},
    {.option = "archiveeach", .names = {"A folder", "-archivetype", "-substitution"}},
    {.option = "avargs", .names = {"%s for the path to scan", "%e"}},
    {.option = "header", .names = {"text - the comment", "@file - ", "Header? "}},
    {.option = "overwrite", .names = {"prompt - ", "all - ", "never - ", "increment - "}},
};

class VelborcHelp : public testing::TestWithParam<HelpRow> {};

TEST_P(VelborcHelp, NamesTheValuesItTakes) {
    HelpRow const& row = GetParam();
    velborc::Outcome const run = velborc::run({.args = {std::string("-help=") + row.option}});
    ASSERT_EQ(0, run.exitCode) << run.output;
    size_t const from = run.output.find("AVAILABLE VALUE(S):");
    size_t const to = run.output.find("CONFIGURABLE?");
    ASSERT_NE(std::string::npos, from) << run.output;
    ASSERT_LT(from, to) << run.output;
    // The checks above come first because substr throws when from is npos. With from at 200 and to
    // at 900, values holds 700 characters, the first heading included.
    std::string const values = run.output.substr(from, to - from);
    for (std::string const& name : row.names)
        EXPECT_TRUE(testsupport::consoleHolds(values, name)) << name << "\n" << values;
}

INSTANTIATE_TEST_SUITE_P(Options, VelborcHelp, testing::ValuesIn(kHelpRows),
                         [](testing::TestParamInfo<HelpRow> const& info) {
                             // googletest takes only letters, digits and underscores here and
                             // wants each name once, so an option must be a plain word with a
                             // single row.
                             return std::string(info.param.option);
                         });

}  // namespace
