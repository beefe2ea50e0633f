/*
 * Steps through the algorithm table for one provider. next advances index row by row, lets accepts
 * filter each one and builds an object for the first that passes; index is the sole state that
 * moves, and reset sets it back.
 */
#include "crypto/CryptoAlgIterator.h"

#include "foundation/object/QzErrors.h"

CryptoAlgIterator::CryptoAlgIterator(CryptoProvider* owner, uint32_t selection)
    : provider(owner), kind(selection) {}

void* CryptoAlgIterator::getInterface(unsigned int id) {
    return qzAnswer<QzPart<QzCryptoAlgIterator, QzIid::CryptoAlgIterator>>(this, id);
}

bool CryptoAlgIterator::accepts(unsigned int row) const {
    CryptoProvider::QzAlg const& alg = CryptoProvider::g_algs[row];
    if (!provider.get()->isEnabled(row) || !qzIsAlgorithmValid(alg)) return false;

    uint32_t const wantClass = kind & QzAlgId::ClassMask;
    uint32_t const wantType = kind & QzAlgId::TypeMask;
    if (wantClass && (alg.id & QzAlgId::ClassMask) != wantClass) return false;
    if (wantType && (alg.id & QzAlgId::TypeMask) != wantType) return false;

    // One shared flag bit is enough for a cipher to pass: a mask of 0x003 admits rows with flag 1,
    // 2 or both.
    uint32_t mask = kind >> 16;
    if (mask == 0) mask = QzAlgFlag::DefaultSet;
    bool const isHash = (alg.id & QzAlgId::ClassMask) == QzAlgId::ClassHash;
    if (!isHash && !(alg.flags & mask)) return false;

    // A row this OpenSSL cannot serve (IDEA compiled out, "legacy" missing,
    // a FIPS provider without it) is not offered.
    return CryptoProvider::rowHandle(row) != nullptr;
}

QzCryptoAlgPtr CryptoAlgIterator::next() {
    if (!provider) throw QzException(QzErr::WrongKind);
    while (index < CryptoProvider::kAlgCount) {
        // The index moves on before the test, so a later call never returns to this row unless
        // reset is called.
        unsigned int const row = index++;
        if (accepts(row)) return CryptoProvider::makeAlgorithm(row);
    }
    return QzCryptoAlgPtr();
}
