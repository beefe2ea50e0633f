#include "console/ZipProgress.h"

#include "archive/QzArchiveItem.h"
#include "archive/QzItemOptions.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/HeaderInfo.h"
#include "console/Input.h"
#include "console/Messages.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/QzBuffer.h"
#include "foundation/QzInterfaceIds.h"
#include "foundation/QzStat.h"
#include "foundation/QzTextFormat.h"

namespace {

constexpr uint32_t kKept = 0x1;
constexpr uint32_t kAdded = 0x2;
constexpr uint32_t kReplacing = 0x4;
constexpr uint32_t kImplied = 0x20;
constexpr uint32_t kFileData = 0x80;
constexpr uint32_t kEncrypted = 0x200;

QzString fullNameOf(QzArchiveItem* item) {
    QzString name;
    if (item) item->getFullName(name, nullptr, true);
    return name;
}

bool askPerFile = true;  // cleared for the run by the answer "detect all"

}  // namespace

ZipProgress::ZipProgress(Qz_ARCHIVE_TYPE type)
    : archiveType(type), displayMask(consoleSettings().displayMask) {
    state = type == Qz_ARCHIVE_PGP ? 0x0C : 0;
}

void* ZipProgress::getInterface(unsigned int id) {
    return id == QzIid::ProgressListener ? static_cast<QzProgressListener*>(this) : nullptr;
}

unsigned int ZipProgress::handOff(uint32_t code, wchar_t const* insert) {
    g_progressErrorCode = code;
    g_progressErrorParam = insert ? insert : L"";
    g_abort = true;
    return 4;
}

Qz_COMPRESS_METHOD ZipProgress::getCompressMethod(Qz_COMPRESS_METHOD method) const {
    switch (archiveType) {
        case Qz_ARCHIVE_ZIP:
        case Qz_ARCHIVE_PGP:
            return method;
        case Qz_ARCHIVE_BZIP2:
            return Qz_COMPRESS_BZIP2;
        case Qz_ARCHIVE_GZIP:
            return Qz_COMPRESS_DEFLATE;
        default:
            return Qz_COMPRESS_STORE;
    }
}

// --- the progress field ---

void ZipProgress::printUpdateBegin(bool sizeField) {
    lastPercent = 0;
    lastSizeText = QzString();
    if (sizeField)
        lineState |= 0x01;
    else
        lineState &= static_cast<uint8_t>(~0x01);
    if (display(0x01)) printSpace(sizeField ? 8 : 3);
}

void ZipProgress::printUpdate(uint64_t done, uint64_t total) {
    if (!display(0x01)) return;
    if (!(lineState & 0x01)) {
        printProcessPercent(done, total, lastPercent);
        return;
    }
    QzTextFormatterPtr formatter(qzTextInitFormatter());
    QzString text;
    qzTextSizeToString(formatter.get(), text, done, 0x40);
    if (QzString::compare(text, lastSizeText) == 0) return;
    printBackSpace(8);
    print(text);
    lastSizeText = text;
}

void ZipProgress::printUpdateEnd() {
    if (!display(0x01)) return;
    unsigned int const width = (lineState & 0x01) ? 8 : 3;
    printBackSpace(width);
    printSpace(width);
    printBackSpace(width);
}

void ZipProgress::setUpField(QzArchiveItem* item, Qz_PROGRESS phase, uint64_t total) {
    bool const sizeField =
        phase >= 2 && phase <= 4 && item && (item->getFlags() & kFileData) && total == 0;
    printUpdateBegin(sizeField);
}

// --- dispatch ---

unsigned int ZipProgress::onProgressBegin(QzArchiveRootFolder*, QzArchiveItem* item,
                                          Qz_PROGRESS phase, wchar_t const* text,
                                          unsigned long long total) {
    if (g_abort) return 4;
    switch (static_cast<uint32_t>(phase)) {
        case 2:
        case 3:
            setUpField(item, phase, total);
            return 0;
        case 4:
            return onEncryptBegin(item, text, total);
        case 6:
            return onStoreBegin(item, text, total);
        case 0x102:
        case 0x104:
            lineState |= 0x04;
            return 0;
        case 0x10B:
            return onPGPLiteralBegin();
        default:
            return beginCommon(item, phase, text, total);
    }
}

unsigned int ZipProgress::beginCommon(QzArchiveItem* item, Qz_PROGRESS phase, wchar_t const* text,
                                      uint64_t total) {
    switch (static_cast<uint32_t>(phase)) {
        case 5:
            return onExtractBegin(item, text, total);
        case 7:
            return onWipeBegin(item, text, total);
        case 9:
            return onAddItemBegin(item, text, total);
        case 10:
            return onDirLoadBegin(item, text, total);
        case 11:
            return onDirSaveBegin(item, text, total);
        case 13:
        case 0x1000D:
            return onExtractFileBegin(item, text, total);
        case 15:
            return onSaveItemBegin(item, text, total);
        case 16:
            return onDeleteSourceBegin(item, text, total);
        case 17:
            return onClearArchiveBitBegin(item, text, total);
        case 18:
            return onCheckSumBegin(item, text, total);
        case 20:
            return onCAVCheckBegin(item, text, total);
        case 25:
            return onFormatDiskBegin(item, text, total);
        case 43:
            return onOpenFileBegin(item, text, total);
        case 44:
            return onTSRequestBegin(item, text, total);
        case 46:
            return onTSCheckBegin(item, text, total);
        default:
            return 0;
    }
}

unsigned int ZipProgress::onProgress(QzArchiveRootFolder*, QzArchiveItem* item, Qz_PROGRESS phase,
                                     wchar_t const* text, unsigned long long done,
                                     unsigned long long total) {
    if (g_abort) return 4;
    uint32_t const command = consoleSettings().command;
    if (command == QzCommand::Console || command == QzCommand::Print) return 0;
    switch (static_cast<uint32_t>(phase)) {
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 25:
            printUpdate(done, total);
            return 0;
        case 10:
            return onDirLoad(item, text, done, total);
        case 11:
            return onDirSave(item, text, done, total);
        case 0x102:
        case 0x104:
            onPGPSignerProgress(done);
            return 0;
        default:
            return 0;
    }
}

unsigned int ZipProgress::onProgressEnd(QzArchiveRootFolder* root, QzArchiveItem* item,
                                        Qz_PROGRESS phase, wchar_t const* text,
                                        unsigned int result) {
    if (g_abort) return 4;
    if (phase != 15) linkResult = 0;
    switch (static_cast<uint32_t>(phase)) {
        case 2:
        case 3:
            printUpdateEnd();
            return 0;
        case 4:
        case 5:
        case 6:
            printUpdateEnd();
            return 0;
        case 7:
            return onWipeEnd(item, text, result);
        case 9:
            return onAddItemEnd(item, text, result);
        case 10:
            return onDirLoadEnd(item, text, result);
        case 11:
            return onDirSaveEnd(item, text, result);
        case 12:
        case 0x1000C:
            return onExtractArchiveResult(item, text, result);
        case 13:
        case 0x1000D:
            return onExtractFileEnd(item, text, result);
        case 15:
            return onSaveItemEnd(item, text, result);
        case 16:
            return onDeleteSourceEnd(item, text, result);
        case 17:
            return onClearArchiveBitEnd(item, text, result);
        case 18:
            return onCheckSumEnd(item, text, result);
        case 19:
            return onQzAVCheckResult(root, item, text, result);
        case 20:
            return onCAVCheckEnd(item, text, result);
        case 21:
            return onCAVSignCheckResult(item, text, result);
        case 22:
            return onCAVCertCheckResult(item, text, result);
        case 23:
            return onVersionCheckResult(item, text, result);
        case 25:
            return onFormatDiskEnd(item, text, result);
        case 26:
            return onSaveItemLinkResult(item, text, result);
        case 28:
            return onInvalidItemNameResult(item, text, result);
        case 29:
            return onSignArchiveResult(item, text, result);
        case 30:
            return onSignItemResult(item, text, result);
        case 39:
            return onResolveLinkEnd(item, text, result);
        case 44:
            return onTSRequestEnd(item, text, result);
        case 45:
            return onTSEvidenceResult(item, text, result);
        case 47:
            return onTSSignCheckEnd(item, text, result);
        case 48:
            return onTSCertCheckResult(item, text, result);
        case 50:
            return onHashCheckEnd(item, text, result);
        default:
            return 0;
    }
}

// --- creating and updating ---

Qz_CONTENT_TYPE ZipProgress::getContentType(QzArchiveItem* item, wchar_t const* name) {
    ConsoleSettings& s = consoleSettings();
    if (s.askTextMode && askPerFile && g_pInput && qzConsoleOnMainThread()) {
        unsigned int const answer = g_pInput->promptAsciiBinary(name);
        if (g_abort) return Qz_CONTENT_BINARY;
        if (answer == 0) return Qz_CONTENT_TEXT;
        if (answer == 1) return Qz_CONTENT_BINARY;
        if (answer == 3) askPerFile = false;
    }
    bool const text = s.textFilter && s.textFilter->getIncludePattern();
    bool const binary = s.binaryFilter && s.binaryFilter->getIncludePattern();
    if (!text && !binary) return Qz_CONTENT_DETECT;
    QzStat stat;
    stat.setUsageMask(1);
    item->getStat(stat, 0, nullptr);
    if (binary && s.binaryFilter->isMatch(stat)) return Qz_CONTENT_BINARY;
    if (text && s.textFilter->isMatch(stat)) return Qz_CONTENT_TEXT;
    return Qz_CONTENT_DETECT;
}

unsigned int ZipProgress::onSaveItemBegin(QzArchiveItem* item, wchar_t const*, uint64_t) {
    state &= static_cast<uint8_t>(~0x02);
    deferredLinkResults.clear();
    if (!item) return 0;
    uint32_t const flags = item->getFlags();
    QzString const name = fullNameOf(item);
    Qz_COMPRESS_METHOD const method = getCompressMethod(item->getCompressMethodID());
    printFinishLine();
    if (flags & kImplied) return 0;
    if ((flags & (kAdded | kReplacing)) && (flags & kFileData))
        if (auto* options = static_cast<QzItemOptions*>(item->getInterface(25))) {
            options->setContentType(getContentType(item, name));
            if (g_abort) return 4;
        }
    ConsoleSettings const& s = consoleSettings();
    if (flags & kReplacing) {
        if (s.command == QzCommand::Sign)
            printFormat(nullptr, L"Signing File: %1!s!",
                        static_cast<wchar_t const*>(qzConsoleEscape(name)));
        else
            printUpdatingFile(name, method);
    } else if (flags & kAdded) {
        printAddingFile(name, method);
    } else if ((flags & kKept) && (display(0x02) || (s.commentMask & 0x4))) {
        printCopyingFile(name);
    }
    return 0;
}

unsigned int ZipProgress::onOpenFileBegin(QzArchiveItem* item, wchar_t const* text,
                                          uint64_t total) {
    printFinishLine();
    printFormat(nullptr, L"Adding Open File: %1!s!\n",
                static_cast<wchar_t const*>(qzConsoleEscape(text)));
    return onSaveItemBegin(item, text, total);
}

unsigned int ZipProgress::onAddItemBegin(QzArchiveItem* item, wchar_t const*, uint64_t) {
    if (!item) return 0;
    itemFlags = item->getFlags();
    lineState &= static_cast<uint8_t>(~0x02);
    if (consoleSettings().command == QzCommand::Fix) {
        printFinishLine();
        printCopyingFile(fullNameOf(item));
    } else if ((itemFlags & kAdded) && (itemFlags & 0x40000)) {
        printFinishLine();
        printAddingFile(fullNameOf(item), getCompressMethod(item->getCompressMethodID()));
    }
    return 0;
}

unsigned int ZipProgress::onStoreBegin(QzArchiveItem*, wchar_t const*, uint64_t) {
    if (archiveType == Qz_ARCHIVE_ZIP && (itemFlags & 0x100) && display(0x80)) {
        printBackSpace(13);
        print(L"Storing      ");
    }
    printUpdateBegin(false);
    return 0;
}

unsigned int ZipProgress::onEncryptBegin(QzArchiveItem* item, wchar_t const*, uint64_t total) {
    if (!display(0x01)) return 0;
    if (item && (item->getFlags() & kKept)) printCopyingFile(fullNameOf(item));
    print(L", Encrypting");
    lineState |= 0x02;
    printSpace(3);
    setUpField(item, Qz_PROGRESS_ENCRYPT, total);
    return 0;
}

unsigned int ZipProgress::onAddItemEnd(QzArchiveItem* item, wchar_t const*, unsigned int result) {
    if (result || !item) return 0;
    uint32_t const flags = item->getFlags();
    if (flags & kImplied) return 0;
    ConsoleSettings const& s = consoleSettings();
    if (display(0x80) && !(itemFlags & 0x1000)) {
        if (lineState & 0x02) printBackSpace(15);
        printCompressRatio(item->getCompressSize(), item->getSize());
        if (flags & kEncrypted) print(L", Encrypting");
        print(L", done.");
    }
    auto* update = static_cast<QzArchiveItemUpdate*>(item->getInterface(4));
    uint32_t const bit = (flags & kKept)        ? 0x4
                         : (flags & kAdded)     ? 0x1
                         : (flags & kReplacing) ? 0x2
                                                : 0;
    // A prompt runs only on the console's thread; the output thread of a
    // multi-threaded save never waits for a key.
    if (archiveType == Qz_ARCHIVE_ZIP && update && (s.commentMask & bit) && g_pInput &&
        qzConsoleOnMainThread()) {
        printNewLine();
        QzBuffer current;
        unsigned int length = 0;
        char const* old = item->getComment() ? qzUnicode2Code(current, item->getComment(),
                                                              QZ_COUNT_ALL, &length, 0)
                                             : nullptr;
        QzBuffer typed;
        typed.allocate(16384, true);
        char* buffer = reinterpret_cast<char*>(typed.getData());
        unsigned int const n = g_pInput->promptComment(old, length, buffer, 16384);
        if (n) {
            QzBuffer wide;
            if (wchar_t const* comment = qzCode2Unicode(wide, buffer, n, 0)) {
                QzStat stat;
                stat.setComment(comment, QzString::length(comment));
                stat.setUsageMask(0x40);
                update->setStat(stat, 0);
            }
        }
    }
    if (s.command == QzCommand::Fix) printNewLine();
    return 0;
}

namespace {

// The write failures a link result may carry into the save-item end.
bool isDeferredLinkResult(uint32_t result) {
    return result == 202 || result == 306 || result == 310 || result == 315 || result == 318 ||
           result == 323;
}

}  // namespace

unsigned int ZipProgress::onSaveItemEnd(QzArchiveItem* item, wchar_t const* text,
                                        unsigned int result) {
    if (!item || (item->getFlags() & kImplied)) return 0;
    uint32_t const flags = item->getFlags();
    ConsoleSettings const& s = consoleSettings();
    if (state & 0x02) reportWarning(QzMsg::WarnCannotSignFile, text, true);
    bool const noLine = (flags & kKept) && !(flags & (kAdded | kReplacing)) && !display(0x02) &&
                        !(s.commentMask & 0x4);
    if (!noLine) printNewLine();
    uint32_t const reported = linkResult;
    linkResult = 0;
    // Each write failure deferred by the link phase is reported here, once,
    // with its own code, also when the save-item result is another one.
    std::vector<uint32_t> deferred;
    deferred.swap(deferredLinkResults);
    for (uint32_t code : deferred) {
        if (code == 310 || code == 315) return handOff(QzMsg::DiskFull, text);
        if (code == 323) return handOff(QzMsg::Timeout, text);
        if (code == 318)
            reportWarning(QzMsg::WarnFileTooLarge, text, true);
        else
            reportWarning(QzMsg::WarnCannotOpenFile, text, true);
        if (code == result) result = 0;
    }
    if (result == reported && reported != 0) return 0;
    switch (result) {
        case 0:
        case 202:
        case 300:
        case 302:
        case 303:
        case 306:
        case 307:
        case 308:
        case 310:
        case 315:
        case 318:
        case 323:
        case 0xFFFFFFF0:
            return 0;
        case 6:
        case 7:
        case 9:
        case 11:
            return handOff(QzMsg::EncryptFailed, text);
        case 203:
            return handOff(QzMsg::CompressAborted, nullptr);
        case 1120:
            reportWarning(QzMsg::WarnEvidenceIncomplete);
            return 0;
        default:
            if (result >= 500 && result <= 508) return handOff(QzMsg::EncryptFailed, text);
            if (result >= 400 && result <= 403) return handOff(QzMsg::CompressAborted, nullptr);
            reportWarning(QzMsg::WarnCannotOpenFile, text, true);
            return 0;
    }
}

unsigned int ZipProgress::onSaveItemLinkResult(QzArchiveItem*, wchar_t const* text,
                                               unsigned int result) {
    linkResult = result;
    if (result == 0 || result == 0xFFFFFFF0) return 0;
    if (result == 101) {
        g_memAbort = true;
        return 4;
    }
    if (isDeferredLinkResult(result)) {
        linkResult = 0;
        deferredLinkResults.push_back(result);
        return 0;
    }
    if (result >= 500 && result <= 508) return handOff(QzMsg::EncryptFailed, text);
    if (result == 1203)
        reportWarning(QzMsg::WarnFileTooLarge, text, true);
    else if (result == 1109)
        reportWarning(QzMsg::WarnExtendedAttributesTooLarge, text, true);
    else
        reportWarning(QzMsg::WarnCannotOpenFile, text, true);
    return 0;
}

// --- directory phases ---

unsigned int ZipProgress::onDirLoadBegin(QzArchiveItem*, wchar_t const*, uint64_t total) {
    lineState &= static_cast<uint8_t>(~0x0C);
    if (display(0x01) && (total == 0 || total > 1000)) {
        state |= 0x01;
        lastPercent = 0;
        print(L"Loading Archive : ");
        printSpace(3);
    } else {
        state &= static_cast<uint8_t>(~0x01);
    }
    state |= 0x40;
    return 0;
}

unsigned int ZipProgress::onDirSaveBegin(QzArchiveItem*, wchar_t const*, uint64_t total) {
    if (display(0x01) && (total == 0 || total > 1000)) {
        state |= 0x01;
        lastPercent = 0;
        print(L"Saving Archive : ");
        printSpace(3);
    } else {
        state &= static_cast<uint8_t>(~0x01);
    }
    state &= static_cast<uint8_t>(~0x40);
    return 0;
}

unsigned int ZipProgress::onDirLoad(QzArchiveItem*, wchar_t const*, uint64_t done, uint64_t total) {
    if (state & 0x01) printProcessPercent(done, total, lastPercent);
    return 0;
}

unsigned int ZipProgress::onDirSave(QzArchiveItem* item, wchar_t const* text, uint64_t done,
                                    uint64_t total) {
    return onDirLoad(item, text, done, total);
}

void ZipProgress::finishDirPhase() {
    if (state & 0x01) {
        printBackSpace(3);
        print(L"100%");
        printNewLine();
        state &= static_cast<uint8_t>(~0x01);
    }
    state &= static_cast<uint8_t>(~0x40);
}

void ZipProgress::reportDirResult(unsigned int result) {
    if (result == 1106)
        reportWarning(QzMsg::WarnUnknownMethod, archiveName.isEmpty() ? L"-" : archiveName.c_str(),
                      true);
}

unsigned int ZipProgress::onDirLoadEnd(QzArchiveItem*, wchar_t const*, unsigned int result) {
    finishDirPhase();
    reportDirResult(result);
    return 0;
}

unsigned int ZipProgress::onDirSaveEnd(QzArchiveItem*, wchar_t const*, unsigned int result) {
    finishDirPhase();
    if (display(0x80) && !centralSigner.isEmpty()) {
        printNewLine();
        printFormat(nullptr, L"Central Directory is signed by: %1!s!",
                    static_cast<wchar_t const*>(qzConsoleEscape(centralSigner)));
        printNewLine();
        printNewLine();
        centralSigner = QzString();
    }
    reportDirResult(result);
    return 0;
}

// --- other phase lines ---

unsigned int ZipProgress::onDeleteSourceBegin(QzArchiveItem*, wchar_t const*, uint64_t total) {
    if (!display(0x80)) return 0;
    printNewLine();
    printFormat(nullptr, L"Moving %1!llu! files...\n", total);
    return 0;
}

unsigned int ZipProgress::onDeleteSourceEnd(QzArchiveItem*, wchar_t const*, unsigned int) {
    if (display(0x80)) print(L"Move finished\n");
    return 0;
}

unsigned int ZipProgress::onClearArchiveBitBegin(QzArchiveItem*, wchar_t const*, uint64_t total) {
    if (!display(0x80)) return 0;
    printNewLine();
    printFormat(nullptr, L"Clearing archive attributes from %1!llu! files...", total);
    return 0;
}

unsigned int ZipProgress::onClearArchiveBitEnd(QzArchiveItem*, wchar_t const*, unsigned int) {
    if (display(0x80)) print(L"Clear archive attributes finished\n");
    return 0;
}

unsigned int ZipProgress::onFormatDiskBegin(QzArchiveItem*, wchar_t const* text, uint64_t) {
    if (!display(0x80)) return 0;
    printNewLine();
    printFormat(nullptr, L"Formatting %1!s! ", static_cast<wchar_t const*>(qzConsoleEscape(text)));
    printSpace(3);
    lastPercent = 0;
    lineState &= static_cast<uint8_t>(~0x01);
    return 0;
}

unsigned int ZipProgress::onFormatDiskEnd(QzArchiveItem*, wchar_t const*, unsigned int) {
    if (!display(0x80)) return 0;
    printUpdateEnd();
    printNewLine();
    return 0;
}

unsigned int ZipProgress::onWipeBegin(QzArchiveItem*, wchar_t const* text, uint64_t) {
    if (!display(0x80)) return 0;
    printFormat(nullptr, L"Shredding File: %1!s!",
                static_cast<wchar_t const*>(qzConsoleEscape(text)));
    lastPercent = 0;
    lineState &= static_cast<uint8_t>(~0x01);
    if (display(0x01)) printSpace(4);
    return 0;
}

unsigned int ZipProgress::onWipeEnd(QzArchiveItem*, wchar_t const* text, unsigned int result) {
    if (display(0x80)) {
        if (display(0x01)) {
            printBackSpace(3);
            printSpace(3);
            printBackSpace(3);
        }
        printNewLine();
    }
    switch (result) {
        case 0:
            break;
        case 321:
            reportWarning(QzMsg::WarnShredNotInstalled, text, true);
            break;
        case 322:
            reportWarning(QzMsg::WarnShredNotRunning, text, true);
            break;
        case 320:
            reportWarning(QzMsg::WarnShredServiceError, text, true);
            reportWarning(QzMsg::WarnShredFailed, text, true);
            break;
        default:
            reportWarning(QzMsg::WarnShredFailed, text, true);
            break;
    }
    return 0;
}

unsigned int ZipProgress::onTSRequestBegin(QzArchiveItem*, wchar_t const* text, uint64_t) {
    // The server's URL may carry a user's password: never shown.
    printFormat(nullptr, L"Performing timestamp: %1!s!",
                static_cast<wchar_t const*>(qzConsoleEscape(qzHideUrlPassword(text))));
    return 0;
}

unsigned int ZipProgress::onTSRequestEnd(QzArchiveItem*, wchar_t const* text, unsigned int result) {
    printFinishLine();
    if (result) reportWarning(QzMsg::WarnNoTimestamp, qzHideUrlPassword(text).c_str(), true);
    return 0;
}

// --- signing ---

unsigned int ZipProgress::onSignArchiveResult(QzArchiveItem*, wchar_t const* text,
                                              unsigned int result) {
    centralSigner = QzString();
    if (result == 0) {
        printNewLine();
        printFormat(nullptr, L"Central Directory is signed by: %1!s!",
                    static_cast<wchar_t const*>(qzConsoleEscape(text)));
        printNewLine();
        return 0;
    }
    state |= 0x02;
    if (consoleSettings().policyRequiresSigning)
        return handOff(QzMsg::PolicyRequiresSigning, nullptr);
    reportWarning(QzMsg::WarnCannotSignDirectory);
    return 0;
}

unsigned int ZipProgress::onSignItemResult(QzArchiveItem*, wchar_t const*, unsigned int result) {
    if (result == 0) return 0;
    state |= 0x02;
    if (consoleSettings().policyRequiresSigning)
        return handOff(QzMsg::PolicyRequiresSigning, nullptr);
    return 0;
}
