// Entries whose data fails its check, extracted as users extract them: one
// rule for every kind of entry (stored and deflated by python3, traditional
// encryption by zip, WinZip AES by 7z, strong encryption by this program),
// each with one byte of its data flipped. The failure is named (W4), the
// run fails, and the bad bytes are never left behind: a file that was there
// keeps its bytes, and none is made where there was none, whether the
// archive is named or read from standard input. And an entry read from
// standard input is stored with the mode a new file of the user gets.
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::runShell;
using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

constexpr char kKept[] = "the good copy\n";
constexpr char kPassphrase[] = "pw-of-the-test";

// Lines of text of some 4 KB: stored as they are at level 0, so that a
// flipped byte changes the data and not the structure of a deflate stream.
std::string entryText() {
    std::string text;
    for (int i = 0; i < 160; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + " of the entry text\n";
    return text;
}

struct Kind {
    char const* name;
    char const* peer;         // the program that writes the archive; "" for this one
    char const* make;         // run in w/, which holds s.txt; writes d.zip
    char const* method = "";  // what this program's own -add is given instead
};

// python3's zipfile writes the plain entries (deflate at level 0: stored
// blocks), zip traditional encryption, 7z WinZip AES-256.
Kind const kKinds[] = {
    {.name = "Stored",
     .peer = "python3",
     .make = "python3 -c \"import zipfile; zipfile.ZipFile('d.zip', 'w', zipfile.ZIP_STORED)"
             ".write('s.txt')\""},
    {.name = "Deflated",
     .peer = "python3",
     .make = "python3 -c \"import zipfile; zipfile.ZipFile('d.zip', 'w', zipfile.ZIP_DEFLATED, "
             "compresslevel=0).write('s.txt')\""},
    {.name = "Traditional", .peer = "zip", .make = "zip -q -0 -P pw-of-the-test d.zip s.txt"},
    {.name = "Aes",
     .peer = "7z",
     .make = "7z a -tzip -mem=AES256 -mx=0 -ppw-of-the-test d.zip s.txt >/dev/null"},
    {.name = "Strong", .peer = "", .make = "", .method = "-cryptalgorithm=aes,256"},
};

// The byte halfway into the first entry's stored data (behind its local
// header, name and extra field) is flipped: past any encryption header and
// before any trailer.
constexpr char kFlip[] = R"(python3 - <<'EOF'
import struct
b = bytearray(open('d.zip', 'rb').read())
n, e = struct.unpack('<HH', b[26:30])
size = struct.unpack('<I', b[18:22])[0]
b[30 + n + e + size // 2] ^= 0x20
open('d.zip', 'wb').write(b)
EOF)";

struct Way {
    char const* name;
    bool existing;  // w/out/s.txt holds kKept before the run
    bool onInput;   // the archive is read from standard input ("-")
};

Way const kWays[] = {
    {.name = "OverAKeptFile", .existing = true, .onInput = false},
    {.name = "IntoAnEmptyFolder", .existing = false, .onInput = false},
    {.name = "OverAKeptFileFromInput", .existing = true, .onInput = true},
    {.name = "IntoAnEmptyFolderFromInput", .existing = false, .onInput = true},
};

class VelborcFailedCheck : public ::testing::TestWithParam<std::tuple<Kind, Way>> {};

TEST_P(VelborcFailedCheck, NeverLeavesItsBytesBehind) {
    auto const& [kind, way] = GetParam();
    if (*kind.peer) QZ_REQUIRE_PEER(kind.peer);
    QZ_REQUIRE_PEER("python3");
    Sandbox box;
    std::string const text = entryText();
    box.write(File{.path = "w/s.txt", .content = text});
    if (*kind.peer) {
        int status = -1;
        std::string const said =
            runShell("cd '" + box.path("w").string() + "' && " + kind.make + " 2>&1", &status);
        ASSERT_EQ(status, 0) << said;
    } else {
        Outcome const made =
            box.run(Case{.args = {"-add", "-store", std::string("-passphrase=") + kPassphrase,
                                  kind.method, "d.zip", "s.txt"},
                         .workdir = "w"});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    int status = -1;
    std::string const said =
        runShell("exec 2>&1; cd '" + box.path("w").string() + "' && " + kFlip, &status);
    ASSERT_EQ(status, 0) << said;
    std::filesystem::remove(box.path("w/s.txt"));
    if (way.existing) box.write(File{.path = "w/out/s.txt", .content = kKept});

    Case extract{.args = {"-extract", "-overwrite=all", std::string("-passphrase=") + kPassphrase,
                          way.onInput ? "-" : "d.zip", "out/"},
                 .workdir = "w"};
    if (way.onInput) extract.input = box.read("w/d.zip");
    Outcome const run = box.run(extract);
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.holds("VELBOR: (W4) Warning! File fails CRC check: out/s.txt")) << run.output;
    EXPECT_FALSE(run.holds("Unknown exception")) << run.output;
    if (way.existing) {
        EXPECT_EQ(box.read("w/out/s.txt"), kKept) << run.output;
    } else {
        EXPECT_FALSE(box.exists("w/out/s.txt")) << run.output;
    }
    // Nor a temporary of it beside the target.
    for (auto const& [path, content] : run.filesAfter)
        if (path.rfind("w/out/", 0) == 0 && path != "w/out/s.txt")
            ADD_FAILURE() << path << " was left behind\n" << run.output;
}

INSTANTIATE_TEST_SUITE_P(Rows, VelborcFailedCheck,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::ValuesIn(kWays)),
                         [](auto const& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

struct ModeRow {
    char const* name;
    char const* umask;
    char const* listed;  // zipinfo's mode column for the entry "-"
};

ModeRow const kModeRows[] = {
    {.name = "Umask022", .umask = "022", .listed = "-rw-r--r--"},
    {.name = "Umask077", .umask = "077", .listed = "-rw-------"},
    {.name = "Umask002", .umask = "002", .listed = "-rw-rw-r--"},
};

class VelborcInputMode : public ::testing::TestWithParam<ModeRow> {};

// printf hi | velborc -add a.zip - : the entry "-" is no file of the disk,
// so it gets what a file the user made now would get (0666 less the umask),
// never a mode writable by all.
TEST_P(VelborcInputMode, TheEntryFromStandardInputHasTheModeOfANewFile) {
    ModeRow const& row = GetParam();
    QZ_REQUIRE_PEER("zipinfo");
    Sandbox box;
    Outcome const run = box.run(Case{
        .args = {"-add", "a.zip", "-"},
        .input = "hi",
        .workdir = "",
        .wrapper = {"/bin/sh", "-c", std::string("umask ") + row.umask + " && exec \"$@\"", "sh"}});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::string const listing = runShell("zipinfo '" + box.path("a.zip").string() + "' 2>&1");
    std::string line;
    for (std::string const& l : testsupport::linesOf(listing))
        if (l.size() > 2 && l.compare(l.size() - 2, 2, " -") == 0) line = l;
    ASSERT_FALSE(line.empty()) << listing;
    EXPECT_EQ(line.substr(0, 10), row.listed) << listing;
}

INSTANTIATE_TEST_SUITE_P(Rows, VelborcInputMode, ::testing::ValuesIn(kModeRows),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The same rule for the other formats that check their data: LHA and ARJ
// entries stored by their own tools, with a byte of the data flipped, and a
// gzip file whose CRC-32 in the trailer is flipped. Extracted over a file
// that is there, the file keeps its bytes.
struct OtherFormat {
    char const* name;
    char const* peer;
    char const* make;  // run in w/, which holds s.txt; writes the archive d.<ext>, damaged
    char const* archive;
};

OtherFormat const kOtherFormats[] = {
    {.name = "Lha",
     .peer = "lha",
     .make = "lha azq d.lzh s.txt && python3 -c \"b = bytearray(open('d.lzh', 'rb').read()); "
             "b[len(b) // 2] ^= 0x20; open('d.lzh', 'wb').write(b)\"",
     .archive = "d.lzh"},
    {.name = "Arj",
     .peer = "arj",
     .make = "arj a -m0 -y d.arj s.txt >/dev/null && python3 -c \"b = bytearray(open('d.arj', "
             "'rb').read()); b[len(b) // 2] ^= 0x20; open('d.arj', 'wb').write(b)\"",
     .archive = "d.arj"},
    {.name = "Gzip",
     .peer = "gzip",
     .make = "gzip -c s.txt > s.txt.gz && python3 -c \"b = bytearray(open('s.txt.gz', "
             "'rb').read()); b[-8] ^= 1; open('s.txt.gz', 'wb').write(b)\"",
     .archive = "s.txt.gz"},
};

class VelborcFailedCheckOther : public testing::TestWithParam<OtherFormat> {};

TEST_P(VelborcFailedCheckOther, NeverReplacesTheFileThatWasThere) {
    OtherFormat const& row = GetParam();
    if (!testsupport::onPath(row.peer) || !testsupport::onPath("python3"))
        GTEST_SKIP() << row.peer << " is missing";
    Sandbox box;
    box.write(File{.path = "w/s.txt", .content = entryText()});
    int status = -1;
    std::string const made =
        runShell("cd '" + box.path("w").string() + "' && " + row.make, &status);
    ASSERT_EQ(status, 0) << made;
    box.write(File{.path = "w/out/s.txt", .content = kKept});
    Outcome const run =
        box.run(Case{.args = {"-extract", "-overwrite=all", row.archive, "out/"}, .workdir = "w"});
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.holds("(W4) Warning! File fails CRC check")) << run.output;
    EXPECT_EQ(box.read("w/out/s.txt"), kKept) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Formats, VelborcFailedCheckOther, testing::ValuesIn(kOtherFormats),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// What a failed check leaves where the entries would go, run as a user runs
// it: every way of kWays, the archive named or read from standard input,
// over kept entries or into an empty folder. Each row names the peer that
// judges the same damaged archive, which must refuse it too.
struct Damaged {
    char const* name;
    std::vector<char const*> peers;  // make and judge the archive, with python3
    char const* make;   // run in w/, which holds key/ when the row signs; writes d.<ext>
    char const* judge;  // run in w/: the peer's own verdict on the damaged archive
    char const* archive;
    std::vector<char const*> warnings;  // in the output
    struct Entry {
        char const* name;   // in out/
        bool link = false;  // a symbolic link
    };
    std::vector<Entry> entries;
    char const* key = "";  // the option that gives the signer's key
};

// The rows by name in the tests' names and failures.
void PrintTo(Damaged const& row, std::ostream* out) {
    *out << row.name;
}
void PrintTo(Way const& way, std::ostream* out) {
    *out << way.name;
}

// What is under out/ for an entry before the run: a symbolic link to
// kKeptLink for a link, else kKept.
constexpr char kKeptLink[] = "kept.txt";

class VelborcFailedCheckKeeps : public ::testing::TestWithParam<std::tuple<Damaged, Way>> {};

// The output of the damaged archive's one entry, or of its members.
TEST_P(VelborcFailedCheckKeeps, WhatWasThereAndMakesNothingNew) {
    auto const& [row, way] = GetParam();
    QZ_REQUIRE_PEER("python3");
    for (char const* peer : row.peers)
        QZ_REQUIRE_PEER(peer);
    Sandbox box;
    std::filesystem::create_directories(box.path("w/out"));
    std::string const w = box.path("w").string();
    int status = -1;
    std::string said = runShell("cd '" + w + "' && (" + row.make + "\n) 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    said = runShell("cd '" + w + "' && (" + row.judge + "\n) 2>&1", &status);
    ASSERT_NE(status, 0) << "the peer takes the damaged archive\n" << said;
    if (way.existing) {
        for (Damaged::Entry const& entry : row.entries) {
            if (entry.link)
                std::filesystem::create_symlink(kKeptLink, box.path("w/out/") += entry.name);
            else
                box.write(File{.path = std::string("w/out/") + entry.name, .content = kKept});
        }
    }
    Case extract{.args = {"-extract", "-overwrite=all", "-passphrase=pw-of-the-test"},
                 .workdir = "w"};
    if (*row.key) extract.args.push_back(row.key);
    extract.args.insert(extract.args.end(), {way.onInput ? "-" : row.archive, "out/"});
    if (way.onInput) extract.input = box.read(std::string("w/") + row.archive);
    Outcome const outcome = box.run(extract);
    EXPECT_NE(outcome.exitCode, 0) << outcome.output;
    for (char const* warning : row.warnings)
        EXPECT_TRUE(outcome.holds(warning)) << warning << "\n" << outcome.output;
    EXPECT_FALSE(outcome.holds("Unknown exception")) << outcome.output;
    for (Damaged::Entry const& entry : row.entries) {
        std::filesystem::path const at = box.path("w/out/") += entry.name;
        std::error_code error;
        bool const there = std::filesystem::symlink_status(at, error).type() !=
                           std::filesystem::file_type::not_found;
        if (!way.existing) {
            EXPECT_FALSE(there) << entry.name << " was made\n" << outcome.output;
        } else if (entry.link) {
            EXPECT_EQ(std::filesystem::read_symlink(at, error).string(), kKeptLink)
                << entry.name << "\n"
                << outcome.output;
        } else {
            EXPECT_EQ(box.read(std::string("w/out/") + entry.name), kKept) << entry.name << "\n"
                                                                           << outcome.output;
        }
    }
    // Nor a temporary of one beside the targets.
    for (std::filesystem::directory_entry const& left :
         std::filesystem::directory_iterator(box.path("w/out"))) {
        std::string const name = left.path().filename().string();
        bool const entry = std::any_of(row.entries.begin(), row.entries.end(),
                                       [&](Damaged::Entry const& e) { return name == e.name; });
        if (!entry) ADD_FAILURE() << name << " was left behind\n" << outcome.output;
    }
}

// A symbolic link as zip -y stores it: the target text is the entry's
// data, stored; its last byte is flipped (for the encrypted link, a byte
// of the encrypted text).
constexpr char kLinkFlip[] = R"(python3 - <<'EOF'
import struct, zipfile
info = zipfile.ZipFile('d.zip').infolist()[0]
b = bytearray(open('d.zip', 'rb').read())
n, e = struct.unpack('<HH', b[info.header_offset + 26:info.header_offset + 30])
b[info.header_offset + 30 + n + e + info.compress_size - 1] ^= 0x01
open('d.zip', 'wb').write(b)
EOF)";

// A tar of two files and a link under gzip with stored blocks (zlib level
// 0): the member's text changed as it stands, so that the deflate data
// stays sound and only the gzip CRC tells. Under bzip2 the block CRC is
// flipped: the data decodes as it was and only the check fails. The link,
// made from its header alone, came through the same layer.
constexpr char kTarMembers[] =
    "mkdir -p m && printf 'GOOD CONTENT\\n' > m/bad.txt && printf 'other file\\n' > m/a.txt && "
    "ln -s a.txt m/lnk && tar -C m -cf d.tar a.txt bad.txt lnk";
constexpr char kGzipChanged[] = R"(python3 - <<'EOF'
import gzip, zlib, struct
data = open('d.tar', 'rb').read()
c = zlib.compressobj(0, zlib.DEFLATED, -15)
body = c.compress(data) + c.flush()
tgz = b'\x1f\x8b\x08\x00\0\0\0\0\x00\x03' + body + struct.pack('<II', zlib.crc32(data), len(data))
assert gzip.decompress(tgz) == data
open('d.tgz', 'wb').write(tgz.replace(b'GOOD', b'EVIL'))
EOF)";
constexpr char kBzip2Flipped[] = R"(python3 - <<'EOF'
import bz2
b = bytearray(bz2.compress(open('d.tar', 'rb').read()))
assert b[4:10] == bytes.fromhex('314159265359')
b[10] ^= 0x01  # the first block's CRC
open('d.tbz', 'wb').write(b)
EOF)";

// A message gpg signs without compression (one-pass signature, literal
// data, signature), its text changed, and then one of the packets that
// pair up around the data taken away.
constexpr char kSignedKey[] =
    "mkdir -m 700 key && export GNUPGHOME=\"$PWD/key\" && "
    "G='gpg --batch --no-tty --quiet --pinentry-mode loopback' && "
    "$G --passphrase '' --quick-gen-key 'Signer <signer@example.org>' rsa2048 sign never && "
    "$G --export signer@example.org > key/signer.pgp && "
    "printf 'the signed text GOOD\\n' > f.txt && "
    "$G -o s.gpg -z 0 -u signer@example.org -s f.txt && rm f.txt && "
    "gpgconf --kill all";
constexpr char kWithoutPacket[] = R"(python3 - "$DROP" <<'EOF'
import sys
b = open('s.gpg', 'rb').read()
packets, at = [], 0
while at < len(b):
    ctb = b[at]
    assert ctb & 0x80 and not ctb & 0x40, 'old-format packets from gpg'
    tag, kind = (ctb >> 2) & 0x0F, ctb & 3
    size = {0: 1, 1: 2, 2: 4}[kind]
    length = int.from_bytes(b[at + 1:at + 1 + size], 'big')
    end = at + 1 + size + length
    packets.append((tag, b[at:end]))
    at = end
assert [t for t, _ in packets] == [4, 11, 2], packets
kept = [p.replace(b'GOOD', b'EVIL') for t, p in packets if t != int(sys.argv[1])]
open('d.gpg', 'wb').write(b''.join(kept))
EOF)";

std::string const kLinkMake =
    std::string("ln -s target.txt lnk && zip -q -y d.zip lnk && ") + kLinkFlip;
std::string const kCryptLinkMake =
    std::string("ln -s target.txt lnk && zip -q -y -P pw-of-the-test d.zip lnk && ") + kLinkFlip;
// gpg's verdict, and its agent for the test's key stopped.
constexpr char kGpgVerify[] =
    "export GNUPGHOME=\"$PWD/key\"; gpg --batch --verify d.gpg; s=$?; gpgconf --kill all; exit $s";
std::string const kTgzMake = std::string(kTarMembers) + " && " + kGzipChanged;
std::string const kTbzMake = std::string(kTarMembers) + " && " + kBzip2Flipped;
std::string const kNoSignatureMake = std::string(kSignedKey) + " && DROP=2 && " + kWithoutPacket;
std::string const kNoOnePassMake = std::string(kSignedKey) + " && DROP=4 && " + kWithoutPacket;

// What the rows of one kind of archive share.
std::vector<char const*> const kLinkFails = {"VELBOR: (W4) Warning! File fails CRC check: out/lnk"};
std::vector<Damaged::Entry> const kLinkEntry = {{.name = "lnk", .link = true}};
std::vector<char const*> const kMembersFail = {
    "VELBOR: (W4) Warning! File fails CRC check: out/bad.txt",
    "VELBOR: (W4) Warning! File fails CRC check: lnk"};
std::vector<Damaged::Entry> const kMembers = {
    {.name = "a.txt"}, {.name = "bad.txt"}, {.name = "lnk", .link = true}};
std::vector<char const*> const kSignatureFails = {
    "VELBOR: (W110) Warning! Signature fails over the data, file not kept: out/f.txt"};
std::vector<Damaged::Entry> const kSignedEntry = {{.name = "f.txt"}};
constexpr char kSignerKey[] = "-pgppublickey=key/signer.pgp";

Damaged const kDamaged[] = {
    {.name = "ZipLink",
     .peers = {"zip", "unzip"},
     .make = kLinkMake.c_str(),
     .judge = "unzip -tq d.zip",
     .archive = "d.zip",
     .warnings = kLinkFails,
     .entries = kLinkEntry},
    {.name = "EncryptedZipLink",
     .peers = {"zip", "unzip"},
     .make = kCryptLinkMake.c_str(),
     .judge = "unzip -tq -P pw-of-the-test d.zip",
     .archive = "d.zip",
     .warnings = kLinkFails,
     .entries = kLinkEntry},
    {.name = "TarUnderGzip",
     .peers = {"tar", "gzip"},
     .make = kTgzMake.c_str(),
     .judge = "tar -xzf d.tgz -O",
     .archive = "d.tgz",
     .warnings = kMembersFail,
     .entries = kMembers},
    {.name = "TarUnderBzip2",
     .peers = {"tar", "bzip2"},
     .make = kTbzMake.c_str(),
     .judge = "tar -xjf d.tbz -O",
     .archive = "d.tbz",
     .warnings = kMembersFail,
     .entries = kMembers},
    {.name = "SignedWithoutItsSignature",
     .peers = {"gpg", "gpgconf"},
     .make = kNoSignatureMake.c_str(),
     .judge = kGpgVerify,
     .archive = "d.gpg",
     .warnings = kSignatureFails,
     .entries = kSignedEntry,
     .key = kSignerKey},
    {.name = "SignedWithoutItsOnePassPacket",
     .peers = {"gpg", "gpgconf"},
     .make = kNoOnePassMake.c_str(),
     .judge = kGpgVerify,
     .archive = "d.gpg",
     .warnings = kSignatureFails,
     .entries = kSignedEntry,
     .key = kSignerKey},
};

INSTANTIATE_TEST_SUITE_P(Rows, VelborcFailedCheckKeeps,
                         ::testing::Combine(::testing::ValuesIn(kDamaged),
                                            ::testing::ValuesIn(kWays)),
                         [](auto const& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
