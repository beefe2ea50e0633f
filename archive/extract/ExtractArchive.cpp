/*
 * Supplies the part of an archive reader that does not depend on the format. Tree queries go to
 * the root folder, so initialize has to run before them. Item data comes from the concrete
 * reader's extractStream, and both extraction paths pull it through copyTo, which is where the end
 * checks run when verification is asked for. One path serves a single item and reports progress,
 * the other walks the whole tree under the control of a callback. The lock calls share two
 * counters under lockMutex and give later stream holders a clone to read through.
 */
#include "archive/extract/ExtractArchive.h"

#include "archive/ArchiveContext.h"
#include "archive/FormatRegistry.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/extract/ExtractOutput.h"
#include "archive/model/BaseArchiveItem.h"
#include "archive/model/QzArchiveIids.h"
#include "archive/model/QzSHLink.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/options/ItemOptions.h"
#include "foundation/object/QzErrors.h"
#include "foundation/streams/ProgressStream.h"
#include "foundation/streams/SubStream.h"
#include "foundation/text/QzTextFormat.h"

namespace {

// Used as the byte count for copyTo: no real stream is this long, so the copy ends with the data
// or at the limit of the stream's own checks.
constexpr uint64_t kWholeStream = ~uint64_t{0};
// Archive option flag: the archive is no regular file and is read as it
// comes.
constexpr unsigned int kOptionNotRegularFile = 0x2;

// lock and unlock call this before they take the mutex or look at the kind, so a context of
// another class is refused with 104 even for kinds that never use it.
ArchiveContext& concreteContext(QzArchiveContext* context) {
    auto* concrete = qzQuery<ArchiveContext>(context);
    if (!concrete) throw QzException(QzErr::InvalidArgument);
    return *concrete;
}

}  // namespace

ExtractArchive::~ExtractArchive() = default;

// closeStream leaves the root in place, so the listing can still be queried after the input stream
// has gone.
ArchiveRootFolder& ExtractArchive::rootFolder() {
    if (!root) throw QzException(QzErr::MissingObject);
    return *root.get();
}

void* ExtractArchive::getInterface(unsigned int id) {
    if (void* own =
            qzAnswer<QzArchiveFolder, QzArchiveRootFolder, QzExtractArchive, ExtractArchive>(this,
                                                                                             id))
        return own;
    switch (id) {
        case QzIid::ArchiveOptions:
            return archiveOptions.get();
        case QzIid::ItemOptions:
            return itemOptions.get();
        case QzIid::Session:
            return session.get();
        case QzIid::ArchiveFolderClass:
            // The result travels as void*, which loses its type, so the pointer is converted to
            // ArchiveFolder* first; a caller that casts it back to that type then gets the right
            // base address.
            return root ? static_cast<ArchiveFolder*>(root.get()) : nullptr;
        case QzIid::ArchiveRootFolderClass:
            return root.get();
        default:
            return stream ? stream->getInterface(id) : nullptr;
    }
}

QzPtr<QzIterator> ExtractArchive::itemIterator(unsigned int kinds, bool recursive,
                                               Qz_ITEM_SORT sort, unsigned int exclude) {
    return rootFolder().itemIterator(kinds, recursive, sort, exclude);
}

unsigned int ExtractArchive::itemCount(unsigned int kinds, bool recursive) {
    return rootFolder().itemCount(kinds, recursive);
}

QzArchiveItem* ExtractArchive::getItem(unsigned int index, unsigned int kinds) {
    return rootFolder().getItem(index, kinds);
}

QzArchiveItem* ExtractArchive::findItem(wchar_t const* path, unsigned int kinds) {
    return rootFolder().findItem(path, kinds);
}

unsigned int ExtractArchive::getArchiveFlags() {
    unsigned int const sfx = rootFolder().getSfxSize() != 0 ? QzArchiveFlag::SfxStub : 0;
    // The stored SfxStub bit is masked out before the computed one is added, so a bit left there
    // by setArchiveFlags cannot survive when the stub size is 0.
    return (flags & ~QzArchiveFlag::SfxStub) | sfx;
}

wchar_t const* ExtractArchive::getComment() {
    return rootFolder().getComment();
}

unsigned int ExtractArchive::getSegmentCount() {
    return rootFolder().getSegmentCount();
}

uint64_t ExtractArchive::getSize() {
    QzPtr<QzIterator> items =
        rootFolder().itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    if (!items) throw QzException(QzErr::MissingObject);
    uint64_t total = 0;
    while (QzArchiveItem* item = items->next())
        total += item->getSize();
    return total;
}

uint64_t ExtractArchive::getCompressSize() {
    QzPtr<QzIterator> items =
        rootFolder().itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    if (!items) throw QzException(QzErr::MissingObject);
    uint64_t total = 0;
    while (QzArchiveItem* item = items->next())
        total += item->getCompressSize();
    // The stream size stands in only when the sum is exactly 0. Three solid items recording 0 over
    // a 5000-byte stream give 5000; if one of them records 10, the answer is 10.
    if (total != 0 || !(getArchiveFlags() & QzArchiveFlag::Solid) || !stream) return total;
    // A solid archive often records no per-item compressed size; its data
    // is the stream.
    QzStat status;
    status.setUsageMask(QzStatMask::Size);
    stream->getStat(&status);
    return status.getSize();
}

unsigned int ExtractArchive::getStat(QzStat* status) {
    if (stream) return stream->getStat(status);
    if (status) status->setUsageMask(0);
    return 0;
}

uint64_t ExtractArchive::extractToStream(QzArchiveContext* context, QzArchiveItem* item,
                                         QzStream* target, unsigned int extractFlags) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    // Compared with the full mask instead of tested for nonzero, so if Verify spans several bits,
    // a caller that sets only some of them does not turn verification on.
    bool const verify = (extractFlags & QzExtractFlag::Verify) == QzExtractFlag::Verify;
    // Checked is added only to the flags handed to the reader. With it the returned stream carries
    // the format's end checks, and the copyTo below runs them.
    QzPtr<QzStream> source =
        extractStream(context, item, verify ? extractFlags | QzExtractFlag::Checked : extractFlags);
    if (!source) return 0;

    // counting takes its name from this string's buffer, so the string is declared outside the
    // block and before output, which makes it outlive both uses.
    QzString name;
    ExtractProgress counting;
    if (context && (extractFlags & QzExtractFlag::Progress)) {
        item->getFullName(name, nullptr, true);
        // This also finds the item stream inside a CheckedItemStream, because that wrapper passes
        // interface queries on to its data stream.
        auto* itemStream = qzQuery<ExtractArchiveItemStream>(source);
        if (itemStream && itemStream->getProgressStream()) {
            // The reader's own progress stream counts the stored data it
            // reads; it reports under the item's full name.
            itemStream->getProgressStream()->setName(name);
        } else {
            // The reader counts nothing itself: count the bytes delivered.
            uint64_t const total =
                (extractFlags & QzExtractFlag::Stored) ? item->getCompressSize() : item->getSize();
            counting = {.context = context,
                        .root = item->getArchive(),
                        .total = total,
                        .name = name.c_str()};
        }
    }
    // Without Progress, or when the reader's own stream reports, counting stays empty; otherwise
    // the same bytes would be reported twice.
    ExtractOutput output(item, target, LineEnds::Keep, counting);
    uint64_t written = 0;
    // A failed write or end check throws from here, so close is reached only after all data has
    // been copied and its checks have passed.
    source->copyTo(output.top(), kWholeStream, nullptr, &written);
    output.close();
    return written;
}

// Each item goes through up to three callback phases: Begin decides whether it is wanted, Extract
// may supply a target, End reports the outcome. The result counts items whose Extract answer was
// Continue and whose copy, if there was one, succeeded; an item given no target still counts.
unsigned int ExtractArchive::extractArchive(QzArchiveContext* context, QzExtractCallback callback,
                                            void* data, unsigned int extractFlags) {
    if (!callback) throw QzException(QzErr::InvalidArgument);
    QzPtr<QzIterator> items = itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    if (!items) throw QzException(QzErr::MissingObject);

    bool const verify = (extractFlags & QzExtractFlag::Verify) == QzExtractFlag::Verify;
    unsigned int const checked = verify ? extractFlags | QzExtractFlag::Checked : extractFlags;
    // The format's checks run also for entries without data (folders).
    bool const checksWithoutData =
        verify && (qzFormatFlags(getArchiveType()) & QzFormatFlag::VerifiesFolders);
    unsigned int count = 0;
    QzPtr<QzStream> target;
    QzPtr<QzStream> source;
    while (QzArchiveItem* next = items->next()) {
        auto* item = qzQuery<QzArchiveItem>(next);
        if (!item) break;
        // Both are dropped before Begin, so the callback never sees the previous item's target and
        // that item's streams are released before the next one is opened.
        target = nullptr;
        source = nullptr;

        unsigned int const begin = callback(context, item, QzExtractPhase::Begin, target, 0, data);
        if (begin == QzExtractAnswer::Abort) throw QzException(QzErr::Aborted);
        // Leaving at this point, by Stop, Abort or a skip, happens before the try block, so such
        // an item gets no End call.
        if (begin == QzExtractAnswer::Stop) break;
        if (begin != QzExtractAnswer::Continue) continue;

        unsigned int end;
        try {
            bool const folder = (item->getFlags() & QzItemFlag::Folder) != 0;
            // The data is opened before Extract is announced, so an item that cannot be opened
            // goes straight to End with its error code. Folders wait until a target is known and
            // the format has checks for them.
            if (!folder) source = extractStream(context, item, checked);
            unsigned int const answer =
                callback(context, item, QzExtractPhase::Extract, target, 0, data);
            // Thrown inside the try block on purpose of order: the handler below still gives the
            // item its End phase and then passes the abort on.
            if (answer == QzExtractAnswer::Abort) throw QzException(QzErr::Aborted);
            if (answer == QzExtractAnswer::Continue) {
                if (target) {
                    if (folder && checksWithoutData) source = extractStream(context, item, checked);
                    // With no source the outcome depends on the mode. Without Verify, a supplied
                    // target fails with 102, for folders too. With Verify, the item passes, unless
                    // the format also verifies entries without data and this one is not a folder,
                    // which fails with 104.
                    if (source) {
                        source->copyTo(target.get(), kWholeStream, nullptr, nullptr);
                    } else if (!verify) {
                        throw QzException(QzErr::MissingObject);
                    } else if (checksWithoutData && !folder) {
                        throw QzException(QzErr::InvalidArgument);
                    }
                }
                ++count;
            }
            end = callback(context, item, QzExtractPhase::End, target, answer, data);
        } catch (QzException const& failure) {
            unsigned int const code = failure.code;
            // End receives the error code where it would otherwise get the Extract answer. An
            // item's failure does not end the walk: if End answers Continue, the next item
            // follows. Only Aborted is rethrown, whatever End answered.
            end = callback(context, item, QzExtractPhase::End, target, code, data);
            if (code == QzErr::Aborted) throw;
        }
        if (end == QzExtractAnswer::Abort) throw QzException(QzErr::Aborted);
        if (end == QzExtractAnswer::Stop) break;
    }
    return count;
}

QzPtr<QzStream> ExtractArchive::getSfxStream() {
    uint32_t const sfxSize = rootFolder().getSfxSize();
    if (sfxSize == 0) return {};
    if (!stream) throw QzException(QzErr::MissingObject);
    // SubStream is given a size but no offset, so the stream has to stand at its start for the
    // window to cover the stub.
    stream->seek(0, Qz_SEEK_BEGIN, 0);
    return SubStream::create(stream.get(), sfxSize);
}

bool ExtractArchive::lock(QzArchiveContext* context, Qz_EXTRACT_LT kind) {
    ArchiveContext& concrete = concreteContext(context);
    QzCriticalSection guard(lockMutex);
    switch (kind) {
        case Qz_EXTRACT_LT_USE:
            ++useLocks;
            return true;
        // Example: context A locks first and reads the archive's own stream (count 1); B then gets
        // a clone (count 2). If A unlocks, the count is 1 and a newcomer C still gets a clone,
        // since only a count of 0 hands out the own stream. When no clone can be made the answer
        // is false and the count stays as it was.
        case Qz_EXTRACT_LT_STREAM: {
            if (streamLocks == 0) {
                // The first holder reads through the archive's own stream.
                streamLocks = 1;
                return true;
            }
            if (!stream) return false;
            QzPtr<QzStream> clone = stream->clone();
            if (!clone) return false;
            concrete.setArchiveStream(this, clone.get());
            ++streamLocks;
            return true;
        }
        case Qz_EXTRACT_LT_EXCLUSIVE:
            return false;
        default:
            return true;
    }
}

bool ExtractArchive::unlock(QzArchiveContext* context, Qz_EXTRACT_LT kind) {
    ArchiveContext& concrete = concreteContext(context);
    QzCriticalSection guard(lockMutex);
    switch (kind) {
        case Qz_EXTRACT_LT_USE:
            if (useLocks == 0) return false;
            --useLocks;
            return true;
        case Qz_EXTRACT_LT_STREAM:
            // One call serves both sorts of holder: it detaches the clone of a later one and
            // changes nothing for the first, for whom lock set no stream. It runs before the count
            // is tested, so the context is reset even when false is returned.
            concrete.setArchiveStream(this, nullptr);
            if (streamLocks == 0) return false;
            --streamLocks;
            return true;
        case Qz_EXTRACT_LT_EXCLUSIVE:
            return false;
        default:
            return true;
    }
}

unsigned int ExtractArchive::queryLockCount(Qz_EXTRACT_LT kind) {
    QzCriticalSection guard(lockMutex);
    switch (kind) {
        case Qz_EXTRACT_LT_USE:
            return useLocks;
        case Qz_EXTRACT_LT_STREAM:
            return streamLocks;
        default:
            return 0;
    }
}

void ExtractArchive::closeStream() {
    if (!stream) return;
    // Closing comes before dropping, because releasing this reference alone would leave the stream
    // open for any other holder.
    stream->close();
    stream = nullptr;
}

void ExtractArchive::initialize(QzSession* newSession, QzArchiveOptions* newArchiveOptions,
                                QzItemOptions* newItemOptions, QzStream* newStream,
                                ArchiveRootFolder* newRoot) {
    if (!newSession) throw QzException(QzErr::InvalidArgument);
    // The concrete reader answers this virtual call, so initialize must run on a fully constructed
    // object and not from the base constructor.
    Qz_ARCHIVE_TYPE const type = getArchiveType();
    session = newSession;
    if (newArchiveOptions)
        archiveOptions = newArchiveOptions;
    else
        archiveOptions = ArchiveOptions::create(type);
    if (newItemOptions)
        itemOptions = newItemOptions;
    else
        itemOptions = ItemOptions::create(type);
    // Without a stream, a tree passed in newRoot is ignored and an empty one is created.
    if (!newStream) {
        root = ArchiveRootFolder::create();
    } else {
        // A reader set up over an existing tree and stream.
        if (!newRoot) throw QzException(QzErr::InvalidArgument);
        root = newRoot;
        stream = newStream;
    }
    if (!root) throw QzException(QzErr::MissingObject);
    root->assign(this);
    if (!archiveOptions) throw QzException(QzErr::MissingObject);
    if (archiveOptions->getFlags() & kOptionNotRegularFile) flags |= QzArchiveFlag::Sequential;
}

bool ExtractArchive::initializeStream(QzStream* newStream) {
    if (!newStream) throw QzException(QzErr::InvalidArgument);
    stream = newStream;
    // Sequential is added only when both state bits are missing; either one is enough to leave the
    // flags alone. The bit is not cleared here, so one set earlier by initialize survives a
    // seekable stream.
    if (!(stream->getStat(nullptr) & (Qz_STREAM_POSITION | Qz_STREAM_SEEK)))
        flags |= QzArchiveFlag::Sequential;
    return true;
}

// The link entries must already be in the tree. The walk ends at the last counted link: with count
// 2 and the order file, link, file, link, file, the fifth entry is never visited. A link that
// leads nowhere still uses up one of the count.
void ExtractArchive::establishLink(unsigned int count) {
    if (count == 0) return;
    QzPtr<QzIterator> items = itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    if (!items) throw QzException(QzErr::MissingObject);
    while (count != 0) {
        QzArchiveItem* item = items->next();
        if (!item) break;
        if (!(item->getFlags() & QzItemFlag::Link)) continue;
        --count;
        auto* link = qzQuery<QzSHLink>(item);
        QzArchiveItem* linked = link ? link->getLinkedItem(1) : nullptr;
        auto* base = qzQuery<BaseArchiveItem>(linked);
        if (base) base->setFlags(QzItemFlag::LinkTarget, 0);
    }
}

void qzListingDamaged(ArchiveContext* context, QzArchiveRootFolder& reader, unsigned int code,
                      uint64_t offset) {
    // Marked before the context is tested, so the damage is recorded even when there is nobody to
    // notify.
    reader.setArchiveFlags(reader.getArchiveFlags() | QzArchiveFlag::ListingDamaged);
    if (!context) return;
    QzString place;
    qzTextFormat(nullptr, place, L"offset %1!llu!", static_cast<unsigned long long>(offset));
    context->notifyProgressEnd(&reader, nullptr, Qz_PROGRESS_DIR_LOAD, place.c_str(), code);
}
