/*
 * Describes the single entry of a bzip2 file on top of BaseArchiveItem. It adds the method name,
 * the compressed flag set at construction, and a mask that gains the size bit once a size has been
 * set.
 */
#include "formats/BZip2ArchiveItem.h"

#include <iterator>
#include <new>

#include "codec/QzCompressMethod.h"
#include "formats/FormatSupport.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint32_t kCompressedItemFlag = 0x100;

// A null second field just drops the suffix, the others replace it: notes.bz2 becomes notes,
// backup.tbz2 becomes backup.tar.
constexpr qzformat::ExtensionRule kNameRules[] = {{L"bz2", nullptr},
                                                  {L"bz", nullptr},
                                                  {L"bzip2", nullptr},
                                                  {L"tbz2", L".tar"},
                                                  {L"tbz", L".tar"}};

}  // namespace

BZip2ArchiveItem::BZip2ArchiveItem() {
    BaseArchiveItem::setFlags(kCompressedItemFlag, 0);
}

QzPtr<BZip2ArchiveItem> BZip2ArchiveItem::create() {
    return qzMake<BZip2ArchiveItem>();
}

void* BZip2ArchiveItem::getInterface(unsigned int id) {
    return qzAnswerOrBase<BaseArchiveItem, BZip2ArchiveItem>(this, id);
}

wchar_t const* BZip2ArchiveItem::getCompressMethodName(QzString& out, unsigned int) {
    out = QzString(QzCompressMethod::getName(Qz_COMPRESS_BZIP2));
    // The pointer belongs to out and holds only while out lives unchanged.
    return out.c_str();
}

void BZip2ArchiveItem::setSize(uint64_t value) {
    BaseArchiveItem::setSize(value);
    usageMask |= QzStatMask::Size;
}

void SetBZip2ItemData(QzStream* stream, QzArchiveItemUpdate* item) {
    qzformat::setSingleItemData(stream, item, kNameRules, std::size(kNameRules));
}
