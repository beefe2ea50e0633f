// Options that would be taken and do nothing: a server address whose port
// is not a port number, and a trap host without a community, are refused
// before anything is written, and an
// option that needs another one, given without it, is named in a warning
// that makes the exit code non-zero. Questions answered from a pipe, one
// line an answer, take each line once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"

namespace {

using velborc::Case;
using velborc::Sandbox;

// How often text stands in the output.
size_t countOf(std::string const& output, std::string const& text) {
    size_t count = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++count;
    return count;
}

struct EffectRow {
    char const* name;
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // the output holds it, as the console wraps it
    bool archiveWritten;  // a.zip exists after the run
};

void PrintTo(EffectRow const& row, std::ostream* out) {
    *out << row.name;
}

std::vector<std::string> adding(std::vector<std::string> options) {
    options.insert(options.begin(), "-add");
    options.insert(options.end(), {"a.zip", "a.txt"});
    return options;
}

EffectRow const kRows[] = {
    {.name = "MailServerPortNotANumber",
     .args =
         adding({"-mailserver=mail.invalid:abc", "-mailfrom=a@b.example", "-mailto=c@d.example"}),
     .exitCode = 5,
     .message = "(E5) Unknown or illegal sub-option - mailserver",
     .archiveWritten = false},
    {.name = "MailServerPortZero",
     .args = adding({"-mailserver=mail.invalid:0", "-mailfrom=a@b.example", "-mailto=c@d.example"}),
     .exitCode = 5,
     .message = "(E5) Unknown or illegal sub-option - mailserver",
     .archiveWritten = false},
    {.name = "FtpPortNotANumber",
     .args = adding({"-ftp=ftp.invalid:abc/up"}),
     .exitCode = 5,
     .message = "(E5) Unknown or illegal sub-option - ftp",
     .archiveWritten = false},
    {.name = "SnmpTrapHostPortNotANumber",
     .args = adding({"-log=snmp", "-snmptraphost=public@traps.invalid:abc"}),
     .exitCode = 5,
     .message = "(E5) Unknown or illegal sub-option - snmptraphost=public@traps.invalid:abc",
     .archiveWritten = false},
    // No trap goes out without a community, and none is built in.
    {.name = "SnmpTrapHostWithoutCommunity",
     .args = adding({"-log=snmp", "-snmptraphost=127.0.0.1:9"}),
     .exitCode = 5,
     .message = "(E5) Unknown or illegal sub-option - snmptraphost=127.0.0.1:9",
     .archiveWritten = false},
    {.name = "TimestampWithoutSign",
     .args = adding({"-ts=http://127.0.0.1:9/tsa"}),
     .exitCode = 1,
     .message = "Warning! TS has no effect without Sign.",
     .archiveWritten = true},
    {.name = "SnmpTrapHostWithoutLogSnmp",
     .args = adding({"-snmptraphost=public@127.0.0.1:9"}),
     .exitCode = 1,
     .message = "Warning! SnmpTrapHost has no effect without Log=snmp.",
     .archiveWritten = true},
};

class VelborcOptionEffect : public testing::TestWithParam<EffectRow> {};

TEST_P(VelborcOptionEffect, NamesTheOptionWithItsExitCode) {
    EffectRow const& row = GetParam();
    Sandbox box;
    box.write({.path = "a.txt", .content = "some text\n"});
    velborc::Outcome const run = box.run({.args = row.args});
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    EXPECT_TRUE(run.holds(row.message)) << "missing: " << row.message << "\n" << run.output;
    EXPECT_EQ(box.exists("a.zip"), row.archiveWritten) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Rows, VelborcOptionEffect, testing::ValuesIn(kRows),
                         [](testing::TestParamInfo<EffectRow> const& info) {
                             return std::string(info.param.name);
                         });

// A name typed at the overwrite question is the new name of that file, in
// its own folder; the line end after the key is no empty name.
TEST(VelborcPipedAnswers, ARenamedFileStaysBesideTheOneItReplaces) {
    Sandbox box;
    box.write({.path = "src/d/sub/f.txt", .content = "new\n"});
    ASSERT_EQ(
        box.run(Case{.args = {"-add", "-directories", "../a.zip", "d"}, .workdir = "src"}).exitCode,
        0);
    box.write({.path = "out/d/sub/f.txt", .content = "old\n"});
    velborc::Outcome const run = box.run(
        Case{.args = {"-extract", "-directories", "a.zip", "out/"}, .input = "r\nnewname.txt\n"});
    ASSERT_TRUE(box.exists("out/d/sub/newname.txt")) << run.output;
    EXPECT_EQ(box.read("out/d/sub/newname.txt"), "new\n");
    EXPECT_EQ(box.read("out/d/sub/f.txt"), "old\n");
    EXPECT_FALSE(box.exists("out/newname.txt")) << run.output;
}

// Each question of the configuration command shows once when every
// answer is a line of the pipe.
TEST(VelborcPipedAnswers, EachConfigurationQuestionShowsOnce) {
    Sandbox box;
    velborc::Outcome const run =
        box.run(Case{.args = {"-configuration", "-larger=10"}, .input = "y\ny\n"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(countOf(run.output, "Apply specified Larger value for compression"), 1u)
        << run.output;
    EXPECT_EQ(countOf(run.output, "Apply specified Larger value for extraction"), 1u) << run.output;
}

}  // namespace
