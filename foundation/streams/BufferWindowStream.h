#pragma once
// A read filter that makes a forward-only source look seekable within
// limits: it remembers the last bytes that passed through it, so a reader may
// step back over bytes it has consumed, and it turns forward seeks into reads.
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/streams/FilteredStream.h"

// Answers as a FilteredStream (32, 140). The window holds the last `held`
// bytes read from the inner stream, oldest first, in [0, held) of a buffer of
// capacity W; cur <= held is the next byte to hand out again after a step
// back. Positions count from 0 where the window stream was made: the position
// is innerPos - (held - cur). The inner stream is asked only for what callers
// want, never read ahead, and is read one call at a time, so a read may come
// back short while more is coming. Nobody else may read the inner stream
// while this one is in use.
class BufferWindowStream : public FilteredStream {
    friend struct QzMaker;

  public:
    // A null inner stream throws 201, size 0 104, no memory 101.
    static QzPtr<QzStream> create(QzStream* inner, uint32_t size);

    // Bytes stepped back over come first; then at most one inner read of
    // the rest, straight into the caller's buffer.
    uint32_t read(void* buffer, uint32_t count) override;
    // Read-only: 208 always.
    uint32_t write(void const* data, uint32_t count) override;
    // From the current position: forward by reading, back only over the
    // bytes held before the read point. From the end: reads to the end
    // first. From the start, too far back, or an unknown origin: 206, and
    // nothing changes. The segment argument is not used.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    QzPtr<QzStream> clone() override { return {}; }
    // Drops the inner stream and the window.
    void close() override;
    // The inner stream fills the record when there is one; the bits are
    // always read, seek and input (0x212).
    Qz_STREAM_STATE getStat(QzStat* stat) override;

  protected:
    // A new empty window of size bytes; positions count from 0 again. Any
    // earlier window is dropped with its bytes, so this is only for a stream
    // that holds nothing.
    void initialize(uint32_t size);

  private:
    explicit BufferWindowStream(QzStream* innerStream);
    ~BufferWindowStream() override;

    // Appends the k bytes just read to the window, keeping the last W.
    void remember(unsigned char const* bytes, uint32_t k);
    uint64_t position() const { return innerPos - (held - cur); }

    QzBuffer window;
    uint32_t cur = 0;
    uint32_t held = 0;      // the window's end
    uint64_t innerPos = 0;  // bytes read from the inner stream so far
};
