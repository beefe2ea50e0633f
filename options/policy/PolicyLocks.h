#pragma once
// The lock words of a policy and the table that maps an option-data id to
// the lock bit (and partial-lock bit) that locks it.
#include <cstdint>

struct PolicyLockWords {
    uint32_t lock[2] = {0, 0};
    uint32_t partial[2] = {0, 0};

    // Groups 0 and 1; 0 for any other.
    uint32_t group(unsigned int index) const noexcept { return index < 2 ? lock[index] : 0; }
    // 0, 4, 8 or 12 (QzLockStatus).
    unsigned int status(unsigned int id) const noexcept;
    // Mask first, then status; ids the table lacks change nothing.
    void setStatus(unsigned int id, unsigned int status, unsigned int mask) noexcept;
};

// The word (0 or 1) and mask of the lock of an id; false when nothing locks it.
bool qzPolicyLockOf(unsigned int id, unsigned int& word, uint32_t& mask, bool& partial) noexcept;
