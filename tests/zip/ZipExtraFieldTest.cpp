// Extra-field block lists in both widths: lookups that stop at a damaged
// block, measuring and copying (also in place), add and append with the
// 65535-byte limit of 2-byte lists, delete of repeated ids, and hostile size
// fields that must end a walk instead of reading past the list.
#include "zip/ZipExtraField.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Appends the low bytes of value, lowest first: 0x5455 in width 2 becomes 55 54. Higher bytes are
// dropped silently, and width must not pass 8, as a shift by 64 is undefined.
void putLE(Bytes& out, uint64_t value, unsigned int width) {
    for (unsigned int i = 0; i < width; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// One block: id, a size field of the given width, data.
Bytes block(uint16_t id, Bytes const& data, unsigned int width) {
    Bytes out;
    out.reserve(2 + width + data.size());
    putLE(out, id, 2);
    // Nothing checks that the size fits its field, so with width 2 the data must stay within 65535
    // bytes or the block would describe itself wrongly.
    putLE(out, data.size(), width);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes block(uint16_t id, std::string const& data, unsigned int width) {
    return block(id, Bytes(data.begin(), data.end()), width);
}

Bytes operator+(Bytes a, Bytes const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// (id, data) of every well-formed block, in order.
std::vector<std::pair<uint16_t, std::string>> blocksOf(unsigned char const* list, uint32_t length,
                                                       unsigned int width) {
    std::vector<std::pair<uint16_t, std::string>> out;
    // The parser takes only the header off left; the data is taken off in the loop. For one
    // width-2 block with "abc", left goes from 7 to 3 on parsing and to 0 after the subtraction.
    uint32_t left = length;
    uint16_t id = 0;
    uint32_t size = 0;
    for (unsigned char const* data = qzParseExtraField(list, id, size, left, width); data;
         data = qzParseExtraField(data + size, id, size, left, width)) {
        out.emplace_back(id, std::string(reinterpret_cast<char const*>(data), size));
        left -= size;
        // Ends the walk once the list is used up, before a pointer just past its end is handed to
        // the parser.
        if (left == 0) break;
    }
    return out;
}

using Blocks = std::vector<std::pair<uint16_t, std::string>>;

// The parameter is the width of the size field in bytes, 2 or 4, so a block's header takes 2 + w
// bytes: 4 or 6.
class ExtraFieldWidth : public ::testing::TestWithParam<unsigned int> {};

TEST_P(ExtraFieldWidth, EmptyListFindsNothingAndAppendGivesOneBlock) {
    unsigned int const w = GetParam();
    Bytes empty(4, 0xAA);  // storage present, length 0
    // An arbitrary marker: lookups that find nothing must leave the caller's size alone, which is
    // checked after the four calls.
    uint32_t size = 77;
    EXPECT_EQ(qzGetExtraFieldData(1, size, empty.data(), 0, w), nullptr);
    // A null list counts as empty even when the length says 10.
    EXPECT_EQ(qzGetExtraFieldData(1, size, nullptr, 10, w), nullptr);
    EXPECT_EQ(qzGetExtraFieldSize(empty.data(), nullptr, 0, w), 0u);
    EXPECT_EQ(qzGetExtraFieldSize(nullptr, nullptr, 10, w), 0u);
    EXPECT_EQ(size, 77u);

    uint32_t length = 0;
    QzBuffer out = qzAppendExtraField(nullptr, 0, 0x5455, 3, "abc", length, w);
    ASSERT_FALSE(out.isEmpty());
    // Header plus three data bytes: 7 in width 2, 9 in width 4.
    EXPECT_EQ(length, 2 + w + 3);
    EXPECT_EQ(blocksOf(out.getData(), length, w), (Blocks{{0x5455, "abc"}}));
}

TEST_P(ExtraFieldWidth, LookupTakesTheFirstOfRepeatedIds) {
    unsigned int const w = GetParam();
    Bytes list = block(1, "one", w) + block(7, "first", w) + block(7, "second", w);
    uint32_t size = 0;
    unsigned char const* data = qzGetExtraFieldData(7, size, list.data(), list.size(), w);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(data), size), "first");
    EXPECT_EQ(qzGetExtraFieldData(9, size, list.data(), list.size(), w), nullptr);
}

TEST_P(ExtraFieldWidth, AddReplacesEveryBlockOfTheIdByOneAtTheEnd) {
    unsigned int const w = GetParam();
    Bytes list = block(7, "old1", w) + block(1, "a", w) + block(7, "old2", w) + block(2, "b", w);
    uint32_t length = 0;
    // The id to replace stands both first and in the middle, so the result shows that the new
    // block goes to the end instead of taking over an old place.
    QzBuffer out = qzAddExtraField(list.data(), list.size(), 7, 3, "new", length, w);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out.getSize(), length);
    EXPECT_EQ(blocksOf(out.getData(), length, w), (Blocks{{1, "a"}, {2, "b"}, {7, "new"}}));
}

TEST_P(ExtraFieldWidth, AppendKeepsTheOlderBlockFirstForLookups) {
    unsigned int const w = GetParam();
    Bytes list = block(7, "old", w) + block(1, "a", w);
    uint32_t length = 0;
    // Unlike add, append leaves blocks of the same id where they are. A lookup returns the first
    // match, so the appended value stays hidden behind the old one.
    QzBuffer out = qzAppendExtraField(list.data(), list.size(), 7, 3, "new", length, w);
    EXPECT_EQ(blocksOf(out.getData(), length, w), (Blocks{{7, "old"}, {1, "a"}, {7, "new"}}));
    uint32_t size = 0;
    unsigned char const* data = qzGetExtraFieldData(7, size, out.getData(), length, w);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(data), size), "old");
}

TEST_P(ExtraFieldWidth, DeleteRemovesRepeatedIdsInPlaceAndKeepsTheOrderBetween) {
    unsigned int const w = GetParam();
    Bytes list = block(1, "a", w) + block(7, "x", w) + block(2, "bb", w) + block(3, "ccc", w) +
                 block(7, "yy", w);
    uint32_t const length = qzDelExtraField(list.data(), 7, list.size(), w);
    // Three headers and 1 + 2 + 3 data bytes remain: 18 in width 2, 24 in width 4.
    EXPECT_EQ(length, 3 * (2 + w) + 6);
    EXPECT_EQ(blocksOf(list.data(), length, w), (Blocks{{1, "a"}, {2, "bb"}, {3, "ccc"}}));
    // Deleting what is gone changes nothing.
    EXPECT_EQ(qzDelExtraField(list.data(), 7, length, w), length);
}

TEST_P(ExtraFieldWidth, DamagedTailEndsEveryWalkAndIsDroppedWhenRebuilt) {
    unsigned int const w = GetParam();
    Bytes good = block(1, "a", w) + block(2, "bb", w);
    // A block that claims far more data than is left, then one that would
    // be valid on its own.
    Bytes bad;
    putLE(bad, 9, 2);
    // The largest value the field can hold, with a single data byte behind it.
    putLE(bad, w == 2 ? 0xFFFF : 0xFFFFFFFF, w);
    bad.push_back('z');
    Bytes list = good + bad + block(3, "c", w);

    uint32_t size = 0;
    EXPECT_NE(qzGetExtraFieldData(2, size, list.data(), list.size(), w), nullptr);
    EXPECT_EQ(qzGetExtraFieldData(9, size, list.data(), list.size(), w), nullptr);
    // Block 3 is well formed, but only the size of the damaged block could tell where it starts,
    // so the walk cannot reach it.
    EXPECT_EQ(qzGetExtraFieldData(3, size, list.data(), list.size(), w), nullptr);
    EXPECT_EQ(qzGetExtraFieldSize(list.data(), nullptr, list.size(), w), good.size());

    Bytes copy = list;
    EXPECT_EQ(qzDelExtraField(copy.data(), 5, copy.size(), w), good.size());
    EXPECT_EQ(copy, list);  // no match: bytes untouched, only the length shrinks

    uint32_t length = 0;
    QzBuffer added = qzAddExtraField(list.data(), list.size(), 5, 1, "n", length, w);
    // This has to be checked before the append below, which writes its own result into the same
    // length variable.
    EXPECT_EQ(blocksOf(added.getData(), length, w), (Blocks{{1, "a"}, {2, "bb"}, {5, "n"}}));
    QzBuffer appended = qzAppendExtraField(list.data(), list.size(), 5, 1, "n", length, w);
    // In width 2 the good blocks take 5 + 6 = 11 bytes and the new one 5, so 16; the damaged tail
    // is not carried along.
    EXPECT_EQ(length, good.size() + 2 + w + 1);
    EXPECT_EQ(blocksOf(appended.getData(), length, w), (Blocks{{1, "a"}, {2, "bb"}, {5, "n"}}));

    // Deleting a block before the damage drops the tail behind it as well.
    Bytes trimmed = list;
    uint32_t const left = qzDelExtraField(trimmed.data(), 1, trimmed.size(), w);
    EXPECT_EQ(blocksOf(trimmed.data(), left, w), (Blocks{{2, "bb"}}));
    EXPECT_EQ(left, 2 + w + 2);
}

TEST_P(ExtraFieldWidth, ParseTakesTheHeaderFromWhatIsLeftEvenWhenTheDataDoesNotFit) {
    unsigned int const w = GetParam();
    Bytes list = block(4, "abcdef", w);
    uint16_t id = 0;
    uint32_t size = 0;
    // In width 2 the list has 10 bytes and left starts at 9. The header leaves 5, fewer than the 6
    // the block claims, so the parse fails with the header already taken off and size set.
    uint32_t left = list.size() - 1;  // one data byte short
    EXPECT_EQ(qzParseExtraField(list.data(), id, size, left, w), nullptr);
    EXPECT_EQ(left, list.size() - 1 - (2 + w));
    EXPECT_EQ(size, 6u);

    // One byte less than a header needs: here nothing is consumed and left keeps its value.
    left = 1 + w;  // not even a header
    EXPECT_EQ(qzParseExtraField(list.data(), id, size, left, w), nullptr);
    EXPECT_EQ(left, 1 + w);

    left = list.size();
    unsigned char const* next = qzGetNextExtraField(list.data(), left, w);
    // Stepping over the last block gives the end of the list, not null, so a walk has to look at
    // left to know it is done.
    EXPECT_EQ(next, list.data() + list.size());
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(qzParseExtraField(nullptr, id, size, left, w), nullptr);
}

TEST_P(ExtraFieldWidth, CopyStopsBeforeABlockThatPassesTheCapacity) {
    unsigned int const w = GetParam();
    Bytes list = block(1, "aaaa", w) + block(2, "bbbb", w) + block(3, "cc", w);
    uint32_t const first = 2 + w + 4;
    Bytes out(list.size(), 0);
    uint16_t const skip = 2;
    // In width 2 the capacity is 9: the first block takes 8 and the second would need 16. Blocks
    // are copied whole or not at all, so one byte stays unused.
    EXPECT_EQ(qzCopyExtraField(out.data(), list.data(), nullptr, first + 1, list.size(), w), first);
    EXPECT_EQ(qzCopyExtraField(out.data(), list.data(), &skip, list.size(), list.size(), w),
              first + 2 + w + 2);
    EXPECT_EQ(blocksOf(out.data(), first + 2 + w + 2, w), (Blocks{{1, "aaaa"}, {3, "cc"}}));
    // Measuring with the same id left out gives exactly what the copy wrote, so a caller can size
    // its buffer this way first.
    EXPECT_EQ(qzGetExtraFieldSize(list.data(), &skip, list.size(), w), first + 2 + w + 2);
    EXPECT_EQ(qzCopyExtraField(nullptr, list.data(), nullptr, 100, list.size(), w), 0u);
}

TEST_P(ExtraFieldWidth, CopyInPlaceLeavingOutTheFirstBlock) {
    unsigned int const w = GetParam();
    Bytes list = block(1, "x", w) + block(2, "two", w) + block(3, "three", w);
    uint16_t const skip = 1;
    // Source and destination overlap: in width 2 the 7-byte block "two" moves from offset 5 to
    // offset 0, so bytes 5 and 6 belong to both ranges. The copy must cope with that without
    // spoiling blocks it has yet to read.
    uint32_t const n =
        qzCopyExtraField(list.data(), list.data(), &skip, list.size(), list.size(), w);
    EXPECT_EQ(blocksOf(list.data(), n, w), (Blocks{{2, "two"}, {3, "three"}}));
}

INSTANTIATE_TEST_SUITE_P(Widths, ExtraFieldWidth, ::testing::Values(2u, 4u),
                         [](auto const& info) { return "Width" + std::to_string(info.param); });

TEST(ExtraFieldTest, TwoByteListsStopAt65535Bytes) {
    // One block of 65527 data bytes: a list of 65531 bytes.
    Bytes list = block(1, Bytes(65527, 'q'), 2);
    ASSERT_EQ(list.size(), 65531u);
    uint32_t length = 0;
    char const one = 'x';
    // An empty block adds only its 4-byte header, 65531 + 4 = 65535, which is exactly the limit
    // and still accepted. The data pointer is given although the size is 0, because null data is
    // refused.
    QzBuffer grown = qzAppendExtraField(list.data(), list.size(), 2, 0, &one, length, 2);
    ASSERT_FALSE(grown.isEmpty());
    EXPECT_EQ(length, 65535u);
    length = 12345;
    // One data byte more would make 65536. Both calls must return an empty buffer and leave length
    // at its marker value.
    EXPECT_TRUE(qzAppendExtraField(list.data(), list.size(), 2, 1, &one, length, 2).isEmpty());
    EXPECT_TRUE(qzAddExtraField(list.data(), list.size(), 2, 1, &one, length, 2).isEmpty());
    EXPECT_EQ(length, 12345u);
    // Replacing the big block itself frees its room.
    EXPECT_FALSE(qzAddExtraField(list.data(), list.size(), 1, 1, &one, length, 2).isEmpty());
    // The old block is left out before the limit is applied, so only the new one counts: 2 + 2 +
    // 1.
    EXPECT_EQ(length, 5u);
}

TEST(ExtraFieldTest, FourByteListsHoldBlocksThatTwoByteListsRefuse) {
    Bytes big(70000, 'b');
    uint32_t length = 0;
    QzBuffer wide = qzAddExtraField(nullptr, 0, 0x14, big.size(), big.data(), length, 4);
    ASSERT_FALSE(wide.isEmpty());
    EXPECT_EQ(length, 70006u);
    uint32_t size = 0;
    EXPECT_NE(qzGetExtraFieldData(0x14, size, wide.getData(), length, 4), nullptr);
    EXPECT_EQ(size, 70000u);
    EXPECT_TRUE(qzAddExtraField(nullptr, 0, 0x14, big.size(), big.data(), length, 2).isEmpty());
    // The low 16 bits of 65536 are 0, so a size cut to the field before the check would pass as an
    // empty block.
    EXPECT_TRUE(qzAppendExtraField(nullptr, 0, 0x14, 65536, big.data(), length, 2).isEmpty());
}

TEST(ExtraFieldTest, OtherWidthsAndNullDataFailEverywhere) {
    Bytes list = block(1, "a", 2);
    uint16_t id = 0;
    uint32_t size = 0;
    uint32_t left = list.size();
    uint32_t length = 0;
    for (unsigned int w : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(w);
        // Set anew each round so that every width starts with the full list length.
        left = list.size();
        EXPECT_EQ(qzParseExtraField(list.data(), id, size, left, w), nullptr);
        EXPECT_EQ(qzGetNextExtraField(list.data(), left, w), nullptr);
        EXPECT_EQ(qzGetExtraFieldData(1, size, list.data(), list.size(), w), nullptr);
        EXPECT_EQ(qzGetExtraFieldSize(list.data(), nullptr, list.size(), w), 0u);
        Bytes out(16);
        EXPECT_EQ(qzCopyExtraField(out.data(), list.data(), nullptr, 16, list.size(), w), 0u);
        EXPECT_TRUE(qzAddExtraField(list.data(), list.size(), 2, 1, "x", length, w).isEmpty());
        EXPECT_TRUE(qzAppendExtraField(list.data(), list.size(), 2, 1, "x", length, w).isEmpty());
        // A bad width gives 0, not the old length, so a caller that takes the result as its new
        // length ends up with an empty list.
        EXPECT_EQ(qzDelExtraField(list.data(), 1, list.size(), w), 0u);
    }
    EXPECT_TRUE(qzAddExtraField(list.data(), list.size(), 2, 1, nullptr, length, 2).isEmpty());
    // Null data is refused even for a block of size 0.
    EXPECT_TRUE(qzAppendExtraField(list.data(), list.size(), 2, 0, nullptr, length, 2).isEmpty());
}

TEST(ExtraFieldTest, HostileFourByteSizeDoesNotWrapTheWalk) {
    // A size of 0xFFFFFFFA would bring the end of the block back to the
    // list's start if offsets were added without checking.
    Bytes list;
    putLE(list, 1, 2);
    // With the 6-byte header the block would end at 0xFFFFFFFA + 6 = 0x100000000, which is 0 in 32
    // bits. The size has to be compared with the bytes left instead of being added to an offset.
    putLE(list, 0xFFFFFFFA, 4);
    list.resize(32, 0);
    uint32_t size = 0;
    EXPECT_EQ(qzGetExtraFieldData(1, size, list.data(), list.size(), 4), nullptr);
    EXPECT_EQ(qzGetExtraFieldSize(list.data(), nullptr, list.size(), 4), 0u);
    uint32_t length = 0;
    QzBuffer out = qzAppendExtraField(list.data(), list.size(), 2, 1, "x", length, 4);
    // Only the new block is there, 2 + 4 + 1 bytes; nothing of the damaged list was kept.
    EXPECT_EQ(length, 7u);
}

}  // namespace
