#pragma once
// Extra-field block lists: runs of tagged blocks (u16 id, a size field, the
// data) laid end to end with no count or terminator. Headers and the extra
// data of an entry use 2-byte size fields; the archive extra data record uses
// 4-byte ones. Every function takes that width last and fails (null or 0) for
// any width but 2 or 4.
//
// The well-formed part of a list runs from its start to the first block whose
// header or data does not fit in what is left; readers ignore what lies behind
// it and the functions that rebuild a list drop it. No function reads outside
// [list, list + length).
#include <cstdint>

#include "foundation/object/QzBuffer.h"

namespace QzExtraId {
constexpr uint16_t Zip64 = 0x0001;
constexpr uint16_t Ntfs = 0x000a;
constexpr uint16_t Unix = 0x000d;
constexpr uint16_t SignerStore = 0x0014;
constexpr uint16_t FileSignature = 0x0015;
constexpr uint16_t CentralSignature = 0x0016;
constexpr uint16_t StrongEncryption = 0x0017;
constexpr uint16_t InfoZipTime = 0x5455;
constexpr uint16_t InfoZipUnix1 = 0x5855;
constexpr uint16_t InfoZipUnix2 = 0x7855;
constexpr uint16_t UnicodeComment = 0x6375;
constexpr uint16_t UnicodePath = 0x7075;
constexpr uint16_t WinZipAes = 0x9901;
}  // namespace QzExtraId

// The largest list a 16-bit extra-length field can announce.
constexpr uint32_t kMaxExtraField16 = 0xFFFF;

// One block: reads its header and returns its data, or null when the header
// does not fit in left or the data is larger than what follows the header.
// left loses the header size even when the data does not fit; the walker
// subtracts the data size itself before parsing the next block at data + size.
unsigned char const* qzParseExtraField(unsigned char const* block, uint16_t& id, uint32_t& size,
                                       uint32_t& left, unsigned int width);
// Calls f(id, data, size) for each well-formed block of the list, in order,
// stopping at the first one that does not fit.
template <class F>
void qzForEachExtraField(unsigned char const* list, uint32_t length, unsigned int width, F&& f) {
    uint32_t left = length;
    uint16_t id = 0;
    uint32_t size = 0;
    for (unsigned char const* data = qzParseExtraField(list, id, size, left, width); data;
         data = qzParseExtraField(data + size, id, size, left, width)) {
        f(id, data, size);
        left -= size;
        if (left == 0) break;
    }
}
// As qzParseExtraField, and past the data too: the next block, or null.
unsigned char const* qzGetNextExtraField(unsigned char const* block, uint32_t& left,
                                         unsigned int width);
// The data of the first block with that id, its size in size; null when no
// well-formed block has it.
unsigned char const* qzGetExtraFieldData(uint16_t id, uint32_t& size, unsigned char const* list,
                                         uint32_t length, unsigned int width);
// Bytes of the well-formed blocks, those with id *skip left out when skip is
// given.
uint32_t qzGetExtraFieldSize(unsigned char const* list, uint16_t const* skip, uint32_t length,
                             unsigned int width);
// Copies the well-formed blocks of source, those with id *skip left out, as
// long as each whole block fits in capacity; the bytes written. destination
// may be source itself (or lie anywhere before it in the same buffer).
uint32_t qzCopyExtraField(unsigned char* destination, unsigned char const* source,
                          uint16_t const* skip, uint32_t capacity, uint32_t length,
                          unsigned int width);
// A new list: the other blocks in their order, then one block with id and
// data. Empty when data is null, or with width 2 when the data or the list
// would pass 65535 bytes. newLength receives the new list's length. Out of
// memory throws 101.
QzBuffer qzAddExtraField(unsigned char const* list, uint32_t length, uint16_t id, uint32_t size,
                         void const* data, uint32_t& newLength, unsigned int width);
// A new list: every well-formed block kept, one more block at the end. The
// same refusals as qzAddExtraField.
QzBuffer qzAppendExtraField(unsigned char const* list, uint32_t length, uint16_t id, uint32_t size,
                            void const* data, uint32_t& newLength, unsigned int width);
// Removes every block with id in place; the new length. Without a match the
// buffer is left as it is and the length of its well-formed part returned.
uint32_t qzDelExtraField(unsigned char* list, uint16_t id, uint32_t length, unsigned int width);
