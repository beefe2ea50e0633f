#pragma once
// The block-cipher transforms of a CryptoKey: CryptoEncrypt and
// CryptoDecrypt run the key's cipher in the key's context, loading key and
// IV at their first call and padding (PKCS#7) or checking and stripping the
// padding on the final call. Made by CryptoProvider::createTransform.
#include <cstdint>

#include "crypto/CryptoKey.h"
#include "crypto/QzDataTransform.h"

class CryptoCrypt : public QzImplements<QzDataTransform> {
  public:
    // 17 gives the transform; every other number null.
    void* getInterface(unsigned int id) override;
    // Stores a non-null iv in the key (CryptoKey::setIV); 103 without key.
    void init(void const* iv, unsigned int ivSize, void const* extra, unsigned int extraSize);
    unsigned int capabilities() override { return 1; }
    unsigned int inputBlockSize() override { return blockSize(); }
    unsigned int outputBlockSize() override { return blockSize(); }
    unsigned int blockSize() const;
    // 103 without key, 102 for null buffers, 104 for an output smaller than
    // the input, in place, or a key without OpenSSL cipher; 500 when a final
    // call lacks room for a block; 508 for a bad final block (decryptor).
    unsigned int transform(void const* in, unsigned int inSize, void* out, unsigned int outSize,
                           bool final) override;

  protected:
    CryptoCrypt(CryptoKey* key, bool encrypting);
    ~CryptoCrypt() override = default;

  private:
    CryptoKeyPtr key;
    bool encrypting;
    bool initialised = false;
    // Some input was given: a decryption that was given none (a body of
    // no bytes) finishes with no output instead of a padding error.
    bool given = false;
};

class CryptoEncrypt final : public CryptoCrypt {
  public:
    explicit CryptoEncrypt(CryptoKey* key) : CryptoCrypt(key, true) {}
};

class CryptoDecrypt final : public CryptoCrypt {
  public:
    CryptoDecrypt(CryptoKey* key, unsigned int capabilityBits)
        : CryptoCrypt(key, false), capabilityBits(capabilityBits) {}
    unsigned int capabilities() override { return capabilityBits; }

  private:
    unsigned int capabilityBits;
};
