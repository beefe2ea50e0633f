// The directory lookup against slapd (people, groups, a cycle, a PKCS#12
// value, an expired certificate, a name that is not the certificate's, a
// filter text as a value, the size limit, binds over StartTLS) and the
// key-server lookup against a python3 HKP server answering with gpg's
// armoured export.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "certs/CertificateLdap.h"
#include "certs/X509CertOpenSSL.h"
#include "tests/certs/SlapdServer.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/FileBytes.h"
#include "tests/support/GnupgHome.h"
#include "tests/support/PythonServer.h"
#include "tests/support/ScopedSettings.h"

namespace {

using testsupport::CertSession;

// Gives the certificate's DER bytes, so that certificates are compared by content and not by name.
// With out null, i2d_X509 allocates the buffer itself and returns its length, or a negative value
// on failure; a missing X509 or a failure yields an empty string.
std::string derOf(QzCertificate* certificate) {
    X509CertOpenSSL* x509 = qzX509Cert(certificate);
    unsigned char* out = nullptr;
    int const size = x509 && x509->getX509() ? i2d_X509(x509->getX509(), &out) : 0;
    std::string der(reinterpret_cast<char*>(out), size > 0 ? static_cast<size_t>(size) : 0);
    // The bytes were copied into the string above, so the buffer can go. OPENSSL_free accepts
    // null, which covers the case where nothing was encoded.
    OPENSSL_free(out);
    return der;
}

// Drains the iterator into a list in the order it hands certificates out. A null iterator counts
// as an empty list, so callers need not tell "no iterator" from "no certificates". The iterator is
// used up afterwards.
std::vector<std::string> ders(QzCertificateIteratorPtr const& found) {
    std::vector<std::string> out;
    if (!found) return out;
    while (QzCertificatePtr next = found->next())
        out.push_back(derOf(next.get()));
    return out;
}

// Server and failure reason are static and shared, while session and lookup are new for each test,
// so no connection or error carries over from one test to the next.
class Directory : public testing::Test {
  protected:
    // One directory for the process (OpenLDAP's client keeps the trust
    // anchors it read first); it stops when the process ends.
    static void SetUpTestSuite() {
        // Runs once for the Directory suite and once for DirectorySearch, which inherits it. The
        // first server is kept, and so is a failed one: its pointer is set too, so the start is
        // not tried again and the reason in why remains.
        if (server) return;
        server = std::make_unique<certtest::SlapdServer>();
        // An empty string means the server runs; anything else is the reason it does not.
        why = server->start();
        // OpenLDAP's client reads its trust anchors once per process.
        if (why.empty()) setenv("LDAPTLS_CACERT", server->pki("ca.pem").c_str(), 1);
    }
    void SetUp() override {
        // A missing slapd fails the run in CI but only skips the test elsewhere. Both macros
        // return from SetUp, so lookup stays null, which does no harm because the test body is not
        // run then.
        if (!why.empty()) {
            if (testsupport::inCI()) GTEST_FAIL() << why;
            GTEST_SKIP() << why;
        }
        lookup = CertificateLdap::create(certs.session.get());
        // The searches below that pass a null base depend on this one.
        lookup->setDefaultBase(L"dc=example,dc=org");
    }
    // Connects without name or password. It returns false on failure, and the tests then print
    // getError().
    bool openAnonymous() {
        return lookup->open(L"127.0.0.1", static_cast<unsigned int>(server->getPort()), nullptr,
                            nullptr, 10, QzLdapFlag::Version3);
    }
    // Reads the expected certificate from the server's own PKI folder, in the same DER form that
    // derOf produces.
    std::string der(std::string const& name) const {
        return testsupport::readFile(server->pki(name + ".der"));
    }

    static inline std::unique_ptr<certtest::SlapdServer> server;
    static inline std::string why;
    CertSession certs;
    CertificateLdapPtr lookup;
};

// One search and its whole outcome: found lists the certificates handed out, setAside the texts
// getRejected() must return. Both are compared in order, and an omitted setAside means that
// nothing may be rejected.
struct SearchRow {
    char const* name;
    unsigned int kind;
    wchar_t const* value;
    std::vector<char const*> found;  // fixture names, in order
    std::vector<wchar_t const*> setAside{};
};

// GoogleTest finds this by its name and prints the row's name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(SearchRow const& row, std::ostream* out) {
    *out << row.name;
}

class DirectorySearch : public Directory, public testing::WithParamInterface<SearchRow> {};

TEST_P(DirectorySearch, HandsOutOnlyUsableEndEntitiesOfWhatWasAsked) {
    SearchRow const& row = GetParam();
    ASSERT_TRUE(openAnonymous()) << lookup->getError();
    // Rule 5: key usage, then the latest expiry.
    QzCertificateIteratorPtr found = lookup->search(nullptr, 2, row.kind, row.value, 5);
    std::vector<std::string> expected;
    for (char const* name : row.found)
        expected.push_back(der(name));
    // Comparing whole lists checks number, order and content at once: for "GroupOfTwo", alice
    // before dave-long would fail, and so would a certificate delivered twice.
    EXPECT_EQ(ders(found), expected);
    std::vector<std::wstring> rejected;
    // A std::wstring must not be built from a null pointer, so a null text becomes an empty one.
    for (QzString const& text : lookup->getRejected())
        rejected.emplace_back(text.c_str() ? text.c_str() : L"");
    EXPECT_EQ(rejected, std::vector<std::wstring>(row.setAside.begin(), row.setAside.end()));
    // Also holds for rows that find nothing: an empty result is not an error.
    EXPECT_EQ(lookup->getError(), 0);
}

// The two values with brackets test escaping. Pasted unescaped into (mail=...), "*)(mail=*" would
// read (mail=*)(mail=*) and match anyone with an address, yet the row expects nobody. The value
// "x*)(objectClass=*" must find just the entry that really bears that text. "LoopA" shows that a
// cycle of groups ends and still yields its member once.
INSTANTIATE_TEST_SUITE_P(Slapd, DirectorySearch,
                         testing::Values(SearchRow{.name = "OneEndEntity",
                                                   .kind = QzLdapSearch::CommonName,
                                                   .value = L"Alice",
                                                   .found = {"alice"}},
                                         SearchRow{.name = "ByMail",
                                                   .kind = QzLdapSearch::Mail,
                                                   .value = L"alice@example.org",
                                                   .found = {"alice"}},
                                         SearchRow{.name = "CaAndEndEntity",
                                                   .kind = QzLdapSearch::CommonName,
                                                   .value = L"Carol",
                                                   .found = {"carol"}},
                                         SearchRow{.name = "TwoOfDifferentExpiry",
                                                   .kind = QzLdapSearch::CommonName,
                                                   .value = L"Dave",
                                                   .found = {"dave-long"}},
                                         // Members last in, first out: the second member first.
                                         SearchRow{.name = "GroupOfTwo",
                                                   .kind = QzLdapSearch::CommonName,
                                                   .value = L"Team",
                                                   .found = {"dave-long", "alice"}},
                                         SearchRow{.name = "CyclicGroupEnds",
                                                   .kind = QzLdapSearch::CommonName,
                                                   .value = L"LoopA",
                                                   .found = {"alice"}},
                                         SearchRow{.name = "Pkcs12ValueIsNoCertificate",
                                                   .kind = QzLdapSearch::CommonName,
                                                   .value = L"Erin",
                                                   .found = {}},
                                         SearchRow{.name = "ExpiredIsSetAside",
                                                   .kind = QzLdapSearch::CommonName,
                                                   .value = L"Frank",
                                                   .found = {},
                                                   .setAside = {L"Frank"}},
                                         SearchRow{.name = "AnotherNamesCertificateIsSetAside",
                                                   .kind = QzLdapSearch::CommonName,
                                                   .value = L"Bob",
                                                   .found = {},
                                                   .setAside = {L"Mallory"}},
                                         SearchRow{.name = "FilterTextIsOnlyAValue",
                                                   .kind = QzLdapSearch::CommonName,
                                                   .value = L"x*)(objectClass=*",
                                                   .found = {"literal"}},
                                         SearchRow{.name = "NobodyOfThatName",
                                                   .kind = QzLdapSearch::Mail,
                                                   .value = L"*)(mail=*",
                                                   .found = {}}),
                         [](testing::TestParamInfo<SearchRow> const& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must be unique within the suite.
                             return std::string(info.param.name);
                         });

TEST_F(Directory, SizeLimitStillDeliversWhatCame) {
    ASSERT_TRUE(openAnonymous()) << lookup->getError();
    QzCertificateIteratorPtr found =
        lookup->search(L"ou=people,dc=example,dc=org", 2, QzLdapSearch::All, nullptr, 5);
    // The limit is reported as an error although the search still returns the entries that
    // arrived, so a caller must not drop the result just because getError() is not 0.
    EXPECT_EQ(lookup->getError(), LDAP_SIZELIMIT_EXCEEDED);
    // An upper bound and not an exact number: LDAP promises no order of entries, and some people,
    // such as Erin and Frank above, have no usable certificate to hand out.
    EXPECT_LE(ders(found).size(), 2u);
}

TEST_F(Directory, RawFilterOnlyAsTheUsersOwnText) {
    ASSERT_TRUE(openAnonymous()) << lookup->getError();
    wchar_t const* filter = L"(mail=alice@example.org)";
    // The same filter text is refused here and accepted in the next statement; the UserFilter bit
    // in the mode makes the whole difference.
    EXPECT_THROW(lookup->search(nullptr, 2, QzLdapSearch::Filter, filter, 5), QzException);
    EXPECT_EQ(
        ders(lookup->search(nullptr, 2, QzLdapSearch::Filter, filter, 5 | QzLdapMode::UserFilter)),
        std::vector<std::string>{der("alice")});
    // Eight hex digits are a well-formed key id, so it is the kind of search that a directory
    // connection refuses, not the value.
    EXPECT_THROW(lookup->search(nullptr, 2, QzLdapSearch::KeyId, L"0123ABCD", 5), QzException);
}

// One lookup object goes through all the opens in turn, so the test also shows that a refused open
// does not leave the earlier login usable.
TEST_F(Directory, BindsWithAPasswordOnlyOverCheckedTls) {
    unsigned int const port = static_cast<unsigned int>(server->getPort());
    wchar_t const* alice = L"cn=Alice,ou=people,dc=example,dc=org";
    // StartTLS with slapd's certificate for 127.0.0.1, then the bind.
    ASSERT_TRUE(lookup->open(L"127.0.0.1", port, alice, L"wonderland", 10, 1))
        << lookup->getError();
    // Finding Alice's certificate shows that the connection works after the bind, beyond open
    // having returned true.
    EXPECT_EQ(ders(lookup->search(nullptr, 2, QzLdapSearch::CommonName, L"Alice", 5)).size(), 1u);
    // A wrong password: 49.
    EXPECT_FALSE(lookup->open(L"127.0.0.1", port, alice, L"looking-glass", 10, 1));
    // This code is the server's answer to a bind, so TLS had succeeded and the password was really
    // tried.
    EXPECT_EQ(lookup->getError(), LDAP_INVALID_CREDENTIALS);
    // The certificate is not for "localhost": no TLS, so no bind at all.
    EXPECT_FALSE(lookup->open(L"localhost", port, alice, L"wonderland", 10, 1));
    EXPECT_NE(lookup->getError(), LDAP_SUCCESS);
    // The exact TLS error is left open, but it must not be the server's verdict on a password,
    // because none may be sent before the host name has been checked.
    EXPECT_NE(lookup->getError(), LDAP_INVALID_CREDENTIALS);
    // The first open had succeeded; after a failed one the search must throw and not go on over
    // the old connection.
    EXPECT_THROW(lookup->search(nullptr, 2, QzLdapSearch::CommonName, L"Alice", 5), QzException);
    // A name without a password would be an unauthenticated bind.
    EXPECT_FALSE(lookup->open(L"127.0.0.1", port, alice, L"", 10, 1));
    // An empty password is treated like a null one. LDAP servers may answer a name with an empty
    // password with success, which would look like a login.
    EXPECT_EQ(lookup->getError(), LDAP_INAPPROPRIATE_AUTH);
    // StartTLS asked for without a login is checked the same way.
    EXPECT_FALSE(lookup->open(L"localhost", port, nullptr, nullptr, 10, QzLdapFlag::StartTls));
    // Same call with the name the certificate is made for, which shows that the host name caused
    // the refusal above.
    EXPECT_TRUE(lookup->open(L"127.0.0.1", port, nullptr, nullptr, 10, QzLdapFlag::StartTls));
}

// The key server: gpg's armoured export of a key made for the test.
class KeyServer : public testing::Test {
  protected:
    // The order is fixed: the key is made and exported, the reply files are cut from the export,
    // then the server starts on that folder and the lookup opens on its port.
    void SetUp() override {
        VELBORC_REQUIRE_GNUPG();
        // The empty passphrase keeps gpg from asking for one, as nobody is there to answer.
        ASSERT_EQ(gnupg
                      .gpg({"--passphrase", "", "--quick-gen-key", "Bob <bob@example.org>",
                            "rsa2048", "encr", "1y"})
                      .status,
                  0);
        std::string const exported = gnupg.path("key.asc");
        ASSERT_EQ(gnupg.gpg({"--armor", "--export", "bob@example.org"}, "", exported).status, 0);
        armour = testsupport::readFile(exported);
        // A key block ends with the dashes of its END line, so the line ends behind it are removed
        // to make armour equal to what block() returns.
        while (!armour.empty() && (armour.back() == '\n' || armour.back() == '\r'))
            armour.pop_back();
        write("wrapped", "<html><pre>\n" + armour + "\n</pre></html>\n");
        // Keeps everything before the END line, including the line end in front of it.
        cut = armour.substr(0, armour.find("-----END"));
        write("cut", "info:1:1\n" + cut);
        write("plain", armour + "\n");
        // Each line pairs a search value with the reply file to send, separated by a tab. The last
        // value stands here in plain form, while the request carries it percent-encoded.
        write("answers",
              "bob@example.org\twrapped\n0x0123456789abcdef\tcut\n"
              "a&b=c@example.org\tplain\n");
        write("requests", "");
        hkp = std::make_unique<testsupport::PythonServer>(
            "hkp_server.py", std::vector<std::string>{folder.root}, "tests/certs");
        // Without a port the server did not come up; its log then goes into the failure message.
        ASSERT_GT(hkp->port, 0) << hkp->log();
        lookup = CertificateLdap::create(certs.session.get());
        ASSERT_TRUE(lookup->open(L"127.0.0.1", static_cast<unsigned int>(hkp->port), nullptr,
                                 nullptr, 10, QzLdapFlag::Http | QzLdapFlag::KeyServer));
    }
    // Binary mode keeps line ends as they are. The stream is a temporary that closes at the end of
    // the statement, so the file is complete before the next step reads it.
    void write(std::string const& name, std::string const& text) {
        std::ofstream(folder.path(name), std::ios::binary) << text;
    }
    std::string block() const {
        QzBuffer const& got = lookup->getKeyBlock();
        return std::string(reinterpret_cast<char const*>(got.getData()), got.getSize());
    }

    testsupport::GnupgHome gnupg;
    // Declared before hkp, so it is destroyed after it: the folder outlives the server object that
    // was given its path.
    testsupport::TempFolder folder{"velborc-hkp-"};
    std::string armour;
    std::string cut;
    std::unique_ptr<testsupport::PythonServer> hkp;
    CertSession certs;
    CertificateLdapPtr lookup;
};

TEST_F(KeyServer, TakesTheArmouredBlockOutOfTheAnswer) {
    lookup->search(nullptr, 0, QzLdapSearch::Mail, L"bob@example.org", 0);
    // The reply was the "wrapped" file, so equality shows that the HTML on both sides has been cut
    // away.
    ASSERT_EQ(block(), armour);
    // The session's key-ring reader takes the block.
    EXPECT_EQ(lookup->getError(), 0);
}

// The block is taken to the reply's end; the key-ring reader then refuses
// armour cut before its END line, and its error passes out of the search.
TEST_F(KeyServer, WithoutEndLineReadsToTheEnd) {
    // The id is passed without a prefix, and the request checked below carries it with 0x in
    // front.
    EXPECT_THROW(lookup->search(nullptr, 0, QzLdapSearch::KeyId, L"0123456789abcdef", 0),
                 QzException);
    // The line end in the searched text makes sure that nothing follows the id in the request.
    EXPECT_NE(testsupport::readFile(folder.path("requests")).find("&search=0x0123456789abcdef\n"),
              std::string::npos);
    // The block is stored before the key-ring reader sees it, so it can still be read after the
    // exception.
    EXPECT_EQ(block(), cut);
}

TEST_F(KeyServer, NotFoundAndValuesThatAreNotKeyIds) {
    // An unknown address is an ordinary empty result, whereas the malformed key ids below throw.
    EXPECT_FALSE(lookup->search(nullptr, 0, QzLdapSearch::Mail, L"nobody@example.org", 0));
    EXPECT_TRUE(block().empty());
    // Pasted into the address as it is, this value would add a second op parameter; the next one
    // has only hex digits but the wrong number of them.
    EXPECT_THROW(lookup->search(nullptr, 0, QzLdapSearch::KeyId, L"0x12&op=x", 0), QzException);
    EXPECT_THROW(lookup->search(nullptr, 0, QzLdapSearch::KeyId, L"12345", 0), QzException);
}

TEST_F(KeyServer, ValuesArePercentEncoded) {
    lookup->search(nullptr, 0, QzLdapSearch::Mail, L"a&b=c@example.org", 0);
    // The server found the entry for the plain address, so the encoded value arrived whole. Sent
    // as it is, the & would have ended the search value after "a".
    EXPECT_EQ(block(), armour);
    std::string const requests = testsupport::readFile(folder.path("requests"));
    // Checks the wire form as well: & becomes %26, = becomes %3D and @ becomes %40.
    EXPECT_NE(
        requests.find("/pks/lookup?op=get&exact=off&options=mr&search=a%26b%3Dc%40example.org"),
        std::string::npos)
        << requests;
}

}  // namespace
