/*
 * Checks a window that lets a forward-only stream be stepped back in by a limited number of bytes.
 * The fixture puts the window over a source that refuses real seeks and records each read request,
 * so the tests see both what the window returns and what it asks of the source. Fixed cases trace
 * single steps by hand; a randomised test compares longer runs with a small model of the bytes
 * held. The last test puts the window over a buffered stream. Source and window share one read
 * position: the source stands at the furthest byte read, the window at or behind it.
 */
#include "foundation/streams/BufferWindowStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "foundation/streams/QzStream.h"

namespace {

using testing::ElementsAre;
using testing::Field;
using testing::Throws;

// Matches a callable that throws a QzException with exactly this code; another exception type, or
// none, fails.
auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(std::string const& text) {
    return Bytes(text.begin(), text.end());
}

// The pattern repeats every 251 bytes, which shares no factor with the power-of-two sizes used
// here. Data shifted by 4096 is therefore noticed, since 4096 % 251 is 80.
Bytes testData(size_t n) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i % 251);
    return v;
}

// A source that can only be read forward, like a pipe: every seek but the
// position query throws 206. It records the size of every read request and
// hands out at most `chunk` bytes a call.
class ForwardOnlySource : public QzImplements<QzStream> {
  public:
    explicit ForwardOnlySource(Bytes bytes) : data(std::move(bytes)) {}

    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        // Notes what was asked for, before it is cut to chunk or to what is left, so the tests can
        // check the window's requests and not just its results.
        reads.push_back(count);
        // At the end of the data this is 0, which is how the end is told; it never throws.
        uint64_t const n = std::min<uint64_t>({count, chunk, data.size() - pos});
        std::copy_n(data.begin() + static_cast<ptrdiff_t>(pos), n,
                    static_cast<unsigned char*>(buffer));
        pos += n;
        return static_cast<uint32_t>(n);
    }
    uint32_t write(void const*, uint32_t) override { throw QzException(QzErr::WriteOnReadOnly); }
    void flush() override {}
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t) override {
        if (origin == Qz_SEEK_CURRENT && offset == 0) return pos;
        throw QzException(QzErr::SeekNotPossible);
    }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}
    bool setSize(uint64_t) override { return false; }
    Qz_STREAM_STATE getStat(QzStat* stat) override {
        ++stats;
        if (stat) stat->setSize(data.size());
        return Qz_STREAM_READ | (pos == data.size() ? Qz_STREAM_END : 0);
    }
    bool reserve(uint32_t, uint32_t) override { return false; }
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override {
        qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }

    Bytes data;
    uint64_t pos = 0;
    // No limit unless a test sets one; a small value makes reads come back short, as a pipe's may.
    uint64_t chunk = std::numeric_limits<uint64_t>::max();
    std::vector<uint32_t> reads;
    int stats = 0;
};

class BufferWindowStreamTest : public testing::Test {
  protected:
    // The fixture keeps its own reference to the source, so a test can inspect it even after the
    // window has been closed.
    void make(uint32_t size, Bytes bytes = bytesOf("abcdefgh")) {
        source = new ForwardOnlySource(std::move(bytes));
        window = BufferWindowStream::create(source.get(), size);
    }

    Bytes next(uint32_t count) {
        Bytes out(count);
        // Makes exactly one read and cuts the result to what it returned, so a short read shows as
        // a short result.
        out.resize(window->read(out.data(), count));
        return out;
    }
    uint64_t back(int64_t distance) {
        // Returns the new position, counted from where the window was made.
        return window->seek(-distance, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
    }

    QzPtr<ForwardOnlySource> source;
    QzPtr<QzStream> window;
};

TEST_F(BufferWindowStreamTest, CreationRefusesMissingStreamAndEmptyWindow) {
    make(4);
    EXPECT_THAT([] { BufferWindowStream::create(nullptr, 4); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { BufferWindowStream::create(source.get(), 0); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_EQ(window->getInterface(QzIid::Stream), static_cast<void*>(window.get()));
    // The window passes for a filtered stream but not for a buffered one, and clone gives an empty
    // pointer.
    EXPECT_NE(window->getInterface(QzIid::FilteredStreamClass), nullptr);
    EXPECT_EQ(window->getInterface(QzIid::BufferedStreamClass), nullptr);
    EXPECT_FALSE(window->clone());
}

TEST_F(BufferWindowStreamTest, StepsBackWithinTheWindow) {
    make(4);
    // Six bytes through a window of four leave "cdef" held, positions 2 to 5. The step back to 2
    // and the next four bytes need nothing from the source, which is then asked for 4 and has only
    // "gh" left.
    EXPECT_EQ(next(6), bytesOf("abcdef"));
    EXPECT_EQ(back(4), 2u);
    EXPECT_EQ(next(4), bytesOf("cdef"));
    EXPECT_EQ(next(4), bytesOf("gh"));
    EXPECT_THAT(source->reads, ElementsAre(6u, 4u))
        << "held bytes are not asked for again; the last read asks for all it wants";
}

TEST_F(BufferWindowStreamTest, RefusesToStepBackBeyondTheWindow) {
    make(4);
    ASSERT_EQ(next(6), bytesOf("abcdef"));
    // Position 1 would be needed, but the oldest byte held is at 2.
    EXPECT_THAT([&] { back(5); }, throwsCode(QzErr::SeekNotPossible));
    EXPECT_EQ(window->tell(), 6u) << "a refused seek changes nothing";
    EXPECT_EQ(back(3), 3u);
    EXPECT_EQ(window->tell(), 3u);
    EXPECT_THAT([&] { back(2); }, throwsCode(QzErr::SeekNotPossible))
        << "one byte is held before the read point";
    EXPECT_EQ(back(1), 2u);
    EXPECT_EQ(next(1), bytesOf("c"));
    EXPECT_THAT([&] { back(std::numeric_limits<int64_t>::max()); },
                throwsCode(QzErr::SeekNotPossible));
    // The smallest 64-bit number has no positive counterpart, so its distance cannot be found by
    // plain negation; it must be refused like any other step too far.
    EXPECT_THAT([&] { window->seek(std::numeric_limits<int64_t>::min(), Qz_SEEK_CURRENT, 0); },
                throwsCode(QzErr::SeekNotPossible));
}

TEST_F(BufferWindowStreamTest, SeeksFromTheStartAlwaysFail) {
    make(4);
    ASSERT_EQ(next(3), bytesOf("abc"));
    // Even offset 3, the present position, would need a seek from the start, so the origin alone
    // decides; 0, a forward target and a negative one are all refused.
    for (int64_t offset : {int64_t{0}, int64_t{1}, int64_t{5}, int64_t{-1}})
        EXPECT_THAT([&] { window->seek(offset, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); },
                    throwsCode(QzErr::SeekNotPossible))
            << offset;
    EXPECT_THAT([&] { window->seek(0, static_cast<Qz_SEEK_DIR>(7), Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::SeekNotPossible));
    EXPECT_EQ(next(1), bytesOf("d"));
}

TEST_F(BufferWindowStreamTest, SeekFromTheEndReadsToTheEndFromTheCreationPoint) {
    source = new ForwardOnlySource(testData(1000));
    Bytes skipped(300);
    ASSERT_EQ(source->read(skipped.data(), 300), 300u);
    window = BufferWindowStream::create(source.get(), 16);
    EXPECT_EQ(window->tell(), 0u) << "positions count from where the window was made";
    // The source stands at 300 of 1000, so the end is position 700 for the window.
    EXPECT_EQ(window->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT), 700u);
    EXPECT_EQ(source->pos, 1000u);
    EXPECT_EQ(window->seek(-16, Qz_SEEK_END, Qz_SEGMENT_CURRENT), 684u);
    Bytes const data = testData(1000);
    EXPECT_EQ(next(16), Bytes(data.begin() + 984, data.end()));
    // The window is at 700 again and holds 684 to 699; 700 - 17 = 683 is one byte too old.
    EXPECT_THAT([&] { window->seek(-17, Qz_SEEK_END, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::SeekNotPossible));
}

TEST_F(BufferWindowStreamTest, ForwardSeeksBecomeReads) {
    make(4, testData(100));
    Bytes const data = testData(100);
    EXPECT_EQ(window->seek(30, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 30u);
    EXPECT_EQ(source->pos, 30u);
    EXPECT_EQ(next(1), Bytes{data[30]});
    // 31 bytes have been read, so the window of four holds 27 to 30.
    EXPECT_EQ(back(4), 27u) << "skipped bytes are held like read ones";
    EXPECT_EQ(window->seek(2, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 29u)
        << "a skip takes held bytes first";
    EXPECT_EQ(source->pos, 31u);
    EXPECT_EQ(next(2), (Bytes{data[29], data[30]}));
    // 69 bytes are left after position 31; the seek reports the position reached, 100, and does
    // not throw.
    EXPECT_EQ(window->seek(1000, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 100u)
        << "a skip past the end stops there";
    EXPECT_EQ(next(5), Bytes{});
}

TEST_F(BufferWindowStreamTest, NeverReadsAheadAndMakesOneInnerReadACall) {
    make(8, testData(50));
    source->chunk = 3;
    EXPECT_EQ(next(10).size(), 3u) << "one inner read a call, though more is coming";
    // Three bytes were read, so this goes back to position 1 with two bytes still held.
    EXPECT_EQ(back(2), 1u);
    // Ten wanted less two held makes a request for 8, of which the source gives 3: 2 + 3 = 5.
    EXPECT_EQ(next(10).size(), 5u) << "two held bytes, then one inner read of the rest";
    EXPECT_THAT(source->reads, ElementsAre(10u, 8u));
    EXPECT_EQ(source->pos, 6u) << "the source was read no further than asked";
}

TEST_F(BufferWindowStreamTest, OneByteWindow) {
    make(1);
    EXPECT_EQ(next(3), bytesOf("abc"));
    EXPECT_EQ(back(1), 2u);
    EXPECT_THAT([&] { back(1); }, throwsCode(QzErr::SeekNotPossible));
    EXPECT_EQ(next(1), bytesOf("c"));
    // Position 3 again, and the one byte held is "c" at 2.
    EXPECT_THAT([&] { back(2); }, throwsCode(QzErr::SeekNotPossible));
    EXPECT_EQ(next(1), bytesOf("d"));
    EXPECT_EQ(back(1), 3u);
    // Joins the held "d" with four bytes from the source in one call.
    EXPECT_EQ(next(5), bytesOf("defgh"));
}

TEST_F(BufferWindowStreamTest, WriteIsRefusedInAnyState) {
    make(4);
    unsigned char const b = 'x';
    EXPECT_THAT([&] { window->write(&b, 1); }, throwsCode(QzErr::WriteOnReadOnly));
    EXPECT_THAT([&] { window->write(&b, 0); }, throwsCode(QzErr::WriteOnReadOnly));
    window->close();
    // A closed window gives the same code, not NotOpen: writing is refused before the state is
    // looked at.
    EXPECT_THAT([&] { window->write(&b, 1); }, throwsCode(QzErr::WriteOnReadOnly));
}

TEST_F(BufferWindowStreamTest, StatIsAlwaysReadableAndSeekable) {
    make(4);
    QzStat stat;
    EXPECT_EQ(window->getStat(&stat), Qz_STREAM_READ | Qz_STREAM_SEEK | Qz_STREAM_INPUT);
    EXPECT_EQ(stat.getSize(), 8u) << "the record comes from the source";
    EXPECT_EQ(source->stats, 1);
    // The same three flags as above, as a number: a change in the value of any of them would show
    // here.
    EXPECT_EQ(window->getStat(nullptr), 0x212u);
    EXPECT_EQ(source->stats, 1) << "without a record the source is not asked";
    window->close();
    EXPECT_EQ(window->getStat(&stat), 0x212u);
}

TEST_F(BufferWindowStreamTest, CloseDropsTheSource) {
    make(4);
    ASSERT_EQ(next(2), bytesOf("ab"));
    window->close();
    EXPECT_FALSE(window->isOpen());
    unsigned char b = 0;
    EXPECT_THAT([&] { window->read(&b, 1); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { window->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { window->tell(); }, throwsCode(QzErr::NotOpen));
    // Closing twice is allowed.
    window->close();
    EXPECT_EQ(source->read(&b, 1), 1u);
    EXPECT_EQ(b, 'c') << "the source is left where the window left it";
}

TEST_F(BufferWindowStreamTest, ReadOfNothingAndNullBuffer) {
    make(4);
    // A count of 0 is answered before the buffer is looked at; with a count above 0 a null buffer
    // is refused before the source is asked, so no bytes are lost.
    EXPECT_EQ(window->read(nullptr, 0), 0u);
    EXPECT_THAT([&] { window->read(nullptr, 2); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_TRUE(source->reads.empty());
}

// Reads of varying sizes and steps back, checked against what the window
// must allow: it holds the last min(W, bytes read from the source) bytes, so
// a step back of d works exactly when d <= held - (sourcePos - pos).
class BufferWindowStreamModelTest : public testing::TestWithParam<uint32_t> {};

TEST_P(BufferWindowStreamModelTest, MatchesWhatTheWindowHolds) {
    uint32_t const capacity = GetParam();
    Bytes const data = testData(600);
    QzPtr<ForwardOnlySource> source(new ForwardOnlySource(data));
    source->chunk = 7;  // short reads at varying places
    QzPtr<QzStream> window = BufferWindowStream::create(source.get(), capacity);

    uint64_t pos = 0;
    // A fixed seed and a generator of its own give the same steps on every run and platform, so a
    // failure can be repeated from the step number in the trace.
    uint32_t state = 12345;
    auto nextRandom = [&state](uint32_t bound) {
        state = state * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after very few
        // steps.
        return (state >> 16) % bound;
    };
    for (int step = 0; step < 400 && pos < data.size(); ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + " at " + std::to_string(pos));
        if (nextRandom(3) != 0) {
            // From 1 to twice the window plus 3, so some reads stay inside the held bytes and
            // others replace the whole window.
            uint32_t const want = 1 + nextRandom(capacity * 2 + 3);
            Bytes out(want);
            uint32_t const got = window->read(out.data(), want);
            // The loop runs only while data is left, so a read of 0 here would be a false end.
            ASSERT_GT(got, 0u);
            ASSERT_LE(got, want);
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + got,
                                   data.begin() + static_cast<ptrdiff_t>(pos)));
            pos += got;
        } else {
            // Up to two bytes more than the window can ever hold, so refusals are tried as well.
            uint64_t const distance = 1 + nextRandom(capacity + 2);
            uint64_t const held = std::min<uint64_t>(capacity, source->pos);
            // With a window of 4, the source at 10 and the window at 8, positions 6 to 9 are held;
            // two of them lie ahead of the read point, so 4 - 2 = 2 steps back are allowed.
            uint64_t const allowed = held - (source->pos - pos);
            if (distance <= allowed) {
                ASSERT_EQ(window->seek(-static_cast<int64_t>(distance), Qz_SEEK_CURRENT,
                                       Qz_SEGMENT_CURRENT),
                          pos - distance);
                pos -= distance;
            } else {
                ASSERT_THAT(
                    [&] {
                        window->seek(-static_cast<int64_t>(distance), Qz_SEEK_CURRENT,
                                     Qz_SEGMENT_CURRENT);
                    },
                    throwsCode(QzErr::SeekNotPossible));
            }
        }
        // Checked after refused steps too: they must leave the position alone.
        ASSERT_EQ(window->tell(), pos);
    }
}

// The sizes lie below, at and above the source's chunk of 7, with 1 as the smallest window
// allowed.
INSTANTIATE_TEST_SUITE_P(WindowSizes, BufferWindowStreamModelTest,
                         testing::Values(1u, 2u, 4u, 7u, 16u, 100u));

// The stack the ZIP reader uses on a source that cannot seek: a window of
// 4096 over a buffered stream of 4096.
TEST(BufferWindowStreamStackTest, WindowOverBufferedStreamOverAPipe) {
    Bytes const data = testData(20000);
    QzPtr<ForwardOnlySource> source(new ForwardOnlySource(data));
    QzPtr<QzStream> buffered = qzCreateBufferedStream(source.get(), 4096);
    QzPtr<QzStream> window = BufferWindowStream::create(buffered.get(), 4096);

    Bytes out(5000);
    ASSERT_EQ(window->read(out.data(), 5000), 5000u);
    // 5000 - 4096 = 904, the furthest step back possible; one more would fail.
    EXPECT_EQ(window->seek(-4096, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 904u);
    ASSERT_EQ(window->read(out.data(), 10), 10u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, data.begin() + 904));
    EXPECT_EQ(window->seek(10000, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 10914u);
    EXPECT_EQ(window->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT), 20000u);
    // This covers the last request as well: after four full buffers 3616 bytes remain, and the
    // source is still asked for 4096.
    EXPECT_THAT(source->reads, testing::Each(4096u)) << "the source sees whole-buffer reads only";
}

}  // namespace
