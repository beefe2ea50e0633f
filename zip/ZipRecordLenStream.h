#pragma once
// ZipRecordLenStream: a write-only filter that turns the records of a
// mainframe entry (each a 4-byte little-endian length and that many bytes)
// into text lines ended in one line-end style. The line end of a record is
// written when the first byte after the record arrives, so records are
// separated by line ends and the last one gets none.
#include <cstdint>

#include "foundation/streams/EOLTranslationStream.h"
#include "foundation/streams/FilteredStream.h"

class ZipRecordLenStream final : public FilteredStream {
    friend struct QzMaker;

  public:
    // The data size of an entry whose length is not known: no bound.
    static constexpr uint64_t kUnknownSize = ~uint64_t{0};

    // Writes into inner (which may be null: a write with something to pass
    // on then throws 102). Style 4 works as 3; 10 and above write no line
    // ends. dataSize, when known, is every byte the data holds, prefixes
    // included: a length prefix that announces more than the rest of the data
    // can hold is refused (1002) before any of that record is passed on. No
    // memory: 101.
    static QzPtr<ZipRecordLenStream> create(QzStream* inner, Qz_EOL style,
                                            uint64_t dataSize = kUnknownSize);

    // Takes every byte (count is returned) and passes record data and line
    // ends on; the inner stream must take all of them, else 202. Prefixes
    // and records may be split over calls in any way. Null data with a
    // count: 104.
    uint32_t write(void const* data, uint32_t count) override;
    // Cannot be read: 208.
    uint32_t read(void* buffer, uint32_t count) override;
    QzPtr<QzStream> clone() override { return {}; }

  private:
    ZipRecordLenStream(QzStream* innerStream, Qz_EOL style, uint64_t dataSize);
    ~ZipRecordLenStream() override = default;

    void pass(unsigned char const* data, uint32_t count);
    QzStream& output();

    unsigned char lineEnd[2] = {};
    uint32_t lineEndLength = 0;
    bool bounded;
    uint64_t left;  // bytes the data can still hold, when bounded
    uint32_t recordLength = 0;
    uint32_t recordWritten = 0;
    unsigned char prefix[4] = {};
    uint8_t prefixCount = 0;
};
