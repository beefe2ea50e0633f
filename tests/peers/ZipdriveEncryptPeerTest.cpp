// zipdrive create -e: archives of stored, deflated and empty entries, small
// and several-MiB files, encrypted traditionally, with WinZip AES and with
// every strong cipher, written by the single- and the multi-threaded
// writer, read back by zipdrive -p (test and extract) and by the
// independent tools that read the kind: 7z and bsdtar (traditional and
// AES), unzip and python3's zipfile (traditional). The multi-threaded
// writer at 1, 2, 4 and 8 threads writes archives 7z tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/peers/ZipdrivePeer.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestText.h"

namespace {

using namespace zipdrivepeer;
using testsupport::onPath;
using testsupport::readFile;
using testsupport::writeFile;

// The round trip looks for this text in the raw bytes of each finished archive, where a match
// would mean clear data was written.
constexpr char kMarker[] = "CLEAR-TEXT-MARKER";

std::string markedText(size_t n) {
    return testsupport::markedText(n, kMarker);
}

// Gives the same bytes on every run, as the seed is fixed. The unsigned product wraps modulo 2^32,
// and the top byte is taken because the low bits of such a generator repeat after short periods.
// From 99 the first state is 1873839200, so the first byte is 0x6f.
std::string noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 99;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

struct Kind {
    char const* name;
    // Pasted unchanged into a shell command, so a value with spaces or parentheses must carry its
    // own single quotes.
    char const* option;  // the -e value
    bool peers;          // 7z and bsdtar read it
    // Looked at only inside expectPeersRead, so it has no effect unless peers is true as well.
    bool traditional;    // unzip and python3 read it too
};

// Each name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores.
Kind const kKinds[] = {
    {.name = "zipcrypto", .option = "zipcrypto", .peers = true, .traditional = true},
    {.name = "aes128", .option = "aes128", .peers = true, .traditional = false},
    {.name = "aes192", .option = "aes192", .peers = true, .traditional = false},
    {.name = "aes256", .option = "aes256", .peers = true, .traditional = false},
    {.name = "StrongAes128", .option = "'AES (128-bit)'", .peers = false, .traditional = false},
    {.name = "StrongAes192", .option = "'AES (192-bit)'", .peers = false, .traditional = false},
    {.name = "StrongAes256", .option = "'AES (256-bit)'", .peers = false, .traditional = false},
    {.name = "Strong3Des168", .option = "'3DES (168-bit)'", .peers = false, .traditional = false},
    {.name = "Strong3Des112", .option = "'3DES (112-bit)'", .peers = false, .traditional = false},
    {.name = "StrongDes", .option = "DES", .peers = false, .traditional = false},
    {.name = "StrongRc2_128", .option = "'RC2 (128-bit)'", .peers = false, .traditional = false},
    {.name = "StrongRc2_40", .option = "'RC2 (40-bit)'", .peers = false, .traditional = false},
    {.name = "StrongRc4_128", .option = "'RC4 (128-bit)'", .peers = false, .traditional = false},
    {.name = "StrongRc4_40", .option = "'RC4 (40-bit)'", .peers = false, .traditional = false},
    {.name = "StrongCast5", .option = "'CAST 5 (128-bit)'", .peers = false, .traditional = false},
};

// The files that SetUp writes below d; the Python script in expectPeersRead repeats the list, so a
// new file has to be added in all three places.
char const* const kFiles[] = {"small.txt", "big.txt", "noise.bin", "empty.txt"};

// Serves both the TEST_P and the TEST_F cases. The TEST_F ones have no parameter and must not call
// GetParam().
class ZipdriveEncrypt : public testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        // One level below the temporary folder, because runIn writes the standard error file to
        // the parent of the folder it is given.
        folder = temp.path("work");
        std::filesystem::create_directories(folder + "/d");
        writeFile(folder + "/d/small.txt", markedText(90));
        writeFile(folder + "/d/big.txt", markedText(4u << 20));
        writeFile(folder + "/d/noise.bin", noise(300000));  // stored by the fall-back
        writeFile(folder + "/d/empty.txt", "");
        // Reading stops at the line end, so the passphrase is the nine bytes "pass word", the same
        // text the other tools get on their command lines.
        writeFile(folder + "/pw", "pass word\n");
    }

    int run(std::string const& command, std::string* err = nullptr) {
        return runIn(folder, command, nullptr, err);
    }

    // Extracts a.zip with zipdrive -p and compares every file.
    void expectZipdriveReads(std::string const& what) {
        std::string err;
        EXPECT_EQ(run(zipdrivePath() + " test -p pw a.zip", &err), 0) << what << ": " << err;
        // The round trip calls this twice in one folder; files left from the first pass could
        // otherwise satisfy the comparison of the second.
        std::filesystem::remove_all(folder + "/out");
        EXPECT_EQ(run(zipdrivePath() + " extract -p pw a.zip out", &err), 0) << what << ": " << err;
        // Compared with == inside EXPECT_TRUE so that a mismatch does not print megabytes of file
        // content.
        for (char const* name : kFiles)
            EXPECT_TRUE(readFile(folder + "/out/d/" + name) == readFile(folder + "/d/" + name))
                << what << ": " << name;
    }

    // A tool that is not installed is passed over without a notice, so a pass does not show that
    // every peer read the archive.
    void expectPeersRead(Kind const& kind, std::string const& what) {
        std::string err;
        if (onPath("7z")) {
            EXPECT_EQ(run("7z t '-ppass word' a.zip", &err), 0) << what << ": " << err;
        }
        if (onPath("bsdtar")) {
            std::filesystem::remove_all(folder + "/bsd");
            // bsdtar changes into the -C folder and does not create it, so it must exist
            // beforehand.
            std::filesystem::create_directories(folder + "/bsd");
            EXPECT_EQ(run("bsdtar --passphrase 'pass word' -xf a.zip -C bsd", &err), 0)
                << what << ": " << err;
            for (char const* name : kFiles)
                EXPECT_TRUE(readFile(folder + "/bsd/d/" + name) == readFile(folder + "/d/" + name))
                    << what << ": bsdtar " << name;
        }
        if (!kind.traditional) return;
        if (onPath("unzip")) {
            EXPECT_EQ(run("unzip -P 'pass word' -tq a.zip", &err), 0) << what << ": " << err;
        }
        if (onPath("python3")) {
            // The relative paths work because runIn changes into folder first. A failed assert
            // ends Python with a nonzero status, and its message names the entry.
            writeFile(folder + "/check.py",
                      "import zipfile\n"
                      "z = zipfile.ZipFile('a.zip')\n"
                      "z.setpassword(b'pass word')\n"
                      "for n in ['small.txt', 'big.txt', 'noise.bin', 'empty.txt']:\n"
                      "    assert z.read('d/' + n) == open('d/' + n, 'rb').read(), n\n");
            EXPECT_EQ(run("python3 check.py", &err), 0) << what << ": " << err;
        }
    }

    testsupport::TempFolder temp;
    std::string folder;
};

TEST_P(ZipdriveEncrypt, RoundTripsAndThePeersReadIt) {
    Kind const& kind = GetParam();
    // The option starts with a space because it is appended directly to the -e value.
    for (char const* threads : {"", " -t 4"}) {
        std::string const what = std::string(kind.name) + threads;
        std::filesystem::remove(folder + "/a.zip");
        std::string err;
        // An assertion rather than an expectation: without an archive the checks below mean
        // nothing, and the remaining thread setting is not tried either.
        ASSERT_EQ(
            run(zipdrivePath() + " create -p pw -e " + kind.option + threads + " a.zip d", &err), 0)
            << what << ": " << err;
        EXPECT_EQ(readFile(folder + "/a.zip").find(kMarker), std::string::npos) << what;
        expectZipdriveReads(what);
        if (kind.peers) expectPeersRead(kind, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZipdriveEncrypt, testing::ValuesIn(kKinds),
                         [](testing::TestParamInfo<Kind> const& info) {
                             return std::string(info.param.name);
                         });

// The multi-threaded writer at 1, 2, 4 and 8 threads: archives 7z tests.
TEST_F(ZipdriveEncrypt, TheMultiThreadedWriterAtAnyThreadCountWritesWhat7zTests) {
    if (!onPath("7z")) GTEST_SKIP() << "7z is not installed";
    for (char const* kind : {"zipcrypto", "aes256"}) {
        for (int threads : {1, 2, 4, 8}) {
            std::string const what = std::string(kind) + " -t " + std::to_string(threads);
            std::filesystem::remove(folder + "/a.zip");
            std::string err;
            ASSERT_EQ(run(zipdrivePath() + " create -p pw -e " + kind + " -t " +
                              std::to_string(threads) + " a.zip d",
                          &err),
                      0)
                << what << ": " << err;
            EXPECT_EQ(run("7z t '-ppass word' a.zip", &err), 0) << what << ": " << err;
        }
    }
}

// Encryption asked without -p: every file fails (8) and none is stored;
// asked of a format without encryption, or by a name no cipher has: a usage
// error, and no archive.
TEST_F(ZipdriveEncrypt, WithoutPassphraseNothingIsStoredInTheClear) {
    std::string err;
    EXPECT_NE(run(zipdrivePath() + " create -e aes256 a.zip d", &err), 0);
    // Matches the code as report() prints it; the closing parenthesis keeps a longer code such as
    // 80 from matching.
    EXPECT_NE(err.find("(E8)"), std::string::npos) << err;
    // Either outcome is accepted, no archive or one without the files' text.
    if (std::filesystem::exists(folder + "/a.zip")) {
        EXPECT_EQ(readFile(folder + "/a.zip").find(kMarker), std::string::npos);
    }
    // A passphrase is given in both cases, so its absence cannot be the cause of the error.
    for (char const* args : {"-f tar -e aes256 b.tar d", "-e aes512 b.zip d"}) {
        EXPECT_NE(run(zipdrivePath() + " create -p pw " + args, &err), 0) << args;
        EXPECT_NE(err.find("(E104)"), std::string::npos) << args << ": " << err;
        EXPECT_FALSE(std::filesystem::exists(folder + "/b.tar") ||
                     std::filesystem::exists(folder + "/b.zip"))
            << args;
    }
}

}  // namespace
