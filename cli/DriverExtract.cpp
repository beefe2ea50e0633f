// The reading commands over one archive (extract, test, view, digest,
// console, print), the single embedded archive, list-file output and the
// segment names of a finished archive.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "archive/extract/QzArchiveOpen.h"
#include "archive/options/QzCompressProfile.h"
#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/ZipOptions.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/HeaderInfo.h"
#include "console/Input.h"
#include "console/Messages.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/FileWipe.h"
#include "foundation/fs/MultiStream.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzIterator.h"
#include "options/store/OptionDataIds.h"

namespace {

// Runs a reading command over one archive: the archive is opened, its entries go through
// processFilter, and a lone archive found inside can be processed in its place. For that,
// processExtractView extracts the inner archive into a temporary folder and calls itself on the
// copy, so the size of m_embeddedFolders is also the current nesting depth. The levels share
// m_pArchive, m_view, m_extractFlags and the destination option, so the order in which these are
// replaced, restored and cleared matters. The list-file path fills or reads an archive only to
// list it and saves nothing, and the segment names come from the open archive or from files found
// beside it.
constexpr Qz_ARCHIVE_TYPE kNoType = static_cast<Qz_ARCHIVE_TYPE>(0xff);
// Archives inside single archives are taken apart this many levels deep;
// the next one is written as the file it is (a ZIP quine would go on for
// ever, each level leaving a temporary folder).
constexpr size_t kEmbeddedDepthLimit = 8;
// The limit's message carries the number as fixed text, so a change of the constant has to change
// that text too.
static_assert(kEmbeddedDepthLimit == 8, "the message of the limit names 8");

// A fresh folder of our own for an embedded archive, in the folder for
// temporary files; null when none could be made.
std::unique_ptr<RunFolder> makeEmbeddedFolder() {
    auto folder = std::make_unique<RunFolder>();
    try {
        // make() reports failure by throwing; it is turned into null here so that the caller can
        // report it and end the level.
        folder->make();
    } catch (QzException const&) {
        return nullptr;
    }
    return folder;
}

// The path of the inner archive inside folder, or empty when the name the
// extraction wrote (or the name typed at a rename) would lead elsewhere.
std::string innerPathIn(std::string const& folder, wchar_t const* name) {
    std::string const leaf = qzDriverNarrow(qzFileNameFindName(name));
    // An empty result is the refusal. The leaf has to be one plain path component, since it is
    // appended to folder as it stands.
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('/') != std::string::npos)
        return {};
    std::string const path = folder + "/" + leaf;
    struct stat info {};
    // lstat does not follow a symbolic link, so a link under this name fails the regular-file test
    // even when its target is a regular file.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    char resolved[PATH_MAX];
    char resolvedFolder[PATH_MAX];
    // Both paths are resolved, because the folder for temporary files may itself be reached
    // through a link and the prefixes would then differ.
    if (!::realpath(path.c_str(), resolved) || !::realpath(folder.c_str(), resolvedFolder))
        return {};
    // The closing slash makes the prefix end at a component: without it, /tmp/run1 would also
    // match /tmp/run12/data.zip.
    std::string const inside = std::string(resolvedFolder) + "/";
    if (std::strncmp(resolved, inside.c_str(), inside.size()) != 0) return {};
    return path;
}

}  // namespace

bool CommandDriver::processExtractView(uint32_t command, wchar_t const* archiveName, bool nested) {
    DriverOptions& options = driverOptions();
    // A scanner asked for that cannot run fails the run before any file is
    // written, not after.
    if (command == QzCommand::Extract && !nested) {
        // A result other than zero is the reason the scanner cannot run, and reportScanFailure
        // takes that same code.
        if (unsigned int const cannot = scannerReady()) {
            reportScanFailure(cannot);
            return false;
        }
    }
    // The callback is installed by the outermost level alone and stays in place through the nested
    // calls, so the list is not restarted for an inner archive. It captures this and is taken out
    // again after the scan.
    if (command == QzCommand::Extract && !nested && scannerAsked()) {
        m_extractedFiles.clear();
        consoleSettings().fileExtracted = [this](wchar_t const* target) {
            m_extractedFiles.emplace_back(target);
        };
    }
    if (!openArchive(archiveName, nested)) return false;
    unsigned int const count = m_pArchive->itemCount(QzItemKind::All, true);
    bool embedded = false;
    QzString itemName;
    if (count == 1) {
        QzArchiveItem* item = m_pArchive->getItem(0, QzItemKind::All);
        Qz_ARCHIVE_TYPE const outer = m_pArchive->getArchiveType();
        if (item && item->getName()) itemName = item->getName();
        Qz_ARCHIVE_TYPE inner = kNoType;
        // Digest and view stay with the outer archive, so inner remains kNoType and nothing is
        // asked. A null item leaves itemName empty, and testing that first keeps getFlags from
        // being reached through a null pointer.
        if (command != QzCommand::MessageDigest && command != QzCommand::View &&
            !itemName.isEmpty() && !(item->getFlags() & 0x10))
            inner = qzDetectArchiveFileExt(itemName.c_str());
        // A name typed at a rename for an earlier archive must not be taken below for the name of
        // this level's inner file.
        m_filterListener.forgetTypedName();
        // The type becomes a bit number in a 32-bit mask, so a type of 32 or more, kNoType (255)
        // among them, must not reach the shift. Type 3, for example, gives the bit 8.
        if (inner != kNoType && static_cast<uint32_t>(outer) < 32) {
            uint32_t const bit = 1u << static_cast<uint32_t>(outer);
            // Each enclosing level holds one folder. With eight held, a further inner archive is
            // reported and embedded stays false, so it is handled as an ordinary entry.
            if (m_embeddedFolders.size() >= kEmbeddedDepthLimit) {
                reportError(QzMsg::EmbeddedTooDeep, itemName.c_str(), 0);
            } else if (options.embeddedGiven() && (options.embeddedProcessMask() & bit)) {
                embedded = true;
            } else if (options.embeddedGiven() && (options.embeddedNeverMask() & bit)) {
                embedded = false;
            } else {
                wchar_t const* const format =
                    L"This archive contains a single archive file, %1!s!.\nDo you want to "
                    L"process the embedded archive instead";
                QzString const name = qzConsoleEscape(itemName.c_str());
                printFormat(nullptr, format, name);
                QzString question;
                qzTextFormat(nullptr, question, format, name);
                // Named where input ends unanswered: how a script gives the
                // answer.
                std::string const word = ZipOptions::embeddedTypeWord(bit);
                if (!word.empty()) {
                    std::string const hint = " (-embedded=" + word +
                                             " processes the inner archive, -embedded=-" + word +
                                             " takes the archive as it is)";
                    question.append(hint.c_str(), QZ_COUNT_ALL, 0);
                }
                if (!g_pInput) throw QzException(QzErr::MissingObject);
                embedded = g_pInput->promptYesNo(nullptr, false, question.c_str());
            }
        }
    }

    std::string folder;
    QzString const savedDestination = options.destination();
    // This level's folder goes however the level ends.
    struct FolderGuard {
        CommandDriver& driver;
        // The count is taken before this level adds its folder. At the outermost level it is 0,
        // the push below makes the size 1, and the destructor brings it back to 0, on an early
        // return or an exception as well.
        size_t const level;
        ~FolderGuard() { driver.removeEmbeddedFolders(level); }
    } const guard{*this, m_embeddedFolders.size()};
    if (embedded) {
        std::unique_ptr<RunFolder> made = makeEmbeddedFolder();
        if (!made) {
            reportError(QzMsg::CannotCreate, L"", QzReport::Fatal);
            return false;
        }
        // The path is copied first, because made is null once it has been moved into the list.
        folder = made->path();
        m_embeddedFolders.push_back(std::move(made));
        // Assigned, not or-ed: 0x1, the bit KeepPaths sets in the other branch, has to be off so
        // that the entry lands directly in the folder, where innerPathIn looks for it.
        m_extractFlags = 4;
        QzString target;
        target.append(folder.c_str(), QZ_COUNT_ALL, 0);
        target.append(L"/");
        options.setDestination(target);
        // The outer entry is extracted even when the command is a test or a print; the command
        // itself is applied to the inner archive in the nested call.
        processFilter(QzCommand::Extract, archiveName);
    } else {
        if (command == QzCommand::Extract) {
            m_extractFlags |= 0x4;
            if (options.optInt(QzOd::KeepPaths) != 0) m_extractFlags |= 0x1;
        } else {
            m_extractFlags |= 0x5;
        }
        QzCompressProfile const* compress = options.compressProfileInUse();
        if (compress && (compress->getCompressMethod().getOptions() & 0x2))
            m_extractFlags |= 0x100000;
        if (command == QzCommand::MessageDigest || command == QzCommand::View) {
            m_recipients = std::make_unique<DriverRecipients>(m_pSession.get(), m_pArchive.get(),
                                                              driverOptions().decryptionKeyStore());
            m_view.setRecipientDirectory(m_recipients.get());
            m_view.reset(m_pArchive.get());
            processFilter(command, archiveName);
            m_view.displaySummary();
        } else {
            // A line an entry: where no terminal shows them, they go out in
            // blocks.
            ConsoleHoldUnwatched const hold(command == QzCommand::Extract ||
                                            command == QzCommand::Test);
            processFilter(command, archiveName);
        }
    }
    if (m_bStream) {
        if (wchar_t const* comment = m_pArchive->getComment(); comment && *comment) {
            printComment(comment);
            printNewLine();
        }
    }
    if (m_processedCount == 0) reportError(QzMsg::NoFilesProcessed);
    if (embedded) {
        printNewLine();
        // The destination has to be back before the nested call, or the inner archive's files
        // would be written into the temporary folder and removed with it.
        options.setDestination(savedDestination);
        // A name typed at a rename is the one the file was written under, so it goes before the
        // entry's name.
        std::string const inner = innerPathIn(folder, m_filterListener.typedName().isEmpty()
                                                          ? itemName.c_str()
                                                          : m_filterListener.typedName().c_str());
        if (!inner.empty()) {
            QzString innerPath;
            innerPath.append(inner.c_str(), QZ_COUNT_ALL, 0);
            // The nested call opens the inner archive into the same members, so the outer archive
            // is no longer in m_pArchive afterwards. Its result is not passed on: this level
            // returns true either way.
            processExtractView(command, innerPath.c_str(), true);
            // The view holds a plain pointer to the archive, so it lets go before the archive is
            // released; both come before the wipe of the file they read.
            m_view.reset(nullptr);
            m_pArchive = nullptr;
            if (consoleSettings().displayMask & QzDisplay::Normal) {
                printFinishLine();
                printNewLine();
            }
            qzFileWipe(m_pContext.get(), nullptr, nullptr, innerPath.c_str(),
                       static_cast<Qz_FILE_WIPE>(options.fileWipe()));
        } else {
            reportError(QzMsg::CannotCreate, itemName.c_str(), QzReport::Fatal);
        }
    }
    // One scan covers all levels, run by the outermost once the inner archives are done.
    if (command == QzCommand::Extract && !nested) {
        QzString destination;
        options.substitutedDestination(destination, archiveName);
        unsigned int const scan = virusScan(destination.c_str());
        consoleSettings().fileExtracted = nullptr;
        // Result 3 alone deletes the recorded files; with any other nonzero result they stay and
        // the failure is only reported.
        if (scan == 3) {
            // The scanner refused what it scanned: no file this run wrote
            // stays.
            for (std::wstring const& written : m_extractedFiles)
                ::unlink(qzDriverNarrow(written.c_str()).c_str());
        }
        if (scan != 0) reportScanFailure(scan);
        m_extractedFiles.clear();
    }
    return true;
}

// The argument is the number of folders to keep: with three held and keep at 1, two go. A number
// at or above the current size removes nothing.
void CommandDriver::removeEmbeddedFolders(size_t keep) {
    // Only the folders made for embedded archives are removed, innermost
    // first; what cannot be removed stays for a later run's sweep.
    while (m_embeddedFolders.size() > keep)
        m_embeddedFolders.pop_back();
}

bool CommandDriver::makeListFile(uint32_t command, wchar_t const* archiveName) {
    DriverOptions& options = driverOptions();
    // Commands other than add list an existing archive by running its entries through the extract
    // filter with the list file open.
    if (command != QzCommand::Add) {
        if (!openArchive(archiveName, false)) return true;
        if (!openListFile()) return true;
        processFilter(QzCommand::Extract, archiveName);
        return true;
    }
    wchar_t const* name = archiveName && *archiveName ? archiveName : nullptr;
    unsigned int attributes = 0;
    // A name with no file behind it becomes null, so openArchive starts an empty archive and does
    // not look for the missing one.
    if (name && !getFileSystem().getFileAttributes(attributes, name)) name = nullptr;
    if (!name && options.optInt(QzOd::AddMode) == QzAddMode::Freshen)
        reportError(QzMsg::CannotOpenFile, archiveName ? archiveName : L"", QzReport::Fatal);
    openArchive(name, false);
    if (!m_pArchive) return true;
    unsigned int const flags = options.optInt(QzOd::AddFlags);
    if (options.files().empty()) {
        // The files are entered in the delayed-update archive only so that the iterator below can
        // list them beside the entries already there; no save follows.
        m_processedCount += m_pArchive->addFilePattern(
            m_pContext.get(), L"*", nullptr, m_pItemOptions.get(), options.itemFilter(), flags);
    } else {
        bool const recurse = options.optInt(QzOd::Recurse) != 0;
        for (QzString const& spec : options.files()) {
            // A plain name without recursion counts as one when addFile accepts it, while a
            // pattern adds its number of matches: a.txt and a *.c matching three files make 4.
            if (!recurse && !hasWildCard(spec.c_str())) {
                if (m_pArchive->addFile(m_pContext.get(), spec.c_str(), nullptr, nullptr,
                                        m_pItemOptions.get(), options.itemFilter(), flags))
                    ++m_processedCount;
            } else {
                m_processedCount +=
                    m_pArchive->addFilePattern(m_pContext.get(), spec.c_str(), nullptr,
                                               m_pItemOptions.get(), options.itemFilter(), flags);
            }
        }
    }
    if (!openListFile()) return true;
    QzPtr<QzIterator> items = m_pArchive->itemIterator(
        QzItemKind::All, true, static_cast<Qz_ITEM_SORT>(options.optInt(QzOd::Sort)), 0);
    if (!items) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* item = items->next())
        processItem(QzCommand::Add, item, L"");
    return true;
}

void CommandDriver::buildSegmentList() {
    // A filled list is kept, so repeated calls neither search again nor add the names twice.
    if (!m_segmentNames.empty()) return;
    if (m_pArchive && m_pArchive->getSegmentCount() > 1) {
        auto* multi = qzQuery<QzMultiStream>(*m_pArchive);
        // An open archive of several segments that offers no segment names leaves the list empty;
        // the search by file name is not tried for it.
        if (!multi) return;
        for (unsigned int i = 0; i < m_pArchive->getSegmentCount(); ++i)
            if (wchar_t const* name = multi->getSegmentName(i)) m_segmentNames.emplace_back(name);
        return;
    }
    // An archive not opened in this run (the encode, upload and mail
    // commands): the segments of a split ZIP archive stand beside it as
    // name.z01, name.z02, ... before the last, name.zip.
    std::wstring const last = m_archiveName.c_str();
    // The size test asks for at least one character before the extension, and it keeps the substr
    // start from wrapping below zero.
    if (!m_pArchive && last.size() > 4 &&
        QzString::compareIgnoreCase(last.substr(last.size() - 4).c_str(), L".zip") == 0) {
        // The search ends at the first gap: with data.z01, data.z02 and data.z04 present, the list
        // is data.z01, data.z02, data.zip. The highest suffix tried is .z99.
        for (unsigned int n = 1; n < 100; ++n) {
            wchar_t suffix[8];
            std::swprintf(suffix, 8, L".z%02u", n);
            std::wstring const segment = last.substr(0, last.size() - 4) + suffix;
            unsigned int attributes = 0;
            if (!getFileSystem().getFileAttributes(attributes, segment.c_str())) break;
            m_segmentNames.emplace_back(segment.c_str());
        }
    }
    // The archive's own name closes the list as the last segment, and it is the only entry for an
    // archive that is not split.
    m_segmentNames.push_back(m_archiveName);
}
