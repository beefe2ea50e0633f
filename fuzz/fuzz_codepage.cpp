// Narrow bytes through both code pages and back, and the same bytes read as
// wide cells (any value, surrogates and out-of-range ones included) through
// both and back. Through 65001: decoding yields only Unicode scalar values,
// encoding only valid UTF-8, valid UTF-8 round-trips exactly, and wide cells
// that are scalar values come back, the others as "?".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "foundation/object/QzString.h"
#include "library/QzRegisterFormats.h"

namespace {

bool isScalar(wchar_t cell) {
    auto c = static_cast<uint32_t>(cell);
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Whether the text before the first NUL is valid UTF-8, and its length.
// Checked by code-point range, independently of the codec under test.
bool validUtf8(uint8_t const* s, size_t n, size_t& textLength) {
    size_t i = 0;
    while (i < n && s[i] != 0) {
        uint32_t c = s[i];
        size_t len = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xE  ? 3
                     : (c >> 3) == 0x1E ? 4
                                        : 0;
        if (len == 0 || i + len > n) return false;
        uint32_t value = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            value = (value << 6) | (s[i + k] & 0x3F);
        }
        static uint32_t const minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < minimum[len] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += len;
    }
    textLength = i;
    return true;
}

void narrowRoundTrip(uint8_t const* data, size_t size, unsigned int codePage) {
    QzBuffer wide;
    wchar_t const* text = qzCode2Unicode(wide, reinterpret_cast<char const*>(data),
                                         static_cast<unsigned int>(size), codePage);
    QzBuffer narrow;
    unsigned int length = 0;
    char const* back = qzUnicode2Code(narrow, text, QZ_COUNT_ALL, &length, codePage);
    if (codePage != QZ_CP_UTF8) return;
    for (wchar_t const* p = text; p && *p; ++p)
        if (!isScalar(*p)) std::abort();
    size_t backLength = 0;
    if (back && (!validUtf8(reinterpret_cast<uint8_t const*>(back), length, backLength) ||
                 backLength != length))
        std::abort();
    size_t textLength = 0;
    if (!validUtf8(data, size, textLength)) return;
    if (textLength == 0) {
        if (back != nullptr) std::abort();
        return;
    }
    if (length != textLength || std::memcmp(back, data, textLength) != 0) std::abort();
}

void wideRoundTrip(uint8_t const* data, size_t size, unsigned int codePage) {
    size_t cells = size / sizeof(wchar_t);
    if (cells == 0) return;
    std::wstring text(cells, L'\0');
    std::memcpy(text.data(), data, cells * sizeof(wchar_t));
    cells = std::wcslen(text.c_str());  // the text ends at its first NUL
    if (cells == 0) return;
    QzBuffer narrow;
    unsigned int length = 0;
    char const* bytes =
        qzUnicode2Code(narrow, text.c_str(), static_cast<unsigned int>(cells), &length, codePage);
    QzBuffer wide;
    wchar_t const* back = qzCode2Unicode(wide, bytes, length, codePage);
    if (codePage != QZ_CP_UTF8) return;
    // Cells U+DC80 to U+DCFF stand for name bytes that did not decode and
    // are written out as those bytes; read back without asking for kept
    // bytes, or side by side forming a character, they come back otherwise.
    for (size_t i = 0; i < cells; ++i)
        if (text[i] >= 0xDC80 && text[i] <= 0xDCFF) return;
    size_t n = 0;
    for (; n < cells && text[n] != 0; ++n)
        if (!back || back[n] != (isScalar(text[n]) ? text[n] : L'?')) std::abort();
    if (n > 0 && back[n] != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    // The start-up sets the locale from the environment.
    setenv("LC_ALL", "C.UTF-8", 1);
    qzInitLocale(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size > 1 << 20) return 0;
    for (unsigned int codePage : {QZ_CP_LOCALE, QZ_CP_UTF8}) {
        narrowRoundTrip(data, size, codePage);
        wideRoundTrip(data, size, codePage);
    }
    return 0;
}
