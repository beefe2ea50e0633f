#pragma once
// The streaming extractor: deflate and Deflate64 over the engine stream
// interface, the stream filling the engine's input window itself.
#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"
#include "codec/QzEngine.h"
#include "foundation/object/QzBuffer.h"

struct VKTExtractEngine;

// Expands the compressed data that starts at the inner stream's position
// through a QzEngineStream record. Only a read of 0 bytes ends the input; a
// short read of the inner stream is just a short read. At the end of the
// data the input read ahead past it is given back by seeking the inner
// stream back (when its status has Qz_STREAM_SEEK), and the compressed-bytes
// count is that of the data alone. Exceptions of the inner stream pass
// through unchanged. A failure is final: every later read throws the same
// code (reset starts over).
class VKTExtractStream : public CompressStream {
    friend struct QzMaker;

  public:
    // Null stream, a method without a streaming engine or a bufferSize of 0:
    // 104; no memory: 101.
    static QzPtr<VKTExtractStream> create(QzStream* stream, Qz_COMPRESS_METHOD method,
                                          uint32_t bufferSize);

    // 201 when closed, 104 for a null buffer; 402 when an engine step fails
    // (corrupt or cut data). After the end every read returns 0 without
    // touching the inner stream.
    uint32_t read(void* buffer, uint32_t count) override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return method; }

  protected:
    void algorithmStart() override;
    // 403 when the engine's end call fails.
    void algorithmEnd() override;

  private:
    VKTExtractStream(VKTExtractEngine const& engine, uint32_t bufferSize) noexcept;
    ~VKTExtractStream() override;

    // The data has ended: gives the rest of the input window back.
    void endOfData();
    void endEngine() noexcept;

    VKTExtractEngine const* engine;
    Qz_COMPRESS_METHOD method;
    uint32_t inputSize;
    QzBuffer input;
    bool endReached = false;
    QzEngineStream record{};
    FirstFailure failure;  // the first failure since the last reset, for good
};
