// The FTP client against pyftpdlib, started by the test on 127.0.0.1 with a
// temporary root and one user: uploads and downloads byte for byte in both
// modes, the segments of a split archive, folders made on the way, the
// cached connection, and every way the server or the network can fail.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fetch/FtpClient.h"
#include "fetch/FtpReply.h"
#include "fetch/FtpTransfer.h"
#include "fetch/HttpClient.h"
#include "tests/fetch/FetchServers.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/ScopedSettings.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace qzfetch;
using fetchtest::PythonServer;
using testsupport::ScopedEnv;

std::vector<std::string> trace;

// Bytes compared without printing them: archives are large.
testing::AssertionResult sameBytes(std::string const& got, std::string const& expected) {
    if (got == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "got " << got.size() << " bytes, expected " << expected.size()
           << (got.size() == expected.size() ? " (contents differ)" : "");
}

bool traced(std::string const& prefix) {
    for (std::string const& line : trace)
        if (line.starts_with(prefix)) return true;
    return false;
}

std::string traceText() {
    std::string text;
    for (std::string const& line : trace)
        text += line + "\n";
    return text;
}

// An intruder that connects to the data port a PORT command names, from
// 127.0.0.2, before the server can.
int intruder = -1;

class FtpPeer : public testing::Test {
  protected:
    void SetUp() override {
        FETCH_REQUIRE_PEER(fetchtest::pythonHas("pyftpdlib"), "python3-pyftpdlib");
        std::filesystem::create_directory(root());
        trace.clear();
        _ftp_print_cmd = [](char const* text) { trace.push_back(std::string("> ") + text); };
        _ftp_print_resp = [](char const* text) { trace.push_back(std::string("< ") + text); };
        fetchtest::clearError();
    }
    void TearDown() override {
        _ftp_print_cmd = nullptr;
        _ftp_print_resp = nullptr;
    }

    std::string root() const { return folder.path("root"); }
    std::string onServer(std::string const& name) const { return root() + "/" + name; }

    // The server with these switches besides root and user; a fatal failure
    // when it does not start, so that no test goes on to use its port.
    void start(std::vector<std::string> switches = {}) {
        std::vector<std::string> arguments = {"--root", root(), "--log", folder.path("commands")};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        server = std::make_unique<PythonServer>("ftp_server.py", arguments);
        ASSERT_TRUE(server->ready()) << server->log();
    }
    // What the server received, one command a line.
    std::string serverCommands() const { return testsupport::readFile(folder.path("commands")); }

    // The URL of a document on the server; a fatal failure when none is made.
    void url(FetchURLPtr& made, std::string const& document, char const* password = "secret") {
        made = fetchMakeURL("ftp", "127.0.0.1", server->port, document.c_str(), "user", password);
        ASSERT_NE(made, nullptr);
    }

    // Uploads bytes in pieces of 8 KiB; the result of funopen_close, or -2
    // when no transfer opened (stage tells why).
    int upload(FetchURL& target, char const* flags, std::string const& bytes, FtpStage& stage) {
        FtpResult result = fetchPutFTP(target, flags);
        stage = result.stage;
        if (!result.stream) return -2;
        for (size_t at = 0; at < bytes.size(); at += 8192) {
            size_t const piece = std::min<size_t>(8192, bytes.size() - at);
            if (funopen_write(bytes.data() + at, 1, piece, result.stream.get()) !=
                static_cast<int>(piece))
                break;
        }
        return funopen_close(std::move(result.stream));
    }
    int upload(FetchURL& target, char const* flags, std::string const& bytes) {
        FtpStage stage;
        return upload(target, flags, bytes, stage);
    }

    // The names in a server folder.
    std::vector<std::string> namesIn(std::string const& sub = "") const {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(root() + "/" + sub))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TempFolder folder{"velborc-ftp-"};
    fetchtest::ClearedEnvironment environment{folder.root};
    fetchtest::ScopedTimeout timeout{10};
    std::unique_ptr<PythonServer> server;
};

std::string const kArchive = [] {
    testsupport::Bytes const bytes = testsupport::patternBytes(300 * 1024 + 17, 35);
    return std::string(bytes.begin(), bytes.end());
}();

TEST_F(FtpPeer, UploadsArriveByteForByteInPassiveAndActiveMode) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (char const* flags : {"p", ""}) {
        std::string const name = std::string("a") + flags + ".zip";
        FetchURLPtr target;
        ASSERT_NO_FATAL_FAILURE(url(target, "/" + name));
        EXPECT_EQ(upload(*target, flags, kArchive), 0) << fetchtest::lastError() << traceText();
        EXPECT_TRUE(sameBytes(testsupport::readFile(onServer(name)), kArchive)) << flags;
    }
    EXPECT_TRUE(traced("> PASV"));
    // Active mode listens on a port of its own (the control connection's
    // port cannot be bound twice) and says so in PORT.
    EXPECT_TRUE(traced("> PORT 127,0,0,1,"));
    // No temporary file stays behind.
    EXPECT_EQ(namesIn(), (std::vector<std::string>{"a.zip", "ap.zip"}));
    EXPECT_TRUE(traced("> RNFR .ap.zip."));
    EXPECT_TRUE(traced("> RNTO ap.zip"));
}

TEST_F(FtpPeer, EverySegmentOfASplitArchiveArrivesOverOneConnection) {
    FETCH_REQUIRE_PEER(testsupport::onPath("zip"), "zip");
    ASSERT_NO_FATAL_FAILURE(start());
    testsupport::TempFolder work("velborc-ftp-split-");
    testsupport::Bytes const big = testsupport::patternBytes(200 * 1024, 7);
    testsupport::writeFile(work.path("big.bin"), std::string(big.begin(), big.end()));
    ASSERT_EQ(testsupport::runQuietly({"zip", "-q", "-0", "-j", "-s", "64k", work.path("split.zip"),
                                       work.path("big.bin")}),
              0);
    std::vector<std::string> segments;
    for (auto const& entry : std::filesystem::directory_iterator(work.root))
        if (entry.path().filename() != "big.bin") segments.push_back(entry.path().filename());
    std::sort(segments.begin(), segments.end());
    ASSERT_GE(segments.size(), 3u);
    for (std::string const& segment : segments) {
        FetchURLPtr target;
        ASSERT_NO_FATAL_FAILURE(url(target, "/out/" + segment));
        ASSERT_EQ(upload(*target, "p", testsupport::readFile(work.path(segment))), 0)
            << segment << ": " << fetchtest::lastError() << traceText();
    }
    for (std::string const& segment : segments)
        EXPECT_TRUE(sameBytes(testsupport::readFile(onServer("out/" + segment)),
                              testsupport::readFile(work.path(segment))))
            << segment;
    // One login; the later requests asked NOOP (untraced) and sent no CWD.
    std::string const text = traceText();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "> USER user"), 1) << text;
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "> CWD /out"), 2)
        << text;  // the first, again after MKD
    std::string const commands = serverCommands();
    size_t noops = 0;
    for (size_t at = 0; (at = commands.find("NOOP", at)) != std::string::npos; ++at)
        ++noops;
    EXPECT_EQ(noops, segments.size() - 1);
}

TEST_F(FtpPeer, AReusedConnectionChangesFolderWhenTheNextDocumentIsElsewhere) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::filesystem::create_directories(onServer("one"));
    std::filesystem::create_directories(onServer("two"));
    FetchURLPtr first;
    ASSERT_NO_FATAL_FAILURE(url(first, "/one/a.zip"));
    ASSERT_EQ(upload(*first, "p", "first"), 0) << fetchtest::lastError();
    trace.clear();
    FetchURLPtr second;
    ASSERT_NO_FATAL_FAILURE(url(second, "/two/b.zip"));
    ASSERT_EQ(upload(*second, "p", "second"), 0) << fetchtest::lastError();
    EXPECT_FALSE(traced("> USER"));
    EXPECT_TRUE(traced("> CWD /two")) << traceText();
    EXPECT_EQ(testsupport::readFile(onServer("two/b.zip")), "second");
    EXPECT_FALSE(std::filesystem::exists(onServer("one/b.zip")));
}

TEST_F(FtpPeer, ADocumentWithoutAFolderSendsNoCwdAndOneAtTheRootSendsCwdSlash) {
    ASSERT_NO_FATAL_FAILURE(start());
    FetchURLPtr relative;
    ASSERT_NO_FATAL_FAILURE(url(relative, "rel.zip"));
    ASSERT_EQ(upload(*relative, "p", "r"), 0) << fetchtest::lastError();
    EXPECT_FALSE(traced("> CWD")) << traceText();
    FetchURLPtr top;
    ASSERT_NO_FATAL_FAILURE(url(top, "/top.zip"));
    ASSERT_EQ(upload(*top, "p", "t"), 0) << fetchtest::lastError();
    EXPECT_TRUE(traced("> CWD /")) << traceText();
    EXPECT_EQ(namesIn(), (std::vector<std::string>{"rel.zip", "top.zip"}));
}

TEST_F(FtpPeer, AnAppendWritesOntoTheFileItself) {
    ASSERT_NO_FATAL_FAILURE(start());
    testsupport::writeFile(onServer("log.zip"), "first,");
    FetchURLPtr target;
    ASSERT_NO_FATAL_FAILURE(url(target, "/log.zip"));
    ASSERT_EQ(upload(*target, "pa", "second"), 0) << fetchtest::lastError();
    EXPECT_TRUE(traced("> APPE log.zip")) << traceText();
    EXPECT_EQ(testsupport::readFile(onServer("log.zip")), "first,second");
}

TEST_F(FtpPeer, MissingFoldersAreMadeOneLevelAtATime) {
    ASSERT_NO_FATAL_FAILURE(start());
    FetchURLPtr target;
    ASSERT_NO_FATAL_FAILURE(url(target, "/x/y/z/file.zip"));
    ASSERT_EQ(upload(*target, "p", kArchive), 0) << fetchtest::lastError() << traceText();
    EXPECT_TRUE(sameBytes(testsupport::readFile(onServer("x/y/z/file.zip")), kArchive));
    std::vector<std::string> mkd;
    for (std::string const& line : trace)
        if (line.starts_with("> MKD")) mkd.push_back(line);
    EXPECT_EQ(mkd, (std::vector<std::string>{"> MKD /x", "> MKD /x/y", "> MKD /x/y/z"}));
}

TEST_F(FtpPeer, FoldersThroughDotDotAreNeverMade) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::filesystem::create_directories(onServer("up"));
    FetchURLPtr target;
    ASSERT_NO_FATAL_FAILURE(url(target, "/up/../new/f.zip"));
    FtpStage stage;
    EXPECT_EQ(upload(*target, "p", "x", stage), -2);
    EXPECT_EQ(stage, FtpStage::NoConnection);
    EXPECT_EQ(fetchLastErrCode, FetchErr::Unavailable) << fetchtest::lastError();
    EXPECT_FALSE(traced("> MKD")) << traceText();
    EXPECT_FALSE(std::filesystem::exists(onServer("new")));
}

// Failures before the transfer: each gives its category, and no request
// gets as far as a transfer.
struct FailureRow {
    char const* name;
    std::vector<std::string> switches;
    char const* document;
    char const* password;
    int32_t timeout;
    FtpStage stage;
    int category;
};

void PrintTo(FailureRow const& row, std::ostream* out) {
    *out << row.name;
}

class FtpPeerFailure : public FtpPeer, public testing::WithParamInterface<FailureRow> {};

TEST_P(FtpPeerFailure, GivesItsCategory) {
    FailureRow const& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(row.switches));
    fetchTimeout = row.timeout;
    FetchURLPtr target;
    ASSERT_NO_FATAL_FAILURE(url(target, row.document, row.password));
    FtpStage stage;
    auto const began = std::chrono::steady_clock::now();
    EXPECT_EQ(upload(*target, "p", kArchive, stage), -2);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(row.timeout + 3));
    EXPECT_EQ(stage, row.stage);
    EXPECT_EQ(fetchLastErrCode, row.category) << fetchtest::lastError() << traceText();
    EXPECT_TRUE(namesIn().empty() || namesIn() == std::vector<std::string>{"keep"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpPeerFailure,
    testing::Values(FailureRow{.name = "WrongPassword",
                               .switches = {},
                               .document = "/a.zip",
                               .password = "wrong",
                               .timeout = 10,
                               .stage = FtpStage::NoConnection,
                               .category = FetchErr::Auth},
                    FailureRow{.name = "FolderThatCannotBeMade",
                               .switches = {"--perm", "elradfw"},
                               .document = "/missing/a.zip",
                               .password = "secret",
                               .timeout = 10,
                               .stage = FtpStage::NoConnection,
                               .category = FetchErr::Unavailable},
                    FailureRow{.name = "SlowLogin",
                               .switches = {"--delay", "TYPE=6"},
                               .document = "/a.zip",
                               .password = "secret",
                               .timeout = 1,
                               .stage = FtpStage::NoConnection,
                               .category = FetchErr::Timeout},
                    FailureRow{.name = "SlowTransferStart",
                               .switches = {"--delay", "STOR=6"},
                               .document = "/a.zip",
                               .password = "secret",
                               .timeout = 1,
                               .stage = FtpStage::NoTransfer,
                               .category = FetchErr::Timeout},
                    FailureRow{.name = "DropOnStore",
                               .switches = {"--drop-on", "STOR"},
                               .document = "/a.zip",
                               .password = "secret",
                               .timeout = 10,
                               .stage = FtpStage::NoTransfer,
                               .category = FetchErr::Protocol},
                    FailureRow{
                        .name = "PassiveReplyWithFiveNumbers",
                        .switches = {"--reply", "PASV=227 Entering Passive Mode (127,0,0,1,4)"},
                        .document = "/a.zip",
                        .password = "secret",
                        .timeout = 10,
                        .stage = FtpStage::NoTransfer,
                        .category = FetchErr::Protocol}));

TEST_F(FtpPeer, APasswordNeverReachesTheTrace) {
    ASSERT_NO_FATAL_FAILURE(start());
    FetchURLPtr target;
    ASSERT_NO_FATAL_FAILURE(url(target, "/a.zip", "wrong-password-123"));
    EXPECT_EQ(upload(*target, "p", "x"), -2);
    EXPECT_TRUE(traced("> PASS ****"));
    EXPECT_EQ(traceText().find("wrong-password-123"), std::string::npos);
    EXPECT_TRUE(traced("< *** Unable to connect to 127.0.0.1")) << traceText();
}

TEST_F(FtpPeer, ADroppedConnectionLeavesNothingUnderTheFinalName) {
    ASSERT_NO_FATAL_FAILURE(start({"--drop-after-bytes", "65536"}));
    FetchURLPtr target;
    ASSERT_NO_FATAL_FAILURE(url(target, "/a.zip"));
    std::string const big = kArchive + kArchive + kArchive;
    EXPECT_EQ(upload(*target, "p", big), -1);
    EXPECT_NE(fetchLastErrCode, FetchErr::Ok) << fetchtest::lastError();
    EXPECT_FALSE(std::filesystem::exists(onServer("a.zip")));
}

TEST_F(FtpPeer, AnExistingFileIsReplacedOnlyByAWholeNewOne) {
    ASSERT_NO_FATAL_FAILURE(start({"--drop-after-bytes", "65536"}));
    testsupport::writeFile(onServer("a.zip"), "old archive");
    FetchURLPtr target;
    ASSERT_NO_FATAL_FAILURE(url(target, "/a.zip"));
    EXPECT_EQ(upload(*target, "p", kArchive), -1);
    EXPECT_TRUE(sameBytes(testsupport::readFile(onServer("a.zip")), "old archive"));
}

TEST_F(FtpPeer, AServerWithoutRenameKeepsNoPartUnderTheFinalName) {
    ASSERT_NO_FATAL_FAILURE(start({"--no-rename"}));
    FetchURLPtr target;
    ASSERT_NO_FATAL_FAILURE(url(target, "/a.zip"));
    EXPECT_EQ(upload(*target, "p", kArchive), -1);
    EXPECT_EQ(fetchLastErrCode, FetchErr::Protocol) << fetchtest::lastError();
    EXPECT_TRUE(namesIn().empty()) << traceText();  // the temporary file was deleted
}

TEST_F(FtpPeer, APassiveReplyNamingAnotherAddressStillConnectsToThePeer) {
    ASSERT_NO_FATAL_FAILURE(start({"--masquerade", "10.255.255.1"}));
    FetchURLPtr target;
    ASSERT_NO_FATAL_FAILURE(url(target, "/a.zip"));
    EXPECT_EQ(upload(*target, "p", kArchive), 0) << fetchtest::lastError() << traceText();
    EXPECT_TRUE(traced("< 227 Entering passive mode (10,255,255,1,")) << traceText();
    EXPECT_TRUE(sameBytes(testsupport::readFile(onServer("a.zip")), kArchive));
}

TEST_F(FtpPeer, ActiveModeTakesTheDataConnectionOnlyFromThePeer) {
    // The server waits before it acts on PORT: the intruder comes first.
    ASSERT_NO_FATAL_FAILURE(start({"--delay", "PORT=0.5"}));
    intruder = -1;
    _ftp_print_cmd = [](char const* text) {
        trace.push_back(std::string("> ") + text);
        unsigned int h[4], p[2];
        if (std::sscanf(text, "PORT %u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) !=
            6)
            return;
        intruder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000002);
        bind(intruder, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(p[0] << 8 | p[1]));
        connect(intruder, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    FetchURLPtr target;
    ASSERT_NO_FATAL_FAILURE(url(target, "/a.zip"));
    EXPECT_EQ(upload(*target, "", kArchive), 0) << fetchtest::lastError() << traceText();
    EXPECT_TRUE(sameBytes(testsupport::readFile(onServer("a.zip")), kArchive));
    ASSERT_GE(intruder, 0);
    char byte;
    EXPECT_EQ(recv(intruder, &byte, 1, 0), 0);  // closed unread, sent nothing
    close(intruder);
}

TEST_F(FtpPeer, ActiveModeWaitsForTheServerOnlyUntilTheTimeout) {
    ASSERT_NO_FATAL_FAILURE(start({"--no-active-connect"}));
    fetchTimeout = 1;
    FetchURLPtr target;
    ASSERT_NO_FATAL_FAILURE(url(target, "/a.zip"));
    FtpStage stage;
    EXPECT_EQ(upload(*target, "", kArchive, stage), -2);
    EXPECT_EQ(stage, FtpStage::NoTransfer);
    EXPECT_EQ(fetchLastErrCode, FetchErr::Timeout) << fetchtest::lastError();
}

TEST_F(FtpPeer, AFinalReplyOtherThan226FailsTheClose) {
    ASSERT_NO_FATAL_FAILURE(start({"--final", "250 Transfer complete."}));
    FetchURLPtr target;
    ASSERT_NO_FATAL_FAILURE(url(target, "/a.zip"));
    EXPECT_EQ(upload(*target, "p", kArchive), -1);
    EXPECT_FALSE(std::filesystem::exists(onServer("a.zip")));
}

TEST_F(FtpPeer, AServerThatLogsInOnUserGetsNoPassword) {
    ASSERT_NO_FATAL_FAILURE(start({"--reply", "USER=230 Welcome without a password."}));
    FetchURLPtr target;
    ASSERT_NO_FATAL_FAILURE(url(target, "/a.zip"));
    upload(*target, "p", "x");
    EXPECT_TRUE(traced("< 230 Welcome"));
    EXPECT_FALSE(traced("> PASS")) << traceText();
}

TEST_F(FtpPeer, DownloadsComeBackWithSizeAndTime) {
    ASSERT_NO_FATAL_FAILURE(start());
    testsupport::writeFile(onServer("get.zip"), kArchive);
    struct utimbuf const when{1600000000, 1600000000};
    utime(onServer("get.zip").c_str(), &when);
    for (char const* flags : {"p", ""}) {
        FetchURLPtr source;
        ASSERT_NO_FATAL_FAILURE(url(source, "/get.zip"));
        FetchURLStat stat;
        FtpResult result = fetchXGetFTP(*source, &stat, flags);
        ASSERT_EQ(result.stage, FtpStage::Open) << fetchtest::lastError() << traceText();
        EXPECT_EQ(stat.size, static_cast<int32_t>(kArchive.size()));
        EXPECT_EQ(stat.mtime, 1600000000);
        std::string const got = fetchtest::readAll(result.stream.get(), 5000);
        EXPECT_EQ(funopen_close(std::move(result.stream)), 0);
        EXPECT_TRUE(sameBytes(got, kArchive)) << flags;
    }
}

TEST_F(FtpPeer, TheHttpEntryPointsHandFtpUrlsToTheFtpClient) {
    ASSERT_NO_FATAL_FAILURE(start());
    testsupport::writeFile(onServer("h.zip"), kArchive);
    FetchURLPtr source =
        fetchParseURL("ftp://user:secret@127.0.0.1:" + std::to_string(server->port) + "/h.zip");
    ASSERT_NE(source, nullptr);
    FetchURLStat stat;
    ASSERT_EQ(fetchStatHTTP(*source, &stat, "p"), 0) << fetchtest::lastError();
    EXPECT_EQ(stat.size, static_cast<int32_t>(kArchive.size()));
    FetchStreamPtr stream =
        fetchGetHTTP(*source, nullptr, "p", nullptr, 0, nullptr, kFetchAnswerLimit);
    ASSERT_NE(stream, nullptr) << fetchtest::lastError();
    std::string const got = fetchtest::readAll(stream.get());
    EXPECT_EQ(funopen_close(std::move(stream)), 0);
    EXPECT_TRUE(sameBytes(got, kArchive));
}

TEST_F(FtpPeer, SizeAndTimeRepliesOfTheOddKinds) {
    ASSERT_NO_FATAL_FAILURE(
        start({"--reply", "SIZE=213 0", "--reply", "MDTM=213 191000102030405"}));
    testsupport::writeFile(onServer("f"), "abc");
    FetchURLPtr source;
    ASSERT_NO_FATAL_FAILURE(url(source, "/f"));
    FetchURLStat stat;
    ASSERT_EQ(fetchStatFTP(*source, &stat, "p"), 0) << fetchtest::lastError();
    EXPECT_EQ(stat.size, -1);
    EXPECT_EQ(stat.mtime, 946782245);  // 2000-01-02 03:04:05 UTC
    // A refused SIZE (a missing file) lets the request go on.
    FetchURLPtr missing;
    ASSERT_NO_FATAL_FAILURE(url(missing, "/none"));
    EXPECT_EQ(fetchStatFTP(*missing, &stat, "p"), 0);
}

TEST_F(FtpPeer, CrOrLfInTheDocumentIsRefusedBeforeAnythingIsSent) {
    ASSERT_NO_FATAL_FAILURE(start());
    FetchURLPtr target;
    ASSERT_NO_FATAL_FAILURE(url(target, "/a.zip\r\nDELE keep"));
    testsupport::writeFile(onServer("keep"), "k");
    FtpStage stage;
    EXPECT_EQ(upload(*target, "p", "x", stage), -2);
    EXPECT_EQ(stage, FtpStage::NoConnection);
    EXPECT_EQ(fetchLastErrCode, FetchErr::BadUrl);
    EXPECT_TRUE(trace.empty()) << traceText();
    EXPECT_TRUE(std::filesystem::exists(onServer("keep")));
}

TEST_F(FtpPeer, AHostThatDoesNotResolveIsReportedToTheTrace) {
    FetchURLPtr target = fetchMakeURL("ftp", "nosuchhost.invalid", 0, "/a.zip", "u", "p");
    ASSERT_NE(target, nullptr);
    FtpResult result = fetchPutFTP(*target, "p");
    EXPECT_EQ(result.stage, FtpStage::NoConnection);
    EXPECT_EQ(target->port, 21);
    if (fetchLastErrCode == FetchErr::Resolve)
        EXPECT_TRUE(traced("< *** Unable to lookup nosuchhost.invalid")) << traceText();
    else
        EXPECT_TRUE(traced("< *** Unable to connect to nosuchhost.invalid")) << traceText();
}

// The cached connection is kept for the URL's own user and password, so
// each case gets a server of its own.
TEST_F(FtpPeer, LoginFallsBackToNetrcThenAnonymous) {
    std::string const file = folder.path("netrc");
    testsupport::writeFile(file, "machine 127.0.0.1 login user password secret\n");
    ScopedEnv const named("NETRC", file);
    for (mode_t const mode : {0600, 0644}) {
        ASSERT_NO_FATAL_FAILURE(start());
        chmod(file.c_str(), mode);
        FetchURLPtr target =
            fetchMakeURL("ftp", "127.0.0.1", server->port, "/n.zip", nullptr, nullptr);
        ASSERT_NE(target, nullptr);
        fetchtest::clearError();
        int const result = upload(*target, "p", "netrc");
        if (mode == 0600) {
            EXPECT_EQ(result, 0) << fetchtest::lastError() << traceText();
        } else {
            // The password of a file others can read is not used.
            EXPECT_EQ(result, -2);
            EXPECT_EQ(fetchLastErrCode, FetchErr::Auth) << fetchtest::lastError();
        }
    }
    ASSERT_NO_FATAL_FAILURE(start());
    ScopedEnv const none("NETRC", folder.path("absent"));
    trace.clear();
    FetchURLPtr anonymous = fetchMakeURL("ftp", "127.0.0.1", server->port, "/a", nullptr, nullptr);
    ASSERT_NE(anonymous, nullptr);
    upload(*anonymous, "p", "x");
    EXPECT_TRUE(traced("> USER anonymous")) << traceText();
}

// The proxy is an FTP server that takes the target in the user name; the
// test's server plays it with a user of that name.
TEST_F(FtpPeer, AnFtpProxyGetsTheTargetInTheUserName) {
    ASSERT_NO_FATAL_FAILURE(start({"--user", "user@target.example"}));
    ScopedEnv const proxy("FTP_PROXY", "127.0.0.1:" + std::to_string(server->port));
    FetchURLPtr target = fetchParseURL("ftp://user:secret@target.example/p.zip");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(upload(*target, "p", "proxied"), 0) << fetchtest::lastError() << traceText();
    EXPECT_TRUE(traced("> USER user@target.example")) << traceText();
    EXPECT_EQ(testsupport::readFile(onServer("p.zip")), "proxied");
    // "d" goes straight to the target, which does not resolve.
    FetchURLPtr direct = fetchParseURL("ftp://user:secret@target.example:2121/q.zip");
    EXPECT_EQ(upload(*direct, "pd", "direct"), -2);
    trace.clear();
    EXPECT_EQ(upload(*direct, "p", "proxied"), -2);  // the proxy has no such user
    EXPECT_TRUE(traced("> USER user@target.example@2121")) << traceText();
}

TEST_F(FtpPeer, PassiveModeFollowsTheEnvironment) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Row {
        char const* value;
        char const* command;
    };
    for (Row const row : {Row{"NO", "> PORT"}, Row{"", "> PASV"}, Row{"yes", "> PASV"}}) {
        ScopedEnv const mode("FTP_PASSIVE_MODE", row.value);
        trace.clear();
        FetchURLPtr target;
        ASSERT_NO_FATAL_FAILURE(url(target, "/m.zip"));
        EXPECT_EQ(upload(*target, "", "mode"), 0) << row.value << fetchtest::lastError();
        EXPECT_TRUE(traced(row.command)) << row.value << "\n" << traceText();
    }
}

}  // namespace
