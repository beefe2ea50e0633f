#pragma once
// A small encoder of the LHA / ARJ static-Huffman LZSS and of ARJ method 4
// for the decoder's tests and fuzz seeds: data are cut into tokens by a
// greedy matcher, and each block is sent with complete codes of two lengths
// (every symbol present), which is valid if far from small. Bits are written
// most significant first, as the format reads them.
//
// No GoogleTest in here, since the fuzz targets use it too.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "codec/LHarc.h"

namespace lzhtest {

using Bytes = std::vector<uint8_t>;

class BitWriter {
  public:
    void put(uint32_t value, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) {
            current = static_cast<uint8_t>(current << 1 | ((value >> i) & 1));
            if (++used == 8) {
                out.push_back(current);
                current = 0;
                used = 0;
            }
        }
    }
    // Pads the last byte with zero bits.
    Bytes finish() {
        if (used != 0) out.push_back(static_cast<uint8_t>(current << (8 - used)));
        used = 0;
        current = 0;
        return out;
    }

  private:
    Bytes out;
    uint8_t current = 0;
    uint32_t used = 0;
};

struct Token {
    uint32_t length;  // 0: a literal
    uint32_t value;   // the literal byte, or the distance (1 = the byte before)
};

// Greedy matches of 3 to 256 bytes, at most maxDistance back.
inline std::vector<Token> tokenize(Bytes const& data, uint32_t maxDistance) {
    std::vector<Token> tokens;
    std::unordered_map<uint32_t, size_t> last;
    auto key = [&](size_t i) { return uint32_t{data[i]} | data[i + 1] << 8 | data[i + 2] << 16; };
    for (size_t i = 0; i < data.size();) {
        uint32_t bestLength = 0;
        uint32_t bestDistance = 0;
        if (i + 3 <= data.size()) {
            auto const found = last.find(key(i));
            if (found != last.end() && i - found->second <= maxDistance) {
                size_t const from = found->second;
                uint32_t n = 0;
                while (n < 256 && i + n < data.size() && data[from + n] == data[i + n])
                    ++n;
                if (n >= 3) {
                    bestLength = n;
                    bestDistance = static_cast<uint32_t>(i - from);
                }
            }
            last[key(i)] = i;
        }
        if (bestLength) {
            tokens.push_back({bestLength, bestDistance});
            for (size_t k = 1; k < bestLength && i + k + 3 <= data.size(); ++k)
                last[key(i + k)] = i + k;
            i += bestLength;
        } else {
            tokens.push_back({0, data[i]});
            ++i;
        }
    }
    return tokens;
}

// Lengths of a complete code over n symbols (n >= 2): the shorter length
// for the first ones.
inline std::vector<uint8_t> completeLengths(uint32_t n) {
    uint32_t k = 1;
    while ((1u << k) < n)
        ++k;
    uint32_t const shorter = (1u << k) - n;
    std::vector<uint8_t> lengths(n, static_cast<uint8_t>(k));
    for (uint32_t i = 0; i < shorter; ++i)
        lengths[i] = static_cast<uint8_t>(k - 1);
    return lengths;
}

// The canonical codes the decoder builds from lengths.
inline std::vector<uint32_t> canonicalCodes(std::vector<uint8_t> const& lengths) {
    uint32_t count[17] = {};
    for (uint8_t l : lengths)
        ++count[l];
    uint32_t start[18] = {};
    for (uint32_t k = 1; k <= 16; ++k)
        start[k + 1] = start[k] + (count[k] << (16 - k));
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s) {
        uint32_t const l = lengths[s];
        if (!l) continue;
        codes[s] = start[l] >> (16 - l);
        start[l] += 1u << (16 - l);
    }
    return codes;
}

// A code length in the block header's form: 3 bits, or 7 and one 1-bit per
// step above 7, ended by a 0-bit.
inline void putPtLength(BitWriter& w, uint32_t length) {
    if (length < 7) {
        w.put(length, 3);
        return;
    }
    w.put(7, 3);
    for (uint32_t i = 7; i < length; ++i)
        w.put(1, 1);
    w.put(0, 1);
}

// One block: the header (code-length code, literal/length code, position
// code) and its tokens.
inline void putBlock(BitWriter& w, std::vector<Token> const& tokens, size_t from, size_t count,
                     LzhWindowShape const& shape) {
    w.put(static_cast<uint32_t>(count), 16);
    // The code-length code: symbols 10 and 11 of 19 (lengths 8 and 9 + 2).
    std::vector<uint8_t> lengthCode(19, 0);
    lengthCode[10] = lengthCode[11] = 1;
    w.put(12, 5);
    for (uint32_t i = 0; i < 12; ++i) {
        putPtLength(w, lengthCode[i]);
        if (i == 2) w.put(0, 2);  // no zero lengths after the third
    }
    std::vector<uint32_t> const lengthCodes = canonicalCodes(lengthCode);
    std::vector<uint8_t> const cLengths = completeLengths(LHarc::kLiteralCodes);
    w.put(LHarc::kLiteralCodes, 9);
    for (uint8_t l : cLengths)
        w.put(lengthCodes[l + 2u], 1);
    std::vector<uint8_t> const pLengths = completeLengths(shape.posCodes);
    w.put(shape.posCodes, shape.posBits);
    for (uint8_t l : pLengths)
        putPtLength(w, l);
    std::vector<uint32_t> const cCodes = canonicalCodes(cLengths);
    std::vector<uint32_t> const pCodes = canonicalCodes(pLengths);
    for (size_t t = from; t < from + count; ++t) {
        Token const& token = tokens[t];
        if (token.length == 0) {
            w.put(cCodes[token.value], cLengths[token.value]);
            continue;
        }
        uint32_t const c = token.length - 3 + 256;
        w.put(cCodes[c], cLengths[c]);
        uint32_t const back = token.value - 1;
        uint32_t p = 0;
        while (p < 17 && (1u << p) <= back)
            ++p;
        if (p >= shape.posCodes) throw std::runtime_error("distance beyond the position code");
        w.put(pCodes[p], pLengths[p]);
        if (p > 1) w.put(back - (1u << (p - 1)), p - 1);
    }
}

// The static-Huffman data of shape for data, in blocks of blockTokens.
inline Bytes encode(Bytes const& data, LzhWindowShape const& shape, size_t blockTokens = 4000) {
    std::vector<Token> const tokens = tokenize(data, shape.dictSize);
    BitWriter w;
    for (size_t from = 0; from < tokens.size(); from += blockTokens)
        putBlock(w, tokens, from, std::min(blockTokens, tokens.size() - from), shape);
    return w.finish();
}

// ARJ method 4 for data.
inline Bytes encodeArjFast(Bytes const& data) {
    std::vector<Token> const tokens = tokenize(data, 15872);
    BitWriter w;
    for (Token const& token : tokens) {
        if (token.length == 0) {
            w.put(0, 1);
            w.put(token.value, 8);
            continue;
        }
        uint32_t const v = token.length - 2;
        uint32_t ones = 0;
        while (ones < 7 && (2u << ones) - 1 <= v)
            ++ones;
        w.put((1u << ones) - 1, ones);
        if (ones < 7) w.put(0, 1);
        w.put(v - ((1u << ones) - 1), ones);
        uint32_t const back = token.value - 1;
        uint32_t wider = 0;
        while (wider < 4 && (1u << (10 + wider)) - 512 <= back)
            ++wider;
        w.put((1u << wider) - 1, wider);
        if (wider < 4) w.put(0, 1);
        uint32_t const width = 9 + wider;
        w.put(back - ((1u << width) - 512), width);
    }
    return w.finish();
}

}  // namespace lzhtest
