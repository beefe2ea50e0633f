// The MS-DOS conversions of QzDate while a QzDosDateMemo lives, against the
// full conversion (mktime), on the days a zone changes its offset: skipped
// and repeated hours, half-hour offsets, a double summer time and a skipped
// day, with the zone database's rules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/object/QzDate.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

struct Words {
    uint16_t date;
    uint16_t time;
};

uint16_t dosDate(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
uint16_t dosTime(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// What QzDate does without a memo, called directly.
int64_t fullConversion(Words w) {
    tm t{};
    t.tm_sec = (w.time & 0x1F) * 2;
    t.tm_min = (w.time >> 5) & 0x3F;
    t.tm_hour = w.time >> 11;
    t.tm_mday = w.date & 0x1F;
    t.tm_mon = ((w.date >> 5) & 0x0F) - 1;
    t.tm_year = (w.date >> 9) + 80;
    t.tm_isdst = -1;
    return mktime(&t);
}

// The local days on which the offset changes, in the years given: an hourly
// walk through them.
std::vector<tm> changeDays(int firstYear, int lastYear) {
    tm start{};
    start.tm_year = firstYear - 1900;
    start.tm_mday = 1;
    tm end = start;
    end.tm_year = lastYear + 1 - 1900;
    std::vector<tm> days;
    long offset = 0;
    for (time_t t = timegm(&start) - 86400, stop = timegm(&end); t < stop; t += 3600) {
        tm l{};
        localtime_r(&t, &l);
        if (l.tm_gmtoff != offset && t != timegm(&start) - 86400) days.push_back(l);
        offset = l.tm_gmtoff;
    }
    return days;
}

// Every minute of a change day at :00 and :58, the days either side every
// ten minutes, and words that mktime normalises.
void addWordsAround(tm const& change, std::vector<Words>& words) {
    for (int shift = -1; shift <= 1; ++shift) {
        tm day{};
        day.tm_year = change.tm_year;
        day.tm_mon = change.tm_mon;
        day.tm_mday = change.tm_mday + shift;
        day.tm_hour = 12;
        time_t const noon = timegm(&day);
        gmtime_r(&noon, &day);
        int const year = day.tm_year + 1900, month = day.tm_mon + 1, mday = day.tm_mday;
        uint16_t const date = dosDate(year, month, mday);
        for (int minute = 0; minute < 24 * 60; minute += shift == 0 ? 1 : 10) {
            words.push_back({date, dosTime(minute / 60, minute % 60, 0)});
            words.push_back({date, dosTime(minute / 60, minute % 60, 58)});
        }
        // Second 60, minute 60, hour 24, day 0 and day 32 (month 13 at the
        // year's end).
        words.push_back({date, static_cast<uint16_t>(dosTime(2, 59, 0) | 30)});
        words.push_back({date, dosTime(1, 60, 0)});
        words.push_back({date, dosTime(24, 30, 0)});
        words.push_back({dosDate(year, month, 0), dosTime(2, 30, 0)});
        words.push_back({static_cast<uint16_t>(dosDate(year, month, 1) | 31), dosTime(3, 0, 0)});
        words.push_back({dosDate(year, 13, 1), dosTime(2, 30, 0)});
    }
}

struct ZoneCase {
    char const* zone;
    int firstYear;
    int lastYear;
};

ZoneCase const kZones[] = {
    {"Europe/Berlin", 1980, 1981},  // the first summer times
    {"Europe/Berlin", 1996, 1996},  // the end moved to October
    {"Europe/Berlin", 2024, 2024},
    {"America/St_Johns", 1988, 1988},     // double summer time: two hours back
    {"America/St_Johns", 2011, 2011},     // changes at 00:01, then 02:00
    {"America/St_Johns", 2024, 2024},     // UTC-3:30
    {"Australia/Lord_Howe", 1981, 1981},  // a summer hour
    {"Australia/Lord_Howe", 2024, 2024},  // a summer half hour
    {"Pacific/Apia", 2010, 2012},         // summer times, and 2011-12-30 skipped
    {"UTC", 2024, 2024},
};

// Each case runs in its zone, skipped where tzdata lacks it.
class DosDateMemoTest : public ::testing::TestWithParam<ZoneCase> {
  protected:
    void SetUp() override {
        char const* zone = GetParam().zone;
        if (access((std::string("/usr/share/zoneinfo/") + zone).c_str(), R_OK) != 0)
            GTEST_SKIP() << "no zone file for " << zone << " (tzdata)";
        tz_.emplace(zone);
    }

  private:
    std::optional<ScopedTimeZone> tz_;
};

// Each word is converted twice by the full conversion and twice under a memo,
// each time right after a full conversion of one of two priming words, one
// in summer and one in winter: mktime may start from the offset of its last
// result, so in a repeated hour its answer depends on what came before, and
// the memo must answer as it would, there too.
TEST_P(DosDateMemoTest, SameCountsAsTheFullConversion) {
    ZoneCase const& c = GetParam();

    std::vector<tm> days = changeDays(c.firstYear, c.lastYear);
    if (days.empty()) {
        tm plain{};
        plain.tm_year = c.firstYear - 1900;
        plain.tm_mon = 1;
        plain.tm_mday = 28;
        days.push_back(plain);
    }
    std::vector<Words> words;
    for (tm const& day : days)
        addWordsAround(day, words);
    Words const primes[] = {{dosDate(c.firstYear, 1, 15), dosTime(12, 0, 0)},
                            {dosDate(c.firstYear, 7, 15), dosTime(12, 0, 0)}};

    // In order, backwards and shuffled: a day comes after the day before
    // it, the day after it, both or neither.
    std::vector<Words> shuffled = words;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    std::vector<Words> backwards(words.rbegin(), words.rend());
    for (std::vector<Words> const* order : {&words, &backwards, &shuffled}) {
        QzDosDateMemo const memo;
        for (Words const w : *order) {
            for (Words const prime : primes) {
                SCOPED_TRACE(::testing::Message()
                             << std::hex << w.date << " " << w.time << " " << prime.date);
                fullConversion(prime);
                int64_t const want = fullConversion(w);
                fullConversion(prime);
                ASSERT_EQ(QzDate(w.date, w.time).getStdTime64(), want);
            }
        }
    }
}

// The local fields the memo gives for an instant are localtime_r's, on the
// days around each change and at every second next to their midnights; and
// a plain day it kept is found by its instants.
TEST_P(DosDateMemoTest, LocalFieldsAreThoseOfLocaltime) {
    ZoneCase const& c = GetParam();

    std::vector<tm> days = changeDays(c.firstYear, c.lastYear);
    tm plain{};
    plain.tm_year = c.firstYear - 1900;
    plain.tm_mon = 4;
    plain.tm_mday = 20;
    days.push_back(plain);
    std::vector<Words> words;
    for (tm const& day : days)
        addWordsAround(day, words);
    QzDosDateMemo const memo;
    for (Words const w : words)
        QzDate(w.date, w.time);

    int found = 0;
    auto check = [&](time_t t) {
        tm want{};
        ASSERT_NE(localtime_r(&t, &want), nullptr);
        tm got{};
        if (!QzDosDateMemo::localFields(t, got)) return;
        ++found;
        SCOPED_TRACE(::testing::Message() << t);
        EXPECT_EQ(got.tm_year, want.tm_year);
        EXPECT_EQ(got.tm_mon, want.tm_mon);
        EXPECT_EQ(got.tm_mday, want.tm_mday);
        EXPECT_EQ(got.tm_hour, want.tm_hour);
        EXPECT_EQ(got.tm_min, want.tm_min);
        EXPECT_EQ(got.tm_sec, want.tm_sec);
    };
    for (tm const& day : days) {
        tm noon{};
        noon.tm_year = day.tm_year;
        noon.tm_mon = day.tm_mon;
        noon.tm_mday = day.tm_mday;
        noon.tm_hour = 12;
        time_t const middle = timegm(&noon);
        for (time_t t = middle - 3 * 86400; t <= middle + 3 * 86400; t += 599)
            check(t);
        for (int d = -2; d <= 2; ++d) {
            tm midnight = noon;
            midnight.tm_mday += d;
            midnight.tm_hour = 0;
            midnight.tm_isdst = -1;
            time_t const at = mktime(&midnight);
            for (time_t t = at - 90; t <= at + 90; ++t)
                check(t);
        }
    }
    EXPECT_GT(found, 0);
    tm noon = plain;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    tm got{};
    EXPECT_TRUE(QzDosDateMemo::localFields(mktime(&noon), got));
}

INSTANTIATE_TEST_SUITE_P(Zones, DosDateMemoTest, ::testing::ValuesIn(kZones));

// The outermost memo serves: days an inner one kept stay found until the
// outer ends; without a memo nothing is.
TEST(DosDateMemo, InnerMemosShareTheOutermostsDays) {
    ScopedTimeZone const tz("CET-1CEST,M3.5.0,M10.5.0/3");
    Words const w{dosDate(2024, 7, 1), dosTime(12, 0, 0)};
    int64_t const count = 1719835200 - 7200;
    tm got{};
    {
        QzDosDateMemo const outer;
        {
            QzDosDateMemo const inner;
            EXPECT_EQ(QzDate(w.date, w.time).getStdTime64(), count);
        }
        ASSERT_TRUE(QzDosDateMemo::localFields(count + 3600, got));
        EXPECT_EQ(got.tm_hour, 13);
        EXPECT_EQ(got.tm_mday, 1);
        EXPECT_EQ(got.tm_mon, 6);
        EXPECT_EQ(got.tm_year, 124);
        EXPECT_FALSE(QzDosDateMemo::localFields(count + 86400, got));
    }
    EXPECT_FALSE(QzDosDateMemo::localFields(count, got));
}

// The memo belongs to its scope: once it ends, and in a zone changed between
// two loads, conversions are those of the zone in force.
TEST(DosDateMemo, ZoneChangedBetweenMemos) {
    Words const w{dosDate(2024, 7, 1), dosTime(12, 0, 0)};
    int64_t const utcNoon = 1719835200;
    {
        ScopedTimeZone const tz("UTC0");
        QzDosDateMemo const memo;
        EXPECT_EQ(QzDate(w.date, w.time).getStdTime64(), utcNoon);
        EXPECT_EQ(QzDate(w.date, w.time).getStdTime64(), utcNoon);
    }
    {
        ScopedTimeZone const tz("CET-1CEST,M3.5.0,M10.5.0/3");
        QzDosDateMemo const outer;
        EXPECT_EQ(QzDate(w.date, w.time).getStdTime64(), utcNoon - 7200);
        {
            QzDosDateMemo const inner;
            EXPECT_EQ(QzDate(w.date, w.time).getStdTime64(), utcNoon - 7200);
        }
        EXPECT_EQ(QzDate(w.date, w.time).getStdTime64(), utcNoon - 7200);
    }
    ScopedTimeZone const tz("JST-9");
    EXPECT_EQ(QzDate(w.date, w.time).getStdTime64(), utcNoon - 9 * 3600);
}

}  // namespace
