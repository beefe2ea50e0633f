// The common option store: ids to profile fields, the two lists, defaults.
#include "options/store/CommonOptionData.h"

#include <algorithm>

#include "archive/options/ItemFilter.h"
#include "crypto/CryptoProvider.h"
#include "foundation/QzCryptoAlg.h"
#include "foundation/object/QzException.h"

namespace {

// Which word a single-bit option lives in.
enum class Word { Create, Extract, EncryptOptions, EncryptFlags, SignFlags, PGPOptions,
                  CreateStream, ExtractAttributes };

// How a flag reports itself: Standard 0x1 when set, and 0x10 when it has
// its default; MarkOnly 0x1 when set, else 0; Inverse 0 when set, 0x10 when
// clear.
enum class FlagStatus { Standard, MarkOnly, Inverse };

struct FlagRow {
    unsigned int id;
    Word word;
    uint32_t bit;
    bool defaultCLI;
    bool defaultGUI;
    FlagStatus status = FlagStatus::Standard;
};

constexpr FlagRow kFlags[] = {
    {.id = QzOd::Compat204,
     .word = Word::Create,
     .bit = 0x1,
     .defaultCLI = false,
     .defaultGUI = false},
    {.id = QzOd::Recurse,
     .word = Word::Create,
     .bit = 0x2,
     .defaultCLI = false,
     .defaultGUI = true},
    {.id = QzOd::Recurse2,
     .word = Word::Create,
     .bit = 0x4,
     .defaultCLI = true,
     .defaultGUI = true},
    {.id = QzOd::Utf8, .word = Word::Create, .bit = 0x8, .defaultCLI = true, .defaultGUI = true},
    {.id = QzOd::NoExtended,
     .word = Word::Create,
     .bit = 0x10,
     .defaultCLI = true,
     .defaultGUI = true},
    {.id = QzOd::CDFirst,
     .word = Word::Create,
     .bit = 0x20,
     .defaultCLI = false,
     .defaultGUI = false},
    {.id = QzOd::CDEncrypt,
     .word = Word::Create,
     .bit = 0x40,
     .defaultCLI = false,
     .defaultGUI = false},
    {.id = QzOd::SpanForce,
     .word = Word::Create,
     .bit = 0x80,
     .defaultCLI = false,
     .defaultGUI = false},
    {.id = QzOd::Move,
     .word = Word::Create,
     .bit = 0x100,
     .defaultCLI = false,
     .defaultGUI = false},
    {.id = QzOd::CreateBit9,
     .word = Word::Create,
     .bit = 0x200,
     .defaultCLI = false,
     .defaultGUI = false},
    {.id = QzOd::CreateBit16,
     .word = Word::Create,
     .bit = 0x10000,
     .defaultCLI = false,
     .defaultGUI = false,
     .status = FlagStatus::MarkOnly},
    {.id = QzOd::Armour,
     .word = Word::Create,
     .bit = 0x20000,
     .defaultCLI = false,
     .defaultGUI = false,
     .status = FlagStatus::MarkOnly},
    {.id = QzOd::AltStreamAdd,
     .word = Word::CreateStream,
     .bit = 0x1,
     .defaultCLI = false,
     .defaultGUI = false,
     .status = FlagStatus::Inverse},
    {.id = QzOd::PassphraseSwitch,
     .word = Word::EncryptOptions,
     .bit = 0x1,
     .defaultCLI = true,
     .defaultGUI = true},
    {.id = QzOd::CertSwitch,
     .word = Word::EncryptOptions,
     .bit = 0x2,
     .defaultCLI = false,
     .defaultGUI = true,
     .status = FlagStatus::MarkOnly},
    {.id = QzOd::SmartCard,
     .word = Word::EncryptOptions,
     .bit = 0x100,
     .defaultCLI = true,
     .defaultGUI = true},
    {.id = QzOd::CryptOptionsBit14,
     .word = Word::EncryptOptions,
     .bit = 0x4000,
     .defaultCLI = true,
     .defaultGUI = true},
    {.id = QzOd::StrictEncrypt,
     .word = Word::EncryptFlags,
     .bit = 0x1,
     .defaultCLI = false,
     .defaultGUI = false},
    {.id = QzOd::CrlEncrypt,
     .word = Word::EncryptFlags,
     .bit = 0x2,
     .defaultCLI = false,
     .defaultGUI = false},
    {.id = QzOd::StrictSign,
     .word = Word::SignFlags,
     .bit = 0x1,
     .defaultCLI = false,
     .defaultGUI = false},
    {.id = QzOd::CrlSign,
     .word = Word::SignFlags,
     .bit = 0x2,
     .defaultCLI = false,
     .defaultGUI = false},
    {.id = QzOd::KeepPaths,
     .word = Word::Extract,
     .bit = 0x1,
     .defaultCLI = true,
     .defaultGUI = true},
    {.id = QzOd::ExtractBit3,
     .word = Word::Extract,
     .bit = 0x8,
     .defaultCLI = false,
     .defaultGUI = false},
    {.id = QzOd::Crl, .word = Word::Extract, .bit = 0x40, .defaultCLI = false, .defaultGUI = false},
    {.id = QzOd::Authenticate,
     .word = Word::Extract,
     .bit = 0x200,
     .defaultCLI = false,
     .defaultGUI = false,
     .status = FlagStatus::MarkOnly},
    {.id = QzOd::UsePGPName,
     .word = Word::Extract,
     .bit = 0x10000,
     .defaultCLI = false,
     .defaultGUI = false,
     .status = FlagStatus::MarkOnly},
    {.id = QzOd::NoExtendedPGP,
     .word = Word::ExtractAttributes,
     .bit = 0x1,
     .defaultCLI = true,
     .defaultGUI = true},
    {.id = QzOd::PassphraseSwitchPGP,
     .word = Word::PGPOptions,
     .bit = 0x1,
     .defaultCLI = true,
     .defaultGUI = true},
    {.id = QzOd::CertSwitchPGP,
     .word = Word::PGPOptions,
     .bit = 0x2,
     .defaultCLI = false,
     .defaultGUI = true,
     .status = FlagStatus::MarkOnly},
};

FlagRow const* flagRow(unsigned int id) {
    for (FlagRow const& row : kFlags)
        if (row.id == id) return &row;
    return nullptr;
}

// Numbers whose status is 0x10 at their default. mask: the bits kept.
struct NumberRow {
    unsigned int id;
    uint32_t defaultCLI;
    uint32_t defaultGUI;
    uint32_t mask = 0xFFFFFFFF;
};

constexpr NumberRow kNumbers[] = {
    {.id = QzOd::AddMode, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::ArchiveDate, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::AddAttributes, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::AddMask, .defaultCLI = 0xFFFFFFFF, .defaultGUI = 0xFFFFFFFF},
    {.id = QzOd::SpanFormat, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::CreateEOL, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::ShortNames, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::CreateOverwrite, .defaultCLI = 3, .defaultGUI = 4},
    {.id = QzOd::PathStorage, .defaultCLI = 0, .defaultGUI = 1},
    {.id = QzOd::ArchiveOverwrite, .defaultCLI = 6, .defaultGUI = 6},
    {.id = QzOd::OpenWrite, .defaultCLI = 0, .defaultGUI = 0, .mask = 3},
    {.id = QzOd::StrictFlagsEncrypt, .defaultCLI = 0xFF, .defaultGUI = 0xFF},
    {.id = QzOd::CrlFlags, .defaultCLI = 2, .defaultGUI = 2},
    {.id = QzOd::MinUpperCase, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::MinLowerCase, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::MinDigits, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::MinSymbols, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::UpperCaseRule, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::LowerCaseRule, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::DigitRule, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::SymbolRule, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::MaxRepeat, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::SignHash, .defaultCLI = QzSignHash::SHA256, .defaultGUI = QzSignHash::SHA256},
    {.id = QzOd::StrictFlagsSign, .defaultCLI = 0xFF, .defaultGUI = 0xFF},
    {.id = QzOd::ExtractMode, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::Permissions, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::ExtractMask, .defaultCLI = 0xF1FFFFFF, .defaultGUI = 0xF1FFFFFF},
    {.id = QzOd::ExtractEOL, .defaultCLI = 0, .defaultGUI = 0},
    {.id = QzOd::ExtractOverwrite, .defaultCLI = 4, .defaultGUI = 4},
    {.id = QzOd::AltStreamExtract, .defaultCLI = 1, .defaultGUI = 1, .mask = 3},
};

NumberRow const* numberRow(unsigned int id) {
    for (NumberRow const& row : kNumbers)
        if (row.id == id) return &row;
    return nullptr;
}

bool inRange(unsigned int id, unsigned int low, unsigned int high) {
    return id >= low && id <= high;
}

// The ids setStatus handles.
bool statusHandled(unsigned int id) {
    return id <= 23 || inRange(id, 26, 65) || id == QzOd::Fips || id == QzOd::CryptOptionsBit14 ||
           inRange(id, 154, 156) || inRange(id, 158, 162) || id == QzOd::NoExtendedPGP ||
           inRange(id, 178, 187) || id == QzOd::CreateBit9 || id == QzOd::Armour ||
           inRange(id, 192, 194) || inRange(id, 197, 202);
}

uint32_t clampPasswordLength(uint32_t value, uint32_t zeroValue) {
    if (value == 0) return zeroValue;
    return std::min<uint32_t>(value, 260);
}

// Lower-case (0x2) and upper-case (0x4) names exclude each other; 0x80 is
// "only when the name has no capitals".
void setCaseBits(uint32_t& flags, uint32_t bit, uint32_t other, uint32_t value) {
    if (value == 0) {
        flags &= ~(bit | 0x80u);
        return;
    }
    flags = (flags | bit) & ~other;
    flags = value >= 2 ? flags | 0x80u : flags & ~0x80u;
}

unsigned int caseStatus(uint32_t flags, uint32_t bit, uint32_t* value) {
    if (!(flags & bit)) {
        if (value) *value = 0;
        return QzOptionStatus::Default;
    }
    if (value) *value = flags & 0x80 ? 2 : 1;
    return QzOptionStatus::On;
}

template <class T>
T* borrowed(void* object) {
    return static_cast<T*>(object);
}

}  // namespace

// ---- creation ---------------------------------------------------------------

QzPtr<CommonOptionData> CommonOptionData::create(Qz_OPTION_TYPE type, QzSession* session,
                                                 QzProfileCertificates* certificates) {
    if (!session) throw QzException(QzErr::InvalidArgument);
    return QzPtr<CommonOptionData>(new CommonOptionData(type, session, certificates));
}

CommonOptionData::CommonOptionData(Qz_OPTION_TYPE type, QzSession* s, QzProfileCertificates* c)
    : createProfile(type), extractProfile(type), session(s), certificates(c), optionType(type) {
    reset();
}

CommonOptionData::~CommonOptionData() {
    filters.clear();
    profiles.clear();
}

void* CommonOptionData::getInterface(unsigned int id) {
    if (void* own = qzAnswer<
            QzPart<QzCommonOptionData, QzIid::CommonOptionData, QzIid::CommonOptionDataClass>>(this,
                                                                                               id))
        return own;
    switch (id) {
        case QzIid::SfxOptionData:
        case QzIid::SfxOptions:
        case QzIid::ZipSfxOptions:
            return sfxOptions ? sfxOptions->getInterface(id) : nullptr;
        case QzIid::CertConfig:
            return certConfig ? certConfig->getInterface(id) : nullptr;
        case QzOd::UpperCaseRule:
            return defaultProfile ? defaultProfile->getInterface(id) : nullptr;
        case QzOd::SymbolRule:
            return certificates ? certificates->getInterface(id) : nullptr;
        default:
            return session ? session->getInterface(id) : nullptr;
    }
}

// ---- numbers ----------------------------------------------------------------

namespace {

uint32_t& wordOf(CommonOptionData& store, Word word) {
    switch (word) {
    case Word::Create: return store.createProfile.flags;
    case Word::Extract: return store.extractProfile.flags;
    case Word::EncryptOptions: return store.encryptProfile.options;
    case Word::EncryptFlags: return store.encryptProfile.flags;
    case Word::SignFlags: return store.signProfile.flags;
    case Word::PGPOptions: return store.encryptProfilePGP.options;
    case Word::CreateStream: return store.createProfile.altStream;
    case Word::ExtractAttributes: return store.extractProfile.extendedAttributes;
    }
    return store.createProfile.flags;
}

uint32_t* numberOf(CommonOptionData& store, unsigned int id) {
    CreateProfileData& c = store.createProfile;
    ExtractProfileData& x = store.extractProfile;
    EncryptProfileData& e = store.encryptProfile;
    switch (id) {
        case QzOd::AddMode:
            return &c.addMode;
        case QzOd::ArchiveDate:
            return &c.archiveDate;
        case QzOd::AddAttributes:
            return &c.attributeAdd;
        case QzOd::AddMask:
            return &c.attributeMask;
        case QzOd::SpanFormat:
            return &c.diskFormat;
        case QzOd::CreateEOL:
            return &c.eolMode;
        case QzOd::ShortNames:
            return &c.nameConvert;
        case QzOd::CreateOverwrite:
            return &c.overwrite;
        case QzOd::PathStorage:
            return &c.pathStorage;
        case QzOd::ArchiveOverwrite:
            return &c.archiveEachOverwrite;
        case QzOd::OpenWrite:
            return &c.openWrite;
        case QzOd::StrictFlagsEncrypt:
            return &e.strictFlags;
        case QzOd::CrlFlags:
            return &e.crlFlags;
        case QzOd::MinUpperCase:
            return &e.minUpperCase;
        case QzOd::MinLowerCase:
            return &e.minLowerCase;
        case QzOd::MinDigits:
            return &e.minDigits;
        case QzOd::MinSymbols:
            return &e.minSymbols;
        case QzOd::UpperCaseRule:
            return &e.upperCaseOptions;
        case QzOd::LowerCaseRule:
            return &e.lowerCaseOptions;
        case QzOd::DigitRule:
            return &e.digitOptions;
        case QzOd::SymbolRule:
            return &e.symbolOptions;
        case QzOd::MaxRepeat:
            return &e.maxRepeat;
        case QzOd::SignHash:
            return &store.signProfile.hashAlgorithm;
        case QzOd::StrictFlagsSign:
            return &store.signProfile.strictFlags;
        case QzOd::ExtractMode:
            return &x.processMode;
        case QzOd::Permissions:
            return &x.attributeAdd;
        case QzOd::ExtractMask:
            return &x.attributeMask;
        case QzOd::ExtractEOL:
            return &x.eolMode;
        case QzOd::ExtractOverwrite:
            return &x.overwrite;
        case QzOd::AltStreamExtract:
            return &x.altStream;
        default:
            return nullptr;
    }
}

}  // namespace

unsigned int CommonOptionData::getInt32(unsigned int id, uint32_t* value) {
    auto put = [value](uint32_t v) {
        if (value) *value = v;
    };
    bool const gui = optionType != Qz_OPTION_CLI;
    uint32_t const createFlags = createProfile.flags;
    auto mark = [createFlags](uint32_t bit) {
        return createFlags & bit ? QzOptionStatus::On : 0u;
    };
    if (FlagRow const* row = flagRow(id)) {
        bool const on = wordOf(*this, row->word) & row->bit;
        bool const byDefault = gui ? row->defaultGUI : row->defaultCLI;
        put(on ? 1 : 0);
        switch (row->status) {
        case FlagStatus::MarkOnly: return on ? QzOptionStatus::On : 0u;
        case FlagStatus::Inverse: return on ? 0u : QzOptionStatus::Default;
        case FlagStatus::Standard:
            return (on ? QzOptionStatus::On : 0u) | (on == byDefault ? QzOptionStatus::Default : 0u);
        }
    }
    if (NumberRow const* row = numberRow(id)) {
        uint32_t const v = *numberOf(*this, id);
        put(v);
        return v == (gui ? row->defaultGUI : row->defaultCLI) ? QzOptionStatus::Default : 0u;
    }
    switch (id) {
        case QzOd::GeneralFlags: {
            uint32_t const f = createFlags;
            put((f & 0x4000 ? 0x400u : 0u) | (f & 0x8000 ? 0x800u : 0u));
            return f & 0xC000 ? 0u : QzOptionStatus::Default;
        }
        case QzOd::KeepEncryption:
            put(createFlags & 0x1000 ? 1 : 0);
            return mark(0x1000);
        case QzOd::KeepSigning:
            put(createFlags & 0x2000 ? 1 : 0);
            return mark(0x2000);
        case QzOd::AddFlags:
            put(createProfile.getAddFileFlags());
            return 0;
        case QzOd::ExtractFlags:
            put(extractProfile.getExtractFileFlags());
            return 0;
        case QzOd::CryptAlg:
            put(encryptProfile.algorithm);
            return mark(0x1000);
        case QzOd::KeyLength:
            put(encryptProfile.keyLength);
            return mark(0x1000);
        case QzOd::CryptOptions:
            put(encryptProfile.options);
            return mark(0x1000);
        case QzOd::CryptAlgPGP:
            put(encryptProfilePGP.algorithm);
            return mark(0x1000);
        case QzOd::KeyLengthPGP:
            put(encryptProfilePGP.keyLength);
            return mark(0x1000);
        case QzOd::CryptOptionsPGP:
            put(encryptProfilePGP.options);
            return mark(0x1000);
        case QzOd::PassphraseRules:
            put(encryptProfile.enforcePassword ? 1 : 0);
            return 0;
        case QzOd::PassphraseMinimum:
            put(encryptProfile.minPasswordLength);
            return encryptProfile.minPasswordLength == 8 ? QzOptionStatus::Default : 0u;
        case QzOd::PassphraseMaximum:
            put(encryptProfile.maxPasswordLength);
            return encryptProfile.maxPasswordLength == 250 ? QzOptionStatus::Default : 0u;
        case QzOd::SignMethods:
            put(signProfile.methods);
            return (signProfile.methods == 6 ? QzOptionStatus::Default : 0u) | mark(0x2000);
        case QzOd::SignHashPGP:
            put(signProfilePGP.hashAlgorithm);
            return (signProfilePGP.hashAlgorithm == QzSignHash::SHA256 ? QzOptionStatus::Default
                                                                       : 0u) |
                   mark(0x2000);
        case QzOd::LowerCase:
            return caseStatus(extractProfile.flags, 0x2, value);
        case QzOd::UpperCase:
            return caseStatus(extractProfile.flags, 0x4, value);
        case QzOd::StoreIds: {
            uint32_t const f = extractProfile.flags;
            put((f & 0x10 ? 1u : 0u) | (f & 0x20 ? 2u : 0u));
            return f & 0x30 ? 0u : QzOptionStatus::Default;
        }
        case QzOd::Dates:
            put(extractProfile.timeMask);
            return extractProfile.timeMask == 7 ? QzOptionStatus::Default : 0u;
        case QzOd::Fips:
        case QzOd::Fips140:
            put(fips140);
            return fips140 == 0 ? QzOptionStatus::Default : 0u;
        case QzOd::FipsEncryptOk: {
            bool const ok = verifyEncryptFIPS();
            put(ok ? 1 : 0);
            return ok ? QzOptionStatus::On : 0u;
        }
        case QzOd::FipsSignOk: {
            bool const ok = verifySignatureFIPS();
            put(ok ? 1 : 0);
            return ok ? QzOptionStatus::On : 0u;
        }
    default: return QzOptionStatus::NotHandled;
    }
}

unsigned int CommonOptionData::setInt32(unsigned int id, uint32_t value) {
    auto setBit = [value](uint32_t& word, uint32_t bit) {
        word = value ? word | bit : word & ~bit;
    };
    if (FlagRow const* row = flagRow(id)) {
        setBit(wordOf(*this, row->word), row->bit);
        if (id == QzOd::CDEncrypt && value && encryptProfile.algorithm <= 1)
            encryptProfile.algorithm = 0x6610;
    } else if (NumberRow const* row = numberRow(id)) {
        *numberOf(*this, id) = value & row->mask;
    } else {
        switch (id) {
            case QzOd::GeneralFlags:
                createProfile.flags = (createProfile.flags & ~0xC000u) |
                                      (value & 0x400 ? 0x4000u : 0u) |
                                      (value & 0x800 ? 0x8000u : 0u);
                break;
            case QzOd::KeepEncryption:
                setBit(encryptProfile.options, 0x1000);
                setBit(encryptProfilePGP.options, 0x1000);
                break;
            case QzOd::KeepSigning:
                setBit(createProfile.flags, 0x2000);
                break;
            case QzOd::CryptAlg:
                encryptProfile.algorithm = value;
                break;
            case QzOd::KeyLength:
                encryptProfile.keyLength = value;
                break;
            case QzOd::CryptOptions:
                encryptProfile.options = value;
                break;
            case QzOd::CryptAlgPGP:
                encryptProfilePGP.algorithm = value == 1 ? 0x6610 : value;
                break;
            case QzOd::KeyLengthPGP:
                encryptProfilePGP.keyLength = value;
                break;
            case QzOd::CryptOptionsPGP:
                encryptProfilePGP.options = value & 0xFF;
                break;
            case QzOd::PassphraseRules:
                encryptProfile.enforcePassword = value != 0;
                break;
            case QzOd::PassphraseMinimum:
                encryptProfile.minPasswordLength = clampPasswordLength(value, 8);
                break;
            case QzOd::PassphraseMaximum:
                encryptProfile.maxPasswordLength = clampPasswordLength(value, 250);
                break;
            case QzOd::SignMethods:
                signProfile.methods = value;
                break;
            case QzOd::SignHashPGP:
                signProfilePGP.hashAlgorithm = value;
                break;
            case QzOd::LowerCase:
                setCaseBits(extractProfile.flags, 0x2, 0x4, value);
                break;
            case QzOd::UpperCase:
                setCaseBits(extractProfile.flags, 0x4, 0x2, value);
                break;
            case QzOd::StoreIds:
                extractProfile.flags = (extractProfile.flags & ~0x30u) | (value & 1 ? 0x10u : 0u) |
                                       (value & 2 ? 0x20u : 0u);
                break;
            case QzOd::Dates:
                extractProfile.timeMask = static_cast<uint16_t>(value);
                break;
            case QzOd::Fips:
            case QzOd::Fips140:
                if (value == 1) enableFIPS();
                fips140 = static_cast<uint16_t>(value);
                break;
            default:
                return QzOptionStatus::NotHandled;
        }
    }
    modified = true;
    return 0;
}

unsigned int CommonOptionData::getInt64(unsigned int id, uint64_t* value) {
    if (id == QzOd::SplitSize) {
        if (value) *value = createProfile.segmentSize;
        return createProfile.segmentSize == ~0ull ? QzOptionStatus::Default : 0u;
    }
    uint32_t narrow = 0;
    unsigned int status = getInt32(id, &narrow);
    if (status & QzOptionStatus::NotHandled) return status;
    if (value) *value = narrow;
    return status;
}

unsigned int CommonOptionData::setInt64(unsigned int id, uint64_t value) {
    if (id == QzOd::SplitSize) {
        createProfile.segmentSize = value;
        modified = true;
        return 0;
    }
    if (value > 0xFFFFFFFFull) return QzOptionStatus::NotHandled;
    return setInt32(id, static_cast<uint32_t>(value));
}

// ---- texts and objects ------------------------------------------------------

namespace {

QzString* textOf(CommonOptionData& store, unsigned int id) {
    switch (id) {
        case QzOd::TimestampUrl:
            return &store.signProfile.timestampURL;
        case QzOd::GroupFile:
            return &store.groupFile;
        case QzOd::EncryptIssuerFilter:
            return &store.encryptProfile.personalFilterIssuer;
        case QzOd::SignIssuerFilter:
            return &store.signProfile.personalFilterIssuer;
        case QzOd::EncryptSubjectFilter:
            return &store.encryptProfile.personalFilterSubject;
        case QzOd::SignSubjectFilter:
            return &store.signProfile.personalFilterSubject;
        default:
            return nullptr;
    }
}

}  // namespace

unsigned int CommonOptionData::getString(unsigned int id, wchar_t const** text) {
    QzString* field = textOf(*this, id);
    if (!field) return QzOptionStatus::NotHandled;
    if (text) *text = field->isEmpty() ? nullptr : field->c_str();
    return field->isEmpty() ? QzOptionStatus::Default : 0u;
}

unsigned int CommonOptionData::setString(unsigned int id, wchar_t const* text) {
    QzString* field = textOf(*this, id);
    if (!field) return QzOptionStatus::NotHandled;
    *field = text ? text : L"";
    modified = true;
    return 0;
}

unsigned int CommonOptionData::getObject(unsigned int id, void** object) {
    passphraseOut.release();
    void* found = nullptr;
    unsigned int absent = 0;  // the status of a missing object
    switch (id) {
        case QzOd::CompressProfileInUse:
            found = createProfile.compressProfile.get();
            break;
        case QzOd::TextFilter:
            found = createProfile.asciiFilter.get();
            break;
        case QzOd::BinaryFilter:
            found = createProfile.binaryFilter.get();
            break;
        case QzOd::CreateFilter:
            found = createProfile.selectFilter.get();
            break;
        case QzOd::AddFileFilter:
            found = createProfile.getAddFileFilter();
            break;
        case QzOd::ExtractFilter:
            found = extractProfile.selectFilter.get();
            break;
        case QzOd::ExtractFileFilter:
            found = extractProfile.getExtractFileFilter();
            break;
        case QzOd::CertConfig:
            found = certConfig.get();
            break;
        case QzOd::Recipient:
            found = encryptProfile.getRecipient(certificates.get());
            absent = QzOptionStatus::Default;
            break;
        case QzOd::RecipientPGP:
            found = encryptProfilePGP.getRecipient(certificates.get());
            absent = QzOptionStatus::Default;
            break;
        case QzOd::SignCertificate:
            found = signProfile.getCertificate(certificates.get());
            absent = QzOptionStatus::Default;
            break;
        case QzOd::SignCertificatePGP:
            found = signProfilePGP.getCertificate(certificates.get());
            absent = QzOptionStatus::Default;
            break;
        case QzOd::Passphrase:
        case QzOd::KeyPassphrase:
            if (id == QzOd::Passphrase)
                encryptProfile.getPassphrase(passphraseOut);
            else
                encryptProfile.getKeyPassphrase(passphraseOut);
            if (passphraseOut.getSize()) found = &passphraseOut;
            absent = QzOptionStatus::Default;
            break;
        default:
            return QzOptionStatus::NotHandled;
    }
    if (object) *object = found;
    return found ? QzOptionStatus::On : absent;
}

unsigned int CommonOptionData::setObject(unsigned int id, void* object) {
    QzProfileCertificates* search = certificates.get();
    switch (id) {
        case QzOd::CompressProfileInUse:
            if (!object) return 0;
            createProfile.compressProfile = borrowed<QzCompressProfile>(object);
            break;
        case QzOd::TextFilter:
            createProfile.asciiFilter = borrowed<QzItemFilter>(object);
            break;
        case QzOd::BinaryFilter:
            createProfile.binaryFilter = borrowed<QzItemFilter>(object);
            break;
        case QzOd::CreateFilter:
            createProfile.selectFilter = borrowed<QzItemFilter>(object);
            break;
        case QzOd::ExtractFilter:
            extractProfile.selectFilter = borrowed<QzItemFilter>(object);
            break;
        case QzOd::Recipient:
            encryptProfile.setRecipient(search, borrowed<QzCertificate>(object));
            break;
        case QzOd::RecipientPGP:
            encryptProfilePGP.setRecipient(search, borrowed<QzCertificate>(object));
            break;
        case QzOd::SignCertificate:
            signProfile.setCertificate(search, borrowed<QzCertificate>(object));
            break;
        case QzOd::SignCertificatePGP:
            signProfilePGP.setCertificate(search, borrowed<QzCertificate>(object));
            break;
        case QzOd::Passphrase:
        case QzOd::KeyPassphrase: {
            auto* bytes = borrowed<QzBuffer>(object);
            unsigned char const* data = bytes ? bytes->getData() : nullptr;
            unsigned int size = bytes ? bytes->getSize() : 0;
            if (id == QzOd::Passphrase)
                encryptProfile.setPassphrase(data, size);
            else
                encryptProfile.setKeyPassphrase(data, size);
            break;
        }
        case QzOd::Session:
            if (!object) return 0;
            session = borrowed<QzSession>(object);
            break;
        default:
            return QzOptionStatus::NotHandled;
    }
    modified = true;
    return 0;
}

// ---- status -----------------------------------------------------------------

void CommonOptionData::resetField(unsigned int id) {
    bool const gui = optionType != Qz_OPTION_CLI;
    if (FlagRow const* row = flagRow(id)) {
        uint32_t& word = wordOf(*this, row->word);
        bool const on = gui ? row->defaultGUI : row->defaultCLI;
        word = on ? word | row->bit : word & ~row->bit;
        return;
    }
    if (NumberRow const* row = numberRow(id)) {
        *numberOf(*this, id) = gui ? row->defaultGUI : row->defaultCLI;
        return;
    }
    if (QzString* text = textOf(*this, id)) {
        text->truncate(0);
        return;
    }
    QzProfileCertificates* search = certificates.get();
    switch (id) {
        case QzOd::GeneralFlags:
            createProfile.flags &= ~0xC000u;
            break;
        case QzOd::SplitSize:
            createProfile.segmentSize = ~0ull;
            break;
        case QzOd::CompressProfileInUse:
            createProfile.compressProfile = defaultProfile;
            break;
        case QzOd::TextFilter:
            createProfile.asciiFilter = findFilter(L"{1508-ascii}", QzFilterKind::Text);
            if (createProfile.asciiFilter) createProfile.asciiFilter->reset();
            break;
        case QzOd::BinaryFilter:
            createProfile.binaryFilter = findFilter(L"{1510-binary}", QzFilterKind::Binary);
            if (createProfile.binaryFilter) createProfile.binaryFilter->reset();
            break;
        case QzOd::CreateFilter:
            createProfile.selectFilter = findFilter(L"{1504-standard}", QzFilterKind::Add);
            break;
        case QzOd::ExtractFilter:
            extractProfile.selectFilter =
                gui ? QzPtr<QzItemFilter>() : findFilter(L"{1506-advanced}", QzFilterKind::Extract);
            break;
        case QzOd::CryptAlg:
            encryptProfile.resetEncryption(optionType);
            break;
        case QzOd::CryptAlgPGP:
            encryptProfilePGP.resetEncryption(optionType);
            break;
        case QzOd::CryptOptions:
            encryptProfile.options |= 0x4100;
            break;
        case QzOd::CryptOptionsPGP:
            encryptProfilePGP.options &= 0xFF;
            break;
        case QzOd::PassphraseMinimum:
            encryptProfile.minPasswordLength = 8;
            break;
        case QzOd::PassphraseMaximum:
            encryptProfile.maxPasswordLength = 250;
            break;
        case QzOd::PassphraseRules:
            encryptProfile.enforcePassword = true;
            break;
        case QzOd::SignMethods:
            signProfile.methods = 6;
            break;
        case QzOd::SignHashPGP:
            signProfilePGP.hashAlgorithm = QzSignHash::SHA256;
            break;
        case QzOd::Recipient:
            encryptProfile.setRecipient(search, nullptr);
            break;
        case QzOd::RecipientPGP:
            encryptProfilePGP.setRecipient(search, nullptr);
            break;
        case QzOd::SignCertificate:
            signProfile.setCertificate(search, nullptr);
            break;
        case QzOd::SignCertificatePGP:
            signProfilePGP.setCertificate(search, nullptr);
            break;
        case QzOd::Passphrase:
            encryptProfile.setPassphrase(nullptr, 0);
            break;
        case QzOd::KeyPassphrase:
            encryptProfile.setKeyPassphrase(nullptr, 0);
            break;
        case QzOd::LowerCase:
            extractProfile.flags &= ~0x82u;
            break;
        case QzOd::UpperCase:
            extractProfile.flags &= ~0x84u;
            break;
        case QzOd::StoreIds:
            extractProfile.flags &= ~0x30u;
            break;
        case QzOd::Dates:
            extractProfile.timeMask = 7;
            break;
        default:
            break;  // 27, 180 and the marks have no value to reset
    }
}

unsigned int CommonOptionData::setStatus(unsigned int id, unsigned int status, unsigned int flags) {
    if (!statusHandled(id)) return QzOptionStatus::NotHandled;
    bool const touched = (status & (QzOptionStatus::On | QzOptionStatus::Default)) || (flags & 1);
    if (id == QzOd::Fips || id == QzOd::Fips140) {
        if (status & QzOptionStatus::Default) {
            fips140 = 0;
        } else if (status & QzOptionStatus::On) {
            fips140 = 1;
            enableFIPS();
        }
        if (flags & 1) fips140 = 1;
        if (touched) modified = true;
        return 0;
    }
    uint32_t* markWord = nullptr;
    uint32_t markBit = 0;
    switch (id) {
        case QzOd::CryptAlg:
        case QzOd::KeepEncryption:
        case QzOd::CryptAlgPGP:
            markWord = &createProfile.flags;
            markBit = 0x1000;
            break;
        case QzOd::SignMethods:
        case QzOd::KeepSigning:
        case QzOd::SignHashPGP:
            markWord = &createProfile.flags;
            markBit = 0x2000;
            break;
        case QzOd::CreateBit16:
            markWord = &createProfile.flags;
            markBit = 0x10000;
            break;
        case QzOd::Armour:
            markWord = &createProfile.flags;
            markBit = 0x20000;
            break;
        case QzOd::Authenticate:
            markWord = &extractProfile.flags;
            markBit = 0x200;
            break;
        default:
            break;
    }
    if (markWord && (flags & 1)) *markWord &= ~markBit;
    bool const markOnly = id == QzOd::KeepEncryption || id == QzOd::KeepSigning ||
                          id == QzOd::CreateBit16 || id == QzOd::Armour || id == QzOd::Authenticate;
    if ((status & QzOptionStatus::Default) && !markOnly) resetField(id);
    if (markWord && (status & QzOptionStatus::On)) *markWord |= markBit;
    if (touched) modified = true;
    return 0;
}

// ---- filter list ------------------------------------------------------------

void CommonOptionData::addFilter(QzItemFilter* filter, unsigned int kind) {
    if (!filter) throw QzException(QzErr::InvalidArgument);
    QzPtr<ItemFilterData> record = ItemFilterData::create(filter);
    record->kind = kind;
    addItem(record.get());
}

void CommonOptionData::addItem(ItemFilterData* record) {
    if (!record) throw QzException(QzErr::InvalidArgument);
    filters.emplace_back(record);
}

QzPtr<QzItemFilter> CommonOptionData::findFilter(wchar_t const* name, unsigned int kind) {
    for (auto const& record : filters) {
        if (record->kind != kind) continue;
        if (QzString::compare(record->getFilter()->getName(), name) == 0)
            return QzPtr<QzItemFilter>(record->getFilter());
    }
    return {};
}

unsigned int CommonOptionData::getFilterCount(unsigned int kind) const {
    return static_cast<unsigned int>(
        std::count_if(filters.begin(), filters.end(),
                      [kind](QzPtr<ItemFilterData> const& r) { return r->kind == kind; }));
}

QzPtr<QzItemFilter> CommonOptionData::getFilter(unsigned int index, unsigned int kind) const {
    for (auto const& record : filters) {
        if (record->kind != kind) continue;
        if (index-- == 0) return QzPtr<QzItemFilter>(record->getFilter());
    }
    return {};
}

void CommonOptionData::removeFilter(QzItemFilter* filter, unsigned int kind) {
    if (!filter) throw QzException(QzErr::InvalidArgument);
    for (auto at = filters.begin(); at != filters.end(); ++at) {
        if ((*at)->kind != kind || (*at)->getFilter() != filter) continue;
        if (QzXMLElement* element = (*at)->getElement()) element->clear();
        filters.erase(at);
        return;
    }
}

// ---- compression profiles ---------------------------------------------------

void CommonOptionData::addCompressProfile(QzCompressProfile* profile) {
    if (!profile) throw QzException(QzErr::InvalidArgument);
    for (auto const& record : profiles) {
        if (!record->getProfile()) throw QzException(QzErr::MissingObject);
        if (QzString::compare(record->getProfile()->getName(), profile->getName()) == 0) return;
    }
    addItem(CompressProfileData::create(profile).get());
}

void CommonOptionData::addItem(CompressProfileData* record) {
    if (!record) throw QzException(QzErr::InvalidArgument);
    profiles.emplace_back(record);
}

QzPtr<QzCompressProfile> CommonOptionData::findCompressProfile(wchar_t const* name) {
    for (auto const& record : profiles) {
        QzCompressProfile* profile = record->getProfile();
        if (profile && QzString::compare(profile->getName(), name) == 0)
            return QzPtr<QzCompressProfile>(profile);
    }
    return {};
}

QzPtr<QzCompressProfile> CommonOptionData::getCompressProfile(unsigned int index) const {
    if (index >= profiles.size()) throw QzException(QzErr::InvalidArgument);
    return QzPtr<QzCompressProfile>(profiles[index]->getProfile());
}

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
    fips140 = 0;
    validateFilters();
    validateCompressProfiles();
    validateEncryptProfiles(true, false);
    validateSignProfiles(true, false);
    defaultProfile = findCompressProfile(L"{1520-normal}");
    createProfile.reset(this);
    extractProfile.reset(this);
    if (sfxOptions)
        sfxOptions->reset();
    else
        sfxOptions = SfxOptionData::create(0x8000000u + (optionType == Qz_OPTION_GUI ? 1 : 0),
                                           optionType);
    if (certConfig)
        certConfig->reset();
    else
        certConfig = CertConfigData::create(optionType);
}

void CommonOptionData::clear() {
    modified = false;
    filters.clear();
    profiles.clear();
}

void CommonOptionData::setSessionFlags() {
    if (!session) throw QzException(QzErr::MissingObject);
    bool const revocation =
        (signProfile.flags & 0x2) || (extractProfile.flags & 0x40) || (encryptProfile.flags & 0x2);
    uint32_t const crl = encryptProfile.crlFlags;
    if (revocation)
        session->setFlags(crl & 0x1A, ~crl & 0x1A);
    else
        session->setFlags(0, 0x1A);
    if (fips140 == 1) {
        // OpenSSL's FIPS provider when there is one; without it (Debian
        // ships none) the library's own restriction to FIPS-approved
        // algorithms, which is no validated module.
        session->setFlags(QzSessionFlag::FIPS, 0);
        if (!(session->getFlags() & QzSessionFlag::FIPS)) qzSetFIPS();
    }
}

// ---- options of one operation -------------------------------------------------

void CommonOptionData::initOptions(QzArchiveOptions* archive, QzItemOptions* item,
                                   unsigned int flags) {
    QzProfileCertificates* search = certificates.get();
    bool const cdEncryption = createProfile.flags & 0x40;
    if (!(flags & QzInitOptions::OpenPGP)) {
        bool encrypt = false;
        bool sign = false;
        if (flags & QzInitOptions::Create) {
            createProfile.initOptions(archive, item, flags);
            encrypt = createProfile.flags & 0x1000;
            sign = createProfile.flags & 0x2000;
        }
        encrypt = encrypt || (flags & QzInitOptions::Encrypt);
        sign = sign || (flags & QzInitOptions::Sign);
        if (encrypt) {
            encryptProfile.initOptions(search, archive, item, flags);
            auto* cd = qzQuery<QzArchiveOptionsCD>(archive);
            if (cd && cdEncryption) {
                if (encryptProfile.algorithm < 4) {
                    cd->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0), 0, 0);
                } else {
                    cd->setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(encryptProfile.algorithm),
                                         encryptProfile.keyLength, encryptProfile.options);
                    QzCompressMethod method(static_cast<Qz_COMPRESS_METHOD>(8));
                    if (createProfile.compressProfile)
                        method = createProfile.compressProfile->getCompressMethod();
                    cd->setCompressMethodID(static_cast<Qz_COMPRESS_METHOD>(8), method.getLevel(),
                                            method.getOptions());
                }
            }
        }
        if (sign) signProfile.initOptions(search, archive, item, flags);
    } else {
        if (archive) {
            if (createProfile.flags & 0x1000) {
                if (auto* cd = qzQuery<QzArchiveOptionsCD>(*archive))
                    cd->setEncryptMethod(
                        static_cast<Qz_ENCRYPT_METHOD>(encryptProfilePGP.algorithm),
                        encryptProfilePGP.keyLength, encryptProfilePGP.options);
            }
            archive->clearSignatureList();
            if (createProfile.flags & 0x2000) {
                if (QzCertificate* key = signProfilePGP.getCertificate(search))
                    archive->addSignature(key,
                                          static_cast<unsigned short>(signProfilePGP.hashAlgorithm),
                                          nullptr, 0);
            }
            if (createProfile.flags & 0x20000) archive->setFlags(archive->getFlags() | 0x40);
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
    if (flags & QzInitOptions::Extract) extractProfile.initOptions(archive, item, flags);
}

uint16_t qzGetDefaultFIPS() noexcept {
    return 0;
}
