// Timestamped archives as a user of velborc makes them, against the
// loopback TSA (`openssl ts -reply` on 127.0.0.1): -sign=all -ts=URL stores
// an evidence record whose tokens `openssl ts -verify` accepts over the
// central signature (tests/cli/zip_evidence.py cuts them out), and the
// other ZIP tools still read the archive. Signing an existing archive
// (no file named) renews its stamp with its entries kept byte for byte,
// stamps an unstamped one for the first time, and with the TSA down
// leaves the archive as it was.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "certs/BaseCert.h"
#include "library/QzRegisterFormats.h"
#include "tests/certs/LoopbackResponder.h"
#include "tests/cli/VelborcHarness.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/FileBytes.h"
#include "tests/support/PythonServer.h"
#include "tests/support/RunCommand.h"
#include "tests/support/ScopedSettings.h"
#include "tests/zip/ZipTestArchive.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipExtractArchive.h"

namespace {

using testsupport::CertSession;
using velborc::Case;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

// A loopback port that nothing listens on: one the system handed out and
// that was closed again at once.
int freePort() {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

class VelborcTimestamp : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(responder.start());
        if (IsSkipped()) return;
        QZ_REQUIRE_PEER("python3");
        QZ_REQUIRE_PEER("unzip");
        QZ_REQUIRE_PEER("7z");
        QZ_REQUIRE_PEER("bsdtar");
        certs.trustTestRoot();
    }
    std::string tsa(std::string const& path = "/tsa/main") const {
        return "-ts=http://127.0.0.1:" + std::to_string(responder.port()) + path;
    }
    std::vector<std::string> signer() const {
        return {"-keypassphrase=p12-secret", "-certificate=#signer.p12"};
    }
    File copy(std::string const& name) {
        return File{.path = name, .content = testsupport::readFile(testsupport::fixture(name))};
    }
    Outcome run(std::vector<std::string> args, std::vector<File> files = {}) {
        return box.run(Case{.args = std::move(args), .files = std::move(files)});
    }
    // Signs an existing archive (command 31): no file is named.
    Outcome signExisting(std::string const& archive, std::string const& url,
                         std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"-sign=all", url};
        for (std::string const& s : signer())
            args.push_back(s);
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(archive);
        return run(args, {copy("signer.p12")});
    }
    std::string shell(std::string const& command, int* status) {
        return testsupport::runShell("cd '" + box.dir().string() + "' && " + command + " 2>&1",
                                     status);
    }
    // The evidence cut into folder: the signature record's offset, the
    // token count.
    std::pair<long, int> evidence(std::string const& archive, std::string const& folder) {
        int status = -1;
        std::string const out =
            shell("python3 '" + testsupport::sourceFolder() + "/tests/cli/zip_evidence.py' '" +
                      archive + "' '" + folder + "'",
                  &status);
        EXPECT_EQ(status, 0) << out;
        if (status != 0) return {-1, 0};
        size_t const line = out.find('\n');
        return {std::stol(out.substr(0, line)), std::stoi(out.substr(line + 1))};
    }
    // Whether openssl verifies token N of folder over the digest in file.
    bool opensslVerifies(std::string const& folder, int token, std::string const& digestFile) {
        int status = -1;
        std::string const said =
            shell("openssl ts -verify -token_in -in '" + folder + "/token-" +
                      std::to_string(token) + ".der' -digest \"$(cat '" + folder + "/" +
                      digestFile + "')\" -CAfile '" + testsupport::fixture("root.pem") +
                      "' -untrusted '" + testsupport::fixture("tsa.pem") + "' -untrusted '" +
                      testsupport::fixture("intermediate.pem") + "'",
                  &status);
        return status == 0 && said.find("Verification: OK") != std::string::npos;
    }
    void expectPeersRead(std::string const& archive) {
        int status = -1;
        std::string out = shell("unzip -t '" + archive + "'", &status);
        EXPECT_EQ(status, 0) << out;
        out = shell("7z t '" + archive + "'", &status);
        EXPECT_EQ(status, 0) << out;
        out = shell("bsdtar -tf '" + archive + "'", &status);
        EXPECT_EQ(status, 0) << out;
    }
    Outcome makeStamped(std::string const& archive) {
        std::vector<std::string> args = {"-add", "-sign=all", tsa()};
        for (std::string const& s : signer())
            args.push_back(s);
        args.insert(args.end(), {archive, "a.txt", "b.txt"});
        return run(args, {copy("signer.p12"),
                          {.path = "a.txt", .content = "alpha\n"},
                          {.path = "b.txt", .content = std::string(5000, 'b')}});
    }

    CertSession certs;
    testsupport::ScopedEnv proxy{"HTTP_PROXY", nullptr};
    testsupport::ScopedEnv lowerProxy{"http_proxy", nullptr};
    certtest::LoopbackResponder responder;
    Sandbox box;
};

TEST_F(VelborcTimestamp, ASignedArchiveCarriesATokenOpensslVerifies) {
    Outcome const made = makeStamped("a.zip");
    ASSERT_EQ(made.exitCode, 0) << made.output << responder.log();
    auto const [offset, tokens] = evidence("a.zip", "cut");
    EXPECT_GT(offset, 0);
    ASSERT_EQ(tokens, 1);
    EXPECT_TRUE(opensslVerifies("cut", 0, "imprint.hex"));
    expectPeersRead("a.zip");
    Outcome const tested = run({"-test", "-authenticate", "a.zip"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
}

TEST_F(VelborcTimestamp, RenewingKeepsTheEntriesByteForByte) {
    ASSERT_EQ(makeStamped("a.zip").exitCode, 0);
    std::string const before = box.read("a.zip");
    auto const [offset, tokens] = evidence("a.zip", "first");
    ASSERT_EQ(tokens, 1);

    Outcome const renewed = signExisting("a.zip", tsa());
    ASSERT_EQ(renewed.exitCode, 0) << renewed.output << responder.log();
    std::string const after = box.read("a.zip");
    ASSERT_GT(offset, 0);
    EXPECT_EQ(after.substr(0, offset), before.substr(0, offset));
    auto const [again, count] = evidence("a.zip", "second");
    EXPECT_EQ(again, offset);
    ASSERT_EQ(count, 2);
    EXPECT_TRUE(opensslVerifies("second", 0, "imprint.hex"));
    // The renewal covers the first token.
    EXPECT_TRUE(opensslVerifies("second", 1, "token-0.next"));
    expectPeersRead("a.zip");
    Outcome const tested = run({"-test", "-authenticate", "a.zip"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
}

TEST_F(VelborcTimestamp, WithTheTSADownTheArchiveStaysAsItWas) {
    ASSERT_EQ(makeStamped("a.zip").exitCode, 0);
    std::string const before = box.read("a.zip");
    // A port nothing listens on: the responder's, once it is asked for a
    // path it refuses, serves as well as a dead one - use both.
    for (std::string const& url :
         {tsa("/tsa/unknown"), std::string("-ts=http://127.0.0.1:1/tsa/main")}) {
        SCOPED_TRACE(url);
        Outcome const failed = signExisting("a.zip", url);
        EXPECT_EQ(failed.exitCode, 93) << failed.output;
        EXPECT_EQ(box.read("a.zip"), before);
        for (auto const& [name, content] : failed.filesAfter)
            EXPECT_TRUE(name == "a.zip" || name == "signer.p12" || name == "a.txt" ||
                        name == "b.txt")
                << name;
    }
}

// A TSA that cannot be reached, whatever way the stamp would take: the run
// ends with 93 and the archive keeps every byte and its modification time
// (set far back first, so that any rewrite shows), with nothing left
// beside it.
TEST_F(VelborcTimestamp, WithNothingListeningNoArchiveIsTouched) {
    struct Row {
        char const* name;
        std::vector<std::string> made;  // the run that makes the archive
    };
    std::vector<std::string> const signedRun = {"-add", "-sign", "-keypassphrase=p12-secret",
                                                "-certificate=#signer.p12"};
    std::vector<std::string> stampedRun = {"-add", "-sign=all", tsa(), "-keypassphrase=p12-secret",
                                           "-certificate=#signer.p12"};
    Row const rows[] = {
        {.name = "plain", .made = {"-add"}},
        {.name = "signed", .made = signedRun},
        {.name = "stamped", .made = stampedRun},
    };
    std::string const dead = "-ts=http://127.0.0.1:" + std::to_string(freePort()) + "/tsa/main";
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        std::string const archive = std::string(row.name) + ".zip";
        std::vector<std::string> args = row.made;
        args.insert(args.end(), {archive, "a.txt", "b.txt"});
        Outcome const made = run(args, {copy("signer.p12"),
                                        {.path = "a.txt", .content = "alpha\n"},
                                        {.path = "b.txt", .content = std::string(5000, 'b')}});
        ASSERT_EQ(made.exitCode, 0) << made.output << responder.log();
        std::filesystem::path const file = box.path(archive);
        auto const old = std::filesystem::last_write_time(file) - std::chrono::hours(24 * 400);
        std::filesystem::last_write_time(file, old);
        std::string const before = box.read(archive);

        Outcome const failed = signExisting(archive, dead);
        EXPECT_EQ(failed.exitCode, 93) << failed.output;
        EXPECT_EQ(failed.lastVelborLine(), "VELBOR: (E93) Timestamp failed: " + archive)
            << failed.output;
        EXPECT_TRUE(box.read(archive) == before) << "the archive's bytes changed";
        EXPECT_EQ(std::filesystem::last_write_time(file), old) << "the archive was replaced";
        for (auto const& [name, content] : failed.filesAfter)
            EXPECT_TRUE(name == "plain.zip" || name == "signed.zip" || name == "stamped.zip" ||
                        name == "signer.p12" || name == "a.txt" || name == "b.txt")
                << name << " was left behind";
    }
}

// A TSA that takes the request and never answers, and a stop (SIGTERM)
// while the run waits for it: the run ends by itself at once, not at the
// exchange's time-out, with the archive's bytes and modification time as
// they were and nothing left beside it. The harness's limit only guards
// against a hang.
TEST_F(VelborcTimestamp, AStopWhileTheTSAIsSilentLeavesTheArchive) {
    testsupport::PythonServer silent("silent_server.py", {}, "tests/cli");
    ASSERT_TRUE(silent.ready()) << silent.log();
    Outcome const made = run({"-add", "a.zip", "a.txt", "b.txt"},
                             {{.path = "a.txt", .content = "alpha\n"},
                              {.path = "b.txt", .content = std::string(5000, 'b')}});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::filesystem::path const file = box.path("a.zip");
    auto const old = std::filesystem::last_write_time(file) - std::chrono::hours(24 * 400);
    std::filesystem::last_write_time(file, old);
    std::string const before = box.read("a.zip");

    std::vector<std::string> args = {
        "-sign=all", "-ts=http://127.0.0.1:" + std::to_string(silent.port) + "/tsa/main"};
    for (std::string const& s : signer())
        args.push_back(s);
    args.push_back("a.zip");
    pid_t const pid = box.start(Case{.args = args, .files = {copy("signer.p12")}});
    // The request is out once the server has taken the connection.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (silent.log().find("accepted") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(silent.log().find("accepted"), std::string::npos) << silent.log();
    kill(pid, SIGTERM);
    Outcome const stopped = box.finish(pid, std::chrono::seconds(60));

    // Ended by itself as a stopped run does (255), not killed by the limit.
    EXPECT_EQ(stopped.exitCode, 255) << stopped.output;
    EXPECT_EQ(stopped.lastVelborLine().rfind("VELBOR: (E255) User pressed", 0), 0u)
        << stopped.output;
    EXPECT_TRUE(box.read("a.zip") == before) << "the archive's bytes changed";
    EXPECT_EQ(std::filesystem::last_write_time(file), old) << "the archive was replaced";
    for (auto const& [name, content] : stopped.filesAfter)
        EXPECT_TRUE(name == "a.zip" || name == "signer.p12" || name == "a.txt" || name == "b.txt")
            << name << " was left behind";
}

// The renewed archive cannot take the old one's name: once the temporary
// beside it exists (the TSA is asked only then, and holds its answer), the
// folder is made immutable, which even root cannot rename in. The archive
// stays as it was, the finished copy is kept and named (W29), and the run
// ends with 93.
TEST_F(VelborcTimestamp, ACopyThatCannotTakeTheNameIsKeptAndNamed) {
    ASSERT_EQ(makeStamped("a.zip").exitCode, 0);
    std::string const before = box.read("a.zip");
    std::string const folder = box.dir().string();
    int status = -1;
    std::string const refused = testsupport::runShell(
        "chattr +i '" + folder + "' 2>&1 && chattr -i '" + folder + "' 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "cannot make a folder immutable here: " << refused;
    std::filesystem::remove(responder.path("last-ts-request.der"));
    std::filesystem::remove(responder.path("release"));

    std::vector<std::string> args = {"-sign=all", tsa("/tsa/main/hold")};
    for (std::string const& s : signer())
        args.push_back(s);
    args.push_back("a.zip");
    pid_t const pid = box.start(Case{.args = args, .files = {copy("signer.p12")}});
    struct Unlock {
        std::string path;
        ~Unlock() {
            int ignored = 0;
            testsupport::runShell("chattr -i '" + path + "' 2>&1", &ignored);
        }
    } const unlock{folder};
    for (int i = 0; i < 3000 && !std::filesystem::exists(responder.path("last-ts-request.der"));
         ++i)
        ::usleep(10000);
    std::string const locked = testsupport::runShell("chattr +i '" + folder + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << locked;
    std::ofstream(responder.path("release")).put('\n');
    Outcome const failed = box.finish(pid, std::chrono::seconds(60));
    testsupport::runShell("chattr -i '" + folder + "' 2>&1", &status);

    EXPECT_EQ(failed.exitCode, 93) << failed.output << responder.log();
    ASSERT_GE(failed.velborLines.size(), 2u) << failed.output;
    EXPECT_EQ(failed.lastVelborLine(), "VELBOR: (E93) Timestamp failed: a.zip") << failed.output;
    std::string const saved = "VELBOR: (W29) Warning! Can't rename temporary file. Saved as:";
    std::string const warning = failed.velborLines[failed.velborLines.size() - 2];
    ASSERT_EQ(warning.rfind(saved, 0), 0u) << failed.output;
    // The name follows up to the next message, broken over lines where the
    // console's margin falls (the test's folder has no blanks in its path).
    size_t const at = failed.output.find(saved) + saved.size();
    std::string const named = velborc::Outcome::unwrapped(
        failed.output.substr(at, failed.output.find("VELBOR:", at) - at));
    ASSERT_FALSE(named.empty()) << failed.output;
    std::filesystem::path kept = named;
    if (kept.is_relative()) kept = box.dir() / kept;
    // Beside the archive, in its own folder.
    EXPECT_TRUE(std::filesystem::equivalent(kept.parent_path(), box.dir())) << kept;
    EXPECT_EQ(box.read("a.zip"), before);

    // The kept copy is the whole renewed archive: its entries as they
    // were, two tokens, and a signature that still verifies.
    ASSERT_TRUE(std::filesystem::exists(kept)) << kept;
    std::filesystem::rename(kept, box.path("kept.zip"));
    auto const [offset, tokens] = evidence("kept.zip", "kept");
    ASSERT_GT(offset, 0);
    EXPECT_EQ(tokens, 2);
    EXPECT_EQ(box.read("kept.zip").substr(0, offset), before.substr(0, offset));
    expectPeersRead("kept.zip");
    Outcome const tested = run({"-test", "-authenticate", "kept.zip"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
}

TEST_F(VelborcTimestamp, ARenewalRefusesADirectoryItsSignatureNoLongerCovers) {
    ASSERT_EQ(makeStamped("a.zip").exitCode, 0);
    std::string bytes = box.read("a.zip");
    // One bit of the first central header's external attributes.
    size_t const header = bytes.find("PK\x01\x02");
    ASSERT_NE(header, std::string::npos);
    bytes[header + 38] = static_cast<char>(bytes[header + 38] ^ 0x01);
    box.write({.path = "a.zip", .content = bytes});
    Outcome const refused = signExisting("a.zip", tsa());
    EXPECT_EQ(refused.exitCode, 93) << refused.output;
    EXPECT_EQ(box.read("a.zip"), bytes);
}

TEST_F(VelborcTimestamp, AnUnstampedArchiveIsSignedAndStampedFirst) {
    Outcome const plain =
        run({"-add", "plain.zip", "a.txt"}, {{.path = "a.txt", .content = "a\n"}});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    Outcome const stamped = signExisting("plain.zip", tsa());
    ASSERT_EQ(stamped.exitCode, 0) << stamped.output << responder.log();
    auto const [offset, tokens] = evidence("plain.zip", "cut");
    ASSERT_EQ(tokens, 1);
    EXPECT_TRUE(opensslVerifies("cut", 0, "imprint.hex"));
    Outcome const tested = run({"-test", "-authenticate", "plain.zip"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    expectPeersRead("plain.zip");
}

TEST_F(VelborcTimestamp, AStampOfAnotherHashIsWrappedWhole) {
    ASSERT_EQ(makeStamped("a.zip").exitCode, 0);
    std::string const before = box.read("a.zip");
    Outcome const wrapped = signExisting("a.zip", tsa(), {"-hash=SHA512"});
    ASSERT_EQ(wrapped.exitCode, 0) << wrapped.output << responder.log();
    // One stored entry "data" holding the old archive, with field 0x0020
    // naming the old stamp's hash (SHA-256).
    int status = -1;
    std::string const listed = shell(
        "python3 -c \"import sys, zipfile; z = zipfile.ZipFile('a.zip'); i = z.infolist(); "
        "print([x.filename for x in i], i[0].compress_type, i[0].extra.hex()); "
        "open('inner.zip', 'wb').write(z.read('data'))\"",
        &status);
    ASSERT_EQ(status, 0) << listed;
    EXPECT_NE(listed.find("['data'] 0"), std::string::npos) << listed;
    EXPECT_NE(listed.find("200004000c800000"), std::string::npos) << listed;
    EXPECT_EQ(box.read("inner.zip"), before);
    auto const [offset, tokens] = evidence("a.zip", "cut");
    ASSERT_EQ(tokens, 1);
    EXPECT_TRUE(opensslVerifies("cut", 0, "imprint.hex"));
    expectPeersRead("a.zip");
}

TEST_F(VelborcTimestamp, AFirstStampKeepsAnEntrysEncryption) {
    Outcome const plain = run({"-add", "-passphrase=secret7", "locked.zip", "a.txt"},
                              {{.path = "a.txt", .content = "confidential\n"}});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    Outcome const stamped = signExisting("locked.zip", tsa(), {"-passphrase=secret7"});
    ASSERT_EQ(stamped.exitCode, 0) << stamped.output;
    int status = -1;
    std::string const flags = shell(
        "python3 -c \"import zipfile; print(zipfile.ZipFile('locked.zip').infolist()[0].flag_bits "
        "& 1)\"",
        &status);
    EXPECT_EQ(flags, "1\n");
    EXPECT_EQ(box.read("locked.zip").find("confidential"), std::string::npos);
    std::string const out = shell("7z t -psecret7 locked.zip", &status);
    EXPECT_EQ(status, 0) << out;
}

// A split set and a hidden directory cannot be stamped in place: the run
// ends before the TSA is asked (a split set is refused as no update may
// change one, a hidden directory by the stamping), and every file stays
// as it was.
TEST_F(VelborcTimestamp, ASplitSetOrAHiddenDirectoryIsNotStampedInPlace) {
    struct Refused {
        char const* stem;
        std::vector<std::string> made;  // options of the signing run
        std::vector<std::string> read;  // what opening it again takes
        int exitCode;
        char const* says;
    };
    Refused const rows[] = {
        {.stem = "split",
         .made = {"-span=64k"},
         .read = {},
         .exitCode = 21,
         .says = "(E21) Can't modify a spanned or split .ZIP file"},
        {.stem = "hidden",
         .made = {"-passphrase=pw", "-cryptalgorithm=aes,256", "-cd"},
         .read = {"-passphrase=pw"},
         .exitCode = 93,
         .says = "(E93) Timestamp not requested, an archive whose central directory is "
                 "encrypted or compressed is not stamped in place: hidden.zip"},
    };
    // Noise: it does not compress, so the set has several segments.
    testsupport::Bytes const noise = testsupport::patternBytes(150000, 11);
    std::string const big(noise.begin(), noise.end());
    for (Refused const& row : rows) {
        SCOPED_TRACE(row.stem);
        std::string const archive = std::string(row.stem) + ".zip";
        std::vector<std::string> args = {"-add", "-sign"};
        for (std::string const& s : signer())
            args.push_back(s);
        args.insert(args.end(), row.made.begin(), row.made.end());
        args.insert(args.end(), {archive, "a.txt", "big.bin"});
        Outcome const made = run(args, {copy("signer.p12"),
                                        {.path = "a.txt", .content = "alpha\n"},
                                        {.path = "big.bin", .content = big}});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        std::map<std::string, std::string> const before = made.filesAfter;
        if (row.made.front() == "-span=64k") {
            ASSERT_TRUE(box.exists("split.z02"));
        }

        Outcome const refused = signExisting(archive, tsa(), row.read);
        EXPECT_EQ(refused.exitCode, row.exitCode) << refused.output;
        EXPECT_TRUE(refused.holds(row.says)) << refused.output;
        EXPECT_FALSE(refused.holds("Performing timestamp")) << refused.output;
        for (auto const& [name, content] : before) {
            if (name == "signer.p12") continue;
            auto const after = refused.filesAfter.find(name);
            ASSERT_NE(after, refused.filesAfter.end()) << name;
            EXPECT_TRUE(after->second == content) << name;
        }
    }
}

// A stamp is asked for by -sign=timestamp, and a copy that signs without
// one, or signs nothing, writes none: each run says what it leaves out, by
// the warning exit. Renewing a stamped archive takes the URL without it.
TEST_F(VelborcTimestamp, WhatARunDoesNotStampIsSaid) {
    struct Row {
        char const* name;
        bool stamped;                   // the archive is made stamped first
        std::vector<std::string> args;  // the run, before the archive's name
        std::vector<std::string> names = {};
        int exitCode;
        std::string says;  // the last VELBOR: line, "" for none
        int tokens;        // the stamps the archive holds after
    };
    std::string const url = tsa();
    std::vector<std::string> const signing = {"-sign", "-keypassphrase=p12-secret",
                                              "-certificate=#signer.p12"};
    auto with = [&](std::vector<std::string> first, std::vector<std::string> more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    Row const rows[] = {
        {.name = "AddSignedWithAUrlOnly",
         .stamped = false,
         .args = with({"-add", url}, signing),
         .names = {"c.txt"},
         .exitCode = 1,
         .says = "VELBOR: (W136) Warning! TS has no effect without Sign=timestamp.",
         .tokens = 0},
        {.name = "SignExistingWithAUrlOnly",
         .stamped = false,
         .args = with({url}, signing),
         .exitCode = 1,
         .says = "VELBOR: (W136) Warning! TS has no effect without Sign=timestamp.",
         .tokens = 0},
        {.name = "RenewWithAUrlOnly",
         .stamped = true,
         .args = with({url}, signing),
         .exitCode = 0,
         .says = "",
         .tokens = 2},
        {.name = "SignedUpdateOfAStampedArchive",
         .stamped = true,
         .args = with({"-add"}, signing),
         .names = {"c.txt"},
         .exitCode = 1,
         .says = "VELBOR: (W143) Warning! Timestamp removed, the run does not stamp the "
                 "archive: a.zip",
         .tokens = 0},
        {.name = "UnsignedUpdateOfAStampedArchive",
         .stamped = true,
         .args = {"-add"},
         .names = {"c.txt"},
         .exitCode = 1,
         .says = "VELBOR: (W142) Warning! Signatures and timestamp removed, the run does not "
                 "sign the archive: a.zip",
         .tokens = 0},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(box.path("a.zip"));
        if (row.stamped) {
            ASSERT_EQ(makeStamped("a.zip").exitCode, 0) << responder.log();
        } else {
            Outcome const plain =
                run({"-add", "a.zip", "a.txt"}, {{.path = "a.txt", .content = "alpha\n"}});
            ASSERT_EQ(plain.exitCode, 0) << plain.output;
        }
        std::vector<std::string> args = row.args;
        args.emplace_back("a.zip");
        args.insert(args.end(), row.names.begin(), row.names.end());
        Outcome const done =
            run(args, {copy("signer.p12"), {.path = "c.txt", .content = "gamma\n"}});
        EXPECT_EQ(done.exitCode, row.exitCode) << done.output << responder.log();
        if (row.says.empty()) {
            EXPECT_TRUE(done.velborLines.empty()) << done.output;
        } else {
            // The last message, as the console's margin may break it.
            EXPECT_EQ(done.lastVelborLine().rfind(row.says.substr(0, 14), 0), 0u) << done.output;
            EXPECT_TRUE(done.holds(row.says)) << done.output;
        }
        if (row.tokens == 0) {
            EXPECT_EQ(box.read("a.zip").find(std::string("PK\x05\x04", 4)), std::string::npos)
                << "an evidence record is left";
            continue;
        }
        auto const [offset, tokens] = evidence("a.zip", std::string("cut-") + row.name);
        EXPECT_EQ(tokens, row.tokens);
    }
}

TEST_F(VelborcTimestamp, SigningAnExistingArchiveNeedsACertificate) {
    ASSERT_EQ(makeStamped("a.zip").exitCode, 0);
    std::string const before = box.read("a.zip");
    Outcome const none = run({"-sign=all", tsa(), "a.zip"});
    EXPECT_NE(none.exitCode, 0) << none.output;
    EXPECT_EQ(box.read("a.zip"), before);
}

// An archive wrapped whole by a new stamp is read through its wrapper: the
// signatures are told inner archive first (Sam Signer's), then the
// wrapper's own (Bo Both's), and the evidence list holds the inner
// archive's record, then the wrapper's.
TEST_F(VelborcTimestamp, AWrappedArchiveTellsItsInnerSignatureThenItsOwn) {
    ASSERT_EQ(makeStamped("a.zip").exitCode, 0);
    int status = -1;
    std::string const made =
        shell("openssl pkcs12 -export -in '" + testsupport::fixture("both.pem") + "' -inkey '" +
                  testsupport::fixture("both.key") + "' -passout pass:p12-secret -out both.p12",
              &status);
    ASSERT_EQ(status, 0) << made;
    Outcome const wrapping = run({"-sign=all", tsa(), "-keypassphrase=p12-secret",
                                  "-certificate=#both.p12", "-hash=SHA512", "a.zip"});
    ASSERT_EQ(wrapping.exitCode, 0) << wrapping.output << responder.log();

    Outcome const tested = run({"-test", "a.zip"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    size_t const inner = tested.output.find("Central Directory is signed by: Sam Signer");
    size_t const outer = tested.output.find("Central Directory is signed by: Bo Both");
    ASSERT_NE(inner, std::string::npos) << tested.output;
    ASSERT_NE(outer, std::string::npos) << tested.output;
    EXPECT_LT(inner, outer) << tested.output;
    // Each signature's time stamp follows it.
    size_t const firstStamp = tested.output.find("Timestamped:", inner);
    EXPECT_LT(firstStamp, outer) << tested.output;
    EXPECT_NE(tested.output.find("Timestamped:", outer), std::string::npos) << tested.output;

    qzRegisterFormats();
    ziptest::Opened o = ziptest::open(certs.session.get(), box.read("a.zip"));
    ASSERT_EQ(o.result, 0u);
    ZipExtractArchive* const wrapped = o.reader->getInnerArchive();
    ASSERT_NE(wrapped, nullptr);
    ASSERT_EQ(wrapped->getEvidenceRecordCount(), 1u);
    ASSERT_EQ(o.reader->getEvidenceRecordCount(), 2u);
    QzPtr<QzObject> const first = o.reader->getEvidenceRecord(0);
    QzPtr<QzObject> const last = o.reader->getEvidenceRecord(1);
    EXPECT_EQ(first.get(), wrapped->getEvidenceRecord(0).get());
    ASSERT_TRUE(last);
    EXPECT_NE(last.get(), first.get());
    EXPECT_EQ(last.get(), o.reader->getSignState()->getInterface(QzIid::ZipEvidenceRecord));
    EXPECT_FALSE(o.reader->getEvidenceRecord(2));
    // The rest is the inner archive's: its signer, its (absent) stamp.
    QzCertificatePtr const signer = o.reader->getSignature(0, nullptr, nullptr);
    ASSERT_TRUE(signer);
    EXPECT_TRUE(qzBaseCert(signer.get())->isEqual(certs.certificate("signer").get()));
    QzBuffer raw;
    EXPECT_FALSE(o.reader->getQzAVExtraData(raw));
}

}  // namespace
