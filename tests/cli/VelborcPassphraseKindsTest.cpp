// A passphrase by the archive's kind: an OpenPGP message that its name
// settles is encrypted with the passphrase as -archivetype=pgp encrypts it
// (the same cipher and S2K, gpg decrypts it), new or updated; an archive of
// a type that carries no encryption refuses the passphrase before anything
// is written, whether its name, an existing file or -archivetype chose the
// type, and reading such an archive with a passphrase stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/GnupgHome.h"

namespace {

using velborc::Case;
using velborc::Outcome;
using velborc::Sandbox;
namespace fs = std::filesystem;

constexpr char kText[] = "the text of f\n";

// The session-key packet's line of gpg --list-packets ("symkey enc packet:
// version 4, cipher 9, ... s2k 3, hash 8, seskey 256 bits"), its salt and
// count on the next line left out; empty when the message has none.
std::string symkeyLine(std::string const& packets) {
    size_t const at = packets.find(":symkey enc packet:");
    if (at == std::string::npos) return {};
    return packets.substr(at, packets.find('\n', at) - at);
}

class VelborcPassphraseKinds : public testing::Test {
  protected:
    void SetUp() override {
        VELBORC_REQUIRE_GNUPG();
        fresh();
    }
    // The working folder with the two inputs and nothing else.
    void fresh() {
        fs::remove_all(box.path("w"));
        box.write({.path = "w/f.txt", .content = kText});
        box.write({.path = "w/g.txt", .content = "g\n"});
    }
    Outcome velborc(std::vector<std::string> args) {
        return box.run(Case{.args = std::move(args), .workdir = "w"});
    }
    // What gpg lists of the message, with the passphrase pw.
    std::string packets(std::string const& message) {
        return gnupg.gpg({"--passphrase", "pw", "--list-packets", box.path("w/" + message)}).out;
    }

    Sandbox box;
    testsupport::GnupgHome gnupg;
};

TEST_F(VelborcPassphraseKinds, AMessageItsNameSettlesIsEncryptedAsArchivetypePgpEncryptsIt) {
    struct Row {
        char const* what;
        std::vector<std::string> options;
        bool existing = false;  // a message in the clear is there first
        char const* cipher;     // as gpg names the session key's cipher
    };
    Row const rows[] = {
        {.what = "a new message", .options = {"-passphrase=pw"}, .cipher = "cipher 9,"},
        {.what = "a message in the clear updated",
         .options = {"-passphrase=pw"},
         .existing = true,
         .cipher = "cipher 9,"},
        {.what = "an algorithm named",
         .options = {"-passphrase=pw", "-cryptalgorithm=aes,128"},
         .cipher = "cipher 7,"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        std::string line[2];
        for (bool const typeGiven : {true, false}) {
            fs::remove(box.path("w/m.pgp"));
            if (row.existing) {
                ASSERT_EQ(velborc({"-add", "m.pgp", "g.txt"}).exitCode, 0);
            }
            std::vector<std::string> args{"-add"};
            if (typeGiven) args.push_back("-archivetype=pgp");
            args.insert(args.end(), row.options.begin(), row.options.end());
            args.insert(args.end(), {"m.pgp", "f.txt"});
            Outcome const made = velborc(args);
            ASSERT_EQ(made.exitCode, 0) << made.output;
            line[typeGiven] = symkeyLine(packets("m.pgp"));
            EXPECT_NE(line[typeGiven].find(row.cipher), std::string::npos)
                << line[typeGiven] << "\n"
                << made.output;
            std::string const out = gnupg.path("out");
            ASSERT_EQ(gnupg
                          .gpg({"--yes", "--passphrase", "pw", "-o", out, "--decrypt",
                                box.path("w/m.pgp")})
                          .status,
                      0);
            fs::remove_all(box.path("x"));
            Outcome const read = velborc({"-extract", "-passphrase=pw", "m.pgp", "../x/"});
            EXPECT_EQ(read.exitCode, 0) << read.output;
            EXPECT_EQ(box.read("x/f.txt"), kText);
        }
        EXPECT_EQ(line[false], line[true]);
    }
}

TEST_F(VelborcPassphraseKinds, ATypeWithoutEncryptionRefusesAPassphraseBeforeWriting) {
    struct Row {
        char const* what;
        std::vector<std::string> args;
        char const* archive;    // in w/, missing after unless existing
        bool existing = false;  // made without a passphrase first: unchanged after
        char const* why = "carries no encryption";
        // One archive per input refuses each input's run and goes on; with
        // nothing archived the run ends "Nothing to do!".
        int exit = 17;
    };
    Row const rows[] = {
        {.what = "tar", .args = {"-add", "-passphrase=pw", "a.tar", "f.txt"}, .archive = "a.tar"},
        {.what = "tgz", .args = {"-add", "-passphrase=pw", "a.tgz", "f.txt"}, .archive = "a.tgz"},
        {.what = "tbz", .args = {"-add", "-passphrase=pw", "a.tbz", "f.txt"}, .archive = "a.tbz"},
        {.what = "gz", .args = {"-add", "-passphrase=pw", "a.gz", "f.txt"}, .archive = "a.gz"},
        {.what = "bz2", .args = {"-add", "-passphrase=pw", "a.bz2", "f.txt"}, .archive = "a.bz2"},
        {.what = "uue", .args = {"-add", "-passphrase=pw", "a.uue", "f.txt"}, .archive = "a.uue"},
        {.what = "a passphrase to be asked for",
         .args = {"-add", "-passphrase", "a.tar", "f.txt"},
         .archive = "a.tar"},
        {.what = "the type given",
         .args = {"-add", "-archivetype=tar", "-passphrase=pw", "t", "f.txt"},
         .archive = "t.tar"},
        {.what = "an existing tar updated",
         .args = {"-add", "-passphrase=pw", "a.tar", "g.txt"},
         .archive = "a.tar",
         .existing = true},
        {.what = "one archive each",
         .args = {"-add", "-archiveeach", "-archivetype=tar", "-passphrase=pw", "f.txt", "g.txt"},
         .archive = "f.txt.tar",
         .exit = 8},
        {.what = "an algorithm OpenPGP has not",
         .args = {"-add", "-passphrase=pw", "-cryptalgorithm=traditional", "m.pgp", "f.txt"},
         .archive = "m.pgp",
         .why = "does not encrypt an OpenPGP"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        fresh();
        std::string before;
        if (row.existing) {
            ASSERT_EQ(velborc({"-add", row.archive, "f.txt"}).exitCode, 0);
            before = box.read(std::string("w/") + row.archive);
        }
        Outcome const run = velborc(row.args);
        EXPECT_EQ(run.exitCode, row.exit) << run.output;
        EXPECT_TRUE(run.holds(row.why)) << run.output;
        if (row.existing)
            EXPECT_EQ(box.read(std::string("w/") + row.archive), before);
        else
            EXPECT_FALSE(box.exists(std::string("w/") + row.archive)) << run.output;
    }
}

TEST_F(VelborcPassphraseKinds, APassphraseGivenToReadATarIsHarmless) {
    for (char const* archive : {"a.tar", "a.tgz"}) {
        SCOPED_TRACE(archive);
        ASSERT_EQ(velborc({"-add", archive, "f.txt"}).exitCode, 0);
        EXPECT_EQ(velborc({"-test", "-passphrase=pw", archive}).exitCode, 0);
        fs::remove_all(box.path("x"));
        EXPECT_EQ(velborc({"-extract", "-passphrase=pw", archive, "../x/"}).exitCode, 0);
        EXPECT_EQ(box.read("x/f.txt"), kText);
    }
}

}  // namespace
