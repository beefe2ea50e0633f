/*
 * Keeps an entry's link target and derives the kind of link from it and the Unix mode, instead of
 * storing the kind. getLinkInfo and getStat both go through isLink, so they agree on it, and a
 * mode changed later changes the answer too.
 */
#include "formats/LinkArchiveItem.h"

#include <sys/stat.h>

#include <utility>

#include "foundation/fstypes/QzStat.h"

namespace {

// The Unix mode sits in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, masked to 0xA000, S_IFLNK.
// With an empty upper half the result is 0, which matches no type tested here.
uint32_t unixType(uint32_t attributes) {
    return (attributes >> 16) & S_IFMT;
}

}  // namespace

void* LinkArchiveItem::getInterface(unsigned int id) {
    return qzAnswerOrBase<BaseArchiveItem, QzSHLink>(this, id);
}

unsigned int LinkArchiveItem::isLink() {
    if (linkTarget.isEmpty()) return Qz_LINK_NONE;
    return unixType(getAttributes()) == S_IFLNK ? Qz_LINK_SYMBOLIC : Qz_LINK_HARD;
}

unsigned int LinkArchiveItem::getLinkInfo(QzString& target) {
    unsigned int const kind = isLink();
    if (kind != Qz_LINK_NONE) target = linkTarget;
    return kind;
}

QzArchiveItem* LinkArchiveItem::getLinkedItem(unsigned int flags) {
    return SHLink::linkedItemOf(this, flags);
}

void LinkArchiveItem::getStat(QzStat& record, unsigned short statFlags,
                              QzArchiveFolder* relativeTo) {
    // The mask holds the caller's request on entry and is also written below, so it is kept before
    // the base call.
    uint16_t const wanted = record.getUsageMask();
    BaseArchiveItem::getStat(record, statFlags, relativeTo);
    if ((wanted & QzStatMask::Attributes) && modeDerived)
        record.setUsageMask(static_cast<uint16_t>(record.getUsageMask() | QzStatMask::ModeDerived));
    // A hard link's target is an entry of the archive, which the extraction
    // path resolves through getLinkedItem, not a file-system link name.
    if ((wanted & QzStatMask::LinkName) && isLink() == Qz_LINK_SYMBOLIC)
        record.setLinkName(linkTarget.c_str(), QZ_COUNT_ALL);
    uint32_t const type = unixType(getAttributes());
    if ((wanted & QzStatMask::Device) && (type == S_IFCHR || type == S_IFBLK))
        record.setDevice(deviceMajor, deviceMinor);
}

void LinkArchiveItem::setLinkTarget(QzString target) {
    linkTarget = std::move(target);
    // Sets or clears the link flag along with the target, so that an empty target also undoes an
    // earlier link.
    BaseArchiveItem::setFlags(linkTarget.isEmpty() ? 0 : QzItemFlag::Link,
                              linkTarget.isEmpty() ? QzItemFlag::Link : 0);
}
