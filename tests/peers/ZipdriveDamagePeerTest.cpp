// zipdrive over archives as real and hostile files hold them, each made at
// test time by python3's zipfile and then patched where no writer would:
// modes of entries without Unix attributes, damaged headers and end records,
// what test checks, control characters in names, and the temporary of an
// entry being written when the run is stopped by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/ZipdrivePeer.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace zipdrivepeer;
using testsupport::onPath;
using testsupport::readFile;
using testsupport::writeFile;

// Helpers of the python3 scripts that make the fixtures: central(path, i,
// host=, external=) patches the i-th central header's host system and
// external attributes; local(path, i, offset, fmt, value) a field of the
// i-th local header.
constexpr char kPrelude[] = R"PY(
import struct, zipfile, zlib
def headers(b, sig):
    out, i = [], 0
    while True:
        i = b.find(sig, i)
        if i < 0: return out
        out.append(i); i += 4
def central(path, i, host=None, external=None):
    b = bytearray(open(path, 'rb').read())
    at = headers(b, b'PK\x01\x02')[i]
    if host is not None: b[at + 5] = host
    if external is not None: struct.pack_into('<I', b, at + 38, external)
    open(path, 'wb').write(b)
def local(path, i, offset, fmt, value):
    b = bytearray(open(path, 'rb').read())
    at = headers(b, b'PK\x03\x04')[i]
    struct.pack_into(fmt, b, at + offset, value)
    open(path, 'wb').write(b)
)PY";

class ZipdriveDamage : public testing::Test {
  protected:
    void SetUp() override {
        if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
        folder = temp.path("work");
        std::filesystem::create_directories(folder);
    }

    // Runs a python3 script (after the prelude) in the folder; fails the
    // test with python's message when it cannot make the fixture.
    void python(std::string const& script) {
        writeFile(folder + "/make.py", std::string(kPrelude) + script);
        std::string err;
        int const status = runIn(folder, "python3 make.py", nullptr, &err);
        ASSERT_EQ(status, 0) << "python3 could not make the fixture: " << err;
    }

    int zipdrive(std::string const& args, std::string* out = nullptr, std::string* err = nullptr,
                 std::string const& before = "") {
        return runIn(folder, before + zipdrivePath() + " " + args, out, err);
    }

    testsupport::TempFolder temp;
    std::string folder;
};

// ---- modes of entries without Unix attributes ---------------------------

struct ModeCase {
    char const* title;
    char const* entries;  // python: list of (name, data, host, external)
    char const* umask;
    char const* path;  // below the target
    unsigned mode;     // permission bits it must get
    int status = 0;    // zipdrive's exit status: 1 where bits were dropped with a warning
};

class ZipdriveModes : public ZipdriveDamage, public testing::WithParamInterface<ModeCase> {};

TEST_P(ZipdriveModes, EntryGetsTheModeUnzipGivesIt) {
    ModeCase const& c = GetParam();
    python(std::string("entries = ") + c.entries +
           "\n"
           "z = zipfile.ZipFile('a.zip', 'w')\n"
           "for n, d, h, e in entries: z.writestr(n, d)\n"
           "z.close()\n"
           "for i, (n, d, h, e) in enumerate(entries): central('a.zip', i, h, e)\n");
    ASSERT_EQ(::mkdir((folder + "/out").c_str(), 0755), 0);
    std::string err;
    ASSERT_EQ(zipdrive("extract a.zip out", nullptr, &err, std::string("umask ") + c.umask + "; "),
              c.status)
        << err;
    struct stat const st = testsupport::lstatOf(folder + "/out/" + c.path);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
    if (S_ISDIR(st.st_mode)) {
        // A folder can be entered by its owner whatever its entry said.
        EXPECT_TRUE(st.st_mode & S_IXUSR) << c.path;
    }
}

// Host 0 is MS-DOS, 3 Unix; the external attributes hold the MS-DOS bits
// (0x01 read-only, 0x10 folder) low and a Unix mode high.
constexpr char kJar[] =
    "[('META-INF/', b'', 0, 0), ('META-INF/MANIFEST.MF', b'Manifest-Version: 1.0\\n', 0, 0),"
    " ('org/x/A.class', b'\\xca\\xfe', 0, 0)]";
constexpr char kDos[] =
    "[('d/', b'', 0, 0x10), ('d/f.txt', b'f', 0, 0x20), ('ro.txt', b'r', 0, 0x21),"
    " ('rod/', b'', 0, 0x11)]";
constexpr char kUnix[] =
    "[('x/', b'', 3, 0o40750 << 16), ('x/s', b'#!', 3, 0o100750 << 16),"
    " ('x/p', b'p', 3, 0o100600 << 16)]";
constexpr char kSetId[] = "[('suid', b's', 3, 0o104755 << 16)]";

INSTANTIATE_TEST_SUITE_P(
    Modes, ZipdriveModes,
    testing::Values(
        ModeCase{.title = "JarFile",
                 .entries = kJar,
                 .umask = "022",
                 .path = "META-INF/MANIFEST.MF",
                 .mode = 0644},
        ModeCase{.title = "JarFolderWithAttributeZeroIsEnterable",
                 .entries = kJar,
                 .umask = "022",
                 .path = "META-INF",
                 .mode = 0755},
        ModeCase{.title = "JarFolderUnderAStrictMaskKeepsItsSearchBit",
                 .entries = kJar,
                 .umask = "177",
                 .path = "META-INF",
                 .mode = 0700},
        ModeCase{.title = "FolderOnlyOnThePathTakesTheMask",
                 .entries = kJar,
                 .umask = "022",
                 .path = "org/x",
                 .mode = 0755},
        ModeCase{.title = "FolderOnlyOnThePathUnderAStrictMask",
                 .entries = kJar,
                 .umask = "077",
                 .path = "org",
                 .mode = 0700},
        ModeCase{
            .title = "DosFile", .entries = kDos, .umask = "002", .path = "d/f.txt", .mode = 0664},
        ModeCase{.title = "DosFolder", .entries = kDos, .umask = "002", .path = "d", .mode = 0775},
        ModeCase{.title = "DosReadOnlyFile",
                 .entries = kDos,
                 .umask = "022",
                 .path = "ro.txt",
                 .mode = 0444},
        ModeCase{.title = "DosReadOnlyFolder",
                 .entries = kDos,
                 .umask = "022",
                 .path = "rod",
                 .mode = 0555},
        ModeCase{.title = "StoredUnixFileModeIsKept",
                 .entries = kUnix,
                 .umask = "077",
                 .path = "x/s",
                 .mode = 0750},
        ModeCase{.title = "StoredUnixFolderModeIsKept",
                 .entries = kUnix,
                 .umask = "077",
                 .path = "x",
                 .mode = 0750},
        ModeCase{.title = "StoredUnixPrivateFile",
                 .entries = kUnix,
                 .umask = "000",
                 .path = "x/p",
                 .mode = 0600},
        ModeCase{.title = "SetIdBitsOnlyOnRequest",
                 .entries = kSetId,
                 .umask = "022",
                 .path = "suid",
                 .mode = 0755,
                 .status = 1}),
    [](testing::TestParamInfo<ModeCase> const& info) { return std::string(info.param.title); });

// ---- damage is reported --------------------------------------------------

struct DamageCase {
    char const* title;
    char const* damage;  // python: turns the bytes b of a.zip into those of d.zip
    char const* code;    // the code every command that meets it reports
    int listStatus;      // list's exit status (headers that disagree list as they are)
};

class ZipdriveDamaged : public ZipdriveDamage, public testing::WithParamInterface<DamageCase> {};

TEST_P(ZipdriveDamaged, IsReportedAndNeverPasses) {
    DamageCase const& c = GetParam();
    python(std::string("z = zipfile.ZipFile('a.zip', 'w', zipfile.ZIP_DEFLATED)\n"
                       "z.writestr('one.txt', 'hello one\\n' * 50)\n"
                       "z.writestr('two.txt', 'second file\\n' * 40)\n"
                       "z.close()\n"
                       "b = bytearray(open('a.zip', 'rb').read())\n"
                       "l = headers(b, b'PK\\x03\\x04')\n"
                       "e = b.rfind(b'PK\\x05\\x06')\n") +
           c.damage + "\nopen('d.zip', 'wb').write(b)\n");
    std::string const code = std::string("(E") + c.code + ")";
    std::string out, err;
    EXPECT_EQ(zipdrive("list d.zip", &out, &err), c.listStatus) << err;
    if (c.listStatus) {
        EXPECT_NE(err.find(code), std::string::npos) << err;
    }
    EXPECT_NE(zipdrive("test d.zip", &out, &err), 0) << err;
    EXPECT_NE(err.find(code), std::string::npos) << err;
    EXPECT_NE(zipdrive("extract d.zip out", &out, &err), 0) << err;
    EXPECT_NE(err.find(code), std::string::npos) << err;
    // The undamaged archive passes all three.
    EXPECT_EQ(zipdrive("test a.zip", &out, &err), 0) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ZipdriveDamaged,
    testing::Values(DamageCase{.title = "LocalCrcDisagrees",
                               .damage = "struct.pack_into('<I', b, l[0] + 14, 0x12345678)",
                               .code = "1101",
                               .listStatus = 0},
                    DamageCase{.title = "LocalCompressedSizeDisagrees",
                               .damage = "struct.pack_into('<I', b, l[0] + 18, 3)",
                               .code = "1101",
                               .listStatus = 0},
                    DamageCase{.title = "LocalMethodDisagrees",
                               .damage = "struct.pack_into('<H', b, l[1] + 8, 0)",
                               .code = "1101",
                               .listStatus = 0},
                    DamageCase{.title = "EndRecordRemoved",
                               .damage = "b = b[:e]",
                               .code = "1103",
                               .listStatus = 1},
                    DamageCase{.title = "CutInHalfEndRecord",
                               .damage = "b = b[:-10]",
                               .code = "1103",
                               .listStatus = 1},
                    DamageCase{.title = "EndRecordSignatureDestroyed",
                               .damage = "b[e:e + 4] = b'XXXX'",
                               .code = "1103",
                               .listStatus = 1},
                    DamageCase{.title = "CutInsideTheLastEntrysData",
                               .damage = "b = b[:l[1] + 30 + 7 + 5]",
                               .code = "1112",
                               .listStatus = 1}),
    [](testing::TestParamInfo<DamageCase> const& info) { return std::string(info.param.title); });

// An entry whose data cannot be decoded, extracted over a file that is
// there: the old file stays as it was (bytes, mode, time), the next entry
// still arrives, and nothing else is left beside them. A good archive then
// replaces the file, so the run did mean to overwrite it.
TEST_F(ZipdriveDamage, ACorruptEntryOverAnExistingFileLeavesItAsItWas) {
    python(
        "z = zipfile.ZipFile('a.zip', 'w', zipfile.ZIP_DEFLATED)\n"
        "z.writestr('one.txt', 'hello one\\n' * 50)\n"
        "z.writestr('two.txt', 'second file\\n' * 40)\n"
        "z.close()\n"
        "b = bytearray(open('a.zip', 'rb').read())\n"
        "l = headers(b, b'PK\\x03\\x04')[0]\n"
        "n, e = struct.unpack_from('<HH', b, l + 26)\n"
        "b[l + 30 + n + e] = 0xFF\n"  // a block of the reserved type
        "open('d.zip', 'wb').write(b)\n");
    std::string const out = folder + "/out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    std::string const old = out + "/one.txt";
    writeFile(old, "old and good");
    ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
    struct timespec const times[2] = {{.tv_sec = 1000000000, .tv_nsec = 0},
                                      {.tv_sec = 1000000000, .tv_nsec = 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);

    std::string err;
    EXPECT_NE(zipdrive("extract d.zip out", nullptr, &err), 0);
    EXPECT_NE(err.find("(E402)"), std::string::npos) << err;
    EXPECT_EQ(readFile(old), "old and good");
    struct stat st;
    ASSERT_EQ(::stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    std::vector<std::string> names;
    for (auto const& e : std::filesystem::directory_iterator(out))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "two.txt"}));
    std::string second;
    for (int i = 0; i < 40; ++i)
        second += "second file\n";
    EXPECT_EQ(readFile(out + "/two.txt"), second);

    EXPECT_EQ(zipdrive("extract a.zip out", nullptr, &err), 0) << err;
    std::string first;
    for (int i = 0; i < 50; ++i)
        first += "hello one\n";
    EXPECT_EQ(readFile(old), first);
}

// ---- test checks what extraction would -----------------------------------

struct TestCase {
    char const* title;
    char const* make;  // shell: makes a.zip in the folder
    char const* code;  // what both test and extract report ("" when both pass)
};

class ZipdriveTestsAsItExtracts : public ZipdriveDamage,
                                  public testing::WithParamInterface<TestCase> {};

TEST_P(ZipdriveTestsAsItExtracts, TestFailsWhereExtractionFails) {
    TestCase const& c = GetParam();
    std::string err;
    if (std::string(c.make).find("zip -q") != std::string::npos && !onPath("zip"))
        GTEST_SKIP() << "zip is not installed";
    ASSERT_EQ(runIn(folder, c.make, nullptr, &err), 0) << "the fixture could not be made: " << err;
    std::string testErr, extractErr;
    int const tested = zipdrive("test a.zip", nullptr, &testErr);
    int const extracted = zipdrive("extract a.zip out", nullptr, &extractErr);
    EXPECT_EQ(tested, extracted) << testErr << extractErr;
    if (*c.code) {
        std::string const code = std::string("(E") + c.code + ")";
        EXPECT_NE(tested, 0);
        EXPECT_NE(testErr.find(code), std::string::npos) << testErr;
        EXPECT_NE(extractErr.find(code), std::string::npos) << extractErr;
    } else {
        EXPECT_EQ(tested, 0) << testErr;
    }
}

// python3 patches the version needed of both headers to 10.2 (102).
constexpr char kVersion102[] =
    "python3 -c \"import zipfile, struct\n"
    "zipfile.ZipFile('a.zip', 'w').writestr('new.txt', 'needs a newer reader')\n"
    "b = bytearray(open('a.zip', 'rb').read())\n"
    "struct.pack_into('<H', b, 4, 102)\n"
    "c = b.find(b'PK\\x01\\x02'); struct.pack_into('<H', b, c + 6, 102)\n"
    "open('a.zip', 'wb').write(b)\"";

INSTANTIATE_TEST_SUITE_P(
    Test, ZipdriveTestsAsItExtracts,
    testing::Values(TestCase{.title = "Plain",
                             .make = "python3 -c \"import zipfile; zipfile.ZipFile('a.zip', "
                                     "'w').writestr('a.txt', 'a')\"",
                             .code = ""},
                    TestCase{.title = "NeedsVersion10_2", .make = kVersion102, .code = "102"},
                    TestCase{.title = "EncryptedWithoutPassphrase",
                             .make = "echo secret > s.txt && zip -q -P pass a.zip s.txt",
                             .code = "8"}),
    [](testing::TestParamInfo<TestCase> const& info) { return std::string(info.param.title); });

// ---- control characters of names are shown escaped -------------------------

struct ControlCase {
    char const* title;
    char const* name;   // python literal of the stored name
    char const* shown;  // what the listing and the messages show
};

class ZipdriveControls : public ZipdriveDamage, public testing::WithParamInterface<ControlCase> {};

TEST_P(ZipdriveControls, NamesNeitherForgeRowsNorReachTheTerminal) {
    ControlCase const& c = GetParam();
    // The entry's CRC is damaged in both headers, so that test and extract
    // name it in a message.
    python(std::string("z = zipfile.ZipFile('a.zip', 'w')\n"
                       "z.writestr(") +
           c.name +
           ", 'data')\n"
           "z.writestr('after.txt', 'x')\n"
           "z.close()\n"
           "b = bytearray(open('a.zip', 'rb').read())\n"
           "good = struct.pack('<I', zlib.crc32(b'data'))\n"
           "b = b.replace(good, b'\\0\\0\\0\\0')\n"
           "open('a.zip', 'wb').write(b)\n");
    std::string out, err;
    ASSERT_EQ(zipdrive("list a.zip", &out, &err), 0) << err;
    std::vector<std::string> lines = testsupport::linesOf(out);
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> want = {std::string(c.shown) + "\t4\t00000000",
                                     "after.txt\t1\t" + crcText("x")};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want);
    for (char const* command : {"test a.zip", "extract a.zip out"}) {
        EXPECT_NE(zipdrive(command, nullptr, &err), 0) << command;
        EXPECT_NE(err.find(c.shown), std::string::npos) << command << ": " << err;
        // Every byte of standard error is printable but for the line ends.
        for (char const ch : err) {
            auto const u = static_cast<unsigned char>(ch);
            EXPECT_TRUE(ch == '\n' || (u >= 0x20 && u != 0x7F)) << command << ": " << int(u);
        }
        EXPECT_EQ(err.find("\xc2\x9b"), std::string::npos) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ZipdriveControls,
    testing::Values(ControlCase{.title = "ForgedListingRow",
                                .name = "'evil\\t1\\t00000000\\nfake.txt'",
                                .shown = "evil\\x091\\x0900000000\\x0afake.txt"},
                    ControlCase{.title = "EscapeSequence",
                                .name = "'\\x1b]0;owned\\x07\\x1b[2Jx.txt'",
                                .shown = "\\x1b]0;owned\\x07\\x1b[2Jx.txt"},
                    ControlCase{.title = "CarriageReturnAndDelete",
                                .name = "'ok.txt\\r\\x7fhidden'",
                                .shown = "ok.txt\\x0d\\x7fhidden"},
                    ControlCase{.title = "C1ControlInUtf8",
                                .name = "'csi\\u009b2J.txt'",
                                .shown = "csi\\x9b2J.txt"}),
    [](testing::TestParamInfo<ControlCase> const& info) { return std::string(info.param.title); });

// ---- a run stopped by a signal leaves no partial file ----------------------

struct StopCase {
    char const* title;
    int signal;
    bool existing;  // the target holds an old file, which must stay as it was
};

class ZipdriveStopped : public ZipdriveDamage, public testing::WithParamInterface<StopCase> {};

// A free target is written under its own name, one in use under a hidden
// temporary beside it: either way nothing of the entry may stay.
TEST_P(ZipdriveStopped, RemovesThePartialFileOfTheEntryBeingWritten) {
    int const signal = GetParam().signal;
    bool const existing = GetParam().existing;
    // One entry of 3 GiB of zeros, deflated by whole flushed pieces of 1 MiB
    // (each piece the same bytes), written header by header: 14 MB of
    // archive that takes a while to extract. Its CRC is never reached.
    python(R"PY(
chunk = bytes(1 << 20)
c = zlib.compressobj(1, zlib.DEFLATED, -15)
first = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
piece = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
assert c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH) == piece
count = 3072
tail = c.flush()
stored = len(first) + (count - 1) * len(piece) + len(tail)
size = count << 20
name = b'big.bin'
with open('big.zip', 'wb') as f:
    f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, 0, stored, size,
                        len(name), 0) + name)
    f.write(first)
    for i in range(count - 1): f.write(piece)
    f.write(tail)
    cd = f.tell()
    f.write(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, 0, 8, 0, 0x21, 0,
                        stored, size, len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name)
    end = f.tell()
    f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, end - cd, cd, 0))
)PY");
    std::string const out = folder + "/out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    if (existing) writeFile(out + "/big.bin", "old");
    pid_t const pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) _exit(126);
        std::freopen("/dev/null", "w", stderr);
        ::execl(ZIPDRIVE_PATH, "zipdrive", "extract", "big.zip", "out",
                static_cast<char*>(nullptr));
        _exit(127);
    }
    // Signal once the file being written is there; whatever happens, the
    // child ends.
    bool seen = false;
    int status = 0;
    bool ended = false;
    while (!seen && !ended) {
        size_t names = 0;
        for ([[maybe_unused]] auto const& e : std::filesystem::directory_iterator(out))
            ++names;
        seen = names > (existing ? 1u : 0u);
        if (!seen) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (!ended) {
        ASSERT_EQ(::kill(pid, signal), 0);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    ASSERT_TRUE(seen) << "zipdrive ended before its file was seen, status " << status;
    // Ended by the signal itself, after it cleaned up.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    std::vector<std::string> left;
    for (auto const& e : std::filesystem::directory_iterator(out))
        if (!existing || e.path().filename() != "big.bin")
            left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left.front();
    if (existing) {
        EXPECT_EQ(readFile(out + "/big.bin"), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ZipdriveStopped,
    testing::Values(StopCase{.title = "Term", .signal = SIGTERM, .existing = false},
                    StopCase{.title = "Int", .signal = SIGINT, .existing = false},
                    StopCase{.title = "TermOverAnOldFile", .signal = SIGTERM, .existing = true},
                    StopCase{.title = "IntOverAnOldFile", .signal = SIGINT, .existing = true}),
    [](testing::TestParamInfo<StopCase> const& info) { return std::string(info.param.title); });

// ---- long and deep names ---------------------------------------------------

struct DeepCase {
    char const* title;
    int entries;
    int depth;      // folders above each file
    int component;  // characters of each folder's name
    bool shared;    // the entries share their folders (else each its own chain)
};

class ZipdriveDeepNames : public ZipdriveDamage, public testing::WithParamInterface<DeepCase> {};

// Extraction keeps nothing per name for the rest of the run (its memory is
// measured in bench/); here the files must all arrive, under their full
// names, with folders made only on their paths.
TEST_P(ZipdriveDeepNames, EveryFileArrivesUnderItsFullName) {
    DeepCase const& c = GetParam();
    python("entries, depth, width, shared = " + std::to_string(c.entries) + ", " +
           std::to_string(c.depth) + ", " + std::to_string(c.component) + ", " +
           (c.shared ? "True" : "False") +
           "\n"
           "z = zipfile.ZipFile('a.zip', 'w')\n"
           "names = []\n"
           "for i in range(entries):\n"
           "    tag = 0 if shared else i\n"
           "    parts = [('%04d-%03d-' % (tag, k)).ljust(width, 'n') for k in range(depth)]\n"
           "    names.append('/'.join(parts) + '/f%d.txt' % i)\n"
           "    z.writestr(names[-1], 'file %d' % i)\n"
           "z.close()\n"
           "open('names.txt', 'w').write('\\n'.join(names))\n");
    std::string err;
    ASSERT_EQ(zipdrive("extract a.zip out", nullptr, &err), 0) << err;
    std::vector<std::string> const names = testsupport::linesOf(readFile(folder + "/names.txt"));
    ASSERT_EQ(names.size(), static_cast<size_t>(c.entries));
    int const root = ::open((folder + "/out").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(root, 0);
    size_t folders = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        // Reached component by component: the names pass PATH_MAX.
        int at = ::dup(root);
        std::string const& name = names[i];
        size_t start = 0;
        for (size_t slash; (slash = name.find('/', start)) != std::string::npos;
             start = slash + 1) {
            int const next =
                ::openat(at, name.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY);
            ::close(at);
            at = next;
            ASSERT_GE(at, 0) << name.substr(0, slash);
        }
        int const file = ::openat(at, name.substr(start).c_str(), O_RDONLY);
        ::close(at);
        ASSERT_GE(file, 0) << name.substr(start);
        char data[32] = {};
        ssize_t const got = ::read(file, data, sizeof data);
        ::close(file);
        EXPECT_EQ(std::string(data, got > 0 ? static_cast<size_t>(got) : 0),
                  "file " + std::to_string(i));
    }
    ::close(root);
    for (auto const& e : std::filesystem::recursive_directory_iterator(folder + "/out"))
        if (e.is_directory()) ++folders;
    EXPECT_EQ(folders, static_cast<size_t>(c.shared ? c.depth : c.entries * c.depth));
}

INSTANTIATE_TEST_SUITE_P(Deep, ZipdriveDeepNames,
                         testing::Values(DeepCase{.title = "LongNamesIn255Components",
                                                  .entries = 3,
                                                  .depth = 255,
                                                  .component = 250,
                                                  .shared = false},
                                         DeepCase{.title = "LongNamesSharingTheirFolders",
                                                  .entries = 16,
                                                  .depth = 255,
                                                  .component = 250,
                                                  .shared = true},
                                         DeepCase{.title = "ManyFilesTwentyDeepEachItsOwnChain",
                                                  .entries = 300,
                                                  .depth = 20,
                                                  .component = 8,
                                                  .shared = false}),
                         [](testing::TestParamInfo<DeepCase> const& info) {
                             return std::string(info.param.title);
                         });

// ---- paths deeper than the limit -----------------------------------------

struct DeepPathCase {
    char const* title;
    char const* format;  // "zip" (python's zipfile) or "pax" (python's tarfile)
    int depth;           // folders above the file
    bool fits;           // within the deepest path taken
};

class ZipdriveDeepPaths : public ZipdriveDamage, public testing::WithParamInterface<DeepPathCase> {
  protected:
    // The text of the file at name below the folder out, reached component
    // by component (the names pass PATH_MAX); "" when it cannot be opened.
    std::string readBelowOut(std::string const& name) {
        int at = ::open((folder + "/out").c_str(), O_RDONLY | O_DIRECTORY);
        size_t start = 0;
        for (size_t slash; at >= 0 && (slash = name.find('/', start)) != std::string::npos;
             start = slash + 1) {
            int const next =
                ::openat(at, name.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY);
            ::close(at);
            at = next;
        }
        if (at < 0) return "";
        int const file = ::openat(at, name.substr(start).c_str(), O_RDONLY);
        ::close(at);
        if (file < 0) return "";
        char data[64] = {};
        ssize_t const got = ::read(file, data, sizeof data);
        ::close(file);
        return std::string(data, got > 0 ? static_cast<size_t>(got) : 0);
    }
};

// A path is either taken whole (listed, tested, extracted under its full
// name) or refused whole with the name error naming it; it is never cut to
// fewer folders, which made its last folder the file and failed its check.
TEST_P(ZipdriveDeepPaths, IsTakenWholeOrRefusedWithItsNameError) {
    DeepPathCase const& c = GetParam();
    std::string const name = [&] {
        std::string n;
        for (int i = 0; i < c.depth; ++i)
            n += "d/";
        return n + "f.txt";
    }();
    bool const zip = std::string(c.format) == "zip";
    python(
        "import io, tarfile\n"
        "name = 'd/' * " +
        std::to_string(c.depth) +
        " + 'f.txt'\n"
        "entries = [('top.txt', b'top\\n'), (name, b'deep\\n')]\n" +
        (zip ? "z = zipfile.ZipFile('a', 'w', zipfile.ZIP_DEFLATED)\n"
               "for n, d in entries: z.writestr(n, d)\n"
               "z.close()\n"
             : "t = tarfile.open('a', 'w', format=tarfile.PAX_FORMAT)\n"
               "for n, d in entries:\n"
               "    i = tarfile.TarInfo(n); i.size = len(d); t.addfile(i, io.BytesIO(d))\n"
               "t.close()\n"));
    std::string const archive = zip ? "a.zip" : "a.tar";
    ASSERT_EQ(::rename((folder + "/a").c_str(), (folder + "/" + archive).c_str()), 0);

    for (char const* command : {"list", "test"}) {
        std::string out;
        std::string err;
        int const status = zipdrive(std::string(command) + " " + archive, &out, &err);
        if (c.fits) {
            EXPECT_EQ(status, 0) << command << ": " << err.substr(0, 300);
            if (std::string(command) == "list") {
                EXPECT_NE(out.find(name + "\t"), std::string::npos) << out.substr(0, 300);
            }
        } else {
            EXPECT_NE(status, 0) << command;
            EXPECT_NE(err.find("(E327)"), std::string::npos) << err.substr(0, 300);
            EXPECT_NE(err.find(name.substr(0, 2 * 2049)), std::string::npos)
                << command << ": " << err.substr(0, 300);
        }
    }
    std::string err;
    int const status = zipdrive("extract " + archive + " out", nullptr, &err);
    if (c.fits) {
        EXPECT_EQ(status, 0) << err.substr(0, 300);
        EXPECT_EQ(readBelowOut(name), "deep\n");
        EXPECT_EQ(readBelowOut("top.txt"), "top\n");
    } else {
        EXPECT_NE(status, 0);
        EXPECT_NE(err.find("(E327)"), std::string::npos) << err.substr(0, 300);
        // Nothing was made under a shortened name.
        EXPECT_EQ(readBelowOut(name.substr(0, 2 * 2048) + "d"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ZipdriveDeepPaths,
    testing::Values(
        DeepPathCase{.title = "Zip1000", .format = "zip", .depth = 1000, .fits = true},
        DeepPathCase{.title = "Zip1024", .format = "zip", .depth = 1024, .fits = true},
        DeepPathCase{.title = "Zip1025", .format = "zip", .depth = 1025, .fits = true},
        DeepPathCase{.title = "Zip2000", .format = "zip", .depth = 2000, .fits = true},
        DeepPathCase{.title = "Zip2048AtTheLimit", .format = "zip", .depth = 2048, .fits = true},
        DeepPathCase{.title = "Zip2049", .format = "zip", .depth = 2049, .fits = false},
        DeepPathCase{.title = "Zip5000", .format = "zip", .depth = 5000, .fits = false},
        DeepPathCase{.title = "Pax2000", .format = "pax", .depth = 2000, .fits = true},
        DeepPathCase{.title = "Pax2049", .format = "pax", .depth = 2049, .fits = false}),
    [](testing::TestParamInfo<DeepPathCase> const& info) { return std::string(info.param.title); });

}  // namespace
