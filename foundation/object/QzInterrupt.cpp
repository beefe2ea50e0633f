#include "foundation/object/QzInterrupt.h"

#include <atomic>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

std::atomic<QzInterruptCheck> g_check{nullptr};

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
