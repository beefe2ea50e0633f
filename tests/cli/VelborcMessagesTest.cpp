// Failures as a script meets them: each row makes its input with python3,
// runs velborc and checks the exit code and the message that names the
// cause (never the unknown-exception or unexpected-error fallback). The
// console breaks long lines at its margin, inside names too, so the texts
// are compared with the white space left out.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/OtherUserProgram.h"
#include "tests/support/PythonServer.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Sandbox;

// With ".txt" behind it the name is 304 bytes, past the 255 that the W124 message gives as the
// limit. It has to stand before the scripts and kRows: objects of one file are initialized in the
// order of their definitions, and those copy it.
std::string const kLong(300, 'n');

// One case: the script that makes the input, the command line, and what the run must answer. The
// rows name their fields, which C++ takes only in the order declared here, so a new field needs a
// default and rows must keep to the order.
struct MessageRow {
    char const* name;
    // Reaches python3 as one argument of its -c, so its quotes and line ends need no escaping for
    // the shell.
    std::string make;  // python3 run in HOME before velborc
    std::vector<std::string> args;
    int exitCode;
    // Compared as a part of the output, so it may stop before text that varies, as the E123 row
    // does after "in: ".
    std::string message;                 // the output holds it
    bool asOtherUser = false;            // run as nobody (needs root to switch)
    // Goes unquoted into a shell redirection, so it must be a plain name without blanks. Empty
    // leaves the run without a wrapper.
    std::string standardInput{};         // a file of HOME read as standard input
    // When the module is missing the row fails in CI and is skipped elsewhere.
    char const* pythonModule = nullptr;  // a module make needs
    char const* peer = nullptr;          // a program make runs
};

// GoogleTest finds this through the namespace of the type; without it a failure would show the row
// as raw bytes.
void PrintTo(MessageRow const& row, std::ostream* out) {
    *out << row.name;
}

std::string const kZipLong =
    "import zipfile\nzipfile.ZipFile('a.zip','w').writestr('" + kLong + ".txt','x')\n";
// The name field of a tar header holds 100 bytes, so the GNU format puts the 304 bytes into a
// record of their own before the entry. The size has to be set by hand, since addfile copies just
// that many bytes from the stream.
std::string const kTarLong =
    "import tarfile,io\nt=tarfile.open('a.tar','w',format=tarfile.GNU_FORMAT)\n"
    "i=tarfile.TarInfo('" +
    kLong + ".txt'); i.size=1; t.addfile(i,io.BytesIO(b'x'))\n";
// GzipFile writes its first argument into the header as the stored name, while the data goes to
// fileobj. So a.gz carries the long name and no file of that name has to be created, which the
// file system would refuse.
std::string const kGzipLong = "import gzip\ng=gzip.GzipFile('" + kLong +
                              ".txt','wb',fileobj=open('a.gz','wb')); g.write(b'x'); g.close()\n";
// An ARJ archive arj makes, the name in its file header made 304 bytes
// long (the header's size and CRC made again).
std::string const kArjLong =
    "import struct,subprocess,zlib\nopen('nm.txt','w').write('x')\n"
    "subprocess.check_call(['arj','a','n.arj','nm.txt'],stdout=subprocess.DEVNULL)\n"
    "d=open('n.arj','rb').read()\n"
    "def skip(p):\n"
    "  p+=4+struct.unpack('<H',d[p+2:p+4])[0]+4\n"
    "  while True:\n"
    "    e=struct.unpack('<H',d[p:p+2])[0]; p+=2\n"
    "    if e==0: return p\n"
    "    p+=e+4\n"
    "pos=skip(0); size=struct.unpack('<H',d[pos+2:pos+4])[0]; h=d[pos+4:pos+4+size]\n"
    "end=h.index(b'\\0',h[0]); n=h[:h[0]]+b'" +
    kLong +
    ".txt'+h[end:]\n"
    "open('a.arj','wb').write(d[:pos]+b'\\x60\\xea'+struct.pack('<H',len(n))+n+"
    "struct.pack('<I',zlib.crc32(n))+d[pos+8+size:])\n";
// A path of 2049 folders, more than the archive's tree takes.
std::string const kTarDeep =
    "import tarfile,io\nt=tarfile.open('a.tar','w',format=tarfile.PAX_FORMAT)\n"
    "i=tarfile.TarInfo('d/'*2049+'f.txt'); i.size=1; t.addfile(i,io.BytesIO(b'x')); t.close()\n";
// zipfile stores the name as given, with its leading "..", so the entry really points one folder
// above out/.
std::string const kZipDotDot =
    "import zipfile\nzipfile.ZipFile('a.zip','w').writestr('../escape.txt','x')\n";
// System 3 is Unix, which makes the upper 16 bits of the attributes a file mode: 0o120777 is a
// symbolic link with all permissions. The data of such an entry is the link's target.
std::string const kZipAbsoluteLink =
    "import zipfile\nz=zipfile.ZipFile('a.zip','w'); i=zipfile.ZipInfo('lnk')\n"
    "i.create_system=3; i.external_attr=0o120777<<16; z.writestr(i,'/etc/passwd'); z.close()\n";
// The row asks for the message on up, the second link, so a run that stopped at abs would fail it.
// From out/, the target ../../x climbs two folders and so leaves out/.
std::string const kTarLinks =
    "import tarfile\nt=tarfile.open('a.tar','w')\n"
    "for n,l in (('abs','/etc/passwd'),('up','../../x')):\n"
    "  i=tarfile.TarInfo(n); i.type=tarfile.SYMTYPE; i.linkname=l; t.addfile(i)\n";
// Both files are called f.txt and differ only in their folder, so they collide once the folder is
// left out of the stored name.
std::string const kTwoSameNames =
    "import os\nfor d in ('d1','d2'):\n  os.makedirs(d); open(d+'/f.txt','w').write(d)\n";
// A set-gid entry in a folder whose group the user is not in: the system
// drops the bit quietly.
std::string const kSetGid =
    "import zipfile,os\nz=zipfile.ZipFile('a.zip','w'); i=zipfile.ZipInfo('run.sh')\n"
    "i.create_system=3; i.external_attr=0o102755<<16; z.writestr(i,'#!/bin/sh\\n'); z.close()\n"
    "os.chmod('a.zip',0o644); os.mkdir('out'); os.chown('out',0,0); os.chmod('out',0o2777)\n";

// Ten ZIP archives, each holding only the next.
std::string const kNested =
    "import zipfile,io\ndata=None\nfor n in range(1,11):\n"
    "  b=io.BytesIO(); z=zipfile.ZipFile(b,'w')\n"
    "  z.writestr('level%d.zip'%(n-1) if data else 'f.txt', data or 'x'); z.close()\n"
    "  data=b.getvalue()\nopen('level10.zip','wb').write(data)\n";
// The 40,000 random hex digits carry four bits each, so they cannot pack into much less than
// 20,000 bytes. Half of that keeps the gzip header whole and breaks off inside the compressed
// data, before the checksum.
std::string const kCutGzip =
    "import gzip,os\ng=gzip.compress(os.urandom(20000).hex().encode())\n"
    "open('a.gz','wb').write(g[:len(g)//2])\n";
// A 7z archive 7z makes, a byte of its packed data flipped.
std::string const kFlipped7z =
    "import os,subprocess\nopen('a.txt','w').write(os.urandom(20000).hex())\n"
    "subprocess.check_call(['7z','a','-bd','a.7z','a.txt'],stdout=subprocess.DEVNULL)\n"
    "os.remove('a.txt')\nd=bytearray(open('a.7z','rb').read()); d[100]^=0x55\n"
    "open('a.7z','wb').write(d)\n";
std::string const kGzip = "import gzip\nopen('a.gz','wb').write(gzip.compress(b'hello'))\n";
std::string const kTar =
    "import tarfile,io\nt=tarfile.open('a.tar','w')\n"
    "i=tarfile.TarInfo('a.txt'); i.size=1; t.addfile(i,io.BytesIO(b'x')); t.close()\n";

// A strong-encrypted entry damaged as asked by the tests' model writer.
std::string strongDamage(std::string const& kind) {
    // The kind is pasted between single quotes of the script, so it must not hold a quote itself.
    // The password pw has to match the -passphrase=pw of the rows. If the writer fails, check_call
    // raises, python3 ends with an error and the test stops before velborc runs. Removing data.bin
    // leaves the archive as the only source of that name.
    return "import os,subprocess\nopen('data.bin','w').write('hello')\n"
           "subprocess.check_call(['/usr/bin/python3', os.environ.get('VELBORC_SOURCE_DIR','.')+"
           "'/tests/peers/strong_zip_writer.py','a.zip','data.bin','data.bin','pw','4','256',"
           "'--damage','" +
           kind + "'])\nos.remove('data.bin')\n";
}

// Rows with an E message expect its number as the exit code, such as 123 for E123; rows with a W
// message expect 9 or 1. In EmbeddedTooDeep the given level10.zip does not count: level9.zip is
// the first level down, level2.zip the eighth, and level1.zip, the ninth, is the one refused.
MessageRow const kRows[] = {
    {.name = "ZipNameTooLong",
     .make = kZipLong,
     .args = {"-extract", "a.zip", "out/"},
     .exitCode = 9,
     .message =
         "(W124) Warning! Name too long (255 bytes a name, 4095 a path): out/" + kLong + ".txt"},
    {.name = "TarNameTooLong",
     .make = kTarLong,
     .args = {"-extract", "a.tar", "out/"},
     .exitCode = 9,
     .message =
         "(W124) Warning! Name too long (255 bytes a name, 4095 a path): out/" + kLong + ".txt"},
    {.name = "GzipNameTooLong",
     .make = kGzipLong,
     .args = {"-extract", "a.gz", "out/"},
     .exitCode = 9,
     .message =
         "(W124) Warning! Name too long (255 bytes a name, 4095 a path): out/" + kLong + ".txt"},
    {.name = "ArjNameTooLong",
     .make = kArjLong,
     .args = {"-extract", "a.arj", "out/"},
     .exitCode = 9,
     .message =
         "(W124) Warning! Name too long (255 bytes a name, 4095 a path): out/" + kLong + ".txt",
     .peer = "arj"},
    {.name = "TarPathTooDeep",
     .make = kTarDeep,
     .args = {"-test", "a.tar"},
     .exitCode = 123,
     .message = "(E123) An entry's path is too deep (more than 2048 folders) in: "},
    {.name = "TwoInputsOneName",
     .make = kTwoSameNames,
     .args = {"-add", "a.zip", "d1/f.txt", "d2/f.txt"},
     .exitCode = 120,
     .message = "(E120) Duplicate name in the archive, two inputs are stored as f.txt: d1/f.txt "
                "and d2/f.txt"},
    {.name = "DotDotEntry",
     .make = kZipDotDot,
     .args = {"-extract", "a.zip", "out/"},
     .exitCode = 9,
     .message = "(W127) Warning! Path leads outside the target folder, not extracted: "
                "../escape.txt"},
    {.name = "ZipAbsoluteLink",
     .make = kZipAbsoluteLink,
     .args = {"-extract", "a.zip", "out/"},
     .exitCode = 9,
     .message = "(W128) Warning! Link target is absolute or leads outside the target folder, not "
                "extracted: out/lnk"},
    {.name = "TarLinkLeadingOut",
     .make = kTarLinks,
     .args = {"-extract", "a.tar", "out/"},
     .exitCode = 9,
     .message = "(W128) Warning! Link target is absolute or leads outside the target folder, not "
                "extracted: out/up"},
    {.name = "SetGidDropped",
     .make = kSetGid,
     .args = {"-extract", "-permission", "a.zip", "out/"},
     .exitCode = 1,
     .message = "(W125) Warning! Set-id bits or owner not restored, the process may not set "
                "them: out/run.sh",
     .asOtherUser = true},
    {.name = "EmbeddedTooDeep",
     .make = kNested,
     .args = {"-extract", "-embedded=zip", "level10.zip", "out/"},
     .exitCode = 122,
     .message = "(E122) Embedded archive not processed, archives nest at most 8 levels deep: "
                "level1.zip"},
    {.name = "StrongHeaderCut",
     .make = strongDamage("cut-prefix"),
     .args = {"-extract", "-passphrase=pw", "a.zip", "out/"},
     .exitCode = 9,
     .message = "(W126) Warning! Encryption record is cut or damaged: out/data.bin",
     .pythonModule = "cryptography"},
    {.name = "StrongTrailerCut",
     .make = strongDamage("cut-trailer"),
     .args = {"-extract", "-passphrase=pw", "a.zip", "out/"},
     .exitCode = 9,
     .message = "(W126) Warning! Encryption record is cut or damaged: out/data.bin",
     .pythonModule = "cryptography"},
    {.name = "StrongExponentTooHigh",
     .make = strongDamage("exponent-21"),
     .args = {"-extract", "-passphrase=pw", "a.zip", "out/"},
     .exitCode = 9,
     .message = "(W126) Warning! Encryption record is cut or damaged: out/data.bin",
     .pythonModule = "cryptography"},
    {.name = "StrongFormatUnknown",
     .make = strongDamage("format-5"),
     .args = {"-extract", "-passphrase=pw", "a.zip", "out/"},
     .exitCode = 9,
     .message = "(W129) Warning! Unknown encryption format for file: out/data.bin",
     .pythonModule = "cryptography"},
    {.name = "CutGzipOnTheConsole",
     .make = kCutGzip,
     .args = {"-console", "a.gz"},
     .exitCode = 9,
     .message = "(W45) Warning! Bad data in compressed stream: a"},
    {.name = "SevenZipDataFlipped",
     .make = kFlipped7z,
     .args = {"-test", "a.7z"},
     .exitCode = 1,
     .message = "(W45) Warning! Bad data in compressed stream: a.txt",
     .peer = "7z"},
    // Read from standard input, the type its content shows heads the run.
    {.name = "GzipFromStandardInput",
     .make = kGzip,
     .args = {"-view", "-"},
     .exitCode = 0,
     .message = "Viewing .GZIP: -",
     .standardInput = "a.gz"},
    {.name = "TarFromStandardInput",
     .make = kTar,
     .args = {"-view", "-"},
     .exitCode = 0,
     .message = "Viewing .TAR: -",
     .standardInput = "a.tar"},
};

// Works on its own copy, so the output stays readable for the failure text. A name broken as
// "out/nn", line end, "n.txt" becomes "out/nnn.txt" again.
std::string withoutSpace(std::string text) {
    // remove_if only moves the kept characters forward and returns their new end; erase cuts off
    // what is left behind. The lambda takes unsigned char because isspace is undefined for
    // negative values, which a plain char of a non-ASCII byte can be.
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    return text;
}

class VelborcMessages : public testing::TestWithParam<MessageRow> {};

// What the row needs is checked first, so a skipped row makes no sandbox. Then the script makes
// the input, the case is put together, and velborc runs once.
TEST_P(VelborcMessages, NamesTheCauseWithItsExitCode) {
    QZ_REQUIRE_PEER("python3");
    MessageRow const& row = GetParam();
    if (row.asOtherUser && geteuid() != 0)
        GTEST_SKIP() << "only root can run the case as another user";
    if (row.asOtherUser) QZ_REQUIRE_PEER("setpriv");
    if (row.peer) QZ_REQUIRE_PEER(row.peer);
    // Both macros return from the test, so nothing below runs without the module.
    if (row.pythonModule && !testsupport::pythonHas(row.pythonModule)) {
        if (testsupport::inCI()) GTEST_FAIL() << "python3 lacks " << row.pythonModule;
        GTEST_SKIP() << "python3 lacks " << row.pythonModule;
    }
    Sandbox box{row.asOtherUser ? testsupport::Reach::AnyUser : testsupport::Reach::Owner};
    // The shell takes the first argument after its script as $0 and the next as $1, here the
    // folder and the python3 script. A failed cd or script ends the test here, before velborc
    // could report a missing archive instead of the cause under test.
    ASSERT_EQ(testsupport::runProgram(
                  {"sh", "-c", "cd \"$0\" && exec python3 -c \"$1\"", box.dir().string(), row.make})
                  .status,
              0);
    velborc::Case c{.args = row.args};
    // The script expects the command to run as its $0 and "$@". With exec that command replaces
    // the shell, so the exit code checked below is its own.
    if (!row.standardInput.empty())
        c.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" < " + row.standardInput};
    // The mode is opened up because the script ran as root, while the run as nobody works in the
    // same folder.
    if (row.asOtherUser) {
        chmod(box.dir().c_str(), 0777);
        // Takes the case already holding its arguments, and has to come before box.run, which gets
        // the same c.
        ASSERT_TRUE(testsupport::runAsNobody(c, VELBORC_PATH))
            << "no copy of velborc for another user";
    }
    velborc::Outcome const run = box.run(c);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    // Both sides lose their white space, since the row's text has blanks of its own and would
    // otherwise never match the stripped output.
    EXPECT_NE(withoutSpace(run.output).find(withoutSpace(row.message)), std::string::npos)
        << "missing: " << row.message << "\n"
        << run.output;
    // Finding the message does not rule these out, as one output could hold both.
    EXPECT_FALSE(run.holds("Exception Code")) << run.output;
    EXPECT_FALSE(run.holds("Unexpected error")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Rows, VelborcMessages, testing::ValuesIn(kRows),
                         [](testing::TestParamInfo<MessageRow> const& info) {
                             // Becomes the end of the test's name, as in
                             // Rows/VelborcMessages.NamesTheCauseWithItsExitCode/DotDotEntry.
                             // GoogleTest wants it unique and made of letters, digits and
                             // underscores, so a row's name may hold no blank or hyphen.
                             return std::string(info.param.name);
                         });

}  // namespace
