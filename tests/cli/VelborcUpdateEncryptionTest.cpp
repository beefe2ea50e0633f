// An update of an encrypted archive made elsewhere, as administrators run
// one: what it writes is never less protected than the entries it joins
// and never without a word. Without a passphrase it is refused before
// anything is written (no terminal to ask on); with one and no algorithm
// the archive's algorithm and key length are kept; a weaker algorithm
// named is written and warned of; a passphrase that does not open the
// archive's entries is refused. 7z and python's zipfile judge the entries
// written.
#include <sys/time.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::runProgram;
using velborc::Case;
using velborc::Expect;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

constexpr char kPassphrase[] = "P-right";
constexpr char kOldF[] = "old f\n";
constexpr char kNewF[] = "new f, newer than the entry\n";

// How w/a.zip is made of f.txt and g.txt, both older than the f.txt the
// runs find.
enum class Maker {
    SevenZipAes256,  // 7z -mem=AES256: WinZip AES, AE-2
    ZipTraditional,  // zip -P
    Ae2,             // velborc -cryptalgorithm=ae2
    StrongAes256,    // velborc -cryptalgorithm=aes,256 (strong encryption)
    Strong3Des,      // velborc -cryptalgorithm=3des
    Mixed,           // zip: f.txt plain, g.txt with -P
};

void setTime(Sandbox const& box, std::string const& path, time_t when) {
    timeval const times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(box.path(path).c_str(), times), 0);
}

void makeArchive(Sandbox const& box, Maker maker) {
    box.write(File{.path = "w/f.txt", .content = kOldF});
    box.write(File{.path = "w/g.txt", .content = "old g\n"});
    setTime(box, "w/f.txt", 1577836800);  // 2020-01-01
    setTime(box, "w/g.txt", 1577836800);
    std::string const zip = box.path("w/a.zip").string();
    std::string const f = box.path("w/f.txt").string();
    std::string const g = box.path("w/g.txt").string();
    testsupport::Streams const quiet{.in = "/dev/null", .out = "", .err = ""};
    auto velborcAdd = [&](char const* algorithm) {
        Outcome const made = box.run(
            Case{.args = {"-add", std::string("-passphrase=") + kPassphrase,
                          std::string("-cryptalgorithm=") + algorithm, "a.zip", "f.txt", "g.txt"},
                 .workdir = "w"});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    };
    switch (maker) {
        case Maker::SevenZipAes256: {
            auto const made = runProgram(
                {"7z", "a", "-tzip", "-mem=AES256", std::string("-p") + kPassphrase, zip, f, g},
                quiet);
            ASSERT_EQ(made.status, 0) << made.out;
            break;
        }
        case Maker::ZipTraditional:
            ASSERT_EQ(runProgram({"zip", "-q", "-j", "-P", kPassphrase, zip, f, g}, quiet).status,
                      0);
            break;
        case Maker::Ae2:
            velborcAdd("ae2");
            break;
        case Maker::StrongAes256:
            velborcAdd("aes,256");
            break;
        case Maker::Strong3Des:
            velborcAdd("3des");
            break;
        case Maker::Mixed:
            ASSERT_EQ(runProgram({"zip", "-q", "-j", zip, f}, quiet).status, 0);
            ASSERT_EQ(runProgram({"zip", "-q", "-j", "-P", kPassphrase, zip, g}, quiet).status, 0);
            break;
    }
    box.write(File{.path = "w/f.txt", .content = kNewF});
    setTime(box, "w/f.txt", 1609459200);  // 2021-01-01
    box.write(File{.path = "w/h.txt", .content = "a file new to the archive\n"});
}

// The lines of 7z -slt about one entry, "" when it lists none of that name.
std::string sevenZipEntry(std::string const& archive, std::string const& name) {
    auto const listed = runProgram({"7z", "l", "-slt", "-p-", archive},
                                   {.in = "/dev/null", .out = "", .err = "/dev/null"});
    std::istringstream lines(listed.out);
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Path = ", 0) == 0) inside = line == "Path = " + name;
        if (inside) block += line + "\n";
    }
    return block;
}

// The WinZip AES vendor version of an entry (0: none), as python reads the
// extra field.
int aesVersion(std::string const& archive, std::string const& name) {
    auto const read = runProgram({"/usr/bin/python3", "-c",
                                  "import sys, zipfile, struct\n"
                                  "e = zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2]).extra\n"
                                  "v = 0\n"
                                  "while len(e) >= 4:\n"
                                  "    k, n = struct.unpack('<HH', e[:4])\n"
                                  "    if k == 0x9901: v = struct.unpack('<H', e[4:6])[0]\n"
                                  "    e = e[4 + n:]\n"
                                  "print(v)\n",
                                  archive, name},
                                 {.in = "/dev/null", .out = "", .err = ""});
    return read.status == 0 ? std::stoi(read.out) : -1;
}

struct UpdateRow {
    char const* name;
    Maker maker;
    std::vector<std::string> args;  // run in w/
    Expect expect;
    // f.txt's encryption after the run as 7z names it ("AES-256",
    // "pkAES-256", "3DES-168", "ZipCrypto"; "-": not encrypted), or null
    // when the archive must be left byte for byte as it was.
    char const* method;
    int aesVersion = 0;  // the WinZip AES version f.txt must have (0: no check)
    // python's zipfile reads the archive (traditional encryption only).
    bool pythonReads = false;
};

void PrintTo(UpdateRow const& row, std::ostream* out) {
    *out << row.name;
}

std::string const kWithPassphrase = std::string("-passphrase=") + kPassphrase;

Expect refusedWithoutPassphrase() {
    return {.exitCode = 17,
            .velbor = "VELBOR: (E17) Error encrypting file: a.zip, its entries are encrypted",
            .holds = {"its entries are encrypted and no passphrase (-passphrase) was given for "
                      "those written, nor is there a terminal to ask for one"},
            .lacks = {"Updating File", "Adding File"}};
}

Expect refusedOtherPassphrase(std::string const& warning) {
    return {.exitCode = 17,
            .velbor = "VELBOR: (E17) Error encrypting file: a.zip, the passphrase does not open",
            .holds = {warning, "the passphrase does not open the archive's encrypted entries"},
            .lacks = {"Adding File", "OTHER"}};
}

Expect kept(std::string const& method) {
    return {.exitCode = 0,
            .holds = {"Keeping the encryption of the archive's entries: " + method,
                      "Updating File: f.txt"},
            .lacks = {"VELBOR:"}};
}

UpdateRow const kUpdateRows[] = {
    // No passphrase: nothing is written, rather than the entry in the clear.
    {.name = "FreshenOfSevenZipAesWithoutPassphraseIsRefused",
     .maker = Maker::SevenZipAes256,
     .args = {"-add=freshen", "a.zip"},
     .expect = refusedWithoutPassphrase(),
     .method = nullptr},
    {.name = "FreshenOfAe2WithoutPassphraseIsRefused",
     .maker = Maker::Ae2,
     .args = {"-add=freshen", "a.zip"},
     .expect = refusedWithoutPassphrase(),
     .method = nullptr},
    {.name = "FreshenOfTraditionalWithoutPassphraseIsRefused",
     .maker = Maker::ZipTraditional,
     .args = {"-add=freshen", "a.zip"},
     .expect = refusedWithoutPassphrase(),
     .method = nullptr},
    {.name = "AddBesideEncryptedEntriesWithoutPassphraseIsRefused",
     .maker = Maker::StrongAes256,
     .args = {"-add", "a.zip", "h.txt"},
     .expect = refusedWithoutPassphrase(),
     .method = nullptr},
    // An entry in the clear of an archive that holds both kinds stays so.
    {.name = "FreshenOfAPlainEntryBesideEncryptedOnesStaysPlain",
     .maker = Maker::Mixed,
     .args = {"-add=freshen", "a.zip"},
     .expect = {.exitCode = 0, .holds = {"Updating File: f.txt"}, .lacks = {"VELBOR:"}},
     .method = "-"},
    // A passphrase and no algorithm: the archive's is kept.
    {.name = "PassphraseKeepsStrongAes256",
     .maker = Maker::StrongAes256,
     .args = {"-add=freshen", kWithPassphrase, "a.zip"},
     .expect = kept("AES (256-bit)"),
     .method = "pkAES-256"},
    {.name = "PassphraseKeeps3Des",
     .maker = Maker::Strong3Des,
     .args = {"-add=freshen", kWithPassphrase, "a.zip"},
     .expect = kept("3DES (168-bit)"),
     .method = "3DES-168"},
    {.name = "PassphraseKeepsAe2",
     .maker = Maker::Ae2,
     .args = {"-add=freshen", kWithPassphrase, "a.zip"},
     .expect = kept("AE-2 (256-bit)"),
     .method = "AES-256",
     .aesVersion = 2},
    {.name = "PassphraseKeepsTraditional",
     .maker = Maker::ZipTraditional,
     .args = {"-add=freshen", kWithPassphrase, "a.zip"},
     .expect = {.exitCode = 0, .holds = {"Updating File: f.txt"}, .lacks = {"VELBOR:"}},
     .method = "ZipCrypto",
     .pythonReads = true},
    // A weaker algorithm named is written as asked, and said.
    {.name = "ANamedWeakerAlgorithmIsWarnedOf",
     .maker = Maker::StrongAes256,
     .args = {"-add=freshen", kWithPassphrase, "-cryptalgorithm=traditional", "a.zip"},
     .expect = {.exitCode = 1,
                .velbor = "VELBOR: (W140) Warning! Entries are written with Traditional",
                .holds = {"Entries are written with Traditional encryption, weaker than the "
                          "archive's AES (256-bit)",
                          "Updating File: f.txt"}},
     .method = "ZipCrypto"},
    // A passphrase that does not open the archive's entries: refused.
    {.name = "AnotherPassphraseForStrongAesIsRefused",
     .maker = Maker::StrongAes256,
     .args = {"-add", "-passphrase=OTHER", "a.zip", "h.txt"},
     .expect = refusedOtherPassphrase("VELBOR: (W20) Warning! Incorrect passphrase for file: "),
     .method = nullptr},
    {.name = "AnotherPassphraseForSevenZipAesIsRefused",
     .maker = Maker::SevenZipAes256,
     .args = {"-add", "-passphrase=OTHER", "a.zip", "h.txt"},
     .expect = refusedOtherPassphrase("VELBOR: (W20) Warning! Incorrect passphrase for file: "),
     .method = nullptr},
    {.name = "AnotherPassphraseForTraditionalIsRefused",
     .maker = Maker::ZipTraditional,
     .args = {"-add=freshen", "-passphrase=OTHER", "a.zip"},
     .expect = refusedOtherPassphrase("VELBOR: (W20) Warning! Incorrect passphrase for file: "),
     .method = nullptr},
};

class VelborcUpdateEncryption : public ::testing::TestWithParam<UpdateRow> {};

TEST_P(VelborcUpdateEncryption, WritesNoEntryLessProtectedThanTheArchives) {
    UpdateRow const& row = GetParam();
    QZ_REQUIRE_PEERS("7z", "zip", "python3");
    Sandbox box;
    makeArchive(box, row.maker);
    if (HasFatalFailure()) return;
    std::string const archive = box.path("w/a.zip").string();
    std::string const before = box.read("w/a.zip");
    Outcome const run = box.run(Case{.args = row.args, .workdir = "w"});
    velborc::expectRun(run, row.expect);

    if (!row.method) {
        EXPECT_EQ(box.read("w/a.zip"), before) << "the archive was changed\n" << run.output;
        return;
    }
    std::string const entry = sevenZipEntry(archive, "f.txt");
    if (std::string(row.method) == "-") {
        EXPECT_NE(entry.find("Encrypted = -"), std::string::npos) << entry;
    } else {
        EXPECT_NE(entry.find("Encrypted = +"), std::string::npos) << entry;
        EXPECT_NE(entry.find(std::string("Method = ") + row.method + " "), std::string::npos)
            << entry;
    }
    if (row.aesVersion) {
        EXPECT_EQ(aesVersion(archive, "f.txt"), row.aesVersion);
    }
    // The entry opens with the archive's passphrase and gives the new
    // bytes: through 7z where it reads the method (not strong encryption),
    // else through velborc's own test; and through python's zipfile where
    // it reads the archive.
    std::string const method = row.method;
    if (method.rfind("pk", 0) == 0 || method == "3DES-168") {
        Outcome const tested =
            box.run(Case{.args = {"-test", kWithPassphrase, "a.zip"}, .workdir = "w"});
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
    } else {
        auto const out =
            runProgram({"7z", "e", "-so", std::string("-p") + kPassphrase, archive, "f.txt"},
                       {.in = "/dev/null", .out = "", .err = "/dev/null"});
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.out, kNewF);
    }
    if (row.pythonReads) {
        auto const read =
            runProgram({"/usr/bin/python3", "-c",
                        "import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "sys.stdout.write(z.read('f.txt', pwd=sys.argv[2].encode()).decode())\n",
                        archive, kPassphrase},
                       {.in = "/dev/null", .out = "", .err = ""});
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.out, kNewF);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, VelborcUpdateEncryption, ::testing::ValuesIn(kUpdateRows),
                         [](auto const& info) { return std::string(info.param.name); });

// Traditional encryption checks a passphrase by one byte of its header:
// one wrong passphrase in 256 passes it, and only the entry's CRC then
// tells. Such a passphrase, found with python's zipfile (which refuses at
// the byte), is refused by the CRC of the entry it fails.
TEST(VelborcUpdateEncryptionCheck, AWrongPassphrasePastTheCheckByteIsRefused) {
    QZ_REQUIRE_PEERS("zip", "python3");
    Sandbox box;
    box.write(File{.path = "w/s.txt", .content = "the one encrypted entry\n"});
    box.write(File{.path = "w/h.txt", .content = "a file new to the archive\n"});
    std::string const archive = box.path("w/a.zip").string();
    ASSERT_EQ(
        runProgram({"zip", "-q", "-j", "-P", kPassphrase, archive, box.path("w/s.txt").string()},
                   {.in = "/dev/null", .out = "", .err = ""})
            .status,
        0);
    auto const found = runProgram({"/usr/bin/python3", "-c",
                                   "import sys, zipfile\n"
                                   "z = zipfile.ZipFile(sys.argv[1])\n"
                                   "for i in range(100000):\n"
                                   "    p = ('w%d' % i).encode()\n"
                                   "    try:\n"
                                   "        z.open('s.txt', pwd=p).close()\n"
                                   "    except RuntimeError:\n"
                                   "        continue\n"
                                   "    print(p.decode())\n"
                                   "    break\n",
                                   archive},
                                  {.in = "/dev/null", .out = "", .err = ""});
    ASSERT_EQ(found.status, 0);
    std::string const wrong = found.out.substr(0, found.out.find('\n'));
    ASSERT_FALSE(wrong.empty()) << "no passphrase passed the check byte";
    std::string const before = box.read("w/a.zip");
    Outcome const run =
        box.run(Case{.args = {"-add", "-passphrase=" + wrong, "a.zip", "h.txt"}, .workdir = "w"});
    velborc::expectRun(run,
                       refusedOtherPassphrase("VELBOR: (W4) Warning! File fails CRC check: s.txt"));
    EXPECT_EQ(box.read("w/a.zip"), before);
}

}  // namespace
