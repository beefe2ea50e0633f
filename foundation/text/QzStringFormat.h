#pragma once
// The locale formatter: numbers, sizes, compression ratios, attribute words
// and dates as the listings and messages show them, following the locale's
// thousands separator, decimal point, order of day, month and year, and its
// 12- or 24-hour clock. The locale is read once, when a formatter is made;
// afterwards a formatter is only read, so one may serve several threads.
#include <cstdint>
#include <string>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzString.h"

// Flags of QzStringFormat::toString for dates.
constexpr unsigned short Qz_DATE_FMT_LONG = 0x01;        // date in the long format
constexpr unsigned short Qz_DATE_FMT_SHORT = 0x02;       // short format (when 0x01 is clear)
constexpr unsigned short Qz_DATE_FMT_NO_TIME = 0x04;     // no time part
constexpr unsigned short Qz_DATE_FMT_NO_DATE = 0x08;     // no date part
constexpr unsigned short Qz_DATE_FMT_NO_SECONDS = 0x10;  // hours and minutes
constexpr unsigned short Qz_DATE_FMT_HOUR_ONLY = 0x20;   // the hour alone (over 0x10)
constexpr unsigned short Qz_DATE_FMT_SHORT_AMPM = 0x40;  // "a" / "p", not " AM" / " PM"

// Flags of QzStringFormat::attributeToString: the low four bits choose the
// kind of word (other values: the whole word), the next four the style.
constexpr unsigned short Qz_ATTR_FMT_DOS = 0x01;       // attributes & 0x3F
constexpr unsigned short Qz_ATTR_FMT_UNIX = 0x02;      // attributes >> 16
constexpr unsigned short Qz_ATTR_FMT_EXTENDED = 0x04;  // short non-Unix style: 7 more letters
constexpr unsigned short Qz_ATTR_FMT_LONG = 0x00;
constexpr unsigned short Qz_ATTR_FMT_SHORT = 0x10;

// Flag of QzStringFormat::sizeToString: 8 characters wide, no grouping.
constexpr unsigned short Qz_SIZE_FMT_COMPACT = 0x40;

// Date orders of a formatter.
constexpr uint32_t Qz_DATE_ORDER_MDY = 0;
constexpr uint32_t Qz_DATE_ORDER_DMY = 1;
constexpr uint32_t Qz_DATE_ORDER_YMD = 2;

// The four locale items a formatter is made from, narrow texts in the
// locale's code set; null or empty means the locale has none.
struct QzLocaleItems {
    char const* thousandsSeparator = nullptr;
    char const* decimalPoint = nullptr;
    char const* dateFormat = nullptr;  // strftime format of dates
    char const* timeFormat = nullptr;  // strftime format of times
};

// A plain class: no virtual operations, no reference count. Every operation
// empties out first; narrow results enter out from the locale's code set,
// so all but the attribute and hex texts need the locale start-up.
class QzStringFormat {
  public:
    // Reads the process locale (under the locale lock while protection is on).
    QzStringFormat();
    // The same set-up from the given items instead of the process locale.
    explicit QzStringFormat(QzLocaleItems const& items);

    // A date and/or time in local time; flags Qz_DATE_FMT_*. A date that
    // cannot be broken down gives an empty text. Throws 101 when the work
    // buffer cannot be had.
    QzString& toString(QzString& out, QzDate const& date, unsigned short flags) const;
    // Decimal, digits grouped in threes with the thousands separator.
    QzString& toString(QzString& out, unsigned short value) const;
    QzString& toString(QzString& out, unsigned int value) const;
    QzString& toString(QzString& out, unsigned long long value) const;
    // The grouped text and its NUL into buffer when both fit into size bytes;
    // otherwise buffer is left untouched.
    void formatNumber(char* buffer, unsigned int size, unsigned long long value) const;

    // 2, 4, 8 or 16 hex digits by the width of the value.
    QzString& toHexString(QzString& out, unsigned char value, bool upper) const;
    QzString& toHexString(QzString& out, unsigned short value, bool upper) const;
    QzString& toHexString(QzString& out, unsigned int value, bool upper) const;
    QzString& toHexString(QzString& out, unsigned long long value, bool upper) const;

    // Flags Qz_ATTR_FMT_*; a style other than long or short gives "".
    QzString& attributeToString(QzString& out, unsigned int attributes, unsigned short flags) const;
    // The size in a binary unit that keeps the shown value below 10000,
    // truncated; flag Qz_SIZE_FMT_COMPACT for the fixed-width form.
    QzString& sizeToString(QzString& out, unsigned long long size, unsigned short flags) const;
    // The saving of part against reference in percent with one decimal.
    QzString& ratioToString(QzString& out, unsigned long long reference,
                            unsigned long long part) const;

    char const* getThousandsSeparator() const noexcept { return thousandsSeparator.c_str(); }
    char const* getDecimalPoint() const noexcept { return decimalPoint.c_str(); }
    char const* getLongDateFormat() const noexcept;
    char const* getShortDateFormat() const noexcept;
    uint32_t getDateOrder() const noexcept { return dateOrder; }
    uint32_t getIs24Hour() const noexcept { return is24Hour; }

  private:
    void setUp(QzLocaleItems const& items);
    // The grouped decimal text of value, narrow.
    std::string groupDigits(unsigned long long value) const;

    // Owned copies: the C library may reuse the texts that nl_langinfo hands
    // out.
    std::string thousandsSeparator;
    std::string decimalPoint;
    QzBuffer longDateFormat;   // NUL-terminated strftime format
    QzBuffer shortDateFormat;  // NUL-terminated strftime format
    uint32_t dateOrder = Qz_DATE_ORDER_MDY;
    uint32_t is24Hour = 1;
};

// A text as messages and listings show it: each C0 control (U+0000 to
// U+001F), DEL and C1 control (U+0080 to U+009F) becomes "\x" and two
// lower-case hex digits, so that a name from outside can neither drive the
// terminal nor start a line or a field of its own. Other characters stay.
QzString qzShowableText(wchar_t const* text, uint32_t length = QZ_COUNT_ALL);
// Whether qzShowableText leaves the cell as it is.
inline bool qzIsShownAsIs(wchar_t cell) noexcept {
    auto const c = static_cast<uint32_t>(cell);
    return c >= 0x20 && c != 0x7F && (c < 0x80 || c > 0x9F);
}
// Whether qzShowableText leaves the length cells of text as they are. Inline:
// a listing asks it of every column of every line.
inline bool qzIsShowableAsIs(wchar_t const* text, uint32_t length) noexcept {
    bool shown = true;
    for (uint32_t i = 0; i < length; ++i)
        shown &= qzIsShownAsIs(text[i]);
    return shown;
}
