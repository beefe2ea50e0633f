/*
 * Pins down how a buffered stream must behave by running it over an in-memory stream that logs the
 * requests reaching it. Most single tests create the pair through the fixture, issue a few calls,
 * and then compare both the results and the inner stream's log, so a change in when bytes are
 * fetched or written shows up even if the data is right. The inner stream can also be switched to
 * short writes, throwing writes or refused seeks to exercise the error paths. A second,
 * parameterised test replays scripts of operations against the buffered stream and a plain model
 * in step, for several buffer sizes. The tests look at the inner stream even after the buffered
 * one is gone, which works because they hold their own reference to it.
 */
#include "foundation/streams/BufferedStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/streams/QzStream.h"

namespace {

using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;
using testing::Throws;

// The matcher runs the callable it is given, so calls under test are wrapped in lambdas. It checks
// the exception type and the code together; a QzException with another code fails.
auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(std::string const& text) {
    return Bytes(text.begin(), text.end());
}

// Byte i of the test data; neighbouring values differ.
Bytes testData(size_t n) {
    Bytes v(n);
    // 7 and 53 share no factor, so the values repeat only after 53 bytes. A read from a slightly
    // wrong offset therefore cannot pass by chance: byte 8 is 'A' + 3, byte 9 is 'A' + 10.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>('A' + (i * 7) % 53);
    return v;
}

// base + offset clamped to [0, limit]; base <= limit. On magnitudes, so no
// offset overflows.
uint64_t clampedTarget(uint64_t base, int64_t offset, uint64_t limit) {
    if (offset < 0) {
        // Negating after the conversion to unsigned gives the magnitude even for the smallest
        // int64_t, whose negation does not fit in the signed type. With base 5 and offset -3, back
        // is 3 and the result 2.
        uint64_t const back = 0 - static_cast<uint64_t>(offset);
        return back >= base ? 0 : base - back;
    }
    uint64_t const ahead = static_cast<uint64_t>(offset);
    // Comparing with the room left, which cannot wrap because base <= limit, avoids computing base
    // + ahead before it is known to fit. Base 2, offset 1000 and limit 32 give 32.
    return ahead >= limit - base ? limit : base + ahead;
}

// A growable, seekable stream over a vector, like a file: writes overwrite
// or extend, seeks clamp to [0, size], setSize moves the position to the new
// size. It records the size of every read and write request and every seek
// that is not the position query, and can be told to take only part of each
// write, to throw on writes, or to refuse every seek but the position query.
class RecordingStream : public QzImplements<QzStream> {
  public:
    explicit RecordingStream(Bytes initial = {}) : data(std::move(initial)) {}

    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        // The requested count is logged, not the count delivered, so a request at the end of the
        // data still appears although it returns 0.
        reads.push_back(count);
        // Relies on pos never exceeding data.size(); otherwise the unsigned difference would wrap.
        // Seeks clamp, and setSize moves both together to keep this true.
        uint32_t const n = static_cast<uint32_t>(std::min<uint64_t>(count, data.size() - pos));
        std::copy_n(data.begin() + static_cast<ptrdiff_t>(pos), n,
                    static_cast<unsigned char*>(buffer));
        pos += n;
        return n;
    }
    uint32_t write(void const* buffer, uint32_t count) override {
        // Logged before either failure switch is applied, so a write that throws or is cut short
        // still counts as one request of its full size.
        writes.push_back(count);
        if (failWrites) throw QzException(QzErr::FileWrite);
        uint32_t const n = std::min(count, acceptPerWrite);
        auto const* p = static_cast<unsigned char const*>(buffer);
        for (uint32_t i = 0; i < n; ++i, ++pos) {
            if (pos < data.size())
                data[pos] = p[i];
            else
                data.push_back(p[i]);
        }
        return n;
    }
    void flush() override { ++flushes; }
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t /*segment*/) override {
        // The position query comes before the forwardOnly check and the log. A buffered stream may
        // thus ask for the position at will without failing on a forward-only stream or disturbing
        // the expected seeks.
        if (origin == Qz_SEEK_CURRENT && offset == 0) return pos;
        if (forwardOnly) throw QzException(QzErr::SeekNotPossible);
        // The offset is stored as received, before clamping, so tests see exactly what the
        // buffered stream asked for.
        seeks.push_back({offset, origin});
        uint64_t const base = origin == Qz_SEEK_BEGIN ? 0
                              : origin == Qz_SEEK_END ? data.size()
                                                      : pos;
        pos = clampedTarget(base, offset, data.size());
        return pos;
    }
    uint64_t tell() override { return pos; }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}
    bool setSize(uint64_t size) override {
        data.resize(size);
        pos = size;
        return true;
    }
    Qz_STREAM_STATE getStat(QzStat* stat) override {
        if (stat) stat->setSize(data.size());
        Qz_STREAM_STATE state =
            Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_POSITION | Qz_STREAM_SEEK;
        if (pos == data.size()) state |= Qz_STREAM_END;
        return state;
    }
    // The new size is counted from the position, not from the current end, so reserving in the
    // middle of the data can also shorten it: position 2 and count 4 leave 6 bytes.
    bool reserve(uint32_t count, uint32_t /*flags*/) override { return setSize(pos + count); }
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override {
        qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }

    struct Seek {
        int64_t offset;
        Qz_SEEK_DIR origin;
        bool operator==(Seek const&) const = default;
    };

    Bytes data;
    uint64_t pos = 0;
    std::vector<uint32_t> reads;
    std::vector<uint32_t> writes;
    std::vector<Seek> seeks;
    int flushes = 0;
    // The default lets whole requests through; a smaller value makes each larger write short
    // without an exception.
    uint32_t acceptPerWrite = std::numeric_limits<uint32_t>::max();
    bool failWrites = false;
    bool forwardOnly = false;
};

Bytes readBytes(QzStream* stream, uint32_t count) {
    Bytes out(count);
    // Shrinks the result to what was really read, so comparing the returned vector checks the
    // count and the bytes at once.
    out.resize(stream->read(out.data(), count));
    return out;
}

void writeBytes(QzStream* stream, Bytes const& bytes) {
    // A failed ASSERT returns from this helper only and the calling test carries on. Such macros
    // also need a void function, which is why readBytes contains none.
    ASSERT_EQ(stream->write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
}

// A buffered stream of capacity C over a recording stream of 10 bytes.
class BufferedStreamTest : public testing::Test {
  protected:
    // Called by each test rather than from SetUp because capacity and initial content differ. The
    // inner reference is kept beside the stream so that its log stays readable after the stream is
    // released.
    void make(uint32_t capacity, Bytes initial = bytesOf("0123456789")) {
        inner = new RecordingStream(std::move(initial));
        stream = qzCreateBufferedStream(inner.get(), capacity);
    }

    QzPtr<RecordingStream> inner;
    QzPtr<QzStream> stream;
};

TEST_F(BufferedStreamTest, CreationRefusesMissingStreamAndEmptyBuffer) {
    make(4);
    // The free function and the class's own create report a null stream with different codes,
    // InvalidArgument here and NotOpen below; both report a zero capacity as InvalidArgument.
    EXPECT_THAT([] { qzCreateBufferedStream(nullptr, 4); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { qzCreateBufferedStream(inner.get(), 0); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([] { BufferedStream::create(nullptr, 4); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { BufferedStream::create(inner.get(), 0); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT(inner->reads, IsEmpty());
}

TEST_F(BufferedStreamTest, AnswersItsOwnAndTheFilterNumbers) {
    make(4);
    void* const self = stream->getInterface(QzIid::BufferedStreamClass);
    ASSERT_NE(self, nullptr);
    // A void pointer is cast back without any adjustment, so getInterface has to hand out the
    // address as a BufferedStream and not as one of its bases. The comparison then converts it to
    // QzStream.
    EXPECT_EQ(static_cast<BufferedStream*>(self), stream.get());
    EXPECT_EQ(stream->getInterface(QzIid::Stream), static_cast<void*>(stream.get()));
    EXPECT_NE(stream->getInterface(QzIid::FilteredStreamClass), nullptr);
    EXPECT_EQ(stream->getInterface(QzIid::LineStreamClass), nullptr);
    EXPECT_FALSE(stream->clone());
}

TEST_F(BufferedStreamTest, ReadsAheadInWholeBufferPieces) {
    make(4);
    Bytes out(10);
    EXPECT_EQ(stream->read(out.data(), 10), 10u);
    EXPECT_EQ(out, bytesOf("0123456789"));
    // The third request still asks for 4 although only 2 bytes are left. Those 2 complete the 10
    // wanted, so the end is not probed until the next call, which adds the fourth request.
    EXPECT_THAT(inner->reads, ElementsAre(4u, 4u, 4u));
    EXPECT_EQ(stream->read(out.data(), 10), 0u);
    EXPECT_THAT(inner->reads, ElementsAre(4u, 4u, 4u, 4u));
}

TEST_F(BufferedStreamTest, LargeReadStillRefillsByCapacity) {
    make(3, testData(100));
    Bytes out(100);
    EXPECT_EQ(stream->read(out.data(), 100), 100u);
    EXPECT_EQ(out, testData(100));
    // 33 fills of 3 bytes give 99 and one more gives the last byte. A large read is not passed
    // straight through to the inner stream.
    EXPECT_EQ(inner->reads.size(), 34u);
    EXPECT_TRUE(
        std::all_of(inner->reads.begin(), inner->reads.end(), [](uint32_t n) { return n == 3; }));
}

TEST_F(BufferedStreamTest, SingleByteReadsTouchTheInnerStreamOncePerBuffer) {
    make(4);
    std::string got;
    unsigned char b = 0;
    while (stream->read(&b, 1) == 1)
        got += static_cast<char>(b);
    EXPECT_EQ(got, "0123456789");
    // Ten bytes arrive as 4, 4 and 2; the fourth request is the one that finds the end and stops
    // the loop.
    EXPECT_THAT(inner->reads, ElementsAre(4u, 4u, 4u, 4u));
}

TEST_F(BufferedStreamTest, PositionQueryCountsTheReadAhead) {
    make(4);
    unsigned char b = 0;
    ASSERT_EQ(stream->read(&b, 1), 1u);
    // The inner stream stands at 4 with 3 bytes unread, so the reported position is 4 - 3 = 1.
    EXPECT_EQ(stream->tell(), 1u);
    EXPECT_EQ(inner->pos, 4u);
    EXPECT_THAT(inner->seeks, IsEmpty());
}

TEST_F(BufferedStreamTest, ReadsOfZeroAndNullBuffers) {
    make(4);
    // A null buffer is accepted when the count is zero. With a nonzero count it is refused before
    // the inner stream is touched.
    EXPECT_EQ(stream->read(nullptr, 0), 0u);
    EXPECT_THAT([&] { stream->read(nullptr, 3); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { stream->write(nullptr, 3); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT(inner->reads, IsEmpty());
    EXPECT_THAT(inner->writes, IsEmpty());
}

TEST_F(BufferedStreamTest, WritesAreCollectedUntilASeek) {
    make(4, {});
    writeBytes(stream.get(), bytesOf("abc"));
    // While writing, the position is the inner position plus the pending bytes, here 0 + 3.
    EXPECT_EQ(stream->tell(), 3u);
    EXPECT_THAT(inner->writes, IsEmpty());
    EXPECT_EQ(stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
    EXPECT_THAT(inner->writes, ElementsAre(3u));
    EXPECT_EQ(inner->data, bytesOf("abc"));
    EXPECT_EQ(readBytes(stream.get(), 3), bytesOf("abc"));
}

TEST_F(BufferedStreamTest, FullBufferGoesOutOnlyWhenMoreFollows) {
    make(4, {});
    writeBytes(stream.get(), bytesOf("abcdefgh"));
    // "abcd" leaves when "e" needs room. "efgh" then fills the buffer exactly and stays, because a
    // full buffer is written only by a later byte or by something that settles it.
    EXPECT_THAT(inner->writes, ElementsAre(4u));
    EXPECT_EQ(stream->tell(), 8u);
    writeBytes(stream.get(), bytesOf("i"));
    EXPECT_THAT(inner->writes, ElementsAre(4u, 4u));
    stream->flush();
    EXPECT_THAT(inner->writes, ElementsAre(4u, 4u, 1u));
    EXPECT_EQ(inner->data, bytesOf("abcdefghi"));
    EXPECT_EQ(inner->flushes, 0) << "flush does not flush the inner stream";
    stream->flush();
    EXPECT_THAT(inner->writes, ElementsAre(4u, 4u, 1u)) << "nothing was pending";
}

TEST_F(BufferedStreamTest, LastReleaseWritesThePendingBytes) {
    make(4, {});
    writeBytes(stream.get(), bytesOf("abcdefgh"));
    // The second four bytes are still held at this point, so the final data shows that the release
    // itself wrote them.
    EXPECT_EQ(inner->data, bytesOf("abcd"));
    stream = nullptr;
    EXPECT_THAT(inner->writes, ElementsAre(4u, 4u));
    EXPECT_EQ(inner->data, bytesOf("abcdefgh"));
}

TEST_F(BufferedStreamTest, SingleByteWritesGoOutInBufferPieces) {
    make(3, {});
    for (char c : std::string("abcdefg")) {
        unsigned char const b = static_cast<unsigned char>(c);
        ASSERT_EQ(stream->write(&b, 1), 1u);
    }
    // "abc" goes out when "d" arrives and "def" when "g" arrives, leaving "g" for the flush.
    EXPECT_THAT(inner->writes, ElementsAre(3u, 3u));
    stream->flush();
    EXPECT_EQ(inner->data, bytesOf("abcdefg"));
}

TEST_F(BufferedStreamTest, EmptyWriteThenReadIsAPlainRead) {
    make(4);
    unsigned char const unused = 'x';
    // A write of no bytes must leave nothing pending. The flush and release below also happen with
    // 3 read-ahead bytes unread, and neither may write them back or seek.
    EXPECT_EQ(stream->write(&unused, 0), 0u);
    EXPECT_EQ(readBytes(stream.get(), 5), bytesOf("01234"));
    stream->flush();
    stream = nullptr;
    EXPECT_THAT(inner->writes, IsEmpty());
    EXPECT_THAT(inner->seeks, IsEmpty());
    EXPECT_EQ(inner->data, bytesOf("0123456789"));
}

TEST_F(BufferedStreamTest, ReadAfterWritesFlushesThemFirst) {
    make(4);
    writeBytes(stream.get(), bytesOf("ab"));
    EXPECT_EQ(readBytes(stream.get(), 3), bytesOf("234"));
    EXPECT_THAT(inner->writes, ElementsAre(2u));
    EXPECT_EQ(inner->data, bytesOf("ab23456789"));
    // "ab" moved the inner stream to 2 and the fill of 4 moved it to 6; one byte is unread, so the
    // position is 5.
    EXPECT_EQ(stream->tell(), 5u);
}

// The inner stream takes at most 3 bytes a call: every short write is an
// error, and no byte is lost or written twice when the caller tries again.
TEST_F(BufferedStreamTest, ShortInnerWriteInFlushThrowsAndKeepsTheRest) {
    make(4, {});
    inner->acceptPerWrite = 3;
    writeBytes(stream.get(), bytesOf("abcd"));
    EXPECT_THAT([&] { stream->flush(); }, throwsCode(QzErr::ShortWrite));
    EXPECT_EQ(inner->data, bytesOf("abc"));
    // The inner stream took 3 bytes and 1 is pending, so the position stays 4. The next flush
    // requests just that one byte, as the log of 4 then 1 shows.
    EXPECT_EQ(stream->tell(), 4u) << "the untaken byte is still pending";
    stream->flush();
    EXPECT_THAT(inner->writes, ElementsAre(4u, 1u));
    EXPECT_EQ(inner->data, bytesOf("abcd"));
}

TEST_F(BufferedStreamTest, ShortInnerWriteInsideWriteThrows) {
    make(4, {});
    inner->acceptPerWrite = 3;
    Bytes const all = bytesOf("abcdefghij");
    EXPECT_THAT([&] { stream->write(all.data(), 10); }, throwsCode(QzErr::ShortWrite));
    // The position tells how far the caller's bytes got; flushing delivers
    // exactly those.
    uint64_t const taken = stream->tell();
    // "abcd" filled the buffer, and making room for "e" wrote only 3 of them. One byte remains
    // pending, so 3 + 1 = 4 of the caller's 10 bytes were accepted and the caller can resume from
    // "e".
    EXPECT_EQ(taken, 4u);
    inner->acceptPerWrite = std::numeric_limits<uint32_t>::max();
    stream->flush();
    EXPECT_EQ(inner->data, Bytes(all.begin(), all.begin() + static_cast<ptrdiff_t>(taken)));
}

TEST_F(BufferedStreamTest, ShortInnerWriteOnCloseKeepsTheStreamOpen) {
    make(8, {});
    inner->acceptPerWrite = 2;
    writeBytes(stream.get(), bytesOf("abcde"));
    EXPECT_THAT([&] { stream->close(); }, throwsCode(QzErr::ShortWrite));
    // Closing at this point would drop the 3 bytes not yet taken; staying open lets the second
    // close deliver them.
    EXPECT_TRUE(stream->isOpen());
    inner->acceptPerWrite = std::numeric_limits<uint32_t>::max();
    stream->close();
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(inner->data, bytesOf("abcde"));
}

TEST_F(BufferedStreamTest, ShortInnerWriteOnSeekAndLastReleaseIsNotFatal) {
    make(8, {});
    inner->acceptPerWrite = 2;
    writeBytes(stream.get(), bytesOf("abcde"));
    EXPECT_THAT([&] { stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::ShortWrite));
    EXPECT_THAT(inner->seeks, IsEmpty()) << "the seek did not happen";
    // Two bytes were taken and three are pending, so the position is still 5.
    EXPECT_EQ(stream->tell(), 5u);
    // The destructor has nobody to tell; it must neither throw nor crash.
    stream = nullptr;
    // The release makes a single attempt, which takes "cd"; the last byte is lost. Callers who
    // need to know about failures must flush or close before releasing.
    EXPECT_EQ(inner->data, bytesOf("abcd"));
}

TEST_F(BufferedStreamTest, ThrowingInnerWriteKeepsThePendingBytesForALaterFlush) {
    make(4, {});
    writeBytes(stream.get(), bytesOf("abc"));
    inner->failWrites = true;
    EXPECT_THAT([&] { stream->flush(); }, throwsCode(QzErr::FileWrite));
    // A write that throws has taken nothing, so all three bytes remain pending and the position
    // does not move.
    EXPECT_EQ(stream->tell(), 3u);
    inner->failWrites = false;
    stream->flush();
    EXPECT_EQ(inner->data, bytesOf("abc"));
}

TEST_F(BufferedStreamTest, RelativeSeekCountsTheReadAhead) {
    make(8, testData(20));
    Bytes const data = testData(20);
    ASSERT_EQ(readBytes(stream.get(), 2).size(), 2u);
    ASSERT_EQ(inner->pos, 8u);
    // The inner stream is at 8 and the caller at 2, six bytes behind. Seeking 3 ahead therefore
    // becomes 3 - 6 = -3 on the inner stream, which lands on 5.
    EXPECT_EQ(stream->seek(3, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 5u);
    EXPECT_THAT(inner->seeks, ElementsAre(RecordingStream::Seek{-3, Qz_SEEK_CURRENT}))
        << "one inner seek, less the six unread bytes";
    EXPECT_EQ(readBytes(stream.get(), 1), Bytes{data[5]});
    EXPECT_EQ(stream->seek(-4, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 2u);
    EXPECT_EQ(readBytes(stream.get(), 1), Bytes{data[2]});
}

TEST_F(BufferedStreamTest, FailedSeekKeepsTheReadAhead) {
    make(8, testData(20));
    Bytes const data = testData(20);
    ASSERT_EQ(readBytes(stream.get(), 2).size(), 2u);
    inner->forwardOnly = true;
    EXPECT_THAT([&] { stream->seek(-1, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::SeekNotPossible));
    EXPECT_EQ(stream->tell(), 2u);
    // Discarding the read-ahead before the inner seek had succeeded would make this read continue
    // at byte 8 instead of 2.
    EXPECT_EQ(readBytes(stream.get(), 3), Bytes(data.begin() + 2, data.begin() + 5));
}

// After a partial read the inner stream stands past the read-ahead; a write
// must land at the stream's position, not there.
TEST_F(BufferedStreamTest, WriteAfterPartialReadLandsAtThePosition) {
    make(8);
    EXPECT_EQ(readBytes(stream.get(), 2), bytesOf("01"));
    writeBytes(stream.get(), bytesOf("XY"));
    // The first written byte makes the stream move the inner position from 8 back to 2, so "XY"
    // covers bytes 2 and 3 and the position is 4.
    EXPECT_EQ(stream->tell(), 4u);
    stream->flush();
    EXPECT_EQ(inner->data, bytesOf("01XY456789"));
    EXPECT_EQ(readBytes(stream.get(), 3), bytesOf("456"));
}

TEST_F(BufferedStreamTest, WriteAfterPartialReadIsRefusedWhenTheInnerCannotSeekBack) {
    make(8);
    EXPECT_EQ(readBytes(stream.get(), 2), bytesOf("01"));
    inner->forwardOnly = true;
    Bytes const xy = bytesOf("XY");
    EXPECT_THAT([&] { stream->write(xy.data(), 2); }, throwsCode(QzErr::SeekNotPossible));
    EXPECT_EQ(stream->tell(), 2u);
    // Six of these bytes come from the kept read-ahead and two from a new fill, which needs no
    // seek.
    EXPECT_EQ(readBytes(stream.get(), 8), bytesOf("23456789")) << "no read-ahead byte was lost";
    EXPECT_THAT(inner->writes, IsEmpty());
}

TEST_F(BufferedStreamTest, WriteAfterReadingEverythingNeedsNoSeek) {
    make(4);
    // Eight bytes are exactly two fills, so nothing is unread and the inner position equals the
    // caller's. Switching to writing then works on a stream that cannot seek.
    EXPECT_EQ(readBytes(stream.get(), 8), bytesOf("01234567"));
    inner->forwardOnly = true;
    writeBytes(stream.get(), bytesOf("AB"));
    stream->flush();
    EXPECT_EQ(inner->data, bytesOf("01234567AB"));
}

TEST_F(BufferedStreamTest, SetSizeAndReserveSettleTheBufferFirst) {
    make(4, {});
    writeBytes(stream.get(), bytesOf("abcdef"));
    EXPECT_TRUE(stream->reserve(3, 0));
    // "ef" was pending and had to be written before the size was taken from the position: 6 + 3 =
    // 9, with zeros in the new part.
    EXPECT_EQ(inner->data, Bytes({'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0}));
    EXPECT_EQ(stream->tell(), 9u);
    writeBytes(stream.get(), bytesOf("g"));
    EXPECT_TRUE(stream->setSize(4));
    // The pending "g" belonged at position 9, beyond the new size, and must not turn up in the
    // shortened data or after it.
    EXPECT_EQ(inner->data, bytesOf("abcd"));
    EXPECT_EQ(stream->tell(), 4u);
}

TEST_F(BufferedStreamTest, EndBitWaitsForTheReadAhead) {
    make(8, bytesOf("abcd"));
    ASSERT_EQ(readBytes(stream.get(), 1), bytesOf("a"));
    ASSERT_EQ(inner->pos, 4u);
    QzStat stat;
    Qz_STREAM_STATE const state = stream->getStat(&stat);
    // The inner stream is at its end and sets the bit itself, so the buffered stream has to hide
    // it while its buffer holds unread bytes. The other bits and the size pass through.
    EXPECT_EQ(state & Qz_STREAM_END, 0u) << "three bytes are still to be read";
    EXPECT_NE(state & Qz_STREAM_SEEK, 0u);
    EXPECT_EQ(stat.getSize(), 4u);
    ASSERT_EQ(readBytes(stream.get(), 3), bytesOf("bcd"));
    EXPECT_NE(stream->getStat(nullptr) & Qz_STREAM_END, 0u);
}

TEST_F(BufferedStreamTest, OwnerSeesWhatWasConsumedOfTheCurrentFill) {
    make(8, testData(20));
    auto const* buffered = qzQuery<BufferedStream>(stream);
    ASSERT_EQ(readBytes(stream.get(), 11).size(), 11u);
    // The second fill starts at byte 8, and 11 - 8 = 3 of its bytes have been consumed. They
    // remain readable from the buffer start until the buffer is refilled or put to another use.
    ASSERT_EQ(buffered->getReadOffset(), 3u);
    Bytes const consumed(buffered->getBufferStart(), buffered->getBufferStart() + 3);
    Bytes const data = testData(20);
    EXPECT_EQ(consumed, Bytes(data.begin() + 8, data.begin() + 11));
    writeBytes(stream.get(), bytesOf("z"));
    // Once the stream is writing, the buffer no longer holds a fill, so the offset must not report
    // old read data as consumed.
    EXPECT_EQ(buffered->getReadOffset(), 0u);
}

TEST_F(BufferedStreamTest, CloseWritesPendingBytesAndEndsTheStream) {
    make(4, {});
    writeBytes(stream.get(), bytesOf("ab"));
    stream->close();
    EXPECT_EQ(inner->data, bytesOf("ab"));
    EXPECT_FALSE(stream->isOpen());
    // A valid buffer is passed so that the closed state is the only reason for refusal.
    unsigned char b = 0;
    EXPECT_THAT([&] { stream->read(&b, 1); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { stream->write(&b, 1); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { stream->flush(); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { stream->tell(); }, throwsCode(QzErr::NotOpen));
    // Unlike the calls above, a repeated close is allowed and does nothing; the release after it
    // must not write again either.
    stream->close();
    stream = nullptr;
    EXPECT_THAT(inner->writes, ElementsAre(2u)) << "closing twice writes once";
    // The caller's own reference to the inner stream still works.
    EXPECT_EQ(inner->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
}

// One operation of a script, applied alike to a buffered stream over a
// recording stream and to a plain reference model over a vector.
struct Op {
    enum Kind { Read, Write, Seek, Tell, Flush, SetSize, Reserve } kind;
    int64_t arg = 0;                     // Read: count; Seek: offset; SetSize, Reserve: size
    Qz_SEEK_DIR origin = Qz_SEEK_BEGIN;  // Seek
    char const* text = "";               // Write
};

Op rd(int64_t n) {
    return {Op::Read, n};
}
// The pointer is kept, not the characters, so it must refer to a literal. The text ends at its
// first zero byte, so scripts cannot write zeros this way.
Op wr(char const* text) {
    return {Op::Write, 0, Qz_SEEK_BEGIN, text};
}
// Takes the origin first for readability in the scripts, while Op stores the offset first.
Op sk(Qz_SEEK_DIR origin, int64_t offset) {
    return {Op::Seek, offset, origin};
}
Op tl() {
    return {Op::Tell};
}
Op fl() {
    return {Op::Flush};
}
Op sz(int64_t size) {
    return {Op::SetSize, size};
}
// The count is relative to the position, whereas sz takes an absolute size.
Op rs(int64_t count) {
    return {Op::Reserve, count};
}

// What the operations mean: a file of bytes with one position.
struct Model {
    // The position stays within 0 and data.size() after every operation; read subtracts on that
    // basis, and write needs it so that appending puts the byte at pos.
    Bytes data;
    uint64_t pos = 0;

    Bytes read(uint32_t n) {
        uint64_t const k = std::min<uint64_t>(n, data.size() - pos);
        Bytes out(data.begin() + static_cast<ptrdiff_t>(pos),
                  data.begin() + static_cast<ptrdiff_t>(pos + k));
        pos += k;
        return out;
    }
    void write(Bytes const& bytes) {
        for (unsigned char b : bytes) {
            if (pos < data.size())
                data[pos] = b;
            else
                data.push_back(b);
            ++pos;
        }
    }
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin) {
        uint64_t const base = origin == Qz_SEEK_BEGIN ? 0
                              : origin == Qz_SEEK_END ? data.size()
                                                      : pos;
        pos = clampedTarget(base, offset, data.size());
        return pos;
    }
    void setSize(uint64_t size) {
        data.resize(size);
        pos = size;
    }
};

struct Script {
    char const* name;
    std::vector<Op> ops;
};

// Leaves room for subtracting just one unread byte. After rd(3) at capacity 7 four bytes are
// unread, and taking 4 from this offset would overflow int64_t; the seek still has to end at 0.
constexpr int64_t kFarBack = std::numeric_limits<int64_t>::min() + 1;

// Offsets and counts are chosen to fall differently for each capacity. In
// RelativeSeekByTheUnreadCount at capacity 3, rd(1) leaves 2 unread, so seeking 2 ahead needs an
// inner move of 0; the read-ahead must still be dropped, or the next read returns bytes 1 and 2
// instead of 3 and 4. In PastTheEnd the seek stops at 32, the read returns nothing, and the write
// extends the data to 33 bytes.
Script const kScripts[] = {
    {"ReadInOddPieces", {rd(3), rd(5), rd(1), rd(40), rd(1), tl()}},
    {"WriteThenReadBack", {wr("abcdef"), sk(Qz_SEEK_BEGIN, 0), rd(6), tl()}},
    {"ReadThenRelativeForward",
     {rd(2), sk(Qz_SEEK_CURRENT, 3), rd(4), tl(), sk(Qz_SEEK_CURRENT, 10), rd(3), tl()}},
    {"ReadThenRelativeBack",
     {rd(6), sk(Qz_SEEK_CURRENT, -4), rd(3), tl(), sk(Qz_SEEK_CURRENT, -2), rd(1), tl()}},
    {"RelativeSeekByTheUnreadCount",
     {rd(1), sk(Qz_SEEK_CURRENT, 2), rd(2), sk(Qz_SEEK_CURRENT, 1), rd(1)}},
    {"ReadThenWrite", {rd(2), wr("XY"), tl(), rd(3), tl()}},
    {"AlternateReadsAndWrites", {rd(1), wr("a"), rd(1), wr("bc"), rd(5), wr("d"), tl(), rd(9)}},
    {"WriteThenRelativeSeek", {wr("hello"), sk(Qz_SEEK_CURRENT, -3), rd(2), wr("ZZ"), tl()}},
    {"WriteThenRead", {wr("abc"), rd(4), tl(), wr("k")}},
    {"FromTheEnd",
     {sk(Qz_SEEK_END, -5), rd(3), tl(), wr("qq"), sk(Qz_SEEK_END, 0), wr("tail"), tl()}},
    {"OverwriteAcrossBufferEdges",
     {sk(Qz_SEEK_BEGIN, 5), wr("0123456789abcdefghij"), sk(Qz_SEEK_BEGIN, 3), rd(25), tl()}},
    {"SingleBytes",
     {rd(1), rd(1), wr("x"), rd(1), sk(Qz_SEEK_CURRENT, -2), rd(1), wr("y"), tl(), rd(1)}},
    {"FlushesInBetween", {wr("ab"), fl(), rd(1), fl(), wr("c"), fl(), tl(), rd(2)}},
    {"FarBackSaturatesAtTheStart", {rd(3), sk(Qz_SEEK_CURRENT, kFarBack), tl(), rd(2)}},
    {"PastTheEnd", {rd(2), sk(Qz_SEEK_CURRENT, 1000), rd(1), tl(), wr("e"), tl()}},
    {"ResizeAfterReads",
     {rd(3), sz(10), tl(), rd(5), wr("abc"), tl(), sk(Qz_SEEK_BEGIN, 8), rd(9)}},
    {"ReserveAfterReadsAndWrites",
     {rd(2), rs(4), tl(), wr("mm"), rs(1), tl(), sk(Qz_SEEK_BEGIN, 0), rd(40)}},
};

std::string opText(Op const& op) {
    switch (op.kind) {
        case Op::Read:
            return "read(" + std::to_string(op.arg) + ")";
        case Op::Write:
            return std::string("write(") + op.text + ")";
        case Op::Seek:
            return "seek(" + std::to_string(op.arg) + ", " + std::to_string(op.origin) + ")";
        case Op::Tell:
            return "tell";
        case Op::Flush:
            return "flush";
        case Op::SetSize:
            return "setSize(" + std::to_string(op.arg) + ")";
        case Op::Reserve:
            return "reserve(" + std::to_string(op.arg) + ")";
    }
    // Reached only for a value outside the enumeration. Having no default label lets the compiler
    // warn when a new Kind is not handled above.
    return "?";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Script.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(Script const& script, std::ostream* os) {
    *os << script.name;
}

class BufferedStreamScriptTest : public testing::TestWithParam<std::tuple<Script, uint32_t>> {};

TEST_P(BufferedStreamScriptTest, MatchesTheReferenceModel) {
    auto const& [script, capacity] = GetParam();
    // 32 bytes fit in a single fill at capacity 64 but need several at the other sizes, so the
    // same script runs with and without refills.
    Bytes const initial = testData(32);
    QzPtr<RecordingStream> inner(new RecordingStream(initial));
    QzPtr<QzStream> stream = qzCreateBufferedStream(inner.get(), capacity);
    Model model{initial};

    for (size_t i = 0; i < script.ops.size(); ++i) {
        Op const& op = script.ops[i];
        // Adds the step and operation to any failure in this round, including one raised inside
        // writeBytes.
        SCOPED_TRACE("step " + std::to_string(i) + ": " + opText(op));
        switch (op.kind) {
            case Op::Read: {
                uint32_t const n = static_cast<uint32_t>(op.arg);
                ASSERT_EQ(readBytes(stream.get(), n), model.read(n));
                break;
            }
            case Op::Write:
                writeBytes(stream.get(), bytesOf(op.text));
                model.write(bytesOf(op.text));
                break;
            case Op::Seek:
                ASSERT_EQ(stream->seek(op.arg, op.origin, Qz_SEGMENT_CURRENT),
                          model.seek(op.arg, op.origin));
                break;
            case Op::Tell:
                ASSERT_EQ(stream->tell(), model.pos);
                break;
            // The model has no counterpart: a flush may change when bytes reach the inner stream
            // but never the position or what is read.
            case Op::Flush:
                stream->flush();
                break;
            case Op::SetSize:
                ASSERT_TRUE(stream->setSize(static_cast<uint64_t>(op.arg)));
                model.setSize(static_cast<uint64_t>(op.arg));
                break;
            case Op::Reserve:
                ASSERT_TRUE(stream->reserve(static_cast<uint32_t>(op.arg), 0));
                // Mirrors the inner stream. In ReserveAfterReadsAndWrites, rd(2) and rs(4) cut the
                // 32 bytes to 6, "mm" makes 8, rs(1) makes 9, and the final rd(40) returns 9
                // bytes.
                model.setSize(model.pos + static_cast<uint64_t>(op.arg));
                break;
        }
    }
    // Must come before the release; the data is compared after it, since bytes may still be
    // pending until then.
    EXPECT_EQ(stream->tell(), model.pos);
    stream = nullptr;  // the last release writes what is pending
    EXPECT_EQ(inner->data, model.data);
}

// Runs each script at each capacity. Capacity 1 never leaves read-ahead behind, 3, 4 and 7 put the
// buffer edges at different places, and 64 holds all the data.
INSTANTIATE_TEST_SUITE_P(
    Scripts, BufferedStreamScriptTest,
    testing::Combine(testing::ValuesIn(kScripts), testing::Values(1u, 3u, 4u, 7u, 64u)),
    [](testing::TestParamInfo<BufferedStreamScriptTest::ParamType> const& info) {
        // Test names must be unique and consist of letters, digits and underscores, so script
        // names must too. An example is PastTheEnd_C7.
        return std::string(std::get<0>(info.param).name) + "_C" +
               std::to_string(std::get<1>(info.param));
    });

}  // namespace
