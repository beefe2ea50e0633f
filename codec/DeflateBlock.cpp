// The deflate block writer: turns the symbol buffer of one block into RFC 1951
// bits (stored, fixed or dynamic Huffman block) through a 64-bit bit writer.
// Deflate64 differs only in length code 285 (16 extra bits of length - 3) and
// in distance codes 30 and 31.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "codec/DeflateInternal.h"

namespace {

// Bits leave least significant first. Invariant between calls of put: count
// plus the bits about to be put stays <= 64, which flush (count < 8 after it)
// keeps true when called at least every 56 bits.
struct BitWriter {
    uint8_t* out;
    uint64_t buf;
    uint32_t count;

    [[gnu::always_inline]] void put(uint64_t value, uint32_t bits) {
        buf |= value << count;
        count += bits;
    }
    // Stores the whole bytes: 8 bytes are written at out, count >> 3 <= 7 of
    // them are kept.
    [[gnu::always_inline]] void flush() {
        deflateStore64(out, buf);
        uint32_t const bytes = count >> 3;
        out += bytes;
        buf >>= bytes * 8;
        count &= 7;
    }
};

constexpr uint16_t reverseBits(uint32_t code, uint32_t length) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return static_cast<uint16_t>(r);
}

struct ByteReversal {
    uint8_t r[256];
};

constexpr ByteReversal makeByteReversal() {
    ByteReversal t{};
    for (uint32_t b = 0; b < 256; ++b)
        t.r[b] = static_cast<uint8_t>(reverseBits(b, 8));
    return t;
}

constexpr ByteReversal kByteReversal = makeByteReversal();

// The low `length` bits of code reversed, through two byte lookups.
inline uint16_t reverseCode(uint32_t code, uint32_t length) {
    uint32_t const r16 = static_cast<uint32_t>(kByteReversal.r[code & 0xFF]) << 8 |
                         kByteReversal.r[(code >> 8) & 0xFF];
    return static_cast<uint16_t>(r16 >> (16 - length));
}

// Canonical codes of RFC 1951 3.2.2, stored bit-reversed, for the symbols of
// a code that have a length: symbols[0..used) in ascending order.
void makeCodes(uint16_t const* symbols, uint32_t used, uint8_t const* lengths, uint16_t* codes) {
    uint32_t count[16] = {};
    for (uint32_t k = 0; k < used; ++k)
        ++count[lengths[symbols[k]]];
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (uint32_t bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (uint32_t k = 0; k < used; ++k) {
        uint32_t const s = symbols[k];
        uint32_t const len = lengths[s];
        codes[s] = reverseCode(next[len]++, len);
    }
}

struct FixedCodes {
    uint8_t litLengths[kDeflateLitCodes];
    uint16_t litCodes[kDeflateLitCodes];
    uint8_t distLengths[kDeflateDistCodes];
    uint16_t distCodes[kDeflateDistCodes];
};

constexpr FixedCodes makeFixedCodes() {
    FixedCodes f{};
    for (uint32_t i = 0; i < kDeflateLitCodes; ++i) {
        uint32_t len, code;
        if (i < 144) {
            len = 8;
            code = 0x30 + i;
        } else if (i < 256) {
            len = 9;
            code = 0x190 + (i - 144);
        } else if (i < 280) {
            len = 7;
            code = i - 256;
        } else {
            len = 8;
            code = 0xC0 + (i - 280);
        }
        f.litLengths[i] = static_cast<uint8_t>(len);
        f.litCodes[i] = reverseBits(code, len);
    }
    // Deflate64 uses distance codes 30 and 31 with the fixed code as well.
    for (uint32_t i = 0; i < kDeflateDistCodes; ++i) {
        f.distLengths[i] = 5;
        f.distCodes[i] = reverseBits(i, 5);
    }
    return f;
}

constexpr FixedCodes kFixed = makeFixedCodes();

// Order in which the code-length code lengths are sent.
constexpr uint8_t kBitLenOrder[kDeflateBitLenCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

// Sift the element at slot i down a 1-based heap of m elements, ordered by
// weight; equal weights let the element go further down and take the right
// child.
inline void siftDown(DeflateTrees& t, uint32_t i, uint32_t m) {
    uint16_t const v = t.heap[i];
    uint32_t const wv = t.weight[v];
    while (i <= m / 2) {
        uint32_t j = 2 * i;
        // The right child when there is one and it weighs no more, chosen
        // without a branch (weights stay below 0x10000).
        uint32_t const left = t.weight[t.heap[j]];
        uint32_t const right = j < m ? t.weight[t.heap[j + 1]] : 0x10000;
        j += right <= left ? 1 : 0;
        uint32_t const wj = right <= left ? right : left;
        if (wv < wj) break;
        t.heap[i] = t.heap[j];
        i = j;
    }
    t.heap[i] = v;
}

}  // namespace

// Symbols are nodes 0..n-1, internal nodes n and up; the root is node n.
void deflateBuildTree(DeflateTrees& t, uint32_t n, uint32_t maxLength, uint32_t const* freq,
                      uint8_t* lengths, uint16_t* codes) {
    std::memset(lengths, 0, n);
    uint32_t used = 0;
    // Frequencies stay below 65536: a block holds fewer than 24700 symbols.
    // Slot used + 1 is taken for good only by a symbol that occurs; a group of
    // eight symbols that do not occur (most of a small block's) is passed by
    // whole.
    auto take = [&](uint32_t i) {
        t.weight[i] = static_cast<uint16_t>(freq[i]);
        t.heap[used + 1] = static_cast<uint16_t>(i);
        used += freq[i] != 0 ? 1 : 0;
    };
    uint32_t group = 0;
    for (; group + 8 <= n; group += 8) {
        uint32_t any = 0;
        for (uint32_t k = 0; k < 8; ++k)
            any |= freq[group + k];
        if (any == 0) continue;
        for (uint32_t k = 0; k < 8; ++k)
            take(group + k);
    }
    for (uint32_t k = group; k < n; ++k)
        take(k);
    if (used < 2) {
        // One symbol (or none: then symbol 0) gets a 1-bit code, which RFC 1951
        // allows for a code of a single symbol.
        uint32_t const only = used != 0 ? t.heap[1] : 0;
        lengths[only] = 1;
        codes[only] = 0;
        return;
    }
    // The symbols that occur, in ascending order, for the canonical codes.
    uint16_t symbols[kDeflateLitCodes];
    std::memcpy(symbols, t.heap + 1, used * sizeof(symbols[0]));
    uint32_t const nodes = n + used - 1;  // symbols and internal nodes
    std::memset(t.parent, 0, nodes * sizeof(t.parent[0]));
    for (uint32_t i = used / 2; i >= 1; --i)
        siftDown(t, i, used);

    uint32_t m = used;
    uint32_t next = n + used - 2;  // node numbers go down to the root n
    uint32_t leaves = 0;
    for (uint32_t step = 1; step < used; ++step) {
        uint16_t const s1 = t.heap[1];
        if (s1 < n) t.leaves[leaves++] = s1;
        t.heap[1] = t.heap[m--];
        siftDown(t, 1, m);
        uint16_t const s2 = t.heap[1];
        if (s2 < n) t.leaves[leaves++] = s2;
        auto const x = static_cast<uint16_t>(next--);
        t.weight[x] = static_cast<uint16_t>(t.weight[s1] + t.weight[s2]);
        t.parent[s1] = static_cast<int16_t>(x);
        t.parent[s2] = static_cast<int16_t>(-static_cast<int32_t>(x));
        t.heap[1] = x;
        siftDown(t, 1, m);
    }

    // Depths: a node is made before its parent and gets a higher number, so
    // going up from the root (n) every parent's depth is known first.
    uint16_t depth[kDeflateTreeNodes];
    depth[n] = 0;
    for (uint32_t x = n + 1; x < n + used - 1; ++x)
        depth[x] = static_cast<uint16_t>(depth[std::abs(t.parent[x])] + 1);
    uint32_t count[16] = {};
    for (uint32_t i = 0; i < leaves; ++i) {
        uint32_t const s = t.leaves[i];
        uint32_t const d = depth[std::abs(t.parent[s])] + 1u;
        ++count[std::min(d, maxLength)];
    }
    // Clamping made the code over-full by `excess` units of 2^-maxLength (fewer
    // than 288 of them, so the sum modulo 2^16 holds it). Each round takes one
    // leaf off the deepest level and splits the deepest shorter leaf into two,
    // which lowers the Kraft sum by one unit and keeps the number of leaves.
    uint32_t sum = 0;
    for (uint32_t len = 1; len <= maxLength; ++len)
        sum += count[len] << (16 - len);
    sum &= 0xFFFF;
    for (uint32_t excess = sum >> (16 - maxLength); excess != 0; --excess) {
        --count[maxLength];
        uint32_t len = maxLength - 1;
        while (len > 1 && count[len] == 0)
            --len;
        --count[len];
        count[len + 1] += 2;
    }
    // The lightest symbols left the heap first: they get the longest codes.
    uint32_t i = 0;
    for (uint32_t len = maxLength; len >= 1; --len)
        for (uint32_t c = count[len]; c != 0; --c)
            lengths[t.leaves[i++]] = static_cast<uint8_t>(len);
    makeCodes(symbols, used, lengths, codes);
}

namespace {

// The length of the run of equal bytes that starts at lens[i], within
// lens[0..total): eight bytes compared at a time (little-endian: the lowest
// differing byte of the word is the first one).
inline uint32_t runAt(uint8_t const* lens, uint32_t i, uint32_t total) {
    uint64_t const pattern = uint64_t{0x0101010101010101} * lens[i];
    uint32_t j = i + 1;
    for (; j + 8 <= total; j += 8) {
        uint64_t word;
        std::memcpy(&word, lens + j, 8);
        if (uint64_t const differ = word ^ pattern; differ != 0)
            return j + static_cast<uint32_t>(std::countr_zero(differ)) / 8 - i;
    }
    while (j < total && lens[j] == lens[i])
        ++j;
    return j - i;
}

// Run-length codes the total literal/length and distance code lengths into
// t.runs, builds the code-length code and returns its cost in bits; entries is
// the number of code-length code lengths to send.
uint32_t buildBitLengthCode(DeflateTrees& t, uint32_t total, uint32_t& entries) {
    uint8_t const* const lens = t.lengths + kDeflateBitLenCodes;
    std::fill(std::begin(t.bitLenFreq), std::end(t.bitLenFreq), 0u);
    uint32_t rc = 0;
    auto emit = [&](uint32_t symbol, uint32_t extra) {
        t.runs[rc++] = static_cast<uint16_t>(symbol | (extra << 5));
        ++t.bitLenFreq[symbol];
    };
    uint32_t i = 0;
    while (i < total) {
        uint32_t const v = lens[i];
        uint32_t const run = runAt(lens, i, total);
        if (v == 0) {
            if (run < 3) {
                for (uint32_t r = 0; r < run; ++r)
                    emit(0, 0);
                i += run;
            } else if (run <= 10) {
                emit(17, run - 3);
                i += run;
            } else {
                // At most 137 zeros per symbol 18; the rest start a new run.
                uint32_t const r = std::min(run, 137u);
                emit(18, r - 11);
                i += r;
            }
        } else if (run <= 3) {
            for (uint32_t r = 0; r < run; ++r)
                emit(v, 0);
            i += run;
        } else {
            emit(v, 0);
            ++i;
            uint32_t repeat = run - 1;  // >= 3
            if (repeat <= 6) {
                emit(16, repeat - 3);
                i += repeat;
            } else {
                while (repeat >= 7) {
                    emit(16, 3);
                    i += 6;
                    repeat -= 6;
                }
                // 1 to 3 repeats left start a new run; 4 to 6 take one more 16.
                if (repeat >= 4) {
                    emit(16, repeat - 3);
                    i += repeat;
                }
            }
        }
    }
    t.runCount = rc;
    deflateBuildTree(t, kDeflateBitLenCodes, 7, t.bitLenFreq, t.lengths, t.bitLenCodes);
    entries = kDeflateBitLenCodes;
    while (entries > 4 && t.lengths[kBitLenOrder[entries - 1]] == 0)
        --entries;
    uint32_t cost =
        4 + 3 * (entries - 1) + 2 * t.bitLenFreq[16] + 3 * t.bitLenFreq[17] + 7 * t.bitLenFreq[18];
    for (uint32_t s = 0; s < kDeflateBitLenCodes; ++s)
        cost += t.lengths[s] * t.bitLenFreq[s];
    return cost;
}

void sendBitLengths(DeflateTrees const& t, BitWriter& bw, uint32_t entries) {
    bw.put(entries - 4, 4);
    for (uint32_t i = 0; i < entries; ++i) {
        bw.put(t.lengths[kBitLenOrder[i]], 3);
        bw.flush();
    }
    static constexpr uint8_t kExtraBits[3] = {2, 3, 7};
    for (uint32_t r = 0; r < t.runCount; ++r) {
        uint32_t const symbol = t.runs[r] & 31;
        bw.put(t.bitLenCodes[symbol], t.lengths[symbol]);
        if (symbol >= 16) bw.put(t.runs[r] >> 5, kExtraBits[symbol - 16]);
        bw.flush();
    }
}

// A block's codes per symbol, as its symbol loop reads them. Tabled: for a
// literal its code with its length above it, and per length byte the length
// code's bits with the extra bits above them and their count, made once per
// set of codes. Direct: the same pieces looked up per symbol, cheaper for a
// block of few symbols than filling the tables.
struct SymbolTables {
    uint32_t litBits[256];
    uint32_t lenBits[256];
    uint8_t lenCount[256];
};

constexpr SymbolTables makeSymbolTables(uint16_t const* litCodes, uint8_t const* litLens) {
    SymbolTables t{};
    for (uint32_t lb = 0; lb < 256; ++lb) {
        uint32_t const lc = kDeflateCodes.lenCode[lb];
        uint32_t const code = 257 + lc;
        uint32_t const extra = kDeflateCodes.lenExtra[lc];
        t.lenBits[lb] = litCodes[code] | ((lb & ((1u << extra) - 1)) << litLens[code]);
        t.lenCount[lb] = static_cast<uint8_t>(litLens[code] + extra);
    }
    for (uint32_t c = 0; c < 256; ++c)
        t.litBits[c] = litCodes[c] | static_cast<uint32_t>(litLens[c]) << 16;
    return t;
}

constexpr SymbolTables kFixedTables = makeSymbolTables(kFixed.litCodes, kFixed.litLengths);

struct TabledCodes {
    SymbolTables const& t;
    [[gnu::always_inline]] void literal(BitWriter& bw, uint32_t c) const {
        bw.put(t.litBits[c] & 0xFFFF, t.litBits[c] >> 16);
    }
    // The length's bits (code and extra bits above it); count gets their number.
    [[gnu::always_inline]] uint64_t length(uint32_t lb, uint32_t& count) const {
        count = t.lenCount[lb];
        return t.lenBits[lb];
    }
};

struct DirectCodes {
    uint16_t const* litCodes;
    uint8_t const* litLens;
    [[gnu::always_inline]] void literal(BitWriter& bw, uint32_t c) const {
        bw.put(litCodes[c], litLens[c]);
    }
    [[gnu::always_inline]] uint64_t length(uint32_t lb, uint32_t& count) const {
        uint32_t const lc = kDeflateCodes.lenCode[lb];
        uint32_t const extra = kDeflateCodes.lenExtra[lc];
        uint32_t const codeLength = litLens[257 + lc];
        count = codeLength + extra;
        return litCodes[257 + lc] | static_cast<uint64_t>(lb & ((1u << extra) - 1)) << codeLength;
    }
};

// Below this many bytes of symbols a dynamic block looks its codes up per
// symbol: filling the tables costs about as much as that block's symbols.
constexpr uint32_t kTabledSymbolBytes = 4096;

// Sends the block's symbols and the end-of-block code. Inlined into each of
// the processor variants below, so that all of it is built for that variant.
template <typename Codes>
[[gnu::always_inline]] inline void sendSymbols(DeflateState const& st, BitWriter& writer,
                                               Codes const& codes, uint16_t const* litCodes,
                                               uint8_t const* litLens, uint16_t const* distCodes,
                                               uint8_t const* distLens) {
    BitWriter bw = writer;  // in registers for the loop
    bool const deflate64 = st.type == kDeflateTypeDeflate64;
    uint8_t const* p = st.symbols;
    uint8_t const* const end = st.symbols + st.symPos;
    while (p < end) {
        uint32_t flags = deflateLoad16(p);
        p += 2;
        uint32_t i = 0;
        while (i < 16 && p < end) {
            if (!(flags & 0x8000)) {
                // Three literals of at most 15 bits fit behind the < 8 bits left.
                if ((flags & 0xE000) == 0 && i + 3 <= 16 && end - p >= 3) {
                    codes.literal(bw, p[0]);
                    codes.literal(bw, p[1]);
                    codes.literal(bw, p[2]);
                    bw.flush();
                    p += 3;
                    i += 3;
                    flags <<= 3;
                    continue;
                }
                codes.literal(bw, *p++);
                bw.flush();
                ++i;
                flags <<= 1;
                continue;
            }
            ++i;
            flags <<= 1;
            uint32_t const lb = *p++;
            // A whole match goes in one put: at most 15 + 5 length bits and
            // 15 + 14 distance bits behind the < 8 bits left.
            uint64_t bits = 0;
            uint32_t count = 0;
            if (lb == 255 && deflate64) {
                // Code 285 with the 16-bit length - 3 as extra bits: 31 bits,
                // too many to share a flush with the distance's 29.
                bw.put(litCodes[285] | static_cast<uint64_t>(deflateLoad16(p)) << litLens[285],
                       litLens[285] + 16u);
                p += 2;
                bw.flush();
            } else {
                bits = codes.length(lb, count);
            }
            uint32_t const dm1 = deflateLoad16(p);
            p += 2;
            uint32_t const dc = deflateDistCode(dm1);
            uint32_t const extra = kDeflateCodes.distExtra[dc];
            uint32_t const distLength = distLens[dc];
            bits |= (distCodes[dc] | static_cast<uint64_t>(dm1 & ((1u << extra) - 1)) << distLength)
                    << count;
            bw.put(bits, count + distLength + extra);
            bw.flush();
        }
    }
    bw.put(litCodes[kDeflateEndOfBlock], litLens[kDeflateEndOfBlock]);
    bw.flush();
    writer = bw;
}

// A block's symbols: a fixed block's (litCodes null), or a dynamic block's by
// whichever form of its codes is cheaper.
[[gnu::always_inline]] inline void sendBlockSymbols(DeflateState const& st, BitWriter& bw,
                                                    uint16_t const* litCodes,
                                                    uint8_t const* litLens,
                                                    uint16_t const* distCodes,
                                                    uint8_t const* distLens) {
    if (litCodes == nullptr) {
        sendSymbols(st, bw, TabledCodes{kFixedTables}, kFixed.litCodes, kFixed.litLengths,
                    kFixed.distCodes, kFixed.distLengths);
    } else if (st.symPos < kTabledSymbolBytes) {
        sendSymbols(st, bw, DirectCodes{litCodes, litLens}, litCodes, litLens, distCodes, distLens);
    } else {
        SymbolTables const tables = makeSymbolTables(litCodes, litLens);
        sendSymbols(st, bw, TabledCodes{tables}, litCodes, litLens, distCodes, distLens);
    }
}

void sendBlockSymbolsAnyCpu(DeflateState const& st, BitWriter& bw, uint16_t const* litCodes,
                            uint8_t const* litLens, uint16_t const* distCodes,
                            uint8_t const* distLens) {
    sendBlockSymbols(st, bw, litCodes, litLens, distCodes, distLens);
}

// The same loop built with BMI2's shifts (shlx, shrx), taken when the reset
// found them: the bit writer's variable shifts are most of the loop's work.
// Both write the same bits.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("bmi2")]] void sendBlockSymbolsBmi2(DeflateState const& st, BitWriter& bw,
                                                  uint16_t const* litCodes, uint8_t const* litLens,
                                                  uint16_t const* distCodes,
                                                  uint8_t const* distLens) {
    sendBlockSymbols(st, bw, litCodes, litLens, distCodes, distLens);
}
#endif

void sendSymbolsOf(DeflateState const& st, BitWriter& bw, uint16_t const* litCodes,
                   uint8_t const* litLens, uint16_t const* distCodes, uint8_t const* distLens) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (st.wideBits) {
        sendBlockSymbolsBmi2(st, bw, litCodes, litLens, distCodes, distLens);
        return;
    }
#endif
    sendBlockSymbolsAnyCpu(st, bw, litCodes, litLens, distCodes, distLens);
}

}  // namespace

void deflateWriteBlock(DeflateState& st, bool last) {
    if (st.write && st.outEnd - st.outPtr < static_cast<ptrdiff_t>(kDeflateBlockReserve))
        deflateFlushOutput(st);
    DeflateTrees& t = st.trees;
    BitWriter bw{st.outPtr, st.bitBuf, st.bitCount};
    bw.put(last ? 1 : 0, 1);
    st.litFreq[kDeflateEndOfBlock] = 1;
    // The block covers the input from its start to the current position.
    auto const bytes = static_cast<uint32_t>(st.cur - st.blockStart);
    uint32_t literalCount = 0;
    for (uint32_t c = 0; c < 256; ++c)
        literalCount += st.litFreq[c];
    uint32_t const matchBytes = bytes - literalCount;
    uint32_t matches = 0;
    for (uint32_t d = 0; d < kDeflateDistCodes; ++d)
        matches += st.distFreq[d];

    if (bytes < 300) {
        bw.put(1, 2);
        bw.flush();
        sendSymbolsOf(st, bw, nullptr, nullptr, nullptr, nullptr);
    } else {
        uint32_t hlit = 0;
        for (uint32_t i = 31; i >= 1; --i)
            if (st.litFreq[256 + i] != 0) {
                hlit = i;
                break;
            }
        uint32_t hdist = 0;
        for (uint32_t i = 31; i >= 1; --i)
            if (st.distFreq[i] != 0) {
                hdist = i;
                break;
            }
        uint32_t const litCount = 257 + hlit;
        uint8_t* const litLens = t.lengths + kDeflateBitLenCodes;
        uint8_t* const distLens = litLens + litCount;  // straight behind: one run may span both
        deflateBuildTree(t, litCount, 15, st.litFreq, litLens, t.litCodes);
        deflateBuildTree(t, hdist + 1, 15, st.distFreq, distLens, t.distCodes);
        uint32_t entries = 0;
        uint32_t const treeCost = buildBitLengthCode(t, litCount + hdist + 1, entries);

        bool dynamic = (matches > 1 && literalCount / 32 <= matchBytes) || st.row->alwaysDynamic;
        if (!dynamic) {
            uint32_t dataCost = 0;
            for (uint32_t c = 0; c < litCount; ++c) {
                uint32_t const f = st.litFreq[c];
                if (c < 264)
                    dataCost += litLens[c] * f;
                else
                    dataCost += (litLens[c] + ((c - 257) >> 2) - 1) * f;
            }
            for (uint32_t d = 0; d <= hdist; ++d) {
                uint32_t const f = st.distFreq[d];
                if (d < 3)
                    dataCost += distLens[d] * f;
                else
                    dataCost += (distLens[d] + (d >> 1) - 1) * f;
            }
            // A stored block must fit LEN and its bytes must still be in the
            // window; the type choice keeps stored blocks far below both, and a
            // dynamic block is always correct.
            bool const storable = bytes <= 65535 && st.blockStart >= 0;
            dynamic = (treeCost + 10 + dataCost) / 8 < bytes + 32 || !storable;
        }
        if (dynamic) {
            bw.put(2, 2);
            bw.put(hlit, 5);
            bw.put(hdist, 5);
            bw.flush();
            sendBitLengths(t, bw, entries);
            sendSymbolsOf(st, bw, t.litCodes, litLens, t.distCodes, distLens);
        } else {
            // Stored: header, pad to a byte, LEN and NLEN, the bytes that end at
            // the current position.
            bw.put(0, 2);
            bw.count = (bw.count + 7) & ~7u;
            bw.put(bytes, 16);
            bw.put(~bytes & 0xFFFF, 16);
            bw.flush();
            std::memcpy(bw.out, st.window + st.cur - bytes, bytes);
            bw.out += bytes;
        }
    }

    st.outPtr = bw.out;
    st.bitBuf = bw.buf;
    st.bitCount = bw.count;
    std::fill(std::begin(st.litFreq), std::end(st.litFreq), 0u);
    std::fill(std::begin(st.distFreq), std::end(st.distFreq), 0u);
    st.blockStart = st.cur;
    st.symPos = 0;
}
