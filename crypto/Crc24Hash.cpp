/*
 * Computes a CRC-24 that takes the most significant bit first, one table lookup per byte. The
 * register is kept in the low 24 bits of a 32-bit word between calls, and its value can be read
 * out and put back in the same byte order.
 */
#include "crypto/Crc24Hash.h"

#include <array>
#include <new>

#include "foundation/object/QzErrors.h"

namespace {

constexpr uint32_t kPolynomial = 0x1864CFB;  // with the x^24 term

// The bitwise step of RFC 4880 for one byte entering at the top of a zero
// register; the byte-wise loop below is equivalent to eight of those steps.
constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            // The polynomial's own bit 24 cancels the bit just shifted up. Entry 1 starts as
            // 0x10000, reaches bit 24 at the eighth shift and becomes 0x864CFB.
            if (crc & 0x1000000) crc ^= kPolynomial;
        }
        table[i] = crc & 0xFFFFFF;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

QzPtr<Crc24Hash, Crc24Hash> Crc24Hash::create() {
    return qzMake<Crc24Hash>();
}

void* Crc24Hash::getInterface(unsigned int id) {
    return qzAnswer<QzHash>(this, id);
}

void Crc24Hash::calculate(void const* data, unsigned int size) {
    if (size == 0) return;
    if (!data) throw QzException(QzErr::InvalidArgument);
    auto const* p = static_cast<unsigned char const*>(data);
    // Input meets the register's top byte, and the mask then drops the eight bits shifted beyond
    // bit 23.
    uint32_t crc = value;
    for (unsigned int i = 0; i < size; ++i)
        crc = ((crc << 8) ^ kTable[((crc >> 16) ^ p[i]) & 0xFF]) & 0xFFFFFF;
    value = crc;
}

void Crc24Hash::getHashValue(QzBuffer& out) {
    auto* p = static_cast<unsigned char*>(out.allocate(3, false));
    p[0] = static_cast<unsigned char>(value >> 16);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value);
}

void Crc24Hash::setHashValue(void const* data, unsigned int size) {
    if (!data || size != 3) throw QzException(QzErr::InvalidArgument);
    auto const* p = static_cast<unsigned char const*>(data);
    value = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}
