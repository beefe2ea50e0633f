/*
 * Presents an archive under edit as one folder tree, held in m_model and filled from the source
 * archive by load, or left empty for a new archive. Queries about entries go to that tree, while
 * archive-wide values such as the segment count or the status come from the source when there is
 * one. create constructs, loads and then sets the options, in that order. The model is given plain
 * pointers to the source and the item options, so attachModel must run after either of them
 * changes. validateOptions and getTargetArchiveStat work out the options and file status for the
 * archive to be written.
 */
#include "archive/update/DelayArchive.h"

#include <algorithm>
#include <new>

#include "archive/FormatRegistry.h"
#include "archive/datalink/QzDataLink.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/options/ArchiveOptions.h"
#include "archive/update/ArchiveReplace.h"
#include "archive/update/DataLinkArchive.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// Archive flag that load adds for a new archive whose format holds a single stream.
constexpr unsigned int kNoFolders = 0x20;
// Archive flag under which validateOptions limits the thread count.
constexpr unsigned int kMultiThreaded = 0x100;
// A ZIP set spanned over removable disks: one file per disk, not rewritten
// in place.
constexpr unsigned int kSpannedSet = 0x80;

constexpr uint32_t kNewFileAttributes = 0x1B60000;  // mode 0666, no DOS bits
// Execute permission for owner, group and others, added when the target carries a self-extractor.
constexpr uint32_t kExecuteBits = 0111;

// The maker the open entry points call.
QzPtr<QzDelayArchive> makeDelayArchive(QzSession* session, Qz_ARCHIVE_TYPE type,
                                       QzExtractArchive* source, QzArchiveOptions* options) {
    QzPtr<DelayArchive> const made = DelayArchive::create(session, type, source, options);
    // The returned pointer takes its own reference before made gives up its one, so the object
    // survives the change of pointer type.
    return QzPtr<QzDelayArchive>(made.get());
}

}  // namespace

void qzRegisterDelayArchiveCreate() {
    qzSetDelayArchiveCreate(&makeDelayArchive);
}

QzPtr<DelayArchive> DelayArchive::create(QzSession* session, Qz_ARCHIVE_TYPE type,
                                         QzExtractArchive* source, QzArchiveOptions* options) {
    QzPtr<DelayArchive> made = qzMake<DelayArchive>(session, type, source);
    made->load(source);
    // Must follow load, which installs the source's options. This call replaces them with the
    // caller's or, when options is null, with fresh ones for the archive type that load settled.
    made->setOptions(options);
    return made;
}

// Sets provisional values so that the model can be attached at once; load works out the flags
// again. Without a source the archive flags start at 1, as they do in load.
DelayArchive::DelayArchive(QzSession* session, Qz_ARCHIVE_TYPE type, QzExtractArchive* source)
    : m_model(static_cast<QzArchiveFolder*>(this), this),
      m_source(source),
      m_archiveType(type),
      m_session(session) {
    m_archiveFlags = source ? source->getArchiveFlags() : 1;
    m_delayFlags = 0;
    m_currentDelayFlags = 0;
    m_completeTotal = 0;
    m_completeDone = 0;
    m_lockCount0 = 0;
    m_lockCount1 = 0;
    m_exclusiveLock = 0;
    applyCaseRule();
    attachModel();
}

DelayArchive::~DelayArchive() {
    clear();
}

// Passes the case flag on to the model's name comparison. It has to run again whenever
// m_archiveFlags changes, or lookups would follow the old rule.
void DelayArchive::applyCaseRule() {
    m_model.setCaseSensitive((m_archiveFlags & QZ_ARCHIVE_CASE_SENSITIVE) != 0);
}

// Gives the model its view of the source, the type and the default item options. These are plain
// pointers that keep nothing alive, so releasing or replacing one of those objects calls for a new
// attach.
void DelayArchive::attachModel() noexcept {
    m_model.attach(DelayEditOrigin{.source = m_source.get(),
                                   .sourceDirectory = m_sourceCentralEnd,
                                   .type = m_archiveType,
                                   .defaults = m_itemOptions.get()});
}

// Answers in three steps: the interfaces this object stands in for, then the folder class and the
// session, then the source. The order matters because the source is an archive too and could
// answer for the same numbers with its own, unedited tree.
void* DelayArchive::getInterface(unsigned int id) {
    // One face answers for the reader and writer interfaces it stands in for.
    if (void* own = qzAnswer<
            QzPart<QzDelayArchive, QzIid::ArchiveFolder, QzIid::ArchiveRootFolder,
                   QzIid::ArchiveFace18, QzIid::ExtractArchive, QzIid::ExtractArchiveFile, kIid>>(
            this, id))
        return own;
    switch (id) {
        case QzIid::ArchiveFolderClass:
            // The concrete folder is the model's root, a separate object from this one.
            return &m_model.root();
        case QzIid::Session:
            // Without a session of its own the request goes on to the source below.
            if (m_session) return m_session.get();
            break;
        default:
            break;
    }
    return m_source ? m_source.get()->getInterface(id) : nullptr;
}

// ---- loading ----------------------------------------------------------------

void DelayArchive::clear() {
    // The entries go before the source, since they may refer to items that belong to it.
    m_model.root().removeAll();
    m_source = nullptr;
    // Run right after the release, so that the model does not keep a pointer to the archive just
    // let go.
    attachModel();
    m_comment.truncate(0);
    // Releasing the source may release entries that hold further ones.
    m_model.root().removeAll();
}

// Replaces the whole state with that of source, or with an empty new archive when source is null.
// The caller must hold its own reference to source: when create calls this, m_source already
// points to the same archive, and that reference is dropped before source is read.
void DelayArchive::load(QzExtractArchive* source) {
    // However the load ends, the edit model sees what it left.
    struct Reattach {
        DelayArchive& archive;
        // Runs on return and on an exception alike, because the source and item options may have
        // changed by then.
        ~Reattach() { archive.attachModel(); }
    } reattach{*this};
    m_model.root().removeAll();
    m_source = nullptr;
    m_comment.truncate(0);

    m_archiveFlags = 1;
    // Starts with all three abilities; the checks below only take UpdateInPlace away, so their
    // order does not matter.
    m_delayFlags = QzDelayFlag::Editable | QzDelayFlag::UpdateInPlace | QzDelayFlag::Savable;
    m_centralEncrypted = false;
    m_sourceCentralEnd = nullptr;
    if (source) {
        // A plain pointer into the source, valid only while m_source holds it; it is null when the
        // source has no such interface.
        m_sourceCentralEnd = qzQuery<QzCentralDirMethod>(source);
        if (m_sourceCentralEnd && m_sourceCentralEnd->getEncryptMethod(nullptr, nullptr) != 0)
            m_centralEncrypted = true;
    }
    m_source = source;
    m_archivePath.truncate(0);
    m_archiveFullPath.truncate(0);

    if (!source) {
        // With no existing archive there is nothing to update in place.
        m_delayFlags &= ~QzDelayFlag::UpdateInPlace;
        m_itemOptions = qzCreateItemOptions(m_archiveType);
        // A new archive of a one-stream format holds no folders.
        if (qzFormatFlags(m_archiveType) & QzFormatFlag::OneStream) m_archiveFlags |= kNoFolders;
        applyCaseRule();
    } else {
        m_archiveFlags = source->getArchiveFlags();
        // The source's own type replaces the one given to the constructor. It must be set before
        // setOptions, which uses it to make fresh options when the source has none.
        m_archiveType = source->getArchiveType();
        m_comment = source->getComment();
        setOptions(source->getArchiveOptions());
        m_itemOptions = source->getItemOptions();
        // Comes before copyTree so that the entries are added under the source's case rule.
        applyCaseRule();
        copyTree(source, &m_model.root());

        QzStat status;
        status.setUsageMask(0xFFFF);
        source->getStat(&status);
        m_archivePath = status.getName();
        // A source that reports no name leaves both paths empty and needs no file system.
        if (!m_archivePath.isEmpty()) {
            if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
            g_pFileSystem->getFullPathNoResolveLinks(m_archiveFullPath, m_archivePath.c_str());
        }
        // A split set is rewritten as a split set; spanned disks are not.
        if (source->getSegmentCount() > 1 && (m_archiveFlags & kSpannedSet))
            m_delayFlags &= ~QzDelayFlag::UpdateInPlace;
    }

    // A format without a writer (by the type's low byte) is not updated.
    if (!(qzFormatFlags(qzInnerType(m_archiveType)) & QzFormatFlag::Writes))
        m_delayFlags &= ~QzDelayFlag::UpdateInPlace;
    // Copied last, once every restriction has been applied; a load that throws earlier leaves the
    // current flags as they were.
    m_currentDelayFlags = m_delayFlags;
}

void DelayArchive::copyTree(QzArchiveFolder* source, ArchiveFolder* target) {
    m_model.copyTree(source, target);
}

QzArchiveItem* DelayArchive::convertItem(QzArchiveItem* item, QzPtr<DelayArchiveItem>& converted) {
    return m_model.convert(item, converted);
}

// ---- options ----------------------------------------------------------------

void DelayArchive::setOptions(QzArchiveOptions* options) {
    // The given object is held, not copied. Null does not clear the options but makes default
    // ones, so m_archiveOptions is set after each call.
    if (options) {
        m_archiveOptions = options;
    } else {
        QzPtr<ArchiveOptions> fresh = ArchiveOptions::create(m_archiveType);
        m_archiveOptions = static_cast<QzArchiveOptions*>(fresh.get());
    }
}

// Returns the options to write with, their thread limit capped at the processor count if the
// archive flags ask for it. Given options are copied first, so the cap does not reach the caller's
// object. Null selects the stored object itself, and a lower limit then stays in it.
QzPtr<QzArchiveOptions> DelayArchive::validateOptions(QzArchiveOptions* options) {
    QzPtr<QzArchiveOptions> result;
    if (options) {
        QzPtr<ArchiveOptions> copy = ArchiveOptions::create(options);
        result = static_cast<QzArchiveOptions*>(copy.get());
    } else {
        result = m_archiveOptions;
    }
    if ((m_archiveFlags & kMultiThreaded) && result) {
        // On 8 processors a limit of 16 becomes 8 and a limit of 4 stays. Options without this
        // interface have no limit to cap and pass unchanged.
        if (auto* threads = qzQuery<QzArchiveOptions3>(result.get()))
            threads->setThreadLimit(std::min(threads->getThreadLimit(), processorCount()));
    }
    return result;
}

unsigned int DelayArchive::processorCount() noexcept {
    return static_cast<unsigned int>(qzGetCPUCount());
}

// Builds the status for the new archive file in two parts: the attributes from stat or the
// defaults, then the dates from the options' date rule alone.
QzStat DelayArchive::getTargetArchiveStat(QzStat const* stat, QzArchiveOptions* options) {
    if (!options) throw QzException(QzErr::InvalidArgument);
    QzStat result;
    // Starts with no field valid, so only what is set below counts.
    result.setUsageMask(0);
    if (stat)
        result.copy(*stat);
    else
        result.setAttributes(kNewFileAttributes);

    uint32_t const attributes = result.getAttributes();
    // The Unix mode is the upper half of the attributes; the lower half is put back unchanged
    // further down.
    uint32_t mode = attributes >> 16;
    if (options->getSfxEngine()) mode |= kExecuteBits;
    // The creation mask applies only to the default mode, not to one the caller supplied, and
    // after the execute bits so that it can remove those too. With mask 022 the default 0666
    // becomes 0644, or 0755 with a self-extractor.
    if (!stat) mode &= ~static_cast<uint32_t>(FileSystem::creationMask());
    result.setAttributes((mode << 16) | (attributes & 0xFFFF));
    // Drops dates copied from stat, which would otherwise show through when the rule below sets
    // none.
    result.setUsageMask(static_cast<uint16_t>(result.getUsageMask() & ~QzStatMask::Dates));

    static constexpr Qz_DATE_TYPE kDates[] = {Qz_DATE_ACCESS, Qz_DATE_CREATE, Qz_DATE_MODIFY};
    switch (options->getArchiveDate()) {
        case Qz_ARCHIVE_DATE_ORIGINAL:
            if (m_source) {
                QzStat original;
                // Requests all fields; the mask that comes back tells which dates the source
                // really has.
                original.setUsageMask(0xFFFF);
                m_source.get()->getStat(&original);
                for (Qz_DATE_TYPE type : kDates) {
                    QzDate date;
                    original.getDate(date, type);
                    uint16_t const bit = type == Qz_DATE_ACCESS   ? QzStatMask::AccessDate
                                         : type == Qz_DATE_CREATE ? QzStatMask::CreateDate
                                                                  : QzStatMask::ModifyDate;
                    // A date the source does not report stays unset in the result.
                    if (original.getUsageMask() & bit) result.setDate(date, type);
                }
            }
            break;
        case Qz_ARCHIVE_DATE_NEWEST:
        case Qz_ARCHIVE_DATE_OLDEST: {
            bool const newest = options->getArchiveDate() == Qz_ARCHIVE_DATE_NEWEST;
            // Walks the files of the edited tree at every depth, so added entries count and
            // removed ones do not. Folders are left out.
            QzPtr<QzIterator> files =
                m_model.root().itemIterator(QzItemKind::Files, true, Qz_ITEM_SORT_NONE, 0);
            if (!files) throw QzException(QzErr::MissingObject);
            bool found = false;
            QzDate chosen;
            while (QzArchiveItem* item = files->next()) {
                QzDate const date = item->getDate(Qz_DATE_MODIFY);
                // An entry without a date would distort the comparison, above all for the oldest.
                if (!date.isSet()) continue;
                // The first dated file is always taken, because chosen has no value to compare
                // with yet. For files of March, January and May, newest ends with May and oldest
                // with January; equal dates keep the earlier find.
                if (!found || (newest ? date > chosen : date < chosen)) chosen = date;
                found = true;
            }
            // If no file has a date, the result carries none, as under the current-date rule.
            if (found)
                for (Qz_DATE_TYPE type : kDates)
                    result.setDate(chosen, type);
            break;
        }
        default:
            // The current date: the file gets the time of writing.
            break;
    }
    return result;
}

// ---- the tree and the archive-wide values ---------------------------------------

QzPtr<QzIterator> DelayArchive::itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                             unsigned int exclude) {
    // This and the next three queries read the model's root, so they show the tree as edited, not
    // the source's.
    return m_model.root().itemIterator(kinds, recursive, sort, exclude);
}

unsigned int DelayArchive::itemCount(unsigned int kinds, bool recursive) {
    return m_model.root().itemCount(kinds, recursive);
}

QzArchiveItem* DelayArchive::getItem(unsigned int index, unsigned int kinds) {
    return m_model.root().getItem(index, kinds);
}

QzArchiveItem* DelayArchive::findItem(wchar_t const* path, unsigned int kinds) {
    return m_model.root().findItem(path, kinds);
}

wchar_t const* DelayArchive::getComment() {
    // The text held here goes first, and an empty one falls back to the source's. The pointer
    // refers to storage of this object or of the source, so it should not be kept across a change
    // of either.
    if (!m_comment.isEmpty()) return m_comment.c_str();
    if (m_source) return m_source.get()->getComment();
    return m_comment.c_str();
}

uint64_t DelayArchive::getSize() {
    uint64_t total = 0;
    QzPtr<QzIterator> all =
        m_model.root().itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    if (!all) return 0;
    // Entries that do not answer as archive items are skipped and add nothing to the total.
    while (QzArchiveItem* next = all->next())
        if (auto* item = qzQuery<QzArchiveItem>(next)) total += item->getSize();
    return total;
}

uint64_t DelayArchive::getCompressSize() {
    uint64_t total = 0;
    QzPtr<QzIterator> all =
        m_model.root().itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    if (all)
        while (QzArchiveItem* next = all->next())
            if (auto* item = qzQuery<QzArchiveItem>(next)) total += item->getCompressSize();
    // In a solid archive the entries may report no compressed size of their own. A sum of 0 is
    // then replaced by the source's figure for the whole archive, which does not reflect edits.
    if (total == 0 && (m_archiveFlags & QzArchiveFlag::Solid) && m_source)
        return m_source.get()->getCompressSize();
    return total;
}

unsigned int DelayArchive::getSegmentCount() {
    // A new archive counts as one segment.
    return m_source ? m_source.get()->getSegmentCount() : 1;
}

unsigned int DelayArchive::getStat(QzStat* status) {
    if (m_source) return m_source.get()->getStat(status);
    // Without a source no field is valid; clearing the mask says so, whatever the caller had
    // requested in it.
    if (status) status->setUsageMask(0);
    return 0;
}

QzPtr<QzStream> DelayArchive::getSfxStream() {
    // A new archive has no self-extractor stream to offer, so the pointer is empty and callers
    // must test it.
    return m_source ? m_source.get()->getSfxStream() : QzPtr<QzStream>();
}
