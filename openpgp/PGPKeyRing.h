#pragma once
// OpenPGP keys as a key ring's self-signatures judge them (RFC 4880
// section 11.1). Only what the key itself signed and what verifies counts:
// a user ID needs a verified certification by its primary key; the newest
// of those gives the primary key's flags and expiry; a subkey needs a
// verified binding signature by its primary key, whose newest gives its
// flags and expiry, and a signing subkey also its own verified
// back-signature (0x19); revocations count only from the primary key.
// Unsigned user IDs, unbound subkeys and keys left without a user ID are
// dropped; signatures with an unknown critical subpacket, over MD5, or
// expired, count for nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QzHash.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"
#include "openpgp/PGPKeyMaterial.h"
#include "openpgp/PGPSignature.h"
#include "openpgp/QzPGPPacket.h"

class PGPKey final : public QzImplements<QzObject> {
    friend struct QzMaker;

  public:
    void* getInterface(unsigned int) override { return nullptr; }

    PGPKeyMaterial& material() const noexcept { return *key; }
    unsigned char const* keyId() const noexcept { return key->keyId(); }
    bool isPrimary() const noexcept { return primary; }
    // The primary key's ID (its own for a primary key).
    unsigned char const* primaryKeyId() const noexcept { return primaryId; }
    // The verified user IDs of the key (of its primary key for a subkey).
    std::vector<std::string> const& userIds() const noexcept { return names; }
    bool isRevoked() const noexcept { return revoked; }
    // Seconds since 1970 after which the key is expired; 0 never.
    uint64_t expires() const noexcept { return expiry; }
    // QzPGPKeyFlag bits of the newest self-signature that gave flags;
    // without any, what the algorithm can do.
    uint32_t usage() const noexcept { return flags; }
    // Signs data at when (seconds since 1970): a signing algorithm and
    // flag, not revoked, created by then, not expired then; a subkey also
    // back-signed.
    bool canSignAt(uint64_t when) const noexcept;
    // Takes session keys at when: an encryption algorithm and flag, not
    // revoked, created by then and not expired then.
    bool canEncryptAt(uint64_t when) const noexcept;
    // The transferable key this key belongs to (its primary key with its
    // user IDs, subkeys and signatures, as the ring held them) as public
    // packets with new-format headers: a secret key packet gives only its
    // public part. Shared by the primary key and its subkeys.
    QzBuffer const& publicPackets() const noexcept { return saved ? *saved : kNone; }

  private:
    friend class PGPKeyRing;
    PGPKey() = default;
    // Flags and expiry from the newest verified self-signature (flags all
    // ones: it gave none, so what the algorithm can do).
    void settle(uint32_t signedFlags, uint64_t expires) noexcept;
    ~PGPKey() override = default;

    QzPtr<PGPKeyMaterial> key;
    bool primary = true;
    unsigned char primaryId[PGPKeyMaterial::kKeyIdSize] = {};
    std::vector<std::string> names;
    bool revoked = false;
    bool backSigned = false;
    uint64_t expiry = 0;
    uint32_t flags = 0;
    std::shared_ptr<QzBuffer const> saved;
    static inline QzBuffer const kNone;
};

class PGPKeyRing {
  public:
    // The keys of a key ring (public or secret, binary or in ASCII armour)
    // of size octets:
    // each primary key followed by its bound subkeys, signatures judged at
    // now (seconds since 1970). A malformed packet or key body throws 104,
    // a cut one 5, armour with a wrong checksum 1002.
    static PGPKeyRing read(unsigned char const* data, uint32_t size, uint64_t now);
    // The same from packets already read whole, in stream order; packets
    // before the first key packet, and those no key holds, are passed over.
    static PGPKeyRing fromPackets(QzPGPPacketList const& packets, uint64_t now);

    std::vector<QzPtr<PGPKey>> const& keys() const noexcept { return list; }
    // The keys whose key ID is id (8 octets), in ring order.
    std::vector<PGPKey*> find(unsigned char const* id) const;

    // Feeds a key packet's public part as signatures over keys hash it.
    static void hashKey(QzHash* hash, PGPKeyMaterial const& material);
    // Feeds a user ID (13) or attribute (17) body as version 4 (or, with
    // version4 false, version 3) signatures hash it.
    static void hashUserId(QzHash* hash, uint8_t tag, QzBuffer const& body, bool version4);
    // The signature verifies by key over what hash has been fed (its
    // trailer is added here): a known hash other than MD5, the quick-check
    // octets, then the key's public operation.
    static bool verifies(PGPSignature const& signature, QzHash* hash, PGPKeyMaterial& key);

  private:
    static std::shared_ptr<QzBuffer const> publicForm(QzPGPPacketList const& packets,
                                                      PGPKeyMaterial const& primary,
                                                      std::vector<QzPtr<PGPKey>> const& subkeys);

    std::vector<QzPtr<PGPKey>> list;
};
