// The broken-pipe shield: a write to a pipe nobody reads fails with EPIPE
// inside it, and the program's SIGPIPE handler never hears of it, neither
// inside nor once the scope is left.
#include "foundation/object/QzThreadSignals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <gtest/gtest.h>

namespace {

std::atomic<int> handled{0};

// The process's SIGPIPE handler for the life of the scope: it counts.
class CountSigpipe {
  public:
    CountSigpipe() {
        handled = 0;
        struct sigaction count {};
        count.sa_handler = [](int) { ++handled; };
        sigemptyset(&count.sa_mask);
        sigaction(SIGPIPE, &count, &old);
    }
    ~CountSigpipe() { sigaction(SIGPIPE, &old, nullptr); }

  private:
    struct sigaction old {};
};

// A pipe whose reading end is already closed.
struct ReaderGone {
    int fds[2] = {-1, -1};
    ReaderGone() {
        if (pipe(fds) == 0) close(fds[0]);
    }
    ~ReaderGone() {
        if (fds[1] >= 0) close(fds[1]);
    }
    int writeByte() const {
        errno = 0;
        return write(fds[1], "x", 1) < 0 ? errno : 0;
    }
};

bool sigpipeBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

TEST(QzSigpipeShield, AWriteToAClosedReaderFailsWithoutTheSignal) {
    CountSigpipe const counter;
    ReaderGone const pipeEnd;
    ASSERT_GE(pipeEnd.fds[1], 0);
    ASSERT_FALSE(sigpipeBlocked());
    {
        QzSigpipeShield const shield;
        EXPECT_EQ(pipeEnd.writeByte(), EPIPE);
        {
            // A scope inside another leaves the signal held for the outer one.
            QzSigpipeShield const inner;
            EXPECT_EQ(pipeEnd.writeByte(), EPIPE);
        }
        EXPECT_TRUE(sigpipeBlocked());
    }
    EXPECT_FALSE(sigpipeBlocked());
    EXPECT_EQ(handled.load(), 0);
    // Outside the shield the signal comes as before.
    EXPECT_EQ(pipeEnd.writeByte(), EPIPE);
    EXPECT_EQ(handled.load(), 1);
}

}  // namespace
