#pragma once
// The strong-encryption method of a ZIP item or of the central directory.
// A header method (no parent) holds the cipher, the processing flags, the
// encrypted random data (ERD), the recipient list and the Format-4 PBKDF2
// and MAC parameters, and the method key; adjustKey makes from it, per
// item, an item method whose key is the file key. It writes and reads the
// algorithm record (kind 1), the data of extra field 0x0017 (kind 2) and
// the decryption-header record (kind 3, Format 3 or 4).
//
// Format 3: method key from SHA-1 of the password (CryptDeriveKey rule),
// file key from SHA-1(IV || random data), the random data being the ERD
// decrypted under the item's IV. Format 4 (AES only): method key by
// PBKDF2-HMAC with the header's PRF, salt and 2^(e+10) iterations, the file
// key a random AES key wrapped by RFC 3394 under the item's IV, and an
// HMAC over the item's encrypted data.
//
// The certificate side: with flag 0x0002 the method key is encrypted for
// every certificate of a recipient store (saveKey) and found again through
// the reader's own store (findKey), by the key transport that the
// certificate classes register (crypto/QzRecipientKeys.h).
#include <cstdint>
#include <vector>

#include "crypto/CryptoAlgorithm.h"
#include "crypto/CryptoKey.h"
#include "crypto/QzDataTransform.h"
#include "crypto/Session.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"

namespace QzMethodFlag {
constexpr uint32_t Password = 0x0001;
constexpr uint32_t Certificates = 0x0002;
constexpr uint32_t Pkcs1 = 0x0100;         // recipient keys with PKCS #1 v1.5 padding
constexpr uint32_t TripleDesErd = 0x4000;  // the ERD under 3DES-168
constexpr uint32_t Refused = 0xBE00;
constexpr uint32_t Format4 = 0x10000;
}  // namespace QzMethodFlag

// The highest iteration exponent a read header may ask for: 2^30 rounds.
constexpr uint16_t kMaxIterationExponent = 20;

class CryptoMethod final : public QzImplements<QzCryptoMethod> {
  public:
    explicit CryptoMethod(QzSession* session);
    static QzPtr<CryptoMethod, CryptoMethod> create(QzSession* session);

    // 14 gives the method; every other number null.
    void* getInterface(unsigned int id) override;

    // The records: kind 1 algorithm, 2 extra field 0x0017, 3 (or 0) the
    // decryption header.
    unsigned int sizeMax(unsigned int kind) const;
    unsigned int save(void* buffer, unsigned int size, unsigned int kind) const;
    // The record is read whole before any field changes: 1114 for an unknown
    // Format, 1115 for a record that ends inside a field or has refused
    // flags; a count is weighed against the bytes left before it is
    // allocated.
    unsigned int load(void const* data, unsigned int size, unsigned int kind);
    void init(unsigned int flags, unsigned int algorithmId, unsigned int bits);
    void init(unsigned int flags, QzCryptoAlg* algorithm);
    // 103 without algorithm; else 7 while a certificate is needed, 6 while
    // a password is, 0 when the key is complete.
    unsigned int status(unsigned int* flags) const;
    QzCryptoAlgPtr getAlgorithm() const;
    unsigned int versionToExtract() const;
    unsigned int getFlags() const;
    bool isEqual(void const* data, unsigned int size, unsigned int kind) const;

    unsigned int deriveKey(void const* password, unsigned int size);
    // Kinds 0 to 3 (bits 0x8000 and 0x0002 aside): the recipient store, in
    // a certificate mode only (else 104); null drops it and asks for a
    // certificate again. Kind 4: the store that receives the certificates
    // saveKey cannot use. Other kinds change nothing.
    void setRecipientInfo(unsigned int kind, QzObject* store);
    // Writing: the recipient list of key from the recipient store, one
    // entry (key hash, key blob) per certificate that takes the key; one
    // that cannot goes to the reject store when there is one, else its
    // error passes. 104 without key or store.
    void saveKey(CryptoKey* key);
    // Reading: the method key through the first certificate of the
    // recipient store whose key hash the list names, or empty when none
    // does. Every failure of that certificate's unwrap is 506, whatever
    // went wrong (4, an abort, passes). 103 without store or list.
    CryptoKeyPtr findKey();
    unsigned int getRecipientCount() const noexcept {
        return static_cast<unsigned int>(recipients.size());
    }
    uint16_t getRecipientHashSize() const noexcept { return recipientHashSize; }
    // The key hash of entry index (borrowed), or null.
    unsigned char const* getRecipientHash(unsigned int index) const noexcept;
    QzPtr<CryptoMethod, CryptoMethod> adjustKey(void const* iv, unsigned int ivSize);
    // A header method that writes new items under this method's key: the
    // same cipher, flags, key-derivation parameters and recipient list, so
    // whatever opened this method opens what it writes. A method read from
    // a decryption header cannot write itself: its Format 4 file key is
    // bound to the IV it was read with. A method made for writing is its
    // own answer. 103 before the key is known.
    QzPtr<CryptoMethod, CryptoMethod> forNewItems();
    QzDataTransformPtr createEncryptor(void const* iv, unsigned int ivSize);
    QzDataTransformPtr createDecryptor(void const* iv, unsigned int ivSize);
    // Whether the verification block decrypts (with the sample of item data
    // a block-holding decryptor needs) to random bytes and their CRC-32.
    // False when fewer bytes than the block come out.
    bool isValid(QzDataTransform* transform, unsigned int size, unsigned char const* data) const;

    void initMAC(void const* iv, unsigned int ivSize);
    QzCryptoAlgPtr getAlgorithmMAC() const;
    QzHashPtr getMac() const { return mac; }
    void derive(QzHash* hash, CryptoMethod* parent);
    unsigned int drd(SimpleSecureBuffer& out, void const* iv, unsigned int ivSize);
    void wrap(QzBuffer& out, unsigned char const* iv, unsigned int ivSize, CryptoKey* kek,
              CryptoMethod* parent);
    void unwrap(QzBuffer const& in, unsigned char const* iv, unsigned int ivSize, CryptoKey* kek,
                CryptoMethod* parent);
    void setVerificationInfo(void const* data, unsigned int size);

    CryptoKey* getKey() const noexcept { return key.get(); }
    QzObject* getRecipientStore() const noexcept { return recipientStore.get(); }
    std::vector<QzBuffer>& recipientEntries() noexcept { return recipients; }
    uint16_t getRecipientHashAlg() const noexcept { return recipientHashAlg; }
    void setRecipientHash(uint16_t alg, uint16_t size) noexcept {
        recipientHashAlg = alg;
        recipientHashSize = size;
    }
    QzBuffer const& getVerifyData() const noexcept { return verifyData; }
    uint16_t getIterationExponent() const noexcept { return iterationExponent; }

  private:
    ~CryptoMethod() override;
    CryptoMethod const* header() const noexcept;
    // An unwrapped method key checked against the method's cipher; 506
    // when it does not fit.
    CryptoKeyPtr asMethodKey(CryptoKey* found);
    CryptoProvider* requireProvider(uint32_t code) const;

    QzPtr<QzSession> session;
    CryptoProviderPtr provider;
    QzCryptoAlgPtr algorithm;
    QzCryptoAlgPtr erdAlgorithm;
    QzPtr<CryptoMethod, CryptoMethod> parent;
    CryptoKeyPtr key;
    QzBuffer erd;
    QzBuffer verifyData;
    uint32_t state = 0;
    uint32_t flags = 0;
    bool newHeader = false;
    QzBuffer salt;
    uint16_t iterationExponent = 0;
    QzPtr<CryptoAlgorithm, CryptoAlgorithm> prfAlgorithm;
    QzCryptoAlgPtr macAlgorithm;
    QzHashPtr mac;
    QzPtr<QzObject> recipientStore;
    QzPtr<QzObject> rejectStore;
    uint16_t recipientHashAlg = QzAlgId::SHA1;
    uint16_t recipientHashSize = 0;
    std::vector<QzBuffer> recipients;
};

using CryptoMethodPtr = QzPtr<CryptoMethod, CryptoMethod>;

// Makes Session::createMethod give a CryptoMethod; a program calls it once
// at start-up.
void qzRegisterCryptoMethod();

// The DER object identifier content octets of an HMAC digest (digest or
// HMAC id) or of an AES-CBC cipher; null with size 0 for any other id.
unsigned char const* qzGet_HMAC_DER_OID(unsigned int algorithmId, unsigned int& size) noexcept;
