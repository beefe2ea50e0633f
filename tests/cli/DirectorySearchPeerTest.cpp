// The run's directory search for a recipient name against slapd and a
// python3 key server: certificates that pass come back, what fails the
// checks (expired, another name, a key of another person) is warning 332
// naming it and is not used.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/OptionIds.h"
#include "cli/ZipOptions.h"
#include "options/settings/CertStoreData.h"
#include "tests/certs/SlapdServer.h"
#include "tests/cli/OptionsAtHome.h"
#include "tests/support/ConsoleDoubles.h"
#include "tests/support/FileBytes.h"
#include "tests/support/GnupgHome.h"
#include "tests/support/PythonServer.h"
#include "tests/support/TempFolder.h"

namespace {

// Gives directory options that point at real local servers, searches by recipient name, and checks
// both the finds and the console text. ConsoleFixture captures the output and OptionsAtHome
// supplies the options, so SetUp starts the console first and TearDown lets the options go before
// it. The searches append to a DirectoryFinds that the test owns, with certificates from LDAP and
// key blocks from the key server. The last test needs no server: it hands status codes straight to
// myLdapStatus.
class DirectorySearchPeer : public testsupport::ConsoleFixture, protected clitest::OptionsAtHome {
  protected:
    void SetUp() override {
        testsupport::ConsoleFixture::SetUp();
        ASSERT_TRUE(start(true));
    }
    void TearDown() override {
        options = nullptr;
        testsupport::ConsoleFixture::TearDown();
    }
    unsigned int give(uint32_t id, std::string const& value) {
        text = "x=" + value;
        return options->processOption(id, text.c_str(), value.c_str());
    }

    std::string text;
};

TEST_F(DirectorySearchPeer, DirectoryCertificatesPassTheChecksOrAreNamed) {
    certtest::SlapdServer server;
    std::string const why = server.start();
    if (!why.empty()) {
        // In CI a server that does not start is a failure, so this test cannot drop out unnoticed
        // there; elsewhere it is skipped. Both macros leave the test at once.
        if (testsupport::inCI()) GTEST_FAIL() << why;
        GTEST_SKIP() << why;
    }
    // libldap takes the CA file for checking the server's certificate from this variable. It has
    // to be set before the first value, because giving the value already connects.
    setenv("LDAPTLS_CACERT", server.pki("ca.pem").c_str(), 1);
    std::string const address = "127.0.0.1:" + std::to_string(server.getPort());
    // A wrong password over StartTLS: a warning naming the server, and the
    // option still taken.
    ASSERT_EQ(give(QzOpt::Ldap, "cn=Alice,ou=people,dc=example,dc=org:bad@" + address + "/b"), 0u);
    // No search has run yet, so the login was tried while the option was being processed.
    EXPECT_NE(errText().find("Unable to log into LDAP server: 127.0.0.1"), std::string::npos)
        << errText();
    // Same server as before, so this entry takes the place of the one with the bad password and
    // one directory is connected.
    ASSERT_EQ(give(QzOpt::Ldap, address + "/dc=example,dc=org"), 0u);
    ASSERT_EQ(connectedDirectories().size(), 1u);
    ZipOptions::DirectoryFinds found;
    options->searchDirectories(L"e=alice@example.org", false, found);
    ASSERT_EQ(found.certificates.size(), 1u);
    // A fresh result object, as the certificate found for Alice would hide whether these two
    // searches added anything.
    ZipOptions::DirectoryFinds none;
    options->searchDirectories(L"Frank", false, none);
    options->searchDirectories(L"cn=Bob", false, none);
    EXPECT_TRUE(none.certificates.empty());
    std::string const shown = outText() + errText();
    EXPECT_NE(shown.find("Frank does not pass the strict certificate checks"), std::string::npos)
        << shown;
    // No search asked for Mallory, so the warning can name someone other than the person looked
    // for.
    EXPECT_NE(shown.find("Mallory does not pass the strict certificate checks"), std::string::npos)
        << shown;
}

TEST_F(DirectorySearchPeer, KeyServerBlocksMustNameWhatWasAsked) {
    VELBORC_REQUIRE_GNUPG();
    testsupport::GnupgHome gnupg;
    ASSERT_EQ(gnupg
                  .gpg({"--passphrase", "", "--quick-gen-key", "Bob <bob@example.org>", "rsa2048",
                        "encr", "1y"})
                  .status,
              0);
    // Declared before the server, so it is destroyed after it: the folder exists for as long as
    // the server runs.
    testsupport::TempFolder served{"velborc-hkp-"};
    ASSERT_EQ(gnupg.gpg({"--armor", "--export", "bob@example.org"}, "", served.path("bob")).status,
              0);
    // One line per query: the name asked for, a tab, and the file to answer with. The temporary
    // stream closes at the end of the statement, so the list is complete before the server starts.
    std::ofstream(served.path("answers"))
        << "bob@example.org\tbob\ncarl@example.org\tbob\nBob\tbob\n";
    testsupport::PythonServer hkp("hkp_server.py", {served.root}, "tests/certs");
    ASSERT_GT(hkp.port, 0) << hkp.log();
    ASSERT_EQ(give(QzOpt::KeyServer, "http://127.0.0.1:" + std::to_string(hkp.port)), 0u);

    ZipOptions::DirectoryFinds found;
    // Both searches fill the same object. The second one adds to it, and the same key found by
    // address and by name counts twice.
    options->searchDirectories(L"bob@example.org", false, found);
    options->searchDirectories(L"Bob", false, found);
    ASSERT_EQ(found.keyBlocks.size(), 2u) << outText() << errText() << hkp.log();
    // The block must stand at the very start of the exported file, but it may be shorter than the
    // file.
    std::string const armour = testsupport::readFile(served.path("bob"));
    EXPECT_EQ(armour.find(std::string(reinterpret_cast<char const*>(found.keyBlocks[0].getData()),
                                      found.keyBlocks[0].getSize())),
              0u);
    // The server answers for Carl with Bob's key: not used.
    ZipOptions::DirectoryFinds wrong;
    options->searchDirectories(L"carl@example.org", false, wrong);
    EXPECT_TRUE(wrong.keyBlocks.empty());
    EXPECT_NE((outText() + errText()).find("carl@example.org does not pass"), std::string::npos);
}

TEST_F(DirectorySearchPeer, ConnectionWarningsNameTheServer) {
    QzPtr<LdapConnectData> directory = LdapConnectData::create();
    directory->setServer(L"ldap.example");
    CertStoreEntry entry{
        .configuration = QzPtr<QzCertStoreData>(directory.get()), .directory = {}, .store = {}};
    myLdapStatus(&entry, 0, nullptr);
    EXPECT_EQ(errText(), "");
    // 49 is LDAP's code for invalid credentials, -1 is libldap's for a server it cannot reach, and
    // 32 means no such object. The first two have messages of their own; 32 gets the general one
    // with the error's text.
    myLdapStatus(&entry, 49, nullptr);
    myLdapStatus(&entry, static_cast<unsigned int>(-1), nullptr);
    myLdapStatus(&entry, 32, nullptr);
    std::string const shown = errText();
    EXPECT_NE(shown.find("Unable to log into LDAP server: ldap.example"), std::string::npos);
    EXPECT_NE(shown.find("Unable to connect to LDAP server: ldap.example"), std::string::npos);
    EXPECT_NE(shown.find("LDAP error. Server: ldap.example, Error: No such object"),
              std::string::npos)
        << shown;
    // A local store gives no message.
    QzPtr<CertStoreLocalData> local = CertStoreLocalData::create();
    CertStoreEntry store{
        .configuration = QzPtr<QzCertStoreData>(local.get()), .directory = {}, .store = {}};
    // The captured text still holds the earlier warnings, so silence shows as no change. 49 did
    // give a message for a directory, so the kind of store is what makes the difference here.
    std::string const before = errText();
    myLdapStatus(&store, 49, nullptr);
    EXPECT_EQ(errText(), before);
}

}  // namespace
