// The options that decide whether and how archives are signed - -sign,
// -hash, -strict, -ts and -crl with their negated forms - and the checks
// of revocation they switch on. They keep no setting of their own: the
// signing methods, the hash, the strict checks and the time-stamping
// authority live in the option data; revocation checking also becomes the
// session's, which the certificate checks of signers and recipients read.
#include "cli/SigningChoices.h"

#include <cstdint>
#include <span>

#include "certs/CertConstants.h"
#include "cli/OptionIds.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/Messages.h"
#include "foundation/object/QzString.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"

using namespace QzOd;

namespace {

// Policy locks of the signing settings.
constexpr uint32_t kLockHash = 0x8;
constexpr uint32_t kLockMethods = 0x10;
constexpr uint32_t kLockStrictEncrypt = 0x100;
constexpr uint32_t kLockStrictSign = 0x200;
constexpr uint32_t kLockCrlEncrypt = 0x800;
constexpr uint32_t kLockCrlSign = 0x4000;
constexpr uint32_t kLockCrl = 0x8000;

// The sum of FILES (2) and CD (4) in the table below; TIMESTAMP (8) is left out, so a time stamp
// has to be asked for by name.
constexpr uint32_t kDefaultMethods = 6;  // each file and the central directory
// -hash alone and --hash give SHA-256, never SHA-1.
constexpr uint32_t kDefaultHash = 0x800C;
constexpr uint32_t kStaticCrl = 2;

// A plain word holds the bits it stands for, a word with "-" the complement: 0xFFFFFFFD is every
// bit except 2. NONE is the complement of ALL in the same way, 0xFFFFFFF1 against 14, so a new
// method has to be worked into both rows.
constexpr QzWordRow kSignWords[] = {
    {"FILES", 2, 0},
    {"-FILES", 0xFFFFFFFD, 0},
    {"CD", 4, 0},
    {"-CD", 0xFFFFFFFB, 0},
    {"TIMESTAMP", 8, 0},
    {"-TIMESTAMP", 0xFFFFFFF7, 0},
    {"NONE", 0xFFFFFFF1, 0},
    {"ALL", 14, 0},
    {nullptr, 0, 0},
};
constexpr QzWordRow kCheckWords[] = {
    {"KEYUSAGE", 1, 0},    {"-KEYUSAGE", 0xFFFFFFFE, 0},    {"+KEYUSAGE", 1, 0},
    {"TIMEVALID", 2, 0},   {"-TIMEVALID", 0xFFFFFFFD, 0},   {"+TIMEVALID", 2, 0},
    {"TIMENESTING", 4, 0}, {"-TIMENESTING", 0xFFFFFFFB, 0}, {"+TIMENESTING", 4, 0},
    {"ALL", 7, 0},         {"NONE", 0xFFFFFFF8, 0},         {nullptr, 0, 0},
};
// These are values to choose one from, not bits to combine, which is why there are no negated
// words and takeHash searches the table instead of accumulating.
constexpr QzWordRow kHashWords[] = {
    {"SHA1", 0x8004, 0},   {"MD5", 0x8003, 0},    {"SHA256", 0x800C, 0},
    {"SHA384", 0x800D, 0}, {"SHA512", 0x800E, 0}, {nullptr, 0, 0},
};
constexpr QzWordRow kRevocationWords[] = {
    {"STATIC", 2, 0}, {"-STATIC", 0xFFFFFFFD, 0}, {"+STATIC", 2, 0},
    {"OCSP", 16, 0},  {"-OCSP", 0xFFFFFFEF, 0},   {"+OCSP", 16, 0},
    {"ALL", 18, 0},   {"NONE", 0xFFFFFFED, 0},    {nullptr, 0, 0},
};

// getInt32 returns the status of the option and fills in the value only through its pointer; here
// the status alone is wanted, so the pointer is null.
bool isOn(CLIOptionData& store, unsigned int id) {
    return (store.getInt32(id, nullptr) & QzOptionStatus::On) != 0;
}

// The status bits to set come first and those to clear second, so switching off passes the same
// bit in the other place.
void switchOn(CLIOptionData& store, unsigned int id, bool on) {
    if (on)
        store.setStatus(id, QzOptionStatus::On, 0);
    else
        store.setStatus(id, 0, QzOptionStatus::On);
}

// This only warns. The caller decides what follows: takeSign and takeHash ignore the option and
// return 0, while takeStrict refuses it with an error code.
void conflict(QzOptionCall const& call) {
    reportWarning(QzMsg::WarnPolicyConflict, call.row.name, true);
}

}  // namespace

// Two locks act separately here: one holds the set of methods, the other whether signing is on.
// With only the second in force the methods are still stored, but the On status is left alone.
unsigned int SigningChoices::takeSign(QzOptionCall const& call) {
    CLIOptionData& store = options.data();
    uint32_t const lockBits = options.policyLocks();
    bool const switchLocked = (lockBits & QzPolicyLock::Signing) != 0;
    bool const methodsLocked = (lockBits & kLockMethods) != 0;
    if (call.id >= QzOpt::Negated) {
        // Under a lock the negated form is dropped without a warning; the conflict is reported
        // only for a positive option that would change the methods.
        if (methodsLocked) return 0;
        store.setInt32(SignMethods, kDefaultMethods);
        if (!switchLocked) switchOn(store, SignMethods, false);
        return 0;
    }
    uint32_t current = 0;
    store.getInt32(SignMethods, &current);
    uint32_t methods = current;
    // Words change the methods already stored, so repeated options build on each other. Without
    // words the stored methods are kept, and the default is used only when there are none.
    if (call.value) {
        if (unsigned int const refused = qzAccumulateList(call.value, kSignWords, methods))
            return refused;
    } else if (methods == 0) {
        methods = kDefaultMethods;
    }
    if (methodsLocked) {
        if (methods != current) conflict(call);
        return 0;
    }
    store.setInt32(SignMethods, methods);
    // A list that removes the last method also turns signing off: 6 & 0xFFFFFFF1 is 0.
    if (!switchLocked) switchOn(store, SignMethods, methods != 0);
    return 0;
}

unsigned int SigningChoices::takeHash(QzOptionCall const& call) {
    CLIOptionData& store = options.data();
    uint32_t const lockBits = options.policyLocks();
    // PGP archives have a hash setting of their own. The archive type is read when the option is
    // taken, so a type chosen later does not move the hash to the other setting.
    unsigned int const id =
        options.archiveType() == Qz_ARCHIVE_PGP ? QzOd::SignHashPGP : QzOd::SignHash;
    bool const locked = (lockBits & kLockHash) != 0;
    if (call.id >= QzOpt::Negated) {
        if (locked) return 0;
        store.setInt32(id, kDefaultHash);
        // The negated form does more than restore the hash: it also turns signing off, unless the
        // policy holds that switch. A locked hash returns earlier and leaves both as they are.
        if (!(lockBits & QzPolicyLock::Signing)) switchOn(store, SignMethods, false);
        return 0;
    }
    uint32_t hash = kDefaultHash;
    if (call.value)
        if (unsigned int const refused = qzSearchChoice(call.value, kHashWords, hash))
            return refused;
    // Asking for the hash that the policy already prescribes is no conflict and passes quietly.
    // The word was looked up before this, so an unknown one is refused under a lock too.
    if (locked) {
        uint32_t current = 0;
        store.getInt32(id, &current);
        if (hash != current) conflict(call);
        return 0;
    }
    store.setInt32(id, hash);
    return 0;
}

unsigned int SigningChoices::takeStrict(QzOptionCall const& call) {
    CLIOptionData& store = options.data();
    uint32_t const lockBits = options.policyLocks();
    if (call.id >= QzOpt::Negated) {
        // Only the two switches are reset. The check flags stay stored, and a later option without
        // words uses them again.
        if (!(lockBits & kLockStrictEncrypt)) store.setInt32(StrictEncrypt, 0);
        if (!(lockBits & kLockStrictSign)) store.setInt32(StrictSign, 0);
        return 0;
    }
    // The encryption half first, then the signing half, each with its own
    // lock and its own check flags.
    struct Half {
        uint32_t lock;
        unsigned int strict;
        unsigned int flags;
    };
    constexpr Half kHalves[] = {{kLockStrictEncrypt, StrictEncrypt, StrictFlagsEncrypt},
                                {kLockStrictSign, StrictSign, StrictFlagsSign}};
    for (Half const& half : kHalves) {
        if (lockBits & half.lock) {
            // A lock that already holds the strict check on agrees with the option, so this half
            // is passed over with its flags unchanged. A lock that holds it off refuses the
            // option.
            if (isOn(store, half.strict)) continue;
            conflict(call);
            return QzMsg::WarnPolicyConflict;
        }
        store.setInt32(half.strict, 1);
        if (!call.value) continue;
        // Each half starts from its own stored flags, so the same words can leave the two halves
        // with different results when they differed before.
        uint32_t flags = 0;
        store.getInt32(half.flags, &flags);
        if (unsigned int const refused = qzAccumulateList(call.value, kCheckWords, flags))
            return refused;
        store.setInt32(half.flags, flags);
    }
    return 0;
}

unsigned int SigningChoices::takeTimestampURL(QzOptionCall const& call) {
    CLIOptionData& store = options.data();
    // The negated form removes the stored URL by storing null, while the option without a value
    // changes nothing.
    if (call.id >= QzOpt::Negated) {
        store.setString(QzOd::TimestampUrl, nullptr);
        return 0;
    }
    if (!call.value) return 0;
    QzString url;
    url = call.value;
    store.setString(QzOd::TimestampUrl, url.c_str());
    return 0;
}

unsigned int SigningChoices::takeCrl(QzOptionCall const& call) {
    CLIOptionData& store = options.data();
    uint32_t const lockBits = options.policyLocks();
    // Revocation checking of encryption (which also holds the methods), of
    // signing, and the run's own setting, each with its own lock.
    struct Switch {
        uint32_t lock;
        unsigned int id;
        bool refuses;  // a lock holding it off refuses the option
    };
    constexpr Switch kSwitches[] = {
        {kLockCrlEncrypt, CrlEncrypt, true}, {kLockCrlSign, CrlSign, true}, {kLockCrl, Crl, false}};
    bool const negated = call.id >= QzOpt::Negated;
    for (Switch const& one : kSwitches) {
        if (lockBits & one.lock) {
            if (negated || isOn(store, one.id)) continue;
            conflict(call);
            if (one.refuses) return QzMsg::WarnPolicyConflict;
            continue;
        }
        store.setInt32(one.id, negated ? 0 : 1);
        // One set of methods serves all three switches and is stored in the round for encryption.
        // When a lock makes that round continue early, the stored methods stay as they are.
        if (negated || one.id != CrlEncrypt) continue;
        // Without words the methods are set back to STATIC, whatever was stored. With words the
        // stored ones are the starting point: 2 and OCSP (16) make 18.
        uint32_t methods = kStaticCrl;
        if (call.value) {
            store.getInt32(QzOd::CrlFlags, &methods);
            if (unsigned int const refused =
                    qzAccumulateList(call.value, kRevocationWords, methods))
                return refused;
        }
        store.setInt32(QzOd::CrlFlags, methods);
    }
    // This has to follow the loop, because it reads back the switches and methods just stored. The
    // negated form comes here as well, so that the session stops checking.
    applyRevocationChecks();
    return 0;
}

// Brings the session in line with the option data. One switch that is on is enough to pass the
// methods on; with all three off, methods stays 0 and neither kind of check is chosen.
void SigningChoices::applyRevocationChecks() {
    CLIOptionData& store = options.data();
    QzSession* const session = options.session();
    if (!session) return;
    uint32_t methods = 0;
    if (isOn(store, Crl) || isOn(store, CrlSign) || isOn(store, CrlEncrypt))
        store.getInt32(QzOd::CrlFlags, &methods);
    uint32_t const both = QzCertSessionFlag::StaticCRL | QzCertSessionFlag::OCSP;
    // The masking relies on CrlFlags using the same bit values as the session flags. Both bits are
    // named in the second argument even when none is chosen, so an empty choice reaches the
    // session too.
    session->setFlags(methods & both, both);
}

// The static forms take the options object as a parameter and pass the call to the SigningChoices
// that it owns, so they can be used where no instance is at hand.
unsigned int SigningChoices::onSign(ZipOptions& options, QzOptionCall const& call) {
    return options.signing().takeSign(call);
}

unsigned int SigningChoices::onHash(ZipOptions& options, QzOptionCall const& call) {
    return options.signing().takeHash(call);
}

unsigned int SigningChoices::onStrict(ZipOptions& options, QzOptionCall const& call) {
    return options.signing().takeStrict(call);
}

unsigned int SigningChoices::onTimestampURL(ZipOptions& options, QzOptionCall const& call) {
    return options.signing().takeTimestampURL(call);
}

unsigned int SigningChoices::onCrl(ZipOptions& options, QzOptionCall const& call) {
    return options.signing().takeCrl(call);
}
