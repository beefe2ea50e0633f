#pragma once
// The traditional ZIP encryption: the byte cipher over three 32-bit keys
// the caller owns, and the 12-byte encryption header with its check byte.
// The encrypted item data is the encrypted header followed directly by the
// encrypted data; no trailer follows.
#include <cstdint>

constexpr unsigned int kKorvaneHeaderSize = 12;

// Sets the keys from the password bytes; length 0 leaves the initial keys.
void qzcrypt_reset(unsigned char const* password, unsigned int length, uint32_t keys[3]) noexcept;
// n bytes, advancing the keys with each plain byte; in and out may be equal.
void qzencrypt(unsigned char const* in, unsigned char* out, unsigned int n,
               uint32_t keys[3]) noexcept;
void qzdecrypt(void const* in, void* out, unsigned int n, uint32_t keys[3]) noexcept;
// Fills the 12 header bytes from OpenSSL's generator (bytes 0-10 stay
// random; the caller sets byte 11 to the check byte). 500 on a failure.
void qzcrypt_init(unsigned char header[kKorvaneHeaderSize]);

// What the check byte of an item's header is made from.
struct KorvaneCheck {
    uint32_t crc = 0;          // the item's CRC-32
    uint32_t dosDateTime = 0;  // the MS-DOS date-time stored in its header (date high, time low)
    uint16_t flags = 0;        // general-purpose flags; bit 3: a data descriptor follows

    // The top byte of the CRC, or with a data descriptor the high byte of the
    // time word.
    uint8_t checkByte() const noexcept {
        return (flags & 0x0008) ? static_cast<uint8_t>(dosDateTime >> 8)
                                : static_cast<uint8_t>(crc >> 24);
    }
};
