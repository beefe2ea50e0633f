#pragma once
// Signal masks of threads. For the helper threads of the library (the
// multi-threaded saves' workers and output thread, the file search's
// read-ahead): faults and broken pipes raised by the thread stay with it;
// every other signal goes to the program's other threads. For calls into
// libraries that write to a peer's socket or pipe without MSG_NOSIGNAL:
// the peer's close is an error of the write, never the program's
// broken-pipe signal.
#include <pthread.h>
#include <signal.h>

#include <ctime>
#include <initializer_list>

inline void qzBlockAsyncSignals() noexcept {
    sigset_t set;
    sigfillset(&set);
    for (int kept : {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE})
        sigdelset(&set, kept);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// For its life SIGPIPE is blocked on the calling thread, so that a write to
// a closed peer fails with EPIPE; a SIGPIPE that the scope raised is taken
// off the pending set before the thread's mask is restored. One pending
// before the scope, or a scope inside another, is left alone.
class QzSigpipeShield {
  public:
    QzSigpipeShield() noexcept {
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &saved);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        owner = sigismember(&saved, SIGPIPE) == 0 && sigismember(&pending, SIGPIPE) == 0;
    }
    ~QzSigpipeShield() {
        if (owner) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            timespec const now{};
            if (sigismember(&pending, SIGPIPE) == 1) sigtimedwait(&pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    QzSigpipeShield(QzSigpipeShield const&) = delete;
    QzSigpipeShield& operator=(QzSigpipeShield const&) = delete;

  private:
    sigset_t pipe;
    sigset_t saved;
    bool owner = false;
};
