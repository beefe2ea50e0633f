// Arbitrary bytes as the entries an authenticity-stamp reader is fed: each
// entry's internal attributes, version made by, CRC-32, external
// attributes, size and extra-field block. No stamp may ever verify or read
// past its field; the sum may not depend on the entries' order; the raw
// stamp is the last field met and its added NUL.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/object/QzBuffer.h"
#include "library/QzRegisterFormats.h"
#include "zip/ZipAV.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtraField.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

constexpr size_t kHead = 16;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::vector<QzPtr<ZipArchiveItem>> items;
    uint32_t lastField = 0;
    bool fieldMet = false;
    while (size >= kHead && items.size() < 64) {
        QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setInternalAttributes(qzLoadUINT16(data));
        item->setVersionCreatedBy(qzLoadUINT16(data + 2));
        item->setCheckSum(qzLoadUINT32(data + 4));
        item->setAttributes(qzLoadUINT32(data + 8));
        item->setSize(qzLoadUINT16(data + 12));
        size_t extra = qzLoadUINT16(data + 14);
        data += kHead;
        size -= kHead;
        if (extra > size) extra = size;
        if (extra) item->setExtraData(data, static_cast<uint32_t>(extra));
        uint32_t fieldSize = 0;
        if (qzGetExtraFieldData(ZipAV::kFieldId, fieldSize, item->getExtraData(),
                                item->getExtraSize(), 2)) {
            lastField = fieldSize;
            fieldMet = true;
        }
        data += extra;
        size -= extra;
        items.push_back(item);
    }
    ZipAV forward;
    for (auto& item : items)
        forward.processItem(item.get());
    require(!forward.verify());
    QzString a, b, c;
    require(!forward.getInfo(a, b, c));
    QzBuffer raw;
    forward.getRawData(raw);
    require(raw.getSize() == (fieldMet ? lastField + 1 : 0));
    if (fieldMet) require(raw.getData()[lastField] == 0);
    for (auto& item : items)
        (void)forward.needAVHash(item.get());

    ZipAV backward;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        backward.processItem(it->get());
    require(backward.getRunningSum() == forward.getRunningSum());
    require(backward.isPresent() == forward.isPresent());
    return 0;
}
