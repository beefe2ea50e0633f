#pragma once
// The extracting stream of ZIP method 16: data compressed on z/OS with the
// CMPSC facility, stored as a 6-byte header, the expansion dictionary (plain
// or deflated) and the symbols.
#include <cstdint>

#include "codec/CompressStream.h"
#include "codec/FirstFailure.h"
#include "foundation/object/QzBuffer.h"

// Stored data of an item:
//   byte 0      format, must be 1
//   byte 1      bits 3-0: symbol size n, 9 to 13; 0x80 must be set, 0x40 means
//               the dictionary is deflated, 0x20 and 0x10 must be clear
//   bytes 2-5   the stored dictionary size, little-endian, not 0
//   then        the dictionary: plain, at most 8 * 2^n bytes (its entries
//               are those it holds), or raw deflate data of exactly the
//               stored size that expands to 8 * 2^n bytes (more, up to
//               twice that, is cut off)
//   then        the symbols, to the end of the data
//
// The first read (a read of 0 bytes included) takes the header and the
// dictionary and starts the engine, which reads ahead and gives nothing
// back: the inner stream must end where the item's data end. Reads then
// expand; 0 means the data have ended. getCompressBytes counts the stored
// bytes read, getNormalBytes (and tell) the expanded bytes delivered. A
// rewind starts over with the header.
//
// A failure is final: every later read throws the same code.
class CmpscExtractStream : public CompressStream {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<CmpscExtractStream> kIid{QzIid::CmpscExtractStreamClass};

    static constexpr uint64_t kUnknownSize = ~uint64_t{0};

    // An empty pointer for a null stream; no memory: 101. size is the item's
    // uncompressed size, kept but not needed by the expansion.
    static QzPtr<CmpscExtractStream> create(QzStream* stream, uint64_t size);

    void* getInterface(unsigned int id) override;
    // At most count expanded bytes. Null buffer: 102; closed: 201. A refused
    // header, a dictionary shorter than its size or (deflated) not of its
    // size: 401; damaged deflate data in the dictionary: the deflate
    // stream's code; an invalid expansion: 404; failures of the inner stream
    // pass on with their code (109 for a foreign exception).
    uint32_t read(void* buffer, uint32_t count) override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_IBMCMPSC; }

    uint64_t getItemSize() const { return itemSize; }

  protected:
    void algorithmStart() override;

  private:
    explicit CmpscExtractStream(uint64_t size) noexcept;
    ~CmpscExtractStream() override;

    // Reads the header and dictionary on the first call and starts the engine.
    void init();
    void init_header();
    void loadDeflatedDictionary();
    static unsigned int read_buf(void* buffer, unsigned int size, void* context);
    // Up to count stored bytes, as many reads as it takes; fewer only at the end.
    uint32_t readStored(uint8_t* buffer, uint32_t count);

    uint8_t formatByte = 0;
    uint8_t headerFlags = 0;
    uint8_t symbolSize = 0;
    uint32_t dictionarySize = 0;
    QzBuffer workBuffer;
    QzBuffer dictionaryBuffer;
    uint32_t dictionaryBytes = 0;  // of dictionaryBuffer that hold entries
    uint64_t itemSize;
    FirstFailure pendingError;  // recorded by read_buf while the engine runs
    FirstFailure failure;       // the final failure
    bool headerReady = false;   // the header and dictionary passed their tests
    bool engineReady = false;
};
