// The deflate and Deflate64 compressor: input buffering, the data-type test,
// hash chains, the longest-match search, lazy evaluation, the fast level-1
// step, the block-end rule, the adaptive distance threshold, the window slide,
// and the block interface over them. Bits are written by DeflateBlock.cpp.
#include "codec/Deflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "codec/DeflateInternal.h"

namespace {

// Weights of the data-type test: control characters 1, the end-of-file mark
// 0x1A 3, the C1 range and a few high bytes 2, printable and layout bytes 0.
constexpr uint8_t makeWeight(unsigned int b) {
    if (b <= 0x08) return 1;
    if (b <= 0x0A) return 0;
    if (b <= 0x0C) return 1;
    if (b == 0x0D) return 0;
    if (b <= 0x19) return 1;
    if (b == 0x1A) return 3;
    if (b == 0x1B) return 0;
    if (b <= 0x1F) return 1;
    if (b <= 0x7E) return 0;
    if (b == 0x7F) return 1;
    if (b <= 0x88) return 2;
    if (b <= 0x8A) return 0;
    if (b <= 0x8C) return 2;
    if (b == 0x8D) return 0;
    if (b == 0x8E) return 2;
    if (b == 0x8F) return 1;
    if (b <= 0x9E) return 2;
    if (b == 0x9F) return 1;
    if (b == 0xA0) return 0;
    if (b <= 0xAE) return 2;
    if (b == 0xAF) return 1;
    if (b <= 0xFA) return 0;
    return 2;
}

struct ByteWeights {
    uint8_t w[256];
};

constexpr ByteWeights makeWeights() {
    ByteWeights t{};
    for (unsigned int b = 0; b < 256; ++b)
        t.w[b] = makeWeight(b);
    return t;
}

constexpr ByteWeights kByteWeights = makeWeights();

// Match length from offset len on, at most maxlen. Reads 8 bytes at a time, so
// up to 7 bytes past a + maxlen: the window slack covers that.
[[gnu::always_inline]] inline uint32_t extendMatch(uint8_t const* a, uint8_t const* b, uint32_t len,
                                                   uint32_t maxlen) {
    while (len < maxlen) {
        uint64_t diff = deflateLoad64(a + len) ^ deflateLoad64(b + len);
        if (diff) {
            len += static_cast<uint32_t>(std::countr_zero(diff)) >> 3;
            return len < maxlen ? len : maxlen;
        }
        len += 8;
    }
    return maxlen;
}

// ---------------------------------------------------------------------------
// Symbol recording, held in locals by the runners.

struct SymbolWriter {
    DeflateState& st;  // for the frequencies
    uint8_t* buf;
    uint32_t pos;
    uint32_t flagSlot;
    uint32_t flagWord;
    bool deflate64;

    explicit SymbolWriter(DeflateState& state) : st(state) { load(); }

    void load() {
        buf = st.symbols;
        pos = st.symPos;
        flagSlot = st.flagSlot;
        flagWord = st.flagWord;
        deflate64 = st.type == kDeflateTypeDeflate64;
    }
    void save() const {
        st.symPos = pos;
        st.flagSlot = flagSlot;
        st.flagWord = flagWord;
    }

    void literal(uint8_t byte) {
        buf[pos++] = byte;
        ++st.litFreq[byte];
        flagWord <<= 1;
    }
    // length 3..maximum match, distM1 = distance - 1.
    void match(uint32_t length, uint32_t distM1) {
        uint32_t l3 = length - kDeflateMinMatch;
        if (l3 <= 254) {
            buf[pos++] = static_cast<uint8_t>(l3);
            ++st.litFreq[257 + kDeflateCodes.lenCode[l3]];
        } else {
            // Deflate: only length 258 gets here, the byte 255 alone.
            buf[pos++] = 255;
            ++st.litFreq[285];
            if (deflate64) {
                deflateStore16(buf + pos, static_cast<uint16_t>(l3));
                pos += 2;
            }
        }
        deflateStore16(buf + pos, static_cast<uint16_t>(distM1));
        pos += 2;
        ++st.distFreq[deflateDistCode(distM1)];
        flagWord = (flagWord << 1) | 1;
    }
    // After each symbol. The flag word starts as 1, a mark that reaches bit
    // 16 with the group's 16th symbol. True when the group is closed and the
    // symbol buffer reached the limit: the block must be written, then
    // newGroup().
    bool endSymbol(uint32_t limit) {
        if (flagWord < 0x10000) return false;
        deflateStore16(buf + flagSlot, static_cast<uint16_t>(flagWord));
        if (pos >= limit) return true;
        newGroup();
        return false;
    }
    void newGroup() {
        flagSlot = pos;
        pos += 2;
        flagWord = 1;
    }
};

// Whether a run ends after this step, and why: a slide that lets the caller
// append input comes first, then a block that wants giving out.
inline bool runStops(bool slideStops, bool blockStops, DeflateRunStop& stop) {
    if (slideStops)
        stop = DeflateRunStop::Slide;
    else if (blockStops)
        stop = DeflateRunStop::Block;
    else
        return false;
    return true;
}

// ---------------------------------------------------------------------------
// Hash chains (levels 2 to 9).
//
// chain[p] = p - (the previous position whose four bytes have the same hash),
// links3[p] the same for three bytes; 65535 when there is none or it lies
// more than 65534 back. Searches walk the 4-byte chains, which hold few
// candidates that agree only on three bytes; a 3-byte match is worth its bits
// only when near, so only the nearest is looked at, one 3-byte link back.
// Both hashes take the top bits of the bytes times an odd constant: every bit
// of the bytes reaches the hash, so distinct strings rarely share a chain.
// A position gets its 4-byte link once its four bytes are in the window and
// its 3-byte link once three are; the last of the data wait for the next run.
// Searches never read the missing links: a search at s with n >= 3 bytes
// reads links3[s] and chain entries only below s + n - 3.
constexpr uint32_t kHashMultiplier = 0x1E35A7BD;

[[gnu::always_inline]] inline uint32_t hashOf4(uint32_t bytes) {
    return (bytes * kHashMultiplier) >> (32 - std::countr_zero(kDeflateHashSize));
}
[[gnu::always_inline]] inline uint32_t hashOf3(uint32_t bytes) {
    return ((bytes & 0xFFFFFF) * kHashMultiplier) >> (32 - std::countr_zero(kDeflateHash3Size));
}

// Links position q behind the latest one with hash h. head < q; an empty head
// gives a distance above 65534 as well.
[[gnu::always_inline]] inline void linkPosition(uint16_t* links, int32_t* heads, uint32_t h,
                                                uint32_t q) {
    auto const p = static_cast<int32_t>(q);
    auto const distance = static_cast<uint32_t>(p - heads[h]);
    links[q] = static_cast<uint16_t>(distance < kDeflateChainNone ? distance : kDeflateChainNone);
    heads[h] = p;
}

// Links positions [from, to) into both tables, with their hashes h4 and h3.
[[gnu::always_inline]] inline void linkBoth(DeflateState& st, uint32_t q, uint32_t h4,
                                            uint32_t h3) {
    linkPosition(st.chain, st.heads, h4, q);
    linkPosition(st.links3, st.heads3, h3, q);
}

void linkRange(DeflateState& st, uint32_t from, uint32_t to) {
    uint8_t const* const win = st.window;
    for (uint32_t q = from; q < to; ++q) {
        uint32_t const bytes = deflateLoad32(win + q);
        linkBoth(st, q, hashOf4(bytes), hashOf3(bytes));
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with the hashes of eight positions at a time in AVX2 lanes; the
// links themselves go one by one, as a later position may meet an earlier
// one's head. Reads 16 bytes from each group's first position: the window
// slack covers the last group.
[[gnu::target("avx2")]] void linkRangeAvx2(DeflateState& st, uint32_t from, uint32_t to) {
    uint8_t const* const win = st.window;
    uint16_t* const chain = st.chain;
    uint16_t* const links3 = st.links3;
    int32_t* const heads = st.heads;
    int32_t* const heads3 = st.heads3;
    // Lane i holds the four bytes from position i: bytes i .. i + 3 of the
    // 16 loaded (both halves of the register hold the same 16).
    __m256i const spread = _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6,  //
                                            4, 5, 6, 7, 5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10);
    __m256i const multiplier = _mm256_set1_epi32(static_cast<int32_t>(kHashMultiplier));
    __m256i const low3 = _mm256_set1_epi32(0xFFFFFF);
    alignas(32) uint32_t h4[8];
    alignas(32) uint32_t h3[8];
    alignas(32) int32_t d4[8];
    alignas(32) int32_t d3[8];
    uint32_t q = from;
    for (; q + 8 <= to; q += 8) {
        __m128i const bytes16 = _mm_loadu_si128(reinterpret_cast<__m128i const*>(win + q));
        __m256i const v = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(bytes16), spread);
        __m256i const a = _mm256_srli_epi32(_mm256_mullo_epi32(v, multiplier),
                                            32 - std::countr_zero(kDeflateHashSize));
        __m256i const b =
            _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_and_si256(v, low3), multiplier),
                              32 - std::countr_zero(kDeflateHash3Size));
        _mm256_store_si256(reinterpret_cast<__m256i*>(h4), a);
        _mm256_store_si256(reinterpret_cast<__m256i*>(h3), b);
        // Distances to the heads, positive (an empty head lies far back);
        // packing them saturates them at 65535.
        for (uint32_t i = 0; i < 8; ++i) {
            auto const p = static_cast<int32_t>(q + i);
            d4[i] = p - heads[h4[i]];
            heads[h4[i]] = p;
            d3[i] = p - heads3[h3[i]];
            heads3[h3[i]] = p;
        }
        __m256i const e4 = _mm256_load_si256(reinterpret_cast<__m256i const*>(d4));
        __m256i const e3 = _mm256_load_si256(reinterpret_cast<__m256i const*>(d3));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(chain + q),
            _mm_packus_epi32(_mm256_castsi256_si128(e4), _mm256_extracti128_si256(e4, 1)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(links3 + q),
            _mm_packus_epi32(_mm256_castsi256_si128(e3), _mm256_extracti128_si256(e3, 1)));
    }
    linkRange(st, q, to);
}
#endif

// Gives positions below end4 their 4-byte link and those below end3 their
// 3-byte link (end3 = end4 + 1 but for the first bytes).
void insertPositions(DeflateState& st, uint32_t end4, uint32_t end3) {
    uint8_t const* const win = st.window;
    uint32_t q = st.hashEnd;
    // A position of the last run that had only its 3-byte link.
    for (; q < end4 && q < st.hash3End; ++q)
        linkPosition(st.chain, st.heads, hashOf4(deflateLoad32(win + q)), q);
    if (q < end4) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        if (st.wideHash)
            linkRangeAvx2(st, q, end4);
        else
#endif
            linkRange(st, q, end4);
        q = end4;
    }
    st.hashEnd = std::max(st.hashEnd, end4);
    for (q = std::max(q, st.hash3End); q < end3; ++q)
        linkPosition(st.links3, st.heads3, hashOf3(deflateLoad32(win + q)), q);
    st.hash3End = std::max(st.hash3End, end3);
}

// Links every position whose bytes have arrived.
void insertArrived(DeflateState& st) {
    uint32_t const end = st.appendBase + st.appendCount;
    if (end >= 2) insertPositions(st, end >= 3 ? end - 3 : 0, end - 2);
}

// The match finder over the hash chains. Candidate positions are signed: a
// chain link may point before the window base after a slide, and such a
// candidate ends the walk like one beyond the window size.
struct ChainMatcher {
    uint8_t const* win;
    uint16_t const* chain;
    uint16_t const* links3;
    uint32_t maxMatch;
    int32_t windowSize;
    uint32_t chainLimit;
    uint32_t nice;  // a match this long ends a search

    // The nearest 3-byte match at s: 3 with distM1 set, or 1.
    [[gnu::always_inline]] uint32_t nearest3(int32_t s, int32_t limit, uint32_t& distM1) const {
        int32_t const c = s - links3[s];
        if (c < limit || ((deflateLoad32(win + c) ^ deflateLoad32(win + s)) & 0xFFFFFF) != 0)
            return 1;
        distM1 = static_cast<uint32_t>(s - c - 1);
        return 3;
    }

    // Longest match at s with n bytes available. 1 for none, else >= 3 with
    // distM1 set; distM1 is cleared first.
    [[gnu::noinline]] uint32_t longest(int32_t s, uint32_t n, uint32_t& distM1) const {
        if (n < kDeflateMinMatch) {
            distM1 = 0;
            return 1;
        }
        if (n == kDeflateMinMatch) {
            distM1 = 0;
            return nearest3(s, std::max(0, s - windowSize), distM1);
        }
        return search(s, std::min(n, maxMatch), distM1);
    }

    // The same with at least 4 bytes available, of which maxlen count.
    [[gnu::always_inline]] uint32_t search(int32_t s, uint32_t maxlen, uint32_t& distM1) const {
        distM1 = 0;
        int32_t const limit = std::max(0, s - windowSize);
        int32_t left = static_cast<int32_t>(chainLimit);  // signed: a limit of 0 cannot wrap
        uint8_t const* const scan = win + s;
        uint32_t const scanStart = deflateLoad32(scan);
        int32_t c = s;
        uint32_t k;  // follow the chain of the 4 bytes at this offset in phase 2
        // Phase 0: the first candidate that agrees on the 4 bytes.
        for (;;) {
            c -= chain[c];
            if (c < limit) return nearest3(s, limit, distM1);
            --left;
            if (deflateLoad32(win + c) == scanStart) break;
            if (left <= 0) return nearest3(s, limit, distM1);
        }
        uint32_t best = extendMatch(scan, win + c, 4, maxlen);
        distM1 = static_cast<uint32_t>(s - c - 1);
        uint32_t const enough = std::min(maxlen, nice);
        if (best >= enough) return best;
        uint32_t scanEnd;  // the 4 bytes ending at offset best
        // Phase 1: the chain of the first 4 bytes. A candidate must agree on
        // them and on the four ending at offset best (the byte a longer match
        // needs). When the 4 bytes ending the match occur last further back
        // than the next candidate, their chain is the sparser one: every
        // longer match lies on it.
        if (int32_t const q = s + static_cast<int32_t>(best) - 3; q - chain[q] < c - chain[c]) {
            k = best - 3;
            goto phase2;
        }
        if (left <= 0) return best;
        scanEnd = deflateLoad32(scan + best - 3);
        for (;;) {
            c -= chain[c];
            if (c < limit) return best;
            uint8_t const* cand = win + c;
            --left;
            if (deflateLoad32(cand + best - 3) == scanEnd && deflateLoad32(cand) == scanStart) {
                uint32_t len = extendMatch(scan, cand, 4, maxlen);
                if (len > best) {
                    distM1 = static_cast<uint32_t>(s - c - 1);
                    if (len >= enough) return len;
                    best = len;
                    int32_t q = s + static_cast<int32_t>(len) - 3;
                    if (q - chain[q] < c - chain[c]) {
                        k = len - 3;
                        break;
                    }
                    scanEnd = deflateLoad32(scan + best - 3);
                }
            }
            if (left <= 0) return best;
        }
    phase2:
        // Phase 2: candidates aligned on the chain of the 4 bytes at offset k,
        // from s again.
        scanEnd = deflateLoad32(scan + best - 3);
        c = s;
        while (left > 0) {
            --left;
            c -= chain[c + static_cast<int32_t>(k)];
            if (c < limit) break;
            uint8_t const* cand = win + c;
            if (deflateLoad32(cand + best - 3) == scanEnd && deflateLoad32(cand) == scanStart) {
                uint32_t len = extendMatch(scan, cand, 4, maxlen);
                if (len > best) {
                    distM1 = static_cast<uint32_t>(s - c - 1);
                    if (len >= enough) return len;
                    // The 4 bytes at c + k and c + len - 4 are those at s
                    // plus the same: both chains lead on.
                    if (chain[c + static_cast<int32_t>(k)] <
                        chain[c + static_cast<int32_t>(len) - 4])
                        k = len - 4;
                    best = len;
                    scanEnd = deflateLoad32(scan + best - 3);
                }
            }
        }
        return best;
    }

    // A match longer than m (4 <= m) at s with n bytes available, following
    // the chain of the rarest 4 bytes within the first m + 1. Returns 1 when
    // fewer than m + 1 bytes are available, m when nothing longer exists; a
    // longer one sets distM1.
    [[gnu::noinline]] uint32_t longer(int32_t s, uint32_t m, uint32_t n, uint32_t& distM1) const {
        if (n < m + 1) return 1;
        return longerWithin(s, m, std::min(n, maxMatch), distM1);
    }

    // The same with more than m bytes available, of which maxlen count.
    [[gnu::always_inline]] uint32_t longerWithin(int32_t s, uint32_t m, uint32_t maxlen,
                                                 uint32_t& distM1) const {
        // Every 4-byte string of a longer match occurs at the same distance;
        // the one whose last occurrence lies furthest back has the fewest
        // candidates. On ties the later offset.
        uint32_t k = 0;
        uint32_t largest = 0;
        for (int32_t j = static_cast<int32_t>(m) - 3; j >= 0; --j) {
            uint32_t v = chain[s + j];
            if (v > largest) {
                largest = v;
                k = static_cast<uint32_t>(j);
            }
        }
        if (largest == kDeflateChainNone) return m;
        uint32_t best = m;
        uint32_t const enough = std::min(maxlen, nice);
        int32_t const limit = std::max(0, s - windowSize);
        int32_t left = static_cast<int32_t>(chainLimit);  // signed: a limit of 0 cannot wrap
        uint8_t const* const scan = win + s;
        uint32_t const scanStart4 = deflateLoad32(scan);
        uint32_t scanEnd4 = deflateLoad32(scan + best - 3);
        int32_t c = s;
        for (;;) {
            c -= chain[c + static_cast<int32_t>(k)];
            if (c < limit) break;
            uint8_t const* cand = win + c;
            if (deflateLoad32(cand + best - 3) == scanEnd4 && deflateLoad32(cand) == scanStart4) {
                uint32_t len = extendMatch(scan, cand, 4, maxlen);
                if (len > best) {
                    distM1 = static_cast<uint32_t>(s - c - 1);
                    if (len >= enough) return len;
                    uint32_t v = chain[c + static_cast<int32_t>(len) - 4];
                    if (v > largest) {
                        largest = v;
                        k = len - 4;
                    }
                    best = len;
                    scanEnd4 = deflateLoad32(scan + best - 3);
                }
            }
            if (--left <= 0) break;
        }
        return best;
    }
};

// The adaptive too-far threshold, after every non-final block of levels 2 to 9:
// the better the data compresses so far, the nearer a 3-byte match must be.
void updateTooFar(DeflateState& st) {
    uint64_t bits =
        (st.totalOut + static_cast<uint64_t>(st.outPtr - st.outStart)) * 8 + st.bitCount;
    uint64_t out = bits / 32 * 4;  // bytes of completed 32-bit words
    uint64_t in = st.totalIn;
    uint64_t saving = 0;
    if (in != 0 && in >= out) {
        while (out > 4294967) {
            out /= 2;
            in /= 2;
        }
        uint64_t ratio = out * 1000 / in;  // <= 1000 since in >= out
        saving = 1000 - ratio;
    }
    if (st.text)
        st.tooFar = 1u << (12 - static_cast<uint32_t>(7 * saving / 1000));  // 4096 .. 32
    else
        st.tooFar = 1u << (15 - static_cast<uint32_t>(saving / 400));  // 32768 .. 8192
}

// Moves every head back by s; one that falls before the base becomes empty.
// count is a multiple of 8.
void rebaseHeads(int32_t* heads, uint32_t count, int32_t s) {
    for (uint32_t i = 0; i < count; ++i) {
        int32_t const h = heads[i] - s;
        heads[i] = h < 0 ? kDeflateHeadNone : h;
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same eight heads at a time.
[[gnu::target("avx2")]] void rebaseHeadsAvx2(int32_t* heads, uint32_t count, int32_t s) {
    __m256i const by = _mm256_set1_epi32(s);
    __m256i const none = _mm256_set1_epi32(kDeflateHeadNone);
    __m256i const zero = _mm256_setzero_si256();
    for (uint32_t i = 0; i < count; i += 8) {
        auto* const at = reinterpret_cast<__m256i*>(heads + i);
        __m256i const h = _mm256_sub_epi32(_mm256_loadu_si256(at), by);
        _mm256_storeu_si256(at, _mm256_blendv_epi8(h, none, _mm256_cmpgt_epi32(zero, h)));
    }
}
#endif

// Moves the window back by the slide amount, keeping `keep` bytes of history
// and their chain links; heads that fall before the base become empty.
// On entry cur >= slideTrigger >= slide; on exit the data end, the append base
// and the free space have moved with the data.
void slideLazy(DeflateState& st) {
    uint32_t const slide = st.slide;
    uint32_t const end = static_cast<uint32_t>(st.cur) + st.pending;
    std::memmove(st.window, st.window + slide, st.keep);
    std::memmove(st.chain, st.chain + slide, st.keep * sizeof(uint16_t));
    std::memmove(st.links3, st.links3 + slide, st.keep * sizeof(uint16_t));
    int32_t const s = static_cast<int32_t>(slide);
    auto rebase = &rebaseHeads;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (st.wideHash) rebase = &rebaseHeadsAvx2;
#endif
    rebase(st.heads, kDeflateHashSize, s);
    rebase(st.heads3, kDeflateHash3Size, s);
    st.cur -= s;
    st.blockStart -= s;
    st.hashEnd -= slide;  // >= trigger - 3 > slide before
    st.hash3End -= slide;
    st.appendBase = end - slide;
    st.appendCount = 0;
    st.freeSpace = st.capacity - st.appendBase;
}

// The first compression run of levels 2 to 9 (or the flush, when nothing was
// compressed before): data type, parameters, chains for all pending bytes.
void blockStart(DeflateState& st) {
    DeflateLevel const& row = *st.row;
    if (!st.headsEmpty) {
        std::fill(st.heads, st.heads + kDeflateHashSize, kDeflateHeadNone);
        std::fill(st.heads3, st.heads3 + kDeflateHash3Size, kDeflateHeadNone);
    }
    st.firstBlock = false;
    st.totalIn = st.pending;
    st.slideTrigger = kDeflateSlideTrigger;
    st.text = qzget_data_type(st.window + st.cur, st.pending) != 0;
    st.tooFar = st.text ? 256 : 16384;
    st.distSlack = st.text ? 2048 : 512;
    st.lazyThreshold = st.text ? row.lazyText : row.lazyBinary;
    st.symLimit = st.text ? kDeflateSymbolLimitText : kDeflateSymbolLimitBinary;
    st.chainLimit = row.chainLimit;
    if (st.type == kDeflateTypeDeflate) {
        st.keep = kDeflateKeep;
        st.slide = kDeflateSlide;
    } else {
        st.keep = row.deflate64History + 258;
        st.slide = kDeflate64SlideBase - row.deflate64History;
    }
    insertArrived(st);
    st.needSearch = true;
    st.nextMatch = 1;
}

void startLazyRun(DeflateState& st) {
    if (st.firstBlock) {
        blockStart(st);
    } else {
        insertArrived(st);
        st.totalIn += st.appendCount;
    }
    st.appendBase += st.appendCount;
    st.appendCount = 0;
}

// A deflate level's search settings as compile-time constants, the fields of
// its row with their meanings there; a chain limit of 0 stands for none, and
// the loop then reads the row.
struct LazyFixed {
    uint32_t chainLimit;
    uint32_t niceLength;
    uint32_t aheadLimit;
    bool aheadAll;
};

// Lazy steps at levels 2 to 9. At each position: the current match m (a fresh
// search, or the look-ahead of the previous step), then unless m reaches the
// lazy threshold the match one position ahead n; the byte goes out as a literal
// when the later match is clearly better, else m goes out.
//
// With Fixed settings the loop is one deflate level's own (not Deflate64's:
// the longest match and the window are deflate's), and the compiler folds
// the constants into it: fewer instructions per position, the same bytes.
template <LazyFixed Fixed>
DeflateRunStop runLazyAt(DeflateState& st, bool stopAtSlide, bool stopAtBlock) {
    constexpr bool fixed = Fixed.chainLimit != 0;
    uint8_t const* const win = st.window;
    DeflateLevel const& row = *st.row;
    uint32_t const maxMatch = fixed ? kDeflateMaxMatch[kDeflateTypeDeflate] : st.maxMatch;
    uint32_t const niceLength = fixed ? Fixed.niceLength : row.niceLength;
    uint32_t const nice = niceLength != 0 ? niceLength : maxMatch;
    int32_t const windowSize =
        fixed ? static_cast<int32_t>(kDeflateMaxDistance[kDeflateTypeDeflate]) : st.windowSize;
    uint32_t const chainLimit = fixed ? Fixed.chainLimit : st.chainLimit;
    ChainMatcher const mt{win, st.chain, st.links3, maxMatch, windowSize, chainLimit, nice};
    // The look-ahead search for a longer match, and (aheadAll) for any match.
    uint32_t const aheadLimit = fixed ? Fixed.aheadLimit : row.aheadLimit;
    ChainMatcher ahead = mt;
    if (aheadLimit != 0) ahead.chainLimit = aheadLimit;
    ChainMatcher const& aheadAny = (fixed ? Fixed.aheadAll : row.aheadAll) ? ahead : mt;
    uint32_t const lazy = st.lazyThreshold;
    uint32_t const slack = st.distSlack;
    uint32_t const limit = st.symLimit;
    int32_t const trigger = static_cast<int32_t>(st.slideTrigger);
    int32_t cur = st.cur;
    uint32_t pending = st.pending;
    uint32_t nextMatch = st.nextMatch;
    uint32_t dist = st.matchDist;
    bool needSearch = st.needSearch;
    uint32_t tooFar = st.tooFar;
    SymbolWriter sy(st);
    auto save = [&] {
        st.cur = cur;
        st.pending = pending;
        st.nextMatch = nextMatch;
        st.matchDist = dist;
        st.needSearch = needSearch;
        sy.save();
    };

    // While both this position and the next have more than a longest match
    // and its 4 bytes ahead, the searches need no test of the data end (and
    // find what the tested ones find).
    uint32_t const hotPending = maxMatch + 5;

    DeflateRunStop stop = DeflateRunStop::Drained;
    while (pending != 0) {
        bool const hot = pending >= hotPending;
        uint32_t m = nextMatch;
        if (needSearch) m = hot ? mt.search(cur, maxMatch, dist) : mt.longest(cur, pending, dist);
        uint32_t const d = dist;
        uint32_t n;
        if (m >= lazy)
            n = m;
        else if (m < 4)
            n = hot ? aheadAny.search(cur + 1, maxMatch, dist)
                    : aheadAny.longest(cur + 1, pending - 1, dist);
        else
            n = hot ? ahead.longerWithin(cur + 1, m, maxMatch, dist)
                    : ahead.longer(cur + 1, m, pending - 1, dist);
        nextMatch = n;
        bool const literal =
            m == 1 || n > m + 1 || (m == 3 && d >= tooFar) || (n == m + 1 && dist < d + slack);
        if (literal) {
            sy.literal(win[cur]);
            ++cur;
            --pending;
            needSearch = false;  // n is the next position's match
        } else {
            sy.match(m, d);
            cur += static_cast<int32_t>(m);
            pending -= m;
            needSearch = true;
        }
        bool wrote = false;
        if (sy.endSymbol(limit)) {
            save();
            deflateWriteBlock(st, false);
            updateTooFar(st);
            tooFar = st.tooFar;
            sy.load();
            sy.newGroup();
            wrote = true;
        }
        bool const slid = cur >= trigger;
        if (slid) {
            save();
            slideLazy(st);
            cur = st.cur;
        }
        if (runStops(slid && stopAtSlide, wrote && stopAtBlock, stop)) break;
    }
    save();
    return stop;
}

// ---------------------------------------------------------------------------
// Level 1: one hash probe of 4 bytes into a bucket of the two latest offsets,
// greedy, minimum match 4, no chains. The positions where a symbol starts are
// hashed, and a few at each end of a match.

// The bucket of the 4 bytes at b: the top bits of their product with an odd
// constant, which every bit of the four bytes reaches (a sum of shifted
// halves drops bits of the second and fourth byte, and strings that differ
// there meet in one bucket and push out each other's candidates).
template <uint32_t Type>
[[gnu::always_inline]] inline uint32_t hashOf4Fast(uint32_t bytes) {
    constexpr uint32_t kMultiplier = 0x1E35A7BD;
    return (bytes * kMultiplier) >> (32 - kDeflateFastHashBits[Type]);
}

// Hashes positions first .. end - 1 into their buckets, oldest first.
template <uint32_t Type>
[[gnu::always_inline]] inline void hashFastRange(uint8_t const* win, uint16_t* buckets,
                                                 uint32_t first, uint32_t end) {
    for (uint32_t q = first; q < end; ++q) {
        uint32_t const h = hashOf4Fast<Type>(deflateLoad32(win + q));
        buckets[2 * h + 1] = buckets[2 * h];
        buckets[2 * h] = static_cast<uint16_t>(q + 1);
    }
}

// Puts position cur into the bucket of its 4 bytes `head` and gives the
// longer match of the bucket's two earlier positions within the window: 0 for
// none (or fewer than 4 bytes allowed), else 4 to maxlen with its offset in
// from.
template <uint32_t Type>
[[gnu::always_inline]] inline uint32_t probeBucket(uint8_t const* win, uint16_t* buckets,
                                                   uint32_t head, int32_t cur, uint32_t maxlen,
                                                   uint32_t& from) {
    uint16_t* const bucket = buckets + 2 * hashOf4Fast<Type>(head);
    uint32_t const newest = bucket[0];
    uint32_t const older = bucket[1];
    bucket[1] = static_cast<uint16_t>(newest);
    bucket[0] = static_cast<uint16_t>(cur + 1);
    // Deflate's buffer holds more than its window: an offset + 1 of at most
    // cur - window is too far. Deflate64's buffer holds no more than its window.
    constexpr bool bounded = Type == kDeflateTypeDeflate;
    constexpr auto window = static_cast<int32_t>(kDeflateMaxDistance[Type]);
    auto const near = [cur](uint32_t entry) {
        return !bounded || static_cast<int32_t>(entry) + window > cur;
    };
    if (newest == kDeflateFastEmpty || maxlen < 4 || !near(newest)) return 0;
    uint8_t const* const p = win + cur;
    uint32_t len = 0;
    uint8_t const* const a = win + newest - 1;
    if (deflateLoad32(a) == head) {
        len = extendMatch(p, a, 4, maxlen);
        from = newest - 1;
    }
    uint8_t const* const b = win + older - 1;
    if (older != kDeflateFastEmpty && near(older) && deflateLoad32(b) == head) {
        uint32_t const lenB = extendMatch(p, b, 4, maxlen);
        if (lenB > len) {
            len = lenB;
            from = older - 1;
        }
    }
    return len;
}

template <uint32_t Type>
void startFastRunOf(DeflateState& st) {
    if (st.firstBlock) {
        std::memset(st.buckets, 0, (2u << kDeflateFastHashBits[Type]) * sizeof(uint16_t));
        st.slideTrigger = kDeflateFastTrigger[Type];
        st.firstBlock = false;
        // A primed area: every position of the preceding data is a candidate.
        // The last three read the first bytes of the data, which are in.
        hashFastRange<Type>(st.window, st.buckets, 0, static_cast<uint32_t>(st.cur));
    }
    // Positions of the last run that waited for their fourth byte.
    hashFastRange<Type>(st.window, st.buckets, st.fastDeferFrom, st.fastDeferEnd);
    st.fastDeferFrom = st.fastDeferEnd = 0;
    st.appendBase += st.appendCount;
    st.appendCount = 0;
}

void startFastRun(DeflateState& st) {
    if (st.type == kDeflateTypeDeflate)
        startFastRunOf<kDeflateTypeDeflate>(st);
    else
        startFastRunOf<kDeflateTypeDeflate64>(st);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Level 1's bucket entries less slide, down to 0 (empty), sixteen at a time;
// returns how many were done.
[[gnu::target("avx2")]] uint32_t slideBucketsAvx2(uint16_t* b, uint32_t entries, uint16_t slide) {
    __m256i const by = _mm256_set1_epi16(static_cast<int16_t>(slide));
    uint32_t i = 0;
    for (; i + 16 <= entries; i += 16) {
        auto* const at = reinterpret_cast<__m256i*>(b + i);
        _mm256_storeu_si256(at, _mm256_subs_epu16(_mm256_loadu_si256(at), by));
    }
    return i;
}
#endif

// On entry cur > the trigger. Keeps the rest of the buffer from the slide
// point on: the type's history and the longest match behind the trigger.
void slideFast(DeflateState& st) {
    uint32_t const slide = kDeflateFastSlide[st.type];
    uint32_t const end = static_cast<uint32_t>(st.cur) + st.pending;
    std::memmove(st.window, st.window + slide, st.capacity - slide);
    uint16_t* const b = st.buckets;
    uint32_t const entries = 2u << kDeflateFastHashBits[st.type];
    // Entries hold offset + 1: those below the slide become empty (0) by a
    // saturating subtraction, eight at a time.
    uint32_t i = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (st.wideHash) i = slideBucketsAvx2(b, entries, static_cast<uint16_t>(slide));
#endif
#if defined(__SSE2__)
    __m128i const by = _mm_set1_epi16(static_cast<int16_t>(slide));
    for (; i + 8 <= entries; i += 8) {
        auto* const at = reinterpret_cast<__m128i*>(b + i);
        _mm_storeu_si128(at, _mm_subs_epu16(_mm_loadu_si128(at), by));
    }
#endif
    for (; i < entries; ++i) {
        uint16_t const v = b[i];
        b[i] = static_cast<uint16_t>(v > slide ? v - slide : 0);
    }
    st.cur -= static_cast<int32_t>(slide);
    st.blockStart -= static_cast<int32_t>(slide);
    st.appendBase = end - slide;
    st.appendCount = 0;
    st.freeSpace = st.capacity - st.appendBase;
}

// Level 1's step between probes grows by one every 32 probes without a match,
// up to 64 positions passed over.
constexpr uint32_t kFastSkipShift = 5;
constexpr uint32_t kFastSkipMax = 64;
constexpr uint32_t kFastMissesMax = kFastSkipMax << kFastSkipShift;

// Positions hashed at each end of a match by level 1 of both types.
constexpr uint32_t kFastHashedAtEnds = 8;

// One loop per type, so that the type's constants fold into it.
template <uint32_t Type>
DeflateRunStop runFast(DeflateState& st, bool stopAtSlide, bool stopAtBlock) {
    uint8_t const* const win = st.window;
    uint16_t* const buckets = st.buckets;
    uint32_t const maxMatch = kDeflateMaxMatch[Type];
    uint32_t const limit = st.symLimit;
    uint32_t const hashedAtEnds = kFastHashedAtEnds;
    int32_t const trigger = static_cast<int32_t>(st.slideTrigger);
    int32_t cur = st.cur;
    uint32_t pending = st.pending;
    SymbolWriter sy(st);
    uint32_t misses = st.fastMisses;
    uint32_t stride = st.fastStride;
    auto save = [&] {
        st.cur = cur;
        st.pending = pending;
        st.fastMisses = misses;
        st.fastStride = stride;
        sy.save();
    };

    // Deflate's offsets stay below 65535 and fit 16 bits before a slide as
    // after it; Deflate64 hashes inside a match only after the slide.
    constexpr bool direct = Type == kDeflateTypeDeflate;
    uint32_t const hotPending = maxMatch + 4;

    // Data that does not compress: after 32 probes without a match only every
    // second position is probed, after 64 every third, and so on; positions
    // passed over go out as literals but are still hashed, so that a repeat
    // of them is found by whichever position probes it. A match starts the
    // count again. The count follows the symbols alone (kept in the state
    // between runs), so where runs end does not change the output.
    auto probe = [&](uint32_t head, uint32_t maxlen, uint32_t& from) -> uint32_t {
        if (stride != 0) {
            --stride;
            uint16_t* const bucket = buckets + 2 * hashOf4Fast<Type>(head);
            bucket[1] = bucket[0];
            bucket[0] = static_cast<uint16_t>(cur + 1);
            return 0;
        }
        // misses stops at kFastMissesMax, where the step is largest.
        stride = misses >> kFastSkipShift;
        misses += misses < kFastMissesMax;
        return probeBucket<Type>(win, buckets, head, cur, maxlen, from);
    };

    DeflateRunStop stop = DeflateRunStop::Drained;
    while (pending != 0) {
        if (direct && pending >= hotPending) {
            // Far from the data end: a match may take the longest length and
            // every position inside it has its four bytes. The steps run
            // without a test of the data end until the current position
            // passes the last one that far from it, or the trigger; nothing
            // but the symbols is stored on the way.
            int32_t const dataEnd = cur + static_cast<int32_t>(pending);
            int32_t const last = std::min(trigger, dataEnd - static_cast<int32_t>(hotPending));
            bool wrote = false;
            do {
                uint32_t const head = deflateLoad32(win + cur);
                // The next position's bucket, wanted when this one is a literal.
                __builtin_prefetch(buckets + 2 * hashOf4Fast<Type>(deflateLoad32(win + cur + 1)),
                                   1);
                uint32_t from = 0;
                uint32_t const len = probe(head, maxMatch, from);
                if (len != 0) {
                    misses = 0;
                    sy.match(len, static_cast<uint32_t>(cur) - from - 1);
                    auto const q = static_cast<uint32_t>(cur);
                    if (len <= 2 * hashedAtEnds) {
                        hashFastRange<Type>(win, buckets, q + 1, q + len);
                    } else {
                        hashFastRange<Type>(win, buckets, q + 1, q + hashedAtEnds);
                        hashFastRange<Type>(win, buckets, q + len - hashedAtEnds, q + len);
                    }
                    cur += static_cast<int32_t>(len);
                } else {
                    sy.literal(head & 0xFF);
                    ++cur;
                }
                wrote = sy.endSymbol(limit);
            } while (!wrote && cur <= last);
            pending = static_cast<uint32_t>(dataEnd - cur);
            if (!wrote && cur <= trigger) continue;
            if (wrote) {
                save();
                deflateWriteBlock(st, false);
                sy.load();
                sy.newGroup();
            }
            bool slid = false;
            if (cur > trigger) {
                save();
                slideFast(st);
                cur = st.cur;
                slid = true;
            }
            if (runStops(slid && stopAtSlide, wrote && stopAtBlock, stop)) break;
            continue;
        }
        uint8_t const* const p = win + cur;
        // Offsets + 1 fit 16 bits: a symbol starts at cur <= windowSize <=
        // 65534.
        uint32_t from = 0;
        uint32_t const len = probe(deflateLoad32(p), std::min(pending, maxMatch), from);
        // The first and the last few positions inside a match are hashed too
        // (the last ones keep candidates recent: a run goes on at distance 1),
        // but only after this step's slide, when their offsets fit 16 bits.
        int32_t matchStart = cur;
        uint32_t headEnd = 0, tailStart = 0;
        if (len >= 4) {
            misses = 0;
            sy.match(len, static_cast<uint32_t>(cur) - from - 1);
            headEnd = std::min(hashedAtEnds, len);
            tailStart = std::max(headEnd, len - std::min(hashedAtEnds, len));
            cur += static_cast<int32_t>(len);
            pending -= len;
        } else {
            sy.literal(*p);
            ++cur;
            --pending;
        }
        bool wrote = false;
        if (sy.endSymbol(limit)) {
            save();
            deflateWriteBlock(st, false);
            sy.load();
            sy.newGroup();
            wrote = true;
        }
        bool slid = false;
        if (cur > trigger) {
            save();
            int32_t const before = cur;
            slideFast(st);
            cur = st.cur;
            matchStart -=
                before - cur;  // below 0 when a long Deflate64 match began before the slide
            slid = true;
        }
        // Positions that the slide dropped (below 0 now) are not hashed. A
        // hashed position needs 4 bytes of data: the last 3 of a match that
        // reaches the end of a full window wait for the next run.
        int32_t const hashLimit = cur + static_cast<int32_t>(pending) - 3;
        bool const runEnds = slid && stopAtSlide;
        auto hashInMatch = [&](uint32_t first, uint32_t end) {
            int32_t const lo = std::max(matchStart + static_cast<int32_t>(first), 0);
            int32_t const hi = matchStart + static_cast<int32_t>(end);
            int32_t const ready = std::min(hi, hashLimit);
            if (lo < ready)
                hashFastRange<Type>(win, buckets, static_cast<uint32_t>(lo),
                                    static_cast<uint32_t>(ready));
            int32_t const waitFrom = std::max(lo, hashLimit);
            if (runEnds && waitFrom < hi) {
                // Head and tail cut parts touch: the cut lies within the last 3.
                if (st.fastDeferEnd == st.fastDeferFrom)
                    st.fastDeferFrom = static_cast<uint32_t>(waitFrom);
                st.fastDeferEnd = static_cast<uint32_t>(hi);
            }
        };
        if (len >= 4) {
            hashInMatch(1, headEnd);
            hashInMatch(tailStart, len);
        }
        if (runStops(slid && stopAtSlide, wrote && stopAtBlock, stop)) break;
    }
    save();
    return stop;
}

// Deflate's levels 2 to 6 have loops of their own; the others and Deflate64
// share the one that reads the row.
constexpr LazyFixed kFixed2{2, 0, 0, false};
constexpr LazyFixed kFixed3{4, 0, 0, false};
constexpr LazyFixed kFixed4{8, 0, 0, false};
constexpr LazyFixed kFixed5{24, 32, 12, true};
constexpr LazyFixed kFixed6{32, 48, 16, true};
template <LazyFixed Fixed>
constexpr DeflateStrategy kLazyStrategyAt{
    &startLazyRun, &runLazyAt<Fixed>, {kDeflateWindowCapacity, kDeflateWindowCapacity}};
constexpr DeflateStrategy const& kLazyStrategy = kLazyStrategyAt<LazyFixed{}>;
template <uint32_t Type>
constexpr DeflateStrategy kFastStrategyAt{
    &startFastRun, &runFast<Type>, {kDeflateFastCapacity[0], kDeflateFastCapacity[1]}};

// The levels, one table per type: lazy threshold for text and binary data,
// candidates per search, history kept by a Deflate64 slide, whether blocks
// skip the size check, and the search's stopping length and look-ahead
// candidates (0: the longest match; as many as the search). A level with a
// loop of its own names it in its strategy.
//
// Deflate's levels 2 to 4 examine half of Deflate64's candidates (2, 4 and
// 8), level 3 looks ahead as little as level 2 and level 4 past shorter
// matches of binary data: about 1 to 4 % larger output for 5 to 25 % more
// speed. Its levels 5 and 6 stop a search at a good match, examine fewer
// candidates and fewer again when looking ahead: about 0.2 to 0.7 % larger
// output for 10 to 25 % more speed. Deflate64 keeps the full searches, and so
// its bytes.
constexpr DeflateLevel kLevels[2][9] = {
    {
        // Deflate64
        {&kFastStrategyAt<kDeflateTypeDeflate64>, 0, 0, 0, 0, true, 0, 0, false},
        {&kLazyStrategy, 4, 4, 4, 32768, true, 0, 0, false},
        {&kLazyStrategy, 6, 6, 8, 32768, false, 0, 0, false},
        {&kLazyStrategy, 8, 8, 16, 49152, false, 0, 0, false},
        {&kLazyStrategy, 15, 13, 40, 65536, false, 0, 0, false},
        {&kLazyStrategy, 30, 25, 75, 65536, false, 0, 0, false},
        {&kLazyStrategy, 60, 50, 100, 65536, false, 0, 0, false},
        {&kLazyStrategy, 125, 100, 512, 65536, false, 0, 0, false},
        {&kLazyStrategy, 160, 150, 1500, 65536, false, 0, 0, false},
    },
    {
        // Deflate (the Deflate64 history column is unused)
        {&kFastStrategyAt<kDeflateTypeDeflate>, 0, 0, 0, 0, true, 0, 0, false},
        {&kLazyStrategyAt<kFixed2>, 4, 4, 2, 0, true, 0, 0, false},
        {&kLazyStrategyAt<kFixed3>, 4, 4, 4, 0, false, 0, 0, false},
        {&kLazyStrategyAt<kFixed4>, 6, 5, 8, 0, false, 0, 0, false},
        {&kLazyStrategyAt<kFixed5>, 15, 13, 24, 0, false, 32, 12, true},
        {&kLazyStrategyAt<kFixed6>, 30, 25, 32, 0, false, 48, 16, true},
        {&kLazyStrategy, 60, 50, 100, 0, false, 0, 0, false},
        {&kLazyStrategy, 125, 100, 512, 0, false, 0, 0, false},
        {&kLazyStrategy, 160, 150, 1500, 0, false, 0, 0, false},
    },
};

// A level's own loop must have the settings of its row.
template <LazyFixed Fixed>
constexpr bool lazyLoopMatches(uint32_t level) {
    DeflateLevel const& row = kLevels[kDeflateTypeDeflate][level - 1];
    return row.strategy == &kLazyStrategyAt<Fixed> && row.chainLimit == Fixed.chainLimit &&
           row.niceLength == Fixed.niceLength && row.aheadLimit == Fixed.aheadLimit &&
           row.aheadAll == Fixed.aheadAll;
}
static_assert(lazyLoopMatches<kFixed2>(2) && lazyLoopMatches<kFixed3>(3) &&
              lazyLoopMatches<kFixed4>(4) && lazyLoopMatches<kFixed5>(5) &&
              lazyLoopMatches<kFixed6>(6));

// Runs compression on a full window until it slides; the slide gives free
// space again. A run on a full window always ends with a slide: the trigger
// lies before the buffer end and no step passes the end of the data.
void compressFullWindow(DeflateState& st) {
    DeflateStrategy const& strategy = *st.row->strategy;
    strategy.startRun(st);
    strategy.run(st, true, false);
}

// Empties the heads of every hash met among positions [0, end), given their
// links: a hash's first position found its head empty, so its link is 65535
// (later positions of the same hash may be 65535 too, when far). Eight links
// are checked at a time; only those positions are hashed.
template <typename Hash>
void emptyFirstHeads(uint16_t const* links, int32_t* heads, uint32_t end, Hash hash) {
    uint32_t q = 0;
#if defined(__SSE2__)
    __m128i const none = _mm_set1_epi16(static_cast<int16_t>(kDeflateChainNone));
    for (; q + 8 <= end; q += 8) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(links + q));
        // Two mask bits per link.
        auto mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, none)));
        while (mask != 0) {
            heads[hash(q + static_cast<uint32_t>(std::countr_zero(mask)) / 2)] = kDeflateHeadNone;
            mask &= mask - 1;
            mask &= mask - 1;
        }
    }
#endif
    for (; q < end; ++q)
        if (links[q] == kDeflateChainNone) heads[hash(q)] = kDeflateHeadNone;
}

// Streams at most this long have the heads they set emptied by the next
// reset, found through their links; longer ones (and any that slid) leave them to the fill
// of the next first run, which costs less there.
constexpr uint64_t kRehashEmptyLimit = 16384;
constexpr uint32_t kRefillHeads3From = 2048;

// On entry st is the state an earlier layout left, with its window. Empties
// the heads that its last stream set, when that is cheaper than the fill,
// and tells whether every head is empty now. Every head a lazy run sets is
// the latest position of its hash below hashEnd (4-byte) or hash3End
// (3-byte), the window still holds those positions' bytes and the links
// of a stream this short are all still in place; level 1's
// buckets share the heads' memory, so after it only the fill empties them.
bool emptyHeadsOfLastRun(DeflateState& st) {
    if (st.firstBlock) return st.headsEmpty;  // no run touched them since
    if (st.row->strategy->startRun == &startFastRun || st.totalIn > kRehashEmptyLimit) return false;
    uint8_t const* const win = st.window;
    emptyFirstHeads(st.chain, st.heads, st.hashEnd,
                    [win](uint32_t q) { return hashOf4(deflateLoad32(win + q)); });
    // The 3-byte heads are few: past a few thousand positions filling them
    // costs less than finding the ones set.
    if (st.hash3End > kRefillHeads3From) {
        std::fill(st.heads3, st.heads3 + kDeflateHash3Size, kDeflateHeadNone);
    } else {
        emptyFirstHeads(st.links3, st.heads3, st.hash3End,
                        [win](uint32_t q) { return hashOf3(deflateLoad32(win + q)); });
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the stream interface.

bool deflateLayout(void* work, QzEngineWriteFn write, void* context, unsigned int level,
                   unsigned int type, bool again) {
    if (!work || level < 1 || level > 9 || type > 1) return false;
    DeflateState* const stp = deflateStateOf(work);
    bool const headsEmpty = again && emptyHeadsOfLastRun(*stp);
    std::memset(static_cast<void*>(stp), 0, sizeof(DeflateState));
    stp->headsEmpty = headsEmpty;
    DeflateState& st = *stp;
    uint8_t* const base = reinterpret_cast<uint8_t*>(stp);
    st.symbols = base + kDeflateSymbolsOffset;
    st.heads = reinterpret_cast<int32_t*>(base + kDeflateHeadsOffset);
    st.buckets = reinterpret_cast<uint16_t*>(base + kDeflateHeadsOffset);
    st.heads3 = reinterpret_cast<int32_t*>(base + kDeflateHeads3Offset);
    st.chain = reinterpret_cast<uint16_t*>(base + kDeflateChainOffset);
    st.links3 = reinterpret_cast<uint16_t*>(base + kDeflateLinks3Offset);
    st.window = base + kDeflateWindowOffset;
    st.outStart = base + kDeflateOutOffset;
    st.outEnd = st.outStart + kDeflateOutCapacity;
    st.outPtr = st.outStart;

    st.row = &kLevels[type][level - 1];
    st.write = write;
    st.context = context;
    st.type = type;
    st.maxMatch = kDeflateMaxMatch[type];
    st.windowSize = static_cast<int32_t>(kDeflateMaxDistance[type]);
    st.capacity = st.row->strategy->capacity[type];
    st.freeSpace = st.capacity;

    // The heads (or buckets) are emptied by the first compression run.
    // Bytes past the data that comparisons and hashes may read.
    std::memset(st.window + st.capacity, 0, kDeflateWindowSlack);
    std::memset(st.window + kDeflateWindowCapacity, 0, kDeflateWindowSlack);

    st.symLimit = kDeflateSymbolLimitText;
    st.flagWord = 1;
    st.flagSlot = 0;
    st.symPos = 2;
    st.firstBlock = true;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    st.wideHash = __builtin_cpu_supports("avx2");
    st.wideBits = __builtin_cpu_supports("bmi2");
#endif
    st.needSearch = true;
    st.nextMatch = 1;
    return true;
}

uint32_t deflateAppend(DeflateState& st, uint8_t const* data, uint32_t count) {
    uint32_t const k = std::min(count, st.freeSpace);
    // An empty write may come without data.
    if (k != 0) std::memcpy(st.window + st.appendBase + st.appendCount, data, k);
    st.pending += k;
    st.freeSpace -= k;
    st.appendCount += k;
    return k;
}

void deflateStartFinish(DeflateState& st) {
    // The data end lies at most at the capacity; the slack follows it.
    std::memset(st.window + st.appendBase + st.appendCount, 0, 8);
    st.row->strategy->startRun(st);
}

namespace {

// Closes the last group: gives back a slot that got no symbol, else moves the
// group's first symbol to bit 15 (the mark above the group's symbols shows
// how many it holds).
void closeLastGroup(DeflateState& st) {
    if (st.flagWord == 1) {
        st.symPos -= 2;
    } else {
        uint32_t const symbols = 31 - static_cast<uint32_t>(std::countl_zero(st.flagWord));
        deflateStore16(st.symbols + st.flagSlot,
                       static_cast<uint16_t>(st.flagWord << (16 - symbols)));
    }
}

// Pads to a byte and stores every bit left; the data is finished.
void padAndEnd(DeflateState& st) {
    st.bitCount = (st.bitCount + 7) & ~7u;
    deflateStore64(st.outPtr, st.bitBuf);
    st.outPtr += st.bitCount >> 3;
    st.bitBuf = 0;
    st.bitCount = 0;
    st.finished = true;
}

}  // namespace

void deflateFinalBlock(DeflateState& st) {
    closeLastGroup(st);
    deflateWriteBlock(st, true);
    padAndEnd(st);
}

void deflateSyncBlock(DeflateState& st) {
    closeLastGroup(st);
    // An empty symbol buffer holds no input: the stored block alone ends it.
    if (st.symPos != 0) {
        deflateWriteBlock(st, false);
    } else if (st.write && st.outEnd - st.outPtr < static_cast<ptrdiff_t>(kDeflateBlockReserve)) {
        deflateFlushOutput(st);
    }
    // The empty stored block: 3 header bits of 0, padding, LEN 0 and NLEN
    // FFFF. Fewer than 8 bits wait, so at most 48 are held.
    st.bitCount = (st.bitCount + 3 + 7) & ~7u;
    st.bitBuf |= uint64_t{0xFFFF0000} << st.bitCount;
    st.bitCount += 32;
    padAndEnd(st);
}

void deflateFlushOutput(DeflateState& st) {
    auto const size = static_cast<uint32_t>(st.outPtr - st.outStart);
    if (!st.write || size == 0) return;
    st.write(st.outStart, size, st.context);
    st.totalOut += size;
    st.outPtr = st.outStart;
}

// ---------------------------------------------------------------------------
// Block interface.

unsigned int qzGetDeflateBufferSize() {
    return static_cast<unsigned int>(kDeflateWorkAreaSize);
}

int qzdeflate_reset(QzEngineWriteFn write, void* work, void* context, unsigned int level,
                    unsigned int type) {
    if (!write) return 1;
    return deflateLayout(work, write, context, level, type, false) ? 0 : 1;
}

int qzdeflate_restart(QzEngineWriteFn write, void* work, void* context, unsigned int level,
                      unsigned int type) {
    if (!write) return 1;
    return deflateLayout(work, write, context, level, type, true) ? 0 : 1;
}

int qzdeflate_write(void* work, void const* data, unsigned int count) {
    if (!work) return 1;
    DeflateState& st = *deflateStateOf(work);
    if (st.finished || (!data && count != 0)) return 1;
    auto const* bytes = static_cast<uint8_t const*>(data);
    while (count != 0) {
        uint32_t const k = deflateAppend(st, bytes, count);
        bytes += k;
        count -= k;
        if (st.freeSpace == 0) compressFullWindow(st);
    }
    return 0;
}

namespace {

int finishData(void* work, void (*endBlock)(DeflateState&)) {
    if (!work) return 1;
    DeflateState& st = *deflateStateOf(work);
    if (st.finished) return 1;
    deflateStartFinish(st);
    st.row->strategy->run(st, false, false);
    endBlock(st);
    deflateFlushOutput(st);
    return 0;
}

}  // namespace

int qzdeflate_flush(void* work) {
    return finishData(work, &deflateFinalBlock);
}

int qzdeflate_flush_sync(void* work) {
    return finishData(work, &deflateSyncBlock);
}

int qzdeflate_prime(void* work, void const* data, unsigned int count) {
    if (!work) return 1;
    DeflateState& st = *deflateStateOf(work);
    // Only a fresh area: nothing appended, compressed or primed yet.
    if (st.finished || !st.firstBlock || st.appendCount != 0 || st.cur != 0 ||
        (!data && count != 0))
        return 1;
    auto const window = static_cast<uint32_t>(st.windowSize);
    uint32_t const n = std::min(count, window);
    auto const* bytes = static_cast<uint8_t const*>(data) + (count - n);
    // The bytes stand in the window as data already compressed: appended (so
    // the first run links them into the chains), passed by the current
    // position, and outside the first block.
    deflateAppend(st, bytes, n);
    st.pending = 0;
    st.cur = static_cast<int32_t>(n);
    st.blockStart = st.cur;
    return 0;
}

int qzdeflate(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context,
              unsigned int level, unsigned int type) {
    if (!read || qzdeflate_reset(write, work, context, level, type) != 0) return 1;
    DeflateState& st = *deflateStateOf(work);
    for (;;) {
        uint8_t* const at = st.window + st.appendBase + st.appendCount;
        uint32_t got = read(at, st.freeSpace, context);
        if (got == 0) break;
        got = std::min(got, st.freeSpace);  // a reader giving more than asked is cut short
        st.pending += got;
        st.freeSpace -= got;
        st.appendCount += got;
        if (st.freeSpace == 0) compressFullWindow(st);
    }
    return qzdeflate_flush(work);
}

int qzget_data_type(void const* data, unsigned int length) {
    if (length == 0) return 1;
    auto const* p = static_cast<uint8_t const*>(data);
    uint32_t n = length;
    if (length >= 12288) {
        p += 10240;
        n = 2048;
    } else if (length > 2048) {
        n = 2048;
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        sum += kByteWeights.w[p[i]];
        if (sum > 255) return 0;
    }
    return 1;
}

void FlushOut(void* work) {
    if (!work) return;
    deflateFlushOutput(*deflateStateOf(work));
}
