// The key derivation of every WinZip AES entry, PBKDF2-HMAC-SHA1 with 1000
// iterations and 66 bytes (AES-256's keys and check value), through our
// qzPbkdf2 against OpenSSL's PKCS5_PBKDF2_HMAC, in one run, and the SHA-1
// derivation over each compression (the portable one, the SHA extensions'
// where the CPU has them). Prints the derivations per second of each and
// the ratio of the times (ours / OpenSSL's: below 1 is faster).
// Usage: pbkdf2_compare [DERIVATIONS]
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/BestTime.h"
#include "crypto/Pbkdf2.h"

namespace {

char const kPassword[] = "bench passphrase";
unsigned char const kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr unsigned int kLength = 66;
constexpr uint32_t kIterations = 1000;

void ours(size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i)
        if (!qzPbkdf2(EVP_sha1(), kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, kIterations,
                      out, kLength))
            std::abort();
}

template <sha1::Compress compress>
void overCompression(size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i)
        qzPbkdf2Sha1(compress, reinterpret_cast<unsigned char const*>(kPassword),
                     sizeof kPassword - 1, kSalt, sizeof kSalt, kIterations, out, kLength);
}

void theirs(size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i)
        if (PKCS5_PBKDF2_HMAC(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, kIterations,
                              EVP_sha1(), kLength, out) != 1)
            std::abort();
}

struct Way {
    char const* name;
    void (*run)(size_t, unsigned char*);
    bool available;
    double seconds = 1e300;
};

}  // namespace

int main(int argc, char** argv) {
    size_t const count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
    // OpenSSL's first: the reference the others are checked and timed by.
    Way ways[] = {
        {"PKCS5_PBKDF2_HMAC", theirs, true},
        {"qzPbkdf2", ours, true},
        {"portable compression", overCompression<sha1::compressPortable>, true},
        {"SHA extensions", overCompression<sha1::compressShaExtensions>,
         sha1::shaExtensionsAvailable()},
    };
    unsigned char reference[kLength], out[kLength];
    theirs(1, reference);
    for (Way const& way : ways) {
        if (!way.available) continue;
        way.run(1, out);
        if (std::memcmp(out, reference, kLength) != 0) {
            std::fprintf(stderr, "%s and PKCS5_PBKDF2_HMAC differ\n", way.name);
            return 1;
        }
    }
    // Interleaved, the best of each: a shared machine only ever slows a run.
    for (int round = 0; round < 5; ++round)
        for (Way& way : ways)
            if (way.available)
                way.seconds =
                    std::min(way.seconds, bench::bestSeconds([&] { way.run(count, out); }, 1, 0));
    std::printf("PBKDF2-HMAC-SHA1, %u iterations, %u bytes, %zu derivations\n", kIterations,
                kLength, count);
    for (Way const& way : ways) {
        if (!way.available) {
            std::printf("%s: not on this CPU\n", way.name);
            continue;
        }
        std::printf("%s: %.0f/s (%.3f ms each)", way.name, count / way.seconds,
                    way.seconds * 1e3 / count);
        if (&way != ways) std::printf(", ratio to OpenSSL's %.2f", way.seconds / ways[0].seconds);
        std::printf("\n");
    }
    return 0;
}
