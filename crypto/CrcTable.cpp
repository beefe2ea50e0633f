#include "crypto/CrcTable.h"

#include <zlib.h>

#include <type_traits>

static_assert(sizeof(z_crc_t) == sizeof(uint32_t), "zlib's table entries are 32 bits");

uint32_t const* CrcTable::entries() noexcept {
    static uint32_t const* const table = reinterpret_cast<uint32_t const*>(get_crc_table());
    return table;
}

// zlib's crc32 inverts the register on entry and exit; undoing both gives the
// raw step over its fast multi-byte loop.
uint32_t qzcrc32(void const* data, uint32_t size, uint32_t reg) noexcept {
    if (!data || size == 0) return reg;
    return ~static_cast<uint32_t>(crc32(~reg & 0xFFFFFFFFu, static_cast<Bytef const*>(data), size));
}
