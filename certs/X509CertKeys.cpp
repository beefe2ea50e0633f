// The private-key work of an X.509 certificate: signing and verifying
// hashes, RSA key transport, and the export of the key as PKCS#8 and
// PKCS#12.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "certs/CertConstants.h"
#include "certs/KeyProtection.h"
#include "certs/X509CertOpenSSL.h"
#include "crypto/CryptoErrors.h"
#include "crypto/Session.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/QzStream.h"

namespace {

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
};
struct Pkcs12Free {
    void operator()(PKCS12* p12) const noexcept { PKCS12_free(p12); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Bits of the flags arguments: kOaep chooses the padding in transportContext, kRefused makes
// exportKey and importKey fail as given an invalid argument, and kBase64 makes savePKCS12 write
// text.
constexpr unsigned int kOaep = 0x40;
constexpr unsigned int kRefused = 0x20000;
constexpr unsigned int kBase64 = 0x2;

// Key transport blob: type 1, version 2, two zero bytes, the transported
// key's algorithm id, RSA key exchange (0xA400), the encrypted key reversed.
constexpr unsigned int kBlobHeader = 12;
constexpr unsigned char kBlobType = 1;
constexpr unsigned char kBlobVersion = 2;
constexpr uint32_t kRsaKeyExchange = 0xA400;

// The digests a signature may be made with. MD5 signs nothing and
// verifies nothing; an id that is none of these is refused, never taken
// for SHA-1.
struct DigestRow {
    uint32_t id;
    EVP_MD const* (*digest)();
};
constexpr DigestRow kDigests[] = {
    {0x8004, &EVP_sha1},
    {0x800C, &EVP_sha256},
    {0x800D, &EVP_sha384},
    {0x800E, &EVP_sha512},
};
constexpr uint32_t kMD5 = 0x8003;

EVP_MD const* digestOf(uint32_t id) {
    // 0x800C finds EVP_sha256(); 0x8003 is in no row and ends in the throw, so verifyHash has to
    // test for MD5 before it comes here to answer false.
    for (DigestRow const& row : kDigests)
        if (row.id == id) return row.digest();
    throw QzException(QzCryptoErr::UnknownAlgorithm);
}

// A context for sign or verify over key with the padding and digest of its
// family; null when the key is of another family.
PkeyCtx signatureContext(EVP_PKEY* key, EVP_MD const* md, bool signing) {
    // Running out of memory throws, while a key or setting that OpenSSL refuses gives null, which
    // signHash turns into an error and verifyHash into false.
    QzKeyFamily const family = qzKeyFamily(key);
    if (family == QzKeyFamily::Other) return PkeyCtx();
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx) throw QzException(QzErr::OutOfMemory);
    // The init call must come first, as padding and digest are settings of the started operation.
    // With the digest set, RSA refuses a hash value of the wrong length: SHA-256 needs 32 bytes.
    int const started = signing ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get());
    if (started != 1) return PkeyCtx();
    // DSA signs the hash value as it is; the digest plays no part.
    if (family == QzKeyFamily::RSA &&
        (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
         EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1))
        return PkeyCtx();
    return ctx;
}

// Starts RSA encryption for exportKey or decryption for importKey, which have both checked that
// the key is RSA. The blob does not record the padding, so both sides must pass the same kOaep
// bit. With a 2048-bit key, PKCS#1 v1.5 leaves room for 245 bytes and OAEP with its default SHA-1
// for 214.
PkeyCtx transportContext(EVP_PKEY* key, unsigned int flags, bool encrypting) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx) throw QzException(QzErr::OutOfMemory);
    int const started =
        encrypting ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
    int const padding = (flags & kOaep) ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING;
    if (started != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return PkeyCtx();
    return ctx;
}

}  // namespace

bool X509CertOpenSSL::signHash(QzSession* session, QzHash* hash, QzBuffer& signature,
                               unsigned int) {
    if (!hasPrivateKey()) throw QzException(QzCryptoErr::OpenSSL);
    if (!hash || !session) throw QzException(QzErr::InvalidArgument);
    uint32_t const algorithm = hash->getAlgorithmID();
    if (algorithm == kMD5) throw QzException(QzCryptoErr::UnknownAlgorithm);
    EVP_MD const* md = digestOf(algorithm);
    SimpleSecureBuffer value;
    hash->getHashValue(value);
    // Loading may read a file and ask for a passphrase, so the other refusals come first. It can
    // give null although hasPrivateKey passed, when the key does not load.
    EVP_PKEY* key = getPrivateKey(session);
    if (!key) throw QzException(QzCryptoErr::OpenSSL);
    // The largest signature the key can make, 256 bytes for a 2048-bit RSA key; a DSA signature
    // can be shorter, as its DER length varies.
    int const size = EVP_PKEY_get_size(key);
    PkeyCtx ctx = signatureContext(key, md, true);
    if (!ctx || size <= 0) {
        ERR_clear_error();
        throw QzException(QzCryptoErr::OpenSSL);
    }
    // The whole buffer goes to the conversion: DSA's padding widens the
    // stored halves to the key's q length plus one.
    SimpleSecureBuffer made;
    made.allocate(static_cast<unsigned int>(size), true);
    size_t length = made.getSize();
    bool const signedOk =
        EVP_PKEY_sign(ctx.get(), made.getData(), &length, value.getData(), value.getSize()) == 1;
    ERR_clear_error();
    formatSignatureData(signature, made, EVP_PKEY_get_id(key));
    return signedOk;
}

// Works with the certificate's public key, so no private key is loaded. Bad arguments, an unlisted
// digest or a key of another family throw; MD5 or a signature that does not match gives false.
bool X509CertOpenSSL::verifyHash(QzSession* session, QzHash* hash, unsigned char const* data,
                                 unsigned int size, unsigned int) {
    if (!hash || !session || !data || size == 0) throw QzException(QzErr::InvalidArgument);
    uint32_t const algorithm = hash->getAlgorithmID();
    if (algorithm == kMD5) return false;
    EVP_MD const* md = digestOf(algorithm);
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate) : nullptr;
    ERR_clear_error();
    if (!key || qzKeyFamily(key) == QzKeyFamily::Other) throw QzException(QzCryptoErr::OpenSSL);
    SimpleSecureBuffer value;
    hash->getHashValue(value);
    QzBuffer der;
    // Turns the stored form back into the one OpenSSL expects for the key's type; an empty result
    // counts as not verified.
    unformatSignatureData(der, data, size, EVP_PKEY_get_id(key));
    PkeyCtx ctx = signatureContext(key, md, false);
    // EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and a negative number on errors, so
    // the comparison with 1 keeps errors from passing.
    bool const verified = ctx && der.getSize() &&
                          EVP_PKEY_verify(ctx.get(), der.getData(), der.getSize(), value.getData(),
                                          value.getSize()) == 1;
    ERR_clear_error();
    return verified;
}

// Encrypts the bytes of key with the certificate's RSA key into the blob that importKey reads. The
// result is built in made and moved at the end, so a failure leaves the caller's blob as it was.
// With a 2048-bit key n is 256 and the blob is 12 + 256 = 268 bytes long.
void X509CertOpenSSL::exportKey(QzSession* session, CryptoKey* key, QzBuffer& blob,
                                unsigned int flags) {
    if (!key || !session || (flags & kRefused)) throw QzException(QzErr::InvalidArgument);
    std::unique_ptr<EVP_PKEY, PkeyFree> publicKey(getPublicKey());
    if (!publicKey || qzKeyFamily(publicKey.get()) != QzKeyFamily::RSA)
        throw QzException(QzCryptoErr::UnknownAlgorithm);
    int const n = EVP_PKEY_get_size(publicKey.get());
    QzCryptoAlg* algorithm = key->getAlgorithm();
    if (!algorithm) throw QzException(QzErr::MissingObject);
    if (n <= 0) throw QzException(QzCryptoErr::KeyWrap);

    QzBuffer made;
    made.allocate(kBlobHeader + static_cast<unsigned int>(n), true);
    unsigned char* p = made.getData();
    p[0] = kBlobType;
    p[1] = kBlobVersion;
    qzStoreUINT32(p + 4, algorithm->id());
    qzStoreUINT32(p + 8, kRsaKeyExchange);

    PkeyCtx ctx = transportContext(publicKey.get(), flags, true);
    QzBuffer encrypted;
    encrypted.allocate(static_cast<unsigned int>(n), true);
    size_t length = encrypted.getSize();
    bool const done = ctx && key->getKeyData() &&
                      EVP_PKEY_encrypt(ctx.get(), encrypted.getData(), &length, key->getKeyData(),
                                       key->getKeySize()) == 1;
    ERR_clear_error();
    // An RSA ciphertext has exactly the size of the modulus, and importKey insists on that length.
    if (!done || length != static_cast<size_t>(n)) throw QzException(QzCryptoErr::KeyWrap);
    // OpenSSL writes the number with its highest byte first; the blob holds it lowest first.
    qzReverse(p + kBlobHeader, encrypted.getData(), static_cast<unsigned int>(n));
    blob = std::move(made);
}

CryptoKeyPtr X509CertOpenSSL::importKey(QzSession* session, unsigned char const* blob,
                                        unsigned int size, unsigned int flags) {
    if (!blob || !session || size == 0 || (flags & kRefused))
        throw QzException(QzErr::InvalidArgument);
    // Whatever is wrong with a blob (its kind, length or padding) is one
    // error: a reader learns nothing of what the decryption gave.
    if (!hasPrivateKey() || size < 2 || blob[0] != kBlobType || blob[1] != kBlobVersion)
        throw QzException(QzCryptoErr::KeyUnwrap);
    EVP_PKEY* key = getPrivateKey(session);
    if (!key) throw QzException(QzCryptoErr::KeyUnwrap);
    if (qzKeyFamily(key) != QzKeyFamily::RSA) throw QzException(QzCryptoErr::UnknownAlgorithm);
    int const n = EVP_PKEY_get_size(key);
    // The header test must precede the subtraction, which is unsigned: a size of 5 would wrap to
    // 4294967289. Exactly one ciphertext must follow the header, so a 2048-bit key takes a blob of
    // 268 bytes.
    if (n <= 0 || size < kBlobHeader || size - kBlobHeader != static_cast<unsigned int>(n))
        throw QzException(QzCryptoErr::KeyUnwrap);

    QzBuffer encrypted;
    encrypted.allocate(static_cast<unsigned int>(n), false);
    qzReverse(encrypted.getData(), blob + kBlobHeader, static_cast<unsigned int>(n));
    PkeyCtx ctx = transportContext(key, flags, false);
    SimpleSecureBuffer plain;
    // The key is shorter than n once its padding is gone, so room is made for n bytes and length
    // tells how many were filled.
    plain.allocate(static_cast<unsigned int>(n), true);
    size_t length = plain.getSize();
    bool const done = ctx && EVP_PKEY_decrypt(ctx.get(), plain.getData(), &length,
                                              encrypted.getData(), encrypted.getSize()) == 1;
    ERR_clear_error();
    if (!done || length == 0) throw QzException(QzCryptoErr::KeyUnwrap);

    auto* provider = qzQuery<::CryptoProvider>(session);
    CryptoKeyPtr made = qzMake<CryptoKey>(provider, nullptr);
    unsigned int const bytes = static_cast<unsigned int>(length);
    // The algorithm id comes from offset 4, where exportKey put it. A decrypted key of 16 bytes is
    // passed on as 16 bytes and 128 bits.
    made->setKeyData(false, qzLoadUINT32(blob + 4), plain.getData(), bytes, bytes * 8, 0);
    return made;
}

bool X509CertOpenSSL::getEncryptedPrivateKey(QzSession* session, SimpleSecureBuffer& out,
                                             char const* password) {
    // Released before the checks, so a false return from them leaves no earlier key in out.
    out.release();
    if (!hasPrivateKey() || !password || !*password) return false;
    EVP_PKEY* key = getPrivateKey(session);
    if (!key) return false;
    return qzEncryptPrivateKey(key, password, out);
}

unsigned int X509CertOpenSSL::savePKCS12(QzSession* session, QzStream* stream,
                                         wchar_t const* password, unsigned int flags) {
    requireX509();
    if (!stream || !session) return QzErr::InvalidArgument;
    // The passphrase is checked before getPrivateKey, which may itself have to ask for one to read
    // the key.
    if (!password || !*password) return QzCertErr::NoPassphrase;
    EVP_PKEY* key = hasPrivateKey() ? getPrivateKey(session) : nullptr;
    if (!key) return QzCryptoErr::KeyWrap;

    SimpleSecureBuffer utf8;
    unsigned int utf8Length = 0;
    QzString(password).convertToMultiByte(utf8, &utf8Length, QZ_CP_UTF8);
    char const* pass = reinterpret_cast<char const*>(utf8.getData());
    std::unique_ptr<PKCS12, Pkcs12Free> pfx(qzCreatePKCS12(pass, key, certificate));
    if (!pfx) return QzCryptoErr::KeyWrap;

    std::unique_ptr<BIO, BioFree> memory(BIO_new(BIO_s_mem()));
    if (!memory) return QzErr::OutOfMemory;
    bool encoded = false;
    if (flags & kBase64) {
        BIO* base64 = BIO_new(BIO_f_base64());
        if (!base64) return QzErr::OutOfMemory;
        BIO* chain = BIO_push(base64, memory.get());
        // The filter writes a line of 64 characters for each 48 bytes and keeps the rest until the
        // flush: of 50 bytes, the last 2 would be missing without it.
        encoded = i2d_PKCS12_bio(chain, pfx.get()) == 1 && BIO_flush(chain) == 1;
        // The filter is detached and freed alone; memory holds the finished text and stays owned
        // by its pointer.
        BIO_pop(base64);
        BIO_free(base64);
    } else {
        encoded = i2d_PKCS12_bio(memory.get(), pfx.get()) == 1;
    }
    ERR_clear_error();
    if (!encoded) return QzCryptoErr::KeyWrap;

    char* bytes = nullptr;
    long const length = BIO_get_mem_data(memory.get(), &bytes);
    auto write = [&](void const* data, size_t size) {
        return stream->write(data, static_cast<unsigned int>(size)) == size;
    };
    static constexpr char kBegin[] = "-----BEGIN PKCS12-----\n";
    static constexpr char kEnd[] = "-----END PKCS12-----\n";
    // The terminating zero of each literal is left out: sizeof kBegin is 24, and 23 bytes are
    // written. The first short write stops the ones after it, and nothing here takes back what
    // already went out.
    bool const written = (flags & kBase64) ? write(kBegin, sizeof kBegin - 1) &&
                                                 write(bytes, static_cast<size_t>(length)) &&
                                                 write(kEnd, sizeof kEnd - 1)
                                           : write(bytes, static_cast<size_t>(length));
    return written ? 0 : QzErr::ShortWrite;
}

// Checks the CRL's signature with this certificate's key, and neither names nor dates. A CRL that
// hands out no OpenSSL object gives false, and so does a negative result, which means an error.
bool X509CertOpenSSL::verifyCRL(QzCRL* crl) {
    auto* handle = crl ? static_cast<X509_CRL*>(crl->getInterface(QzIid::OpenSSLCRL)) : nullptr;
    EVP_PKEY* key = (handle && certificate) ? X509_get0_pubkey(certificate) : nullptr;
    bool const verified = key && X509_CRL_verify(handle, key) > 0;
    ERR_clear_error();
    return verified;
}
