// Provider digests and HMAC: known answers (FIPS 180-4, RFC 1321, RFC 2202,
// RFC 4231), agreement with `openssl dgst` on the same input, and the running
// state: a cached value, feeding after the value, reset, setHashValue and the
// argument errors.
#include "crypto/CryptoHash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "crypto/CryptoHMAC.h"
#include "foundation/QzHash.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestText.h"

namespace {

using namespace cryptotest;
using testsupport::Bytes;
using testsupport::bytesOf;
using testsupport::codeOf;
using testsupport::onPath;
using testsupport::patternBytes;
using testsupport::runShell;
using testsupport::TempFile;
using testsupport::toHex;

// Checks the provider's digests and the HMACs built on them against published vectors and against
// the openssl command on the same bytes, both whole and byte by byte. The state tests then follow
// one object through its life: feeding, taking the value, which finishes the computation, and a
// restart by reset or init before new data counts. Digests come from a session by id, while an
// HMAC also needs an algorithm object and a key, which makeHmac puts together. The error tests pin
// the code for each refused argument, since the codes differ between the two classes.
struct Digest {
    uint32_t id;
    char const* openssl;  // `openssl dgst` option
    unsigned int size;
};

constexpr Digest kDigests[] = {
    {0x8004, "-sha1", 20},   {0x800C, "-sha256", 32}, {0x800D, "-sha384", 48},
    {0x800E, "-sha512", 64}, {0x8003, "-md5", 16},
};

// 56 bytes long: with the padding byte and the 8-byte length it no longer fits one 64-byte block,
// so SHA-1 and SHA-256 need a second one. The longer text does the same for SHA-384 and SHA-512,
// where 112 + 1 + 16 exceeds 128.
constexpr char kTwoBlock[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
constexpr char kTwoBlock1024[] =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmno"
    "pqrsmnopqrstnopqrstu";

// The message is a std::string so that its length travels with it and the empty message needs no
// special case.
struct KnownDigest {
    uint32_t id;
    std::string message;
    char const* expected;
};

std::vector<KnownDigest> const kKnownDigests = {
    {0x8004, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {0x8004, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {0x8004, kTwoBlock, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {0x800C, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {0x800C, kTwoBlock, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {0x800D, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c8"
     "25a7"},
    {0x800D, kTwoBlock1024,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa9174"
     "6039"},
    {0x800E, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
     "ebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {0x800E, kTwoBlock1024,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5"
     "433ac7d329eeb6dd26545e96e55b874be909"},
    {0x8003, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {0x8003, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {0x8003, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {0x8003, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {0x8003, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {0x8003, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {0x8003, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// The algorithm object is released when this returns, so callers use the HMAC without holding on
// to it. Errors of either step pass through to the caller, which the key checks below depend on.
QzPtr<CryptoHMAC, CryptoHMAC> makeHmac(QzCryptoProvider& provider, uint32_t id, Bytes const& key) {
    QzCryptoAlgPtr alg = provider.createAlgorithm(id, 0);
    return CryptoHMAC::create(alg.get(), key.data(), static_cast<unsigned int>(key.size()));
}

// The first line's first field of `openssl dgst -r`: the hex value.
std::string opensslValue(std::string const& arguments, std::string const& file) {
    int status = 0;
    std::string out =
        runShell("openssl dgst " + arguments + " -r '" + file + "' 2>/dev/null", &status);
    // The text cannot equal a hex value, so a failing command shows up as a failed comparison and
    // not as a silent match.
    if (status != 0) return "(openssl failed)";
    return out.substr(0, out.find(' '));
}

TEST(CryptoHashKnownAnswers, DigestsMatchPublishedVectorsWholeAndBytewise) {
    SessionPtr session = makeSession();
    for (KnownDigest const& k : kKnownDigests) {
        SCOPED_TRACE(testing::Message() << std::hex << k.id << " \"" << k.message << "\"");
        // One object comes from the free factory function and the other straight from the session,
        // so both ways to a digest are held to the same vectors.
        QzHashPtr whole = qzCreateHash(session.get(), k.id);
        whole->calculate(k.message.data(), static_cast<unsigned int>(k.message.size()));
        EXPECT_EQ(k.expected, valueOf(*whole));

        QzHashPtr bytewise = session->createHash(k.id);
        // For the empty message this loop makes no call, so the value is taken from an object that
        // was never fed, while the whole run above passes a size of 0.
        for (char c : k.message)
            bytewise->calculate(&c, 1);
        EXPECT_EQ(k.expected, valueOf(*bytewise));
    }
}

// Key and message are kept apart in type because the key is handed over as raw bytes and the
// message is also printed in the trace.
struct KnownHmac {
    uint32_t id;
    Bytes key;
    std::string message;
    char const* expected;  // a prefix for the truncated case
};

Bytes repeat(unsigned char byte, size_t n) {
    return Bytes(n, byte);
}
// Bytes 1, 2, 3 and so on up to n. With n = 25 this is the key 0x01 to 0x19 of case 4 in RFC 2202.
Bytes counting(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(i + 1);
    return out;
}
std::string text(unsigned char byte, size_t n) {
    return std::string(n, static_cast<char>(byte));
}

// Despite its name this text is used as a message. The oversized keys that go with it are runs of
// 0xaa: 80 bytes exceed the 64-byte block of MD5 and SHA-1, and 131 bytes also exceed the 128-byte
// block of SHA-384 and SHA-512, so the key is hashed first.
constexpr char kLargeKey[] = "Test Using Larger Than Block-Size Key - Hash Key First";
constexpr char kLargeKeyData[] =
    "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
constexpr char kLargeKeyData4231[] =
    "This is a test using a larger than block-size key and a larger than block-size data. The key "
    "needs to be hashed before being used by the HMAC algorithm.";

// Every vector whose key is at least as long as the digest: shorter keys are
// refused (see the errors below).
std::vector<KnownHmac> const kKnownHmacs = {
    // RFC 2202, HMAC-SHA-1: cases 1, 3, 4, 5 (truncated to 96 bits), 6, 7
    {0x8004, repeat(0x0b, 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {0x8004, repeat(0xaa, 20), text(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {0x8004, counting(25), text(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {0x8004, repeat(0x0c, 20), "Test With Truncation", "4c1a03424b55e07fe7f27be1"},
    {0x8004, repeat(0xaa, 80), kLargeKey, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {0x8004, repeat(0xaa, 80), kLargeKeyData, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    // RFC 2202, HMAC-MD5: cases 1, 3, 4, 5, 6, 7
    {0x8003, repeat(0x0b, 16), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
    {0x8003, repeat(0xaa, 16), text(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
    {0x8003, counting(25), text(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
    {0x8003, repeat(0x0c, 16), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
    {0x8003, repeat(0xaa, 80), kLargeKey, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {0x8003, repeat(0xaa, 80), kLargeKeyData, "6f630fad67cda0ee1fb1f562db3aa53e"},
    // RFC 4231 cases 6 and 7 (131-byte key), HMAC-SHA-256, -384, -512
    {0x800C, repeat(0xaa, 131), kLargeKey,
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {0x800C, repeat(0xaa, 131), kLargeKeyData4231,
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {0x800D, repeat(0xaa, 131), kLargeKey,
     "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f4"
     "4952"},
    {0x800D, repeat(0xaa, 131), kLargeKeyData4231,
     "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46"
     "523e"},
    {0x800E, repeat(0xaa, 131), kLargeKey,
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a"
     "1e5295e64f73f63f0aec8b915a985d786598"},
    {0x800E, repeat(0xaa, 131), kLargeKeyData4231,
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4"
     "de15134676fb6de0446065c97440fa8c6a58"},
};

TEST(CryptoHashKnownAnswers, HmacsMatchPublishedVectors) {
    SessionPtr session = makeSession();
    for (KnownHmac const& k : kKnownHmacs) {
        SCOPED_TRACE(testing::Message() << std::hex << k.id << " \"" << k.message.substr(0, 20)
                                        << "\" key " << std::dec << k.key.size());
        auto hmac = makeHmac(*session, k.id, k.key);
        hmac->calculate(k.message.data(), static_cast<unsigned int>(k.message.size()));
        // rfind with position 0 can match only at the start, so this asks whether the value begins
        // with the expected text. For a full-length vector that is equality, and for the truncated
        // one the first 24 of 40 digits count.
        EXPECT_EQ(0u, valueOf(*hmac).rfind(k.expected, 0)) << valueOf(*hmac);

        // The same again after reset, fed one byte at a time: reset keeps the key.
        hmac->reset();
        for (char c : k.message)
            hmac->calculate(&c, 1);
        EXPECT_EQ(0u, valueOf(*hmac).rfind(k.expected, 0));
    }
}

// `openssl dgst` over the same file: lengths around the block sizes and one
// large input, for every digest and its HMAC (printable key for -hmac, a
// binary one through -macopt hexkey).
TEST(CryptoHashPeers, AgreeWithOpensslDgst) {
    if (!onPath("openssl")) GTEST_SKIP() << "the openssl command is missing";
    SessionPtr session = makeSession();
    // HMAC creation refuses a key shorter than the digest, so one key for all rows must have at
    // least the 64 bytes of SHA-512. It also goes into a shell command in single quotes and must
    // therefore contain none.
    std::string const textKey =
        "a printable key, longer than the longest digest of the table (64 bytes)";
    // 70 bytes lie above the 64-byte block of MD5, SHA-1 and SHA-256 but below the 128-byte block
    // of the two larger digests, so the same key is hashed first in some rows and used directly in
    // others.
    Bytes const binaryKey = patternBytes(70, 99);
    // 55 and 111 are the longest messages whose padding still fits one block: 55 + 1 + 8 = 64 and
    // 111 + 1 + 16 = 128. 64 and 128 end exactly on a block edge and need a further block for the
    // padding alone.
    for (size_t size :
         {size_t{0}, size_t{55}, size_t{64}, size_t{111}, size_t{128}, size_t{300001}}) {
        Bytes data = patternBytes(size, static_cast<uint32_t>(size + 5));
        // One file serves all digests of this size and has to outlive the inner loop, since every
        // openssl call reads it again by name.
        TempFile file(data);
        ASSERT_TRUE(file.good());
        for (Digest const& d : kDigests) {
            SCOPED_TRACE(testing::Message() << d.openssl << " " << size);
            QzHashPtr hash = session->createHash(d.id);
            // For size 0 the vector may hand out a null pointer, which calculate accepts as long
            // as the size is 0 too.
            hash->calculate(data.data(), static_cast<unsigned int>(data.size()));
            EXPECT_EQ(opensslValue(d.openssl, file.name()), valueOf(*hash));

            auto hmac = makeHmac(*session, d.id, bytesOf(textKey));
            hmac->calculate(data.data(), static_cast<unsigned int>(data.size()));
            EXPECT_EQ(
                opensslValue(std::string(d.openssl) + " -hmac '" + textKey + "'", file.name()),
                valueOf(*hmac));

            auto binary = makeHmac(*session, d.id, binaryKey);
            binary->calculate(data.data(), static_cast<unsigned int>(data.size()));
            // Raw key bytes could include zeros or quotes that a command line cannot carry, so the
            // key goes over as hex.
            EXPECT_EQ(opensslValue(
                          std::string(d.openssl) + " -mac HMAC -macopt hexkey:" + toHex(binaryKey),
                          file.name()),
                      valueOf(*binary));
        }
    }
}

TEST(CryptoHashState, ValueIsCachedUntilRestart) {
    SessionPtr session = makeSession();
    QzHashPtr sha1 = session->createHash(0x8004);
    std::string const empty = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    // Taking the value finishes the digest. From here on the object answers from the stored
    // result, and only a restart makes it accept data again.
    EXPECT_EQ(empty, valueOf(*sha1));
    EXPECT_EQ(empty, valueOf(*sha1));  // not finished again

    sha1->calculate(nullptr, 0);  // accepted, changes nothing
    sha1->calculate("abc", 3);    // after the value: ignored until restart
    EXPECT_EQ(empty, valueOf(*sha1));

    // reset after a value taken without data, then new data only.
    sha1->reset();
    sha1->calculate("abc", 3);
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", valueOf(*sha1));
    sha1->reset();
    EXPECT_EQ(empty, valueOf(*sha1));

    // A reset of a fed but unfinished digest drops what was fed.
    sha1->reset();
    sha1->calculate("xyz", 3);
    sha1->reset();
    sha1->calculate("abc", 3);
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", valueOf(*sha1));

    auto* hash = qzQuery<CryptoHash>(sha1);
    ASSERT_NE(nullptr, hash);
    hash->init();
    sha1->calculate("abc", 3);
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", valueOf(*sha1));
}

TEST(CryptoHashState, SetHashValueReplacesTheFinishedValue) {
    SessionPtr session = makeSession();
    QzHashPtr sha1 = session->createHash(0x8004);
    Bytes twenty = patternBytes(20, 3);
    // The given bytes become the result as they are, with nothing computed from them, so the value
    // reads back exactly.
    sha1->setHashValue(twenty.data(), 20);
    EXPECT_EQ(toHex(twenty), valueOf(*sha1));
    // 21 bytes, enough to back both wrong sizes, one below and one above the 20 of SHA-1.
    Bytes big(21, 1);
    EXPECT_EQ(104u, codeOf([&] { sha1->setHashValue(big.data(), 19); }));
    EXPECT_EQ(104u, codeOf([&] { sha1->setHashValue(big.data(), 21); }));
    // A null pointer gives 102 here, where the plain checksums answer 104. The refused calls leave
    // the value set before in place.
    EXPECT_EQ(102u, codeOf([&] { sha1->setHashValue(nullptr, 20); }));
    EXPECT_EQ(toHex(twenty), valueOf(*sha1));
    sha1->reset();
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", valueOf(*sha1));
}

TEST(CryptoHashState, IdsInterfacesAndErrors) {
    SessionPtr session = makeSession();
    QzHashPtr sha256 = session->createHash(0x800C);
    EXPECT_EQ(0x800C, sha256->getAlgorithmID());
    EXPECT_EQ(static_cast<QzHash*>(sha256.get()), sha256->getInterface(22));
    auto* hash = qzQuery<CryptoHash>(sha256);
    ASSERT_NE(nullptr, hash);
    EXPECT_EQ(static_cast<CryptoProvider*>(session.get()), hash->getProvider());
    EXPECT_EQ(0x800Cu, hash->getAlgorithm()->id());
    EXPECT_EQ(nullptr, sha256->getInterface(12));
    // Null is an error only together with a size above 0.
    EXPECT_EQ(102u, codeOf([&] { sha256->calculate(nullptr, 1); }));

    // A cipher row, or no provider, is no digest.
    QzCryptoAlgPtr aes = session->createAlgorithm(0x6610, 0);
    // Both ways to a digest refuse a cipher with the same code, the direct create and the
    // session's own call.
    EXPECT_EQ(103u, codeOf([&] { CryptoHash::create(session.get(), aes.get()); }));
    EXPECT_EQ(103u, codeOf([&] { session->createHash(0x6610); }));
    QzCryptoAlgPtr sha = session->createAlgorithm(0x8004, 0);
    EXPECT_EQ(103u, codeOf([&] { CryptoHash::create(nullptr, sha.get()); }));
    EXPECT_EQ(103u, codeOf([&] { CryptoHash::create(session.get(), nullptr); }));
    // An id the session does not know gives 509, which keeps it apart from the 103 of an id that
    // exists but is no digest.
    EXPECT_EQ(509u, codeOf([&] { session->createHash(0x8005); }));
}

// A QzCryptoAlg that is not one of the table's objects.
class ForeignAlg final : public QzImplements<QzCryptoAlg> {
  public:
    void* getInterface(unsigned int) override { return nullptr; }
    // Id, and the length of 160 bits, are those of SHA-1, so a refusal of this object cannot come
    // from these values and has to rest on what kind of object it is.
    uint32_t id() const override { return 0x8004; }
    QzString const& name() const override { return label; }
    uint32_t length() const override { return 160; }
    void const* data() const override { return nullptr; }
    uint32_t flags() const override { return 0x054; }
    uint32_t version() const override { return 40; }

  private:
    // Private, so code outside the class can neither delete the object nor create it as a local
    // variable. The test holds it through a QzPtr instead.
    ~ForeignAlg() override = default;
    QzString label{L"foreign"};
};

TEST(CryptoHmacState, KeyChecksAndErrors) {
    SessionPtr session = makeSession();
    struct Case {
        uint32_t id;
        size_t keyLength;
        uint32_t code;
    };
    // The shortest accepted key is as long as the digest, and each digest is tried one byte below
    // or at that limit. 20 bytes are enough for SHA-1 but too few for SHA-256. A code of 0 expects
    // creation to succeed, and the cipher row has a long key so that only its kind can be the
    // reason.
    Case const cases[] = {
        {0x8004, 19, 104}, {0x8004, 20, 0},   {0x8004, 4, 104},   // "Jefe" of RFC 2202
        {0x8003, 15, 104}, {0x8003, 16, 0},   {0x800C, 20, 104},  // RFC 4231 cases 1 to 4
        {0x800C, 32, 0},   {0x800D, 47, 104}, {0x800D, 48, 0},
        {0x800E, 63, 104}, {0x800E, 64, 0},   {0x6610, 32, 103},  // a cipher is no digest
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << std::dec << c.keyLength);
        Bytes key(c.keyLength, 0x5a);
        EXPECT_EQ(c.code, codeOf([&] { makeHmac(*session, c.id, key); }));
    }
    QzCryptoAlgPtr sha1 = session->createAlgorithm(0x8004, 0);
    EXPECT_EQ(102u, codeOf([&] { CryptoHMAC::create(sha1.get(), nullptr, 20); }));
    // A missing algorithm is 104 here, while CryptoHash::create reports 103 for the same mistake.
    EXPECT_EQ(104u, codeOf([&] { CryptoHMAC::create(nullptr, "k", 1); }));
    QzPtr<ForeignAlg, ForeignAlg> foreign(new ForeignAlg());
    // Exactly the SHA-1 minimum, so the length check cannot be what refuses the foreign algorithm.
    Bytes key(20, 1);
    EXPECT_EQ(104u, codeOf([&] { CryptoHMAC::create(foreign.get(), key.data(), 20); }));

    auto hmac = makeHmac(*session, 0x800C, Bytes(32, 1));
    // An HMAC reports the id of its digest with 0x200 added, 0x800C becoming 0x820C, while a plain
    // digest keeps its own id.
    EXPECT_EQ(0x820C, hmac->getAlgorithmID());
    EXPECT_EQ(0x8204, makeHmac(*session, 0x8004, key)->getAlgorithmID());
    EXPECT_EQ(0x800C, session->createHash(0x800C)->getAlgorithmID());
    EXPECT_EQ(static_cast<QzHash*>(hmac.get()), hmac->getInterface(22));
    EXPECT_EQ(nullptr, hmac->getInterface(121));
    EXPECT_EQ(102u, codeOf([&] { hmac->calculate(nullptr, 3); }));
    // No expectation is needed: an exception from this call would fail the test.
    hmac->calculate(nullptr, 0);
}

TEST(CryptoHmacState, ValueResetRekeyAndClose) {
    SessionPtr session = makeSession();
    Bytes const key = repeat(0x0b, 20);
    std::string const hiThere = "b617318655057264e28bc0b6fb378c8ef146be00";
    auto hmac = makeHmac(*session, 0x8004, key);
    hmac->calculate("Hi There", 8);
    EXPECT_EQ(hiThere, valueOf(*hmac));
    hmac->calculate("more", 4);  // after the value: no change until reset
    EXPECT_EQ(hiThere, valueOf(*hmac));

    // setHashValue works on the finished value.
    Bytes twenty = patternBytes(20, 8);
    // Replaces the result of the finished HMAC. The size must be that of the digest, so 16 bytes
    // are refused for SHA-1 even though they would fit MD5.
    hmac->setHashValue(twenty.data(), 20);
    EXPECT_EQ(toHex(twenty), valueOf(*hmac));
    EXPECT_EQ(104u, codeOf([&] { hmac->setHashValue(twenty.data(), 16); }));
    EXPECT_EQ(102u, codeOf([&] { hmac->setHashValue(nullptr, 20); }));

    // reset after a value taken with no data fed, and after a partial feed.
    auto empty = makeHmac(*session, 0x8004, key);
    // Finishes an HMAC that was never fed and keeps the result as reference: after the partial
    // feed of "Hi" and a reset, the same value has to come back.
    std::string const emptyMac = valueOf(*empty);
    empty->reset();
    empty->calculate("Hi There", 8);
    EXPECT_EQ(hiThere, valueOf(*empty));
    empty->reset();
    empty->calculate("Hi", 2);
    empty->reset();
    EXPECT_EQ(emptyMac, valueOf(*empty));

    // init changes the key.
    hmac->init(repeat(0xaa, 80).data(), 80);
    // sizeof counts the terminating zero of the array, which is not part of the message, hence the
    // minus one.
    hmac->calculate(kLargeKey, sizeof kLargeKey - 1);
    EXPECT_EQ("aa4ae5e15272d00e95705637ce8a3b55ed402112", valueOf(*hmac));

    // close finishes a pending value and keeps it; the freed context takes
    // no reset.
    hmac->reset();
    hmac->calculate("Hi", 2);
    // The value for "Hi" has not been asked for yet, so close must compute it before it gives up
    // the context. Afterwards it can be read repeatedly, here as 40 digits.
    hmac->close(true);
    std::string const closed = valueOf(*hmac);
    EXPECT_EQ(40u, closed.size());
    EXPECT_EQ(closed, valueOf(*hmac));
    EXPECT_EQ(103u, codeOf([&] { hmac->reset(); }));
    // After a mere value, further data is ignored without error, but after close(true) feeding is
    // refused with 103.
    EXPECT_EQ(103u, codeOf([&] { hmac->calculate("x", 1); }));

    // close(false) keeps the context: reset still works.
    auto open = makeHmac(*session, 0x8004, key);
    open->calculate("Hi There", 8);
    open->close(false);
    EXPECT_EQ(hiThere, valueOf(*open));
    open->reset();
    open->calculate("Hi There", 8);
    EXPECT_EQ(hiThere, valueOf(*open));
}

TEST(CryptoHashCompare, ValueEqualityTakesSizesIntoAccount) {
    Bytes a = patternBytes(32, 1), b = a;
    QzBuffer value;
    value.assign(a.data(), 32);
    EXPECT_TRUE(qzHashValueEquals(value, b.data(), 32));
    // Flips one bit in the last byte, so a comparison that stopped early would miss it.
    b[31] ^= 1;
    EXPECT_FALSE(qzHashValueEquals(value, b.data(), 32));
    // The first 31 bytes agree, but a shorter value is not equal to a longer one that begins with
    // it.
    EXPECT_FALSE(qzHashValueEquals(value, a.data(), 31));
    EXPECT_FALSE(qzHashValueEquals(value, nullptr, 32));
    QzBuffer none;
    // An empty stored value matches nothing, not even a size of 0, so a hash that was never
    // computed cannot pass as equal.
    EXPECT_FALSE(qzHashValueEquals(none, a.data(), 0));
}

}  // namespace
