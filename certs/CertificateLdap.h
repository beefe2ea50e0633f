#pragma once
// The directory and key-server source of certificates (interface 50): an
// LDAP directory over OpenLDAP's client, whose entries give X.509
// certificates and whose groups give their members' certificates, or an
// HKP key server over the HTTP exchange, whose answer gives an armoured
// OpenPGP key block.
//
// What a directory or key server sends is outside data: filter values are
// escaped, key-server values percent-encoded, attribute values read as DER
// X.509 certificates only, and a certificate is handed out only when it is
// an end entity, valid now, has the key usage asked for and, for a search
// by name, names what was asked for. A password is sent only over LDAPS or
// StartTLS with the server's certificate checked.
#include <ldap.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

// Result codes of this client, beside OpenLDAP's (which are small, or
// negative down to -17).
namespace QzLdapError {
constexpr int HttpsUnsupported = -1001;  // the HTTP client speaks plain HTTP only
constexpr int NoKeyRing = -1002;         // no reader of OpenPGP key rings is registered
constexpr int BadHost = -1003;           // a host text that cannot stand in a URL
constexpr int LoginInClear = -1004;      // a key-server password would go over plain HTTP
}  // namespace QzLdapError

// The lookup path of an HKP key server.
inline constexpr wchar_t kHkpLookupPath[] = L"/pks/lookup?op=get&exact=off&options=mr&search=";
// Default ports.
constexpr unsigned int kHkpPort = 11371;
constexpr unsigned int kHkpsPort = 443;
// Bounds of one search: entries per request, requests (group members) in
// all, and the certificates handed out.
constexpr int kLdapSizeLimit = 500;
constexpr unsigned int kLdapMaxPasses = 1000;

class CertificateLdap final : public QzImplements<QzCertificateLdap> {
    friend struct QzMaker;

  public:
    // Null session: 104.
    static QzPtr<CertificateLdap, CertificateLdap> create(QzSession* session);
    // 50 and 187.
    void* getInterface(unsigned int id) override;

    bool open(wchar_t const* host, unsigned int port, wchar_t const* bindDN,
              wchar_t const* password, unsigned int timeout, unsigned int flags) override;
    void close() override;
    wchar_t const* getDefaultBase() override { return defaultBase.c_str(); }
    void setDefaultBase(wchar_t const* base) override;
    QzCertificateIteratorPtr search(wchar_t const* base, unsigned int scope, unsigned int kind,
                                    void const* value, unsigned int mode) override;
    int getError() override { return lastResult; }
    std::vector<QzString> const& getRejected() override { return rejected; }
    QzBuffer const& getKeyBlock() override { return keyBlock; }

    // The server address of the open HTTP mode ("http://host:port"), empty
    // otherwise; the LDAP URL of the open LDAP mode.
    QzString const& getServerURL() const noexcept { return serverUrl; }
    unsigned int getTimeout() const noexcept { return timeout; }

    // The armoured block of a key-server answer: from the first
    // "-----BEGIN" to the dashes closing its "-----END" line, or to the end
    // of the answer when either is missing. False when there is no
    // "-----BEGIN".
    static bool findKeyBlock(char const* text, size_t size, size_t& begin, size_t& length);
    // text as one URL query value: every byte but the unreserved ones as %XX.
    static std::string percentEncode(std::string const& text);
    // A certificate when bytes are exactly one DER X.509 certificate, else
    // empty; never a prompt, never another form.
    static QzCertificatePtr certificateFromValue(QzSession* session, unsigned char const* bytes,
                                                 size_t size);

  private:
    explicit CertificateLdap(QzSession* s);
    ~CertificateLdap() override;

    bool openHttp(wchar_t const* host, unsigned int port, wchar_t const* user,
                  wchar_t const* secret, unsigned int flags);
    bool openLdap(wchar_t const* host, unsigned int port, wchar_t const* bindDN,
                  wchar_t const* secret, unsigned int flags);
    QzCertificateIteratorPtr searchHttp(wchar_t const* base, unsigned int kind,
                                        wchar_t const* value);
    int performSearch(std::string const& base, int scope, std::string filter, unsigned int mode,
                      wchar_t const* name, unsigned int nameKind,
                      std::vector<QzCertificatePtr>& results);
    void processEntry(LDAPMessage* entry, std::vector<std::string>& pending,
                      std::vector<QzCertificatePtr>& candidates);
    // Whether the certificate may be used; else its name goes to rejected.
    bool usable(QzCertificate* certificate, unsigned int mode, wchar_t const* name,
                unsigned int nameKind);

    QzSessionPtr session;
    LDAP* handle = nullptr;
    int lastResult = 0;
    QzString defaultBase;
    uint32_t openFlags = 0;
    QzString serverUrl;
    QzString user;
    SimpleSecureString password;
    uint32_t timeout = 0;
    QzBuffer keyBlock;
    std::vector<QzString> rejected;
    QzCertificateStorePtr replyStore;
};

using CertificateLdapPtr = QzPtr<CertificateLdap, CertificateLdap>;
