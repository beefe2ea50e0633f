#pragma once
// A stream for data written once and read back later (an archive item's
// compressed data before its place is known): held in memory up to a limit,
// then moved to a temporary file that is kept for reuse.
#include <cstdint>
#include <memory>

#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"

// No number of its own: answers 32 with itself and 139 with its temporary
// file, once there is one.
//
// Memory mode: the data is block[0, size), the position is position. The
// first write that would pass the limit moves the data to the file (file
// mode), which from then on holds the data and the position. close empties
// the stream for the next use but keeps the block and the file; only the
// destructor frees the one and removes the other.
class TempBufferStream final : public QzImplements<QzStream> {
    friend struct QzMaker;

  public:
    // A null folder throws 104. Any limit is accepted: with 0 every
    // non-empty write goes to the file.
    static QzPtr<QzStream> create(wchar_t const* folder, uint32_t limit);

    void* getInterface(unsigned int id) override;
    uint32_t read(void* buffer, uint32_t count) override;
    // An overflowing write whose move to the file fails leaves the stream in
    // memory with its data, and throws; the next one tries again.
    uint32_t write(void const* data, uint32_t count) override;
    void flush() override;
    // In memory a seek outside [0, size] throws 206, except that a seek from
    // the beginning stops at size. In file mode the file seeks, always in its
    // current segment.
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint64_t tell() override;
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    // True once the block or the file exists.
    bool isOpen() override { return block || file; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override;
    bool setSize(uint64_t) override { return false; }
    // No state bits; stat's size is the bytes that were held in memory.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    bool reserve(uint32_t, uint32_t) override { return false; }
    // In memory, written to target from the block itself; otherwise (or
    // without a target) as qzStreamCopyTo copies.
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;

  private:
    TempBufferStream(wchar_t const* folderName, uint32_t memoryLimit);
    ~TempBufferStream() override;

    // Moves the data held to the file and goes to file mode.
    void moveToFile();
    // Gives up the file, which removes it.
    void dropFile() noexcept;
    // The largest block copyTo hands its target at once.
    static constexpr uint64_t kCopyBlock = 0x8000;

    std::unique_ptr<unsigned char[]> block;  // limit bytes, from the first write in memory
    uint32_t limit;
    uint32_t position = 0;  // in memory
    uint32_t size = 0;      // highest position written in memory since close
    QzString folder;
    QzPtr<QzStream> file;  // a FileStream that deletes its file on close
    bool usingFile = false;
};
