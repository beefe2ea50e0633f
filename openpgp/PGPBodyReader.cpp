#include "openpgp/PGPBodyReader.h"

#include <cstring>

void qzAppendPGPBytes(QzBuffer& out, void const* data, uint32_t size) {
    if (size == 0) return;
    if (!data) throw QzException(QzErr::MissingObject);
    uint32_t const old = out.getSize();
    if (old > UINT32_MAX - size) throw QzException(QzErr::InvalidArgument);
    // Through a secure block: what was appended to a secret stays one.
    SimpleSecureBuffer grown;
    grown.allocate(old + size, false);
    if (old) std::memcpy(grown.getData(), out.getData(), old);
    std::memcpy(grown.getData() + old, data, size);
    out = grown;
}

void qzAppendPGPMpi(QzBuffer& out, unsigned char const* value, uint32_t size) {
    while (size > 0 && value[0] == 0) {
        ++value;
        --size;
    }
    uint32_t bits = size * 8;
    if (size) {
        for (unsigned char top = value[0]; !(top & 0x80);
             top = static_cast<unsigned char>(top << 1))
            --bits;
    }
    if (bits > 0xFFFF) throw QzException(QzErr::InvalidArgument);
    unsigned char const count[2] = {static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits)};
    qzAppendPGPBytes(out, count, 2);
    qzAppendPGPBytes(out, value, size);
}
