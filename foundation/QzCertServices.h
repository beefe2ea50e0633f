#pragma once
// What the session needs of the certificates subsystem, which stands above
// the foundation: the parts of the certificate, CRL and store interfaces that
// the session calls, the certificate database it owns, and a table of
// factory hooks that the certificates subsystem fills once at start-up. An
// empty hook is a store (or source, or database) that cannot be made: the
// session then answers as for any store that cannot be made, with an empty
// result.
//
// Stores and databases that the session caches must reach the session only
// through its weak pointer (getWeakPoiner): a counted reference held by
// something in the session's own cache would keep the session alive for ever.
#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzIterator.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "foundation/object/QzWeakPointer.h"

class QzSession;
class QzStream;
class Session;

// The store type word of Session::createStore: the kind in the low 16 bits,
// request bits above it.
constexpr uint32_t Qz_STORE_KIND_MASK = 0x0000FFFF;
constexpr uint32_t Qz_STORE_KIND_MEMORY = 0x20;         // an empty in-memory store
constexpr uint32_t Qz_STORE_IGNORED = 0x00030000;       // cleared on entry
constexpr uint32_t Qz_STORE_DATABASE = 0x00040000;      // the database stores of the kind
constexpr uint32_t Qz_STORE_KEYRING = 0x00080000;       // the OpenPGP key rings of the kind
constexpr uint32_t Qz_STORE_APPEND_STORE = 0x80000000;  // createMemStore: append createStore's

// The parts the session uses; the certificates subsystem completes these
// interfaces with the rest of their slots.
class QzCertificate : public QzObject {
  public:
    static constexpr QzIidOf<QzCertificate> kIid{QzIid::Certificate};

  protected:
    ~QzCertificate() = default;
};

class QzCRL : public QzObject {
  protected:
    ~QzCRL() = default;
};

using QzCertificatePtr = QzPtr<QzCertificate, QzCertificate>;
using QzCertificateIterator = QzObjectIterator<QzCertificatePtr>;
using QzCertificateIteratorPtr = QzPtr<QzCertificateIterator, QzCertificateIterator>;
using QzCRLPtr = QzPtr<QzCRL, QzCRL>;
using QzCRLIterator = QzObjectIterator<QzCRLPtr>;
using QzCRLIteratorPtr = QzPtr<QzCRLIterator, QzCRLIterator>;

// Interface 8.
class QzCertificateStore : public QzObject {
  public:
    static constexpr QzIidOf<QzCertificateStore> kIid{QzIid::CertificateStore};

    // Adds certificate with flags and returns the stored certificate
    // (counted); out may be null.
    virtual QzCertificatePtr add(QzCertificate* certificate, unsigned int flags,
                                 unsigned int* out) = 0;
    // Makes store a part of this collection store.
    virtual void append(QzCertificateStore* store) = 0;
    // The store's certificates; flags 0 selects all of them.
    virtual QzCertificateIteratorPtr getIterator(unsigned int flags) = 0;

  protected:
    ~QzCertificateStore() = default;
};

using QzCertificateStorePtr = QzPtr<QzCertificateStore, QzCertificateStore>;

// Interface 231 of a writable store.
class QzCertificateStoreUpdate : public QzObject {
  public:
    static constexpr QzIidOf<QzCertificateStoreUpdate> kIid{QzIid::CertificateStoreUpdate};

    // With a null certificate and flags 0: every CRL of the store.
    virtual QzCRLIteratorPtr getCRL(QzCertificate* certificate, unsigned int flags) = 0;

  protected:
    ~QzCertificateStoreUpdate() = default;
};

// Interface 50: a directory and key-server certificate source. open
// connects an LDAP directory, or with QzLdapFlag::Http prepares the address
// of a key server; search looks certificates up by a QzLdapSearch kind.
// Whatever comes back is untrusted: end-entity certificates that are valid
// now, carry the key usage asked for and name what was asked for.
namespace QzLdapFlag {
constexpr uint32_t Version3 = 0x1;  // always used: version 2 is never spoken
constexpr uint32_t Gss = 0x2;
constexpr uint32_t Secure = 0x4;  // ldaps://, or https:// for a key server
constexpr uint32_t Http = 0x8;
constexpr uint32_t NoReferrals = 0x10;
constexpr uint32_t StartTls = 0x100;  // StartTLS before the bind
constexpr uint32_t KeyServer = 0x8000;
constexpr uint32_t Known = 0x811F;
}  // namespace QzLdapFlag

namespace QzLdapSearch {
constexpr uint32_t All = 0;
constexpr uint32_t Filter = 1;  // a raw filter: only with QzLdapMode::UserFilter
constexpr uint32_t CommonName = 2;
constexpr uint32_t Mail = 3;
constexpr uint32_t KeyId = 0x80;  // key servers only: hexadecimal digits
}  // namespace QzLdapSearch

// Bits of search's mode above the selection rule of its low byte.
namespace QzLdapMode {
constexpr uint32_t Signing = 0x2000000;      // the key usage asked for; else encryption
constexpr uint32_t UserFilter = 0x10000000;  // the raw filter is the user's own text
}  // namespace QzLdapMode

class QzCertificateLdap : public QzObject {
  public:
    static constexpr QzIidOf<QzCertificateLdap> kIid{QzIid::CertificateLdap};

    // True when bound (LDAP) or when the key server's address is set up.
    // A flag outside QzLdapFlag::Known throws 104.
    virtual bool open(wchar_t const* host, unsigned int port, wchar_t const* bindDN,
                      wchar_t const* password, unsigned int timeout, unsigned int flags) = 0;
    virtual void close() = 0;
    virtual wchar_t const* getDefaultBase() = 0;
    virtual void setDefaultBase(wchar_t const* base) = 0;
    // Empty when nothing usable was found; closed: 103; a kind the mode
    // does not take, or one without its value: 104.
    virtual QzCertificateIteratorPtr search(wchar_t const* base, unsigned int scope,
                                            unsigned int kind, void const* value,
                                            unsigned int mode) = 0;
    // The last LDAP result code (or QzLdapError of this client).
    virtual int getError() = 0;
    // The display texts of the certificates the last search found and set
    // aside as not valid now or without the key usage asked for.
    virtual std::vector<QzString> const& getRejected() = 0;
    // The armoured key block of the last key-server answer, exactly as the
    // server sent it; empty when there was none.
    virtual QzBuffer const& getKeyBlock() = 0;

  protected:
    ~QzCertificateLdap() = default;
};

using QzCertificateLdapPtr = QzPtr<QzCertificateLdap, QzCertificateLdap>;

// The local certificate database that the session owns (UNIXDB). Made with
// nothing open; it gets the session's weak pointer right after the session
// is made, and is destroyed before anything else of the session.
class QzCertDatabase {
  public:
    // The store kinds of the database.
    enum DB_STORES : uint32_t { MY = 1, AddressBook = 2, CA = 4, ROOT = 5 };

    QzCertDatabase() = default;
    QzCertDatabase(QzCertDatabase const&) = delete;
    QzCertDatabase& operator=(QzCertDatabase const&) = delete;
    virtual ~QzCertDatabase() = default;

    // Keeps a counted reference to the weak pointer (never to the session).
    virtual void setSession(
        QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> const& weak) = 0;
};

// The hooks. Each may throw QzException (its failures, 101 when memory runs
// out); none may call back into a locking operation of the session, since
// the session holds its lock while it makes its stores.
struct QzCertServices {
    // CertStoreCollection::create(session, type): a new, empty collection
    // store of kind type & 0xFFFF.
    QzCertificateStorePtr (*createCollection)(QzSession* session, uint32_t type) = nullptr;
    // CertStoreCollection::create(session, ring, type): a collection of kind
    // type & 0xFFFF filled with the OpenPGP keys read from ring.
    QzCertificateStorePtr (*createKeyRingCollection)(QzSession* session, QzStream* ring,
                                                     uint32_t type) = nullptr;
    // CertStoreUNIXDB::create(session, type, name): the database store of
    // kind 1, 2, 4 or 5 (or of the name for kind 0); 104 for others.
    QzCertificateStorePtr (*createDatabaseStore)(QzSession* session, uint32_t type,
                                                 wchar_t const* name) = nullptr;
    // CertificateLdap::create(session).
    QzCertificateLdapPtr (*createLdap)(Session* session) = nullptr;
    // A new UNIXDB with nothing open.
    std::unique_ptr<QzCertDatabase> (*createDatabase)() = nullptr;
    // X509CertOpenSSL::getX509 of the part that a certificate answers for
    // 219: the certificate's X509, owned by the certificate.
    X509* (*certificateX509)(void* x509Part) = nullptr;
    // The X509_CRL of a CRL that is an X509CRLOpenSSL holding one, owned by
    // the CRL; null for any other CRL.
    X509_CRL* (*crlX509)(QzCRL* crl) = nullptr;
};

// Installs a copy of services and returns the table it replaces. Called from
// above once at start-up, before the first session is made.
QzCertServices qzRegisterCertServices(QzCertServices const& services);
// A copy of the current table.
QzCertServices qzGetCertServices();
