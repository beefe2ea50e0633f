#pragma once
// A write-only filter that encodes what is written to it as 7-bit text
// (uuencode family, Base64, quoted-printable, armour bodies) and writes the
// text to its inner stream. Only the body: "begin", "end" and armour marker
// lines are the caller's.
#include <array>
#include <cstdint>

#include "foundation/QzHash.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/streams/EOLTranslationStream.h"
#include "foundation/streams/FilteredStream.h"
#include "foundation/streams/QzEncodeType.h"

// Answers as a FilteredStream (32, 140). One line is assembled at a time and
// passed on in one write, which the inner stream must take whole (202
// otherwise). Quoted-printable escapes every CR and LF byte, so decoding
// gives back exactly the bytes written; "8bit" breaks no lines of its own
// and only turns CR, LF and CR LF into the chosen line end.
// Invariant: the line buffer holds less than one full line between calls
// (a full line is written at once).
class EncodeStream : public FilteredStream {
    friend struct QzMaker;

  public:
    // A null inner stream, or type 5 or above 9, throws 104; no memory 101.
    // A bufferSize above 0 puts a BufferedStream of that size in between.
    static QzPtr<QzStream> create(QzStream* inner, Qz_ENCODE_TYPE type, Qz_EOL eol,
                                  uint32_t bufferSize);

    // Write-only: 207.
    uint32_t read(void* buffer, uint32_t count) override;
    // Takes all count bytes or throws: null data with a count 104, after
    // close 102, a short write of the inner stream 202.
    uint32_t write(void const* data, uint32_t count) override;
    // (0, current): the bytes written so far. (0, begin): starts afresh (the
    // CRC-24 included) and moves the inner stream to 0 in segment. Anything
    // else 206; without an inner stream 201.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    // The inner stream's bits without read, seek, segmented, shared and input.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    QzPtr<QzStream> clone() override { return {}; }
    // Encodes the bytes still pending, writes the last line and the type's
    // tail (an empty line for uuencode and xxencode, the CRC-24 line for
    // armour), then drops the inner stream; a buffer this stream put in
    // between is written out first, so that its failure is reported here.
    // The stream counts as closed even when that throws.
    void close() override;

  private:
    EncodeStream(QzStream* innerStream, Qz_ENCODE_TYPE encodeType, Qz_EOL eol);
    ~EncodeStream() override;

    // Back to the state of a new stream.
    void restart();
    void encodeBase64Family(unsigned char const* data, uint32_t count);
    void encodeQuotedPrintable(unsigned char const* data, uint32_t count);
    void encode8Bit(unsigned char const* data, uint32_t count);
    void encodeTriplet(unsigned char const group[3]);
    // Writes the line and empties it. lineEnd false: the bytes only (a piece
    // of a long "8bit" line, or its last piece at close).
    void writeLine(bool softBreak, bool lineEnd = true);
    void appendEscape(unsigned char byte);
    // The text of the tail that close writes.
    void finish();

    uint32_t lineEnd;  // the adjusted style: 1 CR LF, 2 CR, 3 LF, else nothing
    Qz_ENCODE_TYPE type;
    char const* alphabet;  // null for the quoted-printable types
    // Types 0-3 keep index 0 for the length character; the text starts at
    // lineStart. 90 bytes: the longest line (1 + 76 + "=" + CR LF) fits.
    std::array<unsigned char, 90> line{};
    uint16_t lineStart;
    uint16_t lineBytes = 0;  // input bytes carried by the current line
    uint16_t lineChars = 0;  // text characters of the current line
    uint16_t lineLength;     // characters of a full line
    uint64_t total = 0;      // bytes written to this stream
    uint8_t pendingCount = 0;
    std::array<unsigned char, 3> pending{};
    bool afterCR = false;  // "8bit": the last byte was a CR, an LF next is its pair
    bool ownsBuffer = false;
    QzHashPtr crc;  // type 9 only
};

// Base64 of data[0, length) without line ends into out, allocated with
// (4 * length) / 3 + 4 zeroed bytes, so that the text is followed by a NUL;
// returns that size. 0, leaving out alone, when length is 0 or data null.
// A length whose text would not fit in 32 bits throws 104.
uint32_t qzBase64Encode(QzBuffer& out, unsigned char const* data, uint32_t length);
