#pragma once
// The X.509 part of a certificate held as an OpenSSL X509 (which the
// concrete class supplies through getX509): its properties, names and their
// text, dates, serial number, hashes, key usage, the flags trust decisions
// read, its identifier, equality, the signer and self-signed tests, and the
// conversion between OpenSSL signatures and the CryptoAPI byte order that
// signature records store. Asked for by 219.
#include <openssl/ocsp.h>
#include <openssl/types.h>
#include <openssl/x509.h>

#include <cstdint>

#include "certs/BaseCert.h"
#include "certs/CertConstants.h"

// The key families that signatures and key transport tell apart.
enum class QzKeyFamily { Other, RSA, DSA };
QzKeyFamily qzKeyFamily(int keyType) noexcept;
QzKeyFamily qzKeyFamily(EVP_PKEY const* key) noexcept;

class BaseCertOpenSSL : public BaseCert {
  public:
    // The number the session asks a certificate's X.509 part by.
    static constexpr QzIidOf<BaseCertOpenSSL> kIid{QzIid::X509CertOpenSSL};

    using BaseCert::getBlob;
    bool getBlob(QzBuffer& out, unsigned int property) override;
    // NotBefore and NotAfter; false without the time or when it cannot be read.
    bool getDate(QzDate& out, unsigned int kind) override;
    bool getText(QzString& out, unsigned int property) override;
    unsigned int check(unsigned int flags, unsigned int* extra) override {
        return checkEx(flags, nullptr, extra);
    }
    unsigned int getType() override { return 1; }
    bool isEqual(QzCertificate* other) override;
    bool isEncryptionKey() override;
    bool isSigningKey() override;
    // Bit 1 self-signed; bit 2 not a certification authority, as OpenSSL
    // judges one (a version 1 root is one, unlike for isAuthority).
    unsigned int getFlags() override;
    // Whether the certificate may issue others: a version 1 certificate, a
    // key usage or a Netscape type alone do not make one, only
    // basicConstraints with cA true and, where it has a key usage, one that
    // allows certificate signing.
    static bool isAuthority(X509* certificate);
    // kinds QzNameKind.
    bool hasName(wchar_t const* name, unsigned int flags) override;
    void getCertificateID(CertificateID& id) override;

    // A signature as OpenSSL makes it into the stored form: RSA reversed,
    // DSA r and s as little-endian halves (500 when the DER is malformed),
    // others unchanged. An empty signature leaves out as it was.
    virtual void formatSignatureData(QzBuffer& out, QzBuffer& signature, int keyType);
    // The stored form back into what OpenSSL verifies.
    virtual void unformatSignatureData(QzBuffer& out, unsigned char const* data, unsigned int size,
                                       int keyType);
    // The friendly name (unless flags has 0x10), else the subject's display
    // name; owned by the certificate.
    virtual wchar_t const* getCachedSubjectCN(unsigned int flags) = 0;
    virtual void getCachedHash(QzBuffer& out, unsigned int kind) = 0;
    // The store chain checks take untrusted intermediates from; empty when
    // none or when it is gone.
    virtual QzCertificateStorePtr getValidationStore() = 0;
    // Borrowed; null when the object holds no certificate.
    virtual X509* getX509() = 0;
    virtual void setValidationStore(QzCertificateStore* store) = 0;

    // The name text of a property (subject, issuer or e-mail).
    void getName(QzString& out, unsigned int property);
    // SHA-1 or MD5 of the certificate (CertSHA1, CertMD5) or of its DER
    // SubjectPublicKeyInfo (KeySHA1, KeyMD5); another kind 104.
    void calculateHash(QzBuffer& out, unsigned int kind);
    // QzSignerBits of this certificate against a signer.
    uint32_t verifySigner(BaseCertOpenSSL* signer);
    uint32_t mightBeSelfSigned() { return verifySigner(this); }
    // The session's trust store (the ROOT certificates, the only anchors,
    // with the stores' CRLs) and, through certificates, the CA store's
    // certificates; null for a session that is not the system's.
    static X509_STORE* getCA(QzSession* session, STACK_OF(X509) * &certificates);
    bool isSelfSigned() { return (verifySigner(this) & QzSignerBits::SelfSignedBit) != 0; }

    // What the certificate's OCSP responder answered (QzOCSPStatus), the
    // response status of the last answer read and the revocation reason.
    struct OCSP {
        int32_t certStatus = QzOCSPStatus::NotAsked;
        int32_t responseStatus = 0;
        int32_t reason = -1;
    };
    // The responder's answer for this certificate under issuer (null: its
    // own issuer; a self-signed certificate is its own), asked once per
    // object. Every request carries a nonce the answer must echo, and only
    // a fresh answer signed by the issuer or by a responder it delegated
    // (OCSPSigning), chaining to the session's ROOT certificates, counts;
    // anything else is Unknown. No issuer: 103.
    int checkOCSP(QzSession* session, QzCertificate* issuer);
    OCSP const& getOCSP() const noexcept { return ocsp; }
    // The DER of a request; false when it cannot be encoded. Null: 102.
    static bool createRequest(OCSP_REQUEST* request, QzBuffer& out);
    // Posts request to url and reads the answer into record.
    static bool submitRequest(QzSession* session, wchar_t const* url, uint32_t flags,
                              uint32_t timeout, QzBuffer const& request, OCSP& record,
                              OCSP_CERTID* id, OCSP_REQUEST* sent);
    // The DER answer to sent checked and read into record; false for
    // anything that is not a verified, fresh answer about id.
    static bool readResponse(QzSession* session, OCSP& record, OCSP_CERTID* id, OCSP_REQUEST* sent,
                             QzBuffer const& reply);
    static bool parseResponse(QzSession* session, OCSP& record, OCSP_CERTID* id, OCSP_REQUEST* sent,
                              OCSP_RESPONSE* response);

  protected:
    BaseCertOpenSSL() = default;
    ~BaseCertOpenSSL() override = default;

    // getX509, or 103.
    X509* requireX509();

  private:
    OCSP ocsp;

    // The key-usage word: first octet in bits 0-7, second in 8-15; 0 without
    // the extension.
    uint32_t keyUsageWord();
};

// The stored DSA form of a DER signature that may be followed by padding,
// which widens the halves; false with out as it was when the DER is not a
// SEQUENCE of two short INTEGERs that fit.
bool qzOpenSSL2CAPI_DSA(QzBuffer const& der, QzBuffer& out);

// Appends the whole rendering of a name, or the value of one attribute (key
// "CN=", "OU=", "O=", "emailAddress=" or "E="; for the e-mail property the
// e-mail address whatever the key).
void getNameFromDN(QzString& out, X509_NAME const* name, unsigned int property, bool whole,
                   char const* key, unsigned int keyLength);
// Whether the name holds text as its common name (flag 1) or, without flag
// 1, as its e-mail address (flag 2), case ignored.
bool findNameInDN(X509_NAME const* name, wchar_t const* text, unsigned int flags);
