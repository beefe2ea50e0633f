#pragma once
// A read-only filter that decodes the text of its inner stream (uuencode
// family, Base64, BinHex characters, quoted-printable, armour bodies) and
// returns the bytes.
#include <array>
#include <cstdint>

#include "foundation/QzHash.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/streams/FilteredStream.h"
#include "foundation/streams/QzEncodeType.h"

// Answers as a FilteredStream (32, 140).
//
// Where the text ends: the uuencode family at a zero-length line, an "end"
// line (types 0, 1, 3) or a "====" line (type 2), skipping "begin " lines;
// Base64 and armour at the first "=" or the end of the input; BinHex at the
// first character outside its set (its closing ":"); quoted-printable at the
// end of the input.
//
// Text that does not fit its format throws 1002 where nothing later would
// catch it: a character outside the alphabet, a line shorter than its length
// character announces, a group cut off after one character, uuencode or
// xxencode input that stops before its zero-length or "end" line, a
// quoted-printable "=" not followed by two hexadecimal digits or a line end.
// Armour and BinHex carry check values of their own and end quietly; the
// armour's CRC-24 line is checked by close (1002), BinHex's by its reader.
// After such a failure every read throws it again.
class DecodeStream : public FilteredStream {
    friend struct QzMaker;

  public:
    // A null inner stream or a type above 9 throws 104, a lineSize of 0 104,
    // no memory 101. The uuencode family and BinHex read lines through a
    // LineStream of lineSize bytes (the inner stream itself when it is one);
    // the other types read the inner stream in chunks of lineSize bytes.
    static QzPtr<QzStream> create(QzStream* inner, Qz_ENCODE_TYPE type, uint32_t lineSize);

    // Up to count decoded bytes; 0 at the end. count 0 or a null buffer
    // throws 104; input needed after close 102.
    uint32_t read(void* buffer, uint32_t count) override;
    // Read-only: 208.
    uint32_t write(void const* data, uint32_t count) override;
    // (0, current) only: the bytes returned so far; else 206.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    // The inner stream's bits without write, seek, segmented and shared; the
    // end bit is cleared while decoded or undecoded bytes are held here.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    QzPtr<QzStream> clone() override { return {}; }
    // Armour read to its end: reads and checks the CRC-24 line (1002 when
    // it is missing, short or different), then drops the inner stream,
    // also when the check fails. Otherwise only drops it. The destructor
    // checks nothing.
    void close() override;

  private:
    DecodeStream(QzStream* source, Qz_ENCODE_TYPE decodeType, bool fromLines);
    ~DecodeStream() override;

    enum class QpState : uint8_t { Text, Equals, Hex, EqualsBlank };

    void fillTable();
    [[noreturn]] void fail();
    // Stores decoded bytes into out (advancing produced), the rest of them
    // into the waiting bytes.
    void emit(unsigned char const* bytes, uint32_t count, unsigned char* out, uint32_t room,
              uint32_t& produced);
    uint32_t readUUEncode(unsigned char* out, uint32_t count);
    // Reads the next line of the uuencode family and checks it. False at
    // the end of the data.
    bool nextUULine(QzStream* stream);
    uint32_t readStream(unsigned char* out, uint32_t count);
    // The data of a character stream end: the partial group is decoded.
    void endStream(unsigned char* out, uint32_t room, uint32_t& produced, bool foreign);
    // One more chunk (type 5: line) of input into the buffer. False at the
    // end of the input.
    bool refill(QzStream* stream);
    uint32_t readQuotedPrintable(unsigned char* out, uint32_t count);
    // One input byte through the quoted-printable state machine; room >= 1.
    void quotedPrintableByte(unsigned char c, unsigned char* out, uint32_t& produced);
    // Whether everything held here has been handed out.
    bool drained() const;

    Qz_ENCODE_TYPE type;
    std::array<uint8_t, 256> table{};  // 0-63 value, 0xFE ignorable, 0xFF foreign
    QzBuffer lineBuffer;               // a line, or a chunk of input
    uint32_t linePos = 0;              // next unread byte of lineBuffer
    uint32_t lineLen = 0;              // valid bytes of lineBuffer
    std::array<uint8_t, 4> group{};    // sextets being collected
    uint8_t groupCount = 0;
    std::array<unsigned char, 3> waiting{};  // decoded, not yet returned
    uint8_t waitingPos = 0;
    uint8_t waitingCount = 0;
    bool lineEndOwed = false;   // quoted-printable lines from a LineStream
    bool atEnd = false;         // the end of the encoded data was reached
    bool broken = false;        // a format error was thrown
    bool lines;                 // reading lines from a LineStream
    bool lineHeld = false;      // quoted-printable: lineBuffer holds a line
    bool lineComplete = false;  // ... and its line end came with it
    bool afterCR = false;       // quoted-printable: an LF next pairs with a CR
    QpState qpState = QpState::Text;
    uint8_t qpHigh = 0;       // the first digit of an escape
    uint8_t uuAnnounced = 0;  // bytes the current uuencode line announces
    uint8_t uuReturned = 0;   // ... of which already decoded
    uint64_t total = 0;       // bytes returned
    QzHashPtr crc;            // type 9 only
};

// Base64 text[0, length) decoded into out, allocated with exactly the
// decoded size, which is returned. length 0xFFFFFFFF: up to the NUL, and an
// empty text then throws 104. 0 when length is 0 or text null, and when the
// text holds no data. Malformed text throws 1002.
uint32_t qzBase64Decode(QzBuffer& out, char const* text, uint32_t length);
