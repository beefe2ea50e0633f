#pragma once
// One RFC 3161 time-stamp token with what was learnt from it: requested
// from a time-stamping authority over a caller's hash, or decoded from the
// DER of a stored token. The object keeps the token, the fields of its
// TSTInfo, the certificate that signed it and a verification status
// (QzTimestampStatus).
#include <openssl/types.h>

#include <cstdint>
#include <vector>

#include "foundation/QzCertServices.h"
#include "foundation/QzSession.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzInterfaceIds.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class CryptoProvider;

// What a verification found.
namespace QzTimestampStatus {
constexpr uint16_t NotVerified = 0;
constexpr uint16_t Verified = 1;
constexpr uint16_t BadVersion = 2;  // TSTInfo version other than 1
// The signature does not verify, the token names no signer, or the signer
// does not chain to a ROOT certificate at the verification time.
constexpr uint16_t BadSignature = 3;
constexpr uint16_t WrongImprint = 4;     // another hash algorithm or hash
constexpr uint16_t WrongUsage = 6;       // not timeStamping as the one extended key usage
constexpr uint16_t SeveralSigners = 7;   // more than one signer certificate
constexpr uint16_t OutsideValidity = 8;  // the time or the token's time outside the signer's
constexpr uint16_t BadStructure = 255;   // not one signer of signed, attached content
}  // namespace QzTimestampStatus

// The CryptoAPI ids of the hashes of time stamps.
namespace QzTimestampHash {
constexpr uint32_t MD5 = 0x8003;
constexpr uint32_t SHA1 = 0x8004;
constexpr uint32_t SHA256 = 0x800c;
constexpr uint32_t SHA384 = 0x800d;
constexpr uint32_t SHA512 = 0x800e;
}  // namespace QzTimestampHash

class QzZipTimestamp : public QzObject {
  public:
    static constexpr QzIidOf<QzZipTimestamp> kIid{QzIid::ZipTimestamp};

    virtual uint16_t getStatus() const = 0;
    virtual uint32_t getVersion() const = 0;
    virtual uint32_t getHashAlgID() const = 0;
    virtual unsigned int getTSANameCount() const = 0;
    // False, with text untouched, for an index past the names.
    virtual bool getTSAName(unsigned int index, QzString& text) const = 0;
    // Little-endian magnitudes; the nonce is empty when the token has none.
    virtual QzBuffer const& getSerialNumber() const = 0;
    virtual QzBuffer const& getNonce() const = 0;
    virtual QzDate getTime() const = 0;
    virtual QzCertificatePtr getSigner() const = 0;
    // The policy OID's name or dotted form; "" when absent.
    virtual char const* getPolicy() const = 0;

  protected:
    ~QzZipTimestamp() = default;
};

class ZipTimestamp final : public QzImplements<QzZipTimestamp> {
    friend struct QzMaker;

  public:
    // Requested from the TSA at url over hash and verified at once at the
    // current time (the status tells the outcome). MD5 and SHA-1 are
    // refused for new requests. A session that is not the system's: 104.
    static QzPtr<ZipTimestamp, ZipTimestamp> create(QzSession* session, uint32_t hashAlgId,
                                                    QzBuffer const& hash, wchar_t const* url,
                                                    char const* policy, unsigned int flags,
                                                    unsigned int timeout);
    // Decoded from the DER of a token; status NotVerified.
    static QzPtr<ZipTimestamp, ZipTimestamp> create(QzSession* session, unsigned char const* data,
                                                    unsigned int size);

    void* getInterface(unsigned int id) override;
    uint16_t getStatus() const override { return status; }
    uint32_t getVersion() const override { return version; }
    uint32_t getHashAlgID() const override { return hashAlgId; }
    unsigned int getTSANameCount() const override {
        return static_cast<unsigned int>(tsaNames.size());
    }
    bool getTSAName(unsigned int index, QzString& text) const override;
    QzBuffer const& getSerialNumber() const override { return serialNumber; }
    QzBuffer const& getNonce() const override { return nonce; }
    QzDate getTime() const override { return time; }
    QzCertificatePtr getSigner() const override { return signer; }
    char const* getPolicy() const override { return policy; }
    // The DER of the whole token (its ContentInfo).
    QzBuffer const& getToken() const noexcept { return token; }

    // The DER TimeStampReq over hash: version 1, the imprint with NULL
    // parameters, the policy when it names an OID, a nonce, certReq. An
    // empty nonce is filled with a fresh one. No provider, an empty hash or
    // an id outside QzTimestampHash: 104; MD5 and SHA-1: 509.
    static void createRequest(CryptoProvider* provider, uint32_t hashAlgId, QzBuffer const& hash,
                              char const* policy, QzBuffer& request, QzBuffer& nonce);
    // Posts request to url, checks the answer against it (granted, version,
    // policy, imprint, nonce, the TSA name naming the signer) and decodes
    // its token. Any failure: 1121.
    void submitRequest(wchar_t const* url, unsigned int flags, unsigned int timeout,
                       QzBuffer const& request);
    // Resets the object and reads a token; bytes that are not PKCS#7 leave
    // it empty. No TSTInfo, or not exactly one signer: 1121.
    void decode(unsigned char const* data, unsigned int size);
    // Whether the token verifies over hash at when, against the session's
    // ROOT certificates as the only anchors (chain, signature, the ESS
    // identifier of the signing certificate). Sets the status. No signer:
    // 102.
    bool verify(uint32_t hashAlgId, QzBuffer const& hash, QzDate when);
    void init();

  private:
    explicit ZipTimestamp(QzSession* session);
    ~ZipTimestamp() override = default;
    static QzPtr<ZipTimestamp, ZipTimestamp> make(QzSession* session);

    QzSessionPtr session;
    uint32_t version = 0;
    uint32_t hashAlgId = 0;
    QzDate time;
    QzBuffer imprint;
    QzBuffer serialNumber;
    QzBuffer nonce;
    QzBuffer token;
    std::vector<QzString> tsaNames;
    QzCertificatePtr signer;
    char policy[256] = {};
    uint16_t status = QzTimestampStatus::NotVerified;
};

using ZipTimestampPtr = QzPtr<ZipTimestamp, ZipTimestamp>;

// The OpenSSL digest of a time-stamp hash id; null for another id.
EVP_MD const* qzTimestampDigest(uint32_t hashAlgId);
// The id of a digest's NID; 0 for one outside QzTimestampHash.
uint32_t qzTimestampHashOf(int nid);
