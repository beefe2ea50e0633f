// ZIP methods 6 (explode) and 1 (unshrink) against Info-ZIP unzip: data made
// by the test-only writers goes into a ZIP file with the method's number and
// flags, `unzip -p` must give back the original bytes, and so must our
// decoders. A missing unzip makes the tests skip.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/Explode6.h"
#include "codec/ShrunkExtractStream.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/Explode6TestSupport.h"
#include "tests/codec/UnshrinkTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

using codectest::Bytes;

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A ZIP file of one entry "data.bin" holding packed, the compressed form of
// original by method with the general-purpose flags.
Bytes zipOf(Bytes const& original, Bytes const& packed, uint16_t method, uint16_t flags) {
    std::string const name = "data.bin";
    auto const crc =
        static_cast<uint32_t>(crc32(0, original.data(), static_cast<uInt>(original.size())));
    Bytes zip, central;
    auto header = [&](Bytes& b, bool isCentral) {
        put32(b, isCentral ? 0x02014b50 : 0x04034b50);
        if (isCentral) put16(b, 0x0300 | 10);  // made by: UNIX
        put16(b, 10);                          // version needed: 1.0
        put16(b, flags);
        put16(b, method);
        put16(b, 0);     // time
        put16(b, 0x21);  // date: 1980-01-01
        put32(b, crc);
        put32(b, static_cast<uint32_t>(packed.size()));
        put32(b, static_cast<uint32_t>(original.size()));
        put16(b, static_cast<uint32_t>(name.size()));
        put16(b, 0);  // extra
        if (isCentral) {
            put16(b, 0);               // comment
            put16(b, 0);               // disk
            put16(b, 0);               // internal attributes
            put32(b, 0100644u << 16);  // external: a regular file
            put32(b, 0);               // local header offset
        }
        b.insert(b.end(), name.begin(), name.end());
    };
    header(zip, false);
    zip.insert(zip.end(), packed.begin(), packed.end());
    header(central, true);
    auto const cdOffset = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, static_cast<uint32_t>(central.size()));
    put32(zip, cdOffset);
    put16(zip, 0);
    return zip;
}

// What `unzip -p` writes for the entry; fails the test when unzip does.
Bytes unzipped(Bytes const& zip) {
    testsupport::TempFolder dir;
    std::string const path = dir.path("old.zip");
    testsupport::writeFile(path, std::string(zip.begin(), zip.end()));
    testsupport::RunResult const r =
        testsupport::runProgram({"unzip", "-p", path, "data.bin"}, {"", "", "/dev/null"});
    EXPECT_EQ(r.status, 0) << "unzip failed";
    return Bytes(r.out.begin(), r.out.end());
}

struct Sample {
    char const* name;
    Bytes data;
};

std::vector<Sample> samples() {
    Bytes text;
    for (int i = 0; text.size() < 60000; ++i) {
        std::string const line = "line " + std::to_string(i * 7 % 1000) + " of the old archive\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    return {
        {"text", text},
        {"mix", codectest::makeMix(150000, 21)},
        {"noise", codectest::makeRandom(20000, 2)},
        {"zeros", Bytes(30000, 0)},
        {"one byte", {'!'}},
    };
}

class OldMethodsPeerTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::onPath("unzip")) GTEST_SKIP() << "unzip is not installed";
    }
};

TEST_F(OldMethodsPeerTest, UnzipAndWeExplodeTheSameBytes) {
    for (uint16_t flags : {0, 2, 4, 6}) {
        for (Sample const& s : samples()) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << " " << s.name);
            explode6test::Variant const v{flags};
            explode6test::Trees trees;
            // Half the runs with 15- and 16-bit literal codes.
            if (v.literalTree() && s.data.size() % 2 == 0)
                trees.literal = explode6test::skewedLiteralLengths(s.data);
            Bytes const packed = explode6test::encode(s.data, v, trees);
            EXPECT_EQ(unzipped(zipOf(s.data, packed, 6, flags)), s.data);

            codectest::WorkArea work(qzGetExplBufferSize());
            codectest::WholeRun run;
            run.source = codectest::StepSource{packed, 8192};
            ASSERT_EQ(qzexpl(codectest::WholeRun::read, codectest::WholeRun::write, work.get(),
                             &run, flags, s.data.size()),
                      Qz_EXPL_OK);
            EXPECT_EQ(run.sink.bytes, s.data);
        }
    }
}

TEST_F(OldMethodsPeerTest, UnzipAndWeUnshrinkTheSameBytes) {
    codectest::TestSession session;
    struct Policy {
        char const* name;
        unshrinktest::Options options;
    };
    // Clearing when full; also one early clearing, after which the
    // dictionary fills before the next (Info-ZIP and the format's rule part
    // ways only when codes freed by one clearing are still free at the next).
    Policy const policies[] = {{"when full", {0, true, false}},
                               {"early and plain", {3000, false, false}}};
    for (Policy const& p : policies) {
        for (Sample const& s : samples()) {
            SCOPED_TRACE(testing::Message() << p.name << " " << s.name);
            unshrinktest::Options options = p.options;
            unshrinktest::Shrinker shrinker(options);
            Bytes const packed = shrinker.shrink(s.data);
            if (s.data.size() > 100000) {
                EXPECT_GE(shrinker.clears, options.clearAfter != 0 ? 2u : 1u);
                EXPECT_EQ(shrinker.width, 13u);
            }
            EXPECT_EQ(unzipped(zipOf(s.data, packed, 1, 0)), s.data);

            auto inner = QzPtr<codectest::TestStream>(new codectest::TestStream(packed));
            auto target = QzPtr<codectest::TestStream>(new codectest::TestStream());
            QzPtr<QzCompressStream> x =
                CompressStream::create(inner.get(), false, QzCodecSetup{.id = Qz_COMPRESS_SHRINK});
            uint64_t in = 0;
            uint64_t out = 0;
            x->copyTo(target.get(), 0, &in, &out);
            EXPECT_EQ(target->data, s.data);
            EXPECT_EQ(in, packed.size());
            EXPECT_EQ(out, s.data.size());
        }
    }
}

}  // namespace
