// The push-back stream over streams that cannot seek: going back over what
// was read, the limit of what it keeps, bytes handed back, and a real pipe.
#include "foundation/streams/PushBackStream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "foundation/fs/FileStream.h"
#include "foundation/object/QzErrors.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/StreamBytes.h"

using testsupport::ByteStream;
using testsupport::codeOf;
using testsupport::readRest;

namespace {

// Each byte depends on its offset in two ways, so text read from a wrong place rarely matches. The
// step of 131 alone would repeat after 256 bytes; adding i / 251 shifts it, so byte 0 is 0 while
// byte 256 is 1 (256 * 131 leaves 0 in the low byte, plus 256 / 251).
std::string pattern(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return out;
}

// Loops because one read may return fewer bytes than asked. A return of 0 ends the loop, and the
// string is then cut to what arrived, so an early end shows up as a failed comparison and not as
// trailing NULs or an endless loop.
std::string readExactly(QzStream* s, uint32_t count) {
    std::string out(count, '\0');
    uint32_t done = 0;
    while (done < count) {
        uint32_t const n = s->read(out.data() + done, count - done);
        if (n == 0) break;
        done += n;
    }
    out.resize(done);
    return out;
}

struct PushBackFixture : ::testing::Test {
    // Must stay declared before pipe: members are initialised in declaration order, and pipe is
    // created from data. gtest builds a new fixture for each test, so each test starts with an
    // unread source.
    std::string const data = pattern(100000);
    QzPtr<ByteStream> pipe = ByteStream::create(data, false, false);
};

}  // namespace

TEST_F(PushBackFixture, RewindsOverWhatDetectionReadAndThenReadsFromTheFirstByte) {
    QzPtr<PushBackStream> s = PushBackStream::create(pipe.get(), 1 << 20);
    // What detection does: the head, a forward jump, a look near the start.
    EXPECT_EQ(readExactly(s.get(), 2048), data.substr(0, 2048));
    // A forward jump over a source that cannot seek has to consume the 18432 bytes between 2048
    // and 0x5000 (20480). They must be kept as well, since the full read below expects them.
    EXPECT_EQ(s->seek(0x5000, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0x5000u);
    EXPECT_EQ(readExactly(s.get(), 100), data.substr(0x5000, 100));
    EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
    EXPECT_EQ(s->tell(), 0u);
    // Ending the recording after the rewind must not drop what is held: the next read takes the
    // held bytes first and then carries on in the source without a gap.
    s->stopRecording();
    EXPECT_EQ(readRest(s.get()), data);
    EXPECT_EQ(s->read(nullptr, 0), 0u);
}

TEST_F(PushBackFixture, NeverReportsItselfSeekable) {
    QzPtr<PushBackStream> s = PushBackStream::create(pipe.get(), 1 << 20);
    readRest(s.get());
    Qz_STREAM_STATE bits = s->getStat(nullptr);
    EXPECT_EQ(bits & (Qz_STREAM_POSITION | Qz_STREAM_SEEK | Qz_STREAM_WRITE), 0u);
    EXPECT_NE(bits & Qz_STREAM_READ, 0u);
    // Back at the start, held bytes remain: not at the end.
    s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_EQ(s->getStat(nullptr) & Qz_STREAM_END, 0u);
}

TEST_F(PushBackFixture, PassingTheHoldLimitGivesUpGoingBackButLosesNoData) {
    // The first 4000 bytes fit in the limit of 4096. The next 200 bring the total to 4200, which
    // ends the recording, yet that read still returns all it was asked for.
    QzPtr<PushBackStream> s = PushBackStream::create(pipe.get(), 4096);
    EXPECT_EQ(readExactly(s.get(), 4000), data.substr(0, 4000));
    EXPECT_TRUE(s->isRecording());
    EXPECT_EQ(readExactly(s.get(), 200), data.substr(4000, 200));
    EXPECT_FALSE(s->isRecording());
    EXPECT_EQ(codeOf([&] { s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); }),
              QzErr::SeekNotPossible);
    // The refused seek leaves the position where it was, so reading goes on at 4200.
    EXPECT_EQ(s->tell(), 4200u);
    EXPECT_EQ(readRest(s.get()), data.substr(4200));
}

TEST_F(PushBackFixture, HeldBytesAreReadOnceAfterRecordingEnds) {
    QzPtr<PushBackStream> s = PushBackStream::create(pipe.get(), 1 << 20);
    readExactly(s.get(), 3000);
    s->seek(1000, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    s->stopRecording();
    // Still held: going back within them works until they are read.
    EXPECT_EQ(s->seek(-500, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 500u);
    // The read starts at 500 and crosses the border of the held bytes: 2500 come from what was
    // held up to 3000, the last 100 from the source. The position is then 3100, and offset 2000 is
    // gone for good.
    EXPECT_EQ(readExactly(s.get(), 2600), data.substr(500, 2600));
    EXPECT_EQ(codeOf([&] { s->seek(2000, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); }),
              QzErr::SeekNotPossible);
    EXPECT_EQ(readRest(s.get()), data.substr(3100));
}

TEST_F(PushBackFixture, BytesHandedBackAreReadNext) {
    // A limit of 0 means no recording from the start, but pushBack works without it.
    QzPtr<PushBackStream> s = PushBackStream::create(pipe.get(), 0);
    EXPECT_FALSE(s->isRecording());
    std::string const head = readExactly(s.get(), 64);
    // A parser that read ahead gives back the part it did not use.
    s->pushBack(head.data() + 40, 24);
    EXPECT_EQ(s->tell(), 40u);
    // Takes the 24 returned bytes (40 to 63) and 6 new ones, which leaves the source at 70.
    EXPECT_EQ(readExactly(s.get(), 30), data.substr(40, 30));
    // Bytes of its own, more than are held, in front of what follows.
    s->pushBack("abcdefghij", 10);
    EXPECT_EQ(readExactly(s.get(), 14), "abcdefghij" + data.substr(70, 4));
    // The literal has only two bytes, so the size must be refused before anything is copied from
    // it. The read below shows that the refusal changed nothing.
    EXPECT_EQ(codeOf([&] { s->pushBack("x", 1000000); }), QzErr::InvalidArgument);
    EXPECT_EQ(readRest(s.get()), data.substr(74));
}

TEST_F(PushBackFixture, ImpossibleRequestsThrowTheStreamCodes) {
    QzPtr<PushBackStream> s = PushBackStream::create(pipe.get(), 1 << 20);
    readExactly(s.get(), 10);
    struct Case {
        char const* what;
        int64_t offset;
        Qz_SEEK_DIR origin;
        uint32_t segment;
    } const cases[] = {
        {"from the end", 0, Qz_SEEK_END, Qz_SEGMENT_CURRENT},
        {"before the start", -11, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT},
        {"negative from the start", -1, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT},
        {"another segment", 0, Qz_SEEK_BEGIN, 3},
        {"past the end of the data", 200000, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(codeOf([&] { s->seek(c.offset, c.origin, c.segment); }), QzErr::SeekNotPossible);
    }
    // The failed jump past the end kept everything it read: still at 10.
    EXPECT_EQ(s->tell(), 10u);
    EXPECT_EQ(readExactly(s.get(), 10), data.substr(10, 10));

    EXPECT_EQ(codeOf([&] { s->write("x", 1); }), QzErr::WriteOnReadOnly);
    EXPECT_FALSE(s->setSize(0));
    EXPECT_FALSE(s->clone());
    EXPECT_EQ(codeOf([] { PushBackStream::create(nullptr, 1); }), QzErr::InvalidArgument);
    // After close even an empty read throws, whereas on an open stream at its end the same call
    // returns 0.
    s->close();
    EXPECT_EQ(codeOf([&] { s->read(nullptr, 0); }), QzErr::NotOpen);
}

TEST(PushBackStream, ReadsARealPipeFromItsFirstByteAfterLookingAhead) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string const data = pattern(300000);
    // The writer needs its own thread: a pipe buffers a limited amount, so writing 300000 bytes
    // with nobody reading could block for ever. Closing the write end is what lets the reader see
    // the end of the data.
    std::thread writer([&] {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t const n = ::write(fds[1], data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fds[1]);
    });
    QzPtr<QzStream> file = qzCreateFileStreamFromDescriptor(fds[0], 0, 0, 0, "r");
    EXPECT_EQ(file->getStat(nullptr) & (Qz_STREAM_POSITION | Qz_STREAM_SEEK), 0u);
    QzPtr<PushBackStream> s = PushBackStream::create(file.get(), 1 << 20);
    EXPECT_EQ(readExactly(s.get(), 0x9900), data.substr(0, 0x9900));
    s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    s->stopRecording();
    EXPECT_EQ(readRest(s.get()), data);
    // Joined only after the stream was read to its end, because the writer may be blocked until
    // the pipe is drained.
    writer.join();
}
