#pragma once
// The entry of a 7z-family archive (7z, HFS, ISO, UDF): what the codec
// library reports of one item, keyed by the item's index in the library's
// archive. A symbolic link whose target the handler names (Rock Ridge)
// answers it as a link; a 7z link keeps its target as its data, which the
// extraction path reads.
#include <cstdint>

#include "archive/model/BaseArchiveItem.h"
#include "archive/model/SHLink.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzString.h"

class SevenZipArchiveItem final : public BaseArchiveItem, public SHLink {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<SevenZipArchiveItem> kIid{QzIid::SevenZipArchiveItemClass};
    // Usage bits an item adds to the base's.
    static constexpr uint32_t kAccessDateSet = 0x4;
    static constexpr uint32_t kCreateDateSet = 0x10;
    static constexpr uint32_t kCheckSumKnown = 0x10000;

    // No memory throws 101.
    static QzPtr<SevenZipArchiveItem> create();

    int32_t addRef() override { return BaseArchiveItem::addRef(); }
    int32_t release() override { return BaseArchiveItem::release(); }
    // 210 the item, 51 its link view; the rest as the base.
    void* getInterface(unsigned int id) override;
    unsigned int getCheckSum() override { return crc; }
    // 255: the library's methods have no number of ours.
    Qz_COMPRESS_METHOD getCompressMethodID() override;
    // The method text up to its first blank (all of it without one);
    // "Store" for none.
    wchar_t const* getCompressMethodName(QzString& out, unsigned int flags) override;
    // An encrypted item's text after the first blank appended to out;
    // otherwise out as it came.
    wchar_t const* getEncryptMethodName(QzString& out, unsigned int flags) override;
    // 1 the access date, 4 the creation date, any other the modification
    // date.
    QzDate getDate(Qz_DATE_TYPE type) override;
    void setDate(QzDate const& date, Qz_DATE_TYPE type) override;
    unsigned int getUsageMask() override { return usageBits | 0x1E006B; }
    void getStat(QzStat& status, unsigned short flags, QzArchiveFolder* folder) override;

    // QzSHLink: a symbolic link when the handler named a target.
    unsigned int isLink() override;
    unsigned int getLinkInfo(QzString& target) override;
    QzArchiveItem* getLinkedItem(unsigned int flags) override;

    void setCheckSum(uint32_t value) {
        crc = value;
        usageBits |= kCheckSumKnown;
    }
    uint32_t getIndex() const noexcept { return index; }
    void setIndex(uint32_t value) noexcept { index = value; }
    QzString const& getMethodText() const noexcept { return methodText; }
    void setMethodText(wchar_t const* text) { methodText = QzString(text); }
    void setLinkTarget(wchar_t const* text) { linkTarget = QzString(text); }
    // The entry has no Unix mode of its own (a Joliet or UDF image): its
    // mode is the system's default under the file-creation mask.
    void setModeDerived(bool value) noexcept { modeDerived = value; }

  private:
    SevenZipArchiveItem() = default;
    ~SevenZipArchiveItem() override = default;

    uint32_t crc = 0;
    uint32_t index = 0;
    QzDate accessDate;
    QzDate createDate;
    uint32_t usageBits = 0;
    QzString methodText;
    QzString linkTarget;
    bool modeDerived = false;
};
