// The handlers of the option rows that take more than a few lines: the
// warning sets, the thread count, the archive comment, embedded archives
// and spanning (the rows themselves, and the dispatch, are in
// OptionRows.cpp; the compression, encryption, selection, signing and
// delivery options in their *Choices.cpp files).
#include <cctype>
#include <cstring>
#include <span>
#include <string>

#include "archive/options/QzCompressProfile.h"
#include "archive/update/ArchiveReplace.h"
#include "cli/OptionTable.h"
#include "cli/OptionValues.h"
#include "cli/ZipOptions.h"
#include "codec/QzCompressMethod.h"
#include "console/ConsoleWriter.h"
#include "console/Messages.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/QzArchiveType.h"
#include "foundation/fstypes/QzStat.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "options/store/OptionObjects.h"

using namespace QzOd;

namespace {

// The highest warning number; the smallest part and the limit of a split
// archive.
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
// How each new disk is to be prepared: kept with the settings, as no
// disk is prepared here.
constexpr QzWordRow kSpanFormats[] = {{"FORMAT", 1, 0, L"format each new disk"},
                                      {"QUICK", 2, 0, L"quick-format each new disk"},
                                      {"WIPE", 3, 0, L"wipe each new disk"},
                                      {"NONE", 0, 0, L"take each disk as it is"},
                                      {nullptr, 0, 0}};
constexpr QzWordRow kSpanForce[] = {
    {"FORCE", 1, 0, L"write over a disk of an earlier archive without asking"},
    {"-FORCE", 2, 0, L"ask before writing over one"},
    {nullptr, 0, 0}};
constexpr QzWordRow kSpanMedia[] = {
    {"360", 362496, 0},    {"720", 730112, 0},    {"1.2", 1213952, 0},
    {"1.44", 1457664, 0},  {"2.88", 2915328, 0},  {"95.7", 100431872, 0},
    {"650", 681574400, 0}, {"700", 734003200, 0}, {nullptr, 0, 0}};
}  // namespace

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

std::string ZipOptions::embeddedTypeWord(uint32_t mask) {
    // The first word of a type is the one shown.
    for (QzWordRow const* row = kEmbedInclude; row->name; ++row) {
        if (row->value != mask) continue;
        std::string word(row->name);
        for (char& c : word)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return word;
    }
    return {};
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

std::wstring ZipOptions::spanWords() {
    return L"A comma list of these:\n\n" + qzWordsHelp(kSpanFormats) +
           L"\n\n(format, quick and wipe are kept with the settings: this build prepares no "
           L"disk itself)\n\n" +
           qzWordsHelp(kSpanForce) + L"\n\n" + qzWordsHelp(kSpanMedia) +
           L" - a disk of that many KB (360, 720) or MB\n\n"
           L"a size of 64K up to below 4G - a number with B, K, M, G or T; a number alone "
           L"(bytes) only as the last item";
}

void ZipOptions::addTextPattern(unsigned int dataId, char const* pattern) {
    auto* textFilter = optionObject<QzItemFilter>(data(), dataId);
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
        if (auto* profile = optionObject<QzCompressProfile>(store, CompressProfileInUse)) {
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
