// Certificates as a user of velborc meets them, with certificates openssl
// made and a certificate database of the test's own (the *_CERTIFICATES
// variables name its files): -listcertificates lists a store's
// certificates with their status; the options that take a certificate
// open the file given with "#" (PEM, DER, PKCS#12) or report the file by
// name; and the default signing and encryption certificates are chosen
// from the personal store, as the saved option file shows.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "certs/CertConstants.h"
#include "foundation/streams/DecodeStream.h"
#include "tests/cli/VelborcHarness.h"
#include "tests/support/CertFixtures.h"

namespace {

using testsupport::CertSession;
using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

// A certificate of the fixtures put into a store of the database.
struct Stored {
    char const* name;
    // A row that leaves this out puts its certificate in the personal store, the one that a bare
    // -listcertificates lists and that default certificates are chosen from.
    uint32_t store = QzCertDatabase::MY;
    // Handed to certs.certificate() as its second argument; the rows set it for personal
    // certificates and leave it off for the address book entry.
    bool withKey = false;
};

// Base of the plain tests and of the three parameterized fixtures below. A test first puts
// certificates into the database with fill(), then starts velborc with run(), and checks exit
// code, output and the files left in the sandbox.
class VelborcCertificates : public testing::Test {
  protected:
    // Placed in SetUp so that the requirement holds for the derived fixtures too, none of which
    // overrides it.
    void SetUp() override { QZ_REQUIRE_CERT_FIXTURES(); }

    // The session's database filled; with trust, the fixtures' root and
    // intermediate in the root and CA stores.
    void fill(std::vector<Stored> const& certificates, bool trust = true) {
        // Without this step no chain can end at a trusted root: the same certificate "both" that
        // lists as "Valid" then lists as "Not Trusted".
        if (trust) certs.trustTestRoot();
        // Certificates go in by the order of the vector, and rows depend on it: the listing is
        // expected in that order, and the default choice takes the first that fits. A failed add
        // ends only fill(), as ASSERT_TRUE returns from the function it stands in.
        for (Stored const& c : certificates)
            ASSERT_TRUE(
                certs.store(c.store)->add(certs.certificate(c.name, c.withKey).get(), 4, nullptr))
                << c.name;
    }
    // A copy of a fixture in HOME.
    File copy(std::string const& name, std::string const& as = "") {
        // With "as" empty the file keeps the fixture's own name, so an argument such as
        // "#signer.p12" finds it.
        return File{.path = as.empty() ? name : as,
                    .content = testsupport::readFile(testsupport::fixture(name))};
    }
    // Runs of one test share the sandbox, so what one run leaves, such as an archive or a saved
    // option file, is there for the next without being passed again.
    Outcome run(std::vector<std::string> args, std::vector<File> files = {}) {
        return box.run(Case{.args = std::move(args), .files = std::move(files)});
    }

    // Members are built in the order they are declared and destroyed in reverse, so the
    // certificate session is there before the sandbox and outlasts it.
    CertSession certs;
    Sandbox box;
};

// ---- -listcertificates ---------------------------------------------------

struct ListRow {
    char const* name;
    // Left empty where the store should hold nothing, or where fill() brings the certificates by
    // its trust step alone, as in the root and CA rows.
    std::vector<Stored> stored = {};
    // Appended to the option as it stands, so it carries its own equals sign: "=my" gives
    // "-listcertificates=my", and an empty value gives the bare option, for which the rows expect
    // the personal store.
    std::string selection = {};      // the value of -listcertificates
    // Joined with line ends and searched for as one block, so they must follow each other in the
    // output in this order, with nothing in between.
    std::vector<std::string> lines;  // each a line of the output
    bool trust = true;
};

// GoogleTest finds this overload through the row's namespace and shows the name in its messages;
// without it a failure would print the row as raw bytes.
void PrintTo(ListRow const& row, std::ostream* out) {
    *out << row.name;
}

// The name right-aligned in thirty columns after a tab (which the console
// writer expands to eight columns), then the status.
std::string line(std::string const& name, std::string const& status) {
    // "Bo Both" has 7 characters, so it gets 8 + 23 = 31 blanks before it. The size test keeps the
    // unsigned subtraction from wrapping round: a name of 30 characters or more gets the 8 blanks
    // alone.
    return std::string(8 + (name.size() < 30 ? 30 - name.size() : 0), ' ') + name + ": " + status;
}

// The status covers the whole chain, not only the certificate itself: "victim" and "stray" are not
// trusted although the test root is. The two empty-store rows still have the root and intermediate
// installed, so they also show that authorities are not listed under the other stores.
ListRow const kListRows[] = {
    {.name = "PersonalValid",
     .stored = {{.name = "both", .withKey = true}},
     .lines = {line("Bo Both", "Valid")}},
    {.name = "PersonalExpired",
     .stored = {{.name = "expired", .withKey = true}},
     .lines = {line("Ed Expired", "Expired Not Time Nested")}},
    {.name = "PersonalUntrustedRoot",
     .stored = {{.name = "stray", .withKey = true}},
     .lines = {line("Stray Root", "Not Trusted")}},
    {.name = "PersonalWithoutTrustedRoot",
     .stored = {{.name = "both", .withKey = true}},
     .lines = {line("Bo Both", "Not Trusted")},
     .trust = false},
    {.name = "SignedByAnEndEntity",
     .stored = {{.name = "victim", .withKey = true}},
     .lines = {line("Vic Victim", "Not Trusted")}},
    {.name = "PersonalTwoInOrder",
     .stored = {{.name = "signer", .withKey = true}, {.name = "recipient", .withKey = true}},
     .selection = "=my",
     .lines = {line("Sam Signer", "Valid"), line("Rita Recipient", "Valid")}},
    {.name = "AddressBook",
     .stored = {{.name = "recipient", .store = QzCertDatabase::AddressBook}},
     .selection = "=addressbook",
     .lines = {line("Rita Recipient", "Valid")}},
    {.name = "RootStore", .selection = "=root", .lines = {line("Test Root", "Valid")}},
    {.name = "CAStore", .selection = "=ca", .lines = {line("Test Intermediate", "Valid")}},
    {.name = "EmptyPersonalStore", .lines = {"No certificate found"}},
    {.name = "EmptyAddressBook", .selection = "=addressbook", .lines = {"No certificate found"}},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one VelborcCertificates already has.
class ListCertificates : public VelborcCertificates, public testing::WithParamInterface<ListRow> {};

TEST_P(ListCertificates, ListsTheStoresCertificatesWithTheirStatus) {
    ListRow const& row = GetParam();
    // The database must be filled before velborc starts, as the child process lists what it finds
    // there.
    fill(row.stored, row.trust);
    Outcome const out = run({"-listcertificates" + row.selection});
    // Listing succeeds whatever the status: expired or untrusted certificates and an empty store
    // still end with 0.
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_TRUE(out.holds("Certificates available on this system are:\n")) << out.output;
    std::string expected;
    for (std::string const& l : row.lines)
        expected += l + "\n";
    // The lines are checked as one string with their blanks, so a changed column width fails here
    // as well as a wrong name, status or order.
    EXPECT_TRUE(out.holds(expected)) << out.output;
}

INSTANTIATE_TEST_SUITE_P(Stores, ListCertificates, testing::ValuesIn(kListRows),
                         [](testing::TestParamInfo<ListRow> const& info) {
                             // The row's name becomes part of the test's name, so it must be
                             // unique within the table and made of letters, digits and underscores
                             // only.
                             return std::string(info.param.name);
                         });

// The store holds a certificate that the PersonalValid row shows being listed, so the missing text
// comes from the silencing and not from an empty store.
TEST_F(VelborcCertificates, ListingIsSilencedWithNormalOutput) {
    fill({{.name = "both", .withKey = true}});
    Outcome const out = run({"-listcertificates", "-silent=normal"});
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_FALSE(out.holds("Bo Both")) << out.output;
    EXPECT_FALSE(out.holds("Certificates available")) << out.output;
}

// Goes through box.run() directly, since run() has no way to pass an environment. The variable
// points the personal store at a text file written for this run.
TEST_F(VelborcCertificates, ADamagedDatabaseEndsTheListingWithAnError) {
    Outcome const out = box.run(Case{.args = {"-listcertificates"},
                                     .files = {{.path = "bad.db", .content = "not a database\n"}},
                                     .env = {"MY_CERTIFICATES=" + box.path("bad.db").string()}});
    EXPECT_EQ(out.exitCode, 24) << out.output;
    EXPECT_TRUE(out.holds("cannot be read as a")) << out.output;
    // A store that cannot be read must not pass for an empty one, which would end with 0 and this
    // message.
    EXPECT_FALSE(out.holds("No certificate found")) << out.output;
}

// ---- certificate files named with "#" --------------------------------------

struct FileRow {
    char const* name;
    std::vector<std::string> args;
    // The expected exit code: 0 for a clean run, 1 where only warnings were given, otherwise the
    // number of the error.
    int code = 0;
    // Compared with whole lines, so it needs the full text with its "VELBOR:" start. Leaving it
    // empty is a check too: the run must then print no such line.
    std::string velbor = {};  // a VELBOR: line of the run; empty: none at all
};

void PrintTo(FileRow const& row, std::ostream* out) {
    *out << row.name;
}

// Every run has the fixtures below in HOME; "junk.pem" holds no certificate.
FileRow const kFileRows[] = {
    {.name = "RecipientPEM", .args = {"-recipient=#recipient.pem"}},
    {.name = "RecipientDER", .args = {"-recipient=#recipient.der"}},
    // The bundle holds the intermediate and the root alone: no recipient.
    {.name = "RecipientChainPKCS7",
     .args = {"-recipient=#chain.p7b"},
     .code = 87,
     .velbor = "VELBOR: (E87) Certificate not found: chain.p7b"},
    // The PKCS#12 files carry the chain with the recipient's certificate:
    // its authorities are named and passed over.
    {.name = "RecipientPKCS12",
     .args = {"-keypassphrase=p12-secret", "-recipient=#signer.p12"},
     .code = 1,
     .velbor = "VELBOR: (W115) Warning! CA certificate is not a recipient: Test Root"},
    {.name = "RecipientLegacyPKCS12",
     .args = {"-keypassphrase=legacy-secret", "-recipient=#recipient-legacy.p12"},
     .code = 1,
     .velbor = "VELBOR: (W115) Warning! CA certificate is not a recipient: Test Root"},
    {.name = "RecipientPKCS12WrongPassphrase",
     .args = {"-keypassphrase=wrong", "-recipient=#signer.p12"},
     .code = 71,
     .velbor = "VELBOR: (E71) Cannot open certificate file: signer.p12"},
    {.name = "RecipientPKCS12NoPassphrase",
     .args = {"-recipient=#signer.p12"},
     .code = 71,
     .velbor = "VELBOR: (E71) Cannot open certificate file: signer.p12"},
    {.name = "RecipientMissingFile",
     .args = {"-recipient=#missing.pem"},
     .code = 71,
     .velbor = "VELBOR: (E71) Cannot open certificate file: missing.pem"},
    {.name = "RecipientNoCertificateInFile",
     .args = {"-recipient=#junk.pem"},
     .code = 71,
     .velbor = "VELBOR: (E71) Cannot open certificate file: junk.pem"},
    {.name = "RecipientEmptyFileName",
     .args = {"-recipient=#"},
     .code = 71,
     .velbor = "VELBOR: (E71) Cannot open certificate file: <no file specified>"},
    {.name = "RecipientListFileOfFiles", .args = {"-recipient=@files.lst"}},
    {.name = "RecipientListFileWithMissingFile",
     .args = {"-recipient=@bad.lst"},
     .code = 71,
     .velbor = "VELBOR: (E71) Cannot open certificate file: missing.der"},
    {.name = "RecipientListFileWithANameNotFound",
     .args = {"-recipient=@named.lst"},
     .code = 87,
     .velbor = "VELBOR: (E87) Certificate not found: Rita Recipient"},
    {.name = "RecipientByNameNotFound",
     .args = {"-recipient=Rita"},
     .code = 87,
     .velbor = "VELBOR: (E87) Certificate not found: Rita"},
    {.name = "RecipientWithoutValue",
     .args = {"-recipient"},
     .code = 29,
     .velbor = "VELBOR: (E29) Missing sub-option - recipient"},
    {.name = "RecipientNegated", .args = {"-recipient=#recipient.pem", "--recipient"}},
    {.name = "VerifySignerPEM", .args = {"-verifysigner=#signer.pem"}},
    {.name = "VerifySignerPKCS12",
     .args = {"-keypassphrase=p12-secret", "-verifysigner=#signer.p12"}},
    {.name = "VerifySignerMissingFile",
     .args = {"-verifysigner=#missing.pem"},
     .code = 71,
     .velbor = "VELBOR: (E71) Cannot open certificate file: missing.pem"},
    {.name = "VerifySignerListFile", .args = {"-verifysigner=@files.lst"}},
    // Names come from the local database only, which holds no Sam here.
    {.name = "VerifySignerByNameNotInTheDatabase",
     .args = {"-verifysigner=Sam"},
     .code = 87,
     .velbor = "VELBOR: (E87) Certificate not found: Sam"},
    {.name = "VerifySignerByShortKeyId",
     .args = {"-verifysigner=kid=89ABCDEF"},
     .code = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - verifysigner=kid=89ABCDEF"},
    {.name = "SignerPKCS12", .args = {"-keypassphrase=p12-secret", "-certificate=#signer.p12"}},
    {.name = "SignerPEMWithKeyFile", .args = {"-keyfile=signer.key", "-certificate=#signer.pem"}},
    {.name = "SignerPEMHoldingItsKey", .args = {"-certificate=#both-with-key.pem"}},
    {.name = "SignerWithoutKey",
     .args = {"-certificate=#recipient.pem"},
     .code = 1,
     .velbor = "VELBOR: (W43) Warning! Certificate not found: #recipient.pem"},
    {.name = "SignerMissingKeyFile",
     .args = {"-keyfile=missing.key", "-certificate=#recipient.pem"},
     .code = 1,
     .velbor = "VELBOR: (W43) Warning! Certificate not found: #recipient.pem missing.key"},
    // As a recipient's file that is not there.
    {.name = "SignerMissingFile",
     .args = {"-certificate=#missing.p12"},
     .code = 71,
     .velbor = "VELBOR: (E71) Cannot open certificate file: missing.p12"},
    // Signers by name come from the personal store, which holds no Sam here.
    {.name = "SignerByNameNotInThePersonalStore",
     .args = {"-certificate=Sam"},
     .code = 1,
     .velbor = "VELBOR: (W43) Warning! Certificate not found: Sam"},
};

// Takes the database and sandbox from the base but never calls fill(), so rows that give a plain
// name look it up in stores without Sam or Rita.
class CertificateFiles : public VelborcCertificates, public testing::WithParamInterface<FileRow> {};

TEST_P(CertificateFiles, OpensTheFileOrNamesIt) {
    FileRow const& row = GetParam();
    // Written afresh for each row, whether it uses them or not. The list files hold one entry a
    // line, where "#" marks a file and a bare entry a certificate's name; "missing.der" and
    // "missing.pem" are left out on purpose. "both-with-key.pem" is a certificate and its key
    // joined, so that no -keyfile is needed.
    std::vector<File> files = {
        copy("recipient.pem"),
        copy("recipient.der"),
        copy("chain.p7b"),
        copy("signer.p12"),
        copy("recipient-legacy.p12"),
        copy("signer.pem"),
        copy("signer.key"),
        {.path = "both-with-key.pem",
         .content = testsupport::readFile(testsupport::fixture("both.pem")) +
                    testsupport::readFile(testsupport::fixture("both.key"))},
        {.path = "junk.pem", .content = "-----BEGIN CERTIFICATE-----\nAAAA\n"},
        {.path = "files.lst", .content = "#recipient.pem\n#recipient.der\n"},
        {.path = "bad.lst", .content = "#recipient.pem\n#missing.der\n"},
        {.path = "named.lst", .content = "#recipient.pem\nRita Recipient\n"}};
    std::vector<std::string> args = row.args;
    // Asking for help gives the run a command that needs no archive, so the code and the messages
    // checked below come from handling the certificate options. It is added last, after the row's
    // own options.
    args.emplace_back("-help=add");
    Outcome const out = run(args, files);
    EXPECT_EQ(out.exitCode, row.code) << out.output;
    if (row.velbor.empty())
        EXPECT_TRUE(out.velborLines.empty()) << out.output;
    else
        // The authorities of one file come in the store's order, which is
        // not the file's: any line of the run may be the one.
        EXPECT_NE(std::find(out.velborLines.begin(), out.velborLines.end(), row.velbor),
                  out.velborLines.end())
            << out.output;
    EXPECT_FALSE(out.holds("Ignoring")) << out.output;
}

INSTANTIATE_TEST_SUITE_P(Options, CertificateFiles, testing::ValuesIn(kFileRows),
                         [](testing::TestParamInfo<FileRow> const& info) {
                             return std::string(info.param.name);
                         });

// The archive made by the first run is unsigned and stays in the sandbox for the second. The
// signer's file opens without trouble, so 86 is about the archive and not about the certificate.
TEST_F(VelborcCertificates, AVerifySignerFromAFileRefusesAnUnsignedArchive) {
    Outcome const made = run({"-add", "plain.zip", "a.txt"}, {{.path = "a.txt", .content = "a\n"}});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    Outcome const out =
        run({"-test", "-verifysigner=#signer.pem", "plain.zip"}, {copy("signer.pem")});
    EXPECT_EQ(out.exitCode, 86) << out.output;
    EXPECT_TRUE(
        out.holds("VELBOR: (E86) Archive is not signed, a signed central directory was "
                  "demanded: plain.zip"))
        << out.output;
}

// Follows one option file through its life: saved, used by runs that do not repeat the options,
// failing once a file it names is gone, and reset. The steps build on each other and cannot be
// reordered.
TEST_F(VelborcCertificates, SavedCertificateOptionsAreTakenAgainByLaterRuns) {
    Outcome const saved =
        run({"-configuration", "-verifysigner=#signer.pem", "-recipient=#recipient.pem"},
            {copy("signer.pem"), copy("recipient.pem")});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    // "--recipient" cancels the saved recipient for this run, so the archive is made without
    // encrypting for it.
    Outcome const made =
        run({"-add", "--recipient", "plain.zip", "a.txt"}, {{.path = "a.txt", .content = "a\n"}});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    Outcome const tested = run({"-test", "plain.zip"});
    // Nothing on this command line asks for a signer: the demand comes from the saved
    // -verifysigner.
    EXPECT_EQ(tested.exitCode, 86) << tested.output;

    // A saved certificate file that has gone is reported by name.
    std::filesystem::remove(box.path("recipient.pem"));
    // Even a run that only shows help opens the saved recipient file, so the loss is reported at
    // once.
    Outcome const gone = run({"-help=add"});
    EXPECT_EQ(gone.exitCode, 71) << gone.output;
    EXPECT_EQ(gone.lastVelborLine(), "VELBOR: (E71) Cannot open certificate file: recipient.pem")
        << gone.output;
    // The default options drop them without a word.
    Outcome const reset = run({"-default"});
    EXPECT_EQ(reset.exitCode, 0) << reset.output;
    EXPECT_TRUE(reset.velborLines.empty()) << reset.output;
    // The same archive that gave 86 now passes, which shows that the demand for a signer went with
    // the saved options.
    EXPECT_EQ(run({"-test", "plain.zip"}).exitCode, 0);
}

// signer.p12 carries the signer's chain, which as recipients is passed
// over with a warning for each of its two authorities.
void expectOnlyTheChainPassedOver(Outcome const& out) {
    // An exit code of 1 means warnings and no error: the signer's own certificate was accepted as
    // a recipient.
    EXPECT_EQ(out.exitCode, 1) << out.output;
    // The exact count also rules out any further message, such as one about a passphrase or a file
    // that did not open.
    EXPECT_EQ(out.velborLines.size(), 2u) << out.output;
    // The text stops after "Test " so that it fits both "Test Root" and "Test Intermediate",
    // whichever comes first.
    for (std::string const& line : out.velborLines)
        EXPECT_NE(line.find("CA certificate is not a recipient: Test "), std::string::npos)
            << out.output;
}

// Two options name the same PKCS#12 file while the input holds the passphrase a single time, so
// the second opening must do with what was read for the first.
TEST_F(VelborcCertificates, TheKeyPassphraseIsAskedOnceFromTheTerminal) {
    Outcome const out =
        box.run(Case{.args = {"-certificate=#signer.p12", "-recipient=#signer.p12", "-help=add"},
                     .files = {copy("signer.p12")},
                     .input = std::string("p12-secret\n")});
    expectOnlyTheChainPassedOver(out);
    EXPECT_TRUE(out.holds("\nDecrypting private key for: signer.p12\n")) << out.output;
    size_t const first = out.output.find("Passphrase?");
    ASSERT_NE(first, std::string::npos) << out.output;
    // The search starts one character past the first prompt, so finding nothing proves that it was
    // shown exactly once.
    EXPECT_EQ(out.output.find("Passphrase?", first + 1), std::string::npos) << out.output;
}

// Counterpart of the test above: the passphrase comes from the command line and no input is
// supplied, so neither the notice nor the prompt may appear.
TEST_F(VelborcCertificates, NoKeyPromptWithTheKeyPassphraseGiven) {
    Outcome const out =
        box.run(Case{.args = {"-keypassphrase=p12-secret", "-recipient=#signer.p12", "-help=add"},
                     .files = {copy("signer.p12")}});
    expectOnlyTheChainPassedOver(out);
    EXPECT_FALSE(out.holds("Decrypting")) << out.output;
    EXPECT_FALSE(out.holds("Passphrase?")) << out.output;
}

// The right passphrase is waiting on the input, yet -silent=input must keep it from being asked
// for. E72 is reported first; the run then goes on to E71 for the file that stayed closed, which
// also sets the exit code.
TEST_F(VelborcCertificates, SilencedInputWhileAddingReportsAndGoesOn) {
    Outcome const out =
        box.run(Case{.args = {"-add", "-silent=input", "-recipient=#signer.p12", "x.zip", "a.txt"},
                     .files = {copy("signer.p12"), {.path = "a.txt", .content = "a\n"}},
                     .input = std::string("p12-secret\n")});
    EXPECT_TRUE(out.holds("VELBOR: (E72)")) << out.output;
    EXPECT_EQ(out.exitCode, 71) << out.output;
    EXPECT_EQ(out.lastVelborLine(), "VELBOR: (E71) Cannot open certificate file: signer.p12")
        << out.output;
    // An archive left here would have been made without the recipient that was asked for.
    EXPECT_FALSE(box.exists("x.zip"));
}

// ---- the default signing and encryption certificates ----------------------

// The serial number in the cert_id of the first element named tag of the
// option file, as the certificate's serial property bytes.
std::string savedSerial(std::string const& options, std::string const& tag) {
    std::smatch found;
    // Only blanks may stand between the profile's tag and its cert_id. A profile without a
    // certificate therefore does not match, instead of picking up the serial of the next profile.
    // The capture takes all up to the closing quote.
    std::regex const element("<" + tag + "[^>]*>\\s*<cert_id[^>]*serial=\"([^\"]*)\"");
    // An empty result stands for "no certificate chosen" and equals what serialOf() gives for a
    // null name in the test below.
    if (!std::regex_search(options, found, element)) return {};
    QzBuffer bytes;
    std::string const text = found[1];
    qzBase64Decode(bytes, text.c_str(), static_cast<uint32_t>(text.size()));
    // Built with an explicit size, as a serial number is binary and may hold zero bytes.
    return std::string(reinterpret_cast<char const*>(bytes.getData()), bytes.getSize());
}

// The certificates of a personal store, the settings of the profiles, and which certificate each
// profile must end up with.
struct DefaultRow {
    char const* name;
    std::vector<Stored> personal = {};
    // The rows use 1 for the strict choice. With "expired" and "stray" in the store, 0 still takes
    // the first one, while 1 leaves both profiles empty.
    uint32_t flags = 0;  // both profiles' flags in the option file
    // Decides which failings the strict choice minds: with 0x1 "expired" is accepted and "stray"
    // is still refused, with 0xff both are refused. The default is also the value that the test
    // looks for in a fresh option file.
    uint32_t strictFlags = 0xff;
    char const* signer;  // the chosen signer's fixture; null: none
    char const* recipient;
};

void PrintTo(DefaultRow const& row, std::ostream* out) {
    *out << row.name;
}

// Best read in pairs with one thing changed. The last two rows share a store holding "signer" and
// then "recipient": the strict choice gives each profile its own certificate, the lax one gives
// "signer" to both.
DefaultRow const kDefaultRows[] = {
    {.name = "EmptyStoreChoosesNothing", .signer = nullptr, .recipient = nullptr},
    {.name = "AValidCertificateWinsOverAnEarlierUntrustedOne",
     .personal = {{.name = "stray", .withKey = true}, {.name = "both", .withKey = true}},
     .signer = "both",
     .recipient = "both"},
    {.name = "NothingAcceptableTheFirstWithAKey",
     .personal = {{.name = "expired", .withKey = true}, {.name = "stray", .withKey = true}},
     .signer = "expired",
     .recipient = "expired"},
    {.name = "StrictNothingAcceptableChoosesNothing",
     .personal = {{.name = "expired", .withKey = true}, {.name = "stray", .withKey = true}},
     .flags = 1,
     .signer = nullptr,
     .recipient = nullptr},
    {.name = "StrictExpiryIgnoredWithoutItsFlag",
     .personal = {{.name = "stray", .withKey = true}, {.name = "expired", .withKey = true}},
     .flags = 1,
     .strictFlags = 0x1,
     .signer = "expired",
     .recipient = "expired"},
    {.name = "StrictKeyUsageSplitsTheProfiles",
     .personal = {{.name = "signer", .withKey = true}, {.name = "recipient", .withKey = true}},
     .flags = 1,
     .signer = "signer",
     .recipient = "recipient"},
    {.name = "LaxTakesTheFirstValidForBoth",
     .personal = {{.name = "signer", .withKey = true}, {.name = "recipient", .withKey = true}},
     .signer = "signer",
     .recipient = "signer"},
};

class DefaultProfiles : public VelborcCertificates,
                        public testing::WithParamInterface<DefaultRow> {};

TEST_P(DefaultProfiles, ChooseFromThePersonalStore) {
    DefaultRow const& row = GetParam();
    fill(row.personal);
    // An option file whose profiles have the row's flags and no certificate.
    char flags[96];
    // For flags 1 and strict flags 1 this writes flags="0x1" strict_flags="0x1". The longest
    // values take 44 characters, well within the buffer.
    std::snprintf(flags, sizeof flags, "flags=\"0x%x\" strict_flags=\"0x%x\"", row.flags,
                  row.strictFlags);
    // Makes velborc write a complete option file, which is then edited as text, so the test need
    // not know the rest of its layout.
    Outcome const first = run({"-default"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    std::string options = box.read("velborc.xml");
    // Takes out any certificate already recorded, so that what is found later was chosen under the
    // row's flags.
    options = std::regex_replace(options, std::regex("<cert_id[^>]*/>"), "");
    // The blank before "flags" keeps the first part from matching inside "strict_flags", and [^>]
    // holds the match within one tag. Both profiles are matched, but only while they carry the
    // values 0x0 and 0xff: a file written with other defaults would pass through unchanged, and
    // the rows with flags of their own would fail.
    std::regex const profileFlags(
        "(<(?:sign|encrypt)_profile [^>]*?) flags=\"0x0\"([^>]*?) strict_flags=\"0xff\"");
    // The text in "flags" is cut at its only blank, giving the two attributes; $1 and $2 put back
    // what stood before and between them.
    options =
        std::regex_replace(options, profileFlags,
                           "$1 " + std::string(flags).substr(0, std::string(flags).find(' ')) +
                               "$2 " + std::string(flags).substr(std::string(flags).find(' ') + 1));
    box.write({.path = "velborc.xml", .content = options, .mode = 0600});

    // Any option that names a certificate verifies the profiles; the saved
    // file shows what they hold.
    Outcome const out = run({"-configuration", "-certificate"});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    std::string const saved = box.read("velborc.xml");
    auto serialOf = [&](char const* name) -> std::string {
        if (!name) return {};
        QzBuffer serial;
        // EXPECT_TRUE rather than ASSERT_TRUE, which cannot be used in a lambda that returns a
        // value.
        EXPECT_TRUE(certs.certificate(name)->getBlob(serial, QzCertProp::Serial));
        return std::string(reinterpret_cast<char const*>(serial.getData()), serial.getSize());
    };
    // The blank that ends the tag name makes it match the whole element name and not merely the
    // start of a longer one. Serials are compared as bytes, and for a null fixture both sides are
    // empty.
    EXPECT_EQ(savedSerial(saved, "sign_profile "), serialOf(row.signer)) << saved;
    EXPECT_EQ(savedSerial(saved, "encrypt_profile "), serialOf(row.recipient)) << saved;
}

INSTANTIATE_TEST_SUITE_P(Stores, DefaultProfiles, testing::ValuesIn(kDefaultRows),
                         [](testing::TestParamInfo<DefaultRow> const& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
