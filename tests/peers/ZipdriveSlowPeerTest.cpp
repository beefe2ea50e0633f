// Archives past the classic ZIP limits written by zipdrive and read by the
// peers: a 5 GiB file with bytes across the 4 GiB line, and 70,000 entries,
// more than the end record's 16-bit counts hold; and a tar entry past the
// 8 GiB that a tar size field holds in octal, both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/peers/ZipdrivePeer.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace zipdrivepeer;
using testsupport::onPath;
using testsupport::writeFile;

class ZipdriveSlowPeer : public testing::Test {
  protected:
    void SetUp() override {
        for (char const* peer : {"unzip", "python3"})
            if (!onPath(peer)) GTEST_SKIP() << peer << " is not installed";
    }

    // A folder inside the test's own, beside which the commands' standard
    // error is kept.
    std::string work() {
        std::string const folder = temp.path("work");
        std::filesystem::create_directories(folder);
        return folder;
    }

    testsupport::TempFolder temp;
};

TEST_F(ZipdriveSlowPeer, FiveGibibyteFileWithBytesAcrossTheFourGibibyteLine) {
    std::string const folder = work();
    std::string out, err;
    // Sparse, so that the disk need not hold it; "ACROSS4G" straddles 2^32.
    ASSERT_EQ(runIn(folder,
                    "mkdir big && truncate -s 5G big/sparse && printf ACROSS4G | dd of=big/sparse "
                    "bs=1 seek=4294967292 conv=notrunc status=none && printf tail >> big/sparse",
                    &out, &err),
              0)
        << err;
    uint64_t const size = (uint64_t{5} << 30) + 4;

    ASSERT_EQ(runIn(folder, zipdrivePath() + " create -l 1 big.zip big", &out, &err), 0) << err;
    ASSERT_EQ(runIn(folder, zipdrivePath() + " list big.zip", &out, &err), 0) << err;
    Listing const listing = parseListing(out);
    ASSERT_EQ(listing.count("big/sparse"), 1u) << out;

    // The file's own CRC, and python3's reading of the entry: every byte
    // through zipfile (which checks the CRC at the end), the bytes at the
    // line, the size and CRC the central directory gives.
    ASSERT_EQ(
        runIn(folder,
              "python3 -c 'import zipfile, zlib\n"
              "crc = 0\n"
              "with open(\"big/sparse\", \"rb\") as f:\n"
              "    for block in iter(lambda: f.read(1 << 24), b\"\"): crc = zlib.crc32(block, "
              "crc)\n"
              "print(\"%d\\t%08x\" % (" +
                  std::to_string(size) +
                  ", crc))\n"
                  "z = zipfile.ZipFile(\"big.zip\")\n"
                  "i = z.getinfo(\"big/sparse\")\n"
                  "print(\"%d\\t%08x\" % (i.file_size, i.CRC))\n"
                  "at, seen = 0, b\"\"\n"
                  "with z.open(i) as e:\n"
                  "    for block in iter(lambda: e.read(1 << 24), b\"\"):\n"
                  // The 8 bytes may be split between two blocks.
                  "        seen += block[max(0, 4294967292 - at):max(0, 4294967300 - at)]\n"
                  "        at += len(block)\n"
                  "print(at, seen.decode())'",
              &out, &err),
        0)
        << err;
    std::string const fileView = std::to_string(size) + "\t";
    auto const lines = testsupport::linesOf(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0].substr(0, fileView.size()), fileView);
    EXPECT_EQ(lines[1], lines[0]) << "python3's central directory view";
    EXPECT_EQ(listing.at("big/sparse"), lines[0]) << "zipdrive's listing";
    EXPECT_EQ(lines[2], std::to_string(size) + " ACROSS4G");

    EXPECT_EQ(runIn(folder, "unzip -t big.zip", &out, &err), 0) << out << err;
    EXPECT_EQ(runIn(folder, zipdrivePath() + " test big.zip", &out, &err), 0) << err;
}

TEST_F(ZipdriveSlowPeer, SeventyThousandEntriesCountedInTheZip64EndRecord) {
    std::string const folder = work();
    constexpr unsigned kFolders = 70;
    constexpr unsigned kPerFolder = 1000;
    for (unsigned d = 0; d < kFolders; ++d) {
        std::string const sub = folder + "/many/" + std::to_string(100 + d);
        std::filesystem::create_directories(sub);
        for (unsigned i = 0; i < kPerFolder; ++i)
            writeFile(sub + "/" + std::to_string(i) + ".txt", std::to_string(d * kPerFolder + i));
    }
    // The files, their folders and the top folder.
    uint64_t const entries = kFolders * kPerFolder + kFolders + 1;

    std::string out, err;
    ASSERT_EQ(runIn(folder, zipdrivePath() + " create -m store many.zip many", &out, &err), 0)
        << err;
    EXPECT_EQ(runIn(folder, "unzip -tq many.zip", &out, &err), 0) << out << err;
    EXPECT_EQ(runIn(folder, "python3 -m zipfile -t many.zip", &out, &err), 0) << out << err;

    // The end record says "see the ZIP64 record" in both counts; the ZIP64
    // record, found through its locator, holds the real ones; python3 sees
    // every entry.
    ASSERT_EQ(runIn(folder,
                    "python3 -c 'import struct, zipfile\n"
                    "d = open(\"many.zip\", \"rb\").read()\n"
                    "e = d.rfind(b\"PK\\x05\\x06\")\n"
                    "print(*struct.unpack(\"<HH\", d[e + 8:e + 12]))\n"
                    "l = d.rfind(b\"PK\\x06\\x07\", 0, e)\n"
                    "o = struct.unpack(\"<Q\", d[l + 8:l + 16])[0]\n"
                    "print(d[o:o + 4] == b\"PK\\x06\\x06\", *struct.unpack(\"<QQ\", d[o + 24:o + "
                    "40]))\n"
                    "print(len(zipfile.ZipFile(\"many.zip\").infolist()))'",
                    &out, &err),
              0)
        << err;
    std::string const n = std::to_string(entries);
    EXPECT_EQ(out, "65535 65535\nTrue " + n + " " + n + "\n" + n + "\n");
}

// An 8 GiB sparse file (and 3 bytes) through tar inside gzip: zipdrive's
// pax header carries its size in a record, GNU tar reads the bytes back;
// GNU tar's base-256 size is read by zipdrive.
TEST_F(ZipdriveSlowPeer, EightGibibyteSparseFileThroughTar) {
    std::string const folder = work();
    std::string out, err;
    ASSERT_EQ(runIn(folder, "truncate -s 8G big && printf end >> big", &out, &err), 0) << err;
    std::string const size = std::to_string((uint64_t{8} << 30) + 3);

    ASSERT_EQ(runIn(folder, zipdrivePath() + " create -f tgz -l 1 ours.tgz big", &out, &err), 0)
        << err;
    ASSERT_EQ(runIn(folder, "tar -tvzf ours.tgz", &out, &err), 0) << err;
    EXPECT_NE(out.find(" " + size + " "), std::string::npos) << out;
    EXPECT_EQ(runIn(folder, "tar -xzOf ours.tgz big | cmp - big", &out, &err), 0) << out << err;
    ASSERT_EQ(runIn(folder, zipdrivePath() + " list ours.tgz", &out, &err), 0) << err;
    EXPECT_NE(out.find("big\t" + size + "\t"), std::string::npos) << out;

    ASSERT_EQ(runIn(folder, "tar --format=gnu -czf theirs.tgz big", &out, &err), 0) << err;
    ASSERT_EQ(runIn(folder, zipdrivePath() + " list theirs.tgz", &out, &err), 0) << err;
    EXPECT_NE(out.find("big\t" + size + "\t"), std::string::npos) << out;
    EXPECT_EQ(runIn(folder, zipdrivePath() + " test theirs.tgz", &out, &err), 0) << err;
}

}  // namespace
