// What happens around the archive, from the command line: the log options
// (files, SNMP traps to the test's snmptrapd), encoding the finished
// archive (read back by gzip, bzip2 and uudecode), uploading it to the
// test's pyftpdlib server and mailing it through the test's aiosmtpd
// server. Each server is started by the test on a loopback address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/fs/FileStream.h"
#include "foundation/object/QzException.h"
#include "tests/cli/VelborcHarness.h"
#include "tests/fetch/FetchServers.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/RunCommand.h"
#include "tests/support/SfxStubScramble.h"
#include "tests/support/SnmpTrapd.h"
#include "tests/support/TestEnvironment.h"
#include "zip/ZipSfxOptions.h"

namespace {

using namespace velborc;

// Bytes that do not compress: a split archive of them has several segments.
std::string noiseOf(size_t size, uint32_t seed) {
    std::string noise;
    for (uint32_t x = seed; noise.size() < size;) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>(x >> 24);
    }
    return noise;
}

std::string readAll(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool has(std::string const& text, std::string const& part) {
    return text.find(part) != std::string::npos;
}

// ---- Logs ----

TEST(VelborcLogOptions, LogAndErrorLogFilesAreNewFilesOfModeSixHundred) {
    Sandbox home;
    Outcome const run = home.run(
        {.args = {"-add", "-log=run.log", "-logerror=errors.log", "a.zip", "f.txt", "missing.txt"},
         .files = {{.path = "f.txt", .content = "logged\n"}}});
    EXPECT_EQ(home.mode("run.log"), 0600);
    EXPECT_EQ(home.mode("errors.log"), 0600);
    std::string const log = home.read("run.log");
    EXPECT_TRUE(has(log, "Adding File: f.txt")) << log;
    // Normal output went to the file only.
    EXPECT_FALSE(run.holds("Adding File: f.txt")) << run.output;
    // The log files never go into the archive.
    Outcome const listed = home.run({.args = {"-view", "a.zip"}});
    EXPECT_FALSE(listed.holds("run.log")) << listed.output;
    EXPECT_FALSE(listed.holds("errors.log")) << listed.output;
}

TEST(VelborcLogOptions, AnExistingLogFileIsWrittenAfresh) {
    Sandbox home;
    home.write({.path = "run.log", .content = "old\n", .mode = 0644});
    home.run({.args = {"-add", "-log=run.log", "a.zip", "f.txt"},
              .files = {{.path = "f.txt", .content = "x"}}});
    EXPECT_FALSE(has(home.read("run.log"), "old\n"));
    EXPECT_TRUE(has(home.read("run.log"), "Adding File")) << home.read("run.log");
}

// Values the log options refuse, each with its message and exit code.
TEST(VelborcLogOptions, BadValuesAreRefusedByName) {
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string velbor;
    } const rows[] = {
        {.args = {"-add", "-log", "a.zip", "f.txt"}, .code = 29, .velbor = "VELBOR: (E29)"},
        {.args = {"-add", "-logoptions=start,bogus", "a.zip", "f.txt"},
         .code = 5,
         .velbor = "VELBOR: (E5)"},
        {.args = {"-add", "-log=,", "a.zip", "f.txt"}, .code = 5, .velbor = "VELBOR: (E5)"},
        {.args = {"-add", "-snmptraphost=community@", "a.zip", "f.txt"},
         .code = 5,
         .velbor = "VELBOR: (E5)"},
        {.args = {"-add", "-snmptraphost=" + std::string(261, 'h'), "a.zip", "f.txt"},
         .code = 23,
         .velbor = "VELBOR: (E23)"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.args[1]);
        Outcome const run = velborc::run({.args = row.args, .files = {{.path = "f.txt"}}});
        expectRun(run, {.exitCode = row.code, .velbor = row.velbor, .missingAfter = {"a.zip"}});
    }
}

TEST(VelborcLogOptions, SnmpTrapHostSendsTheRunsTrapsToTheTestsSnmptrapd) {
    FETCH_REQUIRE_PEER(testsupport::onPath("snmptrapd"), "snmptrapd");
    Sandbox home;
    testsupport::SnmpTrapd daemon(home.dir().string(), "tcommunity");
    ASSERT_TRUE(daemon.ready()) << daemon.log();
    int const port = daemon.port;
    std::string const host = "-snmptraphost=tcommunity@127.0.0.1:" + std::to_string(port);
    Outcome const run = home.run({.args = {"-add", "-log=stdout,snmp", host, "a.zip", "f.txt"},
                                  .files = {{.path = "f.txt", .content = "trapped\n"}}});
    Outcome const failed =
        home.run({.args = {"-view", "-logerror=stderr,snmp", host, "missing.zip"}});
    EXPECT_NE(failed.exitCode, 0) << failed.output;
    std::string traps;
    for (int i = 0; i < 100; ++i) {
        traps = daemon.log();
        if (has(traps, "f.txt") && has(traps, "missing.zip")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(has(traps, "Adding File: f.txt")) << traps << run.output;
    EXPECT_TRUE(has(traps, "missing.zip")) << traps;
    // The community never shows in what the traps carry.
    EXPECT_FALSE(has(traps, "STRING: \"tcommunity")) << traps;

    // A host given without a community takes the saved one.
    ASSERT_EQ(home.run({.args = {"-configuration", host}}).exitCode, 0);
    Outcome const saved =
        home.run({.args = {"-add", "-log=stdout,snmp",
                           "-snmptraphost=127.0.0.1:" + std::to_string(port), "b.zip", "g.txt"},
                  .files = {{.path = "g.txt", .content = "trapped\n"}}});
    EXPECT_EQ(saved.exitCode, 0) << saved.output;
    for (int i = 0; i < 100 && !has(traps, "Adding File: g.txt"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        traps = daemon.log();
    }
    EXPECT_TRUE(has(traps, "Adding File: g.txt")) << traps << saved.output;
}

// ---- Encoding the finished archive ----

// xxencoded lines back to bytes: the length character, then groups of four
// characters of six bits each ("+-0-9A-Za-z"), between "begin" and "end".
std::string xxdecode(std::string const& text) {
    static std::string const alphabet =
        "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out;
    std::istringstream lines(text);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!inside) {
            inside = line.rfind("begin ", 0) == 0;
            continue;
        }
        if (line == "end" || line.empty()) break;
        size_t const count = alphabet.find(line[0]);
        std::string bytes;
        for (size_t i = 1; i + 3 < line.size() + 3 && bytes.size() < count; i += 4) {
            uint32_t group = 0;
            for (size_t k = 0; k < 4; ++k) {
                size_t const v = i + k < line.size() ? alphabet.find(line[i + k]) : 0;
                group = (group << 6) | static_cast<uint32_t>(v == std::string::npos ? 0 : v);
            }
            bytes += static_cast<char>(group >> 16);
            bytes += static_cast<char>((group >> 8) & 0xFF);
            bytes += static_cast<char>(group & 0xFF);
        }
        bytes.resize(std::min(bytes.size(), count));
        out += bytes;
    }
    return out;
}

std::string decodedBy(std::vector<std::string> const& command, Sandbox const& home,
                      std::string const& file) {
    std::vector<std::string> args = command;
    args.push_back(home.path(file).string());
    testsupport::RunResult const result = testsupport::runProgram(args, {"/dev/null", "", ""});
    EXPECT_EQ(result.status, 0) << args[0];
    return result.out;
}

// Each encoding makes one container beside the archive that its peer reads
// back to the archive's own bytes; the archive stays.
TEST(VelborcEncode, EachEncodingIsReadBackByItsPeerToTheArchivesBytes) {
    struct Row {
        std::string word;
        std::string extension;
        std::vector<std::string> decode{};  // empty: the test's xxdecode
        std::vector<std::string> check{};   // the peer's own test, when it has one
    } const rows[] = {
        {.word = "gzip", .extension = "gz", .decode = {"gzip", "-dc"}, .check = {"gzip", "-t"}},
        {.word = "bzip2", .extension = "bz2", .decode = {"bzip2", "-dc"}, .check = {"bzip2", "-t"}},
        {.word = "uue", .extension = "uue", .decode = {"uudecode", "-o", "/dev/stdout"}},
        {.word = "xxe", .extension = "xxe"},
    };
    FETCH_REQUIRE_PEER(testsupport::onPath("uudecode"), "uudecode (sharutils)");
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += std::to_string(i * 7919) + (i % 3 ? " " : "\n");
    for (Row const& row : rows) {
        SCOPED_TRACE(row.word);
        Sandbox home;
        Outcome const run = home.run({.args = {"-add", "-encode=" + row.word, "a.zip", "f.txt"},
                                      .files = {{.path = "f.txt", .content = content}}});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        std::string const container = "a.zip." + row.extension;
        EXPECT_TRUE(run.holds("Encoding Archive : " + container)) << run.output;
        ASSERT_TRUE(home.exists(container)) << run.output;
        std::string const archive = home.read("a.zip");
        ASSERT_FALSE(archive.empty());
        if (!row.check.empty()) decodedBy(row.check, home, container);
        std::string const decoded = row.decode.empty() ? xxdecode(home.read(container))
                                                       : decodedBy(row.decode, home, container);
        EXPECT_TRUE(decoded == archive) << decoded.size() << " bytes against " << archive.size();
    }
}

// The Encode command alone encodes an existing archive; every segment of a
// split one gets its own container.
TEST(VelborcEncode, AnExistingArchiveAndEverySegmentOfASplitOneAreEncoded) {
    Sandbox home;
    std::string const noise = noiseOf(200000, 1);
    home.write({.path = "f.bin", .content = noise});
    ASSERT_EQ(home.run({.args = {"-add", "-span=64k", "-store", "s.zip", "f.bin"}}).exitCode, 0);
    ASSERT_TRUE(home.exists("s.z01"));
    Outcome const run = home.run({.args = {"-encode=gzip", "s.zip"}});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (std::string const segment : {"s.z01", "s.z02", "s.z03", "s.zip"}) {
        SCOPED_TRACE(segment);
        ASSERT_TRUE(home.exists(segment + ".gz")) << run.output;
        EXPECT_TRUE(decodedBy({"gzip", "-dc"}, home, segment + ".gz") == home.read(segment));
    }
}

TEST(VelborcEncode, MoveArchiveWipesTheArchiveOnlyAfterItsContainerIsWhole) {
    Sandbox home;
    Outcome const run = home.run({.args = {"-add", "-encode=uue", "-movearchive", "a.zip", "f.txt"},
                                  .files = {{.path = "f.txt", .content = "moved\n"}}});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.holds("Moving 1 files...")) << run.output;
    EXPECT_TRUE(home.exists("a.zip.uue"));
    EXPECT_FALSE(home.exists("a.zip"));
    // A container that cannot be written (its name is a folder) keeps the
    // archive where it is.
    home.write({.path = "b.zip.uue/"});
    Outcome const failed = home.run(
        {.args = {"-add", "-encode=uue", "-movearchive", "-overwrite=all", "b.zip", "f.txt"}});
    EXPECT_EQ(failed.exitCode, 65) << failed.output;
    EXPECT_TRUE(failed.holds("Unable to encode archive file: b.zip")) << failed.output;
    EXPECT_TRUE(home.exists("b.zip")) << failed.output;
}

TEST(VelborcEncode, BinHexHasNoWriterAndLeavesTheArchiveAsItWas) {
    Sandbox home;
    ASSERT_EQ(home.run({.args = {"-configuration=silent"}}).exitCode, 0);
    std::string xml = home.read("velborc.xml");
    size_t const at = xml.find("encode_type=\"");
    ASSERT_NE(at, std::string::npos) << xml;
    size_t const end = xml.find('"', at + 13);
    xml.replace(at, end - at + 1, "encode_type=\"0xe\"");
    home.write({.path = "velborc.xml", .content = xml, .mode = 0600});
    ASSERT_EQ(home.run({.args = {"-add", "a.zip", "f.txt"},
                        .files = {{.path = "f.txt", .content = "binhex\n"}}})
                  .exitCode,
              0);
    std::string const before = home.read("a.zip");
    Outcome const run = home.run({.args = {"-encode", "a.zip"}});
    EXPECT_EQ(run.exitCode, 65) << run.output;
    EXPECT_TRUE(run.holds("BinHex")) << run.output;
    EXPECT_EQ(home.read("a.zip"), before);
    EXPECT_FALSE(home.exists("a.zip.hqx"));
    EXPECT_FALSE(home.exists("a.zip.uue"));
}

// ---- Upload ----

// A pyftpdlib server of the test's with a root folder in HOME ("ftproot")
// and the user "user" with the password "secret".
class FtpServer {
  public:
    FtpServer(Sandbox const& home, std::vector<std::string> extra = {}) {
        home.write({.path = "ftproot/"});
        root = home.path("ftproot").string();
        std::vector<std::string> arguments = {"--root", root, "--log",
                                              home.path("ftp-commands.txt").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        server = std::make_unique<fetchtest::PythonServer>("ftp_server.py", arguments);
    }
    bool ready() const { return server->ready(); }
    std::string log() const { return server->log(); }
    // The -ftp value for a user and password into a folder.
    std::string option(std::string const& password, std::string const& folder) const {
        return "-ftp=user:" + password + "@127.0.0.1:" + std::to_string(server->port) + "/" +
               folder;
    }
    std::string root;

  private:
    std::unique_ptr<fetchtest::PythonServer> server;
};

TEST(VelborcUpload, TheFinishedArchiveAndEverySegmentArriveByteIdentical) {
    FETCH_REQUIRE_PEER(fetchtest::pythonHas("pyftpdlib"), "python3-pyftpdlib");
    Sandbox home;
    FtpServer ftp(home);
    ASSERT_TRUE(ftp.ready()) << ftp.log();
    home.write({.path = "ftproot/up/"});
    Outcome const one = home.run({.args = {"-add", ftp.option("secret", "up"), "a.zip", "f.txt"},
                                  .files = {{.path = "f.txt", .content = "uploaded\n"}}});
    ASSERT_EQ(one.exitCode, 0) << one.output << ftp.log();
    EXPECT_EQ(readAll(ftp.root + "/up/a.zip"), home.read("a.zip"));
    // The password shows nowhere: not in the output, not in the record.
    EXPECT_FALSE(one.holds("secret")) << one.output;

    std::string const noise = noiseOf(150000, 7);
    home.write({.path = "big.bin", .content = noise});
    // A folder the server does not have yet is made.
    Outcome const split =
        home.run({.args = {"-add", "-span=64k", "-store", ftp.option("secret", "new/deep"), "s.zip",
                           "big.bin"}});
    ASSERT_EQ(split.exitCode, 0) << split.output << ftp.log();
    for (std::string const segment : {"s.z01", "s.z02", "s.zip"}) {
        SCOPED_TRACE(segment);
        ASSERT_TRUE(home.exists(segment));
        EXPECT_TRUE(readAll(ftp.root + "/new/deep/" + segment) == home.read(segment));
    }
    // The FTP command alone uploads an existing archive.
    Outcome const again = home.run({.args = {ftp.option("secret", ""), "a.zip"}});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(readAll(ftp.root + "/a.zip"), home.read("a.zip"));
    // An archive-each run uploads every archive it made, after the last.
    home.write({.path = "each/one.txt", .content = "one\n"});
    home.write({.path = "each/two.txt", .content = "two\n"});
    Outcome const each =
        home.run({.args = {"-add", "-archiveeach", ftp.option("secret", "each"), "each/*.txt"}});
    ASSERT_EQ(each.exitCode, 0) << each.output << ftp.log();
    for (std::string const made : {"one.txt.zip", "two.txt.zip"}) {
        SCOPED_TRACE(made);
        ASSERT_TRUE(home.exists("each/" + made)) << each.output;
        EXPECT_EQ(readAll(ftp.root + "/each/" + made), home.read("each/" + made));
    }
}

// Each failure ends the run with the upload's code (78) and leaves nothing
// under the archive's name on the server; a passive reply naming another
// address is not followed, so that upload succeeds.
TEST(VelborcUpload, FailuresGiveTheUploadsCodeAndLeaveNoPartialFile) {
    FETCH_REQUIRE_PEER(fetchtest::pythonHas("pyftpdlib"), "python3-pyftpdlib");
    struct Row {
        char const* name;
        std::vector<std::string> server;
        std::string password = "secret";
        std::vector<std::string> extra{};
        int code = 78;
    } const rows[] = {
        {.name = "wrong password", .server = {}, .password = "wrong"},
        {.name = "missing folder, no right to make it", .server = {"--perm", "elradfwMT"}},
        {.name = "dropped during the data", .server = {"--drop-after-bytes", "1000"}},
        {.name = "dropped at STOR", .server = {"--drop-on", "STOR"}},
        {.name = "slow server", .server = {"--delay", "STOR=4"}, .extra = {"-timeout=1"}},
        {.name = "passive reply names another address",
         .server = {"--masquerade", "192.0.2.1"},
         .code = 0},
    };
    std::string const noise = noiseOf(100000, 3);
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox home;
        FtpServer ftp(home, row.server);
        ASSERT_TRUE(ftp.ready()) << ftp.log();
        std::vector<std::string> args = {"-add", "-store", ftp.option(row.password, "up")};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        args.insert(args.end(), {"a.zip", "f.bin"});
        Outcome const run =
            home.run({.args = args, .files = {{.path = "f.bin", .content = noise}}});
        EXPECT_EQ(run.exitCode, row.code) << run.output << ftp.log();
        if (row.code) {
            EXPECT_TRUE(run.holds("Unable to FTP archive file: a.zip")) << run.output;
            EXPECT_FALSE(std::filesystem::exists(ftp.root + "/up/a.zip"));
        } else {
            EXPECT_EQ(readAll(ftp.root + "/up/a.zip"), home.read("a.zip")) << run.output;
        }
        EXPECT_FALSE(run.holds(row.password + "@")) << run.output;
        // The archive itself stays whatever became of the upload.
        EXPECT_TRUE(home.exists("a.zip"));
    }
}

// ---- Mail ----

// The test's aiosmtpd server on port 25 of a loopback address of its own
// (the mail server option takes no port), saving what it takes into
// HOME/saved and logging each command with whether TLS was on.
class SmtpServer {
  public:
    // On port 25 of one of a few loopback addresses, or with anyPort on
    // 127.0.0.1 at a port the system picks.
    SmtpServer(Sandbox const& home, std::vector<std::string> extra = {}, bool anyPort = false) {
        home.write({.path = "saved/"});
        save = home.path("saved").string();
        commands = home.path("smtp-commands.txt").string();
        std::ofstream(commands, std::ios::trunc).close();
        // Another run may hold one address: try a few.
        for (int attempt = 0; attempt < kAttempts && !(server && server->ready()); ++attempt) {
            host = anyPort ? "127.0.0.1" : candidateHost(attempt);
            std::vector<std::string> arguments = {"--save", save, "--log",  commands,
                                                  "--host", host, "--port", anyPort ? "0" : "25"};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            server = std::make_unique<fetchtest::PythonServer>("smtp_server.py", arguments,
                                                               "tests/delivery");
        }
        if (anyPort && ready()) port = server->port;
    }
    static constexpr int kAttempts = 8;
    static std::string candidateHost(int attempt) {
        return "127.35." + std::to_string(1 + (getpid() + attempt * 37) % 250) + "." +
               std::to_string(1 + (getpid() / 250 + attempt) % 250);
    }
    bool ready() const { return server && server->ready(); }
    std::string log() const { return server ? server->log() : ""; }
    std::string commandLog() const { return readAll(commands); }
    // What python3's email package reads in a saved message: its lines.
    std::vector<std::string> parsed(Sandbox const& home, std::string const& name) const {
        std::string const out = home.path("parts").string();
        std::filesystem::create_directories(out);
        testsupport::RunResult const result = testsupport::runProgram(
            {"/usr/bin/python3", fetchtest::sourceDir() + "/tests/delivery/parse_mail.py",
             save + "/" + name, out},
            {"/dev/null", "", ""});
        std::vector<std::string> lines;
        std::istringstream text(result.out);
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }
    std::string host;
    int port = 25;
    std::string save;

  private:
    std::string commands;
    std::unique_ptr<fetchtest::PythonServer> server;
};

// The file that parse_mail.py wrote for the part shown under this name.
std::string attachmentOf(std::vector<std::string> const& lines, std::string const& name) {
    for (std::string const& line : lines) {
        if (line.rfind("part ", 0) != 0) continue;
        std::vector<std::string> fields;
        std::istringstream parts(line.substr(5));
        for (std::string field; std::getline(parts, field, '|');)
            fields.push_back(field);
        if (fields.size() == 4 && fields[1] == name && fields[2] == "base64")
            return readAll(fields[3]);
    }
    return "<no attachment " + name + ">";
}

// The indented lines that follow the first line ending in last after
// start, sorted: the names a warning lists under its text.
std::vector<std::string> listedAfter(std::string const& output, std::string const& start,
                                     std::string const& last) {
    std::vector<std::string> names;
    size_t const at = output.find(start);
    size_t line = at == std::string::npos ? at : output.find(last + "\n", at);
    if (line == std::string::npos) return names;
    for (line += last.size() + 1; output.compare(line, 4, "    ") == 0;) {
        size_t const end = output.find('\n', line);
        names.push_back(output.substr(line + 4, end - line - 4));
        line = end == std::string::npos ? output.size() : end + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool holdsLine(std::vector<std::string> const& lines, std::string const& line) {
    for (std::string const& l : lines)
        if (l == line) return true;
    return false;
}

TEST(VelborcMail, TheArchiveArrivesAsAnAttachmentThatDecodesToItsBytes) {
    FETCH_REQUIRE_PEER(fetchtest::pythonHas("aiosmtpd"), "python3-aiosmtpd");
    Sandbox home;
    SmtpServer smtp(home);
    ASSERT_TRUE(smtp.ready()) << smtp.log();
    std::string content;
    for (int i = 0; i < 3000; ++i)
        content += std::to_string(i * i) + "\n";
    Outcome const run =
        home.run({.args = {"-add", "a.zip", "f.txt", "-mailto=Bob <bob@example.com>",
                           "-mailcc=carol@example.com", "-mailfrom=alice@example.com",
                           "-mailserver=" + smtp.host,
                           "-mailsubject=N\xc3\xa4"
                           "chtliches Archiv",
                           "-mailbody=The archive of tonight."},
                  .files = {{.path = "f.txt", .content = content}}});
    ASSERT_EQ(run.exitCode, 0) << run.output << smtp.log();
    ASSERT_TRUE(std::filesystem::exists(smtp.save + "/001.eml")) << run.output << smtp.commandLog();
    std::vector<std::string> const lines = smtp.parsed(home, "001.eml");
    // A subject beyond ASCII travels as an encoded word and reads back.
    EXPECT_TRUE(holdsLine(lines,
                          "header Subject: N\xc3\xa4"
                          "chtliches Archiv"))
        << run.output;
    EXPECT_TRUE(holdsLine(lines, "ascii 1"));
    EXPECT_TRUE(holdsLine(lines, "header From: alice@example.com"));
    EXPECT_TRUE(holdsLine(lines, "header To: Bob <bob@example.com>"));
    EXPECT_TRUE(holdsLine(lines, "defects 0"));
    EXPECT_TRUE(attachmentOf(lines, "a.zip") == home.read("a.zip"));
    std::string const envelope = readAll(smtp.save + "/001.env");
    EXPECT_TRUE(has(envelope, "bob@example.com") && has(envelope, "carol@example.com")) << envelope;
    // The dialogue is printed as the run goes.
    EXPECT_TRUE(run.holds("MAIL FROM:<alice@example.com>")) << run.output;
}

// The server's port goes with its name, as in every mail client: a server
// that listens on another port than 25 gets the mail.
TEST(VelborcMail, APortAfterTheServerIsThePortMailGoesTo) {
    FETCH_REQUIRE_PEER(fetchtest::pythonHas("aiosmtpd"), "python3-aiosmtpd");
    Sandbox home;
    SmtpServer smtp(home, {}, true);
    ASSERT_TRUE(smtp.ready()) << smtp.log();
    struct Row {
        char const* name;
        std::string server;
    } const rows[] = {
        {.name = "address", .server = smtp.host + ":" + std::to_string(smtp.port)},
        {.name = "name", .server = "localhost:" + std::to_string(smtp.port)},
    };
    // The server numbers the messages it saves.
    int saved = 0;
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome const run =
            home.run({.args = {"-add", "a.zip", "f.txt", "-mailto=bob@example.com",
                               "-mailfrom=alice@example.com", "-mailserver=" + row.server},
                      .files = {{.path = "f.txt", .content = std::string(row.name) + "\n"}}});
        ASSERT_EQ(run.exitCode, 0) << run.output << smtp.log();
        std::string const message = "00" + std::to_string(++saved) + ".eml";
        ASSERT_TRUE(std::filesystem::exists(smtp.save + "/" + message)) << run.output;
        EXPECT_TRUE(attachmentOf(smtp.parsed(home, message), "a.zip") == home.read("a.zip"));
    }
}

// The addresses and texts saved by -configuration are replayed in every
// later run, and the command line's addresses come on top of them.
TEST(VelborcMail, SavedAddressesAndTextsAreReplayed) {
    FETCH_REQUIRE_PEER(fetchtest::pythonHas("aiosmtpd"), "python3-aiosmtpd");
    Sandbox home;
    SmtpServer smtp(home);
    ASSERT_TRUE(smtp.ready()) << smtp.log();
    Outcome const saved =
        home.run({.args = {"-configuration", "-add", "-mailto=bob@example.com",
                           "-mailcc=dave@example.com", "-mailbcc=erin@example.com",
                           "-mailsubject=Saved subject", "-mailbody=Saved body.",
                           "-mailfrom=alice@example.com", "-mailserver=" + smtp.host}});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    Outcome const run = home.run({.args = {"-add", "a.zip", "f.txt", "-mailto=carol@example.com"},
                                  .files = {{.path = "f.txt", .content = "text\n"}}});
    ASSERT_EQ(run.exitCode, 0) << run.output << smtp.log();
    ASSERT_TRUE(std::filesystem::exists(smtp.save + "/001.eml")) << run.output << smtp.commandLog();
    std::vector<std::string> const lines = smtp.parsed(home, "001.eml");
    EXPECT_TRUE(holdsLine(lines, "header Subject: Saved subject")) << run.output;
    std::string const envelope = readAll(smtp.save + "/001.env");
    for (char const* address :
         {"bob@example.com", "carol@example.com", "dave@example.com", "erin@example.com"})
        EXPECT_TRUE(has(envelope, address)) << address << "\n" << envelope;
    EXPECT_TRUE(has(readAll(smtp.save + "/001.eml"), "Saved body.")) << run.output;
}

// With -mailoptions=each, every segment goes to every address of the list
// file in a message of its own.
TEST(VelborcMail, EverySegmentOfASplitArchiveHasAMessageOfItsOwn) {
    FETCH_REQUIRE_PEER(fetchtest::pythonHas("aiosmtpd"), "python3-aiosmtpd");
    Sandbox home;
    SmtpServer smtp(home);
    ASSERT_TRUE(smtp.ready()) << smtp.log();
    std::string const noise = noiseOf(100000, 11);
    Outcome const run = home.run(
        {.args = {"-add", "-span=64k", "-store", "s.zip", "n.bin", "-mailto=@to.txt",
                  "-mailoptions=each", "-mailfrom=alice@example.com", "-mailserver=" + smtp.host},
         .files = {{.path = "n.bin", .content = noise},
                   {.path = "to.txt", .content = "bob@example.com\ncarol@example.com\n"}}});
    ASSERT_EQ(run.exitCode, 0) << run.output << smtp.log();
    struct Sent {
        char const* message;
        char const* segment;
        char const* to;
    } const sent[] = {{"001", "s.z01", "bob@example.com"},
                      {"002", "s.z01", "carol@example.com"},
                      {"003", "s.zip", "bob@example.com"},
                      {"004", "s.zip", "carol@example.com"}};
    for (Sent const& one : sent) {
        SCOPED_TRACE(one.message);
        // Each parse writes its parts over the last one's.
        std::vector<std::string> const lines = smtp.parsed(home, std::string(one.message) + ".eml");
        EXPECT_TRUE(attachmentOf(lines, one.segment) == home.read(one.segment));
        EXPECT_TRUE(holdsLine(lines, std::string("header To: ") + one.to));
    }
    EXPECT_FALSE(std::filesystem::exists(smtp.save + "/005.eml"));
}

TEST(VelborcMail, TheLoginGoesOnlyOverTlsAndNeverShows) {
    FETCH_REQUIRE_PEER(fetchtest::pythonHas("aiosmtpd"), "python3-aiosmtpd");
    FETCH_REQUIRE_PEER(testsupport::onPath("openssl"), "openssl");
    Sandbox home;
    std::string const cert = home.path("cert.pem").string();
    std::string const key = home.path("key.pem").string();
    // The certificate names every address the server may take.
    std::string names;
    for (int attempt = 0; attempt < SmtpServer::kAttempts; ++attempt)
        names += (attempt ? ",IP:" : "IP:") + SmtpServer::candidateHost(attempt);
    testsupport::RunResult const made = testsupport::runProgram(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
         "-days", "2", "-subj", "/CN=velborc test", "-addext", "subjectAltName=" + names},
        {"/dev/null", home.path("openssl.out").string(), home.path("openssl.out").string()});
    ASSERT_EQ(made.status, 0) << home.read("openssl.out");
    std::string const password = "Sesame-7781";
    struct Row {
        char const* name;
        bool tls;
        int code;
    } const rows[] = {
        {.name = "STARTTLS offered", .tls = true, .code = 0},
        {.name = "no STARTTLS: the login is not sent", .tls = false, .code = 79},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> extra = {"--user", "alice", "--password", password};
        if (row.tls) extra.insert(extra.end(), {"--cert", cert, "--key", key});
        SmtpServer smtp(home, extra);
        ASSERT_TRUE(smtp.ready()) << smtp.log();
        Outcome const run = home.run({.args = {"-add", "a.zip", "f.txt", "-mailto=bob@example.com",
                                               "-mailfrom=alice@example.com",
                                               "-mailserver=alice:" + password + "@" + smtp.host},
                                      .files = {{.path = "f.txt", .content = "tls\n"}},
                                      .env = {"SSL_CERT_FILE=" + cert}});
        EXPECT_EQ(run.exitCode, row.code) << run.output << smtp.log();
        std::string const commands = smtp.commandLog();
        EXPECT_FALSE(has(commands, "AUTH tls=0")) << commands;
        EXPECT_EQ(has(commands, "AUTH tls=1"), row.tls) << commands;
        EXPECT_EQ(has(commands, "LOGIN PLAIN ok tls=1") || has(commands, "LOGIN LOGIN ok tls=1"),
                  row.tls)
            << commands;
        EXPECT_FALSE(run.holds(password)) << run.output;
        EXPECT_EQ(std::filesystem::exists(smtp.save + "/001.eml"), row.tls);
        std::filesystem::remove_all(smtp.save);
    }
}

TEST(VelborcMail, AHeaderValueWithALineBreakIsRefusedAndNothingIsSent) {
    FETCH_REQUIRE_PEER(fetchtest::pythonHas("aiosmtpd"), "python3-aiosmtpd");
    struct Row {
        char const* name;
        std::string option;
    } const rows[] = {
        {.name = "subject", .option = "-mailsubject=Hello\r\nBcc: eve@example.com"},
        {.name = "from", .option = "-mailfrom=alice@example.com\nBcc: eve@example.com"},
        {.name = "cc", .option = "-mailcc=carol@example.com\r\nX: y"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox home;
        SmtpServer smtp(home);
        ASSERT_TRUE(smtp.ready()) << smtp.log();
        Outcome const run = home.run(
            {.args = {"-add", "a.zip", "f.txt", "-mailto=bob@example.com",
                      "-mailfrom=alice@example.com", row.option, "-mailserver=" + smtp.host},
             .files = {{.path = "f.txt", .content = "header\n"}}});
        EXPECT_EQ(run.exitCode, 79) << run.output;
        EXPECT_TRUE(run.holds("Unable to E-mail archive file")) << run.output;
        EXPECT_FALSE(std::filesystem::exists(smtp.save + "/001.eml"));
        EXPECT_FALSE(has(smtp.commandLog(), "MAIL")) << smtp.commandLog();
    }
}

// A subject arrives as it was given: a word longer than a mail line can
// carry goes as encoded words, which the server takes and a reader joins.
TEST(VelborcMail, ASubjectWithAWordLongerThanALineReadsBackAsGiven) {
    FETCH_REQUIRE_PEER(fetchtest::pythonHas("aiosmtpd"), "python3-aiosmtpd");
    Sandbox home;
    SmtpServer smtp(home);
    ASSERT_TRUE(smtp.ready()) << smtp.log();
    struct Row {
        char const* name;
        std::string subject;
    } const rows[] = {
        {.name = "one word", .subject = std::string(1010, 'x')},
        {.name = "among short words",
         .subject = "Nightly " + std::string(1000, 'y') + " of Monday"},
    };
    // The server numbers the messages it saves.
    int saved = 0;
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        // A subject that long comes from a file (of at most 1024 bytes, each
        // a byte of the subject): an option's text is shorter.
        Outcome const run =
            home.run({.args = {"-add", "a.zip", "f.txt", "-mailto=bob@example.com",
                               "-mailfrom=alice@example.com", "-mailsubject=@subject.txt",
                               "-mailserver=" + smtp.host},
                      .files = {{.path = "f.txt", .content = std::string(row.name) + "\n"},
                                {.path = "subject.txt", .content = row.subject}}});
        ASSERT_EQ(run.exitCode, 0) << run.output << smtp.log();
        std::string const message = "00" + std::to_string(++saved) + ".eml";
        ASSERT_TRUE(std::filesystem::exists(smtp.save + "/" + message)) << run.output;
        std::vector<std::string> const lines = smtp.parsed(home, message);
        EXPECT_TRUE(holdsLine(lines, "header Subject: " + row.subject)) << run.output;
        EXPECT_TRUE(holdsLine(lines, "defects 0"));
    }
}

// -mailto=recipients: the archive goes to the e-mail addresses of the
// certificates it is encrypted for (an address in the subject or in the
// alternative names), never to the given To addresses; a recipient that
// gives no single address is named in a warning and the others still get
// it. "each" is a message per address unless the To is undisclosed, when
// they share one.
TEST(VelborcMail, TheArchiveGoesToTheAddressesOfItsRecipientsCertificates) {
    FETCH_REQUIRE_PEER(fetchtest::pythonHas("aiosmtpd"), "python3-aiosmtpd");
    QZ_REQUIRE_CERT_FIXTURES();
    testsupport::CertSession certs;
    certs.trustTestRoot();
    std::string const rita = "recipient@example.org";
    std::string const mo = "mo@example.org";
    std::string const unreached =
        "(W73) Warning! Some of the encryption recipients do not have email addresses!";
    std::string const incomplete =
        "Must specify MailTo, MailFrom and MailServer to email the archive.";
    struct Sent {
        std::string to;                     // the To header
        std::vector<std::string> envelope;  // the envelope's recipients
    };
    struct Row {
        char const* name;
        std::vector<std::string> recipients;  // certificate files of the fixtures
        std::string mailOptions;              // "": none given
        std::vector<Sent> sent{};
        std::vector<std::string> warned{};  // the names under the warning, sorted
        bool incomplete = false;            // nobody left to mail
        int code = 0;
    } const rows[] = {
        {.name = "a message to each",
         .recipients = {"recipient", "mailed"},
         .mailOptions = "each",
         .sent = {{rita, {rita}}, {mo, {mo}}}},
        {.name = "one message to all",
         .recipients = {"recipient", "mailed"},
         .mailOptions = "",
         .sent = {{rita + ", " + mo, {rita, mo}}}},
        {.name = "undisclosed",
         .recipients = {"recipient", "mailed"},
         .mailOptions = "undisclosed",
         .sent = {{"undisclosed-recipients:;", {rita, mo}}}},
        {.name = "undisclosed keeps one message with each",
         .recipients = {"recipient", "mailed"},
         .mailOptions = "each,undisclosed",
         .sent = {{"undisclosed-recipients:;", {rita, mo}}}},
        {.name = "recipients without a single address",
         .recipients = {"recipient", "both", "listed", "mailed"},
         .mailOptions = "each",
         .sent = {{rita, {rita}}, {mo, {mo}}},
         .warned = {"Bo Both", "Lu Listed"},
         .code = 1},
        {.name = "no recipient with an address",
         .recipients = {"both"},
         .mailOptions = "each",
         .warned = {"Bo Both"},
         .incomplete = true,
         .code = 1},
        {.name = "no recipients",
         .recipients = {},
         .mailOptions = "each",
         .incomplete = true,
         .code = 1},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox home;
        SmtpServer smtp(home);
        ASSERT_TRUE(smtp.ready()) << smtp.log();
        std::vector<std::string> args = {"-add",
                                         "a.zip",
                                         "f.txt",
                                         "-mailto=bob@example.com",
                                         "-mailto=recipients",
                                         "-mailfrom=alice@example.com",
                                         "-mailserver=" + smtp.host};
        if (!row.mailOptions.empty()) args.push_back("-mailoptions=" + row.mailOptions);
        std::vector<File> files = {{.path = "f.txt", .content = "for the recipients\n"}};
        for (std::string const& name : row.recipients) {
            args.push_back("-recipient=#" + name + ".pem");
            files.push_back(
                {.path = name + ".pem",
                 .content = testsupport::readFile(testsupport::fixture(name + ".pem"))});
        }
        Outcome const run = home.run({.args = args, .files = files});
        EXPECT_EQ(run.exitCode, row.code) << run.output << smtp.log();
        ASSERT_TRUE(home.exists("a.zip")) << run.output;
        EXPECT_EQ(run.holds(unreached), !row.warned.empty()) << run.output;
        EXPECT_EQ(listedAfter(run.output, "(W73)", "addresses!"), row.warned) << run.output;
        EXPECT_EQ(run.holds(incomplete), row.incomplete) << run.output;
        // The messages in any order (the recipients' store sets it): each
        // expected one arrived once, with its To and its envelope.
        std::vector<std::pair<std::string, std::string>> arrivedAs, expectedAs;
        // A To header's addresses in order.
        auto const sortedTo = [](std::string const& text) {
            std::vector<std::string> parts;
            for (size_t from = 0;;) {
                size_t const at = text.find(", ", from);
                parts.push_back(text.substr(from, at - from));
                if (at == std::string::npos) break;
                from = at + 2;
            }
            std::sort(parts.begin(), parts.end());
            std::string out;
            for (std::string const& part : parts)
                out += (out.empty() ? "" : ", ") + part;
            return out;
        };
        // An envelope's recipients in order, its sender first.
        auto const sortedEnvelope = [](std::string const& text) {
            std::vector<std::string> lines;
            for (size_t from = 0, at = text.find('\n'); at != std::string::npos;
                 from = at + 1, at = text.find('\n', from))
                lines.push_back(text.substr(from, at - from));
            if (!lines.empty()) std::sort(lines.begin() + 1, lines.end());
            std::string out;
            for (std::string const& line : lines)
                out += line + "\n";
            return out;
        };
        for (size_t i = 0; i < row.sent.size(); ++i) {
            std::string const message = "00" + std::to_string(i + 1);
            SCOPED_TRACE(message);
            bool const arrived = std::filesystem::exists(smtp.save + "/" + message + ".eml");
            EXPECT_TRUE(arrived) << run.output << smtp.commandLog();
            if (!arrived) break;
            std::vector<std::string> const lines = smtp.parsed(home, message + ".eml");
            std::string to;
            for (std::string const& line : lines)
                if (line.rfind("header To: ", 0) == 0) to = line.substr(11);
            EXPECT_TRUE(holdsLine(lines, "header From: alice@example.com"));
            EXPECT_TRUE(holdsLine(lines, "header Subject: a.zip"));
            EXPECT_TRUE(attachmentOf(lines, "a.zip") == home.read("a.zip"));
            arrivedAs.emplace_back(sortedTo(to),
                                   sortedEnvelope(readAll(smtp.save + "/" + message + ".env")));
            std::string envelope = "alice@example.com\n";
            for (std::string const& address : row.sent[i].envelope)
                envelope += address + "\n";
            expectedAs.emplace_back(sortedTo(row.sent[i].to), sortedEnvelope(envelope));
        }
        std::sort(arrivedAs.begin(), arrivedAs.end());
        std::sort(expectedAs.begin(), expectedAs.end());
        EXPECT_EQ(arrivedAs, expectedAs) << run.output;
        EXPECT_FALSE(std::filesystem::exists(smtp.save + "/00" +
                                             std::to_string(row.sent.size() + 1) + ".eml"));
    }
}

// ---- Self-extractors ----

constexpr char kUnzipsfx[] = "/usr/bin/unzipsfx";
constexpr char kUnzipsfxEngine[] = "LNX2X_X86_UNZIPSFX";
constexpr char kTestStubEngine[] = "LNX2X_X86_TESTSTUB";
constexpr char kFullStubEngine[] = "LNX2X_X86_FULLSTUB";

// A stub library made as the ZIP layer's tests make it: each stub
// scrambled, described by its item's comment (description, number,
// version, capabilities, platform) and encrypted with the library's
// default passphrase by zip -P. QzSFXSDATA names it for the runs.
class SfxLibrary : public testing::Test {
  protected:
    void SetUp() override {
        FETCH_REQUIRE_PEER(testsupport::onPath("zip") && testsupport::onPath("unzip"),
                           "zip, unzip");
        FETCH_REQUIRE_PEER(std::filesystem::exists(kUnzipsfx), kUnzipsfx);
        addStub(kUnzipsfxEngine, readAll(kUnzipsfx), "Info-ZIP unzipsfx|1|6|1|x86-64|");
        // The test stub takes the UI type, title, destination and run-after.
        addStub(kTestStubEngine, readAll(SFX_TEST_STUB_PATH), "Test stub|2|1|66497|x86-64|");
        // The same stub taking the overwrite mode, the log file and the
        // folders too (0x103C1 | 0x400 | 0x1000 | 0x2000).
        addStub(kFullStubEngine, readAll(SFX_TEST_STUB_PATH), "Full stub|3|1|79809|x86-64|");
        library = "QzSFXSDATA=" + home.path("stubs/lib.dat").string();
        home.write({.path = "t/a.txt", .content = "alpha\n"});
        home.write({.path = "t/sub/b.txt", .content = std::string(5000, 'b')});
    }
    void addStub(std::string const& name, std::string const& stub, std::string const& record) {
        home.write({.path = "stubs/" + name, .content = testsupport::scrambledStub(stub)});
        home.write({.path = "stubs/comment", .content = record + "\n"});
        std::string const folder = home.path("stubs").string();
        ASSERT_EQ(testsupport::runProgram({"sh", "-c",
                                           "cd '" + folder +
                                               "' && zip -q -X -c -P "
                                               "velborc-sfx-stub-library-default lib.dat " +
                                               name + " < comment"},
                                          {"/dev/null", "/dev/null", "/dev/null"})
                      .status,
                  0);
    }
    Outcome run(std::vector<std::string> args) {
        return home.run({.args = args, .env = {library}});
    }
    int shell(std::string const& command, std::string* out = nullptr) {
        testsupport::RunResult const result = testsupport::runProgram(
            {"sh", "-c", "cd '" + home.dir().string() + "' && " + command + " 2>&1"},
            {"/dev/null", "", ""});
        if (out) *out = result.out;
        return result.status;
    }
    Sandbox home;
    std::string library;
};

TEST_F(SfxLibrary, ListSfxTypesListsTheLibrarysEngines) {
    Outcome const listed = run({"-listsfxtypes"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(listed.holds("The SFX sub-option choices are:")) << listed.output;
    EXPECT_TRUE(listed.holds("    LNX2X_X86_UNZIPSFX - Info-ZIP unzipsfx")) << listed.output;
    EXPECT_TRUE(listed.holds("    LNX2X_X86_TESTSTUB - Test stub")) << listed.output;
    // Without a library, the heading alone.
    Outcome const none = home.run({.args = {"-listsfxtypes"}, .env = {"QzSFXSDATA=/nonexistent"}});
    EXPECT_EQ(none.exitCode, 0) << none.output;
    EXPECT_FALSE(none.holds("LNX2X_")) << none.output;
    // It says that no library was found, and where it looked.
    EXPECT_TRUE(none.holds("No self-extractor stub library was found: QzSFXSDATA is /nonexistent"))
        << none.output;
    Outcome const add = home.run({.args = {"-add", "-sfx=LNX2X_X86_UNZIPSFX", "a.zip", "t/a.txt"},
                                  .env = {"QzSFXSDATA=/nonexistent"}});
    EXPECT_EQ(add.exitCode, 5) << add.output;
    EXPECT_TRUE(add.holds("No self-extractor stub library was found")) << add.output;
    EXPECT_FALSE(home.exists("a.zip.exe"));
}

TEST_F(SfxLibrary, AnAddWithSfxWritesASelfExtractorThatRunsAndThatUnzipPasses) {
    Outcome const made = run({"-add", "-sfx=LNX2X_X86_UNZIPSFX", "-recurse", "a.zip", "t/*"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ASSERT_TRUE(home.exists("a.zip.exe")) << made.output;
    EXPECT_TRUE(made.holds("Creating .EXE: a.zip")) << made.output;
    EXPECT_NE(home.mode("a.zip.exe") & 0100, 0);
    std::string out;
    EXPECT_EQ(shell("unzip -t a.zip.exe", &out), 0) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    EXPECT_EQ(shell("./a.zip.exe -t", &out), 0) << out;
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
    // It extracts what unzip extracts, byte for byte.
    ASSERT_EQ(shell("mkdir bysfx && cd bysfx && ../a.zip.exe", &out), 0) << out;
    ASSERT_EQ(shell("unzip -q -d byunzip a.zip.exe", &out), 0) << out;
    EXPECT_EQ(shell("diff -r bysfx byunzip", &out), 0) << out;
    EXPECT_EQ(home.read("bysfx/a.txt"), "alpha\n");

    // The Sfx command alone makes a self-extractor of an existing archive.
    ASSERT_EQ(run({"-add", "-recurse", "plain.zip", "t/*"}).exitCode, 0);
    Outcome const copied = run({"-sfx=lnx2x_x86_unz", "plain.zip"});
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    EXPECT_TRUE(copied.holds("Creating .EXE: plain.exe")) << copied.output;
    EXPECT_EQ(shell("unzip -tq plain.exe", &out), 0) << out;
}

// A self-extractor of a signed archive is written unsigned (the signatures
// would not verify over its bytes) unless the run signs it, and says so;
// the archive keeps them.
TEST_F(SfxLibrary, ASelfExtractorOfASignedArchiveSaysWhatItLeavesOut) {
    QZ_REQUIRE_CERT_FIXTURES();
    testsupport::CertSession certs;
    certs.trustTestRoot();
    std::vector<std::string> const signing = {"-sign", "-keypassphrase=p12-secret",
                                              "-certificate=#signer.p12"};
    struct Row {
        char const* name;
        bool signs;  // the Sfx run signs the copy
        int exitCode;
        char const* says;  // "" for no message
    } const rows[] = {
        {.name = "unsigned copy",
         .signs = false,
         .exitCode = 1,
         .says = "(W142) Warning! Signatures removed, the run does not sign the archive: "
                 "signed.exe"},
        {.name = "signed copy", .signs = true, .exitCode = 0, .says = ""},
    };
    home.write({.path = "signer.p12",
                .content = testsupport::readFile(testsupport::fixture("signer.p12"))});
    std::vector<std::string> add = {"-add", "signed.zip", "t/a.txt"};
    add.insert(add.begin() + 1, signing.begin(), signing.end());
    Outcome const made = run(add);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::string const before = home.read("signed.zip");
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(home.path("signed.exe"));
        std::vector<std::string> args = {"-sfx=LNX2X_X86_UNZIPSFX", "signed.zip"};
        if (row.signs) args.insert(args.begin() + 1, signing.begin(), signing.end());
        Outcome const copied = run(args);
        EXPECT_EQ(copied.exitCode, row.exitCode) << copied.output;
        if (*row.says)
            EXPECT_TRUE(copied.holds(row.says)) << copied.output;
        else
            EXPECT_TRUE(copied.velborLines.empty()) << copied.output;
        std::string out;
        EXPECT_EQ(shell("unzip -tq signed.exe", &out), 0) << out;
        Outcome const tested = run({"-test", "-authenticate", "signed.exe"});
        EXPECT_EQ(tested.exitCode, row.signs ? 0 : 86) << tested.output;
        EXPECT_EQ(home.read("signed.zip"), before);
    }
}

// A self-extractor named as its archive, under another spelling or through
// a link, is refused: the copy would be written over the archive it is
// made from.
TEST_F(SfxLibrary, ASelfExtractorNamedAsItsArchiveIsRefused) {
    // The same spelling, another one, a symbolic link, a hard link.
    for (std::string const output : {"a.zip", "./t/../a.zip", "soft.zip", "hard.zip"}) {
        SCOPED_TRACE(output);
        ASSERT_EQ(run({"-add", "a.zip", "t/a.txt"}).exitCode, 0);
        // The add replaces the archive by a new file: the links are made anew.
        fs::remove(home.path("soft.zip"));
        fs::remove(home.path("hard.zip"));
        fs::create_symlink("a.zip", home.path("soft.zip"));
        fs::create_hard_link(home.path("a.zip"), home.path("hard.zip"));
        std::string const before = home.read("a.zip");
        Outcome const refused =
            run({"-sfx=LNX2X_X86_UNZIPSFX", "-namesfx=" + output, "-overwrite=all", "a.zip"});
        EXPECT_EQ(refused.exitCode, 14) << refused.output;
        EXPECT_TRUE(refused.holds("Can't create archive: " + output)) << refused.output;
        EXPECT_EQ(home.read("a.zip"), before);
    }
    // A name that is not there yet is no other name of the archive.
    Outcome const made = run({"-sfx=LNX2X_X86_UNZIPSFX", "-namesfx=new.exe", "a.zip"});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    std::string out;
    EXPECT_EQ(shell("unzip -tq new.exe", &out), 0) << out;
}

// The self-extractor's name is a file name: its bytes are kept under any
// locale, as those of file arguments are.
TEST_F(SfxLibrary, ASelfExtractorNameKeepsItsBytesInEveryLocale) {
    ASSERT_EQ(run({"-add", "a.zip", "t/a.txt"}).exitCode, 0);
    for (char const* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
        SCOPED_TRACE(locale);
        // "\xc3\xa9" is e acute in UTF-8; "\xe9" is no valid UTF-8 at all.
        for (std::string const name : {"\xc3\xa9.exe", "\xe9.exe"}) {
            fs::remove(home.path(name));
            Outcome const made = home.run({.args = {"-sfx=LNX2X_X86_UNZIPSFX", "-namesfx=./" + name,
                                                    "-overwrite=all", "a.zip"},
                                           .env = {library, locale}});
            EXPECT_EQ(made.exitCode, 0) << made.output;
            EXPECT_TRUE(fs::exists(home.path(name))) << made.output;
            std::string out;
            EXPECT_EQ(shell("unzip -tq '" + name + "'", &out), 0) << out;
        }
    }
}

TEST_F(SfxLibrary, EachSfxOptionShowsInTheOptionsBlockReadBack) {
    Outcome const made =
        run({"-add", "-sfx=LNX2X_X86_TESTSTUB", "-sfxtitle=Install me", "-sfxdestination=/opt/x",
             "-runafter=./setup", "-sfxuitype=regularsfx", "a.zip", "t/a.txt"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::string sfx = home.read("a.zip.exe");
    std::string out;
    EXPECT_EQ(shell("./a.zip.exe", &out), 0) << out;
    EXPECT_EQ(out, "test stub: marker PK00, " + std::to_string(sfx.size()) + " bytes\n");
    std::string const stub = readAll(SFX_TEST_STUB_PATH);
    size_t const at = (stub.size() + 11) / 12 * 12;
    ASSERT_GT(sfx.size(), at + 20);
    unsigned int error = 0;
    QzString const path(home.path("a.zip.exe").wstring().c_str());
    QzPtr<QzStream> in = qzCreateFileStream(path.c_str(), Qz_FILE_READ, 1, Qz_FILE_OPEN_EXISTING,
                                            &error, nullptr, 0);
    ASSERT_TRUE(in);
    QzPtr<ZipSfxOptions> block = ZipSfxOptions::create();
    bool loaded = false;
    try {
        loaded = block->load(in.get());
    } catch (QzException const& e) {
        FAIL() << "the block does not read: " << e.code;
    }
    ASSERT_TRUE(loaded);
    EXPECT_EQ(std::wstring(block->getTitle()), L"Install me");
    EXPECT_EQ(std::wstring(block->getDestination()), L"/opt/x");
    EXPECT_EQ(std::wstring(block->getRunAfter()), L"./setup");
    EXPECT_EQ(std::wstring(block->getUIType()), L"{01D04DD0-61E7-11d1-8807-0000E8C9F421}");
    EXPECT_EQ(block->getFlags() & 0x40, 0x40);
    EXPECT_EQ(shell("unzip -tq a.zip.exe", &out), 0) << out;

    // The flag options reach an engine that takes them: run-after with the
    // log file (0x60), overwrite "never" (8), folders (0x1).
    Outcome const flagged =
        run({"-add", "-sfx=LNX2X_X86_FULLSTUB", "-sfxuitype=regularsfx", "-runafter=./setup",
             "-sfxlogfile", "-sfxoverwrite=never", "-sfxdirectories", "b.zip", "t/a.txt"});
    ASSERT_EQ(flagged.exitCode, 0) << flagged.output;
    QzString const second(home.path("b.zip.exe").wstring().c_str());
    QzPtr<QzStream> secondIn = qzCreateFileStream(second.c_str(), Qz_FILE_READ, 1,
                                                  Qz_FILE_OPEN_EXISTING, &error, nullptr, 0);
    ASSERT_TRUE(secondIn);
    QzPtr<ZipSfxOptions> flags = ZipSfxOptions::create();
    ASSERT_TRUE(flags->load(secondIn.get()));
    // The block adds its own mark of UTF-8 texts.
    EXPECT_EQ(flags->getFlags() & ~QzSfxOptionFlag::Utf8, 0x69);
    EXPECT_EQ(shell("unzip -tq b.zip.exe", &out), 0) << out;
}

TEST_F(SfxLibrary, AnSfxThatCannotBeMadeFailsByName) {
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int code;
    } const rows[] = {
        // No library: no engine.
        {.args = {"-add", "-sfx=LNX2X_X86_UNZIPSFX", "a.zip", "t/a.txt"},
         .env = {"QzSFXSDATA=/nonexistent"},
         .code = 5},
        {.args = {"-add", "-sfx=NOSUCHENGINE", "a.zip", "t/a.txt"}, .env = {}, .code = 5},
        // Without a value and with no saved or default engine.
        {.args = {"-sfx", "a.zip"}, .env = {}, .code = 5},
        {.args = {"-add", "-sfx=LNX2X_X86_UNZIPSFX", "-sfxuitype=bogus", "a.zip", "t/a.txt"},
         .env = {},
         .code = 5},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.args[1]);
        std::vector<std::string> env =
            row.env.empty() ? std::vector<std::string>{library} : row.env;
        Outcome const failed = home.run({.args = row.args, .env = env});
        EXPECT_EQ(failed.exitCode, row.code) << failed.output;
        EXPECT_TRUE(failed.holds("VELBOR: (E5) Unknown or illegal sub-option - sfx"))
            << failed.output;
        EXPECT_FALSE(home.exists("a.zip.exe"));
        EXPECT_FALSE(home.exists("a.exe"));
    }
}

// A title, a destination, a program to run after or a user interface given
// for a self-extractor whose engine (or user interface) keeps no such
// setting ends the run naming the option, before anything is written.
TEST_F(SfxLibrary, ASettingTheEngineCannotTakeFailsByName) {
    struct Row {
        char const* name;
        std::vector<std::string> args;
        char const* option;
    } const rows[] = {
        {.name = "title for unzipsfx",
         .args = {"-add", "-sfx=LNX2X_X86_UNZIPSFX", "-sfxtitle=Install me", "a.zip", "t/a.txt"},
         .option = "SfxTitle"},
        {.name = "destination for unzipsfx",
         .args = {"-add", "-sfx=LNX2X_X86_UNZIPSFX", "-sfxdestination=/opt/x", "a.zip", "t/a.txt"},
         .option = "SfxDestination"},
        {.name = "run-after for unzipsfx",
         .args = {"-add", "-sfx=LNX2X_X86_UNZIPSFX", "-runafter=./setup", "a.zip", "t/a.txt"},
         .option = "RunAfter"},
        {.name = "user interface for unzipsfx",
         .args = {"-add", "-sfx=LNX2X_X86_UNZIPSFX", "-sfxuitype=regularsfx", "a.zip", "t/a.txt"},
         .option = "SfxUIType"},
        // The quiet user interface shows no title and asks no folder.
        {.name = "title for the automatic interface",
         .args = {"-add", "-sfx=LNX2X_X86_TESTSTUB", "-sfxuitype=autosfx", "-sfxtitle=Install me",
                  "a.zip", "t/a.txt"},
         .option = "SfxTitle"},
        {.name = "destination for the automatic interface",
         .args = {"-add", "-sfx=LNX2X_X86_TESTSTUB", "-sfxuitype=autosfx", "-sfxdestination=/opt/x",
                  "a.zip", "t/a.txt"},
         .option = "SfxDestination"},
        // The Sfx command, of an archive made before.
        {.name = "title for unzipsfx of an existing archive",
         .args = {"-sfx=LNX2X_X86_UNZIPSFX", "-sfxtitle=Install me", "plain.zip"},
         .option = "SfxTitle"},
    };
    ASSERT_EQ(run({"-add", "plain.zip", "t/a.txt"}).exitCode, 0);
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome const failed = run(row.args);
        EXPECT_EQ(failed.exitCode, 83) << failed.output;
        EXPECT_TRUE(failed.holds(
            std::string("VELBOR: (E83) Specified SFX cannot take the option - ") + row.option))
            << failed.output;
        for (char const* written : {"a.zip", "a.zip.exe", "plain.exe"})
            EXPECT_FALSE(home.exists(written)) << written << "\n" << failed.output;
    }
}

// A self-extractor of an existing archive is refused as making it anew is
// when its engine cannot decrypt the entries (unzipsfx opens traditional
// encryption only), rather than made to skip every file; traditional
// entries go through.
TEST_F(SfxLibrary, AnArchiveTheEngineCannotDecryptIsRefused) {
    FETCH_REQUIRE_PEER(testsupport::onPath("7z"), "7z");
    std::string const passphrase = "-passphrase=P-right";
    ASSERT_EQ(
        run({"-add", passphrase, "-cryptalgorithm=aes,256", "strong.zip", "t/a.txt"}).exitCode, 0);
    ASSERT_EQ(
        run({"-add", passphrase, "-cryptalgorithm=traditional", "old.zip", "t/a.txt"}).exitCode, 0);
    std::string out;
    ASSERT_EQ(shell("7z a -tzip -mem=AES256 -pP-right winzip.zip t/a.txt >/dev/null", &out), 0)
        << out;
    // unzipsfx in front of 7z's archive, the offsets made good by zip.
    ASSERT_EQ(shell("cat /usr/bin/unzipsfx winzip.zip > front.exe && zip -qA front.exe", &out), 0)
        << out;
    struct Row {
        char const* name;
        std::vector<std::string> args;
        char const* archive;  // left as it was
        char const* sfx;      // not made
    } const rows[] = {
        {.name = "strong encryption",
         .args = {"-sfx=LNX2X_X86_UNZIPSFX", "strong.zip"},
         .archive = "strong.zip",
         .sfx = "strong.exe"},
        {.name = "WinZip AES of 7z",
         .args = {"-sfx=LNX2X_X86_UNZIPSFX", "winzip.zip"},
         .archive = "winzip.zip",
         .sfx = "winzip.exe"},
        // An add to that self-extractor keeps its entries' encryption.
        {.name = "an add to a self-extractor of WinZip AES",
         .args = {"-add", "-sfx=LNX2X_X86_UNZIPSFX", passphrase, "front.exe", "t/sub/b.txt"},
         .archive = "front.exe",
         .sfx = "front.exe.exe"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        std::string const before = home.read(row.archive);
        Outcome const refused = run(row.args);
        EXPECT_EQ(refused.exitCode, 83) << refused.output;
        EXPECT_TRUE(
            refused.holds("VELBOR: (E83) Specified SFX cannot extract archive created "
                          "with the option - CryptAlgorithm"))
            << refused.output;
        EXPECT_FALSE(home.exists(row.sfx)) << refused.output;
        EXPECT_EQ(home.read(row.archive), before);
    }
    Outcome const made = run({"-sfx=LNX2X_X86_UNZIPSFX", "old.zip"});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    EXPECT_EQ(shell("unzip -P P-right -tq old.exe", &out), 0) << out;
}

// ---- Virus scan ----

// The test's scanner: a program that writes each argument it was given on
// a line of its own and reports a finding (status 1) when the folder it
// scans holds a file named "infected.txt", or it scans that file itself.
constexpr char kScanner[] =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/scanned.txt\"\n"
    "for a in \"$@\"; do [ -e \"$a/infected.txt\" ] && exit 1; done\n"
    "for a in \"$@\"; do [ \"${a##*/}\" = infected.txt ] && exit 1; done\n"
    "exit 0\n";

// -add scans what it is given before it adds anything: a finding leaves no
// archive, a clean scan adds as usual.
TEST(VelborcVirusScan, AnAddScansItsInputsFirst) {
    struct Row {
        char const* name;
        std::vector<std::string> inputs;
        int code;
    } const rows[] = {
        {.name = "clean file", .inputs = {"src/clean.txt"}, .code = 0},
        {.name = "infected file", .inputs = {"src/clean.txt", "bad/infected.txt"}, .code = 81},
        {.name = "folder pattern holding it", .inputs = {"bad/*"}, .code = 81},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox home;
        home.write({.path = "bin/scan", .content = kScanner, .mode = 0755});
        home.write({.path = "src/clean.txt", .content = "clean\n"});
        home.write({.path = "bad/infected.txt", .content = "bad\n"});
        std::vector<std::string> args = {"-add", "-avscan=" + home.path("bin/scan").string(),
                                         "-avargs=%s", "a.zip"};
        args.insert(args.end(), row.inputs.begin(), row.inputs.end());
        Outcome const run = home.run({.args = args});
        EXPECT_EQ(run.exitCode, row.code) << run.output;
        EXPECT_EQ(home.exists("a.zip"), row.code == 0) << run.output;
        EXPECT_TRUE(home.exists("bin/scanned.txt")) << run.output;
    }
}

TEST(VelborcVirusScan, TheScannerRunsOverTheExtractedFilesWithoutAShell) {
    struct Row {
        char const* name;
        std::string member;       // the file the archive holds
        std::string destination;  // where it is extracted
        std::string program;      // the -avscan value, relative to HOME unless absolute
        mode_t mode = 0755;
        int code = 0;
        std::string holds{};
        bool withArguments = true;  // -avargs given
    } const rows[] = {
        {.name = "clean", .member = "clean.txt", .destination = "out", .program = "bin/scan"},
        {.name = "a finding",
         .member = "infected.txt",
         .destination = "out",
         .program = "bin/scan",
         .code = 81,
         .holds = "Possible virus detected"},
        {.name = "a folder name a shell would act on",
         .member = "clean.txt",
         .destination = "x; touch pwned; y",
         .program = "bin/scan"},
        {.name = "a scanner others can change",
         .member = "clean.txt",
         .destination = "out",
         .program = "bin/scan",
         .mode = 0777,
         .code = 80,
         .holds = "scan may be changed by its group or by others, and is not run"},
        {.name = "a scanner looked for on PATH",
         .member = "clean.txt",
         .destination = "out",
         .program = "scan",
         .code = 80,
         .holds = "Unable to run anti-virus: -avscan=scan names no full path: the scanner is "
                  "looked for by its full path only"},
        {.name = "a scanner without its arguments",
         .member = "clean.txt",
         .destination = "out",
         .program = "bin/scan",
         .code = 80,
         .holds = "Unable to run anti-virus",
         .withArguments = false},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox home;
        home.write({.path = "bin/scan", .content = kScanner, .mode = row.mode});
        chmod(home.path("bin/scan").c_str(), row.mode);
        home.write({.path = row.member, .content = "scan me\n"});
        ASSERT_EQ(home.run({.args = {"-add", "a.zip", row.member}}).exitCode, 0);
        std::filesystem::remove(home.path(row.member));
        std::string const program = row.program.find('/') != std::string::npos
                                        ? home.path(row.program).string()
                                        : row.program;
        std::vector<std::string> args = {"-extract", "-avscan=" + program, "a.zip",
                                         row.destination + "/"};
        if (row.withArguments) args.insert(args.begin() + 2, "-avargs=--scan %s");
        Outcome const run = home.run(
            {.args = args, .env = {"PATH=" + home.path("bin").string() + ":/usr/bin:/bin"}});
        EXPECT_EQ(run.exitCode, row.code) << run.output;
        if (!row.holds.empty()) {
            EXPECT_TRUE(run.holds(row.holds)) << run.output;
        }
        EXPECT_FALSE(home.exists("pwned"));
        EXPECT_FALSE(home.exists("out/pwned"));
        // What the scanner refused is not left on disk.
        if (row.code == 81) {
            EXPECT_FALSE(home.exists(row.destination + "/" + row.member)) << run.output;
        }
        if (row.code == 80) {
            // A scanner that cannot run fails the run before anything is written.
            EXPECT_FALSE(home.exists("bin/scanned.txt"));
            EXPECT_FALSE(home.exists(row.destination + "/" + row.member)) << run.output;
            continue;
        }
        // One argument per word of -avargs, the folder whole in its place.
        std::string const folder = (home.dir() / row.destination).string();
        std::string const scanned = home.read("bin/scanned.txt");
        EXPECT_TRUE(scanned == "--scan\n" + folder + "\n" || scanned == "--scan\n" + folder + "/\n")
            << scanned;
    }
}

}  // namespace
