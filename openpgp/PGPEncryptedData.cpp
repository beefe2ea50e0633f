/*
 * Seals data into the body of an encrypted OpenPGP packet and opens such bodies again, in memory
 * and in one piece. The protected form encrypts a random prefix, the data and a SHA-1 modification
 * code together, and opening hands out the data only once prefix and code match. The older form
 * has no code, is opened only when the caller allows it, and is checked by its prefix alone.
 */
#include "openpgp/PGPEncryptedData.h"

#include <cstring>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/QzHash.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPErrors.h"

namespace {

constexpr uint8_t kProtectedVersion = 1;
constexpr uint32_t kRepeat = 2;  // the prefix repeats its last two random octets
constexpr unsigned char kCodeHeader[2] = {0xD3, 0x14};  // tag 19, length 20
constexpr uint32_t kCodeDigest = 20;
constexpr uint32_t kCodeSize = sizeof kCodeHeader + kCodeDigest;

// With a 16-octet block, octets 14 and 15 must come again as 16 and 17. A wrong key nearly always
// fails here, but about one in 65536 passes by chance.
bool prefixChecks(unsigned char const* prefix, uint32_t block) noexcept {
    return prefix[block - 2] == prefix[block] && prefix[block - 1] == prefix[block + 1];
}

// SHA-1 of prefix, data and the code's two header octets.
QzBuffer codeOf(unsigned char const* plain, uint32_t size) {
    QzHashPtr const sha1 = qzGetDefaultProvider()->createHash(QzAlgId::SHA1);
    if (!sha1) throw QzException(QzCryptoErr::OpenSSL);
    sha1->calculate(plain, size);
    sha1->calculate(kCodeHeader, sizeof kCodeHeader);
    QzBuffer digest;
    sha1->getHashValue(digest);
    return digest;
}

}  // namespace

void qzPGPSealData(PGPSessionKey const& key, unsigned char const* plain, uint32_t size,
                   QzBuffer& body) {
    if (!plain && size) throw QzException(QzErr::MissingObject);
    uint32_t const block = key.cipher().blockSize;
    uint32_t const prefix = block + kRepeat;
    // Keeps inner and the version octet within 32 bits. For a 16-octet block the overhead is 1 +
    // 18 + 22 = 41, so empty data gives a 41-octet body.
    if (size > UINT32_MAX - 1 - prefix - kCodeSize) throw QzException(QzErr::InvalidArgument);
    uint32_t const inner = prefix + size + kCodeSize;
    QzBuffer clear;
    clear.allocate(inner, true);
    unsigned char* const p = clear.getData();
    qzGetDefaultProvider()->getRandom(p, block);
    p[block] = p[block - 2];
    p[block + 1] = p[block - 1];
    if (size) std::memcpy(p + prefix, plain, size);
    std::memcpy(p + prefix + size, kCodeHeader, sizeof kCodeHeader);
    // Taken over the clear text before encryption; codeOf adds the two header octets itself, so
    // the size passed stops at the end of the data.
    QzBuffer const digest = codeOf(p, prefix + size);
    std::memcpy(p + prefix + size + sizeof kCodeHeader, digest.getData(), kCodeDigest);

    body.allocate(inner + 1, false);
    body.getData()[0] = kProtectedVersion;
    key.apply(true, nullptr, p, body.getData() + 1, inner);
    clear.zeroMemory();
}

void qzPGPOpenData(PGPSessionKey const& key, uint8_t tag, unsigned char const* body, uint32_t size,
                   bool allowLegacy, QzBuffer& plain) {
    if (!body && size) throw QzException(QzErr::MissingObject);
    uint32_t const block = key.cipher().blockSize;
    uint32_t const prefix = block + kRepeat;
    // Emptied first, so a failure below leaves no earlier content for the caller to mistake for a
    // result.
    plain.release();
    if (tag == QzPGPTag::LegacyEncrypted) {
        if (!allowLegacy) throw QzException(QzPGPErr::Unprotected);
        if (size < prefix) throw QzException(QzPGPErr::Integrity);
        unsigned char head[32 + kRepeat];
        key.apply(false, nullptr, body, head, prefix);
        if (!prefixChecks(head, block)) throw QzException(QzPGPErr::Integrity);
        // The data resumes CFB from the last block of encrypted prefix.
        if (size > prefix) {
            plain.allocate(size - prefix, false);
            // With a 16-octet block, the chaining block is encrypted octets 2 to 17 and the data
            // starts at 18. Carrying on in one run from the prefix would garble the data.
            key.apply(false, body + kRepeat, body + prefix, plain.getData(), size - prefix);
        }
        return;
    }
    if (tag != QzPGPTag::ProtectedEncrypted) throw QzException(QzErr::InvalidArgument);
    // The size < 1 test comes first so that size - 1 cannot wrap. The last test guarantees room
    // for prefix and code, which keeps dataSize below from going under zero.
    if (size < 1 || body[0] != kProtectedVersion || size - 1 < prefix + kCodeSize)
        throw QzException(QzPGPErr::Integrity);
    uint32_t const inner = size - 1;
    QzBuffer clear;
    clear.allocate(inner, false);
    unsigned char* const p = clear.getData();
    key.apply(false, nullptr, body + 1, p, inner);
    uint32_t const dataSize = inner - prefix - kCodeSize;
    unsigned char const* const code = p + prefix + dataSize;
    // A wrong key and a damaged frame look alike here, so both report Integrity; Modified is kept
    // for a frame that decrypts properly.
    if (!prefixChecks(p, block) || std::memcmp(code, kCodeHeader, sizeof kCodeHeader) != 0) {
        clear.zeroMemory();
        throw QzException(QzPGPErr::Integrity);
    }
    // The right key and a code that differs: the data was changed.
    if (!qzHashValueEquals(codeOf(p, prefix + dataSize), code + sizeof kCodeHeader, kCodeDigest)) {
        clear.zeroMemory();
        throw QzException(QzPGPErr::Modified);
    }
    // Reached only after the code has matched. Empty data leaves plain released.
    if (dataSize) plain.assign(p + prefix, dataSize);
    clear.zeroMemory();
}
