// The FTP reply table, commands and replies on the control connection, and
// the reply parsers.
#include "fetch/FtpReply.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fetch/FetchURL.h"
#include "foundation/object/QzBuffer.h"

namespace qzfetch {

FtpTrace _ftp_print_cmd = nullptr;
FtpTrace _ftp_print_resp = nullptr;

namespace {

constexpr FetchErrorEntry kFtpRows[] = {
    {110, FetchErr::Ok, "Restart marker reply"},
    {120, FetchErr::Temporary, "Service ready in a few minutes"},
    {125, FetchErr::Ok, "Data connection already open; transfer starting"},
    {150, FetchErr::Ok, "File status okay; about to open data connection"},
    {200, FetchErr::Ok, "Command okay"},
    {202, FetchErr::Protocol, "Command not implemented, superfluous at this site"},
    {211, FetchErr::Info, "System status, or system help reply"},
    {212, FetchErr::Info, "Directory status"},
    {213, FetchErr::Info, "File status"},
    {214, FetchErr::Info, "Help message"},
    {215, FetchErr::Info, "Set system type"},
    {220, FetchErr::Ok, "Service ready for new user"},
    {221, FetchErr::Ok, "Service closing control connection"},
    {225, FetchErr::Ok, "Data connection open; no transfer in progress"},
    {226, FetchErr::Ok, "Requested file action successful"},
    {227, FetchErr::Ok, "Entering Passive Mode"},
    {229, FetchErr::Ok, "Entering Extended Passive Mode"},
    {230, FetchErr::Ok, "User logged in, proceed"},
    {250, FetchErr::Ok, "Requested file action okay, completed"},
    {257, FetchErr::Ok, "File/directory created"},
    {331, FetchErr::Auth, "User name okay, need password"},
    {332, FetchErr::Auth, "Need account for login"},
    {350, FetchErr::Ok, "Requested file action pending further information"},
    {421, FetchErr::Down, "Service not available, closing control connection"},
    {425, FetchErr::Network, "Can't open data connection"},
    {426, FetchErr::Aborted, "Connection closed; transfer aborted"},
    {450, FetchErr::Unavailable, "File unavailable (e.g., file busy)"},
    {451, FetchErr::Server, "Requested action aborted: local error in processing"},
    {452, FetchErr::Full, "Insufficient storage space in system"},
    {500, FetchErr::Protocol, "Syntax error, command unrecognized"},
    {501, FetchErr::Protocol, "Syntax error in parameters or arguments"},
    {502, FetchErr::Protocol, "Command not implemented"},
    {503, FetchErr::Protocol, "Bad sequence of commands"},
    {504, FetchErr::Protocol, "Command not implemented for that parameter"},
    {530, FetchErr::Auth, "Not logged in"},
    {532, FetchErr::Auth, "Need account for storing files"},
    {535, FetchErr::Protocol, "Bug in MediaHawk Video Kernel FTP server"},
    {550, FetchErr::Unavailable, "File unavailable (e.g., file not found, no access)"},
    {551, FetchErr::Protocol, "Requested action aborted. Page type unknown"},
    {552, FetchErr::Full, "Exceeded storage allocation"},
    {553, FetchErr::Exists, "File name not allowed"},
    {kFetchProtocolError, FetchErr::Protocol, "Protocol error"},
    {-1, FetchErr::Unknown, "Unknown FTP error"},
};

constexpr size_t kCommandLimit = 8192;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool startsWithCode(std::string_view line) {
    return line.size() >= 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]);
}

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// What follows the code and the character after it, blanks skipped.
std::string_view afterCode(std::string_view line) {
    line.remove_prefix(std::min<size_t>(4, line.size()));
    while (!line.empty() && isBlank(line[0]))
        line.remove_prefix(1);
    return line;
}

std::string_view lineOf(FetchConnection const& connection) {
    return {connection.line.data(), connection.lineLength};
}

void trace(FtpTrace callback, char const* text) {
    if (callback && text) callback(text);
}

}  // namespace

std::span<FetchErrorEntry const> const kFtpErrors{kFtpRows};

int _ftp_send_command(FetchConnection& connection, char const* format, ...) {
    std::array<char, kCommandLimit> command{};
    va_list arguments;
    va_start(arguments, format);
    int const length = std::vsnprintf(command.data(), command.size(), format, arguments);
    va_end(arguments);
    if (length < 0 || static_cast<size_t>(length) >= command.size()) {
        qzCleanseMemory(command.data(), command.size());
        errno = ENAMETOOLONG;
        _fetch_syserr();
        return -1;
    }
    std::string_view const text(command.data(), static_cast<size_t>(length));
    if (!fetchIsLineSafe(text)) {
        qzCleanseMemory(command.data(), command.size());
        _fetch_seterr(kUrlErrors, FetchUrlErr::Malformed);
        return -1;
    }
    int const written = _fetch_putln(connection, command.data(), text.size());
    trace(_ftp_print_cmd, text.starts_with("PASS ") ? "PASS ****" : command.data());
    qzCleanseMemory(command.data(), command.size());
    if (written < 0) {
        _fetch_syserr();
        return -1;
    }
    return _ftp_read_reply(connection);
}

int _ftp_read_reply(FetchConnection& connection) {
    FetchDeadline const deadline = FetchDeadline::fromNow();
    if (_fetch_getln(connection, deadline) < 0) {
        _fetch_line_error(kFtpErrors);
        return -1;
    }
    if (startsWithCode(lineOf(connection)) && connection.lineLength > 3 &&
        connection.line[3] == '-') {
        for (;;) {
            if (_fetch_getln(connection, deadline) < 0) {
                int const saved = errno;
                trace(_ftp_print_resp, connection.line.data());
                errno = saved;
                _fetch_line_error(kFtpErrors);
                return -1;
            }
            std::string_view const line = lineOf(connection);
            if (line.empty() || (startsWithCode(line) && line.size() > 3 && line[3] == ' ')) break;
        }
    }
    while (connection.lineLength > 0 && isBlank(connection.line[connection.lineLength - 1]))
        --connection.lineLength;
    connection.line[connection.lineLength] = '\0';
    trace(_ftp_print_resp, connection.line.data());
    int const code = ftpReplyCode(lineOf(connection));
    if (code < 0) {
        _fetch_seterr(kFtpErrors, kFetchProtocolError);
        return -1;
    }
    connection.replyCode = code;
    return code;
}

int ftpReplyCode(std::string_view line) {
    if (!startsWithCode(line) || (line.size() > 3 && line[3] != ' ')) return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

bool ftpParsePassivePort(std::string_view line, uint16_t& port) {
    line.remove_prefix(std::min<size_t>(3, line.size()));
    while (!line.empty() && !isDigit(line[0]))
        line.remove_prefix(1);
    unsigned int numbers[6] = {};
    for (int i = 0; i < 6; ++i) {
        if (line.empty() || !isDigit(line[0])) return false;
        unsigned int value = 0;
        while (!line.empty() && isDigit(line[0])) {
            value = value * 10 + static_cast<unsigned int>(line[0] - '0');
            if (value > 255) return false;
            line.remove_prefix(1);
        }
        numbers[i] = value;
        // One separator after each number; the last may end the line.
        if (!line.empty()) line.remove_prefix(1);
    }
    port = static_cast<uint16_t>(numbers[4] << 8 | numbers[5]);
    return true;
}

bool ftpParseSize(std::string_view line, int32_t& size) {
    std::string_view rest = afterCode(line);
    size = -1;
    if (rest.empty()) return true;
    int64_t value = 0;
    size_t digits = 0;
    while (digits < rest.size() && isDigit(rest[digits])) {
        value = value * 10 + (rest[digits] - '0');
        if (value > INT32_MAX) return false;
        ++digits;
    }
    if (digits == 0 || (digits < rest.size() && !isBlank(rest[digits]))) return false;
    if (value != 0) size = static_cast<int32_t>(value);
    return true;
}

bool ftpParseModificationTime(std::string_view line, int32_t& seconds) {
    std::string_view rest = afterCode(line);
    size_t digits = 0;
    while (digits < rest.size() && isDigit(rest[digits]))
        ++digits;
    char text[15] = {};
    if (digits == 14) {
        rest.copy(text, 14);
    } else if (digits == 15) {
        // A year printed as "19" and the years since 1900: 19100 is 2000.
        text[0] = '2';
        text[1] = '0';
        rest.substr(3).copy(text + 2, 12);
    } else {
        return false;
    }
    auto number = [&](int from, int count) {
        int value = 0;
        for (int i = from; i < from + count; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    std::tm broken{};
    broken.tm_year = number(0, 4) - 1900;
    broken.tm_mon = number(4, 2) - 1;
    broken.tm_mday = number(6, 2);
    broken.tm_hour = number(8, 2);
    broken.tm_min = number(10, 2);
    broken.tm_sec = number(12, 2);
    time_t value = timegm(&broken);
    if (value == static_cast<time_t>(-1)) value = std::time(nullptr);
    if (value < INT32_MIN || value > INT32_MAX) return false;
    seconds = static_cast<int32_t>(value);
    return true;
}

}  // namespace qzfetch
