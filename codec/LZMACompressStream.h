#pragma once
// The LZMA compressing stream of ZIP method 14 over liblzma's raw LZMA1
// encoder, fed by write or, a whole item at once, by copyFrom.
#include <cstdint>
#include <memory>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"

// Writes the method's 9 header bytes (version 4.65, properties size 5, the
// lc/lp/pb byte and the dictionary size) and the LZMA data to the inner
// stream. Level bit 0 picks the normal (1) or fast (0) algorithm; options
// bit 0 leaves out the end marker (a ZIP entry sets general-purpose bit 1
// when the marker is there).
//
// The bytes written from a reset to close make one item: its header goes
// out with the first byte, with a dictionary sized by the expected size
// given to create; close ends the data (an empty item if nothing was
// written). liblzma codes the same input to the same bytes however the
// writes cut it.
//
// A failure is final: every later write, copyFrom or close throws the same
// code.
class LZMACompressStream : public CompressStream, public QzCompressStreamCopyFrom {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<LZMACompressStream> kIid{QzIid::LZMACompressStreamClass};

    static constexpr uint16_t kNoEndMarker = 0x1;

    // expectedSize sizes the dictionary of the items written (dictionaryFor);
    // it is kept across resets. Null stream: 104; no memory: 101.
    static QzPtr<LZMACompressStream> create(QzStream* stream, uint16_t level, uint16_t options,
                                            uint64_t expectedSize = kQzUnknownSize);

    void* getInterface(unsigned int id) override;
    // Codes count bytes. Closed 201, null data 104, then as copyFrom.
    uint32_t write(void const* data, uint32_t count) override;
    // Ends the item the writes began, or an empty one, then lets go of the
    // inner stream, also when ending fails.
    void close() override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_LZMA; }
    // Takes the setup's size as the expected size, then resets.
    void restart(QzStream* stream, QzCodecSetup const& setup) override;

    // Compresses all of source (size bytes, all ones when not known; it only
    // sizes the dictionary) into the inner stream as one item, after ending
    // one that writes began. Null source 104, closed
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
    // Drops an unfinished item without writing its end.
    void algorithmEnd() override;

  private:
    struct Coder;

    LZMACompressStream(uint16_t level, uint16_t options, uint64_t expectedSize) noexcept;
    ~LZMACompressStream() override;

    // The item being coded, started (its header written) if there is none.
    Coder& coder(uint64_t size);
    // Codes count bytes of data, or with finish the end of the item, writing
    // every full output block to the inner stream.
    void code(uint8_t const* data, size_t count, bool finish);

    std::unique_ptr<Coder> current;
    uint64_t expectedSize;
    bool owed = false;  // an item is due at close: none ended since the reset
    FirstFailure pendingError;
};
