// Arbitrary bytes as a passphrase session-key packet body (its S2K
// specifier and encrypted session key), then the rest as integrity-
// protected and as unprotected data opened with the key it gives.
#include <cstddef>
#include <cstdint>

#include <vector>

#include "foundation/object/QzException.h"
#include "openpgp/PGPEncryptedData.h"
#include "openpgp/PGPSessionKeyPacket.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 2) return 0;
    // The first octet splits the input; the coded count is kept small so
    // that each input derives its key quickly.
    size_t const split = data[0] < size ? data[0] : size - 1;
    std::vector<unsigned char> body(data + 1, data + 1 + split);
    if (body.size() > 12 && body[2] == 3) body[12] &= 0x1F;
    try {
        QzPtr<PGPSessionKey> const key =
            qzOpenPGPPassKeyPacket(body.data(), static_cast<uint32_t>(body.size()), "fuzz");
        unsigned char const* const rest = data + 1 + split;
        uint32_t const restSize = static_cast<uint32_t>(size - 1 - split);
        for (uint8_t const tag : {QzPGPTag::ProtectedEncrypted, QzPGPTag::LegacyEncrypted}) {
            try {
                QzBuffer plain;
                qzPGPOpenData(*key, tag, rest, restSize, true, plain);
            } catch (QzException const&) {
            }
        }
    } catch (QzException const&) {
    }
    return 0;
}
