#pragma once
// PBKDF2 (RFC 2898) over an HMAC of an OpenSSL digest: the one key
// derivation of WinZip AES (HMAC-SHA1, 1000 iterations) and of strong
// encryption's Format 4 (the header's PRF and iteration count). SHA-1 runs
// on a compression of our own, the SHA extensions' where the CPU has them.
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

#include "crypto/Sha1Blocks.h"

// length bytes into out, the same as PKCS5_PBKDF2_HMAC's; false when an
// OpenSSL step fails or an argument does not fit its int.
bool qzPbkdf2(EVP_MD const* digest, void const* password, unsigned int passwordLength,
              void const* salt, unsigned int saltLength, uint32_t iterations, unsigned char* out,
              unsigned int length) noexcept;

// What qzPbkdf2 runs for SHA-1, over the given compression (it takes the
// fastest; tests run each): no allocation, two compressions an iteration.
void qzPbkdf2Sha1(sha1::Compress compress, unsigned char const* password, size_t passwordLength,
                  unsigned char const* salt, size_t saltLength, uint32_t iterations,
                  unsigned char* out, size_t length) noexcept;
