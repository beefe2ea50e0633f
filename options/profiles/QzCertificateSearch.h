#pragma once
// What the encryption and signing profiles and the store entries need of the
// certificates subsystem: finding a certificate by issuer and serial number,
// its kind and identity blobs, and a one-certificate store to hand to the
// options of an archive.
#include "foundation/QzCertServices.h"

namespace QzCertificateProperty {
constexpr unsigned int IssuerName = 0x20000;  // DER of the issuer's name
constexpr unsigned int SerialNumber = 0x30000;
}  // namespace QzCertificateProperty

namespace QzCertificateType {
constexpr unsigned int X509 = 1;
constexpr unsigned int OpenPGP = 2;
}  // namespace QzCertificateType

class QzCertificateSearch : public QzObject {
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

  protected:
    ~QzCertificateSearch() = default;
};
