#pragma once
// The deflate (ZIP method 8) and Deflate64 (method 9) compressing stream over
// the engine's block interface.
#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"
#include "foundation/object/QzBuffer.h"

// Compresses what is written to it into the inner stream. The engine hands
// its output to writeCB, which writes it through writeInner; a failure there
// is kept as the pending error and thrown once the engine call has returned.
// A failure is final: every later write, flush and close throws the same
// code, because the compressed data already lost a piece (reset starts over).
class DeflateCompressStream : public CompressStream {
    friend struct QzMaker;

  public:
    // Null stream or a method other than 8 and 9: 104; no memory: 101.
    // Level 0 becomes 5, levels above 9 become 9.
    static QzPtr<DeflateCompressStream> create(QzStream* stream, Qz_COMPRESS_METHOD method,
                                               uint16_t level);

    // 201 when closed, 104 for null data; 402 when the engine refuses the
    // bytes (after flush the data has ended and only reset starts anew).
    uint32_t write(void const* data, uint32_t count) override;
    // Ends the deflate data (the final block, also the empty one, 03 00) and
    // writes all of it; a second flush does nothing. The inner stream itself
    // is not flushed. 403 when the engine fails to finish.
    void flush() override;
    // flush, then drops the inner stream, also when flush throws.
    void close() override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return method; }

  protected:
    void algorithmStart() override;
    void algorithmEnd() override;

  private:
    DeflateCompressStream(Qz_COMPRESS_METHOD method) noexcept;
    ~DeflateCompressStream() override;

    static void writeCB(void const* data, unsigned int count, void* context);

    QzBuffer work;         // the engine's whole state
    bool laidOut = false;  // work holds a state an earlier start laid out
    Qz_COMPRESS_METHOD method;
    FirstFailure pendingError;  // the first failure since the last reset, for good
};
