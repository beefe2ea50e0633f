// The progress listener of a multi-threaded Add. Workers report compression
// (2) and the add-item phase (9); the output thread reports the write (3) or
// the encrypted write (4) of each finished item, one item at a time. The
// per-item line, its field and its ratio come with that write, so that each
// line is whole. Off the console's thread no prompt, pager or end of run
// happens: warnings and errors wait as codes for the console's thread
// (reportDeferred), fatal errors go to the driver as g_progressErrorCode.
#include "archive/QzArchiveItem.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/HeaderInfo.h"
#include "console/ZipProgress.h"
#include "foundation/QzErrors.h"
#include "foundation/QzException.h"

bool ZipProgressMT::lineAtEncryption(QzArchiveItem* item) {
    if (!item) return false;
    uint32_t const method = item->getEncryptMethod(nullptr, nullptr);
    return method >= 1 && method <= 3;
}

void ZipProgressMT::printItemLine(QzArchiveItem* item, uint64_t total) {
    uint32_t const flags = item->getFlags();
    QzString name;
    item->getFullName(name, nullptr, true);
    if (flags & 0x6) {
        Qz_COMPRESS_METHOD const method = getCompressMethod(item->getCompressMethodID());
        printFinishLine();
        if (flags & 0x4)
            printUpdatingFile(name, method);
        else
            printAddingFile(name, method);
    } else if ((flags & 0x1) && display(0x02)) {
        printCopyingFile(name);
    }
    printUpdateBegin((flags & 0x80) && total == 0);
}

unsigned int ZipProgressMT::onProgressBegin(QzArchiveRootFolder*, QzArchiveItem* item,
                                            Qz_PROGRESS phase, wchar_t const* text,
                                            unsigned long long total) {
    if (g_abort) return 4;
    switch (static_cast<uint32_t>(phase)) {
        case 3:
            if (item) printItemLine(item, total);
            return 0;
        case 4:
            if (lineAtEncryption(item)) printItemLine(item, total);
            return 0;
        case 2:
        case 6:
        case 0x102:
        case 0x104:
        case 0x10B:
            return 0;
        default:
            return beginCommon(item, phase, text, total);
    }
}

unsigned int ZipProgressMT::onProgress(QzArchiveRootFolder*, QzArchiveItem* item, Qz_PROGRESS phase,
                                       wchar_t const* text, unsigned long long done,
                                       unsigned long long total) {
    if (g_abort) return 4;
    uint32_t const command = consoleSettings().command;
    if (command == QzCommand::Console || command == QzCommand::Print) return 0;
    switch (static_cast<uint32_t>(phase)) {
        case 3:
        case 5:
        case 7:
        case 25:
            printUpdate(done, total);
            return 0;
        case 10:
            return onDirLoad(item, text, done, total);
        case 11:
            return onDirSave(item, text, done, total);
        default:
            return 0;
    }
}

unsigned int ZipProgressMT::onProgressEnd(QzArchiveRootFolder* root, QzArchiveItem* item,
                                          Qz_PROGRESS phase, wchar_t const* text,
                                          unsigned int result) {
    if (g_abort) return 4;
    if (phase != 15) linkResult = 0;
    switch (static_cast<uint32_t>(phase)) {
        case 3:
            printUpdateEnd();
            return onAddItemEnd(item, text, result);
        case 4:
            if (!lineAtEncryption(item)) return 0;
            printUpdateEnd();
            return onAddItemEnd(item, text, result);
        case 9:
        case 2:
        case 6:
            return 0;
        default:
            return ZipProgress::onProgressEnd(root, item, phase, text, result);
    }
}
