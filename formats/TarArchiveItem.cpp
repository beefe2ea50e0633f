// The tar entry: the item itself, the number rules of header fields, and
// reading one entry's header blocks.
#include "formats/TarArchiveItem.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "archive/model/QzArchiveIids.h"
#include "formats/FormatSupport.h"
#include "formats/TarHeaderFields.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// Reads a tar entry from a stream into an item and answers for its attributes, owner and link
// afterwards. readHeader walks the blocks in front of the entry: name, link and pax records write
// their values straight into the item, and a Pending on the stack notes which fields they filled.
// The entry's own header comes last, and readStdHeader takes from it the fields that are still
// unmarked. The file type then lives in the upper half of the attributes, from which isLink and
// getStat work.
constexpr uint32_t kCopiedItemFlag = 0x1000;
// setAttributes lets this one value through unconverted; any other value without an upper half is
// turned into a Unix mode.
constexpr uint32_t kVolumeLabel = 8;
// Names in header fields and GNU records are bytes, decoded as the names
// of files on disk are, so that an update finds the same entry by the name
// of the file it came from and a name that is no text keeps its bytes; pax
// records are UTF-8, bytes that are not kept as they are.
constexpr unsigned int kHeaderNames = QZ_CP_LOCALE | QZ_CP_FILE_NAMES;
constexpr unsigned int kPaxNames = QZ_CP_UTF8 | QZ_CP_KEEP_BYTES;

using namespace qztar;

// Whole blocks needed for size bytes: 0 stays 0, 1 gives 512, 512 stays 512 and 513 gives 1024.
uint64_t roundedSize(uint64_t size) {
    return (size + TarArchiveItem::kBlockSize - 1) / TarArchiveItem::kBlockSize *
           TarArchiveItem::kBlockSize;
}

bool allZero(unsigned char const* block) {
    for (uint32_t i = 0; i < TarArchiveItem::kBlockSize; ++i)
        if (block[i]) return false;
    return true;
}

// The bytes of a field up to its first NUL.
uint32_t fieldLength(unsigned char const* field, uint32_t width) {
    // A field may be filled to its last byte with no NUL, so the search stops at width and the
    // full width is then the length.
    auto const* end = static_cast<unsigned char const*>(std::memchr(field, 0, width));
    return end ? static_cast<uint32_t>(end - field) : width;
}

QzString textOf(unsigned char const* bytes, uint32_t length, unsigned int codePage) {
    QzString out;
    // With length 0 the bytes are not touched and the result is an empty string.
    if (length) out.append(reinterpret_cast<char const*>(bytes), length, codePage);
    return out;
}

// A decimal pax value; negative ones and a fraction (of mtime) are allowed
// where asked. False for anything else.
bool paxNumber(std::string_view value, bool signedValue, int64_t& out) {
    bool negative = false;
    size_t i = 0;
    // A lone "-" moves i to the end of the value, where the digit test below refuses it.
    if (signedValue && i < value.size() && value[i] == '-') {
        negative = true;
        ++i;
    }
    if (i == value.size() || value[i] < '0' || value[i] > '9') return false;
    uint64_t number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        if (number > (uint64_t{1} << 62)) return false;
        number = number * 10 + static_cast<uint64_t>(value[i] - '0');
    }
    // With signedValue, "12.75" gives 12 and "-3.5" gives -3, the fraction being dropped; without
    // it, both are refused, the first here and the second at its sign.
    if (i < value.size() && !(signedValue && value[i] == '.')) return false;
    out = negative ? -static_cast<int64_t>(number) : static_cast<int64_t>(number);
    return true;
}

// Reads a record's data (size bytes in whole blocks) after its header;
// size must already be within its limit.
QzBuffer readRecordData(QzStream* stream, uint64_t size) {
    QzBuffer data;
    // The buffer takes the padding along with the data, so the stream ends on a block boundary
    // where the next header starts. Callers must use their own size, not the buffer's, to find the
    // end of the data.
    uint64_t const rounded = roundedSize(size);
    // Callers test for this empty buffer before they use its bytes.
    if (rounded == 0) return data;
    data.allocate(static_cast<unsigned int>(rounded), true);
    if (qzStreamReadFull(stream, data.getData(), static_cast<uint32_t>(rounded)) != rounded)
        throw QzException(QzTarError::BadBlock);
    return data;
}

}  // namespace

// One flag for each field that a record can supply. It lives for a single readHeader call and
// gathers across all records before the entry, so a later record of the same kind replaces the
// value and the flag simply stays set.
struct TarArchiveItem::Pending {
    bool name = false;
    bool link = false;
    bool size = false;
    bool uid = false;
    bool gid = false;
    bool uname = false;
    bool gname = false;
    bool mtime = false;
    // The running sum of the pax headers' sizes, so that the limit holds for all of them together
    // and not for each one.
    uint64_t paxBytes = 0;
    uint64_t realSize = kNoValue;  // a sparse member's file size
    // Tells whether a record has supplied a field of an entry still to come. paxBytes and realSize
    // do not count here.
    bool any() const { return name || link || size || uid || gid || uname || gname || mtime; }
};

// The SHLink base starts afresh and takes nothing over from other, while linkName is copied, so
// the copy is still a link of the same kind.
TarArchiveItem::TarArchiveItem(TarArchiveItem const& other)
    : BaseArchiveItem(other),
      SHLink(),
      deviceMajor(other.deviceMajor),
      deviceMinor(other.deviceMinor),
      userId(other.userId),
      groupId(other.groupId),
      userName(other.userName),
      groupName(other.groupName),
      linkName(other.linkName),
      headerOffset(other.headerOffset),
      sparse(other.sparse) {
    BaseArchiveItem::setFlags(kCopiedItemFlag, 0);
}

QzPtr<TarArchiveItem> TarArchiveItem::create() {
    return qzMake<TarArchiveItem>();
}

QzPtr<TarArchiveItem> TarArchiveItem::create(TarArchiveItem const& other) {
    return qzMake<TarArchiveItem>(other);
}

void* TarArchiveItem::getInterface(unsigned int id) {
    return qzAnswerOrBase<BaseArchiveItem, TarArchiveItem, QzSHLink>(this, id);
}

bool TarArchiveItem::verifyCheckSum(unsigned char const* block, uint32_t checksum) {
    if (!block) throw QzException(QzErr::InvalidArgument);
    uint64_t expected = checksum;
    // The marker 0xffffffff cannot be a real sum: 504 bytes of 255 and 8 blanks of 32 make 128776
    // at most.
    if (checksum == kChecksumFromHeader) {
        expected = readOctal(block + kChecksumField.offset, kChecksumField.width);
        if (expected == kNoValue) return false;
    }
    if (blockSum(block) == expected) return true;
    // Old writers summed signed bytes; readers accept that sum as well.
    int64_t const signedSum = blockSignedSum(block);
    // A byte of 0xE9 adds 233 to the unsigned sum but takes 23 from the signed one. The sum can
    // thus fall below zero, and the test keeps such a value from turning into a huge unsigned
    // number in the cast.
    return signedSum >= 0 && static_cast<uint64_t>(signedSum) == expected;
}

// Applies the records in order, so the last one of a repeated keyword wins. Unknown keywords, and
// numeric ones whose value does not parse, are passed over without a flag, which leaves the field
// to the entry's header.
void TarArchiveItem::parsePax(unsigned char const* data, uint64_t size, Pending& pending) {
    std::string_view const all(reinterpret_cast<char const*>(data), static_cast<size_t>(size));
    size_t pos = 0;
    // A NUL where a record should start ends the list, even before size is reached.
    while (pos < all.size() && all[pos] != 0) {
        // "LENGTH KEYWORD=VALUE\n", LENGTH counting the whole record. A
        // length that is no number, or does not end on the record's newline
        // inside the data, is damage: what follows it cannot be trusted.
        size_t digits = pos;
        uint64_t length = 0;
        // Stopping once length exceeds size keeps a long run of digits from overflowing; the
        // checks below then refuse the record.
        while (digits < all.size() && all[digits] >= '0' && all[digits] <= '9' && length <= size)
            length = length * 10 + static_cast<uint64_t>(all[digits++] - '0');
        // For "12 path=abc\n" there are two digits, so length must be over 3, the digits and the
        // blank. Byte 11 must be the newline, and the next record starts at byte 12.
        if (digits == pos || digits >= all.size() || all[digits] != ' ' ||
            length <= digits - pos + 1 || length > all.size() - pos ||
            all[pos + length - 1] != '\n')
            throw QzException(QzTarError::BadExtended);
        size_t const end = pos + static_cast<size_t>(length) - 1;
        std::string_view const record = all.substr(pos, end - pos);
        pos = end + 1;
        size_t const blank = record.find(' ');
        // The search starts at the blank and takes the first "=", so a value may itself contain
        // more of them. In "12 path=abc" the blank is at 2 and "=" at 7, which gives the key
        // "path" and the value "abc".
        size_t const equals = record.find('=', blank == std::string_view::npos ? 0 : blank);
        if (blank == std::string_view::npos || equals == std::string_view::npos) continue;
        std::string_view const key = record.substr(blank + 1, equals - blank - 1);
        std::string_view const value = record.substr(equals + 1);
        int64_t number = 0;
        if (key == "path") {
            setName(textOf(reinterpret_cast<unsigned char const*>(value.data()),
                           static_cast<uint32_t>(value.size()), kPaxNames)
                        .c_str());
            pending.name = true;
        } else if (key == "linkpath") {
            linkName = textOf(reinterpret_cast<unsigned char const*>(value.data()),
                              static_cast<uint32_t>(value.size()), kPaxNames);
            pending.link = true;
        } else if (key == "size" && paxNumber(value, false, number)) {
            // Both sizes are set, as tar stores data unpacked. For a sparse member readHeader
            // later replaces the first with the file's real size.
            setSize(static_cast<uint64_t>(number));
            setCompressSize(static_cast<uint64_t>(number));
            pending.size = true;
        } else if (key == "uid" && paxNumber(value, false, number)) {
            userId = static_cast<uint32_t>(number);
            pending.uid = true;
        } else if (key == "gid" && paxNumber(value, false, number)) {
            groupId = static_cast<uint32_t>(number);
            pending.gid = true;
        } else if (key == "mtime" && paxNumber(value, true, number)) {
            setDate(QzDate(static_cast<unsigned long long>(number)), Qz_DATE_MODIFY);
            pending.mtime = true;
        } else if (key == "uname" || key == "gname") {
            // An empty value clears the name and still sets the flag, so the header's own user or
            // group name is not taken in its place.
            QzBuffer& target = key == "uname" ? userName : groupName;
            target.release();
            if (!value.empty())
                target.assign(value.data(), static_cast<unsigned int>(value.size()));
            (key == "uname" ? pending.uname : pending.gname) = true;
        } else if (key.substr(0, 11) == "GNU.sparse.") {
            // GNU's sparse members, of any version: the data area holds a
            // map and the pieces, not the file.
            sparse = true;
            // The real size is only noted here and applied in readHeader once the entry's header
            // is read, because readStdHeader may still set the size from its own field.
            if ((key == "GNU.sparse.size" || key == "GNU.sparse.realsize") &&
                paxNumber(value, false, number))
                pending.realSize = static_cast<uint64_t>(number);
            if (key == "GNU.sparse.name") {
                setName(textOf(reinterpret_cast<unsigned char const*>(value.data()),
                               static_cast<uint32_t>(value.size()), kPaxNames)
                            .c_str());
                pending.name = true;
            }
        }
    }
}

// Loops until it has read a block that is the entry's own header; the item is complete only when
// this returns true. The pending flags outlive each turn of the loop, so records may come in any
// order.
bool TarArchiveItem::readHeader(QzStream* stream) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    Pending pending;
    unsigned char block[kBlockSize];
    bool first = true;
    for (;;) {
        uint32_t const got = qzStreamReadFull(stream, block, kBlockSize);
        // Nothing read at a block boundary is the regular end of the input, while a partly filled
        // block is an error.
        if (got == 0) {
            // Records that announce an entry which never comes are damage.
            if (pending.any()) throw QzException(QzTarError::BadBlock);
            return false;
        }
        if (got != kBlockSize) throw QzException(QzTarError::BadBlock);
        if (allZero(block)) continue;
        // Set at the first block that is not zero, be it a record or the entry's header, so that
        // storedBlockBytes counts the records as part of the entry. The block has been read
        // already, hence the step back.
        if (first) headerOffset = stream->tell() - kBlockSize;
        first = false;
        unsigned char const type = block[kTypeOffset];
        // These types describe a following entry or none at all; any other type is taken as the
        // entry itself.
        bool const extended =
            type == 'L' || type == 'K' || type == 'x' || type == 'X' || type == 'g' || type == 'V';
        if (!extended) {
            readStdHeader(block, pending);
            if (type == 'S') {
                // An old GNU sparse header: more of its map may follow in
                // extension blocks, before the data.
                uint64_t const real =
                    readNumber(block + kRealSizeField.offset, kRealSizeField.width);
                if (real != kNoValue) pending.realSize = real;
                // Each extension block says whether another follows. All must be consumed, or the
                // data position recorded below would point into the map.
                for (bool more = block[kSparseExtendedOffset] != 0; more;) {
                    if (qzStreamReadFull(stream, block, kBlockSize) != kBlockSize)
                        throw QzException(QzTarError::BadBlock);
                    more = block[kExtensionExtendedOffset] != 0;
                }
            }
            // The stored data stays the compressed size, which the walk
            // passes over.
            if (sparse && pending.realSize != kNoValue) setSize(pending.realSize);
            // The stream now stands at the first data byte, after all header and extension blocks.
            // storedBlockBytes relies on this offset.
            setStreamPosition(stream->tell(), stream->getSegment(), 0);
            markStoredName();
            // isLink looks at both linkName and the file type, so the flag can be settled only
            // after readStdHeader. It is also cleared where the entry is no link.
            BaseArchiveItem::setFlags(isLink() ? QzItemFlag::Link : 0,
                                      isLink() ? 0 : QzItemFlag::Link);
            return true;
        }
        // Checked before the size is used, since a damaged size would send the reads below to the
        // wrong place. The entry's own header gets the same check in readStdHeader, with a
        // different error code.
        if (!verifyCheckSum(block, kChecksumFromHeader)) throw QzException(QzTarError::BadExtended);
        uint64_t const size = readSize(block);
        if (size == kNoValue) throw QzException(QzTarError::BadBlock);
        if (type == 'L' || type == 'K') {
            if (size > kLongNameLimit) throw QzException(QzTarError::BadBlock);
            QzBuffer const data = readRecordData(stream, size);
            // The text ends at its first NUL or at the record's size, whichever comes first; the
            // padding behind it is not searched.
            uint32_t const length =
                data.isEmpty() ? 0 : fieldLength(data.getData(), static_cast<uint32_t>(size));
            QzString const text =
                data.isEmpty() ? QzString() : textOf(data.getData(), length, kHeaderNames);
            if (type == 'L') {
                setName(text.c_str());
                pending.name = true;
            } else {
                linkName = text;
                pending.link = true;
            }
        } else if (type == 'x' || type == 'X') {
            pending.paxBytes += size;
            if (pending.paxBytes > kPaxLimit) throw QzException(QzTarError::BadBlock);
            QzBuffer const data = readRecordData(stream, size);
            if (!data.isEmpty()) parsePax(data.getData(), size, pending);
        } else {
            // A global pax header ("g", as git archive writes) or a volume
            // label ("V"): nothing of an entry.
            if (qzformat::skipData(stream, roundedSize(size)) != roundedSize(size))
                throw QzException(QzTarError::BadBlock);
        }
    }
}

// With a one-block name record in front, the data starts 1536 bytes after headerOffset: record
// header, name block and entry header. With 700 data bytes, padded to 1024, the result is 2560.
// The compressed size is used because getSize of a sparse member is not what the archive holds.
uint64_t TarArchiveItem::storedBlockBytes() {
    return getStreamOffset(0) - headerOffset + roundedSize(getCompressSize());
}

// Fills the item from the entry's own header and leaves alone what pending marks. The checksum
// comes first, so nothing of a damaged block reaches the item.
void TarArchiveItem::readStdHeader(unsigned char const* block, Pending const& pending) {
    if (!verifyCheckSum(block, kChecksumFromHeader)) throw QzException(QzTarError::BadChecksum);
    Style const style = styleOf(block);
    unsigned char const type = block[kTypeOffset];

    if (!pending.name) {
        uint32_t const nameLength = fieldLength(block + kNameField.offset, kNameField.width);
        QzString name;
        // Only ustar and pax headers carry a prefix; GNU headers keep other
        // fields (access and change times) in those bytes.
        if (style == Style::Ustar && block[kPrefixField.offset] != 0) {
            uint32_t const prefixLength =
                fieldLength(block + kPrefixField.offset, kPrefixField.width);
            // The prefix "usr/share" and the name "doc/a.txt" become "usr/share/doc/a.txt"; the
            // slash between them is stored in neither field.
            name = textOf(block + kPrefixField.offset, prefixLength, kHeaderNames);
            name.append(L"/");
        }
        name.append(textOf(block + kNameField.offset, nameLength, kHeaderNames).c_str());
        setName(name.c_str());
    }

    uint64_t const mode = readNumber(block + kModeField.offset, kModeField.width);
    if (mode == kNoValue) throw QzException(QzTarError::BadMode);
    // An id without a readable value becomes 0xFFFFFFFF and the entry is still read, unlike a mode
    // or a size, whose absence throws.
    auto const id = [&](Field field) {
        uint64_t const value = readNumber(block + field.offset, field.width);
        return value == kNoValue ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
    };
    if (!pending.uid) userId = id(kUidField);
    if (!pending.gid) groupId = id(kGidField);
    auto const nameField = [&](QzBuffer& target, Field field, bool fromRecord) {
        // An empty field leaves the target as it is.
        if (fromRecord || block[field.offset] == 0) return;
        target.assign(block + field.offset, fieldLength(block + field.offset, field.width));
    };
    if (style != Style::V7) {
        nameField(userName, kUserNameField, pending.uname);
        nameField(groupName, kGroupNameField, pending.gname);
    }
    if (!pending.size) {
        // Without a size the end of the data, and with it the next header, could not be found, so
        // this is an error.
        uint64_t const size = readSize(block);
        if (size == kNoValue) throw QzException(QzTarError::BadBlock);
        setSize(size);
        setCompressSize(size);
    }
    if (!pending.mtime) {
        int64_t seconds = 0;
        // An unreadable time is no error: the date just stays unset.
        if (readSignedNumber(block + kTimeField.offset, kTimeField.width, seconds))
            setDate(QzDate(static_cast<unsigned long long>(seconds)), Qz_DATE_MODIFY);
    }
    if (!pending.link && block[kLinkField.offset] != 0)
        linkName = textOf(block + kLinkField.offset,
                          fieldLength(block + kLinkField.offset, kLinkField.width), kHeaderNames);
    if (style != Style::V7 && (type == '3' || type == '4')) {
        deviceMajor = id(kMajorField);
        deviceMinor = id(kMinorField);
    }

    uint32_t fileType = 0;
    switch (type) {
        case '2':
            fileType = kTypeSymlink;
            break;
        case '3':
            fileType = kTypeCharDevice;
            break;
        case '4':
            fileType = kTypeBlockDevice;
            break;
        case '5':
        case 'D':
            fileType = kTypeDirectory;
            break;
        case '6':
            fileType = kTypeFifo;
            break;
        case 'S':
        case 'M':
            // GNU sparse and multi-volume continuation members: their data
            // area is not the file's bytes.
            sparse = true;
            fileType = kTypeRegular;
            break;
        // Hard links ('1') land here too. They are regular files by type, and isLink knows them by
        // their link name.
        default:
            fileType = kTypeRegular;
            break;
    }
    // Folder names end in a slash whether they came from the header or from a record, which is why
    // this runs after both. An empty name stays empty.
    if (fileType == kTypeDirectory) {
        QzString name(getName() ? getName() : L"");
        if (!name.isEmpty() && name.c_str()[name.length() - 1] != L'/') {
            name.append(L"/");
            setName(name.c_str());
        }
    }
    // The type bits keep the upper half from being zero even for a file with no permissions, so
    // setAttributes does not take the value for DOS attributes.
    setAttributes(((static_cast<uint32_t>(mode) & kPermissionBits) | fileType) << 16);
    if (type == 'V') setAttributes(kVolumeLabel);
}

void TarArchiveItem::setAttributes(unsigned int attributes) {
    // This must come before the conversion below, which would make the value 8 an ordinary file of
    // mode 0644.
    if (attributes == kVolumeLabel) {
        BaseArchiveItem::setAttributes(attributes);
        return;
    }
    uint32_t value = attributes;
    // An empty upper half means DOS attributes. A folder, 0x10, becomes mode 040755 and is kept as
    // 0x41ED0010; a read-only file, 0x01, becomes 0100444 and is kept as 0x81240000.
    if ((attributes >> 16) == 0) {
        bool const folder = attributes & 0x10;
        bool const readOnly = attributes & 0x01;
        uint32_t const mode =
            folder ? (readOnly ? 040555u : 040755u) : (readOnly ? 0100444u : 0100644u);
        value = mode << 16;
    } else {
        // The lower half is dropped, so a folder bit that contradicts the mode does not survive;
        // the line below sets it again from the type alone.
        value = attributes & 0xFFFF0000u;
    }
    if (((value >> 16) & 0xF000u) == kTypeDirectory) value |= 0x10;
    BaseArchiveItem::setAttributes(value);
}

void TarArchiveItem::getStat(QzStat& status, unsigned short flags, QzArchiveFolder* folder) {
    // Taken before the base call, so the tests below go by what the caller asked for, whatever the
    // base does to status.
    uint16_t const wanted = status.getUsageMask();
    BaseArchiveItem::getStat(status, flags, folder);
    if (wanted & QzStatMask::GroupID) status.setGroupID(groupId);
    if (wanted & QzStatMask::UserID) status.setUserID(userId);
    uint32_t const type = (getAttributes() >> 16) & 0xF000u;
    // Device numbers are given only along with the attributes, and only for the two device types.
    if ((wanted & QzStatMask::Device) && (wanted & QzStatMask::Attributes) &&
        (type == kTypeCharDevice || type == kTypeBlockDevice))
        status.setDevice(deviceMajor, deviceMinor);
    // Only a symbolic link's target is a file-system link name; a hard
    // link's is an entry of the archive, which the extraction path resolves
    // through getLinkedItem.
    if ((wanted & QzStatMask::LinkName) && isLink() == 1 && !linkName.isEmpty())
        status.setLinkName(linkName.c_str(), QZ_COUNT_ALL);
}

void TarArchiveItem::setStat(QzStat const& status, unsigned short) {
    uint16_t const mask = status.getUsageMask();
    if (mask & QzStatMask::Name) setName(status.getName().c_str());
    // Goes through the conversion above, so DOS attributes are accepted here as well.
    if (mask & QzStatMask::Attributes) setAttributes(status.getAttributes());
    if (mask & QzStatMask::ModifyDate) setDate(status.getModifyDate(), Qz_DATE_MODIFY);
    if (mask & QzStatMask::Size) {
        setSize(status.getSize());
        setCompressSize(status.getSize());
    }
    if (mask & QzStatMask::GroupID) groupId = status.getGroupID();
    if (mask & QzStatMask::UserID) userId = status.getUserID();
    if (mask & QzStatMask::Device) {
        deviceMajor = status.getMajorDevice();
        deviceMinor = status.getMinorDevice();
    }
    if (mask & QzStatMask::LinkName) linkName = status.getLinkName();
}

unsigned int TarArchiveItem::isLink() {
    // A symbolic link whose target is missing counts as no link. Otherwise the file type alone
    // decides, and anything but a symlink is a hard link.
    if (linkName.isEmpty()) return Qz_LINK_NONE;
    return ((getAttributes() >> 16) & 0xF000u) == kTypeSymlink ? Qz_LINK_SYMBOLIC : Qz_LINK_HARD;
}

unsigned int TarArchiveItem::getLinkInfo(QzString& target) {
    unsigned int const kind = isLink();
    // For an entry that is no link the caller's string is left untouched.
    if (kind != Qz_LINK_NONE) target = linkName;
    return kind;
}

QzArchiveItem* TarArchiveItem::getLinkedItem(unsigned int flags) {
    return SHLink::linkedItemOf(this, flags);
}
