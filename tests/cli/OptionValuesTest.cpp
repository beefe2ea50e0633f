// The parsers of option values: sizes, addresses, octal modes, dates and
// the fixed-style time texts; what does not fit is refused, never wrapped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "cli/OptionValues.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestEnvironment.h"

namespace {

struct SizeRow {
    char const* text;
    unsigned int code;
    uint64_t size;
};

TEST(ParseSize, UnitsMultiplyAndOverflowIsRefused) {
    // Units are powers of 1024 in either case, with or without a trailing B: 2g is 2 * 2^30 =
    // 2^31. Text without digits is accepted as 0. The last two rows lie on either side of the
    // overflow: 16777216T would be 2^24 * 2^40 = 2^64 and is refused, while 16777215T is 2^64 -
    // 2^40 and still fits.
    SizeRow const rows[] = {
        {.text = "10", .code = 0, .size = 10},
        {.text = "10k", .code = 0, .size = 10240},
        {.text = "10K", .code = 0, .size = 10240},
        {.text = "10KB", .code = 0, .size = 10240},
        {.text = "2g", .code = 0, .size = uint64_t{1} << 31},
        {.text = "1T", .code = 0, .size = uint64_t{1} << 40},
        {.text = "7b", .code = 0, .size = 7},
        {.text = "K", .code = 0, .size = 0},
        {.text = "", .code = 0, .size = 0},
        {.text = "10X", .code = 5, .size = 0},
        {.text = "18446744073709551615", .code = 0, .size = ~uint64_t{0}},
        {.text = "18446744073709551616", .code = 5, .size = 0},
        {.text = "16777216T", .code = 5, .size = 0},
        {.text = "16777215T", .code = 0, .size = uint64_t{16777215} << 40},
    };
    for (SizeRow const& row : rows) {
        // No row expects 99, so an accepted text whose size was never written shows up even where
        // the right answer is 0.
        uint64_t size = 99;
        EXPECT_EQ(qzParseSize(row.text, size), row.code) << row.text;
        if (row.code == 0) {
            EXPECT_EQ(size, row.size) << row.text;
        }
    }
}

// The limit is inclusive: 39 passes under 39 and 40 does not. The last argument demands that the
// whole text be digits; with false the number ends at the first other character, so 4x gives 4,
// but a digit must come first.
TEST(ParseNumber, StopsAtTheLimitInsteadOfWrapping) {
    uint64_t value = 0;
    EXPECT_TRUE(qzParseNumber("39", 39, value, true));
    EXPECT_EQ(value, 39u);
    EXPECT_FALSE(qzParseNumber("40", 39, value, true));
    EXPECT_FALSE(qzParseNumber("4x", 39, value, true));
    EXPECT_TRUE(qzParseNumber("4x", 39, value, false));
    EXPECT_EQ(value, 4u);
    EXPECT_FALSE(qzParseNumber("x", 39, value, false));
    EXPECT_FALSE(qzParseNumber("99999999999999999999999", UINT64_MAX, value, true));
    EXPECT_TRUE(qzParseOctal("7777", 0xFFFF, value));
    EXPECT_EQ(value, 07777u);
    EXPECT_FALSE(qzParseOctal("8", 0xFFFF, value));
    EXPECT_FALSE(qzParseOctal("1000000", 0xFFFF, value));
}

TEST(SplitUserServerPath, EveryPartInItsPlace) {
    // One address serves all the calls, so a split must also clear what the one before left:
    // me@host has to empty the password pw.
    QzAddress a;
    EXPECT_EQ(qzSplitUserServerPath("host:2121/folder/sub", a, 0), 0u);
    EXPECT_EQ(a.server, "host");
    EXPECT_EQ(a.port, 2121);
    EXPECT_EQ(a.path, "folder/sub");
    EXPECT_EQ(qzSplitUserServerPath("me:pw:auth@host,extra/p", a, 0), 0u);
    EXPECT_EQ(a.user, "me");
    EXPECT_EQ(a.password, "pw");
    EXPECT_EQ(a.auth, "auth");
    EXPECT_EQ(a.server, "host");
    EXPECT_EQ(a.extra, "extra");
    EXPECT_EQ(a.path, "p");
    // A missing required part returns 5, yet the user that was found is still filled in.
    EXPECT_EQ(qzSplitUserServerPath("me@host", a, QzAddressNeeds::Password), 5u);
    EXPECT_EQ(a.user, "me");
    EXPECT_TRUE(a.password.empty());
    EXPECT_EQ(qzSplitUserServerPath("/only/a/path", a, QzAddressNeeds::Server), 5u);
    EXPECT_EQ(qzParseUserServerPath(std::string(261, 'h').c_str(), a, 0), 23u);
    EXPECT_EQ(qzParseUserServerPath(std::string(260, 'h').c_str(), a, 0), 0u);
    // A port too large for its field is no port.
    EXPECT_EQ(qzSplitUserServerPath("host:99999999999", a, 0), 0u);
    EXPECT_EQ(a.port, 0);
}

// Owner ids are the system's uid_t and gid_t: a number past 16 bits keeps
// every bit.
TEST(ParseOwner, NamesAndNumbersKeepTheirWholeId) {
    // Id 0 is a real owner, so the has flags, not the number, tell whether a part was given.
    QzOwner root;
    qzParseOwner("root:root", root);
    EXPECT_TRUE(root.hasUid);
    EXPECT_TRUE(root.hasGid);
    EXPECT_EQ(root.uid, 0u);
    EXPECT_EQ(root.gid, 0u);
    QzOwner wide;
    // 4000000000 is above 2^31 - 1, so a signed 32-bit step would spoil it, and 70000 cut to 16
    // bits would come back as 4464.
    qzParseOwner("4000000000:70000", wide);
    EXPECT_TRUE(wide.hasUid);
    EXPECT_EQ(wide.uid, 4000000000u);
    EXPECT_EQ(wide.gid, 70000u);
    QzOwner groupOnly;
    qzParseOwner(":0", groupOnly);
    EXPECT_FALSE(groupOnly.hasUid);
    EXPECT_TRUE(groupOnly.hasGid);
}

// The order is 0 for month-day-year, 1 for day-month-year and 2 for year-month-day. Refused rows
// leave the date fields at zero, and those are not compared.
struct DateRow {
    char const* text;
    uint32_t order;
    unsigned int code;
    int year = 0;
    int month = 0;
    int day = 0;
};

TEST(ReadDate, ImpossibleDaysAreRefused) {
    // The zone is pinned so that the midnight a date stands for comes back from getGmtTm on the
    // same day at hour 0.
    ScopedTimeZone utc("UTC");
    // Two-digit years 99 and 00 become 1999 and 2000, so 29 February passes in 022900, a leap
    // year, and fails in 022999.
    DateRow const rows[] = {
        {.text = "123199", .order = 0, .code = 0, .year = 1999, .month = 12, .day = 31},
        {.text = "010100", .order = 0, .code = 0, .year = 2000, .month = 1, .day = 1},
        {.text = "12312080", .order = 0, .code = 0, .year = 2080, .month = 12, .day = 31},
        {.text = "311299", .order = 1, .code = 0, .year = 1999, .month = 12, .day = 31},
        {.text = "991231", .order = 2, .code = 0, .year = 1999, .month = 12, .day = 31},
        {.text = "022900", .order = 0, .code = 0, .year = 2000, .month = 2, .day = 29},
        {.text = "12311850", .order = 0, .code = 5},
        {.text = "130199", .order = 0, .code = 5},
        {.text = "023099", .order = 0, .code = 5},
        {.text = "022999", .order = 0, .code = 5},
        {.text = "043199", .order = 0, .code = 5},
        {.text = "000199", .order = 0, .code = 5},
        {.text = "12319", .order = 0, .code = 5},
        {.text = "1231x9", .order = 0, .code = 5},
    };
    for (DateRow const& row : rows) {
        QzDate date;
        EXPECT_EQ(qzReadDate(row.text, row.order, date), row.code) << row.text;
        if (row.code) continue;
        tm fields{};
        ASSERT_TRUE(date.getGmtTm(&fields)) << row.text;
        EXPECT_EQ(fields.tm_year + 1900, row.year) << row.text;
        EXPECT_EQ(fields.tm_mon + 1, row.month) << row.text;
        EXPECT_EQ(fields.tm_mday, row.day) << row.text;
        EXPECT_EQ(fields.tm_hour, 0) << row.text;
    }
}

TEST(FixedTimeText, TwelveHourClockWithItsSuffix) {
    ScopedTimeZone utc("UTC");
    auto at = [](int h, int m, int s) { return QzDate(2001, 2, 3, h, m, s); };
    // Midnight keeps hour 0, padded with a space to two columns, and noon stays 12 with a p; 23
    // becomes 23 - 12 = 11. The flag adds seconds to a time and picks the long form of a date.
    EXPECT_STREQ(qzFixedTimeText(at(0, 5, 9), true).c_str(), L" 0:05:09a");
    EXPECT_STREQ(qzFixedTimeText(at(12, 30, 0), false).c_str(), L"12:30p");
    EXPECT_STREQ(qzFixedTimeText(at(23, 59, 59), true).c_str(), L"11:59:59p");
    EXPECT_STREQ(qzFixedDateText(at(0, 0, 0), false).c_str(), L"02/03/2001");
    EXPECT_STREQ(qzFixedDateText(at(0, 0, 0), true).c_str(), L"Saturday, February 03, 2001");
}

}  // namespace
