/*
 * Presents one archive folder both as an entry and as a container, with the container half
 * forwarded to an embedded folder object. Entry queries such as size or date go to the wrapped
 * real entry when there is one, and otherwise answer fixed values or the object's own name and
 * flags. The two states can be switched in place, so the embedded folder stays the same through
 * the change. The parent pointer drives both the archive lookup and the full path; it is null
 * after creation, and setParent passes it on to the real entry as well.
 */
#include "archive/model/ArchiveFolderItem.h"

#include <cwchar>
#include <new>

#include "archive/model/BaseArchiveItem.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {
// getFlags adds these bits to a virtual entry on each call, so setFlags cannot clear them.
constexpr unsigned int kVirtualFlags = QzItemFlag::VirtualFolder | QzItemFlag::StateDefault;
constexpr unsigned int kVirtualUsage = 0xe0023;
constexpr unsigned int kVirtualAttributes = 0x10;
}  // namespace

ArchiveFolderItem::ArchiveFolderItem() {
    folder.setOwner(folderFace());
}

// The folders clear the parents of what they give up; a folder entry that was
// never in a folder leaves its real entry's parent alone.
ArchiveFolderItem::~ArchiveFolderItem() = default;

// The name is taken by count, so one part of a longer path can be passed as it stands: "docs/img"
// with length 4 gives an entry named "docs".
QzPtr<ArchiveFolderItem> ArchiveFolderItem::create(wchar_t const* name, unsigned int length) {
    if (!name || length == 0) throw QzException(QzErr::InvalidArgument);
    QzPtr<ArchiveFolderItem> made = qzMake<ArchiveFolderItem>();
    made->name.append(name, length);
    return made;
}

// The real entry's parent is left untouched here; it is brought into line when setParent is
// called.
QzPtr<ArchiveFolderItem> ArchiveFolderItem::create(QzArchiveItemUpdate* realEntry) {
    if (!realEntry) throw QzException(QzErr::InvalidArgument);
    QzPtr<ArchiveFolderItem> made = qzMake<ArchiveFolderItem>();
    made->real = realEntry;
    // A folder is no file: an entry named as a folder may still carry the file
    // kind it was made with.
    realEntry->setFlags(QzItemFlag::Folder, QzItemFlag::File);
    return made;
}

// The object's own faces are tried first, so a query for one of them does not reach the real
// entry, whose answer would be a different object.
void* ArchiveFolderItem::getInterface(unsigned int id) {
    if (void* own = qzAnswer<QzArchiveFolderItem, QzArchiveItem, ArchiveFolderItem>(this, id))
        return own;
    switch (id) {
        case QzIid::ArchiveFolder:
            return folderFace();
        case QzIid::ArchiveFolderClass:
            return &folder;
        default:
            return real ? real->getInterface(id) : nullptr;
    }
}

QzArchiveRootFolder* ArchiveFolderItem::getArchive() {
    return BaseArchiveItem::archiveAbove(parent);
}

unsigned int ArchiveFolderItem::getAttributes() {
    return real ? real->getAttributes() : kVirtualAttributes;
}
unsigned int ArchiveFolderItem::getCheckSum() {
    return real ? real->getCheckSum() : 0;
}
wchar_t const* ArchiveFolderItem::getComment() {
    return real ? real->getComment() : nullptr;
}
double ArchiveFolderItem::getCompressRatio() {
    return real ? real->getCompressRatio() : 0.0;
}
uint64_t ArchiveFolderItem::getCompressSize() {
    return real ? real->getCompressSize() : 0;
}
QzDate ArchiveFolderItem::getDate(Qz_DATE_TYPE type) {
    return real ? real->getDate(type) : QzDate();
}
uint64_t ArchiveFolderItem::getSize() {
    return real ? real->getSize() : 0;
}
uint64_t ArchiveFolderItem::getStreamOffset(unsigned short which) {
    return real ? real->getStreamOffset(which) : 0;
}
unsigned int ArchiveFolderItem::getStreamSegment(unsigned short which) {
    return real ? real->getStreamSegment(which) : 0;
}
unsigned int ArchiveFolderItem::getUsageMask() {
    return real ? real->getUsageMask() : kVirtualUsage;
}
// For a virtual entry the pointer leads into the own name, so it must not be kept across a rename
// or a change to real.
wchar_t const* ArchiveFolderItem::getName() {
    return real ? real->getName() : name.c_str();
}

// The method is reported as stored for real and virtual entries alike, so the text is always
// emptied and the real entry is not asked.
wchar_t const* ArchiveFolderItem::getCompressMethodName(QzString& out, unsigned int) {
    out.truncate(0);
    return out;
}

Qz_ENCRYPT_METHOD ArchiveFolderItem::getEncryptMethod(unsigned int* a, unsigned int* b) {
    return BaseArchiveItem::noEncryption(a, b);
}

wchar_t const* ArchiveFolderItem::getEncryptMethodName(QzString& out, unsigned int) {
    out.truncate(0);
    return out;
}

// The subfolder bit is worked out from the embedded folder on each call, so it follows additions
// and removals without being stored.
unsigned int ArchiveFolderItem::getFlags() {
    unsigned int flags = real ? real->getFlags() : (ownFlags | kVirtualFlags);
    flags |= QzItemFlag::Folder;
    if (folder.hasChildFolder()) flags |= QzItemFlag::HasSubfolders;
    return flags;
}

// Clearing comes before setting, so a bit in both masks ends up set: own flags 0x3 with set 0x5
// and clear 0x1 become 0x2 | 0x5 = 0x7. Bits above the low 16 are dropped for a virtual entry.
unsigned int ArchiveFolderItem::setFlags(unsigned int set, unsigned int clear) {
    if (real) return real->setFlags(set, clear);
    ownFlags = static_cast<uint16_t>((ownFlags & ~clear) | set);
    return getFlags();
}

// Each part is followed by a slash, the last one too. For "b" inside "a" under a root, total is 2
// + 2 = 4 and the cells fill backwards: slash at 3, b at 2, slash at 1, a at 0. The result is
// false when relativeTo was met on the way up; with "a" as relativeTo the text is "b/".
bool ArchiveFolderItem::getFullName(QzString& out, QzArchiveFolder* relativeTo, bool clear) {
    // No room is reserved ahead: the text grows by whole parts, and a block
    // zeroed for the longest name cost more than the name itself.
    if (clear) out.truncate(0);
    // The chain of our own folder entries is measured first and then written
    // from its end backwards in one block, so a deep path costs its length
    // once rather than once per folder above it, and no list of the chain is
    // kept. A folder entry of another kind writes its own part first.
    uint64_t total = 0;
    ArchiveFolderItem* top = nullptr;  // the last of the chain; null: none
    QzArchiveFolderItem* other = nullptr;
    bool fromRoot = true;
    for (ArchiveFolderItem* node = this;;) {
        // Tested before the node is counted, so relativeTo's own name stays out. If it is this
        // very entry, top stays null and no text is added.
        if (relativeTo == node->folderFace()) {
            fromRoot = false;
            break;
        }
        top = node;
        total += QzString::length(node->getName()) + 1;
        // A parent that is no folder entry, such as a root, ends the chain and adds no text.
        auto* up = node->parent ? qzQuery<QzArchiveFolderItem>(node->parent) : nullptr;
        if (!up) break;
        node = qzQuery<ArchiveFolderItem>(node->parent);
        if (!node) {
            other = up;
            break;
        }
    }
    // This must run before base is read below, because the parts written here come first. It
    // passes false for clear since out was already emptied if that was wanted.
    if (other) fromRoot = other->getFullName(out, relativeTo, false);
    if (top) {
        uint64_t const base = out.length();
        // The sum is kept in 64 bits so that it cannot wrap before this test, and passing the test
        // makes the narrowing cast below lossless.
        if (base + total > 0x3FFFFFFEu) throw QzException(QzErr::OutOfMemory);
        out.reallocate(static_cast<unsigned int>(base + total));
        wchar_t* const cells = out.getBuffer();
        uint64_t at = base + total;
        cells[at] = 0;
        // The query cannot give null before top is reached, as the first loop went through the
        // same parents. Names must not change between the loops: at lands exactly on base only if
        // the lengths match those measured.
        for (ArchiveFolderItem* node = this;; node = qzQuery<ArchiveFolderItem>(node->parent)) {
            cells[--at] = L'/';
            wchar_t const* const part = node->getName();
            unsigned int const length = QzString::length(part);
            at -= length;
            if (length) std::wmemcpy(cells + at, part, length);
            if (node == top) break;
        }
    }
    if (clear && !out.c_str()) out.reallocate(0);  // "" rather than no text
    return fromRoot;
}

void ArchiveFolderItem::getStat(QzStat& record, unsigned short flags, QzArchiveFolder* relativeTo) {
    if (real) {
        // The full-name bit is held back because this object writes the path itself, with the
        // closing slash.
        real->getStat(record, static_cast<unsigned short>(flags & ~QZ_ITEM_STAT_FULL_NAME),
                      relativeTo);
        if (flags & QZ_ITEM_STAT_FULL_NAME) getFullName(record.getName(), relativeTo, true);
        return;
    }
    // Read before the next line overwrites the mask; it tells whether the caller asked for
    // attributes.
    uint16_t const wanted = record.getUsageMask();
    record.setUsageMask(QzStatMask::Name);
    if (flags & QZ_ITEM_STAT_FULL_NAME)
        getFullName(record.getName(), relativeTo, true);
    else
        record.getName() = name;
    if (wanted & QzStatMask::Attributes) record.setFolder(true);
}

QzPtr<QzIterator> ArchiveFolderItem::itemIterator(unsigned int kinds, bool recursive,
                                                  Qz_ITEM_SORT sort, unsigned int exclude) {
    return folder.itemIterator(kinds, recursive, sort, exclude);
}
unsigned int ArchiveFolderItem::itemCount(unsigned int kinds, bool recursive) {
    return folder.itemCount(kinds, recursive);
}
QzArchiveItem* ArchiveFolderItem::getItem(unsigned int index, unsigned int kinds) {
    return folder.getItem(index, kinds);
}
QzArchiveItem* ArchiveFolderItem::findItem(wchar_t const* path, unsigned int kinds) {
    return folder.findItem(path, kinds);
}

void ArchiveFolderItem::convertToReal(QzArchiveItemUpdate* realEntry) {
    if (!realEntry) throw QzException(QzErr::InvalidArgument);
    // From here on the real entry supplies the name. A later setRealItem(nullptr) therefore leaves
    // an empty name, while removeRealItem carries the real one over.
    name = QzString();
    setRealItem(realEntry);
}

void ArchiveFolderItem::setRealItem(QzArchiveItemUpdate* realEntry) {
    if (realEntry == real.get()) return;
    // The extra reference keeps the old entry alive past the assignment, so that its parent can
    // still be cleared.
    QzPtr<QzArchiveItemUpdate> previous = real;
    real = realEntry;
    // The entry that leaves is no longer in the tree.
    if (previous) previous->setParentFolder(nullptr);
    if (real) real->setParentFolder(parent);
}

void ArchiveFolderItem::removeRealItem() {
    if (!real) return;
    // Taken while the real entry is still held, since the text may belong to it.
    name = real->getName();
    real->setParentFolder(nullptr);
    real = nullptr;
}

void ArchiveFolderItem::setName(wchar_t const* text) {
    if (!text) throw QzException(QzErr::InvalidArgument);
    if (real)
        real->setName(text);
    else
        name = text;
}

// The parent is a plain pointer, so it has to be reset before that folder goes away.
void ArchiveFolderItem::setParent(QzArchiveFolder* folderOf) {
    parent = folderOf;
    if (real) real->setParentFolder(folderOf);
}
