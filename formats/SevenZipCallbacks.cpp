/*
 * Connects the codec library's callbacks to the archive layer: streams to read and write,
 * passwords, and the result of each item. The library calls setStream for an item, writes to the
 * stream getWriteBuf hands out, then reports through setOperationResult, so the target has to be
 * in place before getWriteBuf is asked. In a full pass the caller's function sees each listed item
 * as Begin, Extract and End, with the started flag marking an item whose End is still owed. A
 * single extraction collects its data in a temporary file instead. Password requests of all three
 * callbacks meet in one function, and the two extracting ones share the reader's passphrase cache.
 */
#include "formats/SevenZipCallbacks.h"

#include "archive/options/PasswordCache.h"
#include "crypto/CryptoProvider.h"
#include "formats/SevenZipArchiveItem.h"
#include "formats/SevenZipExtractArchive.h"
#include "formats/SevenZipInterfaces.h"
#include "foundation/QzSession.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/text/QzBoundedString.h"

namespace {

using namespace sevenzip;

// Request flags of the password listener: a passphrase is wanted (1), and
// it is the archive's, asked while the archive is opened (0x10).
constexpr unsigned int kRequestItem = 0x1;
constexpr unsigned int kRequestArchive = 0x11;
constexpr unsigned int kTruncate = 0xFFFFFFFFu;

// The passphrase bytes as wide text in buffer, cut to its capacity.
void copyPassphrase(QzBuffer const& bytes, wchar_t* buffer, unsigned long capacity) {
    // The wide text lives in a secure string so that no plain copy stays behind; a null c_str is
    // replaced by an empty text before the copy.
    SimpleSecureString wide;
    wide.append(reinterpret_cast<char const*>(bytes.getData()), bytes.getSize(), QZ_CP_LOCALE);
    qzwcsncpy_s(buffer, static_cast<uint32_t>(capacity), wide.c_str() ? wide.c_str() : L"",
                kTruncate);
}

PasswordCache* cacheOf(QzArchiveContext* context, SevenZipExtractArchive* reader) {
    QzPtr<QzObject> const held = context->getArchiveObject(reader, PasswordCache::objectName);
    // The result is a raw pointer that outlasts the local smart pointers, so it is good only while
    // the context holds the cache under this name.
    if (auto* const cache = qzQuery<PasswordCache>(held)) return cache;
    QzPtr<PasswordCache> const made = PasswordCache::create();
    context->setArchiveObject(reader, PasswordCache::objectName, made.get());
    return made.get();
}

}  // namespace

uint32_t qzSevenZipResultCode(int result, bool encrypted) {
    switch (result) {
        case OperationResult::OK:
            return 0;
        case OperationResult::UnsupportedMethod:
            return QzSevenZipError::UnsupportedMethod;
        case OperationResult::CRCError:
            return QzErr::CheckValue;
        case OperationResult::WrongPassword:
            return QzSevenZipError::Password;
        case OperationResult::NameDamaged:
            return QzSevenZipError::NameDamaged;
        case OperationResult::DataError:
        case OperationResult::Unavailable:
        case OperationResult::UnexpectedEnd:
        case OperationResult::DataAfterEnd:
        case OperationResult::IsNotArc:
        case OperationResult::HeadersError:
            // A wrong key usually shows up as garbage data, so the same DataError gives 6 on an
            // encrypted item and 1426 on a plain one. CRCError is not part of this group and stays
            // a check value error either way.
            return encrypted ? QzSevenZipError::Password : QzSevenZipError::DataError;
        default:
            return QzSevenZipError::Failed;
    }
}

int32_t qzSevenZipAskPassword(SevenZipExtractArchive* reader, QzArchiveContext* context,
                              unsigned int request, bool useCache, wchar_t* buffer,
                              unsigned long capacity, bool& asked) {
    // Set first so that each early return below leaves it true unless the path clears it. It stays
    // true on a refusal, an abort or an empty answer, and openCode reads it to tell a missing
    // password from a file of the wrong type.
    asked = true;
    if (!buffer || capacity == 0) return E_INVALIDARG;
    if (qzIsFIPS()) return E_FIPS_PASSWORD;
    if (!context) {
        asked = false;
        return S_OK;
    }
    PasswordCache* const cache = useCache ? cacheOf(context, reader) : nullptr;
    if (cache && cache->getCount() > 0) {
        SimpleSecureBuffer kept;
        // The last entry answers: with three kept, index 2 is restored and the listener is not
        // asked.
        cache->restore(cache->getCount() - 1, kept);
        copyPassphrase(kept, buffer, capacity);
        asked = false;
        return S_OK;
    }
    QzPtr<QzPasswordListener> const listener = context->getPasswordListener();
    if (!listener) {
        asked = false;
        return S_OK;
    }
    QzStat status;
    status.setUsageMask(0xFFFF);
    // The mask set above is the request, so it has to come before getStat fills the status for the
    // listener.
    if (reader) reader->getStat(&status);
    SimpleSecureBuffer answer;
    unsigned int const reply =
        listener->onNeedPassword(reader, status, request, 0, 0, answer, nullptr);
    // E_FAIL ends up as an abort in openCode and raiseExtractFailure, whereas S_FALSE only says
    // that no passphrase came.
    if (reply == QzPasswordListener::kAnswerAbort) return E_FAIL;
    if (reply != QzPasswordListener::kAnswerPassphrase || answer.getSize() == 0) return S_FALSE;
    // Reached only with a passphrase that is not empty, so the cache branch above never hands out
    // an empty one that came from here.
    if (cache) cache->addItem(answer);
    copyPassphrase(answer, buffer, capacity);
    asked = false;
    return S_OK;
}

// ---- opening ---------------------------------------------------------------

SevenZipOpenCallback::SevenZipOpenCallback(SevenZipExtractArchive* archive,
                                           QzArchiveContext* archiveContext, QzStream* stream)
    : reader(archive), context(archiveContext), archiveStream(stream) {}

int32_t SevenZipOpenCallback::getPassword(wchar_t* buffer, unsigned long capacity) {
    // Opening passes no cache, so the listener is asked on every request, and the flag is kept in
    // the object for the reader to look at after the open.
    return qzSevenZipAskPassword(reader, context, kRequestArchive, false, buffer, capacity,
                                 passwordAsked);
}

qzSevenZipReadFunc SevenZipOpenCallback::getReadBuf(void** streamContext) {
    *streamContext = archiveStream.get();
    // The context is a bare pointer; the archiveStream member holds the stream for as long as this
    // callback lives.
    return &SevenZipExtractArchive::readQzStreamCB;
}

qzSevenZipSeekFunc SevenZipOpenCallback::getSeekBuf(void** streamContext) {
    *streamContext = archiveStream.get();
    return &SevenZipExtractArchive::seekQzStreamCB;
}

qzSevenZipWriteFunc SevenZipOpenCallback::getWriteBuf(void** streamContext) {
    *streamContext = nullptr;
    // Opening writes nothing: with a null context writeQzStreamCB returns at once.
    return &SevenZipExtractArchive::writeQzStreamCB;
}

// ---- all items in one pass ------------------------------------------------

SevenZipExtractCallback::SevenZipExtractCallback(SevenZipExtractArchive* archive,
                                                 QzArchiveContext* archiveContext,
                                                 QzExtractCallback function, void* data,
                                                 unsigned int flags)
    : reader(archive),
      context(archiveContext),
      itemFunction(function),
      userData(data),
      extractFlags(flags) {}

int32_t SevenZipExtractCallback::getPassword(wchar_t* buffer, unsigned long capacity) {
    bool asked = false;
    return qzSevenZipAskPassword(reader, context, kRequestItem, true, buffer, capacity, asked);
}

void SevenZipExtractCallback::reportEnd(unsigned int code) {
    // Cleared before the call, so that if the function throws, or the abort below does, abandon
    // does not report a second End for the same item.
    started = false;
    unsigned int const answer =
        itemFunction(context, currentItem, QzExtractPhase::End, targetStream, code, userData);
    targetStream = QzPtr<QzStream>();
    if (answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
}

void SevenZipExtractCallback::abandon(unsigned int code) noexcept {
    // Makes the call harmless after an End was already reported, or when the item was skipped or
    // refused.
    if (!started) return;
    started = false;
    // Runs while an error is already being handled and is noexcept, so an exception from the
    // per-item function must be swallowed here; letting it out would terminate the program.
    try {
        itemFunction(context, currentItem, QzExtractPhase::End, targetStream, code, userData);
    } catch (...) {
    }
    targetStream = QzPtr<QzStream>();
}

int32_t SevenZipExtractCallback::setStream(unsigned int index, int) {
    // State of the previous item is dropped first, so an item skipped below cannot inherit its
    // stream or its pending End.
    started = false;
    targetStream = QzPtr<QzStream>();
    currentItem = reader->getItemByIndex(index);
    // Items the listing left out (the boot image of an ISO) are skipped.
    if (!currentItem) return 1;
    unsigned int answer =
        itemFunction(context, currentItem, QzExtractPhase::Begin, targetStream, 0, userData);
    if (answer == QzErr::Aborted) return E_FAIL;
    // Stop is an ordinary end of the pass: the flag lets extractArchive tell this E_ABORT from a
    // real failure.
    if (answer == QzExtractAnswer::Stop) {
        stopped = true;
        return E_ABORT;
    }
    // An item declined at Begin is skipped without an End call. One declined at Extract does get
    // its End, with the answer as the code.
    if (answer != 0) return 1;
    answer = itemFunction(context, currentItem, QzExtractPhase::Extract, targetStream, 0, userData);
    // Started is still false here, so an abort in this phase brings no End call, not even from
    // abandon.
    if (answer == QzErr::Aborted) return E_FAIL;
    if (answer == 0) {
        started = true;
        return 0;
    }
    reportEnd(answer);
    return 1;
}

int32_t SevenZipExtractCallback::setOperationResult(int result) {
    bool const encrypted = currentItem && (currentItem->getFlags() & QzItemFlag::Encrypted);
    // If an encrypted item runs into a missing volume, encrypted is passed as false and DataError
    // becomes 1426, not 6, so the user is not told that the password was wrong.
    uint32_t const code = qzSevenZipResultCode(result, encrypted && !reader->inputReachedGap());
    // A skipped item was never started, so its result is neither reported nor counted.
    if (!started) return 0;
    reportEnd(code);
    // Counts items whose End was delivered, failed ones included; an End answered with an abort
    // throws before this.
    ++completed;
    return 0;
}

qzSevenZipReadFunc SevenZipExtractCallback::getReadBuf(void** streamContext) {
    *streamContext = nullptr;
    return &SevenZipExtractArchive::readQzStreamCB;
}

qzSevenZipSeekFunc SevenZipExtractCallback::getSeekBuf(void** streamContext) {
    *streamContext = nullptr;
    return &SevenZipExtractArchive::seekQzStreamCB;
}

qzSevenZipWriteFunc SevenZipExtractCallback::getWriteBuf(void** streamContext) {
    *streamContext = targetStream.get();
    return &SevenZipExtractArchive::writeQzStreamCB;
}

// ---- one item --------------------------------------------------------------

SevenZipExtractSingleCallback::SevenZipExtractSingleCallback(SevenZipExtractArchive* archive,
                                                             QzArchiveContext* archiveContext,
                                                             SevenZipArchiveItem* wanted,
                                                             wchar_t const* folder)
    : reader(archive), context(archiveContext), item(wanted), tempFolder(folder) {}

int32_t SevenZipExtractSingleCallback::getPassword(wchar_t* buffer, unsigned long capacity) {
    bool asked = false;
    // Uses the same reader and context as a full pass, so a passphrase given during the pass also
    // serves a link target read in the middle of it.
    return qzSevenZipAskPassword(reader, context, kRequestItem, true, buffer, capacity, asked);
}

int32_t SevenZipExtractSingleCallback::setStream(unsigned int index, int) {
    // Another index is accepted without making a file, so until the wanted item comes the write
    // context is null and the data is dropped.
    if (index != item->getIndex()) return 0;
    if (tempFolder.isEmpty()) throw QzException(QzErr::InvalidArgument);
    // The file disappears when its stream is closed, so whoever reads the output must keep the
    // stream open.
    tempStream = FileStream::createTemp(tempFolder.c_str(), nullptr, Qz_FILE_DELETE_ON_CLOSE);
    return 0;
}

int32_t SevenZipExtractSingleCallback::setOperationResult(int result) {
    // Writing left the position at the end; the rewind lets output() be read from the first byte.
    // There is no stream if setStream never saw the wanted index.
    if (tempStream) tempStream->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    bool const encrypted = (item->getFlags() & QzItemFlag::Encrypted) != 0;
    resultCode = qzSevenZipResultCode(result, encrypted && !reader->inputReachedGap());
    return 0;
}

qzSevenZipReadFunc SevenZipExtractSingleCallback::getReadBuf(void** streamContext) {
    *streamContext = nullptr;
    return &SevenZipExtractArchive::readQzStreamCB;
}

qzSevenZipSeekFunc SevenZipExtractSingleCallback::getSeekBuf(void** streamContext) {
    *streamContext = nullptr;
    return &SevenZipExtractArchive::seekQzStreamCB;
}

qzSevenZipWriteFunc SevenZipExtractSingleCallback::getWriteBuf(void** streamContext) {
    *streamContext = tempStream.get();
    return &SevenZipExtractArchive::writeQzStreamCB;
}
