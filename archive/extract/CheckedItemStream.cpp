/*
 * Wraps an entry's data stream so that checks run around one forward pass over it, whether the
 * caller pulls with read or pushes with copyTo. The first of either calls begin, which may put a
 * stream of its own in the path; limit then caps the bytes taken, and end receives the totals
 * once. A failure during the transfer calls abandon instead of end. The started and finished flags
 * shared by both paths keep begin and end from running twice. Positioning, writing and state calls
 * go straight to the data stream and leave the counters alone.
 */
#include "archive/extract/CheckedItemStream.h"

#include <algorithm>
#include <new>
#include <utility>

#include "archive/extract/QzExtractArchive.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/HashStream.h"

namespace {

// Lets the data through untouched and stores the written count as the item's size afterwards, but
// only where the item's usage mask lacks the Size bit and the item answers the update interface.
class LengthChecks final : public QzItemChecks {
  public:
    explicit LengthChecks(QzArchiveItem* item) : m_item(item) {}
    QzStream* begin(QzStream* target) override { return target; }
    uint64_t limit() const override { return kToEnd; }
    void end(QzStream*, uint64_t, uint64_t written) override {
        if (!m_item || (m_item->getUsageMask() & QzStatMask::Size)) return;
        if (auto* update = qzQuery<QzArchiveItemUpdate>(m_item.get())) update->setSize(written);
    }

  private:
    QzPtr<QzArchiveItem> m_item;
};

// Gives the data somewhere to go when the caller has no target. The member keeps the sink alive,
// since begin hands out only a bare pointer.
class CopyChecks final : public QzItemChecks {
  public:
    QzStream* begin(QzStream* target) override {
        if (target) return target;
        m_sink = HashStream::create(nullptr, nullptr, 0);
        if (!m_sink) throw QzException(QzErr::MissingObject);
        return m_sink.get();
    }
    uint64_t limit() const override { return kToEnd; }
    void end(QzStream*, uint64_t, uint64_t) override { m_sink = nullptr; }

  private:
    QzPtr<HashStream> m_sink;
};

// Throws its code from begin, so the first read or copy fails before a byte of data is touched.
class RefusingChecks final : public QzItemChecks {
  public:
    explicit RefusingChecks(uint32_t code) : m_code(code) {}
    QzStream* begin(QzStream*) override { throw QzException(m_code); }
    uint64_t limit() const override { return 0; }
    void end(QzStream*, uint64_t, uint64_t) override {}

  private:
    uint32_t m_code;
};

}  // namespace

// The code is not thrown here but at the first read or copy of the stream that owns these checks.
std::unique_ptr<QzItemChecks> qzRefusingChecks(uint32_t code) {
    return std::make_unique<RefusingChecks>(code);
}

std::unique_ptr<QzItemChecks> qzCopyChecks() {
    return std::make_unique<CopyChecks>();
}

bool qzWantsChecks(unsigned int flags) noexcept {
    return (flags & QzExtractFlag::Checked) != 0;
}

std::unique_ptr<QzItemChecks> qzLengthChecks(QzArchiveItem* item) {
    return std::make_unique<LengthChecks>(item);
}

// data may be null, which reads as an empty entry; the checks may not, because later calls use
// them untested.
QzPtr<QzStream> CheckedItemStream::create(QzStream* data, std::unique_ptr<QzItemChecks> checks) {
    if (!checks) throw QzException(QzErr::InvalidArgument);
    return qzMake<CheckedItemStream>(data, std::move(checks));
}

CheckedItemStream::CheckedItemStream(QzStream* data, std::unique_ptr<QzItemChecks> checks)
    : m_data(data), m_checks(std::move(checks)) {}

// The checks go before the data: what they made over a target lets go
// while the data chain below still stands. Nothing is flushed: the target
// may be closed by now.
CheckedItemStream::~CheckedItemStream() {
    m_checks.reset();
    m_data = nullptr;
}

// Interfaces other than the stream's own are answered by the data stream, so calls made through
// them bypass the counters here.
void* CheckedItemStream::getInterface(unsigned int id) {
    if (void* own = qzAnswer<QzStream>(this, id)) return own;
    return m_data ? m_data->getInterface(id) : nullptr;
}

QzStream& CheckedItemStream::requireData() const {
    if (!m_data) throw QzException(QzErr::MissingObject);
    return *m_data.get();
}

QzStream* CheckedItemStream::start(QzStream* target) {
    m_started = true;
    m_finished = true;  // until begin has passed: a refusal is final
    QzStream* const through = m_checks->begin(target);
    m_finished = false;
    return through;
}

// The flag is set before end runs, so when end throws, a later read returns 0 instead of running
// it again.
void CheckedItemStream::finish() {
    m_finished = true;
    m_checks->end(m_data.get(), m_delivered, m_written);
}

uint32_t CheckedItemStream::read(void* buffer, uint32_t count) {
    if (m_finished || count == 0) return 0;
    if (!m_started) m_sink = start(nullptr);
    // With a limit of 10 and 4 bytes delivered, left is 6, and a read of 8 asks for 6. The min
    // keeps the unsigned subtraction from wrapping.
    uint64_t const left = m_checks->limit() - std::min(m_checks->limit(), m_delivered);
    uint32_t got = 0;
    if (left != 0 && m_data) {
        try {
            got = m_data->read(buffer, static_cast<uint32_t>(std::min<uint64_t>(count, left)));
            if (got != 0 && m_sink) m_sink->write(buffer, got);
            m_written += got;
        } catch (...) {
            // The caller may already hold part of the data, so a failed pass is closed for good
            // and cannot be resumed.
            m_finished = true;
            m_checks->abandon();
            throw;
        }
    }
    // Reached at the end of the data, at the limit or without data. The closing checks therefore
    // run on the read that returns 0, not on the one that delivers the last bytes.
    if (got == 0) {
        finish();
        return 0;
    }
    m_delivered += got;
    return got;
}

void CheckedItemStream::copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                               uint64_t* bytesWritten) {
    uint64_t read = 0;
    uint64_t written = 0;
    if (!m_finished) {
        // A copy after reads would hand the target only the rest of the data.
        if (m_started && target) throw QzException(QzErr::WrongKind);
        // After earlier reads the copy goes on into the sink those reads used.
        QzStream* const through = m_started ? m_sink : start(target);
        uint64_t const left = m_checks->limit() - std::min(m_checks->limit(), m_delivered);
        try {
            if (m_data && left != 0)
                m_data->copyTo(through, std::min(count, left), &read, &written);
        } catch (...) {
            m_finished = true;
            m_checks->abandon();
            throw;
        }
        m_delivered += read;
        m_written += written;
        // A copy ends the pass even when count was smaller than the data: after copying 10 of 100
        // bytes, later reads return 0.
        finish();
    }
    // Stored last, so an exception leaves the caller's variables unchanged; a finished stream
    // reports 0 for both.
    if (bytesRead) *bytesRead = read;
    if (bytesWritten) *bytesWritten = written;
}

uint32_t CheckedItemStream::write(void const* data, uint32_t count) {
    return requireData().write(data, count);
}

void CheckedItemStream::flush() {
    requireData().flush();
}

uint64_t CheckedItemStream::seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t segment) {
    return requireData().seek(offset, origin, segment);
}

uint64_t CheckedItemStream::tell() {
    return requireData().tell();
}

uint32_t CheckedItemStream::getSegment() {
    return requireData().getSegment();
}

uint32_t CheckedItemStream::getSegmentCount() {
    return requireData().getSegmentCount();
}

bool CheckedItemStream::setSize(uint64_t size) {
    return requireData().setSize(size);
}

Qz_STREAM_STATE CheckedItemStream::getStat(QzStat* stat) {
    return requireData().getStat(stat);
}

bool CheckedItemStream::reserve(uint32_t count, uint32_t flags) {
    return requireData().reserve(count, flags);
}

bool CheckedItemStream::isOpen() {
    return m_data ? m_data->isOpen() : !m_finished;
}

// Ends the pass without calling end, so closing before the final read skips the closing checks.
void CheckedItemStream::close() {
    m_finished = true;
    if (m_data) m_data->close();
}
