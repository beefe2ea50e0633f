// The locale start-up, the two code-page conversions and the multi-string
// packing.
#include <iconv.h>
#include <langinfo.h>
#include <pthread.h>

#include <atomic>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"

std::atomic<bool> g_bProtectLocale{false};
pthread_mutex_t g_localeMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

pthread_once_t g_initOnce = PTHREAD_ONCE_INIT;
pthread_once_t g_protectOnce = PTHREAD_ONCE_INIT;
std::atomic<int32_t> g_localeReady{0};
std::atomic<bool> g_utf8Locale{false};
// Whether each printable ASCII byte stands for its own character in the
// locale's code set, as in every ASCII-based one: such text is widened
// directly instead of through the converter.
std::atomic<bool> g_printableAsciiAsIs{false};

constexpr char kLocaleError[] =
    "There is an error with your locale setting. Please choose a locale with an\n"
    "equivalent UTF-8 locale available, or correct your installation.\n";
static_assert(sizeof(kLocaleError) - 1 == 140);
constexpr char kFirstPrintable = 0x20;
constexpr char kLastPrintable = 0x7E;

bool iconvCanOpen(char const* to, char const* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

void initLocaleOnce() {
    std::setlocale(LC_ALL, "");
    char const* codeset = nl_langinfo(CODESET);
    g_utf8Locale = std::strcmp(codeset, "UTF-8") == 0;
    bool asIs = true;
    for (char c = kFirstPrintable; c <= kLastPrintable && asIs; ++c) {
        std::mbstate_t state{};
        wchar_t wc = 0;
        asIs = std::mbrtowc(&wc, &c, 1, &state) == 1 && wc == static_cast<wchar_t>(c);
    }
    g_printableAsciiAsIs = asIs;
    g_localeReady = 1;
    // Both directions, also for UTF-8 itself: file names and console text
    // cross between the code set and UTF-8 elsewhere.
    if (!iconvCanOpen(codeset, "UTF-8") || !iconvCanOpen("UTF-8", codeset)) {
        std::fwrite(kLocaleError, 1, sizeof(kLocaleError) - 1, stderr);
        std::fflush(stderr);
        std::exit(1);
    }
}

bool isPrintableAscii(char const* text, uint32_t count) noexcept {
    for (uint32_t i = 0; i < count; ++i)
        if (text[i] < kFirstPrintable || text[i] > kLastPrintable) return false;
    return true;
}

void protectLocaleOnce() {
    g_bProtectLocale = true;
}

void checkReady(unsigned int codePage) {
    if (!g_localeReady) throw QzException(QzErr::WrongKind);
    if (codePage != 0 && codePage != 1 && codePage != QZ_CP_UTF8)
        throw QzException(QzErr::InvalidArgument);
}

uint32_t checkedSize(uint64_t bytes) {
    if (bytes > 0xFFFFFFFFu) throw QzException(QzErr::OutOfMemory);
    return static_cast<uint32_t>(bytes);
}

// When [text, text + bytes) starts inside out's block, which the conversion
// releases first, the text is copied (up to the block's end, with a NUL
// behind) into keep, a secure buffer, since passphrases pass through here.
template <class Char>
Char const* unaliased(QzBuffer const& out, Char const* text, uint64_t bytes,
                      SimpleSecureBuffer& keep) {
    auto const* p = reinterpret_cast<unsigned char const*>(text);
    unsigned char const* begin = out.getData();
    if (!begin || p < begin || p >= begin + out.getSize()) return text;
    uint64_t available = static_cast<uint64_t>(begin + out.getSize() - p);
    uint32_t copied = static_cast<uint32_t>(bytes < available ? bytes : available);
    copied -= copied % sizeof(Char);
    keep.allocate(checkedSize(uint64_t{copied} + sizeof(Char)), true);
    if (copied) std::memcpy(keep.getData(), p, copied);
    return reinterpret_cast<Char const*>(keep.getData());
}

// ---- UTF-8 <-> UCS-4 -------------------------------------------------------------

constexpr uint32_t kKeptByteBase = 0xDC00;

// The byte a cell of QZ_CP_KEEP_BYTES stands for, or -1.
int keptByte(wchar_t cell) noexcept {
    auto const c = static_cast<uint32_t>(cell);
    return c >= kKeptByteBase + 0x80 && c <= kKeptByteBase + 0xFF
               ? static_cast<int>(c - kKeptByteBase)
               : -1;
}

wchar_t keepByte(char byte) noexcept {
    return static_cast<wchar_t>(kKeptByteBase + static_cast<unsigned char>(byte));
}

// Encodes up to count cells, stopping at a NUL, into dst (room for 4 bytes a
// cell). A kept byte's cell becomes its byte; other surrogates and values
// beyond U+10FFFF become "?". Returns the bytes written.
uint32_t encodeUtf8(unsigned char* dst, wchar_t const* text, uint32_t count) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count && text[i] != 0; ++i) {
        auto c = static_cast<uint32_t>(text[i]);
        if (int const kept = keptByte(text[i]); kept >= 0) {
            dst[n++] = static_cast<unsigned char>(kept);
        } else if (c < 0x80) {
            dst[n++] = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            dst[n++] = static_cast<unsigned char>(0xC0 | (c >> 6));
            dst[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            dst[n++] = '?';
        } else if (c < 0x10000) {
            dst[n++] = static_cast<unsigned char>(0xE0 | (c >> 12));
            dst[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            dst[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            dst[n++] = static_cast<unsigned char>(0xF0 | (c >> 18));
            dst[n++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            dst[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            dst[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            dst[n++] = '?';
        }
    }
    return n;
}

// Length of the well-formed sequence at s (count bytes left) and its value,
// or 0 when it is invalid or incomplete. Only shortest forms of scalar
// values count: the second byte's range excludes overlong forms after E0
// and F0, surrogates after ED and values above U+10FFFF after F4.
uint32_t decodeUtf8Sequence(unsigned char const* s, uint32_t count, uint32_t& value) {
    unsigned char const b0 = s[0];
    uint32_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (b0 < 0x80) {
        value = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (count < length) return 0;
    for (uint32_t i = 1; i < length; ++i) {
        unsigned char b = s[i];
        if (b < low || b > high) return 0;
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (b & 0x3F);
    }
    return length;
}

// Decodes up to count bytes, stopping at a NUL, into dst (room for a cell a
// byte); an invalid byte from 0x80 up becomes its own cell when keep is set.
// Returns the cells written.
uint32_t decodeUtf8(wchar_t* dst, unsigned char const* text, uint32_t count, bool keep) {
    uint32_t n = 0;
    for (uint32_t pos = 0; pos < count && text[pos] != 0;) {
        uint32_t value = 0;
        uint32_t used = decodeUtf8Sequence(text + pos, count - pos, value);
        if (used == 0) {
            dst[n++] = keep && text[pos] >= 0x80 ? keepByte(static_cast<char>(text[pos])) : L'?';
            ++pos;
        } else {
            dst[n++] = static_cast<wchar_t>(value);
            pos += used;
        }
    }
    return n;
}

// The UTF-8 sequence at s as a name's character when the locale has no
// bytes of its own for it (so that writing it out gives these bytes back):
// its length, or 0.
uint32_t utf8OnlyCharacter(unsigned char const* s, uint32_t count, uint32_t& value) {
    uint32_t const used = decodeUtf8Sequence(s, count, value);
    if (used < 2) return 0;
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    return std::wcrtomb(bytes, static_cast<wchar_t>(value), &state) == static_cast<size_t>(-1)
               ? used
               : 0;
}

}  // namespace

bool qzInitLocale(bool protect) {
    pthread_once(&g_initOnce, initLocaleOnce);
    if (protect) pthread_once(&g_protectOnce, protectLocaleOnce);
    return g_utf8Locale;
}

bool qzHoldsKeptBytes(wchar_t const* text) noexcept {
    if (!text) return false;
    for (; *text; ++text)
        if (keptByte(*text) >= 0) return true;
    return false;
}

bool qzIsUTF8Locale() noexcept {
    return g_utf8Locale;
}

char* qzUnicode2Code(QzBuffer& out, wchar_t const* text, unsigned int count,
                     unsigned int* outLength, unsigned int codePage) {
    if (outLength) *outLength = 0;
    if (!text) {
        out.release();
        return nullptr;
    }
    if (count == QZ_COUNT_ALL) count = QzString::length(text);
    SimpleSecureBuffer keep;
    text = unaliased(out, text, uint64_t{count} * sizeof(wchar_t), keep);
    out.release();
    if (count == 0) return nullptr;

    QzLocaleLock lock;
    unsigned int const page = codePage & ~(QZ_CP_KEEP_BYTES | QZ_CP_FILE_NAMES);
    checkReady(page);
    if (page == QZ_CP_UTF8) {
        // Zero-filled: the NUL behind the text is already there.
        out.allocate(checkedSize(uint64_t{count} * 4 + 1), true);
        uint32_t n = encodeUtf8(out.getData(), text, count);
        if (outLength) *outLength = n;
        return reinterpret_cast<char*>(out.getData());
    }

    bool const fileNames = (codePage & QZ_CP_FILE_NAMES) != 0;
    uint64_t const perChar = fileNames && MB_CUR_MAX < 4 ? 4 : MB_CUR_MAX;
    out.allocate(checkedSize((uint64_t{count} + 1) * perChar), true);
    auto* dst = reinterpret_cast<char*>(out.getData());
    // wcrtomb with a state of our own: conversions may run on several threads.
    std::mbstate_t state{};
    // Printable ASCII in the initial shift state is its own byte (the
    // locale was checked for that at start-up): no call per character.
    bool const asciiAsIs = g_printableAsciiAsIs;
    bool initial = true;
    uint32_t n = 0;
    for (uint32_t i = 0; i < count && text[i] != 0; ++i) {
        wchar_t const c = text[i];
        if (asciiAsIs && initial && c >= kFirstPrintable && c <= kLastPrintable) {
            dst[n++] = static_cast<char>(c);
            continue;
        }
        if (int const kept = keptByte(c); kept >= 0) {
            dst[n++] = static_cast<char>(kept);
            state = std::mbstate_t{};
            initial = true;
            continue;
        }
        size_t r = std::wcrtomb(dst + n, c, &state);
        if (r == static_cast<size_t>(-1)) {
            // Room for it: MB_CUR_MAX bytes a cell, and at least the 4 of
            // UTF-8 (count + 1 cells of at least 1 byte, 4 for names).
            if (fileNames)
                n += encodeUtf8(reinterpret_cast<unsigned char*>(dst + n), &c, 1);
            else
                dst[n++] = '?';
            state = std::mbstate_t{};
            initial = true;
        } else if (r == 0) {
            break;
        } else {
            n += static_cast<uint32_t>(r);
            initial = std::mbsinit(&state) != 0;
        }
    }
    if (outLength) *outLength = static_cast<unsigned int>(strnlen(dst, n));
    return dst;
}

wchar_t* qzCode2Unicode(QzBuffer& out, char const* text, unsigned int count,
                        unsigned int codePage) {
    if (!text) {
        out.release();
        return nullptr;
    }
    if (count == QZ_COUNT_ALL) {
        size_t textLength = std::strlen(text);
        if (textLength >= QZ_COUNT_ALL) throw QzException(QzErr::InvalidArgument);
        count = static_cast<unsigned int>(textLength);
    }
    SimpleSecureBuffer keep;
    text = unaliased(out, text, count, keep);
    out.release();
    if (count == 0) return nullptr;

    bool const fileNames = (codePage & QZ_CP_FILE_NAMES) != 0;
    bool const keepBytes = fileNames || (codePage & QZ_CP_KEEP_BYTES) != 0;
    codePage &= ~(QZ_CP_KEEP_BYTES | QZ_CP_FILE_NAMES);
    checkReady(codePage);
    // Room for a cell a byte and the terminator; zero-filled, so the
    // terminator is in place.
    out.allocate(checkedSize(uint64_t{count} * 4 + 4), true);
    auto* dst = reinterpret_cast<wchar_t*>(out.getData());
    if (g_printableAsciiAsIs && isPrintableAscii(text, count)) {
        for (uint32_t i = 0; i < count; ++i)
            dst[i] = static_cast<wchar_t>(text[i]);
        return dst;
    }
    QzLocaleLock lock;
    if (codePage == QZ_CP_UTF8) {
        decodeUtf8(dst, reinterpret_cast<unsigned char const*>(text), count, keepBytes);
        return dst;
    }

    std::mbstate_t state{};
    uint32_t n = 0;
    for (uint32_t pos = 0; pos < count && text[pos] != 0;) {
        wchar_t wc = 0;
        size_t r = std::mbrtowc(&wc, text + pos, count - pos, &state);
        if (r == 0 || r > count - pos) {
            // Invalid or incomplete (r 0 cannot happen: the NUL is seen above).
            state = std::mbstate_t{};
            uint32_t value = 0;
            uint32_t const used =
                fileNames ? utf8OnlyCharacter(reinterpret_cast<unsigned char const*>(text) + pos,
                                              count - pos, value)
                          : 0;
            if (used) {
                dst[n++] = static_cast<wchar_t>(value);
                pos += used;
                continue;
            }
            dst[n++] = keepBytes && static_cast<unsigned char>(text[pos]) >= 0x80
                           ? keepByte(text[pos])
                           : L'?';
            ++pos;
        } else {
            dst[n++] = wc;
            pos += static_cast<uint32_t>(r);
        }
    }
    return dst;
}

// ---- multi-string lists --------------------------------------------------------------

unsigned int qzMultiStringEncode(wchar_t* out, wchar_t const* list, wchar_t separator) {
    if (!list || separator == 0) throw QzException(QzErr::InvalidArgument);
    unsigned int n = 0;
    auto put = [&](wchar_t c) {
        if (out) out[n] = c;
        ++n;
    };
    for (wchar_t const* p = list;; ++p) {
        if (*p == 0) {
            if (p[1] == 0) {
                put(0);
                return n;
            }
            put(separator);
        } else if (*p == separator) {
            put(separator);
            put(separator);
        } else {
            put(*p);
        }
    }
}

unsigned int qzMultiStringDecode(wchar_t* out, wchar_t const* packed, wchar_t separator) {
    if (!packed || separator == 0) throw QzException(QzErr::InvalidArgument);
    unsigned int n = 0;
    auto put = [&](wchar_t c) {
        if (out) out[n] = c;
        ++n;
    };
    for (wchar_t const* p = packed; *p != 0; ++p) {
        if (*p != separator) {
            put(*p);
        } else if (p[1] == separator) {
            put(separator);
            ++p;
        } else {
            put(0);
        }
    }
    put(0);
    put(0);
    return n;
}
