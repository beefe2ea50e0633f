// The HTTP exchange of OCSP, time-stamp and key-server requests, through
// the exchange registered from above.
#include "certs/HttpRequest.h"

#include <atomic>

namespace {

// Null until an exchange is registered; atomic because registration and requests may run on
// different threads.
std::atomic<QzHttpExchange> registered{nullptr};

}  // namespace

QzHttpExchange qzRegisterHttpExchange(QzHttpExchange exchange) {
    return registered.exchange(exchange);
}

bool qzGetResponseHTTP(wchar_t const* url, wchar_t const* user, wchar_t const* password,
                       char const* contentTypeLine, char const*, QzBuffer const& request,
                       QzBuffer& response, unsigned int, unsigned int timeout, bool terminate,
                       uint32_t limit) {
    response.release();
    if (!url || !*url) return false;
    // Loaded once, so the null test and the call use the same function even if another is
    // registered in between.
    QzHttpExchange const exchange = registered.load();
    if (!exchange) return false;
    if (!exchange(url, user, password, contentTypeLine, request, response, timeout, terminate,
                  limit)) {
        // A failed exchange may have left part of a body behind.
        response.release();
        return false;
    }
    return !response.isEmpty();
}
