/*
 * Checks a stream that hands out its input line by line, without the line ends, while pulling
 * bytes from an inner stream in chunks. Most behaviour sits in one table of inputs and expected
 * reads, replayed with several chunk sizes over a memory stream. The fixture tests then cover
 * rewinding, position, refused calls and creation, which need more than a list of reads. The last
 * tests put a scripted source under the line stream to see how its state bits and its failures
 * come through. Position and end bit are checked against the bytes handed out, not against what
 * the inner stream has already given.
 */
#include "foundation/streams/LineStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/streams/QzStream.h"

namespace {

using namespace std::string_literals;
using testing::Field;
using testing::Throws;

// Matches a callable, not a value, so each use wraps the call in a lambda. It fails when nothing
// is thrown, when another type is thrown, and when the code differs.
auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

// The caller's buffer is exactly n bytes on the heap, so that a store past it
// (the NUL included) shows in the sanitizer build.
struct LineRead {
    // What read returned. It can be smaller than the text stored: a held armour line gives 0 with
    // the line in the buffer.
    uint32_t result;
    std::vector<unsigned char> buffer;
};

LineRead readLine(QzStream* stream, uint32_t n) {
    // The fill must not be zero: in a zeroed buffer a forgotten NUL would look as if it had been
    // written.
    LineRead r{0, std::vector<unsigned char>(n, 0xEE)};
    r.result = stream->read(r.buffer.data(), n);
    return r;
}

// What one read must give: the result, the bytes the buffer must hold (and a
// NUL after them when they are shorter than n), and the end bit afterwards.
struct Expect {
    uint32_t result;
    // Compared in full even when result is 0, which is how a held line is checked. It must not be
    // longer than the read's n, because the comparison runs over the buffer without an end of its
    // own.
    std::string text;
    // Needed to tell two zero results apart: an empty line gives 0 with the bit clear, the end of
    // input gives 0 with it set. The bit is already set after the last line, before any read
    // returns 0.
    char end = '?';  // 'E' set, 'C' clear, '?' not looked at
    uint32_t n = 0;  // 0: the case's n
};

// One input and the reads it must give, in order. Reading stops after the last listed read, so a
// row need not reach the end of its input.
struct LineCase {
    char const* name;
    // Held with its length, so NUL bytes count. Literals with a NUL inside need the s suffix, or
    // they would be cut at the first one.
    std::string input;
    uint32_t flags;
    uint32_t n;
    std::vector<Expect> reads;
};

constexpr uint32_t kTrim = QzLineFlags::TrimBlanks;
constexpr uint32_t kSkip = QzLineFlags::SkipEmpty;
// Splits once, at the first line that looks like armour data: that line is shown with result 0 and
// comes again, as a normal line, from the next read. For "hdr: x\nQUJD\n" the reads give 6, then 0
// with QUJD in the buffer, then 4. An empty line before the data takes the place of the split, so
// the data line then comes just once.
constexpr uint32_t kArmour = QzLineFlags::ArmourSplit;

// A result equal to n means the line may go on; a smaller one ends it. With n = 4, "abcdef\n"
// gives 4 and 2, while "abcd\nef\n" gives 4, then 0 for the rest of the first line, then 2.
// SkipEmpty drops that 0 too. Trimming works on the piece that ends the line: "ab  cd \n" gives
// "ab  " with its blanks and then "cd".
LineCase const kCases[] = {
    {"CrLfAndLf", "ab\r\ncd\n", 0, 80, {{2, "ab", 'C'}, {2, "cd", 'E'}, {0, "", 'E'}}},
    {"LfCrIsTwoLineEnds", "ab\n\r", 0, 80, {{2, "ab", 'C'}, {0, ""}, {0, "", 'E'}}},
    {"CrAtTheVeryEnd", "ab\r", 0, 80, {{2, "ab", 'E'}, {0, "", 'E'}}},
    {"BareCrLines", "a\rb\rc", 0, 80, {{1, "a"}, {1, "b"}, {1, "c", 'E'}, {0, "", 'E'}}},
    {"MixedLineEnds",
     "a\rb\nc\r\nd\n\re",
     0,
     80,
     {{1, "a"}, {1, "b"}, {1, "c"}, {1, "d"}, {0, "", 'C'}, {1, "e", 'E'}, {0, "", 'E'}}},
    {"EmptyLineKept", "a\n\nb", 0, 80, {{1, "a"}, {0, "", 'C'}, {1, "b", 'E'}, {0, "", 'E'}}},
    {"EmptyLineSkipped", "a\n\nb", kSkip, 80, {{1, "a"}, {1, "b", 'E'}, {0, "", 'E'}}},
    {"OnlyLineEndsSkipped", "\r\n\n\r\r\n", kSkip, 80, {{0, "", 'E'}}},
    {"NoInputAtAll", "", 0, 80, {{0, "", 'E'}, {0, "", 'E'}}},
    {"TrailingBlanksTrimmed", "x \t \n", kTrim, 80, {{1, "x"}, {0, "", 'E'}}},
    {"TrailingBlanksKeptWithoutTrim", "x \t \n", 0, 80, {{4, "x \t "}}},
    {"LeadingBlanksStay", " \tx \n", kTrim, 80, {{3, " \tx"}}},
    {"BlankLineSkippedWithTrimAndSkip", "  \n\t\nx\n", kTrim | kSkip, 80, {{1, "x"}, {0, "", 'E'}}},
    {"BlankLineIsEmptyWithTrimOnly", "  \nx", kTrim, 80, {{0, "", 'C'}, {1, "x"}}},
    {"NulBytesAreContent",
     "a\0b\n\0\n\0 \n"s,
     kTrim,
     80,
     {{3, "a\0b"s}, {1, "\0"s}, {1, "\0"s}, {0, "", 'E'}}},
    {"LastLineWithoutEnd", "one\ntwo", 0, 80, {{3, "one"}, {3, "two", 'E'}, {0, "", 'E'}}},
    {"LongerThanTheChunkBuffer",
     std::string(50, 'q') + "\nr",
     0,
     80,
     {{50, std::string(50, 'q')}, {1, "r"}}},
    {"LongLineComesInPieces", "abcdef\n", 0, 4, {{4, "abcd"}, {2, "ef"}, {0, "", 'E'}}},
    {"LineOfExactlyNIsFollowedByAnEmptyLine",
     "abcd\nef\n",
     0,
     4,
     {{4, "abcd"}, {0, "", 'C'}, {2, "ef"}, {0, "", 'E'}}},
    {"LineOfExactlyNWithSkip", "abcd\r\nef\n", kSkip, 4, {{4, "abcd"}, {2, "ef"}, {0, "", 'E'}}},
    {"PiecesAreNotTrimmedButTheRestIs", "ab  cd \n", kTrim, 4, {{4, "ab  "}, {2, "cd"}}},
    {"OneByteBuffer", "ab\nc", 0, 1, {{1, "a"}, {1, "b"}, {0, ""}, {1, "c"}, {0, "", 'E'}}},
    {"ArmourHeadersThenBody",
     "-----BEGIN X-----\nVersion: v1\nQUJDREVG\nR0hJ+/==\n",
     kTrim | kArmour,
     80,
     {{17, "-----BEGIN X-----"},
      {11, "Version: v1"},
      {0, "QUJDREVG", 'C'},
      {8, "QUJDREVG"},
      {8, "R0hJ+/=="},
      {0, "", 'E'}}},
    {"ArmourEmptyLineEndsHeaders",
     "Version: v1\n\nQUJDREVG\n",
     kTrim | kArmour,
     80,
     {{11, "Version: v1"}, {0, "", 'C'}, {8, "QUJDREVG"}, {0, "", 'E'}}},
    {"ArmourTestsTheTrimmedLine",
     "hdr: x\nQUJD \t\nrest\n",
     kTrim | kArmour,
     80,
     {{6, "hdr: x"}, {0, "QUJD"}, {4, "QUJD"}, {4, "rest"}, {0, "", 'E'}}},
    {"ArmourHeldLastLineIsNotTheEnd",
     "hdr: x\nQUJD",
     kArmour,
     80,
     {{6, "hdr: x"}, {0, "QUJD", 'C'}, {4, "QUJD", 'E'}, {0, "", 'E'}}},
    {"ArmourHeldLineInPieces",
     "h:\nQUJDREVG\nz",
     kArmour,
     80,
     {{2, "h:"}, {0, "QUJDREVG"}, {5, "QUJDR", '?', 5}, {3, "EVG", '?', 5}, {1, "z"}}},
    {"ArmourHeldLineOfExactlyN",
     "h:\nQUJD\nz",
     kArmour,
     80,
     {{2, "h:"}, {0, "QUJD"}, {4, "QUJD", '?', 4}, {1, "z"}}},
    {"ArmourWithSkipHasNoHeldLineAfterTheEmptyLine",
     "hdr: x\n\n\nQUJD\n",
     kArmour | kSkip,
     80,
     {{6, "hdr: x"}, {4, "QUJD"}, {0, "", 'E'}}},
    {"ArmourOnlyOnce", "QUJD\nRUZH\n", kArmour, 80, {{0, "QUJD"}, {4, "QUJD"}, {4, "RUZH"}}},
    {"ArmourLeavesOtherLinesAlone", "a-b\nc d\n", kArmour, 80, {{3, "a-b"}, {3, "c d"}}},
};

// Found by GoogleTest through the argument's namespace, so it has to stay beside LineCase. Without
// it a failure would print the raw bytes of the struct.
void PrintTo(LineCase const& c, std::ostream* os) {
    *os << c.name;
}

class LineStreamCaseTest : public testing::TestWithParam<std::tuple<LineCase, uint32_t>> {};

// Each case runs with inner chunk buffers from 1 byte up, so that line ends,
// CR LF pairs and blanks fall on every chunk boundary.
TEST_P(LineStreamCaseTest, ReadsTheExpectedLines) {
    auto const& [lineCase, chunk] = GetParam();
    // The memory stream works on the caller's bytes and wants them writable, so the const input is
    // copied. The copy has to outlive the stream.
    std::vector<unsigned char> bytes(lineCase.input.begin(), lineCase.input.end());
    bool const noInput = bytes.empty();
    if (noInput) bytes.push_back(0);  // a memory stream has a size; start it at its end
    QzPtr<QzStream> inner = qzCreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Puts the position behind the one filler byte, so the first read already finds nothing.
    if (noInput) inner->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT);
    QzPtr<QzStream> lines = LineStream::create(inner.get(), lineCase.flags, chunk);

    for (size_t i = 0; i < lineCase.reads.size(); ++i) {
        Expect const& e = lineCase.reads[i];
        SCOPED_TRACE("read " + std::to_string(i));
        uint32_t const n = e.n ? e.n : lineCase.n;
        LineRead const r = readLine(lines.get(), n);
        // Fatal on purpose: each read starts where the one before stopped, so after a wrong result
        // the later expectations would only add noise.
        ASSERT_EQ(r.result, e.result);
        ASSERT_TRUE(std::equal(e.text.begin(), e.text.end(), r.buffer.begin()))
            << std::string(r.buffer.begin(), r.buffer.begin() + e.text.size());
        // A text of exactly n bytes leaves no room for a NUL, and none is expected: "abcd" with n
        // = 4 fills the buffer.
        if (e.text.size() < n) {
            EXPECT_EQ(r.buffer[e.text.size()], 0) << "a NUL ends the line";
        }
        if (e.end != '?') {
            bool const atEnd = (lines->getStat(nullptr) & Qz_STREAM_END) != 0;
            EXPECT_EQ(atEnd, e.end == 'E');
        }
    }
}

// Every row runs with every chunk size. With 1 each CR LF pair is split between two fills; with
// 4096 any input of the table, the longest being 52 bytes, arrives in one.
INSTANTIATE_TEST_SUITE_P(Cases, LineStreamCaseTest,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(1u, 2u, 3u, 5u, 4096u)),
                         [](testing::TestParamInfo<LineStreamCaseTest::ParamType> const& info) {
                             // Gives names such as CrLfAndLf_chunk1. GoogleTest wants them unique
                             // and made of letters, digits and underscores, so the row names must
                             // keep to that as well.
                             return std::string(std::get<0>(info.param).name) + "_chunk" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(LineStreamLongLineTest, LineMuchLongerThanTheCallersBufferComesWholeInPieces) {
    std::string line;
    // The letters repeat every 26 bytes and 512 is no multiple of 26, so a lost or doubled chunk
    // puts what follows 18 letters out of step.
    for (int i = 0; i < 10000; ++i)
        line += static_cast<char>('a' + i % 26);
    std::string input = line + "\r\nnext\n";
    QzPtr<QzStream> inner = qzCreateMemoryStream(reinterpret_cast<unsigned char*>(input.data()),
                                                 static_cast<uint32_t>(input.size()));
    // Eight chunks of 512 go into one read of 4096, so a single read has to refill the chunk
    // buffer several times.
    QzPtr<QzStream> lines = LineStream::create(inner.get(), kTrim, 512);

    std::string joined;
    std::vector<uint32_t> sizes;
    for (;;) {
        LineRead const r = readLine(lines.get(), 4096);
        sizes.push_back(r.result);
        joined.append(r.buffer.begin(), r.buffer.begin() + r.result);
        // Only the piece that ends the line is shorter than the buffer: 10000 = 4096 + 4096 +
        // 1808.
        if (r.result < 4096) break;
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{4096, 4096, 1808}));
    EXPECT_EQ(joined, line);
    // Finding "next" here shows that the CR LF went with the last piece and did not turn into an
    // empty line.
    LineRead const r = readLine(lines.get(), 4096);
    EXPECT_EQ(std::string(r.buffer.begin(), r.buffer.begin() + r.result), "next");
}

// A fixture over a memory stream of the given text.
class LineStreamTest : public testing::Test {
  protected:
    // Has to run before next() or atEnd(), as the streams are empty until then. The text is moved
    // into the member first because the inner stream reads straight from that storage. It must not
    // be empty: a memory stream of size 0 is refused.
    void make(std::string input, uint32_t flags, uint32_t chunk = 4096) {
        text = std::move(input);
        inner = qzCreateMemoryStream(reinterpret_cast<unsigned char*>(text.data()),
                                     static_cast<uint32_t>(text.size()));
        lines = LineStream::create(inner.get(), flags, chunk);
    }
    // Returns just the counted bytes, so an empty line, a held armour line and the end of input
    // all come back as "". Use atEnd() to tell the end from the others.
    std::string next(uint32_t n = 80) {
        LineRead const r = readLine(lines.get(), n);
        return std::string(r.buffer.begin(), r.buffer.begin() + r.result);
    }
    bool atEnd() { return (lines->getStat(nullptr) & Qz_STREAM_END) != 0; }

    // Declared before the streams so that it is destroyed after them.
    std::string text;
    QzPtr<QzStream> inner;
    QzPtr<QzStream> lines;
};

TEST_F(LineStreamTest, RewindReadsAgainFromTheStart) {
    make("a\n\nb", kSkip);
    EXPECT_EQ(next(), "a");
    EXPECT_EQ(next(), "b");
    // With SkipEmpty and no armour split, "" can only mean the end.
    EXPECT_EQ(next(), "");
    EXPECT_TRUE(atEnd());

    EXPECT_EQ(lines->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
    EXPECT_FALSE(atEnd()) << "a rewind clears the end";
    EXPECT_EQ(next(), "a");
    EXPECT_EQ(next(), "b") << "the empty line is skipped again, not taken for the end";
    EXPECT_EQ(next(), "");
    EXPECT_TRUE(atEnd());
}

TEST_F(LineStreamTest, RewindInTheMiddleDropsTheBufferedBytes) {
    make("first\nsecond\n", 0);
    EXPECT_EQ(next(), "first");
    // Six bytes, "first\n", have been handed out, although the chunk of 4096 took in all 13. A
    // rewind has to drop the 7 left over as well as move the inner stream, or "second" would come
    // next.
    EXPECT_EQ(lines->tell(), 6u);
    EXPECT_EQ(lines->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
    EXPECT_EQ(lines->tell(), 0u);
    EXPECT_EQ(next(), "first");
    EXPECT_EQ(next(), "second");
}

TEST_F(LineStreamTest, RewindSplitsTheArmourAgain) {
    make("hdr: x\nQUJD\nRUZH\n", kArmour);
    EXPECT_EQ(next(), "hdr: x");
    // Calls read directly to see the result 0 itself. The temporary vector lives until the end of
    // the full expression, so the buffer is valid during the call.
    EXPECT_EQ(lines->read(std::vector<unsigned char>(80).data(), 80), 0u);  // QUJD held
    lines->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    EXPECT_EQ(next(), "hdr: x") << "the held line belonged to the old reading";
    // The split happens once per reading, so the rewind must also forget that it was done;
    // otherwise QUJD would come here at once.
    EXPECT_EQ(next(), "") << "the split comes again";
    EXPECT_EQ(next(), "QUJD");
    EXPECT_EQ(next(), "RUZH");
}

TEST_F(LineStreamTest, PositionQueryCountsTheUnreadBytes) {
    make("ab\r\ncd\n", 0);
    EXPECT_EQ(lines->tell(), 0u);
    EXPECT_EQ(next(), "ab");
    // The inner stream is at the end of its 7 bytes while "cd\n" still waits in the chunk buffer,
    // so the line stream answers 7 - 3 = 4.
    EXPECT_EQ(inner->tell(), 7u);
    EXPECT_EQ(lines->tell(), 4u);
    EXPECT_EQ(lines->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 4u);
}

TEST_F(LineStreamTest, SeeksThatCannotBeDone) {
    make("ab\ncd\n", 0);
    EXPECT_EQ(next(), "ab");
    // Two offsets do work, 0 from the start and 0 from the current position. A positive offset
    // from either gives InvalidArgument; going back from the current position, or using the end as
    // origin, gives SeekNotPossible, even with offset 0.
    EXPECT_THAT([&] { lines->seek(1, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { lines->seek(1, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { lines->seek(-1, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::SeekNotPossible));
    EXPECT_THAT([&] { lines->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::SeekNotPossible));
    EXPECT_THAT([&] { lines->seek(-2, Qz_SEEK_END, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::SeekNotPossible));
    EXPECT_EQ(next(), "cd") << "nothing moved";
}

TEST_F(LineStreamTest, RefusesBadReadsWritesAndClones) {
    make("ab\n", 0);
    EXPECT_EQ(next(), "ab");
    unsigned char b[4] = {};
    // A count of 0 is an error, not a result of 0, which a caller would take for an empty line.
    EXPECT_THAT([&] { lines->read(b, 0); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { lines->read(nullptr, 4); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { lines->write(b, 1); }, throwsCode(QzErr::WriteOnReadOnly));
    // Writing is refused before the count matters, so even 0 bytes throw.
    EXPECT_THAT([&] { lines->write(b, 0); }, throwsCode(QzErr::WriteOnReadOnly));
    EXPECT_FALSE(lines->clone());
    // From here on read, seek and getStat throw NotOpen, while isOpen still answers.
    lines->close();
    EXPECT_FALSE(lines->isOpen());
    EXPECT_THAT([&] { lines->read(b, 4); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { lines->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { lines->getStat(nullptr); }, throwsCode(QzErr::NotOpen));
    EXPECT_EQ(inner->tell(), 3u) << "the inner stream stays usable";
}

TEST_F(LineStreamTest, CreationAndNumbers) {
    make("x", 0);
    EXPECT_THAT([] { LineStream::create(nullptr, 0, 16); }, throwsCode(QzErr::InvalidArgument));
    // A chunk buffer of 0 bytes could never take in any input.
    EXPECT_THAT([&] { LineStream::create(inner.get(), 0, 0); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([] { qzCreateLineStream(nullptr, 2); }, throwsCode(QzErr::InvalidArgument));
    QzPtr<QzStream> made = qzCreateLineStream(inner.get(), 2);
    // The pointer comes back as void*, so it must be cast to exactly the class asked for. A cast
    // to another base would skip the pointer adjustment.
    void* const self = made->getInterface(QzIid::LineStreamClass);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(static_cast<LineStream*>(self), made.get());
    EXPECT_EQ(made->getInterface(QzIid::Stream), static_cast<void*>(made.get()));
    EXPECT_NE(made->getInterface(QzIid::FilteredStreamClass), nullptr);
    EXPECT_EQ(made->getInterface(QzIid::BufferedStreamClass), nullptr);
}

// trim works in place and returns the length kept. Only spaces and tabs at the end go: "q\r "
// keeps 2 because CR is no blank, and "\0 " keeps 1 because NUL is content.
TEST(LineStreamTrimTest, OverwritesTrailingBlanksWithNul) {
    struct {
        std::string line;
        uint32_t kept;
    } const cases[] = {
        {"x \t ", 1}, {"  ", 0}, {"", 0}, {"a b", 3}, {"\tq\t", 2}, {"q\r ", 2}, {"\0 "s, 1},
    };
    for (auto const& c : cases) {
        std::vector<unsigned char> line(c.line.begin(), c.line.end());
        line.push_back('!');  // beyond the given length: must stay
        EXPECT_EQ(LineStream::trim(line.data(), static_cast<uint32_t>(c.line.size())), c.kept)
            << c.line;
        EXPECT_TRUE(std::equal(line.begin(), line.begin() + c.kept, c.line.begin()));
        // Stops one short of the end to leave out the '!'. For "x \t " the bytes must now be x, 0,
        // 0, 0, '!'.
        EXPECT_TRUE(std::all_of(line.begin() + c.kept, line.end() - 1,
                                [](unsigned char b) { return b == 0; }));
        EXPECT_EQ(line.back(), '!');
    }
}

// Passes the memory stream through, adds the shared and segmented bits, and
// throws once from the read numbered failAt.
class FlakySource : public QzImplements<QzStream> {
  public:
    FlakySource(std::string text, uint32_t chunkSize) : data(std::move(text)), chunk(chunkSize) {}

    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        // Calls count from 1, so failAt = 0 never fires. The throw comes before pos moves: the
        // next call delivers the bytes this one would have given.
        if (++readCalls == failAt) throw QzException(QzErr::FileUnclassified);
        // The smallest of the request, the chunk and what is left, compared as 64-bit values; 0
        // once pos reaches the end. The subtraction needs pos to be no greater than the size.
        uint32_t const n =
            static_cast<uint32_t>(std::min<uint64_t>({count, chunk, data.size() - pos}));
        std::copy_n(data.begin() + static_cast<ptrdiff_t>(pos), n, static_cast<char*>(buffer));
        pos += n;
        return n;
    }
    uint32_t write(void const*, uint32_t count) override { return count; }
    void flush() override {}
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t) override {
        // Other origins move nothing and just report the position.
        if (origin == Qz_SEEK_BEGIN) pos = static_cast<uint64_t>(offset);
        return pos;
    }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}
    bool setSize(uint64_t) override { return false; }
    Qz_STREAM_STATE getStat(QzStat*) override {
        return Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_POSITION | Qz_STREAM_SEEK |
               Qz_STREAM_SEGMENTED | Qz_STREAM_RESIZE | Qz_STREAM_SHARED | Qz_STREAM_INPUT |
               (pos == data.size() ? Qz_STREAM_END : 0);
    }
    bool reserve(uint32_t, uint32_t) override { return false; }
    void copyTo(QzStream*, uint64_t, uint64_t*, uint64_t*) override {}

    std::string data;
    uint64_t pos = 0;
    uint64_t chunk;
    int readCalls = 0;
    int failAt = 0;
};

TEST(LineStreamSourceTest, StateBitsOfTheInnerStreamAreMasked) {
    QzPtr<FlakySource> source(new FlakySource("ab\n", 100));
    QzPtr<QzStream> lines = LineStream::create(source.get(), 0, 16);
    // Compared for equality, so an extra bit fails too. Of the source's bits, writing, seeking,
    // segmented and shared must be gone; the end bit is absent because nothing has been read.
    EXPECT_EQ(lines->getStat(nullptr),
              Qz_STREAM_READ | Qz_STREAM_POSITION | Qz_STREAM_RESIZE | Qz_STREAM_INPUT);
}

TEST(LineStreamSourceTest, InnerFailurePassesThroughAndReadingGoesOn) {
    QzPtr<FlakySource> source(new FlakySource("ab\ncd\n", 100));
    source->failAt = 2;
    // With chunks of 3 the first fill is exactly "ab\n". That line is complete, so the first read
    // must not go back to the source; the second one does and meets the failure.
    QzPtr<QzStream> lines = LineStream::create(source.get(), 0, 3);
    EXPECT_EQ(readLine(lines.get(), 80).result, 2u);
    EXPECT_THAT([&] { lines->read(std::vector<unsigned char>(80).data(), 80); },
                throwsCode(QzErr::FileUnclassified));
    // The third source call delivers "cd\n". The failure must leave no mark in the line stream,
    // neither an end nor a lost byte.
    LineRead const r = readLine(lines.get(), 80);
    EXPECT_EQ(std::string(r.buffer.begin(), r.buffer.begin() + r.result), "cd");
}

}  // namespace
