// The Unix compress decoder and its extracting stream: round trips through a
// test encoder at every width, with and without block mode and clears; the
// header, width changes, group skipping, literals-only tables and the
// KwKwK case built code by code; damaged tables; and the stream's counts,
// cut-off, short writes and failures of the streams around it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/CompressErrors.h"
#include "codec/CompressLZW.h"
#include "codec/CompressLZWExtractStream.h"
#include "codec/CompressStream.h"
#include "foundation/object/QzException.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/UnixCompressTestSupport.h"
#include "tests/support/ErrorCodes.h"

namespace {

using codectest::Bytes;
using codectest::RunSink;
using codectest::StepSource;
using codectest::TestStream;
using lzwtest::CodeWriter;
using testsupport::throwsCode;

struct Decoded {
    int32_t status;
    RunSink sink;
    StepSource source;
};

Decoded decode(Bytes const& z, size_t step = 1 << 20) {
    Decoded d{0, {}, StepSource{z, step}};
    struct Both {
        Decoded* d;
        static unsigned int read(void* b, unsigned int n, void* c) {
            return StepSource::read(b, n, &static_cast<Both*>(c)->d->source);
        }
        static void write(void const* b, unsigned int n, void* c) {
            RunSink::write(b, n, &static_cast<Both*>(c)->d->sink);
        }
    } both{&d};
    d.status = zextract(Both::read, Both::write, &both, 0);
    return d;
}

Bytes bytesOf(std::string const& s) {
    return Bytes(s.begin(), s.end());
}

// Raw groups: width bytes each with up to 8 codes; a short last group
// carries only the bytes given by its code count.
Bytes groups(uint8_t flags, std::vector<std::pair<int, std::vector<int>>> const& list,
             bool cutLast = false) {
    Bytes out = {0x1F, 0x9D, flags};
    for (size_t g = 0; g < list.size(); ++g) {
        int const width = list[g].first;
        std::vector<int> const& codes = list[g].second;
        Bytes group(static_cast<size_t>(width), 0);
        for (size_t k = 0; k < codes.size(); ++k)
            for (int bit = 0; bit < width; ++bit)
                if (codes[k] >> bit & 1) {
                    size_t const at = k * width + bit;
                    group[at >> 3] = static_cast<uint8_t>(group[at >> 3] | 1 << (at & 7));
                }
        if (cutLast && g + 1 == list.size()) group.resize((codes.size() * width + 7) / 8);
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

// ---------------------------------------------------------------------------
// Round trips through the test encoder.

struct RoundTrip {
    int maxBits;
    bool blockMode;
    bool clears;
};

class UnixCompressRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(UnixCompressRoundTrip, DecodesWhatTheFormatEncodes) {
    RoundTrip const& p = GetParam();
    for (Bytes const& data : {codectest::makeMix(150000, 7), codectest::makeRandom(70000, 8),
                              Bytes(30000, 'z'), bytesOf("a")}) {
        Bytes const z = lzwtest::compress(data, p.maxBits, p.blockMode, p.clears);
        Decoded const d = decode(z);
        ASSERT_EQ(d.status, 0);
        EXPECT_TRUE(d.sink.bytes == data) << data.size();
        // Reads shorter than asked are filled up by the stream.
        EXPECT_TRUE(lzwtest::expand(z, 5) == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, UnixCompressRoundTrip,
                         testing::Values(RoundTrip{9, true, false}, RoundTrip{9, false, false},
                                         RoundTrip{10, true, true}, RoundTrip{12, true, true},
                                         RoundTrip{12, false, false}, RoundTrip{13, true, false},
                                         RoundTrip{16, true, false}, RoundTrip{16, false, false},
                                         RoundTrip{16, true, true}, RoundTrip{8, true, false},
                                         RoundTrip{3, false, false}));

// ---------------------------------------------------------------------------
// The decoder, code by code.

TEST(UnixCompressDecoder, HeaderOnlyGivesNothingAndNoWrite) {
    for (uint8_t flags : {0x90, 0x10, 0x89}) {
        Decoded const d = decode({0x1F, 0x9D, flags});
        EXPECT_EQ(d.status, 0);
        EXPECT_TRUE(d.sink.runs.empty());
    }
}

TEST(UnixCompressDecoder, RefusesBadHeaders) {
    for (Bytes const& z : {Bytes{0x1F, 0x9D}, Bytes{}, Bytes{0x1F, 0x8B, 0x90, 0x41, 0x00},
                           Bytes{0x1F, 0x9D, 0x91, 0x41, 0x00}, Bytes{0x1F, 0x9D, 0x9F, 0x41}}) {
        Decoded const d = decode(z);
        EXPECT_EQ(d.status, -1) << z.size();
        EXPECT_TRUE(d.sink.runs.empty());
    }
}

TEST(UnixCompressDecoder, CodesByMode) {
    struct Case {
        char const* name;
        uint8_t flags;
        std::vector<int> codes;
        std::string expected;
    } const cases[] = {
        // Without block mode 256 is the first entry, "AB".
        {"plain256", 0x10, {65, 66, 256}, "ABAB"},
        {"block257", 0x90, {65, 66, 257}, "ABAB"},
        // The code being defined: the previous string and its own first byte.
        {"kwkwk", 0x90, {65, 257}, "AAA"},
        {"kwkwkPlain", 0x10, {66, 65, 257}, "BAAA"},
        // In block mode even a first code of 256 is a literal zero byte.
        {"first256", 0x90, {256, 65}, std::string("\0A", 2)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded const d = decode(groups(c.flags, {{9, c.codes}}, true));
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(std::string(d.sink.bytes.begin(), d.sink.bytes.end()), c.expected);
    }
}

TEST(UnixCompressDecoder, ClearSkipsTheRestOfItsGroupAndStartsAt9Bits) {
    // Codes after the clear in its group are never read; the entry made for
    // the first code after it hides under 256, so 257 is the next one used.
    Bytes const z =
        groups(0x90, {{9, {65, 66, 257, 256, 511, 511, 511, 511}}, {9, {67, 68, 257}}}, true);
    Decoded const d = decode(z);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(std::string(d.sink.bytes.begin(), d.sink.bytes.end()), "ABABCDCD");
}

TEST(UnixCompressDecoder, WidthGrowsPast511WithANewGroup) {
    // 257 literal codes fill the table to 511 without block mode; the rest of
    // the 9-bit group they end in is skipped and 10-bit codes follow.
    std::vector<std::pair<int, std::vector<int>>> list;
    std::vector<int> codes;
    for (int k = 1; k <= 257; ++k)
        codes.push_back(k & 0xFF);
    for (size_t at = 0; at < codes.size(); at += 8)
        list.push_back({9, std::vector<int>(codes.begin() + at,
                                            codes.begin() + std::min(at + 8, codes.size()))});
    list.back().second.resize(8, 0x1FF);  // filler a decoder must not read
    list.push_back({10, {300, 65}});
    Decoded const d = decode(groups(0x10, list, true));
    ASSERT_EQ(d.status, 0);
    ASSERT_EQ(d.sink.bytes.size(), 257u + 2 + 1);
    // Entry 300 was made by the 46th code: the 45th code and its first byte.
    EXPECT_EQ(d.sink.bytes[257], 45);
    EXPECT_EQ(d.sink.bytes[258], 46);
}

TEST(UnixCompressDecoder, SmallWidthsMakeNoEntriesAndKeepNineBits) {
    // maxbits 8: 65536 literal codes stay 9 bits wide, and 65536 bytes leave
    // in exactly two full blocks.
    CodeWriter writer(8, true);
    Bytes expected;
    for (int i = 0; i < 65536; ++i) {
        writer.put(i * 7 & 0xFF);
        expected.push_back(static_cast<uint8_t>(i * 7));
    }
    EXPECT_EQ(writer.currentWidth(), 9);
    Bytes const z = writer.finish();
    EXPECT_EQ(z.size(), 3 + 65536 * 9 / 8);
    Decoded const d = decode(z);
    EXPECT_EQ(d.status, 0);
    EXPECT_TRUE(d.sink.bytes == expected);
    EXPECT_THAT(d.sink.runs, testing::ElementsAre(32768, 32768));
}

TEST(UnixCompressDecoder, MaxBitsNineMovesToTenBitsAndStays) {
    // A test encoder that knows no such rule would fail here: 9-bit data
    // whose table is full is read on at 10 bits.
    Bytes const data = codectest::makeMix(40000, 3);
    Decoded const d = decode(lzwtest::compress(data, 9, true));
    EXPECT_EQ(d.status, 0);
    EXPECT_TRUE(d.sink.bytes == data);
}

TEST(UnixCompressDecoder, InputEndingInsideAGroupEndsTheData) {
    Bytes z = lzwtest::compress(bytesOf("abcabcabcabcabcabcabc"), 16, true);
    Decoded const whole = decode(z);
    ASSERT_EQ(whole.status, 0);
    z.pop_back();
    Decoded const cut = decode(z);
    EXPECT_EQ(cut.status, 0);
    EXPECT_LT(cut.sink.bytes.size(), whole.sink.bytes.size());
    EXPECT_TRUE(std::equal(cut.sink.bytes.begin(), cut.sink.bytes.end(), whole.sink.bytes.begin()));
}

// With a width of 8 bits or less the table never grows, so the code of the
// next entry, read again and again, names an entry never made: whatever
// it decodes to, it stays inside the decoder's own memory.
TEST(UnixCompressDecoder, TheNextEntryOfATableThatCannotGrowIsDecodedSafely) {
    for (uint8_t const flags : {uint8_t{0x00}, uint8_t{0x08}, uint8_t{0x88}}) {
        SCOPED_TRACE(static_cast<int>(flags));
        Decoded const d = decode(groups(flags, {{9, {65, 256, 256, 256, 66}}}, true));
        EXPECT_EQ(d.status, 0);
        EXPECT_FALSE(d.sink.bytes.empty());
    }
    // A first code above 255 is taken as a literal; the next entry's code
    // after it names it as its prefix, an entry never made.
    Decoded const first = decode(groups(0x10, {{9, {277, 256, 256}}}, true));
    EXPECT_LE(first.sink.bytes.size(), 3u);
}

// A code beyond the next free entry names nothing: ncompress and gzip call
// such data corrupt (ncompress -b9 and -C write it), and so does the decoder.
TEST(UnixCompressDecoder, CodeBeyondTheNextEntryIsDamage) {
    for (uint8_t const flags : {uint8_t{0x90}, uint8_t{0x10}}) {
        Decoded const d = decode(groups(flags, {{9, {65, 66, 300}}}, true));
        EXPECT_EQ(d.status, -1);
    }
}

TEST(UnixCompressDecoder, LoopingTablesFailInsteadOfRunningForever) {
    // 257 before any entry makes entry 257 its own prefix; decoding it loops.
    Decoded const d = decode(groups(0x10, {{9, {65, 257, 66, 257}}}, true));
    EXPECT_EQ(d.status, -1);
}

// ---------------------------------------------------------------------------
// The stream.

QzPtr<TestStream> streamOf(Bytes data) {
    return QzPtr<TestStream>(new TestStream(std::move(data)));
}

TEST(CompressLZWExtractStream, IdentityAndRefusals) {
    QzPtr<TestStream> const source = streamOf({0x1F, 0x9D, 0x90});
    QzPtr<CompressLZWExtractStream> const s = CompressLZWExtractStream::create(source.get());
    EXPECT_EQ(s->getCompressMethodID(), Qz_COMPRESS_UNIX_COMPRESS);
    EXPECT_FALSE(s->isCompressing());
    uint8_t byte = 0;
    EXPECT_THAT([&] { s->read(&byte, 1); }, throwsCode(QzErr::ReadOnWriteOnly));
    Qz_STREAM_STATE const bits = s->getStat(nullptr);
    EXPECT_EQ(bits & (Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_SEEK), 0u);
    EXPECT_NE(bits & Qz_STREAM_INPUT, 0u);
    EXPECT_NE(bits & Qz_STREAM_POSITION, 0u);
    EXPECT_THAT([] { CompressLZWExtractStream::create(nullptr); },
                throwsCode(QzErr::InvalidArgument));
    s->close();
    EXPECT_THAT([&] { s->getStat(nullptr); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { s->copyTo(nullptr, ~uint64_t{0}, nullptr, nullptr); },
                throwsCode(QzErr::NotOpen));
}

TEST(CompressLZWExtractStream, FactoryHandsItOutForExtractionOnly) {
    QzPtr<codectest::TestSession> const session(new codectest::TestSession());
    Bytes const data = codectest::makeMix(20000, 5);
    QzPtr<TestStream> const source = streamOf(lzwtest::compress(data, 12, true));
    QzPtr<QzCompressStream> const s =
        CompressStream::create(source.get(), false, QzCodecSetup{.id = Qz_COMPRESS_UNIX_COMPRESS});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getCompressMethodID(), Qz_COMPRESS_UNIX_COMPRESS);
    QzPtr<TestStream> const target = streamOf({});
    s->copyTo(target.get(), ~uint64_t{0}, nullptr, nullptr);
    EXPECT_TRUE(target->data == data);
    EXPECT_THAT(
        [&] {
            CompressStream::create(source.get(), true,
                                   QzCodecSetup{.id = Qz_COMPRESS_UNIX_COMPRESS});
        },
        throwsCode(QzErr::InvalidArgument));
}

TEST(CompressLZWExtractStream, NullTargetDecodesAndCounts) {
    Bytes const data = codectest::makeMix(50000, 6);
    Bytes const z = lzwtest::compress(data, 14, true);
    QzPtr<TestStream> const source = streamOf(z);
    QzPtr<CompressLZWExtractStream> const s = CompressLZWExtractStream::create(source.get());
    uint64_t in = 0;
    uint64_t out = 0;
    s->copyTo(nullptr, ~uint64_t{0}, &in, &out);
    EXPECT_EQ(in, z.size());
    EXPECT_EQ(out, data.size());
    EXPECT_EQ(s->getNormalBytes(), data.size());
    EXPECT_EQ(s->tell(), data.size());
}

TEST(CompressLZWExtractStream, StopsAtTheCountAskedFor) {
    // A bomb of zeros is cut off where the caller stops, not decoded out.
    Bytes const data(3000000, 0);
    Bytes const z = lzwtest::compress(data, 16, true);
    for (uint64_t count : {uint64_t{1}, uint64_t{4096}, uint64_t{4097}, uint64_t{100000}}) {
        QzPtr<TestStream> const source = streamOf(z);
        QzPtr<TestStream> const target = streamOf({});
        QzPtr<CompressLZWExtractStream> const s = CompressLZWExtractStream::create(source.get());
        uint64_t in = 0;
        uint64_t out = 0;
        s->copyTo(target.get(), count, &in, &out);
        EXPECT_EQ(out, count);
        EXPECT_EQ(target->data.size(), count);
        EXPECT_LT(in, z.size());  // the rest of the input was not read
    }
}

TEST(CompressLZWExtractStream, ShortWritesOfTheTargetAre202) {
    Bytes const data = codectest::makeMix(20000, 9);
    Bytes const z = lzwtest::compress(data, 16, true);
    for (size_t capacity : {size_t{0}, size_t{100}, size_t{4096}, size_t{9000}}) {
        SCOPED_TRACE(capacity);
        QzPtr<TestStream> const source = streamOf(z);
        QzPtr<TestStream> const target = streamOf({});
        target->capacity = capacity;
        QzPtr<CompressLZWExtractStream> const s = CompressLZWExtractStream::create(source.get());
        EXPECT_THAT([&] { s->copyTo(target.get(), ~uint64_t{0}, nullptr, nullptr); },
                    throwsCode(QzErr::ShortWrite));
        EXPECT_EQ(s->getNormalBytes(), capacity);
    }
}

TEST(CompressLZWExtractStream, FailuresAroundItKeepTheirCodes) {
    Bytes const z = lzwtest::compress(codectest::makeMix(80000, 10), 16, true);
    struct Case {
        char const* name;
        unsigned throwOnRead;
        unsigned throwOnWrite;
        uint32_t throwCode;
        uint32_t expected;
    } const cases[] = {
        {"innerRead", 3, 0, QzErr::FileUnclassified, QzErr::FileUnclassified},
        {"innerForeign", 2, 0, 0, QzCodecErr::ForeignException},
        {"targetWrite", 0, 2, QzErr::OutOfSpace, QzErr::OutOfSpace},
        {"targetForeign", 0, 1, 0, QzCodecErr::ForeignException},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QzPtr<TestStream> const source = streamOf(z);
        QzPtr<TestStream> const target = streamOf({});
        source->throwOnRead = c.throwOnRead;
        target->throwOnWrite = c.throwOnWrite;
        (c.throwOnRead ? source : target)->throwCode = c.throwCode;
        QzPtr<CompressLZWExtractStream> const s = CompressLZWExtractStream::create(source.get());
        EXPECT_THAT([&] { s->copyTo(target.get(), ~uint64_t{0}, nullptr, nullptr); },
                    throwsCode(c.expected));
    }
}

TEST(CompressLZWExtractStream, BadDataIs404) {
    for (Bytes const& z :
         {Bytes{0x1F, 0x9D}, Bytes{0x1F, 0x8B, 0x08, 0x00}, Bytes{0x1F, 0x9D, 0x91, 0x00},
          groups(0x10, {{9, {65, 257, 66, 257}}})}) {
        QzPtr<TestStream> const source = streamOf(z);
        QzPtr<CompressLZWExtractStream> const s = CompressLZWExtractStream::create(source.get());
        EXPECT_THAT([&] { s->copyTo(nullptr, ~uint64_t{0}, nullptr, nullptr); },
                    throwsCode(QzCodecErr::CorruptData));
    }
}

}  // namespace
