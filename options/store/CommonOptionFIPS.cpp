// FIPS 140 rules of the common option store: algorithms checked against what
// the session's provider offers, and the settings brought into line.
#include "foundation/QzCryptoAlg.h"
#include "options/store/CommonOptionData.h"

namespace {

// Counts the offered rows with countFlag; true when one matches. The
// first usable row (with requiredFlag when fipsOnly) goes to first.
template <class Matches>
bool scan(QzCryptoAlgIterator& rows, uint32_t countFlag, bool fipsOnly, Matches matches,
          unsigned int& fipsCount, QzCryptoAlgPtr& first) {
    // The walk goes on after a match because the count has to cover every offered row; callers
    // read a count of 0 as nothing approved.
    bool matched = false;
    rows.reset();
    for (QzCryptoAlgPtr row = rows.next(); row; row = rows.next()) {
        bool const approved = row->flags() & countFlag;
        if (approved) ++fipsCount;
        // With fipsOnly false a row without countFlag can still match or become first; it is
        // merely left out of the count.
        if ((!fipsOnly || approved) && matches(*row)) matched = true;
        if (!first && (!fipsOnly || approved)) first = row;
    }
    return matched;
}

}  // namespace

// Returns true when the pair was replaced. False means either that the exact id and length are
// offered or that there was no session or iterator to ask. With fipsOnly set, fipsCount tells the
// two apart: a match has counted at least 1, the early exits leave 0.
bool qzAdjustEncryptionAlgorithm(QzSession* session, unsigned int& algorithmId,
                                 unsigned int& keyBits, unsigned int& fipsCount, bool fipsOnly) {
    fipsCount = 0;
    if (!session) return false;
    QzCryptoAlgIteratorPtr rows = session->getCryptoAlgIterator(QzAlgId::ClassCipher);
    if (!rows) return false;
    QzCryptoAlgPtr first;
    auto same = [&](QzCryptoAlg& row) {
        return row.id() == algorithmId && row.length() == keyBits;
    };
    if (scan(*rows, QzAlgFlag::Fips, fipsOnly, same, fipsCount, first)) return false;
    // Id and length come from the same row, so they form a pair the provider offers; with no
    // usable row both become 0.
    algorithmId = first ? first->id() : 0;
    keyBits = first ? first->length() : 0;
    return true;
}

bool qzAdjustSigningAlgorithm(QzSession* session, unsigned int& hashId, unsigned int& fipsCount,
                              bool fipsOnly) {
    fipsCount = 0;
    if (!session) return false;
    QzCryptoAlgIteratorPtr rows = session->getCryptoAlgIterator(QzAlgId::ClassHash);
    if (!rows) return false;
    QzCryptoAlgPtr first;
    auto same = [&](QzCryptoAlg& row) { return row.id() == hashId; };
    if (scan(*rows, QzAlgFlag::FipsSignature, fipsOnly, same, fipsCount, first)) return false;
    // Unlike the cipher case, a hash keeps its old id when no row is usable, although the result
    // is still true, so callers test fipsCount too.
    if (first) hashId = first->id();
    return true;
}

void CommonOptionData::enableFIPS() {
    setInt32(QzOd::Compat204, 0);
    uint32_t algorithm = 0;
    getInt32(QzOd::CryptAlg, &algorithm);
    if (algorithm != 0) {
        uint32_t length = 0;
        uint32_t options = 0;
        getInt32(QzOd::KeyLength, &length);
        getInt32(QzOd::CryptOptions, &options);
        // Algorithms 1 to 3 become 0x6610 with 256 bits before the provider is asked. Only bits 8
        // to 15 of the options survive and the low byte becomes 1: 0x1203 turns into 0x1201.
        if (algorithm >= 1 && algorithm <= 3) {
            algorithm = 0x6610;
            length = 256;
            options = (options & 0xFF00u) | 1u;
        }
        unsigned int count = 0;
        unsigned int a = algorithm;
        unsigned int l = length;
        qzAdjustEncryptionAlgorithm(session.get(), a, l, count, true);
        setInt32(QzOd::CryptAlg, a);
        setInt32(QzOd::KeyLength, l);
        setInt32(QzOd::CryptOptions, options);
        // The count is 0 without a session as well as without an approved row; flags 1 then clears
        // the id's set-mark.
        if (count == 0) setStatus(QzOd::CryptAlg, 0, 1);
    }
    uint32_t hash = 0;
    getInt32(QzOd::SignHash, &hash);
    if (hash != 0) {
        unsigned int count = 0;
        unsigned int h = hash;
        qzAdjustSigningAlgorithm(session.get(), h, count, true);
        setInt32(QzOd::SignHash, h);
        if (count == 0) setStatus(QzOd::SignMethods, 0, 1);
    }
}

bool CommonOptionData::verifyEncryptFIPS() {
    unsigned int algorithm = encryptProfile.algorithm;
    if (algorithm == 0) return true;
    if (algorithm <= 3) return false;
    unsigned int const before = algorithm;
    unsigned int length = encryptProfile.keyLength;
    unsigned int count = 0;
    qzAdjustEncryptionAlgorithm(session.get(), algorithm, length, count, true);
    // The adjustment works on local copies, so the profile stays as it is. Without a session the
    // id comes back unchanged, hence the test of count beside the comparison.
    return count != 0 && algorithm == before;
}

bool CommonOptionData::verifySignatureFIPS() {
    unsigned int hash = signProfile.hashAlgorithm;
    if (hash == 0) return true;
    unsigned int const before = hash;
    unsigned int count = 0;
    qzAdjustSigningAlgorithm(session.get(), hash, count, true);
    return count != 0 && hash == before;
}

bool CommonOptionData::isCreateOptionEnabled(unsigned int createOption) {
    namespace CF = QzCreateFlag;
    constexpr uint32_t kAnyOf =
        CF::Compat204 | CF::Recurse | CF::Utf8 | CF::NoExtended | CF::CDFirst | CF::SpanForce;
    bool const compatibility = createProfile.flags & QzCreateFlag::Compat204;
    switch (createOption) {
        case 1: {
            QzProfileCertificates* search = certificates.get();
            // Compat204 rules out the first profile but is itself part of kAnyOf, so with FIPS off
            // it still lets the PGP profile be asked.
            bool offered = (!compatibility && signProfile.getCertificate(search)) ||
                           (fips140 == 0 && (createProfile.flags & kAnyOf) &&
                            signProfilePGP.getCertificate(search));
            if (offered && fips140 == 1) {
                // SHA1 is only a starting value and the adjusted hash is dropped; the question is
                // whether the provider offers any hash approved for signatures.
                unsigned int hash = QzAlgId::SHA1;
                unsigned int count = 0;
                qzAdjustSigningAlgorithm(session.get(), hash, count, true);
                offered = count != 0;
            }
            return offered;
        }
        case 2:
        case 4:
            return !compatibility;
        default:
            return false;
    }
}
