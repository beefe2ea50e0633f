#pragma once
// A small test-only writer of ZIP method 6 data, written from the format:
// a greedy LZ77 parse, Shannon-Fano trees from the symbol counts (or given
// bit counts), their descriptions and the items packed least significant bit
// first. It also expands a token list directly, as the expected output of
// crafted items. Shared by the unit tests, the peer tests and the fuzz
// target's seed maker; no GoogleTest here.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <queue>
#include <stdexcept>
#include <vector>

namespace explode6test {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kLarge = 0x2;        // 8 KiB dictionary
constexpr uint16_t kLiteralTree = 0x4;  // literal tree, minimum match 3

struct Variant {
    uint16_t flags;
    unsigned lowBits() const { return flags & kLarge ? 7 : 6; }
    uint32_t dictionary() const { return flags & kLarge ? 8192 : 4096; }
    uint32_t minMatch() const { return flags & kLiteralTree ? 3 : 2; }
    uint32_t maxMatch() const { return minMatch() + 63 + 255; }
    bool literalTree() const { return (flags & kLiteralTree) != 0; }
};

// A literal (length 0) or a match.
struct Token {
    uint8_t byte = 0;
    uint32_t length = 0;
    uint32_t distance = 0;
};

inline Token literal(uint8_t b) {
    return {b, 0, 0};
}
inline Token match(uint32_t length, uint32_t distance) {
    return {0, length, distance};
}

// Bits least significant first.
struct BitWriter {
    Bytes out;
    uint64_t acc = 0;
    unsigned count = 0;
    void put(uint32_t value, unsigned bits) {
        acc |= uint64_t(value & ((uint64_t{1} << bits) - 1)) << count;
        count += bits;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            count -= 8;
        }
    }
    Bytes finish() {
        if (count) out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        count = 0;
        return std::move(out);
    }
};

// The code construction: symbols sorted by bit count (stable), codes dealt
// from the end of that list, each the 16-bit value bit-reversed.
inline std::vector<uint16_t> codesOf(std::vector<uint8_t> const& lengths) {
    std::vector<unsigned> order(lengths.size());
    for (unsigned i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](unsigned a, unsigned b) { return lengths[a] < lengths[b]; });
    std::vector<uint16_t> codes(lengths.size());
    uint32_t code = 0;
    uint32_t increment = 0;
    unsigned last = 0;
    for (size_t j = order.size(); j-- > 0;) {
        code += increment;
        unsigned const bits = lengths[order[j]];
        if (bits != last) {
            last = bits;
            increment = 1u << (16 - bits);
        }
        uint32_t r = 0;
        for (unsigned i = 0; i < 16; ++i)
            r |= ((code >> i) & 1) << (15 - i);
        codes[order[j]] = static_cast<uint16_t>(r);
    }
    return codes;
}

// Huffman bit counts of at most 16 bits for counts that are all at least 1.
inline std::vector<uint8_t> lengthsOf(std::vector<uint64_t> counts) {
    for (;;) {
        using Node = std::pair<uint64_t, int>;  // weight, node
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
        std::vector<int> parent(counts.size() * 2, -1);
        for (size_t i = 0; i < counts.size(); ++i)
            heap.push({std::max<uint64_t>(counts[i], 1), static_cast<int>(i)});
        int next = static_cast<int>(counts.size());
        while (heap.size() > 1) {
            Node a = heap.top();
            heap.pop();
            Node b = heap.top();
            heap.pop();
            parent[a.second] = next;
            parent[b.second] = next;
            heap.push({a.first + b.first, next++});
        }
        std::vector<uint8_t> lengths(counts.size());
        unsigned longest = 0;
        for (size_t i = 0; i < counts.size(); ++i) {
            unsigned depth = 0;
            for (int n = static_cast<int>(i); parent[n] >= 0; n = parent[n])
                ++depth;
            lengths[i] = static_cast<uint8_t>(depth);
            longest = std::max(longest, depth);
        }
        if (longest <= 16) return lengths;
        for (auto& c : counts)
            c = (c + 1) / 2;
    }
}

// The description of a tree: a count byte, then a byte per run of up to 16
// symbols of one bit count.
inline Bytes describe(std::vector<uint8_t> const& lengths) {
    Bytes out(1);
    for (size_t i = 0; i < lengths.size();) {
        size_t run = 1;
        while (i + run < lengths.size() && run < 16 && lengths[i + run] == lengths[i])
            ++run;
        out.push_back(static_cast<uint8_t>((run - 1) << 4 | (lengths[i] - 1)));
        i += run;
    }
    out[0] = static_cast<uint8_t>(out.size() - 2);
    return out;
}

// Greedy parse with hash chains over 3 bytes, and 2-byte matches when the
// variant allows them.
inline std::vector<Token> parse(Bytes const& data, Variant v) {
    std::vector<Token> tokens;
    std::vector<int64_t> head3(1 << 15, -1), prev(data.size(), -1), head2(1 << 16, -1);
    auto hash3 = [&](size_t i) {
        return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & 0x7FFF;
    };
    auto insert = [&](size_t i) {
        if (i + 2 < data.size()) {
            auto const h = hash3(i);
            prev[i] = head3[h];
            head3[h] = static_cast<int64_t>(i);
        }
        if (i + 1 < data.size()) head2[data[i] << 8 | data[i + 1]] = static_cast<int64_t>(i);
    };
    size_t i = 0;
    while (i < data.size()) {
        uint32_t bestLength = 0;
        uint32_t bestDistance = 0;
        size_t const limit = std::min<size_t>(v.maxMatch(), data.size() - i);
        if (i + 2 < data.size()) {
            int chain = 64;
            for (int64_t p = head3[hash3(i)]; p >= 0 && chain-- > 0; p = prev[p]) {
                size_t const distance = i - static_cast<size_t>(p);
                if (distance > v.dictionary()) break;
                uint32_t n = 0;
                while (n < limit && data[p + n] == data[i + n])
                    ++n;
                if (n > bestLength) {
                    bestLength = n;
                    bestDistance = static_cast<uint32_t>(distance);
                }
            }
        }
        if (bestLength < 3 && v.minMatch() == 2 && i + 1 < data.size()) {
            int64_t const p = head2[data[i] << 8 | data[i + 1]];
            if (p >= 0 && i - static_cast<size_t>(p) <= v.dictionary()) {
                bestLength = 2;
                bestDistance = static_cast<uint32_t>(i - static_cast<size_t>(p));
            }
        }
        if (bestLength >= v.minMatch()) {
            tokens.push_back(match(bestLength, bestDistance));
            for (uint32_t k = 0; k < bestLength; ++k)
                insert(i + k);
            i += bestLength;
        } else {
            tokens.push_back(literal(data[i]));
            insert(i);
            ++i;
        }
    }
    return tokens;
}

// Bit counts to use in place of the ones from the symbol counts.
struct Trees {
    std::vector<uint8_t> literal;  // 256 entries, or empty
    std::vector<uint8_t> length;   // 64 entries, or empty
    std::vector<uint8_t> distance;
};

inline Bytes encodeTokens(std::vector<Token> const& tokens, Variant v, Trees given = {}) {
    std::vector<uint64_t> literalCounts(256, 1), lengthCounts(64, 1), distanceCounts(64, 1);
    for (Token const& t : tokens) {
        if (t.length == 0) {
            ++literalCounts[t.byte];
        } else {
            ++lengthCounts[std::min<uint32_t>(t.length - v.minMatch(), 63)];
            ++distanceCounts[(t.distance - 1) >> v.lowBits()];
        }
    }
    Trees trees{given.literal.empty() ? lengthsOf(literalCounts) : given.literal,
                given.length.empty() ? lengthsOf(lengthCounts) : given.length,
                given.distance.empty() ? lengthsOf(distanceCounts) : given.distance};
    Bytes out;
    auto const add = [&](std::vector<uint8_t> const& lengths) {
        Bytes const d = describe(lengths);
        out.insert(out.end(), d.begin(), d.end());
    };
    if (v.literalTree()) add(trees.literal);
    add(trees.length);
    add(trees.distance);
    auto const literalCodes = codesOf(trees.literal);
    auto const lengthCodes = codesOf(trees.length);
    auto const distanceCodes = codesOf(trees.distance);
    BitWriter bits;
    for (Token const& t : tokens) {
        if (t.length == 0) {
            bits.put(1, 1);
            if (v.literalTree())
                bits.put(literalCodes[t.byte], trees.literal[t.byte]);
            else
                bits.put(t.byte, 8);
            continue;
        }
        if (t.length < v.minMatch() || t.length > v.maxMatch() || t.distance == 0 ||
            t.distance > v.dictionary())
            throw std::runtime_error("token outside the variant");
        bits.put(0, 1);
        uint32_t const d = t.distance - 1;
        bits.put(d & ((1u << v.lowBits()) - 1), v.lowBits());
        unsigned const high = d >> v.lowBits();
        bits.put(distanceCodes[high], trees.distance[high]);
        uint32_t const s = std::min<uint32_t>(t.length - v.minMatch(), 63);
        bits.put(lengthCodes[s], trees.length[s]);
        if (s == 63) bits.put(t.length - v.minMatch() - 63, 8);
    }
    Bytes const body = bits.finish();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes encode(Bytes const& data, Variant v, Trees given = {}) {
    return encodeTokens(parse(data, v), v, given);
}

// What the tokens stand for; a distance before the first byte gives zeros.
inline Bytes expand(std::vector<Token> const& tokens) {
    Bytes out;
    for (Token const& t : tokens) {
        if (t.length == 0) {
            out.push_back(t.byte);
            continue;
        }
        for (uint32_t k = 0; k < t.length; ++k) {
            size_t const at = out.size();
            out.push_back(at >= t.distance ? out[at - t.distance] : 0);
        }
    }
    return out;
}

// A complete literal tree with codes of 1 to 8, 15 and 16 bits: one symbol
// each of 1 to 8 bits (bytes first), 8 of 15 bits and the rest of 16.
inline std::vector<uint8_t> skewedLiteralLengths(std::vector<uint8_t> const& frequentFirst) {
    std::vector<uint8_t> lengths(256, 16);
    std::vector<bool> done(256, false);
    unsigned rank = 0;
    for (uint8_t b : frequentFirst) {
        if (done[b]) continue;
        done[b] = true;
        lengths[b] = rank < 8 ? static_cast<uint8_t>(rank + 1) : rank < 16 ? 15 : 16;
        if (++rank == 16) break;
    }
    for (unsigned b = 0; b < 256 && rank < 16; ++b) {
        if (done[b]) continue;
        done[b] = true;
        lengths[b] = rank < 8 ? static_cast<uint8_t>(rank + 1) : 15;
        ++rank;
    }
    return lengths;
}

}  // namespace explode6test
