#pragma once
// CheckedItemStream: an item's decoded data that carries the reader's end
// checks of it (CRC, sizes, authentication codes, signatures, trailers).
// Extraction asks the reader once for this stream and copies it into its
// output; the checks run when the data ends, inside that copy (copyTo) or on
// the read that finds the end, and fail with the reader's own codes.
//
// Invariants: begin runs once, before the first byte is read (so a check
// that refuses the item up front fails where the copy starts, after the
// caller has opened its target); end runs once, after the last byte, and
// only when no read or write failed; a failed read or copy calls abandon
// instead (the target still open). Neither runs after close.
// The copy is bounded by limit(); the reader's checks decide what data
// beyond it means.
#include <cstdint>
#include <memory>
#include <utility>

#include "archive/model/QzArchiveItem.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// The checks of one item's data, supplied by its reader.
class QzItemChecks {
  public:
    static constexpr uint64_t kToEnd = ~uint64_t{0};

    virtual ~QzItemChecks() = default;
    // Before the first byte: the stream the data goes through on its way to
    // target (null: the data is only checked); target itself when nothing
    // watches the bytes. May throw: the item is refused before any data.
    virtual QzStream* begin(QzStream* target) = 0;
    // The most bytes the copy takes (kToEnd: the data to its end).
    virtual uint64_t limit() const = 0;
    // After the last byte: data is the item's stream (what follows its data
    // may be read from it); read the bytes taken from it, written those the
    // stream from begin took (0 where that was null). Reports and throws as
    // the format's checks do.
    virtual void end(QzStream* data, uint64_t read, uint64_t written) = 0;
    // The copy failed: lets go of what begin made, throwing nothing.
    virtual void abandon() noexcept {}
};

class CheckedItemStream final : public QzImplements<QzStream> {
    friend struct QzMaker;

  public:
    // data may be null (an item without data whose checks still run, a ZIP
    // folder's signatures); checks may not (104). No memory: 101.
    static QzPtr<QzStream> create(QzStream* data, std::unique_ptr<QzItemChecks> checks);

    // 32: this stream; any other: the data stream's answer (the reader's
    // item stream, with its progress and kept streams).
    void* getInterface(unsigned int id) override;

    // The data up to the checks' limit; the read that finds its end runs
    // the checks and then gives 0.
    uint32_t read(void* buffer, uint32_t count) override;
    // The whole data (at most count bytes, and the limit) through the
    // checks into target, the checks last. A second copy gives nothing.
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override;

    // Forwarded to the data stream (102 without one).
    uint32_t write(void const* data, uint32_t count) override;
    void flush() override;
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) override;
    uint64_t tell() override;
    uint32_t getSegment() override;
    uint32_t getSegmentCount() override;
    bool setSize(uint64_t size) override;
    Qz_STREAM_STATE getStat(QzStat* stat) override;
    bool reserve(uint32_t count, uint32_t flags) override;
    bool isOpen() override;
    QzPtr<QzStream> clone() override { return {}; }
    // Closes the data stream; checks not yet run are not run.
    void close() override;

  private:
    CheckedItemStream(QzStream* data, std::unique_ptr<QzItemChecks> checks);
    ~CheckedItemStream() override;

    QzStream& requireData() const;
    // Runs begin once; a refusal is final.
    QzStream* start(QzStream* target);
    // Runs end once; a failure of it is final too.
    void finish();

    QzPtr<QzStream> m_data;
    std::unique_ptr<QzItemChecks> m_checks;
    QzStream* m_sink = nullptr;  // begin's answer for reads
    uint64_t m_delivered = 0;    // bytes read from the data
    uint64_t m_written = 0;      // of them, taken by begin's stream
    bool m_started = false;
    bool m_finished = false;
};

// The checks every reader has at least: the data is copied to its end, and
// the bytes written become the size of an item that records none.
std::unique_ptr<QzItemChecks> qzLengthChecks(QzArchiveItem* item);

// The checks of data that has none of its own (an entry not yet stored):
// it is copied to its end, into a sink when there is no target.
std::unique_ptr<QzItemChecks> qzCopyChecks();

// The checks of data that cannot be checked (a format's encoded text): the
// copy fails with code before any byte.
std::unique_ptr<QzItemChecks> qzRefusingChecks(uint32_t code);

// data, with checks when flags ask for them (QzExtractFlag::Checked) and
// there is data; else data itself. makeChecks is called only then.
// Checks made of a limit and what runs after the last byte:
// end(data, read, written), as QzItemChecks::end.
template <class End>
class QzEndChecks final : public QzItemChecks {
  public:
    QzEndChecks(uint64_t limit, End end) : m_limit(limit), m_end(std::move(end)) {}
    QzStream* begin(QzStream* target) override { return target; }
    uint64_t limit() const override { return m_limit; }
    void end(QzStream* data, uint64_t read, uint64_t written) override {
        m_end(data, read, written);
    }

  private:
    uint64_t m_limit;
    End m_end;
};

template <class End>
std::unique_ptr<QzItemChecks> qzEndChecks(uint64_t limit, End end) {
    return std::make_unique<QzEndChecks<End>>(limit, std::move(end));
}

bool qzWantsChecks(unsigned int flags) noexcept;
template <class MakeChecks>
QzPtr<QzStream> qzWithChecks(unsigned int flags, QzPtr<QzStream> data, MakeChecks&& makeChecks) {
    if (!data || !qzWantsChecks(flags)) return data;
    return CheckedItemStream::create(data.get(), makeChecks());
}
