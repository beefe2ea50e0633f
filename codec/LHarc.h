#pragma once
// The decoder of LHA's -lh4- to -lh7- data and of ARJ's methods 1 to 4.
//
// LHA -lh4- to -lh7- and ARJ 1 to 3 are one format: LZSS over a sliding
// window whose literals, match lengths (3 to 256) and match positions are
// sent with static Huffman codes, block by block; they differ only in the
// window size and in the size of the position code (a row of
// LzhWindowShape). ARJ method 4 is an LZSS with fixed prefix codes over a
// window of the ARJ size. Both read their bits most significant first.
//
// One call decodes one item: input is pulled through a read callback (0 at
// the end of the input), output pushed through a write callback in blocks of
// the window size and a last shorter one. Exactly size bytes are written,
// never more, unless the data are found damaged first; what was written
// before then stays written.
#include <cstdint>

#include "codec/QzEngine.h"

struct LzhWindowShape {
    uint32_t dictSize;  // window size in bytes; no match reaches farther back
    uint32_t posCodes;  // symbols of the position code
    uint32_t posBits;   // width of the count of position code lengths
};

// The shapes of the LHA methods by the fourth character of their id ("4" to
// "7"): null for any other character. -lh4- has 13 position codes, one more
// than its 12 window bits, as every method has.
LzhWindowShape const* qzLhaShape(char method) noexcept;
// ARJ methods 1 to 3: a window of 26624 bytes with 17 position codes, of
// which positions up to 65535 can be expressed; farther than the window is
// damage.
constexpr LzhWindowShape kArjShape{26624, 17, 5};

// meltStream and meltArjFast results.
constexpr int32_t Qz_LZH_OK = 0;
// Code lengths that form no complete prefix code, a length above 16, a
// count of lengths beyond its alphabet, or a one-symbol code outside it.
constexpr int32_t Qz_LZH_BAD_TABLE = 1;
// A match that reaches farther back than the window.
constexpr int32_t Qz_LZH_BAD_DISTANCE = 2;
// The data took bits past the end of the input: it was cut short, or it
// declares more output than it holds.
constexpr int32_t Qz_LZH_INPUT_ENDED = 3;
constexpr int32_t Qz_LZH_NO_MEMORY = 4;
constexpr int32_t Qz_LZH_BAD_ARGUMENT = 5;  // no read callback, or a window of 0 bytes

// The decoder's tables (about 13 KB); the window and the input buffer are
// allocated for each call and freed before it returns. One object decodes
// one item at a time; it may be used again for the next.
class LHarc {
  public:
    static constexpr uint32_t kLiteralCodes = 510;  // 256 bytes and 254 match lengths
    static constexpr uint32_t kLengthCodes = 19;    // the code of the code lengths
    static constexpr uint32_t kMaxPositionCodes = 17;

    LHarc() noexcept = default;

    // Decodes size bytes of the static-Huffman format of shape. A write of
    // null drops the output. posCodes above 17 or a window of 0 is
    // Qz_LZH_BAD_ARGUMENT.
    int32_t meltStream(LzhWindowShape const& shape, uint64_t size, QzEngineReadFn read,
                       QzEngineWriteFn write, void* context);
    // Decodes size bytes of ARJ method 4.
    int32_t meltArjFast(uint64_t size, QzEngineReadFn read, QzEngineWriteFn write, void* context);

  private:
    class Bits;
    class Window;

    int32_t readBlockTables(Bits& in, uint32_t posCodes, uint32_t posBits);
    int32_t readPtLen(Bits& in, uint32_t count, uint32_t countBits, int32_t special);
    int32_t readCLen(Bits& in);
    // The canonical code of lengths[0, symbols) as a table of 2^tableBits
    // entries with tree nodes below it for the longer codes.
    int32_t makeTable(uint32_t symbols, uint8_t const* lengths, uint32_t tableBits, uint16_t* table,
                      uint32_t tableSize);
    uint32_t decodeC(Bits& in) const;
    uint32_t decodeP(Bits& in, uint32_t posCodes) const;

    static constexpr uint32_t kTreeNodes = 2 * kLiteralCodes - 1;
    // Room for every length one block header can send: a count of up to 31
    // and the zero lengths after the third.
    static constexpr uint32_t kPtLenRoom = 40;

    uint16_t left[kTreeNodes] = {};
    uint16_t right[kTreeNodes] = {};
    uint16_t cTable[4096] = {};
    uint16_t ptTable[256] = {};
    uint8_t cLen[kLiteralCodes] = {};
    uint8_t ptLen[kPtLenRoom] = {};
    uint32_t blockLeft = 0;
};
