/*
 * Makes compression profiles and turns them into a flat memory record and back. save asks sizeMax
 * for the record's size, checks the buffer against it and writes the fields in the order in which
 * load reads them, so the three have to change together. Arguments or records that cannot be used
 * are reported by throwing QzException.
 */
#include "archive/CompressProfile.h"

#include <limits>
#include <new>

#include "archive/RecordFields.h"
#include "foundation/QzBuffer.h"
#include "foundation/QzErrors.h"
#include "foundation/QzException.h"

namespace {

constexpr uint16_t kVersion = 1;
// Version, the two text lengths and the filter count.
constexpr uint64_t kFixedBytes = 2 + 2 + 2 + 2;

}  // namespace

QzPtr<CompressProfile> CompressProfile::create() {
    auto* const profile = new (std::nothrow) CompressProfile();
    if (!profile) throw QzException(QzErr::OutOfMemory);
    return QzPtr<CompressProfile>(profile);
}

QzPtr<QzCompressProfile> qzCreateCompressProfile() {
    return CompressProfile::create();
}

void* CompressProfile::getInterface(unsigned int id) {
    if (id == QzIid::CompressProfile) return static_cast<QzCompressProfile*>(this);
    if (id == QzIid::PersistMemory) return static_cast<QzPersistMemory*>(this);
    return nullptr;
}

unsigned int CompressProfile::sizeMax(unsigned int flags) const {
    // text16Size counts a text's 2-byte length field, which kFixedBytes already holds, hence the -
    // 2: a three-letter name, 8 bytes with its length, adds 6. The sum is 64-bit, so the limit
    // check below sees it before it is narrowed.
    uint64_t const size = kFixedBytes + (qzrecord::text16Size(name) - 2) +
                          (qzrecord::text16Size(description) - 2) + method.sizeMax(flags);
    if (size > std::numeric_limits<unsigned int>::max()) throw QzException(QzErr::InvalidArgument);
    return static_cast<unsigned int>(size);
}

unsigned int CompressProfile::save(void* buffer, unsigned int size, unsigned int flags) const {
    if (!buffer || size == 0) throw QzException(QzErr::MissingObject);
    unsigned int const needed = sizeMax(flags);
    if (size < needed) throw QzException(QzErr::InvalidArgument);
    // Texts that do not fit their length field are refused before anything
    // is written.
    if (qzrecord::text16Size(name) - 2 > 0xFFFF || qzrecord::text16Size(description) - 2 > 0xFFFF)
        throw QzException(QzErr::InvalidArgument);
    auto* p = static_cast<unsigned char*>(buffer);
    p = qzrecord::storeUINT16(p, kVersion);
    p = qzrecord::storeText16(p, name);
    p = qzrecord::storeText16(p, description);
    p += method.save(p, QzCompressMethod::kRecordSize, flags);
    qzrecord::storeUINT16(p, 0);  // no filters
    // This is the computed size, not the distance p moved, so sizeMax must count exactly what is
    // written above.
    return needed;
}

unsigned int CompressProfile::load(void const* data, unsigned int size, unsigned int flags) {
    if (!data || size == 0) throw QzException(QzErr::MissingObject);
    // Cleared before the version is known: a record of another version leaves both texts empty and
    // method as it was.
    name = QzString();
    description = QzString();
    auto const* p = static_cast<unsigned char const*>(data);
    uint32_t remaining = size;
    uint16_t version = 0;
    p = qzLoadVerifyUINT16(p, remaining, version, true);
    if (version != kVersion) return size - remaining;
    p = qzrecord::loadText16(p, remaining, name);
    p = qzrecord::loadText16(p, remaining, description);
    if (remaining < QzCompressMethod::kRecordSize) throw QzException(QzErr::InvalidArgument);
    unsigned int const taken = method.load(p, remaining, flags);
    p += taken;
    remaining -= taken;
    uint16_t filters = 0;
    qzLoadVerifyUINT16(p, remaining, filters, true);
    if (filters != 0) throw QzException(QzErr::NotSupported);
    // The number of bytes consumed; whatever follows the filter count is left to the caller.
    return size - remaining;
}
