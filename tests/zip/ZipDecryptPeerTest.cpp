// The dialogue of the decryption set-up with the passphrase listener, over
// archives that Info-ZIP's zip -P and 7-Zip's AES-256 write: passphrases
// that opened one entry open the next without a question, a wrong one
// makes the next question carry the next attempt number, a listener that
// keeps answering the same wrong passphrase is stopped, and declining,
// aborting or having no listener end with their own codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/QzErrors.h"
#include "foundation/QzException.h"
#include "tests/support/PasswordListenerDouble.h"
#include "tests/zip/ZipExtractPeerTest.h"

namespace {

using testsupport::PasswordListenerDouble;
using zipextractpeer::ExtractPeerTest;

constexpr unsigned int kCap = 16;  // questions per entry

std::vector<unsigned int> repeated(std::vector<unsigned int> const& part, int times) {
    std::vector<unsigned int> out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<unsigned int> upTo(unsigned int n) {
    std::vector<unsigned int> out;
    for (unsigned int i = 0; i < n; ++i)
        out.push_back(i);
    return out;
}

struct Dialogue {
    char const* name;
    char const* maker;  // the peer's command line; the passphrase is "right"
    std::vector<std::string> answers;
    bool repeat = false;
    int abortAt = -1;
    bool listener = true;
    unsigned int extracted;              // files that come out
    std::vector<unsigned int> attempts;  // the attempt numbers asked, in order
    unsigned int code;                   // the failure every entry ends with; 0 none
};

constexpr char kInfoZip[] = "zip -q -P right a.zip a.txt b.txt";
constexpr char kAes256[] = "7z a -tzip -pright -mem=AES256 a.zip a.txt b.txt";

class ZipDecryptDialogue : public ExtractPeerTest, public testing::WithParamInterface<Dialogue> {};

TEST_P(ZipDecryptDialogue, AsksAsOftenAsNeededAndNoMore) {
    Dialogue const& c = GetParam();
    std::string const tool = std::string(c.maker).substr(0, std::string(c.maker).find(' '));
    if (!testsupport::onPath(tool.c_str())) GTEST_SKIP() << tool << " is not installed";
    testsupport::writeFile(folder.path("a.txt"), "the first entry\n");
    testsupport::writeFile(folder.path("b.txt"), std::string(70000, 'b') + "the second\n");
    ASSERT_TRUE(shell(c.maker)) << tool << " could not make the fixture: " << c.maker;

    QzPtr<PasswordListenerDouble> answers(new PasswordListenerDouble(c.answers, c.repeat));
    answers->abortAt = c.abortAt;
    if (c.listener) context->setPasswordListener(answers.get());
    // An abort ends the whole extraction with its code.
    unsigned int thrown = 0;
    try {
        extract("a.zip");
    } catch (QzException const& e) {
        thrown = e.code;
    }

    zipextractpeer::Tree const got = zipextractpeer::scan(folder.path("out/a.zip"), false);
    EXPECT_EQ(got.size(), c.extracted);
    if (c.extracted == 2) {
        EXPECT_EQ(got.at("a.txt").content, "the first entry\n");
        EXPECT_EQ(got.at("b.txt").content, std::string(70000, 'b') + "the second\n");
    }
    EXPECT_EQ(answers->attempts, c.attempts);
    // The first entry's failure; the listener's answers run on into the
    // questions about the second.
    std::string const code = ":" + std::to_string(c.code) + " ";
    std::vector<std::string> const failed = failures();
    if (c.code == 0) {
        EXPECT_EQ(thrown, 0u);
        EXPECT_TRUE(failed.empty()) << failed.front();
    } else if (c.code == QzErr::Aborted) {
        EXPECT_EQ(thrown, c.code);
    } else {
        EXPECT_EQ(thrown, 0u);
        ASSERT_FALSE(failed.empty());
        EXPECT_NE(failed.front().find(code), std::string::npos) << failed.front();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Listener, ZipDecryptDialogue,
    testing::Values(
        Dialogue{.name = "TraditionalOneQuestionForTwoEntries", .maker = kInfoZip,
                 .answers = {"right"}, .extracted = 2, .attempts = {0}, .code = 0},
        Dialogue{.name = "AesOneQuestionForTwoEntries", .maker = kAes256, .answers = {"right"},
                 .extracted = 2, .attempts = {0}, .code = 0},
        Dialogue{.name = "AesWrongThenRight", .maker = kAes256, .answers = {"wrong", "right"},
                 .extracted = 2, .attempts = {0, 1}, .code = 0},
        // The same wrong passphrase again and again: stopped after the cap,
        // for each entry, with the wrong-passphrase error.
        Dialogue{.name = "AesSameWrongForever", .maker = kAes256, .answers = {"wrong"},
                 .repeat = true, .extracted = 0, .attempts = repeated(upTo(kCap), 2), .code = 6},
        Dialogue{.name = "TraditionalDeclined", .maker = kInfoZip, .answers = {},
                 .extracted = 0, .attempts = {0, 0}, .code = 11},
        Dialogue{.name = "AesDeclinedAfterWrong", .maker = kAes256, .answers = {"wrong"},
                 .extracted = 0, .attempts = {0, 1, 0}, .code = 6},
        Dialogue{.name = "TraditionalEmptyPassphrase", .maker = kInfoZip, .answers = {""},
                 .extracted = 0, .attempts = {0, 0}, .code = 104},
        Dialogue{.name = "AesAborted", .maker = kAes256, .answers = {"right"}, .abortAt = 0,
                 .extracted = 0, .attempts = {0}, .code = 4},
        Dialogue{.name = "TraditionalNoListener", .maker = kInfoZip, .answers = {"right"},
                 .listener = false, .extracted = 0, .attempts = {}, .code = 8}),
    [](testing::TestParamInfo<Dialogue> const& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Strong encryption, from the independent model writer: the same cap, and
// the passphrase that opened it kept for the next question-free entry.
TEST_F(ExtractPeerTest, StrongEncryptionStopsASameWrongPassphraseAtTheCap) {
    if (testsupport::runShell("python3 -c 'import cryptography' 2>&1") != "")
        GTEST_SKIP() << "python3 or python3-cryptography is not installed";
    char const* source = std::getenv("VELBORC_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    testsupport::writeFile(folder.path("plain.txt"), "strongly encrypted\n");
    for (char const* format : {"3", "4"}) {
        SCOPED_TRACE(format);
        std::filesystem::remove_all(folder.path("out"));
        ASSERT_TRUE(shell(std::string("python3 '") + source +
                          "/tests/peers/strong_zip_writer.py' a.zip s.txt plain.txt right " +
                          format + " 256"));
        QzPtr<PasswordListenerDouble> wrong(new PasswordListenerDouble({"wrong"}, true));
        context->setPasswordListener(wrong.get());
        extract("a.zip");
        EXPECT_EQ(wrong->attempts, upTo(kCap));
        ASSERT_FALSE(failures().empty());
        EXPECT_NE(failures().front().find(":6 "), std::string::npos) << failures().front();
        EXPECT_FALSE(std::filesystem::exists(folder.path("out/a.zip/s.txt")));

        QzPtr<PasswordListenerDouble> right(new PasswordListenerDouble({"wrong", "right"}));
        context->setPasswordListener(right.get());
        extract("a.zip");
        EXPECT_EQ(right->attempts, (std::vector<unsigned int>{0, 1}));
        EXPECT_EQ(testsupport::readFile(folder.path("out/a.zip/s.txt")), "strongly encrypted\n");
        // The cache of the context now opens it without a question.
        std::filesystem::remove(folder.path("out/a.zip/s.txt"));
        extract("a.zip");
        EXPECT_EQ(right->attempts.size(), 2u);
        EXPECT_EQ(testsupport::readFile(folder.path("out/a.zip/s.txt")), "strongly encrypted\n");
        context->setObject(L"qz_PwdCache", nullptr);
    }
}

}  // namespace
