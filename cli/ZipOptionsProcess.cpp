// The handlers of the option rows that take more than a few lines: the
// warning sets, the thread count, dates and ages of the selection, the
// archive comment, embedded archives, spanning, central-directory
// encryption and the passphrase (the rows themselves, and the dispatch, are
// in OptionRows.cpp; the compression options in CompressionChoices.cpp).
#include <cstring>
#include <span>

#include "archive/update/ArchiveReplace.h"
#include "archive/options/QzCompressProfile.h"
#include "cli/OptionTable.h"
#include "cli/OptionValues.h"
#include "cli/ZipOptions.h"
#include "codec/QzCompressMethod.h"
#include "console/ConsoleWriter.h"
#include "console/Messages.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/QzArchiveType.h"
#include "foundation/fs/QzStat.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"

using namespace QzOd;

namespace {

// The longest passphrase an option takes; the highest warning number; the
// smallest part and the limit of a split archive.
constexpr size_t kLongestPassphrase = 260;
constexpr uint32_t kHighestWarning = 100;
constexpr uint64_t kSmallestSplit = 65536;
constexpr uint64_t kSplitLimit = uint64_t{1} << 32;
// The most threads -mt takes, and the most it takes without a count.
constexpr uint32_t kMostThreads = 16;
constexpr uint32_t kDefaultThreads = 8;

constexpr QzWordRow kEmbedInclude[] = {
    {"ARJ", 1024, 0}, {"BINHEX", 16384, 0}, {"BZ", 2, 0},       {"BZ2", 2, 0},
    {"BZIP2", 2, 0},  {"GZIP", 8, 0},       {"HQX", 16384, 0},  {"LZH", 512, 0},
    {"RAR", 256, 0},  {"TAR", 16, 0},       {"UUE", 2048, 0},   {"XXE", 4096, 0},
    {"Z", 524288, 0}, {"ZIP", 1, 0},        {"ALL", 548635, 0}, {nullptr, 0, 0}};
constexpr QzWordRow kEmbedExclude[] = {
    {"-ARJ", 1024, 0}, {"-BINHEX", 16384, 0}, {"-BZ", 2, 0},       {"-BZ2", 2, 0},
    {"-BZIP2", 2, 0},  {"-GZIP", 8, 0},       {"-HQX", 16384, 0},  {"-LZH", 512, 0},
    {"-RAR", 256, 0},  {"-TAR", 16, 0},       {"-UUE", 2048, 0},   {"-XXE", 4096, 0},
    {"-Z", 524288, 0}, {"-ZIP", 1, 0},        {"NONE", 548635, 0}, {nullptr, 0, 0}};
constexpr QzWordRow kSpanFormats[] = {
    {"FORMAT", 1, 0}, {"QUICK", 2, 0}, {"WIPE", 3, 0}, {"NONE", 0, 0}, {nullptr, 0, 0}};
constexpr QzWordRow kSpanForce[] = {{"FORCE", 1, 0}, {"-FORCE", 2, 0}, {nullptr, 0, 0}};
constexpr QzWordRow kSpanMedia[] = {
    {"360", 362496, 0},    {"720", 730112, 0},    {"1.2", 1213952, 0},
    {"1.44", 1457664, 0},  {"2.88", 2915328, 0},  {"95.7", 100431872, 0},
    {"650", 681574400, 0}, {"700", 734003200, 0}, {nullptr, 0, 0}};
// The words of -cryptalgorithm: an algorithm or a key length.
enum CryptWord : uint32_t {
    kTraditional = 1, k3Des, kDes, kRc2, kRc4, kAes, kAe2 = 8, kCast, kIdea,
    k40, k56, k64, k112, k128, k168, k192, k256
};
constexpr QzWordRow kCryptWords[] = {
    {"TRADITIONAL", kTraditional, 0}, {"3DES", k3Des, 0}, {"DES", kDes, 0}, {"RC2", kRc2, 0},
    {"RC4", kRc4, 0}, {"AES", kAes, 0}, {"AE2", kAe2, 0}, {"CAST", kCast, 0},
    {"IDEA", kIdea, 0}, {"40", k40, 0}, {"56", k56, 0}, {"64", k64, 0}, {"112", k112, 0},
    {"128", k128, 0}, {"168", k168, 0}, {"192", k192, 0}, {"256", k256, 0}, {nullptr, 0, 0}};
// What an algorithm and a key length word store; length 0: none given.
struct CryptChoice {
    uint32_t word;
    uint32_t length;  // 0: none given
    uint32_t algorithm;
    uint32_t bits;
    bool pgp;  // for OpenPGP only (false: for ZIP only, or both when both)
    bool zip;
};
constexpr CryptChoice kCryptChoices[] = {
    {kTraditional, 0, 1, 0, false, true},
    {k3Des, 0, 0x6603, 168, true, true},   {k3Des, k168, 0x6603, 168, true, true},
    {kAes, k128, 0x660E, 128, true, true}, {kAes, k192, 0x660F, 192, true, true},
    {kAes, 0, 0x6610, 256, true, true},    {kAes, k256, 0x6610, 256, true, true},
    {kAe2, 0, 3, 256, false, true},        {kAe2, k256, 3, 256, false, true},
    {kCast, 0, 0x6706, 128, true, false},  {kCast, k128, 0x6706, 128, true, false},
    {kIdea, 0, 0x6705, 128, true, false},  {kIdea, k128, 0x6705, 128, true, false},
};
constexpr QzWordRow kCryptOptionWords[] = {{"SMARTCARD", 0x100, 0},
                                           {"WIN2000", 0x4000, 0},
                                           {"+SMARTCARD", 0x100, 0},
                                           {"+WIN2000", 0x4000, 0},
                                           {"-SMARTCARD", qzWithout(0x100), 0},
                                           {"-WIN2000", qzWithout(0x4000), 0},
                                           {nullptr, 0, 0}};

}  // namespace

unsigned int ZipOptions::takePassphrase(QzOptionCall const& call) {
    CLIOptionData& store = data();
    char const* value = call.value;
    bool const pgp = type == Qz_ARCHIVE_PGP;
    unsigned int const algorithmId = pgp ? CryptAlgPGP : CryptAlg;
    unsigned int const passphraseSwitch = pgp ? PassphraseSwitchPGP : PassphraseSwitch;
    unsigned int const certificateSwitch = pgp ? CertSwitchPGP : CertSwitch;
    auto const isOn = [&](unsigned int dataId) {
        return (store.getInt32(dataId, nullptr) & QzOptionStatus::On) != 0;
    };
    auto const conflict = [&call] {
        reportWarning(QzMsg::WarnPolicyConflict, call.row.name, true);
        return static_cast<unsigned int>(QzMsg::WarnPolicyConflict);
    };
    auto const promptOff = [&] {
        setFlag(QzRunFlag::PromptPassphrase, false);
        store.setInt32(PromptPassphrase, 0);
    };

    if (call.id >= QzOpt::Negated) {
        if (!(lockBits & QzPolicyLock::Passphrase)) store.setInt32(passphraseSwitch, 0);
        if (!(lockBits & QzPolicyLock::Encryption) && !isOn(certificateSwitch) &&
            !isOptionSpecified(QzOpt::Recipient))
            store.setStatus(algorithmId, 0, QzOptionStatus::On);
        promptOff();
        passphraseBytes.release();
        store.setObject(Passphrase, nullptr);
        return 0;
    }

    if ((lockBits & QzPolicyLock::Encryption) && !isOn(algorithmId)) return conflict();
    if (lockBits & QzPolicyLock::Passphrase) {
        if (!isOn(passphraseSwitch)) return conflict();
    } else {
        store.setInt32(passphraseSwitch, 1);
        if (!(lockBits & QzPolicyLock::Encryption))
            store.setStatus(algorithmId, QzOptionStatus::On, 0);
        uint32_t algorithm = 0;
        store.getInt32(algorithmId, &algorithm);
        if (algorithm == 0) store.setInt32(algorithmId, 1);
    }
    if (!value) {
        if (passphraseBytes.getSize() == 0) {
            setFlag(QzRunFlag::PromptPassphrase, true);
            store.setInt32(PromptPassphrase, 1);
        }
        return 0;
    }
    if (!*value) return QzMsg::UnknownSubOption;
    size_t const length = std::strlen(value);
    if (value[0] == listCharacter) {
        readListFile(value + 1, call.row.id, call.record, call.report);
        SimpleSecureBuffer stored;
        stored.assign(value, static_cast<unsigned int>(length + 1));
        store.setObject(Passphrase, static_cast<QzBuffer*>(&stored));
        promptOff();
        return 0;
    }
    if (length > kLongestPassphrase) return QzMsg::SubOptionTooLong;
    passphraseBytes.release();
    passphraseBytes.assign(value, static_cast<unsigned int>(length));
    store.setObject(Passphrase, static_cast<QzBuffer*>(&passphraseBytes));
    promptOff();
    return 0;
}

namespace {

// The option-data switch and the run flag of a warning set.
unsigned int warnSwitch(unsigned char set) {
    return set == QzWarnSet::Error ? WarnError : WarnPrompt;
}
uint64_t warnFlag(unsigned char set) {
    return set == QzWarnSet::Error ? QzRunFlag::Error : QzRunFlag::Warning;
}

// -warning=none and -warning=all; any other item is a warning number.
constexpr uint32_t kNoWarnings = 1;

}  // namespace

// -error and -warning: without a value every warning, else a comma list of
// "none", "all" and warning numbers (1 to 100; a "-" anywhere removes one).
unsigned int ZipOptions::takeWarnings(QzOptionCall const& call, unsigned char set) {
    CLIOptionData& store = data();
    char const* value = call.value;
    unsigned int const dataId = warnSwitch(set);
    uint64_t const flagBit = warnFlag(set);
    if (!value) {
        store.setInt32(dataId, 1);
        setFlag(flagBit, true);
        syncConsole();
        return 0;
    }
    char const* item = value;
    for (;;) {
        char const* comma = std::strchr(item, ',');
        std::string const word(item, comma ? static_cast<size_t>(comma - item) : std::strlen(item));
        uint32_t code = 0;
        if (qzSearchChoice(word.c_str(), call.row.choices, code) == 0) {
            if (code == kNoWarnings) {
                store.setInt32(dataId, 0);
                setFlag(flagBit, false);
                store.clearWarnings(set);
            } else {
                store.setInt32(dataId, 1);
                setFlag(flagBit, true);
            }
        } else {
            // A warning number (1 to 100); a "-" anywhere removes it.
            bool remove = false;
            uint32_t number = 0;
            if (word.empty()) return QzMsg::UnknownSubOption;
            for (char c : word) {
                if (c == '-') {
                    remove = true;
                } else if (c >= '0' && c <= '9') {
                    number = number * 10 + static_cast<uint32_t>(c - '0');
                    if (number > kHighestWarning) return QzMsg::UnknownSubOption;
                } else {
                    return QzMsg::UnknownSubOption;
                }
            }
            if (number < 1) return QzMsg::UnknownSubOption;
            store.setWarning(set, number, !remove);
        }
        syncConsole();
        if (!comma) return 0;
        item = comma + 1;
    }
}

void ZipOptions::clearWarnings(unsigned char set) {
    CLIOptionData& store = data();
    store.clearWarnings(set);
    store.setInt32(warnSwitch(set), 0);
    setFlag(warnFlag(set), false);
    syncConsole();
}

unsigned int ZipOptions::takeThreads(char const* value) {
    setFlag(QzRunFlag::MultiThread, true);
    if (!value) return 0;
    uint64_t number = 0;
    uint32_t processors = static_cast<uint32_t>(qzGetCPUCount());
    if (processors > kMostThreads) processors = kMostThreads;
    // Leading digits only; a count too large for any machine is the
    // machine's count, as any count above it is.
    if (!qzParseNumber(value, UINT32_MAX, number, false)) {
        bool const digits = value[0] >= '0' && value[0] <= '9';
        number = digits ? processors : 0;
    }
    if (number == 0)
        threads = processors < kDefaultThreads ? processors : kDefaultThreads;
    else
        threads = number < processors ? static_cast<uint32_t>(number) : processors;
    return 0;
}

// -after and -before: a date in the locale's order (without the locale the
// month first); no date is today.
unsigned int ZipOptions::takeDate(QzOptionCall const& call, bool after) {
    QzDate date;
    uint32_t const order = flag(QzRunFlag::Locale) ? qzTextGetDateFormat(textFormatter) : 0;
    if (qzReadDate(call.value, order, date)) return QzMsg::UnknownSubOption;
    if (after)
        filter->setMinDate(date, Qz_DATE_MODIFY);
    else
        filter->setMaxDate(date, Qz_DATE_MODIFY);
    return 0;
}

// -larger and -smaller: a size with an optional unit; nothing without one.
unsigned int ZipOptions::takeSize(char const* value, bool larger) {
    if (!value) return 0;
    uint64_t size = 0;
    if (qzParseSize(value, size)) return QzMsg::UnknownSubOption;
    if (larger)
        filter->setMinSize(size);
    else
        filter->setMaxSize(size);
    return 0;
}

// A criterion negated on the command line: off in the run's filter, and
// never brought back by the profile's filter.
void ZipOptions::negateCriterion(uint32_t usageBit) {
    filter->setUsageMask(0, usageBit);
    negatedCriteria |= usageBit;
}

// -newer and -older: a number of days, or of hours, minutes or seconds
// with the unit H, M or S after it.
unsigned int ZipOptions::takeAge(char const* value, bool newer) {
    if (!value) return 0;
    char const* p = value;
    uint64_t number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint64_t const digit = static_cast<uint64_t>(*p - '0');
        if (number > (UINT64_MAX - digit) / 10) return QzMsg::UnknownSubOption;
        number = number * 10 + digit;
    }
    uint64_t unit = 86400;
    bool days = true;
    switch (*p) {
        case '\0':
        case 'D':
        case 'd':
            break;
        case 'H':
        case 'h':
            unit = 3600;
            days = false;
            break;
        case 'M':
        case 'm':
            unit = 60;
            days = false;
            break;
        case 'S':
        case 's':
            unit = 1;
            days = false;
            break;
        default:
            return QzMsg::UnknownSubOption;
    }
    // A span beyond what a signed 64-bit count of seconds holds is refused.
    if (number > static_cast<uint64_t>(INT64_MAX) / unit) return QzMsg::UnknownSubOption;
    uint32_t const flagBit = newer ? QZ_FILTER_NEWER_FROM_DAY_START : QZ_FILTER_OLDER_FROM_DAY_END;
    if (days)
        filter->setFilterFlags(0, flagBit);
    else
        filter->setFilterFlags(flagBit, 0);
    QzDateSpan span;
    span.setSpan(static_cast<long long>(number * unit));
    if (newer)
        filter->setNewerDate(span, Qz_DATE_MODIFY);
    else
        filter->setOlderDate(span, Qz_DATE_MODIFY);
    return 0;
}

void ZipOptions::setCommentMode(uint32_t mode) {
    comment = mode;
    data().setInt32(CommentMode, mode);
    settings.commentMask = mode;
}

unsigned int ZipOptions::takeHeader(char const* value) {
    CLIOptionData& store = data();
    if (!value) {
        setFlag(QzRunFlag::Header, true);
        return 0;
    }
    header = QzString();
    if (value[0] == listCharacter) {
        if (!value[1]) reportWarning(QzMsg::WarnCannotOpenFile, L"<no file specified>", true);
        if (readHeaderFile(value + 1, true)) {
            store.setStatus(HeaderText, QzOptionStatus::On, 0);
            setFlag(QzRunFlag::Header, true);
        }
    } else {
        header = value;
        store.setStatus(HeaderText, QzOptionStatus::On, 0);
        setFlag(QzRunFlag::Header, true);
    }
    QzString text;
    text = value;
    store.setString(HeaderText, text.c_str());
    return 0;
}

// -embedded: archives inside the archive are processed; a list of types
// to process, or with "-" not to process.
unsigned int ZipOptions::takeEmbedded(char const* value) {
    setFlag(QzRunFlag::Embedded, true);
    for (char const* item = value; item;) {
        uint32_t code = 0;
        unsigned int found = qzSearchOption(item, kEmbedInclude, QzSearchMode::ListItem, code);
        if (found == 0) {
            embedProcess |= code;
            embedNoProcess &= ~code;
        } else if (found == 5) {
            found = qzSearchOption(item, kEmbedExclude, QzSearchMode::ListItem, code);
            if (found) return found;
            embedNoProcess |= code;
            embedProcess &= ~code;
        } else {
            return found;
        }
        char const* comma = std::strchr(item, ',');
        item = comma ? comma + 1 : nullptr;
    }
    CLIOptionData& store = data();
    store.setInt32(Embedded, 1);
    store.setEmbedArchiveTypes(embedProcess, embedNoProcess);
    return 0;
}

// -span: a comma list of the disk format, "force" or "-force", a medium's
// size by name, or (as the last item) a size of 64 KiB to 4 GiB.
unsigned int ZipOptions::takeSpan(char const* value) {
    CLIOptionData& store = data();
    char const* item = value;
    for (;;) {
        uint32_t code = 0;
        if (qzSearchOption(item, kSpanFormats, QzSearchMode::ListItem, code) == 0) {
            store.setInt32(SpanFormat, code);
        } else if (qzSearchOption(item, kSpanForce, QzSearchMode::ListItem, code) == 0) {
            store.setInt32(SpanForce, code == 1 ? 1 : 0);
        } else if (qzSearchOption(item, kSpanMedia, QzSearchMode::ListItem, code) == 0) {
            store.setInt64(SplitSize, code);
        } else {
            // A size reads from the item's start and stops after its unit,
            // so a bare number is a size only as the last item.
            char const* comma = std::strchr(item, ',');
            std::string text = item;
            uint64_t size = 0;
            if (comma) {
                size_t const length = static_cast<size_t>(comma - item);
                char const last = length ? item[length - 1] : '\0';
                if (last >= '0' && last <= '9') return QzMsg::UnknownSubOption;
                text.resize(length);
            }
            if (qzParseSize(text.c_str(), size) || size < kSmallestSplit || size >= kSplitLimit)
                return QzMsg::UnknownSubOption;
            store.setInt64(SplitSize, size);
        }
        char const* comma = std::strchr(item, ',');
        if (!comma) return 0;
        item = comma + 1;
    }
}

// -cd: the central directory first (bit 0x20) and encrypted (0x40);
// without a value both.
unsigned int ZipOptions::takeCryptAlgorithm(QzOptionCall const& call) {
    CLIOptionData& store = data();
    bool const pgp = type == Qz_ARCHIVE_PGP;
    unsigned int const algorithmId = pgp ? CryptAlgPGP : CryptAlg;
    unsigned int const lengthId = pgp ? KeyLengthPGP : KeyLength;
    if (call.id >= QzOpt::Negated) {
        if (!(lockBits & QzPolicyLock::StrongEncryption)) {
            uint32_t on = 0;
            bool const wasOn = store.getInt32(algorithmId, &on) & QzOptionStatus::On;
            store.setStatus(algorithmId, QzOptionStatus::Default, 0);
            store.setStatus(lengthId, QzOptionStatus::Default, 0);
            if (wasOn) store.setStatus(algorithmId, QzOptionStatus::On, 0);
        }
        return 0;
    }
    uint32_t word = kAes;
    uint32_t length = 0;
    if (call.value) {
        unsigned int const result =
            qzForEachListItem(call.value, kCryptWords, [&](uint32_t code) -> unsigned int {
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
    for (CryptChoice const& row : kCryptChoices)
        if (row.word == word && row.length == length && (pgp ? row.pgp : row.zip)) choice = &row;
    // DES, RC2, RC4 and the short keys are no choice.
    if (!choice) return QzMsg::UnknownSubOption;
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

unsigned int ZipOptions::takeCryptOptions(QzOptionCall const& call) {
    CLIOptionData& store = data();
    if (call.id >= QzOpt::Negated) {
        uint32_t options = 0;
        store.getInt32(CryptOptions, &options);
        store.setInt32(CryptOptions, options | 0x4100);
        return 0;
    }
    if (!call.value) return QzMsg::MissingSubOption;
    uint32_t options = 0;
    store.getInt32(CryptOptions, &options);
    if (unsigned int const result = qzAccumulateList(call.value, kCryptOptionWords, options))
        return result;
    store.setInt32(CryptOptions, options);
    return 0;
}

unsigned int ZipOptions::takeCentralDirectory(QzOptionCall const& call) {
    CLIOptionData& store = data();
    uint32_t set = 0;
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
    store.setInt32(CDFirst, (set & 0x20) ? 1 : 0);
    store.setInt32(CDEncrypt, (set & 0x40) ? 1 : 0);
    return 0;
}

void ZipOptions::addTextPattern(unsigned int dataId, char const* pattern) {
    void* object = nullptr;
    data().getObject(dataId, &object);
    auto* textFilter = static_cast<QzItemFilter*>(object);
    if (!textFilter) return;
    QzString text;
    text = pattern;
    if (!text.isEmpty()) textFilter->addIncludePattern(text.c_str());
}

bool ZipOptions::compat204Conflicts() {
    CLIOptionData& store = data();
    bool const pgp = type == Qz_ARCHIVE_PGP;
    unsigned int const algorithmId = pgp ? CryptAlgPGP : CryptAlg;
    unsigned int const recipientId = pgp ? CertSwitchPGP : CertSwitch;
    if (lockBits & QzPolicyLock::Compression) {
        void* object = nullptr;
        store.getObject(CompressProfileInUse, &object);
        if (auto* profile = static_cast<QzCompressProfile*>(object)) {
            unsigned int const method = profile->getCompressMethod().getMethodID();
            if (method != Qz_COMPRESS_STORE && method != Qz_COMPRESS_DEFLATE) return true;
        }
    }
    uint32_t algorithm = 0;
    if ((lockBits & QzPolicyLock::Encryption) &&
        (store.getInt32(algorithmId, &algorithm) & QzOptionStatus::On)) {
        if ((lockBits & QzPolicyLock::StrongEncryption) && algorithm > 1) return true;
        if ((lockBits & QzPolicyLock::Passphrase) &&
            (store.getInt32(recipientId, nullptr) & QzOptionStatus::On))
            return true;
        if ((lockBits & QzPolicyLock::CentralDirectory) &&
            (store.getInt32(CDEncrypt, nullptr) & QzOptionStatus::On))
            return true;
    }
    if ((lockBits & QzPolicyLock::Signing) &&
        (store.getInt32(SignMethods, nullptr) & QzOptionStatus::On))
        return true;
    return false;
}
