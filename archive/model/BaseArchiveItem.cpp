/*
 * Keeps the common fields of an archive entry and answers for them, going through virtual getters
 * in names, ratios and status records so that a format's override counts. The uncounted parent
 * pointer links the entry into the tree: full names are built by recursing up through it, and the
 * archive is found by climbing it. Status records are filled and applied field by field under
 * their usage mask. The flags word is shared: setting attributes rewrites the file and folder
 * bits, and marking the stored name rewrites the two name bits.
 */
#include "archive/model/BaseArchiveItem.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "archive/model/QzArchiveFolderItem.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {
constexpr uint32_t kUnixTypeMask = 0xF000;
constexpr uint32_t kUnixDirectory = 0x4000;
constexpr uint32_t kDosFolder = 0x10;
}  // namespace

QzPtr<BaseArchiveItem> BaseArchiveItem::create() {
    return qzMake<BaseArchiveItem>();
}

// The base is built afresh instead of from other, so the new object does not take over other's
// count.
BaseArchiveItem::BaseArchiveItem(BaseArchiveItem const& other) : QzImplements() {
    copy(other);
}

// Attributes and flags are assigned directly, not through the setters, so flags that differ from
// what the attributes imply survive the copy. The two optional names are cloned, since each entry
// owns its own.
void BaseArchiveItem::copy(BaseArchiveItem const& other) {
    parent = other.parent;
    attributes = other.attributes;
    modifyDate = other.modifyDate;
    name = other.name;
    setStoredName(other.getStoredName());
    climbingName = other.climbingName ? std::make_unique<QzString>(*other.climbingName) : nullptr;
    compressSize = other.compressSize;
    size = other.size;
    streamOffset = other.streamOffset;
    streamSegment = other.streamSegment;
    flags = other.flags;
}

void BaseArchiveItem::setStoredName(wchar_t const* text) {
    if (!text || !*text)
        storedName.reset();
    else if (storedName)
        *storedName = text;
    else
        storedName = std::make_unique<QzString>(text);
}

void* BaseArchiveItem::getInterface(unsigned int id) {
    return qzAnswer<QzArchiveItem, QzArchiveItemUpdate, BaseArchiveItem>(this, id);
}

QzArchiveRootFolder* BaseArchiveItem::getArchive() {
    return archiveAbove(getParentFolder());
}

QzArchiveRootFolder* BaseArchiveItem::archiveAbove(QzArchiveFolder* folder) {
    if (!folder) return nullptr;
    // Folder entries hand the climb on to their own parents; the first
    // folder that is no folder entry is the archive.
    for (;;) {
        auto* folderItem = qzQuery<QzArchiveFolderItem>(folder);
        if (!folderItem) break;
        folder = folderItem->getParentFolder();
        // A folder entry that is in no folder ends the climb without an archive.
        if (!folder) return nullptr;
    }
    return qzQuery<QzArchiveRootFolder>(folder);
}

Qz_ENCRYPT_METHOD BaseArchiveItem::noEncryption(unsigned int* a, unsigned int* b) noexcept {
    if (a) *a = 0;
    if (b) *b = 0;
    return Qz_ENCRYPT_NONE;
}

wchar_t const* BaseArchiveItem::getCompressMethodName(QzString& out, unsigned int) {
    out = QzCompressMethod::getName(Qz_COMPRESS_STORE);
    return out;
}

double BaseArchiveItem::getCompressRatio() {
    if (size == 0) return 0.0;
    uint64_t const full = getSize();
    // getSize can be overridden and differ from the field, so the divisor is tested too.
    if (full == 0) return 0.0;
    // Signed: an entry that grew has a negative ratio.
    auto const saved = static_cast<int64_t>(full - getCompressSize());
    return static_cast<double>(saved) / static_cast<double>(full) * 100.0;
}

Qz_ENCRYPT_METHOD BaseArchiveItem::getEncryptMethod(unsigned int* a, unsigned int* b) {
    return noEncryption(a, b);
}

wchar_t const* BaseArchiveItem::getEncryptMethodName(QzString& out, unsigned int) {
    out.truncate(0);
    return out;
}

bool BaseArchiveItem::getFullName(QzString& out, QzArchiveFolder* relativeTo, bool clear) {
    // No room is reserved ahead: the text grows by whole parts, and a block
    // zeroed for the longest name cost more than the name itself.
    if (clear) out.truncate(0);
    bool fromRoot = true;
    if (parent) {
        auto* folderItem = qzQuery<QzArchiveFolderItem>(parent);
        // The ancestors append to the same text, so clear must be false here or each level would
        // wipe what stands before it. A file "c" in "b" in "a" grows as "a/", "a/b/", "a/b/c". A
        // parent that is no folder entry adds nothing.
        if (folderItem) fromRoot = folderItem->getFullName(out, relativeTo, false);
    }
    out.append(getName());
    if (getFlags() & QzItemFlag::Folder) out.append(L"/", 1);
    if (clear && !out.c_str()) out.reallocate(0);  // "" rather than no text
    return fromRoot;
}

QzArchiveFolder* BaseArchiveItem::getParentFolder() {
    // The parent may be a collection that is no folder; the cast then gives null, and getArchive
    // answers null as well.
    return dynamic_cast<QzArchiveFolder*>(parent);
}

namespace {
// Sets out to text in the room it has where the text fits (a record asked
// for entry after entry keeps one block), else as a copy of its own.
void setWithinRoom(QzString& out, wchar_t const* text) {
    unsigned int const length = QzString::length(text);
    // The size is worked out in 64 bits so that a long name cannot wrap, and it includes the
    // terminator: with four-byte cells, 9 characters need 40 bytes.
    if (length == 0 || uint64_t{length} * sizeof(wchar_t) + sizeof(wchar_t) > out.capacityBytes()) {
        out = text;
        return;
    }
    out.truncate(0);
    out.append(text, length);
}
}  // namespace

void BaseArchiveItem::getStat(QzStat& record, unsigned short statFlags,
                              QzArchiveFolder* relativeTo) {
    // The request must be read before the next line overwrites the mask. The name is filled
    // whether or not it was asked for; an unset date or a null comment is passed over.
    uint16_t const wanted = record.getUsageMask();
    record.setUsageMask(QzStatMask::Name);
    if (statFlags & QZ_ITEM_STAT_FULL_NAME)
        getFullName(record.getName(), relativeTo, true);
    else
        setWithinRoom(record.getName(), getName());
    if (wanted & QzStatMask::Attributes) record.setAttributes(getAttributes());
    if (wanted & QzStatMask::ModifyDate) {
        QzDate const date = getDate(Qz_DATE_MODIFY);
        if (date.isSet()) record.setModifyDate(date);
    }
    if (wanted & QzStatMask::Size) record.setSize(getSize());
    if (wanted & QzStatMask::Comment) {
        wchar_t const* comment = getComment();
        if (comment) record.setComment(comment, QZ_COUNT_ALL);
    }
}

void BaseArchiveItem::setAttributes(unsigned int value) {
    attributes = value;
    // The type field is compared whole, because other Unix types share the 0x4000 bit: a high half
    // of 0x41ED gives 0x4000, a folder, but 0x6000 is no match. Either test alone is enough.
    bool const folder =
        (value & kDosFolder) != 0 || ((value >> 16) & kUnixTypeMask) == kUnixDirectory;
    if (folder)
        flags = (flags & ~QzItemFlag::File) | QzItemFlag::Folder;
    else
        flags = (flags & ~QzItemFlag::Folder) | QzItemFlag::File;
}

void BaseArchiveItem::setDate(QzDate const& date, Qz_DATE_TYPE type) {
    if (type == Qz_DATE_MODIFY) modifyDate = date;
}

unsigned int BaseArchiveItem::setFlags(unsigned int set, unsigned int clear) {
    // Clearing comes first, so a bit given in both arguments ends up set.
    flags = (flags & ~clear) | set;
    return flags;
}

void BaseArchiveItem::setStat(QzStat const& record, unsigned short) {
    uint16_t const mask = record.getUsageMask();
    // Goes through the setter so that the file or folder flag follows the attributes. The name
    // below is assigned directly and leaves the stored name and the name flags alone.
    if (mask & QzStatMask::Attributes) setAttributes(record.getAttributes());
    if (mask & QzStatMask::Comment) setComment(record.getComment());
    if (mask & QzStatMask::ModifyDate) modifyDate = record.getModifyDate();
    if (mask & QzStatMask::Name) name = record.getName();
    if (mask & QzStatMask::Size) size = record.getSize();
}

void BaseArchiveItem::setStreamPosition(uint64_t offset, unsigned int segment, unsigned short) {
    streamOffset = offset;
    streamSegment = segment;
}

void BaseArchiveItem::markStoredName() {
    wchar_t const* const text = getName();
    uint32_t set = 0;
    if (text && *text == L'/') set |= QzItemFlag::NameAbsolute;
    // One pass over the components, each ending at a "/" or the end.
    for (wchar_t const* p = text; p && *p;) {
        wchar_t const* const start = p;
        while (*p && *p != L'/')
            ++p;
        // Only a component of exactly two dots counts, so "a..b" and "..." pass. In "/a/../b" the
        // leading slash yields an empty component, then "a", then the match. One match settles the
        // flag, so the scan stops.
        if (p - start == 2 && start[0] == L'.' && start[1] == L'.') {
            set |= QzItemFlag::NameClimbs;
            break;
        }
        if (*p) ++p;
    }
    // Whichever of the two bits was not found is cleared, so a second call after a name change
    // leaves no stale mark. The qualified call bypasses overrides of setFlags.
    BaseArchiveItem::setFlags(set, (QzItemFlag::NameClimbs | QzItemFlag::NameAbsolute) & ~set);
    if (set & QzItemFlag::NameClimbs)
        climbingName = std::make_unique<QzString>(text);
    else
        climbingName.reset();
}
