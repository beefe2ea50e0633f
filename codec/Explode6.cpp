// The method-6 exploder: tree descriptions, a validated decoder per tree and
// the item loop over a sliding window.
#include "codec/Explode6.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "codec/EngineInput.h"

namespace {

constexpr uint32_t kWorkAreaSize = 30362;
constexpr uint32_t kInputSize = 8192;
constexpr unsigned kMaxBits = 16;
constexpr unsigned kFastBits = 8;
constexpr unsigned kLiteralSymbols = 256;
constexpr unsigned kLengthSymbols = 64;
constexpr unsigned kDistanceSymbols = 64;
constexpr unsigned kLongLengthSymbol = 63;  // takes 8 more bits
constexpr uint32_t kMaxMatch = 63 + 255 + 3;
// History plus output area: 4096 + 12288 or 8192 + 8192 bytes, and room for
// a match that starts just before the flush point.
constexpr uint32_t kWindowUsed = 16384;
constexpr uint32_t kWindowSize = kWindowUsed + 386;
static_assert(kWindowUsed - 1 + kMaxMatch <= kWindowSize);

// A tree's decoder. The construction gives the longest codes the smallest
// values, so the codes of one bit count are consecutive values (most
// significant bit first) starting at first[n], held in code order in
// symbols[index[n]...]; that holds only for bit counts that pass
// buildTree's checks, which keep every code inside its own range.
struct Tree {
    // Codes of up to 8 bits by their next 8 input bits: symbol << 4 | bits;
    // 0 for a longer code or none.
    uint16_t fast[1u << kFastBits];
    uint16_t first[kMaxBits + 1];
    uint16_t count[kMaxBits + 1];
    uint16_t index[kMaxBits + 1];
    uint8_t symbols[kLiteralSymbols];
};

struct ExplState {
    QzEngineWriteFn write;
    void* context;
    uint64_t limit;      // output bytes still allowed
    uint64_t bitBuffer;  // next bits, least significant first
    uint32_t bitCount;   // bits held, padding included
    uint32_t padBits;    // zero bits held past the end of the input (at the top)
    Tree literal;
    Tree length;
    Tree distance;
    uint8_t lengths[kLiteralSymbols];
    uint8_t description[kLiteralSymbols + 1];
    uint8_t window[kWindowSize];
    EngineInput<kInputSize> in;
};
static_assert(sizeof(ExplState) + alignof(ExplState) - 1 <= kWorkAreaSize);

int nextByte(ExplState& s) {
    return s.in.next();
}

// At least n (up to 16) bits held; past the end of the input zero bits are
// held as padding, which may be looked at but not consumed.
void fillBits(ExplState& s, unsigned n) {
    while (s.bitCount < n) {
        int b = nextByte(s);
        if (b < 0) {
            b = 0;
            s.padBits += 8;
        }
        s.bitBuffer |= uint64_t(b) << s.bitCount;
        s.bitCount += 8;
    }
}

// Consumes n held bits; false when they reach past the end of the input.
bool dropBits(ExplState& s, unsigned n) {
    if (s.bitCount - s.padBits < n) return false;
    s.bitBuffer >>= n;
    s.bitCount -= n;
    return true;
}

bool takeBits(ExplState& s, unsigned n, uint32_t& value) {
    fillBits(s, n);
    value = static_cast<uint32_t>(s.bitBuffer & ((uint64_t{1} << n) - 1));
    return dropBits(s, n);
}

// The next symbol of the tree, or -1 when the code is unassigned or runs
// past the end of the input.
int decodeSymbol(ExplState& s, Tree const& t) {
    fillBits(s, kMaxBits);
    unsigned symbol = 0;
    unsigned bits = 0;
    uint16_t const entry = t.fast[s.bitBuffer & ((1u << kFastBits) - 1)];
    if (entry != 0) {
        symbol = entry >> 4;
        bits = entry & 0xF;
    } else {
        uint32_t code = 0;
        for (unsigned n = 1; n <= kMaxBits; ++n) {
            code = code << 1 | static_cast<uint32_t>(s.bitBuffer >> (n - 1) & 1);
            uint32_t const offset = code - t.first[n];  // wraps above count when below first
            if (offset < t.count[n]) {
                symbol = t.symbols[t.index[n] + offset];
                bits = n;
                break;
            }
        }
        if (bits == 0) return -1;
    }
    if (!dropBits(s, bits)) return -1;
    return static_cast<int>(symbol);
}

uint32_t reverseBits(uint32_t value, unsigned bits) {
    uint32_t r = 0;
    for (unsigned i = 0; i < bits; ++i)
        r |= (value >> i & 1) << (bits - 1 - i);
    return r;
}

// The decoder of the bit counts lengths[0..symbols), each 1 to 16. Codes are
// dealt from the longest bit count down, higher symbols first, each taking
// the next 2^(16 - bits) values of the 16-bit code space. false unless every
// code starts on a multiple of its own size and the space is not
// overdrawn: only then are the codes a prefix code (a complete one, or one
// with unassigned codes at the top).
bool buildTree(Tree& t, uint8_t const* lengths, unsigned symbols) {
    std::memset(&t, 0, sizeof t);
    for (unsigned i = 0; i < symbols; ++i)
        ++t.count[lengths[i]];
    uint32_t next = 0;  // the next free value, left-justified in 16 bits
    unsigned at = 0;
    for (unsigned n = kMaxBits; n >= 1; --n) {
        if (t.count[n] == 0) continue;
        uint32_t const size = uint32_t{1} << (kMaxBits - n);
        if (next % size != 0) return false;
        t.first[n] = static_cast<uint16_t>(next >> (kMaxBits - n));
        t.index[n] = static_cast<uint16_t>(at);
        for (unsigned i = symbols; i-- > 0;)
            if (lengths[i] == n) t.symbols[at++] = static_cast<uint8_t>(i);
        next += size * t.count[n];
        if (next > (uint32_t{1} << kMaxBits)) return false;
    }
    for (unsigned n = 1; n <= kFastBits; ++n) {
        for (unsigned k = 0; k < t.count[n]; ++k) {
            uint32_t const pattern = reverseBits(t.first[n] + k, n);
            auto const entry = static_cast<uint16_t>(t.symbols[t.index[n] + k] << 4 | n);
            for (uint32_t j = pattern; j < (1u << kFastBits); j += 1u << n)
                t.fast[j] = entry;
        }
    }
    return true;
}

// One tree: its description, read byte-aligned within the length its count
// byte states, then its decoder.
bool readTree(ExplState& s, Tree& t, unsigned symbols) {
    int const c = nextByte(s);
    if (c < 0 || static_cast<unsigned>(c) >= symbols) return false;
    s.description[0] = static_cast<uint8_t>(c);
    for (int i = 1; i <= c + 1; ++i) {
        int const b = nextByte(s);
        if (b < 0) return false;
        s.description[i] = static_cast<uint8_t>(b);
    }
    if (expand_bit_tab(s.lengths, s.description, static_cast<unsigned short>(symbols)) != 0)
        return false;
    return buildTree(t, s.lengths, symbols);
}

void emit(ExplState& s, uint8_t const* data, uint32_t size) {
    if (s.write) s.write(data, size, s.context);
}

}  // namespace

uint32_t qzGetExplBufferSize() {
    return kWorkAreaSize;
}

int32_t qzexpl(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context,
               uint16_t flags, uint64_t outputLimit) {
    if (!work || !read) return Qz_EXPL_BAD_ARGUMENT;
    // Clearing all of it also clears the history, so a distance that reaches
    // before the first output byte copies zeros.
    ExplState& s = engineRecordIn<ExplState>(work);
    s.in.read = read;
    s.in.context = context;
    s.write = write;
    s.context = context;
    s.limit = outputLimit;

    bool const literalTree = (flags & Qz_EXPL_FLAG_LITERAL_TREE) != 0;
    bool const large = (flags & Qz_EXPL_FLAG_8K) != 0;
    uint32_t const minMatch = literalTree ? 3 : 2;
    unsigned const lowBits = large ? 7 : 6;
    uint32_t const dictionary = large ? 8192 : 4096;
    uint32_t const flushSize = kWindowUsed - dictionary;

    if (literalTree && !readTree(s, s.literal, kLiteralSymbols)) return Qz_EXPL_BAD_TREE;
    if (!readTree(s, s.length, kLengthSymbols)) return Qz_EXPL_BAD_TREE;
    if (!readTree(s, s.distance, kDistanceSymbols)) return Qz_EXPL_BAD_TREE;

    // out runs from the output start (window + dictionary) up to at most
    // flushSize + kMaxMatch - 1 bytes past it, so every copy stays in the
    // window and a distance (at most the dictionary size) never reaches
    // before its start.
    uint8_t* const start = s.window + dictionary;
    uint8_t* out = start;
    while (s.limit != 0) {
        uint32_t flag = 0;
        if (!takeBits(s, 1, flag)) break;
        if (flag) {
            uint32_t literal = 0;
            if (literalTree) {
                int const symbol = decodeSymbol(s, s.literal);
                if (symbol < 0) break;
                literal = static_cast<uint32_t>(symbol);
            } else if (!takeBits(s, 8, literal)) {
                break;
            }
            *out++ = static_cast<uint8_t>(literal);
            --s.limit;
        } else {
            uint32_t low = 0;
            if (!takeBits(s, lowBits, low)) break;
            int const high = decodeSymbol(s, s.distance);
            if (high < 0) break;
            int const symbol = decodeSymbol(s, s.length);
            if (symbol < 0) break;
            uint32_t length = static_cast<uint32_t>(symbol) + minMatch;
            if (symbol == static_cast<int>(kLongLengthSymbol)) {
                uint32_t extra = 0;
                if (!takeBits(s, 8, extra)) break;
                length += extra;
            }
            uint32_t const distance = (static_cast<uint32_t>(high) << lowBits) + low + 1;
            if (length > s.limit) length = static_cast<uint32_t>(s.limit);
            s.limit -= length;
            // Byte by byte: an overlapping copy repeats bytes.
            uint8_t const* from = out - distance;
            for (uint32_t i = 0; i < length; ++i)
                *out++ = *from++;
        }
        if (out >= start + flushSize) {
            emit(s, start, flushSize);
            size_t const keep = static_cast<size_t>(out - (s.window + flushSize));
            std::memmove(s.window, s.window + flushSize, keep);
            out -= flushSize;
        }
    }
    emit(s, start, static_cast<uint32_t>(out - start));
    return Qz_EXPL_OK;
}

int expand_bit_tab(unsigned char* lengths, unsigned char const* description,
                   unsigned short symbols) {
    if (!lengths || !description || symbols == 0 || symbols > kLiteralSymbols) return 1;
    unsigned const bytes = description[0] + 1u;
    if (description[0] >= symbols) return 1;
    unsigned filled = 0;
    for (unsigned i = 1; i <= bytes && filled < symbols; ++i) {
        unsigned const run = (description[i] >> 4) + 1u;
        unsigned const bits = (description[i] & 0xF) + 1u;
        if (run > symbols - filled) return 1;
        std::memset(lengths + filled, static_cast<int>(bits), run);
        filled += run;
    }
    return filled == symbols ? 0 : 1;
}

void sort_the_bits(unsigned char const* lengths, void* scratch, unsigned short symbols) {
    if (!lengths || !scratch || symbols > kLiteralSymbols) return;
    auto* const sorted = static_cast<unsigned char*>(scratch);
    unsigned ends[kMaxBits + 1] = {};
    // Counts out of range sort as 16 so that every one has a place.
    auto slot = [](unsigned char bits) { return std::clamp<unsigned>(bits, 1, kMaxBits); };
    for (unsigned i = 0; i < symbols; ++i)
        ++ends[slot(lengths[i])];
    for (unsigned n = 2; n <= kMaxBits; ++n)
        ends[n] += ends[n - 1];
    for (unsigned i = symbols; i-- > 0;)
        sorted[--ends[slot(lengths[i])]] = lengths[i];
}

void gen_table(unsigned short* codes, unsigned char const* lengths, void* scratch,
               unsigned short symbols) {
    if (!codes || !lengths || !scratch || symbols > kLiteralSymbols) return;
    auto* const area = static_cast<unsigned char*>(scratch);
    sort_the_bits(lengths, area, symbols);
    unsigned char* const sortedCodes = area + kLiteralSymbols;  // 16-bit, little-endian
    uint16_t code = 0;
    uint16_t increment = 0;
    unsigned last = 0;
    for (unsigned j = symbols; j-- > 0;) {
        code = static_cast<uint16_t>(code + increment);
        if (area[j] != last) {
            last = area[j];
            increment = static_cast<uint16_t>(1u << (kMaxBits - std::clamp<unsigned>(last, 1, 16)));
        }
        sortedCodes[2 * j] = static_cast<unsigned char>(code);
        sortedCodes[2 * j + 1] = static_cast<unsigned char>(code >> 8);
    }
    // Symbols of one bit count take that count's codes in symbol order.
    unsigned next[kMaxBits + 2] = {};
    for (unsigned i = 0; i < symbols; ++i)
        ++next[std::clamp<unsigned>(lengths[i], 1, kMaxBits) + 1];
    for (unsigned n = 2; n <= kMaxBits + 1; ++n)
        next[n] += next[n - 1];
    for (unsigned i = 0; i < symbols; ++i) {
        unsigned const j = next[std::clamp<unsigned>(lengths[i], 1, kMaxBits)]++;
        auto const value = static_cast<uint16_t>(sortedCodes[2 * j] | sortedCodes[2 * j + 1] << 8);
        codes[i] = static_cast<unsigned short>(reverseBits(value, kMaxBits));
    }
}
