#pragma once
// Helpers shared by the two halves of ExtractFile.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/QzStat.h"

namespace qzextract {

// A device node (character or block), FIFO or socket, by Unix mode.
bool isSpecialMode(uint32_t mode) noexcept;
// The Unix mode of a status (0 when its attributes are not valid).
uint32_t unixMode(QzStat const& status) noexcept;
// The non-empty components of name other than "." into parts; dotDot tells
// whether one of them is "..". True when empty or "." components were
// dropped (a trailing "/" does not count).
bool splitComponents(std::wstring const& name, std::vector<std::wstring>& parts, bool& dotDot);

}  // namespace qzextract
