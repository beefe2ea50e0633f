// The lock table: which lock bit locks which option-data id, and which
// locks also have a partial form.
#include "options/policy/PolicyLocks.h"

#include "options/policy/QzPolicyData.h"
#include "options/store/OptionDataIds.h"

namespace {

// Maps option-data ids to bits in a policy's two lock words, and reads or changes the lock state
// of one option through that map. Both status and setStatus go through qzPolicyLockOf, which scans
// the constant table and hands back a word index, a one-bit mask and whether a partial form
// exists. The same index and mask address both the lock and the partial array of PolicyLockWords.
// Some ids share a bit, as CryptAlg and KeyLength do, so locking one locks the other.
struct LockRow {
    unsigned int id;
    unsigned char word;
    unsigned char bit;
    bool partial;
};

// 54 ids; every id not listed has no lock.
constexpr LockRow kLocks[] = {
    {.id = QzOd::CompressProfileInUse, .word = 0, .bit = 0, .partial = false},
    {.id = QzOd::CryptAlg, .word = 0, .bit = 1, .partial = false},
    {.id = QzOd::KeyLength, .word = 0, .bit = 1, .partial = false},
    {.id = QzOd::CryptOptions, .word = 0, .bit = 2, .partial = false},
    {.id = QzOd::SignHash, .word = 0, .bit = 3, .partial = false},
    {.id = QzOd::SignMethods, .word = 0, .bit = 4, .partial = false},
    {.id = QzOd::AvProgram, .word = 0, .bit = 5, .partial = false},
    {.id = QzOd::CertConfig, .word = 0, .bit = 6, .partial = false},
    {.id = QzOd::CDEncrypt, .word = 0, .bit = 7, .partial = false},
    {.id = QzOd::StrictEncrypt, .word = 0, .bit = 8, .partial = false},
    {.id = QzOd::StrictSign, .word = 0, .bit = 9, .partial = false},
    {.id = QzOd::FileWipe, .word = 0, .bit = 10, .partial = false},
    {.id = QzOd::CrlEncrypt, .word = 0, .bit = 11, .partial = false},
    {.id = QzOd::KeepEncryption, .word = 0, .bit = 12, .partial = true},
    {.id = QzOd::KeepSigning, .word = 0, .bit = 13, .partial = true},
    {.id = QzOd::CrlSign, .word = 0, .bit = 14, .partial = false},
    {.id = QzOd::Crl, .word = 0, .bit = 15, .partial = false},
    {.id = QzOd::AttachBit0, .word = 0, .bit = 16, .partial = true},
    {.id = QzOd::AttachEncrypt, .word = 0, .bit = 17, .partial = true},
    {.id = QzOd::AttachSign, .word = 0, .bit = 18, .partial = true},
    {.id = QzOd::AttachBit3, .word = 0, .bit = 19, .partial = true},
    {.id = QzOd::AttachCompressPattern, .word = 0, .bit = 20, .partial = false},
    {.id = QzOd::AttachMinSize, .word = 0, .bit = 20, .partial = false},
    {.id = QzOd::AttachSkipPattern, .word = 0, .bit = 20, .partial = false},
    {.id = QzOd::PassphraseRules, .word = 0, .bit = 21, .partial = false},
    {.id = QzOd::AttachBit8, .word = 0, .bit = 22, .partial = true},
    {.id = QzOd::AttachBit7, .word = 0, .bit = 23, .partial = true},
    {.id = QzOd::WindowBit8, .word = 0, .bit = 24, .partial = false},
    {.id = QzOd::AttachBit2, .word = 0, .bit = 25, .partial = true},
    {.id = QzOd::Move, .word = 0, .bit = 26, .partial = false},
    {.id = QzOd::CreateBit9, .word = 0, .bit = 26, .partial = false},
    {.id = QzOd::TempDelete, .word = 0, .bit = 27, .partial = false},
    {.id = QzOd::AttachBit9, .word = 0, .bit = 28, .partial = true},
    {.id = QzOd::AttachBit12, .word = 0, .bit = 29, .partial = false},
    {.id = QzOd::Fips, .word = 0, .bit = 30, .partial = false},
    {.id = QzOd::Fips140, .word = 0, .bit = 30, .partial = false},
    {.id = QzOd::OfficeFilter, .word = 0, .bit = 31, .partial = false},
    {.id = QzOd::OfficeFlags, .word = 0, .bit = 31, .partial = false},
    {.id = QzOd::WindowBit18, .word = 1, .bit = 1, .partial = false},
    {.id = QzOd::SmartCard, .word = 1, .bit = 2, .partial = false},
    {.id = QzOd::CryptOptionsBit14, .word = 1, .bit = 3, .partial = false},
    {.id = QzOd::AttachExtension, .word = 1, .bit = 4, .partial = false},
    {.id = QzOd::AttachBit1, .word = 1, .bit = 5, .partial = true},
    {.id = QzOd::AttachBit6, .word = 1, .bit = 6, .partial = true},
    {.id = QzOd::CryptAlgPGP, .word = 1, .bit = 7, .partial = false},
    {.id = QzOd::KeyLengthPGP, .word = 1, .bit = 7, .partial = false},
    {.id = QzOd::CryptOptionsPGP, .word = 1, .bit = 8, .partial = false},
    {.id = QzOd::SignHashPGP, .word = 1, .bit = 9, .partial = false},
    {.id = QzOd::CreateBit16, .word = 1, .bit = 10, .partial = false},
    {.id = QzOd::TimestampUrl, .word = 1, .bit = 11, .partial = false},
    {.id = QzOd::EntryList, .word = 1, .bit = 12, .partial = false},
    {.id = QzOd::CrlFlags, .word = 1, .bit = 13, .partial = false},
    {.id = QzOd::AttachCompressDomains, .word = 1, .bit = 16, .partial = false},
    {.id = QzOd::AttachSkipDomains, .word = 1, .bit = 16, .partial = false},
};
// Adding or removing a row means changing this count and the number in the comment above the
// table. Rows must also keep word at 0 or 1 and bit at 31 or below, because the code below indexes
// and shifts by them without a test.
static_assert(sizeof kLocks / sizeof kLocks[0] == 54);

}  // namespace

// The scan stops at the first row with the id, so an id needs a single row. On false the three
// outputs keep what the caller put there, which is why both callers return before using them.
bool qzPolicyLockOf(unsigned int id, unsigned int& word, uint32_t& mask, bool& partial) noexcept {
    for (LockRow const& row : kLocks)
        if (row.id == id) {
            word = row.word;
            // The shifted 1 is unsigned so that bit 31, used by OfficeFilter, gives 0x80000000.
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
    // An id without a lock reads as 0, the same as an unlocked one. For KeepEncryption the mask is
    // 0x1000 in word 0: with that bit set in both arrays the result is 4 | 8 = 12, with it set
    // only in partial it is 8.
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
    // The mask only clears; statusBits are set whether or not the mask names them. Mask 4 with
    // status 0 unlocks, and mask 0 with status 4 locks and leaves the partial bit alone. Mask 12
    // with status 8 leaves just the partial bit, for an id that has that form.
    if (mask & QzLockStatus::Locked) lock[word] &= ~bit;
    if (statusBits & QzLockStatus::Locked) lock[word] |= bit;
    // A Partial request for an id without that form is dropped here, matching status, which would
    // not report it.
    if (!partialForm) return;
    if (mask & QzLockStatus::Partial) partial[word] &= ~bit;
    if (statusBits & QzLockStatus::Partial) partial[word] |= bit;
}
