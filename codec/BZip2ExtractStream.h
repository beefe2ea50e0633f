#pragma once
// The bzip2 extracting stream (ZIP method 12, and the data of .bz2 files)
// over libbzip2's decoder.
#include <bzlib.h>

#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"
#include "codec/TrailingGarbage.h"
#include "foundation/object/QzBuffer.h"

// Expands bzip2 data read from the inner stream. Everything the inner
// stream delivers is taken as bzip2 data: streams that follow one another
// come out as one, and the inner stream must end after the last of them
// (bytes after it that are no bzip2 stream give 402).
//
// Over a whole file (a .bz2, the layer of a .tbz) the data ends, as bzip2
// ends it, where the bytes after a stream begin no other stream; they are
// read to the end of the input, and trailingGarbage tells whether any of
// them was not zero.
//
// A failure is final: every later read throws the same code.
class BZip2ExtractStream : public CompressStream, public QzTrailingGarbage {
    friend struct QzMaker;

  public:
    enum class Input { Entry, WholeFile };
    // Null stream or a buffer size of 0: 104; no memory: 101.
    static QzPtr<BZip2ExtractStream> create(QzStream* stream, uint32_t bufferSize,
                                            Input input = Input::Entry);

    // Answers QzTrailingGarbage besides the compress-stream numbers.
    void* getInterface(unsigned int id) override;
    bool trailingGarbage() const noexcept override { return garbage; }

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
    BZip2ExtractStream(uint32_t bufferSize, Input input) noexcept;
    ~BZip2ExtractStream() override;

    // One read of the inner stream into the input buffer, behind the kept
    // bytes not yet decoded (moved to its start); false when it gave nothing.
    bool fillInput(uint32_t kept = 0);
    void decode();
    // After a stream's end, with input left: whether another stream begins
    // there. Where none does the rest of the input is read for garbage.
    bool streamFollows(bool& moreInput);

    uint32_t bufferSize;
    Input kind;
    QzBuffer input;
    bool finished = false;  // the compressed data has ended for good
    bool garbage = false;   // a whole file's data was followed by garbage
    bz_stream decoder;
    FirstFailure pendingError;
};
