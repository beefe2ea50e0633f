#pragma once
// The data of the WinZip AES extra block 0x9901: u16 vendor version (1 for
// AE-1, 2 for AE-2), the bytes "AE", u8 key strength (1, 2, 3 for 128, 192,
// 256 bits) and u16 real compression method, 7 bytes in all.
#include <cstdint>

#include "codec/QzCompressMethod.h"
#include "crypto/QzEncryptMethod.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

constexpr uint32_t kWinZipAesFieldSize = 7;
constexpr uint16_t kWinZipAesVendorId = 0x4541;  // "AE"

// Fills out; 104 for a size other than 7, a method other than AE-1 and AE-2
// or a key length other than 128, 192 and 256.
inline void qzSetExtraFieldDataAE(unsigned char* out, uint32_t size, Qz_ENCRYPT_METHOD method,
                                  uint32_t bits, Qz_COMPRESS_METHOD realMethod) {
    if (!out || size != kWinZipAesFieldSize ||
        (method != Qz_ENCRYPT_AE1 && method != Qz_ENCRYPT_AE2))
        throw QzException(QzErr::InvalidArgument);
    uint8_t strength = 0;
    switch (bits) {
        case 128:
            strength = 1;
            break;
        case 192:
            strength = 2;
            break;
        case 256:
            strength = 3;
            break;
        default:
            throw QzException(QzErr::InvalidArgument);
    }
    uint16_t const version = method == Qz_ENCRYPT_AE1 ? 1 : 2;
    qzStoreUINT16(out, version);
    out[2] = 'A';
    out[3] = 'E';
    out[4] = strength;
    qzStoreUINT16(out + 5, static_cast<uint16_t>(realMethod));
}
