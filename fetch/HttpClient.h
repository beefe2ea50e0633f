#pragma once
// The HTTP/1.1 client: one request (GET, HEAD, or POST with a body),
// directly or through the proxy of HTTP_PROXY, with Basic authorisation
// when credentials are known, following up to four redirects and retrying
// once with authorisation when the server asks for it. The body of the
// answer is read from the returned stream. There is no TLS: "https" fails.
//
// Flags are letters tested by presence: "d" direct (no proxy), "A" a single
// request (no redirect, no authorisation retry), "v" progress lines on
// standard error (nothing else changes with it).
//
// Credentials go only where they were meant for: a redirect keeps those of
// the URL (and HTTP_AUTH is sent) only while scheme, host and port stay the
// same, and a redirect to another scheme is refused.
#include <cstdint>

#include "fetch/FetchStreamHandle.h"
#include "fetch/FetchURL.h"

// The body limit of OCSP and time-stamp answers.
constexpr uint32_t kFetchAnswerLimit = 1 << 20;

// A stream of the answer's body, or null with the error state set. A body
// pointer makes it a POST ("POST" also needs bodySize above 0) carrying
// headerLine (one complete header, such as "Content-Type: ..."), its
// Content-Length and the body. A body larger than bodyLimit fails: at once
// when its Content-Length says so, else when reading reaches the limit.
// On success stat (when given) gets size and time, and url its offset and
// length from the answer. An "ftp" URL (without a proxy) is fetched by the
// FTP client.
FetchStreamPtr fetchGetHTTP(FetchURL& url, FetchURLStat* stat, char const* flags,
                            char const* headerLine, uint32_t bodySize, void const* body,
                            uint32_t bodyLimit);
FetchStreamPtr fetchXGetHTTP(FetchURL& url, FetchURLStat* stat, char const* flags,
                             char const* headerLine, uint32_t bodySize, void const* body,
                             uint32_t bodyLimit);
// A HEAD request: 0 with stat filled, else -1.
int fetchStatHTTP(FetchURL& url, FetchURLStat* stat, char const* flags);

namespace qzfetch {

// The proxy of HTTP_PROXY (else http_proxy), "http" only; null when none.
FetchURLPtr _http_proxy_from_env();
// The request with its redirects; proxy is used unless the flags hold "d".
FetchStreamPtr _http_request(FetchURL& url, char const* method, FetchURLStat* stat,
                             FetchURLPtr proxy, char const* flags, char const* headerLine,
                             uint32_t bodySize, void const* body, uint32_t bodyLimit);

}  // namespace qzfetch
