// Arbitrary bytes as a strong-encryption decryption-header record (and as
// an 0x0017 extra-field record). A record that loads must save back within
// its own size measure; a Format-3 one is also taken through the passphrase
// key, the item key and the verification block (Format 4 is left out: its
// key derivation is slow by design).
#include <cstdint>
#include <vector>

#include "crypto/CryptoMethod.h"
#include "foundation/object/QzException.h"
#include "fuzz/FuzzCryptoParts.h"
#include "library/QzRegisterFormats.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size > 65536) return 0;
    try {
        CryptoMethodPtr method = CryptoMethod::create(nullptr);
        unsigned int const used = method->load(data, static_cast<unsigned int>(size), 0);
        if (used > size) __builtin_trap();
        (void)method->isEqual(data, static_cast<unsigned int>(size), 2);
        std::vector<unsigned char> back(method->sizeMax(2));
        if (method->save(back.data(), static_cast<unsigned int>(back.size()), 2) > back.size())
            __builtin_trap();
        unsigned int flags = 0;
        if (method->status(&flags) != 6 || (flags & QzMethodFlag::Format4)) return 0;
        if (method->deriveKey("pw", 2) != 0) return 0;
        cryptofuzz::tryItemKey(*method);
    } catch (QzException const&) {
    }
    return 0;
}
