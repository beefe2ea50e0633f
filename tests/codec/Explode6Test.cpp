// The method-6 exploder: round trips through a writer made from the format
// in every variant, the flush rhythm, crafted items at the format's limits,
// refused and accepted tree descriptions, truncated data and the output
// limit, and the code construction against a published code table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/Explode6.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/Explode6TestSupport.h"

namespace {

using codectest::Bytes;
using codectest::RunSink;
using codectest::StepSource;
using explode6test::literal;
using explode6test::match;
using explode6test::Token;
using explode6test::Variant;

// Inputs held in memory are decoded with qzexpl, and its return value, the bytes written and the
// size of each write are compared with what is expected. explode() drives most tests: it builds a
// fresh work area, points a Both at the source and sink inside an ExplRun, and hands that run
// back. Valid input comes from the explode6test writer, while refused input is built by hand or
// cut from valid data. The last tests call the table-building functions and qzexpl directly.
struct ExplWork : codectest::WorkArea {
    ExplWork() : WorkArea(qzGetExplBufferSize()) {}
};

// The result starts at -99 and is replaced by qzexpl's return value. The sink keeps both the
// joined bytes and the size of each write, so tests can check the rhythm as well as the content.
struct ExplRun {
    int32_t result = -99;
    RunSink sink;
    StepSource source;
};

// qzexpl passes one context pointer to both callbacks, so this pairs the two objects and each
// callback picks its own. It owns neither; both must outlive the call.
struct Both {
    StepSource* source;
    RunSink* sink;
    static unsigned int read(void* b, unsigned int n, void* c) {
        return StepSource::read(b, n, static_cast<Both*>(c)->source);
    }
    static void write(void const* b, unsigned int n, void* c) {
        RunSink::write(b, n, static_cast<Both*>(c)->sink);
    }
};

ExplRun explode(Bytes const& input, uint16_t flags, uint64_t limit = Qz_EXPL_NO_LIMIT,
                size_t step = 8192) {
    ExplWork work;
    ExplRun run;
    run.source = StepSource{input, step};
    // The pointers lead into run, which stays in place until qzexpl has returned; nothing uses
    // them afterwards.
    Both both{&run.source, &run.sink};
    run.result = qzexpl(Both::read, Both::write, work.get(), &both, flags, limit);
    return run;
}

// Repeatable compressible text: the seed is fixed, so a given n yields the same bytes on each
// call, and a shorter text is the beginning of a longer one.
Bytes textOf(size_t n) {
    static char const* const words[] = {"the ",    "archive ", "of ", "old ",  "entries ",
                                        "method ", "six ",     "\n",  "data ", "tree "};
    Bytes out;
    uint32_t x = 7;
    while (out.size() < n) {
        x = x * 1103515245 + 12345;
        // The word is picked from bits 16 and up because the low bits of such a generator repeat
        // quickly. The first x is 3429651764, whose upper half is 52332, so word 2, "of ", comes
        // first.
        char const* w = words[(x >> 16) % 10];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // The loop stops at or past n, so this may cut the last word short to give exactly n bytes.
    out.resize(n);
    return out;
}

// ---- round trips ----

struct Variety {
    // Becomes the suffix of the generated test name, so it must be unique within the table.
    char const* name;
    // Bit 0x2 selects the 8 KiB dictionary with 7 low distance bits instead of 6; bit 0x4 adds a
    // literal tree and raises the minimum match from 2 to 3.
    uint16_t flags;
};
constexpr Variety kVariants[] = {
    {"Small_RawLiterals", 0},
    {"Large_RawLiterals", 2},
    {"Small_LiteralTree", 4},
    {"Large_LiteralTree", 6},
    {"UnusedBitsIgnored", 0x1 | 0x8 | 0x6},
};

class ExplodeRoundTrip : public testing::TestWithParam<Variety> {};

TEST_P(ExplodeRoundTrip, DataOfEveryKindComesBack) {
    Variant const v{GetParam().flags};
    struct Sample {
        char const* name;
        Bytes data;
    };
    // The flush edge sample has 24577 bytes, one more than both 2 * 12288 and 3 * 8192, so a
    // single byte is left over for either chunk size.
    std::vector<Sample> const samples = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"text", textOf(50000)},
        {"mix", codectest::makeMix(70000, 3)},
        {"noise", codectest::makeRandom(9000, 5)},
        {"zeros", Bytes(40000, 0)},
        {"flush edge", codectest::makeMix(12288 * 2 + 1, 9)},
    };
    for (Sample const& s : samples) {
        SCOPED_TRACE(s.name);
        Bytes const packed = explode6test::encode(s.data, v);
        // The output must not depend on the step given to the source, so the same packed data is
        // decoded with three of them.
        for (size_t step : {size_t{8192}, size_t{1}, size_t{777}}) {
            ExplRun const r = explode(packed, v.flags, s.data.size(), step);
            EXPECT_EQ(r.result, Qz_EXPL_OK);
            EXPECT_EQ(r.sink.bytes, s.data) << "step " << step;
        }
    }
}

TEST_P(ExplodeRoundTrip, LongCodesOfSixteenBitsDecode) {
    Variant const v{GetParam().flags};
    Bytes const data = codectest::makeMix(40000, 11);
    explode6test::Trees trees;
    // The three listed bytes get 1, 2 and 3 bits, and bytes 1 to 13 fill the remaining short and
    // 15-bit places. Without a literal tree the field stays empty and literals are written as 8
    // raw bits.
    if (v.literalTree()) trees.literal = explode6test::skewedLiteralLengths({0xFF, 0x00, 0x80});
    // A complete length tree with codes of 1 to 10, 15 and 16 bits.
    std::vector<uint8_t> lengths(64, 0);
    for (unsigned s = 0; s < 10; ++s)
        lengths[s] = static_cast<uint8_t>(s + 1);  // 1 - 2^-10 used
    // 54 symbols fill the last 2^-10 = 64 units of 2^-16: 10 of 15 bits
    // and 44 of 16 bits.
    for (unsigned s = 10; s < 20; ++s)
        lengths[s] = 15;
    // Ten 15-bit codes take 20 of the 64 units and these 44 codes take one each, so the code space
    // is filled exactly. Changing one count alone would leave a gap or an overlap.
    for (unsigned s = 20; s < 64; ++s)
        lengths[s] = 16;
    // The distance tree stays empty here, so encodeTokens derives it from the symbol counts.
    trees.length = lengths;
    Bytes const packed = explode6test::encode(data, v, trees);
    ExplRun const r = explode(packed, v.flags, data.size());
    EXPECT_EQ(r.result, Qz_EXPL_OK);
    EXPECT_EQ(r.sink.bytes, data);
}

INSTANTIATE_TEST_SUITE_P(Variants, ExplodeRoundTrip, testing::ValuesIn(kVariants),
                         [](auto const& info) { return std::string(info.param.name); });

// ---- output rhythm and limit ----

TEST(ExplodeOutput, WritesWholeFlushChunksThenTheRest) {
    struct Case {
        uint16_t flags;
        uint32_t chunk;
    };
    for (Case c : {Case{0, 12288}, Case{2, 8192}, Case{4, 12288}}) {
        SCOPED_TRACE(c.flags);
        Bytes const data = codectest::makeMix(3 * c.chunk, 1);
        // With no limit, the end of the input ends the decoding. The writer pads with at most 7
        // zero bits, fewer than the 9 a shortest match needs (1 flag, 6 low distance bits and two
        // codes), so padding adds no output.
        ExplRun const r = explode(explode6test::encode(data, {c.flags}), c.flags);
        ASSERT_EQ(r.result, Qz_EXPL_OK);
        EXPECT_EQ(r.sink.bytes, data);
        // The data is exactly three chunks long, so nothing remains at the end, yet a final write
        // of zero bytes is still expected.
        EXPECT_EQ(r.sink.runs, (std::vector<uint32_t>{c.chunk, c.chunk, c.chunk, 0}));
    }
}

TEST(ExplodeOutput, StopsAtTheOutputLimit) {
    // A long run of zeros from few bits: the limit cuts it, mid-match too.
    Bytes const data(200000, 0);
    Bytes const packed = explode6test::encode(data, {0});
    // The packed data is one literal followed by matches of up to 320 bytes. Limit 1 ends after
    // the literal, 319 falls inside the first match, which would reach 321, and 12289 leaves one
    // byte after a full chunk.
    for (uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{319}, uint64_t{12289}}) {
        ExplRun const r = explode(packed, 0, limit);
        EXPECT_EQ(r.result, Qz_EXPL_OK);
        EXPECT_EQ(r.sink.bytes.size(), limit);
        // Even limit 0 must produce one write, of length 0; back() relies on the list not being
        // empty.
        EXPECT_EQ(r.sink.runs.back(), limit % 12288) << "the rest comes last";
    }
}

// ---- crafted items ----

TEST(ExplodeItems, LongestMatchAndZerosBeforeTheStart) {
    struct Case {
        char const* name;
        uint16_t flags;
        std::vector<Token> tokens;
        // Trees left empty are built from the symbol counts of the tokens.
        explode6test::Trees trees = {};
    };
    // The longest match is the minimum plus 63 plus an extra byte of 255: 2 + 318 = 320 or 3 + 318
    // = 321. Distances 4096 and 8192 are the largest of their dictionaries and use distance symbol
    // 63. With byte 0 listed alone, bytes 0 to 15 take the short and 15-bit codes, which leaves
    // byte 255 with 16 bits.
    std::vector<Case> const cases = {
        {"320 bytes, minimum 2", 0, {literal('x'), match(320, 1)}},
        {"321 bytes, minimum 3", 4, {literal('x'), match(321, 1)}},
        {"before the start, 4 KiB", 0, {literal('a'), match(10, 4096), literal('b')}},
        {"before the start, 8 KiB", 6, {match(100, 8192), literal('c'), match(5, 1)}},
        {"byte 255 with a 1-bit code",
         4,
         {literal(0xFF), literal(0xFF), literal(1), literal(0xFE)},
         {explode6test::skewedLiteralLengths({0xFF}), {}, {}}},
        {"byte 255 with a 16-bit code",
         4,
         {literal(0xFF), literal(0), literal(0xFF)},
         {explode6test::skewedLiteralLengths({0}), {}, {}}},
        {"overlapping copy", 2, {literal('a'), literal('b'), match(200, 2)}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected bytes come straight from the tokens, without passing through codes or bits,
        // so they do not depend on the packed form.
        Bytes const want = explode6test::expand(c.tokens);
        ExplRun const r =
            explode(explode6test::encodeTokens(c.tokens, {c.flags}, c.trees), c.flags, want.size());
        EXPECT_EQ(r.result, Qz_EXPL_OK);
        EXPECT_EQ(r.sink.bytes, want);
    }
    // Checks the expected-output helper itself: one literal plus 320 copied bytes.
    EXPECT_EQ(explode6test::expand({literal('x'), match(320, 1)}).size(), 321u);
}

TEST(ExplodeItems, InputEndingInsideAnItemKeepsTheItemsBefore) {
    Bytes const data = textOf(3000);
    Variant const v{4};
    auto const tokens = explode6test::parse(data, v);
    Bytes const packed = explode6test::encodeTokens(tokens, v);
    // Every item that lies wholly before the cut comes out, the one across
    // it does not: the output is a proper beginning of the data.
    for (size_t cut = packed.size() - 40; cut < packed.size(); cut += 7) {
        // The cuts remove 40, 33, 26, 19, 12 and 5 bytes. Even 5 bytes hold at least 33 bits of
        // real items besides the padding, so the last item is never whole.
        Bytes const part(packed.begin(), packed.begin() + static_cast<long>(cut));
        ExplRun const r = explode(part, v.flags);
        EXPECT_EQ(r.result, Qz_EXPL_OK);
        // Must stop the test on failure, because the std::equal below reads as many bytes of data
        // as were written.
        ASSERT_LT(r.sink.bytes.size(), data.size());
        EXPECT_GT(r.sink.bytes.size(), data.size() / 2);
        EXPECT_TRUE(std::equal(r.sink.bytes.begin(), r.sink.bytes.end(), data.begin()));
    }
}

// ---- tree descriptions ----

// The descriptions of flags-0 data: length tree then distance tree, from a
// description of all-6-bit codes (64 symbols: four runs of 16).
Bytes flatTree() {
    // The first byte is the number of runs less one. In 0xF5 the high nibble gives 15 + 1 symbols
    // and the low nibble 5 + 1 bits; 64 codes of 6 bits fill the code space exactly.
    return {3, 0xF5, 0xF5, 0xF5, 0xF5};
}

TEST(ExplodeTrees, RefusesBadDescriptionsAndWritesNothing) {
    struct Case {
        char const* name;
        uint16_t flags;
        Bytes input;
    };
    // In the literal-tree case the first of these bytes is read as the length tree's count of 255.
    Bytes const items = {0xFF, 0xFF, 0xFF};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (Bytes const& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // A run covers at least one symbol, so 65 runs cannot fit 64 symbols. In the third case 48 + 6
    // symbols leave 10 for a run of 16. Codes are dealt from the longest up, so the 63 codes of 16
    // bits take values 0 to 62 and the 2-bit code lands on 63, whose top bits 00 also begin the
    // longer codes.
    std::vector<Case> const cases = {
        {"length tree count 64", 0, cat({{64}, Bytes(65, 0x05), flatTree(), items})},
        {"literal tree of 256 runs, then a length tree count of 255", 4,
         cat({{255}, Bytes(256, 0x07), items})},
        {"run of 16 with 10 symbols left", 0,
         cat({{4, 0xF5, 0xF5, 0xF5, 0x55, 0xF5}, flatTree(), items})},
        {"covers fewer symbols", 0, cat({{2, 0xF5, 0xF5, 0xF5}, flatTree(), items})},
        {"oversubscribed (64 codes of 5 bits)", 0, cat({{3, 0xF4, 0xF4, 0xF4, 0xF4}, flatTree()})},
        {"not a prefix code (a 2-bit code after 63 of 16 bits)", 0,
         cat({flatTree(), {4, 0x01, 0xFF, 0xFF, 0xFF, 0xEF}, items})},
        {"empty input", 0, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ExplRun const r = explode(c.input, c.flags);
        EXPECT_EQ(r.result, Qz_EXPL_BAD_TREE);
        // Not even the zero-length final write may happen when a tree is refused.
        EXPECT_TRUE(r.sink.runs.empty());
    }
}

TEST(ExplodeTrees, InputEndingAnywhereInTheDescriptionsIsRefused) {
    Variant const v{6};
    Bytes const packed = explode6test::encode(textOf(5000), v);
    // The descriptions' length follows from their count bytes.
    size_t end = 0;
    // A count byte c is followed by c + 1 run bytes, so each description takes c + 2 bytes. Flags
    // 6 include a literal tree, hence three of them.
    for (int tree = 0; tree < 3; ++tree)
        end += packed[end] + 2u;
    for (size_t cut = 0; cut < end; ++cut) {
        ExplRun const r = explode(Bytes(packed.begin(), packed.begin() + long(cut)), v.flags);
        EXPECT_EQ(r.result, Qz_EXPL_BAD_TREE) << cut;
        EXPECT_TRUE(r.sink.runs.empty()) << cut;
    }
    // Right after them the data is merely empty.
    ExplRun const r = explode(Bytes(packed.begin(), packed.begin() + long(end)), v.flags);
    EXPECT_EQ(r.result, Qz_EXPL_OK);
    // No item follows, so the one write is the empty remainder.
    EXPECT_EQ(r.sink.runs, std::vector<uint32_t>{0});
}

TEST(ExplodeTrees, SurplusDescriptionBytesAreSkipped) {
    std::vector<Token> const tokens = {literal('q'), match(5, 1), literal('z')};
    Variant const v{0};
    // Equal bit counts make the length tree's description predictable: a count of 3 and four run
    // bytes.
    Bytes packed = explode6test::encodeTokens(tokens, v, {{}, std::vector<uint8_t>(64, 6), {}});
    // The length tree's four runs get two bytes more, which are ignored.
    ASSERT_EQ(packed[0], 3);
    packed[0] = 5;
    // Index 5 lies just after the count and four runs. The raised count covers these two bytes as
    // well, so the distance tree must be read from index 7.
    packed.insert(packed.begin() + 5, {0x37, 0x99});
    ExplRun const r = explode(packed, v.flags, 100);
    EXPECT_EQ(r.result, Qz_EXPL_OK);
    EXPECT_EQ(r.sink.bytes, explode6test::expand(tokens));
}

TEST(ExplodeTrees, AnUnassignedCodeOfAnIncompleteTreeEndsTheData) {
    // Distance tree: two codes of 7 bits and 62 of 6 bits; the last 6-bit
    // code (all ones, at the top of the code space) is left free.
    std::vector<uint8_t> distance(64, 6);
    // Two codes of 7 bits take 1/64 of the code space and the 62 others 62/64, which leaves 1/64,
    // one 6-bit code, unassigned.
    distance[0] = 7;
    distance[1] = 7;
    Variant const v{0};
    std::vector<Token> const tokens = {literal('a'), literal('b'), match(4, 2)};
    Bytes packed = explode6test::encodeTokens(tokens, v, {{}, {}, distance});
    // The incomplete tree itself must be accepted; this match has distance symbol 0 and so uses
    // one of the 7-bit codes.
    ExplRun const ok = explode(packed, v.flags, 100);
    EXPECT_EQ(ok.result, Qz_EXPL_OK);
    EXPECT_EQ(ok.sink.bytes, explode6test::expand(tokens));

    // Followed by a match whose distance code is the free one: all ones.
    explode6test::BitWriter w;
    // With no tokens the writer gives the two tree descriptions alone, and the items are added by
    // hand.
    Bytes const head = explode6test::encodeTokens({}, v, {{}, {}, distance});
    // A literal: flag bit 1, then the byte in 8 raw bits.
    w.put(1, 1);
    w.put('k', 8);
    // A match: flag bit 0, then the 6 low distance bits.
    w.put(0, 1);
    w.put(0, 6);
    // Seven ones, the longest code length in this tree, so the free 6-bit code is met whichever
    // length is tried.
    w.put(0x7F, 7);
    // More bits follow so that the decoding ends because of the code and not for lack of input.
    w.put(0xFFFF, 16);
    Bytes input = head;
    Bytes const body = w.finish();
    input.insert(input.end(), body.begin(), body.end());
    ExplRun const r = explode(input, v.flags);
    EXPECT_EQ(r.result, Qz_EXPL_OK);
    // An unassigned code counts as the end of the data, not as an error: the literal before it is
    // kept and the match gives nothing.
    EXPECT_EQ(r.sink.bytes, Bytes{'k'});
}

// ---- the code construction ----

TEST(ExplodeCodes, ConstructionGivesThePublishedDistanceCodes) {
    // The fixed distance table of the VKT implode format: bit counts by
    // distance code and the code values they give.
    std::vector<uint8_t> lengths(64);
    // One code of 2 bits, two of 4, four of 5, fifteen of 6, twenty-six of 7 and sixteen of 8 fill
    // the code space exactly.
    for (unsigned d = 0; d < 64; ++d)
        lengths[d] = d == 0 ? 2 : d <= 2 ? 4 : d <= 6 ? 5 : d <= 21 ? 6 : d <= 47 ? 7 : 8;
    // Values are bit-reversed, ready to be sent least significant bit first. Codes are dealt from
    // the last symbol: 63 gets 0, then 62 gets 0x0100, which reversed over 16 bits is 0x80.
    uint16_t const expected[64] = {0x03, 0x0D, 0x05, 0x19, 0x09, 0x11, 0x01, 0x3E, 0x1E, 0x2E, 0x0E,
                                   0x36, 0x16, 0x26, 0x06, 0x3A, 0x1A, 0x2A, 0x0A, 0x32, 0x12, 0x22,
                                   0x42, 0x02, 0x7C, 0x3C, 0x5C, 0x1C, 0x6C, 0x2C, 0x4C, 0x0C, 0x74,
                                   0x34, 0x54, 0x14, 0x64, 0x24, 0x44, 0x04, 0x78, 0x38, 0x58, 0x18,
                                   0x68, 0x28, 0x48, 0x08, 0xF0, 0x70, 0xB0, 0x30, 0xD0, 0x50, 0x90,
                                   0x10, 0xE0, 0x60, 0xA0, 0x20, 0xC0, 0x40, 0x80, 0x00};
    unsigned short codes[64];
    // Used twice: as working space for gen_table, then as the output of sort_the_bits, whose first
    // 64 bytes are checked.
    unsigned char scratch[800];
    gen_table(codes, lengths.data(), scratch, 64);
    for (unsigned d = 0; d < 64; ++d)
        EXPECT_EQ(codes[d], expected[d]) << d;
    // The sort leaves the bit counts smallest first.
    sort_the_bits(lengths.data(), scratch, 64);
    EXPECT_TRUE(std::is_sorted(scratch, scratch + 64));
    EXPECT_EQ(scratch[0], 2);
    EXPECT_EQ(scratch[63], 8);
}

// expand_bit_tab returns 0 when the runs cover exactly the number of symbols given last, and 1
// when it refuses them.
TEST(ExplodeCodes, ExpandBitTabChecksItsRuns) {
    unsigned char lengths[64];
    unsigned char const good[] = {3, 0xF5, 0xF5, 0xF5, 0xF5};
    EXPECT_EQ(expand_bit_tab(lengths, good, 64), 0);
    EXPECT_EQ(lengths[0], 6);
    EXPECT_EQ(lengths[63], 6);
    unsigned char const mixed[] = {1, 0x01, 0x0F};  // 1 symbol of 2 bits, 1 of 16
    // Accepted although codes of 2 and 16 bits leave most of the code space free: the runs are
    // judged here, not the code they lead to.
    EXPECT_EQ(expand_bit_tab(lengths, mixed, 2), 0);
    EXPECT_EQ(lengths[0], 2);
    EXPECT_EQ(lengths[1], 16);
    // One run of 16 symbols where 10 are wanted.
    unsigned char const tooLong[] = {0, 0xF0};
    EXPECT_EQ(expand_bit_tab(lengths, tooLong, 10), 1);
    // The array ends after the count, so the refusal has to come from that byte alone, before a
    // run is read.
    unsigned char const countTooBig[] = {64};
    EXPECT_EQ(expand_bit_tab(lengths, countTooBig, 64), 1);
}

TEST(ExplodeEngine, DecodesTheSameWhateverTheWorkAreaHeld) {
    Bytes const packed = explode6test::encode(codectest::makeMix(30000, 4), {6});
    Bytes first;
    for (int fill : {0x00, 0xFF, 0x5A}) {
        ExplWork work;
        // Fills the whole area before decoding, so a table or window byte used before it is set
        // could change the output between fills. explode() cannot be used here because it makes
        // its own area.
        std::memset(work.get(), fill, qzGetExplBufferSize());
        RunSink sink;
        StepSource source{packed, 8192};
        Both both{&source, &sink};
        ASSERT_EQ(qzexpl(Both::read, Both::write, work.get(), &both, 6, Qz_EXPL_NO_LIMIT),
                  Qz_EXPL_OK);
        // The zero-filled pass supplies the reference for the other two.
        if (fill == 0) first = sink.bytes;
        EXPECT_EQ(sink.bytes, first);
    }
    // Pins the work area size that callers have to provide; a change in its layout that alters the
    // size shows up here.
    EXPECT_EQ(qzGetExplBufferSize(), 30362u);
    // The decoded bytes merely lend a non-null work area pointer. Flags 0 and limit 0 are accepted
    // elsewhere, so the refusal is due to the null callbacks or context.
    EXPECT_EQ(qzexpl(nullptr, nullptr, first.data(), nullptr, 0, 0), Qz_EXPL_BAD_ARGUMENT);
}

}  // namespace
