// The LDAP and KeyServer options: the directory entry each value gives
// (server, port, login, base, connect flags), the values refused, the
// negated forms (directory entries go, the local store stays) and the
// entries in the saved option file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/OptionIds.h"
#include "cli/ZipOptions.h"
#include "foundation/QzCertServices.h"
#include "options/settings/CertConfigData.h"
#include "options/settings/CertStoreData.h"
#include "options/store/CLIOptionData.h"
#include "tests/cli/OptionsAtHome.h"

namespace {

// Runs LDAP and KeyServer values through processOption and reads back what they leave in the
// configuration. give() builds the option text and passes id and value on, while entry() and
// directoryCount() look into the certificate configuration that the options own. Every test begins
// with start(true) from SetUp, so it has options of its own to change. The parameterized rows
// cover single values; the three tests after them cover a second value for the same server, the
// negated forms, and a save followed by a second start(true).
class DirectoryOptions : public testing::Test, protected clitest::OptionsAtHome {
  protected:
    void SetUp() override { ASSERT_TRUE(start(true)); }
    // The remainder takes the Negated offset off the id before the option name is chosen. An empty
    // value goes in as nullptr, not as an empty string; the NoValue row depends on this for its
    // result 29. The text is kept in a member, so that pointer outlives the call, until the next
    // give().
    unsigned int give(uint32_t id, std::string const& value) {
        text = (id % QzOpt::Negated == QzOpt::Ldap ? "ldap=" : "keyserver=") + value;
        return options->processOption(id, text.c_str(), value.empty() ? nullptr : value.c_str());
    }
    // Asks the options anew on every call, so it also follows the options after a second start().
    QzCertConfigData* config() {
        return static_cast<QzCertConfigData*>(options->data().getInterface(QzIid::CertConfig));
    }
    // The returned pointer is plain and the QzPtr ends here, so use it only while the
    // configuration still holds the entry: fetch it again after a later value, a negated form or a
    // new start(). A name without a store gives nullptr.
    QzLdapConnectData* entry(wchar_t const* name) {
        QzPtr<QzCertStoreData> store = config()->findStore(name, 1, nullptr);
        return store ? static_cast<QzLdapConnectData*>(store->getInterface(QzIid::LdapConnect))
                     : nullptr;
    }
    // The comparison adds 1 for a store of type 1 and 0 for others, so stores that are no
    // directories never count.
    unsigned int directoryCount() {
        unsigned int count = 0;
        for (unsigned int i = 0; i < config()->getStoreCount(); ++i)
            count += config()->getStore(i)->getType() == 1;
        return count;
    }

    std::string text;
};

struct EntryRow {
    char const* name;
    uint32_t id;
    std::string value;
    // With a nonzero result the expected fields below are not looked at; the test then checks that
    // no directory entry was left behind.
    unsigned int result = 0;
    // Serves twice: as the name entry() searches by and as the expected getServer(). BaseAlone
    // therefore looks its entry up under the empty name.
    wchar_t const* server = L"127.0.0.1";
    unsigned int port = 389;
    // Compared with StartTls masked out. In the LDAP rows ssl adds 0x4 (0x1 becomes 0x5) and
    // -referrals adds 0x10 (0x11); the KeyServer rows add 0x8000, with 0x8 in place of 0x1 for
    // http.
    uint32_t flags = 0x1;
    wchar_t const* user = L"";
    wchar_t const* password = L"";
    wchar_t const* base = L"";
};

// GoogleTest finds this overload by argument lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(EntryRow const& row, std::ostream* out) {
    *out << row.name;
}

class DirectoryEntry : public DirectoryOptions, public testing::WithParamInterface<EntryRow> {};

// Lets a getter that returns null compare equal to an expected empty text, and makes the
// comparison one of contents, not of pointers.
std::wstring orEmpty(wchar_t const* text) {
    return text ? text : L"";
}

TEST_P(DirectoryEntry, ValueGivesTheEntry) {
    EntryRow const& row = GetParam();
    ASSERT_EQ(give(row.id, row.value), row.result);
    if (row.result) {
        EXPECT_EQ(directoryCount(), 0u);
        return;
    }
    QzLdapConnectData* made = entry(row.server);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(orEmpty(made->getServer()), row.server);
    EXPECT_EQ(made->getPort(), row.port);
    // StartTLS is added by the entry whenever a password would travel.
    EXPECT_EQ(made->getConnectFlags() & ~QzLdapFlag::StartTls, row.flags);
    QzString user;
    SimpleSecureString password;
    made->getLogin(user, password);
    EXPECT_EQ(orEmpty(user.c_str()), row.user);
    EXPECT_EQ(orEmpty(password.c_str()), row.password);
    EXPECT_EQ(orEmpty(made->getBase()), row.base);
    // LoginSslAndBase meets this through 0x4. PasswordKeepsItsColon has the flags 0x1, so there it
    // must be StartTls, the bit that the flags comparison above leaves out.
    if (*row.password) {
        EXPECT_TRUE(made->getConnectFlags() & (QzLdapFlag::StartTls | 0x4));
    }
}

// Has no port, word, login or base, so nothing but its length sets it apart from a server name.
std::string const kLong(261, 'a');

// LoginSslAndBase shows the whole form: the login stands before the @, the words follow the comma,
// and the base follows the slash and keeps its own comma. The login splits at its first colon, so
// me:p:q gives the user me and the password p:q. A port of 0 or x falls back to 389, ssl moves the
// default to 636, and http uses 11371. Row names become test names, so they must stay unique and
// without blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Values, DirectoryEntry,
    testing::Values(
        EntryRow{.name = "ServerAlone", .id = QzOpt::Ldap, .value = "127.0.0.1"},
        EntryRow{.name = "LoginSslAndBase",
                 .id = QzOpt::Ldap,
                 .value = "cn=me:pw@127.0.0.1,ssl/dc=example,dc=org",
                 .port = 636,
                 .flags = 0x5,
                 .user = L"cn=me",
                 .password = L"pw",
                 .base = L"dc=example,dc=org"},
        EntryRow{
            .name = "SslUndone", .id = QzOpt::Ldap, .value = "127.0.0.1,ssl,-ssl/b", .base = L"b"},
        EntryRow{.name = "NoReferrals",
                 .id = QzOpt::Ldap,
                 .value = "127.0.0.1,-referrals/b",
                 .flags = 0x11,
                 .base = L"b"},
        EntryRow{
            .name = "Referrals", .id = QzOpt::Ldap, .value = "127.0.0.1,referrals/b", .base = L"b"},
        EntryRow{.name = "PortZero", .id = QzOpt::Ldap, .value = "127.0.0.1:0/b", .base = L"b"},
        EntryRow{.name = "PortNoNumber", .id = QzOpt::Ldap, .value = "127.0.0.1:x/b", .base = L"b"},
        EntryRow{.name = "PortGiven",
                 .id = QzOpt::Ldap,
                 .value = "127.0.0.1:1389/b",
                 .port = 1389,
                 .base = L"b"},
        EntryRow{.name = "BaseAlone",
                 .id = QzOpt::Ldap,
                 .value = "/dc=x",
                 .server = L"",
                 .base = L"dc=x"},
        EntryRow{.name = "EmptyWordList", .id = QzOpt::Ldap, .value = "127.0.0.1,/b", .base = L"b"},
        EntryRow{.name = "PasswordKeepsItsColon",
                 .id = QzOpt::Ldap,
                 .value = "me:p:q@127.0.0.1/b",
                 .user = L"me",
                 .password = L"p:q",
                 .base = L"b"},
        EntryRow{.name = "UnknownWord", .id = QzOpt::Ldap, .value = "127.0.0.1,foo/b", .result = 5},
        EntryRow{.name = "EmptyWord", .id = QzOpt::Ldap, .value = "127.0.0.1,,ssl/b", .result = 5},
        EntryRow{.name = "TooLong", .id = QzOpt::Ldap, .value = kLong, .result = 5},
        EntryRow{.name = "NoValue", .id = QzOpt::Ldap, .value = "", .result = 29},
        EntryRow{.name = "HttpInCapitals",
                 .id = QzOpt::KeyServer,
                 .value = "HTTP://127.0.0.1",
                 .port = 11371,
                 .flags = 0x8008},
        EntryRow{.name = "HttpIgnoresWords",
                 .id = QzOpt::KeyServer,
                 .value = "http://127.0.0.1:8080,foo",
                 .port = 8080,
                 .flags = 0x8008},
        EntryRow{
            .name = "LdapKeyServer", .id = QzOpt::KeyServer, .value = "127.0.0.1", .flags = 0x8001},
        EntryRow{.name = "LdapsKeyServer",
                 .id = QzOpt::KeyServer,
                 .value = "127.0.0.1,ssl",
                 .port = 636,
                 .flags = 0x8005},
        EntryRow{.name = "KeyServerUnknownWord",
                 .id = QzOpt::KeyServer,
                 .value = "127.0.0.1,foo",
                 .result = 5},
        // Kept, but never connected: the password would cross in clear.
        EntryRow{.name = "HttpWithLogin",
                 .id = QzOpt::KeyServer,
                 .value = "http://me:pw@127.0.0.1",
                 .port = 11371,
                 .flags = 0x8008,
                 .user = L"me",
                 .password = L"pw"},
        // The HTTP client has no TLS: refused, never asked over http.
        EntryRow{.name = "HttpsRefused",
                 .id = QzOpt::KeyServer,
                 .value = "https://127.0.0.1:8080",
                 .result = 5}),
    [](testing::TestParamInfo<EntryRow> const& info) { return std::string(info.param.name); });

TEST_F(DirectoryOptions, OneEntryPerServerAndTheLaterWins) {
    ASSERT_EQ(give(QzOpt::Ldap, "127.0.0.1/first"), 0u);
    ASSERT_EQ(give(QzOpt::KeyServer, "http://127.0.0.1:8080"), 0u);
    EXPECT_EQ(directoryCount(), 1u);
    // 0x8008 is the http key server's value, so the LDAP entry given first has been replaced
    // although another option made it.
    EXPECT_EQ(entry(L"127.0.0.1")->getConnectFlags(), 0x8008u);
    EXPECT_EQ(entry(L"127.0.0.1")->getPort(), 8080u);
    ASSERT_EQ(connectedDirectories().size(), 1u);
    // A key server over http is only an address until it is searched.
    EXPECT_EQ(connectedDirectories()[0]->getError(), 0);
}

TEST_F(DirectoryOptions, NegatedFormsDropDirectoriesAndKeepTheLocalStore) {
    // Counted before any value is given, so the test need not know how many stores a fresh
    // configuration holds.
    unsigned int const before = config()->getStoreCount();
    ASSERT_EQ(give(QzOpt::Ldap, "127.0.0.1/b"), 0u);
    ASSERT_EQ(give(QzOpt::Ldap, "127.0.0.2/b"), 0u);
    EXPECT_EQ(config()->getStoreCount(), before + 2);
    // The first pass drops the two LDAP entries with the negated LDAP option. The value given at
    // the end of the loop leaves an http entry, which the second pass drops with the negated
    // KeyServer option.
    for (uint32_t const id : {QzOpt::Ldap, QzOpt::KeyServer}) {
        ASSERT_EQ(options->processOption(id + QzOpt::Negated, "-ldap", nullptr), 0u);
        EXPECT_EQ(directoryCount(), 0u);
        EXPECT_EQ(config()->getStoreCount(), before);
        EXPECT_TRUE(connectedDirectories().empty());
        ASSERT_EQ(give(QzOpt::KeyServer, "http://127.0.0.1"), 0u);
    }
}

TEST_F(DirectoryOptions, SavedEntriesComeBackWithoutTheClearPassword) {
    ASSERT_EQ(give(QzOpt::Ldap, "cn=me:hush-hush@127.0.0.1/dc=example,dc=org"), 0u);
    options->save();
    std::ifstream in(home.path("velborc.xml"));
    std::stringstream saved;
    saved << in.rdbuf();
    // Shows that the file was written and read; on an empty text the password check below would
    // pass without proving anything.
    EXPECT_NE(saved.str().find("127.0.0.1"), std::string::npos) << saved.str();
    EXPECT_EQ(saved.str().find("hush-hush"), std::string::npos);
    // The next run reads the entry back from the option file.
    ASSERT_TRUE(start(true));
    QzLdapConnectData* again = entry(L"127.0.0.1");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(orEmpty(again->getBase()), L"dc=example,dc=org");
    // It is connected when a name is first looked up: nothing listens
    // there, so the attempt fails and is not made again.
    auto const attempt = [&] {
        // Finds the held store by comparing interface pointers and returns its status. 0xFFFF
        // means that the entry is not held at all, which is why the checks after the search
        // exclude it as well as 0.
        for (CertStoreEntry const& held : options->certStores().entries())
            if (held.configuration->getInterface(QzIid::LdapConnect) == again) return held.status;
        return 0xFFFFu;
    };
    EXPECT_EQ(attempt(), 0u);
    ZipOptions::DirectoryFinds found;
    // The search itself makes the connection: the status is 0 before it and an error after it, and
    // the failed directory is not among the connected ones.
    options->searchDirectories(L"bob@example.org", false, found);
    EXPECT_NE(attempt(), 0u);
    EXPECT_NE(attempt(), 0xFFFFu);
    EXPECT_TRUE(connectedDirectories().empty());
    EXPECT_TRUE(found.certificates.empty());
}

}  // namespace
