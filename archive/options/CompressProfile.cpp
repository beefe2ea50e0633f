/*
 * Keeps a default compression method and an ordered list of filters, picks the method for an entry
 * from them, and turns the whole set into a byte record and back. The list holds counted
 * references; a lookup walks it from the front and falls back to the default. sizeMax, save and
 * load must agree on the layout field for field: save measures with sizeMax first and checks its
 * result against it, and load reads in the order save writes. Method and filter records are left
 * to their own objects, which report how many bytes they used.
 */
#include "archive/options/CompressProfile.h"

#include <limits>
#include <new>

#include "archive/model/QzArchiveIids.h"
#include "archive/model/RecordFields.h"
#include "archive/options/CompressFilter.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr uint16_t kVersion = 1;
// Version, the two text lengths and the filter count.
constexpr uint64_t kFixedBytes = 2 + 2 + 2 + 2;
constexpr uint64_t kMaxText16Bytes = 0xFFFF;
constexpr size_t kMaxFilters = 0xFFFF;

// Bytes of the text alone: text16Size also counts the 16-bit length in front, which kFixedBytes
// covers already. For "AB" that is 6 - 2 = 4.
uint64_t textBytes(QzString const& text) noexcept {
    return qzrecord::text16Size(text) - 2;
}

// A null text becomes an empty string, and a failed allocation leaves as 101 instead of
// std::bad_alloc.
QzString textFrom(wchar_t const* text) {
    try {
        return text ? QzString(text) : QzString();
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

}  // namespace

QzPtr<CompressProfile> CompressProfile::create() {
    return qzMake<CompressProfile>();
}

QzPtr<QzCompressProfile> qzCreateCompressProfile() {
    return CompressProfile::create();
}

void* CompressProfile::getInterface(unsigned int id) {
    return qzAnswer<QzCompressProfile, QzPersistMemory>(this, id);
}

wchar_t const* CompressProfile::getName() const {
    return name.isEmpty() ? nullptr : name.c_str();
}

void CompressProfile::setName(wchar_t const* text) {
    name = textFrom(text);
}

wchar_t const* CompressProfile::getDescription() const {
    return description.isEmpty() ? nullptr : description.c_str();
}

void CompressProfile::setDescription(wchar_t const* text) {
    description = textFrom(text);
}

void CompressProfile::addFilter(QzCompressFilter* filter) {
    if (!filter) throw QzException(QzErr::InvalidArgument);
    try {
        filters.emplace_back(filter);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

QzPtr<QzCompressFilterIterator> CompressProfile::getFilterIterator() {
    QzPtr<QzCompressFilterIterator> iterator;
    qzCreateIterator(iterator, filters);
    return iterator;
}

void CompressProfile::clearFilterList() {
    // Released from a local list: a filter's last release must not run
    // while the member is half cleared.
    std::vector<QzCompressFilterPtr> old;
    old.swap(filters);
}

// The reference points into the matching filter or into this profile, so it must not be kept past
// a change of the list. A filter without an item filter is passed over, not taken as a match.
QzCompressMethod const& CompressProfile::getCompressMethod(QzStat const& stat) {
    for (QzCompressFilterPtr const& filter : filters) {
        QzItemFilter* const itemFilter = filter.get()->getItemFilter();
        if (itemFilter && itemFilter->isMatch(stat)) return filter.get()->getCompressMethod();
    }
    return method;
}

// ---- the record -----------------------------------------------------------

unsigned int CompressProfile::sizeMax(unsigned int flags) const {
    // Summed in 64 bits, so that many large filters cannot wrap the total before the range check.
    uint64_t size = kFixedBytes + textBytes(name) + textBytes(description) + method.sizeMax(flags);
    for (QzCompressFilterPtr const& filter : filters)
        size += filter.get()->sizeMax(flags);
    if (size > std::numeric_limits<unsigned int>::max()) throw QzException(QzErr::InvalidArgument);
    return static_cast<unsigned int>(size);
}

unsigned int CompressProfile::save(void* buffer, unsigned int size, unsigned int flags) const {
    if (!buffer || size == 0) throw QzException(QzErr::MissingObject);
    unsigned int const needed = sizeMax(flags);
    if (size < needed) throw QzException(QzErr::InvalidArgument);
    // Refused before anything is written.
    if (textBytes(name) > kMaxText16Bytes || textBytes(description) > kMaxText16Bytes ||
        filters.size() > kMaxFilters)
        throw QzException(QzErr::InvalidArgument);

    auto* const start = static_cast<unsigned char*>(buffer);
    auto* p = start;
    p = qzrecord::storeUINT16(p, kVersion);
    p = qzrecord::storeText16(p, name);
    p = qzrecord::storeText16(p, description);
    p += method.save(p, QzCompressMethod::kRecordSize, flags);
    p = qzrecord::storeUINT16(p, static_cast<uint16_t>(filters.size()));
    for (QzCompressFilterPtr const& filter : filters) {
        auto const used = static_cast<unsigned int>(p - start);
        // Each filter gets what is left of needed, not of the caller's buffer: with needed 100 and
        // 60 bytes written it may use 40.
        p += filter.get()->save(p, needed - used, flags);
    }
    auto const written = static_cast<unsigned int>(p - start);
    // The item options' record places its next field behind exactly
    // sizeMax bytes.
    if (written != needed) throw QzException(QzErr::InvalidArgument);
    return written;
}

unsigned int CompressProfile::load(void const* data, unsigned int size, unsigned int flags) {
    if (!data || size == 0) throw QzException(QzErr::MissingObject);
    // The old contents go first, so a load that fails later does not leave them mixed with new
    // ones. The default method is the exception: it stays until its own record is reached.
    name = QzString();
    description = QzString();
    clearFilterList();

    auto const* p = static_cast<unsigned char const*>(data);
    uint32_t remaining = size;
    uint16_t version = 0;
    p = qzLoadVerifyUINT16(p, remaining, version, true);
    // An unknown version must not load as a profile without filters.
    if (version != kVersion) throw QzException(QzErr::InvalidArgument);
    p = qzrecord::loadText16(p, remaining, name);
    p = qzrecord::loadText16(p, remaining, description);
    // The nested loaders take an empty rest as a missing buffer (102): here
    // it is a record that ends too soon.
    if (remaining < QzCompressMethod::kRecordSize) throw QzException(QzErr::InvalidArgument);
    unsigned int const taken = method.load(p, remaining, flags);
    p += taken;
    remaining -= taken;
    uint16_t count = 0;
    p = qzLoadVerifyUINT16(p, remaining, count, true);
    for (uint16_t i = 0; i < count; ++i) {
        if (remaining == 0) throw QzException(QzErr::InvalidArgument);
        QzCompressFilterPtr filter = qzCreateCompressFilter(nullptr);
        if (!filter) throw QzException(QzErr::MissingObject);
        unsigned int const used = filter.get()->load(p, remaining, flags);
        // Checked before the subtraction, because remaining is unsigned and would wrap to a huge
        // count.
        if (used > remaining) throw QzException(QzErr::InvalidArgument);
        p += used;
        remaining -= used;
        // Appended only after its record was read in full, so a filter that fails to load does not
        // enter the list.
        addFilter(filter.get());
    }
    // The bytes used, so that a caller can go on behind the record: 100 given with 12 left over
    // answers 88.
    return size - remaining;
}
