// velborc started as "pgp" and as "ebs", as a user starts it (a link of
// that name to the program), against the native runs each command line
// stands for: the same extracted files, output and exit code. The spelling
// rules of both syntaxes and their errors; their help; their secrets never
// in /proc; the stored name of a message never leading out of the target.
// The Add of both makes OpenPGP messages only by encryption or signature,
// which the message writer does not offer yet: those rows check that the
// run ends as its native run ends. Against gpg's keys and messages: the
// standard streams, output folders, stored names that are not UTF-8, and
// the cause each failing run names.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/FileBytes.h"
#include "tests/support/GnupgHome.h"

namespace {

using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;
namespace fs = std::filesystem;

enum class Syntax { Pgp, Ebs };

// A sandbox with the two program names and three messages made by the
// native syntax: m.pgp (a.txt), n.pgp (b.txt) and t.pgp (a tree as a tar).
class CompatibilityRuns : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(box.path("bin"));
        fs::create_symlink(VELBORC_PATH, box.path("bin/pgp"));
        fs::create_symlink(VELBORC_PATH, box.path("bin/ebs"));
        for (File const& f :
             std::vector<File>{{.path = "src/a.txt", .content = "alpha\n"},
                               {.path = "src/b.txt", .content = "beta\n"},
                               {.path = "src/tree/top.txt", .content = "top\n"},
                               {.path = "src/tree/sub/low.txt", .content = "low\n"}})
            box.write(f);
        make({"-add", "-archivetype=pgp", "-noarchiveextension", "../m.pgp", "a.txt"});
        make({"-add", "-archivetype=pgp", "-noarchiveextension", "../n.pgp", "b.txt"});
        make({"-add", "-archivetype=pgp", "-noarchiveextension", "-recurse", "-directories",
              "../t.pgp", "tree/*"});
    }
    void make(std::vector<std::string> args) {
        Outcome const made = box.run({.args = std::move(args), .workdir = "src"});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    Outcome compat(Syntax syntax, std::vector<std::string> args, std::string const& workdir,
                   std::optional<std::string> input = std::nullopt,
                   std::vector<std::string> env = {}) {
        std::string const program = box.path(syntax == Syntax::Pgp ? "bin/pgp" : "bin/ebs");
        return box.run({.args = std::move(args),
                        .input = std::move(input),
                        .env = std::move(env),
                        .workdir = workdir,
                        .program = program});
    }
    Outcome native(std::vector<std::string> args, std::string const& workdir,
                   std::optional<std::string> input = std::nullopt) {
        return box.run({.args = std::move(args), .input = std::move(input), .workdir = workdir});
    }

    // The files below a folder of the sandbox, by path relative to it.
    static std::map<std::string, std::string> filesBelow(Outcome const& run,
                                                         std::string const& folder) {
        std::map<std::string, std::string> found;
        for (auto const& [path, bytes] : run.filesAfter)
            if (path.rfind(folder + "/", 0) == 0) found[path.substr(folder.size() + 1)] = bytes;
        return found;
    }

    Sandbox box;
};

struct ExtractRow {
    char const* name;
    Syntax syntax;
    std::vector<std::string> args;
    // The native runs it stands for, one after the other.
    std::vector<std::vector<std::string>> native;
    std::vector<File> before{};   // made in both folders first, relative to them
    bool messageOnInput = false;  // m.pgp on standard input
};

std::vector<ExtractRow> const kExtractRows = {
    {.name = "PgpNamesTheItemAfterTheMessage",
     .syntax = Syntax::Pgp,
     .args = {"../m.pgp"},
     .native = {{"-extract", "-usepgpname", "../m.pgp"}}},
    {.name = "PgpPKeepsTheStoredName",
     .syntax = Syntax::Pgp,
     .args = {"-p", "../m.pgp"},
     .native = {{"-extract", "../m.pgp"}}},
    {.name = "PgpDecryptToAnOutputName",
     .syntax = Syntax::Pgp,
     .args = {"-d", "../m.pgp", "-o", "out.txt"},
     .native = {{"-extract", "-usepgpname", "-rename=|[^/]+$|out.txt|", "../m.pgp"}}},
    // The form pgp's help shows: no letters before the output name.
    {.name = "PgpOutputNameWithoutACluster",
     .syntax = Syntax::Pgp,
     .args = {"../m.pgp", "-o", "out.txt"},
     .native = {{"-extract", "-usepgpname", "-rename=|[^/]+$|out.txt|", "../m.pgp"}}},
    {.name = "PgpOutputNameInAFolder",
     .syntax = Syntax::Pgp,
     .args = {"../m.pgp", "-d", "-o", "sub/out.txt"},
     .native = {{"-extract", "-usepgpname", "-rename=|[^/]+$|out.txt|", "../m.pgp", "sub/"}}},
    {.name = "PgpFilterReadsStandardInputToAnOutputName",
     .syntax = Syntax::Pgp,
     .args = {"-pf", "-o", "out.txt"},
     .native = {{"-extract", "-archivetype=pgp", "-rename=|[^/]+$|out.txt|", "-"}},
     .messageOnInput = true},
    {.name = "PgpTarInside",
     .syntax = Syntax::Pgp,
     .args = {"-pd", "../t.pgp"},
     .native = {{"-extract", "../t.pgp"}}},
    {.name = "PgpForceOverwrites",
     .syntax = Syntax::Pgp,
     .args = {"../m.pgp", "+Force"},
     .native = {{"-extract", "-usepgpname", "-overwrite=all", "../m.pgp"}},
     .before = {{.path = "m", .content = "old\n"}}},
    {.name = "PgpWithoutForceKeepsTheFile",
     .syntax = Syntax::Pgp,
     .args = {"../m.pgp"},
     .native = {{"-extract", "-usepgpname", "../m.pgp"}},
     .before = {{.path = "m", .content = "old\n"}}},
    {.name = "EbsMessagesAreTheWords",
     .syntax = Syntax::Ebs,
     .args = {"../m.pgp", "../n.pgp"},
     .native = {{"-extract", "../m.pgp"}, {"-extract", "../n.pgp"}}},
    {.name = "EbsPatternIntoAFolder",
     .syntax = Syntax::Ebs,
     .args = {"--decrypt", "../?.pgp", "-o", "x/"},
     .native = {{"-extract", "../m.pgp", "x/"},
                {"-extract", "../n.pgp", "x/"},
                {"-extract", "../t.pgp", "x/"}}},
    {.name = "EbsOneMessageToAnOutputName",
     .syntax = Syntax::Ebs,
     .args = {"-d", "../m.pgp", "--output", "e.txt"},
     .native = {{"-extract", "-rename=|[^/]+$|e.txt|", "../m.pgp"}}},
    {.name = "EbsPreserveName",
     .syntax = Syntax::Ebs,
     .args = {"-d", "--preserve-name", "../m.pgp"},
     .native = {{"-extract", "-usepgpname", "../m.pgp"}}},
    {.name = "EbsDiscardPaths",
     .syntax = Syntax::Ebs,
     .args = {"-d", "--discard-paths", "../t.pgp"},
     .native = {{"-extract", "-directories=none", "../t.pgp"}}},
    {.name = "EbsOverwrite",
     .syntax = Syntax::Ebs,
     .args = {"-d", "-OW", "../m.pgp"},
     .native = {{"-extract", "-overwrite", "../m.pgp"}},
     .before = {{.path = "a.txt", .content = "old\n"}}},
    {.name = "EbsStandardInputToAnOutputName",
     .syntax = Syntax::Ebs,
     .args = {"--decrypt", "-", "-o", "e.txt"},
     .native = {{"-extract", "-archivetype=pgp", "-rename=|[^/]+$|e.txt|", "-"}},
     .messageOnInput = true},
};

class CompatibilityExtract : public CompatibilityRuns,
                             public testing::WithParamInterface<ExtractRow> {};

TEST_P(CompatibilityExtract, GivesTheFilesOfTheNativeRuns) {
    ExtractRow const& row = GetParam();
    for (std::string const folder : {"c", "n"}) {
        fs::create_directories(box.path(folder));
        for (File f : row.before) {
            f.path = folder + "/" + f.path;
            box.write(f);
        }
    }
    std::optional<std::string> input;
    if (row.messageOnInput) input = box.read("m.pgp");
    Outcome const ran = compat(row.syntax, row.args, "c", input);
    Outcome expected;
    for (std::vector<std::string> const& args : row.native) {
        expected = native(args, "n", input);
        if (expected.exitCode != 0) break;
    }
    EXPECT_EQ(ran.exitCode, expected.exitCode) << ran.output << "\n---\n" << expected.output;
    EXPECT_EQ(filesBelow(ran, "c"), filesBelow(expected, "n")) << ran.output;
    EXPECT_FALSE(filesBelow(ran, "c").empty() && row.before.empty()) << ran.output;
}

INSTANTIATE_TEST_SUITE_P(Rows, CompatibilityExtract, testing::ValuesIn(kExtractRows),
                         [](testing::TestParamInfo<ExtractRow> const& info) {
                             return std::string(info.param.name);
                         });

// "more" shows the item on standard output as -console does.
TEST_F(CompatibilityRuns, PgpMoreShowsWhatConsoleShows) {
    Outcome const ran = compat(Syntax::Pgp, {"-m", "../m.pgp"}, "src");
    Outcome const expected = native({"-console", "-usepgpname", "../m.pgp"}, "src");
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
    EXPECT_EQ(ran.output, expected.output);
    EXPECT_TRUE(ran.holds("alpha\n")) << ran.output;
}

TEST_F(CompatibilityRuns, HelpIsTheFixedTextOfEachSyntax) {
    struct Row {
        Syntax syntax;
        std::vector<std::string> args;
        std::string text;
    } const rows[] = {
        {Syntax::Pgp, {"-h"}, "Usage summary: \nTo encrypt a plaintext file"},
        {Syntax::Pgp, {"-?", "../m.pgp"}, "pgp -c textfile \n"},
        {Syntax::Ebs, {"--help"}, "Help for basic commands.\nUse \"--help\" with the following"},
        {Syntax::Ebs, {"-h", "--decrypt"}, "Usage: ebs --decrypt [--passphrase <passphrase>]"},
        {Syntax::Ebs, {"--encrypt", "--HELP"}, "Usage: ebs --encrypt --conventional  |"},
        {Syntax::Ebs, {"--help", "--version"}, "Usage: ebs --version\n"},
        {Syntax::Ebs, {"--help", "--quiet"}, "--sign           Create a cryptographic signature"},
    };
    for (Row const& row : rows) {
        Outcome const ran = compat(row.syntax, row.args, "src");
        EXPECT_EQ(ran.exitCode, 0) << ran.output;
        EXPECT_TRUE(ran.holds(row.text)) << row.args[0] << "\n" << ran.output;
        EXPECT_FALSE(ran.holds("VKTImplode")) << ran.output;  // not the native help
    }
}

TEST_F(CompatibilityRuns, EbsVersionIsTheNativeVersion) {
    Outcome const ran = compat(Syntax::Ebs, {"--version"}, "src");
    Outcome const expected = native({"-version"}, "src");
    EXPECT_EQ(ran.exitCode, 14) << ran.output;
    EXPECT_EQ(ran.output, expected.output);
}

// The spelling rules: what is no word of the syntax, a value letter or
// long option without its value, an unknown cipher, a pattern without a
// match, and the prompts that find no terminal.
TEST_F(CompatibilityRuns, SpellingRulesAndTheirErrors) {
    struct Row {
        Syntax syntax;
        std::vector<std::string> args;
        int exitCode;
        std::string velbor;
        std::string holds{};
    } const rows[] = {
        {Syntax::Pgp, {"-dx", "../m.pgp"}, 4, "VELBOR: (E4) Unknown or illegal option - x"},
        {Syntax::Pgp, {"-d", "../m.pgp", "-o"}, 29, "VELBOR: (E29) Missing sub-option - -o"},
        {Syntax::Pgp,
         {"-c", "a.txt"},
         73,
         "VELBOR: (E73) Warning configured as an error",
         "Empty passphrase"},
        {Syntax::Pgp,
         {"-e", "a.txt"},
         29,
         "VELBOR: (E29) Missing sub-option - recipient",
         "Userid? "},
        // An Add without an input is nothing to do, never a silent success.
        {Syntax::Pgp, {"-c", "-z", "pw"}, 8, "VELBOR: (E8) Nothing to do!"},
        {Syntax::Pgp,
         {"-e", "a.txt", "-@", std::string(1100, 'l')},
         23,
         "VELBOR: (E23) Suboption is too long: -@"},
        {Syntax::Ebs,
         {"--output=x", "../m.pgp"},
         4,
         "VELBOR: (E4) Unknown or illegal option - --output=x"},
        {Syntax::Ebs,
         {"--outp", "x", "../m.pgp"},
         4,
         "VELBOR: (E4) Unknown or illegal option - --outp"},
        {Syntax::Ebs, {"-d", "--bogus"}, 4, "VELBOR: (E4) Unknown or illegal option - --bogus"},
        {Syntax::Ebs,
         {"-e", "--cipher-algo", "blowfish", "a.txt"},
         5,
         "VELBOR: (E5) Unknown or illegal sub-option - --cipher-algo"},
        {Syntax::Ebs,
         {"-e", "a.txt", "--cipher-algo"},
         29,
         "VELBOR: (E29) Missing sub-option - --cipher-algo"},
        {Syntax::Ebs, {"-d", "none*.pgp"}, 12, "VELBOR: (E12) Cannot find file: none*.pgp"},
        // A decryption of no message is no success: it ends as a native
        // -extract without an archive does.
        {Syntax::Ebs, {"-d"}, 6, "VELBOR: (E6) No ZIP file specified"},
        {Syntax::Ebs, {"--decrypt", "-o", "x/"}, 6, "VELBOR: (E6) No ZIP file specified"},
        {Syntax::Ebs,
         {"--encrypt", "a.txt"},
         29,
         "VELBOR: (E29) Missing sub-option - recipient",
         "Userid? "},
    };
    for (Row const& row : rows) {
        Outcome const ran = compat(row.syntax, row.args, "src");
        SCOPED_TRACE(row.args[0]);
        velborc::expectRun(ran, {.exitCode = row.exitCode,
                                 .velbor = row.velbor,
                                 .holds = row.holds.empty() ? std::vector<std::string>{}
                                                            : std::vector{row.holds}});
        EXPECT_EQ(filesBelow(ran, "src").size(), 4u) << "nothing written";
    }
}

// The Add of both syntaxes: one message per input, named after it; and
// what needs keys (recipients by user id, signers, signatures to verify).
// The writer does not encrypt or sign OpenPGP messages yet, nor are user
// ids looked up, so each run ends as the native run it stands for ends,
// with the same code (and messages, where the words are the same) and no
// file.
TEST_F(CompatibilityRuns, RunsThatNeedKeysEndAsTheirNativeRunsEnd) {
    struct Row {
        Syntax syntax;
        std::vector<std::string> args;
        std::vector<std::string> native;
        std::vector<std::string> env{};
        bool sameWords = true;  // the refused word is written alike
    } const rows[] = {
        {Syntax::Pgp,
         {"-e", "a.txt", "userA", "userB"},
         {"-add", "-archivetype=pgp", "-usepgpname", "-error=36,43,47", "-recipient=userA",
          "-recipient=userB", "-noarchiveextension", "-binary=*", "a.txt.pgp", "a.txt"},
         {},
         false},
        {Syntax::Pgp,
         {"-s", "a.txt", "-u", "me"},
         {"-add", "-archivetype=pgp", "-usepgpname", "-error=36,43,47", "-sign", "-certificate=me",
          "-noarchiveextension", "-binary=*", "a.txt.pgp", "a.txt"},
         {},
         false},
        {Syntax::Ebs,
         {"-e", "--user", "userA", "a.txt"},
         {"-add", "-archivetype=pgp", "-error=36,43,47", "-recipient=userA", "-noarchiveextension",
          "a.txt.pgp", "a.txt"},
         {},
         false},
        {Syntax::Ebs,
         {"--sign", "--sign-with", "me", "a.txt"},
         {"-add", "-archivetype=pgp", "-error=36,43,47", "-sign", "-certificate=me",
          "-noarchiveextension", "a.txt.pgp", "a.txt"},
         {},
         false},
        {Syntax::Ebs,
         {"-d", "--signed-by", "someone", "../m.pgp"},
         {"-extract", "-archivetype=pgp", "-error=36,43,47", "-verifysigner=someone", "../m.pgp"},
         {},
         false},
        {Syntax::Pgp,
         {"-c", "a.txt", "-z", "pw"},
         {"-add", "-archivetype=pgp", "-usepgpname", "-error=36,43,47", "-passphrase=pw",
          "-noarchiveextension", "-binary=*", "a.txt.pgp", "a.txt"}},
        {Syntax::Pgp,
         {"-ca", "a.txt"},
         {"-add", "-archivetype=pgp", "-usepgpname", "-error=36,43,47", "-passphrase=pw",
          "-noarchiveextension", "-binary=*", "-encode", "a.txt.asc", "a.txt"},
         {"PGPPASS=pw"}},
        {Syntax::Ebs,
         {"--encrypt", "--conventional-passphrase", "pw", "a.txt"},
         {"-add", "-archivetype=pgp", "-error=36,43,47", "-passphrase=pw", "-noarchiveextension",
          "a.txt.pgp", "a.txt"}},
        {Syntax::Ebs,
         {"-e", "-z", "k", "-c", "-o", "out.pgp", "a.txt"},
         {"-add", "-archivetype=pgp", "-error=36,43,47", "-keypassphrase=k", "-passphrase",
          "-noarchiveextension", "out.pgp", "a.txt"}},
    };
    // The messages a run makes in src, removed before the next run, so that
    // each finds only the inputs (every run here now writes its message).
    auto const clearMessages = [&] {
        for (auto const& entry : fs::directory_iterator(box.path("src"))) {
            std::string const extension = entry.path().extension().string();
            if (extension == ".pgp" || extension == ".asc") fs::remove(entry.path());
        }
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        clearMessages();
        Outcome const ran = compat(row.syntax, row.args, "src", std::nullopt, row.env);
        clearMessages();
        Outcome const expected = native(row.native, "src");
        EXPECT_EQ(ran.exitCode, expected.exitCode) << ran.output << "\n---\n" << expected.output;
        if (row.sameWords) {
            EXPECT_EQ(ran.velborLines, expected.velborLines);
        }
        EXPECT_FALSE(ran.holds("Userid? ")) << ran.output;
        std::vector<std::string> made;
        std::vector<std::string> madeNatively;
        for (auto const& [path, bytes] : filesBelow(ran, "src"))
            made.push_back(path);
        for (auto const& [path, bytes] : filesBelow(expected, "src"))
            madeNatively.push_back(path);
        EXPECT_EQ(made, madeNatively);
    }
}

// A message of the output's name is replaced only by a whole new one: a
// run that fails (as every encrypting run does while the writer cannot
// encrypt) leaves it as it was.
TEST_F(CompatibilityRuns, AnExistingMessageIsReplacedOnlyByAWholeNewOne) {
    box.write({.path = "src/a.txt.pgp", .content = "old message\n"});
    Outcome const ran =
        compat(Syntax::Pgp, {"-c", "a.txt", "+force"}, "src", std::nullopt, {"PGPPASS=pw"});
    if (ran.exitCode == 0)
        EXPECT_NE(box.read("src/a.txt.pgp"), "old message\n") << ran.output;
    else
        EXPECT_EQ(box.read("src/a.txt.pgp"), "old message\n") << ran.output;
}

// The value of -z, of --passphrase and PGPPASS are gone from the process
// before it does anything: a run held at its prompt shows none of them.
TEST_F(CompatibilityRuns, SecretsAreGoneFromArgumentsAndEnvironment) {
    struct Row {
        Syntax syntax;
        std::vector<std::string> args;
    } const rows[] = {
        {Syntax::Pgp, {"-e", "a.txt", "-z", "s3cretKey", "-z", "s3cretMessage"}},
        {Syntax::Ebs, {"-d", "--passphrase", "s3cretKey", "-"}},
        {Syntax::Ebs, {"--decrypt", "-z", "s3cretMessage", "-"}},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.args[1]);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        std::string const program = box.path(row.syntax == Syntax::Pgp ? "bin/pgp" : "bin/ebs");
        pid_t const pid = box.start({.args = row.args,
                                     .env = {"PGPPASS=s3cretEnvironment"},
                                     .workdir = "src",
                                     .program = program},
                                    fds[0]);
        close(fds[0]);
        std::string const cmdline = Sandbox::cmdlineOf(pid, "*********");
        std::string environ;
        for (int i = 0; i < 100; ++i) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            environ = bytes.str();
            if (environ.find("s3cret") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the run did not wait";
        close(fds[1]);
        Outcome const run = box.finish(pid, std::chrono::seconds(20));
        EXPECT_NE(cmdline.find("*********"), std::string::npos) << cmdline;
        EXPECT_EQ(cmdline.find("s3cret"), std::string::npos) << cmdline;
        if (row.syntax == Syntax::Pgp) {
            EXPECT_EQ(environ.find("s3cret"), std::string::npos);
            EXPECT_EQ(environ.find("PGPPASS="), std::string::npos);
        }
        EXPECT_EQ(run.output.find("s3cret"), std::string::npos) << run.output;
    }
}

// The name stored in a message keeps its last component: a name of gpg's
// that climbs out of the target or is absolute lands inside it.
TEST_F(CompatibilityRuns, TheStoredNameNeverLeadsOutOfTheTarget) {
    VELBORC_REQUIRE_GNUPG();
    testsupport::GnupgHome gnupg;
    for (char const* stored : {"../../escaped.txt", "/tmp/velborc-escaped.txt"}) {
        SCOPED_TRACE(stored);
        fs::remove(box.path("h.pgp"));
        ASSERT_EQ(gnupg
                      .gpg({"--yes", "--set-filename", stored, "-o", box.path("h.pgp"), "--store",
                            box.path("src/a.txt")})
                      .status,
                  0);
        for (Syntax const syntax : {Syntax::Pgp, Syntax::Ebs}) {
            fs::remove_all(box.path("deep/c"));
            fs::create_directories(box.path("deep/c"));
            Outcome const ran =
                compat(syntax, {syntax == Syntax::Pgp ? "-pd" : "-d", "../../h.pgp"}, "deep/c");
            EXPECT_EQ(ran.exitCode, 0) << ran.output;
            EXPECT_EQ(box.read("deep/c/escaped.txt") + box.read("deep/c/velborc-escaped.txt"),
                      "alpha\n")
                << ran.output;
            EXPECT_FALSE(box.exists("escaped.txt"));
            EXPECT_FALSE(box.exists("deep/escaped.txt"));
            EXPECT_FALSE(fs::exists("/tmp/velborc-escaped.txt"));
        }
    }
}

// Runs of both syntaxes against messages and keys gpg made: a GnuPG home
// with the key of Alice (who may encrypt), her public key as the key ring
// of the runs, and messages gpg encrypted for the passphrase "pw". Each
// run's standard output goes to out.bin and its standard error to
// err.txt; what it writes is judged by gpg where it is a message.
enum class Program { Pgp, Ebs, Native };

class CompatibilityPeerRuns : public testing::Test {
  protected:
    void SetUp() override {
        VELBORC_REQUIRE_GNUPG();
        ASSERT_TRUE(makeKey("Alice <alice@ex.org>", "sign,encr", {}));
        ring = gnupg.gpg({"--export"}).out;
        ASSERT_FALSE(ring.empty());
        fs::create_symlink(VELBORC_PATH, programs.path("pgp"));
        fs::create_symlink(VELBORC_PATH, programs.path("ebs"));
    }

    // A key of gpg's home: its user ID, usage and expiry, made under the
    // passphrase given; before holds gpg options that come first.
    bool makeKey(std::string const& who, std::string const& usage, std::vector<std::string> before,
                 std::string const& expiry = "never", std::string const& passphrase = "") {
        before.insert(before.end(), {"--passphrase", passphrase, "--quick-gen-key", who, "rsa2048",
                                     usage, expiry});
        return gnupg.gpg(before).status == 0;
    }

    // A message gpg encrypts for "pw" of content, under the stored name.
    std::string conventional(std::string const& stored, std::string const& content,
                             std::vector<std::string> const& more = {}) const {
        std::vector<std::string> args = {"--passphrase",   "pw",  "--s2k-count", "1024",
                                         "--set-filename", stored};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back("-c");
        return message(args, content);
    }
    // What gpg makes of content with args (before the file name).
    std::string message(std::vector<std::string> args, std::string const& content) const {
        std::string const plain = gnupg.path("plain");
        std::string const made = gnupg.path("made.pgp");
        std::ofstream(plain, std::ios::binary | std::ios::trunc) << content;
        args.insert(args.begin(), {"--yes", "-o", made});
        args.push_back(plain);
        testsupport::RunResult const run = gnupg.gpg(args);
        std::ifstream in(made, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return run.status == 0 ? bytes.str() : std::string();
    }

    // What gpg decrypts a file of the sandbox to; "<refused>" when it fails.
    std::string decrypted(Sandbox const& sandbox, std::string const& relative) const {
        testsupport::RunResult const run =
            gnupg.gpg({"--passphrase", "pw", "-d", sandbox.path(relative).string()});
        return run.status == 0 ? run.out : "<refused>";
    }

    // One run in a fresh sandbox holding files, with standard input from
    // the file of the sandbox named input (or /dev/null).
    Outcome runApart(Sandbox const& sandbox, Program program, std::vector<std::string> args,
                     std::string const& input, std::vector<std::string> env = {}) const {
        std::string const redirect =
            "exec \"$@\" <" + (input.empty() ? "/dev/null" : input) + " >out.bin 2>err.txt";
        env.push_back("Qz_OPENPGP_PUBLIC_RING=" + sandbox.path("ring/pub.gpg").string());
        env.push_back("Qz_OPENPGP_SECRET_RING=" + sandbox.path("ring/sec.gpg").string());
        std::string const path = program == Program::Pgp   ? programs.path("pgp")
                                 : program == Program::Ebs ? programs.path("ebs")
                                                           : std::string(VELBORC_PATH);
        return sandbox.run({.args = std::move(args),
                            .env = std::move(env),
                            .workdir = "w",
                            .wrapper = {"sh", "-c", redirect, "sh"},
                            .program = path});
    }

    void prepare(Sandbox const& sandbox, std::vector<File> const& files) const {
        sandbox.write({.path = "ring/pub.gpg", .content = ring});
        if (!secretRing.empty()) sandbox.write({.path = "ring/sec.gpg", .content = secretRing});
        for (File f : files) {
            f.path = "w/" + f.path;
            sandbox.write(f);
        }
    }

    testsupport::GnupgHome gnupg;
    testsupport::TempFolder programs{"velborc-programs-"};  // pgp and ebs, links to velborc
    std::string ring;                                       // every public key of the home
    std::string secretRing;  // the secret keys a test exports, if any

    struct Row;
    // A row's run in a sandbox of its own holding files, and its checks.
    void expectRow(Row const& row, std::vector<File> const& files) const;
};

// One run: its program and words, standard input, and what it must leave.
struct CompatibilityPeerRuns::Row {
    char const* name;
    Program program;
    std::vector<std::string> args;
    std::string input{};  // a file of the folder w on standard input
    int exitCode = 0;
    // Files of w (out.bin is standard output) with their exact bytes, and
    // files that gpg decrypts to the content given.
    std::vector<File> plain{};
    std::vector<File> messages{};
    std::string told{};  // standard error holds it
};

void CompatibilityPeerRuns::expectRow(Row const& row, std::vector<File> const& files) const {
    Sandbox sandbox;
    prepare(sandbox, files);
    Outcome const ran = runApart(sandbox, row.program, row.args, row.input);
    std::string const err = sandbox.read("w/err.txt");
    EXPECT_EQ(ran.exitCode, row.exitCode) << err;
    if (!row.told.empty()) {
        EXPECT_TRUE(testsupport::consoleHolds(err, row.told)) << err;
    }
    std::set<std::string> expected = {"ring/pub.gpg", "w/out.bin", "w/err.txt"};
    if (!secretRing.empty()) expected.insert("ring/sec.gpg");
    for (File const& f : files)
        if (f.path.back() != '/') expected.insert("w/" + f.path);
    for (File const& f : row.plain) {
        expected.insert("w/" + f.path);
        EXPECT_EQ(sandbox.read("w/" + f.path), f.content) << f.path << "\n" << err;
    }
    for (File const& f : row.messages) {
        expected.insert("w/" + f.path);
        EXPECT_EQ(decrypted(sandbox, "w/" + f.path), f.content) << f.path << "\n" << err;
    }
    std::set<std::string> made;
    for (auto const& [path, bytes] : ran.filesAfter)
        made.insert(path);
    EXPECT_EQ(made, expected) << "no file but those asked for\n" << err;
}

// The data of a standard stream stays on it: a filter decrypts to standard
// output, "-" and an Add without an input file are the standard streams,
// and a failure of such a run is told on standard error. An output that
// names a folder takes one input as it takes several. The name a message
// stores keeps its bytes on disk, whether UTF-8 or not.
TEST_F(CompatibilityPeerRuns, StreamsFoldersAndStoredNamesAsTheUserNamesThem) {
    std::string const odd1 = "n\xff\xfe.txt";
    std::string const odd2 = "n\xfe\xff.txt";
    std::vector<File> const files = {
        {.path = "a.txt", .content = "alpha\n"},
        {.path = "dir/"},
        {.path = "c.pgp", .content = conventional("a.txt", "alpha\n")},
        {.path = odd1 + ".pgp", .content = conventional(odd1, "odd one\n")},
        {.path = odd2 + ".pgp", .content = conventional(odd2, "odd two\n")},
    };
    for (File const& f : files)
        ASSERT_TRUE(f.path.back() == '/' || !f.content.empty()) << f.path;
    Row const rows[] = {
        {.name = "PgpFilterDecryptsToStandardOutput",
         .program = Program::Pgp,
         .args = {"-df", "-z", "pw"},
         .input = "c.pgp",
         .plain = {{.path = "out.bin", .content = "alpha\n"}}},
        {.name = "PgpFilterTellsAWrongPassphrase",
         .program = Program::Pgp,
         .args = {"-f", "-z", "wrong"},
         .input = "c.pgp",
         .exitCode = 75,
         .plain = {{.path = "out.bin", .content = ""}},
         .told = "VELBOR: (E75)"},
        {.name = "EbsDashEncryptsStandardInputToStandardOutput",
         .program = Program::Ebs,
         .args = {"-e", "-u", "alice", "-"},
         .input = "a.txt",
         .messages = {{.path = "out.bin", .content = "alpha\n"}}},
        {.name = "EbsWithoutInputFileEncryptsStandardInput",
         .program = Program::Ebs,
         .args = {"-e", "-u", "alice"},
         .input = "a.txt",
         .messages = {{.path = "out.bin", .content = "alpha\n"}}},
        {.name = "EbsDashDecryptsToStandardOutput",
         .program = Program::Ebs,
         .args = {"-d", "-z", "pw", "-"},
         .input = "c.pgp",
         .plain = {{.path = "out.bin", .content = "alpha\n"}}},
        {.name = "EbsStreamTellsARefusedOption",
         .program = Program::Ebs,
         .args = {"-e", "-u", "alice", "-pgppublickey=x", "-"},
         .input = "a.txt",
         .exitCode = 4,
         .plain = {{.path = "out.bin", .content = ""}},
         .told = "VELBOR: (E4) Unknown or illegal option - -pgppublickey=x"},
        {.name = "EbsOneInputIntoAnExistingFolder",
         .program = Program::Ebs,
         .args = {"-e", "-u", "alice", "a.txt", "--output", "dir/"},
         .messages = {{.path = "dir/a.txt.pgp", .content = "alpha\n"}}},
        {.name = "PgpOneInputIntoAFolderWithoutSlash",
         .program = Program::Pgp,
         .args = {"-e", "a.txt", "alice", "-o", "dir"},
         .messages = {{.path = "dir/a.txt.pgp", .content = "alpha\n"}}},
        {.name = "PgpOneInputIntoAMissingFolder",
         .program = Program::Pgp,
         .args = {"-e", "a.txt", "alice", "-o", "new/"},
         .exitCode = 14,
         .told = "Can't create archive: new/a.txt.pgp"},
        {.name = "EbsStandardInputIntoAFolder",
         .program = Program::Ebs,
         .args = {"--encrypt", "-u", "alice", "--output", "dir/"},
         .input = "a.txt",
         .exitCode = 14,
         .told = "Can't create archive: dir/: a folder takes messages named after their input"},
        {.name = "PgpDecryptIntoAnExistingFolder",
         .program = Program::Pgp,
         .args = {"-d", "c.pgp", "-z", "pw", "-o", "dir"},
         .plain = {{.path = "dir/c", .content = "alpha\n"}}},
        {.name = "EbsDecryptIntoAnExistingFolder",
         .program = Program::Ebs,
         .args = {"-d", "-z", "pw", "c.pgp", "-o", "dir"},
         .plain = {{.path = "dir/a.txt", .content = "alpha\n"}}},
        {.name = "EbsKeepsTheBytesOfStoredNames",
         .program = Program::Ebs,
         .args = {"-d", "-z", "pw", odd1 + ".pgp", odd2 + ".pgp"},
         .plain = {{.path = odd1, .content = "odd one\n"}, {.path = odd2, .content = "odd two\n"}}},
        {.name = "PgpKeepsTheBytesOfAStoredName",
         .program = Program::Pgp,
         .args = {"-pd", "-z", "pw", odd1 + ".pgp"},
         .plain = {{.path = odd1, .content = "odd one\n"}}},
        {.name = "NativeExtractKeepsTheBytesOfStoredNames",
         .program = Program::Native,
         .args = {"-extract", "-passphrase=pw", "n*.pgp"},
         .plain = {{.path = odd1, .content = "odd one\n"}, {.path = odd2, .content = "odd two\n"}}},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        expectRow(row, files);
    }
}

// Why a run of these syntaxes fails, in words: a signing key its passphrase
// does not open (or that none was given for), a passphrase to be asked for
// with no terminal to ask on, a message in a cipher that is not read, and a
// recipient whose key was revoked, has expired or only signs, named or in a
// key file. Each ends
// before a message is written; what succeeds beside them gpg verifies.
TEST_F(CompatibilityPeerRuns, FailuresNameTheirCause) {
    std::string const bobPass = "bob pass";
    ASSERT_TRUE(makeKey("Bob <bob@ex.org>", "sign,encr", {}, "never", bobPass));
    ASSERT_TRUE(makeKey("Signer <signer@ex.org>", "sign", {}));
    ASSERT_TRUE(
        makeKey("Old <old@ex.org>", "sign,encr", {"--faked-system-time", "20200101T000000"}, "1d"));
    ASSERT_TRUE(makeKey("Gone <gone@ex.org>", "sign,encr", {}));
    std::string const gone = gnupg.gpg({"--with-colons", "--list-keys", "gone@ex.org"}).out;
    size_t const at = gone.find("\nfpr:::::::::");
    ASSERT_NE(at, std::string::npos);
    std::string revocation =
        testsupport::readFile(gnupg.path("openpgp-revocs.d/" + gone.substr(at + 13, 40) + ".rev"));
    size_t const guard = revocation.find(":-----BEGIN");
    ASSERT_NE(guard, std::string::npos);
    revocation.erase(guard, 1);
    testsupport::writeFile(gnupg.path("revocation.asc"), revocation);
    ASSERT_EQ(gnupg.gpg({"--import", gnupg.path("revocation.asc")}).status, 0);
    ring = gnupg.gpg({"--export"}).out;
    std::string const alice = gnupg.gpg({"--passphrase", "", "--export-secret-keys", "alice"}).out;
    std::string const bob = gnupg.gpg({"--passphrase", bobPass, "--export-secret-keys", "bob"}).out;
    ASSERT_FALSE(alice.empty() || bob.empty());
    secretRing = alice + bob;
    std::map<std::string, std::string> keyFiles;
    for (char const* who : {"alice", "gone", "old", "signer"}) {
        keyFiles[who] = gnupg.gpg({"--export", std::string(who) + "@ex.org"}).out;
        ASSERT_FALSE(keyFiles[who].empty()) << who;
    }

    std::vector<File> const files = {
        {.path = "a.txt", .content = "alpha\n"},
        {.path = "camellia.pgp",
         .content = conventional("a.txt", "alpha\n", {"--cipher-algo", "CAMELLIA256"})},
        {.path = "twofish.pgp",
         .content = conventional("a.txt", "alpha\n", {"--cipher-algo", "TWOFISH"})},
        {.path = "keyed.pgp",
         .content =
             message({"--cipher-algo", "CAMELLIA128", "-r", "alice@ex.org", "-e"}, "alpha\n")},
        {.path = "alice.key", .content = keyFiles["alice"]},
        {.path = "gone.key", .content = keyFiles["gone"]},
        {.path = "old.key", .content = keyFiles["old"]},
        {.path = "signer.key", .content = keyFiles["signer"]},
        {.path = "alice-gone.key", .content = keyFiles["alice"] + keyFiles["gone"]},
    };
    for (File const& f : files)
        ASSERT_FALSE(f.content.empty()) << f.path;
    Row const rows[] = {
        {.name = "PgpSignWithAWrongKeyPassphrase",
         .program = Program::Pgp,
         .args = {"-s", "a.txt", "-u", "bob", "-z", "bad"},
         .exitCode = 87,
         .told = "OpenPGP key found, but its secret key could not be opened, the key passphrase "
                 "given does not open it: Bob <bob@ex.org>"},
        {.name = "EbsSignWithoutAKeyPassphrase",
         .program = Program::Ebs,
         .args = {"--sign", "--sign-with", "bob", "a.txt"},
         .exitCode = 87,
         .told = "no key passphrase was given and none could be asked for: Bob <bob@ex.org>"},
        {.name = "PgpSignWithTheKeyPassphrase",
         .program = Program::Pgp,
         .args = {"-s", "a.txt", "-u", "bob", "-z", bobPass},
         .messages = {{.path = "a.txt.pgp", .content = "alpha\n"}}},
        {.name = "EbsConventionalWithNoPassphraseToRead",
         .program = Program::Ebs,
         .args = {"-e", "-c", "a.txt"},
         .exitCode = 17,
         .told = "Error encrypting file: a.txt.pgp, no passphrase was read"},
        {.name = "PgpMessageInCamellia",
         .program = Program::Pgp,
         .args = {"-d", "-z", "pw", "camellia.pgp"},
         .exitCode = 75,
         .told = "OpenPGP message encrypted with Camellia-256, a cipher that is not read"},
        {.name = "EbsMessageInTwofish",
         .program = Program::Ebs,
         .args = {"-d", "-z", "pw", "twofish.pgp"},
         .exitCode = 75,
         .told = "OpenPGP message encrypted with Twofish, a cipher that is not read"},
        {.name = "KeyMessageInCamellia",
         .program = Program::Native,
         .args = {"-extract", "keyed.pgp"},
         .exitCode = 75,
         .told = "OpenPGP message encrypted with Camellia-128, a cipher that is not read"},
        {.name = "EbsRecipientRevoked",
         .program = Program::Ebs,
         .args = {"-e", "-u", "gone@ex.org", "a.txt"},
         .exitCode = 87,
         .told = "Certificate not found: gone@ex.org (the OpenPGP key Gone <gone@ex.org> was "
                 "revoked)"},
        {.name = "EbsRecipientExpired",
         .program = Program::Ebs,
         .args = {"-e", "-u", "old@ex.org", "a.txt"},
         .exitCode = 87,
         .told = "Certificate not found: old@ex.org (the OpenPGP key Old <old@ex.org> has "
                 "expired)"},
        {.name = "PgpRecipientSignsOnly",
         .program = Program::Pgp,
         .args = {"-e", "a.txt", "Signer"},
         .exitCode = 87,
         .told = "Certificate not found: Signer (the OpenPGP key Signer <signer@ex.org> signs "
                 "only, none of its keys may encrypt)"},
        // A key file names its keys' cause as a name does, in every syntax;
        // one unusable key among usable ones is enough to end the run.
        {.name = "EbsRecipientKeyFileRevoked",
         .program = Program::Ebs,
         .args = {"-e", "-u", "#gone.key", "a.txt"},
         .exitCode = 87,
         .told = "Certificate not found: gone.key (the OpenPGP key Gone <gone@ex.org> was "
                 "revoked)"},
        {.name = "PgpRecipientKeyFileExpired",
         .program = Program::Pgp,
         .args = {"-e", "a.txt", "#old.key"},
         .exitCode = 87,
         .told = "Certificate not found: old.key (the OpenPGP key Old <old@ex.org> has "
                 "expired)"},
        {.name = "NativeRecipientKeyFileSignsOnly",
         .program = Program::Native,
         .args = {"-add", "-archivetype=pgp", "-recipient=#signer.key", "s.pgp", "a.txt"},
         .exitCode = 87,
         .told = "Certificate not found: signer.key (the OpenPGP key Signer <signer@ex.org> "
                 "signs only, none of its keys may encrypt)"},
        {.name = "NativeRecipientKeyFileWithOneRevokedKey",
         .program = Program::Native,
         .args = {"-add", "-archivetype=pgp", "-recipient=#alice-gone.key", "s.pgp", "a.txt"},
         .exitCode = 87,
         .told = "Certificate not found: alice-gone.key (the OpenPGP key Gone <gone@ex.org> was "
                 "revoked)"},
        {.name = "EbsRecipientKeyFileThatMayEncrypt",
         .program = Program::Ebs,
         .args = {"-e", "-u", "#alice.key", "a.txt"},
         .messages = {{.path = "a.txt.pgp", .content = "alpha\n"}}},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        expectRow(row, files);
    }
}

// A message whose one input cannot be read (the kernel refuses every read
// of /proc/self/mem at its start) ends with that input's failure and
// "Nothing to do!", as a ZIP add does; no message is left, and no failure
// of a save that never had a file to replace.
TEST_F(CompatibilityPeerRuns, AnInputThatCannotBeReadEndsWithItsOwnFailure) {
    std::vector<File> const files = {{.path = "a.txt", .content = "alpha\n"}};
    Row const rows[] = {
        {.name = "Native",
         .program = Program::Native,
         .args = {"-add", "-archivetype=pgp", "m.pgp", "/proc/self/mem"},
         .exitCode = 8,
         .told = "VELBOR: (E8) Nothing to do!"},
        {.name = "NativeForARecipient",
         .program = Program::Native,
         .args = {"-add", "-archivetype=pgp", "-recipient=alice", "m.pgp", "/proc/self/mem"},
         .exitCode = 8,
         .told = "VELBOR: (W8) Warning! Cannot open file: /proc/self/mem"},
        {.name = "Pgp",
         .program = Program::Pgp,
         .args = {"-e", "/proc/self/mem", "alice", "-o", "m.pgp"},
         .exitCode = 8,
         .told = "VELBOR: (E8) Nothing to do!"},
        {.name = "Ebs",
         .program = Program::Ebs,
         .args = {"-e", "-u", "alice", "/proc/self/mem", "--output", "m.pgp"},
         .exitCode = 8,
         .told = "VELBOR: (E8) Nothing to do!"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        expectRow(row, files);
    }
}

// One message per input never replaces a file the run has still to read,
// its own input or a message it made, whatever the overwrite rule: the
// message takes the next free name and every file stays as it was.
TEST_F(CompatibilityPeerRuns, OneMessagePerInputReplacesNoFileTheRunNeeds) {
    std::string const old = conventional("old.txt", "old\n");
    ASSERT_FALSE(old.empty());
    std::vector<File> const files = {
        {.path = "a.txt", .content = "alpha\n"},
        {.path = "a.txt.pgp", .content = old},
    };
    Row const rows[] = {
        // a.txt's message is named as the next input.
        {.name = "EbsMessageNamedAsALaterInput",
         .program = Program::Ebs,
         .args = {"-e", "-u", "alice", "a.txt", "a.txt.pgp", "-OW"},
         .plain = {{.path = "a.txt.pgp", .content = old}},
         .messages = {{.path = "a.txt(1).pgp", .content = "alpha\n"},
                      {.path = "a.txt.pgp.pgp", .content = old}}},
        {.name = "PgpMessageNamedAsItsInput",
         .program = Program::Pgp,
         .args = {"-e", "a.txt.pgp", "alice", "-o", "a.txt.pgp", "+force"},
         .plain = {{.path = "a.txt.pgp", .content = old}},
         .messages = {{.path = "a.txt(1).pgp", .content = old}}},
        // The second turn of a name would replace the first one's message.
        {.name = "EbsInputNamedTwice",
         .program = Program::Ebs,
         .args = {"-e", "-u", "alice", "a.txt", "a.txt", "-o", "out/", "-OW"},
         .messages = {{.path = "out/a.txt.pgp", .content = "alpha\n"},
                      {.path = "out/a.txt(1).pgp", .content = "alpha\n"}}},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<File> withFolder = files;
        withFolder.push_back({.path = "out/"});
        expectRow(row, withFolder);
    }
}

}  // namespace
