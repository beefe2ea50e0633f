#pragma once
// The update part of a writable store (interface 231): friendly names,
// removal, and the store's CRLs. The foundation's interface holds only
// getCRL; the stores of this subsystem answer 231 with this whole part.
#include "foundation/QzCertServices.h"

class CertStoreUpdate : public QzCertificateStoreUpdate {
  public:
    // False for a null or foreign certificate and where the store keeps no
    // friendly names.
    virtual bool setFriendlyName(QzCertificate* certificate, wchar_t const* name) = 0;
    virtual bool remove(QzCertificate* certificate, unsigned int flags) = 0;
    // The CRL the store now keeps for it, or empty; added receives 1 when
    // it was stored.
    virtual QzCRLPtr addCRL(QzCRL* crl, unsigned int* added) = 0;
    virtual bool removeCRL(QzCRL* crl) = 0;
    // The store's certificate that issued crl, or empty.
    virtual QzCertificatePtr getIssuerCRL(QzCRL* crl) = 0;

  protected:
    ~CertStoreUpdate() = default;
};

// The update part of a store of this subsystem, or null.
inline CertStoreUpdate* qzStoreUpdate(QzCertificateStore* store) {
    return dynamic_cast<CertStoreUpdate*>(qzQuery<QzCertificateStoreUpdate>(store));
}
