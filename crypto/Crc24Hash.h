#pragma once
// CRC-24 of RFC 4880 (OpenPGP armour: polynomial 0x864CFB, start 0xB704CE) as
// a running hash, id 4. The value is 3 bytes, most significant first.
#include <cstdint>

#include "foundation/QzHash.h"

class Crc24Hash final : public QzImplements<QzHash> {
  public:
    static constexpr uint32_t kInitial = 0xB704CE;

    static QzPtr<Crc24Hash, Crc24Hash> create();  // out of memory 101

    void* getInterface(unsigned int id) override;  // 22 only
    uint16_t getAlgorithmID() override { return QzHashId::Crc24; }
    // Null data with a size throws 104.
    void calculate(void const* data, unsigned int size) override;
    void getHashValue(QzBuffer& out) override;
    // 3 bytes, else (or null data) 104.
    void setHashValue(void const* data, unsigned int size) override;
    void reset() override { value = kInitial; }

  private:
    ~Crc24Hash() override = default;
    uint32_t value = kInitial;  // 24 bits
};
