#pragma once
// A revocation list held as an OpenSSL X509_CRL (owned; possibly none): its
// version, entries, dates, issuer and entry serial numbers as blobs and
// text, whether it lists a certificate as revoked at a date, and its DER as
// the persisted form. Interface 234 hands out the OpenSSL CRL itself.
#include <openssl/types.h>

#include "certs/BaseCRL.h"

class X509CRLOpenSSL final : public QzImplements<BaseCRL> {
    friend struct QzMaker;

  public:
    // Over a duplicate of crl (copy) or over crl itself, which it then
    // owns; null gives an empty object. Out of memory: 101.
    static QzPtr<X509CRLOpenSSL, X509CRLOpenSSL> create(X509_CRL* crl, bool copy);

    // 234 the X509_CRL (null when none), else as BaseCRL.
    void* getInterface(unsigned int id) override;

    unsigned int getVersion() override;
    unsigned int getCount() override;
    unsigned int getReason(unsigned int index) override;
    bool getBlob(QzBuffer& out, unsigned int kind, unsigned int index) override;
    bool getDate(QzDate& out, unsigned int kind, unsigned int index) override;
    bool getText(QzString& out, unsigned int kind, unsigned int index) override;
    bool isRevoked(QzCertificate* certificate, QzDate* date, unsigned int* index,
                   unsigned int flags) override;

    unsigned int sizeMax(unsigned int kind) const override;
    // Null data or size 0, or bytes that are no DER CRL: 104, the CRL held
    // so far kept. Returns the DER length.
    unsigned int load(void const* data, unsigned int size, unsigned int kind) override;
    // No buffer 102, a short one 104.
    unsigned int save(void* buffer, unsigned int size, unsigned int kind) const override;

    void init(X509_CRL* crl, bool copy);
    void clear() noexcept;
    X509_CRL* get() const noexcept { return held; }

  private:
    X509CRLOpenSSL() = default;
    ~X509CRLOpenSSL() override;

    X509_CRL* require() const;  // 103 without a CRL
    // The entry at index; 104 beyond the count.
    X509_REVOKED* entry(unsigned int index);

    X509_CRL* held = nullptr;
};

using X509CRLOpenSSLPtr = QzPtr<X509CRLOpenSSL, X509CRLOpenSSL>;
