#pragma once
// The streaming compressor: deflate and Deflate64 over the engine stream
// interface, the stream draining the engine's output window itself.
#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"
#include "codec/QzEngine.h"
#include "foundation/object/QzBuffer.h"

struct StreamingCompressEngine;

// Compresses what is written to it into the inner stream through a
// QzEngineStream record; after every engine step the output window goes to
// the inner stream in one write (fewer bytes taken: 202). Exceptions of the
// inner stream pass through unchanged. A failure is final: every later
// write, flush and close throws the same code, because the compressed data
// already lost a piece (reset starts over).
class StreamingDeflateStream : public CompressStream {
    friend struct QzMaker;

  public:
    // Null stream, a method without a streaming engine or a bufferSize of 0:
    // 104; no memory: 101. Deflate levels: 0 becomes 5, above 9 becomes 9.
    static QzPtr<StreamingDeflateStream> create(QzStream* stream, Qz_COMPRESS_METHOD method,
                                                uint16_t level, uint16_t options,
                                                uint32_t bufferSize);

    // 201 when closed, 104 for null data; 402 when an engine step fails.
    uint32_t write(void const* data, uint32_t count) override;
    // Writes the output the engine has produced; does not end the compressed
    // data. 201 when closed.
    void flush() override { flushOutput(); }
    // Finishes the compressed data (a stream that got no data becomes the
    // empty deflate data 03 00), ends the engine and drops the inner stream;
    // 403 when finishing fails, and then the inner stream stays held. A
    // second close does nothing.
    void close() override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return method; }

    // The bytes written.
    uint32_t flushOutput();

  protected:
    void algorithmStart() override;
    void algorithmEnd() override;

  private:
    StreamingDeflateStream(StreamingCompressEngine const& engine, uint32_t bufferSize) noexcept;
    ~StreamingDeflateStream() override;

    void resetOutputWindow();
    // Ends the engine's state, whatever happened before; true on success.
    bool endEngine() noexcept;

    StreamingCompressEngine const* engine;
    Qz_COMPRESS_METHOD method;
    uint32_t outputSize;
    QzBuffer output;
    QzEngineStream record{};
    FirstFailure failure;  // the first failure since the last reset, for good
};
