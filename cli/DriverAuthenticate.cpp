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

wchar_t const* CommandDriver::unmetSignatureDemand() {
    auto* const zip = qzQuery<QzZipExtractArchive>(m_pArchive);
    if (!zip || !(zip->getAuthMethod() & QzZipAuth::SignedDirectory))
        return L"Archive is not signed, a signed central directory was demanded: %1!s!";
    // The warnings the checks gave (not trusted, expired, invalid) are
    // shown before the run ends.
    wchar_t const* const failedChecks =
        L"Archive's signature did not pass the checks above, its signer is not accepted: "
        L"%1!s!";
    QzCertificatePtr signer;
    if (!zip->getQzDSInfo(signer)) {
        zip->reportQzDSStatus(m_pContext.get());
        return failedChecks;
    }
    BaseCert* const base = qzBaseCert(signer.get());
    // Under the strict checks of signing, a signer whose revocation the
    // run asked to check and that could not be checked is not trusted.
    if (driverOptions().optInt(QzOd::StrictSign) != 0 && base &&
        (qzSignerStatus(*base, nullptr) & QzCertStatus::RevocationUnknown)) {
        zip->reportQzDSStatus(m_pContext.get());
        return failedChecks;
    }
    QzCertificateStore* const pinned = driverOptions().verifySigners();
    if (!pinned) return nullptr;
    auto* const store = qzQuery<BaseCertStore>(pinned);
    QzBuffer key;
    if (base && store && base->getBlob(key, QzCertProp::KeySHA1) && key.getSize() != 0 &&
        store->findByPublicKeyHash(key.getData(), key.getSize(), kSha1))
        return nullptr;
    return L"Archive is not signed by a specified verification certificate";
}
