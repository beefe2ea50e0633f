// Encrypted messages both ways with GnuPG: gpg encrypts to our keys' twins
// and for passphrases in every cipher it offers, and the library opens
// them; the library encrypts to the RSA and the ElGamal key and for a
// passphrase, and gpg decrypts. Unprotected (tag 9) data is refused unless
// asked for, and a changed octet never decrypts.
#include <gtest/gtest.h>

#include <string>

#include "crypto/CryptoErrors.h"
#include "openpgp/PGPEncryptedData.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPPacketHeader.h"
#include "openpgp/PGPSessionKeyPacket.h"
#include "tests/openpgp/PGPKeyPeers.h"
#include "tests/openpgp/PGPMessages.h"

namespace {

using pgptest::GnupgKeys;

// What a caller holds to open a message with. Session-key packets of a kind left null are passed
// over, and key is borrowed, so it must outlive the call.
struct Opening {
    char const* passphrase = nullptr;
    PGPKeyMaterial* key = nullptr;
    bool allowLegacy = false;
};

// The data of a message: its session key from the first session-key
// packet that opens with what is given, its encrypted data opened with
// it, the inner message read.
std::string openMessage(std::string const& bytes, Opening const& with) {
    // Stays null until a packet yields a key. Later session-key packets are then skipped, so the
    // first that opens decides.
    QzPtr<PGPSessionKey> session;
    for (QzPtr<QzPGPPacket> const& packet : pgptest::packetsOf(bytes)) {
        QzBuffer const& body = packet->getData();
        uint8_t const tag = packet->getType();
        if (!session && tag == QzPGPTag::PassSessionKey && with.passphrase)
            session = qzOpenPGPPassKeyPacket(body.getData(), body.getSize(), with.passphrase);
        // A message to several recipients carries one such packet for each. The fit test passes
        // over those made for another key, so they are not tried with this one and do not end the
        // search.
        if (!session && tag == QzPGPTag::PublicKeySessionKey && with.key &&
            qzPGPPublicKeyPacketFits(body.getData(), body.getSize(), *with.key))
            session = qzOpenPGPPublicKeyPacket(body.getData(), body.getSize(), *with.key);
        if (tag == QzPGPTag::ProtectedEncrypted || tag == QzPGPTag::LegacyEncrypted) {
            // Session-key packets must come before the data they open, so a key still missing here
            // cannot turn up later. The code is one that a wrong passphrase can also end in.
            if (!session) throw QzException(QzPGPErr::Integrity);
            QzBuffer plain;
            qzPGPOpenData(*session, tag, body.getData(), body.getSize(), with.allowLegacy, plain);
            pgptest::ReadResult const inner = pgptest::readMessage(
                std::string(reinterpret_cast<char const*>(plain.getData()), plain.getSize()));
            // A failure inside the decrypted message is thrown on, so callers see it the same way
            // as a failure to decrypt and never get partial data.
            if (inner.code) throw QzException(inner.code);
            return inner.data;
        }
    }
    // Reached only when no packet was encrypted data, whether or not a session key was found.
    throw QzException(QzErr::InvalidArgument);
}

// A message of data: session-key packets, then the sealed inner message.
std::string sealMessage(std::string const& data, PGPSessionKey const& session,
                        std::vector<QzBuffer> const& keyPackets) {
    // What gets encrypted is itself a complete OpenPGP message, which is why openMessage hands the
    // decrypted octets back to readMessage.
    std::string const inner = pgptest::writeMessage(data, {.method = Qz_COMPRESS_STORE});
    QzBuffer body;
    qzPGPSealData(session, reinterpret_cast<unsigned char const*>(inner.data()),
                  static_cast<uint32_t>(inner.size()), body);
    std::string message;
    for (QzBuffer const& packet : keyPackets)
        message.append(reinterpret_cast<char const*>(packet.getData()), packet.getSize());
    // The header states the body's length, so it can be made only after sealing. Only the n octets
    // written are appended, not the whole buffer.
    unsigned char header[kPGPHeaderMax];
    uint32_t const n = qzMakePGPPacketHeader(header, sizeof header, body.getSize(),
                                             QzPGPTag::ProtectedEncrypted, true);
    message.append(reinterpret_cast<char const*>(header), n);
    message.append(reinterpret_cast<char const*>(body.getData()), body.getSize());
    return message;
}

class PGPEncryptionPeerTest : public testing::Test {
  protected:
    // 70005 octets, too long for a one- or two-octet packet length when stored uncompressed. The
    // distinct tail makes a lost end show up in the comparison.
    std::string const data = testsupport::pattern(70000, 5) + "\nend\n";
};

TEST_F(PGPEncryptionPeerTest, GnupgMessagesToOurKeysOpenInEveryCipher) {
    VELBORC_REQUIRE_GNUPG_KEYS(keys);
    QzPtr<PGPKeyMaterial> const rsa = pgptest::keyOf(keys->secretRing(pgptest::kRsaUser),
                                                     QzPGPTag::SecretSubkey, QzPGPKeyAlg::RSA);
    QzPtr<PGPKeyMaterial> const elgamal = pgptest::keyOf(
        keys->secretRing(pgptest::kDsaUser), QzPGPTag::SecretSubkey, QzPGPKeyAlg::Elgamal);
    ASSERT_TRUE(rsa && elgamal);
    // The RSA key opens without a passphrase and the ElGamal key needs one. The wrong passphrase
    // is tried first, which also shows that a failed attempt does not spoil the later right one.
    ASSERT_TRUE(rsa->unlock(nullptr));
    EXPECT_FALSE(elgamal->unlock("wrong"));
    ASSERT_TRUE(elgamal->unlock(pgptest::kKeyPassphrase));
    std::string const plain = keys->file("plain", data);
    for (char const* cipher : {"IDEA", "3DES", "CAST5", "BLOWFISH", "AES", "AES192", "AES256"}) {
        SCOPED_TRACE(cipher);
        for (bool const compress : {false, true}) {
            // One message goes to both recipients, so each key below has to find its own packet
            // beside the other's. Without the trust option gpg would balk at keys nobody has
            // certified.
            std::string const message =
                keys->run({"--trust-model", "always", "--compress-algo", compress ? "zip" : "none",
                           "--cipher-algo", cipher, "-o", "-", "-e", "-r", pgptest::kRsaUser, "-r",
                           pgptest::kDsaUser, plain});
            EXPECT_EQ(openMessage(message, {.key = rsa.get()}), data);
            EXPECT_EQ(openMessage(message, {.key = elgamal.get()}), data);
        }
        // Encrypted for a passphrase alone, so no key can open it in the passphrase's place.
        std::string const symmetric = keys->run({"--passphrase", "open sesame", "--cipher-algo",
                                                 cipher, "-o", "-", "--symmetric", plain});
        EXPECT_EQ(openMessage(symmetric, {.passphrase = "open sesame"}), data);
        try {
            openMessage(symmetric, {.passphrase = "open sesame!"});
            ADD_FAILURE() << "a wrong passphrase opened the message";
        } catch (QzException const& e) {
            // Integrity also stands for "no packet gave a session key", so this accepts a refusal
            // at the packet as well as one at the data. Any other exception type leaves the test
            // body and fails it.
            EXPECT_TRUE(e.code == QzPGPErr::Integrity || e.code == QzCryptoErr::KeyUnwrap)
                << e.code;
        }
    }
}

TEST_F(PGPEncryptionPeerTest, GnupgReadsWhatWeEncryptToKeysAndPassphrases) {
    VELBORC_REQUIRE_GNUPG_KEYS(keys);
    std::string const ring = keys->publicRing();
    // Public subkeys are enough to encrypt to, so nothing is unlocked here.
    QzPtr<PGPKeyMaterial> const rsa =
        pgptest::keyOf(ring, QzPGPTag::PublicSubkey, QzPGPKeyAlg::RSA);
    QzPtr<PGPKeyMaterial> const elgamal =
        pgptest::keyOf(ring, QzPGPTag::PublicSubkey, QzPGPKeyAlg::Elgamal);
    ASSERT_TRUE(rsa && elgamal);
    // OpenPGP's cipher numbers; 5 and 6 are left out because the standard reserves them.
    for (unsigned char const octet : {1, 2, 3, 4, 7, 8, 9}) {
        SCOPED_TRACE(static_cast<int>(octet));
        // One session key is wrapped three times, so any one of the three packets is enough to
        // open the same sealed data.
        QzPtr<PGPSessionKey> const session = PGPSessionKey::random(qzFindPGPCipher(octet));
        QzBuffer toRsa, toElgamal, toPassphrase;
        qzMakePGPPublicKeyPacket(*session, *rsa, toRsa);
        qzMakePGPPublicKeyPacket(*session, *elgamal, toElgamal);
        qzMakePGPPassKeyPacket(*session, "our secret", toPassphrase);
        std::string const message =
            keys->file("ours.pgp", sealMessage(data, *session, {toRsa, toElgamal, toPassphrase}));
        // With no passphrase given, the RSA key is the one gpg can use.
        EXPECT_EQ(keys->run({"-o", "-", "-d", message}), data);
        EXPECT_EQ(keys->run({"--passphrase", pgptest::kKeyPassphrase, "-o", "-", "-d", message}),
                  data);
        // In the message above the RSA key is enough, so gpg need not touch the passphrase packet.
        // Here that packet is the only way in.
        std::string const onlyPass =
            keys->file("pass.pgp", sealMessage(data, *session, {toPassphrase}));
        EXPECT_EQ(keys->run({"--passphrase", "our secret", "-o", "-", "-d", onlyPass}), data);
    }
}

TEST_F(PGPEncryptionPeerTest, UnprotectedDataOpensOnlyWhenAskedAndChangesAreCaught) {
    VELBORC_REQUIRE_GNUPG_KEYS(keys);
    std::string const plain = keys->file("plain", data);
    std::string const legacy = keys->run({"--passphrase", "pw", "--rfc2440", "--cipher-algo",
                                          "CAST5", "-o", "-", "--symmetric", plain});
    try {
        // The passphrase is the right one, so the refusal is about the missing protection and not
        // the key. The same octets open below once allowed.
        openMessage(legacy, {.passphrase = "pw"});
        ADD_FAILURE() << "tag 9 data opened without being asked";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzPGPErr::Unprotected);
    }
    EXPECT_EQ(openMessage(legacy, {.passphrase = "pw", .allowLegacy = true}), data);

    // Without compression the data keeps its full length, so the offsets below land where they are
    // meant to.
    std::string const sealed = keys->run(
        {"--passphrase", "pw", "--compress-algo", "none", "-o", "-", "--symmetric", plain});
    // Every region of the encrypted packet: code, data. A change past the
    // prefix that leaves the code's header is named a modification.
    struct Change {
        // Counted back from the end, so 1 is the last octet. The code's packet is the last 22
        // octets: two of header, then a 20-octet SHA-1. In CFB a changed octet alters its own
        // plaintext octet and scrambles the next block. At 3 only the hash suffers; at 30 the
        // scrambled block covers the header at 22 and 21. The last row, size minus 40, is index 40
        // from the front.
        size_t fromEnd;
        uint32_t code;
    } const changes[] = {
        {.fromEnd = 3, .code = QzPGPErr::Modified},
        // The block after this octet holds the code's header: no code.
        {.fromEnd = 30, .code = QzPGPErr::Integrity},
        {.fromEnd = 2000, .code = QzPGPErr::Modified},
        {.fromEnd = sealed.size() - 40, .code = QzPGPErr::Modified},
    };
    for (Change const& change : changes) {
        std::string changed = sealed;
        // Flipping a bit changes the octet whatever its value, so no run can pass on unchanged
        // data. Each round starts from a fresh copy, so changes do not add up.
        changed[changed.size() - change.fromEnd] ^= 0x04;
        try {
            openMessage(changed, {.passphrase = "pw"});
            ADD_FAILURE() << "a changed octet " << change.fromEnd << " from the end went unseen";
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, change.code) << change.fromEnd << " from the end";
        }
    }
    // Cut inside the encrypted packet.
    try {
        // The lost octets are the end of the hash. The failure must be named a cut, not a
        // modification.
        openMessage(sealed.substr(0, sealed.size() - 10), {.passphrase = "pw"});
        ADD_FAILURE() << "a cut message opened";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzPGPErr::DataCut);
    }
}

// Encrypted data that no session-key packet precedes opens with the
// passphrase as an IDEA key by the simple S2K over MD5. gpg writes such a
// key as a passphrase packet that carries no session key (04 01 00 01);
// cut off, the data after it is the message an old writer made.
TEST_F(PGPEncryptionPeerTest, DataWithoutASessionKeyPacketOpensWithTheIdeaPassphraseKey) {
    VELBORC_REQUIRE_GNUPG_KEYS(keys);
    std::string const plain = keys->file("plain-fallback", data);
    auto const bare = [&](bool unprotected) {
        std::vector<std::string> args{"--passphrase", "pw"};
        if (unprotected) args.push_back("--rfc2440");
        // Mode 0 uses no salt, so the key follows from the passphrase alone. A salt would be lost
        // with the packet that is cut off. The file name goes last, after all options.
        args.insert(args.end(),
                    {"--s2k-mode", "0", "--s2k-digest-algo", "MD5", "--cipher-algo", "IDEA",
                     "--compress-algo", "none", "-o", "-", "--symmetric", plain});
        std::string const message = keys->run(args);
        // Two octets of header, the second giving a body length of 4, then that body. Cutting six
        // octets therefore lands exactly on the next packet.
        std::string const passPacket("\x8C\x04\x04\x01\x00\x01", 6);
        // ASSERT cannot be used in a lambda that returns a string; the tag checks after the calls
        // stop the test if the cut went wrong.
        EXPECT_EQ(message.substr(0, 6), passPacket) << "gpg wrote another passphrase packet";
        return message.substr(6);
    };
    std::string const sealed = bare(false);
    std::string const legacy = bare(true);
    // The two packets use different header formats: the new one keeps the tag in the low six bits,
    // the old one in bits 5 to 2. So 0xD2 gives 18 and 0xA4 gives 9.
    ASSERT_EQ(static_cast<unsigned char>(sealed[0]) & 0x3F, QzPGPTag::ProtectedEncrypted);
    ASSERT_EQ((static_cast<unsigned char>(legacy[0]) >> 2) & 0x0F, QzPGPTag::LegacyEncrypted);

    struct Row {
        char const* what;
        // Refers to sealed or legacy, which must outlive the table.
        std::string const& message;
        pgptest::ReadChoice choice;
        uint32_t code;
        // Whether a passphrase is to be requested. Unprotected data that is not allowed is refused
        // before anyone is asked.
        bool asked;
    } const rows[] = {
        {"protected, right passphrase", sealed, {.passphrases = {"pw"}}, 0, true},
        {"protected, read once", sealed, {.seekable = false, .passphrases = {"pw"}}, 0, true},
        {"protected, wrong passphrase", sealed, {.passphrases = {"pW"}}, QzPGPErr::Integrity, true},
        {"protected, nobody to ask", sealed, {}, QzPGPErr::Integrity, false},
        {"unprotected, not allowed", legacy, {.passphrases = {"pw"}}, QzPGPErr::Unprotected, false},
        {"unprotected, allowed",
         legacy,
         {.passphrases = {"pw"}, .allowUnprotected = true},
         0,
         true},
        {"unprotected, allowed, wrong passphrase",
         legacy,
         {.passphrases = {"pw "}, .allowUnprotected = true},
         QzPGPErr::Integrity,
         true},
    };
    for (Row const& row : rows) {
        pgptest::ReadResult const read = pgptest::readMessage(row.message, row.choice);
        EXPECT_EQ(read.code, row.code) << row.what;
        // The null check covers the row that supplies no passphrases and so may have nobody
        // recording requests.
        EXPECT_EQ(read.asked && !read.asked->requests.empty(), row.asked) << row.what;
        if (row.code != 0) {
            // Failed reads must hand out no data at all, even if some was decrypted before the
            // failure showed.
            EXPECT_TRUE(read.data.empty()) << row.what;
            continue;
        }
        EXPECT_EQ(read.data, data) << row.what;
        unsigned int algorithm = 0;
        unsigned int kind = 0;
        // No packet in the message names a cipher, so IDEA here can come only from the fallback.
        EXPECT_EQ(read.reader->getEncryptMethod(&algorithm, &kind), QzAlgId::IDEA) << row.what;
        EXPECT_EQ(kind, 1u) << row.what << ": reported as encrypted by passphrase";
    }
}

}  // namespace
