// The directory and key-server lookup without a server: the addresses open
// sets up (schemes, default ports, the key-server lookup path), the flags
// and states it refuses, the armoured block of a key-server answer, the
// percent-encoding of values and the one form a directory value is read in.
#include <gtest/gtest.h>

#include <string>

#include "certs/CertificateLdap.h"
#include "foundation/object/QzException.h"
#include "tests/support/CertFixtures.h"

namespace {

using testsupport::CertSession;

std::wstring text(QzString const& s) {
    return s.c_str() ? s.c_str() : L"";
}

struct OpenRow {
    char const* name;
    unsigned int port;
    uint32_t flags;
    bool opened;
    wchar_t const* url;
    int error = 0;
};

void PrintTo(OpenRow const& row, std::ostream* out) {
    *out << row.name;
}

class LookupOpen : public testing::TestWithParam<OpenRow> {
  protected:
    CertSession certs;
};

// LDAP rows connect to a port of 127.0.0.1 where nothing listens: the bind
// fails, and the address stays as it was set up.
TEST_P(LookupOpen, SetsUpTheAddress) {
    OpenRow const& row = GetParam();
    CertificateLdapPtr lookup = CertificateLdap::create(certs.session.get());
    EXPECT_EQ(lookup->open(nullptr, row.port, nullptr, nullptr, 0, row.flags), row.opened);
    EXPECT_EQ(text(lookup->getServerURL()), row.url);
    if (row.error) {
        EXPECT_EQ(lookup->getError(), row.error);
    }
    EXPECT_EQ(lookup->getTimeout(), 120u);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, LookupOpen,
    testing::Values(OpenRow{"HkpDefaultPort", 0, 0x8008, true, L"http://127.0.0.1:11371"},
                    OpenRow{"HkpPortOutOfRange", 70000, 0x8008, true, L"http://127.0.0.1:11371"},
                    OpenRow{"HkpPortGiven", 8080, 0x8008, true, L"http://127.0.0.1:8080"},
                    OpenRow{"PlainHttpNoPort", 0, 0x8, true, L"http://127.0.0.1"},
                    // No TLS in the HTTP client: refused, never plain HTTP instead.
                    OpenRow{"HttpsRefused", 0, 0x800C, false, L"", QzLdapError::HttpsUnsupported},
                    OpenRow{"LdapsByFlag", 1, 0x4, false, L"ldaps://127.0.0.1:1"},
                    OpenRow{"LdapsByPort", 636, 0x1, false, L"ldaps://127.0.0.1:636"},
                    OpenRow{"LdapPortGiven", 1, 0x1, false, L"ldap://127.0.0.1:1"}),
    [](testing::TestParamInfo<OpenRow> const& info) { return std::string(info.param.name); });

TEST(CertificateLdap, RefusesFlagsStatesAndHostsItCannotTake) {
    CertSession certs;
    CertificateLdapPtr lookup = CertificateLdap::create(certs.session.get());
    EXPECT_THROW(lookup->search(nullptr, 2, QzLdapSearch::All, nullptr, 0), QzException);
    EXPECT_THROW(lookup->open(nullptr, 0, nullptr, nullptr, 0, 0x20), QzException);
    EXPECT_THROW(lookup->search(nullptr, 2, QzLdapSearch::All, nullptr, 0), QzException);
    // A host that would change the URL's path or login.
    EXPECT_FALSE(lookup->open(L"evil.example/x?y", 0, nullptr, nullptr, 0, 0x8008));
    EXPECT_EQ(lookup->getError(), QzLdapError::BadHost);
    EXPECT_FALSE(lookup->open(L"a@b", 0, nullptr, nullptr, 0, 0x1));
    // A name without a password: refused before anything is sent.
    EXPECT_FALSE(lookup->open(nullptr, 1, L"cn=x", nullptr, 0, 0x1));
    EXPECT_EQ(lookup->getError(), LDAP_INAPPROPRIATE_AUTH);
    EXPECT_EQ(text(lookup->getServerURL()), L"");
}

TEST(CertificateLdap, KeyServerKeepsItsLookupPath) {
    CertSession certs;
    CertificateLdapPtr lookup = CertificateLdap::create(certs.session.get());
    lookup->setDefaultBase(L"dc=before");
    // A password would go over plain HTTP.
    EXPECT_FALSE(lookup->open(L"keys.example", 0, L"u", L"p", 0, 0x8008));
    EXPECT_EQ(lookup->getError(), QzLdapError::LoginInClear);
    ASSERT_TRUE(lookup->open(L"keys.example", 0, L"u", nullptr, 0, 0x8008));
    EXPECT_EQ(std::wstring(lookup->getDefaultBase()), kHkpLookupPath);
    lookup->setDefaultBase(L"dc=after");
    EXPECT_EQ(std::wstring(lookup->getDefaultBase()), kHkpLookupPath);
    // Another kind asks for nothing.
    EXPECT_FALSE(lookup->search(nullptr, 0, 5, L"x", 0));
    // Plain HTTP mode keeps a base set before it.
    lookup->close();
    lookup->setDefaultBase(L"/keys/");
    ASSERT_TRUE(lookup->open(L"keys.example", 0, nullptr, nullptr, 0, 0x8));
    EXPECT_EQ(std::wstring(lookup->getDefaultBase()), L"/keys/");
}

struct BlockRow {
    char const* name;
    std::string reply;
    bool found;
    std::string block;
};

void PrintTo(BlockRow const& row, std::ostream* out) {
    *out << row.name;
}

class KeyBlock : public testing::TestWithParam<BlockRow> {};

TEST_P(KeyBlock, RunsFromBeginToTheDashesOfItsEndLine) {
    BlockRow const& row = GetParam();
    size_t begin = 0, length = 0;
    ASSERT_EQ(CertificateLdap::findKeyBlock(row.reply.data(), row.reply.size(), begin, length),
              row.found);
    if (row.found) {
        EXPECT_EQ(row.reply.substr(begin, length), row.block);
    }
}

std::string const kArmour =
    "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQENBGsy\n=68kh\n-----END PGP PUBLIC KEY BLOCK-----";

INSTANTIATE_TEST_SUITE_P(
    Replies, KeyBlock,
    testing::Values(BlockRow{"TextAround", "<pre>\n" + kArmour + "\n</pre>\n", true, kArmour},
                    BlockRow{"Alone", kArmour, true, kArmour},
                    BlockRow{"NoEndLine", "x\n-----BEGIN PGP\nabc\n", true,
                             "-----BEGIN PGP\nabc\n"},
                    BlockRow{"EndWithoutClosingDashes", "-----BEGIN X-----\n-----END X\n", true,
                             "-----BEGIN X-----\n-----END X\n"},
                    BlockRow{"BeginAtTheVeryEnd", "abc-----BEGIN", true, "-----BEGIN"},
                    BlockRow{"NoBegin", "<html>Not found</html>", false, ""},
                    BlockRow{"Empty", "", false, ""}),
    [](testing::TestParamInfo<BlockRow> const& info) { return std::string(info.param.name); });

TEST(CertificateLdap, PercentEncodesAllButUnreservedBytes) {
    EXPECT_EQ(CertificateLdap::percentEncode("a&b=c@x y/\xC3\xA9?#+%"),
              "a%26b%3Dc%40x%20y%2F%C3%A9%3F%23%2B%25");
    EXPECT_EQ(CertificateLdap::percentEncode("Az09-._~"), "Az09-._~");
}

TEST(CertificateLdap, ReadsADirectoryValueOnlyAsOneDerCertificate) {
    QZ_REQUIRE_CERT_FIXTURES();
    CertSession certs;
    testsupport::Bytes const der = testsupport::fixtureBytes("recipient.der");
    testsupport::Bytes const pem = testsupport::fixtureBytes("recipient.pem");
    testsupport::Bytes const p12 = testsupport::fixtureBytes("signer.p12");
    ASSERT_FALSE(der.empty());
    QzSession* session = certs.session.get();
    EXPECT_TRUE(CertificateLdap::certificateFromValue(session, der.data(), der.size()));
    testsupport::Bytes longer = der;
    longer.push_back(0);
    EXPECT_FALSE(CertificateLdap::certificateFromValue(session, longer.data(), longer.size()));
    EXPECT_FALSE(CertificateLdap::certificateFromValue(session, der.data(), der.size() - 1));
    EXPECT_FALSE(CertificateLdap::certificateFromValue(session, pem.data(), pem.size()));
    // Never PKCS#12, so never a passphrase prompt.
    EXPECT_FALSE(CertificateLdap::certificateFromValue(session, p12.data(), p12.size()));
    EXPECT_FALSE(CertificateLdap::certificateFromValue(session, der.data(), 0));
}

}  // namespace
