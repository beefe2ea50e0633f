// The certificates' HTTP exchange against python3's http.server on
// 127.0.0.1: a whole body comes back exactly (with its NUL when asked for);
// a chunked reply, one without a length, a short one, one over the cap, a
// server slower than the time-out, an error status and an empty body
// without terminator all fail with the buffer empty, never with bytes the
// server did not send. A POST carries the content-type line, a GET not.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "certs/HttpRequest.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/PythonServer.h"
#include "tests/support/ScopedSettings.h"

namespace {

using testsupport::PythonServer;
using testsupport::ScopedEnv;

// Drives qzGetResponseHTTP against a local Python server, through a table of replies and two tests
// written out by hand. A row names the document to ask for, the terminator, cap and time-out to
// pass, and the verdict and size to expect; its defaults describe a failure with an empty buffer,
// so a failing row states just what provokes it. The fixture shares one server among the tests of
// a suite and decides before each test whether that server can be used. The buffer is filled
// beforehand, so that leftovers count as a failure.
struct ExchangeRow {
    char const* name;
    std::string document;
    bool terminate = false;
    uint32_t limit = kHttpAnswerLimit;
    unsigned int timeout = 10;
    bool answered = false;
    uint32_t size = 0;
};

// gtest finds this overload by argument-dependent lookup and prints the row's name in failures
// instead of a dump of its bytes.
void PrintTo(ExchangeRow const& row, std::ostream* out) {
    *out << row.name;
}

class HttpExchange : public testing::TestWithParam<ExchangeRow> {
  protected:
    // Runs once per gtest suite, and the fixture serves two: Replies/HttpExchange for TEST_P and
    // HttpExchange for TEST_F. Without http.server the pointer stays null, which SetUp() turns
    // into a failure or a skip.
    static void SetUpTestSuite() {
        if (testsupport::pythonHas("http.server"))
            server = std::make_unique<PythonServer>("http_server.py", std::vector<std::string>{});
    }
    // The pointer is static and would outlive the suite, so the child is let go here and the next
    // suite starts with its own.
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        // The null test must come first. A failure or skip raised in SetUp() keeps the test body
        // from running, which is why url() may use the server unchecked.
        if (!server || !server->ready()) {
            if (testsupport::inCI()) GTEST_FAIL() << "python3 http.server is missing";
            GTEST_SKIP() << "python3 http.server is missing";
        }
    }
    std::wstring url(std::string const& document) const {
        return testsupport::wideOf("http://127.0.0.1:" + std::to_string(server->port) + document);
    }

    static std::unique_ptr<PythonServer> server;
    // Both spellings are overridden, since a proxy set in the developer's environment would
    // otherwise come between the request and the loopback server.
    ScopedEnv proxy{"HTTP_PROXY", nullptr};
    ScopedEnv lowerProxy{"http_proxy", nullptr};
};

std::unique_ptr<PythonServer> HttpExchange::server;

TEST_P(HttpExchange, GivesTheWholeBodyOrNothing) {
    ExchangeRow const& row = GetParam();
    QzBuffer response;
    // Five old bytes: a failing call that left the buffer alone would show size 5 instead of 0.
    response.assign(reinterpret_cast<unsigned char const*>("stale"), 5);
    bool const answered =
        qzGetResponseHTTP(url(row.document).c_str(), nullptr, nullptr, nullptr, nullptr, QzBuffer(),
                          response, 0, row.timeout, row.terminate, row.limit);
    EXPECT_EQ(answered, row.answered);
    EXPECT_EQ(response.getSize(), row.size);
    // The NUL is counted in the size: 1000 body bytes give 1001 with the NUL at index 1000, and an
    // empty body gives 1 with it at index 0.
    if (row.terminate && row.size > 0) {
        EXPECT_EQ(response.getData()[row.size - 1], 0);
    }
}

// The rows "empty" and "emptyterminated" ask for the same document and differ in the terminator
// alone. The row "toolong" is one byte over 1 MiB and keeps the default cap, so it needs
// kHttpAnswerLimit to stay below 1048577.
INSTANTIATE_TEST_SUITE_P(
    Replies, HttpExchange,
    testing::Values(
        ExchangeRow{.name = "whole", .document = "/len?n=1000", .answered = true, .size = 1000},
        ExchangeRow{.name = "terminated",
                    .document = "/len?n=1000",
                    .terminate = true,
                    .answered = true,
                    .size = 1001},
        ExchangeRow{.name = "emptyterminated",
                    .document = "/len?n=0",
                    .terminate = true,
                    .answered = true,
                    .size = 1},
        ExchangeRow{.name = "empty", .document = "/len?n=0"},
        ExchangeRow{.name = "chunked", .document = "/chunked?sizes=100,200"},
        ExchangeRow{.name = "nolength", .document = "/plain?n=300"},
        ExchangeRow{.name = "short", .document = "/short?n=1000&send=10"},
        ExchangeRow{.name = "overthecap", .document = "/len?n=2000", .limit = 1000},
        ExchangeRow{.name = "toolong", .document = "/len?n=1048577"},
        ExchangeRow{.name = "slowerthanthetimeout", .document = "/slow?delay=4", .timeout = 1},
        ExchangeRow{.name = "notfound", .document = "/status?code=404"}),
    [](testing::TestParamInfo<ExchangeRow> const& info) { return std::string(info.param.name); });

TEST_F(HttpExchange, APostCarriesItsContentTypeLineAndAGetDoesNot) {
    QzBuffer body;
    body.assign(reinterpret_cast<unsigned char const*>("query"), 5);
    QzBuffer response;
    // The terminator is asked for because the reply is read below as a C string, which would run
    // past the buffer without it.
    ASSERT_TRUE(qzGetResponseHTTP(url("/echo").c_str(), nullptr, nullptr,
                                  "Content-Type: application/ocsp-request", nullptr, body, response,
                                  0, 10, true));
    std::string const posted(reinterpret_cast<char const*>(response.getData()));
    // rfind() with position 0 can match at the very start alone, so this is a prefix test on the
    // echoed request line.
    EXPECT_EQ(posted.rfind("POST /echo", 0), 0u) << posted;
    EXPECT_NE(posted.find("Content-Type: application/ocsp-request"), std::string::npos);
    EXPECT_NE(posted.find("query"), std::string::npos);

    // The content-type argument is the same as before; the empty body is what turns the request
    // into a GET and drops the line.
    ASSERT_TRUE(qzGetResponseHTTP(url("/echo").c_str(), nullptr, nullptr,
                                  "Content-Type: application/ocsp-request", nullptr, QzBuffer(),
                                  response, 0, 10, true));
    std::string const got(reinterpret_cast<char const*>(response.getData()));
    EXPECT_EQ(got.rfind("GET /echo", 0), 0u) << got;
    EXPECT_EQ(got.find("Content-Type"), std::string::npos);
}

TEST_F(HttpExchange, ANullOrEmptyURLSendsNothingAndEmptiesTheResponse) {
    QzBuffer response;
    response.assign(reinterpret_cast<unsigned char const*>("x"), 1);
    EXPECT_FALSE(qzGetResponseHTTP(nullptr, nullptr, nullptr, nullptr, nullptr, QzBuffer(),
                                   response, 0, 10, true));
    EXPECT_TRUE(response.isEmpty());
    EXPECT_FALSE(qzGetResponseHTTP(L"", nullptr, nullptr, nullptr, nullptr, QzBuffer(), response, 0,
                                   10, true));
    // A port that is not a number has to fail as a bad URL, like the null and the empty one.
    EXPECT_FALSE(qzGetResponseHTTP(L"http://127.0.0.1:notaport/", nullptr, nullptr, nullptr,
                                   nullptr, QzBuffer(), response, 0, 10, true));
}

}  // namespace
