// The HTTP client against python3's http.server, started by the test on
// 127.0.0.1: a table of replies (Content-Length, chunked, without length,
// short, redirects on the same and to another server, 404, too large,
// slow, dripping, authorisation) against what the client must give, and a
// POST and a HEAD.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "fetch/FetchConnection.h"
#include "fetch/HttpClient.h"
#include "tests/fetch/FetchServers.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ScopedSettings.h"

namespace {

using fetchtest::PythonServer;
using testsupport::ScopedEnv;

struct PeerRow {
    char const* name;
    std::string document;  // "{other}" stands for the second server's port
    char const* user = nullptr;
    char const* password = nullptr;
    // A row that leaves this out is judged by the client's usual limit for answers.
    uint32_t limit = kFetchAnswerLimit;
    // In seconds; it becomes fetchTimeout and also sets how long a failing call may take.
    int32_t timeout = 10;
    bool opens = true;
    int category = FetchErr::Ok;
    std::string body = "";  // "<failed>" at the end: the read fails there
    int32_t size = -1;
};

void PrintTo(PeerRow const& row, std::ostream* out) {
    *out << row.name;
}

std::string pattern(size_t n) {
    return testsupport::pattern(n);
}

class HttpPeerBase : public testing::Test {
  protected:
    // Runs once for each suite built on this class, since starting Python for each row would be
    // slow. Without http.server both pointers stay null.
    static void SetUpTestSuite() {
        if (!fetchtest::pythonHas("http.server")) return;
        first = std::make_unique<PythonServer>("http_server.py", std::vector<std::string>{});
        second = std::make_unique<PythonServer>("http_server.py", std::vector<std::string>{});
    }
    // The suites share the two static pointers, so each one ends its servers here before the next
    // starts its own pair.
    static void TearDownTestSuite() {
        first.reset();
        second.reset();
    }
    void SetUp() override {
        // The pointer is tested first because it is null when Python was not usable. The two are
        // created together, so second needs no test of its own.
        FETCH_REQUIRE_PEER(first && first->ready() && second->ready(), "python3 http.server");
        fetchtest::clearError();
    }

    FetchURLPtr url(std::string document, char const* user = nullptr,
                    char const* password = nullptr) {
        // The table is written before the servers run, so a row cannot know the port; it is filled
        // in here, where 7 is the length of the placeholder. Only its first occurrence is
        // replaced.
        size_t const at = document.find("{other}");
        if (at != std::string::npos) document.replace(at, 7, std::to_string(second->port));
        return fetchMakeURL("http", "127.0.0.1", first->port, document.c_str(), user, password);
    }

    static std::unique_ptr<PythonServer> first;
    static std::unique_ptr<PythonServer> second;
    testsupport::TempFolder home{"velborc-http-"};
    fetchtest::ClearedEnvironment environment{home.root};
    fetchtest::ScopedTimeout timeout{10};
};

std::unique_ptr<PythonServer> HttpPeerBase::first;
std::unique_ptr<PythonServer> HttpPeerBase::second;

class HttpPeer : public HttpPeerBase, public testing::WithParamInterface<PeerRow> {};

TEST_P(HttpPeer, ReplyGivesWhatTheClientMust) {
    PeerRow const& row = GetParam();
    fetchTimeout = row.timeout;
    FetchURLPtr target = url(row.document, row.user, row.password);
    FetchURLStat stat;
    auto const start = std::chrono::steady_clock::now();
    FetchStreamPtr stream = fetchGetHTTP(*target, &stat, "", nullptr, 0, nullptr, row.limit);
    if (!row.opens) {
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(fetchLastErrCode, row.category) << fetchtest::lastError();
        // A failure must also come in time: a row with a timeout of 1 has 3 seconds, one with the
        // default of 10 has 12. Without this bound a client that waited for the server to finish
        // could still pass with the right category.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(row.timeout + 2));
        return;
    }
    ASSERT_NE(stream, nullptr) << fetchtest::lastError();
    EXPECT_EQ(stat.size, row.size);
    std::string const body = fetchtest::readAll(stream.get());
    EXPECT_EQ(body.size(), row.body.size());
    // Bodies run to 600000 bytes, so they are compared without EXPECT_EQ, which would print both;
    // the sizes above and the first 300 characters have to tell what went wrong.
    EXPECT_TRUE(body == row.body) << body.substr(0, 300);
    if (body.ends_with("<failed>")) {
        EXPECT_EQ(fetchLastErrCode, row.category) << fetchtest::lastError();
    }
    // Closing succeeds even after a failed read: the read has already reported the error.
    EXPECT_EQ(funopen_close(std::move(stream)), 0);
}

// Kept as text because a row joins it with "1" to form a query, which then asks for 10485761
// bytes.
std::string const kMiB = "1048576";

// Chunked adds up to 5 + 3 + 70000 = 70008 bytes and tells no size. ShortBody announces 1000 and
// sends 400: the size stays 1000, and reading gives the 400 before it fails. In ChunksPastTheLimit
// the first 600000 bytes pass and the second chunk would make 1200000, so reading stops between
// chunks; a body without framing is cut at the very byte of its limit, 100000. A 503 is Temporary,
// because it may pass, where a 404 is Unavailable.
INSTANTIATE_TEST_SUITE_P(
    Replies, HttpPeer,
    testing::Values(
        PeerRow{.name = "ContentLength",
                .document = "/len?n=100000",
                .body = pattern(100000),
                .size = 100000},
        PeerRow{.name = "Chunked", .document = "/chunked?sizes=5,3,70000", .body = pattern(70008)},
        PeerRow{
            .name = "UntilTheConnectionEnds", .document = "/plain?n=5000", .body = pattern(5000)},
        PeerRow{.name = "ShortBody",
                .document = "/short?n=1000&send=400",
                .category = FetchErr::Aborted,
                .body = pattern(400) + "<failed>",
                .size = 1000},
        PeerRow{.name = "RedirectOnTheSameServer",
                .document = "/redirect?to=/len?n=10",
                .body = pattern(10),
                .size = 10},
        PeerRow{.name = "RedirectToAnotherServer",
                .document = "/redirect?to=http://127.0.0.1:{other}/len?n=20",
                .body = pattern(20),
                .size = 20},
        PeerRow{.name = "NotFound",
                .document = "/status?code=404",
                .opens = false,
                .category = FetchErr::Unavailable},
        PeerRow{.name = "ServerError",
                .document = "/status?code=503",
                .opens = false,
                .category = FetchErr::Temporary},
        PeerRow{.name = "LengthPastTheLimit",
                .document = "/len?n=" + kMiB + "1",
                .opens = false,
                .category = FetchErr::Protocol},
        PeerRow{.name = "ChunksPastTheLimit",
                .document = "/chunked?sizes=600000,600000",
                .category = FetchErr::Protocol,
                .body = pattern(600000) + "<failed>"},
        PeerRow{.name = "UnlimitedBodyPastTheLimit",
                .document = "/plain?n=2000000",
                .limit = 100000,
                .category = FetchErr::Protocol,
                .body = pattern(100000) + "<failed>"},
        PeerRow{.name = "Slow",
                .document = "/slow?delay=3",
                .timeout = 1,
                .opens = false,
                .category = FetchErr::Timeout},
        PeerRow{.name = "HeadDrippingIn",
                .document = "/drip",
                .timeout = 1,
                .opens = false,
                .category = FetchErr::Timeout},
        PeerRow{.name = "AuthorisationInTheUrl",
                .document = "/auth?user=u&password=p",
                .user = "u",
                .password = "p",
                .body = "welcome",
                .size = 7},
        PeerRow{.name = "AuthorisationMissing",
                .document = "/auth?user=u&password=p",
                .opens = false,
                .category = FetchErr::Auth}));

// A suite of its own for requests that do not fit the table; through the base class it starts its
// own pair of servers.
class HttpPeerRequests : public HttpPeerBase {};

// The other server echoes the request: what the redirect carried there.
TEST_F(HttpPeerRequests, CredentialsFollowARedirectOnlyOnTheSameServer) {
    struct Row {
        std::string document;
        bool carries;
    };
    for (Row const& row : {Row{"/redirect?to=/echo", true},
                           Row{"/redirect?to=http://127.0.0.1:{other}/echo", false}}) {
        FetchURLPtr target = url(row.document, "u", "p");
        FetchStreamPtr stream =
            fetchGetHTTP(*target, nullptr, "", nullptr, 0, nullptr, kFetchAnswerLimit);
        ASSERT_NE(stream, nullptr) << fetchtest::lastError();
        std::string const echo = fetchtest::readAll(stream.get());
        // Comparing the two truth values checks both directions with one line: the header must be
        // there in the first row and must be absent in the second.
        EXPECT_EQ(echo.find("Authorization: Basic dTpw") != std::string::npos, row.carries) << echo;
    }
}

TEST_F(HttpPeerRequests, APostCarriesItsBodyAndAHeadGivesTheSizeAndTime) {
    FetchURLPtr echo = url("/echo");
    std::string const body = "request\0body", headerLine = "Content-Type: application/ocsp-request";
    FetchStreamPtr stream =
        fetchGetHTTP(*echo, nullptr, "", headerLine.c_str(), 12, body.data(), kFetchAnswerLimit);
    ASSERT_NE(stream, nullptr) << fetchtest::lastError();
    std::string const answer = fetchtest::readAll(stream.get());
    EXPECT_TRUE(answer.starts_with("POST /echo HTTP/1.1\r\n")) << answer;
    EXPECT_NE(answer.find(headerLine), std::string::npos);
    EXPECT_TRUE(answer.ends_with(std::string(body.data(), 12)));

    FetchURLPtr sized = url("/len?n=777");
    FetchURLStat stat;
    // The size comes from the Content-Length of the head alone, as no stream is opened; 0 means
    // success.
    EXPECT_EQ(fetchStatHTTP(*sized, &stat, ""), 0) << fetchtest::lastError();
    EXPECT_EQ(stat.size, 777);
    FetchURLPtr dated = url("/modified");
    EXPECT_EQ(fetchStatHTTP(*dated, &stat, ""), 0);
    // The same moment as in the scripted test of Last-Modified, 1994-11-15 08:12:31 UTC. The stat
    // is used a second time, so the call has to fill in the time anew.
    EXPECT_EQ(stat.mtime, 784887151);
}

}  // namespace
