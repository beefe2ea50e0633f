#pragma once
// A read stream over one that cannot seek (a pipe, a FIFO, a socket) that
// keeps the bytes it has read, so that a reader can go back over them:
// format detection reads the head of a pipe and the archive reader then
// starts again at its first byte. Bytes can also be handed back explicitly,
// as a parser that read ahead does with the part it did not use.
#include <cstdint>
#include <vector>

#include "foundation/streams/FilteredStream.h"

// Answers as a FilteredStream (32, 140). Only reads.
//
// The stream holds the data at positions [heldStart, heldStart + held.size())
// and the inner stream stands at the end of that range: a read is served
// from the held bytes first and only then from the inner stream.
// Invariant: heldStart <= position <= heldStart + held.size().
//
// While recording (from creation until stopRecording), every byte taken from
// the inner stream is kept, up to holdLimit bytes; a read that would pass the
// limit ends the recording and drops what lies behind the position. Once
// recording has ended, held bytes are dropped as soon as they are read.
class PushBackStream final : public FilteredStream {
    friend struct QzMaker;

  public:
    // A null inner stream throws 104; holdLimit 0 keeps nothing.
    static QzPtr<PushBackStream> create(QzStream* inner, uint32_t holdLimit);

    uint32_t read(void* buffer, uint32_t count) override;
    // Read-only: 208.
    uint32_t write(void const* data, uint32_t count) override;
    // Anywhere within the held bytes; forward past them by reading on (206
    // when the data ends first, the position then where it was when the
    // bytes are still held). Backward before the held bytes, or from the end,
    // is 206. Only segment 0 (or the current or last one) exists.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint64_t tell() override { return position; }
    // A pipe has no size to set: false.
    bool setSize(uint64_t size) override;
    bool reserve(uint32_t count, uint32_t flags) override;
    // The inner stream's record and read bits, never the seek bits: readers
    // treat the stream as sequential. Not at its end while held bytes remain.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    // A pipe cannot be read twice: empty.
    QzPtr<QzStream> clone() override;
    void close() override;

    // The count bytes become the next ones read; the position moves back by
    // count. More than the position throws 104.
    void pushBack(void const* data, uint32_t count);
    // Keeps no further bytes; those held stay readable once.
    void stopRecording();
    bool isRecording() const { return recording; }

  private:
    PushBackStream(QzStream* innerStream, uint32_t limit);
    ~PushBackStream() override = default;

    uint64_t heldEnd() const { return heldStart + held.size(); }
    // Reads once from the inner stream at heldEnd(), keeping the bytes when
    // recording; position must be heldEnd().
    uint32_t readInner(unsigned char* buffer, uint32_t count);
    // Drops the held bytes behind the position when nothing needs them.
    void dropConsumed();

    std::vector<unsigned char> held;
    uint64_t heldStart = 0;
    uint64_t position = 0;
    uint32_t holdLimit;
    bool recording = true;
};
