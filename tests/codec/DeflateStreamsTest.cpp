// The deflate and Deflate64 streams: round trips through the method factory
// in both variants of each direction; then, one row a variant (the block
// interface's whole-run and read-driven extractors and the streaming one, the
// block and the streaming compressor), zlib's output read back whole and a
// byte at a time, the input given back behind the data, short reads and
// short writes of the inner stream, corrupt data and failures that stay; and
// what one variant alone does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "codec/CompressErrors.h"
#include "codec/CompressStream.h"
#include "codec/DeflateCompressStream.h"
#include "codec/DeflateExtractStream.h"
#include "codec/StreamingDeflateStream.h"
#include "codec/VKTExtractStream.h"
#include "foundation/object/QzException.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::deflateBlock;
using codectest::ForeignFailure;
using codectest::kZlibConfigs;
using codectest::makeMix;
using codectest::makeRandom;
using codectest::readAll;
using codectest::TestSession;
using codectest::TestStream;
using codectest::ZlibConfig;
using codectest::zlibDeflate;
using testing::Field;
using testing::Throws;

auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

constexpr uint16_t kStreaming = 2;  // the options bit of the streaming variant
constexpr uint64_t kAll = ~uint64_t{0};

unsigned int engineType(Qz_COMPRESS_METHOD id) {
    return id == Qz_COMPRESS_DEFLATE ? 1u : 0u;
}

QzPtr<TestStream> memory(Bytes initial = {}) {
    return QzPtr<TestStream>(new TestStream(std::move(initial)));
}

// Writes data to stream in pieces of chunk bytes (0: one write), then closes it.
void writeAll(QzCompressStream& stream, Bytes const& data, size_t chunk) {
    if (chunk == 0) chunk = std::max<size_t>(data.size(), 1);
    for (size_t at = 0; at < data.size(); at += chunk) {
        auto const n = static_cast<uint32_t>(std::min(chunk, data.size() - at));
        ASSERT_EQ(stream.write(data.data() + at, n), n);
    }
    stream.close();
}

// The copy of an extract stream into a growing target.
Bytes copyAll(QzCompressStream& stream, uint64_t count = kAll) {
    QzPtr<TestStream> target = memory();
    uint64_t written = 0;
    stream.copyTo(target.get(), count, nullptr, &written);
    EXPECT_EQ(written, target->data.size());
    return target->data;
}

class SessionTest : public testing::Test {
  protected:
    QzPtr<TestSession> session{new TestSession};

    QzPtr<QzCompressStream> make(QzStream* inner, bool compress, Qz_COMPRESS_METHOD id,
                                 uint16_t level, uint16_t options) {
        return CompressStream::create(inner, compress,
                                      QzCodecSetup{.id = id, .level = level, .options = options});
    }
};

// ---------------------------------------------------------------------------
// Round trips through the factory: methods 8 and 9 at every level, the block
// and the streaming compressor, the whole-run and the read-driven extractor,
// the streaming extractor, with large and 1-byte writes and reads.

Bytes const& bigMix() {
    static Bytes const data = makeMix(2500000, 404);
    return data;
}

struct SizeCase {
    char const* name;
    size_t size;
    bool byteByByte;  // also 1-byte writes and reads
};
constexpr SizeCase kSizes[] = {
    {"empty", 0, true},
    {"1 byte", 1, true},
    {"299 bytes", 299, true},
    {"300 bytes", 300, true},
    {"114947 bytes", 114947, true},
    {"114948 bytes", 114948, true},
    {"2.5 MB mix", 2500000, false},
};

class FactoryRoundTripTest
    : public SessionTest,
      public testing::WithParamInterface<std::tuple<Qz_COMPRESS_METHOD, uint16_t>> {};

TEST_P(FactoryRoundTripTest, EveryVariantGivesTheEngineBytesAndReadsThemBack) {
    auto const [id, level] = GetParam();
    for (SizeCase const& c : kSizes) {
        SCOPED_TRACE(c.name);
        Bytes const data(bigMix().begin(), bigMix().begin() + static_cast<ptrdiff_t>(c.size));
        Bytes const expected = deflateBlock(data, level, engineType(id));
        std::vector<size_t> writeChunks = {0};
        if (c.byteByByte) writeChunks.push_back(1);
        for (uint16_t options : {uint16_t{0}, kStreaming}) {
            for (size_t chunk : writeChunks) {
                SCOPED_TRACE(testing::Message()
                             << "options " << options << ", writes of " << chunk);
                QzPtr<TestStream> out = memory();
                QzPtr<QzCompressStream> s = make(out.get(), true, id, level, options);
                writeAll(*s, data, chunk);
                EXPECT_EQ(s->getNormalBytes(), data.size());
                EXPECT_EQ(s->getCompressBytes(), out->data.size());
                // Both interfaces of the engine give the same bytes.
                ASSERT_TRUE(out->data == expected);
            }
        }

        std::vector<size_t> readChunks = {1 << 20};
        if (c.byteByByte) readChunks.push_back(1);
        for (size_t chunk : readChunks) {
            SCOPED_TRACE(testing::Message() << "reads of " << chunk);
            QzPtr<TestStream> in = memory(expected);
            QzPtr<QzCompressStream> driven = make(in.get(), false, id, 0, kStreaming);
            EXPECT_TRUE(readAll(*driven, chunk) == data);
            EXPECT_EQ(driven->getCompressBytes(), expected.size());
            EXPECT_EQ(driven->getNormalBytes(), data.size());

            QzPtr<TestStream> in2 = memory(expected);
            QzPtr<VKTExtractStream> streaming = VKTExtractStream::create(in2.get(), id, 0x8000);
            EXPECT_TRUE(readAll(*streaming, chunk) == data);
            EXPECT_EQ(streaming->getCompressBytes(), expected.size());
        }
        QzPtr<TestStream> in = memory(expected);
        QzPtr<QzCompressStream> whole = make(in.get(), false, id, 0, 0);
        uint64_t read = 0, written = 0;
        whole->copyTo(nullptr, 1, &read, &written);  // checked and dropped, whatever the size
        EXPECT_EQ(read, expected.size());
        EXPECT_EQ(written, data.size());
        ASSERT_EQ(whole->seek(0, Qz_SEEK_BEGIN, 0), 0u);
        EXPECT_TRUE(copyAll(*whole) == data);
        EXPECT_EQ(whole->getNormalBytes(), data.size());
    }
}

INSTANTIATE_TEST_SUITE_P(MethodsAndLevels, FactoryRoundTripTest,
                         testing::Combine(testing::Values(Qz_COMPRESS_DEFLATE,
                                                          Qz_COMPRESS_DEFLATE64),
                                          testing::Range(uint16_t{1}, uint16_t{10})),
                         [](auto const& info) {
                             return std::string(std::get<0>(info.param) == Qz_COMPRESS_DEFLATE
                                                    ? "Deflate"
                                                    : "Deflate64") +
                                    "Level" + std::to_string(std::get<1>(info.param));
                         });

TEST_F(SessionTest, FactoryPicksTheVariantByTheStreamingBit) {
    QzPtr<TestStream> inner = memory();
    for (Qz_COMPRESS_METHOD id : {Qz_COMPRESS_DEFLATE, Qz_COMPRESS_DEFLATE64}) {
        QzPtr<QzCompressStream> block = make(inner.get(), true, id, 5, 0);
        QzPtr<QzCompressStream> streaming = make(inner.get(), true, id, 5, kStreaming);
        EXPECT_NE(dynamic_cast<DeflateCompressStream*>(block.get()), nullptr);
        EXPECT_NE(dynamic_cast<StreamingDeflateStream*>(streaming.get()), nullptr);
        // The method id and direction of each: CodecStreamsTest.
        for (uint16_t options : {uint16_t{0}, kStreaming}) {
            QzPtr<QzCompressStream> x = make(inner.get(), false, id, 0, options);
            EXPECT_NE(dynamic_cast<DeflateExtractStream*>(x.get()), nullptr);
        }
    }
}

// The read-driven extractor copies at most what copyTo asks for; the other
// one inflates everything behind the inner position, whatever it is asked.
TEST_F(SessionTest, OnlyTheReadDrivenExtractorHonoursTheCopySize) {
    Bytes const data = makeMix(100000, 2);
    Bytes const packed = zlibDeflate(data);
    for (uint16_t options : {uint16_t{0}, kStreaming}) {
        SCOPED_TRACE(options);
        QzPtr<TestStream> inner = memory(packed);
        QzPtr<QzCompressStream> x = make(inner.get(), false, Qz_COMPRESS_DEFLATE, 0, options);
        Bytes const first = copyAll(*x, 1000);
        if (options == kStreaming) {
            EXPECT_TRUE(first == Bytes(data.begin(), data.begin() + 1000));
            EXPECT_TRUE(copyAll(*x) == Bytes(data.begin() + 1000, data.end()));
        } else {
            EXPECT_TRUE(first == data);
            // Nothing is left: the data has ended.
            EXPECT_TRUE(copyAll(*x).empty());
        }
    }
}

// After one read, the whole-run extractor too reads through read.
TEST(DeflateExtractStreamTest, CopyAfterAReadGoesThroughRead) {
    Bytes const data = makeMix(100000, 3);
    QzPtr<TestStream> inner = memory(zlibDeflate(data));
    QzPtr<DeflateExtractStream> x =
        DeflateExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE, false);
    uint8_t byte = 0;
    ASSERT_EQ(x->read(&byte, 1), 1u);
    EXPECT_EQ(byte, data[0]);
    EXPECT_TRUE(copyAll(*x, 500) == Bytes(data.begin() + 1, data.begin() + 501));
}

// Deflate data cut short is an error (a ZIP entry's data has its own end),
// unless the end of the input is the end of the data, as in an OpenPGP
// packet's body: then the bytes decoded before the cut are the data.
TEST(DeflateExtractStreamTest, ACutEndsTheDataOnlyWhereTheInputEndsIt) {
    Bytes const data = makeMix(100000, 4);
    Bytes packed = zlibDeflate(data);
    packed.pop_back();  // the final block's end code goes with its last byte
    struct Row {
        bool readDriven;
        bool endsWithInput;
        uint32_t code;  // 0: no error
    } const rows[] = {
        {.readDriven = true, .endsWithInput = false, .code = QzCodecErr::EngineRun},
        {.readDriven = false, .endsWithInput = false, .code = QzCodecErr::DataEnded},
        {.readDriven = false, .endsWithInput = true, .code = 0},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(testing::Message() << row.readDriven << row.endsWithInput);
        QzPtr<TestStream> inner = memory(packed);
        QzPtr<DeflateExtractStream> x = DeflateExtractStream::create(
            inner.get(), Qz_COMPRESS_DEFLATE, row.readDriven, row.endsWithInput);
        if (row.code != 0) {
            EXPECT_THAT([&] { copyAll(*x); }, throwsCode(row.code));
            continue;
        }
        Bytes const got = copyAll(*x);
        // At most the symbols of the last byte are lost: one match at most.
        EXPECT_GE(got.size() + 258, data.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
        EXPECT_TRUE(copyAll(*x).empty());
    }
}

// ---------------------------------------------------------------------------
// The three extractors: the block interface's whole run (copyTo) and its
// read-driven one, and the streaming one over the engine stream interface.

constexpr uint32_t kStreamingBuffer = 0x8000;

struct ExtractorRow {
    char const* name;
    QzPtr<CompressStream> (*create)(QzStream* inner, Qz_COMPRESS_METHOD id);
    bool reads;            // the data comes out of reads; else out of one copyTo
    bool countsReadAhead;  // what an inner stream that cannot seek gave past the data counts
    bool namesForeign;     // a foreign exception of the inner stream comes out named at once
    bool emptyIsNoData;    // an inner stream without a byte is empty data; else it is cut data
};

void PrintTo(ExtractorRow const& row, std::ostream* out) {
    *out << row.name;
}

ExtractorRow const kExtractors[] = {
    {"WholeRun",
     [](QzStream* inner, Qz_COMPRESS_METHOD id) -> QzPtr<CompressStream> {
         return DeflateExtractStream::create(inner, id, false);
     },
     false, true, true, true},
    {"ReadDriven",
     [](QzStream* inner, Qz_COMPRESS_METHOD id) -> QzPtr<CompressStream> {
         return DeflateExtractStream::create(inner, id, true);
     },
     true, true, true, true},
    {"Streaming",
     [](QzStream* inner, Qz_COMPRESS_METHOD id) -> QzPtr<CompressStream> {
         return VKTExtractStream::create(inner, id, kStreamingBuffer);
     },
     true, false, false, false},
};

class DeflateExtractors : public testing::TestWithParam<ExtractorRow> {
  protected:
    static QzPtr<CompressStream> open(QzStream* inner,
                                      Qz_COMPRESS_METHOD id = Qz_COMPRESS_DEFLATE) {
        return GetParam().create(inner, id);
    }
    // The whole data, in reads of chunk bytes or in the one run.
    static Bytes expand(CompressStream& x, size_t chunk) {
        return GetParam().reads ? readAll(x, chunk) : copyAll(x);
    }
};

INSTANTIATE_TEST_SUITE_P(Variants, DeflateExtractors, testing::ValuesIn(kExtractors),
                         [](testing::TestParamInfo<ExtractorRow> const& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// zlib's raw output, every level and strategy and a full flush, read whole
// (one run, one large read) and a byte at a time.

constexpr size_t kZlibSizes[] = {0, 1, 299, 300, 114947, 114948, 1500000};

class ZlibOutputTest : public testing::TestWithParam<std::tuple<ZlibConfig, size_t>> {
  protected:
    void SetUp() override {
        auto const [config, size] = GetParam();
        data.assign(bigMix().begin(), bigMix().begin() + static_cast<ptrdiff_t>(size));
        packed = zlibDeflate(data, config);
    }
    Bytes data;
    Bytes packed;
};

TEST_P(ZlibOutputTest, ReadsBackWholeAndByteByByte) {
    size_t const small = data.size() <= 114948 ? 1 : 4093;
    for (ExtractorRow const& row : kExtractors) {
        std::vector<size_t> chunks = {data.size() + 1};
        if (row.reads) chunks.push_back(small);
        for (size_t chunk : chunks) {
            SCOPED_TRACE(testing::Message() << row.name << " " << chunk);
            QzPtr<TestStream> source = memory(packed);
            QzPtr<CompressStream> x = row.create(source.get(), Qz_COMPRESS_DEFLATE);
            EXPECT_TRUE((row.reads ? readAll(*x, chunk) : copyAll(*x)) == data);
            EXPECT_EQ(x->getCompressBytes(), packed.size());
            EXPECT_EQ(x->getNormalBytes(), data.size());
            EXPECT_EQ(source->position, packed.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zlib, ZlibOutputTest,
                         testing::Combine(testing::ValuesIn(kZlibConfigs),
                                          testing::ValuesIn(kZlibSizes)),
                         [](auto const& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------
// The input read ahead past the data goes back to the inner stream, so the
// next reader starts on its first byte.

struct Framed {
    Bytes data;
    Bytes packed;
    Bytes trailer;
    Bytes whole;  // packed, then the trailer
};

Framed framed(Bytes data, Bytes packed, size_t trailerSize) {
    Framed f{std::move(data), std::move(packed), makeRandom(trailerSize, 9), {}};
    f.whole = f.packed;
    f.whole.insert(f.whole.end(), f.trailer.begin(), f.trailer.end());
    return f;
}

std::vector<Framed> const& framedCases() {
    static std::vector<Framed> const cases = [] {
        Bytes const text = makeMix(150000, 10);
        std::vector<Framed> c;
        c.push_back(framed(text, zlibDeflate(text), 70000));  // more trailer than one inner read
        c.push_back(framed(text, deflateBlock(text, 9, 1), 3));
        c.push_back(framed({}, zlibDeflate(Bytes{}), 100));
        c.push_back(framed(Bytes(1, 'z'), zlibDeflate(Bytes(1, 'z'), 0), 1));
        return c;
    }();
    return cases;
}

TEST_P(DeflateExtractors, ExtractionLeavesAMemoryStreamAtTheTrailer) {
    for (Framed const& f : framedCases()) {
        SCOPED_TRACE(testing::Message() << f.data.size() << " bytes, trailer " << f.trailer.size());
        Bytes block = f.whole;
        for (size_t chunk : {size_t{1}, size_t{999}, size_t{1} << 20}) {
            SCOPED_TRACE(chunk);
            QzPtr<QzStream> inner =
                qzCreateMemoryStream(block.data(), static_cast<uint32_t>(block.size()));
            QzPtr<CompressStream> x = open(inner.get());
            EXPECT_TRUE(expand(*x, chunk) == f.data);
            EXPECT_EQ(inner->tell(), f.packed.size());
            EXPECT_EQ(x->getCompressBytes(), f.packed.size());
            if (GetParam().reads) {
                // After the end reads give 0 and leave the inner stream alone.
                uint8_t byte = 0;
                EXPECT_EQ(x->read(&byte, 1), 0u);
                EXPECT_EQ(inner->tell(), f.packed.size());
            }
            uint8_t next = 0;
            ASSERT_EQ(inner->read(&next, 1), 1u);
            EXPECT_EQ(next, f.trailer[0]);
            if (!GetParam().reads) break;  // one run, whatever the chunk
        }
    }
}

// Two deflate streams back to back: the second reader finds its data.
TEST_P(DeflateExtractors, StreamsBackToBackReadOneAfterTheOther) {
    Bytes const first = makeMix(90000, 11), second = makeMix(50000, 12);
    Bytes block = zlibDeflate(first, 9);
    size_t const firstSize = block.size();
    Bytes const tail = deflateBlock(second, 3, 0);
    block.insert(block.end(), tail.begin(), tail.end());
    QzPtr<QzStream> inner = qzCreateMemoryStream(block.data(), static_cast<uint32_t>(block.size()));
    QzPtr<CompressStream> a = open(inner.get(), Qz_COMPRESS_DEFLATE);
    EXPECT_TRUE(expand(*a, 777) == first);
    EXPECT_EQ(inner->tell(), firstSize);
    QzPtr<CompressStream> b = open(inner.get(), Qz_COMPRESS_DEFLATE64);
    EXPECT_TRUE(expand(*b, 777) == second);
    EXPECT_EQ(inner->tell(), block.size());
}

// Without relative seeking nothing goes back, and nothing fails. The block
// interface counts the bytes taken from the inner stream, the streaming
// extractor those of the data alone.
TEST_P(DeflateExtractors, AnInnerStreamThatCannotSeekKeepsTheReadAhead) {
    Framed const& f = framedCases()[0];
    QzPtr<TestStream> inner = memory(f.whole);
    inner->seekable = false;
    QzPtr<CompressStream> x = open(inner.get());
    EXPECT_TRUE(expand(*x, 4096) == f.data);
    EXPECT_GT(inner->position, f.packed.size());
    EXPECT_EQ(x->getCompressBytes(),
              GetParam().countsReadAhead ? inner->position : f.packed.size());
    EXPECT_EQ(inner->seeks, 0u);
}

// ---------------------------------------------------------------------------
// Short reads of the inner stream (a pipe, a volume's end) are not its end.

TEST_P(DeflateExtractors, ShortInnerReadsAreNotTheEnd) {
    Framed const& f = framedCases()[0];
    for (std::vector<uint32_t> steps : {std::vector<uint32_t>{1},
                                        {1, 2, 3},
                                        {3},
                                        {3, 2},
                                        {kStreamingBuffer - 1},
                                        {kStreamingBuffer, 17}}) {
        SCOPED_TRACE(testing::Message() << steps[0] << " " << steps.size());
        QzPtr<TestStream> inner = memory(f.whole);
        inner->readSteps = steps;
        QzPtr<CompressStream> x = open(inner.get());
        EXPECT_TRUE(expand(*x, 5000) == f.data);
        // Short deliveries leave little read-ahead, and it goes back too.
        EXPECT_EQ(inner->position, f.packed.size());
        EXPECT_EQ(x->getCompressBytes(), f.packed.size());
    }
}

// ---------------------------------------------------------------------------
// The two compressors: the block interface's and the streaming one.

struct CompressorRow {
    char const* name;
    QzPtr<CompressStream> (*create)(QzStream* inner, Qz_COMPRESS_METHOD id, uint16_t level);
    bool flushEnds;             // flush ends the data; else it only writes what is made
    bool closeLetsGoOnFailure;  // a failing close still drops the inner stream
    bool passesForeign;         // a foreign exception of the inner stream comes out as it is
    uint32_t window;            // the inner stream gets whole windows of this size (0: any)
};

void PrintTo(CompressorRow const& row, std::ostream* out) {
    *out << row.name;
}

CompressorRow const kCompressors[] = {
    {"Block",
     [](QzStream* inner, Qz_COMPRESS_METHOD id, uint16_t level) -> QzPtr<CompressStream> {
         return DeflateCompressStream::create(inner, id, level);
     },
     true, true, false, 0},
    {"Streaming",
     [](QzStream* inner, Qz_COMPRESS_METHOD id, uint16_t level) -> QzPtr<CompressStream> {
         return StreamingDeflateStream::create(inner, id, level, 0, kStreamingBuffer);
     },
     false, false, true, kStreamingBuffer},
};

class DeflateCompressors : public testing::TestWithParam<CompressorRow> {
  protected:
    static QzPtr<CompressStream> open(QzStream* inner, Qz_COMPRESS_METHOD id, uint16_t level) {
        return GetParam().create(inner, id, level);
    }
};

INSTANTIATE_TEST_SUITE_P(Variants, DeflateCompressors, testing::ValuesIn(kCompressors),
                         [](testing::TestParamInfo<CompressorRow> const& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Compressing: the level rule, the empty data, flush and close.

TEST_P(DeflateCompressors, CreateTakesTheLevelRule) {
    Bytes const data = makeMix(200000, 13);
    struct Case {
        uint16_t asked;
        unsigned int used;
    } const cases[] = {{0, 5}, {1, 1}, {9, 9}, {10, 9}, {12, 9}, {0xFFFF, 9}};
    for (Qz_COMPRESS_METHOD id : {Qz_COMPRESS_DEFLATE, Qz_COMPRESS_DEFLATE64}) {
        for (Case const& c : cases) {
            QzPtr<TestStream> out = memory();
            QzPtr<CompressStream> s = open(out.get(), id, c.asked);
            writeAll(*s, data, 0);
            EXPECT_TRUE(out->data == deflateBlock(data, c.used, engineType(id)))
                << id << " " << c.asked;
        }
    }
}

TEST(DeflateCompressStreamTest, CreateRefusesOtherMethods) {
    QzPtr<TestStream> out = memory();
    for (Qz_COMPRESS_METHOD id : {Qz_COMPRESS_STORE, Qz_COMPRESS_VKT_IMPLODE, Qz_COMPRESS_BZIP2}) {
        EXPECT_THAT([&] { DeflateCompressStream::create(out.get(), id, 5); },
                    throwsCode(QzErr::InvalidArgument));
    }
    EXPECT_THAT([&] { DeflateCompressStream::create(nullptr, Qz_COMPRESS_DEFLATE, 5); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { DeflateExtractStream::create(out.get(), Qz_COMPRESS_VKT_IMPLODE, false); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { DeflateExtractStream::create(nullptr, Qz_COMPRESS_DEFLATE, false); },
                throwsCode(QzErr::InvalidArgument));
}

TEST_P(DeflateCompressors, NoDataClosesAsTheEmptyDeflateData) {
    Bytes const empty{0x03, 0x00};
    for (Qz_COMPRESS_METHOD id : {Qz_COMPRESS_DEFLATE, Qz_COMPRESS_DEFLATE64}) {
        QzPtr<TestStream> out = memory();
        QzPtr<CompressStream> s = open(out.get(), id, 6);
        EXPECT_EQ(s->write("", 0), 0u);
        EXPECT_EQ(s->getNormalBytes(), 0u);
        EXPECT_EQ(s->getCompressBytes(), 0u);
        s->flush();
        EXPECT_EQ(out->data, GetParam().flushEnds ? empty : Bytes{});
        s->close();
        EXPECT_EQ(out->data, empty);
        EXPECT_EQ(s->getCompressBytes(), 2u);
        EXPECT_FALSE(s->isOpen());
        s->close();  // a second close does nothing
        EXPECT_EQ(out->data, empty);
        EXPECT_THAT([&] { s->write("a", 1); }, throwsCode(QzErr::NotOpen));
        if (GetParam().flushEnds) {
            EXPECT_NO_THROW(s->flush()) << "the data has ended: later flushes do nothing";
        } else {
            EXPECT_THAT([&] { s->flush(); }, throwsCode(QzErr::NotOpen));
        }
    }
}

TEST(DeflateCompressStreamTest, FlushEndsTheDataOnceAndCloseOnlyLetsGo) {
    Bytes const data = makeMix(50000, 14);
    QzPtr<TestStream> out = memory();
    QzPtr<DeflateCompressStream> s =
        DeflateCompressStream::create(out.get(), Qz_COMPRESS_DEFLATE, 6);
    ASSERT_EQ(s->write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    EXPECT_EQ(s->tell(), 0u);  // nothing compressed before the window buffer fills
    s->flush();
    Bytes const ended = out->data;
    EXPECT_TRUE(ended == deflateBlock(data, 6, 1));
    EXPECT_EQ(s->tell(), ended.size());
    s->flush();
    s->close();
    EXPECT_TRUE(out->data == ended);
    s->close();
    EXPECT_THAT([&] { s->write(data.data(), 1); }, throwsCode(QzErr::NotOpen));
}

TEST(DeflateCompressStreamTest, AWriteAfterFlushIsRefusedNotDropped) {
    QzPtr<TestStream> out = memory();
    QzPtr<DeflateCompressStream> s =
        DeflateCompressStream::create(out.get(), Qz_COMPRESS_DEFLATE, 6);
    ASSERT_EQ(s->write("abc", 3), 3u);
    s->flush();
    EXPECT_THAT([&] { s->write("def", 3); }, throwsCode(QzCodecErr::EngineRun));
    EXPECT_EQ(s->getNormalBytes(), 3u);
    // A rewind starts new data.
    out->position = 0;
    out->data.clear();
    EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, 0), 0u);
    ASSERT_EQ(s->write("def", 3), 3u);
    s->close();
    EXPECT_TRUE(out->data == deflateBlock(Bytes{'d', 'e', 'f'}, 6, 1));
}

TEST_P(DeflateCompressors, RewindStartsNewData) {
    Bytes const data = makeMix(100000, 36);
    QzPtr<TestStream> out = memory();
    QzPtr<CompressStream> s = open(out.get(), Qz_COMPRESS_DEFLATE, 4);
    ASSERT_EQ(s->write(data.data(), 5000), 5000u);
    EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, 0), 0u);
    out->position = 0;
    out->data.clear();
    ASSERT_EQ(s->write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    s->close();
    EXPECT_TRUE(out->data == deflateBlock(data, 4, 1));
}

// ---------------------------------------------------------------------------
// Failures of the inner stream, kept while the engine runs and thrown after,
// and kept for good.

// An inner memory stream that fills up: a short write is an error, and the
// stream stays failed however it is asked on; it never finishes the data.
TEST_P(DeflateCompressors, AFullInnerStreamIsAShortWriteForGood) {
    Bytes const noise = makeRandom(300000, 15);
    for (Qz_COMPRESS_METHOD id : {Qz_COMPRESS_DEFLATE, Qz_COMPRESS_DEFLATE64}) {
        SCOPED_TRACE(id);
        Bytes block(20000);
        QzPtr<QzStream> inner =
            qzCreateMemoryStream(block.data(), static_cast<uint32_t>(block.size()));
        QzPtr<CompressStream> s = open(inner.get(), id, 6);
        // The engine writes once its window buffer is full, in this write.
        EXPECT_THAT([&] { s->write(noise.data(), static_cast<uint32_t>(noise.size())); },
                    throwsCode(QzErr::ShortWrite));
        EXPECT_EQ(s->getNormalBytes(), 0u);
        EXPECT_EQ(s->getCompressBytes(), 0u);  // the first piece was bigger than the room left
        EXPECT_THAT([&] { s->write(noise.data(), 10); }, throwsCode(QzErr::ShortWrite));
        EXPECT_THAT([&] { s->flush(); }, throwsCode(QzErr::ShortWrite));
        EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::ShortWrite));
        if (GetParam().closeLetsGoOnFailure) {
            EXPECT_FALSE(s->isOpen());  // close lets the inner stream go all the same
        } else {
            EXPECT_TRUE(s->isOpen());
            EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::ShortWrite));
        }
    }
}

TEST_P(DeflateCompressors, AShortWriteAtTheEndFailsTheClose) {
    Bytes const text = makeMix(3000, 16);
    Bytes const packed = deflateBlock(text, 6, 1);
    QzPtr<TestStream> out = memory();
    out->capacity = packed.size() - 1;
    QzPtr<CompressStream> s = open(out.get(), Qz_COMPRESS_DEFLATE, 6);
    ASSERT_EQ(s->write(text.data(), static_cast<uint32_t>(text.size())), text.size());
    EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::ShortWrite));
    if (GetParam().closeLetsGoOnFailure) {
        EXPECT_NO_THROW(s->close());  // already let go
    } else {
        EXPECT_TRUE(s->isOpen());  // the inner stream stays held after a failed close
        EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::ShortWrite));
    }
}

TEST_P(DeflateCompressors, InnerExceptionsComeOutOfTheCallThatRanTheEngine) {
    Bytes const noise = makeRandom(300000, 17);
    struct Case {
        uint32_t thrown;  // 0: not a QzException
        uint32_t seen;
        unsigned failingWrite;
    } const cases[] = {{QzErr::FileUnclassified, QzErr::FileUnclassified, 1},
                       {QzErr::FileWrite, QzErr::FileWrite, 1},
                       {0, QzCodecErr::ForeignException, 1},
                       {QzErr::FileUnclassified, QzErr::FileUnclassified, 2}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.thrown << " at write " << c.failingWrite);
        QzPtr<TestStream> out = memory();
        out->throwOnWrite = c.failingWrite;
        out->throwCode = c.thrown;
        QzPtr<CompressStream> s = open(out.get(), Qz_COMPRESS_DEFLATE64, 1);
        auto const run = [&] { s->write(noise.data(), static_cast<uint32_t>(noise.size())); };
        if (c.thrown == 0 && GetParam().passesForeign) {
            EXPECT_THROW(run(), ForeignFailure);
        } else {
            EXPECT_THAT(run, throwsCode(c.seen));
        }
        Bytes const written = out->data;
        // Once a piece is lost nothing more is written.
        EXPECT_THAT([&] { s->write(noise.data(), 100); }, throwsCode(c.seen));
        EXPECT_THAT([&] { s->flush(); }, throwsCode(c.seen));
        EXPECT_THAT([&] { s->close(); }, throwsCode(c.seen));
        EXPECT_EQ(out->writes, c.failingWrite);
        EXPECT_TRUE(out->data == written);
        if (c.failingWrite == 1) {
            EXPECT_TRUE(out->data.empty());
        } else if (GetParam().window != 0) {
            EXPECT_EQ(written.size(), GetParam().window) << "the first window went out whole";
        }
    }
}

// The whole run's target fills up: 202, not silently fewer bytes.
TEST_P(DeflateExtractors, AFullCopyTargetIsAShortWrite) {
    Bytes const data = makeMix(300000, 18);
    QzPtr<TestStream> inner = memory(zlibDeflate(data));
    QzPtr<CompressStream> x = open(inner.get());
    Bytes block(100000);
    QzPtr<QzStream> target =
        qzCreateMemoryStream(block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_THAT([&] { x->copyTo(target.get(), kAll, nullptr, nullptr); },
                throwsCode(QzErr::ShortWrite));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin()));
    if (!GetParam().reads) {
        EXPECT_THAT([&] { x->copyTo(target.get(), kAll, nullptr, nullptr); },
                    throwsCode(QzErr::ShortWrite));
    }
}

TEST_P(DeflateExtractors, InnerReadFailuresComeOutAsThemselvesAndStay) {
    Bytes const packed = zlibDeflate(makeRandom(300000, 19));
    auto const run = [](CompressStream& x) {
        if (GetParam().reads)
            readAll(x, 65536);
        else
            x.copyTo(nullptr, kAll, nullptr, nullptr);
    };
    for (unsigned failingRead : {1u, 3u}) {
        SCOPED_TRACE(failingRead);
        QzPtr<TestStream> inner = memory(packed);
        inner->readSteps = {40000};
        inner->throwOnRead = failingRead;
        QzPtr<CompressStream> x = open(inner.get());
        EXPECT_THAT([&] { run(*x); }, throwsCode(QzErr::FileUnclassified));
        // The inflater saw the input end there; that is no success.
        EXPECT_THAT([&] { run(*x); }, throwsCode(QzErr::FileUnclassified));
    }
    QzPtr<TestStream> inner = memory(packed);
    inner->throwOnRead = 1;
    inner->throwCode = 0;
    QzPtr<CompressStream> x = open(inner.get());
    if (GetParam().namesForeign) {
        EXPECT_THAT([&] { run(*x); }, throwsCode(QzCodecErr::ForeignException));
    } else {
        EXPECT_THROW(run(*x), ForeignFailure);
    }
    EXPECT_THAT([&] { run(*x); }, throwsCode(QzCodecErr::ForeignException));
}

// ---------------------------------------------------------------------------
// Corrupt and cut data: the whole run names the fault, read gives 402, and
// both stay failed.

struct CorruptCase {
    char const* name;
    Bytes data;
    uint32_t wholeRunCode;
};

std::vector<CorruptCase> corruptCases() {
    Bytes cut = zlibDeflate(makeMix(20000, 20));
    cut.resize(cut.size() / 2);
    return {
        {"block type 3", {0x07, 0x00, 0x00}, QzCodecErr::CorruptData},
        {"stored length check",
         {0x01, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'},
         QzCodecErr::CorruptData},
        // A fixed block whose first code is a match of distance 1 before any byte.
        {"distance before the start", {0x03, 0x02, 0x00, 0x00}, QzCodecErr::CorruptData},
        {"cut in half", cut, QzCodecErr::DataEnded},
        {"nothing at all", {}, 0},  // empty data or cut data, as the row says
    };
}

TEST_P(DeflateExtractors, CorruptDataFailsWithItsCodeForGood) {
    for (CorruptCase const& c : corruptCases()) {
        SCOPED_TRACE(c.name);
        uint32_t const code = GetParam().reads ? QzCodecErr::EngineRun : c.wholeRunCode;
        for (Qz_COMPRESS_METHOD id : {Qz_COMPRESS_DEFLATE, Qz_COMPRESS_DEFLATE64}) {
            QzPtr<TestStream> inner = memory(c.data);
            QzPtr<CompressStream> x = open(inner.get(), id);
            if (c.data.empty() && GetParam().emptyIsNoData) {
                EXPECT_TRUE(expand(*x, 1000).empty());
                continue;
            }
            EXPECT_THAT([&] { expand(*x, 1000); }, throwsCode(code));
            EXPECT_THAT([&] { expand(*x, 1); }, throwsCode(code));
        }
    }
}

// Raw deflate data of data made against a preset dictionary: its matches
// reach back into bytes that the data itself never held.
Bytes deflateAgainst(Bytes const& data, Bytes const& dictionary) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    EXPECT_EQ(deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())),
              Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Streams one after another on a thread: one that reaches back before its
// own start is refused whatever an earlier stream left behind, and the one
// after it decodes as it should.
TEST_P(DeflateExtractors, AStreamNeverReadsWhatAnEarlierOneLeftBehind) {
    Bytes const earlier = makeMix(40000, 7);
    Bytes const later(earlier.begin() + 1000, earlier.begin() + 9000);
    Bytes const reaching = deflateAgainst(later, earlier);
    auto const extractor = [&](Bytes const& packed) {
        QzPtr<TestStream> inner = memory(packed);
        return open(inner.get());
    };
    QzPtr<CompressStream> first = extractor(zlibDeflate(earlier));
    EXPECT_TRUE(expand(*first, 3000) == earlier);
    first = QzPtr<CompressStream>();
    QzPtr<CompressStream> refused = extractor(reaching);
    EXPECT_THAT([&] { expand(*refused, 3000); },
                throwsCode(GetParam().reads ? QzCodecErr::EngineRun : QzCodecErr::CorruptData));
    refused = QzPtr<CompressStream>();
    QzPtr<CompressStream> next = extractor(zlibDeflate(later));
    EXPECT_TRUE(expand(*next, 3000) == later);
}

// ---------------------------------------------------------------------------
// Status and rewind.

TEST(DeflateExtractStreamTest, StatusIsReadableWhateverTheInnerStreamIs) {
    QzPtr<TestStream> inner = memory(zlibDeflate(Bytes{}));
    inner->hideBits = Qz_STREAM_READ | Qz_STREAM_INPUT;  // write-only
    QzPtr<DeflateExtractStream> x =
        DeflateExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE, false);
    Qz_STREAM_STATE const bits = x->getStat(nullptr);
    EXPECT_EQ(bits & (Qz_STREAM_READ | Qz_STREAM_INPUT), Qz_STREAM_READ | Qz_STREAM_INPUT);
    EXPECT_EQ(bits & (Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_RESIZE), 0u);
    EXPECT_EQ(bits & Qz_STREAM_POSITION, Qz_STREAM_POSITION);
    x->close();
    EXPECT_THAT([&] { x->getStat(nullptr); }, throwsCode(QzErr::NotOpen));
    uint8_t byte = 0;
    EXPECT_THAT([&] { x->read(&byte, 1); }, throwsCode(QzErr::NotOpen));
}

TEST_P(DeflateExtractors, RewindReadsTheDataAgain) {
    Framed const& f = framedCases()[0];
    Bytes block = f.whole;
    QzPtr<QzStream> inner = qzCreateMemoryStream(block.data(), static_cast<uint32_t>(block.size()));
    QzPtr<CompressStream> x = open(inner.get());
    EXPECT_TRUE(expand(*x, 3000) == f.data);
    EXPECT_EQ(x->seek(0, Qz_SEEK_BEGIN, 0), 0u);
    EXPECT_EQ(x->getNormalBytes(), 0u);
    EXPECT_EQ(x->getCompressBytes(), 0u);
    EXPECT_TRUE(expand(*x, 3000) == f.data);
    EXPECT_EQ(inner->tell(), f.packed.size());
}

// ---------------------------------------------------------------------------
// The streaming variant's own: the size of its engine window, its refusals,
// what tell counts, and reads after the end or the close.

TEST(StreamingDeflateStreamTest, GivesTheEngineBytesForAnyWriteAndWindowSize) {
    Bytes const data = makeMix(400000, 30);
    struct Case {
        size_t chunk;  // 0: one write
        uint32_t bufferSize;
    } const cases[] = {
        {0, kStreamingBuffer}, {1, kStreamingBuffer}, {4093, 1}, {0, 7}, {65536, 100000}};
    for (Qz_COMPRESS_METHOD id : {Qz_COMPRESS_DEFLATE, Qz_COMPRESS_DEFLATE64}) {
        for (uint16_t level : {uint16_t{1}, uint16_t{6}, uint16_t{9}}) {
            Bytes const expected = deflateBlock(data, level, engineType(id));
            for (Case const& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << id << " " << level << " " << c.chunk << " " << c.bufferSize);
                QzPtr<TestStream> out = memory();
                QzPtr<StreamingDeflateStream> s =
                    StreamingDeflateStream::create(out.get(), id, level, 0, c.bufferSize);
                writeAll(*s, data, c.chunk);
                EXPECT_EQ(s->getNormalBytes(), data.size());
                EXPECT_EQ(s->getCompressBytes(), out->data.size());
                EXPECT_TRUE(out->data == expected);
            }
        }
    }
}

TEST(StreamingDeflateStreamTest, CreateRefusesWhatItCannotServe) {
    QzPtr<TestStream> out = memory();
    for (Qz_COMPRESS_METHOD id : {Qz_COMPRESS_STORE, Qz_COMPRESS_BZIP2}) {
        EXPECT_THAT([&] { StreamingDeflateStream::create(out.get(), id, 5, 0, kStreamingBuffer); },
                    throwsCode(QzErr::InvalidArgument));
        EXPECT_THAT([&] { VKTExtractStream::create(out.get(), id, kStreamingBuffer); },
                    throwsCode(QzErr::InvalidArgument));
    }
    EXPECT_THAT(
        [&] {
            StreamingDeflateStream::create(nullptr, Qz_COMPRESS_DEFLATE, 5, 0, kStreamingBuffer);
        },
        throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { VKTExtractStream::create(nullptr, Qz_COMPRESS_DEFLATE, kStreamingBuffer); },
                throwsCode(QzErr::InvalidArgument));
    // No room for output or input: the engine could never move on.
    EXPECT_THAT([&] { StreamingDeflateStream::create(out.get(), Qz_COMPRESS_DEFLATE, 5, 0, 0); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { VKTExtractStream::create(out.get(), Qz_COMPRESS_DEFLATE, 0); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_TRUE(out->data.empty());
}

TEST(StreamingDeflateStreamTest, TellCountsCompressedBytesWrittenSoFar) {
    Bytes const data = makeRandom(200000, 32);
    QzPtr<TestStream> out = memory();
    QzPtr<StreamingDeflateStream> s =
        StreamingDeflateStream::create(out.get(), Qz_COMPRESS_DEFLATE, 6, 0, kStreamingBuffer);
    ASSERT_EQ(s->write(data.data(), 1000), 1000u);
    EXPECT_EQ(s->tell(), 0u);
    EXPECT_EQ(s->getNormalBytes(), 1000u);
    ASSERT_EQ(s->write(data.data() + 1000, 199000), 199000u);
    EXPECT_EQ(s->tell(), out->data.size());  // every step's output is written at once
    EXPECT_GT(s->tell(), 100000u);
    s->close();
}

TEST(VKTExtractStreamTest, ReadsAfterTheEndDoNotTouchTheInnerStream) {
    Framed const& f = framedCases()[0];
    QzPtr<TestStream> inner = memory(f.whole);
    QzPtr<VKTExtractStream> x =
        VKTExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE, kStreamingBuffer);
    ASSERT_TRUE(readAll(*x, 65536) == f.data);
    unsigned const reads = inner->reads;
    uint8_t buffer[16];
    EXPECT_EQ(x->read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(x->read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(inner->reads, reads);
    EXPECT_EQ(x->read(buffer, 0), 0u);
    EXPECT_THAT([&] { x->read(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));
}

TEST(VKTExtractStreamTest, ClosedStreamRefusesReads) {
    QzPtr<TestStream> inner = memory(zlibDeflate(Bytes{}));
    QzPtr<VKTExtractStream> x =
        VKTExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE, kStreamingBuffer);
    x->close();
    EXPECT_FALSE(x->isOpen());
    uint8_t byte = 0;
    EXPECT_THAT([&] { x->read(&byte, 1); }, throwsCode(QzErr::NotOpen));
    x->close();
}

}  // namespace
