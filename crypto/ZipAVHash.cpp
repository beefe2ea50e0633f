/*
 * Keeps a running sum and XOR of the bytes fed to it, so data may arrive in pieces of any size,
 * and a value loaded through setHashValue is a state from which calculate carries on.
 */
#include "crypto/ZipAVHash.h"

#include <new>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"

QzPtr<ZipAVHash, ZipAVHash> ZipAVHash::create() {
    return qzMake<ZipAVHash>();
}

void* ZipAVHash::getInterface(unsigned int id) {
    return qzAnswer<QzHash, ZipAVHash>(this, id);
}

void ZipAVHash::calculate(void const* data, unsigned int size) {
    // Tested before the pointer, so null data of size 0 is accepted.
    if (size == 0) return;
    if (!data) throw QzException(QzErr::InvalidArgument);
    auto const* p = static_cast<unsigned char const*>(data);
    uint16_t s = sum;
    uint16_t x = xorWord;
    for (unsigned int i = 0; i < size; ++i) {
        // The sum wraps at 16 bits: 0xFFFF plus 2 gives 1.
        s = static_cast<uint16_t>(s + p[i]);
        x = static_cast<uint16_t>(x ^ p[i]);
    }
    sum = s;
    xorWord = x;
}

void ZipAVHash::getHashValue(QzBuffer& out) {
    auto* p = static_cast<unsigned char*>(out.allocate(4, false));
    qzStoreUINT16(qzStoreUINT16(p, sum), xorWord);
}

void ZipAVHash::setHashValue(void const* data, unsigned int size) {
    if (!data || size != 4) throw QzException(QzErr::InvalidArgument);
    auto const* p = static_cast<unsigned char const*>(data);
    sum = qzLoadUINT16(p);
    xorWord = qzLoadUINT16(p + 2);
}
