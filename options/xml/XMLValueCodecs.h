#pragma once
// The codecs that turn option values into attribute text and back: names of
// enumerations through name tables, unsigned numbers, Base64 bytes, UTF-8
// text and calendar dates.
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzString.h"

// One row of a name table; a table ends with a row whose name is null. When
// two rows share a name (ignoring case) or a code, the first one wins.
struct _NAME_CODE {
    char const* name;
    unsigned int code;
};

// The code of the first row whose name equals name ignoring ASCII case.
// False, code untouched, when none. A null argument throws 104.
bool qzFindCodeByName(_NAME_CODE const* table, char const* name, unsigned int* code);
// The name of the first row with that code. False, name untouched, when none.
bool qzFindNameByCode(_NAME_CODE const* table, unsigned int code, char const** name);

// Number text: decimal, octal with a leading "0", hexadecimal with "0x",
// after leading white space; whatever follows the digits is ignored. False,
// value untouched, for text without a number, for a sign, and for a number
// too large for the target: a value is never wrapped.
bool qzReadUINT64(char const* text, unsigned long long& value);
bool qzReadUINT32(char const* text, unsigned int& value);
bool qzReadUINT16(char const* text, unsigned short& value);
// Base 8 "0%o", base 16 "0x%x", any other "%u"; buffers of at least 13
// (24 for 64 bits) bytes.
void qzWriteUINT16(char* buffer, unsigned short value, int base);
void qzWriteUINT32(char* buffer, unsigned int value, int base);
void qzWriteUINT64(char* buffer, unsigned long long value, int base);

// out becomes length * 4 / 3 + 4 zeroed bytes holding the one-line Base64
// text and its NUL; returns the size of out.
unsigned int qzEncodeBase64(QzBuffer& out, unsigned char const* data, unsigned int length);
// Decodes up to length bytes of text (0xFFFFFFFF: up to the NUL), skipping
// white space and stopping at any other byte outside the alphabet. When at
// least one byte results, out becomes exactly those bytes; otherwise it is
// left as it was. Returns the number of bytes. Never throws for bad text.
unsigned int qzDecodeBase64(QzBuffer& out, char const* text, unsigned int length);

// out becomes the UTF-8 bytes and a NUL; for a null or empty text the bytes
// already in out are zeroed, so that it reads as an empty string.
void qzEncodeUTF8(QzBuffer& out, wchar_t const* text);
// out is emptied, then receives the UTF-8 text (null: nothing).
void qzDecodeUTF8(QzString& out, char const* text);

// "%4d-%02d-%02d %02d:%02d:%02d" in UTC with a NUL; at least 20 bytes.
void qzWriteDate(char* buffer, QzDate const& date);
// Six numbers in the date form; false, date untouched, for any other text
// and for fields that make no calendar time. A null text throws 104.
bool qzReadDate(char const* text, QzDate& date);
