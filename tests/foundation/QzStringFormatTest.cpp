/*
 * Exercises the text formatter QzStringFormat in two settings. Many tests hand its constructor a
 * QzLocaleItems value, which fixes separators, date order and clock whatever locale the test
 * process has; the others use the default constructor, which reads the process locale. Those run
 * inside EXPECT_EXIT, because locale, time zone and lock protection belong to a whole process and
 * must not leak into other tests. The last group holds g_localeMutex in one thread and watches
 * whether a formatter call in another thread waits for it.
 */
#include "foundation/text/QzStringFormat.h"

#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "foundation/text/QzTextFormat.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunCommand.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestLocale.h"
#include "tests/support/TestText.h"

namespace {

using testsupport::ChildChecks;
using testsupport::runInLocale;
using testsupport::runQuietly;
using testsupport::runShell;
using testsupport::TestLocales;
using testsupport::text;
using testsupport::ThreadsafeDeathTests;

// The bytes are copied by their count before the work buffer goes out of scope. A failed
// conversion gives an empty string, which then fails the comparison with a non-empty expected
// text.
std::string utf8Of(QzString const& s) {
    QzBuffer out;
    unsigned int n = 0;
    char const* narrow = qzUnicode2Code(out, s.c_str(), QZ_COUNT_ALL, &n, QZ_CP_UTF8);
    return narrow ? std::string(narrow, n) : std::string();
}

// The C locale's items, spelled out: the tests in this process do not
// depend on the locale it was started in.
QzLocaleItems const kCItems{"", "", "%m/%d/%y", "%H:%M:%S"};

class StringFormat : public ::testing::Test {};

// ---- set-up from the locale's items -------------------------------------------------------

struct DateFormatCase {
    char const* name;
    char const* dateFormat;
    // 0 is month first, 1 is day first and 2 is year first.
    uint32_t order;
    char const* shortFormat;
    char const* longFormat;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case by name. Without
// it the struct would be dumped as raw bytes, pointers included.
void PrintTo(DateFormatCase const& c, std::ostream* os) {
    *os << c.name;
}

class DateFormatSetUp : public StringFormat,
                        public ::testing::WithParamInterface<DateFormatCase> {};

TEST_P(DateFormatSetUp, FindsTheOrderAndBothFormats) {
    DateFormatCase const& c = GetParam();
    QzStringFormat f(QzLocaleItems{",", ".", c.dateFormat, "%H:%M:%S"});
    EXPECT_EQ(f.getDateOrder(), c.order);
    EXPECT_STREQ(f.getShortDateFormat(), c.shortFormat);
    EXPECT_STREQ(f.getLongDateFormat(), c.longFormat);
}

// A format of numeric fields serves as the short one, with %y widened to %Y, and the long one is
// built for the order found. A format with a month or weekday name is kept as the long one
// instead, and the short one is built with slashes: "%d %b, %Y" gives "%d/%m/%Y". "%m.%y" has no
// day field and counts as month first, as an empty or null format does.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateFormatSetUp,
    ::testing::Values(
        DateFormatCase{"CLocale", "%m/%d/%y", 0, "%m/%d/%Y", "%A, %B %d, %Y"},
        DateFormatCase{"Empty", "", 0, "%m/%d/%Y", "%A, %B %d, %Y"},
        DateFormatCase{"Absent", nullptr, 0, "%m/%d/%Y", "%A, %B %d, %Y"},
        DateFormatCase{"DayDotMonth", "%d.%m.%Y", 1, "%d.%m.%Y", "%A, %d %B, %Y"},
        DateFormatCase{"YearFirst", "%Y-%m-%d", 2, "%Y-%m-%d", "%A, %Y %B %d"},
        DateFormatCase{"TwoDigitYearBecomesFour", "%d/%m/%y", 1, "%d/%m/%Y", "%A, %d %B, %Y"},
        DateFormatCase{"UnpaddedFields", "%-d/%-m/%y", 1, "%-d/%-m/%Y", "%A, %d %B, %Y"},
        DateFormatCase{"NoDayIsMonthFirst", "%m.%y", 0, "%m.%Y", "%A, %B %d, %Y"},
        DateFormatCase{"MonthNameAfterDay", "%d %b, %Y", 1, "%d/%m/%Y", "%d %b, %Y"},
        DateFormatCase{"LongMonthFirst", "%A, %B %d, %Y", 0, "%m/%d/%Y", "%A, %B %d, %Y"},
        DateFormatCase{"LongYearFirst", "%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5 %A", 2,
                       "%Y/%m/%d", "%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5 %A"},
        DateFormatCase{"LongTwoDigitYear", "%y/%m/%d %a", 2, "%Y/%m/%d", "%Y/%m/%d %a"},
        DateFormatCase{"LongWithoutDay", "%B %Y", 0, "%m/%d/%Y", "%B %Y"}),
    [](auto const& info) { return std::string(info.param.name); });

struct ClockCase {
    char const* name;
    char const* timeFormat;
    // 1 for a 24-hour clock, which is also the answer for an absent or empty format.
    uint32_t is24Hour;
};

void PrintTo(ClockCase const& c, std::ostream* os) {
    *os << c.name;
}

class ClockSetUp : public StringFormat, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockSetUp, FindsTheClockStyle) {
    QzStringFormat f(QzLocaleItems{",", ".", "%m/%d/%y", GetParam().timeFormat});
    EXPECT_EQ(f.getIs24Hour(), GetParam().is24Hour);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockSetUp,
                         ::testing::Values(ClockCase{"Absent", nullptr, 1},
                                           ClockCase{"Empty", "", 1},
                                           ClockCase{"HourMinuteSecond", "%H:%M:%S", 1},
                                           ClockCase{"TwelveHour", "%I:%M:%S %p", 0},
                                           ClockCase{"TwelveHourShortForm", "%r", 0},
                                           ClockCase{"TwelveHourUnpadded", "%l:%M:%S %p", 0},
                                           ClockCase{"ShortFormT", "%T", 1},
                                           ClockCase{"ShortFormR", "%R", 1},
                                           ClockCase{"BlankPaddedHour", "%k:%M", 1},
                                           ClockCase{"AlternativeDigits", "%OH:%OM:%OS", 1},
                                           ClockCase{"LiteralPercentT", "%%T %I:%M %p", 0}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(StringFormat, MissingSeparatorsFallBackToCommaAndPoint) {
    QzStringFormat f(kCItems);
    EXPECT_STREQ(f.getThousandsSeparator(), ",");
    EXPECT_STREQ(f.getDecimalPoint(), ".");
    // Here the separators are null pointers, while in kCItems they are empty strings; both must
    // lead to the same fallbacks.
    QzStringFormat absent(QzLocaleItems{});
    EXPECT_STREQ(absent.getThousandsSeparator(), ",");
    EXPECT_STREQ(absent.getDecimalPoint(), ".");
    EXPECT_EQ(absent.getIs24Hour(), 1u);
}

// ---- numbers ------------------------------------------------------------------------------

struct NumberCase {
    unsigned long long value;
    std::wstring comma;      // with ","
    std::wstring multiChar;  // with "::"
};

// A separator can be longer than one character, so room has to be reckoned by its length: the
// largest value has 20 digits and six separators, which is 26 characters with "," and 32 with
// "::".
TEST_F(StringFormat, GroupsDigitsInThreesWithTheWholeSeparator) {
    QzStringFormat const comma(kCItems);
    QzStringFormat const colons(QzLocaleItems{"::", ".", nullptr, nullptr});
    NumberCase const cases[] = {
        {0, L"0", L"0"},
        {7, L"7", L"7"},
        {12, L"12", L"12"},
        {999, L"999", L"999"},
        {1000, L"1,000", L"1::000"},
        {123456, L"123,456", L"123::456"},
        {1234567, L"1,234,567", L"1::234::567"},
        {4294967295ull, L"4,294,967,295", L"4::294::967::295"},
        {ULLONG_MAX, L"18,446,744,073,709,551,615", L"18::446::744::073::709::551::615"},
    };
    QzString out;
    for (NumberCase const& c : cases) {
        EXPECT_EQ(text(comma.toString(out, c.value)), c.comma) << c.value;
        EXPECT_EQ(text(colons.toString(out, c.value)), c.multiChar) << c.value;
    }
    // These two calls reach the overloads for narrower types, at the largest value each type
    // holds.
    EXPECT_EQ(text(comma.toString(out, static_cast<unsigned short>(65535))), L"65,535");
    EXPECT_EQ(text(comma.toString(out, 4294967295u)), L"4,294,967,295");
}

// The size argument counts the terminator. A number that does not fit is not cut short, since its
// first digits would read as a different number; the buffer stays as it was. Size 0 and a null
// buffer are accepted and write nothing.
TEST_F(StringFormat, FormatNumberWritesOnlyWhatFits) {
    QzStringFormat const f(kCItems);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    f.formatNumber(buffer, 10, 1234567);  // "1,234,567" and its NUL: exactly 10
    EXPECT_STREQ(buffer, "1,234,567");

    std::memset(buffer, 'x', sizeof buffer);
    f.formatNumber(buffer, 9, 1234567);
    // Compares all 16 bytes, so a single stray write would show, whether inside the given size or
    // behind it.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'x'));
    f.formatNumber(buffer, 0, 0);
    EXPECT_EQ(buffer[0], 'x');
    f.formatNumber(nullptr, 100, 5);
}

// The result has two digits per byte of the argument's type, with leading zeros: 0x1F is "1f" as
// unsigned char and "0000001f" as unsigned int. The casts therefore matter, because they choose
// the overload and with it the width. The last argument selects upper-case letters.
TEST_F(StringFormat, HexHasTheWidthOfItsType) {
    QzStringFormat const f(kCItems);
    QzString out;
    EXPECT_EQ(text(f.toHexString(out, static_cast<unsigned char>(0x1F), false)), L"1f");
    EXPECT_EQ(text(f.toHexString(out, static_cast<unsigned char>(0x1F), true)), L"1F");
    EXPECT_EQ(text(f.toHexString(out, static_cast<unsigned short>(0xA), false)), L"000a");
    EXPECT_EQ(text(f.toHexString(out, static_cast<unsigned short>(0xBEEF), true)), L"BEEF");
    EXPECT_EQ(text(f.toHexString(out, 0x1Fu, false)), L"0000001f");
    EXPECT_EQ(text(f.toHexString(out, 0xDEADBEEFu, true)), L"DEADBEEF");
    EXPECT_EQ(text(f.toHexString(out, 0x12345678ABCDEF00ull, false)), L"12345678abcdef00");
    EXPECT_EQ(text(f.toHexString(out, 0x1Full, true)), L"000000000000001F");
}

// ---- attributes ---------------------------------------------------------------------------

struct AttributeCase {
    char const* name;
    unsigned int attributes;
    // The low four bits choose what is shown and the next four the style. 0x01 shows the DOS
    // letters, 0x02 the Unix permissions and 0x00 the whole word, while 0x11, 0x12 and 0x15 are
    // short forms. A style outside these, such as 0x22, gives an empty text.
    unsigned short flags;
    std::wstring expected;
};

void PrintTo(AttributeCase const& c, std::ostream* os) {
    *os << c.name;
}

class Attributes : public StringFormat, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(Attributes, SpellTheWord) {
    QzStringFormat const f(kCItems);
    // The old content makes sure that the output is replaced, also where the expected text is
    // empty.
    QzString out(L"stale");
    EXPECT_EQ(text(f.attributeToString(out, GetParam().attributes, GetParam().flags)),
              GetParam().expected);
}

// Unix permissions come from the upper 16 bits: 0x89ED is a regular file with 0755 and the
// set-user-id bit 0x0800, so the owner's x turns into s; in 0x89A4 the owner has no execute
// permission and the letter is S. In the lower half, DOS bit 0x0800 puts h in place of the file
// type. ShortVolumeOverDirectory has 0x08 and 0x10 both set, and V wins over D.
INSTANTIATE_TEST_SUITE_P(
    Cases, Attributes,
    ::testing::Values(AttributeCase{"Directory", 0x41ED0000, 0x02, L"drwxr-xr-x"},
                      AttributeCase{"RegularFile", 0x81A40000, 0x02, L"-rw-r--r--"},
                      AttributeCase{"SymbolicLink", 0xA1FF0000, 0x02, L"lrwxrwxrwx"},
                      AttributeCase{"Socket", 0xC1ED0000, 0x02, L"srwxr-xr-x"},
                      AttributeCase{"BlockDevice", 0x61B00000, 0x02, L"brw-rw----"},
                      AttributeCase{"CharacterDevice", 0x21B60000, 0x02, L"crw-rw-rw-"},
                      AttributeCase{"Fifo", 0x11A40000, 0x02, L"prw-r--r--"},
                      AttributeCase{"NoTypeIsAPlainFile", 0x01A40000, 0x02, L"-rw-r--r--"},
                      AttributeCase{"DosBit800MarksH", 0x81A40800, 0x02, L"hrw-r--r--"},
                      AttributeCase{"SetUserId", 0x89ED0000, 0x02, L"-rwsr-xr-x"},
                      AttributeCase{"SetUserIdWithoutExecute", 0x89A40000, 0x02, L"-rwSr--r--"},
                      AttributeCase{"SetGroupId", 0x85ED0000, 0x02, L"-rwxr-sr-x"},
                      AttributeCase{"SetGroupIdWithoutExecute", 0x85E40000, 0x02, L"-rwxr-Sr--"},
                      AttributeCase{"Sticky", 0x43FF0000, 0x02, L"drwxrwxrwt"},
                      AttributeCase{"StickyWithoutExecute", 0x43FE0000, 0x02, L"drwxrwxrwT"},
                      AttributeCase{"DosLetters", 0x21, 0x01, L"RA"},
                      AttributeCase{"DosKindIgnoresTheUnixHalf", 0x01ED0021, 0x01, L"RA"},
                      AttributeCase{"DosKindKeepsTheLowSixBits", 0xFFFF, 0x01, L"RHSVDA"},
                      AttributeCase{"WholeWordWithUnixPermissions", 0x01ED0021, 0x00, L"(0755) RA"},
                      AttributeCase{"WholeWordAllLetters", 0xFFFF, 0x00, L"RHSVDA4NT12COIE?"},
                      AttributeCase{"WholeWordZero", 0, 0x00, L""},
                      AttributeCase{"ShortDos", 0x21, 0x11, L"-a-r-"},
                      AttributeCase{"ShortDosNothingSet", 0x00, 0x11, L"---w-"},
                      AttributeCase{"ShortVolumeOverDirectory", 0x1F, 0x11, L"s-hrV"},
                      AttributeCase{"ShortDirectory", 0x10, 0x11, L"---wD"},
                      AttributeCase{"ShortUnix", 0x41ED0000, 0x12, L"0755"},
                      AttributeCase{"ShortUnixSpecialBits", 0x8FFF0000, 0x12, L"7777"},
                      AttributeCase{"ShortExtendedAll", 0x7F21, 0x15, L"-a-r-tcoe12i"},
                      AttributeCase{"ShortExtendedNone", 0x21, 0x15, L"-a-r--------"},
                      AttributeCase{"UnknownStyle", 0x41ED0000, 0x22, L""},
                      AttributeCase{"HighStyle", 0x21, 0xF1, L""}),
    [](auto const& info) { return std::string(info.param.name); });

// ---- sizes and ratios -----------------------------------------------------------------------

struct SizeCase {
    unsigned long long size;
    std::wstring normal;
    // Padded on the left to eight characters and written without a thousands separator.
    std::wstring compact;
};

// The unit moves up once the size exceeds 9999 whole units, compared in bytes: 9999 * 1024 is
// 10238976 and still reads as KB, and one byte more reads as 9 MB. The quotient is truncated, so
// 10000 bytes show as 9 KB. PB is the last unit, which is why the largest value has five digits
// there.
TEST_F(StringFormat, SizesTakeTheUnitThatKeepsFourDigits) {
    QzStringFormat const f(kCItems);
    SizeCase const cases[] = {
        {0, L"0 B", L"      0B"},
        {512, L"512 B", L"    512B"},
        {9999, L"9,999 B", L"   9999B"},
        {10000, L"9 KB", L"     9KB"},
        {10238976, L"9,999 KB", L"  9999KB"},
        {10238977, L"9 MB", L"     9MB"},
        {10484711424ull, L"9,999 MB", L"  9999MB"},
        {10484711425ull, L"9 GB", L"     9GB"},
        {10736344498176ull, L"9,999 GB", L"  9999GB"},
        {10736344498177ull, L"9 TB", L"     9TB"},
        {10994016766132224ull, L"9,999 TB", L"  9999TB"},
        {10994016766132225ull, L"9 PB", L"     9PB"},
        {ULLONG_MAX, L"16,383 PB", L" 16383PB"},
    };
    QzString out;
    for (SizeCase const& c : cases) {
        EXPECT_EQ(text(f.sizeToString(out, c.size, 0)), c.normal) << c.size;
        EXPECT_EQ(text(f.sizeToString(out, c.size, Qz_SIZE_FMT_COMPACT)), c.compact) << c.size;
        EXPECT_EQ(out.length(), 8u) << c.size;
    }
}

struct RatioCase {
    unsigned long long reference;
    unsigned long long part;
    std::wstring expected;
};

// The expected values follow from cutting the part's share to tenths of a percent and taking it
// from 100: 1 of 3 is 33.3 and leaves 66.7, and ULLONG_MAX / 2 is just under half, 49.9, and
// leaves 50.1. A zero reference and a part larger than its reference both give 0.0. Results below
// 10 get a leading blank.
TEST_F(StringFormat, RatiosAreTheSavingWithOneDecimal) {
    QzStringFormat const point(kCItems);
    QzStringFormat const comma(QzLocaleItems{".", ",", nullptr, nullptr});
    RatioCase const cases[] = {
        {1000, 333, L"66.7%"},
        {1000, 1000, L" 0.0%"},
        {0, 0, L" 0.0%"},
        {10, 20, L" 0.0%"},
        {1000, 950, L" 5.0%"},
        {1000, 0, L"100.0%"},
        {3, 1, L"66.7%"},
        // Halved until the product fits: no overflow on the largest sizes.
        {1000000000000ull, 123456789012ull, L"87.7%"},
        {ULLONG_MAX, ULLONG_MAX / 2, L"50.1%"},
        {ULLONG_MAX, ULLONG_MAX, L" 0.0%"},
    };
    QzString out;
    for (RatioCase const& c : cases) {
        EXPECT_EQ(text(point.ratioToString(out, c.reference, c.part)), c.expected)
            << c.reference << " " << c.part;
    }
    // The decimal point is taken from the locale items as well, here a comma.
    EXPECT_EQ(text(comma.ratioToString(out, 1000, 333)), L"66,7%");
    EXPECT_EQ(text(comma.ratioToString(out, 0, 0)), L" 0,0%");
}

// ---- dates ----------------------------------------------------------------------------------

struct DateCase {
    char const* name;
    bool clock24;
    short hour, minute, second;
    // The bits combine: 0x01 long date, 0x02 short date, 0x04 no time, 0x08 no date, 0x10 no
    // seconds, 0x20 hour only and 0x40 a one-letter marker for morning or afternoon.
    unsigned short flags;
    std::wstring expected;
};

void PrintTo(DateCase const& c, std::ostream* os) {
    *os << c.name;
}

class Dates : public StringFormat, public ::testing::WithParamInterface<DateCase> {};

// Numeric date formats only, so that the results do not depend on the
// process's month and day names; UTC is the local time zone.
TEST_P(Dates, FormatDateAndTimeByTheFlags) {
    DateCase const& c = GetParam();
    // Dates are given in UTC and shown in local time, so this zone keeps the fields as they were
    // passed in.
    ScopedTimeZone const tz("UTC0");
    QzStringFormat const f(
        QzLocaleItems{",", ".", "%m/%d/%y", c.clock24 ? "%H:%M:%S" : "%I:%M:%S %p"});
    QzDate const date(2024, 2, 29, c.hour, c.minute, c.second);
    QzString out(L"stale");
    EXPECT_EQ(text(f.toString(out, date, c.flags)), c.expected);
}

// The hour is padded with a blank to two places, so "02/29/2024  1:05:40 PM" has two blanks: one
// separates and one pads. With flags 0x00 no date is written, yet the separating blank stays. Hour
// only wins over no seconds, as 0x32 shows. On a 12-hour clock hour 0 becomes 12 AM and hour 13
// becomes 1 PM.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dates,
    ::testing::Values(
        DateCase{"ShortDateNoTime", true, 13, 5, 40, 0x06, L"02/29/2024"},
        DateCase{"NoDateNoSeconds", true, 13, 5, 40, 0x18, L"13:05"},
        DateCase{"NoDateFormatGivesABlankAndTheTime", true, 13, 5, 40, 0x00, L" 13:05:40"},
        DateCase{"ShortDateAndTime", true, 13, 5, 40, 0x02, L"02/29/2024 13:05:40"},
        DateCase{"ShortDateNoSeconds", true, 13, 5, 40, 0x12, L"02/29/2024 13:05"},
        DateCase{"HourOnly", true, 13, 5, 40, 0x22, L"02/29/2024 13"},
        DateCase{"HourOnlyOverNoSeconds", true, 13, 5, 40, 0x32, L"02/29/2024 13"},
        DateCase{"NoDateNoTime", true, 13, 5, 40, 0x0C, L""},
        DateCase{"NoDateFormatNoTime", true, 13, 5, 40, 0x04, L""},
        DateCase{"TimeOnly", true, 13, 5, 40, 0x08, L"13:05:40"},
        DateCase{"SingleDigitHourIsPadded", true, 9, 5, 0, 0x08, L" 9:05:00"},
        DateCase{"MarkerFlagIgnoredOn24Hours", true, 13, 5, 40, 0x48, L"13:05:40"},
        DateCase{"MidnightIsTwelveAm", false, 0, 5, 9, 0x08, L"12:05:09 AM"},
        DateCase{"AfternoonIsPm", false, 13, 0, 0, 0x08, L" 1:00:00 PM"},
        DateCase{"ShortMarker", false, 13, 0, 0, 0x48, L" 1:00:00p"},
        DateCase{"ShortMarkerMorning", false, 0, 5, 9, 0x48, L"12:05:09a"},
        DateCase{"NoonIsTwelvePm", false, 12, 0, 0, 0x08, L"12:00:00 PM"},
        DateCase{"LastMorningSecond", false, 11, 59, 59, 0x08, L"11:59:59 AM"},
        DateCase{"LastSecondOfTheDay", false, 23, 59, 59, 0x08, L"11:59:59 PM"},
        DateCase{"TwelveHourNoSeconds", false, 13, 5, 40, 0x18, L" 1:05 PM"},
        DateCase{"TwelveHourHourOnly", false, 13, 5, 40, 0x28, L" 1 PM"},
        DateCase{"TwelveHourHourOnlyShortMarker", false, 13, 5, 40, 0x68, L" 1p"},
        DateCase{"TwelveHourWithDate", false, 13, 5, 40, 0x02, L"02/29/2024  1:05:40 PM"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(StringFormat, DatesAreShownInLocalTime) {
    // POSIX zone strings count westward, so CET-1 is one hour ahead of UTC. M3.5.0 and M10.5.0 are
    // the last Sundays of March and October; with the rule spelled out, the test does not need the
    // machine's time zone database.
    ScopedTimeZone const tz("CET-1CEST,M3.5.0,M10.5.0/3");
    QzStringFormat const f(kCItems);
    QzString out;
    // 23:30 UTC is already the next day in Central Europe.
    EXPECT_EQ(text(f.toString(out, QzDate(2024, 2, 29, 23, 30, 0), 0x02)), L"03/01/2024  0:30:00");
    // Summer time: two hours ahead.
    EXPECT_EQ(text(f.toString(out, QzDate(2024, 7, 1, 10, 0, 0), 0x08)), L"12:00:00");
}

// The value lies too far ahead for its year to be represented, so it cannot be split into calendar
// fields. The output must then be emptied and not left with its old text.
TEST_F(StringFormat, DateThatCannotBeBrokenDownIsEmpty) {
    QzStringFormat const f(kCItems);
    QzString out(L"stale");
    EXPECT_EQ(text(f.toString(out, QzDate(0x7FFFFFFFFFFFFFFFull), 0x02)), L"");
    // qzTextToString takes an untyped handle, and the address of a QzStringFormat serves as one.
    // The cast drops const because the parameter is a plain void pointer.
    void* const handle = const_cast<QzStringFormat*>(&f);
    out = L"stale";
    EXPECT_EQ(qzTextToString(handle, out, QzDate(0x7FFFFFFFFFFFFFFFull), 0x02), 0);
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(StringFormat, DateTextTooLongForTheWorkBufferIsDropped) {
    ScopedTimeZone const tz("UTC0");
    // A locale format far longer than the 80 characters the buffer holds.
    std::string const longFormat = std::string(2000, 'x') + "%m/%d/%y";
    QzStringFormat const f(QzLocaleItems{",", ".", longFormat.c_str(), "%H:%M:%S"});
    QzString out;
    // Only the date is lost; the blank and the time still follow, just as with flags 0x00.
    EXPECT_EQ(text(f.toString(out, QzDate(2024, 2, 29, 13, 5, 40), 0x02)), L" 13:05:40");
}

// ---- the process locale, each case in a process of its own ------------------------------------

// The output of coreutils printf with one number, run in this process's
// locale; "" when it fails.
std::string printfOf(char const* format, unsigned long long value) {
    // The double quotes keep the apostrophe in %'d from opening a quoted string in the shell, and
    // the full path avoids the shell's built-in printf.
    std::string command =
        "/usr/bin/printf \"" + std::string(format) + "\" " + std::to_string(value) + " 2>/dev/null";
    int status = -1;
    std::string output = runShell(command, &status);
    // The caller checks for an empty result, so a command that failed is not mistaken for a wrong
    // number.
    return status == 0 ? output : std::string();
}

std::string wideToUtf8(wchar_t const* text) {
    return utf8Of(QzString(text));
}

struct LocaleCase {
    char const* name;
    char const* source;  // built by localedef; null: a locale the C library has
    char const* locale;
    bool printfGroups;  // whether the locale itself has a thousands separator
    uint32_t order;
    uint32_t is24Hour;
    char const* shortFormat;
    char const* longFormat;
    wchar_t const* shortDate;  // 2024-03-01 13:05:40 with flags 0x02
    wchar_t const* longDate;   // the same with flags 0x01
    wchar_t const* ratio;      // 1000 against 333
    wchar_t const* size;       // 9999 bytes
};

void PrintTo(LocaleCase const& c, std::ostream* os) {
    *os << c.name;
}

class ProcessLocale : public ::testing::TestWithParam<LocaleCase> {
  protected:
    void SetUp() override {
        LocaleCase const& c = GetParam();
        // A locale with a source is compiled with localedef, and the path to use ends up in
        // locpath; an empty path means failure, with the reason in why. GTEST_SKIP returns from
        // SetUp, and the test body does not run.
        if (c.source) {
            std::string why;
            std::string const name = std::string(c.source) + ".UTF-8";
            locpath = TestLocales::instance().build(
                name,
                [&](std::string const& dir) {
                    return runQuietly(
                        {"localedef", "-i", c.source, "-f", "UTF-8", dir + "/" + name});
                },
                why);
            if (locpath.empty()) GTEST_SKIP() << why;
        } else if (!newlocaleLoads(c.locale)) {
            GTEST_SKIP() << "the locale " << c.locale << " is missing";
        }
        if (access("/usr/bin/printf", X_OK) != 0) GTEST_SKIP() << "coreutils printf is missing";
    }

    static bool newlocaleLoads(char const* name) {
        // Loads the locale as a separate object, so the test process keeps its own. The result is
        // null when the locale is not installed, and a loaded one has to be freed again.
        locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
        if (!loc) return false;
        freelocale(loc);
        return true;
    }

    // In the child: the locale's environment, the start-up, then the checks.
    [[noreturn]] void inLocale(std::function<void(ChildChecks&)> const& body) const {
        // The zone must be in place before a date is formatted, because the expected texts show
        // the same hour that is passed to QzDate.
        setenv("TZ", "UTC0", 1);
        tzset();
        // A null path stands for a locale that the C library already has.
        runInLocale(locpath.empty() ? nullptr : locpath.c_str(), GetParam().locale,
                    [&](ChildChecks& checks) {
                        // Comes before the test body makes a formatter, because the default
                        // constructor takes its items from the locale in force at that time.
                        qzInitLocale(false);
                        // A null second argument asks for the current name without changing it. If
                        // the locale had not been set, the mismatches that follow would be
                        // misleading, so this is checked first.
                        checks.equal(setlocale(LC_NUMERIC, nullptr), GetParam().locale,
                                     "the locale is set");
                        body(checks);
                    });
    }

    ThreadsafeDeathTests threadsafe;
    std::string locpath;
};

TEST_P(ProcessLocale, GroupsDigitsAsPrintfDoes) {
    // A GoogleTest expectation that fails in the child process does not reach the parent. The
    // checks therefore go to ChildChecks, and the parent judges by the exit code.
    EXPECT_EXIT(
        inLocale([](ChildChecks& r) {
            QzStringFormat const f;
            bool const groups = GetParam().printfGroups;
            // Values on both sides of a group boundary, such as 999 and 1000, up to the largest
            // one.
            unsigned long long const values[] = {
                0, 7, 999, 1000, 12345, 123456, 1234567, 4294967295u, 1000000000000ull, ULLONG_MAX};
            for (unsigned long long v : values) {
                std::string const what = "value " + std::to_string(v);
                // %'d takes signed values: the largest goes through %'u.
                std::string theirs =
                    printfOf(v > static_cast<unsigned long long>(LLONG_MAX) ? "%'u" : "%'d", v);
                r.check(!theirs.empty(), "printf runs for " + what);
                if (!groups) {
                    // No separator in the locale: printf leaves the digits
                    // alone, and the formatter falls back to ",".
                    r.equal(theirs, std::to_string(v), "printf, " + what);
                    std::string grouped;
                    // Puts a comma before a digit when the number of digits from there on is a
                    // multiple of three: for 12345 that is index 2, with three digits left, which
                    // gives 12,345. Index 0 is left out, or 123456 would begin with a comma.
                    for (size_t i = 0; i < theirs.size(); ++i) {
                        if (i != 0 && (theirs.size() - i) % 3 == 0) grouped += ',';
                        grouped += theirs[i];
                    }
                    theirs = grouped;
                }
                // Three routes must give the same text: toString, formatNumber into a plain
                // buffer, and an insert made through a formatter handle.
                QzString out;
                r.equal(utf8Of(f.toString(out, v)), theirs, "toString, " + what);
                // The longest text is 20 digits, six separators of three bytes (U+202F in UTF-8)
                // and the terminator, 39 bytes in all.
                char buffer[128];
                f.formatNumber(buffer, sizeof buffer, v);
                r.equal(buffer, theirs, "formatNumber, " + what);
                QzTextFormatterPtr handle(qzTextInitFormatter());
                qzTextFormat(handle.get(), out, L"%1!llu!", v);
                r.equal(utf8Of(out), theirs, "an insert, " + what);
            }
        }),
        ::testing::ExitedWithCode(0), "");
}

TEST_P(ProcessLocale, DatesClockAndSeparatorsFollowTheLocale) {
    EXPECT_EXIT(
        inLocale([](ChildChecks& r) {
            LocaleCase const& c = GetParam();
            QzStringFormat const f;
            r.equal(std::to_string(f.getDateOrder()), std::to_string(c.order), "date order");
            r.equal(std::to_string(f.getIs24Hour()), std::to_string(c.is24Hour), "24-hour clock");
            r.equal(f.getShortDateFormat(), c.shortFormat, "short format");
            r.equal(f.getLongDateFormat(), c.longFormat, "long format");
            // An afternoon hour tells the clocks apart: 13 on one and 1 PM on the other.
            QzDate const date(2024, 3, 1, 13, 5, 40);
            QzString out;
            r.equal(utf8Of(f.toString(out, date, Qz_DATE_FMT_SHORT)), wideToUtf8(c.shortDate),
                    "short date");
            r.equal(utf8Of(f.toString(out, date, Qz_DATE_FMT_LONG)), wideToUtf8(c.longDate),
                    "long date");
            r.equal(utf8Of(f.ratioToString(out, 1000, 333)), wideToUtf8(c.ratio), "ratio");
            r.equal(utf8Of(f.sizeToString(out, 9999, 0)), wideToUtf8(c.size), "size");

            QzTextFormatterPtr handle(qzTextInitFormatter());
            r.check(handle != nullptr, "qzTextInitFormatter");
            // The insert is a narrow string in UTF-8, the code set of the locales tested here. Its
            // last two bytes must arrive as the single character U+00E9, which works only if they
            // are read in that code set.
            qzTextFormat(handle.get(), out, L"%1!t!", "caf\xC3\xA9");
            r.check(text(out) == L"caf\u00e9", "a narrow insert from the code set");
            // The handle has to report the same settings as the object built from the same locale.
            r.equal(std::to_string(qzTextGetDateFormat(handle.get())), std::to_string(c.order),
                    "qzTextGetDateFormat");
            r.equal(std::to_string(qzTextGetTimeFormat(handle.get())), std::to_string(c.is24Hour),
                    "qzTextGetTimeFormat");
        }),
        ::testing::ExitedWithCode(0), "");
}

// C.UTF-8 has no thousands separator and so shows the fallback to ",". en_US brings the 12-hour
// clock, where the blank-padded hour leaves two blanks after the date. de_DE and fr_FR bring a
// decimal comma, day-first order and translated month and weekday names.
INSTANTIATE_TEST_SUITE_P(
    Locales, ProcessLocale,
    ::testing::Values(LocaleCase{"CUtf8", nullptr, "C.UTF-8", false, 0, 1, "%m/%d/%Y",
                                 "%A, %B %d, %Y", L"03/01/2024 13:05:40",
                                 L"Friday, March 01, 2024 13:05:40", L"66.7%", L"9,999 B"},
                      LocaleCase{"UnitedStates", "en_US", "en_US.UTF-8", true, 0, 0, "%m/%d/%Y",
                                 "%A, %B %d, %Y", L"03/01/2024  1:05:40 PM",
                                 L"Friday, March 01, 2024  1:05:40 PM", L"66.7%", L"9,999 B"},
                      LocaleCase{"Germany", "de_DE", "de_DE.UTF-8", true, 1, 1, "%d.%m.%Y",
                                 "%A, %d %B, %Y", L"01.03.2024 13:05:40",
                                 L"Freitag, 01 M\u00e4rz, 2024 13:05:40", L"66,7%", L"9.999 B"},
                      // A separator of several bytes (U+202F) in the locale's code set.
                      LocaleCase{"France", "fr_FR", "fr_FR.UTF-8", true, 1, 1, "%d/%m/%Y",
                                 "%A, %d %B, %Y", L"01/03/2024 13:05:40",
                                 L"vendredi, 01 mars, 2024 13:05:40", L"66,7%", L"9\u202f999 B"}),
    [](auto const& info) { return std::string(info.param.name); });

// ---- the locale lock ------------------------------------------------------------------------

class LocaleLock : public ::testing::Test {
  protected:
    // Runs work on a thread while this thread holds g_localeMutex; whether
    // it finished while the mutex was held (given wait to do so), and
    // whether it finished at all once the mutex was free.
    struct Outcome {
        // True when the work did not wait for the mutex.
        bool finishedWhileHeld;
        bool finished;
    };
    static Outcome whileLocked(std::function<void()> const& work, std::chrono::milliseconds wait) {
        // Written by the worker and polled by this thread without a common lock, hence atomic.
        std::atomic<bool> done{false};
        pthread_mutex_lock(&g_localeMutex);
        std::thread worker([&] {
            work();
            done = true;
        });
        // The loop ends as soon as the work is done, so a call that does not block costs a few
        // milliseconds, while one that blocks uses up the whole wait.
        auto const until = std::chrono::steady_clock::now() + wait;
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Must be read before the unlock: once the mutex is free, a blocked worker could finish at
        // once and look as if it had never waited.
        bool const early = done;
        pthread_mutex_unlock(&g_localeMutex);
        // The worker refers to local variables of this function, so it has to end before they do.
        // After the join the value of done is final.
        worker.join();
        return {early, done};
    }

    static bool mutexIsFree() {
        // trylock does not block, so a lock left behind shows up as a failed check and not as a
        // hang. A successful probe takes the mutex and has to give it back.
        if (pthread_mutex_trylock(&g_localeMutex) != 0) return false;
        pthread_mutex_unlock(&g_localeMutex);
        return true;
    }

    ThreadsafeDeathTests threadsafe;
};

// With protection on, three calls must still be waiting after 300 ms while the mutex is held, and
// finish once it is free: the default constructor, qzTextInitFormatter and the formatting of a
// date. The order starts at 99, which is not a valid order, so reading 0 proves that the set-up
// ran. The changes to the environment end with the child process.
TEST_F(LocaleLock, ReadsTheLocaleUnderTheLockWhenProtectionIsOn) {
    EXPECT_EXIT(
        {
            setenv("LC_ALL", "C", 1);
            setenv("TZ", "UTC0", 1);
            ChildChecks r;
            qzInitLocale(true);
            uint32_t order = 99;
            Outcome o = whileLocked([&] { order = QzStringFormat().getDateOrder(); },
                                    std::chrono::milliseconds(300));
            r.check(!o.finishedWhileHeld, "the set-up waits for the locale lock");
            r.check(o.finished && order == 0, "and reads the locale once it is free");
            r.check(mutexIsFree(), "the lock is given back");

            void* handle = nullptr;
            o = whileLocked([&] { handle = qzTextInitFormatter(); },
                            std::chrono::milliseconds(300));
            r.check(!o.finishedWhileHeld, "qzTextInitFormatter waits for the locale lock");
            r.check(handle != nullptr, "and makes the formatter");

            QzString out;
            o = whileLocked(
                [&] { qzTextToString(handle, out, QzDate(2024, 3, 1, 13, 5, 40), 0x02); },
                std::chrono::milliseconds(300));
            r.check(!o.finishedWhileHeld, "a date waits for the locale lock");
            r.equal(utf8Of(out), "03/01/2024 13:05:40", "and is formatted");
            r.check(mutexIsFree(), "the lock is given back after a date");
            qzTextEndFormatter(handle);
            r.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

// The 20 seconds are a limit and not a delay, since whileLocked stops waiting when the work is
// done. A generous limit keeps a slow machine from looking like a blocked call.
TEST_F(LocaleLock, TakesNoLockWhenProtectionIsOff) {
    EXPECT_EXIT(
        {
            setenv("LC_ALL", "C", 1);
            ChildChecks r;
            qzInitLocale(false);
            QzString out;
            Outcome o = whileLocked(
                [&] {
                    // Covers the set-up and the date in one run, the same steps that wait for the
                    // mutex when protection is on.
                    QzStringFormat const f;
                    f.toString(out, QzDate(2024, 3, 1, 13, 5, 40), 0x02);
                },
                std::chrono::seconds(20));
            r.check(o.finishedWhileHeld, "set-up and dates run while another holds the mutex");
            r.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
