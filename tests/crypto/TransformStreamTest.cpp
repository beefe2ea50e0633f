// Cipher filter streams: TransformStream round trips across buffer edges,
// the empty stream's padding block, and TransformStreamWithHash's trailer
// and its checks (a tampered byte of data or MAC, a cut trailer and bad
// padding all give the one error in place of the end of the data).
#include <gtest/gtest.h>

#include <string>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoHMAC.h"
#include "crypto/CryptoKey.h"
#include "crypto/TransformStream.h"
#include "foundation/object/QzErrors.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/StreamBytes.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;

// Encrypts and decrypts in memory through the cipher filter streams, then checks sizes, trailer
// bytes and error codes. encrypt() and decrypt() each build a new transform and MAC from the
// fixture's fixed key, IV and MAC key, so one can read what the other wrote without sharing cipher
// state. Some tests alter the stored bytes between the two calls. The 38 that recurs is the 6-byte
// trailer header plus a 32-byte HMAC.
class TransformStreamTest : public ::testing::Test {
  protected:
    cryptotest::SessionPtr session = cryptotest::makeSession();
    unsigned char keyBytes[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char iv[16] = {9, 8, 7};
    unsigned char macKey[64] = {42};

    QzDataTransformPtr transform(bool encrypt, uint32_t id = 0x6610, uint32_t bits = 256) {
        CryptoKeyPtr key = session->createKey(id, keyBytes, bits / 8, bits, 0);
        return session->createTransform(encrypt, key.get(), iv, 16, iv, 16);
    }
    // Each call builds a new HMAC, so no running digest carries over from a write to the read that
    // checks it.
    QzHashPtr mac() {
        QzCryptoAlgPtr sha256 = session->createAlgorithm(0x800C, 0);
        return QzHashPtr(CryptoHMAC::create(sha256.get(), macKey, 64).get());
    }

    std::string encrypt(std::string const& plain, bool withMac) {
        QzPtr<ByteStream> out = ByteStream::create();
        QzDataTransformPtr t = transform(true);
        QzPtr<QzStream> s = withMac
                                ? TransformStreamWithHash::create(true, mac().get(), session.get(),
                                                                  t.get(), out.get(), 16384)
                                : TransformStream::create(t.get(), out.get(), 16384);
        // The pieces grow 5, 13, 29, 61 and so on, never a multiple of 16, so writes straddle
        // cipher blocks; from 32765 on, one write exceeds the 16384 buffer. substr trims the last
        // piece. Empty text skips the loop and leaves the padding block to close().
        for (size_t at = 0, piece = 5; at < plain.size(); at += piece, piece = piece * 2 + 3)
            testsupport::put(s.get(), plain.substr(at, piece));
        s->close();
        return out->bytes();
    }
    std::string decrypt(std::string const& stored, bool withMac) {
        QzPtr<ByteStream> in = ByteStream::create(stored);
        QzDataTransformPtr t = transform(false);
        // With a MAC the stream is told where the encrypted data ends. The subtraction is
        // unsigned, so stored must hold at least 38 bytes.
        QzPtr<QzStream> s =
            withMac ? TransformStreamWithHash::create(false, mac().get(), session.get(), t.get(),
                                                      in.get(), 16384, stored.size() - 38)
                    : TransformStream::create(t.get(), in.get(), 16384);
        return testsupport::readRest(s.get());
    }
};

TEST_F(TransformStreamTest, RoundTripsAcrossBufferEdges) {
    for (size_t size : {0, 1, 15, 16, 16383, 16384, 16385, 100000}) {
        std::string const plain = testsupport::pattern(size, 9);
        std::string const bare = encrypt(plain, false);
        // Padding is always added: 15 bytes become 16, but 16 become 32.
        EXPECT_EQ(bare.size(), (size / 16 + 1) * 16) << size;
        EXPECT_EQ(decrypt(bare, false), plain) << size;
        std::string const withMac = encrypt(plain, true);
        ASSERT_EQ(withMac.size(), bare.size() + 38) << size;
        // The explicit length 6 keeps the final zero byte; the last two bytes are the digest size,
        // 32, low byte first.
        EXPECT_EQ(withMac.substr(bare.size(), 6), std::string("PK\x01\x03\x20\x00", 6));
        EXPECT_EQ(decrypt(withMac, true), plain) << size;
    }
}

TEST_F(TransformStreamTest, TamperedDataMacOrTrailerAndBadPaddingAreOneError) {
    std::string const good = encrypt(testsupport::pattern(40000, 4), true);
    size_t const data = good.size() - 38;
    // 40000 bytes encrypt to 40016, so these offsets hit the first block, the second buffer, the
    // padding block, the signature, the digest size and the last MAC byte.
    for (size_t at : {size_t(0), data / 2, data - 1, data + 1, data + 4, good.size() - 1}) {
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 1);
        EXPECT_EQ(codeOf([&] { decrypt(bad, true); }), QzCryptoErr::AuthCode) << at;
    }
    // decrypt() counts back from the shortened end, so it looks for the trailer one byte too
    // early.
    EXPECT_EQ(codeOf([&] { decrypt(good.substr(0, good.size() - 1), true); }),
              QzCryptoErr::AuthCode);
    // Without a MAC the padding is all there is to check.
    std::string bare = encrypt("abc", false);
    // Three bytes pad to one block, so this is its last byte. The fixed key and IV give the same
    // garbled padding on every run.
    bare[15] ^= 1;
    EXPECT_EQ(codeOf([&] { decrypt(bare, false); }), QzCryptoErr::BadFinalBlock);
}

TEST_F(TransformStreamTest, EncryptedLengthComesFromSizesNeverFromASignature) {
    // Ciphertext that holds the trailer signature still reads to its end.
    std::string const good = encrypt(std::string(5000, 'P'), true);
    QzPtr<ByteStream> in = ByteStream::create(good);
    QzDataTransformPtr t = transform(false);
    // No length is passed, so it has to come from the input's size: 5046 - 38 = 5008.
    QzPtr<QzStream> s = TransformStreamWithHash::create(false, mac().get(), session.get(), t.get(),
                                                        in.get(), 16384);
    EXPECT_EQ(testsupport::readRest(s.get()), std::string(5000, 'P'));
    // Two bytes cannot hold a trailer, and create() itself refuses them before any read.
    QzPtr<ByteStream> tiny = ByteStream::create("PK");
    EXPECT_EQ(codeOf([&] {
                  TransformStreamWithHash::create(false, mac().get(), session.get(), t.get(),
                                                  tiny.get(), 16384);
              }),
              QzCryptoErr::BadRecord);
}

TEST_F(TransformStreamTest, FlushTwiceWritesOneTrailerAndSizesByDigest) {
    QzPtr<ByteStream> out = ByteStream::create();
    QzDataTransformPtr t = transform(true);
    QzPtr<QzStream> s = TransformStreamWithHash::create(true, mac().get(), session.get(), t.get(),
                                                        out.get(), 16384);
    s->flush();
    s->flush();
    s->close();
    // One padding block and one trailer; a repeated finish would make this larger.
    EXPECT_EQ(out->bytes().size(), 16u + 38u);
    EXPECT_EQ(qzGetSizeHMAC(mac().get()), 38u);
    // openStrongItem relies on this zero when an item has no MAC.
    EXPECT_EQ(qzGetSizeHMAC(nullptr), 0u);
    QzHashPtr sha1 = session->createHash(0x8004);
    EXPECT_EQ(qzGetSizeHMAC(sha1.get()), 26u);
    QzHashPtr md5 = session->createHash(0x8003);
    EXPECT_EQ(codeOf([&] { qzGetSizeHMAC(md5.get()); }), QzCryptoErr::UnknownAlgorithm);
    EXPECT_EQ(codeOf([&] { s->seek(0, Qz_SEEK_BEGIN, 0); }), QzErr::NotOpen);
}

}  // namespace
