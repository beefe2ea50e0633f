// Arbitrary bytes as a binary OpenPGP message: packet headers in both
// formats, partial bodies, the literal data header and the packets passed
// over, nested as they come.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzPGPMessage.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    fuzzpgp::readMessage(std::string(reinterpret_cast<char const*>(data), size));
    return 0;
}
