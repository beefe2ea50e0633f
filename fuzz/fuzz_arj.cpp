// ARJ archives: the header search, the main and local headers with their extended headers, and
// every entry's data, from outside, through the reader.
#include <cstddef>
#include <cstdint>

#include "formats/ArjExtractArchive.h"
#include "tests/formats/ReaderFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 0x400000) return 0;
    readerfuzz::run(QzPtr<ExtractArchive>(ArjExtractArchive::create().get()), data, size);
    return 0;
}
