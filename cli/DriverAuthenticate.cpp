// The signature demand of -authenticate and -verifysigner on an opened
// archive.
#include "certs/ArchiveSignature.h"
#include "certs/BaseCert.h"
#include "certs/BaseCertStore.h"
#include "certs/CertConstants.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "foundation/object/QzBuffer.h"
#include "options/store/OptionDataIds.h"
#include "zip/QzZipExtractArchive.h"

namespace {

constexpr unsigned int kSha1 = 0x8004;

}  // namespace

bool CommandDriver::signedAsDemanded() {
    auto* const zip = qzQuery<QzZipExtractArchive>(m_pArchive);
    if (!zip || !(zip->getAuthMethod() & QzZipAuth::SignedDirectory)) return false;
    QzCertificatePtr signer;
    if (!zip->getQzDSInfo(signer)) {
        // Why it failed is worth seeing before the run ends.
        zip->reportQzDSStatus(m_pContext.get());
        return false;
    }
    BaseCert* const base = qzBaseCert(signer.get());
    // Under the strict checks of signing, a signer whose revocation the
    // run asked to check and that could not be checked is not trusted.
    if (driverOptions().optInt(QzOd::StrictSign) != 0 && base &&
        (qzSignerStatus(*base, nullptr) & QzCertStatus::RevocationUnknown)) {
        zip->reportQzDSStatus(m_pContext.get());
        return false;
    }
    QzCertificateStore* const pinned = driverOptions().verifySigners();
    if (!pinned) return true;
    auto* const store = qzQuery<BaseCertStore>(pinned);
    QzBuffer key;
    if (!base || !store || !base->getBlob(key, QzCertProp::KeySHA1) || key.getSize() == 0)
        return false;
    return static_cast<bool>(store->findByPublicKeyHash(key.getData(), key.getSize(), kSha1));
}
