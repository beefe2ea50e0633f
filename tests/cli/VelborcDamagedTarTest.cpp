// Damaged tar and LHA archives as users meet them: GNU tar or python3 makes
// the archive, the test damages it. A listing that ends on damage is a
// warning naming the archive and the place, exit 1, in -view, -test and
// -extract (what lies before the damage is still read); -delete refuses
// rather than write an archive that drops the lost members. GNU sparse
// members, not supported, are no damage.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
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

// Runs a peer's command in the sandbox's folder w; its exit status.
int peer(Sandbox const& box, std::string const& command) {
    fs::create_directories(box.path("w"));
    int status = 0;
    testsupport::runShell(
        "cd '" + box.path("w").string() + "' && { " + command + "; } </dev/null >/dev/null 2>&1",
        &status);
    return status;
}

Outcome velborcIn(Sandbox const& box, std::vector<std::string> args) {
    return box.run(Case{.args = std::move(args), .workdir = "w"});
}

// python3 writes w/<name> with tarfile: the members a.txt, then second
// (made by the snippet's expression, a TarInfo t with its data d), then
// c.txt.
std::string tarfileMaker(std::string const& name, std::string const& format,
                         std::string const& second) {
    return "/usr/bin/python3 -c \"\nimport io, tarfile\n"
           "out = tarfile.open('" +
           name + "', 'w', format=tarfile." + format +
           ", encoding='latin-1')\n"
           "def add(t, d):\n    t.size = len(d); t.mtime = 1700000000\n"
           "    out.addfile(t, io.BytesIO(d))\n"
           "add(tarfile.TarInfo('a.txt'), b'alpha\\n')\n" +
           second + "\nadd(tarfile.TarInfo('c.txt'), b'gamma\\n')\nout.close()\n\"";
}

// The header block at offset given a new checksum: the unsigned sum, or
// the signed one old writers stored.
void resum(std::string& bytes, size_t offset, bool signedSum) {
    long sum = 8 * ' ';
    for (size_t i = 0; i < 512; ++i)
        if (i < 148 || i >= 156)
            sum += signedSum ? static_cast<signed char>(bytes[offset + i])
                             : static_cast<unsigned char>(bytes[offset + i]);
    char field[16];
    std::snprintf(field, sizeof field, "%06lo", sum % 01000000);
    bytes.replace(offset + 148, 7, field, 7);
    bytes[offset + 155] = ' ';
}

// The pax record of the header at 1024 rewritten in place to one of the
// same length whose length field is lead (the header's size stays true).
void paxLength(std::string& bytes, std::string const& lead) {
    size_t const start = 1536;
    size_t const end = bytes.find('\n', start);
    std::string record = lead + " path=";
    record += std::string(end - start - record.size(), 'e');
    bytes.replace(start, end - start, record);
}

struct Damage {
    char const* label;
    std::string make;  // the peer's command that writes w/<archive>
    void (*damage)(std::string& bytes);
    char const* place;           // where the listing ends; null: read whole
    bool tarReads = false;       // GNU tar reads it whole all the same
    char const* says = nullptr;  // what -test tells of the member at the damage
    bool gzipped = false;        // read as t.tgz, the damaged tar in a sound gzip layer
};

TEST(VelborcDamagedTar, AListingThatEndsOnDamageIsToldAndNeverRewritten) {
    QZ_REQUIRE_PEERS("tar", "python3", "gzip");
    std::string const gnu =
        "printf 'alpha\\n' > a.txt && printf 'beta\\n' > b.txt && printf 'gamma\\n' > c.txt && "
        "tar --format=gnu -cf t.tar a.txt b.txt c.txt && rm a.txt b.txt c.txt";
    std::string const longName(150, 'n');
    std::string const paxName = "add(tarfile.TarInfo('" + longName + "'), b'beta\\n')";
    Damage const rows[] = {
        {.label = "header checksum",
         .make = gnu,
         .damage = [](std::string& b) { b[1024] ^= 0x01; },
         .place = "offset 1024"},
        {.label = "negative size",
         .make = gnu,
         .damage =
             [](std::string& b) {
                 b.replace(1024 + 124, 12, std::string(12, '\xff'));
                 resum(b, 1024, false);
             },
         .place = "offset 1024"},
        {.label = "cut long name",
         .make = tarfileMaker("t.tar", "GNU_FORMAT", paxName),
         .damage = [](std::string& b) { b.resize(1536 + 60); },
         .place = "offset 1024"},
        {.label = "cut pax header",
         .make = tarfileMaker("t.tar", "PAX_FORMAT", paxName),
         .damage = [](std::string& b) { b.resize(1536 + 60); },
         .place = "offset 1024"},
        {.label = "10 MB GNU long name",
         .make = tarfileMaker("t.tar", "GNU_FORMAT",
                              "add(tarfile.TarInfo('n' * 10000000), b'beta\\n')"),
         .damage = [](std::string&) {},
         .place = "offset 1024",
         // A name no file system can hold: refused before it is read.
         .tarReads = true},
        {.label = "pax length of twenty digits",
         .make = tarfileMaker("t.tar", "PAX_FORMAT", paxName),
         .damage = [](std::string& b) { paxLength(b, "99999999999999999999"); },
         .place = "offset 1024"},
        {.label = "pax length 0",
         .make = tarfileMaker("t.tar", "PAX_FORMAT", paxName),
         .damage = [](std::string& b) { paxLength(b, "0"); },
         .place = "offset 1024"},
        {.label = "pax length -5",
         .make = tarfileMaker("t.tar", "PAX_FORMAT", paxName),
         .damage = [](std::string& b) { paxLength(b, "-5"); },
         .place = "offset 1024"},
        // The last member's size lies: its data ends with the file.
        {.label = "size that lies",
         .make = gnu,
         .damage =
             [](std::string& b) {
                 b.replace(2048 + 124, 12, "00000303240", 11);  // 100000
                 resum(b, 2048, false);
                 b.resize(2048 + 1024);
             },
         .place = "offset 2560",
         .says = "Data of c.txt ends before its size"},
        // Damage of the tar under a sound layer is the tar's, not every
        // entry's failed check.
        {.label = "header checksum under gzip",
         .make = gnu,
         .damage = [](std::string& b) { b[1024] ^= 0x01; },
         .place = "offset 1024",
         .gzipped = true},
        // Old writers summed signed bytes; GNU tar, bsdtar and python read
        // such a header as sound.
        {.label = "signed checksum",
         .make =
             tarfileMaker("t.tar", "GNU_FORMAT", "add(tarfile.TarInfo('\\xe9.txt'), b'beta\\n')"),
         .damage = [](std::string& b) { resum(b, 1024, true); },
         .place = nullptr},
    };
    for (Damage const& row : rows) {
        SCOPED_TRACE(row.label);
        Sandbox box;
        ASSERT_EQ(peer(box, row.make), 0);
        std::string bytes = box.read("w/t.tar");
        row.damage(bytes);
        box.write({.path = "w/t.tar", .content = bytes});
        std::string const archive = row.gzipped ? "t.tgz" : "t.tar";
        if (row.gzipped) {
            ASSERT_EQ(peer(box, "gzip -n t.tar && mv t.tar.gz t.tgz"), 0);
            bytes = box.read("w/t.tgz");
        }
        // GNU tar agrees on what is damage.
        EXPECT_EQ(peer(box, "tar -tf " + archive) == 0, row.place == nullptr || row.tarReads);

        Outcome const view = velborcIn(box, {"-view", archive});
        EXPECT_TRUE(view.holds("a.txt")) << view.output;
        Outcome const test = velborcIn(box, {"-test", archive});
        EXPECT_FALSE(test.holds("fails CRC check")) << test.output;
        Outcome const extract = velborcIn(box, {"-extract", archive, "../x/"});
        EXPECT_EQ(box.read("x/a.txt"), "alpha\n");
        if (!row.place) {
            for (Outcome const* out : {&view, &test, &extract})
                EXPECT_EQ(out->exitCode, 0) << out->output;
            EXPECT_TRUE(view.holds("c.txt")) << view.output;
            EXPECT_EQ(box.read("x/c.txt"), "gamma\n");
            continue;
        }
        std::string const told = archive + " is damaged at " + std::string(row.place);
        for (Outcome const* out : {&view, &test, &extract}) {
            EXPECT_EQ(out->exitCode, 1) << out->output;
            EXPECT_TRUE(out->holds(told)) << out->output;
        }
        EXPECT_FALSE(box.exists("x/c.txt"));
        if (row.says) {
            EXPECT_TRUE(test.holds(row.says)) << test.output;
            EXPECT_FALSE(test.holds("Unknown exception")) << test.output;
        }
        // Written from this listing, the archive would lose c.txt.
        Outcome const del = velborcIn(box, {"-delete", archive, "a.txt"});
        EXPECT_EQ(del.exitCode, 158) << del.output;
        EXPECT_EQ(box.read("w/" + archive), bytes);
    }
}

TEST(VelborcDamagedTar, AnLhaHeaderWithAFlippedByteIsToldAsDamage) {
    QZ_REQUIRE_PEERS("uudecode");
    fs::path const uu = testsupport::sharedFixtures("lha") / "test_read_format_lha_lh6.lzh.uu";
    if (!fs::exists(uu)) {
        if (testsupport::inCI()) FAIL() << uu << " is missing (CI=true)";
        GTEST_SKIP() << uu << " is missing";
    }
    Sandbox box;
    ASSERT_EQ(peer(box, "uudecode -o lh6.lzh '" + uu.string() + "'"), 0);
    std::string bytes = box.read("w/lh6.lzh");
    ASSERT_GT(bytes.size(), 180u);
    bytes[180] ^= 0x01;  // the method id of the fourth header
    box.write({.path = "w/lh6.lzh", .content = bytes});
    for (std::vector<std::string> const& args :
         {std::vector<std::string>{"-view", "lh6.lzh"},
          {"-test", "lh6.lzh"},
          {"-extract", "-directories", "lh6.lzh", "../x/"}}) {
        SCOPED_TRACE(args[0]);
        Outcome const out = velborcIn(box, args);
        EXPECT_EQ(out.exitCode, 1) << out.output;
        EXPECT_TRUE(out.holds("lh6.lzh is damaged at offset 178")) << out.output;
    }
}

// GNU sparse members of every form (the old header with extension blocks
// past four data runs, pax 0.0, 0.1 and 1.0): listed at the file's size
// with the members after them, named as not supported where their data is
// asked for, and copied byte for byte when the archive is updated.
TEST(VelborcDamagedTar, GnuSparseMembersAreListedNamedAndCopiedWhole) {
    QZ_REQUIRE_PEERS("tar", "python3", "cmp");
    for (char const* format :
         {"--format=gnu", "--format=pax --sparse-version=0.0", "--format=pax --sparse-version=0.1",
          "--format=pax --sparse-version=1.0"}) {
        SCOPED_TRACE(format);
        Sandbox box;
        // Eight data runs of 4 KiB in 16 MiB.
        ASSERT_EQ(peer(box,
                       "/usr/bin/python3 -c \"\nf = open('runs.bin', 'wb')\n"
                       "for i in range(8):\n    f.seek(i << 21); f.write(b'x' * 4096)\n"
                       "f.truncate(16 << 20)\n\" && printf 'before\\n' > a.txt && "
                       "printf 'after\\n' > z.txt && tar " +
                           std::string(format) +
                           " -S -cf t.tar a.txt runs.bin z.txt && mkdir ../orig && "
                           "mv runs.bin ../orig/ && rm a.txt z.txt"),
                  0);
        std::string const original = box.read("w/t.tar");

        Outcome const view = velborcIn(box, {"-view", "t.tar"});
        EXPECT_EQ(view.exitCode, 0) << view.output;
        EXPECT_TRUE(view.holds("16MB")) << view.output;
        EXPECT_TRUE(view.holds("z.txt")) << view.output;
        Outcome const test = velborcIn(box, {"-test", "t.tar"});
        EXPECT_EQ(test.exitCode, 1) << test.output;
        EXPECT_TRUE(test.holds("GNU sparse member not supported, skipping file: runs.bin"))
            << test.output;
        EXPECT_FALSE(test.holds("Unknown exception")) << test.output;
        Outcome const extract = velborcIn(box, {"-extract", "t.tar", "../x/"});
        EXPECT_EQ(extract.exitCode, 1) << extract.output;
        EXPECT_EQ(box.read("x/z.txt"), "after\n");
        EXPECT_FALSE(box.exists("x/runs.bin"));

        Outcome const del = velborcIn(box, {"-delete", "t.tar", "a.txt"});
        EXPECT_EQ(del.exitCode, 0) << del.output;
        std::string const updated = box.read("w/t.tar");
        size_t const start = original.find(updated.substr(0, 512));
        ASSERT_NE(start, std::string::npos);
        size_t const sparse = 512 + 8 * 4096;  // a header and the data at least
        EXPECT_EQ(updated.substr(0, sparse), original.substr(start, sparse));
        EXPECT_EQ(peer(box,
                       "mkdir ../y && tar -xf t.tar -C ../y && cmp ../y/runs.bin "
                       "../orig/runs.bin && cmp ../y/z.txt ../x/z.txt"),
                  0);
        EXPECT_FALSE(box.exists("y/a.txt"));
    }
}

}  // namespace
