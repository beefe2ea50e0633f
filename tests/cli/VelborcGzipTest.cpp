// gzip files as a user reads them, judged by gzip and pigz: a tar in gzip
// made of several members lists and extracts every entry, as GNU tar does;
// a changed size, a trailer cut short and a damaged later member (of a
// .tgz or a .gz) make -test and -extract end non-zero with the damage
// named, where gzip -t and pigz -t refuse the file too. A tar in gzip or
// bzip2 is made under either of its names, and a nameless one-stream file
// read from standard input gives an entry named "data". A cut file lists
// what decodes before the cut and tells the cut.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using namespace velborc;

#define REQUIRE_PEER(tool)                                                  \
    do {                                                                    \
        if (!testsupport::onPath(tool)) {                                   \
            if (testsupport::inCI()) FAIL() << tool << " is not installed"; \
            GTEST_SKIP() << tool << " is not installed";                    \
        }                                                                   \
    } while (0)

std::string shell(Sandbox const& box, std::string const& command, int* status = nullptr) {
    return testsupport::runShell("cd '" + box.dir().string() + "' && " + command + " 2>&1", status);
}

// Every file under a folder with its bytes' digest, one line each, sorted.
std::string treeOf(Sandbox const& box, std::string const& folder) {
    return shell(box, "cd '" + folder +
                          "' && find . -type f | LC_ALL=C sort | while read -r p; do "
                          "echo \"$p $(md5sum < \"$p\" | cut -c1-32)\"; done");
}

// 42 files of bytes that hardly compress, so that the tar of them (about
// 940 KB) is split into members inside an entry.
void makeTar(Sandbox const& box) {
    uint32_t seed = 12345;
    for (int i = 1; i <= 42; ++i) {
        std::string bytes;
        for (int n = 0; n < i * 1000 + 7; ++n) {
            seed = seed * 1103515245u + 12345u;
            bytes += static_cast<char>(seed >> 24);
        }
        box.write({"tt/f" + std::to_string(i), bytes});
    }
    int status = 0;
    std::string const made = shell(box, "tar cf t.tar tt && head -c 300000 t.tar > s.bin", &status);
    ASSERT_EQ(status, 0) << made;
}

// The members of one gzip file: the tar cut into two, or whole and then
// a member of zero blocks after its end.
std::string const kSplit =
    "head -c 200000 t.tar | TOOL > x.tgz && tail -c +200001 t.tar | TOOL >> x.tgz";
std::string const kZerosAfter = "TOOL < t.tar > x.tgz && head -c 10240 /dev/zero | TOOL >> x.tgz";
std::string const kTwice = "TOOL < s.bin > x.gz && TOOL < s.bin >> x.gz";

struct GzipFile {
    char const* title;
    std::string make;     // TOOL is gzip -n or pigz -n
    char const* archive;  // x.tgz or x.gz
    // The damage done to the file after: a byte flipped, counted from the
    // end (1 the last), and bytes cut from the end.
    size_t flipFromEnd = 0;
    size_t cutFromEnd = 0;
    char const* named = nullptr;  // how -test names the damage; null: sound
};

GzipFile const kFiles[] = {
    {.title = "TarInTwoMembers", .make = kSplit, .archive = "x.tgz"},
    {.title = "TarThenZeroMember", .make = kZerosAfter, .archive = "x.tgz"},
    {.title = "TarSizeChanged",
     .make = kSplit,
     .archive = "x.tgz",
     .flipFromEnd = 4,
     .named = "fails CRC check"},
    {.title = "TarTrailerCutTo5",
     .make = kSplit,
     .archive = "x.tgz",
     .cutFromEnd = 3,
     .named = "fails CRC check"},
    {.title = "TarTrailerCutTo4",
     .make = kSplit,
     .archive = "x.tgz",
     .cutFromEnd = 4,
     .named = "fails CRC check"},
    {.title = "TarSecondMemberDamaged",
     .make = kSplit,
     .archive = "x.tgz",
     .flipFromEnd = 5000,
     .named = "VELBOR: (W"},
    {.title = "MemberAfterTarCrcWrong",
     .make = kZerosAfter,
     .archive = "x.tgz",
     .flipFromEnd = 8,
     .named = "fails CRC check"},
    {.title = "FileInTwoMembers", .make = kTwice, .archive = "x.gz"},
    {.title = "FileSizeChanged",
     .make = kTwice,
     .archive = "x.gz",
     .flipFromEnd = 4,
     .named = "fails CRC check"},
    {.title = "FileTrailerCutTo5",
     .make = kTwice,
     .archive = "x.gz",
     .cutFromEnd = 3,
     .named = "fails CRC check"},
    {.title = "FileTrailerCutTo4",
     .make = kTwice,
     .archive = "x.gz",
     .cutFromEnd = 4,
     .named = "fails CRC check"},
    {.title = "FileSecondMemberCrcWrong",
     .make = kTwice,
     .archive = "x.gz",
     .flipFromEnd = 8,
     .named = "fails CRC check"},
};

class GzipFiles : public testing::TestWithParam<GzipFile> {};

TEST_P(GzipFiles, ReadWholeAndDamageNamedAsTheToolsJudge) {
    REQUIRE_PEER("gzip");
    REQUIRE_PEER("pigz");
    REQUIRE_PEER("tar");
    GzipFile const& c = GetParam();
    bool const tgz = std::string(c.archive) == "x.tgz";
    for (char const* tool : {"gzip -n", "pigz -n"}) {
        SCOPED_TRACE(tool);
        Sandbox box;
        makeTar(box);
        std::string make = c.make;
        for (size_t at = make.find("TOOL"); at != std::string::npos; at = make.find("TOOL"))
            make.replace(at, 4, tool);
        int status = 0;
        std::string const made = shell(box, make, &status);
        ASSERT_EQ(status, 0) << made;
        std::string bytes = box.read(c.archive);
        ASSERT_GT(bytes.size(), c.flipFromEnd + c.cutFromEnd);
        if (c.flipFromEnd) bytes[bytes.size() - c.flipFromEnd] ^= 0x10;
        bytes.resize(bytes.size() - c.cutFromEnd);
        box.write({c.archive, bytes});
        bool const sound = c.named == nullptr;
        for (char const* judge : {"gzip -t ", "pigz -t "}) {
            std::string const verdict = shell(box, judge + std::string(c.archive), &status);
            EXPECT_EQ(status == 0, sound) << judge << verdict;
        }

        Outcome const tested = box.run(Case{.args = {"-test", c.archive}});
        EXPECT_EQ(tested.exitCode == 0, sound) << tested.output;
        if (!sound) {
            EXPECT_TRUE(tested.holds(c.named)) << tested.output;
        }

        Outcome const extracted = box.run(Case{.args = {"-extract", c.archive, "out/"}});
        EXPECT_EQ(extracted.exitCode == 0, sound) << extracted.output;
        if (!sound) continue;
        if (tgz) {
            shell(box, "mkdir ref && tar xf t.tar -C ref");
            EXPECT_EQ(treeOf(box, "out"), treeOf(box, "ref"));
            Outcome const viewed = box.run(Case{.args = {"-view", c.archive}});
            EXPECT_EQ(viewed.exitCode, 0) << viewed.output;
            // Every file GNU tar lists, each on a line of its own.
            std::string const listed = shell(box, "tar tf t.tar | grep -v '/$'");
            size_t files = 0;
            for (size_t from = 0, at = listed.find('\n'); at != std::string::npos;
                 from = at + 1, at = listed.find('\n', from), ++files)
                EXPECT_TRUE(viewed.holds(listed.substr(from, at + 1 - from)))
                    << listed.substr(from, at - from) << " not listed\n"
                    << viewed.output;
            EXPECT_EQ(files, 42u) << listed;
        } else {
            std::string const once = box.read("s.bin");
            EXPECT_TRUE(box.read("out/x") == once + once) << box.read("out/x").size() << " bytes";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, GzipFiles, testing::ValuesIn(kFiles),
                         [](auto const& info) { return std::string(info.param.title); });

// A member header written by hand (python3's zlib), since no tool writes a
// header CRC or the reserved flag bits: the flag byte, whether the header
// CRC is right, what follows the member, and gzip's verdict (0 sound, 1
// refused, 2 a warning). gzip refuses what it cannot trust and warns of
// bytes after the data that are not zeros; so do we, keeping the data only
// where gzip keeps it.
struct GzipHeader {
    char const* title;
    unsigned flags = 0x08;
    bool crcRight = true;
    char const* after = "b''";  // a python3 expression of the bytes after
    int gzipStatus = 0;
    char const* named = nullptr;  // how -test names the fault
};

GzipHeader const kHeaders[] = {
    {.title = "HeaderCrcRight", .flags = 0x0A},
    {.title = "HeaderCrcWrong",
     .flags = 0x0A,
     .crcRight = false,
     .gzipStatus = 1,
     .named = "Invalid archive format"},
    {.title = "ReservedBit20", .flags = 0x28, .gzipStatus = 1, .named = "Invalid archive format"},
    {.title = "ReservedBit40", .flags = 0x48, .gzipStatus = 1, .named = "Invalid archive format"},
    {.title = "ReservedBit80", .flags = 0x88, .gzipStatus = 1, .named = "Invalid archive format"},
    {.title = "SecondHeaderCrcWrong",
     .after = "member(0x0A, False)",
     .gzipStatus = 1,
     .named = "Bad data"},
    {.title = "TrailingGarbage",
     .after = "b'trailing garbage'",
     .gzipStatus = 2,
     .named = "Trailing garbage"},
    {.title = "TrailingZeros", .after = "bytes(1000)"},
};

class GzipHeaders : public testing::TestWithParam<GzipHeader> {};

TEST_P(GzipHeaders, JudgedAsGzipJudges) {
    REQUIRE_PEER("gzip");
    GzipHeader const& c = GetParam();
    Sandbox box;
    std::string const maker =
        "/usr/bin/python3 -c \"\nimport struct, sys, zlib\n"
        "d = b'hello\\n'\n"
        "def member(flags, right):\n"
        "    h = bytes([0x1F, 0x8B, 8, flags]) + bytes(4) + bytes([0, 3])\n"
        "    if flags & 8: h += b'a.txt' + bytes(1)\n"
        "    if flags & 2: h += struct.pack('<H', (zlib.crc32(h) & 0xFFFF) ^ (0 if right else 1))\n"
        "    c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
        "    return h + c.compress(d) + c.flush() + struct.pack('<II', zlib.crc32(d), len(d))\n"
        "sys.stdout.buffer.write(member(" +
        std::to_string(c.flags) + ", " + (c.crcRight ? "True" : "False") + ") + " + c.after +
        ")\n\" > x.gz";
    int status = 0;
    std::string const made = shell(box, maker, &status);
    ASSERT_EQ(status, 0) << made;
    std::string const verdict = shell(box, "gzip -t x.gz", &status);
    ASSERT_TRUE(WIFEXITED(status)) << verdict;
    ASSERT_EQ(WEXITSTATUS(status), c.gzipStatus) << verdict;

    Outcome const tested = box.run(Case{.args = {"-test", "x.gz"}});
    EXPECT_EQ(tested.exitCode == 0, c.gzipStatus == 0) << tested.output;
    if (c.named) {
        EXPECT_TRUE(tested.holds(c.named)) << tested.output;
    }
    Outcome const extracted = box.run(Case{.args = {"-extract", "x.gz", "out/"}});
    EXPECT_EQ(extracted.exitCode == 0, c.gzipStatus == 0) << extracted.output;
    // Kept where gzip -d keeps it: all but the refused files.
    auto const kept = extracted.filesAfter.find("out/a.txt");
    EXPECT_EQ(kept != extracted.filesAfter.end(), c.gzipStatus != 1) << extracted.output;
    if (kept != extracted.filesAfter.end()) {
        EXPECT_EQ(kept->second, "hello\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Crafted, GzipHeaders, testing::ValuesIn(kHeaders),
                         [](auto const& info) { return std::string(info.param.title); });

// GNU tar's members d/link (a link to the folder d/sub), d/link/f below
// it, then d/zz: -test judges all three, in a plain tar as through gzip or
// bzip2, where the member below the link once ended the run.
struct LinkTar {
    char const* archive;
    char const* tarFlags;  // GNU tar's
};

LinkTar const kLinkTars[] = {
    {.archive = "x.tar", .tarFlags = "cf"},
    {.archive = "x.tgz", .tarFlags = "czf"},
    {.archive = "x.tbz", .tarFlags = "cjf"},
};

TEST(TarBelowLink, TestJudgesEveryMember) {
    REQUIRE_PEER("tar");
    REQUIRE_PEER("gzip");
    REQUIRE_PEER("bzip2");
    for (LinkTar const& c : kLinkTars) {
        SCOPED_TRACE(c.archive);
        Sandbox box;
        int status = 0;
        std::string const made =
            shell(box,
                  std::string("mkdir -p d/sub && echo a > d/sub/f && ln -s sub d/link && echo z > "
                              "d/zz && tar ") +
                      c.tarFlags + " " + c.archive + " d/link d/link/f d/zz && tar tf " + c.archive,
                  &status);
        ASSERT_EQ(status, 0) << made;
        ASSERT_EQ(made, "d/link\nd/link/f\nd/zz\n");
        Outcome const tested = box.run(Case{.args = {"-test", c.archive}});
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
        for (char const* member : {"d/link ", "d/link/f ", "d/zz "})
            EXPECT_TRUE(tested.holds(std::string("Testing: ") + member)) << tested.output;
        EXPECT_FALSE(tested.holds("VELBOR: (")) << tested.output;
    }
}

// A gzip file cut inside its deflate data, read from its name and from
// standard input: a tar in it lists the members GNU tar lists before the
// cut, a lone file is listed without the size its last bytes would give;
// either way the cut is told and the run fails, as gzip -t fails.
struct GzipCut {
    char const* title;
    char const* make;     // from t.tar
    char const* archive;  // the name read, or "-" for standard input
    bool tar;             // a tar inside
};

// The tar's last bytes: no tar header at their start.
constexpr char const* kNoTar = "tail -c 300000 t.tar | gzip -n > x.gz";

GzipCut const kCuts[] = {
    {.title = "TarByName", .make = "gzip -n < t.tar > x.tgz", .archive = "x.tgz", .tar = true},
    {.title = "TarOnStandardInput", .make = "gzip -n < t.tar > x.tgz", .archive = "-", .tar = true},
    {.title = "FileByName", .make = kNoTar, .archive = "x.gz", .tar = false},
    {.title = "FileOnStandardInput", .make = kNoTar, .archive = "-", .tar = false},
};

TEST(GzipCuts, WhatDecodesBeforeTheCutIsListedAndTheCutTold) {
    REQUIRE_PEER("gzip");
    REQUIRE_PEER("tar");
    for (GzipCut const& c : kCuts) {
        SCOPED_TRACE(c.title);
        Sandbox box;
        makeTar(box);
        int status = 0;
        std::string const made = shell(box, c.make, &status);
        ASSERT_EQ(status, 0) << made;
        std::string const file = c.tar ? "x.tgz" : "x.gz";
        std::string bytes = box.read(file);
        bytes.resize(bytes.size() * 2 / 5);
        box.write({file, bytes});
        shell(box, "gzip -t " + file, &status);
        EXPECT_NE(status, 0);

        bool const piped = std::string(c.archive) == "-";
        Case run{.args = {"-view", c.archive}};
        if (piped) run.input = bytes;
        Outcome const viewed = box.run(run);
        EXPECT_EQ(viewed.exitCode, 1) << viewed.output;
        EXPECT_TRUE(viewed.holds(std::string(piped ? "-" : file) + " is damaged at offset "))
            << viewed.output;
        if (!c.tar) {
            // Nothing but the entry itself, of a size not known.
            EXPECT_TRUE(viewed.holds("       ? Deflate")) << viewed.output;
            continue;
        }
        shell(box, "{ tar tzf x.tgz 2>/dev/null; } > cut.names", &status);
        EXPECT_NE(status, 0);
        std::string const listed = shell(box, "grep -v '/$' cut.names");
        // The first member GNU tar no longer lists.
        std::string const lost = shell(box, "tar tf t.tar | grep -v -x -F -f cut.names | head -1");
        size_t files = 0;
        for (size_t from = 0, at = listed.find('\n'); at != std::string::npos;
             from = at + 1, at = listed.find('\n', from), ++files) {
            std::string line(1, ' ');
            line += listed.substr(from, at + 1 - from);
            EXPECT_TRUE(viewed.holds(line)) << line << " not listed\n" << viewed.output;
        }
        ASSERT_GT(files, 1u) << listed;
        // Nor does velborc.
        ASSERT_FALSE(lost.empty());
        std::string line(1, ' ');
        line += lost;
        EXPECT_FALSE(viewed.holds(line)) << lost << viewed.output;
    }
}

// -add makes a tar inside gzip or bzip2 under the two-extension names as
// under the short ones, the tar named after the archive; GNU tar reads it.
struct TarName {
    char const* archive;
    char const* tarName = nullptr;  // the name gzip -lN shows; null for bzip2
};

TarName const kTarNames[] = {
    {.archive = "x.tar.gz", .tarName = "x.tar"},
    {.archive = "X.TAR.GZ", .tarName = "X.TAR"},
    {.archive = "x.tgz", .tarName = "x.tar"},
    {.archive = "x.tar.bz2"},
    {.archive = "x.tar.bz"},
    {.archive = "x.tbz"},
};

TEST(TarLayerNames, EitherNameMakesATarInside) {
    REQUIRE_PEER("tar");
    REQUIRE_PEER("gzip");
    REQUIRE_PEER("bzip2");
    for (TarName const& c : kTarNames) {
        SCOPED_TRACE(c.archive);
        Sandbox box;
        box.write({"a.txt", "alpha\n"});
        box.write({"b.txt", "beta\n"});
        Outcome const added = box.run(Case{.args = {"-add", c.archive, "a.txt", "b.txt"}});
        EXPECT_EQ(added.exitCode, 0) << added.output;
        int status = 0;
        std::string const listed = shell(box, std::string("tar tf ") + c.archive, &status);
        EXPECT_EQ(status, 0) << listed;
        EXPECT_EQ(listed, "a.txt\nb.txt\n");
        if (c.tarName) {
            std::string const member = shell(box, std::string("gzip -lN ") + c.archive);
            EXPECT_TRUE(member.ends_with(std::string(" ") + c.tarName + "\n")) << member;
        }
    }
}

// A one-stream file without a name of its own, from standard input: its
// entry is "data" on every run; a stored name is kept.
struct NamelessInput {
    char const* tool;
    char const* make;  // writes in.bin from a.txt
    char const* entry;
};

NamelessInput const kNamelessInputs[] = {
    {.tool = "gzip", .make = "gzip -n -c a.txt > in.bin", .entry = "data"},
    {.tool = "bzip2", .make = "bzip2 -c a.txt > in.bin", .entry = "data"},
    {.tool = "compress", .make = "compress -c a.txt > in.bin", .entry = "data"},
    {.tool = "gzip", .make = "gzip -N -c a.txt > in.bin", .entry = "a.txt"},
};

TEST(NamelessInputs, FromStandardInputAreNamedData) {
    for (NamelessInput const& c : kNamelessInputs) {
        SCOPED_TRACE(c.make);
        if (!testsupport::onPath(c.tool)) {
            if (testsupport::inCI()) ADD_FAILURE() << c.tool << " is not installed";
            continue;
        }
        Sandbox box;
        box.write({"a.txt", "alpha\n"});
        int status = 0;
        std::string const made = shell(box, c.make, &status);
        ASSERT_EQ(status, 0) << made;
        std::string const bytes = box.read("in.bin");
        for (char const* out : {"o1/", "o2/"}) {
            Outcome const extracted = box.run(Case{.args = {"-extract", "-", out}, .input = bytes});
            EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
            std::vector<std::string> entries;
            for (auto const& [path, content] : extracted.filesAfter)
                if (path.rfind(out, 0) == 0) entries.push_back(path.substr(3) + ": " + content);
            EXPECT_EQ(entries, std::vector<std::string>{std::string(c.entry) + ": alpha\n"})
                << extracted.output;
        }
    }
}

}  // namespace
