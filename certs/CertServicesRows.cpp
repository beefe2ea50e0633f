// The certificate subsystem's entries in the session's hook table: memory
// stores, the stores of the certificate database and the database itself,
// and the OpenSSL objects of X.509 certificates and CRLs; and the key
// transport of certificate recipients, which the encryption methods use;
// and what signer lists need to name their certificates and find them again.
// qzRegisterFormats() (library/) registers them at start-up.
#include "certs/CertServicesRows.h"

#include <memory>

#include "archive/options/QzSignerCertificates.h"
#include "certs/BaseCertOpenSSL.h"
#include "certs/BaseCertStore.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/CertStoreCollection.h"
#include "certs/CertStoreUNIXDB.h"
#include "certs/CertificateLdap.h"
#include "certs/UNIXDB.h"
#include "crypto/QzRecipientKeys.h"
#include "crypto/Session.h"
#include "foundation/QzCertServices.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

QzCertificateStorePtr createCollection(QzSession* session, uint32_t type) {
    // The temporary returned by create keeps the object alive until the interface pointer holds
    // its own reference. The other store and LDAP factories work the same way.
    return QzCertificateStorePtr(CertStoreCollection::create(session, type).get());
}

QzCertificateStorePtr createDatabaseStore(QzSession* session, uint32_t type, wchar_t const* name) {
    return QzCertificateStorePtr(CertStoreUNIXDB::create(session, type, name).get());
}

QzCertificateLdapPtr createLdap(Session* session) {
    return QzCertificateLdapPtr(CertificateLdap::create(session).get());
}

// Unlike the stores, the database has a single owner, the caller.
std::unique_ptr<QzCertDatabase> createDatabase() {
    return std::make_unique<UNIXDB>();
}

X509* certificateX509(void* part) {
    // The cast from an untyped pointer neither checks nor adjusts anything, so part must have been
    // made from a BaseCertOpenSSL pointer and not from another base of the same object.
    return part ? static_cast<BaseCertOpenSSL*>(part)->getX509() : nullptr;
}

X509_CRL* crlX509(QzCRL* crl) {
    // Asks by interface id, so the caller needs no knowledge of the class behind the CRL.
    return crl ? static_cast<X509_CRL*>(crl->getInterface(QzIid::OpenSSLCRL)) : nullptr;
}

// Null and certificates that are no BaseCert end in an exception, so exportKey and importKey can
// use the result unchecked. The reference is good only while the caller holds the certificate.
BaseCert& recipientOf(QzCertificate* certificate) {
    BaseCert* base = certificate ? qzBaseCert(certificate) : nullptr;
    if (!base) throw QzException(QzErr::InvalidArgument);
    return *base;
}

bool keyHash(QzCertificate* certificate, QzBuffer& hash) {
    BaseCert* base = certificate ? qzBaseCert(certificate) : nullptr;
    // There are two kinds of failure: false for a certificate that is no BaseCert, an exception
    // for a BaseCert that gives no SHA-1 key hash.
    if (!base) return false;
    if (!base->getBlob(hash, QzCertProp::KeySHA1)) throw QzException(QzErr::WrongKind);
    return true;
}

void exportKey(QzCertificate* certificate, QzSession* session, CryptoKey* key, QzBuffer& blob,
               unsigned int flags) {
    recipientOf(certificate).exportKey(session, key, blob, flags);
}

CryptoKeyPtr importKey(QzCertificate* certificate, QzSession* session, unsigned char const* blob,
                       unsigned int size, unsigned int flags) {
    return recipientOf(certificate).importKey(session, blob, size, flags);
}

void displayText(QzCertificate* certificate, QzString& text) {
    BaseCert* base = certificate ? qzBaseCert(certificate) : nullptr;
    // text is set on each path, so an old value or a partly written one does not survive a
    // failure.
    if (!base || !base->getText(text, QzCertProp::DisplayName)) text = L"";
}

// Registered by address, so it has to exist as long as the program runs; the same holds for
// kSignerCertificates.
constexpr QzRecipientKeys kRecipientKeys = {&keyHash, &exportKey, &importKey, &displayText};

// The same number as in CertSearch.cpp, where it is defined separately; both must change together.
constexpr unsigned int kOwnStore = 0xF0001;

bool signerBlob(QzCertificate* certificate, QzBuffer& out, unsigned int property) {
    BaseCert* base = certificate ? qzBaseCert(certificate) : nullptr;
    // Unlike keyHash, a property that cannot be read gives false here and no exception.
    return base && base->getBlob(out, property);
}

bool signerEqual(QzCertificate* certificate, QzCertificate* other) {
    BaseCert* base = certificate ? qzBaseCert(certificate) : nullptr;
    return base && other && base->isEqual(other);
}

QzCertificateStorePtr ownStore(QzSession* session) {
    try {
        return qzCreateCertificateStore(session, kOwnStore, nullptr);
    } catch (QzException const&) {
        // Whatever code the QzException carries, the store counts as absent.
        // CertSearch::createStore is stricter and does so for one code only.
        return QzCertificateStorePtr();
    }
}

QzCertificatePtr signerByID(QzCertificateStore* store, unsigned char const* issuer,
                            unsigned int issuerSize, unsigned char const* serial,
                            unsigned int serialSize) {
    auto* base = store ? qzQuery<BaseCertStore>(store) : nullptr;
    // An empty result covers both a store that cannot be searched this way and a certificate that
    // was not found.
    if (!base) return QzCertificatePtr();
    return base->findByID(issuer, issuerSize, serial, serialSize);
}

// The entries are matched by position, so their order must follow the fields of
// QzSignerCertificates.
constexpr QzSignerCertificates kSignerCertificates = {&signerBlob, &signerEqual, &ownStore,
                                                      &signerByID};

}  // namespace

void qzRegisterCertServicesRows() {
    // createKeyRingCollection is not filled in here; CertStoreCollection::loadPayload tests for it
    // before use.
    QzCertServices services;
    services.createCollection = &createCollection;
    services.createDatabaseStore = &createDatabaseStore;
    services.createDatabase = &createDatabase;
    services.createLdap = &createLdap;
    services.certificateX509 = &certificateX509;
    services.crlX509 = &crlX509;
    qzRegisterCertServices(services);
    qzRegisterRecipientKeys(&kRecipientKeys);
    qzRegisterSignerCertificates(&kSignerCertificates);
}
