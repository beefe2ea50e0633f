#pragma once
// The decoded data of one ARJ item, over the archive stream: the whole item
// (every part in every volume) comes out in one copyTo, with each part's
// CRC-32 checked; plain read is refused.
#include <cstdint>

#include "archive/model/QzArchiveItem.h"
#include "codec/CompressStream.h"

class ArjExtractStream final : public CompressStream {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ArjExtractStream> kIid{QzIid::ArjExtractStreamClass};

    // Null stream or item: 104; no memory: 101. The item is not counted:
    // the archive owns its items and outlives its streams.
    static QzPtr<ArjExtractStream> create(QzStream* stream, QzArchiveItem* item);

    void* getInterface(unsigned int id) override;
    // 207: only copyTo decodes.
    uint32_t read(void* buffer, uint32_t count) override;
    // The inner stream's bits without read, write, seek and segments, plus
    // input. 201 without an inner stream.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    // Decodes the whole item into target (null: decoded and checked only);
    // count is not used. The result of the CRC check is kept for result().
    // bytesRead and bytesWritten get the counters, which grow by the item's
    // compressed size and size. The errors of ArjExtract::extract.
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;
    Qz_COMPRESS_METHOD getCompressMethodID() override;

    // 0 before copyTo and after a whole item whose parts check; 1002 when a
    // part's CRC-32 differed.
    uint32_t result() const noexcept { return checkResult; }

  private:
    explicit ArjExtractStream(QzArchiveItem* item) noexcept;
    ~ArjExtractStream() override = default;

    QzArchiveItem* item;
    uint32_t checkResult = 0;
};
