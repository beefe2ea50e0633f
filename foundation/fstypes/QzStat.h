#pragma once
// The file status record that travels between the file system, streams,
// archive items and front ends. Producers fill only some fields, so each
// field has a bit in a 16-bit usage mask that says whether it is valid.
#include <cstdint>

#include "foundation/object/QzDate.h"
#include "foundation/object/QzString.h"

struct stat;

// The date kinds; the values double as the selectors of archive items'
// getDate.
enum Qz_DATE_TYPE : uint32_t {
    Qz_DATE_ACCESS = 1,
    Qz_DATE_MODIFY = 2,
    Qz_DATE_CREATE = 4,
};

// Usage-mask bits. 0x1000 to 0x8000 belong to no field but are kept and
// copied like the others.
namespace QzStatMask {
constexpr uint16_t Name = 0x0001;
constexpr uint16_t Attributes = 0x0002;
constexpr uint16_t AccessDate = 0x0004;
constexpr uint16_t ModifyDate = 0x0008;
constexpr uint16_t CreateDate = 0x0010;
constexpr uint16_t Size = 0x0020;
constexpr uint16_t Comment = 0x0040;
constexpr uint16_t GroupID = 0x0080;
constexpr uint16_t UserID = 0x0100;
constexpr uint16_t Device = 0x0200;
constexpr uint16_t LinkCount = 0x0400;
constexpr uint16_t LinkName = 0x0800;
// With Attributes: the entry stored no Unix mode; the Unix half was derived
// from the MS-DOS bits, so that extraction gives the system's default
// modes instead of restoring it.
constexpr uint16_t ModeDerived = 0x1000;
constexpr uint16_t Dates = AccessDate | ModifyDate | CreateDate;
}  // namespace QzStatMask

// Attributes: the Unix st_mode in the high 16 bits, the MS-DOS / Windows
// attribute bits in the low 16. A plain value: no virtual operations, no
// reference count.
class QzStat {
  public:
    // Every field empty or zero, and every field claimed valid (mask 0xFFFF).
    QzStat() = default;
    // Mask 0, then filled from the POSIX record.
    explicit QzStat(struct stat const& st);
    // Every field empty or zero, then init(name, mask).
    QzStat(wchar_t const* name, uint16_t mask);

    // Fills the fields a POSIX status record carries (mask bits 0x05AE, and
    // 0x0200 set or cleared); name, comment and create date are untouched.
    QzStat& operator=(struct stat const& st);
    // Copies the fields whose bit is set in source, then ORs in its mask.
    void copy(QzStat const& source);
    // Zeroes the numbers, takes the mask, the name when given, and stamps the
    // date fields selected by mask with one reading of the current time.
    void init(wchar_t const* name, uint16_t mask);

    uint16_t getUsageMask() const { return usageMask; }
    void setUsageMask(uint16_t mask) { usageMask = mask; }
    // mask = bits | (mask & ~select); bits outside select are set as well.
    void setUsageMask(uint16_t bits, uint16_t select) {
        usageMask = static_cast<uint16_t>(bits | (usageMask & ~select));
    }

    // Name, comment and link name are not gated by the mask.
    QzString const& getName() const { return name; }
    QzString& getName() { return name; }
    // length 0xFFFFFFFF: up to the NUL. A null text or length 0 leaves the
    // name empty and clears its bit.
    void setName(wchar_t const* text, uint32_t length);

    QzString const& getComment() const { return comment; }
    QzString& getComment() { return comment; }
    // Always sets the comment bit, even for an empty comment.
    void setComment(wchar_t const* text, uint32_t length);

    uint32_t getAttributes() const { return has(QzStatMask::Attributes) ? attributes : 0; }
    void setAttributes(uint32_t value) {
        attributes = value;
        usageMask |= QzStatMask::Attributes;
    }
    bool isFolder() const;
    void setFolder(bool folder);

    // The dates themselves are not gated; getDate is.
    QzDate getAccessDate() const { return accessDate; }
    QzDate getModifyDate() const { return modifyDate; }
    QzDate getCreateDate() const { return createDate; }
    void setAccessDate(QzDate const& date) { setDate(date, Qz_DATE_ACCESS); }
    void setModifyDate(QzDate const& date) { setDate(date, Qz_DATE_MODIFY); }
    void setCreateDate(QzDate const& date) { setDate(date, Qz_DATE_CREATE); }
    // Leaves out unchanged when the kind's bit is clear or the kind unknown.
    void getDate(QzDate& out, Qz_DATE_TYPE type) const;
    // An unknown kind changes nothing.
    void setDate(QzDate const& date, Qz_DATE_TYPE type);

    uint64_t getSize() const { return has(QzStatMask::Size) ? size : 0; }
    void setSize(uint64_t value) {
        size = value;
        usageMask |= QzStatMask::Size;
    }

    uint32_t getGroupID() const { return has(QzStatMask::GroupID) ? groupID : 0; }
    void setGroupID(uint32_t value) {
        groupID = value;
        usageMask |= QzStatMask::GroupID;
    }
    uint32_t getUserID() const { return has(QzStatMask::UserID) ? userID : 0; }
    void setUserID(uint32_t value) {
        userID = value;
        usageMask |= QzStatMask::UserID;
    }

    uint32_t getMajorDevice() const { return has(QzStatMask::Device) ? majorDevice : 0; }
    uint32_t getMinorDevice() const { return has(QzStatMask::Device) ? minorDevice : 0; }
    // A device has no size: the size becomes 0, its bit unchanged.
    void setDevice(uint32_t major, uint32_t minor);

    uint16_t getLinkCount() const { return has(QzStatMask::LinkCount) ? linkCount : 0; }
    void setLinkCount(uint16_t value) {
        linkCount = value;
        usageMask |= QzStatMask::LinkCount;
    }

    QzString const& getLinkName() const { return linkName; }
    QzString& getLinkName() { return linkName; }
    // As setName, with the link-name bit.
    void setLinkName(wchar_t const* text, uint32_t length);

  private:
    bool has(uint16_t bit) const { return (usageMask & bit) != 0; }
    void setText(QzString& field, uint16_t bit, wchar_t const* text, uint32_t length);

    // Wide fields first, the narrow ones together: no padding between them
    // (a status is held by every entry of an archive being edited).
    QzString name;
    QzString comment;
    QzString linkName;
    QzDate accessDate;
    QzDate modifyDate;
    QzDate createDate;
    uint64_t size = 0;
    uint32_t attributes = 0;
    uint32_t groupID = 0;
    uint32_t userID = 0;
    uint32_t majorDevice = 0;
    uint32_t minorDevice = 0;
    uint16_t linkCount = 0;
    uint16_t usageMask = 0xFFFF;
};

// Attributes (the Unix mode in the upper 16 bits) of a FIFO, a character or
// block device or a socket.
constexpr bool qzIsSpecialFile(uint32_t attributes) noexcept {
    uint32_t const type = (attributes >> 16) & 0xF000u;
    return type == 0x1000u || type == 0x2000u || type == 0x6000u || type == 0xC000u;
}
