/*
 * Runs a stream wrapper that brackets the reading of an item's data with checks: begin before the
 * first byte, end after the last, abandon when the data itself fails. One table of cases drives
 * both ways of using the wrapper, byte-wise reads and copyTo(), with checks that log each call and
 * throw on request. Every case compares the bytes delivered, the error code and the order of the
 * calls. The last test covers the ready-made length and refusing checks and the helper that leaves
 * a stream unwrapped.
 */
#include "archive/extract/CheckedItemStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/object/QzErrors.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ErrorCodes.h"

namespace {

using testsupport::ByteStream;
using testsupport::codeOf;

// Checks that log what they are asked and fail where told to.
struct Log {
    std::vector<std::string> calls;
    uint64_t read = 0;
    uint64_t written = 0;
    // Starts with all bits set, because 0 is the value expected later; a begin() that never noted
    // a position cannot pass for one at the start.
    uint64_t positionAtBegin = ~uint64_t{0};
};

// Keeps a reference to the log and a plain pointer to the data, so both must outlive it. The log
// belongs to the caller, since the wrapper owns the checks and the calls have to be readable from
// outside.
class LoggingChecks final : public QzItemChecks {
  public:
    LoggingChecks(Log& log, QzStream* data, uint64_t limit, uint32_t beginFails, uint32_t endFails)
        : m_log(log),
          m_data(data),
          m_limit(limit),
          m_beginFails(beginFails),
          m_endFails(endFails) {}
    QzStream* begin(QzStream* target) override {
        // The call is logged before the throw, so a refusing begin() still shows in the list. The
        // text also records whether a target was passed, which tells copying from reading.
        m_log.calls.push_back(target ? "begin target" : "begin");
        // A closed stream is not asked for its position; in that case the log keeps its start
        // value.
        if (m_data && m_data->isOpen()) m_log.positionAtBegin = m_data->tell();
        if (m_beginFails) throw QzException(m_beginFails);
        return target;
    }
    uint64_t limit() const override { return m_limit; }
    void end(QzStream*, uint64_t read, uint64_t written) override {
        // The call and both counts are noted before a failure is thrown, so the "end fails" case
        // still lists "end".
        m_log.calls.push_back("end");
        m_log.read = read;
        m_log.written = written;
        if (m_endFails) throw QzException(m_endFails);
    }
    void abandon() noexcept override { m_log.calls.push_back("abandon"); }

  private:
    Log& m_log;
    QzStream* m_data;
    uint64_t m_limit;
    uint32_t m_beginFails;
    uint32_t m_endFails;
};

// One row of the table. A field left out means the normal course: no limit, no failure, nothing
// delivered and code 0. Only the expected calls have to be given, and they are written as for
// reading, without a target.
struct Case {
    char const* what;
    uint64_t limit = QzItemChecks::kToEnd;
    uint32_t beginFails = 0;
    uint32_t endFails = 0;
    bool closedData = false;  // every read of the data fails
    std::string delivered{};
    uint32_t code = 0;
    std::vector<std::string> calls;
};

std::vector<Case> const kCases = {
    {.what = "whole data", .delivered = "abcdef", .calls = {"begin", "end"}},
    {.what = "limit", .limit = 4, .delivered = "abcd", .calls = {"begin", "end"}},
    {.what = "end fails",
     .endFails = 1002,
     .delivered = "abcdef",
     .code = 1002,
     .calls = {"begin", "end"}},
    {.what = "begin refuses", .beginFails = 1111, .code = 1111, .calls = {"begin"}},
    {.what = "data fails",
     .closedData = true,
     .code = QzErr::NotOpen,
     .calls = {"begin", "abandon"}},
};

// The case's data ("abcdef", or a closed stream) with its logging checks.
QzPtr<QzStream> checkedOver(Case const& c, Log& log) {
    // The local pointer ends with this function, so the wrapper's own reference keeps the data
    // alive. The plain pointer inside the checks relies on that too.
    QzPtr<ByteStream> data = ByteStream::create("abcdef");
    if (c.closedData) data->close();
    return CheckedItemStream::create(
        data.get(),
        std::make_unique<LoggingChecks>(log, data.get(), c.limit, c.beginFails, c.endFails));
}

TEST(CheckedItemStream, ReadingToTheEndRunsTheChecksOnce) {
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.what);
        Log log;
        QzPtr<QzStream> checked = checkedOver(c, log);
        // Declared outside the lambda so that the bytes read before an exception survive it. With
        // "end fails" all six bytes arrive and only the seventh read throws 1002.
        std::string got;
        uint32_t const code = codeOf([&] {
            char byte;
            // One byte at a time: the end is found by a read of its own.
            while (checked->read(&byte, 1) == 1)
                got.push_back(byte);
        });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(got, c.delivered);
        EXPECT_EQ(log.calls, c.calls);
        if (c.beginFails) {
            EXPECT_EQ(log.positionAtBegin, 0u) << "refused before any byte";
        }
        if (!c.code) {
            EXPECT_EQ(log.read, got.size());
        }
        // This holds after failures too: once the checks have failed or refused, a further read
        // answers 0 and does not throw again.
        char byte;
        EXPECT_EQ(checked->read(&byte, 1), 0u) << "the checks ran already";
        EXPECT_EQ(log.calls, c.calls);
    }
}

TEST(CheckedItemStream, CopyingRunsTheChecksAfterTheData) {
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.what);
        Log log;
        QzPtr<QzStream> checked = checkedOver(c, log);
        QzPtr<ByteStream> target = ByteStream::create();
        uint64_t written = 0;
        uint32_t const code =
            codeOf([&] { checked->copyTo(target.get(), ~uint64_t{0}, nullptr, &written); });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(target->bytes(), c.delivered);
        // The table lists the calls for reading. When copying, begin() receives the target, so the
        // first entry is replaced and the rest must be the same.
        std::vector<std::string> calls = c.calls;
        calls[0] = "begin target";
        EXPECT_EQ(log.calls, calls);
        if (!c.code) {
            EXPECT_EQ(log.written, c.delivered.size());
        }
        EXPECT_FALSE(target->wasClosed());
        // A second copy gives nothing and checks nothing again.
        if (!c.beginFails) {
            checked->copyTo(target.get(), ~uint64_t{0}, nullptr, &written);
            EXPECT_EQ(written, 0u);
            EXPECT_EQ(log.calls, calls);
        }
    }
}

TEST(CheckedItemStream, LengthChecksRecordOnlyAMissingSize) {
    QzPtr<ByteStream> data = ByteStream::create("abc");
    QzPtr<QzStream> none = CheckedItemStream::create(data.get(), qzLengthChecks(nullptr));
    uint64_t written = 0;
    none->copyTo(nullptr, ~uint64_t{0}, nullptr, &written);
    EXPECT_EQ(data->tell(), 3u) << "a null target reads the data to its end";
    // Refused data fails before a byte is read.
    QzPtr<ByteStream> text = ByteStream::create("abc");
    // The checks refuse in advance, so the error comes although the target is null and nothing
    // would be written; the data stays at position 0.
    QzPtr<QzStream> refused =
        CheckedItemStream::create(text.get(), qzRefusingChecks(QzErr::InvalidArgument));
    EXPECT_EQ(codeOf([&] { refused->copyTo(nullptr, ~uint64_t{0}, nullptr, nullptr); }),
              QzErr::InvalidArgument);
    EXPECT_EQ(text->tell(), 0u);
    // Flags without Checked hand the data out as it is.
    QzPtr<QzStream> plain(ByteStream::create("x").get());
    bool made = false;
    // The very same pointer must come back, not a wrapper around it, and the callback that would
    // build the checks must not run.
    EXPECT_EQ(qzWithChecks(0xC, plain,
                           [&] {
                               made = true;
                               return qzLengthChecks(nullptr);
                           })
                  .get(),
              plain.get());
    EXPECT_FALSE(made);
}

}  // namespace
