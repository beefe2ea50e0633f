// The administrator policy as every run meets it, through the tests' own
// program whose policy folder lies in the build tree, and FIPS 140 mode: a
// policy that is there but cannot be proven stops every run before it
// writes anything; a missing policy file beside a trusted-signer file is a
// warning; FIPS mode never writes an archive its algorithm cannot protect.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

namespace fs = std::filesystem;
using testsupport::onPath;
using testsupport::runProgram;

// The signer file of the tests that need one to be there but list no usable signer: its
// certificate list is two bytes long. Tests whose signed policy has to be accepted write a real
// list with installSigner() instead.
constexpr char kSignerFile[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KORVANE\\VELBOR80\\Policy]\r\n"
    "\"Flags\"=dword:00000003\r\n"
    "\"Certificates\"=hex:30,00\r\n";

// The name comes from the account of the effective user id, not from the environment, because the
// file made from it has to belong to the user the program runs as. An id without an account gives
// an empty name.
std::string login() {
    struct passwd* account = ::getpwuid(::geteuid());
    return account && account->pw_name ? account->pw_name : "";
}

// Sets up and clears one policy folder, whose path is fixed at build time and shared by every test
// built on this class. Two such tests must not run at the same time, as each would remove the
// other's files.
class VelborcPolicy : public testing::Test {
  protected:
    void SetUp() override {
        // Without zip a developer's machine skips the test. Where CI is set the skip is passed
        // over and the assertion below fails, so a missing tool cannot go unnoticed there.
        if (std::getenv("CI") == nullptr && !onPath("zip")) GTEST_SKIP() << "zip is not installed";
        ASSERT_TRUE(onPath("zip")) << "zip is not installed";
        // Files left by a run that was broken off would otherwise act as a policy in this one.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The mode is set outright, because create_directories() follows the umask: with 002 the
        // folder would be 0775, and a folder its group may write stops every run with error
        // 10,005.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    }
    // Runs after a failed or skipped SetUp() too, so no signer file stays behind for the next
    // start of the program.
    void TearDown() override { fs::remove_all(folder); }
    // Writes or replaces one file of the policy folder. The mode is given after the write, so it
    // may leave out owner write. Replacing a file needs owner write on the old one, which is why a
    // policy that a test changes later must keep it.
    void install(std::string const& name, std::string const& content, fs::perms mode) {
        std::ofstream(folder / name, std::ios::binary) << content;
        fs::permissions(folder / name, mode);
    }
    // Nobody but the owner may write this file; with group or others write the run would stop at
    // the signer file itself and never get as far as the policy.
    void installSigners() {
        install("policy_cert.dat", kSignerFile,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                    fs::perms::others_read);
    }
    // An unsigned policy archive made by zip.
    void installUnsignedPolicy(std::string const& name) {
        // The name must carry an extension, or zip adds .zip to it, and must not exist yet, or zip
        // adds to the old archive instead of making a new one.
        fs::path const work = folder / "work";
        fs::create_directories(work);
        std::ofstream(work / "policy.xml") << "<policy lock_flags=\"0x1000\"><velborc/></policy>";
        // Folder and archive reach the shell as $0 and $1, so spaces in the build path do no harm.
        // The cd makes zip store the entry as plain policy.xml, without a folder before it.
        auto r = runProgram({"sh", "-c", "cd \"$0\" && zip -q \"$1\" policy.xml", work.string(),
                             (folder / name).string()});
        ASSERT_EQ(r.status, 0) << r.out;
        // Only the archive may stay; the loose policy.xml is no part of what is installed.
        fs::remove_all(work);
    }
    // Starts the program that reads this fixture's policy folder. Leaving out .program would start
    // the harness's usual one, and the installed files would have no effect.
    velborc::Outcome run(std::vector<std::string> args) {
        return velborc::run({.args = std::move(args),
                             .files = {{.path = "a.txt", .content = "some text\n"}},
                             .program = VELBORC_POLICY_PROGRAM});
    }
    fs::path const folder = VELBORC_POLICY_FOLDER;
};

// The archive installed here is the one that stops runs with error 10,002 in VelborcUnproven. The
// only difference is the signer file, so exit code 0 shows that this file is what brings policies
// into force.
TEST_F(VelborcPolicy, WithoutATrustedSignerFileThereIsNoPolicy) {
    installUnsignedPolicy("policy.mlx");
    velborc::Outcome const out = run({"-add", "a.zip", "a.txt"});
    velborc::expectRun(out, {.exitCode = 0, .noVelbor = true});
    EXPECT_EQ(out.filesAfter.count("a.zip"), 1u);
}

// The counterpart of the test above: a signer file and no policy. The message has to appear and
// the archive has to be written all the same, which keeps this a warning and not the fatal error
// 84.
TEST_F(VelborcPolicy, AMissingPolicyFileIsAWarning) {
    installSigners();
    velborc::Outcome const out = run({"-add", "a.zip", "a.txt"});
    EXPECT_TRUE(out.holds("Policy error - 10,000: the policy file does not exist, contact your"))
        << out.output;
    EXPECT_EQ(out.filesAfter.count("a.zip"), 1u);
}

struct UnprovenCase {
    char const* name;
    char const* file;     // the policy file's name in the folder
    char const* content;  // null: an unsigned archive made by zip
    char const* number;   // the policy's error
};

// The user's own file comes before the folder's "policy.mlx".
class VelborcUnproven : public VelborcPolicy, public testing::WithParamInterface<UnprovenCase> {};

TEST_P(VelborcUnproven, StopsEveryRunWithThePolicysError) {
    UnprovenCase const& c = GetParam();
    installSigners();
    // Installed in every case, the user's own file included. There policy.mlx alone would give
    // 10,002, so the 10,001 that is expected shows that the user's file was read first.
    installUnsignedPolicy("policy.mlx");
    std::string const file = std::string(c.file) == "USER" ? login() + ".mlx" : c.file;
    // Three ways: given content replaces or adds the file; no content under another name makes a
    // second unsigned archive; no content for policy.mlx needs nothing more, as it was installed
    // above.
    if (c.content)
        install(file, c.content, fs::perms::owner_read | fs::perms::others_read);
    else if (file != "policy.mlx")
        installUnsignedPolicy(file);
    // For the case Unsigned this becomes "VELBOR: (E84) Fatal policy error - 10,002: the policy is
    // not signed, ...", up to the word "contact".
    std::string const message =
        std::string("VELBOR: (E84) Fatal policy error - ") + c.number + ", contact";
    // One command that writes an archive, one that reads one and one that saves settings. There is
    // no a.zip to view, so code 84 for -view also shows that the policy is checked before the
    // archive is looked for. The first element spells out its type so that the list's type can be
    // deduced.
    for (std::vector<std::string> args : {std::vector<std::string>{"-add", "a.zip", "a.txt"},
                                          {"-view", "a.zip"},
                                          {"-configuration", "-recurse"}}) {
        velborc::Outcome const out = run(args);
        EXPECT_EQ(out.exitCode, 84) << out.output;
        EXPECT_TRUE(out.holds(message)) << out.output;
        EXPECT_EQ(out.filesAfter.count("a.zip"), 0u) << args[0];
        // The settings file is where -configuration would have saved -recurse, so its absence
        // shows that the run stopped before saving.
        EXPECT_EQ(out.filesAfter.count("velborc.xml"), 0u) << args[0];
    }
}

// The content of NotAnArchive opens with the signature of a ZIP entry and goes on with junk, so a
// look at the first bytes alone would take it for an archive. Contents are written as C strings
// and must hold no null byte.
INSTANTIATE_TEST_SUITE_P(Policies, VelborcUnproven,
                         testing::Values(UnprovenCase{.name = "Unsigned",
                                                      .file = "policy.mlx",
                                                      .content = nullptr,
                                                      .number = "10,002: the policy is not "
                                                                "signed, or its signature or its "
                                                                "signer's chain does not verify"},
                                         UnprovenCase{.name = "NotAnArchive",
                                                      .file = "policy.mlx",
                                                      .content = "PK\x03\x04 junk",
                                                      .number = "10,001: the policy file "
                                                                "cannot be read as a ZIP archive"},
                                         UnprovenCase{.name = "UsersOwnFileFirst",
                                                      .file = "USER",
                                                      .content = "not a zip",
                                                      .number = "10,001: the policy file "
                                                                "cannot be read as a ZIP archive"}),
                         [](testing::TestParamInfo<UnprovenCase> const& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the suite and made of letters and digits only.
                             return std::string(info.param.name);
                         });

// One command line run on top of a saved default of traditional encryption, with the exit code it
// must give and whether f.zip may exist afterwards.
struct FipsCase {
    char const* name;
    std::vector<std::string> args;
    int code;
    bool written;
    char const* holds = "";
};

// Not built on VelborcPolicy: these runs use the harness's usual program, so FIPS mode comes from
// the command line alone and no policy folder plays a part.
class VelborcFips : public testing::TestWithParam<FipsCase> {};

TEST_P(VelborcFips, NeverWritesWhatItsAlgorithmCannotProtect) {
    FipsCase const& c = GetParam();
    // Both runs share this box, because the second has to find the settings that the first one
    // saved.
    velborc::Sandbox box;
    box.write({.path = "a.txt", .content = "some text\n"});
    // A saved default of traditional encryption.
    velborc::Outcome const saved = box.run(
        {.args = {"-configuration", "-cryptalgorithm=traditional", "-passphrase=abcdefgh"}});
    // If saving failed, the run below would meet no traditional default and the case would prove
    // nothing, so the test ends here.
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    velborc::Outcome const out = box.run({.args = c.args});
    EXPECT_EQ(out.exitCode, c.code) << out.output;
    // Compared in both directions: a refused run must leave no f.zip, and an accepted one must
    // have made it.
    EXPECT_EQ(box.exists("f.zip"), c.written) << out.output;
    EXPECT_TRUE(out.holds(c.holds)) << out.output;
}

// A traditional algorithm asked for on the command line is refused even with a passphrase, while
// the same algorithm as a saved default gives way to AES. WithoutFips repeats the first case
// without -fipsmode and succeeds, so the 201 there comes from the mode and not from the saved
// settings.
INSTANTIATE_TEST_SUITE_P(
    Modes, VelborcFips,
    testing::Values(
        FipsCase{.name = "SavedTraditionalWithoutPassphrase",
                 .args = {"-add", "-fipsmode", "f.zip", "a.txt"},
                 .code = 201,
                 .written = false,
                 .holds = "FIPS 140 mode is enabled, but encryption requested is not a"},
        FipsCase{.name = "TraditionalAsked",
                 .args = {"-add", "-fipsmode", "-cryptalgorithm=traditional",
                          "-passphrase=abcdefgh", "f.zip", "a.txt"},
                 .code = 201,
                 .written = false,
                 .holds = "FIPS 140 mode is enabled, but encryption requested is not a"},
        // The saved default is moved to an approved algorithm.
        FipsCase{.name = "SavedTraditionalWithPassphrase",
                 .args = {"-add", "-fipsmode", "-passphrase=abcdefgh", "f.zip", "a.txt"},
                 .code = 0,
                 .written = true,
                 .holds = "using AES (256-bit)"},
        FipsCase{.name = "Aes256",
                 .args = {"-add", "-fipsmode", "-cryptalgorithm=aes,256", "-passphrase=abcdefgh",
                          "f.zip", "a.txt"},
                 .code = 0,
                 .written = true},
        FipsCase{
            .name = "WithoutFips", .args = {"-add", "f.zip", "a.txt"}, .code = 0, .written = true}),
    [](testing::TestParamInfo<FipsCase> const& info) { return std::string(info.param.name); });

}  // namespace

// A policy made and signed with the fixtures' signer, installed with a
// trusted-signer file that lists it: its locks are in force for every run
// and the command line cannot override them.
#include "archive/ArchiveContext.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/update/QzDelayArchive.h"
#include "certs/CertFactories.h"
#include "library/QzRegisterFormats.h"
#include "options/policy/PolicyData.h"
#include "tests/support/CertFixtures.h"

namespace {

// Adds policies that can be proven. installPolicy() builds one in memory, savePolicy() signs it
// into the folder, and installSigner() lists the signer, without which the signature would count
// for nothing.
class VelborcSignedPolicy : public VelborcPolicy {
  protected:
    void SetUp() override {
        // The base goes first, as it empties the folder. A skip in there returns only from the
        // base's function; the lines below still run, and the test body is then left out.
        VelborcPolicy::SetUp();
        QZ_REQUIRE_CERT_FIXTURES();
        certs.trustTestRoot();
    }
    // Locks and values both go in before savePolicy(), as the signature covers what is saved. The
    // values parameter is a plain function pointer, so a lambda passed here cannot capture
    // anything.
    void installPolicy(uint32_t locks, void (*values)(QzCommonOptionData&)) {
        QzPtr<PolicyData> policy = qzCreatePolicyData(certs.session.get(), Qz_OPTION_CLI);
        policy->setLockFlags(locks);
        values(*policy->optionData());
        savePolicy(*policy);
    }
    // The policy signed by the fixtures' signer and installed with its
    // trusted-signer file.
    void savePolicy(PolicyData& policy) {
        std::string const path = (folder / "policy.mlx").string();
        // Each byte becomes one wide character, so the path of the build folder has to be plain
        // ASCII.
        std::wstring const wide(path.begin(), path.end());
        // save() returns 0 on success. A failure here leaves only this helper, without installing
        // the signer file.
        ASSERT_EQ(policy.save(wide.c_str(), certs.certificate("signer", true).get(), 0), 0u);
        // Set after saving so that the umask has no say. Owner write stays on because a test may
        // install a changed policy.mlx over this one.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
        installSigner();
    }
    // The trusted-signer file listing the fixtures' signer.
    void installSigner() {
        // Lists the signer by putting its certificate into a store in memory, saving the store to
        // bytes and writing these as the hex list of a registry export.
        QzCertificateStorePtr bag = qzCreateCertificateStore(certs.session.get(), 0x20, nullptr);
        bag->add(certs.certificate("signer").get(), 6, nullptr);
        auto* form = static_cast<QzPersistMemory*>(bag->getInterface(QzIid::PersistMemory));
        // The buffer gets the size the store reports, and every byte of it goes into the list
        // below.
        std::string bytes(form->sizeMax(0), '\0');
        form->save(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
        std::string text =
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KORVANE\\VELBOR80\\Policy]\r\n\"Flags\"=dword:1\r\n"
            "\"Certificates\"=hex:";
        // Room for the longest piece: a comma, two digits and the closing null.
        char hex[4];
        for (size_t i = 0; i < bytes.size(); ++i) {
            // The bytes 0x30 and 0x82 give "30,82", with no comma before the first. Without the
            // cast a signed char 0x82 would print as ffffff82 and be cut to ",ff".
            std::snprintf(hex, sizeof hex, "%s%02x", i ? "," : "",
                          static_cast<unsigned char>(bytes[i]));
            text += hex;
        }
        install("policy_cert.dat", text + "\r\n",
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                    fs::perms::others_read);
    }
    // Policies and stores are created on this session by the methods and tests, as locals that are
    // gone before it is destroyed.
    testsupport::CertSession certs;
};

TEST_F(VelborcSignedPolicy, ItsLocksRuleEveryRunAndCannotBeOverridden) {
    // Encryption on (lock 0x1000) with AES-256 (lock 0x2), FIPS mode (0x40000000).
    installPolicy(0x1000 | 0x2 | 0x40000000, [](QzCommonOptionData& values) {
        values.setInt32(QzOd::CryptAlg, 0x6610);
        values.setInt32(QzOd::KeyLength, 256);
        values.setStatus(QzOd::CryptAlg, QzOptionStatus::On, 0);
        // Fips140 is set and Fips is read back: the two options are tied, and the check makes sure
        // of that before the policy is signed.
        values.setInt32(QzOd::Fips140, 1);
        uint32_t fips = 0;
        values.getInt32(QzOd::Fips, &fips);
        EXPECT_EQ(fips, 1u);
    });
    // The command line names no algorithm, so the AES (256-bit) in the output can only come from
    // the policy.
    velborc::Outcome const plain = run({"-add", "-passphrase=abcdefgh", "a.zip", "a.txt"});
    EXPECT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_TRUE(plain.holds("AES (256-bit)")) << plain.output;

    // A conflicting option does not end the run: it reports the conflict and goes on with the
    // policy's algorithm, so both texts have to be in the same output.
    velborc::Outcome const overridden =
        run({"-add", "-passphrase=abcdefgh", "-cryptalgorithm=traditional", "--fipsmode", "b.zip",
             "a.txt"});
    EXPECT_TRUE(overridden.holds("conflicts with current policy")) << overridden.output;
    EXPECT_TRUE(overridden.holds("AES (256-bit)")) << overridden.output;

    // No run has saved these settings, so the listing shows them because the policy holds them.
    velborc::Outcome const listing = run({"-configuration"});
    EXPECT_TRUE(listing.holds("CryptAlgorithm = AES (256-bit) *")) << listing.output;
    EXPECT_TRUE(listing.holds("FIPSMode = Enabled")) << listing.output;
}

// One hash and the exit code of a run that meets a policy signed with it.
struct SignedByCase {
    char const* name;
    uint16_t hash;  // of the policy archive's signatures
    int code;
};

// path's entries and directory signed anew by the fixtures' signer with
// hash, through the library: velborc itself signs with no weak hash.
void resign(testsupport::CertSession& certs, fs::path const& path, uint16_t hash) {
    constexpr unsigned short kSignDirectory = 0x4;
    constexpr uint16_t kSignAnew = 0x4000;
    // This function calls the library in the test's own process, so the formats are registered
    // here before the archive is opened.
    qzRegisterFormats();
    std::wstring const wide = testsupport::wideOf(path.string());
    QzPtr<ArchiveContext> context = ArchiveContext::create(certs.session.get());
    QzPtr<QzDelayArchive> archive =
        qzOpenDelayFile(certs.session.get(), context.get(), wide.c_str(), Qz_ARCHIVE_ZIP, nullptr);
    // A failed assertion returns from this function only, so the caller has to check for it, as
    // the test below does with ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(archive);
    QzCertificatePtr const signer(certs.certificate("signer", true).get());
    QzArchiveItem* const entry = archive->findItem(L"policy.xml", QzItemKind::All);
    ASSERT_NE(entry, nullptr);
    QzPtr<QzItemOptions> items = qzCreateItemOptions(Qz_ARCHIVE_ZIP);
    items->addSignature(signer.get(), hash, nullptr, 0);
    items->setAuthMethod(QZ_AUTH_SIGN_ITEMS);
    // The flag is added to those already set instead of replacing them; the cast is needed because
    // | yields an int.
    items->setOptionFlags(static_cast<uint16_t>(items->getOptionFlags() | kSignAnew));
    ASSERT_NE(archive->modifyItem(context.get(), entry, nullptr, nullptr, nullptr, items.get()),
              nullptr);
    QzPtr<QzArchiveOptions> options = qzCreateArchiveOptions(Qz_ARCHIVE_ZIP);
    // The directory gets the same signer and hash as the entry, so that a case stands for one hash
    // throughout. save() comes last, with the entry's change already handed over by modifyItem().
    options->addSignature(signer.get(), hash, nullptr, 0);
    options->setAuthMethod(kSignDirectory);
    archive->save(context.get(), nullptr, nullptr, options.get(), nullptr, Qz_ITEM_SORT_NONE);
}

// The parameter comes in through WithParamInterface, because TestWithParam would bring in a second
// testing::Test base beside the fixture's.
class VelborcSignedBy : public VelborcSignedPolicy,
                        public testing::WithParamInterface<SignedByCase> {};

// A policy archive signed by velborc -sign (SHA-1: signed anew through the
// library, as velborc takes no weak hash): with SHA-256 it is in
// force (its algorithm lock asks for encryption, which the run lacks: 89),
// with SHA-1 it stops every run (84). Neither writes the archive.
TEST_P(VelborcSignedBy, OnlyAStrongHashMakesAPolicy) {
    SignedByCase const& c = GetParam();
    velborc::Sandbox box;
    // The key file is copied into the box so that the command can name it without a folder.
    box.write({.path = "signer.p12",
               .content = testsupport::readFile(testsupport::fixture("signer.p12"))});
    box.write({.path = "policy.xml", .content = "<policy lock_flags=\"0x2\"><velborc/></policy>"});
    // Made with the harness's usual program and not through run(), so no policy bears on the
    // making of the policy archive itself.
    velborc::Outcome const signedRun =
        box.run({.args = {"-add", "-sign", "-keypassphrase=p12-secret", "-certificate=#signer.p12",
                          "p.zip", "policy.xml"}});
    ASSERT_EQ(signedRun.exitCode, 0) << signedRun.output;
    // The SHA-256 case keeps the signatures the program has just made; any other hash replaces
    // them in the same file.
    if (c.hash != 0x800C) {
        ASSERT_NO_FATAL_FAILURE(resign(certs, box.path("p.zip"), c.hash));
    }
    install("policy.mlx", box.read("p.zip"), fs::perms::owner_read | fs::perms::others_read);
    installSigner();
    velborc::Outcome const out = run({"-add", "a.zip", "a.txt"});
    EXPECT_EQ(out.exitCode, c.code) << out.output;
    // The archive is missing in both cases, so only the exit code tells a policy in force (89)
    // from one that was rejected (84).
    EXPECT_EQ(out.filesAfter.count("a.zip"), 0u) << out.output;
}

INSTANTIATE_TEST_SUITE_P(Hashes, VelborcSignedBy,
                         testing::Values(SignedByCase{.name = "Sha256", .hash = 0x800C, .code = 89},
                                         SignedByCase{.name = "Sha1", .hash = 0x8004, .code = 84}),
                         [](testing::TestParamInfo<SignedByCase> const& info) {
                             return std::string(info.param.name);
                         });

// One contingency key's block of the configuration listing, from what
// openssl reads in the certificate: the subject's and issuer's common names,
// the serial number's bytes least significant first, and the SHA-1
// thumbprint in groups of four digits.
std::string keyBlock(std::string const& pem) {
    // Returns what follows the first "=" on the first line: "serial=0A1B" gives "0A1B". The status
    // is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
    auto field = [&](char const* option) {
        auto r = runProgram({"openssl", "x509", "-noout", option, "-in", pem});
        EXPECT_EQ(r.status, 0) << r.out;
        std::string text = r.out.substr(0, r.out.find('\n'));
        return text.substr(text.find('=') + 1);
    };
    auto commonName = [&](char const* option) {
        // Takes everything after the last "CN = ", so the common name has to be the last part of
        // the name, written with spaces around the equals sign: "O = Test, CN = Some Name" gives
        // "Some Name".
        std::string const name = field(option);
        return name.substr(name.rfind("CN = ") + 5);
    };
    std::string digits = field("-serial");
    // An odd count is padded so that the digits pair up from the front: "A1B" becomes "0A1B".
    if (digits.size() % 2) digits.insert(0, "0");
    std::string serial;
    // Walks back two digits at a time: "0A1B2C" gives "2C 1B 0A". The count is even, so i ends at
    // 0 and never wraps below it.
    for (size_t i = digits.size(); i >= 2; i -= 2)
        serial += (serial.empty() ? "" : " ") + digits.substr(i - 2, 2);
    std::string thumb;
    for (char const c : field("-fingerprint")) {
        if (c == ':') continue;
        // The spaces count too, so a full group and its space take five characters: "AB:CD:EF:01"
        // gets its space at length 4 and becomes "ABCD EF01". As the space goes in before a digit,
        // none is left at the end.
        if (!thumb.empty() && thumb.size() % 5 == 4) thumb += ' ';
        thumb += c;
    }
    return "        Subject: " + commonName("-subject") +
           "\n        Issuer: " + commonName("-issuer") + "\n        Serial Number: " + serial +
           "\n        SHA1 Thumbprint: " + thumb + "\n\n";
}

// The listing shows the policy's contingency keys only when the policy's
// key flags ask for them (0x10), each key as one block.
// A passphrase shorter than the policy's minimum is refused with the rule
// named, and nothing is written.
TEST_F(VelborcSignedPolicy, AShortPassphraseIsRefusedWithTheMinimumNamed) {
    // The policy sets no minimum of its own, yet the message must name 8 characters. "short" has
    // 5; the "abcdefgh" of the other tests has exactly 8 and passes.
    installPolicy(0x1000 | 0x2, [](QzCommonOptionData& values) {
        values.setInt32(QzOd::CryptAlg, 0x6610);
        values.setInt32(QzOd::KeyLength, 256);
        values.setStatus(QzOd::CryptAlg, QzOptionStatus::On, 0);
    });
    velborc::Outcome const refused = run({"-add", "-passphrase=short", "a.zip", "a.txt"});
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    EXPECT_TRUE(refused.holds("Current security policy requires a minimum 8-character passphrase"))
        << refused.output;
    EXPECT_EQ(refused.filesAfter.count("a.zip"), 0u) << refused.output;
}

TEST_F(VelborcSignedPolicy, TheListingShowsContingencyKeysWhenThePolicyAsks) {
    std::string const first = keyBlock(testsupport::fixture("recipient.pem"));
    std::string const second = keyBlock(testsupport::fixture("both.pem"));
    // Checks the expected text itself first: a block put together wrongly from openssl's output
    // would otherwise look like a fault of the listing.
    EXPECT_EQ(
        first.rfind("        Subject: Rita Recipient\n        Issuer: Test Intermediate\n", 0), 0u)
        << first;
    // Both passes add the same two keys and differ only in the flags, so the flags alone decide
    // whether the keys are shown. The second pass replaces the policy of the first.
    for (unsigned int const flags : {0x10u, 0x0u}) {
        QzPtr<PolicyData> policy = qzCreatePolicyData(certs.session.get(), Qz_OPTION_CLI);
        policy->setContingencyKeyFlags(flags);
        for (char const* name : {"recipient", "both"})
            policy->addContingencyKey(certs.certificate(name).get());
        savePolicy(*policy);
        velborc::Outcome const out = run({"-configuration"});
        ASSERT_EQ(out.exitCode, 0) << out.output;
        size_t const heading = out.output.find("Contingency Keys\n");
        if (!(flags & 0x10)) {
            EXPECT_EQ(heading, std::string::npos) << out.output;
            // Looks for a line from inside a block as well, so keys printed without their heading
            // would be noticed too.
            EXPECT_EQ(out.output.find("SHA1 Thumbprint"), std::string::npos) << out.output;
            continue;
        }
        ASSERT_NE(heading, std::string::npos) << out.output;
        // The keys in the store's order, then the next section.
        std::string const section = out.output.substr(heading + 17);
        std::string const next = "Compression Options\n";
        // rfind() with position 0 tests how the text starts. Including the next section's heading
        // shows that nothing, such as a third key, stands between the keys and that section.
        EXPECT_TRUE(section.rfind(first + second + next, 0) == 0 ||
                    section.rfind(second + first + next, 0) == 0)
            << section.substr(0, 400) << "\nexpected\n"
            << first << second;
    }
}

// One state of the signer file and its folder. The modes and owners are what is being tested; the
// policy flag only decides whether a policy.mlx lies beside the file.
struct DistrustCase {
    char const* name;
    bool besideProgram;  // the program folder's "../Policy/", else the fixed folder
    fs::perms signerMode;
    bool policy;        // a policy signed by a signer the list does not hold
    char const* holds;  // after the E84 line's start
    char const* why = nullptr;
    fs::perms folderMode = fs::perms(0755);  // the folder holding the file
    bool strangerOwnsFile = false;           // owned by nobody (needs root)
    bool strangerOwnsFolder = false;
};

// Built on the signed fixture for its certificates, but the test writes the signer file itself and
// does not use savePolicy().
class VelborcDistrust : public VelborcSignedPolicy,
                        public testing::WithParamInterface<DistrustCase> {};

// A trusted-signer file that is there but that anyone else may write stops
// every run, naming the file and why; it never silently means no policy.
TEST_P(VelborcDistrust, AnUntrustworthySignerFileStopsEveryRun) {
    DistrustCase const& c = GetParam();
    if ((c.strangerOwnsFile || c.strangerOwnsFolder) && ::geteuid() != 0)
        GTEST_SKIP() << "only root can give the file to another user";
    velborc::Sandbox home;
    // In the cases beside the program, the fixed folder stays empty after SetUp(), so the signer
    // file in the box is the only one there is.
    fs::path const policyFolder = c.besideProgram ? home.path("Policy") : folder;
    fs::create_directories(policyFolder);
    // Replaces the 0755 that SetUp() gave the fixed folder and overrides the umask for a new one;
    // the setgid and sticky bits of a case are set as well.
    fs::permissions(policyFolder, c.folderMode);
    constexpr uid_t kNobody = 65534;
    if (c.strangerOwnsFolder) {
        ASSERT_EQ(::chown(policyFolder.c_str(), kNobody, kNobody), 0);
    }
    std::string program = VELBORC_POLICY_PROGRAM;
    if (c.besideProgram) {
        fs::create_directories(home.path("prog"));
        // The program is copied so that it has a folder of its own: seen from prog, "../Policy" is
        // the box's Policy folder.
        fs::copy_file(VELBORC_POLICY_PROGRAM, home.path("prog/velborc"));
        fs::permissions(home.path("prog/velborc"), fs::perms::owner_all);
        program = home.path("prog/velborc").string();
    }
    std::ofstream(policyFolder / "policy_cert.dat", std::ios::binary) << kSignerFile;
    fs::permissions(policyFolder / "policy_cert.dat", c.signerMode);
    // The owner changes last, after the content and the mode are in place.
    if (c.strangerOwnsFile) {
        ASSERT_EQ(::chown((policyFolder / "policy_cert.dat").c_str(), kNobody, kNobody), 0);
    }
    // Saved directly, because savePolicy() would go on to installSigner(), which writes a signer
    // file to the fixed folder and there replaces the very file under test.
    if (c.policy) {
        QzPtr<PolicyData> policy = qzCreatePolicyData(certs.session.get(), Qz_OPTION_CLI);
        policy->setLockFlags(0x1000);
        std::string const path = (policyFolder / "policy.mlx").string();
        std::wstring const wide(path.begin(), path.end());
        ASSERT_EQ(policy->save(wide.c_str(), certs.certificate("signer", true).get(), 0), 0u);
    }
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-add", "a.zip", "a.txt"}, {"-view", "a.zip"}}) {
        velborc::Outcome const out = home.run(
            {.args = args, .files = {{.path = "a.txt", .content = "text\n"}}, .program = program});
        EXPECT_EQ(out.exitCode, 84) << args[0] << "\n" << out.output;
        EXPECT_TRUE(out.holds(std::string("VELBOR: (E84) Fatal policy error - ") + c.holds))
            << args[0] << "\n"
            << out.output;
        // A case without a reason checks only the start of the error number.
        if (c.why) {
            EXPECT_TRUE(out.holds(c.why)) << out.output;
        }
        EXPECT_FALSE(home.exists("a.zip")) << args[0];
    }
}

// The mode 0644, which passes the check; the cases add group or others write to it.
constexpr fs::perms kShared =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
// The result, the file by its path, and why.
constexpr char kWritable[] = "10,005: ";
// This text and those below start at the file's name, as the path before it differs between the
// fixed folder and the box.
constexpr char kWritableWhy[] = "policy_cert.dat may be written by group or others, contact";
constexpr char kOpenFolderWhy[] = "policy_cert.dat is in a folder group or others may write";
constexpr char kStrangersWhy[] = "policy_cert.dat belongs to another user";
constexpr char kStrangersFolderWhy[] =
    "policy_cert.dat is in a folder that belongs to another user";

// The cases without a policy matter because a missing policy alone is only a warning: code 84
// there shows that the signer file is judged first. The folder modes 02775 and 01777 show that
// neither the setgid nor the sticky bit excuses a folder others may write.
INSTANTIATE_TEST_SUITE_P(
    SignerFiles, VelborcDistrust,
    testing::Values(DistrustCase{.name = "BesideOthersMayWrite",
                                 .besideProgram = true,
                                 .signerMode = kShared | fs::perms::others_write,
                                 .policy = true,
                                 .holds = kWritable,
                                 .why = kWritableWhy},
                    DistrustCase{.name = "BesideGroupMayWriteNoPolicy",
                                 .besideProgram = true,
                                 .signerMode = kShared | fs::perms::group_write,
                                 .policy = false,
                                 .holds = kWritable,
                                 .why = kWritableWhy},
                    DistrustCase{.name = "FixedOthersMayWrite",
                                 .besideProgram = false,
                                 .signerMode = kShared | fs::perms::others_write,
                                 .policy = true,
                                 .holds = kWritable,
                                 .why = kWritableWhy},
                    DistrustCase{.name = "FixedGroupMayWriteNoPolicy",
                                 .besideProgram = false,
                                 .signerMode = kShared | fs::perms::group_write,
                                 .policy = false,
                                 .holds = kWritable,
                                 .why = kWritableWhy},
                    // Whoever may write the folder may put another list in its place.
                    DistrustCase{.name = "FixedFolderOthersMayWrite",
                                 .besideProgram = false,
                                 .signerMode = kShared,
                                 .policy = true,
                                 .holds = kWritable,
                                 .why = kOpenFolderWhy,
                                 .folderMode = fs::perms(0777)},
                    DistrustCase{.name = "FixedFolderGroupMayWrite",
                                 .besideProgram = false,
                                 .signerMode = kShared,
                                 .policy = false,
                                 .holds = kWritable,
                                 .why = kOpenFolderWhy,
                                 .folderMode = fs::perms(02775)},
                    DistrustCase{.name = "BesideFolderOthersMayWrite",
                                 .besideProgram = true,
                                 .signerMode = kShared,
                                 .policy = true,
                                 .holds = kWritable,
                                 .why = kOpenFolderWhy,
                                 .folderMode = fs::perms(01777)},
                    DistrustCase{.name = "FixedFileOfAnotherUser",
                                 .besideProgram = false,
                                 .signerMode = kShared,
                                 .policy = true,
                                 .holds = kWritable,
                                 .why = kStrangersWhy,
                                 .strangerOwnsFile = true},
                    DistrustCase{.name = "FixedFolderOfAnotherUser",
                                 .besideProgram = false,
                                 .signerMode = kShared,
                                 .policy = false,
                                 .holds = kWritable,
                                 .why = kStrangersFolderWhy,
                                 .strangerOwnsFolder = true},
                    // The same files kept to their owner: the beside file is read, and
                    // its policy's unlisted signer stops the run.
                    DistrustCase{.name = "BesideKeptToItsOwner",
                                 .besideProgram = true,
                                 .signerMode = kShared,
                                 .policy = true,
                                 .holds = "10,0"}),
    [](testing::TestParamInfo<DistrustCase> const& info) { return std::string(info.param.name); });

// Signer file and signature stay as installPolicy() made them, so the one changed byte is the only
// reason left for the run to stop.
TEST_F(VelborcSignedPolicy, TheSamePolicyWithOneFlippedByteStopsEveryRun) {
    installPolicy(0x1000 | 0x2,
                  [](QzCommonOptionData& values) { values.setInt32(QzOd::CryptAlg, 0x6610); });
    std::string const path = (folder / "policy.mlx").string();
    std::string bytes = testsupport::readFile(path);
    // Starting at 4 passes over the signature that opens the archive, so next is where "PK"
    // appears again, and the byte before it lies in the first entry's part of the file.
    size_t const next = bytes.find("PK", 4);
    ASSERT_NE(next, std::string::npos);
    // Flipping a bit always changes the byte and keeps the file's length, so the offsets stored in
    // the archive still point to the right places.
    bytes[next - 1] ^= 0x01;
    install("policy.mlx", bytes, fs::perms::owner_read | fs::perms::others_read);
    velborc::Outcome const out = run({"-add", "a.zip", "a.txt"});
    EXPECT_EQ(out.exitCode, 84) << out.output;
    EXPECT_EQ(out.filesAfter.count("a.zip"), 0u);
}

}  // namespace
