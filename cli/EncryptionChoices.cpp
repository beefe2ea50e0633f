// The encryption options: the passphrase, the algorithm and its key
// length, the encryption options, the central directory's encryption and
// the FIPS mode, each under the policy's locks.
#include "cli/EncryptionChoices.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/Messages.h"
#include "foundation/QzArchiveType.h"
#include "foundation/object/QzBuffer.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "options/store/OptionObjects.h"

using namespace QzOd;

namespace {

// The longest passphrase an option takes.
constexpr size_t kLongestPassphrase = 260;
// The words of -cryptalgorithm: an algorithm or a key length.
enum CryptWord : uint32_t {
    // Algorithm words are numbered below k40 and key lengths from k40 up, and takeCryptAlgorithm
    // tells the two apart by that comparison alone, so a new algorithm belongs before k40. The
    // codes are not bit counts: k128 is 15. Zero stays free to mean that no length was given.
    kTraditional = 1,
    k3Des,
    kDes,
    kRc2,
    kRc4,
    kAes,
    kAe2 = 8,
    kCast,
    kIdea,
    k40,
    k56,
    k64,
    k112,
    k128,
    k168,
    k192,
    k256
};
// A row here only makes a word readable. Whether it can be used is decided by its pairing with a
// length in kCryptChoices, so a new algorithm needs a row in both tables. The null row ends the
// list.
constexpr QzWordRow kCryptWords[] = {{"TRADITIONAL", kTraditional, 0},
                                     {"3DES", k3Des, 0},
                                     {"DES", kDes, 0},
                                     {"RC2", kRc2, 0},
                                     {"RC4", kRc4, 0},
                                     {"AES", kAes, 0},
                                     {"AE2", kAe2, 0},
                                     {"CAST", kCast, 0},
                                     {"IDEA", kIdea, 0},
                                     {"40", k40, 0},
                                     {"56", k56, 0},
                                     {"64", k64, 0},
                                     {"112", k112, 0},
                                     {"128", k128, 0},
                                     {"168", k168, 0},
                                     {"192", k192, 0},
                                     {"256", k256, 0},
                                     {nullptr, 0, 0}};
// What an algorithm and a key length word store; length 0: none given.
struct CryptChoice {
    // The word and length are CryptWord codes, matched against what was typed; the algorithm and
    // bits are the values written to the option store.
    uint32_t word;
    uint32_t length;  // 0: none given
    uint32_t algorithm;
    uint32_t bits;
    bool pgp;  // for OpenPGP only (false: for ZIP only, or both when both)
    bool zip;
};
// Each accepted pair of algorithm and length has one row, and a pair without a row is refused. AES
// alone and AES with 256 both store 0x6610 and 256 bits, while 3DES with 112 has no row. Bits of
// 0, as for TRADITIONAL, leave the stored key length untouched.
constexpr CryptChoice kCryptChoices[] = {
    {kTraditional, 0, 1, 0, false, true},    {k3Des, 0, 0x6603, 168, true, true},
    {k3Des, k168, 0x6603, 168, true, true},  {kAes, k128, 0x660E, 128, true, true},
    {kAes, k192, 0x660F, 192, true, true},   {kAes, 0, 0x6610, 256, true, true},
    {kAes, k256, 0x6610, 256, true, true},   {kAe2, 0, 3, 256, false, true},
    {kAe2, k256, 3, 256, false, true},       {kCast, 0, 0x6706, 128, true, false},
    {kCast, k128, 0x6706, 128, true, false}, {kIdea, 0, 0x6705, 128, true, false},
    {kIdea, k128, 0x6705, 128, true, false},
};
// A word with a plus does the same as the bare word. The words are applied to the value already
// stored, so an option left unnamed keeps its setting.
constexpr QzWordRow kCryptOptionWords[] = {{"SMARTCARD", 0x100, 0},
                                           {"WIN2000", 0x4000, 0},
                                           {"+SMARTCARD", 0x100, 0},
                                           {"+WIN2000", 0x4000, 0},
                                           {"-SMARTCARD", qzWithout(0x100), 0},
                                           {"-WIN2000", qzWithout(0x4000), 0},
                                           {nullptr, 0, 0}};

}  // namespace

// Both policy checks come before the first write of the positive form, so a conflict returns its
// code with the settings unchanged. After them the switches are set, and only then is the value
// looked at.
unsigned int EncryptionChoices::takePassphrase(QzOptionCall const& call) {
    CLIOptionData& store = owner.data();
    uint32_t const lockBits = owner.policyLocks();
    uint32_t const type = owner.archiveType();
    char const* value = call.value;
    bool const pgp = type == Qz_ARCHIVE_PGP;
    unsigned int const algorithmId = pgp ? CryptAlgPGP : CryptAlg;
    unsigned int const passphraseSwitch = pgp ? PassphraseSwitchPGP : PassphraseSwitch;
    unsigned int const certificateSwitch = pgp ? CertSwitchPGP : CertSwitch;
    // The test is on the status that getInt32 returns, not on the stored value, which is why no
    // place for a value is passed.
    auto const isOn = [&](unsigned int dataId) {
        return (store.getInt32(dataId, nullptr) & QzOptionStatus::On) != 0;
    };
    auto const conflict = [&call] {
        reportWarning(QzMsg::WarnPolicyConflict, call.row.name, true);
        return static_cast<unsigned int>(QzMsg::WarnPolicyConflict);
    };
    // The request to prompt is held twice, as a run flag and as a store entry; the two have to
    // change together.
    auto const promptOff = [&] {
        owner.setFlag(QzRunFlag::PromptPassphrase, false);
        store.setInt32(PromptPassphrase, 0);
    };

    if (call.id >= QzOpt::Negated) {
        if (!(lockBits & QzPolicyLock::Passphrase)) store.setInt32(passphraseSwitch, 0);
        // Withdrawing the passphrase turns encryption off only when nothing else needs it: with
        // certificates switched on or a recipient named, the algorithm stays on.
        if (!(lockBits & QzPolicyLock::Encryption) && !isOn(certificateSwitch) &&
            !owner.isOptionSpecified(QzOpt::Recipient))
            store.setStatus(algorithmId, 0, QzOptionStatus::On);
        promptOff();
        owner.passphraseBytes.release();
        setOptionObject<QzBuffer>(store, Passphrase, nullptr);
        return 0;
    }

    if ((lockBits & QzPolicyLock::Encryption) && !isOn(algorithmId)) return conflict();
    // A locked passphrase switch that is on does not refuse the option: the switch is left alone
    // and the value below is still taken.
    if (lockBits & QzPolicyLock::Passphrase) {
        if (!isOn(passphraseSwitch)) return conflict();
    } else {
        store.setInt32(passphraseSwitch, 1);
        if (!(lockBits & QzPolicyLock::Encryption))
            store.setStatus(algorithmId, QzOptionStatus::On, 0);
        uint32_t algorithm = 0;
        store.getInt32(algorithmId, &algorithm);
        // An algorithm of 0 means none has been set, so id 1 is filled in; for ZIP that is the id
        // TRADITIONAL stores. An algorithm chosen earlier is kept.
        if (algorithm == 0) store.setInt32(algorithmId, 1);
    }
    if (!value) {
        // Without a value, a passphrase already held stands and no prompt is requested.
        if (owner.passphraseBytes.getSize() == 0) {
            owner.setFlag(QzRunFlag::PromptPassphrase, true);
            store.setInt32(PromptPassphrase, 1);
        }
        return 0;
    }
    if (!*value) return QzMsg::UnknownSubOption;
    size_t const length = std::strlen(value);
    // A value that begins with the list character is always read as a file reference, so a
    // passphrase beginning with it cannot be given directly. The store receives the reference
    // itself, with its terminating null, and the length limit below is not applied to it.
    if (value[0] == owner.listChar()) {
        owner.readListFile(value + 1, call.row.id, call.record, call.report);
        SimpleSecureBuffer stored;
        stored.assign(value, static_cast<unsigned int>(length + 1));
        setOptionObject<QzBuffer>(store, Passphrase, &stored);
        promptOff();
        return 0;
    }
    // A value of 260 bytes passes and one of 261 is refused, before the passphrase held so far is
    // released.
    if (length > kLongestPassphrase) return QzMsg::SubOptionTooLong;
    // The old bytes go before the new ones are copied, so the value must not point into this
    // buffer. The terminator is not counted in: the buffer's size is the passphrase's length.
    owner.passphraseBytes.release();
    owner.passphraseBytes.assign(value, static_cast<unsigned int>(length));
    setOptionObject<QzBuffer>(store, Passphrase, &owner.passphraseBytes);
    promptOff();
    return 0;
}

unsigned int EncryptionChoices::takeForMessage() {
    // The type has to change first, because takePassphrase picks the OpenPGP or the ZIP settings
    // by the owner's archive type.
    owner.setArchiveType(Qz_ARCHIVE_PGP);
    CLIOptionData& store = owner.data();
    uint32_t const lockBits = owner.policyLocks();
    // The passphrase given, or to be asked for, once more under the
    // message's settings (a copy: the option takes the object's bytes anew).
    bool const prompt = owner.flag(QzRunFlag::PromptPassphrase);
    if (owner.isOptionSpecified(QzOpt::Passphrase) &&
        (prompt || owner.passphraseBytes.getSize() != 0)) {
        SimpleSecureBuffer given;
        if (!prompt) {
            // One byte more than the passphrase leaves room for a terminator, which the held bytes
            // lack and which takePassphrase needs to measure its value with strlen.
            given.allocate(owner.passphraseBytes.getSize() + 1, true);
            std::memcpy(given.getData(), owner.passphraseBytes.getData(),
                        owner.passphraseBytes.getSize());
        }
        // A null value leads takePassphrase to request the prompt again, this time with the
        // OpenPGP switches set.
        char const* const value = prompt ? nullptr : reinterpret_cast<char const*>(given.getData());
        if (unsigned int const result = owner.processOption(QzOpt::Passphrase, "passphrase", value))
            return result;
    }
    // The algorithm named, when OpenPGP has it; under the policy's lock the
    // policy's own stands.
    if (!owner.isOptionSpecified(QzOpt::CryptAlgorithm) ||
        owner.isOptionSpecified(QzOpt::CryptAlgorithm + QzOpt::Negated) ||
        (lockBits & QzPolicyLock::StrongEncryption))
        return 0;
    // The options were read for another type, so the chosen algorithm lies in the ZIP settings and
    // is carried over from there.
    uint32_t algorithm = 0;
    uint32_t bits = 0;
    store.getInt32(CryptAlg, &algorithm);
    store.getInt32(KeyLength, &bits);
    bool const offered = std::any_of(
        std::begin(kCryptChoices), std::end(kCryptChoices), [&](CryptChoice const& row) {
            // The match is on stored ids, not on words: 0x660E with 128 bits carries over, while
            // AE2 (id 3) and traditional encryption (id 1) have no OpenPGP row and are refused.
            return row.pgp && row.algorithm == algorithm && (row.bits == 0 || row.bits == bits);
        });
    if (!offered) return QzMsg::UnknownSubOption;
    store.setInt32(CryptAlgPGP, algorithm);
    store.setInt32(KeyLengthPGP, bits);
    if (!(lockBits & QzPolicyLock::Encryption)) store.setStatus(CryptAlgPGP, QzOptionStatus::On, 0);
    return 0;
}

unsigned int EncryptionChoices::takeCryptAlgorithm(QzOptionCall const& call) {
    CLIOptionData& store = owner.data();
    uint32_t const lockBits = owner.policyLocks();
    uint32_t const type = owner.archiveType();
    bool const pgp = type == Qz_ARCHIVE_PGP;
    unsigned int const algorithmId = pgp ? CryptAlgPGP : CryptAlg;
    unsigned int const lengthId = pgp ? KeyLengthPGP : KeyLength;
    if (call.id >= QzOpt::Negated) {
        if (!(lockBits & QzPolicyLock::StrongEncryption)) {
            uint32_t on = 0;
            // Whether encryption was on is noted before the reset to the default and put back
            // after it, so that withdrawing the algorithm does not also switch encryption on or
            // off.
            bool const wasOn = store.getInt32(algorithmId, &on) & QzOptionStatus::On;
            store.setStatus(algorithmId, QzOptionStatus::Default, 0);
            store.setStatus(lengthId, QzOptionStatus::Default, 0);
            if (wasOn) store.setStatus(algorithmId, QzOptionStatus::On, 0);
        }
        return 0;
    }
    // AES is assumed until a word names another algorithm. No value at all gives 0x6610 with 256
    // bits, and the single word 128 gives 0x660E with 128 bits.
    uint32_t word = kAes;
    uint32_t length = 0;
    if (call.value) {
        unsigned int const result =
            qzForEachListItem(call.value, kCryptWords, [&](uint32_t code) -> unsigned int {
                // The order of algorithm and length does not matter, and a later word of the same
                // kind replaces an earlier one: 128 followed by 256 leaves 256.
                if (code >= k40) {
                    length = code;
                } else {
                    word = code;
                }
                return 0;
            });
        if (result) return result;
    }
    CryptChoice const* choice = nullptr;
    // The loop runs on after a match, which is harmless as long as no pair of word and length
    // appears twice in the table.
    for (CryptChoice const& row : kCryptChoices)
        if (row.word == word && row.length == length && (pgp ? row.pgp : row.zip)) choice = &row;
    // DES, RC2, RC4 and the short keys are no choice.
    if (!choice) return QzMsg::UnknownSubOption;
    // Under the lock the policy's algorithm stands: a differing choice brings a warning, but the
    // option still succeeds. The length is compared only where the chosen row has one.
    if (lockBits & QzPolicyLock::StrongEncryption) {
        uint32_t algorithm = 0;
        uint32_t bits = 0;
        store.getInt32(algorithmId, &algorithm);
        store.getInt32(lengthId, &bits);
        if (algorithm != choice->algorithm || (choice->bits && bits != choice->bits))
            reportWarning(QzMsg::WarnPolicyConflict, call.row.name, true);
    } else {
        store.setInt32(algorithmId, choice->algorithm);
        if (choice->bits) store.setInt32(lengthId, choice->bits);
    }
    if (!(lockBits & QzPolicyLock::Encryption)) store.setStatus(algorithmId, QzOptionStatus::On, 0);
    return 0;
}

unsigned int EncryptionChoices::takeCryptOptions(QzOptionCall const& call) {
    CLIOptionData& store = owner.data();
    if (call.id >= QzOpt::Negated) {
        uint32_t options = 0;
        store.getInt32(CryptOptions, &options);
        // The value 0x4100 is 0x4000 and 0x100 together, the two bits of kCryptOptionWords; other
        // stored bits are kept.
        store.setInt32(CryptOptions, options | 0x4100);
        return 0;
    }
    if (!call.value) return QzMsg::MissingSubOption;
    uint32_t options = 0;
    store.getInt32(CryptOptions, &options);
    // The words work on a local copy, so a list that fails part way leaves the stored options as
    // they were.
    if (unsigned int const result = qzAccumulateList(call.value, kCryptOptionWords, options))
        return result;
    store.setInt32(CryptOptions, options);
    return 0;
}

// -cd: the central directory first (bit 0x20) and encrypted (0x40);
// without a value both.
unsigned int EncryptionChoices::takeCentralDirectory(QzOptionCall const& call) {
    CLIOptionData& store = owner.data();
    uint32_t const lockBits = owner.policyLocks();
    uint32_t set = 0;
    // The current state is the starting point, so a word that touches one of the two bits leaves
    // the other as it was.
    if (store.getInt32(CDFirst, nullptr) & QzOptionStatus::On) set |= 0x20;
    if (store.getInt32(CDEncrypt, nullptr) & QzOptionStatus::On) set |= 0x40;
    if (!call.value)
        set |= 0x60;
    else if (unsigned int const result = qzAccumulateList(call.value, call.row.choices, set))
        return result;
    if (lockBits & QzPolicyLock::CentralDirectory) {
        bool const on = (store.getInt32(CDEncrypt, nullptr) & QzOptionStatus::On) != 0;
        if (on != ((set & 0x40) != 0))
            reportWarning(QzMsg::WarnPolicyConflict, call.row.name, true);
        return 0;
    }
    // The store raises traditional encryption to AES when the directory's
    // encryption goes on. An algorithm this command line chose stays: the
    // check after the parse then drops the directory's encryption, saying
    // so, rather than the user's algorithm being replaced unsaid.
    uint32_t algorithm = 0;
    // The algorithm is read before the directory settings are written, since writing them can
    // change it; the second read below shows whether it did.
    store.getInt32(CryptAlg, &algorithm);
    store.setInt32(CDFirst, (set & 0x20) ? 1 : 0);
    store.setInt32(CDEncrypt, (set & 0x40) ? 1 : 0);
    uint32_t raised = algorithm;
    store.getInt32(CryptAlg, &raised);
    if (raised != algorithm && owner.isOptionSpecified(QzOpt::CryptAlgorithm))
        store.setInt32(CryptAlg, algorithm);
    return 0;
}

unsigned int EncryptionChoices::takeFipsMode(QzOptionCall const& call, uint32_t on) {
    uint32_t const lockBits = owner.policyLocks();
    uint32_t current = 0;
    owner.data().getInt32(QzOd::Fips, &current);
    if (lockBits & QzPolicyLock::Fips) {
        // A request that agrees with the locked setting passes in silence. A setting never stored
        // counts as off, because current starts at 0. On a mismatch the conflict code is returned
        // as well as reported, unlike in takeCryptAlgorithm, which warns and returns 0.
        if ((current == 1) == (on == 1)) return 0;
        reportWarning(QzMsg::WarnPolicyConflict, call.row.name, true);
        return QzMsg::WarnPolicyConflict;
    }
    owner.data().setInt32(QzOd::Fips, on);
    return 0;
}
