// The read-only formats as a user meets them: .Z files of ncompress, ARJ
// archives of arj (every method, folders, volumes), LHA archives of jlha and
// the shared LHA fixtures, BinHex files of binhex, each listed, tested and
// extracted by velborc to the names, bytes, modes and times the peer's own
// extraction gives; damaged files end in an error and a non-zero exit with
// nothing outside the target.
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/CrcTable.h"
#include "tests/cli/VelborcHarness.h"
#include "tests/cli/VelborcTree.h"
#include "tests/support/RunCommand.h"

namespace {

namespace fs = std::filesystem;

using velborc::Case;
using velborc::expectSameTree;
using velborc::Outcome;
using velborc::Sandbox;

// Runs a command of the peers in folder of the sandbox, standard input from
// /dev/null; true when it succeeds.
bool peer(Sandbox const& box, std::string const& command, std::string const& folder = "w") {
    fs::create_directories(box.path(folder));
    int status = 0;
    testsupport::runShell(
        "cd '" + box.path(folder).string() + "' && { " + command + "; } </dev/null >/dev/null 2>&1",
        &status);
    return status == 0;
}

Outcome velborcIn(Sandbox const& box, std::vector<std::string> args) {
    return box.run(Case{.args = std::move(args), .workdir = "w"});
}

constexpr time_t kTime = 1700000000;

void setTime(fs::path const& path) {
    struct timeval times[2] = {{kTime, 0}, {kTime, 0}};
    lutimes(path.c_str(), times);
}

// A tree of text, noise, an empty file, a script, nested folders and a
// link, every time fixed.
void makeTree(Sandbox const& box, std::string const& root) {
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
        text += "line " + std::to_string(i * 7919 % 100003) + " of the report\n";
    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 70000; ++i) {
        x = x * 1103515245 + 12345;
        noise += static_cast<char>(x >> 24);
    }
    box.write({.path = root + "/a.txt", .content = "alpha\n"});
    box.write({.path = root + "/big.txt", .content = text});
    box.write({.path = root + "/noise.bin", .content = noise});
    box.write({.path = root + "/empty", .content = ""});
    box.write({.path = root + "/run.sh", .content = "#!/bin/sh\necho hi\n", .mode = 0755});
    box.write({.path = root + "/sub/deep/f.txt", .content = "deep\n"});
    fs::create_symlink("a.txt", box.path(root + "/link"));
    for (auto const& e : fs::recursive_directory_iterator(box.path(root)))
        setTime(e.path());
}

// velborc lists, tests and extracts archive (in w) into x, exit 0 each.
void expectReadsWhole(Sandbox const& box, std::string const& archive, std::string const& listed) {
    Outcome const view = velborcIn(box, {"-view", archive});
    EXPECT_EQ(view.exitCode, 0) << view.output;
    EXPECT_TRUE(view.holds(listed)) << view.output;
    Outcome const test = velborcIn(box, {"-test", archive});
    EXPECT_EQ(test.exitCode, 0) << test.output;
    fs::remove_all(box.path("x"));
    Outcome const extract = velborcIn(box, {"-extract", "-directories", archive, "../x/"});
    EXPECT_EQ(extract.exitCode, 0) << extract.output;
}

// -view, -test and -extract of an archive whose listing ends on damage at
// place: each names the archive and the place and exits 1; what lies
// before the damage is extracted.
void expectReadsUpToDamage(Sandbox const& box, std::string const& archive,
                           std::string const& place) {
    fs::remove_all(box.path("x"));
    for (std::vector<std::string> const& args : {std::vector<std::string>{"-view", archive},
                                                 {"-test", archive},
                                                 {"-extract", "-directories", archive, "../x/"}}) {
        SCOPED_TRACE(args[0]);
        Outcome const out = velborcIn(box, args);
        EXPECT_EQ(out.exitCode, 1) << out.output;
        EXPECT_TRUE(out.holds(archive + " is damaged at " + place)) << out.output;
    }
}

// ---- Unix compress ----------------------------------------------------------

TEST(VelborcOldFormats, CompressFilesOfEveryWidthAsNcompressReadsThem) {
    QZ_REQUIRE_PEERS("compress");
    struct Width {
        std::string options;
        size_t size;
    } const widths[] = {{"-b9", 1000},    {"-b9", 200000},  {"-b10", 200000}, {"-b11", 200000},
                        {"-b12", 200000}, {"-b13", 200000}, {"-b14", 200000}, {"-b15", 200000},
                        {"-b16", 200000}, {"-C", 200000}};
    for (Width const& w : widths) {
        SCOPED_TRACE(w.options + " " + std::to_string(w.size));
        Sandbox box;
        makeTree(box, "w/t");
        ASSERT_TRUE(peer(box, "head -c " + std::to_string(w.size) +
                                  " t/big.txt > data.txt && compress -c " + w.options +
                                  " data.txt > data.txt.Z && touch -d @1700000000 data.txt.Z"));
        // ncompress -b9 and -C write data that no reader takes once the
        // table fills (ncompress itself included): velborc must fail as
        // the peer does, never hand out something else.
        bool const peerReads = peer(box, "compress -dc data.txt.Z > peer.out");
        fs::remove_all(box.path("x"));
        Outcome const extract = velborcIn(box, {"-extract", "data.txt.Z", "../x/"});
        if (!peerReads) {
            EXPECT_NE(extract.exitCode, 0) << extract.output;
            EXPECT_FALSE(fs::exists(box.path("x/data.txt")));
            continue;
        }
        EXPECT_EQ(extract.exitCode, 0) << extract.output;
        EXPECT_EQ(box.read("x/data.txt"), box.read("w/peer.out"));
        struct stat info {};
        ASSERT_EQ(stat(box.path("x/data.txt").c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, kTime) << "the .Z file's time, as uncompress gives it";
        EXPECT_EQ(velborcIn(box, {"-test", "data.txt.Z"}).exitCode, 0);
        EXPECT_TRUE(velborcIn(box, {"-view", "data.txt.Z"}).holds("data.txt"));
    }
}

// ---- ARJ --------------------------------------------------------------------

TEST(VelborcOldFormats, ArjArchivesOfEveryMethodWithFolders) {
    QZ_REQUIRE_PEERS("arj");
    for (int method = 0; method <= 4; ++method) {
        SCOPED_TRACE(method);
        Sandbox box;
        makeTree(box, "w/t");
        std::string const m = std::to_string(method);
        ASSERT_TRUE(peer(box, "arj a -r -a1 -y -m" + m + " a.arj t"));
        ASSERT_TRUE(peer(box, "arj x -y ../w/a.arj", "p"));
        expectReadsWhole(box, "a.arj", "t/big.txt");
        expectSameTree(box.path("p"), box.path("x"));
    }
}

TEST(VelborcOldFormats, ArjVolumesReadAsOneArchive) {
    QZ_REQUIRE_PEERS("arj");
    Sandbox box;
    makeTree(box, "w/t");
    ASSERT_TRUE(peer(box, "arj a -r -a1 -y -m1 -v30k mv.arj t"));
    ASSERT_TRUE(fs::exists(box.path("w/mv.a02")));
    ASSERT_TRUE(peer(box, "arj x -v -y ../w/mv.arj", "p"));
    expectReadsWhole(box, "mv.arj", "t/noise.bin");
    expectSameTree(box.path("p"), box.path("x"));

    // A volume missing in the middle: asked for (standard input gives no
    // answer), named, and the run ends non-zero.
    fs::rename(box.path("w/mv.a01"), box.path("w/moved"));
    fs::remove_all(box.path("x"));
    Outcome const missing = velborcIn(box, {"-extract", "-directories", "mv.arj", "../x/"});
    EXPECT_NE(missing.exitCode, 0) << missing.output;
}

// ---- LHA --------------------------------------------------------------------

TEST(VelborcOldFormats, LhaArchivesOfJlhaAtEveryLevelAndMethod) {
    QZ_REQUIRE_PEERS("jlha", "lhasa");
    Sandbox box;
    makeTree(box, "w/t");
    std::string const files = "t/a.txt t/big.txt t/noise.bin t/empty t/run.sh t/sub/deep/f.txt";
    for (char const* options : {"a0", "a1", "a2", "ao5", "ao6", "ao7", "az"}) {
        SCOPED_TRACE(options);
        std::string const archive = std::string(options) + ".lzh";
        ASSERT_TRUE(peer(box, std::string("jlha ") + options + " " + archive + " " + files));
        fs::remove_all(box.path("p"));
        ASSERT_TRUE(peer(box, "lhasa x ../w/" + archive, "p"));
        expectReadsWhole(box, archive, "t/big.txt");
        expectSameTree(box.path("p"), box.path("x"));
    }
}

TEST(VelborcOldFormats, LhaArchiveSplitIntoVolumesReadsWhole) {
    QZ_REQUIRE_PEERS("jlha", "lhasa", "split");
    Sandbox box;
    makeTree(box, "w/t");
    ASSERT_TRUE(peer(box, "jlha a2 whole.lzh t/a.txt t/big.txt t/noise.bin t/sub/deep/f.txt"));
    ASSERT_TRUE(peer(box, "lhasa x ../w/whole.lzh", "p"));
    // Volumes cut at arbitrary bytes: set.lzh, set.l01, set.l02 ...
    ASSERT_TRUE(peer(box,
                     "split -b 25000 -d -a 2 whole.lzh part. && mv part.00 set.lzh && "
                     "for f in part.*; do mv $f set.l${f#part.}; done"));
    ASSERT_TRUE(fs::exists(box.path("w/set.l02")));
    expectReadsWhole(box, "set.lzh", "t/noise.bin");
    expectSameTree(box.path("p"), box.path("x"));
    fs::remove(box.path("w/set.l02"));
    fs::remove_all(box.path("x"));
    EXPECT_NE(velborcIn(box, {"-extract", "-directories", "set.lzh", "../x/"}).exitCode, 0);
}

// The shared fixtures (the folder "shared" beside the repository, or beside
// the folder of worktrees), decoded from uuencode.
fs::path fixturesFolder() {
    char const* const source = std::getenv("VELBORC_SOURCE_DIR");
    if (!source) return {};
    for (char const* up : {"..", "../.."}) {
        fs::path const candidate = fs::path(source) / up / "shared" / "fixtures" / "lha";
        if (fs::is_directory(candidate)) return candidate;
    }
    return {};
}

TEST(VelborcOldFormats, LhaFixturesAsLhasaExtractsThem) {
    QZ_REQUIRE_PEERS("lhasa", "uudecode");
    fs::path const fixtures = fixturesFolder();
    if (fixtures.empty()) {
        if (testsupport::inCI()) FAIL() << "the shared LHA fixtures are missing (CI=true)";
        GTEST_SKIP() << "the shared LHA fixtures are missing";
    }
    struct Fixture {
        char const* name;
        bool lhasaWhole;               // velborc gives exactly lhasa's tree
        char const* damage = nullptr;  // where the listing ends on damage
    } const kFixtures[] = {
        {"bugfix_0", true},
        {"filename_cp932", true},
        {"filename_utf16", true},
        {"header0", true},
        {"header1", true},
        {"header2", true},
        {"lh0", true},
        {"lh6", true},
        {"lh7", true},
        {"withjunk", true},
        // Levels 0 to 2, then a level-3 header of an impossible size that
        // ends the walk, told as damage; entries of the same name are kept
        // under numbered names, where lhasa writes one over the other and
        // then fails.
        {"oversize_header", false, "offset 1185"},
    };
    for (Fixture const& f : kFixtures) {
        SCOPED_TRACE(f.name);
        Sandbox box;
        std::string const file = std::string("test_read_format_lha_") + f.name + ".lzh";
        ASSERT_TRUE(
            peer(box, "uudecode -o " + file + " '" + (fixtures / (file + ".uu")).string() + "'"));
        ASSERT_TRUE(peer(box, "lhasa x ../w/" + file, "p") || !f.lhasaWhole);
        if (f.damage)
            expectReadsUpToDamage(box, file, f.damage);
        else
            expectReadsWhole(box, file, "");
        if (f.lhasaWhole) {
            expectSameTree(box.path("p"), box.path("x"));
            continue;
        }
        // The entries of levels 0 to 2, whose copies lhasa wrote one over
        // the other: the bytes and links of the first ones, the copies
        // beside them.
        for (char const* path : {"file1", "file2"}) {
            EXPECT_EQ(box.read(std::string("x/") + path), box.read(std::string("p/") + path));
            EXPECT_EQ(box.read(std::string("x/") + path + "(2)"),
                      box.read(std::string("p/") + path));
        }
        EXPECT_EQ(fs::read_symlink(box.path("x/dir2/symlink1")), "../file1");
        EXPECT_EQ(fs::read_symlink(box.path("x/dir2/symlink2(1)")), "../file2");
    }
    // Level 3 is not read; a link without target is refused, nothing made.
    for (char const* name : {"header3", "symlink_missing_target"}) {
        SCOPED_TRACE(name);
        Sandbox box;
        std::string const file = std::string("test_read_format_lha_") + name + ".lzh";
        ASSERT_TRUE(
            peer(box, "uudecode -o " + file + " '" + (fixtures / (file + ".uu")).string() + "'"));
        Outcome const out = velborcIn(box, {"-extract", "-directories", file, "../x/"});
        EXPECT_NE(out.exitCode, 0) << out.output;
        EXPECT_TRUE(velborc::treeAt(box.path("x")).empty());
    }
}

// ---- BinHex -----------------------------------------------------------------

TEST(VelborcOldFormats, BinHexFilesAsHexbinDecodesTheirDataFork) {
    QZ_REQUIRE_PEERS("binhex", "hexbin");
    Sandbox box;
    makeTree(box, "w/t");
    // binhex's own banner line is not the BinHex 4.0 one the reader looks
    // for; the file is given the standard banner.
    ASSERT_TRUE(peer(box,
                     "cp t/big.txt report.txt && binhex -d report.txt > raw.hqx && "
                     "{ echo '(This file must be converted with BinHex 4.0)'; "
                     "tail -n +2 raw.hqx; } > report.hqx"));
    ASSERT_TRUE(peer(box, "hexbin -d ../w/report.hqx", "p"));
    expectReadsWhole(box, "report.hqx", "report.txt");
    EXPECT_EQ(box.read("x/report.txt"), box.read("p/report.txt.data"));
    EXPECT_EQ(box.read("x/report.txt"), box.read("w/t/big.txt"));
    // As binhex writes it, without the standard banner: not recognised.
    EXPECT_NE(velborcIn(box, {"-extract", "raw.hqx", "../y/"}).exitCode, 0);
}

// ---- damage -----------------------------------------------------------------

uint32_t load32(std::string const& b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
void store(std::string& b, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<char>(value >> (8 * i));
}

// The data CRC of the ARJ file named name flipped, its header's CRC made
// right again: only the data's check can find it.
void flipArjDataCrc(std::string& archive, std::string const& name) {
    size_t const at = archive.find(name);
    size_t const header = archive.rfind("\x60\xEA", at);
    size_t const size = static_cast<unsigned char>(archive[header + 2]) |
                        static_cast<unsigned char>(archive[header + 3]) << 8;
    size_t const basic = header + 4;
    store(archive, basic + 20, load32(archive, basic + 20) ^ 0x01000000u, 4);
    store(archive, basic + size,
          qzcrc32(archive.data() + basic, static_cast<uint32_t>(size), 0xFFFFFFFFu) ^ 0xFFFFFFFFu,
          4);
}

// The same for the first entry of a level-2 LHA archive (CRC-16 at 21, the
// header's own CRC in its first extended header, type 0).
void flipLhaDataCrc(std::string& archive) {
    archive[21] = static_cast<char>(archive[21] ^ 0x10);
    size_t const total =
        static_cast<unsigned char>(archive[0]) | static_cast<unsigned char>(archive[1]) << 8;
    ASSERT_EQ(archive[26], '\0') << "a header CRC first";
    archive[27] = archive[28] = 0;
    uint16_t crc = 0;
    for (size_t i = 0; i < total; ++i) {
        crc ^= static_cast<unsigned char>(archive[i]);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    store(archive, 27, crc, 2);
}

// Every file below root, by path relative to it.
std::vector<std::string> filesBelow(fs::path const& root) {
    std::vector<std::string> out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         it != fs::recursive_directory_iterator(); it.increment(error))
        if (!it->is_directory()) out.push_back(fs::relative(it->path(), root).string());
    return out;
}

TEST(VelborcOldFormats, DamagedFilesEndInAnErrorWithNothingOutsideTheTarget) {
    QZ_REQUIRE_PEERS("arj", "jlha", "binhex");
    Sandbox box;
    makeTree(box, "w/t");
    ASSERT_TRUE(peer(box, "arj a -r -y -m1 a.arj t/big.txt t/noise.bin"));
    ASSERT_TRUE(peer(box, "jlha a2 l.lzh t/big.txt t/noise.bin"));
    ASSERT_TRUE(peer(box,
                     "binhex -d t/big.txt | tail -n +2 > raw.hqx && "
                     "{ echo '(This file must be converted with BinHex 4.0)'; "
                     "cat raw.hqx; } > b.hqx"));
    struct Damage {
        char const* archive;
        char const* kind;
        long at;   // an offset, or negative: from the end
        bool cut;  // cut there, else flip the byte's bits
    } const damages[] = {
        {"a.arj", "cut in the main header", 20, true},
        {"a.arj", "cut in a local header", 60, true},
        {"a.arj", "cut in the data", 30000, true},
        {"a.arj", "cut before the end marker", -10, true},
        {"a.arj", "flipped header byte", 70, false},
        {"a.arj", "flipped data byte", 20000, false},
        {"a.arj", "flipped data CRC", 0, false},  // made below
        {"l.lzh", "cut in a header", 10, true},
        {"l.lzh", "cut in the data", 20000, true},
        {"l.lzh", "flipped header byte", 12, false},
        {"l.lzh", "flipped data byte", 20000, false},
        {"l.lzh", "flipped data CRC", 0, false},  // made below
        {"b.hqx", "cut in the header", 60, true},
        {"b.hqx", "cut in the data fork", 20000, true},
        {"b.hqx", "flipped header character", 60, false},
        {"b.hqx", "flipped data character", 20000, false},
    };
    for (Damage const& d : damages) {
        SCOPED_TRACE(std::string(d.archive) + ": " + d.kind);
        std::string bytes = box.read(std::string("w/") + d.archive);
        long const at = d.at < 0 ? static_cast<long>(bytes.size()) + d.at : d.at;
        ASSERT_LT(static_cast<size_t>(at), bytes.size());
        if (std::string(d.kind) == "flipped data CRC") {
            if (d.archive[0] == 'a') {
                flipArjDataCrc(bytes, "t/big.txt");
            } else {
                flipLhaDataCrc(bytes);
            }
        } else if (d.cut) {
            bytes.resize(static_cast<size_t>(at));
        } else if (d.archive[0] == 'b') {
            // A character of the alphabet for another one.
            bytes[at] = bytes[at] == 'A' ? 'B' : 'A';
        } else {
            bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        }
        std::string const name = std::string("d.") + (d.archive + 2);
        box.write({.path = "w/" + name, .content = bytes});
        fs::remove_all(box.path("x"));
        Outcome const out = velborcIn(box, {"-extract", "-directories", name, "../x/"});
        EXPECT_NE(out.exitCode, 0) << out.output;
        for (std::string const& path : filesBelow(box.dir())) {
            bool const inside = path.rfind("x/", 0) == 0 || path.rfind("w/", 0) == 0 ||
                                path.rfind(".velborc", 0) == 0;
            EXPECT_TRUE(inside) << path << " outside the target";
        }
        EXPECT_NE(velborcIn(box, {"-test", name}).exitCode, 0);
    }
}

}  // namespace
