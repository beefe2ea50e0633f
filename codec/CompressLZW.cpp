#include "codec/CompressLZW.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int32_t kInitialBits = 9;
constexpr int32_t kMaxBits = 16;
constexpr int32_t kClearCode = 256;
constexpr int32_t kFirstFree = 257;  // block mode; without it entries start at 256
constexpr uint8_t kMagic0 = 0x1F;
constexpr uint8_t kMagic1 = 0x9D;
constexpr uint8_t kMaxBitsMask = 0x1F;
constexpr uint8_t kBlockModeFlag = 0x80;
constexpr uint32_t kTableSize = uint32_t{1} << kMaxBits;
// Large enough that writing the output costs few calls of the target.
constexpr uint32_t kOutputBlock = 32768;
// A valid string is shorter than the table; the stack has room to spare and
// bounds the strings that looping tables would make endless.
constexpr uint32_t kStackSize = 210469;
// A group of up to 16 bytes, plus two so that a code is always read from
// three bytes without a bounds test.
constexpr uint32_t kGroupRoom = kMaxBits + 2;

struct Decoder {
    QzEngineReadFn readFn;
    QzEngineWriteFn writeFn;
    void* context;

    int32_t width;    // of the codes in the current group
    int32_t maxBits;  // from the header
    int32_t maxCode;  // past it the width grows
    int32_t limit;    // 2^maxBits: no entry is made at or above it
    int32_t freeCode;
    bool blockMode;
    bool clearPending;

    uint8_t group[kGroupRoom];
    uint32_t bitPos;    // of the next code in the group
    uint32_t bitLimit;  // a code may start below this bit position

    uint8_t suffix[kTableSize];
    uint16_t prefix[kTableSize];
    // The length of each entry's string: a string that fits the output
    // block is written there directly, last byte first.
    uint16_t length[kTableSize];
    uint8_t stack[kStackSize];

    uint8_t block[kOutputBlock];
    uint32_t blockFill;

    // Asks once; a short answer ends the input within the group.
    uint32_t readSome(uint8_t* buffer, uint32_t size) {
        unsigned int const got = readFn(buffer, size, context);
        return got > size ? size : got;
    }

    // The next code, or -1 at the end of the input. A change of width (growth
    // or a clear) drops the rest of the current group.
    int32_t nextCode() {
        if (clearPending || bitPos >= bitLimit || freeCode > maxCode) {
            if (freeCode > maxCode) {
                ++width;
                maxCode = width == maxBits ? limit : (int32_t{1} << width) - 1;
            }
            if (clearPending) {
                width = kInitialBits;
                maxCode = (int32_t{1} << kInitialBits) - 1;
                clearPending = false;
            }
            // A group too short for one whole code holds none; the next is
            // read after it.
            do {
                std::memset(group, 0, sizeof group);
                uint32_t const got = readSome(group, static_cast<uint32_t>(width));
                if (got == 0) return -1;
                uint32_t const bits = 8 * got;
                bitPos = 0;
                bitLimit = bits >= static_cast<uint32_t>(width) ? bits - (width - 1) : 0;
            } while (bitLimit == 0);
        }
        uint32_t const at = bitPos >> 3;
        uint32_t const word =
            uint32_t{group[at]} | uint32_t{group[at + 1]} << 8 | uint32_t{group[at + 2]} << 16;
        bitPos += static_cast<uint32_t>(width);
        return static_cast<int32_t>((word >> ((bitPos - width) & 7)) &
                                    ((uint32_t{1} << width) - 1));
    }

    void put(uint8_t const* bytes, uint32_t count) {
        while (count != 0) {
            if (blockFill == kOutputBlock) {
                writeFn(block, kOutputBlock, context);
                blockFill = 0;
            }
            uint32_t const n = count < kOutputBlock - blockFill ? count : kOutputBlock - blockFill;
            std::memcpy(block + blockFill, bytes, n);
            blockFill += n;
            bytes += n;
            count -= n;
        }
    }

    int32_t run() {
        uint8_t header[3];
        // Asked for as one piece; a short answer is a short header.
        if (readSome(header, 3) < 3 || header[0] != kMagic0 || header[1] != kMagic1) return -1;
        maxBits = header[2] & kMaxBitsMask;
        blockMode = (header[2] & kBlockModeFlag) != 0;
        if (maxBits > kMaxBits) return -1;
        limit = int32_t{1} << maxBits;

        width = kInitialBits;
        maxCode = (int32_t{1} << kInitialBits) - 1;
        for (uint32_t i = 0; i < 256; ++i) {
            suffix[i] = static_cast<uint8_t>(i);
            prefix[i] = 0;
            length[i] = 1;
        }
        freeCode = blockMode ? kFirstFree : kClearCode;

        int32_t code = nextCode();
        if (code < 0) return 0;
        // The first code is taken as a literal, whatever it is.
        uint8_t firstByte = static_cast<uint8_t>(code);
        int32_t previous = code;
        put(&firstByte, 1);

        while ((code = nextCode()) >= 0) {
            if (code == kClearCode && blockMode) {
                clearPending = true;
                freeCode = kClearCode;  // the entry made next hides under the clear code
                if ((code = nextCode()) < 0) break;
            }
            int32_t const asRead = code;
            bool const defining = code >= freeCode;
            // The string being defined: the previous one and its own first
            // byte. A code beyond it names no string yet: the data are
            // damaged (or were written by a coder whose entries run ahead
            // of its header's mode), and no reader can tell what it meant.
            if (defining && code > freeCode) return -1;
            uint32_t const stringLength = defining ? length[previous] + 1u : length[code];
            // An entry never made has length 0 (a first code above 255, or
            // the next entry of a table of 8 bits or less, which cannot
            // grow): its string is taken by the stack's bounded walk. Any
            // other length bounds the walk below to the room it counts.
            bool const known = stringLength > (defining ? 1u : 0u);
            if (known && blockFill + stringLength <= kOutputBlock) {
                // Every entry's prefix is an older entry of one byte less:
                // after length - 1 steps the walk stands on the literal
                // that starts the string, having filled exactly
                // [start + 1, start + stringLength).
                uint8_t* const start = block + blockFill;
                uint8_t* p = start + stringLength;
                uint32_t steps = stringLength - 1;
                if (defining) {
                    *--p = firstByte;
                    code = previous;
                    --steps;
                }
                for (; steps != 0; --steps) {
                    *--p = suffix[code];
                    code = prefix[code];
                }
                if (code > 255) return -1;
                firstByte = static_cast<uint8_t>(code);
                *start = firstByte;
                blockFill += stringLength;
            } else {
                // The string grows from its last byte down at the top of
                // the stack.
                uint8_t* top = stack + kStackSize;
                if (defining) {
                    *--top = firstByte;
                    code = previous;
                }
                while (code > 255) {
                    // Room for this byte and the final one.
                    if (top - stack < 2) return -1;
                    *--top = suffix[code];
                    code = prefix[code];
                }
                firstByte = suffix[code];
                *--top = firstByte;
                put(top, static_cast<uint32_t>(stack + kStackSize - top));
            }

            if (freeCode < limit) {
                prefix[freeCode] = static_cast<uint16_t>(previous);
                suffix[freeCode] = firstByte;
                length[freeCode] = static_cast<uint16_t>(length[previous] + 1);
                ++freeCode;
            }
            previous = asRead;
        }
        if (blockFill != 0) writeFn(block, blockFill, context);
        return 0;
    }
};

struct FreeDecoder {
    void operator()(Decoder* d) const { std::free(d); }
};

}  // namespace

int32_t zextract(QzEngineReadFn readFn, QzEngineWriteFn writeFn, void* context,
                 int32_t /*defaultMaxBits*/) {
    if (!readFn || !writeFn) return -1;
    // Zero-filled: entries not yet made have prefix 0 and suffix 0.
    std::unique_ptr<Decoder, FreeDecoder> const decoder(
        static_cast<Decoder*>(std::calloc(1, sizeof(Decoder))));
    if (!decoder) return -1;
    decoder->readFn = readFn;
    decoder->writeFn = writeFn;
    decoder->context = context;
    return decoder->run();
}
