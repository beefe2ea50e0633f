// Arbitrary bytes as an item-options record, an item-filter record, a
// compression-profile record and a compression-filter record.
// A load may refuse the bytes (QzException) but must not crash. What loads
// must save into exactly sizeMax bytes (and be refused one byte shorter),
// and the saved record must load again and save to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/model/RecordFields.h"
#include "archive/options/CompressFilter.h"
#include "archive/options/CompressProfile.h"
#include "archive/options/ItemFilter.h"
#include "archive/options/ItemOptions.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "library/QzRegisterFormats.h"

namespace {

constexpr auto kZip = static_cast<Qz_ARCHIVE_TYPE>(0);

void require(bool ok) {
    if (!ok) std::abort();
}

// Saves the loaded record; an empty result when save refuses it for a
// text too long for its length field, which then must be the case.
template <class Record>
std::vector<unsigned char> saved(Record& record, bool mayBeTooLong) {
    unsigned int const size = record.sizeMax(0);
    std::vector<unsigned char> bytes(size + 1);
    try {
        require(record.save(bytes.data(), size, 0) == size);
    } catch (QzException const& e) {
        require(e.code == QzErr::InvalidArgument && mayBeTooLong);
        return {};
    }
    try {
        record.save(bytes.data(), size - 1, 0);
        require(false);
    } catch (QzException const& e) {
        require(e.code == QzErr::InvalidArgument);
    }
    bytes.resize(size);
    return bytes;
}

template <class Make>
void checkRecord(uint8_t const* data, size_t size, Make const& make,
                 bool (*tooLong)(decltype(make().get()))) {
    auto first = make();
    unsigned int consumed = 0;
    try {
        consumed = first->load(data, static_cast<unsigned int>(size), 0);
    } catch (QzException const&) {
        return;
    }
    require(consumed <= size);
    std::vector<unsigned char> const once = saved(*first, tooLong(first.get()));
    if (once.empty()) return;
    auto second = make();
    require(second->load(once.data(), static_cast<unsigned int>(once.size()), 0) == once.size());
    require(saved(*second, false) == once);
}

bool pathTooLong(ItemOptions* options) {
    QzString const path(options->getRelativePath());
    return qzrecord::text16Size(path) - 2 > 0xFFFF;
}

// Texts read from a record fit their length field again: UTF-16 read and
// written back takes as many units.
bool neverTooLong(CompressProfile*) {
    return false;
}

bool neverTooLong(CompressFilter*) {
    return false;
}

bool neverTooLong(ItemFilter*) {
    // Blocks read from a record fit their length, and loading only
    // shortens patterns.
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    qzInitLocale(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 0x20000) return 0;
    checkRecord(
        data, size, [] { return ItemOptions::create(kZip); }, &pathTooLong);
    checkRecord(
        data, size, [] { return ItemFilter::create(); }, &neverTooLong);
    checkRecord(
        data, size, [] { return CompressProfile::create(); }, &neverTooLong);
    checkRecord(
        data, size, [] { return CompressFilter::create(nullptr); }, &neverTooLong);
    return 0;
}
