#pragma once
// The raw CRC-32 steps on a register the caller keeps (traditional ZIP
// encryption, ARJ): no initial or final inversion - start with all bits set
// and invert the end value for a standard CRC-32. The remainder table of the
// reflected polynomial 0xEDB88320 is zlib's, the product's one CRC-32.
#include <cstdint>

class CrcTable {
  public:
    // The 256 entries.
    static uint32_t const* entries() noexcept;
};

// The register after one byte.
inline uint32_t qzcrc32ch(uint8_t byte, uint32_t reg) noexcept {
    return (reg >> 8) ^ CrcTable::entries()[(reg ^ byte) & 0xFF];
}

// The register after size bytes; null data or size 0 leaves it unchanged.
uint32_t qzcrc32(void const* data, uint32_t size, uint32_t reg) noexcept;
// The standard CRC-32 (zlib's crc32 from 0) of size bytes.
inline uint32_t qzStandardCrc32(void const* data, uint32_t size) noexcept {
    return qzcrc32(data, size, 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}
