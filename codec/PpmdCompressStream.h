#pragma once
// The PPMd compressing stream of ZIP method 98: the two-byte header (order,
// memory, restoration method) and the engine's coded bytes, from what is
// written to it or, a whole item at once, from copyFrom.
#include <cstdint>
#include <memory>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"

// The level is the model order (0 and 1 mean 2, above 16 means 16), the
// options the memory in MiB (0 means 16, above 256 means 256). Always
// written with the restart method.
//
// The bytes written from a reset to close make one method 98 stream; close
// writes its end (an empty one if nothing was written). The pool is taken at
// the first byte and given back at the end.
class PPMdCompressStream : public CompressStream, public QzCompressStreamCopyFrom {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<PPMdCompressStream> kIid{QzIid::PPMdCompressStreamClass};

    // Null stream: 104; no memory: 101.
    static QzPtr<PPMdCompressStream> create(QzStream* stream, uint16_t level, uint16_t options);

    // The header word for an order (2 to 16), memory (1 to 256 MiB) and method.
    static uint16_t headerWord(unsigned order, unsigned memory, unsigned method);

    void* getInterface(unsigned int id) override;
    // Codes count bytes. Closed 201, null data 104; otherwise as copyFrom
    // fails, and the stream stays failed until a reset.
    uint32_t write(void const* data, uint32_t count) override;
    // Ends the stream the writes began (or an empty one), then lets go of the
    // inner stream, also when ending fails.
    void close() override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_PPMD; }

    // Compresses all of source (size is not used: it is read to its end) as
    // one complete method 98 stream appended to the inner stream, after
    // ending one that writes began. bytesIn gets the bytes read, bytesOut the
    // bytes written (header included).
    // Null source or closed: 104; no memory for the pool: 101; a short write
    // of the inner stream 202; failures of the streams passed on (109 for a
    // foreign exception). The counters change only on success.
    void copyFrom(QzStream* source, uint64_t size, uint64_t* bytesIn, uint64_t* bytesOut) override;

  protected:
    void algorithmStart() override;
    void algorithmEnd() override;

  private:
    struct Run;

    PPMdCompressStream() noexcept;
    ~PPMdCompressStream() override;

    // The run of the stream being written, started on its first byte.
    Run& run();
    // Ends the run (started if there is none): end marker, final bytes,
    // flushed; the pool goes back. Returns the bytes the run wrote.
    uint64_t endRun();

    std::unique_ptr<Run> current;
    bool owed = false;          // a stream is due at close: none ended since the reset
    FirstFailure pendingError;  // of the writes; copyFrom reports its own
};
