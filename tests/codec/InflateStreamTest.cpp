// The inflater's stream interface: zlib's output through input and output
// ranges down to single bytes, the record's accounting and the give-back of
// unused input, the finished states, and the arguments and allocations it
// refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "codec/Inflate.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::kZlibConfigs;
using codectest::makeMix;
using codectest::ZlibConfig;
using codectest::zlibDeflate;

// A record set up for the stream interface, ended on destruction.
class Stream {
  public:
    explicit Stream(int32_t type = Qz_INFLATE_DEFLATE) {
        strm.zalloc = _QzTessel_zalloc;
        strm.zfree = _QzTessel_zfree;
        EXPECT_EQ(qzInflateStreamInit(&strm, type), Qz_INFLATE_STREAM_OK);
    }
    ~Stream() {
        if (strm.state) qzInflateStreamEnd(&strm);
    }
    QzEngineStream strm{};
};

// Inflates with input ranges of inStep bytes (flush 0 while more is to
// come, 2 with the last) and output ranges of outStep bytes, each a heap
// block of exactly that size. Stops at the first nonzero result, or after
// calls that make no progress.
struct Driven {
    int32_t result;
    Bytes out;
    unsigned calls;
};
Driven drive(Bytes const& input, size_t inStep, size_t outStep, int32_t type = Qz_INFLATE_DEFLATE) {
    Stream s(type);
    QzEngineStream& strm = s.strm;
    Driven d{0, {}, 0};
    std::unique_ptr<uint8_t[]> out(new uint8_t[outStep]);
    size_t given = 0;
    static uint8_t const none = 0;
    strm.next_in = &none;
    for (int idle = 0; idle < 3;) {
        if (strm.avail_in == 0 && given < input.size()) {
            size_t n = std::min(inStep, input.size() - given);
            strm.next_in = input.data() + given;
            strm.avail_in = static_cast<uint32_t>(n);
            given += n;
        }
        strm.next_out = out.get();
        strm.avail_out = static_cast<uint32_t>(outStep);
        uint64_t before = strm.total_in + strm.total_out;
        d.result = qzInflateStream(&strm, given == input.size() ? Qz_INFLATE_FINISH : 0);
        ++d.calls;
        EXPECT_EQ(strm.total_out, d.out.size() + (strm.next_out - out.get()));
        d.out.insert(d.out.end(), out.get(), strm.next_out);
        if (d.result != 0) break;
        idle = strm.total_in + strm.total_out == before ? idle + 1 : 0;
    }
    if (d.result == Qz_INFLATE_STREAM_END) {
        EXPECT_EQ(strm.total_in, input.size());
    }
    return d;
}

// ---------------------------------------------------------------------------

constexpr size_t kLargeSize = 2 * 1024 * 1024 + 54321;
constexpr size_t kZlibSizes[] = {0, 1, 299, 300, 114947, 114948, kLargeSize};

Bytes const& largeData() {
    static Bytes const data = makeMix(kLargeSize, 19991231);
    return data;
}

class InflateStreamZlibTest : public testing::TestWithParam<std::tuple<ZlibConfig, size_t>> {
  protected:
    void SetUp() override {
        auto [config, size] = GetParam();
        data.assign(largeData().begin(), largeData().begin() + size);
        compressed = zlibDeflate(data, config);
    }
    Bytes data;
    Bytes compressed;
};

TEST_P(InflateStreamZlibTest, OneCallWithAllInput) {
    Driven d = drive(compressed, compressed.size(), data.size() + 1);
    EXPECT_EQ(d.result, Qz_INFLATE_STREAM_END);
    EXPECT_EQ(d.calls, 1u);
    EXPECT_TRUE(d.out == data);
}

TEST_P(InflateStreamZlibTest, SingleByteInputAndOutputRanges) {
    Driven d = drive(compressed, 1, 1);
    EXPECT_EQ(d.result, Qz_INFLATE_STREAM_END);
    EXPECT_TRUE(d.out == data);
}

// One byte per call with flush 0, then one call with flush 2 and no input.
TEST_P(InflateStreamZlibTest, SingleByteInputThenFinish) {
    Stream s;
    QzEngineStream& strm = s.strm;
    Bytes out(data.size() + 1);
    strm.next_out = out.data();
    strm.avail_out = static_cast<uint32_t>(out.size());
    // The stream's end lies in its last byte: every call before it returns
    // 0. The call with the last byte may end the stream already; the
    // finishing call then says so again.
    for (size_t i = 0; i < compressed.size(); ++i) {
        strm.next_in = compressed.data() + i;
        strm.avail_in = 1;
        int32_t r = qzInflateStream(&strm, 0);
        EXPECT_EQ(strm.avail_in, 0u);
        if (i + 1 < compressed.size()) {
            ASSERT_EQ(r, 0) << i;
        }
    }
    strm.avail_in = 0;
    EXPECT_EQ(qzInflateStream(&strm, Qz_INFLATE_FINISH), Qz_INFLATE_STREAM_END);
    EXPECT_EQ(strm.total_out, data.size());
    EXPECT_EQ(strm.total_in, compressed.size());
    out.resize(strm.total_out);
    EXPECT_TRUE(out == data);
}

INSTANTIATE_TEST_SUITE_P(Zlib, InflateStreamZlibTest,
                         testing::Combine(testing::ValuesIn(kZlibConfigs),
                                          testing::ValuesIn(kZlibSizes)),
                         [](testing::TestParamInfo<std::tuple<ZlibConfig, size_t>> const& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------

TEST(InflateStreamTest, OutputRangesOfAnySize) {
    for (size_t size : {131072, 300000}) {  // two whole windows, and not
        Bytes data = makeMix(size, 3);
        Bytes compressed = zlibDeflate(data);
        for (size_t outStep : {1, 7, 4093, 65535, 65536, 65537, 300000}) {
            for (size_t inStep : {size_t{5}, compressed.size()}) {
                SCOPED_TRACE(testing::Message() << size << " " << outStep << " " << inStep);
                Driven d = drive(compressed, inStep, outStep);
                EXPECT_EQ(d.result, Qz_INFLATE_STREAM_END);
                EXPECT_TRUE(d.out == data);
            }
        }
    }
}

// Output ranges of changing sizes: large ones are decoded into directly,
// and a match may reach from one range back into the bytes of earlier ones.
TEST(InflateStreamTest, OutputRangesOfChangingSizes) {
    Bytes const data = makeMix(700001, 45);
    uint32_t const sizeSets[][6] = {
        {1, 32768, 7, 100000, 32767, 65536},
        {40000, 40000, 1, 40000, 300000, 32768},
    };
    for (int level : {1, 9}) {
        Bytes const compressed = zlibDeflate(data, level);
        for (auto const& sizes : sizeSets) {
            SCOPED_TRACE(testing::Message() << level << " " << sizes[0]);
            Stream s;
            QzEngineStream& strm = s.strm;
            strm.next_in = compressed.data();
            strm.avail_in = static_cast<uint32_t>(compressed.size());
            Bytes out;
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[300000]);
            int32_t result = 0;
            for (size_t call = 0; result == 0 && call < 100000; ++call) {
                strm.next_out = buffer.get();
                strm.avail_out = sizes[call % 6];
                result = qzInflateStream(&strm, Qz_INFLATE_FINISH);
                out.insert(out.end(), buffer.get(), strm.next_out);
            }
            EXPECT_EQ(result, Qz_INFLATE_STREAM_END);
            EXPECT_EQ(strm.total_out, data.size());
            EXPECT_TRUE(out == data);
        }
    }
}

// With exactly the room for the output, the call that writes the last byte
// reports the end: the end-of-block code needs no room.
TEST(InflateStreamTest, EndNeedsNoOutputRoom) {
    Bytes data = makeMix(5000, 4);
    Bytes compressed = zlibDeflate(data);
    Stream s;
    Bytes out(data.size());
    s.strm.next_in = compressed.data();
    s.strm.avail_in = static_cast<uint32_t>(compressed.size());
    s.strm.next_out = out.data();
    s.strm.avail_out = static_cast<uint32_t>(out.size());
    EXPECT_EQ(qzInflateStream(&s.strm, 0), Qz_INFLATE_STREAM_END);
    EXPECT_EQ(s.strm.avail_out, 0u);
    EXPECT_TRUE(out == data);
}

// The read-ahead goes back through the record: next_in stops at the first
// byte behind the stream and avail_in counts the rest, so the pair never
// points past the caller's range.
TEST(InflateStreamTest, UnusedInputStaysInTheRecord) {
    Bytes data = makeMix(150000, 5);
    Bytes stream = zlibDeflate(data);
    Bytes input = stream;
    Bytes trailer = makeMix(3000, 6);
    input.insert(input.end(), trailer.begin(), trailer.end());

    for (size_t inStep : {size_t{1}, size_t{2}, size_t{7}, size_t{1000}, input.size()}) {
        SCOPED_TRACE(inStep);
        Stream s;
        QzEngineStream& strm = s.strm;
        Bytes out(data.size());
        strm.next_out = out.data();
        strm.avail_out = static_cast<uint32_t>(out.size());
        int32_t r = 0;
        size_t given = 0;
        uint8_t const* pieceEnd = nullptr;
        while (r == 0 && given < input.size()) {
            size_t n = std::min(inStep, input.size() - given);
            strm.next_in = input.data() + given;
            strm.avail_in = static_cast<uint32_t>(n);
            given += n;
            pieceEnd = input.data() + given;
            r = qzInflateStream(&strm, given == input.size() ? Qz_INFLATE_FINISH : 0);
        }
        ASSERT_EQ(r, Qz_INFLATE_STREAM_END);
        EXPECT_TRUE(out == data);
        EXPECT_EQ(strm.total_in, stream.size());
        EXPECT_EQ(strm.next_in, input.data() + stream.size());
        EXPECT_EQ(strm.next_in + strm.avail_in, pieceEnd);
    }
}

// Finished: every later call returns 1 and changes nothing.
TEST(InflateStreamTest, AfterTheEndNothingChanges) {
    Bytes data = makeMix(20000, 7);
    Bytes input = zlibDeflate(data);
    input.push_back(0x42);
    Stream s;
    Bytes out(data.size() + 100);
    s.strm.next_in = input.data();
    s.strm.avail_in = static_cast<uint32_t>(input.size());
    s.strm.next_out = out.data();
    s.strm.avail_out = static_cast<uint32_t>(out.size());
    ASSERT_EQ(qzInflateStream(&s.strm, Qz_INFLATE_FINISH), Qz_INFLATE_STREAM_END);
    QzEngineStream const after = s.strm;
    for (int flush : {0, Qz_INFLATE_FINISH}) {
        EXPECT_EQ(qzInflateStream(&s.strm, flush), Qz_INFLATE_STREAM_END);
        EXPECT_EQ(s.strm.next_in, after.next_in);
        EXPECT_EQ(s.strm.avail_in, 1u);
        EXPECT_EQ(s.strm.next_out, after.next_out);
        EXPECT_EQ(s.strm.total_out, data.size());
        EXPECT_EQ(s.strm.total_in, after.total_in);
    }
}

// A call without input and without the finish flag waits; decoding goes on
// unchanged once input comes again.
TEST(InflateStreamTest, CallWithoutInputWaits) {
    Bytes data = makeMix(100000, 8);
    Bytes compressed = zlibDeflate(data);
    Stream s;
    Bytes out(data.size());
    s.strm.next_out = out.data();
    s.strm.avail_out = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < compressed.size(); i += 2) {
        s.strm.next_in = compressed.data() + i;
        s.strm.avail_in = static_cast<uint32_t>(std::min<size_t>(2, compressed.size() - i));
        int32_t r = qzInflateStream(&s.strm, 0);
        if (r == Qz_INFLATE_STREAM_END) break;
        ASSERT_EQ(r, 0);
        uint64_t totalOut = s.strm.total_out;
        EXPECT_EQ(qzInflateStream(&s.strm, 0), 0);  // avail_in is 0 now
        EXPECT_EQ(s.strm.total_out, totalOut);
    }
    EXPECT_EQ(qzInflateStream(&s.strm, Qz_INFLATE_FINISH), Qz_INFLATE_STREAM_END);
    EXPECT_TRUE(out == data);
}

// No input at all, flush 2: the data ended before the first block header.
TEST(InflateStreamTest, EmptyInputFails) {
    Driven d = drive({}, 1, 1);
    EXPECT_EQ(d.result, Qz_INFLATE_STREAM_BAD_CODE);
    Stream s;
    static uint8_t const none = 0;
    s.strm.next_in = &none;
    EXPECT_EQ(qzInflateStream(&s.strm, Qz_INFLATE_FINISH), Qz_INFLATE_STREAM_BAD_CODE);
    EXPECT_EQ(qzInflateStream(&s.strm, Qz_INFLATE_FINISH), Qz_INFLATE_STREAM_BAD_CODE);
}

// The type's low byte picks the mode; the modes part only where symbol 285
// occurs (here: runs coded as repeats of 258 bytes).
TEST(InflateStreamTest, TypeLowBytePicksTheMode) {
    Bytes text;
    std::mt19937 rng(9);
    while (text.size() < 50000)
        text.push_back(static_cast<uint8_t>('a' + rng() % 20));
    Bytes textCompressed = zlibDeflate(text, {"", 9, Z_DEFAULT_STRATEGY, false});
    Bytes runs(30000, 'z');
    Bytes runsCompressed = zlibDeflate(runs, {"", 9, Z_DEFAULT_STRATEGY, false});
    for (int32_t type : {Qz_INFLATE_DEFLATE, 0x101, Qz_INFLATE_DEFLATE64, 0x100}) {
        SCOPED_TRACE(type);
        Driven t = drive(textCompressed, textCompressed.size(), 1 << 20, type);
        EXPECT_EQ(t.result, Qz_INFLATE_STREAM_END);
        EXPECT_TRUE(t.out == text);
        Driven r = drive(runsCompressed, runsCompressed.size(), 1 << 20, type);
        bool same = r.result == Qz_INFLATE_STREAM_END && r.out == runs;
        EXPECT_EQ(same, (type & 0xFF) != 0);
    }
}

// ---------------------------------------------------------------------------
// Arguments, allocation and the life of the state.

// Counts blocks and can be told to fail the n-th allocation.
struct CountingAllocator {
    int failAt = 0;  // 1-based; 0: never
    int calls = 0;
    int live = 0;
    std::vector<std::pair<unsigned, unsigned>> requests;
    static void* alloc(void* opaque, unsigned int items, unsigned int size) {
        auto& a = *static_cast<CountingAllocator*>(opaque);
        a.requests.emplace_back(items, size);
        if (++a.calls == a.failAt) return nullptr;
        ++a.live;
        return std::calloc(items, size);
    }
    static void release(void* opaque, void* p) {
        --static_cast<CountingAllocator*>(opaque)->live;
        std::free(p);
    }
    QzEngineStream record() {
        QzEngineStream strm{};
        strm.zalloc = alloc;
        strm.zfree = release;
        strm.opaque = this;
        return strm;
    }
};

TEST(InflateStreamTest, InitTakesTwoBlocksAndEndReturnsThem) {
    CountingAllocator a;
    QzEngineStream strm = a.record();
    strm.total_in = strm.total_out = 99;
    strm.msg = "stale";
    ASSERT_EQ(qzInflateStreamInit(&strm, Qz_INFLATE_DEFLATE), 0);
    EXPECT_EQ(strm.msg, nullptr);
    EXPECT_EQ(strm.total_in, 0u);
    EXPECT_EQ(strm.total_out, 0u);
    ASSERT_EQ(a.requests.size(), 2u);
    EXPECT_EQ(a.requests[0], std::make_pair(1u, qzGetInflateStreamStateSize()));
    EXPECT_EQ(a.requests[1], std::make_pair(1u, qzGetInflateStreamDecoderSize()));
    EXPECT_EQ(qzInflateStreamEnd(&strm), 0);
    EXPECT_EQ(strm.state, nullptr);
    EXPECT_EQ(a.live, 0);
    EXPECT_EQ(qzInflateStreamEnd(&strm), Qz_INFLATE_STREAM_ARGUMENT);  // the second time
}

TEST(InflateStreamTest, FailedAllocationsLeaveOnlyWhatEndReleases) {
    for (int failAt : {1, 2}) {
        SCOPED_TRACE(failAt);
        CountingAllocator a;
        a.failAt = failAt;
        QzEngineStream strm = a.record();
        EXPECT_EQ(qzInflateStreamInit(&strm, Qz_INFLATE_DEFLATE), Qz_INFLATE_STREAM_NO_MEMORY);
        EXPECT_EQ(strm.state == nullptr, failAt == 1);
        static uint8_t const none = 0;
        strm.next_in = &none;
        if (strm.state) {
            EXPECT_EQ(qzInflateStream(&strm, Qz_INFLATE_FINISH), Qz_INFLATE_STREAM_NO_STATE);
            EXPECT_EQ(qzInflateStreamEnd(&strm), 0);
        }
        EXPECT_EQ(a.live, 0);
    }
}

TEST(InflateStreamTest, RefusesMissingArguments) {
    EXPECT_EQ(qzInflateStreamInit(nullptr, 1), Qz_INFLATE_STREAM_ARGUMENT);
    EXPECT_EQ(qzInflateStream(nullptr, 0), Qz_INFLATE_STREAM_ARGUMENT);
    EXPECT_EQ(qzInflateStreamEnd(nullptr), Qz_INFLATE_STREAM_ARGUMENT);

    for (bool noAlloc : {true, false}) {
        QzEngineStream strm{};
        strm.zalloc = noAlloc ? nullptr : _QzTessel_zalloc;
        strm.zfree = noAlloc ? _QzTessel_zfree : nullptr;
        strm.msg = "stale";
        EXPECT_EQ(qzInflateStreamInit(&strm, 1), Qz_INFLATE_STREAM_NO_ALLOC);
        EXPECT_EQ(strm.msg, nullptr);
        EXPECT_EQ(strm.state, nullptr);
    }

    static uint8_t const none = 0;
    QzEngineStream never{};
    never.next_in = &none;
    EXPECT_EQ(qzInflateStream(&never, 0), Qz_INFLATE_STREAM_NO_STATE);

    Stream s;
    s.strm.next_in = nullptr;  // even with no input announced
    EXPECT_EQ(qzInflateStream(&s.strm, 0), Qz_INFLATE_STREAM_ARGUMENT);
    s.strm.next_in = &none;
    s.strm.next_out = nullptr;
    s.strm.avail_out = 10;
    EXPECT_EQ(qzInflateStream(&s.strm, 0), Qz_INFLATE_STREAM_ARGUMENT);

    QzEngineStream noFree = s.strm;
    noFree.zfree = nullptr;
    EXPECT_EQ(qzInflateStreamEnd(&noFree), Qz_INFLATE_STREAM_ARGUMENT);

    EXPECT_EQ(qzInflateStreamEnd(&s.strm), 0);
    EXPECT_EQ(qzInflateStream(&s.strm, 0), Qz_INFLATE_STREAM_NO_STATE);
}

// A state block that holds no step the inflater knows is refused, not run.
TEST(InflateStreamTest, UnknownStepIsRefused) {
    struct Arena {
        std::vector<void*> blocks;
        static void* alloc(void* opaque, unsigned int items, unsigned int size) {
            void* p = std::calloc(items, size);
            static_cast<Arena*>(opaque)->blocks.push_back(p);
            return p;
        }
        static void release(void*, void*) {}
        ~Arena() {
            for (void* p : blocks)
                std::free(p);
        }
    } arena;
    QzEngineStream strm{};
    strm.zalloc = Arena::alloc;
    strm.zfree = Arena::release;
    strm.opaque = &arena;
    ASSERT_EQ(qzInflateStreamInit(&strm, Qz_INFLATE_DEFLATE), 0);
    std::memset(strm.state, 0xFF, qzGetInflateStreamStateSize());
    static uint8_t const none = 0;
    strm.next_in = &none;
    EXPECT_EQ(qzInflateStream(&strm, 0), Qz_INFLATE_STREAM_BAD_STATE);
    // The arena frees the blocks: End would follow the overwritten pointers.
}

}  // namespace
