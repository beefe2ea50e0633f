// zipdrive -p over encrypted archives of the independent tools: Info-ZIP's
// zip -P, 7-Zip's ZipCrypto and AES-128/192/256 (AE-2, and AE-1 made from
// it), bsdtar's AES-256 (or traditional where it is built without) -
// stored, deflated and empty entries, small and several-MiB files,
// extracted and tested with the peers' bytes. Then what must fail: a wrong
// passphrase, a tampered AES entry, a cut archive - with nothing left
// where the entry would go and an existing file keeping its bytes. Strong
// encryption, which no free tool writes, comes from an independent model
// writer in python3 (tests/peers/strong_zip_writer.py): Format 3 and 4
// read, and a table of damaged records giving their codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/peers/ZipdrivePeer.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace zipdrivepeer;
using testsupport::onPath;
using testsupport::readFile;
using testsupport::writeFile;

// Several MiB of text-like bytes that deflate squeezes but not to nothing.
std::string bigFile() {
    std::string data;
    data.reserve(5u << 20);
    uint32_t x = 12345;
    while (data.size() < (5u << 20)) {
        x = x * 1103515245u + 12345u;
        data += "line " + std::to_string(x >> 8) + (x & 0x100 ? " even\n" : " odd words\n");
    }
    return data;
}

std::string const& big() {
    static std::string const data = bigFile();
    return data;
}

// Turns every AE-2 entry of path into AE-1: vendor version 1 and the
// entry's CRC-32 in both headers (AE-2 leaves it 0).
constexpr char kToAe1[] = R"PY(
import struct, sys, zlib
path, files = sys.argv[1], sys.argv[2:]
crcs = {f.encode(): zlib.crc32(open(f, 'rb').read()) for f in files}
b = bytearray(open(path, 'rb').read())
def patch(sig, crc_at, name_len_at, extra_len_at, fixed):
    i = 0
    while True:
        i = b.find(sig, i)
        if i < 0: return
        n, e = struct.unpack_from('<HH', b, i + name_len_at)
        name = bytes(b[i + fixed:i + fixed + n])
        struct.pack_into('<I', b, i + crc_at, crcs[name])
        x = i + fixed + n
        while x < i + fixed + n + e:
            hid, size = struct.unpack_from('<HH', b, x)
            if hid == 0x9901: struct.pack_into('<H', b, x + 4, 1)
            x += 4 + size
        i += 4
patch(b'PK\x03\x04', 14, 26, 28, 30)
patch(b'PK\x01\x02', 16, 28, 30, 46)
open(path, 'wb').write(bytes(b))
)PY";

struct Maker {
    char const* name;
    char const* tool;
    char const* command;  // makes a.zip of small.txt big.txt empty.txt with passphrase "pass word"
};

constexpr char kFiles[] = " small.txt big.txt empty.txt";

class ZipdriveCrypt : public testing::Test {
  protected:
    void SetUp() override {
        folder = temp.path("work");
        std::filesystem::create_directories(folder);
        writeFile(folder + "/small.txt", "a small encrypted file\n");
        writeFile(folder + "/big.txt", big());
        writeFile(folder + "/empty.txt", "");
        writeFile(folder + "/pw", "pass word\n");
        writeFile(folder + "/wrong", "pass wort\n");
    }

    // Makes a.zip with the command; fails with the peer's message.
    void make(std::string const& command) {
        std::string err;
        ASSERT_EQ(runIn(folder, command, nullptr, &err), 0)
            << "could not make the fixture (" << command << "): " << err;
    }

    int zipdrive(std::string const& args, std::string* err = nullptr) {
        return runIn(folder, zipdrivePath() + " " + args, nullptr, err);
    }

    void expectOpens(std::string const& what) {
        std::string err;
        EXPECT_EQ(zipdrive("test -p pw a.zip", &err), 0) << what << ": " << err;
        std::filesystem::remove_all(folder + "/out");
        EXPECT_EQ(zipdrive("extract -p pw a.zip out", &err), 0) << what << ": " << err;
        for (char const* name : {"small.txt", "big.txt", "empty.txt"})
            EXPECT_TRUE(readFile(folder + "/out/" + name) == readFile(folder + "/" + name))
                << what << ": " << name;
        // Without a passphrase test fails as extraction would.
        EXPECT_NE(zipdrive("test a.zip", &err), 0) << what;
        EXPECT_NE(err.find("(E8)"), std::string::npos) << what << ": " << err;
    }

    testsupport::TempFolder temp;
    std::string folder;
};

class ZipdriveCryptPeers : public ZipdriveCrypt, public testing::WithParamInterface<Maker> {};

TEST_P(ZipdriveCryptPeers, ExtractsAndTestsWithThePassphrase) {
    Maker const& m = GetParam();
    if (!onPath(m.tool)) GTEST_SKIP() << m.tool << " is not installed";
    make(std::string(m.command) + kFiles);
    expectOpens(m.name);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ZipdriveCryptPeers,
    testing::Values(
        Maker{"InfoZipStored", "zip", "zip -q -0 -P 'pass word' a.zip"},
        Maker{"InfoZipDeflated", "zip", "zip -q -P 'pass word' a.zip"},
        // Streamed: data descriptors, whose check byte is the time's.
        Maker{"InfoZipStreamed", "zip",
              "cat big.txt | zip -q -P 'pass word' a.zip - && "
              "printf '@ -\\n@=big.txt\\n' | zipnote -w a.zip && "
              "zip -q -d a.zip big.txt && zip -q -P 'pass word' a.zip"},
        Maker{"SevenZipCryptoStored", "7z", "7z a -tzip '-ppass word' -mem=ZipCrypto -mx=0 a.zip"},
        Maker{"SevenZipCryptoDeflated", "7z", "7z a -tzip '-ppass word' -mem=ZipCrypto a.zip"},
        Maker{"SevenZipAes128", "7z", "7z a -tzip '-ppass word' -mem=AES128 a.zip"},
        Maker{"SevenZipAes192", "7z", "7z a -tzip '-ppass word' -mem=AES192 a.zip"},
        Maker{"SevenZipAes256", "7z", "7z a -tzip '-ppass word' -mem=AES256 a.zip"},
        Maker{"SevenZipAes256Stored", "7z", "7z a -tzip '-ppass word' -mem=AES256 -mx=0 a.zip"}),
    [](testing::TestParamInfo<Maker> const& info) { return std::string(info.param.name); });

TEST_F(ZipdriveCrypt, ReadsAe1AsWellAsAe2) {
    if (!onPath("7z") || !onPath("python3")) GTEST_SKIP() << "7z or python3 is not installed";
    make(std::string("7z a -tzip '-ppass word' -mem=AES256 a.zip") + kFiles);
    writeFile(folder + "/ae1.py", kToAe1);
    make(std::string("python3 ae1.py a.zip") + kFiles);
    // The peer reads what the patch made.
    make("7z t '-ppass word' a.zip");
    expectOpens("AE-1");
}

TEST_F(ZipdriveCrypt, ReadsBsdtarEncryption) {
    if (!onPath("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    std::string const files = kFiles;
    // libarchive built without a crypto library knows only traditional
    // encryption.
    if (runIn(folder,
              "bsdtar --format zip --options zip:encryption=aes256 --passphrase "
              "'pass word' -cf a.zip" +
                  files) != 0) {
        std::filesystem::remove(folder + "/a.zip");
        make(
            "bsdtar --format zip --options zip:encryption=traditional --passphrase "
            "'pass word' -cf a.zip" +
            files);
    }
    expectOpens("bsdtar");
}

// ---- what must fail leaves the target as it was ---------------------------

struct Damage {
    char const* name;
    char const* make;      // after the archive is made (a.zip), in python3
    char const* passfile;  // -p's file
    char const* code;      // the error expected for big.txt
};

// The offset of big.txt's data in a.zip and its stored size.
constexpr char kLocate[] = R"PY(
import struct, zipfile
z = zipfile.ZipFile('a.zip')
i = z.getinfo('big.txt')
b = bytearray(open('a.zip', 'rb').read())
n, e = struct.unpack_from('<HH', b, i.header_offset + 26)
start = i.header_offset + 30 + n + e
size = i.compress_size
)PY";

class ZipdriveCryptDamage : public ZipdriveCrypt, public testing::WithParamInterface<Damage> {};

TEST_P(ZipdriveCryptDamage, FailsAndLeavesTheTargetAsItWas) {
    Damage const& d = GetParam();
    if (!onPath("7z") || !onPath("python3")) GTEST_SKIP() << "7z or python3 is not installed";
    make(std::string("7z a -tzip '-ppass word' -mem=AES256 a.zip") + kFiles);
    if (*d.make) {
        writeFile(folder + "/damage.py", std::string(kLocate) + d.make);
        make("python3 damage.py");
    }
    for (bool existing : {false, true}) {
        std::filesystem::remove_all(folder + "/out");
        std::filesystem::create_directories(folder + "/out");
        if (existing) writeFile(folder + "/out/big.txt", "kept bytes\n");
        std::string err;
        EXPECT_NE(zipdrive(std::string("extract -p ") + d.passfile + " a.zip out", &err), 0)
            << d.name;
        EXPECT_NE(err.find(std::string("(E") + d.code + ")"), std::string::npos)
            << d.name << ": " << err;
        if (existing)
            EXPECT_TRUE(readFile(folder + "/out/big.txt") == "kept bytes\n") << d.name;
        else
            EXPECT_FALSE(std::filesystem::exists(folder + "/out/big.txt")) << d.name;
        // No temporary is left beside the target.
        for (auto const& e : std::filesystem::directory_iterator(folder + "/out")) {
            std::string const name = e.path().filename().string();
            EXPECT_TRUE(name == "big.txt" || name == "small.txt" || name == "empty.txt")
                << d.name << ": left " << name;
        }
        EXPECT_NE(zipdrive(std::string("test -p ") + d.passfile + " a.zip", &err), 0) << d.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ZipdriveCryptDamage,
    testing::Values(
        Damage{"WrongPassphrase", "", "wrong", "6"},
        Damage{"TamperedData", "b[start + 18 + size // 2] ^= 1\nopen('a.zip', 'wb').write(b)\n",
               "pw", "1107"},
        Damage{"TamperedCode", "b[start + size - 3] ^= 0x40\nopen('a.zip', 'wb').write(b)\n", "pw",
               "1107"},
        // Cut in big.txt's data: the end records are lost, the
        // entries are found by their local headers.
        Damage{"CutArchive", "open('a.zip', 'wb').write(b[:start + size // 2])\n", "pw", "1107"}),
    [](testing::TestParamInfo<Damage> const& info) { return std::string(info.param.name); });

// ---- strong encryption, written by the independent model -----------------

bool modelWriterRuns(std::string& why) {
    if (!onPath("python3")) {
        why = "python3 is not installed";
        return false;
    }
    if (testsupport::runShell("python3 -c 'import cryptography' 2>&1") != "") {
        why = "python3-cryptography is not installed";
        return false;
    }
    return true;
}

// The model writer's command line for a.zip holding file as data.bin.
std::string modelWriter(char const* file, int format, int bits, std::string const& options) {
    char const* source = std::getenv("VELBORC_SOURCE_DIR");
    return std::string("python3 '") + (source ? source : ".") +
           "/tests/peers/strong_zip_writer.py' a.zip data.bin " + file + " 'pass word' " +
           std::to_string(format) + " " + std::to_string(bits) + " " + options;
}

struct Strong {
    char const* name;
    int format;
    int bits;
    char const* file;
    char const* options;  // the model writer's
};

class ZipdriveStrong : public ZipdriveCrypt, public testing::WithParamInterface<Strong> {};

TEST_P(ZipdriveStrong, ExtractsAndTestsWhatTheModelWrote) {
    Strong const& c = GetParam();
    std::string why;
    if (!modelWriterRuns(why)) GTEST_SKIP() << why;
    ASSERT_NE(std::getenv("VELBORC_SOURCE_DIR"), nullptr);
    make(modelWriter(c.file, c.format, c.bits, c.options));
    std::string err;
    EXPECT_EQ(zipdrive("test -p pw a.zip", &err), 0) << err;
    EXPECT_EQ(zipdrive("extract -p pw a.zip out", &err), 0) << err;
    EXPECT_TRUE(readFile(folder + "/out/data.bin") == readFile(folder + "/" + c.file));
    EXPECT_NE(zipdrive("test a.zip", &err), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Model, ZipdriveStrong,
    testing::Values(Strong{"Format3Aes128Small", 3, 128, "small.txt", ""},
                    Strong{"Format3Aes192Big", 3, 192, "big.txt", "--deflate"},
                    Strong{"Format3Aes256Empty", 3, 256, "empty.txt", ""},
                    Strong{"Format4Aes128Big", 4, 128, "big.txt", ""},
                    Strong{"Format4Aes256Small", 4, 256, "small.txt", "--deflate"},
                    // An empty plain text is one padding block.
                    Strong{"Format4Aes256Empty", 4, 256, "empty.txt", ""},
                    // An older writer left it without one: no bytes at all.
                    Strong{"Format3EmptyBody", 3, 256, "empty.txt", "--damage empty-body"},
                    Strong{"Format4EmptyBody", 4, 256, "empty.txt", "--damage empty-body"}),
    [](testing::TestParamInfo<Strong> const& info) { return std::string(info.param.name); });

struct StrongDamage {
    char const* name;
    int format;
    char const* damage;    // the model writer's damage
    char const* passfile;  // -p's file
    char const* code;
};

class ZipdriveStrongDamage : public ZipdriveCrypt,
                             public testing::WithParamInterface<StrongDamage> {};

TEST_P(ZipdriveStrongDamage, GivesItsCodeAndLeavesNoFile) {
    StrongDamage const& d = GetParam();
    std::string why;
    if (!modelWriterRuns(why)) GTEST_SKIP() << why;
    ASSERT_NE(std::getenv("VELBORC_SOURCE_DIR"), nullptr);
    make(modelWriter("big.txt", d.format, 256,
                     *d.damage ? std::string("--damage ") + d.damage : std::string()));
    for (bool existing : {false, true}) {
        std::filesystem::remove_all(folder + "/out");
        std::filesystem::create_directories(folder + "/out");
        if (existing) writeFile(folder + "/out/data.bin", "kept bytes\n");
        std::string err;
        EXPECT_NE(zipdrive(std::string("extract -p ") + d.passfile + " a.zip out", &err), 0);
        EXPECT_NE(err.find(std::string("(E") + d.code + ")"), std::string::npos) << err;
        std::size_t count = 0;
        for (auto const& e : std::filesystem::directory_iterator(folder + "/out")) {
            (void)e;
            ++count;
        }
        EXPECT_EQ(count, existing ? 1u : 0u) << "something was left in the target";
        if (existing) {
            EXPECT_TRUE(readFile(folder + "/out/data.bin") == "kept bytes\n");
        }
        EXPECT_NE(zipdrive(std::string("test -p ") + d.passfile + " a.zip", &err), 0);
        EXPECT_NE(err.find(std::string("(E") + d.code + ")"), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Model, ZipdriveStrongDamage,
    testing::Values(StrongDamage{"WrongPassphrase3", 3, "", "wrong", "6"},
                    StrongDamage{"WrongPassphrase4", 4, "", "wrong", "6"},
                    // The verification block decides: a damaged one rejects the key.
                    StrongDamage{"TamperedVerification", 4, "tamper-verify", "pw", "6"},
                    StrongDamage{"CutInTheHeader", 4, "cut-prefix", "pw", "507"},
                    StrongDamage{"RecordSizeZero", 3, "record-size-0", "pw", "507"},
                    // Sizes beyond the entry are refused before anything is allocated.
                    StrongDamage{"RecordSizeBeyondTheEntry", 4, "record-size-huge", "pw", "507"},
                    StrongDamage{"IvSizeBeyondTheEntry", 3, "iv-size-huge", "pw", "507"},
                    StrongDamage{"UnknownFormat", 4, "format-5", "pw", "1114"},
                    StrongDamage{"RefusedFlags", 3, "refused-flags", "pw", "1115"},
                    StrongDamage{"CertificateOnly", 4, "certificate-only", "pw", "7"},
                    StrongDamage{"IterationExponentAbove20", 4, "exponent-21", "pw", "1115"},
                    // Without a MAC the CRC finds the damage.
                    StrongDamage{"TamperedData3", 3, "tamper-data", "pw", "1002"},
                    StrongDamage{"TamperedData4", 4, "tamper-data", "pw", "1107"},
                    StrongDamage{"TamperedMac", 4, "tamper-mac", "pw", "1107"},
                    StrongDamage{"CutTrailer", 4, "cut-trailer", "pw", "1107"}),
    [](testing::TestParamInfo<StrongDamage> const& info) { return std::string(info.param.name); });

}  // namespace
