// The order of an archive command's steps: open, add or select, comment,
// save, and the extract and view family over one or several archives.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/update/AddFileSupport.h"
#include "archive/update/ArchiveReplace.h"
#include "archive/update/DataLinks.h"
#include "archive/update/QzArchiveAddFile.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/OptionTable.h"
#include "cli/RegExReplace.h"
#include "console/ConsoleWriter.h"
#include "console/Messages.h"
#include "foundation/fs/FileSearch.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzInterfaceIds.h"
#include "options/store/OptionDataIds.h"

namespace {

// Archive option flag: a save with no item fails instead of writing an
// empty archive.
constexpr unsigned int kNoEmptyArchive = 0x4;
// The item that stands for standard input: a regular file with the mode a
// new file of the user gets (0666 less the umask), DOS attribute "normal".
constexpr uint32_t kStdinNewFileMode = 0666;
constexpr uint32_t kStdinDosAttributes = 0x80;
// Handle flags: the handle stays open; the stream cannot seek.
constexpr uint16_t kHandleKeepOpen = 0x4;
constexpr uint16_t kHandleNoSeek = 0x20;

bool isDash(wchar_t const* text) {
    return text && text[0] == L'-' && text[1] == 0;
}

}  // namespace

bool CommandDriver::process() {
    DriverOptions& options = driverOptions();
    initialize(false);
    if (options.archiveName().isEmpty() && options.isFileCommand()) {
        reportError(QzMsg::NoZipFile, L"", QzReport::Fatal);
        return false;
    }
    parseName();
    takeMessageType();
    return processCommand(options.command());
}

void CommandDriver::addOne(wchar_t const* argument, unsigned int flags, bool recurse) {
    DriverOptions& options = driverOptions();
    if (isDash(argument)) {
        QzStat stat;
        QzString name(L"-");
        options.renames().match(name);
        stat.getName() = name;
        QzDate const now = QzDate::currentTime();
        stat.setDate(now, Qz_DATE_ACCESS);
        stat.setDate(now, Qz_DATE_MODIFY);
        stat.setDate(now, Qz_DATE_CREATE);
        uint32_t const mode = S_IFREG | (kStdinNewFileMode & ~qzFileCreationMask());
        stat.setAttributes(mode << 16 | kStdinDosAttributes);
        QzPtr<QzStream> input =
            qzCreateFileStreamFromHandle(stdin, kHandleKeepOpen | kHandleNoSeek);
        QzPtr<QzDataLink> link = qzCreateDataLinkStream(input.get());
        if (m_pArchive->addLink(m_pContext.get(), stat, link.get(), nullptr, m_pItemOptions.get(),
                                flags))
            ++m_processedCount;
        return;
    }
    // A name without wildcards is one input: one that is not there is a
    // warning, and a folder stands for what it holds (with recursion its
    // whole tree), as "folder/*" does.
    QzString folderPattern;
    if (!hasWildCard(argument)) {
        struct stat info {};
        std::string const disk = qzfs::narrow(qzaddfile::unescapePath(argument).c_str());
        if (::lstat(disk.c_str(), &info) != 0) {
            reportWarning(QzMsg::WarnCannotOpenFile, argument);
            return;
        }
        if (!options.archiveEach() && ::stat(disk.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            folderPattern = argument;
            while (folderPattern.length() > 1 && folderPattern.endsWith(L'/'))
                folderPattern.truncate(folderPattern.length() - 1);
            if (!folderPattern.endsWith(L'/')) folderPattern.append(L"/");
            folderPattern.append(L"*");
            argument = folderPattern.c_str();
        }
    }
    if (!options.archiveEach() && (recurse || hasWildCard(argument))) {
        uint32_t const offered = m_filterListener.offeredCount();
        m_processedCount += m_pArchive->addFilePattern(
            m_pContext.get(), argument, nullptr, m_pItemOptions.get(), options.itemFilter(), flags);
        // A pattern of the user's that matched nothing is an input not
        // taken, as a missing file is (a folder named stands for itself).
        if (m_filterListener.offeredCount() == offered && folderPattern.isEmpty() &&
            hasWildCard(argument))
            reportWarning(QzMsg::WarnCannotOpenFile, argument);
        return;
    }
    if (m_pArchive->addFile(m_pContext.get(), argument, nullptr, nullptr, m_pItemOptions.get(),
                            options.itemFilter(), flags))
        ++m_processedCount;
}

bool CommandDriver::addFiles() {
    DriverOptions& options = driverOptions();
    // Two files of the run are never stored under one name.
    unsigned int const flags = options.optInt(QzOd::AddFlags) | QzAddFileFlag::OneInputPerName;
    if (options.isOptionSpecified(QzOpt::ListFile)) {
        m_pListFile = nullptr;
        return makeListFile(1, m_archiveName.c_str());
    }
    if (!openArchive(m_archiveName.c_str(), false)) return false;
    // Once opened: the opening may make the archive options anew for the
    // type the archive's content settles.
    m_pArchiveOptions->setFlags(m_pArchiveOptions->getFlags() | kNoEmptyArchive);
    surveyEncryption();
    if (!sfxEngineExtractsEntries()) return false;
    keepArchiveEncryption();
    checkPassword();
    // The run's own log files never go into the archive.
    ConsoleSettings& console = consoleSettings();
    if (QzItemFilter* filter = options.itemFilter()) {
        if (!console.logPath.isEmpty()) filter->addExcludePattern(console.logPath.c_str());
        if (!console.errorLogPath.isEmpty())
            filter->addExcludePattern(console.errorLogPath.c_str());
        // Nor the lock file of its archive.
        if (!m_lock.path().empty()) {
            QzString lock;
            lock.append(m_lock.path().c_str(), QZ_COUNT_ALL, 0);
            filter->addExcludePattern(lock.c_str());
        }
    }
    bool const recurse = options.optInt(QzOd::Recurse) != 0;
    if (options.files().empty()) {
        m_processedCount += m_pArchive->addFilePattern(
            m_pContext.get(), L"*", nullptr, m_pItemOptions.get(), options.itemFilter(), flags);
    } else {
        for (QzString const& spec : options.files())
            addOne(spec.c_str(), flags, recurse);
    }
    if (m_processedCount == 0) {
        reportError(QzMsg::NothingToDo, L"", QzReport::Fatal);
        return false;
    }
    protectWrittenEntries();
    if (options.optInt(QzOd::Compat204) != 0) {
        unsigned int const count = m_pArchive->itemCount(QzItemKind::All, true);
        if (count > 0x3FFF) {
            reportError(QzMsg::Compat204TooManyFiles, count, QzReport::Fatal);
            return false;
        }
    }
    setHeader();
    if (!save()) return false;
    if (options.encodeRequested()) encodeArchive();
    if (!options.archiveEach() && options.ftpRequested()) ftpArchive();
    if (options.mailRequested()) emailArchive();
    m_pListFile = nullptr;
    return true;
}

// With a scanner asked for, every input named on the command line (a
// pattern: its folder) is scanned before anything is added; a finding or a
// scanner that cannot run ends the run with nothing written.
bool CommandDriver::scanInputs() {
    DriverOptions& options = driverOptions();
    wchar_t const* program = options.optString(QzOd::AvProgram);
    if (!program || !*program) return true;
    std::vector<std::wstring> targets;
    for (QzString const& spec : options.files()) {
        std::wstring target = spec.c_str();
        if (target.empty() || target == L"-") continue;
        unsigned int attributes = 0;
        if (!getFileSystem().getFileAttributes(attributes, target.c_str())) {
            size_t const slash = target.rfind(L'/');
            target = slash == std::wstring::npos ? L"." : target.substr(0, slash ? slash : 1);
        }
        if (std::find(targets.begin(), targets.end(), target) == targets.end())
            targets.push_back(target);
    }
    if (targets.empty()) targets.emplace_back(L".");
    for (std::wstring const& target : targets) {
        unsigned int const scan = virusScan(target.c_str());
        if (scan == 0) continue;
        reportScanFailure(scan);
        return false;
    }
    return true;
}

bool CommandDriver::processCommand(uint32_t command) {
    DriverOptions& options = driverOptions();
    wchar_t const* name = m_archiveName.c_str();
    auto processOne = [&](wchar_t const* archive) {
        if (options.isOptionSpecified(QzOpt::ListFile))
            makeListFile(command, archive);
        else
            processExtractView(command, archive, false);
    };
    switch (command) {
        case QzCommand::Add:
            if (!scanInputs()) return false;
            return addFiles();
        case QzCommand::Comment:
            if (!openArchive(name, false)) return false;
            processFilter(QzCommand::Comment, name);
            setHeader();
            save();
            return true;
        case QzCommand::Header:
            if (!openArchive(name, false)) return false;
            setHeader();
            save();
            return true;
        case QzCommand::Delete:
            if (options.files().empty()) {
                reportError(QzMsg::NoFilesToDelete, L"", QzReport::Fatal);
                return false;
            }
            if (!openArchive(name, false)) return false;
            processFilter(QzCommand::Delete, name);
            if (m_processedCount == 0) {
                reportError(QzMsg::NothingToDo, L"", QzReport::Fatal);
                return false;
            }
            save();
            return true;
        case QzCommand::Fix:
            return fixArchive();
        case QzCommand::Sfx:
            if (options.sfxRequested()) makeSFX();
            return true;
        case QzCommand::Encode:
            encodeArchive();
            return true;
        case QzCommand::Upload:
        case QzCommand::Mail: {
            unsigned int attributes = 0;
            bool const each = command == QzCommand::Upload && options.archiveEach();
            if (!each && !getFileSystem().getFileAttributes(attributes, name))
                reportError(QzMsg::FileNotFound, name, QzReport::Fatal);
            if (command == QzCommand::Upload)
                ftpArchive();
            else
                emailArchive();
            return true;
        }
        case QzCommand::Sign:
            return signExistingArchive();
        case QzCommand::Console:
        case QzCommand::Extract:
        case QzCommand::MessageDigest:
        case QzCommand::Print:
        case QzCommand::Test:
        case QzCommand::View:
            break;
        default:
            return true;
    }

    // The extract and view family.
    if (options.parseMode() == 1) {
        std::vector<QzString> const archives = options.files();
        // Not one message named: as a native run without its archive, no
        // success for having done nothing.
        if (archives.empty()) {
            reportError(QzMsg::NoZipFile, L"", QzReport::Fatal);
            return false;
        }
        bool first = true;
        for (QzString const& entry : archives) {
            printFinishLine();
            if (!first) printNewLine();
            first = false;
            if (isDash(entry.c_str())) consoleSettings().displayMask &= ~QzDisplay::Input;
            processExtractView(command, entry.c_str(), false);
        }
        return true;
    }
    if (hasWildCard(name)) {
        QzPtr<QzFileSearch> search = qzCreateFileSearch(m_pContext.get());
        if (!search) throw QzException(QzErr::MissingObject);
        unsigned int const found = search->find(name, 0, nullptr, nullptr);
        if (found == 0) {
            reportError(QzMsg::FileNotFound, name, QzReport::Fatal);
            return false;
        }
        m_pListFile = nullptr;
        for (unsigned int i = 0; i < search->getCount(); ++i) {
            QzStat stat;
            search->getItem(i, stat);
            QzString match;
            search->getFileName(i, match);
            if (stat.isFolder()) continue;
            if (options.isOptionSpecified(QzOpt::ListFile)) {
                makeListFile(command, match.c_str());
            } else {
                printFinishLine();
                if (i > 0) printNewLine();
                processExtractView(command, match.c_str(), false);
            }
        }
        m_pListFile = nullptr;
        return true;
    }
    if (isDash(name)) {
        consoleSettings().displayMask &= ~QzDisplay::Input;
        processOne(name);
        return true;
    }
    QzString full;
    if (auto* fs = qzQuery<FileSystem>(getFileSystem()))
        fs->getFullPathNoResolveLinks(full, name);
    else
        full = m_archiveName;
    processOne(full.c_str());
    return true;
}
