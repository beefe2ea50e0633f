#pragma once
// Helpers shared by the two halves of ExtractFile.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/fstypes/QzStat.h"

namespace qzextract {

// Codes that end the whole extraction rather than the entry.
bool isCritical(unsigned int code) noexcept;
// A device node (character or block), FIFO or socket, by Unix mode.
bool isSpecialMode(uint32_t mode) noexcept;
// The Unix mode of a status (0 when its attributes are not valid).
uint32_t unixMode(QzStat const& status) noexcept;
// The modes a status read from an entry gives on disk. An entry without a
// Unix mode of its own (made on MS-DOS or Windows, or by jar) gets the
// system's defaults: 0666 for a file, 0777 for a folder, without the write
// bits when it is read-only, less the file-creation mask; a folder keeps its
// owner's search bit. A folder that exists only as a path component gets no
// mode at all (made as any new folder is). Stored Unix modes stay.
void settleMode(QzStat& status, unsigned int itemFlags) noexcept;
// Whether applying status to an entry on disk would change anything: an
// owner, a mode or a modification date to set.
bool hasStatusToApply(QzStat const& status) noexcept;
// Whether every "/"-separated component of path is a name of its own: none
// empty, "." or "..".
bool plainComponents(std::wstring_view path) noexcept;
// The non-empty components of name other than "." into parts; dotDot tells
// whether one of them is "..". True when empty or "." components were
// dropped (a trailing "/" does not count).
bool splitComponents(std::wstring const& name, std::vector<std::wstring>& parts, bool& dotDot);

}  // namespace qzextract
