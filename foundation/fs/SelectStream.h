#pragma once
// Streams over a raw descriptor that cannot seek (pipe, FIFO, socket,
// device): SelectStream, with an optional time-out for the other side and
// an optional read-ahead, and BlockStream, which exchanges whole blocks of a
// fixed size for devices that demand them.
#include <cstdint>
#include <memory>

#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// Class number 201. Sequential only: every seek but the position query
// throws 206, setSize and reserve throw 209, clone is empty, flush does
// nothing. A read returns fewer bytes than asked only at the end of the
// data; a write takes all bytes or throws.
//
// Waiting uses poll, so any descriptor number works. With a time-out, every
// system read or write is preceded by a wait of at most that many seconds;
// a wait that runs out throws QzFileException 323 (no name, system error
// 323), a failed wait QzException 4. A non-blocking descriptor that has no
// room or no data is waited for (without limit when there is no time-out).
// Interrupted calls are repeated.
//
// The pipe-buffer size, the largest piece one system call moves, is what
// fpathconf(_PC_PIPE_BUF) answers for the descriptor (PIPE_BUF, 4096 on
// Linux, for every kind of descriptor), 1024 when it answers nothing: the
// atomic write size, which fits the room a pipe has when poll reports it
// writable, so that a blocking write after the wait does not stall.
class SelectStream : public QzImplements<QzStream> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<SelectStream> kIid{QzIid::SelectStreamClass};

    // readAhead: reads smaller than the pipe-buffer size fetch a whole piece
    // and keep the rest; it forces the time-out to 0. isSocket: closing shuts
    // the socket down in both directions (also for other holders of it)
    // before closing it. closeDescriptor: the stream owns the descriptor.
    // The descriptor is not checked. Out of memory throws 101.
    static QzPtr<QzStream> create(int descriptor, uint16_t timeout, bool isSocket, bool readAhead,
                                  bool closeDescriptor);

    void* getInterface(unsigned int id) override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const* data, uint32_t count) override;
    void flush() override {}
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint64_t tell() override { return callerPosition(); }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return descriptor != -1; }
    QzPtr<QzStream> clone() override { return {}; }
    // Closes the descriptor when the stream owns it. The stream is closed
    // afterwards even when this throws (a failing close(2)); read-ahead bytes
    // are dropped.
    void close() override;
    bool setSize(uint64_t size) override;
    // Read and write (6), never at the end; a given record gets only the
    // attributes of a regular file, mode 0644.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    bool reserve(uint32_t count, uint32_t flags) override;
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;

  protected:
    SelectStream(int descriptor, uint16_t timeout, bool isSocket, bool readAhead,
                 bool closeDescriptor) noexcept;
    // A stream that is still open is closed; a failure cannot be reported
    // from here, so owners that care close first.
    ~SelectStream() override;

    // The position the caller sees: bytes handed out by read plus bytes
    // written.
    virtual uint64_t callerPosition() const { return position; }
    // Gives up the descriptor (closing it when owned) and resets the state.
    void releaseDescriptor();

    // The smallest piece a system call may move; a block stream sets its
    // block size so that one block is one system call.
    uint32_t pieceFloor = 0;
    uint64_t position = 0;

  private:
    // One system read of at most count bytes (count > 0), after the waits;
    // 0 at the end of the data.
    uint32_t systemRead(void* buffer, uint32_t count);
    // One system write of at most count bytes (count > 0); accepts at least
    // one byte or throws.
    uint32_t systemWrite(void const* data, uint32_t count);
    // Waits until poll reports events (or a hang-up or error) on the
    // descriptor; seconds 0 waits without limit.
    void waitFor(short events, uint16_t seconds) const;
    uint32_t pieceSize(uint32_t pipeBuffer, uint32_t wanted) const;

    // Read-ahead bytes not yet handed out are readAheadBuffer[readAheadStart,
    // readAheadStart + readAheadCount).
    std::unique_ptr<unsigned char[]> readAheadBuffer;
    uint32_t readAheadStart = 0;
    uint32_t readAheadCount = 0;
    uint32_t pipeBufferSize = 1024;
    int descriptor = -1;
    uint16_t timeout = 0;
    bool isSocket = false;
    bool readAhead = false;
    bool closeDescriptor = false;
};

// Class number 200 (it does not answer 201). A SelectStream that reads and
// writes the descriptor only in whole blocks of blockSize bytes, each in one
// system call: reads fetch whole blocks and hold what the caller did not
// take; writes collect bytes until a block is full. close pads the last
// block with zero bytes and writes it, and throws what that write throws
// (the descriptor is given up all the same). Never a socket, never reads
// ahead.
class BlockStream final : public SelectStream {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<BlockStream> kIid{QzIid::BlockStreamClass};

    // blockSize 0 throws 104, out of memory 101.
    static QzPtr<QzStream> create(int descriptor, uint16_t blockSize, uint16_t timeout,
                                  bool closeDescriptor);

    void* getInterface(unsigned int id) override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const* data, uint32_t count) override;
    void close() override;

  private:
    BlockStream(int descriptor, uint16_t blockSize, uint16_t timeout,
                bool closeDescriptor) noexcept;
    ~BlockStream() override;

    // Collected bytes count as passed; held read bytes as not yet received.
    uint64_t callerPosition() const override { return position + writeHeld - readHeld; }

    uint16_t blockSize;
    // Held read bytes are readBlock[readStart, readStart + readHeld).
    uint32_t readStart = 0;
    uint32_t readHeld = 0;
    uint32_t writeHeld = 0;
    std::unique_ptr<unsigned char[]> readBlock;
    std::unique_ptr<unsigned char[]> writeBlock;
};
