/*
 * Walks, measures, copies and rebuilds extra-field block lists on plain byte ranges.
 * qzParseExtraField reads the headers for the lookup, size and copy loops, which share one rule:
 * left counts the unread bytes, the parser takes off the header and the caller takes off the data.
 * qzAddExtraField and qzAppendExtraField measure what they keep, have grownLength check the new
 * total, then allocate and fill the list. qzDelExtraField finds its block by lookup and closes the
 * gap with qzCopyExtraField in the same buffer.
 */
#include "zip/ZipExtraField.h"

#include <cstring>

#include "foundation/object/QzBuffer.h"

namespace {

bool validWidth(unsigned int width) noexcept {
    return width == 2 || width == 4;
}

// Header bytes of a block: the id and the size field.
uint32_t headerSize(unsigned int width) noexcept {
    return 2 + width;
}

// Writes a block header at p; the pointer behind it.
unsigned char* storeHeader(unsigned char* p, uint16_t id, uint32_t size, unsigned int width) {
    qzStoreUINT16(p, id);
    if (width == 2)
        qzStoreUINT16(p + 2, static_cast<uint16_t>(size));
    else
        qzStoreUINT32(p + 2, size);
    return p + headerSize(width);
}

// The length a list would have with one more block, or false when that is
// refused: width 2 limits data and list to 65535 bytes, and no list may pass
// 32 bits.
bool grownLength(uint32_t keep, uint32_t size, unsigned int width, uint32_t& total) {
    // Summed in 64 bits, as a size near 4 GiB would wrap in 32. With width 2 and nothing kept,
    // 65531 data bytes make 65535 and pass; 65532 make 65536 and are refused, with total left
    // untouched.
    uint64_t const wanted = uint64_t{keep} + headerSize(width) + size;
    if (width == 2 && (size > kMaxExtraField16 || wanted > kMaxExtraField16)) return false;
    if (wanted > UINT32_MAX) return false;
    total = static_cast<uint32_t>(wanted);
    return true;
}

}  // namespace

unsigned char const* qzParseExtraField(unsigned char const* block, uint16_t& id, uint32_t& size,
                                       uint32_t& left, unsigned int width) {
    if (!block || !validWidth(width)) return nullptr;
    uint32_t const header = headerSize(width);
    if (left < header) return nullptr;
    // The header comes off first, so size is compared with the bytes behind it: with left 10 and
    // width 2, 6 data bytes fit and 7 do not.
    left -= header;
    id = qzLoadUINT16(block);
    size = width == 2 ? qzLoadUINT16(block + 2) : qzLoadUINT32(block + 2);
    if (size > left) return nullptr;
    return block + header;
}

unsigned char const* qzGetNextExtraField(unsigned char const* block, uint32_t& left,
                                         unsigned int width) {
    uint16_t id = 0;
    uint32_t size = 0;
    unsigned char const* data = qzParseExtraField(block, id, size, left, width);
    if (!data) return nullptr;
    left -= size;
    return data + size;
}

unsigned char const* qzGetExtraFieldData(uint16_t id, uint32_t& size, unsigned char const* list,
                                         uint32_t length, unsigned int width) {
    if (!list || length == 0 || !validWidth(width)) return nullptr;
    uint32_t left = length;
    unsigned char const* block = list;
    while (left >= headerSize(width)) {
        uint16_t blockId = 0;
        uint32_t blockSize = 0;
        unsigned char const* data = qzParseExtraField(block, blockId, blockSize, left, width);
        if (!data) return nullptr;
        left -= blockSize;
        if (blockId == id) {
            size = blockSize;
            return data;
        }
        if (left == 0) return nullptr;
        block = data + blockSize;
    }
    return nullptr;
}

uint32_t qzGetExtraFieldSize(unsigned char const* list, uint16_t const* skip, uint32_t length,
                             unsigned int width) {
    if (!list || !validWidth(width)) return 0;
    uint32_t total = 0;
    uint32_t left = length;
    uint16_t id = 0;
    uint32_t size = 0;
    // Every counted block lies inside the list, so total never passes length.
    for (unsigned char const* data = qzParseExtraField(list, id, size, left, width); data;
         data = qzParseExtraField(data + size, id, size, left, width)) {
        if (!skip || id != *skip) total += headerSize(width) + size;
        left -= size;
        if (left == 0) break;
    }
    return total;
}

uint32_t qzCopyExtraField(unsigned char* destination, unsigned char const* source,
                          uint16_t const* skip, uint32_t capacity, uint32_t length,
                          unsigned int width) {
    if (!destination || !source || !validWidth(width)) return 0;
    uint32_t const header = headerSize(width);
    uint32_t written = 0;
    uint32_t left = length;
    uint16_t id = 0;
    uint32_t size = 0;
    // In place the write position never passes the read position, and each
    // block's header is read before anything is written over it.
    for (unsigned char const* data = qzParseExtraField(source, id, size, left, width); data;
         data = qzParseExtraField(data + size, id, size, left, width)) {
        if (!skip || id != *skip) {
            // Stops at the first kept block that does not fit, even if a later one would, so the
            // result holds the kept blocks in order without gaps.
            if (uint64_t{written} + header + size > capacity) break;
            // In place the new header ends no later than the block's data begins, so the data is
            // still whole when memmove takes it; the two data ranges may overlap.
            unsigned char* out = storeHeader(destination + written, id, size, width);
            if (size) std::memmove(out, data, size);
            written += header + size;
        }
        left -= size;
        if (left == 0) break;
    }
    return written;
}

QzBuffer qzAddExtraField(unsigned char const* list, uint32_t length, uint16_t id, uint32_t size,
                         void const* data, uint32_t& newLength, unsigned int width) {
    QzBuffer result;
    if (!data || !validWidth(width)) return result;
    // Passing &id leaves out every older block with that id, so the new one replaces them. From a
    // 20-byte list with a 12-byte block of that id, 8 bytes are kept; 4 new data bytes with width
    // 2 make 8 + 4 + 4 = 16.
    uint32_t const keep = qzGetExtraFieldSize(list, &id, length, width);
    uint32_t total = 0;
    if (!grownLength(keep, size, width, total)) return result;
    auto* out = static_cast<unsigned char*>(result.allocate(total, false));
    if (keep != 0 && qzCopyExtraField(out, list, &id, keep, length, width) != keep) {
        result.release();
        return result;
    }
    unsigned char* blockData = storeHeader(out + keep, id, size, width);
    if (size) std::memcpy(blockData, data, size);
    newLength = total;
    return result;
}

// An older block with the same id stays in front, and qzGetExtraFieldData, which takes the first
// match, goes on finding that one.
QzBuffer qzAppendExtraField(unsigned char const* list, uint32_t length, uint16_t id, uint32_t size,
                            void const* data, uint32_t& newLength, unsigned int width) {
    QzBuffer result;
    if (!data || !validWidth(width)) return result;
    // The well-formed part is a prefix of the list: copied as it stands.
    uint32_t const keep = qzGetExtraFieldSize(list, nullptr, length, width);
    uint32_t total = 0;
    if (!grownLength(keep, size, width, total)) return result;
    auto* out = static_cast<unsigned char*>(result.allocate(total, false));
    newLength = total;
    if (keep) std::memcpy(out, list, keep);
    unsigned char* blockData = storeHeader(out + keep, id, size, width);
    if (size) std::memcpy(blockData, data, size);
    return result;
}

uint32_t qzDelExtraField(unsigned char* list, uint16_t id, uint32_t length, unsigned int width) {
    if (!list || !validWidth(width)) return 0;
    uint32_t size = 0;
    unsigned char const* data = qzGetExtraFieldData(id, size, list, length, width);
    if (!data) return qzGetExtraFieldSize(list, nullptr, length, width);
    // Steps back from the data to the block's header: behind one 8-byte block with width 2, the
    // data lies at 12 and offset is 8. The blocks before it stay where they are.
    uint32_t const offset = static_cast<uint32_t>(data - list) - headerSize(width);
    unsigned char* from = list + offset;
    uint32_t const rest = length - offset;
    // The first block met is the match itself, so later blocks slide down over it; further matches
    // and a malformed tail are dropped on the way.
    return offset + qzCopyExtraField(from, from, &id, rest, rest, width);
}
