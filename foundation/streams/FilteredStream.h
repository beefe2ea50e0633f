#pragma once
// The base of the streams that wrap one other stream and pass most
// operations on to it.
#include <cstdint>

#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// Class number 140. Holds one reference to the inner stream from
// construction until close or destruction; closing the filter drops that
// reference without closing the inner stream, which a caller still holding it
// may go on using. Subclasses supply read, write and clone, answer their own
// interface numbers and then defer to getInterface here.
class FilteredStream : public QzImplements<QzStream> {
  public:
    static constexpr QzIidOf<FilteredStream> kIid{QzIid::FilteredStreamClass};

    void* getInterface(unsigned int id) override;

    // Passed to the inner stream; 201 once it is gone.
    void flush() override;
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    bool setSize(uint64_t size) override;
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    // Passed to the inner stream; 0 and 1 once it is gone.
    uint32_t getSegment() override;
    uint32_t getSegmentCount() override;

    bool isOpen() override { return static_cast<bool>(inner); }
    void close() override;
    // setSize(tell() + count) through this filter's own operations; flags is
    // not used.
    bool reserve(uint32_t count, uint32_t flags) override;
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;

  protected:
    // Takes a reference to inner (which may be null) and records its position
    // and segment as they are now.
    explicit FilteredStream(QzStream* innerStream);
    ~FilteredStream() override;

    // The inner stream, throwing 201 once the filter is closed.
    QzStream* requireInner() const;

    QzPtr<QzStream> inner;       // empty once closed
    uint64_t startPosition = 0;  // inner->tell() when the filter was made
    uint32_t startSegment = 0;   // inner->getSegment() when the filter was made
};
