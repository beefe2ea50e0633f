/*
 * XORs data with a keystream drawn from three keys the caller holds. qzcrypt_reset sets them from
 * the password, then encryption or decryption advances them with each plain byte. A stream must
 * therefore be processed in order, though it may be split across calls.
 */
#include "crypto/KorvaneCrypt.h"

#include "crypto/CrcTable.h"
#include "crypto/CryptoProvider.h"

namespace {

inline void updateKeys(uint32_t keys[3], uint8_t c) noexcept {
    // The order matters: keys[1] takes in the new keys[0], and keys[2] the top byte of the new
    // keys[1].
    keys[0] = qzcrc32ch(c, keys[0]);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = qzcrc32ch(static_cast<uint8_t>(keys[1] >> 24), keys[2]);
}

inline uint8_t keystreamByte(uint32_t const keys[3]) noexcept {
    // For keys[2] = 0x34567890, t is 0x7892 and the result 0xAB. The 16-bit mask keeps the product
    // within 32 bits.
    uint32_t const t = (keys[2] & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

}  // namespace

void qzcrypt_reset(unsigned char const* password, unsigned int length, uint32_t keys[3]) noexcept {
    keys[0] = 0x12345678;
    keys[1] = 0x23456789;
    keys[2] = 0x34567890;
    for (unsigned int i = 0; password && i < length; ++i)
        updateKeys(keys, password[i]);
}

void qzencrypt(unsigned char const* in, unsigned char* out, unsigned int n,
               uint32_t keys[3]) noexcept {
    // Locals in the loop; the keys are written back once.
    uint32_t k[3] = {keys[0], keys[1], keys[2]};
    for (unsigned int i = 0; i < n; ++i) {
        // Saved first, because with in equal to out the store below overwrites the plain byte
        // updateKeys needs.
        uint8_t const p = in[i];
        out[i] = static_cast<unsigned char>(p ^ keystreamByte(k));
        updateKeys(k, p);
    }
    keys[0] = k[0];
    keys[1] = k[1];
    keys[2] = k[2];
}

void qzdecrypt(void const* in, void* out, unsigned int n, uint32_t keys[3]) noexcept {
    auto const* src = static_cast<unsigned char const*>(in);
    auto* dst = static_cast<unsigned char*>(out);
    uint32_t k[3] = {keys[0], keys[1], keys[2]};
    for (unsigned int i = 0; i < n; ++i) {
        uint8_t const p = static_cast<uint8_t>(src[i] ^ keystreamByte(k));
        dst[i] = p;
        updateKeys(k, p);
    }
    keys[0] = k[0];
    keys[1] = k[1];
    keys[2] = k[2];
}

void qzcrypt_init(unsigned char header[kKorvaneHeaderSize]) {
    // Unpredictable header bytes: a header made from the clock and the item
    // would repeat for items written in the same second.
    qzGetDefaultProvider()->getRandom(header, kKorvaneHeaderSize);
}
