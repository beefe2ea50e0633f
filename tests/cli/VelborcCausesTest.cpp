// Failures whose table text alone would name a wrong cause or none: each row
// runs velborc as a script does (standard input at its end, no terminal)
// and checks the exit code and that the last error line says why. The
// console breaks long lines at its margin, so texts are compared with
// blanks and line ends left out.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Sandbox;

struct CauseRow {
    char const* name;
    std::string make;  // python3 run in HOME before velborc
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // the output's error lines hold it
    std::vector<std::string> env{};
    std::vector<std::string> fixtures{};  // certificate fixtures copied into HOME
    char const* peer = nullptr;           // a program make runs
    std::vector<std::string> before{};  // a velborc run that must succeed first (warnings allowed)
};

void PrintTo(CauseRow const& row, std::ostream* out) {
    *out << row.name;
}

std::string const kZip =
    "import zipfile\nzipfile.ZipFile('a.zip','w').writestr('a.txt','hello')\n"
    "open('a.txt','w').write('hello')\n";
// A.txt, b.zip holding it, and the fixture signer's PKCS#12 file: an
// archive signed by it, made before the checked run, under a HOME whose
// stores trust no root.
std::string const kToSign = "open('a.txt','w').write('hello')\n";
std::vector<std::string> const kSignInto = {
    "-add", "-sign", "-keypassphrase=p12-secret", "-certificate=#signer.p12", "s.zip", "a.txt"};
// An OpenPGP public key gpg makes, armoured, beside a.txt; the agent of
// the key's home is ended.
std::string const kOpenPGPKey =
    "import subprocess,os\nopen('a.txt','w').write('hello')\nos.mkdir('g',0o700)\n"
    "g=['gpg','--homedir','g','--batch','--passphrase','','--pinentry-mode','loopback']\n"
    "subprocess.check_call(g+['--quick-gen-key','a@example.org','rsa2048','default','never'],"
    "stderr=subprocess.DEVNULL)\n"
    "open('pub.asc','wb').write(subprocess.check_output(g+['--armor','--export','a@example.org']))"
    "\n"
    "subprocess.call(['gpgconf','--homedir','g','--kill','all'])\n";
std::string const kCutZip =
    "import zipfile,os\nz=zipfile.ZipFile('a.zip','w')\n"
    "z.writestr('a.txt',os.urandom(4000).hex()); z.writestr('b.txt','x'); z.close()\n"
    "open('cut.zip','wb').write(open('a.zip','rb').read()[:3000])\n";

CauseRow const kRows[] = {
    {.name = "FixOverItsInput",
     .make = kCutZip,
     .args = {"-fix=cut.zip", "cut.zip"},
     .exitCode = 16,
     .message = "(E16) Cannot open file for write access: cut.zip, the repaired archive would be "
                "written over the archive it is repaired from"},
    {.name = "ScannerWithoutArguments",
     .make = kZip,
     .args = {"-extract", "-avscan=/bin/true", "a.zip", "out/"},
     .exitCode = 80,
     .message = "(E80) Unable to run anti-virus: -avscan names the program, but no -avargs "
                "(AVArgs) gives its arguments"},
    {.name = "ScannerWithoutArgumentsAtAdd",
     .make = kZip,
     .args = {"-add", "-avscan=/bin/true", "b.zip", "a.txt"},
     .exitCode = 80,
     .message = "(E80) Unable to run anti-virus: -avscan names the program, but no -avargs "
                "(AVArgs) gives its arguments"},
    {.name = "PassphraseAskedWithoutInput",
     .make = kZip,
     .args = {"-add", "-passphrase", "b.zip", "a.txt"},
     .exitCode = 17,
     .message = "(E17) Error encrypting file: b.zip, no passphrase was read (-passphrase without "
                "a value asks for it, and the input gave none)"},
    // No spooler along the PATH.
    {.name = "PrintWithoutSpooler",
     .make = kZip,
     .args = {"-print", "a.zip"},
     .exitCode = 16,
     .message = "(E16) Cannot open file for write access: PRN, no printer: the print spooler lp "
                "was not found or did not start",
     .env = {"PATH=/nonexistent"}},
    {.name = "AuthenticateUnsigned",
     .make = kZip,
     .args = {"-test", "-authenticate", "a.zip"},
     .exitCode = 86,
     .message = "(E86) Archive is not signed, a signed central directory was demanded: a.zip"},
    {.name = "VerifySignerUnsigned",
     .make = kZip,
     .args = {"-test", "-verifysigner=#signer.pem", "a.zip"},
     .exitCode = 86,
     .message = "(E86) Archive is not signed, a signed central directory was demanded: a.zip",
     .fixtures = {"signer.pem"}},
    // Signed by the very certificate named, whose chain no store trusts.
    {.name = "VerifySignerChainNotTrusted",
     .make = kToSign,
     .args = {"-test", "-verifysigner=#signer.pem", "s.zip"},
     .exitCode = 86,
     .message = "(E86) Archive's signature did not pass the checks above, its signer is not "
                "accepted: s.zip",
     .fixtures = {"signer.p12", "signer.pem"},
     .before = kSignInto},
    // The signer's file is read; its key is what cannot be had.
    {.name = "SignerKeyWithoutPassphrase",
     .make = kToSign,
     .args = {"-add", "-sign", "-certificate=#signer.p12", "s.zip", "a.txt"},
     .exitCode = 87,
     .message = "(E87) Certificate file found, but its private key could not be opened, no "
                "-keypassphrase was given and none could be asked for: #signer.p12",
     .fixtures = {"signer.p12"}},
    {.name = "SignerKeyWrongPassphrase",
     .make = kToSign,
     .args = {"-add", "-sign", "-keypassphrase=wrong", "-certificate=#signer.p12", "s.zip",
              "a.txt"},
     .exitCode = 87,
     .message = "(E87) Certificate file found, but its private key could not be opened, the "
                "-keypassphrase does not open it: #signer.p12",
     .fixtures = {"signer.p12"}},
    {.name = "SignerPEMWithoutItsKey",
     .make = kToSign,
     .args = {"-add", "-sign", "-certificate=#signer.pem", "s.zip", "a.txt"},
     .exitCode = 87,
     .message = "(E87) Certificate found, but no private key for it, the file holds none "
                "(-keyfile names the key's file): #signer.pem",
     .fixtures = {"signer.pem"}},
    {.name = "OpenPGPKeyAsZipRecipient",
     .make = kOpenPGPKey,
     .args = {"-add", "-recipient=#pub.asc", "r.zip", "a.txt"},
     .exitCode = 71,
     .message = "(E71) Certificate file holds OpenPGP keys, where a ZIP archive's recipient file "
                "must give X.509 certificates (-archivetype=pgp encrypts for OpenPGP keys): "
                "pub.asc",
     .peer = "gpg"},
    // The key alone, for an archive encrypted for its certificate.
    {.name = "KeyFileWithoutItsCertificate",
     .make = kZip,
     .args = {"-extract", "-keyfile=recipient.key", "r.zip", "out/"},
     .exitCode = 87,
     .message = "(E87) Certificate not found for -keyfile, which gives the key of the "
                "certificate file -certificate=#file names: recipient.key",
     .fixtures = {"recipient.pem", "recipient.key"},
     .before = {"-add", "-recipient=#recipient.pem", "r.zip", "a.txt"}},
    // -hash names a hash that -listhashalgorithms lists, but that no new
    // signature is made over: said so, not as an unknown word.
    {.name = "Sha1TooWeakToSignAZipArchive",
     .make = kZip,
     .args = {"-add", "-sign", "-hash=sha1", "b.zip", "a.txt"},
     .exitCode = 5,
     .message = "(E5) Unknown or illegal sub-option - hash=sha1, a hash too weak to sign with "
                "(-listhashalgorithms shows which hashes sign)"},
    {.name = "Md5TooWeakToSignAZipArchive",
     .make = kZip,
     .args = {"-add", "-sign", "-hash=md5", "b.zip", "a.txt"},
     .exitCode = 5,
     .message = "(E5) Unknown or illegal sub-option - hash=md5, a hash too weak to sign with "
                "(-listhashalgorithms shows which hashes sign)"},
    // Not a file that cannot be created.
    {.name = "Md5TooWeakToSignAnOpenPGPMessage",
     .make = kZip,
     .args = {"-add", "-archivetype=pgp", "-sign", "-hash=md5", "b.pgp", "a.txt"},
     .exitCode = 5,
     .message = "(E5) Unknown or illegal sub-option - hash=md5, a hash too weak to sign with "
                "(-listhashalgorithms shows which hashes sign)"},
    // The signer's file that is not there, as a recipient's file that is
    // not there: on every command, before anything is read or written.
    {.name = "SignerFileMissing",
     .make = kZip,
     .args = {"-add", "-sign", "-certificate=#missing.p12", "b.zip", "a.txt"},
     .exitCode = 71,
     .message = "(E71) Cannot open certificate file: missing.p12"},
    {.name = "SignerFileMissingAtExtract",
     .make = kZip,
     .args = {"-extract", "-certificate=#missing.p12", "a.zip", "out/"},
     .exitCode = 71,
     .message = "(E71) Cannot open certificate file: missing.p12"},
    // The scanner is never looked for along PATH.
    {.name = "ScannerWithoutItsFolder",
     .make = kZip,
     .args = {"-add", "-avscan=echo", "-avargs=%s", "b.zip", "a.txt"},
     .exitCode = 80,
     .message = "(E80) Unable to run anti-virus: -avscan=echo names no full path: the scanner is "
                "looked for by its full path only (-avscan=/folder/program), never along the "
                "PATH"},
    {.name = "ScannerNotThere",
     .make = kZip,
     .args = {"-extract", "-avscan=/nonexistent/scan", "-avargs=%s", "a.zip", "out/"},
     .exitCode = 80,
     .message = "(E80) Unable to run anti-virus: -avscan=/nonexistent/scan names no program file"},
    // The option file was read: what is wrong with it, and where.
    {.name = "ConfigurationOverAnOptionFileThatDoesNotParse",
     .make = "import os\nopen('velborc.xml','w').write('<velbor version=\\'8.1\\'><velborc\\n"
             "<broken')\nos.chmod('velborc.xml',0o600)\n",
     .args = {"-configuration"},
     .exitCode = 16,
     .message = "(E16) Option file not saved over, as it is not a valid XML document: Unexpected "
                "token found at line 2, column 2: "},
    // A hidden directory, and no passphrase to open it with.
    {.name = "DeleteFromHiddenDirectoryWithoutPassphrase",
     .make = kZip,
     .args = {"-delete", "c.zip", "a.txt"},
     .exitCode = 75,
     .message = "(E75) No passphrase was given (-passphrase), unable to open archive: c.zip",
     .before = {"-add", "-cd=encrypt", "-passphrase=pw", "c.zip", "a.txt"}},
};

class VelborcCauses : public testing::TestWithParam<CauseRow> {};

TEST_P(VelborcCauses, TheErrorSaysWhy) {
    QZ_REQUIRE_PEER("python3");
    CauseRow const& row = GetParam();
    if (row.peer) QZ_REQUIRE_PEER(row.peer);
    if (!row.fixtures.empty()) QZ_REQUIRE_CERT_FIXTURES();
    Sandbox box;
    for (std::string const& name : row.fixtures)
        box.write({.path = name, .content = testsupport::readFile(testsupport::fixture(name))});
    ASSERT_EQ(testsupport::runProgram(
                  {"sh", "-c", "cd \"$0\" && exec python3 -c \"$1\"", box.dir().string(), row.make})
                  .status,
              0);
    if (!row.before.empty()) {
        velborc::Outcome const made = box.run({.args = row.before});
        ASSERT_LE(made.exitCode, 1) << made.output;
    }
    velborc::Outcome const run = box.run({.args = row.args, .env = row.env});
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    // The cause is on the error line itself, after its code.
    std::string const text = velborc::Outcome::unwrapped(run.output);
    std::string const message = velborc::Outcome::unwrapped(row.message);
    size_t const line = text.rfind("VELBOR:");
    ASSERT_NE(line, std::string::npos) << run.output;
    EXPECT_EQ(text.compare(line + 7, message.size(), message), 0)
        << "missing: " << row.message << "\n"
        << run.output;
}

INSTANTIATE_TEST_SUITE_P(Rows, VelborcCauses, testing::ValuesIn(kRows),
                         [](testing::TestParamInfo<CauseRow> const& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
