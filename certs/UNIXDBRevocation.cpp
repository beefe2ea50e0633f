// The revocation check of chain building: the stored CRLs of the issuer's
// key, then the certificate's OCSP responder, each as the session's flags
// ask. Only a CRL that its issuer signed and that is still current decides;
// any other makes the answer Unknown, never "not revoked".
#include <cstring>
#include <span>

#include "certs/BaseCRL.h"
#include "certs/CertConstants.h"
#include "certs/UNIXDB.h"
#include "certs/X509CertOpenSSL.h"

namespace {

constexpr uint32_t kAllCRLKinds[] = {QzCertDatabase::MY, QzCertDatabase::CA, QzCertDatabase::ROOT};

// Whether the CRL is one of the certificate's issuer by name.
bool coversIssuerOf(BaseCRL* crl, X509CertOpenSSL* certificate) {
    QzBuffer listing, named;
    return crl->getBlob(listing, QzCertProp::Issuer, 0) &&
           certificate->getBlob(named, QzCertProp::Issuer) &&
           listing.getSize() == named.getSize() &&
           std::memcmp(listing.getData(), named.getData(), named.getSize()) == 0;
}

// A CRL without nextUpdate never goes stale; one whose nextUpdate lies
// before the check time no longer tells what holds then.
bool current(BaseCRL* crl, QzDate const& when) {
    QzDate next;
    return !crl->getDate(next, QzCertProp::CRLNextUpdate, 0) || next >= when;
}

}  // namespace

UNIXDB::Revocation UNIXDB::isRevoked(int32_t kind, X509CertOpenSSL* certificate,
                                     X509CertOpenSSL* issuer, QzDate* date) {
    if (!certificate || !issuer) return Revocation::NotRevoked;
    QzSessionPtr const owner = getSession();
    uint32_t const flags = owner ? owner->getFlags() : 0;
    bool const useCRLs = !owner || (flags & QzCertSessionFlag::StaticCRL);
    bool const useOCSP = owner && (flags & QzCertSessionFlag::OCSP);
    if (!useCRLs && !useOCSP) return Revocation::NotRevoked;

    bool undecided = false;
    if (useCRLs) {
        QzBuffer key;
        issuer->getCachedHash(key, QzCertProp::KeySHA1);
        if (key.getSize() == 0) return Revocation::NotRevoked;
        QzDate const when = date && date->isSet() ? *date : QzDate::currentTime();
        uint32_t const one[] = {static_cast<uint32_t>(kind)};
        for (uint32_t each : kind == kAllKinds ? std::span<uint32_t const>(kAllCRLKinds)
                                               : std::span<uint32_t const>(one)) {
            QzCRLIteratorPtr list = getIteratorCRL(each, key.getData(), key.getSize(), -1);
            while (QzCRLPtr crl = list ? list->next() : QzCRLPtr()) {
                BaseCRL* base = qzBaseCRL(crl.get());
                if (!base || !coversIssuerOf(base, certificate)) continue;
                bool const listed = base->isRevoked(certificate, date, nullptr, 0);
                bool const valid = issuer->verifyCRL(crl.get()) && current(base, when);
                if (listed && valid) return Revocation::Revoked;
                if (!valid) undecided = true;
            }
        }
    }
    if (useOCSP) {
        int const answer = certificate->checkOCSP(owner.get(), issuer);
        if (answer == QzOCSPStatus::Revoked) return Revocation::Revoked;
        if (answer == QzOCSPStatus::Good) return Revocation::NotRevoked;
        if (answer == QzOCSPStatus::Unknown) return Revocation::Unknown;
    }
    return undecided ? Revocation::Unknown : Revocation::NotRevoked;
}
