#pragma once
// A filter that turns many small reads or writes into few large ones through
// one buffer, used either as read-ahead or as write buffer, never both.
#include <cstdint>

#include "foundation/object/QzBuffer.h"
#include "foundation/streams/FilteredStream.h"

// Class number 109. The buffer holds capacity C bytes, fixed at creation.
// Read state: the unread read-ahead is [cur, end); cur == end is empty.
// Write state: the pending bytes are [0, cur) and end == C; cur == end is full.
// The stream's position P is the inner position less (end - cur) in read
// state, plus cur in write state, and the inner stream is kept where that
// holds: a relative seek counts the read-ahead, and a write or resize after a
// partial read first moves the inner stream back over the unread bytes
// (refused with the inner stream's 206 when it cannot seek back; nothing is
// lost then). Closing drops the read-ahead without moving the inner stream. Every byte passed on
// must be taken whole: a short inner write throws 202 and keeps the bytes not taken as pending.
// Nobody else may move the inner stream while this one is in use.
class BufferedStream : public FilteredStream {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<BufferedStream> kIid{QzIid::BufferedStreamClass};

    // A null inner stream throws 201, size 0 104, no memory 101. Empty and in
    // read state.
    static QzPtr<QzStream> create(QzStream* inner, uint32_t size);

    void* getInterface(unsigned int id) override;
    // Refills ask the inner stream for the whole capacity; the result is short
    // only at the inner stream's end.
    uint32_t read(void* buffer, uint32_t count) override;
    // Takes all count bytes; a full buffer reaches the inner stream in one
    // write, and only once more bytes follow or at flush.
    uint32_t write(void const* data, uint32_t count) override;
    // Writes the pending bytes in one call and returns to read state; does
    // not flush the inner stream.
    void flush() override;
    // (0, current) is the position query and leaves the buffer alone; any
    // other seek settles the buffer and is passed on.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    // Settles the buffer first, so that the inner stream stands at P.
    bool setSize(uint64_t size) override;
    // The inner stream's bits and record; the end bit is cleared while
    // read-ahead bytes are unread.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    QzPtr<QzStream> clone() override { return {}; }
    // Writes the pending bytes, then drops the inner stream and the buffer.
    // When the write fails, nothing is dropped and the close can be retried.
    void close() override;

    // For an owner that must see what it has consumed of the current fill
    // (the central-directory hash): the buffer's start and, in read state,
    // the number of bytes of it already handed out (0 in write state).
    unsigned char const* getBufferStart() const { return buffer.getData(); }
    uint32_t getReadOffset() const { return writing ? 0 : cur; }

  protected:
    // Allocates a new buffer of size bytes and empties it (read state).
    // Any earlier buffer is dropped with its contents, so this is only for a
    // stream that holds nothing.
    void initialize(uint32_t size);

  private:
    explicit BufferedStream(QzStream* innerStream);
    ~BufferedStream() override;

    // Writes [0, cur) to the inner stream. What it takes leaves the buffer
    // (so a retry never repeats bytes); fewer than all throws 202.
    void writePending(QzStream* stream);
    // Moves the inner stream back over the unread read-ahead and drops it.
    void giveBackReadAhead(QzStream* stream);
    // Leaves the stream in read state with an empty buffer and the inner
    // stream at P.
    void settle(QzStream* stream);

    QzBuffer buffer;
    uint32_t cur = 0;
    uint32_t end = 0;
    bool writing = false;
};
