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

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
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
    testing::Values(Dialogue{.name = "TraditionalOneQuestionForTwoEntries",
                             .maker = kInfoZip,
                             .answers = {"right"},
                             .extracted = 2,
                             .attempts = {0},
                             .code = 0},
                    Dialogue{.name = "AesOneQuestionForTwoEntries",
                             .maker = kAes256,
                             .answers = {"right"},
                             .extracted = 2,
                             .attempts = {0},
                             .code = 0},
                    Dialogue{.name = "AesWrongThenRight",
                             .maker = kAes256,
                             .answers = {"wrong", "right"},
                             .extracted = 2,
                             .attempts = {0, 1},
                             .code = 0},
                    // The same wrong passphrase again and again: stopped after the cap,
                    // for each entry, with the wrong-passphrase error.
                    Dialogue{.name = "AesSameWrongForever",
                             .maker = kAes256,
                             .answers = {"wrong"},
                             .repeat = true,
                             .extracted = 0,
                             .attempts = repeated(upTo(kCap), 2),
                             .code = 6},
                    Dialogue{.name = "TraditionalDeclined",
                             .maker = kInfoZip,
                             .answers = {},
                             .extracted = 0,
                             .attempts = {0, 0},
                             .code = 11},
                    Dialogue{.name = "AesDeclinedAfterWrong",
                             .maker = kAes256,
                             .answers = {"wrong"},
                             .extracted = 0,
                             .attempts = {0, 1, 0},
                             .code = 6},
                    Dialogue{.name = "TraditionalEmptyPassphrase",
                             .maker = kInfoZip,
                             .answers = {""},
                             .extracted = 0,
                             .attempts = {0, 0},
                             .code = 104},
                    Dialogue{.name = "AesAborted",
                             .maker = kAes256,
                             .answers = {"right"},
                             .abortAt = 0,
                             .extracted = 0,
                             .attempts = {0},
                             .code = 4},
                    Dialogue{.name = "TraditionalNoListener",
                             .maker = kInfoZip,
                             .answers = {"right"},
                             .listener = false,
                             .extracted = 0,
                             .attempts = {},
                             .code = 8}),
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

namespace {

// A WinZip AES-256 entry (AE-2, deflated) written by python3 whose deflate
// data ends before its encrypted data does: 70,000 bytes of junk follow,
// and the code is wrong. The decoder stops at the end of its data; reading
// the entry as a stream must still end in the code's failure, not in its
// end, and verification likewise.
constexpr char kShortDeflate[] = R"PY(
import hashlib, hmac, os, struct, zlib
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
plain = b'decoded before the end of the ciphertext\n' * 100
c = zlib.compressobj(6, zlib.DEFLATED, -15)
data = c.compress(plain) + c.flush() + os.urandom(70000)
salt = os.urandom(16)
key = hashlib.pbkdf2_hmac('sha1', b'right', salt, 1000, 66)
ecb = Cipher(algorithms.AES(key[:32]), modes.ECB()).encryptor()
stream = b''.join(ecb.update(struct.pack('<Q', i + 1) + bytes(8))
                  for i in range(len(data) // 16 + 1))
cipher = bytes(a ^ b for a, b in zip(data, stream))
code = hmac.new(key[32:64], cipher, hashlib.sha1).digest()[:10]
body = salt + key[64:66] + cipher + bytes(b ^ 1 for b in code)
extra = struct.pack('<HHH2sBH', 0x9901, 7, 2, b'AE', 3, 8)
name = b's.txt'
def fixed(sig):
    return struct.pack('<IHHHHHIII', sig, 51, 1, 99, 0, 0x5A21, 0, len(body), len(plain))
local = fixed(0x04034B50) + struct.pack('<HH', len(name), len(extra)) + name + extra + body
central = (struct.pack('<IH', 0x02014B50, 0x0333) + fixed(0x02014B50)[4:] +
           struct.pack('<HHHHHII', len(name), len(extra), 0, 0, 0, 0o100644 << 16, 0) +
           name + extra)
end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
open('a.zip', 'wb').write(local + central + end)
)PY";

TEST_F(ExtractPeerTest, AesCodeIsCheckedWhereTheDecoderStopsEarly) {
    if (testsupport::runShell("python3 -c 'import cryptography' 2>&1") != "")
        GTEST_SKIP() << "python3 or python3-cryptography is not installed";
    testsupport::writeFile(folder.path("short.py"), kShortDeflate);
    ASSERT_TRUE(shell("python3 short.py")) << "python3 could not make the fixture";
    QzPtr<PasswordListenerDouble> right(new PasswordListenerDouble({"right"}, true));
    context->setPasswordListener(right.get());
    std::wstring const name = zipextractpeer::fromUtf8(folder.path("a.zip"));
    QzPtr<QzExtractArchiveFile> file =
        qzOpenArchiveFile(session.get(), context.get(), name.c_str(), Qz_ARCHIVE_DETECT, nullptr);
    ASSERT_TRUE(file);
    QzArchiveItem* item = file->findItem(L"s.txt", QzItemKind::Files);
    ASSERT_NE(item, nullptr);
    // Read as a stream, to its end.
    uint32_t thrown = 0;
    try {
        QzPtr<QzStream> data = file->extractStream(context.get(), item, 4);
        ASSERT_TRUE(data);
        unsigned char buffer[4096];
        while (data->read(buffer, sizeof buffer) != 0) {
        }
    } catch (QzException const& e) {
        thrown = e.code;
    }
    EXPECT_EQ(thrown, 1107u);
    // Copied whole, as a caller's copy would.
    thrown = 0;
    try {
        QzPtr<QzStream> data = file->extractStream(context.get(), item, 4);
        data->copyTo(nullptr, ~uint64_t{0}, nullptr, nullptr);
    } catch (QzException const& e) {
        thrown = e.code;
    }
    EXPECT_EQ(thrown, 1107u);
    // Extracted to a file: nothing is left.
    extract("a.zip");
    EXPECT_FALSE(std::filesystem::exists(folder.path("out/a.zip/s.txt")));
    ASSERT_FALSE(failures().empty());
    EXPECT_NE(failures().front().find(":1107 "), std::string::npos) << failures().front();
}

}  // namespace
