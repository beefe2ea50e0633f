// The text encoding streams: what the encoders write, what the decoders
// return, where encoded text ends and where it is malformed, the armour
// check, and the stream operations of both filters. The round trips against
// independent encoders and decoders are in TextEncodingPeerTest.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/streams/DecodeStream.h"
#include "foundation/streams/EncodeStream.h"
#include "foundation/streams/LineStream.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TextEncodingTestSupport.h"

namespace {

using namespace std::string_literals;
using namespace textencodingtest;
using testsupport::throwsCode;

// ---------------------------------------------------------------- encoders

struct EncodeCase {
    // Also becomes the test's name suffix, so it must be unique in the table and hold only
    // letters, digits and underscores, as googletest demands.
    char const* name;
    Qz_ENCODE_TYPE type;
    // The requested line end style, not the one necessarily written: the quoted-printable cases
    // ask for kLf and still expect CR LF.
    uint32_t eol;
    std::string data;
    std::string text;
};

// "abc" is the bit string 0x616263, in groups of six bits 24, 22, 9, 35. Uuencode adds 0x20 to
// each and gives "86)C", base64 gives "YWJj" and xxencode "MK7X". The first character of a
// uuencode, xxencode or UuBase64 line is the byte count in the same alphabet: 3 is "#", "1" or
// "D". An armour without data still has its CRC line: "twTO" is 0xB704CE, the start value of
// CRC-24.
EncodeCase const kEncodeCases[] = {
    {"UuencodeAbc", Qz_ENCODE_UUE, kLf, "abc", "#86)C\n \n"},
    {"UuencodeEmpty", Qz_ENCODE_UUE, kLf, "", " \n"},
    {"UuencodeOneByte", Qz_ENCODE_UUE, kLf, "a", "!80  \n \n"},
    {"BackquoteOneByte", Qz_ENCODE_UUE_BQ, kLf, "a", "!80``\n`\n"},
    {"BackquoteCrLf", Qz_ENCODE_UUE_BQ, kCrLf, "abc", "#86)C\r\n`\r\n"},
    {"XxencodeAbc", Qz_ENCODE_XXE, kLf, "abc", "1MK7X\n+\n"},
    {"UuBase64Abc", Qz_ENCODE_UUE_BASE64, kLf, "abc", "DYWJj\n"},
    {"UuBase64TwoBytes", Qz_ENCODE_UUE_BASE64, kLf, "ab", "CYWI=\n"},
    {"Base64OneRun", Qz_ENCODE_BASE64, kNone, "abcd", "YWJjZA=="},
    {"Base64Lf", Qz_ENCODE_BASE64, kLf, "abcd", "YWJjZA==\n"},
    {"Base64Empty", Qz_ENCODE_BASE64, kLf, "", ""},
    {"ArmourEmpty", Qz_ENCODE_ARMOR, kLf, "", "=twTO\n"},
    {"ArmourEmptyOneRun", Qz_ENCODE_ARMOR, kNone, "", "=twTO"},
    {"QpEscapes", Qz_ENCODE_QP, kLf, "caf\xE9 1=1", "caf=E9 1=3D1=\r\n"},
    {"QpEmpty", Qz_ENCODE_QP, kLf, "", ""},
    {"QpLineEndsAreBytes", Qz_ENCODE_QP, kLf, "a\r\nb\rc\nd", "a=0D=0Ab=0Dc=0Ad=\r\n"},
    {"QpTrailingBlankKept", Qz_ENCODE_QP, kLf, "a \t", "a \t=\r\n"},
    {"QpWord", Qz_ENCODE_QP_WORD, kLf, "a b?_\t", "a=20b=3F=5F=09=\r\n"},
    {"EightBitLineEnds", Qz_ENCODE_QP_8BIT, kLf, "ab\r\ncd\ref\ngh\xE9", "ab\ncd\nef\ngh\xE9"},
    {"EightBitCrLfStyle", Qz_ENCODE_QP_8BIT, kNone, "a\nb\n", "a\r\nb\r\n"},
};

// googletest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it a failure would show the bytes of the struct instead of the case's name.
void PrintTo(EncodeCase const& c, std::ostream* os) {
    *os << c.name;
}

class EncodeStreamTextTest : public testing::TestWithParam<EncodeCase> {};

// The second call must give the same text as the first, so the result may not depend on how the
// caller cuts up the data or on whether a buffer lies in between.
TEST_P(EncodeStreamTextTest, WritesTheBody) {
    EncodeCase const& c = GetParam();
    EXPECT_EQ(encode(c.type, c.eol, c.data), c.text);
    // The same text when the bytes come one at a time, through a buffer.
    EXPECT_EQ(encode(c.type, c.eol, c.data, 4096, 1), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodeStreamTextTest, testing::ValuesIn(kEncodeCases),
                         [](auto const& info) { return std::string(info.param.name); });

// 45 bytes are 15 groups of three, which give 60 characters. With the length character (0x20 + 45
// is "M") and the LF the line has 62, so the LF is at index 61. The count of one write, taken
// before the close, shows that length, data and line end leave together as soon as the line is
// full.
TEST(EncodeStreamTest, FullUuencodeLineIsOneWrite) {
    std::string const data = randomBytes(45, 1);
    QzPtr<StringStream> const sink = StringStream::make();
    QzPtr<QzStream> const encoder =
        qzCreateEncodeStream(sink.get(), Qz_ENCODE_UUE_BQ, style(kLf), 0);
    encoder->write(data.data(), 45);
    EXPECT_EQ(sink->writes, 1);
    ASSERT_EQ(sink->text.size(), 62u);
    EXPECT_EQ(sink->text[0], 'M');
    EXPECT_EQ(sink->text.find('\n'), 61u);
    // Only the close knows that no more data comes, so the zero-length line is written here and
    // not with the last full line.
    encoder->close();
    EXPECT_EQ(sink->text.substr(62), "`\n");
}

// A full line holds 45 bytes and index 45 of the base64 alphabet is "t". The 46th byte makes a
// second line of six characters: the length "B", two data characters, "==" and LF. That puts the
// padding at 62 + 3 = 65.
TEST(EncodeStreamTest, UuBase64FullLineStartsWithT) {
    std::string const text = encode(Qz_ENCODE_UUE_BASE64, kLf, randomBytes(46, 2));
    ASSERT_EQ(text.size(), 62u + 6u);
    EXPECT_EQ(text[0], 't');
    EXPECT_EQ(text[61], '\n');
    EXPECT_EQ(text[62], 'B');  // 1 byte
    EXPECT_EQ(text.substr(65), "==\n");
}

// 57 bytes fill a line of 76 characters, so 114 bytes are exactly two lines of 78 with CR LF. An
// exact multiple is the case in which a close that always ended a line would add an empty one. In
// the run without line ends, 1000 bytes are 334 groups, the last one padded, and 334 * 4 = 1336.
TEST(EncodeStreamTest, Base64LinesOf76WithoutEmptyLineAfterTheLast) {
    std::string const text = encode(Qz_ENCODE_BASE64, kCrLf, randomBytes(114, 3));
    ASSERT_EQ(text.size(), 2u * 78u);
    EXPECT_EQ(text.substr(76, 2), "\r\n");
    EXPECT_EQ(text.substr(154, 2), "\r\n");
    std::string const run = encode(Qz_ENCODE_BASE64, kNone, randomBytes(1000, 3));
    EXPECT_EQ(run.size(), 1336u);
    EXPECT_EQ(run.find_first_of("\r\n"), std::string::npos);
}

TEST(EncodeStreamTest, QuotedPrintableBreaksLongLinesSoftly) {
    // 75 characters and the "=" of the soft break make the full 76. The text ends in a soft break
    // too, so that decoding adds no line end the data did not have.
    std::string const text = encode(Qz_ENCODE_QP, kLf, std::string(100, 'x'));
    EXPECT_EQ(text, std::string(75, 'x') + "=\r\n" + std::string(25, 'x') + "=\r\n");
    // No line exceeds 76 characters, whatever the bytes: escapes and blanks
    // at every position of a line.
    for (uint32_t seed = 0; seed < 4; ++seed) {
        std::string data = randomBytes(3000, seed);
        // Every fifth byte is overwritten with one character per seed: "x", blank, tab and "=" for
        // seeds 0 to 3. This puts literals, blanks and escapes at many different columns, where a
        // three-character escape may no longer fit.
        for (size_t i = 0; i < data.size(); i += 5)
            data[i] = "x \t=a"[seed % 5];
        for (Qz_ENCODE_TYPE type : {Qz_ENCODE_QP, Qz_ENCODE_QP_WORD}) {
            std::string const encoded = encode(type, kLf, data);
            std::istringstream lines(encoded);
            std::string l;
            // getline splits at LF and removes it, so the CR of each CR LF is still the last
            // character and is taken off before the length is measured.
            while (std::getline(lines, l)) {
                ASSERT_FALSE(l.empty());
                ASSERT_EQ(l.back(), '\r');
                l.pop_back();
                EXPECT_LE(l.size(), 76u);
                // Only soft line ends: the text carries every byte itself.
                EXPECT_EQ(l.back(), '=');
                // The unsigned type matters: as a signed char a byte from 0x80 up would be
                // negative, and the message would print a negative number.
                for (unsigned char c : l)
                    EXPECT_TRUE((c >= 0x20 && c <= 0x7E) || c == '\t') << int(c);
            }
        }
    }
}

TEST(EncodeStreamTest, EightBitBreaksNoLines) {
    std::string const data = std::string(200, 'y') + "\n" + std::string(80, 'z');
    // The first line has 200 characters, far over the 76 of quoted-printable, and must come out
    // whole. The LF line ends already have the requested style, so the output equals the input.
    EXPECT_EQ(encode(Qz_ENCODE_QP_8BIT, kLf, data), data);
    // A CR ending one write and the LF starting the next are one line end.
    QzPtr<StringStream> const sink = StringStream::make();
    // The encoder has to remember the CR between the two writes. If each write were converted on
    // its own, the CR and the LF would each become a CR LF and the result would be "a\r\n\r\nb".
    QzPtr<QzStream> const encoder =
        qzCreateEncodeStream(sink.get(), Qz_ENCODE_QP_8BIT, style(kCrLf), 0);
    encoder->write("a\r", 2);
    encoder->write("\nb", 2);
    encoder->close();
    EXPECT_EQ(sink->text, "a\r\nb");
}

// The line end each type writes for each requested style.
struct LineEndCase {
    Qz_ENCODE_TYPE type;
    uint32_t requested;
    std::string lineEnd;
};

// Styles 1, 2 and 4 give CR LF, CR and LF wherever the type lets the caller choose. For the other
// values the type decides: uuencode falls back to LF, since its format cannot do without lines,
// while base64 goes without line ends for 0 and 10. The two escaping quoted-printable types write
// CR LF whatever is asked, and the 8-bit type gives CR LF for 0 but drops line ends for 10.
LineEndCase const kLineEndCases[] = {
    {Qz_ENCODE_UUE, 0, "\n"},     {Qz_ENCODE_UUE, 1, "\r\n"},     {Qz_ENCODE_UUE, 2, "\r"},
    {Qz_ENCODE_UUE, 3, "\n"},     {Qz_ENCODE_UUE, 4, "\n"},       {Qz_ENCODE_UUE, 10, "\n"},
    {Qz_ENCODE_XXE, 5, "\n"},     {Qz_ENCODE_BASE64, 0, ""},      {Qz_ENCODE_BASE64, 1, "\r\n"},
    {Qz_ENCODE_BASE64, 2, "\r"},  {Qz_ENCODE_BASE64, 4, "\n"},    {Qz_ENCODE_BASE64, 10, ""},
    {Qz_ENCODE_ARMOR, 0, ""},     {Qz_ENCODE_ARMOR, 4, "\n"},     {Qz_ENCODE_QP, 0, "\r\n"},
    {Qz_ENCODE_QP, 3, "\r\n"},    {Qz_ENCODE_QP_WORD, 2, "\r\n"}, {Qz_ENCODE_QP_8BIT, 0, "\r\n"},
    {Qz_ENCODE_QP_8BIT, 2, "\r"}, {Qz_ENCODE_QP_8BIT, 4, "\n"},   {Qz_ENCODE_QP_8BIT, 10, ""},
};

// An empty lineEnd removes the line feeds. The result is only right for text in which every LF is
// a line end, which holds for the uuencode, xxencode, base64 and armour bodies it is used on.
std::string replaceLf(std::string const& text, std::string const& lineEnd) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? lineEnd : std::string(1, c);
    return out;
}

TEST(EncodeStreamTest, LineEndStyleByType) {
    // With its LF the data has 61 bytes, more than one line of uuencode (45) or base64 (57), so
    // line ends occur inside the body as well as at its end. In quoted-printable it makes 60 + 3 +
    // 1 = 64 characters, which needs no soft break except the last.
    std::string const q(60, 'q');
    for (LineEndCase const& c : kLineEndCases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " style " << c.requested);
        std::string expected;
        // The LF in the data is a line end only for the 8-bit type, which rewrites it in the
        // requested style. The other quoted-printable types escape it as "=0A", and the rest
        // encode it like any byte.
        if (c.type == Qz_ENCODE_QP_8BIT)
            expected = q + c.lineEnd;
        else if (c.type == Qz_ENCODE_QP || c.type == Qz_ENCODE_QP_WORD)
            expected = q + "=0A=" + c.lineEnd;
        else  // the text with LF, every line end replaced
            expected = replaceLf(encode(c.type, kLf, q + "\n"), c.lineEnd);
        EXPECT_EQ(encode(c.type, c.requested, q + "\n"), expected);
    }
}

TEST(EncodeStreamTest, ArmourEndsWithCrc24OfTheData) {
    // CRC-24 of "abc" (RFC 4880 parameters) is 0xBA1C7B.
    EXPECT_EQ(encode(Qz_ENCODE_ARMOR, kLf, "abc"), "YWJj\n=uhx7\n");
}

TEST(EncodeStreamTest, RewindStartsAfresh) {
    QzPtr<StringStream> const sink = StringStream::make();
    QzPtr<QzStream> const encoder =
        qzCreateEncodeStream(sink.get(), Qz_ENCODE_ARMOR, style(kLf), 0);
    std::string const first = randomBytes(62, 6);  // one line out, two bytes waiting
    encoder->write(first.data(), 62);
    // The first 57 bytes give 76 characters and an LF. The position checked next is 62, because
    // tell counts the plain bytes taken in, not the characters written.
    ASSERT_EQ(sink->text.size(), 77u);
    EXPECT_EQ(encoder->tell(), 62u);
    // The rewind has to do three things: drop the bytes still waiting, reset the CRC, and move the
    // inner stream back to its start. If one were left out, old data would precede "abc" or the
    // checksum would cover both runs.
    EXPECT_EQ(encoder->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
    EXPECT_EQ(sink->pos, 0u);
    EXPECT_EQ(encoder->tell(), 0u);
    encoder->write("abc", 3);
    encoder->close();
    // Written from the start again, with the CRC-24 of "abc" alone.
    EXPECT_EQ(sink->text.substr(0, 11), "YWJj\n=uhx7\n");
}

// 300 bytes encode to five lines of 77 characters and one of 21, 406 in all, so the limit of 100
// is exceeded for each buffer size. With 4096 the whole text fits in the buffer and may not reach
// the sink before the close, which is why both calls stand in one lambda.
TEST(EncodeStreamTest, ShortWriteOfTheInnerStreamIsAnError) {
    for (uint32_t bufferSize : {0u, 16u, 4096u}) {
        SCOPED_TRACE(bufferSize);
        QzPtr<StringStream> const sink = StringStream::make();
        sink->limit = 100;
        QzPtr<QzStream> const encoder =
            qzCreateEncodeStream(sink.get(), Qz_ENCODE_BASE64, style(kLf), bufferSize);
        std::string const data = randomBytes(300, 4);
        // Whether the write or the close meets the full target depends on
        // the buffer; one of them must report it.
        EXPECT_THAT(
            [&] {
                encoder->write(data.data(), static_cast<uint32_t>(data.size()));
                encoder->close();
            },
            throwsCode(QzErr::ShortWrite));
        EXPECT_LE(sink->text.size(), 100u);
    }
    // The tail written at close meets a full target too.
    QzPtr<StringStream> const sink = StringStream::make();
    // Three bytes do not fill a line, so the write succeeds and keeps them. The close then has
    // "#86)C\n" to write and room for only three characters.
    sink->limit = 3;
    QzPtr<QzStream> const encoder = qzCreateEncodeStream(sink.get(), Qz_ENCODE_UUE, style(kLf), 0);
    encoder->write("abc", 3);
    EXPECT_THAT([&] { encoder->close(); }, throwsCode(QzErr::ShortWrite));
    // The failed close still leaves the encoder closed. Otherwise a second close, or the
    // destructor, would try to write the tail again and meet the same error.
    EXPECT_FALSE(encoder->isOpen());
    encoder->close();  // closed: nothing more
}

TEST(EncodeStreamTest, WriteAfterCloseIsRefused) {
    QzPtr<StringStream> const sink = StringStream::make();
    QzPtr<QzStream> const encoder = qzCreateEncodeStream(sink.get(), Qz_ENCODE_UUE, style(kLf), 0);
    encoder->close();
    // Even without data the body has its zero-length line, so the text is not empty at this point.
    // The comparison below shows that neither the refused write nor the second close adds another
    // one.
    std::string const closedText = sink->text;
    EXPECT_THAT([&] { encoder->write("a", 1); }, throwsCode(QzErr::MissingObject));
    encoder->close();
    EXPECT_EQ(sink->text, closedText);
    // A write of no bytes returns 0 before the closed state is looked at, so it succeeds where a
    // write of one byte throws.
    EXPECT_EQ(encoder->write("a", 0), 0u);
}

// No close is called: leaving the inner block releases the only reference to the encoder, whose
// destructor must write the pending line and the end line and empty the 4096-byte buffer. The sink
// is held outside the block so that it can still be examined.
TEST(EncodeStreamTest, DestructorCompletesTheText) {
    QzPtr<StringStream> const sink = StringStream::make();
    {
        QzPtr<QzStream> const encoder =
            qzCreateEncodeStream(sink.get(), Qz_ENCODE_UUE, style(kLf), 4096);
        encoder->write("abc", 3);
    }
    EXPECT_EQ(sink->text, "#86)C\n \n");
}

TEST(EncodeStreamTest, StreamOperations) {
    QzPtr<StringStream> const sink = StringStream::make();
    QzPtr<QzStream> const encoder =
        qzCreateEncodeStream(sink.get(), Qz_ENCODE_BASE64, style(kLf), 0);
    char byte = 0;
    EXPECT_THAT([&] { encoder->read(&byte, 1); }, throwsCode(QzErr::ReadOnWriteOnly));
    EXPECT_THAT([&] { encoder->write(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));
    // Going to the beginning is the one move the encoder allows, as RewindStartsAfresh shows. Text
    // already written cannot be entered in the middle, so relative moves and moves to the end are
    // refused.
    EXPECT_THAT([&] { encoder->seek(1, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::SeekNotPossible));
    EXPECT_THAT([&] { encoder->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::SeekNotPossible));
    EXPECT_FALSE(encoder->clone());
    EXPECT_NE(encoder->getInterface(QzIid::FilteredStreamClass), nullptr);
    // The flags are compared as a whole, so an additional flag fails the test just as a missing
    // one does.
    EXPECT_EQ(encoder->getStat(nullptr),
              Qz_STREAM_WRITE | Qz_STREAM_POSITION | Qz_STREAM_RESIZE | Qz_STREAM_END);
    encoder->close();
    EXPECT_THAT([&] { encoder->getStat(nullptr); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { encoder->tell(); }, throwsCode(QzErr::NotOpen));
}

TEST(EncodeStreamTest, FactoryRefusals) {
    QzPtr<StringStream> const sink = StringStream::make();
    EXPECT_THAT([&] { qzCreateEncodeStream(nullptr, Qz_ENCODE_UUE, style(kLf), 0); },
                throwsCode(QzErr::InvalidArgument));
    // The cast is needed because the factory takes the enumeration. The range check therefore has
    // to be made on the value at run time.
    for (uint32_t type : {5u, 10u, 0xFFFFFFFFu})
        EXPECT_THAT(
            [&] {
                qzCreateEncodeStream(sink.get(), static_cast<Qz_ENCODE_TYPE>(type), style(kLf), 0);
            },
            throwsCode(QzErr::InvalidArgument));
}

// ---------------------------------------------------------------- round trips

struct RoundTripCase {
    Qz_ENCODE_TYPE type;
    uint32_t eol;
};

class TextEncodingRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

// The size and the type go into the seed, so different sizes do not merely test prefixes of one
// byte sequence. The read options cut the text at different places, so that groups, escapes and
// line ends are split between reads, and the decoded data must not change with them.
TEST_P(TextEncodingRoundTripTest, DecodesWhatWasEncoded) {
    RoundTripCase const& c = GetParam();
    for (size_t size : kSizes) {
        std::string const data = randomBytes(size, static_cast<uint32_t>(size) + c.type);
        std::string const text = encode(c.type, c.eol, data);
        EXPECT_EQ(encode(c.type, c.eol, data, 4096, 7), text) << size;
        for (DecodeOptions const options :
             {DecodeOptions{}, DecodeOptions{1, 4096, 1}, DecodeOptions{2, 100, 3},
              DecodeOptions{4096, 4096, 61}}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " read " << options.readSize
                                            << " chunk " << options.chunk);
            EXPECT_EQ(decodeWith(c.type, text, options), data);
        }
    }
}

// The 8-bit type is absent because it rewrites line ends: random bytes with a CR in them would not
// come back as they were. Type and style together form the test name, so each pair may occur only
// once.
INSTANTIATE_TEST_SUITE_P(
    Types, TextEncodingRoundTripTest,
    testing::Values(RoundTripCase{Qz_ENCODE_UUE, kLf}, RoundTripCase{Qz_ENCODE_UUE_BQ, kCrLf},
                    RoundTripCase{Qz_ENCODE_UUE_BASE64, kLf}, RoundTripCase{Qz_ENCODE_XXE, 2},
                    RoundTripCase{Qz_ENCODE_BASE64, kNone}, RoundTripCase{Qz_ENCODE_BASE64, kCrLf},
                    RoundTripCase{Qz_ENCODE_QP, kLf}, RoundTripCase{Qz_ENCODE_QP_WORD, kLf},
                    RoundTripCase{Qz_ENCODE_ARMOR, kLf}, RoundTripCase{Qz_ENCODE_ARMOR, kNone}),
    [](auto const& info) {
        return "Type" + std::to_string(info.param.type) + "Style" + std::to_string(info.param.eol);
    });

// The text already uses LF, the requested style, so nothing is to be converted. The 300 equals
// signs show that this type neither escapes "=" nor breaks a long line, and that its decoder does
// not take "=" for an escape.
TEST(TextEncodingTest, EightBitKeepsTextWithItsOwnLineEnds) {
    std::string const text = "first line\nsecond \xE9t\xE9\n" + std::string(300, '=') + "\nlast";
    std::string const encoded = encode(Qz_ENCODE_QP_8BIT, kLf, text);
    EXPECT_EQ(encoded, text);
    EXPECT_EQ(decode(Qz_ENCODE_QP_8BIT, encoded), text);
}

TEST(TextEncodingTest, XxencodeDataLineStartingWithEnd) {
    // 42 bytes give the length character "e"; these first bytes make the
    // data characters begin with "nd".
    std::string data = randomBytes(42, 5);
    // 0xCE 0x90 0x00 splits into 51, 41, 0, 0, which xxencode writes as "nd++". After the length
    // character the line begins "end++", and a decoder that took every line beginning with "end"
    // for the end line would lose the 42 bytes.
    data[0] = '\xCE';
    data[1] = '\x90';
    data[2] = '\x00';
    std::string const text = encode(Qz_ENCODE_XXE, kLf, data);
    ASSERT_EQ(text.substr(0, 3), "end");
    EXPECT_EQ(decode(Qz_ENCODE_XXE, text), data);
}

TEST(TextEncodingTest, Base64OneCallFunctions) {
    for (size_t size : kSizes) {
        // No bytes give a return value of 0 and no text, which the size formula below does not
        // describe. Base64OneCallEdges covers that case.
        if (size == 0) continue;
        std::string const data = randomBytes(size, 77);
        QzBuffer text;
        uint32_t const n = qzBase64Encode(text, reinterpret_cast<unsigned char const*>(data.data()),
                                          static_cast<uint32_t>(size));
        // The return value is the size of the buffer, not the length of the text. For one byte it
        // is 4 / 3 + 4 = 5, the four characters and the NUL; for three bytes it is 8, of which the
        // text uses four. Callers need strlen for the real length.
        ASSERT_EQ(n, 4 * size / 3 + 4);
        ASSERT_EQ(text.getSize(), n);
        char const* const s = reinterpret_cast<char const*>(text.getData());
        ASSERT_LT(std::strlen(s), n);  // NUL-terminated inside the buffer
        EXPECT_EQ(std::strlen(s), 4 * ((size + 2) / 3));
        EXPECT_EQ(encode(Qz_ENCODE_BASE64, kNone, data), s);
        QzBuffer back;
        // The length 0xFFFFFFFF lets the decoder find the end at the NUL. That matters here
        // because the buffer can be longer than the text and a size divisible by three leaves no
        // padding to stop at.
        ASSERT_EQ(qzBase64Decode(back, s, 0xFFFFFFFF), size);
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(back.getData()), back.getSize()), data);
    }
}

TEST(TextEncodingTest, Base64OneCallEdges) {
    QzBuffer out;
    EXPECT_EQ(qzBase64Encode(out, nullptr, 5), 0u);
    EXPECT_EQ(qzBase64Encode(out, reinterpret_cast<unsigned char const*>("a"), 0), 0u);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_THAT([&] { qzBase64Decode(out, "", 0xFFFFFFFF); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_EQ(qzBase64Decode(out, "", 0), 0u);
    EXPECT_EQ(qzBase64Decode(out, nullptr, 4), 0u);
    // Padding without any data before it is a valid end of text with no bytes, not an error.
    EXPECT_EQ(qzBase64Decode(out, "====", 4), 0u);
    EXPECT_TRUE(out.isEmpty());
    // The padding ends the text, so "trailing" is not decoded, although its letters all belong to
    // the alphabet.
    EXPECT_EQ(qzBase64Decode(out, "YWJjZA==trailing", 0xFFFFFFFF), 4u);
    EXPECT_EQ(std::memcmp(out.getData(), "abcd", 4), 0);
    // The fifth character leaves six bits in a group of their own, too few for a byte, so the text
    // must have been cut.
    EXPECT_THAT([&] { qzBase64Decode(out, "YWJjZ", 0xFFFFFFFF); }, throwsCode(QzErr::CheckValue));
    EXPECT_THAT([&] { qzBase64Decode(out, "YW*j", 4); }, throwsCode(QzErr::CheckValue));
}

// ---------------------------------------------------------------- decoders

struct DecodeCase {
    char const* name;
    Qz_ENCODE_TYPE type;
    std::string text;
    // Left empty in kMalformedCases, where the test expects an exception and never reads it.
    std::string data;
};

// The announced count governs a uuencode line: "%" is 5, so the two groups "86)C86)C", six bytes,
// yield only "abcab", and "!80" may omit the characters that carry no data. UuBase64 may simply
// stop at the end of the input, as its encoder writes no end line, while uuencode needs a
// zero-length or "end" line. In quoted-printable each CR LF, CR or LF outside a soft break becomes
// one LF.
DecodeCase const kDecodeCases[] = {
    {"Base64", Qz_ENCODE_BASE64, "YWJj", "abc"},
    {"Base64Blanks", Qz_ENCODE_BASE64, "YW Jj", "abc"},
    {"Base64AllIgnorables", Qz_ENCODE_BASE64, "Y\tW\r\nJ\x0B\x0Cj\n", "abc"},
    {"Base64Padded", Qz_ENCODE_BASE64, "YQ==", "a"},
    {"Base64Unpadded", Qz_ENCODE_BASE64, "YWI", "ab"},
    {"Base64TextAfterPadIgnored", Qz_ENCODE_BASE64, "YQ==YWJj!*", "a"},
    {"Base64PadAtGroupBoundary", Qz_ENCODE_BASE64, "YWJj=", "abc"},
    {"Base64Nothing", Qz_ENCODE_BASE64, "", ""},
    {"Base64OnlyLineEnds", Qz_ENCODE_BASE64, "\r\n\r\n", ""},
    {"UuencodeAnnouncedCountWins", Qz_ENCODE_UUE, "%86)C86)C\n \n", "abcab"},
    {"UuencodeBeginSkippedEndStops", Qz_ENCODE_UUE_BQ, "begin 644 f\n#86)C\n`\nend\n#86)C\n",
     "abc"},
    {"UuencodeEndLineWithoutZeroLine", Qz_ENCODE_UUE_BQ, "#86)C\nend\n", "abc"},
    {"UuencodeEmptyLinesSkipped", Qz_ENCODE_UUE, "\n\n#86)C\n\n \n", "abc"},
    {"UuencodeShortLastGroup", Qz_ENCODE_UUE_BQ, "!80\n`\n", "a"},
    {"UuencodeTrailingCharsIgnored", Qz_ENCODE_UUE_BQ, "#86)CXYZ\n`\n", "abc"},
    {"UuencodeCrLineEnds", Qz_ENCODE_UUE_BQ, "#86)C\r`\r", "abc"},
    // Writers differ in the character of 0 (python3's b2a_uu a blank,
    // sharutils a backquote): either alphabet takes both.
    {"UuencodeBackquoteInPlainAlphabet", Qz_ENCODE_UUE, "!80``\n \n", "a"},
    {"UuencodeSpaceInBackquoteAlphabet", Qz_ENCODE_UUE_BQ, "!80  \n \n", "a"},
    {"UuBase64EndMarker", Qz_ENCODE_UUE_BASE64, "DYWJj\n====\nDYWJj\n", "abc"},
    {"UuBase64EndOfInput", Qz_ENCODE_UUE_BASE64, "DYWJj\nCYWI=\n", "abcab"},
    {"XxencodeEnd", Qz_ENCODE_XXE, "1MK7X\nend\n", "abc"},
    {"BinHexStopsAtColon", Qz_ENCODE_BINHEX, "BQPZ\nD'9i:garbage", "binhex"},
    {"QpSoftBreaks", Qz_ENCODE_QP, "ab=\r\ncd=\nef=  \r\ngh=", "abcdefgh"},
    {"QpHexBothCases", Qz_ENCODE_QP, "=3d=3D=e9=E9",
     "=="
     "\xE9\xE9"},
    {"QpHardLineEnds", Qz_ENCODE_QP, "a\r\nb\rc\nd", "a\nb\nc\nd"},
    {"QpLastLineEndKept", Qz_ENCODE_QP, "a\r\n\r\n", "a\n\n"},
    {"QpUnderscoreIsLiteral", Qz_ENCODE_QP, "a_b", "a_b"},
    {"QpWordUnderscoreIsSpace", Qz_ENCODE_QP_WORD, "a_b=20c", "a b c"},
    {"QpLiteralBytesPass", Qz_ENCODE_QP, "\x01\xFF\t x", "\x01\xFF\t x"},
    {"EightBitUnchanged", Qz_ENCODE_QP_8BIT, "a=\r\nb\n=41", "a=\r\nb\n=41"},
};

void PrintTo(DecodeCase const& c, std::ostream* os) {
    *os << c.name;
}

class DecodeStreamTextTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeStreamTextTest, ReturnsTheData) {
    DecodeCase const& c = GetParam();
    EXPECT_EQ(decode(c.type, c.text), c.data);
    // The smallest steps force the decoder to keep its state between reads in the middle of
    // groups, escapes and CR LF pairs.
    EXPECT_EQ(decodeWith(c.type, c.text, {1, 4096, 1}), c.data);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeStreamTextTest, testing::ValuesIn(kDecodeCases),
                         [](auto const& info) { return std::string(info.param.name); });

// Text that does not fit its format: 1002, never a silently short result.
DecodeCase const kMalformedCases[] = {
    {"Base64BadCharacter", Qz_ENCODE_BASE64, "YW*j", ""},
    {"Base64BadCharacterLater", Qz_ENCODE_BASE64, "YWJjYWJj\nYW-j\n", ""},
    {"Base64OneCharacterGroup", Qz_ENCODE_BASE64, "YWJjZ", ""},
    {"Base64OneCharacterBeforePad", Qz_ENCODE_BASE64, "YWJjZ===", ""},
    {"Base64NonAscii", Qz_ENCODE_BASE64, "YW\xC3\xA9", ""},
    {"UuencodeBadLengthCharacter", Qz_ENCODE_UUE, "a86)C\n \n", ""},
    {"UuencodeLineTooShort", Qz_ENCODE_UUE, "M86)C86)C\n \n", ""},
    {"UuencodeLengthTooLong", Qz_ENCODE_UUE_BQ, "$86)C\n`\n", ""},
    {"UuencodeBadDataCharacter", Qz_ENCODE_UUE, "#86aC\n \n", ""},
    {"UuencodeNoEndLine", Qz_ENCODE_UUE_BQ, "#86)C\n", ""},
    {"UuencodeNothing", Qz_ENCODE_UUE, "", ""},
    {"UuencodeTruncatedMidLine", Qz_ENCODE_UUE_BQ, "M86)C86)C86)C86)C", ""},
    {"UuBase64BadCharacter", Qz_ENCODE_UUE_BASE64, "DYW*j\n", ""},
    {"XxencodeBadCharacter", Qz_ENCODE_XXE, "1MK7/\n+\n", ""},
    {"XxencodeNoEndLine", Qz_ENCODE_XXE, "1MK7X\n", ""},
    {"QpBadEscape", Qz_ENCODE_QP, "a=G1b", ""},
    {"QpHalfEscapeBeforeLineEnd", Qz_ENCODE_QP, "a=4\r\nb", ""},
    {"QpHalfEscapeAtEnd", Qz_ENCODE_QP, "a=4", ""},
    {"QpBlankThenText", Qz_ENCODE_QP, "a= b", ""},
    {"QpWordBadEscape", Qz_ENCODE_QP_WORD, "a=\xE9", ""},
};

// Kept apart from the good cases because success here is an exception. Typical is a count that
// does not match its line: "$" announces 4 bytes, which take six characters, but "$86)C" has four.
// "M86)C86)C" announces 45 bytes and has characters for six.
class DecodeStreamMalformedTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeStreamMalformedTest, IsAnError) {
    DecodeCase const& c = GetParam();
    EXPECT_THAT([&] { decode(c.type, c.text); }, throwsCode(QzErr::CheckValue));
    EXPECT_THAT([&] { decodeWith(c.type, c.text, {1, 4096, 1}); }, throwsCode(QzErr::CheckValue));
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeStreamMalformedTest, testing::ValuesIn(kMalformedCases),
                         [](auto const& info) { return std::string(info.param.name); });

// The decoder has to remember that it failed. If the second read went on behind the "*", it would
// return bytes from the remaining letters, and a caller who had swallowed the first error would
// take them for data.
TEST(DecodeStreamTest, FailureRepeatsOnEveryRead) {
    QzPtr<StringStream> const source = StringStream::make("YW*jYWJj");
    QzPtr<QzStream> const decoder = qzCreateDecodeStream(source.get(), Qz_ENCODE_BASE64, 4096);
    char buffer[16];
    EXPECT_THAT([&] { decoder->read(buffer, sizeof buffer); }, throwsCode(QzErr::CheckValue));
    EXPECT_THAT([&] { decoder->read(buffer, sizeof buffer); }, throwsCode(QzErr::CheckValue));
}

// Here the decoder gets a line stream and must take just the lines it needs. If it read ahead into
// a buffer of its own, "end" and "after" would be gone for the caller, who goes on using the line
// stream after the decoder is closed.
TEST(DecodeStreamTest, ReadsTheCallersLineStreamDirectly) {
    QzPtr<StringStream> const source = StringStream::make("noise\n#86)C\n`\nend\nafter\n");
    QzPtr<QzStream> const lines = LineStream::create(source.get(), 0, 4096);
    char buffer[16];
    ASSERT_EQ(lines->read(buffer, sizeof buffer), 5u);  // the caller's own line
    QzPtr<QzStream> const decoder = qzCreateDecodeStream(lines.get(), Qz_ENCODE_UUE_BQ, 4096);
    ASSERT_EQ(decoder->read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // This read meets the backquote line, which ends the body. It is consumed, but the line after
    // it is not.
    EXPECT_EQ(decoder->read(buffer, sizeof buffer), 0u);
    decoder->close();
    // The caller goes on after the zero-length line.
    ASSERT_EQ(lines->read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "end");
}

TEST(DecodeStreamTest, QuotedPrintableFromTheCallersLineStream) {
    // A line stream cannot tell whether the last line had a line end, so
    // none is returned after it.
    QzPtr<StringStream> const source = StringStream::make("ab=3D\r\n\r\ncd=\r\nef\r\n");
    QzPtr<QzStream> const lines = LineStream::create(source.get(), 0, 4096);
    QzPtr<QzStream> const decoder = qzCreateDecodeStream(lines.get(), Qz_ENCODE_QP, 4096);
    std::string out;
    char byte = 0;
    while (decoder->read(&byte, 1) == 1)
        out += byte;
    // The soft break joins "cd" and "ef", and the empty line gives the second LF. Nothing follows
    // "ef", although the source has a CR LF there; with a plain source, as in QpLastLineEndKept,
    // the last line end is returned.
    EXPECT_EQ(out, "ab=\n\ncdef");
}

TEST(DecodeStreamTest, ArmourCrcLineChecked) {
    std::string const data = randomBytes(200, 9);
    std::string const text = encode(Qz_ENCODE_ARMOR, kLf, data);
    // The search runs from the end because 200 bytes leave two over after the last group of three,
    // so the body ends in a padding "=" of its own. The CRC is three whole bytes and has no
    // padding, so the last "=" is the one that starts its line.
    size_t const crcAt = text.rfind('=');
    ASSERT_NE(crcAt, std::string::npos);
    EXPECT_EQ(decode(Qz_ENCODE_ARMOR, text + "-----END PGP MESSAGE-----\n"), data);

    std::string altered = text;
    // The replacement is again a letter of the alphabet, here and in the body below. The text
    // stays well formed, and only the comparison of the checksums can find the change.
    altered[crcAt + 2] = altered[crcAt + 2] == 'A' ? 'B' : 'A';
    std::string body = text;
    body[10] = body[10] == 'A' ? 'B' : 'A';
    struct {
        char const* name;
        std::string text;
    } const bad[] = {
        {"altered CRC", altered},
        {"altered body", body},
        {"no CRC line", text.substr(0, crcAt)},
        {"no CRC line before end marker", text.substr(0, crcAt) + "-----END PGP MESSAGE-----\n"},
        {"short CRC line", text.substr(0, crcAt + 4)},
        {"body cut short", text.substr(0, 60) + "\n" + text.substr(crcAt)},
    };
    for (auto const& b : bad)
        EXPECT_THAT([&] { decode(Qz_ENCODE_ARMOR, b.text); }, throwsCode(QzErr::CheckValue))
            << b.name;

    // Read only partly, closed: nothing to check.
    QzPtr<StringStream> const source = StringStream::make(altered);
    QzPtr<QzStream> const decoder = qzCreateDecodeStream(source.get(), Qz_ENCODE_ARMOR, 4096);
    char buffer[10];
    // The CRC can be compared only after the last byte has been decoded. Ten of 200 bytes do not
    // get that far, so the altered checksum goes unnoticed, and the close must not start a check
    // of its own.
    EXPECT_EQ(decoder->read(buffer, sizeof buffer), 10u);
    EXPECT_NO_THROW(decoder->close());
    EXPECT_FALSE(decoder->isOpen());
}

// An "=" can be padding or the start of the CRC line. The sizes give two, one and no padding
// characters, once for a short body and once around the full line of 57 bytes. With 3 or 57 bytes
// the group is complete and the next "=" already belongs to the CRC.
TEST(DecodeStreamTest, ArmourPaddingBeforeTheCrcLine) {
    for (size_t size : {1u, 2u, 3u, 56u, 57u, 58u}) {
        std::string const data = randomBytes(size, 11);
        std::string const text = encode(Qz_ENCODE_ARMOR, kCrLf, data);
        EXPECT_EQ(decodeWith(Qz_ENCODE_ARMOR, text, {7, 16, 5}), data) << size;
    }
}

TEST(DecodeStreamTest, WaitingBytesKeepTheEndBitClear) {
    QzPtr<StringStream> const source = StringStream::make("YWJj");
    QzPtr<QzStream> const decoder = qzCreateDecodeStream(source.get(), Qz_ENCODE_BASE64, 4096);
    char byte = 0;
    ASSERT_EQ(decoder->read(&byte, 1), 1u);
    EXPECT_EQ(byte, 'a');
    // The inner stream is at its end, but "bc" wait here.
    EXPECT_EQ(decoder->getStat(nullptr) & Qz_STREAM_END, 0u);
    EXPECT_EQ(decoder->tell(), 1u);
    ASSERT_EQ(decoder->read(&byte, 1), 1u);
    ASSERT_EQ(decoder->read(&byte, 1), 1u);
    EXPECT_EQ(byte, 'c');
    EXPECT_EQ(decoder->read(&byte, 1), 0u);
    EXPECT_NE(decoder->getStat(nullptr) & Qz_STREAM_END, 0u);
    // The position counts the decoded bytes handed out, 3, not the four characters taken from the
    // source.
    EXPECT_EQ(decoder->tell(), 3u);
}

TEST(DecodeStreamTest, StreamOperations) {
    QzPtr<StringStream> const source = StringStream::make("YWJj");
    QzPtr<QzStream> const decoder = qzCreateDecodeStream(source.get(), Qz_ENCODE_BASE64, 4096);
    char buffer[4];
    EXPECT_THAT([&] { decoder->write("a", 1); }, throwsCode(QzErr::WriteOnReadOnly));
    EXPECT_THAT([&] { decoder->read(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));
    // Reading no bytes is refused, whereas the encoder accepts a write of none.
    EXPECT_THAT([&] { decoder->read(buffer, 0); }, throwsCode(QzErr::InvalidArgument));
    // Unlike the encoder, the decoder cannot even go back to the beginning.
    EXPECT_THAT([&] { decoder->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::SeekNotPossible));
    EXPECT_FALSE(decoder->clone());
    EXPECT_NE(decoder->getInterface(QzIid::FilteredStreamClass), nullptr);
    // The end flag is not among the expected ones: nothing has been read yet, and "YWJj" still
    // waits in the source.
    EXPECT_EQ(decoder->getStat(nullptr),
              Qz_STREAM_READ | Qz_STREAM_POSITION | Qz_STREAM_RESIZE | Qz_STREAM_INPUT);
    decoder->close();
    EXPECT_THAT([&] { decoder->getStat(nullptr); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { decoder->read(buffer, 4); }, throwsCode(QzErr::MissingObject));
}

TEST(DecodeStreamTest, FactoryRefusals) {
    QzPtr<StringStream> const source = StringStream::make("x");
    EXPECT_THAT([&] { qzCreateDecodeStream(nullptr, Qz_ENCODE_BASE64, 4096); },
                throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { qzCreateDecodeStream(source.get(), static_cast<Qz_ENCODE_TYPE>(10), 4096); },
                throwsCode(QzErr::InvalidArgument));
    // The decoder needs a buffer size above zero, while the encoder takes 0 and writes straight to
    // the inner stream.
    EXPECT_THAT([&] { qzCreateDecodeStream(source.get(), Qz_ENCODE_UUE, 0); },
                throwsCode(QzErr::InvalidArgument));
}

}  // namespace
