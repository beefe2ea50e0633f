#pragma once
// Walks a provider's enabled rows of the algorithm table that FIPS mode
// allows, that this OpenSSL can serve, and that match a kind: the low 16 bits
// select the id's class and type (0 bits select any), the high 16 bits a flag
// mask for ciphers (0 means the default set, 0x002). Hash rows pass whatever
// the mask.
#include <cstdint>

#include "crypto/CryptoProvider.h"
#include "foundation/QzCryptoAlg.h"

class CryptoAlgIterator final : public QzImplements<QzCryptoAlgIterator> {
  public:
    CryptoAlgIterator(CryptoProvider* provider, uint32_t kind);

    // 13 gives the iterator; every other number null.
    void* getInterface(unsigned int id) override;
    void reset() override { index = 0; }
    // The next accepted row as a new algorithm object; empty at the end. An
    // iterator without provider throws 103.
    QzCryptoAlgPtr next() override;

  private:
    ~CryptoAlgIterator() override = default;
    bool accepts(unsigned int row) const;

    CryptoProviderPtr provider;
    uint32_t kind;
    uint32_t index = 0;
};
