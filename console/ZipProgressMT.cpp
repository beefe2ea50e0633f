// The progress listener of a multi-threaded Add. Workers report compression
// and the add-item phase; the output thread reports the write (copy) or the
// encrypted write of each finished item, one item at a time. The
// per-item line, its field and its ratio come with that write, so that each
// line is whole. Off the console's thread no prompt, pager or end of run
// happens: warnings and errors wait as codes for the console's thread
// (reportDeferred), fatal errors go to the driver as g_progressErrorCode.
#include "archive/model/QzArchiveItem.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/HeaderInfo.h"
#include "console/Messages.h"
#include "console/ZipProgress.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

bool ZipProgressMT::lineAtEncryption(QzArchiveItem* item) {
    if (!item) return false;
    uint32_t const method = item->getEncryptMethod(nullptr, nullptr);
    return method >= 1 && method <= 3;
}

void ZipProgressMT::printItemLine(QzArchiveItem* item, uint64_t total) {
    uint32_t const flags = item->getFlags();
    QzString name;
    item->getFullName(name, nullptr, true);
    // The workers are done with the entry: its method is settled.
    methodPending = false;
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

unsigned int ZipProgressMT::beginCopy(QzArchiveItem* item, wchar_t const*, uint64_t total) {
    if (item) printItemLine(item, total);
    return 0;
}

unsigned int ZipProgressMT::beginEncrypt(QzArchiveItem* item, wchar_t const*, uint64_t total) {
    if (lineAtEncryption(item)) printItemLine(item, total);
    return 0;
}

unsigned int ZipProgressMT::endCopy(QzArchiveItem* item, wchar_t const* text, unsigned int result) {
    printUpdateEnd();
    return onAddItemEnd(item, text, result);
}

unsigned int ZipProgressMT::endEncrypt(QzArchiveItem* item, wchar_t const* text,
                                       unsigned int result) {
    if (!lineAtEncryption(item)) return 0;
    return endCopy(item, text, result);
}

// The directory is written on the console's thread once the workers and the
// output thread have ended: what they reported waits no longer. It is made
// before the archive is finished, so that a pause or a warning taken as an
// error acts before anything is replaced or moved, as with one thread.
unsigned int ZipProgressMT::beginDirectory(QzArchiveItem* item, wchar_t const* text,
                                           uint64_t total) {
    reportDeferred();
    return onDirSaveBegin(item, text, total);
}

// The phases this listener answers otherwise than the single-threaded one:
// the item's line comes with its write (copy) or its encrypted write; the
// workers' compression, storing and OpenPGP packets draw nothing, and the
// add-item end says nothing (the write's end does).
struct ZipProgressMT::Phases {
    using Row = PhaseRow<ZipProgressMT>;
    using L = ZipProgressMT;
    static constexpr Row kRows[] = {
        {Qz_PROGRESS_COMPRESS},
        {Qz_PROGRESS_COPY, &L::beginCopy, &L::stepField, &L::endCopy},
        {Qz_PROGRESS_ENCRYPT, &L::beginEncrypt, nullptr, &L::endEncrypt},
        {Qz_PROGRESS_STORE},
        {Qz_PROGRESS_ADD_ITEM, &L::onAddItemBegin},
        {Qz_PROGRESS_DIR_SAVE, &L::beginDirectory, &L::onDirSave, &L::onDirSaveEnd},
        {Qz_PROGRESS_PGP_PACKET + 0x02},
        {Qz_PROGRESS_PGP_PACKET + 0x04},
        {Qz_PROGRESS_PGP_PACKET + 0x0B},
    };
};

void* ZipProgressMT::getInterface(unsigned int id) {
    return qzAnswer<QzProgressListener, QzProgressListenerQuiet>(this, id);
}

bool ZipProgressMT::answerAlone(Report report, Qz_PROGRESS phase, unsigned int& answer) noexcept {
    // The row the report would go to, as onProgressBegin and the others
    // find it.
    auto const* own = findPhase(std::span<Phases::Row const>(Phases::kRows), phase);
    if (own ? !idleIn(own, report) : !idleIn(phaseRow(phase), report)) return false;
    // An end clears a pending link result: with one pending, the end is
    // the listener's to see.
    if (report == Report::End && phase != Qz_PROGRESS_SAVE_ITEM && linkResult.load() != 0)
        return false;
    answer = g_abort ? QzErr::Aborted : 0;
    return true;
}

unsigned int ZipProgressMT::onProgressBegin(QzArchiveRootFolder*, QzArchiveItem* item,
                                            Qz_PROGRESS phase, wchar_t const* text,
                                            unsigned long long total) {
    if (g_abort) return QzErr::Aborted;
    if (auto const* own = findPhase(std::span<Phases::Row const>(Phases::kRows), phase))
        return beginPhase(own, item, text, total);
    return beginPhase(phaseRow(phase), item, text, total);
}

unsigned int ZipProgressMT::onProgress(QzArchiveRootFolder*, QzArchiveItem* item, Qz_PROGRESS phase,
                                       wchar_t const* text, unsigned long long done,
                                       unsigned long long total) {
    if (g_abort) return QzErr::Aborted;
    if (quietProgress()) return 0;
    if (auto const* own = findPhase(std::span<Phases::Row const>(Phases::kRows), phase))
        return stepPhase(own, item, text, done, total);
    return stepPhase(phaseRow(phase), item, text, done, total);
}

unsigned int ZipProgressMT::onProgressEnd(QzArchiveRootFolder* root, QzArchiveItem* item,
                                          Qz_PROGRESS phase, wchar_t const* text,
                                          unsigned int result) {
    if (g_abort) return QzErr::Aborted;
    if (phase != Qz_PROGRESS_SAVE_ITEM) linkResult = 0;
    if (auto const* own = findPhase(std::span<Phases::Row const>(Phases::kRows), phase))
        return endPhase(own, root, item, text, result);
    return endPhase(phaseRow(phase), root, item, text, result);
}
