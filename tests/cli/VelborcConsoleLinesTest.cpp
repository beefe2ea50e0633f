// What the console's lines name, as a user reads them on a run whose output
// is no terminal: the file being shredded by the name the user gave it, the
// one method a file's line names, whether a recipient's key is at hand, and
// lines told once: a signed entry's failed check, the load of an archive
// found by its local headers. Each row makes its files, may run velborc
// once to write its input and then damage it, then runs the command it
// checks.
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
    // What becomes of the archive "a.zip" between the two runs.
    void (*damage)(Sandbox const& box) = nullptr;
    std::vector<std::string> args;
    int exitCode;
    // Texts the output holds and lacks, as the console wraps them; {HOME}
    // stands for the run's HOME with its folders resolved.
    std::vector<std::string> holds;
    std::vector<std::string> lacks{};
    std::vector<std::string> once{};  // texts the output holds exactly once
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

// The offset of the data of a.zip's entry whose local header is at
// header: behind its fixed part, name and extra field.
size_t entryData(std::string const& zip, size_t header) {
    auto field = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(zip[header + at])) |
               static_cast<size_t>(static_cast<unsigned char>(zip[header + at + 1])) << 8;
    };
    return header + 30 + field(26) + field(28);
}

// One bit of the first entry's (stored) data flipped: its check fails.
void flipFirstEntryByte(Sandbox const& box) {
    std::string zip = box.read("a.zip");
    zip[entryData(zip, 0) + 1] ^= 0x01;
    box.write({.path = "a.zip", .content = zip});
}

// The archive cut in the data of its last entry: no central directory is
// left, and that entry ends beyond the file.
void cutInLastEntry(Sandbox const& box) {
    std::string const zip = box.read("a.zip");
    size_t const last = zip.rfind("PK\x03\x04");
    box.write({.path = "a.zip", .content = zip.substr(0, entryData(zip, last) + 100)});
}

size_t countOf(std::string const& text, std::string const& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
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
    // A signed entry's checks conclude it before it ends: its failed check
    // is told there, and not once more at its end.
    {.name = "FailedCheckOfASignedEntryToldOnce",
     .files = {{.path = "a.txt", .content = "alpha\n"}, {.path = "b.txt", .content = "beta\n"}},
     .certificates = {"signer.p12"},
     .before = {"-add", "-store", "-sign", "-keypassphrase=p12-secret", "-certificate=#signer.p12",
                "a.zip", "a.txt", "b.txt"},
     // The test's stores trust no root: the signer's chain is not trusted.
     .beforeExitCode = 1,
     .damage = flipFirstEntryByte,
     .args = {"-test", "a.zip"},
     .exitCode = 1,
     .holds = {"File is signed by: Sam Signer"},
     .once = {"VELBOR: (W4) Warning! File fails CRC check: a.txt"}},
    // A scan of the local headers tells what it found cut short while the
    // load runs: the load's line is written once.
    {.name = "LocalHeaderScanLoadsOnOneLine",
     .files = {{.path = "a.txt", .content = noise(3000)},
               {.path = "b.txt", .content = noise(3000)},
               {.path = "c.txt", .content = noise(3000)}},
     .before = {"-add", "a.zip", "a.txt", "b.txt", "c.txt"},
     .damage = cutInLastEntry,
     .args = {"-view", "a.zip"},
     .exitCode = 1,
     .holds = {"a.txt", "b.txt"},
     .once = {"Loading Archive : "}},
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
    if (row.damage) row.damage(box);
    velborc::Outcome const run = box.run({.args = row.args, .env = env});
    std::string const home = std::filesystem::canonical(box.dir()).string();
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    for (std::string const& text : row.holds)
        EXPECT_TRUE(run.holds(withHome(text, home))) << "missing: " << text << "\n" << run.output;
    for (std::string const& text : row.lacks)
        EXPECT_FALSE(run.holds(withHome(text, home))) << "unexpected: " << text << "\n"
                                                      << run.output;
    for (std::string const& text : row.once)
        EXPECT_EQ(countOf(run.output, withHome(text, home)), 1u) << text << "\n" << run.output;
}

INSTANTIATE_TEST_SUITE_P(Rows, VelborcConsoleLines, testing::ValuesIn(kRows),
                         [](testing::TestParamInfo<LineRow> const& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
