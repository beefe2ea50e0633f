#pragma once
// ExtractArchiveItemStream (class 202): the stream a reader's extractStream
// hands out for one item's data. It wraps the top of the reader's decoding
// chain (every data operation goes there) and carries what extraction needs
// to find through the stream alone: the item, the extraction flags, and a
// progress stream counting the stored data the reader consumes. It also keeps lower streams of the
// chain alive while the data is read.
#include <cstdint>

#include "archive/model/QzArchiveItem.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/ProgressStream.h"
#include "foundation/streams/QzStream.h"

// Every field is set at creation and never changed; close closes the inner
// stream but keeps every reference until the last holder lets go. The item is
// held counted, so the stream stays valid even when the item leaves its tree.
// No lock: concurrent use is as safe as the inner stream's.
class ExtractArchiveItemStream final : public QzImplements<QzStream> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ExtractArchiveItemStream> kIid{QzIid::ExtractArchiveItemStreamClass};

    // Any argument may be null. Counted references are taken to the inner
    // stream, the item, the kept streams and the progress stream. No memory:
    // 101.
    static QzPtr<ExtractArchiveItemStream> create(QzStream* inner, QzArchiveItem* item,
                                                  unsigned int flags, QzStream* keptFirst,
                                                  QzStream* keptSecond, ProgressStream* progress);

    // 32 and 202: this stream; 152: the progress stream (null when none);
    // any other: the inner stream's answer, else the item's.
    void* getInterface(unsigned int id) override;

    // Forwarded unchanged to the inner stream; without one: 102.
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const* data, uint32_t count) override;
    void flush() override;
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint64_t tell() override;
    uint32_t getSegment() override;
    uint32_t getSegmentCount() override;
    bool setSize(uint64_t size) override;
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    bool reserve(uint32_t count, uint32_t flags) override;
    // The inner stream's own copy, so a decoder's whole-run copy is used.
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;
    // Forwarded; false without an inner stream.
    bool isOpen() override;
    // An item stream cannot be cloned: always empty.
    QzPtr<QzStream> clone() override { return {}; }
    // Forwarded; nothing without an inner stream.
    void close() override;

    QzArchiveItem* getItem() const noexcept { return item.get(); }
    unsigned int getFlags() const noexcept { return flags; }
    ProgressStream* getProgressStream() const noexcept { return progress.get(); }
    // The kept streams as a reader's verification reads them: the first is
    // the source stream left behind the item's data (where a data
    // descriptor follows), the second the item's decryption stream. Either
    // may be null.
    QzStream* getSourceStream() const noexcept { return keptFirst.get(); }
    QzStream* getDecryptStream() const noexcept { return keptSecond.get(); }

  private:
    ExtractArchiveItemStream(QzStream* inner, QzArchiveItem* item, unsigned int flags,
                             QzStream* keptFirst, QzStream* keptSecond, ProgressStream* progress);
    ~ExtractArchiveItemStream() override;

    QzStream& requireInner() const;

    QzPtr<QzStream> inner;
    QzPtr<QzArchiveItem> item;
    unsigned int flags;
    QzPtr<QzStream> keptFirst;
    QzPtr<QzStream> keptSecond;
    QzPtr<ProgressStream> progress;
};
