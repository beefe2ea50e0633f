/*
 * Turns private keys into password-encrypted PKCS#8 or PKCS#12 structures and back through
 * OpenSSL. Writing uses one fixed set of algorithms; reading tries the providers already loaded
 * and turns to the legacy one only after a failure that a missing cipher could explain. OpenSSL
 * failures come back as false or null, and its error queue is cleared so that no stale entry
 * misleads a later call.
 */
#include "certs/KeyProtection.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "crypto/InitOpenSSL.h"

namespace {

constexpr int kSaltLength = 16;

struct InfoFree {
    void operator()(PKCS8_PRIV_KEY_INFO* info) const noexcept { PKCS8_PRIV_KEY_INFO_free(info); }
};
struct SigFree {
    void operator()(X509_SIG* sig) const noexcept { X509_SIG_free(sig); }
};
using Info = std::unique_ptr<PKCS8_PRIV_KEY_INFO, InfoFree>;
using Sig = std::unique_ptr<X509_SIG, SigFree>;

// The returned key belongs to the caller. Null covers a wrong password and an unavailable cipher
// alike, which is why qzDecryptPrivateKey looks at the scheme before it tries again.
EVP_PKEY* decrypt(X509_SIG* sig, char const* password) {
    Info info(PKCS8_decrypt(sig, password, static_cast<int>(std::strlen(password))));
    EVP_PKEY* key = info ? EVP_PKCS82PKEY(info.get()) : nullptr;
    ERR_clear_error();
    return key;
}

// Reads only the outer algorithm identifier, which needs no password. For PBES2 the first failure
// is final, so a mistyped password there does not load the legacy provider.
bool isPBES2(X509_SIG const* sig) {
    X509_ALGOR const* algorithm = nullptr;
    X509_SIG_get0(sig, &algorithm, nullptr);
    ASN1_OBJECT const* oid = nullptr;
    if (algorithm) X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    return oid && OBJ_obj2nid(oid) == NID_pbes2;
}

}  // namespace

bool qzEncryptPrivateKey(EVP_PKEY* key, char const* password, SimpleSecureBuffer& out) {
    out.release();
    if (!key || !password || !*password) return false;
    Info info(EVP_PKEY2PKCS8(key));
    unsigned char salt[kSaltLength];
    if (!info || RAND_bytes(salt, sizeof salt) != 1) {
        ERR_clear_error();
        return false;
    }
    // The null IV makes OpenSSL draw a random one, so encrypting the same key twice gives
    // different bytes.
    X509_ALGOR* scheme = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), kKeyIterations, salt, sizeof salt,
                                           nullptr, NID_hmacWithSHA256);
    if (!scheme) {
        ERR_clear_error();
        return false;
    }
    Sig sig(PKCS8_set0_pbe(password, static_cast<int>(std::strlen(password)), info.get(), scheme));
    if (!sig) {
        // PKCS8_set0_pbe takes over scheme only on success; from then on sig frees it.
        X509_ALGOR_free(scheme);
        ERR_clear_error();
        return false;
    }
    unsigned char* der = nullptr;
    int const length = i2d_X509_SIG(sig.get(), &der);
    ERR_clear_error();
    if (length <= 0) return false;
    out.assign(der, static_cast<unsigned int>(length));
    OPENSSL_free(der);
    return true;
}

EVP_PKEY* qzDecryptPrivateKey(unsigned char const* der, unsigned int size, char const* password) {
    if (!der || size == 0 || !password) return nullptr;
    unsigned char const* p = der;
    Sig sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(size)));
    ERR_clear_error();
    if (!sig) return nullptr;
    EVP_PKEY* key = decrypt(sig.get(), password);
    // The old PBES1 schemes may need a cipher only "legacy" serves; the
    // keys this system writes (PBES2 with AES) never do.
    if (!key && !isPBES2(sig.get()) && InitOpenSSL::loadLegacy())
        key = decrypt(sig.get(), password);
    return key;
}

PKCS12* qzCreatePKCS12(char const* password, EVP_PKEY* key, X509* certificate) {
    if (!password || !*password || !key || !certificate) return nullptr;
    // The key carries OpenSSL's signing and exchange marks (0x90).
    PKCS12* pfx = PKCS12_create(password, nullptr, key, certificate, nullptr, NID_aes_256_cbc,
                                NID_aes_256_cbc, kKeyIterations, -1, KEY_EX | KEY_SIG);
    // The -1 above makes PKCS12_create leave out its MAC, which is added here with SHA-256. The
    // null salt makes OpenSSL generate one.
    if (pfx && PKCS12_set_mac(pfx, password, -1, nullptr, 0, kKeyIterations, EVP_sha256()) != 1) {
        PKCS12_free(pfx);
        pfx = nullptr;
    }
    ERR_clear_error();
    return pfx;
}

QzPKCS12Contents::~QzPKCS12Contents() {
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(others, X509_free);
}

bool qzParsePKCS12(PKCS12* pfx, char const* password, QzPKCS12Contents& out) {
    if (!pfx || !password) return false;
    int const length = static_cast<int>(std::strlen(password));
    // A structure that carries no MAC fails here as well.
    bool const macOk = PKCS12_verify_mac(pfx, password, length) == 1;
    ERR_clear_error();
    if (!macOk) return false;
    // May run twice, and out may hold an earlier result. The old objects are freed first, and
    // others must be null again because PKCS12_parse appends to a stack it is given.
    auto parse = [&] {
        EVP_PKEY_free(out.key);
        X509_free(out.certificate);
        sk_X509_pop_free(out.others, X509_free);
        out.key = nullptr;
        out.certificate = nullptr;
        out.others = nullptr;
        bool const parsed =
            PKCS12_parse(pfx, password, &out.key, &out.certificate, &out.others) == 1;
        ERR_clear_error();
        return parsed;
    };
    // With the MAC right, a failed parse means a cipher "default" lacks.
    return parse() || (InitOpenSSL::loadLegacy() && parse());
}
