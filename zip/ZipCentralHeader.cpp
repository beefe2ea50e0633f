// The central-directory header of an entry: sizing, packing and reading,
// and the loader every header reader ends with, which applies the ZIP64,
// Unicode path and Unicode comment blocks and takes them out of the extra
// data.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <utility>

#include "archive/model/RecordFields.h"
#include "crypto/CrcTable.h"
#include "crypto/QzEncryptMethod.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"
#include "zip/ZipExtractArchive.h"

using namespace qzrecord;

namespace {

constexpr unsigned int kWidth = 2;
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint32_t kMax16 = 0xFFFF;
constexpr uint32_t kFlagForce = 0x8;
constexpr uint32_t kUnixTypeMask = 0xF000;
constexpr uint32_t kUnixDirectory = 0x4000;
constexpr uint32_t kDosFolder = 0x10;
// Name, extra field and comment of up to this many bytes are read on the
// stack.
constexpr uint32_t kStackVariable = 1054;
// Version byte and CRC-32 in front of the text of a Unicode block.
constexpr uint32_t kUnicodeHead = 5;

uint32_t standardCrc(void const* data, uint32_t size) noexcept {
    return ~qzcrc32(data, size, 0xFFFFFFFF);
}

// The text of a Unicode path or comment block that stands for raw: version
// 1 and the CRC-32 of the raw bytes. Null when the block does not qualify.
unsigned char const* unicodeText(unsigned char const* data, uint32_t size, char const* raw,
                                 uint32_t rawLength, uint32_t& textLength) {
    if (size <= kUnicodeHead || data[0] != 1) return nullptr;
    if (qzLoadUINT32(data + 1) != standardCrc(raw, rawLength)) return nullptr;
    textLength = size - kUnicodeHead;
    return data + kUnicodeHead;
}

}  // namespace

uint32_t ZipArchiveItem::getCentralHeaderSize(HeaderInfo& info, uint16_t extraMode, uint32_t flags,
                                              unsigned int codePage) {
    info.extraMode = extraMode;
    info.flags = flags;

    QzString name;
    getFullName(name, nullptr, true);
    uint32_t nameLength = 0;
    bool const storedName = keepsStoredName(name, flags);
    if (storedName)
        useStoredName(info, nameLength);
    else
        encodeText(info.nameBytes, nameLength, name.c_str(), headerTextPage(false, codePage));
    // After the name: kept stored bytes bring back the UTF-8 bit they were
    // read with, which the comment must follow.
    uint32_t commentLength = 0;
    layOutComment(info, commentLength, headerTextPage(storedName, codePage));
    if (nameLength > kMax16 || commentLength > kMax16) throw QzException(QzErr::InvalidArgument);

    uint32_t const zip64 = getZip64Size(true, 0, flags);
    // The extra-field length is 16 bits: refuse rather than wrap it.
    if (zip64 + extraLength > kMaxExtraField16) throw QzException(QzZipErr::ExtraFieldFull);
    info.nameLength = static_cast<uint16_t>(nameLength);
    info.commentLength = static_cast<uint16_t>(commentLength);
    info.zip64Length = static_cast<uint16_t>(zip64);
    info.extraLength = static_cast<uint16_t>(extraLength);
    info.totalSize = kCentralHeaderSize + nameLength + zip64 + extraLength + commentLength;
    return info.totalSize;
}

uint32_t ZipArchiveItem::getCentralHeaderSizeAlone(HeaderInfo& info) {
    return getCentralHeaderSize(info, 5, kFlagForce, 1);
}

unsigned char* ZipArchiveItem::writeCentralHeader(unsigned char* out, HeaderInfo const& info) {
    if (!out) throw QzException(QzErr::InvalidArgument);
    // The record must still describe the entry: a ZIP64 block sized for
    // other values would leave saturated fields without their values.
    if (info.zip64Length != getZip64Size(true, 0, info.flags) || info.extraLength > extraLength ||
        info.nameLength > info.nameBytes.getSize() ||
        info.commentLength > info.commentBytes.getSize())
        throw QzException(QzErr::InvalidArgument);
    uint32_t const extraField = uint32_t{info.zip64Length} + info.extraLength;
    if (extraField > kMaxExtraField16) throw QzException(QzZipErr::ExtraFieldFull);

    bool const force = (info.flags & kFlagForce) != 0;
    auto field32 = [force](uint64_t value) {
        return static_cast<uint32_t>(force || value >= kMax32 ? kMax32 : value);
    };
    uint32_t const segment = getStreamSegment(0);
    uint16_t const disk = static_cast<uint16_t>(force || segment >= kMax16 ? kMax16 : segment);
    bool const ae2 = isWinZipAES() && getEncryptMethod(nullptr, nullptr) == Qz_ENCRYPT_AE2;
    uint32_t const dosDateTime = BaseArchiveItem::getDate(Qz_DATE_MODIFY).getDosDateTime();
    headerDosDateTime = dosDateTime;
    headerDateKnown = true;

    unsigned char* p = storeUINT32(out, kCentralHeaderSignature);
    p = storeUINT16(p, versionMadeBy);
    p = storeUINT16(p, versionNeeded);
    p = storeUINT16(p, generalFlags);
    p = storeUINT16(p, static_cast<uint16_t>(method));
    p = storeUINT16(p, static_cast<uint16_t>(dosDateTime));
    p = storeUINT16(p, static_cast<uint16_t>(dosDateTime >> 16));
    p = storeUINT32(p, ae2 ? 0 : crc);
    p = storeUINT32(p, field32(getCompressSize()));
    p = storeUINT32(p, field32(getSize()));
    p = storeUINT16(p, info.nameLength);
    p = storeUINT16(p, static_cast<uint16_t>(extraField));
    p = storeUINT16(p, info.commentLength);
    p = storeUINT16(p, disk);
    p = storeUINT16(p, internalAttributes);
    p = storeUINT32(p, getStoredAttributes());
    p = storeUINT32(p, field32(getStreamOffset(0)));
    if (info.nameLength) std::memcpy(p, info.nameBytes.getData(), info.nameLength);
    p += info.nameLength;
    if (info.zip64Length) p = writeZip64(p, info.zip64Length, true, info.flags);
    if (info.extraLength) {
        std::memcpy(p, extraData.getData(), info.extraLength);
        // Per-file signatures are marked as not yet verified in the
        // directory; the entry keeps its own mark.
        uint32_t left = info.extraLength;
        uint16_t id = 0;
        uint32_t size = 0;
        for (unsigned char const* data = qzParseExtraField(p, id, size, left, kWidth); data;
             data = qzParseExtraField(data + size, id, size, left, kWidth)) {
            if (id == QzExtraId::FileSignature && size >= 2)
                const_cast<unsigned char*>(data)[1] = 0;
            left -= size;
            if (left == 0) break;
        }
        p += info.extraLength;
    }
    if (info.commentLength) std::memcpy(p, info.commentBytes.getData(), info.commentLength);
    p += info.commentLength;
    BaseArchiveItem::setFlags(QzItemFlag::StateDefault, QzItemFlag::StateMask);
    resetFlags();
    return p;
}

void ZipArchiveItem::readCentralHeader(QzStream* stream, uint32_t flags, unsigned int codePage) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    unsigned char fixed[kCentralHeaderSize];
    uint32_t skip = 0;
    uint64_t position = stream->tell();
    if (flags & 0x1) {
        skip = 4;
        position = position >= 4 ? position - 4 : 0;
    }
    centralPosition = position;
    centralSegment = stream->getSegment();
    uint32_t const want = kCentralHeaderSize - skip;
    if (readHeaderBytes(stream, fixed + skip, want) != want)
        throw QzException(QzZipErr::BadCentralHeader);
    if (!skip && qzLoadUINT32(fixed) != kCentralHeaderSignature)
        throw QzException(QzZipErr::BadCentralHeader);

    uint32_t left = kCentralHeaderSize - 4;
    uint16_t madeBy = 0, needed = 0, gpFlags = 0, storedMethod = 0, dosTime = 0, dosDate = 0;
    uint16_t nameLength = 0, extraFieldLength = 0, commentLength = 0, disk = 0, internal = 0;
    uint32_t checksum = 0, compressSize = 0, size = 0, external = 0, offset = 0;
    unsigned char const* p = qzLoadVerifyUINT16(fixed + 4, left, madeBy, true);
    p = qzLoadVerifyUINT16(p, left, needed, true);
    p = qzLoadVerifyUINT16(p, left, gpFlags, true);
    p = qzLoadVerifyUINT16(p, left, storedMethod, true);
    p = qzLoadVerifyUINT16(p, left, dosTime, true);
    p = qzLoadVerifyUINT16(p, left, dosDate, true);
    p = qzLoadVerifyUINT32(p, left, checksum, true);
    p = qzLoadVerifyUINT32(p, left, compressSize, true);
    p = qzLoadVerifyUINT32(p, left, size, true);
    p = qzLoadVerifyUINT16(p, left, nameLength, true);
    p = qzLoadVerifyUINT16(p, left, extraFieldLength, true);
    p = qzLoadVerifyUINT16(p, left, commentLength, true);
    p = qzLoadVerifyUINT16(p, left, disk, true);
    p = qzLoadVerifyUINT16(p, left, internal, true);
    p = qzLoadVerifyUINT32(p, left, external, true);
    qzLoadVerifyUINT32(p, left, offset, true);
    if (nameLength == 0) throw QzException(QzZipErr::BadCentralHeader);
    unsigned int page = (gpFlags & ZipGpFlag::Utf8) ? QZ_CP_UTF8 : codePage;
    // Names from MS-DOS, OS/2 and Windows file systems are in the IBM PC
    // code page; other hosts (Unix) store their names' own bytes, which are
    // read in the locale's code set.
    unsigned int const host = madeBy >> 8;
    bool const dosHost = host == 0 || host == 6 || host == 11 || host == 14;
    if ((page == QZ_CP_LOCALE || page == 1) && dosHost) page = QZ_CP_IBM437;

    // Three 16-bit lengths: at most 196605 bytes.
    uint32_t const variable = uint32_t{nameLength} + extraFieldLength + commentLength;
    QzBuffer heap;
    unsigned char stack[kStackVariable];
    unsigned char* const bytes = variable <= kStackVariable
                                     ? stack
                                     : static_cast<unsigned char*>(heap.allocate(variable, false));
    if (readHeaderBytes(stream, bytes, variable) != variable)
        throw QzException(QzZipErr::BadCentralHeader);

    versionMadeBy = madeBy;
    versionNeeded = needed;
    generalFlags = gpFlags;
    method = storedMethod;
    setDate(QzDate(dosDate, dosTime), Qz_DATE_MODIFY);
    headerDosDateTime = (static_cast<uint32_t>(dosDate) << 16) | dosTime;
    headerDateKnown = true;
    crc = checksum;
    setCompressSize(compressSize);
    setSize(size);
    internalAttributes = internal;
    BaseArchiveItem::setAttributes(external);
    modeDerived = false;
    centralHeaderRead = true;
    // Judged on the raw bytes: the decoded name stops at a NUL, and the
    // Unicode path field is consumed by the loading below.
    centralNameNul = ZipExtractArchive::nameFieldsHoldNul(bytes, nameLength, bytes + nameLength,
                                                          extraFieldLength);
    BaseArchiveItem::setStreamPosition(offset, disk, 0);
    // The header replaces what an earlier one left in the entry.
    takeName(QzString());
    if (rare) {
        rare->comment = QzString();
        rare->storedCommentBytes.clear();
    }

    uint32_t const attributes = getAttributes();
    if ((attributes & kDosFolder) || ((attributes >> 16) & kUnixTypeMask) == kUnixDirectory)
        BaseArchiveItem::setFlags(QzItemFlag::Folder, QzItemFlag::File);
    else
        BaseArchiveItem::setFlags(QzItemFlag::File, QzItemFlag::Folder);

    setExtraData(bytes + nameLength, extraFieldLength);
    char const* const text = reinterpret_cast<char const*>(bytes);
    loadData(text, nameLength, commentLength ? text + nameLength + extraFieldLength : nullptr,
             commentLength, page);
    // Those systems separate folders with "\" (no name of theirs holds
    // one), and some of their archivers store it so: read as "/", as unzip
    // does, before the name is judged and confined. On other hosts "\" is
    // a character of the name.
    if (dosHost && getName() && std::wcschr(getName(), L'\\')) {
        QzString name(getName());
        name.findAndReplace(L'\\', L'/');
        setName(name);
        markStoredName();
    }
}

void ZipArchiveItem::loadData(char const* name, uint32_t nameLength, char const* rawComment,
                              uint32_t commentLength, unsigned int codePage) {
    setStoredNameBytes(reinterpret_cast<unsigned char const*>(name),
                       static_cast<uint16_t>(name ? std::min<uint32_t>(nameLength, 0xFFFF) : 0));
    storedNameUtf8 = (generalFlags & ZipGpFlag::Utf8) != 0;
    storedNamePage = codePage;
    bool nameReplaced = false;
    bool commentReplaced = false;
    zip64FieldSeen = false;
    // Each consumed id is deleted throughout, then the walk starts over; so
    // it ends after at most one round per id.
    for (bool restart = true; restart;) {
        restart = false;
        uint32_t left = extraLength;
        uint16_t id = 0;
        uint32_t size = 0;
        for (unsigned char const* data = qzParseExtraField(getExtraData(), id, size, left, kWidth);
             data; data = qzParseExtraField(data + size, id, size, left, kWidth)) {
            if (id == QzExtraId::UnicodeComment) {
                uint32_t length = 0;
                if (unsigned char const* utf8 =
                        unicodeText(data, size, rawComment, commentLength, length)) {
                    generalFlags |= ZipGpFlag::Utf8;
                    set_Comment(reinterpret_cast<char const*>(utf8), length, QZ_CP_UTF8);
                    commentReplaced = true;
                }
            } else if (id == QzExtraId::UnicodePath) {
                uint32_t length = 0;
                if (unsigned char const* utf8 = unicodeText(data, size, name, nameLength, length)) {
                    generalFlags |= ZipGpFlag::Utf8;
                    set_Name(reinterpret_cast<char const*>(utf8), length, QZ_CP_UTF8);
                    // A text that decodes to nothing ("/" alone) replaces
                    // nothing: the entry keeps its raw name.
                    nameReplaced = getName() && *getName();
                }
            } else if (id == QzExtraId::Zip64) {
                zip64FieldSeen = true;
                if (size >= 4) {
                    // Only the saturated fields have values here, in this
                    // order; one missing ends the 64-bit values.
                    unsigned char const* at = data;
                    uint32_t rest = size;
                    bool more = true;
                    auto take = [&](uint64_t current, uint64_t& value) {
                        if (!more || current < kMax32) return false;
                        if (rest < 8) {
                            more = false;
                            return false;
                        }
                        value = qzLoadUINT64(at);
                        at += 8;
                        rest -= 8;
                        return true;
                    };
                    uint64_t value = 0;
                    if (take(getSize(), value)) setSize(value);
                    if (take(getCompressSize(), value)) setCompressSize(value);
                    uint32_t segment = getStreamSegment(0);
                    if (take(getStreamOffset(0), value))
                        BaseArchiveItem::setStreamPosition(value, segment, 0);
                    if (segment >= kMax16 && rest >= 4)
                        BaseArchiveItem::setStreamPosition(getStreamOffset(0), qzLoadUINT32(at), 0);
                }
            } else {
                left -= size;
                if (left == 0) break;
                continue;
            }
            extraLength = qzDelExtraField(extraData.getData(), id, extraLength, kWidth);
            restart = true;
            break;
        }
    }
    if (extraLength == 0) extraData.release();

    nameFromStoredBytes = !nameReplaced;
    if (!nameReplaced && name && nameLength) {
        // The raw name as it stands; a trailing "/" is left to the folder
        // tree. The entry has no name here: the header took the old one
        // away and no Unicode path field gave one.
        QzString full;
        decodeText(full, name, nameLength, codePage);
        takeName(std::move(full));
    }
    markStoredName();
    if (!commentReplaced && rawComment && commentLength) {
        set_Comment(rawComment, commentLength, codePage);
        // Written back as they are while the comment stays this text.
        RareFields& kept = rareFields();
        kept.storedCommentBytes.assign(rawComment, rawComment + commentLength);
        kept.storedCommentText = kept.comment;
        kept.storedCommentPage = codePage;
    }
    resetFlags();
    if (isLink() != 0)
        BaseArchiveItem::setFlags(QzItemFlag::Link, 0);
    else
        BaseArchiveItem::setFlags(0, QzItemFlag::Link);
}

void ZipArchiveItem::takeCentralOnlyFields(ZipArchiveItem& central) {
    versionMadeBy = central.versionMadeBy;
    internalAttributes = central.internalAttributes;
    BaseArchiveItem::setAttributes(central.getRawAttributes());
    modeDerived = central.modeDerived;
    setComment(central.commentText());
    // A link is told by its mode, which only the central header holds.
    bool const link = isLink() != 0;
    BaseArchiveItem::setFlags(link ? QzItemFlag::Link : 0, link ? 0 : QzItemFlag::Link);
}
