#pragma once
// The FTP control dialogue: sending a command and reading its reply (one
// deadline for the whole of a multi-line reply), the reply table, the trace
// callbacks, and the parsers of the replies the client reads values from.
#include <cstdint>
#include <span>
#include <string_view>

#include "fetch/FetchConnection.h"
#include "fetch/FetchError.h"

namespace qzfetch {

// Called with each command sent (a password shown as "PASS ****") and each
// final reply line read; null: no trace.
using FtpTrace = void (*)(char const* text);
extern FtpTrace _ftp_print_cmd;
extern FtpTrace _ftp_print_resp;

extern std::span<FetchErrorEntry const> const kFtpErrors;

// Formats the command (at most 8191 bytes, and no CR, LF or NUL in it:
// either refuses it before anything is sent), writes it with "\r\n", traces
// it and reads the reply: its code, or -1 with the error state set.
int _ftp_send_command(FetchConnection& connection, char const* format, ...)
    __attribute__((format(printf, 2, 3)));
// Reads one reply, all lines of a multi-line one; the final line stays in
// the connection's line buffer without its trailing white space. The code,
// or -1 with the error state set (999 for a reply that is not one).
int _ftp_read_reply(FetchConnection& connection);

// The code of a final reply line: three digits and then a space or the end;
// else -1.
int ftpReplyCode(std::string_view line);
// The data port of a 227 reply: six numbers from 0 to 255 after the code,
// of which the last two are the port; the address it names is not used.
// False for a reply that does not hold them.
bool ftpParsePassivePort(std::string_view line, uint16_t& port);
// The size of a 213 reply to SIZE: -1 when it names none (or 0). False for
// a reply that is not a decimal size that fits.
bool ftpParseSize(std::string_view line, int32_t& size);
// The time of a 213 reply to MDTM as seconds since 1970 (UTC): 14 digits
// YYYYMMDDhhmmss, or 15 whose year "19100" means 2000. False otherwise, and
// for a time outside 32 bits.
bool ftpParseModificationTime(std::string_view line, int32_t& seconds);

}  // namespace qzfetch
