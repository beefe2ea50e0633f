// An option file in HOME that cannot be taken: every run names it and why
// and goes on with the defaults, and -configuration never writes over it.
// The file -altconfig names is the only source of saved secrets. A saved
// passphrase that is ignored never leaves a run's files in the clear.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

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
    // The save names the cause the load found, not only that it failed.
    std::string const subject = "The option file ";
    ASSERT_EQ(row.why.rfind(subject, 0), 0u);
    EXPECT_TRUE(
        saved.holds("(E16) Option file not saved over, as it " + row.why.substr(subject.size())))
        << saved.output;
    EXPECT_EQ(box.read("velborc.xml"), row.content);
}

INSTANTIATE_TEST_SUITE_P(OptionFiles, VelborcBadOptionFile, testing::ValuesIn(kBadFiles),
                         [](auto const& info) { return std::string(info.param.name); });

// unzip's verdict on the entry of archive: encrypted and opened by
// passphrase, or not encrypted when passphrase is null or empty.
void expectOpensWith(std::string const& archive, char const* passphrase,
                     std::string const& output) {
    bool const encrypted = passphrase && *passphrase;
    auto const details = testsupport::runProgram({"unzip", "-Z", "-v", archive});
    ASSERT_EQ(details.status, 0) << details.out;
    std::smatch status;
    ASSERT_TRUE(std::regex_search(details.out, status, std::regex("file security status: +(.*)")))
        << details.out;
    EXPECT_EQ(status[1], encrypted ? "encrypted" : "not encrypted") << output;
    if (encrypted) {
        auto const test = testsupport::runProgram({"unzip", "-t", "-P", passphrase, archive},
                                                  {"", "/dev/null", ""});
        EXPECT_EQ(test.status, 0) << test.out;
    }
}

struct AltSecretRow {
    char const* name;
    char const* altPassphrase;  // saved into alt.xml; null: a copy of HOME's, emptied
    char const* opens;          // the passphrase that opens the entry; null: not encrypted
};

void PrintTo(AltSecretRow const& row, std::ostream* out) {
    *out << row.name;
}

AltSecretRow const kAltSecretRows[] = {
    {.name = "EmptiedInACopyOfHomes", .altPassphrase = nullptr, .opens = nullptr},
    {.name = "ItsOwn", .altPassphrase = "0ther-s3cr3t", .opens = "0ther-s3cr3t"},
};

class VelborcAltConfigSecret : public testing::TestWithParam<AltSecretRow> {};

// HOME's option file saves a passphrase; a run with -altconfig encrypts
// with the alternative file's passphrase only, and not at all when that
// file's is empty.
TEST_P(VelborcAltConfigSecret, ComesFromTheFileInForceOnly) {
    AltSecretRow const& row = GetParam();
    QZ_REQUIRE_PEER("unzip");
    Sandbox box;
    box.write({.path = "f.txt", .content = "text\n"});
    auto const home =
        box.run(velborc::Case{.args = {"-configuration", "-add", "-passphrase=s3cr3t"}});
    ASSERT_EQ(home.exitCode, 0) << home.output;
    if (row.altPassphrase) {
        box.write({.path = "alt.xml", .content = "", .mode = 0600});
        auto const alt =
            box.run(velborc::Case{.args = {"-configuration", "-altconfig=alt.xml", "-add",
                                           std::string("-passphrase=") + row.altPassphrase}});
        ASSERT_EQ(alt.exitCode, 0) << alt.output;
    } else {
        std::string const saved = box.read("velborc.xml");
        std::regex const passphrase(R"((<encrypt_profile [^>]* passphrase=")[^"]+")");
        std::string const emptied = std::regex_replace(saved, passphrase, "$1\"");
        ASSERT_NE(emptied, saved) << "no saved passphrase in\n" << saved;
        box.write({.path = "alt.xml", .content = emptied, .mode = 0600});
    }
    auto const add =
        box.run(velborc::Case{.args = {"-altconfig=alt.xml", "-add", "x.zip", "f.txt"}});
    ASSERT_EQ(add.exitCode, 0) << add.output;
    expectOpensWith(box.path("x.zip").string(), row.opens, add.output);
}

INSTANTIATE_TEST_SUITE_P(OptionFiles, VelborcAltConfigSecret, testing::ValuesIn(kAltSecretRows),
                         [](auto const& info) { return std::string(info.param.name); });

struct IgnoredSecretRow {
    char const* name;
    std::vector<std::string> args;       // the Add, run in HOME
    std::optional<std::string> input{};  // its standard input; none: /dev/null
    bool ownedByNobody = false;          // else the file is made readable by others
    bool existing = false;               // x.zip, a plain archive of old.txt, is there before
    int exitCode;
    char const* opens;  // the passphrase the entry opens with; "": plain; null: x.zip as before
};

void PrintTo(IgnoredSecretRow const& row, std::ostream* out) {
    *out << row.name;
}

class VelborcIgnoredSecret : public testing::TestWithParam<IgnoredSecretRow> {};

constexpr char kIgnoredNoTerminal[] =
    "VELBOR: (E17) Error encrypting file: x.zip, the passphrase saved in the option file is "
    "ignored (others can read the file or it belongs to another user) and there is no terminal "
    "to ask for one";

// HOME's option file saves a passphrase, then others may read it or another
// user owns it: its passphrase is ignored, and a run that would have
// encrypted with it never stores the files in the clear. Without a
// terminal to ask on (a script's input is no answer) it ends before
// anything is written; a passphrase the command line gives, or its negated
// form, decides instead.
TEST_P(VelborcIgnoredSecret, NeverLeavesTheFilesInTheClear) {
    IgnoredSecretRow const& row = GetParam();
    QZ_REQUIRE_PEER("unzip");
    Sandbox box;
    box.write({.path = "f.txt", .content = "text\n"});
    box.write({.path = "old.txt", .content = "old\n"});
    if (row.existing) {
        auto const plain = box.run(velborc::Case{.args = {"-add", "x.zip", "old.txt"}});
        ASSERT_EQ(plain.exitCode, 0) << plain.output;
    }
    std::string const before = box.read("x.zip");
    auto const saved =
        box.run(velborc::Case{.args = {"-configuration", "-add", "-passphrase=s3cr3t"}});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    std::string const file = box.path("velborc.xml").string();
    if (row.ownedByNobody) {
        if (geteuid() != 0) GTEST_SKIP() << "only root gives a file to another user";
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    } else {
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    }
    auto const add = box.run(velborc::Case{.args = row.args, .input = row.input});
    EXPECT_EQ(add.exitCode, row.exitCode) << add.output;
    EXPECT_TRUE(add.holds("the passwords and passphrases stored in it are ignored")) << add.output;
    if (!row.opens) {
        EXPECT_TRUE(add.holds(kIgnoredNoTerminal)) << add.output;
        EXPECT_EQ(box.exists("x.zip"), row.existing);
        EXPECT_EQ(box.read("x.zip"), before);
        return;
    }
    expectOpensWith(box.path("x.zip").string(), row.opens, add.output);
}

IgnoredSecretRow const kIgnoredSecretRows[] = {
    {.name = "NoTerminalWritesNothing",
     .args = {"-add", "x.zip", "f.txt"},
     .exitCode = 17,
     .opens = nullptr},
    {.name = "ALineOnStandardInputIsNoAnswer",
     .args = {"-add", "x.zip", "f.txt"},
     .input = "typed-pw\ntyped-pw\n",
     .exitCode = 17,
     .opens = nullptr},
    {.name = "AnArchiveToUpdateIsLeftAsItWas",
     .args = {"-add", "x.zip", "f.txt"},
     .existing = true,
     .exitCode = 17,
     .opens = nullptr},
    {.name = "AFileOfAnotherUser",
     .args = {"-add", "x.zip", "f.txt"},
     .ownedByNobody = true,
     .exitCode = 17,
     .opens = nullptr},
    {.name = "APassphraseGivenEncrypts",
     .args = {"-add", "-passphrase=given-pw", "x.zip", "f.txt"},
     .exitCode = 0,
     .opens = "given-pw"},
    {.name = "TheNegatedPassphraseStoresInTheClear",
     .args = {"-add", "--passphrase", "x.zip", "f.txt"},
     .exitCode = 0,
     .opens = ""},
};

INSTANTIATE_TEST_SUITE_P(OptionFiles, VelborcIgnoredSecret, testing::ValuesIn(kIgnoredSecretRows),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
