/*
 * Builds and opens the two packets that carry a message's session key, one locked by a passphrase
 * and one by a public key. The passphrase form derives a wrapping key from the specifier in the
 * packet and runs the cipher octet and session key through it. The public form hands
 * PGPSessionKey's checksummed block to the key material. Both makers finish in framePacket, which
 * sets the header before the body.
 */
#include "openpgp/PGPSessionKeyPacket.h"

#include <cstring>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPBodyReader.h"
#include "openpgp/PGPEncryptedData.h"
#include "openpgp/PGPPacketHeader.h"
#include "openpgp/PGPS2K.h"

namespace {

constexpr uint8_t kPassVersion = 4;
constexpr uint8_t kPublicVersion = 3;
constexpr unsigned char kIteratedSalted = 3;
constexpr unsigned char kSha256 = 8;
// 1,572,864 octets hashed: what the writer has always used.
constexpr unsigned char kCodedCount = 0xA8;
constexpr uint32_t kSaltLength = 8;
constexpr uint32_t kPublicHead = 10;  // version, key ID, algorithm
constexpr uint32_t kShortestPublic = 12;

// header + body into packet.
void framePacket(uint8_t tag, unsigned char const* body, uint32_t size, QzBuffer& packet) {
    unsigned char header[kPGPHeaderMax];
    uint32_t const headerSize = qzMakePGPPacketHeader(header, sizeof header, size, tag, false);
    SimpleSecureBuffer whole;
    whole.allocate(headerSize + size, false);
    std::memcpy(whole.getData(), header, headerSize);
    std::memcpy(whole.getData() + headerSize, body, size);
    packet = whole;
}

bool elgamal(uint8_t algorithm) noexcept {
    return algorithm == QzPGPKeyAlg::Elgamal;
}
bool rsa(uint8_t algorithm) noexcept {
    return algorithm == QzPGPKeyAlg::RSA || algorithm == QzPGPKeyAlg::RSAEncrypt;
}

}  // namespace

void qzMakePGPPassKeyPacket(PGPSessionKey const& key, char const* passphrase, QzBuffer& packet) {
    if (!passphrase || !*passphrase) throw QzException(QzErr::InvalidArgument);
    uint32_t const n = key.keySize();
    // version, cipher, S2K (type, hash, salt, count), cipher octet and key
    uint32_t const size = 2 + 3 + kSaltLength + 1 + n;
    SimpleSecureBuffer body;
    body.allocate(size, true);
    unsigned char* const p = body.getData();
    p[0] = kPassVersion;
    p[1] = key.cipher().octet;
    p[2] = kIteratedSalted;
    p[3] = kSha256;
    // The wrapping below starts from a zero IV, so it is the fresh salt that gives each packet a
    // different key stream under the same passphrase.
    qzGetDefaultProvider()->getRandom(p + 4, kSaltLength);
    p[4 + kSaltLength] = kCodedCount;
    uint32_t used = 0;
    // Reads back the specifier just written, through the same function the opener uses, so both
    // sides derive the same key. Octets 1 to 12 must be filled in before this call; used comes
    // back as 13.
    QzPtr<PGPSessionKey> const wrap = qzGetPGPPassKey(p, size, passphrase, used);
    SimpleSecureBuffer clear;
    clear.allocate(1 + n, false);
    clear.getData()[0] = key.cipher().octet;
    std::memcpy(clear.getData() + 1, key.keyData(), n);
    wrap->apply(true, nullptr, clear.getData(), p + used, 1 + n);
    framePacket(QzPGPTag::PassSessionKey, p, size, packet);
}

QzPtr<PGPSessionKey> qzOpenPGPPassKeyPacket(unsigned char const* body, uint32_t size,
                                            char const* passphrase) {
    if (!body || !passphrase) throw QzException(QzErr::MissingObject);
    // Four octets are the version, the cipher and the shortest specifier.
    if (size < 4 || body[0] != kPassVersion) throw QzException(QzErr::InvalidArgument);
    uint32_t used = 0;
    QzPtr<PGPSessionKey> const derived = qzGetPGPPassKey(body, size, passphrase, used);
    // No encrypted key follows the specifier, so the derived key is itself the session key.
    if (used == size) return derived;
    uint32_t const rest = size - used;
    SimpleSecureBuffer clear;
    clear.allocate(rest, false);
    derived->apply(false, nullptr, body + used, clear.getData(), rest);
    PGPCipher const* cipher = nullptr;
    // A wrong passphrase garbles the cipher octet, so an unknown one is reported as a failed
    // unwrapping. This form has no checksum: if the octet happens to name a cipher of the right
    // key length, a wrong key is returned, and it shows only when the data's prefix is checked.
    try {
        cipher = &qzFindPGPCipher(clear.getData()[0]);
    } catch (QzException const&) {
        throw QzException(QzCryptoErr::KeyUnwrap);
    }
    return PGPSessionKey::create(*cipher, clear.getData() + 1, rest - 1);
}

void qzMakePGPPublicKeyPacket(PGPSessionKey const& key, PGPKeyMaterial& material,
                              QzBuffer& packet) {
    if (!material.canEncrypt()) throw QzException(QzCryptoErr::KeyWrap);
    SimpleSecureBuffer block;
    key.makeBlock(block);
    QzBuffer integers;
    material.encrypt(block, integers);
    QzBuffer body;
    body.allocate(kPublicHead + integers.getSize(), false);
    unsigned char* const p = body.getData();
    p[0] = kPublicVersion;
    std::memcpy(p + 1, material.keyId(), PGPKeyMaterial::kKeyIdSize);
    // Material marked RSAEncrypt is written as plain RSA; the fit test below treats the two as
    // equal.
    p[9] = elgamal(material.algorithm()) ? QzPGPKeyAlg::Elgamal : QzPGPKeyAlg::RSA;
    std::memcpy(p + kPublicHead, integers.getData(), integers.getSize());
    framePacket(QzPGPTag::PublicKeySessionKey, p, body.getSize(), packet);
}

void qzMakePGPPublicKeyPacket(PGPSessionKey const& key, PGPKey const& recipient, uint64_t now,
                              QzBuffer& packet) {
    // Adds the check at the given time; the overload it calls asks only whether the material can
    // encrypt at all.
    if (!recipient.canEncryptAt(now)) throw QzException(QzCryptoErr::KeyWrap);
    qzMakePGPPublicKeyPacket(key, recipient.material(), packet);
}

bool qzPGPPublicKeyPacketFits(unsigned char const* body, uint32_t size,
                              PGPKeyMaterial const& material) {
    if (!body) throw QzException(QzErr::MissingObject);
    if (size < kShortestPublic) throw QzException(QzErr::InvalidArgument);
    // Another version is merely no match, while a body that is too short throws.
    if (body[0] != kPublicVersion) return false;
    // A key ID of zeros names no recipient and fits whatever material is offered, provided the
    // algorithms agree.
    static unsigned char const anyKey[PGPKeyMaterial::kKeyIdSize] = {};
    if (std::memcmp(body + 1, material.keyId(), PGPKeyMaterial::kKeyIdSize) != 0 &&
        std::memcmp(body + 1, anyKey, PGPKeyMaterial::kKeyIdSize) != 0)
        return false;
    uint8_t const algorithm = body[9];
    return (rsa(algorithm) && rsa(material.algorithm())) ||
           (elgamal(algorithm) && elgamal(material.algorithm()));
}

QzPtr<PGPSessionKey> qzOpenPGPPublicKeyPacket(unsigned char const* body, uint32_t size,
                                              PGPKeyMaterial& material) {
    // This test also guarantees the length, so the subtraction below cannot wrap and at least two
    // octets are left to decrypt.
    if (!qzPGPPublicKeyPacketFits(body, size, material)) throw QzException(QzCryptoErr::KeyUnwrap);
    SimpleSecureBuffer block;
    material.decrypt(body + kPublicHead, size - kPublicHead, block);
    // The checksum and length tests in fromBlock decide whether the decrypted octets are accepted
    // as a key.
    return PGPSessionKey::fromBlock(block.getData(), block.getSize());
}
