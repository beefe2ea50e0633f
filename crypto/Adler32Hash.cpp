#include "crypto/Adler32Hash.h"

#include <new>

#include "foundation/object/QzErrors.h"

namespace {

constexpr uint32_t kBase = 65521;
// The most bytes that can be summed before the second sum may overflow 32
// bits: 255 n (n + 1) / 2 + (n + 1) (kBase - 1) <= 2^32 - 1 holds for n = 5552.
constexpr unsigned int kMaxRun = 5552;

}  // namespace

QzPtr<Adler32Hash, Adler32Hash> Adler32Hash::create() {
    return qzMake<Adler32Hash>();
}

void* Adler32Hash::getInterface(unsigned int id) {
    return qzAnswer<QzHash>(this, id);
}

// The sums are reduced once per run of kMaxRun bytes instead of after every
// byte; the residues are the same.
void Adler32Hash::calculate(void const* data, unsigned int size) {
    if (!data) return;
    auto const* p = static_cast<unsigned char const*>(data);
    uint32_t a = value & 0xFFFF;
    uint32_t b = value >> 16;
    while (size > 0) {
        unsigned int run = size < kMaxRun ? size : kMaxRun;
        size -= run;
        while (run--) {
            a += *p++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    value = b << 16 | a;
}

void Adler32Hash::getHashValue(QzBuffer& out) {
    auto* p = static_cast<unsigned char*>(out.allocate(4, false));
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

void Adler32Hash::setHashValue(void const* data, unsigned int size) {
    if (!data || size != 4) throw QzException(QzErr::InvalidArgument);
    auto const* p = static_cast<unsigned char const*>(data);
    value = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
