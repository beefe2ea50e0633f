// Arbitrary bytes as the certificate identifier in both forms and as a
// signature record; a record that loads must save back to no more bytes
// than it took, and load again.
#include <cstdint>
#include <vector>

#include "certs/CAVMethod.h"
#include "certs/CertificateID.h"
#include "foundation/object/QzException.h"
#include "library/QzRegisterFormats.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size > 65536) return 0;
    auto const size32 = static_cast<unsigned int>(size);
    for (unsigned int kind : {CertificateID::kLong, CertificateID::kShort}) {
        try {
            CertificateID id;
            unsigned int const used = id.load(data, size32, kind);
            if (used > size) __builtin_trap();
            std::vector<unsigned char> back(id.sizeMax(kind));
            if (id.save(back.data(), static_cast<unsigned int>(back.size()), kind) != back.size())
                __builtin_trap();
            (void)id.isEqual(id.getIssuer(), id.getIssuerSize(), id.getSerial(),
                             id.getSerialSize());
        } catch (QzException const&) {
        }
    }
    try {
        CAVMethod record;
        unsigned int const used = record.load(data, size32, 0);
        if (used > size) __builtin_trap();
        std::vector<unsigned char> back(record.sizeMax(0));
        unsigned int const written =
            record.save(back.data(), static_cast<unsigned int>(back.size()), 0);
        CAVMethod again;
        if (again.load(back.data(), written, 0) != written) __builtin_trap();
    } catch (QzException const&) {
    }
    return 0;
}
