#pragma once
// Seams of the console layer for tests:
// - ConsoleFixture: fresh console settings and state for each case, both
//   output streams captured in temporary files, and an exit handler that
//   throws ConsoleExit instead of ending the process.
// - FakeTerminal: a pseudo-terminal whose slave side stands for the user's
//   terminal; keys are typed into the master side.
// - FakeItem: an archive entry whose facts a case sets one by one.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "archive/model/BaseArchiveItem.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/HeaderInfo.h"
#include "console/Input.h"
#include "console/LogTargets.h"
#include "foundation/text/QzString.h"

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
