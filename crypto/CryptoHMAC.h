#pragma once
// A keyed HMAC (RFC 2104, OpenSSL's EVP_MAC "HMAC") over a digest of the
// algorithm table: the authentication code of strong encryption. The key
// stays with OpenSSL's context across reset; only init changes it.
#include <openssl/types.h>

#include <cstdint>
#include <memory>

#include "crypto/CryptoAlgorithm.h"
#include "foundation/QzHash.h"

class CryptoHMAC final : public QzImplements<QzHash> {
  public:
    // Keyed and started. An algorithm that is null or not a CryptoAlgorithm
    // 104; out of memory 101; init's failures pass through.
    static QzPtr<CryptoHMAC, CryptoHMAC> create(QzCryptoAlg* algorithm, void const* key,
                                                unsigned int keyLength);

    // 22 gives the object; every other number null.
    void* getInterface(unsigned int id) override;

    // (Re)keys and starts. No algorithm, not a hash, or no digest handle 103;
    // null key 102; a key shorter than the digest 104; OpenSSL failure 500.
    void init(void const* key, unsigned int keyLength);

    // The digest's id with 0x200 added; 0 without algorithm.
    uint16_t getAlgorithmID() override;
    // Size 0 does nothing; null data 102; not started 103; OpenSSL failure
    // 500. Bytes fed after the value was taken do not change it until reset.
    void calculate(void const* data, unsigned int size) override;
    // Finishes on the first call; every later call gives the same bytes.
    void getHashValue(QzBuffer& out) override;
    // Replaces the finished value; null data 102, another size 104.
    void setHashValue(void const* data, unsigned int size) override;
    // Starts again with the same key. Not started 103.
    void reset() override;

    // Ends the computation (a pending value is finished and kept); with
    // releaseContext the OpenSSL context, and with it the key, is freed.
    void close(bool releaseContext);

    explicit CryptoHMAC(CryptoAlgorithm* algorithm);

  private:
    ~CryptoHMAC() override;
    void finish();
    void discardValue() noexcept;
    void freeContext() noexcept;

    struct MacFree {
        void operator()(EVP_MAC* mac) const noexcept;
    };
    struct ContextFree {
        void operator()(EVP_MAC_CTX* ctx) const noexcept;
    };

    QzPtr<CryptoAlgorithm, CryptoAlgorithm> algorithm;
    bool dirty = false;
    std::unique_ptr<EVP_MAC, MacFree> mac;
    std::unique_ptr<EVP_MAC_CTX, ContextFree> context;
    bool started = false;
    unsigned char value[64] = {};
    uint32_t valueLength = 0;  // 0 while not finished
};
