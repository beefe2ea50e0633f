#pragma once
// C-style bounded copy, concatenation and length of narrow and wide texts,
// case conversion and case-insensitive comparison of wide texts, and integers
// to text in any radix. None of these allocates, locks or throws.
//
// Sizes and counts are unsigned 32-bit: bytes for the narrow functions,
// wchar_t cells for the wide ones. A count of 0xFFFFFFFF asks the copy and the
// concatenation to truncate to fit. The bounded functions return 0 on
// success, 22 (EINVAL) for a null required pointer (and, for the copies, a
// destination size of 0), 34 (ERANGE) for a destination that is too small or
// not terminated within its size; errno is set to the same code on failure.
// They never write beyond destSize cells.
#include <cstdint>

int qzstrncpy_s(char* dest, uint32_t destSize, char const* src, uint32_t count) noexcept;
int qzwcsncpy_s(wchar_t* dest, uint32_t destSize, wchar_t const* src, uint32_t count) noexcept;
int qzstrncat_s(char* dest, uint32_t destSize, char const* src, uint32_t count) noexcept;

// Characters before the first NUL, at most max; 0 for a null text.
uint32_t qzstrnlen_s(char const* text, uint32_t max) noexcept;
uint32_t qzwcsnlen_s(wchar_t const* text, uint32_t max) noexcept;

// In place, through the current locale's toupper / towlower / towupper.
// The text must not be null; each returns its argument.
char* strupr(char* text) noexcept;
wchar_t* wcslwr(wchar_t* text) noexcept;
wchar_t* wcsupr(wchar_t* text) noexcept;

// -1, 0 or 1 by the order of the upper-cased characters, compared as signed
// 32-bit values. wcsnicmp compares at most n pairs but always the first one.
int wcsicmp(wchar_t const* a, wchar_t const* b) noexcept;
int wcsnicmp(wchar_t const* a, wchar_t const* b, uint32_t n) noexcept;

// Digits 0-9 then a-z. Only radix 10 prints a minus sign; in any other radix
// a negative value prints as its 64-bit two's-complement pattern. radix must
// be 2 to 36 and buf must hold 65 cells. A null buf writes nothing and gives
// null; otherwise the result is buf.
char* qz_i32toa(int32_t value, char* buf, int radix) noexcept;
char* qz_ui32toa(uint32_t value, char* buf, int radix) noexcept;
char* qz_i64toa(int64_t value, char* buf, int radix) noexcept;
char* qz_ui64toa(uint64_t value, char* buf, int radix) noexcept;
wchar_t* qz_i32tow(int32_t value, wchar_t* buf, int radix) noexcept;
wchar_t* qz_ui32tow(uint32_t value, wchar_t* buf, int radix) noexcept;
wchar_t* qz_i64tow(int64_t value, wchar_t* buf, int radix) noexcept;
wchar_t* qz_ui64tow(uint64_t value, wchar_t* buf, int radix) noexcept;
