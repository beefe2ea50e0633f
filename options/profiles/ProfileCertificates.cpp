#include "options/profiles/ProfileCertificates.h"

#include <new>

#include "certs/BaseCert.h"
#include "certs/CertFactories.h"
#include "crypto/Session.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr unsigned int kMemoryStore = 0x20;
constexpr unsigned int kOwnStore = 0xF0001;

BaseCert* require(QzCertificate* certificate) {
    BaseCert* base = qzBaseCert(certificate);
    if (!base) throw QzException(QzErr::InvalidArgument);
    return base;
}

}  // namespace

QzPtr<QzProfileCertificates> ProfileCertificates::create(QzSession* session) {
    if (!qzQuery<Session>(session)) return QzPtr<QzProfileCertificates>();
    return qzMake<ProfileCertificates>(session);
}

ProfileCertificates::ProfileCertificates(QzSession* s)
    : session(s), search(qzCreateCertificateSearch(s, 0)) {}

QzCertificatePtr ProfileCertificates::findByID(unsigned char const* issuer,
                                               unsigned int issuerLength,
                                               unsigned char const* serial,
                                               unsigned int serialLength, unsigned int flags) {
    return search->findByID(issuer, issuerLength, serial, serialLength, flags);
}

unsigned int ProfileCertificates::getType(QzCertificate* certificate) {
    return require(certificate)->getType();
}

bool ProfileCertificates::getBlob(QzCertificate* certificate, unsigned char* out,
                                  unsigned int* size, unsigned int property) {
    return require(certificate)->getBlob(out, size, property);
}

QzCertificateStorePtr ProfileCertificates::createMemoryStore() {
    return qzCreateCertificateStore(session.get(), kMemoryStore, nullptr);
}

QzCertificateStorePtr ProfileCertificates::openPersonalStore() {
    try {
        return qzCreateCertificateStore(session.get(), kOwnStore, nullptr);
    } catch (QzException const&) {
        return QzCertificateStorePtr();
    }
}

bool ProfileCertificates::hasPrivateKey(QzCertificate* certificate) {
    return require(certificate)->hasPrivateKey();
}

unsigned int ProfileCertificates::getStatus(QzCertificate* certificate) {
    return require(certificate)->check(0, nullptr);
}

void ProfileCertificates::getText(QzCertificate* certificate, unsigned int kind, QzString& out) {
    out = QzString();
    if (!require(certificate)->getText(out, kind)) out = QzString();
}

unsigned int ProfileCertificates::strictCheck(QzCertificate* certificate, unsigned int status,
                                              unsigned int keyUsage, unsigned int strictFlags) {
    return qzCertificateStrictCheck(session.get(), certificate, status, keyUsage, strictFlags);
}
