#pragma once
// Signatures over data (types 0x00 binary and 0x01 text, RFC 4880 section
// 5.2.4): made as version 3 packets with a key of a ring, checked against
// the keys of a ring. A signature is valid only when a key with its issuer's
// key ID verifies it and may sign: a matching key whose check fails makes it
// invalid, no matching key leaves it unknown. MD5, an unknown critical
// subpacket, another signature type, an expired signature, and a key that
// is revoked, expired, without the signing flag or (a subkey) without its
// back-signature make it invalid.
#include <cstdint>
#include <vector>

#include "foundation/QzHash.h"
#include "foundation/object/QzBuffer.h"
#include "openpgp/PGPKeyRing.h"
#include "openpgp/PGPSignature.h"

// UnsupportedAlgorithm: made with a public-key algorithm not checked here.
enum class PGPSignStatus { Valid, Invalid, UnknownKey, UnsupportedAlgorithm };

// A new hash of the signature's algorithm, for the data (509 for one
// outside the table).
QzHashPtr qzPGPSignatureHash(PGPSignature const& signature);

// Feeds a text signature's (type 0x01) hash: the data with every line end
// as CR LF, over any number of calls.
class PGPTextHash {
  public:
    explicit PGPTextHash(QzHash* target) noexcept : hash(target) {}
    void feed(void const* data, uint32_t size);

  private:
    QzHash* hash;
    bool afterCR = false;
};

// The signature over the data hash has been fed with, judged at now
// (seconds since 1970); signer (when given) receives the key that
// verified it, or null.
PGPSignStatus qzCheckPGPDataSignature(PGPSignature const& signature, QzHash* hash,
                                      PGPKeyRing const& ring, uint64_t now,
                                      PGPKey** signer = nullptr);
// The same against keys, the candidates whose key ID is the signer's.
// mismatch (when given) is set when the digest of the data fails the
// signature's quick check or no candidate key verifies it: the data (or the
// signature) was changed, unlike a signature refused for its key or its age
// over data that its key verifies.
PGPSignStatus qzCheckPGPDataSignature(PGPSignature const& signature, QzHash* hash,
                                      std::vector<PGPKey*> const& keys, uint64_t now,
                                      PGPKey** signer = nullptr, bool* mismatch = nullptr);

// The hash algorithm id to sign with: for a DSA key, the first of SHA-1,
// SHA-256, SHA-384, SHA-512 from hashId up whose digest is as long as the
// key's q; otherwise hashId.
uint16_t qzAdjustHashAlgForDSA(PGPKeyMaterial const& key, uint16_t hashId);

// A whole version 3 signature packet (header 0x89) of type over the data
// hash has been fed with, by signer (unlocked) at created. A key that may
// not sign then, or MD5, throws 509 resp. 104; a failed signature 500.
void qzMakePGPDataSignature(PGPKey& signer, QzHash* hash, uint8_t type, uint32_t created,
                            QzBuffer& packet);
