#pragma once
// A message digest of the algorithm table (SHA-1, SHA-2, MD5) as a running
// hash. Made and started -> fed -> finished (the value is cached until the
// next start) -> restarted by reset or init. An algorithm without OpenSSL
// handle gives a hash without effect: bytes are ignored and getHashValue
// leaves its buffer as it was.
#include <openssl/types.h>

#include <cstdint>
#include <memory>

#include "crypto/CryptoProvider.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/QzHash.h"

class CryptoHash final : public QzImplements<QzHash> {
  public:
    static constexpr QzIidOf<CryptoHash> kIid{QzIid::CryptoHashClass};

    // Already started. Out of memory 101; init's failures pass through and
    // leave no object.
    static QzPtr<CryptoHash, CryptoHash> create(CryptoProvider* provider, QzCryptoAlg* algorithm);

    // 22 gives the hash, 121 the CryptoHash; every other number null.
    void* getInterface(unsigned int id) override;

    // (Re)starts the digest. No provider, no algorithm or one that is not a
    // hash: 103; OpenSSL refusing to start: 501.
    void init();

    // The algorithm id in 16 bits; 0 without algorithm.
    uint16_t getAlgorithmID() override;
    // Size 0 does nothing; null data with a size 102; not started 103; an
    // OpenSSL failure 500. Bytes fed after the value was taken do not change
    // it until the next start.
    void calculate(void const* data, unsigned int size) override;
    // Finishes the digest on the first call after a start; every call gives
    // the same bytes. Not started 103, an OpenSSL failure 500.
    void getHashValue(QzBuffer& out) override;
    // Replaces the finished value; null data 102, a size other than the
    // digest's 104.
    void setHashValue(void const* data, unsigned int size) override;
    // Starts again when data was fed or a value taken; a fresh hash is left.
    void reset() override;

    CryptoProvider* getProvider() const noexcept { return provider.get(); }
    QzCryptoAlg* getAlgorithm() const noexcept { return algorithm.get(); }

    CryptoHash(CryptoProvider* provider, QzCryptoAlg* algorithm);

  private:
    ~CryptoHash() override;
    EVP_MD const* digest() const;
    void finish();
    void discardValue() noexcept;

    struct ContextFree {
        void operator()(EVP_MD_CTX* ctx) const noexcept;
    };

    CryptoProviderPtr provider;
    QzCryptoAlgPtr algorithm;
    bool dirty = false;
    std::unique_ptr<EVP_MD_CTX, ContextFree> context;
    bool started = false;
    unsigned char value[64] = {};
    uint32_t valueLength = 0;  // 0 while the digest is not finished
};
