// The one dispatcher of commands and options by id, and the processors of
// each option group.
#include <cctype>
#include <cstring>

#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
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

// The value of a native word: the text after the first "=", null when there
// is none or it is empty.

}  // namespace

unsigned int ZipOptions::processOption(uint32_t id, char const* text, char const* value,
                                       bool record, bool report) {
    (void)record;
    (void)report;
    if (id > 432) {
        printFormat(
            nullptr,
            L"***  Invalid option for this platform: - %1!s!\n***  Ignoring invalid option.\n\n",
            displayName(id));
        setOptionSpecified(id);
        return 0;
    }
    if (isCommandRow(id)) {
        setCommand(id);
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
            if (id == QzOpt::Version) version = 0;
            if (!value) break;
            uint32_t code = 0;
            QzSearchMode const searchMode =
                id == QzOpt::Configuration ? QzSearchMode::ListItem : QzSearchMode::Value;
            if (unsigned int const result = qzSearchOption(value, command.words, searchMode, code))
                return result;
            if (id == QzOpt::Version) version = static_cast<uint8_t>(code);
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
            setFlag(QzRunFlag::Elapsed, true);
            setOptionSpecified(id);
            return 0;
        case QzOpt::OptionChar:
        case 88:  // ListChar
        case QzOpt::OptionChar + QzOpt::Negated:
        case 88 + QzOpt::Negated: {
            char& target =
                id % QzOpt::Negated == QzOpt::OptionChar ? optionCharacter : listCharacter;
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
        return processOption(row.replacement, text, value, record, report);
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
