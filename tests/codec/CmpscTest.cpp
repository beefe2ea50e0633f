// The CMPSC expansion engine and the method 16 extracting stream, against
// dictionaries and symbols made here from the format: a test encoder that
// grows a dictionary of unpreceded and preceded entries from sample data and
// compresses with it, and hand-made entries for the edges (the 260-byte
// expansion, empty expansions, and dictionaries that point outside
// themselves, loop, or write outside an expansion).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "codec/CmpscExpand.h"
#include "codec/CmpscExtractStream.h"
#include "codec/CompressErrors.h"
#include "foundation/object/QzException.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/support/ErrorCodes.h"

namespace {

using codectest::Bytes;
using codectest::StepSource;
using codectest::TestStream;
using codectest::WorkArea;
using testsupport::codeOf;
using testsupport::throwsCode;

// Bytes per dictionary entry. A dictionary for n-bit symbols has 2^n entries, so 8 << 9 = 4096
// bytes at 9 bits and 65536 at 13.
constexpr uint32_t kEntry = 8;

// ---------------------------------------------------------------------------
// A dictionary in the format, and the encoder over it.

class Dictionary {
  public:
    // Entries 0 to 255 become one-byte unpreceded entries, so each byte value has a symbol and
    // longest cannot fail to match. nodes starts with the root of a prefix tree at position 0,
    // from which longest and add walk.
    explicit Dictionary(int bits) : symbolSize(bits), bytes(kEntry << bits, 0), nodes(1) {
        for (uint32_t i = 0; i < 256; ++i) {
            entry(i)[0] = 1;
            entry(i)[1] = static_cast<uint8_t>(i);
            int const node = newNode(static_cast<int>(i));
            nodes[0].next[static_cast<uint8_t>(i)] = node;
        }
    }

    int symbolSize;
    Bytes bytes;

    // The pointer goes into bytes, which add and train never resize, so it stays valid while
    // entries are added.
    uint8_t* entry(uint32_t index) { return bytes.data() + kEntry * index; }
    // With 9-bit symbols the indices 256 to 511 are left after the single bytes, so this turns
    // true after 256 calls of add. add does not check it; the caller has to.
    bool full() const { return nextIndex >= (1u << symbolSize); }

    // The longest entry that data[pos...] starts with: its index and length.
    std::pair<uint32_t, size_t> longest(Bytes const& data, size_t pos) const {
        // pos must lie inside data. The single byte there is the fallback match of length 1, which
        // also guarantees that train and encode advance.
        std::pair<uint32_t, size_t> best{data[pos], 1};
        int node = 0;
        for (size_t i = pos; i < data.size() && i - pos < Qz_CMPSC_MAX_EXPANSION; ++i) {
            auto const it = nodes[node].next.find(data[i]);
            if (it == nodes[node].next.end()) break;
            node = it->second;
            // A node that is only a prefix of longer entries carries -1: it is no match, but the
            // walk goes on through it. With "a" and "abcd" as entries, the data "abcx" reach the
            // node of "abc" and still yield "a" with length 1.
            if (nodes[node].index >= 0)
                best = {static_cast<uint32_t>(nodes[node].index), i - pos + 1};
        }
        return best;
    }

    // A new entry for data[pos, pos + length + extension), which extends the
    // entry (parent, length) by 1 to 5 bytes.
    void add(Bytes const& data, size_t pos, uint32_t parent, size_t length, size_t extension) {
        uint32_t const index = nextIndex++;
        uint8_t* e = entry(index);
        size_t const total = length + extension;
        // Expansions of up to 7 bytes fit behind the count byte of one 8-byte entry and are stored
        // whole, without a reference to the parent. Longer ones name the parent and store just the
        // extension.
        if (total < 8) {
            e[0] = static_cast<uint8_t>(total);
            std::copy(data.begin() + pos, data.begin() + pos + total, e + 1);
        } else {
            // The top three bits hold the number of extension bytes, the low five the high bits of
            // the parent's index. Parent 300 (0x12C) extended by 5 bytes gives 0xA1 and then 0x2C.
            e[0] = static_cast<uint8_t>(extension << 5 | parent >> 8);
            e[1] = static_cast<uint8_t>(parent);
            std::copy(data.begin() + pos + length, data.begin() + pos + total, e + 2);
            e[7] = static_cast<uint8_t>(length);
        }
        int node = 0;
        for (size_t i = 0; i < total; ++i) {
            uint8_t const b = data[pos + i];
            auto const it = nodes[node].next.find(b);
            if (it != nodes[node].next.end()) {
                node = it->second;
                continue;
            }
            // Made first: the new node may move the vector.
            int const made = newNode(-1);
            nodes[node].next.emplace(b, made);
            node = made;
        }
        // The walk may have ended on a node that was so far only a prefix; it becomes an entry
        // here and its index changes from -1.
        nodes[node].index = static_cast<int>(index);
    }

    // Grows entries from sample, LZW-like: each match is extended by 1 to 5
    // of the bytes that follow it.
    void train(Bytes const& sample, uint64_t seed) {
        codectest::Rng rng{seed + 99};
        size_t pos = 0;
        while (pos < sample.size() && !full()) {
            auto const [index, length] = longest(sample, pos);
            size_t extension = 1 + rng.below(5);
            // The limits keep the new entry within 260 bytes and within the sample. The result is
            // 0 when the match is already 260 bytes long or reaches the sample's end, and then no
            // entry is made.
            extension = std::min(
                {extension, Qz_CMPSC_MAX_EXPANSION - length, sample.size() - pos - length});
            if (extension != 0) add(sample, pos, index, length, extension);
            // Only the match is consumed, so the extension's bytes start the next match. In
            // "abcabc" a first match "a" extended by 2 makes the entry "abc", and training goes on
            // at "b".
            pos += length;
        }
    }

    // Greedy longest matches; longestUsed receives the longest expansion.
    std::vector<uint16_t> encode(Bytes const& data, size_t* longestUsed = nullptr) const {
        std::vector<uint16_t> symbols;
        size_t most = 0;
        for (size_t pos = 0; pos < data.size();) {
            auto const [index, length] = longest(data, pos);
            symbols.push_back(static_cast<uint16_t>(index));
            pos += length;
            most = std::max(most, length);
        }
        if (longestUsed) *longestUsed = most;
        return symbols;
    }

  private:
    struct Node {
        std::map<uint8_t, int> next;
        // The entry whose expansion ends at this node, or -1 if there is none. The root's value is
        // never read, since longest steps to a child first.
        int index;
    };
    // Returns a position instead of a reference, because a later push_back may move the nodes.
    int newNode(int index) {
        nodes.push_back({{}, index});
        return static_cast<int>(nodes.size() - 1);
    }
    std::vector<Node> nodes;
    uint32_t nextIndex = 256;
};

// Symbols of n bits, most significant bit first, the last byte filled with 0.
Bytes pack(std::vector<uint16_t> const& symbols, int n) {
    Bytes out;
    uint32_t buffer = 0;
    int held = 0;
    for (uint16_t s : symbols) {
        // Fewer than 8 bits are held at this point, so 13-bit symbols use at most 20 bits of the
        // buffer. Two symbols 0x82 at 9 bits give 0x41 with 1 bit held, then 0x20 with 2 bits
        // held, and those are filled up to 0x80.
        buffer = buffer << n | s;
        held += n;
        while (held >= 8) {
            out.push_back(static_cast<uint8_t>(buffer >> (held - 8)));
            held -= 8;
        }
        buffer &= (1u << held) - 1;
    }
    if (held) out.push_back(static_cast<uint8_t>(buffer << (8 - held)));
    return out;
}

// The stored data of an item: header, dictionary (plain or deflated) and symbols.
Bytes item(int n, Bytes const& dictionary, Bytes const& symbols, bool deflated,
           uint8_t flags = 0x80) {
    Bytes const stored = deflated ? codectest::zlibDeflate(dictionary, 9) : dictionary;
    // The size field counts the bytes as stored, so for a deflated dictionary it is the deflated
    // size. It goes out least significant byte first.
    auto const size = static_cast<uint32_t>(stored.size());
    Bytes out = {1,
                 static_cast<uint8_t>(flags | (deflated ? 0x40 : 0) | n),
                 static_cast<uint8_t>(size),
                 static_cast<uint8_t>(size >> 8),
                 static_cast<uint8_t>(size >> 16),
                 static_cast<uint8_t>(size >> 24)};
    out.insert(out.end(), stored.begin(), stored.end());
    out.insert(out.end(), symbols.begin(), symbols.end());
    return out;
}

// A long repeat first, so that entries grow to their full 260 bytes, then
// text, records and noise with the repeat coming back.
Bytes sampleData(size_t size, uint64_t seed) {
    // The repeat cycles through "abc" for 5000 bytes, "bcd" for the next 5000 and "abc" again.
    // size covers only the mix behind it, so the result is longer than size.
    Bytes data;
    for (size_t i = 0; i < 15000; ++i)
        data.push_back(static_cast<uint8_t>("abcd"[i % 3 + (i / 5000) % 2]));
    Bytes const mix = codectest::makeMix(size, seed);
    data.insert(data.end(), mix.begin(), mix.end());
    // The first 3000 bytes are copied over the data from offset 20000 on, a quarter of the length
    // apart, and the condition keeps each copy inside the vector. With 75000 bytes the copies land
    // at 20000, 38750 and 57500; data of 23000 bytes or less get none.
    for (size_t at = 20000; at + 3000 < data.size(); at += data.size() / 4)
        std::copy(data.begin(), data.begin() + 3000, data.begin() + at);
    return data;
}

// ---------------------------------------------------------------------------
// The engine.

struct Engine {
    // The engine is given the addresses of this object's work area, dictionary copy and source, so
    // an Engine must stay where it was built while handle is in use. When the setup is refused,
    // handle is null.
    explicit Engine(Bytes const& input, Bytes const& dictionary, uint8_t n = 9,
                    size_t step = 1 << 20, uint32_t bufferSize = 572)
        : work(bufferSize), source{input, step}, dict(dictionary) {
        handle = qzCmpscExpandInit(StepSource::read, bufferSize, work.get(), n, dict.data(),
                                   static_cast<uint32_t>(dict.size()), &source);
    }

    // Everything, chunk bytes per call; result receives the last answer.
    Bytes drain(uint32_t chunk, int32_t* result = nullptr) {
        Bytes out;
        std::vector<uint8_t> buffer(chunk);
        for (;;) {
            // The preset shows whether the call stores a count: left at 12345, it fails the check
            // below for chunks smaller than that.
            uint32_t produced = 12345;
            int32_t const r = qzCmpscExpandRead(handle, buffer.data(), chunk, &produced);
            EXPECT_LE(produced, chunk);
            // The output is taken before the result is looked at, because a call that reports an
            // error can still have delivered the bytes in front of it. The test of invalid
            // dictionaries counts on that.
            out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
            // Result 0 with nothing produced is the end of the data, so an engine that returned 0
            // bytes midway would cut the output short here.
            if (r != 0 || produced == 0) {
                if (result) *result = r;
                return out;
            }
        }
    }

    WorkArea work;
    StepSource source;
    Bytes dict;
    void* handle;
};

// Symbols below 256 are expected to expand to themselves even with this dictionary, while a symbol
// from 256 up finds an unpreceded entry of length 0.
Bytes emptyDictionary(int n = 9) {
    return Bytes(kEntry << n, 0);
}

TEST(CmpscEngine, SymbolsAcrossBytesAndTheFillBits) {
    // Two 9-bit symbols 0x82 take 18 of the 24 bits. The 6 bits left are too few for another
    // symbol and must produce nothing.
    Engine a({0x41, 0x20, 0x80}, emptyDictionary());
    EXPECT_THAT(a.drain(100), testing::ElementsAre(0x82, 0x82));
    // Now 14 bits follow the first two symbols. The bits 010000 from 0x90 and 000 from the last
    // byte make a third symbol, 0x80, and 5 bits of fill remain.
    Engine b({0x41, 0x20, 0x90, 0x00}, emptyDictionary());
    EXPECT_THAT(b.drain(100), testing::ElementsAre(0x82, 0x82, 0x80));
}

TEST(CmpscEngine, WorkBufferSizeAndArguments) {
    EXPECT_EQ(qzGetCmpscExpandBufferSize(), 572u);
    Bytes const dict = emptyDictionary();
    Bytes const input(1000, 0x41);
    Engine small(input, dict, 9, 1 << 20, 571);
    EXPECT_EQ(small.handle, nullptr);
    // 572 bytes: the first fill asks for the 260-byte input area.
    Engine least(input, dict);
    ASSERT_EQ(least.handle, least.work.get());
    EXPECT_EQ(least.source.pos, 260u);
    // 8 and 14 are the nearest values outside the accepted symbol sizes of 9 to 13.
    for (uint8_t n : {8, 14, 0}) {
        Engine bad(input, dict, n);
        EXPECT_EQ(bad.handle, nullptr) << int(n);
    }
    WorkArea work(572);
    EXPECT_EQ(qzCmpscExpandInit(nullptr, 572, work.get(), 9, dict.data(), 4096, nullptr), nullptr);
    EXPECT_EQ(qzCmpscExpandInit(StepSource::read, 572, work.get(), 9, nullptr, 4096, nullptr),
              nullptr);
    // A request for 0 bytes succeeds without storing a count, so the preset 7 has to survive the
    // call.
    uint32_t produced = 7;
    uint8_t out[4];
    EXPECT_EQ(qzCmpscExpandRead(least.handle, out, 0, &produced), 0);
    EXPECT_EQ(produced, 7u);
    EXPECT_EQ(qzCmpscExpandRead(least.handle, nullptr, 4, &produced), -1);
    EXPECT_EQ(qzCmpscExpandRead(least.handle, out, 4, nullptr), -1);
    EXPECT_EQ(qzCmpscExpandRead(nullptr, out, 4, &produced), -1);
}

// The entries of one expansion of exactly 260 bytes: an unpreceded root of
// 5 bytes and 51 preceded entries of 5 bytes each; returns the last index.
uint32_t chainOf260(Bytes& dict, Bytes& expected) {
    // expected must come in empty, since all of it is copied into the root entry. The chain takes
    // the indices 300 to 351, so dict needs at least 352 entries and cannot be one for 8-bit
    // symbols.
    for (uint8_t i = 0; i < 5; ++i)
        expected.push_back(static_cast<uint8_t>('A' + i));
    dict[kEntry * 300] = 5;
    std::copy(expected.begin(), expected.end(), dict.begin() + kEntry * 300 + 1);
    uint32_t parent = 300;
    for (uint32_t k = 1; k <= 51; ++k) {
        uint32_t const index = 300 + k;
        uint8_t* e = dict.data() + kEntry * index;
        e[0] = static_cast<uint8_t>(5 << 5 | parent >> 8);
        e[1] = static_cast<uint8_t>(parent);
        for (int j = 0; j < 5; ++j) {
            e[2 + j] = static_cast<uint8_t>(k * 5 + j);
            expected.push_back(e[2 + j]);
        }
        // The offset grows by 5 per entry and ends at 255 for k = 51, the largest value a byte
        // holds. With the 5 bytes placed there the expansion reaches 260.
        e[7] = static_cast<uint8_t>(k * 5);
        parent = index;
    }
    return parent;
}

TEST(CmpscEngine, LongestExpansionDirectAndThroughTheBuffer) {
    Bytes dict = emptyDictionary(10);
    Bytes one;
    uint32_t const symbol = chainOf260(dict, one);
    ASSERT_EQ(one.size(), 260u);
    Bytes expected;
    std::vector<uint16_t> symbols;
    // The single byte behind each long expansion makes a pair 261 bytes long. With chunks of 260
    // the border therefore falls one byte earlier in each following pair, and the expansions are
    // cut at different places.
    for (int i = 0; i < 40; ++i) {
        symbols.push_back(static_cast<uint16_t>(symbol));
        symbols.push_back(static_cast<uint16_t>('a' + i % 26));
        expected.insert(expected.end(), one.begin(), one.end());
        expected.push_back(static_cast<uint8_t>('a' + i % 26));
    }
    Bytes const input = pack(symbols, 10);
    uint8_t out[300];
    // The third argument counts entries, while qzCmpscExpandInit takes the size in bytes: 8192
    // bytes are 1024 entries.
    EXPECT_EQ(CMPSC_ExpandSymbol(static_cast<uint16_t>(symbol), dict.data(), 1024, out), 260);
    EXPECT_TRUE(Bytes(out, out + 260) == one);
    // The sizes lie on both sides of 260. A chunk of 259 cannot take a whole long expansion, so
    // the rest has to carry over to the next call; a chunk of 1 spreads it over 260 calls.
    for (uint32_t chunk : {261u, 262u, 1000u, 260u, 259u, 7u, 1u}) {
        Engine e(input, dict, 10, 3);
        int32_t result = 1;
        EXPECT_TRUE(e.drain(chunk, &result) == expected) << chunk;
        EXPECT_EQ(result, 0);
    }
}

TEST(CmpscEngine, GapsInADamagedChainReadAsZeros) {
    // Entry 420 puts 'Z' at offset 10 behind the one byte of 'A': bytes 1 to
    // 9 belong to no entry. Long expansions before it fill every buffer the
    // gap could show.
    Bytes dict = emptyDictionary(10);
    Bytes one;
    uint32_t const symbol = chainOf260(dict, one);
    dict[kEntry * 'A'] = 1;
    dict[kEntry * 'A' + 1] = 'A';
    uint8_t* e = dict.data() + kEntry * 420;
    // One extension byte (1 << 5) behind entry 0x41, at offset 10, makes an expansion of 11 bytes
    // of which only bytes 0 and 10 are given by an entry.
    e[0] = 0x20;
    e[1] = 'A';
    e[2] = 'Z';
    e[7] = 10;
    Bytes gap = {'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 'Z'};
    Bytes expected;
    std::vector<uint16_t> symbols;
    for (int i = 0; i < 6; ++i) {
        symbols.push_back(static_cast<uint16_t>(symbol));
        symbols.push_back(420);
        expected.insert(expected.end(), one.begin(), one.end());
        expected.insert(expected.end(), gap.begin(), gap.end());
    }
    // 5000 takes all 6 * 271 = 1626 bytes in one call, while 300 and 7 split the expansions
    // between calls, so the zeros are checked in both situations.
    for (uint32_t chunk : {5000u, 300u, 7u}) {
        Engine engine(pack(symbols, 10), dict, 10);
        EXPECT_TRUE(engine.drain(chunk) == expected) << chunk;
    }
}

TEST(CmpscEngine, EmptyExpansionsAreSkipped) {
    Bytes dict = emptyDictionary();
    dict[kEntry * 400] = 0;  // unpreceded, length 0
    Bytes const input = pack({'A', 400, 400, 'B', 400}, 9);
    Engine whole(input, dict);
    int32_t result = 1;
    EXPECT_THAT(whole.drain(1000, &result), testing::ElementsAre('A', 'B'));
    EXPECT_EQ(result, 0);
    // With one byte per call, a call that meets symbol 400 must go on to the next symbol. If it
    // returned 0 bytes, drain would take that for the end and lose the 'B'.
    Engine bytewise(input, dict);
    EXPECT_THAT(bytewise.drain(1), testing::ElementsAre('A', 'B'));
    // Nothing but empty expansions: the data end, nothing produced.
    Engine only(pack({400, 400, 400}, 9), dict);
    EXPECT_TRUE(only.drain(500, &result).empty());
    EXPECT_EQ(result, 0);
}

TEST(CmpscEngine, InvalidDictionariesAreErrorsNotAccessesOutside) {
    // The length of an expansion follows from its last entry, as offset plus extension count. In
    // pastLength, entry 405 gives 3 + 1 = 4 bytes, but its predecessor 255 puts 3 bytes at offset
    // 3 and would reach 6. In rootPastLength the length is 2 + 1 = 3, and the root alone has 5
    // bytes.
    struct Case {
        char const* name;
        uint32_t entries;  // the dictionary's size in entries
        // Entries written over the default ones, as index and bytes. In predecessorBeyond, 0x3F
        // 0xFF means one extension byte and predecessor 0x1FFF, far past the 300 entries. In
        // tooLong, 0xE0 means 7 bytes, and at offset 255 they would end at 262.
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> set;
        uint16_t symbol;
    } const cases[] = {
        // Index or predecessor at or beyond the dictionary's end.
        {"symbolBeyond", 300, {}, 300},
        {"symbolFarBeyond", 256, {}, 511},
        {"predecessorBeyond", 300, {{299, {0x20 | 0x1F, 0xFF, 'x', 0, 0, 0, 0, 3}}}, 299},
        // Chains that never reach an unpreceded entry.
        {"selfLoop", 512, {{400, {0x21, 0x90, 'x', 0, 0, 0, 0, 3}}}, 400},
        {"zeroCountLoop",
         512,
         {{401, {0x09, 0x92, 0, 0, 0, 0, 0, 0}}, {402, {0x09, 0x91, 0, 0, 0, 0, 0, 0}}},
         401},
        // Longer than 260, more than 5 extension bytes, writing past the end.
        {"tooLong", 512, {{403, {0xE0, 0x41, 'x', 0, 0, 0, 0, 255}}}, 403},
        {"sixBytes", 512, {{404, {0xC0, 0x41, 1, 2, 3, 4, 5, 3}}, {0x41, {3, 1, 2, 3}}}, 404},
        {"pastLength",
         512,
         {{405, {0x20, 0xFF, 'x', 0, 0, 0, 0, 3}}, {255, {0x60, 0x41, 1, 2, 3, 0, 0, 3}}},
         405},
        {"rootPastLength",
         512,
         {{406, {0x20, 0xFE, 'x', 0, 0, 0, 0, 2}}, {254, {5, 1, 2, 3, 4, 5}}},
         406},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A heap block of exactly the size, so the sanitizer sees any read past it.
        Bytes dict(kEntry * c.entries, 0);
        for (uint32_t i = 0; i < std::min<uint32_t>(256, c.entries); ++i) {
            dict[kEntry * i] = 1;
            dict[kEntry * i + 1] = static_cast<uint8_t>(i);
        }
        // This runs after the single-byte entries are filled in, because some cases replace
        // entries below 256, such as 0x41, 254 and 255.
        for (auto const& [index, bytes] : c.set)
            std::copy(bytes.begin(), bytes.end(), dict.begin() + kEntry * index);
        Engine e(pack({'A', c.symbol, 'B'}, 9), dict);
        int32_t result = 0;
        // The 'A' in front of the bad symbol is still delivered, nothing of the bad expansion
        // appears, and the 'B' behind it is never reached.
        EXPECT_THAT(e.drain(1000, &result), testing::ElementsAre('A'));
        EXPECT_EQ(result, -1);
        // The first engine has ended with an error, so the small chunk needs a new one. A chunk of
        // 5 bytes is shorter than some of the claimed expansions, which must not change the
        // outcome.
        Engine small(pack({'A', c.symbol, 'B'}, 9), dict);
        EXPECT_THAT(small.drain(5, &result), testing::ElementsAre('A'));
        EXPECT_EQ(result, -1);
    }
}

TEST(CmpscEngine, TrainedDictionariesAtEverySymbolSize) {
    for (int n = 9; n <= 13; ++n) {
        SCOPED_TRACE(n);
        Bytes const data = sampleData(60000, static_cast<uint64_t>(n));
        Dictionary dict(n);
        dict.train(data, static_cast<uint64_t>(n));
        size_t longestUsed = 0;
        std::vector<uint16_t> const symbols = dict.encode(data, &longestUsed);
        // Long chains are walked.
        EXPECT_GT(longestUsed, 100u);
        EXPECT_LT(symbols.size(), data.size() * 3 / 4);
        Bytes const input = pack(symbols, n);
        for (uint32_t chunk : {65536u, 261u, 100u, 1u}) {
            // The work area here is 40572 bytes instead of the minimum of 572, so the engine also
            // runs with plenty of room.
            Engine e(input, dict.bytes, static_cast<uint8_t>(n), 1000, 572 + 40000);
            int32_t result = 1;
            EXPECT_TRUE(e.drain(chunk, &result) == data) << chunk;
            EXPECT_EQ(result, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// The stream.

QzPtr<TestStream> streamOf(Bytes data) {
    return QzPtr<TestStream>(new TestStream(std::move(data)));
}

// A sample, the dictionary trained on it and the sample's packed symbols: expanding symbols with
// dict must give data again.
struct Trained {
    int n;
    Bytes data;
    Dictionary dict;
    Bytes symbols;
};

Trained trained(int n, size_t size) {
    Bytes data = sampleData(size, static_cast<uint64_t>(n) + 40);
    Dictionary dict(n);
    dict.train(data, static_cast<uint64_t>(n));
    // Encoding has to come before the return statement, which moves both data and dict away.
    Bytes symbols = pack(dict.encode(data), n);
    return {n, std::move(data), std::move(dict), std::move(symbols)};
}

TEST(CmpscExtractStream, PlainAndDeflatedDictionaries) {
    for (int n : {9, 11, 13}) {
        Trained const t = trained(n, 80000);
        for (bool deflated : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << (deflated ? " deflated" : " plain"));
            Bytes const z = item(n, t.dict.bytes, t.symbols, deflated);
            // A read of 261 bytes can hold the longest expansion, while reads of 3 bytes split
            // longer ones over several calls.
            for (size_t chunk : {size_t{1} << 16, size_t{261}, size_t{3}}) {
                QzPtr<TestStream> const source = streamOf(z);
                source->readSteps = {5, 1000, 1};  // reads shorter than asked
                QzPtr<CmpscExtractStream> const s =
                    CmpscExtractStream::create(source.get(), t.data.size());
                ASSERT_TRUE(s);
                EXPECT_TRUE(codectest::readAll(*s, chunk) == t.data);
                EXPECT_EQ(s->getCompressBytes(), z.size());
                EXPECT_EQ(s->getNormalBytes(), t.data.size());
                EXPECT_EQ(s->tell(), t.data.size());
                uint8_t byte = 0;
                EXPECT_EQ(s->read(&byte, 1), 0u);  // and it stays ended
            }
            // Through the base's copyTo, which stops at the count asked for.
            QzPtr<TestStream> const source = streamOf(z);
            QzPtr<TestStream> const target = streamOf({});
            QzPtr<CmpscExtractStream> const s =
                CmpscExtractStream::create(source.get(), t.data.size());
            uint64_t in = 0;
            uint64_t out = 0;
            s->copyTo(target.get(), 50001, &in, &out);
            EXPECT_EQ(out, 50001u);
            EXPECT_TRUE(Bytes(t.data.begin(), t.data.begin() + 50001) == target->data);
        }
    }
}

TEST(CmpscExtractStream, IdentityAndArguments) {
    EXPECT_FALSE(CmpscExtractStream::create(nullptr, 0));
    Trained const t = trained(9, 3000);
    QzPtr<TestStream> const source = streamOf(item(9, t.dict.bytes, t.symbols, false));
    // The item size given here is smaller than the real output, which has at least the 15000 bytes
    // of the repeat. It is reported by getItemSize but does not end the reading, as readAll below
    // still gets all of the data.
    QzPtr<CmpscExtractStream> const s = CmpscExtractStream::create(source.get(), 3000);
    EXPECT_EQ(s->getCompressMethodID(), Qz_COMPRESS_IBMCMPSC);
    EXPECT_EQ(s->getInterface(QzIid::CmpscExtractStreamClass), s.get());
    EXPECT_NE(s->getInterface(QzIid::CompressStreamClass), nullptr);
    EXPECT_EQ(s->getItemSize(), 3000u);
    EXPECT_EQ(source->reads, 0u);  // nothing read before the first read
    EXPECT_THAT([&] { s->read(nullptr, 1); }, throwsCode(QzErr::MissingObject));
    // A read of 0 bytes takes the header and dictionary and starts the engine.
    uint8_t byte = 0;
    EXPECT_EQ(s->read(&byte, 0), 0u);
    // The header has 6 bytes and the plain dictionary 512 * 8 = 4096. The count must be greater
    // than their sum, because starting the engine already fetches symbols.
    EXPECT_GT(s->getCompressBytes(), 6u + 4096);
    EXPECT_TRUE(codectest::readAll(*s, 999) == t.data);
    s->close();
    EXPECT_THAT([&] { s->read(&byte, 1); }, throwsCode(QzErr::NotOpen));
}

TEST(CmpscExtractStream, RewindStartsOver) {
    Trained const t = trained(10, 20000);
    QzPtr<TestStream> const source = streamOf(item(10, t.dict.bytes, t.symbols, true));
    QzPtr<CmpscExtractStream> const s = CmpscExtractStream::create(source.get(), 0);
    uint8_t buffer[777];
    ASSERT_EQ(s->read(buffer, sizeof buffer), sizeof buffer);
    // The first read leaves the stream in the middle of the symbols. To match from the first byte
    // again, the next read has to begin anew at the header, with no expanded bytes left over.
    EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
    EXPECT_TRUE(codectest::readAll(*s, 4000) == t.data);
}

// Unlike item, this takes the format, the flags and the size as they are given, so a test can make
// them disagree with the data that follow.
Bytes header(uint8_t format, uint8_t byte1, uint32_t size) {
    return {format,
            byte1,
            static_cast<uint8_t>(size),
            static_cast<uint8_t>(size >> 8),
            static_cast<uint8_t>(size >> 16),
            static_cast<uint8_t>(size >> 24)};
}

Bytes operator+(Bytes a, Bytes const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(CmpscExtractStream, RefusedHeadersAndDictionaries) {
    Bytes const dict9 = Dictionary(9).bytes;
    Bytes const symbols = pack({'h', 'i'}, 9);
    auto deflatedOf = [](Bytes const& d) { return codectest::zlibDeflate(d, 6); };
    // extra is appended behind the deflated data but counted in the stored size, so it belongs to
    // the dictionary's bytes and not to the symbols. 0xC9 is 0x80, the deflate flag 0x40 and
    // symbol size 9.
    auto deflatedItem = [&](Bytes const& d, Bytes const& extra = {}) {
        Bytes const stored = deflatedOf(d) + extra;
        return header(1, 0xC9, static_cast<uint32_t>(stored.size())) + stored + symbols;
    };
    Bytes shortDict = dict9;
    shortDict.pop_back();
    // Four bytes 0xFF are no valid zlib header, so inflating fails at once. This is the one case
    // that expects EngineRun instead of EngineStart.
    Bytes const corrupt = header(1, 0xC9, 4) + Bytes{0xFF, 0xFF, 0xFF, 0xFF} + symbols;
    // Several cases sit right at a limit: 4104 bytes are 513 entries where 9-bit symbols address
    // 512, and deflatedTwice expands to 8193 bytes, one more than twice the dictionary.
    struct Case {
        char const* name;
        Bytes z;
        uint32_t code;
    } const cases[] = {
        {"empty", {}, QzCodecErr::EngineStart},
        {"shortHeader", {1, 0x89, 0, 0x10, 0}, QzCodecErr::EngineStart},
        {"format2", header(2, 0x89, 4096) + dict9 + symbols, QzCodecErr::EngineStart},
        {"symbols8", header(1, 0x88, 2048) + Bytes(2048, 0), QzCodecErr::EngineStart},
        {"symbols14", header(1, 0x8E, 4096) + dict9, QzCodecErr::EngineStart},
        {"no0x80", header(1, 0x09, 4096) + dict9 + symbols, QzCodecErr::EngineStart},
        {"flag0x20", header(1, 0xA9, 4096) + dict9 + symbols, QzCodecErr::EngineStart},
        {"flag0x10", header(1, 0x99, 4096) + dict9 + symbols, QzCodecErr::EngineStart},
        {"size0", header(1, 0xCD, 0) + symbols, QzCodecErr::EngineStart},
        // A plain dictionary larger than the symbol size addresses, or shorter
        // than its stored size.
        {"plainTooLarge", header(1, 0x89, 4104) + dict9 + Bytes(8, 0), QzCodecErr::EngineStart},
        {"plainCut", header(1, 0x89, 4096) + shortDict, QzCodecErr::EngineStart},
        // A deflated dictionary one byte short, one whose stored bytes go on
        // past its deflate data, stored bytes cut short, and damaged data.
        {"deflatedShort", deflatedItem(shortDict), QzCodecErr::EngineStart},
        {"deflatedTrailing", deflatedItem(dict9, {0}), QzCodecErr::EngineStart},
        // Dropped bytes are bounded: a dictionary followed by 8 MiB of zeros.
        {"deflatedBomb", deflatedItem(dict9 + Bytes(8 << 20, 0)), QzCodecErr::EngineStart},
        {"deflatedTwice", deflatedItem(dict9 + dict9 + Bytes{0}), QzCodecErr::EngineStart},
        {"deflatedCut", header(1, 0xC9, 100000) + deflatedOf(dict9), QzCodecErr::EngineStart},
        {"deflatedCorrupt", corrupt, QzCodecErr::EngineRun},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QzPtr<TestStream> const source = streamOf(c.z);
        QzPtr<CmpscExtractStream> const s = CmpscExtractStream::create(source.get(), 2);
        uint8_t buffer[16];
        EXPECT_EQ(codeOf([&] { s->read(buffer, sizeof buffer); }, testsupport::NoThrow::Fails),
                  c.code);
        // The failure stays: a refused dictionary is never expanded with.
        EXPECT_EQ(codeOf([&] { s->read(buffer, sizeof buffer); }, testsupport::NoThrow::Fails),
                  c.code);
    }
    // Refused before anything beyond the header is read.
    QzPtr<TestStream> const source = streamOf(header(1, 0xCD, 0) + dict9);
    QzPtr<CmpscExtractStream> const s = CmpscExtractStream::create(source.get(), 2);
    uint8_t byte = 0;
    EXPECT_THAT([&] { s->read(&byte, 1); }, throwsCode(QzCodecErr::EngineStart));
    // These 6 bytes are the header alone, although a whole dictionary follows it in the source.
    EXPECT_EQ(source->position, 6u);
}

TEST(CmpscExtractStream, DictionariesOfOtherSizesThatPass) {
    Bytes const dict9 = Dictionary(9).bytes;
    Bytes const symbols = pack({'h', 'i'}, 9);
    // A deflated dictionary that expands to one byte more, or to twice its
    // size: what is beyond it is dropped.
    auto deflatedItem = [&](Bytes const& d) {
        Bytes const stored = codectest::zlibDeflate(d, 6);
        return header(1, 0xC9, static_cast<uint32_t>(stored.size())) + stored + symbols;
    };
    // A plain dictionary smaller than 2^n entries holds what it has: a
    // symbol beyond it is corrupt data.
    Bytes const shortPlain = header(1, 0x89, 300 * 8) + Bytes(dict9.begin(), dict9.begin() + 2400);
    // Expanding to exactly 8192 bytes, twice the dictionary, still passes. The short plain
    // dictionary is enough as well, since 'h' and 'i' lie below its 300 entries.
    for (Bytes const& ok :
         {deflatedItem(dict9 + Bytes{0x55}), deflatedItem(dict9 + dict9), shortPlain + symbols}) {
        QzPtr<TestStream> const source = streamOf(ok);
        QzPtr<CmpscExtractStream> const s = CmpscExtractStream::create(source.get(), 2);
        EXPECT_TRUE(codectest::readAll(*s, 100) == (Bytes{'h', 'i'}));
    }
    // The short dictionary holds the entries 0 to 299, so 300 is the first index outside it.
    QzPtr<TestStream> const source = streamOf(shortPlain + pack({'h', 300, 'i'}, 9));
    QzPtr<CmpscExtractStream> const s = CmpscExtractStream::create(source.get(), 2);
    uint8_t buffer[100];
    // The stream throws although 'h' could be expanded before the bad symbol, whereas the engine
    // hands out such bytes together with its error. The second read must fail the same way.
    EXPECT_THAT([&] { s->read(buffer, sizeof buffer); }, throwsCode(QzCodecErr::CorruptData));
    EXPECT_THAT([&] { s->read(buffer, sizeof buffer); }, throwsCode(QzCodecErr::CorruptData));
}

TEST(CmpscExtractStream, FailuresOfTheInnerStreamKeepTheirCodes) {
    // The sample is large so that the symbols are still being read when the sixth read comes, the
    // one at which laterFill throws.
    Trained const t = trained(12, 150000);
    Bytes const z = item(12, t.dict.bytes, t.symbols, false);
    struct Case {
        char const* name;
        unsigned throwOnRead;
        // The code 0 stands for a failure that the stream is expected to report as
        // ForeignException; the other codes must come through unchanged.
        uint32_t throwCode;
        uint32_t expected;
    } const cases[] = {
        {"header", 1, QzErr::FileUnclassified, QzErr::FileUnclassified},
        {"dictionary", 2, QzErr::OutOfSpace, QzErr::OutOfSpace},
        {"firstFill", 3, 0, QzCodecErr::ForeignException},
        {"laterFill", 6, QzErr::FileUnclassified, QzErr::FileUnclassified},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QzPtr<TestStream> const source = streamOf(z);
        source->throwOnRead = c.throwOnRead;
        source->throwCode = c.throwCode;
        source->readSteps = std::vector<uint32_t>(20, 1000);
        // The first two steps match the 6-byte header and the dictionary of 8 << 12 = 32768 bytes.
        // The third read is then the first one for symbols, so the read number selects the phase
        // that fails.
        source->readSteps[0] = 6;
        source->readSteps[1] = 1 << 15;
        QzPtr<CmpscExtractStream> const s = CmpscExtractStream::create(source.get(), 0);
        EXPECT_EQ(codeOf([&] { codectest::readAll(*s, 5000); }, testsupport::NoThrow::Fails),
                  c.expected);
        // A later read must repeat the stored failure and not carry on with the inner stream.
        uint8_t byte = 0;
        EXPECT_EQ(codeOf([&] { s->read(&byte, 1); }), c.expected);
    }
}

}  // namespace
