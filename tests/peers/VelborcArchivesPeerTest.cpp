// velborc over archives as the peers write them and as real, damaged,
// hostile and concurrent use leaves them: each row makes its fixture with
// the peers at test time (a bash script; python3 is Debian's), runs velborc
// (another script, which may run several at once, kill one or feed one a
// pipe), and then lets the peers judge what is left (a third script that
// must exit 0). The output of the runs must hold and lack the row's texts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/FileBytes.h"
#include "tests/support/OtherUserProgram.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::onPath;
using testsupport::readFile;
using testsupport::writeFile;

struct ArchiveCase {
    char const* title;
    char const* make;  // bash: makes the fixture in the folder
    char const* run;   // bash: the velborc runs; its exit status is compared
    int exitCode = 0;
    std::vector<char const*> holds{};  // texts the output of make and run holds
    std::vector<char const*> lacks{};  // texts it must not hold
    char const* check = "";            // bash afterwards: must exit 0
    char const* peers = "";            // the tools the row needs, blank-separated
};

// Every script starts with these: the programs, and the helper of the
// python fixtures (mk.py: headers(b, sig) finds the offsets of signatures).
constexpr char kPrelude[] = R"SH(set -u
export LC_ALL=C.UTF-8 TZ=UTC
PY=/usr/bin/python3
V="$VELBORC"
cat > mk.py <<'EOF'
import struct, sys, zipfile, zlib, io, tarfile, gzip, bz2
def headers(b, sig):
    out, i = [], 0
    while True:
        i = b.find(sig, i)
        if i < 0: return out
        out.append(i); i += 4
EOF
)SH";

class ArchiveScripts : public testing::Test {
  protected:
    // Runs a script in the work folder: its exit status, the output of both
    // streams in out.
    int script(char const* body, std::string& out) {
        std::string const file = folder + "/.script.sh";
        writeFile(file, std::string(kPrelude) + body + "\n");
        std::string const log = temp.path("log.txt");
        // $VO and $VOLIB: a copy of velborc, and its libraries, that the
        // user nobody may run.
        std::string other;
        if (std::string(body).find("$VO") != std::string::npos) {
            testsupport::OtherUserProgram const& copy =
                testsupport::programForAnotherUser(VELBORC_PATH);
            other = " VO='" + copy.path + "' VOLIB='" + copy.libraryPath + "'";
        }
        std::string const line = "cd '" + folder +
                                 "' && VELBORC='" VELBORC_PATH "' ZIPDRIVE='" ZIPDRIVE_PATH "'" +
                                 other + " bash .script.sh </dev/null >'" + log + "' 2>&1";
        int const status = std::system(line.c_str());
        out = readFile(log);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The first tool of the list that is not installed, "" when all are;
    // the work folder is made.
    std::string missingPeer(char const* peers) {
        EXPECT_EQ(testsupport::runQuietly({"mkdir", "-p", folder}), 0);
        std::istringstream needed(std::string("python3 ") + peers);
        for (std::string tool; needed >> tool;)
            if (!onPath(tool.c_str())) return tool;
        return {};
    }
    // Under CI a missing peer fails its test instead of skipping it.
    static bool ci() {
        char const* const value = std::getenv("CI");
        return value && std::string(value) == "true";
    }

    testsupport::TempFolder temp{"velborc-test-", testsupport::Reach::AnyUser};
    std::string folder = temp.path("work");
};

class VelborcArchives : public ArchiveScripts, public testing::WithParamInterface<ArchiveCase> {};

TEST_P(VelborcArchives, EndsAsThePeersSay) {
    ArchiveCase const& c = GetParam();
    if (std::string const tool = missingPeer(c.peers); !tool.empty()) {
        if (ci()) FAIL() << tool << " is not installed";
        GTEST_SKIP() << tool << " is not installed";
    }
    std::string made;
    ASSERT_EQ(script(c.make, made), 0) << "the peers could not make the fixture:\n" << made;
    std::string ran;
    EXPECT_EQ(script(c.run, ran), c.exitCode) << ran;
    for (char const* text : c.holds)
        EXPECT_NE(ran.find(text), std::string::npos) << "missing: " << text << "\n" << ran;
    for (char const* text : c.lacks)
        EXPECT_EQ(ran.find(text), std::string::npos) << "unexpected: " << text << "\n" << ran;
    if (*c.check) {
        std::string judged;
        EXPECT_EQ(script(c.check, judged), 0) << "the peers disagree:\n"
                                              << judged << "\nafter:\n"
                                              << ran;
    }
}

void PrintTo(ArchiveCase const& c, std::ostream* os) {
    *os << c.title;
}

std::string titleOf(testing::TestParamInfo<ArchiveCase> const& info) {
    return info.param.title;
}

// ---- names an archive goes by ---------------------------------------------

// A jar-like archive under names without .zip, made by python3.
constexpr char kWheel[] = R"SH($PY -c "
import zipfile
z = zipfile.ZipFile('p.whl', 'w', zipfile.ZIP_DEFLATED)
z.writestr('pkg/__init__.py', b'x = 1\n')
z.close()"
for n in q.egg q.odt q.jmod noext; do cp p.whl $n; done
echo new > f.txt)SH";

INSTANTIATE_TEST_SUITE_P(
    Names, VelborcArchives,
    testing::Values(
        ArchiveCase{.title = "AnExistingNameIsTheArchiveWhateverItEndsIn",
                    .make = kWheel,
                    .run = "for n in p.whl q.egg q.odt q.jmod noext; do $V -view $n || exit; done",
                    .holds = {"pkg/__init__.py"},
                    .lacks = {"Cannot find", ".whl.zip"}},
        ArchiveCase{
            .title = "AddToAnExistingWheelUpdatesIt",
            .make = kWheel,
            .run = "$V -add p.whl f.txt && $V -test p.whl",
            .holds = {"Testing: f.txt"},
            .check = "test ! -e p.whl.zip && unzip -t p.whl && unzip -l p.whl | grep -q f.txt",
            .peers = "unzip"},
        ArchiveCase{.title = "AnUpdateKeepsNamesOfOtherCodePagesAsStored",
                    .make = R"SH($PY - <<'EOF'
import zipfile
z = zipfile.ZipFile('c.zip', 'w')
i = zipfile.ZipInfo('DOM.txt'); i.create_system = 0
z.writestr(i, b'dom\n'); z.close()
b = open('c.zip', 'rb').read().replace(b'DOM.txt', 'дом.txt'.encode('cp866'))
open('c.zip', 'wb').write(b)
EOF
echo new > new.txt)SH",
                    .run = "$V -add c.zip new.txt",
                    .check = R"SH($PY -c "
import zipfile
i = zipfile.ZipFile('c.zip').getinfo('\xa4\xae\xac.txt'.encode('latin-1').decode('cp437'))
assert i.flag_bits & 0x800 == 0 and i.orig_filename.encode('cp437').decode('cp866') == 'дом.txt'")SH"},
        ArchiveCase{.title = "AnUpdateKeepsDotSlashNamesAsStored",
                    .make = "echo x > x && bsdtar --format zip -cf b.zip ./x && echo new > new.txt",
                    .run = "$V -add b.zip new.txt",
                    .check = "unzip -Z1 b.zip | grep -qx './x'",
                    .peers = "bsdtar unzip"},
        ArchiveCase{.title = "ANewNameWithoutAnExtensionStillGetsZip",
                    .make = "echo new > f.txt",
                    .run = "$V -add fresh f.txt",
                    .check = "test ! -e fresh && unzip -t fresh.zip",
                    .peers = "unzip"}),
    titleOf);

// ---- damage that must not pass ---------------------------------------------

// Six deflated entries by python3, cut where the fourth local header starts:
// the end records are gone, as from a transfer that broke off.
constexpr char kCutAtEntry[] = R"SH($PY -c "
import zipfile
from mk import headers
z = zipfile.ZipFile('a.zip', 'w', zipfile.ZIP_DEFLATED)
for i in range(6): z.writestr('f%d.txt' % i, ('data %d\\n' % i) * 20)
z.close()
b = open('a.zip', 'rb').read()
open('cut.zip', 'wb').write(b[:headers(b, b'PK\\x03\\x04')[3]])")SH";

// Info-ZIP's zip -y of a file and links that lead out: absolute and climbing.
constexpr char kOutwardLinks[] = R"SH(mkdir t && echo hi > t/f && ln -s /etc/passwd t/abs &&
ln -s ../../x t/up && zip -qry l.zip t)SH";

INSTANTIATE_TEST_SUITE_P(Links, VelborcArchives,
                         testing::Values(ArchiveCase{
                             .title = "TestingPassesLinksThatLeadOutAndMakesNothing",
                             .make = kOutwardLinks,
                             .run = "$V -test l.zip",
                             .holds = {"Testing: t/abs", "Testing: t/up"},
                             .lacks = {"Can't create"},
                             .check = "unzip -tq l.zip && test ! -e abs && test ! -e up",
                             .peers = "zip unzip"}),
                         titleOf);

// A python3 tar of f.txt ("GOOD DATA\n" ten times) inside gzip at level 0
// with the first "G" made a "B", which only the gzip trailer shows; and the
// same tar in bzip2 with a bit of its stream CRC flipped (the end-of-stream
// marker is bit-aligned: found as bits).
constexpr char kDamagedLayers[] = R"SH($PY - <<'EOF'
import bz2, gzip, io, tarfile
buf = io.BytesIO()
t = tarfile.open(fileobj=buf, mode='w', format=tarfile.USTAR_FORMAT)
data = b'GOOD DATA\n' * 10
i = tarfile.TarInfo('f.txt'); i.size = len(data); t.addfile(i, io.BytesIO(data)); t.close()
g = bytearray(gzip.compress(buf.getvalue(), compresslevel=0))
g[g.find(b'GOOD')] = ord('B')
open('d.tgz', 'wb').write(g)
b = bz2.compress(buf.getvalue())
bits = ''.join(format(x, '08b') for x in b)
at = bits.rfind(format(0x177245385090, '048b')) + 48
bits = bits[:at] + ('1' if bits[at] == '0' else '0') + bits[at + 1:]
open('d.tbz', 'wb').write(bytes(int(bits[k:k + 8], 2) for k in range(0, len(bits), 8)))
EOF
! gzip -t d.tgz 2>/dev/null && ! bzip2 -t d.tbz 2>/dev/null)SH";

INSTANTIATE_TEST_SUITE_P(
    Layers, VelborcArchives,
    testing::Values(ArchiveCase{.title = "ATgzWhoseTrailerFailsFailsItsTest",
                                .make = kDamagedLayers,
                                .run = "$V -test d.tgz",
                                .exitCode = 1,
                                .holds = {"(W4)", "f.txt"}},
                    ArchiveCase{.title = "ATgzWhoseTrailerFailsFailsItsExtraction",
                                .make = kDamagedLayers,
                                .run = "$V -extract d.tgz out/",
                                .exitCode = 1,
                                .holds = {"(W4)", "f.txt"}},
                    ArchiveCase{.title = "SoundTgzAndTbzOfGnuTarPass",
                                .make = "mkdir -p t/d && seq 20000 > t/d/n.txt && echo a > t/a && "
                                        "tar czf s.tgz t && tar cjf s.tbz t",
                                .run = "$V -test s.tgz && $V -test s.tbz && $V -extract s.tgz o/",
                                .holds = {"Testing: t/d/n.txt"},
                                .lacks = {"VELBOR:"},
                                .check = "seq 20000 | cmp - o/t/d/n.txt",
                                .peers = "tar gzip bzip2"},
                    // Written through a temporary, new or updated, a tgz's
                    // gzip header names the tar after the archive itself.
                    ArchiveCase{.title = "ATgzNamesItsTarAfterItsOwnName",
                                .make = "echo a > a.txt && echo b > b.txt",
                                .run = "$V -add -archivetype=tgz new.tgz a.txt && "
                                       "$PY -c \"d = open('new.tgz', 'rb').read(); "
                                       "print('stored', d[10:d.index(0, 10)].decode())\" && "
                                       "$V -add -archivetype=tgz new.tgz b.txt && "
                                       "gzip -lN new.tgz",
                                .holds = {"stored new.tar", " new.tar\n"},
                                .peers = "gzip"},
                    ArchiveCase{.title = "ATbzWhoseStreamCheckFailsFailsItsTest",
                                .make = kDamagedLayers,
                                .run = "$V -test d.tbz",
                                .exitCode = 1,
                                .holds = {"(W4)", "f.txt"}}),
    titleOf);

// A python3 GNU tar with members below a symbolic link (d -> x, then
// d/child.txt) and below a file (f, then f/g).
constexpr char kBelowLinkAndFile[] = R"SH($PY - <<'EOF'
import io, tarfile
t = tarfile.open('k.tar', 'w', format=tarfile.GNU_FORMAT)
def add(name, kind=tarfile.REGTYPE, data=b'', link=''):
    i = tarfile.TarInfo(name); i.type = kind; i.size = len(data); i.linkname = link
    t.addfile(i, io.BytesIO(data))
add('d', tarfile.SYMTYPE, link='x')
add('d/child.txt', data=b'child\n')
add('f', data=b'file\n')
add('f/g', data=b'g\n')
t.close()
EOF
mkdir x)SH";

INSTANTIATE_TEST_SUITE_P(
    Tar, VelborcArchives,
    testing::Values(ArchiveCase{.title = "MembersBelowALinkOrAFileAreListedAndTested",
                                .make = kBelowLinkAndFile,
                                .run = "$V -view k.tar && $V -test k.tar",
                                .holds = {"d/child.txt", "f/g", "Testing: d/child.txt",
                                          "Testing: f/g"},
                                .check = "bsdtar -tf k.tar | grep -qx d/child.txt",
                                .peers = "bsdtar"},
                    ArchiveCase{.title = "MembersBelowALinkOrAFileAreReportedByExtraction",
                                .make = kBelowLinkAndFile,
                                .run = "$V -extract k.tar out/",
                                .exitCode = 1,
                                .holds = {"d/child.txt", "f/g"},
                                .check = "test -z \"$(ls -A x)\" && test \"$(cat out/f)\" = file"}),
    titleOf);

// Archives of a-bad.txt, b-good.txt and c-good.txt in which only the first
// entry is damaged or refused, each made by a peer and patched where no
// writer would: its deflate data (python3), its local CRC, an over-long
// name, the strong-encryption flag; its WinZip AES code or cipher text (7z,
// passphrase "pw"); a traditional passphrase that passes the check byte but
// is wrong (Info-ZIP's zip -P, the wrong one found by python3); a tar size
// that lies; a set-user-id mode (python3).
constexpr char kOneBadEntry[] = R"SH(cat >> mk.py <<'EOF'
def three(name, first=('a-bad.txt', b'hello world ' * 50), mode=None):
    z = zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED)
    i = zipfile.ZipInfo(first[0]); i.compress_type = zipfile.ZIP_DEFLATED
    if mode: i.create_system = 3; i.external_attr = mode << 16
    z.writestr(i, first[1])
    z.writestr('b-good.txt', b'good b\n')
    z.writestr('c-good.txt', b'good c\n')
    z.close()
    return bytearray(open(name, 'rb').read())
def local(b): return headers(b, b'PK\x03\x04')[0]
def central(b): return headers(b, b'PK\x01\x02')[0]
EOF
$PY - <<'EOF'
from mk import *
b = three('data.zip'); b[local(b) + 39] = 0xff; open('data.zip', 'wb').write(b)
b = three('local.zip'); struct.pack_into('<I', b, local(b) + 14, 0x12345678); open('local.zip', 'wb').write(b)
b = three('name.zip'); b[local(b) + 30] = ord('A'); open('name.zip', 'wb').write(b)
b = three('usize.zip'); struct.pack_into('<I', b, local(b) + 22, 601); open('usize.zip', 'wb').write(b)
z = zipfile.ZipFile('zip64.zip', 'w', zipfile.ZIP_DEFLATED)
with z.open('a-bad.txt', 'w', force_zip64=True) as f: f.write(b'hello world ' * 50)
z.writestr('b-good.txt', b'good b\n'); z.writestr('c-good.txt', b'good c\n'); z.close()
b = bytearray(open('zip64.zip', 'rb').read()); struct.pack_into('<Q', b, local(b) + 43, 601)
open('zip64.zip', 'wb').write(b)
b = three('strong.zip')
for at in (local(b), central(b)): b[at + (6 if at == local(b) else 8)] |= 0x41
open('strong.zip', 'wb').write(b)
three('long.zip', ('a-bad-' + 'x' * 300 + '.txt', b'long\n'))
three('setid.zip', ('a-bad.sh', b'#!/bin/sh\n'), 0o104755)
t = tarfile.open('size.tar', 'w', format=tarfile.USTAR_FORMAT)
for n, d in (('b-good.txt', b'good b\n'), ('c-good.txt', b'good c\n'), ('z-bad.txt', b'short\n')):
    i = tarfile.TarInfo(n); i.size = len(d); t.addfile(i, io.BytesIO(d))
t.close()
b = bytearray(open('size.tar', 'rb').read())
at = b.find(b'z-bad.txt'); b[at + 124:at + 136] = b'00000077777\0'
b[at + 148:at + 156] = b' ' * 8
b[at + 148:at + 156] = b'%06o\0 ' % sum(b[at:at + 512])
open('size.tar', 'wb').write(b)
EOF
printf 'hello world %.0s' $(seq 50) > a-bad.txt; printf 'good b\n' > b-good.txt; printf 'good c\n' > c-good.txt
7z a -tzip -mem=AES256 -ppw aes.zip a-bad.txt b-good.txt c-good.txt >/dev/null
cp aes.zip mac.zip; cp aes.zip cipher.zip
zip -q -P right trad.zip a-bad.txt && zip -q trad.zip b-good.txt c-good.txt
rm a-bad.txt b-good.txt c-good.txt
$PY - <<'EOF'
from mk import *
for name, where in (('mac.zip', -1), ('cipher.zip', 40)):
    b = bytearray(open(name, 'rb').read())
    z = zipfile.ZipFile(name); i = z.getinfo('a-bad.txt')
    start = i.header_offset + 30 + len(i.filename) + len(b[i.header_offset + 30:][:0]) 
    start = i.header_offset + 30 + struct.unpack_from('<H', b, i.header_offset + 26)[0] + struct.unpack_from('<H', b, i.header_offset + 28)[0]
    at = start + i.compress_size - 1 if where < 0 else start + where
    b[at] ^= 0x55
    open(name, 'wb').write(b)
# A wrong passphrase whose check byte passes.
import zlib
z = zipfile.ZipFile('trad.zip'); i = z.getinfo('a-bad.txt')
b = open('trad.zip', 'rb').read()
start = i.header_offset + 30 + struct.unpack_from('<H', b, i.header_offset + 26)[0] + struct.unpack_from('<H', b, i.header_offset + 28)[0]
head = b[start:start + 12]
check = (i._raw_time >> 8) & 0xff if i.flag_bits & 8 else (i.CRC >> 24) & 0xff
def crc(c, k): return zlib.crc32(bytes([c]), k ^ 0xffffffff) ^ 0xffffffff
for n in range(100000):
    p = b'w%d' % n
    k0, k1, k2 = 0x12345678, 0x23456789, 0x34567890
    def upd(c):
        global k0, k1, k2
        k0 = crc(c, k0); k1 = (k1 + (k0 & 0xff)) * 134775813 + 1 & 0xffffffff; k2 = crc(k1 >> 24, k2)
    for c in p: upd(c)
    for c in head:
        t = (k2 | 2) & 0xffff; d = c ^ ((t * (t ^ 1)) >> 8) & 0xff; upd(d)
    if d == check and p != b'right':
        open('wrong.txt', 'w').write(p.decode()); break
EOF
test -s wrong.txt && mkdir -p o)SH";

// Every row: the damaged entry is named with its cause, the good ones
// after it come out, and the run ends with a warning.
constexpr char kGoodOnesOut[] =
    "test \"$(cat o/b-good.txt)\" = 'good b' && "
    "test \"$(cat o/c-good.txt)\" = 'good c'";

INSTANTIATE_TEST_SUITE_P(
    OneBadEntry, VelborcArchives,
    testing::Values(
        ArchiveCase{.title = "DamagedDeflateData",
                    .make = kOneBadEntry,
                    .run = "$V -extract data.zip o/; e=$?; $V -test data.zip; echo \"exits $e $?\"",
                    .holds = {"a-bad.txt", "Testing: c-good.txt", "exits 1 1"},
                    .lacks = {"Aborted"},
                    .check = kGoodOnesOut,
                    .peers = "zip"},
        ArchiveCase{
            .title = "LocalHeaderDisagrees",
            .make = kOneBadEntry,
            .run = "$V -extract local.zip o/; e=$?; $V -test local.zip; echo \"exits $e $?\"",
            .holds = {"a-bad.txt", "Testing: c-good.txt", "exits 1 1"},
            .lacks = {"Aborted"},
            .check = kGoodOnesOut,
            .peers = "zip"},
        ArchiveCase{.title = "LocalNameDisagrees",
                    .make = kOneBadEntry,
                    .run = "$V -extract name.zip o/; e=$?; $V -test name.zip; echo \"exits $e $?\"",
                    .holds = {"a-bad.txt", "Testing: c-good.txt", "exits 1 1"},
                    .lacks = {"Aborted"},
                    .check = kGoodOnesOut,
                    .peers = "zip"},
        ArchiveCase{
            .title = "LocalSizeDisagrees",
            .make = kOneBadEntry,
            .run = "$V -extract usize.zip o/; e=$?; $V -test usize.zip; echo \"exits $e $?\"",
            .holds = {"a-bad.txt", "Testing: c-good.txt", "exits 1 1"},
            .lacks = {"Aborted"},
            .check = kGoodOnesOut,
            .peers = "zip"},
        ArchiveCase{
            .title = "LocalZip64SizeDisagrees",
            .make = kOneBadEntry,
            .run = "$V -extract zip64.zip o/; e=$?; $V -test zip64.zip; echo \"exits $e $?\"",
            .holds = {"a-bad.txt", "Testing: c-good.txt", "exits 1 1"},
            .lacks = {"Aborted"},
            .check = kGoodOnesOut,
            .peers = "zip"},
        ArchiveCase{
            .title = "StrongEncryptionFlag",
            .make = kOneBadEntry,
            .run = "$V -extract strong.zip o/; e=$?; $V -test strong.zip; echo \"exits $e $?\"",
            .holds = {"a-bad.txt", "Testing: c-good.txt", "exits 1 1"},
            .lacks = {"Aborted"},
            .check = kGoodOnesOut,
            .peers = "zip"},
        ArchiveCase{
            .title = "WinZipAesCodeDamaged",
            .make = kOneBadEntry,
            .run = "$V -extract -passphrase=pw mac.zip o/; e=$?; $V -test -passphrase=pw mac.zip; "
                   "echo \"exits $e $?\"",
            .holds = {"a-bad.txt", "Testing: c-good.txt", "exits 1 1"},
            .lacks = {"Aborted"},
            .check = kGoodOnesOut,
            .peers = "zip 7z"},
        ArchiveCase{.title = "WinZipAesCipherTextTampered",
                    .make = kOneBadEntry,
                    .run = "$V -extract -passphrase=pw cipher.zip o/; e=$?; $V -test "
                           "-passphrase=pw cipher.zip; "
                           "echo \"exits $e $?\"",
                    .holds = {"a-bad.txt", "Testing: c-good.txt", "exits 1 1"},
                    .lacks = {"Aborted"},
                    .check = kGoodOnesOut,
                    .peers = "zip 7z"},
        ArchiveCase{.title = "TraditionalPassphrasePassingTheCheckByte",
                    .make = kOneBadEntry,
                    .run = "$V -extract -passphrase=$(cat wrong.txt) trad.zip o/; e=$?; "
                           "$V -test -passphrase=$(cat wrong.txt) trad.zip; echo \"exits $e $?\"",
                    .holds = {"a-bad.txt", "Testing: c-good.txt", "exits 1 1"},
                    .lacks = {"Aborted"},
                    .check = kGoodOnesOut,
                    .peers = "zip 7z"},
        ArchiveCase{.title = "NameTooLongForTheFileSystem",
                    .make = kOneBadEntry,
                    .run = "$V -extract long.zip o/",
                    .exitCode = 1,
                    .holds = {"a-bad-xxx"},
                    .lacks = {"Aborted"},
                    .check = kGoodOnesOut,
                    .peers = "zip"},
        ArchiveCase{.title = "TarSizeThatLies",
                    .make = kOneBadEntry,
                    .run = "$V -extract size.tar o/",
                    .exitCode = 1,
                    .holds = {"z-bad.txt"},
                    .lacks = {"Aborted"},
                    .check = kGoodOnesOut,
                    .peers = "zip"},
        // -permission asks for the set-id bits: root gets them (the stored
        // 4755, and 4000 added to the 600 file); anyone else gets them
        // dropped with a warning.
        ArchiveCase{
            .title = "SetIdBitsUnderPermission",
            .make = kOneBadEntry,
            .run = "$V -extract -permission=4000 setid.zip o/; e=$?; "
                   "test $e -eq $([ $(id -u) = 0 ] && echo 0 || echo 1)",
            .holds = {"a-bad.sh", "c-good.txt"},
            .lacks = {"Aborted", "Exception Code"},
            .check = "if [ $(id -u) = 0 ]; then a=4755 c=4600; else a=755 c=600; fi; "
                     "test $(stat -c %a o/a-bad.sh) = $a && test $(stat -c %a o/c-good.txt) = $c",
            .peers = "zip"},
        ArchiveCase{.title = "OwnerRootAsAnotherUser",
                    .make = kOneBadEntry,
                    .run = "chmod 755 .. && chmod 777 . o && setpriv --reuid=65534 --regid=65534 "
                           "--clear-groups env LD_LIBRARY_PATH=\"$VOLIB\" TMPDIR=\"$PWD\" "
                           "\"$VO\" -extract -owner=root data.zip o/; e=$?; chmod -R a+rwX o; echo "
                           "\"exit $e\"",
                    .holds = {"a-bad.txt", "exit 1"},
                    .lacks = {"Aborted"},
                    .check = kGoodOnesOut,
                    .peers = "zip setpriv"}),
    titleOf);

INSTANTIATE_TEST_SUITE_P(
    Damaged, VelborcArchives,
    testing::Values(ArchiveCase{.title = "ACutArchiveOnStandardInputIsReportedAsFromAFile",
                                .make = kCutAtEntry,
                                .run = "$V -extract - o/ < cut.zip",
                                .exitCode = 1,
                                .holds = {"(W58)", "f2.txt"}},
                    ArchiveCase{.title = "ACutArchiveFromAPipeFailsItsTest",
                                .make = kCutAtEntry,
                                .run = "cat cut.zip | $V -test -",
                                .exitCode = 1,
                                .holds = {"(W58)"}},
                    ArchiveCase{.title = "ACutArchiveFromAPipeFailsItsListing",
                                .make = kCutAtEntry,
                                .run = "cat cut.zip | $V -view -",
                                .exitCode = 1,
                                .holds = {"(W58)"}}),
    titleOf);

// ---- what extraction makes --------------------------------------------------

// Info-ZIP's zip of a folder with a file, and the same cut before its central
// directory.
constexpr char kFolderTree[] =
    R"SH(mkdir -p t/d && echo a > t/d/a.txt && (cd t && zip -qr ../d.zip d)
$PY -c "
from mk import headers
b = open('d.zip', 'rb').read()
open('cut.zip', 'wb').write(b[:headers(b, b'PK\\x01\\x02')[0]])")SH";

// An MS-DOS entry with the volume-label attribute and data, by python3.
constexpr char kLabelled[] = R"SH($PY -c "
import zipfile
z = zipfile.ZipFile('v.zip', 'w')
i = zipfile.ZipInfo('label.txt'); i.create_system = 0; i.external_attr = 0x08
z.writestr(i, b'label data\\n')
z.writestr('ok.txt', b'ok\\n')
z.close()")SH";

INSTANTIATE_TEST_SUITE_P(
    Made, VelborcArchives,
    testing::Values(
        ArchiveCase{
            .title = "AVolumeLabelWithDataIsExtractedAsAFile",
            .make = kLabelled,
            .run = "$V -extract v.zip out/ && $V -test v.zip",
            .holds = {"Testing: label.txt"},
            .check = "test \"$(cat out/label.txt)\" = 'label data' && unzip -p v.zip label.txt | "
                     "cmp - out/label.txt && test \"$(cat out/ok.txt)\" = ok",
            .peers = "unzip"},
        ArchiveCase{.title = "TheDestinationFollowsTheUmask",
                    .make = kFolderTree,
                    .run = "umask 022; $V -extract d.zip out/",
                    .check = "test $(stat -c %a out) = 755 && test $(stat -c %a out/d) = 755",
                    .peers = "zip"},
        ArchiveCase{.title = "FoldersFromLocalHeadersFollowTheUmask",
                    .make = kFolderTree,
                    .run = "umask 027; $V -extract cut.zip out/",
                    .exitCode = 1,
                    .holds = {"(W58)"},
                    .check = "test $(stat -c %a out) = 750 && test $(stat -c %a out/d) = 750 && "
                             "test \"$(cat out/d/a.txt)\" = a",
                    .peers = "zip"}),
    titleOf);

// ---- runs side by side -------------------------------------------------------

// Twelve files of 1 MiB of random bytes each, more than a thread's buffer
// holds.
constexpr char kLargeSources[] = R"SH(mkdir src && for i in $(seq 12); do
  head -c 1048576 /dev/urandom > src/f$i.bin; done)SH";

// 48 MiB of random bytes: long enough to stop a run while it writes.
constexpr char kBigSource[] = "mkdir src && head -c 50331648 /dev/urandom > src/big.bin";

INSTANTIATE_TEST_SUITE_P(
    Stopped, VelborcArchives,
    testing::Values(
        ArchiveCase{
            .title = "AKilledAddLeavesNoPartialNewArchive",
            .make = kBigSource,
            .run = "before=$(ls -A); $V -add new.zip src/big.bin >/dev/null 2>&1 & pid=$!; "
                   "while [ \"$(ls -A)\" = \"$before\" ] && kill -0 $pid 2>/dev/null; "
                   "do sleep 0.01; done; sleep 0.2; kill -9 $pid; wait $pid; echo \"status $?\"",
            .holds = {"status 137"},
            .check = "test ! -e new.zip"},
        ArchiveCase{
            .title = "AFileSizeLimitIsAWriteErrorAndLeavesNothing",
            .make = kBigSource,
            .run = "(ulimit -f 1024; $V -add new.zip src/big.bin); s=$?; echo \"status $s\"; "
                   "test $s -ne 0 -a $s -lt 128",
            .lacks = {"status 153"},
            .check = "test ! -e new.zip && test -z \"$(ls | grep -v -e '^src$' -e '^mk.py$')\""}),
    titleOf);

// Forty files of 1 MiB of random bytes, a file to add, a folder for the
// spill files, and killMidSave ARCHIVE: a multi-threaded add of the files
// to ARCHIVE, killed once its own temporary beside the archive (not one an
// earlier run left) holds 2 MiB, when its threads' spill files are in use
// too; its exit status goes to the file statuses.
constexpr char kKilledSaves[] = R"SH(mkdir src tmp && for i in $(seq 40); do
  head -c 1048576 /dev/urandom > src/f$i.bin; done; echo first > first.txt
cat > kill.sh <<'EOF'
killMidSave() {
  touch .started
  TMPDIR=$PWD/tmp $V -add -mt "$1" 'src/*' >/dev/null 2>&1 & pid=$!
  while kill -0 $pid 2>/dev/null &&
    [ -z "$(find . -maxdepth 1 -name 'Qz*' -newer .started -size +2M)" ]; do sleep 0.01; done
  kill -9 $pid; wait $pid 2>/dev/null; echo $? >> statuses
}
EOF
)SH";

// What a killed run leaves goes with the next run on the archive, which
// says so; nothing of it is left in the spill folder at any time.
INSTANTIATE_TEST_SUITE_P(
    Killed, VelborcArchives,
    testing::Values(
        ArchiveCase{.title = "AnUpdateKilledTwiceLeavesNothingAfterTheNextRun",
                    .make = kKilledSaves,
                    .run = ". ./kill.sh; $V -add a.zip first.txt >/dev/null; killMidSave a.zip; "
                           "killMidSave a.zip; TMPDIR=$PWD/tmp $V -add a.zip first.txt; "
                           "echo \"next $? after $(tr '\\n' ' ' < statuses)\"",
                    .holds = {"Removed the temporary file an interrupted run left:",
                              "next 0 after 137 137 "},
                    .check = "test -z \"$(ls -A tmp)\" && test \"$(ls | tr '\\n' ' ')\" = "
                             "'a.zip first.txt kill.sh mk.py src statuses tmp ' && "
                             "unzip -tq a.zip && test \"$(unzip -Z1 a.zip)\" = first.txt",
                    .peers = "unzip"},
        ArchiveCase{
            .title = "AKilledNewArchiveLeavesNothingAfterTheNextRun",
            .make = kKilledSaves,
            .run = ". ./kill.sh; killMidSave new.zip; "
                   "TMPDIR=$PWD/tmp $V -add new.zip first.txt; "
                   "echo \"next $? after $(tr '\\n' ' ' < statuses)\"",
            .holds = {"Removed the temporary file an interrupted run left:", "next 0 after 137 "},
            .check = "test -z \"$(ls -A tmp)\" && test \"$(ls | tr '\\n' ' ')\" = "
                     "'first.txt kill.sh mk.py new.zip src statuses tmp ' && "
                     "unzip -tq new.zip && test \"$(unzip -Z1 new.zip)\" = first.txt",
            .peers = "unzip"}),
    titleOf);

// Thirty files of 200 KB in each of A/ and B/, and an archive of one file.
constexpr char kTwoTrees[] = R"SH(mkdir A B && for i in $(seq 30); do
  head -c 204800 /dev/urandom > A/a$i.bin; head -c 204800 /dev/urandom > B/b$i.bin; done
echo first > first.txt && $V -add s.zip first.txt >/dev/null)SH";

// An archive s.zip of first.txt under three more names (l.zip a symbolic
// link, d/h.zip a hard link, n.zip a link to new.zip, which is not there
// yet), three files in B/, and holdTwo FIRST SECOND: one run adds its
// standard input to FIRST and is held there, holding the archive's lock,
// while a second adds B/* through the name SECOND; the first goes on once
// the second waits for its lock (in /proc/locks) or has ended. Prints
// "exits" with both runs' codes and "waited" or "ran". entries ARCHIVE:
// its entries, sorted, on one line; leftNothing: no lock file or
// temporary left in the folder or in d/.
constexpr char kNamesOfOneArchive[] =
    R"SH(mkdir B d && for i in 1 2 3; do echo b$i > B/b$i.txt; done
echo first > first.txt && $V -add s.zip first.txt >/dev/null
ln -s s.zip l.zip && ln s.zip d/h.zip && ln -s new.zip n.zip && mkfifo in
cat > hold.sh <<'EOF'
holdTwo() {
  $V -add "$1" - < in > first.out 2>&1 & a=$!
  exec 7> in
  for i in $(seq 600); do grep -q "FLOCK.* $a " /proc/locks && break; sleep 0.05; done
  $V -add "$2" 'B/*' > second.out 2>&1 7>&- & b=$!
  w=ran
  for i in $(seq 600); do
    grep -q -- "-> FLOCK.* $b " /proc/locks && { w=waited; break; }
    kill -0 $b 2>/dev/null || break; sleep 0.05; done
  echo data >&7; exec 7>&-
  wait $a; x=$?; wait $b; echo "exits $x $? $w"
}
entries() { unzip -tq "$1" >/dev/null && unzip -Z1 "$1" | sort | tr '\n' ' '; }
leftNothing() { test -z "$(ls -A . d | grep -e '^Qz' -e '\.lock$')"; }
EOF
)SH";

INSTANTIATE_TEST_SUITE_P(
    Concurrent, VelborcArchives,
    testing::Values(
        // Every name of one archive shares its lock: the second run waits,
        // then reads what the first wrote.
        ArchiveCase{.title = "AnUpdateThroughASymbolicLinkWaitsForOneThroughTheName",
                    .make = kNamesOfOneArchive,
                    .run = ". ./hold.sh; holdTwo s.zip l.zip",
                    .holds = {"exits 0 0 waited"},
                    .check = ". ./hold.sh; leftNothing && "
                             "test \"$(entries s.zip)\" = '- b1.txt b2.txt b3.txt first.txt ' && "
                             "test -L l.zip",
                    .peers = "unzip"},
        // An archive not made yet, through a link to where it will be: the
        // second run updates what the first one made.
        ArchiveCase{.title = "ANewArchiveThroughALinkWaitsForItsMakingThroughTheName",
                    .make = kNamesOfOneArchive,
                    .run = ". ./hold.sh; holdTwo new.zip n.zip",
                    .holds = {"exits 0 0 waited"},
                    .check = ". ./hold.sh; leftNothing && "
                             "test \"$(entries new.zip)\" = '- b1.txt b2.txt b3.txt ' && "
                             "test -L n.zip",
                    .peers = "unzip"},
        // The save puts a new file under the name it was given, so the two
        // names are two archives after it, as after any update one at a
        // time; but the second run waits for the first, and each keeps all
        // that was there and all it added.
        ArchiveCase{.title = "AnUpdateThroughAHardLinkWaitsForOneThroughTheName",
                    .make = kNamesOfOneArchive,
                    .run = ". ./hold.sh; holdTwo s.zip d/h.zip",
                    .holds = {"exits 0 0 waited"},
                    .check = ". ./hold.sh; leftNothing && "
                             "test \"$(entries s.zip)\" = '- first.txt ' && "
                             "test \"$(entries d/h.zip)\" = 'b1.txt b2.txt b3.txt first.txt '",
                    .peers = "unzip"},
        ArchiveCase{
            .title = "TwoUpdatesOfOneArchiveSideBySideKeepBothRunsFiles",
            .make = kTwoTrees,
            .run =
                "$V -add s.zip 'A/*' >/dev/null 2>&1 & a=$!; $V -add s.zip 'B/*' >/dev/null 2>&1 & "
                "b=$!; wait $a; x=$?; wait $b; echo \"exits $x $?\"",
            .holds = {"exits 0 0"},
            .check = "unzip -tq s.zip && test $(unzip -Z1 s.zip | wc -l) = 61 && "
                     "test -z \"$(ls | grep -v -e '^[AB]$' -e '^s.zip$' -e '^first.txt$' -e "
                     "'^mk.py$')\"",
            .peers = "unzip"}),
    titleOf);

INSTANTIATE_TEST_SUITE_P(
    Threads, VelborcArchives,
    testing::Values(ArchiveCase{
        .title = "MultiThreadedRunsInOneFolderKeepTheirTemporariesToThemselves",
        .make = kLargeSources,
        .run = "unset TMPDIR; cd src && for i in 1 2 3 4; do ($V -add -mt ../a$i.zip '*' "
               ">/dev/null 2>&1; echo $? > ../exit$i) & done; "
               "while jobs -r | grep -q .; do ls -A >> ../seen; done; wait; cat ../exit*",
        .holds = {"0\n0\n0\n0\n"},
        .check = "for i in 1 2 3 4; do unzip -tq a$i.zip || exit; "
                 "test $(unzip -Z1 a$i.zip | wc -l) = 12 || exit; done; "
                 "! grep -v '^f[0-9]*.bin$' seen",
        .peers = "unzip"}),
    titleOf);

// ---- hostile archives ----------------------------------------------------------

// Archives inside single archives, LEVELS deep, by python3: deepN.zip holds
// deep(N-1).zip, deep0.zip the file x.txt. Temporaries go to ./tmp.
constexpr char kNested[] = R"SH(mkdir tmp && $PY -c "
import zipfile
zipfile.ZipFile('deep0.zip', 'w').writestr('x.txt', b'inner\\n')
for n in range(1, 30):
    with zipfile.ZipFile('deep%d.zip' % n, 'w') as z: z.write('deep%d.zip' % (n - 1))")SH";

INSTANTIATE_TEST_SUITE_P(
    Hostile, VelborcArchives,
    testing::Values(
        ArchiveCase{.title = "EmbeddedArchivesAFewDeepAreTakenApart",
                    .make = kNested,
                    .run = "TMPDIR=$PWD/tmp $V -extract -embedded=zip deep3.zip out/",
                    .check = "test \"$(cat out/x.txt)\" = inner && test -z \"$(ls -A tmp)\""},
        ArchiveCase{.title = "EmbeddedArchivesStopAtTheDepthLimit",
                    .make = kNested,
                    .run = "TMPDIR=$PWD/tmp $V -extract -embedded=zip deep29.zip out/",
                    .exitCode = 122,
                    .holds = {"(E122) Embedded archive not processed", "deep20.zip"},
                    .check = "unzip -tq out/deep20.zip && test -z \"$(ls -A tmp)\"",
                    .peers = "unzip"},
        ArchiveCase{.title = "EmbeddedArchivesStopAtTheDepthLimitWhenTested",
                    .make = kNested,
                    .run = "TMPDIR=$PWD/tmp $V -test -embedded=zip deep29.zip",
                    .exitCode = 122,
                    .holds = {"(E122) Embedded archive not processed", "deep20.zip"},
                    .check = "test -z \"$(ls -A tmp)\""},
        ArchiveCase{
            .title = "EmbeddedFoldersGoWhenAnInnerArchiveEndsTheRun",
            .make =
                "mkdir tmp && head -c 3000 /dev/urandom > junk.zip && "
                "$PY -c \"import zipfile; zipfile.ZipFile('mid.zip', 'w').write('junk.zip')\" && "
                "$PY -c \"import zipfile; zipfile.ZipFile('outer.zip', 'w').write('mid.zip')\"",
            .run = "TMPDIR=$PWD/tmp $V -extract -embedded=zip outer.zip out/",
            .exitCode = 34,
            .check = "test -z \"$(ls -A tmp)\""}),
    titleOf);

// ---- updates ---------------------------------------------------------------------

// An update of a python3 archive whose folder entry and empty file were
// written with the method of the row (as zipfile does, bzip2 and LZMA giving
// them compressed bytes): the entries the update did not touch keep their
// method, sizes, CRC, flags and name bytes, and unzip, 7z, python3 and
// velborc pass the archive.
struct UpdateCase {
    char const* title;
    char const* update;  // bash: the velborc run
};

constexpr char kUpdateFixture[] = R"SH($PY - "$METHOD" <<'EOF'
import sys, zipfile
z = zipfile.ZipFile('d.zip', 'w', getattr(zipfile, sys.argv[1]))
z.writestr('dir/', b'')
z.writestr('empty.txt', b'')
z.writestr('f.txt', b'x' * 100)
z.writestr('g.txt', b'g' * 50)
z.close()
EOF
$PY -c "
import json, zipfile
json.dump({i.filename: [i.compress_type, i.compress_size, i.file_size, i.CRC, i.flag_bits,
                        i.orig_filename] for i in zipfile.ZipFile('d.zip').infolist()},
          open('before.json', 'w'))")SH";

constexpr char kUpdateCheck[] = R"SH($V -test d.zip || exit
if [ "$METHOD" != ZIP_LZMA ]; then unzip -t d.zip || exit; fi
7z t d.zip || exit
$PY -c "
import json, zipfile
z = zipfile.ZipFile('d.zip')
assert z.testzip() is None
before = json.load(open('before.json'))
for i in z.infolist():
    if i.filename in ('dir/', 'empty.txt'):
        now = [i.compress_type, i.compress_size, i.file_size, i.CRC, i.flag_bits, i.orig_filename]
        assert now == before[i.filename], (i.filename, now, before[i.filename])")SH";

void PrintTo(UpdateCase const& c, std::ostream* os) {
    *os << c.title;
}

class VelborcUpdates : public ArchiveScripts,
                       public testing::WithParamInterface<std::tuple<char const*, UpdateCase>> {};

TEST_P(VelborcUpdates, LeaveUntouchedEntriesAsTheyWere) {
    auto const& [method, c] = GetParam();
    if (std::string const tool = missingPeer("unzip 7z"); !tool.empty()) {
        if (ci()) FAIL() << tool << " is not installed";
        GTEST_SKIP() << tool << " is not installed";
    }
    std::string const env = std::string("METHOD=") + method + "\n";
    std::string out;
    ASSERT_EQ(script((env + kUpdateFixture).c_str(), out), 0) << out;
    EXPECT_EQ(script((env + c.update).c_str(), out), 0) << out;
    std::string judged;
    EXPECT_EQ(script((env + kUpdateCheck).c_str(), judged), 0) << judged << "\nafter:\n" << out;
}

INSTANTIATE_TEST_SUITE_P(
    Updates, VelborcUpdates,
    testing::Combine(
        testing::Values("ZIP_STORED", "ZIP_DEFLATED", "ZIP_BZIP2", "ZIP_LZMA"),
        testing::Values(UpdateCase{.title = "Add",
                                   .update = "echo new > new.txt && $V -add d.zip new.txt"},
                        UpdateCase{.title = "AddWithThreads",
                                   .update = "echo new > new.txt && $V -add -mt d.zip new.txt"},
                        UpdateCase{.title = "Delete", .update = "$V -delete d.zip g.txt"},
                        UpdateCase{.title = "Freshen",
                                   .update = "echo changed > f.txt && touch -d tomorrow f.txt && "
                                             "$V -add=freshen d.zip f.txt"})),
    [](auto const& info) {
        return std::string(std::get<0>(info.param) + 4) + std::get<1>(info.param).title;
    });

}  // namespace
