#pragma once
// The PPMd compressing stream of ZIP method 98: the two-byte header (order,
// memory, restoration method) and the engine's coded bytes. The whole item
// goes through copyFrom; plain write is refused.
#include <cstdint>

#include "codec/CompressStream.h"

// The level is the model order (0 and 1 mean 2, above 16 means 16), the
// options the memory in MiB (0 means 16, above 256 means 256). Always
// written with the restart method.
class PPMdCompressStream : public CompressStream, public QzCompressStreamCopyFrom {
  public:
    static constexpr QzIidOf<PPMdCompressStream> kIid{QzIid::PPMdCompressStreamClass};

    // Null stream: 104; no memory: 101.
    static QzPtr<PPMdCompressStream> create(QzStream* stream, uint16_t level, uint16_t options);
    // The method table's create function.
    static QzPtr<QzCompressStream> createForMethod(QzStream* stream, Qz_COMPRESS_METHOD id,
                                                   uint16_t level, uint16_t options,
                                                   uint32_t bufferSize);

    // The header word for an order (2 to 16), memory (1 to 256 MiB) and method.
    static uint16_t headerWord(unsigned order, unsigned memory, unsigned method);

    void* getInterface(unsigned int id) override;
    // 208: only copyFrom compresses.
    uint32_t write(void const* data, uint32_t count) override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_PPMD; }

    // Compresses all of source (size is not used: it is read to its end) as
    // one complete method 98 stream appended to the inner stream. bytesIn
    // gets the bytes read, bytesOut the bytes written (header included).
    // Null source or closed: 104; no memory for the pool: 101; a short write
    // of the inner stream 202; failures of the streams passed on (109 for a
    // foreign exception). The counters change only on success.
    void copyFrom(QzStream* source, uint64_t size, uint64_t* bytesIn, uint64_t* bytesOut) override;

  private:
    PPMdCompressStream() noexcept : CompressStream(true) {}
    ~PPMdCompressStream() override = default;
};
