// The certificate subsystem's entries in the session's hook table: memory
// stores, the stores of the certificate database and the database itself,
// and the OpenSSL objects of X.509 certificates and CRLs. OpenPGP key rings
// and directory sources are not offered yet. Naming the registration keeps
// it in every program.
#include <memory>

#include "certs/BaseCertOpenSSL.h"
#include "certs/CertStoreCollection.h"
#include "certs/CertStoreUNIXDB.h"
#include "certs/UNIXDB.h"
#include "foundation/QzCertServices.h"

namespace {

QzCertificateStorePtr createCollection(QzSession* session, uint32_t type) {
    return QzCertificateStorePtr(CertStoreCollection::create(session, type).get());
}

QzCertificateStorePtr createDatabaseStore(QzSession* session, uint32_t type, wchar_t const* name) {
    return QzCertificateStorePtr(CertStoreUNIXDB::create(session, type, name).get());
}

std::unique_ptr<QzCertDatabase> createDatabase() {
    return std::make_unique<UNIXDB>();
}

X509* certificateX509(void* part) {
    return part ? static_cast<BaseCertOpenSSL*>(part)->getX509() : nullptr;
}

X509_CRL* crlX509(QzCRL* crl) {
    return crl ? static_cast<X509_CRL*>(crl->getInterface(QzIid::OpenSSLCRL)) : nullptr;
}

}  // namespace

extern bool const qzCertServicesRegistered;
bool const qzCertServicesRegistered = [] {
    QzCertServices services;
    services.createCollection = &createCollection;
    services.createDatabaseStore = &createDatabaseStore;
    services.createDatabase = &createDatabase;
    services.certificateX509 = &certificateX509;
    services.crlX509 = &crlX509;
    qzRegisterCertServices(services);
    return true;
}();
