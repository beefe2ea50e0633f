// Connections: connecting within the time-out, the local bind address,
// reads and writes under the time-out, and line reading with its growth,
// its cap and one deadline for a whole reply.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "fetch/FetchConnection.h"
#include "fetch/FtpReply.h"
#include "tests/fetch/FetchServers.h"
#include "tests/support/ScopedSettings.h"

namespace {

using namespace qzfetch;
using Clock = std::chrono::steady_clock;

using fetchtest::ScopedTimeout;

// Drives the fetch library's connections over real sockets. The PairTest cases read and write
// through `connection` while the test plays the far side on `peer`; the Connect cases call
// _fetch_connect instead and have no SetUp to clear the error state for them. sendLater hands back
// a running thread that uses `peer`, so a test has to join it before returning, as destroying a
// joinable std::thread ends the process. Outcomes are read from the return value, errno and the
// global error state, so they are checked before another call can change them.
class PairTest : public fetchtest::SocketPairTest {
  protected:
    // Sends from a thread, so that more than the socket buffer can go; a
    // pause between the bytes when asked.
    std::thread sendLater(std::string bytes, int pauseMs = 0) {
        return std::thread([this, bytes, pauseMs] {
            if (pauseMs == 0) return fetchtest::sendAll(peer, bytes);
            for (char c : bytes) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                if (send(peer, &c, 1, MSG_NOSIGNAL) != 1) return;
            }
        });
    }
};

TEST_F(PairTest, ALongLineIsReadWholeAsTheBufferGrows) {
    std::string const text = std::string(5000, 'a') + "\r\n";
    std::thread writer = sendLater(text + "next\n");
    ASSERT_EQ(_fetch_getln(*connection), 0);
    EXPECT_EQ(line(), text);
    // Each growth step doubles the size and adds one. The line is 5002 bytes with its CR LF, too
    // long for 4099, so 8199 is the first size that holds it.
    EXPECT_EQ(connection->line.size(), 8199u);  // 1024, 2049, 4099, 8199
    ASSERT_EQ(_fetch_getln(*connection), 0);
    EXPECT_EQ(line(), "next\n");
    writer.join();
}

TEST_F(PairTest, TheEndOfTheStreamEndsTheLastLine) {
    fetchtest::sendAll(peer, "tail");
    shutdown(peer, SHUT_WR);
    ASSERT_EQ(_fetch_getln(*connection), 0);
    EXPECT_EQ(line(), "tail");
    // At the end of the stream the call still returns 0, so an empty line, not -1, is what tells a
    // caller that nothing is left.
    ASSERT_EQ(_fetch_getln(*connection), 0);
    EXPECT_EQ(line(), "");
}

TEST_F(PairTest, ALinePastTheCapIsAProtocolError) {
    std::thread writer = sendLater(std::string(kFetchLineLimit + 10, 'x') + "\n");
    EXPECT_EQ(_fetch_getln(*connection), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    _fetch_line_error(kFtpErrors);
    EXPECT_EQ(fetchLastErrCode, FetchErr::Protocol);
    EXPECT_LE(connection->line.size(), kFetchLineLimit * 2);
    close(peer);
    peer = -1;
    writer.join();
}

TEST_F(PairTest, BytesAfterALineAreReadFirst) {
    fetchtest::sendAll(peer, "220 hi\r\nBODY");
    // With the far side closed for writing, a read that had lost the four bytes would meet the end
    // of the stream instead of waiting for the time-out.
    shutdown(peer, SHUT_WR);
    ASSERT_EQ(_fetch_getln(*connection), 0);
    char buffer[16] = {};
    EXPECT_EQ(_fetch_read(*connection, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "BODY");
}

TEST_F(PairTest, AReplyDrippingInHasOneDeadline) {
    ScopedTimeout const timeout(1);
    // The gaps of 0.1 s are far below the time-out of one second, so a time-out begun afresh for
    // each byte would not expire here. Only a deadline for the whole line ends the call near one
    // second, well under the 2.5 allowed.
    std::thread writer = sendLater(std::string(40, 'x'), 100);  // four seconds, a byte each 0.1 s
    auto const start = Clock::now();
    EXPECT_EQ(_fetch_getln(*connection, FetchDeadline::fromNow()), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    // Makes the writer's next send fail, so that join does not wait for the rest of the forty
    // bytes.
    shutdown(peer, SHUT_RDWR);
    writer.join();
}

TEST_F(PairTest, ASilentPeerTimesTheReadOut) {
    ScopedTimeout const timeout(1);
    char buffer[4];
    auto const start = Clock::now();
    EXPECT_EQ(_fetch_read(*connection, buffer, sizeof buffer), -1);
    EXPECT_EQ(fetchLastErrCode, FetchErr::Timeout) << fetchtest::lastError();
    EXPECT_STREQ(fetchLastErrString, std::strerror(ETIMEDOUT));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(PairTest, LinesGoOutWithCrLfAndAClosedPeerIsEpipeNotASignal) {
    ASSERT_EQ(_fetch_putln(*connection, "NOOP", 4), 0);
    char buffer[8] = {};
    EXPECT_EQ(recv(peer, buffer, sizeof buffer, 0), 6);
    EXPECT_STREQ(buffer, "NOOP\r\n");
    close(peer);
    // Keeps TearDown from closing the same descriptor number again.
    peer = -1;
    EXPECT_EQ(_fetch_write(*connection, "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST(Connect, ARefusedPortIsServerDown) {
    int port = 0;
    // Opening and closing a listener yields a port number on which nothing listens any more, so
    // the connect is refused at once.
    close(fetchtest::listenLoopback(1, port));
    fetchtest::clearError();
    EXPECT_EQ(_fetch_connect("127.0.0.1", port, AF_INET, false), nullptr);
    EXPECT_EQ(fetchLastErrCode, FetchErr::Down) << fetchtest::lastError();
}

TEST(Connect, APeerThatNeverAnswersTimesTheConnectOut) {
    // A backlog of 0 holds one connection; the kernel drops the next SYN.
    int port = 0;
    int const listener = fetchtest::listenLoopback(0, port);
    ASSERT_GE(listener, 0);
    std::vector<FetchConnectionPtr> held;
    ScopedTimeout const timeout(1);
    auto const start = Clock::now();
    FetchConnectionPtr last;
    // Nothing accepts, so the queue fills and a later connect gets no answer. The loop stops at
    // the first null; four successes would leave `last` set and fail the test. `held` keeps the
    // earlier connections open meanwhile.
    for (int i = 0; i < 4 && (last = _fetch_connect("127.0.0.1", port, AF_INET, false)); ++i)
        held.push_back(last);
    EXPECT_EQ(last, nullptr);
    EXPECT_EQ(fetchLastErrCode, FetchErr::Timeout) << fetchtest::lastError();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    close(listener);
}

TEST(Connect, ABindAddressThatCannotBeBoundFailsEveryAddress) {
    int port = 0;
    int const listener = fetchtest::listenLoopback(4, port);
    // This address comes from a block reserved for documentation, so a host does not normally own
    // it and bind fails. The listener is up, which leaves the bind as the reason for the null
    // result.
    testsupport::ScopedEnv const bind("FETCH_BIND_ADDRESS", "192.0.2.1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(_fetch_connect("127.0.0.1", port, AF_INET, true), nullptr);
    std::string const said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("looking up 127.0.0.1"), std::string::npos) << said;
    EXPECT_NE(said.find("failed to bind to '192.0.2.1'"), std::string::npos) << said;
    close(listener);
}

TEST(Connect, AnUnknownHostIsALookupFailure) {
    fetchtest::clearError();
    EXPECT_EQ(_fetch_connect("nosuchhost.invalid", 21, AF_INET, false), nullptr);
    // The .invalid domain is reserved and never resolves, but a machine without a reachable name
    // server may report a temporary failure instead.
    EXPECT_TRUE(fetchLastErrCode == FetchErr::Resolve || fetchLastErrCode == FetchErr::Temporary)
        << fetchtest::lastError();
}

}  // namespace
