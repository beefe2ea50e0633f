#pragma once
// Points in time (QzDate: signed 64-bit seconds since 1970-01-01 UTC, 0 = not
// set) and durations (QzDateSpan), with the conversions to MS-DOS date and
// time words, Windows FILETIME, time_t, broken-down time and ASN.1 time.
#include <cstdint>
#include <ctime>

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
    QzDateSpan(short days, short hours, short minutes, short seconds) noexcept;
    void setSpan(long long seconds) noexcept { span = seconds; }
    void setSpan(short days, short hours, short minutes, short seconds) noexcept;

    long long getTotalSeconds() const noexcept { return span; }
    long long getTotalMinutes() const noexcept { return span / 60; }
    long long getTotalHours() const noexcept { return span / 3600; }
    long long getDays() const noexcept { return span / 86400; }
    int32_t getHours() const noexcept;
    int32_t getMinutes() const noexcept;
    int32_t getSeconds() const noexcept;

private:
    int64_t span = 0;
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
    // Calendar fields taken as UTC.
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
    time_t getStdTime() const noexcept { return static_cast<time_t>(count); }
    long long getStdTime64() const noexcept { return count; }
    uint32_t getDosDateTime() const noexcept;
    uint16_t getDosDate() const noexcept { return static_cast<uint16_t>(getDosDateTime() >> 16); }
    uint16_t getDosTime() const noexcept { return static_cast<uint16_t>(getDosDateTime()); }
    _FILETIME getFileTime() const noexcept;
    bool getGmtTm(tm* out) const noexcept;
    bool getLocalTm(tm* out) const noexcept;
    void shiftToLocal() noexcept;
    void shiftToGMT() noexcept;

    static time_t fileTimeToStdTime(_FILETIME const& ft) noexcept;
    static long long fileTimeToStdTime64(_FILETIME const& ft) noexcept;
    static _FILETIME stdTimeToFileTime(int const& t) noexcept;
    static _FILETIME stdTimeToFileTime(long long const& t) noexcept;

private:
    int64_t count = 0;
};
