#pragma once
// A stream over a fixed block of memory that never grows.
#include <cstdint>
#include <memory>

#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// Class number 147. The data is always the whole block (at most 4 GiB - 1
// bytes, fixed at creation): reads and writes past it are cut short, seeks
// outside it are clamped, nothing is refused for being out of range.
// Invariant: start <= current <= end.
class MemoryStream : public QzImplements<QzStream> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<MemoryStream> kIid{QzIid::MemoryStreamClass};

    // buffer null: the stream allocates size bytes (contents undefined) and
    // frees them; otherwise the caller's buffer, which must outlive the
    // stream. Size 0 throws 104, an allocation failure 101.
    static QzPtr<QzStream> create(unsigned char* buffer, uint32_t size);

    void* getInterface(unsigned int id) override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const* data, uint32_t count) override;
    void flush() override {}
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint64_t tell() override { return static_cast<uint64_t>(current - start); }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    // The block stays; the stream remains usable.
    void close() override {}
    // Moves the position to size and zeroes the block from there on; the
    // block keeps its size. False when size exceeds the block.
    bool setSize(uint64_t size) override;
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    bool reserve(uint32_t count, uint32_t flags) override;
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;

  private:
    MemoryStream() = default;
    ~MemoryStream() override = default;

    uint64_t remaining() const { return static_cast<uint64_t>(end - current); }

    unsigned char* start = nullptr;
    unsigned char* current = nullptr;
    unsigned char* end = nullptr;
    std::unique_ptr<unsigned char[]> owned;  // the block, when the stream made it
};
