// The inflater on crafted and damaged data: every corrupt form ends in its
// error code through both interfaces, truncated data never succeeds, no
// distance reaches data this item did not write, an error stays, and the
// odd-but-valid forms the decoder accepts come out right.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/Inflate.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::makeRandom;
using codectest::StepSource;
using codectest::zlibDeflate;
using WorkArea = codectest::InflateWorkArea;

// Bits least significant first, as Deflate packs them.
class BitWriter {
  public:
    void bits(uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    // A Huffman code goes out most significant bit first.
    void code(uint32_t code, unsigned length) {
        for (unsigned i = length; i > 0; --i)
            bit((code >> (i - 1)) & 1);
    }
    void align() {
        while (count != 0)
            bit(0);
    }
    void bytes(Bytes const& data) {
        for (uint8_t b : data)
            bits(b, 8);
    }
    Bytes finish() {
        align();
        return out;
    }

  private:
    void bit(uint32_t b) {
        if (count == 0) out.push_back(0);
        out.back() |= static_cast<uint8_t>(b << count);
        count = (count + 1) % 8;
    }
    Bytes out;
    unsigned count = 0;
};

// RFC 1951's canonical codes for a list of code lengths.
std::vector<uint32_t> canonicalCodes(std::vector<uint8_t> const& lens) {
    uint32_t counts[16] = {}, next[16] = {};
    for (uint8_t l : lens)
        if (l) ++counts[l];
    for (unsigned l = 1, code = 0; l < 16; ++l) {
        code = (code + counts[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<uint32_t> codes(lens.size());
    for (size_t s = 0; s < lens.size(); ++s)
        if (lens[s]) codes[s] = next[lens[s]]++;
    return codes;
}

struct Huffman {
    std::vector<uint8_t> lens;
    std::vector<uint32_t> codes;
    explicit Huffman(std::vector<uint8_t> l) : lens(std::move(l)), codes(canonicalCodes(lens)) {}
    void put(BitWriter& w, uint32_t symbol) const {
        ASSERT_LT(symbol, lens.size());
        ASSERT_NE(lens[symbol], 0) << "symbol " << symbol << " has no code";
        w.code(codes[symbol], lens[symbol]);
    }
};

std::vector<uint8_t> fixedLitLens() {
    std::vector<uint8_t> l(288);
    std::fill(l.begin(), l.begin() + 144, 8);
    std::fill(l.begin() + 144, l.begin() + 256, 9);
    std::fill(l.begin() + 256, l.begin() + 280, 7);
    std::fill(l.begin() + 280, l.end(), 8);
    return l;
}

// A literal (length 0) or a match; a match may name its length symbol.
struct Token {
    uint32_t length;
    uint32_t value;  // the literal, or the distance
    int symbol = -1;
};
Token lit(uint8_t c) {
    return {0, c};
}
Token match(uint32_t length, uint32_t distance, int symbol = -1) {
    return {length, distance, symbol};
}
std::vector<Token> literals(std::string const& s) {
    std::vector<Token> t;
    for (char c : s)
        t.push_back(lit(static_cast<uint8_t>(c)));
    return t;
}

// Base and extra bits of length symbol s, by the rules of each mode.
std::pair<uint32_t, uint32_t> lengthBase(uint32_t s, bool deflate64) {
    if (s < 265) return {s - 254, 0};
    if (s == 285)
        return deflate64 ? std::pair<uint32_t, uint32_t>{3, 16}
                         : std::pair<uint32_t, uint32_t>{258, 0};
    uint32_t k = (s - 257) / 4;
    return {((((s - 257) % 4) + 4) << (k - 1)) + 3, k - 1};
}
std::pair<uint32_t, uint32_t> distanceBase(uint32_t s) {
    if (s < 4) return {s + 1, 0};
    uint32_t e = s / 2 - 1;
    return {((s % 2 + 2) << e) + 1, e};
}

void putTokens(BitWriter& w, Huffman const& litCode, Huffman const& distCode,
               std::vector<Token> const& tokens, bool deflate64) {
    for (Token const& t : tokens) {
        if (t.length == 0) {
            litCode.put(w, t.value);
            continue;
        }
        uint32_t sym = 0;
        if (t.symbol >= 0) {
            sym = static_cast<uint32_t>(t.symbol);
        } else {
            for (sym = 257; sym < 285; ++sym) {
                auto [base, extra] = lengthBase(sym, deflate64);
                if (t.length >= base && t.length < base + (1u << extra)) break;
            }
            if (!deflate64 && t.length == 258) sym = 285;
        }
        auto [base, extra] = lengthBase(sym, deflate64);
        litCode.put(w, sym);
        w.bits(t.length - base, extra);
        uint32_t dsym = 0;
        while (dsym < 31 && distanceBase(dsym + 1).first <= t.value)
            ++dsym;
        auto [dbase, dextra] = distanceBase(dsym);
        distCode.put(w, dsym);
        w.bits(t.value - dbase, dextra);
    }
}

void fixedBlock(BitWriter& w, bool final, std::vector<Token> const& tokens,
                bool deflate64 = false) {
    w.bits(final, 1);
    w.bits(1, 2);
    Huffman litCode(fixedLitLens()), distCode(std::vector<uint8_t>(32, 5));
    putTokens(w, litCode, distCode, tokens, deflate64);
    litCode.put(w, 256);
}

void storedBlock(BitWriter& w, bool final, Bytes const& data) {
    w.bits(final, 1);
    w.bits(0, 2);
    w.align();
    w.bits(static_cast<uint32_t>(data.size()), 16);
    w.bits(static_cast<uint32_t>(~data.size()) & 0xFFFF, 16);
    w.bytes(data);
}

constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic header: code-length code lengths (by symbol) and the sequence
// of code-length symbols, each with its extra value.
void dynamicHeader(BitWriter& w, bool final, uint32_t litCount, uint32_t distCount,
                   std::vector<uint8_t> const& clLens,
                   std::vector<std::pair<uint32_t, uint32_t>> const& items) {
    w.bits(final, 1);
    w.bits(2, 2);
    w.bits(litCount - 257, 5);
    w.bits(distCount - 1, 5);
    unsigned n = 19;
    while (n > 4 && clLens[kOrder[n - 1]] == 0)
        --n;
    w.bits(n - 4, 4);
    for (unsigned i = 0; i < n; ++i)
        w.bits(clLens[kOrder[i]], 3);
    std::vector<uint32_t> codes = canonicalCodes(clLens);
    for (auto [sym, extra] : items) {
        w.code(codes[sym], clLens[sym]);
        if (sym == 16) w.bits(extra, 2);
        if (sym == 17) w.bits(extra, 3);
        if (sym == 18) w.bits(extra, 7);
    }
}

// Symbols 0-15 with 4-bit codes: every length written as itself.
std::vector<uint8_t> plainClLens() {
    std::vector<uint8_t> l(19, 4);
    l[16] = l[17] = l[18] = 0;
    return l;
}
// The repeat codes too: 16 in 2 bits, 17 and 18 in 3, lengths in 5.
std::vector<uint8_t> repeatClLens() {
    std::vector<uint8_t> l(19, 5);
    l[16] = 2;
    l[17] = l[18] = 3;
    return l;
}

void dynamicBlock(BitWriter& w, bool final, std::vector<uint8_t> const& litLens,
                  std::vector<uint8_t> const& distLens, std::vector<Token> const& tokens,
                  bool deflate64 = false) {
    std::vector<std::pair<uint32_t, uint32_t>> items;
    for (uint8_t l : litLens)
        items.emplace_back(l, 0);
    for (uint8_t l : distLens)
        items.emplace_back(l, 0);
    dynamicHeader(w, final, static_cast<uint32_t>(litLens.size()),
                  static_cast<uint32_t>(distLens.size()), plainClLens(), items);
    Huffman litCode(litLens), distCode(distLens);
    putTokens(w, litCode, distCode, tokens, deflate64);
    if (litLens[256]) litCode.put(w, 256);
}

// The reference: LZ77 expansion, byte by byte, behind what came before.
Bytes expand(Bytes out, std::vector<Token> const& tokens) {
    for (Token const& t : tokens) {
        if (t.length == 0)
            out.push_back(static_cast<uint8_t>(t.value));
        else
            for (uint32_t i = 0; i < t.length; ++i)
                out.push_back(out[out.size() - t.value]);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Runners over both interfaces.

struct Outcome {
    int32_t code;  // block error, or the stream result
    Bytes out;
};

struct WholeContext {
    StepSource source;
    Bytes out;
};

Outcome blockWhole(WorkArea& work, Bytes const& input, int32_t mode, size_t step) {
    WholeContext c{{input, step}, {}};
    int32_t r = qzinflate(
        [](void* b, unsigned int n, void* ctx) {
            return StepSource::read(b, n, &static_cast<WholeContext*>(ctx)->source);
        },
        [](void const* b, unsigned int n, void* ctx) {
            auto& o = static_cast<WholeContext*>(ctx)->out;
            o.insert(o.end(), static_cast<uint8_t const*>(b), static_cast<uint8_t const*>(b) + n);
        },
        work.get(), &c, mode);
    return {r, std::move(c.out)};
}

Outcome blockPull(WorkArea& work, Bytes const& input, int32_t mode, size_t step, uint32_t outSize) {
    StepSource source{input, step};
    EXPECT_EQ(qzinflate_reset(StepSource::read, work.get(), &source, mode), 0);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[outSize]);
    Bytes out;
    while (uint32_t n = qzinflate_read(work.get(), buffer.get(), outSize)) {
        if (qzinflate_error(work.get())) break;
        out.insert(out.end(), buffer.get(), buffer.get() + n);
    }
    return {qzinflate_error(work.get()), std::move(out)};
}

// The stream interface with input and output ranges of at most inStep and
// outStep bytes, flush 2 once the input is all given. Stops at the first
// nonzero result, or when calls make no progress.
Outcome streamRun(Bytes const& input, int32_t type, size_t inStep, size_t outStep) {
    QzEngineStream strm{};
    strm.zalloc = _QzTessel_zalloc;
    strm.zfree = _QzTessel_zfree;
    EXPECT_EQ(qzInflateStreamInit(&strm, type), 0);
    Bytes out;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[outStep]);
    size_t given = 0;
    int32_t r = 0;
    static uint8_t const none = 0;
    strm.next_in = &none;
    for (int idle = 0; idle < 3;) {
        if (strm.avail_in == 0 && given < input.size()) {
            size_t n = std::min(inStep, input.size() - given);
            strm.next_in = input.data() + given;
            strm.avail_in = static_cast<uint32_t>(n);
            given += n;
        }
        strm.next_out = buffer.get();
        strm.avail_out = static_cast<uint32_t>(outStep);
        uint64_t before = strm.total_in + strm.total_out;
        r = qzInflateStream(&strm, given == input.size() ? Qz_INFLATE_FINISH : 0);
        out.insert(out.end(), buffer.get(), strm.next_out);
        if (r != 0) break;
        idle = strm.total_in + strm.total_out == before ? idle + 1 : 0;
    }
    qzInflateStreamEnd(&strm);
    return {r, std::move(out)};
}

int32_t streamResultFor(int32_t blockError) {
    switch (blockError) {
        case 0:
            return Qz_INFLATE_STREAM_END;
        case Qz_INFLATE_BAD_DATA:
            return Qz_INFLATE_STREAM_BAD_DATA;
        case Qz_INFLATE_BAD_BLOCK_TYPE:
            return Qz_INFLATE_STREAM_BAD_BLOCK_TYPE;
        default:
            return Qz_INFLATE_STREAM_BAD_CODE;
    }
}

// Every way of driving the inflater gives the same verdict (and, on
// success, the same bytes).
void expectEverywhere(Bytes const& input, int32_t mode, int32_t blockError, Bytes const* expected) {
    WorkArea work;
    Outcome whole = blockWhole(work, input, mode, 65520);
    Outcome wholeSmall = blockWhole(work, input, mode, 1);
    Outcome pull = blockPull(work, input, mode, 1, 1);
    Outcome stream = streamRun(input, mode, input.size() + 1, 1 << 20);
    Outcome streamSmall = streamRun(input, mode, 1, 1);
    EXPECT_EQ(whole.code, blockError);
    EXPECT_EQ(wholeSmall.code, blockError);
    EXPECT_EQ(pull.code, blockError);
    EXPECT_EQ(stream.code, streamResultFor(blockError));
    EXPECT_EQ(streamSmall.code, streamResultFor(blockError));
    if (expected) {
        EXPECT_TRUE(whole.out == *expected);
        EXPECT_TRUE(wholeSmall.out == *expected);
        EXPECT_TRUE(pull.out == *expected);
        EXPECT_TRUE(stream.out == *expected);
        EXPECT_TRUE(streamSmall.out == *expected);
    }
}

// ---------------------------------------------------------------------------
// Corrupt streams and the error each must end in.

struct CorruptCase {
    char const* name;
    int32_t mode;
    int32_t error;
    Bytes (*make)();
};

Bytes history40k() {
    return makeRandom(40000, 99);
}

CorruptCase const kCorruptCases[] = {
    {"BlockType3", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_BLOCK_TYPE,
     [] {
         BitWriter w;
         fixedBlock(w, false, literals("ok"));
         w.bits(1, 1);
         w.bits(3, 2);
         w.bits(0, 16);
         return w.finish();
     }},
    {"StoredNlenNotComplement", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_DATA,
     [] {
         BitWriter w;
         w.bits(1, 3);
         w.align();
         w.bits(5, 16);
         w.bits(0x1234, 16);
         w.bytes({1, 2, 3, 4, 5});
         return w.finish();
     }},
    {"StoredLenZeroNlenZero", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_DATA,
     [] {
         BitWriter w;
         w.bits(1, 3);
         w.align();
         w.bits(0, 32);
         return w.finish();
     }},
    {"CodeLengthCodeOversubscribed", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_DATA,
     [] {
         std::vector<uint8_t> cl(19, 0);
         cl[0] = cl[8] = cl[16] = 1;
         BitWriter w;
         dynamicHeader(w, true, 257, 1, cl, {});
         w.bits(0, 32);
         return w.finish();
     }},
    {"CodeLengthCodeIncomplete", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_DATA,
     [] {
         std::vector<uint8_t> cl(19, 0);
         cl[0] = cl[8] = 2;
         BitWriter w;
         dynamicHeader(w, true, 257, 1, cl, {});
         w.bits(0, 32);
         return w.finish();
     }},
    {"LiteralCodeOversubscribed", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_DATA,
     [] {
         std::vector<uint8_t> ll(257, 8);  // 257 codes of 8 bits
         BitWriter w;
         dynamicBlock(w, true, ll, {1, 1}, {});
         return w.finish();
     }},
    {"LiteralCodeIncomplete", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_DATA,
     [] {
         std::vector<uint8_t> ll(257, 0);
         ll['A'] = 1;
         ll[256] = 2;
         BitWriter w;
         dynamicBlock(w, true, ll, {1, 1}, literals("A"));
         return w.finish();
     }},
    // A Kraft sum of exactly twice the code space: 65,536 in 16 bits.
    {"LiteralCodeKraftSumTwiceFull", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_DATA,
     [] {
         std::vector<uint8_t> ll(257, 0);
         ll['a'] = ll['b'] = ll['c'] = ll[256] = 1;
         BitWriter w;
         dynamicBlock(w, true, ll, {1, 1}, {});
         return w.finish();
     }},
    {"DistanceCodeOversubscribed", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_DATA,
     [] {
         std::vector<uint8_t> ll(257, 0);
         ll['a'] = ll[256] = 1;
         BitWriter w;
         dynamicBlock(w, true, ll, {1, 1, 1}, {});
         return w.finish();
     }},
    {"DistanceCodeIncomplete", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_DATA,
     [] {
         std::vector<uint8_t> ll(257, 0);
         ll['a'] = ll[256] = 1;
         BitWriter w;
         dynamicBlock(w, true, ll, {2, 2}, {});
         return w.finish();
     }},
    {"ZeroRunPastTheEnd", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_DATA,
     [] {
         BitWriter w;  // 257 + 1 lengths, 276 zeros given
         dynamicHeader(w, true, 257, 1, repeatClLens(), {{18, 127}, {18, 127}});
         w.bits(0, 32);
         return w.finish();
     }},
    {"RepeatPastTheEnd", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_DATA,
     [] {
         std::vector<std::pair<uint32_t, uint32_t>> items;
         for (int i = 0; i < 256; ++i)
             items.emplace_back(8, 0);
         items.emplace_back(8, 0);
         items.emplace_back(16, 0);  // 3 more where 1 is left
         BitWriter w;
         dynamicHeader(w, true, 257, 1, repeatClLens(), items);
         w.bits(0, 32);
         return w.finish();
     }},
    // The same in the distance lengths, with input enough for whole-word reads.
    {"ZeroRunPastTheDistances", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_DATA,
     [] {
         std::vector<std::pair<uint32_t, uint32_t>> items;
         for (int i = 0; i < 257; ++i)
             items.emplace_back(8, 0);
         items.emplace_back(18, 0);  // 11 zeros where 4 distance lengths are left
         BitWriter w;
         dynamicHeader(w, true, 257, 4, repeatClLens(), items);
         w.bits(0, 32);
         w.bits(0, 32);
         return w.finish();
     }},
    {"DistanceBeforeTheFirstByte", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_DATA,
     [] {
         BitWriter w;
         fixedBlock(w, true, {match(3, 1)});
         return w.finish();
     }},
    {"DistanceOneTooFar", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_DATA,
     [] {
         std::vector<Token> t = literals("abc");
         t.push_back(match(5, 4));
         BitWriter w;
         fixedBlock(w, true, t);
         return w.finish();
     }},
    {"DistanceTooFarAfterBlocks", Qz_INFLATE_DEFLATE64, Qz_INFLATE_BAD_DATA,
     [] {
         BitWriter w;
         storedBlock(w, false, makeRandom(30000, 1));
         storedBlock(w, false, makeRandom(30000, 2));
         fixedBlock(w, true, {match(10, 60001)}, true);
         return w.finish();
     }},
    // A match longer than the window's room that reaches before the first byte.
    {"LongDeflate64MatchBeforeTheFirstByte", Qz_INFLATE_DEFLATE64, Qz_INFLATE_BAD_DATA,
     [] {
         BitWriter w;
         storedBlock(w, false, makeRandom(1000, 3));
         fixedBlock(w, true, {match(65000, 2000, 285)}, true);
         return w.finish();
     }},
    {"DistanceCode30InDeflate", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_CODE,
     [] {
         BitWriter w;
         storedBlock(w, false, history40k());
         fixedBlock(w, true, {match(10, 33000)});
         return w.finish();
     }},
    {"DistanceCode31InDeflate", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_CODE,
     [] {
         BitWriter w;
         storedBlock(w, false, history40k());
         fixedBlock(w, true, {match(10, 49153)});
         return w.finish();
     }},
    {"DistanceCode30InDeflateDynamic", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_CODE,
     [] {
         std::vector<uint8_t> ll(258, 0);
         ll['a'] = ll[256] = 2;
         ll[257] = 1;
         std::vector<uint8_t> dl(31, 0);
         dl[0] = dl[30] = 1;
         BitWriter w;
         storedBlock(w, false, history40k());
         dynamicBlock(w, true, ll, dl, {match(3, 33000)});
         return w.finish();
     }},
    // A lone literal code leaves half the code space to no symbol.
    {"LiteralCodeNobodyHas", Qz_INFLATE_DEFLATE, Qz_INFLATE_BAD_CODE,
     [] {
         std::vector<uint8_t> ll(257, 0);
         ll['A'] = 1;
         BitWriter w;
         dynamicBlock(w, true, ll, {0}, literals("AAA"));
         w.bits(1, 1);
         w.bits(0, 16);
         return w.finish();
     }},
};

class InflateCorruptTest : public testing::TestWithParam<CorruptCase> {};

TEST_P(InflateCorruptTest, EndsInItsErrorEverywhere) {
    CorruptCase const& c = GetParam();
    expectEverywhere(c.make(), c.mode, c.error, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Corrupt, InflateCorruptTest, testing::ValuesIn(kCorruptCases),
                         [](testing::TestParamInfo<CorruptCase> const& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Odd forms that are accepted, with the bytes they stand for.

struct AcceptedCase {
    char const* name;
    int32_t mode;
    Bytes (*make)(Bytes* expected);
};

AcceptedCase const kAcceptedCases[] = {
    {"StoredLenZero", Qz_INFLATE_DEFLATE,
     [](Bytes* expected) {
         BitWriter w;
         storedBlock(w, false, {});
         storedBlock(w, true, {'x'});
         *expected = {'x'};
         return w.finish();
     }},
    {"StoredAcrossWindowLaps", Qz_INFLATE_DEFLATE,
     [](Bytes* expected) {
         BitWriter w;
         for (int i = 0; i < 3; ++i) {
             Bytes part = makeRandom(65535, 40 + i);
             storedBlock(w, false, part);
             expected->insert(expected->end(), part.begin(), part.end());
         }
         std::vector<Token> t = {match(258, 30000), lit('e'), match(100, 32768)};
         fixedBlock(w, true, t);
         *expected = expand(*expected, t);
         return w.finish();
     }},
    {"EmptyBlocks", Qz_INFLATE_DEFLATE,
     [](Bytes* expected) {
         BitWriter w;
         for (int i = 0; i < 20; ++i)
             fixedBlock(w, false, {});
         fixedBlock(w, true, literals("end"));
         *expected = {'e', 'n', 'd'};
         return w.finish();
     }},
    // A code of one symbol: here the end-of-block code alone.
    {"LoneEndOfBlockCode", Qz_INFLATE_DEFLATE,
     [](Bytes* expected) {
         std::vector<uint8_t> ll(257, 0);
         ll[256] = 1;
         BitWriter w;
         dynamicBlock(w, false, ll, {0}, {});
         fixedBlock(w, true, literals("hi"));
         *expected = {'h', 'i'};
         return w.finish();
     }},
    {"NoDistanceCodes", Qz_INFLATE_DEFLATE,
     [](Bytes* expected) {
         std::vector<uint8_t> ll(257, 0);
         ll['a'] = 1;
         ll['b'] = ll[256] = 2;
         BitWriter w;
         dynamicBlock(w, true, ll, {0}, literals("abba"));
         *expected = {'a', 'b', 'b', 'a'};
         return w.finish();
     }},
    // Repeat code 16 first of all repeats a length of 0.
    {"RepeatAtTheStartRepeatsZero", Qz_INFLATE_DEFLATE,
     [](Bytes* expected) {
         std::vector<std::pair<uint32_t, uint32_t>> items = {{16, 0}};  // symbols 0-2: 0
         for (int s = 3; s < 256; ++s)
             items.emplace_back(s == 'q' || s == 'r' ? 2 : 0, 0);
         items.emplace_back(1, 0);  // 256
         items.emplace_back(0, 0);  // the distance
         BitWriter w;
         dynamicHeader(w, true, 257, 1, repeatClLens(), items);
         std::vector<uint8_t> ll(257, 0);
         ll['q'] = ll['r'] = 2;
         ll[256] = 1;
         Huffman h(ll);
         h.put(w, 'r');
         h.put(w, 'q');
         h.put(w, 256);
         *expected = {'r', 'q'};
         return w.finish();
     }},
    // 286 and 287 continue the length pattern: 323-386 and 387-450.
    {"LengthSymbols286And287", Qz_INFLATE_DEFLATE,
     [](Bytes* expected) {
         std::vector<uint8_t> ll(288, 0);
         ll['x'] = ll[256] = 2;
         ll[286] = ll[287] = 2;
         std::vector<Token> t = {lit('x'), match(323, 1, 286), lit('x'), match(450, 1, 287),
                                 match(400, 2, 287)};
         BitWriter w;
         dynamicBlock(w, true, ll, {1, 1}, t);
         *expected = expand({}, t);
         return w.finish();
     }},
    {"Symbol285IsLength258InDeflate", Qz_INFLATE_DEFLATE,
     [](Bytes* expected) {
         std::vector<Token> t = {lit('y'), match(258, 1, 285), lit('z')};
         BitWriter w;
         fixedBlock(w, true, t);
         *expected = expand({}, t);
         return w.finish();
     }},
    // Deflate64: 285 carries 16 extra bits over a base of 3; the value 0 is
    // an ordinary length of 3.
    {"Symbol285CarriesSixteenBitsInDeflate64", Qz_INFLATE_DEFLATE64,
     [](Bytes* expected) {
         std::vector<Token> t = literals("abcdefgh");
         t.push_back(match(3, 3, 285));
         t.push_back(lit('Z'));
         t.push_back(match(258, 1, 285));
         t.push_back(match(65538, 5, 285));
         t.push_back(match(3, 70000 % 65536, 285));
         t.push_back(lit('!'));
         BitWriter w;
         fixedBlock(w, true, t, true);
         *expected = expand({}, t);
         return w.finish();
     }},
    // Deflate64 distances up to the whole window, also the byte just ahead
    // of the write position (64 KiB back) after short matches whose copies
    // end right before it.
    {"Deflate64FullWindowDistances", Qz_INFLATE_DEFLATE64,
     [](Bytes* expected) {
         Bytes history = makeRandom(65535, 50);
         Bytes second = makeRandom(9000, 51);
         BitWriter w;
         storedBlock(w, false, history);
         storedBlock(w, false, second);
         history.insert(history.end(), second.begin(), second.end());
         std::vector<Token> t;
         for (int i = 0; i < 300; ++i) {
             t.push_back(match(3 + i % 5, 10 + i % 7));
             t.push_back(match(5 + i % 11, 65536 - i % 9));
             t.push_back(match(258, 32769 + i * 97));
             t.push_back(lit(static_cast<uint8_t>(i)));
             t.push_back(match(70 + i, 49153 + i * 50));
         }
         fixedBlock(w, true, t, true);
         *expected = expand(history, t);
         return w.finish();
     }},
    // Used lengths on both sides of each boundary of eight symbols, one
    // alone among unused ones, long runs of unused ones between them, and
    // the last used literal/length and distance symbols past the last whole
    // eight (264 and 9 symbols, the distances' first eight all but one
    // unused).
    {"UsedLengthsAtTheEdgesOfUnusedRuns", Qz_INFLATE_DEFLATE,
     [](Bytes* expected) {
         std::vector<uint8_t> ll(264, 0);
         ll[7] = ll[8] = 2;
         ll[63] = ll[64] = ll[200] = 3;
         ll[256] = ll[263] = 4;
         std::vector<uint8_t> dl(9, 0);
         dl[7] = dl[8] = 1;
         uint8_t const used[] = {7, 8, 63, 64, 200};
         std::vector<Token> t;
         for (int i = 0; i < 30; ++i)
             t.push_back(lit(used[i % 5]));
         t.push_back(match(9, 13));
         t.push_back(match(9, 16));
         t.push_back(lit(200));
         t.push_back(match(9, 17));
         t.push_back(match(9, 24));
         t.push_back(lit(8));
         BitWriter w;
         dynamicBlock(w, true, ll, dl, t);
         *expected = expand({}, t);
         return w.finish();
     }},
    // Codes of 14 and 15 bits reach past both root tables.
    {"FifteenBitCodes", Qz_INFLATE_DEFLATE,
     [](Bytes* expected) {
         // Literals: 'a'-'l' of 1-12 bits, 'm' and 'n' of 14, 'o', the end
         // code and lengths 3 and 4 of 15: complete.
         std::vector<uint8_t> ll(259, 0);
         for (int i = 0; i < 12; ++i)
             ll['a' + i] = static_cast<uint8_t>(i + 1);
         ll['m'] = ll['n'] = 14;
         ll['o'] = ll[256] = ll[257] = ll[258] = 15;
         // Distances: symbols 0-13 of 1-14 bits, 14 and 15 (129-256) of 15.
         std::vector<uint8_t> dl(16, 0);
         for (int i = 0; i < 14; ++i)
             dl[i] = static_cast<uint8_t>(i + 1);
         dl[14] = dl[15] = 15;
         std::vector<Token> t = literals("abclmno");
         t.push_back(match(3, 150));
         t.push_back(match(4, 4));
         t.push_back(match(3, 200));
         t.push_back(match(4, 1));
         t.push_back(match(3, 100));
         Bytes history = makeRandom(300, 60);
         BitWriter w;
         storedBlock(w, false, history);
         dynamicBlock(w, true, ll, dl, t);
         *expected = expand(history, t);
         return w.finish();
     }},
};

class InflateAcceptedTest : public testing::TestWithParam<AcceptedCase> {};

TEST_P(InflateAcceptedTest, DecodesEverywhere) {
    Bytes expected;
    Bytes input = GetParam().make(&expected);
    expectEverywhere(input, GetParam().mode, 0, &expected);
}

INSTANTIATE_TEST_SUITE_P(Accepted, InflateAcceptedTest, testing::ValuesIn(kAcceptedCases),
                         [](testing::TestParamInfo<AcceptedCase> const& info) {
                             return std::string(info.param.name);
                         });

// zlib, an independent decoder, agrees on the accepted Deflate forms it also
// accepts, so the reference and the writer above are checked too.
TEST(InflateAcceptedOracle, ZlibAgreesOnTheCraftedStreams) {
    for (AcceptedCase const& c : kAcceptedCases) {
        std::string name = c.name;
        if (c.mode == Qz_INFLATE_DEFLATE64 || name == "LengthSymbols286And287" ||
            name == "LoneEndOfBlockCode" || name == "NoDistanceCodes" ||
            name == "RepeatAtTheStartRepeatsZero")
            continue;  // Deflate64, or forms zlib refuses
        SCOPED_TRACE(name);
        Bytes expected;
        Bytes input = c.make(&expected);
        z_stream z{};
        ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
        Bytes out(expected.size() + 1000);
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(input.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
        out.resize(z.total_out);
        inflateEnd(&z);
        EXPECT_TRUE(out == expected);
    }
}

// ---------------------------------------------------------------------------
// Gaps in codes of a single code: the rules for what no code covers.

// A distance code of one code: a pattern it does not cover reads as symbol
// 0, distance 1, consuming symbol 0's length, here none.
TEST(InflateGapTest, UncoveredDistanceReadsAsDistanceOne) {
    std::vector<uint8_t> ll(258, 0);
    ll['a'] = ll[257] = 2;  // codes 00, 01
    for (char c = 'b'; c <= 'h'; ++c)
        ll[static_cast<uint8_t>(c)] = 4;  // 1000-1110
    ll[256] = 4;                          // 1111: starts with the uncovered bit
    std::vector<uint8_t> dl(6, 0);
    dl[5] = 1;  // the lone code '0'; '1' is uncovered
    BitWriter w;
    dynamicHeader(w, true, 258, 6, plainClLens(), [&] {
        std::vector<std::pair<uint32_t, uint32_t>> items;
        for (uint8_t l : ll)
            items.emplace_back(l, 0);
        for (uint8_t l : dl)
            items.emplace_back(l, 0);
        return items;
    }());
    Huffman h(ll);
    for (char c : std::string("abcdefgh"))
        h.put(w, static_cast<uint8_t>(c));
    h.put(w, 257);  // length 3; the distance is read from the next bit, a 1
    h.put(w, 256);
    Bytes expected = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'h', 'h', 'h'};
    expectEverywhere(w.finish(), Qz_INFLATE_DEFLATE, 0, &expected);
}

// A code-length code of one code: an uncovered pattern reads as length 0
// and consumes nothing, so every length after it is 0 and its bit is read
// again by what follows. The lone code here is symbol 1: lengths "1, 1",
// then the 1 bit that makes all the rest 0 is the first literal bit.
TEST(InflateGapTest, UncoveredCodeLengthReadsAsZeroWithoutConsuming) {
    std::vector<uint8_t> cl(19, 0);
    cl[1] = 1;
    BitWriter w;
    dynamicHeader(w, true, 257, 1, cl, {{1, 0}, {1, 0}});  // symbols 0 and 1: 1 bit each
    w.bits(0b1101, 4);  // literals 1, 0, 1, 1; there is no end-of-block code
    Bytes input = w.finish();
    Outcome partial = streamRun(input, Qz_INFLATE_DEFLATE, input.size(), 1 << 16);
    EXPECT_EQ(partial.code, Qz_INFLATE_STREAM_BAD_CODE);  // the data ends inside the block
    ASSERT_GE(partial.out.size(), 4u);
    EXPECT_EQ(Bytes(partial.out.begin(), partial.out.begin() + 4), (Bytes{1, 0, 1, 1}));
}

// ---------------------------------------------------------------------------
// Truncated data never succeeds: cut at every point, the block interface
// ends in error 9, the input ended inside a step (told apart from a code
// that maps to nothing), and the stream interface in its code error.

struct CutCase {
    char const* name;
    Bytes (*make)();
};

Bytes textAndBinary() {
    Bytes data;
    std::mt19937 rng(77);
    while (data.size() < 6000) {
        if (rng() % 3) {
            for (char c : std::string("a truncated stream is never a success; "))
                data.push_back(static_cast<uint8_t>(c));
        } else {
            for (int i = 0; i < 50; ++i)
                data.push_back(static_cast<uint8_t>(rng()));
        }
    }
    return data;
}

CutCase const kCutCases[] = {
    // memLevel 1 ends a block every few dozen symbols.
    {"ZlibSmallBlocks",
     [] {
         return zlibDeflate(textAndBinary(), {"", 6, Z_DEFAULT_STRATEGY, false, 1});
     }},
    {"ZlibFixed",
     [] {
         return zlibDeflate(textAndBinary(), {"", 6, Z_FIXED, false, 8});
     }},
    {"ZlibStored",
     [] {
         return zlibDeflate(textAndBinary(), {"", 0, Z_DEFAULT_STRATEGY, false, 8});
     }},
    {"ZlibDynamic",
     [] {
         return zlibDeflate(textAndBinary(), {"", 9, Z_DEFAULT_STRATEGY, false, 8});
     }},
};

class InflateTruncatedTest : public testing::TestWithParam<CutCase> {};

TEST_P(InflateTruncatedTest, EveryCutEndsInError) {
    Bytes const full = GetParam().make();
    WorkArea work;
    ASSERT_EQ(blockWhole(work, full, Qz_INFLATE_DEFLATE, 65520).code, 0);
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        Bytes part(full.begin(), full.begin() + cut);
        // An empty input is the block interface's empty stream.
        if (cut > 0) {
            ASSERT_EQ(blockWhole(work, part, Qz_INFLATE_DEFLATE, 65520).code,
                      Qz_INFLATE_INPUT_ENDED);
            if (cut % 5 == 0) {
                ASSERT_EQ(blockPull(work, part, Qz_INFLATE_DEFLATE, 1, 100).code,
                          Qz_INFLATE_INPUT_ENDED);
            }
        }
        ASSERT_EQ(streamRun(part, Qz_INFLATE_DEFLATE, part.size() + 1, 1 << 16).code,
                  Qz_INFLATE_STREAM_BAD_CODE);
        if (cut % 7 == 0) {
            ASSERT_EQ(streamRun(part, Qz_INFLATE_DEFLATE, 3, 5).code, Qz_INFLATE_STREAM_BAD_CODE);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cut, InflateTruncatedTest, testing::ValuesIn(kCutCases),
                         [](testing::TestParamInfo<CutCase> const& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// No distance reaches data that this item did not write: not the previous
// item's output in a reused work area or state, not uninitialised memory.

Bytes reachBackStream() {
    std::vector<Token> t = literals("0123456789");
    t.push_back(match(100, 20000));
    BitWriter w;
    fixedBlock(w, true, t);
    return w.finish();
}

TEST(InflateHistoryTest, ResetForgetsThePreviousItem) {
    WorkArea work;
    Bytes first = makeRandom(100000, 5);
    Bytes firstStream = zlibDeflate(first, {"", 6, Z_DEFAULT_STRATEGY, false, 8});
    ASSERT_EQ(blockWhole(work, firstStream, Qz_INFLATE_DEFLATE, 65520).code, 0);
    Outcome whole = blockWhole(work, reachBackStream(), Qz_INFLATE_DEFLATE, 65520);
    EXPECT_EQ(whole.code, Qz_INFLATE_BAD_DATA);
    EXPECT_TRUE(whole.out.empty());

    ASSERT_EQ(blockPull(work, firstStream, Qz_INFLATE_DEFLATE, 65520, 4096).code, 0);
    Outcome pull = blockPull(work, reachBackStream(), Qz_INFLATE_DEFLATE, 65520, 4096);
    EXPECT_EQ(pull.code, Qz_INFLATE_BAD_DATA);
    EXPECT_TRUE(pull.out.empty());
}

// The stream interface with an allocator that hands the previous stream's
// blocks back as they were.
TEST(InflateHistoryTest, RecycledStreamStateForgetsThePreviousItem) {
    struct Recycler {
        std::vector<std::pair<void*, unsigned>> blocks;  // kept, not freed, until the end
        std::vector<void*> spare;
        static void* alloc(void* opaque, unsigned int items, unsigned int size) {
            auto& r = *static_cast<Recycler*>(opaque);
            for (size_t i = 0; i < r.spare.size(); ++i)
                for (auto [p, s] : r.blocks)
                    if (p == r.spare[i] && s == items * size) {
                        r.spare.erase(r.spare.begin() + static_cast<ptrdiff_t>(i));
                        return p;
                    }
            void* p = std::malloc(size_t{items} * size);
            r.blocks.emplace_back(p, items * size);
            return p;
        }
        static void release(void* opaque, void* p) {
            static_cast<Recycler*>(opaque)->spare.push_back(p);
        }
        ~Recycler() {
            for (auto [p, s] : blocks)
                std::free(p);
        }
    } recycler;

    Bytes first = makeRandom(100000, 6);
    Bytes firstStream = zlibDeflate(first, {"", 6, Z_DEFAULT_STRATEGY, false, 8});
    Bytes out(200000);
    for (int round = 0; round < 2; ++round) {
        Bytes const& input = round == 0 ? firstStream : reachBackStream();
        QzEngineStream strm{};
        strm.zalloc = Recycler::alloc;
        strm.zfree = Recycler::release;
        strm.opaque = &recycler;
        ASSERT_EQ(qzInflateStreamInit(&strm, Qz_INFLATE_DEFLATE), 0);
        strm.next_in = input.data();
        strm.avail_in = static_cast<uint32_t>(input.size());
        strm.next_out = out.data();
        strm.avail_out = static_cast<uint32_t>(out.size());
        int32_t r = qzInflateStream(&strm, Qz_INFLATE_FINISH);
        if (round == 0) {
            EXPECT_EQ(r, Qz_INFLATE_STREAM_END);
        } else {
            EXPECT_EQ(r, Qz_INFLATE_STREAM_BAD_DATA);
            EXPECT_LE(strm.total_out, 10u);
        }
        qzInflateStreamEnd(&strm);
    }
    EXPECT_EQ(recycler.blocks.size(), 2u);  // the second stream did get the first one's blocks
}

// ---------------------------------------------------------------------------
// An error is final.

TEST(InflateErrorTest, BlockInterfaceKeepsItsError) {
    WorkArea work;
    BitWriter w;
    fixedBlock(w, false, literals("abc"));
    w.bits(1, 1);
    w.bits(3, 2);  // type 3
    Bytes input = w.finish();
    Bytes more = zlibDeflate(makeRandom(1000, 1), {"", 6, Z_DEFAULT_STRATEGY, false, 8});
    input.insert(input.end(), more.begin(), more.end());

    StepSource source{input, 65520};
    ASSERT_EQ(qzinflate_reset(StepSource::read, work.get(), &source, Qz_INFLATE_DEFLATE), 0);
    uint8_t buffer[100];
    qzinflate_read(work.get(), buffer, sizeof buffer);
    ASSERT_EQ(qzinflate_error(work.get()), Qz_INFLATE_BAD_BLOCK_TYPE);
    unsigned calls = source.calls;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(qzinflate_read(work.get(), buffer, sizeof buffer), 0u);
        EXPECT_EQ(qzinflate_error(work.get()), Qz_INFLATE_BAD_BLOCK_TYPE);
    }
    EXPECT_EQ(source.calls, calls);
    EXPECT_EQ(qzinflate_unused(work.get(), nullptr), 0u);
}

TEST(InflateErrorTest, StreamInterfaceKeepsItsError) {
    BitWriter w;
    fixedBlock(w, true, {match(3, 1)});  // before the first byte
    Bytes input = w.finish();
    Bytes valid = zlibDeflate(makeRandom(1000, 1), {"", 6, Z_DEFAULT_STRATEGY, false, 8});
    QzEngineStream strm{};
    strm.zalloc = _QzTessel_zalloc;
    strm.zfree = _QzTessel_zfree;
    ASSERT_EQ(qzInflateStreamInit(&strm, Qz_INFLATE_DEFLATE), 0);
    Bytes out(5000);
    strm.next_in = input.data();
    strm.avail_in = static_cast<uint32_t>(input.size());
    strm.next_out = out.data();
    strm.avail_out = static_cast<uint32_t>(out.size());
    ASSERT_EQ(qzInflateStream(&strm, 0), Qz_INFLATE_STREAM_BAD_DATA);
    for (int flush : {0, Qz_INFLATE_FINISH}) {
        strm.next_in = valid.data();
        strm.avail_in = static_cast<uint32_t>(valid.size());
        EXPECT_EQ(qzInflateStream(&strm, flush), Qz_INFLATE_STREAM_BAD_DATA);
        EXPECT_EQ(strm.avail_in, valid.size());  // nothing more taken
    }
    qzInflateStreamEnd(&strm);
}

}  // namespace
