// The bzip2 streams: round trips through the method factory at every block
// size, concatenated streams, truncated, corrupt and foreign input, and the
// arguments create refuses. What every method's streams do (pieces, short
// inner reads and writes, failures that stay) is in CodecStreamsTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/BZip2CompressStream.h"
#include "codec/BZip2ExtractStream.h"
#include "codec/CompressErrors.h"
#include "codec/CompressStream.h"
#include "foundation/object/QzException.h"
#include "tests/codec/BZip2TestSupport.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::makeMix;
using codectest::readAll;
using codectest::TestSession;
using codectest::TestStream;
using testing::Field;
using testing::Throws;

using bzip2test::compress;
using bzip2test::extract;
using bzip2test::factory;
using bzip2test::kBuffer;
using bzip2test::memory;
using bzip2test::operator+;

// Matches a QzException by its code alone; the message plays no part, and any other exception type
// is a mismatch.
auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

// Reads until the end or an exception, and returns the exception's code (0
// when the data ended without one).
uint32_t extractCode(Bytes const& compressed, size_t chunk = 65536) {
    QzPtr<TestStream> in = memory(compressed);
    QzPtr<QzCompressStream> s = factory(in.get(), false, 0);
    try {
        readAll(*s, chunk);
    } catch (QzException const& e) {
        // The failure stays.
        std::vector<uint8_t> buffer(16);
        // A second read must throw the same code again. If it returned normally, a caller that
        // ignored the first exception could take the damaged data for complete, so control falls
        // through to the failure below.
        try {
            s->read(buffer.data(), 16);
        } catch (QzException const& again) {
            EXPECT_EQ(again.code, e.code);
            return e.code;
        }
        ADD_FAILURE() << "a read after failure " << e.code << " did not fail";
        return e.code;
    }
    // As 0 stands for an end without an exception, it can't be mistaken for one of the error codes
    // the tests expect.
    return 0;
}

TEST(BZip2StreamsTest, RoundTripsAtEveryBlockSize) {
    // Over 100000 bytes, so the small block sizes make several blocks.
    Bytes const data = makeMix(250000, 3);
    for (uint16_t level = 1; level <= 9; ++level) {
        Bytes const packed = compress(data, level);
        // The size is asserted before the fourth byte is read. That byte is the header's block
        // size digit, so level 3 must give '3'.
        ASSERT_GE(packed.size(), 4u);
        EXPECT_EQ(packed[3], '0' + level) << level;
        EXPECT_TRUE(extract(packed) == data) << level;
    }
}

TEST(BZip2StreamsTest, LevelsOutsideTheRangeUseBlockSizeNine) {
    Bytes const data = makeMix(5000, 4);
    // These are the neighbours of the valid range 1 to 9 and the largest value a uint16_t can
    // hold.
    for (uint16_t level : {0, 10, 0xFFFF}) {
        Bytes const packed = compress(data, level);
        ASSERT_GE(packed.size(), 4u);
        EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), "BZh9") << level;
    }
}

TEST(BZip2StreamsTest, MethodChoiceGivesTheBlockSize) {
    Bytes const data = makeMix(3000, 19);
    QzPtr<TestSession> session(new TestSession);
    for (uint16_t level : {0, 1, 4, 9}) {
        QzCompressMethod method(Qz_COMPRESS_BZIP2);
        // Level 0 in this loop means that setLevel is not called, so the method keeps its default
        // level. The header must then show 9.
        if (level != 0) method.setLevel(level);
        QzPtr<TestStream> out = memory();
        // Writer and reader are created from the same setup, copied from the method's id, level
        // and options. The reader finds the block size in the stream's header.
        auto const setupOf = [](QzCompressMethod const& m) {
            return QzCodecSetup{.id = m.getMethodID(),
                                .level = m.getLevel(),
                                .options = m.getOptions(),
                                .bufferSize = kBuffer};
        };
        QzPtr<QzCompressStream> w = CompressStream::create(out.get(), true, setupOf(method));
        w->write(data.data(), static_cast<uint32_t>(data.size()));
        // The output is looked at only after the close, because the end of the stream is not
        // written before it.
        w->close();
        ASSERT_GE(out->data.size(), 4u);
        EXPECT_EQ(out->data[3], '0' + (level == 0 ? 9 : level)) << level;
        QzPtr<TestStream> in = memory(out->data);
        QzPtr<QzCompressStream> r = CompressStream::create(in.get(), false, setupOf(method));
        EXPECT_TRUE(readAll(*r, 4096) == data) << level;
    }
}

TEST(BZip2StreamsTest, NoWriteClosesAsTheEmptyStream) {
    Bytes const packed = compress({}, 9);
    Bytes const empty = {'B', 'Z', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0};
    // The comparison covers the whole stream, so the header digit and the trailer must match as
    // well. Reading it back must end at once without an error.
    EXPECT_TRUE(packed == empty);
    EXPECT_TRUE(extract(packed).empty());
}

TEST(BZip2StreamsTest, ZeroWriteAndFlushHandOnNothingBeforeClose) {
    QzPtr<TestStream> out = memory();
    QzPtr<QzCompressStream> s = factory(out.get(), true, 9);
    EXPECT_EQ(s->write("", 0), 0u);
    // Not even the header may have gone out at this point.
    EXPECT_TRUE(out->data.empty());
    Bytes const data = makeMix(1000, 5);
    EXPECT_EQ(s->write(data.data(), 1000), 1000u);
    // A flush does not end the block: 1000 bytes are far below the 900000 of block size 9, so they
    // stay in the coder until the close.
    s->flush();
    EXPECT_TRUE(out->data.empty());
    s->close();
    EXPECT_FALSE(s->isOpen());
    EXPECT_TRUE(extract(out->data) == data);
    s->close();  // a second close does nothing
}

TEST(BZip2StreamsTest, ConcatenatedStreamsReadAsOne) {
    Bytes const a = makeMix(120000, 9);
    Bytes const b = makeMix(3000, 10);
    // The empty stream in the middle yields no bytes, and the reader must go on to the next stream
    // there instead of reporting the end of the data.
    Bytes const joined = compress(a, 1) + compress({}, 5) + compress(b, 9);
    // Reads of 1 and 999 bytes stop at many places inside the streams, while 1 << 20 exceeds the
    // 123000 bytes in total, so a single request spans all three.
    for (size_t chunk : {size_t{1}, size_t{999}, size_t{1} << 20})
        EXPECT_TRUE(extract(joined, chunk) == a + b) << chunk;
    // Bytes after the last stream that are no bzip2 stream.
    EXPECT_EQ(extractCode(joined + Bytes(512, 0)), QzCodecErr::EngineRun);
}

// Over a whole file the data ends where the bytes after a stream begin no
// other one, as bzip2 ends it: zeros there are padding, anything else is
// told; a stream's magic there is a stream, damaged or cut as it may be.
// Input buffers of the smallest size and inner reads of one byte split the
// bytes after a stream across refills.
TEST(BZip2StreamsTest, AWholeFileEndsWhereNoStreamBegins) {
    Bytes const data = makeMix(20000, 16);
    // The last stream is an empty one, so the search for a further stream also starts after a
    // stream that gave no data.
    Bytes const streams = compress(data, 1) + compress({}, 9);
    // The length comes from strlen, so the terminating zero is left out and can't pass for
    // padding.
    auto text = [](char const* t) { return Bytes(t, t + std::strlen(t)); };
    // A code of 0 means that the read ends normally, and only then is the garbage flag compared. A
    // lone "B" could be the start of a magic, so it counts as a cut stream, while "GARBAGE!"
    // differs at its first byte and is reported through the flag.
    struct Row {
        char const* name;
        Bytes tail;
        bool garbage = false;
        uint32_t code = 0;
    } const rows[] = {
        {.name = "nothing", .tail = {}},
        {.name = "zeros", .tail = Bytes(600, 0)},
        {.name = "garbage", .tail = text("GARBAGE!"), .garbage = true},
        {.name = "zeros, then garbage", .tail = Bytes(70, 0) + text("x"), .garbage = true},
        {.name = "one byte", .tail = text("B"), .code = QzCodecErr::DataEnded},
        {.name = "a magic cut", .tail = text("BZh"), .code = QzCodecErr::DataEnded},
        {.name = "a magic, then garbage",
         .tail = text("BZh9GARBAGE!GARBAGE!"),
         .code = QzCodecErr::CorruptData},
    };
    for (Row const& row : rows) {
        // Four bytes is the smallest size accepted; 3 is refused at the end of this test. With it,
        // the 70 zeros before the "x" need at least 18 fills, so the reader must remember across
        // refills that it is skipping padding.
        for (uint32_t buffer : {kBuffer, uint32_t{4}}) {
            // An empty list leaves the inner reads unrestricted, and {1} cuts them to one byte
            // each.
            for (std::vector<uint32_t> steps : {std::vector<uint32_t>{}, {1}}) {
                SCOPED_TRACE(std::string(row.name) + ", buffer " + std::to_string(buffer) +
                             (steps.empty() ? "" : ", 1-byte reads"));
                QzPtr<TestStream> in = memory(streams + row.tail);
                in->readSteps = steps;
                QzPtr<BZip2ExtractStream> s = BZip2ExtractStream::create(
                    in.get(), buffer, BZip2ExtractStream::Input::WholeFile);
                // These rows end in an exception, so there is no finished read whose trailing
                // bytes could be asked about.
                if (row.code != 0) {
                    EXPECT_THAT([&] { readAll(*s, 4096); }, throwsCode(row.code));
                    continue;
                }
                EXPECT_TRUE(readAll(*s, 4096) == data);
                // The question comes after the data has been read to its end, because only then
                // has the reader seen what follows the last stream.
                auto const* tail = qzQuery<QzTrailingGarbage>(s.get());
                ASSERT_NE(tail, nullptr);
                EXPECT_EQ(tail->trailingGarbage(), row.garbage);
            }
        }
    }
    // The magic must fit in the input buffer.
    QzPtr<TestStream> in = memory(streams);
    EXPECT_THAT(
        [&] { BZip2ExtractStream::create(in.get(), 3, BZip2ExtractStream::Input::WholeFile); },
        throwsCode(QzErr::InvalidArgument));
}

TEST(BZip2StreamsTest, BadInputGivesItsCode) {
    Bytes const data = makeMix(200000, 11);
    Bytes const packed = compress(data, 2);
    Bytes const second = compress(makeMix(500, 12), 9);
    auto cut = [](Bytes const& b, size_t n) { return Bytes(b.begin(), b.begin() + n); };
    // The bytes are taken by value, so the flip changes a copy and packed stays intact for the
    // other cases.
    auto flipped = [](Bytes b, size_t at) {
        b[at] ^= 0x10;
        return b;
    };
    // The code tells where the input went wrong: DataEnded when it stops early, EngineRun when the
    // first header is not valid, CorruptData when damage follows a good header. For the bad block
    // size the digit '2' is 0x32, and 0x32 ^ 0x10 gives 0x22, which is outside '1' to '9'.
    struct Case {
        char const* name;
        Bytes input;
        uint32_t code;
    } const cases[] = {
        {"empty", {}, QzCodecErr::DataEnded},
        {"magic only", cut(packed, 3), QzCodecErr::DataEnded},
        {"header only", cut(packed, 4), QzCodecErr::DataEnded},
        {"inside the first block", cut(packed, 100), QzCodecErr::DataEnded},
        {"halfway", cut(packed, packed.size() / 2), QzCodecErr::DataEnded},
        {"last byte missing", cut(packed, packed.size() - 1), QzCodecErr::DataEnded},
        {"second stream cut", packed + cut(second, second.size() - 3), QzCodecErr::DataEnded},
        {"block data flipped", flipped(packed, packed.size() / 3), QzCodecErr::CorruptData},
        {"stream check flipped", flipped(packed, packed.size() - 2), QzCodecErr::CorruptData},
        {"not bzip2", Bytes{'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0}, QzCodecErr::EngineRun},
        {"bad block size", flipped(cut(packed, 40), 3), QzCodecErr::EngineRun},
    };
    // Each input runs with large and with one-byte reads. The code must not depend on how many
    // reads succeed before the fault is reached.
    for (Case const& c : cases) {
        EXPECT_EQ(extractCode(c.input), c.code) << c.name;
        EXPECT_EQ(extractCode(c.input, 1), c.code) << c.name << ", 1-byte reads";
    }
}

TEST(BZip2StreamsTest, CreateRefusesMissingStreamsAndBuffers) {
    // Each call below has just one bad argument: the null streams come with a valid buffer size,
    // and the zero sizes with a valid stream.
    QzPtr<TestStream> out = memory();
    EXPECT_THAT([&] { BZip2CompressStream::create(nullptr, 9, kBuffer); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { BZip2ExtractStream::create(nullptr, kBuffer); },
                throwsCode(QzErr::InvalidArgument));
    // No room for output or input: the coder could never move on.
    EXPECT_THAT([&] { BZip2CompressStream::create(out.get(), 9, 0); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { BZip2ExtractStream::create(out.get(), 0); },
                throwsCode(QzErr::InvalidArgument));
}

TEST(BZip2StreamsTest, RewindStartsANewStream) {
    Bytes const data = makeMix(30000, 15);
    QzPtr<TestStream> out = memory();
    QzPtr<QzCompressStream> s = factory(out.get(), true, 3);
    // These 1000 bytes are never closed into a stream, so the coder still holds them when the
    // rewind comes.
    s->write(data.data(), 1000);
    out->position = 0;  // where the rewind goes back to
    s->seek(0, Qz_SEEK_BEGIN, 0);
    s->write(data.data(), static_cast<uint32_t>(data.size()));
    s->close();
    // The result must be exactly the 30000 bytes written after the rewind. Had the earlier 1000
    // survived in the coder, they would appear in front and make it 31000.
    EXPECT_TRUE(extract(out->data) == data);
}

}  // namespace
