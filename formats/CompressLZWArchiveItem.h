#pragma once
// The one item of a Unix compress (.Z) file: named after the file, its size
// unknown until its data has been decoded once.
#include "archive/model/BaseArchiveItem.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

class CompressLZWArchiveItem final : public BaseArchiveItem {
    friend struct QzMaker;

  public:
    // No memory throws 101.
    static QzPtr<CompressLZWArchiveItem> create();

    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_UNIX_COMPRESS; }
    // "compress".
    wchar_t const* getCompressMethodName(QzString& out, unsigned int flags) override;
    unsigned int getUsageMask() override { return usageMask; }
    // Also marks the size known.
    void setSize(uint64_t value) override;

  private:
    CompressLZWArchiveItem();
    ~CompressLZWArchiveItem() override = default;

    uint32_t usageMask = 0x1E004B;
};

// Fills item from the status record of the .Z file's stream: the name (the
// last path component with an extension "z" in either case cut off, any
// other name with ".out" appended, "data" without one), the file's length
// as the compressed size, its attributes and its dates. A null stream or
// item throws 104.
void setLZWItemData(QzStream* stream, QzArchiveItemUpdate* item);
