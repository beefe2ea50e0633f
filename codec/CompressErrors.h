#pragma once
// Error codes of the compress and extract streams beyond the shared ones of
// foundation/QzErrors.h. A stream throws them as QzException once its engine
// call has returned; no exception crosses an engine.
#include <cstdint>

#include "foundation/object/QzException.h"

namespace QzCodecErr {
constexpr uint32_t ForeignException = 109;  // a callback caught an exception that is no QzException
constexpr uint32_t EngineStart = 401;       // engine start refused, also a refused data header
constexpr uint32_t EngineRun = 402;         // engine failure while running
constexpr uint32_t EngineFinish = 403;      // failure while finishing the data
constexpr uint32_t CorruptData = 404;       // corrupt compressed data
constexpr uint32_t DataEnded = 405;         // compressed data ended too early, or an invalid code
}  // namespace QzCodecErr

// The code a stream keeps for the exception being handled (call it only in a
// catch block): a QzException's own code, 109 for any other exception or a
// QzException without a code.
inline uint32_t qzCaughtCode() noexcept {
    try {
        throw;
    } catch (QzException const& e) {
        return e.code != 0 ? e.code : QzCodecErr::ForeignException;
    } catch (...) {
        return QzCodecErr::ForeignException;
    }
}
