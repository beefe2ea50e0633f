#include "foundation/object/QzDate.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "tests/support/ScopedTimeZone.h"

namespace {

// POSIX TZ rules: they need no zone database and hold for every year.
constexpr char const* kUtc = "UTC0";
constexpr char const* kEastern = "EST5EDT,M3.2.0,M11.1.0";      // UTC-5, summer UTC-4
constexpr char const* kCentral = "CET-1CEST,M3.5.0,M10.5.0/3";  // UTC+1, summer UTC+2
constexpr char const* kTokyo = "JST-9";                         // no daylight saving
constexpr char const* kIndia = "IST-5:30";                      // half-hour offset

constexpr uint16_t dosDate(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t dosTime(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// The two ends of what the words can hold.
constexpr uint16_t kFirstDate = 0x0021;  // 1980-01-01
constexpr uint16_t kFirstTime = 0x0000;  // 00:00:00
constexpr uint16_t kLastDate = 0xFF9F;   // 2107-12-31
constexpr uint16_t kLastTime = 0xBF7D;   // 23:59:58

// Seconds since 1970 UTC of a few instants used below.
constexpr int64_t k1980 = 315532800;           // 1980-01-01 00:00:00
constexpr int64_t k2038 = 2147483648;          // 2038-01-19 03:14:08, one past int32
constexpr int64_t k2107Last = 4354819198;      // 2107-12-31 23:59:58
constexpr int64_t kLeapNoon2024 = 1709208000;  // 2024-02-29 12:00:00
constexpr int64_t k2049End = 2524607999;       // 2049-12-31 23:59:59

QzDate at(int64_t count) {
    return QzDate(static_cast<unsigned long long>(count));
}

// ---- QzDateSpan ------------------------------------------------------------

TEST(QzDateSpan, PartsOfPositiveAndNegativeSpans) {
    struct Case {
        long long seconds;
        long long days, totalHours, totalMinutes;
        int32_t hours, minutes, secs;
    };
    Case const cases[] = {
        {93784, 1, 26, 1563, 2, 3, 4},
        {-3661, 0, -1, -61, -1, -1, -1},
        {-90, 0, 0, -1, 0, -1, -30},
        {0, 0, 0, 0, 0, 0, 0},
        {86399, 0, 23, 1439, 23, 59, 59},
        // Past 2^32 seconds the parts still come from the whole count.
        {4294970957LL, 49710, 1193047, 71582849, 7, 29, 17},
        {-4294970957LL, -49710, -1193047, -71582849, -7, -29, -17},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.seconds);
        QzDateSpan const s(c.seconds);
        EXPECT_EQ(s.getTotalSeconds(), c.seconds);
        EXPECT_EQ(s.getDays(), c.days);
        EXPECT_EQ(s.getTotalHours(), c.totalHours);
        EXPECT_EQ(s.getTotalMinutes(), c.totalMinutes);
        EXPECT_EQ(s.getHours(), c.hours);
        EXPECT_EQ(s.getMinutes(), c.minutes);
        EXPECT_EQ(s.getSeconds(), c.secs);
    }
}

TEST(QzDateSpan, FromDaysHoursMinutesSeconds) {
    struct Case {
        short d, h, m, s;
        long long seconds;
    };
    Case const cases[] = {
        {1, 2, 3, 4, 93784},
        {0, -1, 30, 0, -1800},
        {0, 0, 0, -5, -5},
        // 30000 days is past 2^31 seconds: formed in 64 bits, no wrap.
        {30000, 0, 0, 0, 2592000000LL},
        {32767, 32767, 32767, 32767, 2951028787LL},
        {-32768, 0, 0, 0, -2831155200LL},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(QzDateSpan(c.d, c.h, c.m, c.s).getTotalSeconds(), c.seconds);
        QzDateSpan s(7LL);
        s.setSpan(c.d, c.h, c.m, c.s);
        EXPECT_EQ(s.getTotalSeconds(), c.seconds);
    }
    QzDateSpan const span(QzDateSpan(1, 2, 3, 4));
    EXPECT_EQ(span.getDays(), 1);
    EXPECT_EQ(span.getHours(), 2);
    EXPECT_EQ(span.getMinutes(), 3);
    EXPECT_EQ(span.getSeconds(), 4);
    EXPECT_EQ(span.getTotalHours(), 26);
}

// ---- QzDate: the count and arithmetic --------------------------------------

TEST(QzDateValue, CountIsStoredBitForBitAndWhole) {
    EXPECT_FALSE(QzDate().isSet());
    EXPECT_EQ(QzDate().getStdTime64(), 0);
    EXPECT_EQ(QzDate(0xFFFFFFFFFFFFFFFFull).getStdTime64(), -1);
    QzDate d;
    d = 0x8000000000000000ull;
    EXPECT_EQ(d.getStdTime64(), INT64_MIN);
    // time_t is 64-bit: nothing is cut at 2038.
    EXPECT_EQ(at(k2038).getStdTime(), static_cast<time_t>(k2038));
    EXPECT_EQ(at(k2107Last).getStdTime(), static_cast<time_t>(k2107Last));
    EXPECT_EQ(at(-1).getStdTime(), static_cast<time_t>(-1));
    EXPECT_TRUE(at(-1).isSet());
}

TEST(QzDateValue, ArithmeticOnTheCount) {
    QzDate const a = at(k2038);
    QzDate const b = at(k1980);
    EXPECT_EQ((a - b).getTotalSeconds(), k2038 - k1980);
    EXPECT_EQ((b - a).getTotalSeconds(), k1980 - k2038);
    EXPECT_EQ((b + QzDateSpan(k2038 - k1980)), a);
    EXPECT_EQ((a - QzDateSpan(k2038 - k1980)), b);
    QzDate c = b;
    c += QzDateSpan(1, 0, 0, 0);
    EXPECT_EQ(c.getStdTime64(), k1980 + 86400);
    c -= QzDateSpan(-10LL);
    EXPECT_EQ(c.getStdTime64(), k1980 + 86410);
    EXPECT_LT(b, a);
    // Wraps in two's complement (no undefined overflow for the sanitizer).
    EXPECT_EQ((at(INT64_MAX) + QzDateSpan(1LL)).getStdTime64(), INT64_MIN);
    EXPECT_EQ((at(INT64_MIN) - QzDateSpan(1LL)).getStdTime64(), INT64_MAX);
    EXPECT_EQ((at(INT64_MIN) - at(1)).getTotalSeconds(), INT64_MAX);
}

TEST(QzDateValue, CurrentTimeAndTicks) {
    time_t const before = time(nullptr);
    QzDate const now = QzDate::currentTime();
    time_t const after = time(nullptr);
    EXPECT_GE(now.getStdTime(), before);
    EXPECT_LE(now.getStdTime(), after);
    clock_t const t0 = QzDate::currentTickCount();
    volatile uint64_t sink = 0;
    for (uint64_t i = 0; i < 2000000; ++i)
        sink = sink + i;
    EXPECT_GE(QzDate::currentTickCount(), t0);
}

// ---- FILETIME --------------------------------------------------------------

_FILETIME fileTime(uint64_t v) {
    return _FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}
uint64_t valueOf(_FILETIME const& ft) {
    return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

TEST(QzDateFileTime, ToCount) {
    struct Case {
        uint64_t fileTime;
        long long count;
    };
    Case const cases[] = {
        {0, 0},
        {1, 0},
        {116444735990000000ull, 0},  // before 1970
        {116444736000000000ull, 0},  // 1970 itself
        {116444736000000001ull, 0},  // under a second past it
        {116444736010000000ull, 1},
        {116444736019999999ull, 1},  // sub-second part dropped
        {116444736000000000ull + 2147483648ull * 10000000ull, k2038},
        {116444736000000000ull + 4354819198ull * 10000000ull, k2107Last},
        {0xFFFFFFFFFFFFFFFFull, 1833029933770LL},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.fileTime);
        _FILETIME const ft = fileTime(c.fileTime);
        EXPECT_EQ(QzDate::fileTimeToStdTime64(ft), c.count);
        EXPECT_EQ(QzDate::fileTimeToStdTime(ft), static_cast<time_t>(c.count));
        EXPECT_EQ(QzDate(ft).getStdTime64(), c.count);
        QzDate d = at(99);
        d = ft;
        EXPECT_EQ(d.getStdTime64(), c.count);
    }
}

TEST(QzDateFileTime, FromCount) {
    struct Case {
        long long count;
        uint64_t fileTime;
    };
    Case const cases[] = {
        {-1, 116444735990000000ull},
        {0, 116444736000000000ull},
        {1, 116444736010000000ull},
        {-11644473600LL, 0},  // 1601-01-01
        {k2038, 116444736000000000ull + 2147483648ull * 10000000ull},
        {k2107Last, 116444736000000000ull + 4354819198ull * 10000000ull},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(valueOf(QzDate::stdTimeToFileTime(c.count)), c.fileTime);
        EXPECT_EQ(valueOf(at(c.count).getFileTime()), c.fileTime);
    }
    // The 32-bit form sign-extends.
    int const minusOne = -1;
    EXPECT_EQ(valueOf(QzDate::stdTimeToFileTime(minusOne)), 116444735990000000ull);
    int const lowest = INT32_MIN;
    EXPECT_EQ(valueOf(QzDate::stdTimeToFileTime(lowest)),
              116444736000000000ull - 2147483648ull * 10000000ull);
    // The low word comes first.
    _FILETIME const ft = QzDate::stdTimeToFileTime(1LL);
    EXPECT_EQ(ft.dwLowDateTime, static_cast<uint32_t>(116444736010000000ull));
    EXPECT_EQ(ft.dwHighDateTime, static_cast<uint32_t>(116444736010000000ull >> 32));
}

TEST(QzDateFileTime, RoundTripAfter1970) {
    for (int64_t c : {int64_t{1}, k1980, k2038, k2107Last, int64_t{253402300799}})
        EXPECT_EQ(QzDate(at(c).getFileTime()).getStdTime64(), c);
}

// ---- broken-down time --------------------------------------------------------

TEST(QzDateTm, GmtAndLocalPast2038) {
    ScopedTimeZone const tz(kCentral);
    EXPECT_FALSE(at(k2038).getGmtTm(nullptr));
    EXPECT_FALSE(at(k2038).getLocalTm(nullptr));
    tm g{};
    ASSERT_TRUE(at(k2038).getGmtTm(&g));
    EXPECT_EQ(g.tm_year, 138);
    EXPECT_EQ(g.tm_mon, 0);
    EXPECT_EQ(g.tm_mday, 19);
    EXPECT_EQ(g.tm_hour, 3);
    EXPECT_EQ(g.tm_min, 14);
    EXPECT_EQ(g.tm_sec, 8);
    tm l{};
    ASSERT_TRUE(at(k2038).getLocalTm(&l));
    EXPECT_EQ(l.tm_hour, 4);
    ASSERT_TRUE(at(k2107Last).getGmtTm(&g));
    EXPECT_EQ(g.tm_year, 207);
    EXPECT_EQ(g.tm_mon, 11);
    EXPECT_EQ(g.tm_mday, 31);
    ASSERT_TRUE(at(-1).getGmtTm(&g));
    EXPECT_EQ(g.tm_year, 69);
    EXPECT_EQ(g.tm_sec, 59);
    // A year beyond an int fails, reported as false.
    EXPECT_FALSE(at(INT64_MAX).getGmtTm(&g));
}

// ---- MS-DOS date and time ----------------------------------------------------

struct DosCase {
    char const* tz;
    int64_t count;
    uint16_t date;
    uint16_t time;
    int64_t back;  // what the words read back as
};

// Counts and the local words each zone gives them.
DosCase const kDosCases[] = {
    // 1980-01-01 00:00 local in each zone converts to the same two words.
    {kUtc, k1980, kFirstDate, kFirstTime, k1980},
    {kEastern, k1980 + 5 * 3600, kFirstDate, kFirstTime, k1980 + 5 * 3600},
    {kCentral, k1980 - 3600, kFirstDate, kFirstTime, k1980 - 3600},
    {kCentral, k1980, kFirstDate, dosTime(1, 0, 0), k1980},
    // Odd seconds round down: 59 gives the field 29 and comes back as 58.
    {kUtc, 1721044859, dosDate(2024, 7, 15), 0x601D, 1721044858},
    // Summer and winter: daylight saving decided by the C library.
    {kEastern, 1719849600, dosDate(2024, 7, 1), dosTime(12, 0, 0), 1719849600},
    {kEastern, 1705338000, dosDate(2024, 1, 15), dosTime(12, 0, 0), 1705338000},
    {kCentral, 1721044800, dosDate(2024, 7, 15), dosTime(14, 0, 0), 1721044800},
    {kCentral, 1705338000, dosDate(2024, 1, 15), dosTime(18, 0, 0), 1705338000},
    // From 2038-01-19 03:14:08 UTC on: the whole count reaches the library.
    {kUtc, k2038, 0x7433, 0x19C4, k2038},
    {kEastern, k2038, dosDate(2038, 1, 18), dosTime(22, 14, 8), k2038},
    {kCentral, k2038, dosDate(2038, 1, 19), dosTime(4, 14, 8), k2038},
    {kEastern, 2224706400, dosDate(2040, 6, 30), dosTime(18, 0, 0), 2224706400},
    {kCentral, 2224706400, dosDate(2040, 7, 1), dosTime(0, 0, 0), 2224706400},
    // The last representable value, 2107-12-31 23:59:58 local.
    {kUtc, k2107Last, kLastDate, kLastTime, k2107Last},
    {kUtc, k2107Last + 1, kLastDate, kLastTime, k2107Last},
    {kEastern, k2107Last + 5 * 3600, kLastDate, kLastTime, k2107Last + 5 * 3600},
    {kCentral, k2107Last - 3600, kLastDate, kLastTime, k2107Last - 3600},
};

class DosDateTimeTest : public ::testing::TestWithParam<DosCase> {};

TEST_P(DosDateTimeTest, ToWordsAndBack) {
    DosCase const& c = GetParam();
    ScopedTimeZone const tz(c.tz);
    QzDate const d = at(c.count);
    EXPECT_EQ(d.getDosDateTime(), (uint32_t{c.date} << 16) | c.time);
    EXPECT_EQ(d.getDosDate(), c.date);
    EXPECT_EQ(d.getDosTime(), c.time);
    EXPECT_EQ(QzDate(c.date, c.time).getStdTime64(), c.back);
}

INSTANTIATE_TEST_SUITE_P(Cases, DosDateTimeTest, ::testing::ValuesIn(kDosCases));

// Outside 1980-01-01 00:00 .. 2107-12-31 23:59:58 local, the nearest end is
// stored: no year 100 later, no year that wraps around modulo 128.
struct DosClampCase {
    char const* tz;
    int64_t count;
    bool last;  // else first
};

DosClampCase const kDosClampCases[] = {
    {kUtc, k1980 - 1, false},
    {kUtc, 0, false},  // not set
    {kUtc, -1, false},
    {kUtc, 169948800, false},      // 1975-05-22
    {kUtc, -2208988800LL, false},  // 1900
    {kUtc, INT64_MIN, false},
    {kEastern, k1980, false},  // 1979-12-31 19:00 local
    {kCentral, k1980 - 3601, false},
    {kUtc, k2107Last + 2, true},  // 2108-01-01 00:00:00
    {kCentral, k2107Last, true},  // 2108-01-01 00:59:58 local
    {kEastern, k2107Last + 5 * 3600 + 2, true},
    {kUtc, 253402300799, true},  // 9999-12-31
    {kUtc, INT64_MAX, true},     // beyond what localtime_r can break down
};

class DosClampTest : public ::testing::TestWithParam<DosClampCase> {};

TEST_P(DosClampTest, StoresTheNearestEnd) {
    DosClampCase const& c = GetParam();
    ScopedTimeZone const tz(c.tz);
    QzDate const d = at(c.count);
    EXPECT_EQ(d.getDosDate(), c.last ? kLastDate : kFirstDate);
    EXPECT_EQ(d.getDosTime(), c.last ? kLastTime : kFirstTime);
}

INSTANTIATE_TEST_SUITE_P(Cases, DosClampTest, ::testing::ValuesIn(kDosClampCases));

// The all-zero date word is normalised by mktime to 1979-11-30 local; that
// date written back is 1980-01-01 00:00, not 2079.
TEST(DosDateTime, ZeroDateWordReadsAsNovember1979) {
    struct Case {
        char const* tz;
        int64_t count;
    };
    Case const cases[] = {{kUtc, 312768000}, {kEastern, 312786000}, {kCentral, 312764400}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTimeZone const tz(c.tz);
        QzDate const d(uint16_t{0}, uint16_t{0});
        EXPECT_EQ(d.getStdTime64(), c.count);
        EXPECT_EQ(d.getDosDate(), kFirstDate);
        EXPECT_EQ(d.getDosTime(), kFirstTime);
    }
}

// No field is range-checked on reading: mktime carries the excess over.
TEST(DosDateTime, OutOfRangeFieldsAreNormalised) {
    ScopedTimeZone const tz(kUtc);
    struct Case {
        uint16_t date;
        uint16_t time;
        int64_t count;
    };
    Case const cases[] = {
        {dosDate(2024, 13, 1), 0, 1735689600},                            // month 13
        {dosDate(2024, 0, 15), 0, 1702598400},                            // month 0
        {dosDate(2024, 2, 0), 0, 1706659200},                             // day 0
        {dosDate(2024, 1, 1), dosTime(25, 0, 0), 1704157200},             // hour 25
        {dosDate(2024, 2, 29), dosTime(0, 61, 0), 1709168460},            // minute 61
        {dosDate(2024, 2, 29), (23 << 11) | (59 << 5) | 30, 1709251200},  // 60 s
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(QzDate(c.date, c.time).getStdTime64(), c.count);
    }
}

// 2024-11-03 01:30 happens twice in the eastern zone (EDT, then EST): both
// instants give the same words, and the words read back as one of them.
TEST(DosDateTime, RepeatedHourAtEndOfSummerTime) {
    ScopedTimeZone const tz(kEastern);
    int64_t const firstPass = 1730611800;   // 05:30 UTC, 01:30 EDT
    int64_t const secondPass = 1730615400;  // 06:30 UTC, 01:30 EST
    uint16_t const date = dosDate(2024, 11, 3);
    uint16_t const time = dosTime(1, 30, 0);
    EXPECT_EQ(at(firstPass).getDosDate(), date);
    EXPECT_EQ(at(firstPass).getDosTime(), time);
    EXPECT_EQ(at(secondPass).getDosDate(), date);
    EXPECT_EQ(at(secondPass).getDosTime(), time);
    QzDate const back(date, time);
    EXPECT_TRUE(back.getStdTime64() == firstPass || back.getStdTime64() == secondPass)
        << back.getStdTime64();
    EXPECT_EQ(back.getDosTime(), time);
    // An hour either side is unambiguous.
    EXPECT_EQ(QzDate(date, dosTime(0, 30, 0)).getStdTime64(), firstPass - 3600);
    EXPECT_EQ(QzDate(date, dosTime(2, 30, 0)).getStdTime64(), secondPass + 3600);
}

// 2024-03-10 02:30 does not exist in the eastern zone: it still gives a date,
// an hour either side of the gap.
TEST(DosDateTime, SkippedHourAtStartOfSummerTime) {
    ScopedTimeZone const tz(kEastern);
    QzDate const d(dosDate(2024, 3, 10), dosTime(2, 30, 0));
    EXPECT_TRUE(d.getStdTime64() == 1710052200 || d.getStdTime64() == 1710055800)
        << d.getStdTime64();
    EXPECT_EQ(QzDate(dosDate(2024, 3, 10), dosTime(1, 30, 0)).getStdTime64(), 1710052200);
    EXPECT_EQ(QzDate(dosDate(2024, 3, 10), dosTime(3, 30, 0)).getStdTime64(), 1710055800);
}

// ---- calendar fields taken as UTC ------------------------------------------

struct FieldsCase {
    short year, month, day, hour, minute, second;
    int64_t count;
};

FieldsCase const kFieldsCases[] = {
    {2024, 2, 29, 12, 0, 0, kLeapNoon2024},
    {1980, 1, 1, 0, 0, 0, k1980},
    {2038, 1, 19, 3, 14, 7, 2147483647},
    {2038, 1, 19, 3, 14, 8, k2038},
    {2049, 12, 31, 23, 59, 59, k2049End},
    {2107, 12, 31, 23, 59, 58, k2107Last},
    {9999, 12, 31, 23, 59, 59, 253402300799},
    {1970, 1, 1, 0, 0, 1, 1},
    // -1 is a real count here, not a failure.
    {1969, 12, 31, 23, 59, 59, -1},
    {1900, 1, 1, 0, 0, 0, -2208988800LL},
    // Local daylight-saving changes do not touch UTC fields.
    {2024, 3, 10, 2, 30, 0, 1710037800},
    {2024, 11, 3, 1, 30, 0, 1730597400},
    // Hour, minute and second are normalised.
    {2024, 1, 1, 25, 0, 0, 1704157200},
    {2024, 1, 1, 0, -1, 0, 1704067140},
    {2024, 2, 29, 23, 59, 60, 1709251200},
    {2024, 2, 31, 0, 0, 0, 1709251200 + 86400},  // day 31 of February: 2 March
};

class CalendarFieldsTest : public ::testing::TestWithParam<char const*> {};

TEST_P(CalendarFieldsTest, SameCountInEveryZone) {
    ScopedTimeZone const tz(GetParam());
    for (FieldsCase const& c : kFieldsCases) {
        SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day << " "
                                          << c.hour << ":" << c.minute << ":" << c.second);
        EXPECT_EQ(QzDate(c.year, c.month, c.day, c.hour, c.minute, c.second).getStdTime64(),
                  c.count);
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, CalendarFieldsTest,
                         ::testing::Values(kUtc, kEastern, kCentral, kTokyo, kIndia));

// Preconditions, checked day first, then month, then year.
TEST(CalendarFieldsDeathTest, PreconditionsAreAssertions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(QzDate(1800, 13, 0, 0, 0, 0), "day >= 1 && day <= 31");
    EXPECT_DEATH(QzDate(2024, 1, 32, 0, 0, 0), "day >= 1 && day <= 31");
    EXPECT_DEATH(QzDate(1800, 13, 1, 0, 0, 0), "month >= 1 && month <= 12");
    EXPECT_DEATH(QzDate(2024, 0, 1, 0, 0, 0), "month >= 1 && month <= 12");
    EXPECT_DEATH(QzDate(1899, 12, 31, 0, 0, 0), "year >= 1900");
}

// ---- shifts between UTC and local readings ---------------------------------

TEST(QzDateShift, ToLocalAddsTheOffsetInForce) {
    struct Case {
        char const* tz;
        int64_t count;
        int64_t shifted;
    };
    Case const cases[] = {
        {kUtc, kLeapNoon2024, kLeapNoon2024},
        {kTokyo, kLeapNoon2024, kLeapNoon2024 + 9 * 3600},
        {kIndia, kLeapNoon2024, kLeapNoon2024 + 19800},
        {kEastern, 1719849600, 1719849600 - 4 * 3600},  // summer
        {kEastern, 1705338000, 1705338000 - 5 * 3600},  // winter
        {kCentral, 1721044800, 1721044800 + 2 * 3600},
        // 04:00 EDT just after the change: the EDT offset, not EST's.
        {kEastern, 1710057600, 1710043200},
        {kEastern, 2224706400, 2224706400 - 4 * 3600},  // 2040
        {kCentral, k2107Last, k2107Last + 3600},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tz << " " << c.count);
        ScopedTimeZone const tz(c.tz);
        QzDate d = at(c.count);
        d.shiftToLocal();
        EXPECT_EQ(d.getStdTime64(), c.shifted);
    }
}

// shiftToGMT reads the UTC fields as local time, daylight saving included.
TEST(QzDateShift, ToGmtReadsFieldsAsLocalTime) {
    struct Case {
        char const* tz;
        int64_t count;
        int64_t shifted;
    };
    Case const cases[] = {
        {kUtc, kLeapNoon2024, kLeapNoon2024},
        {kTokyo, kLeapNoon2024, kLeapNoon2024 - 9 * 3600},
        {kIndia, kLeapNoon2024, kLeapNoon2024 - 19800},
        {kEastern, 1719835200, 1719849600},  // 2024-07-01 12:00 EDT
        {kEastern, 1705320000, 1705338000},  // 2024-01-15 12:00 EST
        {kCentral, 1721044800, 1721044800 - 2 * 3600},
        {kEastern, 2224692000, 2224706400},  // 2040-06-30 18:00 EDT
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tz << " " << c.count);
        ScopedTimeZone const tz(c.tz);
        QzDate d = at(c.count);
        d.shiftToGMT();
        EXPECT_EQ(d.getStdTime64(), c.shifted);
    }
}

// A date option: fields built as UTC, then read as local time.
TEST(QzDateShift, CalendarFieldsReadAsLocalTime) {
    ScopedTimeZone const tz(kEastern);
    QzDate summer(2024, 7, 1, 12, 0, 0);
    summer.shiftToGMT();
    EXPECT_EQ(summer.getStdTime64(), 1719849600);
    QzDate winter(2024, 1, 15, 12, 0, 0);
    winter.shiftToGMT();
    EXPECT_EQ(winter.getStdTime64(), 1705338000);
}

TEST(QzDateShift, RoundTripsAwayFromChanges) {
    for (char const* zone : {kUtc, kTokyo, kIndia, kEastern, kCentral}) {
        ScopedTimeZone const tz(zone);
        for (int64_t c : {kLeapNoon2024, int64_t{1719849600}, k2038, k2049End}) {
            SCOPED_TRACE(::testing::Message() << zone << " " << c);
            QzDate d = at(c);
            d.shiftToLocal();
            d.shiftToGMT();
            EXPECT_EQ(d.getStdTime64(), c);
        }
    }
}

// ---- ASN.1 times --------------------------------------------------------------

using Asn1Ptr = std::unique_ptr<ASN1_STRING, decltype(&ASN1_STRING_free)>;

// A string record as OpenSSL builds it (it NUL-terminates its copy).
Asn1Ptr makeAsn1(int type, std::string const& text) {
    Asn1Ptr s(ASN1_STRING_type_new(type), &ASN1_STRING_free);
    if (s && ASN1_STRING_set(s.get(), text.data(), static_cast<int>(text.size())) != 1) s.reset();
    return s;
}

// The same record, its data in a block of exactly its length: a read past the
// length is caught by the sanitizer build.
Asn1Ptr makeExactAsn1(int type, std::string const& text) {
    Asn1Ptr s(ASN1_STRING_type_new(type), &ASN1_STRING_free);
    if (!s) return s;
    void* data = OPENSSL_malloc(text.empty() ? 1 : text.size());
    if (data == nullptr) {
        s.reset();
        return s;
    }
    std::memcpy(data, text.data(), text.size());
    ASN1_STRING_set0(s.get(), data, static_cast<int>(text.size()));
    return s;
}

constexpr int kUtcTime = V_ASN1_UTCTIME;
constexpr int kGeneralized = V_ASN1_GENERALIZEDTIME;

struct Asn1Case {
    int type;
    char const* text;
    int64_t count;  // 0: no date
};

Asn1Case const kWellFormed[] = {
    {kUtcTime, "240229120000Z", kLeapNoon2024},
    {kUtcTime, "240229120000", kLeapNoon2024},  // the end counts as UTC
    {kUtcTime, "240229120000+0100", 1709204400},
    {kUtcTime, "240229120000-0530", 1709227800},
    {kUtcTime, "491231235959Z", k2049End},  // 2049, past the 32-bit range
    {kUtcTime, "700101000001Z", 1},
    {kUtcTime, "991231235959Z", 946684799},
    {kUtcTime, "380119031408Z", k2038},
    {kGeneralized, "20240229120000Z", kLeapNoon2024},
    {kGeneralized, "20240229120000", kLeapNoon2024},
    {kGeneralized, "20240229120000.123Z", kLeapNoon2024},
    {kGeneralized, "20240229120000.", kLeapNoon2024},
    {kGeneralized, "20240229120000.999999", kLeapNoon2024},
    {kGeneralized, "20240229120000+0100", 1709204400},
    {kGeneralized, "20240229120000.5-0100", 1709211600},
    {kGeneralized, "20240229120000.999999+0130", 1709202600},
    {kGeneralized, "20240101000000+2359", 1703980860},
    {kGeneralized, "20240229120000Zjunk", kLeapNoon2024},
    {kGeneralized, "20240229120000.5Z-0100", kLeapNoon2024},  // the fraction ends at "Z"
    {kGeneralized, "20500101000000Z", k2049End + 1},
    {kGeneralized, "21071231235958Z", k2107Last},
    {kGeneralized, "99991231235959Z", 253402300799},
    {kGeneralized, "20000229000000Z", 951782400},   // 2000 is a leap year
    {kGeneralized, "20161231235960Z", 1483228800},  // leap second
    // Any type other than UTCTime is read as GeneralizedTime.
    {V_ASN1_IA5STRING, "20240229120000Z", kLeapNoon2024},
    // Before 1970: no date.
    {kUtcTime, "500101000000Z", 0},
    {kUtcTime, "691231235959Z", 0},
    {kGeneralized, "19691231235959Z", 0},
    {kGeneralized, "16010101000000Z", 0},
};

Asn1Case const kMalformed[] = {
    {kUtcTime, "", 0},
    {kUtcTime, "49123123595", 0},  // 11 characters
    {kUtcTime, "4912", 0},
    {kGeneralized, "2024022912000", 0},  // 13 characters
    {kGeneralized, "240229120000Z", 0},  // a UTCTime given as GeneralizedTime
    {kUtcTime, "4912312359a9Z", 0},
    {kUtcTime, " 91231235959Z", 0},
    {kUtcTime, "49123123595 Z", 0},
    {kGeneralized, "2024-2-29120000Z", 0},
    {kGeneralized, "20241301000000Z", 0},    // month 13
    {kGeneralized, "20240001000000Z", 0},    // month 0
    {kGeneralized, "20240132000000Z", 0},    // day 32
    {kGeneralized, "20240100000000Z", 0},    // day 0
    {kGeneralized, "20240230000000Z", 0},    // 30 February
    {kGeneralized, "20230229000000Z", 0},    // 29 February, not a leap year
    {kGeneralized, "21000229000000Z", 0},    // 2100 is not a leap year
    {kGeneralized, "20240431000000Z", 0},    // 31 April
    {kUtcTime, "241131000000Z", 0},          // 31 November
    {kGeneralized, "20240229240000Z", 0},    // hour 24
    {kGeneralized, "20240229126000Z", 0},    // minute 60
    {kGeneralized, "20240229120061Z", 0},    // second 61
    {kGeneralized, "20240229120000+01", 0},  // short differential
    {kGeneralized, "20240229120000+010", 0},
    {kGeneralized, "20240229120000+", 0},
    {kUtcTime, "240229120000-", 0},
    {kGeneralized, "20240229120000+2400", 0},  // differential hour 24
    {kGeneralized, "20240229120000+0160", 0},  // differential minute 60
    {kGeneralized, "20240229120000+01a0", 0},
    {kGeneralized, "20240229120000-+100", 0},
    {kGeneralized, "20240229120000.123+01", 0},
};

// Runs each text through both ways of building the record.
class Asn1Test : public ::testing::TestWithParam<bool> {
  protected:
    Asn1Ptr make(int type, std::string const& text) const {
        return GetParam() ? makeExactAsn1(type, text) : makeAsn1(type, text);
    }
    void check(Asn1Case const& c) const {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " \"" << c.text << "\"");
        Asn1Ptr const s = make(c.type, c.text);
        ASSERT_TRUE(s);
        EXPECT_EQ(QzDate::convertASN1ToQzDate(s.get()).getStdTime64(), c.count);
    }
};

TEST_P(Asn1Test, WellFormedTimes) {
    for (Asn1Case const& c : kWellFormed)
        check(c);
}

TEST_P(Asn1Test, MalformedTimesGiveNoDate) {
    for (Asn1Case const& c : kMalformed)
        check(c);
}

// Only the record's length counts, not what lies behind it.
TEST_P(Asn1Test, ReadsNoFurtherThanTheLength) {
    std::string const full = "20240229120000+0100";
    struct Case {
        size_t length;
        int64_t count;
    };
    Case const cases[] = {
        {19, 1709204400}, {14, kLeapNoon2024}, {15, 0}, {17, 0}, {18, 0}, {13, 0}, {1, 0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.length);
        Asn1Ptr const s = make(kGeneralized, full.substr(0, c.length));
        ASSERT_TRUE(s);
        EXPECT_EQ(QzDate::convertASN1ToQzDate(s.get()).getStdTime64(), c.count);
    }
    // A fraction that runs to the end of the record.
    Asn1Ptr const fraction = make(kGeneralized, "20240229120000.1234567");
    EXPECT_EQ(QzDate::convertASN1ToQzDate(fraction.get()).getStdTime64(), kLeapNoon2024);
}

INSTANTIATE_TEST_SUITE_P(Records, Asn1Test, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "ExactBlock" : "OpenSsl"; });

TEST(Asn1Time, NullAndEmptyRecords) {
    EXPECT_FALSE(QzDate::convertASN1ToQzDate(nullptr).isSet());
    Asn1Ptr const empty(ASN1_STRING_type_new(V_ASN1_UTCTIME), &ASN1_STRING_free);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(QzDate::convertASN1ToQzDate(empty.get()).isSet());
}

// Fields are UTC whatever the local zone.
TEST(Asn1Time, IndependentOfLocalZone) {
    for (char const* zone : {kEastern, kCentral, kIndia}) {
        ScopedTimeZone const tz(zone);
        Asn1Ptr const s = makeAsn1(kUtcTime, "240229120000+0100");
        EXPECT_EQ(QzDate::convertASN1ToQzDate(s.get()).getStdTime64(), 1709204400) << zone;
    }
}

}  // namespace
