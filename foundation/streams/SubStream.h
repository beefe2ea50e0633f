#pragma once
// A window of fixed length onto another stream, starting where that stream
// stood when the window was made: item data inside an archive file, read or
// written without running past its end.
#include <cstdint>

#include "foundation/streams/FilteredStream.h"

// Answers as a FilteredStream (32, 140). The window is the inner stream's
// bytes [startPosition, startPosition + length) in segment startSegment.
// Invariant: position <= length; every seek is clamped into [0, length], so
// nothing is ever read or written outside the window. The stream keeps its
// own position and moves the inner stream only when it seeks, so nobody else
// may move the inner stream while it is in use.
class SubStream : public FilteredStream {
    friend struct QzMaker;

  public:
    // A null or closed inner stream throws 104. The length is not checked
    // against the inner stream's size.
    static QzPtr<QzStream> create(QzStream* inner, uint64_t length);

    uint32_t read(void* buffer, uint32_t count) override;
    // The inner stream must take every byte passed on: fewer throws 202 and
    // leaves the position unchanged.
    uint32_t write(void const* data, uint32_t count) override;
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint32_t getSegment() override { return 0; }
    // The window's length is fixed at creation: false, and the inner stream
    // is left alone (passed on, a window-relative size would cut the inner
    // stream at the wrong place). reserve, which sets the size, is false too.
    bool setSize(uint64_t size) override;
    // The inner stream's bits and record, with the window's length as size.
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    // The same window over a clone of the inner stream, at the same position;
    // empty when the inner stream cannot be cloned.
    QzPtr<QzStream> clone() override;

  private:
    SubStream(QzStream* innerStream, uint64_t windowLength);
    ~SubStream() override;

    // The bytes of a request of count that still fit in the window.
    uint32_t fitToWindow(uint32_t count) const;
    // Moves to target (already within the window) from the window's start.
    uint64_t seekInWindow(uint64_t target);

    uint64_t position = 0;  // inside the window
    uint64_t length;
};
