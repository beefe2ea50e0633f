// The WinZip AES stream: round trips at the three strengths, pieces that
// do not change the bytes, the counter's little-endian carry, the code's
// check (a tampered or cut item fails in place of its end), and PBKDF2
// against RFC 6070, the HMAC-SHA-256 vectors and OpenSSL's own KDF.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "crypto/CryptoErrors.h"
#include "crypto/Pbkdf2.h"
#include "foundation/object/QzErrors.h"
#include "tests/crypto/WinZipAesTestSupport.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/HashStreamTestSupport.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/TestText.h"

namespace {

using cryptotest::openAesItem;
using cryptotest::writeAesItem;
using testsupport::ByteStream;
using testsupport::codeOf;

// Exercises the WinZip AES stream and the PBKDF2 function. The stream tests write an item in
// memory with writeAesItem, damage it or not, and read it back through openAesItem, which checks
// the verifier and sets the data length before any data is decrypted. Authentication comes at the
// end of the data, so a test has to read to the end to see a bad code, except for an empty item,
// which is checked while opening. The PBKDF2 tests compare raw output with published vectors and
// with OpenSSL, and need no stream.
std::string readItem(std::string const& item, std::string const& password, int strength,
                     uint32_t* status = nullptr) {
    QzPtr<ByteStream> in = ByteStream::create(item);
    QzPtr<WinZipAesStream> aes = openAesItem(in.get(), item.size(), password, strength);
    // An empty item also reads as an empty string, so a rejected password needs a text of its own.
    if (!aes) return "<no stream>";
    std::string out = testsupport::readRest(aes.get());
    // Taken only after the whole item was read; if readRest throws, the caller's value stays as it
    // was.
    if (status) *status = aes->getAuthStatus();
    return out;
}

TEST(WinZipAesStream, RoundTripsAtEveryStrength) {
    for (int strength = 1; strength <= 3; ++strength) {
        for (size_t size : {size_t(0), size_t(1), size_t(70000)}) {
            std::string const plain = testsupport::pattern(size, 5);
            std::string const item = writeAesItem(plain, "pw", strength);
            // Strengths 1, 2 and 3 map to 128, 192 and 256 bits. The overhead is salt, 2-byte
            // verifier and 10-byte code: 8 + 2 + 10 = 20 for strength 1.
            ASSERT_EQ(item.size(), size + qzGetOverheadAE(Qz_ENCRYPT_AE2, 64u * (strength + 1)));
            // Starts at a value other than success, so the zero below must have come from the
            // stream.
            uint32_t status = 99;
            EXPECT_EQ(readItem(item, "pw", strength, &status), plain);
            EXPECT_EQ(status, 0u);
            // The verifier turns this password away before any data is read.
            EXPECT_EQ(readItem(item, "px", strength), "<no stream>");
        }
    }
}

TEST(WinZipAesStream, PiecesOfAnySizeGiveTheSameBytes) {
    std::string const plain = testsupport::pattern(5000, 1);
    // Written in a single call and reused for every read size, since each writeAesItem call draws
    // a new random salt and would give other bytes.
    std::string const one = writeAesItem(plain, "pw", 3, plain.size());
    // Decrypting with the salt of the first item shows they are the same.
    for (size_t piece : {1, 15, 16, 17, 1000}) {
        QzPtr<ByteStream> in = ByteStream::create(one);
        QzPtr<WinZipAesStream> aes = openAesItem(in.get(), one.size(), "pw", 3);
        ASSERT_TRUE(aes);
        std::string out;
        char buf[1000];
        // A return of 0 is the end of the data, reached only once the code has matched; a mismatch
        // would throw here instead.
        for (uint32_t n; (n = aes->read(buf, static_cast<uint32_t>(piece))) != 0;)
            out.append(buf, n);
        EXPECT_EQ(out, plain) << piece;
    }
}

TEST(WinZipAesStream, CounterIsLittleEndianFromOne) {
    QzPtr<WinZipAesStream> aes(new WinZipAesStream(nullptr));
    SimpleSecureBuffer key;
    key.allocate(32, true);  // AES-128 key and HMAC key, all zero
    unsigned char v[2];
    // The key buffer is already filled and no password is given, so init takes the key as it
    // stands. The other tests pass an empty buffer and a password to derive from.
    ASSERT_TRUE(aes->init(nullptr, 0, 1, key, v, 2));
    // Encrypting zeros leaves the bare keystream, so each 16-byte block equals the encrypted
    // counter. 256 blocks are just enough to reach the first carry.
    std::string zeros(256 * 16, '\0');
    aes->cryptData(reinterpret_cast<unsigned char*>(zeros.data()), zeros.size());
    // Encrypts one counter block with the same all-zero key, as an independent source for the
    // expected keystream. No final call is made, so no padding block is added to the 16 bytes.
    auto ecb = [](unsigned char const block[16]) {
        unsigned char out[32];
        unsigned char zeroKey[16] = {};
        int n = 0;
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, zeroKey, nullptr);
        EVP_EncryptUpdate(c, out, &n, block, 16);
        EVP_CIPHER_CTX_free(c);
        return std::string(reinterpret_cast<char*>(out), 16);
    };
    // Block 0 uses counter 1 and block 255 uses counter 256, which is 0 in the first byte and 1 in
    // the second. A big-endian counter would change the last bytes instead.
    unsigned char first[16] = {1}, b256[16] = {0, 1};
    EXPECT_EQ(zeros.substr(0, 16), ecb(first));
    EXPECT_EQ(zeros.substr(255 * 16, 16), ecb(b256));
}

TEST(WinZipAesStream, TamperedCutOrShortItemsFailInPlaceOfTheirEnd) {
    std::string const plain = testsupport::pattern(3000, 2);
    std::string const item = writeAesItem(plain, "pw", 3);
    // Strength 3 has a 16-byte salt and the 2-byte verifier in front of the data.
    size_t const dataStart = 18;
    // The item is 18 + 3000 + 10 = 3028 bytes, so these are the first and last data bytes and the
    // first and last code bytes. The salt and verifier are left alone, as a change there would
    // normally be caught on opening.
    for (size_t at : {dataStart, dataStart + 2999, item.size() - 10, item.size() - 1}) {
        std::string bad = item;
        bad[at] = static_cast<char>(bad[at] ^ 0x20);
        EXPECT_EQ(codeOf([&] { readItem(bad, "pw", 3); }), QzCryptoErr::AuthCode) << at;
    }
    // The code cut off, and the data cut off with the item's size unchanged.
    QzPtr<ByteStream> cut = ByteStream::create(item.substr(0, item.size() - 4));
    // Passing the uncut size keeps the data length at 3000, so all the data is there but only 6 of
    // the 10 code bytes are.
    QzPtr<WinZipAesStream> aes = openAesItem(cut.get(), item.size(), "pw", 3);
    ASSERT_TRUE(aes);
    EXPECT_EQ(codeOf([&] { testsupport::readRest(aes.get()); }), QzCryptoErr::AuthCode);
    QzPtr<ByteStream> cutData = ByteStream::create(item.substr(0, 1000));
    // Here the header is whole, so opening works, but only 982 of the 3000 data bytes follow it.
    aes = openAesItem(cutData.get(), item.size(), "pw", 3);
    EXPECT_EQ(codeOf([&] { testsupport::readRest(aes.get()); }), QzCryptoErr::AuthCode);
    uint64_t length = 0;
    // 28 bytes is the least a strength 3 item can have, 18 in front and 10 behind. One byte less
    // has to be refused rather than wrap the unsigned length round to a huge value.
    EXPECT_FALSE(qzWinZipAesDataLength(27, 3, length));
    EXPECT_TRUE(qzWinZipAesDataLength(28, 3, length));
    EXPECT_EQ(length, 0u);
}

TEST(WinZipAesStream, EmptyItemIsHeaderAndCodeAndChecksAtSetUp) {
    std::string const item = writeAesItem("", "pw", 1);
    // Salt 8, verifier 2, code 10. This also makes the index 15 used below valid.
    ASSERT_EQ(item.size(), 20u);
    uint32_t status = 99;
    EXPECT_EQ(readItem(item, "pw", 1, &status), "");
    EXPECT_EQ(status, 0u);
    std::string bad = item;
    // The code fills bytes 10 to 19, so this damages the code and leaves the verifier matching.
    bad[15] ^= 1;
    QzPtr<ByteStream> in = ByteStream::create(bad);
    QzPtr<WinZipAesStream> aes = openAesItem(in.get(), bad.size(), "pw", 1);
    ASSERT_TRUE(aes);
    // openAesItem already ran verifyHMAC because the length is 0. On this path the mismatch is
    // kept as a status and not thrown, so the caller has to ask for it.
    EXPECT_EQ(aes->getAuthStatus(), QzCryptoErr::AuthCode);
}

TEST(WinZipAesStream, StreamQueriesAndRefusals) {
    std::string const item = writeAesItem(testsupport::pattern(300), "pw", 2);
    QzPtr<ByteStream> in = ByteStream::create(item);
    QzPtr<WinZipAesStream> aes = openAesItem(in.get(), item.size(), "pw", 2);
    char buf[100];
    ASSERT_EQ(aes->read(buf, 100), 100u);
    // The position counts decrypted bytes and leaves out the 14 bytes of salt and verifier.
    EXPECT_EQ(aes->seek(0, Qz_SEEK_CURRENT, 0), 100u);
    EXPECT_EQ(codeOf([&] { aes->seek(5, Qz_SEEK_BEGIN, 0); }), QzErr::SeekNotPossible);
    // A zero-length read is an error, so a result of 0 can be taken as the end of the data.
    EXPECT_EQ(codeOf([&] { aes->read(buf, 0); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { aes->write(buf, 1); }), QzErr::WriteOnReadOnly);
    EXPECT_EQ(qzGetOverheadAE(Qz_ENCRYPT_AE1, 128), 20u);
    EXPECT_EQ(qzGetOverheadAE(Qz_ENCRYPT_AE2, 192), 24u);
    // A bit count of 0 gives the same overhead as 256 bits.
    EXPECT_EQ(qzGetOverheadAE(Qz_ENCRYPT_AE2, 0), 28u);
    EXPECT_EQ(qzGetOverheadAE(Qz_ENCRYPT_TRADITIONAL, 256), 0u);
    EXPECT_EQ(codeOf([&] { qzSetWinZipAesContainedStreamAndWriteHeader(in.get(), nullptr); }),
              QzErr::InvalidArgument);
}

TEST(WinZipAesStream, ShortWritesOfHeaderDataAndCodeAre202) {
    // 17 is one short of the 18-byte header, so the header write fails. 100 lets the header
    // through and stops the 500 bytes of data.
    for (uint32_t limit : {17u, 100u}) {
        hashstreamtest::ScriptedPtr out = hashstreamtest::scripted();
        out->writeLimit = limit;
        QzPtr<WinZipAesStream> aes(new WinZipAesStream(nullptr));
        aes->aesHeader().allocate(18, true);
        SimpleSecureBuffer key;
        // init puts the verifier straight into the header behind the salt, so the header must be
        // allocated before this call and is complete only after it.
        ASSERT_TRUE(aes->init(reinterpret_cast<unsigned char const*>("pw"), 2, 3, key,
                              aes->aesHeader().getData() + 16, 2));
        // Both steps are inside the lambda because the limit of 17 already fails while the header
        // is written, before there is a stream to write to.
        EXPECT_EQ(codeOf([&] {
                      QzPtr<QzStream> s =
                          qzSetWinZipAesContainedStreamAndWriteHeader(aes.get(), out.get());
                      std::string const data(500, 'x');
                      s->write(data.data(), 500);
                  }),
                  QzErr::ShortWrite)
            << limit;
    }
    hashstreamtest::ScriptedPtr out = hashstreamtest::scripted();
    QzPtr<WinZipAesStream> aes(new WinZipAesStream(nullptr));
    aes->aesHeader().allocate(10, true);
    SimpleSecureBuffer key;
    ASSERT_TRUE(aes->init(reinterpret_cast<unsigned char const*>("pw"), 2, 1, key,
                          aes->aesHeader().getData() + 8, 2));
    QzPtr<QzStream> s = qzSetWinZipAesContainedStreamAndWriteHeader(aes.get(), out.get());
    // Lowered only now, after the 10-byte header has gone out. With no data written, the 10-byte
    // code is what flush() still has to write, and 9 is one too few.
    out->writeLimit = 9;
    EXPECT_EQ(codeOf([&] { s->flush(); }), QzErr::ShortWrite);
}

struct Pbkdf2Case {
    // The EVP getter itself is stored, and called when the case runs.
    EVP_MD const* (*digest)();
    // A std::string with its length, because one vector has zero bytes inside both password and
    // salt.
    std::string password;
    std::string salt;
    uint32_t iterations;
    char const* expected;
};

// RFC 6070 (HMAC-SHA1) and the PBKDF2-HMAC-SHA-256 vectors of RFC 7914.
TEST(Pbkdf2, MatchesPublishedVectors) {
    // The output lengths cover one whole SHA-1 block (20), a block and 5 bytes more (25), part of
    // a block (16) and two SHA-256 blocks (64).
    Pbkdf2Case const cases[] = {
        {EVP_sha1, "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {EVP_sha1, "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {EVP_sha1, "password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {EVP_sha1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {EVP_sha1, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
        {EVP_sha256, "passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    };
    for (Pbkdf2Case const& c : cases) {
        // Two hex digits stand for one byte, so the expected text also sets the output length: 40
        // digits ask for 20 bytes.
        std::string out(std::string(c.expected).size() / 2, '\0');
        ASSERT_TRUE(qzPbkdf2(
            c.digest(), c.password.data(), static_cast<unsigned>(c.password.size()), c.salt.data(),
            static_cast<unsigned>(c.salt.size()), c.iterations,
            reinterpret_cast<unsigned char*>(out.data()), static_cast<unsigned>(out.size())));
        EXPECT_EQ(testsupport::toHex(out), c.expected) << c.password << " " << c.iterations;
    }
}

// RFC 6070's 16,777,216 iterations: seconds of work with the SHA extensions,
// a minute without, so out of the default run (--gtest_also_run_disabled_tests
// runs it).
TEST(Pbkdf2, DISABLED_MatchesPublishedVectorOfManyIterations) {
    unsigned char out[20];
    // The count is 2 to the 24th, so a counter cut to 24 bits would see zero.
    ASSERT_TRUE(qzPbkdf2(EVP_sha1(), "password", 8, "salt", 4, 16777216, out, sizeof out));
    EXPECT_EQ(testsupport::toHex(std::string(reinterpret_cast<char*>(out), sizeof out)),
              "eefe3d61cd4da4e4e9945b3d6ba2158c2634e984");
}

// Holds no expected bytes, since OpenSSL computes them during the test.
struct Pbkdf2PeerCase {
    // Shown on failure in place of the password, which may be empty, very long or binary.
    char const* name;
    EVP_MD const* (*digest)();
    std::string password;
    std::string salt;
    uint32_t iterations;
    // 66 and 34 are the sizes a WinZip item derives for AES-256 and AES-128: two keys of 32 or 16
    // bytes plus the 2-byte verifier.
    unsigned int length;
};

// Every digest and shape against OpenSSL's own PBKDF2: a password longer
// than the digest's block (hashed first), an empty one, empty salt, output
// that ends inside a block, on a block's edge and past several blocks.
TEST(Pbkdf2, MatchesOpenSslKdf) {
    // Longer than the HMAC block of every digest used: 64 bytes for MD5, SHA-1 and SHA-256, 128
    // for SHA-384 and SHA-512.
    std::string const longKey(200, 'k');
    // 0x36 and 0x5c are HMAC's inner and outer pad bytes, so they cancel to zero when mixed with
    // the key. The explicit length keeps the zeros at both ends.
    std::string const binary("\0\xff\x36\x5c\0", 5);
    // name, digest, password, salt, iterations, output length
    Pbkdf2PeerCase const cases[] = {
        {"sha1 one byte", EVP_sha1, "pw", "saltsalt", 1000, 1},
        {"sha1 one block", EVP_sha1, "pw", "saltsalt", 1000, 20},
        {"sha1 one past", EVP_sha1, "pw", "saltsalt", 1000, 21},
        {"sha1 aes-256", EVP_sha1, "bench passphrase", "0123456789abcdef", 1000, 66},
        {"sha1 aes-128", EVP_sha1, "bench passphrase", "01234567", 1000, 34},
        {"sha1 64", EVP_sha1, "pw", "saltsalt", 3, 64},
        {"sha1 100", EVP_sha1, "pw", "saltsalt", 7, 100},
        {"sha1 block-long key", EVP_sha1, std::string(64, 'b'), "salt", 5, 66},
        {"sha1 key past the block", EVP_sha1, std::string(65, 'b'), "salt", 5, 21},
        {"sha1 long key", EVP_sha1, longKey, "salt", 5, 66},
        {"sha1 empty password", EVP_sha1, "", "salt", 1000, 66},
        {"sha1 empty salt", EVP_sha1, "pw", "", 2, 20},
        {"sha1 binary", EVP_sha1, binary, binary, 2, 21},
        {"sha256 one byte", EVP_sha256, "pw", "saltsalt", 1000, 1},
        {"sha256 66", EVP_sha256, "pw", "saltsalt", 1000, 66},
        {"sha256 100", EVP_sha256, "pw", "saltsalt", 9, 100},
        {"sha256 long key", EVP_sha256, longKey, "salt", 5, 32},
        {"sha256 empty password", EVP_sha256, "", "salt", 4, 64},
        {"sha384 long key", EVP_sha384, longKey, "salt", 5, 100},
        {"sha512 one byte", EVP_sha512, "pw", "saltsalt", 1000, 1},
        {"sha512 64", EVP_sha512, "pw", "saltsalt", 1000, 64},
        {"sha512 100", EVP_sha512, "pw", "saltsalt", 3, 100},
        {"sha512 block-long key", EVP_sha512, std::string(128, 'b'), "salt", 5, 66},
        {"sha512 key past the block", EVP_sha512, std::string(129, 'b'), "salt", 5, 66},
        {"sha512 long key", EVP_sha512, longKey, "salt", 5, 66},
        {"sha512 empty password", EVP_sha512, "", "", 2, 21},
        {"md5 21", EVP_md5, "pw", "salt", 3, 21},
    };
    for (Pbkdf2PeerCase const& c : cases) {
        // Different fill bytes, so a function that reports success without writing cannot make the
        // two agree.
        std::string ours(c.length, '\0'), theirs(c.length, '\1');
        ASSERT_TRUE(qzPbkdf2(c.digest(), c.password.data(),
                             static_cast<unsigned>(c.password.size()), c.salt.data(),
                             static_cast<unsigned>(c.salt.size()), c.iterations,
                             reinterpret_cast<unsigned char*>(ours.data()), c.length))
            << c.name;
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(c.password.data(), static_cast<int>(c.password.size()),
                                    reinterpret_cast<unsigned char const*>(c.salt.data()),
                                    static_cast<int>(c.salt.size()), static_cast<int>(c.iterations),
                                    c.digest(), static_cast<int>(c.length),
                                    reinterpret_cast<unsigned char*>(theirs.data())),
                  1)
            << c.name;
        EXPECT_EQ(testsupport::toHex(ours), testsupport::toHex(theirs)) << c.name;
    }
}

// The arguments refused as before, and no password taken as the empty one.
TEST(Pbkdf2, RefusesWhatTheKdfRefuses) {
    unsigned char out[20] = {};
    unsigned char empty[20] = {};
    // Each refused call here spoils one argument and keeps the rest usable, so a refusal points to
    // that argument.
    EXPECT_FALSE(qzPbkdf2(nullptr, "pw", 2, "salt", 4, 1, out, sizeof out));
    EXPECT_FALSE(qzPbkdf2(EVP_sha1(), "pw", 2, "salt", 4, 0, out, sizeof out));
    // One more than the largest signed 32-bit int, the type in which OpenSSL takes the count.
    EXPECT_FALSE(qzPbkdf2(EVP_sha1(), "pw", 2, "salt", 4, 1u << 31, out, sizeof out));
    EXPECT_FALSE(qzPbkdf2(EVP_sha1(), "pw", 2, "salt", 4, 1, out, 0));
    EXPECT_FALSE(qzPbkdf2(EVP_sha1(), "pw", 2, "salt", 4, 1, nullptr, sizeof out));
    EXPECT_FALSE(qzPbkdf2(EVP_sha1(), "pw", 2, nullptr, 4, 1, out, sizeof out));
    // The length 5 must be ignored along with the null pointer; nothing may be read through it.
    ASSERT_TRUE(qzPbkdf2(EVP_sha1(), nullptr, 5, "salt", 4, 2, out, sizeof out));
    // Both calls must succeed before the comparison, because two untouched zero buffers would
    // compare equal.
    ASSERT_TRUE(qzPbkdf2(EVP_sha1(), "", 0, "salt", 4, 2, empty, sizeof empty));
    EXPECT_EQ(std::memcmp(out, empty, sizeof out), 0);
}

}  // namespace
