#pragma once
// The writer of a gzip file (archive type 3): one item as one member, its
// data compressed by our deflate engine, the trailer's CRC-32 and size over
// the bytes as stored (after any line-end translation). An item that is
// already deflated (a gzip member, a deflated ZIP entry whose CRC is known)
// is copied without inflating it.
#include "codec/CompressStream.h"
#include "formats/SingleItemCreateArchive.h"
#include "foundation/streams/HashStream.h"
#include "foundation/streams/ProgressStream.h"

class GZipArchiveItem;

class GZipCreateArchive final : public SingleItemCreateArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<GZipCreateArchive> kIid{QzIid::GZipCreateArchiveClass};

    // No memory throws 101.
    static QzPtr<GZipCreateArchive> create();

    void* getInterface(unsigned int id) override;
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_GZIP; }
    void addItemEnd(QzArchiveContext* context, bool completed) override;
    QzArchiveItem* addExistingItem(QzArchiveContext* context, QzExtractArchive* source,
                                   QzArchiveItem* item, QzArchiveFolder* folder, QzStat* status,
                                   QzItemOptions* options) override;
    unsigned int abort(QzArchiveContext* context) override;
    QzPtr<QzExtractArchive> save(QzArchiveContext* context) override;
    QzArchiveItem* addItemBeginEx(QzArchiveContext* context, QzStat& status,
                                  QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                  QzItemOptions* options, unsigned int flags) override;

  private:
    GZipCreateArchive();
    ~GZipCreateArchive() override;

    void releaseStreams();
    void dropItem() override;

    QzPtr<GZipArchiveItem> current;
    QzPtr<QzCompressStream> compressor;
    QzPtr<HashStream> crcStream;
    QzPtr<ProgressStream> dataStream;
};
