// The PPMd engine: round trips over orders, pool sizes and restoration
// methods (with the pool filling many times), the end marker, exact input
// consumption, cut-short and foreign data, the output cap, reentrancy.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "codec/PpmdEngine.h"
#include "foundation/object/QzException.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/PpmdTestSupport.h"

namespace {

using codectest::makeMix;
using codectest::makeRandom;
using ppmdtest::Bytes;
using ppmdtest::decode;
using ppmdtest::encode;

// The settings of one run go to both encode and decode, because raw engine data has no header to
// carry them.
struct EngineCase {
    int order;
    unsigned mib;
    int method;
    size_t size;
};

class PpmdRoundTrip : public testing::TestWithParam<EngineCase> {};

// A 1 MiB pool fills many times over a few MiB of mixed data, so the
// restart, cut-off and freeze paths all run, in the encoder and the decoder
// alike.
TEST_P(PpmdRoundTrip, DecodesWhatItEncodes) {
    EngineCase const c = GetParam();
    // The order goes into the seed so that cases of equal size get different data: 3000008 for
    // order 8, 3000012 for order 12.
    Bytes const data = makeMix(c.size, c.size + static_cast<uint64_t>(c.order));
    Bytes const coded = encode(data, c.order, c.mib, c.method);
    auto const back = decode(coded, c.order, c.mib, c.method);
    EXPECT_EQ(back.end, PpmdDecodeEnd::EndMarker);
    EXPECT_EQ(back.bytes, data);
    // The decoder takes exactly the bytes the encoder wrote.
    EXPECT_EQ(back.consumed, coded.size());
    // Leaves out the cases of 0 and 1 byte, where the end marker outweighs the data.
    if (c.size > 100000) {
        EXPECT_LT(coded.size(), data.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, PpmdRoundTrip,
    testing::Values(EngineCase{2, 1, kPpmdRestart, 300000}, EngineCase{6, 16, kPpmdRestart, 300000},
                    EngineCase{16, 256, kPpmdRestart, 300000},
                    EngineCase{8, 1, kPpmdRestart, 3000000},
                    EngineCase{12, 1, kPpmdCutOff, 3000000},
                    EngineCase{16, 1, kPpmdCutOff, 3000000}, EngineCase{4, 2, kPpmdCutOff, 3000000},
                    EngineCase{8, 1, kPpmdFreeze, 3000000}, EngineCase{16, 1, kPpmdFreeze, 2000000},
                    EngineCase{3, 4, kPpmdRestart, 1}, EngineCase{3, 4, kPpmdCutOff, 0}));

TEST(PpmdEngine, EmptyInputIsTheEndMarkerAlone) {
    // The escape out of the order-0 context (256 of 257) and the final low.
    Bytes const expected = {0xFF, 0x00, 0xFF, 0x00, 0x00};
    // Without input the pool cannot fill and no symbol is coded in a longer context, so neither
    // method nor order may change a byte.
    for (int method : {kPpmdRestart, kPpmdCutOff, kPpmdFreeze}) {
        for (int order : {2, 6, 16}) {
            EXPECT_EQ(encode({}, order, 1, method), expected);
        }
    }
    auto const back = decode(expected, 6, 1, kPpmdRestart);
    EXPECT_TRUE(back.bytes.empty());
    EXPECT_EQ(back.end, PpmdDecodeEnd::EndMarker);
    EXPECT_EQ(back.consumed, expected.size());
}

TEST(PpmdEngine, StopsAtTheEndMarkerAndLeavesWhatFollows) {
    Bytes const data = makeMix(50000, 3);
    Bytes coded = encode(data, 8, 4, kPpmdRestart);
    size_t const size = coded.size();
    // The decoder has to find its end from the marker alone. If it read ahead into these eight
    // bytes, consumed would come out larger than size.
    coded.insert(coded.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    auto const back = decode(coded, 8, 4, kPpmdRestart);
    EXPECT_EQ(back.bytes, data);
    EXPECT_EQ(back.consumed, size);
}

TEST(PpmdEngine, StopsAtTheLimit) {
    Bytes const data = makeMix(100000, 4);
    Bytes const coded = encode(data, 6, 2, kPpmdRestart);
    // 99999 is one byte short of the data and still ends as Limit. With one more than the data's
    // size, as checked last, the end marker is reached first.
    for (uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{4096}, uint64_t{99999}}) {
        auto const back = decode(coded, 6, 2, kPpmdRestart, limit);
        EXPECT_EQ(back.end, PpmdDecodeEnd::Limit);
        EXPECT_EQ(back.bytes, Bytes(data.begin(), data.begin() + static_cast<long>(limit)));
    }
    EXPECT_EQ(decode(coded, 6, 2, kPpmdRestart, data.size() + 1).end, PpmdDecodeEnd::EndMarker);
}

// Cut-short data, data of other settings and plain noise all end, without a
// read outside the records (the sanitizer build watches).
TEST(PpmdEngine, DamagedDataStillEnds) {
    Bytes const data = makeMix(200000, 5);
    Bytes const coded = encode(data, 8, 1, kPpmdRestart);
    // From the cut onwards the source gives -1. The limit of 2000000 bytes, ten times the data,
    // must not be what ends the run; the decoder has to stop by itself.
    for (size_t cut : {size_t{0}, size_t{3}, size_t{100}, coded.size() / 2, coded.size() - 1}) {
        auto const back = decode(Bytes(coded.begin(), coded.begin() + static_cast<long>(cut)), 8, 1,
                                 kPpmdRestart, 10 * data.size());
        EXPECT_NE(back.end, PpmdDecodeEnd::Limit) << cut;
    }
    for (int order : {2, 5, 16}) {
        // No output is checked, as these settings are not the ones the data was made with. The
        // limit bounds the work, and returning at all is the result wanted.
        for (int method : {kPpmdRestart, kPpmdCutOff, kPpmdFreeze}) {
            decode(coded, order, 1, method, 20000000);
            decode(makeRandom(20000, static_cast<uint64_t>(order + method)), order, 1, method,
                   20000000);
        }
    }
}

TEST(PpmdEngine, CompressesTextAndKeepsNoiseNearItsSize) {
    Bytes const noise = makeRandom(200000, 9);
    Bytes const coded = encode(noise, 6, 8, kPpmdRestart);
    // Growth of a twentieth is the most allowed: 200000 bytes must stay below 210000.
    EXPECT_LT(coded.size(), noise.size() + noise.size() / 20);
    Bytes text;
    for (int i = 0; i < 5000; ++i)
        for (char ch : std::string("the quick brown fox jumps over the lazy dog\n"))
            text.push_back(static_cast<uint8_t>(ch));
    // Each line is 44 bytes, so 5000 of them make 220000 and the coded form must stay under 4400.
    EXPECT_LT(encode(text, 6, 8, kPpmdRestart).size(), text.size() / 50);
}

TEST(PpmdEngine, NullRecordsAreHarmlessAndPoolSizesAreBounded) {
    EXPECT_EQ(GetUsedMemory(nullptr), 0u);
    StopSubAllocator(nullptr);
    // 0 and 257 lie just outside the range of 1 to 256 MiB. ADD_FAILURE reports a size that is let
    // through, which the catch block alone would not notice.
    for (unsigned mib : {0u, 257u, 4096u}) {
        try {
            StartSubAllocator(mib);
            ADD_FAILURE() << mib;
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, QzErr::InvalidArgument);
        }
    }
}

TEST(PpmdEngine, UsedMemoryGrowsWithTheModelAndRestartsEmpty) {
    ppmdtest::Pool pool(1);
    ppmdtest::VectorChannel source(makeMix(20000, 6)), coded;
    EncodeFile(pool.ctx, &coded, &source, 6, kPpmdRestart);
    uint32_t const used = GetUsedMemory(pool.ctx);
    EXPECT_GT(used, 20000u);
    EXPECT_LT(used, 1u << 20);
    // A run without input on the used pool shows the cost of a fresh model: 12 + 128 * 12 = 1548
    // bytes, with the 256 states at 6 bytes each. Anything kept from the first run would raise it.
    ppmdtest::VectorChannel none, coded2;
    EncodeFile(pool.ctx, &coded2, &none, 6, kPpmdRestart);
    // The order-0 context and its 256 states.
    EXPECT_EQ(GetUsedMemory(pool.ctx), 12u + 128u * 12u);
}

TEST(PpmdEngine, RunsOnThreadsAsOneAfterAnother) {
    Bytes const a = makeMix(400000, 7), b = makeMix(400000, 8);
    // The reference outputs are made one after the other, before the threads start. Each encode
    // call has a pool of its own, so the threads share nothing but constant input.
    Bytes const ea = encode(a, 8, 1, kPpmdCutOff), eb = encode(b, 4, 1, kPpmdRestart);
    Bytes ta, tb;
    std::thread t1([&] { ta = encode(a, 8, 1, kPpmdCutOff); });
    std::thread t2([&] { tb = encode(b, 4, 1, kPpmdRestart); });
    // ta and tb are each written by one thread and may be read only after the joins.
    t1.join();
    t2.join();
    EXPECT_EQ(ta, ea);
    EXPECT_EQ(tb, eb);
}

TEST(PpmdEngine, OnePoolServesRunAfterRun) {
    Bytes const data = makeMix(300000, 10);
    // Made on a fresh pool. Both runs on the shared pool must match it, so nothing left by an
    // earlier run may influence the next.
    Bytes const first = encode(data, 10, 1, kPpmdCutOff);
    ppmdtest::Pool pool(1);
    for (int run = 0; run < 2; ++run) {
        ppmdtest::VectorChannel source(data), coded;
        EncodeFile(pool.ctx, &coded, &source, 10, kPpmdCutOff);
        EXPECT_EQ(coded.out, first);
    }
}

}  // namespace
