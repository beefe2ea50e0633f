// The method-10 compressing stream over the engine block interface: the
// engine's bytes for every dictionary and mode, the empty stream, the
// dictionary sizes it refuses, and what a failing inner stream leaves: an
// error that stays, never a close that reports lost bytes as success.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/CompressErrors.h"
#include "codec/CompressStream.h"
#include "codec/StreamingDeflateStream.h"
#include "codec/VKTImplodeCompressStream.h"
#include "foundation/object/QzException.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/VKTImplodeTestSupport.h"
#include "tests/support/ErrorCodes.h"

namespace {

using codectest::Bytes;
using codectest::makeMix;
using codectest::TestSession;
using codectest::TestStream;
using testing::ElementsAre;
using testsupport::throwsCode;
using vkttest::implodeBlock;
using vkttest::makeText;

QzPtr<TestStream> memory(Bytes initial = {}) {
    return QzPtr<TestStream>(new TestStream(std::move(initial)));
}

// References held by others than the caller.
int32_t references(QzObject& object) {
    // release returns the count that is left after dropping the reference just added, so the pair
    // changes nothing. A result of 1 means that only the test's own QzPtr still holds the object.
    object.addRef();
    return object.release();
}

// Returns void because ASSERT_EQ needs that; a failed assertion ends this helper only, and the
// calling test runs on. chunk must not be 0, or the loop never advances. The last piece is
// whatever remains: 90000 bytes in chunks of 4095 make 21 full writes and one of 4005.
void writeInPieces(QzStream& s, Bytes const& data, size_t chunk) {
    for (size_t at = 0; at < data.size(); at += chunk) {
        auto const n = static_cast<uint32_t>(std::min(chunk, data.size() - at));
        ASSERT_EQ(s.write(data.data() + at, n), n);
    }
}

TEST(VKTImplodeCompressStreamTest, WritesTheEnginesBytesForEveryDictionaryAndMode) {
    Bytes const text = makeText(70000, 5);
    Bytes const mix = makeMix(90000, 8);
    struct Case {
        uint16_t dictionary;
        bool textMode;
        Bytes const* data;
        // The chunk sizes vary how input meets the stream's buffering: single bytes, odd sizes, a
        // whole sample in one write (100000 is more than the 90000 bytes of mix), and 65543, which
        // leaves 24457 for a second write. The output must not depend on the split.
        size_t chunk;
    } const cases[] = {
        {1024, false, &mix, 1},        {2048, false, &mix, 4095}, {4096, false, &mix, 100000},
        {1024, true, &text, 333},      {2048, true, &text, 1},    {4096, true, &text, 70000},
        {4096, true, &mix, 65536 + 7},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dictionary << " " << c.textMode << " " << c.chunk);
        QzPtr<TestStream> out = memory();
        QzPtr<VKTImplodeCompressStream> s =
            VKTImplodeCompressStream::create(out.get(), c.dictionary, c.textMode);
        EXPECT_EQ(s->getCompressMethodID(), Qz_COMPRESS_VKT_IMPLODE);
        EXPECT_TRUE(s->isCompressing());
        writeInPieces(*s, *c.data, c.chunk);
        // The comparison has to wait for close, which writes the end of the data. The byte counts
        // stay readable afterwards.
        s->close();
        EXPECT_FALSE(s->isOpen());
        // implodeBlock takes the mode before the dictionary, the reverse of create.
        EXPECT_TRUE(out->data == implodeBlock(*c.data, c.textMode ? 1 : 0, c.dictionary));
        EXPECT_EQ(s->getNormalBytes(), c.data->size());
        EXPECT_EQ(s->getCompressBytes(), out->data.size());
        EXPECT_EQ(references(*out), 1);  // close let go of the inner stream
    }
}

TEST(VKTImplodeCompressStreamTest, RefusesDictionarySizesItHasNoDefaultFor) {
    QzPtr<TestStream> out = memory();
    // The list brackets the accepted sizes 1024, 2048 and 4096: the powers of two on either side
    // (512 and 8192), a value between two of them (3000), one just short of the largest (4095),
    // and both ends of uint16_t apart from 0 itself being followed by 1.
    for (uint16_t size : {0, 1, 512, 3000, 4095, 8192, 65535}) {
        SCOPED_TRACE(size);
        EXPECT_THAT([&] { VKTImplodeCompressStream::create(out.get(), size, false); },
                    throwsCode(QzErr::InvalidArgument));
    }
    // The dictionary size is a valid one here, so the null stream alone causes the refusal.
    EXPECT_THAT([&] { VKTImplodeCompressStream::create(nullptr, 4096, false); },
                throwsCode(QzErr::InvalidArgument));
    // A refused create must not keep the inner stream. Seven calls were given it; one leaked
    // reference from each would make this 8.
    EXPECT_EQ(references(*out), 1);
}

TEST(VKTImplodeCompressStreamTest, ClosingWithoutDataWritesTheEmptyStream) {
    for (bool textMode : {false, true}) {
        QzPtr<TestStream> out = memory();
        QzPtr<VKTImplodeCompressStream> s =
            VKTImplodeCompressStream::create(out.get(), 2048, textMode);
        s->close();
        // The first byte follows the mode and the second the dictionary: 0x05 here for 2048, while
        // the tests below get 0x06 for 4096 and 0x04 for 1024. The other two are the same in each
        // empty stream.
        EXPECT_THAT(out->data, ElementsAre(textMode ? 1 : 0, 0x05, 0x01, 0xFF));
        s->close();  // a second close does nothing
        EXPECT_EQ(out->data.size(), 4u);
        // All four bytes went out in a single inner write, and the second close added none.
        EXPECT_EQ(out->writes, 1u);
        EXPECT_THAT([&] { s->write("x", 1); }, throwsCode(QzErr::NotOpen));
        EXPECT_THAT([&] { s->getStat(nullptr); }, throwsCode(QzErr::NotOpen));
    }
}

TEST(VKTImplodeCompressStreamTest, FlushPassesOnWithoutEndingTheData) {
    Bytes const data = makeText(20000, 2);
    QzPtr<TestStream> out = memory();
    QzPtr<VKTImplodeCompressStream> s = VKTImplodeCompressStream::create(out.get(), 4096, true);
    writeInPieces(*s, data, 5000);
    s->flush();
    writeInPieces(*s, data, 5000);
    s->close();
    Bytes twice = data;
    twice.insert(twice.end(), data.begin(), data.end());
    // Had flush ended the data, an end would sit between the two halves and the second would start
    // afresh. Matching one block made from all 40000 bytes shows that the engine carried its state
    // across the flush.
    EXPECT_TRUE(out->data == implodeBlock(twice, 1, 4096));
}

TEST(VKTImplodeCompressStreamTest, NullDataIs104AndZeroBytesAreNothing) {
    QzPtr<TestStream> out = memory();
    QzPtr<VKTImplodeCompressStream> s = VKTImplodeCompressStream::create(out.get(), 4096, false);
    // This refusal does not stick, unlike a failed inner write: the next write returns normally
    // and close still produces a valid empty stream.
    EXPECT_THAT([&] { s->write(nullptr, 5); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_EQ(s->write("", 0), 0u);
    s->close();
    EXPECT_THAT(out->data, ElementsAre(0x00, 0x06, 0x01, 0xFF));
}

TEST(VKTImplodeCompressStreamTest, TellAndRewindStartNewData) {
    Bytes const first = makeMix(30000, 3);
    Bytes const second = makeText(9000, 4);
    QzPtr<TestStream> out = memory();
    out->data.assign(10, 0xEE);  // the data starts behind other bytes
    // Starting at 10 instead of 0 tells a rewind to the beginning of the data from a rewind to the
    // beginning of the inner stream.
    out->position = 10;
    QzPtr<VKTImplodeCompressStream> s = VKTImplodeCompressStream::create(out.get(), 1024, false);
    writeInPieces(*s, first, 30000);
    EXPECT_EQ(s->tell(), s->getCompressBytes());
    EXPECT_GT(s->tell(), 0u);  // 2048-byte runs have gone out
    // Seeking to 0 discards the first data: the input count returns to 0 and the inner stream goes
    // back to offset 10, so the second data is written over the first.
    EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, 0), 0u);
    EXPECT_EQ(s->getNormalBytes(), 0u);
    EXPECT_EQ(out->position, 10u);
    writeInPieces(*s, second, 100);
    s->close();
    Bytes const expected = implodeBlock(second, 0, 1024);
    // Only expected.size() bytes are compared. The second data is shorter than the first, so older
    // output may remain behind it and must not count.
    EXPECT_TRUE(Bytes(out->data.begin() + 10, out->data.begin() + 10 + expected.size()) ==
                expected);
}

// Lost compressed bytes make the data useless: the failure stays, and close
// reports it too (and still lets go of the inner stream).
TEST(VKTImplodeCompressStreamTest, AShortWriteOfTheInnerStreamIs202ForGood) {
    Bytes const data = makeMix(60000, 9);
    // Each capacity is below one 2048-byte run, so the very first run cannot be taken whole and
    // the loss shows up inside write, not at close.
    for (size_t capacity : {size_t{0}, size_t{1000}, size_t{2047}}) {
        SCOPED_TRACE(capacity);
        QzPtr<TestStream> out = memory();
        out->capacity = capacity;
        QzPtr<VKTImplodeCompressStream> s =
            VKTImplodeCompressStream::create(out.get(), 4096, false);
        EXPECT_THAT([&] { s->write(data.data(), static_cast<uint32_t>(data.size())); },
                    throwsCode(QzErr::ShortWrite));
        EXPECT_LE(s->getCompressBytes(), capacity);
        unsigned const writes = out->writes;
        // The error is raised again from the stored failure; the unchanged write count below shows
        // that the inner stream is not tried again.
        EXPECT_THAT([&] { s->write(data.data(), 100); }, throwsCode(QzErr::ShortWrite));
        // close reports the loss but still finishes its work: the stream ends up closed, the
        // reference is dropped, and a further close is silent.
        EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::ShortWrite));
        EXPECT_EQ(out->writes, writes);  // nothing more went out after the loss
        EXPECT_FALSE(s->isOpen());
        EXPECT_EQ(references(*out), 1);
        EXPECT_NO_THROW(s->close());
    }
    // Only the last bytes are refused: the close fails.
    QzPtr<TestStream> out = memory();
    // The empty stream is four bytes long, so room for three makes its only write fall short. With
    // no earlier write call to fail, close is the first to report it.
    out->capacity = 3;
    QzPtr<VKTImplodeCompressStream> s = VKTImplodeCompressStream::create(out.get(), 4096, false);
    EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::ShortWrite));
    EXPECT_FALSE(s->isOpen());
}

TEST(VKTImplodeCompressStreamTest, InnerExceptionsSurfaceWithTheirCodeAfterTheEngine) {
    // The sample must be large enough for a second run to go out during the write call, since that
    // is where the failure is set.
    Bytes const data = makeMix(40000, 6);
    for (uint32_t code : {uint32_t{QzErr::FileUnclassified}, uint32_t{0}}) {
        SCOPED_TRACE(code);
        QzPtr<TestStream> out = memory();
        out->throwOnWrite = 2;
        out->throwCode = code;  // 0: an exception that is no QzException
        QzPtr<VKTImplodeCompressStream> s =
            VKTImplodeCompressStream::create(out.get(), 4096, false);
        // A QzException keeps its own code; anything else is turned into ForeignException. close
        // then repeats the same code instead of a general one.
        uint32_t const expected = code != 0 ? code : QzCodecErr::ForeignException;
        EXPECT_THAT([&] { s->write(data.data(), static_cast<uint32_t>(data.size())); },
                    throwsCode(expected));
        EXPECT_THAT([&] { s->close(); }, throwsCode(expected));
    }
}

TEST(VKTImplodeCompressStreamTest, AResetWithARefusedLevelLeavesTheEngineAlone) {
    QzPtr<TestStream> out = memory();
    QzPtr<VKTImplodeCompressStream> s = VKTImplodeCompressStream::create(out.get(), 4096, false);
    // The same size of 3000 gives EngineStart from reset but InvalidArgument from create.
    EXPECT_THAT([&] { s->reset(out.get(), 3000, 0); }, throwsCode(QzCodecErr::EngineStart));
    EXPECT_THAT([&] { s->write("abc", 3); }, throwsCode(QzCodecErr::EngineStart));
    // Nothing had been compressed, so there is no loss to report: close succeeds and writes
    // nothing, not even the empty stream.
    EXPECT_NO_THROW(s->close());
    EXPECT_TRUE(out->data.empty());
    // reset also reopens a closed stream and clears the earlier error. Its last two arguments are
    // the dictionary and the mode, as the bytes 0x01 and 0x04 below show.
    s->reset(out.get(), 1024, 1);
    s->close();
    EXPECT_THAT(out->data, ElementsAre(0x01, 0x04, 0x01, 0xFF));
}

TEST(VKTImplodeCompressStreamTest, TheFactoryChoosesByTheStreamingBit) {
    QzPtr<TestSession> session(new TestSession);
    Bytes const data = makeText(12000, 1);
    struct Case {
        uint16_t options;
        bool blockInterface;
    } const cases[] = {{0, true}, {1, true}, {2, false}, {3, false}};
    // Bit 1 of the options picks the class and bit 0 the mode, independently. Options 3 gives
    // StreamingDeflateStream in mode 1 (3 & 1), options 1 gives VKTImplodeCompressStream in the
    // same mode, and both must produce identical bytes.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.options);
        QzPtr<TestStream> out = memory();
        QzPtr<QzCompressStream> s = CompressStream::create(
            out.get(), true,
            QzCodecSetup{.id = Qz_COMPRESS_VKT_IMPLODE, .level = 2048, .options = c.options});
        EXPECT_EQ(dynamic_cast<VKTImplodeCompressStream*>(s.get()) != nullptr, c.blockInterface);
        EXPECT_EQ(dynamic_cast<StreamingDeflateStream*>(s.get()) != nullptr, !c.blockInterface);
        writeInPieces(*s, data, 1000);
        s->close();
        EXPECT_TRUE(out->data == implodeBlock(data, c.options & 1, 2048));
    }
    // Without the streaming bit no default dictionary is taken.
    QzPtr<TestStream> out = memory();
    EXPECT_THAT(
        [&] {
            CompressStream::create(out.get(), true, QzCodecSetup{.id = Qz_COMPRESS_VKT_IMPLODE});
        },
        throwsCode(QzErr::InvalidArgument));
    // Built from the id alone, the method object supplies a level that the block interface accepts
    // and options with the streaming bit clear, so passing its values on works where the bare id
    // was refused.
    QzCompressMethod const method(Qz_COMPRESS_VKT_IMPLODE);
    QzPtr<QzCompressStream> chosen =
        CompressStream::create(out.get(), true,
                               QzCodecSetup{.id = method.getMethodID(),
                                            .level = method.getLevel(),
                                            .options = method.getOptions()});
    EXPECT_NE(dynamic_cast<VKTImplodeCompressStream*>(chosen.get()), nullptr);
}

}  // namespace
