/*
 * Turns the text of option values into numbers, sizes, addresses, owner ids and dates, and formats
 * dates and times as fixed text. The number parsers check against their bound before they store a
 * result, and the address, owner and date parsers build on the same digit helpers. Refusals travel
 * back as a message code or false; only the owner parser raises its warnings itself, because one
 * unknown part must not stop the other from being looked up. Nothing is kept between calls, so the
 * parsers can be called in any order.
 */
#include "cli/OptionValues.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "console/Messages.h"
#include "foundation/text/QzTextFormat.h"

namespace {

constexpr size_t kMaxPart = 260;

std::string cut(std::string text) {
    if (text.size() > kMaxPart) text.resize(kMaxPart);
    return text;
}

// Compares against the ASCII range directly, so neither the locale nor a negative char value
// affects the answer.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// An empty text counts as not numeric, so callers need no separate check before reading digits.
bool allDigits(std::string const& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!isDigit(c)) return false;
    return true;
}

// month must be 1 to 12, since it indexes the table; qzReadDate checks it first. Century years are
// leap only when divisible by 400: February has 28 days in 1900 and 29 in 2000.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool const leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads length digits starting at at. It checks neither the bounds nor the characters, so the
// caller must have verified both, as qzReadDate does.
int field(char const* text, size_t at, size_t length) {
    int value = 0;
    for (size_t i = 0; i < length; ++i)
        value = value * 10 + (text[at + i] - '0');
    return value;
}

// A user or group by name in its database (the work buffer grown once when
// too small), else by number; warning code when it is neither.
template <class Entry, class Lookup, class Id>
void lookUpId(std::string const& name, Lookup lookup, Id Entry::*field, int warning, bool& has,
              Id& id) {
    // A part left out is no error: for ":staff" the user name is empty, so the user fields stay as
    // they were and no warning is raised.
    if (name.empty()) return;
    std::vector<char> work(4096);
    Entry entry{};
    Entry* found = nullptr;
    int rc = lookup(name.c_str(), &entry, work.data(), work.size(), &found);
    // ERANGE means the work buffer could not hold the entry's strings. If the larger one is too
    // small as well, the text is still tried as a number below.
    if (rc == ERANGE) {
        work.resize(8192);
        rc = lookup(name.c_str(), &entry, work.data(), work.size(), &found);
    }
    uint64_t number = 0;
    // The database comes before the number, so an account whose name is "1000" wins over the id
    // 1000. A missing entry is reported by a null found with rc 0, hence both tests.
    if (rc == 0 && found) {
        has = true;
        id = found->*field;
    } else if (allDigits(name) &&
               qzParseNumber(name.c_str(), std::numeric_limits<Id>::max(), number, true)) {
        has = true;
        id = static_cast<Id>(number);
    } else {
        reportWarning(warning, name.c_str(), true);
    }
}

}  // namespace

// value is written only on success, so a caller's default survives a refusal.
bool qzParseNumber(char const* text, uint64_t max, uint64_t& value, bool digitsOnly) {
    if (!text || !isDigit(*text)) return false;
    uint64_t number = 0;
    char const* p = text;
    for (; isDigit(*p); ++p) {
        uint64_t const digit = static_cast<uint64_t>(*p - '0');
        // Tests number * 10 + digit > max without computing it, as the product itself could wrap.
        // With max 255 and number 25, digit 5 gives the bound 25 and passes, while digit 6 gives
        // 24 and is refused.
        if (number > (max - digit) / 10) return false;
        number = number * 10 + digit;
    }
    if (digitsOnly && *p) return false;
    value = number;
    return true;
}

// The whole text must be octal, unlike qzParseNumber, which can stop at another character. "755"
// runs through 7, 61 and 493; value stays untouched on a refusal.
bool qzParseOctal(char const* text, uint64_t max, uint64_t& value) {
    if (!text || !*text) return false;
    uint64_t number = 0;
    for (char const* p = text; *p; ++p) {
        if (*p < '0' || *p > '7') return false;
        number = number * 8 + static_cast<uint64_t>(*p - '0');
        if (number > max) return false;
    }
    value = number;
    return true;
}

unsigned int qzParseSize(char const* text, uint64_t& size) {
    // Cleared first, so every refusal below leaves 0 rather than an old size.
    size = 0;
    if (!text || !*text) return 0;
    char const* p = text;
    uint64_t number = 0;
    for (; isDigit(*p); ++p) {
        uint64_t const digit = static_cast<uint64_t>(*p - '0');
        if (number > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return QzMsg::UnknownSubOption;
        number = number * 10 + digit;
    }
    // The unit becomes a left shift, so units are powers of 1024: "10K" is 10 << 10 = 10240. A
    // unit without digits is accepted and gives 0.
    unsigned int shift = 0;
    switch (*p) {
        case '\0':
        case 'B':
        case 'b':
            break;
        case 'K':
        case 'k':
            shift = 10;
            break;
        case 'M':
        case 'm':
            shift = 20;
            break;
        case 'G':
        case 'g':
            shift = 30;
            break;
        case 'T':
        case 't':
            shift = 40;
            break;
        default:
            return QzMsg::UnknownSubOption;
    }
    // A size whose unit carries it past 64 bits is refused, not wrapped.
    if (shift && number > (std::numeric_limits<uint64_t>::max() >> shift))
        return QzMsg::UnknownSubOption;
    // For T the bound above is 2^24 - 1, so 16777215T reaches this line and 16777216T does not.
    size = number << shift;
    return 0;
}

// "joe:pw:x@host:21,e/dir/a" gives user joe, password pw, auth x, server host, port 21, extra e
// and path "dir/a", without the slash that introduces it.
unsigned int qzSplitUserServerPath(char const* text, QzAddress& out, uint16_t required) {
    out = QzAddress{};
    std::string const value = text ? text : "";
    std::string serverPart = value;
    size_t const at = value.find('@');
    if (at != std::string::npos) {
        std::string const userPart = value.substr(0, at);
        size_t const colon = userPart.find(':');
        if (colon != std::string::npos) {
            out.user = userPart.substr(0, colon);
            std::string password = userPart.substr(colon + 1);
            // Only the first two colons separate; any later one stays part of auth.
            size_t const second = password.find(':');
            if (second != std::string::npos) {
                out.auth = password.substr(second + 1);
                password.resize(second);
            }
            out.password = password;
        } else {
            out.user = userPart;
        }
        serverPart = value.substr(at + 1);
    }
    // The state only moves forward, and a separator counts only where its part may still begin. A
    // comma or colon inside extra is therefore kept as text, and once the path starts every
    // character belongs to it.
    enum { Server, Port, Extra, Path } state = Server;
    std::string port;
    for (char c : serverPart) {
        if (state == Path) {
            out.path += c;
            continue;
        }
        if (c == '/') {
            state = Path;
            continue;
        }
        if (state == Server && c == ':') {
            state = Port;
            continue;
        }
        if ((state == Server || state == Port) && c == ',') {
            state = Extra;
            continue;
        }
        (state == Server ? out.server : state == Port ? port : out.extra) += c;
    }
    // Records that port text was present, even if it is no number: "host:abc" sets portGiven and
    // leaves port 0.
    out.portGiven = !port.empty();
    uint64_t number = 0;
    if (qzParseNumber(port.c_str(), 0x7fffffff, number, false))
        out.port = static_cast<int32_t>(number);
    out.user = cut(out.user);
    out.password = cut(out.password);
    out.server = cut(out.server);
    out.path = cut(out.path);
    out.auth = cut(out.auth);
    out.extra = cut(out.extra);
    if ((required & QzAddressNeeds::Server) && out.server.empty()) return QzMsg::UnknownSubOption;
    if ((required & QzAddressNeeds::User) && out.user.empty()) return QzMsg::UnknownSubOption;
    if ((required & QzAddressNeeds::Password) && out.password.empty())
        return QzMsg::UnknownSubOption;
    if ((required & QzAddressNeeds::Path) && out.path.empty()) return QzMsg::UnknownSubOption;
    return 0;
}

// The length is checked before the split, so a text that is too long leaves out as it was, whereas
// the split resets it at once. Within this limit no part is ever cut.
unsigned int qzParseUserServerPath(char const* text, QzAddress& out, uint16_t required) {
    if (text && std::strlen(text) > kMaxPart) return QzMsg::SubOptionTooLong;
    return qzSplitUserServerPath(text, out, required);
}

void qzParseOwner(char const* text, QzOwner& owner) {
    std::string const value = text ? text : "";
    size_t const colon = value.find(':');
    // Without a colon the count is npos, so the whole text is the user.
    std::string user = value.substr(0, colon);
    std::string group = colon == std::string::npos ? std::string() : value.substr(colon + 1);
    if (user.size() > 1023) user.resize(1023);
    if (group.size() > 1023) group.resize(1023);
    lookUpId<passwd>(user, getpwnam_r, &passwd::pw_uid, 345, owner.hasUid, owner.uid);
    // The local string group hides the system type of that name, so the template argument needs
    // the struct keyword.
    lookUpId<struct group>(group, getgrnam_r, &group::gr_gid, 346, owner.hasGid, owner.gid);
}

unsigned int qzReadDate(char const* text, uint32_t order, QzDate& date) {
    // Only a null text means today; an empty one has length 0 and is refused below.
    if (!text) {
        time_t const now = std::time(nullptr);
        tm local{};
        if (!localtime_r(&now, &local)) return QzMsg::UnknownSubOption;
        QzDate day(static_cast<short>(local.tm_year + 1900), static_cast<short>(local.tm_mon + 1),
                   static_cast<short>(local.tm_mday), 0, 0, 0);
        day.shiftToGMT();
        date = day;
        return 0;
    }
    size_t const length = std::strlen(text);
    if ((length != 6 && length != 8) || !allDigits(text)) return QzMsg::UnknownSubOption;
    size_t const yearLength = length == 8 ? 4 : 2;
    int year = 0, month = 0, day = 0;
    // Only the year varies in width, so in year-first order the later offsets depend on it:
    // "20241231" has its month at 4, "241231" at 2.
    switch (order) {
        case 1:  // day, month, year
            day = field(text, 0, 2);
            month = field(text, 2, 2);
            year = field(text, 4, yearLength);
            break;
        case 2:  // year, month, day
            year = field(text, 0, yearLength);
            month = field(text, yearLength, 2);
            day = field(text, yearLength + 2, 2);
            break;
        default:  // month, day, year
            month = field(text, 0, 2);
            day = field(text, 2, 2);
            year = field(text, 4, yearLength);
            break;
    }
    if (yearLength == 4) {
        if (year / 100 < 19) return QzMsg::UnknownSubOption;
    } else {
        // 80 becomes 2080 and 81 becomes 1981.
        year += year < 81 ? 2000 : 1900;
    }
    // Must precede the day check, which uses the month as a table index.
    if (month < 1 || month > 12) return QzMsg::UnknownSubOption;
    if (day < 1 || day > daysInMonth(year, month)) return QzMsg::UnknownSubOption;
    QzDate value(static_cast<short>(year), static_cast<short>(month), static_cast<short>(day), 0, 0,
                 0);
    // The fields were read as local midnight. date is assigned only after the shift, so a refused
    // text leaves it unchanged.
    value.shiftToGMT();
    date = value;
    return 0;
}

QzString qzFixedDateText(QzDate const& date, bool longForm) {
    tm local{};
    QzString out;
    if (!date.getLocalTm(&local)) {
        out = L"--/--/----";
        return out;
    }
    char buffer[100];
    size_t const n =
        std::strftime(buffer, sizeof buffer, longForm ? "%A, %B %d, %Y" : "%m/%d/%Y", &local);
    // strftime returns 0 when the text does not fit and leaves the buffer's contents undefined;
    // this terminator then makes the result empty.
    buffer[n] = 0;
    out = buffer;
    return out;
}

QzString qzFixedTimeText(QzDate const& date, bool seconds) {
    tm local{};
    QzString out;
    if (!date.getLocalTm(&local)) {
        // The placeholders are as wide as the real texts, 9 characters with seconds and 6 without,
        // so columns stay aligned.
        out = seconds ? L"--:--:-- " : L"--:-- ";
        return out;
    }
    unsigned int hour = static_cast<unsigned int>(local.tm_hour);
    wchar_t const* suffix = L"a";
    // Noon keeps its 12 and only takes "p"; later hours drop by 12, so 13:05 becomes " 1:05p",
    // with the hour padded to two places.
    if (hour == 12) {
        suffix = L"p";
    } else if (hour > 12) {
        hour -= 12;
        suffix = L"p";
    }
    unsigned int const minute = static_cast<unsigned int>(local.tm_min);
    unsigned int const second = static_cast<unsigned int>(local.tm_sec);
    if (seconds)
        qzTextFormat(nullptr, out, L"%1!2lu!:%2!02lu!:%3!02lu!%4!s!", hour, minute, second, suffix);
    else
        qzTextFormat(nullptr, out, L"%1!2lu!:%2!02lu!%3!s!", hour, minute, suffix);
    return out;
}
