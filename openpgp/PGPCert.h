#pragma once
// PGPCert (class 224): one key or subkey of an OpenPGP key ring with one of
// its verified user IDs as a certificate, so that the certificate stores, the recipient and signer
// lists and the store searches hold OpenPGP keys beside X.509
// certificates. It stands for the key as its ring judged it (PGPKey):
// usage, expiry and revocation come from verified self-signatures only.
// The secret part, when the ring had one, is unlocked on first use with
// the passphrase the session's key-password listener gives (request
// 0x601, the key's user ID in the prompt) and stays unlocked in the
// shared key material until clearPrivateKey. The certificates of one key
// with several user IDs share that key: its state (revocation, expiry,
// the secret part) is the same in each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "certs/BaseCert.h"
#include "openpgp/PGPKeyRing.h"

class PGPCert final : public QzImplements<BaseCert> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<PGPCert> kIid{QzIid::PGPCertClass};

    // A certificate over key under its user ID at identity (of
    // key.userIds()); no memory 101, no key or no such user ID 102.
    static QzPtr<PGPCert, PGPCert> create(QzPtr<PGPKey> key, std::size_t identity = 0);

    // 224 the key object; else as BaseCert (7, 15, 218).
    void* getInterface(unsigned int id) override;

    PGPKey& key() const noexcept { return *pgpKey; }
    // The user ID this certificate stands for.
    std::string const& userId() const noexcept { return pgpKey->userIds()[identity]; }
    // The secret part unlocked: plain, or with the passphrase the session's
    // key-password listener gives, asked up to three times. False without
    // a secret part, a listener or the right passphrase.
    bool unlock(QzSession* session);

    // KeyID (8 octets), SecondKeyID (a subkey's primary key ID, zeros for
    // a primary key), PublicKey (the key packet's public part), UsageFlags
    // (1 encryption, 2 signing), One.
    bool getBlob(QzBuffer& out, unsigned int property) override;
    using BaseCert::getBlob;
    // NotBefore the key's creation, NotAfter its expiry (none: false).
    bool getDate(QzDate& out, unsigned int kind) override;
    // Names: the certificate's user ID; Email the address within it;
    // KeyAlgorithm "RSA", "DSA", "Elgamal" or "Unknown"; else hexadecimal.
    bool getText(QzString& out, unsigned int property) override;
    // Revoked 0x4; outside its validity period 0x1.
    unsigned int check(unsigned int flags, unsigned int* extra) override;
    QzCertificatePtr getIssuer() override { return {}; }
    bool isEqual(QzCertificate* other) override;
    bool isEncryptionKey() override;
    bool isSigningKey() override;
    bool hasPrivateKey() override;
    // The key's transferable key as public packets (PGPKey::publicPackets):
    // the certificates of one transferable key all write the same bytes. A
    // buffer smaller than sizeMax throws 104, a null one 102.
    unsigned int sizeMax(unsigned int) override;
    unsigned int save(void* buffer, unsigned int size, unsigned int) override;
    unsigned int getFlags() override { return 0; }
    unsigned int getType() override { return 2; }
    unsigned int checkEx(unsigned int flags, QzDate*, unsigned int* extra) override {
        return check(flags, extra);
    }
    // The certificate's user ID holds name (case-blind), or name is the key
    // ID in hexadecimal (8 or 16 digits, "0x" allowed).
    bool hasName(wchar_t const* name, unsigned int flags) override;
    void getCertificateID(CertificateID& id) override;
    // The signature integers over hash's value, the key unlocked first.
    bool signHash(QzSession* session, QzHash* hash, QzBuffer& signature,
                  unsigned int flags) override;
    bool verifyHash(QzSession* session, QzHash* hash, unsigned char const* signature,
                    unsigned int size, unsigned int flags) override;
    // Session keys travel in OpenPGP's own packets (PGPSessionKeyPacket):
    // these give 100.
    void exportKey(QzSession* session, CryptoKey* key, QzBuffer& blob, unsigned int flags) override;
    CryptoKeyPtr importKey(QzSession* session, unsigned char const* blob, unsigned int size,
                           unsigned int flags) override;
    void clearPrivateKey() override;
    // The short key ID: the last four octets of the key ID.
    uint32_t getHashMapId() override;

  private:
    PGPCert(QzPtr<PGPKey> key, std::size_t identity) noexcept
        : pgpKey(std::move(key)), identity(identity) {}
    void secondKeyId(QzBuffer& out) const;
    ~PGPCert() override = default;

    QzPtr<PGPKey> pgpKey;
    std::size_t identity;
};

using PGPCertPtr = QzPtr<PGPCert, PGPCert>;

// The OpenPGP key of a certificate, or null for any other.
inline PGPCert* qzPGPCert(QzCertificate* certificate) {
    return qzQuery<PGPCert>(certificate);
}

// The certificates of ring: one per pair of a key or subkey and a user ID.
// Of each primary key P with user IDs U1..Un and subkeys S1..Sm: P, S1 ..
// Sm with U1, then P with U2..Un, then S1 with U2..Un, and so on to Sm.
std::vector<PGPCertPtr> qzPGPCertsOf(PGPKeyRing const& ring);
