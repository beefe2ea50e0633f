/*
 * Reads a 7z-family archive through a codec library handle and presents it as a tree of items. The
 * constructor opens the handle, loadDirectory reads the listing and fills both the folder tree and
 * a table from library index to item, and the extraction callbacks find their items in that table.
 * Extraction runs either as one pass over the archive or for a single item by way of a temporary
 * file. While a pass is running the main handle is busy, so single items go through a second
 * handle on a cloned stream, opened on first need and kept until destruction.
 */
#include "formats/SevenZipExtractArchive.h"

#include <iterator>
#include <new>

#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/model/ArchiveFolder.h"
#include "archive/options/QzArchiveOptions.h"
#include "crypto/CryptoProvider.h"
#include "formats/FormatSupport.h"
#include "formats/SevenZipArchiveItem.h"
#include "formats/SevenZipCallbacks.h"
#include "formats/SevenZipInterfaces.h"
#include "formats/SevenZipLibrary.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/MultiStream.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

using namespace sevenzip;

namespace {

// A nameless item (a 7z made from standard input) is named after the
// archive, as the library's own tools name it.
constexpr qzformat::ExtensionRule kNamelessRules[] = {
    {L"7z", nullptr},  {L"iso", nullptr}, {L"img", nullptr}, {L"udf", nullptr},
    {L"hfs", nullptr}, {L"dmg", nullptr}, {L"001", nullptr},
};

// The boot image an ISO handler lists last: "[BOOT]" and a backslash.
constexpr wchar_t kBootPrefix[] = L"[BOOT]\\";
// Six characters of "[BOOT]" and the backslash; the comparison stops there, so whatever name
// follows still matches.
constexpr unsigned int kBootPrefixLength = 7;
constexpr unsigned int kSegmented = 0x2;

// One reference held on a callback object while a glue call runs.
template <class T>
struct Callback {
    QzPtr<T> object;
    template <class... Args>
    explicit Callback(Args&&... args) {
        QzPtr<T> const made = qzMake<T>(std::forward<Args>(args)...);
        object = QzPtr<T>(made);
    }
    T* operator->() const { return object.get(); }
    T* get() const { return object.get(); }
};

// The library's answer to an open, as the system's code; 0 for success,
// ~0 for a failure that is no code of ours.
constexpr uint32_t kNoCode = ~uint32_t{0};
// S_FALSE has two meanings that only passwordAsked separates: a password that was wanted and not
// given, or data that is not of this type. Results without a code are left to the caller:
// loadDirectory returns false for them, sideHandle throws Failed.
uint32_t openCode(HRESULT result, bool passwordAsked) {
    switch (result) {
        case S_OK:
            return 0;
        case S_FALSE:
            return passwordAsked ? QzSevenZipError::Password : QzSevenZipError::NotAnArchive;
        case E_FAIL:
            return QzErr::Aborted;
        case E_FIPS_PASSWORD:
            return QzSevenZipError::FipsRefused;
        default:
            return kNoCode;
    }
}

// The library's answer to an extraction, once the callbacks had their say.
void raiseExtractFailure(HRESULT result) {
    if (result == S_OK) return;
    // Tested before the FIPS mode, so a user's abort stays an abort there; any other failure in
    // that mode is reported as the refused password.
    if (result == E_FAIL) throw QzException(QzErr::Aborted);
    if (qzIsFIPS()) throw QzException(QzSevenZipError::FipsRefused);
    throw QzException(QzSevenZipError::Failed);
}

std::shared_ptr<SevenZipLibrary const> requireLibrary(
    std::shared_ptr<SevenZipLibrary const> library) {
    // Checked before the reader is built, so the constructor can count on a library.
    if (!library) throw QzException(SevenZipLibrary::kUnusable);
    return library;
}

}  // namespace

QzPtr<SevenZipExtractArchive> SevenZipExtractArchive::create(Qz_ARCHIVE_TYPE type) {
    return create(type, SevenZipLibrary::process());
}

QzPtr<SevenZipExtractArchive> SevenZipExtractArchive::create(
    Qz_ARCHIVE_TYPE type, std::shared_ptr<SevenZipLibrary const> library) {
    library = requireLibrary(std::move(library));
    return qzMake<SevenZipExtractArchive>(type, std::move(library));
}

SevenZipExtractArchive::SevenZipExtractArchive(Qz_ARCHIVE_TYPE archiveType,
                                               std::shared_ptr<SevenZipLibrary const> codecLibrary)
    : type(archiveType), library(std::move(codecLibrary)) {
    if (qzSevenZipOpenWith(&glue, library) != S_OK) {
        // A constructor that throws does not get its destructor run, so the handle has to be
        // closed here.
        qzSevenZipClose(&glue);
        throw QzException(SevenZipLibrary::kUnusable);
    }
}

SevenZipExtractArchive::~SevenZipExtractArchive() {
    // Members are destroyed after this body, so the cloned stream and the library are still there
    // while the handles close.
    qzSevenZipClose(&sideGlue);
    qzSevenZipClose(&glue);
}

void* SevenZipExtractArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<ExtractArchive, SevenZipExtractArchive>(this, id);
}

unsigned int SevenZipExtractArchive::getArchiveFlags() {
    unsigned int flags = ExtractArchive::getArchiveFlags();
    // The segment bit is worked out on each call from the current stream, and left out when there
    // is no stream or just one segment.
    if (QzStream* const stream = archiveStream(); stream && stream->getSegmentCount() > 1)
        flags |= kSegmented;
    return flags;
}

unsigned int SevenZipExtractArchive::getSegmentCount() {
    unsigned int const count = ExtractArchive::getSegmentCount();
    QzStream* const stream = archiveStream();
    // The stream's count is used only when the base knows of fewer than two segments; without a
    // stream the base's count stands.
    return count < 2 && stream ? stream->getSegmentCount() : count;
}

QzString const& SevenZipExtractArchive::temporaryFolder() {
    // Looked up once and then kept, so options changed after the first extraction no longer move
    // the folder.
    if (tempFolder.isEmpty()) tempFolder = qzTempFolderOf(getArchiveOptions());
    return tempFolder;
}

// ---- the stream functions ------------------------------------------------

uint32_t SevenZipExtractArchive::readQzStreamCB(void* buffer, uint32_t count, void* stream) {
    // A null stream is a normal case, as the extraction callbacks hand one out for reading; it
    // yields 0 bytes.
    if (!buffer || !stream) return 0;
    QzPtr<QzStream> const held(static_cast<QzStream*>(stream));
    return held->read(buffer, count);
}

void SevenZipExtractArchive::seekQzStreamCB(int64_t offset, uint32_t origin, uint64_t* newPosition,
                                            void* stream) {
    if (!stream) return;
    QzPtr<QzStream> const held(static_cast<QzStream*>(stream));
    uint64_t const position =
        held->seek(offset, static_cast<Qz_SEEK_DIR>(origin), Qz_SEGMENT_CURRENT);
    if (newPosition) *newPosition = position;
}

void SevenZipExtractArchive::writeQzStreamCB(void const* data, uint32_t count, void* stream) {
    if (!data || !stream) return;
    QzPtr<QzStream> const held(static_cast<QzStream*>(stream));
    // The function has no return value to carry a short write, so it throws; extractArchive
    // catches that, closes the open item and throws it on.
    if (held->write(data, count) != count) throw QzException(QzErr::ShortWrite);
}

// ---- the directory ---------------------------------------------------------

bool SevenZipExtractArchive::loadDirectory(QzArchiveContext* context) {
    setArchiveFlags(getArchiveFlags() | QzArchiveFlag::Solid);
    QzStream* const input = archiveStream();
    if (!input) throw QzException(QzErr::MissingObject);
    // The handler takes the archive to start where the stream stands.
    input->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    Callback<SevenZipOpenCallback> const opener(this, context, input);
    ArchiveContext* const progress = qzformat::concreteContext(context);
    unsigned int count = 0;
    HRESULT const result = qzSevenZipLoadDirectory(glue, &count, type, opener.get());
    uint32_t const code = openCode(result, opener->passwordAsked);
    // Leaves before progressBegin, so a result without a code does not open a progress phase that
    // nobody would end.
    if (code == kNoCode) return false;
    qzformat::progressBegin(progress, this, nullptr, Qz_PROGRESS_DIR_LOAD, count);
    try {
        // Thrown inside the try although the code was known earlier, so that the progress phase
        // ends with it.
        if (code != 0) throw QzException(code);
        QzStat archiveStatus;
        archiveStatus.setUsageMask(QzStatMask::Name);
        // Only the archive's name is asked for; it is the base for naming an item that has none.
        getStat(&archiveStatus);
        QzString const namelessName = qzformat::singleItemName(
            archiveStatus, kNamelessRules, static_cast<unsigned int>(std::size(kNamelessRules)));
        auto properties = std::make_unique<_qzSevenZipFileProperties>();
        // Starts with null for each index. Entries left out below stay null, getItemByIndex then
        // returns null, and the extraction pass skips them.
        byIndex.assign(count, QzPtr<QzArchiveItem>());
        for (unsigned int index = 0; index < count; ++index) {
            _qzSevenZipFileProperties& p = *properties;
            bool const named = qzSevenZipGetFileProperties(glue, index, &p) == S_OK;
            // Only the last entry can be the boot image: with a count of 5 that is index 4. The
            // same prefix earlier in the listing is an ordinary item.
            if (named && index + 1 == count &&
                QzString::compare(p.path, kBootPrefix, kBootPrefixLength) == 0)
                continue;
            if (p.flags & QzSevenZipItem::LeftOut) continue;
            QzPtr<SevenZipArchiveItem> const item = SevenZipArchiveItem::create();
            item->setIndex(index);
            // The mask tells which properties the library supplied; a value without its bit is not
            // copied, and the item keeps its default.
            if (p.mask & QzSevenZipProp::Attributes) item->setAttributes(p.attributes);
            if (p.mask & QzSevenZipProp::Size) item->setSize(p.size);
            if (p.mask & QzSevenZipProp::PackedSize) item->setCompressSize(p.packedSize);
            // An entry whose properties could not be read stays in the listing under the name
            // derived from the archive.
            item->setName(named ? p.path : namelessName.c_str());
            item->markStoredName();
            if (p.mask & QzSevenZipProp::Modified) {
                // The 64-bit time is split with the low half first: 0x01D9000012345678 becomes
                // 0x12345678 and 0x01D90000.
                _FILETIME const time{static_cast<uint32_t>(p.modified),
                                     static_cast<uint32_t>(p.modified >> 32)};
                item->setDate(QzDate(time), Qz_DATE_MODIFY);
            }
            if (p.mask & QzSevenZipProp::Crc) item->setCheckSum(p.crc);
            if (p.flags & QzSevenZipItem::Folder) {
                // The folder's mode stays: it is restored like a file's.
                item->setFlags(QzItemFlag::Folder, QzItemFlag::File);
                // The low half is replaced by the directory attribute alone: 0x41ED0020 becomes
                // 0x41ED0010. This comes after the general setAttributes above and overrides it.
                item->setAttributes((p.attributes & 0xFFFF0000u) | 0x10);
            } else {
                item->setFlags(QzItemFlag::File, QzItemFlag::Folder);
                if (p.flags & QzSevenZipItem::Encrypted)
                    item->setFlags(QzItemFlag::Encrypted, 0);
                else
                    item->setFlags(0, QzItemFlag::Encrypted);
            }
            item->setModeDerived((p.flags & QzSevenZipItem::NoUnixMode) != 0);
            if (p.mask & QzSevenZipProp::Method) item->setMethodText(p.method);
            if (p.mask & QzSevenZipProp::LinkTarget) item->setLinkTarget(p.linkTarget);
            QzArchiveItemUpdate* const added = rootFolder().addItem(item.get(), QzAddItem::Rename);
            // The table keeps the object the folder returned, so index lookups and the tree lead
            // to the same item; if nothing was added the entry stays null.
            if (added) byIndex[index] = QzPtr<QzArchiveItem>(added);
            // The answer is looked at after each item, so a user can break off a long listing; the
            // throw reaches the handler below, which ends the progress with the abort code.
            if (progress && progress->notifyProgress(this, added, Qz_PROGRESS_DIR_LOAD, nullptr,
                                                     index, 0) == QzErr::Aborted)
                throw QzException(QzErr::Aborted);
        }
        qzformat::progressEnd(progress, this, nullptr, Qz_PROGRESS_DIR_LOAD, 0);
    } catch (QzException const& e) {
        qzformat::progressEnd(progress, this, nullptr, Qz_PROGRESS_DIR_LOAD, e.code);
        throw;
    } catch (...) {
        qzformat::progressEnd(progress, this, nullptr, Qz_PROGRESS_DIR_LOAD, 109);
        throw;
    }
    return true;
}

QzArchiveItem* SevenZipExtractArchive::getItemByIndex(unsigned int index) {
    // An index beyond the listing, or any index before the directory is loaded, gives null.
    return index < byIndex.size() ? byIndex[index].get() : nullptr;
}

bool SevenZipExtractArchive::inputReachedGap() const {
    auto* const volumes = qzQuery<MultiStream>(archiveStream());
    // False as well when the archive is not read through a MultiStream, so errors of a single file
    // are judged by the encrypted flag alone.
    return volumes && volumes->gapWasReached();
}

// ---- extraction ------------------------------------------------------------

void* SevenZipExtractArchive::sideHandle(QzArchiveContext* context) {
    // Opened once, then reused for later items.
    if (sideGlue) return sideGlue;
    QzStream* const input = archiveStream();
    if (!input) throw QzException(QzErr::MissingObject);
    // The clone has a position of its own, so reading here does not move the stream the running
    // pass reads from.
    QzPtr<QzStream> clone = input->clone();
    if (!clone) throw QzException(QzErr::MissingObject);
    clone->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    void* made = nullptr;
    qzSevenZipOpenWith(&made, library);
    Callback<SevenZipOpenCallback> const opener(this, context, clone.get());
    HRESULT result = E_FAIL;
    try {
        unsigned int count = 0;
        result = qzSevenZipLoadDirectory(made, &count, type, opener.get());
    } catch (...) {
        // Until the end of this method made is only a local, so each failing path has to close it;
        // the destructor knows nothing of it.
        qzSevenZipClose(&made);
        throw;
    }
    if (uint32_t const code = openCode(result, opener->passwordAsked); code != 0) {
        qzSevenZipClose(&made);
        throw QzException(code == kNoCode ? QzSevenZipError::Failed : code);
    }
    // Stored only after a successful open, so a failed attempt leaves no half-made handle and the
    // next call tries again. The member keeps the clone alive for the handle that reads from it.
    sideStream = clone;
    sideGlue = made;
    return sideGlue;
}

QzPtr<QzStream> SevenZipExtractArchive::extractStream(QzArchiveContext* context,
                                                      QzArchiveItem* item, unsigned int flags) {
    if (!item) {
        // Without an item the only valid request is the archive's own stored bytes.
        if (flags == QzExtractFlag::Stored)
            return qzformat::readerInput(context, this, archiveStream());
        throw QzException(QzErr::InvalidArgument);
    }
    // A folder has no data; the caller gets an empty pointer, not an exception.
    if (item->getFlags() & QzItemFlag::Folder) return {};
    auto* const sevenZip = qzQuery<SevenZipArchiveItem>(item);
    if (!sevenZip) throw QzException(QzErr::InvalidArgument);
    // During a pass the main handle is inside the library's extraction:
    // an item read meanwhile (a link's target) goes through the other one.
    void* const handle = passRunning ? sideHandle(context) : glue;
    Callback<SevenZipExtractSingleCallback> const single(this, context, sevenZip,
                                                         temporaryFolder().c_str());
    HRESULT const result = qzSevenZipExtractStream(handle, sevenZip->getIndex(), single.get());
    // Failures are looked at from the outside in: the library call, then the item's own result,
    // then a missing stream. As resultCode starts as Failed, a call that returned S_OK without
    // reporting a result still throws 1425.
    raiseExtractFailure(result);
    if (single->resultCode != 0) throw QzException(single->resultCode);
    if (!single->output()) throw QzException(QzErr::MissingObject);
    QzPtr<QzStream> const data(
        ExtractArchiveItemStream::create(single->output(), item, flags, nullptr, nullptr, nullptr)
            .get());
    return qzWithChecks(flags, data, [&] { return qzLengthChecks(item); });
}

unsigned int SevenZipExtractArchive::extractArchive(QzArchiveContext* context,
                                                    QzExtractCallback callback, void* data,
                                                    unsigned int flags) {
    if (!callback) throw QzException(QzErr::InvalidArgument);
    Callback<SevenZipExtractCallback> const pass(this, context, callback, data, flags);
    // Sends extractStream to the second handle while the library is inside the call below, so each
    // way out of that call must clear it, exceptions included.
    passRunning = true;
    HRESULT result = E_FAIL;
    try {
        result = qzSevenZipExtract(glue, pass.get());
    } catch (QzException const& e) {
        // Cleared before abandon, because abandon calls the per-item function, and the main handle
        // is free again by then.
        passRunning = false;
        pass->abandon(e.code);
        throw;
    } catch (...) {
        passRunning = false;
        pass->abandon(QzSevenZipError::Failed);
        throw;
    }
    passRunning = false;
    // Checked before result: a requested stop makes the library return a failure, which must not
    // be thrown. The count covers the items finished up to then.
    if (pass->stopped) {
        pass->abandon(QzSevenZipError::Failed);
        return pass->getCount();
    }
    if (result != S_OK) {
        pass->abandon(result == E_FAIL ? QzErr::Aborted : QzSevenZipError::Failed);
        // Always throws here, since S_OK was ruled out; the open item gets its End first.
        raiseExtractFailure(result);
    }
    // Items that failed one by one do not fail the pass, as setOperationResult answers 0 for them;
    // their codes went to the per-item function.
    return pass->getCount();
}
