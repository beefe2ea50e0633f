// Where the option file lives and how the run's option store is loaded,
// copied into the option object, saved and reset.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cli/OptionIds.h"
#include "cli/OptionTable.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleWriter.h"
#include "console/Messages.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "options/store/CLIOptionData.h"
#include "options/store/OptionDataIds.h"
#include "options/store/OptionObjects.h"

namespace {

// Indexed by the OPTION_FILE kind in getOptionFile, so the order of the names must match the order
// of that enum, and its bound of 3 must follow the size of this table.
constexpr wchar_t const* kOptionFileNames[] = {L"velborc.xml", L"group.xml",
                                               L"velborc_log.properties"};

// Null or empty text gives an empty string, and so does a failed conversion. The characters may
// live in the local buffer, so the result is copied into a std::string before the buffer goes
// away.
std::string narrowOf(wchar_t const* text) {
    if (!text || !*text) return {};
    QzBuffer buffer;
    char const* narrow = qzUnicode2Code(buffer, text, QZ_COUNT_ALL, nullptr, 0);
    return narrow ? narrow : "";
}

}  // namespace

// A file of the program's folder is trusted only when root or the user owns
// it and neither its group nor others may write it: anyone who could would
// choose the options of every run.
bool qzTrustedProgramFile(QzString const& path) {
    std::string const name = narrowOf(path.c_str());
    // stat follows symbolic links, so the owner and mode tested below are those of the file
    // finally reached, not of a link to it. A path that cannot be converted or looked up counts as
    // refused.
    struct stat info {};
    if (name.empty() || stat(name.c_str(), &info) != 0) return false;
    if (info.st_uid != 0 && info.st_uid != geteuid()) return false;
    // Mode 0644 passes, as 0644 & 0022 is 0; mode 0664 leaves 0020, the group's write bit, and is
    // refused.
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Builds a path only and does not look whether the file exists. The folder is the session's path 0
// or the user's home, and a kind outside the name table yields the folder with its closing slash
// and no file name.
void ZipOptions::getOptionFile(QzString& path, bool sessionFolder, OPTION_FILE kind) const {
    path = QzString();
    if (sessionFolder) {
        if (!runSession) throw QzException(QzErr::MissingObject);
        wchar_t const* folder = runSession->getPath(0);
        if (folder) path = folder;
    } else {
        // HOME as the user set it, as every Unix tool reads it; the
        // account's home folder when HOME is unset or relative.
        if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
        char const* home = std::getenv("HOME");
        if (home && home[0] == '/')
            path = home;
        else
            g_pFileSystem->getUserDirectory(path, 0);
    }
    // The test for empty comes first because length() - 1 would otherwise index before the text.
    // With HOME=/home/u and OptionsFile the result is /home/u/velborc.xml; a HOME that already
    // ends in a slash gets no second one.
    if (path.isEmpty() || path.c_str()[path.length() - 1] != L'/') path.append(L"/");
    if (kind < 3) path.append(kOptionFileNames[kind]);
}

// Reads one candidate file into the current optionData, which load() must have created. False
// means that the caller goes on to its next candidate or to the defaults, so a refused program
// file is passed over without a message.
bool ZipOptions::loadOptionFile(QzString const& path, bool programFolder) {
    if (path.isEmpty()) return false;
    if (programFolder && !qzTrustedProgramFile(path)) return false;
    // A failure with an empty loadError returns false silently; only one with an error text is
    // recorded and shown.
    if (!optionData->loadFile(path.c_str(), 0)) {
        // A file that is there but cannot be read or parsed is kept for the
        // user to mend: no save of this run replaces it.
        // The run goes on with the defaults, told which file and why, once.
        if (!optionData->loadError.isEmpty()) {
            bool known = false;
            // load() runs more than once in a run, again after a save for example, so a path
            // already listed is neither printed nor recorded twice.
            for (UnreadableFile const& unreadable : unreadableFiles)
                known = known || QzString::compare(unreadable.path.c_str(), path.c_str(), -1) == 0;
            if (!known) {
                unreadableFiles.push_back({path, optionData->loadCause});
                printErrorFormat(L"***  %1!s!: %2!s!\n", path.c_str(),
                                 optionData->loadError.c_str());
            }
        }
        return false;
    }
    for (QzString const& warning : optionData->loadWarnings)
        printErrorFormat(L"***  %1!s!\n", warning.c_str());
    // Emptied once shown, or a later file loaded into the same store would print them again.
    optionData->loadWarnings.clear();
    return true;
}

// Starts from a new store, so settings held only in the previous one are gone. Unless only the
// session folder is asked for, the first file that loads wins: altConfig, then the home file, then
// the session folder's; files are not merged. Bit 0x1 of flags also takes the display mask and bit
// 0x2 the page length, while the other settings are taken on every load that gets past the file
// search.
bool ZipOptions::load(unsigned int flags, bool sessionFolderOnly) {
    optionData = qzCreateCLIOptionData(runSession.get());
    QzString path;
    bool fileLoaded = false;
    if (sessionFolderOnly) {
        getOptionFile(path, true, OptionsFile);
        fileLoaded = loadOptionFile(path, true);
        if (!fileLoaded) optionData->reset();
    } else {
        bool loaded = false;
        if (!altConfig.isEmpty()) {
            loaded = loadOptionFile(altConfig, false);
            // An alternative file that does not load ends the call here, before the run's settings
            // are refreshed. With the configuration command the search goes on instead, since
            // save() will write to that path and the file may not exist yet.
            if (!loaded && !isOptionSpecified(QzCommand::Configuration)) return false;
        }
        if (!loaded) {
            getOptionFile(path, false, OptionsFile);
            loaded = loadOptionFile(path, false);
        }
        if (!loaded) {
            getOptionFile(path, true, OptionsFile);
            loaded = loadOptionFile(path, true);
        }
        if (!loaded) optionData->reset();
        fileLoaded = loaded;
    }
    loadPolicy();
    sfxSettings = optionData->getInterface(2010);

    CLIOptionData& store = *optionData;
    // Both characters must be set before takeSecret runs, which compares a saved value's first
    // byte with listCharacter. kindOfWord later sorts the command line's words by the same two.
    listCharacter = static_cast<char>(store.getChar(0));
    optionCharacter = static_cast<char>(store.getChar(1));
    setFlag(QzRunFlag::Warning, (store.getInt32(QzOd::WarnPrompt, nullptr) & 1) != 0);
    setFlag(QzRunFlag::Error, (store.getInt32(QzOd::WarnError, nullptr) & 1) != 0);
    if (flags & 0x1) {
        // Starts from the present mask, so a store that gives no value leaves it as it was.
        uint32_t mask = settings.displayMask;
        store.getInt32(QzOd::DisplayMask, &mask);
        settings.displayMask = mask;
    }
    if (flags & 0x2) {
        uint32_t lines = 0;
        store.getInt32(QzOd::PageLength, &lines);
        if (lines)
            printSetMore(true, static_cast<int>(lines));
        else
            printSetMore(false, 0);
    }
    // The file in force is the only source of saved secrets: what an
    // earlier load took (the home file before -altconfig) goes first.
    auto takeSecret = [&](unsigned int dataId, uint32_t optionId, SimpleSecureBuffer& target) {
        // Released before any test, so that a file in force without a saved value leaves none
        // behind from an earlier load.
        target.release();
        unsigned int status = 0;
        QzBuffer const* saved = optionObject<QzBuffer>(store, dataId, &status);
        if (!(status & QzOptionStatus::On) || !saved) return;
        if (saved->getSize() == 0) return;
        auto const* bytes = reinterpret_cast<char const*>(saved->getData());
        // A saved value that begins with the list character names a file to read the secret from:
        // with '@' as that character, "@key.txt" reads key.txt. Other values are taken byte for
        // byte.
        if (bytes[0] == listCharacter) {
            std::string const name(bytes + 1, saved->getSize() - 1);
            readListFile(name.c_str(), optionId, false, false);
            return;
        }
        target.assign(bytes, saved->getSize());
    };
    takeSecret(QzOd::Passphrase, QzOpt::Passphrase, passphraseBytes);
    takeSecret(QzOd::KeyPassphrase, QzOpt::KeyPassphrase, keyPassphraseBytes);
    // What an option file chose; the built-in default of a run without
    // one is no choice.
    cryptAlgorithmCopy = 0;
    if (fileLoaded)
        store.getInt32(type == Qz_ARCHIVE_PGP ? QzOd::CryptAlgPGP : QzOd::CryptAlg,
                       &cryptAlgorithmCopy);
    syncConsole();
    return true;
}

// Copies the store into the run's own fields and flags. parseZIPOptions calls it before it handles
// the ordinary options, so that what the command line says is applied on top of the saved
// settings.
void ZipOptions::loadInternalOptions() {
    CLIOptionData& store = data();
    // Looks at the status bit alone; the stored value is not read.
    auto on = [&](unsigned int id) { return (store.getInt32(id, nullptr) & 1) != 0; };
    store.getInt32(QzOd::CommentMode, &comment);
    // Fix follows the create setting for overwriting, yet for line ends below it counts as an
    // extracting command. A status of NotHandled keeps the field's earlier value in both cases.
    bool const changes = isModifyCommand() || commandId == QzCommand::Fix;
    uint32_t value = 0;
    if (!(store.getInt32(changes ? QzOd::CreateOverwrite : QzOd::ExtractOverwrite, &value) &
          QzOptionStatus::NotHandled))
        overwrite = value;
    store.getInt32(QzOd::ArchiveOverwrite, &archiveOverwrite);
    if (!(store.getInt32(isModifyCommand() ? QzOd::CreateEOL : QzOd::ExtractEOL, &value) &
          QzOptionStatus::NotHandled))
        translate = value;
    setFlag(QzRunFlag::Encode, on(QzOd::EncodeType));
    if (auto* selection = optionObject<QzItemFilter>(store, QzOd::CreateFilter))
        fileTypes = selection->getIncludeFileTypes();
    uint32_t streams = 0;
    store.getInt32(QzOd::AltStreamAdd, &streams);
    // Bit 0 of altStream holds the add setting and bits 1 and 2 the extract setting, each step
    // keeping the other's bits. Add 1 and extract 2 give 1 | (2 << 1) = 5.
    altStream = static_cast<uint8_t>((altStream & ~1u) | (streams & 1u));
    store.getInt32(QzOd::AltStreamExtract, &streams);
    altStream = static_cast<uint8_t>((altStream & 1u) | ((streams & 3u) << 1));
    store.getInt32(QzOd::AddMask, &maskWord1);
    store.getInt32(QzOd::ExtractMask, &maskWord2);
    store.getInt32(QzOd::Permissions, &permissions);
    setFlag(QzRunFlag::SaveAction, false);
    setFlag(QzRunFlag::Embedded, on(QzOd::Embedded));
    setFlag(QzRunFlag::Move, on(QzOd::Move));
    setFlag(QzRunFlag::PromptPassphrase, on(QzOd::PromptPassphrase));
    // This option and NoFix are stored as negatives, so the flag is set when the option is off.
    setFlag(QzRunFlag::ArchiveExtension, !on(QzOd::NoArchiveExt));
    setFlag(QzRunFlag::Fix, !on(QzOd::NoFix));
    setFlag(QzRunFlag::Locale, on(QzOd::Locale));
    // Relies on the Embedded flag set a few lines above; the type lists are left alone when it is
    // off.
    if (flag(QzRunFlag::Embedded)) store.getEmbedArchiveTypes(embedProcess, embedNoProcess);
    wchar_t const* headerSetting = nullptr;
    unsigned int const headerStatus = store.getString(QzOd::HeaderText, &headerSetting);
    setFlag(QzRunFlag::Header, (headerStatus & 1) != 0);
    setFlag(QzRunFlag::MoveArchive, on(QzOd::MoveArchive));
    // With the default command, problems in saved values are not reported, neither for the header
    // file nor for the replayed lists.
    bool const report = !isOptionSpecified(QzCommand::Default);
    if ((headerStatus & 1) && headerSetting && *headerSetting) {
        if (headerSetting[0] == static_cast<wchar_t>(listCharacter)) {
            std::string const name = narrowOf(headerSetting + 1);
            if (!readHeaderFile(name.c_str(), report)) {
                // A header file that cannot be read turns the header off in the run's flag and in
                // the store alike, so the two do not disagree.
                setFlag(QzRunFlag::Header, false);
                store.setStatus(QzOd::HeaderText, 0, QzOptionStatus::On);
            }
        } else {
            header = headerSetting;
        }
    }
    replaySavedLists(report);
    syncConsole();
}

// The saved recipients, signers to verify, mail addresses and mail texts
// go through their options again, without being saved a second time.
void ZipOptions::replaySavedLists(bool report) {
    CLIOptionData& store = data();
    bool const pgp = type == Qz_ARCHIVE_PGP;
    struct Replay {
        uint32_t option;
        unsigned int id;
        bool list;  // a string list, else one string
    };
    // PGP archives keep their recipients and signers under ids of their own, so the archive type
    // must be settled before the replay.
    Replay const replays[] = {
        {QzOpt::Recipient, pgp ? QzOd::RecipientsPGP : QzOd::Recipients, true},
        {QzOpt::VerifySigner, pgp ? QzOd::VerifySignersPGP : QzOd::VerifySigners, true},
        {QzOpt::MailTo, QzOd::MailTo, true},
        {QzOpt::MailCc, QzOd::MailCc, true},
        {QzOpt::MailBcc, QzOd::MailBcc, true},
        {QzOpt::MailSubject, QzOd::MailSubject, false},
        {QzOpt::MailBody, QzOd::MailBody, false}};
    auto replayOne = [&](QzOptionRow const& row, uint32_t option, wchar_t const* saved) {
        if (!saved || !saved[0]) return;
        std::string const value = narrowOf(saved);
        QzOptionCall const call{row, option, value.c_str(), value.c_str(), false, report};
        // Calls the row's handler directly instead of going through processOption. replayOne
        // returns nothing, so a refusal is not passed to the caller as a result.
        unsigned int const result = row.on(*this, call);
        if (result && report) {
            std::wstring const shown = std::wstring(row.name) + L"=" + saved;
            reportError(static_cast<int>(result), shown.c_str(), QzReport::Fatal);
        }
    };
    for (Replay const& replay : replays) {
        QzOptionRow const* row = qzOptionRow(replay.option);
        if (!row) continue;
        if (!replay.list) {
            wchar_t const* saved = nullptr;
            // A single string that is merely the default is skipped as well; list items below are
            // skipped only for NotHandled.
            if (!(store.getString(replay.id, &saved) &
                  (QzOptionStatus::NotHandled | QzOptionStatus::Default)))
                replayOne(*row, replay.option, saved);
            continue;
        }
        unsigned int count = 0;
        store.getStringCount(replay.id, &count);
        for (unsigned int i = 0; i < count; ++i) {
            wchar_t const* saved = nullptr;
            if (store.getStringItem(replay.id, i, &saved) & QzOptionStatus::NotHandled) continue;
            replayOne(*row, replay.option, saved);
        }
    }
}

// Writes to altConfig when one is set, else to the home file, and not to the session folder's. The
// list of unreadable files is checked before saveFile, because afterwards the user's damaged file
// would already be replaced.
bool ZipOptions::save() {
    QzString path = altConfig;
    if (path.isEmpty()) getOptionFile(path, false, OptionsFile);
    for (UnreadableFile const& unreadable : unreadableFiles) {
        // Paths are compared as text, which works because load() gets its paths from the same
        // altConfig and getOptionFile.
        if (QzString::compare(unreadable.path.c_str(), path.c_str(), -1) != 0) continue;
        // Not a file that cannot be opened for writing: one this run
        // refuses to write over, with what was wrong when it was read.
        QzString why(unreadable.cause);
        why.append(L": ");
        why.append(path.c_str());
        reportErrorAs(QzMsg::CannotOpenForWrite, L"Option file not saved over, as it %1!s!",
                      why.c_str(), QzReport::Fatal);
        return false;
    }
    if (!data().saveFile(path.c_str(), 0)) {
        reportError(QzMsg::CannotOpenForWrite, path.c_str(), QzReport::Fatal);
        return false;
    }
    // Set only after a successful write; processConfiguration prints it as the place of the saved
    // options.
    savedPath = path;
    unsigned int flags = 0;
    if (isOptionSpecified(QzCommand::Default)) {
        // The display mask is reloaded only with the default command and when neither form of the
        // silent option was given, and paging likewise for the more option. Otherwise the reload
        // below would undo what the command line chose for this run.
        if (!isOptionSpecified(QzOpt::Silent) && !isOptionSpecified(QzOpt::Silent + QzOpt::Negated))
            flags |= 0x1;
        if (!isOptionSpecified(QzOpt::More) && !isOptionSpecified(QzOpt::More + QzOpt::Negated))
            flags |= 0x2;
    }
    load(flags, false);
    return true;
}

void ZipOptions::reset() {
    setDefault();
    // Only the session folder's file is read, or the built-in defaults without it; reading the
    // home file would bring back the very options being reset.
    load(3, true);
    data().verifyCertificates();
    setFlag(QzRunFlag::SfxLibrary, true);
}

void ZipOptions::processConfiguration() {
    if (commandId == QzCommand::Configuration) {
        // Move is turned off in the store and in the run's flag before the save, so that the
        // configuration command does not store it as a lasting setting.
        data().setInt32(QzOd::Move, 0);
        setFlag(QzRunFlag::Move, false);
        if (isOptionSpecified(QzCommand::Default)) reset();
    } else {
        reset();
    }
    // save() has already reported its own failure, so nothing more is printed here.
    if (!save()) return;
    print();
    if (savedPath.isEmpty()) return;
    printFormat(nullptr, L"Options saved to: %1!s!\n", savedPath.c_str());
    printFormat(nullptr, L"%1!s!\n", kStoredSecretsNote);
}
