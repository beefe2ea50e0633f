#pragma once
// The VKT implode compressor (ZIP method 10) over the engine block
// interface: the engine's work area belongs to the stream and its output
// comes back through a callback that writes it to the inner stream.
#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"
#include "foundation/object/QzBuffer.h"

// The level field holds the dictionary size in bytes, the options field the
// text mode (non-zero: text). The compressed data ends only with close.
//
// Failures the callback meets (a short write of the inner stream, 202; an
// exception of it, its code or 109) are thrown once the engine call has
// returned. A failure is final: the compressed data has lost a piece, so
// every later write and the close throw the same code (reset starts over).
class VKTImplodeCompressStream : public CompressStream {
    friend struct QzMaker;

  public:
    // Null stream, or a dictionary size other than 1024, 2048 and 4096: 104
    // (no default is taken); no memory: 101.
    static QzPtr<VKTImplodeCompressStream> create(QzStream* stream, uint16_t dictionarySize,
                                                  bool textMode);

    // 201 when closed, 104 for null data, 401 when the engine never started
    // (a reset with a level it refused), 402 when the engine fails.
    uint32_t write(void const* data, uint32_t count) override;
    // Finishes the data (without any data: the 4-byte empty stream) and
    // drops the inner stream, also when finishing fails (403, or the
    // callback's failure). A second close does nothing.
    void close() override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_VKT_IMPLODE; }

  protected:
    // 401 when the engine refuses the level or options of the last reset.
    void algorithmStart() override;

  private:
    VKTImplodeCompressStream() noexcept;
    ~VKTImplodeCompressStream() override;

    static void writeCB(void const* data, unsigned int count, void* context);

    QzBuffer work;
    FirstFailure pendingError;  // the first failure since the last reset
};
