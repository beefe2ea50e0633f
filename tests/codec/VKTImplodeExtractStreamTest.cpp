// The extracting stream of methods 10 and 6 over the engine block
// interface: whole runs through copyTo with the entry's flags, piecewise
// reads of method 10, the empty entry, corrupt and cut data, output held to
// the entry's size, and targets and inner streams that fail or take less.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/CompressErrors.h"
#include "codec/CompressStream.h"
#include "codec/VKTExtractStream.h"
#include "codec/VKTImplodeExtractStream.h"
#include "foundation/object/QzException.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/Explode6TestSupport.h"
#include "tests/codec/VKTImplodeTestSupport.h"
#include "tests/support/ErrorCodes.h"

namespace {

using codectest::Bytes;
using codectest::makeMix;
using codectest::readAll;
using codectest::TestSession;
using codectest::TestStream;
using testsupport::throwsCode;
using vkttest::implodeBlock;
using vkttest::makeText;

// copyAll passes this unless a test names a size. Runs with it must give back the whole data, so
// it stands for no limit on the output.
constexpr uint64_t kUnknown = VKTImplodeExtractStream::kUnknownSize;

QzPtr<TestStream> memory(Bytes initial = {}) {
    return QzPtr<TestStream>(new TestStream(std::move(initial)));
}

// The pair leaves the count as it was, and release returns the count after its own step: a stream
// held once goes 1, 2, 1 and the result is 1. Tests expect 1 to show that nothing but their own
// pointer still holds the stream.
int32_t references(QzObject& object) {
    object.addRef();
    return object.release();
}

// n must not be larger than data.size(), since the end iterator is computed without a check.
Bytes prefix(Bytes const& data, size_t n) {
    return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
}

// out is what the target really received, while in and written are the totals copyTo reports.
// Tests compare both kinds, so that a wrong count is noticed even when the bytes are right.
struct Copied {
    Bytes out;
    uint64_t in = 0;
    uint64_t written = 0;
};

// One whole run of a new stream over packed into a memory target.
Copied copyAll(Bytes const& packed, Qz_COMPRESS_METHOD method, uint16_t flags,
               uint64_t size = kUnknown, std::vector<uint32_t> readSteps = {}) {
    // The read steps are set before the stream is created, so they already hold for its first
    // inner read.
    QzPtr<TestStream> in = memory(packed);
    in->readSteps = std::move(readSteps);
    QzPtr<TestStream> target = memory();
    QzPtr<VKTImplodeExtractStream> s =
        VKTImplodeExtractStream::create(in.get(), method, flags, size);
    Copied c;
    s->copyTo(target.get(), 0, &c.in, &c.written);
    c.out = target->data;
    return c;
}

// The code copyTo of a new stream over packed throws, 0 for none.
uint32_t copyError(Bytes const& packed, Qz_COMPRESS_METHOD method, uint16_t flags = 0) {
    // Creation runs inside the lambda as well, so a code thrown by create is reported just like
    // one thrown by copyTo.
    return testsupport::codeOf([&] { copyAll(packed, method, flags); });
}

// The flags shape the encoded data but are not stored for the caller. A test has to hand the same
// value to the stream again, or another one on purpose to provoke a mismatch.
Bytes method6(Bytes const& data, uint16_t flags) {
    return explode6test::encode(data, explode6test::Variant{flags});
}

// ---- method 10 ----

TEST(VKTImplodeExtractStreamTest, Method10ExpandsInOneRunForEveryDictionaryAndMode) {
    Bytes const text = makeText(50000, 3);
    Bytes const mix = makeMix(120000, 4);
    // Both modes and all three dictionary sizes occur, though not each pairing: mode 0 runs with
    // 1024 and 4096, mode 1 with 2048 and 4096.
    struct Case {
        unsigned textMode;
        unsigned dictionary;
        Bytes const* data;
    } const cases[] = {{0, 1024, &mix}, {0, 4096, &mix}, {1, 2048, &text}, {1, 4096, &mix}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.textMode << " " << c.dictionary);
        Bytes const packed = implodeBlock(*c.data, c.textMode, c.dictionary);
        Copied const r = copyAll(packed, Qz_COMPRESS_VKT_IMPLODE, 0);
        EXPECT_TRUE(r.out == *c.data);
        // The input count must reach the last packed byte, because a caller relies on it to know
        // where the entry's data ends.
        EXPECT_EQ(r.in, packed.size());
        EXPECT_EQ(r.written, c.data->size());
    }
}

// The exploder takes a first delivery of fewer than 5 bytes for the whole
// data, so inner reads are gathered until the engine's request is full.
TEST(VKTImplodeExtractStreamTest, ShortInnerReadsAreNotTheEndOfTheData) {
    Bytes const data = makeText(9000, 8);
    Bytes const packed = implodeBlock(data, 1, 4096);
    // The lists starting with 1, 3 and 4 make the first delivery shorter than those 5 bytes. {7,
    // 1, 300} starts above the limit and turns short later, so a small read in the middle of the
    // data is covered as well.
    for (std::vector<uint32_t> steps : {std::vector<uint32_t>{1}, {3}, {4, 2000}, {7, 1, 300}}) {
        SCOPED_TRACE(steps[0]);
        Copied const r = copyAll(packed, Qz_COMPRESS_VKT_IMPLODE, 0, kUnknown, steps);
        EXPECT_TRUE(r.out == data);
        EXPECT_EQ(r.in, packed.size());
    }
}

TEST(VKTImplodeExtractStreamTest, TheFourByteEmptyStreamIsAnEmptyEntry) {
    // The two streams differ in their header: the first is what mode 0 with a 4096-byte dictionary
    // gives for no data, the second what mode 1 with 1024 gives. Both have to be known as empty,
    // since four bytes are too few for the engine.
    for (Bytes const& empty : {Bytes{0x00, 0x06, 0x01, 0xFF}, Bytes{0x01, 0x04, 0x01, 0xFF}}) {
        Copied const r = copyAll(empty, Qz_COMPRESS_VKT_IMPLODE, 0);
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(r.in, 4u);
        EXPECT_EQ(r.written, 0u);
        // Read piece by piece it is empty too.
        QzPtr<TestStream> in = memory(empty);
        QzPtr<VKTImplodeExtractStream> s =
            VKTImplodeExtractStream::create(in.get(), Qz_COMPRESS_VKT_IMPLODE, 0);
        EXPECT_TRUE(readAll(*s, 10).empty());
    }
    // The empty stream with a byte after it goes through the engine.
    EXPECT_TRUE(copyAll({0x00, 0x06, 0x01, 0xFF, 0x00}, Qz_COMPRESS_VKT_IMPLODE, 0).out.empty());
}

TEST(VKTImplodeExtractStreamTest, CorruptOrCutMethod10DataIsAnError) {
    // The expected code depends on where the damage is noticed. Inputs of up to four bytes that
    // are not the empty stream give CorruptData, whatever their header says. From five bytes on
    // the engine judges header and end code, and its refusal becomes EngineRun. The distance case
    // has six bytes and a good header, yet it is CorruptData again.
    Bytes const data = makeMix(30000, 5);
    Bytes const packed = implodeBlock(data, 0, 4096);
    struct Case {
        char const* name;
        Bytes input;
        uint32_t code;
    } const cases[] = {
        {"nothing", {}, QzCodecErr::CorruptData},
        {"3 bytes", {0x00, 0x06, 0x01}, QzCodecErr::CorruptData},
        // Four bytes that are not the empty stream are cut data.
        {"4 bytes of a literal", {0x00, 0x06, 0x00, 0x00}, QzCodecErr::CorruptData},
        {"4 bytes, bad header", {0x09, 0x07, 0x01, 0xFF}, QzCodecErr::CorruptData},
        {"bad dictionary bits", {0x00, 0x07, 0x01, 0xFF, 0x00}, QzCodecErr::EngineRun},
        {"bad mode", {0x02, 0x06, 0x01, 0xFF, 0x00}, QzCodecErr::EngineRun},
        {"cut before the end code", prefix(packed, packed.size() - 3), QzCodecErr::EngineRun},
        // A match right at the start reaches before the first byte.
        {"distance before the start",
         {0x00, 0x06, 0x03, 0x00, 0x00, 0x00},
         QzCodecErr::CorruptData},
    };
    for (auto const& c : cases)
        EXPECT_EQ(copyError(c.input, Qz_COMPRESS_VKT_IMPLODE), c.code) << c.name;
}

TEST(VKTImplodeExtractStreamTest, Method10ReadsPieceByPieceThroughTheDelegate) {
    Bytes const data = makeMix(70000, 6);
    Bytes packed = implodeBlock(data, 0, 2048);
    size_t const size = packed.size();
    packed.insert(packed.end(), {'n', 'e', 'x', 't'});
    // 1 and 777 leave most of the data for readAll. 100000 is more than the 70000 bytes there are,
    // so the first read returns 70000 and readAll finds nothing more.
    for (size_t chunk : {size_t{1}, size_t{777}, size_t{100000}}) {
        SCOPED_TRACE(chunk);
        QzPtr<TestStream> in = memory(packed);
        QzPtr<VKTImplodeExtractStream> s =
            VKTImplodeExtractStream::create(in.get(), Qz_COMPRESS_VKT_IMPLODE, 0);
        Bytes got(chunk);
        ASSERT_EQ(s->read(got.data(), static_cast<uint32_t>(chunk)), std::min(chunk, data.size()));
        got.resize(std::min(chunk, data.size()));
        // The counters have to be right while the delegate is still at work, not just after close,
        // so they are compared after the first piece already.
        EXPECT_EQ(s->getNormalBytes(), std::min(chunk, data.size()));
        EXPECT_EQ(s->tell(), s->getNormalBytes());
        Bytes const rest = readAll(*s, chunk);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_TRUE(got == data);
        EXPECT_EQ(s->getNormalBytes(), data.size());
        EXPECT_EQ(s->getCompressBytes(), size);
        EXPECT_EQ(in->position, size);  // the bytes behind the data are given back
        // A copy after the end has nothing more.
        uint64_t in64 = 0, out64 = 0;
        // A null target is accepted here because no byte is left to write. The count that comes
        // back is the total of the entry, 70000, not the zero bytes of this call.
        s->copyTo(nullptr, 0, &in64, &out64);
        EXPECT_EQ(out64, data.size());
        // Close folds the delegate's counts in and lets go of the inner stream.
        s->close();
        EXPECT_EQ(s->getNormalBytes(), data.size());
        EXPECT_EQ(references(*in), 1);
        EXPECT_THAT([&] { s->read(got.data(), 1); }, throwsCode(QzErr::NotOpen));
        EXPECT_THAT([&] { s->copyTo(nullptr, 0, nullptr, nullptr); }, throwsCode(QzErr::NotOpen));
    }
}

// Once read has started the delegate, copyTo may not begin a whole run of its own: the inner
// stream already stands somewhere inside the packed data. It has to drain the same delegate.
TEST(VKTImplodeExtractStreamTest, ACopyAfterAPieceGoesOnFromTheDelegate) {
    Bytes const data = makeText(40000, 7);
    Bytes const packed = implodeBlock(data, 1, 4096);
    QzPtr<TestStream> in = memory(packed);
    QzPtr<TestStream> target = memory();
    QzPtr<VKTImplodeExtractStream> s =
        VKTImplodeExtractStream::create(in.get(), Qz_COMPRESS_VKT_IMPLODE, 0);
    Bytes first(5000);
    ASSERT_EQ(s->read(first.data(), 5000), 5000u);
    uint64_t read = 0, written = 0;
    s->copyTo(target.get(), 0, &read, &written);
    first.insert(first.end(), target->data.begin(), target->data.end());
    EXPECT_TRUE(first == data);
    // The counts cover the entry from its start: 5000 bytes came from read and 35000 from copyTo,
    // and written is 40000.
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(read, packed.size());
}

TEST(VKTImplodeExtractStreamTest, RewindReadsTheEntryAgain) {
    Bytes const data = makeMix(20000, 2);
    Bytes packed(7, 0xAB);  // the entry starts behind other bytes
    Bytes const imploded = implodeBlock(data, 0, 4096);
    packed.insert(packed.end(), imploded.begin(), imploded.end());
    QzPtr<TestStream> in = memory(packed);
    in->position = 7;
    QzPtr<VKTImplodeExtractStream> s =
        VKTImplodeExtractStream::create(in.get(), Qz_COMPRESS_VKT_IMPLODE, 0);
    EXPECT_TRUE(readAll(*s, 3000) == data);
    // Position 0 means the first byte of the entry, which lies at offset 7 of the inner stream.
    // Going back to the inner stream's own start would feed the seven filler bytes to the engine.
    EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, 0), 0u);
    EXPECT_EQ(s->getNormalBytes(), 0u);
    EXPECT_EQ(s->getCompressBytes(), 0u);
    EXPECT_TRUE(readAll(*s, 999) == data);
    // And a whole run after a rewind.
    s->seek(0, Qz_SEEK_BEGIN, 0);
    QzPtr<TestStream> target = memory();
    s->copyTo(target.get(), 0, nullptr, nullptr);
    EXPECT_TRUE(target->data == data);
}

// ---- method 6 ----

TEST(VKTImplodeExtractStreamTest, Method6ExpandsWithTheFlagsGivenAtCreation) {
    Bytes const data = makeMix(80000, 11);
    // 0, 2, 4 and 6 run through each setting of bits 1 and 2. The last value, 9, leaves both clear
    // and sets bits 0 and 3 instead. The read steps of 5000 and 1 add uneven input on top.
    for (uint16_t flags : {0, 2, 4, 6, 1 | 8}) {
        SCOPED_TRACE(flags);
        Bytes const packed = method6(data, flags);
        Copied const r = copyAll(packed, Qz_COMPRESS_IMPLODE, flags, data.size(), {5000, 1});
        EXPECT_TRUE(r.out == data);
        EXPECT_EQ(r.in, packed.size());
        EXPECT_EQ(r.written, data.size());
        // Flags that do not fit the data do not give it back.
        uint16_t const other = flags ^ 4;
        bool same = false;
        // Turning bit 2 over, as from 2 to 6 or from 9 to 13, may make the run throw or may give
        // other bytes. Both are accepted, and an exception leaves same at false. The size passed
        // in keeps a misread run from putting out more than data.size() bytes.
        try {
            same = copyAll(packed, Qz_COMPRESS_IMPLODE, other, data.size()).out == data;
        } catch (QzException const&) {
        }
        EXPECT_FALSE(same);
    }
}

TEST(VKTImplodeExtractStreamTest, Method6IsExpandedThroughCopyToOnly) {
    Bytes const data = makeText(3000, 1);
    QzPtr<TestStream> in = memory(method6(data, 0));
    QzPtr<VKTImplodeExtractStream> s =
        VKTImplodeExtractStream::create(in.get(), Qz_COMPRESS_IMPLODE, 0);
    EXPECT_EQ(s->getCompressMethodID(), Qz_COMPRESS_IMPLODE);
    uint8_t byte = 0;
    EXPECT_THAT([&] { s->read(&byte, 1); }, throwsCode(QzErr::ReadOnWriteOnly));
    // The refusal comes before the inner stream is touched. That is why copyTo on the same object
    // can still start at the first packed byte and give the whole data below.
    EXPECT_EQ(in->reads, 0u);
    QzPtr<TestStream> target = memory();
    s->copyTo(target.get(), 0, nullptr, nullptr);
    EXPECT_TRUE(target->data == data);
}

TEST(VKTImplodeExtractStreamTest, BadMethod6TreesAre404) {
    // copyError passes flags 0 by default, so this data is encoded with 0 too. The cut to 3 bytes
    // is then the one reason for its failure.
    Bytes const good = method6(makeText(2000, 3), 0);
    struct Case {
        char const* name;
        Bytes input;
    } const cases[] = {
        {"nothing", {}},
        {"length tree count 64", {64, 0x0F}},
        {"run past the symbols", {0, 0xF5}},
        {"cut inside the trees", prefix(good, 3)},
    };
    for (auto const& c : cases)
        EXPECT_EQ(copyError(c.input, Qz_COMPRESS_IMPLODE), QzCodecErr::CorruptData) << c.name;
}

// ---- output held to the entry's size ----

TEST(VKTImplodeExtractStreamTest, OutputStopsAtTheEntrysSize) {
    // A bomb: 8 MiB of zeros in a few KiB of data.
    Bytes const zeros(8 << 20, 0);
    // At 60000 bytes the text is longer than each limit used with it (12345, 40000 and 0), so the
    // stop falls inside the data and not at its natural end.
    Bytes const text = makeText(60000, 9);
    struct Case {
        char const* name;
        Qz_COMPRESS_METHOD method;
        uint16_t flags;
        Bytes const* data;
        uint64_t size;
    } const cases[] = {
        {"method 6 bomb", Qz_COMPRESS_IMPLODE, 2, &zeros, 1000},
        {"method 6 text", Qz_COMPRESS_IMPLODE, 4, &text, 12345},
        {"method 6 size 0", Qz_COMPRESS_IMPLODE, 0, &text, 0},
        {"method 10 bomb", Qz_COMPRESS_VKT_IMPLODE, 0, &zeros, 1000},
        {"method 10 text", Qz_COMPRESS_VKT_IMPLODE, 0, &text, 40000},
        {"method 10 size 0", Qz_COMPRESS_VKT_IMPLODE, 0, &text, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes const packed = c.method == Qz_COMPRESS_IMPLODE ? method6(*c.data, c.flags)
                                                             : implodeBlock(*c.data, 0, 4096);
        Copied const r = copyAll(packed, c.method, c.flags, c.size);
        EXPECT_TRUE(r.out == prefix(*c.data, c.size));
        EXPECT_EQ(r.written, c.size);
        // The pointer tells the two bombs from the text cases. They want 1000 of 8388608 bytes, so
        // the run is over long before the packed data is.
        if (c.data == &zeros) {
            EXPECT_LT(r.in, packed.size());  // the rest of the data is not even read
        }
    }
    // Piece by piece, method 10 stops there as well.
    QzPtr<TestStream> in = memory(implodeBlock(text, 0, 1024));
    // 5001 is no multiple of the 1000-byte pieces: five full reads are followed by one that may
    // give a single byte, so the limit must hold in the middle of a piece.
    QzPtr<VKTImplodeExtractStream> s =
        VKTImplodeExtractStream::create(in.get(), Qz_COMPRESS_VKT_IMPLODE, 0, 5001);
    EXPECT_TRUE(readAll(*s, 1000) == prefix(text, 5001));
}

// A size larger than the data changes nothing: method 6 ends with its input.
TEST(VKTImplodeExtractStreamTest, ASizeBeyondTheDataEndsWithTheData) {
    Bytes const data = makeText(10000, 4);
    // The sizes are 10500 and 10001 for 10000 bytes of data. The output is neither filled up to
    // the size nor refused for being shorter.
    EXPECT_TRUE(copyAll(method6(data, 6), Qz_COMPRESS_IMPLODE, 6, data.size() + 500).out == data);
    EXPECT_TRUE(
        copyAll(implodeBlock(data, 1, 2048), Qz_COMPRESS_VKT_IMPLODE, 0, data.size() + 1).out ==
        data);
}

// ---- targets and inner streams that fail ----

TEST(VKTImplodeExtractStreamTest, ATargetThatTakesLessIs202ForGood) {
    Bytes const data = makeMix(50000, 12);
    struct Case {
        Qz_COMPRESS_METHOD method;
        Bytes packed;
    } const cases[] = {{Qz_COMPRESS_VKT_IMPLODE, implodeBlock(data, 0, 4096)},
                       {Qz_COMPRESS_IMPLODE, method6(data, 0)}};
    for (auto const& c : cases) {
        for (size_t capacity : {size_t{0}, size_t{100}, size_t{4096}}) {
            SCOPED_TRACE(testing::Message() << c.method << " " << capacity);
            QzPtr<TestStream> in = memory(c.packed);
            QzPtr<TestStream> target = memory();
            target->capacity = capacity;
            QzPtr<VKTImplodeExtractStream> s =
                VKTImplodeExtractStream::create(in.get(), c.method, 0);
            EXPECT_THAT([&] { s->copyTo(target.get(), 0, nullptr, nullptr); },
                        throwsCode(QzErr::ShortWrite));
            // Nothing more is offered after the short write (the engine
            // writes 4096 bytes at a time for method 10, 12288 for method 6).
            size_t const run = c.method == Qz_COMPRESS_VKT_IMPLODE ? 4096 : 12288;
            // The count is the number of full runs that fit plus the one that falls short. For
            // method 10 a capacity of 0 or 100 gives 1 write and 4096 gives 2, as the first run
            // fits exactly. For method 6 each of the three capacities is below 12288, which gives
            // 1.
            EXPECT_EQ(target->writes, capacity / run + 1);
            // This target has room for everything, so the error can come just from the stream
            // itself, which remembers the short write. Going on would leave a gap in the output.
            QzPtr<TestStream> fresh = memory();
            EXPECT_THAT([&] { s->copyTo(fresh.get(), 0, nullptr, nullptr); },
                        throwsCode(QzErr::ShortWrite));
            EXPECT_TRUE(fresh->data.empty());
        }
    }
    // Through the delegate after a first piece, too.
    QzPtr<TestStream> in = memory(implodeBlock(data, 0, 4096));
    QzPtr<TestStream> target = memory();
    target->capacity = 0;
    QzPtr<VKTImplodeExtractStream> s =
        VKTImplodeExtractStream::create(in.get(), Qz_COMPRESS_VKT_IMPLODE, 0);
    uint8_t byte = 0;
    // One byte read is enough to put the delegate in charge, and the copy that follows takes
    // another path than the whole runs above. The short write must be noticed there too.
    ASSERT_EQ(s->read(&byte, 1), 1u);
    EXPECT_THAT([&] { s->copyTo(target.get(), 0, nullptr, nullptr); },
                throwsCode(QzErr::ShortWrite));
}

TEST(VKTImplodeExtractStreamTest, StreamFailuresSurfaceWithTheirCodeAfterTheEngine) {
    Bytes const data = makeMix(60000, 13);
    Bytes const packed10 = implodeBlock(data, 0, 4096);
    Bytes const packed6 = method6(data, 2);
    for (uint32_t code : {uint32_t{QzErr::FileUnclassified}, uint32_t{0}}) {
        // A failure with code 0 has no usable code to hand on, and 0 would read as success, so
        // ForeignException is expected in its place.
        uint32_t const expected = code != 0 ? code : QzCodecErr::ForeignException;
        for (bool failTarget : {true, false}) {
            for (Qz_COMPRESS_METHOD method : {Qz_COMPRESS_VKT_IMPLODE, Qz_COMPRESS_IMPLODE}) {
                SCOPED_TRACE(testing::Message() << code << " " << failTarget << " " << method);
                QzPtr<TestStream> in = memory(method == Qz_COMPRESS_IMPLODE ? packed6 : packed10);
                // Steps of 1000 keep the first inner read from taking all the data, so there is a
                // second read for the failure to hit. On the target's side 60000 bytes need more
                // than one write in either method.
                in->readSteps = {1000};
                QzPtr<TestStream> target = memory();
                TestStream& failing = failTarget ? *target : *in;
                (failTarget ? failing.throwOnWrite : failing.throwOnRead) = 2;
                failing.throwCode = code;
                QzPtr<VKTImplodeExtractStream> s =
                    VKTImplodeExtractStream::create(in.get(), method, 2);
                EXPECT_THAT([&] { s->copyTo(target.get(), 0, nullptr, nullptr); },
                            throwsCode(expected));
                // The same stream gives the same code again: it keeps the failure and does not
                // resume in the middle of the data.
                EXPECT_THAT([&] { s->copyTo(target.get(), 0, nullptr, nullptr); },
                            throwsCode(expected));
            }
        }
    }
}

// ---- status, factory ----

TEST(VKTImplodeExtractStreamTest, StatusShowsInputAndReadForMethod10Only) {
    QzPtr<TestStream> in = memory({0x00, 0x06, 0x01, 0xFF});
    for (Qz_COMPRESS_METHOD method : {Qz_COMPRESS_VKT_IMPLODE, Qz_COMPRESS_IMPLODE}) {
        QzPtr<VKTImplodeExtractStream> s = VKTImplodeExtractStream::create(in.get(), method, 0);
        // No seek bit is shown, although seek to 0 from the beginning works as a rewind. The bits
        // speak of free positioning, so their absence does not mean that an entry can't be read
        // twice.
        Qz_STREAM_STATE const bits = s->getStat(nullptr);
        EXPECT_EQ(
            bits & (Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED | Qz_STREAM_RESIZE), 0u);
        EXPECT_TRUE(bits & Qz_STREAM_INPUT);
        EXPECT_TRUE(bits & Qz_STREAM_POSITION);  // the inner stream's, passed on
        EXPECT_EQ((bits & Qz_STREAM_READ) != 0, method == Qz_COMPRESS_VKT_IMPLODE);
        // Both rounds share one inner stream, so closing must leave it usable for the next create.
        // A closed stream answers getStat with an error and not with empty bits.
        s->close();
        EXPECT_THAT([&] { s->getStat(nullptr); }, throwsCode(QzErr::NotOpen));
    }
}

TEST(VKTImplodeExtractStreamTest, CreateRefusesOtherMethodsAndNoStream) {
    QzPtr<TestStream> in = memory();
    // 0x106 has 6 as its low byte. It is here so that the method is compared in full: a check on
    // the low byte alone would take it for method 6.
    for (uint32_t id : {0u, 1u, 8u, 9u, 12u, 0x106u}) {
        EXPECT_THAT(
            [&] {
                VKTImplodeExtractStream::create(in.get(), static_cast<Qz_COMPRESS_METHOD>(id), 0);
            },
            throwsCode(QzErr::InvalidArgument))
            << id;
    }
    EXPECT_THAT([&] { VKTImplodeExtractStream::create(nullptr, Qz_COMPRESS_IMPLODE, 0); },
                throwsCode(QzErr::InvalidArgument));
    // A refused create may not keep a reference. After the failed calls the count is still the 1
    // of the local pointer.
    EXPECT_EQ(references(*in), 1);
}

TEST(VKTImplodeExtractStreamTest, TheFactoryMakesBothMethodsStreams) {
    // The tests that go through CompressStream::create set up a session first, while those calling
    // a class's own create do without one.
    QzPtr<TestSession> session(new TestSession);
    Bytes const data = makeText(15000, 6);
    Bytes const packed10 = implodeBlock(data, 1, 2048);
    for (uint16_t options : {0, 1, 2, 3}) {
        SCOPED_TRACE(options);
        QzPtr<TestStream> in = memory(packed10);
        QzPtr<QzCompressStream> x = CompressStream::create(
            in.get(), false, QzCodecSetup{.id = Qz_COMPRESS_VKT_IMPLODE, .options = options});
        // Bit 1 of the options picks the class and bit 0 has no say in it: 0 and 1 give
        // VKTImplodeExtractStream, 2 and 3 give VKTExtractStream. Both must read the same packed
        // data.
        bool const streaming = (options & 2) != 0;
        EXPECT_EQ(dynamic_cast<VKTImplodeExtractStream*>(x.get()) != nullptr, !streaming);
        EXPECT_EQ(dynamic_cast<VKTExtractStream*>(x.get()) != nullptr, streaming);
        EXPECT_TRUE(readAll(*x, 4000) == data);
    }
    // Method 6 from the factory: general-purpose flags 0.
    QzPtr<TestStream> in = memory(method6(data, 0));
    QzPtr<QzCompressStream> x =
        CompressStream::create(in.get(), false, QzCodecSetup{.id = Qz_COMPRESS_IMPLODE});
    EXPECT_EQ(x->getCompressMethodID(), Qz_COMPRESS_IMPLODE);
    QzPtr<TestStream> target = memory();
    // The output is fetched with copyTo because read refuses method 6, which rules out readAll
    // here.
    x->copyTo(target.get(), 0, nullptr, nullptr);
    EXPECT_TRUE(target->data == data);
}

}  // namespace
