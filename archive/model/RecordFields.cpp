/*
 * Converts text between wide strings and little-endian UTF-16 record fields, with or without a
 * 16-bit byte count in front. Counting and storing must treat each character alike, since the
 * count gives both the room a caller needs and the prefix written.
 */
#include "archive/model/RecordFields.h"

#include <new>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace qzrecord {

namespace {

constexpr uint32_t kLastBmp = 0xFFFF;
constexpr uint32_t kLastCharacter = 0x10FFFF;
constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kHighFirst = 0xD800;
constexpr uint32_t kLowFirst = 0xDC00;
constexpr uint32_t kLowLast = 0xDFFF;
constexpr uint32_t kMaxText16Bytes = 0xFFFF;

}  // namespace

// The 64-bit result keeps the doubling in text16Size from wrapping for any 32-bit length.
uint64_t utf16Units(wchar_t const* text, unsigned int length) noexcept {
    uint64_t units = 0;
    for (unsigned int i = 0; i < length; ++i) {
        auto const c = static_cast<uint32_t>(text[i]);
        units += (c > kLastBmp && c <= kLastCharacter) ? 2 : 1;
    }
    return units;
}

unsigned char* storeUTF16LE(unsigned char* p, wchar_t const* text, unsigned int length) noexcept {
    for (unsigned int i = 0; i < length; ++i) {
        auto c = static_cast<uint32_t>(text[i]);
        // The replacement takes one unit, which matches what utf16Units counts for such a value.
        if (c > kLastCharacter) c = kReplacement;
        if (c > kLastBmp) {
            // 0x1F600 becomes 0xF600, whose upper part 0x3D gives 0xD83D and whose low ten bits
            // 0x200 give 0xDE00.
            c -= 0x10000;
            p = storeUINT16(p, static_cast<uint16_t>(kHighFirst + (c >> 10)));
            p = storeUINT16(p, static_cast<uint16_t>(kLowFirst + (c & 0x3FF)));
        } else {
            p = storeUINT16(p, static_cast<uint16_t>(c));
        }
    }
    return p;
}

QzString loadUTF16LE(unsigned char const* p, unsigned int units) {
    QzString text;
    if (units == 0) return text;
    // A pair shrinks to one cell and nothing expands, so units cells plus the terminator are
    // enough.
    text.reallocate(units);
    wchar_t* out = text.getBuffer();
    unsigned int n = 0;
    auto unitAt = [p](unsigned int i) -> uint32_t { return p[2 * i] | (p[2 * i + 1] << 8); };
    for (unsigned int i = 0; i < units; ++i) {
        uint32_t c = unitAt(i);
        // The bound on i keeps the look-ahead inside the field. A surrogate without its partner is
        // kept as a cell of its own.
        if (c >= kHighFirst && c < kLowFirst && i + 1 < units) {
            uint32_t const low = unitAt(i + 1);
            if (low >= kLowFirst && low <= kLowLast) {
                c = 0x10000 + ((c - kHighFirst) << 10) + (low - kLowFirst);
                ++i;
            }
        }
        out[n++] = static_cast<wchar_t>(c);
    }
    out[n] = 0;
    return text;
}

uint64_t text16Size(QzString const& text) noexcept {
    return 2 + 2 * utf16Units(text.c_str(), text.length());
}

unsigned char* storeText16(unsigned char* p, QzString const& text) {
    uint64_t const bytes = text16Size(text) - 2;
    // Checked before anything is written. The prefix counts bytes, and these are even, so the
    // longest text is 32767 units.
    if (bytes > kMaxText16Bytes) throw QzException(QzErr::InvalidArgument);
    p = storeUINT16(p, static_cast<uint16_t>(bytes));
    return storeUTF16LE(p, text.c_str(), text.length());
}

unsigned char const* loadText16(unsigned char const* p, uint32_t& remaining, QzString& text) {
    uint16_t bytes = 0;
    p = qzLoadVerifyUINT16(p, remaining, bytes, true);
    // The count comes from the record, so it must fit in what is left, and an odd count would
    // split a unit.
    if (bytes > remaining || (bytes & 1) != 0) throw QzException(QzErr::InvalidArgument);
    try {
        text = loadUTF16LE(p, bytes / 2u);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    // Reached only once the text is loaded, so a failed allocation does not take the text's bytes
    // off remaining.
    remaining -= bytes;
    return p + bytes;
}

}  // namespace qzrecord
