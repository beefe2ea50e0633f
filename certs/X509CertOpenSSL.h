#pragma once
// The X.509 certificate of the system: every certificate read from a file,
// an import, the certificate database or a signature is one of these. It
// holds the OpenSSL certificate and, optionally, its private key - given,
// in a PEM key file, or in the certificate database, loaded with the
// key-password listener's passphrase when first needed - and supplies
// persistence, signing and verifying hashes in the stored signature form,
// the transport of session keys under its RSA key, the export of its key
// as PKCS#8 and PKCS#12, the check of a CRL's signature, and its issuer
// and chain status.
#include <openssl/types.h>

#include <cstdint>
#include <string>

#include "certs/BaseCertOpenSSL.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzWeakPointer.h"

class X509CertOpenSSL final : public QzImplements<BaseCertOpenSSL> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<X509CertOpenSSL> kIid{QzIid::X509CertOpenSSLClass};

    // Where the private key lies.
    enum KeyKind : int32_t {
        NoKey = 0,
        KeyObject = 1,  // an EVP_PKEY the certificate took over
        PemFile = 2,    // a PEM key file, read when first needed
        DerKey = 3,     // (constructor only) DER private-key bytes, decoded at once
        Database = 4,   // the certificate database's key row
    };

    // From DER; bytes that do not decode give a certificate without content,
    // whose property reads throw 103. Out of memory: 101. key is an EVP_PKEY
    // for KeyObject (taken over), a narrow file name for PemFile, keySize
    // bytes for DerKey; nothing otherwise.
    static QzPtr<X509CertOpenSSL, X509CertOpenSSL> create(unsigned char const* der,
                                                          unsigned int derSize, int keyKind,
                                                          void* key, unsigned int keySize,
                                                          wchar_t const* friendlyName);
    // Over a copy of certificate and a reference to key (either may be null).
    static QzPtr<X509CertOpenSSL, X509CertOpenSSL> create(X509* certificate, EVP_PKEY* key);

    // 7, 218, 219 and 227.
    void* getInterface(unsigned int id) override;

    bool hasPrivateKey() override { return keyPresent; }
    X509* getX509() override { return certificate; }
    // The DER length; save gives 0 when size is short. Both 103 without
    // content.
    unsigned int sizeMax(unsigned int kind) override;
    unsigned int save(void* buffer, unsigned int size, unsigned int kind) override;

    // The issuer of the certificate's chain, found once; empty when there
    // is none.
    QzCertificatePtr getIssuer() override;
    // The chain status at date (a new check), or the kept one.
    unsigned int checkEx(unsigned int flags, QzDate* date, unsigned int* extra) override;

    bool signHash(QzSession* session, QzHash* hash, QzBuffer& signature,
                  unsigned int flags) override;
    bool verifyHash(QzSession* session, QzHash* hash, unsigned char const* signature,
                    unsigned int size, unsigned int flags) override;
    void exportKey(QzSession* session, CryptoKey* key, QzBuffer& blob, unsigned int flags) override;
    CryptoKeyPtr importKey(QzSession* session, unsigned char const* blob, unsigned int size,
                           unsigned int flags) override;
    void clearPrivateKey() override;

    wchar_t const* getCachedSubjectCN(unsigned int flags) override;
    void getCachedHash(QzBuffer& out, unsigned int kind) override;
    QzCertificateStorePtr getValidationStore() override;
    // A store that offers weak references (an in-memory store, which holds
    // this certificate in turn) is held weakly, any other by a reference.
    void setValidationStore(QzCertificateStore* store) override;

    // Borrowed; loaded (with the key-password listener) when first needed.
    // Null without a key or when it cannot be loaded; a later call tries again.
    EVP_PKEY* getPrivateKey(QzSession* session);
    // With a reference for the caller, or null.
    EVP_PKEY* getPublicKey();
    // The private key as DER PKCS#8 EncryptedPrivateKeyInfo (PBES2,
    // AES-256-CBC, PBKDF2-HMAC-SHA-256); false with out empty when there is
    // no key or no (or an empty) password.
    bool getEncryptedPrivateKey(QzSession* session, SimpleSecureBuffer& out, char const* password);
    // Certificate and key as one PKCS#12 (AES-256 bags, SHA-256 MAC), DER or
    // with flag 2 Base64 between PKCS12 marker lines. 0, or 104 (no stream or
    // session), 6 (no or an empty password), 505 (no key, or the PFX cannot
    // be built), 202 (a short write). Without content 103 is thrown.
    unsigned int savePKCS12(QzSession* session, QzStream* stream, wchar_t const* password,
                            unsigned int flags);
    // The CRL's signature verifies with this certificate's key.
    bool verifyCRL(QzCRL* crl);

    QzString const& getFriendlyName() const noexcept { return friendlyName; }
    void setFriendlyName(wchar_t const* name) { friendlyName = name; }
    int32_t getKeyKind() const noexcept { return keyKind; }

    // The session the certificate does its crypto work for, held weakly.
    void setSession(QzSession* session);
    void setSession(QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> const& weak) {
        sessionRef = weak;
    }
    QzSessionPtr getSession() const;

    // The issuer row that chain building chose, for getIssuer to read again.
    void setIssuerRow(uint32_t store, int64_t rowId) noexcept {
        issuerStore = store;
        issuerRow = rowId;
    }

  private:
    X509CertOpenSSL(unsigned char const* der, unsigned int derSize, int keyKindOf, void* key,
                    unsigned int keySize, wchar_t const* friendlyNameOf);
    X509CertOpenSSL(X509* certificate, EVP_PKEY* key);
    ~X509CertOpenSSL() override;

    // The chain status and issuer of a check now, kept after the first.
    void checkOnce();

    X509* certificate = nullptr;
    bool keyPresent = false;
    int32_t keyKind = NoKey;
    std::string keyFile;
    EVP_PKEY* privateKey = nullptr;
    uint32_t issuerStore = 0;
    int64_t issuerRow = -1;
    bool chainChecked = false;
    uint32_t chainStatus = 0;
    uint32_t selfSignature = 0;
    QzCertificatePtr issuer;
    QzBuffer certificateHash;
    QzBuffer publicKeyHash;
    QzString friendlyName;
    QzCertificateStorePtr validationStore;
    QzPtr<QzWeakPointer<QzCertificateStore>, QzWeakPointer<QzCertificateStore>> weakValidationStore;
    QzString subjectName;
    QzPtr<QzWeakPointer<QzSession>, QzWeakPointer<QzSession>> sessionRef;
};

using X509CertOpenSSLPtr = QzPtr<X509CertOpenSSL, X509CertOpenSSL>;

// The X.509 certificate object behind a certificate, or null.
inline X509CertOpenSSL* qzX509Cert(QzCertificate* certificate) {
    return qzQuery<X509CertOpenSSL>(certificate);
}
