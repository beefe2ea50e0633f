// The Fix command as a user runs it: a damaged archive made at test time
// by zip is rebuilt into a new archive that unzip tests clean, under the
// name given, typed or piped in (else the default one), which the run
// names; entries it cannot recover are named in a warning; a repair that
// recovers nothing, or that would write over its own input, fails with its
// code and leaves the input as it was. What is sound in the damaged archive
// (entries a wrong central field would lose, comments, attributes,
// encryption fields, an encrypted central directory) stays as it was, and
// damaged data are kept and named.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::onPath;
using testsupport::runProgram;
using velborc::Case;
using velborc::Expect;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;
namespace fs = std::filesystem;

// Lines that do not repeat, so that the second entry stays large once
// compressed and a cut inside it leaves the first entry whole.
std::string numberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(static_cast<long long>(i) * 7919 % 1000003) + " line\n";
    return text;
}

// w/good.zip (first.txt, then second.txt) made by zip, and w/cut.zip: its
// first cutAt bytes. A fatal failure when zip cannot make it.
void makeArchives(Sandbox const& box, size_t cutAt) {
    box.write(File{.path = "w/first.txt", .content = "first entry\n"});
    box.write(File{.path = "w/second.txt", .content = numberedLines(20000)});
    auto const made =
        runProgram({"sh", "-c", "cd \"$0\" && exec zip -q good.zip first.txt second.txt",
                    box.path("w").string()});
    ASSERT_EQ(made.status, 0) << "zip:\n" << made.out;
    std::string const whole = box.read("w/good.zip");
    ASSERT_GT(whole.size(), cutAt);
    box.write(File{.path = "w/cut.zip", .content = whole.substr(0, cutAt)});
}

int unzipTest(Sandbox const& box, std::string const& archive, std::string& out) {
    auto const tested = runProgram({"unzip", "-t", box.path(archive).string()});
    out = tested.out;
    return tested.status;
}

struct FixRow {
    char const* name;
    std::string archive;  // in w/
    std::string output;   // the Fix value; "" asks for a name
    std::optional<std::string> input{};
    std::vector<std::string> wrapper{};  // a shell that pipes the answers in
    std::vector<File> files{};           // made in HOME before the run
    Expect expect;
    std::vector<std::string> after{};  // names after the archive
    // The repaired archive (relative to HOME) and the entries unzip must
    // find tested OK in it; empty: none is made.
    std::string repaired{};
    std::vector<std::string> entries{};
};

void PrintTo(FixRow const& row, std::ostream* out) {
    *out << row.name;
}

class VelborcFix : public ::testing::TestWithParam<FixRow> {};

TEST_P(VelborcFix, RepairsIntoANewArchiveOrFailsWithItsCode) {
    FixRow const& row = GetParam();
    if (!onPath("zip") || !onPath("unzip")) GTEST_SKIP() << "zip and unzip are needed";
    Sandbox box;
    makeArchives(box, 3000);
    fs::create_directories(box.path("out"));
    if (HasFatalFailure()) return;
    box.write(File{.path = "w/junk.zip", .content = std::string(4000, 'j')});
    fs::create_symlink("cut.zip", box.path("w/alias.zip"));
    std::string const inputBefore = box.read("w/" + row.archive);

    std::vector<std::string> args = {row.output.empty() ? "-fix" : "-fix=" + row.output,
                                     row.archive};
    args.insert(args.end(), row.after.begin(), row.after.end());
    Outcome const run = box.run(Case{.args = args,
                                     .files = row.files,
                                     .input = row.input,
                                     .workdir = "w",
                                     .wrapper = row.wrapper});
    velborc::expectRun(run, row.expect);
    // The input is never written, whatever became of the repair.
    EXPECT_EQ(box.read("w/" + row.archive), inputBefore);

    if (row.repaired.empty()) return;
    std::string tested;
    ASSERT_EQ(unzipTest(box, row.repaired, tested), 0) << tested << "\n" << run.output;
    for (std::string const& entry : row.entries)
        EXPECT_NE(tested.find("testing: " + entry), std::string::npos) << tested;
    EXPECT_EQ(tested.find("second.txt") == std::string::npos,
              std::find(row.entries.begin(), row.entries.end(), "second.txt") == row.entries.end())
        << tested;
}

FixRow const kFixRows[] = {
    {.name = "WholeArchiveIsCopiedWithEveryEntry",
     .archive = "good.zip",
     .output = "fixed.zip",
     .expect = {.exitCode = 0,
                .holds = {"Copying File: first.txt", "Copying File: second.txt",
                          "Repaired archive written: fixed.zip"}},
     .repaired = "w/fixed.zip",
     .entries = {"first.txt", "second.txt"}},
    {.name = "CutArchiveKeepsWhatIsWholeAndNamesWhatIsLost",
     .archive = "cut.zip",
     .output = "../out/fixed.zip",
     .expect = {.exitCode = 1,
                .velbor = "VELBOR: (W58) Warning! Problem reading .ZIP file: second.txt"},
     .repaired = "out/fixed.zip",
     .entries = {"first.txt"}},
    // A script with nothing to answer from is not asked: the default name
    // is taken, and said.
    {.name = "NoNameGivenInAScriptGivesTheDefaultUnasked",
     .archive = "cut.zip",
     .output = "",
     .expect = {.exitCode = 1,
                .holds = {"Repaired archive written: qzfixed.zip"},
                .lacks = {"Enter a new .ZIP file name"}},
     .repaired = "w/qzfixed.zip",
     .entries = {"first.txt"}},
    // A name piped in answers the name question, not the overwrite question
    // of a default name that exists.
    {.name = "PipedNameIsTheOutput",
     .archive = "cut.zip",
     .output = "",
     .wrapper = {"sh", "-c", "printf 'fixed2\\n' | \"$@\"", "sh"},
     .files = {{.path = "w/qzfixed.zip", .content = "an earlier repair"}},
     .expect = {.exitCode = 1,
                .holds = {"Enter a new .ZIP file name", "Repaired archive written: fixed2.zip"},
                .filesAfter = {{.path = "w/qzfixed.zip", .content = "an earlier repair"}}},
     .repaired = "w/fixed2.zip",
     .entries = {"first.txt"}},
    {.name = "NameFromAFileOfAnswersIsTheOutput",
     .archive = "cut.zip",
     .output = "",
     .input = "typed\n",
     .expect = {.exitCode = 1,
                .holds = {"Repaired archive written: typed.zip"},
                .missingAfter = {"w/qzfixed.zip"}},
     .repaired = "w/typed.zip",
     .entries = {"first.txt"}},
    {.name = "NameWithoutExtensionGetsZip",
     .archive = "cut.zip",
     .output = "typed",
     .expect = {.exitCode = 1},
     .repaired = "w/typed.zip",
     .entries = {"first.txt"}},
    {.name = "OutputThatIsTheInputIsRefused",
     .archive = "cut.zip",
     .output = "./cut.zip",
     .expect = {.exitCode = 16,
                .velbor = "VELBOR: (E16) Cannot open file for write access: ./cut.zip",
                .holds = {"the repaired archive would be written over"}}},
    // "-fix cut.zip fixed.zip" names the output as -fix=fixed.zip does.
    {.name = "NameAfterTheArchiveIsTheOutput",
     .archive = "cut.zip",
     .output = "",
     .expect = {.exitCode = 1, .missingAfter = {"w/qzfixed.zip"}},
     .after = {"named.zip"},
     .repaired = "w/named.zip",
     .entries = {"first.txt"}},
    {.name = "TwoNamesAfterTheArchiveAreRefused",
     .archive = "cut.zip",
     .output = "",
     .expect = {.exitCode = 4,
                .holds = {"is not used"},
                .missingAfter = {"w/qzfixed.zip", "w/one.zip", "w/two.zip"}},
     .after = {"one.zip", "two.zip"}},
    {.name = "OutputThatLinksToTheInputIsRefused",
     .archive = "cut.zip",
     .output = "alias.zip",
     .expect = {.exitCode = 16,
                .velbor = "VELBOR: (E16) Cannot open file for write access: alias.zip"}},
    {.name = "OutputInAMissingFolderIsAnError",
     .archive = "cut.zip",
     .output = "no/such/fixed.zip",
     .expect = {.exitCode = 16,
                .velbor = "VELBOR: (E16) Cannot open file for write access: no/such/fixed.zip"}},
    {.name = "NothingRecoverableIsAnErrorAndWritesNothing",
     .archive = "junk.zip",
     .output = "fixed.zip",
     .expect = {.exitCode = 150,
                .velbor = "VELBOR: (E150) Errors encountered reading ZIP archive",
                .missingAfter = {"w/fixed.zip"}}},
    {.name = "MissingArchiveIsAnError",
     .archive = "none.zip",
     .output = "fixed.zip",
     .expect = {.exitCode = 13,
                .velbor = "VELBOR: (E13) Cannot open file: none.zip",
                .missingAfter = {"w/fixed.zip"}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, VelborcFix, ::testing::ValuesIn(kFixRows),
                         [](auto const& info) { return std::string(info.param.name); });

// ---- what is sound stays as it was -----------------------------------------
//
// Archives made at test time by zip, python3's zipfile and velborc, each
// damaged in one way (or not at all), repaired, and the repaired archive
// judged against the undamaged one by the peers: python3's zipfile for
// names, CRCs, comments and attributes, unzip -t for the data, the raw
// central headers for the strong-encryption field, and velborc -test for
// what only it reads (strong encryption, an encrypted central directory).

// make KIND: the files of t/, then w/orig.zip (undamaged) and w/in.zip
// (what is repaired). judge KIND: w/fixed.zip against w/orig.zip; exit 0
// when it holds, else the reasons. VELBORC names the program.
constexpr char kKeepScript[] = R"PY(
import os, random, struct, subprocess, sys, zipfile, io
SECRET = 'keep-secret'
def run(args, **kw):
    r = subprocess.run(args, capture_output=True, stdin=kw.pop('stdin', subprocess.DEVNULL), **kw)
    if r.returncode != 0:
        sys.exit('%s failed (%d): %s' % (args[0], r.returncode, (r.stdout + r.stderr).decode()))
    return r
def tree():
    os.makedirs('t/d', exist_ok=True)
    open('t/a.txt', 'w').write(''.join('line %d of a text\n' % i for i in range(400)))
    random.seed(5)
    open('t/r.bin', 'wb').write(bytes(random.randrange(256) for _ in range(20000)))
    open('t/d/c.txt', 'w').write('c\n' * 300)
    for p, m in (('t/d', 0o755), ('t/a.txt', 0o644), ('t/r.bin', 0o640), ('t/d/c.txt', 0o600)):
        os.chmod(p, m)
def centrals(b):
    out, i = {}, 0
    while True:
        i = b.find(b'PK\x01\x02', i)
        if i < 0: return out
        nl, el = struct.unpack_from('<HH', b, i + 28)
        out[b[i + 46:i + 46 + nl].decode('latin-1')] = (i, b[i + 46 + nl:i + 46 + nl + el])
        i += 4
def fields(extra):
    out, i = {}, 0
    while i + 4 <= len(extra):
        k, n = struct.unpack_from('<HH', extra, i)
        out[k] = extra[i + 4:i + 4 + n]; i += 4 + n
    return out
def data_at(b, name):
    i = centrals(b)[name][0]
    local = struct.unpack_from('<I', b, i + 42)[0]
    nl, el = struct.unpack_from('<HH', b, local + 26)
    return local + 30 + nl + el
def velborc(*args):
    return run([os.environ['VELBORC']] + list(args), cwd='t')
def python_archive():
    class Pipe(io.RawIOBase):
        def __init__(self, f): self.f = f
        def writable(self): return True
        def write(self, b): return self.f.write(b)
    with open('w/orig.zip', 'wb') as raw, zipfile.ZipFile(Pipe(raw), 'w', zipfile.ZIP_DEFLATED) as z:
        for i in range(6):
            with z.open('f%d.txt' % i, 'w') as out: out.write(b'entry %d\n' % i * 50)
        for i, info in enumerate(z.infolist()): info.comment = b'comment %d' % i
        z.comment = b'made by zipfile'
FIELDS = {'crc': (16, 0x01), 'csize': (20, 0x01), 'size': (24, 0x01), 'method': (10, 0x08)}
def make(kind):
    tree(); os.makedirs('w', exist_ok=True)
    base, _, damage = kind.partition(':')
    if base == 'zip':
        run(['sh', '-c', 'cd t && zip -q -r ../w/orig.zip .'])
    elif base == 'zip-comment':
        run(['sh', '-c', 'cd t && zip -q -r -z ../w/orig.zip .'], stdin=None, input=b'the archive\n')
    elif base == 'zip-stored':
        run(['sh', '-c', 'cd t && zip -q -0 -r ../w/orig.zip .'])
    elif base == 'zip-encrypted':
        run(['sh', '-c', 'cd t && zip -q -r -P %s ../w/orig.zip .' % SECRET])
    elif base == 'python':
        python_archive()
    elif base == 'strong':
        velborc('-add', '-recurse', '-directories', '-passphrase=' + SECRET,
                '-cryptalgorithm=aes,256', '../w/orig.zip', '*')
    elif base == 'hidden':
        velborc('-add', '-recurse', '-directories', '-cd', '-passphrase=' + SECRET,
                '-cryptalgorithm=aes,256', '../w/orig.zip', '*')
    b = bytearray(open('w/orig.zip', 'rb').read())
    if damage in FIELDS:
        at, bit = FIELDS[damage]
        b[centrals(b)['a.txt'][0] + at] ^= bit
    elif damage == 'crc-f2':
        b[centrals(b)['f2.txt'][0] + 16] ^= 0x01
    elif damage == 'name-length-f2':
        b[centrals(b)['f2.txt'][0] + 28] ^= 0x21
    elif damage == 'flip-r.bin':
        b[data_at(b, 'r.bin') + 10000] ^= 0x40
    elif damage == 'cut-last-central':
        b = b[:max(i for i, _ in centrals(b).values()) + 30]
    elif damage == 'cut-directory':
        b = b[:struct.unpack_from('<I', b, len(b) - 6)[0] + 10]
    elif damage:
        sys.exit('unknown damage ' + damage)
    open('w/in.zip', 'wb').write(b)
def entries(path):
    z = zipfile.ZipFile(path)
    return {i.filename: i for i in z.infolist()}, z
def judge(kind):
    orig, fixed, bad = 'w/orig.zip', 'w/fixed.zip', []
    def same_entries():
        want, _ = entries(orig); have, z = entries(fixed)
        if sorted(want) != sorted(have): bad.append('names %s, not %s' % (sorted(have), sorted(want)))
        for n, i in want.items():
            if n in have and (have[n].CRC, have[n].file_size) != (i.CRC, i.file_size):
                bad.append('%s: CRC or size changed' % n)
        return want, have, z
    def unzip_test(*pwd):
        return subprocess.run(['unzip', '-t'] + list(pwd) + [fixed], capture_output=True,
                              stdin=subprocess.DEVNULL)
    if kind == 'whole':
        want, have, z = same_entries()
        r = unzip_test()
        if r.returncode != 0: bad.append('unzip -t: ' + r.stdout.decode())
    elif kind == 'comments':
        want, have, z = same_entries()
        if z.comment != zipfile.ZipFile(orig).comment: bad.append('archive comment %r' % z.comment)
        for n, i in want.items():
            if n in have and have[n].comment != i.comment:
                bad.append('%s: comment %r, not %r' % (n, have[n].comment, i.comment))
        if z.testzip() is not None: bad.append('testzip: ' + z.testzip())
    elif kind == 'comments-but-f2':
        want, have, z = same_entries()
        for n, i in want.items():
            if n != 'f2.txt' and n in have and have[n].comment != i.comment:
                bad.append('%s: comment %r, not %r' % (n, have[n].comment, i.comment))
        if z.testzip() is not None: bad.append('testzip: ' + z.testzip())
    elif kind == 'attributes':
        want, have, z = same_entries()
        for n, i in want.items():
            if n in have and (have[n].create_system, oct(have[n].external_attr >> 16)) != \
                    (i.create_system, oct(i.external_attr >> 16)):
                bad.append('%s: system %d mode %s, not %d %s' % (n, have[n].create_system,
                           oct(have[n].external_attr >> 16), i.create_system, oct(i.external_attr >> 16)))
    elif kind in ('damaged', 'damaged-encrypted'):
        want, have, z = same_entries()
        r = unzip_test(*(['-P', SECRET] if kind == 'damaged-encrypted' else []))
        text = r.stdout.decode()
        failed = [l for l in text.splitlines() if l.strip().startswith('testing:') and 'OK' not in l]
        if r.returncode == 0 or len(failed) != 1 or 'r.bin' not in failed[0]:
            bad.append('unzip -t must fail r.bin alone:\n' + text)
    elif kind == 'strong-field':
        want, have = centrals(open(orig, 'rb').read()), centrals(open(fixed, 'rb').read())
        for n, (_, extra) in want.items():
            got = fields(have[n][1]).get(0x17) if n in have else None
            if got != fields(extra).get(0x17): bad.append('%s: 0x0017 %r, not %r' % (n, got, fields(extra).get(0x17)))
        velborc('-test', '-passphrase=' + SECRET, '../' + fixed)
    elif kind == 'hidden':
        b = open(fixed, 'rb').read()
        nl = struct.unpack_from('<H', b, 26)[0]
        if b[30:30 + nl] != b'1': bad.append('first local header names %r, not the masked 1' % b[30:30 + nl])
        if centrals(b): bad.append('a central header stands in the clear')
        out = velborc('-test', '-passphrase=' + SECRET, '../' + fixed).stdout.decode()
        for n in ('a.txt', 'r.bin', 'd/c.txt'):
            if not any(n in l and 'OK' in l for l in out.splitlines()): bad.append(n + ' not tested OK:\n' + out)
    else:
        sys.exit('unknown judge ' + kind)
    print('\n'.join(bad)); sys.exit(1 if bad else 0)
{'make': make, 'judge': judge}[sys.argv[1]](sys.argv[2])
)PY";

struct KeepRow {
    char const* name;
    char const* make;                    // a kind of make() above
    std::vector<std::string> options{};  // of the repair, beside -fix=fixed.zip
    Expect expect;
    char const* judge = nullptr;  // a kind of judge() above; null: no repaired archive
};

void PrintTo(KeepRow const& row, std::ostream* out) {
    *out << row.name;
}

class VelborcFixKeeps : public ::testing::TestWithParam<KeepRow> {};

TEST_P(VelborcFixKeeps, WhatIsSoundStaysAsItWas) {
    KeepRow const& row = GetParam();
    QZ_REQUIRE_PEERS("zip", "unzip");
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is needed";
    Sandbox box;
    box.write(File{.path = "keep.py", .content = kKeepScript});
    std::vector<std::string> const env = {std::string("VELBORC=") + VELBORC_PATH,
                                          "HOME=" + box.dir().string(), "LC_ALL=C.UTF-8"};
    auto script = [&](char const* verb, char const* kind) {
        return runProgram({"sh", "-c", "cd \"$0\" && exec /usr/bin/python3 keep.py \"$1\" \"$2\"",
                           box.dir().string(), verb, kind},
                          {"/dev/null", "", ""}, env);
    };
    auto const made = script("make", row.make);
    ASSERT_EQ(made.status, 0) << made.out;

    std::vector<std::string> args = {"-fix=fixed.zip"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back("in.zip");
    Outcome const run = box.run(Case{.args = args, .workdir = "w"});
    velborc::expectRun(run, row.expect);
    if (!row.judge) {
        EXPECT_FALSE(box.exists("w/fixed.zip")) << run.output;
        return;
    }
    auto const judged = script("judge", row.judge);
    EXPECT_EQ(judged.status, 0) << judged.out << "\nthe repair said:\n" << run.output;
}

std::string const kSecret = "-passphrase=keep-secret";

KeepRow const kKeepRows[] = {
    // One wrong field in a central header whose local header and data are
    // whole: the entry is rebuilt from its local header.
    {.name = "CentralCrcWrong", .make = "zip:crc", .expect = {.noVelbor = true}, .judge = "whole"},
    {.name = "CentralCompressedSizeWrong",
     .make = "zip:csize",
     .expect = {.noVelbor = true},
     .judge = "whole"},
    {.name = "CentralSizeWrong",
     .make = "zip:size",
     .expect = {.noVelbor = true},
     .judge = "whole"},
    {.name = "CentralMethodWrong",
     .make = "zip:method",
     .expect = {.noVelbor = true},
     .judge = "whole"},
    // The end record's comment and those of the central headers that
    // survive.
    {.name = "ArchiveCommentOfAnUndamagedArchive",
     .make = "zip-comment",
     .expect = {.noVelbor = true},
     .judge = "comments"},
    {.name = "DescriptorsAndACentralCrcWrongKeepEveryComment",
     .make = "python:crc-f2",
     .expect = {.noVelbor = true},
     .judge = "comments"},
    // A damaged name length takes the next header into f2's: that one is
    // still met, and only f2's own comment is lost.
    {.name = "ACentralHeaderThatRunsIntoTheNextHidesItNot",
     .make = "python:name-length-f2",
     .expect = {.exitCode = 1,
                .velbor = "VELBOR: (W58) Warning! Problem reading .ZIP file: f2.txt"},
     .judge = "comments-but-f2"},
    // Attributes of intact central headers: Unix folders stay 0755.
    {.name = "UnixModesOfFoldersAndFiles",
     .make = "zip",
     .expect = {.noVelbor = true},
     .judge = "attributes"},
    // Damaged data are kept as stored and named; encrypted ones are checked
    // with the passphrase given, and named as unchecked without one.
    {.name = "StoredEntryWithAFlippedByteIsKeptDamaged",
     .make = "zip-stored:flip-r.bin",
     .expect = {.exitCode = 1,
                .velbor = "VELBOR: (W4) Warning! File fails CRC check: r.bin, kept damaged"},
     .judge = "damaged"},
    {.name = "EncryptedEntryWithAFlippedByteIsCheckedWithThePassphrase",
     .make = "zip-encrypted:flip-r.bin",
     .options = {kSecret},
     .expect = {.exitCode = 1,
                .velbor = "VELBOR: (W4) Warning! File fails CRC check: r.bin, kept damaged"},
     .judge = "damaged-encrypted"},
    {.name = "EncryptedEntryWithoutAPassphraseIsNamedUnchecked",
     .make = "zip-encrypted:flip-r.bin",
     .expect = {.noVelbor = true,
                .holds = {"Not checked: r.bin, encrypted and no passphrase was given"}},
     .judge = "damaged-encrypted"},
    {.name = "AWrongPassphraseLeavesEntriesUncheckedWithAWarning",
     .make = "zip-encrypted",
     .options = {"-passphrase=not-it"},
     .expect = {.exitCode = 1,
                .holds = {"VELBOR: (W20) Warning! Incorrect passphrase for file: r.bin, copied "
                          "unchecked"}},
     .judge = "attributes"},
    // A cut tail: the entry whose central header is lost is rebuilt from
    // its local header and data, strong-encryption field and all.
    {.name = "StrongEncryptionFieldOfTheLastEntryAfterACutTail",
     .make = "strong:cut-last-central",
     .options = {kSecret},
     .expect = {.noVelbor = true},
     .judge = "strong-field"},
    // An encrypted central directory: read with the key, and the repair
    // hides its own under the same key; without it the repair fails.
    {.name = "EncryptedDirectoryWithItsPassphrase",
     .make = "hidden",
     .options = {kSecret},
     .expect = {.noVelbor = true, .lacks = {"Copying File: 1"}},
     .judge = "hidden"},
    {.name = "EncryptedDirectoryWithoutAPassphrase",
     .make = "hidden",
     .expect = {.exitCode = 75,
                .velbor = "VELBOR: (E75) No passphrase was given (-passphrase), unable to open"}},
    {.name = "EncryptedDirectoryWithAWrongPassphrase",
     .make = "hidden",
     .options = {"-passphrase=not-it"},
     .expect = {.exitCode = 75, .velbor = "VELBOR: (E75) Incorrect passphrase"}},
    {.name = "EncryptedDirectoryCutOff",
     .make = "hidden:cut-directory",
     .options = {kSecret},
     .expect = {.exitCode = 150,
                .holds = {"its central directory is encrypted and cannot be read"}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, VelborcFixKeeps, ::testing::ValuesIn(kKeepRows),
                         [](auto const& info) { return std::string(info.param.name); });

// A repair into a file that exists replaces it only once it is complete:
// a failed repair leaves the old file byte for byte.
// An existing output is replaced only when the overwrite rule allows it,
// and even then a repair that fails leaves it as it was.
TEST(VelborcFixTarget, AFailedRepairLeavesAnExistingOutputAlone) {
    Sandbox box;
    box.write(File{.path = "w/junk.zip", .content = std::string(4000, 'j')});
    box.write(File{.path = "w/fixed.zip", .content = "old output"});
    Outcome const asked = box.run(Case{.args = {"-fix=fixed.zip", "junk.zip"}, .workdir = "w"});
    EXPECT_EQ(asked.exitCode, 255) << asked.output;
    EXPECT_EQ(box.read("w/fixed.zip"), "old output");
    Outcome const allowed =
        box.run(Case{.args = {"-fix=fixed.zip", "-overwrite=all", "junk.zip"}, .workdir = "w"});
    EXPECT_EQ(allowed.exitCode, 150) << allowed.output;
    EXPECT_EQ(box.read("w/fixed.zip"), "old output");
}

}  // namespace
