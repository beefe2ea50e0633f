// What the console's lines name, as a user reads them on a run whose output
// is no terminal: the file being shredded by the name the user gave it, the
// one method a file's line names, and whether a recipient's key is at hand.
// Each row makes its files, may run velborc once to write its input, then
// runs the command it checks.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/FileBytes.h"

namespace {

using velborc::File;
using velborc::Sandbox;

struct LineRow {
    char const* name;
    std::vector<File> files{};
    // Made certificate files copied into HOME; with them, every certificate
    // store of the runs is a database of HOME's, empty at first.
    std::vector<char const*> certificates{};
    std::vector<std::string> before{};  // a velborc run first
    int beforeExitCode = 0;             // what it must end with
    std::vector<std::string> args;
    int exitCode;
    // Texts the output holds and lacks, as the console wraps them; {HOME}
    // stands for the run's HOME with its folders resolved.
    std::vector<std::string> holds;
    std::vector<std::string> lacks{};
};

void PrintTo(LineRow const& row, std::ostream* out) {
    *out << row.name;
}

// Bytes that deflate cannot shrink: a ZIP entry of them is stored after
// its data was compressed.
std::string noise(size_t size) {
    testsupport::Bytes const bytes = testsupport::patternBytes(size, 0x9E3779B9u);
    return std::string(bytes.begin(), bytes.end());
}

std::string withHome(std::string text, std::string const& home) {
    std::string const mark = "{HOME}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), home);
    return text;
}

LineRow const kRows[] = {
    // The file is shredded under a meaningless name; the line says which
    // file of the user's that is.
    {.name = "ShreddingNamesTheMovedFile",
     .files = {{.path = "a.txt", .content = "moved and shredded\n"}},
     .args = {"-add", "-move", "-shred", "a.zip", "a.txt"},
     .exitCode = 0,
     .holds = {"Shredding File: {HOME}/a.txt"}},
    // Output that keeps every character (a file, a pipe) cannot have the
    // word of the method tried taken back: the line names the one the
    // entry got.
    {.name = "AddedFileStoredAfterAllNamesOneMethod",
     .files = {{.path = "r.bin", .content = noise(8192)}},
     .args = {"-add", "a.zip", "r.bin"},
     .exitCode = 0,
     .holds = {"Adding File: r.bin Storing"},
     .lacks = {"Deflating"}},
    // The key given as a file opens what was encrypted for it, the hidden
    // directory too: that key is at hand.
    {.name = "HiddenDirectoryOpenedByAKeyFile",
     .files = {{.path = "a.txt", .content = "first\n"}, {.path = "b.txt", .content = "second\n"}},
     .certificates = {"recipient.pem", "recipient.key"},
     .before = {"-add", "-recipient=#recipient.pem", "-cd", "a.zip", "a.txt", "b.txt"},
     // The test's stores trust no root: the recipient's chain is not trusted.
     .beforeExitCode = 1,
     .args = {"-view=detail", "-certificate=#recipient.pem", "-keyfile=recipient.key", "a.zip"},
     .exitCode = 0,
     .holds = {"File Name: b.txt", "Recipient: Rita Recipient", "Have Private Key: yes"},
     .lacks = {"Have Private Key: no"}},
    {.name = "EntriesOpenedByAKeyFile",
     .files = {{.path = "a.txt", .content = "first\n"}},
     .certificates = {"recipient.pem", "recipient.key"},
     .before = {"-add", "-recipient=#recipient.pem", "a.zip", "a.txt"},
     .beforeExitCode = 1,
     .args = {"-view=detail", "-certificate=#recipient.pem", "-keyfile=recipient.key", "a.zip"},
     .exitCode = 0,
     .holds = {"Recipient: Rita Recipient", "Have Private Key: yes"},
     .lacks = {"Have Private Key: no"}},
    {.name = "UpdatedFileStoredAfterAllNamesOneMethod",
     .files = {{.path = "r.bin", .content = noise(8192)}},
     .before = {"-add", "a.zip", "r.bin"},
     .args = {"-add", "a.zip", "r.bin"},
     .exitCode = 0,
     .holds = {"Updating File: r.bin Storing"},
     .lacks = {"Deflating"}},
};

class VelborcConsoleLines : public testing::TestWithParam<LineRow> {};

TEST_P(VelborcConsoleLines, NameWhatTheUserKnows) {
    LineRow const& row = GetParam();
    if (!row.certificates.empty()) QZ_REQUIRE_CERT_FIXTURES();
    Sandbox box;
    for (File const& file : row.files)
        box.write(file);
    for (char const* name : row.certificates)
        box.write({.path = name, .content = testsupport::readFile(testsupport::fixture(name))});
    std::vector<std::string> env;
    if (!row.certificates.empty())
        for (char const* store : {"MY_CERTIFICATES", "ADDRESS_BOOK_CERTIFICATES", "CA_CERTIFICATES",
                                  "ROOT_CERTIFICATES"})
            env.push_back(std::string(store) + "=" + box.path("certificates.db").string());
    if (!row.before.empty()) {
        velborc::Outcome const made = box.run({.args = row.before, .env = env});
        ASSERT_EQ(made.exitCode, row.beforeExitCode) << made.output;
    }
    velborc::Outcome const run = box.run({.args = row.args, .env = env});
    std::string const home = std::filesystem::canonical(box.dir()).string();
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    for (std::string const& text : row.holds)
        EXPECT_TRUE(run.holds(withHome(text, home))) << "missing: " << text << "\n" << run.output;
    for (std::string const& text : row.lacks)
        EXPECT_FALSE(run.holds(withHome(text, home))) << "unexpected: " << text << "\n"
                                                      << run.output;
}

INSTANTIATE_TEST_SUITE_P(Rows, VelborcConsoleLines, testing::ValuesIn(kRows),
                         [](testing::TestParamInfo<LineRow> const& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
