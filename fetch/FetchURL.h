#pragma once
// The URL record of the fetch library, with its builder and parser, the
// default ports of the schemes and the check that keeps a URL's parts from
// changing what a protocol line says. The record's text fields have fixed
// sizes; a part that does not fit is an error, never cut.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct FetchURL {
    FetchURL() = default;
    FetchURL(FetchURL const&) = default;
    FetchURL& operator=(FetchURL const&) = default;
    // The user and password are wiped: records carry credentials.
    ~FetchURL();

    char scheme[17] = {};
    char user[257] = {};
    char password[257] = {};
    char host[257] = {};
    int32_t port = 0;  // 0: not given; the clients use the scheme's default
    std::string document = "/";
    uint32_t offset = 0;  // start of a resumed transfer
    uint32_t length = 0;  // body length announced by the last HTTP reply
};
using FetchURLPtr = std::unique_ptr<FetchURL>;

// Size and times of a remote file: size -1 and times 0 when unknown.
struct FetchURLStat {
    int32_t size = -1;
    int32_t atime = 0;
    int32_t mtime = 0;
};

// A record from its parts; null (with the error state set) without a scheme,
// without both host and document, with a port above 65535 (negative ones
// included), or with a part too long for its field. Null texts count as
// empty; the document defaults to "/".
FetchURLPtr fetchMakeURL(char const* scheme, char const* host, int port, char const* document,
                         char const* user, char const* password);
// Parses "scheme://user:password@host:port/document" and its shorter forms.
// Nothing is percent-decoded. Null (error state set) for a port that is not
// a decimal number from 0 to 65535 (code 3) or a part too long for its
// field (code 1).
FetchURLPtr fetchParseURL(std::string_view text);

namespace qzfetch {

// Copies text into the field; false, leaving the field alone, when it does
// not fit with its NUL or holds a NUL of its own (which would cut it short).
template <size_t N>
bool fetchSetField(char (&field)[N], std::string_view text) {
    if (text.size() >= N || text.find('\0') != std::string_view::npos) return false;
    text.copy(field, text.size());
    field[text.size()] = '\0';
    return true;
}

// The port of the services database for the scheme, else 21 for "ftp" and
// 80 for "http" (any case), else 0.
int _fetch_default_port(char const* scheme);
// 21 for "ftp", 80 for "http" (any case), else 0.
int _fetch_default_proxy_port(char const* scheme);

// The proxy that the variable upper (else lower) names for scheme: its
// scheme defaults to scheme and its port to the scheme's proxy port; null
// when the variables are unset or empty, do not parse, or name another
// scheme.
FetchURLPtr fetchProxyFromEnvironment(char const* upper, char const* lower, char const* scheme);

// Whether text holds no CR, LF or NUL: such a byte in a part that goes into
// a command or request line would end the line early and start another.
bool fetchIsLineSafe(std::string_view text);
// Whether host, user, password and document are all line-safe; when not,
// the error state says "Malformed URL".
bool fetchCheckURLLines(FetchURL const& url);

}  // namespace qzfetch
