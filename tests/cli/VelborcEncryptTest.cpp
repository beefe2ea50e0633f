// Encryption of an Add as a user asks for it: -passphrase (a value, a list
// file or a prompt) writes entries unzip decrypts with that passphrase and
// with no other; a plain Add writes no encrypted entry; a run that asks for
// encryption and gets no passphrase fails and writes no archive.
#include <optional>
#include <ostream>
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

struct EncryptRow {
    char const* name;
    std::vector<std::string> args;  // run in w/, which holds f.txt and pw
    std::optional<std::string> input{};
    Expect expect;
    // The passphrase unzip must test the archive with; "" expects entries
    // that are not encrypted; null expects no archive at all.
    char const* passphrase = nullptr;
};

void PrintTo(EncryptRow const& row, std::ostream* out) {
    *out << row.name;
}

class VelborcEncrypt : public ::testing::TestWithParam<EncryptRow> {};

TEST_P(VelborcEncrypt, EncryptsOnlyWhatTheRunAsksFor) {
    EncryptRow const& row = GetParam();
    if (!onPath("unzip") || !onPath("zipinfo")) GTEST_SKIP() << "unzip and zipinfo are needed";
    Sandbox box;
    box.write(File{.path = "w/f.txt", .content = "plain text of the entry\n"});
    box.write(File{.path = "w/pw", .content = "from-a-file\n"});
    Outcome const run = box.run(Case{.args = row.args, .input = row.input, .workdir = "w"});
    velborc::expectRun(run, row.expect);

    std::string const archive = box.path("w/a.zip").string();
    if (!row.passphrase) {
        EXPECT_FALSE(box.exists("w/a.zip")) << run.output;
        return;
    }
    auto const info = runProgram({"zipinfo", "-v", archive});
    ASSERT_EQ(info.status, 0) << info.out;
    if (!*row.passphrase) {
        EXPECT_NE(info.out.find("not encrypted"), std::string::npos) << info.out;
        auto const tested =
            runProgram({"unzip", "-t", archive}, {.in = "/dev/null", .out = "", .err = ""});
        EXPECT_EQ(tested.status, 0) << tested.out;
        return;
    }
    EXPECT_EQ(info.out.find("not encrypted"), std::string::npos) << info.out;
    auto const right = runProgram({"unzip", "-P", row.passphrase, "-t", archive});
    EXPECT_EQ(right.status, 0) << right.out;
    auto const wrong = runProgram({"unzip", "-P", "not-it", "-t", archive});
    EXPECT_NE(wrong.status, 0) << wrong.out;
    auto const bytes = runProgram({"unzip", "-P", row.passphrase, "-p", archive, "f.txt"});
    EXPECT_EQ(bytes.out, "plain text of the entry\n");
}

EncryptRow const kEncryptRows[] = {
    {.name = "PassphraseValueEncryptsAndIsNeverShown",
     .args = {"-add", "-passphrase=s3cret-value", "a.zip", "f.txt"},
     .expect = {.exitCode = 0, .holds = {"Encrypting"}, .lacks = {"s3cret-value"}},
     .passphrase = "s3cret-value"},
    {.name = "PlainAddStaysUnencrypted",
     .args = {"-add", "a.zip", "f.txt"},
     .expect = {.exitCode = 0, .lacks = {"Encrypting", "Passphrase?"}},
     .passphrase = ""},
    {.name = "PassphraseFromAListFile",
     .args = {"-add", "-passphrase=@pw", "a.zip", "f.txt"},
     .expect = {.exitCode = 0, .lacks = {"from-a-file"}},
     .passphrase = "from-a-file"},
    {.name = "PassphraseAskedForShowsOnlyStars",
     .args = {"-add", "-passphrase", "a.zip", "f.txt"},
     .input = "typed-pw\ntyped-pw\n",
     .expect = {.exitCode = 0,
                .holds = {"Passphrase? ********", "Re-enter passphrase for verification"},
                .lacks = {"typed-pw"}},
     .passphrase = "typed-pw"},
    {.name = "EmptyAnswerFailsAndWritesNoArchive",
     .args = {"-add", "-passphrase", "a.zip", "f.txt"},
     .input = "\n",
     .expect = {.exitCode = 17, .velbor = "VELBOR: (E17) Error encrypting file: a.zip"}},
    {.name = "NoAnswerAtAllFailsAndWritesNoArchive",
     .args = {"-add", "-passphrase", "a.zip", "f.txt"},
     .expect = {.exitCode = 17, .velbor = "VELBOR: (E17) Error encrypting file: a.zip"}},
    {.name = "AnEmptyValueAsksAndFailsWithoutAnAnswer",
     .args = {"-add", "-passphrase=", "a.zip", "f.txt"},
     .expect = {.exitCode = 17, .velbor = "VELBOR: (E17) Error encrypting file: a.zip"}},
    {.name = "AnOverLongPassphraseIsRefusedWithoutShowingIt",
     .args = {"-add", "-passphrase=" + std::string(300, 'q'), "a.zip", "f.txt"},
     .expect = {.exitCode = 23,
                .velbor = "VELBOR: (E23) Suboption is too long: passphrase",
                .lacks = {"qqqq"}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, VelborcEncrypt, ::testing::ValuesIn(kEncryptRows),
                         [](auto const& info) { return std::string(info.param.name); });

// Entries encrypted by -add come back through -extract with the same
// passphrase and not with another.
TEST(VelborcEncryptRoundTrip, ExtractWithThePassphraseGivesTheBytesBack) {
    Sandbox box;
    box.write(File{.path = "w/f.txt", .content = "round trip\n"});
    Outcome const made =
        box.run(Case{.args = {"-add", "-passphrase=pw-one", "a.zip", "f.txt"}, .workdir = "w"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    Outcome const back = box.run(
        Case{.args = {"-extract", "-passphrase=pw-one", "a.zip", "../out/"}, .workdir = "w"});
    EXPECT_EQ(back.exitCode, 0) << back.output;
    EXPECT_EQ(box.read("out/f.txt"), "round trip\n");
    Outcome const wrong = box.run(
        Case{.args = {"-extract", "-passphrase=pw-two", "a.zip", "../bad/"}, .workdir = "w"});
    EXPECT_NE(wrong.exitCode, 0) << wrong.output;
    EXPECT_FALSE(box.exists("bad/f.txt"));
}

}  // namespace
