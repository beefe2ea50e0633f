/*
 * Answers questions about one RAR entry from its stored method, checksum and link fields. Unlike
 * an entry that derives its link kind from the mode, this one stores it: setLink writes kind,
 * target and link flag together, and getLinkInfo and getStat rely on their agreeing.
 */
#include "formats/RarArchiveItem.h"

#include <new>

#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr auto kNoMethodNumber = static_cast<Qz_COMPRESS_METHOD>(255);
constexpr unsigned int kUsage = 0x17006B;
constexpr unsigned int kCheckSumBit = 0x10000;

}  // namespace

QzPtr<RarArchiveItem> RarArchiveItem::create() {
    return qzMake<RarArchiveItem>();
}

void* RarArchiveItem::getInterface(unsigned int id) {
    return qzAnswerOrBase<BaseArchiveItem, RarArchiveItem, QzSHLink>(this, id);
}

// Only method 0 has a number of its own here; every other method answers 255 and is told apart by
// its name.
Qz_COMPRESS_METHOD RarArchiveItem::getCompressMethodID() {
    return method == 0 ? Qz_COMPRESS_STORE : kNoMethodNumber;
}

wchar_t const* RarArchiveItem::getCompressMethodName(QzString& out, unsigned int) {
    out = QzString(L"RAR");
    if (method != 0) {
        // The low byte of method is used as a character code, not as a number: 0x33 gives "RAR 3",
        // while method 0 stays plain "RAR".
        wchar_t const level[] = {L' ', static_cast<wchar_t>(method & 0xFF), L'\0'};
        out.append(level);
    }
    return out;
}

// A crc of 0 counts as no checksum, and the mask drops from 0x17006B to 0x16006B.
unsigned int RarArchiveItem::getUsageMask() {
    return crc != 0 ? kUsage : (kUsage & ~kCheckSumBit);
}

void RarArchiveItem::setLink(unsigned int kind, wchar_t const* target) {
    // A null or empty target overrides the kind passed in, so a link kind is never stored without
    // a target.
    linkKind = target && *target ? kind : Qz_LINK_NONE;
    linkTarget = QzString(linkKind != Qz_LINK_NONE ? target : L"");
    BaseArchiveItem::setFlags(linkKind != Qz_LINK_NONE ? QzItemFlag::Link : 0,
                              linkKind != Qz_LINK_NONE ? 0 : QzItemFlag::Link);
}

void RarArchiveItem::getStat(QzStat& status, unsigned short flags, QzArchiveFolder* folder) {
    // Taken before the base call because the same mask is written again below.
    uint16_t const wanted = status.getUsageMask();
    BaseArchiveItem::getStat(status, flags, folder);
    if ((wanted & QzStatMask::Attributes) && modeDerived)
        status.setUsageMask(static_cast<uint16_t>(status.getUsageMask() | QzStatMask::ModeDerived));
    // Only a symbolic link's target is a file-system link name; a hard
    // link's is an entry, resolved through getLinkedItem.
    if ((wanted & QzStatMask::LinkName) && linkKind == Qz_LINK_SYMBOLIC)
        status.setLinkName(linkTarget.c_str(), QZ_COUNT_ALL);
}

unsigned int RarArchiveItem::getLinkInfo(QzString& target) {
    // Without a link the caller's string is left untouched, so the returned kind has to be looked
    // at first.
    if (linkKind != Qz_LINK_NONE) target = linkTarget;
    return linkKind;
}

QzArchiveItem* RarArchiveItem::getLinkedItem(unsigned int flags) {
    return SHLink::linkedItemOf(this, flags);
}
