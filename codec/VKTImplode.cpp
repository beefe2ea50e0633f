#include "codec/VKTImplode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/VKTImplodeFormat.h"
#include "codec/VKTImplodeState.h"

namespace vkt {

namespace {

constexpr uint32_t kBlockWorkSize = 36330;
static_assert(kImplodeWorkSize <= kBlockWorkSize);

// Every match length's item head: flag 1, length code and extra bits,
// packed together.
struct Entry {
    uint16_t value;
    uint8_t bits;
};

struct LengthEntries {
    Entry of[kEndLength + 1];
};

constexpr LengthEntries makeLengthEntries() {
    LengthEntries t{};
    for (uint32_t k = 0; k < kLengthCodes; ++k)
        for (uint32_t e = 0; e < (1u << kLengthExtra[k]); ++e) {
            uint32_t const value =
                1u + (uint32_t{kCodes.length[k]} << 1) + (e << (kLengthBits[k] + 1));
            t.of[kLengthBase[k] + e] = {static_cast<uint16_t>(value),
                                        static_cast<uint8_t>(1 + kLengthBits[k] + kLengthExtra[k])};
        }
    return t;
}

constexpr LengthEntries kLengthEntries = makeLengthEntries();
static_assert(kLengthEntries.of[kEndLength].value == 0xFF01 &&
              kLengthEntries.of[kEndLength].bits == 16);

constexpr uint32_t kFarTwo = 256;      // a 2-byte match further back is sent as a literal
constexpr uint32_t kGoodMatch = 8;     // taken without looking one position further
constexpr uint32_t kNearEnough = 129;  // how far back a match may be that beats one a byte longer

// Or-s n bits (at most 16) into the output. In the block interface a full
// run of 2048 bytes goes to the write callback just before the byte after it
// completes, so the flush always has at least one byte left to hand over.
void putBits(ImplodeState& st, uint32_t value, uint32_t n) {
    uint32_t acc = st.output[st.outCount] | (value << st.outBits);
    uint32_t total = st.outBits + n;
    while (total >= 8) {
        if (st.write && st.outCount == kOutputChunk) {
            st.write(st.output, kOutputChunk, st.context);
            st.outCount = 0;
        }
        st.output[st.outCount++] = static_cast<uint8_t>(acc);
        acc >>= 8;
        total -= 8;
    }
    st.output[st.outCount] = static_cast<uint8_t>(acc);
    st.outBits = total;
}

void putLiteral(ImplodeState& st, uint32_t p) {
    uint8_t const byte = st.window[p];
    if (st.textMode)
        putBits(st, uint32_t{kCodes.literal[byte]} << 1, kLiteralBits[byte] + 1u);
    else
        putBits(st, uint32_t{byte} << 1, 9);
}

void putMatch(ImplodeState& st, uint32_t length, uint32_t distance) {
    Entry const head = kLengthEntries.of[length];
    putBits(st, head.value, head.bits);
    uint32_t const back = distance - 1;
    uint32_t const lowBits = length == 2 ? 2 : st.dictBits;
    uint32_t const high = back >> lowBits;
    putBits(st, kCodes.distance[high], kCodes.distanceBits[high]);
    putBits(st, back & ((1u << lowBits) - 1), lowBits);
}

// The first window position to index for a block, by the phase.
uint32_t indexStart(ImplodeState const& st) {
    switch (st.blockPhase) {
        case 0:
            return st.position;
        case 1:
            return st.position + kLookAhead - st.dictionarySize;
        default:
            return st.position - st.dictionarySize;
    }
}

using Match = ImplodeMatch;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);  // the first differing byte is the lowest

// How far a and b agree from offset n on, at most limit; 8 bytes at a time
// while they lie below limit, so nothing past either run of limit is read.
inline uint32_t commonLength(uint8_t const* a, uint8_t const* b, uint32_t n, uint32_t limit) {
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, sizeof x);
        std::memcpy(&y, b + n, sizeof y);
        if (x != y) return n + static_cast<uint32_t>(std::countr_zero(x ^ y)) / 8;
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

inline uint32_t load32(uint8_t const* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t load16(uint8_t const* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t prefix3(uint8_t const* p) {
    return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

inline uint32_t hashOf(uint32_t prefix) {
    return (prefix * 0x9E3779B1u) >> (32 - kHashBits);
}

// Makes the index of the block: positions first..last, oldest first, each
// linked to the nearest position before it whose first three bytes hash
// alike. A position inside a run of equal bytes (its three bytes and the one
// before it equal) takes over the link of the position before it instead,
// so that every position of a run links past the whole run, to what the
// run's first position links to. A position whose third byte lies at or
// past dataEnd starts no 3-byte match and is not linked. Positions linked
// for the previous block stay linked (links to positions before first are
// never followed that far), so only the new ones are linked here.
void buildIndex(ImplodeState& st, uint32_t first, uint32_t last, uint32_t dataEnd) {
    uint8_t const* const w = st.window;
    bool const continued = st.blockPhase != 0 && st.indexEnd != 0;
    uint32_t p = continued ? st.indexEnd : first;
    if (!continued) std::memset(st.heads, 0xFF, sizeof st.heads);
    st.indexFirst = first;
    uint32_t const hashed = std::min(last + 1, dataEnd - 2);
    st.indexEnd = std::max(p, hashed);
    if (p >= hashed) return;
    uint32_t before = prefix3(w + p);
    uint32_t link =
        continued && prefix3(w + p - 1) == before ? st.earlier[p - 1] : st.heads[hashOf(before)];
    st.earlier[p] = static_cast<uint16_t>(link);
    st.heads[hashOf(before)] = static_cast<uint16_t>(p);
    for (++p; p < hashed; ++p) {
        uint32_t const prefix = before >> 8 | uint32_t{w[p + 2]} << 16;
        uint16_t& h = st.heads[hashOf(prefix)];
        // Three bytes the same as the position before's: inside a run.
        if (prefix != before) link = h;
        st.earlier[p] = static_cast<uint16_t>(link);
        h = static_cast<uint16_t>(p);
        before = prefix;
    }
}

// The links and heads after the window moves down by kBlockSize: positions
// that leave the window become kNoPosition.
void slideIndex(ImplodeState& st) {
    auto const moved = [](uint16_t v) {
        return static_cast<uint16_t>(v >= kBlockSize && v != kNoPosition ? v - kBlockSize
                                                                         : kNoPosition);
    };
    for (uint32_t q = kBlockSize; q < st.indexEnd; ++q)
        st.earlier[q - kBlockSize] = moved(st.earlier[q]);
    for (auto& h : st.heads)
        h = moved(h);
    st.indexEnd = st.indexEnd > kBlockSize ? st.indexEnd - kBlockSize : 0;
}

inline uint64_t load64(uint8_t const* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The nearest position c from p - 2 down to from whose two bytes are p's,
// kNoPosition for none. Eight positions at a time: a byte of t is 0 where
// both bytes agree, and the sum sets a byte's high bit exactly where the
// byte is not 0 (no carry crosses a byte).
uint32_t nearestPair(uint8_t const* w, uint32_t p, uint32_t from) {
    uint32_t end = p - 1;  // positions below end are still to try
#if defined(__SSE2__)
    // Sixteen at a time where the vector unit is there.
    __m128i const a = _mm_set1_epi8(static_cast<char>(w[p]));
    __m128i const b = _mm_set1_epi8(static_cast<char>(w[p + 1]));
    while (end >= from + 16) {
        end -= 16;
        __m128i const x = _mm_loadu_si128(reinterpret_cast<__m128i const*>(w + end));
        __m128i const y = _mm_loadu_si128(reinterpret_cast<__m128i const*>(w + end + 1));
        auto const agree = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b))));
        if (agree != 0) return end + 31 - static_cast<uint32_t>(std::countl_zero(agree));
    }
#endif
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    uint64_t const first = w[p] * 0x0101010101010101ull;
    uint64_t const second = w[p + 1] * 0x0101010101010101ull;
    while (end >= from + 8) {
        end -= 8;
        uint64_t const t = (load64(w + end) ^ first) | (load64(w + end + 1) ^ second);
        uint64_t const agree = ~(((t & kLow7) + kLow7) | t | kLow7);
        if (agree != 0) return end + (63 - static_cast<uint32_t>(std::countl_zero(agree))) / 8;
    }
    while (end-- > from)
        if (w[end] == w[p] && w[end + 1] == w[p + 1]) return end;
    return kNoPosition;
}

// The first position of the run of equal bytes that holds c, but not
// before oldest.
uint32_t runStart(uint8_t const* w, uint32_t c, uint32_t oldest) {
    uint64_t const pattern = w[c] * 0x0101010101010101ull;
    uint32_t s = c;
    while (s >= oldest + 8) {
        uint64_t const x = load64(w + s - 8) ^ pattern;
        if (x != 0) return s - static_cast<uint32_t>(std::countl_zero(x)) / 8;
        s -= 8;
    }
    while (s > oldest && w[s - 1] == w[c])
        --s;
    return s;
}

// The chain walk for a position p that starts with a run of three or more
// equal bytes (one byte value b), from p's link c on. p's run is k bytes
// long (at most limit); x is the byte after it.
//
// A match longer than k is k bytes b, then x: so 2 bytes before its x it
// has the three bytes b, b, x of position p + k - 2, and is on that
// position's chain. When that position is linked, the walk of its chain
// finds every match longer than k, nearest first.
//
// The other candidates all lie in runs of b, and each run is one step of
// p's chain: its last position with three bytes b, 3 before the run's end
// e. A position c' of a run agrees with p in e - c' bytes while e - c' < k,
// in exactly k bytes while e - c' > k, and in k or more only at e - c' = k.
// So going down a run, the positions improve up to e - k and none after it
// beats it, or is nearer at the same length: trying that one (or the run's
// first position in reach, if the run is shorter) gives the same best as
// trying every position of the run. The run that holds p itself is linked
// past too: its positions from p - 2 down all agree in k bytes, and the
// nearest, p - 2, stands for them.
void walkRuns(ImplodeState const& st, uint32_t p, uint32_t limit, uint32_t oldest, uint32_t c,
              uint32_t& best, uint32_t& bestAt) {
    uint8_t const* const w = st.window;
    uint32_t const k = 1 + commonLength(w + p, w + p + 1, 2, limit - 1);
    if (w[p - 2] == w[p] && w[p - 1] == w[p] && k > best) {  // p - 2 is in reach
        best = k;
        bestAt = p - 2;
        if (best == limit) return;
    }
    uint32_t enough = limit;  // a length no candidate can beat
    uint32_t const x = p + k - 2;
    if (k < limit && x < st.indexEnd) {
        uint32_t const key = prefix3(w + x);
        for (uint32_t u = st.earlier[x]; u < x && u + 2 >= oldest + k; u = st.earlier[u]) {
            uint32_t const t = u + 2 - k;
            if (t + 2 > p || w[t + best] != w[p + best] || prefix3(w + u) != key ||
                commonLength(w + t, w + p, 0, k - 2) != k - 2)
                continue;
            uint32_t const n = commonLength(w + t, w + p, k + 1, limit);
            if (n <= best) continue;
            best = n;
            bestAt = t;
            if (best == limit) return;
        }
        if (best >= k) return;
        enough = k;  // no match is longer: the nearest of k bytes is the one
    }
    uint32_t const head = prefix3(w + p);
    uint32_t const span = p - oldest;
    for (; c - oldest < span; c = st.earlier[c]) {
        if (prefix3(w + c) != head) continue;  // another hash alike
        uint32_t const end = c + 3;
        // Once the best is k or more, only e - k can beat it, and only when
        // it agrees in the byte at the best's length.
        if (best >= k && (end < oldest + k || w[end - k + best] != w[p + best])) continue;
        uint32_t const lowest = end >= oldest + k ? end - k : oldest;
        uint32_t const t = k == 3 ? c : runStart(w, c, lowest);
        uint32_t const n = commonLength(w + t, w + p, 3, limit);
        if (n > best) {
            best = n;
            bestAt = t;
            if (best >= enough) return;
        }
    }
}

// The match search. The matches of position p are the indexed positions c
// with p - c from 2 up to the dictionary size - 1 whose first two bytes
// equal p's; c's length is the number of bytes it agrees with p, at most
// limit. The search returns the longest; among equally long ones the
// nearest, except that at kLookAhead bytes it is the farthest.
//
// Lengths of need or more only (need >= 2; a shorter result is of no use to
// the caller), and, for a 2-byte result, only up to kFarTwo back: a farther
// one is sent as a literal anyway. To find that result without trying every
// match in reach:
//  - A match of 3 or more agrees in its first three bytes, so it is on p's
//    chain of the index (the index holds every position a match can start
//    at: indexFirst up to p - 2). The chain passes over the positions inside
//    runs of equal bytes, which agree with p in three bytes only when p
//    starts with such a run; that case has a walk of its own (walkRuns).
//    The chain runs nearest first, and a candidate takes over only when
//    strictly longer, so the first to reach the longest length wins: the
//    nearest among the longest. One that cannot beat the best differs in
//    the 4 bytes ending at the best length and is passed over with one
//    comparison; reaching limit ends the walk, and so does the first link
//    before the oldest position in reach (links only go back).
//  - At kLookAhead the farthest of that length is wanted: the positions
//    from the oldest in reach up to the one found are tried oldest first.
//  - With no match of 3, the longest is 2 bytes, and the nearest position
//    with p's first two bytes, looked for backwards from p - 2, is it.
Match findMatch(ImplodeState const& st, uint32_t p, uint32_t limit, uint32_t need) {
    if (limit < need) return {0, 0};
    uint32_t const inReach = p + 1 > st.dictionarySize ? p + 1 - st.dictionarySize : 0;
    uint32_t const oldest = std::max(inReach, st.indexFirst);
    if (p < oldest + 2) return {0, 0};
    uint8_t const* const w = st.window;
    if (limit >= 3) {
        uint32_t best = std::max(need - 1, 2u);  // a candidate must be longer
        uint32_t bestAt = kNoPosition;
        uint32_t const span = p - oldest;
        uint32_t c = st.earlier[p];
        if (c + 1 == p) c = st.earlier[c];
        // Unsigned: kNoPosition and positions before oldest both end a walk.
        if (w[p] == w[p + 1] && w[p] == w[p + 2]) {
            walkRuns(st, p, limit, oldest, c, best, bestAt);
        } else {
            if (best == 2) {
                uint32_t const head = prefix3(w + p);
                while (c - oldest < span && prefix3(w + c) != head)
                    c = st.earlier[c];
                if (c - oldest < span) {
                    best = commonLength(w + c, w + p, 3, limit);
                    bestAt = c;
                    c = st.earlier[c];
                }
            }
            if (best < limit) {
                uint32_t tail = load32(w + p + best - 3);
                for (; c - oldest < span; c = st.earlier[c]) {
                    if (load32(w + c + best - 3) != tail || load16(w + c) != load16(w + p) ||
                        w[c + 2] != w[p + 2])
                        continue;
                    uint32_t const n = commonLength(w + c, w + p, 3, limit);
                    if (n <= best) continue;
                    best = n;
                    bestAt = c;
                    if (best == limit) break;
                    tail = load32(w + p + best - 3);
                }
            }
        }
        if (bestAt != kNoPosition) {
            if (best == kLookAhead) {
                uint32_t const head = load32(w + p);
                for (uint32_t f = oldest; f < bestAt; ++f)
                    if (load32(w + f) == head &&
                        commonLength(w + f, w + p, 4, kLookAhead) == kLookAhead) {
                        bestAt = f;
                        break;
                    }
            }
            return {best, p - bestAt};
        }
    }
    if (need > 2) return {0, 0};
    uint32_t const from = std::max(oldest, p > kFarTwo ? p - kFarTwo : 0);
    uint32_t const c = nearestPair(w, p, from);
    if (c == kNoPosition) return {0, 0};
    return {2, p - c};
}

}  // namespace

ImplodeMatch implodeFindMatch(ImplodeState const& st, uint32_t p, uint32_t limit, uint32_t need) {
    return findMatch(st, p, limit, need);
}

void implodeSetUp(ImplodeState& st, QzEngineWriteFn write, void* context, uint32_t textMode,
                  uint32_t dictionarySize) {
    st.write = write;
    st.context = context;
    st.textMode = textMode;
    st.dictionarySize = dictionarySize;
    st.dictBits = dictionarySize == 1024 ? 4 : dictionarySize == 2048 ? 5 : 6;
    st.dictMask = (1u << st.dictBits) - 1;
    st.position = kLookAhead + dictionarySize;
    st.blockPhase = 0;
    st.indexFirst = 0;
    st.indexEnd = 0;
    std::memset(st.output, 0, sizeof st.output);
    st.output[0] = static_cast<uint8_t>(textMode);
    st.output[1] = static_cast<uint8_t>(st.dictBits);
    st.outCount = 2;
    st.outBits = 0;
    st.inputWanted = kBlockSize;
    st.inputCount = 0;
    st.codeEnd = 0;
    st.carriedLength = 0;
    st.carriedDistance = 0;
    st.pauseAt = 0;
    st.finished = 0;
}

uint32_t implodeGather(ImplodeState& st, uint8_t const* data, uint32_t size) {
    uint32_t const n = std::min(size, st.inputWanted);
    std::memcpy(st.window + kLookAhead + st.dictionarySize + st.inputCount, data, n);
    st.inputCount += n;
    st.inputWanted -= n;
    return n;
}

void implodeStartBlock(ImplodeState& st) {
    st.codeEnd = st.dictionarySize + st.inputCount;
    buildIndex(st, indexStart(st), st.codeEnd, st.codeEnd + kLookAhead);
    if (st.blockPhase == 0)
        st.blockPhase = st.dictionarySize == kMaxDictionary ? 1 : 2;
    else
        st.blockPhase = 2;
    st.carriedLength = 0;
}

void implodeStartFinal(ImplodeState& st) {
    st.codeEnd = kLookAhead + st.dictionarySize + st.inputCount;
    // Positions from the one before the end on start no match, so the index
    // never hashes a byte past the data.
    buildIndex(st, indexStart(st), st.codeEnd - 2, st.codeEnd);
    st.carriedLength = 0;
}

bool implodeCode(ImplodeState& st, bool finalData) {
    uint32_t const end = st.codeEnd;
    while (st.position < end) {
        if (st.pauseAt != 0 && st.outCount >= st.pauseAt) return false;
        uint32_t const p = st.position;
        // In the final data no match may run past its end.
        uint32_t const limit = finalData ? std::min(kLookAhead, end - p) : kLookAhead;
        Match m{st.carriedLength, st.carriedDistance};
        st.carriedLength = 0;
        if (m.length == 0) {
            m = findMatch(st, p, limit, 2);
            if (m.length == 0 || (m.length == 2 && m.distance > kFarTwo)) {
                putLiteral(st, p);
                st.position = p + 1;
                continue;
            }
        }
        if (finalData && m.length >= end - p) {
            // A match reaching the end of the data is written at once.
            if (m.length < 2 || (m.length == 2 && m.distance > kFarTwo)) {
                putLiteral(st, p);
                st.position = p + 1;
            } else {
                putMatch(st, m.length, m.distance);
                st.position = p + m.length;
            }
            continue;
        }
        if (m.length >= kGoodMatch || p + 1 >= end) {
            putMatch(st, m.length, m.distance);
            st.position = p + m.length;
            continue;
        }
        // Lazy evaluation: a clearly better match one byte on wins.
        Match const next = findMatch(
            st, p + 1, finalData ? std::min(kLookAhead, end - p - 1) : kLookAhead, m.length + 1);
        if (next.length <= m.length || (next.length == m.length + 1 && m.distance <= kNearEnough)) {
            putMatch(st, m.length, m.distance);
            st.position = p + m.length;
            continue;
        }
        putLiteral(st, p);
        st.position = p + 1;
        st.carriedLength = next.length;
        st.carriedDistance = next.distance;
    }
    return true;
}

void implodeSlide(ImplodeState& st) {
    std::memmove(st.window, st.window + kBlockSize, st.dictionarySize + kLookAhead);
    slideIndex(st);
    st.position -= kBlockSize;
    st.inputCount = 0;
    st.inputWanted = kBlockSize;
}

void implodeEndCode(ImplodeState& st) {
    Entry const end = kLengthEntries.of[kEndLength];
    putBits(st, end.value, end.bits);
}

}  // namespace vkt

using vkt::ImplodeState;

unsigned int qzGetImplodeBufferSize() {
    return vkt::kBlockWorkSize;
}

int qzimplode_reset(QzEngineWriteFn write, void* work, void* context, unsigned int textMode,
                    unsigned int dictionarySize) {
    if (dictionarySize != 1024 && dictionarySize != 2048 && dictionarySize != 4096) return 1;
    if (textMode > 1) return 2;
    if (!work) return 1;
    vkt::implodeSetUp(vkt::implodeStateIn(work), write, context, textMode, dictionarySize);
    return 0;
}

namespace {

void compressFullBlock(ImplodeState& st) {
    vkt::implodeStartBlock(st);
    vkt::implodeCode(st, false);
    vkt::implodeSlide(st);
}

}  // namespace

int qzimplode_write(void* work, void const* data, unsigned int size) {
    if (!work || !data) return 0;
    ImplodeState& st = vkt::implodeStateIn(work);
    if (st.finished) return 0;
    auto const* in = static_cast<uint8_t const*>(data);
    while (size != 0) {
        uint32_t const n = vkt::implodeGather(st, in, size);
        in += n;
        size -= n;
        if (st.inputWanted == 0) compressFullBlock(st);
    }
    return 0;
}

int qzimplode_flush(void* work) {
    if (!work) return 0;
    ImplodeState& st = vkt::implodeStateIn(work);
    if (st.finished) return 0;
    st.finished = 1;
    if (st.inputCount != 0 || st.blockPhase != 0) {
        vkt::implodeStartFinal(st);
        vkt::implodeCode(st, true);
    }
    vkt::implodeEndCode(st);
    if (st.outBits != 0) ++st.outCount;
    st.outBits = 0;
    if (st.write) st.write(st.output, st.outCount, st.context);
    return 0;
}

int qzimplode(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context,
              unsigned int textMode, unsigned int dictionarySize) {
    int const r = qzimplode_reset(write, work, context, textMode, dictionarySize);
    if (r != 0) return r;
    ImplodeState& st = vkt::implodeStateIn(work);
    if (read) {
        for (;;) {
            uint32_t const at = vkt::kLookAhead + st.dictionarySize + st.inputCount;
            uint32_t const got =
                std::min(read(st.window + at, st.inputWanted, context), st.inputWanted);
            if (got == 0) break;
            st.inputCount += got;
            st.inputWanted -= got;
            if (st.inputWanted == 0) compressFullBlock(st);
        }
    }
    return qzimplode_flush(work);
}
