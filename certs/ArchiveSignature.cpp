/*
 * Decides which digests a signature may use, signs a digest into a record and checks a record
 * together with its signer. qzSignDigest writes the hash id, the signer's identifier and the
 * signature value into a CAVMethod, and qzCheckSignatureRecord reads the id and the value back.
 * The check reports signature and signer in separate bits, taking the signer's from qzSignerStatus
 * and qzSignerGood. No state is kept between calls.
 */
#include "certs/ArchiveSignature.h"

#include <openssl/x509v3.h>

#include <cstring>

#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/CertificateID.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// An id added here is at once accepted by qzSignDigest and by the two usability checks below, as
// they all ask qzIsSignatureHash.
constexpr uint16_t kSignatureHashes[] = {QzSignatureHash::MD5, QzSignatureHash::SHA1,
                                         QzSignatureHash::SHA256, QzSignatureHash::SHA384,
                                         QzSignatureHash::SHA512};

// Bits of the status word that say nothing of the signer.
constexpr uint32_t kNoFinding = 0x1000000;

}  // namespace

bool qzIsSignatureHash(unsigned int hashId) noexcept {
    for (uint16_t const id : kSignatureHashes)
        if (id == hashId) return true;
    return false;
}

bool qzIsWeakSignatureHash(unsigned int hashId) noexcept {
    return hashId == QzSignatureHash::MD5 || hashId == QzSignatureHash::SHA1;
}

bool qzHashTooWeakToSign(unsigned int hashId, bool openPGP) noexcept {
    // SHA-1 gives true for a ZIP archive and false with openPGP set; MD5 gives true for both.
    return hashId == QzSignatureHash::MD5 || (!openPGP && qzIsWeakSignatureHash(hashId));
}

bool qzIsValidHashAlg(QzSession* session, unsigned int hashId) noexcept {
    return session && qzIsSignatureHash(hashId) && qzIsAlgorithmValid(hashId);
}

bool qzIsRefusedHash(unsigned int hashId) noexcept {
    // An id outside the table gives false here and in qzIsValidHashAlg alike, so false does not
    // mean that the hash can be used.
    return qzIsSignatureHash(hashId) && !qzIsAlgorithmValid(hashId);
}

void qzSignDigest(QzSession* session, BaseCert& signer, uint16_t hashId, QzHash* digest, bool blank,
                  CAVMethod& record) {
    if (!session || !digest) throw QzException(QzErr::InvalidArgument);
    // The digest must carry the same id, or the record would name a hash other than the one
    // signed. SHA-1 passes here; refusing it is left to qzHashTooWeakToSign.
    if (hashId == QzSignatureHash::MD5 || !qzIsSignatureHash(hashId) ||
        digest->getAlgorithmID() != hashId)
        throw QzException(QzCryptoErr::UnknownAlgorithm);
    // Clears whatever the caller's record held; an error further down leaves it only partly
    // filled.
    record = CAVMethod();
    record.setVersion(1);
    record.hashAlgorithm = hashId;
    signer.getCertificateID(record.certificateID);
    if (!signer.signHash(session, digest, record.signature, 0) || record.signature.isEmpty())
        throw QzException(QzCryptoErr::OpenSSL);
    // Blanking comes after the real signing because only then is the length of the value known.
    if (blank) std::memset(record.signature.getData(), 0, record.signature.getSize());
}

uint32_t qzSignerStatus(BaseCert& signer, QzDate* date) {
    uint32_t status = signer.checkEx(0, date, nullptr) & ~kNoFinding;
    // A key that may not sign makes no signature, whatever its chain.
    if (!qzKeyUsageAllows(&signer, KU_DIGITAL_SIGNATURE)) status |= QzCertStatus::WrongUsage;
    return status;
}

bool qzSignerGood(uint32_t status) noexcept {
    return (status & ~QzCertStatus::RevocationUnknown) == 0;
}

uint32_t qzCheckSignatureRecord(QzSession* session, QzCertificate* signer, QzHash* digest,
                                CAVMethod const& record, QzDate* date, bool acceptLegacy,
                                bool hashRefused, uint32_t& status) {
    status = 0;
    if (!signer) return 0;
    BaseCert* const base = qzBaseCert(signer);
    // An object without the certificate part counts as given but is not checked, and status stays
    // 0.
    if (!base) return QzSignatureCheck::SignerGiven;
    uint32_t bits = QzSignatureCheck::SignerGiven;
    try {
        if (digest) {
            bits |= QzSignatureCheck::HashGiven;
            bool const weak = qzIsWeakSignatureHash(record.hashAlgorithm);
            // An empty signature or a digest of another algorithm fails before verifyHash is
            // called.
            bool const verified = !record.signature.isEmpty() &&
                                  digest->getAlgorithmID() == record.hashAlgorithm &&
                                  base->verifyHash(session, digest, record.signature.getData(),
                                                   record.signature.getSize(), 0);
            // A SHA-1 signature that verifies, with a good signer, gives 0x158 (0x08, 0x10, 0x40,
            // 0x100); with acceptLegacy it gives 0x78, where Verified stands in place of Weak.
            if (verified && weak && !acceptLegacy)
                bits |= QzSignatureCheck::Weak;
            else if (verified)
                bits |= QzSignatureCheck::Verified;
        } else if (hashRefused) {
            bits |= QzSignatureCheck::HashRefused;
        }
        status = qzSignerStatus(*base, date);
        if (qzSignerGood(status)) bits |= QzSignatureCheck::SignerGood;
    } catch (QzException const& e) {
        if (e.code == QzErr::Aborted) throw;
        // A check that failed by an error proves nothing.
        bits &= ~(QzSignatureCheck::Verified | QzSignatureCheck::SignerGood);
        // An error in verifyHash comes before the signer was judged, when status is still 0; left
        // so, it would read as a good signer.
        if (status == 0) status = QzCertStatus::BadSignature;
    }
    return bits;
}
