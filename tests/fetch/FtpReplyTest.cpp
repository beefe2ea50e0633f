// The FTP control dialogue over a socket pair: commands and their trace
// (passwords hidden, lines with CR or LF never sent), single- and
// multi-line replies, and the parsers of reply codes, passive ports, sizes
// and times.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "fetch/FtpReply.h"
#include "tests/fetch/FetchServers.h"

namespace {

using namespace qzfetch;

// The hooks' lambdas capture nothing, so they record into these two variables at namespace scope.
// Both outlast a single test, which is why SetUp empties them.
std::vector<std::string> commands;
std::vector<std::string> replies;

class FtpDialogue : public fetchtest::SocketPairTest {
  protected:
    void SetUp() override {
        SocketPairTest::SetUp();
        commands.clear();
        replies.clear();
        _ftp_print_cmd = [](char const* text) { commands.emplace_back(text); };
        _ftp_print_resp = [](char const* text) { replies.emplace_back(text); };
    }
    void TearDown() override {
        // The hooks are globals as well: left set, they would go on recording for whatever test
        // runs next.
        _ftp_print_cmd = nullptr;
        _ftp_print_resp = nullptr;
        SocketPairTest::TearDown();
    }
    // Returns at once with what has already arrived, up to 512 bytes. With nothing queued recv
    // gives -1 and the result is "", which is how a test shows that nothing was sent.
    std::string received() {
        char buffer[512];
        ssize_t const got = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
    }
};

TEST_F(FtpDialogue, APasswordIsSentButTracedAsStars) {
    // One thread plays both ends, so the reply must be waiting in the socket before the call that
    // sends the command and then reads its answer.
    fetchtest::sendAll(peer, "230 logged in\r\n");
    EXPECT_EQ(_ftp_send_command(*connection, "PASS %s", "hunter2"), 230);
    EXPECT_EQ(received(), "PASS hunter2\r\n");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], "PASS ****");
    EXPECT_EQ(replies, std::vector<std::string>{"230 logged in"});
    EXPECT_EQ(connection->replyCode, 230);
}

TEST_F(FtpDialogue, ACommandWithCrOrLfIsRefusedBeforeAnythingIsSent) {
    EXPECT_EQ(_ftp_send_command(*connection, "CWD %s", "a\r\nDELE b"), -1);
    EXPECT_EQ(fetchLastErrCode, FetchErr::BadUrl);
    EXPECT_EQ(received(), "");
    EXPECT_TRUE(commands.empty());
    // A line of over 9000 characters is refused whole and not cut to fit, so nothing reaches the
    // peer here either.
    std::string const huge(9000, 'x');
    EXPECT_EQ(_ftp_send_command(*connection, "MKD %s", huge.c_str()), -1);
    EXPECT_EQ(received(), "");
}

TEST_F(FtpDialogue, AMultiLineReplyEndsAtItsCodeAndASpace) {
    // " MDTM" has no code and "211-more" has a hyphen after its code, so the reply goes on until
    // "211 End". Only that last line is traced, without its trailing spaces.
    fetchtest::sendAll(peer, "211-Features:\r\n MDTM\r\n211-more\r\n211 End  \r\n");
    EXPECT_EQ(_ftp_read_reply(*connection), 211);
    EXPECT_EQ(replies, std::vector<std::string>{"211 End"});
}

TEST_F(FtpDialogue, RepliesThatAreNoneAreProtocolErrors) {
    for (char const* text : {"hello\r\n", "22 short\r\n", "2200 long\r\n", "211-open\r\n"}) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        FetchConnectionPtr const other = _fetch_reopen(ends[0]);
        fetchtest::sendAll(ends[1], text);
        // "211-open" starts a multi-line reply that is never finished. Closing the peer's end
        // turns the wait for more into an end of input.
        close(ends[1]);
        fetchtest::clearError();
        EXPECT_EQ(_ftp_read_reply(*other), -1) << text;
        EXPECT_EQ(fetchLastErrCode, FetchErr::Protocol) << text;
        EXPECT_STREQ(fetchLastErrString, "Protocol error");
    }
}

TEST(FtpParsers, ReplyCodes) {
    EXPECT_EQ(ftpReplyCode("226 done"), 226);
    EXPECT_EQ(ftpReplyCode("226"), 226);
    EXPECT_EQ(ftpReplyCode("226-more"), -1);
    EXPECT_EQ(ftpReplyCode("2x6 no"), -1);
}

// The last two of the six numbers are the port, high byte first: 4,5 gives 4 * 256 + 5 = 1029.
// Five numbers, or a 256 that fits no byte, are refused.
TEST(FtpParsers, PassivePortsIgnoreTheAddressAndNeedSixBytes) {
    struct Row {
        char const* line;
        bool ok;
        uint16_t port;
    };
    for (Row const& row :
         {Row{"227 Entering Passive Mode (10,1,2,3,4,5)", true, 4 * 256 + 5},
          Row{"227 =127,0,0,1,200,7", true, 200 * 256 + 7}, Row{"227 (127,0,0,1,4)", false, 0},
          Row{"227 (127,0,0,1,4,256)", false, 0}, Row{"227 nothing", false, 0}}) {
        uint16_t port = 0;
        EXPECT_EQ(ftpParsePassivePort(row.line, port), row.ok) << row.line;
        if (row.ok) {
            EXPECT_EQ(port, row.port) << row.line;
        }
    }
}

TEST(FtpParsers, SizesAreDecimalAndZeroMeansUnknown) {
    struct Row {
        char const* line;
        bool ok;
        int32_t size;
    };
    for (Row const& row : {Row{"213 12345", true, 12345}, Row{"213 0", true, -1},
                           Row{"213", true, -1}, Row{"213   77  ", true, 77},
                           Row{"213 12a", false, -1}, Row{"213 99999999999", false, -1}}) {
        // No row expects 5, so the check of size below shows that the parser sets it even when it
        // fails.
        int32_t size = 5;
        EXPECT_EQ(ftpParseSize(row.line, size), row.ok) << row.line;
        EXPECT_EQ(size, row.size) << row.line;
    }
}

TEST(FtpParsers, TimesTakeFourteenDigitsOrTheYear19100) {
    int32_t seconds = 0;
    // This is 2024-02-29 12:34:56 UTC, on a leap day. The next text has fifteen digits: 19, then
    // 100 as the years since 1900, which makes 2000, then 0102030405.
    ASSERT_TRUE(ftpParseModificationTime("213 20240229123456", seconds));
    EXPECT_EQ(seconds, 1709210096);
    ASSERT_TRUE(ftpParseModificationTime("213 191000102030405", seconds));
    EXPECT_EQ(seconds, 946782245);  // 2000-01-02 03:04:05 UTC
    EXPECT_FALSE(ftpParseModificationTime("213 2024022912345", seconds));
    EXPECT_FALSE(ftpParseModificationTime("213 20990101000000", seconds));  // past 32 bits
}

}  // namespace
