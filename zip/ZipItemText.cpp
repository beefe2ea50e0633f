// Header text of ZIP entries: names and comments in UTF-8, the locale's code
// set, or the IBM PC set that names without general-purpose bit 11 were
// written in.
#include <algorithm>
#include <cstring>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/ZipArchiveItem.h"

namespace {

// Bytes 0x80-0xFF of code page 437; the lower half is ASCII.
constexpr wchar_t kIbm437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool foundationPage(unsigned int codePage) noexcept {
    return codePage == QZ_CP_LOCALE || codePage == 1 || codePage == QZ_CP_UTF8;
}

// The byte of c in code page 437; 0 for a character it lacks.
unsigned char ibm437Code(wchar_t c) noexcept {
    if (c > 0 && c < 0x80) return static_cast<unsigned char>(c);
    for (unsigned int i = 0; i < 128; ++i)
        if (kIbm437High[i] == c) return static_cast<unsigned char>(0x80 + i);
    return 0;
}

unsigned char ibm437Byte(wchar_t c) noexcept {
    unsigned char const code = ibm437Code(c);
    return code ? code : '?';
}

}  // namespace

void ZipArchiveItem::decodeText(QzString& out, char const* bytes, uint32_t count,
                                unsigned int codePage) {
    if (!bytes || count == 0) {
        if (!foundationPage(codePage) && codePage != QZ_CP_IBM437)
            throw QzException(QzErr::InvalidArgument);
        return;
    }
    // The text ends at a NUL (the conversions' results are read up to one).
    auto const n = static_cast<uint32_t>(strnlen(bytes, count));
    bool const ibm = codePage == QZ_CP_IBM437;
    // ASCII is the same in every code set a locale may use, and in UTF-8:
    // such a name (most are) needs no conversion buffer.
    if (ibm || (foundationPage(codePage) &&
                std::all_of(bytes, bytes + n, [](char c) { return (c & 0x80) == 0; }))) {
        // One cell a byte up to the NUL, written in place behind the text.
        if (n == 0) return;
        uint32_t const base = out.length();
        if (uint64_t{base} + n > 0x3FFFFFFEu) throw QzException(QzErr::OutOfMemory);
        out.reallocate(base + n);
        wchar_t* const cells = out.getBuffer() + base;
        for (uint32_t i = 0; i < n; ++i) {
            auto const b = static_cast<unsigned char>(bytes[i]);
            cells[i] = b < 0x80 ? static_cast<wchar_t>(b) : kIbm437High[b - 0x80];
        }
        cells[n] = 0;
        return;
    }
    if (!foundationPage(codePage)) throw QzException(QzErr::InvalidArgument);
    QzBuffer wide;
    // Bytes the code page cannot decode (names of another system's code
    // set) are kept, so that two names never merge and a file is made, or
    // an entry written back, with the bytes stored.
    wchar_t const* text = qzCode2Unicode(wide, bytes, count, codePage | QZ_CP_KEEP_BYTES);
    if (text) out.append(text);
}

void ZipArchiveItem::encodeText(QzBuffer& out, uint32_t& count, wchar_t const* text,
                                unsigned int codePage) {
    if (!foundationPage(codePage) && codePage != QZ_CP_IBM437)
        throw QzException(QzErr::InvalidArgument);
    count = 0;
    unsigned int const length = QzString::length(text);
    if (length == 0) {
        out.release();
        return;
    }
    if (codePage == QZ_CP_IBM437) {
        auto* p = static_cast<unsigned char*>(out.allocate(length + 1, false));
        for (unsigned int i = 0; i < length; ++i)
            p[i] = ibm437Byte(text[i]);
        p[length] = 0;
        count = length;
        return;
    }
    unsigned int bytes = 0;
    qzUnicode2Code(out, text, length, &bytes, codePage);
    count = bytes;
}

bool ZipArchiveItem::textFits(wchar_t const* text, unsigned int codePage) noexcept {
    if (codePage != QZ_CP_IBM437 || !text) return true;
    for (; *text; ++text)
        if (!ibm437Code(*text)) return false;
    return true;
}
