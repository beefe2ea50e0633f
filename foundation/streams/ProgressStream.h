#pragma once
// A filter that counts the bytes read or written through it and reports them
// to the progress listeners of an archive operation: a begin, a count every
// 256 KiB and an end for each item, any of which a listener may answer with 4
// to abort. One stream serves many items in turn; reset opens the next one.
#include <cstdint>

#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/FilteredStream.h"

// Class number 152, and 32 and 140 as a FilteredStream. The stream has no
// inner stream until reset gives it one.
//
// A phase runs from reset to its end (close, the next reset, a failure or
// destruction). Each phase, also one of zero bytes, yields exactly one begin
// and one end notice; the begin goes out with the first read or write that
// moves data, or with the end when none did. The counts reported are the
// bytes the inner stream actually stored or took.
//
// Without an inner stream the stream only counts what is written (reads and
// seeks throw 201); once an inner stream has been dropped (close, a failure),
// writes throw 201 too until the next reset, so that nothing is swallowed.
class ProgressStream final : public FilteredStream {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ProgressStream> kIid{QzIid::ProgressStreamClass};

    // Notifications go to the context's notification part (its interface 0);
    // without a context, or one that does not answer 0, the stream only
    // counts. Holds counted references to context and root; either may be
    // null. No memory: 101.
    static QzPtr<ProgressStream> create(QzArchiveContext* context, QzArchiveRootFolder* root);

    void* getInterface(unsigned int id) override;
    // No inner stream: 201. count 0 or a null buffer: 104.
    uint32_t read(void* buffer, uint32_t count) override;
    // count 0: 0 and no notice. A null buffer: 104. What the inner stream
    // takes is returned and counted; a short count is passed on as it is.
    uint32_t write(void const* data, uint32_t count) override;
    // Passed to the inner stream; the counts are not changed. Without one
    // only the position query (offset 0 from the current position) works,
    // and answers 0.
    // Counting without an inner stream there is nothing to flush.
    void flush() override;
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    QzPtr<QzStream> clone() override { return {}; }
    // Ends the phase with result 0 and drops the inner stream.
    void close() override;

    // Ends the open phase (result 0), then starts the next one over inner
    // (may be null: count only) for item, reported as phase with the
    // expected total and name (copied; may be null). item is borrowed: the
    // caller keeps it alive until the phase ends.
    void reset(QzStream* inner, QzArchiveItem* item, Qz_PROGRESS phase, uint64_t total,
               wchar_t const* name);
    // Replaces the name sent with the notices of the current phase (copied;
    // null empties it).
    void setName(wchar_t const* text);

  private:
    // Bytes between two progress notices.
    static constexpr uint64_t kStep = 262144;

    ProgressStream(QzArchiveContext* context, QzArchiveRootFolder* root);
    ~ProgressStream() override;

    // The begin notice, once per phase; an answer of 4 throws 4.
    void setup();
    // Adds moved bytes to done and sends a progress notice when done has
    // grown by kStep since the last one; an answer of 4 throws 4.
    void advance(uint32_t moved);
    // Ends the phase: the end notice with result (preceded by the begin when
    // that is still pending), then the inner stream, item, name and counters
    // are let go. The phase, context and root stay. A notice that fails still
    // leaves the stream ended, and its exception passes on.
    void cleanup(unsigned int result);
    // cleanup where nothing may be thrown: for a failure already on its way,
    // which a failing notice must not replace, and in the destructor.
    void cleanupQuietly(unsigned int result) noexcept;

    QzPtr<QzArchiveContext> contextObject;
    QzArchiveContextNotify* context = nullptr;  // part of contextObject
    QzPtr<QzArchiveRootFolder> root;
    QzArchiveItem* item = nullptr;  // borrowed for one phase
    Qz_PROGRESS phase = Qz_PROGRESS_COMPRESS;
    QzString name;
    uint64_t done = 0;
    uint64_t total = 0;
    uint64_t lastReported = 0;
    bool beginPending = true;
    bool phaseClosed = true;
    bool detached = false;  // an inner stream was dropped since the last reset
};
