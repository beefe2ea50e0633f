#pragma once
// The stream that item data extracted to the console or the print file is
// written through: every read and write first looks at the interrupt flag,
// and closing it leaves the process's standard output or the print file
// open.
#include "foundation/streams/QzStream.h"

class ConsoleStream : public QzImplements<QzStream> {
  public:
    // A null inner stream is 104.
    explicit ConsoleStream(QzStream* inner);

    void* getInterface(unsigned int id) override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const* data, uint32_t count) override;
    void flush() override;
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint64_t tell() override;
    uint32_t getSegment() override;
    uint32_t getSegmentCount() override;
    bool isOpen() override;
    QzPtr<QzStream> clone() override;
    void close() override;
    bool setSize(uint64_t size) override;
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    bool reserve(uint32_t count, uint32_t flags) override;
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;

  private:
    ~ConsoleStream() override = default;
    QzStream* requireInner() const;

    QzPtr<QzStream> inner;
};
