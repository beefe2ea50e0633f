/*
 * Checks how tokens in braces are replaced in a name from a date, an id and an archive path. Each
 * table row gets a fresh object, which init gives its time before makeName rewrites the text in
 * place. The last test leaves init out, and the date token then becomes empty.
 */
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "cli/QzDateText.h"

namespace {

// 5 March 2014 at h:m:s local time, in a fixed zone.
time_t localDate(int hour, int minute, int second) {
    // timegm reads the fields as UTC whatever TZ says; setting the zone makes local time agree
    // with it.
    setenv("TZ", "UTC", 1);
    tzset();
    struct tm t {};
    t.tm_year = 114;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

struct Row {
    int hour, minute, second;
    wchar_t const* text;
    wchar_t const* id;
    wchar_t const* path;
    wchar_t const* expanded;
};

TEST(DateText, ExpandsEveryTokenOnce) {
    // An id has its own tokens expanded, but not over again: job-{dd} gives job-05, while an id of
    // {id} stays as it is. Case counts, so {YYYY} is left alone.
    Row const rows[] = {
        {14, 7, 9, L"backup-{yyyy}{mm}{dd}.zip", L"", nullptr, L"backup-20140305.zip"},
        {14, 7, 9, L"{H}{M} {hh}{ampm} {h} {S}{SS}", L"", nullptr, L"147 02pm 2 909"},
        {0, 30, 0, L"{hh}{ampm}", L"", nullptr, L"12am"},
        {12, 0, 0, L"{hh}{ampm}", L"", nullptr, L"12pm"},
        {14, 7, 9, L"x{archivename}.zip", L"", nullptr, L"x.zip"},
        {14, 7, 9, L"out/{archivename}-{archiveext}", L"", L"data/a.tar.gz", L"out/a.tar-gz"},
        {14, 7, 9, L"{archivepath}/{id}", L"job-{dd}", L"data/a.zip", L"data/job-05"},
        {14, 7, 9, L"{id}", L"{id}", nullptr, L"{id}"},
        {14, 7, 9, L"{YYYY}", L"", nullptr, L"{YYYY}"},
    };
    for (Row const& row : rows) {
        QzDateText date;
        date.init(localDate(row.hour, row.minute, row.second));
        std::wstring text = row.text;
        date.makeName(text, row.id, row.path);
        EXPECT_EQ(text, row.expanded) << row.text;
    }
}

TEST(DateText, UnfilledFieldsAreEmpty) {
    QzDateText date;
    std::wstring text = L"a{yyyy}b";
    date.makeName(text, L"", nullptr);
    EXPECT_EQ(text, L"ab");
}

}  // namespace
