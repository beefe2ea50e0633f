#pragma once
// How private keys leave and enter the system under a passphrase: PKCS#8
// EncryptedPrivateKeyInfo and PKCS#12, written with AES-256-CBC under
// PBKDF2-HMAC-SHA-256 at a high iteration count (the PKCS#12 MAC with
// SHA-256), and read in every form OpenSSL knows, the old ones (3DES,
// RC2-40, SHA-1 MACs, few iterations) through its "legacy" provider.
#include <openssl/pkcs12.h>
#include <openssl/types.h>

#include "foundation/object/QzBuffer.h"

// The key-derivation iterations of every key this system encrypts.
constexpr int kKeyIterations = 600000;

// The DER PKCS#8 EncryptedPrivateKeyInfo of key under the NUL-terminated
// password; false (out empty) when it cannot be made.
bool qzEncryptPrivateKey(EVP_PKEY* key, char const* password, SimpleSecureBuffer& out);
// The key of DER PKCS#8 EncryptedPrivateKeyInfo bytes, for the caller to
// free; null for a wrong password or bytes that are no such structure.
EVP_PKEY* qzDecryptPrivateKey(unsigned char const* der, unsigned int size, char const* password);

// One PFX of certificate and key, bags and MAC under password; null when
// it cannot be built.
PKCS12* qzCreatePKCS12(char const* password, EVP_PKEY* key, X509* certificate);

// A parsed PKCS#12: the certificate with its key and the further
// certificates, each owned by the record.
struct QzPKCS12Contents {
    QzPKCS12Contents() = default;
    QzPKCS12Contents(QzPKCS12Contents const&) = delete;
    QzPKCS12Contents& operator=(QzPKCS12Contents const&) = delete;
    ~QzPKCS12Contents();

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509) * others = nullptr;
};
// Checks the MAC under password and parses; false for a wrong password or
// a structure that does not parse with it. Old ciphers load the "legacy"
// provider, once the MAC has shown the password right.
bool qzParsePKCS12(PKCS12* pfx, char const* password, QzPKCS12Contents& out);
