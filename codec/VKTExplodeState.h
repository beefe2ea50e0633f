#pragma once
// The exploder's state and item decoder, shared by its block and stream
// interfaces (internal to the engine).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/QzEngine.h"
#include "codec/VKTImplodeFormat.h"

namespace vkt {

constexpr uint32_t kHistory = 4096;
constexpr uint32_t kSlideAt = 2 * kHistory;  // the output area ends here
constexpr uint32_t kInputChunk = 2048;

struct ExplodeState {
    uint32_t textMode;
    uint32_t dictBits;
    uint32_t bitCount;    // valid bits in bitBuffer, the next stream bit at bit 0
    uint32_t outPos;      // next free window position, from kHistory on
    uint32_t deliverPos;  // stream interface: the next window byte for the caller
    uint32_t inPos;       // block interface: the input buffer
    uint32_t inCount;
    uint32_t inputEnded;
    uint64_t bitBuffer;  // bits above bitCount are 0
    uint64_t produced;   // bytes decoded, for the distance check
    void* context;
    QzEngineReadFn read;
    QzEngineWriteFn write;
    // History, the output area, and room behind it for the longest match
    // that starts at its last position.
    uint8_t window[kSlideAt + kLongestMatch - 1];
    uint8_t input[kInputChunk];
};

inline ExplodeState& explodeStateIn(void* work) {
    auto const address = reinterpret_cast<uintptr_t>(work);
    auto const aligned =
        (address + alignof(ExplodeState) - 1) & ~(uintptr_t{alignof(ExplodeState)} - 1);
    return *reinterpret_cast<ExplodeState*>(aligned);
}

constexpr size_t kExplodeWorkSize = sizeof(ExplodeState) + alignof(ExplodeState) - 1;

inline void explodeStart(ExplodeState& st, uint32_t textMode, uint32_t dictBits) {
    st.textMode = textMode;
    st.dictBits = dictBits;
    st.bitCount = 0;
    st.bitBuffer = 0;
    st.outPos = kHistory;
    st.deliverPos = kHistory;
    st.produced = 0;
}

// Moves the last 4096 bytes of output (and any overrun) down to the history.
inline void explodeSlide(ExplodeState& st) {
    std::memmove(st.window, st.window + kHistory, st.outPos - kHistory);
    st.outPos -= kHistory;
    st.deliverPos -= kHistory;
}

enum class Item {
    Done,         // a literal or match is in the window
    NeedInput,    // the source has no byte now; nothing of the item is used up
    EndCode,      // the end code was read
    Truncated,    // the source ended inside an item
    BadDistance,  // a match reaching before the first byte produced
};

// Decodes one item. Its bits are used up only once the whole item is
// known, and a byte is taken from the source only when the item's next
// code cannot be told from the bits already held, so no byte past the end
// code is ever taken. Source::next(uint8_t&) gives the next byte or false;
// Source::ended() tells whether none will ever come.
template <class Source>
Item explodeItem(ExplodeState& st, Source& source) {
    auto pull = [&]() {
        uint8_t byte;
        if (!source.next(byte)) return false;
        st.bitBuffer |= uint64_t{byte} << st.bitCount;
        st.bitCount += 8;
        return true;
    };
    auto need = [&](uint32_t bits) {
        while (st.bitCount < bits)
            if (!pull()) return false;
        return true;
    };
    auto peek = [&](uint32_t at, uint32_t bits) {
        return static_cast<uint32_t>(st.bitBuffer >> at) & ((1u << bits) - 1);
    };
    auto stopped = [&]() { return source.ended() ? Item::Truncated : Item::NeedInput; };

    if (!need(1)) return stopped();
    if ((st.bitBuffer & 1) == 0) {
        uint32_t bits;
        uint8_t literal;
        if (st.textMode) {
            // A short code can be told from fewer bits than the longest.
            for (;;) {
                uint16_t const e = kDecode.literal[peek(1, kLongestLiteralBits)];
                bits = 1u + (e >> 8);
                literal = static_cast<uint8_t>(e);
                if (st.bitCount >= bits) break;
                if (!pull()) return stopped();
            }
        } else {
            bits = 9;
            if (!need(bits)) return stopped();
            literal = static_cast<uint8_t>(peek(1, 8));
        }
        st.bitBuffer >>= bits;
        st.bitCount -= bits;
        st.window[st.outPos++] = literal;
        ++st.produced;
        return Item::Done;
    }

    uint32_t at = 1;
    uint32_t code;
    for (;;) {
        code = kDecode.length[peek(at, 8)];
        if (st.bitCount >= at + kLengthBits[code]) break;
        if (!pull()) return stopped();
    }
    at += kLengthBits[code];
    uint32_t const extraBits = kLengthExtra[code];
    if (!need(at + extraBits)) return stopped();
    uint32_t const length = kLengthBase[code] + peek(at, extraBits);
    at += extraBits;
    if (length == kEndLength) {
        st.bitBuffer >>= at;
        st.bitCount -= at;
        return Item::EndCode;
    }
    uint32_t high;
    for (;;) {
        high = kDecode.distance[peek(at, 8)];
        if (st.bitCount >= at + kCodes.distanceBits[high]) break;
        if (!pull()) return stopped();
    }
    at += kCodes.distanceBits[high];
    uint32_t const lowBits = length == 2 ? 2 : st.dictBits;
    if (!need(at + lowBits)) return stopped();
    uint32_t const distance = (high << lowBits) + peek(at, lowBits) + 1;
    at += lowBits;
    if (distance > st.produced) return Item::BadDistance;
    st.bitBuffer >>= at;
    st.bitCount -= at;
    // Byte by byte: an overlapping copy repeats what it has just written.
    uint8_t* const to = st.window + st.outPos;
    uint8_t const* const from = to - distance;
    for (uint32_t i = 0; i < length; ++i)
        to[i] = from[i];
    st.outPos += length;
    st.produced += length;
    return Item::Done;
}

}  // namespace vkt
