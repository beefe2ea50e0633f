/*
 * Wraps one algorithm table row, with its handles, as an object that answers from its own copies.
 */
#include "crypto/CryptoAlgorithm.h"

#include <new>

#include "foundation/object/QzErrors.h"

CryptoAlgorithm::CryptoAlgorithm(CryptoProvider::QzAlg const& row, Handles const& rowHandles)
    : algName(row.name),
      algId(row.id),
      bits(row.bits),
      algFlags(row.flags),
      algVersion(row.version),
      handles(rowHandles) {}

QzPtr<CryptoAlgorithm, CryptoAlgorithm> CryptoAlgorithm::create(CryptoProvider::QzAlg const& row,
                                                                Handles const& handles) {
    try {
        return qzMake<CryptoAlgorithm>(row, handles);
    } catch (QzException const&) {
        // Whatever code the construction threw, the caller sees 101.
        throw QzException(QzErr::OutOfMemory);  // the name's copy failed
    }
}

void* CryptoAlgorithm::getInterface(unsigned int id) {
    return qzAnswer<QzCryptoAlg>(this, id);
}

void const* CryptoAlgorithm::data() const {
    if (isHash()) return handles.digest;
    // A cipher answers with its mode 0 (CBC) handle; the CFB one is reached through cipher(1).
    return handles.cipher[0];
}
