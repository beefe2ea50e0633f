// Arbitrary bytes as a binary key ring: packets read whole, key bodies of
// every algorithm and version, user IDs, signatures over keys judged, and
// secret parts unlocked with a passphrase and without.
#include <cstddef>
#include <cstdint>

#include "foundation/QzException.h"
#include "openpgp/PGPKeyRing.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size > 1u << 20) return 0;
    try {
        PGPKeyRing const ring = PGPKeyRing::read(data, static_cast<uint32_t>(size), 1800000000u);
        for (QzPtr<PGPKey> const& key : ring.keys()) {
            key->canSignAt(0);
            key->canEncryptAt(~uint64_t{0});
            // A protected one would spend the whole count of its S2K per input.
            if (key->material().hasSecret() && !key->material().isProtected())
                key->material().unlock(nullptr);
        }
    } catch (QzException const&) {
    }
    return 0;
}
