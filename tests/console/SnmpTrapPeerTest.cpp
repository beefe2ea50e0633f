// SNMP traps of the console's text, received by snmptrapd on a free
// loopback port: the varbinds of information, warning and error traps, the
// start and end traps, the collecting of text up to a line feed, and a
// community that must be configured.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "console/Messages.h"
#include "console/SnmpTrap.h"
#include "tests/support/ConsoleDoubles.h"
#include "tests/support/RunCommand.h"
#include "tests/support/SnmpTrapd.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::ConsoleFixture;

std::string const kEnterprise = ".1.3.6.1.4.1.32473";

class SnmpTrapPeerTest : public ConsoleFixture {
  protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        if (!testsupport::onPath("snmptrapd")) GTEST_SKIP() << "snmptrapd is not installed";
        daemon = std::make_unique<testsupport::SnmpTrapd>(folder.path(""), "secret");
        port = daemon->port;
        ASSERT_TRUE(daemon->ready()) << "snmptrapd did not start: " << log();
        settings.snmpServer = L"127.0.0.1";
        settings.snmpPort = static_cast<uint16_t>(port);
        settings.snmpCommunity = L"secret";
        settings.logTargets = QzLogTarget::StdOut | QzLogTarget::Snmp;
        settings.errorLogTargets = QzLogTarget::StdErr | QzLogTarget::Snmp;
    }

    void TearDown() override {
        snmpTrapRelease();
        daemon.reset();
        ConsoleFixture::TearDown();
    }

    std::string log() const { return daemon ? daemon->log() : std::string(); }

    // The log once it holds count traps (each names the trap OID), or after
    // ten seconds.
    std::string waitForTraps(size_t count) const {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            text = log();
            size_t found = 0;
            for (size_t at = 0; (at = text.find(".1.3.6.1.6.3.1.1.4.1.0", at)) != std::string::npos;
                 ++at)
                ++found;
            if (found >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return text;
    }

    testsupport::TempFolder folder{"velborc-snmp-"};
    std::unique_ptr<testsupport::SnmpTrapd> daemon;
    int port = -1;
};

bool has(std::string const& text, std::string const& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(SnmpTrapPeerTest, NormalOutputWarningsAndErrorsBecomeTrapsWithTheirVarbinds) {
    settings.jobId = "J7";
    print(L"progress  10%\b\b\b 99%\b\b\b100%\nsecond line\n");
    reportWarning(264, L"w.txt", true);
    reportError(12, L"e.txt", 0);
    std::string const text = waitForTraps(3);
    // One information trap with both lines joined and the backspaces applied.
    EXPECT_TRUE(has(text, kEnterprise + ".204.0.3")) << text;
    EXPECT_TRUE(has(text, "\"progress   100% second line\"")) << text;
    EXPECT_TRUE(has(text, kEnterprise + ".204.0.2")) << text;
    EXPECT_TRUE(has(text, "\"VELBOR: (W8) Warning! Cannot open file: w.txt\"")) << text;
    EXPECT_TRUE(has(text, kEnterprise + ".204.0.1")) << text;
    EXPECT_TRUE(has(text, "\"VELBOR: (E12) Cannot find file: e.txt\"")) << text;
    EXPECT_TRUE(has(text, kEnterprise + ".101.0 = STRING: \"VELBORC\"")) << text;
    EXPECT_TRUE(has(text, kEnterprise + ".102.0 = STRING: \"14.40.1205\"")) << text;
    EXPECT_TRUE(has(text, kEnterprise + ".105.0 = INTEGER: " + std::to_string(getpid()))) << text;
    EXPECT_TRUE(has(text, kEnterprise + ".104.0 = STRING: \"J7\"")) << text;
    EXPECT_TRUE(has(text, kEnterprise + ".103.0 = INTEGER: 8")) << text;
    EXPECT_TRUE(has(text, kEnterprise + ".103.0 = INTEGER: 12")) << text;
    EXPECT_TRUE(has(text, ".1.3.6.1.2.1.1.3.0 = Timeticks:")) << text;
}

TEST_F(SnmpTrapPeerTest, StartAndEndTraps) {
    snmpTrapSendProcessStart(5, 0, "Starting: ", "/srv/backups",
                             "velborc -add -snmptraphost=secret@h a.zip");
    snmpTrapSendProcessEnd(5, 0, "Stopped: 12\n", 12);
    std::string const text = waitForTraps(2);
    EXPECT_TRUE(has(text, kEnterprise + ".108.0 = STRING: \"/srv/backups\"")) << text;
    // The community is a secret: it never travels in a trap's text.
    EXPECT_TRUE(
        has(text, kEnterprise + ".107.0 = STRING: \"velborc -add -snmptraphost=***@h a.zip\""))
        << text;
    EXPECT_TRUE(has(text, kEnterprise + ".110.0 = Gauge32: 12")) << text;
}

TEST_F(SnmpTrapPeerTest, OutsideTextArrivesEscaped) {
    reportWarning(264, L"a\x1b]0;owned\x07z", true);
    std::string const text = waitForTraps(1);
    EXPECT_TRUE(has(text, "a\\\\x1b]0;owned\\\\x07z") || has(text, "a\\x1b]0;owned\\x07z")) << text;
    EXPECT_FALSE(has(text, "\x1b")) << text;
}

TEST_F(SnmpTrapPeerTest, TextWithoutALineFeedWaits) {
    print(L"partial");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(has(log(), "partial"));
    print(L" done\n");
    EXPECT_TRUE(has(waitForTraps(1), "\"partial done\""));
}

class SnmpTrapSettingsTest : public ConsoleFixture {
  protected:
    void TearDown() override {
        snmpTrapRelease();
        ConsoleFixture::TearDown();
    }
};

TEST_F(SnmpTrapSettingsTest, NoTrapWithoutAHostAndACommunity) {
    EXPECT_FALSE(snmpTrapInit());
    settings.snmpServer = L"127.0.0.1";
    EXPECT_FALSE(snmpTrapInit()) << "no built-in community";
    settings.snmpCommunity = L"c";
    EXPECT_TRUE(snmpTrapInit());
    EXPECT_FALSE(snmpTrapInit()) << "one opening only";
}

TEST_F(SnmpTrapSettingsTest, MessagesAreMadeFromTheCollectedText) {
    struct {
        char const* collected;
        char const* message;
    } const cases[] = {
        {"\r\n\nline\n", "line"},
        {"ab\bc\n", "ac"},
        {"a\nb\n", "a b"},
        {"\x04"
         "x\n",
         "-x"},
        {"t\tu  \n", "t u"},
        {"\n\n", ""},
    };
    for (auto const& c : cases) {
        std::string message;
        EXPECT_EQ(std::string(c.message).size(), finalizeLogOutput(message, c.collected));
        EXPECT_EQ(c.message, message);
    }
    std::string buffer;
    EXPECT_FALSE(bufferLogOutput(buffer, nullptr, QZ_COUNT_ALL));
    EXPECT_FALSE(bufferLogOutput(buffer, "ab", QZ_COUNT_ALL));
    EXPECT_TRUE(bufferLogOutput(buffer, "c\nd", 2));
    EXPECT_EQ("abc\n", buffer);
}

}  // namespace
