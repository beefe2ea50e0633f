// The hash factory's slot, filled by the crypto layer, and the comparison of
// hash values.
#include "foundation/QzHash.h"

#include <openssl/crypto.h>

#include <atomic>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

std::atomic<QzHashFactory> g_hashFactory{nullptr};

}  // namespace

QzHashFactory qzSetHashFactory(QzHashFactory factory) noexcept {
    return g_hashFactory.exchange(factory);
}

QzHashPtr qzCreateHash(QzSession* session, unsigned int id) {
    QzHashFactory const make = g_hashFactory.load();
    if (!make) throw QzException(QzErr::MissingObject);
    return make(session, id);
}

bool qzHashValueEquals(QzBuffer const& value, void const* expected, unsigned int size) noexcept {
    if (value.isEmpty() || !expected || value.getSize() != size) return false;
    return CRYPTO_memcmp(value.getData(), expected, size) == 0;
}
