#pragma once
// One entry of an LHA archive, read from its header of level 0, 1 or 2 and
// the extended headers of levels 1 and 2. All numbers are little-endian.
//
// The first 21 bytes: the header size (levels 0 and 1; level 2: the low
// byte of the total size, a 0 ending the archive), its checksum (levels 0
// and 1; level 2: the high byte), the method id "-lh5-", compressed and
// uncompressed size, an MS-DOS time and date (level 2: a UNIX time), the
// MS-DOS attributes (level 0) and the level. Levels 0 and 1 go on with the
// name and the data's CRC-16, level 0 with an extension (a UNIX area when it
// is 12 bytes), level 1 with the OS id and the first extended header's size;
// level 2 with the CRC-16, the OS id and that size. An extended header is
// its type byte, its data and the size of the next one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/LinkArchiveItem.h"
#include "foundation/object/QzDate.h"

namespace QzLhaError {
constexpr uint32_t NoItem = 1276;     // no entry, or a header damaged or cut short
constexpr uint32_t NoDecoder = 1277;  // data asked for in a method without decoder
}  // namespace QzLhaError

// What a header read found.
enum class LhaHeaderRead {
    Header,     // an entry, the stream at its data
    End,        // the end-of-archive byte, or the end of the input at a header's start
    NotHeader,  // bytes whose method id or level no header has: the listing ends there
    Damaged,    // a header cut short, or one whose checksum or CRC differs
};

class LhaArchiveItem final : public LinkArchiveItem {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<LhaArchiveItem> kIid{QzIid::LhaArchiveItemClass};

    // No memory throws 101.
    static QzPtr<LhaArchiveItem> create();

    // 182 this entry; the rest as the base.
    void* getInterface(unsigned int id) override;
    unsigned int getCheckSum() override { return dataCrc; }
    // 0 for "-lh0-", "-lz4-" and "-lhd-", 255 for every other method.
    Qz_COMPRESS_METHOD getCompressMethodID() override;
    // "LHA" and the method id: "LHA-lh5-".
    wchar_t const* getCompressMethodName(QzString& out, unsigned int flags) override;
    // Access and creation dates when the header holds them, else the
    // modification date.
    QzDate getDate(Qz_DATE_TYPE type) override;
    // The base's record with the stored creation and access dates and the
    // user and group ids that are not 0.
    void getStat(QzStat& record, unsigned short statFlags, QzArchiveFolder* relativeTo) override;
    unsigned int getUsageMask() override;

    // Reads the header at the stream's position into this fresh entry and
    // leaves the stream at its data (also the entry's place). Null: 104.
    //
    // The name: a level 0 or 1 header's base name ("\" between folders, as
    // those systems wrote it, read as "/"), then each file name extended
    // header appended behind a "/", each folder one (0xFF between parts)
    // put in front. A symbolic link's name holds its target behind "|".
    // UNIX times are taken as they are, in UTC.
    LhaHeaderRead readHeader(QzStream* stream);

    char const* getMethodId() const noexcept { return methodId; }
    // Methods whose data are copied as they stand: "-lh0-", "-lz4-", and
    // "-lhd-" of folders and links, which hold none.
    static bool isStoredMethod(char const* id) noexcept;

  private:
    LhaArchiveItem() = default;
    ~LhaArchiveItem() override = default;

    LhaHeaderRead readLevel01(QzStream* stream, unsigned char const* base, uint32_t level);
    LhaHeaderRead readLevel2(QzStream* stream, unsigned char const* base);
    // Reads the chain of extended headers whose first size is given, each
    // header's bytes appended to raw; the sum of their sizes.
    LhaHeaderRead readChain(QzStream* stream, uint16_t firstSize, std::string& raw,
                            uint64_t& chainBytes);
    // data[0] is the type, the length - 1 bytes after it its data.
    void parseExtraHeader(unsigned char const* data, uint32_t length);
    struct ExtRow {
        uint8_t type;
        uint32_t length;
        void (LhaArchiveItem::*apply)(unsigned char const* body, uint32_t size);
    };
    static ExtRow const kExtRows[];
    void applyHeaderCrc(unsigned char const* body, uint32_t size);
    void applyFileName(unsigned char const* body, uint32_t size);
    void applyFolderName(unsigned char const* body, uint32_t size);
    void applyDosAttributes(unsigned char const* body, uint32_t size);
    void applyWindowsTimes(unsigned char const* body, uint32_t size);
    void applyLargeSizes(unsigned char const* body, uint32_t size);
    void applyUnixMode(unsigned char const* body, uint32_t size);
    void applyUnixIds(unsigned char const* body, uint32_t size);
    void applyUnixTime(unsigned char const* body, uint32_t size);
    void parseUnixArea(unsigned char const* area);
    void setUnixMode(uint32_t mode);
    // The name and link target once every part of the name is known.
    void finishName();

    uint32_t methodCode = 255;
    uint16_t dataCrc = 0;
    char methodId[6] = {};
    QzDate createDate;
    QzDate accessDate;
    uint16_t groupId = 0;
    uint16_t userId = 0;
    uint32_t attributes = 0;
    std::wstring fullName;   // as the headers build it, before the link split
    size_t headerCrcAt = 0;  // where a level 2 header's CRC field lies in it, 0: none
    uint16_t headerCrc = 0;
};
