#pragma once
// The base of every certificate store (the database store, the in-memory
// store): on top of the derived store's iterator it offers the lookups by
// identifier, public-key hash and subject, the issuer of a certificate,
// selection by a list of criteria, and the predicates the stores and the
// database iterators filter with; and the choice of the best of several
// certificates with the trust score it rests on. The foundation knows a
// store only by add, append and getIterator; callers ask for this part
// (220) for the rest.
#include <cstdint>
#include <vector>

#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzWeakPointer.h"

class BaseCertStore : public QzCertificateStore, public QzPersistMemory {
  public:
    static constexpr QzIidOf<BaseCertStore> kIid{QzIid::BaseCertStore};

    // One criterion: a certificate property (QzCertProp, modifiers
    // included), the length of the value in bytes (0 matches every
    // certificate) and the value - bytes, or a wide text of length / 4
    // characters that ends early at a NUL. The value is not owned.
    struct QzSelect {
        uint32_t property = 0;
        uint32_t length = 0;
        void const* data = nullptr;
    };

    // The first certificate with that issuer name (DER) and serial number.
    // An empty issuer or serial: 104.
    virtual QzCertificatePtr findByID(unsigned char const* issuer, unsigned int issuerSize,
                                      unsigned char const* serial, unsigned int serialSize);
    // The best certificate for a name, e-mail address or OpenPGP key ID
    // (QzSubjectFlag; 0 is a name, preferring an encryption key), of one
    // kind when the flags ask for it. A null or empty subject, or flags
    // naming no mode: 104. A revoked certificate is the result only when
    // every match is revoked.
    virtual QzCertificatePtr findBySubject(wchar_t const* subject, unsigned int flags);
    // By the public key's SHA-1 (0x8004) or MD5 (0x8003) hash; another
    // algorithm or an empty hash: 104.
    virtual QzCertificatePtr findByPublicKeyHash(unsigned char const* hash, unsigned int size,
                                                 unsigned int algorithm);
    // The certificate's own issuer, with its status word.
    virtual QzCertificatePtr getIssuer(QzCertificate* certificate, unsigned int* status,
                                       unsigned int* statusFlags);
    virtual unsigned int getType() = 0;
    // The certificates that pass flags and the criteria (all, or with flag
    // 0x80000000 any); empty when none. Null criteria with a count: 102.
    virtual QzCertificateIteratorPtr select(unsigned int count, QzSelect const* criteria,
                                            unsigned int flags);

    // The matches of source as a snapshot; the source itself for a count of
    // 0; empty when nothing matches.
    static QzCertificateIteratorPtr select(QzCertificateIteratorPtr const& source,
                                           unsigned int count, QzSelect const* criteria, bool any);
    static bool compareData(QzCertificate* certificate, QzSelect const& criterion);
    static bool shouldCompareAsText(QzSelect const& criterion);
    static bool shouldInclude(QzCertificate* certificate, unsigned int count,
                              QzSelect const* criteria, bool any);
    static bool shouldInclude(QzCertificate* certificate, unsigned int flags);

    // One of the candidates by the rule in the low byte of mode (0 trust
    // score, 1 first, 2 first valid, 3 last, 4 last valid, 5 usage then
    // expiry, 6 validity, usage, expiry); a revoked one only when every
    // candidate is revoked. Empty for an empty list. An empty entry: 102.
    static QzCertificatePtr selectBestCert(std::vector<QzCertificatePtr> const& candidates,
                                           unsigned int mode);
    // The selectBestCert mode of findBySubject's flags: rule 6, with the
    // key usage the preference bits ask for checked.
    static unsigned int subjectMode(unsigned int flags) noexcept;
    // The penalty of a status word: lower is better, 0 clean.
    static uint32_t calcTrustScore(uint32_t status, uint32_t mode) noexcept;

    QzSessionPtr getSession() const;

  protected:
    BaseCertStore() = default;
    ~BaseCertStore() = default;

    // What every store answers: 8 and 220 the store, 231 its update part;
    // null for any other number.
    void* storeInterface(unsigned int id, QzCertificateStoreUpdate* update);
    // The store's certificate whose subject is crl's issuer (linked stores
    // first), or empty.
    QzCertificatePtr issuerOf(QzCRL* crl);

    // Keeps a weak reference to the session (none when it offers none).
    void setSession(QzSession* session);

  private:
    QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> sessionRef;
};

// An owning copy of a selection: the records, then each record's value,
// in one block; the records point into it.
class QzSelect_Auto {
  public:
    QzSelect_Auto() = default;
    QzSelect_Auto(QzSelect_Auto const&) = delete;
    QzSelect_Auto& operator=(QzSelect_Auto const&) = delete;
    ~QzSelect_Auto() { count = 0; }

    // Replaces the copy; null records copy nothing (count stays 0).
    void set(unsigned int recordCount, BaseCertStore::QzSelect const* records);
    unsigned int getCount() const noexcept { return count; }
    BaseCertStore::QzSelect const* records() const noexcept {
        return reinterpret_cast<BaseCertStore::QzSelect const*>(storage.getData());
    }

  private:
    unsigned int count = 0;
    QzBuffer storage;
};

inline BaseCertStore* qzBaseStore(QzCertificateStore* store) {
    return qzQuery<BaseCertStore>(store);
}
