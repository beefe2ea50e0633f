// ProgressStream over memory streams, reporting to a double of the archive
// context that records every notice: the begin, progress and end notices and
// their order, the counts against the bytes that really passed, phases from
// reset, aborts by a listener, failures of the inner stream, and the
// stream's own argument and state errors.
#include "foundation/streams/ProgressStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/streams/FilteredStream.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/NullArchiveRoot.h"

namespace {

using testing::Field;
using testing::Throws;

// Throws catches by reference to QzException, so a derived exception with the same code matches
// too, while an unrelated type or a call that returns normally does not. The statement under test
// runs inside the matcher, which is why callers pass a lambda instead of the call's result.
auto throwsCode(uint32_t code) {
    return Throws<QzException>(Field(&QzException::code, code));
}

// A null pointer gives an empty string, so a phase reset with a null text and one with an empty
// text look alike in the log. The cast keeps one byte per character, which is enough for the ASCII
// texts used here.
std::string narrow(wchar_t const* s) {
    std::string out;
    for (; s && *s; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

// The values run 3, 10, 17 and so on and repeat after 251 bytes. 65536 is not a multiple of 251,
// so consecutive 64 KiB blocks start at different values, and a swapped or repeated block shows up
// in a comparison.
std::vector<unsigned char> pattern(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 7 + 3) % 251);
    return v;
}

enum class Kind { Begin, Progress, End };

// One shape serves all three kinds of notice; fields that a kind does not carry are recorded as 0.
// The text is copied because the caller's pointer need not outlive the call, while root and item
// are kept as bare addresses for comparison.
struct Notice {
    Kind kind;
    QzArchiveRootFolder* root;
    QzArchiveItem* item;
    Qz_PROGRESS phase;
    std::string text;
    unsigned long long done;   // progress only
    unsigned long long total;  // begin and progress
    unsigned int result;       // end only
};

// Must outlive every context double that points to it, since a stream can still send its end
// notice while it is being destroyed.
struct Log {
    std::vector<Notice> notices;
    // Answers each notice by its 0-based index; 0 when unset.
    std::function<unsigned int(Notice const&, size_t)> answer;
    // Notices of this kind throw QzException 102 after they were recorded.
    bool throwOnEnd = false;

    std::vector<Kind> kinds() const {
        std::vector<Kind> k;
        for (Notice const& n : notices)
            k.push_back(n.kind);
        return k;
    }
    // Begin and end notices hold a 0 in done, so they are left out here; otherwise they would look
    // like progress notices at 0 bytes.
    std::vector<unsigned long long> progressDone() const {
        std::vector<unsigned long long> d;
        for (Notice const& n : notices)
            if (n.kind == Kind::Progress) d.push_back(n.done);
        return d;
    }
};

// Records into a log that the test owns, so that the notices can be read
// after the stream (which holds the context) is gone.
class ContextDouble final : public QzImplements<QzArchiveContext>, public QzArchiveContextNotify {
  public:
    // With answersNotify false the context exists but offers no notify interface, which lets a
    // test tell a silent context from an absent one.
    static QzPtr<ContextDouble> create(Log* log, bool answersNotify = true) {
        return QzPtr<ContextDouble>(new ContextDouble(log, answersNotify));
    }

    // The cast to the notify base comes before the conversion to void*: the class has two bases,
    // and the address of the second can differ from this. Returning this directly could hand out a
    // pointer to the wrong base.
    void* getInterface(unsigned int id) override {
        return id == 0 && answersNotify ? static_cast<QzArchiveContextNotify*>(this) : nullptr;
    }
    unsigned int notifyProgressBegin(QzArchiveRootFolder* root, QzArchiveItem* item,
                                     Qz_PROGRESS phase, wchar_t const* text,
                                     unsigned long long total) override {
        return record({Kind::Begin, root, item, phase, narrow(text), 0, total, 0});
    }
    unsigned int notifyProgress(QzArchiveRootFolder* root, QzArchiveItem* item, Qz_PROGRESS phase,
                                wchar_t const* text, unsigned long long done,
                                unsigned long long total) override {
        return record({Kind::Progress, root, item, phase, narrow(text), done, total, 0});
    }
    unsigned int notifyProgressEnd(QzArchiveRootFolder* root, QzArchiveItem* item,
                                   Qz_PROGRESS phase, wchar_t const* text,
                                   unsigned int result) override {
        // The notice is recorded before the throw, so a test can still see an end notice whose
        // call failed.
        unsigned int const a = record({Kind::End, root, item, phase, narrow(text), 0, 0, result});
        if (log->throwOnEnd) throw QzException(QzErr::MissingObject);
        return a;
    }
    QzPtr<QzSplitArchiveListener> getSplitListener() override { return {}; }

  private:
    ContextDouble(Log* l, bool answers) : log(l), answersNotify(answers) {}
    ~ContextDouble() override = default;
    // The notice is stored first, so its index is the new size minus one: the first notice gets
    // index 0. The answer function sees the caller's notice, not the stored element, so growth of
    // the vector cannot leave it with a stale reference.
    unsigned int record(Notice const& n) {
        log->notices.push_back(n);
        return log->answer ? log->answer(n, log->notices.size() - 1) : 0;
    }
    // Not owned; the test keeps the log alive for longer than the context.
    Log* log;
    bool answersNotify;
};

// Gives the tests a root whose address they can look for in the notices; it adds no behaviour to
// its base.
class RootDouble final : public testsupport::NullArchiveRoot {
  public:
    static QzPtr<RootDouble> create() { return QzPtr<RootDouble>(new RootDouble()); }

  private:
    RootDouble() = default;
    ~RootDouble() override = default;
};

// An inner stream whose read and write fail with a file error.
class FailingStream final : public FilteredStream {
  public:
    static QzPtr<QzStream> create(uint32_t code) {
        return QzPtr<QzStream>(new FailingStream(code));
    }
    // Throws before touching the buffer, so no byte moves; the name "inner" and system error 2 are
    // what the failure test looks for after the exception has passed through the progress stream.
    uint32_t read(void*, uint32_t) override { throw QzFileException(code, L"inner", 2); }
    uint32_t write(void const*, uint32_t) override { throw QzFileException(code, L"inner", 2); }
    QzPtr<QzStream> clone() override { return {}; }

  private:
    // The base gets no inner stream, as read and write fail here without forwarding anything.
    explicit FailingStream(uint32_t c) : FilteredStream(nullptr), code(c) {}
    uint32_t code;
};

// Items are only passed on, never called: any distinct address will do.
int itemToken;
QzArchiveItem* const kItem = reinterpret_cast<QzArchiveItem*>(&itemToken);

// Growth in the byte count since the last notice that makes the next one due. It equals four
// writes of 65536 bytes.
constexpr uint64_t kStep = 262144;

// The order of the members matters. They are built from top to bottom, so the context and root
// exist before the stream that receives them, and destroyed from bottom to top, so an end notice
// sent by the dying stream still finds a live log.
class ProgressStreamTest : public testing::Test {
  protected:
    ProgressStreamTest()
        : context(ContextDouble::create(&log)),
          root(RootDouble::create()),
          stream(ProgressStream::create(context.get(), root.get())) {}

    Log log;
    QzPtr<ContextDouble> context;
    QzPtr<RootDouble> root;
    QzPtr<ProgressStream> stream;
};

// ---- the notices of one phase ---------------------------------------------

TEST_F(ProgressStreamTest, SixteenWritesGiveBeginFourProgressNoticesAndEnd) {
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 1048576);
    stream->reset(memory.get(), kItem, static_cast<Qz_PROGRESS>(5), 1048576, L"a/b.txt");
    std::vector<unsigned char> const data = pattern(1048576);
    // 16 writes of 65536 bytes make 1048576. The count reaches a whole step after the 4th, 8th,
    // 12th and 16th write, which gives the four progress notices, the last one at the full total.
    for (size_t i = 0; i < 16; ++i)
        ASSERT_EQ(stream->write(data.data() + i * 65536, 65536), 65536u);
    stream->close();

    ASSERT_EQ(log.kinds(), (std::vector<Kind>{Kind::Begin, Kind::Progress, Kind::Progress,
                                              Kind::Progress, Kind::Progress, Kind::End}));
    EXPECT_EQ(log.progressDone(),
              (std::vector<unsigned long long>{262144, 524288, 786432, 1048576}));
    for (Notice const& n : log.notices) {
        EXPECT_EQ(n.root, root.get());
        EXPECT_EQ(n.item, kItem);
        EXPECT_EQ(n.phase, 5u);
        EXPECT_EQ(n.text, "a/b.txt");
        // The end notice has no total, so the double recorded 0 there.
        if (n.kind != Kind::End) {
            EXPECT_EQ(n.total, 1048576u);
        }
    }
    EXPECT_EQ(log.notices.back().result, 0u);

    std::vector<unsigned char> back(1048576);
    // The writes left the memory stream at its end, so it must be rewound before the data can be
    // read back. The test's own reference keeps it usable after the progress stream has closed.
    memory->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    ASSERT_EQ(memory->read(back.data(), 1048576), 1048576u);
    EXPECT_EQ(back, data);
}

// A notice goes out when the count has grown by a whole step since the last
// one, however the calls fall: at most one per call.
TEST_F(ProgressStreamTest, ProgressNoticesFollowTheBytesNotTheCalls) {
    struct Case {
        char const* what;
        std::vector<uint32_t> writes;
        std::vector<unsigned long long> notices;
    };
    // Fourth case: 200000 is below a step, 400000 is reported, 600000 is only 200000 past that,
    // and 800000 is a further 400000, so it is reported. Last case: nine writes reach 589824, and
    // the 65536 bytes after 524288 are too few for a third notice.
    Case const cases[] = {
        {"below one step", {100000, 100000}, {}},
        {"one byte short, then the step", {262143, 1}, {262144}},
        {"one call over two steps", {600000}, {600000}},
        {"measured from the last notice", {200000, 200000, 200000, 200000}, {400000, 800000}},
        {"small calls", std::vector<uint32_t>(9, 65536), {262144, 524288}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own log, declared before the context and stream so that it is
        // destroyed after them.
        Log caseLog;
        QzPtr<ContextDouble> ctx = ContextDouble::create(&caseLog);
        QzPtr<ProgressStream> counter = ProgressStream::create(ctx.get(), nullptr);
        // With no inner stream given, a write accepts and counts all its bytes, so the cases can
        // test the counting without any storage behind it.
        counter->reset(nullptr, nullptr, static_cast<Qz_PROGRESS>(3), 0, nullptr);
        // As long as the largest single write in the table, since every write starts at the front
        // of the buffer.
        std::vector<unsigned char> const data(600000, 0x5a);
        for (uint32_t n : c.writes)
            ASSERT_EQ(counter->write(data.data(), n), n);
        counter->close();
        EXPECT_EQ(caseLog.progressDone(), c.notices);
        // Stops the test before front and back are called on an empty log, and makes sure that
        // they are two different notices.
        ASSERT_GE(caseLog.notices.size(), 2u);
        EXPECT_EQ(caseLog.notices.front().kind, Kind::Begin);
        EXPECT_EQ(caseLog.notices.back().kind, Kind::End);
    }
}

TEST_F(ProgressStreamTest, ReadsCountTheBytesStored) {
    std::vector<unsigned char> source = pattern(300000);
    QzPtr<QzStream> memory = qzCreateMemoryStream(source.data(), 300000);
    stream->reset(memory.get(), kItem, static_cast<Qz_PROGRESS>(9), 300000, L"in");

    std::vector<unsigned char> got(400000);
    // One request longer than the data: the count is what came back.
    EXPECT_EQ(stream->read(got.data(), 400000), 300000u);
    // A read at the end of the data returns 0 and adds no progress notice; the list of kinds below
    // would show one.
    EXPECT_EQ(stream->read(got.data(), 400000), 0u);
    stream->close();

    EXPECT_EQ(log.kinds(), (std::vector<Kind>{Kind::Begin, Kind::Progress, Kind::End}));
    EXPECT_EQ(log.progressDone(), (std::vector<unsigned long long>{300000}));
    EXPECT_EQ(log.notices[1].total, 300000u);
    EXPECT_EQ(0, std::memcmp(got.data(), source.data(), 300000));
}

TEST_F(ProgressStreamTest, ShortReadsAddUpExactly) {
    std::vector<unsigned char> source = pattern(600000);
    QzPtr<QzStream> memory = qzCreateMemoryStream(source.data(), 600000);
    stream->reset(memory.get(), nullptr, static_cast<Qz_PROGRESS>(9), 600000, nullptr);
    std::vector<unsigned char> got(250000);
    uint64_t sum = 0;
    std::vector<uint32_t> sizes;
    // The final 0 is stored before the loop ends, so the list of sizes also proves that the end
    // was reached by a read of nothing.
    for (;;) {
        uint32_t const n = stream->read(got.data(), 250000);
        sizes.push_back(n);
        if (n == 0) break;
        sum += n;
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{250000, 250000, 100000, 0}));
    EXPECT_EQ(sum, 600000u);
    // 500000 is the first count a whole step past the start; 600000 is not a
    // step past 500000.
    EXPECT_EQ(log.progressDone(), (std::vector<unsigned long long>{500000}));
}

// A fixed memory area takes what fits: only that is counted and reported.
TEST_F(ProgressStreamTest, PartialWritesCountOnlyWhatTheInnerStreamTook) {
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, kStep + 10);
    stream->reset(memory.get(), kItem, static_cast<Qz_PROGRESS>(4), 300000, L"out");
    std::vector<unsigned char> const data = pattern(300000);
    // 262154 of the 300000 bytes fit. That is past one step, so a notice is due, and its count
    // tells the bytes taken from the bytes requested.
    EXPECT_EQ(stream->write(data.data(), 300000), kStep + 10);
    EXPECT_EQ(stream->write(data.data(), 300000), 0u);
    stream->close();
    EXPECT_EQ(log.kinds(), (std::vector<Kind>{Kind::Begin, Kind::Progress, Kind::End}));
    EXPECT_EQ(log.progressDone(), (std::vector<unsigned long long>{kStep + 10}));
}

// ---- phases ---------------------------------------------------------------

TEST_F(ProgressStreamTest, PhaseWithoutDataSendsBeginAndEndAtClose) {
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 16);
    stream->reset(memory.get(), kItem, static_cast<Qz_PROGRESS>(6), 0, L"empty");
    // Reset alone sends nothing: the begin notice waits for the first data or, as here, for the
    // close.
    EXPECT_TRUE(log.notices.empty());
    stream->close();
    ASSERT_EQ(log.kinds(), (std::vector<Kind>{Kind::Begin, Kind::End}));
    EXPECT_EQ(log.notices[0].text, "empty");
    EXPECT_EQ(log.notices[0].phase, 6u);
    EXPECT_EQ(log.notices[1].result, 0u);
    // Nothing is open any more: a second close sends nothing.
    stream->close();
    EXPECT_EQ(log.notices.size(), 2u);
}

TEST_F(ProgressStreamTest, ResetEndsThePhaseBeforeAndStartsItsOwn) {
    QzPtr<QzStream> first = qzCreateMemoryStream(nullptr, 16);
    QzPtr<QzStream> second = qzCreateMemoryStream(nullptr, 16);
    // Left uninitialised because only its address is used, as a second item distinct from kItem.
    int otherToken;
    QzArchiveItem* const otherItem = reinterpret_cast<QzArchiveItem*>(&otherToken);

    stream->reset(first.get(), kItem, static_cast<Qz_PROGRESS>(11), 100, L"one");
    // The first phase moved no data, so this reset has to send both its begin and its end before
    // the new phase takes over. The begin of the second phase comes with the write below.
    stream->reset(second.get(), otherItem, static_cast<Qz_PROGRESS>(12), 200, L"two");
    ASSERT_EQ(stream->write("abc", 3), 3u);
    stream->close();

    ASSERT_EQ(log.kinds(), (std::vector<Kind>{Kind::Begin, Kind::End, Kind::Begin, Kind::End}));
    EXPECT_EQ(log.notices[0].phase, 11u);
    EXPECT_EQ(log.notices[0].total, 100u);
    EXPECT_EQ(log.notices[0].item, kItem);
    EXPECT_EQ(log.notices[1].text, "one");
    EXPECT_EQ(log.notices[2].phase, 12u);
    EXPECT_EQ(log.notices[2].total, 200u);
    EXPECT_EQ(log.notices[2].item, otherItem);
    EXPECT_EQ(log.notices[3].text, "two");
    // The bytes went to the second phase's stream only.
    EXPECT_EQ(first->tell(), 0u);
    EXPECT_EQ(second->tell(), 3u);
}

// Without any reset there is no inner stream and none was dropped, so the write is counted and
// returns its full size. The later close then has a begin to match with an end.
TEST_F(ProgressStreamTest, BeforeTheFirstResetThePhaseIsTwoAndTheBeginGetsItsEnd) {
    ASSERT_EQ(stream->write("abcd", 4), 4u);
    stream->close();
    ASSERT_EQ(log.kinds(), (std::vector<Kind>{Kind::Begin, Kind::End}));
    EXPECT_EQ(log.notices[0].phase, Qz_PROGRESS_COMPRESS);
    EXPECT_EQ(log.notices[1].phase, Qz_PROGRESS_COMPRESS);
}

TEST_F(ProgressStreamTest, ThePhaseOfAResetOutlivesItsEnd) {
    // The null inner stream is what allows the write after the close: there was no stream to drop,
    // so the call is counted instead of failing with NotOpen.
    stream->reset(nullptr, nullptr, static_cast<Qz_PROGRESS>(17), 0, nullptr);
    stream->close();
    // A begin without a reset reports the phase last given.
    ASSERT_EQ(stream->write("x", 1), 1u);
    stream->close();
    ASSERT_EQ(log.kinds(), (std::vector<Kind>{Kind::Begin, Kind::End, Kind::Begin, Kind::End}));
    EXPECT_EQ(log.notices[2].phase, 17u);
}

TEST_F(ProgressStreamTest, DestructionEndsTheOpenPhaseAndTheContextLivesUntilThen) {
    Log own;
    QzPtr<ProgressStream> held;
    {
        QzPtr<ContextDouble> ctx = ContextDouble::create(&own);
        held = ProgressStream::create(ctx.get(), root.get());
    }
    // The stream's reference alone keeps the context.
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 16);
    held->reset(memory.get(), kItem, static_cast<Qz_PROGRESS>(8), 5, L"d");
    ASSERT_EQ(held->write("12345", 5), 5u);
    // Drops the last reference to the stream, whose destruction sends the end notice. The log is
    // declared before held and is read only after this.
    held = nullptr;
    ASSERT_EQ(own.kinds(), (std::vector<Kind>{Kind::Begin, Kind::End}));
    EXPECT_EQ(own.notices[1].result, 0u);
}

// The stream may hold the only reference to the stream it is reset to.
TEST_F(ProgressStreamTest, ResetToTheSameInnerStreamKeepsIt) {
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 32);
    // A plain pointer holds no reference. Once memory is set to null, the progress stream alone
    // keeps the object alive.
    QzStream* const raw = memory.get();
    stream->reset(raw, nullptr, static_cast<Qz_PROGRESS>(3), 0, nullptr);
    memory = nullptr;
    // Reset must take its new reference before it lets the old one go. In the opposite order the
    // count would fall to zero and the stream would be destroyed while it is being set again.
    stream->reset(raw, nullptr, static_cast<Qz_PROGRESS>(3), 0, nullptr);
    EXPECT_EQ(stream->write("still here", 10), 10u);
    EXPECT_EQ(stream->tell(), 10u);
}

// ---- aborts and failures --------------------------------------------------

struct AbortCase {
    char const* what;
    bool reading;
    Kind abortAt;
    std::vector<Kind> expected;
};

// GoogleTest finds this by argument type and prints the case's description in place of its raw
// bytes.
void PrintTo(AbortCase const& c, std::ostream* out) {
    *out << c.what;
}

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ProgressStreamAbortTest : public ProgressStreamTest,
                                public testing::WithParamInterface<AbortCase> {};

TEST_P(ProgressStreamAbortTest, AnswerFourThrowsFourAfterTheEndNoticeWithFour) {
    AbortCase const& c = GetParam();
    std::vector<unsigned char> buffer = pattern(kStep);
    QzPtr<QzStream> memory = qzCreateMemoryStream(buffer.data(), kStep);
    stream->reset(memory.get(), kItem, static_cast<Qz_PROGRESS>(5), kStep, L"x");
    // Set after the reset, which sends no notice by itself. Only the chosen kind is answered with
    // 4, so the end notice that follows the abort gets 0.
    log.answer = [&](Notice const& n, size_t) { return n.kind == c.abortAt ? 4u : 0u; };

    // Exactly one step, so a single call causes both the begin and a progress notice, and either
    // can be the point of the abort.
    std::vector<unsigned char> io(kStep);
    if (c.reading) {
        EXPECT_THAT([&] { stream->read(io.data(), kStep); }, throwsCode(QzErr::Aborted));
    } else {
        EXPECT_THAT([&] { stream->write(io.data(), kStep); }, throwsCode(QzErr::Aborted));
    }
    EXPECT_EQ(log.kinds(), c.expected);
    EXPECT_EQ(log.notices.back().result, QzErr::Aborted);

    // The stream let its inner stream go: neither direction passes on, and
    // nothing is counted away in silence.
    EXPECT_THAT([&] { stream->read(io.data(), 1); }, throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { stream->write(io.data(), 1); }, throwsCode(QzErr::NotOpen));
    // The refused calls must not open a new phase, so the list of notices is still the one from
    // before them.
    EXPECT_EQ(log.kinds(), c.expected);
    // An abort at the begin stopped the data before it moved.
    if (c.abortAt == Kind::Begin) {
        EXPECT_EQ(memory->tell(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Aborts, ProgressStreamAbortTest,
    testing::Values(AbortCase{"write, at the begin", false, Kind::Begin, {Kind::Begin, Kind::End}},
                    AbortCase{"read, at the begin", true, Kind::Begin, {Kind::Begin, Kind::End}},
                    AbortCase{"write, at a progress notice",
                              false,
                              Kind::Progress,
                              {Kind::Begin, Kind::Progress, Kind::End}},
                    AbortCase{"read, at a progress notice",
                              true,
                              Kind::Progress,
                              {Kind::Begin, Kind::Progress, Kind::End}}),
    [](testing::TestParamInfo<AbortCase> const& info) {
        // Test names may hold only letters, digits and underscores. "write, at the begin" becomes
        // "write__at_the_begin", and the descriptions must stay distinct after this replacement.
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(ProgressStreamTest, InnerFailureEndsThePhaseWithItsCodeAndPassesOn) {
    for (bool reading : {false, true}) {
        SCOPED_TRACE(reading ? "read" : "write");
        // The same progress stream serves both rounds. The failure in the first has already ended
        // its phase, so the second reset adds no notices of its own to the cleared log.
        log.notices.clear();
        QzPtr<QzStream> failing = FailingStream::create(QzErr::FileNotFound);
        stream->reset(failing.get(), kItem, static_cast<Qz_PROGRESS>(5), 10, L"f");
        char buffer[10] = {};
        bool caught = false;
        // Caught by hand because the file name and system error are checked as well as the code.
        try {
            if (reading) {
                stream->read(buffer, 10);
            } else {
                stream->write(buffer, 10);
            }
        } catch (QzFileException const& e) {
            // The same exception, file name and system error included.
            caught = true;
            EXPECT_EQ(e.code, QzErr::FileNotFound);
            EXPECT_EQ(narrow(e.getFileName()), "inner");
            EXPECT_EQ(e.getSystemError(), 2u);
        }
        // Without this flag a call that returned normally would skip the checks in the handler
        // unnoticed.
        EXPECT_TRUE(caught);
        ASSERT_EQ(log.kinds(), (std::vector<Kind>{Kind::Begin, Kind::End}));
        EXPECT_EQ(log.notices[1].result, QzErr::FileNotFound);
        EXPECT_THAT([&] { stream->read(buffer, 1); }, throwsCode(QzErr::NotOpen));
    }
}

TEST_F(ProgressStreamTest, AfterCloseTheDroppedStreamIsNotWrittenAround) {
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 16);
    stream->reset(memory.get(), nullptr, static_cast<Qz_PROGRESS>(5), 0, nullptr);
    ASSERT_EQ(stream->write("ab", 2), 2u);
    stream->close();
    EXPECT_THAT([&] { stream->write("cd", 2); }, throwsCode(QzErr::NotOpen));
    EXPECT_EQ(log.kinds(), (std::vector<Kind>{Kind::Begin, Kind::End}));
    // The next reset makes it usable again.
    stream->reset(memory.get(), nullptr, static_cast<Qz_PROGRESS>(5), 0, nullptr);
    EXPECT_EQ(stream->write("cd", 2), 2u);
    // Two bytes from before the close and two from after the second reset. The refused write would
    // have made it 6, and a rewind by reset would have left 2.
    EXPECT_EQ(memory->tell(), 4u);
}

// A failing end notice still leaves the phase ended.
TEST_F(ProgressStreamTest, EndNoticeThatThrowsLeavesThePhaseEnded) {
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 16);
    stream->reset(memory.get(), nullptr, static_cast<Qz_PROGRESS>(5), 0, nullptr);
    ASSERT_EQ(stream->write("ab", 2), 2u);
    // Set after the write, so that the begin and the data go through first; the flag affects end
    // notices only.
    log.throwOnEnd = true;
    EXPECT_THAT([&] { stream->close(); }, throwsCode(QzErr::MissingObject));
    EXPECT_FALSE(stream->isOpen());
    // The double is still set to throw, so a second end notice would make this call fail.
    stream->close();
    EXPECT_EQ(log.kinds(), (std::vector<Kind>{Kind::Begin, Kind::End}));
}

// ---- without a context, arguments, seeks, interfaces ----------------------

TEST_F(ProgressStreamTest, WithoutAContextTheStreamOnlyCounts) {
    Log silent;
    QzPtr<ContextDouble> mute = ContextDouble::create(&silent, false);
    // Two ways to have nobody to report to: no context at all, and a context that returns null
    // when asked for the notify interface.
    QzPtr<ProgressStream> streams[] = {ProgressStream::create(nullptr, nullptr),
                                       ProgressStream::create(mute.get(), root.get())};
    for (QzPtr<ProgressStream> const& counter : streams) {
        EXPECT_EQ(counter->write("12345", 5), 5u);
        // Two whole steps in one call, enough to cause a progress notice if there were a listener.
        std::vector<unsigned char> const big(kStep * 2);
        EXPECT_EQ(counter->write(big.data(), static_cast<uint32_t>(big.size())), kStep * 2);
        QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 8);
        counter->reset(memory.get(), nullptr, static_cast<Qz_PROGRESS>(5), 8, L"n");
        // Nine bytes for an area of eight: the result is still what the inner stream took, with or
        // without reporting.
        EXPECT_EQ(counter->write("123456789", 9), 8u);
        counter->close();
    }
    EXPECT_TRUE(silent.notices.empty());
}

TEST_F(ProgressStreamTest, ArgumentErrorsSendNothingAndLeaveThePhaseOpen) {
    char buffer[4];
    EXPECT_THAT([&] { stream->read(buffer, 4); }, throwsCode(QzErr::NotOpen));
    QzPtr<QzStream> memory = qzCreateMemoryStream(nullptr, 16);
    stream->reset(memory.get(), nullptr, static_cast<Qz_PROGRESS>(5), 0, nullptr);
    // A write of no bytes is accepted and returns 0 without opening the phase, whereas a read of
    // no bytes is an argument error.
    EXPECT_EQ(stream->write(buffer, 0), 0u);
    EXPECT_THAT([&] { stream->write(nullptr, 4); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { stream->read(buffer, 0); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_THAT([&] { stream->read(nullptr, 4); }, throwsCode(QzErr::InvalidArgument));
    EXPECT_TRUE(log.notices.empty());
    EXPECT_EQ(stream->write("ab", 2), 2u);
    // The begin comes only with this first real write, and no end precedes it: the rejected calls
    // neither opened nor closed the phase.
    EXPECT_EQ(log.kinds(), (std::vector<Kind>{Kind::Begin}));
}

TEST_F(ProgressStreamTest, SeeksPassToTheInnerStreamAndCountNothing) {
    std::vector<unsigned char> source = pattern(kStep);
    QzPtr<QzStream> memory = qzCreateMemoryStream(source.data(), kStep);
    stream->reset(memory.get(), nullptr, static_cast<Qz_PROGRESS>(5), 0, nullptr);
    std::vector<unsigned char> got(kStep);
    ASSERT_EQ(stream->read(got.data(), 1000), 1000u);
    // Moves the inner stream back to 0 while the count stays at 1000, so from here position and
    // count differ.
    EXPECT_EQ(stream->seek(-1000, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 0u);
    // 261144 bytes. Together with the first 1000 they make 262144, so the notice falls due only if
    // the seek did not lower the count.
    ASSERT_EQ(stream->read(got.data(), static_cast<uint32_t>(kStep - 1000)), kStep - 1000);
    // 1000 + (kStep - 1000) bytes passed: exactly one step, although the
    // stream stands at kStep - 1000.
    EXPECT_EQ(log.progressDone(), (std::vector<unsigned long long>{kStep}));
    EXPECT_EQ(stream->tell(), kStep - 1000);
}

TEST_F(ProgressStreamTest, WithoutAnInnerStreamOnlyThePositionQueryWorks) {
    // A zero offset from the current position moves nothing, so it is answered with 0 whatever the
    // segment; the calls below with another offset or origin need a real stream.
    for (uint32_t segment : {Qz_SEGMENT_CURRENT, 0u, 7u, Qz_SEGMENT_LAST})
        EXPECT_EQ(stream->seek(0, Qz_SEEK_CURRENT, segment), 0u);
    EXPECT_EQ(stream->tell(), 0u);
    EXPECT_THAT([&] { stream->seek(1, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::NotOpen));
    EXPECT_THAT([&] { stream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT); },
                throwsCode(QzErr::NotOpen));
}

TEST_F(ProgressStreamTest, AnswersItsNumbersAndCannotBeCloned) {
    // Each number must return the address of the matching base. The expected values are cast to
    // that base before void*, since a void* comparison makes no adjustment between bases.
    EXPECT_EQ(stream->getInterface(152), static_cast<void*>(stream.get()));
    EXPECT_EQ(stream->getInterface(140),
              static_cast<void*>(static_cast<FilteredStream*>(stream.get())));
    EXPECT_EQ(stream->getInterface(32), static_cast<void*>(static_cast<QzStream*>(stream.get())));
    EXPECT_EQ(stream->getInterface(149), nullptr);
    EXPECT_FALSE(stream->clone());
}

}  // namespace
