// MultiStream through a small volume stream over segment files "set.000",
// "set.001", ... in a folder of the test's own: reads, writes and seeks
// across segment boundaries against the plain concatenation of the files,
// reserve, the special segment numbers, state and names, and what happens
// when a segment is missing: the split listener asked for its folder, an
// abort, a refusal, no listener at all.
#include "foundation/fs/MultiStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "foundation/QzArchiveContext.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/SplitListenerDouble.h"
#include "tests/support/TestEnvironment.h"

namespace {

using testing::Field;
using testing::Throws;

// Wants a callable: an exception of another type, or none, fails the match just as a wrong code
// does.
auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

// Widens byte by byte without decoding, which is right for ASCII alone. The paths of these tests
// are meant to be ASCII.
std::wstring W(std::string const& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// A null pointer gives "", so a segment name that was never set can be passed in directly.
std::string narrow(wchar_t const* s) {
    std::string out;
    for (; s && *s; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

// n bytes in which any 251 consecutive ones differ; seed shifts the run.
std::string pattern(size_t n, unsigned seed = 0) {
    // With seeds 1 and 38 two runs start at 1 and 38, so bytes taken from the wrong place show up
    // as different values.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i + seed) % 251);
    return s;
}

// 3 gives ".003". More than three digits simply make it longer, and 16 characters hold any 32-bit
// number.
std::string extension(uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, ".%03u", n);
    return text;
}

class TempFolder {
  public:
    TempFolder() {
        // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X in place, so it
        // needs a string it may write to.
        char const* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qzmulti-XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root = tmpl;
    }
    ~TempFolder() {
        // The overload with an error code does not throw, which matters in a destructor: an
        // exception leaving it would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // Ends with "/".
    std::string folder(std::string const& sub = "") const {
        // Creates whatever part of the path is missing, the root included. A test that removed the
        // whole folder gets it back by calling this again.
        std::string const f = sub.empty() ? root + "/" : root + "/" + sub + "/";
        std::filesystem::create_directories(f);
        return f;
    }
    // Without a closing "/"; folder() adds it.
    std::string root;
};

// The stream closes on return, so the bytes are in the file by the time the caller goes on.
void writeFile(std::string const& path, std::string const& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A missing file reads as "", the same as an empty one. Where the difference matters, ask whether
// the file exists.
std::string readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A volume stream of the simplest kind: segment n is the file "set.%03u" in
// folder. Read mode finds the files through MultiStream's search (and so its
// listener); write mode creates them, or opens one it made already. A
// segment opened as Qz_SEGMENT_LAST is the last of the count and stays
// numbered Qz_SEGMENT_LAST, as on the last disk of a spanned set.
class SegmentFiles final : public MultiStream {
  public:
    // The default size is the largest 64-bit value, so no segment ever fills up unless a test
    // passes a smaller one.
    static QzPtr<SegmentFiles> create(std::string const& folder, uint16_t streamFlags,
                                      uint32_t count, uint64_t size = ~uint64_t{0}) {
        return QzPtr<SegmentFiles>(new SegmentFiles(folder, streamFlags, count, size));
    }

    // MultiStream calls this whenever it needs a segment. True means that segmentStream and
    // currentSegment now describe the segment asked for; false leaves both as they were.
    bool openSegment(uint32_t segment) override {
        if (segment == Qz_SEGMENT_CURRENT) segment = currentSegment;
        // An open segment is kept as it is, with its position, and does not count as asked for.
        if (segmentStream && segment == currentSegment) return true;
        // Noted before the attempt, so a segment that fails to open is listed too.
        asked.push_back(segment);
        // The last segment is found by the count: with three segments it is file 2. currentSegment
        // still receives Qz_SEGMENT_LAST itself.
        uint32_t const number = segment == Qz_SEGMENT_LAST ? segmentCount - 1 : segment;
        std::wstring const ext = W(extension(number));
        QzPtr<QzStream> stream;
        if (writeMode()) {
            std::wstring const path = std::wstring(folder.c_str()) + L"set" + ext;
            // Going back to a segment this stream has made must keep its bytes;
            // Qz_FILE_CREATE_ALWAYS would empty the file. A file left over from earlier is not in
            // made, so it is started anew.
            unsigned int const disposition =
                made.count(number) ? Qz_FILE_OPEN_EXISTING : Qz_FILE_CREATE_ALWAYS;
            unsigned int error = 0;
            stream = FileStream::create(path.c_str(), Qz_FILE_READ_WRITE, 0, disposition, &error,
                                        nullptr, 0);
            if (stream) made.insert(number);
        } else {
            // May ask the listener, and may change folder when the listener names another one.
            // Later segments are then looked for in the new folder first.
            stream = findSegment(number, folder, L"set", ext.c_str(), false);
        }
        // Leaves before the members change, so after a failure the segment that was open can still
        // be used.
        if (!stream) return false;
        segmentStream = stream;
        currentSegment = segment;
        // Writing extends the set: opening segment 3 makes the count 4. Qz_SEGMENT_LAST is a
        // marker and no index, so it must not be turned into a count.
        if (writeMode() && segment != Qz_SEGMENT_LAST && segment >= segmentCount) {
            segmentCount = segment + 1;
        }
        return true;
    }
    QzPtr<QzStream> clone() override { return {}; }

    std::string lastPath() const { return narrow(segmentPath.c_str()); }
    std::string currentFolder() const { return narrow(folder.c_str()); }
    // Passes plain strings to openFile. The wide copies are named locals because openFile gets raw
    // pointers into them.
    QzPtr<QzStream> open(char const* dir, char const* name, char const* ext) {
        std::wstring const d = W(dir), n = W(name), e = W(ext);
        return openFile(d.c_str(), n.c_str(), e.c_str());
    }

    // Every segment that had to be opened, in order.
    std::vector<uint32_t> asked;

  private:
    // These members belong to the base class, so they are assigned here and cannot stand in an
    // initializer list.
    SegmentFiles(std::string const& dir, uint16_t streamFlags, uint32_t count, uint64_t size) {
        folder = W(dir).c_str();
        flags = streamFlags;
        segmentCount = count;
        segmentSize = size;
        streamName = W(dir + "set.000").c_str();
    }
    ~SegmentFiles() override = default;

    QzString folder;
    // Numbers of the files this stream has created itself, added only after the file could be
    // opened.
    std::set<uint32_t> made;
};

// Write mode over fixed memory areas smaller than the segment size: a
// segment stream that takes fewer bytes than it is given.
class SmallSegments final : public MultiStream {
  public:
    static QzPtr<SmallSegments> create(uint64_t size, uint32_t capacity) {
        return QzPtr<SmallSegments>(new SmallSegments(size, capacity));
    }
    bool openSegment(uint32_t segment) override {
        if (segment == Qz_SEGMENT_CURRENT) segment = currentSegment;
        if (segmentStream && segment == currentSegment) return true;
        // Each change of segment starts a new empty block, so the bytes of the segment before are
        // gone. That is enough for a test of a single write.
        segmentStream = qzCreateMemoryStream(nullptr, capacity);
        currentSegment = segment;
        return true;
    }
    QzPtr<QzStream> clone() override { return {}; }

  private:
    SmallSegments(uint64_t size, uint32_t cap) : capacity(cap) {
        flags = QzMultiFlags::Write;
        segmentSize = size;
    }
    // Bytes a segment really takes. It has to be smaller than the segment size, or no write would
    // come up short.
    uint32_t capacity;
};

using testsupport::ListenerDouble;
using testsupport::NeedCall;

class ContextDouble final : public QzImplements<QzArchiveContext>, public QzArchiveContextNotify {
  public:
    // With answers false the object gives no interface at all, which stands for something that is
    // no usable context. split may be null: a context without a listener.
    static QzPtr<ContextDouble> create(QzSplitArchiveListener* split, bool answers = true) {
        return QzPtr<ContextDouble>(new ContextDouble(split, answers));
    }
    void* getInterface(unsigned int id) override {
        // Cast to the interface before it becomes void*, because the caller casts it back to
        // exactly that type and this class has two bases.
        return id == 0 && answers ? static_cast<QzArchiveContextNotify*>(this) : nullptr;
    }
    unsigned int notifyProgressBegin(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS,
                                     wchar_t const*, unsigned long long) override {
        return 0;
    }
    unsigned int notifyProgress(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS, wchar_t const*,
                                unsigned long long, unsigned long long) override {
        return 0;
    }
    unsigned int notifyProgressEnd(QzArchiveRootFolder*, QzArchiveItem*, Qz_PROGRESS,
                                   wchar_t const*, unsigned int) override {
        return 0;
    }
    QzPtr<QzSplitArchiveListener> getSplitListener() override { return split; }

  private:
    ContextDouble(QzSplitArchiveListener* s, bool a) : split(s), answers(a) {}
    ~ContextDouble() override = default;
    QzPtr<QzSplitArchiveListener> split;
    bool answers;
};

// Reads until the stream gives 0, in requests of chunk bytes.
std::string readAll(QzStream* stream, uint32_t chunk) {
    // Goes on after a short read and stops at 0 only, so the end of the data is met twice when the
    // last piece is short.
    std::string out;
    std::vector<char> buffer(chunk);
    for (;;) {
        uint32_t const n = stream->read(buffer.data(), chunk);
        if (n == 0) return out;
        out.append(buffer.data(), n);
    }
}

// A single read, so a short result stays visible to the test.
std::string readSome(QzStream* stream, uint32_t count) {
    std::vector<char> buffer(count);
    uint32_t const n = stream->read(buffer.data(), count);
    return std::string(buffer.data(), n);
}

// Three segments of 100, 100 and 57 bytes; the set's bytes are their
// concatenation.
class MultiStreamReadTest : public testing::Test {
  protected:
    // File names cross to the locale's code set.

    MultiStreamReadTest() : dir(temp.folder()) {
        // In the concatenation the segments start at 0, 100 and 200, and the set ends at 257.
        size_t const sizes[] = {100, 100, 57};
        for (uint32_t n = 0; n < 3; ++n) {
            // Seeds 1, 38 and 75: the values jump from 100 to 38 at the first boundary and from
            // 137 to 75 at the second, so a byte from the wrong segment cannot match.
            std::string const bytes = pattern(sizes[n], n * 37 + 1);
            writeFile(dir + "set" + extension(n), bytes);
            whole += bytes;
        }
    }
    QzPtr<SegmentFiles> open(uint32_t count = 3, uint16_t streamFlags = 0) {
        return SegmentFiles::create(dir, streamFlags, count);
    }

    // Declared before dir, which is made from it in the constructor.
    TempFolder temp;
    std::string dir;
    std::string whole;
};

// ---- reading --------------------------------------------------------------

TEST_F(MultiStreamReadTest, ReadsTheSegmentsAsOneRunOfBytes) {
    // The sizes lie around the points that matter: just under, at and just over one segment, the
    // exact length of the set, and more than the set holds.
    for (uint32_t chunk : {1u, 7u, 40u, 99u, 100u, 101u, 257u, 1000u}) {
        SCOPED_TRACE(chunk);
        QzPtr<SegmentFiles> stream = open();
        std::string got;
        std::vector<char> buffer(chunk);
        for (;;) {
            uint32_t const n = stream->read(buffer.data(), chunk);
            // Every request is filled but the one that meets the end.
            uint64_t const left = whole.size() - got.size();
            ASSERT_EQ(n, std::min<uint64_t>(chunk, left));
            if (n == 0) break;
            got.append(buffer.data(), n);
        }
        EXPECT_EQ(got, whole);
        EXPECT_EQ(stream->getSegment(), 2u);
        // Each segment is opened once and in order, however small the requests are.
        EXPECT_EQ(stream->asked, (std::vector<uint32_t>{0, 1, 2}));
    }
}

TEST_F(MultiStreamReadTest, ReadThatCrossesABoundaryLeavesTheNextSegmentCurrent) {
    QzPtr<SegmentFiles> stream = open();
    ASSERT_EQ(stream->seek(60, Qz_SEEK_BEGIN, 0), 60u);
    // Takes 40 bytes from segment 0 and 60 from segment 1.
    EXPECT_EQ(readSome(stream.get(), 100), whole.substr(60, 100));
    EXPECT_EQ(stream->getSegment(), 1u);
    // The position counts inside the current segment, not from the start of the set, where it
    // would be 160.
    EXPECT_EQ(stream->tell(), 60u);
}

TEST_F(MultiStreamReadTest, OneSegmentFlagStopsAtTheBoundary) {
    QzPtr<SegmentFiles> stream = open(3, QzMultiFlags::OneSegment);
    stream->seek(60, Qz_SEEK_BEGIN, 0);
    // The 40 bytes left in the segment come back as a short read, and segment 1 is not opened.
    EXPECT_EQ(readSome(stream.get(), 100), whole.substr(60, 40));
    EXPECT_EQ(stream->getSegment(), 0u);
}

TEST_F(MultiStreamReadTest, TheCountEndsTheSetUnlessItIsOpenEnded) {
    QzPtr<SegmentFiles> counted = open(2);
    EXPECT_EQ(readAll(counted.get(), 64), whole.substr(0, 200));
    // Segment 2 exists on disk, but the count of 2 keeps the stream from even trying it.
    EXPECT_EQ(counted->asked, (std::vector<uint32_t>{0, 1}));

    // Open-ended: on as long as segments open; the first that does not is
    // the end of the set, not an error. Both reads that meet the end (the
    // short one and the empty one) look for it.
    QzPtr<SegmentFiles> openEnded = open(1, QzMultiFlags::OpenEnded);
    EXPECT_EQ(readAll(openEnded.get(), 64), whole);
    // With requests of 64 the fifth read gets the last byte and the sixth gets nothing; both run
    // out of data in segment 2 and try segment 3.
    EXPECT_EQ(openEnded->asked, (std::vector<uint32_t>{0, 1, 2, 3, 3}));
    // The failed attempts on segment 3 leave segment 2 current.
    EXPECT_EQ(openEnded->getSegment(), 2u);
}

TEST_F(MultiStreamReadTest, CopyToCopiesTheWholeSet) {
    QzPtr<SegmentFiles> stream = open();
    QzPtr<QzStream> target = qzCreateMemoryStream(nullptr, 1000);
    uint64_t in = 0, out = 0;
    // The limit is far beyond the data, so the copy ends with the set. The target of 1000 bytes
    // has room for all 257.
    stream->copyTo(target.get(), ~uint64_t{0}, &in, &out);
    EXPECT_EQ(in, whole.size());
    EXPECT_EQ(out, whole.size());
    target->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_EQ(readSome(target.get(), static_cast<uint32_t>(whole.size())), whole);
}

TEST_F(MultiStreamReadTest, CloseDropsTheSegmentAndTheNextReadOpensItAgain) {
    QzPtr<SegmentFiles> stream = open();
    stream->seek(10, Qz_SEEK_BEGIN, 1);
    ASSERT_TRUE(stream->isOpen());
    stream->close();
    EXPECT_FALSE(stream->isOpen());
    // The number outlives the open segment: the next read opens segment 1 again, not segment 0.
    EXPECT_EQ(stream->getSegment(), 1u);
    stream->close();
    // Opened afresh: from the start of the segment.
    EXPECT_EQ(readSome(stream.get(), 20), whole.substr(100, 20));
    // Two entries for segment 1 and none for segment 0: a seek goes straight to its segment
    // without opening those before it.
    EXPECT_EQ(stream->asked, (std::vector<uint32_t>{1, 1}));
}

// ---- seeking --------------------------------------------------------------

struct SeekCase {
    char const* what;
    // An index, or kCur or kLast. With kCur the seek stays in segment 1, where every case starts.
    uint32_t segment;
    Qz_SEEK_DIR origin;
    int64_t offset;
    uint64_t expectedPosition;  // returned, inside the segment
    // kLast when the seek used it: the stream keeps the marker and does not turn it into 2.
    uint32_t expectedSegment;
    size_t wholeOffset;  // where the next byte lies in the concatenation
};

// Shown by GoogleTest when a case fails, in place of the bytes of the struct.
void PrintTo(SeekCase const& c, std::ostream* out) {
    *out << c.what;
}

// Every seek starts from segment 1, position 50.
class MultiStreamSeekTest : public MultiStreamReadTest,
                            public testing::WithParamInterface<SeekCase> {};

TEST_P(MultiStreamSeekTest, LandsWhereTheConcatenationSays) {
    SeekCase const& c = GetParam();
    QzPtr<SegmentFiles> stream = open();
    // The common start, 150 in the concatenation. "current_back" goes 10 back from there, to
    // position 40, which is 140 in the whole.
    ASSERT_EQ(stream->seek(50, Qz_SEEK_BEGIN, 1), 50u);
    EXPECT_EQ(stream->seek(c.offset, c.origin, c.segment), c.expectedPosition);
    EXPECT_EQ(stream->getSegment(), c.expectedSegment);
    EXPECT_EQ(stream->tell(), c.expectedPosition);
    // A read from there runs on across the boundaries that follow.
    EXPECT_EQ(readSome(stream.get(), 120), whole.substr(c.wholeOffset, 120));
}

constexpr uint32_t kCur = Qz_SEGMENT_CURRENT;
constexpr uint32_t kLast = Qz_SEGMENT_LAST;

// The end of one segment and the start of the next are the same place in the data but not the same
// position. Seeking to 100 in segment 0 stays there and reports 100, while 0 in segment 1 reports
// 0; a read gives the same bytes from both. "last_from_end" is 57 - 10 = 47 in its segment and 200
// + 47 = 247 in the whole.
INSTANTIATE_TEST_SUITE_P(
    Targets, MultiStreamSeekTest,
    testing::Values(SeekCase{"start", 0, Qz_SEEK_BEGIN, 0, 0, 0, 0},
                    SeekCase{"before_first_boundary", 0, Qz_SEEK_BEGIN, 99, 99, 0, 99},
                    SeekCase{"end_of_segment_0", 0, Qz_SEEK_BEGIN, 100, 100, 0, 100},
                    SeekCase{"end_of_segment_0_from_its_end", 0, Qz_SEEK_END, 0, 100, 0, 100},
                    SeekCase{"last_byte_of_segment_0", 0, Qz_SEEK_END, -1, 99, 0, 99},
                    SeekCase{"start_of_segment_1", 1, Qz_SEEK_BEGIN, 0, 0, 1, 100},
                    SeekCase{"after_first_boundary", 1, Qz_SEEK_BEGIN, 1, 1, 1, 101},
                    SeekCase{"before_second_boundary", 1, Qz_SEEK_END, -1, 99, 1, 199},
                    SeekCase{"end_of_segment_1", 1, Qz_SEEK_END, 0, 100, 1, 200},
                    SeekCase{"start_of_segment_2", 2, Qz_SEEK_BEGIN, 0, 0, 2, 200},
                    SeekCase{"after_second_boundary", 2, Qz_SEEK_BEGIN, 1, 1, 2, 201},
                    SeekCase{"end_of_the_set", 2, Qz_SEEK_END, 0, 57, 2, 257},
                    SeekCase{"current_back", kCur, Qz_SEEK_CURRENT, -10, 40, 1, 140},
                    SeekCase{"current_to_its_boundary", kCur, Qz_SEEK_CURRENT, 50, 100, 1, 200},
                    SeekCase{"current_from_begin", kCur, Qz_SEEK_BEGIN, 0, 0, 1, 100},
                    SeekCase{"current_from_end", kCur, Qz_SEEK_END, -1, 99, 1, 199},
                    SeekCase{"last_from_end", kLast, Qz_SEEK_END, -10, 47, kLast, 247},
                    SeekCase{"last_from_begin", kLast, Qz_SEEK_BEGIN, 0, 0, kLast, 200}),
    [](testing::TestParamInfo<SeekCase> const& info) { return std::string(info.param.what); });

// Reading in the segment numbered Qz_SEGMENT_LAST never moves on.
TEST_F(MultiStreamReadTest, TheLastSegmentEndsTheData) {
    QzPtr<SegmentFiles> stream = open(3, QzMultiFlags::OpenEnded);
    // Lands at 57 - 7 = 50 in the last file, which is 250 in the concatenation.
    stream->seek(-7, Qz_SEEK_END, Qz_SEGMENT_LAST);
    EXPECT_EQ(readSome(stream.get(), 50), whole.substr(250));
    EXPECT_EQ(readSome(stream.get(), 50), "");
    EXPECT_EQ(stream->getSegment(), Qz_SEGMENT_LAST);
    // Even an open-ended set does not look for another segment from here, so the one open is the
    // seek's own.
    EXPECT_EQ(stream->asked, (std::vector<uint32_t>{kLast}));
}

TEST_F(MultiStreamReadTest, ImpossibleSeeksInsideASegmentPassOnTheSegmentStreamsError) {
    QzPtr<SegmentFiles> stream = open();
    // Segment 1 can be opened, so the code is not SegmentOpen: the refusal concerns the position
    // before its start.
    EXPECT_THAT([&] { stream->seek(-1, Qz_SEEK_BEGIN, 1); }, throwsCode(QzErr::SeekNotPossible));
}

// ---- missing segments -----------------------------------------------------

TEST_F(MultiStreamReadTest, MissingSegmentWithoutListenerIsAnError) {
    // The gap is in the middle: the first 100 bytes can be read, and only the step to segment 1
    // fails.
    std::filesystem::remove(dir + "set.001");
    QzPtr<SegmentFiles> stream = open();
    EXPECT_EQ(readSome(stream.get(), 60), whole.substr(0, 60));
    // Not a short read that would pass for the end of the data.
    EXPECT_THAT([&] { readSome(stream.get(), 60); }, throwsCode(QzErr::SegmentOpen));
    EXPECT_THAT([&] { stream->seek(0, Qz_SEEK_BEGIN, 1); }, throwsCode(QzErr::SegmentOpen));
    // A number beyond the count gives the same error as a missing file.
    EXPECT_THAT([&] { stream->seek(0, Qz_SEEK_BEGIN, 7); }, throwsCode(QzErr::SegmentOpen));
    // The segment that was there stays usable.
    EXPECT_EQ(stream->seek(0, Qz_SEEK_BEGIN, 0), 0u);
    // Works because a failed attempt does not replace the segment stream that is open.
    EXPECT_EQ(readSome(stream.get(), 10), whole.substr(0, 10));
}

TEST_F(MultiStreamReadTest, MissingFirstSegmentIsAnError) {
    std::filesystem::remove(dir + "set.000");
    QzPtr<SegmentFiles> stream = open();
    char buffer[10];
    EXPECT_THAT([&] { stream->read(buffer, 10); }, throwsCode(QzErr::SegmentOpen));
    // No segment was ever opened, so there is nothing to fall back on.
    EXPECT_FALSE(stream->isOpen());
}

TEST_F(MultiStreamReadTest, ListenerThatNamesTheFolderOnItsSecondCallLetsTheReadGoOn) {
    std::string const moved = temp.folder("disk2");
    // Both later segments move, which lets the test see whether the folder found for segment 1 is
    // kept for segment 2.
    for (uint32_t n : {1u, 2u})
        std::filesystem::rename(dir + "set" + extension(n), moved + "set" + extension(n));
    QzPtr<ListenerDouble> listener = ListenerDouble::create();
    // First "look again" with the folder unchanged, then the right folder,
    // given without its closing "/".
    listener->answer = [&](size_t call, QzString& folder) {
        // Calls count from 1. An answer of 0 means look again, and the first call leaves the
        // folder as it was, so the search fails once more and asks a second time.
        if (call == 2) folder = W(moved.substr(0, moved.size() - 1)).c_str();
        return 0u;
    };
    QzPtr<SegmentFiles> stream = open();
    stream->setListener(listener.get());

    EXPECT_EQ(readAll(stream.get(), 64), whole);
    // Two calls, both for segment 1. Segment 2 is found in the new folder without a question.
    ASSERT_EQ(listener->calls.size(), 2u);
    for (NeedCall const& call : listener->calls) {
        EXPECT_EQ(call.segment, 1u);
        EXPECT_FALSE(call.newDisk);
        EXPECT_EQ(call.name, "set.001");
        // The listener is shown the folder searched so far, which is still the old one on the
        // second call.
        EXPECT_EQ(call.folder, dir);
    }
    // The missing "/" has been added; without it the folder and the file name would run together.
    EXPECT_EQ(stream->currentFolder(), moved);
    // Each name is recorded where its file was found, so segment 0 keeps the old folder after the
    // move.
    EXPECT_EQ(narrow(stream->getSegmentName(0)), dir + "set.000");
    EXPECT_EQ(narrow(stream->getSegmentName(1)), moved + "set.001");
    EXPECT_EQ(narrow(stream->getSegmentName(2)), moved + "set.002");
}

TEST_F(MultiStreamReadTest, ListenerAnswersOtherThanLookAgain) {
    // An answer of 0 would search again. Aborted comes through as its own code, so a caller can
    // tell a user's stop from a missing segment; the other answers tried here become SegmentOpen.
    struct Case {
        char const* what;
        unsigned int answer;
        uint32_t expected;
    };
    Case const cases[] = {
        {"abort", QzErr::Aborted, QzErr::Aborted},
        {"give up", 3, QzErr::SegmentOpen},
        {"give up with 1", 1, QzErr::SegmentOpen},
    };
    // Segments 0 and 1 read normally; the listener is asked when the fourth read of 64 bytes
    // passes offset 200.
    std::filesystem::remove(dir + "set.002");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QzPtr<ListenerDouble> listener = ListenerDouble::create();
        listener->answer = [&](size_t, QzString&) { return c.answer; };
        QzPtr<SegmentFiles> stream = open();
        stream->setListener(listener.get());
        EXPECT_THAT([&] { readAll(stream.get(), 64); }, throwsCode(c.expected));
        ASSERT_EQ(listener->calls.size(), 1u);
        EXPECT_EQ(listener->calls[0].segment, 2u);
        EXPECT_EQ(listener->calls[0].name, "set.002");
    }
}

TEST_F(MultiStreamReadTest, RecordedSegmentNameIsTriedFirst) {
    std::string const elsewhere = temp.folder("other") + "renamed.bin";
    std::filesystem::rename(dir + "set.001", elsewhere);
    QzPtr<SegmentFiles> stream = open();
    // A full path that does not follow the set's naming. With set.001 gone and no listener, the
    // read could not get past segment 0 without it.
    stream->setSegmentName(1, W(elsewhere).c_str());
    EXPECT_EQ(readAll(stream.get(), 64), whole);
}

TEST_F(MultiStreamReadTest, OpenFileJoinsItsPartsAndReportsAMissingFileAsEmpty) {
    QzPtr<SegmentFiles> stream = open();
    QzPtr<QzStream> found = stream->open(dir.c_str(), "set", ".001");
    ASSERT_TRUE(found);
    EXPECT_EQ(stream->lastPath(), dir + "set.001");
    EXPECT_EQ(readSome(found.get(), 5), whole.substr(100, 5));
    EXPECT_FALSE(stream->open(dir.c_str(), "set", ".009"));
    // The joined path is kept even when the file is missing, so a message can say what was looked
    // for.
    EXPECT_EQ(stream->lastPath(), dir + "set.009");
    // An empty path also gives an empty pointer and no exception.
    EXPECT_FALSE(stream->open("", "", ""));
}

// ---- state, names, listener, interfaces -----------------------------------

TEST_F(MultiStreamReadTest, StatOfASetDependsOnItsModeAndCount) {
    QzStat stat;
    QzPtr<SegmentFiles> three = open();
    // Asked before any segment is open, so the name is all there is to report.
    EXPECT_EQ(three->getStat(&stat), 0x3Au);
    EXPECT_EQ(stat.getUsageMask(), QzStatMask::Name);
    EXPECT_EQ(narrow(stat.getName().c_str()), dir + "set.000");

    readSome(three.get(), 10);
    // A fresh object for each query, so that nothing left from the last one can pass for an
    // answer.
    QzStat held;
    EXPECT_EQ(three->getStat(&held), 0x3Au);
    // A segment is open now, but with three in the set its 100 bytes are not the size of the
    // whole, so no size is given.
    EXPECT_EQ(held.getUsageMask() & QzStatMask::Size, 0u);
    EXPECT_EQ(held.getSize(), 0u);
    EXPECT_EQ(narrow(held.getName().c_str()), dir + "set.000");

    // With a count of 1 the open segment is the whole set, so its size of 100 is reported and the
    // state changes from 0x3A to 0x13A.
    QzPtr<SegmentFiles> one = open(1);
    readSome(one.get(), 10);
    QzStat single;
    EXPECT_EQ(one->getStat(&single), 0x13Au);
    EXPECT_EQ(single.getSize(), 100u);
    EXPECT_EQ(one->getStat(nullptr), 0x13Au);

    QzPtr<SegmentFiles> writing = SegmentFiles::create(temp.folder("w"), QzMultiFlags::Write, 1);
    EXPECT_EQ(writing->getStat(nullptr), 0x27Eu);
}

TEST_F(MultiStreamReadTest, SegmentNames) {
    QzPtr<SegmentFiles> stream = open();
    EXPECT_EQ(stream->getSegmentName(5), nullptr);
    // The marker cannot carry a name: the call is ignored and the query below still finds none.
    stream->setSegmentName(Qz_SEGMENT_LAST, L"ignored");
    EXPECT_EQ(stream->getSegmentName(Qz_SEGMENT_LAST), nullptr);
    stream->seek(0, Qz_SEEK_BEGIN, 1);
    // Goes to whichever segment is current, here 1 because of the seek, and replaces the name
    // recorded when its file was found.
    stream->setSegmentName(Qz_SEGMENT_CURRENT, L"current");
    EXPECT_EQ(narrow(stream->getSegmentName(1)), "current");
    stream->setSegmentName(1, L"replaced");
    EXPECT_EQ(narrow(stream->getSegmentName(1)), "replaced");
    stream->clearSegmentNames();
    EXPECT_EQ(stream->getSegmentName(0), nullptr);
    EXPECT_EQ(stream->getSegmentName(1), nullptr);
    // The name of the stream is kept apart from the segment names, so clearing those leaves it.
    EXPECT_EQ(narrow(stream->getStreamName()), dir + "set.000");
}

TEST_F(MultiStreamReadTest, ListenerComesFromTheContext) {
    QzPtr<SegmentFiles> stream = open();
    EXPECT_EQ(stream->getListener(), nullptr);
    EXPECT_THAT([&] { stream->setListener(nullptr); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { stream->specifyContext(nullptr); }, throwsCode(QzErr::InvalidArgument));
    // A real context whose listener is null. It is refused, so a successful call means that there
    // is a listener.
    QzPtr<ContextDouble> withoutListener = ContextDouble::create(nullptr);
    EXPECT_THAT([&] { stream->specifyContext(withoutListener.get()); },
                throwsCode(QzErr::InvalidArgument));
    QzPtr<ListenerDouble> listener = ListenerDouble::create();
    // Has a listener but gives no interface for its number, so the listener cannot be reached.
    QzPtr<ContextDouble> notAContext = ContextDouble::create(listener.get(), false);
    EXPECT_THAT([&] { stream->specifyContext(notAContext.get()); },
                throwsCode(QzErr::InvalidArgument));
    // The refused calls must not have set anything on the way.
    EXPECT_EQ(stream->getListener(), nullptr);

    QzPtr<ContextDouble> context = ContextDouble::create(listener.get());
    // Found through the interface query, the way a caller holding just a stream would get at it.
    auto* specify = qzQuery<QzSpecifyContext>(stream);
    ASSERT_NE(specify, nullptr);
    specify->specifyContext(context.get());
    EXPECT_EQ(stream->getListener(), listener.get());
}

TEST_F(MultiStreamReadTest, AnswersItsNumbers) {
    QzPtr<SegmentFiles> stream = open();
    // The bases of one object can lie at different addresses, so each number must give the pointer
    // of its own base. Hence the cast to that base before the one to void*.
    EXPECT_EQ(stream->getInterface(32), static_cast<void*>(static_cast<QzStream*>(stream.get())));
    EXPECT_EQ(stream->getInterface(58),
              static_cast<void*>(static_cast<QzMultiStream*>(stream.get())));
    EXPECT_EQ(stream->getInterface(149),
              static_cast<void*>(static_cast<MultiStream*>(stream.get())));
    EXPECT_EQ(stream->getInterface(66),
              static_cast<void*>(static_cast<QzSpecifyContext*>(stream.get())));
    EXPECT_EQ(stream->getInterface(140), nullptr);
    EXPECT_EQ(stream->getInterface(0), nullptr);
    EXPECT_EQ(stream->getSegmentCount(), 3u);
    stream->setSegmentCount(5);
    EXPECT_EQ(stream->getSegmentCount(), 5u);
    EXPECT_EQ(stream->getSegmentSize(), ~uint64_t{0});
    EXPECT_EQ(stream->getFlags(), 0u);
}

// ---- writing --------------------------------------------------------------

class MultiStreamWriteTest : public testing::Test {
  protected:
    MultiStreamWriteTest() : dir(temp.folder()) {}
    QzPtr<SegmentFiles> create(uint64_t size, uint16_t extra = 0) {
        // The flags become int through the or, hence the cast back. The count starts at 1 and
        // grows as segments are opened.
        return SegmentFiles::create(dir, static_cast<uint16_t>(QzMultiFlags::Write | extra), 1,
                                    size);
    }
    std::string segment(uint32_t n) const { return readFile(dir + "set" + extension(n)); }
    // Needed beside segment(), which gives "" for an empty file and for a missing one alike.
    bool exists(uint32_t n) const { return std::filesystem::exists(dir + "set" + extension(n)); }

    TempFolder temp;
    std::string dir;
};

TEST_F(MultiStreamWriteTest, WritesAreCutAtTheSegmentSize) {
    std::string const data = pattern(200, 5);
    // 200 bytes at 64 per segment make three full ones and 8 bytes in the fourth. The chunk sizes
    // lie around 64, and a single write of 200 crosses three boundaries.
    for (uint32_t chunk : {1u, 10u, 63u, 64u, 65u, 200u}) {
        SCOPED_TRACE(chunk);
        // Otherwise the files of the round before, which hold the same bytes, could make this one
        // pass.
        std::filesystem::remove_all(dir);
        temp.folder();
        QzPtr<SegmentFiles> stream = create(64);
        for (size_t at = 0; at < data.size(); at += chunk) {
            uint32_t const n = static_cast<uint32_t>(std::min<size_t>(chunk, data.size() - at));
            // A write that crosses boundaries still returns its full count.
            ASSERT_EQ(stream->write(data.data() + at, n), n);
        }
        // The files are read back through handles of their own while the stream is still open, so
        // its bytes have to be written out first.
        stream->flush();
        EXPECT_EQ(segment(0), data.substr(0, 64));
        EXPECT_EQ(segment(1), data.substr(64, 64));
        EXPECT_EQ(segment(2), data.substr(128, 64));
        EXPECT_EQ(segment(3), data.substr(192));
        EXPECT_FALSE(exists(4));
        EXPECT_EQ(stream->getSegment(), 3u);
        EXPECT_EQ(stream->tell(), 8u);
        EXPECT_EQ(stream->getSegmentCount(), 4u);
    }
}

TEST_F(MultiStreamWriteTest, WriteNearTheEndOfASegmentSpillsIntoTheNext) {
    std::string const data = pattern(70, 9);
    QzPtr<SegmentFiles> stream = create(64);
    ASSERT_EQ(stream->write(data.data(), 60), 60u);
    // Four bytes fill segment 0 up to 64 and the other six start segment 1.
    ASSERT_EQ(stream->write(data.data() + 60, 10), 10u);
    stream->flush();
    EXPECT_EQ(segment(0), data.substr(0, 64));
    EXPECT_EQ(segment(1), data.substr(64, 6));
    EXPECT_EQ(stream->getSegment(), 1u);
}

// A full segment hands over at once: segment and position say where the
// next byte goes.
TEST_F(MultiStreamWriteTest, FillingASegmentMakesTheNextOneCurrent) {
    QzPtr<SegmentFiles> stream = create(64);
    std::string const data = pattern(64);
    ASSERT_EQ(stream->write(data.data(), 64), 64u);
    EXPECT_EQ(stream->getSegment(), 1u);
    EXPECT_EQ(stream->tell(), 0u);
    // The file is there although it holds no byte yet: the step to the next segment has already
    // created it.
    EXPECT_TRUE(exists(1));
}

TEST_F(MultiStreamWriteTest, OneSegmentFlagWritesOnlyUpToTheBoundary) {
    QzPtr<SegmentFiles> stream = create(64, QzMultiFlags::OneSegment);
    std::string const data = pattern(70);
    ASSERT_EQ(stream->write(data.data(), 60), 60u);
    // A short count and no error: with this flag the caller has to look at the result and place
    // the other 6 bytes itself.
    EXPECT_EQ(stream->write(data.data() + 60, 10), 4u);
    EXPECT_EQ(stream->getSegment(), 0u);
    EXPECT_FALSE(exists(1));
}

TEST_F(MultiStreamWriteTest, WrittenSetReadsBackAcrossItsSegments) {
    std::string const data = pattern(150, 3);
    QzPtr<SegmentFiles> stream = create(64);
    ASSERT_EQ(stream->write(data.data(), 150), 150u);
    // Opens segment 0 again, which must not empty it.
    ASSERT_EQ(stream->seek(10, Qz_SEEK_BEGIN, 0), 10u);
    // 54 + 64 + 22 bytes from three segments. The read can go that far because writing raised the
    // count from 1 to 3.
    EXPECT_EQ(readSome(stream.get(), 140), data.substr(10));
    EXPECT_EQ(stream->getSegment(), 2u);
}

TEST_F(MultiStreamWriteTest, SegmentThatCannotBeCreatedIsAnError) {
    QzPtr<SegmentFiles> stream = create(64);
    std::string const data = pattern(100);
    ASSERT_EQ(stream->write(data.data(), 50), 50u);
    // The folder goes: segment 0 stays open, segment 1 cannot be made.
    std::filesystem::remove_all(dir);
    // 14 of the 50 bytes would still fit, but the call as a whole throws and gives no partial
    // count.
    EXPECT_THAT([&] { stream->write(data.data() + 50, 50); }, throwsCode(QzErr::SegmentOpen));
    // At 50 or later in a segment of 64, another 20 bytes do not fit, and the flag 1 sends reserve
    // to the next segment, which cannot be made.
    EXPECT_THAT([&] { stream->reserve(20, 1); }, throwsCode(QzErr::SegmentOpen));

    // Here not even the first segment can be opened, and the code depends on the call: write gives
    // NotOpen, reserve SegmentOpen and setSize MissingObject.
    QzPtr<SegmentFiles> nowhere = SegmentFiles::create(dir + "none/", QzMultiFlags::Write, 1, 64);
    EXPECT_THAT([&] { nowhere->write(data.data(), 10); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { nowhere->reserve(10, 0); }, throwsCode(QzErr::SegmentOpen));
    EXPECT_THAT([&] { nowhere->setSize(10); }, throwsCode(QzErr::MissingObject));
}

// The bytes were all written before the next segment was wanted: the write
// succeeds, and the next write finds the failure.
TEST_F(MultiStreamWriteTest, FullSegmentWithoutANextOneFailsOnlyWhenMoreBytesCome) {
    QzPtr<SegmentFiles> stream = create(64);
    std::string const data = pattern(100);
    ASSERT_EQ(stream->write(data.data(), 50), 50u);
    std::filesystem::remove_all(dir);
    // 50 + 14 = 64 fills the segment. Opening the next one fails, but that is not reported here,
    // because all the bytes asked for are written.
    EXPECT_EQ(stream->write(data.data() + 50, 14), 14u);
    EXPECT_EQ(stream->getSegment(), 0u);
    // Still at the end of segment 0; a successful step would show segment 1 and position 0.
    EXPECT_EQ(stream->tell(), 64u);
    EXPECT_THAT([&] { stream->write(data.data() + 64, 1); }, throwsCode(QzErr::SegmentOpen));
}

TEST_F(MultiStreamWriteTest, ShortWriteOfASegmentStreamIsAnError) {
    // The segment may hold 64 bytes but its block takes just 50. The write of 60 stays under the
    // segment size, so it is not split, and the missing 10 bytes must not pass unnoticed.
    QzPtr<SmallSegments> stream = SmallSegments::create(64, 50);
    std::string const data = pattern(64);
    EXPECT_THAT([&] { stream->write(data.data(), 60); }, throwsCode(QzErr::ShortWrite));
}

TEST_F(MultiStreamWriteTest, ZeroSegmentSizeIsRefusedRatherThanLoopingForEver) {
    QzPtr<SegmentFiles> stream = create(0);
    // With size 0 every segment is full before its first byte, so no step to a next one could make
    // progress.
    EXPECT_THAT([&] { stream->write("x", 1); }, throwsCode(QzErr::InvalidArgument));
}

TEST_F(MultiStreamWriteTest, SetSizePassesToTheCurrentSegment) {
    QzPtr<SegmentFiles> stream = create(64);
    std::string const data = pattern(30);
    ASSERT_EQ(stream->write(data.data(), 30), 30u);
    // Cuts the file of segment 0 from 30 bytes to 12; the size of the segments in the set is
    // another matter and stays 64.
    EXPECT_TRUE(stream->setSize(12));
    stream->flush();
    EXPECT_EQ(segment(0), data.substr(0, 12));
}

struct ReserveCase {
    char const* what;
    uint32_t position;  // bytes written into segment 0 first
    uint32_t count;
    // 0 keeps to the current segment; 1 allows a move to the next one.
    uint32_t flags;
    bool expected;
    uint32_t segmentAfter;
    // Counted inside segmentAfter, so after a move it equals the count reserved.
    uint64_t positionAfter;
    uint64_t firstSize;  // size of segment 0 afterwards
    int64_t secondSize;  // size of segment 1 afterwards, -1: not made
};

void PrintTo(ReserveCase const& c, std::ostream* out) {
    *out << c.what;
}

class MultiStreamReserveTest : public MultiStreamWriteTest,
                               public testing::WithParamInterface<ReserveCase> {};

TEST_P(MultiStreamReserveTest, ReservesInThisSegmentOrTheNext) {
    ReserveCase const& c = GetParam();
    QzPtr<SegmentFiles> stream = create(64);
    std::string const data = pattern(64);
    // From position 0 nothing is written first, so reserve itself has to open segment 0.
    if (c.position) {
        ASSERT_EQ(stream->write(data.data(), c.position), c.position);
    }
    EXPECT_EQ(stream->reserve(c.count, c.flags), c.expected);
    EXPECT_EQ(stream->getSegment(), c.segmentAfter);
    EXPECT_EQ(stream->tell(), c.positionAfter);
    stream->flush();
    // file_size throws for a missing file, so this also requires segment 0 to exist, even when
    // nothing was put into it.
    EXPECT_EQ(std::filesystem::file_size(dir + "set.000"), c.firstSize);
    if (c.secondSize < 0) {
        EXPECT_FALSE(exists(1));
    } else {
        EXPECT_EQ(std::filesystem::file_size(dir + "set.001"), static_cast<uint64_t>(c.secondSize));
    }
}

// A reservation has to end before the segment does: 10 + 20 = 30 fits, but 10 + 54 = 64 does not,
// although it would fill the segment exactly. Without the flag the answer is then false and
// nothing moves. With it segment 0 keeps its 10 bytes, and the 54 are reserved from the start of
// segment 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiStreamReserveTest,
    testing::Values(ReserveCase{"fits", 10, 20, 0, true, 0, 30, 30, -1},
                    ReserveCase{"fits_may_move", 10, 20, 1, true, 0, 30, 30, -1},
                    ReserveCase{"exactly_the_rest", 10, 54, 0, false, 0, 10, 10, -1},
                    ReserveCase{"exactly_the_rest_may_move", 10, 54, 1, true, 1, 54, 10, 54},
                    ReserveCase{"past_the_end", 10, 60, 0, false, 0, 10, 10, -1},
                    ReserveCase{"past_the_end_may_move", 10, 60, 1, true, 1, 60, 10, 60},
                    ReserveCase{"whole_segment", 0, 64, 0, false, 0, 0, 0, -1},
                    ReserveCase{"whole_segment_may_move", 0, 64, 1, true, 1, 64, 0, 64}),
    [](testing::TestParamInfo<ReserveCase> const& info) { return std::string(info.param.what); });

TEST_F(MultiStreamWriteTest, ReserveLargerThanASegmentIsRefused) {
    QzPtr<SegmentFiles> stream = create(64);
    // 65 bytes fit into no segment of 64, so moving on would not help. This throws with either
    // flag, whereas a count of 64 may still move to the next segment.
    EXPECT_THAT([&] { stream->reserve(65, 1); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { stream->reserve(65, 0); }, throwsCode(QzErr::InvalidArgument));
}

}  // namespace
