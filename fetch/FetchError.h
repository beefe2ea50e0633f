#pragma once
// The fetch library's error state: the category and text of the last
// failure, the tables that map protocol and resolver codes to them, and the
// diagnostics line on standard error. Nothing in the library throws; every
// failing call sets the state before it returns, and a success leaves it as
// it was.
#include <span>

// The categories of fetchLastErrCode.
namespace FetchErr {
constexpr int Aborted = 1;       // transfer aborted, connection reset
constexpr int Auth = 2;          // authorisation needed or refused
constexpr int Down = 3;          // server down, connection refused
constexpr int Exists = 4;        // already exists
constexpr int Full = 5;          // storage full
constexpr int Info = 6;          // an informational reply
constexpr int Memory = 7;        // out of memory
constexpr int Moved = 8;         // moved (a redirect not followed)
constexpr int Network = 9;       // network and address errors
constexpr int Ok = 10;           // success
constexpr int Protocol = 11;     // syntax, not implemented, unparsable reply
constexpr int Resolve = 12;      // host lookup failed
constexpr int Server = 13;       // server-side failure
constexpr int Temporary = 14;    // try again later
constexpr int Timeout = 15;      // time-out
constexpr int Unavailable = 16;  // missing or forbidden file
constexpr int Unknown = 17;
constexpr int BadUrl = 18;
}  // namespace FetchErr

// One row of an error table. A table's last row has the code -1 and serves
// every code that no earlier row holds.
struct FetchErrorEntry {
    int code;
    int category;
    char const* text;
};

// The codes of the URL table.
namespace FetchUrlErr {
constexpr int Malformed = 1;  // also: a part too long for its field, or holding CR, LF or NUL
constexpr int BadScheme = 2;  // no default port, or a redirect to another scheme
constexpr int BadPort = 3;
}  // namespace FetchUrlErr

// The code of a reply that cannot be parsed, in the FTP and HTTP tables.
constexpr int kFetchProtocolError = 999;

extern int fetchLastErrCode;
extern char fetchLastErrString[256];

namespace qzfetch {

extern std::span<FetchErrorEntry const> const kUrlErrors;
// Keyed by the result codes of getaddrinfo.
extern std::span<FetchErrorEntry const> const kResolverErrors;

// The state from the first row with this code, or from the table's -1 row.
void _fetch_seterr(std::span<FetchErrorEntry const> table, int code);
// The state from errno: its category and the system's text.
void _fetch_syserr();
// The formatted text and a line feed on standard error; never the state.
void _fetch_info(char const* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qzfetch
