#pragma once
// CRC-32 of ZIP (ISO-HDLC, zlib's crc32) as a running hash, id 1. The value is
// 4 bytes, least significant first; 0 at the start.
#include <cstdint>

#include "foundation/QzHash.h"

class Crc32Hash final : public QzImplements<QzHash> {
  public:
    static QzPtr<Crc32Hash, Crc32Hash> create();  // out of memory 101

    void* getInterface(unsigned int id) override;  // 22 only
    uint16_t getAlgorithmID() override { return QzHashId::Crc32; }
    // Size 0 does nothing; null data with a size sets the value to 0, as
    // zlib's crc32 does.
    void calculate(void const* data, unsigned int size) override;
    void getHashValue(QzBuffer& out) override;
    // 4 bytes, else (or null data) 104.
    void setHashValue(void const* data, unsigned int size) override;
    void reset() override { value = 0; }

  private:
    ~Crc32Hash() override = default;
    uint32_t value = 0;
};
