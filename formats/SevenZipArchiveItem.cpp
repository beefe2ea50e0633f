/*
 * Answers the archive layer's questions about one entry from values that the directory load stores
 * through the setters. Compression and encryption names both come from a single method text, cut
 * at its first blank. Whether the entry is a link depends on two stored values together, the link
 * target and the Unix mode in the upper half of the attributes, so an answer is settled only once
 * both are set. Requests not handled here go to the base item.
 */
#include "formats/SevenZipArchiveItem.h"

#include <new>

#include "codec/QzCompressMethod.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr auto kNoMethodNumber = static_cast<Qz_COMPRESS_METHOD>(255);
constexpr uint32_t kTypeMask = 0xF000u;
constexpr uint32_t kTypeSymlink = 0xA000u;

}  // namespace

QzPtr<SevenZipArchiveItem> SevenZipArchiveItem::create() {
    return qzMake<SevenZipArchiveItem>();
}

void* SevenZipArchiveItem::getInterface(unsigned int id) {
    return qzAnswerOrBase<BaseArchiveItem, SevenZipArchiveItem, QzSHLink>(this, id);
}

Qz_COMPRESS_METHOD SevenZipArchiveItem::getCompressMethodID() {
    return kNoMethodNumber;
}

wchar_t const* SevenZipArchiveItem::getCompressMethodName(QzString& out, unsigned int) {
    if (methodText.isEmpty()) {
        out = QzCompressMethod::getName(Qz_COMPRESS_STORE);
        return out;
    }
    // For "AB CD" blank is 2 and "AB" is copied; without a blank it is negative and the whole text
    // is taken.
    int const blank = QzString::indexOf(methodText.c_str(), L' ');
    out = QzString();
    out.append(methodText.c_str(), blank < 0 ? methodText.length() : static_cast<unsigned>(blank));
    return out;
}

wchar_t const* SevenZipArchiveItem::getEncryptMethodName(QzString& out, unsigned int) {
    if (!(getFlags() & QzItemFlag::Encrypted)) return out;
    int const blank = QzString::indexOf(methodText.c_str(), L' ');
    if (blank >= 0) out.append(methodText.c_str() + blank + 1);
    return out;
}

QzDate SevenZipArchiveItem::getDate(Qz_DATE_TYPE type) {
    switch (type) {
        case Qz_DATE_ACCESS:
            return accessDate;
        case Qz_DATE_CREATE:
            return createDate;
        default:
            return BaseArchiveItem::getDate(type);
    }
}

void SevenZipArchiveItem::setDate(QzDate const& date, Qz_DATE_TYPE type) {
    switch (type) {
        case Qz_DATE_ACCESS:
            accessDate = date;
            // getUsageMask's fixed bits 0x1E006B leave out 0x4 and 0x10, so these bits alone tell
            // a caller that the date was set.
            usageBits |= kAccessDateSet;
            break;
        case Qz_DATE_CREATE:
            createDate = date;
            usageBits |= kCreateDateSet;
            break;
        default:
            BaseArchiveItem::setDate(date, type);
            break;
    }
}

void SevenZipArchiveItem::getStat(QzStat& status, unsigned short flags, QzArchiveFolder* folder) {
    // Kept before the base call, which works on the same status, so the tests below see the
    // caller's request.
    uint16_t const wanted = status.getUsageMask();
    BaseArchiveItem::getStat(status, flags, folder);
    if ((wanted & QzStatMask::Attributes) && modeDerived)
        status.setUsageMask(static_cast<uint16_t>(status.getUsageMask() | QzStatMask::ModeDerived));
    if ((wanted & QzStatMask::LinkName) && isLink() == Qz_LINK_SYMBOLIC)
        status.setLinkName(linkTarget.c_str(), QZ_COUNT_ALL);
}

unsigned int SevenZipArchiveItem::isLink() {
    if (linkTarget.isEmpty()) return Qz_LINK_NONE;
    // Attributes 0xA1FF0000 give 0xA1FF after the shift and 0xA000 under the mask, a symbolic
    // link; 0x81A40000 gives 0x8000, none.
    return ((getAttributes() >> 16) & kTypeMask) == kTypeSymlink ? Qz_LINK_SYMBOLIC : Qz_LINK_NONE;
}

unsigned int SevenZipArchiveItem::getLinkInfo(QzString& target) {
    unsigned int const kind = isLink();
    if (kind != Qz_LINK_NONE) target = linkTarget;
    return kind;
}

QzArchiveItem* SevenZipArchiveItem::getLinkedItem(unsigned int flags) {
    return SHLink::linkedItemOf(this, flags);
}
