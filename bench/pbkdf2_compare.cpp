// The key derivation of every WinZip AES entry, PBKDF2-HMAC-SHA1 with 1000
// iterations and 66 bytes (AES-256's keys and check value), through our
// qzPbkdf2 against OpenSSL's PKCS5_PBKDF2_HMAC, in one run. Prints the
// derivations per second of each and the ratio of the times (ours /
// OpenSSL's: below 1 is faster). Usage: pbkdf2_compare [DERIVATIONS]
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

void theirs(size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i)
        if (PKCS5_PBKDF2_HMAC(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, kIterations,
                              EVP_sha1(), kLength, out) != 1)
            std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    size_t const count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
    unsigned char a[kLength], b[kLength];
    ours(1, a);
    theirs(1, b);
    if (std::memcmp(a, b, kLength) != 0) {
        std::fprintf(stderr, "qzPbkdf2 and PKCS5_PBKDF2_HMAC differ\n");
        return 1;
    }
    // Interleaved, the best of each: a shared machine only ever slows a run.
    double x = 1e300, y = 1e300;
    for (int round = 0; round < 5; ++round) {
        x = std::min(x, bench::bestSeconds([&] { ours(count, a); }, 1, 0));
        y = std::min(y, bench::bestSeconds([&] { theirs(count, b); }, 1, 0));
    }
    std::printf("PBKDF2-HMAC-SHA1, %u iterations, %u bytes, %zu derivations\n", kIterations,
                kLength, count);
    std::printf("qzPbkdf2: %.0f/s (%.3f ms each)\n", count / x, x * 1e3 / count);
    std::printf("PKCS5_PBKDF2_HMAC: %.0f/s (%.3f ms each)\n", count / y, y * 1e3 / count);
    std::printf("ratio (our time / OpenSSL's): %.2f\n", x / y);
    return 0;
}
