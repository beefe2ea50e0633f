#pragma once
// The data of one LHA item, over exactly its compressed bytes: stored data
// ("-lh0-", "-lz4-"; "-lhd-" of folders and links, which have none) copied, "-lh4-" to "-lh7-"
// decoded; the whole item comes out in one copyTo, plain read is refused. The CRC-16 is the
// reader's to check, over what copyTo delivers.
#include <cstdint>

#include "archive/model/QzArchiveItem.h"
#include "codec/CompressStream.h"

class LhaExtractStream final : public CompressStream {
    friend struct QzMaker;

  public:
    // Null stream, item or method id: 104; a method without decoder: 1277
    // with the id as its text; no memory: 101. The item is not counted.
    static QzPtr<LhaExtractStream> create(QzStream* stream, QzArchiveItem* item,
                                          char const* methodId);

    // 207: only copyTo delivers.
    uint32_t read(void* buffer, uint32_t count) override;
    // The inner stream's bits without read, write, seek and segments, plus
    // input. 201 without an inner stream.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    // Stored data: the inner stream's own copy of count bytes. Compressed
    // data: exactly the item's size decoded into target (null: counted
    // only), count not used; damaged data 404, data that end before the
    // size 405, no memory 101. The counters grow by the item's sizes.
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return methodCode; }

  private:
    LhaExtractStream(QzArchiveItem* item, char const* methodId) noexcept;
    ~LhaExtractStream() override = default;

    QzArchiveItem* item;
    Qz_COMPRESS_METHOD methodCode;
    char methodId[10] = {};
};
