#include "foundation/streams/DecodeStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/streams/LineStream.h"
#include "foundation/streams/MemoryStream.h"

namespace {

constexpr uint8_t kIgnorable = 0xFE;
constexpr uint8_t kForeign = 0xFF;
constexpr unsigned char kCR = 13;
constexpr unsigned char kLF = 10;

bool isUUFamily(Qz_ENCODE_TYPE type) {
    return type <= Qz_ENCODE_XXE;
}

bool startsWith(unsigned char const* text, uint32_t length, char const* prefix) {
    uint32_t const n = static_cast<uint32_t>(std::strlen(prefix));
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

// 0-15, or 16 for a character that is no hexadecimal digit.
uint8_t hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return 16;
}

bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t';
}

// The characters a uuencode line of n bytes needs after its length
// character: only those carrying data bits (2 for the last byte of a group
// of one, 3 for a group of two) must be there; the rest of the last group
// counts as 0 when the line stops short.
uint32_t uuCharsNeeded(uint32_t n) {
    return (4 * n + 2) / 3;
}

uint32_t uuCharsOfGroups(uint32_t n) {
    return 4 * ((n + 2) / 3);
}

}  // namespace

DecodeStream::DecodeStream(QzStream* source, Qz_ENCODE_TYPE decodeType, bool fromLines)
    : FilteredStream(source), type(decodeType), lines(fromLines) {
    fillTable();
    if (type == Qz_ENCODE_ARMOR) {
        crc = qzCreateHash(nullptr, QzHashId::Crc24);
        if (!crc) throw QzException(QzErr::MissingObject);
    }
}

// No close here: a decoder dropped without closing checks nothing.
DecodeStream::~DecodeStream() = default;

QzPtr<QzStream> DecodeStream::create(QzStream* inner, Qz_ENCODE_TYPE type, uint32_t lineSize) {
    if (!inner || type > Qz_ENCODE_ARMOR || lineSize == 0)
        throw QzException(QzErr::InvalidArgument);
    QzPtr<QzStream> source(inner);
    bool fromLines = inner->getInterface(QzIid::LineStreamClass) != nullptr;
    if (!fromLines && (isUUFamily(type) || type == Qz_ENCODE_BINHEX)) {
        source = LineStream::create(inner, QzLineFlags::SkipEmpty, lineSize);
        fromLines = true;
    }
    QzPtr<DecodeStream> const stream = qzMake<DecodeStream>(source.get(), type, fromLines);
    QzPtr<QzStream> result(stream);  // releases the half-made stream on a throw below
    stream->lineBuffer.allocate(lineSize, false);
    return result;
}

QzPtr<QzStream> qzCreateDecodeStream(QzStream* stream, Qz_ENCODE_TYPE type, uint32_t lineSize) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    return DecodeStream::create(stream, type, lineSize);
}

void DecodeStream::fillTable() {
    table.fill(kForeign);
    if (char const* const alphabet = qzEncodeAlphabet(type))
        for (uint8_t value = 0; value < 64; ++value)
            table[static_cast<unsigned char>(alphabet[value])] = value;
    for (unsigned char c = 9; c <= 13; ++c)
        table[c] = kIgnorable;
    // Uuencode writers use the blank or the backquote for 0 (python3's
    // b2a_uu the blank, sharutils the backquote): both mean 0 in either
    // variant.
    if (type == Qz_ENCODE_UUE)
        table['`'] = 0;
    else if (type == Qz_ENCODE_UUE_BQ)
        table[' '] = 0;
    else
        table[' '] = kIgnorable;
}

void DecodeStream::fail() {
    broken = true;
    throw QzException(QzErr::CheckValue);
}

uint32_t DecodeStream::write(void const* /*data*/, uint32_t /*count*/) {
    throw QzException(QzErr::WriteOnReadOnly);
}

uint64_t DecodeStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t /*segment*/) {
    if (offset == 0 && origin == Qz_SEEK_CURRENT) return total;
    throw QzException(QzErr::SeekNotPossible);
}

bool DecodeStream::drained() const {
    if (waitingPos < waitingCount) return false;
    if (atEnd) return true;
    if (isUUFamily(type)) return uuReturned == uuAnnounced;
    if (type == Qz_ENCODE_QP_8BIT) return true;
    return linePos >= lineLen && groupCount == 0 && !lineHeld;
}

Qz_STREAM_STATE DecodeStream::getStat(QzStat* stat) {
    Qz_STREAM_STATE state =
        requireInner()->getStat(stat) &
        ~(Qz_STREAM_WRITE | Qz_STREAM_SEEK | Qz_STREAM_SEGMENTED | Qz_STREAM_SHARED);
    if (!drained()) state &= ~Qz_STREAM_END;
    return state;
}

// Waiting bytes are only ever made when out is full, so none are held on
// entry.
void DecodeStream::emit(unsigned char const* bytes, uint32_t count, unsigned char* out,
                        uint32_t room, uint32_t& produced) {
    if (count == 0) return;
    if (crc) crc->calculate(bytes, count);
    uint32_t i = 0;
    for (; i < count && produced < room; ++i)
        out[produced++] = bytes[i];
    waitingPos = waitingCount = 0;
    for (; i < count; ++i)
        waiting[waitingCount++] = bytes[i];
}

uint32_t DecodeStream::read(void* buffer, uint32_t count) {
    if (!buffer || count == 0) throw QzException(QzErr::InvalidArgument);
    if (broken) throw QzException(QzErr::CheckValue);
    auto* const out = static_cast<unsigned char*>(buffer);
    uint32_t produced = 0;
    while (waitingPos < waitingCount && produced < count)
        out[produced++] = waiting[waitingPos++];
    if (produced < count) {
        unsigned char* const rest = out + produced;
        uint32_t const room = count - produced;
        switch (type) {
            case Qz_ENCODE_UUE:
            case Qz_ENCODE_UUE_BQ:
            case Qz_ENCODE_UUE_BASE64:
            case Qz_ENCODE_XXE:
                produced += readUUEncode(rest, room);
                break;
            case Qz_ENCODE_BASE64:
            case Qz_ENCODE_BINHEX:
            case Qz_ENCODE_ARMOR:
                produced += readStream(rest, room);
                break;
            case Qz_ENCODE_QP:
            case Qz_ENCODE_QP_WORD:
                produced += readQuotedPrintable(rest, room);
                break;
            case Qz_ENCODE_QP_8BIT:
                if (!atEnd) {
                    QzStream* const stream = inner.get();
                    if (!stream) throw QzException(QzErr::MissingObject);
                    uint32_t const got = stream->read(rest, room);
                    if (got == 0) atEnd = true;
                    produced += got;
                }
                break;
        }
    }
    total += produced;
    return produced;
}

// ---- the uuencode family ----

// On success the line is in lineBuffer[0, lineLen), its characters up to the
// end of its last group (as far as the line goes) are all in the alphabet,
// and the line holds at least the characters that its bytes need.
bool DecodeStream::nextUULine(QzStream* stream) {
    unsigned char* const text = lineBuffer.getData();
    for (;;) {
        uint32_t const got = stream->read(text, lineBuffer.getSize());
        if (got == 0) {
            // A line stream that keeps empty lines returns 0 for them too.
            if (!(stream->getStat(nullptr) & Qz_STREAM_END)) continue;
            // Only the Base64 variant has no end line of its own; anything
            // else stopped before its end.
            if (type == Qz_ENCODE_UUE_BASE64) return false;
            fail();
        }
        if (type == Qz_ENCODE_UUE_BASE64 && startsWith(text, got, "====")) return false;
        if (startsWith(text, got, "begin ")) continue;
        uint8_t const length = table[text[0]];
        // In xxencode "e" is a length character too: "end" only ends the data
        // where the line cannot be a data line of that length.
        if (type != Qz_ENCODE_UUE_BASE64 && startsWith(text, got, "end") &&
            (length > 63 || got < 1 + uuCharsNeeded(length)))
            return false;
        if (length > 63) fail();
        if (length == 0) return false;
        if (got < 1 + uuCharsNeeded(length)) fail();
        uint32_t const last = std::min(got, 1 + uuCharsOfGroups(length));
        for (uint32_t i = 1; i < last; ++i) {
            bool const pad = type == Qz_ENCODE_UUE_BASE64 && text[i] == '=';
            if (!pad && table[text[i]] > 63) fail();
        }
        lineLen = got;
        linePos = 1;
        uuAnnounced = length;
        uuReturned = 0;
        return true;
    }
}

uint32_t DecodeStream::readUUEncode(unsigned char* out, uint32_t count) {
    uint32_t produced = 0;
    while (produced < count) {
        if (uuReturned == uuAnnounced) {
            if (atEnd) break;
            QzStream* const stream = inner.get();
            if (!stream) throw QzException(QzErr::MissingObject);
            if (!nextUULine(stream)) {
                atEnd = true;
                break;
            }
        }
        // The characters were checked with the line; past its end they are 0.
        unsigned char const* const text = lineBuffer.getData();
        uint8_t s[4];
        for (uint32_t k = 0; k < 4; ++k) {
            uint32_t const pos = linePos + k;
            uint8_t const v = pos < lineLen ? table[text[pos]] : 0;
            s[k] = v > 63 ? 0 : v;  // the "=" of the Base64 variant
        }
        linePos += 4;
        unsigned char const bytes[3] = {
            static_cast<unsigned char>(s[0] << 2 | (s[1] & 0x30) >> 4),
            static_cast<unsigned char>(s[1] << 4 | (s[2] & 0x3C) >> 2),
            static_cast<unsigned char>(s[2] << 6 | s[3]),
        };
        uint32_t const n = std::min<uint32_t>(3, uuAnnounced - uuReturned);
        uuReturned = static_cast<uint8_t>(uuReturned + n);
        emit(bytes, n, out, count, produced);
    }
    return produced;
}

// ---- Base64, BinHex and armour ----

bool DecodeStream::refill(QzStream* stream) {
    for (;;) {
        uint32_t const got = stream->read(lineBuffer.getData(), lineBuffer.getSize());
        if (got != 0) {
            linePos = 0;
            lineLen = got;
            return true;
        }
        linePos = lineLen = 0;
        // From a line stream, 0 may be an empty line.
        if (!lines || (stream->getStat(nullptr) & Qz_STREAM_END)) return false;
    }
}

void DecodeStream::endStream(unsigned char* out, uint32_t room, uint32_t& produced, bool foreign) {
    atEnd = true;
    // Base64 has nothing after it that would notice lost data.
    if (type == Qz_ENCODE_BASE64 && (foreign || groupCount == 1)) fail();
    uint32_t const n = groupCount >= 2 ? groupCount - 1u : 0u;
    for (uint32_t k = groupCount; k < 4; ++k)
        group[k] = 0;
    groupCount = 0;
    unsigned char const bytes[2] = {
        static_cast<unsigned char>(group[0] << 2 | group[1] >> 4),
        static_cast<unsigned char>(group[1] << 4 | group[2] >> 2),
    };
    emit(bytes, n, out, room, produced);
}

uint32_t DecodeStream::readStream(unsigned char* out, uint32_t count) {
    uint32_t produced = 0;
    while (produced < count && !atEnd) {
        if (linePos == lineLen) {
            QzStream* const stream = inner.get();
            if (!stream) throw QzException(QzErr::MissingObject);
            if (!refill(stream)) {
                endStream(out, count, produced, false);
                break;
            }
        }
        unsigned char const* const text = lineBuffer.getData();
        while (linePos < lineLen && produced < count) {
            unsigned char const c = text[linePos++];
            uint8_t const v = table[c];
            if (v < 64) {
                group[groupCount++] = v;
                if (groupCount == 4) {
                    groupCount = 0;
                    unsigned char const bytes[3] = {
                        static_cast<unsigned char>(group[0] << 2 | group[1] >> 4),
                        static_cast<unsigned char>(group[1] << 4 | group[2] >> 2),
                        static_cast<unsigned char>(group[2] << 6 | group[3]),
                    };
                    emit(bytes, 3, out, count, produced);
                }
            } else if (v == kForeign) {
                // "=" (padding, the CRC line) is the end marker; anything
                // else foreign ends the data too, and is an error where no
                // check value follows.
                endStream(out, count, produced, c != '=');
                break;
            }
        }
    }
    return produced;
}

// ---- quoted-printable ----

void DecodeStream::quotedPrintableByte(unsigned char c, unsigned char* out, uint32_t& produced) {
    if (afterCR) {
        afterCR = false;
        if (c == kLF) return;
    }
    switch (qpState) {
        case QpState::Text:
            if (c == '=') {
                qpState = QpState::Equals;
            } else if (c == kCR || c == kLF) {
                afterCR = c == kCR;
                out[produced++] = kLF;
            } else {
                out[produced++] = type == Qz_ENCODE_QP_WORD && c == '_' ? ' ' : c;
            }
            return;
        case QpState::Hex: {
            uint8_t const low = hexValue(c);
            if (low > 15) fail();
            out[produced++] = static_cast<unsigned char>(qpHigh << 4 | low);
            qpState = QpState::Text;
            return;
        }
        case QpState::Equals:
        case QpState::EqualsBlank:
            // A soft line break; blanks before its line end are what a
            // transport may have added.
            if (c == kCR || c == kLF) {
                afterCR = c == kCR;
                qpState = QpState::Text;
            } else if (isBlank(c)) {
                qpState = QpState::EqualsBlank;
            } else if (qpState == QpState::Equals && hexValue(c) <= 15) {
                qpHigh = hexValue(c);
                qpState = QpState::Hex;
            } else {
                fail();
            }
            return;
    }
}

uint32_t DecodeStream::readQuotedPrintable(unsigned char* out, uint32_t count) {
    uint32_t produced = 0;
    if (!lines) {
        // Raw text: the line ends are in it, so a last line that has one
        // gives its LF too.
        while (produced < count && !atEnd) {
            if (linePos == lineLen) {
                QzStream* const stream = inner.get();
                if (!stream) throw QzException(QzErr::MissingObject);
                if (!refill(stream)) {
                    if (qpState == QpState::Hex) fail();
                    atEnd = true;
                    break;
                }
            }
            quotedPrintableByte(lineBuffer.getData()[linePos++], out, produced);
        }
        return produced;
    }

    // Lines from the caller's line stream: an LF is owed after every line
    // that is not softly broken, and returned once another line follows.
    while (produced < count) {
        if (lineHeld) {
            if (lineEndOwed) {
                out[produced++] = kLF;
                lineEndOwed = false;
            } else if (linePos < lineLen) {
                quotedPrintableByte(lineBuffer.getData()[linePos++], out, produced);
            } else {
                lineHeld = false;
                if (lineComplete) {
                    if (qpState == QpState::Hex) fail();
                    if (qpState == QpState::Text)
                        lineEndOwed = true;
                    else
                        qpState = QpState::Text;
                }
            }
            continue;
        }
        if (atEnd) break;
        QzStream* const stream = inner.get();
        if (!stream) throw QzException(QzErr::MissingObject);
        uint32_t const size = lineBuffer.getSize();
        uint32_t const got = stream->read(lineBuffer.getData(), size);
        if (got == 0 && (stream->getStat(nullptr) & Qz_STREAM_END)) {
            if (qpState == QpState::Hex) fail();
            atEnd = true;
            lineEndOwed = false;
            break;
        }
        lineHeld = true;
        linePos = 0;
        lineLen = got;
        lineComplete = got < size;  // a full buffer is a piece of a longer line
    }
    return produced;
}

// ---- armour check ----

void DecodeStream::close() {
    if (!inner) return;
    struct DropInner {
        QzPtr<QzStream>& held;
        ~DropInner() { held = nullptr; }
    } const drop{inner};
    if (type != Qz_ENCODE_ARMOR || !atEnd) return;

    QzBuffer expected;
    crc->getHashValue(expected);
    // The CRC line is read as three more bytes of Base64 with "=" skipped
    // (the padding before it and its own "="), outside the running CRC.
    QzHashPtr const running = std::move(crc);
    table['='] = kIgnorable;
    atEnd = false;
    waitingPos = waitingCount = 0;
    unsigned char found[3] = {};
    uint32_t got = 0;
    try {
        got = readStream(found, 3);
    } catch (...) {
        table['='] = kForeign;
        atEnd = true;
        crc = running;
        throw;
    }
    table['='] = kForeign;
    atEnd = true;
    waitingPos = waitingCount = 0;
    crc = running;
    if (got < 3 || std::memcmp(found, expected.getData(), 3) != 0)
        throw QzException(QzErr::CheckValue);
}

uint32_t qzBase64Decode(QzBuffer& out, char const* text, uint32_t length) {
    if (!text || length == 0) return 0;
    if (length == UINT32_MAX) {
        size_t const n = std::strlen(text);
        if (n == 0 || n >= UINT32_MAX) throw QzException(QzErr::InvalidArgument);
        length = static_cast<uint32_t>(n);
    }
    // Every 4 characters give at most 3 bytes; the decoder stops at the end
    // of the text before the buffer is full.
    uint32_t const room = static_cast<uint32_t>((uint64_t{3} * length) / 4 + 4);
    QzBuffer scratch;
    auto* const bytes = static_cast<unsigned char*>(scratch.allocate(room, true));
    // The memory stream is only read.
    QzPtr<QzStream> const memory =
        MemoryStream::create(reinterpret_cast<unsigned char*>(const_cast<char*>(text)), length);
    QzPtr<QzStream> const decoder = DecodeStream::create(memory.get(), Qz_ENCODE_BASE64, 4096);
    uint32_t const n = decoder->read(bytes, room);
    if (n != 0) out.assign(bytes, n);
    return n;
}
