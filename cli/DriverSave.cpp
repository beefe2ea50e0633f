// Writing the changed archive (to a file that replaces the old one, to
// standard output, into a special file, or only measured), and the
// per-item actions of the item road.
#include <sys/stat.h>

#include <cstring>
#include <new>

#include "cli/Driver.h"
#include "cli/DriverOptions.h"
#include "cli/PreviewStream.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/HeaderInfo.h"
#include "console/Input.h"
#include "console/ItemFailures.h"
#include "console/Messages.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/text/QzTextFormat.h"
#include "options/store/OptionDataIds.h"

namespace {

// Archive flag: the format holds a single item.
constexpr unsigned int kSingleItem = 0x20;
// Bits of an item's own flags. kItemImplied has the same value as kSingleItem above, but that one
// is tested on getArchiveFlags() and this one on getFlags(), so the two must not be mixed.
constexpr unsigned int kItemAdded = 0x2;
constexpr unsigned int kItemReplacing = 0x4;
constexpr unsigned int kItemDeleted = 0x8;
constexpr unsigned int kItemFolder = 0x10;
constexpr unsigned int kItemImplied = 0x20;
// A bit of the SignMethods option, not an item flag.
constexpr uint32_t kSignFiles = 0x2;
constexpr unsigned int kCommentMax = 16384;

// A full disk is the archive's, unless the failure names a folder: data
// held aside in a file without a name of its own (the folder for temporary
// files, TMPDIR or -temp) is known by its folder, and that folder is full.
void reportDiskFull(QzException const& e, wchar_t const* archive) {
    wchar_t const* const where = e.getText();
    struct stat st {};
    // The exception may carry no text or an empty one, so both are ruled out before stat() is
    // called. Text naming a regular file, or a path that stat() cannot reach, takes the other
    // message, with the archive's name. stat() follows links, so a link to a folder counts as a
    // folder.
    if (where && *where && ::stat(qzDriverNarrow(where).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        QzString named(where);
        named.append(L", the folder for temporary files");
        reportError(QzMsg::DiskFull, named.c_str(), QzReport::Fatal);
        return;
    }
    reportError(QzMsg::DiskFull, archive, QzReport::Fatal);
}

// The message of a save that failed: the one the progress listener handed
// over, else the one of the exception's code, else the generic one.
void reportSaveFailure(QzException const& e, bool isFile, wchar_t const* name) {
    // What the save's threads reported comes before why the save failed.
    reportDeferred();
    if (g_progressErrorCode != 0) {
        // The code is cleared before it is reported, so that a later failed save in the same run
        // does not repeat this message. g_progressErrorParam is read only while the code is
        // nonzero and needs no clearing.
        int const code = static_cast<int>(g_progressErrorCode);
        g_progressErrorCode = 0;
        reportError(code, g_progressErrorParam.c_str(), QzReport::Fatal);
        return;
    }
    // Codes with a message of their own return from the switch. Those that break out of it get the
    // general message at the end, which puts the cause after the archive's name.
    switch (e.code) {
        case QzErr::Aborted:
            reportError(QzMsg::UserAbort);
            return;
        case QzErr::OutOfMemory:
            reportError(QzMsg::OutOfMemory);
            return;
        case QzErr::ShortWrite:
        case QzErr::OutOfSpace:
        case QzErr::QuotaExceeded:
        case QzErr::FileTooLarge:
            reportDiskFull(e, name);
            return;
        case QzFailureCode::ShareViolation:
            reportError(QzMsg::ShareViolation, name, QzReport::Fatal);
            return;
        case QzErr::WaitTimeout:
            reportError(QzMsg::Timeout, name, QzReport::Fatal);
            return;
        // This code means an empty job only when it comes from a plain exception. From a file
        // exception it takes the general message.
        case QzFailureCode::NoItem:
            if (!isFile) {
                reportError(QzMsg::NothingToDo, L"", QzReport::Fatal);
                return;
            }
            break;
        case QzFailureCode::CopyFailed:
            // The cast holds because isFile is true only when the clause for QzFileException
            // caught the error. A plain exception has no file name to show and takes the general
            // message.
            if (isFile) {
                reportError(QzMsg::TemporarySavedAs,
                            static_cast<QzFileException const&>(e).getFileName(), QzReport::Fatal);
                return;
            }
            break;
        default:
            break;
    }
    // The archive's name, then why: the system's reason where a system call
    // failed, else the code's cause.
    QzString named(name ? name : L"");
    QzString const words = qzFailureWords(
        e.code, isFile ? static_cast<QzFileException const&>(e).getSystemError() : 0);
    // The separator is added only when there are words to follow it: `a.zip` stays `a.zip` without
    // a cause and becomes `a.zip: cause` with one.
    if (!words.isEmpty()) {
        named.append(L": ");
        named.append(words);
    }
    reportError(
        driverOptions().isModifyCommand() ? QzMsg::CannotCreateArchive : QzMsg::CannotOpenFile,
        named.c_str(), QzReport::Fatal);
}

// Writes one item's full name to the list file as bytes. The line end is written even when the
// conversion yields no text, so an item still takes up a line.
void writeListLine(QzStream* list, QzArchiveItem* item) {
    QzString full;
    item->getFullName(full, nullptr, true);
    char const* text = QzSTR2String(full.c_str());
    if (text) list->write(text, static_cast<uint32_t>(std::strlen(text)));
    list->write("\n", 1);
}

}  // namespace

// True means the archive was written or measured; false means the failure has already been
// reported. The ways out are tried in a fixed order, each with its own return: measuring comes
// before standard output, standard output before the special file, and replacing the file on disk
// is what remains.
bool CommandDriver::save() {
    DriverOptions& options = driverOptions();
    auto const sort = static_cast<Qz_ITEM_SORT>(options.optInt(QzOd::Sort));
    bool const normal = (consoleSettings().displayMask & QzDisplay::Normal) != 0;
    try {
        // Thrown inside the try block, so that a missing archive is reported and turned into false
        // like other failures.
        if (!m_pArchive) throw QzException(QzErr::MissingObject);
        unsigned int const count = m_pArchive->itemCount(QzItemKind::All, true);
        // Checked before a destination is opened or written. With the flag set, one item or none
        // passes and two are refused.
        if ((m_pArchive->getArchiveFlags() & kSingleItem) && count > 1) {
            reportError(QzMsg::SingleItemArchive);
            return false;
        }
        // Measuring runs a full save into a stream kept only for its position: once the save is
        // over, tell() is the archive's size. It returns before the destinations are looked at.
        if (options.preview()) {
            QzPtr<QzStream> preview = PreviewStream::create();
            m_pArchive->saveCopyStream(m_pContext.get(), preview.get(), m_archiveType,
                                       m_pArchiveOptions.get(), m_pItemOptions.get(), sort);
            uint64_t const size = preview->tell();
            if (normal) {
                if (options.multiThread()) printNewLine();
                printFormat(nullptr, L"The compressed file size would be: %1!llu! bytes\n",
                            static_cast<unsigned long long>(size));
            }
            return true;
        }
        // Read before the save, which may leave the source behind.
        unsigned int const carried = carriedSigning();
        QzStat stat;
        bool haveStat = false;
        // The old file's stat is taken before the save, because the save puts a new file under
        // that name. For a new archive, or where the lookup fails, haveStat stays false and the
        // save gets a null stat.
        if (!m_bStream)
            haveStat =
                g_pFileSystem && g_pFileSystem->getFileStat(stat, m_archiveName.c_str(), nullptr);
        if (m_bToStdOut) {
            QzPtr<QzStream> out = qzCreateFileStreamFromHandle(standardOutput(), 0x4);
            m_pArchive->saveCopyStream(m_pContext.get(), out.get(), m_archiveType,
                                       m_pArchiveOptions.get(), m_pItemOptions.get(), sort);
            out->flush();
            reportSigningLeftOut(carried, runSigning(), m_archiveName.c_str());
            return true;
        }
        if (m_bStream) {
            // The special file must have been opened before this call; nothing here opens it.
            if (!m_pArchiveStream) throw QzException(QzErr::InvalidArgument);
            m_pArchive->saveCopyStream(m_pContext.get(), m_pArchiveStream.get(), m_archiveType,
                                       m_pArchiveOptions.get(), m_pItemOptions.get(), sort);
            m_pArchiveStream->flush();
            reportSigningLeftOut(carried, runSigning(), m_archiveName.c_str());
            return true;
        }
        {
            // Keeps m_bSaving true for exactly the length of the save. The destructor also runs
            // when the save throws, and it runs before a catch clause below is entered, so
            // failures are reported with the flag already off.
            struct Saving {
                bool& on;
                explicit Saving(bool& flag) : on(flag) { on = true; }
                ~Saving() { on = false; }
            } const saving(m_bSaving);
            m_pArchive->save(m_pContext.get(), m_archiveName.c_str(), haveStat ? &stat : nullptr,
                             m_pArchiveOptions.get(), m_pItemOptions.get(), sort);
        }
        reportSigningLeftOut(carried, runSigning(), m_archiveName.c_str());
        uint32_t const mode = m_pArchiveOptions->getArchiveDate();
        if (mode != 0) {
            QzStat saved;
            QzDate date;
            if (g_pFileSystem) g_pFileSystem->getFileStat(saved, m_archiveName.c_str(), nullptr);
            // The date shown is read back from the file just saved, not worked out from the items.
            saved.getDate(date, Qz_DATE_MODIFY);
            QzString text;
            consoleFormatDate(text, date, false, 40);
            if (normal) {
                printNewLine();
                // Indexed by the archive date mode: mode 1 prints the newest line, 2 the oldest, 3
                // the retained one. Slot 0 only keeps the numbering, as mode 0 does not get here.
                // A mode above 3 prints no date line.
                static wchar_t const* const lines[] = {
                    nullptr, L" Archive date set to newest file's date: %1!s!\n",
                    L" Archive date set to oldest file's date: %1!s!\n",
                    L" Archive date retained: %1!s!\n"};
                if (mode <= 3 && lines[mode]) printFormat(nullptr, lines[mode], text);
            }
        }
        return true;
    } catch (std::bad_alloc const&) {
        reportError(QzMsg::OutOfMemory);
        return false;
    } catch (QzFileException const& e) {
        // QzFileException derives from QzException, so its clause has to stand first. In the other
        // order the system's error and the file name would be lost to the report.
        reportSaveFailure(e, true, m_archiveName.c_str());
        return false;
    } catch (QzException const& e) {
        reportSaveFailure(e, false, m_archiveName.c_str());
        return false;
    }
}

// Handles one selected item and returns 1 or 0, which processFilter adds to its count of processed
// items. The name may be empty but not null. A null argument is thrown to the caller, as that
// check stands outside the try block; a QzException from the work itself is turned into a warning,
// so the next item still gets its turn.
uint32_t CommandDriver::processItem(uint32_t command, QzArchiveItem* item, wchar_t const* name) {
    if (!item || !name) throw QzException(QzErr::InvalidArgument);
    // Set once a comment or a deletion is really being attempted. From then on a failure counts as
    // processed too: a failed deletion returns 1, a failed signing 0.
    bool countsOnFailure = false;
    try {
        unsigned int const flags = item->getFlags();
        switch (command) {
            case QzCommand::Add:
                // Nothing is added here; the item is only written to the list file. Flags of 0x4
                // give a line, while an item that is neither added nor replacing is left out.
                if (m_pListFile && (flags & (kItemAdded | kItemReplacing)))
                    writeListLine(m_pListFile.get(), item);
                return 0;
            case QzCommand::Extract:
                // Extraction comes by this road only when a list file was asked for, so the names
                // are listed and no data is unpacked.
                if (m_pListFile) writeListLine(m_pListFile.get(), item);
                return 0;
            case QzCommand::Comment: {
                // Returns before countsOnFailure is set: an implied item is neither prompted for
                // nor counted.
                if (flags & kItemImplied) return 0;
                countsOnFailure = true;
                if (m_bShowItems) {
                    printFormat(nullptr, L"Commenting File: %1!s!", name);
                    printNewLine();
                }
                QzBuffer old;
                unsigned int oldLength = 0;
                wchar_t const* comment = item->getComment();
                char const* oldText =
                    qzUnicode2Code(old, comment ? comment : L"", QZ_COUNT_ALL, &oldLength, 0);
                std::unique_ptr<char[]> answer(new char[kCommentMax]());
                if (!g_pInput) throw QzException(QzErr::MissingObject);
                unsigned int const length =
                    g_pInput->promptComment(oldText, oldLength, answer.get(), kCommentMax);
                // An answer of length 0 leaves the present comment as it is, so an empty answer
                // does not erase it. The item counts as processed either way.
                if (length != 0) {
                    QzStat stat;
                    // The mask is emptied before the comment is set, so that the default values in
                    // the stat's other fields are not marked as changes to the item.
                    stat.setUsageMask(0);
                    QzString text;
                    text.append(answer.get(), length, 0);
                    stat.setComment(text.c_str(), text.length());
                    m_pArchive->modifyItem(m_pContext.get(), item, &stat, nullptr, nullptr,
                                           nullptr);
                }
                return 1;
            }
            case QzCommand::Delete:
                if (flags & kItemImplied) return 0;
                countsOnFailure = true;
                if (m_bShowItems) {
                    printFormat(nullptr, L"Deleting File: %1!s!", name);
                    printNewLine();
                }
                // Only marks the item as deleted. The archive on disk is not written here; that is
                // the work of save().
                m_pArchive->modifyItemFlags(m_pContext.get(), item, kItemDeleted, 0, false);
                return 1;
            case QzCommand::MessageDigest:
            case QzCommand::View:
                // Counted even when items are not shown, so the total does not depend on the
                // display setting.
                if (m_bShowItems) m_view.displayItem(item);
                return 1;
            case QzCommand::Sign: {
                unsigned int targets = 0;
                targets = driverOptions().optInt(QzOd::SignMethods);
                // Signing applies to files only. With SignMethods at 3 the bit 0x2 is set and a
                // file is signed; with 1, or for a folder, nothing is done and nothing is counted.
                if ((targets & kSignFiles) && !(flags & kItemFolder)) {
                    m_pArchive->modifyItem(m_pContext.get(), item, nullptr, nullptr, nullptr,
                                           m_pItemOptions.get());
                    return 1;
                }
                return 0;
            }
            default:
                return 0;
        }
    } catch (QzException const& e) {
        QzString full;
        item->getFullName(full, nullptr, true);
        if (QzItemFailure const* failure = qzFindItemFailure(QzItemRoad::Item, e.code)) {
            qzReportItemFailure(*failure, full.c_str(), e.code);
        } else {
            // A code without a row is shown with the entry it failed, as on
            // the extraction road.
            QzString number = qzCodeWithCause(e.code);
            number.append(L": ");
            number.append(qzConsoleEscape(full.c_str()));
            reportWarning(QzMsg::WarnUnknownException, number.c_str(), true);
        }
        return countsOnFailure ? 1 : 0;
    }
}
