/*
 * Checks a stream that exposes a fixed-length window over another stream, starting where that
 * stream stood when the window was created. Most tests work on a 100-byte window at offset 1000 of
 * a memory block and compare three things: the window's own position, the inner stream's position,
 * which follows it, and the bytes, whose values give away their offset. Later tests swap in a
 * cloneable inner stream that logs the segment of each seek, to show what the window passes down
 * and what a clone keeps.
 */
#include "foundation/streams/SubStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "foundation/streams/QzStream.h"

namespace {

using testing::Field;
using testing::Throws;

// Throws calls the matched object itself, so the tests hand it a lambda; the thrown QzException
// must also carry exactly this code.
auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

// Byte i of the test data; any 100 consecutive values differ.
unsigned char dataAt(uint64_t i) {
    // Offset 1000 gives 247 and offset 1004 wraps round to 0, while offset 0 gives 0, so a window
    // counted from the start of the block instead of from 1000 shows up as wrong bytes.
    return static_cast<unsigned char>(i % 251);
}

std::vector<unsigned char> testData(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = dataAt(i);
    return v;
}

// Window position p is inner position kInnerStart + p, so the window covers inner offsets 1000 to
// 1099.
constexpr uint64_t kInnerStart = 1000;
constexpr uint64_t kWindow = 100;

// A window of 100 bytes over a 2000-byte memory stream standing at 1000.
class SubStreamTest : public testing::Test {
  protected:
    // The memory stream works directly on this buffer, which is how the write tests can look for
    // their bytes in block. Don't resize block while inner is in use.
    SubStreamTest() : block(testData(2000)), inner(qzCreateMemoryStream(block.data(), 2000)) {
        inner->seek(static_cast<int64_t>(kInnerStart), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        // Must come after the seek: the inner position at this moment becomes the window's
        // position 0.
        window = qzCreateSubStream(inner.get(), kWindow);
    }

    // The next byte of the window, or -1 when a read returns 0.
    int nextByte() {
        // Each successful call moves the window and the inner stream on by one, and the expected
        // positions in the seek tests include that step. The int result keeps -1 apart from byte
        // values 0 to 255.
        unsigned char b = 0;
        return window->read(&b, 1) == 1 ? b : -1;
    }

    std::vector<unsigned char> block;
    QzPtr<QzStream> inner;
    QzPtr<QzStream> window;
};

TEST_F(SubStreamTest, ReadsNoMoreThanTheWindowFromWhereInnerStood) {
    std::vector<unsigned char> out(500);
    EXPECT_EQ(window->read(out.data(), 500), kWindow);
    for (uint64_t i = 0; i < kWindow; ++i)
        ASSERT_EQ(out[i], dataAt(kInnerStart + i)) << i;
    EXPECT_EQ(window->tell(), kWindow);
    EXPECT_EQ(inner->tell(), kInnerStart + kWindow);
    // Cut to nothing, so the memory stream (which refuses count 0) is not asked.
    EXPECT_EQ(window->read(out.data(), 500), 0u);
}

TEST_F(SubStreamTest, SeeksInsideTheWindow) {
    EXPECT_EQ(window->seek(10, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 10u);
    EXPECT_EQ(nextByte(), dataAt(1010));
    EXPECT_EQ(window->seek(-20, Qz_SEEK_END, Qz_SEGMENT_CURRENT), 80u);
    EXPECT_EQ(window->tell(), 80u);
    EXPECT_EQ(nextByte(), dataAt(1080));
    // The read at 80 left the position at 81, so 81 + 5 = 86; the next read leaves 87, and 87 - 50
    // = 37.
    EXPECT_EQ(window->seek(5, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 86u);
    EXPECT_EQ(nextByte(), dataAt(1086));
    EXPECT_EQ(window->seek(-50, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 37u);
    EXPECT_EQ(nextByte(), dataAt(1037));
    // The segment argument is not used.
    EXPECT_EQ(window->seek(3, Qz_SEEK_BEGIN, 9), 3u);
    EXPECT_EQ(nextByte(), dataAt(1003));
    // Unknown origins leave the position.
    EXPECT_EQ(window->seek(50, static_cast<Qz_SEEK_DIR>(5), Qz_SEGMENT_CURRENT), 4u);
    EXPECT_EQ(nextByte(), dataAt(1004));
}

// One seek: the window position it starts from, its arguments, and the clamped position that both
// seek and tell must report.
struct EdgeCase {
    uint64_t from;
    int64_t offset;
    Qz_SEEK_DIR origin;
    uint64_t want;
};

TEST_F(SubStreamTest, SeeksAtAndPastTheEdgesAreClampedToTheWindow) {
    // 30 + kMax and 100 + kMax don't fit in int64_t, yet those seeks must still end at 100, so
    // clamping can't rely on a plain signed sum.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    EdgeCase const cases[] = {
        {30, 0, Qz_SEEK_END, 100},                                     // exactly the end
        {30, 100, Qz_SEEK_BEGIN, 100},    {30, 50, Qz_SEEK_END, 100},  // past the end
        {30, 150, Qz_SEEK_BEGIN, 100},    {30, 71, Qz_SEEK_CURRENT, 100},
        {30, 70, Qz_SEEK_CURRENT, 100},   {30, -5, Qz_SEEK_BEGIN, 0},  // before the start
        {30, -31, Qz_SEEK_CURRENT, 0},    {30, -150, Qz_SEEK_END, 0},
        {30, -100, Qz_SEEK_END, 0},       {100, -1, Qz_SEEK_CURRENT, 99},  // back in from the end
        {100, 10, Qz_SEEK_CURRENT, 100},  {0, -1, Qz_SEEK_CURRENT, 0},
        {30, kMax, Qz_SEEK_CURRENT, 100}, {30, kMin, Qz_SEEK_CURRENT, 0},
        {30, kMax, Qz_SEEK_BEGIN, 100},   {30, kMin, Qz_SEEK_END, 0},
        {30, kMax, Qz_SEEK_END, 100},
    };
    for (EdgeCase const& c : cases) {
        // Puts each row at its own starting point, so no row depends on where the one before it
        // ended.
        window->seek(static_cast<int64_t>(c.from), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        ASSERT_EQ(window->tell(), c.from);
        EXPECT_EQ(window->seek(c.offset, c.origin, Qz_SEGMENT_CURRENT), c.want)
            << c.from << " " << c.offset << " " << c.origin;
        EXPECT_EQ(window->tell(), c.want);
        EXPECT_EQ(inner->tell(), kInnerStart + c.want) << "inner stream follows the window";
        // At position 100 no byte is left and nextByte gives -1. Any lower position must yield the
        // matching inner byte, such as dataAt(1099) for 99.
        int const want = c.want < kWindow ? dataAt(kInnerStart + c.want) : -1;
        EXPECT_EQ(nextByte(), want) << c.from << " " << c.offset << " " << c.origin;
    }
}

TEST_F(SubStreamTest, WritesAreCutToTheWindow) {
    std::vector<unsigned char> const ee(50, 0xEE);
    window->seek(90, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    // From position 90 only 10 of the 50 bytes fit, landing at inner offsets 1090 to 1099.
    EXPECT_EQ(window->write(ee.data(), 50), 10u);
    for (uint64_t i = 1090; i < 1100; ++i)
        EXPECT_EQ(block[i], 0xEE) << i;
    // The first byte after the window still has its test value, 96, which differs from 0xEE.
    EXPECT_EQ(block[1100], dataAt(1100));
    EXPECT_EQ(window->tell(), 100u);
    EXPECT_EQ(window->write(ee.data(), 50), 0u);

    window->seek(500, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_EQ(window->write(ee.data(), 50), 0u);
    // Clamped to 0, so the single byte written next lands at inner offset 1000 and not before it.
    window->seek(-500, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_EQ(window->write(ee.data(), 1), 1u);
    EXPECT_EQ(block[1000], 0xEE);
    EXPECT_EQ(block[999], dataAt(999)) << "nothing before the window is touched";
    EXPECT_EQ(window->write(ee.data(), 0), 0u);
}

TEST_F(SubStreamTest, NullBuffersAreInvalid) {
    EXPECT_THAT([&] { window->read(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { window->write(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));
    unsigned char b = 0;
    EXPECT_EQ(window->read(&b, 0), 0u);
    EXPECT_EQ(window->tell(), 0u);
}

TEST(SubStreamShortWriteTest, InnerTakingLessThrowsAndKeepsPosition) {
    // The window runs 50 bytes past the end of a fixed memory block.
    QzPtr<QzStream> inner = qzCreateMemoryStream(nullptr, 1050);
    inner->seek(1000, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<QzStream> window = qzCreateSubStream(inner.get(), 100);
    std::vector<unsigned char> const data(80, 1);
    EXPECT_EQ(window->write(data.data(), 20), 20u);
    // The window has 80 bytes left, so the count isn't cut, but the inner stream stands at 1020 of
    // 1050 and can take only 30. That shortfall is an exception, unlike a write cut by the
    // window's own end, which returns the smaller count.
    EXPECT_THAT([&] { window->write(data.data(), 80); }, throwsCode(QzErr::ShortWrite));
    EXPECT_EQ(window->tell(), 20u);
}

TEST(SubStreamCreateTest, RefusesNullAndClosedStreams) {
    EXPECT_THAT([] { qzCreateSubStream(nullptr, 10); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([] { SubStream::create(nullptr, 0); }, throwsCode(QzErr::InvalidArgument));
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 10);
    QzPtr<QzStream> closed = qzCreateSubStream(memory.get(), 5);
    // A closed stream is refused when the new window is created, not at its first read.
    closed->close();
    EXPECT_THAT([&] { qzCreateSubStream(closed.get(), 5); }, throwsCode(QzErr::InvalidArgument));
}

TEST(SubStreamCreateTest, LengthIsNotCheckedAgainstTheInnerSize) {
    std::vector<unsigned char> block = testData(2000);
    QzPtr<QzStream> inner = qzCreateMemoryStream(block.data(), 2000);
    inner->seek(1000, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<QzStream> window = qzCreateSubStream(inner.get(), 5000);
    std::vector<unsigned char> out(5000);
    EXPECT_EQ(window->read(out.data(), 5000), 1000u);
    // The window still has 4000 bytes to go, so this 0 comes from the inner stream's end. A short
    // read is passed on as a count and doesn't throw.
    EXPECT_EQ(window->read(out.data(), 5000), 0u);
    // The end is counted from the length given at creation, even though the inner data stops at
    // window position 1000.
    EXPECT_EQ(window->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT), 5000u);
}

TEST_F(SubStreamTest, StatIsTheInnerStreamsWithTheWindowsLength) {
    QzStat stat;
    stat.setUsageMask(0);
    // The return value matches the inner stream's, while the size reported is the window's 100 and
    // not the block's 2000.
    EXPECT_EQ(window->getStat(&stat), inner->getStat(nullptr));
    EXPECT_EQ(stat.getSize(), kWindow);
    // A null stat is accepted and still yields the return value.
    EXPECT_EQ(window->getStat(nullptr), 0x025Eu);
}

TEST_F(SubStreamTest, WindowsNest) {
    window->seek(10, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    // Starts at position 10 of the outer window, so it covers inner offsets 1010 to 1029.
    QzPtr<QzStream> narrower = qzCreateSubStream(window.get(), 20);
    unsigned char out[50] = {};
    EXPECT_EQ(narrower->read(out, 50), 20u);
    EXPECT_EQ(out[0], dataAt(1010));
    EXPECT_EQ(out[19], dataAt(1029));
    EXPECT_EQ(narrower->seek(-1, Qz_SEEK_END, Qz_SEGMENT_CURRENT), 19u);
    // The seek passes through both layers: 19 in the narrow window is 10 + 19 = 29 in the outer
    // one and 1029 in the memory stream.
    EXPECT_EQ(window->tell(), 29u);
    EXPECT_EQ(inner->tell(), 1029u);
}

TEST_F(SubStreamTest, CloseDropsTheInnerStream) {
    window->close();
    unsigned char b = 0;
    EXPECT_FALSE(window->isOpen());
    EXPECT_THAT([&] { window->read(&b, 1); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { window->write(&b, 1); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { window->seek(1, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { window->tell(); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { window->getStat(nullptr); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { window->clone(); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { window->flush(); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { window->setSize(1); }, throwsCode(QzErr::NotOpen));
    // These two answer without an inner stream, with fixed values instead of NotOpen.
    EXPECT_EQ(window->getSegment(), 0u);
    EXPECT_EQ(window->getSegmentCount(), 1u);
    // The memory stream itself goes on.
    EXPECT_EQ(inner->read(&b, 1), 1u);
    EXPECT_EQ(b, dataAt(1000));
}

TEST_F(SubStreamTest, AnswersAsAFilteredStream) {
    void* const filter = window->getInterface(QzIid::FilteredStreamClass);
    ASSERT_NE(filter, nullptr);
    // A void pointer has to be cast back to the type it was made from, here FilteredStream, before
    // converting to the base; only then is comparing it with window valid.
    EXPECT_EQ(static_cast<QzStream*>(static_cast<FilteredStream*>(filter)), window.get());
    EXPECT_EQ(window->getInterface(QzIid::Stream), static_cast<void*>(window.get()));
    // The window answers for itself: its inner stream is a memory stream, but the query isn't
    // passed on to it.
    EXPECT_EQ(window->getInterface(QzIid::MemoryStreamClass), nullptr);
}

TEST_F(SubStreamTest, CloneOfAnUnclonableInnerIsEmpty) {
    // The memory stream gives no clone, and the window reports that as an empty pointer. It throws
    // only when closed.
    EXPECT_FALSE(window->clone());
}

TEST_F(SubStreamTest, SizeOfTheWindowCannotChange) {
    window->seek(10, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_FALSE(window->setSize(20));
    EXPECT_FALSE(window->reserve(10, 0));
    EXPECT_EQ(window->tell(), 10u);
    EXPECT_EQ(inner->tell(), 1010u);
    EXPECT_EQ(block, testData(2000)) << "no byte of the inner stream was cleared";
    QzStat stat;
    window->getStat(&stat);
    EXPECT_EQ(stat.getSize(), kWindow);
}

// A stream over a shared block that can be cloned, stands in segment 2 of 4
// and records the segment of every seek.
class SharedBlockStream : public FilteredStream {
  public:
    // Each instance makes its own memory stream over the same bytes, so clones share data but not
    // position. The block isn't owned and must outlive them all.
    SharedBlockStream(unsigned char* shared, uint32_t sharedSize, uint64_t at)
        : FilteredStream(nullptr), block(shared), size(sharedSize) {
        inner = qzCreateMemoryStream(shared, sharedSize);
        inner->seek(static_cast<int64_t>(at), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    }
    uint32_t read(void* buffer, uint32_t count) override { return inner->read(buffer, count); }
    uint32_t write(void const* data, uint32_t count) override { return inner->write(data, count); }
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override {
        // Logs the segment as received, before the memory stream sees it. The constructor's own
        // seek bypasses this method and isn't logged.
        segments.push_back(segment);
        return inner->seek(offset, origin, segment);
    }
    uint32_t getSegment() override { return 2; }
    uint32_t getSegmentCount() override { return 4; }
    QzPtr<QzStream> clone() override {
        // Passing the current position makes the clone stand where this stream stands; its log
        // starts empty.
        return QzPtr<QzStream>(new SharedBlockStream(block, size, inner->tell()));
    }

    std::vector<uint32_t> segments;

  private:
    unsigned char* block;
    uint32_t size;
};

// Members are built in declaration order, and each needs the one before it. inner keeps its
// concrete type so that tests can reach segments.
class SubStreamOverSegmentTest : public testing::Test {
  protected:
    SubStreamOverSegmentTest()
        : block(testData(2000)),
          inner(new SharedBlockStream(block.data(), 2000, kInnerStart)),
          window(qzCreateSubStream(inner.get(), kWindow)) {}

    std::vector<unsigned char> block;
    QzPtr<SharedBlockStream> inner;
    QzPtr<QzStream> window;
};

TEST_F(SubStreamOverSegmentTest, SeeksStayInTheStartSegment) {
    EXPECT_EQ(window->getSegment(), 0u);
    EXPECT_EQ(window->getSegmentCount(), 4u);
    // Drops anything logged while the window was being created, leaving just the three seeks
    // below.
    inner->segments.clear();
    window->seek(10, Qz_SEEK_BEGIN, 7);
    window->seek(-10, Qz_SEEK_END, Qz_SEGMENT_LAST);
    window->seek(-5, Qz_SEEK_CURRENT, 7);
    // Seeks from the beginning or end go to segment 2, where the inner stream stood, whatever the
    // caller passed. The relative seek asks for the current segment.
    EXPECT_EQ(inner->segments, (std::vector<uint32_t>{2, 2, Qz_SEGMENT_CURRENT}));
    // The window went to 10, then 90, then 85.
    EXPECT_EQ(inner->tell(), 1085u);
}

TEST_F(SubStreamOverSegmentTest, CloneKeepsWindowAndPosition) {
    window->seek(30, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<QzStream> copy = window->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->tell(), 30u);

    unsigned char a = 0, b = 0;
    ASSERT_EQ(copy->read(&a, 1), 1u);
    ASSERT_EQ(window->read(&b, 1), 1u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, dataAt(1030));

    // Same window: its ends are where the original's are.
    EXPECT_EQ(copy->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
    ASSERT_EQ(copy->read(&a, 1), 1u);
    EXPECT_EQ(a, dataAt(1000));
    // The copy stands at 1 after its read, and 1 + 500 is clamped to the same 100-byte end.
    EXPECT_EQ(copy->seek(500, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), kWindow);
    EXPECT_EQ(copy->read(&a, 1), 0u);
    // Independent: the original did not move.
    EXPECT_EQ(window->tell(), 31u);
    // Reading confirms that the original's inner stream, not just its reported position, was left
    // alone by the copy's seeks.
    ASSERT_EQ(window->read(&b, 1), 1u);
    EXPECT_EQ(b, dataAt(1031));
}

}  // namespace
