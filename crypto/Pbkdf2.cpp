#include "crypto/Pbkdf2.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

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

// SHA-1 of a byte string over a compression function, from a state that
// has absorbed `length` bytes already (the HMAC pad's block).
struct Sha1Stream {
    sha1::State state;
    sha1::Block block;
    unsigned char buffer[64];
    size_t filled;
    uint64_t length;
};

void readBlock(unsigned char const* bytes, sha1::Block& block) {
    for (int i = 0; i < 16; ++i)
        block.w[i] = uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 |
                     uint32_t(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
}

void writeWords(uint32_t const* words, size_t count, unsigned char* bytes) {
    for (size_t i = 0; i < count; ++i)
        for (int j = 0; j < 4; ++j)
            bytes[4 * i + j] = static_cast<unsigned char>(words[i] >> (24 - 8 * j));
}

void startStream(Sha1Stream& s, sha1::State const& from, uint64_t absorbed) {
    s.state = from;
    s.filled = 0;
    s.length = absorbed;
}

void absorb(sha1::Compress compress, Sha1Stream& s, unsigned char const* bytes, size_t size) {
    s.length += size;
    while (size > 0) {
        size_t const take = std::min(size, sizeof s.buffer - s.filled);
        std::memcpy(s.buffer + s.filled, bytes, take);
        s.filled += take;
        bytes += take;
        size -= take;
        if (s.filled == sizeof s.buffer) {
            readBlock(s.buffer, s.block);
            compress(&s.state, &s.block, 1);
            s.filled = 0;
        }
    }
}

// Pads and compresses the rest: s.state is then the digest's words.
void finishStream(sha1::Compress compress, Sha1Stream& s) {
    uint64_t const bits = s.length * 8;
    s.buffer[s.filled++] = 0x80;
    if (s.filled > 56) {
        std::memset(s.buffer + s.filled, 0, sizeof s.buffer - s.filled);
        readBlock(s.buffer, s.block);
        compress(&s.state, &s.block, 1);
        s.filled = 0;
    }
    std::memset(s.buffer + s.filled, 0, 56 - s.filled);
    for (int i = 0; i < 8; ++i)
        s.buffer[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    readBlock(s.buffer, s.block);
    compress(&s.state, &s.block, 1);
}

// Everything of a SHA-1 derivation that depends on the password, wiped on
// the way out.
struct Sha1Secrets {
    sha1::State inner, outer;  // after key^ipad and key^opad
    sha1::State state[sha1::kMaxLanes];
    sha1::Block u[sha1::kMaxLanes];  // U in words 0-4, then its padding
    uint32_t sum[sha1::kMaxLanes][5];
    Sha1Stream stream;
    unsigned char pad[64];
    unsigned char sumBytes[20];  // the hashed key, then each lane's output
    Sha1Secrets() = default;
    Sha1Secrets(Sha1Secrets const&) = delete;
    Sha1Secrets& operator=(Sha1Secrets const&) = delete;
    ~Sha1Secrets() { OPENSSL_cleanse(this, sizeof *this); }
};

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

void qzPbkdf2Sha1(sha1::Compress compress, unsigned char const* password, size_t passwordLength,
                  unsigned char const* salt, size_t saltLength, uint32_t iterations,
                  unsigned char* out, size_t length) noexcept {
    constexpr size_t kHash = 20, kBlock = 64;
    Sha1Secrets s;
    // A key longer than the block is hashed first, as HMAC does.
    unsigned char const* key = password;
    size_t keyLength = passwordLength;
    if (passwordLength > kBlock) {
        startStream(s.stream, sha1::kInitial, 0);
        absorb(compress, s.stream, password, passwordLength);
        finishStream(compress, s.stream);
        writeWords(s.stream.state.h, 5, s.sumBytes);
        key = s.sumBytes;
        keyLength = kHash;
    }
    for (size_t i = 0; i < kBlock; ++i)
        s.pad[i] = static_cast<unsigned char>((i < keyLength ? key[i] : 0) ^ 0x36);
    s.inner = sha1::kInitial;
    readBlock(s.pad, s.u[0]);
    compress(&s.inner, &s.u[0], 1);
    for (size_t i = 0; i < kBlock; ++i)
        s.pad[i] ^= 0x36 ^ 0x5c;
    s.outer = sha1::kInitial;
    readBlock(s.pad, s.u[0]);
    compress(&s.outer, &s.u[0], 1);

    // Up to four output blocks at once, each its own chain of iterations.
    // Every iteration is one block for each side of the HMAC: the 20 bytes
    // of U after the 64 of the pad, padded.
    for (uint32_t first = 1; length > 0; first += sha1::kMaxLanes) {
        size_t const lanes = std::min(sha1::kMaxLanes, (length + kHash - 1) / kHash);
        for (size_t l = 0; l < lanes; ++l) {
            uint32_t const block = first + static_cast<uint32_t>(l);
            unsigned char const counter[4] = {
                static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
                static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
            startStream(s.stream, s.inner, kBlock);
            absorb(compress, s.stream, salt, saltLength);
            absorb(compress, s.stream, counter, sizeof counter);
            finishStream(compress, s.stream);
            sha1::Block& u = s.u[l];
            std::memcpy(u.w, s.stream.state.h, sizeof s.stream.state.h);
            u.w[5] = 0x80000000;
            std::memset(u.w + 6, 0, 9 * sizeof u.w[0]);
            u.w[15] = (kBlock + kHash) * 8;
            s.state[l] = s.outer;
        }
        compress(s.state, s.u, lanes);
        for (size_t l = 0; l < lanes; ++l) {
            std::memcpy(s.u[l].w, s.state[l].h, sizeof s.state[l].h);
            std::memcpy(s.sum[l], s.state[l].h, sizeof s.state[l].h);
        }
        for (uint32_t round = 1; round < iterations; ++round) {
            for (size_t l = 0; l < lanes; ++l)
                s.state[l] = s.inner;
            compress(s.state, s.u, lanes);
            for (size_t l = 0; l < lanes; ++l) {
                std::memcpy(s.u[l].w, s.state[l].h, sizeof s.state[l].h);
                s.state[l] = s.outer;
            }
            compress(s.state, s.u, lanes);
            for (size_t l = 0; l < lanes; ++l) {
                std::memcpy(s.u[l].w, s.state[l].h, sizeof s.state[l].h);
                for (int i = 0; i < 5; ++i)
                    s.sum[l][i] ^= s.state[l].h[i];
            }
        }
        for (size_t l = 0; l < lanes; ++l) {
            writeWords(s.sum[l], 5, s.sumBytes);
            size_t const take = std::min(length, kHash);
            std::memcpy(out, s.sumBytes, take);
            out += take;
            length -= take;
        }
    }
}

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
        unsigned char const* const key =
            password ? static_cast<unsigned char const*>(password) : &none;
        unsigned char const* const saltBytes =
            salt ? static_cast<unsigned char const*>(salt) : &none;
        if (EVP_MD_get_type(digest) == NID_sha1) {
            qzPbkdf2Sha1(sha1::bestCompress(), key, passwordLength, saltBytes, saltLength,
                         iterations, out, length);
            return true;
        }
        bool const ok = deriveDirect(digest, key, passwordLength, saltBytes, saltLength, iterations,
                                     out, length);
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
