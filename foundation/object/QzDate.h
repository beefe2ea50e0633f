#pragma once
// Points in time (QzDate: signed 64-bit seconds since 1970-01-01 UTC, 0 = not
// set) and durations (QzDateSpan), with the conversions to MS-DOS date and
// time words, Windows FILETIME, time_t, broken-down time and ASN.1 time.
#include <compare>
#include <cstdint>
#include <ctime>
#include <memory>

static_assert(sizeof(time_t) == 8, "dates are handed whole to a 64-bit time_t");

struct asn1_string_st;  // OpenSSL's ASN1_STRING

// Two 32-bit words, low first: 100-ns intervals since 1601-01-01 UTC.
struct _FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

class QzDateSpan {
  public:
    QzDateSpan() noexcept = default;
    QzDateSpan(long long seconds) noexcept : span(seconds) {}
    // ((hours + days * 24) * 60 + minutes) * 60 + seconds, formed in 64 bits.
    QzDateSpan(short days, short hours, short minutes, short seconds) noexcept;
    void setSpan(long long seconds) noexcept { span = seconds; }
    void setSpan(short days, short hours, short minutes, short seconds) noexcept;

    long long getTotalSeconds() const noexcept { return span; }
    long long getTotalMinutes() const noexcept { return span / 60; }
    long long getTotalHours() const noexcept { return span / 3600; }
    long long getDays() const noexcept { return span / 86400; }
    // Parts of the span, truncated toward zero: a negative span has parts
    // that are zero or negative (-90 s is -1 min -30 s).
    int32_t getHours() const noexcept;
    int32_t getMinutes() const noexcept;
    int32_t getSeconds() const noexcept;

  private:
    int64_t span = 0;
};

// Loading a directory converts many MS-DOS dates in a row, and mktime reads
// the zone's rules anew at every call. While an object of this class lives,
// the MS-DOS constructor of QzDate on the same thread keeps the zone offset
// of the local days it converted, when that offset holds through the whole
// day and some hours around it, and applies it to further instants of those
// days by arithmetic alone. Words that are out of range, or fall on a day
// with a change of offset (a skipped or repeated hour), are converted in
// full, so the results are those of the full conversion.
// Memos nest: the outermost serves, and inner ones share its days (the zone
// holds while it lives, so it holds for theirs). One belongs to one thread.
class QzDosDateMemo {
  public:
    QzDosDateMemo() noexcept;
    ~QzDosDateMemo();
    QzDosDateMemo(QzDosDateMemo const&) = delete;
    QzDosDateMemo& operator=(QzDosDateMemo const&) = delete;

    // The local date and clock of count (tm_year, tm_mon, tm_mday, tm_hour,
    // tm_min and tm_sec as localtime_r gives them; the other fields are
    // zero) when the memo serving this thread keeps count's day; false when
    // none does, and then out is unchanged.
    static bool localFields(int64_t count, tm& out) noexcept;

  private:
    friend class QzDate;
    // The count of the words, when a day kept covers them.
    bool lookup(unsigned short dosDate, unsigned short dosTime, int64_t& count) const noexcept;
    // After a full conversion to count: keeps its day when no change of
    // offset lies in it or near it.
    void remember(unsigned short dosDate, unsigned short dosTime, int64_t count) noexcept;

    struct Day {
        uint16_t key = 0;    // the date word; 0: none (date word 0 is never kept)
        int32_t offset = 0;  // the zone offset through the day and its clearance
        int64_t start = 0;   // the count of 00:00:00 local on that day
    };
    // Whether the local day dayNumber (days since 1970-01-01) is kept with
    // offset.
    bool keepsDay(int64_t dayNumber, int32_t offset) const noexcept;
    // A power of 2 (keys are taken modulo): 4,096 date words are about ten
    // years of consecutive days.
    static constexpr unsigned int kDays = 4096;
    // Made at the first day kept; without it (no memory) nothing is kept.
    std::unique_ptr<Day[]> days;
    // The zone offsets of the days kept, as localFields tries them: a zone
    // has few (standard and daylight time); days of a further one are kept
    // but not found by count.
    static constexpr unsigned int kOffsets = 4;
    int32_t offsets[kOffsets] = {};
    unsigned int offsetCount = 0;
    bool serving;
};

class QzDate {
  public:
    QzDate() noexcept = default;
    QzDate(unsigned long long seconds) noexcept : count(static_cast<int64_t>(seconds)) {}
    QzDate& operator=(unsigned long long seconds) noexcept {
        count = static_cast<int64_t>(seconds);
        return *this;
    }
    // From MS-DOS date and time words in local time; date word first.
    QzDate(unsigned short dosDate, unsigned short dosTime) noexcept;
    QzDate(_FILETIME const& ft) noexcept;
    QzDate& operator=(_FILETIME const& ft) noexcept;
    // Calendar fields taken as UTC; hour, minute and second may lie outside
    // their ranges and are normalised. day 1-31, month 1-12 and year >= 1900
    // are preconditions: callers validate outside input first.
    QzDate(short year, short month, short day, short hour, short minute, short second) noexcept;

    static QzDate currentTime() noexcept;
    static clock_t currentTickCount() noexcept;
    // UTCTime or GeneralizedTime; malformed or pre-1970 input gives 0.
    static QzDate convertASN1ToQzDate(asn1_string_st const* time) noexcept;

    QzDateSpan operator-(QzDate other) const noexcept;
    QzDate operator-(QzDateSpan span) const noexcept;
    QzDate operator+(QzDateSpan span) const noexcept;
    QzDate& operator+=(QzDateSpan span) noexcept;
    QzDate& operator-=(QzDateSpan span) noexcept;
    bool operator==(QzDate const& other) const noexcept = default;
    auto operator<=>(QzDate const& other) const noexcept = default;

    bool isSet() const noexcept { return count != 0; }
    // time_t is 64-bit here: the whole count.
    time_t getStdTime() const noexcept { return static_cast<time_t>(count); }
    long long getStdTime64() const noexcept { return count; }
    // Date word in the high half, time word in the low half, local time; odd
    // seconds round down. Dates before 1980 are stored as 1980-01-01 00:00,
    // dates after 2107-12-31 23:59:58 as that last representable value.
    uint32_t getDosDateTime() const noexcept;
    uint16_t getDosDate() const noexcept { return static_cast<uint16_t>(getDosDateTime() >> 16); }
    uint16_t getDosTime() const noexcept { return static_cast<uint16_t>(getDosDateTime()); }
    _FILETIME getFileTime() const noexcept;
    bool getGmtTm(tm* out) const noexcept;
    bool getLocalTm(tm* out) const noexcept;
    // Adds the local zone's offset from UTC at this instant: undoes reading
    // UTC fields as local ones.
    void shiftToLocal() noexcept;
    // Reads this date's UTC fields as local time (daylight saving decided by
    // the C library for that local time).
    void shiftToGMT() noexcept;

    static time_t fileTimeToStdTime(_FILETIME const& ft) noexcept;
    static long long fileTimeToStdTime64(_FILETIME const& ft) noexcept;
    static _FILETIME stdTimeToFileTime(int const& t) noexcept;
    static _FILETIME stdTimeToFileTime(long long const& t) noexcept;

  private:
    static QzDate fromUtcFields(int year, int month, int day, int hour, int minute,
                                int second) noexcept;

    int64_t count = 0;
};
