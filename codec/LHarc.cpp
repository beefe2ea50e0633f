// The static-Huffman LZSS of LHA and ARJ and ARJ's fixed-code method 4:
// a bit reader over a 64-bit window, the circular output window, the block
// tables and the two decode loops.
#include "codec/LHarc.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr uint32_t kInputBlock = 16384;
constexpr uint32_t kLiteralTableBits = 12;
constexpr uint32_t kPositionTableBits = 8;
constexpr uint32_t kMaxCodeLength = 16;
constexpr uint32_t kMinMatch = 3;  // symbol 256 is a match of 3 bytes
// The most bits one symbol, with its position and extra bits, can take is
// 16 + 16 + 16; each part asks for its own.
constexpr uint32_t kSymbolBits = 32;

// ARJ method 4.
constexpr uint32_t kFastLengthOnes = 7;
constexpr uint32_t kFastPositionOnes = 4;
constexpr uint32_t kFastPositionWidth = 9;

constexpr LzhWindowShape kLhaShapes[] = {
    {4096, 13, 4},   // -lh4-
    {8192, 14, 4},   // -lh5-
    {32768, 16, 5},  // -lh6-
    {65536, 17, 5},  // -lh7-
};

}  // namespace

LzhWindowShape const* qzLhaShape(char method) noexcept {
    if (method < '4' || method > '7') return nullptr;
    return &kLhaShapes[method - '4'];
}

// The input, most significant bit first. Invariant: the top `count` bits of
// acc are the next input bits; the bits below them are zero or the input
// bits that follow, so loading those again changes nothing. Past the end of
// the input zero bits are supplied and counted in padBits: a bit past the
// end has been taken once fewer bits remain than were padded.
class LHarc::Bits {
  public:
    Bits(QzEngineReadFn readFn, void* readContext, uint8_t* block, uint32_t blockSize) noexcept
        : read(readFn), context(readContext), buffer(block), size(blockSize) {}

    // At least n bits (n <= 56) in the window.
    void need(uint32_t n) {
        if (count < n) refill();
    }
    // The next n bits, 1 <= n <= 32, without taking them; need(n) first.
    uint32_t peek(uint32_t n) const { return static_cast<uint32_t>(acc >> (64 - n)); }
    // Bit k of the window, 0 being the next one.
    bool bit(uint32_t k) const { return ((acc >> (63 - k)) & 1) != 0; }
    void skip(uint32_t n) {
        acc <<= n;
        count -= n;
    }
    uint32_t get(uint32_t n) {
        if (n == 0) return 0;
        need(n);
        uint32_t const value = peek(n);
        skip(n);
        return value;
    }
    bool overrun() const { return padBits > count; }

  private:
    // Leaves 56 to 63 bits; every load below adds at least one byte.
    void refill() {
        while (count < 56) {
            if (next == end) {
                if (!ended) {
                    uint32_t got = read(buffer, size, context);
                    if (got > size) got = size;
                    if (got != 0) {
                        next = buffer;
                        end = buffer + got;
                        continue;
                    }
                    ended = true;
                }
                count += 8;
                padBits += 8;
                continue;
            }
            if (end - next >= 8) {
                uint64_t word = 0;
                for (int i = 0; i < 8; ++i)
                    word = word << 8 | next[i];
                acc |= word >> count;
                uint32_t const bytes = (63 - count) >> 3;
                next += bytes;
                count += 8 * bytes;
            } else {
                acc |= uint64_t{*next++} << (56 - count);
                count += 8;
            }
        }
    }

    QzEngineReadFn read;
    void* context;
    uint8_t* buffer;
    uint32_t size;
    uint8_t const* next = nullptr;
    uint8_t const* end = nullptr;
    bool ended = false;
    uint64_t acc = 0;
    uint32_t count = 0;
    uint64_t padBits = 0;
};

// The circular output window: bytes are stored at pos and the window is
// handed to write whenever it fills, so a match reaches back into bytes that
// are already written. left counts the output still due; nothing is stored
// beyond it.
class LHarc::Window {
  public:
    Window(uint8_t* bytes, uint32_t windowSize, uint64_t total, QzEngineWriteFn writeFn,
           void* writeContext) noexcept
        : data(bytes), size(windowSize), left(total), write(writeFn), context(writeContext) {}

    uint64_t due() const { return left; }

    void put(uint8_t byte) {
        data[pos++] = byte;
        --left;
        if (pos == size) flush();
    }

    // distance: 1 to size.
    void copy(uint32_t distance, uint32_t length) {
        if (length > left) length = static_cast<uint32_t>(left);
        left -= length;
        uint32_t from = pos >= distance ? pos - distance : pos + size - distance;
        if (from + length <= size && pos + length < size) {
            // Neither end wraps: one run. A source ahead of pos holds older
            // bytes that the run reads before it overwrites them.
            if (from > pos || distance >= length) {
                std::memmove(data + pos, data + from, length);
            } else {
                for (uint32_t i = 0; i < length; ++i)
                    data[pos + i] = data[from + i];
            }
            pos += length;
            return;
        }
        while (length-- != 0) {
            data[pos++] = data[from++];
            if (from == size) from = 0;
            if (pos == size) flush();
        }
    }

    void flush() {
        if (pos != 0 && write) write(data, pos, context);
        pos = 0;
    }

  private:
    uint8_t* data;
    uint32_t size;
    uint32_t pos = 0;
    uint64_t left;
    QzEngineWriteFn write;
    void* context;
};

namespace {

struct Buffers {
    std::unique_ptr<uint8_t[]> window;
    std::unique_ptr<uint8_t[]> input;

    // Zero-filled: a match that reaches before the first byte copies zeros.
    bool allocate(uint32_t windowSize) {
        window.reset(new (std::nothrow) uint8_t[windowSize]());
        input.reset(new (std::nothrow) uint8_t[kInputBlock]);
        return window && input;
    }
};

}  // namespace

int32_t LHarc::makeTable(uint32_t symbols, uint8_t const* lengths, uint32_t tableBits,
                         uint16_t* table, uint32_t tableSize) {
    uint32_t count[kMaxCodeLength + 1] = {};
    for (uint32_t i = 0; i < symbols; ++i) {
        if (lengths[i] > kMaxCodeLength) return Qz_LZH_BAD_TABLE;
        ++count[lengths[i]];
    }
    // start[k]: the first code of length k, left-aligned in 16 bits. A
    // complete prefix code ends exactly at 2^16.
    uint32_t start[kMaxCodeLength + 2];
    uint32_t weight[kMaxCodeLength + 1];
    start[1] = 0;
    for (uint32_t k = 1; k <= kMaxCodeLength; ++k)
        start[k + 1] = start[k] + (count[k] << (kMaxCodeLength - k));
    if (start[kMaxCodeLength + 1] != (uint32_t{1} << kMaxCodeLength)) return Qz_LZH_BAD_TABLE;

    uint32_t const jut = kMaxCodeLength - tableBits;
    for (uint32_t k = 1; k <= tableBits; ++k) {
        start[k] >>= jut;
        weight[k] = uint32_t{1} << (tableBits - k);
    }
    for (uint32_t k = tableBits + 1; k <= kMaxCodeLength; ++k)
        weight[k] = uint32_t{1} << (kMaxCodeLength - k);
    // The entries where the longer codes begin get their trees below them.
    for (uint32_t i = start[tableBits + 1] >> jut; i < tableSize; ++i)
        table[i] = 0;

    uint32_t avail = symbols;
    uint32_t const mask = uint32_t{1} << (kMaxCodeLength - 1 - tableBits);
    for (uint32_t symbol = 0; symbol < symbols; ++symbol) {
        uint32_t const length = lengths[symbol];
        if (length == 0) continue;
        uint32_t code = start[length];
        uint32_t const next = code + weight[length];
        if (length <= tableBits) {
            for (uint32_t i = code; i < next; ++i)
                table[i] = static_cast<uint16_t>(symbol);
        } else {
            uint16_t* link = &table[code >> jut];
            for (uint32_t i = length - tableBits; i != 0; --i) {
                if (*link == 0) {
                    if (avail >= kTreeNodes) return Qz_LZH_BAD_TABLE;
                    left[avail] = right[avail] = 0;
                    *link = static_cast<uint16_t>(avail++);
                }
                link = (code & mask) ? &right[*link] : &left[*link];
                code <<= 1;
            }
            *link = static_cast<uint16_t>(symbol);
        }
        start[length] = next;
    }
    return Qz_LZH_OK;
}

int32_t LHarc::readPtLen(Bits& in, uint32_t count, uint32_t countBits, int32_t special) {
    uint32_t const n = in.get(countBits);
    if (n == 0) {
        // One symbol, sent without code bits.
        uint32_t const only = in.get(countBits);
        if (only >= count) return Qz_LZH_BAD_TABLE;
        std::memset(ptLen, 0, sizeof ptLen);
        for (uint16_t& entry : ptTable)
            entry = static_cast<uint16_t>(only);
        return Qz_LZH_OK;
    }
    // n <= 31 and at most 3 zero lengths follow the third: i stays below 35.
    uint32_t i = 0;
    while (i < n) {
        in.need(kSymbolBits);
        uint32_t length = in.peek(3);
        if (length == 7) {
            for (uint32_t k = 3; k < kMaxCodeLength && in.bit(k); ++k)
                ++length;
        }
        in.skip(length < 7 ? 3 : length - 3);
        ptLen[i++] = static_cast<uint8_t>(length);
        if (static_cast<int32_t>(i) == special) {
            for (uint32_t zeros = in.get(2); zeros != 0 && i < kPtLenRoom; --zeros)
                ptLen[i++] = 0;
        }
    }
    // Lengths beyond count are read and ignored.
    for (; i < count; ++i)
        ptLen[i] = 0;
    return makeTable(count, ptLen, kPositionTableBits, ptTable, 256);
}

int32_t LHarc::readCLen(Bits& in) {
    uint32_t const n = in.get(9);
    if (n == 0) {
        uint32_t const only = in.get(9);
        if (only >= kLiteralCodes) return Qz_LZH_BAD_TABLE;
        std::memset(cLen, 0, sizeof cLen);
        for (uint16_t& entry : cTable)
            entry = static_cast<uint16_t>(only);
        return Qz_LZH_OK;
    }
    if (n > kLiteralCodes) return Qz_LZH_BAD_TABLE;
    uint32_t i = 0;
    while (i < n) {
        in.need(kSymbolBits);
        uint32_t c = ptTable[in.peek(kPositionTableBits)];
        for (uint32_t k = kPositionTableBits; c >= kLengthCodes; ++k) {
            if (k >= kMaxCodeLength) return Qz_LZH_BAD_TABLE;
            c = in.bit(k) ? right[c] : left[c];
        }
        in.skip(ptLen[c]);
        if (c > 2) {
            cLen[i++] = static_cast<uint8_t>(c - 2);
            continue;
        }
        uint32_t const zeros = c == 0 ? 1 : c == 1 ? in.get(4) + 3 : in.get(9) + 20;
        if (zeros > kLiteralCodes - i) return Qz_LZH_BAD_TABLE;
        std::memset(cLen + i, 0, zeros);
        i += zeros;
    }
    if (i < kLiteralCodes) std::memset(cLen + i, 0, kLiteralCodes - i);
    return makeTable(kLiteralCodes, cLen, kLiteralTableBits, cTable, 4096);
}

int32_t LHarc::readBlockTables(Bits& in, uint32_t posCodes, uint32_t posBits) {
    blockLeft = in.get(16);
    if (int32_t const r = readPtLen(in, kLengthCodes, 5, 3)) return r;
    if (int32_t const r = readCLen(in)) return r;
    return readPtLen(in, posCodes, posBits, -1);
}

// The tables are complete prefix codes (makeTable checked them), so a walk
// ends on a symbol within the 16 code bits.
uint32_t LHarc::decodeC(Bits& in) const {
    uint32_t c = cTable[in.peek(kLiteralTableBits)];
    for (uint32_t k = kLiteralTableBits; c >= kLiteralCodes && k < kMaxCodeLength; ++k)
        c = in.bit(k) ? right[c] : left[c];
    if (c >= kLiteralCodes) c = 0;
    in.skip(cLen[c]);
    return c;
}

uint32_t LHarc::decodeP(Bits& in, uint32_t posCodes) const {
    uint32_t p = ptTable[in.peek(kPositionTableBits)];
    for (uint32_t k = kPositionTableBits; p >= posCodes && k < kMaxCodeLength; ++k)
        p = in.bit(k) ? right[p] : left[p];
    if (p >= posCodes) p = 0;
    in.skip(ptLen[p]);
    if (p == 0) return 0;
    return (uint32_t{1} << (p - 1)) + in.get(p - 1);
}

int32_t LHarc::meltStream(LzhWindowShape const& shape, uint64_t size, QzEngineReadFn read,
                          QzEngineWriteFn write, void* context) {
    if (!read || shape.dictSize == 0 || shape.posCodes == 0 || shape.posCodes > kMaxPositionCodes ||
        shape.posBits == 0 || shape.posBits > 5)
        return Qz_LZH_BAD_ARGUMENT;
    Buffers buffers;
    if (!buffers.allocate(shape.dictSize)) return Qz_LZH_NO_MEMORY;
    Bits in(read, context, buffers.input.get(), kInputBlock);
    Window out(buffers.window.get(), shape.dictSize, size, write, context);
    blockLeft = 0;
    while (out.due() != 0) {
        if (blockLeft == 0) {
            if (int32_t const r = readBlockTables(in, shape.posCodes, shape.posBits)) return r;
        }
        // A count of 0 wraps: the block lasts to the end of the item.
        --blockLeft;
        in.need(kSymbolBits);
        uint32_t const c = decodeC(in);
        if (c < 256) {
            out.put(static_cast<uint8_t>(c));
        } else {
            in.need(kSymbolBits);
            uint32_t const back = decodeP(in, shape.posCodes);
            if (back >= shape.dictSize) return Qz_LZH_BAD_DISTANCE;
            out.copy(back + 1, c - 256 + kMinMatch);
        }
        if (in.overrun()) return Qz_LZH_INPUT_ENDED;
    }
    out.flush();
    return Qz_LZH_OK;
}

int32_t LHarc::meltArjFast(uint64_t size, QzEngineReadFn read, QzEngineWriteFn write,
                           void* context) {
    if (!read) return Qz_LZH_BAD_ARGUMENT;
    Buffers buffers;
    if (!buffers.allocate(kArjShape.dictSize)) return Qz_LZH_NO_MEMORY;
    Bits in(read, context, buffers.input.get(), kInputBlock);
    Window out(buffers.window.get(), kArjShape.dictSize, size, write, context);
    while (out.due() != 0) {
        // The length: w one-bits (at most 7, ended by a zero-bit before the
        // seventh), then w bits; 0 is a literal.
        in.need(kSymbolBits);
        uint32_t ones = 0;
        while (ones < kFastLengthOnes && in.bit(ones))
            ++ones;
        in.skip(ones < kFastLengthOnes ? ones + 1 : ones);
        uint32_t const value = (uint32_t{1} << ones) - 1 + in.get(ones);
        if (value == 0) {
            out.put(static_cast<uint8_t>(in.get(8)));
        } else {
            // The position: a width of 9 to 13 bits, one more per one-bit.
            in.need(kSymbolBits);
            uint32_t wider = 0;
            while (wider < kFastPositionOnes && in.bit(wider))
                ++wider;
            in.skip(wider < kFastPositionOnes ? wider + 1 : wider);
            uint32_t const width = kFastPositionWidth + wider;
            uint32_t const back =
                (uint32_t{1} << width) - (uint32_t{1} << kFastPositionWidth) + in.get(width);
            // back <= 15871: always inside the window.
            out.copy(back + 1, value + kMinMatch - 1);
        }
        if (in.overrun()) return Qz_LZH_INPUT_ENDED;
    }
    out.flush();
    return Qz_LZH_OK;
}
