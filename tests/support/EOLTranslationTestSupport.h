#pragma once
// The end-of-line translation tests' own: a stream over a byte vector, the
// ways data goes through the translation stream, and texts of every line
// end style. Shared by the unit tests and the peer tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/streams/EOLTranslationStream.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/FileBytes.h"

namespace eoltranslationtest {

using testsupport::Bytes;
using testsupport::bytesOf;

// A stream over a byte vector: reads hand out at most readLimit bytes per
// call, writes append. Seeks from the start move the read position; clones
// copy the data and position.
class ByteStream final : public QzImplements<QzStream> {
  public:
    explicit ByteStream(Bytes contents = {}) : data(std::move(contents)) {}

    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        size_t const n = std::min<size_t>({count, readLimit, data.size() - readPos});
        if (n) std::memcpy(buffer, data.data() + readPos, n);
        readPos += n;
        return static_cast<uint32_t>(n);
    }
    uint32_t write(void const* bytes, uint32_t count) override {
        ++writes;
        auto const* p = static_cast<unsigned char const*>(bytes);
        data.insert(data.end(), p, p + count);
        return count;
    }
    void flush() override {}
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override {
        lastSeekSegment = segment;
        if (origin == Qz_SEEK_BEGIN) readPos = std::min(static_cast<size_t>(offset), data.size());
        return readPos;
    }
    uint32_t getSegment() override { return 7; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override {
        auto* copy = new ByteStream(data);
        copy->readPos = readPos;
        copy->readLimit = readLimit;
        return QzPtr<QzStream>(copy);
    }
    void close() override {}
    bool setSize(uint64_t) override { return false; }
    Qz_STREAM_STATE getStat(QzStat*) override { return stateBits; }
    bool reserve(uint32_t, uint32_t) override { return false; }
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override {
        qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }

    Bytes data;
    size_t readPos = 0;
    size_t readLimit = SIZE_MAX;
    int writes = 0;
    uint32_t lastSeekSegment = 0;
    Qz_STREAM_STATE stateBits = 0;

  private:
    ~ByteStream() override = default;
};

using BytePtr = QzPtr<ByteStream, ByteStream>;

inline BytePtr byteStream(Bytes contents = {}) {
    return BytePtr(new ByteStream(std::move(contents)));
}

// The ways data goes through the stream.
enum class Way { WriteWhole, WriteBytes, WritePieces, ReadWhole, ReadBytes, ReadShortInner };

struct WayCase {
    char const* name;
    Way way;
};

inline constexpr WayCase kWays[] = {
    {"written in one piece", Way::WriteWhole},
    {"written byte by byte", Way::WriteBytes},
    {"written in uneven pieces", Way::WritePieces},
    {"read in one request", Way::ReadWhole},
    {"read byte by byte", Way::ReadBytes},
    {"read from an inner stream handing out 1000 bytes at a time", Way::ReadShortInner},
};

inline bool isWrite(Way way) {
    return way == Way::WriteWhole || way == Way::WriteBytes || way == Way::WritePieces;
}

// Piece sizes 1 to 37 from a fixed sequence, so that line ends fall on every
// kind of boundary.
inline std::vector<size_t> unevenPieces(size_t total) {
    std::vector<size_t> pieces;
    Bytes const noise = testsupport::patternBytes(total + 1, 5);
    for (size_t at = 0, i = 0; at < total; ++i) {
        size_t const n = std::min<size_t>(1 + noise[i] % 37, total - at);
        pieces.push_back(n);
        at += n;
    }
    return pieces;
}

inline Bytes writeThrough(Way way, Qz_EOL style, uint32_t sample, Bytes const& input) {
    BytePtr sink = byteStream();
    QzPtr<QzStream> s = EOLTranslationStream::create(sink.get(), style, sample);
    std::vector<size_t> pieces;
    if (way == Way::WriteWhole)
        pieces.push_back(input.size());
    else if (way == Way::WriteBytes)
        pieces.assign(input.size(), 1);
    else
        pieces = unevenPieces(input.size());
    size_t at = 0;
    for (size_t n : pieces) {
        if (n == 0) continue;
        EXPECT_EQ(s->write(input.data() + at, static_cast<uint32_t>(n)), n);
        at += n;
    }
    EXPECT_EQ(s->tell(), sink->data.size());
    return sink->data;
}

inline Bytes readThrough(Way way, Qz_EOL style, uint32_t sample, Bytes input) {
    BytePtr source = byteStream(std::move(input));
    if (way == Way::ReadShortInner) source->readLimit = 1000;
    QzPtr<QzStream> s = EOLTranslationStream::create(source.get(), style, sample);
    Bytes out;
    std::vector<unsigned char> buffer(way == Way::ReadBytes ? 1 : 4096);
    while (uint32_t n = s->read(buffer.data(), static_cast<uint32_t>(buffer.size())))
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    EXPECT_EQ(s->tell(), source->data.size());
    return out;
}

inline Bytes through(Way way, Qz_EOL style, uint32_t sample, Bytes const& input) {
    return isWrite(way) ? writeThrough(way, style, sample, input)
                        : readThrough(way, style, sample, input);
}

// Lines of ASCII, UTF-8 and Latin-1 text with tabs and form feeds, about
// 100 KB, ended as lineEnd(i) says. A line end starts exactly at byte 32767,
// so that with CR LF the pair straddles the inner stream's first chunk.
template <class LineEnd>
Bytes makeText(LineEnd lineEnd) {
    static char const* const kWords[] = {"plain",
                                         "gr\xC3\xBC\xC3\x9F"
                                         "e",
                                         "caf\xE9",
                                         "tab\there",
                                         "page\x0C",
                                         "\xE6\x97\xA5\xE6\x9C\xAC",
                                         ""};
    std::string text;
    auto addLine = [&](int i, std::string body) { text += body + lineEnd(i); };
    int i = 0;
    for (; text.size() < 32600; ++i)
        addLine(i, "line " + std::to_string(i) + " " + kWords[i % 7]);
    addLine(i++, std::string(32767 - text.size(), 'x'));
    for (; text.size() < 100000; ++i)
        addLine(i, std::string(kWords[(i * 3) % 7]) + " line " + std::to_string(i));
    text += "last line without an end";
    return bytesOf(text);
}

inline Bytes unixText() {
    return makeText([](int) { return "\n"; });
}
inline Bytes dosText() {  // CR LF with some lone LFs
    return makeText([](int i) { return i % 7 == 3 ? "\n" : "\r\n"; });
}
inline Bytes macText() {  // CR with some lone LFs
    return makeText([](int i) { return i % 5 == 2 ? "\n" : "\r"; });
}
inline Bytes binaryText() {  // text behind a NUL
    Bytes b = unixText();
    b.insert(b.begin(), 0);
    return b;
}

}  // namespace eoltranslationtest
