#pragma once
// Text of tests: ASCII between narrow and wide, the text of a QzString, and
// bytes as hex and back.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"

namespace testsupport {

// Narrow text as wide, one character a byte (the texts given are ASCII).
inline std::wstring widen(std::string_view ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// n bytes of numbered lines that each carry marker: text that compresses,
// whose clear form a test can look for in what was written.
inline std::string markedText(size_t n, std::string_view marker) {
    std::string s;
    for (unsigned line = 0; s.size() < n; ++line) {
        s += std::to_string(line);
        s += ' ';
        s += marker;
        s += " and some words that pack\n";
    }
    s.resize(n);
    return s;
}

// Wide ASCII text as narrow, each character cut to a byte; null gives "".
inline std::string narrow(wchar_t const* text) {
    std::string out;
    for (; text && *text; ++text)
        out.push_back(static_cast<char>(*text));
    return out;
}
inline std::string narrow(std::wstring_view text) {
    return std::string(text.begin(), text.end());
}

inline std::wstring text(QzString const& s) {
    return static_cast<wchar_t const*>(s);
}

// Packed: "00ff", lower case, for comparing with hex that tools print.
// Spaced: "00 FF ", for messages.
enum class HexStyle { Packed, Spaced };

inline std::string toHex(unsigned char const* data, size_t size,
                         HexStyle style = HexStyle::Packed) {
    static char const lower[] = "0123456789abcdef";
    static char const upper[] = "0123456789ABCDEF";
    char const* const digits = style == HexStyle::Packed ? lower : upper;
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
        if (style == HexStyle::Spaced) out += ' ';
    }
    return out;
}
inline std::string toHex(QzBuffer const& buffer, HexStyle style = HexStyle::Packed) {
    return toHex(buffer.getData(), buffer.getSize(), style);
}
inline std::string toHex(std::vector<unsigned char> const& bytes,
                         HexStyle style = HexStyle::Packed) {
    return toHex(bytes.data(), bytes.size(), style);
}
inline std::string toHex(std::string_view bytes, HexStyle style = HexStyle::Packed) {
    return toHex(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), style);
}

// Pairs of hex digits as bytes; a last odd digit is left out.
inline std::vector<unsigned char> fromHex(std::string const& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace testsupport
