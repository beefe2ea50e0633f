/*
 * Reads RAR archives through unrar, which opens them by name. loadDirectory walks the headers and
 * makes an entry for each, numbered by its place in the walk; extraction opens a new handle, walks
 * again from the start and matches headers to entries by that number. The data of a file goes into
 * a temporary file first and is read from there through a stream that checks it. The callback
 * leaves its errors in the RarContext, and the walks must collect them after the unrar calls, so
 * that a volume nobody brought is told from damage and does not spoil the next item.
 */
#include "formats/RarExtractArchive.h"

#include <cstdio>
#include <memory>
#include <new>

#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/model/ArchiveFolder.h"
#include "archive/options/QzArchiveOptions.h"
#include "codec/CompressErrors.h"
#include "formats/FormatSupport.h"
#include "formats/RarArchiveItem.h"
#include "formats/RarContext.h"
#include "formats/Unrar.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

using namespace unrar;

namespace {

constexpr unsigned int kFilesAndFolders = 0x90;
constexpr unsigned int kHostDos = 0;
constexpr unsigned int kHostWindows = 2;
constexpr unsigned int kHostMacOS = 4;
constexpr uint32_t kDosPermissions = 0x01B60000;  // 0666 above the DOS bits
constexpr unsigned int kFileRead = 305;
constexpr unsigned int kFileClose = 300;

// The open record of one handle: the archive's name and the mode.
void* openHandle(QzString const& name, unsigned int mode) {
    RAROpenArchiveDataEx record{};
    record.ArcNameW = const_cast<wchar_t*>(name.c_str());
    record.OpenMode = mode;
    void* const handle = RAROpenArchiveEx(&record);
    if (!handle) {
        // There is no handle to ask, so the reason is read from the record unrar filled in.
        switch (record.OpenResult) {
            case ERAR_NO_MEMORY:
                throw QzException(QzErr::OutOfMemory);
            case ERAR_EOPEN:
                throw QzFileException(QzErr::FileNotFound, name.c_str(), 0);
            default:
                throw QzException(QzRarError::BadArchive);
        }
    }
    return handle;
}

uint64_t wide64(unsigned int low, unsigned int high) {
    // The high half is widened before the shift; in 32 bits it would be lost. Low 1 and high 1
    // give 0x100000001.
    return (uint64_t{high} << 32) | low;
}

// The error the callback left, taken once: a later item starts clean.
uint32_t takeError(RarContext& context) {
    uint32_t const code = context.errorCode;
    context.errorCode = 0;
    return code;
}

// Whether the callback left a volume out (no one brought it), which it then
// forgets: the reading goes on behind the volume.
bool leftVolumeOut(RarContext& context) {
    // Other codes stay where they are, for takeError to collect.
    if (context.errorCode != QzErr::SegmentOpen) return false;
    context.errorCode = 0;
    return true;
}

}  // namespace

QzPtr<RarExtractArchive> RarExtractArchive::create() {
    return qzMake<RarExtractArchive>();
}

RarExtractArchive::RarExtractArchive() = default;

RarExtractArchive::~RarExtractArchive() {
    cleanup();
}

void* RarExtractArchive::getInterface(unsigned int id) {
    return qzAnswerOrBase<ExtractArchive, RarExtractArchive>(this, id);
}

bool RarExtractArchive::initializeStream(QzStream* stream) {
    if (!ExtractArchive::initializeStream(stream)) return false;
    QzStat status;
    status.setUsageMask(QzStatMask::Name);
    stream->getStat(&status);
    // Only the name is taken from the stream: each handle is opened from it anew.
    archiveName = status.getName();
    if (archiveName.isEmpty()) throw QzException(QzRarError::NoFileName);
    // unrar opens the archive by name: a stream read once is not enough.
    // Solid: the archive layer extracts sets of items in one pass.
    setArchiveFlags((getArchiveFlags() & ~QzArchiveFlag::Sequential) | QzArchiveFlag::Solid);
    return true;
}

// Drops the passphrase and the temporary files. The reader can still be used: with tempFolder
// empty, temporaryName makes a new folder, and an encrypted entry asks for its passphrase again.
// It may run more than once, at the end of extractArchive and again in the destructor.
void RarExtractArchive::cleanup() {
    std::lock_guard<std::mutex> const guard(tempMutex);
    passphrase.release();
    runFolder.remove();
    tempFolder = QzString();
}

// Turns an unrar result into the exception for it. The name goes only into the file errors, so
// callers pass the archive's or the temporary file's, whichever was being worked on.
[[noreturn]] void RarExtractArchive::reportError(int code, wchar_t const* name) {
    switch (code) {
        case ERAR_NO_MEMORY:
            throw QzException(QzErr::OutOfMemory);
        case ERAR_BAD_DATA:
            throw QzException(QzErr::CheckValue);
        case ERAR_BAD_ARCHIVE:
        case ERAR_UNKNOWN_FORMAT:
            throw QzException(QzRarError::BadArchive);
        case ERAR_EOPEN:
        case ERAR_ECREATE:
            throw QzFileException(QzErr::FileNotFound, name, 0);
        case ERAR_ECLOSE:
            throw QzFileException(kFileClose, name, 0);
        case ERAR_EREAD:
            throw QzFileException(kFileRead, name, 0);
        case ERAR_EWRITE:
            throw QzFileException(QzErr::FileWrite, name, 0);
        default:
            throw QzException(0);
    }
}

// Makes the entry for one header, adds it to the folder tree and records it under its ordinal. The
// listing uses it for each header, extractArchive only for a sequential archive.
QzPtr<QzArchiveItem> RarExtractArchive::createItem(RARHeaderDataEx const& header,
                                                   uint64_t ordinal) {
    QzPtr<RarArchiveItem> const item = RarArchiveItem::create();
    switch (header.HostOS) {
        case kHostDos:
        case 1:
        case kHostWindows:
            // The mode goes into the upper 16 bits and the DOS attributes stay in the lower: 0x20
            // becomes 0x01B60020.
            item->setAttributes(header.FileAttr + kDosPermissions);
            item->setModeDerived(true);
            break;
        case HOST_UNIX:
        case kHostMacOS:
            // These hosts store a Unix mode, which is moved to the upper half: 0x81A4 (a regular
            // file, 0644) becomes 0x81A40000.
            item->setAttributes(header.FileAttr << 16);
            break;
        default:
            break;
    }
    item->setCheckSum(header.FileCRC);
    if (header.CmtBuf && header.CmtBufSize > 0 && header.CmtBuf[0]) {
        // The length is bounded by the buffer, as a comment may fill it without a closing zero.
        QzString const comment(header.CmtBuf,
                               static_cast<unsigned int>(strnlen(header.CmtBuf, header.CmtBufSize)),
                               QZ_CP_LOCALE);
        item->setComment(comment.c_str());
    }
    // The wide name is preferred; the narrow one depends on the locale's code set.
    if (header.FileNameW[0])
        item->setName(header.FileNameW);
    else
        item->setName(QzString(header.FileName, QZ_COUNT_ALL, QZ_CP_LOCALE).c_str());
    item->markStoredName();
    item->setMethod(header.Method);
    item->setCompressSize(wide64(header.PackSize, header.PackSizeHigh));
    item->setSize(wide64(header.UnpSize, header.UnpSizeHigh));
    uint64_t const ticks = wide64(header.MtimeLow, header.MtimeHigh);
    if (ticks != 0) {
        _FILETIME const time{header.MtimeLow, header.MtimeHigh};
        item->setDate(QzDate(time), Qz_DATE_MODIFY);
    } else {
        // Without a fine time the DOS one is used, date in the upper half and time in the lower:
        // 0x5A210000 is date 0x5A21, time 0.
        item->setDate(QzDate(static_cast<unsigned short>(header.FileTime >> 16),
                             static_cast<unsigned short>(header.FileTime & 0xFFFF)),
                      Qz_DATE_MODIFY);
    }
    // extractFile reads this number back with getStreamOffset(0) to find the header again.
    item->setStreamPosition(ordinal, 0, 0);
    item->setRarFlags(header.Flags);
    if (header.Flags & RHDF_ENCRYPTED) item->setFlags(QzItemFlag::Encrypted, 0);
    if (header.RedirType == REDIR_UNIXSYMLINK)
        item->setLink(Qz_LINK_SYMBOLIC, header.RedirName);
    else if (header.RedirType == REDIR_HARDLINK)
        item->setLink(Qz_LINK_HARD, header.RedirName);
    QzArchiveItem* added = rootFolder().addItem(item.get(), 0);
    // When addItem gives nothing back, the entry found under the same name stands for this header
    // too, so two ordinals can lead to one entry.
    if (!added) added = rootFolder().findItem(item->getName(), kFilesAndFolders);
    if (byOrdinal.size() <= ordinal) byOrdinal.resize(static_cast<size_t>(ordinal) + 1, nullptr);
    byOrdinal[static_cast<size_t>(ordinal)] = added;
    return QzPtr<QzArchiveItem>(added);
}

// Null for an ordinal that was never listed; extractArchive then skips the header.
QzArchiveItem* RarExtractArchive::findItemByOffset(uint64_t ordinal) {
    return ordinal < byOrdinal.size() ? byOrdinal[static_cast<size_t>(ordinal)] : nullptr;
}

bool RarExtractArchive::loadDirectory(QzArchiveContext* context) {
    ArchiveContext* const progress = qzformat::concreteContext(context);
    void* const handle = openHandle(archiveName, RAR_OM_LIST);
    if (volumeNames.empty()) volumeNames.push_back(archiveName);
    // No item is set, so a passphrase asked for during the listing counts as the archive's and is
    // cached for the extraction.
    QzPtr<RarContext> const record = RarContext::create(context, this, nullptr);
    RarHandleScope const scope(handle, record.get());
    qzformat::progressBegin(progress, this, nullptr, Qz_PROGRESS_DIR_LOAD, 0);
    try {
        RARHeaderDataEx header{};
        uint64_t ordinal = 0;
        int result = ERAR_SUCCESS;
        while ((result = RARReadHeaderEx(handle, &header)) == ERAR_SUCCESS) {
            leftVolumeOut(*record);  // one on the way to this header: read on behind it
            QzPtr<QzArchiveItem> const item = createItem(header, ordinal++);
            if (progress && progress->notifyProgress(this, item.get(), Qz_PROGRESS_DIR_LOAD,
                                                     nullptr, ordinal, 0) == QzErr::Aborted)
                throw QzException(QzErr::Aborted);
            int const skipped = RARProcessFile(handle, RAR_SKIP, nullptr, nullptr);
            // A volume that did not come: the entry running into it fails
            // when read, and the listing goes on behind it.
            if (leftVolumeOut(*record)) continue;
            if (skipped != ERAR_SUCCESS) reportError(skipped, archiveName.c_str());
        }
        // One no one brought when the walk ends, told already.
        leftVolumeOut(*record);
        // The callback's own code comes before unrar's result, which would say no more than that
        // the walk stopped.
        uint32_t const code = takeError(*record);
        if (code) throw QzException(code);
        // Bad data before any header was read is taken as encrypted headers with a wrong
        // passphrase. Once an entry has been listed, the same result means damage and goes to
        // reportError.
        if (ordinal == 0 && result == ERAR_BAD_DATA)
            throw QzException(QzRarError::Encrypted, kEncryptionText);
        // A set whose bytes end short of its end block lists what lies
        // before the cut, as damage there.
        uint64_t place = 0;
        if (ordinal != 0 && qzRarEndedAtCut(handle, place)) {
            qzListingDamaged(progress, *this, QzRarError::BadArchive, place);
            return true;
        }
        // A header that cannot be read is damage: the listing is not whole.
        if (result != ERAR_END_ARCHIVE) reportError(result, archiveName.c_str());
        qzformat::progressEnd(progress, this, nullptr, Qz_PROGRESS_DIR_LOAD, 0);
    } catch (QzException const& e) {
        qzformat::progressEnd(progress, this, nullptr, Qz_PROGRESS_DIR_LOAD, e.code);
        throw;
    } catch (...) {
        qzformat::progressEnd(progress, this, nullptr, Qz_PROGRESS_DIR_LOAD, QzErr::Unexpected);
        throw;
    }
    return true;
}

QzString RarExtractArchive::temporaryName(intptr_t key) {
    std::lock_guard<std::mutex> const guard(tempMutex);
    // The folder is made on first use and shared by later calls until cleanup; the mutex keeps two
    // threads from making it twice.
    if (tempFolder.isEmpty()) {
        if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
        QzString const parent = qzTempFolderOf(getArchiveOptions());
        runFolder.make(parent.isEmpty() ? std::string() : qzfs::narrow(parent.c_str()));
        tempFolder = qzfs::wide(runFolder.path());
    }
    char suffix[48];
    // Key and count are written in hexadecimal: key 31 and count 2 give "/file1f-2". The count
    // goes up on every call, so an entry extracted twice gets two files.
    std::snprintf(suffix, sizeof suffix, "/file%lx-%llx", static_cast<unsigned long>(key),
                  static_cast<unsigned long long>(++tempCount));
    QzString name = tempFolder;
    name.append(suffix, QZ_COUNT_ALL, QZ_CP_UTF8);
    return name;
}

// Opens an extracted file so that closing the stream deletes it; callers need not remove it
// themselves. A link found under that name is not followed.
QzPtr<QzStream> RarExtractArchive::openTemporary(QzString const& name) {
    QzPtr<QzStream> file =
        FileStream::create(name.c_str(), Qz_FILE_READ, 0, Qz_FILE_OPEN_EXISTING, nullptr, nullptr,
                           Qz_FILE_DELETE_ON_CLOSE | Qz_FILE_OPEN_NO_FOLLOW);
    file->seek(0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
    return file;
}

namespace {

QzPtr<QzStream> itemStream(QzStream* file, QzArchiveItem* item, unsigned int flags) {
    return QzPtr<QzStream>(
        ExtractArchiveItemStream::create(file, item, flags, nullptr, nullptr, nullptr).get());
}

}  // namespace

// Walks a fresh handle to the item's header and extracts that one entry. Empty when the headers
// end before it is reached, which extractStream turns into an error.
QzPtr<QzStream> RarExtractArchive::extractFile(void* handle, RarContext& record,
                                               QzArchiveItem* item) {
    if (!item || !handle) throw QzException(QzErr::InvalidArgument);
    uint64_t const target = item->getStreamOffset(0);
    bool const encrypted = (item->getFlags() & QzItemFlag::Encrypted) != 0;
    RARHeaderDataEx header{};
    // unrar goes through the headers in order, so the ones before the target are skipped one by
    // one: target 5 means five skips.
    for (uint64_t i = 0;; ++i) {
        if (RARReadHeaderEx(handle, &header) != ERAR_SUCCESS) return {};
        leftVolumeOut(record);  // one on the way to this header: read on behind it
        if (i == target) break;
        int const skipped = RARProcessFile(handle, RAR_SKIP, nullptr, nullptr);
        // continue still counts this header, which keeps i in step with the ordinals loadDirectory
        // gave out.
        if (leftVolumeOut(record)) continue;
        if (skipped != ERAR_SUCCESS) reportError(skipped, archiveName.c_str());
    }
    QzString name = temporaryName(record.key);
    int const result = RARProcessFileW(handle, RAR_EXTRACT, nullptr, name.getBuffer());
    // For an encrypted entry bad data is put down to the passphrase; for others reportError makes
    // it a check value error.
    if (result == ERAR_BAD_DATA && encrypted)
        throw QzException(QzRarError::Encrypted, kEncryptionText);
    // Its data runs into, or begins in, a volume that did not come.
    if (leftVolumeOut(record) || result == ERAR_EOPEN) throw QzException(QzCodecErr::DataEnded);
    if (result != ERAR_SUCCESS) reportError(result, name.c_str());
    return openTemporary(name);
}

QzPtr<QzStream> RarExtractArchive::extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                                 unsigned int flags) {
    // No item means the archive itself, which can only be had as it is stored.
    if (!item) {
        if (flags != QzExtractFlag::Stored) throw QzException(QzErr::InvalidArgument);
        return QzPtr<QzStream>(archiveStream());
    }
    if (item->getFlags() & QzItemFlag::Folder) return {};
    void* const handle = openHandle(archiveName, RAR_OM_EXTRACT);
    QzPtr<RarContext> const record = RarContext::create(context, this, item);
    // The handle is closed when this method returns. The stream handed out does not need it, since
    // it reads the temporary file.
    RarHandleScope const scope(handle, record.get());
    QzPtr<QzStream> const file = extractFile(handle, *record, item);
    if (!file) throw QzException(QzErr::MissingObject);
    return qzWithChecks(flags, itemStream(file.get(), item, flags),
                        [&] { return qzLengthChecks(item); });
}

// Extracts in a single pass, so that a solid archive is not unpacked from the start for each
// entry. The callback is asked at Begin whether the entry is wanted, at Extract for its target,
// and is told the outcome at End. An Aborted answer in any phase ends the pass with an exception;
// a failed entry does not, and the walk goes on to the next.
unsigned int RarExtractArchive::extractArchive(QzArchiveContext* context,
                                               QzExtractCallback callback, void* data,
                                               unsigned int flags) {
    if (!callback) throw QzException(QzErr::InvalidArgument);
    // Declared before the scope, so it is destroyed after it: the handle is closed first, then the
    // temporary folder goes.
    struct Cleanup {
        RarExtractArchive& reader;
        ~Cleanup() { reader.cleanup(); }
    } const cleaning{*this};
    void* const handle = openHandle(archiveName, RAR_OM_EXTRACT);
    QzPtr<RarContext> const record = RarContext::create(context, this, nullptr);
    RarHandleScope const scope(handle, record.get());
    bool const sequential = getArchiveFlags() & QzArchiveFlag::Sequential;
    unsigned int count = 0;
    uint64_t ordinal = 0;
    // A file split over volumes that failed: the rest of it, should it
    // come as a header of its own, is passed over.
    bool continuation = false;
    QzString failedName;
    RARHeaderDataEx header{};
    // Passes over the data of the current header; a missing volume on the way is no error, since
    // the data was not wanted.
    auto const skip = [&] {
        int const skipped = RARProcessFile(handle, RAR_SKIP, nullptr, nullptr);
        if (leftVolumeOut(*record)) return;
        if (skipped != ERAR_SUCCESS) reportError(skipped, archiveName.c_str());
    };
    auto const answer = [&](QzArchiveItem* item, unsigned int phase, QzPtr<QzStream>& target,
                            unsigned int value) {
        unsigned int const a = callback(context, item, phase, target, value, data);
        if (a == QzErr::Aborted) throw QzException(QzErr::Aborted);
        return a;
    };
    int walk = ERAR_SUCCESS;
    while ((walk = RARReadHeaderEx(handle, &header)) == ERAR_SUCCESS) {
        leftVolumeOut(*record);  // one on the way to this header: read on behind it
        if (continuation && (header.Flags & RHDF_SPLITBEFORE) &&
            QzString::compare(header.FileNameW, failedName.c_str()) == 0) {
            skip();
            continue;
        }
        QzPtr<QzArchiveItem> item;
        // A sequential archive has no listing to look entries up in, so each is made as its header
        // comes by.
        if (sequential)
            item = createItem(header, ordinal);
        else
            item = QzPtr<QzArchiveItem>(findItemByOffset(ordinal));
        ++ordinal;
        if (!item) {
            skip();
            continuation = false;
            continue;
        }
        // From here a passphrase request concerns this entry.
        record->currentItem = item;
        QzPtr<QzStream> target;
        unsigned int const begin = answer(item.get(), QzExtractPhase::Begin, target, 0);
        // walk is still ERAR_SUCCESS at this point, so a stop is not reported as an error after
        // the loop.
        if (begin == QzExtractAnswer::Stop) break;
        if (begin != 0) {
            skip();
            continuation = false;
            continue;
        }
        // Folders and other entries that are not files have no data to copy. The skip moves unrar
        // to the next header, and End is told what the Extract phase answered.
        if (!(item->getFlags() & QzItemFlag::File)) {
            unsigned int const opened = answer(item.get(), QzExtractPhase::Extract, target, 0);
            RARProcessFile(handle, RAR_SKIP, nullptr, nullptr);
            ++count;
            continuation = false;
            answer(item.get(), QzExtractPhase::End, target, opened);
            continue;
        }
        // The target first, as for every format: a failure below ends it
        // with its code and the partial file never takes its place.
        unsigned int const opened = answer(item.get(), QzExtractPhase::Extract, target, 0);
        ++count;
        unsigned int outcome = opened;
        // The target was refused: the data is passed over, and the refusal becomes the outcome.
        if (opened != 0) {
            skip();
            continuation = false;
        } else {
            QzString name = temporaryName(record->key);
            int const result = RARProcessFileW(handle, RAR_EXTRACT, nullptr, name.getBuffer());
            uint32_t const left = takeError(*record);
            // Both have to be clear, as the callback may have left an error that unrar's result
            // does not show.
            if (result == ERAR_SUCCESS && left == 0) {
                QzPtr<QzStream> const file = openTemporary(name);
                QzPtr<QzStream> const stream = CheckedItemStream::create(
                    itemStream(file.get(), item.get(), flags).get(), qzLengthChecks(item.get()));
                // A failed copy is kept as the outcome and not thrown, so that End is still called
                // for this target and the walk goes on.
                try {
                    stream->copyTo(target.get(), ~uint64_t{0}, nullptr, nullptr);
                } catch (QzException const& e) {
                    outcome = e.code ? e.code : QzErr::Unexpected;
                }
                // Closing deletes the temporary file now, so a large archive does not pile them up
                // until cleanup.
                file->close();
                continuation = false;
            } else {
                // The file was never opened here, so nothing deletes it on closing; what unrar
                // wrote of it is removed by name.
                if (g_pFileSystem) g_pFileSystem->deleteFile(name.c_str());
                // Its data runs into, or begins in, a volume that did not come.
                if (left == QzErr::SegmentOpen || result == ERAR_EOPEN)
                    outcome = QzCodecErr::DataEnded;
                else if (left != 0)
                    outcome = left;
                else if (result == ERAR_BAD_DATA && (item->getFlags() & QzItemFlag::Encrypted))
                    outcome = QzRarError::Encrypted;
                else
                    outcome = QzErr::CheckValue;
                // Only a file that runs on into another volume can turn up again as a header with
                // RHDF_SPLITBEFORE.
                continuation = (header.Flags & RHDF_SPLITAFTER) != 0;
                failedName = QzString(header.FileNameW);
            }
        }
        answer(item.get(), QzExtractPhase::End, target, outcome);
        // Cleared between entries, so that a passphrase asked for while the next header is read
        // counts as the archive's.
        record->currentItem = QzPtr<QzArchiveItem>();
    }
    // A walk that breaks off leaves the rest of the archive unread; the cut
    // that ends it was told by the listing, and at a missing volume, which
    // was named, that is where the set ends.
    uint64_t place = 0;
    bool const cutTold =
        (getArchiveFlags() & QzArchiveFlag::ListingDamaged) && qzRarEndedAtCut(handle, place);
    takeError(*record);
    if (walk != ERAR_SUCCESS && walk != ERAR_END_ARCHIVE && !cutTold && missingVolumes.empty())
        reportError(walk, archiveName.c_str());
    // Counts the entries that came to the Extract phase, including those that were refused or
    // failed there.
    return count;
}
