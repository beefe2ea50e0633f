// The deflate compressor's block interface: round trips through zlib's raw
// inflate and through a tracing decoder that also reads Deflate64, the choices
// the compressor makes (block types, match limits, data type), its limits and
// misuse. Peer tools reading ZIP archives of its output: CodecPeerTest.cpp.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/Deflate.h"
#include "codec/DeflateInternal.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::deflateBlock;
using codectest::makeMix;
using codectest::makeRandom;
using codectest::Rng;
using codectest::RunSink;
using codectest::StepSource;
using codectest::zlibInflate;
using WorkArea = codectest::DeflateWorkArea;
constexpr unsigned int kDeflate = 1;
constexpr unsigned int kDeflate64 = 0;

// ---------------------------------------------------------------------------
// Test data.

// Lower-case letters and spaces: plenty of short repeats at all distances.
Bytes makeLetters(size_t size, uint64_t seed) {
    Rng rng{seed + 777};
    Bytes out(size);
    for (auto& b : out)
        b = rng.below(6) == 0 ? ' ' : static_cast<uint8_t>('a' + rng.below(26));
    return out;
}

// 300 bytes in which no 3-byte string occurs twice.
Bytes makeNoRepeats() {
    Bytes out;
    for (int i = 0; i < 256; ++i)
        out.push_back(static_cast<uint8_t>(i));
    for (int j = 0; out.size() < 300; ++j)
        out.push_back(static_cast<uint8_t>(3 * j + 1));
    return out;
}

// ---------------------------------------------------------------------------
// A small decoder of deflate and Deflate64 that records what it meets. It is
// strict where zlib is: an over-subscribed code, an incomplete code-length
// code, or an incomplete data code of more than one symbol is an error.

struct BlockInfo {
    int type = 0;  // 0 stored, 1 fixed, 2 dynamic
    unsigned int hlit = 0, hdist = 0;
    std::vector<uint8_t> distLengths;
    uint32_t storedLength = 0;
};

struct Trace {
    Bytes out;
    std::vector<BlockInfo> blocks;
    struct Match {
        uint32_t length, distance;
        size_t at;  // output position where it starts
        uint32_t code;
    };
    std::vector<Match> matches;
    std::string error;  // empty when the data decoded
};

class TraceDecoder {
  public:
    TraceDecoder(Bytes const& data, bool deflate64) : data_(data), deflate64_(deflate64) {}

    Trace run() {
        Trace t;
        bool last = false;
        while (!last && t.error.empty()) {
            last = bits(1) != 0;
            BlockInfo info;
            info.type = static_cast<int>(bits(2));
            if (overrun_) break;
            if (info.type == 0)
                stored(t, info);
            else if (info.type == 1)
                fixed(t, info);
            else if (info.type == 2)
                dynamic(t, info);
            else
                t.error = "block type 3";
            t.blocks.push_back(info);
        }
        if (overrun_ && t.error.empty()) t.error = "data ended early";
        if (t.error.empty() && pos_ + (bit_ != 0) != data_.size()) t.error = "bytes after the end";
        return t;
    }

  private:
    struct Code {
        uint16_t count[16] = {};
        std::vector<uint16_t> symbols;
    };

    uint32_t bits(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (pos_ >= data_.size()) {
                overrun_ = true;
                return 0;
            }
            v |= static_cast<uint32_t>((data_[pos_] >> bit_) & 1) << i;
            if (++bit_ == 8) {
                bit_ = 0;
                ++pos_;
            }
        }
        return v;
    }

    // "" or the fault of the code.
    static std::string build(Code& c, uint8_t const* lengths, size_t n, bool mustBeComplete) {
        std::fill(std::begin(c.count), std::end(c.count), 0);
        for (size_t i = 0; i < n; ++i)
            ++c.count[lengths[i]];
        int used = static_cast<int>(n) - c.count[0];
        int left = 1;
        for (int len = 1; len < 16; ++len) {
            left = 2 * left - c.count[len];
            if (left < 0) return "over-subscribed code";
        }
        if (left > 0 && (mustBeComplete || used > 1)) return "incomplete code";
        uint16_t offs[16] = {};
        for (int len = 1; len < 15; ++len)
            offs[len + 1] = static_cast<uint16_t>(offs[len] + c.count[len]);
        c.symbols.assign(n, 0);
        for (size_t i = 0; i < n; ++i)
            if (lengths[i] != 0) c.symbols[offs[lengths[i]]++] = static_cast<uint16_t>(i);
        return "";
    }

    int decode(Code const& c) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 16; ++len) {
            code |= static_cast<int>(bits(1));
            int const count = c.count[len];
            if (code - count < first) return c.symbols[static_cast<size_t>(index + (code - first))];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
            if (overrun_) return -1;
        }
        return -1;
    }

    void stored(Trace& t, BlockInfo& info) {
        if (bit_ != 0) {
            bit_ = 0;
            ++pos_;
        }
        uint32_t const len = bits(16), nlen = bits(16);
        if (overrun_) return;
        if ((len ^ 0xFFFF) != nlen) {
            t.error = "stored length check";
            return;
        }
        if (pos_ + len > data_.size()) {
            overrun_ = true;
            return;
        }
        t.out.insert(t.out.end(), data_.begin() + static_cast<ptrdiff_t>(pos_),
                     data_.begin() + static_cast<ptrdiff_t>(pos_ + len));
        pos_ += len;
        info.storedLength = len;
    }

    void fixed(Trace& t, BlockInfo&) {
        uint8_t lengths[288 + 32];
        for (int i = 0; i < 288; ++i)
            lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        for (int i = 0; i < 32; ++i)
            lengths[288 + i] = 5;
        Code lit, dist;
        build(lit, lengths, 288, false);
        build(dist, lengths + 288, 32, false);
        symbols(t, lit, dist);
    }

    void dynamic(Trace& t, BlockInfo& info) {
        info.hlit = bits(5);
        info.hdist = bits(5);
        uint32_t const hclen = bits(4) + 4;
        static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
        uint8_t clen[19] = {};
        for (uint32_t i = 0; i < hclen; ++i)
            clen[kOrder[i]] = static_cast<uint8_t>(bits(3));
        Code lc;
        if (auto e = build(lc, clen, 19, true); !e.empty()) {
            t.error = "code-length code: " + e;
            return;
        }
        size_t const nlit = 257 + info.hlit, ndist = 1 + info.hdist;
        std::vector<uint8_t> lengths;
        while (lengths.size() < nlit + ndist && !overrun_) {
            int const sym = decode(lc);
            if (sym < 0) {
                t.error = "bad code-length symbol";
                return;
            }
            if (sym < 16) {
                lengths.push_back(static_cast<uint8_t>(sym));
                continue;
            }
            uint8_t value = 0;
            uint32_t repeat;
            if (sym == 16) {
                if (lengths.empty()) {
                    t.error = "repeat with no previous length";
                    return;
                }
                value = lengths.back();
                repeat = 3 + bits(2);
            } else if (sym == 17) {
                repeat = 3 + bits(3);
            } else {
                repeat = 11 + bits(7);
            }
            if (lengths.size() + repeat > nlit + ndist) {
                t.error = "repeat past the end of the lengths";
                return;
            }
            lengths.insert(lengths.end(), repeat, value);
        }
        if (overrun_) return;
        if (lengths[256] == 0) {
            t.error = "no end-of-block code";
            return;
        }
        info.distLengths.assign(lengths.begin() + static_cast<ptrdiff_t>(nlit), lengths.end());
        Code lit, dist;
        if (auto e = build(lit, lengths.data(), nlit, false); !e.empty()) {
            t.error = "literal/length code: " + e;
            return;
        }
        if (auto e = build(dist, lengths.data() + nlit, ndist, false); !e.empty()) {
            t.error = "distance code: " + e;
            return;
        }
        symbols(t, lit, dist);
    }

    void symbols(Trace& t, Code const& lit, Code const& dist) {
        static constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        uint32_t const window = deflate64_ ? 65536 : 32768;
        for (;;) {
            int const sym = decode(lit);
            if (sym < 0) {
                if (!overrun_) t.error = "bad literal/length code";
                return;
            }
            if (sym < 256) {
                t.out.push_back(static_cast<uint8_t>(sym));
                continue;
            }
            if (sym == 256) return;
            if (sym > 285) {
                t.error = "length code 286 or 287";
                return;
            }
            uint32_t length;
            if (sym == 285 && deflate64_)
                length = 3 + bits(16);
            else
                length = kLenBase[sym - 257] + bits(kLenExtra[sym - 257]);
            int const dsym = decode(dist);
            if (dsym < 0 || dsym >= (deflate64_ ? 32 : 30)) {
                t.error = "bad distance code";
                return;
            }
            uint32_t const extra = dsym < 4 ? 0 : static_cast<uint32_t>(dsym) / 2 - 1;
            uint32_t const base =
                dsym < 4 ? static_cast<uint32_t>(dsym) + 1 : ((2u | (dsym & 1)) << extra) + 1;
            uint32_t const distance = base + bits(extra);
            if (overrun_) return;
            if (distance > t.out.size() || distance > window) {
                t.error = "distance too far back";
                return;
            }
            t.matches.push_back({length, distance, t.out.size(), static_cast<uint32_t>(sym)});
            size_t const from = t.out.size() - distance;
            for (uint32_t i = 0; i < length; ++i)
                t.out.push_back(t.out[from + i]);
        }
    }

    Bytes const& data_;
    bool deflate64_;
    size_t pos_ = 0;
    uint32_t bit_ = 0;
    bool overrun_ = false;
};

Trace trace(Bytes const& compressed, unsigned int type) {
    return TraceDecoder(compressed, type == kDeflate64).run();
}

// ---------------------------------------------------------------------------
// Round trips at every level: sizes around the fixed/dynamic boundary (300)
// and the window buffer's capacity (114948), and a multi-megabyte mix.

class DeflateLevelTest : public ::testing::TestWithParam<unsigned int> {};

TEST_P(DeflateLevelTest, InflatesToInputWhateverTheWriteSizes) {
    unsigned int const level = GetParam();
    Bytes const mix = makeMix(2500000, 1);
    struct Case {
        char const* name;
        Bytes data;
    };
    Case const cases[] = {
        {"empty", {}},
        {"1 byte", Bytes(1, 'x')},
        {"299 bytes", makeMix(299, 2)},
        {"300 bytes", makeMix(300, 3)},
        {"114947 bytes", makeMix(114947, 4)},
        {"114948 bytes", makeMix(114948, 5)},
        {"mix of 2.5 MB", mix},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes const whole = deflateBlock(c.data, level);
        Bytes out;
        ASSERT_TRUE(zlibInflate(whole, out, c.data.size()));
        EXPECT_TRUE(out == c.data);
        EXPECT_TRUE(deflateBlock(c.data, level, kDeflate, 1) == whole) << "1-byte writes differ";
    }
}

TEST_P(DeflateLevelTest, BlocksOfFewAndOfManySymbolsInflateToTheirInput) {
    // Small dynamic blocks look their codes up per symbol, larger ones
    // through tables: sizes on both sides, of text, of letters, of random
    // bytes and of long runs (Deflate64's code 285 among few symbols).
    unsigned int const level = GetParam();
    for (size_t size : {301u, 777u, 2049u, 4095u, 4097u, 6000u, 12000u, 40000u}) {
        Bytes run(size, 'r');
        for (size_t i = 0; i < size; i += 997)
            run[i] = static_cast<uint8_t>('a' + i % 7);
        Bytes const inputs[] = {makeMix(size, size), makeLetters(size, size),
                                makeRandom(size, size), run};
        for (Bytes const& data : inputs) {
            SCOPED_TRACE(::testing::Message() << size << " bytes, first " << int(data[0]));
            Bytes out;
            ASSERT_TRUE(zlibInflate(deflateBlock(data, level), out, data.size()));
            EXPECT_TRUE(out == data);
            Trace const t = trace(deflateBlock(data, level, kDeflate64), kDeflate64);
            EXPECT_EQ(t.error, "");
            EXPECT_TRUE(t.out == data);
        }
    }
}

TEST_P(DeflateLevelTest, Deflate64DecodesToInputAndUsesItsWiderLimits) {
    unsigned int const level = GetParam();
    Bytes const mix = makeMix(1500000, 6);
    Bytes const whole = deflateBlock(mix, level, kDeflate64);
    Trace const t = trace(whole, kDeflate64);
    ASSERT_EQ(t.error, "");
    EXPECT_TRUE(t.out == mix);
    uint32_t maxDistance = 0;
    for (auto const& m : t.matches) {
        maxDistance = std::max(maxDistance, m.distance);
        ASSERT_LE(m.distance, 65534u);
        ASSERT_LE(m.length, 65534u);
    }
    // The mix copies from up to 60000 bytes back.
    EXPECT_GT(maxDistance, 32768u);
    EXPECT_TRUE(deflateBlock(mix, level, kDeflate64, 4093) == whole) << "split writes differ";
}

TEST_P(DeflateLevelTest, WriteSizesNeverShowInTheOutput) {
    // Writes that end inside matches, next to the slide points of both
    // window layouts and one byte past a full window buffer, for both types.
    unsigned int const level = GetParam();
    Bytes const mix = makeMix(700000, 9);
    Bytes const whole[2] = {deflateBlock(mix, level, kDeflate64),
                            deflateBlock(mix, level, kDeflate)};
    struct Case {
        char const* name;
        unsigned int type;
        size_t chunk;
    };
    Case const cases[] = {
        {.name = "deflate, 3-byte writes", .type = kDeflate, .chunk = 3},
        {.name = "deflate, 18433-byte writes", .type = kDeflate, .chunk = 18433},
        {.name = "deflate, 81921-byte writes", .type = kDeflate, .chunk = 81921},
        {.name = "Deflate64, 1-byte writes", .type = kDeflate64, .chunk = 1},
        {.name = "Deflate64, 51199-byte writes", .type = kDeflate64, .chunk = 51199},
        {.name = "Deflate64, 114949-byte writes", .type = kDeflate64, .chunk = 114949},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(deflateBlock(mix, level, c.type, c.chunk) == whole[c.type]);
    }
    Trace const t = trace(whole[kDeflate64], kDeflate64);
    ASSERT_EQ(t.error, "");
    EXPECT_TRUE(t.out == mix);
    Bytes out;
    ASSERT_TRUE(zlibInflate(whole[kDeflate], out, mix.size()));
    EXPECT_TRUE(out == mix);
}

TEST_P(DeflateLevelTest, BaselineHashingGivesTheSameOutput) {
    // A processor without AVX2 links positions one by one and moves the
    // heads (level 1: buckets) at a slide in narrower steps: the same links,
    // so the same bytes, also when writes end inside the 8-position groups.
    unsigned int const level = GetParam();
    // Letters: buckets and heads that a slide must empty would offer
    // candidates of their own.
    for (Bytes const& mix : {makeMix(700000, 10), makeLetters(300000, 11)})
        for (unsigned int type : {kDeflate, kDeflate64}) {
            SCOPED_TRACE(::testing::Message()
                         << (type == kDeflate ? "deflate" : "Deflate64") << " of " << mix.size());
            Bytes const wide = deflateBlock(mix, level, type);
            for (size_t chunk : {size_t{0}, size_t{4093}}) {
                WorkArea work;
                RunSink sink;
                ASSERT_EQ(qzdeflate_reset(&RunSink::write, work.get(), &sink, level, type), 0);
                deflateStateOf(work.get())->wideHash = false;
                size_t const step = chunk == 0 ? mix.size() : chunk;
                for (size_t at = 0; at < mix.size(); at += step) {
                    auto const n = static_cast<unsigned int>(std::min(step, mix.size() - at));
                    ASSERT_EQ(qzdeflate_write(work.get(), mix.data() + at, n), 0);
                }
                ASSERT_EQ(qzdeflate_flush(work.get()), 0);
                EXPECT_TRUE(sink.bytes == wide) << "writes of " << step;
            }
        }
}

TEST_P(DeflateLevelTest, PortableBlockWriterGivesTheSameOutput) {
    // A processor without BMI2 writes blocks through the portable symbol
    // loop: the same bits in fixed blocks (below 300 bytes), in dynamic
    // blocks of few symbols and of many, and with Deflate64's code 285.
    unsigned int const level = GetParam();
    Bytes run(70000, 'r');
    for (size_t i = 0; i < run.size(); i += 997)
        run[i] = static_cast<uint8_t>('a' + i % 7);
    struct Case {
        char const* name;
        Bytes data;
    };
    Case const cases[] = {
        {"299 bytes", makeMix(299, 21)},
        {"3000 bytes", makeMix(3000, 22)},
        {"letters", makeLetters(200000, 23)},
        {"random", makeRandom(100000, 24)},
        {"runs", run},
        {"mix", makeMix(700000, 25)},
    };
    for (Case const& c : cases) {
        for (unsigned int type : {kDeflate, kDeflate64}) {
            SCOPED_TRACE(::testing::Message() << c.name << (type == kDeflate ? " deflate" : " 64"));
            Bytes const wide = deflateBlock(c.data, level, type);
            WorkArea work;
            RunSink sink;
            ASSERT_EQ(qzdeflate_reset(&RunSink::write, work.get(), &sink, level, type), 0);
            deflateStateOf(work.get())->wideBits = false;
            ASSERT_EQ(qzdeflate_write(work.get(), c.data.data(),
                                      static_cast<unsigned int>(c.data.size())),
                      0);
            ASSERT_EQ(qzdeflate_flush(work.get()), 0);
            EXPECT_TRUE(sink.bytes == wide);
            Bytes out;
            if (type == kDeflate) {
                ASSERT_TRUE(zlibInflate(sink.bytes, out, c.data.size()));
                EXPECT_TRUE(out == c.data);
            }
        }
    }
}

TEST_P(DeflateLevelTest, DeflateKeepsItsLimits) {
    unsigned int const level = GetParam();
    Bytes const mix = makeMix(1000000, 7);
    Trace const t = trace(deflateBlock(mix, level), kDeflate);
    ASSERT_EQ(t.error, "");
    EXPECT_TRUE(t.out == mix);
    for (auto const& m : t.matches) {
        ASSERT_LE(m.distance, 32768u);
        ASSERT_LE(m.length, 258u);
        ASSERT_GE(m.length, level == 1 ? 4u : 3u);
    }
}

TEST_P(DeflateLevelTest, RepeatsAtTheWindowEdgeAroundTheSlides) {
    // Random bytes with a 600-byte piece repeated at distance 32768 (a match
    // there is found) or 32769 (no match may reach it), the repeat placed
    // before, across and after the points where the window buffers slide.
    unsigned int const level = GetParam();
    struct Case {
        size_t repeatAt;
        size_t distance;
    };
    Case const cases[] = {
        {40000, 32768},  {40000, 32769},  {64900, 32768},  {64900, 32769},
        {65300, 32768},  {97500, 32768},  {97500, 32769},  {114600, 32768},
        {114600, 32769}, {130000, 32768}, {160000, 32768},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE("repeat at " + std::to_string(c.repeatAt) + ", distance " +
                     std::to_string(c.distance));
        Bytes data = makeRandom(200000, c.repeatAt + c.distance);
        std::copy_n(data.begin() + static_cast<ptrdiff_t>(c.repeatAt - c.distance), 600,
                    data.begin() + static_cast<ptrdiff_t>(c.repeatAt));
        Bytes const packed = deflateBlock(data, level);
        Trace const t = trace(packed, kDeflate);
        ASSERT_EQ(t.error, "");
        EXPECT_TRUE(t.out == data);
        bool atTheEdge = false;
        for (auto const& m : t.matches) {
            ASSERT_LE(m.distance, 32768u);
            atTheEdge = atTheEdge || m.distance == 32768;
        }
        EXPECT_EQ(atTheEdge, c.distance == 32768);
        EXPECT_TRUE(deflateBlock(data, level, kDeflate, 4099) == packed)
            << "4099-byte writes differ";
    }
}

TEST_P(DeflateLevelTest, OneByteRunsBecomeMatchesAtDistanceOne) {
    unsigned int const level = GetParam();
    for (unsigned int type : {kDeflate, kDeflate64}) {
        SCOPED_TRACE(type);
        Bytes const run(300000, 0xAB);
        Bytes const packed = deflateBlock(run, level, type);
        Trace const t = trace(packed, type);
        ASSERT_EQ(t.error, "");
        EXPECT_TRUE(t.out == run);
        ASSERT_FALSE(t.matches.empty());
        for (auto const& m : t.matches)
            EXPECT_EQ(m.distance, 1u);
        EXPECT_LT(packed.size(), type == kDeflate ? 1000u : 200u);
    }
}

TEST_P(DeflateLevelTest, EveryBlockUnder300BytesIsFixed) {
    unsigned int const level = GetParam();
    for (Bytes const& data : {makeRandom(299, 1), makeLetters(299, 2), Bytes(299, 0)}) {
        Trace const t = trace(deflateBlock(data, level), kDeflate);
        ASSERT_EQ(t.error, "");
        EXPECT_TRUE(t.out == data);
        ASSERT_EQ(t.blocks.size(), 1u);
        EXPECT_EQ(t.blocks[0].type, 1);
    }
}

TEST_P(DeflateLevelTest, SizeStaysNearZlibAtTheSameLevel) {
    // A loose bound that a broken matcher or tree builder would miss.
    unsigned int const level = GetParam();
    Bytes const mix = makeMix(2000000, 8);
    double const ours = static_cast<double>(deflateBlock(mix, level).size());
    double const zlib =
        static_cast<double>(codectest::zlibDeflate(mix, static_cast<int>(level)).size());
    EXPECT_LT(ours, zlib * 1.03) << "ours " << ours << " zlib " << zlib;
}

INSTANTIATE_TEST_SUITE_P(Levels, DeflateLevelTest, ::testing::Range(1u, 10u),
                         [](auto const& info) { return "Level" + std::to_string(info.param); });

// ---------------------------------------------------------------------------
// Block types, the data type and the distance threshold.

TEST(DeflateBlockTest, EmptyInputIsTheEmptyFinalBlock) {
    for (unsigned int type : {kDeflate, kDeflate64})
        for (unsigned int level = 1; level <= 9; ++level) {
            SCOPED_TRACE(level);
            EXPECT_EQ(deflateBlock({}, level, type), (Bytes{0x03, 0x00}));
        }
}

TEST(DeflateBlockTest, UnrepeatedBytesAreStoredExceptAtLevelsOneAndTwo) {
    Bytes const data = makeNoRepeats();
    for (unsigned int level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        Bytes const packed = deflateBlock(data, level);
        Trace const t = trace(packed, kDeflate);
        ASSERT_EQ(t.error, "");
        EXPECT_TRUE(t.out == data);
        EXPECT_TRUE(t.matches.empty());
        ASSERT_EQ(t.blocks.size(), 1u);
        if (level <= 2) {
            EXPECT_EQ(t.blocks[0].type, 2);
            // No matches: HDIST 0 and a single distance code of one bit.
            EXPECT_EQ(t.blocks[0].hdist, 0u);
            EXPECT_EQ(t.blocks[0].hlit, 0u);
            EXPECT_EQ(t.blocks[0].distLengths, (std::vector<uint8_t>{1}));
        } else {
            // Final stored block: header byte, LEN 300, NLEN, the bytes.
            ASSERT_EQ(packed.size(), 5u + 300u);
            EXPECT_EQ(packed[0], 0x01);
            EXPECT_EQ(packed[1] | packed[2] << 8, 300);
            EXPECT_EQ(packed[3] | packed[4] << 8, 300 ^ 0xFFFF);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), packed.begin() + 5));
        }
    }
}

TEST(DeflateBlockTest, StoredBlocksMidStreamKeepTheBitPosition) {
    // Incompressible stretches between compressible ones: stored blocks start
    // at odd bit positions and must resume the bit stream after them.
    Bytes data;
    for (int i = 0; i < 12; ++i) {
        Bytes const noise = makeRandom(30000 + 777 * i, static_cast<uint64_t>(i));
        Bytes const text = makeLetters(20000, static_cast<uint64_t>(i));
        data.insert(data.end(), noise.begin(), noise.end());
        data.insert(data.end(), text.begin(), text.end());
    }
    for (unsigned int level : {3u, 6u, 9u}) {
        SCOPED_TRACE(level);
        Trace const t = trace(deflateBlock(data, level), kDeflate);
        ASSERT_EQ(t.error, "");
        EXPECT_TRUE(t.out == data);
        size_t stored = 0;
        for (auto const& b : t.blocks)
            stored += b.type == 0;
        EXPECT_GT(stored, 0u);
        EXPECT_LT(stored, t.blocks.size());
    }
}

TEST(DeflateBlockTest, NearThreeByteMatchesOnlyWhileTheThresholdHolds) {
    // Fresh text data: a 3-byte match with distance - 1 >= 256 is not used in
    // the first block. Binary data starts with a threshold of 16384.
    Bytes const text = makeLetters(6000, 3);
    Bytes binary = makeLetters(6000, 9);
    for (size_t i = 0; i < binary.size(); i += 9)
        binary[i] = static_cast<uint8_t>(0x80 + i % 8);
    ASSERT_EQ(qzget_data_type(text.data(), static_cast<unsigned int>(text.size())), 1);
    ASSERT_EQ(qzget_data_type(binary.data(), static_cast<unsigned int>(binary.size())), 0);
    for (unsigned int level = 2; level <= 9; ++level) {
        SCOPED_TRACE(level);
        uint32_t farthest[2] = {};
        size_t threes[2] = {};
        for (int i = 0; i < 2; ++i) {
            Trace const t = trace(deflateBlock(i == 0 ? text : binary, level), kDeflate);
            ASSERT_EQ(t.error, "");
            ASSERT_EQ(t.blocks.size(), 1u);
            for (auto const& m : t.matches)
                if (m.length == 3) {
                    ++threes[i];
                    farthest[i] = std::max(farthest[i], m.distance);
                }
        }
        EXPECT_GT(threes[0], 0u);
        EXPECT_LE(farthest[0], 256u);
        EXPECT_GT(farthest[1], 256u);
    }
}

TEST(DeflateBlockTest, Deflate64LongMatchesUseCode285WithSixteenBits) {
    // 258 bytes and more: code 285 with length - 3 in 16 extra bits. A copy
    // from 40000 back needs distance code 30.
    Bytes data = makeRandom(45000, 4);
    data.insert(data.end(), data.begin() + 5000, data.begin() + 8000);
    data.insert(data.end(), 70000, 'z');
    for (unsigned int level : {1u, 2u, 6u, 9u}) {
        SCOPED_TRACE(level);
        Trace const t = trace(deflateBlock(data, level, kDeflate64), kDeflate64);
        ASSERT_EQ(t.error, "");
        EXPECT_TRUE(t.out == data);
        bool sawLong = false, sawFar = false;
        for (auto const& m : t.matches) {
            if (m.length >= 258) {
                EXPECT_EQ(m.code, 285u);
                sawLong = true;
            }
            sawFar |= m.distance > 32768;
            EXPECT_LE(m.length, 65534u);
            EXPECT_LE(m.distance, 65534u);
        }
        EXPECT_TRUE(sawLong);
        // Level 1 keeps only the two latest positions per hash bucket.
        if (level > 1) {
            EXPECT_TRUE(sawFar);
        }
    }
}

TEST(DeflateBlockTest, LevelOneFindsRepeatsAgainAfterDataThatDoesNotCompress) {
    // Level 1 probes ever fewer positions of data without matches; the first
    // match must bring back a probe at every position, and positions passed
    // over must still be found by a later probe. Behind 600000 random bytes, a
    // 1000-byte piece repeated 40 times goes out as one piece of literals and
    // matches (Deflate64 as two: the same before probes were passed over);
    // probed only every 65th position, or with only the probed positions
    // hashed, over a third of it would be literals.
    Bytes const piece = makeRandom(1000, 21);
    Bytes data = makeRandom(600000, 22);
    size_t const randomSize = data.size();
    for (int i = 0; i < 40; ++i)
        data.insert(data.end(), piece.begin(), piece.end());
    for (unsigned int type : {kDeflate, kDeflate64}) {
        SCOPED_TRACE(type == kDeflate ? "deflate" : "Deflate64");
        Bytes const whole = deflateBlock(data, 1, type);
        Trace const t = trace(whole, type);
        ASSERT_EQ(t.error, "");
        EXPECT_TRUE(t.out == data);
        EXPECT_LT(whole.size(), randomSize + randomSize / 100 + 2000);
        size_t literalsAfter = data.size() - randomSize;
        for (auto const& m : t.matches)
            if (m.at >= randomSize) literalsAfter -= m.length;
        EXPECT_LT(literalsAfter, type == kDeflate ? 1200u : 2200u);
        EXPECT_TRUE(deflateBlock(data, 1, type, 1) == whole) << "1-byte writes differ";
    }
}

TEST(DeflateBlockTest, ChainLinksBeforeTheWindowBaseEndTheSearch) {
    // Deflate64 at levels 2 to 4 keeps 32768 or 49152 bytes through a slide,
    // less than its 65534-byte reach. A string last seen just before the slide
    // point is within reach by distance but gone from the window: its chain
    // link points below the window base and must end the search there.
    Bytes data = makeRandom(200000, 5);
    for (size_t from : {size_t{79000}, size_t{60000}}) {
        size_t const to = from + 52000;  // 52000 back: within reach, after the slide
        std::copy(data.begin() + static_cast<ptrdiff_t>(from),
                  data.begin() + static_cast<ptrdiff_t>(from + 2000),
                  data.begin() + static_cast<ptrdiff_t>(to));
    }
    for (unsigned int level : {2u, 3u, 4u, 9u}) {
        SCOPED_TRACE(level);
        Trace const t = trace(deflateBlock(data, level, kDeflate64), kDeflate64);
        ASSERT_EQ(t.error, "");
        EXPECT_TRUE(t.out == data);
    }
}

TEST(DeflateDataTypeTest, WeighsTheSample) {
    auto text = [](size_t n) { return Bytes(n, 'a'); };
    auto withWeighty = [&](size_t n, uint8_t byte, size_t count, size_t from = 0) {
        Bytes b = text(n);
        for (size_t i = 0; i < count; ++i)
            b[from + i * 3] = byte;
        return b;
    };
    Bytes mixed = text(20000);
    for (size_t i = 0; i < 2048; ++i)
        mixed[i] = 0x01;  // binary start, printable 10240..12287
    Bytes late = text(20000);
    for (size_t i = 10240; i < 12288; ++i)
        late[i] = 0x01;
    Bytes longish = text(5000);
    for (size_t i = 2048; i < 5000; ++i)
        longish[i] = 0x01;  // beyond the first 2048
    struct Case {
        char const* name;
        Bytes data;
        int expected;
    };
    Case const cases[] = {
        {"empty", {}, 1},
        {"plain text", text(3000), 1},
        {"255 bytes of weight 1", withWeighty(1000, 0x01, 255), 1},
        {"256 bytes of weight 1", withWeighty(1000, 0x01, 256), 0},
        {"85 end-of-file marks", withWeighty(1000, 0x1A, 85), 1},
        {"86 end-of-file marks", withWeighty(1000, 0x1A, 86), 0},
        {"127 bytes 0x80", withWeighty(1000, 0x80, 127), 1},
        {"128 bytes 0x80", withWeighty(1000, 0x80, 128), 0},
        {"layout bytes", withWeighty(2000, '\t', 600), 1},
        {"line ends and escapes",
         [] {
             Bytes b(2000, '\n');
             for (size_t i = 0; i < b.size(); i += 2)
                 b[i] = i % 4 ? '\r' : 0x1B;
             return b;
         }(),
         1},
        {"binary start of a long input", mixed, 1},
        {"binary at offset 10240 of a long input", late, 0},
        {"binary after the first 2048 bytes", longish, 1},
        {"random bytes", makeRandom(5000, 1), 0},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(qzget_data_type(c.data.data(), static_cast<unsigned int>(c.data.size())),
                  c.expected)
            << c.name;
    }
}

// ---------------------------------------------------------------------------
// The tree builder: code lengths stay within their limit and the code stays
// complete even where the Huffman tree is deeper.

uint64_t kraftSum(uint8_t const* lengths, size_t n, uint32_t maxLength) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        if (lengths[i] != 0) sum += uint64_t{1} << (maxLength - lengths[i]);
    return sum;
}

TEST(DeflateTreeTest, LimitsLengthsAndKeepsTheCodeComplete) {
    struct Case {
        char const* name;
        uint32_t n, maxLength;
        std::vector<uint32_t> freq;
    };
    std::vector<uint32_t> fib(24);
    fib[0] = fib[1] = 1;
    for (size_t i = 2; i < fib.size(); ++i)
        fib[i] = fib[i - 1] + fib[i - 2];
    std::vector<uint32_t> fib288(288, 0);
    std::copy(fib.begin(), fib.end(), fib288.begin() + 100);
    fib288[256] = 1;
    std::vector<uint32_t> fib19(fib.begin(), fib.begin() + 19);
    std::vector<uint32_t> flat(288, 80);
    std::vector<uint32_t> skewed(30, 0);
    for (size_t i = 0; i < skewed.size(); ++i)
        skewed[i] = 1u << (i / 2);
    // Symbols only at the edges of groups of eight and in a short tail.
    std::vector<uint32_t> edges(286, 0);
    for (size_t i : {0u, 7u, 8u, 63u, 64u, 255u, 256u, 280u, 284u, 285u})
        edges[i] = static_cast<uint32_t>(3 + i % 5);
    std::vector<uint32_t> tail19(19, 0);
    tail19[16] = 2;
    tail19[18] = 9;
    Case const cases[] = {
        {"edges of groups of eight", 286, 15, edges},
        {"the tail of 19 code-length symbols", 19, 7, tail19},
        {"fibonacci over 24 of 288 symbols", 288, 15, fib288},
        {"fibonacci over 19 code-length symbols", 19, 7, fib19},
        {"flat", 288, 15, flat},
        {"powers of two", 30, 15, skewed},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        DeflateTrees trees{};
        std::vector<uint8_t> lengths(c.n);
        std::vector<uint16_t> codes(c.n);
        deflateBuildTree(trees, c.n, c.maxLength, c.freq.data(), lengths.data(), codes.data());
        uint8_t longest = 0;
        for (size_t i = 0; i < c.n; ++i) {
            EXPECT_EQ(lengths[i] != 0, c.freq[i] != 0) << "symbol " << i;
            longest = std::max(longest, lengths[i]);
        }
        EXPECT_LE(longest, c.maxLength);
        EXPECT_EQ(kraftSum(lengths.data(), c.n, c.maxLength), uint64_t{1} << c.maxLength);
        // A more frequent symbol never gets a longer code.
        for (size_t a = 0; a < c.n; ++a)
            for (size_t b = 0; b < c.n; ++b)
                if (c.freq[a] != 0 && c.freq[b] != 0 && c.freq[a] > c.freq[b]) {
                    EXPECT_LE(lengths[a], lengths[b]) << a << " vs " << b;
                }
        // Codes are prefix-free: no code is the (bit-reversed) start of another.
        for (size_t a = 0; a < c.n; ++a)
            for (size_t b = 0; b < c.n; ++b)
                if (a != b && lengths[a] != 0 && lengths[b] != 0 && lengths[a] <= lengths[b]) {
                    EXPECT_NE(codes[a], codes[b] & ((1u << lengths[a]) - 1))
                        << a << " prefixes " << b;
                }
    }
}

TEST(DeflateTreeTest, OneOrNoSymbolGetsOneBit) {
    for (int used : {-1, 0, 7}) {
        DeflateTrees trees{};
        std::vector<uint32_t> freq(32, 0);
        if (used >= 0) freq[static_cast<size_t>(used)] = 5;
        std::vector<uint8_t> lengths(32, 9);
        std::vector<uint16_t> codes(32);
        deflateBuildTree(trees, 32, 15, freq.data(), lengths.data(), codes.data());
        size_t const only = used >= 0 ? static_cast<size_t>(used) : 0;
        for (size_t i = 0; i < 32; ++i)
            EXPECT_EQ(lengths[i], i == only ? 1 : 0) << i;
        EXPECT_EQ(codes[only], 0);
    }
}

// ---------------------------------------------------------------------------
// Buffering, one-shot, FlushOut and misuse.

TEST(DeflateBufferingTest, NothingIsCompressedUntilTheWindowBufferIsFull) {
    // Level 6 holds 114948 bytes before compressing; FlushOut shows what has
    // been produced so far.
    Bytes const data = makeRandom(114948, 3);
    WorkArea work;
    RunSink sink;
    ASSERT_EQ(qzdeflate_reset(&RunSink::write, work.get(), &sink, 6, kDeflate), 0);
    ASSERT_EQ(qzdeflate_write(work.get(), data.data(), 114947), 0);
    FlushOut(work.get());
    EXPECT_TRUE(sink.bytes.empty());
    ASSERT_EQ(qzdeflate_write(work.get(), data.data() + 114947, 1), 0);
    FlushOut(work.get());
    EXPECT_GT(sink.bytes.size(), 50000u);
    ASSERT_EQ(qzdeflate_flush(work.get()), 0);
    // FlushOut changed nothing of the data.
    EXPECT_TRUE(sink.bytes == deflateBlock(data, 6));
}

TEST(DeflateBufferingTest, FlushOutAnywhereLeavesTheDataAlone) {
    Bytes const data = makeMix(600000, 11);
    for (unsigned int level : {1u, 5u, 9u}) {
        WorkArea work;
        RunSink sink;
        ASSERT_EQ(qzdeflate_reset(&RunSink::write, work.get(), &sink, level, kDeflate64), 0);
        for (size_t at = 0; at < data.size(); at += 50021) {
            auto const n = static_cast<unsigned int>(std::min<size_t>(50021, data.size() - at));
            ASSERT_EQ(qzdeflate_write(work.get(), data.data() + at, n), 0);
            FlushOut(work.get());
        }
        ASSERT_EQ(qzdeflate_flush(work.get()), 0);
        EXPECT_TRUE(sink.bytes == deflateBlock(data, level, kDeflate64)) << "level " << level;
    }
}

struct OneShot {
    StepSource reader;
    RunSink sink;
    static unsigned int read(void* buffer, unsigned int size, void* context) {
        return StepSource::read(buffer, size, &static_cast<OneShot*>(context)->reader);
    }
    static void write(void const* data, unsigned int size, void* context) {
        RunSink::write(data, size, &static_cast<OneShot*>(context)->sink);
    }
};

TEST(DeflateOneShotTest, ShortReadsAreNotTheEnd) {
    // The reader gives little per call; everything up to the read of 0 bytes
    // is compressed, with the same bytes as one write of it all.
    Bytes const data = makeMix(400000, 12);
    for (size_t step : {size_t{1}, size_t{1000}, size_t{1} << 20})
        for (unsigned int level : {1u, 6u}) {
            SCOPED_TRACE(step);
            WorkArea work;
            OneShot job{{data, step}, {}};
            ASSERT_EQ(qzdeflate(&OneShot::read, &OneShot::write, work.get(), &job, level, kDeflate),
                      0);
            EXPECT_EQ(job.reader.pos, data.size());
            EXPECT_TRUE(job.sink.bytes == deflateBlock(data, level)) << "level " << level;
        }
}

TEST(DeflateOneShotTest, EmptyInputGivesTheEmptyFinalBlock) {
    Bytes const none;
    WorkArea work;
    OneShot job{{none, 100}, {}};
    ASSERT_EQ(qzdeflate(&OneShot::read, &OneShot::write, work.get(), &job, 9, kDeflate64), 0);
    EXPECT_EQ(job.sink.bytes, (Bytes{0x03, 0x00}));
}

TEST(DeflateMisuseTest, RefusedArgumentsAndUseAfterFlush) {
    WorkArea work;
    RunSink sink;
    EXPECT_EQ(qzdeflate_reset(&RunSink::write, work.get(), &sink, 0, kDeflate), 1);
    EXPECT_EQ(qzdeflate_reset(&RunSink::write, work.get(), &sink, 10, kDeflate), 1);
    EXPECT_EQ(qzdeflate_reset(&RunSink::write, work.get(), &sink, 6, 2), 1);
    EXPECT_EQ(qzdeflate_reset(nullptr, work.get(), &sink, 6, kDeflate), 1);
    EXPECT_EQ(qzdeflate_reset(&RunSink::write, nullptr, &sink, 6, kDeflate), 1);
    EXPECT_EQ(qzdeflate(nullptr, &RunSink::write, work.get(), &sink, 6, kDeflate), 1);

    ASSERT_EQ(qzdeflate_reset(&RunSink::write, work.get(), &sink, 6, kDeflate), 0);
    EXPECT_EQ(qzdeflate_write(work.get(), nullptr, 5), 1);
    EXPECT_EQ(qzdeflate_write(work.get(), nullptr, 0), 0);
    EXPECT_EQ(qzdeflate_write(work.get(), "abc", 3), 0);
    EXPECT_EQ(qzdeflate_flush(work.get()), 0);
    Bytes const done = sink.bytes;
    // The final block is written: more data or a second end would corrupt it.
    EXPECT_EQ(qzdeflate_write(work.get(), "def", 3), 1);
    EXPECT_EQ(qzdeflate_flush(work.get()), 1);
    EXPECT_EQ(sink.bytes, done);
    // A reset revives the area.
    sink.bytes.clear();
    ASSERT_EQ(qzdeflate_reset(&RunSink::write, work.get(), &sink, 6, kDeflate), 0);
    ASSERT_EQ(qzdeflate_write(work.get(), "abc", 3), 0);
    ASSERT_EQ(qzdeflate_flush(work.get()), 0);
    EXPECT_EQ(sink.bytes, done);
}

TEST(DeflateWorkAreaTest, AnAreaOfAnyAlignmentHoldsTheEngine) {
    // The state is aligned to 64 bytes inside the caller's block, which may
    // start anywhere; a block 1 byte past a boundary loses the most. Each
    // block here ends exactly where its usable bytes end, and the sanitizer
    // build reports any byte touched past it.
    size_t const size = qzGetDeflateBufferSize();
    size_t const spare = 128;
    Bytes const data = makeMix(300000, 13);
    for (size_t misalign : {size_t{1}, size_t{16}, size_t{33}, size_t{48}, size_t{63}, size_t{0}}) {
        SCOPED_TRACE(misalign);
        std::unique_ptr<void, WorkArea::Free> raw(std::malloc(size + spare));
        auto const base = reinterpret_cast<uintptr_t>(raw.get());
        size_t const shift = (misalign + 64 - base % 64) % 64;
        uint8_t* const area = static_cast<uint8_t*>(raw.get()) + shift;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(area) % 64, misalign);
#if defined(__SANITIZE_ADDRESS__)
        __asan_poison_memory_region(area + size, spare - shift);
#endif
        for (unsigned int level : {1u, 2u, 9u}) {
            RunSink sink;
            ASSERT_EQ(qzdeflate_reset(&RunSink::write, area, &sink, level, kDeflate64), 0);
            ASSERT_EQ(qzdeflate_write(area, data.data(), static_cast<unsigned int>(data.size())),
                      0);
            ASSERT_EQ(qzdeflate_flush(area), 0);
            EXPECT_TRUE(sink.bytes == deflateBlock(data, level, kDeflate64));
        }
#if defined(__SANITIZE_ADDRESS__)
        __asan_unpoison_memory_region(area + size, spare - shift);
#endif
    }
}

}  // namespace
