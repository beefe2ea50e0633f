// Arbitrary bytes as an archive options record. A load may refuse the bytes
// (QzException 104) but must not crash or read past them. What loads must
// save into exactly sizeMax bytes (and be refused one byte shorter), and
// that record must load again and save to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/options/ArchiveOptions.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "library/QzRegisterFormats.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::vector<unsigned char> saved(ArchiveOptions const& options) {
    unsigned int const size = options.sizeMax(0);
    std::vector<unsigned char> bytes(size);
    require(options.save(bytes.data(), size, 0) == size);
    try {
        options.save(bytes.data(), size - 1, 0);
        require(false);
    } catch (QzException const& e) {
        require(e.code == QzErr::InvalidArgument);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    qzInitLocale(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 0x10000) return 0;
    // A copy of exactly the input, so that a read past it is caught.
    std::vector<unsigned char> const input(data, data + size);
    QzPtr<ArchiveOptions> first = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    unsigned int consumed = 0;
    try {
        consumed = first->load(input.data(), static_cast<unsigned int>(size), 0);
    } catch (QzException const& e) {
        require(e.code == QzErr::InvalidArgument);
        return 0;
    }
    require(consumed >= 1 && consumed <= size);
    std::vector<unsigned char> const record = saved(*first);
    QzPtr<ArchiveOptions> second = ArchiveOptions::create(Qz_ARCHIVE_ZIP);
    require(second->load(record.data(), static_cast<unsigned int>(record.size()), 0) ==
            record.size());
    require(saved(*second) == record);
    return 0;
}
