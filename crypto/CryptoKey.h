#pragma once
// The symmetric key: an algorithm of the table, the raw key bytes (in a
// secure buffer), an IV, a cipher mode (0 the row's CBC or stream cipher,
// 1 its CFB cipher) and the OpenSSL cipher context every transform made
// from the key runs in. One transform at a time per key; one thread at a
// time.
#include <openssl/types.h>

#include <cstdint>
#include <memory>

#include "crypto/CryptoProvider.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzInterfaceIds.h"

class CryptoKey final : public QzImplements<QzObject> {
  public:
    static constexpr QzIidOf<CryptoKey> kIid{QzIid::CryptoKeyClass};

    // A second key handle; kind 2 is an EVP_PKEY, bit 7 of type: owned.
    struct GenericKey {
        void* handle = nullptr;
        uint8_t type = 0;
        void destroy() noexcept;
    };

    // Both may be null.
    CryptoKey(CryptoProvider* provider, QzCryptoAlg* algorithm);

    // 122 gives the key; every other number null.
    void* getInterface(unsigned int id) override;

    // Keys the object from raw bytes. No provider 103, mode above 1 104
    // (nothing changed); the provider's 509 and 510 pass through.
    void setKeyData(bool, unsigned int algId, unsigned char const* data, unsigned int size,
                    unsigned int bits, int mode);
    // Keys the object from a provider hash by the CryptDeriveKey rule, or with
    // random bytes when hash is null or not a provider hash.
    void derive(unsigned int algId, QzHash* hash, unsigned int bits);
    // Resets the context to the key's cipher; 102 without algorithm.
    void cipherInit();

    unsigned char const* getKeyData() const noexcept {
        return keyData.isEmpty() ? nullptr : keyData.getData();
    }
    unsigned int getKeySize() const noexcept { return keyData.getSize(); }
    // 103 when the key has no cipher.
    unsigned int getBlockSize() const;
    unsigned int getIVSize() const;
    void setIV(void const* iv, unsigned int size);
    void getIV(QzBuffer& out) const;
    void setSalt(void const*, unsigned int) {}
    void getSalt(QzBuffer&) const {}

    // RFC 3394 key wrap of this (AES) key under kek (AES); the wrap's initial
    // value is the first 8 bytes of iv, or the RFC's default for a null iv.
    void wrap(QzBuffer& out, unsigned char const* iv, unsigned int ivSize, CryptoKey* kek);
    void unwrap(QzBuffer const& wrapped, unsigned char const* iv, unsigned int ivSize,
                QzCryptoAlg* algorithm, CryptoKey* kek);
    // Between the two RC2 ids of one key length above 40 bits; the previous
    // algorithm is returned.
    QzCryptoAlgPtr switchAlgorithm(QzCryptoAlg* algorithm);
    void destroy() noexcept { genericKey.destroy(); }
    void setKeyDataSet(bool set) noexcept { keyDataSet = set; }

    QzCryptoAlg* getAlgorithm() const noexcept { return algorithm.get(); }
    CryptoProvider* getProvider() const noexcept { return provider.get(); }
    int getMode() const noexcept { return mode; }
    // The key's cipher (by algorithm and mode); null when it has none.
    EVP_CIPHER const* cipher() const noexcept;
    EVP_CIPHER_CTX* context() const noexcept { return cipherContext.get(); }

  private:
    ~CryptoKey() override;
    void replaceKeyData(unsigned char const* data, unsigned int size);

    struct ContextFree {
        void operator()(EVP_CIPHER_CTX* ctx) const noexcept;
    };

    CryptoProviderPtr provider;
    GenericKey genericKey;
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> cipherContext;
    QzBuffer iv;
    SimpleSecureBuffer keyData;
    QzCryptoAlgPtr algorithm;
    bool keyDataSet = false;
    int32_t mode = 0;
};

using CryptoKeyPtr = QzPtr<CryptoKey, CryptoKey>;

// The CryptDeriveKey rule: n key bytes from the current value of a provider
// hash into out (n at most 64 * 2 blocks alternate X1, X2).
void deriveKeyFromHash(unsigned char* out, QzHash* hash, unsigned int n, bool forceExpand);
