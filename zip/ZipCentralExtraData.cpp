#include "zip/ZipCentralExtraData.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtraField.h"

namespace {

constexpr unsigned int kWidth = 4;
// The block grows by reads of at most this much.
constexpr uint32_t kReadStep = 0x10000;

}  // namespace

void* ZipCentralExtraData::getInterface(unsigned int id) {
    return qzAnswer<QzZipCentralExtraData, QzPersistMemory>(this, id);
}

unsigned char const* ZipCentralExtraData::getExtraData() const {
    return used ? block.getData() : nullptr;
}

unsigned char const* ZipCentralExtraData::parseExtraField(unsigned char const* field, uint16_t& id,
                                                          uint32_t& size,
                                                          uint32_t& remaining) const {
    if (!field) return nullptr;
    return qzParseExtraField(field, id, size, remaining, kWidth);
}

void ZipCentralExtraData::adopt(QzBuffer&& built, uint32_t length) {
    if (built.isEmpty()) throw QzException(QzZipErr::ExtraFieldFull);
    block = std::move(built);
    used = length;
}

void ZipCentralExtraData::addExtraField(uint16_t id, unsigned char const* data, uint32_t size) {
    if (!data) throw QzException(QzZipErr::ExtraFieldFull);
    uint32_t length = 0;
    QzBuffer built = qzAddExtraField(getExtraData(), used, id, size, data, length, kWidth);
    adopt(std::move(built), length);
}

void ZipCentralExtraData::appendExtraField(uint16_t id, unsigned char const* data, uint32_t size) {
    if (!data) throw QzException(QzZipErr::ExtraFieldFull);
    uint32_t length = 0;
    QzBuffer built = qzAppendExtraField(getExtraData(), used, id, size, data, length, kWidth);
    adopt(std::move(built), length);
}

void ZipCentralExtraData::delExtraField(uint16_t id) {
    uint32_t size = 0;
    if (!used || !qzGetExtraFieldData(id, size, block.getData(), used, kWidth)) return;
    used = qzDelExtraField(block.getData(), id, used, kWidth);
}

unsigned int ZipCentralExtraData::sizeMax(unsigned int) const {
    return used;
}

unsigned int ZipCentralExtraData::load(void const* data, unsigned int size, unsigned int) {
    if (!data || size == 0) {
        block.release();
        used = 0;
        return size;
    }
    block.assign(data, size);
    used = size;
    return size;
}

unsigned int ZipCentralExtraData::save(void* out, unsigned int capacity, unsigned int) const {
    if (out && used && used <= capacity) std::memcpy(out, block.getData(), used);
    return used;
}

uint32_t ZipCentralExtraData::read(QzStream* stream, uint32_t size) {
    if (!stream || size == 0) throw QzException(QzErr::InvalidArgument);
    QzBuffer grown;
    uint32_t got = 0;
    // Invariant: grown holds got bytes read and room for at least one more.
    grown.allocate(std::min(size, kReadStep), false);
    while (got < size) {
        if (got == grown.getSize()) {
            auto const next = static_cast<uint32_t>(std::min<uint64_t>(size, uint64_t{got} * 2));
            QzBuffer larger;
            larger.allocate(next, false);
            std::memcpy(larger.getData(), grown.getData(), got);
            grown = std::move(larger);
        }
        uint32_t const n = stream->read(grown.getData() + got, grown.getSize() - got);
        if (n == 0) break;
        got += n;
    }
    if (got == 0) {
        block.release();
    } else {
        block = std::move(grown);
    }
    used = got;
    return got;
}

uint32_t ZipCentralExtraData::write(QzStream* stream) const {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    if (used == 0) return 0;
    unsigned char head[kHeadSize];
    qzStoreUINT32(qzStoreUINT32(head, kSignature), used);
    uint32_t const headWritten = stream->write(head, kHeadSize);
    return headWritten + stream->write(block.getData(), used);
}
