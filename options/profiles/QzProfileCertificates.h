#pragma once
// What the encryption and signing profiles and the store entries need of the
// certificates subsystem: finding a certificate by issuer and serial number,
// its kind and identity blobs, and a one-certificate store to hand to the
// options of an archive. ProfileCertificates serves it over the session's
// certificate stores; the option records' tests give their own.
#include "foundation/QzCertServices.h"
#include "foundation/object/QzString.h"

namespace QzCertificateProperty {
constexpr unsigned int IssuerName = 0x20000;  // DER of the issuer's name
constexpr unsigned int SerialNumber = 0x30000;
}  // namespace QzCertificateProperty

// Texts of getText.
namespace QzCertificateText {
constexpr unsigned int SubjectLines = 0x10000;  // one "SHORTNAME=value" per line
constexpr unsigned int IssuerName = 0x20001;    // the issuer's common name, else its display name
}  // namespace QzCertificateText

// The validation status word of getStatus: 0 is valid.
namespace QzCertificateStatus {
constexpr unsigned int Revocation = 0x44;  // revoked or revocation unknown
constexpr unsigned int KeyUsage = 0x10;    // lacks the use the strict check asked for
}  // namespace QzCertificateStatus

// Key uses the strict check is asked for.
namespace QzKeyUsage {
constexpr unsigned int KeyEncipherment = 0x20;
constexpr unsigned int DigitalSignature = 0x80;
}  // namespace QzKeyUsage

namespace QzCertificateType {
constexpr unsigned int X509 = 1;
constexpr unsigned int OpenPGP = 2;
}  // namespace QzCertificateType

class QzProfileCertificates : public QzObject {
  public:
    // The first certificate with that issuer name and serial number: the
    // added stores (unless 0x8), then the personal store (0x1), the address
    // book (0x2), the root store (0x4). Empty when none; an empty issuer or
    // serial throws 104.
    virtual QzCertificatePtr findByID(unsigned char const* issuer, unsigned int issuerLength,
                                      unsigned char const* serial, unsigned int serialLength,
                                      unsigned int flags) = 0;
    // QzCertificateType.
    virtual unsigned int getType(QzCertificate* certificate) = 0;
    // A property blob; with a null out only its size goes to *size. False
    // when *size is too small.
    virtual bool getBlob(QzCertificate* certificate, unsigned char* out, unsigned int* size,
                         unsigned int property) = 0;
    // A new, empty in-memory store.
    virtual QzCertificateStorePtr createMemoryStore() = 0;
    // The user's personal store: the certificate database and the OpenPGP
    // secret key ring. Empty when it cannot be opened.
    virtual QzCertificateStorePtr openPersonalStore() = 0;
    virtual bool hasPrivateKey(QzCertificate* certificate) = 0;
    // The certificate's own validation result (QzCertificateStatus).
    virtual unsigned int getStatus(QzCertificate* certificate) = 0;
    // A text of QzCertificateText; empty when the certificate has none.
    virtual void getText(QzCertificate* certificate, unsigned int kind, QzString& out) = 0;
    // status with the strict rules applied: the key usage asked for (QzKeyUsage)
    // and strictFlags (1 key usage, 2 expiry, 4 validity nested in the
    // issuer's) decide which problems count. 0 passes.
    virtual unsigned int strictCheck(QzCertificate* certificate, unsigned int status,
                                     unsigned int keyUsage, unsigned int strictFlags) = 0;

  protected:
    ~QzProfileCertificates() = default;
};
