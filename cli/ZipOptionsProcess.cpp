// The one dispatcher of commands and options by id: the commands, the
// options no longer supported and deprecated, the run-control, console,
// file-selection, archive-setting and item options. The compression options
// are in ZipOptionsCompress.cpp, the list files in ZipOptionsListFile.cpp.
#include <cctype>
#include <cstring>
#include <span>

#include "archive/ArchiveReplace.h"
#include "cli/OptionTable.h"
#include "cli/OptionValues.h"
#include "cli/ZipOptions.h"
#include "cli/ZipOptionsIds.h"
#include "codec/QzCompressMethod.h"
#include "console/ConsoleWriter.h"
#include "console/LogTargets.h"
#include "console/Messages.h"
#include "foundation/QzArchiveServices.h"
#include "options/store/CLIOptionData.h"

using namespace QzOd;

namespace {

using Table = std::span<_OPTION_ITEM const>;

// Option-data ids of the passphrase switch (bit 0 of the encryption
// options word), and the longest passphrase an option takes.
constexpr unsigned int kPassphraseSwitch = 29;
constexpr unsigned int kPassphraseSwitchPGP = 182;
constexpr size_t kLongestPassphrase = 260;

constexpr uint32_t neg(int32_t code) {
    return static_cast<uint32_t>(code);
}

// ---- Sub-option tables of the commands ----
constexpr _OPTION_ITEM kAddModes[] = {
    {"ALL", 0, 0}, {"FRESHEN", 1, 0}, {"UPDATE", 4, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kExtractModes[] = {
    {"ALL", 0, 0}, {"FRESHEN", 1, 0}, {"UPDATE", 2, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kViewModes[] = {
    {"NORMAL", 0, 0}, {"BRIEF", 1, 0}, {"DETAILS", 2, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kVersionParts[] = {
    {"MAJOR", 0, 0}, {"MINOR", 1, 0}, {"STEP", 2, 0}, {"PRODUCT", 3, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kCertStores[] = {{"MY", 0xf0001, 0},
                                        {"ADDRESSBOOK", 0xf0002, 0},
                                        {"CA", 0x30004, 0},
                                        {"ROOT", 0x30005, 0},
                                        {nullptr, 0, 0}};
constexpr _OPTION_ITEM kConfigurationWords[] = {{"SILENT", 2, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kDigests[] = {
    {"CRC32", 1, 0},          {"MD5", 2, 0},           {"SHA1", 4, 0},
    {"SHA256", 8, 0},         {"SHA384", 16, 0},       {"SHA512", 32, 0},
    {"ALL", 63, 0},           {"-CRC32", neg(-2), 0},  {"-MD5", neg(-3), 0},
    {"-SHA1", neg(-5), 0},    {"-SHA256", neg(-9), 0}, {"-SHA384", neg(-17), 0},
    {"-SHA512", neg(-33), 0}, {"NONE", neg(-64), 0},   {nullptr, 0, 0}};

// ---- Run control and console ----
constexpr _OPTION_ITEM kWarningWords[] = {{"NONE", 1, 0}, {"ALL", 2, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kLocaleWords[] = {{"ENABLE", 1, 0}, {"DISABLE", 0, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kSilentWords[] = {{"NONE", 65535, 0},
                                         {"COPY", neg(-3), 0},
                                         {"+COPY", neg(-3), 0},
                                         {"-COPY", 2, 0},
                                         {"PROGRESS", neg(-2), 0},
                                         {"+PROGRESS", neg(-2), 0},
                                         {"-PROGRESS", 1, 0},
                                         {"BANNER", neg(-5), 0},
                                         {"+BANNER", neg(-5), 0},
                                         {"-BANNER", 4, 0},
                                         {"FILEHEADER", neg(-9), 0},
                                         {"+FILEHEADER", neg(-9), 0},
                                         {"-FILEHEADER", 8, 0},
                                         {"NORMAL", neg(-256), 0},
                                         {"+NORMAL", neg(-256), 0},
                                         {"-NORMAL", 255, 0},
                                         {"ERROR", neg(-513), 0},
                                         {"+ERROR", neg(-513), 0},
                                         {"-ERROR", 512, 0},
                                         {"OUTPUT", neg(-1024), 0},
                                         {"+OUTPUT", neg(-1024), 0},
                                         {"-OUTPUT", 1023, 0},
                                         {"INPUT", neg(-32769), 0},
                                         {"+INPUT", neg(-32769), 0},
                                         {"-INPUT", 32768, 0},
                                         {"ALL", 0, 0},
                                         {nullptr, 0, 0}};

// ---- File selection ----
constexpr _OPTION_ITEM kFileTypes[] = {
    {"HIDDEN", 2, 0},     {"-HIDDEN", neg(-3), 0},     {"+HIDDEN", 2, 0},
    {"DIRECTORY", 16, 0}, {"-DIRECTORY", neg(-17), 0}, {"+DIRECTORY", 16, 0},
    {"REGULAR", 128, 0},  {"-REGULAR", neg(-129), 0},  {"+REGULAR", 128, 0},
    {"BLOCK", 256, 0},    {"-BLOCK", neg(-257), 0},    {"+BLOCK", 256, 0},
    {"CHAR", 512, 0},     {"-CHAR", neg(-513), 0},     {"+CHAR", 512, 0},
    {"SLINK", 1024, 0},   {"-SLINK", neg(-1025), 0},   {"+SLINK", 1024, 0},
    {"HLINK", 2048, 0},   {"-HLINK", neg(-2049), 0},   {"+HLINK", 2048, 0},
    {"PIPE", 4096, 0},    {"-PIPE", neg(-4097), 0},    {"+PIPE", 4096, 0},
    {"SOCKET", 8192, 0},  {"-SOCKET", neg(-8193), 0},  {"+SOCKET", 8192, 0},
    {"ALL", 16274, 0},    {"NONE", neg(-16275), 0},    {nullptr, 0, 0}};
constexpr _OPTION_ITEM kLinks[] = {
    {"SLINK", 1024, 0},        {"HLINK", 2048, 0},      {"ALL", 3072, 0}, {"-SLINK", neg(-1025), 0},
    {"-HLINK", neg(-2049), 0}, {"NONE", neg(-3073), 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kPathModes[] = {{"CURRENT", 1, 0}, {"NONE", 0, 0},    {"ROOT", 3, 0},
                                       {"FULL", 3, 0},    {"SPECIFY", 2, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kWipeModes[] = {
    {"NONE", 0, 0}, {"RANDOM", 1, 0}, {"NSA", 2, 0}, {"DOD5220", 3, 0}, {nullptr, 0, 0}};

// ---- Archive settings ----
constexpr _OPTION_ITEM kArchiveTypes[] = {
    {"ARJ", 10, 0}, {"BINHEX", 14, 0}, {"BZ", 1, 0},    {"BZ2", 1, 0},  {"BZIP2", 1, 0},
    {"CAB", 2, 0},  {"GZIP", 3, 0},    {"LZH", 9, 0},   {"PGP", 25, 0}, {"RAR", 8, 0},
    {"TAR", 4, 0},  {"TBZ", 260, 0},   {"TGZ", 772, 0}, {"UUE", 11, 0}, {"XXE", 12, 0},
    {"Z", 19, 0},   {"ZIP", 0, 0},     {nullptr, 0, 0}};
constexpr _OPTION_ITEM kArchiveDates[] = {
    {"NONE", 0, 0}, {"NEWEST", 1, 0}, {"OLDEST", 2, 0}, {"RETAIN", 3, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kCommentModes[] = {{"NONE", 0, 0},    {"UPDATE", 3, 0}, {"UNCHANGED", 4, 0},
                                          {"FRESHEN", 2, 0}, {"ALL", 7, 0},    {"ADD", 1, 0},
                                          {nullptr, 0, 0}};
constexpr _OPTION_ITEM kEmbedInclude[] = {
    {"ARJ", 1024, 0}, {"BINHEX", 16384, 0}, {"BZ", 2, 0},       {"BZ2", 2, 0},
    {"BZIP2", 2, 0},  {"GZIP", 8, 0},       {"HQX", 16384, 0},  {"LZH", 512, 0},
    {"RAR", 256, 0},  {"TAR", 16, 0},       {"UUE", 2048, 0},   {"XXE", 4096, 0},
    {"Z", 524288, 0}, {"ZIP", 1, 0},        {"ALL", 548635, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kEmbedExclude[] = {
    {"-ARJ", 1024, 0}, {"-BINHEX", 16384, 0}, {"-BZ", 2, 0},       {"-BZ2", 2, 0},
    {"-BZIP2", 2, 0},  {"-GZIP", 8, 0},       {"-HQX", 16384, 0},  {"-LZH", 512, 0},
    {"-RAR", 256, 0},  {"-TAR", 16, 0},       {"-UUE", 2048, 0},   {"-XXE", 4096, 0},
    {"-Z", 524288, 0}, {"-ZIP", 1, 0},        {"NONE", 548635, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kEncodings[] = {{"BZ", 1, 0},   {"BZ2", 1, 0},  {"BZIP2", 1, 0},
                                       {"GZIP", 3, 0}, {"UUE", 11, 0}, {"XXE", 12, 0},
                                       {nullptr, 0, 0}};
constexpr _OPTION_ITEM kSpanFormats[] = {
    {"FORMAT", 1, 0}, {"QUICK", 2, 0}, {"WIPE", 3, 0}, {"NONE", 0, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kSpanForce[] = {{"FORCE", 1, 0}, {"-FORCE", 2, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kSpanMedia[] = {
    {"360", 362496, 0},    {"720", 730112, 0},    {"1.2", 1213952, 0},
    {"1.44", 1457664, 0},  {"2.88", 2915328, 0},  {"95.7", 100431872, 0},
    {"650", 681574400, 0}, {"700", 734003200, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kSortOrders[] = {
    {"CRC", 8, 0},          {"-CRC", 0x8008, 0},       {"+CRC", 8, 0},
    {"DATE", 4, 0},         {"-DATE", 0x8004, 0},      {"+DATE", 4, 0},
    {"EXTENSION", 8194, 0}, {"-EXTENSION", 0xa002, 0}, {"+EXTENSION", 8194, 0},
    {"NAME", 12289, 0},     {"-NAME", 0xb001, 0},      {"+NAME", 12289, 0},
    {"NATURAL", 10, 0},     {"-NATURAL", 0x800a, 0},   {"+NATURAL", 10, 0},
    {"NONE", 0, 0},         {"-NONE", 0, 0},           {"+NONE", 0, 0},
    {"RATIO", 6, 0},        {"-RATIO", 0x8006, 0},     {"+RATIO", 6, 0},
    {"SIZE", 3, 0},         {"-SIZE", 0x8003, 0},      {"+SIZE", 3, 0},
    {"COMMENT", 8201, 0},   {"-COMMENT", 0xa009, 0},   {"+COMMENT", 8201, 0},
    {nullptr, 0, 0}};
constexpr _OPTION_ITEM kCDWords[] = {{"NORMAL", neg(-97), 0},
                                     {"ENCRYPT", 96, 0},
                                     {"-ENCRYPT", neg(-97), 0},
                                     {"+ENCRYPT", 96, 0},
                                     {nullptr, 0, 0}};

// ---- Item names, text and attributes ----
constexpr _OPTION_ITEM kTranslations[] = {
    {"DOS", 1, 0},         {"OS2", 1, 0},       {"WINDOWS", 1, 0},     {"UNIX", 3, 0},
    {"MAC", 2, 0},         {"DEFAULT", 4, 0},   {"NONE", 0, 0},        {"EBCDIC", 5, 0},
    {"EBCDIC,NL", 5, 0},   {"EBCDIC,LF", 6, 0}, {"EBCDIC,CRLF", 7, 0}, {"EBCDIC,LFCR", 8, 0},
    {"EBCDIC,CRNL", 9, 0}, {"REMOVE", 10, 0},   {nullptr, 0, 0}};
constexpr _OPTION_ITEM kCaseModes[] = {
    {"DISABLE", 0, 0}, {"ARCHIVE", 1, 0}, {"FULL", 2, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kShortNames[] = {
    {"DOS", 1, 0}, {"OS2", 2, 0}, {"NONE", 0, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kOverwriteModes[] = {
    {"PROMPT", 4, 0}, {"ALL", 3, 0}, {"NEVER", 0, 0}, {"INCREMENT", 6, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kAltStreams[] = {
    {"NONE", 0, 0}, {"NATIVE", 1, 0}, {"ALL", 2, 0}, {nullptr, 0, 0}};
constexpr _OPTION_ITEM kTimes[] = {
    {"ACCESS", 1, 0},        {"MODIFY", 2, 0},     {"CREATE", 4, 0},        {"+ACCESS", 1, 0},
    {"+MODIFY", 2, 0},       {"+CREATE", 4, 0},    {"-ACCESS", neg(-2), 0}, {"-MODIFY", neg(-3), 0},
    {"-CREATE", neg(-5), 0}, {"NONE", neg(-8), 0}, {"ALL", 7, 0},           {nullptr, 0, 0}};
constexpr _OPTION_ITEM kIds[] = {
    {"USERID", 1, 0},         {"GROUPID", 2, 0},    {"ALL", 3, 0},  {"-USERID", neg(-2), 0},
    {"-GROUPID", neg(-3), 0}, {"NONE", neg(-4), 0}, {nullptr, 0, 0}};

// The ids whose options come with later parts of the program: their values
// are refused as an option this platform does not offer.
bool isLaterOption(uint32_t id) {
    switch (id % QzOpt::Negated) {
        case 11:  // the recipient-group commands
        case 12:
        case 13:
        case 14:
        case 47:  // AVArgs
        case 48:  // AVScan
        case 55:  // CRL
        case 56:  // CryptAlgorithm
        case 57:  // CryptOptions
        case 71:  // FIPSMode
        case 72:  // FTP
        case 73:  // GroupDesc
        case 74:  // GroupFile
        case 81:  // KeyServer
        case 85:  // LDAP
        case 91:  // Log
        case 92:  // LogError
        case 93:  // LogOptions
        case 97:  // the mail options
        case 98:
        case 99:
        case 100:
        case 101:
        case 102:
        case 103:
        case 104:
        case 105:
        case 135:  // Recipient
        case 139:  // Sfx and its settings
        case 140:
        case 141:
        case 142:
        case 143:
        case 144:
        case 145:
        case 146:
        case 147:
        case 150:  // Sign
        case 151:  // Certificate
        case 152:  // Hash
        case 155:  // SnmpTrapHost
        case 162:  // Strict
        case 167:  // TS
        case 172:  // VerifySigner
            return true;
        default:
            return false;
    }
}

// Ids without a case of their own: options this platform has no use for
// and negated forms that mean nothing.
bool isUnhandledNegation(uint32_t id) {
    switch (id) {
        case 298:  // ArchiveType
        case 363:  // Maximum
        case 293:  // AlgStream
        case 294:  // AltConfig
        case 297:  // ArchiveEach
        case 301:  // Authenticity
        case 315:  // Decode
        case 319:  // Elapsed
        case 324:  // Fast
        case 326:  // Filter
        case 329:  // GroupDesc
        case 334:  // JobID
        case 335:  // KeyFile
        case 345:  // ListFile
        case 375:  // Normal
        case 389:  // Preview
        case 399:  // NameSfx
        case 414:  // Speed
        case 416:  // Store
        case 44:   // Attributes, OpenFile, the key rings, RunContext,
        case 121:  // ZoneIdentifier and their negated forms
        case 130:
        case 131:
        case 138:
        case 177:
        case 300:
        case 377:
        case 386:
        case 387:
        case 394:
        case 433:
            return true;
        default:
            return false;
    }
}

wchar_t const* displayName(uint32_t id) {
    wchar_t const* name = qzOptionName(id > QzOpt::Negated ? id - QzOpt::Negated : id);
    return name ? name : L"";
}

bool isDigits(char const* text, char high) {
    if (!text || !*text) return false;
    for (char const* p = text; *p; ++p)
        if (*p < '0' || *p > high) return false;
    return true;
}

// Applies a comma list item by item: a code with the top bit clear is ORed
// into set, one with it set (the complement of what it removes) ANDed in.
// apply is called with each code; the first failing item ends the list.
template <class Apply>
unsigned int forEachItem(char const* value, Table table, Apply apply) {
    char const* item = value;
    for (;;) {
        uint32_t code = 0;
        if (unsigned int const result = qzSearchOption(item, table, QzSearchMode::ListItem, code))
            return result;
        if (unsigned int const result = apply(code)) return result;
        char const* comma = std::strchr(item, ',');
        if (!comma) return 0;
        item = comma + 1;
    }
}

void accumulate(uint32_t& set, uint32_t code) {
    if (static_cast<int32_t>(code) >= 0)
        set |= code;
    else
        set &= code;
}

unsigned int accumulateList(char const* value, Table table, uint32_t& set) {
    return forEachItem(value, table, [&](uint32_t code) {
        accumulate(set, code);
        return 0u;
    });
}

unsigned int single(char const* value, Table table, uint32_t& code) {
    return qzSearchOption(value, table, QzSearchMode::Value, code);
}

void printInvalidNotice(uint32_t id) {
    printFormat(
        nullptr,
        L"***  Invalid option for this platform: - %1!s!\n***  Ignoring invalid option.\n\n",
        displayName(id));
}

}  // namespace

unsigned int ZipOptions::notOffered(uint32_t id) {
    printInvalidNotice(id);
    setOptionSpecified(id);
    return 0;
}

unsigned int ZipOptions::processOption(uint32_t id, char const* text, char const* value,
                                       bool record, bool report) {
    if (id > 432 || isUnhandledNegation(id) || isLaterOption(id)) return notOffered(id);
    unsigned int result = 0;
    if (id == 42) {
        // Taken before the option store exists: it touches the object only.
        if (value) {
            uint32_t code = 0;
            if ((result = single(value, kArchiveTypes, code))) return result;
            type = code;
        }
        setOptionSpecified(id);
        return 0;
    }
    CLIOptionData& store = data();
    auto reset = [&](unsigned int dataId) { store.setStatus(dataId, QzOptionStatus::Default, 0); };
    auto policyConflict = [&](wchar_t const* name) {
        reportWarning(337, name, true);
        return 0u;
    };

    switch (id) {
        // ---- Commands ----
        case 0:
            setCommand(0);
            break;
        case 1:
        case 8:
        case 32:
        case 34: {
            setCommand(id);
            if (!value) break;
            Table const table = id == 1    ? Table(kAddModes)
                                : id == 34 ? Table(kViewModes)
                                           : Table(kExtractModes);
            uint32_t code = 0;
            if ((result = single(value, table, code))) return result;
            store.setInt32(id == 1 ? AddMode : id == 34 ? ViewStyle : ExtractMode, code);
            break;
        }
        case 257:
            reset(AddMode);
            break;
        case 264:
        case 288:
            reset(ExtractMode);
            break;
        case 290:
            reset(ViewStyle);
            break;
        case 3:
            setCommand(id);
            if (value) {
                if ((result = forEachItem(value, kConfigurationWords, [&](uint32_t code) {
                         if (code == 2) setFlag(QzRunFlag::ListConfiguration, false);
                         return 0u;
                     })))
                    return result;
            }
            break;
        case 4:
        case 5:
        case 19:
        case 20:
        case 22:
        case 24:
        case 27:
        case 29:
            setCommand(id);
            break;
        case 9:
            setCommand(id);
            fixOutput = value ? value : "";
            break;
        case 16:
            setCommand(id);
            helpId = 0;
            if (value) {
                uint32_t flags = 0;
                if ((result = qzSearchOptionWord(value, helpId, flags))) {
                    helpId = 0;
                    return result;
                }
            }
            break;
        case 18: {
            setCommand(id);
            certStoreSelection = 0xf0001;
            uint32_t code = 0;
            if (value) {
                if ((result = single(value, kCertStores, code))) return result;
                certStoreSelection = code;
            }
            break;
        }
        case 26: {
            setCommand(id);
            if (!value) {
                digests = 63;
                break;
            }
            uint32_t set = digests;
            result = forEachItem(value, kDigests, [&](uint32_t code) {
                if (code == 0)
                    set = 63;
                else
                    accumulate(set, code);
                digests = static_cast<uint16_t>(set);
                return 0u;
            });
            if (result) return result;
            break;
        }
        case 28:
            setCommand(id);
            printName = value ? value : "PRN";
            break;
        case 33: {
            setCommand(id);
            version = 0;
            uint32_t code = 0;
            if (value) {
                if ((result = single(value, kVersionParts, code))) return result;
                version = static_cast<uint8_t>(code);
            }
            break;
        }

        // ---- No longer supported, deprecated ----
        case 45:
        case 59:
        case 173:
        case 429:
            printErrorFormat(L"***  Option no longer supported: %1!s!\n***  Ignoring option.\n\n",
                             displayName(id));
            break;
        case 117:
            printErrorFormat(L"*** Deprecated option: %1!s!\n\n", displayName(id));
            store.setInt32(SmartCard, 0);
            break;
        case 373:
            reset(SmartCard);
            break;
        case 118:
        case 174:
        case 176:
        case 374:
        case 430:
        case 432: {
            printErrorFormat(L"*** Deprecated option: %1!s!\n\n", displayName(id));
            uint32_t const replacement = id == 118   ? 113
                                         : id == 174 ? 149
                                         : id == 176 ? 40
                                         : id == 374 ? 369
                                         : id == 430 ? 405
                                                     : 296;
            setOptionSpecified(id);
            return processOption(replacement, text, value, record, report);
        }

        // ---- Run control and console ----
        case 35:
            if (lockBits != 0 && compat204Conflicts()) {
                reportWarning(337, L"204", true);
                return 0;
            }
            store.setInt32(Compat204, 1);
            break;
        case 291:
            reset(Compat204);
            break;
        case 37:
            setFlag(QzRunFlag::AlgStream, true);
            break;
        case 38:
            if (!value) {
                printBanner();
                reportError(76, L"<no file specified>", QzReport::Fatal);
                return 76;
            }
            altConfig = value;
            if (!load(3, false)) {
                printBanner();
                reportError(76, value, QzReport::Fatal);
                return 76;
            }
            break;
        case 63:
            setFlag(QzRunFlag::Elapsed, true);
            break;
        case 66:
        case 128:
            if ((result = processWarningOption(id == 66 ? 0 : 1, value))) return result;
            break;
        case 322:
        case 384: {
            unsigned char const set = id == 322 ? 0 : 1;
            store.clearWarnings(set);
            store.setInt32(set == 0 ? WarnError : WarnPrompt, 0);
            setFlag(set == 0 ? QzRunFlag::Error : QzRunFlag::Warning, false);
            syncConsole();
            break;
        }
        case 70:
            break;
        case 78:
            if (!value) return 29;
            job = value;
            if (value[0] == '"') {
                job = value + 1;
                if (!job.empty()) job.pop_back();
            }
            settings.jobId = job;
            break;
        case 88:
        case 122:
            if (!value || value[1] || value[0] == '"') return 29;
            (id == 88 ? listCharacter : optionCharacter) = value[0];
            store.setChar(id == 88 ? 0 : 1, static_cast<wchar_t>(value[0]));
            break;
        case 344:
        case 378:
            (id == 344 ? listCharacter : optionCharacter) = id == 344 ? '@' : '-';
            store.setChar(id == 344 ? 0 : 1, id == 344 ? L'@' : L'-');
            break;
        case 90: {
            uint32_t code = 1;
            if (value && (result = single(value, kLocaleWords, code))) return result;
            setFlag(QzRunFlag::Locale, code == 1);
            store.setInt32(Locale, code);
            break;
        }
        case 346:
            setFlag(QzRunFlag::Locale, true);
            store.setInt32(Locale, 1);
            break;
        case 108:
            if (value) {
                uint64_t lines = 0;
                if (!qzParseNumber(value, 500, lines, true) || lines < 5) return 5;
                printSetMore(true, static_cast<int>(lines));
            } else {
                uint32_t lines = 0;
                store.getInt32(PageLength, &lines);
                if (lines == 0)
                    printResetMore(true);
                else
                    printSetMore(true, static_cast<int>(lines));
            }
            break;
        case 364:
            printSetMore(false, 0);
            break;
        case 111: {
            setFlag(QzRunFlag::MultiThread, true);
            if (!value) break;
            uint64_t number = 0;
            uint32_t processors = static_cast<uint32_t>(qzGetCPUCount());
            if (processors > 16) processors = 16;
            // Leading digits only; a count too large for any machine is the
            // machine's count, as any count above it is.
            if (!qzParseNumber(value, UINT32_MAX, number, false)) {
                bool const digits = value[0] >= '0' && value[0] <= '9';
                number = digits ? processors : 0;
            }
            if (number == 0)
                threads = processors < 8 ? processors : 8;
            else
                threads = number < processors ? static_cast<uint32_t>(number) : processors;
            break;
        }
        case 367:
            setFlag(QzRunFlag::MultiThread, false);
            threads = static_cast<uint32_t>(qzGetCPUCount());
            break;
        case 133:
            setFlag(QzRunFlag::Preview, true);
            break;
        case 134:
            if (value) {
                uint64_t priority = 0;
                if (!qzParseNumber(value, 39, priority, true)) return 5;
                store.setInt32(Priority, static_cast<uint32_t>(priority));
            }
            break;
        case 390:
            reset(Priority);
            break;
        case 153:
            if (!value) {
                settings.displayMask = 0;
                break;
            }
            if ((result = forEachItem(value, kSilentWords, [&](uint32_t code) {
                     if (code == 0)
                         settings.displayMask = 0;
                     else
                         accumulate(settings.displayMask, code);
                     return 0u;
                 })))
                return result;
            break;
        case 409:
            settings.displayMask = 0xFFFD;
            break;
        case 161:
            store.setInt32(Stream, 1);
            break;
        case 417:
            reset(Stream);
            break;
        case 164:
        case 420:
            if (id == 164 && value) {
                QzString folder;
                folder = value;
                store.setString(Temp, folder.c_str());
            } else {
                store.setString(Temp, nullptr);
            }
            break;
        case 165:
            if (value) {
                uint64_t seconds = 0;
                if (!qzParseNumber(value, UINT32_MAX, seconds, true)) return 5;
                store.setInt32(Timeout, static_cast<uint32_t>(seconds));
            } else {
                reset(Timeout);
            }
            break;
        case 421:
            reset(Timeout);
            break;

        // ---- File selection and disposal ----
        case 36:
        case 49: {
            QzDate date;
            uint32_t const order = flag(QzRunFlag::Locale) ? qzTextGetDateFormat(textFormatter) : 0;
            if (qzReadDate(value, order, date)) return 5;
            if (id == 36)
                filter->setMinDate(date, static_cast<Qz_DATE_TYPE>(2));
            else
                filter->setMaxDate(date, static_cast<Qz_DATE_TYPE>(2));
            break;
        }
        case 292:
        case 305: {
            uint32_t const bit = id == 292 ? 0x200 : 0x2000;
            if (id == 292)
                filter->setMinDate(QzDate(), static_cast<Qz_DATE_TYPE>(2));
            else
                filter->setMaxDate(QzDate(), static_cast<Qz_DATE_TYPE>(2));
            filter->setUsageMask(0, bit);
            negatedCriteria |= bit;
            break;
        }
        case 112:
        case 120:
            if ((result = processAgeOption(id, value))) return result;
            break;
        case 368:
        case 376: {
            uint32_t const bit = id == 368 ? 0x200000 : 0x20000;
            filter->setUsageMask(0, bit);
            negatedCriteria |= bit;
            break;
        }
        case 84:
        case 154: {
            if (!value) break;
            uint64_t size = 0;
            if (qzParseSize(value, size)) return 5;
            if (id == 84)
                filter->setMinSize(size);
            else
                filter->setMaxSize(size);
            break;
        }
        case 340:
            filter->setMinSize(0);
            negatedCriteria |= 0x10;
            break;
        case 410:
            filter->setMaxSize(~uint64_t{0});
            negatedCriteria |= 0x20;
            break;
        case 67:
        case 77:
            if (!value) break;
            if (value[0] == listCharacter) {
                readListFile(value + 1, id, record, report);
                break;
            }
            {
                QzString pattern;
                pattern = value;
                if (id == 67)
                    filter->addExcludePattern(pattern.c_str());
                else
                    fileSpecs.push_back(pattern);
            }
            break;
        case 323:
            filter->setExcludePattern(nullptr);
            excludePatterns.clear();
            negatedCriteria |= 0x2;
            break;
        case 333:
            fileSpecs.clear();
            break;
        case 89:
            if (!value) {
                reportError(18, L"<no file specified>", QzReport::Fatal);
                return 18;
            }
            listFile = value;
            settings.listFileGiven = true;
            break;
        case 69:
            if (!value) break;
            if ((result = forEachItem(value, kFileTypes, [&](uint32_t code) {
                     accumulate(fileTypes, code);
                     return 0u;
                 })))
                return result;
            break;
        case 325:
            fileTypes = 0x80;
            break;
        case 87: {
            if (!value) break;
            uint32_t links = 0;
            store.getInt32(GeneralFlags, &links);
            if ((result = accumulateList(value, kLinks, links))) return result;
            store.setInt32(GeneralFlags, links);
            break;
        }
        case 343:
            reset(GeneralFlags);
            break;
        case 136:
            store.setInt32(Recurse, 1);
            store.setInt32(Recurse2, 1);
            break;
        case 392:
            reset(Recurse);
            reset(Recurse2);
            break;
        case 62:
            if ((result = processOption(127, text, value, record, report))) return result;
            if ((result = processOption(136, text, value, record, report))) return result;
            break;
        case 318:
            processOption(383, text, value, record, report);
            processOption(392, text, value, record, report);
            break;
        case 127: {
            uint32_t code = 1;
            if (value && (result = single(value, kPathModes, code))) return result;
            pathStorage = code;
            break;
        }
        case 383:
            pathStorage = 0;
            break;
        case 109:
            if (lockBits & 0x4000000) {
                if (!flag(QzRunFlag::Move)) policyConflict(L"Move");
                break;
            }
            setFlag(QzRunFlag::Move, true);
            store.setInt32(Move, 1);
            break;
        case 365:
            if (lockBits & 0x4000000) break;
            setFlag(QzRunFlag::Move, false);
            reset(Move);
            break;
        case 149: {
            uint32_t code = 2;
            if (value && (result = single(value, kWipeModes, code))) return result;
            if (lockBits & 0x400) {
                uint32_t current = 0;
                store.getInt32(FileWipe, &current);
                if (current != code) policyConflict(L"Shred");
                break;
            }
            store.setInt32(FileWipe, code);
            break;
        }
        case 405:
            if (!(lockBits & 0x400)) reset(FileWipe);
            break;

        // ---- Archive settings ----
        case 41:
            setFlag(QzRunFlag::ArchiveEach, true);
            if (!archiveName.isEmpty()) {
                fileSpecs.push_back(archiveName);
                archiveName = QzString();
            }
            if (value) setArchiveEachDestination(value);
            break;
        case 40: {
            if (!value) break;
            uint32_t code = 0;
            if ((result = single(value, kArchiveDates, code))) return result;
            store.setInt32(ArchiveDate, code);
            break;
        }
        case 296:
            reset(ArchiveDate);
            break;
        case 54: {
            uint32_t code = 1;
            if (value && (result = single(value, kCommentModes, code))) return result;
            comment = code;
            store.setInt32(CommentMode, code);
            settings.commentMask = code;
            break;
        }
        case 310:
            comment = 0;
            store.setInt32(CommentMode, 0);
            settings.commentMask = 0;
            break;
        case 75:
            if ((result = processHeaderOption(value))) return result;
            break;
        case 331:
            setFlag(QzRunFlag::Header, false);
            header = QzString();
            reset(HeaderText);
            break;
        case 64:
            setFlag(QzRunFlag::Embedded, true);
            if (value) {
                char const* item = value;
                for (;;) {
                    uint32_t code = 0;
                    unsigned int found =
                        qzSearchOption(item, kEmbedInclude, QzSearchMode::ListItem, code);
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
                    if (!comma) break;
                    item = comma + 1;
                }
            }
            store.setInt32(Embedded, 1);
            store.setEmbedArchiveTypes(embedProcess, embedNoProcess);
            break;
        case 320:
            setFlag(QzRunFlag::Embedded, false);
            store.setInt32(Embedded, 0);
            store.setEmbedArchiveTypes(0, 0);
            break;
        case 65:
            if (type == 25) {
                store.setInt32(Armour, 1);
                break;
            }
            if (value) {
                uint32_t code = 0;
                if ((result = single(value, kEncodings, code))) return result;
                store.setInt32(EncodeType, code);
            }
            setFlag(QzRunFlag::Encode, true);
            store.setStatus(EncodeType, QzOptionStatus::On, 0);
            break;
        case 321:
            if (type == 25) {
                store.setInt32(Armour, 0);
                break;
            }
            setFlag(QzRunFlag::Encode, false);
            reset(EncodeType);
            break;
        case 113:
            setFlag(QzRunFlag::ArchiveExtension, false);
            store.setInt32(NoArchiveExt, 1);
            break;
        case 369:
            setFlag(QzRunFlag::ArchiveExtension, true);
            store.setInt32(NoArchiveExt, 0);
            break;
        case 114:
            store.setInt32(NoExtended, 0);
            store.setInt32(NoExtendedPGP, 0);
            break;
        case 370:
            reset(NoExtended);
            reset(NoExtendedPGP);
            break;
        case 115:
            setFlag(QzRunFlag::Fix, false);
            store.setInt32(NoFix, 1);
            break;
        case 371:
            setFlag(QzRunFlag::Fix, true);
            store.setInt32(NoFix, 0);
            break;
        case 157:
            if (value && (result = processSpanOption(value))) return result;
            break;
        case 413:
            reset(SpanForce);
            reset(SpanFormat);
            reset(SplitSize);
            break;
        case 156: {
            uint32_t code = 0x5001;
            if (value && (result = single(value, kSortOrders, code))) return result;
            store.setInt32(Sort, code);
            break;
        }
        case 412:
            reset(Sort);
            break;
        case 110:
            setFlag(QzRunFlag::MoveArchive, true);
            store.setInt32(MoveArchive, 1);
            break;
        case 366:
            setFlag(QzRunFlag::MoveArchive, false);
            store.setInt32(MoveArchive, 0);
            break;
        case 53: {
            uint32_t set = 0;
            if (store.getInt32(CDFirst, nullptr) & QzOptionStatus::On) set |= 0x20;
            if (store.getInt32(CDEncrypt, nullptr) & QzOptionStatus::On) set |= 0x40;
            if (!value)
                set |= 0x60;
            else if ((result = accumulateList(value, kCDWords, set)))
                return result;
            if (lockBits & 0x80) {
                bool const on = (store.getInt32(CDEncrypt, nullptr) & QzOptionStatus::On) != 0;
                if (on != ((set & 0x40) != 0)) policyConflict(L"CD");
                break;
            }
            store.setInt32(CDFirst, (set & 0x20) ? 1 : 0);
            store.setInt32(CDEncrypt, (set & 0x40) ? 1 : 0);
            break;
        }
        case 309:
            if (!(lockBits & 0x80)) {
                reset(CDFirst);
                reset(CDEncrypt);
            }
            break;
        case 79:
            if (!value) return 29;
            keyFileName = value;
            break;
        case 80:
            if (!value) return 29;
            if (value[0] == listCharacter) {
                readListFile(value + 1, 80, record, report);
            } else {
                keyPassphraseBytes.release();
                keyPassphraseBytes.assign(value, static_cast<unsigned int>(std::strlen(value)));
            }
            {
                // The option store keeps the value as given: for a list file
                // its name, not the passphrase read from it.
                SimpleSecureBuffer stored;
                stored.assign(value, static_cast<unsigned int>(std::strlen(value)));
                store.setObject(KeyPassphrase, static_cast<QzBuffer*>(&stored));
            }
            break;
        case 336:
            keyPassphraseBytes.release();
            reset(KeyPassphrase);
            break;
        case 126:
        case 382:
            if ((result = processPassphraseOption(id, value, record, report))) return result;
            break;
        case 46:
            store.setInt32(Authenticate, 1);
            break;
        case 302:
            reset(Authenticate);
            break;
        case 170:
            store.setInt32(UsePGPName, 1);
            break;
        case 426:
            store.setInt32(UsePGPName, 0);
            break;

        // ---- Item names, text and attributes ----
        case 43:
        case 50:
            if (!value) {
                setFlag(QzRunFlag::PromptTextMode, true);
                settings.askTextMode = true;
                break;
            }
            if (value[0] == listCharacter) {
                readListFile(value + 1, id, record, report);
                break;
            }
            addTextPattern(id == 43 ? TextFilter : BinaryFilter, value);
            break;
        case 299:
            reset(TextFilter);
            break;
        case 306:
            reset(BinaryFilter);
            break;
        case 168: {
            uint32_t code = 4;
            if (value && (result = single(value, kTranslations, code))) return result;
            translate = code;
            break;
        }
        case 424:
            translate = 0;
            break;
        case 94:
        case 169: {
            uint32_t code = 1;
            if (value && (result = single(value, kCaseModes, code))) return result;
            store.setInt32(id == 94 ? LowerCase : UpperCase, code);
            break;
        }
        case 350:
            store.setInt32(LowerCase, 0);
            break;
        case 425:
            store.setInt32(UpperCase, 0);
            break;
        case 137:
            if (!value) return 29;
            if (value[0] == listCharacter) {
                readListFile(value + 1, 137, record, report);
                break;
            }
            {
                QzString rule;
                rule = value;
                if (rule.isEmpty()) return 5;
                renames.push_back(rule);
            }
            break;
        case 393:
            renames.clear();
            break;
        case 163:
            store.setInt32(Substitution, 1);
            settings.substitution = true;
            break;
        case 419:
            store.setInt32(Substitution, 0);
            settings.substitution = false;
            break;
        case 148: {
            uint32_t code = 1;
            if (value && (result = single(value, kShortNames, code))) return result;
            store.setInt32(ShortNames, code);
            break;
        }
        case 404:
            reset(ShortNames);
            break;
        case 124: {
            uint32_t code = 3;
            if (value && (result = single(value, kOverwriteModes, code))) return result;
            (flag(QzRunFlag::ArchiveEach) ? archiveOverwrite : overwrite) = code;
            break;
        }
        case 380:
            if (flag(QzRunFlag::ArchiveEach))
                archiveOverwrite = 6;
            else
                overwrite = 4;
            break;
        case 171:
            store.setInt32(Utf8, 1);
            break;
        case 427:
            store.setInt32(Utf8, 0);
            break;
        case 39: {
            uint32_t code = 1;
            if (value && (result = single(value, kAltStreams, code))) return result;
            altStream = static_cast<uint8_t>((code != 0 ? 1 : 0) | (code << 1));
            break;
        }
        case 295:
            altStream = static_cast<uint8_t>(1u << 1);
            break;
        case 166: {
            if (!value) break;
            uint32_t set = 0;
            store.getInt32(Dates, &set);
            if ((result = accumulateList(value, kTimes, set))) return result;
            store.setInt32(Dates, set);
            break;
        }
        case 422:
            reset(Dates);
            break;
        case 76: {
            uint32_t set = 3;
            if (value) {
                set = 0;
                store.getInt32(StoreIds, &set);
                if ((result = accumulateList(value, kIds, set))) return result;
            }
            store.setInt32(StoreIds, set);
            break;
        }
        case 332:
            store.setInt32(StoreIds, 0);
            break;
        case 125: {
            if (!value) return 29;
            QzString owner;
            owner = value;
            store.setString(Owner, owner.c_str());
            break;
        }
        case 381:
            setFlag(QzRunFlag::OwnerUid | QzRunFlag::OwnerGid, false);
            uid = 0;
            gid = 0;
            reset(Owner);
            break;
        case 129: {
            maskWord2 |= 0x0E000000;
            if (!value) break;
            uint64_t mode = 0;
            if (!isDigits(value, '7') || !qzParseOctal(value, 0xFFFF, mode)) return 5;
            permissions |= static_cast<uint32_t>(mode) << 16;
            break;
        }
        case 385:
            maskWord2 &= ~0x0E000000u;
            permissions = 0;
            break;
        case 106: {
            if (!value) return 29;
            uint64_t mode = 0;
            if (!isDigits(value, '7') || !qzParseOctal(value, 0xFFFF, mode)) return 5;
            uint32_t const high = (~static_cast<uint32_t>(mode) & 0xFFFFu) << 16;
            maskWord1 = (maskWord1 & 0xFFFFu) | high;
            // A mask alone never lets the set-user-id, set-group-id and
            // sticky bits through on extraction: -permission asks for them.
            uint32_t const special = isOptionSpecified(129) ? 0u : 0x0E000000u;
            maskWord2 = (maskWord2 & 0xFFFFu) | (high & ~special);
            break;
        }
        case 362:
            maskWord1 = 0xFFFFFFFF;
            maskWord2 = 0xF1FFFFFF;
            break;

        // ---- Compression ----
        case 51:
        case 52:
        case 58:
        case 60:
        case 68:
        case 86:
        case 95:
        case 107:
        case 119:
        case 132:
        case 158:
        case 160:
        case 175:
        case 308:
        case 314:
        case 316:
        case 342:
        case 351:
        case 388:
            if ((result = processCompressOption(id, value))) return result;
            break;

        default:
            return notOffered(id);
    }
    setOptionSpecified(id);
    return result == 337 ? 0 : result;
}

// -passphrase switches passphrase encryption on (traditional encryption
// when no algorithm is chosen) and takes the run's passphrase, from the
// value, from a list file, or from a prompt before the archive is written
// when no value is given; the negated form switches it off again.
unsigned int ZipOptions::processPassphraseOption(uint32_t id, char const* value, bool record,
                                                 bool report) {
    CLIOptionData& store = data();
    bool const pgp = type == 25;
    unsigned int const algorithmId = pgp ? CryptAlgPGP : CryptAlg;
    unsigned int const passphraseSwitch = pgp ? kPassphraseSwitchPGP : kPassphraseSwitch;
    unsigned int const certificateSwitch = pgp ? CertSwitchPGP : CertSwitch;
    auto const isOn = [&](unsigned int dataId) {
        return (store.getInt32(dataId, nullptr) & QzOptionStatus::On) != 0;
    };
    auto const conflict = [] {
        reportWarning(337, L"Passphrase", true);
        return 337u;
    };
    auto const promptOff = [&] {
        setFlag(QzRunFlag::PromptPassphrase, false);
        store.setInt32(PromptPassphrase, 0);
    };

    if (id == 382) {
        if (!(lockBits & 0x4)) store.setInt32(passphraseSwitch, 0);
        if (!(lockBits & 0x1000) && !isOn(certificateSwitch) && !isOptionSpecified(135))
            store.setStatus(algorithmId, 0, QzOptionStatus::On);
        promptOff();
        passphraseBytes.release();
        store.setObject(Passphrase, nullptr);
        return 0;
    }

    if ((lockBits & 0x1000) && !isOn(algorithmId)) return conflict();
    if (lockBits & 0x4) {
        if (!isOn(passphraseSwitch)) return conflict();
    } else {
        store.setInt32(passphraseSwitch, 1);
        if (!(lockBits & 0x1000)) store.setStatus(algorithmId, QzOptionStatus::On, 0);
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
    if (!*value) return 5;
    size_t const length = std::strlen(value);
    if (value[0] == listCharacter) {
        readListFile(value + 1, 126, record, report);
        SimpleSecureBuffer stored;
        stored.assign(value, static_cast<unsigned int>(length + 1));
        store.setObject(Passphrase, static_cast<QzBuffer*>(&stored));
        promptOff();
        return 0;
    }
    if (length > kLongestPassphrase) return 23;
    passphraseBytes.release();
    passphraseBytes.assign(value, static_cast<unsigned int>(length));
    store.setObject(Passphrase, static_cast<QzBuffer*>(&passphraseBytes));
    promptOff();
    return 0;
}

unsigned int ZipOptions::processWarningOption(unsigned char set, char const* value) {
    CLIOptionData& store = data();
    unsigned int const dataId = set == 0 ? WarnError : WarnPrompt;
    uint64_t const flagBit = set == 0 ? QzRunFlag::Error : QzRunFlag::Warning;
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
        if (qzSearchOption(word.c_str(), kWarningWords, QzSearchMode::Value, code) == 0) {
            if (code == 1) {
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
            if (word.empty()) return 5;
            for (char c : word) {
                if (c == '-') {
                    remove = true;
                } else if (c >= '0' && c <= '9') {
                    number = number * 10 + static_cast<uint32_t>(c - '0');
                    if (number > 100) return 5;
                } else {
                    return 5;
                }
            }
            if (number < 1) return 5;
            store.setWarning(set, number, !remove);
        }
        syncConsole();
        if (!comma) return 0;
        item = comma + 1;
    }
}

unsigned int ZipOptions::processAgeOption(uint32_t id, char const* value) {
    if (!value) return 0;
    char const* p = value;
    uint64_t number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint64_t const digit = static_cast<uint64_t>(*p - '0');
        if (number > (UINT64_MAX - digit) / 10) return 5;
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
            return 5;
    }
    // A span beyond what a signed 64-bit count of seconds holds is refused.
    if (number > static_cast<uint64_t>(INT64_MAX) / unit) return 5;
    uint32_t const flagBit = id == 112 ? 0x2 : 0x4;
    if (days)
        filter->setFilterFlags(0, flagBit);
    else
        filter->setFilterFlags(flagBit, 0);
    QzDateSpan span;
    span.setSpan(static_cast<long long>(number * unit));
    if (id == 112)
        filter->setNewerDate(span, static_cast<Qz_DATE_TYPE>(2));
    else
        filter->setOlderDate(span, static_cast<Qz_DATE_TYPE>(2));
    return 0;
}

unsigned int ZipOptions::processHeaderOption(char const* value) {
    CLIOptionData& store = data();
    if (!value) {
        setFlag(QzRunFlag::Header, true);
        return 0;
    }
    header = QzString();
    if (value[0] == listCharacter) {
        if (!value[1]) reportWarning(264, L"<no file specified>", true);
        if (readSubOptionFile(value + 1, 75, true)) {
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

unsigned int ZipOptions::processSpanOption(char const* value) {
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
                if (last >= '0' && last <= '9') return 5;
                text.resize(length);
            }
            if (qzParseSize(text.c_str(), size) || size < 65536 || size >= (uint64_t{1} << 32))
                return 5;
            store.setInt64(SplitSize, size);
        }
        char const* comma = std::strchr(item, ',');
        if (!comma) return 0;
        item = comma + 1;
    }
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
    bool const pgp = type == 25;
    unsigned int const algorithmId = pgp ? CryptAlgPGP : CryptAlg;
    unsigned int const recipientId = pgp ? CertSwitchPGP : CertSwitch;
    if (lockBits & 0x1) {
        void* object = nullptr;
        store.getObject(CompressProfileInUse, &object);
        if (auto* profile = static_cast<QzCompressProfile*>(object)) {
            unsigned int const method = profile->getCompressMethod().getMethodID();
            if (method != 0 && method != 8) return true;
        }
    }
    uint32_t algorithm = 0;
    if ((lockBits & 0x1000) && (store.getInt32(algorithmId, &algorithm) & QzOptionStatus::On)) {
        if ((lockBits & 0x2) && algorithm > 1) return true;
        if ((lockBits & 0x4) && (store.getInt32(recipientId, nullptr) & QzOptionStatus::On))
            return true;
        if ((lockBits & 0x80) && (store.getInt32(CDEncrypt, nullptr) & QzOptionStatus::On))
            return true;
    }
    if ((lockBits & 0x2000) && (store.getInt32(SignMethods, nullptr) & QzOptionStatus::On))
        return true;
    return false;
}
