// The bzip2 streams: round trips through the method factory at every block
// size, concatenated streams, truncated, corrupt and foreign input, short
// inner reads, short inner writes, one-byte reads and writes, and failures
// that stay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/BZip2CompressStream.h"
#include "codec/BZip2ExtractStream.h"
#include "codec/CompressErrors.h"
#include "codec/CompressStream.h"
#include "foundation/object/QzException.h"
#include "tests/codec/BZip2TestSupport.h"
#include "tests/codec/CodecTestSupport.h"

namespace {

using codectest::Bytes;
using codectest::ForeignFailure;
using codectest::makeMix;
using codectest::makeRandom;
using codectest::readAll;
using codectest::TestSession;
using codectest::TestStream;
using testing::Field;
using testing::Throws;

using bzip2test::compress;
using bzip2test::extract;
using bzip2test::factory;
using bzip2test::kBuffer;
using bzip2test::memory;
using bzip2test::operator+;

auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

// Reads until the end or an exception, and returns the exception's code (0
// when the data ended without one).
uint32_t extractCode(Bytes const& compressed, size_t chunk = 65536) {
    QzPtr<TestStream> in = memory(compressed);
    QzPtr<QzCompressStream> s = factory(in.get(), false, 0);
    try {
        readAll(*s, chunk);
    } catch (QzException const& e) {
        // The failure stays.
        std::vector<uint8_t> buffer(16);
        try {
            s->read(buffer.data(), 16);
        } catch (QzException const& again) {
            EXPECT_EQ(again.code, e.code);
            return e.code;
        }
        ADD_FAILURE() << "a read after failure " << e.code << " did not fail";
        return e.code;
    }
    return 0;
}

TEST(BZip2StreamsTest, RoundTripsAtEveryBlockSize) {
    // Over 100000 bytes, so the small block sizes make several blocks.
    Bytes const data = makeMix(250000, 3);
    for (uint16_t level = 1; level <= 9; ++level) {
        Bytes const packed = compress(data, level);
        ASSERT_GE(packed.size(), 4u);
        EXPECT_EQ(packed[3], '0' + level) << level;
        EXPECT_TRUE(extract(packed) == data) << level;
    }
}

TEST(BZip2StreamsTest, LevelsOutsideTheRangeUseBlockSizeNine) {
    Bytes const data = makeMix(5000, 4);
    for (uint16_t level : {0, 10, 0xFFFF}) {
        Bytes const packed = compress(data, level);
        ASSERT_GE(packed.size(), 4u);
        EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), "BZh9") << level;
    }
}

TEST(BZip2StreamsTest, MethodChoiceGivesTheBlockSize) {
    Bytes const data = makeMix(3000, 19);
    QzPtr<TestSession> session(new TestSession);
    for (uint16_t level : {0, 1, 4, 9}) {
        QzCompressMethod method(Qz_COMPRESS_BZIP2);
        if (level != 0) method.setLevel(level);
        QzPtr<TestStream> out = memory();
        auto const setupOf = [](QzCompressMethod const& m) {
            return QzCodecSetup{.id = m.getMethodID(),
                                .level = m.getLevel(),
                                .options = m.getOptions(),
                                .bufferSize = kBuffer};
        };
        QzPtr<QzCompressStream> w = CompressStream::create(out.get(), true, setupOf(method));
        w->write(data.data(), static_cast<uint32_t>(data.size()));
        w->close();
        ASSERT_GE(out->data.size(), 4u);
        EXPECT_EQ(out->data[3], '0' + (level == 0 ? 9 : level)) << level;
        QzPtr<TestStream> in = memory(out->data);
        QzPtr<QzCompressStream> r = CompressStream::create(in.get(), false, setupOf(method));
        EXPECT_TRUE(readAll(*r, 4096) == data) << level;
    }
}

TEST(BZip2StreamsTest, NoWriteClosesAsTheEmptyStream) {
    Bytes const packed = compress({}, 9);
    Bytes const empty = {'B', 'Z', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0};
    EXPECT_TRUE(packed == empty);
    EXPECT_TRUE(extract(packed).empty());
}

TEST(BZip2StreamsTest, ZeroWriteAndFlushHandOnNothingBeforeClose) {
    QzPtr<TestStream> out = memory();
    QzPtr<QzCompressStream> s = factory(out.get(), true, 9);
    EXPECT_EQ(s->write("", 0), 0u);
    EXPECT_TRUE(out->data.empty());
    Bytes const data = makeMix(1000, 5);
    EXPECT_EQ(s->write(data.data(), 1000), 1000u);
    s->flush();
    EXPECT_TRUE(out->data.empty());
    s->close();
    EXPECT_FALSE(s->isOpen());
    EXPECT_TRUE(extract(out->data) == data);
    s->close();  // a second close does nothing
}

TEST(BZip2StreamsTest, OneByteWritesAndReads) {
    Bytes const data = makeMix(20000, 6);
    Bytes const packed = compress(data, 1, 1);
    EXPECT_TRUE(packed == compress(data, 1));
    EXPECT_TRUE(extract(packed, 1) == data);
}

TEST(BZip2StreamsTest, ShortInnerReads) {
    Bytes const data = makeMix(150000, 7);
    Bytes const packed = compress(data, 1);
    struct Case {
        std::vector<uint32_t> steps;
        size_t chunk;
    } const cases[] = {{{1}, 4096}, {{1, 7, 300}, 1}, {{13, 0x10000}, 777}, {{5000}, 100000}};
    for (Case const& c : cases)
        EXPECT_TRUE(extract(packed, c.chunk, c.steps) == data) << c.chunk;
}

TEST(BZip2StreamsTest, ReadStopsAtTheCountAsked) {
    Bytes const data = makeMix(60000, 8);
    QzPtr<TestStream> in = memory(compress(data, 9));
    QzPtr<QzCompressStream> s = factory(in.get(), false, 0);
    Bytes out;
    // Guard bytes after the count asked for must stay as they were.
    for (uint32_t count : {1u, 3u, 1000u, 4096u, 70000u, 70000u}) {
        std::vector<uint8_t> buffer(count + 64, 0xA5);
        uint32_t const got = s->read(buffer.data(), count);
        ASSERT_LE(got, count);
        for (size_t i = count; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xA5) << count;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    EXPECT_TRUE(out == data);
    // After the end every read gives 0.
    uint8_t byte = 0;
    EXPECT_EQ(s->read(&byte, 1), 0u);
    EXPECT_EQ(s->read(&byte, 1), 0u);
}

TEST(BZip2StreamsTest, ConcatenatedStreamsReadAsOne) {
    Bytes const a = makeMix(120000, 9);
    Bytes const b = makeMix(3000, 10);
    Bytes const joined = compress(a, 1) + compress({}, 5) + compress(b, 9);
    for (size_t chunk : {size_t{1}, size_t{999}, size_t{1} << 20})
        EXPECT_TRUE(extract(joined, chunk) == a + b) << chunk;
    // Bytes after the last stream that are no bzip2 stream.
    EXPECT_EQ(extractCode(joined + Bytes(512, 0)), QzCodecErr::EngineRun);
}

TEST(BZip2StreamsTest, BadInputGivesItsCode) {
    Bytes const data = makeMix(200000, 11);
    Bytes const packed = compress(data, 2);
    Bytes const second = compress(makeMix(500, 12), 9);
    auto cut = [](Bytes const& b, size_t n) { return Bytes(b.begin(), b.begin() + n); };
    auto flipped = [](Bytes b, size_t at) {
        b[at] ^= 0x10;
        return b;
    };
    struct Case {
        char const* name;
        Bytes input;
        uint32_t code;
    } const cases[] = {
        {"empty", {}, QzCodecErr::DataEnded},
        {"magic only", cut(packed, 3), QzCodecErr::DataEnded},
        {"header only", cut(packed, 4), QzCodecErr::DataEnded},
        {"inside the first block", cut(packed, 100), QzCodecErr::DataEnded},
        {"halfway", cut(packed, packed.size() / 2), QzCodecErr::DataEnded},
        {"last byte missing", cut(packed, packed.size() - 1), QzCodecErr::DataEnded},
        {"second stream cut", packed + cut(second, second.size() - 3), QzCodecErr::DataEnded},
        {"block data flipped", flipped(packed, packed.size() / 3), QzCodecErr::CorruptData},
        {"stream check flipped", flipped(packed, packed.size() - 2), QzCodecErr::CorruptData},
        {"not bzip2", Bytes{'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0}, QzCodecErr::EngineRun},
        {"bad block size", flipped(cut(packed, 40), 3), QzCodecErr::EngineRun},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(extractCode(c.input), c.code) << c.name;
        EXPECT_EQ(extractCode(c.input, 1), c.code) << c.name << ", 1-byte reads";
    }
}

TEST(BZip2StreamsTest, ShortInnerWriteFailsForGood) {
    Bytes const data = makeRandom(200000, 13);
    for (size_t capacity : {size_t{0}, size_t{10}, size_t{40000}, size_t{150000}}) {
        QzPtr<TestStream> out = memory();
        out->capacity = capacity;
        QzPtr<QzCompressStream> s = factory(out.get(), true, 1);
        uint32_t code = 0;
        try {
            s->write(data.data(), static_cast<uint32_t>(data.size()));
            s->close();
        } catch (QzException const& e) {
            code = e.code;
        }
        EXPECT_EQ(code, QzErr::ShortWrite) << capacity;
        if (s->isOpen()) {
            EXPECT_THAT([&] { s->write(data.data(), 10); }, throwsCode(QzErr::ShortWrite));
            EXPECT_THAT([&] { s->flush(); }, throwsCode(QzErr::ShortWrite));
            EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::ShortWrite));
        }
        // A failing close still drops the inner stream.
        EXPECT_FALSE(s->isOpen()) << capacity;
        EXPECT_THAT([&] { s->write(data.data(), 10); }, throwsCode(QzErr::NotOpen));
    }
}

TEST(BZip2StreamsTest, InnerFailuresPassOnAndStay) {
    Bytes const data = makeRandom(100000, 14);
    Bytes const packed = compress(data, 1);
    struct Case {
        uint32_t throwCode;  // 0: a foreign exception
        uint32_t kept;
    } const cases[] = {{QzErr::FileUnclassified, QzErr::FileUnclassified},
                       {0, QzCodecErr::ForeignException}};
    for (Case const& c : cases) {
        QzPtr<TestStream> in = memory(packed);
        in->readSteps = {1000};
        in->throwOnRead = 3;
        in->throwCode = c.throwCode;
        QzPtr<QzCompressStream> s = factory(in.get(), false, 0);
        std::vector<uint8_t> buffer(kBuffer);
        auto firstRead = [&] {
            for (;;)
                s->read(buffer.data(), kBuffer);
        };
        if (c.throwCode == 0)
            EXPECT_THROW(firstRead(), ForeignFailure);
        else
            EXPECT_THAT(firstRead, throwsCode(c.kept));
        EXPECT_THAT([&] { s->read(buffer.data(), kBuffer); }, throwsCode(c.kept));

        QzPtr<TestStream> out = memory();
        out->throwOnWrite = 1;
        out->throwCode = c.throwCode;
        QzPtr<QzCompressStream> w = factory(out.get(), true, 1);
        auto writeAll = [&] {
            w->write(data.data(), static_cast<uint32_t>(data.size()));
            w->close();
        };
        if (c.throwCode == 0)
            EXPECT_THROW(writeAll(), ForeignFailure);
        else
            EXPECT_THAT(writeAll, throwsCode(c.kept));
        if (w->isOpen()) {
            EXPECT_THAT([&] { w->close(); }, throwsCode(c.kept));
        }
        EXPECT_FALSE(w->isOpen());
    }
}

TEST(BZip2StreamsTest, ArgumentsAndDirection) {
    QzPtr<TestStream> out = memory();
    EXPECT_THAT([&] { BZip2CompressStream::create(nullptr, 9, kBuffer); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { BZip2ExtractStream::create(nullptr, kBuffer); },
                throwsCode(QzErr::InvalidArgument));
    // No room for output or input: the coder could never move on.
    EXPECT_THAT([&] { BZip2CompressStream::create(out.get(), 9, 0); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { BZip2ExtractStream::create(out.get(), 0); },
                throwsCode(QzErr::InvalidArgument));

    QzPtr<QzCompressStream> w = factory(out.get(), true, 9);
    EXPECT_EQ(w->getCompressMethodID(), Qz_COMPRESS_BZIP2);
    EXPECT_TRUE(w->isCompressing());
    uint8_t byte = 0;
    EXPECT_THAT([&] { w->read(&byte, 1); }, throwsCode(QzErr::ReadOnWriteOnly));
    EXPECT_THAT([&] { w->write(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));

    QzPtr<TestStream> in = memory(compress(Bytes(10, 'x'), 9));
    QzPtr<QzCompressStream> r = factory(in.get(), false, 0);
    EXPECT_EQ(r->getCompressMethodID(), Qz_COMPRESS_BZIP2);
    EXPECT_FALSE(r->isCompressing());
    EXPECT_THAT([&] { r->write(&byte, 1); }, throwsCode(QzErr::WriteOnReadOnly));
    EXPECT_THAT([&] { r->read(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));
    r->close();
    EXPECT_THAT([&] { r->read(&byte, 1); }, throwsCode(QzErr::NotOpen));
}

TEST(BZip2StreamsTest, RewindStartsANewStream) {
    Bytes const data = makeMix(30000, 15);
    QzPtr<TestStream> out = memory();
    QzPtr<QzCompressStream> s = factory(out.get(), true, 3);
    s->write(data.data(), 1000);
    out->position = 0;  // where the rewind goes back to
    s->seek(0, Qz_SEEK_BEGIN, 0);
    s->write(data.data(), static_cast<uint32_t>(data.size()));
    s->close();
    EXPECT_TRUE(extract(out->data) == data);
}

}  // namespace
