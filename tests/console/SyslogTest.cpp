// Syslog records of the console's text, received on a datagram socket of
// the test: priority, tag and process id, batching at line feeds, the job
// id, backspaces applied, and outside text that cannot forge a record.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "console/LogTargets.h"
#include "console/Messages.h"
#include "tests/support/ConsoleDoubles.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::ConsoleFixture;

constexpr time_t kNow = 1700000000;

class SyslogTest : public ConsoleFixture {
  protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        socketPath = folder.path("log");
        receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
        ASSERT_GE(receiver, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(0, bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address));
        struct timeval wait = {0, 200000};
        setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        settings.syslogPath = socketPath;
        settings.logTargets = QzLogTarget::Syslog;
        settings.errorLogTargets = QzLogTarget::Syslog;
        syslogSetClock([] { return kNow; });
    }
    void TearDown() override {
        syslogSetClock(nullptr);
        close(receiver);
        ConsoleFixture::TearDown();
    }

    std::vector<std::string> records() {
        std::vector<std::string> got;
        char buffer[4096];
        for (ssize_t n; (n = recv(receiver, buffer, sizeof buffer, 0)) > 0;)
            got.emplace_back(buffer, static_cast<size_t>(n));
        return got;
    }

    // A record as the system's syslog would write it.
    static std::string record(int priority, std::string const& text) {
        struct tm local {};
        time_t const now = kNow;
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%h %e %T", &local);
        char head[96];
        std::snprintf(head, sizeof head, "<%d>%s VELBOR[%d]: ", 8 + priority, stamp,
                      static_cast<int>(getpid()));
        return head + text;
    }

    testsupport::TempFolder folder{"velborc-syslog-"};
    std::string socketPath;
    int receiver = -1;
};

TEST_F(SyslogTest, SyslogAloneSilencesTheConsoleButRecordsEveryLine) {
    printInit2();
    EXPECT_EQ(nullptr, g_hStdOut);
    print(L"one\ntwo\n");
    EXPECT_EQ((std::vector<std::string>{record(5, "one"), record(5, "two")}), records());
}

TEST_F(SyslogTest, TheJobIdStandsBeforeTheFirstRecordOfABatch) {
    settings.jobId = "J1";
    print(L"a\nb\n");
    EXPECT_EQ((std::vector<std::string>{record(5, "J1: a"), record(5, "b")}), records());
}

// A listing's lines come as bytes: their records are those of wide text.
TEST_F(SyslogTest, AsciiTextIsRecordedAsWideTextIs) {
    printAscii("  12B Stored  a.txt", 19);
    printNewLine();
    print(L"b.txt");
    printAscii("\n", 1);
    EXPECT_EQ((std::vector<std::string>{record(5, "  12B Stored  a.txt"), record(5, "b.txt")}),
              records());
}

TEST_F(SyslogTest, TextWaitsForItsLineFeedAndBackspacesApply) {
    print(L"abc");
    EXPECT_TRUE(records().empty());
    printBackSpace(3);
    print(L"defg\n");
    EXPECT_EQ((std::vector<std::string>{record(5, "defg")}), records());
}

TEST_F(SyslogTest, ErrorsAndWarningsHaveTheirPriorities) {
    reportError(12, L"x", 0);
    reportWarning(264, L"y", true);
    EXPECT_EQ((std::vector<std::string>{record(3, "VELBOR: (E12) Cannot find file: x"),
                                        record(4, "VELBOR: (W8) Warning! Cannot open file: y")}),
              records());
}

TEST_F(SyslogTest, OutsideTextCannotForgeARecord) {
    reportWarning(264, L"evil\nVELBOR: (E1) forged", true);
    EXPECT_EQ((std::vector<std::string>{record(
                  4, "VELBOR: (W8) Warning! Cannot open file: evil\\x0aVELBOR: (E1) forged")}),
              records());
}

TEST_F(SyslogTest, TheTrapCommunityIsMaskedInTheStartRecord) {
    settings.snmpCommunity = L"s3cret";
    syslogAppend(5, L"Starting: /w velborc -snmptraphost=s3cret@traps:162 a.zip\n");
    EXPECT_EQ((std::vector<std::string>{
                  record(5, "Starting: /w velborc -snmptraphost=***@traps:162 a.zip")}),
              records());
}

TEST_F(SyslogTest, SilencedErrorsReachNoRecord) {
    settings.displayMask &= ~QzDisplay::Error;
    reportError(12, L"x", 0);
    EXPECT_TRUE(records().empty());
}

}  // namespace
