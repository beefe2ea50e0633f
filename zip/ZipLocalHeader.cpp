// The local header in front of each entry's data: sizing, writing (plain,
// masked, into reserved room, with extra data of the caller's), reading and
// skipping; the ZIP64 block of both header kinds; reading the data
// descriptor behind the data.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "archive/model/ArchiveFolder.h"
#include "archive/model/RecordFields.h"
#include "crypto/QzEncryptMethod.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"
#include "foundation/text/QzBoundedString.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"

using namespace qzrecord;

namespace {

constexpr unsigned int kWidth = 2;
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint32_t kFlagMasked = 0x2;
constexpr uint32_t kDosFolder = 0x10;
constexpr uint32_t kFlagReserve = 0x4;
constexpr uint32_t kFlagForce = 0x8;
constexpr uint16_t kModeWrite = 0x1;
constexpr uint16_t kModeAll = 0x2;
constexpr uint32_t kLocalZip64Full = 20;    // both sizes
constexpr uint32_t kLocalZip64Masked = 12;  // the compressed size only
// Header bytes kept on the stack; longer headers go to the heap.
constexpr uint32_t kStackHeader = 1024;
constexpr uint32_t kStackNameExtra = 1054;
// Bits a local header must share with the central one: encrypted, patched,
// strong encryption.
constexpr uint16_t kCheckedBits = 0x61;

uint32_t localZip64Layout(uint32_t flags) noexcept {
    return ((flags & kFlagMasked) && !(flags & kFlagForce)) ? kLocalZip64Masked : kLocalZip64Full;
}

// Whether the 32-bit size fields of a local header cannot hold the sizes. A
// value of 0xFFFFFFFF itself would read as the escape, so it counts too; the
// compressed size may outgrow the uncompressed one (stored encrypted data).
bool localNeedsZip64(uint64_t size, uint64_t compressSize, uint32_t growth) noexcept {
    return size >= kMax32 || size + growth >= kMax32 || compressSize >= kMax32;
}

// An AE-2 entry keeps its CRC-32 out of the headers.
bool hidesCrc(ZipArchiveItem& item) {
    return item.isWinZipAES() && item.getEncryptMethod(nullptr, nullptr) == Qz_ENCRYPT_AE2;
}

// A header buffer: on the stack up to its limit, else on the heap.
template <uint32_t StackBytes>
class HeaderBuffer {
  public:
    explicit HeaderBuffer(uint32_t size) {
        data = size <= StackBytes ? stack : static_cast<unsigned char*>(heap.allocate(size, false));
    }
    unsigned char* get() noexcept { return data; }

  private:
    unsigned char stack[StackBytes];
    QzBuffer heap;
    unsigned char* data = nullptr;
};

struct LocalFixed {
    uint16_t versionNeeded = 0;
    uint16_t generalFlags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    uint32_t compressSize = 0;
    uint32_t size = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
};

// The 26 bytes behind the signature.
LocalFixed parseLocalFixed(unsigned char const* p) {
    LocalFixed f;
    uint32_t left = ZipArchiveItem::kLocalHeaderSize - 4;
    p = qzLoadVerifyUINT16(p, left, f.versionNeeded, true);
    p = qzLoadVerifyUINT16(p, left, f.generalFlags, true);
    p = qzLoadVerifyUINT16(p, left, f.method, true);
    p = qzLoadVerifyUINT16(p, left, f.dosTime, true);
    p = qzLoadVerifyUINT16(p, left, f.dosDate, true);
    p = qzLoadVerifyUINT32(p, left, f.crc, true);
    p = qzLoadVerifyUINT32(p, left, f.compressSize, true);
    p = qzLoadVerifyUINT32(p, left, f.size, true);
    p = qzLoadVerifyUINT16(p, left, f.nameLength, true);
    qzLoadVerifyUINT16(p, left, f.extraLength, true);
    return f;
}

uint32_t loadSignature(unsigned char const* p) {
    uint32_t left = 4;
    uint32_t value = 0;
    qzLoadVerifyUINT32(p, left, value, true);
    return value;
}

void seekLocalHeader(ZipArchiveItem& item, QzStream* stream) {
    uint64_t const offset = item.getStreamOffset(0);
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw QzException(QzZipErr::BadLocalHeader);
    stream->seek(static_cast<int64_t>(offset), Qz_SEEK_BEGIN, item.getStreamSegment(0));
}

// The fixed part of got bytes read at a local header; 1101 when it is not
// there.
LocalFixed checkLocalFixed(unsigned char const* fixed, uint32_t got) {
    if (got != ZipArchiveItem::kLocalHeaderSize ||
        loadSignature(fixed) != ZipArchiveItem::kLocalHeaderSignature)
        throw QzException(QzZipErr::BadLocalHeader);
    return parseLocalFixed(fixed + 4);
}

// Whether a local header tells the same method, CRC and sizes as the
// central header does: in its fixed part, and in its ZIP64 field (extra,
// extraLength bytes) where the fixed part holds the 32-bit escape.
bool agreesWithCentral(LocalFixed const& f, uint32_t method, uint32_t crc, uint64_t compressSize,
                       uint64_t size, unsigned char const* extra, uint32_t extraLength) {
    if (f.method != method) return false;
    // Sizes and CRC behind the data, or masked by an encrypted central
    // directory: the local header holds no values of its own.
    if (f.generalFlags & (ZipGpFlag::DataDescriptor | ZipGpFlag::MaskedHeader)) return true;
    if (f.crc != crc) return false;
    uint32_t zip64Length = 0;
    unsigned char const* const zip64 =
        qzGetExtraFieldData(QzExtraId::Zip64, zip64Length, extra, extraLength, kWidth);
    // A local ZIP64 field holds both sizes, the uncompressed one first; a
    // writer that gives it beside sizes that fit 32 bits (zipfile does)
    // gives the same values there, or zeros it did not fill in.
    auto agrees = [&](uint32_t fixed, uint64_t central, uint32_t at) {
        bool const inField = zip64 && zip64Length >= at + 8;
        uint64_t const wide = inField ? qzLoadUINT64(zip64 + at) : 0;
        if (fixed == kMax32) return !inField || wide == central;
        if (inField && wide != 0 && wide != central) return false;
        return central >= kMax32 || fixed == central;
    };
    return agrees(f.size, size, 0) && agrees(f.compressSize, compressSize, 8);
}

}  // namespace

uint32_t ZipArchiveItem::readHeaderBytes(QzStream* stream, unsigned char* out, uint32_t count) {
    return qzStreamReadFull(stream, out, count);
}

uint32_t ZipArchiveItem::localExtraBytes() {
    uint32_t total = 0;
    uint32_t left = extraLength;
    uint16_t id = 0;
    uint32_t size = 0;
    for (unsigned char const* data = qzParseExtraField(getExtraData(), id, size, left, kWidth);
         data; data = qzParseExtraField(data + size, id, size, left, kWidth)) {
        if (isLocalExtraData(id)) total += 4 + size;
        left -= size;
        if (left == 0) break;
    }
    return total;
}

void ZipArchiveItem::headerName(QzString& out, uint32_t flags) {
    if (flags & kFlagMasked) {
        // A masked header names the entry by its running number only.
        wchar_t digits[65];
        out = qz_ui64tow(centralPosition, digits, 16);
        return;
    }
    getFullName(out, nullptr, true);
}

bool ZipArchiveItem::nameIsStoredName(QzString& fullName) {
    getFullName(fullName, nullptr, true);
    // A name the tree changed to place it ("same(1).txt", a renamed entry)
    // is written as the tree holds it; one it only trimmed ("../x", "/x")
    // keeps its stored bytes while the entry stays where they put it.
    if (!nameFromStoredBytes || storedNameLength == 0 || (getFlags() & QzItemFlag::NameChanged))
        return false;
    char const* const bytes = reinterpret_cast<char const*>(storedNameBytes.get());
    if (std::memchr(bytes, '\\', storedNameLength)) return false;
    QzString stored;
    decodeText(stored, bytes, storedNameLength, storedNamePage);
    QzString placed;
    ArchiveFolder::placedPath(placed, stored.c_str());
    // A folder's full name ends in "/", which the placed path leaves out.
    if (fullName.endsWith(L'/')) placed.append(L"/");
    return QzString::compare(placed.c_str() ? placed.c_str() : L"",
                             fullName.c_str() ? fullName.c_str() : L"") == 0;
}

bool ZipArchiveItem::keepsStoredName(QzString const& name, uint32_t flags) const {
    if ((flags & kFlagMasked) || !nameFromStoredBytes || storedNameLength == 0 || !rare ||
        rare->storedFullName.isEmpty() ||
        QzString::compare(name.c_str(), rare->storedFullName.c_str()) != 0)
        return false;
    // The comment shares the name's code page: a new comment that page
    // cannot hold takes both into the writer's page rather than lose it.
    return storedNameUtf8 || textFits(commentText(), storedNamePage);
}

void ZipArchiveItem::useStoredName(HeaderInfo& info, uint32_t& nameLength) {
    info.nameBytes.assign(storedNameBytes.get(), storedNameLength);
    nameLength = storedNameLength;
    generalFlags = static_cast<uint16_t>((generalFlags & ~ZipGpFlag::Utf8) |
                                         (storedNameUtf8 ? ZipGpFlag::Utf8 : 0));
}

unsigned int ZipArchiveItem::headerTextPage(bool storedName, unsigned int codePage) const noexcept {
    if (generalFlags & ZipGpFlag::Utf8) return QZ_CP_UTF8;
    return storedName ? storedNamePage : codePage;
}

void ZipArchiveItem::layOutComment(HeaderInfo& info, uint32_t& commentLength, unsigned int page) {
    wchar_t const* const text = commentText();
    if (rare && !rare->storedCommentBytes.empty() && rare->storedCommentPage == page) {
        wchar_t const* const read = rare->storedCommentText.c_str();
        if (QzString::compare(text ? text : L"", read ? read : L"") == 0) {
            std::vector<unsigned char> const& bytes = rare->storedCommentBytes;
            commentLength = static_cast<uint32_t>(bytes.size());
            info.commentBytes.assign(bytes.data(), commentLength);
            return;
        }
    }
    encodeText(info.commentBytes, commentLength, text, page);
}

uint32_t ZipArchiveItem::getZip64Size(bool central, uint32_t growth, uint32_t flags) {
    if (central) {
        if (flags & kFlagForce) return 32;
        uint32_t length = 0;
        if (getSize() >= kMax32) length += 8;
        if (getCompressSize() >= kMax32) length += 8;
        if (getStreamOffset(0) >= kMax32) length += 8;
        if (getStreamSegment(0) >= 0xFFFF) length += 4;
        return length ? 4 + length : 0;
    }
    if (flags & kFlagForce) return kLocalZip64Full;
    if (localNeedsZip64(getSize(), getCompressSize(), growth)) return localZip64Layout(flags);
    return 0;
}

unsigned char* ZipArchiveItem::writeZip64(unsigned char* out, uint16_t length, bool central,
                                          uint32_t flags) {
    if (!out || length <= 4) throw QzException(QzErr::InvalidArgument);
    // The block must be exactly what its header announced, or the fields
    // behind it would be read from the wrong place.
    uint32_t const expected = central ? getZip64Size(true, 0, flags) : localZip64Layout(flags);
    if (length != expected) throw QzException(QzErr::InvalidArgument);
    unsigned char* p = storeUINT16(out, QzExtraId::Zip64);
    p = storeUINT16(p, static_cast<uint16_t>(length - 4));
    bool const force = (flags & kFlagForce) != 0;
    if (!central) {
        if (expected == kLocalZip64Full) p = storeUINT64(p, getSize());
        return storeUINT64(p, getCompressSize());
    }
    if (force || getSize() >= kMax32) p = storeUINT64(p, getSize());
    if (force || getCompressSize() >= kMax32) p = storeUINT64(p, getCompressSize());
    if (force || getStreamOffset(0) >= kMax32) p = storeUINT64(p, getStreamOffset(0));
    if (force || getStreamSegment(0) >= 0xFFFF) p = storeUINT32(p, getStreamSegment(0));
    return p;
}

uint32_t ZipArchiveItem::getLocalHeaderSize(HeaderInfo& info, uint16_t extraMode, uint32_t growth,
                                            uint32_t flags, unsigned int codePage) {
    if (!BaseArchiveItem::getDate(Qz_DATE_MODIFY).isSet())
        setDate(QzDate::currentTime(), Qz_DATE_MODIFY);
    unsigned int page = codePage;
    QzString name;
    headerName(name, flags);
    if (qzHoldsKeptBytes(name.c_str()) || qzHoldsKeptBytes(commentText())) {
        // Bytes of another code set, kept from the archive read: no UTF-8
        // text, they are written back as they were.
        generalFlags &= static_cast<uint16_t>(~ZipGpFlag::Utf8);
        if (page == QZ_CP_UTF8) page = QZ_CP_LOCALE;
    } else if ((generalFlags & ZipGpFlag::Utf8) || codePage == QZ_CP_UTF8) {
        generalFlags |= ZipGpFlag::Utf8;
        page = QZ_CP_UTF8;
    } else {
        generalFlags &= static_cast<uint16_t>(~ZipGpFlag::Utf8);
    }
    info.extraMode = extraMode;
    info.flags = flags;

    uint32_t nameLength = 0;
    if (keepsStoredName(name, flags))
        useStoredName(info, nameLength);
    else
        encodeText(info.nameBytes, nameLength, name.c_str(), page);
    if (nameLength > 0xFFFF) throw QzException(QzErr::InvalidArgument);
    info.nameLength = static_cast<uint16_t>(nameLength);

    uint32_t const zip64 = getZip64Size(false, growth, flags);
    uint32_t extra = 0;
    if (extraMode & kModeWrite) extra = (extraMode & kModeAll) ? extraLength : localExtraBytes();
    // The extra-field length is 16 bits: refuse rather than wrap it.
    if (zip64 + extra > kMaxExtraField16) throw QzException(QzZipErr::ExtraFieldFull);
    info.zip64Length = static_cast<uint16_t>(zip64);
    info.extraLength = static_cast<uint16_t>(extra);
    info.commentBytes.release();
    info.commentLength = 0;
    info.totalSize = kLocalHeaderSize + nameLength + zip64 + extra;
    return info.totalSize;
}

namespace {

// Packs and writes one local header: the fixed part, the name, the ZIP64
// block, then extraBytes bytes that fill() puts at the pointer it is given.
// Checks first that the layout still holds the entry's sizes.
template <class Fill>
uint32_t emitLocalHeader(ZipArchiveItem& item, QzStream* stream,
                         ZipArchiveItem::HeaderInfo const& info, uint32_t extraBytes, Fill fill) {
    bool const masked = (info.flags & kFlagMasked) != 0;
    if (info.zip64Length != 0 && info.zip64Length != localZip64Layout(info.flags))
        throw QzException(QzErr::InvalidArgument);
    // Sizes that grew past 32 bits after a sizing without ZIP64 are never
    // written cut short.
    if (info.zip64Length == 0 &&
        ((info.flags & kFlagForce) || localNeedsZip64(item.getSize(), item.getCompressSize(), 0)))
        throw QzException(QzErr::InvalidArgument);
    if (info.nameLength > info.nameBytes.getSize()) throw QzException(QzErr::InvalidArgument);
    uint32_t const extraField = info.zip64Length + extraBytes;
    if (extraField > kMaxExtraField16) throw QzException(QzZipErr::ExtraFieldFull);
    uint32_t const total = ZipArchiveItem::kLocalHeaderSize + info.nameLength + extraField;

    item.setStreamPosition(stream->tell(), stream->getSegment(), 0);
    HeaderBuffer<kStackHeader> buffer(total);
    unsigned char* p = buffer.get();
    uint16_t flags = item.getGeneralFlags();
    uint32_t dosDateTime = item.BaseArchiveItem::getDate(Qz_DATE_MODIFY).getDosDateTime();
    uint32_t crc = hidesCrc(item) ? 0 : item.getCheckSum();
    uint32_t compressSize = static_cast<uint32_t>(item.getCompressSize());
    uint32_t size = static_cast<uint32_t>(item.getSize());
    if (info.zip64Length) compressSize = size = 0xFFFFFFFF;
    if (masked) {
        flags |= ZipGpFlag::MaskedHeader;
        dosDateTime = 0;
        crc = 0;
        size = 0;
    }
    p = storeUINT32(p, ZipArchiveItem::kLocalHeaderSignature);
    p = storeUINT16(p, item.getVersionToExtract());
    p = storeUINT16(p, flags);
    p = storeUINT16(p, static_cast<uint16_t>(item.getStoredMethod()));
    p = storeUINT16(p, static_cast<uint16_t>(dosDateTime));
    p = storeUINT16(p, static_cast<uint16_t>(dosDateTime >> 16));
    p = storeUINT32(p, crc);
    p = storeUINT32(p, compressSize);
    p = storeUINT32(p, size);
    p = storeUINT16(p, info.nameLength);
    p = storeUINT16(p, static_cast<uint16_t>(extraField));
    if (info.nameLength) std::memcpy(p, info.nameBytes.getData(), info.nameLength);
    p += info.nameLength;
    if (info.zip64Length) p = item.writeZip64(p, info.zip64Length, false, info.flags);
    fill(p);

    uint32_t const written = stream->write(buffer.get(), total);
    // Not flushed: the data follows in the same buffer, and the writer
    // flushes where an entry or the archive is complete.
    if (written != total) throw QzException(QzErr::ShortWrite);
    return written;
}

// Makes room for the header at the position and goes back to its start.
void reserveRoom(QzStream* stream, uint32_t total) {
    if (!stream->reserve(total, 1)) throw QzException(QzErr::ShortWrite);
    stream->seek(-static_cast<int64_t>(total), Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
}

}  // namespace

uint32_t ZipArchiveItem::writeLocalHeader(QzStream* stream, HeaderInfo const& info) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    uint32_t extra = 0;
    if (info.extraMode & kModeWrite)
        extra = (info.extraMode & kModeAll) ? info.extraLength : localExtraBytes();
    // The record must still describe the entry's extra data.
    if (extra != info.extraLength || extra > extraLength) throw QzException(QzErr::InvalidArgument);
    unsigned char const* list = getExtraData();
    bool const all = (info.extraMode & kModeAll) != 0;
    uint32_t const listLength = extraLength;
    return emitLocalHeader(*this, stream, info, extra, [&](unsigned char* p) {
        if (extra == 0) return;
        if (all) {
            std::memcpy(p, list, extra);
            return;
        }
        uint32_t left = listLength;
        uint16_t id = 0;
        uint32_t size = 0;
        for (unsigned char const* data = qzParseExtraField(list, id, size, left, kWidth); data;
             data = qzParseExtraField(data + size, id, size, left, kWidth)) {
            if (isLocalExtraData(id)) {
                std::memcpy(p, data - 4, 4 + size);
                p += 4 + size;
            }
            left -= size;
            if (left == 0) break;
        }
    });
}

uint32_t ZipArchiveItem::writeLocalHeader(QzStream* stream, uint16_t extraMode, uint32_t flags,
                                          unsigned int codePage) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    HeaderInfo info;
    uint32_t const total = getLocalHeaderSize(info, extraMode, 0, flags, codePage);
    if (flags & kFlagReserve) reserveRoom(stream, total);
    return writeLocalHeader(stream, info);
}

uint32_t ZipArchiveItem::writeLocalHeaderExtra(QzStream* stream, unsigned char* extra,
                                               uint32_t length, uint32_t flags,
                                               unsigned int codePage) {
    if (!stream || (length > 0 && !extra)) throw QzException(QzErr::InvalidArgument);
    HeaderInfo info;
    getLocalHeaderSize(info, 0, 0, flags, codePage);
    // A ZIP64 block of the source is stale: a fresh one is written when the
    // sizes need it.
    uint32_t const kept = length ? qzDelExtraField(extra, QzExtraId::Zip64, length, kWidth) : 0;
    if (info.zip64Length + kept > kMaxExtraField16) throw QzException(QzZipErr::ExtraFieldFull);
    if (flags & kFlagReserve)
        reserveRoom(stream, kLocalHeaderSize + info.nameLength + info.zip64Length + kept);
    return emitLocalHeader(*this, stream, info, kept, [&](unsigned char* p) {
        if (kept) std::memcpy(p, extra, kept);
    });
}

void ZipArchiveItem::readLocalHeader(QzStream* stream, uint32_t flags, unsigned int codePage) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    unsigned char fixed[kLocalHeaderSize];
    uint32_t const skip = (flags & 0x1) ? 4 : 0;
    uint32_t const got = readHeaderBytes(stream, fixed + skip, kLocalHeaderSize - skip);
    if (skip) qzrecord::storeUINT32(fixed, kLocalHeaderSignature);
    LocalFixed const f = checkLocalFixed(fixed, got + skip);
    unsigned int page = codePage;
    if (f.generalFlags & ZipGpFlag::Utf8) page = QZ_CP_UTF8;

    // Both lengths are 16 bits: at most 131070 bytes.
    uint32_t const variable = uint32_t{f.nameLength} + f.extraLength;
    HeaderBuffer<kStackNameExtra> buffer(variable ? variable : 1);
    unsigned char* const bytes = buffer.get();
    if (readHeaderBytes(stream, bytes, variable) != variable)
        throw QzException(QzZipErr::BadLocalHeader);

    versionNeeded = f.versionNeeded;
    generalFlags = f.generalFlags;
    method = f.method;
    setDate(QzDate(f.dosDate, f.dosTime), Qz_DATE_MODIFY);
    // An entry read without its central header keeps the stored words too.
    if (!headerDateKnown) {
        headerDosDateTime = (static_cast<uint32_t>(f.dosDate) << 16) | f.dosTime;
        headerDateKnown = true;
    }
    crc = f.crc;
    setCompressSize(f.compressSize);
    setSize(f.size);
    // The header replaces what an earlier one left in the entry.
    setName(L"");
    BaseArchiveItem::setFlags(QzItemFlag::File, QzItemFlag::Folder);
    if (f.nameLength && bytes[f.nameLength - 1] == '/' && f.size == 0 && f.crc == 0) {
        // A local header holds no mode: the folder is marked as MS-DOS marks
        // it, and its mode derived from that (under the umask, as for such a
        // central header), not set to 0777.
        uint32_t const attributes = getRawAttributes();
        if ((attributes >> 16) == 0) {
            BaseArchiveItem::setAttributes(attributes | kDosFolder);
            getAttributes();
        }
        setFlags(QzItemFlag::Folder, QzItemFlag::File);
    }
    setExtraData(bytes + f.nameLength, f.extraLength);
    loadData(reinterpret_cast<char const*>(bytes), f.nameLength, nullptr, 0, page);
}

uint32_t ZipArchiveItem::skipLocalHeader(QzStream* stream, bool check) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    seekLocalHeader(*this, stream);
    unsigned char fixed[kLocalHeaderSize];
    LocalFixed const f = checkLocalFixed(fixed, readHeaderBytes(stream, fixed, sizeof fixed));
    uint32_t const variable = uint32_t{f.nameLength} + f.extraLength;
    if (!check) {
        stream->seek(variable, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
        return kLocalHeaderSize + variable;
    }
    HeaderBuffer<kStackNameExtra> buffer(variable ? variable : 1);
    unsigned char* const bytes = buffer.get();
    if (readHeaderBytes(stream, bytes, variable) != variable)
        throw QzException(QzZipErr::BadLocalHeader);
    // A masked header names the entry by its number; else both headers
    // store the same name bytes.
    bool const sameName = (f.generalFlags & ZipGpFlag::MaskedHeader) || !centralHeaderRead ||
                          (f.nameLength == storedNameLength &&
                           std::memcmp(bytes, storedNameBytes.get(), storedNameLength) == 0);
    if (((f.generalFlags ^ generalFlags) & kCheckedBits) || !sameName ||
        !agreesWithCentral(f, method, crc, getCompressSize(), getSize(), bytes + f.nameLength,
                           f.extraLength))
        throw QzException(QzZipErr::BadLocalHeader);
    return kLocalHeaderSize + variable;
}

uint32_t ZipArchiveItem::readLocalExtraData(QzStream* stream, QzBuffer& out) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    seekLocalHeader(*this, stream);
    unsigned char fixed[kLocalHeaderSize];
    LocalFixed const f = checkLocalFixed(fixed, readHeaderBytes(stream, fixed, sizeof fixed));
    stream->seek(f.nameLength, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
    if (f.extraLength == 0) {
        out.release();
        return 0;
    }
    auto* const data = static_cast<unsigned char*>(out.allocate(f.extraLength, false));
    // A cut-off extra field would hand out bytes that were never read.
    if (readHeaderBytes(stream, data, f.extraLength) != f.extraLength) {
        out.release();
        throw QzException(QzZipErr::BadLocalHeader);
    }
    return f.extraLength;
}

uint32_t ZipArchiveItem::readDataDescriptor(QzStream* stream, bool zip64, QzBuffer* raw) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    unsigned char bytes[24];
    uint32_t n = zip64 ? 20 : 12;
    if (readHeaderBytes(stream, bytes, n) != n) return 0;
    uint32_t fields = 0;
    if (loadSignature(bytes) == kDataDescriptorSignature) {
        if (readHeaderBytes(stream, bytes + n, 4) != 4) return 0;
        fields = 4;
        n += 4;
    }
    uint32_t left = n - fields;
    unsigned char const* p = bytes + fields;
    uint32_t checksum = 0;
    p = qzLoadVerifyUINT32(p, left, checksum, true);
    uint64_t compressSize = 0, size = 0;
    if (zip64) {
        p = qzLoadVerifyUINT64(p, left, compressSize, true);
        qzLoadVerifyUINT64(p, left, size, true);
    } else {
        uint32_t c = 0, u = 0;
        p = qzLoadVerifyUINT32(p, left, c, true);
        qzLoadVerifyUINT32(p, left, u, true);
        compressSize = c;
        size = u;
    }
    crc = checksum;
    setCompressSize(compressSize);
    setSize(size);
    if (raw) raw->assign(bytes, n);
    return n;
}
