// The PPMd streams of ZIP method 98 against 7-Zip, both ways, at its normal
// level (restart) and its highest (cut-off), on more than 10 MB of text-like
// and binary-like data, and with small pools that fill many times.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/CompressStream.h"
#include "codec/PpmdCompressStream.h"
#include "codec/PpmdExtractStream.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/SessionDouble.h"
#include "tests/support/TempFolder.h"

namespace {

using codectest::Bytes;
using codectest::TestStream;

QzPtr<TestStream> memory(Bytes initial = {}) {
    return QzPtr<TestStream>(new TestStream(std::move(initial)));
}

void writeFile(std::string const& path, Bytes const& bytes) {
    testsupport::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes readFile(std::string const& path) {
    std::string const text = testsupport::readFile(path);
    return Bytes(text.begin(), text.end());
}

uint16_t get16(Bytes const& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t get32(Bytes const& b, size_t at) {
    return get16(b, at) | uint32_t{get16(b, at + 2)} << 16;
}

void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// A single-entry ZIP of method 98.
Bytes makeZip(Bytes const& data, Bytes const& packed) {
    std::string const name = "item.bin";
    auto const crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    auto common = [&](Bytes& out) {
        put16(out, 63);  // version needed
        put16(out, 0);   // general purpose
        put16(out, 98);  // method
        put16(out, 0);
        put16(out, 0x21);  // 1980-01-01
        put32(out, crc);
        put32(out, static_cast<uint32_t>(packed.size()));
        put32(out, static_cast<uint32_t>(data.size()));
        put16(out, static_cast<uint16_t>(name.size()));
        put16(out, 0);
    };
    Bytes zip;
    put32(zip, 0x04034B50);
    common(zip);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), packed.begin(), packed.end());
    auto const central = static_cast<uint32_t>(zip.size());
    put32(zip, 0x02014B50);
    put16(zip, 63);
    common(zip);
    for (int i = 0; i < 4; ++i)
        put16(zip, 0);  // comment, disk, internal attributes, external (low)
    put16(zip, 0);      // external (high)
    put32(zip, 0);      // local header offset
    zip.insert(zip.end(), name.begin(), name.end());
    auto const centralSize = static_cast<uint32_t>(zip.size()) - central;
    put32(zip, 0x06054B50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, centralSize);
    put32(zip, central);
    put16(zip, 0);
    return zip;
}

// The data of the one entry of a ZIP that 7-Zip wrote.
Bytes entryData(Bytes const& zip, uint16_t* method) {
    if (zip.size() < 30 || get32(zip, 0) != 0x04034B50) return {};
    *method = get16(zip, 8);
    uint32_t const packedSize = get32(zip, 18);
    size_t const start = 30 + size_t{get16(zip, 26)} + get16(zip, 28);
    if (start + packedSize > zip.size()) return {};
    return Bytes(zip.begin() + static_cast<std::ptrdiff_t>(start),
                 zip.begin() + static_cast<std::ptrdiff_t>(start + packedSize));
}

// Text-like and binary-like stretches: prose, records, noise, runs, copies,
// and a little-endian table.
Bytes makeData() {
    Bytes data = codectest::makeMix(11000000, 98);
    codectest::Rng rng{77};
    for (uint32_t i = 0; i < 200000; ++i) {
        uint32_t const v = i * 3 + rng.below(4);
        for (int k = 0; k < 4; ++k)
            data.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    return data;
}

Bytes expand(Bytes const& packed, uint64_t size) {
    QzPtr<TestStream> in = memory(packed);
    QzPtr<TestStream> out = memory();
    QzPtr<PPMdExtractStream> stream = PPMdExtractStream::create(in.get(), size);
    stream->copyTo(out.get(), 0, nullptr, nullptr);
    return out->data;
}

Bytes compress(Bytes const& data, uint16_t order, uint16_t mib) {
    QzPtr<TestStream> out = memory();
    QzPtr<TestStream> in = memory(data);
    QzPtr<PPMdCompressStream> stream = PPMdCompressStream::create(out.get(), order, mib);
    stream->copyFrom(in.get(), data.size(), nullptr, nullptr);
    return out->data;
}

struct SevenZipCase {
    char const* name;
    char const* level;
    char const* memory;      // "" for 7-Zip's own choice
    unsigned restoreMethod;  // what 7-Zip writes at that level
};

class PpmdPeers : public testing::TestWithParam<SevenZipCase> {
  protected:
    static void SetUpTestSuite() { data = new Bytes(makeData()); }
    static void TearDownTestSuite() {
        delete data;
        data = nullptr;
    }
    static Bytes* data;
};

Bytes* PpmdPeers::data = nullptr;

TEST_P(PpmdPeers, SevenZipArchivesExtractHere) {
    if (!testsupport::onPath("7z")) GTEST_SKIP() << "7z not found";
    SevenZipCase const c = GetParam();
    testsupport::TempFolder dir("ppmdpeer");
    std::string const input = dir.path("in.bin");
    writeFile(input, *data);
    std::string const zip = dir.path("7z.zip");
    std::vector<std::string> args = {"7z", "a", "-tzip", "-mm=PPMd", c.level};
    if (*c.memory) args.push_back(c.memory);
    args.push_back(zip);
    args.push_back(input);
    ASSERT_EQ(testsupport::runQuietly(args), 0);
    uint16_t method = 0;
    Bytes const packed = entryData(readFile(zip), &method);
    ASSERT_EQ(method, 98);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[1] >> 4, c.restoreMethod);
    Bytes const back = expand(packed, data->size());
    ASSERT_EQ(back.size(), data->size());
    EXPECT_TRUE(back == *data);
    // Without a known size the end marker ends it.
    EXPECT_TRUE(expand(packed, PPMdExtractStream::kUnknownSize) == *data);
}

TEST_P(PpmdPeers, OurArchivesPassSevenZip) {
    if (!testsupport::onPath("7z")) GTEST_SKIP() << "7z not found";
    SevenZipCase const c = GetParam();
    testsupport::TempFolder dir("ppmdpeer");
    // Our stream always writes the restart method; a small pool makes it
    // restart often. The cut-off case goes through 7-Zip's own choice above.
    uint16_t const mib = c.restoreMethod ? 1 : 16;
    Bytes const packed = compress(*data, c.restoreMethod ? 12 : 8, mib);
    std::string const zip = dir.path("ours.zip");
    writeFile(zip, makeZip(*data, packed));
    EXPECT_EQ(testsupport::runQuietly({"7z", "t", zip}), 0);
    ASSERT_EQ(testsupport::runQuietly({"7z", "x", "-o" + dir.path("out"), zip}), 0);
    EXPECT_TRUE(readFile(dir.path("out/item.bin")) == *data);
}

INSTANTIATE_TEST_SUITE_P(Levels, PpmdPeers,
                         testing::Values(SevenZipCase{"Level5", "-mx=5", "", 0},
                                         SevenZipCase{"Level9", "-mx=9", "", 1},
                                         SevenZipCase{"Level9SmallPool", "-mx=9", "-mmem=2m", 1}),
                         [](testing::TestParamInfo<SevenZipCase> const& info) {
                             return info.param.name;
                         });

// 7-Zip stores what PPMd cannot shrink; the empty stream is ours alone.
TEST(PpmdPeersSmall, EmptyAndTinyItemsPassSevenZip) {
    if (!testsupport::onPath("7z")) GTEST_SKIP() << "7z not found";
    testsupport::TempFolder dir("ppmdpeer");
    for (size_t size : {size_t{0}, size_t{1}, size_t{1000}}) {
        SCOPED_TRACE(size);
        Bytes const data = codectest::makeMix(size, size + 1);
        std::string const zip = dir.path("small.zip");
        writeFile(zip, makeZip(data, compress(data, 6, 1)));
        EXPECT_EQ(testsupport::runQuietly({"7z", "t", zip}), 0);
    }
}

// A PPMd choice left without a memory size takes the largest model, 256 MiB,
// through the method door; 7-Zip must take the pool size from the header.
TEST(PpmdPeersSmall, TheLargestModelOfTheMethodDoorPassesSevenZip) {
    if (!testsupport::onPath("7z")) GTEST_SKIP() << "7z not found";
    testsupport::TempFolder dir("ppmdpeer");
    QzPtr<testsupport::SessionDouble, testsupport::SessionDouble> session{
        new testsupport::SessionDouble};
    Bytes const data = codectest::makeMix(200000, 5);
    QzPtr<TestStream> out = memory();
    QzPtr<TestStream> in = memory(data);
    QzPtr<QzCompressStream> const stream = qzCreateCompressStream(
        session.get(), out.get(), true, QzCompressMethod(Qz_COMPRESS_PPMD), 0);
    auto* const whole = qzQuery<QzCompressStreamCopyFrom>(stream);
    ASSERT_NE(whole, nullptr);
    whole->copyFrom(in.get(), data.size(), nullptr, nullptr);
    stream->close();
    ASSERT_GE(out->data.size(), 2u);
    EXPECT_EQ(get16(out->data, 0), 0x0FFF);  // order 16, 256 MiB
    std::string const zip = dir.path("largest.zip");
    writeFile(zip, makeZip(data, out->data));
    EXPECT_EQ(testsupport::runQuietly({"7z", "t", zip}), 0);
    ASSERT_EQ(testsupport::runQuietly({"7z", "x", "-o" + dir.path("out"), zip}), 0);
    EXPECT_TRUE(readFile(dir.path("out/item.bin")) == data);
}

}  // namespace
