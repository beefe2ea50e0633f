// HTTP requests: the request lines, Basic authorisation, the passes of
// redirects and authorisation retries, and the checks of the answer's
// lengths before its body is handed out.
#include "fetch/HttpClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "fetch/FetchConnection.h"
#include "fetch/FetchFlags.h"
#include "fetch/FtpClient.h"
#include "fetch/HttpReply.h"
#include "fetch/HttpTransfer.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzException.h"

namespace qzfetch {

namespace {

constexpr size_t kLineLimit = 8192;
constexpr int kPasses = 5;

FetchStreamPtr httpError(int code) {
    _fetch_seterr(kHttpErrors, code);
    return nullptr;
}

FetchStreamPtr urlError(int code) {
    _fetch_seterr(kUrlErrors, code);
    return nullptr;
}

// Formats one line (at most 8191 bytes) and writes it with "\r\n": 0, else
// -1 with the error state set. The buffer is wiped: lines carry
// credentials.
__attribute__((format(printf, 2, 3))) int _http_send_line(FetchConnection& connection,
                                                          char const* format, ...) {
    std::array<char, kLineLimit> line{};
    va_list arguments;
    va_start(arguments, format);
    int const length = std::vsnprintf(line.data(), line.size(), format, arguments);
    va_end(arguments);
    int result = 0;
    if (length < 0 || static_cast<size_t>(length) >= line.size()) {
        errno = ENAMETOOLONG;
        _fetch_syserr();
        result = -1;
    } else if (_fetch_putln(connection, line.data(), static_cast<size_t>(length)) < 0) {
        _fetch_syserr();
        result = -1;
    }
    qzCleanseMemory(line.data(), line.size());
    return result;
}

// "header: Basic " and the Base64 of credentials ("user:password"). The
// encoding is OpenSSL's, straight into a wiped buffer: no copy of the
// secret stays behind. When memory runs out the header is left out.
int sendBasicCredentials(FetchConnection& connection, char const* header,
                         std::string_view credentials) {
    SimpleSecureBuffer encoded;
    try {
        size_t const size = (credentials.size() + 2) / 3 * 4 + 1;
        auto* const text =
            static_cast<unsigned char*>(encoded.allocate(static_cast<unsigned int>(size), true));
        EVP_EncodeBlock(text, reinterpret_cast<unsigned char const*>(credentials.data()),
                        static_cast<int>(credentials.size()));
    } catch (QzException const&) {
        return 0;
    }
    return _http_send_line(connection, "%s: Basic %s", header,
                           reinterpret_cast<char const*>(encoded.getData()));
}

// "header: Basic " with user and password; left out when memory runs out.
int _http_send_basic_auth(FetchConnection& connection, char const* header, char const* user,
                          char const* password) {
    SimpleSecureBuffer credentials;
    size_t const userLength = std::strlen(user);
    size_t const passwordLength = std::strlen(password);
    try {
        auto* const text = static_cast<char*>(
            credentials.allocate(static_cast<unsigned int>(userLength + passwordLength + 1), true));
        std::memcpy(text, user, userLength);
        text[userLength] = ':';
        std::memcpy(text + userLength + 1, password, passwordLength);
    } catch (QzException const&) {
        return 0;
    }
    return sendBasicCredentials(
        connection, header,
        {reinterpret_cast<char const*>(credentials.getData()), credentials.getSize()});
}

// A value "basic:realm:user:password" (HTTP_AUTH, HTTP_PROXY_AUTH): the
// realm is not used. Any other form sends nothing.
int sendEnvironmentAuth(FetchConnection& connection, char const* header, std::string_view value) {
    if (value.size() < 6 || strncasecmp(value.data(), "basic:", 6) != 0) return 0;
    value.remove_prefix(6);
    size_t const realmEnd = value.find(':');
    if (realmEnd == std::string_view::npos) return 0;
    std::string_view const credentials = value.substr(realmEnd + 1);
    if (credentials.find(':') == std::string_view::npos) return 0;
    return sendBasicCredentials(connection, header, credentials);
}

int effectivePort(FetchURL const& url) {
    return url.port != 0 ? url.port : _fetch_default_port(url.scheme);
}

bool sameOrigin(FetchURL const& a, FetchURL const& b) {
    return strcasecmp(a.scheme, b.scheme) == 0 && strcasecmp(a.host, b.host) == 0 &&
           effectivePort(a) == effectivePort(b);
}

// The URL a redirect leads to: null with the error state set when its
// Location is no URL or names another scheme. It keeps the credentials of
// current only while it stays on the same scheme, host and port.
FetchURLPtr redirectTarget(FetchURL const& current, std::string const& location) {
    FetchURLPtr next = location.starts_with('/')
                           ? fetchMakeURL(current.scheme, current.host, current.port,
                                          location.c_str(), current.user, current.password)
                           : fetchParseURL(location);
    if (!next) return nullptr;
    if (strcasecmp(next->scheme, current.scheme) != 0) {
        _fetch_seterr(kUrlErrors, FetchUrlErr::BadScheme);
        return nullptr;
    }
    if (next->port == 0) next->port = _fetch_default_port(next->scheme);
    if (!next->user[0] && !next->password[0] && sameOrigin(*next, current)) {
        std::memcpy(next->user, current.user, sizeof next->user);
        std::memcpy(next->password, current.password, sizeof next->password);
    }
    next->offset = current.offset;
    next->length = current.length;
    return next;
}

struct RequestParts {
    char const* method;
    char const* headerLine;
    uint32_t bodySize;
    void const* body;
};

// Sends the request for url over connection: 0, else -1 with the error
// state set (also for a server that wants authorisation nobody has).
int sendRequest(FetchConnection& connection, FetchURL const& url, FetchURL const* proxy,
                bool needAuth, bool environmentAuthAllowed, RequestParts const& parts,
                bool verbose) {
    std::string hostText = url.host;
    if (url.port != _fetch_default_port(url.scheme))
        hostText.append(1, ':').append(std::to_string(url.port));
    if (verbose)
        _fetch_info("requesting %s://%s%s", url.scheme, hostText.c_str(), url.document.c_str());

    int failed =
        proxy ? _http_send_line(connection, "%s %s://%s%s HTTP/1.1", parts.method, url.scheme,
                                hostText.c_str(), url.document.c_str())
              : _http_send_line(connection, "%s %s HTTP/1.1", parts.method, url.document.c_str());
    failed |= _http_send_line(connection, "Host: %s", hostText.c_str());
    if (proxy) {
        if (proxy->user[0] || proxy->password[0])
            failed |= _http_send_basic_auth(connection, "Proxy-Authorization", proxy->user,
                                            proxy->password);
        else if (char const* const value = fetchEnvironmentValue("HTTP_PROXY_AUTH"))
            failed |= sendEnvironmentAuth(connection, "Proxy-Authorization", value);
    }
    if (needAuth || url.user[0] || url.password[0]) {
        char const* const value =
            environmentAuthAllowed ? fetchEnvironmentValue("HTTP_AUTH") : nullptr;
        if (url.user[0] || url.password[0]) {
            failed |= _http_send_basic_auth(connection, "Authorization", url.user, url.password);
        } else if (value) {
            failed |= sendEnvironmentAuth(connection, "Authorization", value);
        } else {
            _fetch_seterr(kHttpErrors, 401);
            return -1;
        }
    }
    if (char const* const referer = fetchEnvironmentValue("HTTP_REFERER")) {
        failed |= strcasecmp(referer, "auto") == 0
                      ? _http_send_line(connection, "Referer: %s://%s%s", url.scheme,
                                        hostText.c_str(), url.document.c_str())
                      : _http_send_line(connection, "Referer: %s", referer);
    }
    if (char const* const agent = fetchEnvironmentValue("HTTP_USER_AGENT"))
        failed |= _http_send_line(connection, "User-Agent: %s", agent);
    else
        failed |= _http_send_line(connection, "User-Agent: %s libfetch/2.0", "libQzFetch");
    if (url.offset != 0)
        failed |=
            _http_send_line(connection, "Range: bytes=%lld-", static_cast<long long>(url.offset));
    failed |= _http_send_line(connection, "Connection: close");
    if (parts.body) {
        failed |= _http_send_line(connection, "%s", parts.headerLine ? parts.headerLine : "");
        failed |= _http_send_line(connection, "Content-Length: %u", parts.bodySize);
        failed |= _http_send_line(connection, "%s", "");
        if (!failed && parts.bodySize > 0 &&
            _fetch_write(connection, parts.body, parts.bodySize) < 0) {
            _fetch_syserr();
            failed = -1;
        }
    } else {
        failed |= _http_send_line(connection, "%s", "");
    }
    int const on = 1;
    setsockopt(connection.socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return failed ? -1 : 0;
}

// The answer of a 200 or 206: its lengths checked against each other, the
// offset asked for and the limit, stat and url filled, and the body
// stream. Null with the error state set.
FetchStreamPtr acceptAnswer(FetchConnectionPtr connection, HttpReplyHead& head, FetchURL& url,
                            FetchURLStat* stat, uint32_t bodyLimit) {
    if (head.contentLength >= 0 && head.rangeLength >= 0 && head.contentLength != head.rangeLength)
        return httpError(kFetchProtocolError);
    if (head.contentLength < 0) head.contentLength = head.rangeLength;
    if (head.offset < 0) return httpError(kFetchProtocolError);
    if (head.contentLength >= 0) {
        int64_t const end = head.offset + head.contentLength;
        if (head.size < 0)
            head.size = end;
        else if (head.size != end)
            return httpError(kFetchProtocolError);
    }
    if (head.contentLength > static_cast<int64_t>(bodyLimit))
        return httpError(FetchHttpErr::BodyTooLarge);
    if (head.size > INT32_MAX) return httpError(kFetchProtocolError);
    if (stat) {
        stat->size = static_cast<int32_t>(head.size);
        stat->atime = stat->mtime = head.mtime;
    }
    if (url.offset != 0 && head.offset > url.offset) return httpError(kFetchProtocolError);
    url.offset = static_cast<uint32_t>(head.offset);
    url.length = head.contentLength >= 0 ? static_cast<uint32_t>(head.contentLength) : 0;
    auto* const transfer = new (std::nothrow)
        HttpTransfer(std::move(connection), head.chunked, head.contentLength, bodyLimit);
    if (!transfer) {
        errno = ENOMEM;
        _fetch_syserr();
        return nullptr;
    }
    return FetchStreamPtr(transfer);
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307;
}

}  // namespace

FetchURLPtr _http_proxy_from_env() {
    return fetchProxyFromEnvironment("HTTP_PROXY", "http_proxy", "http");
}

FetchStreamPtr _http_request(FetchURL& url, char const* method, FetchURLStat* stat,
                             FetchURLPtr proxy, char const* flags, char const* headerLine,
                             uint32_t bodySize, void const* body, uint32_t bodyLimit) {
    bool const verbose = fetchHasFlag(flags, 'v');
    if (fetchHasFlag(flags, 'd')) proxy.reset();
    int const passes = fetchHasFlag(flags, 'A') ? 1 : kPasses;
    bodyLimit = std::min<uint32_t>(bodyLimit, INT32_MAX);
    RequestParts const parts{method, headerLine, bodySize, body};

    FetchURL* current = &url;
    FetchURLPtr redirect;
    bool needAuth = false;
    int status = 0;
    for (int pass = 0; pass < passes; ++pass) {
        if (current->port == 0) current->port = _fetch_default_port(current->scheme);
        if (current->port == 0) return urlError(FetchUrlErr::BadScheme);
        if (!proxy && strcasecmp(current->scheme, "ftp") == 0) {
            // Only the caller's own URL gets here: a redirect keeps its scheme.
            if (std::strcmp(current->scheme, "ftp") != 0 || std::strcmp(method, "GET") != 0)
                return urlError(FetchUrlErr::BadScheme);
            return _ftp_request(*current, "RETR", stat, nullptr, flags).stream;
        }
        if (!fetchCheckURLLines(*current)) return nullptr;

        bool const https = std::strcmp(current->scheme, "https") == 0;
        FetchURL const* const through = proxy && !https ? proxy.get() : nullptr;
        FetchURL const& target = through ? *through : *current;
        FetchConnectionPtr connection = _fetch_connect(target.host, target.port, AF_INET, verbose);
        if (!connection) return nullptr;
        if (https) {
            _fetch_ssl(*connection, verbose);
            errno = EACCES;
            _fetch_syserr();
            return nullptr;
        }
        // HTTP_AUTH belongs to the server the caller named.
        bool const environmentAuth = sameOrigin(*current, url);
        if (sendRequest(*connection, *current, through, needAuth, environmentAuth, parts, verbose) <
            0)
            return nullptr;

        FetchDeadline const deadline = FetchDeadline::fromNow();
        HttpReplyHead head;
        if (httpReadStatus(*connection, deadline, head) < 0) return nullptr;
        status = head.status;
        bool const known = status == 200 || status == 206 || status == 416 || isRedirect(status);
        if (status == 401 && needAuth) return httpError(401);
        if (status != 401 && !known) return httpError(status);
        if (status == 401 && verbose) _fetch_info("server requires authorization");
        if (httpReadHeaders(*connection, deadline, head) < 0) return nullptr;

        if (status == 401) {
            needAuth = true;
            continue;
        }
        if (status == 416) {
            if (head.size != current->offset || current->length != 0) return httpError(416);
            head.offset = current->offset;
            head.rangeLength = -1;
            status = 200;
        }
        if (status == 200 || status == 206) {
            return acceptAnswer(std::move(connection), head, url, stat, bodyLimit);
        }
        if (!head.hasLocation) return httpError(status);
        if (verbose) _fetch_info("%d redirect to %s", status, head.location.c_str());
        FetchURLPtr next = redirectTarget(*current, head.location);
        if (!next) return nullptr;
        redirect = std::move(next);
        current = redirect.get();
        needAuth = false;
    }
    return httpError(status);
}

}  // namespace qzfetch

namespace {

FetchURLPtr proxyFor(char const* flags) {
    return qzfetch::fetchHasFlag(flags, 'd') ? nullptr : qzfetch::_http_proxy_from_env();
}

}  // namespace

FetchStreamPtr fetchGetHTTP(FetchURL& url, FetchURLStat* stat, char const* flags,
                            char const* headerLine, uint32_t bodySize, void const* body,
                            uint32_t bodyLimit) {
    return qzfetch::_http_request(url, bodySize != 0 ? "POST" : "GET", stat, proxyFor(flags), flags,
                                  headerLine, bodySize, body, bodyLimit);
}

FetchStreamPtr fetchXGetHTTP(FetchURL& url, FetchURLStat* stat, char const* flags,
                             char const* headerLine, uint32_t bodySize, void const* body,
                             uint32_t bodyLimit) {
    return fetchGetHTTP(url, stat, flags, headerLine, bodySize, body, bodyLimit);
}

int fetchStatHTTP(FetchURL& url, FetchURLStat* stat, char const* flags) {
    FetchURLPtr proxy = proxyFor(flags);
    if (!proxy && std::strcmp(url.scheme, "ftp") == 0) {
        return qzfetch::_ftp_request(url, "STAT", stat, nullptr, flags).stage == FtpStage::Queried
                   ? 0
                   : -1;
    }
    FetchStreamPtr stream = qzfetch::_http_request(url, "HEAD", stat, std::move(proxy), flags,
                                                   nullptr, 0, nullptr, INT32_MAX);
    if (!stream) return -1;
    funopen_close(std::move(stream));
    return 0;
}
