// The value codecs of the option documents.
#include "options/xml/XMLValueCodecs.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/object/QzException.h"
#include "foundation/streams/DecodeStream.h"
#include "foundation/streams/EncodeStream.h"

namespace {
char lowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoreCase(char const* a, char const* b) noexcept {
    for (; *a && *b; ++a, ++b)
        if (lowerAscii(*a) != lowerAscii(*b)) return false;
    return *a == *b;
}

bool isBase64Char(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}
bool isBase64Space(unsigned char c) noexcept {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}
}  // namespace

bool qzFindCodeByName(_NAME_CODE const* table, char const* name, unsigned int* code) {
    if (!table || !name || !code) throw QzException(QzErr::InvalidArgument);
    for (; table->name; ++table) {
        if (equalsIgnoreCase(table->name, name)) {
            *code = table->code;
            return true;
        }
    }
    return false;
}

bool qzFindNameByCode(_NAME_CODE const* table, unsigned int code, char const** name) {
    if (!table || !name) throw QzException(QzErr::InvalidArgument);
    for (; table->name; ++table) {
        if (table->code == code) {
            *name = table->name;
            return true;
        }
    }
    return false;
}

bool qzReadUINT64(char const* text, unsigned long long& value) {
    if (!text) return false;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (!*text) return false;
    bool octal = false;
    bool hex = false;
    bool digit = false;
    unsigned long long v = 0;
    for (unsigned int i = 0; text[i]; ++i) {
        char c = text[i];
        if (i == 0 && c == '0' && !hex) {
            octal = true;
            continue;
        }
        if ((i == 0 || i == 1) && c == 'x' && !hex) {
            hex = true;
            continue;
        }
        unsigned int d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned int>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned int>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned int>(c - 'A' + 10);
        else
            break;
        unsigned int base = hex ? 16 : octal ? 8 : 10;
        if (v > (ULLONG_MAX - d) / base) return false;  // too large: never wrapped
        v = v * base + d;
        digit = true;
    }
    if (!digit && !octal && !hex) return false;
    value = v;
    return true;
}

bool qzReadUINT32(char const* text, unsigned int& value) {
    unsigned long long v = 0;
    if (!qzReadUINT64(text, v) || v > UINT_MAX) return false;
    value = static_cast<unsigned int>(v);
    return true;
}

bool qzReadUINT16(char const* text, unsigned short& value) {
    unsigned long long v = 0;
    if (!qzReadUINT64(text, v) || v > USHRT_MAX) return false;
    value = static_cast<unsigned short>(v);
    return true;
}

void qzWriteUINT32(char* buffer, unsigned int value, int base) {
    if (base == 8)
        std::snprintf(buffer, 13, "0%o", value);
    else if (base == 16)
        std::snprintf(buffer, 13, "0x%x", value);
    else
        std::snprintf(buffer, 13, "%u", value);
}

void qzWriteUINT16(char* buffer, unsigned short value, int base) {
    qzWriteUINT32(buffer, value, base);
}

void qzWriteUINT64(char* buffer, unsigned long long value, int base) {
    if (base == 8)
        std::snprintf(buffer, 24, "0%llo", value);
    else if (base == 16)
        std::snprintf(buffer, 24, "0x%llx", value);
    else
        std::snprintf(buffer, 24, "%llu", value);
}

unsigned int qzEncodeBase64(QzBuffer& out, unsigned char const* data, unsigned int length) {
    if (length == 0 || !data) {
        out.allocate(4, true);
        return out.getSize();
    }
    return qzBase64Encode(out, data, length);
}

unsigned int qzDecodeBase64(QzBuffer& out, char const* text, unsigned int length) {
    if (!text) return 0;
    if (length == 0xFFFFFFFFu) length = static_cast<unsigned int>(std::strlen(text));
    // The data ends at the first byte that is neither in the alphabet nor
    // white space; a last group of one character carries no byte.
    unsigned int end = 0;
    unsigned int dataChars = 0;
    unsigned int lastData = 0;
    for (; end < length; ++end) {
        unsigned char c = static_cast<unsigned char>(text[end]);
        if (isBase64Char(c)) {
            ++dataChars;
            lastData = end;
        } else if (!isBase64Space(c)) {
            break;
        }
    }
    if (dataChars % 4 == 1) {
        end = lastData;
        --dataChars;
    }
    if (dataChars == 0) return 0;
    QzBuffer decoded;
    unsigned int count = qzBase64Decode(decoded, text, end);
    if (count == 0) return 0;
    out = std::move(decoded);
    return count;
}

void qzEncodeUTF8(QzBuffer& out, wchar_t const* text) {
    if (!text || !*text) {
        out.zeroMemory();
        return;
    }
    qzUnicode2Code(out, text, QZ_COUNT_ALL, nullptr, QZ_CP_UTF8);
}

void qzDecodeUTF8(QzString& out, char const* text) {
    out.truncate(0);
    if (text && *text) out.append(text, QZ_COUNT_ALL, QZ_CP_UTF8);
}

void qzWriteDate(char* buffer, QzDate const& date) {
    if (!buffer) throw QzException(QzErr::InvalidArgument);
    tm t{};
    date.getGmtTm(&t);
    // Years past 9999 would not fit the caller's 20 bytes: the text is cut.
    char text[64];
    std::snprintf(text, sizeof text, "%4d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::memcpy(buffer, text, 19);
    buffer[19] = '\0';
}

bool qzReadDate(char const* text, QzDate& date) {
    if (!text) throw QzException(QzErr::InvalidArgument);
    int f[6];
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) != 6)
        return false;
    for (int v : f)
        if (v < SHRT_MIN || v > SHRT_MAX) return false;
    // The calendar constructor takes only these; hours and the rest may
    // run over and are normalised.
    if (f[0] < 1900 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31) return false;
    QzDate made(static_cast<short>(f[0]), static_cast<short>(f[1]), static_cast<short>(f[2]),
                static_cast<short>(f[3]), static_cast<short>(f[4]), static_cast<short>(f[5]));
    // 0 is also what the constructor gives for fields it cannot take.
    bool epoch = f[0] == 1970 && f[1] == 1 && f[2] == 1 && f[3] == 0 && f[4] == 0 && f[5] == 0;
    if (made.getStdTime64() == 0 && !epoch) return false;
    date = made;
    return true;
}
