// The placing codes that end a save rather than fail one entry.
#include <cstdint>

#include "archive/QzDataLink.h"
#include "foundation/QzErrors.h"

namespace {
constexpr uint32_t kTimestampFailed = 1120;
}  // namespace

bool qzIsCriticalCreateError(unsigned int code) noexcept {
    switch (code) {
        case QzErr::Aborted:
        case QzErr::ShortWrite:
        case QzErr::OutOfSpace:
        case QzErr::QuotaExceeded:
        case QzErr::FileTooLarge:
        case QzErr::WaitTimeout:
        case kTimestampFailed:
            return true;
        default:
            return false;
    }
}
