// The text encoding streams: what the encoders write, what the decoders
// return, where encoded text ends and where it is malformed, the armour
// check, the stream operations of both filters, and round trips against
// independent encoders and decoders (sharutils, coreutils base64, python3's
// binascii and quopri, gpg, macutils).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/DecodeStream.h"
#include "foundation/EncodeStream.h"
#include "foundation/LineStream.h"
#include "foundation/QzStream.h"

extern char** environ;

namespace {

using namespace std::string_literals;
using testing::Field;
using testing::Throws;

auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

Qz_EOL style(uint32_t value) {
    return static_cast<Qz_EOL>(value);
}
constexpr uint32_t kNone = Qz_EOL_NONE;
constexpr uint32_t kCrLf = Qz_EOL_DOS;
constexpr uint32_t kLf = Qz_EOL_UNIX;

// A stream over a string with one position for reading and writing. Reads
// hand out at most `chunk` bytes at a time (to cut input at every place);
// writes take at most `limit` bytes in all, so that a full target shows.
class StringStream : public QzImplements<QzStream> {
  public:
    static QzPtr<StringStream> make(std::string data = {},
                                    uint32_t chunk = std::numeric_limits<uint32_t>::max()) {
        QzPtr<StringStream> stream(new StringStream);
        stream->text = std::move(data);
        stream->chunk = chunk;
        return stream;
    }

    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        ++reads;
        size_t const n = std::min<size_t>({count, chunk, text.size() - pos});
        std::memcpy(buffer, text.data() + pos, n);
        pos += n;
        return static_cast<uint32_t>(n);
    }
    uint32_t write(void const* data, uint32_t count) override {
        ++writes;
        size_t const n = std::min<size_t>(count, limit - std::min(limit, pos));
        text.replace(pos, std::min(n, text.size() - pos), static_cast<char const*>(data), n);
        pos += n;
        return static_cast<uint32_t>(n);
    }
    void flush() override {}
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t /*segment*/) override {
        int64_t const base = origin == Qz_SEEK_BEGIN     ? 0
                             : origin == Qz_SEEK_CURRENT ? static_cast<int64_t>(pos)
                                                         : static_cast<int64_t>(text.size());
        pos = static_cast<size_t>(std::clamp<int64_t>(base + offset, 0, text.size()));
        return pos;
    }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}
    bool setSize(uint64_t size) override {
        text.resize(size);
        pos = std::min<size_t>(pos, size);
        return true;
    }
    Qz_STREAM_STATE getStat(QzStat* /*stat*/) override {
        return bits | (pos == text.size() ? Qz_STREAM_END : 0);
    }
    bool reserve(uint32_t, uint32_t) override { return false; }
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override {
        qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }

    std::string text;
    size_t pos = 0;
    size_t chunk = std::numeric_limits<uint32_t>::max();
    size_t limit = std::numeric_limits<size_t>::max();
    Qz_STREAM_STATE bits = Qz_STREAM_READ | Qz_STREAM_WRITE | Qz_STREAM_POSITION | Qz_STREAM_SEEK |
                           Qz_STREAM_SEGMENTED | Qz_STREAM_RESIZE | Qz_STREAM_SHARED |
                           Qz_STREAM_INPUT;
    int reads = 0;
    int writes = 0;

  private:
    StringStream() = default;
    ~StringStream() override = default;
};

// Encodes data written in pieces of `piece` bytes and closes the encoder.
std::string encode(Qz_ENCODE_TYPE type, uint32_t eol, std::string const& data,
                   uint32_t bufferSize = 0, size_t piece = std::string::npos) {
    QzPtr<StringStream> const sink = StringStream::make();
    QzPtr<QzStream> const encoder = qzCreateEncodeStream(sink.get(), type, style(eol), bufferSize);
    if (piece == 0 || piece == std::string::npos) piece = std::max<size_t>(data.size(), 1);
    for (size_t i = 0; i < data.size(); i += piece) {
        uint32_t const n = static_cast<uint32_t>(std::min(piece, data.size() - i));
        EXPECT_EQ(encoder->write(data.data() + i, n), n);
    }
    encoder->close();
    return sink->text;
}

struct DecodeOptions {
    uint32_t readSize = 4096;
    uint32_t lineSize = 4096;
    uint32_t chunk = std::numeric_limits<uint32_t>::max();
};

// Decodes to the end in reads of readSize and closes the decoder.
std::string decodeWith(Qz_ENCODE_TYPE type, std::string const& text, DecodeOptions options) {
    QzPtr<StringStream> const source = StringStream::make(text, options.chunk);
    QzPtr<QzStream> const decoder = qzCreateDecodeStream(source.get(), type, options.lineSize);
    std::string out;
    std::vector<char> buffer(options.readSize);
    for (;;) {
        uint32_t const n = decoder->read(buffer.data(), options.readSize);
        if (n == 0) break;
        EXPECT_LE(n, options.readSize);
        out.append(buffer.data(), n);
    }
    decoder->close();
    return out;
}

std::string decode(Qz_ENCODE_TYPE type, std::string const& text) {
    return decodeWith(type, text, {});
}

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

size_t const kSizes[] = {0, 1, 2, 3, 44, 45, 46, 57, 58, 59, 114, 1000, 4099};

// ---------------------------------------------------------------- encoders

struct EncodeCase {
    char const* name;
    Qz_ENCODE_TYPE type;
    uint32_t eol;
    std::string data;
    std::string text;
};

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

void PrintTo(EncodeCase const& c, std::ostream* os) {
    *os << c.name;
}

class EncodeStreamTextTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeStreamTextTest, WritesTheBody) {
    EncodeCase const& c = GetParam();
    EXPECT_EQ(encode(c.type, c.eol, c.data), c.text);
    // The same text when the bytes come one at a time, through a buffer.
    EXPECT_EQ(encode(c.type, c.eol, c.data, 4096, 1), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodeStreamTextTest, testing::ValuesIn(kEncodeCases),
                         [](auto const& info) { return std::string(info.param.name); });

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
    encoder->close();
    EXPECT_EQ(sink->text.substr(62), "`\n");
}

TEST(EncodeStreamTest, UuBase64FullLineStartsWithT) {
    std::string const text = encode(Qz_ENCODE_UUE_BASE64, kLf, randomBytes(46, 2));
    ASSERT_EQ(text.size(), 62u + 6u);
    EXPECT_EQ(text[0], 't');
    EXPECT_EQ(text[61], '\n');
    EXPECT_EQ(text[62], 'B');  // 1 byte
    EXPECT_EQ(text.substr(65), "==\n");
}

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
    std::string const text = encode(Qz_ENCODE_QP, kLf, std::string(100, 'x'));
    EXPECT_EQ(text, std::string(75, 'x') + "=\r\n" + std::string(25, 'x') + "=\r\n");
    // No line exceeds 76 characters, whatever the bytes: escapes and blanks
    // at every position of a line.
    for (uint32_t seed = 0; seed < 4; ++seed) {
        std::string data = randomBytes(3000, seed);
        for (size_t i = 0; i < data.size(); i += 5)
            data[i] = "x \t=a"[seed % 5];
        for (Qz_ENCODE_TYPE type : {Qz_ENCODE_QP, Qz_ENCODE_QP_WORD}) {
            std::string const encoded = encode(type, kLf, data);
            std::istringstream lines(encoded);
            std::string l;
            while (std::getline(lines, l)) {
                ASSERT_FALSE(l.empty());
                ASSERT_EQ(l.back(), '\r');
                l.pop_back();
                EXPECT_LE(l.size(), 76u);
                // Only soft line ends: the text carries every byte itself.
                EXPECT_EQ(l.back(), '=');
                for (unsigned char c : l)
                    EXPECT_TRUE((c >= 0x20 && c <= 0x7E) || c == '\t') << int(c);
            }
        }
    }
}

TEST(EncodeStreamTest, EightBitBreaksNoLines) {
    std::string const data = std::string(200, 'y') + "\n" + std::string(80, 'z');
    EXPECT_EQ(encode(Qz_ENCODE_QP_8BIT, kLf, data), data);
    // A CR ending one write and the LF starting the next are one line end.
    QzPtr<StringStream> const sink = StringStream::make();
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

LineEndCase const kLineEndCases[] = {
    {Qz_ENCODE_UUE, 0, "\n"},     {Qz_ENCODE_UUE, 1, "\r\n"},     {Qz_ENCODE_UUE, 2, "\r"},
    {Qz_ENCODE_UUE, 3, "\n"},     {Qz_ENCODE_UUE, 4, "\n"},       {Qz_ENCODE_UUE, 10, "\n"},
    {Qz_ENCODE_XXE, 5, "\n"},     {Qz_ENCODE_BASE64, 0, ""},      {Qz_ENCODE_BASE64, 1, "\r\n"},
    {Qz_ENCODE_BASE64, 2, "\r"},  {Qz_ENCODE_BASE64, 4, "\n"},    {Qz_ENCODE_BASE64, 10, ""},
    {Qz_ENCODE_ARMOR, 0, ""},     {Qz_ENCODE_ARMOR, 4, "\n"},     {Qz_ENCODE_QP, 0, "\r\n"},
    {Qz_ENCODE_QP, 3, "\r\n"},    {Qz_ENCODE_QP_WORD, 2, "\r\n"}, {Qz_ENCODE_QP_8BIT, 0, "\r\n"},
    {Qz_ENCODE_QP_8BIT, 2, "\r"}, {Qz_ENCODE_QP_8BIT, 4, "\n"},   {Qz_ENCODE_QP_8BIT, 10, ""},
};

std::string replaceLf(std::string const& text, std::string const& lineEnd) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? lineEnd : std::string(1, c);
    return out;
}

TEST(EncodeStreamTest, LineEndStyleByType) {
    std::string const q(60, 'q');
    for (LineEndCase const& c : kLineEndCases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " style " << c.requested);
        std::string expected;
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
    ASSERT_EQ(sink->text.size(), 77u);
    EXPECT_EQ(encoder->tell(), 62u);
    EXPECT_EQ(encoder->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT), 0u);
    EXPECT_EQ(sink->pos, 0u);
    EXPECT_EQ(encoder->tell(), 0u);
    encoder->write("abc", 3);
    encoder->close();
    // Written from the start again, with the CRC-24 of "abc" alone.
    EXPECT_EQ(sink->text.substr(0, 11), "YWJj\n=uhx7\n");
}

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
    sink->limit = 3;
    QzPtr<QzStream> const encoder = qzCreateEncodeStream(sink.get(), Qz_ENCODE_UUE, style(kLf), 0);
    encoder->write("abc", 3);
    EXPECT_THAT([&] { encoder->close(); }, throwsCode(QzErr::ShortWrite));
    EXPECT_FALSE(encoder->isOpen());
    encoder->close();  // closed: nothing more
}

TEST(EncodeStreamTest, WriteAfterCloseIsRefused) {
    QzPtr<StringStream> const sink = StringStream::make();
    QzPtr<QzStream> const encoder = qzCreateEncodeStream(sink.get(), Qz_ENCODE_UUE, style(kLf), 0);
    encoder->close();
    std::string const closedText = sink->text;
    EXPECT_THAT([&] { encoder->write("a", 1); }, throwsCode(QzErr::MissingObject));
    encoder->close();
    EXPECT_EQ(sink->text, closedText);
    EXPECT_EQ(encoder->write("a", 0), 0u);
}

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
    EXPECT_THAT([&] { encoder->seek(1, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::SeekNotPossible));
    EXPECT_THAT([&] { encoder->seek(0, Qz_SEEK_END, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::SeekNotPossible));
    EXPECT_FALSE(encoder->clone());
    EXPECT_NE(encoder->getInterface(QzIid::FilteredStreamClass), nullptr);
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
    data[0] = '\xCE';
    data[1] = '\x90';
    data[2] = '\x00';
    std::string const text = encode(Qz_ENCODE_XXE, kLf, data);
    ASSERT_EQ(text.substr(0, 3), "end");
    EXPECT_EQ(decode(Qz_ENCODE_XXE, text), data);
}

TEST(TextEncodingTest, Base64OneCallFunctions) {
    for (size_t size : kSizes) {
        if (size == 0) continue;
        std::string const data = randomBytes(size, 77);
        QzBuffer text;
        uint32_t const n = qzBase64Encode(text, reinterpret_cast<unsigned char const*>(data.data()),
                                          static_cast<uint32_t>(size));
        ASSERT_EQ(n, 4 * size / 3 + 4);
        ASSERT_EQ(text.getSize(), n);
        char const* const s = reinterpret_cast<char const*>(text.getData());
        ASSERT_LT(std::strlen(s), n);  // NUL-terminated inside the buffer
        EXPECT_EQ(std::strlen(s), 4 * ((size + 2) / 3));
        EXPECT_EQ(encode(Qz_ENCODE_BASE64, kNone, data), s);
        QzBuffer back;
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
    EXPECT_EQ(qzBase64Decode(out, "====", 4), 0u);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(qzBase64Decode(out, "YWJjZA==trailing", 0xFFFFFFFF), 4u);
    EXPECT_EQ(std::memcmp(out.getData(), "abcd", 4), 0);
    EXPECT_THAT([&] { qzBase64Decode(out, "YWJjZ", 0xFFFFFFFF); }, throwsCode(QzErr::CheckValue));
    EXPECT_THAT([&] { qzBase64Decode(out, "YW*j", 4); }, throwsCode(QzErr::CheckValue));
}

// ---------------------------------------------------------------- decoders

struct DecodeCase {
    char const* name;
    Qz_ENCODE_TYPE type;
    std::string text;
    std::string data;
};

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
    {"UuencodeBackquoteInPlainAlphabet", Qz_ENCODE_UUE, "!80``\n \n", ""},
    {"UuencodeSpaceInBackquoteAlphabet", Qz_ENCODE_UUE_BQ, "!80  \n`\n", ""},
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

class DecodeStreamMalformedTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeStreamMalformedTest, IsAnError) {
    DecodeCase const& c = GetParam();
    EXPECT_THAT([&] { decode(c.type, c.text); }, throwsCode(QzErr::CheckValue));
    EXPECT_THAT([&] { decodeWith(c.type, c.text, {1, 4096, 1}); }, throwsCode(QzErr::CheckValue));
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeStreamMalformedTest, testing::ValuesIn(kMalformedCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(DecodeStreamTest, FailureRepeatsOnEveryRead) {
    QzPtr<StringStream> const source = StringStream::make("YW*jYWJj");
    QzPtr<QzStream> const decoder = qzCreateDecodeStream(source.get(), Qz_ENCODE_BASE64, 4096);
    char buffer[16];
    EXPECT_THAT([&] { decoder->read(buffer, sizeof buffer); }, throwsCode(QzErr::CheckValue));
    EXPECT_THAT([&] { decoder->read(buffer, sizeof buffer); }, throwsCode(QzErr::CheckValue));
}

TEST(DecodeStreamTest, ReadsTheCallersLineStreamDirectly) {
    QzPtr<StringStream> const source = StringStream::make("noise\n#86)C\n`\nend\nafter\n");
    QzPtr<QzStream> const lines = LineStream::create(source.get(), 0, 4096);
    char buffer[16];
    ASSERT_EQ(lines->read(buffer, sizeof buffer), 5u);  // the caller's own line
    QzPtr<QzStream> const decoder = qzCreateDecodeStream(lines.get(), Qz_ENCODE_UUE_BQ, 4096);
    ASSERT_EQ(decoder->read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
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
    EXPECT_EQ(out, "ab=\n\ncdef");
}

TEST(DecodeStreamTest, ArmourCrcLineChecked) {
    std::string const data = randomBytes(200, 9);
    std::string const text = encode(Qz_ENCODE_ARMOR, kLf, data);
    size_t const crcAt = text.rfind('=');
    ASSERT_NE(crcAt, std::string::npos);
    EXPECT_EQ(decode(Qz_ENCODE_ARMOR, text + "-----END PGP MESSAGE-----\n"), data);

    std::string altered = text;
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
    EXPECT_EQ(decoder->read(buffer, sizeof buffer), 10u);
    EXPECT_NO_THROW(decoder->close());
    EXPECT_FALSE(decoder->isOpen());
}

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
    EXPECT_EQ(decoder->tell(), 3u);
}

TEST(DecodeStreamTest, StreamOperations) {
    QzPtr<StringStream> const source = StringStream::make("YWJj");
    QzPtr<QzStream> const decoder = qzCreateDecodeStream(source.get(), Qz_ENCODE_BASE64, 4096);
    char buffer[4];
    EXPECT_THAT([&] { decoder->write("a", 1); }, throwsCode(QzErr::WriteOnReadOnly));
    EXPECT_THAT([&] { decoder->read(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { decoder->read(buffer, 0); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { decoder->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::SeekNotPossible));
    EXPECT_FALSE(decoder->clone());
    EXPECT_NE(decoder->getInterface(QzIid::FilteredStreamClass), nullptr);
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
    EXPECT_THAT([&] { qzCreateDecodeStream(source.get(), Qz_ENCODE_UUE, 0); },
                throwsCode(QzErr::InvalidArgument));
}

// ---------------------------------------------------------------- peers

// A folder made with mkdtemp, removed with its contents at the end.
class TempFolder {
  public:
    TempFolder() {
        char const* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qztextenc.XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) path = buf.data();
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;

    bool ok() const { return !path.empty(); }
    std::string file(std::string const& name) const { return path + "/" + name; }
    std::string const& get() const { return path; }

  private:
    std::string path;
};

bool onPath(char const* name) {
    char const* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string const candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

void writeFile(std::string const& path, std::string const& data) {
    std::ofstream(path, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs args[0] from PATH with an argument vector (no shell), standard input
// from `input` and standard output to `output`; extra variables are added to
// the environment. The exit status, or -1.
int run(std::vector<std::string> const& args, std::string const& input, std::string const& output,
        std::vector<std::string> const& extraEnv = {}) {
    std::vector<char*> argv;
    for (std::string const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(extraEnv);
    for (char** e = environ; *e; ++e)
        envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int const spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Converts every input with one python3 run (its start is slow): the
// expression gives `out` from the bytes `d`, with binascii and quopri at hand.
std::vector<std::string> python(TempFolder const& folder, char const* expression,
                                std::vector<std::string> const& inputs) {
    for (size_t i = 0; i < inputs.size(); ++i)
        writeFile(folder.file("py.in" + std::to_string(i)), inputs[i]);
    std::string const program = std::string(
                                    "import binascii, quopri, sys\n"
                                    "for i in range(int(sys.argv[2])):\n"
                                    "    d = open(f'{sys.argv[1]}/py.in{i}', 'rb').read()\n"
                                    "    out = ") +
                                expression +
                                "\n"
                                "    open(f'{sys.argv[1]}/py.out{i}', 'wb').write(out)\n";
    int const status = run({"python3", "-c", program, folder.get(), std::to_string(inputs.size())},
                           "/dev/null", "/dev/null");
    EXPECT_EQ(status, 0) << expression;
    std::vector<std::string> outputs;
    for (size_t i = 0; i < inputs.size(); ++i)
        outputs.push_back(readFile(folder.file("py.out" + std::to_string(i))));
    return outputs;
}

// The xxencode alphabet in place of the uuencode one (backquote for 0) and
// back: the line layouts are the same, so sharutils and binascii check the
// layout of xxencode text through this map.
std::string translate(std::string const& text, char const* from, char const* to) {
    std::string out = text;
    for (char& c : out)
        if (c != '\n')
            if (char const* p = std::strchr(from, c)) c = to[p - from];
    return out;
}

class TextEncodingPeerTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(folder.ok()); }
    TempFolder folder;
};

TEST_F(TextEncodingPeerTest, UuencodeWithSharutils) {
    if (!onPath("uuencode") || !onPath("uudecode")) GTEST_SKIP() << "sharutils is not installed";
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        std::string const data = randomBytes(size, static_cast<uint32_t>(size) * 3 + 1);
        writeFile(folder.file("data"), data);
        // Ours, in both alphabets, decoded by uudecode.
        for (Qz_ENCODE_TYPE type : {Qz_ENCODE_UUE, Qz_ENCODE_UUE_BQ}) {
            writeFile(folder.file("ours.uue"),
                      "begin 644 data\n" + encode(type, kLf, data) + "end\n");
            ASSERT_EQ(run({"uudecode", "-o", folder.file("back"), folder.file("ours.uue")},
                          "/dev/null", "/dev/null"),
                      0);
            EXPECT_EQ(readFile(folder.file("back")), data) << "type " << type;
        }
        // Theirs, decoded by ours, begin and end lines included.
        ASSERT_EQ(
            run({"uuencode", folder.file("data"), "data"}, "/dev/null", folder.file("their.uue")),
            0);
        std::string const theirs = readFile(folder.file("their.uue"));
        EXPECT_EQ(decode(Qz_ENCODE_UUE_BQ, theirs), data);
        // Their body is exactly what ours writes.
        EXPECT_EQ(theirs.substr(theirs.find('\n') + 1),
                  encode(Qz_ENCODE_UUE_BQ, kLf, data) + "end\n");
        // uuencode -m writes Base64 with 76-character lines and "====".
        ASSERT_EQ(run({"uuencode", "-m", folder.file("data"), "data"}, "/dev/null",
                      folder.file("their.b64")),
                  0);
        std::string const mime = readFile(folder.file("their.b64"));
        EXPECT_EQ(decode(Qz_ENCODE_BASE64, mime.substr(mime.find('\n') + 1)), data);
    }
}

TEST_F(TextEncodingPeerTest, XxencodeLayoutWithSharutils) {
    if (!onPath("uuencode") || !onPath("uudecode")) GTEST_SKIP() << "sharutils is not installed";
    char const* const xx = qzEncodeAlphabet(Qz_ENCODE_XXE);
    char const* const uu = qzEncodeAlphabet(Qz_ENCODE_UUE_BQ);
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        std::string const data = randomBytes(size, static_cast<uint32_t>(size) * 5 + 2);
        writeFile(folder.file("data"), data);
        std::string const ours = encode(Qz_ENCODE_XXE, kLf, data);
        writeFile(folder.file("ours.uue"), "begin 644 data\n" + translate(ours, xx, uu) + "end\n");
        ASSERT_EQ(run({"uudecode", "-o", folder.file("back"), folder.file("ours.uue")}, "/dev/null",
                      "/dev/null"),
                  0);
        EXPECT_EQ(readFile(folder.file("back")), data);
        ASSERT_EQ(
            run({"uuencode", folder.file("data"), "data"}, "/dev/null", folder.file("their.uue")),
            0);
        std::string const theirs = readFile(folder.file("their.uue"));
        std::string const body = theirs.substr(theirs.find('\n') + 1);
        EXPECT_EQ(decode(Qz_ENCODE_XXE, translate(body.substr(0, body.size() - 4), uu, xx)), data);
    }
}

TEST_F(TextEncodingPeerTest, UuencodeWithPythonBinascii) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    // binascii converts one line per call, 45 bytes at most. The first byte
    // of the input picks the alphabet.
    char const* const encodeLines =
        "b''.join(binascii.b2a_uu(d[k:k + 45], backtick=d[:1] == b'B') "
        "for k in range(1, len(d), 45)) + binascii.b2a_uu(b'', backtick=d[:1] == b'B')";
    char const* const decodeLines = "b''.join(binascii.a2b_uu(l) for l in d.split(b'\\n') if l)";
    std::vector<std::string> data, tagged, ours;
    std::vector<Qz_ENCODE_TYPE> types;
    for (size_t size : kSizes) {
        for (Qz_ENCODE_TYPE type : {Qz_ENCODE_UUE, Qz_ENCODE_UUE_BQ}) {
            data.push_back(randomBytes(size, static_cast<uint32_t>(size) * 7 + 3));
            types.push_back(type);
            tagged.push_back((type == Qz_ENCODE_UUE_BQ ? "B" : "S") + data.back());
            ours.push_back(encode(type, kLf, data.back()));
        }
    }
    std::vector<std::string> const theirs = python(folder, encodeLines, tagged);
    std::vector<std::string> const back = python(folder, decodeLines, ours);
    for (size_t i = 0; i < data.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "size " << data[i].size() << " type " << types[i]);
        EXPECT_EQ(ours[i], theirs[i]);
        EXPECT_EQ(back[i], data[i]);
        EXPECT_EQ(decode(types[i], theirs[i]), data[i]);
    }
}

TEST_F(TextEncodingPeerTest, Base64WithCoreutils) {
    if (!onPath("base64")) GTEST_SKIP() << "coreutils base64 is not installed";
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        std::string const data = randomBytes(size, static_cast<uint32_t>(size) * 11 + 4);
        writeFile(folder.file("data"), data);
        ASSERT_EQ(run({"base64", "-w76"}, folder.file("data"), folder.file("their.b64")), 0);
        std::string const theirs = readFile(folder.file("their.b64"));
        std::string const ours = encode(Qz_ENCODE_BASE64, kLf, data);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(decode(Qz_ENCODE_BASE64, theirs), data);
        writeFile(folder.file("ours.b64"), encode(Qz_ENCODE_BASE64, kCrLf, data));
        ASSERT_EQ(run({"base64", "-d", "-i"}, folder.file("ours.b64"), folder.file("back")), 0);
        EXPECT_EQ(readFile(folder.file("back")), data);
    }
}

TEST_F(TextEncodingPeerTest, QuotedPrintableWithPythonQuopri) {
    if (!onPath("python3")) GTEST_SKIP() << "python3 is not installed";
    std::string const text =
        "Subject line with = sign and caf\xC3\xA9\n\n  indented \tline with trailing blank \n" +
        std::string(180, 'w') + "\nlast line";
    std::vector<std::string> samples = {text, text + "\n"};
    for (size_t size : kSizes)
        samples.push_back(randomBytes(size, static_cast<uint32_t>(size) * 13 + 5));
    // quopri's text form writes LF as a line end and keeps a CR as it is; a
    // bare CR is no quoted-printable text, so those go for that direction.
    std::vector<std::string> noCr, ours, oursWord;
    for (std::string const& data : samples) {
        noCr.push_back(data);
        noCr.back().erase(std::remove(noCr.back().begin(), noCr.back().end(), '\r'),
                          noCr.back().end());
        ours.push_back(encode(Qz_ENCODE_QP, kLf, data));
        oursWord.push_back(encode(Qz_ENCODE_QP_WORD, kLf, data));
    }
    std::vector<std::string> const back = python(folder, "quopri.decodestring(d)", ours);
    std::vector<std::string> const backWord = python(folder, "quopri.decodestring(d)", oursWord);
    std::vector<std::string> const theirs = python(folder, "quopri.encodestring(d)", noCr);
    // The binary form of the same codec escapes CR and LF too.
    std::vector<std::string> const theirsBinary =
        python(folder, "binascii.b2a_qp(d, istext=False)", samples);
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(samples[i].size());
        EXPECT_EQ(back[i], samples[i]);
        EXPECT_EQ(backWord[i], samples[i]);
        EXPECT_EQ(decode(Qz_ENCODE_QP, theirs[i]), noCr[i]);
        EXPECT_EQ(decode(Qz_ENCODE_QP, theirsBinary[i]), samples[i]);
    }
}

TEST_F(TextEncodingPeerTest, ArmourWithGpg) {
    if (!onPath("gpg")) GTEST_SKIP() << "gpg is not installed";
    std::string const home = folder.file("gnupg");
    ASSERT_TRUE(std::filesystem::create_directory(home));
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    std::vector<std::string> const env = {"GNUPGHOME=" + home};
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        std::string const data = randomBytes(size, static_cast<uint32_t>(size) * 17 + 6);
        writeFile(folder.file("data"), data);
        writeFile(folder.file("ours.asc"), "-----BEGIN PGP ARMORED FILE-----\n\n" +
                                               encode(Qz_ENCODE_ARMOR, kLf, data) +
                                               "-----END PGP ARMORED FILE-----\n");
        ASSERT_EQ(run({"gpg", "--batch", "--quiet", "--dearmor"}, folder.file("ours.asc"),
                      folder.file("back"), env),
                  0);
        EXPECT_EQ(readFile(folder.file("back")), data);

        ASSERT_EQ(run({"gpg", "--batch", "--quiet", "--enarmor"}, folder.file("data"),
                      folder.file("their.asc"), env),
                  0);
        std::string const theirs = readFile(folder.file("their.asc"));
        size_t const bodyAt = theirs.find("\n\n");
        ASSERT_NE(bodyAt, std::string::npos);
        std::string const body = theirs.substr(bodyAt + 2);
        EXPECT_EQ(decode(Qz_ENCODE_ARMOR, body), data);
        // Their CRC line, altered, no longer checks.
        std::string altered = body;
        size_t crcAt = 0;  // the CRC line's "="
        if (body[0] != '=') {
            size_t const lineEnd = body.find("\n=");
            ASSERT_NE(lineEnd, std::string::npos);
            crcAt = lineEnd + 1;
        }
        altered[crcAt + 2] = altered[crcAt + 2] == 'Q' ? 'R' : 'Q';
        EXPECT_THAT([&] { decode(Qz_ENCODE_ARMOR, altered); }, throwsCode(QzErr::CheckValue));
    }
}

// BinHex 4.0 below its character layer: run-length coding (0x90), then a
// header, the data fork and the resource fork, each with a CRC-16 (XMODEM).
std::string undoRunLength(std::string const& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        auto const b = static_cast<unsigned char>(in[i]);
        if (b != 0x90 || i + 1 == in.size()) {
            out += static_cast<char>(b);
            continue;
        }
        auto const n = static_cast<unsigned char>(in[++i]);
        if (n == 0)
            out += '\x90';
        else if (!out.empty())
            out.append(n - 1u, out.back());
    }
    return out;
}

uint16_t crc16Xmodem(std::string const& data, size_t from, size_t length) {
    uint16_t crc = 0;
    for (size_t i = from; i < from + length; ++i) {
        crc ^= static_cast<uint16_t>(static_cast<unsigned char>(data[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

uint32_t bigEndian(std::string const& s, size_t at, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

TEST_F(TextEncodingPeerTest, BinHexCharactersFromMacutils) {
    if (!onPath("binhex") || !onPath("hexbin")) GTEST_SKIP() << "macutils is not installed";
    std::vector<std::string> samples;
    for (size_t size : kSizes)
        samples.push_back(randomBytes(size, static_cast<uint32_t>(size) * 19 + 7));
    // Runs for the run-length layer, a literal 0x90 among them.
    samples.push_back(std::string(300, 'r') + "\x90\x90\x90" + std::string(2, '\0') + "x");
    for (std::string const& data : samples) {
        SCOPED_TRACE(data.size());
        writeFile(folder.file("data"), data);
        for (char const* const option : {"-d", "-R"}) {
            std::vector<std::string> args = {"binhex", "-d"};
            if (std::string(option) == "-R") args.push_back("-R");
            args.push_back(folder.file("data"));
            ASSERT_EQ(run(args, "/dev/null", folder.file("data.hqx")), 0);
            std::string const hqx = readFile(folder.file("data.hqx"));
            size_t const colon = hqx.find(':');
            ASSERT_NE(colon, std::string::npos);
            std::string const layer =
                undoRunLength(decodeWith(Qz_ENCODE_BINHEX, hqx.substr(colon + 1), {333, 4096, 40}));

            // The header: name, version, type, creator, flags, fork lengths.
            ASSERT_GE(layer.size(), 1u);
            size_t const nameLength = static_cast<unsigned char>(layer[0]);
            size_t const headerLength = 1 + nameLength + 1 + 4 + 4 + 2 + 4 + 4;
            ASSERT_GE(layer.size(), headerLength + 2);
            EXPECT_EQ(layer.substr(1, nameLength), folder.file("data"));  // binhex keeps the path
            EXPECT_EQ(crc16Xmodem(layer, 0, headerLength), bigEndian(layer, headerLength, 2));
            uint32_t const dataLength = bigEndian(layer, headerLength - 8, 4);
            uint32_t const resourceLength = bigEndian(layer, headerLength - 4, 4);
            size_t const dataAt = headerLength + 2;
            ASSERT_EQ(layer.size(), dataAt + dataLength + 2 + resourceLength + 2);
            EXPECT_EQ(layer.substr(dataAt, dataLength), data);
            EXPECT_EQ(crc16Xmodem(layer, dataAt, dataLength),
                      bigEndian(layer, dataAt + dataLength, 2));

            // hexbin undoes all of it; its data fork is the same.
            ASSERT_EQ(run({"hexbin", "-s", folder.file("data.hqx")}, "/dev/null",
                          folder.file("data.bin")),
                      0);
            std::string const macBinary = readFile(folder.file("data.bin"));
            ASSERT_GE(macBinary.size(), 128u);
            uint32_t const theirLength = bigEndian(macBinary, 83, 4);
            ASSERT_GE(macBinary.size(), 128u + theirLength);
            EXPECT_EQ(macBinary.substr(128, theirLength), layer.substr(dataAt, dataLength));
        }
    }
}

}  // namespace
