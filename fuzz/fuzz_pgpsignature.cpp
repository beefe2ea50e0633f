// Arbitrary bytes as a signature packet body: versions 3 and 4 with their
// subpacket areas (embedded signatures too), checked over a little data
// against a ring of no keys, and as a back-signature inside a binding.
#include <cstddef>
#include <cstdint>

#include "foundation/object/QzException.h"
#include "openpgp/PGPDataSignature.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    try {
        PGPSignature const signature = PGPSignature::parse(data, static_cast<uint32_t>(size));
        if (signature.embedded) PGPSignature::parse(signature.embedded, signature.embeddedSize);
        QzHashPtr const hash = qzPGPSignatureHash(signature);
        hash->calculate("data", 4);
        PGPKeyRing const empty = PGPKeyRing::read(nullptr, 0, 0);
        qzCheckPGPDataSignature(signature, hash.get(), empty, 1800000000u);
    } catch (QzException const&) {
    }
    return 0;
}
