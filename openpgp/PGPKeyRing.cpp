// PGPKeyRing: transferable keys collected from their packets and judged by
// their self-signatures.
#include "openpgp/PGPKeyRing.h"

#include <cstring>
#include <memory>
#include <new>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/MemoryStream.h"
#include "openpgp/PGPAlgorithms.h"
#include "openpgp/PGPArmourReader.h"
#include "openpgp/PGPPacketHeader.h"
#include "openpgp/PGPPacketReader.h"

namespace {

constexpr uint64_t kNoLimit = ~uint64_t{0};
// A new-format header: the tag octet and a five-octet length.
constexpr uint32_t kMaxPacketHeader = 6;
// Mask tested by canSignAt and by the check that decides whether a subkey needs a back-signature.
constexpr uint32_t kSignFlags = QzPGPKeyFlag::Sign;
// With every bit set, this marker passes both usage masks if tested directly, so settle must
// replace it with the algorithm's defaults before the flags are used.
constexpr uint32_t kNoFlags = ~0u;  // a self-signature without key flags
// Either encryption bit is enough, because canEncryptAt tests for any overlap with this mask and
// does not tell the two uses apart.
constexpr uint32_t kEncryptFlags =
    QzPGPKeyFlag::EncryptCommunications | QzPGPKeyFlag::EncryptStorage;

// Secret and public forms are treated alike when grouping packets; publicForm later writes both
// under the public tag.
bool isKeyTag(uint8_t tag) noexcept {
    return tag == QzPGPTag::SecretKey || tag == QzPGPTag::PublicKey;
}
bool isSubkeyTag(uint8_t tag) noexcept {
    return tag == QzPGPTag::SecretSubkey || tag == QzPGPTag::PublicSubkey;
}
bool isUserTag(uint8_t tag) noexcept {
    return tag == QzPGPTag::UserId || tag == QzPGPTag::UserAttribute;
}
// The four certification types are consecutive, 0x10 to 0x13, so a range test covers them; a
// certification revocation lies outside it.
bool isCertification(uint8_t type) noexcept {
    return type >= QzPGPSigType::CertGeneric && type <= QzPGPSigType::CertPositive;
}

// A null on either side compares unequal, so a signature that names no issuer never matches a key
// ID.
bool sameId(unsigned char const* a, unsigned char const* b) noexcept {
    return a && b && std::memcmp(a, b, PGPKeyMaterial::kKeyIdSize) == 0;
}

// Each check needs a fresh hash, because verifies appends the signature's trailer and finishes the
// digest. An algorithm the provider does not create throws, which the callers in this namespace
// turn into a signature that does not verify.
QzHashPtr hashFor(PGPSignature const& signature) {
    uint16_t const id = qzPGPHash2CALG(signature.hashOctet, nullptr);
    QzHashPtr hash = qzGetDefaultProvider()->createHash(id);
    if (!hash) throw QzException(QzCryptoErr::OpenSSL);
    return hash;
}

// One transferable key: its packets from the key packet up to the next.
struct Collected {
    // The first entry is the key packet itself, which fromPackets relies on when it reads
    // packets[0] and starts its walk at index 1.
    QzPGPPacketList packets;
};

// The signature counts at all: by issuer, of a usable form, not expired.
bool counts(PGPSignature const& signature, unsigned char const* issuer, uint64_t now) {
    // These cheap tests run before any public-key operation. Certifications by other people's keys
    // drop out here, since their issuer differs from the primary key's ID.
    return !signature.unknownCritical && sameId(signature.issuer, issuer) &&
           !signature.expiredAt(now);
}

// A signature over the primary key (and, when given, a user ID or a
// subkey) by the primary key itself verifies.
bool selfVerifies(PGPSignature const& signature, PGPKeyMaterial& primary, QzPGPPacket* user,
                  PGPKeyMaterial* subkey) {
    try {
        // The order of hashing is part of what was signed: primary key first, then the user ID or
        // subkey. With neither given, the signature is over the primary key alone, as for a
        // direct-key signature or a key revocation.
        QzHashPtr const hash = hashFor(signature);
        PGPKeyRing::hashKey(hash.get(), primary);
        if (user)
            PGPKeyRing::hashUserId(hash.get(), user->getType(), user->getData(),
                                   signature.version == 4);
        if (subkey) PGPKeyRing::hashKey(hash.get(), *subkey);
        return PGPKeyRing::verifies(signature, hash.get(), primary);
    } catch (QzException const&) {
        // An algorithm not offered makes a signature that does not count.
        return false;
    }
}

// The subkey's back-signature (0x19, embedded in its binding) verifies by
// the subkey over primary and subkey.
bool backSigned(PGPSignature const& binding, PGPKeyMaterial& primary, PGPKeyMaterial& subkey,
                uint64_t now) {
    // Without an embedded signature the subkey has not shown that it accepts this primary key, so
    // it may not sign.
    if (!binding.embedded) return false;
    try {
        PGPSignature const back = PGPSignature::parse(binding.embedded, binding.embeddedSize);
        if (back.type != QzPGPSigType::PrimaryBinding || back.unknownCritical ||
            back.expiredAt(now))
            return false;
        // A missing issuer is accepted here, unlike in counts, because the verification below is
        // by this one subkey in any case. An issuer that is present must name it.
        if (back.issuer && !sameId(back.issuer, subkey.keyId())) return false;
        QzHashPtr const hash = hashFor(back);
        PGPKeyRing::hashKey(hash.get(), primary);
        PGPKeyRing::hashKey(hash.get(), subkey);
        return PGPKeyRing::verifies(back, hash.get(), subkey);
    } catch (QzException const&) {
        return false;
    }
}

// The newest verified self-signature decides flags and expiry.
struct Usage {
    // Creation time of the self-signature that currently decides.
    uint32_t judged = 0;
    bool given = false;
    uint32_t flags = 0;
    uint64_t expiry = 0;

    void take(PGPSignature const& signature, uint32_t created) noexcept {
        // Packet order does not matter for signatures of different dates: an older one arriving
        // later is ignored. Of two with the same date, the later packet wins.
        if (given && signature.created < judged) return;
        given = true;
        judged = signature.created;
        flags = signature.hasKeyFlags ? signature.keyFlags : kNoFlags;
        // The lifetime counts from the key's creation, not the signature's. The sum is taken in 64
        // bits so it can't wrap: 4294967000 + 1000 gives 4294968000, where 32 bits would give 704.
        // A lifetime of 0 means no expiry and stays 0.
        expiry = signature.keyExpiresAfter ? uint64_t{created} + signature.keyExpiresAfter : 0;
    }
};

// Falls back on what the algorithm can do, so a key whose self-signature carries no flags remains
// usable.
uint32_t defaultUsage(PGPKeyMaterial const& material) noexcept {
    return (material.canSign() ? kSignFlags : 0) | (material.canEncrypt() ? kEncryptFlags : 0);
}

}  // namespace

void PGPKey::settle(uint32_t signedFlags, uint64_t expires) noexcept {
    flags = signedFlags == kNoFlags ? defaultUsage(*key) : signedFlags;
    expiry = expires;
}

bool PGPKey::canSignAt(uint64_t when) const noexcept {
    // A subkey needs a verified back-signature as well as the flag; a primary key does not. The
    // creation second is included and the expiry second excluded: a key created at 1000 with a
    // lifetime of 500 signs from 1000 to 1499.
    return key->usable() && key->canSign() && (flags & kSignFlags) && !revoked &&
           (primary || backSigned) && when >= key->created() && (expiry == 0 || when < expiry);
}

bool PGPKey::canEncryptAt(uint64_t when) const noexcept {
    // Unlike signing, encryption asks for no back-signature from a subkey.
    return key->usable() && key->canEncrypt() && (flags & kEncryptFlags) && !revoked &&
           when >= key->created() && (expiry == 0 || when < expiry);
}

void PGPKeyRing::hashKey(QzHash* hash, PGPKeyMaterial const& material) {
    if (!hash) throw QzException(QzErr::MissingObject);
    uint32_t const size = material.publicSize();
    // The prefix is 0x99 and a two-octet big-endian length, whatever header the packet had in its
    // file. A public part of 269 octets gives 99 01 0D. Only the public part follows, so secret
    // and public packets of one key hash alike.
    unsigned char const head[3] = {0x99, static_cast<unsigned char>(size >> 8),
                                   static_cast<unsigned char>(size)};
    hash->calculate(head, sizeof head);
    hash->calculate(material.publicPart(), size);
}

void PGPKeyRing::hashUserId(QzHash* hash, uint8_t tag, QzBuffer const& body, bool version4) {
    if (!hash) throw QzException(QzErr::MissingObject);
    uint32_t const size = body.getSize();
    // Version 4 signatures cover a prefix of 0xB4 for a user ID or 0xD1 for an attribute, then a
    // four-octet length: a five-octet user ID gives B4 00 00 00 05. For other versions only the
    // body is hashed.
    if (version4) {
        unsigned char const head[5] = {
            static_cast<unsigned char>(tag == QzPGPTag::UserId ? 0xB4 : 0xD1),
            static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
            static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
        hash->calculate(head, sizeof head);
    }
    if (size) hash->calculate(body.getData(), size);
}

// The caller must already have hashed the signed material in order. The hash is finished here and
// can't be used for a second signature.
bool PGPKeyRing::verifies(PGPSignature const& signature, QzHash* hash, PGPKeyMaterial& key) {
    uint16_t const id = qzPGPHash2CALG(signature.hashOctet, nullptr);
    // MD5 signatures count as not verifying, whatever key made them.
    if (id == QzAlgId::MD5) return false;
    // The trailer binds the signature's own fields into the digest, so it must be added after the
    // signed material and before the hash value is taken.
    signature.addTrailer(hash);
    QzBuffer digest;
    hash->getHashValue(digest);
    // The quick check comes first, so a digest that fails it never reaches the public-key
    // operation.
    return signature.quickCheck(digest) &&
           key.verify(id, digest, signature.mpis, signature.mpiSize);
}

std::shared_ptr<QzBuffer const> PGPKeyRing::publicForm(QzPGPPacketList const& packets,
                                                       PGPKeyMaterial const& primary,
                                                       std::vector<QzPtr<PGPKey>> const& subkeys) {
    std::vector<unsigned char> out;
    // Index of the next subkey. The list must hold one entry for each subkey packet, in packet
    // order, including subkeys with no valid binding; too few entries throw.
    size_t subkey = 0;
    try {
        for (QzPtr<QzPGPPacket> const& packet : packets) {
            uint8_t tag = packet->getType();
            unsigned char const* body = packet->getData().getData();
            uint32_t size = packet->getData().getSize();
            PGPKeyMaterial const* material = nullptr;
            if (isKeyTag(tag)) {
                material = &primary;
                tag = QzPGPTag::PublicKey;
            } else if (isSubkeyTag(tag)) {
                if (subkey >= subkeys.size()) throw QzException(QzErr::Unexpected);
                material = subkeys[subkey++]->key.get();
                tag = QzPGPTag::PublicSubkey;
            }
            // Replacing the body with the public part is what leaves the secret part out of the
            // saved form. User IDs and signatures keep their bodies unchanged.
            if (material) {
                body = material->publicPart();
                size = material->publicSize();
            }
            unsigned char head[kMaxPacketHeader];
            // The header is built anew because the tag and size may both differ from the packet
            // that was read.
            uint32_t const headSize = qzMakePGPPacketHeader(head, sizeof head, size, tag, true);
            out.insert(out.end(), head, head + headSize);
            if (size) out.insert(out.end(), body, body + size);
        }
        auto made = std::make_shared<QzBuffer>();
        if (!out.empty()) made->assign(out.data(), static_cast<unsigned int>(out.size()));
        return made;
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
}

PGPKeyRing PGPKeyRing::read(unsigned char const* data, uint32_t size, uint64_t now) {
    QzPGPPacketList packets;
    // A binary packet starts with an octet whose top bit is set, so a dash (0x2D) can't begin one
    // and marks armoured text.
    if (size > 0 && data && data[0] == '-') {
        QzPtr<QzStream> const in = MemoryStream::create(const_cast<unsigned char*>(data), size);
        QzString comment;
        QzPtr<QzStream> const decoded = qzDecodePGPArmour(in.get(), false, comment);
        packets = qzReadPGPPackets(decoded.get(), kNoLimit);
        decoded->close();  // checks the armour's CRC-24
    } else {
        packets = qzReadPGPPackets(data, size, kNoLimit);
    }
    return fromPackets(packets, now);
}

PGPKeyRing PGPKeyRing::fromPackets(QzPGPPacketList const& packets, uint64_t now) {
    std::vector<Collected> collected;
    for (QzPtr<QzPGPPacket> const& packet : packets) {
        uint8_t const tag = packet->getType();
        if (isKeyTag(tag)) {
            // A key packet opens a new group and then falls through to the push below, so it
            // becomes that group's first entry. Packets before the first key are dropped.
            collected.emplace_back();
        } else if (collected.empty() || tag == QzPGPTag::Trust ||
                   !(tag == QzPGPTag::Signature || isSubkeyTag(tag) || isUserTag(tag))) {
            // Trust packets are the other program's opinion; other packets
            // are not part of a key.
            continue;
        }
        collected.back().packets.push_back(packet);
    }

    PGPKeyRing ring;
    for (Collected const& one : collected) {
        QzBuffer const& keyBody = one.packets[0]->getData();
        QzPtr<PGPKey> primary = qzMake<PGPKey>();
        primary->key =
            PGPKeyMaterial::parse(one.packets[0]->getType(), keyBody.getData(), keyBody.getSize());
        PGPKeyMaterial& top = *primary->key;
        std::memcpy(primary->primaryId, top.keyId(), PGPKeyMaterial::kKeyIdSize);
        Usage primaryUsage;

        std::vector<QzPtr<PGPKey>> subkeys;
        std::vector<Usage> bindings;
        QzPGPPacket* user = nullptr;
        bool userCertified = false;
        bool userRevoked = false;
        // Ends the current user ID, once all its signatures have been seen, and must run at the
        // next user packet, at a subkey and after the loop. The name is kept if certified and not
        // revoked; an attribute never gives a name.
        auto const closeUser = [&] {
            if (user && userCertified && !userRevoked && user->getType() == QzPGPTag::UserId) {
                QzBuffer const& body = user->getData();
                primary->names.emplace_back(reinterpret_cast<char const*>(body.getData()),
                                            body.getSize());
            }
            user = nullptr;
            userCertified = userRevoked = false;
        };
        for (size_t i = 1; i < one.packets.size(); ++i) {
            QzPGPPacket* const packet = one.packets[i].get();
            uint8_t const tag = packet->getType();
            if (isUserTag(tag)) {
                closeUser();
                // A user ID after the first subkey is not taken up, since signatures from there on
                // are judged against the latest subkey.
                if (subkeys.empty()) user = packet;
                continue;
            }
            if (isSubkeyTag(tag)) {
                closeUser();
                QzPtr<PGPKey> sub = qzMake<PGPKey>();
                QzBuffer const& body = packet->getData();
                sub->key = PGPKeyMaterial::parse(tag, body.getData(), body.getSize());
                sub->primary = false;
                std::memcpy(sub->primaryId, top.keyId(), PGPKeyMaterial::kKeyIdSize);
                subkeys.push_back(sub);
                // Grows together with subkeys, so one index serves both lists in the final loop.
                bindings.emplace_back();
                continue;
            }
            QzBuffer const& body = packet->getData();
            PGPSignature signature;
            try {
                signature = PGPSignature::parse(body.getData(), body.getSize());
            } catch (QzException const&) {
                continue;  // a signature that does not parse counts for nothing
            }
            if (!counts(signature, top.keyId(), now)) continue;
            uint8_t const type = signature.type;
            // A signature's position tells what it covers: the latest subkey, else the current
            // user ID, else the primary key itself.
            if (!subkeys.empty()) {
                PGPKey& sub = *subkeys.back();
                if (type == QzPGPSigType::SubkeyBinding &&
                    selfVerifies(signature, top, nullptr, sub.key.get())) {
                    uint32_t const before = bindings.back().judged;
                    bool const first = !bindings.back().given;
                    bindings.back().take(signature, sub.key->created());
                    if (first || bindings.back().judged != before) {
                        uint32_t const flags =
                            signature.hasKeyFlags ? signature.keyFlags : defaultUsage(*sub.key);
                        sub.backSigned =
                            (flags & kSignFlags) && backSigned(signature, top, *sub.key, now);
                    }
                } else if (type == QzPGPSigType::SubkeyRevocation &&
                           selfVerifies(signature, top, nullptr, sub.key.get())) {
                    sub.revoked = true;
                }
            } else if (user) {
                if (isCertification(type) && selfVerifies(signature, top, user, nullptr)) {
                    userCertified = true;
                    // Certifications of an attribute feed the key's usage too, although they give
                    // it no name.
                    primaryUsage.take(signature, top.created());
                } else if (type == QzPGPSigType::CertRevocation &&
                           selfVerifies(signature, top, user, nullptr)) {
                    userRevoked = true;
                }
            } else if (type == QzPGPSigType::KeyRevocation &&
                       selfVerifies(signature, top, nullptr, nullptr)) {
                primary->revoked = true;
            } else if (type == QzPGPSigType::DirectKey &&
                       selfVerifies(signature, top, nullptr, nullptr)) {
                primaryUsage.take(signature, top.created());
            }
        }
        closeUser();
        // A primary key with no certified, unrevoked user ID is left out together with its
        // subkeys.
        if (primary->names.empty()) continue;
        // Built once and shared by the primary key and its subkeys, so each refers to the whole
        // transferable key.
        primary->saved = publicForm(one.packets, top, subkeys);
        for (QzPtr<PGPKey> const& sub : subkeys)
            sub->saved = primary->saved;
        // Must come before the subkey loop, which reads the primary key's expiry.
        primary->settle(primaryUsage.flags, primaryUsage.expiry);
        ring.list.push_back(primary);
        for (size_t s = 0; s < subkeys.size(); ++s) {
            // A subkey without a verified binding is not listed, though its packets remain in the
            // saved form.
            if (!bindings[s].given) continue;
            PGPKey& sub = *subkeys[s];
            sub.settle(bindings[s].flags, bindings[s].expiry);
            sub.names = primary->names;
            // A key revoked or expired takes its subkeys with it.
            if (primary->revoked) sub.revoked = true;
            // The earlier expiry wins, with 0 counting as none. For a primary key ending at 2000,
            // a subkey with 0 or 2500 gets 2000, while one with 1500 keeps it. The usage tests
            // look only at the subkey's own fields, so the limit has to be copied.
            if (primary->expiry && (sub.expiry == 0 || sub.expiry > primary->expiry))
                sub.expiry = primary->expiry;
            ring.list.push_back(subkeys[s]);
        }
    }
    return ring;
}

// Several entries can share an ID, so all matches are returned in list order; a null ID matches
// nothing. The pointers carry no ownership and last only while the ring or another holder keeps
// the keys.
std::vector<PGPKey*> PGPKeyRing::find(unsigned char const* id) const {
    std::vector<PGPKey*> found;
    for (QzPtr<PGPKey> const& key : list)
        if (sameId(key->keyId(), id)) found.push_back(key.get());
    return found;
}
