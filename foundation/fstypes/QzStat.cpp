#include "foundation/fstypes/QzStat.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <utility>

namespace {
// The Unix file type sits in the top nibble of the high half.
constexpr uint32_t kUnixTypeMask = 0xF0000000u;
constexpr uint32_t kUnixFolder = 0x40000000u;  // S_IFDIR << 16
constexpr uint32_t kDosFolder = 0x10u;
// A folder made from nothing: Unix directory, mode 0777, no DOS bits.
constexpr uint32_t kNewFolder = 0x41FF0000u;

constexpr uint32_t unixType(uint32_t attributes) {
    return (attributes >> 16) & 0xF000u;
}

// The fields a POSIX status record fills: attributes, access and modify
// dates, size, group and user ids, link count.
constexpr uint16_t kPosixFields = QzStatMask::Attributes | QzStatMask::AccessDate |
                                  QzStatMask::ModifyDate | QzStatMask::Size | QzStatMask::GroupID |
                                  QzStatMask::UserID | QzStatMask::LinkCount;
static_assert(kPosixFields == 0x05AE);
}  // namespace

QzStat::QzStat(struct stat const& st) : usageMask(0) {
    *this = st;
}

QzStat::QzStat(wchar_t const* initialName, uint16_t mask) : usageMask(0) {
    init(initialName, mask);
}

QzStat& QzStat::operator=(struct stat const& st) {
    uint32_t const mode = static_cast<uint32_t>(st.st_mode) & 0xFFFFu;
    uint32_t const type = mode & 0xF000u;
    attributes = mode << 16;
    if (type == S_IFDIR) attributes |= kDosFolder;

    // A link's st_size is the length of its target and a folder's is the
    // file system's business; neither is data.
    size = (type == S_IFLNK || type == S_IFDIR) ? 0 : static_cast<uint64_t>(st.st_size);

    accessDate = static_cast<unsigned long long>(st.st_atime);
    modifyDate = static_cast<unsigned long long>(st.st_mtime);
    groupID = st.st_gid;
    userID = st.st_uid;

    // Character (0x2000) and block (0x6000) devices.
    if ((mode & 0xB000u) == 0x2000u) {
        majorDevice = major(st.st_rdev);
        minorDevice = minor(st.st_rdev);
        size = 0;
        usageMask |= QzStatMask::Device;
    } else {
        majorDevice = 0;
        minorDevice = 0;
        usageMask &= static_cast<uint16_t>(~QzStatMask::Device);
    }

    linkCount = static_cast<uint16_t>(st.st_nlink);
    // The file system fills the target itself; the bit is its business too.
    linkName = QzString();
    usageMask |= kPosixFields;
    return *this;
}

void QzStat::copy(QzStat const& source) {
    if (&source == this) return;
    uint16_t const mask = source.usageMask;
    // Texts are copied up to their NUL, not as whole storage blocks.
    if (mask & QzStatMask::Name) name = QzString(source.name.c_str());
    if (mask & QzStatMask::Comment) comment = QzString(source.comment.c_str());
    if (mask & QzStatMask::LinkName) linkName = QzString(source.linkName.c_str());
    if (mask & QzStatMask::Attributes) attributes = source.attributes;
    if (mask & QzStatMask::AccessDate) accessDate = source.accessDate;
    if (mask & QzStatMask::ModifyDate) modifyDate = source.modifyDate;
    if (mask & QzStatMask::CreateDate) createDate = source.createDate;
    if (mask & QzStatMask::Size) size = source.size;
    if (mask & QzStatMask::GroupID) groupID = source.groupID;
    if (mask & QzStatMask::UserID) userID = source.userID;
    if (mask & QzStatMask::Device) {
        majorDevice = source.majorDevice;
        minorDevice = source.minorDevice;
        size = 0;
    }
    if (mask & QzStatMask::LinkCount) linkCount = source.linkCount;
    usageMask |= mask;
}

void QzStat::init(wchar_t const* newName, uint16_t mask) {
    attributes = 0;
    size = 0;
    groupID = 0;
    userID = 0;
    majorDevice = 0;
    minorDevice = 0;
    linkCount = 0;
    usageMask = mask;
    if (newName) {
        name = QzString(newName);
        usageMask |= QzStatMask::Name;
    }
    if (mask & QzStatMask::Dates) {
        // One reading, so the stamped dates agree to the second.
        QzDate const now = QzDate::currentTime();
        if (mask & QzStatMask::AccessDate) accessDate = now;
        if (mask & QzStatMask::CreateDate) createDate = now;
        if (mask & QzStatMask::ModifyDate) modifyDate = now;
    }
}

void QzStat::setText(QzString& field, uint16_t bit, wchar_t const* text, uint32_t length) {
    // Built apart first: text may point into field itself.
    QzString fresh;
    if (text && length != 0) {
        fresh.append(text, length);
        usageMask |= bit;
    } else {
        usageMask &= static_cast<uint16_t>(~bit);
    }
    field = std::move(fresh);
}

void QzStat::setName(wchar_t const* text, uint32_t length) {
    setText(name, QzStatMask::Name, text, length);
}

void QzStat::setLinkName(wchar_t const* text, uint32_t length) {
    setText(linkName, QzStatMask::LinkName, text, length);
}

void QzStat::setComment(wchar_t const* text, uint32_t length) {
    QzString fresh;
    if (text && length != 0) fresh.append(text, length);
    comment = std::move(fresh);
    usageMask |= QzStatMask::Comment;
}

bool QzStat::isFolder() const {
    if (!has(QzStatMask::Attributes)) return false;
    return (attributes & kDosFolder) != 0 || unixType(attributes) == 0x4000u;
}

void QzStat::setFolder(bool folder) {
    if (folder) {
        if (attributes == 0 || attributes == kDosFolder) {
            attributes = kNewFolder;
        } else {
            // The type field is replaced, not ORed: a regular file's 0x8000
            // ORed with 0x4000 would read as a socket.
            attributes = (attributes & ~kUnixTypeMask) | kUnixFolder | kDosFolder;
        }
    } else {
        attributes &= ~kDosFolder;
        if (unixType(attributes) == 0x4000u) attributes &= ~kUnixFolder;
    }
    usageMask |= QzStatMask::Attributes;
}

void QzStat::getDate(QzDate& out, Qz_DATE_TYPE type) const {
    switch (type) {
        case Qz_DATE_ACCESS:
            if (has(QzStatMask::AccessDate)) out = accessDate;
            break;
        case Qz_DATE_MODIFY:
            if (has(QzStatMask::ModifyDate)) out = modifyDate;
            break;
        case Qz_DATE_CREATE:
            if (has(QzStatMask::CreateDate)) out = createDate;
            break;
    }
}

void QzStat::setDate(QzDate const& date, Qz_DATE_TYPE type) {
    switch (type) {
        case Qz_DATE_ACCESS:
            accessDate = date;
            usageMask |= QzStatMask::AccessDate;
            break;
        case Qz_DATE_MODIFY:
            modifyDate = date;
            usageMask |= QzStatMask::ModifyDate;
            break;
        case Qz_DATE_CREATE:
            createDate = date;
            usageMask |= QzStatMask::CreateDate;
            break;
    }
}

void QzStat::setDevice(uint32_t major, uint32_t minor) {
    majorDevice = major;
    minorDevice = minor;
    size = 0;
    usageMask |= QzStatMask::Device;
}
