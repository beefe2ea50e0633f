#pragma once
// The certificate store that lives in memory: X.509 certificates and
// OpenPGP keys in two indexes, CRLs in a list, and other stores linked so
// that their certificates show through it without being copied. One
// non-recursive mutex guards the lists, the links and the store type; a
// store is never linked into itself. Its iterators are live: each step
// reads the lists as they stand. Saved and loaded as a PKCS#7 certificate
// container (DER out, DER or PEM in).
#include <openssl/types.h>

#include <cstdint>
#include <vector>

#include "certs/BaseCertList.h"
#include "certs/BaseCertStore.h"
#include "certs/CertStoreUpdate.h"
#include "foundation/object/QzIterator.h"
#include "foundation/object/QzWeakPointer.h"

// Where a live iterator stands: its flags, the list it walks (0 X.509,
// 1 OpenPGP), the hash-map id of the group and the index of the next
// certificate in it; element -1 before the list is entered. A group that
// went meanwhile is resumed at the next id.
struct CertStoreCollectionPos {
    uint32_t flags = 0;
    uint32_t list = 0;
    uint32_t entry = 0;
    int32_t element = -1;
};

class CertStoreCollection final
    : public QzImplements<BaseCertStore, CertStoreUpdate, WeakSource<QzCertificateStore>>,
      private LiveObjectIteratorHelper<QzCertificatePtr, CertStoreCollectionPos> {
  public:
    static constexpr QzIidOf<CertStoreCollection> kIid{QzIid::CertStoreCollection};

    // A new empty store of the type's low 16 bits. No session: 102; out of
    // memory: 101.
    static QzPtr<CertStoreCollection, CertStoreCollection> create(QzSession* session,
                                                                  unsigned int type);

    // 8, 220 and 230 the store, 231 its update part.
    void* getInterface(unsigned int id) override;

    // mode (QzAddMode): 3 replaces an equal certificate, 4 appends beside
    // it, 6 replaces it when the new one starts no earlier, any other value
    // keeps it. MY refuses a certificate without a private key, AddressBook
    // and CA one with a key (an empty result, no error). A null or foreign
    // certificate: 104.
    QzCertificatePtr add(QzCertificate* certificate, unsigned int mode,
                         unsigned int* added) override;
    // Links store when both are of kind 1, 2 or 4, else copies its
    // certificates (each copy's validation store becoming this one). Null
    // or this store itself: 104.
    void append(QzCertificateStore* store) override;
    // Linked stores first, then the own X.509 certificates, then the own
    // OpenPGP keys. MY adds flag 0x10, AddressBook and CA 0x20.
    QzCertificateIteratorPtr getIterator(unsigned int flags) override;
    using BaseCertStore::select;
    QzCertificateIteratorPtr select(unsigned int count, QzSelect const* criteria,
                                    unsigned int flags) override;
    unsigned int getType() override;

    // The certificate container. sizeMax is what save would write now;
    // save with a null buffer and size 0 gives the length. A store with
    // linked stores: 1601.
    unsigned int sizeMax(unsigned int flags) const override;
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;
    // Replaces the certificates (CRLs are added to those held); bytes that
    // are no PKCS#7 in DER or PEM: 1600 with the store unchanged. Returns
    // size.
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;
    // The OpenPGP keys of a container's payload (a key ring, binary or
    // armoured), added as certificates; no session 102, no key-ring
    // stores 1600, the key-ring reader's errors pass.
    void loadPayload(unsigned char const* data, unsigned int size);
    // The container's OpenPGP payload: the saved form of each OpenPGP key
    // (a binary key ring), a form that several keys share (the user IDs and
    // subkeys of one key) once, in list order. sizeMaxPayload is its
    // length; savePayload writes it and returns that length, or throws 104
    // when size is too small (102 for a null buffer). Neither locks: save
    // calls them under its lock.
    unsigned int sizeMaxPayload(unsigned int flags) const;
    unsigned int savePayload(void* buffer, unsigned int size, unsigned int flags) const;

    bool setFriendlyName(QzCertificate* certificate, wchar_t const* name) override;
    bool remove(QzCertificate* certificate, unsigned int flags) override;
    QzCRLPtr addCRL(QzCRL* crl, unsigned int* added) override;
    bool removeCRL(QzCRL* crl) override;
    // The CRLs whose issuer is certificate's subject, or every CRL for null;
    // empty when none.
    QzCRLIteratorPtr getCRL(QzCertificate* certificate, unsigned int flags) override;
    QzCertificatePtr getIssuerCRL(QzCRL* crl) override;

    bool removeCertificate(QzCertificate* certificate);
    // A live iterator over the own lists.
    QzCertificateIteratorPtr getInternalIterator(unsigned int flags);
    // Type 0 and both lists empty; CRLs and links stay.
    void close();
    // Both lists empty; the caller has sole use of the store.
    void clearList() noexcept;

    // New certificate objects over an OpenSSL stack, each added with mode 6
    // and given this store as validation store; CRLs over copies.
    void addCertificates(STACK_OF(X509) * certificates);
    void addCRLs(STACK_OF(X509_CRL) * crls);

  private:
    CertStoreCollection(QzSession* session, uint32_t type);
    ~CertStoreCollection() override;

    QzCertificatePtr getNext(CertStoreCollectionPos& position) override;
    QzCertificateStore* asStore() noexcept { return this; }

    mutable QzAutoCriticalSection lock;
    uint32_t storeType;
    BaseCertList lists[2];
    std::vector<QzCertificateStorePtr> linked;
    std::vector<QzCRLPtr> crls;
};

using CertStoreCollectionPtr = QzPtr<CertStoreCollection, CertStoreCollection>;
