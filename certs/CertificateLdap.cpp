/*
 * Looks for certificates in an LDAP directory, or for keys on a key server over HTTP, behind one
 * pair of open and search. open checks the host and takes one of two ways: openLdap makes a handle
 * and binds it, openHttp only builds a base URL, and search tells them apart by openFlags. An LDAP
 * search goes on from a group to its members and keeps the best usable certificate of an entry,
 * while the HTTP search cuts a key block out of the reply. Failures to connect come back as false
 * with lastResult set; wrong arguments throw.
 */
#include "certs/CertificateLdap.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "certs/BaseCert.h"
#include "certs/BaseCertStore.h"
#include "certs/CertConstants.h"
#include "certs/HttpRequest.h"
#include "certs/X509CertOpenSSL.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "foundation/object/QzThreadSignals.h"
#include "foundation/streams/QzStream.h"

namespace {

// The class number the source also answers to.
constexpr unsigned int kLdapSourceClass = 187;
constexpr unsigned int kDefaultTimeout = 120;

// Both spellings of the certificate attribute are asked for, because servers differ in whether
// they use the ;binary option. member lists the entries of a group. The library finds the end of
// the list by the null pointer.
char const* const kAttributes[] = {"userCertificate", "userCertificate;binary", "member", nullptr};

// Null, empty and unconvertible text all give an empty string, so a caller that must have a value
// tests the wide text beforehand.
std::string utf8(wchar_t const* text) {
    if (!text || !*text) return {};
    QzBuffer out;
    unsigned int length = 0;
    char const* narrow = qzUnicode2Code(out, text, QZ_COUNT_ALL, &length, QZ_CP_UTF8);
    return narrow ? std::string(narrow, length) : std::string();
}

// UTF-8 of a secret in a buffer that is wiped when it goes.
class SecretText {
  public:
    explicit SecretText(wchar_t const* text) {
        if (text && *text) narrow = qzUnicode2Code(buffer, text, QZ_COUNT_ALL, &length, QZ_CP_UTF8);
    }
    // Not null even without a secret, so openLdap can build its credentials from an empty string
    // of length 0.
    char const* data() const noexcept { return narrow ? narrow : ""; }
    unsigned int size() const noexcept { return narrow ? length : 0; }

  private:
    SimpleSecureBuffer buffer;
    char const* narrow = nullptr;
    unsigned int length = 0;
};

// A host as it may stand in a URL: a name, an IPv4 address or a bracketed
// IPv6 address, nothing that would start a path, a query or a login.
bool hostFitsURL(wchar_t const* host) {
    if (!host || !*host) return false;
    for (wchar_t const* p = host; *p; ++p) {
        wchar_t const c = *p;
        // The ASCII test comes before iswalnum, which depends on the locale and may accept letters
        // beyond ASCII. [::1] passes, while host/path fails at the slash and user@host at the @
        // sign.
        bool const ok = (c < 0x80 && std::iswalnum(static_cast<wint_t>(c))) || c == L'.' ||
                        c == L'-' || c == L'_' || c == L'[' || c == L']' || c == L':';
        if (!ok) return false;
    }
    return true;
}

// Expects the digits without 0x: 8 or 16 for a key ID, 40 for a fingerprint of 20 bytes. What
// passes is plain hex and can go into a URL without encoding.
bool isHexKeyId(std::string const& id) {
    if (id.size() != 8 && id.size() != 16 && id.size() != 40) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// OpenLDAP's escaping of one assertion value (RFC 4515): *, (, ), \ and NUL
// and every byte outside ASCII become \XX.
std::string escapedFilterValue(std::string const& value) {
    // The input is only read; berval merely has no const member. A value such as a(b) comes out as
    // a\28b\29, so its brackets cannot end the filter early.
    berval in{static_cast<ber_len_t>(value.size()), const_cast<char*>(value.data())};
    berval out{0, nullptr};
    if (ldap_bv2escaped_filter_value(&in, &out) != 0 || !out.bv_val)
        throw QzException(QzErr::OutOfMemory);
    // Copied before the library's buffer is freed, with its length rather than up to a NUL.
    std::string escaped(out.bv_val, out.bv_len);
    ber_memfree(out.bv_val);
    return escaped;
}

// Frees a search result, an attribute walk and its values on every way out.
struct SearchResult {
    LDAPMessage* message = nullptr;
    ~SearchResult() {
        if (message) ldap_msgfree(message);
    }
};
struct AttributeWalk {
    BerElement* ber = nullptr;
    char* name = nullptr;
    berval** values = nullptr;
    // Runs between two attributes as well as at the end. It sets both pointers to null so that the
    // destructor does not free them a second time.
    void releaseName() {
        if (values) ldap_value_free_len(values);
        if (name) ldap_memfree(name);
        values = nullptr;
        name = nullptr;
    }
    ~AttributeWalk() {
        releaseName();
        // The 0 leaves the underlying buffer alone, which belongs to the message and is freed with
        // it.
        if (ber) ber_free(ber, 0);
    }
};

// A handle's own TLS context starts without the trust anchors of the
// client's configuration (ldap.conf, LDAPTLS_CACERT): they are copied over.
bool inheritTrustAnchors(LDAP* handle) {
    for (int const option : {LDAP_OPT_X_TLS_CACERTFILE, LDAP_OPT_X_TLS_CACERTDIR}) {
        char* value = nullptr;
        // A null handle asks the library for its global defaults. An option that is not set gives
        // a null value and counts as done.
        if (ldap_get_option(nullptr, option, &value) != LDAP_OPT_SUCCESS) return false;
        int const set = value ? ldap_set_option(handle, option, value) : LDAP_OPT_SUCCESS;
        if (value) ldap_memfree(value);
        if (set != LDAP_OPT_SUCCESS) return false;
    }
    return true;
}

timeval seconds(unsigned int count) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(count);
    return tv;
}

}  // namespace

CertificateLdapPtr CertificateLdap::create(QzSession* session) {
    if (!session) throw QzException(QzErr::InvalidArgument);
    return qzMake<CertificateLdap>(session);
}

CertificateLdap::CertificateLdap(QzSession* s) : session(s) {}

CertificateLdap::~CertificateLdap() {
    close();
}

void* CertificateLdap::getInterface(unsigned int id) {
    return qzAnswer<QzPart<QzCertificateLdap, QzIid::CertificateLdap, kLdapSourceClass>>(this, id);
}

// Works with or without a handle; open, the destructor and failure paths of openLdap call it. The
// unbind overwrites lastResult, so a caller that wants to report an earlier error must write it
// again afterwards. defaultBase, timeout and the last key block are left as they are.
void CertificateLdap::close() {
    if (handle) {
        // The library writes to the server's socket without MSG_NOSIGNAL.
        QzSigpipeShield const shield;
        lastResult = ldap_unbind_ext_s(handle, nullptr, nullptr);
        handle = nullptr;
    }
    serverUrl = L"";
    user = L"";
    password = L"";
    replyStore = QzCertificateStorePtr();
    openFlags = 0;
}

// openHttp sets a fixed lookup path for a key server. A base given after that is ignored until
// close clears the flags.
void CertificateLdap::setDefaultBase(wchar_t const* base) {
    if ((openFlags & QzLdapFlag::Http) && (openFlags & QzLdapFlag::KeyServer)) return;
    defaultBase = base ? base : L"";
}

bool CertificateLdap::open(wchar_t const* host, unsigned int port, wchar_t const* bindDN,
                           wchar_t const* secret, unsigned int timeoutSeconds, unsigned int flags) {
    // Comes first, so an open that fails has still ended the previous connection.
    close();
    if (flags & ~QzLdapFlag::Known) throw QzException(QzErr::InvalidArgument);
    // Version 3 always: version 2 has no StartTLS and is historic.
    flags |= QzLdapFlag::Version3;
    // A timeout of 0 means the default, not an endless wait.
    timeout = timeoutSeconds ? timeoutSeconds : kDefaultTimeout;
    if (!host || !*host) host = L"127.0.0.1";
    // Checked ahead of both ways, because each pastes the host into a URL.
    if (!hostFitsURL(host)) {
        lastResult = QzLdapError::BadHost;
        return false;
    }
    return (flags & QzLdapFlag::Http) ? openHttp(host, port, bindDN, secret, flags)
                                      : openLdap(host, port, bindDN, secret, flags);
}

bool CertificateLdap::openHttp(wchar_t const* host, unsigned int port, wchar_t const* login,
                               wchar_t const* secret, unsigned int flags) {
    bool const secure = (flags & QzLdapFlag::Secure) != 0;
    // A port out of range becomes the key server's default. For other HTTP servers a port above
    // 65535 becomes 0, and 0 leaves the port out of the URL below.
    if (flags & QzLdapFlag::KeyServer) {
        defaultBase = kHkpLookupPath;
        if (port < 1 || port > 65535) port = secure ? kHkpsPort : kHkpPort;
    } else if (port > 65535) {
        port = 0;
    }
    if (secure) {
        // The HTTP client has no TLS: never fall back to plain HTTP.
        lastResult = QzLdapError::HttpsUnsupported;
        return false;
    }
    // Basic authorisation over plain HTTP would show the password to the
    // network, as a bind without TLS would.
    if (secret && *secret) {
        lastResult = QzLdapError::LoginInClear;
        return false;
    }
    // Nothing is sent here. Success only means that the settings were accepted; a server that does
    // not answer shows up in the first search.
    serverUrl = L"http://";
    serverUrl.append(host);
    if (port) serverUrl.append((L":" + std::to_wstring(port)).c_str());
    user = login ? login : L"";
    password = secret ? secret : L"";
    openFlags = flags;
    lastResult = 0;
    return true;
}

bool CertificateLdap::openLdap(wchar_t const* host, unsigned int port, wchar_t const* bindDN,
                               wchar_t const* secret, unsigned int flags) {
    bool const hasName = bindDN && *bindDN;
    bool const hasPassword = secret && *secret;
    // A name without a password is an unauthenticated bind (RFC 4513 5.1.2)
    // that servers may grant as anonymous: refused before anything is sent.
    if (hasName && !hasPassword) {
        lastResult = LDAP_INAPPROPRIATE_AUTH;
        return false;
    }
    // Port 636 means TLS from the start even without the Secure flag. A port of 0 or above 65535
    // becomes the default of the form chosen: 70000 gives 636 with Secure and 389 without it.
    bool const ldaps = (flags & QzLdapFlag::Secure) || port == 636;
    if (port == 0 || port > 65535) port = ldaps ? 636 : 389;
    std::string const url =
        std::string(ldaps ? "ldaps://" : "ldap://") + utf8(host) + ':' + std::to_string(port);
    serverUrl = QzString(url.c_str(), QZ_COUNT_ALL, QZ_CP_UTF8);

    LDAP* made = nullptr;
    // Only builds the handle and does not connect yet, which is why the options below can still
    // take effect before anything is sent.
    lastResult = ldap_initialize(&made, url.c_str());
    if (lastResult != LDAP_SUCCESS || !made) {
        // Success without a handle is turned into an error, so that lastResult does not read as
        // success when false is returned.
        if (lastResult == LDAP_SUCCESS) lastResult = LDAP_NO_MEMORY;
        serverUrl = L"";
        return false;
    }
    handle = made;
    openFlags = flags;

    int const version = LDAP_VERSION3;
    timeval const wait = seconds(timeout);
    int const limit = kLdapSizeLimit;
    int const timeLimit = static_cast<int>(timeout);
    int const demand = LDAP_OPT_X_TLS_DEMAND;
    int const newContext = 0;
    // The order matters for TLS: NEWCTX builds the handle's context from the options set so far,
    // so the demand for a valid peer certificate and the trust anchors must come before it. The
    // first failure ends the chain, and no connection is tried with only part of the settings.
    bool const optionsSet =
        ldap_set_option(handle, LDAP_OPT_PROTOCOL_VERSION, &version) == LDAP_OPT_SUCCESS &&
        ldap_set_option(handle, LDAP_OPT_NETWORK_TIMEOUT, &wait) == LDAP_OPT_SUCCESS &&
        ldap_set_option(handle, LDAP_OPT_TIMEOUT, &wait) == LDAP_OPT_SUCCESS &&
        ldap_set_option(handle, LDAP_OPT_TIMELIMIT, &timeLimit) == LDAP_OPT_SUCCESS &&
        ldap_set_option(handle, LDAP_OPT_SIZELIMIT, &limit) == LDAP_OPT_SUCCESS &&
        ldap_set_option(handle, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) == LDAP_OPT_SUCCESS &&
        inheritTrustAnchors(handle) &&
        ldap_set_option(handle, LDAP_OPT_X_TLS_NEWCTX, &newContext) == LDAP_OPT_SUCCESS &&
        ldap_set_option(handle, LDAP_OPT_REFERRALS,
                        (flags & QzLdapFlag::NoReferrals) ? LDAP_OPT_OFF : LDAP_OPT_ON) ==
            LDAP_OPT_SUCCESS;
    if (!optionsSet) {
        close();
        lastResult = LDAP_LOCAL_ERROR;
        return false;
    }
    // A server that closes the connection is the library's error, not the
    // program's broken-pipe signal.
    QzSigpipeShield const shield;
    // A password crosses the network only inside TLS whose peer checked out.
    if (!ldaps && (hasPassword || (flags & QzLdapFlag::StartTls))) {
        // A password alone is enough to get here; the StartTls flag asks for the same step without
        // one.
        lastResult = ldap_start_tls_s(handle, nullptr, nullptr);
        if (lastResult != LDAP_SUCCESS) {
            // Kept across close, whose unbind writes its own result.
            int const failed = lastResult;
            close();
            lastResult = failed;
            return false;
        }
    }
    // With neither a name nor a password both strings are empty, which LDAP takes as an anonymous
    // bind. A name without a password was turned away above.
    std::string const name = utf8(bindDN);
    SecretText const credential(secret);
    berval credentials{static_cast<ber_len_t>(credential.size()),
                       const_cast<char*>(credential.data())};
    lastResult = ldap_sasl_bind_s(handle, name.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr,
                                  nullptr, nullptr);
    return lastResult == LDAP_SUCCESS;
}

QzCertificateIteratorPtr CertificateLdap::search(wchar_t const* base, unsigned int scope,
                                                 unsigned int kind, void const* value,
                                                 unsigned int mode) {
    // An HTTP source has no handle, only serverUrl, so either of the two counts as open.
    if (!handle && serverUrl.isEmpty()) throw QzException(QzErr::WrongKind);
    // Rejected names and the key block belong to one search, so both are emptied before the new
    // one can fail on its arguments.
    rejected.clear();
    keyBlock.release();
    if (!base) base = defaultBase.c_str();
    auto const* text = static_cast<wchar_t const*>(value);
    if (openFlags & QzLdapFlag::Http) return searchHttp(base, kind, text);

    std::string filter;
    // Stays 0 for All and Filter. No name is then passed on, and usable skips its name test.
    unsigned int nameKind = 0;
    switch (kind) {
        case QzLdapSearch::All:
            filter = "(objectClass=*)";
            break;
        case QzLdapSearch::Filter:
            // Only the user's own text may be a filter: names from anywhere
            // else are values and are escaped.
            if (!text || !*text || !(mode & QzLdapMode::UserFilter))
                throw QzException(QzErr::InvalidArgument);
            filter = utf8(text);
            break;
        case QzLdapSearch::CommonName:
        case QzLdapSearch::Mail:
            if (!text || !*text) throw QzException(QzErr::InvalidArgument);
            filter = std::string(kind == QzLdapSearch::Mail ? "(mail=" : "(cn=") +
                     escapedFilterValue(utf8(text)) + ")";
            // The filter only matches the directory entry; with nameKind set, usable also demands
            // the name in the certificate itself.
            nameKind = kind == QzLdapSearch::Mail ? QzNameKind::Email : QzNameKind::CommonName;
            break;
        default:
            throw QzException(QzErr::InvalidArgument);
    }
    // Lets 0 to 2 through: base, one level and subtree. The comparison is unsigned, so a negative
    // scope turned into unsigned fails as well.
    if (scope > LDAP_SCOPE_SUBTREE) throw QzException(QzErr::InvalidArgument);
    std::vector<QzCertificatePtr> results;
    performSearch(utf8(base), static_cast<int>(scope), filter, mode, nameKind ? text : nullptr,
                  nameKind, results);
    // An empty iterator can mean a failed search or one without a usable certificate; lastResult
    // holds the server's answer to the first query.
    if (results.empty()) return QzCertificateIteratorPtr();
    QzCertificateIteratorPtr iterator;
    qzCreateIterator(iterator, results);
    return iterator;
}

// Pass 0 asks the caller's question, and each later pass reads one entry taken from pending. Say
// group G names A and B, and B names A again: the passes read G, B and A, and the second A is
// dropped because searched already has it. Only the first code is returned and kept in lastResult,
// so a member that cannot be read does not fail the search.
int CertificateLdap::performSearch(std::string const& firstBase, int scope, std::string filter,
                                   unsigned int mode, wchar_t const* name, unsigned int nameKind,
                                   std::vector<QzCertificatePtr>& results) {
    std::vector<std::string> pending;
    std::set<std::string> searched;  // group members already asked for: cycles end
    std::string base = firstBase;
    int firstResult = 0;
    timeval wait = seconds(timeout);
    QzSigpipeShield const shield;
    for (unsigned int pass = 0; pass < kLdapMaxPasses; ++pass) {
        // Declared inside the loop, so each pass frees its message before the next one is fetched.
        SearchResult result;
        int const code = ldap_search_ext_s(handle, base.c_str(), scope, filter.c_str(),
                                           const_cast<char**>(kAttributes), 0, nullptr, nullptr,
                                           &wait, kLdapSizeLimit, &result.message);
        if (pass == 0) {
            firstResult = code;
            lastResult = code;
            // From now on base names the wanted entry itself, so the filter has to match whatever
            // it is.
            filter = "(objectClass=*)";
            // Members are the entries a group names, not what lies below them.
            scope = LDAP_SCOPE_BASE;
        }
        // A server that stopped at a size limit or gave a partial answer has still sent entries
        // that can be used, so these codes are read like success.
        if ((code == LDAP_SUCCESS || code == LDAP_SIZELIMIT_EXCEEDED ||
             code == LDAP_PARTIAL_RESULTS) &&
            result.message) {
            for (LDAPMessage* entry = ldap_first_entry(handle, result.message); entry;
                 entry = ldap_next_entry(handle, entry)) {
                std::vector<QzCertificatePtr> candidates;
                processEntry(entry, pending, candidates);
                // Only the entries found by name answer for the name; members
                // stand for the group that named them.
                std::vector<QzCertificatePtr> fit;
                for (QzCertificatePtr& candidate : candidates)
                    if (usable(candidate.get(), mode, pass == 0 ? name : nullptr, nameKind))
                        fit.push_back(candidate);
                // One certificate at most comes out of an entry, chosen by the low 8 bits of mode.
                // The cap on results counts over all passes together.
                QzCertificatePtr best = BaseCertStore::selectBestCert(fit, mode & 0xFF);
                if (best && results.size() < static_cast<size_t>(kLdapSizeLimit))
                    results.push_back(best);
            }
        }
        // Takes names from the back until one turns up that was not asked for yet. If base is
        // still empty after that, nothing is left to read and the loop ends.
        base.clear();
        while (!pending.empty() && base.empty()) {
            std::string next = std::move(pending.back());
            pending.pop_back();
            if (searched.insert(next).second) base = std::move(next);
        }
        if (base.empty()) break;
    }
    return firstResult;
}

// Sorts the values of one entry: group members go to pending for later passes, certificates to
// candidates for this one. Whatever is not called member is tried as a certificate, which fits the
// short list in kAttributes.
void CertificateLdap::processEntry(LDAPMessage* entry, std::vector<std::string>& pending,
                                   std::vector<QzCertificatePtr>& candidates) {
    AttributeWalk walk;
    for (walk.name = ldap_first_attribute(handle, entry, &walk.ber); walk.name;
         walk.name = ldap_next_attribute(handle, entry, walk.ber)) {
        walk.values = ldap_get_values_len(handle, entry, walk.name);
        bool const member = std::strcmp(walk.name, "member") == 0;
        for (berval** v = walk.values; v && *v; ++v) {
            berval const& bytes = **v;
            if (member) {
                // The value comes with a length and need not end in a NUL. A name with a NUL
                // inside is dropped, because the search takes it as a C string and would ask for a
                // shorter one. pending holds no more names than there are passes.
                std::string dn(bytes.bv_val, bytes.bv_len);
                if (!dn.empty() && dn.find('\0') == std::string::npos &&
                    pending.size() < kLdapMaxPasses)
                    pending.push_back(std::move(dn));
                continue;
            }
            QzCertificatePtr certificate = certificateFromValue(
                session.get(), reinterpret_cast<unsigned char const*>(bytes.bv_val), bytes.bv_len);
            BaseCert* base = certificate ? qzBaseCert(certificate.get()) : nullptr;
            // Only certificates with the NotCA flag become candidates; a value that could not be
            // parsed gives a null base and is passed over.
            if (base && (base->getFlags() & QzCertFlag::NotCA)) candidates.push_back(certificate);
        }
        // Must run before the loop steps on, since that overwrites name and would leak it together
        // with its values.
        walk.releaseName();
    }
}

// Tests validity, key usage and, where asked, the name. A certificate that fails leaves its
// display name in rejected, which collects over all passes of a search.
bool CertificateLdap::usable(QzCertificate* certificate, unsigned int mode, wchar_t const* name,
                             unsigned int nameKind) {
    X509CertOpenSSL* x509 = qzX509Cert(certificate);
    if (!x509) return false;
    X509* raw = x509->getX509();
    // X509_cmp_current_time gives 0 for a time it cannot read, and 0 passes neither comparison, so
    // a broken date makes the certificate unfit.
    bool fits = raw && X509_cmp_current_time(X509_get0_notBefore(raw)) < 0 &&
                X509_cmp_current_time(X509_get0_notAfter(raw)) > 0;
    uint32_t const usage = raw ? X509_get_key_usage(raw) : 0;
    uint32_t const wanted =
        (mode & QzLdapMode::Signing) ? KU_DIGITAL_SIGNATURE : KU_KEY_ENCIPHERMENT;
    // UINT32_MAX is OpenSSL's answer when there is no key usage extension, and then no use is
    // ruled out. Otherwise the wanted bit must be set: a certificate for signatures only, 0x80,
    // fails against 0x20 for key encipherment.
    if (usage != UINT32_MAX && !(usage & wanted)) fits = false;
    if (fits && name && !x509->hasName(name, nameKind)) fits = false;
    if (!fits) {
        QzString shown;
        if (!x509->getText(shown, QzCertProp::DisplayName)) shown = L"";
        rejected.push_back(shown);
    }
    return fits;
}

QzCertificatePtr CertificateLdap::certificateFromValue(QzSession* session,
                                                       unsigned char const* bytes, size_t size) {
    // The upper limit keeps the size within the long that d2i_X509 takes, also where a long has 32
    // bits.
    if (!bytes || size == 0 || size > 0x7FFFFFFF) return QzCertificatePtr();
    unsigned char const* cursor = bytes;
    X509* parsed = d2i_X509(nullptr, &cursor, static_cast<long>(size));
    if (!parsed) return QzCertificatePtr();
    // d2i_X509 moves cursor behind what it has read. For a certificate of 800 bytes in a value of
    // 810, cursor stops 10 bytes short of the end and the value is refused.
    bool const whole = cursor == bytes + size;
    QzCertificatePtr made;
    if (whole) {
        auto certificate = X509CertOpenSSL::create(parsed, nullptr);
        if (session) certificate->setSession(session);
        made = QzCertificatePtr(static_cast<QzCertificate*>(certificate.get()));
    }
    // Runs for a refused value too, because d2i_X509 handed the object to this function to free.
    X509_free(parsed);
    return made;
}

std::string CertificateLdap::percentEncode(std::string const& text) {
    static char const hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a plain char may be negative, and its shifted value would then
    // index hex before its start. A space, 0x20, becomes %20 and a slash %2F.
    for (unsigned char const c : text) {
        bool const unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

bool CertificateLdap::findKeyBlock(char const* text, size_t size, size_t& begin, size_t& length) {
    std::string_view const reply(text ? text : "", text ? size : 0);
    size_t const start = reply.find("-----BEGIN");
    if (start == std::string_view::npos) return false;
    // Holds when no end line is found, or one without its closing dashes: the block then runs to
    // the end of the text.
    size_t end = reply.size();
    // 10 and 8 are the lengths of the two markers, so each search starts behind the marker just
    // found. In "ab-----BEGIN X-----cd-----END X-----ef" begin is 2, and the block reaches through
    // the last five dashes, leaving out ef.
    size_t const endLine = reply.find("-----END", std::min(reply.size(), start + 10));
    if (endLine != std::string_view::npos) {
        size_t const closing = reply.find("-----", std::min(reply.size(), endLine + 8));
        if (closing != std::string_view::npos) end = closing + 5;
    }
    begin = start;
    length = end - start;
    return true;
}

QzCertificateIteratorPtr CertificateLdap::searchHttp(wchar_t const* base, unsigned int kind,
                                                     wchar_t const* value) {
    std::string query;
    switch (kind) {
        case QzLdapSearch::All:
            break;
        case QzLdapSearch::Filter:
        case QzLdapSearch::CommonName:
        case QzLdapSearch::Mail:
            if (!value || !*value) throw QzException(QzErr::InvalidArgument);
            // Encoding keeps characters such as & and # in a name from changing the structure of
            // the URL.
            query = percentEncode(utf8(value));
            break;
        case QzLdapSearch::KeyId: {
            if (!value || !*value) throw QzException(QzErr::InvalidArgument);
            std::string id = utf8(value);
            // The prefix is removed for the digit count and put back afterwards: 0xAB12CD34 is
            // tested as 8 digits, and AB12CD34 gives the same query.
            if (id.starts_with("0x") || id.starts_with("0X")) id = id.substr(2);
            if (!isHexKeyId(id)) throw QzException(QzErr::InvalidArgument);
            query = "0x" + id;
            break;
        }
        default:
            // An unknown kind gives an empty iterator here, whereas the LDAP way throws.
            return QzCertificateIteratorPtr();
    }
    QzString url = serverUrl;
    url.append(base);
    url.append(QzString(query.c_str(), QZ_COUNT_ALL, QZ_CP_UTF8).c_str());
    QzBuffer reply;
    QzBuffer const none;
    bool const answered =
        qzGetResponseHTTP(url.c_str(), user.isEmpty() ? nullptr : user.c_str(),
                          password.isEmpty() ? nullptr : password.c_str(), nullptr,
                          "application/pgp-keys", none, reply, openFlags, timeout, true);
    // Only a key server's reply is searched for a key block; for any other HTTP source the search
    // ends here without results.
    if (!answered || !(openFlags & QzLdapFlag::KeyServer)) return QzCertificateIteratorPtr();
    size_t begin = 0, length = 0;
    // The answer carries a NUL of its own after the body.
    size_t const size = reply.getSize() ? reply.getSize() - 1 : 0;
    if (!findKeyBlock(reinterpret_cast<char const*>(reply.getData()), size, begin, length))
        return QzCertificateIteratorPtr();
    // Taken over before a key ring is tried, since the stream below reads from keyBlock and not
    // from the local reply.
    keyBlock.assign(reply.getData() + begin, static_cast<unsigned int>(length));
    auto const makeRing = qzGetCertServices().createKeyRingCollection;
    if (!makeRing) {
        // The block stays in getKeyBlock for a caller that reads key rings.
        lastResult = QzLdapError::NoKeyRing;
        return QzCertificateIteratorPtr();
    }
    QzPtr<QzStream> stream =
        qzCreateMemoryStream(const_cast<unsigned char*>(keyBlock.getData()), keyBlock.getSize());
    QzCertificateStorePtr ring = makeRing(session.get(), stream.get(), 0);
    if (!ring) throw QzException(QzErr::MissingObject);
    // Kept in a member so that the ring outlives this call while the caller walks the iterator.
    // close or the next key ring lets go of it.
    replyStore = ring;
    return replyStore->getIterator(0);
}
