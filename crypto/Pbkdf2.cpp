#include "crypto/Pbkdf2.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>

bool qzPbkdf2(EVP_MD const* digest, void const* password, unsigned int passwordLength,
              void const* salt, unsigned int saltLength, uint32_t iterations, unsigned char* out,
              unsigned int length) noexcept {
    if (!digest || !out || iterations == 0 || iterations > INT_MAX || passwordLength > INT_MAX ||
        saltLength > INT_MAX || length == 0 || length > INT_MAX)
        return false;
    if (PKCS5_PBKDF2_HMAC(static_cast<char const*>(password), static_cast<int>(passwordLength),
                          static_cast<unsigned char const*>(salt), static_cast<int>(saltLength),
                          static_cast<int>(iterations), digest, static_cast<int>(length),
                          out) <= 0) {
        ERR_clear_error();
        return false;
    }
    return true;
}
