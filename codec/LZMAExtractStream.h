#pragma once
// The LZMA extracting stream of ZIP method 14 over liblzma's raw LZMA1
// decoder. The whole item comes out through copyTo; plain read is refused.
#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"

// Reads the method's 9 header bytes and the LZMA data from the inner stream.
// With a known uncompressed size exactly that many bytes come out, with or
// without an end marker after them; with the size all ones the data must
// end with the marker. Input read past the LZMA data is not given back.
//
// A failure is final: every later copyTo throws the same code.
class LZMAExtractStream : public CompressStream {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<LZMAExtractStream> kIid{QzIid::LZMAExtractStreamClass};

    static constexpr uint64_t kUnknownSize = ~uint64_t{0};

    // Null stream: 104; no memory: 101.
    static QzPtr<LZMAExtractStream> create(QzStream* stream, uint64_t size);

    void* getInterface(unsigned int id) override;
    // 207: only copyTo expands.
    uint32_t read(void* buffer, uint32_t count) override;
    // The inner stream's bits, less read, write, seek, segments and resize,
    // plus input. 201 when closed.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_LZMA; }

    // Expands the whole item into target (null: only counted); count is not
    // used. bytesRead gets the compressed bytes, bytesWritten the expanded
    // ones. Closed 201; header shorter than 9 bytes or a properties size
    // other than 5: 405; refused properties, corrupt data, data that ends
    // early or decodes to another size than the known one: 404; no memory
    // for the decoder 101; a short write of target 202; failures of the streams passed on (109
    // foreign).
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;

    // The dictionary the decoder is given: the declared one, bounded by a
    // known uncompressed size, never below 4096 bytes.
    static uint32_t decoderDictionary(uint32_t declared, uint64_t size);

  protected:
    // A reset starts afresh: the failure of the last item is dropped.
    void algorithmStart() override;

  private:
    LZMAExtractStream(uint64_t size) noexcept;
    ~LZMAExtractStream() override;

    void expand(QzStream* target);
    // One read of the inner stream: at most count bytes, 0 at its end.
    uint32_t readInner(uint8_t* buffer, uint32_t count);

    FirstFailure pendingError;
    uint64_t uncompressedSize;
};
