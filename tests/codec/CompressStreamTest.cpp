/*
 * Checks compressing and extracting streams by stacking each on an inner stream the test controls,
 * then comparing what the stream answers with what reached the inner one. Calls run from the test
 * through the stream's base class to the inner stream, and the bytes, position, seeks and
 * reference count recorded there are the evidence. A probe subclass makes the base's protected
 * state and start and end calls visible, which the stored streams alone would not show. The later
 * tests go through the factory and the two session-taking creation functions, comparing them with
 * the method registry and with a written-out table. Most tests end by asserting that a refused or
 * failed call left counters, position or references as they were.
 */
#include "codec/BZip2Engine.h"
#include "codec/CompressStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "codec/Deflate.h"
#include "codec/Inflate.h"
#include "codec/VKTExplode.h"
#include "codec/VKTImplode.h"
#include "foundation/QzSession.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzException.h"
#include "tests/support/SessionDouble.h"

namespace {

using testing::Field;
using testing::Throws;
using Bytes = std::vector<unsigned char>;

// Matches a callable, not a value, so the call under test has to be wrapped in a lambda for
// EXPECT_THAT. The match fails when nothing is thrown, when something other than a QzException is
// thrown, and when the code differs, so a test cannot pass on the wrong refusal.
auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

using TestSession = testsupport::SessionDouble;

// The step 7 is odd, so the byte values run through all 256 before they repeat: 1, 8, 15 and on to
// 253 at i = 36, then 260 cut to 4 at i = 37. Data shifted by anything but a multiple of 256 bytes
// therefore differs in each byte, which a constant fill would hide.
Bytes pattern(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(i * 7 + 1);
    return out;
}

// An inner stream that shows what was done to it: its bytes, its position,
// the status bits it reports, its segment, and how often it was flushed and
// closed. It takes bytes up to a capacity and then answers short writes.
class RecordingStream final : public QzImplements<QzStream> {
  public:
    explicit RecordingStream(Bytes initial = {}) : data(std::move(initial)) {}

    // The cast to QzStream* has to come before the conversion to void*. A void* carries no type,
    // so it can only be turned back into the pointer type it was made from.
    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        // The inner min keeps the subtraction from wrapping around when a seek has left the
        // position beyond the data: at position 12 of 10 bytes it gives 10 - 10 = 0, which reads
        // as the end.
        size_t const n = std::min<size_t>(count, data.size() - std::min(position, data.size()));
        // Skipped for n = 0, because an empty vector may have a null data() and a position beyond
        // the end would form a pointer outside the buffer.
        if (n) std::memcpy(buffer, data.data() + position, n);
        position += n;
        return static_cast<uint32_t>(n);
    }
    uint32_t write(void const* bytes, uint32_t count) override {
        // Room left below the capacity, clamped in the same way as in read(). With capacity 4,
        // position 3 and count 3 it is 1, so one byte is stored and 1 is returned without a throw;
        // turning that short count into an error is left to the stream on top.
        size_t const n = std::min<size_t>(count, capacity - std::min(position, capacity));
        // Grows the vector but never shrinks it, so a write in the middle keeps the bytes behind
        // it, as happens after a rewind. A gap left by a seek beyond the end is filled with zeros.
        if (data.size() < position + n) data.resize(position + n);
        if (n) std::memcpy(data.data() + position, bytes, n);
        position += n;
        return static_cast<uint32_t>(n);
    }
    void flush() override { ++flushes; }
    // The segment is noted but has no effect on the position. An origin other than current or end
    // counts from the beginning, a target below 0 is clamped to 0, and there is no upper limit,
    // which is why read() and write() must cope with a position beyond the data.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t seg) override {
        ++seeks;
        lastSeekSegment = seg;
        int64_t base = origin == Qz_SEEK_CURRENT ? static_cast<int64_t>(position)
                       : origin == Qz_SEEK_END   ? static_cast<int64_t>(data.size())
                                                 : 0;
        position = static_cast<size_t>(std::max<int64_t>(0, base + offset));
        return position;
    }
    uint64_t tell() override { return position; }
    uint32_t getSegment() override { return segment; }
    uint32_t getSegmentCount() override { return segment + 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    // Only counts the call. The stream stays usable afterwards, and a count of 0 proves that the
    // stream on top dropped its reference without closing what it does not own.
    void close() override { ++closes; }
    bool setSize(uint64_t) override { return false; }
    // Returns the status field exactly as the test set it and does not work out an end bit from
    // the position. Whatever differs in the upper stream's answer is therefore the upper stream's
    // own masking.
    Qz_STREAM_STATE getStat(QzStat* stat) override {
        if (stat) {
            stat->setSize(data.size());
            stat->setUsageMask(QzStatMask::Size);
        }
        return status;
    }
    bool reserve(uint32_t, uint32_t) override { return false; }
    void copyTo(QzStream* target, uint64_t count, uint64_t* in, uint64_t* out) override {
        qzStreamCopyTo(this, target, count, in, out);
    }

    // References held by others than the caller of this function.
    int32_t references() {
        // The pair leaves the count unchanged, and release() reports what remains after its own
        // decrement: 1 while the test's pointer is the only holder. Tests take this number before
        // and after an operation and compare the two.
        addRef();
        return release();
    }

    Bytes data;
    size_t position = 0;
    // With the largest size_t no write in these tests comes up short; a test that wants short
    // writes lowers it.
    size_t capacity = SIZE_MAX;
    // Covers what both directions need. Qz_STREAM_POSITION is the bit without which a rewind is
    // refused, so a test of that refusal assigns a status that lacks it.
    Qz_STREAM_STATE status =
        Qz_STREAM_READ | Qz_STREAM_INPUT | Qz_STREAM_WRITE | Qz_STREAM_POSITION | Qz_STREAM_SEEK;
    uint32_t segment = 0;
    uint32_t lastSeekSegment = 0;
    int flushes = 0;
    int closes = 0;
    int seeks = 0;
};

using RecordingPtr = QzPtr<RecordingStream, RecordingStream>;

RecordingPtr makeInner(Bytes initial = {}) {
    return RecordingPtr(new RecordingStream(std::move(initial)));
}

// A method class of the simplest kind: records the base's calls into it,
// lets a test set the counters, and can stand in front of the base's
// counters as a delegating stream does.
class ProbeStream final : public CompressStream {
  public:
    // Calls reset() once the object is fully constructed, so that the virtual algorithmStart()
    // reaches the override below; from a base constructor it would not. Each probe thus begins
    // with starts at 1, ends at 0, level 7 and options 3, and the tests compare against these
    // numbers. The returned pointer keeps the concrete type to give access to the extra members.
    static QzPtr<ProbeStream, ProbeStream> create(QzStream* stream, bool compressing) {
        QzPtr<ProbeStream, ProbeStream> p(new ProbeStream(compressing));
        p->reset(stream, 7, 3);
        return p;
    }

    // Writes the base's own fields. When a delegate value is set, the virtual getters answer that
    // one instead and these stay hidden behind it.
    void setCounters(uint64_t normal, uint64_t compressed) {
        normalBytes = normal;
        compressBytes = compressed;
    }
    // Opens the protected path by which a method delivers its output. writeInner() adds to the
    // compressed counter only what the inner stream took whole, and throws on a short write.
    void writeThrough(void const* data, uint32_t count) { writeInner(data, count); }
    // Sets the flag by hand, since the probe has no format that could end. It lets the tests see
    // that close() and reset() clear it.
    void markEndOfInput() { state |= kEndOfInput; }
    bool started() const { return (state & kStarted) != 0; }
    bool endOfInput() const { return (state & kEndOfInput) != 0; }
    uint16_t storedLevel() const { return level; }
    uint16_t storedOptions() const { return options; }
    uint64_t storedStart() const { return startPosition; }
    uint32_t storedSegment() const { return startSegment; }

    // An empty optional falls back to the base's counter, while a set one answers even when it
    // holds 0. A plain number with 0 for "not set" could not express the case in which both
    // delegated counters are 0.
    uint64_t getNormalBytes() override {
        return delegateNormal ? *delegateNormal : CompressStream::getNormalBytes();
    }
    uint64_t getCompressBytes() override {
        return delegateCompressed ? *delegateCompressed : CompressStream::getCompressBytes();
    }

    int starts = 0;
    int ends = 0;
    std::optional<uint64_t> delegateNormal;
    std::optional<uint64_t> delegateCompressed;

  private:
    explicit ProbeStream(bool compressing) : CompressStream(compressing) {}
    // Runs the base's version after counting, so the probe goes through the same start as a class
    // without an override; algorithmEnd() does likewise.
    void algorithmStart() override {
        ++starts;
        CompressStream::algorithmStart();
    }
    void algorithmEnd() override {
        ++ends;
        CompressStream::algorithmEnd();
    }
};

// ---- stored streams ----

TEST(StoredCompressStreamTest, PassesBytesThroughAndCountsThem) {
    RecordingPtr inner = makeInner();
    QzPtr<CompressStream> s = CompressStream::createStored(inner.get(), true);
    EXPECT_TRUE(s->isCompressing());
    EXPECT_TRUE(s->isOpen());
    EXPECT_EQ(s->getCompressMethodID(), Qz_COMPRESS_STORE);

    Bytes const in = pattern(10);
    EXPECT_EQ(s->write(in.data(), 10), 10u);
    EXPECT_EQ(s->tell(), 10u);
    EXPECT_EQ(s->getNormalBytes(), 10u);
    EXPECT_EQ(s->getCompressBytes(), 10u);
    EXPECT_EQ(s->getCompressRatio(), 0.0);
    // An empty write returns 0 and is no error: the bytes taken equal the bytes asked for, so
    // nothing was lost. It adds nothing to the counters either, as the next tell() of 10 + 5 = 15
    // shows.
    EXPECT_EQ(s->write(in.data(), 0), 0u);
    EXPECT_EQ(s->write(in.data() + 3, 5), 5u);
    EXPECT_EQ(s->tell(), 15u);

    Bytes want = in;
    want.insert(want.end(), in.begin() + 3, in.begin() + 8);
    EXPECT_EQ(inner->data, want);
}

TEST(StoredExtractStreamTest, DeliversTheInnerBytesAndCountsThem) {
    Bytes const src = pattern(100);
    RecordingPtr inner = makeInner(src);
    QzPtr<CompressStream> s = CompressStream::createStored(inner.get(), false);
    EXPECT_FALSE(s->isCompressing());

    Bytes out(100);
    EXPECT_EQ(s->read(out.data(), 30), 30u);
    EXPECT_EQ(s->tell(), 30u);
    // Asks for 200 bytes although out has room for 70 more. This stays within the buffer because
    // the source has just 100 - 30 = 70 bytes left and copies no more than that. A short read is a
    // normal answer, unlike a short write.
    EXPECT_EQ(s->read(out.data() + 30, 200), 70u);
    EXPECT_EQ(s->read(out.data(), 10), 0u);  // the end
    EXPECT_EQ(out, src);
    EXPECT_EQ(s->getNormalBytes(), 100u);
    EXPECT_EQ(s->getCompressBytes(), 100u);
    EXPECT_EQ(s->getCompressRatio(), 0.0);
    EXPECT_EQ(s->tell(), 100u);
}

TEST(StoredExtractStreamTest, CopyToReadsThroughTheStream) {
    Bytes const src = pattern(70000);  // more than one 32 KiB block
    RecordingPtr inner = makeInner(src);
    QzPtr<CompressStream> s = CompressStream::createStored(inner.get(), false);
    RecordingPtr target = makeInner();
    uint64_t got = 0;
    uint64_t put = 0;
    s->copyTo(target.get(), 50000, &got, &put);
    EXPECT_EQ(got, 50000u);
    EXPECT_EQ(put, 50000u);
    EXPECT_EQ(s->getNormalBytes(), 50000u);
    // The largest count means "to the end". The copy goes on where the first one stopped, and got
    // is set anew instead of added to: 70000 - 50000 = 20000.
    s->copyTo(target.get(), UINT64_MAX, &got, &put);
    EXPECT_EQ(got, 20000u);
    EXPECT_EQ(target->data, src);
}

TEST(StoredStreamTest, EachDirectionRefusesTheOther) {
    Bytes buffer(8);
    RecordingPtr inner = makeInner(pattern(8));
    QzPtr<CompressStream> c = CompressStream::createStored(inner.get(), true);
    QzPtr<CompressStream> x = CompressStream::createStored(inner.get(), false);
    EXPECT_THAT([&] { c->read(buffer.data(), 8); }, throwsCode(QzErr::ReadOnWriteOnly));
    EXPECT_THAT([&] { x->write(buffer.data(), 8); }, throwsCode(QzErr::WriteOnReadOnly));
    // The null target shows the order of the checks: the direction is refused before the target is
    // looked at, so the code is ReadOnWriteOnly and not one for a bad argument.
    EXPECT_THAT([&] { c->copyTo(nullptr, 8, nullptr, nullptr); },
                throwsCode(QzErr::ReadOnWriteOnly));
    for (CompressStream* s : {c.get(), x.get()}) {
        EXPECT_THAT([&] { s->setSize(0); }, throwsCode(QzErr::OpNotSupported));
        EXPECT_THAT([&] { s->reserve(10, 0); }, throwsCode(QzErr::OpNotSupported));
        EXPECT_EQ(s->getNormalBytes(), 0u);
        EXPECT_EQ(s->getCompressBytes(), 0u);
    }
    EXPECT_EQ(inner->position, 0u);  // the refused calls never reached it
}

// A short write of the inner stream loses data, so it is an error.
TEST(StoredCompressStreamTest, ShortWriteOfTheInnerStreamIs202) {
    Bytes block(8, 0);
    QzPtr<QzStream> memory = qzCreateMemoryStream(block.data(), 8);
    QzPtr<CompressStream> s = CompressStream::createStored(memory.get(), true);
    Bytes const in = pattern(16);
    // Five of the eight bytes are used here, so the next write of five finds room for three. Those
    // three do land in the block, as the comparison of all eight bytes below shows, but they are
    // not counted: the counters stay at 5 although the block is full.
    EXPECT_EQ(s->write(in.data(), 5), 5u);
    EXPECT_THAT([&] { s->write(in.data() + 5, 5); }, throwsCode(QzErr::ShortWrite));
    // Only what was taken whole is counted.
    EXPECT_EQ(s->getNormalBytes(), 5u);
    EXPECT_EQ(s->getCompressBytes(), 5u);
    // A full stream takes nothing more: still an error, never a quiet 0.
    EXPECT_THAT([&] { s->write(in.data(), 1); }, throwsCode(QzErr::ShortWrite));
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 8, block.begin()));
    EXPECT_TRUE(s->isOpen());  // the caller decides what to do with it
}

TEST(StoredCompressStreamTest, ShortWriteEndsACopyIntoTheStream) {
    Bytes block(1000, 0);
    QzPtr<QzStream> memory = qzCreateMemoryStream(block.data(), 1000);
    QzPtr<CompressStream> s = CompressStream::createStored(memory.get(), true);
    RecordingPtr source = makeInner(pattern(5000));
    // The copy loop must let the exception of the target's write pass. Ending quietly with a
    // smaller count would look like a source that ran out of data.
    EXPECT_THAT([&] { qzStreamCopyTo(source.get(), s.get(), 5000, nullptr, nullptr); },
                throwsCode(QzErr::ShortWrite));
}

TEST(StoredCompressStreamTest, WriteFillingTheInnerStreamExactlyIsFine) {
    Bytes block(8, 0);
    QzPtr<QzStream> memory = qzCreateMemoryStream(block.data(), 8);
    QzPtr<CompressStream> s = CompressStream::createStored(memory.get(), true);
    Bytes const in = pattern(8);
    // The boundary next to the short write: the stream is full afterwards, but all 8 of 8 bytes
    // were taken, so no error may be raised.
    EXPECT_EQ(s->write(in.data(), 8), 8u);
    EXPECT_EQ(block, in);
}

TEST(CompressStreamTest, WriteInnerRefusesShortWritesForEveryMethod) {
    RecordingPtr inner = makeInner();
    // Leaves room for one byte after the first write of three. The second write is taken for 1 of
    // 3 bytes, throws, and must leave the compressed counter at 3. After close() there is no inner
    // stream to write to, and the same call answers NotOpen.
    inner->capacity = 4;
    auto p = ProbeStream::create(inner.get(), true);
    Bytes const in = pattern(6);
    p->writeThrough(in.data(), 3);
    EXPECT_EQ(p->getCompressBytes(), 3u);
    EXPECT_THAT([&] { p->writeThrough(in.data(), 3); }, throwsCode(QzErr::ShortWrite));
    EXPECT_EQ(p->getCompressBytes(), 3u);
    p->close();
    EXPECT_THAT([&] { p->writeThrough(in.data(), 1); }, throwsCode(QzErr::NotOpen));
}

TEST(StoredStreamTest, ExceptionsOfTheInnerStreamPassUnchanged) {
    Bytes block(4, 0);
    QzPtr<QzStream> memory = qzCreateMemoryStream(block.data(), 4);
    QzPtr<CompressStream> x = CompressStream::createStored(memory.get(), false);
    // The memory stream refuses a null buffer with 104.
    EXPECT_THAT([&] { x->read(nullptr, 4); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_EQ(x->getNormalBytes(), 0u);
}

// ---- position ----

struct SeekCase {
    int64_t offset;
    Qz_SEEK_DIR origin;
    uint32_t segment;
};

TEST(CompressStreamSeekTest, OnlyTellAndRewindAreAllowed) {
    // Only offset 0 is served, from the current position or from the beginning, and only with
    // segment 0 or Qz_SEGMENT_CURRENT. Each row breaks at least one of these conditions. Offset 0
    // from the end is refused as well, and so is an origin outside the three known ones.
    SeekCase const refused[] = {
        {5, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT},
        {-1, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT},
        {0, Qz_SEEK_END, Qz_SEGMENT_CURRENT},
        {-3, Qz_SEEK_END, 0},
        {1, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT},
        {0, Qz_SEEK_BEGIN, 3},
        {0, Qz_SEEK_CURRENT, 1},
        {0, Qz_SEEK_CURRENT, Qz_SEGMENT_LAST},
        {0, static_cast<Qz_SEEK_DIR>(7), 0},
    };
    for (bool compressing : {true, false}) {
        RecordingPtr inner = makeInner(pattern(20));
        QzPtr<CompressStream> s = CompressStream::createStored(inner.get(), compressing);
        Bytes buffer(4);
        if (compressing)
            s->write(buffer.data(), 4);
        else
            s->read(buffer.data(), 4);
        // Taken after the stream was created and used, so a seek made up to here would not count.
        // The comparison below then speaks for the refused calls alone: they must be turned away
        // before the inner stream is touched.
        int const seeksBefore = inner->seeks;
        for (SeekCase const& c : refused) {
            SCOPED_TRACE(testing::Message()
                         << compressing << " " << c.offset << " " << c.origin << " " << c.segment);
            EXPECT_THAT([&] { s->seek(c.offset, c.origin, c.segment); },
                        throwsCode(QzErr::SeekNotPossible));
        }
        EXPECT_EQ(inner->seeks, seeksBefore);
        EXPECT_EQ(s->seek(0, Qz_SEEK_CURRENT, 0), 4u);
        EXPECT_EQ(s->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 4u);
        EXPECT_EQ(s->getNormalBytes(), 4u);
    }
}

// tell() follows the side where the stream's product appears: bytes given to the inner stream when
// compressing, bytes handed to the caller when extracting. With counters 1000 and 0 a compressor
// is at 0, and with 1000 and 40 an extractor is at 1000.
TEST(CompressStreamSeekTest, TellIsCompressedBytesWhenCompressingNormalWhenExtracting) {
    RecordingPtr inner = makeInner();
    auto c = ProbeStream::create(inner.get(), true);
    c->setCounters(1000, 0);  // a compressor that has not emitted output yet
    EXPECT_EQ(c->tell(), 0u);
    EXPECT_EQ(c->getNormalBytes(), 1000u);
    auto x = ProbeStream::create(inner.get(), false);
    x->setCounters(1000, 40);
    EXPECT_EQ(x->tell(), 1000u);
    // Through the virtual counters, as a delegating class answers them.
    x->delegateNormal = 77;
    EXPECT_EQ(x->tell(), 77u);
    c->delegateCompressed = 12;
    EXPECT_EQ(c->tell(), 12u);
}

TEST(CompressStreamSeekTest, RewindGoesBackToWhereTheInnerStreamStoodAtReset) {
    Bytes const src = pattern(50);
    for (bool compressing : {true, false}) {
        SCOPED_TRACE(compressing);
        RecordingPtr inner = makeInner(src);
        // Starting at neither position 0 nor segment 0 makes the difference visible between a
        // rewind to the remembered start and one to the beginning of the inner stream. The caller
        // still sees 0 as the position after the rewind.
        inner->position = 10;
        inner->segment = 2;
        auto s = ProbeStream::create(inner.get(), compressing);
        EXPECT_EQ(s->storedStart(), 10u);
        EXPECT_EQ(s->storedSegment(), 2u);
        Bytes buffer(15);
        if (compressing) {
            s->writeThrough(buffer.data(), 15);
            // Gives both counters values other than 0, so that the zeros expected after the rewind
            // can only come from the rewind.
            s->setCounters(30, 15);
        } else {
            ASSERT_EQ(s->read(buffer.data(), 15), 15u);
        }
        EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
        EXPECT_EQ(inner->position, 10u);
        EXPECT_EQ(inner->lastSeekSegment, 2u);
        EXPECT_EQ(s->getNormalBytes(), 0u);
        EXPECT_EQ(s->getCompressBytes(), 0u);
        EXPECT_EQ(s->tell(), 0u);
        // The method was ended and started again with the same settings.
        EXPECT_EQ(s->starts, 2);
        EXPECT_EQ(s->ends, 1);
        EXPECT_EQ(s->storedLevel(), 7);
        EXPECT_EQ(s->storedOptions(), 3);
        EXPECT_EQ(s->storedStart(), 10u);
    }
}

TEST(CompressStreamSeekTest, StoredExtractRewindReadsTheSameBytesAgain) {
    Bytes const src = pattern(40);
    RecordingPtr inner = makeInner(src);
    inner->position = 5;
    QzPtr<CompressStream> s = CompressStream::createStored(inner.get(), false);
    Bytes first(20);
    Bytes second(20);
    ASSERT_EQ(s->read(first.data(), 20), 20u);
    EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, 0), 0u);
    ASSERT_EQ(s->read(second.data(), 20), 20u);
    EXPECT_EQ(first, second);
    // Both reads must deliver bytes 5 to 24 of the source. Comparing first with second alone would
    // also pass if both had started at the wrong place.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), src.begin() + 5));
    EXPECT_EQ(s->getNormalBytes(), 20u);
}

TEST(CompressStreamSeekTest, RewindNeedsAPositionedInnerStream) {
    for (bool compressing : {true, false}) {
        RecordingPtr inner = makeInner(pattern(10));
        inner->status = Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_SEEK;  // no 0x8
        auto s = ProbeStream::create(inner.get(), compressing);
        // Nonzero counters make a partial rewind show. The refusal has to come before anything is
        // changed: no seek, both counters kept, and the method neither ended nor started again.
        s->setCounters(6, 6);
        EXPECT_THAT([&] { s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); },
                    throwsCode(QzErr::SeekNotPossible));
        EXPECT_EQ(inner->seeks, 0);
        EXPECT_EQ(s->getNormalBytes(), 6u);
        EXPECT_EQ(s->starts, 1);
    }
}

// ---- status ----

TEST(CompressStreamStatTest, EachDirectionHidesWhatItCannotDo) {
    struct Case {
        bool compressing;
        Qz_STREAM_STATE inner;
        Qz_STREAM_STATE want;
    };
    // The wanted value is the inner status masked by direction, with no bit added. The first two
    // rows give the bits that survive, 0x010D when compressing and 0x030B when extracting. The
    // others follow from them: 0x0212 & 0x030B = 0x0202, and 0x0044 & 0x010D = 0x0004.
    Case const cases[] = {
        {true, 0x037F, 0x010D},   // keeps end, write, position, shared
        {false, 0x037F, 0x030B},  // keeps end, read, input, position, shared
        {true, 0x0000, 0x0000},  {false, 0x0212, 0x0202}, {true, 0x0044, 0x0004},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.compressing << " " << c.inner);
        RecordingPtr inner = makeInner(pattern(33));
        inner->status = c.inner;
        QzPtr<CompressStream> s = CompressStream::createStored(inner.get(), c.compressing);
        EXPECT_EQ(s->getStat(nullptr), c.want);
        QzStat stat;
        EXPECT_EQ(s->getStat(&stat), c.want);
        EXPECT_EQ(stat.getSize(), 33u);  // the record is the inner stream's
    }
}

// ---- close, reset, flush ----

TEST(CompressStreamCloseTest, AfterCloseEveryDataOperationIs201) {
    for (bool compressing : {true, false}) {
        SCOPED_TRACE(compressing);
        RecordingPtr inner = makeInner(pattern(10));
        // The baseline before the stream exists. Creating the stream must add exactly one
        // reference and close() must give exactly that one back, whatever the starting number is.
        int32_t const held = inner->references();
        QzPtr<CompressStream> s = CompressStream::createStored(inner.get(), compressing);
        EXPECT_EQ(inner->references(), held + 1);
        s->close();
        EXPECT_FALSE(s->isOpen());
        EXPECT_EQ(inner->references(), held);  // the reference is dropped
        EXPECT_EQ(inner->closes, 0);           // but the inner stream stays open
        Bytes buffer(4);
        // Both transfers are tried in both directions and must answer NotOpen. The check for an
        // open stream therefore comes before the check of the direction, which would otherwise
        // answer ReadOnWriteOnly or WriteOnReadOnly for one of them.
        EXPECT_THAT([&] { s->read(buffer.data(), 4); }, throwsCode(QzErr::NotOpen));
        EXPECT_THAT([&] { s->write(buffer.data(), 4); }, throwsCode(QzErr::NotOpen));
        EXPECT_THAT([&] { s->tell(); }, throwsCode(QzErr::NotOpen));
        EXPECT_THAT([&] { s->seek(0, Qz_SEEK_BEGIN, 0); }, throwsCode(QzErr::NotOpen));
        EXPECT_THAT([&] { s->flush(); }, throwsCode(QzErr::NotOpen));
        EXPECT_THAT([&] { s->getStat(nullptr); }, throwsCode(QzErr::NotOpen));
        s->close();  // a second close does nothing
        EXPECT_FALSE(s->isOpen());
    }
}

TEST(CompressStreamCloseTest, CloseEndsAStartedMethodOnce) {
    RecordingPtr inner = makeInner();
    auto p = ProbeStream::create(inner.get(), true);
    EXPECT_TRUE(p->started());
    // Puts the stream into the state it has after its data has ended, so that close() has both
    // flags to clear. The second close() finds the method no longer started and must not end it
    // again, or the method's cleanup would run twice.
    p->markEndOfInput();
    p->close();
    EXPECT_FALSE(p->started());
    EXPECT_FALSE(p->endOfInput());
    EXPECT_EQ(p->ends, 1);
    p->close();
    EXPECT_EQ(p->ends, 1);
}

TEST(CompressStreamResetTest, RestartsOnANewInnerStreamEvenAfterClose) {
    RecordingPtr first = makeInner(pattern(10));
    RecordingPtr second = makeInner(pattern(30));
    second->position = 4;
    int32_t const firstHeld = first->references();
    auto p = ProbeStream::create(first.get(), false);
    Bytes buffer(10);
    p->read(buffer.data(), 10);
    p->markEndOfInput();

    // Resets without a close() in between. The running method has to be ended first (ends 1), the
    // reference to the old inner stream dropped, and then the method started on the new one
    // (starts 2). The start position becomes 4, where the new stream stands, not 0.
    p->reset(second.get(), 9, 1);
    EXPECT_EQ(first->references(), firstHeld);
    EXPECT_EQ(p->ends, 1);
    EXPECT_EQ(p->starts, 2);
    EXPECT_FALSE(p->endOfInput());
    EXPECT_EQ(p->getNormalBytes(), 0u);
    EXPECT_EQ(p->getCompressBytes(), 0u);
    EXPECT_EQ(p->storedLevel(), 9);
    EXPECT_EQ(p->storedOptions(), 1);
    EXPECT_EQ(p->storedStart(), 4u);

    p->close();
    EXPECT_EQ(p->ends, 2);
    p->reset(first.get(), 1, 0);  // not started: nothing to end
    EXPECT_EQ(p->ends, 2);
    EXPECT_EQ(p->starts, 3);
    EXPECT_TRUE(p->isOpen());
    // reset() takes the inner stream where it stands and does not seek it. The earlier read left
    // this one at 10 of 10 bytes, so there is nothing more to read.
    EXPECT_EQ(p->read(buffer.data(), 10), 0u);  // the first stream is at its end
}

TEST(CompressStreamResetTest, ResetOntoItsOwnInnerStreamKeepsIt) {
    RecordingPtr inner = makeInner(pattern(10));
    QzPtr<CompressStream> s = CompressStream::createStored(inner.get(), false);
    // Counts the test's reference and the stream's own. A reset onto the same object must take one
    // and drop one: a higher number afterwards would be a leak, a lower one a release too many.
    int32_t const held = inner->references();
    s->reset(inner.get(), 5, 0);
    EXPECT_EQ(inner->references(), held);
    Bytes buffer(3);
    EXPECT_EQ(s->read(buffer.data(), 3), 3u);
}

TEST(CompressStreamResetTest, NullStreamIsRefusedAndChangesNothing) {
    RecordingPtr inner = makeInner(pattern(10));
    auto p = ProbeStream::create(inner.get(), false);
    Bytes buffer(4);
    p->read(buffer.data(), 4);
    // The null check must come before the old method is ended and the old reference dropped. The
    // stream then stays open and started with its 4 counted bytes and level 7. The code also
    // differs by entry: reset() answers MissingObject, while createStored() answers
    // InvalidArgument.
    EXPECT_THAT([&] { p->reset(nullptr, 1, 1); }, throwsCode(QzErr::MissingObject));
    EXPECT_TRUE(p->isOpen());
    EXPECT_TRUE(p->started());
    EXPECT_EQ(p->getNormalBytes(), 4u);
    EXPECT_EQ(p->storedLevel(), 7);
    EXPECT_THAT([] { CompressStream::createStored(nullptr, true); },
                throwsCode(QzErr::InvalidArgument));
}

TEST(CompressStreamTest, FlushReachesTheInnerStream) {
    RecordingPtr inner = makeInner();
    QzPtr<CompressStream> s = CompressStream::createStored(inner.get(), true);
    s->flush();
    s->flush();
    EXPECT_EQ(inner->flushes, 2);
}

TEST(CompressStreamTest, ReleasingTheStreamReleasesTheInnerStream) {
    RecordingPtr inner = makeInner();
    int32_t const held = inner->references();
    {
        // Leaves the scope without close(), so the destruction of the stream has to drop the
        // reference by itself, again without closing the inner stream.
        QzPtr<CompressStream> s = CompressStream::createStored(inner.get(), true);
        EXPECT_EQ(inner->references(), held + 1);
    }
    EXPECT_EQ(inner->references(), held);
    EXPECT_EQ(inner->closes, 0);
}

TEST(CompressStreamTest, FixedAnswers) {
    RecordingPtr inner = makeInner();
    // Gives the inner stream segment 4 and a segment count of 5, so that the answers 0 and 1 below
    // are clearly the stream's own and not passed through.
    inner->segment = 4;
    QzPtr<CompressStream> s = CompressStream::createStored(inner.get(), true);
    EXPECT_EQ(s->getSegment(), 0u);
    EXPECT_EQ(s->getSegmentCount(), 1u);
    EXPECT_FALSE(s->clone());
}

TEST(CompressStreamTest, AnswersItsInterfaceNumbersOnly) {
    RecordingPtr inner = makeInner();
    QzPtr<CompressStream> s = CompressStream::createStored(inner.get(), true);
    CompressStream* const object = s.get();
    // Each number must yield the pointer already converted to its own interface type, as the
    // caller gets a bare void* back. Numbers outside these three yield null, among them the one
    // for copyFrom: a stored stream does not offer it, while a PPMd compressor is asked for it
    // further down.
    EXPECT_EQ(s->getInterface(QzIid::CompressStream), static_cast<QzCompressStream*>(object));
    EXPECT_EQ(s->getInterface(QzIid::Stream), static_cast<QzStream*>(object));
    EXPECT_EQ(s->getInterface(QzIid::CompressStreamClass), object);
    for (unsigned int id : {0u, 1u, 30u, 35u, QzIid::CompressStreamCopyFrom, 140u, 147u})
        EXPECT_EQ(s->getInterface(id), nullptr) << id;
}

TEST(CompressStreamTest, RatioComesFromTheVirtualCounters) {
    struct Case {
        uint64_t normal;
        uint64_t compressed;
        double ratio;
    };
    // The ratio is the saved share in percent, 100 * (normal - compressed) / normal: 100 and 25
    // give 75, and 100 and 150 give -50, so the difference must not wrap around as an unsigned
    // number. With normal at 0 the division is avoided and the answer is 0.
    Case const cases[] = {
        {100, 25, 75.0},
        {100, 150, -50.0},
        {3, 1, 200.0 / 3.0},
        {100, 100, 0.0},
        {1, 0, 100.0},
        {0, 0, 0.0},  // nothing has passed yet
        {0x7FFFFFFFFFFFFFFFull, 0, 100.0},
    };
    RecordingPtr inner = makeInner();
    auto p = ProbeStream::create(inner.get(), true);
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.normal << " " << c.compressed);
        p->delegateNormal.reset();
        p->setCounters(c.normal, c.compressed);
        EXPECT_DOUBLE_EQ(p->getCompressRatio(), c.ratio);
        // Sets the base's own counters to a pair whose ratio is 0. A wanted ratio other than 0 can
        // then only come from the delegated values, which proves that the virtual getters are used
        // and not the fields.
        p->setCounters(1, 1);
        p->delegateNormal = c.normal;
        p->delegateCompressed = c.compressed;
        EXPECT_DOUBLE_EQ(p->getCompressRatio(), c.ratio);
        p->delegateCompressed.reset();
    }
}

// ---- factory ----

class CompressFactoryTest : public testing::Test {
  protected:
    // Needed only by the two session-taking functions; CompressStream::create() takes none.
    QzPtr<TestSession, TestSession> session{new TestSession};
    RecordingPtr inner = makeInner(pattern(16));
};

TEST_F(CompressFactoryTest, StoredStreamsInBothDirections) {
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress);
        // Store has neither levels nor options, and the 9s given here must be accepted without
        // effect on the kind of stream made.
        QzPtr<QzCompressStream> s = CompressStream::create(
            inner.get(), compress, QzCodecSetup{.id = Qz_COMPRESS_STORE, .level = 9, .options = 9});
        ASSERT_TRUE(s);
        EXPECT_NE(s->getInterface(QzIid::CompressStreamClass), nullptr);
        EXPECT_EQ(s->isCompressing(), compress);
        EXPECT_EQ(s->getCompressMethodID(), Qz_COMPRESS_STORE);
        EXPECT_TRUE(s->isOpen());
    }
    QzPtr<QzCompressStream> x = CompressStream::create(
        inner.get(), false, QzCodecSetup{.id = Qz_COMPRESS_STORE, .bufferSize = 0x8000});
    Bytes out(16);
    EXPECT_EQ(x->read(out.data(), 16), 16u);
    EXPECT_EQ(out, pattern(16));
    QzPtr<QzCompressStream> c =
        CompressStream::create(inner.get(), true, QzCodecSetup{.id = Qz_COMPRESS_STORE});
    EXPECT_TRUE(c->isCompressing());
    EXPECT_EQ(c->write(out.data(), 4), 4u);
}

TEST_F(CompressFactoryTest, NullStreamIsRefused) {
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress);
        EXPECT_THAT(
            [&] {
                CompressStream::create(nullptr, compress, QzCodecSetup{.id = Qz_COMPRESS_STORE});
            },
            throwsCode(QzErr::InvalidArgument));
    }
}

// Ids that have no stream in a direction, whatever classes come later.
TEST_F(CompressFactoryTest, IdsWithoutAStreamInTheDirectionAre104) {
    struct Case {
        bool compress;
        uint32_t id;
    };
    // These ids can be extracted but not compressed, so they are listed for the compressing
    // direction alone.
    std::vector<Case> cases = {
        {true, 1}, {true, 6}, {true, 16}, {true, 97}, {true, 0x10000},
    };
    // No stream either way; 0x100 and 0x10008 must not pass for their low byte.
    for (uint32_t id :
         {2u, 3u, 4u, 5u, 7u, 11u, 13u, 15u, 99u, 255u, 0x100u, 0x10008u, 0xFFFFFFFFu}) {
        // Neither direction has a stream for these. Cut to one byte, 0x100 would become 0 and
        // 0x10008 would become 8, and both of those ids do have streams, so the comparison has to
        // use the full 32 bits.
        cases.push_back({true, id});
        cases.push_back({false, id});
    }
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.compress << " " << c.id);
        auto const id = static_cast<Qz_COMPRESS_METHOD>(c.id);
        EXPECT_THAT(
            [&] { CompressStream::create(inner.get(), c.compress, QzCodecSetup{.id = id}); },
            throwsCode(QzErr::InvalidArgument));
    }
    EXPECT_EQ(inner->references(), 1);  // nothing kept a reference
}

// Every row of the registry: the factory makes exactly the streams the row
// names, in their direction and for their method.
TEST_F(CompressFactoryTest, FollowsTheRegistryRowOfEveryKnownId) {
    for (uint32_t value :
         {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 12u, 14u, 16u, 97u, 98u, 0x10000u}) {
        auto const id = static_cast<Qz_COMPRESS_METHOD>(value);
        QzCompressMethodInfo const* row = qzFindCompressMethod(id);
        ASSERT_NE(row, nullptr) << value;
        for (bool compress : {true, false}) {
            SCOPED_TRACE(testing::Message() << value << " " << compress);
            // A null pointer in the row means no stream in that direction, and the factory must
            // then refuse. The expectation is read from the registry itself, so this test shows
            // that the two agree, not that the row is right; the written-out table further down
            // covers that.
            bool const has = compress ? row->compress != nullptr : row->extract != nullptr;
            if (!has) {
                EXPECT_THAT(
                    [&] { CompressStream::create(inner.get(), compress, QzCodecSetup{.id = id}); },
                    throwsCode(QzErr::InvalidArgument));
                continue;
            }
            // A new inner stream for each id and direction, so that nothing one method reads or
            // writes can affect the next.
            RecordingPtr target = makeInner();
            // The block-interface implode compressor takes no default
            // dictionary: level 0 is refused, a dictionary size is served.
            uint16_t level = 0;
            if (compress && id == Qz_COMPRESS_VKT_IMPLODE) {
                EXPECT_THAT(
                    [&] { CompressStream::create(target.get(), true, QzCodecSetup{.id = id}); },
                    throwsCode(QzErr::InvalidArgument));
                level = 4096;
            }
            QzPtr<QzCompressStream> s = CompressStream::create(
                target.get(), compress,
                QzCodecSetup{.id = id, .level = level, .bufferSize = 0x8000});
            ASSERT_TRUE(s);
            EXPECT_EQ(s->isCompressing(), compress);
            if (value <= 0xFF) {
                EXPECT_EQ(s->getCompressMethodID(), id);
            }
        }
    }
    // Only methods with a compressing engine may have a compressing stream
    // beyond store.
    for (uint32_t id = 1; id < 256; ++id) {
        // Checked one way only: a row may claim the Compress capability without having a
        // compressing stream, but not the reverse. The loop starts at 1 to leave out store, which
        // has a compressing stream without an engine behind it.
        QzCompressMethodInfo const* row = qzFindCompressMethod(static_cast<Qz_COMPRESS_METHOD>(id));
        if (row && row->compress) {
            EXPECT_TRUE(row->capabilities & QzCompressCaps::Compress) << id;
        }
    }
}

// ---- the doors of the other subsystems ----

// The streams each id has in each direction, as the method table promises
// them to every caller; both doors make exactly these and refuse the rest
// with 104.
TEST_F(CompressFactoryTest, BothDoorsMakeTheStreamsOfEachMethodId) {
    struct Row {
        uint32_t id;
        bool compress;
        bool extract;
    };
    // Written out by hand and not taken from the registry, so a wrong registry row fails here even
    // though the factory follows it faithfully. A method that gains or loses a stream needs its
    // row changed here too.
    constexpr Row kRows[] = {
        {.id = 0, .compress = true, .extract = true},
        {.id = 1, .compress = false, .extract = true},
        {.id = 2, .compress = false, .extract = false},
        {.id = 5, .compress = false, .extract = false},
        {.id = 6, .compress = false, .extract = true},
        {.id = 7, .compress = false, .extract = false},
        {.id = 8, .compress = true, .extract = true},
        {.id = 9, .compress = true, .extract = true},
        {.id = 10, .compress = true, .extract = true},
        {.id = 11, .compress = false, .extract = false},
        {.id = 12, .compress = true, .extract = true},
        {.id = 14, .compress = true, .extract = true},
        {.id = 16, .compress = false, .extract = true},
        {.id = 97, .compress = false, .extract = true},
        {.id = 98, .compress = true, .extract = true},
        {.id = 99, .compress = false, .extract = false},
        {.id = 255, .compress = false, .extract = false},
        {.id = 0x10000, .compress = false, .extract = true},
        {.id = 0x10008, .compress = false, .extract = false},
    };
    for (Row const& row : kRows) {
        auto const id = static_cast<Qz_COMPRESS_METHOD>(row.id);
        // A choice holds a one-byte id: the wider ids reach only the
        // id-taking door.
        bool const fitsAChoice = row.id <= 0xFF;
        QzCompressMethod const choice(id);
        for (bool compress : {true, false}) {
            SCOPED_TRACE(testing::Message() << row.id << (compress ? " compress" : " extract"));
            bool const made = compress ? row.compress : row.extract;
            auto viaId = [&] {
                // Level and options come from the choice's defaults, because this function passes
                // them on unchanged and a level of 0 would be refused for the implode compressor.
                // The temporary inner stream is gone after the return statement; from then on the
                // reference held by the new stream keeps it alive.
                return qzCreateCompressStreamEx(session.get(), makeInner().get(), compress, id,
                                                choice.getLevel(), choice.getOptions(), 0x8000);
            };
            auto viaChoice = [&] {
                return qzCreateCompressStream(session.get(), makeInner().get(), compress, choice,
                                              0x8000);
            };
            if (!made) {
                EXPECT_THAT(viaId, throwsCode(QzErr::InvalidArgument));
                if (fitsAChoice) {
                    EXPECT_THAT(viaChoice, throwsCode(QzErr::InvalidArgument));
                }
                continue;
            }
            QzPtr<QzCompressStream> const byId = viaId();
            ASSERT_TRUE(byId);
            EXPECT_EQ(byId->isCompressing(), compress);
            if (!fitsAChoice) continue;
            EXPECT_EQ(byId->getCompressMethodID(), id);
            QzPtr<QzCompressStream> const byChoice = viaChoice();
            ASSERT_TRUE(byChoice);
            EXPECT_EQ(byChoice->isCompressing(), compress);
            EXPECT_EQ(byChoice->getCompressMethodID(), id);
        }
    }
}

// The PPMd header word a compressor writes: order - 1 in bits 0 to 3,
// memory in MiB - 1 in bits 4 to 11.
uint16_t ppmdHeaderOf(QzCompressStream* compressor, RecordingStream const& target) {
    // The compressor is fed through copyFrom(), which takes a whole source in one call. A missing
    // interface, or a target with fewer than two bytes, gives 0; none of the expected headers in
    // the test below is 0, so that always shows up as a mismatch.
    auto* const whole = qzQuery<QzCompressStreamCopyFrom>(compressor);
    if (!whole) return 0;
    RecordingPtr source = makeInner(pattern(64));
    whole->copyFrom(source.get(), 64, nullptr, nullptr);
    // Closed before the target is looked at, so that output held back until the end would be there
    // as well.
    compressor->close();
    if (target.data.size() < 2) return 0;
    // The word is stored low byte first: the bytes 0xF5 and 0x0F give 0x0FF5.
    return static_cast<uint16_t>(target.data[0] | target.data[1] << 8);
}

TEST_F(CompressFactoryTest, APPMdChoiceWithoutAMemorySizeGetsTheLargestModel) {
    struct Case {
        char const* name;
        uint16_t level;
        uint16_t options;
        bool viaChoice;
        uint16_t header;
    };
    // Level is the order and options the memory in MiB. Order 6 with 8 MiB gives 5 | 7 << 4 =
    // 0x0075, and order 6 with 256 MiB gives 5 | 255 << 4 = 0x0FF5. With memory 0 the two ways
    // differ: the choice ends up at 256 MiB (15 | 255 << 4 = 0x0FFF), the id at 16 MiB (15 | 15 <<
    // 4 = 0x00FF). With the memory given they agree.
    constexpr Case kCases[] = {
        {.name = "choice, memory 0",
         .level = 16,
         .options = 0,
         .viaChoice = true,
         .header = 0x0FFF},
        {.name = "id, memory 0", .level = 16, .options = 0, .viaChoice = false, .header = 0x00FF},
        {.name = "choice, memory 8", .level = 6, .options = 8, .viaChoice = true, .header = 0x0075},
        {.name = "choice, memory 1", .level = 2, .options = 1, .viaChoice = true, .header = 0x0001},
        {.name = "choice, memory 256",
         .level = 6,
         .options = 256,
         .viaChoice = true,
         .header = 0x0FF5},
        {.name = "id, memory 256",
         .level = 6,
         .options = 256,
         .viaChoice = false,
         .header = 0x0FF5},
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        QzCompressMethod choice;
        choice.setMethod(Qz_COMPRESS_PPMD, c.level, c.options);
        RecordingPtr target = makeInner();
        QzPtr<QzCompressStream> const s =
            c.viaChoice ? qzCreateCompressStream(session.get(), target.get(), true, choice, 0)
                        : qzCreateCompressStreamEx(session.get(), target.get(), true,
                                                   Qz_COMPRESS_PPMD, c.level, c.options, 0);
        EXPECT_EQ(ppmdHeaderOf(s.get(), *target), c.header);
    }
}

TEST_F(CompressFactoryTest, TheDoorsRefuseWhatTheFactoryRefusesAndANullSession) {
    QzCompressMethod const deflate;
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress);
        // The inner stream and the method are valid here, so the refusal can only be due to the
        // null session; the last call of the loop turns this round with a valid session and a null
        // stream.
        EXPECT_THAT([&] { qzCreateCompressStream(nullptr, inner.get(), compress, deflate, 0); },
                    throwsCode(QzErr::InvalidArgument));
        EXPECT_THAT(
            [&] {
                qzCreateCompressStreamEx(nullptr, inner.get(), compress, Qz_COMPRESS_STORE, 0, 0,
                                         0);
            },
            throwsCode(QzErr::InvalidArgument));
        EXPECT_THAT([&] { qzCreateCompressStream(session.get(), nullptr, compress, deflate, 0); },
                    throwsCode(QzErr::InvalidArgument));
    }
    // The id door passes a level unchanged, so the block-interface implode
    // compressor sees level 0 and refuses it; the choice holds 4 KiB.
    EXPECT_THAT(
        [&] {
            qzCreateCompressStreamEx(session.get(), inner.get(), true, Qz_COMPRESS_VKT_IMPLODE, 0,
                                     0, 0);
        },
        throwsCode(QzErr::InvalidArgument));
    QzCompressMethod implode;
    implode.setMethod(Qz_COMPRESS_VKT_IMPLODE, 0, 0);
    EXPECT_TRUE(qzCreateCompressStream(session.get(), inner.get(), true, implode, 0));
    // The stream made in the line before was a temporary and has already been destroyed, so its
    // reference is gone too and only the fixture's own remains.
    EXPECT_EQ(inner->references(), 1);  // a refused stream keeps no reference
}

// ---- engine work areas ----

TEST(EngineBufferSizeTest, AnswersEachEnginesOwnSize) {
    // Bit 0x8000 asks for the extracting engine: 10 is implode and 0x8000 | 10 = 0x800A is
    // explode. Ids 8 and 9 share one engine in each direction and so one size. The whole number
    // counts, not its low part: 0x10008 ends in 8, yet it is treated as an id of no engine.
    EXPECT_EQ(qzGetBufferSize(8), qzGetDeflateBufferSize());
    EXPECT_EQ(qzGetBufferSize(9), qzGetDeflateBufferSize());
    EXPECT_EQ(qzGetBufferSize(0x8008), qzGetInflateBufferSize());
    EXPECT_EQ(qzGetBufferSize(0x8009), qzGetInflateBufferSize());
    EXPECT_EQ(qzGetBufferSize(10), qzGetImplodeBufferSize());
    EXPECT_EQ(qzGetBufferSize(0x800A), qzGetExplodeBufferSize());
    EXPECT_EQ(qzGetBufferSize(12), qzGetBzip2BufferSize());
    EXPECT_EQ(qzGetBufferSize(0x800C), qzGetBunzip2BufferSize());
    EXPECT_EQ(qzGetBufferSize(0x8010), 572u);
    // Ids of no engine get the inflater's size.
    for (uint32_t id : {0u, 1u, 0x8000u, 0x8007u, 0x8063u, 0x10008u, 0xFFFFFFFFu})
        EXPECT_EQ(qzGetBufferSize(id), qzGetInflateBufferSize()) << id;
}

}  // namespace
