// The LHA / ARJ decoder: what the format encodes comes back for every window
// shape and for ARJ method 4, in whole windows; damaged tables, matches
// beyond the window and data that end before their size are refused rather
// than decoded into something.
#include "codec/LHarc.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/LzhTestSupport.h"

namespace {

using codectest::Bytes;
using lzhtest::BitWriter;

struct Melted {
    int32_t result = -1;
    codectest::RunSink sink;
};

Melted melt(LzhWindowShape const& shape, Bytes const& input, uint64_t size, size_t step = 1 << 20) {
    codectest::WholeRun run{{input, step}, {}};
    LHarc decoder;
    Melted r;
    r.result = decoder.meltStream(shape, size, codectest::WholeRun::read,
                                  codectest::WholeRun::write, &run);
    r.sink = std::move(run.sink);
    return r;
}

Melted meltFast(Bytes const& input, uint64_t size, size_t step = 1 << 20) {
    codectest::WholeRun run{{input, step}, {}};
    LHarc decoder;
    Melted r;
    r.result =
        decoder.meltArjFast(size, codectest::WholeRun::read, codectest::WholeRun::write, &run);
    r.sink = std::move(run.sink);
    return r;
}

struct Shape {
    char const* name;
    LzhWindowShape shape;
};
Shape const kShapes[] = {
    {"lh4", *qzLhaShape('4')}, {"lh5", *qzLhaShape('5')}, {"lh6", *qzLhaShape('6')},
    {"lh7", *qzLhaShape('7')}, {"arj", kArjShape},
};

class LHarcShapes : public testing::TestWithParam<Shape> {};

TEST_P(LHarcShapes, DecodesWhatTheFormatEncodesInWholeWindows) {
    LzhWindowShape const& shape = GetParam().shape;
    Bytes const data = codectest::makeMix(200000, 7);
    Bytes const packed = lzhtest::encode(data, shape);
    for (size_t step : {size_t{1} << 20, size_t{1}, size_t{13}}) {
        SCOPED_TRACE(step);
        Melted const r = melt(shape, packed, data.size(), step);
        ASSERT_EQ(r.result, Qz_LZH_OK);
        EXPECT_TRUE(r.sink.bytes == data);
        for (size_t i = 0; i + 1 < r.sink.runs.size(); ++i)
            EXPECT_EQ(r.sink.runs[i], shape.dictSize);
    }
}

TEST_P(LHarcShapes, DataCutShortAreRefusedNotPaddedWithZeros) {
    LzhWindowShape const& shape = GetParam().shape;
    Bytes const data = codectest::makeMix(50000, 8);
    Bytes packed = lzhtest::encode(data, shape);
    packed.resize(packed.size() * 2 / 3);
    EXPECT_EQ(melt(shape, packed, data.size()).result, Qz_LZH_INPUT_ENDED);
    // Declaring more than the data hold is the same.
    Bytes const whole = lzhtest::encode(data, shape);
    EXPECT_EQ(melt(shape, whole, data.size() + 5000).result, Qz_LZH_INPUT_ENDED);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LHarcShapes, testing::ValuesIn(kShapes),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(LHarc, Lh5OutputLeavesInBlocksOfTheWindowAndASizeOfZeroWritesNothing) {
    Bytes const data = codectest::makeMix(20000, 9);
    Melted const r = melt(*qzLhaShape('5'), lzhtest::encode(data, *qzLhaShape('5')), data.size());
    ASSERT_EQ(r.result, Qz_LZH_OK);
    EXPECT_EQ(r.sink.runs, (std::vector<uint32_t>{8192, 8192, 3616}));
    EXPECT_TRUE(r.sink.bytes == data);
    Melted const none = melt(*qzLhaShape('5'), Bytes{}, 0);
    EXPECT_EQ(none.result, Qz_LZH_OK);
    EXPECT_TRUE(none.sink.runs.empty());
}

// A block header with one-symbol codes: no code bits per symbol, only the
// position's extra bits.
void oneSymbolBlock(BitWriter& w, uint32_t count, uint32_t literalOrLength, uint32_t position,
                    std::vector<uint32_t> const& extra, LzhWindowShape const& shape) {
    w.put(count, 16);
    w.put(0, 5);
    w.put(0, 5);  // the code-length code: one symbol
    w.put(0, 9);
    w.put(literalOrLength, 9);
    w.put(0, shape.posBits);
    w.put(position, shape.posBits);
    for (uint32_t bits : extra)
        w.put(bits, position - 1);
}

Bytes oneSymbolBlock(uint32_t count, uint32_t literalOrLength, uint32_t position,
                     std::vector<uint32_t> const& extra, LzhWindowShape const& shape) {
    BitWriter w;
    oneSymbolBlock(w, count, literalOrLength, position, extra, shape);
    return w.finish();
}

TEST(LHarc, OneSymbolCodesTakeNoCodeBitsButThePositionsExtraBits) {
    LzhWindowShape const& shape = *qzLhaShape('6');
    // 'A' ten times, then a second block of two matches of 3 bytes at
    // distance 1 (position symbol 0).
    BitWriter w;
    oneSymbolBlock(w, 10, 'A', 0, {}, shape);
    oneSymbolBlock(w, 2, 256, 0, {}, shape);
    Melted const r = melt(shape, w.finish(), 16);
    ASSERT_EQ(r.result, Qz_LZH_OK);
    EXPECT_EQ(std::string(r.sink.bytes.begin(), r.sink.bytes.end()), std::string(16, 'A'));

    // Position symbol 3: 4 + its 2 extra bits back, read per match.
    BitWriter t;
    oneSymbolBlock(t, 5, 'x', 0, {}, shape);
    oneSymbolBlock(t, 1, 257, 3, {0}, shape);
    Melted const far = melt(shape, t.finish(), 9);
    ASSERT_EQ(far.result, Qz_LZH_OK);
    EXPECT_EQ(std::string(far.sink.bytes.begin(), far.sink.bytes.end()), std::string(9, 'x'));
}

TEST(LHarc, DamagedTablesAreRefused) {
    LzhWindowShape const& lh5 = *qzLhaShape('5');
    struct Case {
        char const* name;
        LzhWindowShape shape;
        Bytes input;
    };
    BitWriter count511;
    count511.put(1, 16);
    count511.put(0, 5);
    count511.put(0, 5);
    count511.put(511, 9);
    BitWriter farLiteral;  // a one-symbol literal/length code outside its 510 symbols
    farLiteral.put(1, 16);
    farLiteral.put(0, 5);
    farLiteral.put(0, 5);
    farLiteral.put(0, 9);
    farLiteral.put(510, 9);
    BitWriter farLength;  // a one-symbol code-length code outside its 19
    farLength.put(1, 16);
    farLength.put(0, 5);
    farLength.put(25, 5);
    // -lh4- with 14 position lengths: the 14th is read and dropped, so a
    // code complete over 14 is incomplete over the 13 the method has.
    auto lh4Positions = [](bool fourteenthUsed) {
        BitWriter w;
        w.put(1, 16);
        w.put(0, 5);
        w.put(0, 5);
        w.put(0, 9);
        w.put('a', 9);
        w.put(14, 4);
        std::vector<uint8_t> lengths = lzhtest::completeLengths(fourteenthUsed ? 14 : 13);
        if (!fourteenthUsed) lengths.push_back(0);
        for (uint8_t l : lengths)
            lzhtest::putPtLength(w, l);
        return w.finish();
    };
    // Lengths above 16 in the code-length code.
    BitWriter tooLong;
    tooLong.put(1, 16);
    tooLong.put(2, 5);
    lzhtest::putPtLength(tooLong, 17);
    lzhtest::putPtLength(tooLong, 1);
    Case const cases[] = {
        {"count511", lh5, count511.finish()},
        {"farLiteral", lh5, farLiteral.finish()},
        {"farLength", lh5, farLength.finish()},
        {"lh4FourteenthNotZero", *qzLhaShape('4'), lh4Positions(true)},
        {"tooLong", lh5, tooLong.finish()},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(melt(c.shape, c.input, 1).result, Qz_LZH_BAD_TABLE);
    }
    Melted const fine = melt(*qzLhaShape('4'), lh4Positions(false), 1);
    EXPECT_EQ(fine.result, Qz_LZH_OK);
    EXPECT_EQ(fine.sink.bytes, Bytes{'a'});
}

TEST(LHarc, ArjMatchesBeyondTheWindowAreRefused) {
    // Position symbol 16: distances from 32769 on, beyond the 26624 bytes.
    Bytes const far = oneSymbolBlock(1, 256, 16, {0}, kArjShape);
    EXPECT_EQ(melt(kArjShape, far, 3).result, Qz_LZH_BAD_DISTANCE);
    // The same distance fits -lh7-'s window.
    EXPECT_EQ(melt(*qzLhaShape('7'), oneSymbolBlock(1, 256, 16, {0}, *qzLhaShape('7')), 3).result,
              Qz_LZH_OK);
}

TEST(LHarc, OutputStopsAtTheSizeEvenInsideAMatch) {
    LzhWindowShape const& shape = *qzLhaShape('5');
    BitWriter w;
    oneSymbolBlock(w, 1, 'z', 0, {}, shape);
    oneSymbolBlock(w, 1, 509, 0, {}, shape);  // a match of 256 bytes
    Melted const r = melt(shape, w.finish(), 100);
    ASSERT_EQ(r.result, Qz_LZH_OK);
    EXPECT_EQ(r.sink.bytes, Bytes(100, 'z'));
}

TEST(LHarc, ArjMethodFourDecodesWhatItEncodes) {
    Bytes const data = codectest::makeMix(120000, 11);
    Bytes const packed = lzhtest::encodeArjFast(data);
    for (size_t step : {size_t{1} << 20, size_t{3}}) {
        Melted const r = meltFast(packed, data.size(), step);
        ASSERT_EQ(r.result, Qz_LZH_OK);
        EXPECT_TRUE(r.sink.bytes == data);
    }
    Bytes cut = packed;
    cut.resize(cut.size() / 2);
    EXPECT_EQ(meltFast(cut, data.size()).result, Qz_LZH_INPUT_ENDED);
}

TEST(LHarc, ArjMethodFourLongestMatchIs256Bytes) {
    // A literal, then length value 254 (seven 1-bits and seven more) at
    // distance 1.
    BitWriter w;
    w.put(0, 1);
    w.put('q', 8);
    w.put(0x7F, 7);
    w.put(0x7F, 7);
    w.put(0, 1);
    w.put(0, 9);
    Melted const r = meltFast(w.finish(), 257);
    ASSERT_EQ(r.result, Qz_LZH_OK);
    EXPECT_EQ(r.sink.bytes, Bytes(257, 'q'));
}

TEST(LHarc, RefusesBadArguments) {
    LHarc decoder;
    EXPECT_EQ(decoder.meltStream(kArjShape, 1, nullptr, nullptr, nullptr), Qz_LZH_BAD_ARGUMENT);
    EXPECT_EQ(decoder.meltStream({0, 14, 4}, 1, codectest::StepSource::read, nullptr, nullptr),
              Qz_LZH_BAD_ARGUMENT);
    EXPECT_EQ(qzLhaShape('3'), nullptr);
    EXPECT_EQ(qzLhaShape('8'), nullptr);
}

}  // namespace
