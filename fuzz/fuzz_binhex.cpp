// BinHex 4.0 files: the banner search, the header and the data fork, from outside, through the
// reader.
#include <cstddef>
#include <cstdint>

#include "formats/BinHexExtractArchive.h"
#include "tests/formats/ReaderFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 0x400000) return 0;
    readerfuzz::run(QzPtr<ExtractArchive>(BinHexExtractArchive::create().get()), data, size);
    return 0;
}
