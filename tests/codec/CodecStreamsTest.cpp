// What every compress and extract stream of the method factory does, one row
// a method: round trips of several sizes with large and one-byte pieces,
// copyTo, short inner reads, reads that stop at the count asked, cut data,
// short inner writes and inner failures that stay, and the calls each
// direction refuses. What belongs to one engine alone stays in its suite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/CompressErrors.h"
#include "codec/CompressStream.h"
#include "foundation/object/QzException.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/support/ErrorCodes.h"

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

auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

constexpr uint32_t kBuffer = 32768;
constexpr uint16_t kStreaming = 2;  // the options bit of deflate's streaming variant
constexpr uint64_t kAll = ~uint64_t{0};

struct MethodRow {
    char const* name;
    Qz_COMPRESS_METHOD id;
    uint16_t level;
    uint16_t options = 0;
    bool reads = true;  // the extract stream serves read; else it only copies out
    // Data cut short, as read gives it, and as copyTo gives it.
    uint32_t cutRead = QzCodecErr::DataEnded;
    uint32_t cutCopy = QzCodecErr::DataEnded;
    bool namesBadData = true;           // cut or damaged data fails here, not at the CRC
    bool copiesWithoutTarget = true;    // copyTo(nullptr) checks and counts the data
    bool closeLetsGoOnFailure = true;   // a failing close still drops the inner stream
    bool flushRepeatsFailure = true;    // flush after a failure throws it again
    bool readPassesForeign = true;      // read lets a foreign exception through as it is
    bool copyPassesForeign = false;     // copyTo does (it copies through read)
    bool copyFailureStays = true;       // copyTo after a failed one fails the same
    bool stopsWritingOnFailure = true;  // nothing is written after a lost piece
};

void PrintTo(MethodRow const& row, std::ostream* out) {
    *out << row.name;
}

MethodRow const kMethods[] = {
    // The whole-run extractor: read goes through the engine callbacks, which
    // name a foreign exception.
    {.name = "Deflate",
     .id = Qz_COMPRESS_DEFLATE,
     .level = 6,
     .cutRead = QzCodecErr::EngineRun,
     .readPassesForeign = false},
    // The streaming compressor holds its inner stream after a failed close;
    // the read-driven extractor names a foreign exception as the other does.
    {.name = "DeflateStreaming",
     .id = Qz_COMPRESS_DEFLATE,
     .level = 6,
     .options = kStreaming,
     .cutRead = QzCodecErr::EngineRun,
     .cutCopy = QzCodecErr::EngineRun,
     .copiesWithoutTarget = false,
     .closeLetsGoOnFailure = false,
     .readPassesForeign = false},
    {.name = "Deflate64",
     .id = Qz_COMPRESS_DEFLATE64,
     .level = 9,
     .cutRead = QzCodecErr::EngineRun,
     .readPassesForeign = false},
    {.name = "Deflate64Streaming",
     .id = Qz_COMPRESS_DEFLATE64,
     .level = 1,
     .options = kStreaming,
     .cutRead = QzCodecErr::EngineRun,
     .cutCopy = QzCodecErr::EngineRun,
     .copiesWithoutTarget = false,
     .closeLetsGoOnFailure = false,
     .readPassesForeign = false},
    {.name = "BZip2",
     .id = Qz_COMPRESS_BZIP2,
     .level = 1,
     .copiesWithoutTarget = false,
     .copyPassesForeign = true},
    // LZMA and PPMd extract only by copyTo, and flush after a failed write
    // does not throw. PPMd data carries no check of its own: input that runs
    // out decodes to the end marker, and the entry's CRC is the check. Its
    // copyTo refuses a null target, and a second copy after a failure starts
    // over.
    {.name = "LZMA",
     .id = Qz_COMPRESS_LZMA,
     .level = 1,
     .reads = false,
     .cutCopy = QzCodecErr::CorruptData,
     .flushRepeatsFailure = false},
    {.name = "PPMd",
     .id = Qz_COMPRESS_PPMD,
     .level = 4,
     .reads = false,
     .namesBadData = false,
     .copiesWithoutTarget = false,
     .flushRepeatsFailure = false,
     .copyFailureStays = false,
     .stopsWritingOnFailure = false},
};

QzPtr<TestStream> memory(Bytes initial = {}) {
    return QzPtr<TestStream>(new TestStream(std::move(initial)));
}

// Copies stream out into a growing target, checking the counts given back.
Bytes copyAll(QzCompressStream& stream, uint64_t count = kAll) {
    QzPtr<TestStream> target = memory();
    uint64_t written = 0;
    stream.copyTo(target.get(), count, nullptr, &written);
    EXPECT_EQ(written, target->data.size());
    return target->data;
}

class CodecStreams : public testing::TestWithParam<MethodRow> {
  protected:
    QzPtr<QzCompressStream> make(QzStream* inner, bool compress) {
        MethodRow const& row = GetParam();
        return CompressStream::create(inner, compress,
                                      QzCodecSetup{.id = row.id,
                                                   .level = compress ? row.level : uint16_t{0},
                                                   .options = row.options,
                                                   .bufferSize = kBuffer});
    }

    // Writes data in pieces of chunk bytes (0: one write) and closes.
    Bytes compress(Bytes const& data, size_t chunk = 0) {
        QzPtr<TestStream> out = memory();
        QzPtr<QzCompressStream> s = make(out.get(), true);
        EXPECT_EQ(s->write("", 0), 0u);
        if (chunk == 0) chunk = std::max<size_t>(data.size(), 1);
        for (size_t at = 0; at < data.size(); at += chunk) {
            auto const n = static_cast<uint32_t>(std::min(chunk, data.size() - at));
            EXPECT_EQ(s->write(data.data() + at, n), n);
        }
        s->close();
        EXPECT_EQ(s->getNormalBytes(), data.size());
        EXPECT_EQ(s->getCompressBytes(), out->data.size());
        EXPECT_FALSE(s->isOpen());
        return out->data;
    }

    // Reads in pieces of chunk bytes (0: copyTo) over inner reads of steps.
    Bytes extract(Bytes const& packed, size_t chunk = 65536, std::vector<uint32_t> steps = {}) {
        QzPtr<TestStream> in = memory(packed);
        in->readSteps = std::move(steps);
        QzPtr<QzCompressStream> s = make(in.get(), false);
        Bytes const out = chunk == 0 ? copyAll(*s) : readAll(*s, chunk);
        EXPECT_EQ(s->getNormalBytes(), out.size());
        EXPECT_LE(s->getCompressBytes(), packed.size());
        return out;
    }

    // The read sizes the row serves: copyTo only, or that and reads.
    std::vector<size_t> chunks(std::vector<size_t> reads) const {
        if (!GetParam().reads) return {0};
        reads.insert(reads.begin(), 0);
        return reads;
    }

    // Extracts until the end or an exception and returns the exception's
    // code (0 when the data ended without one); the next call fails the same.
    uint32_t extractCode(Bytes const& packed, size_t chunk) {
        QzPtr<TestStream> in = memory(packed);
        QzPtr<QzCompressStream> s = make(in.get(), false);
        QzPtr<TestStream> target = memory();
        auto const run = [&] {
            if (chunk == 0)
                s->copyTo(target.get(), kAll, nullptr, nullptr);
            else
                readAll(*s, chunk);
        };
        try {
            run();
        } catch (QzException const& e) {
            EXPECT_THAT(run, throwsCode(e.code)) << "the failure stays";
            return e.code;
        }
        return 0;
    }

    QzPtr<TestSession> session{new TestSession};
};

TEST_P(CodecStreams, RoundTripsWholeAndInPieces) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{300}, size_t{20000}, size_t{300000}}) {
        SCOPED_TRACE(size);
        Bytes const data = makeMix(size, 6 + size);
        Bytes const packed = compress(data);
        if (size <= 20000) {
            EXPECT_TRUE(compress(data, 1) == packed) << "one-byte writes give the same bytes";
        }
        EXPECT_TRUE(compress(data, 4093) == packed) << "odd-sized writes give the same bytes";
        for (size_t chunk : chunks({65536, size <= 20000 ? size_t{1} : size_t{777}})) {
            SCOPED_TRACE(chunk);
            EXPECT_TRUE(extract(packed, chunk) == data);
        }
        if (!GetParam().copiesWithoutTarget) continue;
        // A copy without a target checks the data and counts both sides.
        QzPtr<TestStream> in = memory(packed);
        QzPtr<QzCompressStream> s = make(in.get(), false);
        uint64_t read = 0, written = 0;
        s->copyTo(nullptr, kAll, &read, &written);
        EXPECT_EQ(written, data.size());
        EXPECT_EQ(read, packed.size());
        EXPECT_EQ(s->getNormalBytes(), data.size());
    }
}

TEST_P(CodecStreams, ShortInnerReadsAreNotTheEnd) {
    Bytes const data = makeMix(150000, 7);
    Bytes const packed = compress(data);
    struct Case {
        std::vector<uint32_t> steps;
        size_t chunk;  // 0: copyTo
    } const cases[] = {
        {.steps = {1}, .chunk = 4096},
        {.steps = {1, 7, 300}, .chunk = 1},
        {.steps = {13, 0x10000}, .chunk = 777},
        {.steps = {5000}, .chunk = 100000},
        {.steps = {1}, .chunk = 0},
        {.steps = {7, 1, 3}, .chunk = 0},
        {.steps = {4096, 1}, .chunk = 0},
    };
    for (Case const& c : cases) {
        if (c.chunk != 0 && !GetParam().reads) continue;
        EXPECT_TRUE(extract(packed, c.chunk, c.steps) == data) << c.chunk;
    }
}

TEST_P(CodecStreams, ReadStopsAtTheCountAsked) {
    Bytes const data = makeMix(60000, 8);
    QzPtr<TestStream> in = memory(compress(data));
    QzPtr<QzCompressStream> s = make(in.get(), false);
    if (!GetParam().reads) {
        // A copy-only stream refuses every read and writes nothing into it.
        uint8_t buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), 0xA5);
        EXPECT_THAT([&] { s->read(buffer, 8); }, throwsCode(QzErr::ReadOnWriteOnly));
        EXPECT_TRUE(
            std::all_of(std::begin(buffer), std::end(buffer), [](uint8_t b) { return b == 0xA5; }));
        EXPECT_TRUE(copyAll(*s) == data) << "and still copies out afterwards";
        return;
    }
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

TEST_P(CodecStreams, CutDataFailsForGood) {
    Bytes const data = makeMix(200000, 11);
    Bytes const packed = compress(data);
    for (size_t keep : {size_t{9}, packed.size() / 2, packed.size() - 1}) {
        SCOPED_TRACE(keep);
        Bytes const cut(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(keep));
        if (!GetParam().namesBadData) {
            // Left to the entry's CRC: what comes out is not the data,
            // unless only the coder's last range byte is lost.
            if (keep < packed.size() - 1) {
                EXPECT_FALSE(extract(cut, 0) == data);
            }
            continue;
        }
        EXPECT_EQ(extractCode(cut, 0), GetParam().cutCopy) << "copyTo";
        if (!GetParam().reads) continue;
        EXPECT_EQ(extractCode(cut, 65536), GetParam().cutRead);
        EXPECT_EQ(extractCode(cut, 1), GetParam().cutRead) << "1-byte reads";
    }
}

TEST_P(CodecStreams, DamagedDataNeverPassesAsGood) {
    Bytes const data = makeMix(100000, 12);
    Bytes const packed = compress(data);
    Bytes damaged = packed;
    for (size_t i = 40; i < damaged.size(); i += 97)
        damaged[i] ^= 0x5A;
    for (size_t chunk : chunks({4096})) {
        SCOPED_TRACE(chunk);
        uint32_t code = 0;
        try {
            code = extractCode(damaged, chunk);
            if (code == 0) {
                EXPECT_FALSE(extract(damaged, chunk) == data);
            }
        } catch (QzException const& e) {
            ADD_FAILURE() << "the second run threw " << e.code;
        }
        if (GetParam().namesBadData) {
            EXPECT_NE(code, 0u) << "damaged data must be named";
        }
    }
}

TEST_P(CodecStreams, ShortInnerWriteFailsForGood) {
    Bytes const data = makeRandom(200000, 13);
    for (size_t capacity : {size_t{0}, size_t{10}, size_t{40000}, size_t{150000}}) {
        SCOPED_TRACE(capacity);
        QzPtr<TestStream> out = memory();
        out->capacity = capacity;
        QzPtr<QzCompressStream> s = make(out.get(), true);
        uint32_t code = 0;
        try {
            s->write(data.data(), static_cast<uint32_t>(data.size()));
            s->close();
        } catch (QzException const& e) {
            code = e.code;
        }
        EXPECT_EQ(code, QzErr::ShortWrite);
        if (s->isOpen()) {
            EXPECT_THAT([&] { s->write(data.data(), 10); }, throwsCode(QzErr::ShortWrite));
            if (GetParam().flushRepeatsFailure) {
                EXPECT_THAT([&] { s->flush(); }, throwsCode(QzErr::ShortWrite));
            }
            EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::ShortWrite));
        }
        if (!GetParam().closeLetsGoOnFailure) {
            EXPECT_THAT([&] { s->close(); }, throwsCode(QzErr::ShortWrite)) << "held, still failed";
            continue;
        }
        // A failing close still drops the inner stream.
        EXPECT_FALSE(s->isOpen());
        EXPECT_THAT([&] { s->write(data.data(), 10); }, throwsCode(QzErr::NotOpen));
    }
}

TEST_P(CodecStreams, AFullCopyTargetIsAShortWrite) {
    Bytes const data = makeMix(300000, 18);
    QzPtr<TestStream> in = memory(compress(data));
    QzPtr<QzCompressStream> x = make(in.get(), false);
    QzPtr<TestStream> target = memory();
    target->capacity = 1000;
    EXPECT_THAT([&] { x->copyTo(target.get(), kAll, nullptr, nullptr); },
                throwsCode(QzErr::ShortWrite));
    EXPECT_TRUE(std::equal(target->data.begin(), target->data.end(), data.begin()))
        << "what was written is the data's start";
}

TEST_P(CodecStreams, InnerFailuresPassOnAndStay) {
    Bytes const data = makeRandom(100000, 14);
    Bytes const packed = compress(data);
    struct Case {
        uint32_t throwCode;  // 0: a foreign exception
        uint32_t kept;
        // A file's failure comes out naming the file, every time.
        wchar_t const* file = nullptr;
    } const cases[] = {
        {.throwCode = QzErr::FileUnclassified, .kept = QzErr::FileUnclassified},
        {.throwCode = QzErr::FileWrite, .kept = QzErr::FileWrite},
        {.throwCode = 0, .kept = QzCodecErr::ForeignException},
        {.throwCode = QzErr::OutOfSpace, .kept = QzErr::OutOfSpace, .file = L"/full/folder"},
    };
    auto const namesFile = [](Case const& c, auto const& call) {
        if (!c.file) return;
        QzFileException const e = testsupport::fileErrorOf(call, testsupport::NoThrow::Fails);
        EXPECT_EQ(e.code, c.kept);
        EXPECT_STREQ(e.getFileName(), c.file);
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.throwCode);
        for (size_t chunk : chunks({kBuffer})) {
            SCOPED_TRACE(chunk);
            QzPtr<TestStream> in = memory(packed);
            in->readSteps = {1000};
            in->throwOnRead = 3;
            in->throwCode = c.throwCode;
            in->throwFile = c.file;
            QzPtr<QzCompressStream> s = make(in.get(), false);
            std::vector<uint8_t> buffer(kBuffer);
            QzPtr<TestStream> target = memory();
            auto const run = [&] {
                if (chunk == 0) {
                    s->copyTo(target.get(), kAll, nullptr, nullptr);
                } else {
                    for (;;)
                        s->read(buffer.data(), kBuffer);
                }
            };
            // A foreign exception comes out as it is or named; every later
            // call names it.
            bool const passedOn = c.throwCode == 0 && (chunk == 0 ? GetParam().copyPassesForeign
                                                                  : GetParam().readPassesForeign);
            if (passedOn) {
                EXPECT_THROW(run(), ForeignFailure);
            } else {
                EXPECT_THAT(run, throwsCode(c.kept));
            }
            if (chunk != 0 || GetParam().copyFailureStays) {
                EXPECT_THAT(run, throwsCode(c.kept));
                namesFile(c, run);
            }
        }

        QzPtr<TestStream> out = memory();
        out->throwOnWrite = 1;
        out->throwCode = c.throwCode;
        out->throwFile = c.file;
        QzPtr<QzCompressStream> w = make(out.get(), true);
        auto writeAll = [&] {
            w->write(data.data(), static_cast<uint32_t>(data.size()));
            w->close();
        };
        if (c.throwCode == 0) {
            EXPECT_ANY_THROW(writeAll());
        } else if (c.file) {
            namesFile(c, writeAll);
        } else {
            EXPECT_THAT(writeAll, throwsCode(c.kept));
        }
        if (w->isOpen()) {
            EXPECT_ANY_THROW(w->close());
        }
        if (GetParam().closeLetsGoOnFailure) {
            EXPECT_FALSE(w->isOpen());
        }
        if (GetParam().stopsWritingOnFailure) {
            EXPECT_EQ(out->writes, 1u) << "once a piece is lost nothing more is written";
        }
    }
}

TEST_P(CodecStreams, EachDirectionRefusesTheOther) {
    QzPtr<TestStream> out = memory();
    QzPtr<QzCompressStream> w = make(out.get(), true);
    EXPECT_EQ(w->getCompressMethodID(), GetParam().id);
    EXPECT_TRUE(w->isCompressing());
    uint8_t byte = 0;
    EXPECT_THAT([&] { w->read(&byte, 1); }, throwsCode(QzErr::ReadOnWriteOnly));
    EXPECT_THAT([&] { w->write(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));
    w->close();
    w->close();  // a second close does nothing
    EXPECT_THAT([&] { w->write(&byte, 1); }, throwsCode(QzErr::NotOpen));

    QzPtr<TestStream> in = memory(compress(Bytes(10, 'x')));
    QzPtr<QzCompressStream> r = make(in.get(), false);
    EXPECT_EQ(r->getCompressMethodID(), GetParam().id);
    EXPECT_FALSE(r->isCompressing());
    EXPECT_EQ(r->getInterface(QzIid::CompressStreamCopyFrom), nullptr);
    EXPECT_THAT([&] { r->write(&byte, 1); }, throwsCode(QzErr::WriteOnReadOnly));
    Qz_STREAM_STATE const bits = r->getStat(nullptr);
    EXPECT_NE(bits & Qz_STREAM_INPUT, 0u);
    EXPECT_EQ(bits & Qz_STREAM_WRITE, 0u);
    if (GetParam().reads) {
        EXPECT_NE(bits & Qz_STREAM_READ, 0u);
        EXPECT_THAT([&] { r->read(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));
    } else {
        EXPECT_EQ(bits & Qz_STREAM_READ, 0u);
        EXPECT_THAT([&] { r->read(&byte, 1); }, throwsCode(QzErr::ReadOnWriteOnly));
    }
    r->close();
    EXPECT_THAT([&] { r->read(&byte, 1); },
                throwsCode(GetParam().reads ? QzErr::NotOpen : QzErr::ReadOnWriteOnly));
    EXPECT_THAT([&] { r->getStat(nullptr); }, throwsCode(QzErr::NotOpen));
}

INSTANTIATE_TEST_SUITE_P(Methods, CodecStreams, testing::ValuesIn(kMethods),
                         [](testing::TestParamInfo<MethodRow> const& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
