#pragma once
// The small parsers of option values that recur (sizes with a unit, network
// addresses, owners, dates) and the fixed-style date and time texts. Each
// parser answers a message code (0 taken, 5 refused, 23 too long) that its
// caller reports; none reports by itself but the owner parser.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "foundation/object/QzDate.h"
#include "foundation/object/QzString.h"

// A decimal number with an optional unit B, K, M, G or T (characters after
// the unit are not read). An empty text is 0. 5 for another unit and for a
// size that does not fit in 64 bits.
unsigned int qzParseSize(char const* text, uint64_t& size);

// Leading decimal digits of text as a number of at most max; false when
// there are none, when a character other than a digit follows and
// digitsOnly is asked, or when the number exceeds max (never wrapped).
bool qzParseNumber(char const* text, uint64_t max, uint64_t& value, bool digitsOnly);

// Octal digits only, at most max.
bool qzParseOctal(char const* text, uint64_t max, uint64_t& value);

// [user[:password[:auth]]@]server[:port][,extra][/path]; parts are cut to
// 260 characters.
struct QzAddress {
    std::string user;
    std::string password;
    std::string server;
    std::string path;
    int32_t port = 0;
    bool portGiven = false;  // text stood after the server's colon
    std::string auth;
    std::string extra;
};
namespace QzAddressNeeds {
constexpr uint16_t Server = 0x1;
constexpr uint16_t User = 0x2;
constexpr uint16_t Password = 0x4;
constexpr uint16_t Path = 0x8;
}  // namespace QzAddressNeeds
// 5 when a required part is empty (after every part was stored).
unsigned int qzSplitUserServerPath(char const* text, QzAddress& out, uint16_t required);
// 23 for a text over 260 characters (nothing parsed), else the split.
unsigned int qzParseUserServerPath(char const* text, QzAddress& out, uint16_t required);

// user, user:group or :group by name or number.
struct QzOwner {
    bool hasUid = false;
    bool hasGid = false;
    uid_t uid = 0;
    gid_t gid = 0;
};
// Fills owner from text; a part that is neither a known name nor a number
// gives warning 345 (user) or 346 (group) and leaves that part unset.
void qzParseOwner(char const* text, QzOwner& owner);

// Six or eight digits in the given field order (0 month-day-year, 1
// day-month-year, 2 year-month-day); a two-digit year below 81 is 20xx.
// No text: today at local midnight. The date is local time. 5 for a wrong
// length, a non-digit, a century below 19 or a day the month does not
// have (February 30, April 31).
unsigned int qzReadDate(char const* text, uint32_t order, QzDate& date);

// The fixed-style texts: "%m/%d/%Y" or "%A, %B %d, %Y"; a 12-hour clock
// with "a" or "p" ("--/--/----", "--:--:-- ", "--:-- " for a date that has
// no local time).
QzString qzFixedDateText(QzDate const& date, bool longForm);
QzString qzFixedTimeText(QzDate const& date, bool seconds);
