// The properties of X.509 certificates made by openssl: serial numbers in
// both byte orders, key usage and its derived words, names and their text,
// flags, the signer test, hashes and the hash-map id, and what a
// certificate without content answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "certs/ArchiveSignature.h"
#include "certs/BaseCert.h"
#include "certs/CertConstants.h"
#include "certs/CertFactories.h"
#include "certs/X509CertOpenSSL.h"
#include "foundation/object/QzException.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::Bytes;
using testsupport::CertSession;

using testsupport::codeOf;

// A property the certificate does not have gives an empty result, which lets a table express
// "absent" as an empty list. A test that indexes the result checks the size first.
Bytes blob(BaseCert* certificate, uint32_t property) {
    QzBuffer out;
    if (!certificate->getBlob(out, property)) return Bytes();
    return Bytes(out.getData(), out.getData() + out.getSize());
}

std::wstring text(BaseCert* certificate, uint32_t property) {
    QzString out;
    // A failed read is recorded with the property in hexadecimal, but the test goes on.
    EXPECT_TRUE(certificate->getText(out, property)) << std::hex << property;
    // Constructing a std::wstring from a null pointer is undefined, so a null text becomes an
    // empty string.
    return out.c_str() ? std::wstring(out.c_str()) : std::wstring();
}

// Also the base of the parameterized suites below, which add a table of cases to the same session
// and fixture check.
class CertProperties : public testing::Test {
  protected:
    void SetUp() override { QZ_REQUIRE_CERT_FIXTURES(); }
    CertSession certs;
};

TEST_F(CertProperties, TheSerialComesLeastSignificantFirstWithItsSignByte) {
    X509CertOpenSSLPtr c = certs.certificate("serial8001");
    ASSERT_TRUE(c);
    // The serial is 0x8001. Its top bit is set, so DER puts a zero byte in front to keep the
    // number positive: 00 80 01. The property gives these bytes from the back, 01 80 00, and the
    // sign byte is not trimmed.
    EXPECT_EQ(blob(c.get(), QzCertProp::Serial), (Bytes{0x01, 0x80, 0x00}));
    EXPECT_EQ(blob(c.get(), QzCertProp::Serial | QzCertProp::Reverse), (Bytes{0x00, 0x80, 0x01}));
    // Without Reverse the text would start with the least significant byte, so the usual written
    // form of a serial number needs this flag.
    EXPECT_EQ(text(c.get(), QzCertProp::Serial | QzCertProp::Reverse), L"008001");
    EXPECT_EQ(text(c.get(), QzCertProp::Serial | QzCertProp::Reverse | QzCertProp::BlankEach),
              L"00 80 01");
}

// One certificate and four views of its key usage: the two tests, the raw extension bytes and the
// derived flags, where 1 stands for encryption and 2 for signing. A certificate with both has 1 +
// 2 = 3.
struct UsageCase {
    char const* name;
    bool signing;
    bool encryption;
    Bytes keyUsage;  // empty: absent
    uint32_t usageFlags;
};

class KeyUsage : public CertProperties, public testing::WithParamInterface<UsageCase> {};

TEST_P(KeyUsage, TheWordTheTestsAndTheFlagsAgree) {
    UsageCase const& c = GetParam();
    X509CertOpenSSLPtr cert = certs.certificate(c.name);
    ASSERT_TRUE(cert);
    EXPECT_EQ(cert->isSigningKey(), c.signing);
    EXPECT_EQ(cert->isEncryptionKey(), c.encryption);
    EXPECT_EQ(blob(cert.get(), QzCertProp::KeyUsage), c.keyUsage);
    Bytes flags = blob(cert.get(), QzCertProp::UsageFlags);
    // Fatal, because flags[0] is read next. Unlike the KeyUsage property, this one is there even
    // when the certificate has no key usage extension, and is then 0.
    ASSERT_EQ(flags.size(), 4u) << "always present";
    EXPECT_EQ(flags[0], c.usageFlags);
}

// The bytes are those of the extension: 0x80 is the digital signature and 0x20 key encipherment,
// so "both" has 0xA0. The root's 0x06 is for signing certificates and CRLs, which counts as
// neither signing nor encryption here.
INSTANTIATE_TEST_SUITE_P(Certificates, KeyUsage,
                         testing::Values(UsageCase{"signer", true, false, {0x80, 0x00}, 2},
                                         UsageCase{"recipient", false, true, {0x30, 0x00}, 1},
                                         UsageCase{"both", true, true, {0xA0, 0x00}, 3},
                                         UsageCase{"nousage", false, false, {}, 0},
                                         UsageCase{"root", false, false, {0x06, 0x00}, 0}),
                         [](testing::TestParamInfo<UsageCase> const& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and requires them to be unique, so a new certificate name has
                             // to satisfy that too.
                             return std::string(info.param.name);
                         });

// The one rule of the uses a key may serve, which the signer's check
// before signing and the verification of a signature share: the key usage
// where there is one, and for signing the extended key usage too.
struct AllowedCase {
    char const* name;
    bool signs;
    bool enciphers;
};

// Differs from the KeyUsage suite on a certificate without extensions: isSigningKey() and
// isEncryptionKey() deny both for "nousage", whereas this rule allows both. The two must not be
// exchanged for one another.
class KeyUsageAllows : public CertProperties, public testing::WithParamInterface<AllowedCase> {};

TEST_P(KeyUsageAllows, SigningAndEnciphermentAsTheExtensionsSay) {
    AllowedCase const& c = GetParam();
    X509CertOpenSSLPtr cert = certs.certificate(c.name);
    ASSERT_TRUE(cert);
    // The same masks as in the first byte of the extension: digital signature and key
    // encipherment.
    constexpr unsigned int kSign = 0x80, kEncipher = 0x20;
    EXPECT_EQ(qzKeyUsageAllows(cert.get(), kSign), c.signs);
    EXPECT_EQ(qzKeyUsageAllows(cert.get(), kEncipher), c.enciphers);
    // Starting from status 0 with option 1, the strict check has nothing but its own finding to
    // report, so its result is the rule's answer as a status bit.
    EXPECT_EQ(qzCertificateStrictCheck(certs.session.get(), cert.get(), 0, kSign, 1),
              c.signs ? 0u : QzCertStatus::WrongUsage);
    // Verification counts the same finding against a signer.
    EXPECT_EQ((qzSignerStatus(*cert, nullptr) & QzCertStatus::WrongUsage) != 0, !c.signs);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, KeyUsageAllows,
    testing::Values(AllowedCase{.name = "signer", .signs = true, .enciphers = false},
                    AllowedCase{.name = "recipient", .signs = false, .enciphers = true},
                    AllowedCase{.name = "both", .signs = true, .enciphers = true},
                    // No extension limits the key.
                    AllowedCase{.name = "nousage", .signs = true, .enciphers = true},
                    // Extended key usages of time stamps and of OCSP answers only.
                    AllowedCase{.name = "tsa", .signs = false, .enciphers = false},
                    AllowedCase{.name = "responder", .signs = false, .enciphers = false}),
    [](testing::TestParamInfo<AllowedCase> const& info) { return std::string(info.param.name); });

TEST_F(CertProperties, NamesReadAsLinesOneLineOrOneValue) {
    X509CertOpenSSLPtr signer = certs.certificate("signer");
    ASSERT_TRUE(signer);
    // By default each attribute stands on its own line; SemicolonRDNs changes the separator alone,
    // not the order or the names.
    EXPECT_EQ(text(signer.get(), QzCertProp::Subject),
              L"emailAddress=signer@example.org\nCN=Sam Signer\nOU=Operations\nO=Velborc Test");
    EXPECT_EQ(text(signer.get(), QzCertProp::Subject | QzCertProp::SemicolonRDNs),
              L"emailAddress=signer@example.org; CN=Sam Signer; OU=Operations; O=Velborc Test");
    EXPECT_EQ(text(signer.get(), QzCertProp::DisplayName), L"Sam Signer");
    // OneValue reduces the issuer to a single value, here its common name, without the "CN=" in
    // front.
    EXPECT_EQ(text(signer.get(), QzCertProp::Issuer | QzCertProp::OneValue), L"Test Intermediate");
    EXPECT_EQ(text(signer.get(), QzCertProp::Email), L"signer@example.org");

    // No e-mail attribute: the address comes from the alternative names.
    X509CertOpenSSLPtr recipient = certs.certificate("recipient");
    // A caller cannot see from the result which of the two sources the address was taken from.
    EXPECT_EQ(text(recipient.get(), QzCertProp::Email), L"recipient@example.org");
    // Names are compared without regard to case.
    EXPECT_TRUE(recipient->hasName(L"rita RECIPIENT", QzNameKind::CommonName));
    EXPECT_TRUE(recipient->hasName(L"SECOND@example.org", QzNameKind::Email))
        << "each alternative name is compared alone";
    // The kind limits where the search looks: the address just found as an e-mail name does not
    // match as a common name.
    EXPECT_FALSE(recipient->hasName(L"second@example.org", QzNameKind::CommonName));
    // OfIssuer moves the comparison from the subject to the issuer.
    EXPECT_TRUE(
        recipient->hasName(L"Test Intermediate", QzNameKind::CommonName | QzNameKind::OfIssuer));

    // A friendly name is the display name unless 0x10 asks for the subject.
    recipient->setFriendlyName(L"My recipient");
    // The returned pointers are wrapped in std::wstring so that the texts are compared and not the
    // addresses.
    EXPECT_EQ(std::wstring(recipient->getCachedSubjectCN(0)), L"My recipient");
    EXPECT_EQ(std::wstring(recipient->getCachedSubjectCN(QzCertProp::NoFriendlyName)),
              L"Rita Recipient");
}

TEST_F(CertProperties, AValueThatHoldsAnAttributeIsNoAttribute) {
    X509CertOpenSSLPtr c = certs.certificate("nocn");
    ASSERT_TRUE(c);
    // The unit's value itself contains "CN=". Searching the joined subject text for that prefix
    // would yield "Mallory" as a name the certificate does not carry, so attributes have to be
    // taken from the parsed name.
    EXPECT_EQ(text(c.get(), QzCertProp::DisplayName), L"Sales CN=Mallory")
        << "without a common name the unit, whole";
    EXPECT_FALSE(c->hasName(L"Mallory", QzNameKind::CommonName));
    // Combining kinds widens the search to more attributes, but still not to text inside another
    // attribute's value.
    EXPECT_FALSE(c->hasName(L"Mallory", QzNameKind::CommonName | QzNameKind::Email));
}

TEST_F(CertProperties, KeyAlgorithmAsTextAndAsTheOIDWithItsNul) {
    X509CertOpenSSLPtr rsa = certs.certificate("signer");
    X509CertOpenSSLPtr dsa = certs.certificate("dsa");
    ASSERT_TRUE(rsa && dsa);
    EXPECT_EQ(text(rsa.get(), QzCertProp::KeyAlgorithm), L"RSA");
    EXPECT_EQ(text(dsa.get(), QzCertProp::KeyAlgorithm), L"DSA");
    // The blob is the dotted OID as characters with its closing NUL: "1.2.840.113549.1.1.1" has
    // 20, so 21 bytes, and DSA's "1.2.840.10040.4.1" has 17, so 18. The text form above gives the
    // short name instead.
    EXPECT_EQ(blob(rsa.get(), QzCertProp::KeyAlgorithm).size(), 21u);
    EXPECT_EQ(blob(dsa.get(), QzCertProp::KeyAlgorithm).size(), 18u);
}

struct FlagCase {
    char const* name;
    unsigned int flags;
};

class Flags : public CertProperties, public testing::WithParamInterface<FlagCase> {};

// The flags are compared as a whole, so an additional bit fails the test too. An authority is
// recognized by the absence of NotCA: the intermediate, neither self-signed nor an end
// certificate, has 0.
TEST_P(Flags, OnlyBasicConstraintsWithKeyCertSignMakeAnAuthority) {
    X509CertOpenSSLPtr c = certs.certificate(GetParam().name);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->getFlags(), GetParam().flags);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, Flags,
    testing::Values(FlagCase{"root", QzCertFlag::SelfSigned}, FlagCase{"intermediate", 0},
                    FlagCase{"signer", QzCertFlag::NotCA}, FlagCase{"eesigner", QzCertFlag::NotCA},
                    FlagCase{"stray", QzCertFlag::SelfSigned}),
    [](testing::TestParamInfo<FlagCase> const& info) { return std::string(info.param.name); });

// The result is a set of bits: 0 when the candidate did not sign the certificate, 7 when it did,
// and 15, which is 7 + 8, when the certificate is its own signer. A null candidate is allowed and
// gives 0.
TEST_F(CertProperties, TheSignerTestGivesItsFiveValues) {
    X509CertOpenSSLPtr root = certs.certificate("root");
    X509CertOpenSSLPtr intermediate = certs.certificate("intermediate");
    X509CertOpenSSLPtr signer = certs.certificate("signer");
    X509CertOpenSSLPtr stray = certs.certificate("stray");
    EXPECT_EQ(root->verifySigner(nullptr), 0u);
    EXPECT_EQ(root->verifySigner(root.get()), 15u);
    EXPECT_TRUE(root->isSelfSigned());
    EXPECT_EQ(intermediate->verifySigner(root.get()), 7u);
    EXPECT_FALSE(intermediate->isSelfSigned());
    // Only the direct issuer counts. The root stands two steps above the signer, so it gives 0,
    // while the intermediate in between gives 7.
    EXPECT_EQ(signer->verifySigner(root.get()), 0u);
    EXPECT_EQ(signer->verifySigner(intermediate.get()), 7u);
    EXPECT_EQ(intermediate->verifySigner(stray.get()), 0u);
}

TEST_F(CertProperties, HashesAndTheHashMapIdComeFromTheKeyAndTheEncoding) {
    X509CertOpenSSLPtr a = certs.certificate("signer");
    // Loading the same file again gives a second object, so the equality below has to come from
    // the contents and not from the address.
    X509CertOpenSSLPtr b = certs.certificate("signer");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a->isEqual(b.get())) << "two objects of one DER";
    EXPECT_TRUE(a->isEqual(a.get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    Bytes const keyHash = blob(a.get(), QzCertProp::KeySHA1);
    // The id below reads the first four bytes of this hash, so its size is checked fatally.
    ASSERT_EQ(keyHash.size(), 20u);
    EXPECT_EQ(blob(a.get(), QzCertProp::KeyMD5).size(), 16u);
    EXPECT_EQ(blob(a.get(), QzCertProp::CertSHA1).size(), 20u);
    EXPECT_EQ(blob(a.get(), QzCertProp::CertSHA1), blob(b.get(), QzCertProp::CertSHA1));
    // The id is the first four bytes of the key hash, least significant first: a hash starting 01
    // 02 03 04 would give 0x04030201. Since it depends on the key alone, two certificates for one
    // key share an id, and a lookup by it still needs isEqual().
    EXPECT_EQ(a->getHashMapId(), static_cast<uint32_t>(keyHash[0] | keyHash[1] << 8 |
                                                       keyHash[2] << 16 | keyHash[3] << 24));
    // An unknown property number is answered with false, not with an exception.
    EXPECT_FALSE(a->getBlob(*std::make_unique<QzBuffer>(), 0x70001 + 0x100000)) << "no such kind";
}

TEST_F(CertProperties, ACallersBufferGetsTheLengthOrTheBytes) {
    X509CertOpenSSLPtr c = certs.certificate("serial8001");
    unsigned int size = 0;
    // With a null buffer the call succeeds and only reports the length, 3 for this serial with its
    // sign byte.
    EXPECT_TRUE(c->getBlob(nullptr, &size, QzCertProp::Serial));
    EXPECT_EQ(size, 3u);
    unsigned char small[2];
    unsigned int tooSmall = 2;
    // A buffer that is too small fails without reporting the length it would need, so a caller has
    // to ask with a null buffer first.
    EXPECT_FALSE(c->getBlob(small, &tooSmall, QzCertProp::Serial));
    EXPECT_EQ(tooSmall, 2u) << "the size is left as it was";
    unsigned char room[8];
    unsigned int enough = sizeof room;
    // On success the size changes from the room available, 8, to the bytes written, 3.
    EXPECT_TRUE(c->getBlob(room, &enough, QzCertProp::Serial));
    EXPECT_EQ(enough, 3u);
    // Without a size the room is unknown, so the call is refused even though there is a buffer.
    EXPECT_FALSE(c->getBlob(room, nullptr, QzCertProp::Serial));
}

TEST(CertTextTest, HexadecimalGroupsBytesByTheFlags) {
    unsigned char const bytes[] = {0x00, 0x01, 0x0A, 0xFF, 0x10};
    // The flags set the group size: 4 for one byte, 8 for two, 0x20 for four, and 0 for no blanks.
    // Five bytes leave an incomplete last group for 8 and 0x20, which is written as it is, with no
    // blank after it. With 4 and 8 together the smaller group wins.
    struct {
        unsigned int flags;
        wchar_t const* text;
    } const cases[] = {{4, L"00 01 0A FF 10"},
                       {8, L"0001 0AFF 10"},
                       {0x20, L"00010AFF 10"},
                       {0, L"00010AFF10"},
                       {4 | 8, L"00 01 0A FF 10"}};
    for (auto const& c : cases) {
        QzString out;
        BaseCert::encodeBase16(out, bytes, sizeof bytes, c.flags);
        EXPECT_EQ(std::wstring(out.c_str()), c.text) << c.flags;
    }
    QzString out;
    // Zero bytes are an error and do not produce an empty text.
    EXPECT_THROW(BaseCert::encodeBase16(out, bytes, 0, 0), QzException);
}

TEST_F(CertProperties, ACertificateThatDoesNotDecodeHasNoContent) {
    unsigned char const junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    // Undecodable bytes still give an object, so the caller learns of the failure from getX509()
    // or from the first property it reads.
    X509CertOpenSSLPtr c =
        X509CertOpenSSL::create(junk, sizeof junk, X509CertOpenSSL::Database, nullptr, 0, nullptr);
    EXPECT_EQ(c->getX509(), nullptr);
    // The Database kind answers true for a certificate that decodes, as KeyKindsOfTheConstructor
    // shows; without content that claim is dropped.
    EXPECT_FALSE(c->hasPrivateKey()) << "whatever key kind was given";
    QzBuffer out;
    // Whatever needs the decoded certificate throws 103, while hasPrivateKey() and getHashMapId()
    // answer with false and 0.
    EXPECT_EQ(codeOf([&] { c->getBlob(out, QzCertProp::Subject); }), 103u);
    EXPECT_EQ(codeOf([&] { c->sizeMax(0); }), 103u);
    EXPECT_EQ(codeOf([&] { c->getFlags(); }), 103u);
    EXPECT_EQ(c->getHashMapId(), 0u);

    X509CertOpenSSLPtr good = certs.certificate("signer");
    unsigned int const size = good->sizeMax(0);
    std::vector<unsigned char> buffer(size);
    // One byte too few: save() returns 0 and does not report a partial length. With exactly
    // sizeMax() bytes it returns the number written, and the result is the original DER byte for
    // byte.
    EXPECT_EQ(good->save(buffer.data(), size - 1, 0), 0u);
    EXPECT_EQ(good->save(buffer.data(), size, 0), size);
    EXPECT_EQ(buffer, testsupport::fixtureBytes("signer.der"));
}

TEST_F(CertProperties, KeyKindsOfTheConstructor) {
    Bytes const der = testsupport::fixtureBytes("both.der");
    Bytes const key = testsupport::fixtureBytes("both.key.der");
    // The cast is needed because create() takes the key as a pointer to non-const bytes, while the
    // fixture's bytes are const here.
    X509CertOpenSSLPtr withKey = X509CertOpenSSL::create(
        der.data(), static_cast<unsigned int>(der.size()), X509CertOpenSSL::DerKey,
        const_cast<unsigned char*>(key.data()), static_cast<unsigned int>(key.size()), nullptr);
    EXPECT_TRUE(withKey->hasPrivateKey());
    EXPECT_NE(withKey->getPrivateKey(certs.session.get()), nullptr);
    // Clearing does not take away a key handed over at creation, so the next getPrivateKey() still
    // delivers one.
    withKey->clearPrivateKey();
    EXPECT_NE(withKey->getPrivateKey(certs.session.get()), nullptr) << "a given key stays";

    unsigned char notAKey[] = {1, 2, 3};
    // Key bytes that do not decode cost the certificate its key but not its existence: the object
    // is created and simply reports no key.
    X509CertOpenSSLPtr without =
        X509CertOpenSSL::create(der.data(), static_cast<unsigned int>(der.size()),
                                X509CertOpenSSL::DerKey, notAKey, sizeof notAKey, nullptr);
    EXPECT_FALSE(without->hasPrivateKey());
    // No key bytes are given for this kind. hasPrivateKey() answers from the kind alone, so true
    // is no proof that a key can be obtained.
    X509CertOpenSSLPtr database =
        X509CertOpenSSL::create(der.data(), static_cast<unsigned int>(der.size()),
                                X509CertOpenSSL::Database, nullptr, 0, nullptr);
    EXPECT_TRUE(database->hasPrivateKey()) << "before any database access";
}

}  // namespace
