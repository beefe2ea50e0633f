// Damaged files that a reader must not pass as sound, from the damage folder
// of the shared fixtures or made here by the peers: -test and -extract name
// the damage and exit non-zero, extraction writes what is sound and nothing
// else, nowhere outside its target, and a peer that judges the file names
// the same damage.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"
#include "tests/support/SharedFixtures.h"

namespace {

namespace fs = std::filesystem;

using velborc::Case;
using velborc::Outcome;
using velborc::Sandbox;

// Runs a command in the sandbox's folder w; its output with its errors.
std::string shellIn(Sandbox const& box, std::string const& command, int* status = nullptr) {
    fs::create_directories(box.path("w"));
    return testsupport::runShell(
        "cd '" + box.path("w").string() + "' && { " + command + "; } </dev/null 2>&1", status);
}

using Files = std::map<std::string, std::string>;

// The regular files of a run's sandbox below folder, by path from there.
Files filesBelow(Outcome const& run, std::string const& folder) {
    Files below;
    for (auto const& [path, bytes] : run.filesAfter)
        if (path.rfind(folder, 0) == 0) below[path.substr(folder.size())] = bytes;
    return below;
}

std::string repeated(std::string const& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

struct Damaged {
    char const* label;
    char const* fixture = nullptr;  // uuencoded, in the damage folder; null: made
    char const* make = nullptr;     // run in w after the fixture is decoded there
    char const* archive;            // the file read, in w
    char const* told;               // what -test and -extract say of the damage
    char const* names = nullptr;    // the entry they name with it
    Files sound{};                  // what -extract writes (regular files)
    char const* peer = nullptr;     // a peer's command on the archive; null: none judges it
    char const* peerTells = nullptr;
};

TEST(VelborcDamagedInput, DamageIsNamedAndOnlyWhatIsSoundIsWritten) {
    QZ_REQUIRE_PEERS("uudecode", "gunzip", "tar", "bzip2", "bsdtar", "7z");
    std::string const goodContent = repeated("GOOD CONTENT\n", 20);
    Damaged const rows[] = {
        // A byte of a level-2 header under its 6-byte CRC header: a size
        // that would drop the member after it, a name that would rename it.
        {.label = "LHA size under a 6-byte header CRC",
         .fixture = "lha2-hcrc6-size-flip.lzh",
         .archive = "lha2-hcrc6-size-flip.lzh",
         .told = "Invalid archive format",
         .peer = "bsdtar -tf lha2-hcrc6-size-flip.lzh",
         .peerTells = "LHa header CRC error"},
        {.label = "LHA name under a 6-byte header CRC",
         .fixture = "lha2-hcrc6-name-flip.lzh",
         .archive = "lha2-hcrc6-name-flip.lzh",
         .told = "Invalid archive format",
         .peer = "bsdtar -tf lha2-hcrc6-name-flip.lzh",
         .peerTells = "LHa header CRC error"},
        // The CRC of the end-of-archive header: the archive does not end as
        // its writer ended it.
        {.label = "RAR 5 end-of-archive header CRC",
         .fixture = "rar5-endblock-crc-flip.rar",
         .archive = "rar5-endblock-crc-flip.rar",
         .told = "rar5-endblock-crc-flip.rar is damaged at offset 101",
         .sound = {{"helloworld.txt", "hello libarchive test suite!\n"}},
         .peer = "7z t rar5-endblock-crc-flip.rar",
         .peerTells = "Headers Error"},
        // A child link to no relocated folder: the folder's stand-in (an
        // empty file to the codec library) is refused, the relocated folder
        // stays where the image holds it.
        {.label = "Rock Ridge CL past the image",
         .fixture = "cl-huge.iso.gz",
         .make = "gunzip cl-huge.iso.gz",
         .archive = "cl-huge.iso",
         .told = "Name or link target is damaged in the archive:",
         .names = "a/b/c/d/e/f/g/h",
         .sound = {{"rr_moved/h/i/j/k/deep.txt", "deep\n"}, {"top.txt", "top\n"}}},
        {.label = "Rock Ridge CL at its own parent",
         .fixture = "cl-parent.iso.gz",
         .make = "gunzip cl-parent.iso.gz",
         .archive = "cl-parent.iso",
         .told = "Name or link target is damaged in the archive:",
         .names = "a/b/c/d/e/f/g/h",
         .sound = {{"rr_moved/h/i/j/k/deep.txt", "deep\n"}, {"top.txt", "top\n"}},
         .peer = "bsdtar -tf cl-parent.iso",
         .peerTells = "Invalid Rockridge CL"},
        // Garbage after the compressed layer of a tar: the members are whole.
        {.label = "tgz with garbage after its gzip member",
         .fixture = "tgz-trail-junk.tgz",
         .archive = "tgz-trail-junk.tgz",
         .told = "Trailing garbage after the compressed data ignored",
         .sound = {{"ok.txt", "ok\n"}, {"b.txt", goodContent}, {"z.txt", "last\n"}},
         .peer = "tar -tzf tgz-trail-junk.tgz",
         .peerTells = "trailing garbage ignored"},
        {.label = "tbz with garbage after its bzip2 stream",
         .make = "printf 'alpha\\n' > a.txt && tar -cjf t.tbz a.txt && rm a.txt && "
                 "printf 'GARBAGE!GARBAGE!' >> t.tbz",
         .archive = "t.tbz",
         .told = "Trailing garbage after the compressed data ignored",
         .sound = {{"a.txt", "alpha\n"}},
         .peer = "bzip2 -t t.tbz",
         .peerTells = "trailing garbage after EOF ignored"},
        // The same bytes after a lone bzip2 file: its data is whole.
        {.label = "bz2 with garbage after its stream",
         .make = "printf 'alpha\\n' > a.txt && bzip2 a.txt && printf 'GARBAGE!' >> a.txt.bz2",
         .archive = "a.txt.bz2",
         .told = "Trailing garbage after the compressed data ignored",
         .sound = {{"a.txt", "alpha\n"}},
         .peer = "bzip2 -t a.txt.bz2",
         .peerTells = "trailing garbage after EOF ignored"},
    };
    for (Damaged const& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box;
        if (row.fixture) {
            fs::path const uu =
                testsupport::sharedFixtures("damage") / (std::string(row.fixture) + ".uu");
            if (!fs::exists(uu)) {
                if (testsupport::inCI()) FAIL() << uu << " is missing (CI=true)";
                GTEST_SKIP() << uu << " is missing";
            }
            int status = 0;
            std::string const decoded =
                shellIn(box, "uudecode -o '" + std::string(row.fixture) + "' '" + uu.string() + "'",
                        &status);
            ASSERT_EQ(status, 0) << decoded;
        }
        if (row.make) {
            int status = 0;
            std::string const made = shellIn(box, row.make, &status);
            ASSERT_EQ(status, 0) << made;
        }
        if (row.peer) {
            std::string const judged = shellIn(box, row.peer);
            EXPECT_NE(judged.find(row.peerTells), std::string::npos) << judged;
        }

        Outcome const test = box.run(Case{.args = {"-test", row.archive}, .workdir = "w"});
        EXPECT_NE(test.exitCode, 0) << test.output;
        EXPECT_TRUE(test.holds(row.told)) << test.output;
        EXPECT_TRUE(!row.names || test.holds(row.names)) << test.output;
        EXPECT_FALSE(test.holds("Unknown exception")) << test.output;

        Outcome const extract = box.run(
            Case{.args = {"-extract", "-directories", row.archive, "../x/"}, .workdir = "w"});
        EXPECT_NE(extract.exitCode, 0) << extract.output;
        EXPECT_TRUE(extract.holds(row.told)) << extract.output;
        EXPECT_TRUE(!row.names || extract.holds(row.names)) << extract.output;
        EXPECT_EQ(filesBelow(extract, "x/"), row.sound) << extract.output;
        // Nothing written beside the target, the archive left as it was.
        EXPECT_EQ(filesBelow(extract, "w/"), filesBelow(test, "w/"));
        EXPECT_EQ(extract.filesAfter.size(), test.filesAfter.size() + row.sound.size());
    }
}

// Zeros after a tar's compressed layer are padding (what a tape's record
// leaves), as gzip and GNU tar take them: no warning, every member read.
TEST(VelborcDamagedInput, ZerosAfterACompressedLayerArePadding) {
    QZ_REQUIRE_PEERS("tar", "gzip", "bzip2");
    struct Layer {
        char const* tarFlag;
        char const* archive;
    };
    for (Layer const& layer :
         {Layer{.tarFlag = "-z", .archive = "t.tgz"}, Layer{.tarFlag = "-j", .archive = "t.tbz"}}) {
        SCOPED_TRACE(layer.archive);
        Sandbox box;
        std::string const archive = layer.archive;
        int status = 0;
        std::string const made =
            shellIn(box,
                    "printf 'alpha\\n' > a.txt && tar -c " + std::string(layer.tarFlag) + " -f " +
                        archive + " a.txt && rm a.txt && head -c 4096 /dev/zero >> " + archive,
                    &status);
        ASSERT_EQ(status, 0) << made;
        Outcome const extract =
            box.run(Case{.args = {"-extract", archive, "../x/"}, .workdir = "w"});
        EXPECT_EQ(extract.exitCode, 0) << extract.output;
        EXPECT_FALSE(extract.holds("Trailing garbage")) << extract.output;
        EXPECT_EQ(filesBelow(extract, "x/"), (Files{{"a.txt", "alpha\n"}})) << extract.output;
    }
}

}  // namespace
