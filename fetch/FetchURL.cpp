// Building and parsing URL records, and the schemes' default ports.
#include "fetch/FetchURL.h"

#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>

#include <charconv>
#include <new>

#include "fetch/FetchError.h"
#include "fetch/FetchFlags.h"
#include "foundation/object/QzBuffer.h"

FetchURL::~FetchURL() {
    qzCleanseMemory(user, sizeof user);
    qzCleanseMemory(password, sizeof password);
}

namespace {

using qzfetch::fetchSetField;

FetchURLPtr urlError(int code) {
    qzfetch::_fetch_seterr(qzfetch::kUrlErrors, code);
    return nullptr;
}

FetchURLPtr newURL() {
    FetchURLPtr url(new (std::nothrow) FetchURL);
    if (!url) {
        errno = ENOMEM;
        qzfetch::_fetch_syserr();
    }
    return url;
}

std::string_view orEmpty(char const* text) {
    return text ? std::string_view(text) : std::string_view();
}

// The characters of text up to the first of the stop characters (all of it
// when none occurs).
std::string_view upTo(std::string_view text, char const* stops) {
    return text.substr(0, std::min(text.find_first_of(stops), text.size()));
}

}  // namespace

FetchURLPtr fetchMakeURL(char const* scheme, char const* host, int port, char const* document,
                         char const* user, char const* password) {
    if (!scheme || (!host && !document)) return urlError(FetchUrlErr::Malformed);
    if (static_cast<unsigned int>(port) > 65535) return urlError(FetchUrlErr::BadPort);
    FetchURLPtr url = newURL();
    if (!url) return nullptr;
    if (!fetchSetField(url->scheme, scheme) || !fetchSetField(url->host, orEmpty(host)) ||
        !fetchSetField(url->user, orEmpty(user)) ||
        !fetchSetField(url->password, orEmpty(password)))
        return urlError(FetchUrlErr::Malformed);
    url->port = port;
    url->document = document ? document : "/";
    return url;
}

FetchURLPtr fetchParseURL(std::string_view text) {
    FetchURLPtr url = newURL();
    if (!url) return nullptr;

    // Scheme: the text before the first ":/". "scheme://" starts the rest
    // after both slashes; "scheme:/x" keeps the slash for the document.
    std::string_view rest = text;
    bool const hasScheme = text.find(":/") != std::string_view::npos;
    if (hasScheme) {
        size_t const colon = text.find(":/");
        if (!fetchSetField(url->scheme, text.substr(0, colon)))
            return urlError(FetchUrlErr::Malformed);
        rest = text.substr(colon + 1);
        if (rest.size() >= 2 && rest[1] == '/') rest.remove_prefix(2);
    }

    bool const noHost = rest.empty() || rest[0] == '/' || rest[0] == '.' ||
                        (!hasScheme && rest.find_first_of("/:") == std::string_view::npos);
    if (!noHost) {
        // user[:password]@ before the first "/".
        size_t const mark = rest.find_first_of("/@");
        if (mark != std::string_view::npos && rest[mark] == '@') {
            std::string_view const user = upTo(rest, ":@");
            if (!fetchSetField(url->user, user)) return urlError(FetchUrlErr::Malformed);
            if (rest[user.size()] == ':') {
                std::string_view const password = upTo(rest.substr(user.size() + 1), "@:");
                if (!fetchSetField(url->password, password))
                    return urlError(FetchUrlErr::Malformed);
            }
            rest.remove_prefix(mark + 1);
        }
        std::string_view const host = upTo(rest, "/:");
        if (!fetchSetField(url->host, host)) return urlError(FetchUrlErr::Malformed);
        rest.remove_prefix(host.size());
        if (!rest.empty() && rest[0] == ':') {
            std::string_view const digits = upTo(rest.substr(1), "/");
            if (!digits.empty()) {
                int port = 0;
                auto const [end, failure] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), port);
                if (failure != std::errc() || end != digits.data() + digits.size() || port < 0 ||
                    port > 65535)
                    return urlError(FetchUrlErr::BadPort);
                url->port = port;
            }
            rest.remove_prefix(1 + digits.size());
        }
    }
    url->document = rest.empty() ? std::string("/") : std::string(rest);
    return url;
}

namespace qzfetch {

int _fetch_default_port(char const* scheme) {
    if (servent const* entry = getservbyname(scheme, "tcp")) return ntohs(entry->s_port);
    return _fetch_default_proxy_port(scheme);
}

int _fetch_default_proxy_port(char const* scheme) {
    if (strcasecmp(scheme, "ftp") == 0) return 21;
    if (strcasecmp(scheme, "http") == 0) return 80;
    return 0;
}

FetchURLPtr fetchProxyFromEnvironment(char const* upper, char const* lower, char const* scheme) {
    char const* value = fetchEnvironmentValue(upper);
    if (!value) value = fetchEnvironmentValue(lower);
    if (!value) return nullptr;
    FetchURLPtr proxy = fetchParseURL(value);
    if (!proxy) return nullptr;
    if (!proxy->scheme[0]) fetchSetField(proxy->scheme, scheme);
    if (strcasecmp(proxy->scheme, scheme) != 0) return nullptr;
    if (proxy->port == 0) proxy->port = _fetch_default_proxy_port(proxy->scheme);
    return proxy;
}

bool fetchIsLineSafe(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool fetchCheckURLLines(FetchURL const& url) {
    if (fetchIsLineSafe(url.host) && fetchIsLineSafe(url.user) && fetchIsLineSafe(url.password) &&
        fetchIsLineSafe(url.document))
        return true;
    _fetch_seterr(kUrlErrors, FetchUrlErr::Malformed);
    return false;
}

}  // namespace qzfetch
