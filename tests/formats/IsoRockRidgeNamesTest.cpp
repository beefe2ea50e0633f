// The Rock Ridge walk over small images made here: a name or a link target
// continued in another sector comes out whole; a continuation area that
// loops, lies past the image's end, is cut off or goes on too long, and a
// name piece with a slash, leave the library's name marked damaged; a
// folder that holds itself ends the walk, never outside the image; a child
// link takes its relocated folder into its place.
#include "formats/IsoRockRidgeNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Names = std::map<std::string, std::vector<IsoRockRidgeEntry>>;

constexpr size_t kSector = 2048;
constexpr uint32_t kRoot = 18;  // the root folder's sector
constexpr uint32_t kMore = 19;  // the continuation areas' sector
constexpr uint32_t kSectors = 20;

void both32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
        at[7 - i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// A SUSP entry: signature, length, version, data.
Bytes entry(char const* signature, Bytes const& data) {
    Bytes out(4 + data.size());
    out[0] = static_cast<unsigned char>(signature[0]);
    out[1] = static_cast<unsigned char>(signature[1]);
    out[2] = static_cast<unsigned char>(out.size());
    out[3] = 1;
    std::copy(data.begin(), data.end(), out.begin() + 4);
    return out;
}

Bytes name(std::string const& piece, bool continues) {
    Bytes data(1 + piece.size(), continues ? 1 : 0);
    std::copy(piece.begin(), piece.end(), data.begin() + 1);
    return entry("NM", data);
}

// A link target's SL entry of components (flags, text).
Bytes link(std::vector<std::pair<unsigned char, std::string>> const& components, bool continues) {
    Bytes data{static_cast<unsigned char>(continues ? 1 : 0)};
    for (auto const& [flags, text] : components) {
        data.push_back(flags);
        data.push_back(static_cast<unsigned char>(text.size()));
        data.insert(data.end(), text.begin(), text.end());
    }
    return entry("SL", data);
}

Bytes continuation(uint32_t block, uint32_t offset, uint32_t length) {
    Bytes data(24);
    both32(data.data(), block);
    both32(data.data() + 8, offset);
    both32(data.data() + 16, length);
    return entry("CE", data);
}

// A directory record of identifier id, its system use area use.
Bytes record(std::string const& id, uint32_t extent, uint32_t size, bool folder, Bytes const& use) {
    size_t const useAt = 33 + id.size() + ((id.size() & 1) ? 0 : 1);
    Bytes out(useAt + use.size() + 1, 0);
    both32(out.data() + 2, extent);
    both32(out.data() + 10, size);
    out[25] = folder ? 2 : 0;
    out[32] = static_cast<unsigned char>(id.size());
    std::memcpy(out.data() + 33, id.data(), id.size());
    std::copy(use.begin(), use.end(), out.begin() + static_cast<std::ptrdiff_t>(useAt));
    if (out.size() & 1) out.pop_back();  // a record's length is even
    out[0] = static_cast<unsigned char>(out.size());
    return out;
}

Bytes operator+(Bytes const& a, Bytes const& b) {
    Bytes out(a.size() + b.size());
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(a.size()));
    return out;
}

// An image whose root holds the records given, sector kMore holds more.
Bytes image(Bytes const& records, Bytes const& more) {
    Bytes out(kSectors * kSector, 0);
    unsigned char* const primary = &out[16 * kSector];
    primary[0] = 1;
    std::memcpy(primary + 1, "CD001", 5);
    Bytes const root = record(std::string(1, '\0'), kRoot, kSector, true, {});
    std::memcpy(primary + 156, root.data(), 34);
    out[17 * kSector] = 255;
    std::memcpy(&out[17 * kSector + 1], "CD001", 5);
    Bytes const dot =
        record(std::string(1, '\0'), kRoot, kSector, true, entry("SP", {0xBE, 0xEF, 0}));
    Bytes const dotdot = record(std::string(1, '\1'), kRoot, kSector, true, {});
    Bytes const folder = dot + dotdot + records;
    std::memcpy(&out[kRoot * kSector], folder.data(), folder.size());
    if (!more.empty()) std::memcpy(&out[kMore * kSector], more.data(), more.size());
    return out;
}

struct Row {
    char const* name;
    Bytes records;
    Bytes more;
    size_t cutTo;  // the image's bytes kept; 0: all
    Names expected;
};

// "ab" going on in the first 10 or 35 bytes of sector kMore.
Bytes const kAb = name("ab", true) + continuation(kMore, 0, 10);
Bytes const kAbLonger = name("ab", true) + continuation(kMore, 0, 35);

// An entry the walk gives in full.
IsoRockRidgeEntry whole(std::string const& path) {
    return {.path = path, .linkTarget = "", .damaged = false};
}

IsoRockRidgeEntry const kAbDamaged{.path = "ab", .linkTarget = "", .damaged = true};

// A chain of areas in sector kMore, 40 bytes apart, each going on in the next.
Bytes chain(unsigned int areas) {
    Bytes out;
    for (unsigned int n = 0; n < areas; ++n) {
        Bytes area = name("x", true) + continuation(kMore, 40 * (n + 1), 40);
        area.resize(40, 0);
        out = out + area;
    }
    return out;
}

std::vector<Row> rows() {
    return {
        {.name = "Continued",
         .records = record("F.;1", 0, 0, false, kAb),
         .more = name("cdef", false),
         .cutTo = 0,
         .expected = {{"ab", {whole("abcdef")}}}},
        {.name = "ContinuedTwice",
         .records = record("F.;1", 0, 0, false, kAbLonger),
         .more = name("cd", true) + continuation(kMore, 100, 7) + Bytes(100 - 35, 0) +
                 name("ef", false),
         .cutTo = 0,
         .expected = {{"ab", {whole("abcdef")}}}},
        {.name = "LoopingArea",
         .records = record("F.;1", 0, 0, false, kAbLonger),
         .more = name("cd", true) + continuation(kMore, 0, 35),
         .cutTo = 0,
         .expected = {{"ab", {kAbDamaged}}}},
        {.name = "CycleOfAreas",
         .records = record("F.;1", 0, 0, false, name("ab", true) + continuation(kMore, 0, 40)),
         .more = chain(1) + name("y", true) + continuation(kMore, 0, 40),
         .cutTo = 0,
         .expected = {{"ab", {kAbDamaged}}}},
        {.name = "ChainTooLong",
         .records = record("F.;1", 0, 0, false, name("ab", true) + continuation(kMore, 0, 40)),
         .more = chain(12),
         .cutTo = 0,
         .expected = {{"ab", {kAbDamaged}}}},
        {.name = "ChainWithinBounds",
         .records = record("F.;1", 0, 0, false, name("ab", true) + continuation(kMore, 0, 40)),
         .more = chain(7) + name("z", false),
         .cutTo = 0,
         .expected = {{"ab", {whole("abxxxxxxxz")}}}},
        {.name = "SlashInAContinuedName",
         .records = record("F.;1", 0, 0, false, kAb),
         .more = name("/c/d", false),
         .cutTo = 0,
         .expected = {{"ab", {kAbDamaged}}}},
        {.name = "AreaPastTheEnd",
         .records = record("F.;1", 0, 0, false, name("ab", true) + continuation(kSectors, 0, 10)),
         .more = {},
         .cutTo = 0,
         .expected = {{"ab", {kAbDamaged}}}},
        {.name = "AreaLongerThanTheImage",
         .records =
             record("F.;1", 0, 0, false, name("ab", true) + continuation(kMore, 2000, 0xFFFFFFF0u)),
         .more = {},
         .cutTo = 0,
         .expected = {{"ab", {kAbDamaged}}}},
        {.name = "ImageCutBeforeTheArea",
         .records = record("F.;1", 0, 0, false, kAb),
         .more = name("cdef", false),
         .cutTo = kMore * kSector + 4,
         .expected = {{"ab", {kAbDamaged}}}},
        {.name = "EntryLongerThanTheArea",
         .records = record("F.;1", 0, 0, false, kAb),
         .more = Bytes{'N', 'M', 250, 1, 0, 'c'},
         .cutTo = 0,
         .expected = {{"ab", {kAbDamaged}}}},
        // A name whole in its record: a damaged area it does not need is
        // no damage of its name.
        {.name = "WholeNameBesideABadArea",
         .records = record("F.;1", 0, 0, false, name("ab", false) + continuation(kSectors, 0, 10)),
         .more = {},
         .cutTo = 0,
         .expected = {}},
        // A link whose target goes on, or stands whole, in the area.
        {.name = "LinkTargetContinued",
         .records = record(
             "L.;1", 0, 0, false,
             name("l", false) + link({{8, ""}, {0, "usr"}}, true) + continuation(kMore, 0, 40)),
         .more = link({{1, "sh"}, {0, "are"}, {4, ""}, {2, ""}, {0, "x"}}, false),
         .cutTo = 0,
         .expected = {{"l", {{.path = "l", .linkTarget = "/usr/share/.././x", .damaged = false}}}}},
        {.name = "LinkTargetInTheArea",
         .records = record("L.;1", 0, 0, false, name("l", false) + continuation(kMore, 0, 40)),
         .more = link({{0, "a"}, {0, "b"}}, false),
         .cutTo = 0,
         .expected = {{"l", {{.path = "l", .linkTarget = "a/b", .damaged = false}}}}},
        {.name = "LinkTargetComponentWithASlash",
         .records = record("L.;1", 0, 0, false,
                           name("l", false) + link({{0, "a"}}, true) + continuation(kMore, 0, 40)),
         .more = link({{0, "../b"}}, false),
         .cutTo = 0,
         .expected = {{"l", {{.path = "l", .linkTarget = "", .damaged = true}}}}},
        {.name = "LinkTargetInRecordOnly",
         .records = record("L.;1", 0, 0, false, name("l", false) + link({{0, "a"}}, false)),
         .more = {},
         .cutTo = 0,
         .expected = {}},
        // A folder whose extent is the root: its name is read, the root is
        // not walked again.
        {.name = "FolderHoldingItself",
         .records = record("D", kRoot, kSector, true, kAb),
         .more = name("cdef", false),
         .cutTo = 0,
         .expected = {{"ab", {whole("abcdef")}}}},
        {.name = "FolderPastTheEnd",
         .records = record("D", kSectors + 5, kSector, true, kAb),
         .more = name("cdef", false),
         .cutTo = 0,
         .expected = {{"ab", {whole("abcdef")}}}},
    };
}

TEST(IsoRockRidgeNames, ContinuedNamesWholeAndDamageBounded) {
    for (Row const& row : rows()) {
        Bytes bytes = image(row.records, row.more);
        if (row.cutTo) bytes.resize(row.cutTo);
        size_t reads = 0;
        IsoReadAt const reader = [&](uint64_t offset, unsigned char* data, uint32_t size) {
            ++reads;
            EXPECT_LE(offset + size, bytes.size()) << row.name << " read past the end";
            if (offset > bytes.size() || size > bytes.size() - offset) return false;
            std::memcpy(data, bytes.data() + offset, size);
            return true;
        };
        EXPECT_EQ(qzIsoRockRidgeEntries(reader, bytes.size()), row.expected) << row.name;
        EXPECT_LT(reads, 64u) << row.name;
    }
}

// A folder of a long name: its entries' paths, as the library gives them
// and in full.
TEST(IsoRockRidgeNames, AFolderNameGoesIntoItsEntriesPaths) {
    Bytes bytes = image(record("D", kSectors, kSector, true, kAb), name("cdef", false));
    Bytes const inside = record(std::string(1, '\0'), kSectors, kSector, true, {}) +
                         record(std::string(1, '\1'), kRoot, kSector, true, {}) +
                         record("G.;1", 0, 0, false, name("g", false));
    bytes.resize((kSectors + 1) * kSector, 0);
    std::memcpy(&bytes[kSectors * kSector], inside.data(), inside.size());
    IsoReadAt const reader = [&](uint64_t offset, unsigned char* data, uint32_t size) {
        if (offset > bytes.size() || size > bytes.size() - offset) return false;
        std::memcpy(data, bytes.data() + offset, size);
        return true;
    };
    Names const expected{{"ab", {whole("abcdef")}}, {"ab/g", {whole("abcdef/g")}}};
    EXPECT_EQ(qzIsoRockRidgeEntries(reader, bytes.size()), expected);
}

// A folder relocated out of the depth limit: the child link "d/c" (an
// empty file to the library) takes the relocated folder "rr_moved/m" into
// its place, with the file in it; the stand-in, the relocated record and
// the relocation folder, left with nothing else, are left out. A child link
// to no relocated folder (past the image, the root, its own parent) is
// damage: its stand-in keeps the library's path.
TEST(IsoRockRidgeNames, AChildLinkTakesItsRelocatedFolderIntoItsPlace) {
    constexpr uint32_t kDeep = kSectors, kMoved = kSectors + 1, kRelocated = kSectors + 2;
    struct Row {
        char const* name;
        uint32_t nowhere;  // where the second child link points
    };
    Row const rows[] = {{.name = "past the image", .nowhere = kSectors + 9},
                        {.name = "the root", .nowhere = kRoot},
                        {.name = "its own parent", .nowhere = kDeep}};
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes childLink(8);
        both32(childLink.data(), kRelocated);
        Bytes nowhere(8);
        both32(nowhere.data(), row.nowhere);
        Bytes bytes = image(record("D", kDeep, kSector, true, name("d", false)) +
                                record("RR_MOVED", kMoved, kSector, true, name("rr_moved", false)),
                            {});
        auto folder = [&](uint32_t at, uint32_t parent, Bytes const& records) {
            Bytes const all = record(std::string(1, '\0'), at, kSector, true, {}) +
                              record(std::string(1, '\1'), parent, kSector, true, {}) + records;
            bytes.resize(std::max<size_t>(bytes.size(), (at + 1) * kSector), 0);
            std::memcpy(&bytes[at * kSector], all.data(), all.size());
        };
        folder(kDeep, kRoot,
               record("C.;1", 0, 0, false, name("c", false) + entry("CL", childLink)) +
                   record("N.;1", 0, 0, false, name("n", false) + entry("CL", nowhere)));
        folder(kMoved, kRoot,
               record("M", kRelocated, kSector, true, name("m", false) + entry("RE", {})));
        folder(kRelocated, kMoved, record("F.;1", 0, 0, false, name("f", false)));
        IsoReadAt const reader = [&](uint64_t offset, unsigned char* data, uint32_t size) {
            if (offset > bytes.size() || size > bytes.size() - offset) return false;
            std::memcpy(data, bytes.data() + offset, size);
            return true;
        };
        Names const expected{{"d/c", {{}}},
                             {"d/n", {{.path = "d/n", .linkTarget = "", .damaged = true}}},
                             {"rr_moved", {{}}},
                             {"rr_moved/m", {whole("d/c")}},
                             {"rr_moved/m/f", {whole("d/c/f")}}};
        EXPECT_EQ(qzIsoRockRidgeEntries(reader, bytes.size()), expected);
    }
}

}  // namespace
