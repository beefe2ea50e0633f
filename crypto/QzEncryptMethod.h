#pragma once
// The encryption method of an item or archive: the four named values below,
// or the algorithm id of the strong-encryption cipher.
#include <cstdint>

enum Qz_ENCRYPT_METHOD : uint16_t {
    Qz_ENCRYPT_NONE = 0,
    Qz_ENCRYPT_TRADITIONAL = 1,
    Qz_ENCRYPT_AE1 = 2,  // WinZip AES, AE-1
    Qz_ENCRYPT_AE2 = 3,  // WinZip AES, AE-2
};
