// Arbitrary bytes as the body of a compressed data packet (its algorithm
// octet first): raw deflate, ZLIB with its header and Adler-32, bzip2 and
// stored data, and the packets they expand to.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzPGPMessage.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    // An old-format header of indeterminate length: the body runs to the end.
    fuzzpgp::readMessage("\xA3" + std::string(reinterpret_cast<char const*>(data), size));
    return 0;
}
