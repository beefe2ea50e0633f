#pragma once
// The session-key packets that open a message: for a passphrase (tag 3,
// version 4, RFC 4880 section 5.3) and for a public key (tag 1, version 3,
// section 5.1). Made whole with their headers; read from their bodies.
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "openpgp/PGPKeyMaterial.h"
#include "openpgp/PGPKeyRing.h"
#include "openpgp/PGPSessionKey.h"

// A tag 3 packet carrying key under passphrase: iterated and salted S2K
// with SHA-256 and a fresh salt, the key encrypted in CFB from a zero IV
// with the key the passphrase gives. An empty passphrase throws 104.
void qzMakePGPPassKeyPacket(PGPSessionKey const& key, char const* passphrase, QzBuffer& packet);
// The session key of a tag 3 body: the key the passphrase gives itself
// when the body carries none, else the one it decrypts. A wrong
// passphrase is found only when the data does not open. Another version,
// or a malformed body, 104; a decrypted cipher outside the table 506.
QzPtr<PGPSessionKey> qzOpenPGPPassKeyPacket(unsigned char const* body, uint32_t size,
                                            char const* passphrase);

// A tag 1 packet carrying key for the public key of material (RSA or
// ElGamal; another key 505).
void qzMakePGPPublicKeyPacket(PGPSessionKey const& key, PGPKeyMaterial& material, QzBuffer& packet);
// The same for a key of a ring, only when it takes session keys at now
// (seconds since 1970): bound, not revoked, not expired, for encryption;
// otherwise 505.
void qzMakePGPPublicKeyPacket(PGPSessionKey const& key, PGPKey const& recipient, uint64_t now,
                              QzBuffer& packet);
// The key ID a tag 1 body names (eight zero octets: any key) and whether
// the body fits material: version 3, that key ID or zeros, and an
// algorithm octet of material's kind. A body under 12 octets throws 104.
bool qzPGPPublicKeyPacketFits(unsigned char const* body, uint32_t size,
                              PGPKeyMaterial const& material);
// The session key of a tag 1 body that fits material, whose secret part
// must be unlocked (103 otherwise). A block that does not decrypt or check
// throws 506.
QzPtr<PGPSessionKey> qzOpenPGPPublicKeyPacket(unsigned char const* body, uint32_t size,
                                              PGPKeyMaterial& material);
