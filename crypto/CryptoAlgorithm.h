#pragma once
// One row of the algorithm table as a counted object. It copies what it needs
// from the row, so it stays valid after the table's handles are cleared.
#include <openssl/types.h>

#include <cstdint>

#include "crypto/CryptoProvider.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/object/QzString.h"

class CryptoAlgorithm final : public QzImplements<QzCryptoAlg> {
  public:
    // The row's OpenSSL objects as they stood when the object was made. They
    // are OpenSSL's static method tables, never freed.
    struct Handles {
        EVP_MD const* digest = nullptr;
        EVP_CIPHER const* cipher[2] = {nullptr, nullptr};  // mode 0 (CBC), mode 1 (CFB)
    };

    // Out of memory throws 101.
    static QzPtr<CryptoAlgorithm, CryptoAlgorithm> create(CryptoProvider::QzAlg const& row,
                                                          Handles const& handles);

    // 12 gives the object; every other number null.
    void* getInterface(unsigned int id) override;

    uint32_t id() const override { return algId; }
    QzString const& name() const override { return algName; }
    uint32_t length() const override { return bits; }
    void const* data() const override;
    uint32_t flags() const override { return algFlags; }
    uint32_t version() const override { return algVersion; }

    bool isHash() const noexcept { return (algId & QzAlgId::ClassMask) == QzAlgId::ClassHash; }
    // The digest of a hash row; null for a cipher or an unavailable row.
    EVP_MD const* digest() const noexcept { return handles.digest; }
    // The cipher of mode 0 or 1; null for a hash, a mode the row lacks, or an
    // unavailable row.
    EVP_CIPHER const* cipher(int mode) const noexcept {
        return mode == 0 || mode == 1 ? handles.cipher[mode] : nullptr;
    }

    CryptoAlgorithm(CryptoProvider::QzAlg const& row, Handles const& handles);

  private:
    ~CryptoAlgorithm() override = default;

    QzString algName;
    uint32_t algId;
    uint32_t bits;
    uint32_t algFlags;
    uint32_t algVersion;
    Handles handles;
};
