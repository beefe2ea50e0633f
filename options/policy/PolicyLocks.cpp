// The lock table: which lock bit locks which option-data id, and which
// locks also have a partial form.
#include "options/policy/PolicyLocks.h"

#include "options/policy/QzPolicyData.h"

namespace {

struct LockRow {
    unsigned int id;
    unsigned char word;
    unsigned char bit;
    bool partial;
};

// 54 ids; every id not listed has no lock.
constexpr LockRow kLocks[] = {
    {.id = 20, .word = 0, .bit = 0, .partial = false},
    {.id = 26, .word = 0, .bit = 1, .partial = false},
    {.id = 27, .word = 0, .bit = 1, .partial = false},
    {.id = 28, .word = 0, .bit = 2, .partial = false},
    {.id = 49, .word = 0, .bit = 3, .partial = false},
    {.id = 48, .word = 0, .bit = 4, .partial = false},
    {.id = 130, .word = 0, .bit = 5, .partial = false},
    {.id = 163, .word = 0, .bit = 6, .partial = false},
    {.id = 6, .word = 0, .bit = 7, .partial = false},
    {.id = 32, .word = 0, .bit = 8, .partial = false},
    {.id = 51, .word = 0, .bit = 9, .partial = false},
    {.id = 128, .word = 0, .bit = 10, .partial = false},
    {.id = 33, .word = 0, .bit = 11, .partial = false},
    {.id = 161, .word = 0, .bit = 12, .partial = true},
    {.id = 162, .word = 0, .bit = 13, .partial = true},
    {.id = 52, .word = 0, .bit = 14, .partial = false},
    {.id = 57, .word = 0, .bit = 15, .partial = false},
    {.id = 165, .word = 0, .bit = 16, .partial = true},
    {.id = 167, .word = 0, .bit = 17, .partial = true},
    {.id = 172, .word = 0, .bit = 18, .partial = true},
    {.id = 164, .word = 0, .bit = 19, .partial = true},
    {.id = 146, .word = 0, .bit = 20, .partial = false},
    {.id = 149, .word = 0, .bit = 20, .partial = false},
    {.id = 150, .word = 0, .bit = 20, .partial = false},
    {.id = 158, .word = 0, .bit = 21, .partial = false},
    {.id = 168, .word = 0, .bit = 22, .partial = true},
    {.id = 171, .word = 0, .bit = 23, .partial = true},
    {.id = 88, .word = 0, .bit = 24, .partial = false},
    {.id = 170, .word = 0, .bit = 25, .partial = true},
    {.id = 8, .word = 0, .bit = 26, .partial = false},
    {.id = 189, .word = 0, .bit = 26, .partial = false},
    {.id = 87, .word = 0, .bit = 27, .partial = false},
    {.id = 166, .word = 0, .bit = 28, .partial = true},
    {.id = 169, .word = 0, .bit = 29, .partial = false},
    {.id = 135, .word = 0, .bit = 30, .partial = false},
    {.id = 198, .word = 0, .bit = 30, .partial = false},
    {.id = 138, .word = 0, .bit = 31, .partial = false},
    {.id = 139, .word = 0, .bit = 31, .partial = false},
    {.id = 140, .word = 1, .bit = 1, .partial = false},
    {.id = 31, .word = 1, .bit = 2, .partial = false},
    {.id = 151, .word = 1, .bit = 3, .partial = false},
    {.id = 147, .word = 1, .bit = 4, .partial = false},
    {.id = 173, .word = 1, .bit = 5, .partial = true},
    {.id = 174, .word = 1, .bit = 6, .partial = true},
    {.id = 179, .word = 1, .bit = 7, .partial = false},
    {.id = 180, .word = 1, .bit = 7, .partial = false},
    {.id = 181, .word = 1, .bit = 8, .partial = false},
    {.id = 185, .word = 1, .bit = 9, .partial = false},
    {.id = 187, .word = 1, .bit = 10, .partial = false},
    {.id = 178, .word = 1, .bit = 11, .partial = false},
    {.id = 196, .word = 1, .bit = 12, .partial = false},
    {.id = 197, .word = 1, .bit = 13, .partial = false},
    {.id = 203, .word = 1, .bit = 16, .partial = false},
    {.id = 204, .word = 1, .bit = 16, .partial = false},
};
static_assert(sizeof kLocks / sizeof kLocks[0] == 54);

}  // namespace

bool qzPolicyLockOf(unsigned int id, unsigned int& word, uint32_t& mask, bool& partial) noexcept {
    for (LockRow const& row : kLocks)
        if (row.id == id) {
            word = row.word;
            mask = 1u << row.bit;
            partial = row.partial;
            return true;
        }
    return false;
}

unsigned int PolicyLockWords::status(unsigned int id) const noexcept {
    unsigned int word = 0;
    uint32_t mask = 0;
    bool partialForm = false;
    if (!qzPolicyLockOf(id, word, mask, partialForm)) return 0;
    unsigned int result = (lock[word] & mask) ? QzLockStatus::Locked : 0;
    if (partialForm && (partial[word] & mask)) result |= QzLockStatus::Partial;
    return result;
}

void PolicyLockWords::setStatus(unsigned int id, unsigned int statusBits,
                                unsigned int mask) noexcept {
    unsigned int word = 0;
    uint32_t bit = 0;
    bool partialForm = false;
    if (!qzPolicyLockOf(id, word, bit, partialForm)) return;
    if (mask & QzLockStatus::Locked) lock[word] &= ~bit;
    if (statusBits & QzLockStatus::Locked) lock[word] |= bit;
    if (!partialForm) return;
    if (mask & QzLockStatus::Partial) partial[word] &= ~bit;
    if (statusBits & QzLockStatus::Partial) partial[word] |= bit;
}
