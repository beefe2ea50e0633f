// Name templates of a run with -substitution: the archive's name, the log
// file's name and the archive-each folder take the date of start-up, as a
// user sees them on disk after the run.
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"

namespace {

using velborc::Sandbox;

std::string today(char const* format) {
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, format, &local);
    return text;
}

struct TemplateRow {
    char const* name;
    std::vector<std::string> args;
    std::string made;  // the path after the run, with its date format in strftime's form
    std::string notMade = {};
};

void PrintTo(TemplateRow const& row, std::ostream* out) {
    *out << row.name;
}

TemplateRow const kTemplateRows[] = {
    {.name = "ArchiveName",
     .args = {"-add", "-substitution", "backup-{yyyy}{mm}{dd}.zip", "f.txt"},
     .made = "backup-%Y%m%d.zip",
     .notMade = "backup-.zip"},
    {.name = "LogFileName",
     .args = {"-add", "-substitution", "-log=log-{yyyy}.txt", "a.zip", "f.txt"},
     .made = "log-%Y.txt",
     .notMade = "log-.txt"},
    {.name = "ArchiveEachFolder",
     .args = {"-add", "-substitution", "-archiveeach=ad-{yyyy}", "f.txt"},
     .made = "ad-%Y/f.txt.zip",
     .notMade = "ad-{yyyy}"},
    {.name = "OffKeepsTheBraces",
     .args = {"-add", "backup-{yyyy}.zip", "f.txt"},
     .made = "backup-{yyyy}.zip"},
};

class VelborcNameTemplate : public testing::TestWithParam<TemplateRow> {};

TEST_P(VelborcNameTemplate, TakesTheDateOfStartUp) {
    TemplateRow const& row = GetParam();
    Sandbox box;
    velborc::Case c{.args = row.args, .files = {{.path = "f.txt", .content = "text\n"}}};
    std::string const before = today(row.made.c_str());
    auto const outcome = box.run(c);
    std::string const after = today(row.made.c_str());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_TRUE(box.exists(before) || box.exists(after)) << before << "\n" << outcome.output;
    if (!row.notMade.empty()) {
        EXPECT_FALSE(box.exists(row.notMade)) << outcome.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Substitution, VelborcNameTemplate, testing::ValuesIn(kTemplateRows),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
