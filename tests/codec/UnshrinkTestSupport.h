#pragma once
// A small test-only writer of ZIP method 1 (shrink) data, written from the
// format: LZW over a dictionary kept exactly as the decoder keeps it (entries
// added one code late at the lowest free code, partial clearing frees the
// codes that are no prefix), widening on command, and the packing of codes
// least significant bit first. Also a packer of hand-made code sequences.
// No GoogleTest here.
#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace unshrinktest {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCodes = 8192;
constexpr uint32_t kEscape = 256;
constexpr uint32_t kFirstEntry = 257;

// A code and the width it is packed at.
struct Code {
    uint32_t value;
    unsigned width;
};

inline Bytes pack(std::vector<Code> const& codes) {
    Bytes out;
    uint64_t acc = 0;
    unsigned count = 0;
    for (Code const& c : codes) {
        acc |= uint64_t(c.value & ((1u << c.width) - 1)) << count;
        count += c.width;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            count -= 8;
        }
    }
    if (count) out.push_back(static_cast<uint8_t>(acc));
    return out;
}

// Codes of one width, the common case of hand-made sequences.
inline Bytes pack(std::vector<uint32_t> const& codes, unsigned width = 9) {
    std::vector<Code> list;
    for (uint32_t c : codes)
        list.push_back({c, width});
    return pack(list);
}

struct Options {
    // Clear once this many entries have been added since the start (and,
    // with repeat, since each clearing); 0: only when the dictionary is full.
    uint32_t clearAfter = 0;
    // Use the code about to be defined where it matches longer.
    bool useNextCode = true;
    // Early clearings again and again, so that codes freed by one are still
    // free at the next. Decoders that drop a freed code's prefix at once
    // (Info-ZIP unzip) then keep other codes than the format's rule does.
    bool repeat = false;
};

class Shrinker {
  public:
    explicit Shrinker(Options o = {}) : options(o) {}

    Bytes shrink(Bytes const& data) {
        codes.clear();
        if (data.empty()) return {};
        emit(data[0]);
        previous = data[0];
        size_t pos = 1;
        while (pos < data.size()) {
            // The last free code goes to the entry of this code; the next
            // one would find none.
            bool const clearDue =
                freeCount() == 1 || (options.clearAfter != 0 && sinceClear >= options.clearAfter &&
                                     (options.repeat || clears == 0));
            // A clearing follows a literal, so that the previous code
            // survives it (a literal is never freed).
            uint32_t code;
            size_t length;
            if (clearDue) {
                code = data[pos];
                length = 1;
            } else {
                longest(data, pos, code, length);
            }
            emit(code);
            addEntry(data[pos]);
            previous = code;
            pos += length;
            if (clearDue) {
                emit(kEscape);
                emit(2);
                partialClear();
            }
        }
        return pack(codes);
    }

    unsigned width = 9;
    uint32_t clears = 0;
    uint32_t widenings = 0;
    uint32_t nextCodeUses = 0;  // codes emitted before their entry existed

  private:
    void emit(uint32_t code) {
        while (code >= (1u << width)) {
            codes.push_back({kEscape, width});
            codes.push_back({1, width});
            ++width;
            ++widenings;
        }
        codes.push_back({code, width});
    }

    uint32_t lowestFree() const {
        uint32_t c = searchFrom;
        while (c < kCodes && inUse[c])
            ++c;
        return c;
    }
    uint32_t freeCount() const { return freeCodes; }

    // The entry the decoder adds when it meets the next code.
    void addEntry(uint8_t firstByte) {
        uint32_t const slot = lowestFree();
        if (slot == kCodes) throw std::runtime_error("dictionary full");
        inUse[slot] = 1;
        prefix[slot] = static_cast<uint16_t>(previous);
        suffix[slot] = firstByte;
        children[key(previous, firstByte)] = slot;
        searchFrom = slot + 1;
        --freeCodes;
        ++sinceClear;
    }

    void partialClear() {
        for (uint32_t c = kFirstEntry; c < kCodes; ++c)
            inUse[c] = 0;
        for (uint32_t c = kFirstEntry; c < kCodes; ++c)
            inUse[prefix[c]] = 1;
        searchFrom = kFirstEntry;
        children.clear();
        freeCodes = 0;
        for (uint32_t c = kFirstEntry; c < kCodes; ++c) {
            if (inUse[c])
                children[key(prefix[c], suffix[c])] = c;
            else
                ++freeCodes;
        }
        sinceClear = 0;
        ++clears;
    }

    static uint32_t key(uint32_t code, uint8_t byte) { return code << 8 | byte; }

    Bytes stringOf(uint32_t code) const {
        Bytes s;
        while (code > 255) {
            s.push_back(suffix[code]);
            code = prefix[code];
        }
        s.push_back(static_cast<uint8_t>(code));
        return Bytes(s.rbegin(), s.rend());
    }

    void longest(Bytes const& data, size_t pos, uint32_t& code, size_t& length) {
        code = data[pos];
        length = 1;
        while (pos + length < data.size()) {
            auto const it = children.find(key(code, data[pos + length]));
            if (it == children.end()) break;
            code = it->second;
            ++length;
        }
        if (!options.useNextCode) return;
        // The code about to be defined stands for the previous string and
        // its own first byte.
        Bytes s = stringOf(previous);
        s.push_back(s[0]);
        if (s.size() <= length || pos + s.size() > data.size()) return;
        for (size_t k = 0; k < s.size(); ++k)
            if (data[pos + k] != s[k]) return;
        code = lowestFree();
        length = s.size();
        ++nextCodeUses;
    }

    Options options;
    std::vector<Code> codes;
    std::vector<uint8_t> inUse = std::vector<uint8_t>(kCodes, 0);
    std::vector<uint16_t> prefix = std::vector<uint16_t>(kCodes, 0);
    std::vector<uint8_t> suffix = std::vector<uint8_t>(kCodes, 0);
    std::unordered_map<uint32_t, uint32_t> children;
    uint32_t previous = 0;
    uint32_t searchFrom = kFirstEntry;
    uint32_t sinceClear = 0;
    uint32_t freeCodes = kCodes - kFirstEntry;
};

inline Bytes shrink(Bytes const& data, Options o = {}) {
    return Shrinker(o).shrink(data);
}

}  // namespace unshrinktest
