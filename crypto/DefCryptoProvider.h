#pragma once
// The process-wide default provider that every strong-encryption method takes
// (qzGetDefaultProvider): a CryptoProvider with a count and nothing else.
#include "crypto/CryptoProvider.h"

class DefCryptoProvider final : public QzImplements<CryptoProvider> {
  public:
    DefCryptoProvider() = default;

  private:
    ~DefCryptoProvider() override = default;
};
