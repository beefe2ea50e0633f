// Recipients and signers of the archive's own kind, as a user with an
// OpenPGP key ring beside the certificate database meets them: a ZIP
// archive is encrypted for X.509 certificates and an OpenPGP message for
// OpenPGP keys, so every recipient named (by name, by file, as a group
// member) either encrypts the archive or ends the run naming it before
// anything is written; an archive whose central directory is encrypted
// keeps the recipients it was made for; a key of the ring never joins a
// ZIP archive's recipients unasked; and a signer named without
// -archivetype is sought by the kind of the archive opened. gpg makes the
// keys and signs; the python model opens what was encrypted.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "certs/CertConstants.h"
#include "tests/cli/VelborcHarness.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/CryptoModels.h"
#include "tests/support/GnupgHome.h"

namespace {

using testsupport::CertSession;
using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

constexpr char kText[] = "recipient kinds text\n";

// Alice's OpenPGP key (an RSA primary key that signs, an RSA subkey for
// messages) made by gpg once for the program, her rings as gpg exports
// them, and a message she signed.
struct Alice {
    testsupport::GnupgHome home;
    std::string primary;  // the primary key's ID
    std::string publicRing, secretRing, signedMessage;

    bool make() {
        auto const gpg = [&](std::vector<std::string> const& args) { return home.gpg(args); };
        if (gpg({"--passphrase", "", "--quick-gen-key", "Alice <alice@ex.org>", "rsa2048", "sign",
                 "never"})
                .status != 0)
            return false;
        std::string const listing = gpg({"--with-colons", "--list-keys", "alice@ex.org"}).out;
        size_t const pub = listing.find("pub:");
        size_t const fpr = listing.find("\nfpr:::::::::");
        if (pub == std::string::npos || fpr == std::string::npos) return false;
        // pub:u:2048:1:KEYID:...
        size_t field = pub;
        for (int i = 0; i < 4; ++i)
            field = listing.find(':', field) + 1;
        primary = listing.substr(field, 16);
        if (gpg({"--passphrase", "", "--quick-add-key", listing.substr(fpr + 13, 40), "rsa2048",
                 "encr", "never"})
                .status != 0)
            return false;
        publicRing = gpg({"--export", "alice@ex.org"}).out;
        secretRing = gpg({"--passphrase", "", "--export-secret-keys", "alice@ex.org"}).out;
        testsupport::writeFile(home.path("data.txt"), kText);
        signedMessage = gpg({"-o", "-", "-u", "alice@ex.org", "-s", home.path("data.txt")}).out;
        return primary.size() == 16 && !publicRing.empty() && !secretRing.empty() &&
               !signedMessage.empty();
    }
    static Alice& once() {
        static std::unique_ptr<Alice> const made = [] {
            auto alice = std::make_unique<Alice>();
            alice->made = alice->make();
            return alice;
        }();
        return *made;
    }
    bool made = false;
};

class VelborcRecipientKinds : public testing::Test {
  protected:
    void SetUp() override {
        QZ_REQUIRE_CERT_FIXTURES();
        VELBORC_REQUIRE_GNUPG();
        ASSERT_TRUE(Alice::once().made)
            << testsupport::readFile(Alice::once().home.path("gpg-errors"));
        certs.trustTestRoot();
        for (char const* name : {"recipient", "both"})
            ASSERT_TRUE(certs.store(QzCertDatabase::AddressBook)
                            ->add(certs.certificate(name).get(), 4, nullptr));
        box.write({.path = "pubring.gpg", .content = Alice::once().publicRing});
        box.write({.path = "secring.gpg", .content = Alice::once().secretRing});
    }
    File copy(std::string const& name) {
        return File{.path = name, .content = testsupport::readFile(testsupport::fixture(name))};
    }
    // A run with Alice's rings as the user's key rings.
    Outcome run(std::vector<std::string> args, std::vector<File> files = {}) {
        files.insert(files.end(), {{.path = "a.txt", .content = kText},
                                   {.path = "b.txt", .content = "second\n"},
                                   copy("recipient.pem"),
                                   copy("both.pem"),
                                   copy("mailed.pem"),
                                   copy("dsa.pem")});
        return box.run(Case{.args = std::move(args),
                            .files = std::move(files),
                            .env = {"Qz_OPENPGP_PUBLIC_RING=" + box.path("pubring.gpg").string(),
                                    "Qz_OPENPGP_SECRET_RING=" + box.path("secring.gpg").string()}});
    }
    // Rita's certificate of the address book and Alice's key of the ring.
    void makeMixedGroup() {
        Outcome const made =
            run({"-groupadd=Mixed,e=second@example.org,0x" + Alice::once().primary});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        ASSERT_TRUE(made.holds("Added item to recipient group: Alice <alice@ex.org>"))
            << made.output;
    }
    // The entries the python model reads of a.zip's hidden directory with
    // the fixture key of name; "" when it cannot open it.
    std::string directoryFor(std::string const& name) {
        int status = 0;
        std::string const names =
            testsupport::runCryptoModel("directory_model.py",
                                        "--key '" + testsupport::fixture(name + ".key") + "' '" +
                                            box.path("a.zip").string() + "'",
                                        &status);
        return status == 0 ? names : "";
    }

    CertSession certs;
    Sandbox box;
};

struct RefusedRow {
    char const* name;
    std::vector<std::string> args;  // the recipients; the archive and a.txt follow
    char const* archive;
    int code;
    std::string velbor;
};

void PrintTo(RefusedRow const& row, std::ostream* out) {
    *out << row.name;
}

class RefusedRecipientKinds : public VelborcRecipientKinds,
                              public testing::WithParamInterface<RefusedRow> {};

TEST_P(RefusedRecipientKinds, EndTheRunNamingTheRecipientBeforeAnythingIsWritten) {
    RefusedRow const& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(makeMixedGroup());
    std::vector<std::string> args = {"-add"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.insert(args.end(), {row.archive, "a.txt"});
    Outcome const out = run(args);
    EXPECT_EQ(out.exitCode, row.code) << out.output;
    EXPECT_TRUE(out.holds(row.velbor)) << out.output;
    EXPECT_FALSE(box.exists(row.archive)) << out.output;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedRecipientKinds,
    testing::Values(
        RefusedRow{.name = "ZipForARingKeyBesideACertificate",
                   .args = {"-recipient=alice@ex.org", "-recipient=e=second@example.org"},
                   .archive = "a.zip",
                   .code = 87,
                   .velbor = "VELBOR: (E87) Recipient is an OpenPGP key, where a ZIP archive's "
                             "recipients are X.509 certificates (-archivetype=pgp encrypts for "
                             "OpenPGP keys): alice@ex.org"},
        RefusedRow{.name = "ZipForARingKeyBesideAPassphrase",
                   .args = {"-recipient=alice@ex.org", "-passphrase=pw"},
                   .archive = "a.zip",
                   .code = 87,
                   .velbor = "VELBOR: (E87) Recipient is an OpenPGP key, where a ZIP archive's "
                             "recipients are X.509 certificates (-archivetype=pgp encrypts for "
                             "OpenPGP keys): alice@ex.org"},
        RefusedRow{.name = "ZipForAGroupWithARingMember",
                   .args = {"-recipient=group=Mixed"},
                   .archive = "a.zip",
                   .code = 87,
                   .velbor = "VELBOR: (E87) Recipient is an OpenPGP key, where a ZIP archive's "
                             "recipients are X.509 certificates (-archivetype=pgp encrypts for "
                             "OpenPGP keys): Alice <alice@ex.org> (group=Mixed)"},
        RefusedRow{.name = "MessageForAGroupWithACertificateMember",
                   .args = {"-archivetype=pgp", "-recipient=group=Mixed"},
                   .archive = "a.pgp",
                   .code = 87,
                   .velbor = "VELBOR: (E87) Recipient is an X.509 certificate, where an OpenPGP "
                             "message's recipients are OpenPGP keys: Rita Recipient "
                             "(group=Mixed)"},
        RefusedRow{.name = "MessageForACertificateByName",
                   .args = {"-archivetype=pgp", "-recipient=Rita Recipient"},
                   .archive = "a.pgp",
                   .code = 87,
                   .velbor = "VELBOR: (E87) Recipient is an X.509 certificate, where an OpenPGP "
                             "message's recipients are OpenPGP keys: Rita Recipient"},
        RefusedRow{.name = "MessageForACertificateFile",
                   .args = {"-archivetype=pgp", "-recipient=#recipient.pem"},
                   .archive = "a.pgp",
                   .code = 71,
                   .velbor = "VELBOR: (E71) Certificate file holds X.509 certificates, where an "
                             "OpenPGP message's recipient file must give OpenPGP keys: "
                             "recipient.pem"},
        // The name, not an option, makes it an OpenPGP message.
        RefusedRow{.name = "MessageByItsNameForACertificate",
                   .args = {"-recipient=#recipient.pem"},
                   .archive = "a.pgp",
                   .code = 87,
                   .velbor = "VELBOR: (E87) Recipients were named for a ZIP archive, but the "
                             "archive's name makes an OpenPGP message (-archivetype=pgp names "
                             "OpenPGP recipients): a.pgp"},
        RefusedRow{.name = "TarForACertificate",
                   .args = {"-recipient=#recipient.pem"},
                   .archive = "a.tar",
                   .code = 87,
                   .velbor = "VELBOR: (E87) Recipients were named, but an archive of this type "
                             "is not encrypted for recipients (a ZIP archive or an OpenPGP "
                             "message is): a.tar"},
        RefusedRow{.name = "ZipForACertificateWithoutAnRSAKey",
                   .args = {"-recipient=#dsa.pem", "-recipient=#recipient.pem"},
                   .archive = "a.zip",
                   .code = 87,
                   .velbor = "VELBOR: (E87) Recipient's certificate has no RSA key, which a ZIP "
                             "archive's recipients need: Dee Dsa"}),
    [](testing::TestParamInfo<RefusedRow> const& info) { return std::string(info.param.name); });

// Beside a key ring whose secret key the personal store joins, a ZIP
// archive is for the recipients named alone: its hidden directory lists
// them and no key of the ring, and each of their keys opens it.
TEST_F(VelborcRecipientKinds, AZipArchiveBesideAKeyRingIsForTheRecipientsNamedAlone) {
    Outcome const made =
        run({"-add", "-recipient=#recipient.pem", "-recipient=#both.pem", "-cd", "a.zip", "a.txt"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ASSERT_TRUE(
        certs.store(QzCertDatabase::MY)->add(certs.certificate("both", true).get(), 4, nullptr));
    Outcome const listed = run({"-view=detail", "-keypassphrase=key-secret", "a.zip"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    size_t const totals = listed.output.find("Total Files: 1");
    ASSERT_NE(totals, std::string::npos) << listed.output;
    std::set<std::string> recipients;
    std::string const archive = listed.output.substr(totals);
    for (size_t at = archive.find("Recipient: "); at != std::string::npos;
         at = archive.find("Recipient: ", at + 1))
        recipients.insert(archive.substr(at + 11, archive.find('\n', at) - at - 11));
    EXPECT_EQ(recipients, (std::set<std::string>{"Bo Both", "Rita Recipient"})) << listed.output;

    bool models = false;
    QZ_CHECK_CRYPTO_MODELS(models);
    if (!models) return;
    for (char const* key : {"recipient", "both"})
        EXPECT_NE(directoryFor(key).find("a.txt 21 "), std::string::npos) << key;
    EXPECT_EQ(directoryFor("signer"), "");
}

// An update of an archive whose directory is hidden for Rita and Bo adds
// entries under the directory's key, for them alone: a new recipient is
// refused by name and the archive stays as it was; one of theirs is taken.
TEST_F(VelborcRecipientKinds, AnUpdateOfAHiddenDirectoryTakesNoNewRecipient) {
    Outcome const made =
        run({"-add", "-recipient=#recipient.pem", "-recipient=#both.pem", "-cd", "a.zip", "a.txt"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ASSERT_TRUE(certs.store(QzCertDatabase::MY)
                    ->add(certs.certificate("recipient", true).get(), 4, nullptr));
    std::string const before = box.read("a.zip");
    Outcome const refused =
        run({"-add", "-keypassphrase=key-secret", "-recipient=#mailed.pem", "a.zip", "b.txt"});
    EXPECT_EQ(refused.exitCode, 87) << refused.output;
    EXPECT_TRUE(
        refused.holds("VELBOR: (E87) Recipient is not one of the archive's, whose encrypted "
                      "central directory keeps the recipients it was made for (a new archive "
                      "takes new ones): Mo Mailed"))
        << refused.output;
    EXPECT_EQ(box.read("a.zip"), before);

    Outcome const kept =
        run({"-add", "-keypassphrase=key-secret", "-recipient=#both.pem", "a.zip", "b.txt"});
    EXPECT_EQ(kept.exitCode, 0) << kept.output;
    bool models = false;
    QZ_CHECK_CRYPTO_MODELS(models);
    if (!models) return;
    for (char const* key : {"recipient", "both"})
        EXPECT_NE(directoryFor(key).find("b.txt 7 "), std::string::npos) << key;
    EXPECT_EQ(directoryFor("mailed"), "");
}

// Without -archivetype the signer a name stands for is sought by the kind of
// the archive opened: an OpenPGP message gpg signed is verified for the key
// of the ring, and not for a certificate of the same run.
TEST_F(VelborcRecipientKinds, AVerifySignerIsSoughtByTheKindOfTheArchiveOpened) {
    box.write({.path = "s.pgp", .content = Alice::once().signedMessage});
    struct Row {
        char const* signer;
        int code;
    } const rows[] = {{.signer = "alice@ex.org", .code = 0},
                      {.signer = "Rita Recipient", .code = 86}};
    for (Row const& row : rows) {
        SCOPED_TRACE(row.signer);
        Outcome const out = run({"-test", std::string("-verifysigner=") + row.signer, "s.pgp"});
        EXPECT_EQ(out.exitCode, row.code) << out.output;
        EXPECT_EQ(out.holds("File is signed by: Alice <alice@ex.org>"), row.code == 0)
            << out.output;
    }
}

}  // namespace
