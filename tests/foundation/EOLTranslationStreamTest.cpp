// The end-of-line translation stream: line ends of every style, read and
// written, in one piece, byte by byte and in uneven pieces; line ends split
// across chunks and writes; the text test of the first chunk; what write
// returns; short inner writes; the size limit; seeks, clones and state. The
// comparison with unix2dos, dos2unix, unix2mac and mac2unix is in
// EOLTranslationPeerTest.cpp.
#include "foundation/streams/EOLTranslationStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/streams/HashStream.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/EOLTranslationTestSupport.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FileBytes.h"

namespace {

using namespace eoltranslationtest;
using testsupport::codeOf;

// translate and detect are called on the class itself, so tests that need them turn the QzStream
// pointer from create back into the class through the interface query.
EOLTranslationStream* classOf(QzStream* stream) {
    return qzQuery<EOLTranslationStream>(stream);
}

// Spells bytes out so that a failed comparison can be read: CR and LF by name, other bytes outside
// 32 to 126 as a decimal number. The bytes a, CR, LF, 0xE9 come out as a<CR><LF><233>.
std::string show(Bytes const& b) {
    std::string out;
    for (unsigned char c : b) {
        if (c == '\r')
            out += "<CR>";
        else if (c == '\n')
            out += "<LF>";
        else if (c < 32 || c > 126) {
            out += '<';
            // The unsigned byte is promoted to int here, so the text holds its number, not the
            // character, and 0xE9 gives 233 rather than a negative value.
            out += std::to_string(c);
            out += '>';
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// ---- translation ------------------------------------------------------------

struct TranslateCase {
    char const* name;
    // A plain number rather than a Qz_EOL, so that the table can also hold 11, which the stream
    // does not know. The test casts it when it makes the stream.
    uint32_t style;
    // Filled from plain literals, which end at their first NUL. A row with a NUL would need an
    // explicit length, and it could not give the same output with and without the text test.
    std::string in;
    std::string out;
};

// Each row must hold for every way of moving the data and with or without a sample, so inputs that
// are to be translated must pass as text. In the row CR, CR LF, LF the first CR stands alone
// because another CR follows it, which makes three line ends and three LFs. The UTF-8 literals are
// split before the letter e because the hex escape would otherwise take it as one more digit.
TranslateCase const kTranslateCases[] = {
    {"DOS: LF, lone CR and CR LF", 1, "a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd"},
    {"DOS: LF CR is two line ends", 1, "\n\r", "\r\n\r\n"},
    {"DOS: CR LF pairs stay single", 1, "a\r\n\r\nb", "a\r\n\r\nb"},
    {"MAC", 2, "a\r\nb\n", "a\rb\r"},
    {"UNIX", 3, "a\rb\r\n", "a\nb\n"},
    {"UNIX: CR, CR LF, LF", 3, "\r\r\n\n", "\n\n\n"},
    {"UNIX: only CR is the last byte", 3, "ab\r", "ab\n"},
    {"REMOVE", 10, "a\r\nb\n\r", "ab"},
    {"the system's own style is LF", 4, "a\r\nb\rc", "a\nb\nc"},
    {"UTF-8 text is translated", 1,
     "gr\xC3\xBC\xC3\x9F"
     "e\n\xE6\x97\xA5\n",
     "gr\xC3\xBC\xC3\x9F"
     "e\r\n\xE6\x97\xA5\r\n"},
    {"Latin-1 text is translated", 3, "caf\xE9\r\nna\xEFve\r\n", "caf\xE9\nna\xEFve\n"},
    {"text with ESC sequences is translated", 1, "see \x1B[1mbold\x1B[0m\n",
     "see \x1B[1mbold\x1B[0m\r\n"},
    {"form feed and Ctrl-Z in text", 3, "a\x0C\r\nb\x1A\r\n", "a\x0C\nb\x1A\n"},
    {"no translation", 0, "a\r\nb\rc\n", "a\r\nb\rc\n"},
    {"EBCDIC NL passes unchanged", 5, "a\r\nb\rc\n", "a\r\nb\rc\n"},
    {"EBCDIC CR NL passes unchanged", 9, "a\r\nb\rc\n", "a\r\nb\rc\n"},
    {"an unknown style passes unchanged", 11, "a\r\nb\rc\n", "a\r\nb\rc\n"},
    {"nothing", 1, "", ""},
};

// Runs the whole table through each way in kWays, so a row that works in one piece but fails byte
// by byte points at the state kept between calls.
TEST(EOLTranslationTest, LineEndsBecomeTheStylesSequenceInEveryWay) {
    for (TranslateCase const& c : kTranslateCases) {
        for (WayCase const& way : kWays) {
            // With 0 no text test is made, with 32768 the first chunk is judged. The rows expect
            // the same bytes from both.
            for (uint32_t sample : {0u, 32768u}) {
                SCOPED_TRACE(std::string(c.name) + ", " + way.name + ", sample " +
                             std::to_string(sample));
                Bytes const got =
                    through(way.way, static_cast<Qz_EOL>(c.style), sample, bytesOf(c.in));
                // Both sides go through show, so that a failure prints the line ends instead of
                // raw control characters.
                EXPECT_EQ(show(got), show(bytesOf(c.out)));
            }
        }
    }
}

// The stream has to remember between writes that the last byte was a CR. That memory survives an
// empty write and is used up by one LF: the writes a CR, LF, LF b hold two line ends, the first
// made of CR and LF, the second of the other LF.
TEST(EOLTranslationTest, ACRLFSplitAcrossWritesIsOneLineEnd) {
    struct Case {
        char const* name;
        std::vector<std::string> writes;
        // Expected output in styles 1, 2, 3 and 10.
        std::string dos, mac, unix, removed;
    };
    // The four outputs of a row differ only in what stands for a line end, so the number of line
    // ends found can be read off any of the first three. With REMOVE the rows all shrink to ab,
    // which shows that no stray CR or LF gets through.
    Case const cases[] = {
        {"CR | LF", {"a\r", "\nb"}, "a\r\nb", "a\rb", "a\nb", "ab"},
        {"CR | empty write | LF", {"a\r", "", "\nb"}, "a\r\nb", "a\rb", "a\nb", "ab"},
        {"CR | LF alone | LF", {"a\r", "\n", "\nb"}, "a\r\n\r\nb", "a\r\rb", "a\n\nb", "ab"},
        {"CR | CR LF", {"a\r", "\r\nb"}, "a\r\n\r\nb", "a\r\rb", "a\n\nb", "ab"},
        {"CR | text", {"a\r", "b"}, "a\r\nb", "a\rb", "a\nb", "ab"},
        {"LF | LF is two line ends", {"a\n", "\nb"}, "a\r\n\r\nb", "a\r\rb", "a\n\nb", "ab"},
        {"LF | CR LF", {"a\n", "\r\nb"}, "a\r\n\r\nb", "a\r\rb", "a\n\nb", "ab"},
        {"CR in its own write | LF", {"a", "\r", "\n", "b"}, "a\r\nb", "a\rb", "a\nb", "ab"},
    };
    for (Case const& c : cases) {
        // Pairs each style with its expected text, so that one loop can check all four.
        std::pair<Qz_EOL, std::string> const styles[] = {{Qz_EOL_DOS, c.dos},
                                                         {Qz_EOL_MAC, c.mac},
                                                         {Qz_EOL_UNIX, c.unix},
                                                         {Qz_EOL_REMOVE, c.removed}};
        for (auto const& [style, expected] : styles) {
            SCOPED_TRACE(std::string(c.name) + ", style " + std::to_string(style));
            // A new sink and stream for each style, since a stream carries its CR memory and the
            // result of its text test from one write to the next.
            BytePtr sink = byteStream();
            QzPtr<QzStream> s = EOLTranslationStream::create(sink.get(), style, 32768);
            // The LF that completes a split pair may add nothing to the sink, and the empty write
            // has nothing to add, yet each write must report the full count it was given.
            for (std::string const& w : c.writes)
                EXPECT_EQ(s->write(w.data(), static_cast<uint32_t>(w.size())), w.size());
            EXPECT_EQ(show(sink->data), show(bytesOf(expected)));
        }
    }
}

TEST(EOLTranslationTest, ACRLFSplitAcrossInnerReadChunksIsOneLineEnd) {
    // The inner stream is read 32768 bytes at a time: the CR is the last
    // byte of the first chunk, the LF the first of the second.
    Bytes data(32767, 'x');
    data.push_back('\r');
    data.push_back('\n');
    data.push_back('y');
    QzPtr<QzStream> memory = qzCreateMemoryStream(data.data(), static_cast<uint32_t>(data.size()));
    QzPtr<QzStream> s = EOLTranslationStream::create(memory.get(), Qz_EOL_UNIX, 32768);
    // The eight spare bytes keep the requested count above zero to the end, so a read that returns
    // 0 means the end of the data and not a full buffer.
    Bytes out(data.size() + 8);
    uint32_t got = 0;
    while (uint32_t n = s->read(out.data() + got, static_cast<uint32_t>(out.size() - got)))
        got += n;
    // The input has 32767 + 3 = 32770 bytes and the output 32769, because the CR and the LF on the
    // two sides of the chunk border become one LF.
    Bytes expected(32767, 'x');
    expected.push_back('\n');
    expected.push_back('y');
    out.resize(got);
    EXPECT_EQ(out, expected);
}

// The worst case for growth is a lone line end for every byte: three LFs become three CR LF pairs,
// six bytes. Room for 5 is refused, room for 6 is accepted and filled to the last byte.
TEST(EOLTranslationTest, TranslateNeedsRoomForTwiceTheInput) {
    BytePtr sink = byteStream();
    QzPtr<QzStream> s = EOLTranslationStream::create(sink.get(), Qz_EOL_DOS, 0);
    unsigned char const in[] = {'\n', '\n', '\n'};
    unsigned char out[6];
    uint32_t len = 0;
    EXPECT_EQ(codeOf([&] { classOf(s.get())->translate(in, 3, out, 5, &len); }),
              QzErr::InvalidArgument);
    classOf(s.get())->translate(in, 3, out, 6, &len);
    EXPECT_EQ(len, 6u);
}

// ---- the text test of the first chunk -----------------------------------------

TEST(EOLTranslationTest, DataNotJudgedTextInTheSamplePassesUnchanged) {
    using namespace std::string_literals;
    struct Case {
        char const* name;
        // Built with the s suffix, which keeps the NULs. A plain literal would be cut at the first
        // one.
        std::string in;
        uint32_t sample;
        bool translated;
    };
    // The sample size decides which bytes are judged. In the second row the NUL has index 5 and
    // lies inside a sample of 6, in the third it has index 6 and lies just outside. The two form
    // feed rows share their data: a sample of 2 sees form feeds only and is not text, a sample of
    // 3 also takes in the LF and is.
    Case const cases[] = {
        {"NUL in the sample", "a\0b\nc\n"s, 32768, false},
        {"NUL as the last byte of the sample", "ab\ncd\0\n"s, 6, false},
        {"NUL just past the sample", "ab\ncd\n\0\n"s, 6, true},
        {"NUL with no sample taken", "a\0b\nc\n"s, 0, true},
        {"0x01 in the sample", "\x01text\n"s, 100, false},
        {"only tolerated bytes in the sample", "\x0C\x0C\nline\n"s, 2, false},
        {"tolerated bytes and text in the sample", "\x0C\x0C\nline\n"s, 3, true},
        {"Latin-1 sample", "\xE9\xE8\n\xE0\n"s, 32768, true},
    };
    for (Case const& c : cases) {
        // Only the ways that pass the data in one piece. Byte by byte the first chunk would be a
        // single byte, and the NUL in the first row would arrive after the test was over.
        for (Way way : {Way::WriteWhole, Way::ReadWhole}) {
            SCOPED_TRACE(std::string(c.name) + (isWrite(way) ? ", written" : ", read"));
            Bytes const in = bytesOf(c.in);
            Bytes expected = in;
            // Putting a CR before each LF is the whole DOS translation here because no input in
            // the table holds a CR.
            if (c.translated) {
                expected.clear();
                for (unsigned char b : in) {
                    if (b == '\n') expected.push_back('\r');
                    expected.push_back(b);
                }
            }
            EXPECT_EQ(show(through(way, Qz_EOL_DOS, c.sample, in)), show(expected));
        }
    }
}

// The first chunk settles the matter even when it is shorter than the sample: five bytes of text
// are enough for the NUL in the second write to be translated around, not judged.
TEST(EOLTranslationTest, OnlyTheFirstChunkIsTested) {
    BytePtr sink = byteStream();
    QzPtr<QzStream> s = EOLTranslationStream::create(sink.get(), Qz_EOL_DOS, 32768);
    s->write("text\n", 5);
    s->write("\0\n", 2);
    // The lengths are given because the literals hold NULs. Here 9 is six bytes for the text with
    // CR LF and three for NUL, CR, LF.
    EXPECT_EQ(show(sink->data), show(bytesOf(std::string("text\r\n\0\r\n", 9))));

    // Switched off by the first chunk, it stays off for good.
    BytePtr off = byteStream();
    QzPtr<QzStream> t = EOLTranslationStream::create(off.get(), Qz_EOL_DOS, 32768);
    t->write("\0\n", 2);
    t->write("text\n", 5);
    EXPECT_EQ(show(off->data), show(bytesOf(std::string("\0\ntext\n", 7))));
    // Asked with no data, detect tells the style in force, so NONE confirms that the text written
    // second did not turn translation on again.
    EXPECT_EQ(classOf(t.get())->detect(nullptr, 0), Qz_EOL_NONE);
}

TEST(EOLTranslationTest, DetectJudgesUpToTheSampleSize) {
    BytePtr sink = byteStream();
    QzPtr<QzStream> s = EOLTranslationStream::create(sink.get(), Qz_EOL_OS, 4);
    EOLTranslationStream* e = classOf(s.get());
    // The stream was made with Qz_EOL_OS, but detect reports the style this stands for, which is
    // UNIX here.
    EXPECT_EQ(e->detect(nullptr, 0), Qz_EOL_UNIX);
    EXPECT_EQ(e->detect("text\0", 5), Qz_EOL_UNIX);  // the NUL is past the sample
    // The NUL has index 2, inside the sample of 4, so translation is switched off from this call
    // on. The order of these four checks matters for that reason.
    EXPECT_EQ(e->detect("te\0t", 4), Qz_EOL_NONE);
    EXPECT_EQ(e->detect("text", 4), Qz_EOL_NONE);  // never back on

    // With a sample of 0 nothing is judged, so even a lone NUL leaves the DOS style in force.
    QzPtr<QzStream> untested = EOLTranslationStream::create(sink.get(), Qz_EOL_DOS, 0);
    EXPECT_EQ(classOf(untested.get())->detect("\0", 1), Qz_EOL_DOS);
}

// The translating stream passes its verdict on the first chunk to a hash stream behind it. It does
// so only when it has made the test, which takes both a sample size and a style that translates.
TEST(EOLTranslationTest, TheWriteSideTellsAnInnerHashStreamWhatItFound) {
    struct Case {
        char const* name;
        std::string first;
        uint32_t sample;
        Qz_EOL style;
        Qz_CONTENT_TYPE expected;
    };
    using namespace std::string_literals;
    // Qz_CONTENT_DETECT as the expected value means that the hash stream was told nothing. It is
    // not the value getContentType returns at the end.
    Case const cases[] = {
        {"ASCII text", "text\n", 8192, Qz_EOL_DOS, Qz_CONTENT_TEXT},
        {"UTF-8 text", "\xC3\xBC\n", 8192, Qz_EOL_DOS, Qz_CONTENT_TEXT},
        {"NUL", "a\0b"s, 8192, Qz_EOL_DOS, Qz_CONTENT_BINARY},
        // No test taken: the hash stream keeps its own type (detection here).
        {"no sample", "text\n", 0, Qz_EOL_DOS, Qz_CONTENT_DETECT},
        {"no translation", "text\n", 8192, Qz_EOL_NONE, Qz_CONTENT_DETECT},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QzPtr<HashStream> hash = HashStream::create(nullptr, nullptr, QzHashId::Crc32);
        // Set before the first write, so that a type the hash stream is told can be distinguished
        // from one it finds by itself.
        hash->setContentType(Qz_CONTENT_DETECT);
        QzPtr<QzStream> s = EOLTranslationStream::create(hash.get(), c.style, c.sample);
        s->write(c.first.data(), static_cast<uint32_t>(c.first.size()));
        if (c.expected == Qz_CONTENT_DETECT) {
            // The hash stream judged the translated bytes itself: text.
            EXPECT_EQ(hash->getContentType(), Qz_CONTENT_TEXT);
            // Written straight to the hash stream, past the translating one. That the type still
            // changes on a NUL shows it was the hash stream's own finding and not one imposed from
            // outside.
            hash->write("\0", 1);
            EXPECT_EQ(hash->getContentType(), Qz_CONTENT_BINARY);
        } else {
            EXPECT_EQ(hash->getContentType(), c.expected);
        }
    }
}

// A rewind makes the next write a first chunk again. Without the new test the NUL would count as
// part of the text judged before, and detect would still answer DOS.
TEST(EOLTranslationTest, ARewindTestsTheNextChunkAgain) {
    QzPtr<HashStream> hash = HashStream::create(nullptr, nullptr, 0);
    QzPtr<QzStream> s = EOLTranslationStream::create(hash.get(), Qz_EOL_DOS, 8192);
    s->write("text\n", 5);
    EXPECT_EQ(hash->getContentType(), Qz_CONTENT_TEXT);
    // Only this seek lies between the two writes, so the changed verdict below comes from it.
    EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
    s->write("\0", 1);
    EXPECT_EQ(hash->getContentType(), Qz_CONTENT_BINARY);
    EXPECT_EQ(classOf(s.get())->detect(nullptr, 0), Qz_EOL_NONE);
}

// ---- what write returns ---------------------------------------------------------

TEST(EOLTranslationWriteTest, ReturnsTheCallersBytesAndCountsTheTranslatedOnes) {
    struct Case {
        char const* name;
        Qz_EOL style;
        std::string in;
        uint64_t innerBytes;  // the position afterwards
    };
    // In the second row six bytes become a, LF, b, LF. In the third, CR LF and LF both vanish, so
    // the position stays 0 although write reports 3.
    Case const cases[] = {
        {"longer: a LF b to DOS", Qz_EOL_DOS, "a\nb", 4},
        {"shorter: CR LF to Unix", Qz_EOL_UNIX, "a\r\nb\r\n", 4},
        {"nothing left: line ends removed", Qz_EOL_REMOVE, "\r\n\n", 0},
        {"unchanged", Qz_EOL_NONE, "a\r\n", 3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        BytePtr sink = byteStream();
        QzPtr<QzStream> s = EOLTranslationStream::create(sink.get(), c.style, 32768);
        // A caller that compares this with its own count would take the inner count for a short
        // write whenever the text shrinks.
        EXPECT_EQ(s->write(c.in.data(), static_cast<uint32_t>(c.in.size())), c.in.size());
        EXPECT_EQ(s->tell(), c.innerBytes);
        EXPECT_EQ(sink->data.size(), c.innerBytes);
    }
}

TEST(EOLTranslationWriteTest, CopyingDOSTextIntoAUnixTargetIsNoShortWrite) {
    // Extraction copies through a hash stream (the CRC of the stored bytes)
    // into the translating target: neither may take fewer bytes for fewer.
    Bytes input = dosText();
    // The bytes go from the memory stream to the hash stream, from there to the translating stream
    // and then to the target, so the hash stream sees them before translation.
    QzPtr<QzStream> source =
        qzCreateMemoryStream(input.data(), static_cast<uint32_t>(input.size()));
    BytePtr target = byteStream();
    QzPtr<QzStream> eol = EOLTranslationStream::create(target.get(), Qz_EOL_UNIX, 8192);
    QzHashStreamPtr hash = qzCreateHashStream(nullptr, eol.get(), QzHashId::Crc32);
    uint64_t bytesRead = 0, bytesWritten = 0;
    ASSERT_EQ(codeOf([&] { source->copyTo(hash.get(), UINT64_MAX, &bytesRead, &bytesWritten); }),
              0u);
    EXPECT_EQ(bytesRead, input.size());
    // Equal to the input size although the target holds fewer bytes: the count is of bytes taken
    // from the source, not of bytes that arrived.
    EXPECT_EQ(bytesWritten, input.size());
    // The checksum must match zlib's CRC of the untranslated input, which shows that translation
    // behind the hash stream does not affect it.
    EXPECT_EQ(hash->getCheckSum(QzHashId::Crc32),
              static_cast<uint32_t>(crc32(0, input.data(), static_cast<uInt>(input.size()))));
    Bytes expected;
    // Drops each CR that stands directly before an LF. The stream would also turn a lone CR into
    // an LF, so this expectation holds only as long as dosText has no lone CR.
    for (size_t i = 0; i < input.size(); ++i)
        if (!(input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n'))
            expected.push_back(input[i]);
    EXPECT_TRUE(target->data == expected);
}

// What has to fit is the translated data. When the inner stream takes only part of it, write
// throws ShortWrite instead of returning a smaller count.
TEST(EOLTranslationWriteTest, AShortInnerWriteIsAnError) {
    struct Case {
        char const* name;
        Qz_EOL style;
        std::string in;
        uint32_t room;  // of the memory stream below
        bool full;      // filled before the write
        uint32_t code;
    };
    // Four bytes with two LFs need six in DOS style, so room for 5 is too little. In the last row
    // six bytes shrink to four and fit exactly, though the input itself would not.
    Case const cases[] = {
        {"translated bytes do not fit", Qz_EOL_DOS, "a\nb\n", 5, false, QzErr::ShortWrite},
        {"untranslated bytes do not fit", Qz_EOL_NONE, "abcdef", 3, false, QzErr::ShortWrite},
        {"a full target", Qz_EOL_UNIX, "x", 1, true, QzErr::ShortWrite},
        {"the translation fits though the input would not", Qz_EOL_UNIX, "a\r\nb\r\n", 4, false, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, c.room);
        // Uses up the single byte of room, so the inner write that follows can take nothing at
        // all.
        if (c.full) memory->write("z", 1);
        QzPtr<QzStream> s = EOLTranslationStream::create(memory.get(), c.style, 32768);
        EXPECT_EQ(codeOf([&] { s->write(c.in.data(), static_cast<uint32_t>(c.in.size())); }),
                  c.code);
    }
}

TEST(EOLTranslationWriteTest, ASingleWriteOverTheLimitIsRefusedBeforeAnythingHappens) {
    // Only four bytes stand behind the huge counts, so a stream that looked at the data before it
    // checked the count would read far past this array.
    unsigned char const probe[4] = {'a', '\n', 'b', '\n'};
    // The smallest of these is already refused, so the limit lies below 0x3FFFFFFF. Twice the
    // largest does not fit in 32 bits, so a size computed before the check could wrap.
    for (uint32_t count : {0x3FFFFFFFu, 0x40000000u, 0xFFFFFFFFu}) {
        // The limit holds without translation too, although the data would not grow then.
        for (Qz_EOL style : {Qz_EOL_DOS, Qz_EOL_NONE}) {
            SCOPED_TRACE(std::to_string(count) + ", style " + std::to_string(style));
            BytePtr sink = byteStream();
            QzPtr<QzStream> s = EOLTranslationStream::create(sink.get(), style, 32768);
            // The count is checked before a byte of the data is looked at.
            EXPECT_EQ(codeOf([&] { s->write(probe, count); }), QzErr::WriteTooLarge);
            // Neither the sink nor the position may show a trace of the refused write.
            EXPECT_EQ(sink->writes, 0);
            EXPECT_EQ(s->tell(), 0u);
            // The stream goes on working.
            EXPECT_EQ(s->write(probe, 4), 4u);
        }
    }
}

// ---- seeks, clones, state, errors ---------------------------------------------------

TEST(EOLTranslationStreamTest, ARewindMidReadRestartsWhereTheInnerStreamStood) {
    Bytes data = bytesOf("skip.a\nb\nc\n");
    QzPtr<QzStream> memory = qzCreateMemoryStream(data.data(), static_cast<uint32_t>(data.size()));
    // Moves past the five bytes of "skip." before the stream is made. This place becomes position
    // 0 of the translating stream, and the rewind must return here and not to the start of the
    // memory.
    memory->seek(5, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    QzPtr<QzStream> s = EOLTranslationStream::create(memory.get(), Qz_EOL_DOS, 32768);
    unsigned char buffer[32];
    ASSERT_EQ(s->read(buffer, 3), 3u);  // "a", CR, LF; the rest waits translated
    // Three translated bytes were delivered, but the position is 6: it counts the bytes taken from
    // the inner stream, which were read in one chunk.
    EXPECT_EQ(s->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 6u);
    EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, 0), 0u);
    EXPECT_EQ(s->tell(), 0u);
    // The rewind has to drop the translated bytes still waiting. Otherwise they would come out
    // ahead of the text read anew.
    uint32_t const n = s->read(buffer, sizeof buffer);
    EXPECT_EQ(show(Bytes(buffer, buffer + n)), show(bytesOf("a\r\nb\r\nc\r\n")));
}

TEST(EOLTranslationStreamTest, OnlyThePositionQueryAndTheRewindAreSeeks) {
    BytePtr inner = byteStream(bytesOf("abc"));
    QzPtr<QzStream> s = EOLTranslationStream::create(inner.get(), Qz_EOL_DOS, 0);
    struct Case {
        int64_t offset;
        Qz_SEEK_DIR origin;
        uint32_t segment;
    };
    // A zero offset alone is not enough: a seek to the end, or one that names another segment, is
    // refused like a real move.
    constexpr Case kRefused[] = {{5, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT},
                                 {0, Qz_SEEK_END, Qz_SEGMENT_CURRENT},
                                 {1, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT},
                                 {-1, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT},
                                 {0, Qz_SEEK_CURRENT, 3},
                                 {0, Qz_SEEK_BEGIN, Qz_SEGMENT_LAST}};
    for (Case const& c : kRefused)
        EXPECT_EQ(codeOf([&] { s->seek(c.offset, c.origin, c.segment); }), QzErr::SeekNotPossible)
            << c.offset << " " << c.origin << " " << c.segment;
    // Position query and rewind accept segment 0 as well as Qz_SEGMENT_CURRENT.
    EXPECT_EQ(s->seek(0, Qz_SEEK_CURRENT, 0), 0u);
    // The rewind goes to the segment the inner stream was in.
    EXPECT_EQ(s->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
    EXPECT_EQ(inner->lastSeekSegment, 7u);
}

// A clone takes over the position, the translated bytes still waiting and the starting point used
// by a rewind.
TEST(EOLTranslationStreamTest, ACloneGoesOnWithTheSameBytes) {
    Bytes input = dosText();
    BytePtr inner = byteStream(input);
    inner->readPos = 3;  // the stream starts here
    QzPtr<QzStream> s = EOLTranslationStream::create(inner.get(), Qz_EOL_UNIX, 32768);
    Bytes head(10);
    ASSERT_EQ(s->read(head.data(), 10), 10u);  // most of a chunk waits translated

    QzPtr<QzStream> copy = s->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->tell(), s->tell());
    // Reads in pieces of 5000 until a read returns 0, so the waiting bytes are handed out over
    // several calls.
    auto readAll = [](QzStream* from) {
        Bytes out;
        unsigned char buffer[5000];
        while (uint32_t n = from->read(buffer, sizeof buffer))
            out.insert(out.end(), buffer, buffer + n);
        return out;
    };
    // The original is read to its end first. The clone can only give the same rest if it shares
    // neither the inner position nor the waiting bytes with it.
    Bytes const rest = readAll(s.get());
    EXPECT_TRUE(readAll(copy.get()) == rest);

    // Rewound, the clone starts where the original started.
    copy->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    // The ten bytes read before cloning and the rest together are all the data from inner position
    // 3 on, which is what the rewound clone must deliver.
    Bytes whole = head;
    whole.insert(whole.end(), rest.begin(), rest.end());
    EXPECT_TRUE(readAll(copy.get()) == whole);
}

TEST(EOLTranslationStreamTest, ACloneOfAStreamThatCannotBeClonedIsEmpty) {
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 16);
    QzPtr<QzStream> s = EOLTranslationStream::create(memory.get(), Qz_EOL_DOS, 0);
    // An inner stream that cannot be cloned gives an empty pointer and no exception, so callers
    // have to check the result. On a closed stream clone throws instead.
    EXPECT_FALSE(s->clone());
}

TEST(EOLTranslationStreamTest, StateNumbersAndSegment) {
    BytePtr inner = byteStream();
    inner->stateBits = 0x3FF;
    QzPtr<QzStream> s = EOLTranslationStream::create(inner.get(), Qz_EOL_DOS, 0);
    // The inner stream's state bits pass through, except that seeking and segments are masked out,
    // since this stream offers only the position query and the rewind.
    EXPECT_EQ(s->getStat(nullptr), 0x3FFu & ~(Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED));
    EXPECT_EQ(s->getSegment(), 0u);
    EXPECT_NE(classOf(s.get()), nullptr);
    // The class and the QzStream base are asked for under separate ids, and an id the stream does
    // not implement gives null.
    EXPECT_EQ(s->getInterface(QzIid::FilteredStreamClass), classOf(s.get()));
    EXPECT_EQ(s->getInterface(QzIid::Stream), s.get());
    EXPECT_EQ(s->getInterface(QzIid::HashStreamClass), nullptr);
}

TEST(EOLTranslationStreamTest, Errors) {
    EXPECT_EQ(codeOf([] { EOLTranslationStream::create(nullptr, Qz_EOL_DOS, 0); }),
              QzErr::InvalidArgument);

    BytePtr inner = byteStream(bytesOf("abc"));
    QzPtr<QzStream> s = EOLTranslationStream::create(inner.get(), Qz_EOL_DOS, 0);
    unsigned char buffer[4];
    // Null data is refused when the count is not 0. Calls with a count of 0, below, simply return
    // 0.
    EXPECT_EQ(codeOf([&] { s->write(nullptr, 1); }), QzErr::InvalidArgument);
    EXPECT_EQ(s->read(buffer, 0), 0u);
    EXPECT_EQ(s->write(buffer, 0), 0u);

    s->close();
    EXPECT_FALSE(s->isOpen());
    // After close a read reports MissingObject, while the other calls report NotOpen. Code that
    // tells errors apart by number has to expect both.
    EXPECT_EQ(codeOf([&] { s->read(buffer, 4); }), QzErr::MissingObject);
    EXPECT_EQ(codeOf([&] { s->write("a", 1); }), QzErr::NotOpen);
    EXPECT_EQ(codeOf([&] { s->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT); }), QzErr::NotOpen);
    EXPECT_EQ(codeOf([&] { s->getStat(nullptr); }), QzErr::NotOpen);
    EXPECT_EQ(codeOf([&] { s->clone(); }), QzErr::NotOpen);
    // The inner stream, held by this test, is still usable.
    EXPECT_EQ(inner->read(buffer, 4), 3u);
}

}  // namespace
