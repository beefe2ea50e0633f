#pragma once
// The entry of a RAR archive, filled from the unrar header record of its
// file: the header flags (4: encrypted), method, CRC-32 and comment, and for
// a symbolic or hard link its target, so that a link entry is made as a
// link (last, never followed) and never written as a file.
#include <cstdint>

#include "archive/model/BaseArchiveItem.h"
#include "archive/model/SHLink.h"
#include "foundation/object/QzString.h"

class RarArchiveItem final : public BaseArchiveItem, public SHLink {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<RarArchiveItem> kIid{QzIid::RarArchiveItemClass};

    // No memory throws 101.
    static QzPtr<RarArchiveItem> create();

    int32_t addRef() override { return BaseArchiveItem::addRef(); }
    int32_t release() override { return BaseArchiveItem::release(); }
    // 183 the item, 51 its link view; the rest as the base.
    void* getInterface(unsigned int id) override;
    unsigned int getCheckSum() override { return crc; }
    // 0 for method 0, else 255.
    Qz_COMPRESS_METHOD getCompressMethodID() override;
    // "RAR " and the method's character ("RAR 3"); "RAR" when the method
    // is not known.
    wchar_t const* getCompressMethodName(QzString& out, unsigned int flags) override;
    wchar_t const* getComment() override { return comment.c_str(); }
    void setComment(wchar_t const* text) override { comment = QzString(text); }
    // Without the CRC bit while the header gave no CRC.
    unsigned int getUsageMask() override;
    void getStat(QzStat& status, unsigned short flags, QzArchiveFolder* folder) override;

    // QzSHLink: 1 a symbolic link, 2 a hard link (its target an entry of
    // the archive), 0 none.
    unsigned int isLink() override { return linkKind; }
    unsigned int getLinkInfo(QzString& target) override;
    QzArchiveItem* getLinkedItem(unsigned int flags) override;

    uint32_t getRarFlags() const noexcept { return rarFlags; }
    void setRarFlags(uint32_t value) noexcept { rarFlags = value; }
    uint32_t getMethod() const noexcept { return method; }
    void setMethod(uint32_t value) noexcept { method = value; }
    void setCheckSum(uint32_t value) noexcept { crc = value; }
    void setLink(unsigned int kind, wchar_t const* target);
    // The entry has no Unix mode of its own (an MS-DOS or Windows host's):
    // its mode is the system's default under the file-creation mask.
    void setModeDerived(bool value) noexcept { modeDerived = value; }

  private:
    RarArchiveItem() = default;
    ~RarArchiveItem() override = default;

    uint32_t rarFlags = 0;
    uint32_t method = 0;
    uint32_t crc = 0;
    QzString comment;
    unsigned int linkKind = 0;
    QzString linkTarget;
    bool modeDerived = false;
};
