#pragma once
// One signature packet body taken apart (RFC 4880 section 5.2): versions 2
// and 3 with their five hashed octets, version 4 with its hashed and
// unhashed subpacket areas. The parts point into the body, which the
// caller keeps. Of the subpackets it reads those the system judges a
// signature or a key by; any other subpacket marked critical makes the
// signature one that must not be taken as valid.
#include <cstdint>

#include "foundation/QzHash.h"
#include "foundation/object/QzBuffer.h"

namespace QzPGPSigType {
constexpr uint8_t Binary = 0x00;
constexpr uint8_t Text = 0x01;
constexpr uint8_t CertGeneric = 0x10;
constexpr uint8_t CertPositive = 0x13;
constexpr uint8_t SubkeyBinding = 0x18;
constexpr uint8_t PrimaryBinding = 0x19;
constexpr uint8_t DirectKey = 0x1F;
constexpr uint8_t KeyRevocation = 0x20;
constexpr uint8_t SubkeyRevocation = 0x28;
constexpr uint8_t CertRevocation = 0x30;
}  // namespace QzPGPSigType

// Key flags (subpacket 27).
namespace QzPGPKeyFlag {
constexpr uint32_t Certify = 0x01;
constexpr uint32_t Sign = 0x02;
constexpr uint32_t EncryptCommunications = 0x04;
constexpr uint32_t EncryptStorage = 0x08;
constexpr uint32_t Authenticate = 0x20;
}  // namespace QzPGPKeyFlag

struct PGPSignature {
    static constexpr uint32_t kKeyIdSize = 8;

    // body stays the caller's. Fewer than 20 octets, a version other than
    // 2, 3 and 4, a version 2 or 3 body whose hashed length is not 5, or
    // subpacket areas that run past the body throw 104.
    static PGPSignature parse(unsigned char const* body, uint32_t size);

    // The signature's trailer after the signed data (RFC 4880 section
    // 5.2.4): for versions 2 and 3 the type and creation time, for version
    // 4 the hashed part and the six octets 0x04, 0xFF and its length.
    void addTrailer(QzHash* hash) const;
    // The first two octets of digest (0 where it has none) equal the
    // signature's quick-check octets.
    bool quickCheck(QzBuffer const& digest) const noexcept;
    // The signature has expired at now (seconds since 1970).
    bool expiredAt(uint64_t now) const noexcept {
        return expiresAfter != 0 && now >= uint64_t{created} + expiresAfter;
    }
    // The key ID of the signer as the signature names it: the issuer's, else
    // the fingerprint's; null when it names none.
    unsigned char const* namedKeyId() const noexcept { return issuer ? issuer : fingerprintKeyId; }

    unsigned char const* body = nullptr;
    uint32_t size = 0;
    uint8_t version = 0;
    uint8_t type = 0;
    uint8_t publicAlgorithm = 0;
    uint8_t hashOctet = 0;
    uint32_t created = 0;
    uint32_t expiresAfter = 0;              // seconds after created; 0 never
    unsigned char const* issuer = nullptr;  // 8 octets, or null
    // The key ID a version 4 issuer fingerprint (subpacket 33) names: its
    // last 8 octets; null without one.
    unsigned char const* fingerprintKeyId = nullptr;
    // Issuer subpackets (key IDs, fingerprints) that name different keys:
    // no key can be taken as the signer.
    bool issuersDisagree = false;
    bool hasKeyFlags = false;
    uint32_t keyFlags = 0;
    uint32_t keyExpiresAfter = 0;             // seconds after the key's creation; 0 never
    unsigned char const* embedded = nullptr;  // an embedded signature's body
    uint32_t embeddedSize = 0;
    bool unknownCritical = false;
    uint32_t hashedEnd = 0;                // version 4: the octets hashed from offset 0
    unsigned char const* quick = nullptr;  // the two quick-check octets
    unsigned char const* mpis = nullptr;   // the signature's integers
    uint32_t mpiSize = 0;
};
