#pragma once
// The base of certificate revocation lists: the CRL interface with all its
// operations (the foundation knows a CRL only as a QzObject; callers ask
// for this part, 232), its persistence, equality by version, entry count,
// issuer and issue date, and the hexadecimal text of a property.
#include <cstdint>

#include "foundation/QzCertServices.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class BaseCRL : public QzCRL, public QzPersistMemory {
  public:
    static constexpr QzIidOf<BaseCRL> kIid{QzIid::BaseCRL};

    // 35 the persistence part, 232 the CRL.
    void* getInterface(unsigned int id) override;

    // The version field as encoded: 0 for a version 1 CRL, 1 for version 2.
    virtual unsigned int getVersion() = 0;
    virtual unsigned int getCount() = 0;
    // The RFC 5280 reason of an entry; all ones when it carries none.
    virtual unsigned int getReason(unsigned int index) = 0;
    virtual bool getBlob(QzBuffer& out, unsigned int kind, unsigned int index) = 0;
    virtual bool getDate(QzDate& out, unsigned int kind, unsigned int index) = 0;
    // Hexadecimal text of getBlob, grouped by the kind's low bits.
    virtual bool getText(QzString& out, unsigned int kind, unsigned int index);
    // Whether the CRL lists the certificate as revoked at date (now when
    // null); the entry's index goes to index.
    virtual bool isRevoked(QzCertificate* certificate, QzDate* date, unsigned int* index,
                           unsigned int flags) = 0;
    // Same version, entry count, issuer name and this-update date.
    virtual bool isEqual(QzCRL* other);

  protected:
    BaseCRL() = default;
    ~BaseCRL() = default;
};

using BaseCRLPtr = QzPtr<BaseCRL, BaseCRL>;

inline BaseCRL* qzBaseCRL(QzCRL* crl) {
    return qzQuery<BaseCRL>(crl);
}
