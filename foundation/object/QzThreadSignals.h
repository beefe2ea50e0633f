#pragma once
// For the helper threads of the library (the multi-threaded saves' workers
// and output thread, the file search's read-ahead): faults and broken pipes
// raised by the thread stay with it; every other signal goes to the
// program's other threads.
#include <pthread.h>
#include <signal.h>

inline void qzBlockAsyncSignals() noexcept {
    sigset_t set;
    sigfillset(&set);
    for (int kept : {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE})
        sigdelset(&set, kept);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
