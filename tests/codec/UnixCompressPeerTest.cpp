// Unix compress data written by ncompress at every width, in block mode and
// in its old mode (-C), read by our decoder; gzip -dc of the same file must
// give the same bytes. Data of our test encoder in both modes go the other
// way, read by gzip -dc and ncompress -d.
//
// Two ncompress options write data that no reader takes, ncompress -d
// itself included: -b9 goes on with 9-bit codes once its table is full,
// where readers move to 10 bits, and -C numbers its entries from 257 as in
// block mode although its header says otherwise. For those files our
// verdict must be gzip's: the same bytes where it reads them, a failure
// where it fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/object/QzException.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/UnixCompressTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using codectest::Bytes;

Bytes load(std::string const& name) {
    std::string const text = testsupport::readFile(name);
    return Bytes(text.begin(), text.end());
}

void save(std::string const& name, Bytes const& bytes) {
    testsupport::writeFile(name, std::string(bytes.begin(), bytes.end()));
}

int run(std::vector<std::string> const& args, std::string const& out) {
    return testsupport::runProgram(args, {"", out, "/dev/null"}).status;
}

class UnixCompressPeerTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::onPath("compress"))
            GTEST_SKIP() << "compress (ncompress) is not installed";
        if (!testsupport::onPath("gzip")) GTEST_SKIP() << "gzip is not installed";
    }

    // Text, records and noise, with a stretch of noise long enough for
    // ncompress to clear its table in block mode.
    static Bytes variedData() {
        Bytes data = codectest::makeMix(300000, 21);
        Bytes const noise = codectest::makeRandom(120000, 22);
        data.insert(data.end(), noise.begin(), noise.end());
        Bytes const tail = codectest::makeMix(60000, 23);
        data.insert(data.end(), tail.begin(), tail.end());
        return data;
    }

    // ncompress's file of data with the options, and gzip -dc of it.
    struct Theirs {
        Bytes z;
        bool gzipRead;
        Bytes gzipOut;
    };
    Theirs compressWith(Bytes const& data, std::vector<std::string> const& options) {
        save(dir.path("in"), data);
        std::vector<std::string> args = {"compress", "-c"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir.path("in"));
        Theirs t;
        EXPECT_EQ(run(args, dir.path("in.Z")), 0);
        t.z = load(dir.path("in.Z"));
        t.gzipRead = run({"gzip", "-dc", dir.path("in.Z")}, dir.path("gz.out")) == 0;
        t.gzipOut = load(dir.path("gz.out"));
        return t;
    }

    // Our data read back by gzip -dc and ncompress -d.
    void readByPeers(Bytes const& z, Bytes const& data) {
        save(dir.path("ours.Z"), z);
        ASSERT_EQ(run({"gzip", "-dc", dir.path("ours.Z")}, dir.path("ours.gz")), 0);
        EXPECT_TRUE(load(dir.path("ours.gz")) == data);
        ASSERT_EQ(run({"compress", "-dc", dir.path("ours.Z")}, dir.path("ours.nc")), 0);
        EXPECT_TRUE(load(dir.path("ours.nc")) == data);
    }

    testsupport::TempFolder dir{"lzwtest"};
};

TEST_F(UnixCompressPeerTest, BlockModeAtTenToSixteenBits) {
    Bytes const data = variedData();
    for (int bits = 10; bits <= 16; ++bits) {
        SCOPED_TRACE(bits);
        Theirs const t = compressWith(data, {"-b" + std::to_string(bits)});
        Bytes const ours = lzwtest::expand(t.z);
        EXPECT_TRUE(ours == data) << ours.size() << " bytes of " << data.size();
        EXPECT_TRUE(t.gzipRead);
        EXPECT_TRUE(t.gzipOut == ours);
        // Short reads of the inner stream change nothing.
        EXPECT_TRUE(lzwtest::expand(t.z, 7) == data);
    }
}

// Our verdict on a file is gzip's.
void expectAsGzip(Bytes const& z, bool gzipRead, Bytes const& gzipOut) {
    if (gzipRead) {
        EXPECT_TRUE(lzwtest::expand(z) == gzipOut);
    } else {
        EXPECT_THROW(lzwtest::expand(z), QzException);
    }
}

TEST_F(UnixCompressPeerTest, NineBitsAndOldMode) {
    Bytes const data = variedData();
    // Too short for the 9-bit table to fill: read by everyone.
    Bytes const small = codectest::makeMix(200, 31);
    Theirs const nine = compressWith(small, {"-b9"});
    EXPECT_TRUE(lzwtest::expand(nine.z) == small);
    EXPECT_TRUE(nine.gzipRead && nine.gzipOut == small);

    for (auto const& options :
         std::vector<std::vector<std::string>>{{"-b9"}, {"-C"}, {"-C", "-b12"}, {"-C", "-b9"}}) {
        SCOPED_TRACE(options.back() + std::to_string(options.size()));
        Theirs const t = compressWith(data, options);
        expectAsGzip(t.z, t.gzipRead, t.gzipOut);
        if (t.gzipRead) {
            EXPECT_TRUE(t.gzipOut == data);
        }
    }

    // The same modes written as the format has them.
    for (auto const& [bits, blockMode] :
         std::vector<std::pair<int, bool>>{{9, true}, {9, false}, {12, false}, {16, false}}) {
        SCOPED_TRACE(bits);
        Bytes const z = lzwtest::compress(data, bits, blockMode, true);
        EXPECT_TRUE(lzwtest::expand(z) == data);
        readByPeers(z, data);
    }
}

}  // namespace
