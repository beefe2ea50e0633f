// URL records: parsing and building with every field at its limit, the
// schemes' default ports, the line check of the parts, the error state and
// its tables, the wiping of credentials, and ".netrc" lookups.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/stat.h>

#include <string.h>
#include <cerrno>

#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "fetch/FetchError.h"
#include "fetch/FetchNetrc.h"
#include "fetch/FetchURL.h"
#include "tests/fetch/FetchServers.h"
#include "tests/support/ScopedSettings.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace qzfetch;

struct ParseRow {
    char const* text;
    int code;  // 0: parses
    char const* scheme = "";
    char const* user = "";
    char const* password = "";
    char const* host = "";
    int port = 0;
    char const* document = "/";
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The cut at 40
// characters keeps the rows with 257-character parts readable.
void PrintTo(ParseRow const& row, std::ostream* out) {
    *out << std::string(row.text).substr(0, 40);
}

// 256 characters is the longest user name that fits and 257 is one too many. Rows keep bare
// pointers into these strings, so they are objects with static lifetime and not temporaries.
std::string const k256(256, 'u');
std::string const k257(257, 'u');

class ParseURL : public testing::TestWithParam<ParseRow> {};

TEST_P(ParseURL, GivesTheFieldsOrTheUrlError) {
    ParseRow const& row = GetParam();
    // The error state is global and this fixture has no SetUp, so a message left by an earlier row
    // could otherwise pass for this one's.
    fetchtest::clearError();
    FetchURLPtr const url = fetchParseURL(row.text);
    if (row.code != 0) {
        EXPECT_EQ(url, nullptr);
        EXPECT_EQ(fetchLastErrCode, FetchErr::BadUrl);
        EXPECT_STREQ(fetchLastErrString, row.code == 3 ? "Invalid server port" : "Malformed URL");
        return;
    }
    ASSERT_NE(url, nullptr) << fetchtest::lastError();
    EXPECT_STREQ(url->scheme, row.scheme);
    EXPECT_STREQ(url->user, row.user);
    EXPECT_STREQ(url->password, row.password);
    EXPECT_STREQ(url->host, row.host);
    EXPECT_EQ(url->port, row.port);
    EXPECT_EQ(url->document, row.document);
    // Parsing sets no range: offset and length stay zero for whoever makes the request to fill in.
    EXPECT_EQ(url->offset, 0u);
    EXPECT_EQ(url->length, 0u);
}

// The pair of users pins the limit from both sides: 257 characters must fail and 256 must come
// back whole. The host is likewise one past 256, and the scheme has 17 letters.
std::string const kLongUser = "ftp://" + k257 + "@h/";
std::string const kFullUser = "ftp://" + k256 + "@h/";
std::string const kLongHost = "http://" + std::string(257, 'h') + "/";
std::string const kLongScheme = std::string(17, 's') + "://h/";

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseURL,
    testing::Values(
        ParseRow{.text = "ftp://u:p@h:2121/a/b.zip",
                 .code = 0,
                 .scheme = "ftp",
                 .user = "u",
                 .password = "p",
                 .host = "h",
                 .port = 2121,
                 .document = "/a/b.zip"},
        ParseRow{.text = "http://h", .code = 0, .scheme = "http", .host = "h"},
        ParseRow{.text = "http://h:/x", .code = 0, .scheme = "http", .host = "h", .document = "/x"},
        ParseRow{.text = "http://h:8x/", .code = 3},
        ParseRow{.text = "http:/x", .code = 0, .scheme = "http", .document = "/x"},
        ParseRow{.text = "file.zip", .code = 0, .document = "file.zip"},
        ParseRow{.text = "./rel/f", .code = 0, .document = "./rel/f"},
        ParseRow{.text = "h/x", .code = 0, .host = "h", .document = "/x"},
        ParseRow{.text = "ftp://u:a:b@h/",
                 .code = 0,
                 .scheme = "ftp",
                 .user = "u",
                 .password = "a",
                 .host = "h"},
        ParseRow{.text = "ftp://@h/x", .code = 0, .scheme = "ftp", .host = "h", .document = "/x"},
        ParseRow{
            .text = "http://h:65535/", .code = 0, .scheme = "http", .host = "h", .port = 65535},
        // Ports beyond 16 bits and signs are refused, not wrapped.
        ParseRow{.text = "http://h:99999/", .code = 3}, ParseRow{.text = "http://h:-1/", .code = 3},
        ParseRow{.text = "http://h:99999999999999999999/", .code = 3},
        // A part too long for its field is an error, never cut.
        ParseRow{.text = kLongUser.c_str(), .code = 1},
        ParseRow{.text = kFullUser.c_str(),
                 .code = 0,
                 .scheme = "ftp",
                 .user = k256.c_str(),
                 .host = "h"},
        ParseRow{.text = kLongHost.c_str(), .code = 1},
        ParseRow{.text = kLongScheme.c_str(), .code = 1}));

TEST(ParseURLText, ANulInAPartIsRefusedAndOneInTheDocumentIsKeptForTheLineCheck) {
    // The lengths are spelled out because a view made from the bare literal would end at the NUL.
    // The user is a C string, so a NUL inside it would silently shorten it.
    EXPECT_EQ(fetchParseURL(std::string_view("ftp://u\0x@h/", 12)), nullptr);
    FetchURLPtr const url = fetchParseURL(std::string_view("ftp://h/a\0b", 11));
    ASSERT_NE(url, nullptr);
    // The document is a counted string and keeps all four characters: slash, a, NUL and b. It is
    // fetchCheckURLLines that turns it down, so a caller has to run that check before putting the
    // document on a protocol line.
    EXPECT_EQ(url->document.size(), 4u);
    EXPECT_FALSE(fetchCheckURLLines(*url));
    EXPECT_STREQ(fetchLastErrString, "Malformed URL");
}

// A null scheme fails, and so does having neither host nor document. The port rows sit on both
// sides of the valid range: -1 and 65536 fail, 65535 passes.
TEST(MakeURL, ChecksItsPartsAndDefaultsTheDocument) {
    struct Row {
        char const* scheme;
        char const* host;
        int port;
        char const* document;
        char const* user;
        int code;
    };
    Row const rows[] = {
        {.scheme = nullptr, .host = "h", .port = 0, .document = "/", .user = nullptr, .code = 1},
        {.scheme = "ftp",
         .host = nullptr,
         .port = 0,
         .document = nullptr,
         .user = nullptr,
         .code = 1},
        {.scheme = "ftp",
         .host = "h",
         .port = 65536,
         .document = nullptr,
         .user = nullptr,
         .code = 3},
        {.scheme = "ftp", .host = "h", .port = -1, .document = nullptr, .user = nullptr, .code = 3},
        {.scheme = "ftp",
         .host = "h",
         .port = 0,
         .document = nullptr,
         .user = k257.c_str(),
         .code = 1},
        {.scheme = "ftp", .host = "h", .port = 65535, .document = nullptr, .user = "u", .code = 0},
    };
    for (Row const& row : rows) {
        FetchURLPtr const url =
            fetchMakeURL(row.scheme, row.host, row.port, row.document, row.user, "pw");
        if (row.code != 0) {
            EXPECT_EQ(url, nullptr) << row.port;
            EXPECT_STREQ(fetchLastErrString,
                         row.code == 3 ? "Invalid server port" : "Malformed URL");
            continue;
        }
        ASSERT_NE(url, nullptr);
        // Only the last row gets this far, so the expected values are written out. A second row
        // with code 0 would need them moved into the table.
        EXPECT_EQ(url->port, 65535);
        EXPECT_EQ(url->document, "/");
        EXPECT_STREQ(url->user, "u");
        EXPECT_STREQ(url->password, "pw");
    }
}

// Zero means that no default is known. Scheme names match in either case, and "https" has no
// default proxy port.
TEST(DefaultPorts, ComeFromTheServicesOrTheBuiltInNames) {
    EXPECT_EQ(_fetch_default_port("ftp"), 21);
    EXPECT_EQ(_fetch_default_port("http"), 80);
    EXPECT_EQ(_fetch_default_port("FTP"), 21);
    EXPECT_EQ(_fetch_default_port("nosuchscheme"), 0);
    EXPECT_EQ(_fetch_default_proxy_port("HTTP"), 80);
    EXPECT_EQ(_fetch_default_proxy_port("https"), 0);
}

TEST(LineCheck, RefusesCrLfAndNulInEveryPart) {
    EXPECT_TRUE(fetchIsLineSafe("a b/c"));
    for (std::string_view bad :
         {std::string_view("a\rb"), std::string_view("a\nb"), std::string_view("a\0b", 3)})
        EXPECT_FALSE(fetchIsLineSafe(bad));
    FetchURL url;
    std::strcpy(url.host, "h");
    EXPECT_TRUE(fetchCheckURLLines(url));
    // In a line protocol the CR LF would end the password's command and make "DELE x" a command of
    // its own.
    std::strcpy(url.password, "p\r\nDELE x");
    EXPECT_FALSE(fetchCheckURLLines(url));
    // The password is emptied first, so that the last refusal can come only from the document.
    url.password[0] = '\0';
    url.document = "/a\nb";
    EXPECT_FALSE(fetchCheckURLLines(url));
}

TEST(ErrorState, TablesAndErrnoGiveCategoryAndText) {
    _fetch_seterr(kUrlErrors, FetchUrlErr::BadScheme);
    EXPECT_EQ(fetchLastErrCode, FetchErr::BadUrl);
    EXPECT_STREQ(fetchLastErrString, "Invalid URL scheme");
    // No table row has the number 42, so the table's fallback supplies both category and text.
    _fetch_seterr(kUrlErrors, 42);
    EXPECT_EQ(fetchLastErrCode, FetchErr::Unknown);
    EXPECT_STREQ(fetchLastErrString, "Unknown parser error");
    _fetch_seterr(kResolverErrors, EAI_AGAIN);
    EXPECT_EQ(fetchLastErrCode, FetchErr::Temporary);
    struct Row {
        int number;
        int category;
    };
    for (Row const row : {Row{ETIMEDOUT, FetchErr::Timeout}, Row{ECONNREFUSED, FetchErr::Down},
                          Row{ECONNRESET, FetchErr::Aborted}, Row{ENOENT, FetchErr::Unavailable},
                          Row{EPIPE, FetchErr::Unknown}, Row{0, FetchErr::Ok}}) {
        // _fetch_syserr takes no argument and works from errno, so nothing that might change errno
        // may come between the two lines. EPIPE has no category of its own and gives Unknown; zero
        // gives Ok.
        errno = row.number;
        _fetch_syserr();
        EXPECT_EQ(fetchLastErrCode, row.category) << row.number;
        EXPECT_STREQ(fetchLastErrString, std::strerror(row.number));
    }
}

TEST(URLRecord, WipesUserAndPasswordWhenItGoes) {
    // The record is built in a plain array so that its bytes can still be looked at after the
    // destructor has run. The array has automatic storage, so the explicit destructor call is the
    // only cleanup and nothing must delete the pointer.
    alignas(FetchURL) unsigned char storage[sizeof(FetchURL)];
    auto* const url = new (storage) FetchURL;
    std::strcpy(url->user, "someone");
    std::strcpy(url->password, "hunter2-secret");
    url->~FetchURL();
    // The search covers the whole record, not just the password field, and so would also find a
    // copy elsewhere in it. Seven is the length of both search words.
    EXPECT_EQ(::memmem(storage, sizeof storage, "hunter2", 7), nullptr);
    EXPECT_EQ(::memmem(storage, sizeof storage, "someone", 7), nullptr);
}

// One netrc text with the outcome of looking up "files.example" in it: result 0 when an entry was
// used, -1 when none was. User and password default to empty, so a row that leaves them out
// demands that the lookup did not fill them. The text is an owned string because one row joins it
// together at run time.
struct NetrcRow {
    char const* name;
    std::string text;
    NetrcDefault useDefault = NetrcDefault::Use;
    bool passwordsAllowed = true;
    int result = 0;
    std::string user = {};
    std::string password = {};
};

void PrintTo(NetrcRow const& row, std::ostream* out) {
    *out << row.name;
}

class NetrcLookup : public testing::TestWithParam<NetrcRow> {};

TEST_P(NetrcLookup, SelectsTheEntryAndItsFields) {
    NetrcRow const& row = GetParam();
    FetchURL url;
    std::strcpy(url.host, "files.example");
    EXPECT_EQ(fetchNetrcLookup(row.text, url, row.useDefault, row.passwordsAllowed), row.result);
    // Compared for failing rows too: a lookup that returns -1 must leave the credentials empty.
    EXPECT_EQ(url.user, row.user);
    EXPECT_EQ(url.password, row.password);
}

// Host names match without regard to case but keywords do not, so "MACHINE" starts no entry. In
// EntryEndsAtTheNextMachine the value of "account" is passed over and "password q" belongs to
// machine n, so only the login "u" is taken. An overlong login is not a failure: the result stays
// 0, the user is left empty and the password after it is still read. A keyword with no value at
// the end of the text gives -1.
INSTANTIATE_TEST_SUITE_P(
    Files, NetrcLookup,
    testing::Values(
        NetrcRow{.name = "DefaultServesOtherHosts",
                 .text = "machine other login a\ndefault login b password c\n",
                 .user = "b",
                 .password = "c"},
        // A host the user did not name gets nothing from "default".
        NetrcRow{.name = "DefaultSkippedForRedirectTargets",
                 .text = "machine other login a\ndefault login b password c\n",
                 .useDefault = NetrcDefault::Skip,
                 .result = -1},
        NetrcRow{.name = "MachineMatchesWithoutCase",
                 .text = "machine FILES.Example login x password y",
                 .user = "x",
                 .password = "y"},
        NetrcRow{.name = "EntryEndsAtTheNextMachine",
                 .text = "machine files.example login u account acct\nmachine n password q",
                 .user = "u"},
        NetrcRow{
            .name = "KeywordsKeepTheirCase", .text = "MACHINE files.example LOGIN u", .result = -1},
        NetrcRow{
            .name = "MissingValueAtTheEnd", .text = "machine files.example login", .result = -1},
        NetrcRow{.name = "LoginTooLongIsLeftEmpty",
                 .text = "machine files.example login " + k257 + " password p",
                 .password = "p"},
        // A file others can read gives logins, never passwords.
        NetrcRow{.name = "ReadableByOthersGivesNoPassword",
                 .text = "machine files.example login u password p",
                 .passwordsAllowed = false,
                 .user = "u"}),
    [](testing::TestParamInfo<NetrcRow> const& info) { return std::string(info.param.name); });

class NetrcFile : public testing::Test {
  protected:
    // The temporary stream closes at the end of its statement, so the text is on disk before
    // chmod. Setting the mode explicitly keeps the umask from altering it. A second call truncates
    // and rewrites the file.
    void write(mode_t mode) {
        std::string const path = folder.path(".netrc");
        std::ofstream(path) << "machine files.example login u password p\n";
        chmod(path.c_str(), mode);
    }
    // The order matters: `home` is built from folder.root, so the folder has to come first, and as
    // members go in reverse, HOME is restored before the folder is destroyed. NETRC is unset so
    // that the file in HOME is the one looked up.
    testsupport::TempFolder folder{"velborc-netrc-"};
    testsupport::ScopedEnv home{"HOME", folder.root};
    testsupport::ScopedEnv named{"NETRC", nullptr};
};

TEST_F(NetrcFile, PrivateFileInHomeGivesLoginAndPassword) {
    write(0600);
    FetchURL url;
    std::strcpy(url.host, "files.example");
    EXPECT_EQ(_fetch_netrc_auth(url), 0);
    EXPECT_STREQ(url.user, "u");
    EXPECT_STREQ(url.password, "p");
}

TEST_F(NetrcFile, TheFilesTextIsWipedWhenTheReaderIsDone) {
    write(0600);
    FetchURL url;
    std::strcpy(url.host, "files.example");
    // Starts recording just before the lookup, and its constructor drops blocks seen earlier, so
    // the count covers this one call.
    fetchtest::WipedBlocks const wiped;
    EXPECT_EQ(_fetch_netrc_auth(url), 0);
    // Must spell the same text as write() does, since the block is recognised by its size, 41
    // bytes. count also fails the test if a recorded block of another size still holds "password
    // p".
    size_t const fileSize = std::strlen("machine files.example login u password p\n");
    EXPECT_EQ(wiped.count(fileSize, "password p"), 1u);
}

TEST_F(NetrcFile, FileOthersCanReadGivesNoPasswordAndWarns) {
    // One mode opens the file to the group and the other to everyone else; either is enough to
    // withhold the password. The lookup still succeeds with the login, and stderr is captured
    // afresh each time so that both modes have to warn.
    for (mode_t const mode : {0640, 0604}) {
        write(mode);
        FetchURL url;
        std::strcpy(url.host, "files.example");
        testing::internal::CaptureStderr();
        EXPECT_EQ(_fetch_netrc_auth(url), 0);
        std::string const warning = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(url.user, "u");
        EXPECT_STREQ(url.password, "");
        EXPECT_NE(warning.find("passwords are not used"), std::string::npos) << warning;
    }
}

TEST_F(NetrcFile, NetrcNamesTheFileAndTooLongANameIsRefused) {
    // write() is not called, so HOME holds no .netrc and the login "d" can have come only from the
    // file that NETRC names.
    std::string const other = folder.path("other");
    std::ofstream(other) << "default login d password e\n";
    chmod(other.c_str(), 0600);
    FetchURL url;
    {
        testsupport::ScopedEnv set("NETRC", other);
        EXPECT_EQ(_fetch_netrc_auth(url), 0);
        EXPECT_STREQ(url.user, "d");
    }
    testsupport::ScopedEnv tooLong("NETRC", std::string(1024, 'n'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(_fetch_netrc_auth(url), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("longer than PATH_MAX"),
              std::string::npos);
}

}  // namespace
