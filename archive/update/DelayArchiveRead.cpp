// The reading side of the delayed-update archive: the delay flags as the
// tree now stands, the data of entries, the walk over all entries, the
// extraction drivers and the extraction locks.
//
// An entry of the tree is pending when it answers class 133 (a new entry,
// or one of the source converted when it changed); its data come from its
// data link. Every other entry is the source reader's own item object, and
// its data operations go to the source unchanged.
#include "archive/ArchiveContext.h"
#include "archive/FormatRegistry.h"
#include "archive/datalink/QzDataLink.h"
#include "archive/extract/CheckedItemStream.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/extract/ExtractFile.h"
#include "archive/extract/ExtractFileSet.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/update/DataLinkFile.h"
#include "archive/update/DelayArchive.h"
#include "archive/update/DelayArchiveItem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/HashStream.h"
#include "foundation/streams/ProgressStream.h"

namespace {

constexpr uint64_t kWholeStream = ~uint64_t{0};
constexpr unsigned short kHashCrc32 = 1;

// Files walked by extractArchive: neither unchanged (the source walks them)
// nor deleted.
constexpr unsigned int kWalkExclude = QzItemFlag::StateDefault | QzItemFlag::StateDeleted;
// Live entries: no deleted ones, no virtual folders.
constexpr unsigned int kLiveExclude = QzItemFlag::StateDeleted | QzItemFlag::VirtualFolder;
// A begin answer that skips an entry without further calls.
constexpr unsigned int kSkipEntry = 1;

bool isPending(QzArchiveItem* item) {
    return item->getInterface(DelayArchiveItem::kIid) != nullptr;
}

QzDataLink* dataLinkOf(QzArchiveItem* item) {
    return qzQuery<QzDataLink>(item);
}

// The source's part of extractArchive, seen through the edited tree.
struct SourceWalk {
    QzObject* tree;  // what the tree's folders name as their root
    QzExtractCallback callback;
    void* data;
};

// Whether an entry the source walks stands unchanged in the edited tree: it
// is held by a folder of the tree (a replaced entry left it, a renamed one
// moved within it) and not deleted. For a folder the real entry is judged; a
// virtual folder of the source names no entry and passes.
bool standsInTree(QzArchiveItem* item, QzObject* tree) {
    QzArchiveItem* entry = item;
    if (auto* folderEntry = qzQuery<ArchiveFolderItem>(item)) {
        entry = folderEntry->getRealItem();
        if (!entry) return true;
    }
    if (entry->getFlags() & QzItemFlag::StateDeleted) return false;
    QzArchiveFolder* parent = entry->getParentFolder();
    auto* folder = qzQuery<ArchiveFolder>(parent);
    return folder && folder->getRoot() == tree;
}

unsigned int sourceWalkCallback(QzArchiveContext* context, QzArchiveItem* item, unsigned int phase,
                                QzPtr<QzStream>& stream, unsigned int value, void* data) {
    auto* walk = static_cast<SourceWalk*>(data);
    if (phase == QzExtractPhase::Begin && !standsInTree(item, walk->tree)) return kSkipEntry;
    return walk->callback(context, item, phase, stream, value, walk->data);
}

ArchiveContext& requireArchiveContext(QzArchiveContext* context) {
    ArchiveContext* const concrete = ArchiveContext::from(context);
    if (!concrete) throw QzException(QzErr::InvalidArgument);
    return *concrete;
}

}  // namespace

QzExtractArchive* DelayArchive::asReader() noexcept {
    return static_cast<QzExtractArchive*>(static_cast<QzDelayArchive*>(this));
}

QzExtractArchive& DelayArchive::requireSource() {
    if (!m_source) throw QzException(QzErr::MissingObject);
    return *m_source.get();
}

// ---- delay flags ----------------------------------------------------------------

unsigned int DelayArchive::getDelayFlags(bool recompute) {
    if (!recompute) return m_currentDelayFlags;

    m_currentDelayFlags = m_delayFlags;
    if (m_model.root().isDirty()) m_currentDelayFlags |= QzDelayFlag::Modified;

    // Only whether there are none, one, or more matters.
    unsigned int live = 0;
    if (QzPtr<QzIterator> all =
            m_model.root().itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, kLiveExclude)) {
        while (live < 2 && all->next())
            ++live;
    }

    // By the format of the type's low byte: one that is written, holding its
    // one stream, or at least one entry unless its updates edit in place.
    uint32_t const flags = qzFormatFlags(qzInnerType(m_archiveType));
    bool keep;
    if (!(flags & QzFormatFlag::Writes))
        keep = false;
    else if (flags & QzFormatFlag::OneStream)
        keep = live == 1;
    else if (flags & QzFormatFlag::EditsInPlace)
        keep = true;
    else
        keep = live >= 1;
    // Only ever cleared here: what the load cleared stays cleared.
    if (!keep) m_currentDelayFlags &= ~QzDelayFlag::UpdateInPlace;
    return m_currentDelayFlags;
}

// ---- the data of entries -------------------------------------------------------

QzPtr<QzStream> DelayArchive::extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                            unsigned int flags) {
    if (!item) {
        // Flags 1 alone with no entry has a meaning of the reader's own.
        if (flags == QzExtractFlag::Stored && m_source)
            return m_source.get()->extractStream(context, nullptr, flags);
        throw QzException(QzErr::InvalidArgument);
    }
    if (!isPending(item)) {
        // Checks of a stored entry always report: a context of its own
        // when the caller has none.
        QzPtr<ArchiveContext> temporary;
        if (!context && qzWantsChecks(flags)) {
            temporary = ArchiveContext::create(m_session.get());
            context = temporary.get();
        }
        return requireSource().extractStream(context, item, flags);
    }
    if (!context) throw QzException(QzErr::InvalidArgument);
    QzDataLink* const link = dataLinkOf(item);
    if (!link) return {};
    // A file is read only while it is still the file the add found. A
    // pending entry has nothing stored to check its data against.
    auto* const file = qzQuery<DataLinkFile>(link);
    auto* const pending = qzQuery<DelayArchiveItem>(item);
    QzPtr<QzStream> const data =
        file && pending
            ? file->openFound(pending->getItemStat(), pending->getDelayOptions().getOptionFlags())
            : link->getStream(context, flags);
    return qzWithChecks(flags, data, [] { return qzCopyChecks(); });
}

uint64_t DelayArchive::extractToStream(QzArchiveContext* context, QzArchiveItem* item,
                                       QzStream* target, unsigned int flags) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    if (!isPending(item)) return requireSource().extractToStream(context, item, target, flags);

    QzPtr<QzStream> source = extractStream(context, item, flags);
    if (!source) throw QzException(QzErr::MissingObject);
    QzStream* destination = target;
    QzPtr<ProgressStream> progress;
    if (context && (flags & QzExtractFlag::Progress)) {
        QzString name;
        item->getFullName(name, nullptr, true);
        auto* itemStream = qzQuery<ExtractArchiveItemStream>(source);
        if (itemStream && itemStream->getProgressStream()) {
            // The reader counts what it reads; it reports under our name.
            itemStream->getProgressStream()->setName(name);
        } else {
            progress = ProgressStream::create(context, item->getArchive());
            uint64_t const total =
                (flags & QzExtractFlag::Stored) ? item->getCompressSize() : item->getSize();
            progress->reset(target, item, Qz_PROGRESS_EXTRACT, total, name);
            destination = progress.get();
        }
    }

    uint64_t written = 0;
    source->copyTo(destination, kWholeStream, nullptr, &written);
    // The end notice goes out now, so that an abort answer to it is seen.
    if (progress) progress->close();
    return written;
}

// The source (when there is one) walks its own entries first, in its own
// order; of those the callback sees only the ones that stand unchanged in
// the edited tree, so that a walk over the whole archive never writes a
// deleted entry or the old data of a replaced one. The pending files follow;
// no folder is offered by this part.
unsigned int DelayArchive::extractArchive(QzArchiveContext* context, QzExtractCallback callback,
                                          void* data, unsigned int flags) {
    if (!callback) throw QzException(QzErr::InvalidArgument);
    unsigned int count = 0;
    if (m_source && (m_source.get()->getArchiveFlags() & QzArchiveFlag::Sequential)) {
        // A source read once, front to back, listed nothing into the tree:
        // its entries become known only as the walk reads them.
        count = m_source.get()->extractArchive(context, callback, data, flags);
    } else if (m_source) {
        SourceWalk walk{m_model.root().getRoot(), callback, data};
        count = m_source.get()->extractArchive(context, sourceWalkCallback, &walk, flags);
    }

    QzPtr<QzIterator> files =
        m_model.root().itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE, kWalkExclude);
    if (!files) return count;
    QzPtr<QzStream> stream;
    while (QzArchiveItem* item = files->next()) {
        stream = QzPtr<QzStream>();
        unsigned int const begin = callback(context, item, QzExtractPhase::Begin, stream, 0, data);
        if (begin == QzExtractAnswer::Abort) throw QzException(QzErr::Aborted);
        if (begin == QzExtractAnswer::Stop) break;
        if (begin != QzExtractAnswer::Continue) continue;

        unsigned int const answer =
            callback(context, item, QzExtractPhase::Extract, stream, 0, data);
        if (answer == QzExtractAnswer::Abort) throw QzException(QzErr::Aborted);
        unsigned int end;
        if (answer == QzExtractAnswer::Continue) {
            try {
                if (stream) extractToStream(context, item, stream.get(), flags);
                ++count;
                end = callback(context, item, QzExtractPhase::End, stream, 0, data);
            } catch (QzException const& failure) {
                if (failure.code == QzErr::Aborted) throw;
                end = callback(context, item, QzExtractPhase::End, stream, failure.code, data);
            }
        } else {
            end = callback(context, item, QzExtractPhase::End, stream, answer, data);
        }
        if (end == QzExtractAnswer::Abort) throw QzException(QzErr::Aborted);
        if (end == QzExtractAnswer::Stop) break;
    }
    return count;
}

// ---- extraction to disk ---------------------------------------------------------
// The drivers read the entries back through this archive, so pending entries
// come from their data links and unchanged ones from the source.

unsigned int DelayArchive::extractFile(QzArchiveContext* context, QzArchiveItem* item,
                                       wchar_t const* target, QzArchiveFolder* folder,
                                       QzItemOptions* options, QzItemFilter* filter,
                                       unsigned int flags) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    ExtractFile driver(context, asReader(), options);
    return driver.extractItem(item, target, folder, filter, flags);
}

unsigned int DelayArchive::extractFilePattern(QzArchiveContext* context, wchar_t const* pattern,
                                              wchar_t const* target, QzArchiveFolder* folder,
                                              QzItemOptions* options, QzItemFilter* filter,
                                              unsigned int flags) {
    ExtractFileSet driver(context, asReader(), options);
    return driver.extractPattern(pattern, target, folder, filter, flags);
}

unsigned int DelayArchive::extractFileSet(QzArchiveContext* context, QzArchiveItemSet* set,
                                          wchar_t const* target, QzArchiveFolder* folder,
                                          QzItemOptions* options, QzItemFilter* filter,
                                          unsigned int flags, unsigned int itemFlags,
                                          unsigned int exclude, unsigned int recursive) {
    ExtractFileSet driver(context, asReader(), options);
    return driver.extractItemSet(set, target, folder, filter, flags, itemFlags, exclude, recursive);
}

// ---- extraction locks -------------------------------------------------------------
// Kinds 0 and 1 belong to the source, counted here only while there is none;
// kind 2 is this archive's own exclusive flag: while it is set no lock of
// any kind is granted. The source's lock mutex (and, for kind 1, the
// context's) is taken inside m_lockCs, never the other way round.

bool DelayArchive::lock(QzArchiveContext* context, Qz_EXTRACT_LT kind) {
    requireArchiveContext(context);
    QzCriticalSection guard(m_lockCs);
    if (m_exclusiveLock) return false;
    switch (kind) {
        case Qz_EXTRACT_LT_USE:
        case Qz_EXTRACT_LT_STREAM:
            if (m_source) return m_source.get()->lock(context, kind);
            ++(kind == Qz_EXTRACT_LT_USE ? m_lockCount0 : m_lockCount1);
            return true;
        case Qz_EXTRACT_LT_EXCLUSIVE:
            m_exclusiveLock = 1;
            return true;
        default:
            return true;
    }
}

bool DelayArchive::unlock(QzArchiveContext* context, Qz_EXTRACT_LT kind) {
    requireArchiveContext(context);
    QzCriticalSection guard(m_lockCs);
    switch (kind) {
        case Qz_EXTRACT_LT_USE:
        case Qz_EXTRACT_LT_STREAM: {
            if (m_source) return m_source.get()->unlock(context, kind);
            uint32_t& held = kind == Qz_EXTRACT_LT_USE ? m_lockCount0 : m_lockCount1;
            if (held == 0) return false;
            --held;
            return true;
        }
        case Qz_EXTRACT_LT_EXCLUSIVE:
            if (m_exclusiveLock == 0) return false;
            --m_exclusiveLock;
            return true;
        default:
            return true;
    }
}

unsigned int DelayArchive::queryLockCount(Qz_EXTRACT_LT kind) {
    QzCriticalSection guard(m_lockCs);
    switch (kind) {
        case Qz_EXTRACT_LT_USE:
            return m_source ? m_source.get()->queryLockCount(kind) : m_lockCount0;
        case Qz_EXTRACT_LT_STREAM:
            return m_source ? m_source.get()->queryLockCount(kind) : m_lockCount1;
        case Qz_EXTRACT_LT_EXCLUSIVE:
            return m_exclusiveLock;
        default:
            return 0;
    }
}
