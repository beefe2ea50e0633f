/*
 * Checks a stream of fixed size over one block of memory, given by the caller or allocated by the
 * stream. Most tests use a 100-byte block that stays visible to them, so effects are checked both
 * through the stream and in the raw bytes. Reads, writes and seeks stop at the edges of the block,
 * while invalid arguments throw. The position is what changes: setSize and reserve move it and
 * zero what lies behind it, but the block keeps its size.
 */
#include "foundation/streams/MemoryStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/streams/QzStream.h"

namespace {

using testing::Field;
using testing::Throws;

// Takes a callable, so the call under test goes into a lambda; both the exception type and its
// code must match.
auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

// The state before the end of the block. At the end Qz_STREAM_END is added, which makes it 0x025F.
constexpr Qz_STREAM_STATE kMemoryState = 0x025E;

// A 100-byte stream over a block the test can see, filled with 0xAB.
class MemoryStreamTest : public testing::Test {
  protected:
    // block is declared before stream, so it exists when the stream is made over it and goes after
    // the stream. It must not be resized: that could move the bytes the stream points to.
    MemoryStreamTest() : block(100, 0xAB), stream(qzCreateMemoryStream(block.data(), 100)) {}

    uint64_t seekTo(int64_t offset, Qz_SEEK_DIR origin) {
        return stream->seek(offset, origin, Qz_SEGMENT_CURRENT);
    }

    std::vector<unsigned char> block;
    QzPtr<QzStream> stream;
};

TEST(MemoryStreamCreateTest, ZeroSizeIsInvalid) {
    // Size 0 is refused both with a null buffer and with a real one.
    EXPECT_THAT([] { qzCreateMemoryStream(nullptr, 0); }, throwsCode(QzErr::InvalidArgument));
    unsigned char one = 0;
    EXPECT_THAT([&] { MemoryStream::create(&one, 0); }, throwsCode(QzErr::InvalidArgument));
}

TEST(MemoryStreamCreateTest, NullBufferGivesABlockOfItsOwn) {
    for (uint32_t size : {16u, 64u}) {
        QzPtr<QzStream> s = qzCreateMemoryStream(nullptr, size);
        ASSERT_TRUE(s);
        std::vector<unsigned char> in(size);
        // Values from 1 up, so that no byte could pass for fresh zeroed memory.
        for (uint32_t i = 0; i < size; ++i)
            in[i] = static_cast<unsigned char>(i + 1);
        // Asks for 5 bytes more than the vector holds. That relies on the stream cutting the count
        // to its own size before it touches the source.
        EXPECT_EQ(s->write(in.data(), size + 5), size);
        EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
        std::vector<unsigned char> out(size);
        EXPECT_EQ(s->read(out.data(), size + 5), size);
        EXPECT_EQ(out, in);
        QzStat stat;
        s->getStat(&stat);
        EXPECT_EQ(stat.getSize(), size);
    }
}

TEST_F(MemoryStreamTest, WritesGoToTheCallersBlock) {
    unsigned char const text[] = "hello";
    ASSERT_EQ(stream->write(text, 5), 5u);
    EXPECT_EQ(std::memcmp(block.data(), "hello", 5), 0);
    // The first byte after the text keeps its fill: no terminator is added.
    EXPECT_EQ(block[5], 0xAB);
    EXPECT_EQ(stream->tell(), 5u);
}

TEST(MemoryStreamFullTest, WritePastTheEndIsCutShort) {
    QzPtr<QzStream> s = qzCreateMemoryStream(nullptr, 10);
    unsigned char data[15] = {};
    EXPECT_EQ(s->getStat(nullptr), kMemoryState);
    EXPECT_EQ(s->write(data, 15), 10u);
    // A full block takes 0 bytes and does not throw, so the caller has to look at the result.
    EXPECT_EQ(s->write(data, 1), 0u);
    EXPECT_EQ(s->getStat(nullptr), kMemoryState | Qz_STREAM_END);
    EXPECT_EQ(s->getStat(nullptr), 0x025Fu);
}

TEST_F(MemoryStreamTest, ReadsWhatIsLeftThenZero) {
    // Filled after the stream was made, which works because the stream reads the block itself and
    // no copy.
    for (unsigned i = 0; i < 100; ++i)
        block[i] = static_cast<unsigned char>(i);
    seekTo(95, Qz_SEEK_BEGIN);
    unsigned char out[10] = {};
    EXPECT_EQ(stream->read(out, 10), 5u);
    EXPECT_EQ(out[0], 95);
    EXPECT_EQ(out[4], 99);
    EXPECT_EQ(stream->read(out, 10), 0u);
    EXPECT_EQ(stream->tell(), 100u);
}

TEST_F(MemoryStreamTest, NullAndEmptyArguments) {
    unsigned char byte = 0;
    EXPECT_THAT([&] { stream->read(&byte, 0); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { stream->read(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { stream->write(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));
    // The pointer is checked even for 0 bytes. With a valid pointer a write of 0 is fine and
    // returns 0, whereas a read of 0 throws.
    EXPECT_THAT([&] { stream->write(nullptr, 0); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_EQ(stream->write(&byte, 0), 0u);
    EXPECT_EQ(stream->tell(), 0u);
}

// The seek starts from start, and want is both the value returned and the position afterwards.
struct SeekCase {
    int64_t start;
    int64_t offset;
    Qz_SEEK_DIR origin;
    uint64_t want;
};

TEST_F(MemoryStreamTest, SeekClampsToTheBlock) {
    // With these the sum of position and offset would overflow 64 bits: 50 + kMax has no int64_t
    // value. The far offsets in the table catch a cut to 32 bits, where 0x100000005 would become
    // 5, not 100. Ordinary clamping is 50 - 60 = -10, which gives 0, and 50 + 60 = 110, which
    // gives 100.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    SeekCase const cases[] = {
        {0, 150, Qz_SEEK_BEGIN, 100},
        {50, -10, Qz_SEEK_BEGIN, 0},
        {0, -10, Qz_SEEK_END, 90},
        {0, 10, Qz_SEEK_END, 100},
        {0, -100, Qz_SEEK_END, 0},
        {0, -101, Qz_SEEK_END, 0},
        {50, 20, Qz_SEEK_CURRENT, 70},
        {50, -60, Qz_SEEK_CURRENT, 0},
        {50, 60, Qz_SEEK_CURRENT, 100},
        {50, 0, Qz_SEEK_CURRENT, 50},
        // Far offsets clamp; they do not wrap into the block.
        {0, 0x100000005ll, Qz_SEEK_BEGIN, 100},
        {0, -0x100000000ll, Qz_SEEK_END, 0},
        {0, 0x80000000ll, Qz_SEEK_BEGIN, 100},
        {50, kMax, Qz_SEEK_CURRENT, 100},
        {50, kMin, Qz_SEEK_CURRENT, 0},
        {50, kMin, Qz_SEEK_END, 0},
        {50, kMax, Qz_SEEK_BEGIN, 100},
        // Any other origin goes to the start, whatever the offset.
        {50, 30, static_cast<Qz_SEEK_DIR>(3), 0},
        {50, -30, static_cast<Qz_SEEK_DIR>(0xFFFFFFFF), 0},
    };
    for (SeekCase const& c : cases) {
        // Sets the start anew for each row, as the row before has moved the position.
        seekTo(c.start, Qz_SEEK_BEGIN);
        EXPECT_EQ(seekTo(c.offset, c.origin), c.want)
            << c.start << " " << c.offset << " " << c.origin;
        EXPECT_EQ(stream->tell(), c.want);
    }
}

TEST_F(MemoryStreamTest, SeekIgnoresTheSegment) {
    // Segment 7 does not exist, yet the seek works as usual and the stream stays in segment 0 of
    // 1.
    EXPECT_EQ(stream->seek(40, Qz_SEEK_BEGIN, 7), 40u);
    EXPECT_EQ(stream->seek(0, Qz_SEEK_END, Qz_SEGMENT_LAST), 100u);
    EXPECT_EQ(stream->getSegment(), 0u);
    EXPECT_EQ(stream->getSegmentCount(), 1u);
}

TEST_F(MemoryStreamTest, SeekThenReadTakesTheRightByte) {
    for (unsigned i = 0; i < 100; ++i)
        block[i] = static_cast<unsigned char>(i);
    unsigned char b = 0;
    seekTo(-10, Qz_SEEK_END);
    ASSERT_EQ(stream->read(&b, 1), 1u);
    EXPECT_EQ(b, 90);
    // The read moved the position from 90 to 91, so 41 back is 50.
    seekTo(-41, Qz_SEEK_CURRENT);
    ASSERT_EQ(stream->read(&b, 1), 1u);
    EXPECT_EQ(b, 50);
}

TEST_F(MemoryStreamTest, SetSizeMovesPositionAndZeroesTheRest) {
    seekTo(70, Qz_SEEK_BEGIN);
    // The position goes back from 70 to 40 and the bytes from 40 on become 0; those before it
    // stay.
    EXPECT_TRUE(stream->setSize(40));
    EXPECT_EQ(stream->tell(), 40u);
    EXPECT_TRUE(std::all_of(block.begin(), block.begin() + 40, [](auto b) { return b == 0xAB; }));
    EXPECT_TRUE(std::all_of(block.begin() + 40, block.end(), [](auto b) { return b == 0; }));
    QzStat stat;
    EXPECT_EQ(stream->getStat(&stat), kMemoryState);
    EXPECT_EQ(stat.getSize(), 100u) << "the block keeps its size";

    EXPECT_TRUE(stream->setSize(100));
    // setSize(100) puts the position at the end of the block, so the end bit appears with nothing
    // read or written.
    EXPECT_EQ(stream->getStat(nullptr), kMemoryState | Qz_STREAM_END);
    EXPECT_TRUE(stream->setSize(0));
    EXPECT_EQ(stream->tell(), 0u);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](auto b) { return b == 0; }));
}

TEST_F(MemoryStreamTest, SetSizeBeyondTheBlockChangesNothing) {
    seekTo(70, Qz_SEEK_BEGIN);
    EXPECT_FALSE(stream->setSize(101));
    EXPECT_EQ(stream->tell(), 70u);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](auto b) { return b == 0xAB; }));
    // Too large for 32 bits, so it throws where 101 merely returns false. Cut to 32 bits it would
    // be 0 and would wipe the block.
    EXPECT_THAT([&] { stream->setSize(0x100000000ull); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_EQ(stream->tell(), 70u);
}

TEST_F(MemoryStreamTest, GetStatFillsOnlyTheSize) {
    QzStat stat;
    // Filled beforehand to show that getStat replaces what was there: the mask afterwards no
    // longer has the name, and the size is 100, not 5.
    stat.setName(L"ignored", QZ_COUNT_ALL);
    stat.setSize(5);
    EXPECT_EQ(stream->getStat(&stat), kMemoryState);
    EXPECT_EQ(stat.getUsageMask(), 0x0020);
    EXPECT_EQ(stat.getSize(), 100u);
}

TEST_F(MemoryStreamTest, ReserveMakesRoomWithinTheBlock) {
    seekTo(20, Qz_SEEK_BEGIN);
    // Moves on from 20 to 30 and zeroes from 30 on; the 10 reserved bytes keep their content.
    EXPECT_TRUE(stream->reserve(10, 0));
    EXPECT_EQ(stream->tell(), 30u);
    EXPECT_EQ(block[29], 0xAB);
    EXPECT_EQ(block[30], 0);
    // 30 + 70 reaches the end exactly and is still allowed; 95 + 6 below is one too many and
    // leaves the position alone.
    EXPECT_TRUE(stream->reserve(70, 1));
    EXPECT_EQ(stream->tell(), 100u);
    seekTo(95, Qz_SEEK_BEGIN);
    EXPECT_FALSE(stream->reserve(6, 0));
    EXPECT_EQ(stream->tell(), 95u);
}

TEST_F(MemoryStreamTest, CloseKeepsTheStreamUsable) {
    // close has no effect on a memory stream: it stays open, and the read below starts at the
    // first byte.
    stream->close();
    stream->flush();
    EXPECT_TRUE(stream->isOpen());
    unsigned char b = 0;
    EXPECT_EQ(stream->read(&b, 1), 1u);
    EXPECT_EQ(b, 0xAB);
}

TEST_F(MemoryStreamTest, CannotBeCloned) {
    EXPECT_FALSE(stream->clone());
}

TEST_F(MemoryStreamTest, AnswersStreamAndClassNumbers) {
    EXPECT_EQ(stream->getInterface(QzIid::Stream), static_cast<void*>(stream.get()));
    auto* self = qzQuery<MemoryStream>(stream);
    // Compared after the cast back to QzStream, as the class pointer and the base pointer need not
    // be the same address.
    EXPECT_EQ(static_cast<QzStream*>(self), stream.get());
    EXPECT_EQ(stream->getInterface(QzIid::FilteredStreamClass), nullptr);
    EXPECT_EQ(stream->getInterface(QzIid::FileStreamClass), nullptr);
}

TEST_F(MemoryStreamTest, CopyToStartsAtThePosition) {
    for (unsigned i = 0; i < 100; ++i)
        block[i] = static_cast<unsigned char>(i);
    seekTo(10, Qz_SEEK_BEGIN);
    std::vector<unsigned char> out(50, 0);
    QzPtr<QzStream> target = qzCreateMemoryStream(out.data(), 50);
    uint64_t bytesRead = 0, bytesWritten = 0;
    // Copies the bytes at 10 to 59 and leaves the source at 60. The target lies over out, so the
    // copy can be checked there.
    stream->copyTo(target.get(), 50, &bytesRead, &bytesWritten);
    EXPECT_EQ(bytesRead, 50u);
    EXPECT_EQ(bytesWritten, 50u);
    EXPECT_EQ(out.front(), 10);
    EXPECT_EQ(out.back(), 59);
    EXPECT_EQ(stream->tell(), 60u);
}

}  // namespace
