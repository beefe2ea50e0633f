// The common option store: one row per option-data id (where its value
// lives, its defaults and how its status reads), the two lists, defaults.
#include "options/store/CommonOptionData.h"

#include <algorithm>

#include "archive/options/ItemFilter.h"
#include "crypto/CryptoProvider.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/object/QzException.h"

namespace {

using S = CommonOptionData;
namespace CF = QzCreateFlag;
namespace XF = QzExtractFlag;

// What an id holds. Flag: one bit of a word; Number: a 32-bit member;
// Text: a string member; Object: a borrowed object; Wide: the 64-bit split
// size; Other: a value its row's own get and set functions make.
enum class Kind : unsigned char { Flag, Number, Text, Object, Wide, Other };

// How a flag reports itself: Standard 0x1 when set, and 0x10 when it has
// its default; MarkOnly 0x1 when set, else 0; Inverse 0 when set, 0x10 when
// clear.
enum class FlagStatus : unsigned char { Standard, MarkOnly, Inverse };

// Status words are built from these two: 0x10 says the value equals its default, 0x1 that it is
// set or marked. They combine by OR, so 0x11 means both, and 0 means handled but neither.
constexpr unsigned int kDefault = QzOptionStatus::Default;
constexpr unsigned int kOn = QzOptionStatus::On;
// An algorithm value at or below this one counts as too weak for an encrypted central directory,
// and the OpenPGP setter replaces exactly this value. kAes256 is the substitute in both places.
constexpr uint32_t kTraditional = 1;
constexpr uint32_t kAes256 = 0x6610;

// The words the rows point into.
uint32_t& createFlags(S& s) {
    // The accessors return references, not copies, because setBit and the marks write through
    // them. A getter row reads through the same function, so reading and writing cannot drift
    // apart.
    return s.createProfile.flags;
}
uint32_t& extractFlags(S& s) {
    return s.extractProfile.flags;
}
uint32_t& encryptOptions(S& s) {
    return s.encryptProfile.options;
}
uint32_t& encryptFlags(S& s) {
    return s.encryptProfile.flags;
}
uint32_t& signFlags(S& s) {
    return s.signProfile.flags;
}

// Rows whose value belongs to encryption or signing report the create profile's KeepEncryption or
// KeepSigning bit this way. Their 0x1 therefore tells whether the whole operation is marked, not
// whether their own number was set.
unsigned int markOf(S& s, uint32_t bit) {
    return s.createProfile.flags & bit ? kOn : 0u;
}

// Any non-zero value sets the bit, so 1 and 2 have the same effect, and the other bits of the word
// stay as they were.
void setBit(uint32_t& word, uint32_t bit, uint32_t value) {
    word = value ? word | bit : word & ~bit;
}

// Zero means "use the default" and is tested before the cap. With zeroValue 8, an input of 0 gives
// 8, 5 stays 5 and 300 becomes 260.
uint32_t clampPasswordLength(uint32_t value, uint32_t zeroValue) {
    if (value == 0) return zeroValue;
    return std::min<uint32_t>(value, 260);
}

// Lower-case and upper-case names exclude each other; the third bit is
// "only when the name has no capitals".
void setCaseBits(uint32_t& flags, uint32_t bit, uint32_t other, uint32_t value) {
    // One qualifier bit serves both the lower-case and the upper-case setting. It has a meaning
    // only beside the case bit that is set, which is why caseStatus tests the case bit first.
    uint32_t const onlyUncapitalised = QzExtractFlag::CaseWhenUncapitalised;
    // Switching a case off drops its qualifier too and leaves the opposite case bit untouched.
    if (value == 0) {
        flags &= ~(bit | onlyUncapitalised);
        return;
    }
    // The opposite bit is cleared in the same step that sets this one, so a non-zero call never
    // leaves both cases set.
    flags = (flags | bit) & ~other;
    // A value of 1 must clear the qualifier actively, or an earlier 2 would survive. From 2
    // upwards it is set, so 5 is later read back as 2.
    flags = value >= 2 ? flags | onlyUncapitalised : flags & ~onlyUncapitalised;
}

// This reads back what setCaseBits stored: 0 with the default status when the case bit is clear,
// else 1, or 2 with the qualifier. The qualifier alone never yields a 2.
unsigned int caseStatus(uint32_t flags, uint32_t bit, uint32_t& value) {
    if (!(flags & bit)) {
        value = 0;
        return kDefault;
    }
    value = flags & QzExtractFlag::CaseWhenUncapitalised ? 2 : 1;
    return kOn;
}

// A static_cast from void* adjusts no pointer, so the object must have been exactly a T* when it
// became void*. objectKind tells a caller which type an id carries; passing a pointer to another
// base or derived type would be undefined behaviour.
template <class T>
T* borrowed(void* object) {
    return static_cast<T*>(object);
}

}  // namespace

// One option-data id. A row's get, set and reset functions, where given,
// replace what its kind does by itself; setStatus handles the row unless
// noStatus, and marks markBit of markWord when it has one.
struct CommonOptionData::Row {
    // findRow matches on this number and stops at the first hit, so an id may stand in the table
    // only once.
    unsigned int id;
    // The kind decides which members below must be filled. Flag needs word and bit, Number needs
    // field or word, Text needs text; Other does nothing by itself and relies on the row's
    // functions.
    Kind kind;
    // objectKind hands this to callers, who need it to know what the void* of getObject and
    // setObject points to.
    QzOptionObject object = QzOptionObject::None;  // Object: what it carries
    // Number: the create (or, with extract, the extract) profile's field of
    // that attribute gives the member, the defaults and the bits kept.
    char const* field = nullptr;
    // This is read only together with field. A row that gives word instead ignores it, as it does
    // when field is null.
    bool extract = false;
    // It must be set for a Flag row without functions of its own and for a Number row without
    // field, because both are called without a test for null.
    uint32_t& (*word)(S&) = nullptr;  // Flag: the word; Number: the member
    uint32_t bit = 0;
    // The defaults apply by option type: this one for Qz_OPTION_CLI, defaultGUI for every other
    // type. A Flag row uses them as zero or non-zero only, a Number row compares and stores the
    // full value.
    uint32_t defaultCLI = 0;
    uint32_t defaultGUI = 0;
    FlagStatus flagStatus = FlagStatus::Standard;
    // This applies only to Number rows that use word; rows with field take the kept bits from the
    // field's description instead.
    uint32_t mask = 0xFFFFFFFF;  // Number: the bits kept
    QzString& (*text)(S&) = nullptr;
    // When given, it takes over the whole answer of getInt32, defaults included. It must always
    // write the value, since getInt32 passes that on to the caller.
    unsigned int (*get)(S&, uint32_t&) = nullptr;  // the status; writes the value
    // setInt32 calls this in place of its own store and then sets modified, so the function itself
    // need not do so.
    void (*set)(S&, uint32_t) = nullptr;
    // setStatus reaches this through resetField when the default status is passed. An Other,
    // Object or Wide row without it keeps its value on such a call.
    void (*reset)(S&) = nullptr;
    // The pointer returned is borrowed from the store. A row without this function makes getObject
    // answer NotHandled, even if it has a setObject.
    void* (*getObject)(S&) = nullptr;
    // Certificates and passphrases use the default status here, because having none is their
    // default. Other objects leave it 0.
    unsigned int absent = 0;                 // the status of a missing object
    bool (*setObject)(S&, void*) = nullptr;  // false: nothing was changed
    // The mark is a separate bit that says "apply this on create or extract". Several rows may
    // share one mark; the encryption rows share KeepEncryption, for instance, so marking one marks
    // them all.
    uint32_t& (*markWord)(S&) = nullptr;
    uint32_t markBit = 0;
    // This keeps setStatus from calling resetField when the default status arrives. Only the mark
    // then changes, and only through flag 0x1 or status 0x1.
    bool markOnly = false;  // a mark with no value to reset
    // It makes setStatus answer NotHandled. It suits computed values and objects for which the
    // store has nothing to reset or mark.
    bool noStatus = false;

    // A Number row's member, defaults and kept bits.
    uint32_t& number(S& s, uint32_t& defaultOf, bool windowed, uint32_t& keep) const {
        // Both profiles describe their fields alike, with two defaults, the kept bits and a
        // pointer to the member, so one generic lambda serves both types. The returned reference
        // is the live member, which lets callers read, set and reset through the same path.
        auto take = [&](auto& profile, auto const* f) -> uint32_t& {
            defaultOf = windowed ? f->defaultGUI : f->defaultCLI;
            keep = f->keep;
            return profile.*f->number;
        };
        // The name in the row must match an entry of the chosen profile's fields(), since the
        // result is dereferenced at once. Renaming a field there means changing the row as well.
        if (field && extract)
            return take(s.extractProfile, qzFindField(ExtractProfileData::fields(), field));
        if (field) return take(s.createProfile, qzFindField(CreateProfileData::fields(), field));
        // Without a field name the row itself carries the defaults and mask, and word must name
        // the member.
        defaultOf = windowed ? defaultGUI : defaultCLI;
        keep = mask;
        return word(s);
    }
};

// Designated initialisers must follow the order in which Row declares its members, and omitted
// ones take the defaults given there. Lambdas without captures convert to plain function pointers,
// so a row holds no state and works only on the store passed in. That lets one constant table
// serve every store.
CommonOptionData::Row const CommonOptionData::kRows[] =
    {
        // The create profile's flags.
        {.id = QzOd::Compat204, .kind = Kind::Flag, .word = createFlags, .bit = CF::Compat204},
        {.id = QzOd::Recurse,
         .kind = Kind::Flag,
         .word = createFlags,
         .bit = CF::Recurse,
         .defaultGUI = 1},
        {.id = QzOd::Recurse2,
         .kind = Kind::Flag,
         .word = createFlags,
         .bit = CF::Recurse2,
         .defaultCLI = 1,
         .defaultGUI = 1},
        {.id = QzOd::Utf8,
         .kind = Kind::Flag,
         .word = createFlags,
         .bit = CF::Utf8,
         .defaultCLI = 1,
         .defaultGUI = 1},
        {.id = QzOd::NoExtended,
         .kind = Kind::Flag,
         .word = createFlags,
         .bit = CF::NoExtended,
         .defaultCLI = 1,
         .defaultGUI = 1},
        {.id = QzOd::CDFirst, .kind = Kind::Flag, .word = createFlags, .bit = CF::CDFirst},
        // Encrypting the central directory needs more than traditional encryption.
        {.id = QzOd::CDEncrypt,
         .kind = Kind::Flag,
         .word = createFlags,
         .bit = CF::CDEncrypt,
         .set =
             [](S& s, uint32_t v) {
                 // Only this setter lifts the algorithm; a reset through setStatus merely changes
                 // the bit.
                 setBit(s.createProfile.flags, CF::CDEncrypt, v);
                 // With algorithm 1, switching the option on stores 0x6610. Switching it off again
                 // leaves 0x6610 in place, and an algorithm above 1 is never touched.
                 if (v && s.encryptProfile.algorithm <= kTraditional)
                     s.encryptProfile.algorithm = kAes256;
             }},
        {.id = QzOd::SpanForce, .kind = Kind::Flag, .word = createFlags, .bit = CF::SpanForce},
        {.id = QzOd::Move, .kind = Kind::Flag, .word = createFlags, .bit = CF::Move},
        {.id = QzOd::CreateBit9, .kind = Kind::Flag, .word = createFlags, .bit = CF::MoveEncrypted},
        {.id = QzOd::CreateBit16,
         .kind = Kind::Flag,
         .word = createFlags,
         .bit = CF::Bit16,
         .flagStatus = FlagStatus::MarkOnly,
         .markWord = createFlags,
         .markBit = CF::Bit16,
         .markOnly = true},
        {.id = QzOd::Armour,
         .kind = Kind::Flag,
         .word = createFlags,
         .bit = CF::Armour,
         .flagStatus = FlagStatus::MarkOnly,
         .markWord = createFlags,
         .markBit = CF::Armour,
         .markOnly = true},
        {.id = QzOd::AltStreamAdd,
         .kind = Kind::Flag,
         .word = [](S& s) -> uint32_t& { return s.createProfile.altStream; },
         .bit = 0x1,
         .flagStatus = FlagStatus::Inverse},
        {.id = QzOd::GeneralFlags,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // The bits that callers see are not those of the profile word, so get and set
                 // translate between them. Both links bits set give 0xC00 with status 0; neither
                 // gives 0 with the default status.
                 uint32_t const f = s.createProfile.flags;
                 v = (f & CF::FollowLinks ? 0x400u : 0u) | (f & CF::HardLinks ? 0x800u : 0u);
                 return f & (CF::FollowLinks | CF::HardLinks) ? 0u : kDefault;
             },
         .set =
             [](S& s, uint32_t v) {
                 // Both bits are rewritten on each call. A value of 0x400 therefore also turns
                 // HardLinks off, and bits of the value other than 0x400 and 0x800 are ignored.
                 uint32_t& f = s.createProfile.flags;
                 f = (f & ~(CF::FollowLinks | CF::HardLinks)) | (v & 0x400 ? CF::FollowLinks : 0u) |
                     (v & 0x800 ? CF::HardLinks : 0u);
             },
         .reset = [](S& s) { s.createProfile.flags &= ~(CF::FollowLinks | CF::HardLinks); }},
        {.id = QzOd::KeepEncryption,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // The value and the status come from the same mark, so they agree: 1 with status
                 // 0x1, or 0 with status 0.
                 v = s.createProfile.flags & CF::KeepEncryption ? 1 : 0;
                 return markOf(s, CF::KeepEncryption);
             },
         // Sets the encryption options bit of both profiles; the mark is
         // setStatus's.
         .set =
             [](S& s, uint32_t v) {
                 // Both profiles must get the bit together, because initOptions picks one or the
                 // other according to the OpenPGP flag.
                 setBit(s.encryptProfile.options, QzEncryptOption::Bit12, v);
                 setBit(s.encryptProfilePGP.options, QzEncryptOption::Bit12, v);
             },
         .markWord = createFlags,
         .markBit = CF::KeepEncryption,
         .markOnly = true},
        {.id = QzOd::KeepSigning,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // Here the value, the status and the mark are all one bit, so setting the number
                 // to 1 has the same effect on it as passing status 0x1 to setStatus.
                 v = s.createProfile.flags & CF::KeepSigning ? 1 : 0;
                 return markOf(s, CF::KeepSigning);
             },
         .set = [](S& s, uint32_t v) { setBit(s.createProfile.flags, CF::KeepSigning, v); },
         .markWord = createFlags,
         .markBit = CF::KeepSigning,
         .markOnly = true},

        // The create profile's other values.
        {.id = QzOd::AddMode, .kind = Kind::Number, .field = "mode"},
        {.id = QzOd::ArchiveDate, .kind = Kind::Number, .field = "archive_date"},
        {.id = QzOd::AddAttributes, .kind = Kind::Number, .field = "attribute_add"},
        {.id = QzOd::AddMask, .kind = Kind::Number, .field = "attribute_mask"},
        {.id = QzOd::SpanFormat, .kind = Kind::Number, .field = "disk_format"},
        {.id = QzOd::CreateEOL, .kind = Kind::Number, .field = "eol"},
        {.id = QzOd::ShortNames, .kind = Kind::Number, .field = "name_convert"},
        {.id = QzOd::CreateOverwrite, .kind = Kind::Number, .field = "overwrite"},
        {.id = QzOd::PathStorage, .kind = Kind::Number, .field = "path_storage"},
        {.id = QzOd::ArchiveOverwrite, .kind = Kind::Number, .field = "archive_each_overwrite"},
        {.id = QzOd::OpenWrite, .kind = Kind::Number, .field = "open_write"},
        {.id = QzOd::SplitSize,
         .kind = Kind::Wide,
         .reset = [](S& s) { s.createProfile.segmentSize = ~0ull; }},
        {.id = QzOd::AddFlags,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // The value is worked out by the profile at each call. With neither a set
                 // function nor a status, the id is read-only: setInt32 and setStatus both answer
                 // NotHandled.
                 v = s.createProfile.getAddFileFlags();
                 return 0u;
             },
         .noStatus = true},

        // The create profile's objects.
        {.id = QzOd::CompressProfileInUse,
         .kind = Kind::Object,
         .object = QzOptionObject::CompressProfile,
         .reset = [](S& s) { s.createProfile.compressProfile = s.defaultProfile; },
         .getObject = [](S& s) -> void* { return s.createProfile.compressProfile.get(); },
         .setObject =
             [](S& s, void* o) {
                 // A null profile is refused and the current one stays. Returning false keeps
                 // modified unchanged, although setObject still answers 0.
                 if (!o) return false;
                 s.createProfile.compressProfile = borrowed<QzCompressProfile>(o);
                 return true;
             }},
        {.id = QzOd::TextFilter,
         .kind = Kind::Object,
         .object = QzOptionObject::ItemFilter,
         .reset =
             [](S& s) {
                 // The lookup finds the filter by name and kind in the store's own list, so the
                 // list must be filled first. With no such entry the profile ends up without a
                 // filter, hence the test before the reset.
                 s.createProfile.asciiFilter = s.findFilter(L"{1508-ascii}", QzFilterKind::Text);
                 // This resets the object that the list record refers to, not a copy, so the
                 // change shows wherever that filter is used.
                 if (s.createProfile.asciiFilter) s.createProfile.asciiFilter->reset();
             },
         .getObject = [](S& s) -> void* { return s.createProfile.asciiFilter.get(); },
         .setObject =
             [](S& s, void* o) {
                 // Null is accepted and leaves the profile without a filter, unlike the
                 // compression profile above.
                 s.createProfile.asciiFilter = borrowed<QzItemFilter>(o);
                 return true;
             }},
        {.id = QzOd::BinaryFilter,
         .kind = Kind::Object,
         .object = QzOptionObject::ItemFilter,
         .reset =
             [](S& s) {
                 // This pairs the binary name with the binary kind; findFilter needs both to
                 // match, so a text filter of the same name would not be taken.
                 s.createProfile.binaryFilter =
                     s.findFilter(L"{1510-binary}", QzFilterKind::Binary);
                 // Choosing the filter again is not enough for a reset, because its contents may
                 // have been edited; they are restored as well.
                 if (s.createProfile.binaryFilter) s.createProfile.binaryFilter->reset();
             },
         .getObject = [](S& s) -> void* { return s.createProfile.binaryFilter.get(); },
         .setObject =
             [](S& s, void* o) {
                 s.createProfile.binaryFilter = borrowed<QzItemFilter>(o);
                 return true;
             }},
        {.id = QzOd::CreateFilter,
         .kind = Kind::Object,
         .object = QzOptionObject::ItemFilter,
         .reset =
             [](S& s) {
                 // Only the choice of filter goes back to the standard one. Unlike the text and
                 // binary rows, this leaves the filter's contents as they are.
                 s.createProfile.selectFilter = s.findFilter(L"{1504-standard}", QzFilterKind::Add);
             },
         .getObject = [](S& s) -> void* { return s.createProfile.selectFilter.get(); },
         .setObject =
             [](S& s, void* o) {
                 // Null clears the selection and still counts as a change.
                 s.createProfile.selectFilter = borrowed<QzItemFilter>(o);
                 return true;
             }},
        {.id = QzOd::AddFileFilter,
         .kind = Kind::Object,
         .object = QzOptionObject::ItemFilter,
         .getObject = [](S& s) -> void* { return s.createProfile.getAddFileFilter(); },
         .noStatus = true},

        // The X.509 encryption profile.
        {.id = QzOd::CryptAlg,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // The status says nothing about the algorithm being the default; it reports the
                 // KeepEncryption mark alone.
                 v = s.encryptProfile.algorithm;
                 return markOf(s, CF::KeepEncryption);
             },
         .set = [](S& s, uint32_t v) { s.encryptProfile.algorithm = v; },
         .reset = [](S& s) { s.encryptProfile.resetEncryption(s.optionType); },
         .markWord = createFlags,
         .markBit = CF::KeepEncryption},
        {.id = QzOd::KeyLength,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // The key length has no reset and no mark of its own. A default status passed to
                 // setStatus leaves the number alone, and status 0x1 does not set KeepEncryption
                 // from here.
                 v = s.encryptProfile.keyLength;
                 return markOf(s, CF::KeepEncryption);
             },
         .set = [](S& s, uint32_t v) { s.encryptProfile.keyLength = v; }},
        {.id = QzOd::CryptOptions,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // This is the whole word whose single bits the PassphraseSwitch, CertSwitch,
                 // SmartCard and CryptOptionsBit14 rows expose. Writing it through this id
                 // replaces all of them at once.
                 v = s.encryptProfile.options;
                 return markOf(s, CF::KeepEncryption);
             },
         .set = [](S& s, uint32_t v) { s.encryptProfile.options = v; },
         .reset =
             [](S& s) {
                 // The reset only adds these two bits, whose own rows default to 1. Every other
                 // bit stays, so this does not restore the word as a whole.
                 s.encryptProfile.options |= QzEncryptOption::SmartCard | QzEncryptOption::Bit14;
             }},
        {.id = QzOd::PassphraseSwitch,
         .kind = Kind::Flag,
         .word = encryptOptions,
         .bit = QzEncryptOption::Passphrase,
         .defaultCLI = 1,
         .defaultGUI = 1},
        {.id = QzOd::CertSwitch,
         .kind = Kind::Flag,
         .word = encryptOptions,
         .bit = QzEncryptOption::Certificate,
         .defaultGUI = 1,
         .flagStatus = FlagStatus::MarkOnly},
        {.id = QzOd::SmartCard,
         .kind = Kind::Flag,
         .word = encryptOptions,
         .bit = QzEncryptOption::SmartCard,
         .defaultCLI = 1,
         .defaultGUI = 1},
        {.id = QzOd::CryptOptionsBit14,
         .kind = Kind::Flag,
         .word = encryptOptions,
         .bit = QzEncryptOption::Bit14,
         .defaultCLI = 1,
         .defaultGUI = 1},
        {.id = QzOd::StrictEncrypt,
         .kind = Kind::Flag,
         .word = encryptFlags,
         .bit = QzProfileFlag::Strict},
        {.id = QzOd::CrlEncrypt,
         .kind = Kind::Flag,
         .word = encryptFlags,
         .bit = QzProfileFlag::Crl},
        {.id = QzOd::StrictFlagsEncrypt,
         .kind = Kind::Number,
         .word = [](S& s) -> uint32_t& { return s.encryptProfile.strictFlags; },
         .defaultCLI = 0xFF,
         .defaultGUI = 0xFF},
        {.id = QzOd::CrlFlags,
         .kind = Kind::Number,
         .word = [](S& s) -> uint32_t& { return s.encryptProfile.crlFlags; },
         .defaultCLI = 2,
         .defaultGUI = 2},
        {.id = QzOd::PassphraseRules,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // The status is 0 in either case, so a caller cannot tell from it whether the
                 // rule has its default, which is true.
                 v = s.encryptProfile.enforcePassword ? 1 : 0;
                 return 0u;
             },
         .set = [](S& s, uint32_t v) { s.encryptProfile.enforcePassword = v != 0; },
         .reset = [](S& s) { s.encryptProfile.enforcePassword = true; }},
        {.id = QzOd::PassphraseMinimum,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // The default 8 appears in the status test, as the substitute for zero and in the
                 // reset. The three must stay equal, or a reset value would no longer report
                 // itself as default.
                 v = s.encryptProfile.minPasswordLength;
                 return v == 8 ? kDefault : 0u;
             },
         .set = [](S& s,
                   uint32_t v) { s.encryptProfile.minPasswordLength = clampPasswordLength(v, 8); },
         .reset = [](S& s) { s.encryptProfile.minPasswordLength = 8; }},
        {.id = QzOd::PassphraseMaximum,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // The same holds for 250 here. Setting 0 gives 250 and the default status, while
                 // 400 is capped to 260 and reports 0.
                 v = s.encryptProfile.maxPasswordLength;
                 return v == 250 ? kDefault : 0u;
             },
         .set =
             [](S& s, uint32_t v) {
                 s.encryptProfile.maxPasswordLength = clampPasswordLength(v, 250);
             },
         .reset = [](S& s) { s.encryptProfile.maxPasswordLength = 250; }},
        {.id = QzOd::MinUpperCase,
         .kind = Kind::Number,
         .word = [](S& s) -> uint32_t& { return s.encryptProfile.minUpperCase; }},
        {.id = QzOd::MinLowerCase,
         .kind = Kind::Number,
         .word = [](S& s) -> uint32_t& { return s.encryptProfile.minLowerCase; }},
        {.id = QzOd::MinDigits,
         .kind = Kind::Number,
         .word = [](S& s) -> uint32_t& { return s.encryptProfile.minDigits; }},
        {.id = QzOd::MinSymbols,
         .kind = Kind::Number,
         .word = [](S& s) -> uint32_t& { return s.encryptProfile.minSymbols; }},
        {.id = QzOd::UpperCaseRule,
         .kind = Kind::Number,
         .word = [](S& s) -> uint32_t& { return s.encryptProfile.upperCaseOptions; }},
        {.id = QzOd::LowerCaseRule,
         .kind = Kind::Number,
         .word = [](S& s) -> uint32_t& { return s.encryptProfile.lowerCaseOptions; }},
        {.id = QzOd::DigitRule,
         .kind = Kind::Number,
         .word = [](S& s) -> uint32_t& { return s.encryptProfile.digitOptions; }},
        {.id = QzOd::SymbolRule,
         .kind = Kind::Number,
         .word = [](S& s) -> uint32_t& { return s.encryptProfile.symbolOptions; }},
        {.id = QzOd::MaxRepeat,
         .kind = Kind::Number,
         .word = [](S& s) -> uint32_t& { return s.encryptProfile.maxRepeat; }},
        {.id = QzOd::Recipient,
         .kind = Kind::Object,
         .object = QzOptionObject::Certificate,
         .reset = [](S& s) { s.encryptProfile.setRecipient(s.certificates.get(), nullptr); },
         .getObject = [](S& s) -> void* {
             // The certificate is looked up with the store's certificate source, which may be null
             // because the constructor accepts none. A null result becomes the default status
             // through absent.
             return s.encryptProfile.getRecipient(s.certificates.get());
         },
         .absent = kDefault,
         .setObject =
             [](S& s, void* o) {
                 // A null certificate makes the same call as the row's reset, so passing null is a
                 // way to go back to no recipient.
                 s.encryptProfile.setRecipient(s.certificates.get(), borrowed<QzCertificate>(o));
                 return true;
             }},
        {.id = QzOd::Passphrase,
         .kind = Kind::Object,
         .object = QzOptionObject::Passphrase,
         .reset = [](S& s) { s.encryptProfile.setPassphrase(nullptr, 0); },
         .getObject = [](S& s) -> void* {
             // The passphrase is written to the store's passphraseOut buffer and the caller gets
             // that buffer's address. It holds only until the next getObject call, for whatever
             // id, because that call releases the buffer first.
             s.encryptProfile.getPassphrase(s.passphraseOut);
             // An empty buffer is reported as no object at all, so the caller sees null and the
             // default status.
             return s.passphraseOut.getSize() ? &s.passphraseOut : nullptr;
         },
         .absent = kDefault,
         .setObject =
             [](S& s, void* o) {
                 // Null is turned into a null pointer with length 0, the same arguments as the
                 // reset uses.
                 auto* bytes = borrowed<QzBuffer>(o);
                 s.encryptProfile.setPassphrase(bytes ? bytes->getData() : nullptr,
                                                bytes ? bytes->getSize() : 0);
                 return true;
             }},
        {.id = QzOd::KeyPassphrase,
         .kind = Kind::Object,
         .object = QzOptionObject::Passphrase,
         .reset = [](S& s) { s.encryptProfile.setKeyPassphrase(nullptr, 0); },
         .getObject = [](S& s) -> void* {
             // The key passphrase shares the one output buffer with the passphrase above. A caller
             // who needs both must copy the first before asking for the second.
             s.encryptProfile.getKeyPassphrase(s.passphraseOut);
             return s.passphraseOut.getSize() ? &s.passphraseOut : nullptr;
         },
         .absent = kDefault,
         .setObject =
             [](S& s, void* o) {
                 // The caller's buffer is read here and must hold the raw bytes; the size passed
                 // on is the buffer's getSize().
                 auto* bytes = borrowed<QzBuffer>(o);
                 s.encryptProfile.setKeyPassphrase(bytes ? bytes->getData() : nullptr,
                                                   bytes ? bytes->getSize() : 0);
                 return true;
             }},
        {.id = QzOd::EncryptIssuerFilter,
         .kind = Kind::Text,
         .text = [](S& s) -> QzString& { return s.encryptProfile.personalFilterIssuer; }},
        {.id = QzOd::EncryptSubjectFilter,
         .kind = Kind::Text,
         .text = [](S& s) -> QzString& { return s.encryptProfile.personalFilterSubject; }},

        // The OpenPGP encryption profile.
        {.id = QzOd::CryptAlgPGP,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // This reports the same KeepEncryption mark as the X.509 row, so marking either
                 // one marks both profiles.
                 v = s.encryptProfilePGP.algorithm;
                 return markOf(s, CF::KeepEncryption);
             },
         // OpenPGP has no traditional encryption.
         .set = [](S& s,
                   uint32_t v) { s.encryptProfilePGP.algorithm = v == kTraditional ? kAes256 : v; },
         .reset = [](S& s) { s.encryptProfilePGP.resetEncryption(s.optionType); },
         .markWord = createFlags,
         .markBit = CF::KeepEncryption},
        {.id = QzOd::KeyLengthPGP,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // As with the X.509 key length, the status is the shared mark and there is
                 // nothing to reset.
                 v = s.encryptProfilePGP.keyLength;
                 return markOf(s, CF::KeepEncryption);
             },
         .set = [](S& s, uint32_t v) { s.encryptProfilePGP.keyLength = v; }},
        {.id = QzOd::CryptOptionsPGP,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // The setter keeps the low eight bits only, so 0x1234 is stored as 0x34. The
                 // reset cuts to the same eight bits and does not clear them.
                 v = s.encryptProfilePGP.options;
                 return markOf(s, CF::KeepEncryption);
             },
         .set = [](S& s, uint32_t v) { s.encryptProfilePGP.options = v & 0xFF; },
         .reset = [](S& s) { s.encryptProfilePGP.options &= 0xFF; }},
        {.id = QzOd::PassphraseSwitchPGP,
         .kind = Kind::Flag,
         .word = [](S& s) -> uint32_t& { return s.encryptProfilePGP.options; },
         .bit = QzEncryptOption::Passphrase,
         .defaultCLI = 1,
         .defaultGUI = 1},
        {.id = QzOd::CertSwitchPGP,
         .kind = Kind::Flag,
         .word = [](S& s) -> uint32_t& { return s.encryptProfilePGP.options; },
         .bit = QzEncryptOption::Certificate,
         .defaultGUI = 1,
         .flagStatus = FlagStatus::MarkOnly},
        {.id = QzOd::RecipientPGP,
         .kind = Kind::Object,
         .object = QzOptionObject::Certificate,
         .reset = [](S& s) { s.encryptProfilePGP.setRecipient(s.certificates.get(), nullptr); },
         .getObject = [](S& s) -> void* {
             // The OpenPGP recipient is kept apart from the X.509 one, but both lookups go through
             // the same certificate source.
             return s.encryptProfilePGP.getRecipient(s.certificates.get());
         },
         .absent = kDefault,
         .setObject =
             [](S& s, void* o) {
                 // Setting this leaves the X.509 recipient as it is.
                 s.encryptProfilePGP.setRecipient(s.certificates.get(), borrowed<QzCertificate>(o));
                 return true;
             }},

        // The signing profiles.
        {.id = QzOd::SignMethods,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // The status joins two facts. With methods 6 and KeepSigning set it is 0x11; with
                 // another value and the mark set it is 0x1; with 6 and no mark it is 0x10.
                 v = s.signProfile.methods;
                 return (v == 6 ? kDefault : 0u) | markOf(s, CF::KeepSigning);
             },
         .set = [](S& s, uint32_t v) { s.signProfile.methods = v; },
         .reset = [](S& s) { s.signProfile.methods = 6; },
         .markWord = createFlags,
         .markBit = CF::KeepSigning},
        {.id = QzOd::SignHash,
         .kind = Kind::Number,
         .word = [](S& s) -> uint32_t& { return s.signProfile.hashAlgorithm; },
         .defaultCLI = QzSignHash::SHA256,
         .defaultGUI = QzSignHash::SHA256},
        {.id = QzOd::SignCertificate,
         .kind = Kind::Object,
         .object = QzOptionObject::Certificate,
         .reset = [](S& s) { s.signProfile.setCertificate(s.certificates.get(), nullptr); },
         .getObject = [](S& s) -> void* {
             // With no signing certificate the caller gets null and the default status. That does
             // not depend on the KeepSigning mark, which this row does not report.
             return s.signProfile.getCertificate(s.certificates.get());
         },
         .absent = kDefault,
         .setObject =
             [](S& s, void* o) {
                 // Choosing a certificate does not switch signing on; KeepSigning or the Sign flag
                 // of initOptions does that.
                 s.signProfile.setCertificate(s.certificates.get(), borrowed<QzCertificate>(o));
                 return true;
             }},
        {.id = QzOd::StrictSign,
         .kind = Kind::Flag,
         .word = signFlags,
         .bit = QzProfileFlag::Strict},
        {.id = QzOd::CrlSign, .kind = Kind::Flag, .word = signFlags, .bit = QzProfileFlag::Crl},
        {.id = QzOd::StrictFlagsSign,
         .kind = Kind::Number,
         .word = [](S& s) -> uint32_t& { return s.signProfile.strictFlags; },
         .defaultCLI = 0xFF,
         .defaultGUI = 0xFF},
        {.id = QzOd::TimestampUrl,
         .kind = Kind::Text,
         .text = [](S& s) -> QzString& { return s.signProfile.timestampURL; }},
        {.id = QzOd::SignIssuerFilter,
         .kind = Kind::Text,
         .text = [](S& s) -> QzString& { return s.signProfile.personalFilterIssuer; }},
        {.id = QzOd::SignSubjectFilter,
         .kind = Kind::Text,
         .text = [](S& s) -> QzString& { return s.signProfile.personalFilterSubject; }},
        {.id = QzOd::SignHashPGP,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // SHA256 is the default hash, and the status adds the signing mark as for
                 // SignMethods. The X.509 SignHash row is a plain number and reports only whether
                 // it has the default.
                 v = s.signProfilePGP.hashAlgorithm;
                 return (v == QzSignHash::SHA256 ? kDefault : 0u) | markOf(s, CF::KeepSigning);
             },
         .set = [](S& s, uint32_t v) { s.signProfilePGP.hashAlgorithm = v; },
         .reset = [](S& s) { s.signProfilePGP.hashAlgorithm = QzSignHash::SHA256; },
         .markWord = createFlags,
         .markBit = CF::KeepSigning},
        {.id = QzOd::SignCertificatePGP,
         .kind = Kind::Object,
         .object = QzOptionObject::Certificate,
         .reset = [](S& s) { s.signProfilePGP.setCertificate(s.certificates.get(), nullptr); },
         .getObject = [](S& s) -> void* {
             // initOptions reads this certificate as the key for signing an OpenPGP message.
             return s.signProfilePGP.getCertificate(s.certificates.get());
         },
         .absent = kDefault,
         .setObject =
             [](S& s, void* o) {
                 // Null removes the key; a marked OpenPGP operation then adds no signature.
                 s.signProfilePGP.setCertificate(s.certificates.get(), borrowed<QzCertificate>(o));
                 return true;
             }},

        // The extract profile.
        {.id = QzOd::KeepPaths,
         .kind = Kind::Flag,
         .word = extractFlags,
         .bit = XF::KeepPaths,
         .defaultCLI = 1,
         .defaultGUI = 1},
        {.id = QzOd::ExtractBit3, .kind = Kind::Flag, .word = extractFlags, .bit = XF::Bit3},
        {.id = QzOd::Crl, .kind = Kind::Flag, .word = extractFlags, .bit = XF::Crl},
        {.id = QzOd::Authenticate,
         .kind = Kind::Flag,
         .word = extractFlags,
         .bit = XF::Authenticate,
         .flagStatus = FlagStatus::MarkOnly,
         .markWord = extractFlags,
         .markBit = XF::Authenticate,
         .markOnly = true},
        {.id = QzOd::UsePGPName,
         .kind = Kind::Flag,
         .word = extractFlags,
         .bit = XF::UsePGPName,
         .flagStatus = FlagStatus::MarkOnly,
         .noStatus = true},
        {.id = QzOd::NoExtendedPGP,
         .kind = Kind::Flag,
         .word = [](S& s) -> uint32_t& { return s.extractProfile.extendedAttributes; },
         .bit = 0x1,
         .defaultCLI = 1,
         .defaultGUI = 1},
        {.id = QzOd::LowerCase,
         .kind = Kind::Other,
         .get = [](S& s,
                   uint32_t& v) { return caseStatus(s.extractProfile.flags, XF::LowerCase, v); },
         .set =
             [](S& s, uint32_t v) {
                 // A non-zero value also clears UpperCase, so reading that id afterwards gives 0
                 // and the default status.
                 setCaseBits(s.extractProfile.flags, XF::LowerCase, XF::UpperCase, v);
             },
         .reset =
             [](S& s) { s.extractProfile.flags &= ~(XF::LowerCase | XF::CaseWhenUncapitalised); }},
        {.id = QzOd::UpperCase,
         .kind = Kind::Other,
         .get = [](S& s,
                   uint32_t& v) { return caseStatus(s.extractProfile.flags, XF::UpperCase, v); },
         .set =
             [](S& s, uint32_t v) {
                 // This is the mirror of LowerCase, with the two bits swapped in the call.
                 setCaseBits(s.extractProfile.flags, XF::UpperCase, XF::LowerCase, v);
             },
         .reset =
             [](S& s) { s.extractProfile.flags &= ~(XF::UpperCase | XF::CaseWhenUncapitalised); }},
        {.id = QzOd::StoreIds,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // User and group ownership are packed as 1 and 2 for the caller, so 3 stands for
                 // both. The default is neither.
                 uint32_t const f = s.extractProfile.flags;
                 v = (f & XF::RestoreUser ? 1u : 0u) | (f & XF::RestoreGroup ? 2u : 0u);
                 return f & (XF::RestoreUser | XF::RestoreGroup) ? 0u : kDefault;
             },
         .set =
             [](S& s, uint32_t v) {
                 // The two bits are cleared first and then rebuilt from the value, so passing 2
                 // switches the user part off as well as the group part on.
                 uint32_t& f = s.extractProfile.flags;
                 f = (f & ~(XF::RestoreUser | XF::RestoreGroup)) | (v & 1 ? XF::RestoreUser : 0u) |
                     (v & 2 ? XF::RestoreGroup : 0u);
             },
         .reset = [](S& s) { s.extractProfile.flags &= ~(XF::RestoreUser | XF::RestoreGroup); }},
        {.id = QzOd::ExtractMode, .kind = Kind::Number, .field = "mode", .extract = true},
        {.id = QzOd::Permissions, .kind = Kind::Number, .field = "attribute_add", .extract = true},
        {.id = QzOd::ExtractMask, .kind = Kind::Number, .field = "attribute_mask", .extract = true},
        {.id = QzOd::ExtractEOL, .kind = Kind::Number, .field = "eol", .extract = true},
        {.id = QzOd::ExtractOverwrite, .kind = Kind::Number, .field = "overwrite", .extract = true},
        {.id = QzOd::AltStreamExtract,
         .kind = Kind::Number,
         .field = "alt_stream",
         .extract = true},
        {.id = QzOd::Dates,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // The default 7 is repeated in the reset. The setter narrows to 16 bits, so only
                 // the low half of the number passed is kept.
                 v = s.extractProfile.timeMask;
                 return v == 7 ? kDefault : 0u;
             },
         .set = [](S& s, uint32_t v) { s.extractProfile.timeMask = static_cast<uint16_t>(v); },
         .reset = [](S& s) { s.extractProfile.timeMask = 7; }},
        {.id = QzOd::ExtractFlags,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // Like AddFlags, this is computed from the extract profile on demand and cannot
                 // be set through its id.
                 v = s.extractProfile.getExtractFileFlags();
                 return 0u;
             },
         .noStatus = true},
        {.id = QzOd::ExtractFilter,
         .kind = Kind::Object,
         .object = QzOptionObject::ItemFilter,
         .reset =
             [](S& s) {
                 // Only the command-line type starts with the named filter. All other types start
                 // with none, and so does the command line when the list has no such entry.
                 s.extractProfile.selectFilter =
                     s.optionType != Qz_OPTION_CLI
                         ? QzPtr<QzItemFilter>()
                         : s.findFilter(L"{1506-advanced}", QzFilterKind::Extract);
             },
         .getObject = [](S& s) -> void* { return s.extractProfile.selectFilter.get(); },
         .setObject =
             [](S& s, void* o) {
                 // Any filter may be set here whatever the option type; the distinction by type
                 // applies to the reset alone.
                 s.extractProfile.selectFilter = borrowed<QzItemFilter>(o);
                 return true;
             }},
        {.id = QzOd::ExtractFileFilter,
         .kind = Kind::Object,
         .object = QzOptionObject::ItemFilter,
         .getObject = [](S& s) -> void* { return s.extractProfile.getExtractFileFilter(); },
         .noStatus = true},

        // The store's own settings. The FIPS 140 setting answers under two ids;
        // its setStatus is the store's own.
        {.id = QzOd::Fips,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // Both FIPS ids read and write the one fips140 member, so a change through either
                 // shows in the other.
                 v = s.fips140;
                 return v == 0 ? kDefault : 0u;
             },
         .set =
             [](S& s, uint32_t v) {
                 // Only the value 1 calls enableFIPS. Another non-zero value is stored and no
                 // longer reads as default, but setSessionFlags acts on 1 alone.
                 if (v == 1) s.enableFIPS();
                 s.fips140 = static_cast<uint16_t>(v);
             }},
        {.id = QzOd::Fips140,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 v = s.fips140;
                 return v == 0 ? kDefault : 0u;
             },
         .set =
             [](S& s, uint32_t v) {
                 // This must stay the same as the setter of the Fips row, since callers may use
                 // either id for the one setting.
                 if (v == 1) s.enableFIPS();
                 s.fips140 = static_cast<uint16_t>(v);
             }},
        {.id = QzOd::FipsEncryptOk,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // The check runs at each query against the current encryption settings. The value
                 // and the status give the same answer, and nothing is stored.
                 bool const ok = s.verifyEncryptFIPS();
                 v = ok ? 1 : 0;
                 return ok ? kOn : 0u;
             },
         .noStatus = true},
        {.id = QzOd::FipsSignOk,
         .kind = Kind::Other,
         .get =
             [](S& s, uint32_t& v) {
                 // The signing settings are checked in the same way; a failure gives 0 with status
                 // 0, not an error.
                 bool const ok = s.verifySignatureFIPS();
                 v = ok ? 1 : 0;
                 return ok ? kOn : 0u;
             },
         .noStatus = true},
        {.id = QzOd::GroupFile,
         .kind = Kind::Text,
         .text = [](S& s) -> QzString& { return s.groupFile; }},
        {.id = QzOd::CertConfig,
         .kind = Kind::Object,
         .object = QzOptionObject::CertConfig,
         .getObject = [](S& s) -> void* { return s.certConfig.get(); },
         .noStatus = true},
        {.id = QzOd::Session,
         .kind = Kind::Object,
         .object = QzOptionObject::Session,
         .setObject =
             [](S& s, void* o) {
                 // Null is refused because the store needs a session: create throws without one,
                 // and so does setSessionFlags.
                 if (!o) return false;
                 s.session = borrowed<QzSession>(o);
                 return true;
             },
         .noStatus = true},
};

// Every accessor by id starts here. The search is linear over the table, and an unknown id gives
// null, which the callers turn into NotHandled so that it can be told from a handled id with
// status 0.
CommonOptionData::Row const* CommonOptionData::findRow(unsigned int id) {
    for (Row const& row : kRows)
        if (row.id == id) return &row;
    return nullptr;
}

// ---- creation ---------------------------------------------------------------

QzPtr<CommonOptionData> CommonOptionData::create(Qz_OPTION_TYPE type, QzSession* session,
                                                 QzProfileCertificates* certificates) {
    // Only the session is required. The certificate source may be null, and getInterface tests it
    // before use.
    if (!session) throw QzException(QzErr::InvalidArgument);
    return QzPtr<CommonOptionData>(new CommonOptionData(type, session, certificates));
}

CommonOptionData::CommonOptionData(Qz_OPTION_TYPE type, QzSession* s, QzProfileCertificates* c)
    : createProfile(type), extractProfile(type), session(s), certificates(c), optionType(type) {
    // The reset belongs in the body, where all members exist: it reads optionType, fills the lists
    // and passes this on to the profiles.
    reset();
}

// The lists are emptied by hand so that their records go while the store's other members still
// exist, whatever order those are declared in.
CommonOptionData::~CommonOptionData() {
    filters.clear();
    profiles.clear();
}

void* CommonOptionData::getInterface(unsigned int id) {
    // The store answers for its own interfaces first. Everything below is passed on to a part it
    // holds, which is how one pointer gives access to the whole set of options.
    if (void* own = qzAnswer<
            QzPart<QzCommonOptionData, QzIid::CommonOptionData, QzIid::CommonOptionDataClass>>(this,
                                                                                               id))
        return own;
    switch (id) {
        case QzIid::SfxOptionData:
        case QzIid::SfxOptions:
        case QzIid::ZipSfxOptions:
            // An id listed here belongs to its part alone. If the part is missing the answer is
            // null, and the session is not asked instead.
            return sfxOptions ? sfxOptions->getInterface(id) : nullptr;
        case QzIid::CertConfig:
            return certConfig ? certConfig->getInterface(id) : nullptr;
        case QzIid::CompressProfile:
            return defaultProfile ? defaultProfile->getInterface(id) : nullptr;
        case QzIid::CertificateSearch:
            return certificates ? certificates->getInterface(id) : nullptr;
        default:
            // All ids not named above go to the session.
            return session ? session->getInterface(id) : nullptr;
    }
}

// ---- numbers ----------------------------------------------------------------

unsigned int CommonOptionData::getInt32(unsigned int id, uint32_t* value) {
    // A row's own get function wins over its kind, then Flag and Number rows are worked out here.
    // Text, Object and Wide ids exist in the table but have no 32-bit form, so they end as
    // NotHandled with the caller's value untouched.
    Row const* row = findRow(id);
    if (!row) return QzOptionStatus::NotHandled;
    // Every type except Qz_OPTION_CLI uses the GUI defaults.
    bool const gui = optionType != Qz_OPTION_CLI;
    uint32_t const byDefault = gui ? row->defaultGUI : row->defaultCLI;
    uint32_t v = 0;
    unsigned int status = 0;
    if (row->get) {
        status = row->get(*this, v);
    } else if (row->kind == Kind::Flag) {
        // Conversion to bool tests the masked bit for non-zero, so bits high in the word count as
        // well; the value handed out is always 0 or 1.
        bool const on = row->word(*this) & row->bit;
        v = on ? 1 : 0;
        switch (row->flagStatus) {
            case FlagStatus::MarkOnly:
                status = on ? kOn : 0u;
                break;
            case FlagStatus::Inverse:
                status = on ? 0u : kDefault;
                break;
            case FlagStatus::Standard:
                // Recurse shows the cases. Its GUI default is 1, so when set it gives 0x11 and
                // when clear 0. Its command-line default is 0, so when set it gives 0x1 and when
                // clear 0x10.
                status = (on ? kOn : 0u) | (on == (byDefault != 0) ? kDefault : 0u);
                break;
        }
    } else if (row->kind == Kind::Number) {
        uint32_t own = 0, keep = 0;
        v = row->number(*this, own, gui, keep);
        // A number never reports 0x1; the status only tells whether it equals the default for this
        // option type.
        status = v == own ? kDefault : 0u;
    } else {
        return QzOptionStatus::NotHandled;
    }
    // The value pointer may be null when a caller wants only the status.
    if (value) *value = v;
    return status;
}

// This follows the same order as getInt32: the row's own set function, then Flag, then Number. It
// returns 0 on success, not the new status, so a caller who needs that must call getInt32.
unsigned int CommonOptionData::setInt32(unsigned int id, uint32_t value) {
    Row const* row = findRow(id);
    if (!row) return QzOptionStatus::NotHandled;
    if (row->set) {
        row->set(*this, value);
    } else if (row->kind == Kind::Flag) {
        setBit(row->word(*this), row->bit, value);
    } else if (row->kind == Kind::Number) {
        uint32_t own = 0, keep = 0;
        uint32_t& number = row->number(*this, own, optionType != Qz_OPTION_CLI, keep);
        // Bits outside keep are dropped silently, so a value may read back smaller than it was
        // passed.
        number = value & keep;
    } else {
        return QzOptionStatus::NotHandled;
    }
    // This is set even when the stored value is the same as before; unhandled ids have returned by
    // now and leave it alone.
    modified = true;
    return 0;
}

// The split size is the only Wide row and is read straight from the profile, where all bits set is
// the default. Any other id goes through getInt32 and is widened, so callers may use this method
// for every number.
unsigned int CommonOptionData::getInt64(unsigned int id, uint64_t* value) {
    if (Row const* row = findRow(id); row && row->kind == Kind::Wide) {
        if (value) *value = createProfile.segmentSize;
        return createProfile.segmentSize == ~0ull ? kDefault : 0u;
    }
    uint32_t narrow = 0;
    unsigned int status = getInt32(id, &narrow);
    // The output is left untouched for an unhandled id, as in getInt32.
    if (status & QzOptionStatus::NotHandled) return status;
    if (value) *value = narrow;
    return status;
}

// It sets the split size in full, and other ids through setInt32 with its masks and its modified
// mark.
unsigned int CommonOptionData::setInt64(unsigned int id, uint64_t value) {
    if (Row const* row = findRow(id); row && row->kind == Kind::Wide) {
        createProfile.segmentSize = value;
        modified = true;
        return 0;
    }
    // A value that does not fit is refused, not cut. Otherwise 0x100000000 would be stored as 0
    // and look like a success.
    if (value > 0xFFFFFFFFull) return QzOptionStatus::NotHandled;
    return setInt32(id, static_cast<uint32_t>(value));
}

// ---- texts and objects ------------------------------------------------------

unsigned int CommonOptionData::getString(unsigned int id, wchar_t const** text) {
    // The text handed out points into the store's own string, so a caller must copy it before that
    // option is set or reset.
    Row const* row = findRow(id);
    if (!row || row->kind != Kind::Text) return QzOptionStatus::NotHandled;
    QzString const& field = row->text(*this);
    // An empty string is given as null, together with the default status, so callers need not test
    // for both forms of "no text".
    if (text) *text = field.isEmpty() ? nullptr : field.c_str();
    return field.isEmpty() ? kDefault : 0u;
}

// Null and an empty text do the same: the field becomes empty and getString then reports the
// default.
unsigned int CommonOptionData::setString(unsigned int id, wchar_t const* text) {
    Row const* row = findRow(id);
    if (!row || row->kind != Kind::Text) return QzOptionStatus::NotHandled;
    row->text(*this) = text ? text : L"";
    modified = true;
    return 0;
}

// Callers ask this before casting the void* of getObject or supplying one to setObject. Unknown
// ids and ids of another kind give None.
QzOptionObject CommonOptionData::objectKind(unsigned int id) {
    Row const* row = findRow(id);
    return row && row->kind == Kind::Object ? row->object : QzOptionObject::None;
}

unsigned int CommonOptionData::getObject(unsigned int id, void** object) {
    // This comes before the lookup on purpose of effect: each call, even for an unknown id, drops
    // the passphrase bytes that an earlier call left in the buffer. A pointer to that buffer then
    // no longer has its contents.
    passphraseOut.release();
    Row const* row = findRow(id);
    // Testing the function, not the kind, also covers Object rows that can only be set, such as
    // Session.
    if (!row || !row->getObject) return QzOptionStatus::NotHandled;
    void* found = row->getObject(*this);
    if (object) *object = found;
    // Null alone does not mean NotHandled. The status tells them apart: a handled but missing
    // object gives the row's absent value.
    return found ? kOn : row->absent;
}

unsigned int CommonOptionData::setObject(unsigned int id, void* object) {
    Row const* row = findRow(id);
    if (!row || !row->setObject) return QzOptionStatus::NotHandled;
    // A row may refuse the object, in which case nothing changes and modified stays as it was. The
    // caller still gets 0, which here means only that the id was handled.
    if (row->setObject(*this, object)) modified = true;
    return 0;
}

// ---- status -----------------------------------------------------------------

void CommonOptionData::resetField(Row const& row) {
    // The row's own reset goes first, then the kind decides. Callers set modified themselves,
    // since this method does not.
    bool const gui = optionType != Qz_OPTION_CLI;
    uint32_t const byDefault = gui ? row.defaultGUI : row.defaultCLI;
    if (row.reset) {
        row.reset(*this);
    } else if (row.kind == Kind::Flag) {
        // This writes the bit directly and skips any set function of the row, so side effects of a
        // set do not happen on a reset.
        setBit(row.word(*this), row.bit, byDefault);
    } else if (row.kind == Kind::Number) {
        uint32_t own = 0, keep = 0;
        uint32_t& number = row.number(*this, own, gui, keep);
        // The default is stored as it stands, without the keep mask, so that getInt32 afterwards
        // finds it equal and reports 0x10.
        number = own;
    } else if (row.kind == Kind::Text) {
        row.text(*this).truncate(0);
    }
}

unsigned int CommonOptionData::setStatus(unsigned int id, unsigned int status, unsigned int flags) {
    // Status and flags are requests here, unlike the status that the getters return. The status
    // bits reset or mark a row, and flag 0x1 removes its mark.
    Row const* row = findRow(id);
    if (!row || row->noStatus) return QzOptionStatus::NotHandled;
    // A call that carries none of these bits is handled and returns 0, but does not count as a
    // change.
    bool const touched = (status & (kOn | kDefault)) || (flags & 1);
    // The FIPS rows have no mark and no reset function, so the general steps below would do
    // nothing for them.
    if (id == QzOd::Fips || id == QzOd::Fips140) {
        // The default status is tested first and so outranks status 0x1 when both are passed.
        if (status & kDefault) {
            fips140 = 0;
        } else if (status & kOn) {
            fips140 = 1;
            enableFIPS();
        }
        if (flags & 1) fips140 = 1;
        if (touched) modified = true;
        return 0;
    }
    // A mark: flags bit 0x1 clears it, status 0x10 resets the value, status
    // 0x1 sets it, in that order.
    uint32_t* markWord = row->markWord ? &row->markWord(*this) : nullptr;
    // For CryptAlg with flag 0x1 and status 0x11, KeepEncryption is cleared, the encryption
    // settings are reset and KeepEncryption is set again. The mark ends up on because its set step
    // is the last.
    if (markWord && (flags & 1)) *markWord &= ~row->markBit;
    // For a markOnly row the bit is the setting itself, so the default status alone leaves it as
    // it is; flag 0x1 is the way to clear it.
    if ((status & kDefault) && !row->markOnly) resetField(*row);
    if (markWord && (status & kOn)) *markWord |= row->markBit;
    if (touched) modified = true;
    return 0;
}

// ---- filter list ------------------------------------------------------------

void CommonOptionData::addFilter(QzItemFilter* filter, unsigned int kind) {
    // The filter is wrapped in a record, because the list needs its kind beside it: lookups,
    // counts and indexes all work per kind. No test for duplicates is made, so adding a filter
    // twice lists it twice.
    if (!filter) throw QzException(QzErr::InvalidArgument);
    QzPtr<ItemFilterData> record = ItemFilterData::create(filter);
    // The kind must be set before the record enters the list, as every search compares it first.
    record->kind = kind;
    addItem(record.get());
}

// This overload takes a finished record, whose kind the caller has already set. The list stores a
// QzPtr built from the raw pointer.
void CommonOptionData::addItem(ItemFilterData* record) {
    if (!record) throw QzException(QzErr::InvalidArgument);
    filters.emplace_back(record);
}

// The kind must match as well as the name, so equal names in different kinds do not collide. The
// first match in list order wins, and no match gives an empty pointer, which callers must test.
QzPtr<QzItemFilter> CommonOptionData::findFilter(wchar_t const* name, unsigned int kind) {
    for (auto const& record : filters) {
        if (record->kind != kind) continue;
        if (QzString::compare(record->getFilter()->getName(), name) == 0)
            return QzPtr<QzItemFilter>(record->getFilter());
    }
    return {};
}

// The result is the upper limit for getFilter with the same kind: valid indexes run from 0 to this
// count minus 1.
unsigned int CommonOptionData::getFilterCount(unsigned int kind) const {
    return static_cast<unsigned int>(
        std::count_if(filters.begin(), filters.end(),
                      [kind](QzPtr<ItemFilterData> const& r) { return r->kind == kind; }));
}

QzPtr<QzItemFilter> CommonOptionData::getFilter(unsigned int index, unsigned int kind) const {
    for (auto const& record : filters) {
        if (record->kind != kind) continue;
        // The index counts only filters of the wanted kind. With index 1, the first match lowers
        // it to 0 and the second is returned. An index past the end falls through to an empty
        // pointer.
        if (index-- == 0) return QzPtr<QzItemFilter>(record->getFilter());
    }
    return {};
}

// The filter is matched by identity, not by name, and the kind must match too. One that is not
// listed is ignored without an error.
void CommonOptionData::removeFilter(QzItemFilter* filter, unsigned int kind) {
    if (!filter) throw QzException(QzErr::InvalidArgument);
    for (auto at = filters.begin(); at != filters.end(); ++at) {
        if ((*at)->kind != kind || (*at)->getFilter() != filter) continue;
        // The record leads to the XML element, so the element must be cleared before the record is
        // erased. A record may have no element.
        if (QzXMLElement* element = (*at)->getElement()) element->clear();
        filters.erase(at);
        // erase invalidates the iterator, so the loop must end here. If a filter is listed twice,
        // one call removes only the first entry.
        return;
    }
}

// ---- compression profiles ---------------------------------------------------

void CommonOptionData::addCompressProfile(QzCompressProfile* profile) {
    // Names are unique among profiles added here: a second one with a listed name is dropped
    // silently and the first stays. A caller who needs the listed one can fetch it with
    // findCompressProfile.
    if (!profile) throw QzException(QzErr::InvalidArgument);
    for (auto const& record : profiles) {
        // A record without a profile has no name to compare, so it stops the addition with an
        // exception; findCompressProfile skips such a record instead.
        if (!record->getProfile()) throw QzException(QzErr::MissingObject);
        if (QzString::compare(record->getProfile()->getName(), profile->getName()) == 0) return;
    }
    // The temporary QzPtr from create lives until the end of the full expression, so the raw
    // pointer stays valid while addItem stores it.
    addItem(CompressProfileData::create(profile).get());
}

// The name test is in addCompressProfile, not here, so a record passed in directly is added even
// when its name is already listed.
void CommonOptionData::addItem(CompressProfileData* record) {
    if (!record) throw QzException(QzErr::InvalidArgument);
    profiles.emplace_back(record);
}

// The first profile of that name is returned, or an empty pointer when there is none.
QzPtr<QzCompressProfile> CommonOptionData::findCompressProfile(wchar_t const* name) {
    for (auto const& record : profiles) {
        QzCompressProfile* profile = record->getProfile();
        if (profile && QzString::compare(profile->getName(), name) == 0)
            return QzPtr<QzCompressProfile>(profile);
    }
    return {};
}

QzPtr<QzCompressProfile> CommonOptionData::getCompressProfile(unsigned int index) const {
    // An index out of range throws here, whereas getFilter answers with an empty pointer. The
    // store has no count per kind for profiles, so the index is the plain position in the list.
    if (index >= profiles.size()) throw QzException(QzErr::InvalidArgument);
    return QzPtr<QzCompressProfile>(profiles[index]->getProfile());
}

// Removal works as for filters: by identity, first match only, the XML element first.
// defaultProfile is a separate pointer and is not changed.
void CommonOptionData::removeCompressProfile(QzCompressProfile* profile) {
    if (!profile) throw QzException(QzErr::InvalidArgument);
    for (auto at = profiles.begin(); at != profiles.end(); ++at) {
        if ((*at)->getProfile() != profile) continue;
        if (QzXMLElement* element = (*at)->getElement()) element->clear();
        profiles.erase(at);
        return;
    }
}

// ---- reset, clear, session flags ----------------------------------------------

void CommonOptionData::reset() {
    // The order below matters. The two lists are validated first, then the default profile is
    // looked up in one of them, and only then do the create and extract profiles get the store to
    // reset themselves from.
    fips140 = 0;
    validateFilters();
    validateCompressProfiles();
    validateEncryptProfiles(true, false);
    validateSignProfiles(true, false);
    // The pointer is empty when the list has no profile of this name. The CompressProfileInUse
    // reset copies it, so it must be set before that row is reset.
    defaultProfile = findCompressProfile(L"{1520-normal}");
    // The profile receives the whole store, so anything it may ask for, such as filters or the
    // default profile, has to be ready by now.
    createProfile.reset(this);
    extractProfile.reset(this);
    // On the first call, from the constructor, the object is created; later it is reset in place.
    // Interfaces handed out earlier by getInterface thus keep pointing to the object in use.
    if (sfxOptions)
        sfxOptions->reset();
    else
        sfxOptions =
            SfxOptionData::create(0x8000000u + (optionType == Qz_OPTION_GUI ? 1 : 0), optionType);
    // The same rule applies here, and the CertConfig row hands out this pointer too.
    if (certConfig)
        certConfig->reset();
    else
        certConfig = CertConfigData::create(optionType);
}

// This empties the lists and drops the modified mark but resets no option. defaultProfile and the
// filters chosen in the profiles stay set, so call reset for a full return to the defaults.
void CommonOptionData::clear() {
    modified = false;
    filters.clear();
    profiles.clear();
}

void CommonOptionData::setSessionFlags() {
    // The flags go to the session, so there must be one.
    if (!session) throw QzException(QzErr::MissingObject);
    // One profile that asks for revocation checks is enough, because the session has a single set
    // of flags for encrypting, signing and extracting.
    bool const revocation = (signProfile.flags & QzProfileFlag::Crl) ||
                            (extractProfile.flags & QzExtractFlag::Crl) ||
                            (encryptProfile.flags & QzProfileFlag::Crl);
    // The detail always comes from the encryption profile, even if only signing or extraction
    // asked. With the default crlFlags of 2, the call passes 2 as bits to set and 0x18 as bits to
    // clear; without revocation all of 0x1A is cleared.
    uint32_t const crl = encryptProfile.crlFlags;
    if (revocation)
        session->setFlags(crl & 0x1A, ~crl & 0x1A);
    else
        session->setFlags(0, 0x1A);
    // Any other value, including non-zero ones, leaves the session's FIPS flag as it is.
    if (fips140 == 1) {
        // OpenSSL's FIPS provider when there is one; without it (Debian
        // ships none) the library's own restriction to FIPS-approved
        // algorithms, which is no validated module.
        session->setFlags(QzSessionFlag::FIPS, 0);
        // Reading the flag back shows whether the session took it. Only if it did not does
        // qzSetFIPS step in.
        if (!(session->getFlags() & QzSessionFlag::FIPS)) qzSetFIPS();
    }
}

// ---- options of one operation -------------------------------------------------

void CommonOptionData::initOptions(QzArchiveOptions* archive, QzItemOptions* item,
                                   unsigned int flags) {
    QzProfileCertificates* search = certificates.get();
    // This is read once for the X.509 path below; the OpenPGP path does not use it.
    bool const cdEncryption = createProfile.flags & QzCreateFlag::CDEncrypt;
    if (!(flags & QzInitOptions::OpenPGP)) {
        bool encrypt = false;
        bool sign = false;
        // The marks on the create profile count only when something is being created. For other
        // operations, encryption and signing need their explicit flags.
        if (flags & QzInitOptions::Create) {
            // The create profile goes first, so the encryption and signing settings are applied on
            // top of its general ones.
            createProfile.initOptions(archive, item, flags);
            encrypt = createProfile.flags & QzCreateFlag::KeepEncryption;
            sign = createProfile.flags & QzCreateFlag::KeepSigning;
        }
        // An explicit request adds to the mark and cannot switch it off: a marked create encrypts
        // even without the Encrypt flag.
        encrypt = encrypt || (flags & QzInitOptions::Encrypt);
        sign = sign || (flags & QzInitOptions::Sign);
        if (encrypt) {
            encryptProfile.initOptions(search, archive, item, flags);
            auto* cd = qzQuery<QzArchiveOptionsCD>(archive);
            // Not every archive options object offers this interface, so a missing one simply
            // skips the central directory.
            if (cd && cdEncryption) {
                // Algorithms below 4 cannot serve the central directory, so its encryption is set
                // to none. For example, algorithm 1 gives the call 0, 0, 0, while 0x6610 takes the
                // other branch with its key length and options.
                if (encryptProfile.algorithm < 4) {
                    cd->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0), 0, 0);
                } else {
                    cd->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(encryptProfile.algorithm),
                                         encryptProfile.keyLength, encryptProfile.options);
                    // Method 8 is the fallback when no profile is set. The call below always
                    // passes 8 as the method and takes only the level and the options from the
                    // profile, so a profile with another method does not change the method used
                    // here.
                    QzCompressMethod method(static_cast<Qz_COMPRESS_METHOD>(8));
                    if (createProfile.compressProfile)
                        method = createProfile.compressProfile->getCompressMethod();
                    cd->setCompressMethodID(static_cast<Qz_COMPRESS_METHOD>(8), method.getLevel(),
                                            method.getOptions());
                }
            }
        }
        // Signing works on its own, so an operation may sign without encrypting.
        if (sign) signProfile.initOptions(search, archive, item, flags);
    } else {
        // An OpenPGP call may come with only an item or only an archive; each part is handled when
        // it is present.
        if (archive) {
            // Only the mark counts here. The Encrypt and Sign flags that the X.509 path accepts
            // are not consulted for the archive options.
            if (createProfile.flags & QzCreateFlag::KeepEncryption) {
                if (auto* cd = qzQuery<QzArchiveOptionsCD>(*archive))
                    cd->setEncryptMethod(
                        static_cast<Qz_ENCRYPT_METHOD>(encryptProfilePGP.algorithm),
                        encryptProfilePGP.keyLength, encryptProfilePGP.options);
            }
            // The list is emptied even when nothing will be signed; otherwise signers from an
            // earlier use of the same options object would remain, and a repeated call would add
            // the key twice.
            archive->clearSignatureList();
            if (createProfile.flags & QzCreateFlag::KeepSigning) {
                // Without a certificate no signature is added and no error is raised.
                if (QzCertificate* key = signProfilePGP.getCertificate(search))
                    archive->addSignature(
                        key, static_cast<unsigned short>(signProfilePGP.hashAlgorithm), nullptr, 0);
            }
            // The bit is added to the current flags, because setFlags takes the whole word and
            // would drop the others.
            if (createProfile.flags & QzCreateFlag::Armour)
                archive->setFlags(archive->getFlags() | 0x40);
        }
        // An item of an OpenPGP message takes the create profile's settings
        // (compression, content) as any item does; its encryption is the
        // message's, set on the archive options above, with the recipients
        // the password listener names.
        if (item && (flags & QzInitOptions::Create))
            createProfile.initOptions(nullptr, item, flags);
        else if (item)
            encryptProfilePGP.initOptions(search, nullptr, item, flags);
    }
    // Extraction applies to both paths and comes last, after whatever the branches have set on the
    // same objects.
    if (flags & QzInitOptions::Extract) extractProfile.initOptions(archive, item, flags);
}

// The default is 0, the same value that reset gives fips140, so a new store starts with the FIPS
// setting off.
uint16_t qzGetDefaultFIPS() noexcept {
    return 0;
}
