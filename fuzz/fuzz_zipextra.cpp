// Arbitrary bytes as an extra-field block list, in both widths: the first
// byte picks the width and an id, the rest is the list. Every walk must stay
// inside the list; what the rebuilding functions give must be well-formed
// and agree with the measurements. The bytes also go through a ZIP entry's
// extra-data members and the readers of its methods and links.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "library/QzRegisterFormats.h"
#include "zip/ZipArchiveItem.h"
#include "zip/ZipExtraField.h"

namespace {

// Cross-checks the extra-field functions against one another, aborting at the first disagreement.
// The entry point takes a width and an id from the first byte, then passes the remaining bytes to
// exerciseList and after it to exerciseItem. In exerciseList, walk adds up the blocks by itself as
// the yardstick for the library's measurements. In exerciseItem, the catch blocks accept only
// listed codes. An abort is no exception, so no handler can swallow a failed check.
void require(bool ok) {
    if (!ok) std::abort();
}

// Walks the list as every reader does; the bytes of well-formed blocks.
uint32_t walk(unsigned char const* list, uint32_t length, unsigned int width) {
    uint32_t left = length;
    uint32_t total = 0;
    uint16_t id = 0;
    uint32_t size = 0;
    // Only the payload is taken off left here, not the 2 + width header bytes, while total counts
    // both: a 3-byte payload adds 7 at width 2 and 9 at width 4.
    for (unsigned char const* data = qzParseExtraField(list, id, size, left, width); data;
         data = qzParseExtraField(data + size, id, size, left, width)) {
        require(data >= list && data + size <= list + length);
        total += 2 + width + size;
        left -= size;
        // Ends on an exactly used-up list, before the parser is called again at its end.
        if (left == 0) break;
    }
    return total;
}

void exerciseList(std::vector<unsigned char> list, uint16_t id, unsigned int width) {
    auto const length = static_cast<uint32_t>(list.size());
    // An empty list goes in as null with length 0, so that case is exercised too.
    unsigned char const* p = list.empty() ? nullptr : list.data();
    uint32_t const wellFormed = qzGetExtraFieldSize(p, nullptr, length, width);
    require(wellFormed == walk(p, length, width));
    require(wellFormed <= length);
    // Given an id, the measure leaves out that id's blocks, so it can at most equal the full one.
    uint32_t const others = qzGetExtraFieldSize(p, &id, length, width);
    require(others <= wellFormed);

    uint32_t size = 0;
    if (unsigned char const* data = qzGetExtraFieldData(id, size, p, length, width))
        require(data >= p && data + size <= p + length);

    uint32_t newLength = 0;
    static unsigned char const payload[3] = {1, 2, 3};
    // Adding replaces: the new block stands in for those with the same id. With 10 bytes of other
    // blocks at width 2, the result is 10 + 2 + 2 + 3 = 17. An empty buffer counts as a refusal
    // and is not checked.
    QzBuffer added = qzAddExtraField(p, length, id, sizeof payload, payload, newLength, width);
    if (!added.isEmpty()) {
        require(newLength == others + 2 + width + 3);
        require(walk(added.getData(), newLength, width) == newLength);
    }
    // Appending keeps blocks of the same id, so the sum starts from wellFormed instead of others.
    QzBuffer appended =
        qzAppendExtraField(p, length, id, sizeof payload, payload, newLength, width);
    if (!appended.isEmpty()) require(newLength == wellFormed + 2 + width + 3);

    std::vector<unsigned char> copy(list);
    // The extra byte keeps out.data() usable when the list is empty.
    std::vector<unsigned char> out(length + 1);
    uint32_t const copied = qzCopyExtraField(out.data(), p, &id, length, length, width);
    require(copied == others);
    if (!copy.empty()) {
        // Deletion works in place, hence the separate copy. Afterwards the id must not be found at
        // all, even if the list held it several times.
        uint32_t const left = qzDelExtraField(copy.data(), id, length, width);
        require(left <= wellFormed);
        require(walk(copy.data(), left, width) == left);
        uint32_t rest = 0;
        require(qzGetExtraFieldData(id, rest, copy.data(), left, width) == nullptr);
    }
}

void exerciseItem(unsigned char const* data, uint32_t size, uint16_t id) {
    if (size > kMaxExtraField16) return;
    QzPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setExtraData(data, size);
    item->setAttributes(0xA1FF0800);
    item->setGeneralFlags(static_cast<uint16_t>(id & 0x41));
    // The caller repeats the first byte in both halves of id, so 0x100 mirrors bit 0: method 99
    // comes exactly with general flag bit 0.
    item->setStoredMethod((id & 0x100) ? 99 : 8);
    item->resetFlags();
    try {
        unsigned int bits = 0, flags = 0;
        item->getEncryptMethod(&bits, &flags);
    } catch (QzException const& e) {
        require(e.code == 1102);
    }
    item->getCompressMethodID();
    item->isCRC32Valid();
    item->isLink();
    QzString target;
    item->getLinkInfo(target);
    item->getSignatureCount();
    // Entries of no reader: every record loads or throws its code.
    try {
        item->isSignedBy(nullptr, id);
    } catch (QzException const& e) {
        require(e.code == 104 || e.code == 1111);
    }
    try {
        item->certificateIterator();
        // Reached only if the call returns, so it must throw, and with code 103.
        require(false);
    } catch (QzException const& e) {
        require(e.code == 103);
    }
    // The index runs from 0 to 3 without regard to the signature count, so missing signatures are
    // asked for as well.
    item->setSignatureStatus(id & 3, 0x01);
    try {
        unsigned short status = 0;
        item->getSignature(id & 3, nullptr, &status);
    } catch (QzException const& e) {
        require(e.code == 1111);
    }
    item->removeSignature(id & 3);
    try {
        item->appendExtraField(id, "x", 1);
    } catch (QzException const& e) {
        require(e.code == 1109);
    }
    item->delExtraField(id);
    // After the append and the deletion the entry's list must consist of whole blocks, with no
    // stray bytes behind them. Entries use width 2 whatever the input chose.
    require(walk(item->getExtraData(), item->getExtraSize(), 2) == item->getExtraSize());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    qzInitLocale(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 1 || size > 0x20000) return 0;
    // A first byte of 0x81 gives width 4 and id 1 for the list, while the entry gets id 0x8181.
    unsigned int const width = (data[0] & 0x80) ? 4 : 2;
    uint16_t const id = static_cast<uint16_t>(data[0] & 0x7F);
    std::vector<unsigned char> list(data + 1, data + size);
    exerciseList(list, id, width);
    exerciseItem(list.empty() ? nullptr : list.data(), static_cast<uint32_t>(list.size()),
                 static_cast<uint16_t>(data[0] | (data[0] << 8)));
    return 0;
}
