/*
 * Checks the signatures of one message while its data streams past once. Signature packets
 * accepted before the data each push a running hash, reading through the stream feeds them all,
 * and check then takes the hashes off again, the last pushed first. The caller must therefore read
 * the data to its end before check, and check the signatures that follow the data before it asks
 * for the kept leading ones.
 */
#include "openpgp/PGPSignatureCheck.h"

#include <cstring>
#include <new>

#include "certs/CertConstants.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPAlgorithms.h"
#include "openpgp/PGPSignature.h"

namespace {

// Four single octets (version, type, hash, public-key algorithm), eight octets of key ID and the
// nested flag make 13, so the key ID fills octets 4 to 11.
constexpr uint32_t kOnePassSize = 13;
constexpr uint8_t kOnePassVersion = 3;
constexpr uint32_t kOnePassKeyIdAt = 4;

bool signsData(uint8_t type) noexcept {
    return type == QzPGPSigType::Binary || type == QzPGPSigType::Text;
}

// The keys of the stores whose key ID is id.
std::vector<PGPKey*> candidates(std::vector<QzCertificateStore*> const& stores,
                                unsigned char const* id, std::vector<PGPCertPtr>& held) {
    std::vector<PGPKey*> keys;
    for (QzCertificateStore* const store : stores) {
        if (!store) continue;
        QzCertificateIteratorPtr each = store->getIterator(QzIterFlag::OpenPGPOnly);
        if (!each) continue;
        while (QzCertificatePtr certificate = each->next()) {
            PGPCert* const key = qzPGPCert(certificate.get());
            if (!key || std::memcmp(key->key().keyId(), id, PGPKeyMaterial::kKeyIdSize) != 0)
                continue;
            // The iterator's certificate is let go at the next step; held keeps it alive, and with
            // it the key that the plain pointer in keys leads to. The walk goes on after a match,
            // since several stores may hold a key with this ID.
            held.emplace_back(key);
            keys.push_back(&key->key());
        }
    }
    return keys;
}

}  // namespace

QzPtr<PGPSignatureCheck> PGPSignatureCheck::create() {
    return qzMake<PGPSignatureCheck>();
}

void PGPSignatureCheck::setUp(uint8_t type, uint8_t hashOctet, unsigned char const* announcedKey) {
    Waiting next;
    next.hashId = qzPGPHash2CALG(hashOctet, nullptr);
    if (announcedKey) {
        std::memcpy(next.announcedKey.data(), announcedKey, next.announcedKey.size());
        next.announced = true;
    }
    PGPSignature probe{};
    probe.hashOctet = hashOctet;
    next.binary = qzPGPSignatureHash(probe);
    if (type == QzPGPSigType::Text) {
        next.text = qzPGPSignatureHash(probe);
        // The feed works on a bare pointer to the hash. Moving next into the vector, or the
        // vector's growth, moves only the owning pointers, so that pointer stays good.
        next.textFeed = std::make_unique<PGPTextHash>(next.text.get());
    }
    try {
        hashes.push_back(std::move(next));
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

void PGPSignatureCheck::announce(unsigned char const* body, uint32_t size) {
    if (!body || size < kOnePassSize) throw QzException(QzErr::InvalidArgument);
    if (body[0] != kOnePassVersion || !signsData(body[1])) return;
    setUp(body[1], body[2], body + kOnePassKeyIdAt);
}

void PGPSignatureCheck::lead(QzBuffer const& body) {
    // Parsing comes first, so a malformed body throws before anything is kept. Body and hash are
    // then pushed as a pair, which lets nextLeading and check match them up again.
    PGPSignature const signature = PGPSignature::parse(body.getData(), body.getSize());
    try {
        kept.push_back(body);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    setUp(signature.type, signature.hashOctet, nullptr);
}

void PGPSignatureCheck::feed(void const* data, uint32_t size) {
    if (size == 0) return;
    for (Waiting& each : hashes) {
        each.binary->calculate(data, size);
        if (each.textFeed) each.textFeed->feed(data, size);
    }
}

PGPSignatureCheck::Outcome PGPSignatureCheck::check(
    unsigned char const* body, uint32_t size, std::vector<QzCertificateStore*> const& stores) {
    PGPSignature const signature = PGPSignature::parse(body, size);
    if (hashes.empty()) throw QzException(QzErr::InvalidArgument);
    // Taken off before the algorithms are compared, so a signature of another algorithm uses up
    // the hash too, while a body that fails to parse has left it waiting.
    Waiting last = std::move(hashes.back());
    hashes.pop_back();
    if (qzPGPHash2CALG(signature.hashOctet, nullptr) != last.hashId)
        throw QzException(QzErr::InvalidArgument);
    // A text signature is over the canonical line ends; a one-pass packet
    // that announced binary data has no such hash.
    QzHash* const hash =
        signature.type == QzPGPSigType::Text && last.text ? last.text.get() : last.binary.get();
    // The signer is the key the one-pass packet announced: a signature that
    // names another (its issuer changed, the data perhaps with it) fails as
    // changed data does, and one that names none is checked against it.
    unsigned char const* named = signature.namedKeyId();
    bool const otherSigner =
        signature.issuersDisagree ||
        (last.announced && named &&
         std::memcmp(named, last.announcedKey.data(), last.announcedKey.size()) != 0);
    // From here on the announced ID, if there is one, replaces the signature's own, so the lookup
    // and the reported key ID follow the announcement even when the signature names another key.
    if (last.announced) named = last.announcedKey.data();
    Outcome outcome{.status = PGPSignStatus::Invalid, .mismatch = true};
    if (named) std::memcpy(outcome.keyId.emplace().data(), named, PGPKeyMaterial::kKeyIdSize);
    std::vector<PGPCertPtr> held;
    std::vector<PGPKey*> const keys =
        named ? candidates(stores, named, held) : std::vector<PGPKey*>();
    if (otherSigner) {
        if (!held.empty()) outcome.signer = held.front();
        return outcome;
    }
    auto const now = static_cast<uint64_t>(QzDate::currentTime().getStdTime64());
    PGPKey* signer = nullptr;
    outcome.status =
        qzCheckPGPDataSignature(signature, hash, keys, now, &signer, &outcome.mismatch);
    for (PGPCertPtr const& key : held)
        if (&key->key() == signer) outcome.signer = key;
    // A signature its data fails still names the key it was made with, when
    // the rings hold that key; the verdict says that it fails.
    if (!outcome.signer && outcome.status == PGPSignStatus::Invalid && !held.empty())
        outcome.signer = held.front();
    return outcome;
}

bool PGPSignatureCheck::nextLeading(QzBuffer& body) {
    if (kept.empty()) return false;
    // The body kept last belongs to the hash on top once the hashes announced after it are used
    // up: with leading signatures A then B, B comes out first.
    body = std::move(kept.back());
    kept.pop_back();
    return true;
}

QzPtr<QzStream> PGPSignedDataStream::create(QzStream* data, PGPSignatureCheck* check) {
    if (!data || !check) throw QzException(QzErr::MissingObject);
    return qzMake<PGPSignedDataStream>(data, check);
}

uint32_t PGPSignedDataStream::read(void* buffer, uint32_t count) {
    // Only the octets really delivered are hashed, not count. The data must be read through here
    // once and in order, or the digests differ from the signer's.
    uint32_t const got = requireInner()->read(buffer, count);
    signatures->feed(buffer, got);
    return got;
}

uint32_t PGPSignedDataStream::write(void const*, uint32_t) {
    throw QzException(QzErr::WriteOnReadOnly);
}
