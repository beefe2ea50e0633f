// Arbitrary text read as the trusted-signer file: the layout reader must
// never crash or read outside the text, and what it hands on is never more
// than a third of the text.
#include <cstdint>
#include <cstdlib>

#include "foundation/object/QzBuffer.h"
#include "library/QzRegisterFormats.h"
#include "options/policy/PolicyCertData.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size > 0x100000) return 0;
    unsigned int flags = 0, strict = 0xFF;
    QzBuffer certificates;
    // Exactly the input, with no NUL after it.
    if (qzParseFlagsData(reinterpret_cast<char const*>(data), size, flags, strict, certificates) &&
        certificates.getSize() > size / 3)
        std::abort();
    return 0;
}
