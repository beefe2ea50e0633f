#pragma once
// Reading an HTTP/1.1 reply's head: the status line and the headers the
// client acts on, under one deadline for the whole head; the status table;
// and the parsers of the values, each refusing numbers that do not fit.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fetch/FetchConnection.h"
#include "fetch/FetchError.h"

// Codes of the HTTP table beyond the statuses: a body larger than the
// caller allows, and one that ends before its announced length.
namespace FetchHttpErr {
constexpr int BodyTooLarge = 990;
constexpr int BodyCutShort = 991;
}  // namespace FetchHttpErr

// What the head of a reply says. Lengths, offset and size are -1 when the
// reply does not give them.
struct HttpReplyHead {
    int status = 0;
    int64_t contentLength = -1;
    int64_t rangeLength = -1;  // from Content-Range; 0 for "bytes */total"
    int64_t offset = 0;        // the first byte of the body in the file; -1 for "*"
    int64_t size = -1;         // the file's whole size from Content-Range
    int32_t mtime = 0;         // Last-Modified, 0 when absent
    bool chunked = false;
    bool hasLocation = false;  // a Location header of a 301, 302, 303 or 307 reply
    std::string location;
};

namespace qzfetch {

extern std::span<FetchErrorEntry const> const kHttpErrors;

// "HTTP", optionally "/1.0" or "/1.1", a space and three digits followed by
// a space or the end: the status, else -1.
int httpParseStatusLine(std::string_view line);
// The headers of a reply: one header line (trailing white space removed)
// applied to head. False with the error state set for a number that does
// not fit (999).
bool httpApplyHeader(std::string_view line, HttpReplyHead& head);
// A chunk-size line: hexadecimal digits, ended by white space, ";" or the
// end. False for anything else and for a size beyond 64 bits.
bool httpParseChunkSize(std::string_view line, uint64_t& size);

// Reads the status line into head.status: 0, else -1 with the error state
// set (999 for a line that is not a status line).
int httpReadStatus(FetchConnection& connection, FetchDeadline const& deadline, HttpReplyHead& head);
// Reads header lines up to the empty one: 0, else -1 with the error state set.
int httpReadHeaders(FetchConnection& connection, FetchDeadline const& deadline,
                    HttpReplyHead& head);

}  // namespace qzfetch
