// The PPMd streams of ZIP method 98: the header word, level and memory
// mapping, the factory, the header checks, the size cap, restoration
// methods in the header, refused operations and failures of the streams
// around them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/CompressErrors.h"
#include "codec/CompressStream.h"
#include "codec/PpmdCompressStream.h"
#include "codec/PpmdEngine.h"
#include "codec/PpmdExtractStream.h"
#include "foundation/object/QzException.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/PpmdTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::makeMix;
using codectest::TestSession;
using codectest::TestStream;

QzPtr<TestStream> memory(Bytes initial = {}) {
    return QzPtr<TestStream>(new TestStream(std::move(initial)));
}

// Gives the code of the QzException thrown by the call, or 0 when it returns normally, so a
// refusal that fails to happen shows up as 0 against the wanted code.
uint32_t codeOf(auto&& call) {
    try {
        call();
    } catch (QzException const& e) {
        return e.code;
    }
    return 0;
}

// Works on a fresh stream, so the counts handed back by the single copyFrom call and the totals
// kept by the stream must both match the real sizes.
Bytes compress(Bytes const& data, uint16_t level, uint16_t options) {
    QzPtr<TestStream> out = memory();
    QzPtr<TestStream> in = memory(data);
    QzPtr<PPMdCompressStream> stream = PPMdCompressStream::create(out.get(), level, options);
    uint64_t bytesIn = 0, bytesOut = 0;
    stream->copyFrom(in.get(), 0, &bytesIn, &bytesOut);
    EXPECT_EQ(bytesIn, data.size());
    EXPECT_EQ(bytesOut, out->data.size());
    EXPECT_EQ(stream->getNormalBytes(), data.size());
    EXPECT_EQ(stream->getCompressBytes(), out->data.size());
    return out->data;
}

// Zero means different things in the two limits: a count of 0 lets copyTo run to the end marker,
// whereas a size of 0 given to create allows no output at all.
Bytes expand(Bytes const& packed, uint64_t size = PPMdExtractStream::kUnknownSize,
             uint64_t count = 0) {
    QzPtr<TestStream> in = memory(packed);
    QzPtr<TestStream> out = memory();
    QzPtr<PPMdExtractStream> stream = PPMdExtractStream::create(in.get(), size);
    uint64_t bytesIn = 0, bytesOut = 0;
    stream->copyTo(out.get(), count, &bytesIn, &bytesOut);
    // Less or equal, because a limit can end the run before the packed data is used up.
    EXPECT_LE(bytesIn, packed.size());
    EXPECT_EQ(bytesOut, out->data.size());
    return out->data;
}

uint32_t expandCode(Bytes const& packed) {
    return codeOf([&] { expand(packed); });
}

// Method 98 data made by the engine directly, with any header word.
Bytes withHeader(uint16_t word, Bytes const& data, int order, unsigned mib, int method) {
    // The word goes in low byte first and is not compared with order, mib and method, so a test
    // can pair coded data with a word that contradicts it.
    Bytes out = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    Bytes const coded = ppmdtest::encode(data, order, mib, method);
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

TEST(PpmdStreams, EmptySourceIsHeaderAndEndMarker) {
    // Order 6 is stored as 5 and 16 MiB as 15, so the header is 5 + 15 * 16 = 0xF5 with a high
    // byte of 0. The other five bytes are what the engine writes for empty input.
    EXPECT_EQ(compress({}, 6, 16), (Bytes{0xF5, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00}));
    QzPtr<TestStream> in = memory(compress({}, 6, 16));
    QzPtr<TestStream> out = memory();
    QzPtr<PPMdExtractStream> stream = PPMdExtractStream::create(in.get());
    uint64_t bytesIn = 1, bytesOut = 1;
    stream->copyTo(out.get(), 0, &bytesIn, &bytesOut);
    EXPECT_EQ(bytesIn, 7u);
    EXPECT_EQ(bytesOut, 0u);
    EXPECT_TRUE(out->data.empty());
    EXPECT_EQ(stream->modelOrder(), 6u);
    EXPECT_EQ(stream->memorySize(), 16u);
}

struct HeaderCase {
    uint16_t level;
    uint16_t options;
    uint8_t first;
    uint8_t second;
};

class PpmdHeader : public testing::TestWithParam<HeaderCase> {};

// expand is given no level or options, so the decoder has to rebuild the model from the header
// alone, using the clamped values and not the requested ones.
TEST_P(PpmdHeader, LevelAndOptionsBecomeOrderAndMemory) {
    HeaderCase const c = GetParam();
    Bytes const data = makeMix(20000, c.level + c.options);
    Bytes const packed = compress(data, c.level, c.options);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], c.first);
    EXPECT_EQ(packed[1], c.second);
    EXPECT_EQ(expand(packed), data);
}

// The word holds order - 1 in bits 0 to 3 and MiB - 1 in bits 4 to 11. Level 40 is cut to order 16
// and 3 MiB is stored as 2, which makes 15 + 2 * 16 = 0x2F. Level 8 with 300 is cut to 256 MiB: 7
// + 255 * 16 = 0x0FF7, stored as F7 0F.
INSTANTIATE_TEST_SUITE_P(Mapping, PpmdHeader,
                         testing::Values(HeaderCase{16, 256, 0xFF, 0x0F},
                                         HeaderCase{6, 16, 0xF5, 0x00},
                                         HeaderCase{0, 1, 0x01, 0x00},   // order 2
                                         HeaderCase{1, 2, 0x11, 0x00},   // order 2
                                         HeaderCase{40, 3, 0x2F, 0x00},  // order 16
                                         HeaderCase{8, 0, 0xF7, 0x00},   // 16 MiB
                                         HeaderCase{8, 300, 0xF7, 0x0F}  // 256 MiB
                                         ));

TEST(PpmdStreams, FactoryServesMethod98BothWays) {
    Bytes const data = makeMix(300000, 1);
    QzPtr<TestSession> session(new TestSession);
    QzPtr<TestStream> packed = memory();
    QzPtr<QzCompressStream> c = CompressStream::create(
        packed.get(), true, QzCodecSetup{.id = Qz_COMPRESS_PPMD, .level = 8, .options = 4});
    auto* copyFrom = qzQuery<QzCompressStreamCopyFrom>(c);
    ASSERT_NE(copyFrom, nullptr);
    QzPtr<TestStream> source = memory(data);
    // The size does not limit what is read.
    copyFrom->copyFrom(source.get(), 10, nullptr, nullptr);
    EXPECT_EQ(c->getNormalBytes(), data.size());
    EXPECT_GT(c->getCompressRatio(), 0.0);
    EXPECT_EQ(c->getCompressMethodID(), Qz_COMPRESS_PPMD);

    QzPtr<TestStream> in = memory(packed->data);
    // No level or options are needed to extract; order 8 and 4 MiB are read from the packed data.
    QzPtr<QzCompressStream> x =
        CompressStream::create(in.get(), false, QzCodecSetup{.id = Qz_COMPRESS_PPMD});
    QzPtr<TestStream> out = memory();
    x->copyTo(out.get(), 0, nullptr, nullptr);
    EXPECT_EQ(out->data, data);
    EXPECT_EQ(x->getCompressMethodID(), Qz_COMPRESS_PPMD);
    EXPECT_EQ(x->getInterface(QzIid::CompressStreamCopyFrom), nullptr);
    EXPECT_EQ(x->getInterface(QzIid::PPMdExtractStreamClass), x.get());
    EXPECT_NE(c->getInterface(QzIid::PPMdCompressStreamClass), nullptr);
}

TEST(PpmdStreams, TwoCallsAppendTwoStreams) {
    Bytes const a = makeMix(5000, 2), b = makeMix(7000, 3);
    QzPtr<TestStream> out = memory();
    QzPtr<PPMdCompressStream> stream = PPMdCompressStream::create(out.get(), 6, 2);
    QzPtr<TestStream> sa = memory(a), sb = memory(b);
    uint64_t firstSize = 0;
    stream->copyFrom(sa.get(), 0, nullptr, &firstSize);
    stream->copyFrom(sb.get(), 0, nullptr, nullptr);
    // The count from the first call marks where the second stream begins, as the output has no
    // separator. Each part is expanded on its own, so the second needs its own header and a model
    // started afresh.
    Bytes const first(out->data.begin(), out->data.begin() + static_cast<long>(firstSize));
    Bytes const second(out->data.begin() + static_cast<long>(firstSize), out->data.end());
    EXPECT_EQ(expand(first), a);
    EXPECT_EQ(expand(second), b);
}

// 7-Zip writes the cut-off method at its higher levels; restart and
// cut-off decode as written, anything else is refused.
TEST(PpmdStreams, HonoursTheRestorationMethodOfTheHeader) {
    // Three million bytes against a 1 MiB pool make the model run out of memory, which is when the
    // restoration method starts to matter. Data that fits the pool would not tell the methods
    // apart.
    Bytes const data = makeMix(3000000, 4);
    uint16_t const word = PPMdCompressStream::headerWord(12, 1, kPpmdCutOff);
    EXPECT_EQ(expand(withHeader(word, data, 12, 1, kPpmdCutOff)), data);
    // The method sits in the top four bits, above the twelve used for order and memory, so 15 is
    // the largest it can be. The payload is coded the same way each time, which leaves the word as
    // the one thing that varies.
    for (unsigned method : {2u, 3u, 15u}) {
        EXPECT_EQ(expandCode(withHeader(PPMdCompressStream::headerWord(6, 1, method), {1, 2, 3}, 6,
                                        1, kPpmdFreeze)),
                  QzCodecErr::EngineStart)
            << method;
    }
}

TEST(PpmdStreams, RefusesShortAndImpossibleHeaders) {
    EXPECT_EQ(expandCode({}), QzCodecErr::DataEnded);
    EXPECT_EQ(expandCode({0xF5}), QzCodecErr::DataEnded);
    // Order 1.
    EXPECT_EQ(expandCode({0xF0, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00}), QzCodecErr::EngineStart);
    // A failed header leaves the counters as they were.
    QzPtr<TestStream> in = memory({0x01});
    QzPtr<PPMdExtractStream> stream = PPMdExtractStream::create(in.get());
    // A value that no run over this one-byte input could give, so finding it afterwards shows that
    // the failing call left the caller's counter alone.
    uint64_t bytesIn = 77;
    QzPtr<TestStream> out = memory();
    EXPECT_EQ(codeOf([&] { stream->copyTo(out.get(), 0, &bytesIn, nullptr); }),
              QzCodecErr::DataEnded);
    EXPECT_EQ(bytesIn, 77u);
    EXPECT_EQ(stream->getCompressBytes(), 0u);
}

// The cap of create (the entry's size) and of copyTo: a bomb is cut off.
TEST(PpmdStreams, StopsAtTheSizeAsked) {
    Bytes const data(5000000, 'z');
    Bytes const packed = compress(data, 6, 1);
    EXPECT_LT(packed.size(), 2000u);
    EXPECT_EQ(expand(packed, 1000).size(), 1000u);
    EXPECT_EQ(expand(packed, PPMdExtractStream::kUnknownSize, 4096).size(), 4096u);
    // With both limits given, the smaller one wins.
    EXPECT_EQ(expand(packed, 100, 4096).size(), 100u);
    EXPECT_EQ(expand(packed, 0).size(), 0u);
    // A size above the real length is no error: the end marker comes first and all 5000000 bytes
    // are delivered.
    EXPECT_EQ(expand(packed, data.size() + 1), data);
}

TEST(PpmdStreams, RefusedOperations) {
    QzPtr<TestStream> inner = memory(compress(Bytes{1, 2, 3}, 6, 1));
    QzPtr<PPMdCompressStream> c = PPMdCompressStream::create(memory().get(), 6, 1);
    QzPtr<PPMdExtractStream> x = PPMdExtractStream::create(inner.get());
    // write and read refused as for every method: CodecStreamsTest.
    EXPECT_EQ(codeOf([&] { c->copyFrom(nullptr, 0, nullptr, nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { x->copyTo(nullptr, 0, nullptr, nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([] { PPMdCompressStream::create(nullptr, 6, 1); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([] { PPMdExtractStream::create(nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(x->getStat(nullptr) & Qz_STREAM_SEEK, 0u);
    // After close both streams refuse work with the same code as for a null argument. The stream
    // passed below is a real one, so the code must come from the closed state.
    x->close();
    c->close();
    QzPtr<TestStream> out = memory();
    EXPECT_EQ(codeOf([&] { x->copyTo(out.get(), 0, nullptr, nullptr); }), QzErr::InvalidArgument);
    EXPECT_EQ(codeOf([&] { c->copyFrom(out.get(), 0, nullptr, nullptr); }), QzErr::InvalidArgument);
}

// throwCode counts only when shortWrite is false. There 0 stands for an exception that is not a
// QzException and must arrive as ForeignException, while another code must arrive unchanged.
struct FailureCase {
    char const* name;
    bool compressing;
    bool onTarget;    // the target (or inner) side fails, else the source side
    bool shortWrite;  // a capacity instead of a throw
    uint32_t throwCode;
    uint32_t expected;
};

class PpmdFailure : public testing::TestWithParam<FailureCase> {};

// Failures around the engine come out as codes, the pool is freed (the
// sanitizer build checks for leaks) and the counters keep their values.
TEST_P(PpmdFailure, PassesTheFailureOn) {
    FailureCase const c = GetParam();
    // Large enough for several reads and writes of the 32 KiB buffers.
    Bytes const data = makeMix(1500000, 5);
    Bytes const packed = compress(data, 8, 2);
    // More than 98304 packed bytes fill at least four buffers, so a failure set for a later call
    // still has a call to hit on the packed side.
    ASSERT_GT(packed.size(), 3 * 32768u);
    QzPtr<TestStream> source = memory(c.compressing ? data : packed);
    QzPtr<TestStream> target = memory();
    TestStream& failing = c.onTarget ? *target : *source;
    if (c.shortWrite)
        failing.capacity = 1000;
    else
        (c.onTarget ? failing.throwOnWrite : failing.throwOnRead) = 2;
    failing.throwCode = c.throwCode;
    uint32_t code;
    if (c.compressing) {
        QzPtr<PPMdCompressStream> s = PPMdCompressStream::create(target.get(), 8, 2);
        // The exception is caught while the stream still exists, so its total can be read
        // afterwards. A failed call adds nothing to it, even when part of the data had already
        // gone through.
        code = codeOf([&] { s->copyFrom(source.get(), 0, nullptr, nullptr); });
        EXPECT_EQ(s->getNormalBytes(), 0u);
    } else {
        QzPtr<PPMdExtractStream> s = PPMdExtractStream::create(source.get());
        code = codeOf([&] { s->copyTo(target.get(), 0, nullptr, nullptr); });
        EXPECT_EQ(s->getNormalBytes(), 0u);
    }
    EXPECT_EQ(code, c.expected);
}

// GoogleTest makes these names part of the test names, so each must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, PpmdFailure,
    testing::Values(
        FailureCase{"CompressShortInner", true, true, true, 0, QzErr::ShortWrite},
        FailureCase{"CompressInnerThrows", true, true, false, QzErr::FileWrite, QzErr::FileWrite},
        FailureCase{"CompressSourceForeign", true, false, false, 0, QzCodecErr::ForeignException},
        FailureCase{"ExtractShortTarget", false, true, true, 0, QzErr::ShortWrite},
        FailureCase{"ExtractTargetThrows", false, true, false, QzErr::FileWrite, QzErr::FileWrite},
        FailureCase{"ExtractInnerForeign", false, false, false, 0, QzCodecErr::ForeignException}),
    [](testing::TestParamInfo<FailureCase> const& info) { return info.param.name; });

// Written piece by piece, the stream comes out as the whole-item call makes
// it from the same bytes, however the writes cut them; close ends it (an
// empty input too), and a failure of the inner stream stays until the reset.
TEST(PpmdStreams, WritesGiveTheBytesOfTheWholeItem) {
    Bytes const data = makeMix(600000, 12);
    struct Case {
        size_t size;
        uint16_t order;
        uint16_t memory;
        std::vector<size_t> cuts;
    };
    // The last case has no bytes to write, so its header (7 + 3 * 16 = 0x37, then 0) and the end
    // marker have to come from close alone.
    Case const cases[] = {
        {.size = 600000, .order = 6, .memory = 16, .cuts = {32768}},
        {.size = 600000, .order = 16, .memory = 1, .cuts = {1, 5000, 3}},
        {.size = 1, .order = 2, .memory = 2, .cuts = {1}},
        {.size = 0, .order = 8, .memory = 4, .cuts = {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.order << " " << c.memory);
        Bytes const part(data.begin(), data.begin() + static_cast<long>(c.size));
        Bytes const whole = compress(part, c.order, c.memory);
        QzPtr<TestStream> out = memory();
        QzPtr<PPMdCompressStream> stream = PPMdCompressStream::create(out.get(), c.order, c.memory);
        // Nothing else in the loop closes the stream, so the helper has to: without close the end
        // marker would be absent and the bytes would differ from the whole-item output.
        codectest::writeInCuts(*stream, part, c.cuts);
        EXPECT_EQ(out->data, whole);
        EXPECT_EQ(stream->getNormalBytes(), part.size());
        EXPECT_EQ(stream->getCompressBytes(), whole.size());
        EXPECT_EQ(expand(out->data), part);
    }
    // Room for 1000 bytes is too little for the output, so one of the twelve writes of 50000 bytes
    // fails; which one is not pinned down.
    QzPtr<TestStream> full = memory();
    full->capacity = 1000;
    QzPtr<PPMdCompressStream> failing = PPMdCompressStream::create(full.get(), 8, 2);
    EXPECT_EQ(codeOf([&] {
                  for (size_t at = 0; at < data.size(); at += 50000)
                      failing->write(data.data() + at, 50000);
              }),
              QzErr::ShortWrite);
    // The stream remembers the failure. A later small write and the close report ShortWrite again,
    // so a truncated output cannot pass for a finished one.
    EXPECT_EQ(codeOf([&] { failing->write(data.data(), 10); }), QzErr::ShortWrite);
    EXPECT_EQ(codeOf([&] { failing->close(); }), QzErr::ShortWrite);
}

}  // namespace
