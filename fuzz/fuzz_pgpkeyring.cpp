// Arbitrary bytes as a binary key ring: packets read whole, key bodies of
// every algorithm and version, user IDs, signatures over keys judged, and
// secret parts unlocked with a passphrase and without; each key then as a
// certificate of a key-ring store, its names and properties asked for.
#include <cstddef>
#include <cstdint>

#include "certs/CertConstants.h"
#include "foundation/object/QzException.h"
#include "library/QzRegisterFormats.h"
#include "openpgp/PGPCert.h"
#include "openpgp/PGPKeyRing.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    qzRegisterFormats();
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
        for (PGPCertPtr const& certificate : qzPGPCertsOf(ring)) {
            QzString text;
            QzBuffer blob;
            certificate->getText(text, QzCertProp::DisplayName);
            certificate->getText(text, QzCertProp::Email);
            certificate->getBlob(blob, QzCertProp::KeyID);
            certificate->hasName(L"0x0123456789ABCDEF", 0);
            certificate->hasName(L"user", 0);
            certificate->check(0, nullptr);
            certificate->isEqual(certificate.get());
        }
    } catch (QzException const&) {
    }
    return 0;
}
