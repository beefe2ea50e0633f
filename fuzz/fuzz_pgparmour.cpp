// Arbitrary text after an armour BEGIN line: the header lines and their
// comments, the Base64 body and its checksum line, and the message inside.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzPGPMessage.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    fuzzpgp::readMessage("-----BEGIN PGP MESSAGE-----\n" +
                         std::string(reinterpret_cast<char const*>(data), size));
    return 0;
}
