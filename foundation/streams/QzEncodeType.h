#pragma once
// The text encodings of the encoding and decoding streams.
#include <cstdint>

// Types 0-3 share the uuencode line layout: a length character, then up to
// 60 characters for 45 bytes. Type 5 can only be decoded.
enum Qz_ENCODE_TYPE : uint32_t {
    Qz_ENCODE_UUE = 0,         // characters 32-95, space for 0
    Qz_ENCODE_UUE_BQ = 1,      // as 0 with the backquote for 0
    Qz_ENCODE_UUE_BASE64 = 2,  // uuencode lines in the Base64 alphabet ("t" for 45 bytes)
    Qz_ENCODE_XXE = 3,         // xxencode: "+", "-", digits, upper, lower case
    Qz_ENCODE_BASE64 = 4,      // 76-character lines, or one run without line ends
    Qz_ENCODE_BINHEX = 5,      // the BinHex 4.0 character layer; the data end at ":"
    Qz_ENCODE_QP = 6,          // quoted-printable
    Qz_ENCODE_QP_WORD = 7,     // quoted-printable that also escapes space, tab, "?" and "_"
    Qz_ENCODE_QP_8BIT = 8,     // bytes unchanged, line ends in the chosen style
    Qz_ENCODE_ARMOR = 9,       // Base64 body followed by its CRC-24 line
};

// The 64 characters of a type, value 0 first; null for the quoted-printable
// types and for values outside the enumeration.
constexpr char const* qzEncodeAlphabet(Qz_ENCODE_TYPE type) {
    switch (type) {
        case Qz_ENCODE_UUE:
            return " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
        case Qz_ENCODE_UUE_BQ:
            return "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
        case Qz_ENCODE_UUE_BASE64:
        case Qz_ENCODE_BASE64:
        case Qz_ENCODE_ARMOR:
            return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        case Qz_ENCODE_XXE:
            return "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        case Qz_ENCODE_BINHEX:
            return "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
        default:
            return nullptr;
    }
}
