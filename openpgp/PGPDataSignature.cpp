/*
 * Makes and checks OpenPGP signatures over data that the caller has already fed into a hash.
 * Checking adds the signature's trailer to that hash, takes the digest and tries it against each
 * candidate key; making adds the type and time, signs the digest and frames the result as a
 * packet. Both paths change the caller's hash, so it must hold exactly the signed data beforehand
 * and serves for one signature only. Text data goes through the line-end conversion first, and a
 * DSA signer's hash is chosen before hashing starts.
 */
#include "openpgp/PGPDataSignature.h"

#include <cstring>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPAlgorithms.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPPacketHeader.h"

namespace {

constexpr uint8_t kVersion3 = 3;
// The type octet and the four octets of the time: 1 + 4 = 5.
constexpr uint8_t kHashedLength = 5;
// Version, hashed length, type, 4 of time, 8 of key ID, key algorithm, hash and 2 digest octets: 1
// + 1 + 1 + 4 + 8 + 1 + 1 + 2 = 19.
constexpr uint32_t kHeadSize = 19;  // the body before the integers
constexpr uint32_t kLongestBody = 8192;

// The ladder a DSA key's hash climbs, with digest bits.
struct Rung {
    uint16_t id;
    uint32_t bits;
};
constexpr Rung kLadder[] = {
    {QzAlgId::SHA1, 160}, {QzAlgId::SHA256, 256}, {QzAlgId::SHA384, 384}, {QzAlgId::SHA512, 512}};

bool signsData(uint8_t type) noexcept {
    return type == QzPGPSigType::Binary || type == QzPGPSigType::Text;
}

}  // namespace

// Passes runs of unchanged octets on in one piece and replaces each LF that has no CR before it.
// Fed "a\r" and then "\nb\n", the hash receives "a\r\nb\r\n": afterCR survives between calls, so
// the split CR LF is not doubled. A lone CR goes through as it is.
void PGPTextHash::feed(void const* data, uint32_t size) {
    if (!hash) throw QzException(QzErr::MissingObject);
    if (!data && size) throw QzException(QzErr::MissingObject);
    static unsigned char const lineEnd[2] = {'\r', '\n'};
    auto const* const octets = static_cast<unsigned char const*>(data);
    uint32_t run = 0;  // octets passed on unchanged, from start
    uint32_t start = 0;
    for (uint32_t i = 0; i < size; ++i) {
        // Has to be worked out before the next line overwrites afterCR with the state of the
        // current octet.
        bool const bareLF = octets[i] == '\n' && !afterCR;
        afterCR = octets[i] == '\r';
        if (!bareLF) {
            ++run;
            continue;
        }
        if (run) hash->calculate(octets + start, run);
        hash->calculate(lineEnd, sizeof lineEnd);
        start = i + 1;
        run = 0;
    }
    if (run) hash->calculate(octets + start, run);
}

QzHashPtr qzPGPSignatureHash(PGPSignature const& signature) {
    QzHashPtr hash =
        qzGetDefaultProvider()->createHash(qzPGPHash2CALG(signature.hashOctet, nullptr));
    if (!hash) throw QzException(QzCryptoErr::OpenSSL);
    return hash;
}

// A signature that names no key ID gets an empty candidate list, which the overload below reports
// as UnknownKey unless it is refused for another reason first.
PGPSignStatus qzCheckPGPDataSignature(PGPSignature const& signature, QzHash* hash,
                                      PGPKeyRing const& ring, uint64_t now, PGPKey** signer) {
    unsigned char const* const named = signature.namedKeyId();
    std::vector<PGPKey*> const keys = named ? ring.find(named) : std::vector<PGPKey*>();
    return qzCheckPGPDataSignature(signature, hash, keys, now, signer);
}

PGPSignStatus qzCheckPGPDataSignature(PGPSignature const& signature, QzHash* hash,
                                      std::vector<PGPKey*> const& keys, uint64_t now,
                                      PGPKey** signer, bool* mismatch) {
    if (!hash) throw QzException(QzErr::MissingObject);
    if (signer) *signer = nullptr;
    if (mismatch) *mismatch = false;
    if (!signsData(signature.type)) return PGPSignStatus::Invalid;
    // An expired signature, or one with a critical subpacket not understood,
    // is never valid; where the key is at hand the data is still checked
    // against it, so that changed data is told from an old signature.
    bool const refused = signature.unknownCritical || signature.expiredAt(now);
    if (!PGPKeyMaterial::checksSignaturesOf(signature.publicAlgorithm))
        return refused ? PGPSignStatus::Invalid : PGPSignStatus::UnsupportedAlgorithm;
    if (keys.empty()) return refused ? PGPSignStatus::Invalid : PGPSignStatus::UnknownKey;
    // The trailer goes in once; each key checks the same digest.
    uint16_t const id = qzPGPHash2CALG(signature.hashOctet, nullptr);
    if (id == QzAlgId::MD5) return PGPSignStatus::Invalid;
    signature.addTrailer(hash);
    QzBuffer digest;
    hash->getHashValue(digest);
    // Assumed changed until a key verifies the digest. The earlier returns leave it false, because
    // there the data was never compared.
    if (mismatch) *mismatch = true;
    if (!signature.quickCheck(digest)) return PGPSignStatus::Invalid;
    // Key IDs are short enough for several keys to share one, so a failed check moves on to the
    // next candidate. The first key that verifies settles the result, usable or not.
    for (PGPKey* const key : keys) {
        if (!key->material().verify(id, digest, signature.mpis, signature.mpiSize)) continue;
        if (mismatch) *mismatch = false;
        // Verified, but counted only from a key that may sign then and now.
        bool const usable = key->canSignAt(signature.created) && key->canSignAt(now);
        if (refused || !usable) return PGPSignStatus::Invalid;
        if (signer) *signer = key;
        return PGPSignStatus::Valid;
    }
    return PGPSignStatus::Invalid;
}

// Walks the ladder from hashId upwards to the first digest of at least q bits: SHA-1 with a
// 224-bit q gives SHA-256, as 160 < 224 <= 256. A q of 0, an id not on the ladder or a q above 512
// bits returns hashId unchanged.
uint16_t qzAdjustHashAlgForDSA(PGPKeyMaterial const& key, uint16_t hashId) {
    uint32_t const q = key.qbits();
    if (q == 0) return hashId;
    bool climbing = false;
    for (Rung const& rung : kLadder) {
        // Stays true once the requested hash is reached, so a shorter digest than the one asked
        // for is never chosen.
        climbing = climbing || rung.id == hashId;
        if (climbing && rung.bits >= q) return rung.id;
    }
    return hashId;
}

void qzMakePGPDataSignature(PGPKey& signer, QzHash* hash, uint8_t type, uint32_t created,
                            QzBuffer& packet) {
    if (!hash) throw QzException(QzErr::MissingObject);
    if (!signsData(type)) throw QzException(QzErr::InvalidArgument);
    uint16_t const id = hash->getAlgorithmID();
    if (id == QzAlgId::MD5) throw QzException(QzPGPErr::UnsupportedAlgorithm);
    if (!signer.canSignAt(created)) throw QzException(QzErr::InvalidArgument);
    PGPKeyMaterial& key = signer.material();
    unsigned char head[kHeadSize];
    head[0] = kVersion3;
    head[1] = kHashedLength;
    head[2] = type;
    qzPGPStore32(head + 3, created);
    std::memcpy(head + 7, key.keyId(), PGPKeyMaterial::kKeyIdSize);
    head[15] = key.algorithm() == QzPGPKeyAlg::DSA ? QzPGPKeyAlg::DSA : QzPGPKeyAlg::RSA;
    head[16] = qzCALG2PGPHash(id);
    // Hashes head[2] to head[6], the type and time. This must follow the data and precede
    // getHashValue, or a checker's digest would differ.
    hash->calculate(head + 2, kHashedLength);
    QzBuffer digest;
    hash->getHashValue(digest);
    // The first two digest octets let a reader reject a wrong digest before any public-key work.
    head[17] = digest.getSize() > 0 ? digest.getData()[0] : 0;
    head[18] = digest.getSize() > 1 ? digest.getData()[1] : 0;
    QzBuffer integers;
    key.sign(id, digest, integers);
    uint32_t const bodySize = kHeadSize + integers.getSize();
    if (bodySize > kLongestBody) throw QzException(QzCryptoErr::OpenSSL);
    unsigned char header[kPGPHeaderMax];
    // Built only now because the length depends on the size of the signature integers.
    uint32_t const headerSize =
        qzMakePGPPacketHeader(header, sizeof header, bodySize, QzPGPTag::Signature, false);
    packet.allocate(headerSize + bodySize, false);
    std::memcpy(packet.getData(), header, headerSize);
    std::memcpy(packet.getData() + headerSize, head, kHeadSize);
    std::memcpy(packet.getData() + headerSize + kHeadSize, integers.getData(), integers.getSize());
}
