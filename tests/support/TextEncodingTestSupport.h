#pragma once
// The text encoding tests' own: a string stream to encode into and decode
// from, one-call encode and decode over it, and the random data and sizes
// of the round trips. Shared by the unit tests and the peer tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/streams/DecodeStream.h"
#include "foundation/streams/EncodeStream.h"
#include "foundation/streams/QzStream.h"

namespace textencodingtest {

inline Qz_EOL style(uint32_t value) {
    return static_cast<Qz_EOL>(value);
}
inline constexpr uint32_t kNone = Qz_EOL_NONE;
inline constexpr uint32_t kCrLf = Qz_EOL_DOS;
inline constexpr uint32_t kLf = Qz_EOL_UNIX;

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
inline std::string encode(Qz_ENCODE_TYPE type, uint32_t eol, std::string const& data,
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
inline std::string decodeWith(Qz_ENCODE_TYPE type, std::string const& text, DecodeOptions options) {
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

inline std::string decode(Qz_ENCODE_TYPE type, std::string const& text) {
    return decodeWith(type, text, {});
}

inline std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

inline constexpr size_t kSizes[] = {0, 1, 2, 3, 44, 45, 46, 57, 58, 59, 114, 1000, 4099};

}  // namespace textencodingtest
