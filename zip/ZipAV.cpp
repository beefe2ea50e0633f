#include "zip/ZipAV.h"

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtraField.h"

namespace {

// Version made by: up to 255 means host system 0.
constexpr uint16_t kHighestDosVersion = 255;
// The version made by whose small entries carry no data checksum.
constexpr uint16_t kShortEntryVersion = 20;
constexpr uint64_t kShortEntrySize = 16;
// The deciphered stamp: 4 bytes, the check value, the stamp number, then a
// text of at least its NUL.
constexpr uint32_t kShortestStamp = 13;

bool takesPart(ZipArchiveItem* item) {
    return (item->getInternalAttributes() & (ZipAV::kMarked | ZipAV::kChecksummed)) != 0 &&
           item->getVersionCreatedBy() <= kHighestDosVersion;
}

}  // namespace

void ZipAV::reset() noexcept {
    stampBytes.release();
    fieldCount = 0;
    runningSum = 0;
    stamped = false;
}

void ZipAV::processItem(ZipArchiveItem* item) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    uint32_t size = 0;
    if (unsigned char const* field =
            qzGetExtraFieldData(kFieldId, size, item->getExtraData(), item->getExtraSize(), 2)) {
        ++fieldCount;
        auto* copy = static_cast<unsigned char*>(stampBytes.allocate(size + 1, true));
        for (uint32_t i = 0; i < size; ++i)
            copy[i] = field[i];
    }
    runningSum += item->getCheckSum();
    if (takesPart(item)) {
        runningSum += (item->getInternalAttributes() & kChecksummed) ? item->getRawAttributes()
                                                                     : item->getHeaderDosDateTime();
        stamped = true;
    } else {
        runningSum += item->getRawAttributes();
    }
}

bool ZipAV::verify() noexcept {
    // Deciphering needs the scheme's key offset and its validation
    // constants, which are not known: no stamp ever counts as verified.
    return false;
}

bool ZipAV::isWellFormed() const noexcept {
    if (fieldCount != 1 && !stamped) return false;
    return stampBytes.getSize() > kShortestStamp;
}

bool ZipAV::getInfo(QzString& first, QzString& code, QzString& second) const {
    first.truncate(0);
    code.truncate(0);
    second.truncate(0);
    return false;
}

void ZipAV::getRawData(QzBuffer& out) const {
    if (stampBytes.isEmpty()) {
        out.release();
        return;
    }
    out.assign(stampBytes.getData(), stampBytes.getSize());
}

bool ZipAV::needAVHash(ZipArchiveItem* item) const {
    if (!item) throw QzException(QzErr::InvalidArgument);
    if (fieldCount != 1 || !(item->getInternalAttributes() & kChecksummed) ||
        item->getVersionCreatedBy() > kHighestDosVersion)
        return false;
    if (item->getVersionCreatedBy() == kShortEntryVersion && item->getSize() < kShortEntrySize)
        return item->getSize() == 0;
    return true;
}
