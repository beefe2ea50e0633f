// Encryption of an Add as a user asks for it: -passphrase (a value, a list
// file or a prompt) writes entries unzip decrypts with that passphrase and
// with no other; a plain Add writes no encrypted entry; a run that asks for
// encryption and gets no passphrase fails and writes no archive. Decrypted
// data that fails its check (a wrong passphrase past the header's check, a
// changed AES entry) is reported as a failed CRC and never kept.
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

namespace {

using testsupport::onPath;
using testsupport::runProgram;
using velborc::Case;
using velborc::Expect;
using velborc::File;
using velborc::Outcome;
using velborc::Sandbox;

struct EncryptRow {
    char const* name;
    std::vector<std::string> args;  // run in w/, which holds f.txt and pw
    std::optional<std::string> input{};
    Expect expect;
    // The passphrase unzip must test the archive with; "" expects entries
    // that are not encrypted; null expects no archive at all.
    char const* passphrase = nullptr;
};

void PrintTo(EncryptRow const& row, std::ostream* out) {
    *out << row.name;
}

class VelborcEncrypt : public ::testing::TestWithParam<EncryptRow> {};

TEST_P(VelborcEncrypt, EncryptsOnlyWhatTheRunAsksFor) {
    EncryptRow const& row = GetParam();
    if (!onPath("unzip") || !onPath("zipinfo")) GTEST_SKIP() << "unzip and zipinfo are needed";
    Sandbox box;
    box.write(File{.path = "w/f.txt", .content = "plain text of the entry\n"});
    box.write(File{.path = "w/pw", .content = "from-a-file\n"});
    Outcome const run = box.run(Case{.args = row.args, .input = row.input, .workdir = "w"});
    velborc::expectRun(run, row.expect);

    std::string const archive = box.path("w/a.zip").string();
    if (!row.passphrase) {
        EXPECT_FALSE(box.exists("w/a.zip")) << run.output;
        return;
    }
    auto const info = runProgram({"zipinfo", "-v", archive});
    ASSERT_EQ(info.status, 0) << info.out;
    if (!*row.passphrase) {
        EXPECT_NE(info.out.find("not encrypted"), std::string::npos) << info.out;
        auto const tested =
            runProgram({"unzip", "-t", archive}, {.in = "/dev/null", .out = "", .err = ""});
        EXPECT_EQ(tested.status, 0) << tested.out;
        return;
    }
    EXPECT_EQ(info.out.find("not encrypted"), std::string::npos) << info.out;
    auto const right = runProgram({"unzip", "-P", row.passphrase, "-t", archive});
    EXPECT_EQ(right.status, 0) << right.out;
    auto const wrong = runProgram({"unzip", "-P", "not-it", "-t", archive});
    EXPECT_NE(wrong.status, 0) << wrong.out;
    auto const bytes = runProgram({"unzip", "-P", row.passphrase, "-p", archive, "f.txt"});
    EXPECT_EQ(bytes.out, "plain text of the entry\n");
}

Expect const kCentralNotEncrypted = {
    .exitCode = 1,
    .velbor = "VELBOR: (W62) Warning! Central Directory can only be encrypted with strong",
    .holds = {"Central Directory will not be encrypted.", "Encrypting files"},
    .lacks = {"AES", "Encrypting Central Directory"}};

EncryptRow const kEncryptRows[] = {
    {.name = "PassphraseValueEncryptsAndIsNeverShown",
     .args = {"-add", "-passphrase=s3cret-value", "a.zip", "f.txt"},
     .expect = {.exitCode = 0, .holds = {"Encrypting"}, .lacks = {"s3cret-value"}},
     .passphrase = "s3cret-value"},
    {.name = "PlainAddStaysUnencrypted",
     .args = {"-add", "a.zip", "f.txt"},
     .expect = {.exitCode = 0, .lacks = {"Encrypting", "Passphrase?"}},
     .passphrase = ""},
    {.name = "PassphraseFromAListFile",
     .args = {"-add", "-passphrase=@pw", "a.zip", "f.txt"},
     .expect = {.exitCode = 0, .lacks = {"from-a-file"}},
     .passphrase = "from-a-file"},
    {.name = "PassphraseAskedForShowsOnlyStars",
     .args = {"-add", "-passphrase", "a.zip", "f.txt"},
     .input = "typed-pw\ntyped-pw\n",
     .expect = {.exitCode = 0,
                .holds = {"Passphrase? ********", "Re-enter passphrase for verification"},
                .lacks = {"typed-pw"}},
     .passphrase = "typed-pw"},
    {.name = "EmptyAnswerFailsAndWritesNoArchive",
     .args = {"-add", "-passphrase", "a.zip", "f.txt"},
     .input = "\n",
     .expect = {.exitCode = 17, .velbor = "VELBOR: (E17) Error encrypting file: a.zip"}},
    {.name = "NoAnswerAtAllFailsAndWritesNoArchive",
     .args = {"-add", "-passphrase", "a.zip", "f.txt"},
     .expect = {.exitCode = 17, .velbor = "VELBOR: (E17) Error encrypting file: a.zip"}},
    {.name = "AnEmptyValueAsksAndFailsWithoutAnAnswer",
     .args = {"-add", "-passphrase=", "a.zip", "f.txt"},
     .expect = {.exitCode = 17, .velbor = "VELBOR: (E17) Error encrypting file: a.zip"}},
    // Traditional encryption cannot hide the central directory: that is
    // dropped with a warning, and the entries keep the algorithm asked
    // for, whichever option comes first.
    {.name = "TraditionalBeforeCdKeepsTraditionalAndDropsTheDirectorys",
     .args = {"-add", "-cryptalgorithm=traditional", "-cd", "-passphrase=s3cret-value", "a.zip",
              "f.txt"},
     .expect = kCentralNotEncrypted,
     .passphrase = "s3cret-value"},
    {.name = "CdBeforeTraditionalKeepsTheEntriesEncrypted",
     .args = {"-add", "-cd", "-cryptalgorithm=traditional", "-passphrase=s3cret-value", "a.zip",
              "f.txt"},
     .expect = kCentralNotEncrypted,
     .passphrase = "s3cret-value"},
    {.name = "AnOverLongPassphraseIsRefusedWithoutShowingIt",
     .args = {"-add", "-passphrase=" + std::string(300, 'q'), "a.zip", "f.txt"},
     .expect = {.exitCode = 23,
                .velbor = "VELBOR: (E23) Suboption is too long: passphrase",
                .lacks = {"qqqq"}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, VelborcEncrypt, ::testing::ValuesIn(kEncryptRows),
                         [](auto const& info) { return std::string(info.param.name); });

// Entries encrypted by -add come back through -extract with the same
// passphrase and not with another.
TEST(VelborcEncryptRoundTrip, ExtractWithThePassphraseGivesTheBytesBack) {
    Sandbox box;
    box.write(File{.path = "w/f.txt", .content = "round trip\n"});
    Outcome const made =
        box.run(Case{.args = {"-add", "-passphrase=pw-one", "a.zip", "f.txt"}, .workdir = "w"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    Outcome const back = box.run(
        Case{.args = {"-extract", "-passphrase=pw-one", "a.zip", "../out/"}, .workdir = "w"});
    EXPECT_EQ(back.exitCode, 0) << back.output;
    EXPECT_EQ(box.read("out/f.txt"), "round trip\n");
    Outcome const wrong = box.run(
        Case{.args = {"-extract", "-passphrase=pw-two", "a.zip", "../bad/"}, .workdir = "w"});
    EXPECT_NE(wrong.exitCode, 0) << wrong.output;
    EXPECT_FALSE(box.exists("bad/f.txt"));
}

// zip -X -0 -P right-one of s.txt ("secret data\n"): passphrase w256 is
// wrong but passes the header's one-byte check (the data descriptor's time
// byte), so only the CRC at the end of the data can tell; w1 fails the
// header's check.
constexpr char kZipCrypto[] =
    "\x50\x4b\x03\x04\x0a\x00\x09\x00\x00\x00\x80\x18\x22\x58\x7f\x96"
    "\x64\x4a\x18\x00\x00\x00\x0c\x00\x00\x00\x05\x00\x00\x00\x73\x2e"
    "\x74\x78\x74\x38\x72\x58\x3b\xe2\x24\x78\x37\x4b\xe4\xe6\x20\xf5"
    "\x60\x94\xb5\xd7\x8c\x7b\x35\x7c\x4a\xef\xdf\x50\x4b\x07\x08\x7f"
    "\x96\x64\x4a\x18\x00\x00\x00\x0c\x00\x00\x00\x50\x4b\x01\x02\x1e"
    "\x03\x0a\x00\x09\x00\x00\x00\x80\x18\x22\x58\x7f\x96\x64\x4a\x18"
    "\x00\x00\x00\x0c\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\xa4\x81\x00\x00\x00\x00\x73\x2e\x74\x78\x74\x50\x4b"
    "\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x33\x00\x00\x00\x4b\x00"
    "\x00\x00\x00\x00";
constexpr char kPlain[] = "secret data\n";
constexpr char kKept[] = "the good copy\n";

struct CheckRow {
    char const* name;
    char const* archive;  // z.zip (above) or aes.zip (7z's, one data byte changed)
    char const* passphrase;
    std::vector<std::string> command;  // with its options; passphrase, archive, folder follow
    bool existing = false;             // w/out/s.txt holds kKept before the run
    Expect expect;
};

void PrintTo(CheckRow const& row, std::ostream* out) {
    *out << row.name;
}

class VelborcDecryptCheck : public ::testing::TestWithParam<CheckRow> {};

TEST_P(VelborcDecryptCheck, DataFailingItsCheckIsReportedAndNotKept) {
    CheckRow const& row = GetParam();
    Sandbox box;
    box.write(File{.path = "w/z.zip", .content = std::string(kZipCrypto, sizeof kZipCrypto - 1)});
    if (std::string(row.archive) == "aes.zip") {
        QZ_REQUIRE_PEER("7z");
        box.write(File{.path = "w/s.txt", .content = kPlain});
        auto const made = runProgram({"7z", "a", "-tzip", "-mem=AES256", "-mx=0", "-pright-one",
                                      box.path("w/aes.zip").string(), box.path("w/s.txt").string()},
                                     {.in = "/dev/null", .out = "", .err = ""});
        ASSERT_EQ(made.status, 0) << made.out;
        std::filesystem::remove(box.path("w/s.txt"));
        std::ifstream in(box.path("w/aes.zip"), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        // The first byte of ciphertext: behind the local header, its name
        // and extra field, and AES-256's salt (16) and verifier (2).
        auto const field = [&](size_t at) {
            return static_cast<size_t>(static_cast<unsigned char>(bytes.at(at))) |
                   static_cast<size_t>(static_cast<unsigned char>(bytes.at(at + 1))) << 8;
        };
        bytes.at(30 + field(26) + field(28) + 18) ^= 0x01;
        box.write(File{.path = "w/aes.zip", .content = bytes});
    }
    if (row.existing) box.write(File{.path = "w/out/s.txt", .content = kKept});
    std::vector<std::string> args = row.command;
    args.insert(args.end(), {std::string("-passphrase=") + row.passphrase, row.archive});
    if (args.front() == "-extract") args.push_back("out/");
    Outcome const run = box.run(Case{.args = args, .workdir = "w"});
    velborc::expectRun(run, row.expect);
    for (auto const& [path, content] : run.filesAfter)
        if (path.rfind("w/out/", 0) == 0 && path != "w/out/s.txt")
            ADD_FAILURE() << path << " was left behind\n" << run.output;
}

Expect const kCrcFailedTest = {.exitCode = 9,
                               .velbor = "VELBOR: (E9) No file(s) were processed",
                               .holds = {"VELBOR: (W4) Warning! File fails CRC check: s.txt"},
                               .lacks = {"Unknown exception", "OK"}};
Expect const kCrcFailedExtract = {
    .exitCode = 9,
    .velbor = "VELBOR: (E9) No file(s) were processed",
    .holds = {"VELBOR: (W4) Warning! File fails CRC check: out/s.txt"},
    .lacks = {"Unknown exception", "OK"},
    .missingAfter = {"w/out/s.txt"}};
Expect const kCrcFailedOverKept = {
    .exitCode = 9,
    .velbor = "VELBOR: (E9) No file(s) were processed",
    .holds = {"VELBOR: (W4) Warning! File fails CRC check: out/s.txt"},
    .lacks = {"Unknown exception"},
    .filesAfter = {File{.path = "w/out/s.txt", .content = kKept}}};
Expect const kCrcFailedConsole = {.exitCode = 9,
                                  .velbor = "VELBOR: (E9) No file(s) were processed",
                                  .holds = {"VELBOR: (W4) Warning! File fails CRC check: s.txt"},
                                  .lacks = {"Unknown exception", "Can't create"}};

std::vector<std::string> const kTest = {"-test"};
std::vector<std::string> const kExtract = {"-extract"};
std::vector<std::string> const kOverwrite = {"-extract", "-overwrite=all"};
std::vector<std::string> const kConsole = {"-console"};

CheckRow const kCheckRows[] = {
    {.name = "ZipCryptoTest",
     .archive = "z.zip",
     .passphrase = "w256",
     .command = kTest,
     .expect = kCrcFailedTest},
    {.name = "ZipCryptoExtract",
     .archive = "z.zip",
     .passphrase = "w256",
     .command = kExtract,
     .expect = kCrcFailedExtract},
    {.name = "ZipCryptoExtractOverAFile",
     .archive = "z.zip",
     .passphrase = "w256",
     .command = kOverwrite,
     .existing = true,
     .expect = kCrcFailedOverKept},
    {.name = "ZipCryptoConsole",
     .archive = "z.zip",
     .passphrase = "w256",
     .command = kConsole,
     .expect = kCrcFailedConsole},
    {.name = "AesTest",
     .archive = "aes.zip",
     .passphrase = "right-one",
     .command = kTest,
     .expect = kCrcFailedTest},
    {.name = "AesExtract",
     .archive = "aes.zip",
     .passphrase = "right-one",
     .command = kExtract,
     .expect = kCrcFailedExtract},
    {.name = "AesExtractOverAFile",
     .archive = "aes.zip",
     .passphrase = "right-one",
     .command = kOverwrite,
     .existing = true,
     .expect = kCrcFailedOverKept},
    {.name = "AesConsole",
     .archive = "aes.zip",
     .passphrase = "right-one",
     .command = kConsole,
     .expect = kCrcFailedConsole},
    // What the check does not touch: the right passphrase, and a wrong one
    // the header turns away.
    {.name = "ZipCryptoRightPassphrase",
     .archive = "z.zip",
     .passphrase = "right-one",
     .command = kOverwrite,
     .existing = true,
     .expect = {.exitCode = 0,
                .holds = {"out/s.txt"},
                .lacks = {"Warning"},
                .filesAfter = {File{.path = "w/out/s.txt", .content = kPlain}}}},
    {.name = "ZipCryptoHeaderRefuses",
     .archive = "z.zip",
     .passphrase = "w1",
     .command = kOverwrite,
     .existing = true,
     .expect = {.exitCode = 9,
                .velbor = "VELBOR: (E9) No file(s) were processed",
                .holds = {"VELBOR: (W20) Warning! Incorrect passphrase for file: out/s.txt"},
                .filesAfter = {File{.path = "w/out/s.txt", .content = kKept}}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, VelborcDecryptCheck, ::testing::ValuesIn(kCheckRows),
                         [](auto const& info) { return std::string(info.param.name); });

// With a data descriptor the check byte is the high byte of the stored time
// word: taken as stored, not from the date turned into local time and back,
// which for an hour the zone skips gives another hour (and refused the right
// passphrase).
TEST(VelborcDecryptTime, AStoredTimeTheZoneSkipsStillOpens) {
    if (!onPath("zip") || !onPath("unzip")) GTEST_SKIP() << "needs Info-ZIP zip and unzip";
    if (access("/usr/share/zoneinfo/America/New_York", R_OK) != 0) GTEST_SKIP() << "no tzdata";
    Sandbox box;
    box.write(File{.path = "w/f.txt", .content = "spring forward\n"});
    // 02:30 on the day New York's clocks go from 02:00 to 03:00, stored as
    // such by zip in UTC.
    tm day{};
    day.tm_year = 2021 - 1900;
    day.tm_mon = 2;
    day.tm_mday = 14;
    day.tm_hour = 2;
    day.tm_min = 30;
    timeval const times[2] = {{timegm(&day), 0}, {timegm(&day), 0}};
    ASSERT_EQ(utimes(box.path("w/f.txt").c_str(), times), 0);
    std::string const archive = box.path("w/a.zip").string();
    ASSERT_EQ(
        runProgram({"zip", "-q", "-j", "-P", "right-one", archive, box.path("w/f.txt").string()},
                   {"", "/dev/null", "/dev/null"}, {"TZ=UTC"})
            .status,
        0);
    ASSERT_EQ(runProgram({"unzip", "-P", "right-one", "-tq", archive},
                         {"", "/dev/null", "/dev/null"}, {"TZ=America/New_York"})
                  .status,
              0);
    for (char const* zone : {"UTC", "America/New_York"}) {
        SCOPED_TRACE(zone);
        std::string const tz = std::string("TZ=") + zone;
        Outcome const tested = box.run(
            Case{.args = {"-test", "-passphrase=right-one", "a.zip"}, .env = {tz}, .workdir = "w"});
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
        EXPECT_EQ(tested.output.find("Incorrect passphrase"), std::string::npos) << tested.output;
        std::string const out = std::string("../out-") + (zone[0] == 'U' ? "utc" : "ny") + "/";
        Outcome const back =
            box.run(Case{.args = {"-extract", "-passphrase=right-one", "a.zip", out},
                         .env = {tz},
                         .workdir = "w"});
        EXPECT_EQ(back.exitCode, 0) << back.output;
        EXPECT_EQ(box.read(out.substr(3) + "f.txt"), "spring forward\n");
    }
}

}  // namespace
