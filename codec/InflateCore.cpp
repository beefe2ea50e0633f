#include "codec/InflateCore.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "codec/Inflate.h"
#include "foundation/object/QzBuffer.h"

namespace inflate_core {
namespace {

// Table entries, 32 bits:
//   bits 0-4    bits the entry consumes with what follows it: the code length
//               plus the extra bits of a length or distance, so the fast loop
//               takes a symbol and its extra bits in one shift; for a link
//               the root width. Bits 5-7 are 0: the low byte is that count,
//               so the fast loop shifts and counts by the entry itself
//   bits 8-11   the code length (inside a subtable the length beyond the
//               root); for a link the subtable's width
//   bit 13      link: the code is longer than the root; the value is the
//               subtable's offset in the table
//   bit 14      distance and code-length tables: no code covers the slot; it
//               reads as symbol 0 with symbol 0's length (only codes of at
//               most one code leave gaps)
//   bit 15      end of block (value 0) or no usable symbol (value 1)
//   bits 16-31  length base, distance base, code-length symbol or subtable
//               offset; for a literal, bits 16-23 hold it and bit 31 is set,
//               so a literal is a negative entry
// A root slot is indexed by the next root-width bits; a code no longer than
// the root fills every slot whose low bits are its own, so a slot found with
// some high bits missing is still right when its length fits in what is held.
constexpr uint32_t kLink = 1u << 13;
constexpr uint32_t kUncovered = 1u << 14;
constexpr uint32_t kSpecial = 1u << 15;
constexpr uint32_t kLiteral = 1u << 31;
// A link or a special entry: neither a literal nor a length or distance.
constexpr uint32_t kExceptional = kLink | kSpecial;
constexpr uint32_t kEndOfBlockValue = 0;
constexpr uint32_t kInvalidValue = 1;

// An entry of no length yet; withLength adds the code length to both fields.
constexpr uint32_t makeEntry(uint32_t value, uint32_t flags, uint32_t extra) {
    return value << 16 | flags | extra;
}
constexpr uint32_t withLength(uint32_t e, uint32_t length) {
    return e + (length << 8) + length;
}
constexpr uint32_t makeLink(uint32_t offset, uint32_t rootBits, uint32_t subBits) {
    return offset << 16 | kLink | subBits << 8 | rootBits;
}
constexpr uint32_t entryTotal(uint32_t e) {
    return e & 31;
}
constexpr uint32_t entryLength(uint32_t e) {
    return (e >> 8) & 15;
}
constexpr uint32_t entryExtra(uint32_t e) {
    return entryTotal(e) - entryLength(e);
}
constexpr uint32_t linkWidth(uint32_t e) {
    return (e >> 8) & 15;
}
constexpr uint32_t entryValue(uint32_t e) {
    return e >> 16;
}
constexpr uint8_t literalOf(uint32_t e) {
    return static_cast<uint8_t>(e >> 16);
}
constexpr uint64_t lowBits(uint64_t v, uint32_t n) {
    return v & ((uint64_t{1} << n) - 1);
}

constexpr uint32_t kInvalidEntry = makeEntry(kInvalidValue, kSpecial, 0);

constexpr uint32_t litLenEntry(uint32_t sym, bool deflate64) {
    if (sym < 256) return makeEntry(sym, kLiteral, 0);
    if (sym == 256) return makeEntry(kEndOfBlockValue, kSpecial, 0);
    if (sym < 265) return makeEntry(sym - 254, 0, 0);
    // Deflate64 gives symbol 285 16 extra bits over a base of 3 (lengths 3 to 65,538).
    if (sym == 285) return deflate64 ? makeEntry(3, 0, 16) : makeEntry(258, 0, 0);
    // 265-284 as RFC 1951; 286 and 287 continue the pattern (323-386, 387-450).
    uint32_t k = (sym - 257) / 4;
    uint32_t base = ((((sym - 257) % 4) + 4) << (k - 1)) + 3;
    return makeEntry(base, 0, k - 1);
}

constexpr uint32_t distEntry(uint32_t sym, bool deflate64) {
    if (sym < 4) return makeEntry(sym + 1, 0, 0);
    // Distances 32,769-65,536 exist only with Deflate64's window.
    if (sym >= 30 && !deflate64) return kInvalidEntry;
    uint32_t e = sym / 2 - 1;
    return makeEntry(((sym % 2 + 2) << e) + 1, 0, e);
}

// The entries of every symbol by mode (0 Deflate, 1 Deflate64), looked up
// rather than computed while a table is built: a small dynamic block's
// set-up is most of its decoding time.
struct SymbolEntries {
    uint32_t litLen[2][kMaxLitSymbols];
    uint32_t dist[2][kMaxDistSymbols];
};

constexpr SymbolEntries makeSymbolEntries() {
    SymbolEntries t{};
    for (uint32_t mode = 0; mode < 2; ++mode) {
        for (uint32_t sym = 0; sym < kMaxLitSymbols; ++sym)
            t.litLen[mode][sym] = litLenEntry(sym, mode != 0);
        for (uint32_t sym = 0; sym < kMaxDistSymbols; ++sym)
            t.dist[mode][sym] = distEntry(sym, mode != 0);
    }
    return t;
}

constexpr SymbolEntries kSymbolEntries = makeSymbolEntries();

// The fast loop reads an entry's total from its whole low byte and its code
// length from bits 8-13 unmasked: for every length and distance entry, at
// any code length, bits 5-7 and 12-13 must stay 0.
constexpr bool fieldsReadUnmasked(SymbolEntries const& t) {
    auto clean = [](uint32_t e) {
        for (uint32_t len = 1; len <= kMaxCodeBits; ++len)
            if ((withLength(e, len) & 0x30E0u) != 0) return false;
        return true;
    };
    for (uint32_t mode = 0; mode < 2; ++mode) {
        for (uint32_t sym = 257; sym < kMaxLitSymbols; ++sym)
            if (!clean(t.litLen[mode][sym])) return false;
        for (uint32_t sym = 0; sym < kMaxDistSymbols; ++sym)
            if (!(t.dist[mode][sym] & kSpecial) && !clean(t.dist[mode][sym])) return false;
    }
    return true;
}
static_assert(fieldsReadUnmasked(kSymbolEntries));

// The low n bits of v reversed; v < 2^n, n <= 16.
uint32_t reverseBits(uint32_t v, unsigned n) {
    v = ((v & 0x5555) << 1) | ((v >> 1) & 0x5555);
    v = ((v & 0x3333) << 2) | ((v >> 2) & 0x3333);
    v = ((v & 0x0F0F) << 4) | ((v >> 4) & 0x0F0F);
    v = ((v & 0x00FF) << 8) | ((v >> 8) & 0x00FF);
    return v >> (16 - n);
}

// What a table holds where no code reaches. Root gaps carry their own bits
// field; subtable gaps get the subtable's width.
struct Gaps {
    uint32_t root;
    uint32_t sub;
};

// Every 10-bit value reversed, for the root slots of codes up to the
// widest root: a code of length len sits at the reversal of its bits
// shifted up to 10.
struct ReversedSlots {
    uint16_t of[1u << kLitRootBits];
};
constexpr ReversedSlots makeReversedSlots() {
    ReversedSlots t{};
    for (uint32_t v = 0; v < (1u << kLitRootBits); ++v) {
        uint32_t r = 0;
        for (unsigned b = 0; b < kLitRootBits; ++b)
            r |= ((v >> b) & 1) << (kLitRootBits - 1 - b);
        t.of[v] = static_cast<uint16_t>(r);
    }
    return t;
}
constexpr ReversedSlots kReversedSlots = makeReversedSlots();
static_assert(kDistRootBits <= kLitRootBits && kCodeLenRootBits <= kLitRootBits);

// Builds the table of `count` symbols with code lengths `lens` (0: unused)
// into table[0, capacity). Accepts complete codes and codes of at most one
// code; rejects the rest. *gapNeed receives the bits a look-up must hold to
// tell a gap from the lone code (0 when complete).
template <class EntryOf>
bool buildTable(uint8_t const* lens, uint32_t count, unsigned rootBits, uint32_t* table,
                uint32_t capacity, EntryOf entryOf, Gaps gaps, uint8_t* gapNeed) {
    // Lengths are looked at eight at a time: a group of eight unused
    // symbols (long runs of them are common) is passed over whole, and
    // only the used symbols are counted. The count of unused ones is never
    // needed.
    uint32_t const groupsEnd = count & ~7u;
    uint16_t lenCount[kMaxCodeBits + 1] = {};
    for (uint32_t g = 0; g < groupsEnd; g += 8) {
        if (qzLoadUINT64(lens + g) == 0) continue;
        for (uint32_t k = 0; k < 8; ++k)
            ++lenCount[lens[g + k]];
    }
    for (uint32_t sym = groupsEnd; sym < count; ++sym)
        ++lenCount[lens[sym]];

    // Symbols in canonical order, by length and then by symbol; the unused
    // ones of groups looked at land behind them and are never read. The
    // Kraft sum is counted on the way, in units of 2^-15 of the code space:
    // at most 288 << 14, no overflow.
    uint16_t next[kMaxCodeBits + 1];
    uint32_t space = 0;
    uint16_t used = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        next[len] = used;
        used = static_cast<uint16_t>(used + lenCount[len]);
        space += uint32_t{lenCount[len]} << (kMaxCodeBits - len);
    }
    next[0] = used;
    bool complete = space == (1u << kMaxCodeBits);
    if (!complete && used > 1) return false;

    uint16_t sorted[kMaxLitSymbols];
    for (uint32_t g = 0; g < groupsEnd; g += 8) {
        if (qzLoadUINT64(lens + g) == 0) continue;
        for (uint32_t k = 0; k < 8; ++k)
            sorted[next[lens[g + k]]++] = static_cast<uint16_t>(g + k);
    }
    for (uint32_t sym = groupsEnd; sym < count; ++sym)
        sorted[next[lens[sym]]++] = static_cast<uint16_t>(sym);

    uint32_t const rootSize = 1u << rootBits;
    *gapNeed = 0;
    if (!complete) {
        std::fill(table, table + rootSize, gaps.root);
        if (used) *gapNeed = static_cast<uint8_t>(std::min<unsigned>(lens[sorted[0]], rootBits));
    }

    // Codes no longer than the root go in by length: a code of length len
    // takes its one slot among the first 2^len, and before the next length
    // those slots are copied above themselves. A slot among the first 2^k
    // holds its code once k reaches that code's length; until then it holds
    // something its own code overwrites (its index is that code's reversed
    // bits), and so do the copies made of it.
    unsigned filledBits = used != 0 ? std::min<unsigned>(lens[sorted[0]], rootBits) : rootBits;
    auto fillTo = [&](unsigned bits) {
        for (; filledBits < bits; ++filledBits)
            std::memcpy(table + (1u << filledBits), table, sizeof(uint32_t) << filledBits);
    };
    uint32_t code = 0;  // canonical code of sorted[i], first bit sent = most significant
    uint32_t i = 0;
    // The codes that fit in the root, a length at a time: the first code of
    // a length is the one after the last of the length below, shifted once.
    // Their slots are the codes' bits reversed: each code is counted up
    // shifted to 10 bits, where the reversal is looked up.
    for (unsigned len = 1; len <= rootBits; ++len) {
        uint32_t const end = i + lenCount[len];
        if (i != end) {
            fillTo(len);
            unsigned const shift = kLitRootBits - len;
            uint32_t scaled = code << shift;
            for (; i < end; ++i, scaled += 1u << shift)
                table[kReversedSlots.of[scaled]] = withLength(entryOf(sorted[i]), len);
        }
        code = (code + lenCount[len]) << 1;
    }
    // The longer codes, with their subtables.
    unsigned codeLen = rootBits + 1;
    uint32_t nextFree = rootSize;
    uint32_t subPrefix = ~0u;
    uint32_t subStart = 0;
    unsigned subBits = 0;
    for (; i < used; ++i) {
        unsigned len = lens[sorted[i]];
        code <<= len - codeLen;
        codeLen = len;
        uint32_t entry = entryOf(sorted[i]);
        fillTo(rootBits);
        uint32_t prefix = code >> (len - rootBits);
        if (prefix != subPrefix) {
            // Codes under one root slot are consecutive in canonical
            // order; the last of them is the longest.
            unsigned deepest = len;
            uint32_t c = code;
            unsigned cl = len;
            for (uint32_t k = i + 1; k < used; ++k) {
                unsigned lk = lens[sorted[k]];
                c = (c + 1) << (lk - cl);
                cl = lk;
                if ((c >> (cl - rootBits)) != prefix) break;
                deepest = cl;
            }
            subPrefix = prefix;
            subBits = deepest - rootBits;
            subStart = nextFree;
            nextFree += 1u << subBits;
            if (nextFree > capacity) return false;  // excluded by subtableBound
            table[reverseBits(prefix, rootBits)] = makeLink(subStart, rootBits, subBits);
            if (!complete)
                std::fill(table + subStart, table + nextFree, withLength(gaps.sub, subBits));
        }
        unsigned rest = len - rootBits;
        for (uint32_t j = reverseBits(code & ((1u << rest) - 1), rest); j < (1u << subBits);
             j += 1u << rest)
            table[subStart + j] = withLength(entry, rest);
        ++code;
    }
    fillTo(rootBits);
    return true;
}

bool buildLitLenTable(uint32_t* table, bool deflate64, uint8_t const* lens, uint32_t count) {
    uint8_t unusedNeed;
    return buildTable(
        lens, count, kLitRootBits, table, kLitTableSize,
        [entries = kSymbolEntries.litLen[deflate64]](uint32_t s) { return entries[s]; },
        Gaps{withLength(kInvalidEntry, kLitRootBits), kInvalidEntry}, &unusedNeed);
}

bool buildDistTable(uint32_t* table, bool deflate64, uint8_t const* lens, uint32_t count,
                    uint8_t* gapNeed) {
    // A gap reads as symbol 0 (distance 1) and consumes symbol 0's length; a
    // gap below a lone code longer than the root has no such reading.
    uint32_t gap = withLength(makeEntry(1, kUncovered, 0), lens[0]);
    return buildTable(
        lens, count, kDistRootBits, table, kDistTableSize,
        [entries = kSymbolEntries.dist[deflate64]](uint32_t s) { return entries[s]; },
        Gaps{gap, kInvalidEntry}, gapNeed);
}

bool buildCodeLenTable(Decoder& d) {
    uint32_t gap = withLength(makeEntry(0, kUncovered, 0), d.codeLenLens[0]);
    return buildTable(
        d.codeLenLens, kCodeLenSymbols, kCodeLenRootBits, d.areas->codeLenTable, kCodeLenTableSize,
        [](uint32_t s) { return makeEntry(s, 0, 0); }, Gaps{gap, gap}, &d.codeLenUncoveredNeed);
}

// The fixed code's tables of both modes, built once per process. Its codes
// are at most 9 bits, so the root tables are all there is.
struct FixedTables {
    uint32_t lit[2][kLitTableSize];
    uint32_t dist[2][kDistTableSize];
};

FixedTables const& fixedTables() {
    static FixedTables const tables = [] {
        FixedTables t{};
        uint8_t lens[kMaxLitSymbols + kMaxDistSymbols];
        std::fill(lens, lens + 144, 8);
        std::fill(lens + 144, lens + 256, 9);
        std::fill(lens + 256, lens + 280, 7);
        std::fill(lens + 280, lens + 288, 8);
        std::fill(lens + 288, lens + 320, 5);
        // Both codes are complete, so no build can fail and no gap is left.
        for (int mode = 0; mode < 2; ++mode) {
            uint8_t unusedNeed;
            buildLitLenTable(t.lit[mode], mode != 0, lens, kMaxLitSymbols);
            buildDistTable(t.dist[mode], mode != 0, lens + kMaxLitSymbols, kMaxDistSymbols,
                           &unusedNeed);
        }
        return t;
    }();
    return tables;
}

void loadFixedTables(Decoder& d) {
    if (d.fixedLoaded) return;
    FixedTables const& t = fixedTables();
    std::memcpy(d.areas->litTable, t.lit[d.deflate64], sizeof(uint32_t) << kLitRootBits);
    std::memcpy(d.areas->distTable, t.dist[d.deflate64], sizeof(uint32_t) << kDistRootBits);
    d.distUncoveredNeed = 0;
    d.fixedLoaded = true;
}

constexpr uint8_t kCodeLenOrder[kCodeLenSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

inline void copy8(uint8_t* dst, uint8_t const* src) {
    uint64_t v;
    std::memcpy(&v, src, 8);
    std::memcpy(dst, &v, 8);
}

inline void copy16(uint8_t* dst, uint8_t const* src) {
    uint8_t v[16];
    std::memcpy(v, src, 16);
    std::memcpy(dst, v, 16);
}

// For a distance d below 8: the smallest multiple of d that is at least 8.
// The match repeats with period d, so also with that stride, and an 8-byte
// word taken a stride back lies wholly in bytes already written.
constexpr uint8_t kShortStride[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// Copies length bytes from dist back, out[i] = out[i - dist] in order, so a
// distance below the length repeats bytes. The source [out - dist, ...) must
// lie inside the history and the window. Each word is loaded before it is
// stored and lies at least its own width behind its destination, so every
// byte it reads is final. The loose form may write up to kCopyOverrun bytes past the match:
// 32-byte steps cover most matches in one.
constexpr ptrdiff_t kCopyOverrun = 32;

inline void copyMatchLoose(uint8_t* out, uint32_t dist, uint32_t length) {
    uint8_t* dst = out;
    uint8_t* const stop = out + length;
    if (dist >= 16) {
        uint8_t const* src = out - dist;
        do {
            copy16(dst, src);
            copy16(dst + 16, src + 16);
            dst += 32;
            src += 32;
        } while (dst < stop);
    } else if (dist >= 8) {
        uint8_t const* src = out - dist;
        do {
            copy8(dst, src);
            copy8(dst + 8, src + 8);
            copy8(dst + 16, src + 16);
            copy8(dst + 24, src + 24);
            dst += 32;
            src += 32;
        } while (dst < stop);
    } else if (dist == 1) {
        uint8_t v[16];
        std::memset(v, out[-1], 16);
        do {
            std::memcpy(dst, v, 16);
            std::memcpy(dst + 16, v, 16);
            dst += 32;
        } while (dst < stop);
    } else {
        // Byte by byte until a word from a stride back starts at or after
        // the match source; at most 7 bytes, inside the overrun.
        uint32_t stride = kShortStride[dist];
        for (uint32_t i = 0; i < stride - dist; ++i)
            dst[i] = dst[static_cast<ptrdiff_t>(i) - dist];
        dst += stride - dist;
        uint8_t const* src = dst - stride;
        while (dst < stop) {
            copy8(dst, src);
            copy8(dst + 8, src + 8);
            dst += 16;
            src += 16;
        }
    }
}

// The same copy writing exactly length bytes, for the careful steps, which
// run where the window has no room for the overrun.
inline void copyMatchExact(uint8_t* out, uint32_t dist, uint32_t length) {
    uint32_t stride = dist >= 8 ? dist : kShortStride[dist];
    // A word from a stride back must start inside the match source, at or
    // after out - dist: the first stride - dist bytes go one by one.
    uint32_t head = std::min(stride - dist, length);
    uint32_t i = 0;
    for (; i < head; ++i)
        out[i] = out[static_cast<ptrdiff_t>(i) - dist];
    for (; i + 8 <= length; i += 8)
        copy8(out + i, out + i - stride);
    for (; i < length; ++i)
        out[i] = out[static_cast<ptrdiff_t>(i) - dist];
}

// The working copies of a run. A distance reaches the bytes [base, out)
// directly and, when they lie elsewhere, the prevLen bytes before prevEnd as
// the ones before base (in the window's own range base is where its history
// starts, and prevLen is 0).
struct Cursor {
    uint64_t bitBuffer;
    uint32_t bitCount;
    uint8_t const* next;
    uint8_t const* end;
    uint8_t* out;
    uint8_t* limit;
    uint8_t* base;
    uint8_t const* prevEnd;
    uint32_t prevLen;
};

// A distance that reaches before base, into the bytes before prevEnd; dist
// exceeds out - base by at most prevLen. Writes exactly length bytes.
inline void copyMatchSplit(uint8_t* out, uint8_t const* base, uint8_t const* prevEnd, uint32_t dist,
                           uint32_t length) {
    uint32_t const back = dist - static_cast<uint32_t>(out - base);
    uint32_t const first = std::min(back, length);
    std::memcpy(out, prevEnd - back, first);
    // The rest starts from base itself, in bytes already written.
    if (length > first) copyMatchExact(out + first, dist, length - first);
}

// True when dist reaches before everything a distance may read.
inline bool beyondReach(uint8_t const* out, uint8_t const* base, uint32_t prevLen, uint32_t dist) {
    auto const reach = static_cast<uintptr_t>(out - base);
    return dist > reach && dist - reach > prevLen;
}

// Exactly length bytes of a checked distance, from wherever its source lies.
inline void copyMatchAnywhere(Cursor const& c, uint8_t* out, uint32_t dist, uint32_t length) {
    if (dist > static_cast<uintptr_t>(out - c.base))
        copyMatchSplit(out, c.base, c.prevEnd, dist, length);
    else
        copyMatchExact(out, dist, length);
}

void fail(Decoder& d, int32_t code) {
    d.error = code;
    d.mode = Mode::Bad;
}

// The fast loop refills at most twice per step in Deflate and three times in
// Deflate64 (each load of 8 bytes moving the input at most 7 bytes), and needs
// room for three literals or the longest ordinary match with the overrun.
constexpr ptrdiff_t kFastInputMargin = 16;
constexpr ptrdiff_t kFastInputMargin64 = 24;
constexpr uint32_t kMaxFastLength = 258;
constexpr ptrdiff_t kFastOutputMargin = kMaxFastLength + kCopyOverrun;

// In the fast loop the bit count lives in the low byte of a 32-bit word
// whose high bits are not meaningful, so that a whole entry can be
// subtracted from it (its low byte is the bits it consumes).
constexpr uint32_t heldBits(uint32_t count) {
    return count & 0xFF;
}

// Decodes literal/length symbols and their matches while the margins hold.
// On entry: bitCount < 8 and the bits above it are 0, so every whole byte the
// loop holds at exit was loaded from [entry next, next) and can be given
// back. Each step starts with 56-63 bits held and the root entry of its first
// symbol looked up. Up to three root literals (10 bits each) go before a
// refill. A length code with its extra bits takes at most 10 + 5 + 5 bits
// (Deflate64: 16 extra bits, after which it refills), its distance at most
// 8 + 7 + 13 (Deflate64: 14), which leaves at least 8; in the rare case of
// fewer than 10 it refills before it looks up the next step's root entry, and
// then it refills for the next step before the copy, so that both run beside
// the copy. Leaves mode at LitLen (margins ran out), Header or Done (end of
// block), Copy (a long Deflate64 match that needs more room than there is) or
// Bad.
template <bool kDeflate64>
[[gnu::always_inline]] inline void fastLoop(Decoder& d, Cursor& c) {
    uint32_t const* const litTable = d.areas->litTable;
    // The distance table lies right behind the literal/length table: one
    // register addresses both.
    static_assert(offsetof(InflateAreas, distTable) ==
                  offsetof(InflateAreas, litTable) + sizeof(uint32_t) * kLitTableSize);
    uint32_t const* const distTable = litTable + kLitTableSize;
    // Only the rare match that reaches before base reads the bytes before
    // it, from c, so that they hold no register.
    uint8_t const* const base = c.base;
    uint64_t bits = c.bitBuffer;
    uint32_t count = c.bitCount;
    uint8_t const* next = c.next;
    uint8_t* out = c.out;
    // The caller checked both margins, so these lie inside the ranges.
    uint8_t const* const inStop = c.end - (kDeflate64 ? kFastInputMargin64 : kFastInputMargin);
    uint8_t* const outStop = c.limit - kFastOutputMargin;
    assert(count < 8);

    // Tops the buffer up to 56-63 bits with one load of 8 bytes; the bits
    // loaded beyond the count are the stream's own next bits, so loading them
    // again later ORs in the same values.
    auto refill = [&] {
        bits |= qzLoadUINT64(next) << (count & 63);
        next += 7 - ((count >> 3) & 7);
        count |= 56;
    };
    // Takes the bits of entry e (its low byte); x86 shifts by the count's low
    // six bits, and bits 5-7 of the low byte are 0.
    auto take = [&](uint32_t e) {
        bits >>= e & 63;
        count -= e;
    };
    // The extra bits of the length or distance entry e, from the bits held
    // before it was taken. Here e is neither a link nor special, so bits
    // 12-13 are 0 and the shift by bits 8-13 is the code length; x86 shifts
    // by the count's low six bits, so no mask is needed. Likewise the low
    // byte is the total (bits 5-7 are 0), which BMI2's field extraction
    // reads as it stands.
    auto extra = [](uint64_t before, uint32_t e) {
        return static_cast<uint32_t>(lowBits(before, static_cast<uint8_t>(e)) >> ((e >> 8) & 63));
    };
    auto rootEntry = [&] { return litTable[lowBits(bits, kLitRootBits)]; };
    auto isLiteral = [](uint32_t e) { return static_cast<int32_t>(e) < 0; };

    // The caller checked the margins for the first step, which must decode
    // at least one symbol: the caller comes back at once when the loop
    // leaves without progress.
    refill();
    uint32_t e = rootEntry();
    do {
        if (isLiteral(e)) {
            take(e);
            *out++ = literalOf(e);
            e = rootEntry();
            if (isLiteral(e)) {
                take(e);
                *out++ = literalOf(e);
                e = rootEntry();
                if (isLiteral(e)) {
                    take(e);
                    *out++ = literalOf(e);
                    e = rootEntry();
                }
            }
            refill();
            continue;
        }
        uint64_t before = bits;
        take(e);
        if (e & kExceptional) {
            if (e & kLink) {
                e = litTable[entryValue(e) + lowBits(bits, linkWidth(e))];
                before = bits;
                take(e);
                if (isLiteral(e)) {
                    *out++ = literalOf(e);
                    e = rootEntry();
                    refill();
                    continue;
                }
            }
            if (e & kSpecial) {
                if (entryValue(e) == kEndOfBlockValue) {
                    d.mode = d.finalBlock ? Mode::Done : Mode::Header;
                } else {
                    // Untaken, as the code that maps to no symbol is in the steps.
                    bits = before;
                    count += e;
                    fail(d, Qz_INFLATE_BAD_CODE);
                }
                break;
            }
        }
        uint32_t const length = entryValue(e) + extra(before, e);
        if (kDeflate64) refill();
        e = distTable[lowBits(bits, kDistRootBits)];
        if (e & kExceptional) {
            if (e & kLink) {
                take(e);
                e = distTable[entryValue(e) + lowBits(bits, linkWidth(e))];
            }
            if (e & kSpecial) {
                fail(d, Qz_INFLATE_BAD_CODE);
                break;
            }
        }
        before = bits;
        take(e);
        uint32_t const dist = entryValue(e) + extra(before, e);
        if (heldBits(count) < kLitRootBits) refill();
        e = rootEntry();
        refill();

        bool const near = dist <= static_cast<uintptr_t>(out - base);
        if (!near && dist - static_cast<uint32_t>(out - base) > c.prevLen) {
            fail(d, Qz_INFLATE_BAD_DATA);  // reaches back before the item's first byte
            break;
        }
        // Only Deflate64 has lengths above the longest ordinary match.
        if (kDeflate64 && length > kMaxFastLength && c.limit - out < length + kCopyOverrun) {
            d.length = length;
            d.distance = dist;
            d.mode = Mode::Copy;
            break;
        }
        // The overrun lands on bytes of the range ahead of out, which no
        // distance reads before they are written again.
        if (near) [[likely]]
            copyMatchLoose(out, dist, length);
        else
            copyMatchSplit(out, base, c.prevEnd, dist, length);
        out += length;
    } while (next <= inStop && out <= outStop);

    // Give back the whole bytes still held; the partial byte stays.
    count = heldBits(count);
    next -= count >> 3;
    count &= 7;
    c.bitBuffer = lowBits(bits, count);
    c.bitCount = count;
    c.next = next;
    c.out = out;
}

// Decodes symbols where the fast loop's margins do not hold: near the end of
// the input range or of the window range. Each literal, and each length with
// its distance, is decoded whole from the bits held or not at all: the loop
// stops before a symbol whose bits the input does not yet hold or whose
// bytes the window range has no room for, and leaves it to the steps, which
// take it apart. Bytes are loaded only from [entry next, next), and the
// whole bytes of them still held are given back at the end.
void carefulLoop(Decoder& d, Cursor& c) {
    uint32_t const* const litTable = d.areas->litTable;
    uint32_t const* const distTable = d.areas->distTable;
    uint64_t bits = c.bitBuffer;
    uint32_t count = c.bitCount;
    uint8_t const* next = c.next;
    uint8_t const* const from = next;
    uint8_t const* const end = c.end;
    uint8_t* out = c.out;
    uint8_t* const limit = c.limit;

    for (;;) {
        if (count < 56) {
            if (end - next >= 8) {
                bits |= qzLoadUINT64(next) << count;
                next += (63 - count) >> 3;
                count |= 56;
            } else {
                for (; count <= 56 && next != end; count += 8)
                    bits |= uint64_t{*next++} << count;
            }
        }
        // The literal/length code: lenBits its own bits, lenTotal with the
        // extra bits.
        uint32_t e = litTable[lowBits(bits, kLitRootBits)];
        uint32_t lenBits = 0;
        if (e & kLink) {
            lenBits = kLitRootBits;
            e = litTable[entryValue(e) + lowBits(bits >> kLitRootBits, linkWidth(e))];
        }
        uint32_t const lenTotal = lenBits + entryTotal(e);
        lenBits += entryLength(e);
        if (lenTotal > count) break;
        if (e & kLiteral) {
            if (out == limit) break;
            *out++ = literalOf(e);
            bits >>= lenTotal;
            count -= lenTotal;
            continue;
        }
        if (e & kSpecial) {
            // Taken either way, as the steps take a code before they judge it.
            bits >>= lenTotal;
            count -= lenTotal;
            if (entryValue(e) == kEndOfBlockValue)
                d.mode = d.finalBlock ? Mode::Done : Mode::Header;
            else
                fail(d, Qz_INFLATE_BAD_CODE);
            break;
        }
        uint32_t const length =
            entryValue(e) + static_cast<uint32_t>(lowBits(bits, lenTotal) >> lenBits);

        // The distance code that follows, read in the same way. A gap of an
        // incomplete code goes to the steps, which read ahead to decide it.
        uint64_t const rest = bits >> lenTotal;
        uint32_t const restCount = count - lenTotal;
        e = distTable[lowBits(rest, kDistRootBits)];
        uint32_t distBits = 0;
        if (e & kLink) {
            distBits = kDistRootBits;
            e = distTable[entryValue(e) + lowBits(rest >> kDistRootBits, linkWidth(e))];
        } else if (e & kUncovered) {
            break;
        }
        uint32_t const distTotal = distBits + entryTotal(e);
        distBits += entryLength(e);
        if (distTotal > restCount) break;
        if (e & kSpecial) {
            bits = rest >> distBits;
            count = restCount - distBits;
            fail(d, Qz_INFLATE_BAD_CODE);
            break;
        }
        uint32_t const dist =
            entryValue(e) + static_cast<uint32_t>(lowBits(rest, distTotal) >> distBits);
        bool const beyond = beyondReach(out, c.base, c.prevLen, dist);
        if (!beyond && length > static_cast<uintptr_t>(limit - out)) break;
        bits = rest >> distTotal;
        count = restCount - distTotal;
        if (beyond) {
            fail(d, Qz_INFLATE_BAD_DATA);  // reaches back before the item's first byte
            break;
        }
        if (dist > static_cast<uintptr_t>(out - c.base))
            copyMatchSplit(out, c.base, c.prevEnd, dist, length);
        else if (limit - out >= length + kCopyOverrun)
            copyMatchLoose(out, dist, length);
        else
            copyMatchExact(out, dist, length);
        out += length;
    }

    auto back = std::min<ptrdiff_t>(count >> 3, next - from);
    next -= back;
    count -= static_cast<uint32_t>(back) * 8;
    c.bitBuffer = lowBits(bits, count);
    c.bitCount = count;
    c.next = next;
    c.out = out;
}

void fastLoopAnyCpu(Decoder& d, Cursor& c) {
    if (d.deflate64)
        fastLoop<true>(d, c);
    else
        fastLoop<false>(d, c);
}

// The same loop built with BMI2's shifts and bit-field instructions, taken
// when the processor has them: the bit reader's variable shifts and masks
// are most of the loop's work.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("bmi2")]] void fastLoopBmi2(Decoder& d, Cursor& c) {
    if (d.deflate64)
        fastLoop<true>(d, c);
    else
        fastLoop<false>(d, c);
}

void runFastLoop(Decoder& d, Cursor& c) {
    switch (d.loop) {
        case FastLoop::Bmi2:
            fastLoopBmi2(d, c);
            break;
        case FastLoop::AnyCpu:
            fastLoopAnyCpu(d, c);
            break;
    }
}

FastLoop bestFastLoop() {
    return __builtin_cpu_supports("bmi2") ? FastLoop::Bmi2 : FastLoop::AnyCpu;
}
#else
void runFastLoop(Decoder& d, Cursor& c) {
    fastLoopAnyCpu(d, c);
}

FastLoop bestFastLoop() {
    return FastLoop::AnyCpu;
}
#endif

Status run(Decoder& d, Input& in, Cursor& c);

}  // namespace

void decoderWrapWindow(Decoder& d) {
    // Deflate's distances reach 32 KiB back; Deflate64's the whole window.
    uint32_t const keep = d.deflate64 ? kWindowSize : 32768;
    std::memcpy(d.areas->history + kWindowSize - keep, d.areas->window + kWindowSize - keep, keep);
    d.writePos = 0;
    d.histLen = keep;
}

void decoderKeepHistory(Decoder& d, uint8_t const* base, uint32_t produced) {
    if (produced == 0) return;  // the window's bytes are still the latest
    uint32_t const keep = d.deflate64 ? kWindowSize : 32768;
    uint8_t* const window = d.areas->window;
    uint32_t const prevLen = d.histLen + d.writePos;
    uint32_t const n = std::min(keep, produced + std::min(prevLen, keep));
    if (produced < n) {
        // The history's end takes the window's last bytes first; source and
        // destination may overlap.
        uint32_t const older = n - produced;
        std::memmove(window - n, window + d.writePos - older, older);
    }
    uint32_t const fresh = std::min(produced, n);
    std::memcpy(window - fresh, base + produced - fresh, fresh);
    d.writePos = 0;
    d.histLen = n;
}

void decoderStart(Decoder& d, InflateAreas* areas, bool deflate64) {
    d = Decoder{};
    d.areas = areas;
    d.deflate64 = deflate64;
    d.loop = bestFastLoop();
    d.mode = Mode::Header;
}

Status decoderRun(Decoder& d, Input& in, uint32_t outLimit) {
    assert(d.writePos <= outLimit && outLimit <= kWindowSize);
    uint8_t* const window = d.areas->window;
    Cursor c{.bitBuffer = d.bitBuffer,
             .bitCount = d.bitCount,
             .next = in.next,
             .end = in.end,
             .out = window + d.writePos,
             .limit = window + outLimit,
             .base = window - d.histLen,
             .prevEnd = nullptr,
             .prevLen = 0};
    Status status = run(d, in, c);
    d.writePos = static_cast<uint32_t>(c.out - window);
    return status;
}

Status decoderRunInto(Decoder& d, Input& in, uint8_t* base, uint8_t*& next, uint8_t* limit) {
    assert(base <= next && next <= limit);
    uint8_t* const window = d.areas->window;
    Cursor c{.bitBuffer = d.bitBuffer,
             .bitCount = d.bitCount,
             .next = in.next,
             .end = in.end,
             .out = next,
             .limit = limit,
             .base = base,
             .prevEnd = window + d.writePos,
             .prevLen = d.histLen + d.writePos};
    Status status = run(d, in, c);
    next = c.out;
    return status;
}

namespace {

// The steps of a run over the ranges of c; leaves the bit reader's state in d
// and the input position in in.
Status run(Decoder& d, Input& in, Cursor& c) {
    Status status = Status::Error;

    // Slow-path bit access: a byte at a time, only while a step lacks bits.
    auto pull = [&](uint32_t need) {
        while (c.bitCount < need) {
            if (c.next == c.end) return false;
            c.bitBuffer |= uint64_t{*c.next++} << c.bitCount;
            c.bitCount += 8;
        }
        return true;
    };
    auto consume = [&](uint32_t n) {
        c.bitBuffer >>= n;
        c.bitCount -= n;
    };
    // One code through a table, pulling bytes until the entry found is
    // certain: its length (or a gap's deciding width) fits in the bits held.
    auto lookup = [&](uint32_t const* table, unsigned rootBits, uint32_t gapFlag, uint32_t gapNeed,
                      uint32_t& entry, uint32_t& length) {
        for (;;) {
            uint32_t e = table[lowBits(c.bitBuffer, rootBits)];
            if (e & kLink) {
                if (c.bitCount >= rootBits) {
                    uint32_t sub =
                        table[entryValue(e) + lowBits(c.bitBuffer >> rootBits, linkWidth(e))];
                    if (rootBits + entryLength(sub) <= c.bitCount) {
                        entry = sub;
                        length = rootBits + entryLength(sub);
                        return true;
                    }
                }
            } else {
                uint32_t need = entryLength(e);
                if ((e & gapFlag) && need < gapNeed) need = gapNeed;
                if (need <= c.bitCount) {
                    entry = e;
                    length = entryLength(e);
                    return true;
                }
            }
            if (c.next == c.end) return false;
            c.bitBuffer |= uint64_t{*c.next++} << c.bitCount;
            c.bitCount += 8;
        }
    };
    auto endBlock = [&] { d.mode = d.finalBlock ? Mode::Done : Mode::Header; };

    for (;;) {
        switch (d.mode) {
            case Mode::Header: {
                if (!pull(3)) goto needInput;
                d.finalBlock = c.bitBuffer & 1;
                uint32_t type = (c.bitBuffer >> 1) & 3;
                consume(3);
                if (type == 0) {
                    d.mode = Mode::StoredHeader;
                } else if (type == 1) {
                    loadFixedTables(d);
                    d.mode = Mode::LitLen;
                } else if (type == 2) {
                    d.mode = Mode::DynHeader;
                } else {
                    fail(d, Qz_INFLATE_BAD_BLOCK_TYPE);
                }
                break;
            }

            case Mode::StoredHeader: {
                consume(c.bitCount & 7);  // to the byte boundary; whole bytes remain
                if (!pull(32)) goto needInput;
                uint32_t len = c.bitBuffer & 0xFFFF;
                uint32_t nlen = (c.bitBuffer >> 16) & 0xFFFF;
                if (nlen != (~len & 0xFFFF)) {
                    fail(d, Qz_INFLATE_BAD_DATA);
                    break;
                }
                consume(32);
                d.length = len;
                d.mode = Mode::StoredCopy;
                break;
            }

            case Mode::StoredCopy: {
                // At most 15 bits were held before the alignment, so LEN and
                // NLEN took all that was left.
                assert(c.bitCount == 0);
                while (d.length) {
                    ptrdiff_t room = c.limit - c.out;
                    ptrdiff_t avail = c.end - c.next;
                    if (room == 0) {
                        status = Status::OutputFull;
                        goto leave;
                    }
                    if (avail == 0) goto needInput;
                    uint32_t n =
                        static_cast<uint32_t>(std::min<ptrdiff_t>(d.length, std::min(room, avail)));
                    std::memcpy(c.out, c.next, n);
                    c.out += n;
                    c.next += n;
                    d.length -= n;
                }
                endBlock();
                break;
            }

            case Mode::DynHeader: {
                if (!pull(14)) goto needInput;
                d.litCount = static_cast<uint16_t>(257 + (c.bitBuffer & 31));
                d.distCount = static_cast<uint16_t>(1 + ((c.bitBuffer >> 5) & 31));
                d.codeLenCount = static_cast<uint16_t>(4 + ((c.bitBuffer >> 10) & 15));
                consume(14);
                std::memset(d.codeLenLens, 0, sizeof d.codeLenLens);
                d.have = 0;
                d.mode = Mode::CodeLenLens;
                break;
            }

            case Mode::CodeLenLens: {
                while (d.have < d.codeLenCount) {
                    if (!pull(3)) goto needInput;
                    d.codeLenLens[kCodeLenOrder[d.have++]] = c.bitBuffer & 7;
                    consume(3);
                }
                if (!buildCodeLenTable(d)) {
                    fail(d, Qz_INFLATE_BAD_DATA);
                    break;
                }
                d.have = 0;
                d.mode = Mode::CodeLens;
                break;
            }

            case Mode::CodeLens: {
                uint32_t const total = uint32_t{d.litCount} + d.distCount;
                uint32_t const* const table = d.areas->codeLenTable;
                // The count read so far is held in a local while symbols are
                // taken (stores of lengths would otherwise make the compiler
                // reload it), and written back before the step stops.
                uint32_t have = d.have;
                // One code-length symbol with its extra bits x; false when a
                // repeat runs past the lengths.
                auto take = [&](uint32_t sym, uint32_t x) {
                    if (sym < 16) {
                        d.lens[have++] = static_cast<uint8_t>(sym);
                        return true;
                    }
                    uint32_t repeat = (sym == 18 ? 11 : 3) + x;
                    // At the very start a repeat of the previous length repeats 0.
                    uint8_t value = sym == 16 && have ? d.lens[have - 1] : 0;
                    if (repeat > total - have) return false;
                    std::memset(d.lens + have, value, repeat);
                    have += repeat;
                    return true;
                };
                // While 8 input bytes remain, a word tops the buffer up to
                // 56-63 bits and symbols go without a bounds test: each takes
                // at most 7 code bits and 7 extra bits, and with 7 bits held
                // every entry is certain. Whole bytes loaded here and not
                // used are given back after, so the slow steps find their
                // invariant (bits above the count are 0) again.
                // The bit reader lives in locals meanwhile: the stores of
                // lengths are byte stores, which could alias the cursor's
                // fields and would make the compiler write and reload them
                // at every symbol.
                if (have < total && c.end - c.next >= 8) {
                    uint8_t const* const from = c.next;
                    uint8_t const* next = c.next;
                    uint8_t const* const fastEnd = c.end - 8;
                    uint64_t bits = c.bitBuffer;
                    uint32_t count = c.bitCount;
                    bool bad = false;
                    while (have < total && next <= fastEnd) {
                        bits |= qzLoadUINT64(next) << count;
                        next += (63 - count) >> 3;
                        count |= 56;
                        while (count >= 14 && have < total) {
                            uint32_t e = table[lowBits(bits, kCodeLenRootBits)];
                            uint32_t n = entryLength(e);
                            uint32_t sym = entryValue(e);
                            uint32_t extra = sym < 16 ? 0 : sym == 16 ? 2 : sym == 17 ? 3 : 7;
                            uint32_t x = static_cast<uint32_t>(lowBits(bits >> n, extra));
                            bits >>= n + extra;
                            count -= n + extra;
                            if (!take(sym, x)) {
                                bad = true;
                                break;
                            }
                        }
                        if (bad) break;
                    }
                    auto back = std::min<ptrdiff_t>(count >> 3, next - from);
                    c.next = next - back;
                    c.bitCount = count - static_cast<uint32_t>(back) * 8;
                    c.bitBuffer = lowBits(bits, c.bitCount);
                    if (bad) {
                        fail(d, Qz_INFLATE_BAD_DATA);
                        break;
                    }
                }
                while (have < total) {
                    uint32_t e, n;
                    if (!lookup(table, kCodeLenRootBits, kUncovered, d.codeLenUncoveredNeed, e,
                                n)) {
                        d.have = static_cast<uint16_t>(have);
                        goto needInput;
                    }
                    uint32_t sym = entryValue(e);
                    if (sym < 16) {
                        consume(n);
                        take(sym, 0);
                        continue;
                    }
                    uint32_t extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
                    if (!pull(n + extra)) {
                        d.have = static_cast<uint16_t>(have);
                        goto needInput;
                    }
                    uint32_t x = static_cast<uint32_t>(lowBits(c.bitBuffer >> n, extra));
                    consume(n + extra);
                    if (!take(sym, x)) {
                        fail(d, Qz_INFLATE_BAD_DATA);
                        break;
                    }
                }
                d.have = static_cast<uint16_t>(have);
                if (d.mode == Mode::Bad) break;
                d.fixedLoaded = false;
                if (!buildLitLenTable(d.areas->litTable, d.deflate64, d.lens, d.litCount) ||
                    !buildDistTable(d.areas->distTable, d.deflate64, d.lens + d.litCount,
                                    d.distCount, &d.distUncoveredNeed)) {
                    fail(d, Qz_INFLATE_BAD_DATA);
                    break;
                }
                d.mode = Mode::LitLen;
                break;
            }

            case Mode::LitLen: {
                // Within the margins the fast loop runs; it needs fewer than
                // 8 bits held, otherwise the slow step below takes one symbol
                // first. Every entry decodes at least one symbol, so this
                // cannot spin even though the give-back may restore the input
                // margin. Outside them the careful loop takes what it can and
                // the slow step the symbol it stopped at.
                if (c.end - c.next >= (d.deflate64 ? kFastInputMargin64 : kFastInputMargin) &&
                    c.limit - c.out >= kFastOutputMargin) {
                    if (c.bitCount < 8) {
                        runFastLoop(d, c);
                        break;
                    }
                } else {
                    carefulLoop(d, c);
                    if (d.mode != Mode::LitLen) break;
                }
                uint32_t e, n;
                if (!lookup(d.areas->litTable, kLitRootBits, 0, 0, e, n)) goto needInput;
                consume(n);
                if (e & kLiteral) {
                    d.length = literalOf(e);
                    d.mode = Mode::Literal;
                } else if (e & kSpecial) {
                    if (entryValue(e) == kEndOfBlockValue)
                        endBlock();
                    else
                        fail(d, Qz_INFLATE_BAD_CODE);
                } else {
                    d.length = entryValue(e);
                    d.extraBits = entryExtra(e);
                    d.mode = Mode::LenExtra;
                }
                break;
            }

            case Mode::Literal: {
                if (c.out == c.limit) {
                    status = Status::OutputFull;
                    goto leave;
                }
                *c.out++ = static_cast<uint8_t>(d.length);
                d.mode = Mode::LitLen;
                break;
            }

            case Mode::LenExtra: {
                if (!pull(d.extraBits)) goto needInput;
                d.length += static_cast<uint32_t>(lowBits(c.bitBuffer, d.extraBits));
                consume(d.extraBits);
                d.mode = Mode::Dist;
                break;
            }

            case Mode::Dist: {
                uint32_t e, n;
                if (!lookup(d.areas->distTable, kDistRootBits, kUncovered, d.distUncoveredNeed, e,
                            n))
                    goto needInput;
                consume(n);
                if (e & kSpecial) {
                    fail(d, Qz_INFLATE_BAD_CODE);
                    break;
                }
                d.distance = entryValue(e);
                d.extraBits = entryExtra(e);
                d.mode = Mode::DistExtra;
                break;
            }

            case Mode::DistExtra: {
                if (!pull(d.extraBits)) goto needInput;
                d.distance += static_cast<uint32_t>(lowBits(c.bitBuffer, d.extraBits));
                consume(d.extraBits);
                if (beyondReach(c.out, c.base, c.prevLen, d.distance)) {
                    fail(d, Qz_INFLATE_BAD_DATA);  // reaches back before the item's first byte
                    break;
                }
                d.mode = Mode::Copy;
                break;
            }

            case Mode::Copy: {
                while (d.length) {
                    ptrdiff_t room = c.limit - c.out;
                    if (room == 0) {
                        status = Status::OutputFull;
                        goto leave;
                    }
                    uint32_t n = static_cast<uint32_t>(std::min<ptrdiff_t>(d.length, room));
                    // The distance was checked: the source lies in the range
                    // or in the bytes before it.
                    copyMatchAnywhere(c, c.out, d.distance, n);
                    c.out += n;
                    d.length -= n;
                }
                d.mode = Mode::LitLen;
                break;
            }

            case Mode::Done: {
                // Whole bytes still held were read ahead: give them back, as
                // far as they lie in the range the caller still holds. Only a
                // gap read just before the end holds any here.
                ptrdiff_t whole = std::min<ptrdiff_t>(c.bitCount >> 3, c.next - in.floor);
                c.next -= whole;
                c.bitCount -= static_cast<uint32_t>(whole) * 8;
                c.bitBuffer = lowBits(c.bitBuffer, c.bitCount);
                status = Status::StreamEnd;
                goto leave;
            }

            case Mode::Bad:
                status = Status::Error;
                goto leave;
        }
    }

needInput:
    if (in.ended) {
        fail(d, Qz_INFLATE_INPUT_ENDED);
        status = Status::Error;
    } else {
        status = Status::NeedInput;
    }

leave:
    d.bitBuffer = c.bitBuffer;
    d.bitCount = c.bitCount;
    in.next = c.next;
    return status;
}

}  // namespace

}  // namespace inflate_core
