#pragma once
// PBKDF2 (RFC 2898) over an HMAC of an OpenSSL digest: the one key
// derivation of WinZip AES (HMAC-SHA1, 1000 iterations) and of strong
// encryption's Format 4 (the header's PRF and iteration count).
#include <openssl/types.h>

#include <cstdint>

// length bytes into out, the same as PKCS5_PBKDF2_HMAC's; false when an
// OpenSSL step fails or an argument does not fit its int.
bool qzPbkdf2(EVP_MD const* digest, void const* password, unsigned int passwordLength,
              void const* salt, unsigned int saltLength, uint32_t iterations, unsigned char* out,
              unsigned int length) noexcept;
