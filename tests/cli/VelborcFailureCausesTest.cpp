// Failures whose message once named a wrong cause: each row makes its input
// (files, or python3 for archives), runs velborc as a user does and checks
// the exit code and the words that name the cause. The console wraps long
// lines, so the phrase is compared unwrapped.
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"
#include "tests/support/SharedFixtures.h"

namespace {

namespace fs = std::filesystem;
using velborc::Sandbox;

struct CauseRow {
    char const* name;
    std::vector<velborc::File> files;
    std::vector<std::string> args;
    int exitCode;
    std::string message;                 // the output holds it
    std::string make{};                  // python3 run in HOME before velborc, if any
    std::optional<std::string> input{};  // standard input; none: /dev/null
    std::vector<std::string> env{};      // "NAME=value" set for the run
    char const* peer = nullptr;          // a further program make runs
    std::string shared{};                // a shared fixture (FOLDER/NAME.uu) decoded into HOME
    std::string more{};                  // a further text the output holds
    std::string lacks{};                 // a text the output must not hold
    // A folder of HOME made a tmpfs of 1 MiB for the run, and its TMPDIR.
    char const* smallTemp = nullptr;
};

void PrintTo(CauseRow const& row, std::ostream* out) {
    *out << row.name;
}

// A tmpfs of 1 MiB mounted on path (made for it) while the object lives.
struct SmallDisk {
    std::string path;
    bool mounted;
    explicit SmallDisk(std::string folder)
        : path(std::move(folder)),
          mounted(fs::create_directories(path) &&
                  testsupport::runProgram({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", path})
                          .status == 0) {}
    ~SmallDisk() {
        if (mounted) testsupport::runProgram({"umount", path});
    }
    SmallDisk(SmallDisk const&) = delete;
    SmallDisk& operator=(SmallDisk const&) = delete;
};

std::string utf16(std::string const& ascii) {
    std::string out = "\xff\xfe";
    for (char const c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string deep(size_t levels) {
    std::string out = "<velbor>";
    for (size_t i = 0; i < levels; ++i)
        out += "<a>";
    return out;
}

std::string const kSettings = "<velbor><options level=\"3\"/></velbor>";
std::string const kNotParsed = "AltConfig file not taken: ";
std::string const kNotXml = "The option file is not a valid XML document: ";

velborc::File const kText{.path = "f.txt", .content = "text\n"};

std::string const kTarFifo =
    "import tarfile\nt=tarfile.open('a.tar','w')\n"
    "i=tarfile.TarInfo('src/fifo'); i.type=tarfile.FIFOTYPE; t.addfile(i); t.close()\n";
std::string const kTarHardLinkOut =
    "import tarfile\nt=tarfile.open('a.tar','w')\n"
    "i=tarfile.TarInfo('d/hl'); i.type=tarfile.LNKTYPE; i.linkname='../../outside.txt'\n"
    "t.addfile(i); t.close()\n";
// An ARJ archive arj makes, cut to a third.
std::string const kCutArj =
    "import base64,os,subprocess\nopen('a.txt','wb').write(base64.b64encode(os.urandom(100000)))\n"
    "subprocess.check_call(['arj','a','x.arj','a.txt'],stdout=subprocess.DEVNULL)\n"
    "d=open('x.arj','rb').read(); open('c.arj','wb').write(d[:len(d)//3])\n";
// A message gpg signs with Alice's key, a byte of its data changed; her
// public key exported to pub.gpg. The agent gpg started is ended.
std::string const kChangedSignedMessage =
    "import os,subprocess\ng=os.path.abspath('g'); os.mkdir(g,0o700); "
    "e=dict(os.environ,GNUPGHOME=g)\n"
    "q=dict(env=e,stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL)\n"
    "def r(*a): subprocess.check_call(['gpg','--batch','--passphrase','','--pinentry-mode',"
    "'loopback']+list(a),**q)\n"
    "r('--quick-gen-key','Alice <alice@example.org>','rsa2048','sign','never')\n"
    "open('d.txt','w').write('hello world data\\n')\nr('-s','-z','0','-o','m.gpg','d.txt')\n"
    "open('pub.gpg','wb').write(subprocess.check_output(['gpg','--export'],env=e))\n"
    "subprocess.call(['gpgconf','--homedir',g,'--kill','all'],**q)\n"
    "d=bytearray(open('m.gpg','rb').read()); d[d.find(b'hello')]^=1\n"
    "open('bad.gpg','wb').write(d)\n";
// A ZIP archive split by zip, its first piece gone.
std::string const kSplitPieceGone =
    "import os,subprocess\nopen('big.bin','wb').write(os.urandom(300000))\n"
    "subprocess.check_call(['zip','-q','-s','64k','a.zip','big.bin'])\nos.remove('a.z01')\n";

// An archive of each format a peer makes, holding a.txt; a.txt and f.txt
// beside it.
std::string const kMadeText = "open('a.txt','w').write('hello')\nopen('f.txt','w').write('x')\n";
// A second entry: a walk that goes on past the first failure names it too.
std::string const kTgz = kMadeText +
                         "import tarfile\nt=tarfile.open('a.tgz','w:gz'); t.add('a.txt'); "
                         "t.add('f.txt'); t.close()\n";
std::string madeBy(std::string const& command) {
    return kMadeText + "import subprocess\nsubprocess.check_call(" + command +
           ",stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL)\n";
}
std::string const k7z = madeBy("['7z','a','-bd','a.7z','a.txt']");
std::string const kIso = madeBy("['xorriso','-as','mkisofs','-quiet','-o','a.iso','a.txt']");
std::string const kArj = madeBy("['arj','a','x.arj','a.txt']");
std::string const kZip =
    kMadeText + "import zipfile\nzipfile.ZipFile('a.zip','w').write('a.txt')\n";
// An AES-encrypted 7z set of five volumes, its third gone: f1.bin and
// f2.bin run into the gap.
std::string const kAesSetGap =
    "import os,subprocess\nfor i in range(3): open('f%d.bin'%i,'wb').write(os.urandom(30000))\n"
    "subprocess.check_call(['7z','a','-bd','-v20k','-mx=0','-ppw','s.7z','f0.bin','f1.bin',"
    "'f2.bin'],stdout=subprocess.DEVNULL)\nos.remove('s.7z.003')\n";
// An entry stored as ../escape.txt beside ok.txt.
std::string const kClimbingZip =
    "import zipfile\nz=zipfile.ZipFile('c.zip','w')\n"
    "z.writestr('../escape.txt','x'); z.writestr('ok.txt','y'); z.close()\n";
std::string const kClimbingTar =
    "import tarfile,io\nt=tarfile.open('c.tar','w')\n"
    "for n in ('../escape.txt','ok.txt'):\n"
    "    i=tarfile.TarInfo(n); i.size=1; t.addfile(i,io.BytesIO(b'x'))\nt.close()\n";
// Symbolic links: good to t.txt, made; sub/d to "..", which sub/d/e would
// be reached through, and so leads out: refused once sub/d is made.
std::string const kHeldLinks =
    "import zipfile\nz=zipfile.ZipFile('l.zip','w')\n"
    "def link(name,target):\n"
    "    i=zipfile.ZipInfo(name); i.create_system=3; i.external_attr=0o120777<<16\n"
    "    z.writestr(i,target)\n"
    "z.writestr('t.txt','y'); link('good','t.txt'); link('sub/d','..'); link('sub/d/e','../x')\n"
    "z.close()\n";
std::string const kNoise = "import os\nopen('big.bin','wb').write(os.urandom(3000000))\n";
// The words of a target folder that cannot be made.
std::string const kNoFolder = "Can't create: /proc/x/a.txt: No such file or directory";
std::string readOnly(std::string const& archive, std::string const& format) {
    return "Can't create archive: " + archive + ", velborc reads " + format +
           " archives but does not write them";
}

CauseRow const kRows[] = {
    // Option files that do not parse, given with -altconfig: told as such,
    // not as a file that cannot be opened.
    {.name = "BinaryAltConfig",
     .files = {{.path = "o.xml",
                .content = std::string("\x7f"
                                       "ELF\0\1\2<velbor/>",
                                       14)},
               kText},
     .args = {"-altconfig=o.xml", "-add", "a.zip", "f.txt"},
     .exitCode = 76,
     .message = kNotParsed + "o.xml: " + kNotXml + "it holds NUL bytes"},
    {.name = "Utf16AltConfig",
     .files = {{.path = "o.xml", .content = utf16(kSettings)}, kText},
     .args = {"-altconfig=o.xml", "-add", "a.zip", "f.txt"},
     .exitCode = 76,
     .message = kNotParsed + "o.xml: " + kNotXml + "it holds NUL bytes"},
    {.name = "DeepAltConfig",
     .files = {{.path = "o.xml", .content = deep(200000)}, kText},
     .args = {"-altconfig=o.xml", "-add", "a.zip", "f.txt"},
     .exitCode = 76,
     .message = kNotParsed + "o.xml: " + kNotXml + "Elements nested too deeply"},
    {.name = "UnclosedAltConfig",
     .files = {{.path = "o.xml", .content = "<velbor><options level=\"3\"/>"}, kText},
     .args = {"-altconfig=o.xml", "-add", "a.zip", "f.txt"},
     .exitCode = 76,
     .message = kNotParsed + "o.xml: " + kNotXml +
                "it ends at line 1, column 29 with 1 element(s) not closed"},
    // The option file of HOME cut short: named, and the run goes on with
    // the defaults.
    {.name = "UnclosedHomeFile",
     .files = {{.path = "velborc.xml", .content = "<velbor><options>", .mode = 0600}, kText},
     .args = {"-add", "a.zip", "f.txt"},
     .exitCode = 0,
     .message =
         "velborc.xml: " + kNotXml + "it ends at line 1, column 18 with 2 element(s) not closed"},
    // -configuration does not write over a file it could not parse, and
    // says why rather than that the file cannot be opened for writing.
    {.name = "ConfigurationOverBinaryFile",
     .files = {{.path = "velborc.xml", .content = std::string("\0\0\0\0", 4), .mode = 0600}},
     .args = {"-configuration", "-add", "-level=3"},
     .exitCode = 16,
     .message = "(E16) Option file not saved over, as it is not a valid XML document: it holds "
                "NUL bytes"},
    // A FIFO is made only when -permission asks for it.
    {.name = "FifoWithoutPermission",
     .files = {},
     .args = {"-extract", "a.tar", "out/"},
     .exitCode = 1,
     .message = "FIFO or device node not extracted: -permission allows it: out/src/fifo",
     .make = kTarFifo},
    // A hard link to a file outside the target stays refused, as leading
    // outside.
    {.name = "TarHardLinkOutside",
     .files = {},
     .args = {"-extract", "a.tar", "out/"},
     .exitCode = 1,
     .message = "Link target is absolute or leads outside the target folder, not extracted: "
                "out/d/hl",
     .make = kTarHardLinkOut},
    // A cut ARJ archive is no split ZIP archive: its cut is damage, named.
    {.name = "AddToCutArj",
     .files = {kText},
     .args = {"-add", "c.arj", "f.txt"},
     .exitCode = 158,
     .message = "is damaged at offset",
     .make = kCutArj},
    // NUL bytes piped in at a volume prompt are no answer, not an interrupt.
    {.name = "NulsAtVolumePrompt",
     .files = {},
     .args = {"-test", "a.zip"},
     .exitCode = 255,
     .message = "Input ended with no answer to: Enter the location of piece 1",
     .make = kSplitPieceGone,
     .input = std::string(4, '\0')},
    // A changed signed message: the signer the given ring holds is named,
    // and the signature fails.
    {.name = "ChangedSignedMessageNamesItsSigner",
     .files = {},
     .args = {"-extract", "-pgppublickey=pub.gpg", "bad.gpg", "out/"},
     .exitCode = 9,
     .message = "File is signed by: Alice <alice@example.org>",
     .make = kChangedSignedMessage},
    // An OpenPGP recipient not in the key rings: the rings searched are
    // named, and the way to a ring from GnuPG's keybox.
    {.name = "OpenPGPRecipientNotInRings",
     .files = {kText},
     .args = {"-add", "-archivetype=pgp", "-recipient=alice@example.org", "m.pgp", "f.txt"},
     .exitCode = 87,
     .message = "Certificate not found: alice@example.org (searched none.pgp; the pubring.kbx of "
                "GnuPG 2.1 and later is not read: gpg --export > pubring.gpg makes a ring that is)",
     .env = {"Qz_OPENPGP_PUBLIC_RING=none.pgp"}},
    // A target folder that cannot be made: every format in the ZIP's words,
    // the entry and the system's reason.
    {.name = "TgzIntoFolderNotMade",
     .files = {},
     .args = {"-extract", "a.tgz", "/proc/x/"},
     .exitCode = 9,
     .message = kNoFolder,
     .make = kTgz,
     .more = "Can't create: /proc/x/f.txt: No such file or directory"},
    {.name = "SevenZipIntoFolderNotMade",
     .files = {},
     .args = {"-extract", "a.7z", "/proc/x/"},
     .exitCode = 9,
     .message = kNoFolder,
     .make = k7z,
     .peer = "7z"},
    {.name = "IsoIntoFolderNotMade",
     .files = {},
     .args = {"-extract", "a.iso", "/proc/x/"},
     .exitCode = 9,
     .message = kNoFolder,
     .make = kIso,
     .peer = "xorriso"},
    // Its link, held to the end of the run, cannot be made there either.
    {.name = "RarIntoFolderNotMade",
     .files = {},
     .args = {"-extract", "test_read_format_rar.rar", "/proc/x/"},
     .exitCode = 1,
     .message = "Can't create: /proc/x/test.txt: No such file or directory",
     .shared = "rar/test_read_format_rar.rar.uu"},
    // The entries of an encrypted set that run into a missing volume are
    // told as the plain set's are: data missing, not a wrong passphrase.
    {.name = "AesSetWithAVolumeMissing",
     .files = {},
     .args = {"-test", "-passphrase=pw", "s.7z.001"},
     .exitCode = 1,
     .message = "Bad data in compressed stream: f1.bin",
     .make = kAesSetGap,
     .peer = "7z",
     .more = "Volume not found, what it holds is not read:",
     .lacks = "Incorrect passphrase"},
    // An update of a format that is read and not written says so.
    {.name = "AddTo7z",
     .files = {},
     .args = {"-add", "a.7z", "f.txt"},
     .exitCode = 14,
     .message = readOnly("a.7z", "7ZIP"),
     .make = k7z,
     .peer = "7z"},
    {.name = "DeleteFromArj",
     .files = {},
     .args = {"-delete", "x.arj", "a.txt"},
     .exitCode = 14,
     .message = readOnly("x.arj", "ARJ"),
     .make = kArj,
     .lacks = "Deleting File"},
    {.name = "AddToIso",
     .files = {},
     .args = {"-add", "a.iso", "f.txt"},
     .exitCode = 14,
     .message = readOnly("a.iso", "ISO"),
     .make = kIso,
     .peer = "xorriso"},
    // A target named as a folder that is a file.
    {.name = "ExtractIntoAFile",
     .files = {{.path = "afile", .content = "x"}},
     .args = {"-extract", "a.zip", "afile/"},
     .exitCode = 9,
     .message = "Can't create: afile/a.txt: Not a directory",
     .make = kZip},
    // An entry refused for a name that climbs out is named as stored.
    {.name = "ClimbingZipEntryNamedAsStored",
     .files = {},
     .args = {"-extract", "c.zip", "d/"},
     .exitCode = 1,
     .message = "Path leads outside the target folder, not extracted: ../escape.txt",
     .make = kClimbingZip},
    {.name = "ClimbingTarEntryNamedAsStored",
     .files = {},
     .args = {"-extract", "c.tar", "d/"},
     .exitCode = 1,
     .message = "Path leads outside the target folder, not extracted: ../escape.txt",
     .make = kClimbingTar},
    // A link made at the end of the run is listed once made; one that
    // cannot be made is never listed as done.
    {.name = "HeldLinkListedOnlyWhenMade",
     .files = {},
     .args = {"-extract", "-directories", "l.zip", "o/"},
     .exitCode = 1,
     .message = "Unable to resolve link: sub/d",
     .make = kHeldLinks,
     .more = "Unstoring: o/good OK",
     .lacks = "o/sub/d OK"},
    // The folder for temporary files fills up, the archive's has room: the
    // full one is named.
    {.name = "FullTemporaryFolderNamed",
     .files = {},
     .args = {"-add", "-mt", "t.zip", "big.bin"},
     .exitCode = 11,
     .message = "Disk full, file:",
     .make = kNoise,
     .more = "/t, the folder for temporary files",
     .smallTemp = "t"},
};

class VelborcFailureCauses : public testing::TestWithParam<CauseRow> {};

TEST_P(VelborcFailureCauses, NameTheCauseWithTheExitCode) {
    CauseRow const& row = GetParam();
    Sandbox box;
    for (velborc::File const& file : row.files)
        box.write(file);
    if (!row.make.empty()) {
        QZ_REQUIRE_PEERS("python3", "zip", "arj", "gpg", "gpgconf");
        if (row.peer) QZ_REQUIRE_PEER(row.peer);
        ASSERT_EQ(
            testsupport::runProgram({"sh", "-c", "cd \"$0\" && exec /usr/bin/python3 -c \"$1\"",
                                     box.dir().string(), row.make})
                .status,
            0);
    }
    if (!row.shared.empty()) {
        QZ_REQUIRE_PEER("uudecode");
        fs::path const fixture = testsupport::sharedFixtures("") / row.shared;
        ASSERT_EQ(
            testsupport::runProgram(
                {"uudecode", "-o", box.path(fixture.stem().string()).string(), fixture.string()})
                .status,
            0)
            << fixture;
    }
    std::vector<std::string> env = row.env;
    std::optional<SmallDisk> disk;
    if (row.smallTemp) {
        disk.emplace(box.path(row.smallTemp).string());
        if (!disk->mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
        env.push_back("TMPDIR=" + disk->path);
    }
    velborc::Outcome const run =
        box.run(velborc::Case{.args = row.args, .input = row.input, .env = env});
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    EXPECT_TRUE(run.holds(row.message)) << run.output;
    if (!row.more.empty()) {
        EXPECT_TRUE(run.holds(row.more)) << run.output;
    }
    if (!row.lacks.empty()) {
        EXPECT_FALSE(run.holds(row.lacks)) << run.output;
    }
}

// The encrypt help of the ebs syntax offers only options that syntax has:
// each long option it names is taken (a run that would end E4 on one is
// the fault).
TEST(VelborcEbsHelp, EncryptOffersOnlyItsOwnOptions) {
    Sandbox box;
    std::filesystem::create_directories(box.path("bin"));
    std::filesystem::create_symlink(VELBORC_PATH, box.path("bin/ebs"));
    velborc::Outcome const help =
        box.run(velborc::Case{.args = {"--encrypt", "--help"}, .program = box.path("bin/ebs")});
    ASSERT_EQ(help.exitCode, 0) << help.output;
    ASSERT_TRUE(help.holds("Usage: ebs --encrypt")) << help.output;
    std::string const& text = help.output;
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            ++end;
        std::string const option = text.substr(at, end - at);
        if (option == "--encrypt" || option == "--help" || option.size() <= 2) continue;
        velborc::Outcome const run = box.run(
            velborc::Case{.args = {"--encrypt", option, "--help"}, .program = box.path("bin/ebs")});
        EXPECT_FALSE(run.holds("(E4)")) << option << "\n" << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, VelborcFailureCauses, testing::ValuesIn(kRows),
                         [](testing::TestParamInfo<CauseRow> const& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
