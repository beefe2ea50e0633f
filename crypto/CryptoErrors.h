#pragma once
// Error codes of the encryption subsystem beside the common ones of QzErr.
#include <cstdint>

namespace QzCryptoErr {
constexpr uint32_t OpenSSL = 500;           // an OpenSSL call failed (or returned 0 or less)
constexpr uint32_t DigestStart = 501;       // a digest failed to start
constexpr uint32_t ShortHeaderRead = 502;   // an encryption header was read short
constexpr uint32_t KeyWrap = 505;           // a key failed to be wrapped or encrypted
constexpr uint32_t KeyUnwrap = 506;         // a key failed to be unwrapped or decrypted
constexpr uint32_t BadFinalBlock = 508;     // the final block of a decryption is invalid
constexpr uint32_t UnknownAlgorithm = 509;  // not in the algorithm table
constexpr uint32_t NotInFips = 510;         // not allowed in FIPS 140 mode
constexpr uint32_t AuthCode = 1107;         // an authentication code did not match
constexpr uint32_t UnknownFormat = 1114;    // a strong-encryption record of an unknown Format
constexpr uint32_t BadRecord = 1115;        // a malformed strong-encryption record
}  // namespace QzCryptoErr
