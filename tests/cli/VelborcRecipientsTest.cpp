// Encrypting for certificate recipients as a user of velborc does it, over
// a certificate database of the test's own: recipients as certificate
// files, by e-mail address or name from the address book, and as recipient
// groups (-groupadd, -groupremove, -grouplist, -groupdetail); the archive's
// bytes decrypted by the independent python model with either recipient's
// key and not with a third; extraction with the personal store's key or
// with a key file; and a recipient that cannot be found ends the run before
// any archive is written.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/CertStoreUpdate.h"
#include "tests/cli/VelborcHarness.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/CryptoModels.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::CertSession;
using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kText[] = "recipient text for the round trip\n";

// Writes the stored data of the zip's only entry to item: the bytes that
// follow its local header, compressed size long. The records are read by
// hand: python's zipfile refuses entries that need version 6.5.
constexpr char kEntryData[] = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
end = data.rfind(b'PK\x05\x06')
central = struct.unpack('<I', data[end + 16:end + 20])[0]
assert data[central:central + 4] == b'PK\x01\x02'
size = struct.unpack('<I', data[central + 20:central + 24])[0]
at = struct.unpack('<I', data[central + 42:central + 46])[0]
name, extra = struct.unpack('<HH', data[at + 26:at + 30])
start = at + 30 + name + extra
open(sys.argv[2], 'wb').write(data[start:start + size])
)";

class VelborcRecipients : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        certs.trustTestRoot();
    }
    void store(char const* name, uint32_t kind, bool withKey = false) {
        ASSERT_TRUE(certs.store(kind)->add(certs.certificate(name, withKey).get(), 4, nullptr))
            << name;
    }
    // Every certificate of a store of the database removed.
    void clear(uint32_t kind) {
        QzCertificateStorePtr const held = certs.store(kind);
        std::vector<QzCertificatePtr> all;
        QzCertificateIteratorPtr each = held->getIterator(0);
        while (QzCertificatePtr next = each ? each->next() : nullptr)
            all.push_back(next);
        for (QzCertificatePtr const& certificate : all)
            ASSERT_TRUE(qzStoreUpdate(held.get())->remove(certificate.get(), 0));
    }
    File copy(std::string const& name) {
        return File{.path = name, .content = testsupport::readFile(testsupport::fixture(name))};
    }
    Outcome run(std::vector<std::string> args, std::vector<File> files = {}) {
        return box.run(Case{.args = std::move(args), .files = std::move(files)});
    }
    // The archive made of one stored file, and whether the run said so.
    Outcome add(std::vector<std::string> recipients) {
        std::vector<std::string> args = {"-add", "-level=0"};
        args.insert(args.end(), recipients.begin(), recipients.end());
        args.insert(args.end(), {"a.zip", "a.txt"});
        return run(args, {{.path = "a.txt", .content = kText},
                          copy("recipient.pem"),
                          copy("both.pem"),
                          copy("recipient.key"),
                          copy("chain.p7b"),
                          fullChain()});
    }
    // The recipient's certificate with the intermediate and the root above
    // it, as a server's full-chain file holds them.
    File fullChain() {
        std::string content;
        for (char const* name : {"recipient.pem", "intermediate.pem", "root.pem"})
            content += testsupport::readFile(testsupport::fixture(name));
        return File{.path = "fullchain.pem", .content = content};
    }
    // The python model's answer for the entry with the key of name.
    std::string model(std::string const& name, int* status) {
        std::string const item = box.path("item").string();
        testsupport::runProgram({kPython, "-c", kEntryData, box.path("a.zip").string(), item});
        char const* source = std::getenv("VELBORC_SOURCE_DIR");
        return testsupport::runShell(std::string(kPython) + " '" + (source ? source : "") +
                                         "/tests/crypto/strong_model.py' --zip --key '" +
                                         testsupport::fixture(name + ".key") + "' '" + item +
                                         "' 2>&1",
                                     status);
    }
    // Extracts a.zip into out/ with the options given; the file's content,
    // or "" when none was written.
    std::string extract(std::vector<std::string> options, Outcome* outcome = nullptr) {
        std::filesystem::remove_all(box.path("out"));
        std::vector<std::string> args = {"-extract"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"a.zip", "out/"});
        Outcome const out = run(args, {copy("recipient.pem"), copy("recipient.key")});
        if (outcome) *outcome = out;
        auto const found = out.filesAfter.find("out/a.txt");
        return found == out.filesAfter.end() ? "" : found->second;
    }
    void expectOnlyTheRecipientsOpenIt(std::vector<char const*> const& keys) {
        if (!testsupport::onPath("python3")) {
            if (testsupport::inCI()) FAIL() << "python3 is not installed";
        } else {
            for (char const* key : keys) {
                int status = 0;
                EXPECT_EQ(model(key, &status), kText) << key;
                EXPECT_EQ(status, 0) << key;
            }
            int status = 0;
            model("signer", &status);
            EXPECT_NE(status, 0);
        }
        for (char const* key : keys) {
            SCOPED_TRACE(key);
            store(key, QzCertDatabase::MY, true);
            EXPECT_EQ(extract({"-keypassphrase=key-secret"}), kText);
            clear(QzCertDatabase::MY);
        }
        // Without a key of the archive's recipients nothing clear is left.
        store("signer", QzCertDatabase::MY, true);
        Outcome refused;
        EXPECT_EQ(extract({"-keypassphrase=key-secret"}, &refused), "");
        EXPECT_NE(refused.exitCode, 0) << refused.output;
    }

    CertSession certs;
    Sandbox box;
};

TEST_F(VelborcRecipients, TwoFileRecipientsOpenItWithEitherKeyAndNotWithAThird) {
    Outcome const made = add({"-recipient=#recipient.pem", "-recipient=#both.pem"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_TRUE(made.holds("Strongly encrypting files with recipients")) << made.output;
    expectOnlyTheRecipientsOpenIt({"recipient", "both"});
}

TEST_F(VelborcRecipients, AFullChainFileEncryptsForItsEndEntityAlone) {
    Outcome const made = add({"-recipient=#fullchain.pem"});
    ASSERT_TRUE(made.filesAfter.count("a.zip")) << made.output;
    for (char const* authority : {"Test Intermediate", "Test Root"})
        EXPECT_TRUE(made.holds(std::string("(W115) Warning! CA certificate is not a recipient: ") +
                               authority + "\n"))
            << made.output;
    EXPECT_FALSE(made.holds("not a recipient: Rita Recipient")) << made.output;
    // The warnings give the warning exit; the archive is written all the same.
    EXPECT_EQ(made.exitCode, 1) << made.output;
    Outcome const listed = run({"-view=detail", "a.zip"});
    EXPECT_TRUE(listed.holds("   Recipient Count: 1\n")) << listed.output;
    expectOnlyTheRecipientsOpenIt({"recipient"});
    if (testsupport::onPath("python3")) {
        for (char const* authority : {"intermediate", "root"}) {
            int status = 0;
            EXPECT_NE(model(authority, &status), kText) << authority;
            EXPECT_NE(status, 0) << authority;
        }
    }
}

TEST_F(VelborcRecipients, TheDetailListingNamesTheRecipientsAndTheKeysAtHand) {
    ASSERT_EQ(add({"-recipient=#recipient.pem", "-recipient=#both.pem"}).exitCode, 0);
    store("recipient", QzCertDatabase::AddressBook);
    store("both", QzCertDatabase::MY, true);
    Outcome const out = run({"-view=detail", "a.zip"});
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_TRUE(out.holds("   Recipient Count: 2\n")) << out.output;
    EXPECT_TRUE(out.holds("         Recipient: Rita Recipient\n")) << out.output;
    EXPECT_TRUE(out.holds("         Recipient: Bo Both\n")) << out.output;
    // The key line that follows a recipient's name.
    auto const keyLine = [&](std::string const& name) {
        size_t const at = out.output.find("Have Private Key: ", out.output.find(name));
        return at == std::string::npos ? std::string() : out.output.substr(at, 21);
    };
    EXPECT_EQ(keyLine("Recipient: Rita Recipient"), "Have Private Key: no\n") << out.output;
    EXPECT_EQ(keyLine("Recipient: Bo Both"), "Have Private Key: yes") << out.output;

    // The recipients are those the entry's central record names: a
    // decryption header with a record size past the entry, or cut short,
    // changes nothing of the list.
    std::string const written = testsupport::readFile(box.path("a.zip").string());
    std::string bytes = written;
    auto const le16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    size_t const iv = 30 + le16(26) + le16(28);
    size_t const record = iv + 2 + le16(iv);
    for (std::string const& size :
         {std::string("\xff\xff\xff\x7f"), std::string("\x08\0\0\0", 4)}) {
        bytes.replace(record, 4, size);
        testsupport::writeFile(box.path("a.zip").string(), bytes);
        Outcome const damaged = run({"-view=detail", "a.zip"});
        EXPECT_EQ(damaged.exitCode, 0) << damaged.output;
        EXPECT_TRUE(damaged.holds("Encryption Method: AES (256-bit)")) << damaged.output;
        EXPECT_TRUE(damaged.holds("   Recipient Count: 2\n")) << damaged.output;
    }
    // A central 0x0017 block that announces a third recipient it does not
    // hold names no one, whatever the decryption header says.
    bytes = written;
    size_t const central = bytes.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    size_t at = central + 46 + le16(central + 28);
    size_t const extraEnd = at + le16(central + 30);
    while (at + 4 <= extraEnd && le16(at) != 0x0017)
        at += 4 + le16(at + 2);
    ASSERT_LT(at + 16, extraEnd) << "no 0x0017 block in the central header";
    ASSERT_EQ(bytes[at + 4 + 8], 2);
    bytes[at + 4 + 8] = 3;
    testsupport::writeFile(box.path("a.zip").string(), bytes);
    Outcome const announced = run({"-view=detail", "a.zip"});
    EXPECT_EQ(announced.exitCode, 0) << announced.output;
    EXPECT_TRUE(announced.holds("Encryption Method: AES (256-bit)")) << announced.output;
    EXPECT_FALSE(announced.holds("Recipient")) << announced.output;
}

// The detail listing of every kind of encrypted entry runs to the totals:
// a passphrase-only record holds no recipient list, and that is no error.
TEST_F(VelborcRecipients, TheDetailListingOfEveryEncryptionRunsToTheEnd) {
    struct Row {
        char const* name;
        std::vector<std::string> options;
        char const* method;
    } const rows[] = {
        {.name = "passphrase AES",
         .options = {"-passphrase=pw", "-cryptalgorithm=aes,256"},
         .method = "Encryption Method: AES (256-bit)\n"},
        {.name = "passphrase 3DES",
         .options = {"-passphrase=pw", "-cryptalgorithm=3des"},
         .method = "Encryption Method: 3DES (168-bit)\n"},
        {.name = "recipients",
         .options = {"-recipient=#recipient.pem"},
         .method = "Encryption Method: AES (256-bit)\n"},
        {.name = "AE-2",
         .options = {"-passphrase=pw", "-cryptalgorithm=ae2"},
         .method = "Encryption Method: AE-2 (256-bit)\n"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(box.path("a.zip"));
        Outcome const made = add(row.options);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        Outcome const out = run({"-view=detail", "a.zip"});
        EXPECT_EQ(out.exitCode, 0) << out.output;
        EXPECT_TRUE(out.holds(row.method)) << out.output;
        EXPECT_TRUE(out.holds(" Disk number start: 0 offset 0\n")) << out.output;
        EXPECT_TRUE(out.holds("       Total Files: 1\n")) << out.output;
        EXPECT_FALSE(out.holds("(W53)")) << out.output;
    }
}

// A directory hidden for two recipients carries its own recipient list:
// the detail listing names them after the totals, with the hash of each
// key and whether its private key is at hand, and lists every entry.
TEST_F(VelborcRecipients, TheDetailListingNamesTheRecipientsOfAHiddenDirectory) {
    Outcome const made = run({"-add", "-recipient=#recipient.pem", "-recipient=#both.pem", "-cd",
                              "a.zip", "a.txt", "b.txt"},
                             {{.path = "a.txt", .content = kText},
                              {.path = "b.txt", .content = "second\n"},
                              copy("recipient.pem"),
                              copy("both.pem")});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    store("both", QzCertDatabase::MY, true);
    Outcome const out = run({"-view=detail", "-keypassphrase=key-secret", "a.zip"});
    EXPECT_EQ(out.exitCode, 0) << out.output;
    for (char const* name : {"a.txt", "b.txt"})
        EXPECT_TRUE(out.holds(std::string("         File Name: ") + name + "\n")) << out.output;
    size_t const totals = out.output.find("       Total Files: 2\n");
    ASSERT_NE(totals, std::string::npos) << out.output;
    std::string const archive = out.output.substr(totals);
    // Each recipient's lines: the name, the two lines of its key's hash,
    // and whether the key is at hand.
    auto const lines = [&](std::string const& name) {
        size_t const at = archive.find("         Recipient: " + name + "\n");
        if (at == std::string::npos) return std::string();
        size_t const key = archive.find("  Have Private Key: ", at);
        return key == std::string::npos ? std::string() : archive.substr(at, key + 23 - at);
    };
    std::string const rita = lines("Rita Recipient");
    std::string const bo = lines("Bo Both");
    EXPECT_NE(rita.find("\n    Recipient Hash: "), std::string::npos) << archive;
    EXPECT_NE(rita.find("Have Private Key: no\n"), std::string::npos) << archive;
    EXPECT_NE(bo.find("\n    Recipient Hash: "), std::string::npos) << archive;
    EXPECT_NE(bo.find("Have Private Key: yes"), std::string::npos) << archive;

    // A directory hidden by a passphrase alone has no recipients to name.
    std::filesystem::remove(box.path("a.zip"));
    ASSERT_EQ(run({"-add", "-passphrase=pw", "-cryptalgorithm=aes,256", "-cd", "a.zip", "a.txt"})
                  .exitCode,
              0);
    Outcome const plain = run({"-view=detail", "-passphrase=pw", "a.zip"});
    EXPECT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_TRUE(plain.holds("         File Name: a.txt\n")) << plain.output;
    EXPECT_FALSE(plain.holds("Recipient:")) << plain.output;
}

TEST_F(VelborcRecipients, AKeyFileOpensWhatWasEncryptedForIt) {
    ASSERT_EQ(add({"-recipient=#recipient.pem"}).exitCode, 0);
    Outcome out;
    EXPECT_EQ(extract({"-certificate=#recipient.pem", "-keyfile=recipient.key"}, &out), kText)
        << out.output;
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_EQ(extract({"-certificate=#both.pem"}, &out), "") << out.output;
}

TEST_F(VelborcRecipients, WithoutATerminalTheKeyIsNotAskedForAndNothingClearIsWritten) {
    ASSERT_EQ(add({"-recipient=#recipient.pem"}).exitCode, 0);
    store("recipient", QzCertDatabase::MY, true);
    Outcome out;
    EXPECT_EQ(extract({}, &out), "");
    EXPECT_NE(out.exitCode, 0) << out.output;
    EXPECT_EQ(extract({"-keypassphrase=key-secret"}, &out), kText) << out.output;
}

struct NameRow {
    char const* name;
    std::string recipient;
};

void PrintTo(NameRow const& row, std::ostream* out) {
    *out << row.name;
}

class RecipientNames : public VelborcRecipients, public testing::WithParamInterface<NameRow> {};

TEST_P(RecipientNames, FindTheAddressBooksCertificate) {
    store("recipient", QzCertDatabase::AddressBook);
    store("both", QzCertDatabase::AddressBook);
    Outcome const made = add({"-recipient=" + GetParam().recipient});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    expectOnlyTheRecipientsOpenIt({"recipient"});
}

INSTANTIATE_TEST_SUITE_P(
    Names, RecipientNames,
    testing::Values(NameRow{.name = "Email", .recipient = "e=recipient@example.org"},
                    NameRow{.name = "BareEmail", .recipient = "second@example.org"},
                    NameRow{.name = "CommonName", .recipient = "Rita Recipient"},
                    NameRow{.name = "PrefixedCommonName", .recipient = "cn=Rita Recipient"}),
    [](testing::TestParamInfo<NameRow> const& info) { return std::string(info.param.name); });

struct RefusedRow {
    char const* name;
    std::vector<std::string> args;
    int code;
    std::string velbor;
    std::string holds = {};
};

void PrintTo(RefusedRow const& row, std::ostream* out) {
    *out << row.name;
}

class RefusedRecipients : public VelborcRecipients,
                          public testing::WithParamInterface<RefusedRow> {};

TEST_P(RefusedRecipients, EndTheRunAndWriteNoArchive) {
    store("recipient", QzCertDatabase::AddressBook);
    store("twin-north", QzCertDatabase::AddressBook);
    store("twin-south", QzCertDatabase::AddressBook);
    RefusedRow const& row = GetParam();
    Outcome const out = add(row.args);
    EXPECT_EQ(out.exitCode, row.code) << out.output;
    EXPECT_EQ(out.lastVelborLine(), row.velbor) << out.output;
    EXPECT_TRUE(out.holds(row.holds)) << out.output;
    EXPECT_EQ(out.filesAfter.count("a.zip"), 0u) << out.output;
}

INSTANTIATE_TEST_SUITE_P(
    Recipients, RefusedRecipients,
    testing::Values(
        RefusedRow{.name = "UnknownAddress",
                   .args = {"-recipient=nobody@example.org"},
                   .code = 87,
                   .velbor = "VELBOR: (E87) Certificate not found: nobody@example.org"},
        RefusedRow{.name = "OneKnownOneUnknown",
                   .args = {"-recipient=Rita Recipient", "-recipient=Nobody"},
                   .code = 87,
                   .velbor = "VELBOR: (E87) Certificate not found: Nobody"},
        RefusedRow{.name = "TwoPeopleOfOneName",
                   .args = {"-recipient=Tom Twin"},
                   .code = 88,
                   .velbor = "VELBOR: (E88) Multiple certificates found: Tom Twin: [CN=Tom Twin; "
                             "OU=North;",
                   .holds = "] [CN=Tom Twin; OU=South; O=Velborc Test]"},
        // A bundle of certification authorities names no one to encrypt for.
        RefusedRow{.name = "AuthoritiesOnly",
                   .args = {"-recipient=#chain.p7b"},
                   .code = 87,
                   .velbor = "VELBOR: (E87) Certificate not found: chain.p7b",
                   .holds = "(W115) Warning! CA certificate is not a recipient: Test Root\n"},
        RefusedRow{.name = "UnknownGroup",
                   .args = {"-recipient=group=Nobody"},
                   .code = 87,
                   .velbor = "VELBOR: (E87) Certificate not found: group=Nobody"}),
    [](testing::TestParamInfo<RefusedRow> const& info) { return std::string(info.param.name); });

// Authorities as openssl makes them by default, which their basic
// constraints make authorities: a CA certificate without key usage, and a
// version 1 root, which has no extensions at all. Neither is a recipient.
TEST_F(VelborcRecipients, AuthoritiesWithoutKeyUsageAreNoRecipients) {
    QZ_REQUIRE_PEER("openssl");
    box.write({.path = "ca.cnf",
               .content = "[req]\ndistinguished_name = dn\nx509_extensions = ext\nprompt = no\n"
                          "[dn]\nCN = Plain CA\n"
                          "[ext]\nbasicConstraints = critical,CA:TRUE\n"
                          "subjectKeyIdentifier = hash\n"});
    struct Row {
        char const* name;
        char const* make;  // writes ca.pem
        char const* version;
        bool issues = false;  // trusted, it issues a recipient
    } const rows[] = {
        {.name = "Plain CA",
         .make = "openssl req -x509 -config ca.cnf -newkey rsa:2048 -nodes -keyout ca.key "
                 "-days 30 -out ca.pem",
         .version = "Version: 3",
         .issues = true},
        {.name = "Version One Root",
         .make = "openssl req -new -config ca.cnf -subj '/CN=Version One Root' -newkey rsa:2048 "
                 "-nodes -keyout ca.key -out ca.csr && openssl x509 -req -in ca.csr -key ca.key "
                 "-days 30 -out ca.pem",
         .version = "Version: 1"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        int status = -1;
        std::string out = testsupport::runShell("cd '" + box.dir().string() + "' && " + row.make +
                                                    " 2>&1 && openssl x509 -in ca.pem -noout -text",
                                                &status);
        ASSERT_EQ(status, 0) << out;
        ASSERT_NE(out.find(row.version), std::string::npos) << out;
        Outcome const refused = run({"-add", "-recipient=#ca.pem", "a.zip", "a.txt"},
                                    {{.path = "a.txt", .content = kText}});
        EXPECT_EQ(refused.exitCode, 87) << refused.output;
        EXPECT_TRUE(refused.holds(
            std::string("(W115) Warning! CA certificate is not a recipient: ") + row.name + "\n"))
            << refused.output;
        EXPECT_EQ(refused.lastVelborLine(), "VELBOR: (E87) Certificate not found: ca.pem")
            << refused.output;
        EXPECT_FALSE(box.exists("a.zip"));
        if (!row.issues) continue;
        // Trusted, it issues a recipient whose chain is sound.
        testsupport::Bytes const pem = testsupport::bytesOf(box.read("ca.pem"));
        QzCertificateStorePtr file = qzCreateCertificate(
            certs.session.get(), pem.data(), static_cast<unsigned int>(pem.size()), nullptr, 0);
        QzCertificateIteratorPtr each = file ? file->getIterator(0) : QzCertificateIteratorPtr();
        QzCertificatePtr const authority = each ? each->next() : QzCertificatePtr();
        ASSERT_TRUE(authority);
        ASSERT_TRUE(certs.store(QzCertDatabase::ROOT)->add(authority.get(), 4, nullptr));
        box.write({.path = "leaf.ext",
                   .content = "basicConstraints = CA:FALSE\nkeyUsage = keyEncipherment\n"});
        out = testsupport::runShell(
            "cd '" + box.dir().string() +
                "' && openssl req -new -config ca.cnf -subj '/CN=Lee Leaf' -newkey rsa:2048 "
                "-nodes -keyout leaf.key -out leaf.csr 2>&1 && openssl x509 -req -in leaf.csr "
                "-CA ca.pem -CAkey ca.key -days 30 -extfile leaf.ext -out leaf.pem 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
        Outcome const encrypted = run({"-add", "-recipient=#leaf.pem", "a.zip", "a.txt"},
                                      {{.path = "a.txt", .content = kText}});
        EXPECT_EQ(encrypted.exitCode, 0) << encrypted.output;
        EXPECT_TRUE(encrypted.velborLines.empty()) << encrypted.output;
        EXPECT_TRUE(box.exists("a.zip"));
        std::filesystem::remove(box.path("a.zip"));
    }
}

TEST_F(VelborcRecipients, GroupsAreMadeListedUsedAndRemoved) {
    store("recipient", QzCertDatabase::AddressBook);
    store("both", QzCertDatabase::AddressBook);
    Outcome made = run({"-groupadd=Team,e=recipient@example.org,Bo Both", "-groupdesc=The team"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_TRUE(made.holds("New recipient group 'Team' created.")) << made.output;
    EXPECT_TRUE(made.holds("Recipient group description set to: The team")) << made.output;
    EXPECT_TRUE(made.holds("Added item to recipient group: Rita Recipient")) << made.output;
    EXPECT_TRUE(made.holds("Added item to recipient group: Bo Both")) << made.output;
    struct stat info {};
    ASSERT_EQ(::stat(box.path("group.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    Outcome const listed = run({"-grouplist"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(listed.holds("Recipient group(s):")) << listed.output;
    EXPECT_TRUE(listed.holds("Recipient group(s):\n\nTeam ")) << listed.output;
    EXPECT_TRUE(listed.holds(" The team\n")) << listed.output;
    Outcome const detail = run({"-groupdetail=team"});
    EXPECT_TRUE(detail.holds("Rita Recipient: ")) << detail.output;
    EXPECT_TRUE(detail.holds("Bo Both: ")) << detail.output;
    EXPECT_FALSE(detail.holds("*** MISSING ***")) << detail.output;

    Outcome const encrypted = add({"-recipient=group=Team"});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.output;
    expectOnlyTheRecipientsOpenIt({"recipient", "both"});

    // A member gone from the address book is shown as missing.
    clear(QzCertDatabase::AddressBook);
    store("recipient", QzCertDatabase::AddressBook);
    EXPECT_TRUE(run({"-groupdetail"}).holds("Bo Both: *** MISSING ***"));
    store("both", QzCertDatabase::AddressBook);

    // Refused requests change nothing and exit non-zero.
    std::string const saved = testsupport::readFile(box.path("group.xml").string());
    for (std::string const value : {"-groupadd=T", "-groupadd=Team,x", "-groupremove="}) {
        Outcome const refused = run({value});
        EXPECT_EQ(refused.exitCode, 5) << value << refused.output;
        EXPECT_EQ(testsupport::readFile(box.path("group.xml").string()), saved) << value;
    }
    Outcome const removed = run({"-groupremove=Team,Bo Both"});
    EXPECT_TRUE(removed.holds("Removed item from recipient group: Bo Both")) << removed.output;
    Outcome const gone = run({"-groupremove=Team"});
    EXPECT_TRUE(gone.holds("Recipient group 'Team' removed.")) << gone.output;
    EXPECT_TRUE(run({"-grouplist"}).holds("No recipient groups found"));
    Outcome const missing = run({"-groupremove=Team"});
    EXPECT_EQ(missing.lastVelborLine(), "VELBOR: (W98) Warning! Recipient group 'Team' not found.")
        << missing.output;
}

// A certificate file is no group member: it is refused by name before a
// group is made, and the group file is not touched. A group made without
// a description lists none.
TEST_F(VelborcRecipients, AGroupRefusesFilesAndListsNoDescriptionItHasNot) {
    store("recipient", QzCertDatabase::AddressBook);
    Outcome const refused = run({"-groupadd=Team,#recipient.pem"}, {copy("recipient.pem")});
    EXPECT_EQ(refused.exitCode, 5) << refused.output;
    EXPECT_TRUE(
        refused.holds("A recipient group holds certificates of the stores, not files: "
                      "#recipient.pem"))
        << refused.output;
    EXPECT_FALSE(refused.holds("created")) << refused.output;
    EXPECT_FALSE(refused.holds("contains no items")) << refused.output;
    EXPECT_FALSE(box.exists("group.xml")) << refused.output;

    ASSERT_EQ(run({"-groupadd=Team,e=recipient@example.org"}).exitCode, 0);
    Outcome const listed = run({"-grouplist"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(listed.holds("Team")) << listed.output;
    EXPECT_FALSE(listed.holds("(NULL)")) << listed.output;
}

TEST_F(VelborcRecipients, AGroupFileElsewhereAndAGroupOfGroups) {
    store("recipient", QzCertDatabase::AddressBook);
    store("both", QzCertDatabase::AddressBook);
    ASSERT_EQ(
        run({"-groupfile=g/teams.xml", "-groupadd=Ops,Rita Recipient"}, {{.path = "g/"}}).exitCode,
        0);
    ASSERT_EQ(run({"-groupfile=g/teams.xml", "-groupadd=All,group=Ops,Bo Both"}).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(box.path("group.xml")));
    Outcome const made = add({"-groupfile=g/teams.xml", "-recipient=group=all"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    expectOnlyTheRecipientsOpenIt({"recipient", "both"});
}

TEST_F(VelborcRecipients, GroupMembersComeFromAListFile) {
    store("recipient", QzCertDatabase::AddressBook);
    store("both", QzCertDatabase::AddressBook);
    Outcome const made =
        run({"-groupadd=,Team,@members.lst,"},
            {{.path = "members.lst", .content = "e=recipient@example.org\r\n\nBo Both\n"}});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    Outcome const detail = run({"-groupdetail=Team"});
    EXPECT_TRUE(detail.holds("Rita Recipient: ")) << detail.output;
    EXPECT_TRUE(detail.holds("Bo Both: ")) << detail.output;
    Outcome const unreadable = run({"-groupremove=Team,@missing.lst"});
    EXPECT_EQ(unreadable.exitCode, 18) << unreadable.output;
    EXPECT_TRUE(run({"-groupdetail=Team"}).holds("Bo Both: ")) << "nothing was removed";
}

TEST_F(VelborcRecipients, SavedRecipientsAreLookedUpAgainByLaterRuns) {
    store("recipient", QzCertDatabase::AddressBook);
    ASSERT_EQ(run({"-configuration", "-recipient=e=recipient@example.org"}).exitCode, 0);
    Outcome const made = add({});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_TRUE(made.holds("Strongly encrypting files with recipients")) << made.output;
    expectOnlyTheRecipientsOpenIt({"recipient"});
}

// An archive whose directory is hidden for two recipients, updated and
// deleted in by one of them with nothing but the key of the personal
// store: the directory stays encrypted for both, so the other recipient's
// key (never at hand in these runs) opens the result, in velborc and in
// the python model, and a third key opens nothing.
TEST_F(VelborcRecipients, UpdatesOfAHiddenDirectoryKeepItForEveryRecipient) {
    Outcome const made =
        run({"-add", "-recipient=#recipient.pem", "-recipient=#both.pem", "-cryptalgorithm=aes,256",
             "-cd", "a.zip", "HIDDEN-a.txt", "HIDDEN-b.txt"},
            {{.path = "HIDDEN-a.txt", .content = kText},
             {.path = "HIDDEN-b.txt", .content = "second\n"},
             copy("recipient.pem"),
             copy("both.pem")});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    store("recipient", QzCertDatabase::MY, true);
    Outcome const updated = run({"-add", "-keypassphrase=key-secret", "a.zip", "HIDDEN-c.txt"},
                                {{.path = "HIDDEN-c.txt", .content = "third\n"}});
    ASSERT_EQ(updated.exitCode, 0) << updated.output;
    Outcome const deleted = run({"-delete", "-keypassphrase=key-secret", "a.zip", "HIDDEN-a.txt"});
    ASSERT_EQ(deleted.exitCode, 0) << deleted.output;
    std::string const bytes = testsupport::readFile(box.path("a.zip").string());
    EXPECT_EQ(bytes.find("HIDDEN-"), std::string::npos) << "a name in the clear";
    clear(QzCertDatabase::MY);

    store("both", QzCertDatabase::MY, true);
    Outcome const listed = run({"-test", "-keypassphrase=key-secret", "a.zip"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(listed.holds("Testing: HIDDEN-b.txt")) << listed.output;
    EXPECT_TRUE(listed.holds("Testing: HIDDEN-c.txt")) << listed.output;
    EXPECT_FALSE(listed.holds("HIDDEN-a.txt")) << listed.output;
    clear(QzCertDatabase::MY);
    store("signer", QzCertDatabase::MY, true);
    Outcome const stranger = run({"-test", "-keypassphrase=key-secret", "a.zip"});
    EXPECT_NE(stranger.exitCode, 0) << stranger.output;
    EXPECT_FALSE(stranger.holds("HIDDEN-")) << stranger.output;

    if (!testsupport::cryptoModelsAvailable()) {
        if (testsupport::inCI()) FAIL() << "python3-cryptography is missing";
        return;
    }
    std::string const archive = "'" + box.path("a.zip").string() + "'";
    for (char const* key : {"recipient", "both"}) {
        SCOPED_TRACE(key);
        int status = 0;
        std::string const names = testsupport::runCryptoModel(
            "directory_model.py",
            "--key '" + testsupport::fixture(std::string(key) + ".key") + "' " + archive, &status);
        EXPECT_EQ(status, 0) << names;
        EXPECT_NE(names.find("HIDDEN-b.txt 7 "), std::string::npos) << names;
        EXPECT_NE(names.find("HIDDEN-c.txt 6 "), std::string::npos) << names;
        EXPECT_EQ(names.find("HIDDEN-a.txt"), std::string::npos) << names;
    }
    int status = 0;
    testsupport::runCryptoModel("directory_model.py",
                                "--key '" + testsupport::fixture("signer.key") + "' " + archive,
                                &status);
    EXPECT_NE(status, 0);
}

// Traditional encryption opens with a passphrase only: asked for after the
// recipients it is a conflict that ends the run before anything is
// written; recipients named after it turn the algorithm into AES.
TEST_F(VelborcRecipients, TraditionalEncryptionWithRecipientsIsAConflict) {
    Outcome const refused = add({"-recipient=#recipient.pem", "-cryptalgorithm=traditional"});
    EXPECT_EQ(refused.exitCode, 98) << refused.output;
    EXPECT_EQ(refused.lastVelborLine(),
              "VELBOR: (E98) Traditional encryption cannot be used with the option - Recipient")
        << refused.output;
    EXPECT_EQ(refused.filesAfter.count("a.zip"), 0u) << refused.output;

    Outcome const made = add({"-cryptalgorithm=traditional", "-recipient=#recipient.pem"});
    EXPECT_LE(made.exitCode, 1) << made.output;
    EXPECT_TRUE(made.holds("Strongly encrypting files with recipients")) << made.output;
    expectOnlyTheRecipientsOpenIt({"recipient"});
}

// An add to an archive whose entries only their recipients open names
// recipients: without, the file is neither written in the clear nor
// given a passphrase in their place, and the archive stays as it was.
TEST_F(VelborcRecipients, AnAddBesideRecipientEntriesWithoutRecipientsIsRefused) {
    ASSERT_EQ(add({"-recipient=#recipient.pem"}).exitCode, 0);
    std::string const before = box.read("a.zip");
    Outcome const refused =
        run({"-add", "a.zip", "b.txt"}, {{.path = "b.txt", .content = "added later\n"}});
    EXPECT_EQ(refused.exitCode, 17) << refused.output;
    EXPECT_TRUE(
        refused.holds("Error encrypting file: a.zip, its entries are encrypted for "
                      "recipients and none was named (-recipient) for those written"))
        << refused.output;
    EXPECT_EQ(box.read("a.zip"), before);
}

}  // namespace

namespace {

// Under -strict a recipient whose certificate does not pass (here: a
// self-signed one no root vouches for) is dropped; with no recipient and no
// passphrase left the run ends with the strict-check error and writes
// nothing, rather than going on to "Nothing to do!".
TEST(VelborcStrictRecipients, NoRecipientLeftWritesNothing) {
    if (!testsupport::onPath("openssl")) GTEST_SKIP() << "openssl is missing";
    Sandbox box;
    auto const made = testsupport::runProgram(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
         box.path("k.pem").string(), "-out", box.path("untrusted.pem").string(), "-days", "30",
         "-subj", "/CN=Unt Rusted/emailAddress=u@example.com", "-addext",
         "keyUsage=keyEncipherment"},
        {"/dev/null", "", ""});
    ASSERT_EQ(made.status, 0) << made.out;
    Outcome const run =
        box.run(Case{.args = {"-add", "-strict", "-recipient=#untrusted.pem", "e.zip", "f.txt"},
                     .files = {{.path = "f.txt", .content = "secret text\n"}}});
    EXPECT_EQ(run.exitCode, 85) << run.output;
    EXPECT_EQ(run.lastVelborLine(),
              "VELBOR: (E85) Unable to encrypt, no certificates passed -strict check")
        << run.output;
    EXPECT_FALSE(run.holds("Nothing to do")) << run.output;
    EXPECT_FALSE(box.exists("e.zip"));
}

}  // namespace
