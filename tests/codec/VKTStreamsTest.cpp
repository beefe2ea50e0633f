// The streams over the engine stream interface: the compressor gives the
// engine's bytes for any write and output-buffer size and finishes also
// empty data, the extractor reads zlib's output whole and a byte at a time
// over short inner reads and gives back what it read past the data, and
// both fail for good on short writes, engine errors and inner failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "codec/CompressErrors.h"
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
using codectest::TestStream;
using codectest::ZlibConfig;
using codectest::zlibDeflate;
using testing::Field;
using testing::Throws;

// Matches a callable that throws a QzException whose code field equals the given value. A call
// that returns normally or throws another type fails the match, so the ForeignFailure tests use
// EXPECT_THROW instead.
auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

// 32768 bytes, used as the output window when compressing and the input buffer when extracting.
// Several tests pick their data sizes against it, so changing it can stop them from reaching the
// case they are meant for.
constexpr uint32_t kBuffer = 0x8000;

QzPtr<TestStream> memory(Bytes initial = {}) {
    return QzPtr<TestStream>(new TestStream(std::move(initial)));
}

// Gives the type argument that deflateBlock needs to produce the reference bytes: 1 for Deflate, 0
// for the only other method the tests pass here, Deflate64.
unsigned int engineType(Qz_COMPRESS_METHOD id) {
    return id == Qz_COMPRESS_DEFLATE ? 1u : 0u;
}

// Compresses data with writes of chunk bytes (0: one write) and closes.
Bytes compress(Qz_COMPRESS_METHOD id, uint16_t level, Bytes const& data, size_t chunk,
               uint32_t bufferSize = kBuffer) {
    QzPtr<TestStream> out = memory();
    QzPtr<StreamingDeflateStream> s =
        StreamingDeflateStream::create(out.get(), id, level, 0, bufferSize);
    // A chunk of 0 becomes the whole size, and the lower bound of 1 keeps the loop step from being
    // 0 when data is empty.
    if (chunk == 0) chunk = std::max<size_t>(data.size(), 1);
    for (size_t at = 0; at < data.size(); at += chunk) {
        // The last write takes only what is left: 400000 bytes in chunks of 4093 make 97 full
        // writes and one of 2979.
        auto const n = static_cast<uint32_t>(std::min(chunk, data.size() - at));
        EXPECT_EQ(s->write(data.data() + at, n), n);
    }
    // The close has to come before the counts are compared, because the engine may hold input and
    // its output until then. The target stays readable afterwards through the test's own pointer.
    s->close();
    EXPECT_EQ(s->getNormalBytes(), data.size());
    EXPECT_EQ(s->getCompressBytes(), out->data.size());
    return out->data;
}

// ---------------------------------------------------------------------------
// Compressing.

TEST(StreamingDeflateStreamTest, GivesTheEngineBytesForAnyWriteAndBufferSize) {
    Bytes const data = makeMix(400000, 30);
    // The pairs stress the two sides separately: single-byte writes with a normal window, then
    // windows of 1 and 7 bytes that force the engine's output out in tiny pieces, then a window
    // larger than the write.
    struct Case {
        size_t chunk;
        uint32_t bufferSize;
    } const cases[] = {{0, kBuffer}, {1, kBuffer}, {4093, 1}, {0, 7}, {65536, 100000}};
    for (Qz_COMPRESS_METHOD id : {Qz_COMPRESS_DEFLATE, Qz_COMPRESS_DEFLATE64}) {
        for (unsigned int level : {1u, 6u, 9u}) {
            // Worked out once per method and level, outside the case loop, because neither the
            // write size nor the window size may change a single byte.
            Bytes const expected = deflateBlock(data, level, engineType(id));
            for (Case const& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << id << " " << level << " " << c.chunk << " " << c.bufferSize);
                EXPECT_TRUE(compress(id, static_cast<uint16_t>(level), data, c.chunk,
                                     c.bufferSize) == expected);
            }
        }
    }
}

TEST(StreamingDeflateStreamTest, CreateTakesTheLevelRuleAndRefusesWhatItCannotServe) {
    Bytes const data = makeMix(150000, 31);
    // Level 0 means the default, 5. Levels 1 to 9 are used as asked and larger ones are lowered to
    // 9, up to the largest uint16_t value.
    struct Case {
        uint16_t asked;
        unsigned int used;
    } const cases[] = {{0, 5}, {1, 1}, {9, 9}, {10, 9}, {0xFFFF, 9}};
    for (Case const& c : cases)
        EXPECT_TRUE(compress(Qz_COMPRESS_DEFLATE, c.asked, data, 0) ==
                    deflateBlock(data, c.used, 1))
            << c.asked;

    // One target serves the refused calls below, so the last check of the test can show that none
    // of them wrote to it.
    QzPtr<TestStream> out = memory();
    for (Qz_COMPRESS_METHOD id : {Qz_COMPRESS_STORE, Qz_COMPRESS_BZIP2}) {
        // Stored and BZip2 data are valid methods elsewhere but not for these two classes, which
        // must refuse them at creation and not at the first read or write.
        EXPECT_THAT([&] { StreamingDeflateStream::create(out.get(), id, 5, 0, kBuffer); },
                    throwsCode(QzErr::InvalidArgument));
        EXPECT_THAT([&] { VKTExtractStream::create(out.get(), id, kBuffer); },
                    throwsCode(QzErr::InvalidArgument));
    }
    EXPECT_THAT(
        [&] { StreamingDeflateStream::create(nullptr, Qz_COMPRESS_DEFLATE, 5, 0, kBuffer); },
        throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { VKTExtractStream::create(nullptr, Qz_COMPRESS_DEFLATE, kBuffer); },
                throwsCode(QzErr::InvalidArgument));
    // No room for output or input: the engine could never move on.
    EXPECT_THAT([&] { StreamingDeflateStream::create(out.get(), Qz_COMPRESS_DEFLATE, 5, 0, 0); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { VKTExtractStream::create(out.get(), Qz_COMPRESS_DEFLATE, 0); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_TRUE(out->data.empty());
}

TEST(StreamingDeflateStreamTest, NoDataClosesAsTheEmptyDeflateData) {
    for (Qz_COMPRESS_METHOD id : {Qz_COMPRESS_DEFLATE, Qz_COMPRESS_DEFLATE64}) {
        QzPtr<TestStream> out = memory();
        QzPtr<StreamingDeflateStream> s =
            StreamingDeflateStream::create(out.get(), id, 6, 0, kBuffer);
        // An empty write is accepted and changes nothing. The flush below must not put out an end
        // block either, since more data could still follow; only the close ends the data.
        EXPECT_EQ(s->write("", 0), 0u);
        EXPECT_EQ(s->getNormalBytes(), 0u);
        s->flush();
        EXPECT_TRUE(out->data.empty());
        s->close();
        // The smallest complete deflate data: a final-block bit of 1, the two type bits for fixed
        // codes, then the seven zero bits of the end-of-block code. These 10 bits fill 0x03 and
        // spill into 0x00.
        EXPECT_EQ(out->data, (Bytes{0x03, 0x00}));
        EXPECT_EQ(s->getCompressBytes(), 2u);
        EXPECT_FALSE(s->isOpen());
        s->close();  // a second close does nothing
        EXPECT_EQ(out->data, (Bytes{0x03, 0x00}));
        // After a successful close, write and flush are errors, while a repeated close is allowed.
        EXPECT_THAT([&] { s->write("a", 1); }, throwsCode(QzErr::NotOpen));
        EXPECT_THAT([&] { s->flush(); }, throwsCode(QzErr::NotOpen));
    }
}

TEST(StreamingDeflateStreamTest, TellCountsCompressedBytesWrittenSoFar) {
    Bytes const data = makeRandom(200000, 32);
    QzPtr<TestStream> out = memory();
    QzPtr<StreamingDeflateStream> s =
        StreamingDeflateStream::create(out.get(), Qz_COMPRESS_DEFLATE, 6, 0, kBuffer);
    ASSERT_EQ(s->write(data.data(), 1000), 1000u);
    // The engine still holds the 1000 bytes, so nothing has reached the target. The position
    // counts output, while getNormalBytes already counts the input as taken.
    EXPECT_EQ(s->tell(), 0u);
    EXPECT_EQ(s->getNormalBytes(), 1000u);
    ASSERT_EQ(s->write(data.data() + 1000, 199000), 199000u);
    EXPECT_EQ(s->tell(), out->data.size());  // every step's output is written at once
    // Random bytes hardly shrink, so most of the 200000 must be out by now. The low bound leaves
    // room for what the engine keeps until the close.
    EXPECT_GT(s->tell(), 100000u);
    s->close();
}

// An inner memory stream that fills up: a short write is an error, and the
// stream stays failed however it is asked on; it never finishes the data.
TEST(StreamingDeflateStreamTest, AFullInnerStreamIsAShortWriteForGood) {
    Bytes const noise = makeRandom(300000, 33);
    // Smaller than the 32768-byte output window, so the very first window cannot fit, and the
    // noise is long enough to fill that window before the close.
    Bytes block(20000);
    QzPtr<QzStream> inner = qzCreateMemoryStream(block.data(), static_cast<uint32_t>(block.size()));
    QzPtr<StreamingDeflateStream> s =
        StreamingDeflateStream::create(inner.get(), Qz_COMPRESS_DEFLATE, 6, 0, kBuffer);
    EXPECT_THAT([&] { s->write(noise.data(), static_cast<uint32_t>(noise.size())); },
                throwsCode(QzErr::ShortWrite));
    // A write that throws adds nothing to the input count, even though the engine had already been
    // fed some of the noise.
    EXPECT_EQ(s->getNormalBytes(), 0u);
    EXPECT_EQ(s->getCompressBytes(), 0u);  // the output window was bigger than the room left
    // Ten bytes alone would not cause any output, so this error can only be the remembered one.
    EXPECT_THAT([&] { s->write(noise.data(), 10); }, throwsCode(QzErr::ShortWrite));
    EXPECT_THAT([&] { s->flush(); }, throwsCode(QzErr::ShortWrite));
    EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::ShortWrite));
    // Unlike the second close after a success, a second close after a failure must throw again, or
    // a caller could take the broken data for finished.
    EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::ShortWrite));
}

TEST(StreamingDeflateStreamTest, AShortWriteWhileFinishingFailsTheClose) {
    Bytes const text = makeMix(3000, 34);
    Bytes const packed = deflateBlock(text, 6, 1);
    QzPtr<TestStream> out = memory();
    // One byte less than the finished data needs. The write below still succeeds because its
    // output is held back, so the shortage first shows in the close.
    out->capacity = packed.size() - 1;
    QzPtr<StreamingDeflateStream> s =
        StreamingDeflateStream::create(out.get(), Qz_COMPRESS_DEFLATE, 6, 0, kBuffer);
    ASSERT_EQ(s->write(text.data(), static_cast<uint32_t>(text.size())), text.size());
    EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::ShortWrite));
    EXPECT_TRUE(s->isOpen());  // the inner stream stays held after a failed close
    EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::ShortWrite));
}

// Inner exceptions pass through as they are, and the stream stays failed.
TEST(StreamingDeflateStreamTest, InnerExceptionsPassThroughAndStay) {
    Bytes const noise = makeRandom(300000, 35);
    {
        QzPtr<TestStream> out = memory();
        // The first window goes through and the second write throws, which lets the test tell
        // output that was delivered from output that was lost.
        out->throwOnWrite = 2;
        QzPtr<StreamingDeflateStream> s =
            StreamingDeflateStream::create(out.get(), Qz_COMPRESS_DEFLATE64, 1, 0, kBuffer);
        EXPECT_THAT([&] { s->write(noise.data(), static_cast<uint32_t>(noise.size())); },
                    throwsCode(QzErr::FileUnclassified));
        EXPECT_EQ(out->data.size(), kBuffer);  // the first window went out whole
        EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::FileUnclassified));
        // The count includes the write that threw. It is still 2 after the failed close, so the
        // close repeated the stored error without trying the target again.
        EXPECT_EQ(out->writes, 2u);
    }
    QzPtr<TestStream> out = memory();
    out->throwOnWrite = 1;
    // With code 0 the test stream throws ForeignFailure, a type outside QzException, in place of a
    // coded error.
    out->throwCode = 0;
    QzPtr<StreamingDeflateStream> s =
        StreamingDeflateStream::create(out.get(), Qz_COMPRESS_DEFLATE, 1, 0, kBuffer);
    EXPECT_THROW(s->write(noise.data(), static_cast<uint32_t>(noise.size())), ForeignFailure);
    // The first failure keeps its own type, but later calls can only repeat a code, so a foreign
    // exception turns into ForeignException from here on.
    EXPECT_THAT([&] { s->write(noise.data(), 1); }, throwsCode(QzCodecErr::ForeignException));
}

TEST(StreamingDeflateStreamTest, RewindStartsNewData) {
    Bytes const data = makeMix(100000, 36);
    QzPtr<TestStream> out = memory();
    QzPtr<StreamingDeflateStream> s =
        StreamingDeflateStream::create(out.get(), Qz_COMPRESS_DEFLATE, 4, 0, kBuffer);
    ASSERT_EQ(s->write(data.data(), 5000), 5000u);
    // The rewind must drop the 5000 bytes the engine has already taken. If any were left, the
    // result would differ from the reference below.
    EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, 0), 0u);
    // Empties the target so the comparison sees only what is written after the rewind. The
    // reference uses level 4, so the level chosen at creation has to survive the rewind.
    out->data.clear();
    ASSERT_EQ(s->write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    s->close();
    EXPECT_TRUE(out->data == deflateBlock(data, 4, 1));
}

// ---------------------------------------------------------------------------
// Extracting zlib's raw output.

Bytes const& mix() {
    // Built once and shared by the parameterised cases. Its length must be at least the largest
    // entry of kZlibSizes, because each case takes a prefix of it without a range check.
    static Bytes const data = makeMix(1500000, 37);
    return data;
}

constexpr size_t kZlibSizes[] = {0, 1, 299, 300, 114947, 114948, 1500000};

class VKTZlibOutputTest : public testing::TestWithParam<std::tuple<ZlibConfig, size_t>> {};

TEST_P(VKTZlibOutputTest, ReadsBackWholeAndByteByByte) {
    auto const [config, size] = GetParam();
    Bytes const data(mix().begin(), mix().begin() + static_cast<ptrdiff_t>(size));
    Bytes const packed = zlibDeflate(data, config);
    // Single-byte reads are kept to the sizes where they stay quick. The largest case uses 4093,
    // about 367 reads instead of 1.5 million.
    size_t const small = size <= 114948 ? 1 : 4093;
    // Asking for size + 1 lets one read reach past the end, and it keeps the count above 0 for
    // empty data.
    for (size_t chunk : {size + 1, small}) {
        SCOPED_TRACE(chunk);
        QzPtr<TestStream> inner = memory(packed);
        QzPtr<VKTExtractStream> x =
            VKTExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE, kBuffer);
        EXPECT_TRUE(readAll(*x, chunk) == data);
        // The count must be the exact packed length, although the extractor fills its buffer
        // without knowing where the data ends.
        EXPECT_EQ(x->getCompressBytes(), packed.size());
        EXPECT_EQ(x->getNormalBytes(), data.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Zlib, VKTZlibOutputTest,
                         testing::Combine(testing::ValuesIn(kZlibConfigs),
                                          testing::ValuesIn(kZlibSizes)),
                         [](auto const& info) {
                             // Joins the configuration name and the size, such as a name followed
                             // by _300, so that each combination gets its own test name.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------
// The inner stream's end, short reads and the give-back.

struct Framed {
    Bytes data;
    Bytes packed;
    Bytes whole;  // packed, then a trailer
};

Framed const& framed() {
    // Built on first use and then shared. Tests that need a writable buffer for a memory stream
    // copy whole first.
    static Framed const f = [] {
        Framed r{makeMix(200000, 38), {}, {}};
        r.packed = zlibDeflate(r.data, 9);
        r.whole = r.packed;
        // Longer than kBuffer, so a buffer filled near the end of the data can run well into the
        // trailer. Without those extra bytes the give-back would have nothing to return.
        Bytes const trailer = makeRandom(50000, 39);
        r.whole.insert(r.whole.end(), trailer.begin(), trailer.end());
        return r;
    }();
    return f;
}

// A pipe or a volume boundary gives less than asked; only 0 is the end.
TEST(VKTExtractStreamTest, ShortInnerReadsAreNotTheEnd) {
    Framed const& f = framed();
    // The steps limit what one inner read gives: single bytes, small mixed counts, one byte under
    // a full buffer, and a full buffer followed by 17. Treating a short read as the end would cut
    // the data in each list.
    for (std::vector<uint32_t> steps :
         {std::vector<uint32_t>{1}, {1, 2, 3}, {3}, {kBuffer - 1}, {kBuffer, 17}}) {
        SCOPED_TRACE(steps[0]);
        QzPtr<TestStream> inner = memory(f.whole);
        inner->readSteps = steps;
        QzPtr<VKTExtractStream> x =
            VKTExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE, kBuffer);
        EXPECT_TRUE(readAll(*x, 10000) == f.data);
        // The inner stream must stand at the first trailer byte, however the short reads happened
        // to fall across the boundary.
        EXPECT_EQ(inner->position, f.packed.size());
        EXPECT_EQ(x->getCompressBytes(), f.packed.size());
    }
}

TEST(VKTExtractStreamTest, ExtractionLeavesAMemoryStreamAtTheTrailer) {
    Framed const& f = framed();
    Bytes block = f.whole;
    // The last size, 1048576, is above the 200000 bytes of data, so one call both delivers the
    // data and meets its end. The small sizes reach the end in a later call.
    for (size_t chunk : {size_t{1}, size_t{999}, size_t{1} << 20}) {
        SCOPED_TRACE(chunk);
        QzPtr<QzStream> inner =
            qzCreateMemoryStream(block.data(), static_cast<uint32_t>(block.size()));
        QzPtr<VKTExtractStream> x =
            VKTExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE, kBuffer);
        EXPECT_TRUE(readAll(*x, chunk) == f.data);
        EXPECT_EQ(inner->tell(), f.packed.size());
        EXPECT_EQ(x->getCompressBytes(), f.packed.size());
        // After the end reads give 0 and leave the inner stream alone.
        uint8_t byte = 0;
        EXPECT_EQ(x->read(&byte, 1), 0u);
        EXPECT_EQ(inner->tell(), f.packed.size());
        ASSERT_EQ(inner->read(&byte, 1), 1u);
        // Reading directly from the inner stream now gives the first trailer byte, which is how a
        // caller would go on to whatever follows the packed data.
        EXPECT_EQ(byte, f.whole[f.packed.size()]);
    }
}

TEST(VKTExtractStreamTest, ReadsAfterTheEndDoNotTouchTheInnerStream) {
    Framed const& f = framed();
    QzPtr<TestStream> inner = memory(f.whole);
    QzPtr<VKTExtractStream> x = VKTExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE, kBuffer);
    ASSERT_TRUE(readAll(*x, 65536) == f.data);
    // Taken after the data is used up, so that a later difference can only come from reads past
    // the end.
    unsigned const reads = inner->reads;
    uint8_t buffer[16];
    EXPECT_EQ(x->read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(x->read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(inner->reads, reads);
    EXPECT_EQ(x->read(buffer, 0), 0u);
    // A null buffer with a nonzero count is refused even when the data has ended and there would
    // be nothing to copy.
    EXPECT_THAT([&] { x->read(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));
}

// Without relative seeking the read-ahead stays taken; the count is still
// that of the data alone.
TEST(VKTExtractStreamTest, AnInnerStreamThatCannotSeekKeepsTheReadAhead) {
    Framed const& f = framed();
    QzPtr<TestStream> inner = memory(f.whole);
    inner->seekable = false;
    QzPtr<VKTExtractStream> x = VKTExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE, kBuffer);
    EXPECT_TRUE(readAll(*x, 4096) == f.data);
    EXPECT_GT(inner->position, f.packed.size());
    // The extractor must find out that seeking is impossible without trying it, so the stream
    // records no seek.
    EXPECT_EQ(inner->seeks, 0u);
    EXPECT_EQ(x->getCompressBytes(), f.packed.size());
}

TEST(VKTExtractStreamTest, StreamsBackToBackReadOneAfterTheOther) {
    Bytes const first = makeMix(80000, 40), second = makeMix(30000, 41);
    // Type 0 is the Deflate64 reference, matching the method given to both extractors below.
    Bytes block = deflateBlock(first, 6, 0);
    size_t const firstSize = block.size();
    Bytes const tail = deflateBlock(second, 2, 0);
    block.insert(block.end(), tail.begin(), tail.end());
    QzPtr<QzStream> inner = qzCreateMemoryStream(block.data(), static_cast<uint32_t>(block.size()));
    QzPtr<VKTExtractStream> a =
        VKTExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE64, kBuffer);
    EXPECT_TRUE(readAll(*a, 5000) == first);
    // The first extractor's buffer also took bytes of the second data. The next extractor starts
    // wherever the shared inner stream stands, so it works only if the first was read to its end
    // and gave them back.
    EXPECT_EQ(inner->tell(), firstSize);
    QzPtr<VKTExtractStream> b =
        VKTExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE64, kBuffer);
    EXPECT_TRUE(readAll(*b, 5000) == second);
    EXPECT_EQ(inner->tell(), block.size());
}

TEST(VKTExtractStreamTest, RewindReadsTheDataAgain) {
    Framed const& f = framed();
    Bytes block = f.whole;
    QzPtr<QzStream> inner = qzCreateMemoryStream(block.data(), static_cast<uint32_t>(block.size()));
    QzPtr<VKTExtractStream> x = VKTExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE, kBuffer);
    ASSERT_TRUE(readAll(*x, 30000) == f.data);
    // Rewinding has to move the inner stream back to the start as well as reset the engine,
    // because the first pass left it at the trailer. The compressed count starts again from 0.
    EXPECT_EQ(x->seek(0, Qz_SEEK_BEGIN, 0), 0u);
    EXPECT_EQ(x->getCompressBytes(), 0u);
    EXPECT_TRUE(readAll(*x, 30000) == f.data);
    EXPECT_EQ(inner->tell(), f.packed.size());
}

// ---------------------------------------------------------------------------
// Failures.

TEST(VKTExtractStreamTest, CorruptOrCutDataFailsWith402ForGood) {
    Bytes cut = zlibDeflate(makeMix(20000, 42));
    // The input runs out in the middle of the data. That must be an error, since a quiet end would
    // pass off half the data as whole.
    cut.resize(cut.size() / 2);
    // The low bits of 0x07 are 111, a final block of the reserved type 3. The stored block gives
    // length 5 with a complement of 0 where 0xFFFA is needed. In 0x03 0x02 a fixed block opens
    // with a length-3 match at distance 1, before any byte exists to copy. Empty input fails too,
    // because even empty data needs its end block.
    struct Case {
        char const* name;
        Bytes data;
    } const cases[] = {
        {"block type 3", {0x07, 0x00, 0x00}},
        {"stored length check", {0x01, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'}},
        {"distance before the start", {0x03, 0x02, 0x00, 0x00}},
        {"cut in half", cut},
        {"nothing at all", {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QzPtr<TestStream> inner = memory(c.data);
        QzPtr<VKTExtractStream> x =
            VKTExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE, kBuffer);
        EXPECT_THAT([&] { readAll(*x, 1000); }, throwsCode(QzCodecErr::EngineRun));
        uint8_t byte = 0;
        // Even a one-byte read must fail again and not return 0, which a caller would take for the
        // normal end.
        EXPECT_THAT([&] { x->read(&byte, 1); }, throwsCode(QzCodecErr::EngineRun));
    }
}

TEST(VKTExtractStreamTest, InnerExceptionsPassThroughAndStay) {
    Framed const& f = framed();
    // Random data stays near 300000 bytes when packed, so it takes several 32768-byte buffers and
    // the third inner read is sure to happen.
    Bytes const noise = zlibDeflate(makeRandom(300000, 43));
    QzPtr<TestStream> inner = memory(noise);
    inner->throwOnRead = 3;
    QzPtr<VKTExtractStream> x = VKTExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE, kBuffer);
    EXPECT_THAT([&] { readAll(*x, 1 << 20); }, throwsCode(QzErr::FileUnclassified));
    uint8_t byte = 0;
    EXPECT_THAT([&] { x->read(&byte, 1); }, throwsCode(QzErr::FileUnclassified));

    QzPtr<TestStream> foreign = memory(f.whole);
    foreign->throwOnRead = 1;
    foreign->throwCode = 0;
    QzPtr<VKTExtractStream> y =
        VKTExtractStream::create(foreign.get(), Qz_COMPRESS_DEFLATE, kBuffer);
    // The failure comes on the first inner read, before any output exists, and leaves with its own
    // type; the next read reports the code that stands for it.
    EXPECT_THROW(y->read(&byte, 1), ForeignFailure);
    EXPECT_THAT([&] { y->read(&byte, 1); }, throwsCode(QzCodecErr::ForeignException));
}

// The base copy: a full target is a short write, never fewer bytes quietly.
TEST(VKTExtractStreamTest, AFullCopyTargetIsAShortWrite) {
    Framed const& f = framed();
    QzPtr<TestStream> inner = memory(f.packed);
    QzPtr<VKTExtractStream> x = VKTExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE, kBuffer);
    // Holds half of the 200000 bytes, so the copy, asked for the largest possible count, runs out
    // of room partway.
    Bytes block(100000);
    QzPtr<QzStream> target =
        qzCreateMemoryStream(block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_THAT([&] { x->copyTo(target.get(), ~uint64_t{0}, nullptr, nullptr); },
                throwsCode(QzErr::ShortWrite));
    // The memory stream writes straight into block, so the bytes that did fit can be checked here:
    // they are the first 100000 of the data, in order.
    EXPECT_TRUE(std::equal(block.begin(), block.end(), f.data.begin()));
}

TEST(VKTExtractStreamTest, ClosedStreamRefusesReads) {
    QzPtr<TestStream> inner = memory(zlibDeflate(Bytes{}));
    QzPtr<VKTExtractStream> x = VKTExtractStream::create(inner.get(), Qz_COMPRESS_DEFLATE, kBuffer);
    // Closed before anything was read. The input is valid, so the error below comes from the
    // closed state and not from the data.
    x->close();
    EXPECT_FALSE(x->isOpen());
    uint8_t byte = 0;
    EXPECT_THAT([&] { x->read(&byte, 1); }, throwsCode(QzErr::NotOpen));
    // A repeated close must not throw.
    x->close();
}

}  // namespace
