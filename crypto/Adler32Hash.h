#pragma once
// Adler-32 of RFC 1950 as a running hash, id 5. The value is 4 bytes, most
// significant first (the second sum, then the first); 1 at the start.
#include <cstdint>

#include "foundation/QzHash.h"

class Adler32Hash final : public QzImplements<QzHash> {
  public:
    static QzPtr<Adler32Hash, Adler32Hash> create();  // out of memory 101

    void* getInterface(unsigned int id) override;  // 22 only
    uint16_t getAlgorithmID() override { return QzHashId::Adler32; }
    // Null data leaves the value unchanged.
    void calculate(void const* data, unsigned int size) override;
    void getHashValue(QzBuffer& out) override;
    // 4 bytes, else (or null data) 104.
    void setHashValue(void const* data, unsigned int size) override;
    void reset() override { value = 1; }

  private:
    ~Adler32Hash() override = default;
    uint32_t value = 1;  // second sum << 16 | first sum
};
