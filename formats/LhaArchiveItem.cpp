/*
 * Reads one LHA entry header of level 0, 1 or 2 from a stream and turns it into an archive item.
 * readHeader() takes the fixed 21 bytes shared by the three levels, sets sizes, date and method
 * from them, then lets readLevel01() or readLevel2() read the rest. Levels 1 and 2 go on with a
 * chain of extended headers, which readChain() walks and parseExtraHeader() hands to the matching
 * apply method; these overwrite or extend what the base gave. Name and attributes gather in
 * members and reach the base class last, because the UNIX mode decides how the name is split.
 */
#include "formats/LhaArchiveItem.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "crypto/Crc16Hash.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"

namespace {

constexpr uint32_t kBaseBytes = 21;
constexpr uint32_t kLevel2Bytes = 26;  // the base, CRC-16, OS id, first extended size
// Two bytes passed over, a 4-byte time, then mode, user id and group id of 2 bytes each: 2 + 4 + 2
// + 2 + 2 = 12.
constexpr uint32_t kUnixAreaBytes = 12;
constexpr uint32_t kMaxLevel2Header = 0xFFFF;  // its total size is a 16-bit field
constexpr uint32_t kDosFolder = 0x10;
constexpr uint32_t kMethodUnknown = 255;

// Extended header types.
constexpr uint8_t kHeaderCrc = 0x00;
// The smallest CRC header: its type, the CRC and the next header's size.
constexpr uint32_t kHeaderCrcBytes = 5;
constexpr uint8_t kFileName = 0x01;
constexpr uint8_t kFolderName = 0x02;

// "-lh0-" to "-lh8-", "-lhd-", "-lz4-" and "-lzs-".
bool isMethodId(unsigned char const* id) {
    if (id[0] != '-' || id[1] != 'l' || id[4] != '-') return false;
    if (id[2] == 'h') return (id[3] >= '0' && id[3] <= '8') || id[3] == 'd';
    if (id[2] == 'z') return id[3] == '4' || id[3] == 's';
    return false;
}

std::wstring textOf(unsigned char const* bytes, uint32_t length) {
    if (length == 0) return {};
    QzString const text(reinterpret_cast<char const*>(bytes), length,
                        QZ_CP_LOCALE | QZ_CP_KEEP_BYTES);
    return text.isEmpty() ? std::wstring() : std::wstring(text.c_str());
}

uint16_t crc16Of(std::string const& bytes) {
    QzPtr<Crc16Hash, Crc16Hash> const crc = Crc16Hash::create(Crc16Hash::kTypeArc);
    crc->calculate(bytes.data(), static_cast<unsigned int>(bytes.size()));
    QzBuffer value;
    crc->getHashValue(value);
    return qzLoadUINT16(value.getData());
}

QzDate fileTimeAt(unsigned char const* p) {
    _FILETIME const time{qzLoadUINT32(p), qzLoadUINT32(p + 4)};
    return QzDate(time);
}

}  // namespace

QzPtr<LhaArchiveItem> LhaArchiveItem::create() {
    return qzMake<LhaArchiveItem>();
}

bool LhaArchiveItem::isStoredMethod(char const* id) noexcept {
    return std::strcmp(id, "-lh0-") == 0 || std::strcmp(id, "-lz4-") == 0 ||
           std::strcmp(id, "-lhd-") == 0;
}

void* LhaArchiveItem::getInterface(unsigned int id) {
    return qzAnswerOrBase<LinkArchiveItem, LhaArchiveItem>(this, id);
}

Qz_COMPRESS_METHOD LhaArchiveItem::getCompressMethodID() {
    // Tells just stored (0) from everything else (255); the exact method is in the name, such as
    // "LHA-lh5-".
    return static_cast<Qz_COMPRESS_METHOD>(methodCode);
}

wchar_t const* LhaArchiveItem::getCompressMethodName(QzString& out, unsigned int) {
    out = QzString(L"LHA");
    out.append(methodId, static_cast<unsigned int>(std::strlen(methodId)), QZ_CP_LOCALE);
    return out.c_str();
}

QzDate LhaArchiveItem::getDate(Qz_DATE_TYPE type) {
    // An access or creation date that the header did not give falls back to the modification date,
    // while getUsageMask() reports those two as present only when they were really read.
    QzDate const modified = BaseArchiveItem::getDate(Qz_DATE_MODIFY);
    if (type == Qz_DATE_ACCESS) return accessDate.isSet() ? accessDate : modified;
    if (type == Qz_DATE_CREATE) return createDate.isSet() ? createDate : modified;
    return modified;
}

void LhaArchiveItem::getStat(QzStat& record, unsigned short statFlags,
                             QzArchiveFolder* relativeTo) {
    LinkArchiveItem::getStat(record, statFlags, relativeTo);
    if (createDate.isSet()) record.setCreateDate(createDate);
    if (accessDate.isSet()) record.setAccessDate(accessDate);
    // An id of 0 also stands for "not given", so it is left as the base class filled it.
    if (userId != 0) record.setUserID(userId);
    if (groupId != 0) record.setGroupID(groupId);
}

unsigned int LhaArchiveItem::getUsageMask() {
    unsigned int mask = 0x1F006B;
    if (createDate.isSet()) mask |= QzStatMask::CreateDate;
    if (accessDate.isSet()) mask |= QzStatMask::AccessDate;
    return mask;
}

void LhaArchiveItem::setUnixMode(uint32_t mode) {
    // The mode goes into the upper 16 bits and the DOS attributes stay in the lower ones. A link
    // of mode 0xA1FF under "-lhd-" turns 0x00000010 into 0xA1FF0010, and then loses the folder bit
    // to become 0xA1FF0000. A mode without kind bits leaves the folder bit alone.
    attributes = (attributes & 0xFFFF) | (mode << 16);
    // "-lhd-" marks links as well as folders: the UNIX kind decides.
    if ((mode & S_IFMT) != 0 && (mode & S_IFMT) != S_IFDIR) attributes &= ~kDosFolder;
}

void LhaArchiveItem::parseUnixArea(unsigned char const* area) {
    // The caller must have made sure that all 12 bytes are there; nothing is checked here.
    setDate(QzDate(static_cast<unsigned long long>(qzLoadUINT32(area + 2))), Qz_DATE_MODIFY);
    setUnixMode(qzLoadUINT16(area + 6));
    userId = qzLoadUINT16(area + 8);
    groupId = qzLoadUINT16(area + 10);
}

// The extended headers applied, with the data length each needs (0: any);
// any other type, or a listed one of another length, is passed over.
LhaArchiveItem::ExtRow const LhaArchiveItem::kExtRows[] = {
    {kHeaderCrc, 0, &LhaArchiveItem::applyHeaderCrc},
    {kFileName, 0, &LhaArchiveItem::applyFileName},
    {kFolderName, 0, &LhaArchiveItem::applyFolderName},
    {0x40, 2, &LhaArchiveItem::applyDosAttributes},
    {0x41, 24, &LhaArchiveItem::applyWindowsTimes},
    {0x42, 16, &LhaArchiveItem::applyLargeSizes},
    {0x50, 2, &LhaArchiveItem::applyUnixMode},
    {0x51, 4, &LhaArchiveItem::applyUnixIds},
    {0x54, 4, &LhaArchiveItem::applyUnixTime},
};

void LhaArchiveItem::parseExtraHeader(unsigned char const* data, uint32_t length) {
    // length counts the type byte but not the next header's size. A 0x54 header with 4 data bytes
    // comes in as 5 and matches its row's 4. The apply methods with a fixed length rely on this
    // test and do not check again.
    if (length == 0) return;
    for (ExtRow const& row : kExtRows) {
        if (row.type != data[0]) continue;
        if (row.length == 0 || row.length == length - 1) (this->*row.apply)(data + 1, length - 1);
        return;
    }
}

void LhaArchiveItem::applyHeaderCrc(unsigned char const* body, uint32_t size) {
    if (size >= 2) headerCrc = qzLoadUINT16(body);
}

void LhaArchiveItem::applyFileName(unsigned char const* body, uint32_t size) {
    std::wstring const part = textOf(body, size);
    if (!fullName.empty()) fullName += L'/';
    fullName += part;
}

void LhaArchiveItem::applyFolderName(unsigned char const* body, uint32_t size) {
    std::string folder(reinterpret_cast<char const*>(body), size);
    // The folder separator is the byte 0xFF, which has to be replaced before the text is decoded,
    // while it is still a single byte. "dir", 0xFF, "sub", 0xFF before the name "a.txt" gives
    // "dir/sub/a.txt"; the slash before the name comes from the folder's own last 0xFF.
    std::replace(folder.begin(), folder.end(), '\xFF', '/');
    fullName = textOf(reinterpret_cast<unsigned char const*>(folder.data()), size) + fullName;
}

void LhaArchiveItem::applyDosAttributes(unsigned char const* body, uint32_t) {
    // Replaces the lower half only, so a UNIX mode applied earlier in the chain survives.
    attributes = (attributes & 0xFFFF0000u) | qzLoadUINT16(body);
}

void LhaArchiveItem::applyWindowsTimes(unsigned char const* body, uint32_t) {
    // Three 8-byte file times in the order creation, modification, access.
    createDate = fileTimeAt(body);
    setDate(fileTimeAt(body + 8), Qz_DATE_MODIFY);
    accessDate = fileTimeAt(body + 16);
}

void LhaArchiveItem::applyLargeSizes(unsigned char const* body, uint32_t) {
    // These 64-bit values replace the 32-bit sizes that readHeader() set before the chain was
    // read.
    setCompressSize(qzLoadUINT64(body));
    setSize(qzLoadUINT64(body + 8));
}

void LhaArchiveItem::applyUnixMode(unsigned char const* body, uint32_t) {
    setUnixMode(qzLoadUINT16(body));
}

void LhaArchiveItem::applyUnixIds(unsigned char const* body, uint32_t) {
    // The group comes first here, the reverse of the order in the UNIX area.
    groupId = qzLoadUINT16(body);
    userId = qzLoadUINT16(body + 2);
}

void LhaArchiveItem::applyUnixTime(unsigned char const* body, uint32_t) {
    setDate(QzDate(static_cast<unsigned long long>(qzLoadUINT32(body))), Qz_DATE_MODIFY);
}

LhaHeaderRead LhaArchiveItem::readChain(QzStream* stream, uint16_t firstSize, std::string& raw,
                                        uint64_t& chainBytes) {
    // Each header ends with the size of the next one, and 0 ends the chain, so a first size of 0
    // is a valid empty chain. A size of 7 means one type byte, 4 bytes of data and 2 bytes of next
    // size.
    chainBytes = 0;
    std::string header;
    for (uint16_t size = firstSize; size != 0;) {
        // A header holds at least its type and the next size.
        if (size < 3) return LhaHeaderRead::Damaged;
        header.resize(size);
        if (qzStreamReadFull(stream, header.data(), size) != size) return LhaHeaderRead::Damaged;
        auto const* const bytes = reinterpret_cast<unsigned char const*>(header.data());
        // The CRC header holds the CRC first, some writers an information
        // byte after it.
        if (bytes[0] == kHeaderCrc && size >= kHeaderCrcBytes) headerCrcAt = raw.size() + 1;
        // The CRC position above is an index into raw, so it has to be taken before this append.
        // At level 2 raw already holds the 26 fixed bytes: a CRC header coming first puts the CRC
        // at 27.
        raw += header;
        // Bounds the memory a long chain can take; at level 1 raw starts empty, so there the limit
        // applies to the chain alone.
        if (raw.size() > kMaxLevel2Header) return LhaHeaderRead::Damaged;
        chainBytes += size;
        parseExtraHeader(bytes, size - 2u);
        size = qzLoadUINT16(bytes + size - 2);
    }
    return LhaHeaderRead::Header;
}

LhaHeaderRead LhaArchiveItem::readLevel01(QzStream* stream, unsigned char const* base,
                                          uint32_t level) {
    // The header size counts from offset 2 and is checked by the sum of
    // those bytes; it also decides where the fields end.
    uint32_t const total = base[0] + 2u;
    // At least 22 bytes are needed, so that the name's length byte at offset 21 exists.
    if (total < kBaseBytes + 1) return LhaHeaderRead::NotHeader;
    std::string raw(reinterpret_cast<char const*>(base), kBaseBytes);
    raw.resize(total);
    if (qzStreamReadFull(stream, raw.data() + kBaseBytes, total - kBaseBytes) != total - kBaseBytes)
        return LhaHeaderRead::Damaged;
    auto const* const h = reinterpret_cast<unsigned char const*>(raw.data());
    unsigned int sum = 0;
    for (uint32_t i = 2; i < total; ++i)
        sum += h[i];
    if ((sum & 0xFF) != base[1]) return LhaHeaderRead::Damaged;

    uint32_t const nameLength = h[kBaseBytes];
    // For a 5-byte name this is 21 + 1 + 5 = 27, so level 0 needs a total of at least 29 and level
    // 1 at least 32.
    uint32_t at = kBaseBytes + 1 + nameLength;
    // The name and the CRC-16 (level 1: also the OS id and a size) must fit.
    if (at + 2 + (level == 1 ? 3u : 0u) > total) return LhaHeaderRead::NotHeader;
    std::wstring name = textOf(h + kBaseBytes + 1, nameLength);
    // Those systems separate folders with "\" (no name of theirs holds one).
    std::replace(name.begin(), name.end(), L'\\', L'/');
    fullName = name;
    dataCrc = qzLoadUINT16(h + at);
    at += 2;
    if (level == 0) {
        // The area is recognised by its length alone; a remainder of any other size is ignored.
        if (total - at == kUnixAreaBytes) parseUnixArea(h + at);
        return LhaHeaderRead::Header;
    }
    // Level 1: the OS id, a UNIX area where exactly 12 bytes stand before
    // the first extended header's size, then the chain, whose bytes the
    // compressed size counts as well.
    uint8_t const os = h[at++];
    // 14 bytes must remain: the 12 of the area and the 2 of the first extended header's size,
    // which is read from the end of the base header below.
    if (os == 'U' && total - at == kUnixAreaBytes + 2) parseUnixArea(h + at);
    std::string chain;
    uint64_t chainBytes = 0;
    LhaHeaderRead const read = readChain(stream, qzLoadUINT16(h + total - 2), chain, chainBytes);
    if (read != LhaHeaderRead::Header) return read;
    // Guards the unsigned subtraction: a size of 1000 with a 40-byte chain leaves 960 bytes of
    // data, but a size of 30 would wrap around.
    if (getCompressSize() < chainBytes) return LhaHeaderRead::Damaged;
    setCompressSize(getCompressSize() - chainBytes);
    return LhaHeaderRead::Header;
}

LhaHeaderRead LhaArchiveItem::readLevel2(QzStream* stream, unsigned char const* base) {
    std::string raw(reinterpret_cast<char const*>(base), kBaseBytes);
    raw.resize(kLevel2Bytes);
    if (qzStreamReadFull(stream, raw.data() + kBaseBytes, kLevel2Bytes - kBaseBytes) !=
        kLevel2Bytes - kBaseBytes)
        return LhaHeaderRead::Damaged;
    // h points into raw, which readChain() appends to and may reallocate, so both fields are
    // loaded through h before the chain is read and h must not be used afterwards.
    auto const* const h = reinterpret_cast<unsigned char const*>(raw.data());
    dataCrc = qzLoadUINT16(h + kBaseBytes);
    uint64_t chainBytes = 0;
    LhaHeaderRead const read =
        readChain(stream, qzLoadUINT16(h + kLevel2Bytes - 2), raw, chainBytes);
    if (read != LhaHeaderRead::Header) return read;
    // The header CRC covers the whole header with its own field as zero.
    if (headerCrcAt != 0) {
        // A position of 0 can mean "no CRC header", since the 26 fixed bytes come before any
        // chain. The sum is taken over a copy with both CRC bytes cleared.
        std::string zeroed = raw;
        zeroed[headerCrcAt] = 0;
        zeroed[headerCrcAt + 1] = 0;
        if (crc16Of(zeroed) != headerCrc) return LhaHeaderRead::Damaged;
    }
    return LhaHeaderRead::Header;
}

void LhaArchiveItem::finishName() {
    std::wstring name = fullName;
    // A link's name holds its target after the first bar: "a|b" becomes the name "a" with the
    // target "b". The mode may come from an extended header, so this has to wait until the whole
    // header is read.
    if (((attributes >> 16) & S_IFMT) == S_IFLNK) {
        size_t const bar = name.find(L'|');
        if (bar != std::wstring::npos) {
            setLinkTarget(QzString(name.substr(bar + 1).c_str()));
            name.resize(bar);
        }
    }
    setName(name.empty() ? nullptr : name.c_str());
    markStoredName();
}

LhaHeaderRead LhaArchiveItem::readHeader(QzStream* stream) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    unsigned char base[kBaseBytes] = {};
    uint32_t const first = qzStreamReadFull(stream, base, 1);
    // No more bytes or a zero byte ends the archive; once a nonzero byte was read, a short read
    // counts as damage instead.
    if (first == 0 || base[0] == 0) return LhaHeaderRead::End;
    if (qzStreamReadFull(stream, base + 1, kBaseBytes - 1) != kBaseBytes - 1)
        return LhaHeaderRead::Damaged;
    uint32_t const level = base[20];
    if (!isMethodId(base + 2) || level > 2) return LhaHeaderRead::NotHeader;

    std::memcpy(methodId, base + 2, 5);
    methodId[5] = 0;
    methodCode = isStoredMethod(methodId) ? 0 : kMethodUnknown;
    // Set before the rest is read, so that a UNIX mode found there can still take the folder bit
    // away.
    if (std::strcmp(methodId, "-lhd-") == 0) attributes = kDosFolder;
    setCompressSize(qzLoadUINT32(base + 7));
    setSize(qzLoadUINT32(base + 11));
    LhaHeaderRead read = LhaHeaderRead::Header;
    if (level <= 1) {
        // Levels 0 and 1 hold a DOS date at 17 and time at 15; level 2 uses the same four bytes as
        // seconds of UNIX time.
        setDate(QzDate(qzLoadUINT16(base + 17), qzLoadUINT16(base + 15)), Qz_DATE_MODIFY);
        if (level == 0) attributes = base[19];
        read = readLevel01(stream, base, level);
    } else {
        setDate(QzDate(static_cast<unsigned long long>(qzLoadUINT32(base + 15))), Qz_DATE_MODIFY);
        read = readLevel2(stream, base);
    }
    if (read != LhaHeaderRead::Header) return read;
    setAttributes(attributes);
    finishName();
    // The whole header has been consumed, so the stream now stands on the entry's first data byte,
    // and that place is recorded.
    setStreamPosition(stream->tell(), stream->getSegment(), 0);
    return LhaHeaderRead::Header;
}
