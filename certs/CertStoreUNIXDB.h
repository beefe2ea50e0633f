#pragma once
// The store over one kind of the local certificate database (MY,
// AddressBook, CA, ROOT). It holds no certificates: every operation goes
// to the session's database, reached through a weak reference, so that a
// store that outlives its session fails with 103. It adds the kind's
// admission rules (MY takes only certificates with a private key, kept
// encrypted under a passphrase from the key-password listener;
// AddressBook and CA only ones without), what an add does to an equal
// certificate already stored, which CRL of an issuer is kept, and the
// store's container form.
#include <cstdint>

#include "certs/BaseCertStore.h"
#include "certs/CertStoreUpdate.h"
#include "certs/UNIXDB.h"

class CertStoreUNIXDB final : public QzImplements<BaseCertStore, CertStoreUpdate> {
  public:
    static constexpr QzIidOf<CertStoreUNIXDB> kIid{QzIid::CertStoreUNIXDB};

    // Kind 1, 2, 4 or 5 of the type's low 16 bits, or for 0 of name ("MY",
    // "ADDRESSBOOK", "CA", "ROOT", case ignored); anything else 104. Nothing
    // is opened here.
    static QzPtr<CertStoreUNIXDB, CertStoreUNIXDB> create(QzSession* session, unsigned int type,
                                                          wchar_t const* name);

    // 8, 220 and 222 the store, 231 its update part.
    void* getInterface(unsigned int id) override;

    // Modes (QzAddMode) for an equal certificate (same issuer and serial)
    // already stored: 1 nothing (empty), 2 the stored one, 3 replace it,
    // 4 no look-up, 6 replace it when the new one starts later (else
    // empty), others a further row. The replacement happens only once the
    // new certificate has passed every check, in one transaction. A
    // certificate the kind does not take, or one that is not X.509, gives
    // empty. No session: 6; a MY key without a passphrase (no listener, a
    // refusal, an empty one): 6.
    QzCertificatePtr add(QzCertificate* certificate, unsigned int mode,
                         unsigned int* added) override;
    // Adds every certificate of store with mode 6. Null: 104; no iterator: 102.
    void append(QzCertificateStore* store) override;
    QzCertificateIteratorPtr getIterator(unsigned int flags) override;
    QzCertificatePtr findByID(unsigned char const* issuer, unsigned int issuerSize,
                              unsigned char const* serial, unsigned int serialSize) override;
    QzCertificatePtr findBySubject(wchar_t const* subject, unsigned int flags) override;
    QzCertificatePtr findByPublicKeyHash(unsigned char const* hash, unsigned int size,
                                         unsigned int algorithm) override;
    unsigned int getType() override { return kind; }
    using BaseCertStore::select;
    QzCertificateIteratorPtr select(unsigned int count, QzSelect const* criteria,
                                    unsigned int flags) override;

    // The certificate container of the store's certificates (no CRLs).
    unsigned int sizeMax(unsigned int flags) const override;
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;
    // Adds what the bytes hold with mode 6; returns size.
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;

    bool setFriendlyName(QzCertificate* certificate, wchar_t const* name) override;
    bool remove(QzCertificate* certificate, unsigned int flags) override;
    // Kept only when its issuer is in this store, its signature verifies
    // and it is newer than the issuer's stored CRLs, which it then replaces.
    // An issuer not in the store, or without a key hash: 104.
    QzCRLPtr addCRL(QzCRL* crl, unsigned int* added) override;
    bool removeCRL(QzCRL* crl) override;
    QzCRLIteratorPtr getCRL(QzCertificate* certificate, unsigned int flags) override;
    QzCertificatePtr getIssuerCRL(QzCRL* crl) override;

    // The database file of the kind (opened first).
    QzString getFileName();
    // The certificate of a row of kind, for a certificate's issuer found
    // before. No session or database: 103.
    static QzCertificatePtr getCertByQuery(QzSession* session, uint32_t kind, int64_t rowId);

  private:
    CertStoreUNIXDB(QzSession* session, uint32_t kindOf);
    ~CertStoreUNIXDB() override = default;

    // The session's database; 103 when the session is gone.
    UNIXDB& database() const;
    // The store as a memory store's copy, for the container form.
    QzCertificateStorePtr copyToMemory() const;

    uint32_t kind;
};

// The file name behind a database store; empty for any other store.
QzString qzGetFileNameUNIXDB(QzCertificateStore* store);
