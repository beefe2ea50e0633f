// The operation header as a user sees it, and FIPS 140 mode's narrowing of
// what a run may do: each row is one run in a fresh HOME (no saved
// options), its exit code and the lines it must and must not print.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"

namespace {

using velborc::Sandbox;

struct HeaderRow {
    char const* name;
    std::vector<std::string> args;
    int code = 0;
    std::vector<std::string> holds = {};
    std::vector<std::string> lacks = {};
    std::vector<std::string> before = {};  // a run that makes what the row reads
};

void PrintTo(HeaderRow const& row, std::ostream* out) {
    *out << row.name;
}

HeaderRow const kHeaderRows[] = {
    {.name = "EncryptedCentralDirectory",
     .args = {"-add", "-cd", "-passphrase=secret1234", "-cryptalgorithm=aes,256", "cd.zip",
              "f.txt"},
     .holds = {" Strongly encrypting files with a passphrase using AES (256-bit)\n",
               " Encrypting Central Directory\n"}},
    {.name = "PlainDirectoryHasNoSuchLine",
     .args = {"-add", "-passphrase=secret1234", "-cryptalgorithm=aes,256", "e.zip", "f.txt"},
     .lacks = {"Encrypting Central Directory"}},
    {.name = "OneThreadIsOne",
     .args = {"-add", "-mt=1", "t.zip", "f.txt"},
     .holds = {" Using 1 thread\n"},
     .lacks = {"1 threads"}},
    {.name = "SeveralThreadsAreCounted",
     .args = {"-add", "-mt=4", "t.zip", "f.txt"},
     .holds = {" Using 4 threads\n"}},
    // The built-in traditional default is no encryption asked for.
    {.name = "FipsAddWithoutEncryption",
     .args = {"-add", "-fipsmode", "x.zip", "f.txt"},
     .holds = {" FIPS 140 mode enabled\n", "Creating .ZIP: x.zip"}},
    {.name = "FipsDigestsAreTheApprovedOnes",
     .args = {"-messagedigest", "-fipsmode", "a.zip"},
     .holds = {"SHA256 ", "SHA512 ", "CRC32 "},
     .lacks = {"MD5 ", "(E200)"},
     .before = {"-add", "a.zip", "f.txt"}},
    {.name = "FipsLeavesCrc32Alone",
     .args = {"-messagedigest=none,md5,crc32", "-fipsmode", "a.zip"},
     .holds = {" *f.txt"},
     .lacks = {"MD5", "(E20"},
     .before = {"-add", "a.zip", "f.txt"}},
    {.name = "FipsRefusesMd5Alone",
     .args = {"-messagedigest=none,md5", "-fipsmode", "a.zip"},
     .code = 202,
     .holds = {"(E202)"},
     .before = {"-add", "a.zip", "f.txt"}},
};

class VelborcHeader : public testing::TestWithParam<HeaderRow> {};

TEST_P(VelborcHeader, PrintsWhatTheRunDoes) {
    HeaderRow const& row = GetParam();
    Sandbox box;
    box.write({.path = "f.txt", .content = "text\n"});
    if (!row.before.empty()) {
        ASSERT_EQ(box.run(velborc::Case{.args = row.before}).exitCode, 0);
    }
    auto const outcome = box.run(velborc::Case{.args = row.args});
    EXPECT_EQ(outcome.exitCode, row.code) << outcome.output;
    for (std::string const& line : row.holds)
        EXPECT_TRUE(outcome.holds(line)) << line << "\n" << outcome.output;
    for (std::string const& line : row.lacks)
        EXPECT_FALSE(outcome.holds(line)) << line << "\n" << outcome.output;
}

INSTANTIATE_TEST_SUITE_P(Header, VelborcHeader, testing::ValuesIn(kHeaderRows),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
