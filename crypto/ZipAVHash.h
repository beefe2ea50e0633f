#pragma once
// The checksum of the legacy authenticity-verification stamp of ZIP archives,
// id 2: a 16-bit sum of all bytes and their 8-bit XOR. The value is 4 bytes:
// the sum, then the XOR word, each least significant byte first. An item
// passes when its stored external attributes carry the sum in bits 8-23 and
// the XOR in bits 24-31.
#include <cstdint>

#include "foundation/QzHash.h"

class ZipAVHash final : public QzImplements<QzHash> {
  public:
    static constexpr QzIidOf<ZipAVHash> kIid{QzIid::ZipAVHashClass};

    static QzPtr<ZipAVHash, ZipAVHash> create();  // out of memory 101

    void* getInterface(unsigned int id) override;  // 22 and 165
    uint16_t getAlgorithmID() override { return QzHashId::AuthenticityCheck; }
    // Null data with a size throws 104.
    void calculate(void const* data, unsigned int size) override;
    void getHashValue(QzBuffer& out) override;
    // 4 bytes, else (or null data) 104; all 16 bits of the XOR word are taken.
    void setHashValue(void const* data, unsigned int size) override;
    void reset() override { sum = xorWord = 0; }

    // Whether sum and XOR word match bits 8-23 and 24-31 of the stamp word.
    bool verify(uint32_t stamp) const noexcept {
        return sum == ((stamp >> 8) & 0xFFFF) && xorWord == (stamp >> 24);
    }

  private:
    ~ZipAVHash() override = default;
    uint16_t sum = 0;
    uint16_t xorWord = 0;  // calculate sets only the low 8 bits
};
