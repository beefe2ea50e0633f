/*
 * Checks how a FilteredStream behaves around an inner stream, using two small subclasses: a filter
 * that XORs the bytes passing through it, and a recording stream placed beneath it. The tests
 * build a filter on either that recorder or a real memory stream, act on the filter, then look at
 * both layers to see what was passed on and what was answered by the filter itself. Order matters
 * in many of them, since a filter notes its inner stream's position when it is constructed and
 * gives up its reference when it is closed. The remaining tests cover reserve, interface lookup
 * and copying.
 */
#include "foundation/streams/FilteredStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "foundation/streams/QzStream.h"

namespace {

using testing::Field;
using testing::Throws;

// Matches a callable that throws a QzException with exactly this code; no exception, or one of
// another type, fails the match. The matcher makes the call itself, so tests hand it a lambda.
auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

// The smallest real filter: bytes pass through XORed with a key, so a test
// can tell the filter's own read and write from the inner stream's.
class XorFilter : public FilteredStream {
  public:
    // The default key 0 leaves bytes as they are, since b ^ 0 is b, so tests about forwarding can
    // compare plain values.
    explicit XorFilter(QzStream* innerStream, unsigned char xorKey = 0)
        : FilteredStream(innerStream), key(xorKey) {}

    uint32_t read(void* buffer, uint32_t count) override {
        uint32_t const n = requireInner()->read(buffer, count);
        auto* p = static_cast<unsigned char*>(buffer);
        // The second bound keeps the loop inside the caller's buffer even if the inner stream
        // reports more bytes than were asked for.
        for (uint32_t i = 0; i < n && i < count; ++i)
            p[i] ^= key;
        return n;
    }
    uint32_t write(void const* data, uint32_t count) override {
        auto const* p = static_cast<unsigned char const*>(data);
        // The caller's data is const, so the XOR is done on a copy and only the copy reaches the
        // inner stream.
        std::vector<unsigned char> mixed(p, p + count);
        for (unsigned char& b : mixed)
            b ^= key;
        return requireInner()->write(mixed.data(), count);
    }
    QzPtr<QzStream> clone() override { return {}; }

    // These two accessors expose what the base class recorded at construction, which tests could
    // not read otherwise.
    uint64_t windowStart() const { return startPosition; }
    uint32_t windowSegment() const { return startSegment; }

  private:
    unsigned char key;
};

// An inner stream that stands in segment 3 of 5 at position 500, records
// what reaches it and flags its own destruction.
class SegmentedInner : public FilteredStream {
  public:
    // The base gets no inner stream, so whatever a test wants answered has to be overridden here;
    // without its own isOpen this stream would report itself closed.
    explicit SegmentedInner(bool* destroyedFlag = nullptr)
        : FilteredStream(nullptr), destroyed(destroyedFlag) {}
    ~SegmentedInner() override {
        // The flag belongs to the test and must outlive this object. Without one, destruction goes
        // unreported.
        if (destroyed) *destroyed = true;
    }

    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(void const*, uint32_t count) override { return count; }
    QzPtr<QzStream> clone() override { return {}; }
    void flush() override { ++flushes; }
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override {
        seeks.push_back({offset, origin, segment});
        // A negative offset works through unsigned wraparound: -7 becomes 2^64 - 7, and adding 500
        // wraps round to 493.
        return 500 + static_cast<uint64_t>(offset);
    }
    uint32_t getSegment() override { return 3; }
    uint32_t getSegmentCount() override { return 5; }
    bool isOpen() override { return true; }
    bool setSize(uint64_t size) override {
        sizes.push_back(size);
        // Refusing one size, 13, lets a test see both results of setSize come back through the
        // filter.
        return size != 13;
    }
    Qz_STREAM_STATE getStat(QzStat* stat) override {
        statSeen = stat;
        return 0x0123;
    }

    struct Seek {
        int64_t offset;
        Qz_SEEK_DIR origin;
        uint32_t segment;
    };
    int flushes = 0;
    std::vector<Seek> seeks;
    std::vector<uint64_t> sizes;
    QzStat* statSeen = nullptr;

  private:
    bool* destroyed;
};

TEST(FilteredStreamTest, RecordsInnerPositionAndSegmentAtConstruction) {
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 1000);
    // The seek has to come before the filter is built, because the position is taken at
    // construction.
    memory->seek(500, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<XorFilter> filter(new XorFilter(memory.get()));
    EXPECT_EQ(filter->windowStart(), 500u);
    EXPECT_EQ(filter->windowSegment(), 0u);

    QzPtr<SegmentedInner> segmented(new SegmentedInner());
    QzPtr<XorFilter> onSegment(new XorFilter(segmented.get()));
    // The recorder answers a seek by offset 0 with 500, and that is the start the filter keeps.
    EXPECT_EQ(onSegment->windowStart(), 500u);
    EXPECT_EQ(onSegment->windowSegment(), 3u);
}

TEST(FilteredStreamTest, PassesOperationsOnWithArgumentsAndResults) {
    QzPtr<SegmentedInner> inner(new SegmentedInner());
    QzPtr<XorFilter> filter(new XorFilter(inner.get()));
    inner->seeks.clear();  // the constructor's position query

    filter->flush();
    EXPECT_EQ(inner->flushes, 1);

    EXPECT_EQ(filter->seek(-7, Qz_SEEK_END, Qz_SEGMENT_LAST), 493u);
    ASSERT_EQ(inner->seeks.size(), 1u);
    EXPECT_EQ(inner->seeks[0].offset, -7);
    EXPECT_EQ(inner->seeks[0].origin, Qz_SEEK_END);
    EXPECT_EQ(inner->seeks[0].segment, Qz_SEGMENT_LAST);

    EXPECT_TRUE(filter->setSize(12));
    EXPECT_FALSE(filter->setSize(13));
    // The refused size is recorded too, so the false came from the inner stream and not from a
    // check in the filter.
    EXPECT_EQ(inner->sizes, (std::vector<uint64_t>{12, 13}));

    QzStat stat;
    EXPECT_EQ(filter->getStat(&stat), 0x0123u);
    EXPECT_EQ(inner->statSeen, &stat);
    // statSeen still holds &stat from the call before, so finding it null afterwards proves that
    // the null pointer was passed on.
    EXPECT_EQ(filter->getStat(nullptr), 0x0123u);
    EXPECT_EQ(inner->statSeen, nullptr);

    EXPECT_EQ(filter->getSegment(), 3u);
    EXPECT_EQ(filter->getSegmentCount(), 5u);
    EXPECT_TRUE(filter->isOpen());
}

TEST(FilteredStreamTest, WithoutInnerStreamIsClosed) {
    QzPtr<XorFilter> filter(new XorFilter(nullptr));
    EXPECT_FALSE(filter->isOpen());
    EXPECT_EQ(filter->getSegment(), 0u);
    // Without an inner stream the segment queries fall back to segment 0 of 1, while the
    // operations below need one and throw.
    EXPECT_EQ(filter->getSegmentCount(), 1u);
    EXPECT_EQ(filter->windowStart(), 0u);
    EXPECT_EQ(filter->windowSegment(), 0u);
    EXPECT_THAT([&] { filter->flush(); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { filter->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { filter->tell(); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { filter->setSize(1); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { filter->getStat(nullptr); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { filter->reserve(1, 0); }, throwsCode(QzErr::NotOpen));
    filter->close();  // closing a closed filter does nothing
    EXPECT_FALSE(filter->isOpen());
}

TEST(FilteredStreamTest, CloseLeavesInnerStreamOpenAndUsable) {
    unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    QzPtr<QzStream> memory = qzCreateMemoryStream(bytes, sizeof bytes);
    QzPtr<XorFilter> filter(new XorFilter(memory.get()));
    unsigned char got[2] = {};
    // This moves the shared memory position to 2, which is why the direct read after the close
    // gets 3 and 4.
    ASSERT_EQ(filter->read(got, 2), 2u);

    filter->close();
    EXPECT_FALSE(filter->isOpen());
    EXPECT_THAT([&] { filter->read(got, 2); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { filter->flush(); }, throwsCode(QzErr::NotOpen));
    EXPECT_EQ(filter->getSegmentCount(), 1u);

    EXPECT_TRUE(memory->isOpen());
    ASSERT_EQ(memory->read(got, 2), 2u);
    EXPECT_EQ(got[0], 3);
    EXPECT_EQ(got[1], 4);
    filter->close();
}

TEST(FilteredStreamTest, HoldsInnerStreamUntilClosedOrDestroyed) {
    bool destroyed = false;
    QzPtr<SegmentedInner> inner(new SegmentedInner(&destroyed));
    QzPtr<XorFilter> filter(new XorFilter(inner.get()));
    // From here the filter holds the only reference, so the flag shows exactly when the filter
    // lets go.
    inner = nullptr;
    EXPECT_FALSE(destroyed) << "the filter's reference keeps the stack alive";
    EXPECT_EQ(filter->getSegment(), 3u);
    filter->close();
    EXPECT_TRUE(destroyed) << "close drops the filter's reference";

    // The first close set the flag, so it is cleared before a second inner stream reports through
    // it.
    destroyed = false;
    QzPtr<SegmentedInner> second(new SegmentedInner(&destroyed));
    // The filter replaced here was already closed and holds no inner stream, so its destruction
    // leaves the flag alone.
    filter = new XorFilter(second.get());
    second = nullptr;
    EXPECT_FALSE(destroyed);
    filter = nullptr;
    EXPECT_TRUE(destroyed) << "destroying the filter drops its reference";
}

TEST(FilteredStreamTest, ReserveSetsSizeAtPositionPlusCount) {
    unsigned char bytes[200];
    std::fill(std::begin(bytes), std::end(bytes), 0xAB);
    QzPtr<QzStream> memory = qzCreateMemoryStream(bytes, sizeof bytes);
    memory->seek(100, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<XorFilter> filter(new XorFilter(memory.get()));

    // The position is 100, so reserving 10 sets the size to 110 and leaves the position there.
    EXPECT_TRUE(filter->reserve(10, 0));
    EXPECT_EQ(filter->tell(), 110u);
    EXPECT_EQ(memory->tell(), 110u);
    // The memory stream's size is fixed: its rest past the room is cleared.
    EXPECT_EQ(bytes[109], 0xAB);
    EXPECT_EQ(bytes[110], 0);

    filter->seek(195, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    // 195 + 10 is 205, beyond the 200 bytes available, so reserve fails and the position stays at
    // 195.
    EXPECT_FALSE(filter->reserve(10, 1));
    EXPECT_EQ(filter->tell(), 195u);
}

// A filter with a window of its own: reserve must ask this filter's tell
// and setSize, not the inner stream's.
class OffsetFilter : public XorFilter {
  public:
    using XorFilter::XorFilter;
    uint64_t tell() override { return 7; }
    bool setSize(uint64_t size) override {
        asked = size;
        return true;
    }
    uint64_t asked = 0;
};

TEST(FilteredStreamTest, ReserveGoesThroughTheFiltersOwnOperations) {
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 64);
    memory->seek(30, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<OffsetFilter> filter(new OffsetFilter(memory.get()));
    EXPECT_TRUE(filter->reserve(10, 0));
    // 17 is this filter's own tell of 7 plus the 10 reserved. Going by the memory stream's
    // position would have given 40.
    EXPECT_EQ(filter->asked, 17u);
    EXPECT_EQ(memory->tell(), 30u) << "the inner stream was not resized";
}

TEST(FilteredStreamTest, AnswersStreamAndFilterNumbersOnly) {
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 16);
    QzPtr<XorFilter> filter(new XorFilter(memory.get()));
    QzStream* const asStream = filter.get();
    // Both sides are compared as void pointers, so the answer must be the exact address of the
    // requested base, not merely the same object.
    EXPECT_EQ(asStream->getInterface(QzIid::Stream), static_cast<void*>(asStream));
    EXPECT_EQ(asStream->getInterface(QzIid::FilteredStreamClass),
              static_cast<void*>(static_cast<FilteredStream*>(filter.get())));
    EXPECT_EQ(asStream->getInterface(QzIid::MemoryStreamClass), nullptr)
        << "the inner stream's numbers are not passed on";
    EXPECT_EQ(asStream->getInterface(0), nullptr);
}

TEST(FilteredStreamTest, CopyToReadsThroughTheFilter) {
    unsigned char bytes[40];
    for (unsigned i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    QzPtr<QzStream> memory = qzCreateMemoryStream(bytes, sizeof bytes);
    QzPtr<XorFilter> filter(new XorFilter(memory.get(), 0x5A));
    QzPtr<QzStream> target = qzCreateMemoryStream(nullptr, 64);

    uint64_t bytesRead = 0, bytesWritten = 0;
    // The count is the largest 64-bit value, so the copy ends where the source does, after 40
    // bytes.
    filter->copyTo(target.get(), 0xFFFFFFFFFFFFFFFFull, &bytesRead, &bytesWritten);
    EXPECT_EQ(bytesRead, 40u);
    EXPECT_EQ(bytesWritten, 40u);

    unsigned char back[40] = {};
    // The target is rewound so that the read starts at the first copied byte.
    target->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    ASSERT_EQ(target->read(back, 40), 40u);
    // Byte 0 must arrive as 0x5A and byte 1 as 0x5B; unchanged values would mean the copy had
    // bypassed the filter's read.
    for (unsigned i = 0; i < sizeof bytes; ++i)
        EXPECT_EQ(back[i], i ^ 0x5A) << i;
}

}  // namespace
