// Failures that reach the console from the layers below, as a user meets
// them: each row makes its input (python3, and velborc itself where it
// writes the archive that is then damaged), runs velborc and checks the exit
// code and the words that say what failed and why; never a bare code. The
// console breaks long lines at its margin, so the texts are compared with
// the white space left out.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/OtherUserProgram.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Sandbox;

// An exit code a row takes as any but 0.
constexpr int kNonZero = -1;

struct WordsRow {
    char const* name;
    std::string make;                   // python3 run in HOME first
    std::vector<std::string> writer{};  // a velborc run that writes the input (none: empty)
    std::string damage{};               // python3 run in HOME after the writer
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> holds;  // texts the output holds
    bool asOtherUser = false;        // run as nobody (needs root to switch)
    // A file of HOME that the run takes as its certificate database.
    char const* certificates = nullptr;
    // A code that, when the output gives it, comes with its words.
    int wordedCode = 0;
};

void PrintTo(WordsRow const& row, std::ostream* out) {
    *out << row.name;
}

std::string const kZip = "import zipfile\nzipfile.ZipFile('a.zip','w').writestr('a.txt','x')\n";
std::string const kTgz =
    "import tarfile,io\nt=tarfile.open('a.tgz','w:gz')\n"
    "i=tarfile.TarInfo('a.txt'); i.size=1; t.addfile(i,io.BytesIO(b'x')); t.close()\n";
// Text that compresses, for an OpenPGP message velborc writes.
std::string const kLines = "open('f.txt','w').write(''.join('%d\\n'%n for n in range(1,3001)))\n";
std::vector<std::string> const kPgpWriter = {"-add", "-archivetype=pgp", "-passphrase=secret",
                                             "m.pgp", "f.txt"};
std::vector<std::string> const kArmouredWriter = {
    "-add", "-archivetype=pgp", "-encode", "-passphrase=secret", "m.asc", "f.txt"};
// One byte of the file changed, at back octets from its end.
std::string flipFromEnd(char const* file, int back) {
    return std::string("d=bytearray(open('") + file + "','rb').read()); d[len(d)-" +
           std::to_string(back) + "]^=1\nopen('" + file + "','wb').write(d)\n";
}
// A character of the armour's body that is no base64 replaced.
std::string const kBadArmourCharacter =
    "d=open('m.asc').read().split('\\n')\n"
    "i=next(n for n,l in enumerate(d) if n>1 and len(l)>40)\n"
    "d[i]=d[i][:10]+'*'+d[i][11:]\nopen('m.asc','w').write('\\n'.join(d))\n";
// Files and a folder of root's that the user nobody may not use.
std::string const kClosedToOthers =
    "import os,zipfile\nopen('secret.txt','w').write('s'); os.chmod('secret.txt',0o600)\n"
    "open('a.txt','w').write('a'); os.chmod('a.txt',0o644)\n"
    "zipfile.ZipFile('a.zip','w').writestr('a.txt','x'); os.chmod('a.zip',0o644)\n"
    "os.mkdir('closed'); os.chmod('closed',0o755)\n";

WordsRow const kRows[] = {
    // A folder that cannot be made: the target, with the system's reason.
    {.name = "ZipIntoAFolderThatCannotBeMade",
     .make = kZip,
     .args = {"-extract", "a.zip", "/proc/velborc-none/"},
     .exitCode = 9,
     .holds = {"(W1) Warning! Can't create: /proc/velborc-none/a.txt: No such file or directory"}},
    {.name = "TgzIntoAFolderThatCannotBeMade",
     .make = kTgz,
     .args = {"-extract", "a.tgz", "/proc/velborc-none/"},
     .exitCode = 9,
     .holds = {"(W1) Warning! Can't create: /proc/velborc-none/a.txt: No such file or directory"}},
    // Encrypted data changed: the damage is named, not a number.
    {.name = "EncryptedMessageChangedInItsCompressedData",
     .make = kLines,
     .writer = kPgpWriter,
     .damage = flipFromEnd("m.pgp", 60),
     // The flipped byte decrypts to random bytes under the message's own
     // session key, so the deflate data breaks at a place that varies: the
     // message is damaged, the compressed stream holds bad data, or the
     // decoder's error is given in words; never a bare code.
     .args = {"-extract", "-passphrase=secret", "m.pgp", "x/"},
     .exitCode = kNonZero,
     .holds = {},
     .wordedCode = 402},
    // The armour's data ends at the character, and its checksum fails.
    {.name = "ArmourWithABadCharacter",
     .make = kLines,
     .writer = kArmouredWriter,
     .damage = kBadArmourCharacter,
     .args = {"-extract", "-passphrase=secret", "m.asc", "x/"},
     .exitCode = 9,
     .holds = {"(W109) Warning! OpenPGP message is damaged: "}},
    {.name = "ArmourWithABadCharacterListed",
     .make = kLines,
     .writer = kArmouredWriter,
     .damage = kBadArmourCharacter,
     .args = {"-view", "-passphrase=secret", "m.asc"},
     .exitCode = 1,
     .holds = {"(W109) Warning! OpenPGP message is damaged: "}},
    {.name = "DamagedCertificateDatabase",
     .make = "open('bad.db','w').write('not a database\\n')\n",
     .args = {"-listcertificates"},
     .exitCode = 24,
     .holds = {"cannot be read as a",
               "(E24) Unexpected error, code 1600 (the certificate store cannot be opened or "
               "read)"},
     .certificates = "bad.db"},
    // As a user who may not read, write or enter: the system's reason.
    {.name = "UnreadableInputAsNobody",
     .make = kClosedToOthers,
     .args = {"-add", "n.zip", "a.txt", "secret.txt"},
     .exitCode = 1,
     .holds = {"(W8) Warning! Cannot open file: secret.txt: Permission denied"},
     .asOtherUser = true},
    {.name = "ArchiveInAClosedFolderAsNobody",
     .make = kClosedToOthers,
     .args = {"-add", "closed/n.zip", "a.txt"},
     .exitCode = 14,
     .holds = {"(E14) Can't create archive: closed/n.zip: Permission denied"},
     .asOtherUser = true},
    {.name = "ExtractIntoAClosedFolderAsNobody",
     .make = kClosedToOthers,
     .args = {"-extract", "a.zip", "closed/"},
     .exitCode = 9,
     .holds = {"(W1) Warning! Can't create: closed/a.txt: Permission denied"},
     .asOtherUser = true},
};

class VelborcFailureWords : public testing::TestWithParam<WordsRow> {
  protected:
    void python(std::string const& script) {
        if (script.empty()) return;
        ASSERT_EQ(testsupport::runProgram({"sh", "-c", "cd \"$0\" && exec python3 -c \"$1\"",
                                           box.dir().string(), script})
                      .status,
                  0)
            << script;
    }
    Sandbox box{GetParam().asOtherUser ? testsupport::Reach::AnyUser : testsupport::Reach::Owner};
};

TEST_P(VelborcFailureWords, SaysWhatFailedAndWhy) {
    QZ_REQUIRE_PEER("python3");
    WordsRow const& row = GetParam();
    if (row.asOtherUser && geteuid() != 0)
        GTEST_SKIP() << "only root can run the case as another user";
    if (row.asOtherUser) QZ_REQUIRE_PEER("setpriv");
    ASSERT_NO_FATAL_FAILURE(python(row.make));
    if (!row.writer.empty()) {
        velborc::Outcome const written = box.run({.args = row.writer});
        ASSERT_EQ(written.exitCode, 0) << written.output;
    }
    ASSERT_NO_FATAL_FAILURE(python(row.damage));
    velborc::Case c{.args = row.args};
    if (row.certificates) c.env.push_back("MY_CERTIFICATES=" + box.path(row.certificates).string());
    if (row.asOtherUser) {
        chmod(box.dir().c_str(), 0777);
        ASSERT_TRUE(testsupport::runAsNobody(c, VELBORC_PATH))
            << "no copy of velborc for another user";
    }
    velborc::Outcome const run = box.run(c);
    if (row.exitCode == kNonZero)
        EXPECT_NE(run.exitCode, 0) << run.output;
    else
        EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    for (std::string const& text : row.holds)
        EXPECT_TRUE(run.holds(text)) << "missing: " << text << "\n" << run.output;
    EXPECT_FALSE(run.holds("Exception Code")) << run.output;
    if (row.wordedCode) {
        std::string const code = "code " + std::to_string(row.wordedCode);
        std::string const flat = velborc::Outcome::unwrapped(run.output);
        std::string const flatCode = velborc::Outcome::unwrapped(code);
        for (size_t at = flat.find(flatCode); at != std::string::npos;
             at = flat.find(flatCode, at + 1))
            EXPECT_EQ(flat.compare(at + flatCode.size(), 1, "("), 0) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, VelborcFailureWords, testing::ValuesIn(kRows),
                         [](testing::TestParamInfo<WordsRow> const& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
