#pragma once
// The writer of a bzip2 file (archive type 1): one item as one bzip2
// stream and nothing else (its name lives only in the file's name). An item
// that is already bzip2 data (of a bzip2 file, or a ZIP entry of method 12)
// is copied as it is.
#include "codec/CompressStream.h"
#include "formats/SingleItemCreateArchive.h"
#include "foundation/streams/ProgressStream.h"

class BZip2ArchiveItem;

class BZip2CreateArchive final : public SingleItemCreateArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<BZip2CreateArchive> kIid{QzIid::BZip2CreateArchiveClass};

    // No memory throws 101.
    static QzPtr<BZip2CreateArchive> create();

    void* getInterface(unsigned int id) override;
    Qz_ARCHIVE_TYPE getArchiveType() override { return Qz_ARCHIVE_BZIP2; }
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
    BZip2CreateArchive();
    ~BZip2CreateArchive() override;

    void releaseStreams();
    void dropItem() override;

    QzPtr<BZip2ArchiveItem> current;
    QzPtr<QzCompressStream> compressor;
    QzPtr<ProgressStream> dataStream;
};
