#include "foundation/text/QzBoundedString.h"

#include <cctype>
#include <cerrno>
#include <cwctype>

namespace {

constexpr uint32_t kTruncate = 0xFFFFFFFFu;
constexpr int kInvalid = EINVAL;  // 22
constexpr int kRange = ERANGE;    // 34

int fail(int code) noexcept {
    errno = code;
    return code;
}

// strncpy semantics: at most n characters, stopping at src's NUL, and the
// rest of the n cells filled with NUL. src need not be terminated within n.
template <typename C>
void copyPadded(C* dest, C const* src, uint32_t n) noexcept {
    uint32_t i = 0;
    for (; i < n && src[i] != 0; ++i)
        dest[i] = src[i];
    for (; i < n; ++i)
        dest[i] = 0;
}

template <typename C>
int boundedCopy(C* dest, uint32_t destSize, C const* src, uint32_t count) noexcept {
    if (dest == nullptr && destSize == 0 && count == 0) {
        errno = 0;
        return 0;
    }
    if (src == nullptr) {
        if (dest != nullptr && destSize > 0) dest[0] = 0;
        return fail(kInvalid);
    }
    if (dest == nullptr) return fail(kInvalid);
    if (count == kTruncate && destSize > 0) {
        copyPadded(dest, src, destSize - 1);
        dest[destSize - 1] = 0;
        return 0;
    }
    // The room test is on count itself, not on the length of src.
    if (count < destSize) {
        copyPadded(dest, src, count);
        dest[count] = 0;
        return 0;
    }
    if (destSize == 0) return fail(kInvalid);
    dest[0] = 0;
    return fail(kRange);
}

template <typename C>
uint32_t boundedLength(C const* text, uint32_t max) noexcept {
    if (text == nullptr) return 0;
    uint32_t n = 0;
    while (n < max && text[n] != 0)
        ++n;
    return n;
}

int32_t upper(wchar_t c) noexcept {
    return static_cast<int32_t>(towupper(static_cast<wint_t>(c)));
}

int order(int32_t a, int32_t b) noexcept {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Digits least significant first, then reversed; sign (radix 10 only) stays
// in front. Worst case 64 binary digits and the NUL: 65 cells.
template <typename C>
C* toText(uint64_t magnitude, bool negative, C* buf, int radix) noexcept {
    if (buf == nullptr) return nullptr;
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    C* p = buf;
    if (negative) *p++ = C('-');
    C* first = p;
    auto const r = static_cast<uint64_t>(radix);
    do {
        *p++ = static_cast<C>(kDigits[magnitude % r]);
        magnitude /= r;
    } while (magnitude != 0);
    *p = 0;
    for (C* last = p - 1; first < last; ++first, --last) {
        C t = *first;
        *first = *last;
        *last = t;
    }
    return buf;
}

// A negative decimal prints its magnitude, formed in 64 bits so that the most
// negative values come out whole; every other radix prints the bit pattern
// of the value sign-extended to 64 bits.
template <typename C>
C* signedToText(int64_t value, C* buf, int radix) noexcept {
    if (radix == 10 && value < 0) return toText(0 - static_cast<uint64_t>(value), true, buf, radix);
    return toText(static_cast<uint64_t>(value), false, buf, radix);
}

}  // namespace

int qzstrncpy_s(char* dest, uint32_t destSize, char const* src, uint32_t count) noexcept {
    return boundedCopy(dest, destSize, src, count);
}

int qzwcsncpy_s(wchar_t* dest, uint32_t destSize, wchar_t const* src, uint32_t count) noexcept {
    return boundedCopy(dest, destSize, src, count);
}

int qzstrncat_s(char* dest, uint32_t destSize, char const* src, uint32_t count) noexcept {
    if (dest == nullptr) {
        if (destSize == 0 && count == 0) {
            errno = 0;
            return 0;
        }
        return fail(kInvalid);
    }
    if (destSize == 0) return fail(kRange);
    if (count != 0 && src == nullptr) {
        dest[0] = 0;
        return fail(kInvalid);
    }
    uint32_t const length = boundedLength(dest, destSize);
    if (length == destSize) return fail(kRange);  // not terminated: left as it is
    // room >= 1 here; room 1 means dest is already full.
    uint32_t const room = destSize - length;
    if (room <= 1) return fail(kRange);
    char* const tail = dest + length;
    if (count == kTruncate) {
        uint32_t n = 0;
        for (; n < room - 1 && src[n] != 0; ++n)
            tail[n] = src[n];
        tail[n] = 0;
        dest[destSize - 1] = 0;
        return 0;
    }
    if (count < room) {
        // count may be 0 with a null src: nothing is read from it then.
        uint32_t n = 0;
        for (; n < count && src[n] != 0; ++n)
            tail[n] = src[n];
        tail[n] = 0;
        tail[count] = 0;
        return 0;
    }
    dest[0] = 0;
    return fail(kRange);
}

uint32_t qzstrnlen_s(char const* text, uint32_t max) noexcept {
    return boundedLength(text, max);
}

uint32_t qzwcsnlen_s(wchar_t const* text, uint32_t max) noexcept {
    return boundedLength(text, max);
}

char* strupr(char* text) noexcept {
    for (char* p = text; *p != 0; ++p)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return text;
}

wchar_t* wcslwr(wchar_t* text) noexcept {
    for (wchar_t* p = text; *p != 0; ++p)
        *p = static_cast<wchar_t>(towlower(static_cast<wint_t>(*p)));
    return text;
}

wchar_t* wcsupr(wchar_t* text) noexcept {
    for (wchar_t* p = text; *p != 0; ++p)
        *p = static_cast<wchar_t>(towupper(static_cast<wint_t>(*p)));
    return text;
}

int wcsicmp(wchar_t const* a, wchar_t const* b) noexcept {
    int32_t ca = 0;
    int32_t cb = 0;
    do {
        ca = upper(*a++);
        cb = upper(*b++);
    } while (ca != 0 && ca == cb);
    return order(ca, cb);
}

int wcsnicmp(wchar_t const* a, wchar_t const* b, uint32_t n) noexcept {
    // The first pair is compared even for n == 0.
    for (;;) {
        int32_t const ca = upper(*a++);
        int32_t const cb = upper(*b++);
        if (ca == 0 || ca != cb) return order(ca, cb);
        if (n <= 1) return 0;
        --n;
    }
}

char* qz_i32toa(int32_t value, char* buf, int radix) noexcept {
    return signedToText(value, buf, radix);
}
char* qz_ui32toa(uint32_t value, char* buf, int radix) noexcept {
    return toText(value, false, buf, radix);
}
char* qz_i64toa(int64_t value, char* buf, int radix) noexcept {
    return signedToText(value, buf, radix);
}
char* qz_ui64toa(uint64_t value, char* buf, int radix) noexcept {
    return toText(value, false, buf, radix);
}
wchar_t* qz_i32tow(int32_t value, wchar_t* buf, int radix) noexcept {
    return signedToText(value, buf, radix);
}
wchar_t* qz_ui32tow(uint32_t value, wchar_t* buf, int radix) noexcept {
    return toText(value, false, buf, radix);
}
wchar_t* qz_i64tow(int64_t value, wchar_t* buf, int radix) noexcept {
    return signedToText(value, buf, radix);
}
wchar_t* qz_ui64tow(uint64_t value, wchar_t* buf, int radix) noexcept {
    return toText(value, false, buf, radix);
}
