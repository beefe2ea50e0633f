// The implode and explode stream interface, and method 10 in the streaming
// classes and the factory: the same bytes as the block interface for any
// input pieces and output room, the finishing rules, empty data, exact
// input taking, cut and damaged data, and output held to the room given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/CompressErrors.h"
#include "codec/CompressStream.h"
#include "codec/StreamingDeflateStream.h"
#include "codec/VKTExplode.h"
#include "codec/VKTExtractStream.h"
#include "codec/VKTImplode.h"
#include "foundation/object/QzException.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/codec/VKTImplodeTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::makeMix;
using codectest::readAll;
using codectest::TestSession;
using codectest::TestStream;
using testing::ElementsAre;
using testing::Field;
using testing::Throws;
using vkttest::asBytes;
using vkttest::explodeBlock;
using vkttest::explodeStream;
using vkttest::freshRecord;
using vkttest::implodeBlock;
using vkttest::implodeStream;
using vkttest::kNoInput;
using vkttest::makeText;
using vkttest::Writer;

// Both the type and the code must match. An exception of another type fails the matcher, and so
// does a call that returns normally.
auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

// A record set up by init and ended on every exit.
struct Record {
    QzEngineStream r = freshRecord();
    // Set once by the constructor, this picks the engine for init, step and end alike. A record
    // set up by one engine must not reach the other's calls.
    bool implode;
    // The mode and the dictionary matter to the imploder alone. If init fails, the throw leaves
    // the constructor, the destructor does not run, and no end call is made for a record that was
    // not set up.
    Record(bool forImplode, int32_t textMode = 0, int32_t dictionary = 4096) : implode(forImplode) {
        int32_t const result =
            implode ? qzImplodeStreamInit(&r, textMode, dictionary) : qzExplodeStreamInit(&r);
        if (result != 0) throw std::runtime_error("init failed");
        r.next_in = &kNoInput;
    }
    ~Record() { implode ? qzImplodeStreamEnd(&r) : qzExplodeStreamEnd(&r); }
    // Each step replaces the input and the output window completely. Input left over from an
    // earlier call is dropped unless the caller passes it again, and a caller who wants to append
    // has to move out forward by total_out.
    int32_t step(Bytes const& in, uint8_t* out, uint32_t room, int32_t flush) {
        // data() of an empty vector may be null, and the engines refuse a null next_in even when
        // avail_in is 0. kNoInput gives them a valid pointer with nothing behind it.
        r.next_in = in.empty() ? &kNoInput : in.data();
        r.avail_in = static_cast<uint32_t>(in.size());
        r.next_out = out;
        r.avail_out = room;
        return implode ? qzImplodeStream(&r, flush) : qzExplodeStream(&r, flush);
    }
};

// ---- imploder ----

struct Split {
    size_t inChunk;
    size_t outRoom;
};

class VKTImplodeStreamSplitTest : public testing::TestWithParam<Split> {};

TEST_P(VKTImplodeStreamSplitTest, GivesTheBlockInterfacesBytes) {
    Split const split = GetParam();
    for (unsigned textMode : {0u, 1u})
        for (int32_t dictionary : {1024, 2048, 4096}) {
            // With one byte of room there is a call for each output byte, so that split gets less
            // data. The seed differs for each of the six combinations, from 1024 + 0 to 4096 + 1.
            Bytes const data = makeMix(split.outRoom == 1 ? 20000 : 70000, dictionary + textMode);
            EXPECT_TRUE(implodeStream(data, static_cast<int32_t>(textMode), dictionary,
                                      split.inChunk, split.outRoom) ==
                        implodeBlock(data, textMode, static_cast<unsigned>(dictionary)))
                << textMode << " " << dictionary;
        }
}

// The input pieces lie below, at and above 4096, the size of a full block: 4095 leaves a block one
// byte short, 5000 crosses its edge. Rooms of 1 and 7 force the engine to stop and resume in the
// middle of its output.
INSTANTIATE_TEST_SUITE_P(Pieces, VKTImplodeStreamSplitTest,
                         testing::Values(Split{1, 100}, Split{4095, 1}, Split{4096, 3000},
                                         Split{5000, 7}, Split{65536, 65536}, Split{123, 2049}));

TEST(VKTImplodeStreamTest, EmptyDataIsTheFourByteStream) {
    // Finishing as the very first call sets the engine up all the same.
    for (int32_t flush : {2, 0}) {
        Record rec(true, 1, 1024);
        uint8_t out[16];
        EXPECT_EQ(rec.step({}, out, sizeof out, flush), Qz_IMPLODE_STREAM_END);
        EXPECT_EQ(rec.r.total_out, 4u);
        EXPECT_THAT(std::vector<uint8_t>(out, out + 4), ElementsAre(0x01, 0x04, 0x01, 0xFF));
    }
}

TEST(VKTImplodeStreamTest, NoInputWaitingFinishesEvenWithoutFlush) {
    Bytes const data = asBytes("some data, and some data");
    Record rec(true);
    std::vector<uint8_t> out(256);
    // OK means that the engine wants more. The data may still be held inside it, so total_out need
    // not have grown yet, and the next call continues at whatever offset it shows.
    EXPECT_EQ(rec.step(data, out.data(), 256, 0), Qz_IMPLODE_STREAM_OK);
    uint64_t const before = rec.r.total_out;
    rec.r.next_out = out.data() + before;
    rec.r.avail_out = static_cast<uint32_t>(256 - before);
    rec.r.avail_in = 0;
    // Zero input alone ends the data here, with flush 0 just as with 2. A caller that has merely
    // run dry for a moment must therefore not call until it has the next bytes.
    EXPECT_EQ(qzImplodeStream(&rec.r, 0), Qz_IMPLODE_STREAM_END);
    out.resize(rec.r.total_out);
    EXPECT_EQ(out, implodeBlock(data, 0, 4096));
}

TEST(VKTImplodeStreamTest, BadDictionaryMeansOneKiB) {
    Bytes const data = makeText(5000, 3);
    Bytes const out = implodeStream(data, 0, 3000, 5000, 9000);
    ASSERT_GE(out.size(), 2u);
    // The second header byte holds the dictionary size as a power of two less 6: 4 stands for 1 <<
    // 10 = 1024. A size of 3000 is not rounded to a neighbour but falls to this smallest one.
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(out, implodeBlock(data, 0, 1024));
}

TEST(VKTImplodeStreamTest, FullBlockOnAFinishingCallIsFinalData) {
    // The block is coded as final data at once: valid, though not the
    // block interface's bytes.
    Bytes const data = makeText(4096, 8);
    Record rec(true);
    std::vector<uint8_t> out(8000);
    ASSERT_EQ(rec.step(data, out.data(), 8000, 2), Qz_IMPLODE_STREAM_END);
    EXPECT_EQ(rec.r.avail_in, 0u);
    out.resize(rec.r.total_out);
    EXPECT_EQ(explodeBlock(out).out, data);
}

TEST(VKTImplodeStreamTest, RefusesWhatItCannotUse) {
    // A zeroed record is refused by init with NO_MEMORY, while one from freshRecord passes, so
    // what freshRecord fills in is needed before init.
    QzEngineStream none{};
    EXPECT_EQ(qzImplodeStreamInit(nullptr, 0, 4096), Qz_IMPLODE_STREAM_ARGUMENT);
    EXPECT_EQ(qzImplodeStreamInit(&none, 0, 4096), Qz_IMPLODE_STREAM_NO_MEMORY);
    EXPECT_EQ(qzImplodeStream(nullptr, 0), Qz_IMPLODE_STREAM_ARGUMENT);
    // With a null next_in the answer would be ARGUMENT. A valid pointer is needed for the check of
    // the missing state to be reached.
    none.next_in = &kNoInput;
    EXPECT_EQ(qzImplodeStream(&none, 0), Qz_IMPLODE_STREAM_NO_STATE);
    EXPECT_EQ(qzImplodeStreamEnd(nullptr), 0);
    EXPECT_EQ(qzImplodeStreamEnd(&none), 0);

    // Init accepts mode 5, or the constructor would have thrown. The mode is judged by the first
    // step, before any output is written.
    Record rec(true, 5);
    uint8_t out[8];
    EXPECT_EQ(rec.step({}, out, 8, 0), Qz_IMPLODE_STREAM_BAD_MODE);
    EXPECT_EQ(rec.r.total_out, 0u);
    // The pointer is checked before anything else: the same record now gives ARGUMENT and no
    // longer BAD_MODE, although avail_in is 0 and nothing would be read.
    rec.r.next_in = nullptr;
    EXPECT_EQ(qzImplodeStream(&rec.r, 0), Qz_IMPLODE_STREAM_ARGUMENT);
    EXPECT_EQ(qzGetImplodeStreamBufferSize(), 36326);
}

// ---- exploder ----

TEST(VKTExplodeStreamTest, OneByteOfRoomGivesTheSameBytes) {
    Bytes const data = makeMix(30000, 2);
    Bytes const packed = implodeBlock(data, 1, 4096);
    // With one byte of room a match longer than that has to be interrupted and taken up again in
    // later calls, whatever the size of the input pieces.
    for (size_t inChunk : {size_t{1}, size_t{777}, packed.size()}) {
        auto const run = explodeStream(packed, inChunk, 1);
        EXPECT_EQ(run.result, Qz_EXPLODE_STREAM_END) << inChunk;
        EXPECT_TRUE(run.out == data) << inChunk;
    }
}

TEST(VKTExplodeStreamTest, EmptyData) {
    // The 4-byte stream, and no byte at all.
    auto const four = explodeStream(Bytes{0x00, 0x06, 0x01, 0xFF}, 4, 100);
    EXPECT_EQ(four.result, Qz_EXPLODE_STREAM_END);
    EXPECT_TRUE(four.out.empty());
    // No byte at all counts as empty data and ends well. A single byte is already a begun header,
    // and finishing there is an error, as the next test shows.
    auto const none = explodeStream({}, 1, 100);
    EXPECT_EQ(none.result, Qz_EXPLODE_STREAM_END);
    EXPECT_TRUE(none.out.empty());
}

// Data that ends before its end code has lost data: an error, as in the
// block interface, wherever the cut falls (the header included).
TEST(VKTExplodeStreamTest, CutDataIsAnErrorWithTheCompleteItemsDelivered) {
    Bytes const data = makeText(2000, 5);
    Bytes const packed = implodeBlock(data, 0, 2048);
    for (size_t cut :
         {size_t{1}, size_t{2}, size_t{3}, size_t{10}, packed.size() / 2, packed.size() - 1}) {
        Bytes const part(packed.begin(), packed.begin() + static_cast<long>(cut));
        Record rec(false);
        std::vector<uint8_t> out(4000);
        EXPECT_EQ(rec.step(part, out.data(), 4000, Qz_EXPLODE_FINISH), Qz_EXPLODE_STREAM_TRUNCATED)
            << cut;
        out.resize(rec.r.total_out);
        // parse gives the items that lie completely within the cut part. The exploder must have
        // delivered exactly these before it reported the loss, and nothing from the broken item.
        EXPECT_EQ(out, vkttest::parse(part).out) << cut;
        // The error also ends the state, so a further call gets NO_STATE even with no input and no
        // room, and can't be mistaken for a clean end.
        EXPECT_EQ(rec.step({}, nullptr, 0, Qz_EXPLODE_FINISH), Qz_EXPLODE_STREAM_NO_STATE);
    }
}

TEST(VKTExplodeStreamTest, WaitsForInputWithoutFlush) {
    Bytes const packed = implodeBlock(asBytes("abcabcabcabc"), 0, 1024);
    Record rec(false);
    uint8_t out[64];
    Bytes const first(packed.begin(), packed.begin() + 3);
    EXPECT_EQ(rec.step(first, out, 64, 0), Qz_EXPLODE_STREAM_OK);
    Bytes const rest(packed.begin() + 3, packed.end());
    // Without the finish flag the short first part was no error. step resets the output pointer,
    // so it has to be moved past what the first call may have written.
    EXPECT_EQ(rec.step(rest, out + rec.r.total_out, 64, 0), Qz_EXPLODE_STREAM_END);
    EXPECT_EQ(rec.r.total_out, 12u);
    EXPECT_EQ(rec.step({}, out, 64, 0), Qz_EXPLODE_STREAM_END);  // and so on after the end
}

TEST(VKTExplodeStreamTest, BadHeaderFailsForGood) {
    struct Case {
        Bytes in;
        int32_t result;
    } const cases[] = {
        {{0x09, 0x07, 0x01}, Qz_EXPLODE_STREAM_BAD_DICTIONARY},
        {{0x02, 0x05, 0x01}, Qz_EXPLODE_STREAM_BAD_MODE},
    };
    // In the first case both header bytes are out of range and the dictionary's code is returned,
    // so the second byte is judged before the first. The second case has a valid dictionary, which
    // lets the bad mode come through. Either way the state is gone afterwards.
    for (auto const& c : cases) {
        Record rec(false);
        uint8_t out[8];
        EXPECT_EQ(rec.step(c.in, out, 8, 0), c.result);
        EXPECT_EQ(rec.step(c.in, out, 8, 0), Qz_EXPLODE_STREAM_NO_STATE);
    }
    QzEngineStream none{};
    EXPECT_EQ(qzExplodeStreamInit(nullptr), Qz_EXPLODE_STREAM_ARGUMENT);
    EXPECT_EQ(qzExplodeStreamInit(&none), Qz_EXPLODE_STREAM_NO_MEMORY);
    none.next_in = &kNoInput;
    EXPECT_EQ(qzExplodeStream(&none, 0), Qz_EXPLODE_STREAM_NO_STATE);
    EXPECT_EQ(qzExplodeStream(nullptr, 0), Qz_EXPLODE_STREAM_ARGUMENT);
    EXPECT_EQ(qzExplodeStreamEnd(&none), 0);
    EXPECT_EQ(qzGetExplodeStreamBufferSize(), 12604);
}

// The decoder takes input only as it needs it: what follows the data stays
// in the record for the next reader.
TEST(VKTExplodeStreamTest, LeavesTheBytesAfterTheDataInTheRecord) {
    Bytes const data = makeText(2500, 6);
    Bytes packed = implodeBlock(data, 1, 4096);
    size_t const size = packed.size();
    packed.insert(packed.end(), 100, 0xA5);
    Record rec(false);
    std::vector<uint8_t> out(5000);
    EXPECT_EQ(rec.step(packed, out.data(), 5000, 0), Qz_EXPLODE_STREAM_END);
    EXPECT_EQ(rec.r.avail_in, 100u);
    EXPECT_EQ(rec.r.total_in, size);
    out.resize(rec.r.total_out);
    EXPECT_EQ(out, data);
}

// A little data can stand for a lot of output; each call gives no more
// than the room it has.
TEST(VKTExplodeStreamTest, OutputNeverExceedsTheRoom) {
    Writer w(0, 6);
    // A match copies from earlier output, so one literal must come first. Distance 1 then repeats
    // the '!' over and over: 1 + 20000 * 518 = 10360001 bytes in all.
    w.literal('!');
    for (int i = 0; i < 20000; ++i)
        w.match(518, 1);
    Bytes const bomb = w.finish();
    Record rec(false);
    std::vector<uint8_t> out(1000, 0);
    uint64_t total = 0;
    rec.r.next_in = bomb.data();
    rec.r.avail_in = static_cast<uint32_t>(bomb.size());
    for (int call = 0; call < 50; ++call) {
        rec.r.next_out = out.data();
        rec.r.avail_out = 700;
        // OK and not END or TRUNCATED, despite the finish flag: the 50 calls take 35000 bytes, so
        // there is output waiting each time and the input is not the limit.
        EXPECT_EQ(qzExplodeStream(&rec.r, Qz_EXPLODE_FINISH), Qz_EXPLODE_STREAM_OK);
        EXPECT_EQ(rec.r.avail_out, 0u);
        total += 700;
        EXPECT_EQ(rec.r.total_out, total);
        // out[700] is the first byte behind the room given and starts as 0. The output consists of
        // '!' alone, so a write one byte too far would show.
        EXPECT_EQ(out[700], 0);
    }
}

// ---- method 10 in the streaming classes and the factory ----

constexpr uint32_t kBuffer = 0x8000;

QzPtr<TestStream> memory(Bytes initial = {}) {
    return QzPtr<TestStream>(new TestStream(std::move(initial)));
}

// chunk must be above 0, or the loop would not advance. With empty data the loop does not run at
// all, and the stream goes straight from creation to close.
Bytes compressWithStream(Bytes const& data, uint16_t level, uint16_t options, size_t chunk) {
    QzPtr<TestStream> out = memory();
    QzPtr<StreamingDeflateStream> s =
        StreamingDeflateStream::create(out.get(), Qz_COMPRESS_VKT_IMPLODE, level, options, kBuffer);
    for (size_t at = 0; at < data.size(); at += chunk) {
        auto const n = static_cast<uint32_t>(std::min(chunk, data.size() - at));
        EXPECT_EQ(s->write(data.data() + at, n), n);
    }
    // Close writes what the engine still holds and the end code, so the target's data and both
    // counts are compared after it and not before.
    s->close();
    EXPECT_EQ(s->getNormalBytes(), data.size());
    EXPECT_EQ(s->getCompressBytes(), out->data.size());
    return out->data;
}

TEST(VKTImplodeStreamsTest, CompressStreamWritesTheBlockInterfacesBytes) {
    Bytes const data = makeMix(100000, 12);
    // The level names the dictionary: 1024 and 2048 are taken as they are, while 3000 and 0 give
    // 4096. This differs from the engine's own init, which turns 3000 into 1024. Of the options
    // bit 0 alone sets the text mode here, so 5 means mode 1 just as 1 does.
    struct Case {
        uint16_t level;
        uint16_t options;
        unsigned textMode;
        unsigned dictionary;
    } const cases[] = {{3000, 1, 1, 4096}, {1024, 0, 0, 1024}, {2048, 5, 1, 2048}, {0, 0, 0, 4096}};
    for (auto const& c : cases)
        EXPECT_TRUE(compressWithStream(data, c.level, c.options, 7777) ==
                    implodeBlock(data, c.textMode, c.dictionary))
            << c.level;
}

TEST(VKTImplodeStreamsTest, ClosingWithoutDataWritesTheEmptyStream) {
    EXPECT_THAT(compressWithStream({}, 4096, 0, 1), ElementsAre(0x00, 0x06, 0x01, 0xFF));
}

TEST(VKTImplodeStreamsTest, ShortWriteOfTheInnerStreamIs202) {
    Bytes const data = makeMix(50000, 1);
    QzPtr<TestStream> out = memory();
    // The packed form of 50000 bytes needs more room than this, so write itself meets the
    // shortfall. Close has to fail as well, or a caller that looks at close alone would take the
    // cut output for complete.
    out->capacity = 1000;
    QzPtr<StreamingDeflateStream> s =
        StreamingDeflateStream::create(out.get(), Qz_COMPRESS_VKT_IMPLODE, 4096, 0, kBuffer);
    EXPECT_THAT([&] { s->write(data.data(), static_cast<uint32_t>(data.size())); },
                throwsCode(QzErr::ShortWrite));
    EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::ShortWrite));

    // A target that takes nothing: the empty stream's close fails too.
    QzPtr<TestStream> full = memory();
    full->capacity = 0;
    QzPtr<StreamingDeflateStream> empty =
        StreamingDeflateStream::create(full.get(), Qz_COMPRESS_VKT_IMPLODE, 4096, 0, kBuffer);
    // Nothing was written before, so the error must come from close, which has the four bytes of
    // the empty stream to put out.
    EXPECT_THAT([&] { empty->close(); }, throwsCode(QzErr::ShortWrite));
}

TEST(VKTImplodeStreamsTest, ExtractStreamReadsPieceByPieceAndGivesBackTheRest) {
    Bytes const data = makeMix(60000, 3);
    Bytes packed = implodeBlock(data, 0, 2048);
    size_t const size = packed.size();
    packed.insert(packed.end(), {'n', 'e', 'x', 't'});
    for (size_t chunk : {size_t{1}, size_t{4096}, size_t{100000}}) {
        QzPtr<TestStream> in = memory(packed);
        in->readSteps = {700, 3};
        QzPtr<VKTExtractStream> s =
            VKTExtractStream::create(in.get(), Qz_COMPRESS_VKT_IMPLODE, kBuffer);
        EXPECT_TRUE(readAll(*s, chunk) == data) << chunk;
        // The stream fetches input through a buffer of 32768 bytes and can hold some of what
        // follows the data. The count leaves those bytes out, and the inner position shows that
        // they were handed back.
        EXPECT_EQ(s->getCompressBytes(), size);
        EXPECT_EQ(in->position, size);  // the next reader finds its first byte
        uint8_t byte;
        // Reading on after the end returns 0 and does not throw, so a loop that reads until
        // nothing comes can stop on it.
        EXPECT_EQ(s->read(&byte, 1), 0u);
    }
}

TEST(VKTImplodeStreamsTest, ExtractStreamFailsOnCutAndBadData) {
    Bytes const packed = implodeBlock(makeText(5000, 2), 1, 4096);
    Bytes const cut(packed.begin(), packed.end() - 2);
    Bytes const badHeader = {0x00, 0x09, 0x01, 0xFF};
    for (Bytes const& in : {cut, badHeader, Bytes{0x00}}) {
        QzPtr<TestStream> source = memory(in);
        QzPtr<VKTExtractStream> s =
            VKTExtractStream::create(source.get(), Qz_COMPRESS_VKT_IMPLODE, kBuffer);
        // All three give EngineRun, the single byte included. VKTImplodeExtractStream reports such
        // short inputs as CorruptData, so a caller using both classes has to expect either code.
        EXPECT_THAT([&] { readAll(*s, 4096); }, throwsCode(QzCodecErr::EngineRun));
    }
    // An inner stream without a byte: empty data.
    QzPtr<TestStream> none = memory();
    QzPtr<VKTExtractStream> s =
        VKTExtractStream::create(none.get(), Qz_COMPRESS_VKT_IMPLODE, kBuffer);
    // VKTImplodeExtractStream answers an inner stream without a byte with CorruptData. The two
    // classes can't be swapped for each other where such input may occur.
    EXPECT_TRUE(readAll(*s, 10).empty());
}

TEST(VKTImplodeStreamsTest, FactoryMakesMethod10Streams) {
    QzPtr<TestSession> session(new TestSession);
    Bytes const data = makeText(30000, 4);
    for (uint16_t options : {uint16_t{2}, uint16_t{3}, uint16_t{0}}) {
        QzPtr<TestStream> out = memory();
        QzPtr<QzCompressStream> c = CompressStream::create(
            out.get(), true,
            QzCodecSetup{.id = Qz_COMPRESS_VKT_IMPLODE, .level = 2048, .options = options});
        ASSERT_EQ(c->write(data.data(), static_cast<uint32_t>(data.size())), data.size());
        c->close();
        // Bit 0 of the options sets the text mode, and bit 1 must not change the bytes written: 2
        // gives the same output as 0, and 3 gives that of mode 1.
        EXPECT_EQ(out->data, implodeBlock(data, options & 1, 2048)) << options;

        QzPtr<TestStream> in = memory(out->data);
        QzPtr<QzCompressStream> x = CompressStream::create(
            in.get(), false, QzCodecSetup{.id = Qz_COMPRESS_VKT_IMPLODE, .options = options});
        EXPECT_EQ(x->getCompressMethodID(), Qz_COMPRESS_VKT_IMPLODE);
        EXPECT_TRUE(readAll(*x, 5000) == data) << options;
    }
}

}  // namespace
