#include "foundation/object/QzInterrupt.h"

#include <poll.h>

#include <atomic>
#include <cerrno>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

std::atomic<QzInterruptCheck> g_check{nullptr};

// How long a wait for a descriptor goes without looking at the check.
constexpr int kCheckEveryMs = 100;

void waitFor(int descriptor, short events) {
    for (;;) {
        // Looked at before each slice: a signal that came just before poll
        // costs no slice.
        qzThrowIfInterrupted();
        pollfd entry{descriptor, events, 0};
        int const ready = ::poll(&entry, 1, kCheckEveryMs);
        // A hang-up, error or invalid descriptor counts as ready, and so
        // does a wait that cannot be made at all: the call that follows
        // reports them.
        if (ready > 0 || (ready < 0 && errno != EINTR)) return;
    }
}

}  // namespace

QzInterruptCheck qzSetInterruptCheck(QzInterruptCheck check) noexcept {
    return g_check.exchange(check);
}

bool qzInterrupted() noexcept {
    QzInterruptCheck const check = g_check.load();
    return check && check();
}

void qzThrowIfInterrupted() {
    if (qzInterrupted()) throw QzException(QzErr::Aborted);
}

void qzWaitForInput(int descriptor) {
    waitFor(descriptor, POLLIN);
}

void qzWaitForOutput(int descriptor) {
    waitFor(descriptor, POLLOUT);
}
