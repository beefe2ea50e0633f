/*
 * Describes the single item of a .Z file, using only the status record of the file's stream and no
 * decoded data. setLZWItemData fills in the name, compressed size, attributes and dates but not
 * the size; a later setSize stores that and adds its bit to the usage mask.
 */
#include "formats/CompressLZWArchiveItem.h"

#include <new>

#include "formats/FormatSupport.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint32_t kCompressedItemFlag = 0x100;
constexpr qzformat::ExtensionRule kNameRules[] = {{L"z", nullptr}};

}  // namespace

CompressLZWArchiveItem::CompressLZWArchiveItem() {
    BaseArchiveItem::setFlags(kCompressedItemFlag, 0);
}

QzPtr<CompressLZWArchiveItem> CompressLZWArchiveItem::create() {
    return qzMake<CompressLZWArchiveItem>();
}

wchar_t const* CompressLZWArchiveItem::getCompressMethodName(QzString& out, unsigned int) {
    out = QzString(L"compress");
    // The pointer refers to the text held by out, so it is valid only while out lives unchanged.
    return out.c_str();
}

void CompressLZWArchiveItem::setSize(uint64_t value) {
    BaseArchiveItem::setSize(value);
    usageMask |= QzStatMask::Size;
}

void setLZWItemData(QzStream* stream, QzArchiveItemUpdate* item) {
    if (!stream || !item) throw QzException(QzErr::InvalidArgument);
    QzStat status;
    status.setUsageMask(0xffff);
    stream->getStat(&status);
    QzString const name = qzformat::singleItemName(status, kNameRules, 1);
    item->setName(name.c_str());
    // A stream that does not report its length gives a compressed size of 0.
    item->setCompressSize((status.getUsageMask() & QzStatMask::Size) ? status.getSize() : 0);
    item->setAttributes(status.getAttributes());
    item->setDate(status.getModifyDate(), Qz_DATE_MODIFY);
    item->setDate(status.getAccessDate(), Qz_DATE_ACCESS);
    item->setDate(status.getCreateDate(), Qz_DATE_CREATE);
}
