#pragma once
// The extracting stream of ZIP method 1 ("Shrunk") over the shrink decoder.
// The whole entry comes out through copyTo; plain read is refused.
#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"
#include "foundation/object/QzBuffer.h"

// Reads the shrunk data from the inner stream, which must end where the
// entry's compressed data ends: input read ahead is not given back.
class ShrunkExtractStream : public CompressStream {
    friend struct QzMaker;

  public:
    static constexpr uint64_t kUnknownSize = ~uint64_t{0};

    // size: the entry's uncompressed size, where no more is written, or
    // kUnknownSize. Null stream: 104; no memory: 101.
    static QzPtr<ShrunkExtractStream> create(QzStream* stream, uint64_t size = kUnknownSize);

    // 207: only copyTo expands.
    uint32_t read(void* buffer, uint32_t count) override;
    // The inner stream's bits less read, write, seek, segments and resize,
    // plus input. 201 when closed.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_SHRINK; }

    // Expands all the remaining input into target (null: decoded and counted
    // only); count is not used, the size given to create caps the output.
    // bytesRead gets the compressed bytes read since the reset, bytesWritten
    // the expanded bytes handed to target. Closed: 201; a short write of
    // target (one that takes no byte included): 202; a failure of the inner
    // or target stream: its code (109 for a foreign exception); an escape
    // at the end of the data, an unknown escape or a full dictionary: 402;
    // no memory for the work area: 101. The target stays referenced until
    // the next copyTo or the stream's end.
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;

  private:
    explicit ShrunkExtractStream(uint64_t size) noexcept;
    ~ShrunkExtractStream() override;

    static unsigned int readCB(void* buffer, unsigned int size, void* context);
    static void writeCB(void const* buffer, unsigned int size, void* context);

    QzBuffer work;
    QzPtr<QzStream> target;
    FirstFailure errorCode;
    uint64_t uncompressedSize;
};
