#pragma once
// The entry of a tar archive and the whole 512-byte header block format:
// reading one entry's header with the GNU long-name and long-link records
// and pax extended headers before it (every style: v7, ustar, GNU, pax),
// and writing it in the ustar, GNU or pax style (TarArchiveItemWrite.cpp).
#include <cstdint>
#include <vector>

#include "archive/model/BaseArchiveItem.h"
#include "archive/model/SHLink.h"
#include "foundation/QzArchiveType.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"

// The tar format's error codes.
namespace QzTarError {
constexpr uint32_t BadChecksum = 1202;  // an entry header's checksum
constexpr uint32_t TooLarge = 1203;     // a value the chosen style cannot hold
constexpr uint32_t BadMode = 1204;      // a mode field without value
constexpr uint32_t BadBlock = 1205;     // a short block, a size without value, oversized records
constexpr uint32_t BadExtended = 1206;  // a long-name or pax header's checksum, a bad pax record
constexpr uint32_t ShortData = 1207;    // fewer data bytes than the entry's size
constexpr uint32_t Sparse = 1208;       // a GNU sparse member, whose data is not read
}  // namespace QzTarError

class TarArchiveItem final : public BaseArchiveItem, public SHLink {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<TarArchiveItem> kIid{QzIid::TarArchiveItemClass};

    static constexpr uint32_t kBlockSize = 512;
    // Pass checksum 0xffffffff to take the expected value from the block's
    // own checksum field.
    static constexpr uint32_t kChecksumFromHeader = 0xffffffffu;
    // Largest data of a long-name or long-link record, and of the pax
    // records before one entry: refused before anything is allocated.
    static constexpr uint64_t kLongNameLimit = 64 * 1024;
    static constexpr uint64_t kPaxLimit = 16 * 1024 * 1024;

    // No memory throws 101.
    static QzPtr<TarArchiveItem> create();
    // A copy of every field of other, marked as copied (item flag 0x1000).
    static QzPtr<TarArchiveItem> create(TarArchiveItem const& other);

    int32_t addRef() override { return BaseArchiveItem::addRef(); }
    int32_t release() override { return BaseArchiveItem::release(); }
    // 51 the link view, 159 the item; the rest as the base.
    void* getInterface(unsigned int id) override;

    // Reads the next entry's header blocks from the stream's position into
    // this fresh item and leaves the stream at the entry's data; false at the
    // end of the input. Zero blocks are passed over; GNU "L" and "K" records
    // give the name and the link name, pax "x" headers their records, in any
    // number and order before one entry; pax "g" and GNU "V" headers are
    // passed over with their data. Null stream: 104; a damaged or short
    // header: the codes of QzTarError.
    bool readHeader(QzStream* stream);
    // The header blocks of this entry in the style of type (5 ustar, 6 GNU,
    // 7 pax; 4 is written as 7), ordinal the entry's 0-based number (it
    // names pax headers). Values a style cannot hold are written the way it
    // allows (GNU records and base-256, pax records) or refused with
    // TooLarge, never cut. The bytes written, a multiple of 512. Null: 104.
    uint32_t writeHeader(QzStream* stream, Qz_ARCHIVE_TYPE type, uint32_t ordinal);
    // The number of bytes writeHeader would write now.
    uint32_t headerSize(Qz_ARCHIVE_TYPE type);

    // Whether the unsigned byte sum of the 512-byte block, its 8 checksum
    // bytes counted as blanks, equals checksum (or the sum over signed
    // bytes, which old writers stored). A checksum field that is all
    // blanks or holds no octal number gives false. A null block throws 104.
    static bool verifyCheckSum(unsigned char const* block, uint32_t checksum);

    void getStat(QzStat& status, unsigned short flags, QzArchiveFolder* folder) override;
    void setStat(QzStat const& status, unsigned short flags) override;
    // The Unix mode in the upper half, or a mode made from DOS bits; the
    // folder and file flags follow the mode. The value 8 (a volume label) is
    // kept as it is.
    void setAttributes(unsigned int attributes) override;

    // QzSHLink: 0 no link name, 1 a symbolic link, 2 a hard link.
    unsigned int isLink() override;
    unsigned int getLinkInfo(QzString& target) override;
    QzArchiveItem* getLinkedItem(unsigned int flags) override;

    // A GNU or pax sparse member: listed at the file's real size (getSize;
    // getCompressSize is the stored data's), but its data is not extracted.
    bool isSparse() const noexcept { return sparse; }
    // Where the entry's first header block (a long-name or pax record
    // included) lay in the archive it was read from; its blocks run from
    // there to the end of its data, rounded up to whole blocks.
    uint64_t getHeaderOffset() const noexcept { return headerOffset; }
    uint64_t storedBlockBytes();
    uint32_t getUserId() const noexcept { return userId; }
    uint32_t getGroupId() const noexcept { return groupId; }
    QzString const& getLinkName() const noexcept { return linkName; }
    void setLinkName(wchar_t const* text) { linkName = QzString(text); }

  private:
    TarArchiveItem() = default;
    TarArchiveItem(TarArchiveItem const& other);
    ~TarArchiveItem() override = default;

    // What the records before an entry set; a field set there is not taken
    // from the entry's header.
    struct Pending;
    void readStdHeader(unsigned char const* block, Pending const& pending);
    void parsePax(unsigned char const* data, uint64_t size, Pending& pending);
    // The header blocks of writeHeader, assembled; TooLarge for what the
    // style cannot hold.
    std::vector<unsigned char> buildHeader(Qz_ARCHIVE_TYPE type, uint32_t ordinal);

    uint32_t deviceMajor = 0;
    uint32_t deviceMinor = 0;
    uint32_t userId = 0;
    uint32_t groupId = 0;
    QzBuffer userName;
    QzBuffer groupName;
    QzString linkName;
    uint64_t headerOffset = 0;
    bool sparse = false;
};
