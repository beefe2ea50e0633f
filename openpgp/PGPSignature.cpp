#include "openpgp/PGPSignature.h"

#include <cstring>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPBodyReader.h"

namespace {

constexpr uint32_t kShortest = 20;
constexpr uint8_t kV3Hashed = 5;

// Signature subpackets (RFC 4880 section 5.2.3.1).
constexpr uint8_t kCreated = 2;
constexpr uint8_t kExpires = 3;
constexpr uint8_t kKeyExpires = 9;
constexpr uint8_t kIssuer = 16;
constexpr uint8_t kKeyFlags = 27;
constexpr uint8_t kEmbedded = 32;
constexpr uint8_t kIssuerFingerprint = 33;
// A version 4 key's fingerprint (20 octets after its version octet), whose
// last 8 octets are the key ID.
constexpr uint32_t kV4FingerprintSize = 21;
constexpr uint8_t kV4Key = 4;
constexpr uint32_t kKeyIdAt = kV4FingerprintSize - PGPSignature::kKeyIdSize;
// The subpackets a critical flag may stand on: those the system reads,
// and those that only inform (preferences, notices, the issuer's
// fingerprint). Any other critical one is not understood.
constexpr uint8_t kUnderstood[] = {2,  3,  4,  7,  9,  11, 12, 16, 21, 22, 23,
                                   24, 25, 26, 27, 28, 29, 30, 32, 33, 34};
constexpr uint8_t kCriticalBit = 0x80;

// One more key ID the signature names: kept when it is the first, else
// compared with the one kept.
void nameKey(PGPSignature& sig, unsigned char const*& kept, unsigned char const* id) noexcept {
    if (!kept)
        kept = id;
    else if (std::memcmp(kept, id, PGPSignature::kKeyIdSize) != 0)
        sig.issuersDisagree = true;
}

bool understood(uint8_t type) noexcept {
    for (uint8_t known : kUnderstood)
        if (known == type) return true;
    return false;
}

uint32_t bigEndian32(unsigned char const* p) noexcept {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// One area, subpacket by subpacket; a subpacket that runs past the area
// ends the walk (what it held is not read).
void walkArea(PGPSignature& sig, unsigned char const* area, uint32_t size, bool hashed) {
    PGPBodyReader in(area, size);
    while (in.remaining() > 0) {
        uint32_t length = in.byte();
        if (length >= 192 && length < 255) {
            if (in.remaining() < 1) return;
            length = ((length - 192) << 8) + in.byte() + 192;
        } else if (length == 255) {
            if (in.remaining() < 4) return;
            length = in.u32();
        }
        if (length == 0 || length > in.remaining()) return;
        unsigned char const* const body = in.take(length);
        uint8_t const type = body[0] & ~kCriticalBit;
        bool const critical = (body[0] & kCriticalBit) != 0;
        unsigned char const* const data = body + 1;
        uint32_t const dataSize = length - 1;
        if (critical && !understood(type)) sig.unknownCritical = true;
        if (type == kIssuer && dataSize == PGPSignature::kKeyIdSize) {
            nameKey(sig, sig.issuer, data);
            continue;
        }
        if (type == kIssuerFingerprint && dataSize == kV4FingerprintSize && data[0] == kV4Key) {
            nameKey(sig, sig.fingerprintKeyId, data + kKeyIdAt);
            continue;
        }
        // An embedded back-signature proves itself (its own key signed it),
        // so it counts in either area; GnuPG puts it in the unhashed one.
        if (type == kEmbedded && dataSize > 0 && !sig.embedded) {
            sig.embedded = data;
            sig.embeddedSize = dataSize;
            continue;
        }
        // What decides validity counts only where the signature covers it.
        if (!hashed) continue;
        if (type == kCreated && dataSize == 4) sig.created = bigEndian32(data);
        if (type == kExpires && dataSize == 4) sig.expiresAfter = bigEndian32(data);
        if (type == kKeyExpires && dataSize == 4) sig.keyExpiresAfter = bigEndian32(data);
        if (type == kKeyFlags && dataSize >= 1) {
            sig.hasKeyFlags = true;
            sig.keyFlags = data[0];
        }
    }
}

}  // namespace

PGPSignature PGPSignature::parse(unsigned char const* data, uint32_t length) {
    if (!data) throw QzException(QzErr::MissingObject);
    if (length < kShortest) throw QzException(QzErr::InvalidArgument);
    PGPSignature sig;
    sig.body = data;
    sig.size = length;
    PGPBodyReader in(data, length);
    sig.version = in.byte();
    if (sig.version == 2 || sig.version == 3) {
        if (in.byte() != kV3Hashed) throw QzException(QzErr::InvalidArgument);
        sig.type = in.byte();
        sig.created = in.u32();
        sig.issuer = in.take(kKeyIdSize);
        sig.publicAlgorithm = in.byte();
        sig.hashOctet = in.byte();
    } else if (sig.version == 4) {
        sig.type = in.byte();
        sig.publicAlgorithm = in.byte();
        sig.hashOctet = in.byte();
        uint32_t const hashedSize = in.u16();
        unsigned char const* const hashed = in.take(hashedSize);
        sig.hashedEnd = hashedSize + 6;
        uint32_t const unhashedSize = in.u16();
        unsigned char const* const unhashed = in.take(unhashedSize);
        walkArea(sig, hashed, hashedSize, true);
        walkArea(sig, unhashed, unhashedSize, false);
        if (sig.issuer && sig.fingerprintKeyId &&
            std::memcmp(sig.issuer, sig.fingerprintKeyId, kKeyIdSize) != 0)
            sig.issuersDisagree = true;
    } else {
        throw QzException(QzErr::InvalidArgument);
    }
    sig.quick = in.take(2);
    sig.mpis = in.position();
    sig.mpiSize = in.remaining();
    return sig;
}

void PGPSignature::addTrailer(QzHash* hash) const {
    if (!hash) return;
    if (version != 4) {
        hash->calculate(body + 2, 5);
        return;
    }
    hash->calculate(body, hashedEnd);
    unsigned char const tail[6] = {4,
                                   0xFF,
                                   static_cast<unsigned char>(hashedEnd >> 24),
                                   static_cast<unsigned char>(hashedEnd >> 16),
                                   static_cast<unsigned char>(hashedEnd >> 8),
                                   static_cast<unsigned char>(hashedEnd)};
    hash->calculate(tail, sizeof tail);
}

bool PGPSignature::quickCheck(QzBuffer const& digest) const noexcept {
    for (uint32_t i = 0; i < 2; ++i) {
        unsigned char const octet = i < digest.getSize() ? digest.getData()[i] : 0;
        if (!quick || octet != quick[i]) return false;
    }
    return true;
}
