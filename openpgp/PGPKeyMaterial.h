#pragma once
// The key of one OpenPGP key or subkey packet (RFC 4880 section 5.5): its
// version, creation time, algorithm and public integers, its key ID and
// fingerprint, and, for a secret-key packet, the secret part as stored
// (plain, or protected with an S2K usage of 254 or 255) and once unlocked
// the secret integers in secure buffers. The public-key operations the
// system needs run here: RSA and DSA over OpenSSL, ElGamal over libgcrypt.
// Key objects that stand for the same key (one per user ID) share one of
// these, so a key unlocked once serves them all. Its mutex guards the
// secret part and the OpenSSL keys made from it.
#include <openssl/types.h>  // EVP_PKEY, BIGNUM

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"

namespace QzPGPKeyAlg {
constexpr uint8_t RSA = 1;
constexpr uint8_t RSAEncrypt = 2;
constexpr uint8_t RSASign = 3;
constexpr uint8_t Elgamal = 16;
constexpr uint8_t DSA = 17;
constexpr uint8_t ECDH = 18;
constexpr uint8_t ECDSA = 19;
constexpr uint8_t ElgamalSignEncrypt = 20;  // withdrawn; kept only to be read
constexpr uint8_t EdDSA = 22;
}  // namespace QzPGPKeyAlg

class PGPKeyMaterial final : public QzImplements<QzObject> {
    friend struct QzMaker;

  public:
    static constexpr uint32_t kKeyIdSize = 8;

    // The key of a key packet body (tag 5, 6, 7 or 14). Keys of versions
    // and algorithms the system does not use are kept, unusable, with the
    // whole body as their public part. A body too short for its fields
    // throws 104, no memory 101.
    static QzPtr<PGPKeyMaterial> parse(uint8_t tag, unsigned char const* body, uint32_t size);

    void* getInterface(unsigned int) override { return nullptr; }

    uint8_t version() const noexcept { return keyVersion; }
    uint8_t algorithm() const noexcept { return keyAlgorithm; }
    uint32_t created() const noexcept { return creation; }
    // Version 3 keys: the days of validity (0 none).
    uint16_t validDays() const noexcept { return days; }
    // The public part of the body, as signatures over keys hash it.
    unsigned char const* publicPart() const noexcept { return body.getData(); }
    uint32_t publicSize() const noexcept { return publicEnd; }
    unsigned char const* keyId() const noexcept { return id; }
    // "RSA", "Elgamal", "DSA", else "Unknown".
    wchar_t const* algorithmName() const noexcept;
    // The key is one the system can use (a known version and algorithm).
    bool usable() const noexcept { return parsed; }
    bool canSign() const noexcept;
    // Whether signatures of the public-key algorithm are checked here.
    static bool checksSignaturesOf(uint8_t algorithm) noexcept;
    // The name of a public-key algorithm, also of those not used here.
    static wchar_t const* nameOf(uint8_t algorithm) noexcept;
    bool canEncrypt() const noexcept;
    // The bits of the DSA subgroup order q; 0 for other keys.
    uint32_t qbits() const noexcept;
    // The bits of the modulus or prime.
    uint32_t bits() const noexcept;

    // A secret-key packet whose secret part is there (not a stub that
    // points to a card or leaves it out).
    bool hasSecret() const noexcept { return secretOffset != 0 && !stub; }
    // The secret integers are in hand.
    bool isUnlocked();
    // Whether unlocking needs a passphrase.
    bool isProtected() const noexcept { return protection != 0; }
    // The secret integers from the secret part with passphrase (ignored
    // for a plain one). False for a wrong passphrase; no secret part 103;
    // a protection of another kind, or one of its algorithms, 509.
    bool unlock(char const* passphrase);
    // Forgets the secret integers and the private OpenSSL key.
    void lock();

    // digest (of hashId) against the signature integers sig. False for a
    // signature that does not verify or does not parse.
    bool verify(uint16_t hashId, QzBuffer const& digest, unsigned char const* sig, uint32_t size);
    // The signature integers over digest: one for RSA (PKCS #1 v1.5 with
    // the hash's DigestInfo), r and s for DSA. Locked: 103; another
    // algorithm 104; a failed signature 500.
    void sign(uint16_t hashId, QzBuffer const& digest, QzBuffer& out);
    // The session key block encrypted to the key as the integers of a
    // public-key session-key packet (RSA: PKCS #1 v1.5; ElGamal: with
    // EME-PKCS1-v1_5 padding, RFC 4880 section 5.1). Another algorithm or
    // a failure 505.
    void encrypt(QzBuffer const& block, QzBuffer& out);
    // The block back from those integers (size octets). Locked: 103; a
    // malformed integer 104; a failure or bad padding 506.
    void decrypt(unsigned char const* mpis, uint32_t size, SimpleSecureBuffer& block);

  private:
    PGPKeyMaterial() = default;
    ~PGPKeyMaterial() override;

    void parsePublic(uint8_t tag);
    // The secret integers of the plain secret octets (with their check).
    bool takeSecret(unsigned char const* data, uint32_t size, bool sha1Check);
    // The DSA key of the public integers, with the secret x when given.
    EVP_PKEY* makeDsa(BIGNUM* x);
    EVP_PKEY* publicKey();
    EVP_PKEY* privateKey();

    SimpleSecureBuffer body;  // a secret-key body may hold its integers in the clear
    uint32_t publicEnd = 0;
    uint32_t secretOffset = 0;  // where the secret part starts; 0 none
    uint8_t keyVersion = 0;
    uint8_t keyAlgorithm = 0;
    uint32_t creation = 0;
    uint16_t days = 0;
    unsigned char id[kKeyIdSize] = {};
    bool parsed = false;
    bool stub = false;
    uint8_t protection = 0;  // the S2K usage octet: 0, 254 or 255
    // Offsets of the public integers (magnitude, length) in body.
    struct Span {
        uint32_t offset;
        uint32_t length;
    };
    std::vector<Span> integers;
    std::vector<SimpleSecureBuffer> secrets;
    EVP_PKEY* publicHandle = nullptr;
    EVP_PKEY* privateHandle = nullptr;
    std::mutex mutex;
};
