#pragma once
// The one HTTP exchange of the certificates subsystem: OCSP requests,
// time-stamp requests and key-server lookups go out through it, one request
// at a time, and come back as the whole reply body in a buffer. The fetch
// library's HTTP client, which sits beside this layer, carries it: the archive
// library registers the exchange over it at start-up.
#include <cstdint>

#include "foundation/object/QzBuffer.h"

// The most bytes an answer may carry unless the caller asks for another
// limit; checked against the announced length before anything is
// allocated.
constexpr uint32_t kHttpAnswerLimit = 1u << 20;
// The time-out of an exchange whose caller gives none, in seconds.
constexpr unsigned int kHttpDefaultTimeout = 120;

// One GET (request empty) or POST of request with contentTypeLine (a whole
// header line, sent only with a body). user and password, when not null,
// replace those of the URL text (at most 256 bytes of UTF-8 each are used;
// an empty text clears them). Every connect, read and write may wait
// timeout seconds (0: kHttpDefaultTimeout). response is emptied first and
// afterwards holds exactly the announced body, with one NUL byte after it
// when terminate is set.
//
// False, with response empty, for a null or empty URL, a URL that does not
// parse, a failed connection or HTTP status, an answer without a length (a
// chunked one), one longer than limit, an empty one without terminate, a
// body that ends before its announced length, and a wait past the
// time-out. acceptType and flags are the callers' words and play no part.
bool qzGetResponseHTTP(wchar_t const* url, wchar_t const* user, wchar_t const* password,
                       char const* contentTypeLine, char const* acceptType, QzBuffer const& request,
                       QzBuffer& response, unsigned int flags, unsigned int timeout, bool terminate,
                       uint32_t limit = kHttpAnswerLimit);

// The exchange that qzGetResponseHTTP runs, with the same arguments and
// result; it is called with a non-empty URL and an empty response. Without
// one every exchange fails.
using QzHttpExchange = bool (*)(wchar_t const* url, wchar_t const* user, wchar_t const* password,
                                char const* contentTypeLine, QzBuffer const& request,
                                QzBuffer& response, unsigned int timeout, bool terminate,
                                uint32_t limit);
// Installs exchange and returns the one it replaces. Called from above once
// at start-up.
QzHttpExchange qzRegisterHttpExchange(QzHttpExchange exchange);
