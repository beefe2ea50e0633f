#pragma once
// The body of one OpenPGP packet as a stream: written in chunks with
// partial lengths and a definite last length, or read back by following
// those lengths (RFC 4880 section 4.2.2.4). Read from, it also serves a
// body of one definite length and one that runs to the end of its input.
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/streams/FilteredStream.h"

// Answers as a FilteredStream (32, 140). It never closes its inner stream.
//
// Writing: octets collect in a buffer of one chunk; a full chunk goes out
// (the partial length octet 224 + exponent, then the chunk) only when more
// octets arrive, so the last thing written is always the definite length
// of the rest (0 to one chunk; an empty rest is the octet 0x00). flush,
// close and the release of an unfinished stream write that last length:
// the body is then finished, and a later write throws 202.
//
// Reading: invariant chunkLeft is what remains of the current chunk; when
// it is used up and the chunk was partial the next length is read. Every
// chunk must be there whole: input that ends inside a chunk, or where a
// further length must stand, throws 5 (the message was cut), except for a
// body that runs to the end of its input, which simply ends there.
class SegmentedStream : public FilteredStream {
    friend struct QzMaker;

  public:
    // The body length that runs to the end of the input.
    static constexpr uint64_t kToEnd = ~uint64_t{0};

    // write true: chunks of the largest power of two not above the low 32
    // bits of length, at least 512. write false: a body whose first chunk
    // has length octets and is partial. A null or closed inner stream
    // throws 104, no memory 101.
    static QzPtr<SegmentedStream> create(QzStream* inner, uint64_t length, bool write);
    // A body to read as a packet header gave it: final true is one chunk of
    // length octets (kToEnd: up to the end of the input), final false as
    // create(inner, length, false).
    static QzPtr<SegmentedStream> createBody(QzStream* inner, uint64_t length, bool final);

    // Reading only (207 on a writing stream); null buffer 104; 201 once
    // closed. More octets than the limit throws 318.
    uint32_t read(void* buffer, uint32_t count) override;
    // Writing only (208 on a reading stream); null data 104; 202 after the
    // body was finished or when the inner stream takes fewer octets.
    uint32_t write(void const* data, uint32_t count) override;
    // Writing: finishes the body (the inner stream itself is not flushed:
    // under a packet it may be a compressor, which a flush would end).
    // Reading: 208.
    void flush() override;
    // (0, current): the octets of the body that passed; (0, begin) before
    // any has. Anything else 206.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    bool setSize(uint64_t size) override;
    // The inner stream's bits without seek, resize and the other direction;
    // the end bit once a read body has ended.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    QzPtr<QzStream> clone() override { return {}; }
    // Writing: finishes the body first. Then drops the inner stream.
    void close() override;

    // Reading: a body longer than limit octets throws 318 once the octet
    // past the limit is read (a bound on data that expands without end).
    void setLimit(uint64_t limit) noexcept { readLimit = limit; }
    bool isFinished() const noexcept { return finished; }
    // Writing: ends the stream without its last length, for a message that
    // is being given up; nothing more reaches the inner stream.
    void abandon() noexcept { finished = true; }

  private:
    SegmentedStream(QzStream* innerStream, bool writing);
    ~SegmentedStream() override;

    // Writes the buffered chunk with its partial length octet.
    void sendPartialChunk();
    // Writes the rest with its definite length and ends the body.
    void finish();
    void writeAll(void const* data, uint32_t count);
    // Reading: makes chunkLeft non-zero, or ends the body; false at its end.
    bool nextChunk(QzStream* source);

    bool writing;
    bool finished = false;  // writing: the last length is out; reading: the body ended
    // Writing.
    QzBuffer chunk;
    uint32_t chunkSize = 0;
    uint32_t exponent = 0;
    uint32_t held = 0;
    // Reading.
    uint64_t chunkLeft = 0;
    bool lastChunk = false;
    bool toEnd = false;
    uint64_t readLimit = kToEnd;
    uint64_t position = 0;  // octets of the body passed, either way
};
