#pragma once
// The PPMd extracting stream of ZIP method 98. The whole item comes out
// through copyTo; plain read is refused.
#include <cstdint>

#include "codec/CompressStream.h"

// Reads the two-byte header and expands the coded bytes up to the end
// marker, or up to the size the caller allows. Input read past the coded
// data is not given back, so the inner stream must end with the item.
class PPMdExtractStream : public CompressStream {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<PPMdExtractStream> kIid{QzIid::PPMdExtractStreamClass};

    static constexpr uint64_t kUnknownSize = ~uint64_t{0};

    // size: the most bytes the item may expand to (the entry's size when
    // the caller knows it); more are not decoded. Null stream: 104; no
    // memory: 101.
    static QzPtr<PPMdExtractStream> create(QzStream* stream, uint64_t size = kUnknownSize);

    void* getInterface(unsigned int id) override;
    // 207: only copyTo expands.
    uint32_t read(void* buffer, uint32_t count) override;
    // The inner stream's bits, less read, write, seek, segments and resize,
    // plus input. 201 when closed.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_PPMD; }

    // Expands the item into target. count caps the expanded bytes like the
    // size given to create; 0 and all ones set no cap of their own. bytesRead
    // gets the compressed bytes read (header included), bytesWritten the
    // expanded ones. Null target or closed: 104; fewer than 2 header bytes:
    // 405; a header asking for order 1 or a restoration method other than
    // restart and cut-off: 401; data the coder cannot follow: 404; no memory
    // for the pool: 101; a short write of target 202; failures of the streams
    // passed on (109 for a foreign exception). The counters change only on
    // success. Damage that still decodes is left to the caller's checksum.
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;

    // From the last header read: the model order and the memory in MiB.
    unsigned modelOrder() const { return order; }
    unsigned memorySize() const { return memory; }

  private:
    explicit PPMdExtractStream(uint64_t size) noexcept;
    ~PPMdExtractStream() override = default;

    void expand(QzStream* target, uint64_t limit, uint64_t* bytesRead, uint64_t* bytesWritten);

    uint8_t order = 0;
    uint16_t memory = 0;
    uint64_t sizeLimit;
};
