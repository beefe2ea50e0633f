// MS-DOS date and time words against those that Info-ZIP zip writes, read
// back with python3's zipfile, in three time zones.
#include "foundation/object/QzDate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RunCommand.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::onPath;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::TempFolder;

struct DosFields {
    int year, month, day, hour, minute, second;
    bool operator==(DosFields const&) const = default;
};

std::ostream& operator<<(std::ostream& os, DosFields const& f) {
    return os << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute << ":"
              << f.second;
}

DosFields split(uint32_t dateTime) {
    uint32_t const date = dateTime >> 16;
    uint32_t const time = dateTime & 0xFFFF;
    return DosFields{static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 0x0F),
                     static_cast<int>(date & 0x1F),        static_cast<int>(time >> 11),
                     static_cast<int>((time >> 5) & 0x3F), static_cast<int>((time & 0x1F) * 2)};
}

uint16_t dateWord(DosFields const& f) {
    return static_cast<uint16_t>(((f.year - 1980) << 9) | (f.month << 5) | f.day);
}
uint16_t timeWord(DosFields const& f) {
    return static_cast<uint16_t>((f.hour << 11) | (f.minute << 5) | (f.second / 2));
}

struct Zone {
    char const* name;
    char const* tz;
    int64_t firstLocal;  // 1980-01-01 00:00:00 local
    int64_t lastLocal;   // 2107-12-31 23:59:58 local
};

void PrintTo(Zone const& zone, std::ostream* os) {
    *os << zone.tz;
}

Zone const kZones[] = {
    {"Utc", "UTC0", 315532800, 4354819198},
    {"Eastern", "EST5EDT,M3.2.0,M11.1.0", 315550800, 4354837198},
    {"Central", "CET-1CEST,M3.5.0,M10.5.0/3", 315529200, 4354815598},
};

// Even seconds only: zip rounds odd seconds up where the DOS words of this
// library round them down (both are the same 2-second unit's ends); odd
// seconds are covered by the unit tests. None falls in an hour that a
// daylight-saving change repeats or skips in these zones, and none lies past
// 2107 local time, where zip wraps the year around.
int64_t const kCommonTimes[] = {
    300000000,   // 1979-07-05: before 1980 everywhere
    315532800,   // 1980-01-01 00:00 UTC
    315550800,   // 1980-01-01 05:00 UTC
    315529200,   // 1979-12-31 23:00 UTC
    1705338000,  // 2024-01-15 17:00 UTC, winter
    1721046896,  // 2024-07-15 12:34:56 UTC, summer
    2147483646,  // 2038-01-19 03:14:06 UTC, the last second pair of int32
    2147483648,  // 2038-01-19 03:14:08 UTC, the first past it
    2224706400,  // 2040-06-30 22:00 UTC, summer
    2240000000,  // 2040-12-24 22:13:20 UTC, winter
    4354812000,  // 2107-12-31 22:00 UTC
};

std::string fileName(int64_t mtime) {
    std::string name = "m";
    name += std::to_string(mtime);
    return name;
}

class DosDatePeerTest : public ::testing::TestWithParam<Zone> {};

TEST_P(DosDatePeerTest, WordsMatchZipAndReadBack) {
    if (!onPath("zip")) GTEST_SKIP() << "zip is not installed";
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    Zone const& zone = GetParam();
    ScopedTimeZone const tz(zone.tz);
    TempFolder const folder("qzdatepeer.");
    ASSERT_TRUE(folder.ok());

    std::vector<int64_t> times(std::begin(kCommonTimes), std::end(kCommonTimes));
    times.push_back(zone.firstLocal);
    times.push_back(zone.firstLocal - 2);
    times.push_back(zone.lastLocal);
    // Each zone's first local instant is also one of the common times.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());

    std::string const archive = folder.path("dates.zip");
    std::vector<std::string> zipArgs = {"zip", "-X", "-q", "-j", archive};
    for (int64_t t : times) {
        std::string const path = folder.path(fileName(t));
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr) << path;
        std::fputs("x\n", f);
        ASSERT_EQ(std::fclose(f), 0);
        timespec const stamps[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), stamps, 0), 0) << path;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        ASSERT_EQ(st.st_mtime, static_cast<time_t>(t)) << "the file system cannot hold " << t;
        zipArgs.push_back(path);
    }
    RunResult const zipped = runProgram(zipArgs);
    ASSERT_EQ(zipped.status, 0) << "zip failed";

    RunResult const listed = runProgram({"python3", "-c",
                                         "import zipfile, sys\n"
                                         "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                         "    print(i.filename, *i.date_time)\n",
                                         archive});
    ASSERT_EQ(listed.status, 0) << "python3 could not read the archive";
    std::map<std::string, DosFields> theirs;
    std::istringstream lines(listed.out);
    std::string name;
    DosFields f{};
    while (lines >> name >> f.year >> f.month >> f.day >> f.hour >> f.minute >> f.second)
        theirs[name] = f;
    ASSERT_EQ(theirs.size(), times.size()) << listed.out;

    for (int64_t t : times) {
        SCOPED_TRACE(::testing::Message() << zone.name << " mtime " << t);
        auto const it = theirs.find(fileName(t));
        ASSERT_NE(it, theirs.end());
        DosFields const& zipFields = it->second;
        QzDate const date(static_cast<unsigned long long>(t));
        EXPECT_EQ(split(date.getDosDateTime()), zipFields);
        EXPECT_EQ(date.getDosDate(), dateWord(zipFields));
        EXPECT_EQ(date.getDosTime(), timeWord(zipFields));

        // zip's words read back as the mtime (even here), or as 1980-01-01
        // 00:00 local for a date before 1980.
        int64_t const back = t < zone.firstLocal ? zone.firstLocal : t - (t & 1);
        EXPECT_EQ(QzDate(dateWord(zipFields), timeWord(zipFields)).getStdTime64(), back);
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, DosDatePeerTest, ::testing::ValuesIn(kZones),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
