#include "cli/ZipOptions.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cli/OptionTable.h"
#include "console/ConsoleWriter.h"
#include "console/LogTargets.h"
#include "console/Messages.h"

namespace {

// Sub-option words of the commands that take one.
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

// Commands that take a single sub-option word, and their tables.
struct CommandValue {
    uint32_t id;
    std::span<_OPTION_ITEM const> words;
};
constexpr CommandValue kCommandValues[] = {
    {QzOpt::Add, kAddModes},
    {QzOpt::Extract, kExtractModes},
    {QzOpt::Test, kExtractModes},
    {QzOpt::View, kViewModes},
    {QzOpt::Version, kVersionParts},
    {18, kCertStores},
    {QzOpt::Configuration, kConfigurationWords},
};

// Commands that have a row of the option table (the others are set by the
// program itself).
bool isCommandRow(uint32_t id) {
    switch (id) {
        case 1:
        case 3:
        case 4:
        case 5:
        case 8:
        case 9:
        case 11:
        case 12:
        case 13:
        case 14:
        case 16:
        case 18:
        case 19:
        case 20:
        case 22:
        case 24:
        case 26:
        case 27:
        case 28:
        case 29:
        case 32:
        case 33:
        case 34:
            return true;
        default:
            return false;
    }
}

// Deprecated ids and the ids that replace them.
struct Deprecated {
    uint32_t id;
    uint32_t replacement;
};
constexpr Deprecated kDeprecated[] = {
    {QzOpt::NoZipExtension, QzOpt::NoArchiveExtension},
    {QzOpt::Wipe, QzOpt::Shred},
    {QzOpt::ZipDate, QzOpt::ArchiveDate},
    {QzOpt::NoZipExtension + QzOpt::Negated, QzOpt::NoArchiveExtension + QzOpt::Negated},
    {QzOpt::Wipe + QzOpt::Negated, QzOpt::Shred + QzOpt::Negated},
    {QzOpt::ZipDate + QzOpt::Negated, QzOpt::ArchiveDate + QzOpt::Negated},
};

wchar_t const* displayName(uint32_t id) {
    wchar_t const* name = qzOptionName(id);
    return name ? name : L"";
}

bool isSecretId(uint32_t id) {
    return id == QzOpt::KeyPassphrase || id == QzOpt::Passphrase || id == QzOpt::Ftp ||
           id == QzOpt::KeyServer || id == QzOpt::Ldap || id == QzOpt::MailServer;
}

// The value of a native word: the text after the first "=", null when there
// is none or it is empty.
char const* valueOf(char const* word) {
    char const* equals = std::strchr(word, '=');
    return equals && equals[1] ? equals + 1 : nullptr;
}

}  // namespace

ZipOptions::ZipOptions(QzSession* runSession, PARSE_MODE parseMode)
    : session(runSession), mode(parseMode) {
    settings.parseMode = mode;
    settings.session = session;
    settings.optionName = [](uint32_t id) { return qzOptionName(id); };
    settings.searchOption = [](char const* word, uint32_t& id) {
        uint32_t flags = 0;
        return static_cast<int>(qzSearchOptionWord(word, id, flags));
    };
    g_pConsoleSettings = &settings;
}

ZipOptions::~ZipOptions() {
    if (g_pConsoleSettings == &settings) g_pConsoleSettings = nullptr;
}

bool ZipOptions::isOptionSpecified(uint32_t id) const {
    return id <= QzOpt::MaxId && specified.test(id);
}

void ZipOptions::setOptionSpecified(uint32_t id) {
    if (id <= QzOpt::MaxId) specified.set(id);
}

unsigned int ZipOptions::preParseOptions(int argc, char** argv) {
    if (mode != Native) return 0;
    std::vector<char*> early;
    for (int i = 1; i < argc; ++i) {
        char* argument = argv[i];
        if (!argument || !argument[0]) continue;
        uint32_t id = 0;
        uint32_t flags = 0;
        // The option character is not known yet: any first character counts.
        if (qzSearchOptionWord(argument + 1, id, flags) != 0) continue;

        if (isSecretId(id)) {
            std::vector<QzSecretRange> ranges;
            qzFindSecretRanges(argument, id, ranges);
            if (!ranges.empty()) {
                Secret secret{argument, {}};
                char const* value = std::strchr(argument, '=') + 1;
                secret.value.assign(value, static_cast<unsigned int>(std::strlen(value) + 1));
                secretValues.push_back(std::move(secret));
                uint32_t const offset = qzCommandLineOffset(i);
                for (QzSecretRange const& r : ranges) {
                    secretRanges.push_back({offset + r.start, offset + r.end});
                    qzWipeArgument(argument, r);
                }
            }
        }

        if (flags & QzOptionFlag::FirstPass) {
            if (id == QzOpt::PgpPublicKey || id == QzOpt::PgpSecretKey) {
                char const* value = valueOf(argument);
                if (!value) {
                    printBanner();
                    reportError(5, argument + 1, QzReport::Fatal);
                    return 5;
                }
                (id == QzOpt::PgpPublicKey ? pgpPublicKeyring : pgpSecretKeyring) = value;
                continue;
            }
            early.push_back(argument);
            continue;
        }
        if (!(flags & QzOptionFlag::PreParse)) continue;
        if (id % QzOpt::Negated == QzOpt::OptionChar && argument[0] == optionChar) {
            previousOptionChar = optionChar;
            if (unsigned int const result = processOption(id, argument + 1, valueOf(argument))) {
                printBanner();
                reportError(static_cast<int>(result), argument + 1, QzReport::Fatal);
                return result;
            }
            continue;
        }
        early.push_back(argument);
    }
    // The record now holds the wiped arguments.
    SetCommandLine(argc, argv);

    for (char* argument : early) {
        uint32_t id = 0;
        uint32_t flags = 0;
        if (qzSearchOptionWord(argument + 1, id, flags) != 0) continue;
        bool const dashToo = id == QzOpt::Default || id == QzOpt::Configuration;
        if (!(flags & QzOptionFlag::FirstPass) && !isOptionChar(argument[0], dashToo)) continue;
        unsigned int const result = processOption(id, argument + 1, valueOf(argument));
        if (result >= 256) {
            printBanner();
            reportWarning(static_cast<int>(result), argument + 1, true);
        } else if (result) {
            printBanner();
            reportError(static_cast<int>(result), argument + 1, QzReport::Fatal);
            return result;
        }
    }
    return 0;
}

unsigned int ZipOptions::parseOptions(char** args) {
    if (mode != Native) {
        // The PGP-style and EBS-style syntaxes are not offered yet.
        reportError(4, args && args[0] ? args[0] : "", QzReport::Fatal);
        return 4;
    }
    return parseZIPOptions(args);
}

unsigned int ZipOptions::parseZIPOptions(char** args) {
    bool candidatePending = false;
    QzString candidate;
    for (char** p = args; p && *p; ++p) {
        char const* argument = *p;
        if (!argument[0]) continue;
        if (std::strcmp(argument, "-") == 0) {
            // A standard stream: the archive when none is named yet.
            if (archiveName.isEmpty())
                archiveName = L"-";
            else
                fileSpecs.emplace_back(L"-");
            continue;
        }
        if (argument[0] == optionChar) {
            char const* word = argument + 1;
            if (!word[0]) {
                reportError(4, argument, QzReport::Fatal);
                return 4;
            }
            uint32_t id = 0;
            uint32_t flags = 0;
            if (unsigned int const result = qzSearchOptionWord(word, id, flags)) {
                reportError(static_cast<int>(result), word, QzReport::Fatal);
                return result;
            }
            if (flags & (QzOptionFlag::FirstPass | QzOptionFlag::PreParse)) continue;
            char const* value = secretValue(argument);
            if (!value) value = valueOf(argument);
            if (unsigned int const result = processOption(id, word, value)) {
                if (result >= 256) {
                    reportWarning(static_cast<int>(result), word, true);
                    continue;
                }
                reportError(static_cast<int>(result), word, QzReport::Fatal);
                return result;
            }
            continue;
        }
        if (argument[0] == listChar) {
            readListFile(argument + 1, 77);
            continue;
        }
        if (previousOptionChar && argument[0] == previousOptionChar) {
            uint32_t id = 0;
            uint32_t flags = 0;
            if (qzSearchOptionWord(argument + 1, id, flags) == 0 &&
                id % QzOpt::Negated == QzOpt::OptionChar)
                continue;
        }
        addBareWord(argument, candidatePending, candidate);
    }
    if (candidatePending) {
        if (commandId == QzOpt::Extract || commandId == QzOpt::Test)
            extractDestination = candidate;
        else
            fileSpecs.push_back(candidate);
    }
    return 0;
}

void ZipOptions::addBareWord(char const* word, bool& candidatePending, QzString& candidate) {
    QzString text;
    text = word;
    if (archiveName.isEmpty()) {
        archiveName = text;
        return;
    }
    if (!candidatePending) {
        size_t const length = std::strlen(word);
        std::error_code error;
        if (word[length - 1] == '/' || std::filesystem::is_directory(word, error)) {
            candidate = text;
            candidatePending = true;
            return;
        }
    }
    fileSpecs.push_back(text);
}

char const* ZipOptions::secretValue(char const* argument) const {
    for (Secret const& secret : secretValues)
        if (secret.argument == argument)
            return reinterpret_cast<char const*>(secret.value.getData());
    return nullptr;
}

void ZipOptions::readListFile(char const* path, uint32_t id) {
    if (!path || !path[0]) {
        reportError(18, L"<no file specified>", QzReport::Fatal);
        return;
    }
    std::ifstream file;
    bool const fromStdin = std::strcmp(path, "-") == 0;
    if (!fromStdin) {
        file.open(path, std::ios::binary);
        if (!file) {
            reportError(18, path, QzReport::Fatal);
            return;
        }
    }
    std::istream& in = fromStdin ? std::cin : file;
    // Lines end at CR, LF or CR LF; a line of blanks alone is no value, but
    // the blanks of a name are part of it.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        reportError(18, path, QzReport::Fatal);
        return;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (id != 77) continue;
        QzString value;
        if (line.rfind("Exclude=", 0) == 0) {
            value = line.c_str() + 8;
            excludePatterns.push_back(value);
        } else {
            value = line.c_str();
            fileSpecs.push_back(value);
        }
    }
}

unsigned int ZipOptions::processOption(uint32_t id, char const* text, char const* value) {
    (void)text;
    if (id > 432) {
        printFormat(
            nullptr,
            L"***  Invalid option for this platform: - %1!s!\n***  Ignoring invalid option.\n\n",
            displayName(id));
        setOptionSpecified(id);
        return 0;
    }
    if (isCommandRow(id)) {
        commandId = id;
        if (id == QzOpt::Help) {
            helpId = 0;
            if (value) {
                uint32_t flags = 0;
                if (unsigned int const result = qzSearchOptionWord(value, helpId, flags)) {
                    helpId = 0;
                    return result;
                }
            }
        }
        for (CommandValue const& command : kCommandValues) {
            if (command.id != id) continue;
            if (id == QzOpt::Version) versionPart = 0;
            if (!value) break;
            uint32_t code = 0;
            QzSearchMode const searchMode =
                id == QzOpt::Configuration ? QzSearchMode::ListItem : QzSearchMode::Value;
            if (unsigned int const result = qzSearchOption(value, command.words, searchMode, code))
                return result;
            if (id == QzOpt::Version) versionPart = static_cast<uint8_t>(code);
        }
        setOptionSpecified(id);
        return 0;
    }
    switch (id) {
        case QzOpt::Add + QzOpt::Negated:
        case QzOpt::Extract + QzOpt::Negated:
        case QzOpt::Test + QzOpt::Negated:
        case QzOpt::View + QzOpt::Negated:
            // The negated commands reset their mode, never the command.
            setOptionSpecified(id);
            return 0;
        case QzOpt::Elapsed:
            flagElapsed = true;
            setOptionSpecified(id);
            return 0;
        case QzOpt::OptionChar:
        case 88:  // ListChar
        case QzOpt::OptionChar + QzOpt::Negated:
        case 88 + QzOpt::Negated: {
            char& target = id % QzOpt::Negated == QzOpt::OptionChar ? optionChar : listChar;
            char const standard = id % QzOpt::Negated == QzOpt::OptionChar ? '-' : '@';
            if (id > QzOpt::Negated) {
                target = standard;
            } else {
                // One character that cannot begin a name or a number.
                if (!value || value[1] || std::isalnum(static_cast<unsigned char>(value[0])))
                    return 5;
                target = value[0];
            }
            setOptionSpecified(id);
            return 0;
        }
        case QzOpt::Authenticity:
        case QzOpt::Decode:
        case QzOpt::Volume:
        case QzOpt::Volume + QzOpt::Negated:
            printErrorFormat(L"***  Option no longer supported: %1!s!\n***  Ignoring option.\n\n",
                             displayName(id));
            setOptionSpecified(id);
            return 0;
        case QzOpt::NoSmartCard:
            printErrorFormat(L"*** Deprecated option: %1!s!\n\n", displayName(id));
            setOptionSpecified(id);
            return 0;
        case QzOpt::NoSmartCard + QzOpt::Negated:
            setOptionSpecified(id);
            return 0;
        default:
            break;
    }
    for (Deprecated const& row : kDeprecated) {
        if (row.id != id) continue;
        printErrorFormat(L"*** Deprecated option: %1!s!\n\n", displayName(id));
        setOptionSpecified(id);
        return processOption(row.replacement, text, value);
    }
    // Options that later parts of the front end take answer as an option
    // this platform does not offer.
    printFormat(
        nullptr,
        L"***  Invalid option for this platform: - %1!s!\n***  Ignoring invalid option.\n\n",
        displayName(id));
    setOptionSpecified(id);
    return 0;
}
