// The private-key work of X.509 certificates: signatures in the stored
// form for RSA and DSA, the digests that may and may not be used, key
// transport blobs and their corruption, and the refusals of the exports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certs/CertConstants.h"
#include "certs/X509CertOpenSSL.h"
#include "crypto/CryptoErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/MemoryStream.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::Bytes;
using testsupport::CertSession;

using testsupport::codeOf;

// A hash that reports another algorithm id than the digest it holds.
class HashWithId final : public QzImplements<QzHash> {
  public:
    // The calls for calculating and for reading the value go to the wrapped hash, so the bytes are
    // a genuine digest while the id is whatever the test chose. setHashValue and reset do nothing,
    // so the wrapped digest can't be replaced or cleared through this object.
    HashWithId(uint16_t id, QzHash* of) : reported(id), inner(of) {}
    void* getInterface(unsigned int) override { return nullptr; }
    uint16_t getAlgorithmID() override { return reported; }
    void calculate(void const* data, unsigned int size) override { inner->calculate(data, size); }
    void getHashValue(QzBuffer& out) override { inner->getHashValue(out); }
    void setHashValue(void const*, unsigned int) override {}
    void reset() override {}

  private:
    uint16_t reported;
    QzHashPtr inner;
};

// gtest builds a new fixture object for each test, so every test opens its own CertSession and no
// key or certificate carries over from one test to the next.
class X509Keys : public testing::Test {
  protected:
    void SetUp() override { QZ_REQUIRE_CERT_FIXTURES(); }
    // The certificate makes the hash object, and all of the data goes in with one calculate call.
    // The pointer is used at once without a check, so id has to be one that createHash can make.
    QzHashPtr hashOf(BaseCert* certificate, unsigned short id, std::string const& data) {
        QzHashPtr hash = certificate->createHash(id);
        hash->calculate(data.data(), static_cast<unsigned int>(data.size()));
        return hash;
    }
    CertSession certs;
};

TEST_F(X509Keys, RSASignaturesAreStoredReversedAndVerify) {
    X509CertOpenSSLPtr signer = certs.certificate("signer", true);
    ASSERT_TRUE(signer && signer->hasPrivateKey());
    for (unsigned short id : {0x8004, 0x800C, 0x800D, 0x800E}) {
        SCOPED_TRACE(id);
        QzHashPtr hash = hashOf(signer.get(), id, "signed data");
        QzBuffer signature;
        ASSERT_TRUE(signer->signHash(certs.session.get(), hash.get(), signature, 0));
        // An RSA signature is as long as the modulus whatever the digest, so one size holds for
        // all four ids: 256 bytes are 2048 bits.
        EXPECT_EQ(signature.getSize(), 256u) << "the modulus length";
        // The signature goes back exactly as signHash stored it, which holds the two methods to
        // one byte order.
        EXPECT_TRUE(signer->verifyHash(certs.session.get(), hash.get(), signature.getData(),
                                       signature.getSize(), 0));
        // Flipping a bit always changes the byte, where writing a fixed value might by chance put
        // back the same one. The buffer is spoiled in place, so the successful check has to come
        // first.
        signature.getData()[0] ^= 1;
        EXPECT_FALSE(signer->verifyHash(certs.session.get(), hash.get(), signature.getData(),
                                        signature.getSize(), 0));
    }
}

TEST_F(X509Keys, MD5VerifiesNothingAndAnUnknownDigestIsNoSHA1) {
    X509CertOpenSSLPtr signer = certs.certificate("signer", true);
    QzHashPtr sha1 = hashOf(signer.get(), 0x8004, "data");
    QzBuffer signature;
    ASSERT_TRUE(signer->signHash(certs.session.get(), sha1.get(), signature, 0));
    // The digest is taken over the same text as the signed SHA-1, so only the algorithm differs.
    // Verifying with MD5 answers false, while signing with it below throws.
    QzHashPtr md5 = hashOf(signer.get(), 0x8003, "data");
    EXPECT_FALSE(signer->verifyHash(certs.session.get(), md5.get(), signature.getData(),
                                    signature.getSize(), 0));
    QzBuffer out;
    EXPECT_EQ(codeOf([&] { signer->signHash(certs.session.get(), md5.get(), out, 0); }),
              QzCryptoErr::UnknownAlgorithm);
    // A hash whose id names no digest: refused, never taken for SHA-1.
    QzPtr<HashWithId> odd(new HashWithId(0x8005, sha1.get()));
    // The wrapped value is the SHA-1 digest that was signed above. Code that fell back to SHA-1
    // for an unknown id would therefore succeed here and give no error code.
    EXPECT_EQ(codeOf([&] { signer->signHash(certs.session.get(), odd.get(), out, 0); }),
              QzCryptoErr::UnknownAlgorithm);
    // Unlike MD5, which is known and simply doesn't verify, an id that names no digest makes
    // verifyHash throw as well.
    EXPECT_EQ(codeOf([&] {
                  signer->verifyHash(certs.session.get(), odd.get(), signature.getData(),
                                     signature.getSize(), 0);
              }),
              QzCryptoErr::UnknownAlgorithm);
}

TEST_F(X509Keys, DSASignaturesAre42BytesAndThe40ByteFormVerifiesToo) {
    X509CertOpenSSLPtr dsa = certs.certificate("dsa", true);
    ASSERT_TRUE(dsa && dsa->hasPrivateKey());
    // Each round signs another text, so the fixed-width layout is tried with eight different pairs
    // of r and s.
    for (int round = 0; round < 8; ++round) {
        QzHashPtr hash = hashOf(dsa.get(), 0x8004, "dsa data " + std::to_string(round));
        QzBuffer signature;
        ASSERT_TRUE(dsa->signHash(certs.session.get(), hash.get(), signature, 0));
        // Two halves of 20 + 1 bytes give 42. This is an ASSERT because the lines below index up
        // to byte 41.
        ASSERT_EQ(signature.getSize(), 42u) << "halves of q's 20 bytes plus one";
        EXPECT_TRUE(dsa->verifyHash(certs.session.get(), hash.get(), signature.getData(), 42, 0));
        // r and s are below q: the top byte of each half is 0, and a form
        // with halves of 20 names the same signature.
        unsigned char const* s = signature.getData();
        // The halves take bytes 0 to 20 and 21 to 41 with the low byte first, so their top bytes
        // are the last ones, at 20 and 41. The variable s points at the whole signature, not at
        // the second half.
        ASSERT_EQ(s[20], 0);
        ASSERT_EQ(s[41], 0);
        // Bytes 0 to 19 and 21 to 40 are kept. Leaving out the two zero top bytes turns 42 bytes
        // into 40 without changing either number.
        Bytes shorter(s, s + 20);
        shorter.insert(shorter.end(), s + 21, s + 41);
        EXPECT_TRUE(dsa->verifyHash(certs.session.get(), hash.get(), shorter.data(), 40, 0));
        // DSA requires r and s to be at least 1, so a signature of zeros has an accepted length
        // but can't be valid. The answer is false, not an exception.
        Bytes zeros(40, 0);
        EXPECT_FALSE(dsa->verifyHash(certs.session.get(), hash.get(), zeros.data(), 40, 0));
    }
}

TEST_F(X509Keys, SigningNeedsAKeyAndArguments) {
    X509CertOpenSSLPtr keyless = certs.certificate("signer");
    // Making a hash needs no private key, so the certificate without one can supply it, and the
    // same hash serves the signer below.
    QzHashPtr hash = hashOf(keyless.get(), 0x800C, "x");
    QzBuffer out;
    EXPECT_EQ(codeOf([&] { keyless->signHash(certs.session.get(), hash.get(), out, 0); }), 500u);
    X509CertOpenSSLPtr signer = certs.certificate("signer", true);
    EXPECT_EQ(codeOf([&] { signer->signHash(nullptr, hash.get(), out, 0); }), 104u);
    EXPECT_EQ(codeOf([&] { signer->verifyHash(certs.session.get(), hash.get(), nullptr, 4, 0); }),
              104u);
}

TEST_F(X509Keys, KeyTransportBlobsRoundTripAndRefuseCorruption) {
    X509CertOpenSSLPtr recipient = certs.certificate("recipient", true);
    ASSERT_TRUE(recipient);
    CryptoKeyPtr key = certs.session->createKey(0x6610, nullptr, 256, true);
    ASSERT_TRUE(key);
    for (unsigned int flags : {0u, 0x40u}) {
        SCOPED_TRACE(flags);
        QzBuffer blob;
        recipient->exportKey(certs.session.get(), key.get(), blob, flags);
        ASSERT_EQ(blob.getSize(), 268u) << "12 bytes of header and a 2048-bit block";
        unsigned char const* b = blob.getData();
        // Bytes 4 and 5 are 0x10, 0x66: the id 0x6610 given to createKey, low byte first. The
        // first two bytes are the ones spoiled in turn further down.
        EXPECT_EQ(Bytes(b, b + 12), (Bytes{1, 2, 0, 0, 0x10, 0x66, 0, 0, 0, 0xA4, 0, 0}));
        CryptoKeyPtr back = recipient->importKey(certs.session.get(), b, 268, flags);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getAlgorithm()->id(), 0x6610u);
        ASSERT_EQ(back->getKeySize(), key->getKeySize());
        EXPECT_EQ(Bytes(back->getKeyData(), back->getKeyData() + back->getKeySize()),
                  Bytes(key->getKeyData(), key->getKeyData() + key->getKeySize()));

        // The changes are made to a copy, since the last import of the round needs the blob
        // unspoiled. The first refusal leaves the bytes alone and only passes a length one short,
        // 267 instead of 268.
        Bytes bad(b, b + 268);
        EXPECT_EQ(
            codeOf([&] { recipient->importKey(certs.session.get(), bad.data(), 267, flags); }),
            QzCryptoErr::KeyUnwrap);
        bad[0] = 6;
        EXPECT_EQ(
            codeOf([&] { recipient->importKey(certs.session.get(), bad.data(), 268, flags); }),
            QzCryptoErr::KeyUnwrap);
        // The first byte is put back before the second is changed, so each refusal has a single
        // cause.
        bad[0] = 1;
        bad[1] = 1;
        EXPECT_EQ(
            codeOf([&] { recipient->importKey(certs.session.get(), bad.data(), 268, flags); }),
            QzCryptoErr::KeyUnwrap);
        // The other padding does not open it.
        EXPECT_EQ(codeOf([&] { recipient->importKey(certs.session.get(), b, 268, flags ^ 0x40); }),
                  QzCryptoErr::KeyUnwrap);
    }
    X509CertOpenSSLPtr dsa = certs.certificate("dsa");
    QzBuffer blob;
    EXPECT_EQ(codeOf([&] { dsa->exportKey(certs.session.get(), key.get(), blob, 0); }),
              QzCryptoErr::UnknownAlgorithm);
    // A flag that exportKey doesn't take is reported as a bad argument, 104, and not as an
    // algorithm error.
    EXPECT_EQ(codeOf([&] { recipient->exportKey(certs.session.get(), key.get(), blob, 0x20000); }),
              104u);
}

TEST_F(X509Keys, KeyExportsRefuseAMissingOrEmptyPassphrase) {
    X509CertOpenSSLPtr signer = certs.certificate("signer", true);
    SimpleSecureBuffer out;
    EXPECT_FALSE(signer->getEncryptedPrivateKey(certs.session.get(), out, nullptr));
    EXPECT_FALSE(signer->getEncryptedPrivateKey(certs.session.get(), out, ""));
    // This has to stand before the successful call, which fills the same buffer.
    EXPECT_TRUE(out.isEmpty());
    ASSERT_TRUE(signer->getEncryptedPrivateKey(certs.session.get(), out, "pw"));
    EXPECT_FALSE(out.isEmpty());

    unsigned char block[16384];
    QzPtr<QzStream> stream = MemoryStream::create(block, sizeof block);
    EXPECT_EQ(signer->savePKCS12(certs.session.get(), stream.get(), nullptr, 0), 6u);
    EXPECT_EQ(signer->savePKCS12(certs.session.get(), stream.get(), L"", 0), 6u);
    EXPECT_EQ(signer->savePKCS12(nullptr, stream.get(), L"pw", 0), 104u);
    // The three refusals share one stream, so a position of 0 shows that each came before any
    // output.
    EXPECT_EQ(stream->tell(), 0u) << "nothing written";
    X509CertOpenSSLPtr keyless = certs.certificate("signer");
    EXPECT_EQ(keyless->savePKCS12(certs.session.get(), stream.get(), L"pw", 0), 505u);
}

TEST_F(X509Keys, PKCS12AsTextHasItsMarkerLines) {
    X509CertOpenSSLPtr signer = certs.certificate("signer", true);
    std::vector<unsigned char> block(16384);
    QzPtr<QzStream> stream =
        MemoryStream::create(block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_EQ(signer->savePKCS12(certs.session.get(), stream.get(), L"pw", 0x2), 0u);
    // The stream position is the length of the text; the rest of the block is unused.
    std::string const text(reinterpret_cast<char*>(block.data()), stream->tell());
    EXPECT_EQ(text.substr(0, 23), "-----BEGIN PKCS12-----\n");
    // The end line is 20 characters and a newline, hence 21. The begin line likewise has 22 and a
    // newline, so the body starts at 23 and its first newline is due at 87.
    EXPECT_EQ(text.substr(text.size() - 21), "-----END PKCS12-----\n");
    // Lines of 64 characters between them.
    EXPECT_EQ(text.find('\n', 23), 23u + 64);
}

}  // namespace
