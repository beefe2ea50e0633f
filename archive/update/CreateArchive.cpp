/*
 * Keeps the state shared by the archive writers and answers folder queries by passing them to the
 * root folder, which does not exist until initialize has run. The constructor leaves only an empty
 * status record and a link map; initialize then binds session, output, options and tree, and
 * settles whether writing is sequential. Once the data is written, the output takes one of two
 * ways: makeExtractStream closes it and opens it again for reading, or deleteArchive removes it.
 * Both choose their steps by asking the output whether it is a file stream or a volume set. The
 * translation methods choose line-end handling from an entry's options or, without any, from the
 * defaults made in initialize.
 */
#include "archive/update/CreateArchive.h"

#include <new>

#include "archive/FormatRegistry.h"
#include "archive/QzVolumeSet.h"
#include "archive/options/ArchiveOptions.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/MultiStream.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/EOLTranslationStream.h"
#include "foundation/streams/HashStream.h"

namespace {

// Archive-option flags the base reads.
constexpr uint32_t kOptionNotRegularFile = 0x02;  // a FIFO, device or socket: sequential
constexpr uint32_t kOptionNoShare = 0x20;         // reopen the finished file with share mode 0

// The translation flags of the writers: look at the first block of data
// and switch translation off unless it is text.
constexpr uint32_t kDetectTextSample = 0x8000;

FileSystem& fileSystem() {
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    return *g_pFileSystem;
}

QzVolumeSet* asVolumeSet(QzStream* stream) {
    return qzQuery<QzVolumeSet>(stream);
}

FileStream* asFileStream(QzStream* stream) {
    return qzQuery<FileStream>(stream);
}
}  // namespace

CreateArchive::CreateArchive() {
    // A usage mask of 0 marks the record as not given; makeExtractStream tests the mask before
    // applying it.
    ownStat.setUsageMask(0);
    linkMap = LinkMapMap::create();
}

CreateArchive::~CreateArchive() = default;

void* CreateArchive::getInterface(unsigned int id) {
    if (void* own = qzAnswer<QzArchiveFolder, QzArchiveRootFolder, QzCreateArchive, CreateArchive>(
            this, id))
        return own;
    switch (id) {
        case QzIid::ArchiveOptions:
            return getArchiveOptions();
        case QzIid::ItemOptions:
            return getItemOptions();
        case QzIid::Session:
            return session.get();
        case QzIid::ArchiveFolderClass:
            return static_cast<ArchiveFolder*>(root.get());
        case QzIid::ArchiveRootFolderClass:
            return root.get();
        default: {
            // Reached only for identifiers that neither this object nor its parts answer. Going
            // through the virtual queriedOutput lets a derived writer name another stream than the
            // current output.
            QzStream* const answering = queriedOutput();
            return answering ? answering->getInterface(id) : nullptr;
        }
    }
}

ArchiveRootFolder& CreateArchive::rootFolder() {
    if (!root) throw QzException(QzErr::MissingObject);
    return *root;
}

QzPtr<QzIterator> CreateArchive::itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                              unsigned int exclude) {
    return rootFolder().itemIterator(kinds, recursive, sort, exclude);
}

unsigned int CreateArchive::itemCount(unsigned int kinds, bool recursive) {
    return rootFolder().itemCount(kinds, recursive);
}

QzArchiveItem* CreateArchive::getItem(unsigned int index, unsigned int kinds) {
    return rootFolder().getItem(index, kinds);
}

QzArchiveItem* CreateArchive::findItem(wchar_t const* name, unsigned int kinds) {
    return rootFolder().findItem(name, kinds);
}

void CreateArchive::setArchiveFlags(unsigned int flags) {
    // Replaces just this one bit of the word. With writerFlags 0x01 and flags 0x40 the word
    // becomes 0x41 here; on an empty tree the case bit is then taken from flags too, leaving 0x40.
    writerFlags = (writerFlags & ~QzWriterFlag::NoReopen) | (flags & QzWriterFlag::NoReopen);
    ArchiveRootFolder& tree = rootFolder();
    // The name order cannot change under entries already sorted by it.
    if (tree.itemCount(QzItemKind::All, false) != 0) return;
    bool const caseSensitive = (flags & QzWriterFlag::CaseSensitive) != 0;
    writerFlags = (writerFlags & ~QzWriterFlag::CaseSensitive) |
                  (caseSensitive ? QzWriterFlag::CaseSensitive : 0u);
    // The tree gets the same case rule as the writer word, so that lookups by name and the
    // reported flags agree.
    tree.setOptions(caseSensitive ? QzFolderOption::CaseSensitive : 0);
}

QzArchiveOptions* CreateArchive::getArchiveOptions() {
    return archiveOptions.get();
}

wchar_t const* CreateArchive::getComment() {
    return rootFolder().getComment().c_str();
}

void CreateArchive::setComment(wchar_t const* text) {
    rootFolder().setComment(text);
}

unsigned int CreateArchive::getSegmentCount() {
    return rootFolder().getSegmentCount();
}

QzItemOptions* CreateArchive::getItemOptions() {
    return itemOptions.get();
}

uint64_t CreateArchive::getSize() {
    // The recursive walk also reaches entries inside folders: 10 bytes at the top and 5 in a
    // subfolder give 15. An empty tree gives 0.
    QzPtr<QzIterator> walk = rootFolder().itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    if (!walk) throw QzException(QzErr::MissingObject);
    uint64_t total = 0;
    while (QzArchiveItem* entry = walk->next())
        total += entry->getSize();
    return total;
}

uint64_t CreateArchive::getCompressSize() {
    QzPtr<QzIterator> walk = rootFolder().itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    if (!walk) throw QzException(QzErr::MissingObject);
    uint64_t total = 0;
    while (QzArchiveItem* entry = walk->next())
        total += entry->getCompressSize();
    // One entry with a compressed size is enough to settle the answer: sizes 100, 0 and 50 return
    // 150, even for a solid writer. The output is asked only when the sum is 0.
    if (total != 0) return total;
    // A solid archive keeps no compressed size per entry: the output is it.
    if ((writerFlags & QzWriterFlag::Solid) && output) {
        // The mask is set before the call and names the size as the one field wanted.
        QzStat sized;
        sized.setUsageMask(QzStatMask::Size);
        output->getStat(&sized);
        return sized.getSize();
    }
    return 0;
}

unsigned int CreateArchive::getStat(QzStat* status) {
    if (output) return output->getStat(status);
    if (status) status->setUsageMask(0);
    return 0;
}

void CreateArchive::initialize(QzSession* newSession, QzArchiveContext*, QzStream* stream,
                               QzArchiveOptions* options, unsigned int flags) {
    if (!stream || !newSession) throw QzException(QzErr::InvalidArgument);
    session = newSession;
    // From here on the members are replaced step by step, and a later throw does not restore them.
    output = stream;
    writerFlags = flags;
    // The derived writer's type selects the defaults for the archive options and the item options
    // alike.
    Qz_ARCHIVE_TYPE const type = getArchiveType();

    if (options) {
        // Shared with the caller, not copied; a foreign implementation
        // lacks the fields the writers read.
        auto* own = qzQuery<ArchiveOptions>(options);
        archiveOptions = own;
        if (!own) throw QzException(QzErr::InvalidArgument);
    } else {
        archiveOptions = ArchiveOptions::create(type);
    }
    itemOptions = ItemOptions::create(type);

    QzPtr<ArchiveRootFolder> tree = ArchiveRootFolder::create();
    if (!tree) throw QzException(QzErr::MissingObject);
    root = tree;
    root->assign(this);

    if (!archiveOptions) throw QzException(QzErr::MissingObject);
    // Either condition is enough. getStat is called with null because only the capability bits it
    // returns matter here. The flag is only ever added, so a caller that passed it in flags keeps
    // it.
    if ((archiveOptions->getFlags() & kOptionNotRegularFile) ||
        !(output->getStat(nullptr) & Qz_STREAM_SEEK)) {
        writerFlags |= QzWriterFlag::Sequential;
    }
}

void CreateArchive::setStat(QzStat const& status) {
    ownStat = status;
}

QzPtr<QzStream> CreateArchive::makeExtractStream(QzArchiveContext* context, QzStat const* status) {
    if (!output) return {};
    output->flush();

    if (FileStream* file = asFileStream(output.get())) {
        // Taken before the close, since the status record and the reopening both need the path
        // afterwards.
        QzString const path(file->getName().c_str());
        bool const fromDescriptor = (file->getFlags() & Qz_FILE_NO_SEEK) != 0;
        // The writer keeps its reference to the closed stream.
        output->close();
        if (fromDescriptor || path.isEmpty()) return {};
        // The caller's record wins over the writer's own, but only with a mask other than 0. If
        // both masks are 0, the file's status is left as it is.
        QzStat const* record = nullptr;
        if (status && status->getUsageMask() != 0) {
            record = status;
        } else if (ownStat.getUsageMask() != 0) {
            record = &ownStat;
        }
        // Applied after the close and before the NoReopen test, so a file that is not reopened
        // still receives its status.
        if (record) fileSystem().setFileStat(path.c_str(), *record, QZ_FS_EXACT_MODE);
        if (writerFlags & QzWriterFlag::NoReopen) return {};
        unsigned int const share =
            (archiveOptions && (archiveOptions->getFlags() & kOptionNoShare)) ? 0 : 1;
        return FileStream::create(path.c_str(), Qz_FILE_READ, share, Qz_FILE_OPEN_EXISTING, nullptr,
                                  nullptr, 0);
    }

    if (QzVolumeSet* written = asVolumeSet(output.get())) {
        // The name is taken before the set is closed, because the factory needs it to find the
        // volumes again.
        QzString const name(written->getStreamName());
        written->close();
        written->releaseContext();
        if (writerFlags & QzWriterFlag::NoReopen) return {};
        FormatRow* const row = qzFindFormat(getArchiveType());
        // A format without a row, or whose row has no volume factory, cannot be reopened; the
        // result is then empty although the set is already closed.
        QzVolumeCreate const factory = row ? row->volumes.load() : nullptr;
        if (!factory) return {};
        // The self-extractor and spanning bits stay; the write bit goes.
        uint16_t const mode =
            written->getFlags() & (QzVolumeMode::SfxEngine | QzVolumeMode::Spanned);
        QzPtr<QzStream> reading = factory(context, name.c_str(), nullptr, ~uint64_t{0}, mode,
                                          nullptr, archiveOptions.get());
        if (!reading) return {};
        if (auto* set = qzQuery<MultiStream>(reading)) {
            // The reader starts in the last segment, where the directory is.
            uint32_t const count = written->getSegmentCount();
            // The new set is told the count and names of the segments just written. With a count
            // of 3 it receives names 0 to 2 and opens segment 2.
            set->setSegmentCount(count);
            for (uint32_t i = 0; i < count; ++i)
                set->setSegmentName(i, written->getSegmentName(i));
            // With a count of 0 the subtraction would wrap round to the largest 32-bit number.
            if (count > 0) set->openSegment(count - 1);
        }
        return reading;
    }

    output->close();
    return {};
}

unsigned int CreateArchive::deleteArchive() {
    if (!output) return 0;
    if (QzVolumeSet* written = asVolumeSet(output.get())) {
        written->releaseContext();
        return written->deleteFiles();
    }
    if (FileStream* file = asFileStream(output.get())) {
        QzString const path(file->getName().c_str());
        output->close();
        // Dropping the reference makes a second call return 0 at the first test, and
        // makeExtractStream then returns an empty pointer.
        output = nullptr;
        if (path.isEmpty()) return 0;
        // Only a file the writer made is removed: a FIFO, device or socket
        // named as the target (a tape drive, a pipe to another program)
        // stays where it is.
        QzStat found;
        // All three tests must hold to keep the path. If the status cannot be read or carries no
        // attributes, the deletion is still tried.
        if (fileSystem().getFileStat(found, path.c_str(), nullptr) &&
            (found.getUsageMask() & QzStatMask::Attributes) &&
            qzIsSpecialFile(found.getAttributes()))
            return 0;
        return fileSystem().deleteFile(path.c_str()) ? 0 : 5;
    }
    // A caller's stream or an outer writer's item: not ours to remove.
    return 0;
}

Qz_EOL CreateArchive::getTranslateMode(QzItemOptions* options) {
    QzItemOptions* const used = options ? options : itemOptions.get();
    if (!used) throw QzException(QzErr::MissingObject);
    // Binary content overrides whatever line-end style the options carry.
    if (used->getContentType() == Qz_CONTENT_BINARY) return Qz_EOL_NONE;
    return used->getEOLMode();
}

QzPtr<QzStream> CreateArchive::getTranslateStream(QzArchiveContext*, QzStream* stream,
                                                  QzItemOptions* options) {
    QzItemOptions* const used = options ? options : itemOptions.get();
    if (!used) throw QzException(QzErr::MissingObject);
    Qz_EOL const eol = used->getEOLMode();
    Qz_CONTENT_TYPE const content = used->getContentType();
    if (content != Qz_CONTENT_BINARY && eol != Qz_EOL_NONE) {
        // Content declared as text is translated without sampling, so flags is 0; any other
        // non-binary content is sampled first.
        return EOLTranslationStream::create(stream, eol,
                                            content == Qz_CONTENT_TEXT ? 0 : kDetectTextSample);
    }
    return QzPtr<QzStream>(stream);
}
