// Arbitrary bytes as a key transport blob for a certificate with an RSA
// key: the header checks, the length check against the modulus, the RSA
// decryption in both paddings.
#include <cstdint>

#include "certs/X509CertOpenSSL.h"
#include "crypto/Session.h"
#include "foundation/object/QzException.h"
#include "fuzz/FuzzCryptoParts.h"
#include "library/QzRegisterFormats.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size > 4096) return 0;
    static QzPtr<Session, Session> const session = [] {
        qzInitLocale(false);
        return Session::create(nullptr);
    }();
    static X509CertOpenSSLPtr const certificate = cryptofuzz::makeCertificate();
    for (unsigned int flags : {0u, 0x40u}) {
        try {
            CryptoKeyPtr key =
                certificate->importKey(session.get(), data, static_cast<unsigned int>(size), flags);
            if (key && key->getKeySize() > 128) __builtin_trap();
        } catch (QzException const&) {
        }
    }
    return 0;
}
