// Damaged input to the key, signature and session-key readers: each ends in
// the system's code, never reads past its input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/CryptoErrors.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPEncryptedData.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPKeyRing.h"
#include "openpgp/PGPS2K.h"
#include "openpgp/PGPSessionKeyPacket.h"

namespace {

using Bytes = std::vector<unsigned char>;

template <typename F>
uint32_t codeOf(F&& f) {
    try {
        f();
    } catch (QzException const& e) {
        return e.code;
    }
    return 0;
}

TEST(PGPCryptoDamageTest, SignatureBodiesCutOrMalformedAreRefused) {
    // Version 4, type 0, RSA, SHA-256, hashed area of 6 (creation time),
    // unhashed of 10 (issuer), quick check, one integer of 8 bits.
    Bytes const good = {4,  0, 1, 8, 0, 6, 5, 2, 0, 0,    0,    1, 0, 10,  9,
                        16, 1, 2, 3, 4, 5, 6, 7, 8, 0xAB, 0xCD, 0, 8, 0x55};
    PGPSignature const parsed =
        PGPSignature::parse(good.data(), static_cast<uint32_t>(good.size()));
    EXPECT_EQ(parsed.created, 1u);
    ASSERT_NE(parsed.issuer, nullptr);
    EXPECT_EQ(parsed.issuer[7], 8);
    EXPECT_FALSE(parsed.unknownCritical);
    for (size_t cut = 0; cut < 26; ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(codeOf([&] { PGPSignature::parse(good.data(), static_cast<uint32_t>(cut)); }),
                  QzErr::InvalidArgument);
    }
    struct Row {
        char const* name;
        size_t at;
        unsigned char value;
        uint32_t code;
    } const rows[] = {
        {.name = "version 5", .at = 0, .value = 5, .code = QzErr::InvalidArgument},
        {.name = "hashed area past the body",
         .at = 5,
         .value = 200,
         .code = QzErr::InvalidArgument},
        {.name = "unhashed area past the body",
         .at = 13,
         .value = 250,
         .code = QzErr::InvalidArgument},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bad = good;
        bad[row.at] = row.value;
        EXPECT_EQ(
            codeOf([&] { PGPSignature::parse(bad.data(), static_cast<uint32_t>(bad.size())); }),
            row.code);
    }
    // An unknown subpacket marked critical makes a signature that never
    // counts; a subpacket length past its area ends the walk.
    Bytes critical = good;
    critical[7] = 0x80 | 100;
    EXPECT_TRUE(PGPSignature::parse(critical.data(), static_cast<uint32_t>(critical.size()))
                    .unknownCritical);
    Bytes overlong = good;
    overlong[6] = 60;
    EXPECT_EQ(PGPSignature::parse(overlong.data(), static_cast<uint32_t>(overlong.size())).created,
              0u);
}

TEST(PGPCryptoDamageTest, KeyRingsCutOrMalformedAreRefused) {
    // A version 4 RSA key packet with a 16-bit modulus and exponent 3.
    Bytes const key = {0x99, 0, 13, 4, 0, 0, 0, 1, 1, 0, 16, 0xC3, 0x51, 0, 2, 3};
    EXPECT_EQ(codeOf([&] { PGPKeyRing::read(key.data(), 10, 0); }), QzPGPErr::DataCut);
    // A body shorter than its integers say.
    Bytes shortInteger = key;
    shortInteger[10] = 200;
    EXPECT_EQ(codeOf([&] {
                  PGPKeyRing::read(shortInteger.data(), static_cast<uint32_t>(shortInteger.size()),
                                   0);
              }),
              QzErr::InvalidArgument);
    // No user ID: the key is dropped, no error.
    EXPECT_TRUE(PGPKeyRing::read(key.data(), static_cast<uint32_t>(key.size()), 0).keys().empty());
    // A first octet that opens no packet.
    Bytes const text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(codeOf([&] { PGPKeyRing::read(text.data(), static_cast<uint32_t>(text.size()), 0); }),
              QzErr::InvalidArgument);
}

TEST(PGPCryptoDamageTest, SessionKeysAndSpecifiersThatDoNotFitAreRefused) {
    struct Row {
        char const* name;
        Bytes spec;
        uint32_t code;
    } const rows[] = {
        {.name = "type alone", .spec = {1}, .code = QzErr::InvalidArgument},
        {.name = "reserved type 2", .spec = {2, 2}, .code = QzErr::InvalidArgument},
        {.name = "salted without its salt",
         .spec = {1, 2, 1, 2, 3},
         .code = QzErr::InvalidArgument},
        {.name = "iterated without its count",
         .spec = {3, 2, 1, 2, 3, 4, 5, 6, 7, 8},
         .code = QzErr::InvalidArgument},
        {.name = "unknown hash", .spec = {0, 3}, .code = QzPGPErr::UnsupportedAlgorithm},
    };
    unsigned char key[32];
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(codeOf([&] {
                      qzDecodeS2K(row.spec.data(), static_cast<uint32_t>(row.spec.size()), "pw",
                                  key, 16);
                  }),
                  row.code);
    }
    // A session-key block whose sum or length is wrong.
    QzPtr<PGPSessionKey> const session = PGPSessionKey::random(qzFindPGPCipher(7));
    SimpleSecureBuffer block;
    session->makeBlock(block);
    EXPECT_NO_THROW(PGPSessionKey::fromBlock(block.getData(), block.getSize()));
    block.getData()[5] ^= 1;
    EXPECT_EQ(codeOf([&] { PGPSessionKey::fromBlock(block.getData(), block.getSize()); }),
              QzCryptoErr::KeyUnwrap);
    EXPECT_EQ(codeOf([&] { PGPSessionKey::fromBlock(block.getData(), 2); }),
              QzCryptoErr::KeyUnwrap);
    // Twofish (10) is not offered.
    Bytes const twofish = {4, 10, 0, 2};
    EXPECT_EQ(codeOf([&] { qzOpenPGPPassKeyPacket(twofish.data(), 4, "pw"); }),
              QzPGPErr::UnsupportedAlgorithm);
    // Encrypted data too short for its prefix and code, or of another
    // version, never opens.
    QzBuffer sealed;
    unsigned char const plain[] = "abc";
    qzPGPSealData(*session, plain, 3, sealed);
    QzBuffer opened;
    qzPGPOpenData(*session, QzPGPTag::ProtectedEncrypted, sealed.getData(), sealed.getSize(), false,
                  opened);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(opened.getData()), opened.getSize()),
              "abc");
    for (uint32_t cut : {0u, 1u, 18u, 40u, sealed.getSize() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(codeOf([&] {
                      qzPGPOpenData(*session, QzPGPTag::ProtectedEncrypted, sealed.getData(), cut,
                                    false, opened);
                  }),
                  QzPGPErr::Integrity);
    }
    sealed.getData()[0] = 2;
    EXPECT_EQ(codeOf([&] {
                  qzPGPOpenData(*session, QzPGPTag::ProtectedEncrypted, sealed.getData(),
                                sealed.getSize(), false, opened);
              }),
              QzPGPErr::Integrity);
}

}  // namespace
