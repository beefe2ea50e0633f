// The shrink decoder and its extract stream: round trips through a writer
// made from the format, hand-made code sequences for each rule of the
// dictionary, damaged data (loops, unset entries, widening past 13 bits),
// the output limit, and the stream's counts and failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/CompressErrors.h"
#include "codec/ShrunkExtractStream.h"
#include "codec/Unshrink.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/UnshrinkTestSupport.h"
#include "tests/support/ErrorCodes.h"

namespace {

using codectest::Bytes;
using codectest::RunSink;
using codectest::StepSource;
using codectest::TestStream;
using testsupport::codeOf;
using unshrinktest::Code;
using unshrinktest::pack;

struct Unshrunk {
    int32_t status = -99;
    Bytes bytes;
    std::vector<uint32_t> runs;
};

Unshrunk unshrink(Bytes const& input, uint64_t limit = Qz_UNSHRINK_NO_LIMIT, size_t step = 8192,
                  int fill = 0xA5) {
    codectest::WorkArea work(qzGetShrunkBufferSize());
    std::memset(work.get(), fill, qzGetShrunkBufferSize());
    codectest::WholeRun run;
    run.source = StepSource{input, step};
    Unshrunk u;
    u.status =
        qzunshrink(codectest::WholeRun::read, codectest::WholeRun::write, work.get(), &run, limit);
    u.bytes = run.sink.bytes;
    u.runs = run.sink.runs;
    return u;
}

Bytes withoutLastByte(Bytes b) {
    b.pop_back();
    return b;
}

Bytes bytesOf(std::string const& s) {
    return Bytes(s.begin(), s.end());
}

// ---- round trips ----

TEST(UnshrinkRoundTrip, DataOfEveryKindComesBack) {
    Bytes text;
    for (int i = 0; text.size() < 80000; ++i) {
        std::string const line = "entry " + std::to_string(i % 977) + " shrunk long ago\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    struct Sample {
        char const* name;
        Bytes data;
    };
    std::vector<Sample> const samples = {
        {"empty", {}},
        {"one byte", {7}},
        {"text", text},
        {"mix", codectest::makeMix(200000, 8)},
        {"noise", codectest::makeRandom(30000, 1)},
        {"zeros", Bytes(100000, 0)},
    };
    struct Policy {
        char const* name;
        unshrinktest::Options options;
    };
    Policy const policies[] = {
        {"clear when full", {0, true, false}},
        {"no next-code use", {0, false, false}},
        {"clear every 500 entries", {500, true, true}},
        {"clear every 40 entries", {40, true, true}},
    };
    uint32_t clears = 0;
    uint32_t nextCodeUses = 0;
    for (Policy const& p : policies) {
        for (Sample const& s : samples) {
            SCOPED_TRACE(testing::Message() << p.name << ", " << s.name);
            unshrinktest::Shrinker shrinker(p.options);
            Bytes const packed = shrinker.shrink(s.data);
            clears += shrinker.clears;
            nextCodeUses += shrinker.nextCodeUses;
            for (size_t step : {size_t{8192}, size_t{1}, size_t{1000}}) {
                Unshrunk const u = unshrink(packed, Qz_UNSHRINK_NO_LIMIT, step);
                EXPECT_EQ(u.status, Qz_UNSHRINK_OK);
                EXPECT_EQ(u.bytes, s.data) << "step " << step;
            }
        }
    }
    // The rules the samples were meant to reach were reached.
    EXPECT_GT(clears, 100u);
    EXPECT_GT(nextCodeUses, 100u);
}

TEST(UnshrinkRoundTrip, OutputComesIn239ByteChunksAndStopsAtTheLimit) {
    Bytes const data = codectest::makeMix(5000, 2);
    Bytes const packed = unshrinktest::shrink(data);
    Unshrunk const all = unshrink(packed);
    ASSERT_EQ(all.bytes, data);
    for (size_t i = 0; i + 1 < all.runs.size(); ++i)
        EXPECT_EQ(all.runs[i], 239u);
    EXPECT_EQ(all.runs.back(), 5000u % 239);

    for (uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{239}, uint64_t{4321}}) {
        Unshrunk const u = unshrink(packed, limit);
        EXPECT_EQ(u.status, Qz_UNSHRINK_OK);
        EXPECT_EQ(u.bytes, Bytes(data.begin(), data.begin() + long(limit)));
    }
    // A bomb: a long run of one byte from few codes is cut at the limit.
    Bytes const bomb = unshrinktest::shrink(Bytes(3000000, 'z'));
    Unshrunk const cut = unshrink(bomb, 100000);
    EXPECT_EQ(cut.bytes.size(), 100000u);
}

// ---- the rules, on hand-made codes ----

TEST(UnshrinkRules, EachRuleOfTheFormat) {
    struct Case {
        char const* name;
        Bytes input;
        int32_t status;
        std::string output;
    };
    std::vector<Case> const cases = {
        {"empty input", {}, 0, ""},
        {"a single byte is no whole code", {0x41}, 0, ""},
        {"ends inside a code", withoutLastByte(pack({'A', 'B'})), 0, "A"},
        {"escape at the end", pack({'A', 256}), -1, "A"},
        {"sub-code 0", pack({'A', 'B', 256, 0, 'C'}), -1, "AB"},
        {"sub-code 3", pack({'A', 256, 3, 'C'}), -1, "A"},
        // 257 is the code about to be defined: the previous string and its
        // own first byte.
        {"next code after a literal", pack({'A', 257}), 0, "AAA"},
        {"next code after a string", pack({'A', 'B', 257, 259}), 0, "ABABABA"},
        // 257 "AB", 258 "BC", 259 "CA", 260 "ABC"; the clearing frees 258
        // to 260 (no entry has them as prefix) and keeps 257. The previous
        // code 259 is freed with them: 'D' goes to 258 with prefix 259, and
        // 258 then expands to the previous string "D", its first byte and
        // the suffix: "DDD". The entry after it goes to 259.
        {"prefix freed by the clearing", pack({'A', 'B', 'C', 257, 259, 256, 2, 'D', 258, 259}), 0,
         "ABCABCADDDDDD"},
        // The clearing frees 257 ("AB"); the next entry, made with 'X', goes
        // there again: "BX".
        {"clearing reuses the lowest code", pack({'A', 'B', 256, 2, 'X', 'Y', 257}), 0, "ABXYBX"},
        // A free code while the previous code is free too names nothing; the
        // previous string's first byte follows the next string.
        {"free code after a freed previous code", pack({'A', 'B', 257, 256, 2, 300, 'C'}), 0,
         "ABABCA"},
        // The first code is written as its low byte, whatever it is.
        {"first code above 255", pack({0x141, 'B'}), 0, "AB"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Unshrunk const u = unshrink(c.input);
        EXPECT_EQ(u.status, c.status);
        EXPECT_EQ(u.bytes, bytesOf(c.output));
        ASSERT_FALSE(u.runs.empty()) << "pending output is always handed over";
    }
}

TEST(UnshrinkRules, WideningKeepsItsWidthThroughClearingAndStopsAt13Bits) {
    std::vector<Code> codes = {{'A', 9}};
    unsigned width = 9;
    for (; width < 13; ++width) {
        codes.push_back({256, width});
        codes.push_back({1, width});
    }
    // A fifth widening at 13 bits is not taken: the next codes are still
    // read at 13 bits.
    codes.push_back({256, 13});
    codes.push_back({1, 13});
    codes.push_back({'B', 13});
    codes.push_back({256, 13});
    codes.push_back({2, 13});
    codes.push_back({'C', 13});
    codes.push_back({257, 13});
    Unshrunk const u = unshrink(pack(codes));
    EXPECT_EQ(u.status, 0);
    // The clearing frees 257 ("AB"); the entry made with 'C' takes it: "BC".
    EXPECT_EQ(u.bytes, bytesOf("ABCBC"));
}

TEST(UnshrinkRules, AFullDictionaryStopsAfterWritingTheString) {
    // 7935 entries fill codes 257 to 8191; the code after them has no
    // entry to go to.
    std::vector<uint32_t> codes(1 + 7935 + 1, 'A');
    Unshrunk const u = unshrink(pack(codes));
    EXPECT_EQ(u.status, Qz_UNSHRINK_ERROR);
    EXPECT_EQ(u.bytes, Bytes(codes.size(), 'A'));
}

// ---- damaged data ----

TEST(UnshrinkDamage, ALoopingChainIsCutAtTheStackSize) {
    // The clearing frees 257 and 258; 'C' makes 257 its own prefix, and 257
    // then names an endless chain.
    Unshrunk const u = unshrink(pack({'A', 'B', 257, 256, 2, 'C', 257, 'D'}));
    EXPECT_EQ(u.status, 0);
    // "A", "B", "AB", "C", then the cut string.
    ASSERT_EQ(u.bytes.size(), 5u + 8192u + 1u);
    EXPECT_EQ(u.bytes[5], 257 & 0xFF) << "the last code walked gives the first byte";
    EXPECT_EQ(Bytes(u.bytes.begin() + 6, u.bytes.begin() + 5 + 8192), Bytes(8191, 'C'));
    EXPECT_EQ(u.bytes.back(), 'D');
}

TEST(UnshrinkDamage, UnsetEntriesDecodeTheSameWhateverTheWorkAreaHeld) {
    // Damaged data reaches codes that were never assigned: a chain through
    // 256 (a first code of 256 becomes a prefix), a never-assigned code
    // marked in use by a clearing (300 is taken as the next code, becomes
    // the prefix of the next entry, and the clearing keeps it).
    std::vector<Bytes> inputs = {
        pack({256, 'A', 257, 258}),
        pack({'A', 300, 'B', 256, 2, 300, 258}),
        pack({'A', 'B', 256, 2, 256, 2, 'C', 257, 258, 259}),
    };
    codectest::Rng rng{99};
    for (int i = 0; i < 300; ++i) {
        Bytes noise(1 + rng.below(3000));
        for (auto& b : noise)
            b = static_cast<uint8_t>(rng.next());
        inputs.push_back(noise);
    }
    for (Bytes const& in : inputs) {
        Unshrunk const a = unshrink(in, 1 << 20, 8192, 0x00);
        Unshrunk const b = unshrink(in, 1 << 20, 8192, 0xFF);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.bytes, b.bytes);
    }
}

TEST(UnshrinkEngine, SizesAndArguments) {
    EXPECT_EQ(qzGetShrunkBufferSize(), 49481u);
    EXPECT_EQ(qzGetBufferSize(0x8001), 49481u);
    Bytes work(qzGetShrunkBufferSize());
    EXPECT_EQ(qzunshrink(nullptr, nullptr, work.data(), nullptr, 0), Qz_UNSHRINK_BAD_ARGUMENT);
    // Null write: decoded and dropped.
    Bytes const packed = pack({'A', 'B'});
    StepSource source{packed, 100};
    EXPECT_EQ(qzunshrink(StepSource::read, nullptr, work.data(), &source, Qz_UNSHRINK_NO_LIMIT), 0);
    EXPECT_EQ(source.callsAfterEnd, 0u) << "the input is not asked again after its end";
}

// ---- the stream ----

class ShrunkStreamTest : public testing::Test {
  protected:
    codectest::TestSession session;
    Bytes const data = codectest::makeMix(20000, 6);
    Bytes const packed = unshrinktest::shrink(data);

    QzPtr<TestStream> innerOf(Bytes const& bytes) {
        return QzPtr<TestStream>(new TestStream(bytes));
    }
    QzPtr<QzCompressStream> fromFactory(TestStream* inner) {
        return CompressStream::create(inner, false, QzCodecSetup{.id = Qz_COMPRESS_SHRINK});
    }
};

TEST_F(ShrunkStreamTest, ExpandsEverythingIntoTheTarget) {
    auto inner = innerOf(packed);
    inner->readSteps = {1, 500, 7};  // short reads
    auto target = innerOf({});
    QzPtr<QzCompressStream> x = fromFactory(inner.get());
    EXPECT_EQ(x->getCompressMethodID(), Qz_COMPRESS_SHRINK);
    EXPECT_FALSE(x->isCompressing());
    uint64_t in = 0;
    uint64_t out = 0;
    x->copyTo(target.get(), 5, &in, &out);  // the count is not a limit
    EXPECT_EQ(target->data, data);
    EXPECT_EQ(in, packed.size());
    EXPECT_EQ(out, data.size());
    EXPECT_EQ(x->getCompressBytes(), packed.size());
    EXPECT_EQ(x->getNormalBytes(), data.size());
}

TEST_F(ShrunkStreamTest, NullTargetCountsOnlyAndEmptyInputSucceeds) {
    auto inner = innerOf(packed);
    QzPtr<QzCompressStream> x = fromFactory(inner.get());
    uint64_t in = 0;
    uint64_t out = 0;
    x->copyTo(nullptr, 0, &in, &out);
    EXPECT_EQ(in, packed.size());
    EXPECT_EQ(out, data.size());

    auto empty = innerOf({});
    QzPtr<QzCompressStream> e = fromFactory(empty.get());
    auto target = innerOf({});
    e->copyTo(target.get(), 0, &in, &out);
    EXPECT_EQ(in, 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(target->writes, 0u);
}

TEST_F(ShrunkStreamTest, AKnownSizeCapsTheOutput) {
    auto inner = innerOf(packed);
    auto target = innerOf({});
    QzPtr<ShrunkExtractStream> x = ShrunkExtractStream::create(inner.get(), 1000);
    uint64_t out = 0;
    x->copyTo(target.get(), 0, nullptr, &out);
    EXPECT_EQ(out, 1000u);
    EXPECT_EQ(target->data, Bytes(data.begin(), data.begin() + 1000));
}

TEST_F(ShrunkStreamTest, ReadStatAndClose) {
    auto inner = innerOf(packed);
    QzPtr<QzCompressStream> x = fromFactory(inner.get());
    char buffer[4];
    EXPECT_EQ(codeOf([&] { x->read(buffer, 4); }), QzErr::ReadOnWriteOnly);
    Qz_STREAM_STATE const bits = x->getStat(nullptr);
    EXPECT_EQ(bits & (Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_SEEK), 0u);
    EXPECT_NE(bits & Qz_STREAM_INPUT, 0u);
    EXPECT_NE(bits & Qz_STREAM_POSITION, 0u);
    x->close();
    EXPECT_EQ(codeOf([&] { x->getStat(nullptr); }), QzErr::NotOpen);
    EXPECT_EQ(codeOf([&] { x->copyTo(nullptr, 0, nullptr, nullptr); }), QzErr::NotOpen);
    EXPECT_EQ(codeOf([] { ShrunkExtractStream::create(nullptr); }), QzErr::InvalidArgument);
}

TEST_F(ShrunkStreamTest, FailuresBecomeTheirCodes) {
    struct Case {
        char const* name;
        Bytes input;
        unsigned throwOnRead;
        uint32_t throwCode;
        size_t targetCapacity;
        uint32_t expected;
    };
    size_t const all = SIZE_MAX;
    std::vector<Case> const cases = {
        {"unknown escape", pack({'A', 256, 3}), 0, 0, all, QzCodecErr::EngineRun},
        {"escape at the end", pack({'A', 'B', 256}), 0, 0, all, QzCodecErr::EngineRun},
        {"inner read fails", packed, 2, QzErr::FileUnclassified, all, QzErr::FileUnclassified},
        {"foreign exception", packed, 1, 0, all, QzCodecErr::ForeignException},
        {"target takes part", packed, 0, 0, 5000, QzErr::ShortWrite},
        {"target takes nothing", packed, 0, 0, 0, QzErr::ShortWrite},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto inner = innerOf(c.input);
        inner->readSteps = {1000};
        inner->throwOnRead = c.throwOnRead;
        inner->throwCode = c.throwCode;
        auto target = innerOf({});
        target->capacity = c.targetCapacity;
        QzPtr<QzCompressStream> x = fromFactory(inner.get());
        EXPECT_EQ(codeOf([&] { x->copyTo(target.get(), 0, nullptr, nullptr); }), c.expected);
        if (c.expected == QzErr::ShortWrite) {
            // Nothing more was asked of the target after its short write.
            EXPECT_EQ(target->writes, c.targetCapacity / 239 + 1);
        }
    }
}

}  // namespace
