#pragma once
// The bzip2 compressing stream (ZIP method 12, and the data of .bz2 files)
// over libbzip2's encoder.
#include <bzlib.h>

#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"
#include "foundation/object/QzBuffer.h"

// Compresses what is written to it into the inner stream, in pieces of the
// buffer size. libbzip2 holds data internally until close finishes the
// bzip2 stream, so flush hands on only what the encoder has already given.
//
// A failure is final: every later write, flush and close throws the same
// code, because the compressed data already lost a piece (reset starts over).
class BZip2CompressStream : public CompressStream {
    friend struct QzMaker;

  public:
    // Null stream or a buffer size of 0: 104; no memory: 101. A level outside
    // 1 to 9 becomes 9; the level is the block size in units of 100000 bytes.
    static QzPtr<BZip2CompressStream> create(QzStream* stream, uint16_t level, uint32_t bufferSize);

    // 201 when closed, 104 for null data; 402 when the encoder fails, 202
    // when the inner stream takes fewer bytes than given.
    uint32_t write(void const* data, uint32_t count) override;
    // Hands on the encoder's output so far; returns its byte count.
    uint32_t flushOutput();
    void flush() override;
    // Finishes the bzip2 stream (403 on failure), ends the encoder and drops
    // the inner stream, also when something throws. A second close does
    // nothing.
    void close() override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_BZIP2; }

  protected:
    void algorithmStart() override;
    void algorithmEnd() override;

  private:
    explicit BZip2CompressStream(uint32_t bufferSize) noexcept;
    ~BZip2CompressStream() override;

    void finish();

    uint32_t bufferSize;
    QzBuffer output;
    bz_stream encoder;
    FirstFailure pendingError;  // the first failure since the last reset, for good
};
