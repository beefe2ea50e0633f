// Recipients looked up in a directory as a user of velborc does it: the
// test's slapd holds Bob's certificate under his address; -add with -ldap
// (or with the -ldap entry a -configuration run saved) and -recipient=e=...
// encrypts for him, and the archive opens with his key and with no other;
// a name the directory does not hold ends the run before any archive is
// written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/certs/SlapdServer.h"
#include "tests/cli/VelborcHarness.h"
#include "tests/support/FileBytes.h"
#include "tests/support/GnupgHome.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

constexpr char kText[] = "directory recipient text\n";
constexpr int kCertificateNotFound = 87;

class VelborcDirectoryRecipients : public testing::Test {
  protected:
    void SetUp() override {
        std::string const why = server.start();
        if (!why.empty()) {
            if (testsupport::inCI()) GTEST_FAIL() << why;
            GTEST_SKIP() << why;
        }
        ldap = "-ldap=127.0.0.1:" + std::to_string(server.getPort()) + "/dc=example,dc=org";
    }
    File pki(std::string const& name) {
        return File{.path = name, .content = testsupport::readFile(server.pki(name))};
    }
    Outcome run(std::vector<std::string> args) {
        std::vector<std::string> env = {"LDAPTLS_CACERT=" + server.pki("ca.pem")};
        env.insert(env.end(), rings.begin(), rings.end());
        return box.run(Case{.args = std::move(args),
                            .files = {{.path = "a.txt", .content = kText},
                                      pki("bob.pem"),
                                      pki("bob.key"),
                                      pki("alice.pem"),
                                      pki("alice.key")},
                            .env = env});
    }
    Outcome add(std::vector<std::string> options) {
        std::filesystem::remove(box.path("a.zip"));
        std::vector<std::string> args = {"-add", "-level=0"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"a.zip", "a.txt"});
        return run(args);
    }
    // Extracts a.zip into out/ with the options given; the file's content,
    // or "" when none was written.
    std::string extract(std::vector<std::string> options, Outcome* outcome) {
        std::filesystem::remove_all(box.path("out"));
        std::vector<std::string> args = {"-extract"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"a.zip", "out/"});
        *outcome = run(args);
        auto const found = outcome->filesAfter.find("out/a.txt");
        return found == outcome->filesAfter.end() ? "" : found->second;
    }
    // a.zip opens with Bob's key, and neither with Alice's nor with none.
    void expectOnlyBobOpensIt() {
        Outcome out;
        EXPECT_EQ(extract({"-certificate=#bob.pem", "-keyfile=bob.key"}, &out), kText)
            << out.output;
        EXPECT_EQ(out.exitCode, 0) << out.output;
        EXPECT_EQ(extract({"-certificate=#alice.pem", "-keyfile=alice.key"}, &out), "")
            << out.output;
        EXPECT_NE(out.exitCode, 0) << out.output;
        EXPECT_EQ(extract({}, &out), "") << out.output;
        EXPECT_NE(out.exitCode, 0) << out.output;
    }

    certtest::SlapdServer server;
    Sandbox box;
    std::string ldap;
    std::vector<std::string> rings;  // the key rings the runs see
};

// The directory's CA is no trusted root of this HOME: the run encrypts to
// Bob and says his chain is not trusted (warning, exit 1).
constexpr char kUntrustedBob[] = "Certificate fails its checks: Bob Example (chain not";

TEST_F(VelborcDirectoryRecipients, TheDirectoryGivesTheRecipientsCertificate) {
    Outcome const made = add({ldap, "-recipient=e=bob@example.org"});
    ASSERT_EQ(made.exitCode, 1) << made.output;
    EXPECT_TRUE(made.holds(kUntrustedBob)) << made.output;
    ASSERT_EQ(made.filesAfter.count("a.zip"), 1u) << made.output;
    expectOnlyBobOpensIt();
}

TEST_F(VelborcDirectoryRecipients, ASavedDirectoryEntryIsSearchedByLaterRuns) {
    Outcome const saved = run({"-configuration", ldap});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    Outcome const made = add({"-recipient=e=bob@example.org"});
    ASSERT_EQ(made.exitCode, 1) << made.output;
    EXPECT_TRUE(made.holds(kUntrustedBob)) << made.output;
    expectOnlyBobOpensIt();
    // The negated option drops the saved directory for this run.
    Outcome const without = add({"--ldap", "-recipient=e=bob@example.org"});
    EXPECT_EQ(without.exitCode, kCertificateNotFound) << without.output;
    EXPECT_EQ(without.filesAfter.count("a.zip"), 0u) << without.output;
}

// A name that the directory and the user's key ring both answer to is
// looked up by the archive's kind: a ZIP archive is for the directory's
// certificate, an OpenPGP message for the ring's key.
TEST_F(VelborcDirectoryRecipients, ANameOfTheDirectoryAndAKeyRingIsTakenByTheArchivesKind) {
    VELBORC_REQUIRE_GNUPG();
    testsupport::GnupgHome gnupg;
    ASSERT_EQ(gnupg
                  .gpg({"--passphrase", "", "--quick-gen-key", "Alice <alice@example.org>",
                        "rsa2048", "sign,encr", "never"})
                  .status,
              0)
        << testsupport::readFile(gnupg.path("gpg-errors"));
    box.write({.path = "pubring.gpg", .content = gnupg.gpg({"--export", "Alice"}).out});
    rings = {"Qz_OPENPGP_PUBLIC_RING=" + box.path("pubring.gpg").string()};

    Outcome const zip = add({ldap, "-recipient=cn=Alice"});
    ASSERT_EQ(zip.exitCode, 1) << zip.output;
    EXPECT_TRUE(zip.holds("Certificate fails its checks: Alice (chain not")) << zip.output;
    Outcome out;
    EXPECT_EQ(extract({"-certificate=#alice.pem", "-keyfile=alice.key"}, &out), kText)
        << out.output;
    EXPECT_EQ(extract({"-certificate=#bob.pem", "-keyfile=bob.key"}, &out), "") << out.output;

    Outcome const message =
        run({"-add", "-archivetype=pgp", ldap, "-recipient=cn=Alice", "a.pgp", "a.txt"});
    ASSERT_EQ(message.exitCode, 0) << message.output;
    testsupport::RunResult const opened = gnupg.gpg({"--decrypt", box.path("a.pgp").string()});
    EXPECT_EQ(opened.status, 0) << testsupport::readFile(gnupg.path("gpg-errors"));
    EXPECT_EQ(opened.out, kText);
}

TEST_F(VelborcDirectoryRecipients, ANameTheDirectoryLacksWritesNoArchive) {
    struct Row {
        char const* name;
        std::string recipient;
        char const* holds;
    };
    for (Row const& row : {Row{.name = "unknown address",
                          .recipient = "e=nobody@example.org",
                          .holds = "nobody@example.org"},
                           // Bob's entry holds Mallory's certificate.
                           Row{.name = "certificate of another",
                           .recipient = "cn=Bob",
                           .holds = "Mallory does not pass the strict certificate checks"}}) {
        SCOPED_TRACE(row.name);
        Outcome const out = add({ldap, "-recipient=" + row.recipient});
        EXPECT_EQ(out.exitCode, kCertificateNotFound) << out.output;
        EXPECT_EQ(out.filesAfter.count("a.zip"), 0u) << out.output;
        EXPECT_TRUE(out.holds(row.holds)) << out.output;
    }
}

}  // namespace
