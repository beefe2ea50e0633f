#pragma once
// The writer of a uuencoded or xxencoded file (types 11 and 12): a
// "begin MODE NAME" line, the item's data as encoded lines, the zero-length
// line and "end".
#include "formats/SingleItemCreateArchive.h"
#include "foundation/streams/ProgressStream.h"
#include "foundation/streams/QzEncodeType.h"

class BaseArchiveItem;

namespace QzUUError {
// A name the begin line cannot carry as it stands (a line end in it, a
// blank at its start or end): the item is refused before a byte is written.
constexpr uint32_t NameNotCarried = 1351;
}  // namespace QzUUError

class UUEncodeArchive final : public SingleItemCreateArchive {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<UUEncodeArchive> kIid{QzIid::UUEncodeArchiveClass};

    // No memory throws 101.
    static QzPtr<UUEncodeArchive> create(Qz_ENCODE_TYPE type);

    void* getInterface(unsigned int id) override;
    Qz_ARCHIVE_TYPE getArchiveType() override;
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
    explicit UUEncodeArchive(Qz_ENCODE_TYPE type);
    void dropItem() override;
    void copyFailed(QzArchiveContext* context, QzArchiveItem* item, unsigned int code) override;
    ~UUEncodeArchive() override;

    Qz_ENCODE_TYPE encodeType;
    QzPtr<BaseArchiveItem> current;
    QzPtr<QzStream> encoder;
    QzPtr<ProgressStream> dataStream;
};
