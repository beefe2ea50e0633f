#pragma once
// The PPMd engine's byte channel over a QzStream, counting what passes.
#include <cstdint>

#include "codec/PpmdEngine.h"
#include "foundation/QzStream.h"

// One byte per call of the stream, so the stream should be a buffered one.
// The stream is not held: the caller keeps it for the channel's life.
class MyPPMDStream final : public PPMDStream {
  public:
    explicit MyPPMDStream(QzStream* stream) noexcept : stream(stream) {}

    // One read of 1 byte: the byte, or -1 (not counted) at the end.
    int get() override;
    // Counts 1 and writes the low 8 bits in one write.
    void put(int c) override;
    // One read of size bytes; the count got is added and returned.
    int read(void* buffer, int size) override;

    uint64_t count() const { return passed; }

  private:
    QzStream* stream;
    uint64_t passed = 0;
};
