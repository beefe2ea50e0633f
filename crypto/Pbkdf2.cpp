#include "crypto/Pbkdf2.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// The widest digest block the direct path takes (SHA3-224's is 144 bytes).
constexpr int kMaxBlock = 192;

struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    DigestContext() = default;
    DigestContext(DigestContext const&) = delete;
    DigestContext& operator=(DigestContext const&) = delete;
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

struct FetchedDigest {
    EVP_MD* md = nullptr;
    FetchedDigest() = default;
    FetchedDigest(FetchedDigest const&) = delete;
    FetchedDigest& operator=(FetchedDigest const&) = delete;
    ~FetchedDigest() { EVP_MD_free(md); }
};

// Wipes the key pads, the running U and the block sum on every way out.
struct Secrets {
    unsigned char pad[kMaxBlock];
    unsigned char u[EVP_MAX_MD_SIZE];
    unsigned char sum[EVP_MAX_MD_SIZE];
    Secrets() = default;
    Secrets(Secrets const&) = delete;
    Secrets& operator=(Secrets const&) = delete;
    ~Secrets() { OPENSSL_cleanse(this, sizeof *this); }
};

// PBKDF2 over HMAC built from the digest itself: the inner and outer
// states (key^ipad, key^opad absorbed) are made once, and every iteration
// only copies them and absorbs U, where the KDF sets an HMAC up again for
// each of the thousands of iterations an entry needs.
bool deriveDirect(EVP_MD const* md, unsigned char const* password, size_t passwordLength,
                  unsigned char const* salt, size_t saltLength, uint32_t iterations,
                  unsigned char* out, size_t length) {
    int const mdSize = EVP_MD_get_size(md);
    int const blockSize = EVP_MD_get_block_size(md);
    size_t const hashLength = static_cast<size_t>(mdSize);
    // A built-in digest (EVP_sha1()) is fetched from its provider once for
    // the whole derivation, not on each context's set-up.
    FetchedDigest fetched;
    if (!EVP_MD_get0_provider(md)) {
        fetched.md = EVP_MD_fetch(nullptr, EVP_MD_get0_name(md), nullptr);
        if (!fetched.md) return false;
        md = fetched.md;
    }
    DigestContext inner, outer, work;
    if (!inner.ctx || !outer.ctx || !work.ctx) return false;
    Secrets s;

    // A key longer than the block is hashed first, as HMAC does.
    unsigned char const* key = password;
    size_t keyLength = passwordLength;
    if (passwordLength > static_cast<size_t>(blockSize)) {
        if (!EVP_Digest(password, passwordLength, s.u, nullptr, md, nullptr)) return false;
        key = s.u;
        keyLength = hashLength;
    }
    for (int i = 0; i < blockSize; ++i)
        s.pad[i] =
            static_cast<unsigned char>((i < static_cast<int>(keyLength) ? key[i] : 0) ^ 0x36);
    if (!EVP_DigestInit_ex(inner.ctx, md, nullptr) ||
        !EVP_DigestUpdate(inner.ctx, s.pad, static_cast<size_t>(blockSize)))
        return false;
    for (int i = 0; i < blockSize; ++i)
        s.pad[i] ^= 0x36 ^ 0x5c;
    if (!EVP_DigestInit_ex(outer.ctx, md, nullptr) ||
        !EVP_DigestUpdate(outer.ctx, s.pad, static_cast<size_t>(blockSize)))
        return false;

    // U's first round: HMAC(salt || big-endian block number), then U from U.
    auto hmac = [&](unsigned char const* first, size_t firstLength, unsigned char const* second,
                    size_t secondLength) {
        return EVP_MD_CTX_copy_ex(work.ctx, inner.ctx) &&
               EVP_DigestUpdate(work.ctx, first, firstLength) &&
               (secondLength == 0 || EVP_DigestUpdate(work.ctx, second, secondLength)) &&
               EVP_DigestFinal_ex(work.ctx, s.u, nullptr) &&
               EVP_MD_CTX_copy_ex(work.ctx, outer.ctx) &&
               EVP_DigestUpdate(work.ctx, s.u, hashLength) &&
               EVP_DigestFinal_ex(work.ctx, s.u, nullptr);
    };
    for (uint32_t block = 1; length > 0; ++block) {
        unsigned char const counter[4] = {
            static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
            static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        if (!hmac(salt, saltLength, counter, sizeof counter)) return false;
        std::memcpy(s.sum, s.u, hashLength);
        for (uint32_t round = 1; round < iterations; ++round) {
            if (!hmac(s.u, hashLength, nullptr, 0)) return false;
            for (size_t i = 0; i < hashLength; ++i)
                s.sum[i] ^= s.u[i];
        }
        size_t const take = std::min(length, hashLength);
        std::memcpy(out, s.sum, take);
        out += take;
        length -= take;
    }
    return true;
}

// The direct path serves the plain, fixed-length digests; under the FIPS
// provider the derivation stays with its approved KDF and that KDF's checks.
bool takesDirectPath(EVP_MD const* md) {
    int const mdSize = EVP_MD_get_size(md);
    int const blockSize = EVP_MD_get_block_size(md);
    return mdSize > 0 && mdSize <= EVP_MAX_MD_SIZE && blockSize >= mdSize &&
           blockSize <= kMaxBlock && (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) == 0 &&
           !EVP_default_properties_is_fips_enabled(nullptr);
}

}  // namespace

bool qzPbkdf2(EVP_MD const* digest, void const* password, unsigned int passwordLength,
              void const* salt, unsigned int saltLength, uint32_t iterations, unsigned char* out,
              unsigned int length) noexcept {
    if (!digest || !out || iterations == 0 || iterations > INT_MAX || passwordLength > INT_MAX ||
        saltLength > INT_MAX || length == 0 || length > INT_MAX)
        return false;
    if (takesDirectPath(digest)) {
        // As the KDF: no password is the empty one; no salt bytes behind a
        // length fails.
        if (!password) passwordLength = 0;
        if (!salt && saltLength > 0) return false;
        static unsigned char const none = 0;
        bool const ok =
            deriveDirect(digest, password ? static_cast<unsigned char const*>(password) : &none,
                         passwordLength, salt ? static_cast<unsigned char const*>(salt) : &none,
                         saltLength, iterations, out, length);
        if (!ok) {
            OPENSSL_cleanse(out, length);
            ERR_clear_error();
        }
        return ok;
    }
    if (PKCS5_PBKDF2_HMAC(static_cast<char const*>(password), static_cast<int>(passwordLength),
                          static_cast<unsigned char const*>(salt), static_cast<int>(saltLength),
                          static_cast<int>(iterations), digest, static_cast<int>(length),
                          out) <= 0) {
        ERR_clear_error();
        return false;
    }
    return true;
}
