#pragma once
// Seams of the console layer for tests:
// - ConsoleFixture: fresh console settings and state for each case, both
//   output streams captured in temporary files, and an exit handler that
//   throws ConsoleExit instead of ending the process.
// - FakeTerminal: a pseudo-terminal whose slave side stands for the user's
//   terminal; keys are typed into the master side.
// - AnswerOnSight: a screen that types each answer the moment its
//   question is written.
// - FakeItem: an archive entry whose facts a case sets one by one.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/model/BaseArchiveItem.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/HeaderInfo.h"
#include "console/Input.h"
#include "console/LogTargets.h"
#include "foundation/object/QzString.h"

namespace testsupport {

struct ConsoleExit {
    int code;
};

// Everything written to the stream so far; the position stays where it was.
inline std::string streamText(FILE* stream) {
    std::fflush(stream);
    long const at = std::ftell(stream);
    std::fseek(stream, 0, SEEK_END);
    long const end = std::ftell(stream);
    std::string text(static_cast<size_t>(end > 0 ? end : 0), '\0');
    std::rewind(stream);
    size_t const n = std::fread(text.data(), 1, text.size(), stream);
    text.resize(n);
    std::fseek(stream, at, SEEK_SET);
    return text;
}

class FakeTerminal {
  public:
    FakeTerminal() {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        in = ::fdopen(slave, "r");
    }
    FakeTerminal(FakeTerminal const&) = delete;
    FakeTerminal& operator=(FakeTerminal const&) = delete;
    ~FakeTerminal() {
        if (typist.joinable()) typist.join();
        if (in) std::fclose(in);
        if (master >= 0) ::close(master);
    }
    bool ok() const { return in != nullptr; }
    void type(std::string const& keys) {
        ssize_t const n = ::write(master, keys.data(), keys.size());
        (void)n;
    }
    // Types each chunk a little later than the one before, as a user does:
    // a reader flushes keys typed ahead before it asks, so each chunk comes
    // once the reader waits for it.
    void typeLater(std::vector<std::string> chunks) {
        if (typist.joinable()) typist.join();
        typist = std::thread([this, chunks = std::move(chunks)] {
            for (std::string const& chunk : chunks) {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                type(chunk);
            }
        });
    }
    void finishTyping() {
        if (typist.joinable()) typist.join();
    }
    void setSize(unsigned short rows, unsigned short columns) {
        struct winsize size {};
        size.ws_row = rows;
        size.ws_col = columns;
        ::ioctl(slave, TIOCSWINSZ, &size);
    }
    int master = -1;
    int slave = -1;
    FILE* in = nullptr;
    std::thread typist;
};

// An unbuffered stream that stands for the screen: it keeps what is written
// and, within the write that shows a question, types its answer on the
// terminal, as a user who answers the instant it appears (no wait can be
// shorter). The questions are looked for in order, each after the one
// before. Should an answer be lost, the read would wait for ever: once
// every answer is typed and a second passes, the fallback keys are typed,
// so that the case ends and fails on the wrong answer; they queue behind
// the last answer and cannot be taken before it. A reader stuck at an
// earlier question gets them only after half a minute without a new one.
class AnswerOnSight {
  public:
    using Answer = std::pair<std::string, std::string>;  // question, keys
    AnswerOnSight(FakeTerminal& terminal, std::vector<Answer> answers, std::string fallback)
        : terminal(terminal), answers(std::move(answers)), fallback(std::move(fallback)) {
        stream = ::fopencookie(this, "w", {nullptr, &AnswerOnSight::write, nullptr, nullptr});
        if (stream) std::setvbuf(stream, nullptr, _IONBF, 0);
        watcher = std::thread([this] { watch(); });
    }
    AnswerOnSight(AnswerOnSight const&) = delete;
    AnswerOnSight& operator=(AnswerOnSight const&) = delete;
    ~AnswerOnSight() {
        {
            std::lock_guard<std::mutex> const lock(mutex);
            stopped = true;
        }
        changed.notify_all();
        watcher.join();
        if (stream) std::fclose(stream);
    }
    std::string text() {
        std::lock_guard<std::mutex> const lock(mutex);
        return written;
    }
    // How many answers were typed.
    size_t answered() {
        std::lock_guard<std::mutex> const lock(mutex);
        return next;
    }
    FILE* stream = nullptr;

  private:
    static ssize_t write(void* cookie, char const* data, size_t size) {
        auto* self = static_cast<AnswerOnSight*>(cookie);
        std::lock_guard<std::mutex> const lock(self->mutex);
        self->written.append(data, size);
        while (self->next < self->answers.size()) {
            Answer const& a = self->answers[self->next];
            size_t const at = self->written.find(a.first, self->from);
            if (at == std::string::npos) break;
            self->from = at + a.first.size();
            self->terminal.type(a.second);
            ++self->next;
        }
        self->changed.notify_all();
        return static_cast<ssize_t>(size);
    }
    void watch() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopped) {
            size_t const seen = next;
            auto const quiet =
                seen == answers.size() ? std::chrono::seconds(1) : std::chrono::seconds(30);
            bool const moved =
                changed.wait_for(lock, quiet, [&] { return stopped || next != seen; });
            if (!moved && seen > 0) terminal.type(fallback);
        }
    }

    FakeTerminal& terminal;
    std::vector<Answer> answers;
    std::string fallback;
    std::string written;
    size_t next = 0;
    size_t from = 0;
    bool stopped = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread watcher;
};

class ConsoleFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { qzInitLocale(false); }

    void SetUp() override {
        g_pConsoleSettings = &settings;
        out = std::tmpfile();
        err = std::tmpfile();
        ASSERT_TRUE(out && err);
        printInit();
        g_hStdOut = out;
        g_hStdErr = err;
        g_hLogFile = g_hErrorLogFile = nullptr;
        g_nPageLines = 23;
        g_nLineWidth = 79;
        g_nColumn = 0;
        g_nLineCount = 0;
        g_more = false;
        g_bWrap = true;
        g_exitCode = 0;
        g_abort = false;
        g_memAbort = false;
        g_progressErrorCode = 0;
        g_progressErrorParam = QzString();
        g_pInput = nullptr;
        qzConsoleSetExitHandler([](int code) { throw ConsoleExit{code}; });
        logTargetsReset();
        headerInfoReset();
    }

    void TearDown() override {
        qzConsoleSetExitHandler(nullptr);
        g_pInput = nullptr;
        g_pConsoleSettings = nullptr;
        g_hStdOut = stdout;
        g_hStdErr = stderr;
        consoleSetTerminalDescriptor(0);
        logTargetsReset();
        if (out) std::fclose(out);
        if (err) std::fclose(err);
    }

    std::string outText() const { return streamText(out); }
    std::string errText() const { return streamText(err); }

    // The exit code of the run's end that body causes, -1 when it returns.
    template <class Body>
    int exitOf(Body body) {
        try {
            body();
        } catch (ConsoleExit const& e) {
            return e.code;
        }
        return -1;
    }

    ConsoleSettings settings;
    FILE* out = nullptr;
    FILE* err = nullptr;
};

class FakeItem final : public BaseArchiveItem {
  public:
    static QzPtr<FakeItem> create(wchar_t const* name) {
        QzPtr<FakeItem> item(new FakeItem());
        item->setName(name);
        return item;
    }
    unsigned int getCheckSum() override { return crc; }
    wchar_t const* getComment() override { return comment.isEmpty() ? nullptr : comment.c_str(); }
    Qz_COMPRESS_METHOD getCompressMethodID() override { return method; }
    unsigned int getUsageMask() override { return usage; }
    Qz_ENCRYPT_METHOD getEncryptMethod(unsigned int*, unsigned int*) override { return encrypt; }

    unsigned int crc = 0;
    QzString comment;
    Qz_COMPRESS_METHOD method = Qz_COMPRESS_DEFLATE;
    unsigned int usage = 0x1e006b;
    Qz_ENCRYPT_METHOD encrypt = static_cast<Qz_ENCRYPT_METHOD>(0);

  private:
    FakeItem() = default;
    ~FakeItem() override = default;
};

}  // namespace testsupport
