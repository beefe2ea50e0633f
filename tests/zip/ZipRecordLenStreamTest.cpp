// The record-length filter: length-prefixed records become lines however the
// data is split over writes, in every line-end style; reading is refused;
// and a hostile length prefix is refused before its record is passed on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/streams/FilteredStream.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"
#include "zip/ZipRecordLenStream.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;

// An output that always takes one byte less than it is given.
class ShortWriter final : public FilteredStream {
  public:
    explicit ShortWriter(QzStream* below) : FilteredStream(below) {}
    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(void const*, uint32_t count) override { return count ? count - 1 : 0; }
    QzPtr<QzStream> clone() override { return {}; }

  private:
    ~ShortWriter() override = default;
};

std::string record(std::string const& data) {
    std::string r;
    uint32_t const n = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i)
        r.push_back(static_cast<char>(n >> (8 * i)));
    return r + data;
}

// Writes input in pieces of chunk bytes (0: in one call); the output and
// the summed write results.
std::pair<std::string, uint32_t> convert(std::string const& input, Qz_EOL style, size_t chunk = 0,
                                         uint64_t dataSize = ZipRecordLenStream::kUnknownSize) {
    QzPtr<ByteStream> out = ByteStream::create();
    QzPtr<ZipRecordLenStream> stream = ZipRecordLenStream::create(out.get(), style, dataSize);
    uint32_t total = 0;
    size_t const step = chunk ? chunk : input.size();
    for (size_t at = 0; at < input.size(); at += step) {
        std::string const piece = input.substr(at, step);
        total += stream->write(piece.data(), static_cast<uint32_t>(piece.size()));
    }
    return {out->bytes(), total};
}

TEST(ZipRecordLenStreamTest, RecordsBecomeLinesHoweverTheDataIsSplit) {
    std::string const data = record("ab") + record("cde");
    for (size_t chunk : {0, 1, 2, 3, 5, 7}) {
        auto const [text, result] = convert(data, Qz_EOL_DOS, chunk);
        EXPECT_EQ(text, "ab\r\ncde") << "chunk " << chunk;
        // Every byte is taken, prefixes too, so a stream above it sees no
        // short write.
        EXPECT_EQ(result, data.size()) << "chunk " << chunk;
    }
    // An empty record between two is an empty line; the last record gets no
    // line end.
    EXPECT_EQ(convert(record("x") + record("") + record("y"), Qz_EOL_UNIX).first, "x\n\ny");
    // The prefix in one call and the record in the next.
    std::string const split = record("joined");
    EXPECT_EQ(convert(split, Qz_EOL_UNIX, 4).first, "joined");
    // A record cut short keeps what was passed on; a partial prefix is
    // never used.
    EXPECT_EQ(convert(record("abc") + record("defg").substr(0, 6), Qz_EOL_UNIX).first, "abc\nde");
    EXPECT_EQ(convert(record("abc") + "\x02\x00", Qz_EOL_UNIX).first, "abc\n");
}

TEST(ZipRecordLenStreamTest, EveryLineEndStyle) {
    struct Case {
        Qz_EOL style;
        std::string end;
    } const cases[] = {
        {Qz_EOL_NONE, ""},
        {Qz_EOL_DOS, "\r\n"},
        {Qz_EOL_MAC, "\r"},
        {Qz_EOL_UNIX, "\n"},
        {Qz_EOL_OS, "\n"},
        {Qz_EOL_EBCDIC_NL, "\x15"},
        {Qz_EOL_EBCDIC_LF, "\x25"},
        {Qz_EOL_EBCDIC_CRLF, "\r\x25"},
        {Qz_EOL_EBCDIC_LFCR, "\x25\r"},
        {Qz_EOL_EBCDIC_CRNL, "\r\x15"},
        {Qz_EOL_REMOVE, ""},
        {static_cast<Qz_EOL>(12), ""},
    };
    for (Case const& c : cases) {
        auto const [text, result] = convert(record("1") + record("22"), c.style);
        EXPECT_EQ(text, "1" + c.end + "22") << c.style;
        EXPECT_EQ(result, 11u) << c.style;
    }
}

// Record files as a mainframe stores them, each converted whole, in pieces
// of every size around the 4-byte prefix, and with the data's exact size as
// the bound (which a well-formed file never trips).
TEST(ZipRecordLenStreamTest, RecordFilesBecomeTheirLines) {
    std::string const big = std::string(0x10001, 'L');
    struct Case {
        char const* title;
        std::vector<std::string> records;
        Qz_EOL style;
        std::string text;
    } const cases[] = {
        {.title = "one record", .records = {"hello"}, .style = Qz_EOL_DOS, .text = "hello"},
        {.title = "two records",
         .records = {"ab", "cde"},
         .style = Qz_EOL_DOS,
         .text = "ab\r\ncde"},
        {.title = "empty between",
         .records = {"x", "", "y"},
         .style = Qz_EOL_UNIX,
         .text = "x\n\ny"},
        {.title = "empty first", .records = {"", "a"}, .style = Qz_EOL_UNIX, .text = "\na"},
        {.title = "empty last", .records = {"a", ""}, .style = Qz_EOL_UNIX, .text = "a\n"},
        {.title = "only empties", .records = {"", "", ""}, .style = Qz_EOL_MAC, .text = "\r\r"},
        {.title = "no records", .records = {}, .style = Qz_EOL_DOS, .text = ""},
        {.title = "line ends inside records pass as data",
         .records = {"a\nb", "c\r\n"},
         .style = Qz_EOL_DOS,
         .text = "a\nb\r\nc\r\n"},
        {.title = "EBCDIC",
         .records = {"\xC1\xC2", "\xC3"},
         .style = Qz_EOL_EBCDIC_NL,
         .text = "\xC1\xC2\x15\xC3"},
        {.title = "EBCDIC CR LF",
         .records = {"\xC1", "\xC2"},
         .style = Qz_EOL_EBCDIC_CRLF,
         .text = "\xC1\r\x25\xC2"},
        {.title = "no separators", .records = {"ab", "cd"}, .style = Qz_EOL_NONE, .text = "abcd"},
        {.title = "removed separators",
         .records = {"ab", "cd"},
         .style = Qz_EOL_REMOVE,
         .text = "abcd"},
        {.title = "a length beyond 16 bits",
         .records = {big, "z"},
         .style = Qz_EOL_OS,
         .text = big + "\nz"},
    };
    for (Case const& c : cases) {
        std::string data;
        for (std::string const& r : c.records)
            data += record(r);
        for (size_t chunk : {0, 1, 3, 4, 5, 7, 4096}) {
            auto const [text, result] = convert(data, c.style, chunk);
            EXPECT_EQ(text, c.text) << c.title << ", chunk " << chunk;
            EXPECT_EQ(result, data.size()) << c.title << ", chunk " << chunk;
        }
        EXPECT_EQ(convert(data, c.style, 0, data.size()).first, c.text) << c.title << ", bounded";
    }
}

TEST(ZipRecordLenStreamTest, AHostileLengthIsRefusedBeforeItsRecordIsPassedOn) {
    std::string const data = record("abc") + record("defg");
    // Exactly what the data holds passes.
    EXPECT_EQ(convert(data, Qz_EOL_UNIX, 0, data.size()).first, "abc\ndefg");
    // A prefix announcing more than the data can hold: nothing of that
    // record reaches the output, whether it comes whole or byte by byte.
    std::string const hostile = record("abc") + std::string("\xff\xff\xff\x7f", 4) + "defg";
    for (size_t chunk : {0, 1}) {
        QzPtr<ByteStream> out = ByteStream::create();
        QzPtr<ZipRecordLenStream> stream =
            ZipRecordLenStream::create(out.get(), Qz_EOL_UNIX, hostile.size());
        EXPECT_EQ(codeOf([&] {
                      size_t const step = chunk ? chunk : hostile.size();
                      for (size_t at = 0; at < hostile.size(); at += step)
                          stream->write(hostile.data() + at, static_cast<uint32_t>(step));
                  }),
                  1002u);
        EXPECT_EQ(out->bytes(), "abc\n");
    }
    // One byte more than the data holds is already too much.
    std::string const over = record("abcd");
    EXPECT_EQ(codeOf([&] { convert(over, Qz_EOL_UNIX, 0, over.size() - 1); }), 1002u);
    // Without a known size the same prefix is taken as it stands.
    EXPECT_EQ(convert(hostile, Qz_EOL_UNIX).first, "abc\ndefg");
}

TEST(ZipRecordLenStreamTest, CannotBeReadOrClonedAndNeedsAnOutput) {
    QzPtr<ByteStream> out = ByteStream::create();
    QzPtr<ZipRecordLenStream> stream = ZipRecordLenStream::create(out.get(), Qz_EOL_UNIX);
    char buffer[4];
    EXPECT_EQ(codeOf([&] { stream->read(buffer, 4); }), 208u);
    EXPECT_FALSE(stream->clone());
    EXPECT_EQ(codeOf([&] { stream->write(nullptr, 1); }), 104u);
    // An output that takes less than it is given is a failed write.
    QzPtr<ShortWriter> full(new ShortWriter(out.get()));
    QzPtr<ZipRecordLenStream> shortOut = ZipRecordLenStream::create(full.get(), Qz_EOL_UNIX);
    std::string const two = record("ab");
    EXPECT_EQ(codeOf([&] { shortOut->write(two.data(), 6); }), 202u);

    // Closing lets go of the output without closing it.
    stream->close();
    EXPECT_FALSE(out->wasClosed());

    QzPtr<ZipRecordLenStream> orphan = ZipRecordLenStream::create(nullptr, Qz_EOL_UNIX);
    // A prefix alone is taken without an output; the record's data needs it.
    std::string const data = record("z");
    EXPECT_EQ(orphan->write(data.data(), 4), 4u);
    EXPECT_EQ(codeOf([&] { orphan->write(data.data() + 4, 1); }), 102u);
}

}  // namespace
