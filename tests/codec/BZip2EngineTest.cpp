// The bzip2 block functions: round trips with libbz2's own buffer functions
// as the oracle, piece sizes of the output, the empty stream, one stream per
// expansion, truncated and corrupt input, bad arguments, and allocation
// through the caller's functions (every block released, failures reported).
#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <vector>

#include "codec/BZip2Engine.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::makeMix;
using codectest::makeRandom;
using codectest::RunSink;
using codectest::StepSource;
using codectest::WorkArea;

// The caller's allocator: counts the blocks it hands out and fails from the
// failAt-th request on (0: never).
struct Allocator {
    unsigned requests = 0;
    unsigned failAt = 0;
    // Holds the blocks handed out and not yet released. The tests require it to be empty after a
    // run, on the error paths too, which is how they see that the engine gave back every block.
    std::set<void*> live;
    static void* alloc(unsigned int size, void* context) {
        auto& a = *static_cast<Allocator*>(context);
        // The count goes up before the test and refused requests count as well. With failAt 2 the
        // first request compares 1 >= 2 and passes, while the second and later ones get null. The
        // test against 0 is needed because every count is >= 0.
        if (++a.requests >= a.failAt && a.failAt != 0) return nullptr;
        void* p = std::malloc(size);
        if (p) a.live.insert(p);
        return p;
    }
    static void release(void* pointer, void* context) {
        auto& a = *static_cast<Allocator*>(context);
        a.live.erase(pointer);
        std::free(pointer);
    }
};

// The one-call functions hand a single context pointer to both callbacks, so the source and the
// sink travel together here and each callback picks out its own half.
struct Job {
    StepSource source;
    RunSink sink;
    static unsigned int read(void* b, unsigned int n, void* c) {
        return StepSource::read(b, n, &static_cast<Job*>(c)->source);
    }
    static void write(void const* b, unsigned int n, void* c) {
        RunSink::write(b, n, &static_cast<Job*>(c)->sink);
    }
};

struct Bzip2WorkArea : WorkArea {
    Bzip2WorkArea() : WorkArea(qzGetBzip2BufferSize()) {}
};

Bytes oracleCompress(Bytes const& data, int blockSize = 9) {
    // Incompressible input makes bzip2 output larger than its source, so the buffer gets one
    // percent and a fixed margin on top. For 350000 bytes that is 350000 + 3500 + 700 = 354200,
    // and for no bytes it is still 700.
    Bytes out(data.size() + data.size() / 100 + 700);
    auto size = static_cast<unsigned int>(out.size());
    char none = 0;  // libbz2 refuses a null source, even for no bytes
    char* const source =
        data.empty() ? &none : const_cast<char*>(reinterpret_cast<char const*>(data.data()));
    // The size argument goes in as the capacity of the buffer and comes back as the compressed
    // length, which the resize below relies on.
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, source,
                                 static_cast<unsigned int>(data.size()), blockSize, 0, 30) != BZ_OK)
        throw std::runtime_error("BZ2_bzBuffToBuffCompress");
    out.resize(size);
    return out;
}

// libbz2's reading of our output: the bytes, or nothing when it refuses.
bool oracleExpands(Bytes const& packed, Bytes const& expected) {
    // The spare byte keeps the buffer pointer non-null when nothing is expected, as libbz2 refuses
    // a null destination. It also lets an output one byte too long show up as a different size.
    Bytes out(expected.size() + 1);
    auto size = static_cast<unsigned int>(out.size());
    int const r =
        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &size,
                                   const_cast<char*>(reinterpret_cast<char const*>(packed.data())),
                                   static_cast<unsigned int>(packed.size()), 0, 0);
    out.resize(size);
    return r == BZ_OK && out == expected;
}

// The work area lives only for this call, while the job and the allocator belong to the test, so
// that it can inspect the output and the outstanding blocks after the return.
int compressWhole(Bytes const& data, int blockSize, Job& run, Allocator& a, size_t step = 8192) {
    Bzip2WorkArea work;
    run.source = StepSource{data, step};
    return qzBzip2(Job::read, Job::write, work.get(), &run, blockSize, Allocator::alloc,
                   Allocator::release, &a);
}

// Returns 0 once a stream has been read to its end, not libbz2's BZ_STREAM_END. The other results
// the tests expect are kQzBunzip2DataEnded, kQzBunzip2Failed and the BZ_ error codes.
int expandWhole(Bytes const& packed, Job& run, Allocator& a, size_t step = 8192) {
    Bzip2WorkArea work;
    run.source = StepSource{packed, step};
    return qzBunzip2(Job::read, Job::write, work.get(), &run, Allocator::alloc, Allocator::release,
                     &a);
}

TEST(BZip2Engine, WorkAreaSizes) {
    // Bzip2WorkArea takes its size from the compressing side alone, yet expandWhole passes it to
    // qzBunzip2, so the two sizes must agree.
    EXPECT_EQ(qzGetBzip2BufferSize(), qzGetBunzip2BufferSize());
    // The record, ten fields and the two 8192-byte buffers.
    EXPECT_GE(qzGetBzip2BufferSize(), sizeof(bz_stream) + 2 * 8192);
}

TEST(BZip2Engine, RoundTripsWithTheLibrary) {
    struct Case {
        size_t size;
        int blockSize;
        size_t step;  // of the read callback
    };
    for (Case const c : {Case{0, 9, 8192}, Case{1, 1, 1}, Case{100000, 1, 777},
                         Case{350000, 9, 8192}, Case{250000, 3, 100000}}) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.blockSize);
        // Parity picks the generator: size 1 is odd and uses makeMix, while 0, 100000, 250000 and
        // 350000 are even and use makeRandom.
        Bytes const data = c.size % 2 ? makeMix(c.size, c.size) : makeRandom(c.size, 5);
        Job ours;
        Allocator a;
        ASSERT_EQ(compressWhole(data, c.blockSize, ours, a, c.step), BZ_OK);
        // There is no separate clean-up call after qzBzip2, so all its blocks must be back by the
        // time it returns.
        EXPECT_TRUE(a.live.empty());
        EXPECT_TRUE(oracleExpands(ours.sink.bytes, data));
        // Output moves through the 8192-byte buffer, never in empty pieces.
        for (uint32_t run : ours.sink.runs) {
            EXPECT_GT(run, 0u);
            EXPECT_LE(run, 8192u);
        }

        Job back;
        // The input comes from libbz2 and not from the run above, so a mistake shared by our two
        // directions can't cancel itself out.
        ASSERT_EQ(expandWhole(oracleCompress(data, c.blockSize), back, a, c.step), 0);
        EXPECT_TRUE(back.sink.bytes == data);
        EXPECT_TRUE(a.live.empty());
    }
}

TEST(BZip2Engine, WriteAndFlushInPieces) {
    Bytes const data = makeMix(300000, 4);
    for (size_t piece : {size_t{1}, size_t{5000}, size_t{300000}}) {
        SCOPED_TRACE(piece);
        Bzip2WorkArea work;
        RunSink sink;
        Allocator a;
        // The reset ties the callback, its context and the allocator to the work area. The later
        // calls take only the work area, which must therefore stay in place until the flush.
        ASSERT_EQ(qzBzip2_reset(RunSink::write, work.get(), &sink, 5, Allocator::alloc,
                                Allocator::release, &a),
                  BZ_OK);
        // Block size 5 means blocks of 500000 bytes, so the 300000 bytes fit in one block however
        // they are cut: 300000 calls, 60 calls or a single one.
        for (size_t at = 0; at < data.size(); at += piece) {
            auto const n = static_cast<unsigned int>(std::min(piece, data.size() - at));
            ASSERT_EQ(qzBzip2_write(work.get(), data.data() + at, n), BZ_RUN_OK);
        }
        // A write of no bytes answers BZ_OK where one with data answers BZ_RUN_OK. It must not
        // disturb the stream, since the oracle still expects exactly the data written before.
        EXPECT_EQ(qzBzip2_write(work.get(), data.data(), 0), BZ_OK);
        // The flush ends the stream: the rest of the output is written and the memory released,
        // with no further call needed.
        EXPECT_EQ(qzBzip2_flush(work.get()), BZ_OK);
        EXPECT_TRUE(a.live.empty());
        EXPECT_TRUE(oracleExpands(sink.bytes, data));
    }
}

TEST(BZip2Engine, EmptyInputIsTheEmptyStream) {
    Bytes const empty = oracleCompress({});
    // An empty stream is a header and an end-of-stream trailer with no block between them.
    ASSERT_EQ(empty.size(), 14u);
    Job run;
    Allocator a;
    ASSERT_EQ(compressWhole({}, 9, run, a), BZ_OK);
    EXPECT_EQ(run.sink.bytes, empty);

    Bzip2WorkArea work;
    RunSink sink;
    // The step-by-step calls must give the same 14 bytes when no write comes between reset and
    // flush.
    ASSERT_EQ(qzBzip2_reset(RunSink::write, work.get(), &sink, 9, Allocator::alloc,
                            Allocator::release, &a),
              BZ_OK);
    EXPECT_EQ(qzBzip2_flush(work.get()), BZ_OK);
    EXPECT_EQ(sink.bytes, empty);
    EXPECT_TRUE(a.live.empty());

    Job back;
    EXPECT_EQ(expandWhole(empty, back, a), 0);
    EXPECT_TRUE(back.sink.bytes.empty());
}

TEST(BZip2Engine, ExpandsOneStreamOnly) {
    Bytes const first = makeMix(20000, 1), second = makeMix(3000, 2);
    Bytes packed = oracleCompress(first);
    Bytes const more = oracleCompress(second);
    packed.insert(packed.end(), more.begin(), more.end());
    Job run;
    Allocator a;
    // The run succeeds with only the first 20000 bytes. The second stream is neither expanded nor
    // taken for an error, whereas BZip2ExtractStream reads joined streams as one.
    EXPECT_EQ(expandWhole(packed, run, a), 0);
    EXPECT_TRUE(run.sink.bytes == first);
}

// Input that ends inside the stream is no success, wherever it is cut; the
// bytes decoded before the cut still reach the write callback.
TEST(BZip2Engine, TruncatedInputIsDataEnded) {
    Bytes const data = makeMix(250000, 3);
    // Block size 1 splits the data into several blocks, so a cut can fall after blocks that are
    // already complete.
    Bytes const packed = oracleCompress(data, 1);
    // The cuts fall before the header, inside its four bytes, just after the first block's
    // six-byte signature, midway, and inside the final checksum. In the last case all the data is
    // there and the result is still no success.
    for (size_t keep : {size_t{0}, size_t{3}, size_t{10}, packed.size() / 2, packed.size() - 1}) {
        SCOPED_TRACE(keep);
        Job run;
        Allocator a;
        EXPECT_EQ(expandWhole(Bytes(packed.begin(), packed.begin() + keep), run, a),
                  kQzBunzip2DataEnded);
        EXPECT_LE(run.sink.bytes.size(), data.size());
        EXPECT_TRUE(
            Bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(run.sink.bytes.size())) ==
            run.sink.bytes);
        EXPECT_TRUE(a.live.empty());
    }
}

TEST(BZip2Engine, CorruptInputFails) {
    Bytes const data = makeMix(150000, 6);
    Bytes packed = oracleCompress(data);
    // One changed bit in the middle lands in compressed block data, past a valid header. The
    // random bytes, by contrast, already fail at the header, and both must give the same result.
    packed[packed.size() / 2] ^= 0x10;
    Bytes notBzip2 = makeRandom(5000, 1);
    for (Bytes const& bad : {packed, notBzip2}) {
        Job run;
        Allocator a;
        EXPECT_EQ(expandWhole(bad, run, a), kQzBunzip2Failed);
        EXPECT_TRUE(a.live.empty());
    }
}

TEST(BZip2Engine, RefusedArguments) {
    Bzip2WorkArea work;
    RunSink sink;
    Allocator a;
    // Block sizes run from 1 to 9, so 0 and 10 are the nearest values outside. The stepwise and
    // the one-call function must refuse them alike.
    for (int blockSize : {0, 10, -1}) {
        EXPECT_EQ(qzBzip2_reset(RunSink::write, work.get(), &sink, blockSize, Allocator::alloc,
                                Allocator::release, &a),
                  BZ_PARAM_ERROR);
        Job run;
        EXPECT_EQ(compressWhole(makeMix(100, 1), blockSize, run, a), BZ_PARAM_ERROR);
    }
    EXPECT_EQ(
        qzBzip2_reset(RunSink::write, nullptr, &sink, 9, Allocator::alloc, Allocator::release, &a),
        BZ_PARAM_ERROR);
    EXPECT_EQ(
        qzBzip2_reset(nullptr, work.get(), &sink, 9, Allocator::alloc, Allocator::release, &a),
        BZ_PARAM_ERROR);
    EXPECT_EQ(qzBzip2_reset(RunSink::write, work.get(), &sink, 9, nullptr, Allocator::release, &a),
              BZ_PARAM_ERROR);
    EXPECT_EQ(qzBunzip2(nullptr, Job::write, work.get(), nullptr, Allocator::alloc,
                        Allocator::release, &a),
              BZ_PARAM_ERROR);
    // A misaligned work area is refused, not used.
    EXPECT_EQ(qzBzip2_reset(RunSink::write, static_cast<char*>(work.get()) + 1, &sink, 9,
                            Allocator::alloc, Allocator::release, &a),
              BZ_PARAM_ERROR);
    EXPECT_TRUE(a.live.empty());
}

TEST(BZip2Engine, FailedAllocationsAreReported) {
    Bytes const data = makeMix(200000, 8);
    Bytes const packed = oracleCompress(data, 2);
    {
        Allocator a;
        // The request count is never reset, but every request from the first on is refused, so one
        // allocator serves both directions.
        a.failAt = 1;
        Job run;
        EXPECT_EQ(compressWhole(data, 9, run, a), BZ_MEM_ERROR);
        Job back;
        EXPECT_EQ(expandWhole(packed, back, a), BZ_MEM_ERROR);
    }
    // The decoder's block memory comes once the first block header is read.
    Allocator a;
    // The first request, made when the decoder is set up, succeeds, and the second fails in the
    // middle of the run. That is reported as a general failure and not as BZ_MEM_ERROR, and the
    // first block must still be released.
    a.failAt = 2;
    Job back;
    EXPECT_EQ(expandWhole(packed, back, a), kQzBunzip2Failed);
    EXPECT_TRUE(a.live.empty());
}

}  // namespace
