// The walk for whole Rock Ridge names over small images made here: a name
// continued in another sector comes out whole; a continuation area that
// loops, lies past the image's end or is cut off, and a folder that holds
// itself, end the walk with what could be read, never outside the image.
#include "formats/IsoRockRidgeNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Names = std::map<std::string, std::vector<std::string>>;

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

std::vector<Row> rows() {
    return {
        {.name = "Continued",
         .records = record("F.;1", 0, 0, false, kAb),
         .more = name("cdef", false),
         .cutTo = 0,
         .expected = {{"ab", {"abcdef"}}}},
        {.name = "ContinuedTwice",
         .records = record("F.;1", 0, 0, false, kAbLonger),
         .more = name("cd", true) + continuation(kMore, 100, 7) + Bytes(100 - 35, 0) +
                 name("ef", false),
         .cutTo = 0,
         .expected = {{"ab", {"abcdef"}}}},
        {.name = "LoopingArea",
         .records = record("F.;1", 0, 0, false, kAbLonger),
         .more = name("cd", true) + continuation(kMore, 0, 35),
         .cutTo = 0,
         .expected = {{"ab", {"abcd"}}}},
        {.name = "AreaPastTheEnd",
         .records = record("F.;1", 0, 0, false, name("ab", true) + continuation(kSectors, 0, 10)),
         .more = {},
         .cutTo = 0,
         .expected = {}},
        {.name = "AreaLongerThanTheImage",
         .records =
             record("F.;1", 0, 0, false, name("ab", true) + continuation(kMore, 2000, 0xFFFFFFF0u)),
         .more = {},
         .cutTo = 0,
         .expected = {}},
        {.name = "ImageCutBeforeTheArea",
         .records = record("F.;1", 0, 0, false, kAb),
         .more = name("cdef", false),
         .cutTo = kMore * kSector + 4,
         .expected = {}},
        {.name = "EntryLongerThanTheArea",
         .records = record("F.;1", 0, 0, false, kAb),
         .more = Bytes{'N', 'M', 250, 1, 0, 'c'},
         .cutTo = 0,
         .expected = {}},
        // A folder whose extent is the root: its name is read, the root is
        // not walked again.
        {.name = "FolderHoldingItself",
         .records = record("D", kRoot, kSector, true, kAb),
         .more = name("cdef", false),
         .cutTo = 0,
         .expected = {{"ab", {"abcdef"}}}},
        {.name = "FolderPastTheEnd",
         .records = record("D", kSectors + 5, kSector, true, kAb),
         .more = name("cdef", false),
         .cutTo = 0,
         .expected = {{"ab", {"abcdef"}}}},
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
        EXPECT_EQ(qzIsoRockRidgeLongNames(reader, bytes.size()), row.expected) << row.name;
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
    Names const expected{{"ab", {"abcdef"}}, {"ab/g", {"abcdef/g"}}};
    EXPECT_EQ(qzIsoRockRidgeLongNames(reader, bytes.size()), expected);
}

}  // namespace
