// The inflater's block interface: zlib's output decoded whole and pulled, in
// pieces down to single bytes, the hand-on of the window, the read-ahead
// given back, and the arguments it refuses. 7-Zip's Deflate64 output:
// CodecPeerTest.cpp.
#include "codec/Inflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "codec/InflateCore.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::inflatePull;
using codectest::inflateWhole;
using codectest::kZlibConfigs;
using codectest::makeMix;
using codectest::RunSink;
using codectest::StepSource;
using codectest::WholeRun;
using codectest::ZlibConfig;
using codectest::zlibDeflate;
using WorkArea = codectest::InflateWorkArea;

// ---------------------------------------------------------------------------
// zlib's output at every level and strategy, at sizes around the edges of
// zlib's window (a 114,947/114,948-byte input fills its buffer to the byte)
// and one of several megabytes.

constexpr size_t kLargeSize = 3 * 1024 * 1024 + 12345;
constexpr size_t kZlibSizes[] = {0, 1, 299, 300, 114947, 114948, kLargeSize};

Bytes const& largeData() {
    static Bytes const data = makeMix(kLargeSize, 20240611);
    return data;
}

class InflateZlibTest : public testing::TestWithParam<std::tuple<ZlibConfig, size_t>> {
  protected:
    void SetUp() override {
        auto [config, size] = GetParam();
        data.assign(largeData().begin(), largeData().begin() + size);
        compressed = zlibDeflate(data, config);
    }
    Bytes data;
    Bytes compressed;
    WorkArea work;
};

TEST_P(InflateZlibTest, WholeRunMatchesAndHandsOnFullWindows) {
    for (size_t step : {size_t{65520}, size_t{1}}) {
        SCOPED_TRACE(step);
        WholeRun run;
        ASSERT_EQ(inflateWhole(work, compressed, step, Qz_INFLATE_DEFLATE, run), 0);
        EXPECT_TRUE(run.sink.bytes == data);
        // Full windows, then the last lap (possibly empty) in one call.
        ASSERT_FALSE(run.sink.runs.empty());
        for (size_t i = 0; i + 1 < run.sink.runs.size(); ++i)
            EXPECT_EQ(run.sink.runs[i], 65536u);
        EXPECT_EQ(run.sink.runs.back(), data.size() % 65536);
        EXPECT_EQ(run.source.callsAfterEnd, 0u);
    }
}

TEST_P(InflateZlibTest, PullMatchesWithSingleByteInput) {
    StepSource source{compressed, 1};
    int32_t error = -1;
    Bytes out = inflatePull(work, source, 4093, Qz_INFLATE_DEFLATE, &error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(out == data);
}

TEST_P(InflateZlibTest, PullMatchesWithSingleByteOutput) {
    StepSource source{compressed, 65520};
    int32_t error = -1;
    Bytes out = inflatePull(work, source, 1, Qz_INFLATE_DEFLATE, &error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(out == data);
}

// Both edges at once: the decoder never holds a margin of input or of room,
// so every symbol goes through the careful steps and their pauses.
TEST_P(InflateZlibTest, PullMatchesWithSingleByteInputAndOutput) {
    StepSource source{compressed, 1};
    int32_t error = -1;
    Bytes out = inflatePull(work, source, 1, Qz_INFLATE_DEFLATE, &error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(out == data);
}

INSTANTIATE_TEST_SUITE_P(Zlib, InflateZlibTest,
                         testing::Combine(testing::ValuesIn(kZlibConfigs),
                                          testing::ValuesIn(kZlibSizes)),
                         [](testing::TestParamInfo<std::tuple<ZlibConfig, size_t>> const& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------
// libdeflate's output at each of its levels 0 to 12: another encoder's block
// shapes (its own block splitting, code lengths, long runs at distance 1),
// decoded whole with large and single-byte input and pulled a byte at a time.

class InflateLibdeflateTest : public testing::TestWithParam<int> {};

TEST_P(InflateLibdeflateTest, OutputOfEverySizeInflates) {
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(GetParam()), libdeflate_free_compressor);
    ASSERT_TRUE(compressor);
    WorkArea work;
    for (size_t size :
         {size_t{0}, size_t{1}, size_t{1500}, size_t{65536}, size_t{300001}, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        Bytes data(largeData().begin(), largeData().begin() + size);
        Bytes compressed(libdeflate_deflate_compress_bound(compressor.get(), size));
        size_t const n = libdeflate_deflate_compress(compressor.get(), data.data(), size,
                                                     compressed.data(), compressed.size());
        ASSERT_NE(n, 0u);
        compressed.resize(n);
        for (size_t step : {size_t{65520}, size_t{1}}) {
            SCOPED_TRACE(step);
            WholeRun run;
            ASSERT_EQ(inflateWhole(work, compressed, step, Qz_INFLATE_DEFLATE, run), 0);
            EXPECT_TRUE(run.sink.bytes == data);
        }
        if (size <= 65536) {
            StepSource source{compressed, 7};
            int32_t error = -1;
            EXPECT_TRUE(inflatePull(work, source, 1, Qz_INFLATE_DEFLATE, &error) == data);
            EXPECT_EQ(error, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Libdeflate, InflateLibdeflateTest, testing::Range(0, 13),
                         [](testing::TestParamInfo<int> const& info) {
                             return "Level" + std::to_string(info.param);
                         });

// ---------------------------------------------------------------------------
// The window's hand-on points.

class InflateBlockTest : public testing::Test {
  protected:
    WorkArea work;
};

// Output of exactly k windows: the last lap is empty, nothing is added.
TEST_F(InflateBlockTest, OutputOfWholeWindowsEndsWithAnEmptyLap) {
    for (size_t windows : {1, 2, 3}) {
        SCOPED_TRACE(windows);
        Bytes data = makeMix(65536 * windows, static_cast<uint32_t>(windows));
        Bytes compressed = zlibDeflate(data, {"", 6, Z_DEFAULT_STRATEGY, false});
        WholeRun run;
        ASSERT_EQ(inflateWhole(work, compressed, 65520, Qz_INFLATE_DEFLATE, run), 0);
        EXPECT_TRUE(run.sink.bytes == data);
        std::vector<uint32_t> runs(windows, 65536);
        runs.push_back(0);
        EXPECT_EQ(run.sink.runs, runs);

        for (size_t outSize : {size_t{65536}, size_t{65537}, size_t{1000}}) {
            StepSource source{compressed, 65520};
            int32_t error = -1;
            Bytes out = inflatePull(work, source, outSize, Qz_INFLATE_DEFLATE, &error);
            EXPECT_EQ(error, 0);
            EXPECT_TRUE(out == data) << outSize;
        }
    }
}

// The final block ends while the caller's buffer is full: the rest comes
// with the next call, and the call after it returns 0.
TEST_F(InflateBlockTest, FinalBlockEndingOnAFullBufferDeliversTheRestNext) {
    Bytes data = makeMix(1000, 7);
    Bytes compressed = zlibDeflate(data, {"", 6, Z_DEFAULT_STRATEGY, false});
    StepSource source{compressed, 65520};
    ASSERT_EQ(qzinflate_reset(StepSource::read, work.get(), &source, Qz_INFLATE_DEFLATE), 0);
    Bytes out(1200);
    EXPECT_EQ(qzinflate_read(work.get(), out.data(), 600), 600u);
    EXPECT_EQ(qzinflate_read(work.get(), out.data() + 600, 600), 400u);
    EXPECT_EQ(qzinflate_read(work.get(), out.data() + 1000, 200), 0u);
    EXPECT_EQ(qzinflate_read(work.get(), out.data() + 1000, 200), 0u);
    EXPECT_EQ(qzinflate_error(work.get()), 0);
    out.resize(1000);
    EXPECT_TRUE(out == data);
}

// An empty input is an empty stream: nothing is written, no error.
TEST_F(InflateBlockTest, EmptyInputIsAnEmptyStream) {
    WholeRun run;
    EXPECT_EQ(inflateWhole(work, {}, 65520, Qz_INFLATE_DEFLATE, run), 0);
    EXPECT_TRUE(run.sink.runs.empty());
    EXPECT_EQ(run.source.calls, 1u);

    StepSource source{{}, 65520};
    ASSERT_EQ(qzinflate_reset(StepSource::read, work.get(), &source, Qz_INFLATE_DEFLATE), 0);
    uint8_t byte;
    EXPECT_EQ(qzinflate_read(work.get(), &byte, 1), 0u);
    EXPECT_EQ(qzinflate_read(work.get(), &byte, 1), 0u);
    EXPECT_EQ(qzinflate_error(work.get()), 0);
    EXPECT_EQ(source.calls, 1u);  // nothing decoded from state never loaded
    EXPECT_EQ(qzinflate_unused(work.get(), nullptr), 0u);
}

TEST_F(InflateBlockTest, RefusesMissingArguments) {
    void* place = &place;
    EXPECT_EQ(qzinflate_error(nullptr), -1);
    EXPECT_EQ(qzinflate_unused(nullptr, &place), 0u);
    EXPECT_EQ(place, nullptr);
    EXPECT_EQ(qzinflate_reset(StepSource::read, nullptr, nullptr, 1), -1);
    EXPECT_EQ(qzinflate_reset(nullptr, work.get(), nullptr, 1), -1);
    EXPECT_EQ(qzinflate(nullptr, RunSink::write, work.get(), nullptr, 1), -1);
    EXPECT_EQ(qzinflate(StepSource::read, RunSink::write, nullptr, nullptr, 1), -1);
    uint8_t byte;
    EXPECT_EQ(qzinflate_read(nullptr, &byte, 1), 0u);

    // A null buffer or a size of 0 does not start the stream.
    Bytes data = makeMix(5000, 3);
    Bytes compressed = zlibDeflate(data, {"", 6, Z_DEFAULT_STRATEGY, false});
    StepSource source{compressed, 65520};
    ASSERT_EQ(qzinflate_reset(StepSource::read, work.get(), &source, Qz_INFLATE_DEFLATE), 0);
    EXPECT_EQ(qzinflate_read(work.get(), nullptr, 100), 0u);
    EXPECT_EQ(qzinflate_read(work.get(), &byte, 0), 0u);
    EXPECT_EQ(source.calls, 0u);
    Bytes out(data.size());
    EXPECT_EQ(qzinflate_read(work.get(), out.data(), static_cast<uint32_t>(out.size())),
              data.size());
    EXPECT_TRUE(out == data);
}

// The whole run without a write callback still decodes and checks the data.
TEST_F(InflateBlockTest, WholeRunWithoutWriteCallbackChecksTheData) {
    Bytes data = makeMix(200000, 5);
    Bytes compressed = zlibDeflate(data, {"", 6, Z_DEFAULT_STRATEGY, false});
    StepSource source{compressed, 65520};
    EXPECT_EQ(qzinflate(StepSource::read, nullptr, work.get(), &source, Qz_INFLATE_DEFLATE), 0);
    compressed.resize(compressed.size() / 2);
    StepSource cut{compressed, 65520};
    EXPECT_EQ(qzinflate(StepSource::read, nullptr, work.get(), &cut, Qz_INFLATE_DEFLATE),
              Qz_INFLATE_INPUT_ENDED);
}

// A read callback that claims more than the room it was given: only the
// buffer's bytes count.
TEST_F(InflateBlockTest, ReadCallbackClaimingTooMuchIsClamped) {
    Bytes data = makeMix(300000, 9);
    Bytes compressed = zlibDeflate(data, {"", 1, Z_DEFAULT_STRATEGY, false});
    struct Liar {
        StepSource source;
        static unsigned int read(void* b, unsigned int n, void* c) {
            unsigned int got = StepSource::read(b, n, &static_cast<Liar*>(c)->source);
            return got == n ? 0xFFFFFFFFu : got;
        }
    } liar{{compressed, 65520}};
    ASSERT_EQ(qzinflate_reset(Liar::read, work.get(), &liar, Qz_INFLATE_DEFLATE), 0);
    Bytes out(data.size());
    uint32_t total = 0;
    while (uint32_t n = qzinflate_read(work.get(), out.data() + total,
                                       static_cast<uint32_t>(out.size() - total)))
        total += n;
    EXPECT_EQ(qzinflate_error(work.get()), 0);
    EXPECT_TRUE(out == data);
}

// Work areas are independent: two streams decoded turn about, one of them
// in an area that does not start on an aligned address.
TEST_F(InflateBlockTest, WorkAreasAreIndependentAndNeedNoAlignment) {
    Bytes dataA = makeMix(400000, 11), dataB = makeMix(300000, 12);
    Bytes compA = zlibDeflate(dataA, {"", 9, Z_DEFAULT_STRATEGY, false});
    Bytes compB = zlibDeflate(dataB, {"", 1, Z_DEFAULT_STRATEGY, false});
    size_t const size = qzGetInflateBufferSize();
    std::unique_ptr<uint8_t[]> oddBlock(new uint8_t[size + 3]);
    void* workB = oddBlock.get() + 3;  // its last byte is the block's last byte

    StepSource sourceA{compA, 4000}, sourceB{compB, 7};
    ASSERT_EQ(qzinflate_reset(StepSource::read, work.get(), &sourceA, 1), 0);
    ASSERT_EQ(qzinflate_reset(StepSource::read, workB, &sourceB, 1), 0);
    Bytes outA, outB;
    uint8_t buffer[3000];
    bool doneA = false, doneB = false;
    while (!doneA || !doneB) {
        if (!doneA) {
            uint32_t n = qzinflate_read(work.get(), buffer, 3000);
            outA.insert(outA.end(), buffer, buffer + n);
            doneA = n == 0;
        }
        if (!doneB) {
            uint32_t n = qzinflate_read(workB, buffer, 1111);
            outB.insert(outB.end(), buffer, buffer + n);
            doneB = n == 0;
        }
    }
    EXPECT_EQ(qzinflate_error(work.get()), 0);
    EXPECT_EQ(qzinflate_error(workB), 0);
    EXPECT_TRUE(outA == dataA);
    EXPECT_TRUE(outB == dataB);
}

// ---------------------------------------------------------------------------
// The read-ahead: after a stream followed by more bytes, exactly the bytes
// fetched beyond the stream are reported, at their place in the chunk.

TEST_F(InflateBlockTest, UnusedReportsExactlyTheReadAhead) {
    Bytes data = makeMix(150000, 21);
    Bytes stream = zlibDeflate(data, {"", 6, Z_DEFAULT_STRATEGY, false});
    Bytes input = stream;
    Bytes trailer = makeMix(70000, 22);
    input.insert(input.end(), trailer.begin(), trailer.end());

    for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1000}, size_t{65520}}) {
        SCOPED_TRACE(step);
        StepSource source{input, step};
        int32_t error = -1;
        Bytes out = inflatePull(work, source, 10000, Qz_INFLATE_DEFLATE, &error);
        ASSERT_EQ(error, 0);
        EXPECT_TRUE(out == data);
        void* place = nullptr;
        uint32_t unused = qzinflate_unused(work.get(), &place);
        ASSERT_EQ(unused, source.pos - stream.size());
        if (unused) {
            ASSERT_NE(place, nullptr);
            EXPECT_EQ(std::memcmp(place, input.data() + stream.size(), unused), 0);
        } else {
            EXPECT_EQ(place, nullptr);
        }
        // The whole run leaves the same account.
        WholeRun run;
        ASSERT_EQ(inflateWhole(work, input, step, Qz_INFLATE_DEFLATE, run), 0);
        EXPECT_EQ(qzinflate_unused(work.get(), nullptr), run.source.pos - stream.size());
    }
}

TEST_F(InflateBlockTest, UnusedIsZeroWhenTheStreamEndsWithItsInput) {
    Bytes data = makeMix(100000, 23);
    Bytes stream = zlibDeflate(data, {"", 6, Z_DEFAULT_STRATEGY, false});
    StepSource source{stream, 65520};
    int32_t error = -1;
    inflatePull(work, source, 10000, Qz_INFLATE_DEFLATE, &error);
    ASSERT_EQ(error, 0);
    void* place = &place;
    EXPECT_EQ(qzinflate_unused(work.get(), &place), 0u);
    EXPECT_EQ(place, nullptr);
}

TEST_F(InflateBlockTest, UnusedIsZeroBeforeTheEnd) {
    Bytes data = makeMix(100000, 24);
    Bytes input = zlibDeflate(data, {"", 6, Z_DEFAULT_STRATEGY, false});
    input.resize(input.size() + 500, 0xAA);
    StepSource source{input, 65520};
    ASSERT_EQ(qzinflate_reset(StepSource::read, work.get(), &source, Qz_INFLATE_DEFLATE), 0);
    Bytes out(data.size());
    ASSERT_EQ(qzinflate_read(work.get(), out.data(), 1000), 1000u);
    EXPECT_EQ(qzinflate_unused(work.get(), nullptr), 0u);
    // All decoded, the last bytes not yet delivered: still pending.
    ASSERT_EQ(qzinflate_read(work.get(), out.data() + 1000, 98000), 98000u);
    EXPECT_EQ(qzinflate_unused(work.get(), nullptr), 0u);
    ASSERT_EQ(qzinflate_read(work.get(), out.data() + 99000, 1000), 1000u);
    EXPECT_EQ(qzinflate_unused(work.get(), nullptr), 500u);
    EXPECT_TRUE(out == data);
}

// ---------------------------------------------------------------------------
// Mode: Deflate and Deflate64 read the same data alike except symbol 285.

TEST_F(InflateBlockTest, ModesDifferOnlyWhereSymbol285Occurs) {
    // Text without any repeat of 258 bytes or more never uses symbol 285.
    Bytes text;
    std::mt19937 rng(5);
    while (text.size() < 100000)
        text.push_back(static_cast<uint8_t>('a' + rng() % 20));
    Bytes compressed = zlibDeflate(text, {"", 9, Z_DEFAULT_STRATEGY, false});
    for (int32_t mode : {Qz_INFLATE_DEFLATE, Qz_INFLATE_DEFLATE64, 77}) {
        WholeRun run;
        EXPECT_EQ(inflateWhole(work, compressed, 65520, mode, run), 0);
        EXPECT_TRUE(run.sink.bytes == text) << mode;
    }
    // A long run is coded as repeats of length 258, symbol 285.
    Bytes run(20000, 'x');
    Bytes runCompressed = zlibDeflate(run, {"", 9, Z_DEFAULT_STRATEGY, false});
    WholeRun asDeflate, asDeflate64;
    EXPECT_EQ(inflateWhole(work, runCompressed, 65520, Qz_INFLATE_DEFLATE, asDeflate), 0);
    EXPECT_TRUE(asDeflate.sink.bytes == run);
    int32_t result = inflateWhole(work, runCompressed, 65520, Qz_INFLATE_DEFLATE64, asDeflate64);
    EXPECT_TRUE(result != 0 || asDeflate64.sink.bytes != run);
}

// ---------------------------------------------------------------------------
// Reads whose buffers hold whole windows are decoded straight into them; the
// output and the counts must not depend on which road a read takes.

// Pulls the stream with buffers of the sizes in turn; the bytes delivered,
// also by the call that met an error.
Bytes pullInSizes(WorkArea& work, Bytes const& compressed, std::span<uint32_t const> sizes,
                  int32_t mode, int32_t* error) {
    StepSource source{compressed, 65520};
    EXPECT_EQ(qzinflate_reset(StepSource::read, work.get(), &source, mode), 0);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[1u << 20]);
    Bytes out;
    for (size_t call = 0;; ++call) {
        uint32_t const size = sizes[call % sizes.size()];
        uint32_t const n = qzinflate_read(work.get(), buffer.get(), size);
        EXPECT_LE(n, size);
        out.insert(out.end(), buffer.get(), buffer.get() + n);
        // After an error the reads hand on what was decoded before it.
        if (n == 0) break;
    }
    *error = qzinflate_error(work.get());
    return out;
}

TEST_F(InflateBlockTest, ReadsOfChangingSizesGiveTheSameBytes) {
    // Matches reach across the end of one read into the next, also 64 KiB
    // back in Deflate64, which only our deflate writes here.
    Bytes const data = makeMix(1000003, 44);
    struct Case {
        char const* name;
        Bytes compressed;
        int32_t mode;
    };
    Case const cases[] = {
        {.name = "zlib level 1", .compressed = zlibDeflate(data, 1), .mode = Qz_INFLATE_DEFLATE},
        {.name = "zlib level 9", .compressed = zlibDeflate(data, 9), .mode = Qz_INFLATE_DEFLATE},
        {.name = "Deflate64",
         .compressed = codectest::deflateBlock(data, 9, 0),
         .mode = Qz_INFLATE_DEFLATE64},
    };
    uint32_t const sizeSets[][7] = {
        {7, 65536, 1, 200000, 4096, 65537, 131072},
        {65536, 65535, 65536, 1, 65536, 300000, 65536},
        {1u << 20, 1u << 20, 1u << 20, 1u << 20, 1u << 20, 1u << 20, 1u << 20},
    };
    for (Case const& c : cases) {
        for (auto const& sizes : sizeSets) {
            SCOPED_TRACE(testing::Message() << c.name << " " << sizes[0] << " " << sizes[1]);
            int32_t error = -1;
            EXPECT_TRUE(pullInSizes(work, c.compressed, sizes, c.mode, &error) == data);
            EXPECT_EQ(error, 0);
        }
    }
}

// A fault hands on exactly what was decoded before it, whatever the buffer:
// the data as far as the stream holds it, then the error.
TEST_F(InflateBlockTest, AnErrorDeliversWhatWasDecodedBeforeItWhateverTheBufferSize) {
    // Stored blocks of 50,000 bytes; the fourth one's length check fails, at
    // output byte 150,000.
    Bytes const data = makeMix(200000, 7);
    Bytes stream;
    for (size_t block = 0; block < 4; ++block) {
        uint16_t const len = 50000;
        uint16_t const nlen = block == 3 ? len : static_cast<uint16_t>(~len);
        stream.push_back(block == 3 ? 1 : 0);
        for (uint16_t v : {len, nlen}) {
            stream.push_back(static_cast<uint8_t>(v));
            stream.push_back(static_cast<uint8_t>(v >> 8));
        }
        stream.insert(stream.end(), data.begin() + block * 50000,
                      data.begin() + block * 50000 + 50000);
    }
    for (uint32_t size : {1u, 4096u, 65536u, 65537u, 1u << 20}) {
        SCOPED_TRACE(size);
        uint32_t const sizes[] = {size};
        int32_t error = 0;
        Bytes const out = pullInSizes(work, stream, sizes, Qz_INFLATE_DEFLATE, &error);
        EXPECT_EQ(error, Qz_INFLATE_BAD_DATA);
        EXPECT_TRUE(out == Bytes(data.begin(), data.begin() + 150000)) << out.size();
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The fast loop's builds (portable, BMI2) as far as this processor runs them: the same bytes and
// the same error for matches of every distance, Deflate64's long ones, and a damaged stream.

namespace {

struct LoopRun {
    Bytes out;
    int32_t error;
};

LoopRun inflateWithLoop(WorkArea& work, Bytes const& compressed, int32_t mode,
                        inflate_core::FastLoop loop) {
    StepSource source{compressed, 65520};
    EXPECT_EQ(qzinflate_reset(StepSource::read, work.get(), &source, mode), 0);
    inflate_core::blockDecoderOf(work.get()).loop = loop;
    LoopRun run;
    Bytes buffer(1 << 17);
    for (;;) {
        uint32_t const n =
            qzinflate_read(work.get(), buffer.data(), static_cast<uint32_t>(buffer.size()));
        // After an error the reads hand on what was decoded before it.
        if (n == 0) break;
        run.out.insert(run.out.end(), buffer.begin(), buffer.begin() + n);
    }
    run.error = qzinflate_error(work.get());
    return run;
}

}  // namespace

TEST(InflateFastLoopTest, EveryBuildTheProcessorRunsDecodesTheSame) {
    using inflate_core::FastLoop;
    std::vector<FastLoop> loops{FastLoop::AnyCpu};
    if (__builtin_cpu_supports("bmi2")) loops.push_back(FastLoop::Bmi2);
    Bytes runs(300000, 'r');
    for (size_t i = 0; i < runs.size(); i += 4999)
        runs[i] = static_cast<uint8_t>('a' + i % 5);
    Bytes const& mix = largeData();
    Bytes flipped = zlibDeflate(mix, 6);
    flipped[flipped.size() / 2] ^= 0x10;
    Bytes cut = zlibDeflate(mix, 6);
    cut.resize(cut.size() / 2);
    struct Case {
        char const* name;
        Bytes compressed;
        int32_t mode;
        Bytes const* data;  // null: damaged, so an error or other bytes
    };
    Case const cases[] = {
        {"zlib level 1", zlibDeflate(mix, 1), Qz_INFLATE_DEFLATE, &mix},
        {"zlib level 9", zlibDeflate(mix, 9), Qz_INFLATE_DEFLATE, &mix},
        {"ours level 2", codectest::deflateBlock(mix, 2), Qz_INFLATE_DEFLATE, &mix},
        {"Deflate64 runs", codectest::deflateBlock(runs, 6, 0), Qz_INFLATE_DEFLATE64, &runs},
        {"Deflate64 mix", codectest::deflateBlock(mix, 9, 0), Qz_INFLATE_DEFLATE64, &mix},
        {"a flipped bit", flipped, Qz_INFLATE_DEFLATE, nullptr},
        {"cut in half", cut, Qz_INFLATE_DEFLATE, nullptr},
    };
    WorkArea work;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        LoopRun const first = inflateWithLoop(work, c.compressed, c.mode, loops[0]);
        if (c.data != nullptr) {
            EXPECT_EQ(first.error, 0);
            EXPECT_TRUE(first.out == *c.data);
        } else {
            EXPECT_TRUE(first.error != 0 || first.out != mix);
        }
        for (size_t k = 1; k < loops.size(); ++k) {
            SCOPED_TRACE(k);
            LoopRun const other = inflateWithLoop(work, c.compressed, c.mode, loops[k]);
            EXPECT_EQ(other.error, first.error);
            EXPECT_TRUE(other.out == first.out);
        }
    }
}
