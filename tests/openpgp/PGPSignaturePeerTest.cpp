// Key rings and signatures with GnuPG: rings exported by gpg (public,
// secret with and without a passphrase) load with what their
// self-signatures say; an attacker's subkey or user ID appended to a ring
// is not trusted; gpg's signatures (detached and one-pass) verify, ours
// verify in gpg; a changed octet, an unknown, expired or revoked key and a
// signing subkey without its back-signature each give the safe result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "foundation/QzCryptoAlg.h"
#include "openpgp/PGPDataSignature.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPKeyRing.h"
#include "openpgp/PGPPacketHeader.h"
#include "openpgp/PGPSessionKeyPacket.h"
#include "tests/openpgp/PGPKeyPeers.h"

namespace {

using pgptest::GnupgKeys;

// Seconds in a day. Tests add two of these to now() to get past the expiring key's lifetime, while
// now() itself must still fall inside it.
constexpr uint64_t kDay = 86400;

// Read from the clock at each call, in whole seconds, so two calls within one test may differ
// slightly. No check here may depend on an exact second.
uint64_t now() {
    return static_cast<uint64_t>(time(nullptr));
}

// Loads binary or armoured bytes; the length is passed along, so zero octets inside a binary ring
// do no harm. The default for when is evaluated at each call. Input that cannot be read as a ring
// comes out as a QzException, which some tests below expect.
PGPKeyRing ringOf(std::string const& bytes, uint64_t when = now()) {
    return PGPKeyRing::read(reinterpret_cast<unsigned char const*>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()), when);
}

// Finds a key by a part of its user ID. Subkeys answer to the names of their primary key, so the
// primary flag decides which of the two is meant. With several matches the first in ring order
// wins. The pointer belongs to the ring and is valid only while the ring lives, so never call this
// on a temporary ring.
PGPKey* keyFor(PGPKeyRing const& ring, char const* user, bool primary) {
    for (QzPtr<PGPKey> const& key : ring.keys())
        for (std::string const& name : key->userIds())
            if (name.find(user) != std::string::npos && key->isPrimary() == primary)
                return key.get();
    // Callers must test for null before use; the tests do so with an ASSERT, since an EXPECT would
    // carry on into the null pointer.
    return nullptr;
}

std::string bytesOf(QzBuffer const& b) {
    return std::string(reinterpret_cast<char const*>(b.getData()), b.getSize());
}

// The signature over data, judged against ring.
PGPSignStatus check(std::string const& signaturePacket, std::string const& data,
                    PGPKeyRing const& ring, uint64_t when = now()) {
    QzPGPPacketList const packets = pgptest::packetsOf(signaturePacket);
    for (QzPtr<QzPGPPacket> const& packet : packets) {
        // Passes over whatever stands around the signature, such as the one-pass and literal
        // packets of a signed message. The first signature packet decides the result; a later one
        // is not looked at.
        if (packet->getType() != QzPGPTag::Signature) continue;
        QzBuffer const& body = packet->getData();
        PGPSignature const signature = PGPSignature::parse(body.getData(), body.getSize());
        // The parsed signature chooses the hash, so parsing has to come first. The data goes in
        // exactly as given, with no change of line ends, which is why a text signature over text
        // with bare LF ends fails through this helper.
        QzHashPtr const hash = qzPGPSignatureHash(signature);
        hash->calculate(data.data(), static_cast<uint32_t>(data.size()));
        return qzCheckPGPDataSignature(signature, hash.get(), ring, when);
    }
    // Input without a signature packet is a broken test, not a verdict. Throwing keeps it from
    // passing as Invalid where a test expects that status.
    throw QzException(QzErr::InvalidArgument);
}

// The literal data of a one-pass signed message without compression.
std::string literalOf(std::string const& message) {
    for (QzPtr<QzPGPPacket> const& packet : pgptest::packetsOf(message)) {
        if (packet->getType() != QzPGPTag::Literal) continue;
        std::string const body = bytesOf(packet->getData());
        // A literal body starts with a format octet and the length of the file name, then come the
        // name and a four-octet date. A name of 6 octets thus puts the data at 2 + 6 + 4 = 12. The
        // cast keeps a length above 127 from turning negative where char is signed.
        size_t const nameLength = static_cast<unsigned char>(body[1]);
        return body.substr(2 + nameLength + 4);
    }
    // A compressed message shows no literal packet at this level and ends here with an empty
    // string, so callers have gpg sign with compression off.
    return {};
}

// A version 4 binding (0x18) of subkey to primary, signed by primary with
// the signing flag and no back-signature: what an attacker who holds only
// his own primary key can make for someone else's signing key.
std::string bindingWithoutBackSignature(PGPKeyMaterial& primary, PGPKeyMaterial& subkey) {
    uint32_t const created = static_cast<uint32_t>(now());
    // A subpacket's length counts its type octet but not itself: 5 is type 2 plus four time
    // octets, and the 2 further down is type 27 plus one octet of key flags.
    std::string hashed = {5, 2};  // creation time
    // Most significant octet first, as OpenPGP stores its numbers; each cast keeps the low eight
    // bits of the shifted value.
    hashed += std::string{static_cast<char>(created >> 24), static_cast<char>(created >> 16),
                          static_cast<char>(created >> 8), static_cast<char>(created)};
    hashed += std::string{2, 27, QzPGPKeyFlag::Sign};
    // Version, signature type, key algorithm, hash algorithm, then the hashed length in two
    // octets. The high length octet is fixed at 0, so the hashed part must stay below 256 octets;
    // here it is 6 + 3 = 9. Hash number 8 is SHA-256 and has to agree with the hash created below
    // and with the one named to sign().
    std::string body = {4, QzPGPSigType::SubkeyBinding,     QzPGPKeyAlg::RSA, 8,
                        0, static_cast<char>(hashed.size())};
    body += hashed;
    QzHashPtr const hash = qzGetDefaultProvider()->createHash(QzAlgId::SHA256);
    // The order is part of the format: primary key, subkey, the signature's fields up to the end
    // of the hashed subpackets, then the trailer. Any other order gives a digest that no reader
    // would arrive at, and the binding would be rejected for the wrong reason.
    PGPKeyRing::hashKey(hash.get(), primary);
    PGPKeyRing::hashKey(hash.get(), subkey);
    hash->calculate(body.data(), static_cast<uint32_t>(body.size()));
    // Taken before the unhashed part is appended, because the trailer counts only what was hashed:
    // 6 octets of fields plus 9 of subpackets make 15.
    uint32_t const hashedEnd = static_cast<uint32_t>(body.size());
    // The version 4 trailer: version, 0xFF and the hashed length in four octets. Only the lowest
    // length octet is filled in, which is enough for 15 but would cut off a length of 256 or more.
    unsigned char const tail[6] = {4, 0xFF, 0, 0, 0, static_cast<unsigned char>(hashedEnd)};
    hash->calculate(tail, sizeof tail);
    QzBuffer digest;
    hash->getHashValue(digest);
    QzBuffer integers;
    // Needs the primary key's secret part, so the caller must have unlocked it beforehand. The
    // signature's integers come back in the form in which they are appended to the packet.
    primary.sign(QzAlgId::SHA256, digest, integers);
    // The issuer's key ID: length 9 is type 16 plus eight octets. It stands outside the digest and
    // serves only to find the signing key.
    std::string unhashed = {9, 16};
    unhashed.append(reinterpret_cast<char const*>(primary.keyId()), 8);
    body += std::string{0, static_cast<char>(unhashed.size())} + unhashed;
    // The first two octets of the digest stand in the clear before the integers, so a reader can
    // notice a mismatch before doing the key arithmetic.
    body +=
        std::string{static_cast<char>(digest.getData()[0]), static_cast<char>(digest.getData()[1])};
    body += bytesOf(integers);
    unsigned char header[kPGPHeaderMax];
    // The header is made last because it carries the length of the finished body; n is how many
    // octets of the buffer it took.
    uint32_t const n = qzMakePGPPacketHeader(
        header, sizeof header, static_cast<uint32_t>(body.size()), QzPGPTag::Signature, false);
    return std::string(reinterpret_cast<char const*>(header), n) + body;
}

// The whole packets of ring whose tag is tag, with their headers.
std::string packetsTagged(std::string const& ring, uint8_t tag, size_t skip = 0) {
    // At most one packet comes back: the first with this tag after skip such packets have been
    // passed over. With skip 1 that is the second match. Too few matches give an empty string,
    // which would silently drop out of a ring pieced together from these results.
    std::string out;
    for (QzPtr<QzPGPPacket> const& packet : pgptest::packetsOf(ring)) {
        // The tag is tested first, so packets with another tag do not use up skip. When skip is
        // already 0 the decrement wraps around, which does not matter because the loop ends with
        // this packet.
        if (packet->getType() != tag || skip-- > 0) continue;
        unsigned char header[kPGPHeaderMax];
        // The header is built anew from the body's size instead of being copied, so its form does
        // not depend on how gpg wrote the packet.
        uint32_t const n =
            qzMakePGPPacketHeader(header, sizeof header, packet->getSize(), tag, true);
        out += std::string(reinterpret_cast<char const*>(header), n) + bytesOf(packet->getData());
        break;
    }
    return out;
}

class PGPSignaturePeerTest : public testing::Test {
  protected:
    // Patterned octets followed by both kinds of line end, so a binary signature over this would
    // fail if anything on the way converted line ends. The octets changed by the tests, 7 and
    // 12345, both lie within the pattern.
    std::string const data = testsupport::pattern(40000, 9) + "\r\nlast line\n";
};

TEST_F(PGPSignaturePeerTest, GnupgRingsLoadWithTheirUsage) {
    VELBORC_REQUIRE_GNUPG_KEYS(keys);
    PGPKeyRing const ring = ringOf(keys->publicRing());
    PGPKey* const rsa = keyFor(ring, pgptest::kRsaUser, true);
    PGPKey* const rsaSub = keyFor(ring, pgptest::kRsaUser, false);
    PGPKey* const dsa = keyFor(ring, pgptest::kDsaUser, true);
    PGPKey* const elgamal = keyFor(ring, pgptest::kDsaUser, false);
    ASSERT_TRUE(rsa && rsaSub && dsa && elgamal);
    // Usage is checked in both directions for the RSA pair: the primary key signs and does not
    // encrypt, its subkey the reverse. A loader that allowed every use to every key would fail
    // here.
    EXPECT_TRUE(rsa->canSignAt(now()));
    EXPECT_FALSE(rsa->canEncryptAt(now()));
    EXPECT_TRUE(rsaSub->canEncryptAt(now()));
    EXPECT_FALSE(rsaSub->canSignAt(now()));
    EXPECT_TRUE(dsa->canSignAt(now()));
    EXPECT_TRUE(elgamal->canEncryptAt(now()));
    // Key IDs are eight raw octets without a terminator, hence memcmp. A subkey names its primary
    // key by this ID.
    EXPECT_EQ(std::memcmp(elgamal->primaryKeyId(), dsa->keyId(), 8), 0);

    // A revoked key stays in the ring and can be found; only its use is denied. That lets a
    // signature by it be judged Invalid instead of UnknownKey.
    PGPKey* const revoked = keyFor(ring, pgptest::kRevokedUser, true);
    ASSERT_NE(revoked, nullptr);
    EXPECT_TRUE(revoked->isRevoked());
    EXPECT_FALSE(revoked->canSignAt(now()));
    PGPKey* const expiring = keyFor(ring, pgptest::kExpiringUser, true);
    ASSERT_NE(expiring, nullptr);
    EXPECT_TRUE(expiring->canSignAt(now()));
    // The ring was read at the present time, yet the question is about two days later. Expiry is
    // thus judged for the time asked about, not fixed when the ring is loaded.
    EXPECT_FALSE(expiring->canSignAt(now() + 2 * kDay));

    // In armour, the same keys.
    PGPKeyRing const armoured = ringOf(keys->run({"--armor", "--export"}));
    // Must stop the test on a mismatch, since the loop below indexes both rings with one counter.
    ASSERT_EQ(armoured.keys().size(), ring.keys().size());
    for (size_t i = 0; i < ring.keys().size(); ++i)
        EXPECT_EQ(std::memcmp(armoured.keys()[i]->keyId(), ring.keys()[i]->keyId(), 8), 0);
    std::string changedArmour = keys->run({"--armor", "--export", pgptest::kRsaUser});
    // Another CRC-24 on its checksum line.
    size_t const crc = changedArmour.find("\n=") + 2;
    // The replacement is itself a base64 letter and always differs from the old one, so the line
    // still decodes but yields another checksum. That leads to CheckValue instead of an error
    // about malformed armour.
    changedArmour[crc] = changedArmour[crc] == 'A' ? 'B' : 'A';
    try {
        ringOf(changedArmour);
        ADD_FAILURE() << "changed armour loaded";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzErr::CheckValue);
    }

    // Cut anywhere, a ring is refused as cut or malformed, or loads what
    // it still holds whole.
    std::string const whole = keys->secretRing(pgptest::kRsaUser);
    // Steps of 29 sample the cut points without loading the ring once for every octet. The full
    // ring holds two keys, so a shortened one may give two or fewer, but never more.
    for (size_t cut = 1; cut < whole.size(); cut += 29) {
        try {
            EXPECT_LE(ringOf(whole.substr(0, cut)).keys().size(), 2u);
        } catch (QzException const& e) {
            EXPECT_TRUE(e.code == QzPGPErr::DataCut || e.code == QzErr::InvalidArgument) << e.code;
        }
    }

    // Secret rings: without a passphrase, and under one.
    PGPKeyRing const plain = ringOf(keys->secretRing(pgptest::kRsaUser));
    ASSERT_EQ(plain.keys().size(), 2u);
    // A null passphrase succeeds only because these keys were exported unprotected; the locked
    // ring below refuses the same call.
    for (QzPtr<PGPKey> const& key : plain.keys())
        EXPECT_TRUE(key->material().unlock(nullptr));
    PGPKeyRing const locked = ringOf(keys->secretRing(pgptest::kDsaUser));
    ASSERT_EQ(locked.keys().size(), 2u);
    // The failing attempts come before the right passphrase on purpose: this also shows that a
    // wrong one leaves the key material intact, so that it can still be unlocked.
    for (QzPtr<PGPKey> const& key : locked.keys()) {
        EXPECT_TRUE(key->material().isProtected());
        EXPECT_FALSE(key->material().unlock(nullptr));
        EXPECT_FALSE(key->material().unlock("not it"));
        EXPECT_TRUE(key->material().unlock(pgptest::kKeyPassphrase));
    }
}

TEST_F(PGPSignaturePeerTest, AppendedSubkeysAndUserIdsAreNotTrusted) {
    VELBORC_REQUIRE_GNUPG_KEYS(keys);
    // An export lists primary key, user ID, its certification, subkey and the subkey's binding. So
    // signature 0 of packetsTagged is the certification and signature 1 the binding.
    std::string const victim = keys->run({"--export", pgptest::kRsaUser});
    // The user IDs put in below begin with 0xB4, an old-format user ID header with one length
    // octet: 7 for Mallory makes 9 octets in all. The literal for Eve is split because the E would
    // otherwise be read as another hex digit of the length escape.
    std::string const attacker = keys->run({"--export", pgptest::kDsaUser});
    // After the victim's own user ID: one carrying the victim's real
    // certification, and one unsigned; after its subkey, the attacker's
    // subkey with its binding by the attacker's key.
    std::string const forged =
        packetsTagged(victim, QzPGPTag::PublicKey) + packetsTagged(victim, QzPGPTag::UserId) +
        packetsTagged(victim, QzPGPTag::Signature) + std::string("\xB4\x07Mallory", 9) +
        packetsTagged(victim, QzPGPTag::Signature) +
        std::string(
            "\xB4\x05"
            "Eve  ",
            7) +
        packetsTagged(victim, QzPGPTag::PublicSubkey) +
        packetsTagged(victim, QzPGPTag::Signature, 1) +
        packetsTagged(attacker, QzPGPTag::PublicSubkey) +
        packetsTagged(attacker, QzPGPTag::Signature, 1);
    PGPKeyRing const ring = ringOf(forged);
    ASSERT_EQ(ring.keys().size(), 2u);  // the victim's key and its own subkey
    PGPKeyRing const attackerRing = ringOf(attacker);
    PGPKey* const elgamal = keyFor(attackerRing, pgptest::kDsaUser, false);
    ASSERT_NE(elgamal, nullptr);
    // The binding names another primary key, so it does not hold under this one. The subkey is
    // dropped while loading, and a lookup by its ID gives an empty result.
    EXPECT_TRUE(ring.find(elgamal->keyId()).empty());
    // A certification covers the text of the user ID as well as the key, so the genuine one does
    // not fit when it is repeated behind Mallory. Eve has no signature at all. Only the original
    // name is left.
    EXPECT_EQ(ring.keys()[0]->userIds().size(), 1u);

    // Session keys go only to a key for encryption.
    QzPtr<PGPSessionKey> const session = PGPSessionKey::random(qzFindPGPCipher(9));
    QzBuffer packet;
    // Ring order puts the primary key at 0 and its subkey at 1. The two calls differ only in the
    // key, so the refusal that follows comes from the key's usage and not from the session key.
    EXPECT_NO_THROW(qzMakePGPPublicKeyPacket(*session, *ring.keys()[1], now(), packet));
    try {
        qzMakePGPPublicKeyPacket(*session, *ring.keys()[0], now(), packet);
        ADD_FAILURE() << "a session key went to a signing key";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzCryptoErr::KeyWrap);
    }

    // A key with no self-signed user ID at all is dropped.
    std::string const bare = packetsTagged(victim, QzPGPTag::PublicKey) + std::string(
                                                                              "\xB4\x03"
                                                                              "Bob",
                                                                              5);
    // The result is an empty ring and not an exception: the packets are well formed, there is just
    // nothing that vouches for them.
    EXPECT_TRUE(ringOf(bare).keys().empty());
}

TEST_F(PGPSignaturePeerTest, GnupgSignaturesVerifyAndChangesDoNot) {
    VELBORC_REQUIRE_GNUPG_KEYS(keys);
    PGPKeyRing const ring = ringOf(keys->publicRing());
    // The file holds the same octets that check() is later given, so gpg and our code work on
    // identical data.
    std::string const file = keys->file("signed", data);
    struct Row {
        char const* user;
        char const* digest;
    } const rows[] = {{pgptest::kRsaUser, "SHA256"},
                      {pgptest::kRsaUser, "SHA1"},
                      {pgptest::kRsaUser, "SHA512"},
                      {pgptest::kDsaUser, "SHA256"}};
    for (Row const& row : rows) {
        SCOPED_TRACE(std::string(row.user) + " " + row.digest);
        // Options shared by the calls of one row; the command and the file are added behind them.
        // Output to "-" makes gpg write the signature to standard output, from where run() returns
        // it. The passphrase is passed for the RSA key too, although that key has none.
        std::vector<std::string> const who = {"--passphrase",
                                              pgptest::kKeyPassphrase,
                                              "--digest-algo",
                                              row.digest,
                                              "-u",
                                              row.user,
                                              "-o",
                                              "-"};
        auto with = [&](std::vector<std::string> more) {
            // A copy for each call, so the arguments of the detached signature do not leak into
            // those of the one-pass message.
            std::vector<std::string> args = who;
            args.insert(args.end(), more.begin(), more.end());
            return keys->run(args);
        };
        std::string const detached = with({"--detach-sign", file});
        EXPECT_EQ(check(detached, data, ring), PGPSignStatus::Valid);
        std::string changed = data;
        // One flipped bit with the length unchanged, so only the digest can reveal it.
        changed[12345] ^= 1;
        EXPECT_EQ(check(detached, changed, ring), PGPSignStatus::Invalid);
        // A ring without the signer's key gives UnknownKey, kept apart from Invalid, which means
        // that the key was found but the signature does not count.
        EXPECT_EQ(check(detached, data, ringOf(keys->run({"--export", pgptest::kExpiringUser}))),
                  PGPSignStatus::UnknownKey);
        std::string const onePass = with({"--compress-algo", "none", "--sign", file});
        // Checked by itself first, so that a failure in the next line points to the signature and
        // not to a wrongly extracted text.
        EXPECT_EQ(literalOf(onePass), data);
        EXPECT_EQ(check(onePass, literalOf(onePass), ring), PGPSignStatus::Valid);
    }
    // A text signature covers the text with CR LF line ends, fed in pieces.
    std::string const text = "line one\nline two\r\n\nlast line\n";
    std::string const textSignature = keys->run({"--textmode", "-u", pgptest::kRsaUser, "-o", "-",
                                                 "--detach-sign", keys->file("text", text)});
    QzPGPPacketList const textPackets = pgptest::packetsOf(textSignature);
    QzBuffer const& textBody = textPackets[0]->getData();
    PGPSignature const parsed = PGPSignature::parse(textBody.getData(), textBody.getSize());
    EXPECT_EQ(parsed.type, QzPGPSigType::Text);
    // The piece sizes set the edges at awkward places. With 9, the first piece ends right after
    // the first LF and the second right after the CR of "line two", leaving its LF to the third.
    // PGPTextHash must remember that CR, or it would count two line ends.
    for (size_t const piece : {size_t{1}, size_t{9}, text.size()}) {
        // Each round needs a new hash, as the old one has already taken in the text; the parsed
        // signature can be used again.
        QzHashPtr const hash = qzPGPSignatureHash(parsed);
        PGPTextHash lines(hash.get());
        for (size_t at = 0; at < text.size(); at += piece)
            lines.feed(text.data() + at, static_cast<uint32_t>(std::min(piece, text.size() - at)));
        EXPECT_EQ(qzCheckPGPDataSignature(parsed, hash.get(), ring, now()), PGPSignStatus::Valid)
            << piece;
    }
    EXPECT_EQ(check(textSignature, text, ring), PGPSignStatus::Invalid);  // not canonical

    // MD5 is refused even where the key verifies it.
    std::string const md5 = keys->run({"--digest-algo", "MD5", "--allow-weak-digest-algos", "-u",
                                       pgptest::kRsaUser, "-o", "-", "--detach-sign", file});
    EXPECT_EQ(check(md5, data, ring), PGPSignStatus::Invalid);
}

TEST_F(PGPSignaturePeerTest, ExpiredRevokedAndUnbackedKeysGiveNoValidSignature) {
    VELBORC_REQUIRE_GNUPG_KEYS(keys);
    PGPKeyRing const ring = ringOf(keys->publicRing());
    std::string const file = keys->file("signed", data);
    std::string const byExpiring =
        keys->run({"-u", pgptest::kExpiringUser, "-o", "-", "--detach-sign", file});
    // gpg signs with the subkey: its back-signature counts.
    EXPECT_EQ(check(byExpiring, data, ring), PGPSignStatus::Valid);
    PGPKey* const signingSubkey = keyFor(ring, pgptest::kExpiringUser, false);
    ASSERT_NE(signingSubkey, nullptr);
    EXPECT_TRUE(signingSubkey->canSignAt(now()));
    // Only the time given to check() has moved; signature, data and ring are those that were Valid
    // above. A signature made while the key was good is still Invalid once the key has expired at
    // the time of judging.
    EXPECT_EQ(check(byExpiring, data, ring, now() + 2 * kDay), PGPSignStatus::Invalid);
    // Made before the key revoked itself; the ring holds the revocation.
    EXPECT_EQ(check(keys->signedBeforeRevocation, GnupgKeys::kBeforeRevocation, ring),
              PGPSignStatus::Invalid);

    // The DSA key bound as a signing subkey of the RSA key by the RSA key
    // alone: the DSA key's own signatures do not count for the RSA key.
    PGPKeyRing const secret = ringOf(keys->secretRing(pgptest::kRsaUser));
    // A reference into a key owned by secret, so that ring must live until the binding has been
    // made. Unlocking comes first because the binding is signed with this key.
    PGPKeyMaterial& rsaPrimary = secret.keys()[0]->material();
    ASSERT_TRUE(rsaPrimary.unlock(nullptr));
    std::string const dsaRing = keys->run({"--export", pgptest::kDsaUser});
    PGPKeyRing const dsaKeys = ringOf(dsaRing);
    PGPKey* const dsa = keyFor(dsaKeys, pgptest::kDsaUser, true);
    ASSERT_NE(dsa, nullptr);
    // A public key and a public subkey have the same body layout, so changing the tag in the first
    // header octet is enough to turn one into the other. Length and body stay as they are.
    std::string dsaAsSubkey = packetsTagged(dsaRing, QzPGPTag::PublicKey);
    dsaAsSubkey[0] = static_cast<char>(0xC0 | QzPGPTag::PublicSubkey);
    std::string const victim = keys->run({"--export", pgptest::kRsaUser});
    PGPKeyRing const hijacked =
        ringOf(victim + dsaAsSubkey + bindingWithoutBackSignature(rsaPrimary, dsa->material()));
    // The lookup by ID returns a list. Exactly one hit shows that the binding itself was accepted,
    // so the refusal below comes from the absent back-signature and not from a subkey that failed
    // to load.
    std::vector<PGPKey*> const bound = hijacked.find(dsa->keyId());
    ASSERT_EQ(bound.size(), 1u);  // bound, yet it signs nothing
    EXPECT_FALSE(bound[0]->canSignAt(now()));
    std::string const byDsa = keys->run({"--passphrase", pgptest::kKeyPassphrase, "-u",
                                         pgptest::kDsaUser, "-o", "-", "--detach-sign", file});
    // Invalid and not UnknownKey: the signer is in the ring, but may not sign for it.
    EXPECT_EQ(check(byDsa, data, hijacked), PGPSignStatus::Invalid);
}

TEST_F(PGPSignaturePeerTest, GnupgVerifiesWhatWeSign) {
    VELBORC_REQUIRE_GNUPG_KEYS(keys);
    std::string const file = keys->file("signed", data);
    // A null passphrase stands for an unprotected key. The hash is the one asked for; a DSA key
    // may get a different one below.
    struct Row {
        char const* user;
        char const* passphrase;
        uint16_t hash;
    } const rows[] = {{pgptest::kRsaUser, nullptr, QzAlgId::SHA256},
                      {pgptest::kRsaUser, nullptr, QzAlgId::SHA1},
                      {pgptest::kDsaUser, pgptest::kKeyPassphrase, QzAlgId::SHA1}};
    for (Row const& row : rows) {
        SCOPED_TRACE(row.user);
        PGPKeyRing const ring = ringOf(keys->secretRing(row.user));
        // The reference points into the ring of this round. Element 0 is the primary key, which
        // does the signing here.
        PGPKey& key = *ring.keys()[0];
        ASSERT_TRUE(key.material().unlock(row.passphrase));
        // The adjustment must come before any data is hashed: the signature is made from this very
        // hash object, so its algorithm cannot be changed afterwards.
        uint16_t const hashId = qzAdjustHashAlgForDSA(key.material(), row.hash);
        QzHashPtr const hash = qzGetDefaultProvider()->createHash(hashId);
        hash->calculate(data.data(), static_cast<uint32_t>(data.size()));
        QzBuffer packet;
        // The hash is handed over unfinished, because the signature's own fields and trailer still
        // follow the data in the digest.
        qzMakePGPDataSignature(key, hash.get(), QzPGPSigType::Binary, static_cast<uint32_t>(now()),
                               packet);
        std::string const signature = keys->file("signed.sig", bytesOf(packet));
        // Run through home.gpg because the exit status counts here. gpg writes its verdict to
        // standard error, which is read back from the gpg-errors file.
        testsupport::RunResult const verified = keys->home.gpg({"--verify", signature, file});
        EXPECT_EQ(verified.status, 0) << testsupport::readFile(keys->home.path("gpg-errors"));
        EXPECT_NE(testsupport::readFile(keys->home.path("gpg-errors")).find("Good signature"),
                  std::string::npos);
        // Our own check agrees; a changed octet fails in gpg too.
        EXPECT_EQ(check(bytesOf(packet), data, ringOf(keys->publicRing())), PGPSignStatus::Valid);
        std::string changed = data;
        changed[7] ^= 0x20;
        // Only the status is compared, and only against 0, since gpg's codes for failure are not
        // the point.
        EXPECT_NE(keys->home.gpg({"--verify", signature, keys->file("changed", changed)}).status,
                  0);
    }
    // The hash a DSA key of q = 256 bits needs.
    PGPKeyRing const ring = ringOf(keys->publicRing());
    PGPKey* const dsa = keyFor(ring, pgptest::kDsaUser, true);
    ASSERT_NE(dsa, nullptr);
    // The expected value follows the size of q in the generated key: with 160 bits SHA-1 stays,
    // with 256 bits it becomes SHA-256, because a 160-bit digest would be too short for that q.
    EXPECT_EQ(qzAdjustHashAlgForDSA(dsa->material(), QzAlgId::SHA1),
              dsa->material().qbits() > 160 ? QzAlgId::SHA256 : QzAlgId::SHA1);
}

}  // namespace
