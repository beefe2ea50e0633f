// The certificates' HTTP exchange (OCSP, time-stamp and key-server
// requests) over the fetch library's HTTP client, registered at start-up.
#include "library/CertHttpExchange.h"

#include "certs/HttpRequest.h"

#include <algorithm>
#include <cstring>

#include "fetch/FetchConnection.h"
#include "fetch/FetchStreamHandle.h"
#include "fetch/FetchURL.h"
#include "fetch/HttpClient.h"
#include "foundation/object/QzString.h"

namespace {

// The fetch library's time-out is process-wide; an exchange sets its own
// and puts the earlier one back.
class ExchangeTimeout {
  public:
    explicit ExchangeTimeout(unsigned int seconds) : saved(fetchTimeout) {
        unsigned int const chosen = seconds ? seconds : kHttpDefaultTimeout;
        fetchTimeout = static_cast<int32_t>(std::min<unsigned int>(chosen, INT32_MAX));
    }
    ~ExchangeTimeout() { fetchTimeout = saved; }
    ExchangeTimeout(ExchangeTimeout const&) = delete;
    ExchangeTimeout& operator=(ExchangeTimeout const&) = delete;

  private:
    int32_t saved;
};

// A credential into its URL field: its first 256 bytes of UTF-8, nothing
// for an empty text. The converted text lives in a wiping buffer.
template <size_t N>
void setCredential(char (&field)[N], wchar_t const* text) {
    SimpleSecureBuffer narrow;
    unsigned int length = 0;
    char const* bytes =
        *text ? qzUnicode2Code(narrow, text, QZ_COUNT_ALL, &length, QZ_CP_UTF8) : nullptr;
    size_t const kept = bytes ? std::min<size_t>(length, N - 1) : 0;
    std::memset(field, 0, N);
    if (kept) std::memcpy(field, bytes, kept);
}

// Reads exactly size bytes; false when the body ends or fails first.
bool readWhole(FetchStreamHandle* stream, unsigned char* into, uint32_t size) {
    uint32_t done = 0;
    while (done < size) {
        int const got = funopen_read(into + done, 1, size - done, stream);
        if (got <= 0) return false;
        done += static_cast<uint32_t>(got);
    }
    // A body that goes on past its announced length is no answer either.
    unsigned char probe;
    return funopen_read(&probe, 1, 1, stream) == 0;
}

bool exchangeOverFetch(wchar_t const* url, wchar_t const* user, wchar_t const* password,
                       char const* contentTypeLine, QzBuffer const& request, QzBuffer& response,
                       unsigned int timeout, bool terminate, uint32_t limit) {
    QzBuffer narrowURL;
    unsigned int urlLength = 0;
    char const* text = qzUnicode2Code(narrowURL, url, QZ_COUNT_ALL, &urlLength, QZ_CP_UTF8);
    if (!text) return false;
    FetchURLPtr record = fetchParseURL(std::string_view(text, urlLength));
    if (!record) return false;
    if (user) setCredential(record->user, user);
    if (password) setCredential(record->password, password);

    ExchangeTimeout const scope(timeout);
    uint32_t const bodySize = request.getSize();
    bool const post = bodySize != 0 && request.getData();
    FetchURLStat stat;
    FetchStreamPtr body =
        fetchGetHTTP(*record, &stat, "", post ? contentTypeLine : nullptr, post ? bodySize : 0,
                     post ? request.getData() : nullptr, limit);
    if (!body) return false;
    // A reply of unknown length (chunked, or ended by the connection) is not
    // taken: the buffer is sized from the announced length before reading.
    if (stat.size < 0 || static_cast<uint32_t>(stat.size) > limit) return false;
    uint32_t const size = static_cast<uint32_t>(stat.size);
    if (size == 0 && !terminate) return false;
    response.allocate(size + (terminate ? 1 : 0), false);
    bool const whole = readWhole(body.get(), response.getData(), size);
    bool const closed = funopen_close(std::move(body)) == 0;
    if (!whole || !closed) {
        response.release();
        return false;
    }
    if (terminate) response.getData()[size] = 0;
    return !response.isEmpty();
}

}  // namespace

void qzRegisterCertHttpExchange() {
    qzRegisterHttpExchange(&exchangeOverFetch);
}
