#pragma once
// Error codes of the ZIP format, in the system's one number space.
#include <cstdint>

namespace QzZipErr {
constexpr uint32_t BadLocalHeader = 1101;    // local header short, unsigned or disagreeing
constexpr uint32_t BadCentralHeader = 1102;  // central header or its encryption block damaged
constexpr uint32_t BadEndRecord = 1103;
constexpr uint32_t ExtraFieldFull = 1109;  // extra data would pass what its length field holds
}  // namespace QzZipErr
