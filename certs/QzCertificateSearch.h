#pragma once
// Interface 43: finds one certificate by issuer and serial number, by
// subject or by public-key hash, through the stores the caller added (in
// order) and then, as the flags ask, the session's own store, address book
// and root store. The first store that answers wins; choosing among
// several matches inside one store is that store's affair.
#include <cstdint>

#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzObjBase.h"

// Which stores a find asks.
namespace QzSearchFlag {
constexpr unsigned int Own = 0x1;          // after the added stores, the own store
constexpr unsigned int AddressBook = 0x2;  // then the address book
constexpr unsigned int Roots = 0x4;        // then the root store
constexpr unsigned int SkipAdded = 0x8;
// Handed on to the stores' findBySubject (QzSubjectFlag).
constexpr unsigned int SubjectBits = 0x3370000;
}  // namespace QzSearchFlag

class QzCertificateSearch : public QzObject {
  public:
    static constexpr QzIidOf<QzCertificateSearch> kIid{QzIid::CertificateSearch};

    // An empty issuer or serial: 104.
    virtual QzCertificatePtr findByID(unsigned char const* issuer, unsigned int issuerSize,
                                      unsigned char const* serial, unsigned int serialSize,
                                      unsigned int flags) = 0;
    // A null subject: 104.
    virtual QzCertificatePtr findBySubject(wchar_t const* subject, unsigned int flags) = 0;
    // An empty hash: 104.
    virtual QzCertificatePtr findByPublicKeyHash(unsigned char const* hash, unsigned int size,
                                                 unsigned int algorithm, unsigned int flags) = 0;
    // Null: 104. The same store may be added twice.
    virtual void addStore(QzCertificateStore* store) = 0;
    // The added stores; the session's stores stay open.
    virtual void clearStoreList() = 0;

  protected:
    ~QzCertificateSearch() = default;
};

using QzCertificateSearchPtr = QzPtr<QzCertificateSearch, QzCertificateSearch>;

// A new search over session's stores; no session or flags other than 0: 104.
QzCertificateSearchPtr qzCreateCertificateSearch(QzSession* session, unsigned int flags);
