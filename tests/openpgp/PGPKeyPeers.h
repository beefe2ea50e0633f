#pragma once
// Keys made by GnuPG for the tests of this folder, once per test program in
// a GNUPGHOME of its own: an RSA key (signing primary, RSA encryption
// subkey, no passphrase) and a DSA key with an ElGamal encryption subkey
// under a passphrase; an RSA key that revoked itself and one that expires
// a day after it was made. Their exports, public and secret, and the packets of
// a message, whole.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "openpgp/PGPKeyMaterial.h"
#include "openpgp/PGPPacketReader.h"
#include "tests/support/FileBytes.h"
#include "tests/support/GnupgHome.h"

namespace pgptest {

constexpr char kKeyPassphrase[] = "key pass 7";
constexpr char kRsaUser[] = "rsa@velborc.test";
constexpr char kDsaUser[] = "dsa@velborc.test";
constexpr char kRevokedUser[] = "revoked@velborc.test";  // RSA, revoked by itself
// RSA, expires a day after it was made; signs with a subkey (back-signed).
constexpr char kExpiringUser[] = "expiring@velborc.test";

class GnupgKeys {
  public:
    testsupport::GnupgHome home;
    // A detached signature the revoked key made of kBeforeRevocation.
    std::string signedBeforeRevocation;
    static constexpr char kBeforeRevocation[] = "signed before the revocation\n";

    // The keys, made on first use; null (with why) when gpg failed. On a
    // loaded machine gpg's agent can fail to start in time, so a fresh home
    // is tried three times before the keys count as missing.
    static GnupgKeys* get() {
        static std::unique_ptr<GnupgKeys> made = [] {
            for (int attempt = 0; attempt < 3; ++attempt) {
                auto keys = std::make_unique<GnupgKeys>();
                if (keys->generate()) return keys;
            }
            return std::unique_ptr<GnupgKeys>();
        }();
        return made.get();
    }

    // gpg's standard output for args, status 0 expected.
    std::string run(std::vector<std::string> const& args, std::string const& in = "") const {
        testsupport::RunResult const r = home.gpg(args, in);
        EXPECT_EQ(r.status, 0) << testsupport::readFile(home.path("gpg-errors"));
        return r.out;
    }
    std::string file(std::string const& name, std::string const& bytes) const {
        std::string const path = home.path(name);
        testsupport::writeFile(path, bytes);
        return path;
    }
    std::string publicRing() const { return run({"--export"}); }
    std::string secretRing(std::string const& who) const {
        return run(
            {"--passphrase", who == kDsaUser ? kKeyPassphrase : "", "--export-secret-keys", who});
    }

  private:
    bool generate() {
        auto const fingerprint = [this](char const* who) {
            std::string const listing = home.gpg({"--with-colons", "--list-keys", who}).out;
            size_t const at = listing.find("\nfpr:::::::::");
            return at == std::string::npos ? std::string() : listing.substr(at + 13, 40);
        };
        if (home.gpg({"--passphrase", "", "--quick-gen-key",
                      std::string("RSA Test <") + kRsaUser + ">", "rsa2048", "sign", "never"})
                .status != 0)
            return false;
        if (home.gpg({"--passphrase", "", "--quick-add-key", fingerprint(kRsaUser), "rsa2048",
                      "encr", "never"})
                .status != 0)
            return false;
        if (home.gpg({"--passphrase", kKeyPassphrase, "--quick-gen-key",
                      std::string("DSA Test <") + kDsaUser + ">", "dsa2048", "sign", "never"})
                .status != 0)
            return false;
        if (home.gpg({"--passphrase", kKeyPassphrase, "--quick-add-key", fingerprint(kDsaUser),
                      "elg2048", "encr", "never"})
                .status != 0)
            return false;
        if (home.gpg({"--passphrase", "", "--quick-gen-key",
                      std::string("Expiring <") + kExpiringUser + ">", "rsa2048", "sign", "1d"})
                    .status != 0 ||
            home.gpg({"--passphrase", "", "--quick-add-key", fingerprint(kExpiringUser), "rsa2048",
                      "sign", "never"})
                    .status != 0)
            return false;
        if (home.gpg({"--passphrase", "", "--quick-gen-key",
                      std::string("Revoked <") + kRevokedUser + ">", "rsa2048", "sign", "never"})
                .status != 0)
            return false;
        testsupport::RunResult const signature =
            home.gpg({"-u", kRevokedUser, "-o", "-", "--detach-sign",
                      file("before.txt", kBeforeRevocation)});
        if (signature.status != 0) return false;
        signedBeforeRevocation = signature.out;
        // gpg leaves a revocation certificate with its armour's first line
        // guarded by a colon; unguarded, it revokes the key.
        std::string certificate = testsupport::readFile(
            home.path("openpgp-revocs.d/" + fingerprint(kRevokedUser) + ".rev"));
        size_t const guard = certificate.find(":-----BEGIN");
        if (guard == std::string::npos) return false;
        certificate.erase(guard, 1);
        return home.gpg({"--import", file("revocation.asc", certificate)}).status == 0;
    }
};

inline QzPGPPacketList packetsOf(std::string const& bytes) {
    return qzReadPGPPackets(reinterpret_cast<unsigned char const*>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()), ~uint64_t{0});
}

// The key of the first packet of tag whose algorithm is algorithm.
inline QzPtr<PGPKeyMaterial> keyOf(std::string const& ring, uint8_t tag, uint8_t algorithm) {
    for (QzPtr<QzPGPPacket> const& packet : packetsOf(ring)) {
        if (packet->getType() != tag) continue;
        QzBuffer const& body = packet->getData();
        QzPtr<PGPKeyMaterial> key = PGPKeyMaterial::parse(tag, body.getData(), body.getSize());
        if (key->algorithm() == algorithm) return key;
    }
    return {};
}

}  // namespace pgptest

#define VELBORC_REQUIRE_GNUPG_KEYS(keys)                        \
    VELBORC_REQUIRE_GNUPG();                                    \
    pgptest::GnupgKeys* const keys = pgptest::GnupgKeys::get(); \
    ASSERT_NE(keys, nullptr) << "gpg could not make the test keys"
