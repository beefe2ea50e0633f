/*
 * Turns the raw bytes of a 512-byte tar block into numbers and back, without allocating or
 * throwing. Reading a number goes through readSignedNumber, which picks octal or base-256 by the
 * first byte, and unreadable fields come back as kNoValue or false. The writers check nothing, so
 * a caller asks fitsOctal before it chooses between writeOctal and writeBase256.
 */
#include "formats/TarHeaderFields.h"

#include <cstring>

namespace qztar {

Style styleOf(unsigned char const* block) {
    unsigned char const* const magic = block + kMagicField.offset;
    // The lengths 8 and 6 take in each literal's closing NUL, so "ustar" followed by a blank can't
    // match the second test.
    if (std::memcmp(magic, "ustar  ", 8) == 0) return Style::Gnu;
    if (std::memcmp(magic, "ustar", 6) == 0) return Style::Ustar;
    return Style::V7;
}

uint64_t readOctal(unsigned char const* field, uint32_t width) {
    uint32_t i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    if (i == width) return kNoValue;
    uint64_t value = 0;
    for (; i < width; ++i) {
        unsigned char const c = field[i];
        if (c >= '0' && c <= '7') {
            value = value * 8 + (c - '0');
            continue;
        }
        if (c == 0 || c == ' ') break;
        return kNoValue;
    }
    return value;
}

bool readSignedNumber(unsigned char const* field, uint32_t width, int64_t& out) {
    if (!(field[0] & 0x80)) {
        uint64_t const value = readOctal(field, width);
        if (value == kNoValue) return false;
        out = static_cast<int64_t>(value);
        return true;
    }
    bool const negative = field[0] == 0xFF;
    if (!negative && field[0] != 0x80) return false;
    // The low 64 bits of the big-endian number after the first byte; the
    // bytes above them must only repeat the sign.
    uint64_t value = negative ? ~uint64_t{0} : 0;
    for (uint32_t i = 1; i < width; ++i) {
        // In a 12-byte field, bytes 1 to 3 must be pure sign and bytes 4 to 11 fill the 64 bits.
        // An 8-byte field has only 7 such bytes, so the starting value supplies the top one.
        if (width - i > 8 && field[i] != (negative ? 0xFF : 0x00)) return false;
        value = value << 8 | field[i];
    }
    out = static_cast<int64_t>(value);
    // A positive number with bit 63 set would turn negative in out.
    if (!negative && out < 0) return false;
    return true;
}

uint64_t readNumber(unsigned char const* field, uint32_t width) {
    int64_t value = 0;
    if (!readSignedNumber(field, width, value) || value < 0) return kNoValue;
    return static_cast<uint64_t>(value);
}

uint64_t readSize(unsigned char const* block) {
    return readNumber(block + kSizeField.offset, kSizeField.width);
}

uint64_t blockSum(unsigned char const* block) {
    uint64_t sum = kChecksumField.width * uint64_t{' '};
    for (uint32_t i = 0; i < 512; ++i) {
        if (i >= kChecksumField.offset && i < kChecksumField.offset + kChecksumField.width)
            continue;
        sum += block[i];
    }
    return sum;
}

int64_t blockSignedSum(unsigned char const* block) {
    int64_t sum = kChecksumField.width * int64_t{' '};
    for (uint32_t i = 0; i < 512; ++i) {
        if (i >= kChecksumField.offset && i < kChecksumField.offset + kChecksumField.width)
            continue;
        // Differs from blockSum only for bytes from 0x80 up: 0xE9 adds -23 here, 233 there.
        sum += static_cast<signed char>(block[i]);
    }
    return sum;
}

bool fitsOctal(uint64_t value, uint32_t width) {
    uint32_t const digits = width - 1;
    // A width of 12 leaves 11 digits, so values below 2^33 fit.
    return digits >= 21 || value < (uint64_t{1} << (3 * digits));
}

void writeOctal(unsigned char* field, uint32_t width, uint64_t value) {
    field[width - 1] = 0;
    // Filled from the last digit back with leading zeros: 420 in width 8 gives "0000644". Higher
    // digits that don't fit are lost silently.
    for (uint32_t i = width - 1; i-- > 0;) {
        field[i] = static_cast<unsigned char>('0' + (value & 7));
        value >>= 3;
    }
}

void writeBase256(unsigned char* field, uint32_t width, int64_t value) {
    uint64_t bits = static_cast<uint64_t>(value);
    for (uint32_t i = width; i-- > 1;) {
        field[i] = static_cast<unsigned char>(bits);
        // Shifting in 0xFF keeps the sign going into the bytes above the low eight, as
        // readSignedNumber demands.
        bits = value < 0 ? (bits >> 8) | (uint64_t{0xFF} << 56) : bits >> 8;
    }
    field[0] = value < 0 ? 0xFF : 0x80;
}

}  // namespace qztar
