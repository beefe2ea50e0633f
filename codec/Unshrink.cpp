// The shrink decoder: code reader, dictionary with partial clearing, string
// expansion on a bounded stack and output in small chunks.
#include "codec/Unshrink.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "codec/EngineInput.h"

namespace {

constexpr uint32_t kWorkAreaSize = 49481;
constexpr uint32_t kCodes = 8192;  // 13-bit codes
constexpr uint32_t kMinWidth = 9;
constexpr uint32_t kMaxWidth = 13;
constexpr uint32_t kLastLiteral = 255;
constexpr uint32_t kEscape = 256;
constexpr uint32_t kFirstEntry = 257;
constexpr uint32_t kWiden = 1;
constexpr uint32_t kPartialClear = 2;
constexpr uint32_t kStackSize = 8192;
constexpr uint32_t kInputSize = 8192;
constexpr uint32_t kOutputChunk = 239;

struct UnshrinkState {
    QzEngineWriteFn write;
    void* context;
    uint64_t limit;      // output bytes still allowed
    uint32_t bitBuffer;  // next bits, least significant first
    uint32_t bitCount;
    uint32_t width;
    uint32_t searchFrom;  // the next free code is at or above it
    uint32_t outCount;
    // Every prefix is below kCodes: codes are at most 13 bits wide.
    uint16_t prefix[kCodes];
    uint8_t suffix[kCodes];
    uint8_t inUse[kCodes];
    uint8_t stack[kStackSize];
    uint8_t output[kOutputChunk];
    EngineInput<kInputSize> in;
};
static_assert(sizeof(UnshrinkState) + alignof(UnshrinkState) - 1 <= kWorkAreaSize);

// false at the end of the input; a partial code is dropped.
bool readCode(UnshrinkState& s, uint32_t& code) {
    while (s.bitCount < s.width) {
        int const b = s.in.next();
        if (b < 0) return false;
        s.bitBuffer |= static_cast<uint32_t>(b) << s.bitCount;
        s.bitCount += 8;
    }
    code = s.bitBuffer & ((1u << s.width) - 1);
    s.bitBuffer >>= s.width;
    s.bitCount -= s.width;
    return true;
}

void handOver(UnshrinkState& s) {
    if (s.write) s.write(s.output, s.outCount, s.context);
    s.outCount = 0;
}

// Writes up to the output limit.
void put(UnshrinkState& s, uint8_t const* data, uint32_t size) {
    uint32_t const n = static_cast<uint32_t>(std::min<uint64_t>(size, s.limit));
    s.limit -= n;
    for (uint32_t i = 0; i < n; ++i) {
        s.output[s.outCount++] = data[i];
        if (s.outCount == kOutputChunk) handOver(s);
    }
}

int32_t finish(UnshrinkState& s, int32_t status) {
    handOver(s);
    return status;
}

// Pushes the string of a chain in front of the stack's string at pos: the
// suffix of each code, moving to its prefix, until a literal, which becomes
// the first byte. A chain that would overfill the stack (only a loop in
// damaged tables can) is cut, its first byte being the low eight bits of the
// last code walked. pos > 0 on entry.
void pushChain(UnshrinkState const& s, uint32_t code, uint8_t* stack, uint32_t& pos) {
    while (code > kLastLiteral && pos > 1) {
        stack[--pos] = s.suffix[code];
        code = s.prefix[code];
    }
    stack[--pos] = static_cast<uint8_t>(code);
}

// Codes that are the prefix of some entry stay in use, all others from 257
// up become free. Entries freed at an earlier clearing and not assigned
// again keep their last prefix and so count as children once more.
void partialClear(UnshrinkState& s) {
    std::memset(s.inUse + kFirstEntry, 0, kCodes - kFirstEntry);
    for (uint32_t code = kFirstEntry; code < kCodes; ++code)
        s.inUse[s.prefix[code]] = 1;
    s.searchFrom = kFirstEntry;
}

}  // namespace

uint32_t qzGetShrunkBufferSize() {
    return kWorkAreaSize;
}

int32_t qzunshrink(QzEngineReadFn read, QzEngineWriteFn write, void* work, void* context,
                   uint64_t outputLimit) {
    if (!work || !read) return Qz_UNSHRINK_BAD_ARGUMENT;
    // All tables start cleared, the suffixes and the entries below 257
    // included: damaged data can lead a chain walk or a clearing to entries
    // that were never assigned.
    UnshrinkState& s = engineRecordIn<UnshrinkState>(work);
    s.in.read = read;
    s.in.context = context;
    s.write = write;
    s.context = context;
    s.limit = outputLimit;
    s.width = kMinWidth;
    s.searchFrom = kFirstEntry;

    uint32_t previous = 0;
    if (!readCode(s, previous)) return finish(s, Qz_UNSHRINK_OK);
    uint8_t first = static_cast<uint8_t>(previous);  // first byte of the previous string
    put(s, &first, 1);
    // Bytes held back by codes that named nothing (a free code after a free
    // previous code): each stands for the previous string's first byte and
    // is written after the next string. At most a stack's worth is kept.
    uint32_t heldBack = 0;

    while (s.limit != 0) {
        uint32_t code = 0;
        if (!readCode(s, code)) return finish(s, Qz_UNSHRINK_OK);
        if (code == kEscape) {
            uint32_t sub = 0;
            if (!readCode(s, sub)) return finish(s, Qz_UNSHRINK_ERROR);
            if (sub == kWiden) {
                if (s.width < kMaxWidth) ++s.width;
            } else if (sub == kPartialClear) {
                partialClear(s);
            } else {
                return finish(s, Qz_UNSHRINK_ERROR);
            }
            continue;
        }

        // The string is built backwards from the stack's end: [pos, end).
        uint8_t* const stack = s.stack;
        uint32_t pos = kStackSize;
        if (code <= kLastLiteral) {
            stack[--pos] = static_cast<uint8_t>(code);
        } else if (s.inUse[code]) {
            stack[--pos] = s.suffix[code];
            uint32_t const parent = s.prefix[code];
            if (parent <= kLastLiteral) {
                stack[--pos] = static_cast<uint8_t>(parent);
            } else if (!s.inUse[parent]) {
                stack[--pos] = first;
                pushChain(s, previous, stack, pos);
            } else {
                pushChain(s, parent, stack, pos);
            }
        } else if (previous <= kLastLiteral || s.inUse[previous]) {
            // The code about to be defined: the previous string and its own
            // first byte.
            stack[--pos] = first;
            pushChain(s, previous, stack, pos);
        } else {
            if (heldBack < kStackSize) ++heldBack;
            continue;
        }

        uint32_t const length = kStackSize - pos;
        uint8_t const newFirst = stack[pos];
        put(s, stack + pos, length);
        if (heldBack != 0) {
            // They share the stack with the string.
            uint32_t const n = std::min(heldBack, kStackSize - length);
            std::memset(stack, first, n);
            put(s, stack, n);
            heldBack = 0;
        }

        uint32_t slot = s.searchFrom;
        while (slot < kCodes && s.inUse[slot])
            ++slot;
        if (slot == kCodes) return finish(s, Qz_UNSHRINK_ERROR);
        s.inUse[slot] = 1;
        s.suffix[slot] = newFirst;
        s.prefix[slot] = static_cast<uint16_t>(previous);
        s.searchFrom = slot + 1;
        previous = code;
        first = newFirst;
    }
    return finish(s, Qz_UNSHRINK_OK);
}
