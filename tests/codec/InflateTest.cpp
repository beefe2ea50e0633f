// The inflater's block interface: zlib's and 7-Zip's output decoded whole and
// pulled, in pieces down to single bytes, the hand-on of the window, the
// read-ahead given back, and the arguments it refuses.
#include "codec/Inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Deterministic test data: English-like text, random bytes, runs, counters
// and copies of earlier stretches from near and far, in random order.
Bytes mixedData(size_t size, uint32_t seed) {
    static char const* const words[] = {"inflate ",  "window ", "the ",  "of ",   "block ",
                                        "symbol ",   "and ",    "a ",    "\n",    "Huffman, ",
                                        "distance ", "length ", "0x1F ", "code. "};
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        switch (rng() % 6) {
            case 0:
            case 1:
                for (int n = rng() % 200; n > 0; --n) {
                    char const* w = words[rng() % std::size(words)];
                    out.insert(out.end(), w, w + std::strlen(w));
                }
                break;
            case 2:
                for (int n = rng() % 400; n > 0; --n)
                    out.push_back(static_cast<uint8_t>(rng()));
                break;
            case 3:
                out.insert(out.end(), rng() % 700, static_cast<uint8_t>(rng()));
                break;
            case 4:
                for (uint32_t n = rng() % 300, v = rng(); n > 0; --n, v += 3)
                    for (int b = 0; b < 4; ++b)
                        out.push_back(static_cast<uint8_t>(v >> (8 * b)));
                break;
            case 5:
                if (out.size() > 1000) {
                    size_t back = 1 + rng() % std::min<size_t>(out.size(), 40000);
                    size_t len = 3 + rng() % 600;
                    for (size_t i = 0; i < len; ++i)
                        out.push_back(out[out.size() - back]);
                }
                break;
        }
    }
    out.resize(size);
    return out;
}

struct ZlibConfig {
    char const* name;
    int level;
    int strategy;
    bool fullFlushMidway;
};

// zlib's raw deflate (window bits -15); a full flush halfway when asked.
Bytes zlibDeflate(std::span<uint8_t const> data, ZlibConfig const& config) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, config.level, Z_DEFLATED, -15, 8, config.strategy), Z_OK);
    Bytes out(deflateBound(&z, data.size()) + 64);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    size_t half = config.fullFlushMidway ? data.size() / 2 : 0;
    z.next_in = const_cast<Bytef*>(data.data());
    if (half) {
        z.avail_in = static_cast<uInt>(half);
        EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    }
    z.avail_in = static_cast<uInt>(data.size() - half);
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A work area of exactly the size the engine asks for, so that the
// sanitizer build sees any access beyond it.
class WorkArea {
  public:
    WorkArea() : block(std::malloc(qzGetInflateBufferSize())) {}
    void* get() const { return block.get(); }

  private:
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<void, Free> block;
};

// Input handed to the read callback in pieces of at most `step` bytes.
struct PullSource {
    std::span<uint8_t const> data;
    size_t step;
    size_t pos = 0;
    unsigned calls = 0;
    bool endSeen = false;        // a call has returned 0
    unsigned callsAfterEnd = 0;  // calls made after that

    static unsigned int read(void* buffer, unsigned int size, void* context) {
        auto& s = *static_cast<PullSource*>(context);
        ++s.calls;
        if (s.endSeen) ++s.callsAfterEnd;
        size_t n = std::min({size_t{size}, s.step, s.data.size() - s.pos});
        if (n) std::memcpy(buffer, s.data.data() + s.pos, n);
        s.pos += n;
        if (n == 0) s.endSeen = true;
        return static_cast<unsigned int>(n);
    }
};

struct RunSink {
    Bytes bytes;
    std::vector<uint32_t> runs;

    static void write(void const* buffer, unsigned int size, void* context) {
        auto& s = *static_cast<RunSink*>(context);
        auto p = static_cast<uint8_t const*>(buffer);
        s.bytes.insert(s.bytes.end(), p, p + size);
        s.runs.push_back(size);
    }
};

// The callbacks of a whole run share one context.
struct WholeRun {
    PullSource source;
    RunSink sink;
    static unsigned int read(void* b, unsigned int n, void* c) {
        return PullSource::read(b, n, &static_cast<WholeRun*>(c)->source);
    }
    static void write(void const* b, unsigned int n, void* c) {
        RunSink::write(b, n, &static_cast<WholeRun*>(c)->sink);
    }
};

int32_t inflateWhole(WorkArea& work, std::span<uint8_t const> input, size_t step, int32_t mode,
                     WholeRun& run) {
    run.source = PullSource{input, step};
    return qzinflate(WholeRun::read, WholeRun::write, work.get(), &run, mode);
}

// The pull interface: reads into a heap buffer of exactly outSize bytes
// until it returns 0; error receives qzinflate_error after the last call.
Bytes inflatePull(WorkArea& work, PullSource& source, size_t outSize, int32_t mode,
                  int32_t* error) {
    EXPECT_EQ(qzinflate_reset(PullSource::read, work.get(), &source, mode), 0);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[outSize]);
    Bytes out;
    for (;;) {
        uint32_t n = qzinflate_read(work.get(), buffer.get(), static_cast<uint32_t>(outSize));
        EXPECT_LE(n, outSize);
        if (qzinflate_error(work.get()) != 0 || n == 0) break;
        out.insert(out.end(), buffer.get(), buffer.get() + n);
    }
    *error = qzinflate_error(work.get());
    return out;
}

// ---------------------------------------------------------------------------
// zlib's output at every level and strategy, at sizes around the edges of
// zlib's window (a 114,947/114,948-byte input fills its buffer to the byte)
// and one of several megabytes.

constexpr ZlibConfig kZlibConfigs[] = {
    {"Level0", 0, Z_DEFAULT_STRATEGY, false},
    {"Level1", 1, Z_DEFAULT_STRATEGY, false},
    {"Level2", 2, Z_DEFAULT_STRATEGY, false},
    {"Level3", 3, Z_DEFAULT_STRATEGY, false},
    {"Level4", 4, Z_DEFAULT_STRATEGY, false},
    {"Level5", 5, Z_DEFAULT_STRATEGY, false},
    {"Level6", 6, Z_DEFAULT_STRATEGY, false},
    {"Level7", 7, Z_DEFAULT_STRATEGY, false},
    {"Level8", 8, Z_DEFAULT_STRATEGY, false},
    {"Level9", 9, Z_DEFAULT_STRATEGY, false},
    {"Fixed", 6, Z_FIXED, false},
    {"HuffmanOnly", 6, Z_HUFFMAN_ONLY, false},
    {"Rle", 6, Z_RLE, false},
    {"FullFlush", 6, Z_DEFAULT_STRATEGY, true},
};
constexpr size_t kLargeSize = 3 * 1024 * 1024 + 12345;
constexpr size_t kZlibSizes[] = {0, 1, 299, 300, 114947, 114948, kLargeSize};

Bytes const& largeData() {
    static Bytes const data = mixedData(kLargeSize, 20240611);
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
    PullSource source{compressed, 1};
    int32_t error = -1;
    Bytes out = inflatePull(work, source, 4093, Qz_INFLATE_DEFLATE, &error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(out == data);
}

TEST_P(InflateZlibTest, PullMatchesWithSingleByteOutput) {
    PullSource source{compressed, 65520};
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
// The window's hand-on points.

class InflateBlockTest : public testing::Test {
  protected:
    WorkArea work;
};

// Output of exactly k windows: the last lap is empty, nothing is added.
TEST_F(InflateBlockTest, OutputOfWholeWindowsEndsWithAnEmptyLap) {
    for (size_t windows : {1, 2, 3}) {
        SCOPED_TRACE(windows);
        Bytes data = mixedData(65536 * windows, static_cast<uint32_t>(windows));
        Bytes compressed = zlibDeflate(data, {"", 6, Z_DEFAULT_STRATEGY, false});
        WholeRun run;
        ASSERT_EQ(inflateWhole(work, compressed, 65520, Qz_INFLATE_DEFLATE, run), 0);
        EXPECT_TRUE(run.sink.bytes == data);
        std::vector<uint32_t> runs(windows, 65536);
        runs.push_back(0);
        EXPECT_EQ(run.sink.runs, runs);

        for (size_t outSize : {size_t{65536}, size_t{65537}, size_t{1000}}) {
            PullSource source{compressed, 65520};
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
    Bytes data = mixedData(1000, 7);
    Bytes compressed = zlibDeflate(data, {"", 6, Z_DEFAULT_STRATEGY, false});
    PullSource source{compressed, 65520};
    ASSERT_EQ(qzinflate_reset(PullSource::read, work.get(), &source, Qz_INFLATE_DEFLATE), 0);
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

    PullSource source{{}, 65520};
    ASSERT_EQ(qzinflate_reset(PullSource::read, work.get(), &source, Qz_INFLATE_DEFLATE), 0);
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
    EXPECT_EQ(qzinflate_reset(PullSource::read, nullptr, nullptr, 1), -1);
    EXPECT_EQ(qzinflate_reset(nullptr, work.get(), nullptr, 1), -1);
    EXPECT_EQ(qzinflate(nullptr, RunSink::write, work.get(), nullptr, 1), -1);
    EXPECT_EQ(qzinflate(PullSource::read, RunSink::write, nullptr, nullptr, 1), -1);
    uint8_t byte;
    EXPECT_EQ(qzinflate_read(nullptr, &byte, 1), 0u);

    // A null buffer or a size of 0 does not start the stream.
    Bytes data = mixedData(5000, 3);
    Bytes compressed = zlibDeflate(data, {"", 6, Z_DEFAULT_STRATEGY, false});
    PullSource source{compressed, 65520};
    ASSERT_EQ(qzinflate_reset(PullSource::read, work.get(), &source, Qz_INFLATE_DEFLATE), 0);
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
    Bytes data = mixedData(200000, 5);
    Bytes compressed = zlibDeflate(data, {"", 6, Z_DEFAULT_STRATEGY, false});
    PullSource source{compressed, 65520};
    EXPECT_EQ(qzinflate(PullSource::read, nullptr, work.get(), &source, Qz_INFLATE_DEFLATE), 0);
    compressed.resize(compressed.size() / 2);
    PullSource cut{compressed, 65520};
    EXPECT_EQ(qzinflate(PullSource::read, nullptr, work.get(), &cut, Qz_INFLATE_DEFLATE),
              Qz_INFLATE_BAD_CODE);
}

// A read callback that claims more than the room it was given: only the
// buffer's bytes count.
TEST_F(InflateBlockTest, ReadCallbackClaimingTooMuchIsClamped) {
    Bytes data = mixedData(300000, 9);
    Bytes compressed = zlibDeflate(data, {"", 1, Z_DEFAULT_STRATEGY, false});
    struct Liar {
        PullSource source;
        static unsigned int read(void* b, unsigned int n, void* c) {
            unsigned int got = PullSource::read(b, n, &static_cast<Liar*>(c)->source);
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
    Bytes dataA = mixedData(400000, 11), dataB = mixedData(300000, 12);
    Bytes compA = zlibDeflate(dataA, {"", 9, Z_DEFAULT_STRATEGY, false});
    Bytes compB = zlibDeflate(dataB, {"", 1, Z_DEFAULT_STRATEGY, false});
    size_t const size = qzGetInflateBufferSize();
    std::unique_ptr<uint8_t[]> oddBlock(new uint8_t[size + 3]);
    void* workB = oddBlock.get() + 3;  // its last byte is the block's last byte

    PullSource sourceA{compA, 4000}, sourceB{compB, 7};
    ASSERT_EQ(qzinflate_reset(PullSource::read, work.get(), &sourceA, 1), 0);
    ASSERT_EQ(qzinflate_reset(PullSource::read, workB, &sourceB, 1), 0);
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
    Bytes data = mixedData(150000, 21);
    Bytes stream = zlibDeflate(data, {"", 6, Z_DEFAULT_STRATEGY, false});
    Bytes input = stream;
    Bytes trailer = mixedData(70000, 22);
    input.insert(input.end(), trailer.begin(), trailer.end());

    for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1000}, size_t{65520}}) {
        SCOPED_TRACE(step);
        PullSource source{input, step};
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
    Bytes data = mixedData(100000, 23);
    Bytes stream = zlibDeflate(data, {"", 6, Z_DEFAULT_STRATEGY, false});
    PullSource source{stream, 65520};
    int32_t error = -1;
    inflatePull(work, source, 10000, Qz_INFLATE_DEFLATE, &error);
    ASSERT_EQ(error, 0);
    void* place = &place;
    EXPECT_EQ(qzinflate_unused(work.get(), &place), 0u);
    EXPECT_EQ(place, nullptr);
}

TEST_F(InflateBlockTest, UnusedIsZeroBeforeTheEnd) {
    Bytes data = mixedData(100000, 24);
    Bytes input = zlibDeflate(data, {"", 6, Z_DEFAULT_STRATEGY, false});
    input.resize(input.size() + 500, 0xAA);
    PullSource source{input, 65520};
    ASSERT_EQ(qzinflate_reset(PullSource::read, work.get(), &source, Qz_INFLATE_DEFLATE), 0);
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
// Deflate64 from an independent implementation: 7-Zip's ZIP writer with
// -mm=Deflate64, the raw data taken out of the archive.

uint32_t le16(Bytes const& b, size_t at) {
    return b[at] | b[at + 1] << 8;
}
uint32_t le32(Bytes const& b, size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}

// The compressed data and method of the archive's first entry, found through
// the end record and the central directory.
bool firstEntryData(Bytes const& zip, Bytes* data, uint32_t* method) {
    if (zip.size() < 22) return false;
    size_t eocd = zip.size() - 22;
    while (le32(zip, eocd) != 0x06054b50) {
        if (eocd == 0) return false;
        --eocd;
    }
    size_t central = le32(zip, eocd + 16);
    if (central + 46 > zip.size() || le32(zip, central) != 0x02014b50) return false;
    *method = le16(zip, central + 10);
    size_t compressedSize = le32(zip, central + 20);
    size_t local = le32(zip, central + 42);
    if (local + 30 > zip.size() || le32(zip, local) != 0x04034b50) return false;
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
    Bytes data = mixedData(120000, 31);
    Bytes block = mixedData(20000, 32);
    for (int round = 0; round < 4; ++round) {
        data.insert(data.end(), block.begin(), block.end());
        Bytes filler = mixedData(45000 + round * 5000, 33 + round);
        data.insert(data.end(), filler.begin(), filler.end());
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
        std::ofstream out(path + "/data.bin", std::ios::binary);
        out.write(reinterpret_cast<char const*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
    }
    std::string command = "cd " + path +
                          " && 7z a -tzip -mm=Deflate64 -mx=" + std::to_string(GetParam()) +
                          " a.zip data.bin >/dev/null 2>&1";
    int rc = std::system(command.c_str());
    Bytes zip = readFile(path + "/a.zip");
    std::system(("rm -rf " + path).c_str());
    ASSERT_EQ(rc, 0);
    Bytes raw;
    uint32_t method = 0;
    ASSERT_TRUE(firstEntryData(zip, &raw, &method));
    ASSERT_EQ(method, 9u);

    WorkArea work;
    for (size_t step : {size_t{65520}, size_t{1}}) {
        WholeRun run;
        ASSERT_EQ(inflateWhole(work, raw, step, Qz_INFLATE_DEFLATE64, run), 0) << step;
        EXPECT_TRUE(run.sink.bytes == data) << step;
    }
    PullSource source{raw, 3};
    int32_t error = -1;
    Bytes out = inflatePull(work, source, 777, Qz_INFLATE_DEFLATE64, &error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(out == data);
    // The stream interface, input in pieces of 5 bytes, output of 3000.
    QzEngineStream strm{};
    strm.zalloc = _QzTessel_zalloc;
    strm.zfree = _QzTessel_zfree;
    ASSERT_EQ(qzInflateStreamInit(&strm, Qz_INFLATE_DEFLATE64), 0);
    Bytes streamed;
    uint8_t piece[3000];
    int32_t r = 0;
    for (size_t given = 0; r == 0;) {
        if (strm.avail_in == 0) {
            strm.next_in = raw.data() + given;
            strm.avail_in = static_cast<uint32_t>(std::min<size_t>(5, raw.size() - given));
            given += strm.avail_in;
        }
        strm.next_out = piece;
        strm.avail_out = sizeof piece;
        r = qzInflateStream(&strm, given == raw.size() ? Qz_INFLATE_FINISH : 0);
        streamed.insert(streamed.end(), piece, strm.next_out);
    }
    qzInflateStreamEnd(&strm);
    EXPECT_EQ(r, Qz_INFLATE_STREAM_END);
    EXPECT_TRUE(streamed == data);

    // The data uses what only Deflate64 has: read as Deflate it goes wrong.
    WholeRun asDeflate;
    int32_t result = inflateWhole(work, raw, 65520, Qz_INFLATE_DEFLATE, asDeflate);
    EXPECT_TRUE(result != 0 || asDeflate.sink.bytes != data);
}

INSTANTIATE_TEST_SUITE_P(SevenZip, InflateDeflate64Test, testing::Values(1, 5, 9),
                         [](testing::TestParamInfo<int> const& info) {
                             return "mx" + std::to_string(info.param);
                         });

}  // namespace
