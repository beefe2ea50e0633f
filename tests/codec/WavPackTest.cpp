// The WavPack extract stream: WavPack data packed here with libwavpack's own
// encoder (header and trailer wrappers, sample shapes, a huge header, no
// wrapper), delivered whole or in pieces of any count, capped at the item's
// size, and the failures: data that is no WavPack, short writes, inner
// streams that throw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/CompressErrors.h"
#include "codec/WavPackExtractStream.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TestEnvironment.h"

namespace {

using codectest::Bytes;
using codectest::Rng;
using codectest::TestStream;
using testsupport::codeOf;

QzPtr<TestStream> memory(Bytes initial = {}) {
    return QzPtr<TestStream>(new TestStream(std::move(initial)));
}

// What goes into the encoder and what must come out of the stream.
struct Packed {
    Bytes stored;    // the WavPack blocks
    Bytes expected;  // header wrapper, little-endian PCM, trailer wrapper
};

int collectBlock(void* id, void* data, int32_t count) {
    auto* out = static_cast<Bytes*>(id);
    auto const* p = static_cast<uint8_t const*>(data);
    out->insert(out->end(), p, p + count);
    return 1;
}

// Packs frames of channels x bits samples (values across the whole range,
// the extremes included) behind header and before trailer.
Packed pack(int bits, int channels, uint32_t frames, Bytes const& header, Bytes const& trailer,
            uint64_t seed = 1) {
    int const bytes = (bits + 7) / 8;
    Packed result;
    WavpackContext* wpc = WavpackOpenFileOutput(collectBlock, &result.stored, nullptr);
    if (!wpc) throw std::runtime_error("WavpackOpenFileOutput");
    WavpackConfig config{};
    config.bits_per_sample = bits;
    config.bytes_per_sample = bytes;
    config.num_channels = channels;
    config.sample_rate = 44100;
    config.channel_mask = channels == 1 ? 4 : (1 << channels) - 1;
    if (!WavpackSetConfiguration64(wpc, &config, frames, nullptr))
        throw std::runtime_error("WavpackSetConfiguration64");
    if (!header.empty())
        WavpackAddWrapper(wpc, const_cast<uint8_t*>(header.data()),
                          static_cast<uint32_t>(header.size()));
    if (!WavpackPackInit(wpc)) throw std::runtime_error("WavpackPackInit");

    int64_t const low = -(int64_t{1} << (bits - 1));
    int64_t const high = (int64_t{1} << (bits - 1)) - 1;
    Rng rng{seed};
    std::vector<int32_t> samples(size_t{frames} * channels);
    for (size_t i = 0; i < samples.size(); ++i) {
        int64_t v;
        if (i % 97 == 0)
            v = low;
        else if (i % 89 == 0)
            v = high;
        else if (i % 83 == 0)
            v = 0;
        else  // a wave with noise, so there is something to compress
            v = static_cast<int64_t>((i / channels) % 200) * (high / 400) +
                static_cast<int64_t>(rng.below(64)) - 32;
        samples[i] = static_cast<int32_t>(std::clamp(v, low, high));
    }
    if (!WavpackPackSamples(wpc, samples.data(), frames) || !WavpackFlushSamples(wpc))
        throw std::runtime_error("WavpackPackSamples");
    if (!trailer.empty()) {
        WavpackAddWrapper(wpc, const_cast<uint8_t*>(trailer.data()),
                          static_cast<uint32_t>(trailer.size()));
        WavpackFlushSamples(wpc);
    }
    WavpackCloseFile(wpc);

    // Given no header, the encoder stores one of its own making, which the
    // stream delivers like any other.
    result.expected = header;
    for (int32_t v : samples) {
        if (bytes == 1) {
            result.expected.push_back(static_cast<uint8_t>(v + 128));
            continue;
        }
        for (int b = 0; b < bytes; ++b)
            result.expected.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
    }
    result.expected.insert(result.expected.end(), trailer.begin(), trailer.end());
    return result;
}

// A wrapper of exactly size bytes: a RIFF-looking start, then filler.
Bytes wrapper(size_t size, char const* tag) {
    Bytes out(size, 0);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(i < 4 ? tag[i] : 'a' + i % 23);
    return out;
}

// Everything the stream delivers, count bytes per copyTo (the sizes cycled).
Bytes extractAll(Bytes const& stored, std::vector<uint64_t> counts = {~uint64_t{0}},
                 uint64_t itemSize = WavPackExtractStream::kUnknownSize) {
    QzPtr<TestStream> in = memory(stored);
    QzPtr<WavPackExtractStream> s = WavPackExtractStream::create(in.get(), itemSize);
    QzPtr<TestStream> out = memory();
    uint64_t totalRead = 0;
    for (size_t call = 0;; ++call) {
        uint64_t const count = counts[call % counts.size()];
        uint64_t bytesRead = 0, bytesWritten = 0;
        s->copyTo(out.get(), count, &bytesRead, &bytesWritten);
        totalRead += bytesRead;
        EXPECT_LE(bytesWritten, count);
        if (bytesWritten == 0) break;
    }
    EXPECT_EQ(totalRead, in->position);
    EXPECT_EQ(in->seeks, 0u);  // the decoder never seeks
    return out->data;
}

struct Shape {
    int bits;
    int channels;
    uint32_t frames;
};

class WavPackShapes : public testing::TestWithParam<Shape> {};

TEST_P(WavPackShapes, DeliverHeaderSamplesTrailer) {
    Shape const shape = GetParam();
    Packed const p = pack(shape.bits, shape.channels, shape.frames, wrapper(44, "RIFF"),
                          wrapper(30, "LIST"), shape.frames);
    EXPECT_EQ(extractAll(p.stored), p.expected);
    // In pieces that end anywhere: inside the header, inside a frame, right
    // after the samples; nothing repeated or lost, the order kept.
    EXPECT_EQ(extractAll(p.stored, {1, 7, 44, 4093, 65536}), p.expected);
    EXPECT_EQ(extractAll(p.stored, {p.expected.size() - 30}), p.expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, WavPackShapes,
                         testing::Values(Shape{8, 1, 5000}, Shape{8, 2, 3000}, Shape{16, 1, 44100},
                                         Shape{16, 2, 100000}, Shape{24, 2, 30000}, Shape{24, 1, 1},
                                         Shape{32, 2, 20000}, Shape{16, 6, 10000}),
                         [](auto const& info) {
                             return std::to_string(info.param.bits) + "bit" +
                                    std::to_string(info.param.channels) + "ch" +
                                    std::to_string(info.param.frames);
                         });

TEST(WavPackExtract, EightBitValuesBecomeUnsigned) {
    Packed const p = pack(8, 1, 1000, wrapper(44, "RIFF"), {});
    Bytes const out = extractAll(p.stored);
    ASSERT_EQ(out, p.expected);
    // Samples 0, 97, 89 and 83 of the pattern are -128, -128, 127 and 0.
    EXPECT_EQ(out[44 + 97], 0x00);
    EXPECT_EQ(out[44 + 89], 0xFF);
    EXPECT_EQ(out[44 + 83], 0x80);
}

TEST(WavPackExtract, EncoderMadeHeaderThenPcm) {
    Packed const p = pack(16, 2, 12345, {}, {});
    Bytes const out = extractAll(p.stored);
    size_t const pcm = 12345u * 4;
    ASSERT_GT(out.size(), pcm);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{'R', 'I', 'F', 'F'}));
    EXPECT_EQ(Bytes(out.end() - static_cast<ptrdiff_t>(pcm), out.end()), p.expected);
}

TEST(WavPackExtract, HugeHeaderComesInOnePiece) {
    Bytes const header = wrapper(300001, "RIFF");
    Packed const p = pack(16, 1, 2000, header, wrapper(10, "junk"));
    QzPtr<TestStream> in = memory(p.stored);
    QzPtr<WavPackExtractStream> s = WavPackExtractStream::create(in.get(), p.expected.size());
    QzPtr<TestStream> out = memory();
    uint64_t written = 0;
    s->copyTo(out.get(), header.size(), nullptr, &written);
    EXPECT_EQ(written, header.size());
    EXPECT_EQ(out->writes, 1u);
    s->copyTo(out.get(), ~uint64_t{0}, nullptr, &written);
    EXPECT_EQ(out->data, p.expected);
}

TEST(WavPackExtract, CountZeroOpensOnlyAndNullTargetCounts) {
    Packed const p = pack(16, 2, 5000, wrapper(44, "RIFF"), {});
    QzPtr<TestStream> in = memory(p.stored);
    QzPtr<WavPackExtractStream> s = WavPackExtractStream::create(in.get(), p.expected.size());
    uint64_t bytesRead = 0, bytesWritten = 7;
    s->copyTo(nullptr, 0, &bytesRead, &bytesWritten);
    EXPECT_EQ(bytesWritten, 0u);
    EXPECT_GT(bytesRead, 0u);
    EXPECT_EQ(bytesRead, in->position);
    s->copyTo(nullptr, ~uint64_t{0}, &bytesRead, &bytesWritten);
    EXPECT_EQ(bytesWritten, p.expected.size());
    s->copyTo(nullptr, ~uint64_t{0}, &bytesRead, &bytesWritten);
    EXPECT_EQ(bytesWritten, 0u);
}

TEST(WavPackExtract, OutputStopsAtTheItemSize) {
    Packed const p = pack(16, 2, 50000, wrapper(44, "RIFF"), wrapper(20, "LIST"));
    for (uint64_t size : {uint64_t{0}, uint64_t{10}, uint64_t{100000}, p.expected.size()}) {
        SCOPED_TRACE(size);
        Bytes const out = extractAll(p.stored, {~uint64_t{0}, 3}, size);
        EXPECT_EQ(out, Bytes(p.expected.begin(), p.expected.begin() + size));
    }
}

TEST(WavPackExtract, DataThatIsNoWavPackIs404WithText) {
    for (Bytes const& junk :
         {Bytes{}, Bytes(100, 0), codectest::makeRandom(50000, 3), wrapper(1000, "RIFF")}) {
        QzPtr<TestStream> in = memory(junk);
        QzPtr<WavPackExtractStream> s = WavPackExtractStream::create(in.get(), 1000);
        try {
            s->copyTo(nullptr, ~uint64_t{0}, nullptr, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (QzException const& e) {
            EXPECT_EQ(e.code, QzCodecErr::CorruptData);
            EXPECT_NE(std::wstring(e.getText()), L"");
        }
    }
}

TEST(WavPackExtract, DamagedDataEndsWithoutCrash) {
    Packed const p = pack(16, 2, 60000, wrapper(44, "RIFF"), wrapper(20, "LIST"));
    for (size_t keep : {size_t{32}, size_t{100}, p.stored.size() / 2, p.stored.size() - 1}) {
        SCOPED_TRACE(keep);
        Bytes const cut(p.stored.begin(), p.stored.begin() + keep);
        Bytes out;
        codeOf([&] { out = extractAll(cut); });
        EXPECT_LT(out.size(), p.expected.size() + 1);
    }
    Bytes flipped = p.stored;
    for (size_t i = 100; i < flipped.size(); i += 331)
        flipped[i] ^= 0x55;
    codeOf([&] { extractAll(flipped); });
}

TEST(WavPackExtract, ShortWritesAre202) {
    Packed const p = pack(16, 2, 30000, wrapper(44, "RIFF"), {});
    for (size_t capacity : {size_t{0}, size_t{10}, size_t{50000}}) {
        SCOPED_TRACE(capacity);
        QzPtr<TestStream> in = memory(p.stored);
        QzPtr<WavPackExtractStream> s = WavPackExtractStream::create(in.get(), p.expected.size());
        QzPtr<TestStream> out = memory();
        out->capacity = capacity;
        EXPECT_EQ(codeOf([&] { s->copyTo(out.get(), ~uint64_t{0}, nullptr, nullptr); }),
                  QzErr::ShortWrite);
        // The output has a hole: the stream stays failed.
        QzPtr<TestStream> roomy = memory();
        EXPECT_EQ(codeOf([&] { s->copyTo(roomy.get(), ~uint64_t{0}, nullptr, nullptr); }),
                  QzErr::ShortWrite);
    }
}

TEST(WavPackExtract, InnerFailuresPassOn) {
    Packed const p = pack(16, 2, 80000, wrapper(44, "RIFF"), {});
    ASSERT_GT(p.stored.size(), 40u * 4096);
    for (uint32_t code : {300u, 0u}) {
        SCOPED_TRACE(code);
        uint32_t const expected = code == 0 ? QzCodecErr::ForeignException : code;
        // While opening, the decoder's refusal is what is reported.
        QzPtr<TestStream> first = memory(p.stored);
        first->throwOnRead = 1;
        first->throwCode = code;
        QzPtr<WavPackExtractStream> s = WavPackExtractStream::create(first.get(), 1);
        EXPECT_EQ(codeOf([&] { s->copyTo(nullptr, ~uint64_t{0}, nullptr, nullptr); }),
                  QzCodecErr::CorruptData);
        // Later the inner stream's code comes out, and stays.
        QzPtr<TestStream> in = memory(p.stored);
        in->readSteps = {4096};
        in->throwOnRead = 30;
        in->throwCode = code;
        s = WavPackExtractStream::create(in.get(), p.expected.size());
        EXPECT_EQ(codeOf([&] { s->copyTo(nullptr, ~uint64_t{0}, nullptr, nullptr); }), expected);
        EXPECT_EQ(codeOf([&] { s->copyTo(nullptr, ~uint64_t{0}, nullptr, nullptr); }), expected);
    }
}

TEST(WavPackExtract, ShortInnerReadsStillDecode) {
    Packed const p = pack(24, 2, 20000, wrapper(44, "RIFF"), wrapper(12, "LIST"));
    QzPtr<TestStream> in = memory(p.stored);
    in->readSteps = {1, 5, 3000};
    QzPtr<WavPackExtractStream> s = WavPackExtractStream::create(in.get(), p.expected.size());
    QzPtr<TestStream> out = memory();
    s->copyTo(out.get(), ~uint64_t{0}, nullptr, nullptr);
    EXPECT_EQ(out->data, p.expected);
}

TEST(WavPackExtract, StreamFacts) {
    EXPECT_FALSE(WavPackExtractStream::create(nullptr, 0));
    Packed const p = pack(16, 1, 100, {}, {});
    QzPtr<TestStream> in = memory(p.stored);
    QzPtr<WavPackExtractStream> s = WavPackExtractStream::create(in.get(), 200);
    EXPECT_EQ(s->getCompressMethodID(), Qz_COMPRESS_WAVPACK);
    EXPECT_FALSE(s->isCompressing());
    EXPECT_EQ(s->getInterface(QzIid::WavPackExtractStreamClass), s.get());
    EXPECT_EQ(s->getInterface(QzIid::CompressStreamClass), static_cast<CompressStream*>(s.get()));
    Qz_STREAM_STATE const bits = s->getStat(nullptr);
    EXPECT_EQ(bits & (Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_SEEK), 0u);
    EXPECT_NE(bits & Qz_STREAM_INPUT, 0u);
    // read passes the stored bytes through, undecoded.
    uint8_t first[4] = {};
    EXPECT_EQ(s->read(first, 4), 4u);
    EXPECT_EQ(std::memcmp(first, "wvpk", 4), 0);
    s->close();
    EXPECT_EQ(codeOf([&] { s->getStat(nullptr); }), QzErr::NotOpen);
    EXPECT_EQ(codeOf([&] { s->copyTo(nullptr, 1, nullptr, nullptr); }), QzErr::NotOpen);
}

}  // namespace
