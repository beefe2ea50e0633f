// Entries whose data fails its check, extracted as users extract them: one
// rule for every kind of entry (stored and deflated by python3, traditional
// encryption by zip, WinZip AES by 7z, strong encryption by this program),
// each with one byte of its data flipped. The failure is named (W4), the
// run fails, and the bad bytes are never left behind: a file that was there
// keeps its bytes, and none is made where there was none, whether the
// archive is named or read from standard input. And an entry read from
// standard input is stored with the mode a new file of the user gets.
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
