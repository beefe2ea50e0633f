#include "codec/VKTImplode.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

uint32_t bucketOf(ImplodeState const& st, uint32_t p) {
    return 4u * st.window[p] + 5u * st.window[p + 1];
}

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

// Groups the window positions first..last by bucket, each bucket's in
// increasing order (a counting sort).
void buildIndex(ImplodeState& st, uint32_t first, uint32_t last) {
    uint16_t* const start = st.bucketStart;
    std::memset(start, 0, sizeof st.bucketStart);
    if (first > last) return;
    for (uint32_t p = first; p <= last; ++p)
        ++start[bucketOf(st, p)];
    uint32_t sum = 0;
    for (uint32_t b = 0; b <= kBuckets; ++b) {
        sum += start[b];
        start[b] = static_cast<uint16_t>(sum);
    }
    for (uint32_t p = last + 1; p-- > first;)
        st.positions[--start[bucketOf(st, p)]] = static_cast<uint16_t>(p);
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

struct Match {
    uint32_t length;  // 0: none
    uint32_t distance;
};

// The longest match for position p within the dictionary, of at most limit
// bytes; among equally long ones the nearest, except that the first
// (farthest) one reaching kLookAhead ends the search. Never at distance 1.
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

Match findMatch(ImplodeState& st, uint32_t p, uint32_t limit) {
    if (limit < 2) return {0, 0};
    uint8_t const* const w = st.window;
    uint32_t const bucket = bucketOf(st, p);
    uint16_t const* const first = st.positions + st.bucketStart[bucket];
    uint16_t const* const last = st.positions + st.bucketStart[bucket + 1];
    uint32_t const oldest = p + 1 > st.dictionarySize ? p + 1 - st.dictionarySize : 0;
    uint16_t const* c = std::lower_bound(first, last, oldest);
    // Candidates oldest first; one at least as long as the best takes over,
    // so the longest wins and the nearest among equals.
    uint32_t best = 1;
    uint32_t bestAt = 0;
    uint8_t const first0 = w[p];
    for (; c != last && *c + 1u < p; ++c) {
        uint32_t const at = *c;
        // Same bucket and same first byte: the second bytes are equal too.
        // A candidate that differs in the best's last byte cannot reach it.
        if (w[at + best - 1] != w[p + best - 1] || w[at] != first0) continue;
        uint32_t const n = commonLength(w + at, w + p, 2, limit);
        if (n < best) continue;
        best = n;
        bestAt = at;
        if (best == kLookAhead) break;
        if (best >= 4) break;
    }
    // From 4 bytes on, a candidate must agree in the first and the last
    // four bytes of the best to reach it: one load each.
    if (best >= 4 && best != kLookAhead) {
        uint32_t const head = load32(w + p);
        uint32_t tail = load32(w + p + best - 4);
        for (++c; c != last && *c + 1u < p; ++c) {
            uint32_t const at = *c;
            if (load32(w + at + best - 4) != tail || load32(w + at) != head) continue;
            uint32_t const n = commonLength(w + at, w + p, 4, limit);
            if (n < best) continue;
            best = n;
            bestAt = at;
            if (best == kLookAhead) break;
            tail = load32(w + p + best - 4);
        }
    }
    if (best < 2) return {0, 0};
    return {best, p - bestAt};
}

}  // namespace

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
    buildIndex(st, indexStart(st), st.codeEnd);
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
    if (st.codeEnd >= 2) buildIndex(st, indexStart(st), st.codeEnd - 2);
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
            m = findMatch(st, p, limit);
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
        Match const next =
            findMatch(st, p + 1, finalData ? std::min(kLookAhead, end - p - 1) : kLookAhead);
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
