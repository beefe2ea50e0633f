#pragma once
// What the key fuzz targets share: a certificate over a fresh RSA key made
// in memory, and the item key of a method whose key is known, taken on to
// its verification block.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "certs/X509CertOpenSSL.h"
#include "crypto/CryptoMethod.h"

namespace cryptofuzz {

// A self-signed certificate over a fresh 1024-bit RSA key.
inline X509CertOpenSSLPtr makeCertificate() {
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

// The item method under a zero IV, its decryptor and the verification
// block checked against a block of zeros.
inline void tryItemKey(CryptoMethod& method) {
    unsigned char iv[16] = {};
    CryptoMethodPtr item = method.adjustKey(iv, 16);
    QzDataTransformPtr d = item->createDecryptor(iv, 16);
    unsigned char sample[16] = {};
    if (item->getVerifyData().getSize() > 4) (void)item->isValid(d.get(), 16, sample);
}

}  // namespace cryptofuzz
