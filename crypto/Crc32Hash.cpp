#include "crypto/Crc32Hash.h"

#include <zlib.h>

#include <new>

#include "foundation/object/QzErrors.h"

QzPtr<Crc32Hash, Crc32Hash> Crc32Hash::create() {
    return qzMake<Crc32Hash>();
}

void* Crc32Hash::getInterface(unsigned int id) {
    return qzAnswer<QzHash>(this, id);
}

void Crc32Hash::calculate(void const* data, unsigned int size) {
    // zlib's crc32 answers a null buffer with its start value 0 even for
    // length 0; an empty feed must not restart a running CRC.
    if (size == 0) return;
    value = static_cast<uint32_t>(crc32(value, static_cast<Bytef const*>(data), size));
}

void Crc32Hash::getHashValue(QzBuffer& out) {
    auto* p = static_cast<unsigned char*>(out.allocate(4, false));
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

void Crc32Hash::setHashValue(void const* data, unsigned int size) {
    if (!data || size != 4) throw QzException(QzErr::InvalidArgument);
    auto const* p = static_cast<unsigned char const*>(data);
    value = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
