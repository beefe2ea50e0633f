// The HTTP status table and the reply head's parsers.
#include "fetch/HttpReply.h"

#include <locale.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <ctime>

namespace qzfetch {

namespace {

constexpr FetchErrorEntry kHttpRows[] = {
    {100, FetchErr::Ok, "Continue"},
    {101, FetchErr::Ok, "Switching Protocols"},
    {200, FetchErr::Ok, "OK"},
    {201, FetchErr::Ok, "Created"},
    {202, FetchErr::Ok, "Accepted"},
    {203, FetchErr::Info, "Non-Authoritative Information"},
    {204, FetchErr::Ok, "No Content"},
    {205, FetchErr::Ok, "Reset Content"},
    {206, FetchErr::Ok, "Partial Content"},
    {300, FetchErr::Moved, "Multiple Choices"},
    {301, FetchErr::Moved, "Moved Permanently"},
    {302, FetchErr::Moved, "Moved Temporarily"},
    {303, FetchErr::Moved, "See Other"},
    {304, FetchErr::Ok, "Not Modified"},
    {305, FetchErr::Info, "Use Proxy"},
    {307, FetchErr::Moved, "Temporary Redirect"},
    {400, FetchErr::Protocol, "Bad Request"},
    {401, FetchErr::Auth, "Unauthorized"},
    {402, FetchErr::Auth, "Payment Required"},
    {403, FetchErr::Auth, "Forbidden"},
    {404, FetchErr::Unavailable, "Not Found"},
    {405, FetchErr::Protocol, "Method Not Allowed"},
    {406, FetchErr::Protocol, "Not Acceptable"},
    {407, FetchErr::Auth, "Proxy Authentication Required"},
    {408, FetchErr::Timeout, "Request Time-out"},
    {409, FetchErr::Exists, "Conflict"},
    {410, FetchErr::Unavailable, "Gone"},
    {411, FetchErr::Protocol, "Length Required"},
    {412, FetchErr::Server, "Precondition Failed"},
    {413, FetchErr::Protocol, "Request Entity Too Large"},
    {414, FetchErr::Protocol, "Request-URI Too Large"},
    {415, FetchErr::Protocol, "Unsupported Media Type"},
    {416, FetchErr::Unavailable, "Requested Range Not Satisfiable"},
    {417, FetchErr::Server, "Expectation Failed"},
    {500, FetchErr::Server, "Internal Server Error"},
    {501, FetchErr::Protocol, "Not Implemented"},
    {502, FetchErr::Server, "Bad Gateway"},
    {503, FetchErr::Temporary, "Service Unavailable"},
    {504, FetchErr::Timeout, "Gateway Time-out"},
    {505, FetchErr::Protocol, "HTTP Version not supported"},
    {FetchHttpErr::BodyTooLarge, FetchErr::Protocol, "Reply body larger than allowed"},
    {FetchHttpErr::BodyCutShort, FetchErr::Aborted, "Reply body shorter than announced"},
    {kFetchProtocolError, FetchErr::Protocol, "Protocol error"},
    {-1, FetchErr::Unknown, "Unknown HTTP error"},
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool protocolError() {
    _fetch_seterr(kHttpErrors, kFetchProtocolError);
    return false;
}

// Decimal digits at the front of text into value, advancing text: false
// when there are none; overflow set when they do not fit 63 bits.
bool takeNumber(std::string_view& text, int64_t& value, bool& overflow) {
    size_t count = 0;
    value = 0;
    while (count < text.size() && isDigit(text[count])) {
        int const digit = text[count] - '0';
        // Testing before the multiplication keeps value from overflowing. With value at
        // 922337203685477580 a digit 7 still fits and gives INT64_MAX, while an 8 sets overflow.
        // After that value stays put but the digits are still consumed, so the caller finds text
        // just behind the number.
        if (value > (INT64_MAX - digit) / 10) overflow = true;
        if (!overflow) value = value * 10 + digit;
        ++count;
    }
    text.remove_prefix(count);
    return count > 0;
}

bool consume(std::string_view& text, std::string_view prefix, bool anyCase) {
    // Also keeps strncasecmp, which knows nothing of the view's end, from reading past it. On a
    // mismatch text is left as it was, so callers can try one prefix after another.
    if (text.size() < prefix.size()) return false;
    bool const match = anyCase ? strncasecmp(text.data(), prefix.data(), prefix.size()) == 0
                               : text.starts_with(prefix);
    if (match) text.remove_prefix(prefix.size());
    return match;
}

// "bytes first-last/total" or "bytes */total"; a range that does not
// agree with itself is ignored, numbers that do not fit are an error.
bool applyContentRange(std::string_view value, HttpReplyHead& head) {
    if (!consume(value, "bytes ", true)) return true;
    bool overflow = false;
    int64_t first = -1;
    int64_t last = -1;
    int64_t total = 0;
    if (!consume(value, "*", false)) {
        if (!takeNumber(value, first, overflow) || !consume(value, "-", false) ||
            !takeNumber(value, last, overflow))
            return overflow ? protocolError() : true;
    }
    if (!consume(value, "/", false) || !takeNumber(value, total, overflow) || !value.empty())
        return overflow ? protocolError() : true;
    if (overflow || total > INT32_MAX) return protocolError();
    if (first >= 0 && (first > last || last - first + 1 > total)) return true;
    head.rangeLength = first < 0 ? 0 : last - first + 1;
    head.offset = first;
    head.size = total;
    return true;
}

void applyLastModified(std::string const& value, HttpReplyHead& head) {
    // strptime reads %a and %b in the current locale, while HTTP dates use English names. The
    // locale is built once, on the first call, and kept.
    static locale_t const cLocale = newlocale(LC_TIME_MASK, "C", nullptr);
    if (!cLocale) return;
    // uselocale changes the calling thread alone. The previous locale must be back in place before
    // the returns below.
    locale_t const previous = uselocale(cLocale);
    std::tm broken{};
    char const* const end = strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &broken);
    uselocale(previous);
    if (!end) return;
    // timegm takes the fields as UTC, where mktime would apply the local zone: "Sun, 06 Nov 1994
    // 08:49:37 GMT" gives 784111777. A failure, or a date outside 32 bits such as one in 2040,
    // leaves mtime as it was.
    time_t const seconds = timegm(&broken);
    if (seconds != static_cast<time_t>(-1) && seconds >= INT32_MIN && seconds <= INT32_MAX)
        head.mtime = static_cast<int32_t>(seconds);
}

// 300 is left out although the table classes it as Moved too, so a Location sent with it is not
// kept.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307;
}

}  // namespace

std::span<FetchErrorEntry const> const kHttpErrors{kHttpRows};

int httpParseStatusLine(std::string_view line) {
    if (!consume(line, "HTTP", false)) return -1;
    // consume shortens line as it matches, so the order matters: a version is tried only once "/"
    // has been taken off. "HTTP/2 200" gives -1, while "HTTP 200" passes.
    if (consume(line, "/", false) && !consume(line, "1.0", false) && !consume(line, "1.1", false))
        return -1;
    // The size test comes first to cover the three index reads. A fourth character must be blank,
    // so "2000" is refused rather than read as 200.
    if (!consume(line, " ", false) || line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) ||
        !isDigit(line[2]) || (line.size() > 3 && !isBlank(line[3])))
        return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

bool httpApplyHeader(std::string_view line, HttpReplyHead& head) {
    size_t const colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    std::string_view const name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    // Only leading blanks go here. Trailing ones must be off already, as httpReadHeaders sees to,
    // or "chunked " and "12 " would fail the exact tests below.
    while (!value.empty() && isBlank(value[0]))
        value.remove_prefix(1);
    // The lengths are compared first because strncasecmp over name.size() bytes alone would take
    // "Content" for "Content-Length".
    auto is = [&](char const* known) {
        return name.size() == std::strlen(known) &&
               strncasecmp(name.data(), known, name.size()) == 0;
    };
    if (is("Content-Length")) {
        std::string_view digits = value;
        int64_t length = 0;
        bool overflow = false;
        takeNumber(digits, length, overflow);
        if (!digits.empty()) return true;  // not a number: no length
        if (overflow) return protocolError();
        head.contentLength = length;
    } else if (is("Content-Range")) {
        return applyContentRange(value, head);
    } else if (is("Last-Modified")) {
        applyLastModified(std::string(value), head);
    } else if (is("Location")) {
        // head.status must be set by now, so httpReadStatus has to run before httpReadHeaders on
        // the same head. With the default 0 the header is ignored.
        if (isRedirect(head.status)) {
            head.hasLocation = true;
            head.location = value;
        }
    } else if (is("Transfer-Encoding")) {
        head.chunked = value.size() == 7 && strncasecmp(value.data(), "chunked", 7) == 0;
    }
    return true;
}

bool httpParseChunkSize(std::string_view line, uint64_t& size) {
    if (line.size() < 2 || !std::isxdigit(static_cast<unsigned char>(line[0]))) return false;
    size = 0;
    size_t i = 0;
    for (; i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); ++i) {
        // A size above this has some of its top four bits in use, and the shift would lose them.
        // Sixteen digits "f" pass and one more fails; leading zeros cost nothing.
        if (size > (UINT64_MAX >> 4)) return false;
        char const c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
        // "1a" gives 1, then 1 << 4 | 10 = 26.
        size = size << 4 | static_cast<uint64_t>(isDigit(c) ? c - '0' : c - 'a' + 10);
    }
    // "1a;x" is thus 26 and "1ag" is refused. size has been written in both cases, so callers must
    // go by the result.
    return i == line.size() || isBlank(line[i]) || line[i] == ';';
}

int httpReadStatus(FetchConnection& connection, FetchDeadline const& deadline,
                   HttpReplyHead& head) {
    if (_fetch_getln(connection, deadline) < 0) {
        _fetch_line_error(kHttpErrors);
        return -1;
    }
    int const status = httpParseStatusLine({connection.line.data(), connection.lineLength});
    if (status < 0) {
        _fetch_seterr(kHttpErrors, kFetchProtocolError);
        return -1;
    }
    connection.replyCode = status;
    head.status = status;
    return 0;
}

int httpReadHeaders(FetchConnection& connection, FetchDeadline const& deadline,
                    HttpReplyHead& head) {
    for (;;) {
        if (_fetch_getln(connection, deadline) < 0) {
            _fetch_line_error(kHttpErrors);
            return -1;
        }
        std::string_view line(connection.line.data(), connection.lineLength);
        // Takes off whatever line ending is there along with other trailing blanks, so a line of
        // nothing but white space ends the head too.
        while (!line.empty() && isBlank(line.back()))
            line.remove_suffix(1);
        if (line.empty()) return 0;
        if (!httpApplyHeader(line, head)) return -1;
    }
}

}  // namespace qzfetch
