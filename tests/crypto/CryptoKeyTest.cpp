// Keys and block-cipher transforms against published known answers:
// FIPS-197, SP 800-38A (CBC, CFB-128), RFC 3394 key wrap, RFC 2268 RC2, and
// RC2 with 40-bit keys against `openssl enc -rc2-40-cbc`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/CryptoCrypt.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoKey.h"
#include "foundation/object/QzErrors.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::fromHex;
using testsupport::toHex;
using Bytes = std::vector<unsigned char>;

using testsupport::codeOf;

// GoogleTest builds a new fixture for each test, so a test works on a session of its own. key()
// makes a key from hex and run() sends hex data through a new transform of that key, which lets
// the tests compare strings directly with the published vectors.
class KeyTest : public ::testing::Test {
  protected:
    cryptotest::SessionPtr session = cryptotest::makeSession();
    CryptoProvider* provider() { return session.get(); }

    // The byte count follows from the hex, while bits and mode go to the provider unchanged. Mode
    // 0 gives CBC and mode 1 gives CFB, as the vectors below show by their outputs.
    CryptoKeyPtr key(uint32_t id, std::string const& hex, uint32_t bits, int mode = 0) {
        Bytes k = fromHex(hex);
        return provider()->createKey(id, k.data(), static_cast<unsigned int>(k.size()), bits, mode);
    }

    // Runs data through a new transform of key in one final call.
    std::string run(bool encrypt, CryptoKey* k, std::string const& ivHex,
                    std::string const& dataHex, bool final = true) {
        Bytes iv = fromHex(ivHex);
        Bytes in = fromHex(dataHex);
        // An empty IV string is passed as null with length 0, the same form the tests use when
        // they call createTransform directly without an IV.
        QzDataTransformPtr t =
            provider()->createTransform(encrypt, k, iv.empty() ? nullptr : iv.data(),
                                        static_cast<unsigned int>(iv.size()), nullptr, 0);
        // The 64 spare bytes hold what a final encrypting call adds: 16 bytes of input to an AES
        // key in CBC come out as 32.
        Bytes out(in.size() + 64);
        // An empty vector's data() may be null, so empty input passes an address in the spare room
        // instead. It lies 32 bytes behind the start of out because a transform refuses input and
        // output at the same address.
        unsigned int n = t->transform(in.empty() ? out.data() + 32 : in.data(),
                                      static_cast<unsigned int>(in.size()), out.data(),
                                      static_cast<unsigned int>(out.size()), final);
        // transform() returns the number of bytes it wrote; without this cut the unused spare room
        // would end up in the hex.
        out.resize(n);
        return toHex(out);
    }
};

// Key, IV, plain and cipher are hex, so 32 digits are one AES block and 16 digits one RC2 block.
// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct CipherCase {
    char const* name;
    uint32_t id;
    uint32_t bits;
    int mode;
    char const* key;
    char const* iv;
    char const* plain;
    char const* cipher;
};

// KeyTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class CipherKat : public KeyTest, public ::testing::WithParamInterface<CipherCase> {};

// Non-final calls: no padding block, so the output is the standard's.
TEST_P(CipherKat, EncryptsAndDecryptsToTheStandardsBytes) {
    CipherCase const& c = GetParam();
    CryptoKeyPtr k = key(c.id, c.key, c.bits, c.mode);
    // Each plaintext in the table is a whole number of cipher blocks, so the non-final call
    // already gives the complete ciphertext and nothing stays buffered.
    EXPECT_EQ(run(true, k.get(), c.iv, c.plain, false), c.cipher);
    // A decryptor of a block cipher holds the last block back until final.
    std::string decrypted = run(false, k.get(), c.iv,
                                std::string(c.cipher) + std::string(c.cipher).substr(0, 32), false);
    // CFB works as a stream and holds nothing back, so its ciphertext is decrypted without the
    // repeated block that pushes out the last one in CBC.
    if (c.mode == 1) decrypted = run(false, k.get(), c.iv, c.cipher, false);
    // The repeated bytes can add output behind the real plaintext. In the RC2-40 row 16 cipher
    // bytes plus 16 repeated ones give 24 after 8 are held back, so the comparison stops at the
    // plaintext's length.
    EXPECT_EQ(decrypted.substr(0, std::string(c.plain).size()), c.plain);
}

// The one-block rows test the bare cipher, while the two-block SP 800-38A rows also test chaining,
// since their second block depends on the first. Those two rows share key, IV and plaintext and
// differ in mode alone, so a mode that was ignored would fail one of them.
INSTANTIATE_TEST_SUITE_P(
    Standards, CipherKat,
    ::testing::Values(
        // FIPS-197 appendix C (the first CBC block under a zero IV is ECB).
        CipherCase{"fips197_aes128", 0x660E, 128, 0, "000102030405060708090a0b0c0d0e0f",
                   "00000000000000000000000000000000", "00112233445566778899aabbccddeeff",
                   "69c4e0d86a7b0430d8cdb78070b4c55a"},
        CipherCase{"fips197_aes192", 0x660F, 192, 0,
                   "000102030405060708090a0b0c0d0e0f1011121314151617",
                   "00000000000000000000000000000000", "00112233445566778899aabbccddeeff",
                   "dda97ca4864cdfe06eaf70a0ec0d7191"},
        CipherCase{"fips197_aes256", 0x6610, 256, 0,
                   "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                   "00000000000000000000000000000000", "00112233445566778899aabbccddeeff",
                   "8ea2b7ca516745bfeafc49904b496089"},
        // SP 800-38A F.2.1 and F.3.13.
        CipherCase{"sp800_38a_cbc_aes128", 0x660E, 128, 0, "2b7e151628aed2a6abf7158809cf4f3c",
                   "000102030405060708090a0b0c0d0e0f",
                   "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
                   "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        CipherCase{"sp800_38a_cfb128_aes128", 0x660E, 128, 1, "2b7e151628aed2a6abf7158809cf4f3c",
                   "000102030405060708090a0b0c0d0e0f",
                   "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
                   "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"},
        // RFC 2268 section 5, effective key length 128.
        CipherCase{"rfc2268_rc2_128", 0x6702, 128, 0, "88bca90e90875a7f0f79c384627bafb2",
                   "0000000000000000", "0000000000000000", "2269552ab0f85ca6"},
        // openssl enc -rc2-40-cbc -provider legacy -provider default
        //   -K 0102030405 -iv 0000000000000000 -nopad over 16 zero bytes.
        CipherCase{"openssl_rc2_40", 0x6702, 40, 0, "0102030405", "0000000000000000",
                   "00000000000000000000000000000000", "269b2c0070a1cb649a60b7a5f687e6b6"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(KeyTest, EmptyPlaintextIsOnePaddingBlockAndDecryptsToNothing) {
    CryptoKeyPtr k = key(0x660E, "000102030405060708090a0b0c0d0e0f", 128);
    std::string iv = "00000000000000000000000000000000";
    std::string block = run(true, k.get(), iv, "");
    ASSERT_EQ(block.size(), 32u);
    // Sixteen bytes of 0x10 are the padding block written out by hand. Encrypting them without a
    // final call must give the same block, which proves the padding's content and not just its
    // length.
    EXPECT_EQ(block, run(true, k.get(), iv, "10101010101010101010101010101010", false));
    EXPECT_EQ(run(false, k.get(), iv, block), "");
}

TEST_F(KeyTest, BadPaddingAndCutCiphertextFailWith508) {
    CryptoKeyPtr k = key(0x660E, "000102030405060708090a0b0c0d0e0f", 128);
    std::string iv = "00000000000000000000000000000000";
    std::string good = run(true, k.get(), iv, "41424344");
    std::string bad = good;
    // Another last digit changes one cipher byte, and AES then decrypts the whole block to
    // unrelated bytes, so the padding no longer fits. Key, IV and data are fixed, so the outcome
    // is the same in each run.
    bad[31] = bad[31] == '0' ? '1' : '0';
    EXPECT_EQ(codeOf([&] { run(false, k.get(), iv, bad); }), QzCryptoErr::BadFinalBlock);
    // Thirty digits are 15 bytes, one short of a block, so the final call has an incomplete block
    // left over.
    EXPECT_EQ(codeOf([&] { run(false, k.get(), iv, good.substr(0, 30)); }),
              QzCryptoErr::BadFinalBlock);
    // run() makes a new transform each time, so the two failures above must not have harmed the
    // key they share.
    EXPECT_EQ(run(false, k.get(), iv, good), "41424344");
}

TEST_F(KeyTest, TransformRefusesInPlaceAndShortOutput) {
    CryptoKeyPtr k = key(0x660E, "000102030405060708090a0b0c0d0e0f", 128);
    QzDataTransformPtr t = provider()->createTransform(true, k.get(), nullptr, 0, nullptr, 0);
    unsigned char buf[64] = {};
    EXPECT_EQ(codeOf([&] { t->transform(buf, 16, buf, 64, false); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { t->transform(buf, 16, buf + 32, 8, false); }), QzErr::InvalidArgument);
    // A final call on 16 bytes needs 16 for the data and 16 for padding. With 31 the data block
    // fits but the padding does not, and this shortage has another code than the 8-byte output
    // above, which cannot take even the data.
    EXPECT_EQ(codeOf([&] { t->transform(buf, 16, buf + 32, 31, true); }), QzCryptoErr::OpenSSL);
}

// The expected values differ in one bit: 5 is 1 plus 4, and among these three transforms the 4
// appears just for the CBC decryptor, the one that holds a block back until the final call.
TEST_F(KeyTest, DecryptorCapabilitiesFollowTheCipher) {
    CryptoKeyPtr cbc = key(0x660E, "000102030405060708090a0b0c0d0e0f", 128, 0);
    CryptoKeyPtr cfb = key(0x660E, "000102030405060708090a0b0c0d0e0f", 128, 1);
    EXPECT_EQ(provider()->createTransform(false, cbc.get(), nullptr, 0, nullptr, 0)->capabilities(),
              5u);
    EXPECT_EQ(provider()->createTransform(false, cfb.get(), nullptr, 0, nullptr, 0)->capabilities(),
              1u);
    EXPECT_EQ(provider()->createTransform(true, cbc.get(), nullptr, 0, nullptr, 0)->capabilities(),
              1u);
}

TEST_F(KeyTest, OlderRc2IdUsesFortyEffectiveBits) {
    CryptoKeyPtr older = key(0x6602, "88bca90e90875a7f0f79c384627bafb2", 128);
    CryptoKeyPtr newer = key(0x6702, "88bca90e90875a7f0f79c384627bafb2", 128);
    std::string iv = "0000000000000000", zero = "0000000000000000";
    // Both keys have the same bytes and were made with 128 bits, so a different output can come
    // from the id alone.
    EXPECT_NE(run(true, older.get(), iv, zero, false), run(true, newer.get(), iv, zero, false));
    QzCryptoAlgPtr to = provider()->createAlgorithm(0x6702, 128);
    // The switch keeps the key bytes and hands back the algorithm it replaced. Afterwards the zero
    // block encrypts to the RFC 2268 value, so the same bytes now work with 128 effective bits.
    QzCryptoAlgPtr previous = older->switchAlgorithm(to.get());
    EXPECT_EQ(previous->id(), 0x6602u);
    EXPECT_EQ(run(true, older.get(), iv, zero, false), "2269552ab0f85ca6");
    QzCryptoAlgPtr aes = provider()->createAlgorithm(0x660E, 128);
    // Equal bit length is not enough for a switch: from RC2 to AES it is refused, although both
    // are 128 bits.
    EXPECT_EQ(codeOf([&] { older->switchAlgorithm(aes.get()); }), QzErr::InvalidArgument);
}

TEST_F(KeyTest, SetKeyDataWithModeTwoChangesNothing) {
    CryptoKeyPtr k = key(0x660E, "000102030405060708090a0b0c0d0e0f", 128);
    unsigned char bytes[32] = {};
    // Id, 32 bytes and 256 bits fit together as AES-256, which leaves mode 2 as the reason for the
    // refusal. Arguments have to be checked before anything is stored, or the key would be left
    // half changed.
    EXPECT_EQ(codeOf([&] { k->setKeyData(true, 0x6610, bytes, 32, 256, 2); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(k->getAlgorithm()->id(), 0x660Eu);
    EXPECT_EQ(k->getKeySize(), 16u);
}

TEST_F(KeyTest, IvIsCutOrZeroFilledToTheCiphersLength) {
    CryptoKeyPtr k = key(0x660E, "000102030405060708090a0b0c0d0e0f", 128);
    Bytes eight = fromHex("0102030405060708");
    k->setIV(eight.data(), 8);
    QzBuffer out;
    k->getIV(out);
    EXPECT_EQ(toHex(out), "01020304050607080000000000000000");
    CryptoKeyPtr rc4 = key(0x6801, "000102030405060708090a0b0c0d0e0f", 128);
    rc4->setIV(eight.data(), 8);
    // RC4 has no IV, so the eight bytes are cut to none. out still holds the 16 bytes of the AES
    // key's IV, so it is empty afterwards only if getIV replaces the old content.
    rc4->getIV(out);
    EXPECT_TRUE(out.isEmpty());
}

// RFC 3394 sections 4.1 and 4.6.
TEST_F(KeyTest, KeyWrapMatchesRfc3394AndUnwrapChecksTheInitialValue) {
    CryptoKeyPtr kek128 = key(0x660E, "000102030405060708090a0b0c0d0e0f", 128);
    CryptoKeyPtr kek256 =
        key(0x6610, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 256);
    CryptoKeyPtr data128 = key(0x660E, "00112233445566778899aabbccddeeff", 128);
    CryptoKeyPtr data256 =
        key(0x6610, "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f", 256);
    QzBuffer out;
    // A null IV stands for the RFC's default initial value, yet the length is still given as 16.
    // Wrapping adds 8 bytes: a 16-byte key gives 24.
    data128->wrap(out, nullptr, 16, kek128.get());
    EXPECT_EQ(toHex(out), "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5");
    // RFC 3394 uses an initial value of eight A6 bytes. The eight zeros behind them leave the
    // result as published, so they have no part in it.
    Bytes iv = fromHex("a6a6a6a6a6a6a6a60000000000000000");
    data256->wrap(out, iv.data(), 16, kek256.get());
    EXPECT_EQ(toHex(out),
              "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21");

    Bytes myIv = fromHex("0102030405060708090a0b0c0d0e0f10");
    data256->wrap(out, myIv.data(), 16, kek128.get());
    EXPECT_EQ(out.getSize(), 40u);
    // The target starts as AES-128 without key data. unwrap() gives it the algorithm passed in, so
    // it ends up holding the 32 bytes of an AES-256 key.
    CryptoKeyPtr back = provider()->createKey(0x660E, nullptr, 0, 128, 0);
    QzCryptoAlgPtr aes256 = provider()->createAlgorithm(0x6610, 256);
    back->unwrap(out, myIv.data(), 16, aes256.get(), kek128.get());
    EXPECT_EQ(toHex(back->getKeyData(), back->getKeySize()), toHex(data256->getKeyData(), 32));
    Bytes otherIv = myIv;
    // The flipped bit lies in the first eight bytes, the part the unwrapped initial value is
    // compared with, so the check fails although the wrapping key is right.
    otherIv[0] ^= 1;
    CryptoKeyPtr untouched = provider()->createKey(0x660E, nullptr, 0, 128, 0);
    EXPECT_EQ(
        codeOf([&] { untouched->unwrap(out, otherIv.data(), 16, aes256.get(), kek128.get()); }),
        QzCryptoErr::KeyUnwrap);
    // The key was created without data and must still have none: unwrapped bytes are stored after
    // the check has passed, not before.
    EXPECT_EQ(untouched->getKeyData(), nullptr);
    CryptoKeyPtr des3 = key(0x6603, "000102030405060708090a0b0c0d0e0f1011121314151617", 168);
    // The 24 bytes of this key are a length RFC 3394 could wrap, so the refusal is not about size.
    EXPECT_EQ(codeOf([&] { des3->wrap(out, nullptr, 16, kek128.get()); }), QzCryptoErr::OpenSSL);
    // The IV length is checked even when the IV itself is null.
    EXPECT_EQ(codeOf([&] { data128->wrap(out, nullptr, 8, kek128.get()); }),
              QzErr::InvalidArgument);
}

// CryptDeriveKey: AES-128 from SHA-1 is always expanded; RC4-128 takes the
// hash's leading bytes; AES-256 from MD5 is X1 followed by X2.
TEST_F(KeyTest, DeriveFollowsTheCryptDeriveKeyRule) {
    QzHashPtr sha1 = provider()->createHash(0x8004);
    sha1->calculate("abc", 3);
    QzBuffer h;
    sha1->getHashValue(h);
    // Rebuilds the rule independently of the provider's derivation: the hash value is XORed into
    // 64 bytes of 0x36 and hashed to X1, then the same is done with 0x5C for X2. The order of the
    // pads matters, since the key is cut from the front.
    auto expand = [&](unsigned algId, QzBuffer const& value) {
        std::string x;
        for (unsigned char pad : {0x36, 0x5C}) {
            QzHashPtr fresh = provider()->createHash(algId);
            unsigned char b[64] = {};
            // Bytes past the end of the hash value keep the plain pad. For SHA-1 that is 20 mixed
            // bytes and 44 of pad.
            for (unsigned i = 0; i < 64; ++i)
                b[i] = static_cast<unsigned char>((i < value.getSize() ? value.getData()[i] : 0) ^
                                                  pad);
            fresh->calculate(b, 64);
            x += cryptotest::valueOf(*fresh);
        }
        return x;
    };
    CryptoKeyPtr aes = provider()->createKey(0x660E, sha1.get(), 128, false);
    // X1 from SHA-1 is 20 bytes, so the 16-byte key is its first 32 hex digits and X2 is not
    // reached.
    EXPECT_EQ(toHex(aes->getKeyData(), aes->getKeySize()), expand(0x8004, h).substr(0, 32));
    CryptoKeyPtr rc4 = provider()->createKey(0x6801, sha1.get(), 128, false);
    EXPECT_EQ(toHex(rc4->getKeyData(), rc4->getKeySize()), toHex(h).substr(0, 32));
    QzHashPtr md5 = provider()->createHash(0x8003);
    md5->calculate("abc", 3);
    QzBuffer m;
    md5->getHashValue(m);
    CryptoKeyPtr aes256 = provider()->createKey(0x6610, md5.get(), 256, false);
    // MD5 gives 16 bytes where 32 are needed, so the key is the whole of X1 and X2 and nothing is
    // cut.
    EXPECT_EQ(toHex(aes256->getKeyData(), aes256->getKeySize()), expand(0x8003, m));
    // The cast types the null pointer so that the overload taking a hash is meant. There is no
    // expected value to compare with, so the size is checked alone.
    CryptoKeyPtr random = provider()->createKey(0x6610, static_cast<QzHash*>(nullptr), 256, false);
    EXPECT_EQ(random->getKeySize(), 32u);
}

}  // namespace
