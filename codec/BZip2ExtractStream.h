#pragma once
// The bzip2 extracting stream (ZIP method 12, and the data of .bz2 files)
// over libbzip2's decoder.
#include <bzlib.h>

#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"
#include "foundation/object/QzBuffer.h"

// Expands bzip2 data read from the inner stream. Everything the inner
// stream delivers is taken as bzip2 data: streams that follow one another
// come out as one, and the inner stream must end after the last of them
// (bytes after it that are no bzip2 stream give 402).
//
// A failure is final: every later read throws the same code.
class BZip2ExtractStream : public CompressStream {
    friend struct QzMaker;

  public:
    // Null stream or a buffer size of 0: 104; no memory: 101.
    static QzPtr<BZip2ExtractStream> create(QzStream* stream, uint32_t bufferSize);

    // At most count bytes; 0 once the data has ended. 201 when closed, 104
    // for a null buffer; 404 corrupt data, 402 other decoding failures, 405
    // data that ends inside a bzip2 stream, 401 when the decoder cannot be
    // started again for a following stream.
    uint32_t read(void* buffer, uint32_t count) override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_BZIP2; }

  protected:
    void algorithmStart() override;
    void algorithmEnd() override;

  private:
    explicit BZip2ExtractStream(uint32_t bufferSize) noexcept;
    ~BZip2ExtractStream() override;

    // One read of the inner stream into the input buffer; false when it
    // gave nothing.
    bool fillInput();
    void decode();

    uint32_t bufferSize;
    QzBuffer input;
    bool finished = false;  // the compressed data has ended for good
    bz_stream decoder;
    FirstFailure pendingError;
};
