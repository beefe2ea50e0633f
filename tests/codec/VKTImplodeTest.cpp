// The VKT implode format and its block interface: the fixed codes, the
// compressor's decisions on data built to show them, its output runs, round
// trips at every dictionary size in both literal modes, and the block
// exploder's header, cut, distance and output-run rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/VKTExplode.h"
#include "codec/VKTImplode.h"
#include "codec/VKTImplodeFormat.h"
#include "codec/VKTImplodeState.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/VKTImplodeTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::makeMix;
using codectest::makeRandom;
using testing::Each;
using testing::ElementsAre;
using testing::ElementsAreArray;
using vkttest::asBytes;
using vkttest::explodeBlock;
using vkttest::implodeBlock;
using vkttest::ImplodeWorkArea;
using vkttest::makeText;
using vkttest::parse;
using vkttest::Writer;

// ---- the codes ----

// The sum of 2^-bits over a code set is 1 exactly when the code is complete;
// no code may be the start of another.
template <size_t N>
void expectCompletePrefixCode(uint16_t const (&codes)[N], uint8_t const* bits) {
    uint64_t kraft = 0;
    for (size_t i = 0; i < N; ++i)
        kraft += uint64_t{1} << (16 - bits[i]);
    EXPECT_EQ(kraft, uint64_t{1} << 16);
    for (size_t i = 0; i < N; ++i)
        for (size_t j = 0; j < N; ++j)
            if (i != j && bits[i] <= bits[j]) {
                uint32_t const mask = (1u << bits[i]) - 1;
                EXPECT_NE(codes[i], codes[j] & mask) << i << " starts " << j;
            }
}

TEST(VKTImplodeFormatTest, CodesAreTheFormatsOwn) {
    constexpr uint16_t kDistance[64] = {
        0x03, 0x0D, 0x05, 0x19, 0x09, 0x11, 0x01, 0x3E, 0x1E, 0x2E, 0x0E, 0x36, 0x16,
        0x26, 0x06, 0x3A, 0x1A, 0x2A, 0x0A, 0x32, 0x12, 0x22, 0x42, 0x02, 0x7C, 0x3C,
        0x5C, 0x1C, 0x6C, 0x2C, 0x4C, 0x0C, 0x74, 0x34, 0x54, 0x14, 0x64, 0x24, 0x44,
        0x04, 0x78, 0x38, 0x58, 0x18, 0x68, 0x28, 0x48, 0x08, 0xF0, 0x70, 0xB0, 0x30,
        0xD0, 0x50, 0x90, 0x10, 0xE0, 0x60, 0xA0, 0x20, 0xC0, 0x40, 0x80, 0x00};
    EXPECT_THAT(vkt::kCodes.distance, ElementsAreArray(kDistance));
    EXPECT_THAT(vkt::kCodes.length, ElementsAre(0x05, 0x03, 0x01, 0x06, 0x0A, 0x02, 0x0C, 0x14,
                                                0x04, 0x18, 0x08, 0x30, 0x10, 0x20, 0x40, 0x00));
    // Telling rows of the text literal code.
    EXPECT_EQ(vkt::kCodes.literal[' '], 0x0F);
    EXPECT_EQ(vkt::kLiteralBits[' '], 4);
    EXPECT_EQ(vkt::kCodes.literal['e'], 0x1B);
    EXPECT_EQ(vkt::kLiteralBits['e'], 5);
    EXPECT_EQ(vkt::kCodes.literal['A'], 0x31);
    EXPECT_EQ(vkt::kLiteralBits['A'], 6);
    EXPECT_EQ(vkt::kLiteralBits[0], 11);

    expectCompletePrefixCode(vkt::kCodes.length, vkt::kLengthBits);
    expectCompletePrefixCode(vkt::kCodes.distance, vkt::kCodes.distanceBits);
    expectCompletePrefixCode(vkt::kCodes.literal, vkt::kLiteralBits);
}

TEST(VKTImplodeFormatTest, EqualBitCountsKeepSymbolOrder) {
    // Three 2-bit codes and two 3-bit ones; codes are handed out from the
    // longest end, the last symbol of a count first.
    uint8_t const bits[] = {2, 3, 2, 3, 2};
    uint16_t codes[5] = {};
    vkt::buildShannonFanoCodes(bits, 5, codes);
    // Most significant bit first: 4 -> 01, 2 -> 10, 0 -> 11, 3 -> 000, 1 -> 001.
    EXPECT_THAT(codes, ElementsAre(0x3, 0x4, 0x1, 0x0, 0x2));
}

// ---- the compressor ----

TEST(VKTImplodeTest, EmptyDataIsFourBytes) {
    EXPECT_THAT(implodeBlock({}, 0, 4096), ElementsAre(0x00, 0x06, 0x01, 0xFF));
    EXPECT_THAT(implodeBlock({}, 1, 1024), ElementsAre(0x01, 0x04, 0x01, 0xFF));
    EXPECT_THAT(implodeBlock({}, 0, 2048), ElementsAre(0x00, 0x05, 0x01, 0xFF));
}

TEST(VKTImplodeTest, ResetRefusesSizesThenModes) {
    ImplodeWorkArea work;
    auto sink = [](void const*, unsigned, void*) {};
    EXPECT_EQ(qzimplode_reset(sink, work.get(), nullptr, 7, 3000), 1);
    EXPECT_EQ(qzimplode_reset(sink, work.get(), nullptr, 0, 0), 1);
    EXPECT_EQ(qzimplode_reset(sink, work.get(), nullptr, 2, 4096), 2);
    EXPECT_EQ(qzimplode_reset(sink, work.get(), nullptr, 1, 2048), 0);
    EXPECT_EQ(qzGetImplodeBufferSize(), 36330u);
}

TEST(VKTImplodeTest, TextLiteralAfterItsFlag) {
    // "A": flag 0, then the 6-bit code 0x31 least significant bit first,
    // then the end code's first bit.
    Bytes const out = implodeBlock(asBytes("A"), 1, 4096);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[2] & 0x7F, 0b1100010);
    EXPECT_EQ(parse(out).out, asBytes("A"));
}

TEST(VKTImplodeTest, RunTakesTheOldestPositionInReach) {
    Bytes const run(2000, 'z');
    auto const p = parse(implodeBlock(run, 0, 4096));
    ASSERT_TRUE(p.ended);
    ASSERT_GE(p.items.size(), 5u);
    EXPECT_TRUE(p.items[0].literal);
    EXPECT_TRUE(p.items[1].literal);
    EXPECT_EQ(p.items[2].length, 516u);
    EXPECT_EQ(p.items[2].distance, 2u);
    EXPECT_EQ(p.items[3].distance, 518u);
    EXPECT_EQ(p.items[4].distance, 1034u);
    EXPECT_EQ(p.out, run);
}

TEST(VKTImplodeTest, FarTwoByteMatchIsSentAsLiterals) {
    // 298 bytes in which no two-byte string repeats and "QW" does not occur.
    Bytes data = asBytes("QW");
    for (uint32_t i = 0; i < 256; ++i)
        data.push_back(static_cast<uint8_t>(i));
    for (uint32_t i = 0; i < 42; ++i)
        data.push_back(static_cast<uint8_t>(3 * i));
    data.push_back('Q');
    data.push_back('W');
    auto const p = parse(implodeBlock(data, 0, 4096));
    ASSERT_TRUE(p.ended);
    EXPECT_EQ(p.out, data);
    for (auto const& item : p.items)
        EXPECT_TRUE(item.literal);
}

TEST(VKTImplodeTest, OutputLeavesInRunsOf2048) {
    Bytes const data = makeRandom(9000, 3);
    std::vector<uint32_t> runs;
    Bytes const out = implodeBlock(data, 0, 4096, 0, &runs);
    ASSERT_GE(runs.size(), 2u);
    for (size_t i = 0; i + 1 < runs.size(); ++i)
        EXPECT_EQ(runs[i], 2048u);
    EXPECT_GE(runs.back(), 1u);
    EXPECT_LE(runs.back(), 2048u);
    EXPECT_EQ(parse(out).out, data);
}

// Every split of the input, and the one-shot call, give the same bytes.
TEST(VKTImplodeTest, OutputDoesNotDependOnHowInputArrives) {
    Bytes const data = makeMix(30000, 9);
    Bytes const whole = implodeBlock(data, 1, 2048);
    for (size_t chunk : {1u, 7u, 516u, 4095u, 4096u, 4097u})
        EXPECT_EQ(implodeBlock(data, 1, 2048, chunk), whole) << chunk;
}

TEST(VKTImplodeTest, OneShotReadsUntilTheEnd) {
    Bytes const data = makeMix(20000, 4);
    struct Both {
        codectest::StepSource source;
        codectest::RunSink sink;
        static unsigned read(void* b, unsigned n, void* c) {
            return codectest::StepSource::read(b, n, &static_cast<Both*>(c)->source);
        }
        static void write(void const* b, unsigned n, void* c) {
            codectest::RunSink::write(b, n, &static_cast<Both*>(c)->sink);
        }
    } both{{data, 333}, {}};
    ImplodeWorkArea work;
    ASSERT_EQ(qzimplode(&Both::read, &Both::write, work.get(), &both, 0, 1024), 0);
    EXPECT_EQ(both.sink.bytes, implodeBlock(data, 0, 1024));
    EXPECT_EQ(qzimplode(&Both::read, &Both::write, work.get(), &both, 0, 512), 1);
}

struct RoundTrip {
    char const* name;
    Bytes (*make)(size_t, uint64_t);
    size_t size;
};

Bytes makeRun(size_t size, uint64_t) {
    return Bytes(size, 0);
}

Bytes makeShortRepeats(size_t size, uint64_t seed) {
    // Period-2 data with a change every 200 bytes: long matches everywhere,
    // none reaching the longest, the case of the long-match search.
    Bytes out(size);
    codectest::Rng rng{seed};
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(i % 200 == 199 ? rng.next() : "ab"[i % 2]);
    return out;
}

constexpr RoundTrip kRoundTrips[] = {
    {"Mix", makeMix, 200000},
    {"Text", makeText, 60000},
    {"Random", makeRandom, 20000},
    {"Run", makeRun, 30000},
    {"ShortRepeats", makeShortRepeats, 40000},
    {"OneByte", makeRandom, 1},
    {"Block", makeMix, 4096},
    {"BlockAndOne", makeMix, 4097},
};

class VKTImplodeRoundTripTest
    : public testing::TestWithParam<std::tuple<RoundTrip, unsigned, unsigned>> {};

TEST_P(VKTImplodeRoundTripTest, ExplodesBackThroughBothReaders) {
    auto const& [kind, textMode, dictionary] = GetParam();
    Bytes const data = kind.make(kind.size, dictionary + textMode);
    Bytes const packed = implodeBlock(data, textMode, dictionary);
    ASSERT_EQ(packed[0], textMode);
    ASSERT_EQ(1u << (packed[1] + 6), dictionary);

    auto const p = parse(packed);
    ASSERT_TRUE(p.ended);
    EXPECT_EQ((p.bitsUsed + 7) / 8, packed.size());  // nothing after the end code
    EXPECT_TRUE(p.out == data);
    for (auto const& item : p.items) {
        if (item.literal) continue;
        EXPECT_GE(item.distance, 2u);
        EXPECT_LT(item.distance, dictionary);
        EXPECT_LE(item.length, 516u);
        if (item.length == 2) {
            EXPECT_LE(item.distance, 256u);
        }
    }

    auto const run = explodeBlock(packed);
    EXPECT_EQ(run.result, data.empty() || packed.size() < 5 ? 3 : 0);
    EXPECT_TRUE(run.out == data);
    auto const stream = vkttest::explodeStream(packed, 1500, 3000);
    EXPECT_EQ(stream.result, 1);
    EXPECT_TRUE(stream.out == data);
}

INSTANTIATE_TEST_SUITE_P(AllSizes, VKTImplodeRoundTripTest,
                         testing::Combine(testing::ValuesIn(kRoundTrips), testing::Values(0u, 1u),
                                          testing::Values(1024u, 2048u, 4096u)),
                         [](auto const& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Text" : "Binary") +
                                    std::to_string(std::get<2>(info.param));
                         });

// ---- the match search ----

// The search by its definition: every position in reach from the oldest
// on, one at least as long as the best taking over, the first to reach 516
// ending the search.
vkt::ImplodeMatch plainSearch(uint8_t const* w, uint32_t indexFirst, uint32_t dictionary,
                              uint32_t p, uint32_t limit) {
    vkt::ImplodeMatch best{0, 0};
    uint32_t const from = std::max(indexFirst, p + 1 > dictionary ? p + 1 - dictionary : 0);
    for (uint32_t c = from; c + 2 <= p; ++c) {
        uint32_t n = 0;
        while (n + 8 <= limit && std::memcmp(w + c + n, w + p + n, 8) == 0)
            n += 8;
        while (n < limit && w[c + n] == w[p + n])
            ++n;
        if (n >= 2 && n >= best.length) best = {n, p - c};
        if (n == 516) break;
    }
    return best;
}

// Little-endian 32-bit counts and offsets with runs of zeros between them,
// as in object files.
Bytes makeWords(size_t size, uint64_t seed) {
    codectest::Rng rng{seed};
    Bytes out;
    while (out.size() < size) {
        uint32_t const kind = rng.next() % 8;
        if (kind == 0) {
            out.insert(out.end(), rng.next() % 40, 0);
        } else {
            uint32_t const v = kind < 5 ? rng.next() % 16 : rng.next() % 4096;
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    out.resize(size);
    return out;
}

// Runs of a few byte values, most short, some longer than the longest match.
Bytes makeRuns(size_t size, uint64_t seed) {
    codectest::Rng rng{seed};
    Bytes out;
    while (out.size() < size) {
        size_t const length = rng.next() % 10 == 0 ? 400 + rng.next() % 300 : 1 + rng.next() % 12;
        out.insert(out.end(), length, static_cast<uint8_t>(" \0a"[rng.next() % 3]));
    }
    out.resize(size);
    return out;
}

// Two letters at random: many matches of every length up to about 12 and
// many of equal length at once.
Bytes makeTwoLetters(size_t size, uint64_t seed) {
    codectest::Rng rng{seed};
    Bytes out(size);
    for (auto& b : out)
        b = "ab"[rng.next() % 2];
    return out;
}

// A 700-byte stretch repeated with a changed byte here and there: matches
// around the longest length, some ending just before it.
Bytes makeLongRepeats(size_t size, uint64_t seed) {
    codectest::Rng rng{seed};
    Bytes const stretch = makeRandom(700, seed);
    Bytes out;
    while (out.size() < size) {
        out.insert(out.end(), stretch.begin(), stretch.end());
        out[out.size() - 1 - rng.next() % 700] = static_cast<uint8_t>(rng.next());
    }
    out.resize(size);
    return out;
}

struct SearchCase {
    char const* name;
    Bytes (*make)(size_t, uint64_t);
};

constexpr SearchCase kSearchCases[] = {
    {"Text", makeText},
    {"Mix", makeMix},
    {"Words", makeWords},
    {"Runs", makeRuns},
    {"TwoLetters", makeTwoLetters},
    {"ShortRepeats", makeShortRepeats},
    {"LongRepeats", makeLongRepeats},
    {"Random", makeRandom},
};

// Whether the search gives what the plain search gives at every position
// of the block in progress, for every length asked for; the first
// difference is reported.
void expectSearchAsPlain(vkt::ImplodeState const& st, uint32_t indexFirst, bool finalData) {
    uint32_t const end = st.codeEnd;
    for (uint32_t p = st.position; p < end; ++p) {
        uint32_t const limit = finalData ? std::min(516u, end - p) : 516u;
        auto const plain = plainSearch(st.window, indexFirst, st.dictionarySize, p, limit);
        for (uint32_t need : {2u, 3u, 4u, 8u}) {
            vkt::ImplodeMatch want = plain;
            if (want.length < need || (want.length == 2 && want.distance > 256)) want = {0, 0};
            auto const got = vkt::implodeFindMatch(st, p, limit, need);
            if (got.length != want.length || got.distance != want.distance) {
                ADD_FAILURE() << "position " << p << ", limit " << limit << ", need " << need
                              << ": length " << got.length << " at " << got.distance
                              << ", plain search " << want.length << " at " << want.distance;
                return;
            }
        }
    }
}

class VKTImplodeSearchTest : public testing::TestWithParam<std::tuple<SearchCase, unsigned>> {};

// The blocks are coded as the block interface codes them (a first block,
// later ones and the final data), the search checked before each. With the
// 4 KiB dictionary the second block indexes less history than the third.
TEST_P(VKTImplodeSearchTest, FindsWhatThePlainSearchFinds) {
    auto const& [kind, dictionary] = GetParam();
    Bytes const data = kind.make(dictionary == 4096 ? 13600 : 9500, dictionary);
    ImplodeWorkArea work;
    ASSERT_EQ(
        qzimplode_reset([](void const*, unsigned, void*) {}, work.get(), nullptr, 0, dictionary),
        0);
    vkt::ImplodeState& st = vkt::implodeStateIn(work.get());
    // The first position a block's matches may start at, by the block phase.
    auto indexFirst = [&] {
        return st.blockPhase == 0   ? st.position
               : st.blockPhase == 1 ? st.position + 516 - dictionary
                                    : st.position - dictionary;
    };
    size_t at = 0;
    while (at < data.size()) {
        at += vkt::implodeGather(st, data.data() + at, static_cast<uint32_t>(data.size() - at));
        if (st.inputWanted != 0) break;
        uint32_t const first = indexFirst();
        vkt::implodeStartBlock(st);
        expectSearchAsPlain(st, first, false);
        vkt::implodeCode(st, false);
        vkt::implodeSlide(st);
    }
    uint32_t const first = indexFirst();
    vkt::implodeStartFinal(st);
    expectSearchAsPlain(st, first, true);
}

INSTANTIATE_TEST_SUITE_P(AllSizes, VKTImplodeSearchTest,
                         testing::Combine(testing::ValuesIn(kSearchCases),
                                          testing::Values(1024u, 2048u, 4096u)),
                         [](auto const& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---- the block exploder ----

TEST(VKTExplodeTest, HeaderAndShortInput) {
    struct Case {
        Bytes in;
        int result;
    } const cases[] = {
        {{0x00, 0x06, 0x01, 0xFF}, 3},  // the empty data is too short for the first read
        {{}, 3},
        {{0x09, 0x07, 0x01, 0xFF, 0x00}, 1},  // the dictionary is tested first
        {{0x02, 0x06, 0x01, 0xFF, 0x00}, 2},
        {{0x00, 0x03, 0x01, 0xFF, 0x00}, 1},
    };
    for (auto const& c : cases) {
        auto const run = explodeBlock(c.in);
        EXPECT_EQ(run.result, c.result);
        EXPECT_TRUE(run.runs.empty());
    }
    // One byte more than the empty data: 0, and one write of 0 bytes.
    auto const run = explodeBlock(Bytes{0x00, 0x06, 0x01, 0xFF, 0x00});
    EXPECT_EQ(run.result, 0);
    EXPECT_THAT(run.runs, ElementsAre(0u));
    EXPECT_EQ(qzGetExplodeBufferSize(), 12596u);
}

TEST(VKTExplodeTest, EndCodeAtTheVeryEndOfInput) {
    Writer w(1, 5);
    for (char c : std::string("end code ends the input"))
        w.literal(static_cast<uint8_t>(c));
    Bytes const in = w.finish();
    auto const run = explodeBlock(in, 1);  // read by read, one byte at a time after the first
    EXPECT_EQ(run.result, 3);              // the first read is too short
    auto const whole = explodeBlock(in);
    EXPECT_EQ(whole.result, 0);
    EXPECT_EQ(whole.out, asBytes("end code ends the input"));
}

TEST(VKTExplodeTest, CutDataGivesFourWithEveryCompleteItem) {
    Bytes const data = makeText(3000, 1);
    Bytes const packed = implodeBlock(data, 1, 1024);
    for (size_t cut = 5; cut < packed.size() - 2; cut += 7) {
        Bytes const part(packed.begin(), packed.begin() + static_cast<long>(cut));
        auto const run = explodeBlock(part, 100);
        ASSERT_EQ(run.result, 4) << cut;
        // Exactly what the complete items in the cut data decode to.
        EXPECT_EQ(run.out, parse(part).out) << cut;
        ASSERT_LE(run.out.size(), data.size());
        EXPECT_TRUE(std::equal(run.out.begin(), run.out.end(), data.begin())) << cut;
    }
}

TEST(VKTExplodeTest, OutputLeavesInRunsOf4096) {
    Writer w(0, 6);
    w.literal('r');
    w.literal('s');
    // Exactly 8192 bytes: two runs of 4096, then the rest, 0 bytes.
    uint32_t made = 2;
    while (made + 518 <= 8192) {
        w.match(518, 2);
        made += 518;
    }
    w.match(8192 - made, 2);
    auto const run = explodeBlock(w.finish());
    EXPECT_EQ(run.result, 0);
    EXPECT_THAT(run.runs, ElementsAre(4096u, 4096u, 0u));
    ASSERT_EQ(run.out.size(), 8192u);
    for (size_t i = 0; i < run.out.size(); ++i)
        ASSERT_EQ(run.out[i], i % 2 ? 's' : 'r') << i;
}

TEST(VKTExplodeTest, DistanceOneRepeatsTheLastByte) {
    Writer w(0, 4);
    w.literal('x');
    w.match(2, 1);
    w.match(517, 1);  // the format carries up to 518, longer than the compressor writes
    auto const run = explodeBlock(w.finish());
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, Bytes(520, 'x'));
}

// A distance before the first byte produced would copy what the work area
// held before; it is corrupt data.
TEST(VKTExplodeTest, DistanceBeforeTheFirstByteIsRefused) {
    Writer w(0, 6);
    w.literal('a');
    w.literal('b');
    w.match(3, 3);
    Bytes const in = w.finish();
    auto const run = explodeBlock(in);
    EXPECT_EQ(run.result, Qz_EXPLODE_BAD_DISTANCE);
    EXPECT_EQ(run.out, asBytes("ab"));
    EXPECT_EQ(vkttest::explodeStream(in, 64, 64).result, Qz_EXPLODE_STREAM_BAD_DISTANCE);

    Writer ok(0, 6);
    ok.literal('a');
    ok.literal('b');
    ok.match(3, 2);
    EXPECT_EQ(explodeBlock(ok.finish()).out, asBytes("ababa"));
}

}  // namespace
