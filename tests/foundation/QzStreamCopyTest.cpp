/*
 * Tests qzStreamCopyTo and the copyTo method with streams that record what a copy does to them.
 * RecordingSource hands out a known pattern and notes the size of each request; CollectingTarget
 * notes each offer and keeps bytes up to a capacity, so a small capacity produces a short write.
 * The tests compare request sizes, kept bytes and the two totals, which often start at 99 so that
 * an untouched total is noticed. CopyingSource runs a second copy from inside a read, to show that
 * nested copies on one thread do not disturb each other.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/streams/FilteredStream.h"
#include "foundation/streams/QzStream.h"

namespace {

using testing::ElementsAreArray;
using testing::Field;
using testing::Throws;

// Matches the code held by the exception and not its text. Throws calls the object handed to
// EXPECT_THAT, so the copy has to be wrapped in a lambda.
auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

std::vector<unsigned char> pattern(size_t n) {
    std::vector<unsigned char> v(n);
    // 7 * i alone repeats every 256 bytes, so two blocks of 131072 bytes would be equal. The i /
    // 251 term shifts them apart: byte 0 is 0 and byte 131072 is 10, so a repeated or swapped
    // block shows.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return v;
}

// Hands out a fixed run of bytes and records the size of every request. Only
// read is ever called by a copy; the rest is FilteredStream's (no inner).
class RecordingSource : public FilteredStream {
  public:
    explicit RecordingSource(size_t available, size_t failOnRead = 0)
        : FilteredStream(nullptr), bytes(pattern(available)), failOn(failOnRead) {}

    uint32_t read(void* buffer, uint32_t count) override {
        // Recorded before the throw, so a failing read counts as a request too.
        requests.push_back(count);
        if (requests.size() == failOn) throw QzException(QzErr::FileUnclassified);
        size_t const n = std::min<size_t>(count, bytes.size() - offset);
        // An empty vector may have a null data pointer, which memcpy does not accept even for 0
        // bytes.
        if (n != 0) std::memcpy(buffer, bytes.data() + offset, n);
        offset += n;
        return static_cast<uint32_t>(n);
    }
    uint32_t write(void const*, uint32_t) override {
        ADD_FAILURE() << "a copy writes to its source";
        return 0;
    }
    QzPtr<QzStream> clone() override { return {}; }

    std::vector<unsigned char> bytes;
    std::vector<uint32_t> requests;

  private:
    size_t offset = 0;
    size_t failOn;  // 1-based read that throws; 0 never
};

// Keeps what it is given, up to a capacity; records every offer.
class CollectingTarget : public FilteredStream {
  public:
    explicit CollectingTarget(size_t capacityBytes = std::numeric_limits<size_t>::max())
        : FilteredStream(nullptr), capacity(capacityBytes) {}

    uint32_t read(void*, uint32_t) override {
        ADD_FAILURE() << "a copy reads its target";
        return 0;
    }
    uint32_t write(void const* data, uint32_t count) override {
        offers.push_back(count);
        // kept never grows beyond capacity, so the subtraction cannot wrap. A result below count
        // is what the copy sees as a short write.
        size_t const n = std::min<size_t>(count, capacity - kept.size());
        auto const* p = static_cast<unsigned char const*>(data);
        kept.insert(kept.end(), p, p + n);
        return static_cast<uint32_t>(n);
    }
    QzPtr<QzStream> clone() override { return {}; }

    std::vector<unsigned char> kept;
    std::vector<uint32_t> offers;

  private:
    size_t capacity;
};

// More than the sources here can deliver, so the copy runs to the end of its source.
constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();
// The largest request a copy makes.
constexpr uint32_t kBlock = 131072;

struct BlockCase {
    char const* label;
    uint64_t count;
    size_t available;
    std::vector<uint32_t> requests;
    uint64_t copied;
};

class QzStreamCopyBlockTest : public testing::TestWithParam<BlockCase> {};

TEST_P(QzStreamCopyBlockTest, RequestsBlocksAndPassesExactlyWhatWasRead) {
    BlockCase const& c = GetParam();
    QzPtr<RecordingSource> source(new RecordingSource(c.available));
    QzPtr<CollectingTarget> target(new CollectingTarget());
    uint64_t bytesRead = 99, bytesWritten = 99;

    qzStreamCopyTo(source.get(), target.get(), c.count, &bytesRead, &bytesWritten);

    EXPECT_THAT(source->requests, ElementsAreArray(c.requests));
    EXPECT_EQ(bytesRead, c.copied);
    EXPECT_EQ(bytesWritten, c.copied);
    // The copied bytes must be a prefix of the source, so lost, repeated or reordered bytes fail
    // here.
    std::vector<unsigned char> const want(source->bytes.begin(),
                                          source->bytes.begin() + static_cast<long>(c.copied));
    EXPECT_EQ(target->kept, want);
    for (uint32_t offer : target->offers)
        EXPECT_NE(offer, 0u) << "an empty write was passed on";
}

// Without a target the copy reads and discards: the requests and the read total are the same, but
// nothing counts as written.
TEST_P(QzStreamCopyBlockTest, NullTargetSkipsTheSameBytes) {
    BlockCase const& c = GetParam();
    QzPtr<RecordingSource> source(new RecordingSource(c.available));
    uint64_t bytesRead = 99, bytesWritten = 99;

    qzStreamCopyTo(source.get(), nullptr, c.count, &bytesRead, &bytesWritten);

    EXPECT_THAT(source->requests, ElementsAreArray(c.requests));
    EXPECT_EQ(bytesRead, c.copied);
    EXPECT_EQ(bytesWritten, 0u);
}

// A request is the smaller of 131072 and what is left of the count: 300000 gives two full blocks
// and 37856. A short read does not end the copy; SourceEndsEarly gets 300 of 1000, asks for the
// other 700 and stops when it gets 0. For the same reason AllToTheEnd makes a third request after
// reading 131072 and 8928 bytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, QzStreamCopyBlockTest,
    testing::Values(
        BlockCase{"ThreeHundredThousand", 300000, 300000, {kBlock, kBlock, 37856}, 300000},
        BlockCase{"TenBytes", 10, 10, {10}, 10},
        BlockCase{"OneFullBlock", kBlock, kBlock, {kBlock}, kBlock},
        BlockCase{"OneByteOver", kBlock + 1, 140000, {kBlock, 1}, kBlock + 1},
        BlockCase{"AllToTheEnd", kAll, 140000, {kBlock, kBlock, kBlock}, 140000},
        BlockCase{"SourceEndsEarly", 1000, 300, {1000, 700}, 300},
        BlockCase{"EmptySource", 5, 0, {5}, 0}),
    [](testing::TestParamInfo<BlockCase> const& info) { return info.param.label; });

TEST(QzStreamCopyTest, CountZeroReportsZeroAndNeverReads) {
    QzPtr<RecordingSource> source(new RecordingSource(100));
    QzPtr<CollectingTarget> target(new CollectingTarget());
    uint64_t bytesRead = 99, bytesWritten = 99;
    qzStreamCopyTo(source.get(), target.get(), 0, &bytesRead, &bytesWritten);
    EXPECT_EQ(bytesRead, 0u);
    EXPECT_EQ(bytesWritten, 0u);
    EXPECT_TRUE(source->requests.empty());
    EXPECT_TRUE(target->offers.empty());
}

TEST(QzStreamCopyTest, TotalsMayBeLeftOut) {
    QzPtr<RecordingSource> source(new RecordingSource(50));
    QzPtr<CollectingTarget> target(new CollectingTarget());
    qzStreamCopyTo(source.get(), target.get(), 50, nullptr, nullptr);
    EXPECT_EQ(target->kept, source->bytes);
    // The path for count 0 has to cope with missing totals as well.
    qzStreamCopyTo(source.get(), target.get(), 0, nullptr, nullptr);
}

TEST(QzStreamCopyTest, NullSourceIsInvalid) {
    QzPtr<CollectingTarget> target(new CollectingTarget());
    uint64_t bytesRead = 99;
    EXPECT_THAT([&] { qzStreamCopyTo(nullptr, target.get(), 10, &bytesRead, nullptr); },
                throwsCode(QzErr::InvalidArgument));
    // The source is checked before the count, so even a copy of 0 bytes throws, and the totals are
    // left alone.
    EXPECT_THAT([&] { qzStreamCopyTo(nullptr, target.get(), 0, &bytesRead, nullptr); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_EQ(bytesRead, 99u);
}

struct ShortCase {
    char const* label;
    uint64_t count;
    size_t capacity;
    uint64_t read;
    uint64_t written;
    size_t reads;  // the copy stops reading at the short write
};

class QzStreamCopyShortTest : public testing::TestWithParam<ShortCase> {};

// The totals are stored before the exception leaves the copy, so a caller can tell how far it got.
// They can differ, because a block counts as read in full even when only part of it was written.
TEST_P(QzStreamCopyShortTest, ShortWriteThrowsAfterReportingTotals) {
    ShortCase const& c = GetParam();
    QzPtr<RecordingSource> source(new RecordingSource(300000));
    QzPtr<CollectingTarget> target(new CollectingTarget(c.capacity));
    uint64_t bytesRead = 99, bytesWritten = 99;

    EXPECT_THAT(
        [&] { qzStreamCopyTo(source.get(), target.get(), c.count, &bytesRead, &bytesWritten); },
        throwsCode(QzErr::ShortWrite));
    EXPECT_EQ(bytesRead, c.read);
    EXPECT_EQ(bytesWritten, c.written);
    EXPECT_EQ(source->requests.size(), c.reads);
    EXPECT_EQ(target->kept.size(), c.written);
}

// InSecondBlock reads 262144 bytes and writes 131072 and then 8928, which fills the 140000.
// AtTheLastBlock has room for 37855 of the last 37856 bytes: one missing byte is enough to throw.
INSTANTIATE_TEST_SUITE_P(
    Targets, QzStreamCopyShortTest,
    testing::Values(ShortCase{"InSecondBlock", 300000, 140000, 2 * kBlock, 140000, 2},
                    ShortCase{"FullFromTheStart", 300000, 0, kBlock, 0, 1},
                    ShortCase{"LastByteDropped", 10, 9, 10, 9, 1},
                    ShortCase{"AtTheLastBlock", 300000, 299999, 300000, 299999, 3}),
    [](testing::TestParamInfo<ShortCase> const& info) { return info.param.label; });

TEST(QzStreamCopyTest, FullMemoryTargetIsAShortWrite) {
    std::vector<unsigned char> data = pattern(100);
    QzPtr<QzStream> source = qzCreateMemoryStream(data.data(), 100);
    QzPtr<QzStream> target = qzCreateMemoryStream(nullptr, 60);
    uint64_t bytesRead = 0, bytesWritten = 0;
    EXPECT_THAT([&] { source->copyTo(target.get(), kAll, &bytesRead, &bytesWritten); },
                throwsCode(QzErr::ShortWrite));
    EXPECT_EQ(bytesRead, 100u);
    EXPECT_EQ(bytesWritten, 60u);
    // The position shows that the part that fitted was stored before the throw.
    EXPECT_EQ(target->tell(), 60u);
}

TEST(QzStreamCopyTest, SourceFailurePropagates) {
    // The second read throws. The block already written stays in the target; nothing is undone.
    QzPtr<RecordingSource> source(new RecordingSource(300000, 2));
    QzPtr<CollectingTarget> target(new CollectingTarget());
    EXPECT_THAT([&] { qzStreamCopyTo(source.get(), target.get(), kAll, nullptr, nullptr); },
                throwsCode(QzErr::FileUnclassified));
    EXPECT_EQ(target->kept.size(), kBlock);
}

// A source whose every read then runs a whole copy of its own, as a stream
// that reads through another one may; the inner copy lands in its own target.
class CopyingSource : public RecordingSource {
  public:
    CopyingSource(size_t available, size_t innerBytes)
        : RecordingSource(available), innerSize(innerBytes) {}

    uint32_t read(void* buffer, uint32_t count) override {
        // The outer block is filled before the inner copy runs. If both copies used one block, the
        // inner bytes would replace the outer ones before they reached the outer target.
        uint32_t const got = RecordingSource::read(buffer, count);
        QzPtr<RecordingSource> inner(new RecordingSource(innerSize));
        // Other bytes than the outer source's, so that a shared block shows.
        for (unsigned char& b : inner->bytes)
            b = static_cast<unsigned char>(~b);
        QzPtr<CollectingTarget> target(new CollectingTarget());
        qzStreamCopyTo(inner.get(), target.get(), kAll, nullptr, nullptr);
        if (target->kept != inner->bytes) ++innerFaults;
        return got;
    }

    size_t innerFaults = 0;

  private:
    size_t innerSize;
};

TEST(QzStreamCopyTest, CopyInsideASourceReadKeepsBothCopiesWhole) {
    // The inner 200000 bytes begin with a full block, enough to cover a whole outer block if
    // memory were shared.
    QzPtr<CopyingSource> source(new CopyingSource(300000, 200000));
    QzPtr<CollectingTarget> target(new CollectingTarget());
    uint64_t bytesRead = 0, bytesWritten = 0;

    qzStreamCopyTo(source.get(), target.get(), kAll, &bytesRead, &bytesWritten);

    EXPECT_EQ(bytesWritten, 300000u);
    EXPECT_EQ(target->kept, source->bytes);
    EXPECT_EQ(source->innerFaults, 0u);
    // And a later copy on the same thread still comes out whole.
    QzPtr<RecordingSource> again(new RecordingSource(1000));
    QzPtr<CollectingTarget> second(new CollectingTarget());
    qzStreamCopyTo(again.get(), second.get(), kAll, nullptr, nullptr);
    EXPECT_EQ(second->kept, again->bytes);
}

}  // namespace
