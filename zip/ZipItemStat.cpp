// Dates, attributes, links and the whole file status of a ZIP entry, taken
// from and written to the header's DOS date and attributes and the system
// extra fields: NTFS (0x000a), UNIX (0x000d), and the Info-ZIP fields
// (0x5455 times, 0x5855 and 0x7855 16-bit ids, 0x7875 ids of any width),
// which a loaded archive converts into the first two.
//
// Every field is found through the block functions, which hand out only
// blocks that lie whole inside the extra data; inside a block each value is
// read only when its bytes are there.
#include <climits>
#include <cstdint>
#include <cstring>

#include "archive/model/RecordFields.h"
#include "crypto/CrcTable.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"

namespace {

constexpr unsigned int kWidth = 2;
// Info-ZIP's Unix ids of variable width (version, then size and value of the
// user id and of the group id).
constexpr uint16_t kInfoZipUnixIds = 0x7875;
constexpr uint16_t kNtfsTimeTag = 0x0001;
constexpr uint32_t kNtfsReserved = 4;
constexpr uint32_t kNtfsTimeSize = 24;
constexpr uint32_t kUnixTimesSize = 8;
constexpr uint32_t kUnixFixedSize = 12;
constexpr uint32_t kUnixDeviceSize = 8;
constexpr uint32_t kUnixTypeMask = 0xF000;
constexpr uint32_t kUnixSymlink = 0xA000;
constexpr uint32_t kUnixDeviceMask = 0xB000;  // character 0x2000 and block 0x6000
constexpr uint32_t kUnixDevice = 0x2000;
constexpr uint32_t kSymlinkMark = 0x400;
constexpr uint32_t kHardLinkMark = 0x800;
constexpr uint16_t kAuthenticityMark = 0x0004;
constexpr uint32_t kMax16 = 0xFFFF;
// Written in a 16-bit id slot for an id that does not fit: (uid_t)-1 of the
// 16-bit calls, "leave the owner as it is", rather than a wrapped id.
constexpr uint16_t kNoId16 = 0xFFFF;
// What a UNIX field can carry; the status bits that call for one.
constexpr uint16_t kUnixFieldBits = QzStatMask::LinkName | QzStatMask::Device | QzStatMask::UserID |
                                    QzStatMask::GroupID | QzStatMask::ModifyDate |
                                    QzStatMask::AccessDate;
constexpr uint16_t kOwnerDeviceLinkBits =
    QzStatMask::LinkName | QzStatMask::Device | QzStatMask::UserID | QzStatMask::GroupID;
constexpr uint32_t kUtFlagModify = 0x1;
constexpr uint32_t kUtFlagAccess = 0x2;
constexpr uint32_t kUtFlagCreate = 0x4;

// Reads little-endian values from one block's data, never past its end: a
// value whose bytes are not all there is not read.
class FieldReader {
  public:
    FieldReader(unsigned char const* data, uint32_t size) noexcept
        : p(data), left(data ? size : 0) {}
    uint32_t remaining() const noexcept { return left; }
    bool u8(uint8_t& v) {
        if (left < 1) return false;
        p = qzLoadVerifyBYTE(p, left, v);
        return true;
    }
    bool u16(uint16_t& v) {
        if (left < 2) return false;
        p = qzLoadVerifyUINT16(p, left, v, true);
        return true;
    }
    bool u32(uint32_t& v) {
        if (left < 4) return false;
        p = qzLoadVerifyUINT32(p, left, v, true);
        return true;
    }
    bool u64(uint64_t& v) {
        if (left < 8) return false;
        p = qzLoadVerifyUINT64(p, left, v, true);
        return true;
    }
    // An unsigned value of width bytes; false when they are not all there or
    // the value does not fit 32 bits.
    bool uintN(uint8_t width, uint32_t& v, bool& fits) {
        if (left < width) return false;
        uint64_t value = 0;
        fits = true;
        for (uint8_t i = 0; i < width; ++i) {
            if (i < 4)
                value |= uint64_t{p[i]} << (8 * i);
            else if (p[i] != 0)
                fits = false;
        }
        p += width;
        left -= width;
        v = static_cast<uint32_t>(value);
        return true;
    }

  private:
    unsigned char const* p;
    uint32_t left;
};

QzDate fromUnix32(uint32_t seconds) noexcept {
    return QzDate(static_cast<unsigned long long>(seconds));
}

// The 32-bit fields hold 1970 to 2106; a date outside is kept at the nearer
// end rather than wrapped.
uint32_t toUnix32(QzDate const& date) noexcept {
    long long const seconds = date.getStdTime64();
    if (seconds <= 0) return 0;
    if (seconds > 0xFFFFFFFFll) return 0xFFFFFFFF;
    return static_cast<uint32_t>(seconds);
}

QzDate fromFileTime(uint64_t value) noexcept {
    return QzDate(_FILETIME{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)});
}

uint64_t toFileTime(QzDate const& date) noexcept {
    if (!date.isSet()) return 0;
    _FILETIME const ft = date.getFileTime();
    return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

// A date of the status when its bit is set and it holds a time.
bool validDate(QzStat const& st, uint16_t bit, QzDate const& date) noexcept {
    return (st.getUsageMask() & bit) && date.isSet();
}

// The three times of the NTFS field's time attribute (modification, access,
// creation), found in the attribute list behind the reserved word.
bool ntfsTimes(unsigned char const* list, uint32_t length, QzDate out[3]) {
    uint32_t size = 0;
    unsigned char const* field = qzGetExtraFieldData(QzExtraId::Ntfs, size, list, length, kWidth);
    if (!field || size <= kNtfsReserved) return false;
    uint32_t attributeSize = 0;
    unsigned char const* attribute = qzGetExtraFieldData(
        kNtfsTimeTag, attributeSize, field + kNtfsReserved, size - kNtfsReserved, kWidth);
    if (!attribute || attributeSize != kNtfsTimeSize) return false;
    FieldReader r(attribute, attributeSize);
    for (int i = 0; i < 3; ++i) {
        uint64_t value = 0;
        r.u64(value);
        out[i] = fromFileTime(value);
    }
    return true;
}

// The UNIX field as laid out: two times, two 16-bit ids, a variable part.
// Shorter than its two times it counts as absent; its ids and variable part
// are there only when the field is long enough for them.
struct UnixField {
    bool present = false;
    uint32_t accessTime = 0;
    uint32_t modifyTime = 0;
    bool hasIds = false;
    uint16_t userID = 0;
    uint16_t groupID = 0;
    unsigned char const* variable = nullptr;
    uint32_t variableSize = 0;
};

UnixField unixField(unsigned char const* list, uint32_t length) {
    UnixField f;
    uint32_t size = 0;
    unsigned char const* data = qzGetExtraFieldData(QzExtraId::Unix, size, list, length, kWidth);
    if (!data || size < kUnixTimesSize) return f;
    FieldReader r(data, size);
    f.present = true;
    r.u32(f.accessTime);
    r.u32(f.modifyTime);
    if (r.u16(f.userID) && r.u16(f.groupID)) f.hasIds = true;
    if (size > kUnixFixedSize) {
        f.variable = data + kUnixFixedSize;
        f.variableSize = size - kUnixFixedSize;
    }
    return f;
}

// One id of an id field: not there, there, or there but too wide to hold.
struct FieldId {
    bool found = false;
    bool fits = false;
    uint32_t value = 0;
};
struct FieldIds {
    bool present = false;  // a well-formed id field was found
    FieldId user;
    FieldId group;
};

// The 0x7875 field: version 1, then for the user id and the group id a size
// byte and that many bytes. An id of size 0 is not there.
FieldIds wideIds(unsigned char const* list, uint32_t length) {
    FieldIds ids;
    uint32_t size = 0;
    unsigned char const* data = qzGetExtraFieldData(kInfoZipUnixIds, size, list, length, kWidth);
    if (!data) return ids;
    FieldReader r(data, size);
    uint8_t version = 0;
    if (!r.u8(version) || version != 1) return ids;
    FieldIds read;
    read.present = true;
    for (FieldId* id : {&read.user, &read.group}) {
        uint8_t width = 0;
        if (!r.u8(width) || !r.uintN(width, id->value, id->fits)) return ids;
        id->found = width != 0;
    }
    return read;
}

// The 16-bit ids of 0x5855 (behind its two times) or else 0x7855.
FieldIds narrowIds(unsigned char const* list, uint32_t length) {
    FieldIds ids;
    uint32_t size = 0;
    unsigned char const* data =
        qzGetExtraFieldData(QzExtraId::InfoZipUnix1, size, list, length, kWidth);
    uint32_t skip = kUnixTimesSize;
    if (!data) {
        data = qzGetExtraFieldData(QzExtraId::InfoZipUnix2, size, list, length, kWidth);
        skip = 0;
    }
    if (!data) return ids;
    ids.present = true;
    if (size < skip + 4) return ids;
    FieldReader r(data + skip, size - skip);
    uint16_t user = 0, group = 0;
    r.u16(user);
    r.u16(group);
    ids.user = FieldId{true, true, user};
    ids.group = FieldId{true, true, group};
    return ids;
}

void applyId(QzStat& st, FieldId const& id, uint16_t bit) {
    if (id.found && id.fits) {
        if (bit == QzStatMask::UserID)
            st.setUserID(id.value);
        else
            st.setGroupID(id.value);
    } else {
        st.setUsageMask(0, bit);
    }
}

}  // namespace

QzDate ZipArchiveItem::getDate(Qz_DATE_TYPE type) {
    QzDate times[3];
    if (ntfsTimes(getExtraData(), extraLength, times)) {
        if (type == Qz_DATE_MODIFY) return times[0];
        if (type == Qz_DATE_ACCESS) return times[1];
        if (type == Qz_DATE_CREATE) return times[2];
    }
    UnixField const unix = unixField(getExtraData(), extraLength);
    if (unix.present) {
        if (type == Qz_DATE_ACCESS) return fromUnix32(unix.accessTime);
        if (type == Qz_DATE_MODIFY) return fromUnix32(unix.modifyTime);
        return QzDate();
    }
    return type == Qz_DATE_MODIFY ? BaseArchiveItem::getDate(Qz_DATE_MODIFY) : QzDate();
}

unsigned int ZipArchiveItem::getAttributes() {
    uint32_t const raw = getRawAttributes();
    if (internalAttributes & kAuthenticityMark) return raw & 0xFF;
    if (raw >> 16) return raw;
    uint32_t const mode = qzFileNameConvertAttributes(raw, Qz_OS_DOS_FAMILY, Qz_OS_UNIX_FAMILY);
    uint32_t const derived = (raw & 0xFFFF) | ((mode & 0xFFFF) << 16);
    BaseArchiveItem::setAttributes(derived);
    modeDerived = true;
    return derived;
}

bool ZipArchiveItem::getExtraNTFS(unsigned int mask, QzStat& st) const {
    QzDate times[3];
    if (!ntfsTimes(extraLength ? extraData.getData() : nullptr, extraLength, times)) return false;
    if ((mask & QzStatMask::ModifyDate) && times[0].isSet()) st.setModifyDate(times[0]);
    if ((mask & QzStatMask::AccessDate) && times[1].isSet()) st.setAccessDate(times[1]);
    if ((mask & QzStatMask::CreateDate) && times[2].isSet()) st.setCreateDate(times[2]);
    return true;
}

void ZipArchiveItem::setExtraNTFS(QzStat const& st) {
    if (!(st.getUsageMask() & QzStatMask::Dates)) return;
    unsigned char times[kNtfsTimeSize];
    unsigned char* p = times;
    p = qzrecord::storeUINT64(p, validDate(st, QzStatMask::ModifyDate, st.getModifyDate())
                                     ? toFileTime(st.getModifyDate())
                                     : 0);
    p = qzrecord::storeUINT64(p, validDate(st, QzStatMask::AccessDate, st.getAccessDate())
                                     ? toFileTime(st.getAccessDate())
                                     : 0);
    qzrecord::storeUINT64(p, validDate(st, QzStatMask::CreateDate, st.getCreateDate())
                                 ? toFileTime(st.getCreateDate())
                                 : 0);

    // The reserved word and the other attributes of a field already there
    // are kept; the time attribute is replaced.
    unsigned char reserved[kNtfsReserved] = {0, 0, 0, 0};
    unsigned char const* attributes = nullptr;
    uint32_t attributesLength = 0;
    uint32_t size = 0;
    unsigned char const* field =
        qzGetExtraFieldData(QzExtraId::Ntfs, size, getExtraData(), extraLength, kWidth);
    if (field && size >= kNtfsReserved) {
        std::memcpy(reserved, field, kNtfsReserved);
        attributes = field + kNtfsReserved;
        attributesLength = size - kNtfsReserved;
    }
    uint32_t listLength = 0;
    QzBuffer list = qzAddExtraField(attributes, attributesLength, kNtfsTimeTag, kNtfsTimeSize,
                                    times, listLength, kWidth);
    if (list.isEmpty() || listLength > kMax16 - kNtfsReserved)
        throw QzException(QzZipErr::ExtraFieldFull);
    QzBuffer data;
    auto* out = static_cast<unsigned char*>(data.allocate(kNtfsReserved + listLength, false));
    std::memcpy(out, reserved, kNtfsReserved);
    std::memcpy(out + kNtfsReserved, list.getData(), listLength);
    // Replaces the old field, which the list above was copied from.
    addExtraField(QzExtraId::Ntfs, out, kNtfsReserved + listLength);
}

bool ZipArchiveItem::getExtraUnix(unsigned int mask, QzStat& st) {
    UnixField const unix = unixField(getExtraData(), extraLength);
    if (!unix.present) return false;
    if ((mask & QzStatMask::AccessDate) && unix.accessTime)
        st.setAccessDate(fromUnix32(unix.accessTime));
    if ((mask & QzStatMask::ModifyDate) && unix.modifyTime)
        st.setModifyDate(fromUnix32(unix.modifyTime));

    // Ids of any width win over the 16-bit ones, which cannot tell a wide id
    // from another one.
    FieldIds ids = wideIds(getExtraData(), extraLength);
    if (!ids.present && unix.hasIds) {
        ids.user = FieldId{true, true, unix.userID};
        ids.group = FieldId{true, true, unix.groupID};
    }
    if (mask & QzStatMask::UserID) applyId(st, ids.user, QzStatMask::UserID);
    if (mask & QzStatMask::GroupID) applyId(st, ids.group, QzStatMask::GroupID);

    uint32_t const attributes = getRawAttributes();
    bool const device = ((attributes >> 16) & kUnixDeviceMask) == kUnixDevice;
    if (unix.variableSize == kUnixDeviceSize && device) {
        FieldReader r(unix.variable, unix.variableSize);
        uint32_t major = 0, minor = 0;
        r.u32(major);
        r.u32(minor);
        st.setDevice(major, minor);
        st.setUsageMask(0, QzStatMask::LinkCount | QzStatMask::LinkName);
    } else if (unix.variableSize) {
        QzString target;
        decodeText(target, reinterpret_cast<char const*>(unix.variable), unix.variableSize,
                   QZ_CP_LOCALE);
        st.setLinkName(target.c_str(), QZ_COUNT_ALL);
    }
    if (mask & QzStatMask::LinkCount) {
        uint16_t count = 0;
        if (unix.variableSize) count = ((attributes >> 16) && (attributes & kHardLinkMark)) ? 2 : 1;
        st.setLinkCount(count);
    }
    return true;
}

void ZipArchiveItem::setExtraUnix(QzStat const& st) {
    uint16_t const mask = st.getUsageMask();
    if (!(mask & kUnixFieldBits)) return;

    QzBuffer target;
    uint32_t targetLength = 0;
    if ((mask & QzStatMask::LinkName) && !st.getLinkName().isEmpty())
        encodeText(target, targetLength, st.getLinkName().c_str(), QZ_CP_LOCALE);
    bool const device = !targetLength && (mask & QzStatMask::Device) &&
                        ((st.getAttributes() >> 16) & kUnixDeviceMask) == kUnixDevice;
    uint32_t const variable = targetLength ? targetLength : (device ? kUnixDeviceSize : 0);
    if (variable > kMax16 - kUnixFixedSize) throw QzException(QzZipErr::ExtraFieldFull);

    QzDate const entryDate = BaseArchiveItem::getDate(Qz_DATE_MODIFY);
    QzDate const access =
        validDate(st, QzStatMask::AccessDate, st.getAccessDate()) ? st.getAccessDate() : entryDate;
    QzDate const modify =
        validDate(st, QzStatMask::ModifyDate, st.getModifyDate()) ? st.getModifyDate() : entryDate;
    bool const hasUser = (mask & QzStatMask::UserID) != 0;
    bool const hasGroup = (mask & QzStatMask::GroupID) != 0;
    bool const wideUser = hasUser && st.getUserID() > kMax16;
    bool const wideGroup = hasGroup && st.getGroupID() > kMax16;
    auto slot = [](bool has, bool wide, uint32_t id) -> uint16_t {
        if (!has) return 0;
        return wide ? kNoId16 : static_cast<uint16_t>(id);
    };

    QzBuffer data;
    auto* const out = static_cast<unsigned char*>(data.allocate(kUnixFixedSize + variable, false));
    unsigned char* p = out;
    p = qzrecord::storeUINT32(p, toUnix32(access));
    p = qzrecord::storeUINT32(p, toUnix32(modify));
    p = qzrecord::storeUINT16(p, slot(hasUser, wideUser, st.getUserID()));
    p = qzrecord::storeUINT16(p, slot(hasGroup, wideGroup, st.getGroupID()));
    if (targetLength) {
        std::memcpy(p, target.getData(), targetLength);
    } else if (device) {
        p = qzrecord::storeUINT32(p, st.getMajorDevice());
        qzrecord::storeUINT32(p, st.getMinorDevice());
    }
    addExtraField(QzExtraId::Unix, out, kUnixFixedSize + variable);

    // The whole ids travel in a 0x7875 field; once both fit the 16-bit slots
    // an old one would only contradict them.
    if (wideUser || wideGroup) {
        unsigned char ids[11];
        unsigned char* q = ids;
        q = qzrecord::storeUINT8(q, 1);
        q = qzrecord::storeUINT8(q, hasUser ? 4 : 0);
        if (hasUser) q = qzrecord::storeUINT32(q, st.getUserID());
        q = qzrecord::storeUINT8(q, hasGroup ? 4 : 0);
        if (hasGroup) q = qzrecord::storeUINT32(q, st.getGroupID());
        addExtraField(kInfoZipUnixIds, ids, static_cast<uint32_t>(q - ids));
    } else if (hasUser && hasGroup) {
        uint32_t size = 0;
        if (qzGetExtraFieldData(kInfoZipUnixIds, size, getExtraData(), extraLength, kWidth))
            delExtraField(kInfoZipUnixIds);
    }
}

void ZipArchiveItem::resolveInfoZIPUnix(QzStream* archive) {
    if (!archive) throw QzException(QzErr::InvalidArgument);
    uint32_t size = 0;
    auto has = [&](uint16_t id) {
        return qzGetExtraFieldData(id, size, getExtraData(), extraLength, kWidth) != nullptr;
    };
    if (!has(QzExtraId::InfoZipUnix1) && !has(QzExtraId::InfoZipUnix2) &&
        !has(QzExtraId::InfoZipTime) && !has(kInfoZipUnixIds))
        return;

    uint32_t const flagsBefore = getFlags();
    QzBuffer local;
    uint32_t const localLength = readLocalExtraData(archive, local);
    unsigned char const* const localData = localLength ? local.getData() : nullptr;
    QzStat scratch(nullptr, 0);
    scratch.setLinkCount(1);

    // Times: a flags byte, then each time it announces, as far as there are
    // bytes for it.
    bool created = false;
    if (unsigned char const* ut =
            qzGetExtraFieldData(QzExtraId::InfoZipTime, size, localData, localLength, kWidth)) {
        FieldReader r(ut, size);
        uint8_t flags = 0;
        r.u8(flags);
        uint32_t t = 0;
        if ((flags & kUtFlagModify) && r.u32(t) && t) scratch.setModifyDate(fromUnix32(t));
        if ((flags & kUtFlagAccess) && r.u32(t) && t) scratch.setAccessDate(fromUnix32(t));
        if ((flags & kUtFlagCreate) && r.u32(t) && t) {
            scratch.setCreateDate(fromUnix32(t));
            created = true;
        }
    }

    FieldIds ids = narrowIds(localData, localLength);
    if (!ids.present) {
        ids = wideIds(localData, localLength);
        // The entry keeps the field it took whole ids from, so that an id the
        // UNIX field cannot hold is never read back from it as another one.
        if (ids.present) {
            unsigned char const* wide =
                qzGetExtraFieldData(kInfoZipUnixIds, size, localData, localLength, kWidth);
            addExtraField(kInfoZipUnixIds, wide, size);
        }
    }
    applyId(scratch, ids.user, QzStatMask::UserID);
    applyId(scratch, ids.group, QzStatMask::GroupID);

    // A link's target is its data. Only stored, unencrypted bytes are the
    // target itself, and only a complete one that a path can hold and that
    // its CRC-32 vouches for is taken: damaged bytes are left to the
    // extraction, which reads them with their checks and names the failure.
    uint32_t const mode = getRawAttributes() >> 16;
    if (ids.present && (mode & kUnixTypeMask) == kUnixSymlink && method == 0 && !isEncrypted() &&
        getSize() > 0 && getSize() < PATH_MAX && getSize() <= getCompressSize()) {
        char bytes[PATH_MAX];
        auto const count = static_cast<uint32_t>(getSize());
        if (readHeaderBytes(archive, reinterpret_cast<unsigned char*>(bytes), count) == count &&
            qzStandardCrc32(bytes, count) == crc) {
            QzString target;
            decodeText(target, bytes, count, QZ_CP_LOCALE);
            if (!target.isEmpty()) scratch.setLinkName(target.c_str(), QZ_COUNT_ALL);
        }
    }

    delExtraField(QzExtraId::InfoZipTime);
    delExtraField(QzExtraId::InfoZipUnix1);
    delExtraField(QzExtraId::InfoZipUnix2);
    bool const noIds = scratch.getUserID() == 0 && scratch.getGroupID() == 0;  // 0 when not there
    if (created && noIds)
        setExtraNTFS(scratch);
    else
        setExtraUnix(scratch);

    // The conversion is no change to the entry; only its link mark follows
    // the field that now describes the link.
    uint32_t const link = isLink() ? QzItemFlag::Link : 0;
    BaseArchiveItem::setFlags((flagsBefore & ~QzItemFlag::Link) | link, ~0u);
}

void ZipArchiveItem::getStat(QzStat& st, unsigned short flags, QzArchiveFolder* base) {
    uint16_t const wanted = st.getUsageMask();
    // Name, attributes, size and comment as every entry gives them; the
    // dates are this format's own.
    st.setUsageMask(wanted & ~QzStatMask::Dates);
    BaseArchiveItem::getStat(st, flags & QZ_ITEM_STAT_FULL_NAME, base);
    if ((wanted & QzStatMask::Attributes) && modeDerived)
        st.setUsageMask(static_cast<uint16_t>(st.getUsageMask() | QzStatMask::ModeDerived));

    QzDate const entryDate = BaseArchiveItem::getDate(Qz_DATE_MODIFY);
    bool fromExtra = false;
    if (!(flags & QZ_ITEM_STAT_NO_EXTRA)) {
        fromExtra = getExtraNTFS(wanted, st) || getExtraUnix(wanted, st);
        // The header date stands in where no field gave a modification date.
        if ((wanted & QzStatMask::ModifyDate) && !(st.getUsageMask() & QzStatMask::ModifyDate) &&
            entryDate.isSet())
            st.setModifyDate(entryDate);
    }
    if (fromExtra && (flags & QZ_ITEM_STAT_ALIGN_DATES) && entryDate.isSet() &&
        (st.getUsageMask() & QzStatMask::ModifyDate)) {
        QzDateSpan const shift = entryDate - st.getModifyDate();
        if (shift.getTotalHours() != 0) {
            st.setModifyDate(st.getModifyDate() + shift);
            if (st.getUsageMask() & QzStatMask::CreateDate)
                st.setCreateDate(st.getCreateDate() + shift);
            if (st.getUsageMask() & QzStatMask::AccessDate)
                st.setAccessDate(st.getAccessDate() + shift);
        }
    }
    if ((flags & QZ_ITEM_STAT_NO_EXTRA) && (wanted & QzStatMask::ModifyDate) && entryDate.isSet())
        st.setModifyDate(entryDate);
}

void ZipArchiveItem::setStat(QzStat const& st, unsigned short flags) {
    uint16_t const mask = st.getUsageMask();
    bool const plain = (flags & QZ_ITEM_STAT_NO_EXTRA) != 0;
    if (mask & QzStatMask::Name) setName(st.getName().c_str());
    if (mask & QzStatMask::Attributes) {
        BaseArchiveItem::setAttributes(plain ? (st.getAttributes() & 0x3F) : st.getAttributes());
        modeDerived = false;
    }
    if (mask & QzStatMask::Size) setSize(st.getSize());
    if (mask & QzStatMask::Comment) setComment(st.getComment().c_str());
    if (mask & QzStatMask::ModifyDate) setDate(st.getModifyDate(), Qz_DATE_MODIFY);
    if (!BaseArchiveItem::getDate(Qz_DATE_MODIFY).isSet())
        setDate(QzDate::currentTime(), Qz_DATE_MODIFY);

    if (!plain) {
        if (mask & kOwnerDeviceLinkBits)
            setExtraUnix(st);
        else
            setExtraNTFS(st);
    }
    if ((mask & QzStatMask::LinkName) && !st.getLinkName().isEmpty() && !st.isFolder()) {
        bool const hard = (mask & QzStatMask::LinkCount) && st.getLinkCount() > 1;
        BaseArchiveItem::setAttributes(getRawAttributes() | (hard ? kHardLinkMark : kSymlinkMark));
    }
    BaseArchiveItem::setFlags(ZipItemFlag::ExtraChanged, 0);
}
