#pragma once
// One signature record of a ZIP signature: record version (1 or 2), a flag
// byte the item layer keeps, the hash algorithm id, the signer's
// identifier (long form for version 1, short form for version 2) and the
// signature bytes, each length a 16-bit little-endian word.
#include <cstdint>

#include "certs/CertificateID.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"

class CAVMethod : public QzPersistMemory {
  public:
    CAVMethod() = default;
    CAVMethod(CAVMethod const&) = default;
    CAVMethod& operator=(CAVMethod const&) = default;
    virtual ~CAVMethod() = default;

    // 8 + identifier + signature; the kind is not used.
    unsigned int sizeMax(unsigned int kind) const override;
    // Null data or size 0: 102; a version byte other than 1 or 2: 1111; a
    // length beyond the data: 104. A record that ends after the identifier
    // (or one byte later) carries no signature. Returns the bytes read.
    unsigned int load(void const* data, unsigned int size, unsigned int kind) override;
    // Null buffer or size 0: 102; a buffer below sizeMax, or an identifier
    // or signature longer than a 16-bit length can say: 104.
    unsigned int save(void* buffer, unsigned int size, unsigned int kind) const override;

    uint8_t getVersion() const noexcept { return static_cast<uint8_t>(versionWord); }
    uint8_t getFlags() const noexcept { return static_cast<uint8_t>(versionWord >> 8); }
    void setVersion(uint8_t version) noexcept {
        versionWord = static_cast<uint16_t>((versionWord & 0xFF00) | version);
    }
    void setFlags(uint8_t flags) noexcept {
        versionWord = static_cast<uint16_t>((versionWord & 0x00FF) | (flags << 8));
    }

    // New records sign with SHA-256.
    uint16_t hashAlgorithm = 0x800C;
    CertificateID certificateID;
    QzBuffer signature;

  private:
    // The identifier's form for this record's version.
    unsigned int idForm() const noexcept;

    uint16_t versionWord = 1;  // version in the low byte, flags in the high
};
