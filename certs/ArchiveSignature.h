#pragma once
// What an archive signature asks of a certificate: the digests a signature
// may use, the signing of one digest into a signature record, the check of
// one record against a digest, and the verdict on the signer's certificate.
//
// The policy: new signatures never use MD5; a signature over MD5 or SHA-1
// counts as weak and is not valid unless legacy digests are accepted; a
// signer counts only when its signature verifies and its certificate chain
// verifies (to the ROOT store, with the revocation checks the session
// asks for) at the given time, else now, and its key may sign.
#include <cstdint>

#include "certs/BaseCert.h"
#include "certs/CAVMethod.h"
#include "foundation/QzHash.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzDate.h"

namespace QzSignatureHash {
constexpr uint16_t MD5 = 0x8003;
constexpr uint16_t SHA1 = 0x8004;
constexpr uint16_t SHA256 = 0x800C;
constexpr uint16_t SHA384 = 0x800D;
constexpr uint16_t SHA512 = 0x800E;
}  // namespace QzSignatureHash

// Result bits of qzCheckSignatureRecord.
namespace QzSignatureCheck {
constexpr uint32_t HashGiven = 0x08;    // a digest was given and compared
constexpr uint32_t SignerGiven = 0x10;  // a signer certificate was given
constexpr uint32_t Verified = 0x20;     // the signature verified (and is not weak)
constexpr uint32_t SignerGood = 0x40;   // the signer's certificate and chain are good
constexpr uint32_t HashRefused = 0x80;  // the digest may not be used now
constexpr uint32_t Weak = 0x100;        // verified, but over MD5 or SHA-1
}  // namespace QzSignatureCheck

// One of the five digests of signature records.
bool qzIsSignatureHash(unsigned int hashId) noexcept;
// MD5 or SHA-1.
bool qzIsWeakSignatureHash(unsigned int hashId) noexcept;
// No new signature is made over hashId: MD5 never, SHA-1 not for a ZIP
// archive (an OpenPGP message may still be signed over it, as its readers
// expect).
bool qzHashTooWeakToSign(unsigned int hashId, bool openPGP) noexcept;
// The digest is in the table and the provider may use it now.
bool qzIsValidHashAlg(QzSession* session, unsigned int hashId) noexcept;
// One of the five that may not be used now (FIPS 140 mode).
bool qzIsRefusedHash(unsigned int hashId) noexcept;

// Signs digest (of hashId) with signer into record: version 1, the signer's
// identifier, the signature value (zeros of the same length when blank).
// MD5 or a digest outside the table: 509; a signer without its private key
// or a failed signature: 500.
void qzSignDigest(QzSession* session, BaseCert& signer, uint16_t hashId, QzHash* digest, bool blank,
                  CAVMethod& record);

// The signer's status word (QzCertStatus) at date (now when null), with
// WrongUsage for a key whose usage does not allow signing
// (qzKeyUsageAllows). RevocationUnknown, which only revocation checks that
// were asked for and could not decide set, stays in the word for the
// report and the strict check.
uint32_t qzSignerStatus(BaseCert& signer, QzDate* date);
// A status of qzSignerStatus that passes the signer: nothing but a
// revocation that could not be checked.
bool qzSignerGood(uint32_t status) noexcept;

// Checks record against digest (null: none computed) and signer (null:
// not found). Bits of QzSignatureCheck; status receives the signer's
// status word (0 when no signer). A refused digest (hashRefused) sets
// HashRefused when no digest was given.
uint32_t qzCheckSignatureRecord(QzSession* session, QzCertificate* signer, QzHash* digest,
                                CAVMethod const& record, QzDate* date, bool acceptLegacy,
                                bool hashRefused, uint32_t& status);
