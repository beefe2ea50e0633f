// Arbitrary bytes as a key transport blob for a certificate with an RSA
// key: the header checks, the length check against the modulus, the RSA
// decryption in both paddings.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>

#include "certs/X509CertOpenSSL.h"
#include "crypto/Session.h"
#include "foundation/QzException.h"

namespace {

// A self-signed certificate over a fresh 1024-bit RSA key, made in memory.
X509CertOpenSSLPtr makeCertificate() {
    EVP_PKEY* key = EVP_RSA_gen(1024);
    X509* x509 = X509_new();
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509), 86400);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<unsigned char const*>("fuzz"), -1, -1, 0);
    X509_set_issuer_name(x509, name);
    X509_set_pubkey(x509, key);
    X509_sign(x509, key, EVP_sha256());
    X509CertOpenSSLPtr made = X509CertOpenSSL::create(x509, key);
    X509_free(x509);
    EVP_PKEY_free(key);
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size > 4096) return 0;
    static QzPtr<Session, Session> const session = [] {
        qzInitLocale(false);
        return Session::create(nullptr);
    }();
    static X509CertOpenSSLPtr const certificate = makeCertificate();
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
