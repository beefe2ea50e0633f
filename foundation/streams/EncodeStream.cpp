#include "foundation/streams/EncodeStream.h"

#include <cstdint>
#include <new>

#include "foundation/streams/BufferedStream.h"
#include "foundation/streams/MemoryStream.h"

namespace {

constexpr unsigned char kCR = 13;
constexpr unsigned char kLF = 10;
constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr uint32_t kCrLf = Qz_EOL_DOS;
constexpr uint32_t kCr = Qz_EOL_MAC;
constexpr uint32_t kLf = Qz_EOL_UNIX;
constexpr uint32_t kSystemStyle = Qz_EOL_OS;

bool hasLengthCharacter(Qz_ENCODE_TYPE type) {
    return type <= Qz_ENCODE_XXE;
}

bool isQuotedPrintable(Qz_ENCODE_TYPE type) {
    return type == Qz_ENCODE_QP || type == Qz_ENCODE_QP_WORD;
}

// The line end a type writes for a requested style. The uuencode family
// cannot do without line ends (its lines would run together into text no
// decoder reads), so every style but CR LF and CR gives LF there.
uint32_t adjustLineEnd(Qz_ENCODE_TYPE type, uint32_t requested) {
    switch (type) {
        case Qz_ENCODE_UUE:
        case Qz_ENCODE_UUE_BQ:
        case Qz_ENCODE_UUE_BASE64:
        case Qz_ENCODE_XXE:
            return requested == kCrLf || requested == kCr ? requested : kLf;
        case Qz_ENCODE_QP:
        case Qz_ENCODE_QP_WORD:
            return kCrLf;
        case Qz_ENCODE_QP_8BIT:
            return requested == 0 ? kCrLf : requested == kSystemStyle ? kLf : requested;
        default:  // Base64 and armour: style 0 is one unbroken run
            return requested == kSystemStyle ? kLf : requested;
    }
}

}  // namespace

EncodeStream::EncodeStream(QzStream* innerStream, Qz_ENCODE_TYPE encodeType, Qz_EOL eol)
    : FilteredStream(innerStream),
      lineEnd(adjustLineEnd(encodeType, static_cast<uint32_t>(eol))),
      type(encodeType),
      alphabet(qzEncodeAlphabet(encodeType)),
      lineStart(hasLengthCharacter(encodeType) ? 1 : 0),
      lineLength(hasLengthCharacter(encodeType) ? 60 : 76) {
    if (type == Qz_ENCODE_ARMOR) {
        crc = qzCreateHash(nullptr, QzHashId::Crc24);
        if (!crc) throw QzException(QzErr::MissingObject);
    }
}

EncodeStream::~EncodeStream() {
    // The last release completes the text. A destructor has nobody to report
    // a failure to; callers that must know close explicitly.
    try {
        close();
    } catch (...) {
    }
}

QzPtr<QzStream> EncodeStream::create(QzStream* inner, Qz_ENCODE_TYPE type, Qz_EOL eol,
                                     uint32_t bufferSize) {
    if (!inner || type == Qz_ENCODE_BINHEX || type > Qz_ENCODE_ARMOR)
        throw QzException(QzErr::InvalidArgument);
    QzPtr<QzStream> target(inner);
    if (bufferSize != 0) target = BufferedStream::create(inner, bufferSize);
    QzPtr<EncodeStream> const stream = qzMake<EncodeStream>(target.get(), type, eol);
    stream->ownsBuffer = bufferSize != 0;
    return QzPtr<QzStream>(stream);
}

QzPtr<QzStream> qzCreateEncodeStream(QzStream* stream, Qz_ENCODE_TYPE type, Qz_EOL eol,
                                     uint32_t bufferSize) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    return EncodeStream::create(stream, type, eol, bufferSize);
}

void EncodeStream::restart() {
    lineBytes = lineChars = 0;
    total = 0;
    pendingCount = 0;
    afterCR = false;
    if (crc) crc->reset();
}

uint32_t EncodeStream::read(void* /*buffer*/, uint32_t /*count*/) {
    throw QzException(QzErr::ReadOnWriteOnly);
}

uint32_t EncodeStream::write(void const* data, uint32_t count) {
    if (count == 0) return 0;
    if (!data) throw QzException(QzErr::InvalidArgument);
    // Bytes taken after close would never reach the text.
    if (!inner) throw QzException(QzErr::MissingObject);
    auto const* bytes = static_cast<unsigned char const*>(data);
    if (crc) crc->calculate(bytes, count);
    if (alphabet)
        encodeBase64Family(bytes, count);
    else if (type == Qz_ENCODE_QP_8BIT)
        encode8Bit(bytes, count);
    else
        encodeQuotedPrintable(bytes, count);
    total += count;
    return count;
}

void EncodeStream::encodeBase64Family(unsigned char const* data, uint32_t count) {
    if (pendingCount != 0) {
        while (pendingCount < 3 && count != 0) {
            pending[pendingCount++] = *data++;
            --count;
        }
        if (pendingCount < 3) return;
        pendingCount = 0;
        encodeTriplet(pending.data());
    }
    for (; count >= 3; data += 3, count -= 3)
        encodeTriplet(data);
    while (count-- != 0)
        pending[pendingCount++] = *data++;
}

// On entry the line has room for a group: lineChars < lineLength, and both
// are multiples of 4.
void EncodeStream::encodeTriplet(unsigned char const g[3]) {
    unsigned char* const out = line.data() + lineStart + lineChars;
    out[0] = static_cast<unsigned char>(alphabet[g[0] >> 2]);
    out[1] = static_cast<unsigned char>(alphabet[((g[0] & 3) << 4) | (g[1] >> 4)]);
    out[2] = static_cast<unsigned char>(alphabet[((g[1] & 15) << 2) | (g[2] >> 6)]);
    out[3] = static_cast<unsigned char>(alphabet[g[2] & 63]);
    lineChars += 4;
    lineBytes += 3;
    if (lineChars == lineLength) writeLine(false);
}

void EncodeStream::appendEscape(unsigned char byte) {
    unsigned char* const out = line.data() + lineChars;
    out[0] = '=';
    out[1] = static_cast<unsigned char>(kHexDigits[byte >> 4]);
    out[2] = static_cast<unsigned char>(kHexDigits[byte & 15]);
    lineChars += 3;
}

// Every CR and LF is escaped: a line end in the text is always a soft one,
// so decoding gives the bytes back whatever they hold. On entry and exit
// lineChars < 75, so with "=" a line never exceeds 76 characters.
void EncodeStream::encodeQuotedPrintable(unsigned char const* data, uint32_t count) {
    bool const word = type == Qz_ENCODE_QP_WORD;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char const b = data[i];
        bool const literal =
            b >= 0x21 && b <= 0x7E && b != '=' && !(word && (b == '?' || b == '_'));
        if (literal) {
            line[lineChars++] = b;
        } else if (!word && (b == ' ' || b == '\t')) {
            // A blank is never left last on a line: the soft break's "="
            // follows it.
            if (lineChars >= 74) writeLine(true);
            line[lineChars++] = b;
        } else {
            if (lineChars >= 72) writeLine(true);
            appendEscape(b);
        }
        if (lineChars >= 75) writeLine(true);
    }
}

// "8bit" text keeps its bytes and breaks no lines: its decoder passes the
// text through unchanged, so an inserted break would become data. A line
// longer than the buffer goes out in pieces without line ends.
void EncodeStream::encode8Bit(unsigned char const* data, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char const b = data[i];
        if (afterCR) {
            afterCR = false;
            if (b == kLF) continue;
        }
        if (b == kCR || b == kLF) {
            afterCR = b == kCR;
            writeLine(false);
        } else {
            line[lineChars++] = b;
            if (lineChars == lineLength) writeLine(false, false);
        }
    }
}

void EncodeStream::writeLine(bool softBreak, bool withLineEnd) {
    QzStream* const stream = inner.get();
    if (!stream) throw QzException(QzErr::MissingObject);
    uint32_t end = lineStart + lineChars;
    if (lineStart != 0) line[0] = static_cast<unsigned char>(alphabet[lineBytes & 63]);
    if (softBreak) line[end++] = '=';
    if (withLineEnd) {
        if (lineEnd == kCrLf || lineEnd == kCr) line[end++] = kCR;
        if (lineEnd == kCrLf || lineEnd == kLf) line[end++] = kLF;
    }
    lineBytes = lineChars = 0;
    if (stream->write(line.data(), end) != end) throw QzException(QzErr::ShortWrite);
}

void EncodeStream::finish() {
    if (alphabet && pendingCount != 0) {
        unsigned char const b0 = pending[0];
        unsigned char const b1 = pendingCount > 1 ? pending[1] : 0;
        bool const base64Pad =
            type == Qz_ENCODE_UUE_BASE64 || type == Qz_ENCODE_BASE64 || type == Qz_ENCODE_ARMOR;
        unsigned char const pad = static_cast<unsigned char>(base64Pad ? '=' : alphabet[0]);
        unsigned char* const out = line.data() + lineStart + lineChars;
        out[0] = static_cast<unsigned char>(alphabet[b0 >> 2]);
        out[1] = static_cast<unsigned char>(alphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        out[2] = pendingCount > 1 ? static_cast<unsigned char>(alphabet[(b1 & 15) << 2]) : pad;
        out[3] = pad;
        lineChars += 4;
        lineBytes += pendingCount;
        pendingCount = 0;
    }
    if (lineChars != 0) {
        // Quoted-printable ends its last line with a soft break, so that the
        // line end adds nothing to the data; "8bit" writes it without one.
        if (isQuotedPrintable(type))
            writeLine(true);
        else
            writeLine(false, type != Qz_ENCODE_QP_8BIT);
    }
    if (type == Qz_ENCODE_UUE || type == Qz_ENCODE_UUE_BQ || type == Qz_ENCODE_XXE) {
        writeLine(false);  // the zero-length line
    } else if (type == Qz_ENCODE_ARMOR) {
        QzBuffer value;
        crc->getHashValue(value);
        unsigned char const* const v = value.getData();
        line[0] = '=';
        line[1] = static_cast<unsigned char>(alphabet[v[0] >> 2]);
        line[2] = static_cast<unsigned char>(alphabet[((v[0] & 3) << 4) | (v[1] >> 4)]);
        line[3] = static_cast<unsigned char>(alphabet[((v[1] & 15) << 2) | (v[2] >> 6)]);
        line[4] = static_cast<unsigned char>(alphabet[v[2] & 63]);
        lineChars = 5;
        writeLine(false);
    }
}

void EncodeStream::close() {
    if (!inner) return;
    // Closed afterwards whatever happens: a second attempt would repeat
    // the tail.
    struct DropInner {
        QzPtr<QzStream>& held;
        ~DropInner() { held = nullptr; }
    } const drop{inner};
    finish();
    // Our own buffer writes out here rather than in its destructor, which
    // could not report a failure.
    if (ownsBuffer) inner->close();
}

uint64_t EncodeStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    QzStream* const stream = requireInner();
    if (offset == 0 && origin == Qz_SEEK_CURRENT) return total;
    if (offset == 0 && origin == Qz_SEEK_BEGIN) {
        uint64_t const position = stream->seek(0, Qz_SEEK_BEGIN, segment);
        restart();
        return position;
    }
    throw QzException(QzErr::SeekNotPossible);
}

Qz_STREAM_STATE EncodeStream::getStat(QzStat* stat) {
    return requireInner()->getStat(stat) & ~(Qz_STREAM_READ | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED |
                                             Qz_STREAM_SHARED | Qz_STREAM_INPUT);
}

uint32_t qzBase64Encode(QzBuffer& out, unsigned char const* data, uint32_t length) {
    if (length == 0 || !data) return 0;
    // 4 characters for every 3 bytes begun, and at least one NUL after them.
    uint64_t const size = (uint64_t{4} * length) / 3 + 4;
    if (size > UINT32_MAX) throw QzException(QzErr::InvalidArgument);
    auto* const text = static_cast<unsigned char*>(out.allocate(static_cast<uint32_t>(size), true));
    QzPtr<QzStream> const memory = MemoryStream::create(text, static_cast<uint32_t>(size));
    QzPtr<QzStream> const encoder =
        EncodeStream::create(memory.get(), Qz_ENCODE_BASE64, Qz_EOL_NONE, 4096);
    encoder->write(data, length);
    encoder->close();
    return static_cast<uint32_t>(size);
}
