// The HTTP client against scripted peers: the request's lines in order,
// proxies, Basic authorisation and its retry, redirects and where they
// may lead, the status line, lengths and ranges, chunked bodies and the
// body limit, and one deadline for the reply's head.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fetch/HttpClient.h"
#include "fetch/HttpReply.h"
#include "tests/fetch/FetchServers.h"
#include "tests/support/ScopedSettings.h"

namespace {

using fetchtest::ScriptedPeer;
using testsupport::ScopedEnv;
using Reply = ScriptedPeer::Reply;

// Each line in headers must bring its own CR LF, because the empty line that ends the head follows
// directly. The length is counted from body; a test that needs a wrong or absent length goes
// through raw().
Reply ok(std::string const& body, std::string const& headers = "") {
    return {{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
             headers + "\r\n" + body}};
}
Reply raw(std::string const& text) {
    return {{text}};
}
Reply redirect(int status, std::string const& location) {
    return {{"HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
             "\r\nContent-Length: 0\r\n\r\n"}};
}

class HttpClient : public testing::Test {
  protected:
    void SetUp() override { fetchtest::clearError(); }

    FetchURLPtr url(ScriptedPeer const& peer, std::string const& document,
                    char const* user = nullptr, char const* password = nullptr) {
        return fetchMakeURL("http", "127.0.0.1", peer.port, document.c_str(), user, password);
    }
    // Small reads cross every chunk boundary.
    static std::string readAll(FetchStreamPtr& stream) {
        return fetchtest::readAll(stream.get(), 3);
    }
    // The default flag d asks for a direct connection, as in libfetch, so proxy settings have no
    // say. The proxy test passes an empty string instead.
    FetchStreamPtr get(FetchURL& target, char const* flags = "d", FetchURLStat* stat = nullptr,
                       uint32_t limit = kFetchAnswerLimit) {
        return fetchGetHTTP(target, stat, flags, nullptr, 0, nullptr, limit);
    }

    // The order of these members matters: environment is built from home.root, so the folder must
    // come first, and since members are destroyed in reverse it also outlives environment.
    testsupport::TempFolder home{"velborc-http-"};
    fetchtest::ClearedEnvironment environment{home.root};
    fetchtest::ScopedTimeout timeout{10};
};

TEST_F(HttpClient, APostSendsItsLinesInOrder) {
    ScriptedPeer peer({ok("stamp")});
    FetchURLPtr target = url(peer, "/tsa");
    std::string const body(100, 'q');
    FetchStreamPtr stream =
        fetchGetHTTP(*target, nullptr, "d", "Content-Type: application/timestamp-query", 100,
                     body.data(), kFetchAnswerLimit);
    ASSERT_NE(stream, nullptr) << fetchtest::lastError();
    EXPECT_EQ(readAll(stream), "stamp");
    EXPECT_EQ(funopen_close(std::move(stream)), 0);
    // The request is compared as a whole, so a header line that is added, dropped or moved fails
    // here.
    std::string const host = "127.0.0.1:" + std::to_string(peer.port);
    EXPECT_EQ(peer.requests().at(0), "POST /tsa HTTP/1.1\r\nHost: " + host +
                                         "\r\nUser-Agent: libQzFetch libfetch/2.0\r\n"
                                         "Connection: close\r\n"
                                         "Content-Type: application/timestamp-query\r\n"
                                         "Content-Length: 100\r\n\r\n" +
                                         body);
    // The reply's Content-Length is written back into the caller's URL: "stamp" has 5 characters.
    EXPECT_EQ(target->length, 5u);
}

TEST_F(HttpClient, AProxyGetsTheWholeUrlAndItsOwnCredentials) {
    ScriptedPeer peer({ok("via proxy")});
    // The peer plays the proxy and the client connects to it alone, so files.example need not
    // exist.
    ScopedEnv const set("HTTP_PROXY", "http://pu:pp@127.0.0.1:" + std::to_string(peer.port));
    FetchURLPtr target = fetchMakeURL("http", "files.example", 8080, "/x", nullptr, nullptr);
    FetchStreamPtr stream = get(*target, "");
    ASSERT_NE(stream, nullptr) << fetchtest::lastError();
    std::string const request = peer.requests().at(0);
    // Through a proxy the request line holds the absolute URL, while Host still names the origin.
    // cHU6cHA= is Base64 for pu:pp, taken from the proxy's URL; the target has no credentials of
    // its own.
    EXPECT_TRUE(
        request.starts_with("GET http://files.example:8080/x HTTP/1.1\r\n"
                            "Host: files.example:8080\r\n"
                            "Proxy-Authorization: Basic cHU6cHA=\r\n"))
        << request;
}

TEST_F(HttpClient, CredentialsInTheUrlGoOutOnTheFirstRequest) {
    ScriptedPeer peer({ok("in")});
    FetchURLPtr target = url(peer, "/", "u", "p");
    FetchStreamPtr stream = get(*target);
    ASSERT_NE(stream, nullptr);
    // dTpw is Base64 for u:p. It is already in the first request, so the client does not wait for
    // a 401 before it uses credentials from the URL.
    EXPECT_NE(peer.requests().at(0).find("\r\nAuthorization: Basic dTpw\r\n"), std::string::npos);
}

TEST_F(HttpClient, TheCredentialsAndTheirBase64AreWiped) {
    ScriptedPeer peer({ok("in")});
    FetchURLPtr target = url(peer, "/", "someone", "s3cret-pass");
    // Watching starts once the URL is made, so making it cannot add to the counts. They are read
    // while the stream is still open, which ties the wiping to the request and not to the closing
    // of the stream.
    fetchtest::WipedBlocks const wiped;
    FetchStreamPtr stream = get(*target);
    ASSERT_NE(stream, nullptr);
    // "someone:s3cret-pass" and its 28 characters of Base64 with the NUL.
    EXPECT_EQ(wiped.count(19, "s3cret"), 1u);
    // The text searched for is the 26 characters ahead of the two equals signs that pad 19 bytes
    // to 28 characters.
    EXPECT_EQ(wiped.count(29, "c29tZW9uZTpzM2NyZXQtcGFzcw"), 1u);
}

TEST_F(HttpClient, A401IsRetriedOnceWithTheCredentialsOfTheEnvironment) {
    Reply const denied = raw("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n");
    {
        ScriptedPeer peer({denied});
        FetchURLPtr target = url(peer, "/a");
        // With no credentials to be found the client still makes its second pass, and only then
        // reports the refusal.
        EXPECT_EQ(get(*target), nullptr);
        EXPECT_EQ(fetchLastErrCode, FetchErr::Auth);
        EXPECT_STREQ(fetchLastErrString, "Unauthorized");
        // The second pass connected again and sent its first lines.
        ASSERT_EQ(peer.requests(2).size(), 2u);
        EXPECT_TRUE(peer.requests()[1].starts_with("GET /a HTTP/1.1\r\nHost: 127.0.0.1:"));
    }
    // The fields are the scheme, the realm, the user and the password. The password is the rest of
    // the text with its colons, here p:q, so dTpwOnE= below is Base64 for u:p:q. The 401 names no
    // realm, and the credentials are used all the same.
    ScopedEnv const set("HTTP_AUTH", "basic:realm:u:p:q");
    ScriptedPeer peer({denied, ok("welcome")});
    FetchURLPtr target = url(peer, "/a");
    FetchStreamPtr stream = get(*target);
    ASSERT_NE(stream, nullptr) << fetchtest::lastError();
    EXPECT_EQ(readAll(stream), "welcome");
    // Unlike credentials in the URL, those of the environment wait for a 401, so the first request
    // must go out without them.
    EXPECT_EQ(peer.requests().at(0).find("Authorization"), std::string::npos);
    EXPECT_NE(peer.requests().at(1).find("Authorization: Basic dTpwOnE=\r\n"), std::string::npos);
}

TEST_F(HttpClient, RedirectsEndAfterFivePassesOrAtOnceWithA) {
    {
        // The one scripted reply answers each connection, so following /again would never end by
        // itself. The five requests are the first one and four followed redirects; the fifth 302
        // becomes the error.
        ScriptedPeer peer({redirect(302, "/again")});
        FetchURLPtr target = url(peer, "/");
        EXPECT_EQ(get(*target), nullptr);
        EXPECT_EQ(fetchLastErrCode, FetchErr::Moved);
        EXPECT_STREQ(fetchLastErrString, "Moved Temporarily");
        EXPECT_EQ(peer.requests().size(), 5u);
    }
    ScriptedPeer peer({redirect(301, "/again")});
    FetchURLPtr target = url(peer, "/");
    // With A the first redirect is already the error, so /again is never asked for. The message
    // follows the status: 301 is permanent, the 302 above temporary.
    EXPECT_EQ(get(*target, "dA"), nullptr);
    EXPECT_STREQ(fetchLastErrString, "Moved Permanently");
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(HttpClient, ARedirectOnTheSameServerKeepsTheCredentials) {
    ScriptedPeer peer({redirect(302, "/other"), ok("there")});
    FetchURLPtr target = url(peer, "/first", "u", "p");
    FetchStreamPtr stream = get(*target);
    ASSERT_NE(stream, nullptr) << fetchtest::lastError();
    EXPECT_EQ(readAll(stream), "there");
    ASSERT_EQ(peer.requests().size(), 2u);
    // A Location that is only a path keeps the host and port of the request before it, so the
    // credentials may go along.
    EXPECT_TRUE(peer.requests()[1].starts_with("GET /other HTTP/1.1\r\n"));
    EXPECT_NE(peer.requests()[1].find("Authorization: Basic dTpw"), std::string::npos);
}

TEST_F(HttpClient, ARedirectToAnotherServerCarriesNoCredentials) {
    ScriptedPeer other({raw("HTTP/1.1 401 Unauthorized\r\n\r\n")});
    ScopedEnv const set("HTTP_AUTH", "basic:r:envuser:envpass");
    ScriptedPeer peer({redirect(302, "http://127.0.0.1:" + std::to_string(other.port) + "/x")});
    FetchURLPtr target = url(peer, "/", "u", "p");
    EXPECT_EQ(get(*target), nullptr);
    EXPECT_EQ(fetchLastErrCode, FetchErr::Auth);
    // Neither the URL's nor the environment's credentials went there.
    EXPECT_EQ(other.requests(2).size(), 2u);
    for (std::string const& request : other.requests())
        EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
}

TEST_F(HttpClient, ARedirectToAnotherSchemeIsRefused) {
    // The scheme itself must stay the same: even https on the same host is refused.
    for (char const* location : {"ftp://127.0.0.1/file", "https://127.0.0.1/file"}) {
        ScriptedPeer peer({redirect(302, location)});
        FetchURLPtr target = url(peer, "/");
        EXPECT_EQ(get(*target), nullptr) << location;
        EXPECT_EQ(fetchLastErrCode, FetchErr::BadUrl) << location;
        EXPECT_STREQ(fetchLastErrString, "Invalid URL scheme");
        EXPECT_EQ(peer.requests().size(), 1u);
    }
}

TEST_F(HttpClient, A307IsFollowedWithOrWithoutVerbosity) {
    for (char const* flags : {"d", "dv"}) {
        ScriptedPeer peer({redirect(307, "/next"), ok("followed")});
        FetchURLPtr target = url(peer, "/");
        testing::internal::CaptureStderr();
        FetchStreamPtr stream = get(*target, flags);
        // The capture ends before the assertion, which returns from the test on failure and would
        // leave stderr redirected.
        std::string const said = testing::internal::GetCapturedStderr();
        ASSERT_NE(stream, nullptr) << flags << fetchtest::lastError();
        EXPECT_EQ(readAll(stream), "followed");
        // For "d" flags[1] is the terminating NUL, so the comparison is valid and false: the
        // redirect is followed both times, but announced only with v.
        EXPECT_EQ(said.find("307 redirect to /next") != std::string::npos, flags[1] == 'v') << said;
    }
}

TEST_F(HttpClient, SchemesWithoutAPortOrClientFailWithTheirError) {
    struct Row {
        char const* text;
        int category;
    };
    // fetchParseURL accepts both texts, so the refusal has to come from the client. The first has
    // no port, the second names one, and neither gets as far as a connection error.
    for (Row const row : {Row{"nosuch://127.0.0.1/x", FetchErr::BadUrl},
                          Row{"FTP://127.0.0.1:1/x", FetchErr::BadUrl}}) {
        FetchURLPtr target = fetchParseURL(row.text);
        ASSERT_NE(target, nullptr);
        // Parsing comes before this, so the category checked below can only be set by the call
        // under test.
        fetchtest::clearError();
        EXPECT_EQ(get(*target), nullptr) << row.text;
        EXPECT_EQ(fetchLastErrCode, row.category) << row.text << " " << fetchtest::lastError();
    }
    // A peer that listens on the port rules out a refused connection as the reason for the
    // failure.
    ScriptedPeer peer({ok("never")});
    FetchURLPtr secure = fetchMakeURL("https", "127.0.0.1", peer.port, "/", nullptr, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get(*secure), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("SSL support disabled"),
              std::string::npos);
    EXPECT_EQ(fetchLastErrCode, FetchErr::Unavailable);
}

TEST_F(HttpClient, CrOrLfInTheDocumentIsRefusedBeforeAnythingIsSent) {
    ScriptedPeer peer({ok("x")});
    // Sent as it stands, this path would end the request line early and add a header line of its
    // own.
    FetchURLPtr target = url(peer, "/a\r\nX-Injected: 1");
    EXPECT_EQ(get(*target), nullptr);
    EXPECT_EQ(fetchLastErrCode, FetchErr::BadUrl);
    EXPECT_TRUE(peer.requests().empty());
}

// Replies whose head or body the client must judge.
struct ReplyRow {
    char const* name;
    std::string reply;
    uint32_t limit = kFetchAnswerLimit;
    // When false, the call itself must fail with category, and body and size are not looked at.
    bool opens = true;
    int category = FetchErr::Ok;  // of the failure, when there is one
    std::string body = "";        // what reading gives; "<failed>" marks a failing read
    // The total that the reply tells, or -1 where it tells none, as with chunks or a body that
    // runs until the connection ends.
    int32_t size = -1;
};

// GoogleTest finds this function by the type of the parameter and prints the name; without it a
// failing case would show the raw bytes of the row.
void PrintTo(ReplyRow const& row, std::ostream* out) {
    *out << row.name;
}

class HttpReplies : public HttpClient, public testing::WithParamInterface<ReplyRow> {};

TEST_P(HttpReplies, GiveTheBodyOrTheError) {
    ReplyRow const& row = GetParam();
    ScriptedPeer peer({raw(row.reply)});
    FetchURLPtr target = url(peer, "/");
    FetchURLStat stat;
    FetchStreamPtr stream = get(*target, "d", &stat, row.limit);
    if (!row.opens) {
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(fetchLastErrCode, row.category) << fetchtest::lastError();
        return;
    }
    ASSERT_NE(stream, nullptr) << fetchtest::lastError();
    EXPECT_EQ(stat.size, row.size);
    EXPECT_EQ(readAll(stream), row.body);
    if (row.body.ends_with("<failed>")) {
        EXPECT_EQ(fetchLastErrCode, row.category) << fetchtest::lastError();
        // The failure is remembered by the stream, so a later read must not go on behind the
        // broken place. The null buffer fits a call that may store nothing.
        EXPECT_EQ(funopen_read(nullptr, 1, 1, stream.get()), -1);  // and stays failed
    }
}

// Rows append chunks: a hexadecimal size, CR LF, the data, CR LF, and a size of 0 at the end. In
// Chunks5And3 the extension after the semicolon is skipped and 5 + 3 = 8 bytes come out. A bad
// size line gives no byte at all, while a missing CR LF shows only after its chunk, so abcde is
// still delivered. ChunkCutShort promises 9 bytes and has 3: an early end is Aborted, malformed
// framing is Protocol.
std::string const kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// A chunk's size is known ahead: under a limit of 12, 8 bytes pass and the next 8 would make 16,
// so reading fails after 8. A plain body without a length gives 12 bytes and then fails, and a
// Content-Length of 13 fails the call itself. A range must match the length and reach the end:
// 10-19/20 is 10 bytes up to the last one, with 20 as the size; 0-9/20 stops short, and 0-4 is 5
// bytes against a length of 10.
INSTANTIATE_TEST_SUITE_P(
    Heads, HttpReplies,
    testing::Values(
        ReplyRow{.name = "Chunks5And3",
                 .reply = kChunked + "5\r\nabcde\r\n3;x=y\r\nfgh\r\n0\r\n\r\n",
                 .body = "abcdefgh"},
        ReplyRow{.name = "ChunkWithoutCrLf",
                 .reply = kChunked + "5\r\nabcdeXX3\r\nfgh\r\n0\r\n\r\n",
                 .category = FetchErr::Protocol,
                 .body = "abcde<failed>"},
        ReplyRow{.name = "ChunkSizeNotHex",
                 .reply = kChunked + "5g\r\nabcde\r\n0\r\n\r\n",
                 .category = FetchErr::Protocol,
                 .body = "<failed>"},
        ReplyRow{.name = "ChunkSizeBeyond64Bits",
                 .reply = kChunked + "11111111111111111\r\nab\r\n",
                 .category = FetchErr::Protocol,
                 .body = "<failed>"},
        ReplyRow{.name = "ChunksPastTheLimit",
                 .reply = kChunked + "8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n",
                 .limit = 12,
                 .category = FetchErr::Protocol,
                 .body = "12345678<failed>"},
        ReplyRow{.name = "ChunkCutShort",
                 .reply = kChunked + "9\r\nabc",
                 .category = FetchErr::Aborted,
                 .body = "abc<failed>"},
        ReplyRow{.name = "LengthAndRangeToTheEnd",
                 .reply = "HTTP/1.1 206 Partial\r\nContent-Length: 10\r\nContent-Range: bytes "
                          "10-19/20\r\n\r\n0123456789",
                 .body = "0123456789",
                 .size = 20},
        ReplyRow{.name = "RangeShortOfTheEnd",
                 .reply = "HTTP/1.1 206 Partial\r\nContent-Length: 10\r\nContent-Range: bytes "
                          "0-9/20\r\n\r\n0123456789",
                 .opens = false,
                 .category = FetchErr::Protocol},
        ReplyRow{.name = "RangeAndLengthDisagree",
                 .reply = "HTTP/1.1 206 Partial\r\nContent-Length: 10\r\nContent-Range: bytes "
                          "0-4/20\r\n\r\n01234",
                 .opens = false,
                 .category = FetchErr::Protocol},
        ReplyRow{.name = "Version12",
                 .reply = "HTTP/1.2 200 OK\r\n\r\n",
                 .opens = false,
                 .category = FetchErr::Protocol},
        ReplyRow{.name = "BareStatus",
                 .reply = "HTTP 200\r\nContent-Length: 2\r\n\r\nok",
                 .body = "ok",
                 .size = 2},
        ReplyRow{.name = "NearMissHeaderIgnored",
                 .reply = "HTTP/1.1 200 OK\r\nContent-Lenght: 2\r\n\r\nwhole",
                 .body = "whole"},
        ReplyRow{.name = "LengthPastTheLimit",
                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n",
                 .limit = 12,
                 .opens = false,
                 .category = FetchErr::Protocol},
        ReplyRow{.name = "LengthBeyond63Bits",
                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
                 .opens = false,
                 .category = FetchErr::Protocol},
        ReplyRow{.name = "PlainBodyPastTheLimit",
                 .reply = "HTTP/1.1 200 OK\r\n\r\n0123456789abcdef",
                 .limit = 12,
                 .category = FetchErr::Protocol,
                 .body = "0123456789ab<failed>"},
        ReplyRow{.name = "BodyShorterThanItsLength",
                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc",
                 .category = FetchErr::Aborted,
                 .body = "abc<failed>",
                 .size = 9},
        ReplyRow{.name = "BodyLongerThanItsLength",
                 .reply = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef",
                 .body = "abc",
                 .size = 3},
        ReplyRow{.name = "NotFound",
                 .reply = "HTTP/1.1 404 Not Found\r\n\r\n",
                 .opens = false,
                 .category = FetchErr::Unavailable},
        ReplyRow{.name = "ProxyAuthentication",
                 .reply = "HTTP/1.1 407 Proxy\r\n\r\n",
                 .opens = false,
                 .category = FetchErr::Auth},
        ReplyRow{.name = "RedirectWithoutLocation",
                 .reply = "HTTP/1.1 303 See Other\r\n\r\n",
                 .opens = false,
                 .category = FetchErr::Moved},
        ReplyRow{.name = "HeadLineTooLong",
                 .reply = "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x') + "\r\n\r\n",
                 .opens = false,
                 .category = FetchErr::Protocol}));

TEST_F(HttpClient, LastModifiedGivesTheTimes) {
    ScriptedPeer peer({ok("d", "Last-Modified: Tue, 15 Nov 1994 08:12:31 GMT\r\n")});
    FetchURLPtr target = url(peer, "/");
    FetchURLStat stat;
    FetchStreamPtr stream = get(*target, "d", &stat);
    ASSERT_NE(stream, nullptr);
    // This is 1994-11-15 08:12:31 UTC. The reply tells no time of access, so atime repeats mtime.
    EXPECT_EQ(stat.mtime, 784887151);
    EXPECT_EQ(stat.atime, 784887151);
}

TEST_F(HttpClient, A416AtTheEndOfTheFileIsAnEmptyAnswer) {
    ScriptedPeer peer({raw("HTTP/1.1 416 Range\r\nContent-Range: bytes */20\r\n\r\n")});
    FetchURLPtr target = url(peer, "/");
    // The file has 20 bytes and the request starts at byte 20, so nothing is left to send. The 416
    // then means that the caller has it all, and the client opens an empty stream where another
    // error status would give none.
    target->offset = 20;
    FetchStreamPtr stream = get(*target);
    ASSERT_NE(stream, nullptr) << fetchtest::lastError();
    EXPECT_NE(peer.requests().at(0).find("Range: bytes=20-\r\n"), std::string::npos);
    EXPECT_EQ(readAll(stream), "");
    EXPECT_EQ(target->offset, 20u);
}

TEST_F(HttpClient, AHeadDrippingInTimesOutOnItsOneDeadline) {
    Reply drip;
    drip.pieces.push_back("HTTP/1.1 200 OK\r\n");
    // Forty pieces 100 ms apart keep the head unfinished for about four seconds. No single pause
    // comes near the timeout of one second, so a timeout that started afresh with each read would
    // never fire.
    for (int i = 0; i < 40; ++i)
        drip.pieces.push_back("X");
    drip.pauseMs = 100;
    ScriptedPeer peer({drip});
    fetchTimeout = 1;
    FetchURLPtr target = url(peer, "/");
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(get(*target), nullptr);
    EXPECT_EQ(fetchLastErrCode, FetchErr::Timeout) << fetchtest::lastError();
    // The bound lies between the one second allowed and the four that the dripping lasts, with
    // room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

// Digits may be in either case: 1aF is 256 + 160 + 15 = 431. Sixteen of them fill 64 bits exactly.
// The line must have its CR LF and no leading space, so a size cut off in transit is not taken for
// a shorter one.
TEST(HttpParsers, ChunkSizesAndStatusLines) {
    uint64_t size = 0;
    EXPECT_TRUE(qzfetch::httpParseChunkSize("1aF\r\n", size));
    EXPECT_EQ(size, 0x1AFu);
    EXPECT_TRUE(qzfetch::httpParseChunkSize("ffffffffffffffff\r\n", size));
    EXPECT_FALSE(qzfetch::httpParseChunkSize("1", size));
    EXPECT_FALSE(qzfetch::httpParseChunkSize(" 1\r\n", size));
    EXPECT_EQ(qzfetch::httpParseStatusLine("HTTP/1.0 404 Not Found\r\n"), 404);
    // The status has exactly three digits: 2000 is not read as 200 with something after it.
    EXPECT_EQ(qzfetch::httpParseStatusLine("HTTP/1.1 2000"), -1);
    EXPECT_EQ(qzfetch::httpParseStatusLine("HTTPS/1.1 200"), -1);
}

}  // namespace
