#pragma once
// The VKT implode data format (ZIP method 10), shared by the imploder and the
// exploders: the three fixed prefix codes and the code construction that
// turns bit counts into codes.
//
// Layout: byte 0 literal mode (0 binary, 1 text), byte 1 dictionary bits (4,
// 5 or 6: 1, 2 or 4 KiB), then items, the end code and zero bits up to the
// next byte. Bits are packed least significant bit first, and the code
// values below are already in that order. An item is a flag bit, then
// either a literal (8 raw bits, or the text literal code) or a length code
// with its extra bits, a distance code for the high part of the distance
// and its low 2 bits (length 2) or dictionary-bits bits. Length 519 (code
// 15, extra 255, no distance) is the end code.
#include <cstdint>

namespace vkt {

constexpr uint32_t kLengthCodes = 16;
constexpr uint32_t kDistanceCodes = 64;
constexpr uint32_t kLiterals = 256;
constexpr uint32_t kEndLength = 519;          // the end code's length
constexpr uint32_t kLongestMatch = 518;       // the longest the format can carry
constexpr uint32_t kLongestLiteralBits = 13;  // longest text literal code

constexpr uint8_t kLengthBits[kLengthCodes] = {3, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
constexpr uint8_t kLengthExtra[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr uint16_t kLengthBase[kLengthCodes] = {2,  3,  4,  5,  6,  7,  8,   9,
                                                10, 12, 16, 24, 40, 72, 136, 264};

constexpr uint8_t distanceBits(uint32_t d) {
    return d == 0 ? 2 : d <= 2 ? 4 : d <= 6 ? 5 : d <= 21 ? 6 : d <= 47 ? 7 : 8;
}

// Bit counts of the text mode's literal codes, by byte value.
constexpr uint8_t kLiteralBits[kLiterals] = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12,  // 0x00
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,  // 0x10
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,   // 0x20
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11,  // 0x30
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,   // 0x40
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,   // 0x50
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,   // 0x60
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12,  // 0x70
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0x80
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0x90
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0xA0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xB0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xC0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xD0
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,  // 0xE0
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0xF0
};

constexpr uint16_t reverse16(uint16_t v) {
    uint16_t r = 0;
    for (int i = 0; i < 16; ++i)
        r = static_cast<uint16_t>(r | (((v >> i) & 1u) << (15 - i)));
    return r;
}

// The code construction of this format (and of ZIP method 6's transmitted
// trees): symbols stably sorted by bit count, codes assigned walking from
// the longest end, then each code's 16 bits reversed so that its
// significant bits sit at the bottom, ready to be sent least significant
// bit first. count is at most 256; every bit count must be 1 to 16.
constexpr void buildShannonFanoCodes(uint8_t const* bits, uint32_t count, uint16_t* codes) {
    uint16_t order[256] = {};
    for (uint32_t i = 0; i < count; ++i) {  // insertion sort: stable
        uint32_t j = i;
        while (j > 0 && bits[order[j - 1]] > bits[i]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = static_cast<uint16_t>(i);
    }
    uint16_t code = 0;
    uint16_t increment = 0;
    uint8_t last = 0;
    for (uint32_t k = count; k-- > 0;) {
        uint32_t const symbol = order[k];
        code = static_cast<uint16_t>(code + increment);
        if (bits[symbol] != last) {
            last = bits[symbol];
            increment = static_cast<uint16_t>(1u << (16 - last));
        }
        codes[symbol] = reverse16(code);
    }
}

struct Codes {
    uint16_t length[kLengthCodes];
    uint8_t distanceBits[kDistanceCodes];
    uint16_t distance[kDistanceCodes];
    uint16_t literal[kLiterals];
};

constexpr Codes makeCodes() {
    Codes c{};
    buildShannonFanoCodes(kLengthBits, kLengthCodes, c.length);
    for (uint32_t d = 0; d < kDistanceCodes; ++d)
        c.distanceBits[d] = distanceBits(d);
    buildShannonFanoCodes(c.distanceBits, kDistanceCodes, c.distance);
    buildShannonFanoCodes(kLiteralBits, kLiterals, c.literal);
    return c;
}

inline constexpr Codes kCodes = makeCodes();

// Decoding: the symbol for every value of the next bits. The length and
// distance codes have at most 8 bits, the text literal codes at most 13, so
// one lookup decodes any code; each entry repeats every 2^bits values.
struct DecodeTables {
    uint8_t length[256];
    uint8_t distance[256];
    uint16_t literal[1u << kLongestLiteralBits];  // literal | bit count << 8
};

constexpr DecodeTables makeDecodeTables() {
    DecodeTables t{};
    for (uint32_t k = 0; k < kLengthCodes; ++k)
        for (uint32_t i = kCodes.length[k]; i < 256; i += 1u << kLengthBits[k])
            t.length[i] = static_cast<uint8_t>(k);
    for (uint32_t d = 0; d < kDistanceCodes; ++d)
        for (uint32_t i = kCodes.distance[d]; i < 256; i += 1u << kCodes.distanceBits[d])
            t.distance[i] = static_cast<uint8_t>(d);
    for (uint32_t s = 0; s < kLiterals; ++s)
        for (uint32_t i = kCodes.literal[s]; i < (1u << kLongestLiteralBits);
             i += 1u << kLiteralBits[s])
            t.literal[i] = static_cast<uint16_t>(s | kLiteralBits[s] << 8);
    return t;
}

inline constexpr DecodeTables kDecode = makeDecodeTables();

}  // namespace vkt
