#pragma once
// The one item of an OpenPGP message: the literal data, named, dated and
// sized by the literal data packet; before that by the message file.
#include <cstdint>

#include "archive/model/BaseArchiveItem.h"
#include "codec/QzCompressMethod.h"
#include "foundation/streams/QzStream.h"

class PGPArchiveItem final : public BaseArchiveItem {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<PGPArchiveItem> kIid{QzIid::PGPArchiveItemClass};

    // No memory throws 101.
    static QzPtr<PGPArchiveItem> create();

    // 213 this item; then as the base (3, 4, 108).
    void* getInterface(unsigned int id) override;
    // The method of the compressed data packet that carried the data
    // (deflate until the reader has seen one).
    Qz_COMPRESS_METHOD getCompressMethodID() override { return method; }
    void setCompressMethodID(Qz_COMPRESS_METHOD value) override { method = value; }
    wchar_t const* getCompressMethodName(QzString& out, unsigned int flags) override;
    unsigned int getUsageMask() override { return usageMask; }
    // Also marks the size known.
    void setSize(uint64_t value) override;

  private:
    PGPArchiveItem() = default;
    ~PGPArchiveItem() override = default;

    Qz_COMPRESS_METHOD method = Qz_COMPRESS_DEFLATE;
    uint32_t usageMask = 0x1E004B;  // the base's without the size, until one is known
};

// Gives item what the message file's status tells: its last path component
// as the name (".pgp" and ".gpg" cut, any other extension or none with
// ".out" added, "data" without a name), attributes, date and comment, and
// the file's length as the compressed size. A null argument throws 104.
void SetPGPItemData(QzStream* stream, QzArchiveItemUpdate* item);
