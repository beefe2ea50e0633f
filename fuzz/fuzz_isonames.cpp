// ISO 9660 images, as the Rock Ridge walk reads them: the
// volume descriptors, the primary tree's folders and every record's system
// use area with its continuation areas. Every read must lie in the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/IsoRockRidgeNames.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size > 0x400000) return 0;
    IsoReadAt const reader = [data, size](uint64_t offset, unsigned char* out, uint32_t count) {
        if (offset > size || count > size - offset) std::abort();
        std::memcpy(out, data + offset, count);
        return true;
    };
    qzIsoRockRidgeEntries(reader, size);
    return 0;
}
