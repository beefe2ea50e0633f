// Arbitrary bytes as what a directory or key server sends: the first byte
// chooses a key-server answer (the armoured block taken out of it) or a
// directory attribute value (read as one DER X.509 certificate, whose
// flags, name and name test are then asked for, as the lookup asks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "certs/CertificateLdap.h"
#include "foundation/object/QzException.h"
#include "fuzz/FuzzCertSession.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0) return 0;
    unsigned char const* body = data + 1;
    size_t const length = size - 1;
    if (data[0] & 1) {
        size_t begin = 0, count = 0;
        if (CertificateLdap::findKeyBlock(reinterpret_cast<char const*>(body), length, begin,
                                          count) &&
            (begin > length || count > length - begin || count < 10))
            std::abort();
        return 0;
    }
    try {
        QzCertificatePtr certificate =
            CertificateLdap::certificateFromValue(fuzzCertSession(), body, length);
        if (BaseCert* base = certificate ? qzBaseCert(certificate.get()) : nullptr) {
            QzString name;
            base->getFlags();
            base->getText(name, QzCertProp::DisplayName);
            base->hasName(L"alice@example.org", QzNameKind::Email | QzNameKind::CommonName);
        }
    } catch (QzException const&) {
    }
    return 0;
}
