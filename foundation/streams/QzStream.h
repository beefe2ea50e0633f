#pragma once
// The byte-stream interface every file, memory area, archive item and filter
// implements, its seek origins, segment selectors and state bits, the generic
// copy and the stream factories.
#include <cstdint>

#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzEncodeType.h"

// The origin of a seek.
enum Qz_SEEK_DIR : uint32_t {
    Qz_SEEK_BEGIN = 0,
    Qz_SEEK_CURRENT = 1,
    Qz_SEEK_END = 2,
};

// Special segment arguments of seek; any other value is a segment number.
constexpr uint32_t Qz_SEGMENT_CURRENT = 0xFFFFFFFEu;
constexpr uint32_t Qz_SEGMENT_LAST = 0xFFFFFFFFu;

// The state bits getStat returns: what the stream can do at the moment of the
// call. The values are fixed; filters mask their inner stream's bits with them.
using Qz_STREAM_STATE = uint32_t;
constexpr Qz_STREAM_STATE Qz_STREAM_END = 0x0001;  // a read now returns 0
constexpr Qz_STREAM_STATE Qz_STREAM_READ = 0x0002;
constexpr Qz_STREAM_STATE Qz_STREAM_WRITE = 0x0004;
constexpr Qz_STREAM_STATE Qz_STREAM_POSITION = 0x0008;  // position known, forward seeks work
constexpr Qz_STREAM_STATE Qz_STREAM_SEEK = 0x0010;      // random access
constexpr Qz_STREAM_STATE Qz_STREAM_SEGMENTED = 0x0020;
constexpr Qz_STREAM_STATE Qz_STREAM_RESIZE = 0x0040;  // size can be set, room reserved
constexpr Qz_STREAM_STATE Qz_STREAM_SHARED = 0x0100;
constexpr Qz_STREAM_STATE Qz_STREAM_INPUT = 0x0200;  // goes with Qz_STREAM_READ

// Interface number 32. Positions are byte counts from the start of the
// current segment; a stream that is not divided has the one segment 0.
// Failures are thrown (201 without a handle or inner stream, 104 for invalid
// arguments, 206 for an impossible seek); the end of the data is a read of 0.
class QzStream : public QzObject {
  public:
    static constexpr QzIidOf<QzStream> kIid{QzIid::Stream};

    // Up to count bytes; fewer is normal, 0 is the end of the data.
    virtual uint32_t read(void* buffer, uint32_t count) = 0;
    // The bytes accepted. Streams over files and inner streams take all or
    // throw; fixed memory areas take what fits.
    virtual uint32_t write(void const* data, uint32_t count) = 0;
    virtual void flush() = 0;
    // Returns the new position. segment: a number, Qz_SEGMENT_CURRENT or
    // Qz_SEGMENT_LAST.
    virtual uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) = 0;
    // By default a seek by 0 from the current position.
    virtual uint64_t tell();
    virtual uint32_t getSegment() = 0;
    virtual uint32_t getSegmentCount() = 0;
    virtual bool isOpen() = 0;
    // An independent stream over the same data at this stream's position, or
    // empty when the stream cannot be duplicated.
    virtual QzPtr<QzStream> clone() = 0;
    // Closing a closed stream does nothing.
    virtual void close() = 0;
    // False when the stream cannot take that size.
    virtual bool setSize(uint64_t size) = 0;
    // Fills stat, when given, with what the stream knows.
    virtual Qz_STREAM_STATE getStat(QzStat* stat) = 0;
    // Room for count bytes at the position, to be written later in one piece
    // within one segment. flags bit 0: a segmented stream may move on to the
    // next segment.
    virtual bool reserve(uint32_t count, uint32_t flags) = 0;
    virtual void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                        uint64_t* bytesWritten) = 0;

  protected:
    ~QzStream() = default;
};

// Copies up to count bytes from source to target in blocks of at most 131072
// bytes; a null target skips them. Stops early at the source's end. The
// totals go through bytesRead and bytesWritten when given. A target that
// accepts fewer bytes than it was passed throws 202, after the totals so far
// have been reported.
void qzStreamCopyTo(QzStream* source, QzStream* target, uint64_t count, uint64_t* bytesRead,
                    uint64_t* bytesWritten);

// Reads until count bytes are in buffer or the stream ends (a read that
// returns 0); the bytes read. Streams may return fewer bytes than asked for
// before their end, so record readers call this rather than read.
uint32_t qzStreamReadFull(QzStream* stream, void* buffer, uint32_t count);

// A BufferedStream of size bytes over stream. A null stream or size 0
// throws 104.
QzPtr<QzStream> qzCreateBufferedStream(QzStream* stream, uint32_t size);
// A DecodeStream of that type over stream, reading it in lines or chunks of
// lineSize bytes. A null stream throws 104.
QzPtr<QzStream> qzCreateDecodeStream(QzStream* stream, Qz_ENCODE_TYPE type, uint32_t lineSize);
// The line-end styles; their values stand with the translation stream.
enum Qz_EOL : uint32_t;
// An EncodeStream of that type writing its text to stream with the line-end
// style eol, through a buffer of bufferSize bytes when that is not 0. A null
// stream throws 104.
QzPtr<QzStream> qzCreateEncodeStream(QzStream* stream, Qz_ENCODE_TYPE type, Qz_EOL eol,
                                     uint32_t bufferSize);
// A stream over a fixed block: the caller's buffer, or size bytes of its own
// when buffer is null. Size 0 throws 104.
QzPtr<QzStream> qzCreateMemoryStream(unsigned char* buffer, uint32_t size);
// A window of length bytes of stream, starting at its current position. A
// null or closed stream throws 104.
QzPtr<QzStream> qzCreateSubStream(QzStream* stream, uint64_t length);
