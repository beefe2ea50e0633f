/*
 * Computes a reflected CRC-16 byte by byte with a table built at compile time. calculate carries
 * on from the register the previous call left, and getHashValue and setHashValue use the same byte
 * order, so a value read out can be put back to continue a run.
 */
#include "crypto/Crc16Hash.h"

#include <array>
#include <new>

#include "foundation/object/QzErrors.h"

namespace {

// Entry i: i shifted right eight times, each shift XORed with the polynomial
// when the bit shifted out was 1.
constexpr std::array<uint16_t, 256> makeTable(uint16_t polynomial) {
    std::array<uint16_t, 256> table{};
    for (unsigned int i = 0; i < 256; ++i) {
        uint16_t entry = static_cast<uint16_t>(i);
        // Entry 128 is down to 1 after seven shifts; the eighth shifts that 1 out and leaves
        // 0xA001.
        for (int bit = 0; bit < 8; ++bit)
            entry = (entry & 1) ? static_cast<uint16_t>((entry >> 1) ^ polynomial)
                                : static_cast<uint16_t>(entry >> 1);
        table[i] = entry;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kArcTable = makeTable(0xA001);

}  // namespace

QzPtr<Crc16Hash, Crc16Hash> Crc16Hash::create(uint16_t type) {
    if (type != kTypeArc) throw QzException(QzErr::InvalidArgument);
    return qzMake<Crc16Hash>(type);
}

void* Crc16Hash::getInterface(unsigned int id) {
    return qzAnswer<QzHash>(this, id);
}

void Crc16Hash::calculate(void const* data, unsigned int size) {
    // The size is tested before the pointer, so null data of size 0 is accepted.
    if (size == 0) return;
    if (!data) throw QzException(QzErr::InvalidArgument);
    auto const* p = static_cast<unsigned char const*>(data);
    uint16_t crc = value;
    for (unsigned int i = 0; i < size; ++i)
        crc = static_cast<uint16_t>(kArcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
    value = crc;
}

void Crc16Hash::getHashValue(QzBuffer& out) {
    auto* p = static_cast<unsigned char*>(out.allocate(2, false));
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

void Crc16Hash::setHashValue(void const* data, unsigned int size) {
    if (!data || size != 2) throw QzException(QzErr::InvalidArgument);
    auto const* p = static_cast<unsigned char const*>(data);
    // The bytes 0x34, 0x12 restore 0x1234.
    value = static_cast<uint16_t>(p[0] | p[1] << 8);
}
