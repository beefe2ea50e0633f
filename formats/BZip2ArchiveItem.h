#pragma once
// The one item of a bzip2 file: named after the file, its size unknown
// until its data has been read once.
#include "archive/model/BaseArchiveItem.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

class BZip2ArchiveItem final : public BaseArchiveItem {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<BZip2ArchiveItem> kIid{QzIid::BZip2ArchiveItemClass};

    // No memory throws 101.
    static QzPtr<BZip2ArchiveItem> create();

    void* getInterface(unsigned int id) override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_BZIP2; }
    wchar_t const* getCompressMethodName(QzString& out, unsigned int flags) override;
    unsigned int getUsageMask() override { return usageMask; }
    // Also marks the size known.
    void setSize(uint64_t value) override;

  private:
    BZip2ArchiveItem();
    ~BZip2ArchiveItem() override = default;

    uint32_t usageMask = 0x1E004B;
};

// Fills item from the status of the bzip2 file stream: the name (".bz2",
// ".bz", ".bzip2" cut, ".tbz" and ".tbz2" as ".tar", else ".out" added,
// "data" without a name), attributes, date and comment, and the file's
// length as the compressed size.
void SetBZip2ItemData(QzStream* stream, QzArchiveItemUpdate* item);
