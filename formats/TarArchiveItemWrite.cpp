// The tar entry: writing its header blocks in the ustar, GNU or pax style.
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/TarArchiveItem.h"
#include "formats/TarHeaderFields.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

using namespace qztar;
using Block = unsigned char[512];

// Turns an item into the header blocks that readHeader can take in again. buildHeader works out
// the name, type and numbers, checks them against the fixed field widths and then, by style, puts
// records in front, splits the name or refuses the entry. It collects the blocks in memory, each
// group padded to 512 bytes, with the entry's own header last. writeHeader sends the result in one
// write, and headerSize builds the same blocks to count them.
constexpr char const kPaxPrefix[] = "/tmp/PaxHeaders.9951";
// Eleven octal digits hold sizes up to 8589934591, one less than this limit.
constexpr uint64_t kOctalSizeLimit = uint64_t{1} << 33;

// Names go out as the reader takes them in: header fields and GNU records
// as the names of files on disk (bytes kept where the text came from them),
// pax records in UTF-8.
constexpr unsigned int kHeaderNames = QZ_CP_LOCALE | QZ_CP_FILE_NAMES;
constexpr unsigned int kPaxNames = QZ_CP_UTF8;

// Empty text is returned without conversion, so a null result below means that the conversion
// failed, which throws.
std::string narrowOf(QzString const& text, unsigned int codePage = kHeaderNames) {
    if (text.isEmpty()) return {};
    QzBuffer bytes;
    unsigned int length = 0;
    char const* const converted = text.convertToMultiByte(bytes, &length, codePage);
    if (!converted) throw QzException(QzErr::Conversion, text.c_str());
    return std::string(converted, length);
}

// Cuts the text at the field's width and writes no NUL. Shorter text relies on the block being
// zeroed beforehand, and callers must see to longer text first.
void putText(unsigned char* block, Field field, std::string const& text) {
    std::memcpy(block + field.offset, text.data(), std::min<size_t>(text.size(), field.width));
}

// A number field in octal, or in base-256 where the style allows it; false
// when neither holds the value.
bool putNumber(unsigned char* block, Field field, int64_t value, bool base256) {
    if (value >= 0 && fitsOctal(static_cast<uint64_t>(value), field.width)) {
        writeOctal(block + field.offset, field.width, static_cast<uint64_t>(value));
        return true;
    }
    if (!base256) return false;
    writeBase256(block + field.offset, field.width, value);
    return true;
}

// Must be the last step on a block, as any byte changed afterwards makes the stored sum wrong. The
// checksum field counts as eight blanks in its own sum.
void finishBlock(unsigned char* block, bool gnu) {
    std::memset(block + kChecksumField.offset, ' ', kChecksumField.width);
    uint64_t const sum = blockSum(block);
    if (gnu) {
        writeOctal(block + kChecksumField.offset, 7, sum);
        block[kChecksumField.offset + 7] = ' ';
    } else {
        writeOctal(block + kChecksumField.offset, 8, sum);
    }
}

// The eight bytes run on from the magic into the version. The second literal is split because "\0"
// directly followed by "00" would be read as the single octal escape "\000".
void putMagic(unsigned char* block, bool gnu) {
    std::memcpy(block + kMagicField.offset,
                gnu ? "ustar  \0"
                    : "ustar\0"
                      "00",
                8);
}

void append(std::vector<unsigned char>& out, unsigned char const* data, size_t size) {
    out.insert(out.end(), data, data + size);
    // 700 bytes get 324 zeros, which makes 1024. The outer remainder turns a pad of 512 into 0
    // where size already fills its blocks.
    size_t const pad = (512 - size % 512) % 512;
    out.insert(out.end(), pad, 0);
}

// One pax record: its length counts the whole record, its own digits too.
std::string paxRecord(char const* key, std::string const& value) {
    // For uid=2097152 the body is 13 bytes with its blank, "=" and newline. 14 fails, as two
    // digits and 13 make 15; 15 fits and gives "15 uid=2097152\n". Each step adds at most one
    // digit, so the search cannot step over the answer, even where the digit count grows: a body
    // of 98 ends at 101.
    size_t const body = 1 + std::strlen(key) + 1 + value.size() + 1;
    size_t length = body + 1;
    while (std::to_string(length).size() + body != length)
        ++length;
    return std::to_string(length) + " " + key + "=" + value + "\n";
}

// The GNU record ("L" name, "K" link name) that carries a long text.
void appendLongRecord(std::vector<unsigned char>& out, char type, std::string const& text) {
    Block block{};
    putText(block, kNameField, "././@LongLink");
    writeOctal(block + kModeField.offset, 8, 0);
    writeOctal(block + kUidField.offset, 8, 0);
    writeOctal(block + kGidField.offset, 8, 0);
    // The size counts the NUL that is added to the data below; the two must agree.
    writeOctal(block + kSizeField.offset, 12, text.size() + 1);
    writeOctal(block + kTimeField.offset, 12, 0);
    block[kTypeOffset] = static_cast<unsigned char>(type);
    putMagic(block, true);
    putText(block, kUserNameField, "root");
    putText(block, kGroupNameField, "root");
    finishBlock(block, true);
    append(out, block, 512);
    std::string data = text;
    data.push_back('\0');
    append(out, reinterpret_cast<unsigned char const*>(data.data()), data.size());
}

// Where a ustar name of 101 to 255 bytes is split into prefix and name: the
// first "/" that leaves at most 100 bytes behind it and at most 155 before.
size_t splitPoint(std::string const& name) {
    // 256 is the longest name that can fit: 155 bytes of prefix, the slash itself and 100 bytes of
    // name.
    if (name.size() <= 100 || name.size() > 256) return std::string::npos;
    // In a name of 150 bytes the search starts at 49, since a slash there leaves exactly 100 bytes
    // behind it. The first slash found gives the shortest prefix, so if that one is over 155 no
    // later one can do.
    size_t const from = name.size() - 101;
    size_t const slash = name.find('/', from);
    // A slash at 0 would leave an empty prefix, and one at the very end, as in a folder's name, an
    // empty name; both count as no split.
    if (slash == std::string::npos || slash == 0 || slash > 155 || name.size() - slash - 1 > 100 ||
        name.size() - slash - 1 == 0)
        return std::string::npos;
    return slash;
}

}  // namespace

std::vector<unsigned char> TarArchiveItem::buildHeader(Qz_ARCHIVE_TYPE type, uint32_t ordinal) {
    if (type == Qz_ARCHIVE_TAR) type = Qz_ARCHIVE_TAR_PAX;
    bool const gnu = type == Qz_ARCHIVE_TAR_GNU;
    bool const pax = type == Qz_ARCHIVE_TAR_PAX;

    QzString full;
    getFullName(full, nullptr, true);
    std::string name = narrowOf(full);
    uint32_t const mode = getAttributes() >> 16;
    uint32_t const fileType = mode & 0xF000u;
    // Added before the lengths are tested, so the slash counts towards the limit.
    if (fileType == kTypeDirectory && (name.empty() || name.back() != '/')) name.push_back('/');
    std::string const link = narrowOf(linkName);
    char typeFlag = '0';
    switch (fileType) {
        case kTypeDirectory:
            typeFlag = '5';
            break;
        case kTypeSymlink:
            typeFlag = '2';
            break;
        case kTypeBlockDevice:
            typeFlag = '4';
            break;
        case kTypeCharDevice:
            typeFlag = '3';
            break;
        case kTypeFifo:
            typeFlag = '6';
            break;
        default:
            // A link name makes anything that is not one of the types above a hard link.
            typeFlag = link.empty() ? '0' : '1';
            break;
    }
    // Only regular files announce data. A hard link keeps its size in the item, but its header
    // says 0, as no data follows it.
    uint64_t const size = typeFlag == '0' ? getSize() : 0;
    int64_t const seconds = BaseArchiveItem::getDate(Qz_DATE_MODIFY).getStdTime64();
    auto const fitsField = [](Field field, int64_t value) {
        return value >= 0 && fitsOctal(static_cast<uint64_t>(value), field.width);
    };
    bool const bigSize = size >= kOctalSizeLimit;
    bool const bigUid = !fitsField(kUidField, userId);
    bool const bigGid = !fitsField(kGidField, groupId);
    bool const oddTime = !fitsField(kTimeField, seconds);
    bool const longLink = link.size() > 100;
    size_t const split = splitPoint(name);
    bool const longName = name.size() > 100;

    std::vector<unsigned char> out;
    std::string headerName = name;
    std::string prefix;
    std::string headerLink = link;
    bool wantPax = false;
    std::string records;
    if (gnu) {
        // A name of 99 or 100 bytes goes out both in the record and whole in the header. Longer
        // ones are cut in the header, which loses nothing, as the reader prefers the record.
        if (name.size() >= 99) appendLongRecord(out, 'L', name);
        if (longLink) appendLongRecord(out, 'K', link);
        headerName = name.substr(0, std::min<size_t>(name.size(), 100));
        headerLink = link.substr(0, std::min<size_t>(link.size(), 100));
    } else {
        bool const splitEnough = longName && split != std::string::npos;
        // Thrown while the blocks are still being collected, so nothing of a refused entry has
        // been written to the stream.
        if (longName && !splitEnough && !pax) throw QzException(QzTarError::TooLarge, full.c_str());
        if (!pax && (longLink || bigSize || bigUid || bigGid || oddTime))
            throw QzException(QzTarError::TooLarge, full.c_str());
        // A pax entry gets the extra header only if some value does not fit; otherwise it is
        // written as plain ustar, its name split if need be.
        wantPax = pax && ((longName && !splitEnough) || longLink || bigSize || bigUid || bigGid ||
                          oddTime);
        if (wantPax) {
            // Widened before adding 1, so the largest ordinal does not wrap to 0. The first entry
            // is "1".
            std::string const ordinalText = std::to_string(uint64_t{ordinal} + 1);
            if (bigSize) records += paxRecord("size", std::to_string(size));
            // Once records are written anyway, a long name goes into them even if it could be
            // split, because the split below is then skipped.
            bool const pathRecord = longName;
            if (pathRecord) {
                std::string utf8 = narrowOf(full, kPaxNames);
                // The UTF-8 text is converted from the full name again, so the folder's slash has
                // to be added a second time.
                if (fileType == kTypeDirectory && (utf8.empty() || utf8.back() != '/'))
                    utf8.push_back('/');
                records += paxRecord("path", utf8);
            }
            if (longLink) records += paxRecord("linkpath", narrowOf(linkName, kPaxNames));
            if (bigUid) records += paxRecord("uid", std::to_string(userId));
            if (bigGid) records += paxRecord("gid", std::to_string(groupId));
            if (oddTime) records += paxRecord("mtime", std::to_string(seconds));
            auto const bytes = [](QzBuffer const& b) {
                return std::string(reinterpret_cast<char const*>(b.getData()), b.getSize());
            };
            if (userName.getSize() > 32) records += paxRecord("uname", bytes(userName));
            if (groupName.getSize() > 32) records += paxRecord("gname", bytes(groupName));
            if (pathRecord) headerName = ordinalText;
            if (longLink) headerLink = ordinalText;
            Block ext{};
            putText(ext, kNameField, headerName);
            putNumber(ext, kModeField, mode & kPermissionBits, false);
            putNumber(ext, kUidField, bigUid ? 0 : userId, false);
            putNumber(ext, kGidField, bigGid ? 0 : groupId, false);
            // The size is that of the records without padding; append fills up their last block.
            writeOctal(ext + kSizeField.offset, kSizeField.width, records.size());
            putNumber(ext, kTimeField, oddTime ? 0 : seconds, false);
            ext[kTypeOffset] = 'x';
            putText(ext, kLinkField, headerLink);
            putMagic(ext, false);
            putText(ext, kPrefixField, kPaxPrefix);
            finishBlock(ext, false);
            append(out, ext, 512);
            append(out, reinterpret_cast<unsigned char const*>(records.data()), records.size());
        } else if (splitEnough) {
            prefix = name.substr(0, split);
            headerName = name.substr(split + 1);
        }
    }

    Block block{};
    putText(block, kNameField, headerName);
    putNumber(block, kModeField, mode & kPermissionBits, false);
    // A value held in a pax record leaves 0 in the field, and the reader ignores that 0 since the
    // record has marked it. In GNU style the field takes the value itself, in base-256 if octal is
    // too short.
    putNumber(block, kUidField, wantPax && bigUid ? 0 : userId, gnu);
    putNumber(block, kGidField, wantPax && bigGid ? 0 : groupId, gnu);
    putNumber(block, kSizeField, static_cast<int64_t>(wantPax && bigSize ? 0 : size), gnu);
    putNumber(block, kTimeField, wantPax && oddTime ? 0 : seconds, gnu);
    block[kTypeOffset] = static_cast<unsigned char>(typeFlag);
    putText(block, kLinkField, headerLink);
    putMagic(block, gnu);
    auto const putName = [&](Field field, QzBuffer const& bytes) {
        // The bytes are copied as they were read, without conversion. An empty name leaves zeros,
        // which the reader takes as no name.
        if (!bytes.isEmpty())
            std::memcpy(block + field.offset, bytes.getData(),
                        std::min<unsigned int>(bytes.getSize(), field.width));
    };
    putName(kUserNameField, userName);
    putName(kGroupNameField, groupName);
    if (typeFlag == '3' || typeFlag == '4') {
        putNumber(block, kMajorField, deviceMajor, gnu);
        putNumber(block, kMinorField, deviceMinor, gnu);
    } else {
        writeOctal(block + kMajorField.offset, kMajorField.width, 0);
        writeOctal(block + kMinorField.offset, kMinorField.width, 0);
    }
    if (!prefix.empty()) putText(block, kPrefixField, prefix);
    // All fields are in place by now, the prefix included, as the sum requires.
    finishBlock(block, gnu);
    append(out, block, 512);
    return out;
}

uint32_t TarArchiveItem::headerSize(Qz_ARCHIVE_TYPE type) {
    // The ordinal only fills fixed-width fields and so does not change the count. What buildHeader
    // refuses throws here as well.
    return static_cast<uint32_t>(buildHeader(type, 0).size());
}

uint32_t TarArchiveItem::writeHeader(QzStream* stream, Qz_ARCHIVE_TYPE type, uint32_t ordinal) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    // The current time is stored in the item and stays there after the call. It has to be set
    // before the blocks are built, which read the date.
    if (!BaseArchiveItem::getDate(Qz_DATE_MODIFY).isSet())
        setDate(QzDate::currentTime(), Qz_DATE_MODIFY);
    std::vector<unsigned char> const blocks = buildHeader(type, ordinal);
    uint32_t const count = static_cast<uint32_t>(blocks.size());
    if (stream->write(blocks.data(), count) != count) throw QzException(QzErr::ShortWrite);
    return count;
}
