#pragma once
// The PPMd engine's byte channel over a QzStream, counting what passes.
#include <cstdint>

#include "codec/PpmdEngine.h"
#include "foundation/streams/QzStream.h"

// The engine moves one byte per call; the channel moves them to and from
// the stream in blocks through a window of its own, so the stream should
// still be a buffered one for its source or target. A channel either reads
// or writes. The stream is not held: the caller keeps it for the channel's
// life.
class MyPPMDStream final : public PPMDStream {
  public:
    explicit MyPPMDStream(QzStream* stream) noexcept : stream(stream) {}

    // The next byte, or -1 (not counted) once the stream gives no more.
    int get() override;
    // Counts 1 and takes the low 8 bits; they reach the stream at the
    // latest with flush.
    void put(int c) override;
    // Up to size bytes, the window's first; the count got is added and
    // returned.
    int read(void* buffer, int size) override;
    // Writes the bytes put and not yet written.
    void flush();

    uint64_t count() const { return passed; }

  private:
    static constexpr uint32_t kWindow = 4096;

    QzStream* stream;
    uint64_t passed = 0;
    uint32_t cur = 0;  // next byte to get, or bytes put
    uint32_t end = 0;  // bytes in the window to get
    uint8_t window[kWindow];
};
