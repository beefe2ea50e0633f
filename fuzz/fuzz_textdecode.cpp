// Encoded text through the decoding stream. The first byte picks the type
// (its value modulo 10) and, from the rest of its value, the size of the
// reads and of the decoder's lines; the other bytes are the text. A decoder
// may refuse the text (QzException) but must not crash, and it must decide
// the same way and return the same bytes whatever the sizes of its reads.
// The same bytes, taken as data, must come back through encoder and decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/streams/DecodeStream.h"
#include "foundation/streams/EncodeStream.h"
#include "foundation/streams/MemoryStream.h"
#include "foundation/streams/QzStream.h"
#include "library/QzRegisterFormats.h"

namespace {

struct Outcome {
    bool failed = false;
    uint32_t code = 0;
    std::string data;
};

// A stream over a string, growing as it is written; reads give at most
// `chunk` bytes, so that the text reaches the decoder cut at any place.
class StringStream : public QzImplements<QzStream> {
  public:
    static QzPtr<StringStream> make(std::string text, uint32_t chunk) {
        QzPtr<StringStream> stream(new StringStream);
        stream->text = std::move(text);
        stream->chunk = chunk;
        return stream;
    }
    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        size_t n = text.size() - pos;
        if (n > count) n = count;
        if (n > chunk) n = chunk;
        std::memcpy(buffer, text.data() + pos, n);
        pos += n;
        return static_cast<uint32_t>(n);
    }
    uint32_t write(void const* data, uint32_t count) override {
        text.append(static_cast<char const*>(data), count);
        return count;
    }
    void flush() override {}
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t) override {
        if (offset != 0 || origin != Qz_SEEK_CURRENT) throw QzException(QzErr::SeekNotPossible);
        return pos;
    }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}
    bool setSize(uint64_t) override { return false; }
    Qz_STREAM_STATE getStat(QzStat*) override {
        return Qz_STREAM_READ | Qz_STREAM_WRITE | (pos == text.size() ? Qz_STREAM_END : 0);
    }
    bool reserve(uint32_t, uint32_t) override { return false; }
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override {
        qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }

    std::string text;

  private:
    StringStream() = default;
    ~StringStream() override = default;

    size_t pos = 0;
    size_t chunk = 0;
};

Outcome decode(Qz_ENCODE_TYPE type, std::string const& text, uint32_t readSize, uint32_t lineSize,
               uint32_t chunk) {
    Outcome outcome;
    try {
        QzPtr<StringStream> const source = StringStream::make(text, chunk);
        QzPtr<QzStream> const decoder = qzCreateDecodeStream(source.get(), type, lineSize);
        std::vector<char> buffer(readSize);
        for (;;) {
            uint32_t const n = decoder->read(buffer.data(), readSize);
            if (n > readSize) std::abort();
            if (n == 0) break;
            outcome.data.append(buffer.data(), n);
        }
        decoder->close();
    } catch (QzException const& e) {
        outcome.failed = true;
        outcome.code = e.code;
    }
    return outcome;
}

std::string encode(Qz_ENCODE_TYPE type, uint32_t eol, std::string const& data, uint32_t piece) {
    QzPtr<StringStream> const sink = StringStream::make({}, std::numeric_limits<uint32_t>::max());
    QzPtr<QzStream> const encoder =
        EncodeStream::create(sink.get(), type, static_cast<Qz_EOL>(eol), 0);
    for (size_t i = 0; i < data.size(); i += piece) {
        size_t const n = data.size() - i < piece ? data.size() - i : piece;
        if (encoder->write(data.data() + i, static_cast<uint32_t>(n)) != n) std::abort();
    }
    encoder->close();
    return sink->text;
}

uint32_t const kReadSizes[] = {4096, 1, 2, 3, 7, 64, 1000};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    auto const type = static_cast<Qz_ENCODE_TYPE>(data[0] % 10);
    uint32_t const variant = data[0] / 10u;
    uint32_t const readSize = kReadSizes[variant % 7];
    uint32_t const lineSize = variant >= 13 ? 16 : 4096;
    std::string const text(reinterpret_cast<char const*>(data) + 1, size - 1);

    Outcome const whole = decode(type, text, 4096, 4096, std::numeric_limits<uint32_t>::max());
    Outcome const cut = decode(type, text, readSize, lineSize, 1 + variant % 5);
    // Lines longer than the line size come in pieces, which the line-based
    // decoders may judge differently; only equal line sizes must agree.
    if (lineSize == 4096 && (whole.failed != cut.failed || whole.code != cut.code ||
                             (!whole.failed && whole.data != cut.data)))
        std::abort();

    if (type != Qz_ENCODE_BINHEX && type != Qz_ENCODE_QP_8BIT) {
        uint32_t const eol = variant % 5;
        std::string const encoded = encode(type, eol, text, 1 + variant);
        Outcome const back = decode(type, encoded, readSize, 4096, 1 + variant % 3);
        if (back.failed || back.data != text) std::abort();
    }
    return 0;
}
