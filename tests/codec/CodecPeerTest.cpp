// Round trips with independent tools: peers read ZIP archives of our deflate
// output (unzip and python's zipfile for method 8, 7-Zip for method 9), and
// our inflater reads 7-Zip's Deflate64. A missing tool makes its test skip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/Inflate.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::deflateBlock;
using codectest::inflatePull;
using codectest::inflateWhole;
using codectest::makeMix;
using codectest::StepSource;
using codectest::WholeRun;
using WorkArea = codectest::InflateWorkArea;
// The last argument makeZip passes to deflateBlock: an entry with method 9 selects kDeflate64, any
// other method kDeflate.
constexpr unsigned int kDeflate = 1;
constexpr unsigned int kDeflate64 = 0;

// ---------------------------------------------------------------------------
// Peers read ZIP archives of our output: unzip and python's zipfile for
// deflate (method 8), 7-Zip for Deflate64 (method 9).

bool haveTool(char const* name) {
    // The shell's own command -v looks the name up on PATH without starting the tool, and its exit
    // status is the answer.
    std::string const cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

int run(std::string const& cmd) {
    int const status = std::system(cmd.c_str());
    // A shell ended by a signal has no exit status and gives -1, which can't be taken for success
    // because callers compare with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs cmd and gives its exit status and what it printed.
int run(std::string const& cmd, std::string& output) {
    output.clear();
    // The redirection is appended so that the tool's error messages land in output too. It binds
    // to the last command of cmd only, so cmd should be a single command.
    FILE* const pipe = popen((cmd + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    // Reading until fread gives 0 drains the pipe before pclose waits, so a tool that prints more
    // than the pipe holds can still finish.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) != 0)
        output.append(buffer, n);
    int const status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ZipEntry {
    std::string name;
    Bytes data;
    uint16_t method;
    unsigned int level;
};

// ZIP fields are little-endian, so the low byte goes first and bits above 16 are dropped: 0x0314
// is stored as 14 03.
void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// One local header per entry, the central directory and the end record.
Bytes makeZip(std::vector<ZipEntry> const& entries) {
    // Local headers and data go straight into zip, while the central headers gather in central,
    // because the directory must follow the last entry's data.
    Bytes zip, central;
    for (ZipEntry const& e : entries) {
        Bytes const packed = deflateBlock(e.data, e.level, e.method == 9 ? kDeflate64 : kDeflate);
        // ZIP keeps the CRC of the uncompressed data, so a peer that checks it tests what it
        // decoded, not the packed bytes. An empty entry has CRC 0.
        auto const crc =
            static_cast<uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
        // The version needed to extract, times ten: 2.1 for Deflate64, 2.0 for deflate.
        uint16_t const version = e.method == 9 ? 21 : 20;
        // Must be taken before the local header is appended, since the central header points back
        // to that header's first byte.
        auto const offset = static_cast<uint32_t>(zip.size());
        // Both headers share one field order, so one lambda writes either. The fixed part is 30
        // bytes for a local header and 46 for a central one, the sizes firstEntryData steps over.
        auto header = [&](Bytes& b, bool isCentral) {
            put32(b, isCentral ? 0x02014b50 : 0x04034b50);
            if (isCentral) put16(b, 0x0300 | version);  // made by: UNIX
            put16(b, version);
            put16(b, 0);  // flags
            put16(b, e.method);
            put16(b, 0);     // time
            // Year since 1980 in the bits from 9 up, month from bit 5, day below: 0 << 9 | 1 << 5
            // | 1 = 0x21. A zero month or day would be no valid date.
            put16(b, 0x21);  // date: 1980-01-01
            put32(b, crc);
            put32(b, static_cast<uint32_t>(packed.size()));
            put32(b, static_cast<uint32_t>(e.data.size()));
            put16(b, static_cast<uint32_t>(e.name.size()));
            put16(b, 0);  // extra
            if (isCentral) {
                put16(b, 0);               // comment
                put16(b, 0);               // disk
                put16(b, 0);               // internal attributes
                // The UNIX mode sits in the upper 16 bits, and the high byte 3 of the made-by
                // field tells readers to look there. The shifted value exceeds INT_MAX, hence the
                // unsigned literal.
                put32(b, 0100644u << 16);  // external: a regular file
                put32(b, offset);
            }
            b.insert(b.end(), e.name.begin(), e.name.end());
        };
        header(zip, false);
        zip.insert(zip.end(), packed.begin(), packed.end());
        header(central, true);
    }
    auto const cdOffset = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    // The end record is 22 bytes here because its comment length, the last field, is 0. The entry
    // count appears twice, for this disk and for the whole archive, and the two agree in a
    // one-disk archive.
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, static_cast<uint32_t>(entries.size()));
    put16(zip, static_cast<uint32_t>(entries.size()));
    put32(zip, static_cast<uint32_t>(central.size()));
    put32(zip, cdOffset);
    put16(zip, 0);
    return zip;
}

class DeflatePeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "deflate-peer-XXXXXX";
        // mkdtemp overwrites the X characters in place, so pattern needs writable storage. dir_ is
        // set only after success: TearDown runs even when SetUp fails, and an empty dir_ keeps it
        // from calling rm.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) run("rm -rf '" + dir_ + "'");
    }

    // Entries at every level: sizes around the block and buffer boundaries and
    // a mix of 1 MB.
    static std::vector<ZipEntry> const& entries(uint16_t method) {
        // Each list is built on the first call and kept for the process, so the returned reference
        // stays valid. Slot 1 is for method 9 and slot 0 for anything else, so callers pass only 8
        // or 9.
        static std::vector<ZipEntry> lists[2];
        std::vector<ZipEntry>& list = lists[method == 9];
        if (!list.empty()) return list;
        Bytes const mix = makeMix(1000000, 21);
        Bytes const sizes[] = {
            {}, Bytes(1, 'q'), makeMix(299, 22), makeMix(300, 23), makeMix(114948, 24), mix};
        for (unsigned int level = 1; level <= 9; ++level)
            for (size_t i = 0; i < std::size(sizes); ++i) {
                // Six inputs at nine levels give 54 entries with distinct names, l1/e0.bin to
                // l9/e5.bin, so a failure message tells both the level and the input.
                std::string name = "l";
                name += std::to_string(level);
                name += "/e";
                name += std::to_string(i);
                name += ".bin";
                list.push_back({name, sizes[i], method, level});
            }
        return list;
    }

    std::string write(std::string const& name, Bytes const& bytes) {
        std::string const path = dir_ + "/" + name;
        // The stream closes when the method returns, so the file is flushed before a caller starts
        // a tool on the path.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<char const*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    static Bytes read(std::string const& path) {
        std::ifstream f(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }

    std::string dir_;
};

TEST_F(DeflatePeerTest, UnzipTestsDeflateEntries) {
    if (!haveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
    std::string const zip = write("deflate.zip", makeZip(entries(8)));
    std::string output;
    EXPECT_EQ(run("unzip -t '" + zip + "'", output), 0) << output;
    EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
}

TEST_F(DeflatePeerTest, PythonZipfileTestsDeflateEntries) {
    if (!haveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    std::string const zip = write("deflate.zip", makeZip(entries(8)));
    std::string output;
    // zipfile -t exits with 0 also when it names a corrupted entry.
    EXPECT_EQ(run("python3 -m zipfile -t '" + zip + "'", output), 0) << output;
    EXPECT_EQ(output.find("corrupted"), std::string::npos) << output;
    EXPECT_NE(output.find("Done testing"), std::string::npos) << output;
}

TEST_F(DeflatePeerTest, SevenZipTestsAndExtractsDeflate64Entries) {
    if (!haveTool("7z")) GTEST_SKIP() << "7z is not installed";
    std::vector<ZipEntry> const& list = entries(9);
    std::string const zip = write("deflate64.zip", makeZip(list));
    std::string output;
    ASSERT_EQ(run("7z t '" + zip + "'", output), 0) << output;
    EXPECT_NE(output.find("Everything is Ok"), std::string::npos) << output;
    std::string const out = dir_ + "/x";
    // 7z wants the folder joined to -o without a space, and -y answers its prompts so the test
    // can't hang on one. The x command keeps stored paths, which lets the loop below find each
    // file under its entry name.
    ASSERT_EQ(run("7z x -y '-o" + out + "' '" + zip + "' >/dev/null 2>&1"), 0);
    for (ZipEntry const& e : list)
        EXPECT_TRUE(read(out + "/" + e.name) == e.data) << e.name;
}

// ---------------------------------------------------------------------------
// Deflate64 from an independent implementation: 7-Zip's ZIP writer with
// -mm=Deflate64, the raw data taken out of the archive.

uint32_t le16(Bytes const& b, size_t at) {
    // The shift binds tighter than the or, so bytes 09 00 give 9. Neither reader checks bounds:
    // callers make sure the field lies inside b.
    return b[at] | b[at + 1] << 8;
}
uint32_t le32(Bytes const& b, size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}

// The compressed data and method of the archive's first entry, found through
// the end record and the central directory.
bool firstEntryData(Bytes const& zip, Bytes* data, uint32_t* method) {
    // An end record takes at least 22 bytes. The check also keeps the subtraction below from
    // wrapping around.
    if (zip.size() < 22) return false;
    size_t eocd = zip.size() - 22;
    // The search runs backwards from the last place a record fits, since an archive comment may
    // follow it. Zero is tested before the decrement because eocd is unsigned.
    while (le32(zip, eocd) != 0x06054b50) {
        if (eocd == 0) return false;
        --eocd;
    }
    size_t central = le32(zip, eocd + 16);
    if (central + 46 > zip.size() || le32(zip, central) != 0x02014b50) return false;
    *method = le16(zip, central + 10);
    // The size comes from the central header because a local header may hold 0 there when the
    // writer put the sizes after the data.
    size_t compressedSize = le32(zip, central + 20);
    size_t local = le32(zip, central + 42);
    if (local + 30 > zip.size() || le32(zip, local) != 0x04034b50) return false;
    // Name and extra lengths come from the local header, whose extra field can differ from the
    // central one. For data.bin without extra data the stream starts 30 + 8 + 0 = 38 bytes after
    // local.
    size_t start = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
    if (start + compressedSize > zip.size()) return false;
    data->assign(zip.begin() + start, zip.begin() + start + compressedSize);
    return true;
}

Bytes readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Data for Deflate64: stretches repeated from 33-64 KiB back and runs far
// longer than 258 bytes, so that distance codes 30/31 and long symbol 285
// lengths occur.
Bytes deflate64Data() {
    Bytes data = makeMix(120000, 31);
    Bytes block = makeMix(20000, 32);
    for (int round = 0; round < 4; ++round) {
        data.insert(data.end(), block.begin(), block.end());
        Bytes filler = makeMix(45000 + round * 5000, 33 + round);
        data.insert(data.end(), filler.begin(), filler.end());
        // An int count with a uint8_t value selects the fill form of insert: 30000 bytes of 'r',
        // then 41111 of 's', 52222 of 't' and 63333 of 'u'.
        data.insert(data.end(), 30000 + round * 11111, static_cast<uint8_t>('r' + round));
    }
    data.insert(data.end(), block.begin(), block.end());
    return data;
}

class InflateDeflate64Test : public testing::TestWithParam<int> {};

TEST_P(InflateDeflate64Test, SevenZipDataInflates) {
    if (std::system("command -v 7z >/dev/null 2>&1") != 0) GTEST_SKIP() << "7z is not installed";
    char dir[] = "/tmp/inflate64XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string const path = dir;
    Bytes data = deflate64Data();
    {
        // The enclosing braces close the file, so its last bytes are on disk before 7z reads it.
        std::ofstream out(path + "/data.bin", std::ios::binary);
        out.write(reinterpret_cast<char const*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
    }
    std::string command = "cd " + path +
                          " && 7z a -tzip -mm=Deflate64 -mx=" + std::to_string(GetParam()) +
                          " a.zip data.bin >/dev/null 2>&1";
    int rc = std::system(command.c_str());
    // The archive is read and the folder removed before rc is asserted, because a failing ASSERT
    // returns at once and would leave the folder behind.
    Bytes zip = readFile(path + "/a.zip");
    std::system(("rm -rf " + path).c_str());
    ASSERT_EQ(rc, 0);
    Bytes raw;
    uint32_t method = 0;
    ASSERT_TRUE(firstEntryData(zip, &raw, &method));
    // Proves that 7z really chose Deflate64; data stored or packed by another method would not
    // exercise this decoder.
    ASSERT_EQ(method, 9u);

    // One work area serves all the inflateWhole and inflatePull runs below, so each has to cope
    // with what the previous one left in it.
    WorkArea work;
    for (size_t step : {size_t{65520}, size_t{1}}) {
        WholeRun run;
        ASSERT_EQ(inflateWhole(work, raw, step, Qz_INFLATE_DEFLATE64, run), 0) << step;
        EXPECT_TRUE(run.sink.bytes == data) << step;
    }
    StepSource source{raw, 3};
    int32_t error = -1;
    Bytes out = inflatePull(work, source, 777, Qz_INFLATE_DEFLATE64, &error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(out == data);
    // The stream interface, input in pieces of 5 bytes, output of 3000.
    QzEngineStream strm{};
    // The allocators are set before the init call. The braces zeroed the other fields, so avail_in
    // starts at 0 and the first pass of the loop supplies input.
    strm.zalloc = _QzTessel_zalloc;
    strm.zfree = _QzTessel_zfree;
    ASSERT_EQ(qzInflateStreamInit(&strm, Qz_INFLATE_DEFLATE64), 0);
    Bytes streamed;
    uint8_t piece[3000];
    int32_t r = 0;
    for (size_t given = 0; r == 0;) {
        // New input is given only once the last piece is used up. For 12 bytes the pieces are 5, 5
        // and 2, and Qz_INFLATE_FINISH is passed from the third on, when given reaches raw.size().
        if (strm.avail_in == 0) {
            strm.next_in = raw.data() + given;
            strm.avail_in = static_cast<uint32_t>(std::min<size_t>(5, raw.size() - given));
            given += strm.avail_in;
        }
        strm.next_out = piece;
        strm.avail_out = sizeof piece;
        r = qzInflateStream(&strm, given == raw.size() ? Qz_INFLATE_FINISH : 0);
        // next_out has moved past what this call produced, which may be fewer than 3000 bytes or
        // none.
        streamed.insert(streamed.end(), piece, strm.next_out);
    }
    qzInflateStreamEnd(&strm);
    EXPECT_EQ(r, Qz_INFLATE_STREAM_END);
    EXPECT_TRUE(streamed == data);

    // The data uses what only Deflate64 has: read as Deflate it goes wrong.
    WholeRun asDeflate;
    // Length symbol 285 carries 16 extra bits in Deflate64 and none in Deflate, so the two
    // readings drift apart. Either an error or wrong bytes is accepted, as a misread stream may
    // still end without an error.
    int32_t result = inflateWhole(work, raw, 65520, Qz_INFLATE_DEFLATE, asDeflate);
    EXPECT_TRUE(result != 0 || asDeflate.sink.bytes != data);
}

INSTANTIATE_TEST_SUITE_P(SevenZip, InflateDeflate64Test, testing::Values(1, 5, 9),
                         [](testing::TestParamInfo<int> const& info) {
                             // The suffix shows the -mx level in the test name, as in mx5; gtest
                             // requires such names to be unique and alphanumeric.
                             return "mx" + std::to_string(info.param);
                         });

}  // namespace
