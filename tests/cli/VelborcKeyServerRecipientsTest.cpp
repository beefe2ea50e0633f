// OpenPGP recipients found on a key server as a user of velborc names them:
// the test's python3 HKP server serves what `gpg --export --armor` wrote,
// and an OpenPGP message (-archivetype=pgp) for a mail address, a primary
// key ID or a recipient group with an OpenPGP member is decrypted by gpg,
// its session keys going to the recipient's keys and to no one else's. A
// key whose primary key and subkey may both take messages is one
// recipient, not several people; a name the server does not hold writes no
// message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/FileBytes.h"
#include "tests/support/GnupgHome.h"
#include "tests/support/PythonServer.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using velborc::Case;
using velborc::Outcome;
using velborc::Sandbox;

constexpr char kText[] = "key server recipient text\n";
constexpr int kCertificateNotFound = 87;

// The primary key ID and the IDs of every key that may take messages.
struct Person {
    std::string primary;
    std::set<std::string> encryption;
};

class VelborcKeyServerRecipients : public testing::Test {
  protected:
    void SetUp() override {
        VELBORC_REQUIRE_GNUPG();
        if (!testsupport::pythonHas("http.server")) {
            if (testsupport::inCI()) GTEST_FAIL() << "python3 is not installed";
            GTEST_SKIP() << "python3 is not installed";
        }
        // Bob: a primary key that signs and an encryption subkey. Carl: a
        // primary key that takes messages itself, and a subkey that does too.
        bob = make("Bob <bob@example.org>", "sign", "bob@example.org");
        carl = make("Carl <carl@example.org>", "encr", "carl@example.org");
        ASSERT_FALSE(bob.primary.empty());
        ASSERT_FALSE(carl.primary.empty());
        ASSERT_EQ(carl.encryption.size(), 2u);
        export_("bob@example.org", "bob");
        export_("carl@example.org", "carl");
        std::ofstream(served.path("answers"))
            << "bob@example.org\tbob\n0x" << bob.primary << "\tbob\ncarl@example.org\tcarl\n";
        server = std::make_unique<testsupport::PythonServer>(
            "hkp_server.py", std::vector<std::string>{served.root}, "tests/certs");
        ASSERT_GT(server->port, 0) << server->log();
        keyServer = "-keyserver=http://127.0.0.1:" + std::to_string(server->port);
    }

    Person make(std::string const& userId, std::string const& primaryUse, std::string const& mail) {
        EXPECT_EQ(
            gnupg.gpg({"--passphrase", "", "--quick-gen-key", userId, "rsa2048", primaryUse, "1y"})
                .status,
            0);
        Person person;
        std::string fingerprint;
        for (std::string const& line : keyLines(mail)) {
            std::vector<std::string> fields = split(line);
            if (fields[0] == "fpr" && fingerprint.empty() && fields.size() > 9)
                fingerprint = fields[9];
        }
        EXPECT_EQ(
            gnupg.gpg({"--passphrase", "", "--quick-add-key", fingerprint, "rsa2048", "encr", "1y"})
                .status,
            0);
        for (std::string const& line : keyLines(mail)) {
            std::vector<std::string> fields = split(line);
            if (fields.size() < 12 || (fields[0] != "pub" && fields[0] != "sub")) continue;
            if (fields[0] == "pub") person.primary = fields[4];
            if (fields[11].find('e') != std::string::npos) person.encryption.insert(fields[4]);
        }
        return person;
    }
    std::vector<std::string> keyLines(std::string const& mail) {
        std::istringstream lines(gnupg.gpg({"--with-colons", "--list-keys", mail}).out);
        std::vector<std::string> all;
        for (std::string line; std::getline(lines, line);)
            all.push_back(line);
        return all;
    }
    static std::vector<std::string> split(std::string const& line) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ':');)
            fields.push_back(field);
        if (fields.empty()) fields.emplace_back();
        return fields;
    }
    void export_(std::string const& mail, std::string const& file) {
        ASSERT_EQ(gnupg.gpg({"--armor", "--export", mail}, "", served.path(file)).status, 0);
    }

    Outcome run(std::vector<std::string> args) {
        return box.run(
            Case{.args = std::move(args), .files = {{.path = "a.txt", .content = kText}}});
    }
    // The message for the recipient options; the run's outcome.
    Outcome encrypt(std::vector<std::string> recipients) {
        std::filesystem::remove(box.path("a.pgp"));
        std::vector<std::string> args = {"-add", "-archivetype=pgp", keyServer};
        args.insert(args.end(), recipients.begin(), recipients.end());
        args.insert(args.end(), {"a.pgp", "a.txt"});
        return run(args);
    }
    // gpg decrypts a.pgp to the text, and its session keys went exactly to
    // the keys given.
    void expectFor(std::set<std::string> const& keys) {
        std::string const message = box.path("a.pgp").string();
        testsupport::RunResult const clear = gnupg.gpg({"--decrypt", message});
        EXPECT_EQ(clear.status, 0) << testsupport::readFile(gnupg.path("gpg-errors"));
        EXPECT_EQ(clear.out, kText);
        std::set<std::string> to;
        std::istringstream packets(gnupg.gpg({"--list-packets", message}).out);
        for (std::string line; std::getline(packets, line);) {
            size_t const at = line.find(":pubkey enc packet:");
            size_t const id = line.find("keyid ");
            if (at == 0 && id != std::string::npos) to.insert(line.substr(id + 6, 16));
        }
        EXPECT_EQ(to, keys);
    }

    testsupport::GnupgHome gnupg;
    testsupport::TempFolder served{"velborc-hkp-"};
    std::unique_ptr<testsupport::PythonServer> server;
    std::string keyServer;
    Person bob;
    Person carl;
    Sandbox box;
};

TEST_F(VelborcKeyServerRecipients, AKeyServedForAnAddressOrKeyIdIsTheRecipient) {
    for (std::string const& recipient : {std::string("bob@example.org"), "0x" + bob.primary}) {
        SCOPED_TRACE(recipient);
        Outcome const out = encrypt({"-recipient=" + recipient});
        ASSERT_EQ(out.exitCode, 0) << out.output;
        expectFor(bob.encryption);
    }
}

TEST_F(VelborcKeyServerRecipients, TheKeysOfOneKeyAreOneRecipient) {
    Outcome const out = encrypt({"-recipient=carl@example.org"});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_FALSE(out.holds("Multiple certificates")) << out.output;
    expectFor(carl.encryption);
}

TEST_F(VelborcKeyServerRecipients, AGroupWithAnOpenPGPMemberEncryptsForIt) {
    Outcome const made = run({keyServer, "-groupadd=Ops,0x" + bob.primary});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_TRUE(made.holds("Added item to recipient group: Bob <bob@example.org>")) << made.output;
    // The member is held by its primary key's ID, whichever key was found.
    std::string const groups = testsupport::readFile(box.path("group.xml").string());
    EXPECT_NE(groups.find("<pgp key_id=\"" + bob.primary + "\""), std::string::npos) << groups;
    Outcome const out = encrypt({"-recipient=group=Ops"});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    expectFor(bob.encryption);
}

TEST_F(VelborcKeyServerRecipients, ANameTheServerLacksWritesNoMessage) {
    Outcome const out = encrypt({"-recipient=nobody@example.org"});
    EXPECT_EQ(out.exitCode, kCertificateNotFound) << out.output;
    EXPECT_FALSE(std::filesystem::exists(box.path("a.pgp")));
}

}  // namespace
