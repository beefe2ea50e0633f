// TempBufferStream below and above its memory limit, in a folder of the
// test's own: the move to the temporary file (also from the middle of the
// data, also when it fails), seeks in memory, reuse after close, and the
// temporary file behind interface number 139, which has no name in the
// folder while it lives.
#include "foundation/fs/TempBufferStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/fs/FileStream.h"
#include "foundation/streams/MemoryStream.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ScopedSettings.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestText.h"

namespace {

using testsupport::FileSizeLimit;
using testsupport::pattern;
using testsupport::put;
using testsupport::readAll;
using testsupport::ScopedEnv;
using testsupport::ScopedUmask;
using testsupport::TempFolder;
using testsupport::throwsCode;
using testsupport::widen;

// Null until the stream has a temporary file, so the tests use it to tell whether the move has
// happened. The address is also compared before and after close() to see that the same file object
// was kept. After close() it stays non-null while new data is held in memory again, so there it no
// longer tells where the data lives.
void* fileOf(QzStream* s) {
    return s->getInterface(QzIid::FileStreamClass);
}

class TempBufferStreamTest : public testing::Test {
  protected:
    QzPtr<QzStream> make(uint32_t limit) { return TempBufferStream::create(folder(), limit); }
    // The text is kept in a member because c_str() of a temporary would dangle as soon as this
    // returns. Each call assigns wide again, so use the pointer at once and don't hold it over
    // another call.
    wchar_t const* folder() {
        wide = widen(dir.root);
        return wide.c_str();
    }
    // The status of the temporary file behind s, through its descriptor:
    // the folder no longer names it.
    static struct stat spillStatus(QzStream* s) {
        // Zeroed first, so that without a file the caller gets defined values on top of the failed
        // expectation.
        struct stat st {};
        auto* const file = qzQuery<FileStream>(s);
        EXPECT_NE(file, nullptr);
        if (file) {
            EXPECT_EQ(::fstat(file->descriptor(), &st), 0);
        }
        return st;
    }
    // What the temporary file behind s holds (s flushed).
    static std::string spillBytes(QzStream* s) {
        // pread takes its own offset and leaves the descriptor's position alone, so looking at the
        // file does not disturb the stream that shares the descriptor. Bytes still in the stream's
        // buffer would be missed, hence the flush before the call. A read error ends the loop like
        // the end of the file does and shows up as content that is too short.
        auto* const file = qzQuery<FileStream>(s);
        if (!file) return {};
        std::string out;
        char block[4096];
        for (off_t at = 0;;) {
            ssize_t const n = ::pread(file->descriptor(), block, sizeof block, at);
            if (n <= 0) return out;
            out.append(block, static_cast<size_t>(n));
            at += n;
        }
    }

    TempFolder dir{"qztbuf-"};
    std::wstring wide;
};

TEST_F(TempBufferStreamTest, StaysInMemoryUpToTheLimitThenMovesToAPrivateFile) {
    // With no mask bits set, the mode 0600 checked below must come from the way the file is
    // created and not from the umask of whoever runs the test.
    ScopedUmask noMask(0);
    QzPtr<QzStream> s = make(1000);
    EXPECT_FALSE(s->isOpen());
    // One byte more than the limit. The writes of 600 and 400 fill the 1000 bytes exactly and must
    // stay in memory; the last single byte is the one that forces the move.
    std::string const data = pattern(1001);
    put(s.get(), data.substr(0, 600));
    put(s.get(), data.substr(600, 400));
    EXPECT_EQ(s->tell(), 1000u);
    EXPECT_TRUE(s->isOpen());
    EXPECT_EQ(fileOf(s.get()), nullptr);
    EXPECT_TRUE(dir.entries().empty()) << "nothing touched the disk";

    put(s.get(), data.substr(1000));
    EXPECT_EQ(s->tell(), 1001u);
    ASSERT_NE(fileOf(s.get()), nullptr);
    struct stat const st = spillStatus(s.get());
    // The mask 07777 drops the file type and keeps the permission bits with setuid, setgid and
    // sticky, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u) << "used through its descriptor alone";
    EXPECT_TRUE(dir.entries().empty()) << "a killed run leaves nothing here";

    // The content is checked twice: through the stream, which may answer from its buffer, and
    // after a flush through the descriptor, which shows what really reached the file.
    EXPECT_EQ(readAll(s.get()), data);
    s->flush();
    EXPECT_EQ(spillBytes(s.get()), data);
}

TEST_F(TempBufferStreamTest, OneWriteLargerThanTheLimitGoesStraightToTheFile) {
    QzPtr<QzStream> s = make(100);
    std::string const data = pattern(5000);
    put(s.get(), data);
    EXPECT_EQ(s->tell(), 5000u);
    EXPECT_EQ(readAll(s.get()), data);
}

TEST_F(TempBufferStreamTest, AMoveFromTheMiddleOfTheDataKeepsAllThatWasHeld) {
    // A case overflows only if seekTo + second is above the limit: 400 + 700 = 1100, 100 + 950 =
    // 1050, and 1001 in the other three, the smallest overflow there is. Keep that sum in mind
    // when adding a case, or the file check below fails.
    struct Case {
        uint32_t limit;
        size_t first;   // bytes written in memory
        size_t seekTo;  // position when the overflowing write comes
        size_t second;  // the overflowing write
    } const cases[] = {
        {1000, 1000, 400, 700}, {1000, 800, 100, 950}, {1000, 1000, 0, 1001},
        {1000, 1000, 999, 2},   {1000, 1000, 1000, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "held " << c.first << ", at " << c.seekTo << ", then " << c.second);
        QzPtr<QzStream> s = make(c.limit);
        std::string expected = pattern(c.first);
        put(s.get(), expected);
        s->seek(static_cast<int64_t>(c.seekTo), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        std::string const more = pattern(c.second, 77);
        put(s.get(), more);
        ASSERT_NE(fileOf(s.get()), nullptr) << "the write overflowed";
        EXPECT_EQ(s->tell(), c.seekTo + c.second);
        // The overflowing write runs past the end of the held bytes in each case, so nothing held
        // behind seekTo survives and the whole tail can be replaced. For the first case that
        // leaves 400 old bytes and 700 new ones, 1100 in all.
        expected.replace(c.seekTo, std::string::npos, more);
        EXPECT_EQ(readAll(s.get()), expected);
    }
}

TEST_F(TempBufferStreamTest, AFailedMoveLeavesEverythingInMemoryAndIsTriedAgain) {
    QzPtr<QzStream> s = make(1000);
    std::string const held = pattern(1000);
    std::string const more = pattern(700, 33);
    put(s.get(), held);
    s->seek(400, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);

    // The exception is caught by hand because its code and system error are checked too. Without
    // this flag a write that did not throw would pass unnoticed.
    bool threw = false;
    {
        // The move has to bring 1000 held bytes into the file, so a limit of 100 stops it part
        // way. The inner block lifts the limit again before the second attempt.
        FileSizeLimit limit(100);
        try {
            s->write(more.data(), static_cast<uint32_t>(more.size()));
        } catch (QzFileException const& e) {
            threw = true;
            EXPECT_EQ(e.code, 318u);
            EXPECT_EQ(e.getSystemError(), static_cast<unsigned>(EFBIG));
        }
    }
    ASSERT_TRUE(threw);
    // The position is where it was before the write: the failed call counts for nothing, not even
    // in part.
    EXPECT_EQ(s->tell(), 400u);
    EXPECT_EQ(fileOf(s.get()), nullptr);
    EXPECT_TRUE(dir.entries().empty()) << "the half-written file is gone";
    EXPECT_EQ(readAll(s.get()), held);

    // Reading everything back may have moved the position, so it is set to 400 again to repeat the
    // very write that failed. It ends at 400 + 700 = 1100.
    s->seek(400, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    put(s.get(), more);
    EXPECT_EQ(s->tell(), 1100u);
    EXPECT_EQ(readAll(s.get()), held.substr(0, 400) + more);
}

TEST_F(TempBufferStreamTest, AFileThatFillsUpAfterTheMoveReportsIt) {
    QzPtr<QzStream> s = make(1000);
    put(s.get(), pattern(1000));
    // Set after the first 1000 bytes are in memory. A file of 1050 bytes has room for those, so
    // the move can succeed, but not for the 1700 bytes that the stream then holds.
    FileSizeLimit limit(1050);
    std::string const more = pattern(700, 5);
    // The bytes may wait in the file's buffer; by the flush at the latest
    // they must fail.
    EXPECT_THROW(
        {
            s->write(more.data(), static_cast<uint32_t>(more.size()));
            s->flush();
        },
        QzFileException);
}

TEST_F(TempBufferStreamTest, SeeksInMemoryStayWithinTheData) {
    QzPtr<QzStream> s = make(1000);
    put(s.get(), pattern(500));
    EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
    char buf[1000];
    // Asking for more than there is gives a short count and then 0, not an exception.
    EXPECT_EQ(s->read(buf, 1000), 500u);
    EXPECT_EQ(s->read(buf, 1000), 0u);
    EXPECT_EQ(s->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT), 500u);
    EXPECT_EQ(s->seek(-500, Qz_SEEK_END, Qz_SEGMENT_CURRENT), 0u);
    EXPECT_EQ(s->seek(600, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 500u) << "stops at the size";
    // The segment number 9 changes nothing: the position was cut to 500 just before, and 100 back
    // from there is 400.
    EXPECT_EQ(s->seek(-100, Qz_SEEK_CURRENT, 9), 400u);

    // The cases measured from the current position count on it being 0: 600 from here is then past
    // the 500 bytes, and -1 is before the start.
    s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    struct Case {
        char const* what;
        int64_t offset;
        Qz_SEEK_DIR origin;
    } const refused[] = {
        {"past the end from the end", 1, Qz_SEEK_END},
        {"before the start from the end", -501, Qz_SEEK_END},
        {"past the end from here", 600, Qz_SEEK_CURRENT},
        {"before the start from here", -1, Qz_SEEK_CURRENT},
        {"far past the end from here", INT64_MAX, Qz_SEEK_CURRENT},
        {"far before the start from here", INT64_MIN, Qz_SEEK_CURRENT},
        {"negative from the beginning", -1, Qz_SEEK_BEGIN},
        {"an unknown origin", 0, static_cast<Qz_SEEK_DIR>(3)},
    };
    // A seek that is refused must leave the position alone, and the check for 0 after each one
    // also keeps the next case starting from the same place. Only an offset from the beginning is
    // cut to the size, as above; the other origins refuse to go past the end.
    for (Case const& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT([&] { s->seek(c.offset, c.origin, Qz_SEGMENT_CURRENT); }, throwsCode(206));
        EXPECT_EQ(s->tell(), 0u);
    }
}

TEST_F(TempBufferStreamTest, RewritingInsideTheDataKeepsItsSize) {
    QzPtr<QzStream> s = make(1000);
    std::string expected = pattern(500);
    put(s.get(), expected);
    s->seek(100, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    std::string const patch = pattern(50, 9);
    put(s.get(), patch);
    // Bytes 100 to 149 are exchanged in place, so the size stays 500 and does not grow to 550.
    expected.replace(100, 50, patch);
    EXPECT_EQ(readAll(s.get()), expected);
    QzStat st;
    EXPECT_EQ(s->getStat(&st), 0u);
    EXPECT_EQ(st.getSize(), 500u);
}

TEST_F(TempBufferStreamTest, CloseEmptiesTheStreamAndKeepsBlockAndFileForReuse) {
    // With a limit of 100, the first 150 bytes go to the file, the 50 after close() fit in memory,
    // and 70 more make 120 and overflow a second time.
    QzPtr<QzStream> s = make(100);
    put(s.get(), pattern(150));
    void* const firstFile = fileOf(s.get());
    ASSERT_NE(firstFile, nullptr);
    // Compared again after the second overflow: the same file object could have opened another
    // file, and only the inode would show it.
    ino_t const inode = spillStatus(s.get()).st_ino;

    s->close();
    EXPECT_EQ(s->tell(), 0u);
    char buf[10];
    EXPECT_EQ(s->read(buf, 10), 0u);
    // A stream that was closed after use still reports itself open, unlike a fresh one before its
    // first write.
    EXPECT_TRUE(s->isOpen());
    EXPECT_EQ(fileOf(s.get()), firstFile) << "emptied, not closed";
    EXPECT_EQ(spillStatus(s.get()).st_size, 0);

    put(s.get(), pattern(50, 1));
    EXPECT_EQ(spillStatus(s.get()).st_size, 0) << "back in memory";
    EXPECT_EQ(readAll(s.get()), pattern(50, 1));

    // The second overflow writes the same file again from its start.
    s->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
    put(s.get(), pattern(70, 2));
    EXPECT_EQ(fileOf(s.get()), firstFile);
    EXPECT_EQ(spillStatus(s.get()).st_ino, inode);
    std::string const expected = pattern(50, 1) + pattern(70, 2);
    EXPECT_EQ(readAll(s.get()), expected);
    s->flush();
    EXPECT_EQ(spillBytes(s.get()), expected);
}

TEST_F(TempBufferStreamTest, HasNoStateBitsNoSizeOfItsOwnAndNoClone) {
    QzPtr<QzStream> s = make(10);
    // Both passes use the same stream. The first 5 bytes fit the limit of 10, the 50 after them
    // bring it to 55 and cause the move, so the second pass asks the same questions of the file
    // side.
    for (size_t n : {5u, 50u}) {  // in memory, then in the file
        SCOPED_TRACE(n);
        put(s.get(), pattern(n));
        QzStat st;
        EXPECT_EQ(s->getStat(&st), 0u);
        // Still 5 in the second pass, although 55 bytes have been written. After the move this
        // size is not the length of the data, so callers must not use it as such.
        EXPECT_EQ(st.getSize(), 5u) << "the bytes that were held in memory";
        EXPECT_FALSE(s->setSize(0));
        EXPECT_FALSE(s->reserve(1, 0));
        EXPECT_FALSE(s->clone());
        EXPECT_EQ(s->getSegment(), 0u);
        EXPECT_EQ(s->getSegmentCount(), 1u);
    }
}

TEST_F(TempBufferStreamTest, InTheFileSeeksStayInTheCurrentSegment) {
    QzPtr<QzStream> s = make(10);
    put(s.get(), pattern(100));
    // Segment 5 is ignored here as well. The byte read next proves where the seek landed: this
    // pattern counts up from 0, so offset 10 holds the value 10.
    EXPECT_EQ(s->seek(10, Qz_SEEK_BEGIN, 5), 10u);
    unsigned char b = 0;
    ASSERT_EQ(s->read(&b, 1), 1u);
    EXPECT_EQ(b, 10u);
}

TEST_F(TempBufferStreamTest, ANullFolderOrOneWithoutRoomForAFile) {
    // A null folder is refused at creation, but a folder that does not exist is noticed only when
    // the data overflows: the stream below is created and takes 5 bytes without complaint.
    EXPECT_THAT([] { TempBufferStream::create(nullptr, 10); }, throwsCode(104));

    std::wstring const missing = widen(dir.path("missing"));
    QzPtr<QzStream> s = TempBufferStream::create(missing.c_str(), 10);
    put(s.get(), "12345");
    {
        // Neither the folder nor the fallback can take a file.
        ScopedEnv tmpdir("TMPDIR", dir.path("missing-too"));
        EXPECT_THROW(s->write(pattern(20).data(), 20), QzFileException);
    }
    // The 5 bytes held before are still there and the position has not moved, so the stream stays
    // usable after neither place could take a file.
    EXPECT_EQ(s->tell(), 5u);
    EXPECT_EQ(fileOf(s.get()), nullptr);
    EXPECT_EQ(readAll(s.get()), "12345");

    // The next overflow tries again; this time the fallback takes the file.
    ScopedEnv tmpdir("TMPDIR", dir.root);
    s->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
    put(s.get(), pattern(20));
    EXPECT_EQ(readAll(s.get()), "12345" + pattern(20));
    EXPECT_NE(fileOf(s.get()), nullptr);
}

TEST_F(TempBufferStreamTest, Number139IsTheTemporaryFileOnceThereIsOne) {
    QzPtr<QzStream> s = make(10);
    EXPECT_EQ(s->getInterface(QzIid::Stream), s.get());
    EXPECT_EQ(s->getInterface(QzIid::FileStreamClass), nullptr);
    put(s.get(), pattern(10));
    // Ten bytes fill the limit exactly and there is still no file; the single byte after them
    // brings it.
    EXPECT_EQ(s->getInterface(QzIid::FileStreamClass), nullptr);
    put(s.get(), pattern(1));

    auto* const file = qzQuery<FileStream>(s);
    ASSERT_NE(file, nullptr);
    // The file is an object of its own, not the stream seen through another type, so calls on it
    // go past the buffering stream.
    EXPECT_NE(static_cast<void*>(file), static_cast<void*>(s.get()));
    // Known by its folder: it has no name of its own.
    QzStat st;
    file->getStat(&st);
    EXPECT_EQ(std::wstring(static_cast<wchar_t const*>(st.getName())), widen(dir.root));
    EXPECT_EQ(s->getInterface(QzIid::ExtraStat), nullptr);
    EXPECT_EQ(s->getInterface(QzIid::FilteredStreamClass), nullptr);
}

TEST_F(TempBufferStreamTest, ALimitOfZeroSendsEveryWriteToTheFile) {
    QzPtr<QzStream> s = make(0);
    char const one = 'x';
    // An empty write does not exceed even a limit of 0 and so creates no file. The first real byte
    // does.
    EXPECT_EQ(s->write(&one, 0), 0u);
    EXPECT_EQ(fileOf(s.get()), nullptr);
    put(s.get(), "x");
    EXPECT_NE(fileOf(s.get()), nullptr);
    EXPECT_EQ(readAll(s.get()), "x");
}

// The space of the nameless file comes back only when its last descriptor
// closes: the stream's own goes with it.
TEST_F(TempBufferStreamTest, TheFileGoesWithTheStream) {
    {
        QzPtr<QzStream> s = make(10);
        put(s.get(), pattern(100));
        // The folder listing is empty while the file lives and after it is gone, so only the count
        // of nameless open files can tell the two apart.
        EXPECT_EQ(testsupport::namelessFilesOpenIn(dir.root).size(), 1u);
        EXPECT_TRUE(dir.entries().empty());
    }
    EXPECT_TRUE(testsupport::namelessFilesOpenIn(dir.root).empty());
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(TempBufferStreamTest, CopyToReadsFromWhereverTheDataLives) {
    for (size_t n : {40u, 400u}) {  // in memory, then in the file
        SCOPED_TRACE(n);
        QzPtr<QzStream> s = make(100);
        put(s.get(), pattern(n));
        // After the write the position is at the end, and copyTo starts from the position, so
        // without this seek there would be nothing to copy.
        s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        std::vector<unsigned char> out(1000);
        QzPtr<QzStream> target = qzCreateMemoryStream(out.data(), 1000);
        uint64_t got = 0, written = 0;
        s->copyTo(target.get(), ~uint64_t{0}, &got, &written);
        EXPECT_EQ(got, n);
        EXPECT_EQ(written, n);
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(n)), pattern(n));
    }
}

// Held in memory, the data goes to the target from where the stream
// stands, no further than count, in blocks of at most 32 KB; a target that
// takes fewer bytes than a block fails the copy with 202 after its totals.
TEST_F(TempBufferStreamTest, CopyToFromMemoryStartsAtThePositionAndStopsAtCount) {
    // read counts what was taken from the stream and written what the target accepted. They differ
    // only in the last case, where a whole block of 32768 is taken and 10 bytes find room.
    struct Case {
        char const* name;
        size_t held;
        int64_t from;
        uint64_t count;
        size_t room;  // of the target
        uint64_t read;
        uint64_t written;
        bool shortWrite;
    } const cases[] = {
        {.name = "from the middle, cut by count",
         .held = 300,
         .from = 100,
         .count = 50,
         .room = 1000,
         .read = 50,
         .written = 50,
         .shortWrite = false},
        {.name = "to the end of the data",
         .held = 300,
         .from = 250,
         .count = ~uint64_t{0},
         .room = 1000,
         .read = 50,
         .written = 50,
         .shortWrite = false},
        {.name = "more than one block",
         .held = 70000,
         .from = 0,
         .count = ~uint64_t{0},
         .room = 70000,
         .read = 70000,
         .written = 70000,
         .shortWrite = false},
        {.name = "a target that fills up",
         .held = 70000,
         .from = 0,
         .count = ~uint64_t{0},
         .room = 10,
         .read = 32768,
         .written = 10,
         .shortWrite = true},
    };
    // The 70000 bytes go over in three blocks: 32768, 32768 and 4464. With room for 10 the copy
    // ends after the first of them.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit lies above the largest case of 70000 bytes, so the data stays in memory and
        // the path under test is not the one through the file.
        QzPtr<QzStream> s = make(100000);
        std::string const data = pattern(c.held);
        put(s.get(), data);
        ASSERT_EQ(fileOf(s.get()), nullptr);
        s->seek(c.from, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        std::vector<unsigned char> out(c.room);
        QzPtr<QzStream> target = qzCreateMemoryStream(out.data(), static_cast<uint32_t>(c.room));
        uint64_t got = 0, written = 0;
        uint32_t code = 0;
        try {
            s->copyTo(target.get(), c.count, &got, &written);
        } catch (QzException const& e) {
            code = e.code;
        }
        // The code stays 0 when nothing is thrown, so one comparison covers both outcomes. The
        // totals checked next must be filled in even when the copy throws.
        EXPECT_EQ(code, c.shortWrite ? QzErr::ShortWrite : 0u);
        EXPECT_EQ(got, c.read);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(c.written)),
                  data.substr(static_cast<size_t>(c.from), c.written));
        // The position moves by the bytes read, not by those written. After the short write it is
        // 32768, so a caller that went on from there would skip 32758 bytes the target never got.
        EXPECT_EQ(s->tell(), static_cast<uint64_t>(c.from) + c.read);
    }
}

}  // namespace
