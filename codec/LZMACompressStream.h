#pragma once
// The LZMA compressing stream of ZIP method 14 over liblzma's raw LZMA1
// encoder. The whole item goes through copyFrom; plain write is refused.
#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"

// Writes the method's 9 header bytes (version 4.65, properties size 5, the
// lc/lp/pb byte and the dictionary size) and the LZMA data to the inner
// stream. Level bit 0 picks the normal (1) or fast (0) algorithm; options
// bit 0 leaves out the end marker (a ZIP entry sets general-purpose bit 1
// when the marker is there).
//
// A failure is final: every later copyFrom throws the same code.
class LZMACompressStream : public CompressStream, public QzCompressStreamCopyFrom {
  public:
    static constexpr QzIidOf<LZMACompressStream> kIid{QzIid::LZMACompressStreamClass};

    static constexpr uint16_t kNoEndMarker = 0x1;

    // Null stream: 104; no memory: 101.
    static QzPtr<LZMACompressStream> create(QzStream* stream, uint16_t level, uint16_t options);
    // The method table's create function.
    static QzPtr<QzCompressStream> createForMethod(QzStream* stream, Qz_COMPRESS_METHOD id,
                                                   uint16_t level, uint16_t options,
                                                   uint32_t bufferSize);

    void* getInterface(unsigned int id) override;
    // 208: only copyFrom compresses.
    uint32_t write(void const* data, uint32_t count) override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_LZMA; }

    // Compresses all of source (size bytes, all ones when not known; it only
    // sizes the dictionary) into the inner stream. Null source 104, closed
    // 201, short inner write 202, source failures passed on (109 for a
    // foreign exception), encoder refusal 402, encoder failure 404, no
    // memory 101.
    void copyFrom(QzStream* source, uint64_t size, uint64_t* bytesIn, uint64_t* bytesOut) override;

    // The dictionary size for an input of size bytes: 4096 for none, the
    // size rounded up to 512 bytes, at most 16 MiB.
    static uint32_t dictionaryFor(uint64_t size);
    // The dictionary size the header records: the next 2^n or 3 * 2^n, at
    // least 4096.
    static uint32_t recordedDictionary(uint32_t requested);

  protected:
    // A reset starts afresh: the failure of the last item is dropped.
    void algorithmStart() override;

  private:
    LZMACompressStream(uint16_t level, uint16_t options) noexcept;
    ~LZMACompressStream() override = default;

    void compress(QzStream* source, uint32_t dictionary);

    FirstFailure pendingError;
};
