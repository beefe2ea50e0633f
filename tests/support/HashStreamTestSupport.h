#pragma once
// The hash stream tests' own: the ids of the digests they use and a stream
// with scripted limits to hash through. Shared by the unit tests and the
// peer tests.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "foundation/streams/HashStream.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/FileBytes.h"

namespace hashstreamtest {

using testsupport::Bytes;

inline constexpr unsigned short kSha256 = 0x800C;
inline constexpr unsigned short kSha512 = 0x800E;

// A stream over a byte vector with scripted limits: reads hand out at most
// readLimit bytes, writes take at most writeLimit bytes per call. It counts
// the calls made to it and reports the state bits it is given.
class ScriptedStream final : public QzImplements<QzStream> {
  public:
    explicit ScriptedStream(Bytes contents = {}) : data(std::move(contents)) {}

    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        ++reads;
        size_t const n = std::min<size_t>({count, readLimit, data.size() - readPos});
        if (n) std::memcpy(buffer, data.data() + readPos, n);
        readPos += n;
        return static_cast<uint32_t>(n);
    }
    uint32_t write(void const* bytes, uint32_t count) override {
        ++writes;
        uint32_t const n = std::min(count, writeLimit);
        auto const* p = static_cast<unsigned char const*>(bytes);
        written.insert(written.end(), p, p + n);
        return n;
    }
    void flush() override { ++flushes; }
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t) override {
        if (origin == Qz_SEEK_BEGIN) readPos = static_cast<size_t>(offset);
        return readPos;
    }
    uint32_t getSegment() override { return 7; }
    uint32_t getSegmentCount() override { return 9; }
    bool isOpen() override { return true; }
    QzPtr<QzStream> clone() override { return {}; }
    void close() override {}
    bool setSize(uint64_t size) override {
        sizeSet = size;
        return true;
    }
    Qz_STREAM_STATE getStat(QzStat*) override { return stateBits; }
    bool reserve(uint32_t count, uint32_t) override {
        reserved = count;
        return true;
    }
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override {
        qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }

    Bytes data;
    size_t readPos = 0;
    size_t readLimit = SIZE_MAX;
    uint32_t writeLimit = UINT32_MAX;
    Bytes written;
    int reads = 0, writes = 0, flushes = 0;
    uint64_t sizeSet = 0;
    uint32_t reserved = 0;
    Qz_STREAM_STATE stateBits = 0;

  private:
    ~ScriptedStream() override = default;
};

using ScriptedPtr = QzPtr<ScriptedStream, ScriptedStream>;

inline ScriptedPtr scripted(Bytes contents = {}) {
    return ScriptedPtr(new ScriptedStream(std::move(contents)));
}

}  // namespace hashstreamtest
