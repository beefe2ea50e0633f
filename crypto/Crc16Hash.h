#pragma once
// CRC-16/ARC (reflected polynomial 0xA001, start 0, no final XOR) as a running
// hash of type 3, the only type; id 3. The value is 2 bytes, least
// significant first.
#include <cstdint>

#include "foundation/QzHash.h"

class Crc16Hash final : public QzImplements<QzHash> {
  public:
    static constexpr uint16_t kTypeArc = 3;

    // A type other than 3 throws 104; out of memory 101.
    static QzPtr<Crc16Hash, Crc16Hash> create(uint16_t type);

    void* getInterface(unsigned int id) override;  // 22 only
    uint16_t getAlgorithmID() override { return type; }
    // Null data with a size throws 104.
    void calculate(void const* data, unsigned int size) override;
    void getHashValue(QzBuffer& out) override;
    // 2 bytes, else (or null data) 104.
    void setHashValue(void const* data, unsigned int size) override;
    void reset() override { value = 0; }

    explicit Crc16Hash(uint16_t crcType) : type(crcType) {}

  private:
    ~Crc16Hash() override = default;
    uint16_t type;
    uint16_t value = 0;
};
