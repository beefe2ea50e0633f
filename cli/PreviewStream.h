#pragma once
// A stream that stores nothing: it counts what is written (seeks back
// included) and reads back zeros, so that an archive can be "written" to
// learn the size it would have.
#include <cstdint>

#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

class PreviewStream final : public QzImplements<QzStream> {
  public:
    static QzPtr<QzStream> create();

    void* getInterface(unsigned int id) override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(void const* data, uint32_t count) override;
    void flush() override {}
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint32_t getSegment() override { return 1; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}
    bool setSize(uint64_t size) override;
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    bool reserve(uint32_t count, uint32_t flags) override;
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;

  private:
    PreviewStream() = default;
    ~PreviewStream() override = default;

    uint64_t position = 0;
    uint64_t size = 0;  // never below position
};
