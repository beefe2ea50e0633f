// FileStream over real files in a folder of the test's own: reading, writing
// and seeking, sizes, clones, closing, state bits, a file's identity, streams
// around FILEs and descriptors, and the failures of reads, writes, flushes,
// truncates and closes.
#include "foundation/fs/FileStream.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzInterrupt.h"
#include "foundation/object/QzThreadSignals.h"
#include "foundation/streams/FilteredStream.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ScopedSettings.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

namespace {

using testsupport::exists;
using testsupport::fileErrorOf;
using testsupport::FileSizeLimit;
using testsupport::narrow;
using testsupport::NoThrow;
using testsupport::pattern;
using testsupport::put;
using testsupport::readFile;
using testsupport::readRest;
using testsupport::ScopedEnv;
using testsupport::ScopedUmask;
using testsupport::TempFolder;
using testsupport::throwsCode;
using testsupport::widen;
using testsupport::writeFile;

// Opens a stream for a test and lets a failure throw: the error pointer passed on is null, so no
// caller has to test the result for an empty stream. The share argument comes after the
// disposition here, the other way round from qzCreateFileStream, because few tests set it. The
// tests pass access 1 to read, 2 to write and 3 for both, with disposition 2 where the file is to
// be made and 3 where it is there already.
QzPtr<QzStream> openFile(std::string const& path, unsigned access, unsigned disposition,
                         unsigned share = 0, QzStat const* stat = nullptr, uint16_t flags = 0) {
    return qzCreateFileStream(widen(path).c_str(), access, share, disposition, nullptr, stat,
                              flags);
}

// The plainest filter: every byte passes unchanged, so what a test sees is
// the base class's own reserve, tell and setSize at work.
class PassFilter : public FilteredStream {
  public:
    explicit PassFilter(QzStream* innerStream) : FilteredStream(innerStream) {}
    uint32_t read(void* buffer, uint32_t count) override {
        // The count goes back as the inner stream gave it, so a short read or a 0 at the end looks
        // the same through the filter.
        return requireInner()->read(buffer, count);
    }
    uint32_t write(void const* data, uint32_t count) override {
        return requireInner()->write(data, count);
    }
    // An empty pointer is also how the streams here answer when there is nothing to clone.
    QzPtr<QzStream> clone() override { return {}; }
};

// The query is needed because the QzExtraStat part of a stream lies at another address than the
// stream itself; a plain reinterpretation of the pointer would call through the wrong part.
QzExtraStat* extraOf(QzStream* s) {
    return qzQuery<QzExtraStat>(s);
}

class FileStreamTest : public testing::Test {
  protected:
    // A file of n pattern bytes in the test's folder.
    std::string makeFile(std::string const& rel, size_t n) {
        std::string const p = dir.path(rel);
        writeFile(p, pattern(n));
        return p;
    }

    // The test framework builds a new fixture object for each test, so each test gets a folder of
    // its own and fixed names such as "a.bin" cannot meet those of another test.
    TempFolder dir{"qzfstream-"};
};

// ---- reading, writing, seeking ---------------------------------------------

TEST_F(FileStreamTest, WritesReadsSeeksAndTellsOnARegularFile) {
    std::string const p = dir.path("data.bin");
    std::string const data = pattern(100);
    QzPtr<QzStream> s = openFile(p, 3, 2);
    put(s.get(), data);
    EXPECT_EQ(s->tell(), 100u);
    EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);

    char buf[40];
    ASSERT_EQ(s->read(buf, 40), 40u);
    EXPECT_EQ(std::string(buf, 40), data.substr(0, 40));
    EXPECT_EQ(s->tell(), 40u);
    EXPECT_EQ(s->seek(10, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 50u);
    EXPECT_EQ(readRest(s.get()), data.substr(50));
    EXPECT_EQ(s->read(buf, 40), 0u) << "a read at the end returns 0";
    EXPECT_EQ(s->tell(), 100u);
    EXPECT_EQ(s->seek(-5, Qz_SEEK_END, Qz_SEGMENT_CURRENT), 95u);
    // From 95 only 5 of the 40 bytes asked for are left; a read across the end gives what there is
    // and does not throw.
    EXPECT_EQ(s->read(buf, 40), 5u);
    // The close comes before the file is read by its path, so that nothing can still wait in the
    // stream's buffer when the contents are compared.
    s->close();
    EXPECT_EQ(readFile(p), data);
}

// A reader's seeks that land in the block read last, before it, after it,
// at its edges and after a seek from the end: every read that follows gives
// the bytes at the position the stream tells.
TEST_F(FileStreamTest, SeeksInAndOutOfTheBlockReadLastReadTheRightBytes) {
    // 12411 bytes: three stretches of 4096 and a rest of 123, which gives the steps edges to land
    // on and a short tail. The step at 4090 reads 12 bytes to 4102 and so crosses the edge at
    // 4096.
    size_t const size = 3 * 4096 + 123;
    std::string const data = pattern(size);
    std::string const p = makeFile("reader.bin", size);
    QzPtr<QzStream> s = openFile(p, 1, 3);
    struct Step {
        int64_t offset;
        Qz_SEEK_DIR origin;
        uint64_t at;  // where the seek lands
        uint32_t count;
    };
    // The rows depend on their order, as a seek from the current position starts where the row
    // before stopped. The second row ends at 10 + 20 = 30, so -25 lands at 5; the row at 8200 ends
    // at 8300, so -8200 lands at 100. A row put in between must keep these sums right.
    Step const steps[] = {
        {.offset = 0, .origin = Qz_SEEK_BEGIN, .at = 0, .count = 30},
        {.offset = 10, .origin = Qz_SEEK_BEGIN, .at = 10, .count = 20},
        {.offset = -25, .origin = Qz_SEEK_CURRENT, .at = 5, .count = 1},
        {.offset = 4090, .origin = Qz_SEEK_BEGIN, .at = 4090, .count = 12},
        {.offset = 4095, .origin = Qz_SEEK_BEGIN, .at = 4095, .count = 2},
        {.offset = 4096, .origin = Qz_SEEK_BEGIN, .at = 4096, .count = 7},
        {.offset = 0, .origin = Qz_SEEK_BEGIN, .at = 0, .count = 4096},
        {.offset = 4096, .origin = Qz_SEEK_BEGIN, .at = 4096, .count = 3},
        {.offset = -10, .origin = Qz_SEEK_END, .at = size - 10, .count = 4},
        {.offset = -100, .origin = Qz_SEEK_END, .at = size - 100, .count = 50},
        {.offset = -3, .origin = Qz_SEEK_CURRENT, .at = size - 53, .count = 53},
        {.offset = 8200, .origin = Qz_SEEK_BEGIN, .at = 8200, .count = 100},
        {.offset = -8200, .origin = Qz_SEEK_CURRENT, .at = 100, .count = 9},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.at);
        EXPECT_EQ(s->seek(step.offset, step.origin, Qz_SEGMENT_CURRENT), step.at);
        EXPECT_EQ(s->tell(), step.at);
        std::string got(step.count, '\0');
        // A short read ends the test at once, since every later relative seek would start from the
        // wrong place.
        ASSERT_EQ(s->read(got.data(), step.count), step.count);
        EXPECT_EQ(got, data.substr(step.at, step.count));
        EXPECT_EQ(s->tell(), step.at + step.count);
    }
    // At the end: a seek back into the block clears the end, the next read
    // gives bytes again.
    ASSERT_EQ(s->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT), size);
    char one;
    EXPECT_EQ(s->read(&one, 1), 0u);
    EXPECT_NE(s->getStat(nullptr) & Qz_STREAM_END, 0u);
    EXPECT_EQ(s->seek(-1, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), size - 1);
    EXPECT_EQ(s->getStat(nullptr) & Qz_STREAM_END, 0u);
    ASSERT_EQ(s->read(&one, 1), 1u);
    EXPECT_EQ(one, data[size - 1]);
    EXPECT_THAT([&] { s->seek(-1, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); }, throwsCode(206));
    // The last byte was read just before, so the position is the size; the refused seek must not
    // have moved it.
    EXPECT_EQ(s->tell(), size);
}

// A stream that read a file to its end keeps nothing of it for a seek
// back: cut meanwhile, the file gives the bytes it has now.
TEST_F(FileStreamTest, AfterTheEndASeekBackReadsTheFileAsItIsNow) {
    std::string const p = makeFile("cut.bin", 600);
    QzPtr<QzStream> s = openFile(p, 1, 3);
    std::string all(1000, '\0');
    // Asking for 1000 of 600 bytes makes the read meet the end, which is what this test is about.
    // A read of exactly 600 would stop at the last byte without meeting it.
    ASSERT_EQ(s->read(all.data(), 1000), 600u);
    std::filesystem::resize_file(p, 200);
    ASSERT_EQ(s->seek(100, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 100u);
    std::string got(300, '\0');
    // The file now ends at 200, so from 100 there are 100 bytes. A block kept from the first read
    // would fill all 300 with bytes the file no longer has.
    ASSERT_EQ(s->read(got.data(), 300), 100u);
    EXPECT_EQ(got.substr(0, 100), pattern(600).substr(100, 100));
}

// The end a read met holds until a seek: bytes the file gains after it are
// read only once the stream seeks. A read that stopped at the last byte
// without meeting the end sees them at once.
TEST_F(FileStreamTest, TheEndMetHoldsUntilASeek) {
    struct Row {
        char const* what;
        uint32_t first;   // the first read's count, of a file of 100 bytes
        uint32_t before;  // what the next read gives, before any seek
    };
    Row const rows[] = {
        {.what = "short read", .first = 1000, .before = 0},
        {.what = "read to the last byte", .first = 100, .before = 50},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        // Both rows use the same path, so the file has to be set back to 100 bytes before the
        // row's stream is opened.
        std::string const p = makeFile("grows.bin", 100);
        QzPtr<QzStream> s = openFile(p, 1, 3);
        std::string got(1000, '\0');
        // Both rows get 100 bytes here; what differs is whether the stream asked for more than
        // there was and so met the end.
        ASSERT_EQ(s->read(got.data(), row.first), 100u);
        writeFile(p, pattern(150));
        EXPECT_EQ(s->read(got.data(), 1000), row.before);
        // In the first row the stream stands at 100 already, so this seek moves nothing, yet it
        // has to lift the end. In the second row it goes back from 150. Either way 150 - 100 = 50
        // bytes follow.
        ASSERT_EQ(s->seek(100, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 100u);
        EXPECT_EQ(s->read(got.data(), 1000), 50u);
        EXPECT_EQ(got.substr(0, 50), pattern(150).substr(100, 50));
    }
}

TEST_F(FileStreamTest, ReadsOutOfOrderGiveTheRightBytes) {
    // Seeks land inside the block read last, across its ends, behind it,
    // and reads come larger than it.
    size_t const size = 2 * 256 * 1024 + 4096 + 77;
    std::string const data = pattern(size);
    std::string const p = makeFile("archive.bin", size);
    struct Step {
        uint64_t at;
        uint32_t count;
    };
    // Several steps sit on the edges of those stretches. The one at 262143 takes one byte on each
    // side of 262144, and the one at 524287 takes 4097 bytes and stops at 528384, where the tail
    // of 77 begins. The step of 300000 bytes and the one of 262144 ask for more than a small
    // buffer could hold.
    Step const steps[] = {
        {.at = 300000, .count = 100},    {.at = 299000, .count = 30}, {.at = 262140, .count = 9},
        {.at = 5, .count = 4000},        {.at = 262143, .count = 2},  {.at = 524287, .count = 4097},
        {.at = 1, .count = 300000},      {.at = 400000, .count = 12}, {.at = size - 3, .count = 3},
        {.at = 262144, .count = 262144}, {.at = 100, .count = 1},
    };
    {
        QzPtr<QzStream> s = openFile(p, 1, 3);
        for (Step const& step : steps) {
            SCOPED_TRACE(step.at);
            ASSERT_EQ(s->seek(static_cast<int64_t>(step.at), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT),
                      step.at);
            std::string got(step.count, '\0');
            ASSERT_EQ(s->read(got.data(), step.count), step.count);
            EXPECT_EQ(got, data.substr(step.at, step.count));
            EXPECT_EQ(s->tell(), step.at + step.count);
        }
        std::string tail(10, '\0');
        ASSERT_EQ(s->seek(-4, Qz_SEEK_END, Qz_SEGMENT_CURRENT), size - 4);
        // A short read at the end of the file, then one that gives 0: the jumps before must not
        // have left the stream with a wrong idea of where the file ends.
        ASSERT_EQ(s->read(tail.data(), 10), 4u);
        EXPECT_EQ(tail.substr(0, 4), data.substr(size - 4));
        EXPECT_EQ(s->read(tail.data(), 10), 0u);
    }
}

TEST_F(FileStreamTest, StreamsReadingAtOnceKeepBuffersOfTheirOwn) {
    // Buffers pass from a closed stream to the next one: two streams open at
    // the same time, and one opened after a third closed, never share one.
    std::string const a = dir.path("a.bin");
    std::string const b = dir.path("b.bin");
    writeFile(a, std::string(10000, 'a'));
    writeFile(b, std::string(10000, 'b'));
    // Stream and string are both temporaries that live to the end of this statement: the target
    // outlasts the read, and the stream is gone before the next two are opened, so its buffer is
    // free to be taken over.
    openFile(a, 1, 3)->read(std::string(100, '\0').data(), 100);
    QzPtr<QzStream> first = openFile(a, 1, 3);
    QzPtr<QzStream> second = openFile(b, 1, 3);
    std::string one(7, '\0'), two(7, '\0');
    // 1400 reads of 7 bytes take 9800 of the 10000, so no read comes up short. The reads take
    // turns, so if the streams shared a buffer, a refill by one would show as the other's letter.
    for (int i = 0; i < 1400; ++i) {
        ASSERT_EQ(first->read(one.data(), 7), 7u);
        ASSERT_EQ(second->read(two.data(), 7), 7u);
        ASSERT_EQ(one, std::string(7, 'a')) << i;
        ASSERT_EQ(two, std::string(7, 'b')) << i;
    }
}

TEST_F(FileStreamTest, SwitchingBetweenReadingAndWritingKeepsEveryByteInPlace) {
    std::string const p = makeFile("mixed.bin", 20);
    std::string expected = pattern(20);
    QzPtr<QzStream> s = openFile(p, 3, 3);
    char buf[8];
    // No seek stands between the reads and writes that follow. A stdio FILE needs a flush or a
    // reposition at such a switch, so the stream has to see to it. The positions run: read 0 to 4,
    // write 5 to 7, read 8 to 11, write at 12.
    ASSERT_EQ(s->read(buf, 5), 5u);
    put(s.get(), "XYZ");  // lands at 5, right after what was read
    expected.replace(5, 3, "XYZ");
    ASSERT_EQ(s->read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), expected.substr(8, 4));
    EXPECT_EQ(s->tell(), 12u);
    put(s.get(), "Q");
    expected[12] = 'Q';
    s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_EQ(readRest(s.get()), expected);
    s->close();
    EXPECT_EQ(readFile(p), expected);
}

// A writer's pattern, as an archive writer's per entry: room skipped past
// the end, the data, back to fill the room, on behind the data; reads in
// between. Through a stream opened read-write and one around a FILE of the
// caller's: every byte lands where the stream told, and reads see them.
TEST_F(FileStreamTest, AWritersSeeksBackAndOnPutEveryByteInPlace) {
    struct Row {
        char const* name;
        bool aroundFile;
    };
    for (Row const& row : {Row{.name = "named", .aroundFile = false},
                           Row{.name = "around a FILE", .aroundFile = true}}) {
        SCOPED_TRACE(row.name);
        std::string const p = dir.path(std::string("writer-") + (row.aroundFile ? "f" : "n"));
        QzPtr<QzStream> s;
        if (row.aroundFile) {
            // "w+b" makes an empty file open for both reading and writing, which matches access 3
            // with disposition 2 in the other row.
            FILE* const f = fopen(p.c_str(), "w+b");
            ASSERT_NE(f, nullptr);
            // With flags 0 the stream takes over the FILE and closes it, so the test has no fclose
            // of its own.
            s = qzCreateFileStreamFromHandle(f, 0);
        } else {
            s = openFile(p, 3, 2);
        }
        std::string expected;
        // Entries across several blocks of the FILE's buffer.
        for (size_t entry = 0; entry < 40; ++entry) {
            // Rooms of 30 to 36 bytes and data of 150 to 3933 bytes keep the entries from lining
            // up with a block. The letter tells one entry's header from the next; in all the file
            // comes to 82975 bytes.
            size_t const room = 30 + entry % 7;
            std::string const data = pattern(150 + entry * 97);
            std::string const header(room, static_cast<char>('A' + entry % 26));
            uint64_t const start = s->tell();
            ASSERT_EQ(start, expected.size());
            // The seek goes past the end and writes nothing. Entry 0 starts at 0, skips 30 bytes,
            // puts its data at 30 to 179 and then fills the hole from 0; the next entry starts at
            // 180.
            EXPECT_EQ(s->seek(static_cast<int64_t>(room), Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT),
                      start + room);
            put(s.get(), data);
            uint64_t const end = s->tell();
            EXPECT_EQ(s->seek(static_cast<int64_t>(start), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT),
                      start);
            put(s.get(), header);
            // Every fifth entry reads between the header's write and the seek on. The stream then
            // leaves for the entry's end from 16 bytes into the data, with a switch from writing
            // to reading behind it.
            if (entry % 5 == 0) {
                // A reader's look at the data just behind the header.
                char buf[16];
                ASSERT_EQ(s->read(buf, 16), 16u);
                EXPECT_EQ(std::string(buf, 16), data.substr(0, 16));
            }
            EXPECT_EQ(s->seek(static_cast<int64_t>(end), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), end);
            expected += header + data;
        }
        // The end of the file is checked as well as the bytes, so a stray write behind the last
        // entry would show even before the contents are compared.
        EXPECT_EQ(s->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT), expected.size());
        EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
        EXPECT_EQ(readRest(s.get()), expected);
        s->close();
        EXPECT_EQ(readFile(p), expected);
    }
}

TEST_F(FileStreamTest, SeeksThatCannotBeDoneThrow206AndLeaveThePositionAlone) {
    std::string const p = makeFile("seek.bin", 100);
    QzPtr<QzStream> s = openFile(p, 1, 3);
    char buf[3];
    ASSERT_EQ(s->read(buf, 3), 3u);

    // The stream stands at 3 of 100 bytes for every case: -5 from here would be -2, and -200 from
    // the end would be -100. The farthest step back is the smallest int64_t, whose negation does
    // not fit the type, so a check that flips the sign first would overflow.
    struct Case {
        char const* what;
        int64_t offset;
        Qz_SEEK_DIR origin;
        uint32_t segment;
    } const cases[] = {
        {"before the start from here", -5, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT},
        {"the farthest back from here", std::numeric_limits<int64_t>::min(), Qz_SEEK_CURRENT,
         Qz_SEGMENT_CURRENT},
        {"before the start from the end", -200, Qz_SEEK_END, Qz_SEGMENT_CURRENT},
        {"negative from the beginning", -1, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT},
        {"another segment", 10, Qz_SEEK_BEGIN, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT([&] { s->seek(c.offset, c.origin, c.segment); }, throwsCode(206));
        EXPECT_EQ(s->tell(), 3u);
        // The file itself still stands at 3 as well.
        unsigned char b = 0;
        ASSERT_EQ(s->read(&b, 1), 1u);
        EXPECT_EQ(b, 3u);
        // The probe above took one byte; stepping back puts the stream at 3 again for the next
        // case.
        s->seek(-1, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
    }
    EXPECT_EQ(s->seek(-5, Qz_SEEK_END, Qz_SEGMENT_CURRENT), 95u);
    // Segment 0 is accepted like the current and the last one: the file is a single segment, so
    // all three name it.
    EXPECT_EQ(s->seek(7, Qz_SEEK_BEGIN, 0), 7u);
    EXPECT_EQ(s->seek(-1, Qz_SEEK_END, Qz_SEGMENT_LAST), 99u);
    // 99 is where the seek just before left the stream; the offset 12 is not applied.
    EXPECT_EQ(s->seek(12, static_cast<Qz_SEEK_DIR>(7), Qz_SEGMENT_CURRENT), 99u)
        << "an unknown origin stays where it is";
}

TEST_F(FileStreamTest, ASeekPastTheEndLetsTheNextWriteExtendTheFile) {
    std::string const p = makeFile("sparse.bin", 10);
    QzPtr<QzStream> s = openFile(p, 3, 3);
    EXPECT_EQ(s->seek(20, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 20u);
    // Only this write makes the file longer. It lands at 20, the file becomes 21 bytes, and the
    // system reads the gap from 10 to 19 as zeros.
    put(s.get(), "E");
    s->close();
    EXPECT_EQ(readFile(p), pattern(10) + std::string(10, '\0') + "E");
}

TEST_F(FileStreamTest, ZeroCountsAndNullBuffers) {
    QzPtr<QzStream> s = openFile(makeFile("n.bin", 10), 3, 3);
    // A write of nothing may come with a null pointer, while a read with a null pointer is refused
    // even for a count of 0.
    EXPECT_EQ(s->write(nullptr, 0), 0u);
    EXPECT_THAT([&] { s->write(nullptr, 1); }, throwsCode(104));
    EXPECT_THAT([&] { s->read(nullptr, 0); }, throwsCode(104));
    EXPECT_THAT([&] { s->read(nullptr, 5); }, throwsCode(104));
    EXPECT_EQ(s->tell(), 0u);
}

// ---- sizes -------------------------------------------------------------------

TEST_F(FileStreamTest, SetSizeAndReserveEndTheFileAtTheNewPosition) {
    std::string const p = makeFile("size.bin", 100);
    QzPtr<QzStream> s = openFile(p, 3, 3);
    // setSize both cuts the file to 10 bytes and moves the stream from 0 to 10. The reserve below
    // relies on that move.
    EXPECT_TRUE(s->setSize(10));
    EXPECT_EQ(s->tell(), 10u);
    EXPECT_EQ(std::filesystem::file_size(p), 10u);
    // The count is taken from the position: 10 + 50 = 60.
    EXPECT_TRUE(s->reserve(50, 0));
    EXPECT_EQ(s->tell(), 60u);
    EXPECT_EQ(std::filesystem::file_size(p), 60u);
    // Bytes 10 to 59 were pattern bytes before the cut and are zeros after the growth; a cut byte
    // does not come back.
    EXPECT_EQ(readFile(p), pattern(10) + std::string(50, '\0'));
}

TEST_F(FileStreamTest, TruncatingForgetsWhatTheFileBufferReadAhead) {
    // The first read fills the FILE's buffer with the whole file; bytes cut
    // off must not come back from there.
    std::string const p = makeFile("ahead.bin", 100);
    QzPtr<QzStream> s = openFile(p, 3, 3);
    char buf[100];
    ASSERT_EQ(s->read(buf, 10), 10u);
    // Reserving 0 bytes at position 10 ends the file right there. The read that follows would give
    // 90 old bytes if the buffer had survived the cut.
    EXPECT_TRUE(s->reserve(0, 0));
    EXPECT_EQ(std::filesystem::file_size(p), 10u);
    EXPECT_EQ(s->read(buf, 100), 0u);

    s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    ASSERT_EQ(s->read(buf, 2), 2u);
    // The same with the position inside the part that stays: the file ends at 6, so from 4 there
    // are 2 bytes, although the buffer had seen all 10.
    EXPECT_TRUE(s->setSize(6));
    s->seek(4, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_EQ(s->read(buf, 100), 2u);
}

TEST_F(FileStreamTest, ReserveThroughAFilterGrowsTheFileFromTheInnerPosition) {
    std::string const p = makeFile("filtered.bin", 300);
    QzPtr<QzStream> file = openFile(p, 3, 3);
    file->seek(100, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<QzStream> filter(new PassFilter(file.get()));
    // The filter keeps no position of its own, so the room is counted from the file's 100: the end
    // becomes 110 and the last 190 of the 300 bytes are cut.
    EXPECT_TRUE(filter->reserve(10, 0));
    EXPECT_EQ(std::filesystem::file_size(p), 110u);
    EXPECT_EQ(file->tell(), 110u);
    EXPECT_EQ(filter->tell(), 110u);
}

TEST_F(FileStreamTest, AFailedTruncateIsAnError) {
    // /dev/full seeks but cannot be truncated; a read-only file cannot either.
    std::string const ro = makeFile("readonly.bin", 100);
    struct Case {
        char const* what;
        std::string path;
        unsigned access;
    } const cases[] = {
        {"device", "/dev/full", 2},
        {"read-only file", ro, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzPtr<QzStream> s = openFile(c.path, c.access, 3);
        QzFileException const sized = fileErrorOf([&] { s->setSize(10); }, NoThrow::Fails);
        // The errno is left open, since truncating a descriptor that is not open for writing may
        // fail with EBADF or EINVAL. What has to hold is that there is one and that the
        // exception's code is the one lookupError gives for it.
        EXPECT_NE(sized.getSystemError(), 0u);
        EXPECT_EQ(sized.code, FileSystem::lookupError(sized.getSystemError()));
        EXPECT_EQ(narrow(sized.getFileName()), c.path);
        QzFileException const reserved = fileErrorOf([&] { s->reserve(5, 0); }, NoThrow::Fails);
        EXPECT_NE(reserved.getSystemError(), 0u);
    }
    // The refused calls must not have touched the file.
    EXPECT_EQ(readFile(ro), pattern(100));
}

// ---- opening -----------------------------------------------------------------

TEST_F(FileStreamTest, AMissingParentFolderIsMadeOnlyWhenAsked) {
    ASSERT_EQ(mkdir(dir.path("a").c_str(), 0700), 0);
    std::wstring const name = widen(dir.path("a/b/c.zip"));

    // 99 is neither of the results expected, so the checks show that the call really stored
    // something, on success as well as on failure.
    unsigned int error = 99;
    // With an error pointer a failed open stores the code and returns an empty stream; with a null
    // one, as in the call below, the same failure is thrown.
    EXPECT_FALSE(qzCreateFileStream(name.c_str(), 2, 0, 2, &error, nullptr, 0));
    EXPECT_EQ(error, 302u);
    QzFileException const thrown = fileErrorOf(
        [&] { qzCreateFileStream(name.c_str(), 2, 0, 2, nullptr, nullptr, 0); }, NoThrow::Fails);
    EXPECT_EQ(thrown.code, 302u);
    EXPECT_EQ(std::wstring(thrown.getFileName()), name);
    // The missing folder is reported as 302 with no errno. The temporary files further down give
    // the same code with ENOENT, so a caller cannot count on an errno coming with 302.
    EXPECT_EQ(thrown.getSystemError(), 0u);
    EXPECT_FALSE(exists(dir.path("a/b")));

    error = 99;
    // The wish to make the parent folder is a flag added to the disposition, not to the flags at
    // the end of the argument list.
    QzPtr<QzStream> s =
        qzCreateFileStream(name.c_str(), 2, 0, 2 | Qz_FILE_CREATE_PARENT, &error, nullptr, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(error, 0u);
    put(s.get(), "zip");
    s->close();
    EXPECT_EQ(readFile(dir.path("a/b/c.zip")), "zip");
}

TEST_F(FileStreamTest, NullAndEmptyNamesAndFilesAre104) {
    EXPECT_THAT([] { qzCreateFileStream(nullptr, 1, 0, 3, nullptr, nullptr, 0); }, throwsCode(104));
    EXPECT_THAT([] { FileStream::create(L"", 1, 0, 3, nullptr, nullptr, 0); }, throwsCode(104));
    EXPECT_THAT([] { FileStream::createTemp(nullptr, nullptr, 0); }, throwsCode(104));
    EXPECT_THAT([] { FileStream::createTemp(L"", nullptr, 0); }, throwsCode(104));
    EXPECT_THAT([] { qzCreateFileStreamFromHandle(nullptr, 0); }, throwsCode(104));
}

TEST_F(FileStreamTest, StateBitsFollowAccessShareAndTheEnd) {
    std::string const p = makeFile("bits.bin", 10);
    struct Case {
        unsigned access;
        unsigned share;
        // The expected values fit together bit by bit: 0x021A for reading and 0x005C for writing
        // combine to the 0x025E of access 3. Share 1 or 2 adds 0x0100, as in 0x035E and 0x031A,
        // while share 4 adds nothing.
        Qz_STREAM_STATE expected;
    } const cases[] = {
        {1, 0, 0x021A}, {2, 0, 0x005C}, {3, 0, 0x025E},
        {3, 1, 0x035E}, {1, 2, 0x031A}, {3, 4, 0x025E},  // share bit 2 is not looked at
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "access " << c.access << " share " << c.share);
        QzPtr<QzStream> s = openFile(p, c.access, 3, c.share);
        EXPECT_EQ(s->getStat(nullptr), c.expected);
    }

    QzPtr<QzStream> s = openFile(p, 1, 3);
    char buf[20];
    // 20 bytes are asked for so that the read runs into the end; only the lowest bit changes then,
    // from 0x021A to 0x021B.
    EXPECT_EQ(s->read(buf, 20), 10u);
    EXPECT_EQ(s->getStat(nullptr), 0x021Bu) << "the end was met";
    s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_EQ(s->getStat(nullptr), 0x021Au);
}

TEST_F(FileStreamTest, AStatusThatSaysFifoMakesAStreamThatCannotSeek) {
    std::string const p = dir.path("pipe");
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    // Holding both ends lets the stream's open for reading return at once.
    int const both = open(p.c_str(), O_RDWR);
    ASSERT_GE(both, 0);
    ASSERT_EQ(::write(both, "hello", 5), 5);

    QzStat fifo;
    // The upper 16 bits of the attributes hold the Unix mode: 0x11A4 is octal 010644, a FIFO with
    // mode 0644.
    fifo.setAttributes(0x11A40000u);
    QzPtr<QzStream> s = openFile(p, 1, 3, 0, &fifo);
    // This is the 0x021A of a plain reader without 0x0018.
    EXPECT_EQ(s->getStat(nullptr), 0x0202u);
    char buf[5];
    ASSERT_EQ(s->read(buf, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // A seek by 0 from the current position only asks where the stream is, so it works even here.
    // The segment number 17 is not looked at, and the answer is the count of bytes read so far.
    EXPECT_EQ(s->seek(0, Qz_SEEK_CURRENT, 17), 5u);
    EXPECT_THAT([&] { s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); }, throwsCode(206));
    EXPECT_THAT([&] { s->seek(1, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT); }, throwsCode(206));
    EXPECT_THAT([&] { s->setSize(0); }, throwsCode(206));
    s->close();
    ::close(both);
}

// ---- temporary files ---------------------------------------------------------

TEST_F(FileStreamTest, ATemporaryFileIsPrivateAndHasNoNameWhileItLives) {
    // mkstemp's own mode, whatever the creation mask would allow.
    ScopedUmask noMask(0);
    unsigned int error = 99;
    QzPtr<QzStream> temp =
        FileStream::createTemp(widen(dir.root).c_str(), &error, Qz_FILE_DELETE_ON_CLOSE);
    ASSERT_TRUE(temp);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(temp->getStat(nullptr), 0x025Eu);
    // Without a name from the start: a run killed now leaves nothing.
    EXPECT_TRUE(dir.entries().empty());

    // The test needs the descriptor, since no path leads to the file and only fstat can give its
    // mode and its links.
    auto* const file = qzQuery<FileStream>(temp);
    ASSERT_NE(file, nullptr);
    struct stat st;
    ASSERT_EQ(fstat(file->descriptor(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // No folder entry is left; the system keeps the contents for as long as a descriptor holds the
    // file open.
    EXPECT_EQ(st.st_nlink, 0u);
    // Known by its folder, for messages.
    QzStat record;
    temp->getStat(&record);
    EXPECT_EQ(narrow(record.getName().c_str()), dir.root);

    // A clone reads the same file through the open descriptor, at a
    // position of its own, and can be cloned in turn.
    put(temp.get(), "temporary");
    // The clone is taken right after a write with no flush between. For it to read "temporary"
    // through its own buffer, the bytes must have reached the file by then.
    QzPtr<QzStream> copy = temp->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->tell(), 9u);
    copy->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_EQ(readRest(copy.get()), "temporary");
    QzPtr<QzStream> second = copy->clone();
    ASSERT_TRUE(second);
    copy->close();
    second->seek(4, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_EQ(readRest(second.get()), "orary");
    // temp still stands at 9 although two clones have read the file, so the mark lands behind the
    // word. Had the clones shared the file position with temp, it could have landed elsewhere.
    put(temp.get(), "!");
    temp->close();
    EXPECT_FALSE(temp->clone()) << "nothing reaches the file of a closed stream";
    // The second clone met the end after "orary". The seek lifts that, so the byte added since is
    // read too.
    second->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_EQ(readRest(second.get()), "temporary!") << "alive while a clone holds it";
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(FileStreamTest, ATemporaryFileThatStaysKeepsItsName) {
    // With flags 0 the file keeps its folder entry, and it is still there after the stream has
    // closed.
    QzPtr<QzStream> temp = FileStream::createTemp(widen(dir.root).c_str(), nullptr, 0);
    std::vector<std::string> const names = dir.entries();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].substr(0, 2), "Qz");
    put(temp.get(), "kept");
    QzPtr<QzStream> copy = temp->clone();
    ASSERT_TRUE(copy);
    temp->close();
    EXPECT_EQ(readFile(dir.path(names[0])), "kept");
    // The clone was taken before the close and works on without the stream it came from.
    copy->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_EQ(readRest(copy.get()), "kept");
}

TEST_F(FileStreamTest, ATemporaryFileFallsBackToTmpdirAndFailsWhenThatFailsToo) {
    ASSERT_EQ(mkdir(dir.path("tmp").c_str(), 0700), 0);
    std::wstring const missing = widen(dir.path("missing"));
    {
        ScopedEnv tmpdir("TMPDIR", dir.path("tmp"));
        QzPtr<QzStream> temp = FileStream::createTemp(missing.c_str(), nullptr, 0);
        QzStat record;
        temp->getStat(&record);
        // A search backwards from index 0 can match only at the start, so this asks whether the
        // name begins with the folder from TMPDIR followed by "Qz".
        EXPECT_EQ(narrow(record.getName().c_str()).rfind(dir.path("tmp/Qz"), 0), 0u);
    }
    // The earlier setting of TMPDIR ended with its block, so this one stands alone: neither the
    // folder asked for nor the fallback exists.
    ScopedEnv tmpdir("TMPDIR", dir.path("missing-too"));
    QzFileException const e =
        fileErrorOf([&] { FileStream::createTemp(missing.c_str(), nullptr, 0); }, NoThrow::Fails);
    EXPECT_EQ(e.code, 302u);
    EXPECT_EQ(e.getSystemError(), static_cast<unsigned>(ENOENT));
}

// ---- clones ------------------------------------------------------------------

TEST_F(FileStreamTest, ACloneReadsTheSameBytesAndKeepsItsOwnPosition) {
    std::string const p = makeFile("clone.bin", 5000);
    std::string const data = pattern(5000);
    QzPtr<QzStream> s = openFile(p, 1, 3);
    s->seek(1234, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    // Taken after a seek and before a read: the clone starts from the position told, 1234, even
    // though the original has read nothing there.
    QzPtr<QzStream> copy = s->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->tell(), 1234u);

    char a[100], b[100];
    ASSERT_EQ(s->read(a, 100), 100u);
    ASSERT_EQ(copy->read(b, 100), 100u);
    EXPECT_EQ(std::string(a, 100), data.substr(1234, 100));
    EXPECT_EQ(std::string(b, 100), data.substr(1234, 100));

    // Neither moves the other, in the stream or in the file below it.
    copy->seek(4000, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    // 1234 + 100 bytes read. The clone's jump to 4000 leaves this alone, and the read that follows
    // shows that the bytes match the position as well.
    EXPECT_EQ(s->tell(), 1334u);
    ASSERT_EQ(s->read(a, 10), 10u);
    EXPECT_EQ(std::string(a, 10), data.substr(1334, 10));
    ASSERT_EQ(copy->read(b, 10), 10u);
    EXPECT_EQ(std::string(b, 10), data.substr(4000, 10));
}

TEST_F(FileStreamTest, ACloneSeesWhatWasWrittenAndWorksAfterClose) {
    std::string const p = dir.path("fresh.bin");
    QzPtr<QzStream> s = openFile(p, 3, 2);
    put(s.get(), "still in the buffer");
    // The clone reads the file through a buffer of its own, so what the original still holds has
    // to be written out before the clone is of use.
    QzPtr<QzStream> copy = s->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->tell(), 19u);
    copy->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_EQ(readRest(copy.get()), "still in the buffer");

    s->close();
    // After the close the file is reached again by its name, and the clone starts at 0 because the
    // closed stream tells 0. The stream was opened with disposition 2, yet opening again for the
    // clone must not empty the file.
    QzPtr<QzStream> late = s->clone();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->tell(), 0u);
    EXPECT_EQ(readRest(late.get()), "still in the buffer");
}

// ---- closing -----------------------------------------------------------------

TEST_F(FileStreamTest, AClosedStreamRefusesWith201) {
    QzPtr<QzStream> s = openFile(makeFile("closed.bin", 10), 3, 3);
    // The stream is moved off 0 first, so the 0 it tells after the close is an answer of the
    // closed state and not a position left over.
    s->seek(4, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    s->close();
    EXPECT_FALSE(s->isOpen());
    EXPECT_EQ(s->tell(), 0u);
    EXPECT_EQ(s->getSegment(), 0u);
    EXPECT_EQ(s->getSegmentCount(), 1u);
    EXPECT_NO_THROW(s->flush());
    EXPECT_NO_THROW(s->close());

    char buf[4] = {};
    QzStat st;
    // Each of these has to be refused before its arguments are looked at. The copy shows this
    // best: its target is null, and still the answer is 201.
    std::function<void()> const refused[] = {
        [&] { s->read(buf, 4); },
        [&] { s->write(buf, 4); },
        [&] { s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); },
        [&] { s->setSize(1); },
        [&] { s->reserve(1, 0); },
        [&] { s->getStat(&st); },
        [&] { s->copyTo(nullptr, 4, nullptr, nullptr); },
    };
    for (auto const& op : refused)
        EXPECT_THAT(op, throwsCode(201));
}

// ---- identity and status -----------------------------------------------------

TEST_F(FileStreamTest, AnswersStreamClassAndExtraStatNumbers) {
    QzPtr<QzStream> s = openFile(makeFile("iid.bin", 1), 1, 3);
    EXPECT_EQ(s->getInterface(QzIid::Stream), s.get());
    // The stream and its class share one address, while the extra status part below has another.
    EXPECT_EQ(s->getInterface(QzIid::FileStreamClass), static_cast<void*>(s.get()));
    QzExtraStat* const extra = extraOf(s.get());
    ASSERT_NE(extra, nullptr);
    EXPECT_NE(static_cast<void*>(extra), static_cast<void*>(s.get()));
    // Both outputs may be null; what comes back then is the state alone, the same 0x021A that
    // getStat gives for a reader.
    EXPECT_EQ(extra->getExtraStat(nullptr, nullptr), 0x021Au);
    EXPECT_EQ(s->getInterface(QzIid::FilteredStreamClass), nullptr);
    EXPECT_EQ(s->getInterface(QzIid::MemoryStreamClass), nullptr);
}

TEST_F(FileStreamTest, TwoHardLinksShowOneFile) {
    std::string const a = makeFile("a.bin", 10);
    std::string const b = dir.path("b.bin");
    ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
    QzPtr<QzStream> sa = openFile(a, 1, 3);
    QzPtr<QzStream> sb = openFile(b, 1, 3);
    QzExtraStat::Info ia, ib;
    extraOf(sa.get())->getExtraStat(nullptr, &ia);
    extraOf(sb.get())->getExtraStat(nullptr, &ib);
    // Device and file number together name a file, whatever path was used to open it. The link
    // count is 2 through either stream, because it belongs to the file and not to the name.
    EXPECT_EQ(ia.device, ib.device);
    EXPECT_EQ(ia.fileId, ib.fileId);
    EXPECT_EQ(ia.linkCount, 2u);
    EXPECT_EQ(ib.linkCount, 2u);

    QzStat record;
    sa->getStat(&record);
    EXPECT_EQ(narrow(record.getName().c_str()), a);
    EXPECT_EQ(record.getSize(), 10u);
    // The system's file type sits in the upper half of the attributes, so it has to be shifted
    // down before it is compared.
    EXPECT_EQ((record.getAttributes() >> 16) & S_IFMT, static_cast<unsigned>(S_IFREG));
    // The usage mask tells which fields of the record were filled in; a reader of the record has
    // to ask it before relying on a field.
    EXPECT_TRUE(record.getUsageMask() & QzStatMask::Name);
    EXPECT_TRUE(record.getUsageMask() & QzStatMask::Size);
}

TEST_F(FileStreamTest, TheSizeInTheStatusCountsBytesStillBuffered) {
    QzPtr<QzStream> s = openFile(dir.path("buffered.bin"), 2, 2);
    // There is no flush before the status is asked for, so a size taken from the system alone
    // could still be 0.
    put(s.get(), "0123456789");
    QzStat record;
    s->getStat(&record);
    EXPECT_EQ(record.getSize(), 10u);
}

// ---- streams around FILEs and descriptors --------------------------------------

TEST_F(FileStreamTest, AStreamAroundAFileStartsAtItsOffsetAndHasNoName) {
    std::string const p = makeFile("handle.bin", 50);
    FILE* const f = fopen(p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // The position is set on the FILE before the stream exists, and the stream has to pick it up
    // from there.
    ASSERT_EQ(fseeko(f, 7, SEEK_SET), 0);
    QzPtr<QzStream> s = qzCreateFileStreamFromHandle(f, 0);
    EXPECT_EQ(s->tell(), 7u);
    EXPECT_EQ(s->getStat(nullptr), 0x0018u);
    unsigned char b = 0;
    ASSERT_EQ(s->read(&b, 1), 1u);
    // The first pattern bytes equal their offsets, so the value 7 shows that the read began at 7.
    EXPECT_EQ(b, 7u);
    EXPECT_FALSE(s->clone()) << "nothing to open again without a name";

    QzStat record;
    s->getStat(&record);
    // Only the attributes are marked as filled in: a stream that was given a bare FILE has neither
    // a name nor a size to report.
    EXPECT_EQ(record.getUsageMask(), QzStatMask::Attributes);
    // The upper half, 0x81A4, is octal 100644: a regular file with mode 0644.
    EXPECT_EQ(record.getAttributes(), 0x81A40080u);
    EXPECT_TRUE(record.getName().isEmpty());
    s->close();  // closes f
}

TEST_F(FileStreamTest, WhatIsWrittenThroughAFileOfTheCallerReachesTheFile) {
    std::string const p = dir.path("caller.bin");
    FILE* const f = fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    QzPtr<QzStream> s = qzCreateFileStreamFromHandle(f, Qz_FILE_KEEP_OPEN);
    put(s.get(), "abc");
    // The file is read by its path while the stream is still open, so the bytes must have left the
    // FILE's buffer by now.
    s->flush();
    EXPECT_EQ(readFile(p), "abc");
    put(s.get(), "de");
    s->close();
    EXPECT_EQ(readFile(p), "abcde") << "close hands on what the stream wrote";
    // The FILE is still the caller's to use and close.
    EXPECT_EQ(fputs("f", f), 1);
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(readFile(p), "abcdef");
}

TEST_F(FileStreamTest, ADescriptorBecomesAStreamThatCannotSeek) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    QzPtr<QzStream> s = qzCreateFileStreamFromDescriptor(fds[1], 0, 0, 0, "w");
    EXPECT_EQ(s->getStat(nullptr), 0x0000u);
    put(s.get(), "piped");
    // The step by 0 only tells the position, here the 5 bytes written. Any real move is refused
    // with 206.
    EXPECT_EQ(s->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 5u);
    EXPECT_THAT([&] { s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); }, throwsCode(206));
    s->close();
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1) << "the stream owned the descriptor";
    char buf[16];
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), 5);
    // A pipe reports its end only when no descriptor for writing is left, so the 0 also shows that
    // the close went through.
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), 0);
    ::close(fds[0]);
}

// Streams for files just made, one after another (each takes the buffer the
// last one left): small and large writes all reach their own file, and the
// stream owns the descriptor.
TEST_F(FileStreamTest, StreamsOverNewFilesWriteEachFileWhole) {
    struct Case {
        char const* name;
        size_t size;
        uint32_t piece;  // bytes per write
    };
    Case const cases[] = {
        {.name = "empty", .size = 0, .piece = 1},
        {.name = "small", .size = 57, .piece = 57},
        {.name = "bytes", .size = 300, .piece = 1},
        {.name = "block", .size = 4096, .piece = 4096},
        {.name = "pieces", .size = 10000, .piece = 333},
        {.name = "large", .size = 70000, .piece = 70000},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const p = dir.path(c.name);
        QzFileDescriptor fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        // The number is noted before the hand-over, since fd is empty afterwards and the test
        // still has to ask the system about it.
        int const number = fd.get();
        QzPtr<QzStream> s = FileStream::createForNewFile(fd);
        EXPECT_FALSE(fd) << "the stream took the descriptor";
        std::string const data = pattern(c.size);
        // The last piece may be shorter: 10000 bytes in pieces of 333 make 30 whole ones and one
        // of 10. The empty file gets no write at all and must still come out as a file of 0 bytes.
        for (size_t at = 0; at < c.size; at += c.piece)
            put(s.get(), data.substr(at, c.piece));
        EXPECT_EQ(s->tell(), c.size);
        // The file below is a regular one that could seek. The stream refuses all the same, so
        // code that gets such a stream has to write front to back.
        EXPECT_THAT([&] { s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); }, throwsCode(206));
        s->close();
        EXPECT_EQ(fcntl(number, F_GETFD), -1) << "closed with the stream";
        EXPECT_EQ(readFile(p), data);
    }
    QzFileDescriptor none;
    EXPECT_THAT([&] { FileStream::createForNewFile(none); }, throwsCode(104));
}

TEST_F(FileStreamTest, ADescriptorKeptOpenStaysOpenAndGetsTheBytes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    QzPtr<QzStream> s = qzCreateFileStreamFromDescriptor(fds[1], Qz_FILE_KEEP_OPEN, 0, 0, "w");
    put(s.get(), "kept");
    s->close();
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1);
    // The writing end is still open, so a blocking read would hang if the bytes were not there;
    // without blocking it fails and the test goes on.
    ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    char buf[16];
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), 4);
    ::close(fds[1]);
    ::close(fds[0]);
}

TEST_F(FileStreamTest, ADescriptorOfABlockKindBecomesABlockStream) {
    for (uint16_t keep : {uint16_t{0}, Qz_FILE_KEEP_OPEN}) {
        SCOPED_TRACE(keep ? "kept open" : "owned");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // first is the block size, second the time-out.
        QzPtr<QzStream> s =
            qzCreateFileStreamFromDescriptor(fds[1], Qz_FILE_BLOCK_STREAM | keep, 8, 5, nullptr);
        EXPECT_NE(s->getInterface(QzIid::BlockStreamClass), nullptr);
        put(s.get(), "abc");
        s->close();
        // The descriptor stays open exactly when the flag asked for it. That also decides whether
        // the test closes it below or leaves it to the stream.
        EXPECT_EQ(fcntl(fds[1], F_GETFD) != -1, keep != 0);
        ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
        char buf[16];
        EXPECT_EQ(::read(fds[0], buf, sizeof buf), 8) << "the last block is padded";
        if (keep) ::close(fds[1]);
        ::close(fds[0]);
    }
}

TEST_F(FileStreamTest, ADescriptorOfASelectKindWaitsAtMostTheTimeOut) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    QzPtr<QzStream> s =
        qzCreateFileStreamFromDescriptor(fds[0], Qz_FILE_SELECT_STREAM, 999, 1, nullptr);
    EXPECT_NE(s->getInterface(QzIid::SelectStreamClass), nullptr);
    char buf[4];
    // Nothing comes down the pipe: the read gives up after one second.
    QzFileException const e = fileErrorOf([&] { s->read(buf, sizeof buf); }, NoThrow::Fails);
    EXPECT_EQ(e.code, 323u);
    s->close();
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1) << "the stream owned the descriptor";
    ::close(fds[1]);
}

// A FILE that read ahead (a prompt's key looked at) and a pipe behind it:
// the FILE's bytes come first, then the pipe's as its writer sends them,
// and a read gives a short count only at the end, as fread does.
TEST_F(FileStreamTest, AStreamThatCannotSeekReadsTheReadAheadThenThePipeToTheEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "abcdefgh", 8), 8);
    FILE* const f = fdopen(fds[0], "r");
    ASSERT_NE(f, nullptr);
    // Getting one character pulls all 8 bytes waiting in the pipe into the FILE's buffer, and
    // putting it back leaves the FILE at "a" again. "ijk" is written only after this, so it stays
    // in the pipe and the read must join the two.
    ASSERT_EQ(std::ungetc(std::getc(f), f), 'a');
    ASSERT_TRUE(qzFileHoldsReadAhead(f));
    ASSERT_EQ(::write(fds[1], "ijk", 3), 3);
    QzPtr<QzStream> s = qzCreateFileStreamFromHandle(f, Qz_FILE_NO_SEEK);
    // The pieces come from another thread, so the read may have to wait for them. 8 + 3 + 2 + 3
    // bytes make the 16 asked for, and the 5 of "qrstu" are left for the next read.
    std::thread writer([&] {
        for (char const* piece : {"lm", "nop", "qrstu"})
            EXPECT_GT(::write(fds[1], piece, std::strlen(piece)), 0);
        ::close(fds[1]);
    });
    char buf[32] = {};
    EXPECT_EQ(s->read(buf, 16), 16u);
    EXPECT_EQ(std::string(buf, 16), "abcdefghijklmnop");
    EXPECT_EQ(s->getStat(nullptr) & Qz_STREAM_END, 0u);
    // Once the writer is done its end of the pipe is closed. The next read asks for 32 bytes and
    // gets 5, and being short it has to set the end bit.
    writer.join();
    EXPECT_EQ(s->read(buf, sizeof buf), 5u);
    EXPECT_EQ(std::string(buf, 5), "qrstu");
    EXPECT_NE(s->getStat(nullptr) & Qz_STREAM_END, 0u);
    EXPECT_EQ(s->read(buf, sizeof buf), 0u);
    EXPECT_EQ(s->tell(), 21u);
}

// Set by the signal handler or by a test's main thread and read by the thread at work on the
// stream, hence atomic. Each case has to clear it first, or its stream would stop at once on the
// ask of the case before.
std::atomic<bool> g_stopAsked{false};

// What a pipe's reader gets until its end or limit bytes.
std::string readAll(int fd, size_t limit) {
    std::string bytes;
    char buf[8192];
    // The limit matters while the writing end is open: one read beyond the bytes known to be there
    // would wait for ever. An error ends the loop just as the end of the pipe does.
    while (bytes.size() < limit) {
        ssize_t const got = ::read(fd, buf, std::min(sizeof buf, limit - bytes.size()));
        if (got <= 0) break;
        bytes.append(buf, static_cast<size_t>(got));
    }
    return bytes;
}

void askToStop(int) {
    // Storing to the flag is all a handler may do here: it can run in the middle of a stream call,
    // where locks or memory work would not be allowed.
    g_stopAsked = true;
}

// For the length of a test: SIGUSR1 asks the program to stop, as the
// interrupt handler does, and the streams' interrupt check reads that ask.
class StopOnSignal {
  public:
    StopOnSignal() {
        // The structure starts out zeroed, so SA_RESTART is not set: a signal makes a blocked read
        // or write return with EINTR, and the stream gets the chance to look at the interrupt
        // check.
        struct sigaction action {};
        action.sa_handler = askToStop;
        sigemptyset(&action.sa_mask);
        installed = sigaction(SIGUSR1, &action, &saved) == 0;
        previous = qzSetInterruptCheck([] { return g_stopAsked.load(); });
    }
    ~StopOnSignal() {
        // The check goes back first, then the signal's action, and that only if it was replaced;
        // otherwise saved would hold nothing worth restoring.
        qzSetInterruptCheck(previous);
        if (installed) sigaction(SIGUSR1, &saved, nullptr);
    }
    StopOnSignal(StopOnSignal const&) = delete;
    StopOnSignal& operator=(StopOnSignal const&) = delete;
    bool installed = false;

  private:
    struct sigaction saved {};
    QzInterruptCheck previous = nullptr;
};

// A reader of a pipe whose writer holds it open and silent ends with 4 once
// the program is asked to stop, whether the signal reaches another thread
// (the reader blocks them, as the library's helper threads do) or the
// reader itself, and whether it has taken bytes already or not.
TEST_F(FileStreamTest, AReadOfAPipeHeldOpenEndsOnTheInterrupt) {
    struct Case {
        char const* name;
        char const* fed;        // in the pipe before the read
        bool signalsTheReader;  // else another thread sets the flag
    } const cases[] = {
        {.name = "nothing sent, asked from another thread", .fed = "", .signalsTheReader = false},
        {.name = "bytes taken, asked from another thread", .fed = "abc", .signalsTheReader = false},
        {.name = "nothing sent, the reader signalled", .fed = "", .signalsTheReader = true},
        {.name = "bytes taken, the reader signalled", .fed = "abc", .signalsTheReader = true},
    };
    StopOnSignal const stop;
    ASSERT_TRUE(stop.installed);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        g_stopAsked = false;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // An empty string makes this a write of 0 bytes, which gives 0 and leaves the pipe empty,
        // so one line serves all four cases.
        ASSERT_EQ(::write(fds[1], c.fed, std::strlen(c.fed)),
                  static_cast<ssize_t>(std::strlen(c.fed)));
        QzPtr<QzStream> s = qzCreateFileStreamFromDescriptor(fds[0], 0, 0, 0, "r");
        std::atomic<bool> reading{false};
        std::promise<uint32_t> code;
        std::future<uint32_t> ended = code.get_future();
        std::thread reader([&] {
            // With the signals blocked nothing wakes this thread from a system call: it has to
            // notice the flag by itself. In the other cases the signal must be able to reach it,
            // so they stay open.
            if (!c.signalsTheReader) qzBlockAsyncSignals();
            char buf[64];
            // Raised just before the read, so the main thread may still ask a moment too early.
            // The repeated signals and the lasting flag make up for that.
            reading = true;
            try {
                s->read(buf, sizeof buf);
                // 0 stands for a read that came back without an exception. The promise is filled
                // on both paths, since a thread that left it empty would make the wait below run
                // to its deadline.
                code.set_value(0);
            } catch (QzException const& e) {
                code.set_value(e.code);
            }
        });
        while (!reading)
            std::this_thread::yield();
        if (!c.signalsTheReader) g_stopAsked = true;
        // Only the writer's close ends a read that missed the interrupt. The
        // reader is signalled again until its read ends: a sanitizer's
        // runtime may hold back a signal that comes outside a system call.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool stopped = false;
        while (!stopped && std::chrono::steady_clock::now() < deadline) {
            // The thread has not been joined yet, so its handle stays valid even if its read ended
            // a moment ago. The wait of 20 ms below also spaces the signals.
            if (c.signalsTheReader) pthread_kill(reader.native_handle(), SIGUSR1);
            stopped = ended.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
        }
        ::close(fds[1]);
        // The writing end was closed first, so a reader that missed the interrupt meets the end of
        // the pipe and the join cannot hang.
        reader.join();
        EXPECT_TRUE(stopped);
        // The answer is 4 even where "abc" was read already: an interrupted read throws and does
        // not hand back a short count.
        EXPECT_EQ(ended.get(), 4u);
    }
}

// Writes of every size to a pipe, between bytes the FILE held already and
// bytes another user writes to it in the middle, reach the reader whole and
// in the order written.
TEST_F(FileStreamTest, WritesToAPipeArriveWholeAndInOrder) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* const f = fdopen(fds[1], "w");
    ASSERT_NE(f, nullptr);
    std::string received;
    // The reader has to run alongside, because the bytes are more than a pipe holds and the writes
    // would wait for ever. The received string belongs to this thread until the join.
    std::thread reader([&] {
        char buf[8192];
        for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;)
            received.append(buf, static_cast<size_t>(got));
    });
    std::string expected = "held before";
    // These 11 bytes sit in the FILE's buffer before the stream exists, so its first write has to
    // come out behind them.
    std::fputs(expected.c_str(), f);
    QzPtr<QzStream> s = qzCreateFileStreamFromHandle(f, Qz_FILE_KEEP_OPEN);
    uint64_t written = 0;
    unsigned seed = 1;
    // The sizes lie just below, on and above 4096 and, with 70000 and 131077, above the usual
    // capacity of a pipe. Small ones in between leave the buffer partly full before a large write.
    for (size_t size : {size_t{1}, size_t{37}, size_t{4095}, size_t{4096}, size_t{4097},
                        size_t{70000}, size_t{3}, size_t{2 * 65536 + 5}, size_t{4000}}) {
        // A seed of its own makes each piece differ from the others, so pieces that changed places
        // would show.
        std::string const piece = pattern(size, seed++);
        EXPECT_EQ(s->write(piece.data(), static_cast<uint32_t>(size)), size);
        expected += piece;
        written += size;
        // The other user writes right after a write of 3 bytes and with no flush between. The
        // order holds only if those bytes are in the FILE or already past it, not in a buffer the
        // FILE knows nothing of.
        if (size == 3) {
            std::fputs("|another user|", f);
            expected += "|another user|";
        }
    }
    s->flush();
    // The position counts the 217406 bytes written through the stream and leaves out the 25 that
    // others put into the FILE.
    EXPECT_EQ(s->tell(), written);
    s->close();
    // The stream left the FILE open, so this closes the pipe's writing end. Only then does the
    // reader's loop end, so the join has to come after it.
    std::fclose(f);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received.size(), expected.size());
    // Compared as a plain truth, so that a failure does not print two strings of over 200000
    // bytes.
    EXPECT_TRUE(received == expected);
}

// A writer to a pipe whose reader keeps it open but reads no more ends with
// 4 once the program is asked to stop, whether the signal reaches another
// thread or the writer itself, with large writes and with small ones that
// gather in the FILE's buffer; what the FILE held then is dropped, not
// written by the close that follows.
TEST_F(FileStreamTest, AWriteToAPipeNobodyReadsEndsOnTheInterrupt) {
    struct Case {
        char const* name;
        uint32_t piece;                 // bytes of each write
        bool signalsTheWriter = false;  // else another thread sets the flag
    } const cases[] = {
        {.name = "large writes, asked from another thread", .piece = 1u << 20},
        {.name = "small writes, asked from another thread", .piece = 1000},
        {.name = "small writes, the writer signalled", .piece = 1000, .signalsTheWriter = true},
    };
    StopOnSignal const stop;
    ASSERT_TRUE(stop.installed);
    // A run that missed the interrupt is ended by closing the reader's end.
    struct sigaction ignore {};
    // Without this, the write of a run that has to be ended that way would raise SIGPIPE and kill
    // the whole test program; ignored, it becomes an ordinary write error.
    ignore.sa_handler = SIG_IGN;
    struct sigaction savedPipe {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &savedPipe), 0);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        g_stopAsked = false;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Asked of the system rather than assumed, since the capacity of a pipe can differ from
        // one machine to another.
        int const capacity = fcntl(fds[0], F_GETPIPE_SZ);
        FILE* const f = fdopen(fds[1], "w");
        ASSERT_NE(f, nullptr);
        QzPtr<QzStream> s = qzCreateFileStreamFromHandle(f, Qz_FILE_KEEP_OPEN);
        std::string const block = pattern(c.piece);
        std::promise<uint32_t> code;
        std::future<uint32_t> ended = code.get_future();
        std::thread writer([&] {
            if (!c.signalsTheWriter) qzBlockAsyncSignals();
            try {
                // There is no other way out than an exception, so the promise is filled by the
                // interrupt or by a write error.
                for (;;)
                    s->write(block.data(), c.piece);
            } catch (QzException const& e) {
                code.set_value(e.code);
            }
        });
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The moment: the pipe more than half full and no longer filling,
        // the writer waiting for its reader.
        int held = 0;
        for (int last = -1; std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (ioctl(fds[0], FIONREAD, &held) != 0) held = -1;
            // Two equal counts 100 ms apart mean that the writer is stuck. Half the capacity is
            // enough, because a pipe takes its bytes page by page and can be full with fewer bytes
            // than its capacity. A failed query gives -1, which can never pass as settled.
            if (held == last && held > capacity / 2) break;
            last = held;
        }
        EXPECT_GT(held, capacity / 2);
        if (!c.signalsTheWriter) g_stopAsked = true;
        bool stopped = false;
        while (!stopped && std::chrono::steady_clock::now() < deadline) {
            if (c.signalsTheWriter) pthread_kill(writer.native_handle(), SIGUSR1);
            stopped = ended.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
        }
        // Closing the reading end makes the stuck write fail, so the join returns. After a proper
        // stop it has to stay open, as the pipe's contents are looked at next.
        if (!stopped) ::close(fds[0]);
        writer.join();
        EXPECT_TRUE(stopped);
        EXPECT_EQ(ended.get(), 4u);
        if (!stopped) continue;
        // Emptied, the pipe would take whatever the FILE still held.
        ASSERT_EQ(ioctl(fds[0], FIONREAD, &held), 0);
        // The limit is exactly what the pipe holds, since the FILE still has the writing end open
        // and one more read would block.
        EXPECT_EQ(readAll(fds[0], static_cast<size_t>(held)).size(), static_cast<size_t>(held));
        EXPECT_NO_THROW(s->close());
        // This gives the FILE its last chance to write what it holds, and it closes the writing
        // end so that the read below meets the end of the pipe and does not wait.
        std::fclose(f);
        EXPECT_EQ(readAll(fds[0], static_cast<size_t>(capacity)), "") << "written after the stop";
        ::close(fds[0]);
    }
    sigaction(SIGPIPE, &savedPipe, nullptr);
}

TEST_F(FileStreamTest, ADescriptorOrModeThatGivesNoFileIs104) {
    EXPECT_THAT([] { qzCreateFileStreamFromDescriptor(-1, 0, 0, 0, "r"); }, throwsCode(104));
    int const fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // A refused descriptor is not taken over, so the test still has to close it.
    EXPECT_THAT([&] { qzCreateFileStreamFromDescriptor(fd, 0, 0, 0, nullptr); }, throwsCode(104));
    ::close(fd);
}

// ---- failures of the system --------------------------------------------------

TEST_F(FileStreamTest, AReadErrorIsThrownNotTakenForTheEnd) {
    ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0700), 0);
    struct Case {
        char const* what;
        // The streams are made inside the loop, one per case, so a failure to open shows under the
        // right case name.
        std::function<QzPtr<QzStream>()> make;
        int error;
        uint32_t code;
    } const cases[] = {
        {"a folder by name", [&] { return openFile(dir.path("folder"), 1, 3); }, EISDIR, 324},
        {"a folder's descriptor",
         [&] {
             // The system lets a folder be opened for reading and fails only at the first read.
             // That is why the error has to come out of the read and not out of the opening.
             FILE* const f = fdopen(open(dir.path("folder").c_str(), O_RDONLY), "r");
             return qzCreateFileStreamFromHandle(f, 0);
         },
         EISDIR, 324},
        // Page 0 is never mapped.
        {"memory that is not there", [] { return openFile("/proc/self/mem", 1, 3); }, EIO, 300},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzPtr<QzStream> s = c.make();
        ASSERT_TRUE(s);
        char buf[16];
        QzFileException const e = fileErrorOf([&] { s->read(buf, sizeof buf); }, NoThrow::Fails);
        EXPECT_EQ(e.getSystemError(), static_cast<unsigned>(c.error));
        EXPECT_EQ(e.code, c.code);
    }
}

TEST_F(FileStreamTest, AFullDiskIsAnErrorOnWriteFlushAndClose) {
    unsigned const enospc = ENOSPC;
    {
        SCOPED_TRACE("a write larger than the FILE's buffer");
        QzPtr<QzStream> s = openFile("/dev/full", 2, 3);
        // 65536 bytes do not fit the FILE's buffer, so the device is reached within the write
        // itself and the error appears there.
        std::string const big = pattern(1 << 16);
        QzFileException const e = fileErrorOf(
            [&] { s->write(big.data(), static_cast<uint32_t>(big.size())); }, NoThrow::Fails);
        EXPECT_EQ(e.code, 310u);
        EXPECT_EQ(e.getSystemError(), enospc);
        EXPECT_EQ(narrow(e.getFileName()), "/dev/full");
    }
    {
        SCOPED_TRACE("a flush of a small write");
        QzPtr<QzStream> s = openFile("/dev/full", 2, 3);
        // The small write only fills the buffer and succeeds. The device refuses at the flush, and
        // the exception must still carry the file's name and errno.
        put(s.get(), "lost");
        QzFileException const e = fileErrorOf([&] { s->flush(); }, NoThrow::Fails);
        EXPECT_EQ(e.code, 310u);
        EXPECT_EQ(e.getSystemError(), enospc);
        EXPECT_EQ(narrow(e.getFileName()), "/dev/full");
    }
    {
        SCOPED_TRACE("a close after a small write");
        QzPtr<QzStream> s = openFile("/dev/full", 2, 3);
        put(s.get(), "lost");
        QzFileException const e = fileErrorOf([&] { s->close(); }, NoThrow::Fails);
        EXPECT_EQ(e.code, 310u);
        EXPECT_EQ(e.getSystemError(), enospc);
        EXPECT_EQ(narrow(e.getFileName()), "/dev/full");
        // The failed close still closes: the stream is no longer open, and a second close has
        // nothing left to report.
        EXPECT_FALSE(s->isOpen());
        EXPECT_NO_THROW(s->close());
    }
    {
        SCOPED_TRACE("a close of a stream around a kept FILE");
        FILE* const f = fopen("/dev/full", "w");
        ASSERT_NE(f, nullptr);
        QzPtr<QzStream> s = qzCreateFileStreamFromHandle(f, Qz_FILE_KEEP_OPEN);
        // The stream does not close this FILE, but its close still pushes out the buffered bytes,
        // and so it is there that the full device shows.
        put(s.get(), "lost");
        QzFileException const e = fileErrorOf([&] { s->close(); }, NoThrow::Fails);
        EXPECT_EQ(e.getSystemError(), enospc);
        fclose(f);
    }
}

TEST_F(FileStreamTest, AShortWriteIsAnErrorAndCountsOnlyWhatWentOut) {
    std::string const p = dir.path("limited.bin");
    QzPtr<QzStream> s = openFile(p, 2, 2);
    std::string const big = pattern(20000);
    // Made outside the block and filled inside it, so that the limit is lifted again before the
    // checks run.
    QzFileException e(0, nullptr, 0);
    {
        FileSizeLimit limit(1000);
        e = fileErrorOf([&] { s->write(big.data(), static_cast<uint32_t>(big.size())); },
                        NoThrow::Fails);
    }
    EXPECT_EQ(e.code, 318u);
    EXPECT_EQ(e.getSystemError(), static_cast<unsigned>(EFBIG));
    EXPECT_EQ(narrow(e.getFileName()), p);
    // Of the 20000 bytes the first 1000 went out before the limit stopped the write. The position
    // says 1000, as the file's size does, and neither 0 nor the count asked for.
    EXPECT_EQ(s->tell(), 1000u);
    EXPECT_EQ(std::filesystem::file_size(p), 1000u);
}

TEST_F(FileStreamTest, CopyToMovesAFileIntoAnother) {
    std::string const from = makeFile("from.bin", 70000);
    QzPtr<QzStream> source = openFile(from, 1, 3);
    QzPtr<QzStream> target = openFile(dir.path("to.bin"), 2, 2);
    uint64_t got = 0, written = 0;
    // The largest count means up to the source's end; both totals report what was really moved.
    source->copyTo(target.get(), ~uint64_t{0}, &got, &written);
    EXPECT_EQ(got, 70000u);
    EXPECT_EQ(written, 70000u);
    // The target is closed first, as the last bytes may still be in its buffer when the copy
    // returns.
    target->close();
    EXPECT_EQ(readFile(dir.path("to.bin")), pattern(70000));
}

}  // namespace
