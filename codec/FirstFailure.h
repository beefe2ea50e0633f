#pragma once
// The failure a compress or extract stream keeps: the first one since its
// last reset. A lost piece of data cannot be made up, so what follows the
// first failure is its consequence; the first is the cause, and every later
// call throws it again. Callbacks of an engine keep what they catch here,
// and the stream throws it once the engine has returned. A file's failure
// is thrown again as it came, so that it still names its file (a full
// folder of temporary files, not the archive).
#include <cstdint>
#include <exception>
#include <new>

#include "codec/CompressErrors.h"
#include "foundation/object/QzException.h"

class FirstFailure {
  public:
    void reset() noexcept {
        kept = 0;
        raised = nullptr;
    }
    bool failed() const noexcept { return kept != 0; }
    uint32_t code() const noexcept { return kept; }

    // Keeps code unless a failure is kept already; a code of 0 (a
    // QzException without one) is kept as 109.
    void keep(uint32_t code) noexcept {
        if (kept == 0) kept = code != 0 ? code : QzCodecErr::ForeignException;
    }
    // Keeps the exception being handled (call it only in a catch block):
    // a QzException's code, 101 for std::bad_alloc where the stream tells
    // running out of memory apart, 109 for any other.
    void keepCaught(bool badAllocIsOutOfMemory = false) noexcept {
        if (kept != 0) return;
        try {
            throw;
        } catch (std::bad_alloc const&) {
            kept = badAllocIsOutOfMemory ? QzErr::OutOfMemory : QzCodecErr::ForeignException;
        } catch (QzFileException const& e) {
            kept = qzCaughtCode();
            if (e.code != 0) raised = std::current_exception();
        } catch (...) {
            kept = qzCaughtCode();
        }
    }
    void throwIfFailed() const {
        if (kept != 0) throwKept();
    }
    // Keeps code as above and throws the kept failure.
    [[noreturn]] void fail(uint32_t code) {
        keep(code);
        throwKept();
    }
    // Keeps the exception being handled as keepCaught does and throws the
    // kept failure.
    [[noreturn]] void failCaught(bool badAllocIsOutOfMemory = false) {
        keepCaught(badAllocIsOutOfMemory);
        throwKept();
    }

  private:
    [[noreturn]] void throwKept() const {
        if (raised) std::rethrow_exception(raised);
        throw QzException(kept);
    }

    uint32_t kept = 0;
    std::exception_ptr raised;  // the file's failure that set kept, if it was one
};
