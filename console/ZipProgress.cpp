/*
 * Turns the archive library's progress callbacks into console lines and warnings. onProgressBegin,
 * onProgress and onProgressEnd look the phase up in one table and run its handlers, which share
 * the bits of state and lineState to know what stands on the current line and what may be backed
 * over. A saved item runs from onSaveItemBegin through its add, compress, store or encrypt phases
 * to onSaveItemEnd, where failures noted on the way are told. A failure that must end the run goes
 * through handOff; once g_abort is set the three entry points refuse further work.
 */
#include "console/ZipProgress.h"

#include "archive/model/QzArchiveItem.h"
#include "archive/options/QzItemOptions.h"
#include "codec/CompressErrors.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleWriter.h"
#include "console/HeaderInfo.h"
#include "console/Input.h"
#include "console/ItemFailures.h"
#include "console/Messages.h"
#include "crypto/CryptoErrors.h"
#include "formats/GZipArchiveItem.h"
#include "formats/TarArchiveItem.h"
#include "formats/UUEncodeArchive.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzInterfaceIds.h"
#include "foundation/text/QzTextFormat.h"
#include "zip/ZipCreateArchive.h"
#include "zip/ZipDecryptStream.h"
#include "zip/ZipErrors.h"
#include "zip/ZipExtractArchive.h"

namespace {

// Bits of QzArchiveItem::getFlags. The code allows for several at once, so the order of the tests
// counts: onSaveItemBegin asks for kReplacing, then kAdded, then kKept, while onAddItemEnd asks
// for kKept first.
constexpr uint32_t kKept = 0x1;
constexpr uint32_t kAdded = 0x2;
constexpr uint32_t kReplacing = 0x4;
constexpr uint32_t kImplied = 0x20;
constexpr uint32_t kFileData = 0x80;
constexpr uint32_t kEncrypted = 0x200;
constexpr uint32_t kFolder = 0x10;
// A moved source that was not deleted, for no reason of the system's.
constexpr uint32_t kNotDeleted = 5;

QzString fullNameOf(QzArchiveItem* item) {
    QzString name;
    if (item) item->getFullName(name, nullptr, true);
    return name;
}

bool askPerFile = true;  // cleared for the run by the answer "detect all"

// A result that reports nothing.
constexpr uint32_t kQuietResult = 0xFFFFFFF0;
// The results of wiping through the shredding service.
constexpr uint32_t kShredServiceError = 320;
constexpr uint32_t kShredNotInstalled = 321;
constexpr uint32_t kShredNotRunning = 322;

}  // namespace

ZipProgress::ZipProgress(Qz_ARCHIVE_TYPE type)
    : archiveType(type), displayMask(consoleSettings().displayMask) {
    // The bits 0x0C go with the OpenPGP type; setArchiveType sets or clears them when the type
    // changes and leaves the other bits of state alone.
    state = type == Qz_ARCHIVE_PGP ? 0x0C : 0;
}

void ZipProgress::setArchiveType(Qz_ARCHIVE_TYPE type) {
    if (type == archiveType) return;
    if (type == Qz_ARCHIVE_PGP)
        state |= 0x0C;
    else if (archiveType == Qz_ARCHIVE_PGP)
        state &= static_cast<uint8_t>(~0x0C);
    archiveType = type;
}

void* ZipProgress::getInterface(unsigned int id) {
    return qzAnswer<QzProgressListener>(this, id);
}

bool ZipProgress::answerAlone(Report, Qz_PROGRESS, unsigned int&) noexcept {
    return false;
}

// Prints nothing itself: the message code and its insert are left in the globals, and g_abort
// makes later callbacks return QzErr::Aborted at once. Callers return its result directly, so the
// phase that failed answers Aborted as well. A null insert is stored as an empty text.
unsigned int ZipProgress::handOff(uint32_t code, wchar_t const* insert) {
    g_progressErrorCode = code;
    g_progressErrorParam = insert ? insert : L"";
    g_abort = true;
    return QzErr::Aborted;
}

// ZIP and OpenPGP keep the method the item names; bzip2 and gzip have one method each, and items
// of the remaining types are shown as stored.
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

// The field follows the method's word: none while the word waits.
bool ZipProgress::drawsField() const {
    return display(0x01) && !methodPending;
}

// Reserves blank columns, eight for a size or three for a percentage, that printUpdate then writes
// over. Bit 0x01 of lineState records which width it is and must not change before printUpdateEnd,
// or the wrong number of columns is backed over. The bit is set even when nothing is drawn.
void ZipProgress::printUpdateBegin(bool sizeField) {
    lastPercent = 0;
    lastSizeText = QzString();
    if (sizeField)
        lineState |= 0x01;
    else
        lineState &= static_cast<uint8_t>(~0x01);
    if (drawsField()) printSpace(sizeField ? 8 : 3);
}

void ZipProgress::printUpdate(uint64_t done, uint64_t total) {
    if (!drawsField()) return;
    if (!(lineState & 0x01)) {
        printProcessPercent(done, total, lastPercent);
        return;
    }
    QzTextFormatterPtr formatter(qzTextInitFormatter());
    QzString text;
    qzTextSizeToString(formatter.get(), text, done, 0x40);
    // A size that reads the same as the last is not written again. The text has to fill the eight
    // columns, because the next step backs up by eight whatever was printed.
    if (QzString::compare(text, lastSizeText) == 0) return;
    printBackSpace(8);
    print(text);
    lastSizeText = text;
}

// Backs up, blanks the field and backs up again, so the cursor stands at the field's first column
// and the next text of the line replaces it.
void ZipProgress::printUpdateEnd() {
    if (!drawsField()) return;
    unsigned int const width = (lineState & 0x01) ? 8 : 3;
    printBackSpace(width);
    printSpace(width);
    printBackSpace(width);
}

// The field of the data phases (compressing, copying, encrypting): the size
// for a file of unknown size, else the percentage.
void ZipProgress::setUpField(QzArchiveItem* item, uint64_t total) {
    // An empty file counts as unknown too: with file data and a total of 0 it gets the
    // eight-column size. An item without file data, or a null item, gets the percentage.
    bool const sizeField = item && (item->getFlags() & kFileData) && total == 0;
    printUpdateBegin(sizeField);
}

unsigned int ZipProgress::beginField(QzArchiveItem* item, wchar_t const*, uint64_t total) {
    setUpField(item, total);
    return 0;
}

unsigned int ZipProgress::stepField(QzArchiveItem*, wchar_t const*, uint64_t done, uint64_t total) {
    printUpdate(done, total);
    return 0;
}

unsigned int ZipProgress::endField(QzArchiveItem*, wchar_t const*, unsigned int) {
    printUpdateEnd();
    return 0;
}

unsigned int ZipProgress::onPGPSignerBegin(QzArchiveItem*, wchar_t const*, uint64_t) {
    lineState |= kSignerPacket;
    return 0;
}

unsigned int ZipProgress::onPGPSigner(QzArchiveItem*, wchar_t const*, uint64_t done, uint64_t) {
    onPGPSignerProgress(done);
    return 0;
}

// --- dispatch ---

// What the listener does in each phase: a handler for its beginning, its
// progress and its end, each null where the phase asks for nothing.
struct ZipProgress::Phases {
    using Row = PhaseRow<ZipProgress>;
    using L = ZipProgress;
    // The OpenPGP packets of the signatures and of literal data.
    static constexpr uint32_t kSignature = Qz_PROGRESS_PGP_PACKET + 0x02;
    static constexpr uint32_t kOnePassSignature = Qz_PROGRESS_PGP_PACKET + 0x04;
    static constexpr uint32_t kLiteralData = Qz_PROGRESS_PGP_PACKET + 0x0B;
    static constexpr uint32_t kTestArchive = Qz_PROGRESS_TEST + Qz_PROGRESS_EXTRACT_ARCHIVE;
    static constexpr uint32_t kTestFile = Qz_PROGRESS_TEST + Qz_PROGRESS_EXTRACT_FILE;

    // The columns are phase, beginning, progress and end, and handlers left out are null. Testing
    // has phase numbers of its own, the extraction's plus Qz_PROGRESS_TEST, and shares the
    // extraction's handlers. Only Qz_PROGRESS_AV_CHECK fills the fifth column. A handler added
    // here needs the signature of its column; phases whose progress is a plain percentage or size
    // can take stepField.
    static constexpr Row kRows[] = {
        {Qz_PROGRESS_COMPRESS, &L::beginField, &L::stepField, &L::endField},
        {Qz_PROGRESS_COPY, &L::beginField, &L::stepField, &L::endField},
        {Qz_PROGRESS_ENCRYPT, &L::onEncryptBegin, &L::stepField, &L::endField},
        {Qz_PROGRESS_EXTRACT, &L::onExtractBegin, &L::stepField, &L::endField},
        {Qz_PROGRESS_STORE, &L::onStoreBegin, &L::stepField, &L::endField},
        {Qz_PROGRESS_WIPE, &L::onWipeBegin, &L::stepField, &L::onWipeEnd},
        {Qz_PROGRESS_ADD_ITEM, &L::onAddItemBegin, nullptr, &L::onAddItemEnd},
        {Qz_PROGRESS_DIR_LOAD, &L::onDirLoadBegin, &L::onDirLoad, &L::onDirLoadEnd},
        {Qz_PROGRESS_DIR_SAVE, &L::onDirSaveBegin, &L::onDirSave, &L::onDirSaveEnd},
        {Qz_PROGRESS_EXTRACT_ARCHIVE, nullptr, nullptr, &L::onExtractArchiveResult},
        {kTestArchive, nullptr, nullptr, &L::onExtractArchiveResult},
        {Qz_PROGRESS_EXTRACT_FILE, &L::onExtractFileBegin, nullptr, &L::onExtractFileEnd},
        {kTestFile, &L::onExtractFileBegin, nullptr, &L::onExtractFileEnd},
        {Qz_PROGRESS_SAVE_ITEM, &L::onSaveItemBegin, nullptr, &L::onSaveItemEnd},
        {Qz_PROGRESS_DELETE_SOURCE, &L::onDeleteSourceBegin, nullptr, &L::onDeleteSourceEnd},
        {Qz_PROGRESS_DELETE_SOURCE_ITEM, nullptr, nullptr, &L::onDeleteSourceItemEnd},
        {Qz_PROGRESS_CLEAR_ARCHIVE_BIT, &L::onClearArchiveBitBegin, nullptr,
         &L::onClearArchiveBitEnd},
        {Qz_PROGRESS_CHECKSUM, &L::onCheckSumBegin, nullptr, &L::onCheckSumEnd},
        {Qz_PROGRESS_AV_CHECK, nullptr, nullptr, nullptr, &L::onQzAVCheckResult},
        {Qz_PROGRESS_CAV_CHECK, &L::onCAVCheckBegin, nullptr, &L::onCAVCheckEnd},
        {Qz_PROGRESS_CAV_SIGN_CHECK, nullptr, nullptr, &L::onCAVSignCheckResult},
        {Qz_PROGRESS_CAV_CERT_CHECK, nullptr, nullptr, &L::onCAVCertCheckResult},
        {Qz_PROGRESS_VERSION_CHECK, nullptr, nullptr, &L::onVersionCheckResult},
        {Qz_PROGRESS_FORMAT_DISK, &L::onFormatDiskBegin, &L::stepField, &L::onFormatDiskEnd},
        {Qz_PROGRESS_SAVE_ITEM_LINK, nullptr, nullptr, &L::onSaveItemLinkResult},
        {Qz_PROGRESS_ADD_FILE, nullptr, nullptr, &L::onAddFileEnd},
        {Qz_PROGRESS_INVALID_ITEM_NAME, nullptr, nullptr, &L::onInvalidItemNameResult},
        {Qz_PROGRESS_SIGN_ARCHIVE, nullptr, nullptr, &L::onSignArchiveResult},
        {Qz_PROGRESS_SIGN_ITEM, nullptr, nullptr, &L::onSignItemResult},
        {Qz_PROGRESS_RESOLVE_LINK, &L::onResolveLinkBegin, nullptr, &L::onResolveLinkEnd},
        {Qz_PROGRESS_ADD_OPEN_FILE, &L::onOpenFileBegin},
        {Qz_PROGRESS_TS_REQUEST, &L::onTSRequestBegin, nullptr, &L::onTSRequestEnd},
        {Qz_PROGRESS_TS_EVIDENCE, nullptr, nullptr, &L::onTSEvidenceResult},
        {Qz_PROGRESS_TS_CHECK, &L::onTSCheckBegin},
        {Qz_PROGRESS_TS_SIGN_CHECK, nullptr, nullptr, &L::onTSSignCheckEnd},
        {Qz_PROGRESS_TS_CERT_CHECK, nullptr, nullptr, &L::onTSCertCheckResult},
        {Qz_PROGRESS_HASH_CHECK, nullptr, nullptr, &L::onHashCheckEnd},
        {kSignature, &L::onPGPSignerBegin, &L::onPGPSigner},
        {kOnePassSignature, &L::onPGPSignerBegin, &L::onPGPSigner},
        {kLiteralData, &L::onPGPLiteralBegin},
    };
};

ZipProgress::PhaseRow<ZipProgress> const* ZipProgress::phaseRow(uint32_t phase) {
    return findPhase(std::span<PhaseRow<ZipProgress> const>(Phases::kRows), phase);
}

unsigned int ZipProgress::onProgressBegin(QzArchiveRootFolder*, QzArchiveItem* item,
                                          Qz_PROGRESS phase, wchar_t const* text,
                                          unsigned long long total) {
    if (g_abort) return QzErr::Aborted;
    return beginPhase(phaseRow(phase), item, text, total);
}

unsigned int ZipProgress::onProgress(QzArchiveRootFolder*, QzArchiveItem* item, Qz_PROGRESS phase,
                                     wchar_t const* text, unsigned long long done,
                                     unsigned long long total) {
    if (g_abort) return QzErr::Aborted;
    // Only progress steps are silenced here; beginnings and ends still run, since the ends carry
    // the results and their warnings.
    if (quietProgress()) return 0;
    return stepPhase(phaseRow(phase), item, text, done, total);
}

unsigned int ZipProgress::onProgressEnd(QzArchiveRootFolder* root, QzArchiveItem* item,
                                        Qz_PROGRESS phase, wchar_t const* text,
                                        unsigned int result) {
    if (g_abort) return QzErr::Aborted;
    // linkResult is meant for the save-item end alone, so the end of any other phase drops it. The
    // order matters for Qz_PROGRESS_SAVE_ITEM_LINK, which comes through here too: the field is
    // cleared before the dispatch and then takes the new result from onSaveItemLinkResult.
    if (phase != Qz_PROGRESS_SAVE_ITEM) linkResult = 0;
    return endPhase(phaseRow(phase), root, item, text, result);
}

// During -console and -print the output is the items' data: no fields.
bool ZipProgress::quietProgress() {
    uint32_t const command = consoleSettings().command;
    return command == QzCommand::Console || command == QzCommand::Print;
}

// --- creating and updating ---

// The line of an item being added or updated. A ZIP entry's compressing
// method gives way to storing once its data turned out not to shrink; where
// the word cannot be taken back, it waits until the entry's method is
// settled, so that the line names one method.
void ZipProgress::printAddLine(wchar_t const* name, Qz_COMPRESS_METHOD method, bool updating) {
    // For example a ZIP entry to be deflated, on an output where printErases() is false: the line
    // starts without the method, drawsField() stays false, and the word follows from onStoreBegin
    // or onAddItemEnd. An entry that starts as stored has no other method to give way to, so its
    // word is printed at once.
    methodPending = archiveType == Qz_ARCHIVE_ZIP && method != Qz_COMPRESS_STORE &&
                    display(QzDisplay::Normal) && !printErases();
    if (updating)
        printUpdatingFile(name, method, !methodPending);
    else
        printAddingFile(name, method, !methodPending);
}

void ZipProgress::printPendingMethod(Qz_COMPRESS_METHOD method) {
    if (!methodPending) return;
    // Cleared first, so the word appears once per item and the progress field may be drawn from
    // here on.
    methodPending = false;
    printMethodWord(method);
}

Qz_CONTENT_TYPE ZipProgress::getContentType(QzArchiveItem* item, wchar_t const* name) {
    ConsoleSettings& s = consoleSettings();
    // The question comes only on the console's thread. Answer 0 is text and 1 is binary; 3 stops
    // the questions for the rest of the run and, like the remaining answers, falls through to the
    // filters.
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
    // The binary filter is asked first, so a file that matches both counts as binary. A filter
    // without an include pattern takes no part.
    if (binary && s.binaryFilter->isMatch(stat)) return Qz_CONTENT_BINARY;
    if (text && s.textFilter->isMatch(stat)) return Qz_CONTENT_TEXT;
    return Qz_CONTENT_DETECT;
}

unsigned int ZipProgress::onSaveItemBegin(QzArchiveItem* item, wchar_t const*, uint64_t) {
    // What belonged to the previous item is dropped before any return: the failed-signature bit,
    // the link failures waiting for onSaveItemEnd and a method word not yet printed. Otherwise
    // this item would be blamed for them.
    state &= static_cast<uint8_t>(~0x02);
    deferredLinkResults.clear();
    methodPending = false;
    if (!item) return 0;
    uint32_t const flags = item->getFlags();
    QzString const name = fullNameOf(item);
    Qz_COMPRESS_METHOD const method = getCompressMethod(item->getCompressMethodID());
    printFinishLine();
    if (flags & kImplied) return 0;
    // The content type is settled before the item's line is printed, so that a question does not
    // break into it. It is asked only for items that bring new file data.
    if ((flags & (kAdded | kReplacing)) && (flags & kFileData))
        if (auto* options = qzQuery<QzItemOptions>(*item)) {
            options->setContentType(getContentType(item, name));
            if (g_abort) return QzErr::Aborted;
        }
    ConsoleSettings const& s = consoleSettings();
    if (flags & kReplacing) {
        if (s.command == QzCommand::Sign)
            printFormat(nullptr, L"Signing File: %1!s!",
                        static_cast<wchar_t const*>(qzConsoleEscape(name)));
        else
            printAddLine(name, method, true);
    } else if (flags & kAdded) {
        printAddLine(name, method, false);
    } else if ((flags & kKept) && (display(0x02) || (s.commentMask & 0x4))) {
        // A kept item gets a line when kept items are shown or when its comment is to be asked
        // for, which is what bit 0x4 of commentMask stands for in onAddItemEnd. onSaveItemEnd
        // tests the same condition to decide whether a line has to be ended, so the two must
        // change together.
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
    // Kept for onStoreBegin and onAddItemEnd, which test the flags as they were when the item was
    // begun. Bit 0x02 of lineState is cleared so that the encrypting text of the previous item is
    // not backed over.
    itemFlags = item->getFlags();
    lineState &= static_cast<uint8_t>(~0x02);
    if (consoleSettings().command == QzCommand::Fix) {
        printFinishLine();
        printCopyingFile(fullNameOf(item));
    } else if ((itemFlags & kAdded) && (itemFlags & 0x40000)) {
        printFinishLine();
        printAddLine(fullNameOf(item), getCompressMethod(item->getCompressMethodID()), false);
    }
    return 0;
}

unsigned int ZipProgress::onStoreBegin(QzArchiveItem*, wchar_t const*, uint64_t) {
    // The entry's data did not shrink: it is stored after all.
    if (methodPending) {
        printPendingMethod(Qz_COMPRESS_STORE);
    } else if (archiveType == Qz_ARCHIVE_ZIP && (itemFlags & 0x100) && display(0x80)) {
        // The method word already on the line is written over; the blanks after Storing wipe what
        // a longer word leaves.
        printBackSpace(13);
        print(L"Storing      ");
    }
    // The word comes first: with methodPending still set, printUpdateBegin would reserve no
    // columns.
    printUpdateBegin(false);
    return 0;
}

unsigned int ZipProgress::onEncryptBegin(QzArchiveItem* item, wchar_t const*, uint64_t total) {
    if (!display(0x01)) return 0;
    if (item && (item->getFlags() & kKept)) printCopyingFile(fullNameOf(item));
    print(L", Encrypting");
    // Set only when the text was really printed: onAddItemEnd backs over it on the strength of
    // this bit.
    lineState |= 0x02;
    printSpace(3);
    setUpField(item, total);
    return 0;
}

unsigned int ZipProgress::onAddItemEnd(QzArchiveItem* item, wchar_t const*, unsigned int result) {
    // A failed item gets no "done" and no comment question; its failure is told at the link or
    // save-item end.
    if (result || !item) return 0;
    uint32_t const flags = item->getFlags();
    if (flags & kImplied) return 0;
    ConsoleSettings const& s = consoleSettings();
    if (display(0x80) && !(itemFlags & 0x1000)) {
        printPendingMethod(getCompressMethod(item->getCompressMethodID()));
        // ", Encrypting" has 12 characters and onEncryptBegin put 3 blanks after it, so 15 steps
        // back lead to where that text began. The ratio goes there and, for an encrypted item, the
        // word follows it once more.
        if (lineState & 0x02) printBackSpace(15);
        printCompressRatio(item->getCompressSize(), item->getSize());
        if (flags & kEncrypted) print(L", Encrypting");
        print(L", done.");
    }
    auto* update = qzQuery<QzArchiveItemUpdate>(*item);
    // Selects the comment question that applies: 0x4 for kept, 0x1 for added, 0x2 for replaced. An
    // item with none of these flags gives 0 and is not asked about.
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
    // These six codes are not told in the link phase: onSaveItemEnd tells them, and of these the
    // full disk, the exhausted quota and the timeout end the run.
    switch (result) {
        case QzErr::ShortWrite:
        case QzErr::FileWrite:
        case QzErr::OutOfSpace:
        case QzErr::QuotaExceeded:
        case QzErr::FileTooLarge:
        case QzErr::WaitTimeout:
            return true;
        default:
            return false;
    }
}

bool isEncryptionFailure(uint32_t result) {
    // Takes the crypto codes as one unbroken range, both ends included; a new failure code counts
    // here only if its number lies between them.
    return result >= QzCryptoErr::OpenSSL && result <= QzCryptoErr::BadFinalBlock;
}

// The warning message naming a file, with the cause of code after it.
void warnNamed(int message, wchar_t const* name, uint32_t code) {
    QzString named(name ? name : L"");
    if (wchar_t const* cause = qzFailureCause(code)) {
        named.append(L": ");
        named.append(cause);
    }
    reportWarning(message, named.c_str(), true);
}

// W8 for a file the save could not read, with the cause of its code.
void warnCannotOpen(wchar_t const* name, uint32_t code) {
    warnNamed(QzMsg::WarnCannotOpenFile, name, code);
}

}  // namespace

unsigned int ZipProgress::onSaveItemEnd(QzArchiveItem* item, wchar_t const* text,
                                        unsigned int result) {
    if (!item || (item->getFlags() & kImplied)) return 0;
    uint32_t const flags = item->getFlags();
    ConsoleSettings const& s = consoleSettings();
    // Set when signing failed during this item; the warning waits until here, where it can name
    // the file.
    if (state & 0x02) reportWarning(QzMsg::WarnCannotSignFile, text, true);
    bool const noLine = (flags & kKept) && !(flags & (kAdded | kReplacing)) && !display(0x02) &&
                        !(s.commentMask & 0x4);
    if (!noLine) printNewLine();
    uint32_t const reported = linkResult;
    linkResult = 0;
    // Each write failure deferred by the link phase is reported here, once,
    // with its own code, also when the save-item result is another one.
    std::vector<uint32_t> deferred;
    // Taken out of the member before the loop, because handOff returns from the middle of it and
    // no code may stay behind to be told again.
    deferred.swap(deferredLinkResults);
    for (uint32_t code : deferred) {
        if (code == QzErr::OutOfSpace || code == QzErr::QuotaExceeded)
            return handOff(QzMsg::DiskFull, text);
        if (code == QzErr::WaitTimeout) return handOff(QzMsg::Timeout, text);
        if (code == QzErr::FileTooLarge)
            reportWarning(QzMsg::WarnFileTooLarge, text, true);
        else
            warnCannotOpen(text, code);
        // A save that ends with the code just told has nothing more to say. Example: the link
        // phase ends with ShortWrite, so onSaveItemLinkResult queues it and leaves linkResult at
        // 0; the save ends with ShortWrite too, one warning is given here, result becomes 0 and
        // the switch stays silent.
        if (code == result) result = 0;
    }
    // For codes told at once in the link phase, such as ExtraFieldFull: the same code at the
    // save's end is the same failure and is passed over, while a different one goes on to the
    // switch.
    if (result == reported && reported != 0) return 0;
    switch (result) {
        // Nothing to report, or reported already by the writer.
        case 0:
        case QzErr::ShortWrite:
        case QzErr::FileUnclassified:
        case QzErr::FileNotFound:
        case QzErr::PathNotFound:
        case QzErr::FileWrite:
        case QzErr::AccessDenied:
        case QzFailureCode::ShareViolation:
        case QzErr::OutOfSpace:
        case QzErr::QuotaExceeded:
        case QzErr::FileTooLarge:
        case QzErr::WaitTimeout:
        case kQuietResult:
            return 0;
        case QzZipDecryptErr::WrongPassphrase:
        case QzZipDecryptErr::NoKey:
        case QzZipDecryptErr::WrongPassphraseOrKey:
        case QzZipDecryptErr::NoPassphrase:
            return handOff(QzMsg::EncryptFailed, text);
        case QzErr::SegmentOpen:
            return handOff(QzMsg::CompressAborted, nullptr);
        case QzZipWriteErr::NotSigned:
            reportWarning(QzMsg::WarnEvidenceIncomplete);
            return 0;
        default:
            // The encryption range is asked first, then the codec range up to EngineFinish. Both
            // end the run; a code outside them gives only a warning that names the file.
            if (isEncryptionFailure(result)) return handOff(QzMsg::EncryptFailed, text);
            if (result >= QzFailureCode::FirstCodecError && result <= QzCodecErr::EngineFinish)
                return handOff(QzMsg::CompressAborted, nullptr);
            warnCannotOpen(text, result);
            return 0;
    }
}

unsigned int ZipProgress::onSaveItemLinkResult(QzArchiveItem*, wchar_t const* text,
                                               unsigned int result) {
    // Remembered so that onSaveItemEnd does not tell the same failure twice. The deferred branch
    // sets it back to 0, since nothing has been said yet at that point.
    linkResult = result;
    if (result == 0 || result == kQuietResult) return 0;
    if (result == QzErr::OutOfMemory) {
        g_memAbort = true;
        return QzErr::Aborted;
    }
    if (isDeferredLinkResult(result)) {
        linkResult = 0;
        deferredLinkResults.push_back(result);
        return 0;
    }
    if (isEncryptionFailure(result)) return handOff(QzMsg::EncryptFailed, text);
    if (result == QzTarError::TooLarge) {
        reportWarning(QzMsg::WarnFileTooLarge, text, true);
    } else if (result == QzUUError::NameNotCarried) {
        // The name as the message escapes it, and why it was refused.
        QzString named(text ? text : L"");
        named.append(L": ");
        named.append(qzFailureCause(result));
        reportWarning(QzMsg::WarnIllegalPath, named.c_str(), true);
    } else if (result == QzZipErr::ExtraFieldFull) {
        reportWarning(QzMsg::WarnExtendedAttributesTooLarge, text, true);
    } else {
        warnCannotOpen(text, result);
    }
    return 0;
}

// A file of the disk that the add did not take: a link left out by the
// file types, told with how to take it, or a file or folder (its path
// ending in "/") the system would not let the search read, which no writer
// ever sees. The writers report their own failures when they save.
unsigned int ZipProgress::onAddFileEnd(QzArchiveItem*, wchar_t const* text, unsigned int result) {
    QzString why(text ? text : L"");
    if (result == QzErr::LinkNotSelected) {
        why.append(L" (a symbolic link: -filetype=+slink stores it)");
    } else if (result >= QzErr::FileUnclassified && result < QzFailureCode::FirstCodecError) {
        // For example "docs/" is reported as "docs/ (the folder could not be read)", while "a.txt"
        // with the same result keeps its bare path. Results outside the range tested above give no
        // warning here.
        if (why.endsWith(L'/')) why.append(L" (the folder could not be read)");
    } else {
        return 0;
    }
    reportWarning(QzMsg::WarnCannotOpenFile, why.c_str(), true);
    return 0;
}

// --- directory phases ---

// A result the reader tells while it loads (a beginning and an end at
// once, such as an entry cut short found by a scan of the local headers)
// belongs to the load under way: it neither starts a line of its own nor
// ends the load's.
unsigned int ZipProgress::onDirLoadBegin(QzArchiveItem*, wchar_t const*, uint64_t total) {
    if (state & 0x40) {
        // Matched by onDirLoadEnd, which then closes only this inner result and leaves the load's
        // line and bit 0x40 as they are.
        loadResultOpen = true;
        return 0;
    }
    lineState &= static_cast<uint8_t>(~0x0C);
    stampShown = false;
    // A total of 1000 loads without a line and 1001 with one; a total of 0 gets the line as well.
    // Bit 0x01 of state records the choice for onDirLoad and finishDirPhase, which draw nothing
    // when it is clear.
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
    // A save takes over from any load still marked as open, so the next onDirLoadBegin starts a
    // load of its own.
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
        // Backs over the three columns of the percentage. Bit 0x01 is cleared afterwards, so a
        // second end without a new beginning prints nothing.
        printBackSpace(3);
        print(L"100%");
        printNewLine();
        state &= static_cast<uint8_t>(~0x01);
    }
    state &= static_cast<uint8_t>(~0x40);
}

void ZipProgress::reportDirResult(unsigned int result) {
    if (result == QzZipReadErr::NoDecoder)
        reportWarning(QzMsg::WarnUnknownMethod, archiveName.isEmpty() ? L"-" : archiveName.c_str(),
                      true);
    // Garbage after a tar's compressed layer: the listing is whole.
    if (result == QzGZipError::TrailingGarbage)
        reportWarning(QzMsg::WarnTrailingGarbage,
                      archiveName.isEmpty() ? L"-" : archiveName.c_str(), true);
}

unsigned int ZipProgress::onDirLoadEnd(QzArchiveItem*, wchar_t const* text, unsigned int result) {
    // One result can bring two warnings: the damage warning when it comes with a place (374 less
    // 256, shown as W118) and, if its code is one that reportDirResult knows, that one as well.
    if (loadResultOpen)
        loadResultOpen = false;
    else
        finishDirPhase();
    // A result with a place: the listing ended on damage there, and every
    // entry after it is lost.
    if (result != 0 && text && *text)
        reportWarning(QzMsg::WarnListingDamaged, archiveName.isEmpty() ? L"-" : archiveName.c_str(),
                      text, true);
    reportDirResult(result);
    return 0;
}

unsigned int ZipProgress::onDirSaveEnd(QzArchiveItem*, wchar_t const*, unsigned int result) {
    // The source's directory signer is not said here: a directory written
    // anew carries a signature only when this save made one, which
    // onSignArchiveResult says.
    finishDirPhase();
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

// A moved source that stays where it was: W9 with why (changed or replaced
// since it was read, or the system's reason). A folder that still holds
// what was not moved out of it stays as the run left it, unremarked.
unsigned int ZipProgress::onDeleteSourceItemEnd(QzArchiveItem* item, wchar_t const* text,
                                                unsigned int result) {
    if (result == 0) return 0;
    if (result == kNotDeleted && item && (item->getFlags() & kFolder)) return 0;
    warnNamed(QzMsg::WarnCannotDelete, text, result);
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
    // Steps and end use the same field code as the file phases, which goes by lastPercent and bit
    // 0x01 of lineState. A size field left from an earlier file would make it back over eight
    // columns in place of the three printed here.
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
    // One blank parts the name from the percentage and three are its columns, so onWipeEnd backs
    // over three, not four.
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
    // These warnings do not depend on the display bits. kShredServiceError gives two, the
    // service's error and the failed shredding of the file; a code with no case of its own gives
    // the second alone.
    switch (result) {
        case 0:
            break;
        case kShredNotInstalled:
            reportWarning(QzMsg::WarnShredNotInstalled, text, true);
            break;
        case kShredNotRunning:
            reportWarning(QzMsg::WarnShredNotRunning, text, true);
            break;
        case kShredServiceError:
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
    if (result == 0) {
        printNewLine();
        printFormat(nullptr, L"Central Directory is signed by: %1!s!",
                    static_cast<wchar_t const*>(qzConsoleEscape(text)));
        printNewLine();
        return 0;
    }
    state |= 0x02;
    // A policy that requires signing turns the failed signature into the end of the run, with
    // message 90; without one it is a warning.
    if (consoleSettings().policyRequiresSigning)
        return handOff(QzMsg::PolicyRequiresSigning, nullptr);
    reportWarning(QzMsg::WarnCannotSignDirectory);
    return 0;
}

unsigned int ZipProgress::onSignItemResult(QzArchiveItem*, wchar_t const*, unsigned int result) {
    if (result == 0) return 0;
    // No warning yet: the bit makes onSaveItemEnd give it with the file's name. Under the signing
    // policy the run is ended here instead.
    state |= 0x02;
    if (consoleSettings().policyRequiresSigning)
        return handOff(QzMsg::PolicyRequiresSigning, nullptr);
    return 0;
}
