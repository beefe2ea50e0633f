// The self-extractor road of the option object: the stub library and its
// engine list, the Sfx options, the engine and its options block set into
// the archive options, and what the chosen engine cannot extract.
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

#include "archive/options/QzArchiveOptions.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleWriter.h"
#include "console/Input.h"
#include "console/Messages.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzException.h"
#include "options/settings/SfxOptionData.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "zip/QzZipSfx.h"

namespace {

// Engines with this flag are kept in the library but never offered.
constexpr uint32_t kEngineHidden = 0x4;
constexpr uint32_t kNativeEngine = 65536;
constexpr QzWordRow kNativeWord[] = {{"NATIVE", kNativeEngine, 0}, {nullptr, 0, 0}};
// What an engine can take (its flags).
namespace Can {
constexpr uint32_t FullSplitSize = 0x2;
constexpr uint32_t Split = 0x10;
constexpr uint32_t Encryption = 0x20;
constexpr uint32_t UiType = 0x40;
constexpr uint32_t Title = 0x80;
constexpr uint32_t Destination = 0x100;
constexpr uint32_t RunAfter = 0x200;
constexpr uint32_t Overwrite = 0x400;
constexpr uint32_t Flag10 = 0x800;
constexpr uint32_t LogFile = 0x1000;
constexpr uint32_t Folders = 0x2000;
constexpr uint32_t Flag100 = 0x4000;
constexpr uint32_t Flag400 = 0x8000;
constexpr uint32_t Fips = 0x10000;
}  // namespace Can
// The option flags of the stored settings.
constexpr uint16_t kFolders = 0x1;
constexpr uint16_t kOverwriteBits = 0x300E;
constexpr uint16_t kLogFile = 0x20;
constexpr uint16_t kRunAfter = 0x40;
constexpr uint16_t kFipsMode = 0x80;
// Engines of version 61 and below cannot read an encrypted central
// directory.
constexpr uint32_t kLastVersionWithoutCD = 61;
// A split self-extractor needs room for its stub and 64 KiB in its first
// segment.
constexpr uint64_t kFirstSegmentRoom = 65536;

constexpr wchar_t kAutoSfx[] = L"{01D04DD3-61E7-11d1-8807-0000E8C9F421}";
constexpr wchar_t kEasySfx[] = L"{01D04DD2-61E7-11d1-8807-0000E8C9F421}";
constexpr wchar_t kRegularSfx[] = L"{01D04DD0-61E7-11d1-8807-0000E8C9F421}";
constexpr QzWordRow kUiTypes[] = {
    {"AUTOSFX", 0, 0}, {"EASYSFX", 1, 0}, {"REGULARSFX", 2, 0}, {nullptr, 0, 0}};
constexpr wchar_t const* kUiTypeTexts[] = {kAutoSfx, kEasySfx, kRegularSfx};
constexpr uint32_t kDefaultUiType = 1;
constexpr QzWordRow kSfxOverwrite[] = {{"PROMPT", 0, 0}, {"ALWAYS", 4, 0}, {"FRESHEN", 10, 0},
                                       {"UPDATE", 6, 0}, {"NEVER", 8, 0},  {nullptr, 0, 0}};

// The stub library's file: the one QzSFXSDATA names, else qzsfxs.dat in
// the program's folder; empty when neither exists. Found once.
QzString& sfxFileName() {
    static QzString name;
    return name;
}

bool regularFile(QzString const& path) {
    QzStat stat;
    return g_pFileSystem && g_pFileSystem->getFileStat(stat, path.c_str(), nullptr) &&
           !stat.isFolder();
}

QzString wide(char const* text) {
    QzString out;
    if (text) out.append(text, QZ_COUNT_ALL, 0);
    return out;
}

bool sameText(wchar_t const* a, wchar_t const* b) {
    return a && b && QzString::compareIgnoreCase(a, b) == 0;
}

// What an engine takes of the stored settings: its capabilities, less what
// the user interface chosen leaves out (AUTOSFX asks nothing and runs
// nothing after; EASYSFX keeps no log file).
uint32_t takenSettings(QzZipSfxEngine& engine, QzSfxOptionData* stored) {
    uint32_t can = engine.getFlags();
    if (!(can & Can::UiType) || !stored) return can;
    wchar_t const* const ui = stored->getUIType();
    if (sameText(ui, kAutoSfx))
        can &= ~(Can::Title | Can::Destination | Can::RunAfter | Can::Overwrite | Can::Flag10 |
                 Can::LogFile | Can::Flag100 | Can::Flag400);
    else if (sameText(ui, kEasySfx))
        can &= ~(Can::Flag10 | Can::LogFile | Can::Flag100 | Can::Flag400);
    return can;
}

// The texts of the Sfx options that a self-extractor shows or acts on, and
// what its engine must take for each to reach the self-extractor written.
struct SfxTextRow {
    uint32_t option;
    wchar_t const* (QzSfxOptionData::*value)();
    uint32_t needs;
};
constexpr SfxTextRow kSfxTexts[] = {
    {QzOpt::SfxTitle, &QzSfxOptionData::getTitle, Can::Title},
    {QzOpt::SfxDestination, &QzSfxOptionData::getDestination, Can::Destination},
    {QzOpt::RunAfter, &QzSfxOptionData::getRunAfter, Can::RunAfter},
    {QzOpt::SfxUiType, &QzSfxOptionData::getUIType, Can::UiType},
};

}  // namespace

void qzGetSfxFileName(QzString& name, QzSession* session) {
    name = QzString();
    if (char const* variable = std::getenv("QzSFXSDATA"); variable && *variable) {
        name = wide(variable);
        if (regularFile(name)) return;
    }
    name = QzString();
    wchar_t const* folder = session ? session->getPath(0) : nullptr;
    if (!folder || !*folder) return;
    name = folder;
    if (!name.endsWith(L"/")) name.append(L"/");
    name.append(L"qzsfxs.dat");
    if (!regularFile(name)) name = QzString();
}

// Says where the stub library was looked for, when none was found.
static void reportNoSfxLibrary(QzSession* session) {
    char const* variable = std::getenv("QzSFXSDATA");
    QzString const named = wide(variable && *variable ? variable : "(not set)");
    wchar_t const* folder = session ? session->getPath(0) : nullptr;
    QzString beside = folder && *folder ? folder : L"(the program's folder)";
    if (!beside.endsWith(L"/")) beside.append(L"/");
    beside.append(L"qzsfxs.dat");
    printErrorFormat(
        L"***  No self-extractor stub library was found: QzSFXSDATA is %1!s!, and "
        L"%2!s! is no file\n",
        named.c_str(), beside.c_str());
}

QzSfxOptionData* ZipOptions::sfxStoredSettings() const {
    return static_cast<QzSfxOptionData*>(sfxSettings);
}

void ZipOptions::loadSfxLibrary() {
    QzString& file = sfxFileName();
    if (file.isEmpty()) qzGetSfxFileName(file, runSession.get());
    if (file.isEmpty() || !flag(QzRunFlag::SfxLibrary)) {
        sfxLibraryObject = nullptr;
        sfxEngineObject = nullptr;
        return;
    }
    QzPtr<QzZipSfxLibrary> library = qzCreateZipSfxLibrary(runSession.get(), file.c_str(), 0);
    if (!library) throw QzException(QzErr::MissingObject);
    sfxLibraryObject = library.get();
    QzPtr<QzZipSfxEngineIterator> engines = library->getIterator();
    if (!engines) return;
    QzSfxOptionData* stored = sfxStoredSettings();
    uint32_t const savedId = stored ? stored->getEngineID() : 0;
    uint32_t const defaultId = stored ? stored->getDefaultEngineID() : 0;
    sfxTypes.clear();
    QzPtr<QzZipSfxEngine> fallback;
    while (QzPtr<QzZipSfxEngine> engine = engines->next()) {
        if (engine->getFlags() & kEngineHidden) continue;
        sfxTypes.push_back({engine->getName() ? engine->getName() : L"", engine->getID()});
        if (engine->getID() == savedId) sfxEngineObject = engine.get();
        if (engine->getID() == defaultId) fallback = engine;
    }
    if (!sfxEngineObject && fallback) sfxEngineObject = fallback.get();
}

unsigned int ZipOptions::takeSfx(char const* value) {
    auto* library = qzQuery<QzZipSfxLibrary>(sfxLibraryObject.get());
    QzSfxOptionData* stored = sfxStoredSettings();
    if (!library) reportNoSfxLibrary(runSession.get());
    if (!value) {
        if (!library) return QzMsg::UnknownSubOption;
        if (!sfxEngineObject && stored) {
            QzPtr<QzZipSfxEngine> engine = library->getEngineByID(stored->getEngineID());
            if (!engine) engine = library->getEngineByID(stored->getDefaultEngineID());
            sfxEngineObject = engine.get();
        }
    } else {
        uint32_t id = 0;
        if (qzSearchChoice(value, kNativeWord, id) != 0) {
            if (!library || sfxTypes.empty()) return QzMsg::UnknownSubOption;
            std::vector<QzWordRowW> table;
            for (SfxType const& type : sfxTypes)
                table.push_back({type.name.c_str(), type.id});
            table.push_back({nullptr, 0});
            QzString const name = wide(value);
            if (unsigned int const result =
                    qzSearchOptionW(name.c_str(), table, QzSearchMode::Value, id))
                return result;
        }
        if (!library) throw QzException(QzErr::MissingObject);
        if (stored) stored->setEngineID(id);
        QzPtr<QzZipSfxEngine> engine = library->getEngineByID(id);
        sfxEngineObject = engine.get();
    }
    if (!sfxEngineObject) return QzMsg::UnknownSubOption;
    setFlag(QzRunFlag::Sfx, true);
    return 0;
}

unsigned int ZipOptions::resetSfx(QzOptionCall const& call) {
    sfxEngineObject = nullptr;
    setFlag(QzRunFlag::Sfx, false);
    unsigned int const result =
        processOption(QzOpt::Sfx, call.text ? call.text + 1 : nullptr, "NATIVE");
    setFlag(QzRunFlag::Sfx, false);
    return result;
}

unsigned int ZipOptions::takeSfxSetting(QzOptionCall const& call) {
    QzSfxOptionData* stored = sfxStoredSettings();
    if (!stored) throw QzException(QzErr::MissingObject);
    bool const negated = call.id >= QzOpt::Negated;
    QzString const text = wide(call.value);
    wchar_t const* value = negated || !call.value ? nullptr : text.c_str();
    uint16_t const flags = stored->getFlags();
    switch (call.row.id) {
        case QzOpt::SfxDestination:
            if (!negated && !value) return QzMsg::UnknownSubOption;
            stored->setDestination(value);
            return 0;
        case QzOpt::SfxDirectories:
            stored->setFlags(negated ? flags & ~kFolders : flags | kFolders);
            return 0;
        case QzOpt::SfxLogFile:
            stored->setFlags(negated ? flags & ~kLogFile : flags | kLogFile);
            return 0;
        case QzOpt::SfxOverwrite: {
            uint32_t code = 0;
            if (!negated && call.value)
                if (unsigned int const result = qzSearchChoice(call.value, kSfxOverwrite, code))
                    return result;
            stored->setFlags(static_cast<uint16_t>((flags & ~kOverwriteBits) | code));
            return 0;
        }
        case QzOpt::RunAfter:
            if (negated) {
                stored->setFlags(flags & ~kRunAfter);
                stored->setRunAfter(nullptr);
                return 0;
            }
            if (!value) return QzMsg::UnknownSubOption;
            stored->setRunAfter(value);
            return 0;
        case QzOpt::SfxTitle:
            if (!negated && !value) return QzMsg::UnknownSubOption;
            stored->setTitle(value);
            return 0;
        case QzOpt::SfxUiType: {
            uint32_t code = kDefaultUiType;
            if (!negated && call.value)
                if (unsigned int const result = qzSearchChoice(call.value, kUiTypes, code))
                    return result;
            stored->setUIType(kUiTypeTexts[code]);
            return 0;
        }
        case QzOpt::NameSfx:
            if (negated) return notOffered(call.id);
            if (!value) return QzMsg::UnknownSubOption;
            // A file's name: its bytes are kept whatever the locale.
            sfxNameText = qzfs::wide(call.value);
            return 0;
        default:
            return QzMsg::UnknownOption;
    }
}

void ZipOptions::setupSfx(QzArchiveOptions* options) {
    auto* library = qzQuery<QzZipSfxLibrary>(sfxLibraryObject.get());
    auto* engine = qzQuery<QzZipSfxEngine>(sfxEngineObject.get());
    if (!flag(QzRunFlag::Sfx) || !library || !engine) return;
    uint32_t const can = engine->getFlags();

    // The split size against what the engine can split.
    uint64_t split = 0;
    data().getInt64(QzOd::SplitSize, &split);
    if (split == UINT64_MAX) {
        if (!(can & Can::FullSplitSize)) options->setSegmentSize(0);
    } else if (split != 0) {
        if (!(can & Can::Split)) {
            options->setSegmentSize(0);
        } else if (uint64_t const least = engine->getSize() + kFirstSegmentRoom; split < least) {
            std::wstring const prompt =
                L"The specified split size is too small to create a self-extractor.\n"
                L"The split size needs to be at least " +
                std::to_wstring(least) + L" bytes.\nDo you want to use this new value instead?";
            if (!g_pInput) throw QzException(QzErr::MissingObject);
            if (!g_pInput->promptYesNo(prompt.c_str(), false))
                reportError(QzMsg::CompressAborted, L"", QzReport::Fatal);
            options->setSegmentSize(least);
        }
    }

    QzPtr<QzZipSfxOptions> block = library->getOptions(engine);
    sfxOptionsObject = block.get();
    QzSfxOptionData* stored = sfxStoredSettings();
    if (!block || !stored) {
        options->setSfxEngine(engine, block.get());
        return;
    }
    if (can & Can::UiType) block->setUIType(stored->getUIType());
    uint32_t const taken = takenSettings(*engine, stored);
    uint16_t const d = stored->getFlags();
    uint16_t f = 0;
    uint16_t runAfterFlags = kRunAfter;
    if (d & kLogFile) {
        f = (taken & Can::LogFile) ? kLogFile : 0;
        runAfterFlags = (taken & Can::LogFile) ? (kLogFile | kRunAfter) : kRunAfter;
    }
    if (wchar_t const* run = stored->getRunAfter(); run && *run && (taken & Can::RunAfter)) {
        block->setRunAfter(run);
        f = runAfterFlags;
    }
    if (taken & Can::Overwrite) f |= d & kOverwriteBits;
    if ((taken & Can::Flag10) && (d & 0x10)) f |= 0x10;
    if ((taken & Can::Folders) && (d & kFolders)) f |= kFolders;
    if ((taken & Can::Flag100) && (d & 0x100)) f |= 0x100;
    if (wchar_t const* groups = stored->getProgramGroups(); groups && *groups)
        block->setProgramGroups(groups);
    if ((taken & Can::Flag400) && (d & 0x400)) f |= 0x400;
    if (wchar_t const* extensions = stored->getRegisterExtensions(); extensions && *extensions)
        block->setRegisterExtensions(extensions);
    if (wchar_t const* title = stored->getTitle(); (taken & Can::Title) && title && *title)
        block->setTitle(title);
    if (taken & Can::Destination) block->setDestination(stored->getDestination());
    if ((taken & Can::Fips) && flag(QzRunFlag::Fips)) f |= kFipsMode;
    block->setFlags(f);
    options->setSfxEngine(engine, block.get());
}

void ZipOptions::checkSfxConflicts(bool encrypting, uint32_t algorithm, bool recipients) {
    auto* engine = qzQuery<QzZipSfxEngine>(sfxEngineObject.get());
    if (!flag(QzRunFlag::Sfx) || !engine) return;
    // A text given for the self-extractor that its engine would leave out
    // ends the run before anything is written, naming the option.
    if (QzSfxOptionData* stored = sfxStoredSettings()) {
        uint32_t const taken = takenSettings(*engine, stored);
        for (SfxTextRow const& row : kSfxTexts) {
            wchar_t const* const value = (stored->*row.value)();
            if (isOptionSpecified(row.option) && value && *value && !(taken & row.needs))
                reportErrorAs(QzMsg::SfxIncompatible,
                              L"Specified SFX cannot take the option - %1!s!",
                              qzOptionName(row.option), QzReport::Fatal);
        }
    }
    if (commandId != QzCommand::Add || !encrypting) return;
    uint32_t cdEncrypt = 0;
    data().getInt32(QzOd::CDEncrypt, &cdEncrypt);
    if (wchar_t const* option = sfxCannotExtract(algorithm, recipients, cdEncrypt != 0))
        reportError(QzMsg::SfxIncompatible, option, QzReport::Fatal);
}

wchar_t const* ZipOptions::sfxCannotExtract(uint32_t algorithm, bool recipients,
                                            bool encryptedDirectory) const {
    auto* engine = qzQuery<QzZipSfxEngine>(sfxEngineObject.get());
    if (!flag(QzRunFlag::Sfx) || !engine) return nullptr;
    if (engine->getVersion() <= kLastVersionWithoutCD && encryptedDirectory) return L"CD";
    if (engine->getFlags() & Can::Encryption) return nullptr;
    if (recipients) return L"Recipient";
    // Traditional encryption is the one every engine opens.
    if (algorithm > 1) return L"CryptAlgorithm";
    return nullptr;
}

void qzListSfxTypes(QzSession* session) {
    QzString& file = sfxFileName();
    if (file.isEmpty()) qzGetSfxFileName(file, session);
    if (file.isEmpty()) {
        reportNoSfxLibrary(session);
        return;
    }
    QzPtr<QzZipSfxLibrary> library;
    try {
        library = qzCreateZipSfxLibrary(session, file.c_str(), 0);
    } catch (QzException const&) {
        return;
    }
    QzPtr<QzZipSfxEngineIterator> engines = library ? library->getIterator() : nullptr;
    if (!engines) return;
    while (QzPtr<QzZipSfxEngine> engine = engines->next()) {
        if (engine->getFlags() & kEngineHidden) continue;
        printFormat(nullptr, L"    %1!-14s! - %2!s!\n", engine->getName() ? engine->getName() : L"",
                    engine->getDescription() ? engine->getDescription() : L"");
    }
}
