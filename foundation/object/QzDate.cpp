#include "foundation/object/QzDate.h"

#include <openssl/asn1.h>

#include <new>

#include "foundation/object/QzObjBase.h"

namespace {

// The memo that serves the MS-DOS conversions of this thread, if any.
thread_local QzDosDateMemo* t_dosDateMemo = nullptr;

// A memo keeps a day only when the offset is the same this long before and
// after it, probed at this step: every change of offset since 1980 that set
// the clock back did so by less, and no two changes came that close. So the
// day has 24 hours, no instant of it has a twin in a repeated hour, and
// mktime has but one answer for it: the start of the day plus the clock.
constexpr int64_t kMemoClearance = 4 * 3600;
constexpr int64_t kMemoProbeStep = 3600;
constexpr int64_t kDaySeconds = 86400;
static_assert(kMemoClearance % kMemoProbeStep == 0 && kDaySeconds % kMemoProbeStep == 0,
              "the probes of neighbouring days fall on one grid");

// Whether local time l reads exactly as the words, field by field: not so
// for words that mktime normalises, nor in a skipped hour.
bool readsAsDosWords(tm const& l, unsigned short dosDate, unsigned short dosTime) noexcept {
    return l.tm_sec == (dosTime & 0x1F) * 2 && l.tm_min == ((dosTime >> 5) & 0x3F) &&
           l.tm_hour == dosTime >> 11 && l.tm_mday == (dosDate & 0x1F) &&
           l.tm_mon == ((dosDate >> 5) & 0x0F) - 1 && l.tm_year == (dosDate >> 9) + 80;
}

// 1601-01-01 to 1970-01-01 in 100-ns intervals (11644473600 s * 10^7).
constexpr uint64_t kFileTimeEpoch = 116444736000000000ull;
constexpr uint64_t kFileTimePerSecond = 10000000ull;

// The ends of the DOS range: 1980-01-01 00:00:00 and 2107-12-31 23:59:58.
constexpr uint32_t kDosFirst = (0x0021u << 16) | 0x0000u;
constexpr uint32_t kDosLast =
    (((127u << 9) | (12u << 5) | 31u) << 16) | ((23u << 11) | (59u << 5) | 29u);

// Two's-complement wrapping on the count, without signed overflow.
// a / b rounded down, for b > 0.
int64_t floorDiv(int64_t a, int64_t b) noexcept {
    int64_t const q = a / b;
    return q * b > a ? q - 1 : q;
}

// The proleptic Gregorian date of a count of days since 1970-01-01 (the
// era arithmetic of a 400-year cycle of 146,097 days, counted from March so
// that the leap day ends a year).
void civilFromDays(int64_t days, int& year, unsigned int& month, unsigned int& day) noexcept {
    int64_t const z = days + 719468;
    int64_t const era = floorDiv(z, 146097);
    auto const doe = static_cast<unsigned int>(z - era * 146097);                    // [0, 146096]
    unsigned int const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    unsigned int const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    unsigned int const mp = (5 * doy + 2) / 153;                                     // [0, 11]
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

int64_t wrapAdd(int64_t a, int64_t b) noexcept {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapSub(int64_t a, int64_t b) noexcept {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// mktime / timegm of t into out. Both report failure as -1, which is also the
// count of 1969-12-31 23:59:59 UTC; they set tm_wday only on success.
bool fromTm(tm& t, bool utc, int64_t& out) noexcept {
    t.tm_wday = -1;
    time_t const r = utc ? timegm(&t) : mktime(&t);
    if (r == static_cast<time_t>(-1) && t.tm_wday == -1) return false;
    out = r;
    return true;
}

bool isLeapYear(int year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) noexcept {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads an ASN.1 time's digits at fixed positions, never past its length
// (the data need not be NUL-terminated).
class DigitReader {
  public:
    DigitReader(unsigned char const* data, size_t length) noexcept : data(data), length(length) {}

    size_t size() const noexcept { return length; }
    // The character at pos, or 0 at and beyond the end.
    unsigned char at(size_t pos) const noexcept { return pos < length ? data[pos] : 0; }
    // n decimal digits at pos into value; false when short or not all digits.
    bool number(size_t pos, size_t n, int& value) const noexcept {
        if (pos > length || n > length - pos) return false;
        int v = 0;
        for (size_t i = pos; i < pos + n; ++i) {
            if (data[i] < '0' || data[i] > '9') return false;
            v = v * 10 + (data[i] - '0');
        }
        value = v;
        return true;
    }

  private:
    unsigned char const* data;
    size_t length;
};

}  // namespace

// ---- QzDateSpan ---------------------------------------------------------

QzDateSpan::QzDateSpan(short days, short hours, short minutes, short seconds) noexcept {
    setSpan(days, hours, minutes, seconds);
}

void QzDateSpan::setSpan(short days, short hours, short minutes, short seconds) noexcept {
    // Fits easily: |result| < 32768 * 25 * 61 * 61 * 60.
    span = ((int64_t{hours} + int64_t{days} * 24) * 60 + minutes) * 60 + seconds;
}

// Each part lies within (-24, 24) or (-60, 60), so 32 bits hold it exactly.
int32_t QzDateSpan::getHours() const noexcept {
    return static_cast<int32_t>(span / 3600 - (span / 86400) * 24);
}
int32_t QzDateSpan::getMinutes() const noexcept {
    return static_cast<int32_t>(span / 60 - (span / 3600) * 60);
}
int32_t QzDateSpan::getSeconds() const noexcept {
    return static_cast<int32_t>(span - (span / 60) * 60);
}

// ---- QzDosDateMemo ---------------------------------------------------------

QzDosDateMemo::QzDosDateMemo() noexcept : serving(t_dosDateMemo == nullptr) {
    if (serving) t_dosDateMemo = this;
}

QzDosDateMemo::~QzDosDateMemo() {
    if (serving) t_dosDateMemo = nullptr;
}

bool QzDosDateMemo::localFields(int64_t count, tm& out) noexcept {
    QzDosDateMemo const* const memo = t_dosDateMemo;
    // Far outside the MS-DOS years: nothing kept, and no overflow below.
    constexpr int64_t kReach = int64_t{1} << 40;
    if (!memo || !memo->days || count < -kReach || count > kReach) return false;
    for (unsigned int i = 0; i < memo->offsetCount; ++i) {
        int64_t const local = count + memo->offsets[i];
        int64_t const dayNumber = floorDiv(local, kDaySeconds);
        int64_t const clock = local - dayNumber * kDaySeconds;
        int year = 0;
        unsigned int month = 0, day = 0;
        civilFromDays(dayNumber, year, month, day);
        if (year < 1980 || year > 2107) continue;
        auto const dosDate = static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
        Day const& kept = memo->days[dosDate % kDays];
        // The day kept under this offset starts where the offset puts it:
        // then the offset is the day's own, through the whole day.
        if (kept.key != dosDate || kept.start != count - clock) continue;
        out = tm{};
        out.tm_year = year - 1900;
        out.tm_mon = static_cast<int>(month) - 1;
        out.tm_mday = static_cast<int>(day);
        out.tm_hour = static_cast<int>(clock / 3600);
        out.tm_min = static_cast<int>(clock / 60 % 60);
        out.tm_sec = static_cast<int>(clock % 60);
        return true;
    }
    return false;
}

// Only words whose fields are in range read as they are; the others are
// normalised by mktime and take the full road.
bool QzDosDateMemo::lookup(unsigned short dosDate, unsigned short dosTime,
                           int64_t& count) const noexcept {
    if (!days || dosDate == 0) return false;
    Day const& day = days[dosDate % kDays];
    unsigned int const hour = dosTime >> 11, minute = (dosTime >> 5) & 0x3F,
                       second = (dosTime & 0x1F) * 2;
    if (day.key != dosDate || hour > 23 || minute > 59 || second > 59) return false;
    count = day.start + hour * 3600 + minute * 60 + second;
    return true;
}

void QzDosDateMemo::remember(unsigned short dosDate, unsigned short dosTime,
                             int64_t count) noexcept {
    if (dosDate == 0) return;
    if (days && days[dosDate % kDays].key == dosDate) return;
    time_t const t = count;
    tm l{};
    if (localtime_r(&t, &l) == nullptr || !readsAsDosWords(l, dosDate, dosTime)) return;
    int64_t const start = count - l.tm_hour * 3600 - l.tm_min * 60 - l.tm_sec;
    auto const offset = static_cast<int32_t>(l.tm_gmtoff);
    // A neighbouring day kept with the same offset had the probes of its own
    // window answer that offset, and the windows overlap by twice the
    // clearance on the same hourly grid (both start at a local midnight of
    // one offset): those probes are not asked again.
    int64_t first = start - kMemoClearance;
    int64_t last = start + kDaySeconds + kMemoClearance;
    if (days) {
        int64_t const dayNumber = floorDiv(start + offset, kDaySeconds);
        if (keepsDay(dayNumber - 1, offset)) first = start + kMemoClearance + kMemoProbeStep;
        if (keepsDay(dayNumber + 1, offset))
            last = start + kDaySeconds - kMemoClearance - kMemoProbeStep;
    }
    for (int64_t probe = first; probe <= last; probe += kMemoProbeStep) {
        time_t const at = probe;
        tm p{};
        if (localtime_r(&at, &p) == nullptr || p.tm_gmtoff != l.tm_gmtoff) return;
    }
    if (!days) {
        days.reset(new (std::nothrow) Day[kDays]);
        if (!days) return;
    }
    days[dosDate % kDays] = Day{dosDate, offset, start};
    bool known = false;
    for (unsigned int i = 0; i < offsetCount; ++i)
        known |= offsets[i] == offset;
    if (!known && offsetCount < kOffsets) offsets[offsetCount++] = offset;
}

bool QzDosDateMemo::keepsDay(int64_t dayNumber, int32_t offset) const noexcept {
    int year = 0;
    unsigned int month = 0, day = 0;
    civilFromDays(dayNumber, year, month, day);
    if (year < 1980 || year > 2107) return false;
    auto const dosDate = static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
    Day const& kept = days[dosDate % kDays];
    return kept.key == dosDate && kept.offset == offset &&
           kept.start == dayNumber * kDaySeconds - offset;
}

// ---- QzDate: construction ------------------------------------------------

// No field is range-checked: mktime normalises (the date word 0 is
// 1979-11-30 00:00 local).
QzDate::QzDate(unsigned short dosDate, unsigned short dosTime) noexcept {
    QzDosDateMemo* const memo = t_dosDateMemo;
    int64_t c = 0;
    if (memo && memo->lookup(dosDate, dosTime, c)) {
        count = c;
        return;
    }
    tm t{};
    t.tm_sec = (dosTime & 0x1F) * 2;
    t.tm_min = (dosTime >> 5) & 0x3F;
    t.tm_hour = dosTime >> 11;
    t.tm_mday = dosDate & 0x1F;
    t.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    t.tm_year = (dosDate >> 9) + 80;
    t.tm_isdst = -1;
    count = fromTm(t, false, c) ? c : 0;
    if (memo && count != 0) memo->remember(dosDate, dosTime, count);
}

QzDate::QzDate(_FILETIME const& ft) noexcept : count(fileTimeToStdTime64(ft)) {}

QzDate& QzDate::operator=(_FILETIME const& ft) noexcept {
    count = fileTimeToStdTime64(ft);
    return *this;
}

QzDate::QzDate(short year, short month, short day, short hour, short minute,
               short second) noexcept {
    QZ_ASSERT(day >= 1 && day <= 31);
    QZ_ASSERT(month >= 1 && month <= 12);
    QZ_ASSERT(year >= 1900);
    count = fromUtcFields(year, month, day, hour, minute, second).count;
}

QzDate QzDate::fromUtcFields(int year, int month, int day, int hour, int minute,
                             int second) noexcept {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    QzDate d;
    int64_t c = 0;
    if (fromTm(t, true, c)) d.count = c;
    return d;
}

QzDate QzDate::currentTime() noexcept {
    QzDate d;
    d.count = time(nullptr);
    return d;
}

clock_t QzDate::currentTickCount() noexcept {
    return clock();
}

// UTCTime (type 23): YYMMDDhhmmss, yy < 50 is 20yy. Any other type:
// GeneralizedTime YYYYMMDDhhmmss. Then an optional fraction (skipped), then
// "Z", the end, or a differential +hhmm / -hhmm (read as local time at that
// offset). Every field is checked; what fails gives 0.
QzDate QzDate::convertASN1ToQzDate(asn1_string_st const* time) noexcept {
    if (time == nullptr) return QzDate();
    unsigned char const* data = ASN1_STRING_get0_data(time);
    int const length = ASN1_STRING_length(time);
    if (data == nullptr || length <= 0) return QzDate();
    DigitReader const in(data, static_cast<size_t>(length));

    bool const utcTime = ASN1_STRING_type(time) == V_ASN1_UTCTIME;
    int year = 0;
    size_t pos = 0;
    if (utcTime) {
        if (!in.number(0, 2, year)) return QzDate();
        year += year < 50 ? 2000 : 1900;
        pos = 2;
    } else {
        if (!in.number(0, 4, year)) return QzDate();
        pos = 4;
    }
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!in.number(pos, 2, month) || !in.number(pos + 2, 2, day) || !in.number(pos + 4, 2, hour) ||
        !in.number(pos + 6, 2, minute) || !in.number(pos + 8, 2, second))
        return QzDate();
    if (year < 1970) return QzDate();
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return QzDate();
    pos += 10;

    if (in.at(pos) == '.') {
        // Fractional seconds never count.
        do {
            ++pos;
        } while (pos < in.size() && in.at(pos) != 'Z' && in.at(pos) != '+' && in.at(pos) != '-');
    }
    unsigned char const zone = in.at(pos);
    if (zone == '+' || zone == '-') {
        int zoneHours = 0, zoneMinutes = 0;
        if (!in.number(pos + 1, 2, zoneHours) || !in.number(pos + 3, 2, zoneMinutes) ||
            zoneHours > 23 || zoneMinutes > 59)
            return QzDate();
        int const sign = zone == '+' ? -1 : 1;
        hour += sign * zoneHours;
        minute += sign * zoneMinutes;
    }
    // Fields out of range after the differential (hour -1, minute 60) are
    // normalised by the conversion.
    return fromUtcFields(year, month, day, hour, minute, second);
}

// ---- QzDate: arithmetic --------------------------------------------------

QzDateSpan QzDate::operator-(QzDate other) const noexcept {
    return QzDateSpan(static_cast<long long>(wrapSub(count, other.count)));
}

QzDate QzDate::operator-(QzDateSpan span) const noexcept {
    QzDate d(*this);
    d -= span;
    return d;
}

QzDate QzDate::operator+(QzDateSpan span) const noexcept {
    QzDate d(*this);
    d += span;
    return d;
}

QzDate& QzDate::operator+=(QzDateSpan span) noexcept {
    count = wrapAdd(count, span.getTotalSeconds());
    return *this;
}

QzDate& QzDate::operator-=(QzDateSpan span) noexcept {
    count = wrapSub(count, span.getTotalSeconds());
    return *this;
}

// ---- QzDate: conversions out ---------------------------------------------

uint32_t QzDate::getDosDateTime() const noexcept {
    time_t const t = count;
    tm l{};
    // localtime_r fails only for counts whose year overflows an int.
    if (localtime_r(&t, &l) == nullptr) return count < 0 ? kDosFirst : kDosLast;
    // The year field holds 1980 + 0..127; outside that the nearest end is
    // stored rather than a year that wraps around.
    if (l.tm_year < 80) return kDosFirst;
    if (l.tm_year > 80 + 127) return kDosLast;
    uint32_t const date = (static_cast<uint32_t>(l.tm_year - 80) << 9) |
                          (static_cast<uint32_t>(l.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(l.tm_mday);
    // A leap second 60 gives the field 30, which reads back as the next minute.
    uint32_t const dosTime = (static_cast<uint32_t>(l.tm_hour) << 11) |
                             (static_cast<uint32_t>(l.tm_min) << 5) |
                             static_cast<uint32_t>(l.tm_sec / 2);
    return (date << 16) | dosTime;
}

_FILETIME QzDate::getFileTime() const noexcept {
    return stdTimeToFileTime(static_cast<long long>(count));
}

bool QzDate::getGmtTm(tm* out) const noexcept {
    if (out == nullptr) return false;
    time_t const t = count;
    return gmtime_r(&t, out) != nullptr;
}

bool QzDate::getLocalTm(tm* out) const noexcept {
    if (out == nullptr) return false;
    time_t const t = count;
    return localtime_r(&t, out) != nullptr;
}

// The offset is the one localtime_r finds in force at this instant, daylight
// saving included; the instant is the local reading of the fields, so this is
// exact also in the hours next to a change of offset.
void QzDate::shiftToLocal() noexcept {
    time_t const t = count;
    tm l{};
    if (localtime_r(&t, &l) == nullptr) {
        count = 0;
        return;
    }
    count = wrapAdd(count, l.tm_gmtoff);
}

void QzDate::shiftToGMT() noexcept {
    time_t const t = count;
    tm g{};
    int64_t c = 0;
    if (gmtime_r(&t, &g) == nullptr) {
        count = 0;
        return;
    }
    g.tm_isdst = -1;
    count = fromTm(g, false, c) ? c : 0;
}

time_t QzDate::fileTimeToStdTime(_FILETIME const& ft) noexcept {
    return static_cast<time_t>(fileTimeToStdTime64(ft));
}

// At or before 1970 gives 0; the sub-second part is dropped.
long long QzDate::fileTimeToStdTime64(_FILETIME const& ft) noexcept {
    uint64_t const value = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    if (value <= kFileTimeEpoch) return 0;
    // At most 2^64 / 10^7, well inside a signed 64-bit count.
    return static_cast<long long>((value - kFileTimeEpoch) / kFileTimePerSecond);
}

_FILETIME QzDate::stdTimeToFileTime(int const& t) noexcept {
    return stdTimeToFileTime(static_cast<long long>(t));
}

// Two's-complement arithmetic: a negative count gives the FILETIME before 1970.
_FILETIME QzDate::stdTimeToFileTime(long long const& t) noexcept {
    uint64_t const value = static_cast<uint64_t>(t) * kFileTimePerSecond + kFileTimeEpoch;
    return _FILETIME{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}
