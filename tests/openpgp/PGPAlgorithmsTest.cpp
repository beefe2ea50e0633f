// The algorithm octets of packets and the system's algorithm ids, both
// ways, and the compression a message is written with for a method choice.
#include <gtest/gtest.h>

#include "foundation/QzCryptoAlg.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPAlgorithms.h"
#include "openpgp/PGPErrors.h"

namespace {

// Pins the mapping tables between OpenPGP octets and algorithm ids by walking rows of known pairs,
// forwards and, for hashes and ciphers, back again. What has no counterpart must throw
// UnsupportedAlgorithm, which the helper here checks by running the call and reading the code of
// the exception; a call that returns is a failure. Compression differs: a method without a
// counterpart falls back to deflate, and an unknown octet looks up as null.
template <class F>
void expectUnsupported(F&& f, char const* what) {
    try {
        f();
        ADD_FAILURE() << what << " was mapped";
    } catch (QzException const& e) {
        EXPECT_EQ(e.code, QzPGPErr::UnsupportedAlgorithm) << what;
    }
}

TEST(PGPAlgorithmsTest, HashesMapBothWaysWithTheirDigestLengths) {
    struct Row {
        unsigned char octet;
        uint16_t id;
        uint32_t size;
    } const rows[] = {{1, QzAlgId::MD5, 16},
                      {2, QzAlgId::SHA1, 20},
                      {8, QzAlgId::SHA256, 32},
                      {9, QzAlgId::SHA384, 48},
                      {10, QzAlgId::SHA512, 64}};
    for (Row const& row : rows) {
        uint32_t size = 0;
        EXPECT_EQ(qzPGPHash2CALG(row.octet, &size), row.id);
        EXPECT_EQ(size, row.size);
        EXPECT_EQ(qzCALG2PGPHash(row.id), row.octet);
    }
    // Octet 3 lies in the gap between the mapped 2 and 8, and 11 just past the last mapped one,
    // 10.
    expectUnsupported([] { qzPGPHash2CALG(3, nullptr); }, "RIPEMD-160");
    expectUnsupported([] { qzPGPHash2CALG(11, nullptr); }, "SHA-224");
    expectUnsupported([] { qzCALG2PGPHash(0x8001); }, "an id without octet");
}

// Lengths are in bytes. TripleDES168 takes 24, not 21: its three DES keys are stored as eight
// bytes each, parity bits included.
TEST(PGPAlgorithmsTest, CiphersMapBothWaysWithTheirKeyLengths) {
    struct Row {
        unsigned char octet;
        uint16_t id;
        uint32_t keyLength;
    } const rows[] = {{1, QzAlgId::IDEA, 16},   {2, QzAlgId::TripleDES168, 24},
                      {3, QzAlgId::CAST5, 16},  {7, QzAlgId::AES128, 16},
                      {8, QzAlgId::AES192, 24}, {9, QzAlgId::AES256, 32}};
    for (Row const& row : rows) {
        uint32_t keyLength = 0;
        EXPECT_EQ(qzPGPCrypt2CALG(row.octet, keyLength), row.id);
        EXPECT_EQ(keyLength, row.keyLength);
        EXPECT_EQ(qzCALG2PGPCrypt(row.id), row.octet);
        // The length is also available from the id alone, and both ways must agree.
        EXPECT_EQ(qzGetKeyLen(row.id), row.keyLength);
    }
    expectUnsupported(
        [] {
            uint32_t length = 0;
            qzPGPCrypt2CALG(4, length);
        },
        "Blowfish");
    expectUnsupported([] { qzCALG2PGPCrypt(0); }, "no cipher");
    // DES has an id but is in none of the rows above, so asking for its key length must fail
    // rather than give a number.
    expectUnsupported([] { qzGetKeyLen(QzAlgId::DES); }, "DES");
}

TEST(PGPAlgorithmsTest, SignatureAlgorithmsAreRsaAndDsa) {
    // Four octets share one id, so the id alone could not tell which octet it came from; only this
    // direction is checked.
    for (unsigned char const rsa : {0, 1, 2, 3})
        EXPECT_EQ(qzPGPSign2CALG(rsa), 0x2400);
    EXPECT_EQ(qzPGPSign2CALG(17), 0x2200);
    // In OpenPGP 16 is Elgamal for encryption only, so it must not pass as a signature algorithm.
    expectUnsupported([] { qzPGPSign2CALG(16); }, "Elgamal as a signer");
}

// The options matter as well as the method: deflate gives Zip with options 0 and Zlib with
// ZlibOption set.
TEST(PGPAlgorithmsTest, AMethodChoicePicksTheCompressionWritten) {
    struct Row {
        Qz_COMPRESS_METHOD method;
        uint16_t options;
        unsigned char algorithm;
    } const rows[] = {
        {Qz_COMPRESS_STORE, 0, QzPGPCompress::None},
        {Qz_COMPRESS_DEFLATE, 0, QzPGPCompress::Zip},
        {Qz_COMPRESS_DEFLATE, QzPGPCompress::ZlibOption, QzPGPCompress::Zlib},
        {Qz_COMPRESS_BZIP2, 0, QzPGPCompress::BZip2},
        // Methods OpenPGP has no algorithm for are deflated.
        {Qz_COMPRESS_LZMA, 0, QzPGPCompress::Zip},
        {Qz_COMPRESS_DEFLATE64, 0, QzPGPCompress::Zip},
    };
    for (Row const& row : rows) {
        QzCompressMethod method;
        method.setMethod(row.method, 0, row.options);
        EXPECT_EQ(qzPGPCompressionFor(method).algorithm, row.algorithm) << row.method;
    }
    // The lookup reports an unknown octet by a null pointer and not by an exception, so a caller
    // has to test the result before using it.
    EXPECT_EQ(qzFindPGPCompression(4), nullptr);
    // Zip and Zlib both carry deflate data; the framing flag tells that Zlib wraps it in a header
    // and a checksum.
    EXPECT_TRUE(qzFindPGPCompression(QzPGPCompress::Zlib)->zlibFraming);
}

}  // namespace
