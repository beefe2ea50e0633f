/*
 * Pairs a compression method with an item filter and stores both as one record: a 2-byte version,
 * the method's fixed-size record, then the filter's own record. Creating and loading both make
 * sure that a filter is present, since loading calls it without a check. Saving depends on sizeMax
 * giving the exact length, not just an upper bound.
 */
#include "archive/options/CompressFilter.h"

#include <limits>
#include <new>

#include "archive/model/QzArchiveIids.h"
#include "archive/model/RecordFields.h"
#include "archive/options/ItemFilter.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint16_t kVersion = 1;
constexpr uint32_t kVersionBytes = 2;

}  // namespace

QzPtr<CompressFilter> CompressFilter::create(QzItemFilter* filter) {
    QzPtr<CompressFilter> made = qzMake<CompressFilter>();
    made->setItemFilter(filter);
    return made;
}

QzCompressFilterPtr qzCreateCompressFilter(QzItemFilter* filter) {
    return CompressFilter::create(filter);
}

void* CompressFilter::getInterface(unsigned int id) {
    // Answered by the held filter, not by this object, so the caller gets a different object;
    // setItemFilter and load can later put another filter in its place.
    if (id == QzIid::ItemFilter) return itemFilter.get();
    return qzAnswer<QzCompressFilter, QzPersistMemory>(this, id);
}

void CompressFilter::setCompressMethod(QzCompressMethod const& value) {
    method = value;
}

void CompressFilter::setCompressMethod(Qz_COMPRESS_METHOD id, unsigned short level,
                                       unsigned short options) {
    method.setMethod(id, level, options);
}

// Null stands for a new default filter, so itemFilter is non-null after a successful call. A given
// filter is held, not copied.
void CompressFilter::setItemFilter(QzItemFilter* filter) {
    if (filter) {
        itemFilter = filter;
        return;
    }
    itemFilter = qzCreateItemFilter();
    if (!itemFilter) throw QzException(QzErr::MissingObject);
}

unsigned int CompressFilter::sizeMax(unsigned int flags) const {
    // Added up in 64 bits so that too large a sum is noticed and refused instead of wrapping.
    uint64_t size = uint64_t{kVersionBytes} + method.sizeMax(flags);
    if (itemFilter) size += itemFilter->sizeMax(flags);
    if (size > std::numeric_limits<unsigned int>::max()) throw QzException(QzErr::InvalidArgument);
    return static_cast<unsigned int>(size);
}

unsigned int CompressFilter::save(void* buffer, unsigned int size, unsigned int flags) const {
    if (!buffer || size == 0) throw QzException(QzErr::MissingObject);
    unsigned int const needed = sizeMax(flags);
    if (size < needed) throw QzException(QzErr::InvalidArgument);
    auto* p = static_cast<unsigned char*>(buffer);
    p = qzrecord::storeUINT16(p, kVersion);
    p += method.save(p, QzCompressMethod::kRecordSize, flags);
    unsigned int written = kVersionBytes + QzCompressMethod::kRecordSize;
    // With a filter record of 20 bytes, needed is 28: the version and method have taken 8, and the
    // filter is offered the other 20.
    if (itemFilter) written += itemFilter->save(p, needed - written, flags);
    // The records around this one rely on sizeMax being exact.
    if (written != needed) throw QzException(QzErr::InvalidArgument);
    return written;
}

unsigned int CompressFilter::load(void const* data, unsigned int size, unsigned int flags) {
    if (!data || size == 0) throw QzException(QzErr::MissingObject);
    // Both parts are set back before the data is read, so a record refused for its version leaves
    // Deflate at level 0 and a new filter, not the former settings.
    method.setMethod(Qz_COMPRESS_DEFLATE, 0, 0);
    // A new filter: the old one may be shared with other objects.
    setItemFilter(nullptr);

    auto const* p = static_cast<unsigned char const*>(data);
    uint32_t remaining = size;
    uint16_t version = 0;
    p = qzLoadVerifyUINT16(p, remaining, version, true);
    if (version != kVersion) throw QzException(QzErr::InvalidArgument);
    // The nested loaders take an empty rest as a missing buffer (102): here
    // it is a record that ends too soon.
    if (remaining < QzCompressMethod::kRecordSize) throw QzException(QzErr::InvalidArgument);
    unsigned int taken = method.load(p, remaining, flags);
    p += taken;
    remaining -= taken;
    // The version and the method take 8 bytes, so a record needs at least 9 to get past this
    // point.
    if (remaining == 0) throw QzException(QzErr::InvalidArgument);
    taken = itemFilter->load(p, remaining, flags);
    // Has to come before the subtraction, which would otherwise wrap round to a huge rest.
    if (taken > remaining) throw QzException(QzErr::InvalidArgument);
    remaining -= taken;
    return size - remaining;
}
