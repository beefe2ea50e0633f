// An option file in HOME that cannot be taken: every run names it and why
// and goes on with the defaults, and -configuration never writes over it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"

namespace {

using velborc::Sandbox;

struct BadFileRow {
    char const* name;
    std::string content;
    std::string why;  // the reason printed after the file's name
};

void PrintTo(BadFileRow const& row, std::ostream* out) {
    *out << row.name;
}

BadFileRow const kBadFiles[] = {
    {.name = "UnmatchedTag",
     .content = "<velbor><a></b></velbor>",
     .why = "The option file is not a valid XML document: Unmatched end tag at line 1, column 16"},
    {.name = "NotXml",
     .content = "garbage & < >",
     .why = "The option file is not a valid XML document: Missing start tag name"},
    // Another program's document: a save would have added the settings to it.
    {.name = "NoSettingsElement",
     .content = "<velborc><broken",
     .why = "The option file holds no velbor settings element"},
};

class VelborcBadOptionFile : public testing::TestWithParam<BadFileRow> {};

TEST_P(VelborcBadOptionFile, IsNamedAndKept) {
    BadFileRow const& row = GetParam();
    Sandbox box;
    box.write({.path = "velborc.xml", .content = row.content, .mode = 0600});
    box.write({.path = "f.txt", .content = "text\n"});
    std::string const named = box.path("velborc.xml").string() + ": ";
    auto const add = box.run(velborc::Case{.args = {"-add", "a.zip", "f.txt"}});
    EXPECT_EQ(add.exitCode, 0) << add.output;
    EXPECT_TRUE(add.holds(named + row.why)) << add.output;
    auto const saved = box.run(velborc::Case{.args = {"-configuration", "-add", "-level=3"}});
    EXPECT_EQ(saved.exitCode, 16) << saved.output;
    EXPECT_TRUE(saved.holds(named + "the option file could not be read")) << saved.output;
    EXPECT_EQ(box.read("velborc.xml"), row.content);
}

INSTANTIATE_TEST_SUITE_P(OptionFiles, VelborcBadOptionFile, testing::ValuesIn(kBadFiles),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
