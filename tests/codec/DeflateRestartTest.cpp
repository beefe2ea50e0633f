// Restarting a deflate work area that earlier streams used: every stream of
// a run of them gives the bytes that a freshly reset area gives, whatever
// came before it (short and long streams, level 1 sharing the heads' memory,
// Deflate64, a stream given up before its end).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/Deflate.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::deflateBlock;
using codectest::makeMix;
using codectest::makeRandom;
using codectest::RunSink;
using WorkArea = codectest::DeflateWorkArea;

struct Step {
    size_t size;
    uint64_t seed;
    unsigned int level;
    unsigned int type;   // 1 deflate, 0 Deflate64
    bool finish = true;  // false: written, then given up without a flush
    size_t primed = 0;   // bytes of history primed before the data
    size_t period = 0;   // data repeating every period bytes: few hashes met
};

// Short text-like streams around the size where restarting stops emptying
// the heads one by one, long and random ones, every strategy in between.
std::vector<Step> const kSteps = {
    {.size = 700, .seed = 1, .level = 6, .type = 1},
    {.size = 1500, .seed = 1, .level = 6, .type = 1},
    {.size = 0, .seed = 2, .level = 6, .type = 1},
    {.size = 3, .seed = 3, .level = 9, .type = 1},
    {.size = 16384, .seed = 4, .level = 5, .type = 1},
    {.size = 16385, .seed = 5, .level = 6, .type = 1},
    {.size = 900, .seed = 6, .level = 2, .type = 1},
    {.size = 300000, .seed = 7, .level = 6, .type = 1},  // slides
    {.size = 1200, .seed = 8, .level = 6, .type = 1},
    {.size = 5000, .seed = 9, .level = 1, .type = 1},  // buckets over the heads
    {.size = 800, .seed = 10, .level = 6, .type = 1},
    {.size = 2000, .seed = 11, .level = 4, .type = 0},
    {.size = 9000, .seed = 12, .level = 6, .type = 1, .finish = false},
    {.size = 1100, .seed = 13, .level = 7, .type = 1},
    {.size = 200000, .seed = 14, .level = 8, .type = 0, .finish = false},
    {.size = 1000, .seed = 15, .level = 6, .type = 1},
    {.size = 1000, .seed = 15, .level = 6, .type = 1},
    {.size = 2000, .seed = 16, .level = 6, .type = 1, .period = 7},
    {.size = 1000, .seed = 17, .level = 6, .type = 1, .period = 5},
    {.size = 1500, .seed = 18, .level = 6, .type = 1, .primed = 32768},
    {.size = 1000, .seed = 19, .level = 9, .type = 0, .primed = 65534, .period = 3},
    {.size = 1300, .seed = 20, .level = 6, .type = 1},
    {.size = 13, .seed = 21, .level = 4, .type = 1},
    {.size = 1000, .seed = 20, .level = 6, .type = 1},
};

Bytes dataOf(Step const& step) {
    if (step.period != 0) {
        Bytes const unit = makeRandom(step.period, step.seed);
        Bytes data(step.size);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = unit[i % step.period];
        return data;
    }
    // Random bytes for one seed in four: the binary parameters as well.
    return step.seed % 4 == 3 ? makeRandom(step.size, step.seed) : makeMix(step.size, step.seed);
}

// What a freshly reset area gives for the step, with its history primed.
Bytes freshOf(Step const& step, Bytes const& history, Bytes const& data) {
    if (step.primed == 0) return deflateBlock(data, step.level, step.type);
    WorkArea work;
    RunSink sink;
    EXPECT_EQ(qzdeflate_reset(&RunSink::write, work.get(), &sink, step.level, step.type), 0);
    EXPECT_EQ(
        qzdeflate_prime(work.get(), history.data(), static_cast<unsigned int>(history.size())), 0);
    EXPECT_EQ(qzdeflate_write(work.get(), data.data(), static_cast<unsigned int>(data.size())), 0);
    EXPECT_EQ(qzdeflate_flush(work.get()), 0);
    return std::move(sink.bytes);
}

}  // namespace

TEST(DeflateRestartTest, EachStreamOfARunMatchesAFreshReset) {
    WorkArea work;
    bool first = true;
    for (size_t i = 0; i < kSteps.size(); ++i) {
        Step const& step = kSteps[i];
        Bytes const data = dataOf(step);
        RunSink sink;
        int const started =
            first ? qzdeflate_reset(&RunSink::write, work.get(), &sink, step.level, step.type)
                  : qzdeflate_restart(&RunSink::write, work.get(), &sink, step.level, step.type);
        ASSERT_EQ(started, 0) << "step " << i;
        first = false;
        Bytes const history = makeMix(step.primed, step.seed + 100);
        if (!history.empty()) {
            ASSERT_EQ(qzdeflate_prime(work.get(), history.data(),
                                      static_cast<unsigned int>(history.size())),
                      0);
        }
        if (!data.empty()) {
            ASSERT_EQ(
                qzdeflate_write(work.get(), data.data(), static_cast<unsigned int>(data.size())),
                0);
        }
        if (!step.finish) continue;
        ASSERT_EQ(qzdeflate_flush(work.get()), 0);
        EXPECT_TRUE(sink.bytes == freshOf(step, history, data)) << "step " << i;
    }
}

TEST(DeflateRestartTest, ARefusedRestartLeavesTheAreaUsable) {
    WorkArea work;
    Bytes const data = makeMix(1000, 21);
    RunSink sink;
    ASSERT_EQ(qzdeflate_reset(&RunSink::write, work.get(), &sink, 6, 1), 0);
    ASSERT_EQ(qzdeflate_write(work.get(), data.data(), 1000), 0);
    ASSERT_EQ(qzdeflate_flush(work.get()), 0);
    EXPECT_EQ(qzdeflate_restart(&RunSink::write, work.get(), &sink, 0, 1), 1);
    EXPECT_EQ(qzdeflate_restart(&RunSink::write, work.get(), &sink, 6, 2), 1);
    EXPECT_EQ(qzdeflate_restart(nullptr, work.get(), &sink, 6, 1), 1);
    RunSink again;
    ASSERT_EQ(qzdeflate_restart(&RunSink::write, work.get(), &again, 6, 1), 0);
    ASSERT_EQ(qzdeflate_write(work.get(), data.data(), 1000), 0);
    ASSERT_EQ(qzdeflate_flush(work.get()), 0);
    EXPECT_TRUE(again.bytes == deflateBlock(data, 6));
}
