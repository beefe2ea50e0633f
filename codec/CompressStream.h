#pragma once
// The compress-stream interfaces, the base of every compressing and
// extracting stream (which, made directly, is the stored method), the method
// factory and the engines' work-area sizes.
#include <cstdint>

#include "codec/QzCompressMethod.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

class QzSession;

// Interface 9: a stream that compresses what is written to it into an inner
// stream, or expands what it reads from one.
class QzCompressStream : public QzStream {
  public:
    static constexpr QzIidOf<QzCompressStream> kIid{QzIid::CompressStream};

    // Restarts on stream (which may be the current inner stream) with a new
    // level and options; the counters start again at 0.
    virtual void reset(QzStream* stream, uint16_t level, uint16_t options) = 0;
    virtual bool isCompressing() = 0;
    // Bytes written to or read from the inner stream.
    virtual uint64_t getCompressBytes() = 0;
    virtual Qz_COMPRESS_METHOD getCompressMethodID() = 0;
    // (normal - compressed) / normal * 100; negative when the data grew.
    virtual double getCompressRatio() = 0;
    // Bytes taken from the writer or delivered to the reader.
    virtual uint64_t getNormalBytes() = 0;

  protected:
    ~QzCompressStream() = default;
};

// Interface 62, offered by the compressing streams that take a whole item
// at once: compresses all of source into the inner stream. bytesIn and
// bytesOut, when given, receive the bytes read and written.
class QzCompressStreamCopyFrom {
  public:
    static constexpr QzIidOf<QzCompressStreamCopyFrom> kIid{QzIid::CompressStreamCopyFrom};

    virtual void copyFrom(QzStream* source, uint64_t size, uint64_t* bytesIn,
                          uint64_t* bytesOut) = 0;

  protected:
    ~QzCompressStreamCopyFrom() = default;
};

// Class number 117. Holds the inner stream, the direction, the counters and
// the start position; gives every method the same counting, ratio, position
// rules (tell and rewind only), status bits, close and reset. Made directly
// it is the stored method, a counting pass-through.
//
// A method's class calls the constructor with its direction, overrides
// algorithmStart and algorithmEnd (which set and clear kStarted themselves),
// write or read, and getCompressMethodID, and writes its output through
// writeInner so that a short write of the inner stream is an error.
class CompressStream : public QzImplements<QzCompressStream> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<CompressStream> kIid{QzIid::CompressStreamClass};

    // The stored stream over stream: null stream 104, no memory 101. Started
    // with level 65535 and options 0. The store method's row makes it;
    // everyone else asks create below.
    static QzPtr<CompressStream> createStored(QzStream* stream, bool compressing);
    // The one factory: the stream of setup's method over stream in the
    // direction asked for. A null stream, or an id without a stream in that
    // direction, 104; making one fails as the method's own create does.
    static QzPtr<QzCompressStream> create(QzStream* stream, bool compress,
                                          QzCodecSetup const& setup);

    void* getInterface(unsigned int id) override;

    // Stored extraction: one read of the inner stream. 201 when closed, 207
    // on a compressing stream.
    uint32_t read(void* buffer, uint32_t count) override;
    // Stored compression: one write of the inner stream. 201 when closed,
    // 208 on an extracting stream, 202 when the inner stream takes fewer.
    uint32_t write(void const* data, uint32_t count) override;
    void flush() override;
    // Only tell (offset 0 from the current position: compressed bytes when
    // compressing, normal bytes when extracting) and rewind (offset 0 from
    // the beginning, over an inner stream with Qz_STREAM_POSITION). Segment 0
    // or Qz_SEGMENT_CURRENT; anything else 206.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return static_cast<bool>(inner); }
    QzPtr<QzStream> clone() override { return {}; }
    // Ends the method if started and drops the inner stream, which stays
    // open. A second close does nothing.
    void close() override;
    // 209: a compress stream has no size to set or room to reserve.
    bool setSize(uint64_t size) override;
    bool reserve(uint32_t count, uint32_t flags) override;
    // The inner stream's bits less those the direction cannot offer.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;

    // stream null: 102, before anything changes.
    void reset(QzStream* stream, uint16_t level, uint16_t options) override;
    // reset with the setup's level and options, for a stream made for a
    // method and used again for another item of it; a method that reads
    // more of the setup (LZMA its expected size) takes it first.
    virtual void restart(QzStream* stream, QzCodecSetup const& setup);
    bool isCompressing() override { return (state & kCompressing) != 0; }
    uint64_t getCompressBytes() override { return compressBytes; }
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_STORE; }
    // 0 before any normal byte has passed.
    double getCompressRatio() override;
    uint64_t getNormalBytes() override { return normalBytes; }

  protected:
    static constexpr uint16_t kStarted = 0x1;      // the engine is set up and not yet ended
    static constexpr uint16_t kCompressing = 0x2;  // the direction, fixed at construction
    static constexpr uint16_t kEndOfInput = 0x4;   // an inner read returned 0 (extracting)

    explicit CompressStream(bool compressing) noexcept;
    ~CompressStream() override = default;

    // Called by reset once the new inner stream and counters are in place.
    virtual void algorithmStart();
    // Called by close and reset while started.
    virtual void algorithmEnd();

    // The inner stream, 201 once closed.
    QzStream* requireInner() const;
    // Writes count bytes to the inner stream in one call and counts them as
    // compressed bytes. 201 once closed; 202 when the inner stream takes
    // fewer, and then nothing is counted: dropped bytes would be lost data.
    void writeInner(void const* data, uint32_t count);

    QzPtr<QzStream> inner;  // empty before reset and after close
    uint16_t level = 0;
    uint16_t options = 0;
    uint16_t state = 0;
    uint64_t compressBytes = 0;
    uint64_t normalBytes = 0;
    uint64_t startPosition = 0;  // the inner stream's position at reset
    uint32_t startSegment = 0;   // and its segment
};

// The doors the other subsystems make their streams through, thin forms of
// CompressStream::create that also take the caller's session (a null one is
// 104) and fail as the factory does. The method door passes the choice's id,
// level and options, except that a PPMd choice without a memory size takes
// the largest model; the other passes its values unchanged. bufferSize
// reaches the bzip2 streams only.
QzPtr<QzCompressStream> qzCreateCompressStream(QzSession* session, QzStream* stream, bool compress,
                                               QzCompressMethod const& method, uint32_t bufferSize);
QzPtr<QzCompressStream> qzCreateCompressStreamEx(QzSession* session, QzStream* stream,
                                                 bool compress, Qz_COMPRESS_METHOD id,
                                                 uint16_t level, uint16_t options,
                                                 uint32_t bufferSize);

// The compressor of setup over target: kept, restarted, when it is one of
// the same method, else a new one, which replaces it in kept. Making one
// fails as CompressStream::create does.
QzPtr<QzCompressStream> qzReuseCompressStream(QzPtr<QzCompressStream>& kept, QzStream* target,
                                              QzCodecSetup const& setup);

// The work-area size of an engine: a compressing engine by its method id, an
// expanding one by the id plus 0x8000. Unknown engines get the inflater's
// size.
uint32_t qzGetBufferSize(uint32_t engineId);
