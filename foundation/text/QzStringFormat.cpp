// The locale formatter.
#include "foundation/text/QzStringFormat.h"

#include <langinfo.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "foundation/object/QzException.h"
#include "foundation/text/QzBoundedString.h"
#include "foundation/text/QzTextFormat.h"

namespace {

// A copy of a locale item, taken while the C library's text is still valid.
std::string copyOf(char const* text) {
    return text ? std::string(text) : std::string();
}

void setText(QzBuffer& buffer, std::string_view text) {
    buffer.release();
    buffer.append(text.data(), static_cast<unsigned int>(text.size()));
}

// The first "%y" of a format becomes "%Y": years in four digits.
std::string withFourDigitYear(std::string format) {
    size_t const at = format.find("%y");
    if (at != std::string::npos) format[at + 1] = 'Y';
    return format;
}

constexpr size_t kNone = std::string_view::npos;

size_t firstOf(std::string_view f, char a, char b = 0, char c = 0) {
    for (char ch : {a, b, c}) {
        if (ch == 0) break;
        size_t const at = f.find(ch);
        if (at != kNone) return at;
    }
    return kNone;
}

// The order of day, month and year from the positions of their letters.
uint32_t orderOf(size_t month, size_t day, size_t year) {
    if (month > day) return Qz_DATE_ORDER_DMY;
    if (year != kNone && year < month) return Qz_DATE_ORDER_YMD;
    return Qz_DATE_ORDER_MDY;
}

// Whether a time format shows a 24-hour clock: it names "H", or one of the
// conversions that stand for a 24-hour hour ("%T" and "%R" hold "%H"; "%k"
// is the blank-padded hour 0-23), which many locales use instead.
bool shows24HourClock(std::string_view f) {
    if (f.find('H') != kNone) return true;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        size_t j = i + 1;
        while (j < f.size() && std::string_view("-_0^#EO").find(f[j]) != kNone)
            ++j;
        if (j < f.size() && (f[j] == 'T' || f[j] == 'R' || f[j] == 'k')) return true;
        i = j;  // past "%%" too
    }
    return false;
}

// Texts of ASCII characters only (hex, octal, attribute letters) are the
// same in every code set the locale start-up accepts.
QzString& assignAscii(QzString& out, std::string_view text) {
    out.truncate(0);
    out.reallocate(static_cast<unsigned int>(text.size()));
    wchar_t* cells = out.getBuffer();
    for (size_t i = 0; i < text.size(); ++i)
        cells[i] = static_cast<unsigned char>(text[i]);
    cells[text.size()] = 0;
    return out;
}

// ASCII narrows alike in UTF-8, so a UTF-8 locale takes the plain road above
// for it (before the start-up none is UTF-8: the conversion refuses then).
bool plainInLocale(std::string_view text) noexcept {
    if (!qzIsUTF8Locale()) return false;
    bool ascii = true;
    for (char c : text)
        ascii &= static_cast<unsigned char>(c) < 0x80;
    return ascii;
}

QzString& assignNarrow(QzString& out, std::string_view text) {
    if (plainInLocale(text)) return assignAscii(out, text);
    out.truncate(0);
    return out.append(text.data(), static_cast<unsigned int>(text.size()), QZ_CP_LOCALE);
}

// What printf's "%0Nx", "%0NX", "%0No" and "%Nllu" print: the digits of
// value in base 8, 10 or 16, padded with fill to width at the front, never
// cut. Built by hand: these run per listing line.
// Digits of value in base, padded with fill to width at the front, into
// out, which has room for width and 22 more; the count written.
size_t digitsInto(char* out, unsigned long long value, unsigned int base, size_t width, char fill,
                  bool upper = false) {
    char const* const digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char buffer[24];  // 22 octal digits at most for 64 bits
    size_t n = 0;
    do {
        buffer[n++] = digits[value % base];
        value /= base;
    } while (value);
    size_t at = 0;
    for (; at + n < width; ++at)
        out[at] = fill;
    while (n)
        out[at++] = buffer[--n];
    return at;
}

std::string digitsOf(unsigned long long value, unsigned int base, size_t width, char fill,
                     bool upper = false) {
    char buffer[24];
    size_t const n = digitsInto(buffer, value, base, 0, fill, upper);
    std::string text(n < width ? width - n : 0, fill);
    return text.append(buffer, n);
}

// One row per unit of sizeToString: sizes up to limit are shown shifted.
struct SizeUnit {
    unsigned long long limit;
    unsigned int shift;
    char const* normal;   // behind the grouped number
    size_t compactWidth;  // the number's width in the compact form
    char const* compact;  // behind it: 8 characters together
};

constexpr SizeUnit kSizeUnits[] = {
    {9999ull, 0, " B", 7, "B"},          {9999ull << 10, 10, " KB", 6, "KB"},
    {9999ull << 20, 20, " MB", 6, "MB"}, {9999ull << 30, 30, " GB", 6, "GB"},
    {9999ull << 40, 40, " TB", 6, "TB"}, {ULLONG_MAX, 50, " PB", 6, "PB"},
};

// The DOS attribute letters of bits 0 to 14; bit 15 is "?".
constexpr char kDosLetters[] = "RHSVDA4NT12COIE";

// The extended letters of the short style, bit and letter.
struct AttributeLetter {
    unsigned int bit;
    char letter;
};
constexpr AttributeLetter kExtendedLetters[] = {
    {0x100, 't'}, {0x800, 'c'}, {0x1000, 'o'}, {0x4000, 'e'},
    {0x200, '1'}, {0x400, '2'}, {0x2000, 'i'},
};

// File types of a Unix mode and their letters in a long listing.
constexpr AttributeLetter kUnixTypes[] = {
    {0xC000, 's'}, {0xA000, 'l'}, {0x4000, 'd'}, {0x6000, 'b'}, {0x2000, 'c'}, {0x1000, 'p'},
};

// One permission triple: read, write and execute bits, the special bit that
// shares the execute position, and its letters with and without execute.
struct PermissionTriple {
    unsigned int read, write, execute, special;
    char specialWithExecute, specialAlone;
};
constexpr PermissionTriple kTriples[] = {
    {0x100, 0x80, 0x40, 0x800, 's', 'S'},  // user, set-user-id
    {0x20, 0x10, 0x08, 0x400, 's', 'S'},   // group, set-group-id
    {0x04, 0x02, 0x01, 0x200, 't', 'T'},   // others, sticky
};

std::string longUnixWord(unsigned int attributes) {
    unsigned int const mode = attributes >> 16;
    std::string s;
    char type = (attributes & 0x800) ? 'h' : '-';
    for (AttributeLetter const& t : kUnixTypes) {
        if ((mode & 0xF000) == t.bit) {
            type = t.letter;
            break;
        }
    }
    s += type;
    for (PermissionTriple const& t : kTriples) {
        s += (mode & t.read) ? 'r' : '-';
        s += (mode & t.write) ? 'w' : '-';
        bool const x = mode & t.execute;
        if (mode & t.special)
            s += x ? t.specialWithExecute : t.specialAlone;
        else
            s += x ? 'x' : '-';
    }
    return s;
}

std::string longDosWord(unsigned int value) {
    std::string s;
    if (value >> 16) {
        char octal[32];
        s.assign(1, '(').append(octal, digitsInto(octal, (value >> 16) & 0xFFFu, 8, 4, '0'));
        s += ") ";
    }
    for (unsigned int bit = 0; bit < 15; ++bit) {
        if (value & (1u << bit)) s += kDosLetters[bit];
    }
    if (value & 0x8000u) s += '?';
    return s;
}

std::string shortDosWord(unsigned int value, bool extended) {
    std::string s;
    s += (value & 0x04) ? 's' : '-';
    s += (value & 0x20) ? 'a' : '-';
    s += (value & 0x02) ? 'h' : '-';
    s += (value & 0x01) ? 'r' : 'w';
    s += (value & 0x08) ? 'V' : (value & 0x10) ? 'D' : '-';
    if (extended) {
        for (AttributeLetter const& l : kExtendedLetters)
            s += (value & l.bit) ? l.letter : '-';
    }
    return s;
}

// The time part's templates, by precision and clock, and how many of hour,
// minute and second they show; the 12-hour marker is the insert after them.
// The first row whose flag is set (the last row: always) is taken.
struct TimeTemplate {
    unsigned short flag;  // 0: the full time
    unsigned int fields;
    wchar_t const* clock24;
    wchar_t const* clock12;
};
constexpr TimeTemplate kTimeTemplates[] = {
    {Qz_DATE_FMT_HOUR_ONLY, 1, L"%1!2lu!", L"%1!2lu!%2!s!"},
    {Qz_DATE_FMT_NO_SECONDS, 2, L"%1!2lu!:%2!02lu!", L"%1!2lu!:%2!02lu!%3!s!"},
    {0, 3, L"%1!2lu!:%2!02lu!:%3!02lu!", L"%1!2lu!:%2!02lu!:%3!02lu!%4!s!"},
};

}  // namespace

QzStringFormat::QzStringFormat() {
    std::string thousands, decimal, dateFormat, timeFormat;
    bool haveDate = false, haveTime = false;
    {
        // nl_langinfo's texts are copied before the lock is given up.
        QzLocaleLock lock;
        thousands = copyOf(nl_langinfo(THOUSEP));
        decimal = copyOf(nl_langinfo(RADIXCHAR));
        char const* d = nl_langinfo(D_FMT);
        char const* t = nl_langinfo(T_FMT);
        haveDate = d != nullptr;
        haveTime = t != nullptr;
        dateFormat = copyOf(d);
        timeFormat = copyOf(t);
    }
    QzLocaleItems items;
    items.thousandsSeparator = thousands.c_str();
    items.decimalPoint = decimal.c_str();
    items.dateFormat = haveDate ? dateFormat.c_str() : nullptr;
    items.timeFormat = haveTime ? timeFormat.c_str() : nullptr;
    setUp(items);
}

QzStringFormat::QzStringFormat(QzLocaleItems const& items) {
    setUp(items);
}

void QzStringFormat::setUp(QzLocaleItems const& items) {
    auto given = [](char const* text) { return text != nullptr && *text != 0; };
    thousandsSeparator = given(items.thousandsSeparator) ? items.thousandsSeparator : ",";
    decimalPoint = given(items.decimalPoint) ? items.decimalPoint : ".";

    static constexpr char const* kShortFormats[] = {"%m/%d/%Y", "%d/%m/%Y", "%Y/%m/%d"};
    static constexpr char const* kLongFormats[] = {"%A, %B %d, %Y", "%A, %d %B, %Y",
                                                   "%A, %Y %B %d"};
    std::string shortFormat, longFormat;
    if (!given(items.dateFormat)) {
        dateOrder = Qz_DATE_ORDER_MDY;
        shortFormat = "%m/%d/%y";
        longFormat = kLongFormats[Qz_DATE_ORDER_MDY];
    } else {
        std::string_view const f = items.dateFormat;
        bool const namesWords = f.find("%a") != kNone || f.find("%A") != kNone ||
                                f.find("%b") != kNone || f.find("%B") != kNone;
        size_t const day = f.find('d');
        size_t const year = firstOf(f, 'y', 'Y');
        if (namesWords) {
            // A long-form locale format: it is the long format.
            size_t const month = firstOf(f, 'b', 'B', 'm');
            dateOrder =
                day == kNone || month == kNone ? Qz_DATE_ORDER_MDY : orderOf(month, day, year);
            longFormat = f;
            shortFormat = kShortFormats[dateOrder];
        } else {
            size_t const month = f.find('m');
            dateOrder = day == kNone || month == kNone || year == kNone ? Qz_DATE_ORDER_MDY
                                                                        : orderOf(month, day, year);
            shortFormat = f;
            longFormat = kLongFormats[dateOrder];
        }
    }
    setText(shortDateFormat, withFourDigitYear(shortFormat));
    setText(longDateFormat, withFourDigitYear(longFormat));
    is24Hour = !given(items.timeFormat) || shows24HourClock(items.timeFormat) ? 1 : 0;
}

char const* QzStringFormat::getLongDateFormat() const noexcept {
    return longDateFormat.isEmpty() ? "" : reinterpret_cast<char const*>(longDateFormat.getData());
}

char const* QzStringFormat::getShortDateFormat() const noexcept {
    return shortDateFormat.isEmpty() ? ""
                                     : reinterpret_cast<char const*>(shortDateFormat.getData());
}

// ---- numbers -------------------------------------------------------------------------

std::string QzStringFormat::groupDigits(unsigned long long value) const {
    char digits[65];
    qz_ui64toa(value, digits, 10);
    size_t const length = std::strlen(digits);
    // The first length mod 3 digits stand alone; every later group of three
    // is preceded by the separator unless it opens the number.
    size_t const head = length % 3;
    std::string grouped(digits, head);
    for (size_t i = head; i < length; i += 3) {
        if (i != 0) grouped += thousandsSeparator;
        grouped.append(digits + i, 3);
    }
    return grouped;
}

QzString& QzStringFormat::toString(QzString& out, unsigned short value) const {
    return toString(out, static_cast<unsigned long long>(value));
}

QzString& QzStringFormat::toString(QzString& out, unsigned int value) const {
    return toString(out, static_cast<unsigned long long>(value));
}

QzString& QzStringFormat::toString(QzString& out, unsigned long long value) const {
    return assignNarrow(out, groupDigits(value));
}

void QzStringFormat::formatNumber(char* buffer, unsigned int size, unsigned long long value) const {
    if (!buffer) return;
    std::string const grouped = groupDigits(value);
    if (grouped.size() + 1 > size) return;
    std::memcpy(buffer, grouped.c_str(), grouped.size() + 1);
}

QzString& QzStringFormat::toHexString(QzString& out, unsigned char value, bool upper) const {
    return assignAscii(out, digitsOf(value, 16, 2, '0', upper));
}

QzString& QzStringFormat::toHexString(QzString& out, unsigned short value, bool upper) const {
    return assignAscii(out, digitsOf(value, 16, 4, '0', upper));
}

QzString& QzStringFormat::toHexString(QzString& out, unsigned int value, bool upper) const {
    return assignAscii(out, digitsOf(value, 16, 8, '0', upper));
}

QzString& QzStringFormat::toHexString(QzString& out, unsigned long long value, bool upper) const {
    return assignAscii(out, digitsOf(value, 16, 16, '0', upper));
}

// ---- attributes, sizes, ratios ----------------------------------------------------------

QzString& QzStringFormat::attributeToString(QzString& out, unsigned int attributes,
                                            unsigned short flags) const {
    unsigned int const kind = flags & 0x0F;
    unsigned int const style = flags & 0xF0;
    unsigned int const value = kind == Qz_ATTR_FMT_DOS    ? attributes & 0x3F
                               : kind == Qz_ATTR_FMT_UNIX ? attributes >> 16
                                                          : attributes;
    std::string word;
    if (style == Qz_ATTR_FMT_LONG) {
        word = kind == Qz_ATTR_FMT_UNIX ? longUnixWord(attributes) : longDosWord(value);
    } else if (style == Qz_ATTR_FMT_SHORT) {
        word = kind == Qz_ATTR_FMT_UNIX ? digitsOf(value & 0xFFFu, 8, 4, '0')
                                        : shortDosWord(value, flags & Qz_ATTR_FMT_EXTENDED);
    }
    return assignAscii(out, word);
}

QzString& QzStringFormat::sizeToString(QzString& out, unsigned long long size,
                                       unsigned short flags) const {
    out.truncate(0);
    for (SizeUnit const& unit : kSizeUnits) {
        if (size > unit.limit) continue;
        unsigned long long const shown = size >> unit.shift;
        if (flags & Qz_SIZE_FMT_COMPACT) {
            char text[40];  // a width of 7, 22 digits and the unit
            size_t n = digitsInto(text, shown, 10, unit.compactWidth, ' ');
            for (char const* c = unit.compact; *c; ++c)
                text[n++] = *c;
            return assignAscii(out, std::string_view(text, n));
        }
        return assignNarrow(out, groupDigits(shown) + unit.normal);
    }
    return out;  // not reached: the last unit takes every size
}

QzString& QzStringFormat::ratioToString(QzString& out, unsigned long long reference,
                                        unsigned long long part) const {
    out.truncate(0);
    if (part > reference || reference == 0) return assignNarrow(out, " 0" + decimalPoint + "0%");
    // Halved together until reference * 1000 fits into 32 bits.
    while (reference > 4294967ull) {
        reference >>= 1;
        part >>= 1;
    }
    unsigned long long const q = part * 1000 / reference;
    auto const d = static_cast<unsigned int>(1000 - q);
    // " 93.2%": the whole percent padded to two places, runs per listing line.
    char digits[32];
    size_t const n = digitsInto(digits, d / 10, 10, 2, ' ');
    if (decimalPoint.size() == 1 && plainInLocale(decimalPoint)) {
        digits[n] = decimalPoint[0];
        digits[n + 1] = static_cast<char>('0' + d % 10);
        digits[n + 2] = '%';
        return assignAscii(out, std::string_view(digits, n + 3));
    }
    std::string text(digits, n);
    text += decimalPoint;
    text += static_cast<char>('0' + d % 10);
    text += '%';
    return assignNarrow(out, text);
}

// ---- dates ----------------------------------------------------------------------------

QzString& QzStringFormat::toString(QzString& out, QzDate const& date, unsigned short flags) const {
    out.truncate(0);
    tm local{};
    if (!date.getLocalTm(&local)) return out;

    if (!(flags & Qz_DATE_FMT_NO_DATE)) {
        char const* format = (flags & Qz_DATE_FMT_LONG)    ? getLongDateFormat()
                             : (flags & Qz_DATE_FMT_SHORT) ? getShortDateFormat()
                                                           : nullptr;
        QzBuffer work;
        {
            QzLocaleLock lock;
            size_t const perChar = MB_CUR_MAX;
            work.allocate(static_cast<unsigned int>(80 * perChar), true);
            // strftime's result is the text only when it fits (a non-zero
            // count); otherwise the buffer may hold a part, which is dropped.
            if (format && std::strftime(reinterpret_cast<char*>(work.getData()), work.getSize(),
                                        format, &local) == 0)
                work.zeroMemory();
        }
        out.append(reinterpret_cast<char const*>(work.getData()), QZ_COUNT_ALL, QZ_CP_LOCALE);
        if (flags & Qz_DATE_FMT_NO_TIME) return out;
        out.append(L" ");
    } else if (flags & Qz_DATE_FMT_NO_TIME) {
        return out;
    }

    auto hour = static_cast<unsigned int>(local.tm_hour);
    wchar_t const* marker = L"";
    if (!is24Hour) {
        bool const pm = hour >= 12;
        bool const brief = flags & Qz_DATE_FMT_SHORT_AMPM;
        marker = pm ? (brief ? L"p" : L" PM") : (brief ? L"a" : L" AM");
        hour %= 12;
        if (hour == 0) hour = 12;
    }
    TimeTemplate const* t = nullptr;
    for (TimeTemplate const& row : kTimeTemplates) {
        if (row.flag == 0 || (flags & row.flag)) {
            t = &row;
            break;
        }
    }
    std::array<QzTextInsert, 4> inserts{hour, static_cast<unsigned int>(local.tm_min),
                                        static_cast<unsigned int>(local.tm_sec), marker};
    inserts[t->fields] = marker;
    QzString time;
    if (qzTextVFormat(const_cast<QzStringFormat*>(this), time, is24Hour ? t->clock24 : t->clock12,
                      std::span(inserts.data(), t->fields + 1)) != kQzTextOk)
        throw QzException(QzErr::OutOfMemory);
    return out.append(time);
}

namespace {
bool shownAsIs(wchar_t cell) noexcept {
    return qzIsShownAsIs(cell);
}
}  // namespace

QzString qzShowableText(wchar_t const* text, uint32_t length) {
    QzString out;
    if (!text) return out;
    if (length == QZ_COUNT_ALL) length = QzString::length(text);
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    uint32_t start = 0;
    for (uint32_t i = 0; i < length; ++i) {
        auto const c = static_cast<uint32_t>(text[i]);
        if (shownAsIs(text[i])) continue;
        if (i > start) out.append(text + start, i - start);
        wchar_t const escaped[4] = {L'\\', L'x', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, 4);
        start = i + 1;
    }
    if (length > start) out.append(text + start, length - start);
    return out;
}
