/*
 * Answers the questions that the volumes of a split or spanned archive raise, by prompting at the
 * console and turning the reply into an answer code. onNeedDirectory looks at the drive behind the
 * folder and hands over to needDisk, which asks for a disk, or to needDirectory, which asks for a
 * place. A prompt refused in either raises the shared g_abort, and from then on onNeedDirectory,
 * onDisplayError and askOverwrite answer kAbort before asking anything.
 */
#include "cli/SplitListener.h"

#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/Input.h"
#include "console/Messages.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzInterfaceIds.h"

namespace {

constexpr unsigned int kGoOn = 0;
constexpr unsigned int kNo = 3;
constexpr unsigned int kAbort = 4;
// Stands for the last segment in place of a number. Adding 1 wraps it to 0, so the prompts learn
// of it through a flag or a call of their own.
constexpr unsigned int kLastSegment = 0xFFFFFFFFu;
constexpr char kEscape = 0x1b;
// The volume label of a disk of a spanned backup set begins so.
constexpr wchar_t kBackupLabel[] = L"QzBACK# ";
constexpr unsigned int kBackupLabelLength = 8;

Input& input() {
    if (!g_pInput) throw QzException(QzErr::MissingObject);
    return *g_pInput;
}

}  // namespace

void* SplitListener::getInterface(unsigned int id) {
    return qzAnswer<QzSplitArchiveListener>(this, id);
}

unsigned int SplitListener::needDirectory(unsigned int segment, bool newDisk, wchar_t const* name,
                                          QzString& folder) {
    // Kept because the prompt is handed folder to change, while the warning below names the place
    // that was looked in first.
    QzString const looked = folder;
    // Segments count from 0 here and from 1 for the user: segment 2 is asked for as 3.
    if (input().promptSegmentLocation(folder, segment + 1, newDisk, segment == kLastSegment) != 0)
        return kGoOn;
    if (input().unanswered().isEmpty()) {
        g_abort = true;
        return QzSplitAnswer::Abort;
    }
    // The input ended: no one is left to bring the volume. It is named, and
    // the reader goes on with what the volumes there hold.
    QzString missing = looked;
    // "/mnt/a" and "x.z01" are named "/mnt/a/x.z01"; with no folder the bare file name is left.
    if (!missing.isEmpty() && !missing.endsWith(L'/')) missing.append(L"/");
    missing.append(name ? name : L"");
    reportWarning(QzMsg::WarnVolumeMissing, missing.c_str());
    return QzSplitAnswer::Unanswered;
}

unsigned int SplitListener::needDisk(unsigned int segment, bool) {
    char const key = segment == kLastSegment ? input().promptInsertLastDisk()
                                             : input().promptInsertDisk(segment + 1);
    if (key == kEscape) {
        g_abort = true;
        return kAbort;
    }
    return kGoOn;
}

unsigned int SplitListener::onNeedDirectory(unsigned int segment, bool newDisk, wchar_t const* name,
                                            QzString& folder) {
    if (g_abort) return kAbort;
    if (consoleSettings().archiveExists) reportSegmentedArchive(consoleSettings().archiveIsZip);
    QzPtr<QzFileSystem2> fs = qzCreateFileSystem();
    if (!fs) throw QzException(QzErr::MissingObject);
    if (fs->getDriveType(folder.c_str()) != Qz_DRIVE_REMOVABLE)
        return needDirectory(segment, newDisk, name, folder);
    if (newDisk) return needDisk(segment, newDisk);
    // A removable disk not announced as new is told apart by its label: "QzBACK# 002" belongs to a
    // spanned set, so a disk is asked for, and with another label a folder is.
    QzString label;
    fs->getVolumeLabel(label, folder.c_str());
    if (QzString::compare(label.c_str(), kBackupLabel, kBackupLabelLength) == 0)
        return needDisk(segment, newDisk);
    return needDirectory(segment, false, name, folder);
}

unsigned int SplitListener::onDisplayError(unsigned short kind) {
    if (g_abort) return kAbort;
    static wchar_t const* const messages[] = {
        L"This disk is full. Please try another disk.",
        L"This disk has already been used during this zipping session. Insert a different disk.",
        L"This disk is write-protected. Please remove the write-protection and try again.",
        nullptr,
        L"The disk could not be formatted.",
        L"The disk could not be wiped.",
    };
    // Keeps the index within the six entries. Kind 3, the null entry, is asked as a question below
    // and must not reach the printing.
    if (kind > 5) return kGoOn;
    unsigned int result = kGoOn;
    if (kind == 3) {
        result = input().promptFormatDisk() ? kGoOn : kNo;
    } else {
        if (!(consoleSettings().displayMask & QzDisplay::Error)) return kGoOn;
        printErrorFormat(L"%1!s!", messages[kind]);
        printErrorNewLine();
    }
    // g_abort was clear on entry, so if it is set now it was raised meanwhile, and it outranks a
    // plain no.
    return g_abort ? kAbort : result;
}

unsigned int SplitListener::askOverwrite(wchar_t const* name, bool& overwriteAll) {
    if (g_abort) return kAbort;
    if (force) {
        overwriteAll = true;
        return kGoOn;
    }
    switch (input().promptDiskFromPreviousBackup(name)) {
        case QzAnswer::Yes:
            return kGoOn;
        case QzAnswer::All:
            overwriteAll = true;
            return kGoOn;
        case QzAnswer::Escape:
            return kAbort;
        default:
            return kNo;
    }
}
