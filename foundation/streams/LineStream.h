#pragma once
// A read-only filter whose read hands out one text line per call, for the
// text-based readers (decoders, armour, list and settings files, mail).
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/streams/FilteredStream.h"

// The line flags, fixed at creation.
namespace QzLineFlags {
constexpr uint32_t TrimBlanks = 1;  // trailing tabs and spaces are overwritten with NULs
constexpr uint32_t SkipEmpty = 2;   // empty lines (after trimming) are skipped
// Until the first empty line, the first line made only of Base64 characters
// ends the header part: that read returns 0, and the next read the line.
constexpr uint32_t ArmourSplit = 4;
}  // namespace QzLineFlags

// Class number 146. Works on bytes: CR, LF and CR LF end a line (LF CR is two
// line ends), tab and space are the blanks, every other byte (NUL included)
// is line content. A line longer than the caller's buffer of n bytes comes in
// pieces: a read that fills the buffer returns n with no NUL after it, and
// the rest of the line follows as if it were a line of its own (so a line of
// exactly n bytes is followed by an empty one). A read of 0 is the end of the
// data, an empty line (without SkipEmpty) or the armour split; getStat's end
// bit tells them apart. A seek from the start rewinds: the stream then reads
// on from there as if it had just been made.
class LineStream : public FilteredStream {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<LineStream> kIid{QzIid::LineStreamClass};

    // A null inner stream or a bufferSize of 0 throws 104, no memory 101.
    // The inner stream is read in chunks of bufferSize bytes; that size is
    // no limit on the length of a line.
    static QzPtr<QzStream> create(QzStream* inner, uint32_t flags, uint32_t bufferSize);

    // Overwrites the trailing tabs and spaces of line[0, length) with NULs
    // and returns the length that remains.
    static uint32_t trim(unsigned char* line, uint32_t length);

    void* getInterface(unsigned int id) override;
    // The next line without its line end, followed by a NUL when shorter than
    // count. count 0 or a null buffer throws 104, a closed stream 201.
    uint32_t read(void* buffer, uint32_t count) override;
    // Read-only: 208 always.
    uint32_t write(void const* data, uint32_t count) override;
    // A positive offset throws 104. From the start: passed to the inner
    // stream and the stream starts afresh there. (0, current): the inner
    // position less the unread buffered bytes. Anything else cannot be done
    // on lines already split and throws 206.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    QzPtr<QzStream> clone() override { return {}; }
    // The inner stream's bits without write, seek, segmented and shared. The
    // end bit is cleared while bytes are buffered or a line is held back,
    // else set once an inner read came back empty, else the inner stream's.
    Qz_STREAM_STATE getStat(QzStat* stat) override;

  private:
    LineStream(QzStream* innerStream, uint32_t lineFlags);
    ~LineStream() override;

    // Hands out the held-back line, or its first count bytes.
    uint32_t readHeld(unsigned char* out, uint32_t count);
    // One inner read of the whole buffer. False at the inner stream's end,
    // which sets atEnd. A throw leaves readPos and readLen as they were.
    bool refill(QzStream* stream);
    // Collects the next line into out; returns its length, or count when the
    // line filled the buffer (then nothing follows it in out).
    uint32_t collect(QzStream* stream, unsigned char* out, uint32_t count, bool& complete);

    QzBuffer readBuffer;
    uint32_t readPos = 0;  // next unread byte of readBuffer
    uint32_t readLen = 0;  // valid bytes of readBuffer
    uint32_t flags;
    bool atEnd = false;      // an inner read returned nothing
    bool beforeBody = true;  // ArmourSplit: still in the header part
    QzBuffer heldLine;       // ArmourSplit: the line the next read delivers
};

// LineStream::create with a 4096-byte buffer.
QzPtr<QzStream> qzCreateLineStream(QzStream* inner, uint32_t flags);
