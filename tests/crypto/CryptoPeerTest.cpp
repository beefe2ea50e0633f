// Our decrypting streams over the bytes that independent tools write:
// Info-ZIP's `zip -P` (traditional encryption) and 7-Zip's AES entries.
// Stored entries, so the decrypted bytes are the file itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/KorvaneStream.h"
#include "tests/crypto/StrongEncryptionTestSupport.h"
#include "tests/crypto/WinZipAesTestSupport.h"
#include "tests/crypto/ZipEntryBytes.h"
#include "tests/support/ByteStream.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::ByteStream;

struct PeerArchive {
    testsupport::TempFolder folder;
    std::string plain;
    cryptotest::ZipEntryBytes entry;
};

// Runs the peer in a fresh folder over one file of size bytes; a failing
// peer fails the test with its output.
void makeArchive(PeerArchive& a, size_t size, std::string const& command) {
    a.plain = testsupport::pattern(size, 3);
    testsupport::writeFile(a.folder.path("f.bin"), a.plain);
    int status = 0;
    std::string out = testsupport::runShell(
        "cd '" + a.folder.root + "' && " + command + " 2>&1 </dev/null", &status);
    ASSERT_EQ(status, 0) << command << ": " << out;
    a.entry = cryptotest::firstEntry(testsupport::readFile(a.folder.path("a.zip")));
    ASSERT_TRUE(a.entry.found);
}

class ZipPasswordPeer : public ::testing::TestWithParam<size_t> {};

TEST_P(ZipPasswordPeer, OurStreamDecryptsWhatZipDashPWrote) {
    if (!testsupport::onPath("zip")) GTEST_SKIP() << "zip is not installed";
    PeerArchive a;
    makeArchive(a, GetParam(), "zip -q -0 -P pw a.zip f.bin");
    ASSERT_EQ(a.entry.method, 0);
    ASSERT_TRUE(a.entry.flags & 1);
    QzPtr<ByteStream> in = ByteStream::create(a.entry.data);
    KorvaneCheck const check{
        .crc = a.entry.crc, .dosDateTime = a.entry.dosDateTime, .flags = a.entry.flags};
    QzBuffer header;
    // zip's header is random, and about one wrong password in 256 passes its
    // check byte: most wrong ones are refused there, and none that gets by
    // gives the data.
    int refused = 0;
    for (char const* wrong : {"px", "py", "pz", "qw", "PW", "pw!"}) {
        QzPtr<QzStream> guess = KorvaneDecryptStream::create(
            in.get(), wrong, static_cast<unsigned>(std::strlen(wrong)), check, header, 4096);
        if (!guess) {
            ++refused;
            continue;
        }
        if (a.plain.size() >= 4) {  // a byte or two may come out right by chance
            EXPECT_NE(testsupport::readRest(guess.get()), a.plain) << wrong;
        }
        // The header stays read: the data begins behind it.
        ASSERT_EQ(in->seek(12, Qz_SEEK_BEGIN, 0), 12u);
    }
    EXPECT_GE(refused, 4);
    QzPtr<QzStream> dec = KorvaneDecryptStream::create(in.get(), "pw", 2, check, header, 4096);
    ASSERT_TRUE(dec);
    EXPECT_TRUE(testsupport::readRest(dec.get()) == a.plain);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZipPasswordPeer, ::testing::Values(0, 1, 70000, 3 << 20));

struct AesPeerCase {
    char const* mem;
    int strength;
    size_t size;
};

class SevenZipAesPeer : public ::testing::TestWithParam<AesPeerCase> {};

// Salt, verifier, counter mode and authentication code as 7z writes them.
TEST_P(SevenZipAesPeer, OurStreamDecryptsAndAuthenticatesWhat7zWrote) {
    if (!testsupport::onPath("7z")) GTEST_SKIP() << "7z is not installed";
    AesPeerCase const& c = GetParam();
    PeerArchive a;
    makeArchive(a, c.size, std::string("7z a -tzip -ppw -mem=") + c.mem + " -mx=0 a.zip f.bin");
    ASSERT_EQ(a.entry.method, 99);
    // Extra field 0x9901: version, "AE", strength, real method (stored).
    size_t const at = a.entry.extra.find(std::string("\x01\x99\x07\x00", 4));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(a.entry.extra.substr(at + 6, 2), "AE");
    ASSERT_EQ(a.entry.extra[at + 8], c.strength);
    EXPECT_EQ(a.entry.extra[at + 9], 0);
    QzPtr<ByteStream> in = ByteStream::create(a.entry.data);
    EXPECT_FALSE(cryptotest::openAesItem(in.get(), a.entry.data.size(), "px", c.strength));
    in = ByteStream::create(a.entry.data);
    QzPtr<WinZipAesStream> aes =
        cryptotest::openAesItem(in.get(), a.entry.data.size(), "pw", c.strength);
    ASSERT_TRUE(aes);
    EXPECT_TRUE(testsupport::readRest(aes.get()) == a.plain);
    EXPECT_EQ(aes->getAuthStatus(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Strengths, SevenZipAesPeer,
    ::testing::Values(AesPeerCase{"AES128", 1, 1}, AesPeerCase{"AES192", 2, 70000},
                      AesPeerCase{"AES256", 3, 0}, AesPeerCase{"AES256", 3, 3 << 20}),
    [](auto const& info) {
        return std::string(info.param.mem) + "_" + std::to_string(info.param.size);
    });

struct StrongModelCase {
    uint32_t flags;
    uint32_t id;
    uint32_t bits;
    size_t size;
};

class StrongEncryptionModel : public ::testing::TestWithParam<StrongModelCase> {};

// No free tool reads strong encryption: a small model in python3 (the
// cryptography module) decrypts our items from their bytes, checking the
// verification block and, in Format 4, the MAC.
TEST_P(StrongEncryptionModel, AnIndependentModelDecryptsOurItems) {
    if (!testsupport::onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    if (testsupport::runShell("python3 -c 'import cryptography' 2>&1") != "")
        GTEST_SKIP() << "python3-cryptography is not installed";
    StrongModelCase const& c = GetParam();
    testsupport::TempFolder folder;
    std::string const plain = testsupport::pattern(c.size, 11);
    testsupport::writeFile(folder.path("item"), cryptotest::writeStrongItem(plain, "pass phrase",
                                                                            c.flags, c.id, c.bits));
    char const* source = std::getenv("VELBORC_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    int status = 0;
    std::string const out = testsupport::runShell(std::string("python3 '") + source +
                                                      "/tests/crypto/strong_model.py' '" +
                                                      folder.path("item") + "' 'pass phrase' 2>&1",
                                                  &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(out == plain);
}

INSTANTIATE_TEST_SUITE_P(Formats, StrongEncryptionModel,
                         ::testing::Values(StrongModelCase{0x1, 0x660E, 128, 0},
                                           StrongModelCase{0x1, 0x6610, 256, 70000},
                                           StrongModelCase{0x10001, 0x660F, 192, 1},
                                           StrongModelCase{0x10001, 0x6610, 256, 70000}));

}  // namespace
