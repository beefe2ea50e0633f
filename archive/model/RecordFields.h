#pragma once
// Writing the fields of the archive layer's binary records (little-endian,
// field by field) and the texts they hold as UTF-16LE. Fields are read with
// the foundation's qzLoadVerify* readers.
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzString.h"

namespace qzrecord {

// The foundation's little-endian writers, under the names the records use.
inline unsigned char* storeUINT8(unsigned char* p, uint8_t value) noexcept {
    *p = value;
    return p + 1;
}
inline constexpr auto storeUINT16 = qzStoreUINT16;
inline constexpr auto storeUINT32 = qzStoreUINT32;
inline constexpr auto storeUINT64 = qzStoreUINT64;

// UTF-16 code units of the first length characters of text: two for a
// character above U+FFFF, one for any other. A value that is no Unicode
// character is written as U+FFFD, one unit.
uint64_t utf16Units(wchar_t const* text, unsigned int length) noexcept;
// Writes those units; returns the pointer behind them.
unsigned char* storeUTF16LE(unsigned char* p, wchar_t const* text, unsigned int length) noexcept;
// The text of units UTF-16LE code units at p: a surrogate pair gives one
// character, a lone surrogate stays as its own value.
QzString loadUTF16LE(unsigned char const* p, unsigned int units);

// A text as a 16-bit byte length and its UTF-16LE units.
uint64_t text16Size(QzString const& text) noexcept;
// Throws 104 when the text's units do not fit the 16-bit length.
unsigned char* storeText16(unsigned char* p, QzString const& text);
// Reads a 16-bit length and that many bytes of UTF-16LE text; a length
// beyond the remaining bytes, or an odd one, throws 104.
unsigned char const* loadText16(unsigned char const* p, uint32_t& remaining, QzString& text);

}  // namespace qzrecord
