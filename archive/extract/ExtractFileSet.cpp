/*
 * Extracts a set of archive entries, or a whole archive, below a target folder. extractItemSet
 * chooses between two roads: solid and sequential archives are walked once by extractArchive,
 * which calls back with a begin, extract and end phase, while other archives hand their entries
 * one at a time to extractOne. The three phases pass their state through members such as
 * m_targetName, m_temporary, m_targetStream and m_output, so one entry has to be ended before the
 * next one begins. extractPattern selects entries by name and then goes through extractItemSet as
 * well.
 */
#include "archive/extract/ExtractFileSet.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "archive/ArchiveContext.h"
#include "archive/FormatRegistry.h"
#include "archive/extract/ExtractFileTargetInternal.h"
#include "archive/extract/ExtractOutput.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/model/QzArchiveFolderItem.h"
#include "archive/options/ItemFilter.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzErrors.h"
#include "foundation/text/QzWildcard.h"

namespace {

// Answer of the begin phase that passes over an entry without extracting it. It is nonzero because
// 0 means the entry goes ahead.
constexpr unsigned int kSkip = 1;

// Marks a progress phase as belonging to a test run. The begin and end notices of one run have to
// be built from the same flags, or the listener would see a plain phase opened and a test phase
// closed.
Qz_PROGRESS withTest(Qz_PROGRESS phase, unsigned int flags) {
    return static_cast<Qz_PROGRESS>(
        phase |
        ((flags & QzExtractFileFlag::Test) ? static_cast<unsigned int>(Qz_PROGRESS_TEST) : 0u));
}

}  // namespace

ExtractFileSet::ExtractFileSet(QzArchiveContext* context, QzExtractArchive* archive,
                               QzItemOptions* options)
    : ExtractFile(context, archive, options) {}

ExtractFileSet::~ExtractFileSet() {
    clear();
}

void ExtractFileSet::clear() {
    m_pendingItems.clear();
}

// Keeps the list sorted by object address, so that processExtractBegin can find an entry by binary
// search. The address stands for identity, not for archive order. An item added twice is stored
// twice, since the insertion does not look for an equal element.
void ExtractFileSet::addItem(QzArchiveItem* item) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    auto const at = std::lower_bound(
        m_pendingItems.begin(), m_pendingItems.end(), item,
        [](QzPtr<QzArchiveItem> const& a, QzArchiveItem* b) { return std::less<>()(a.get(), b); });
    m_pendingItems.insert(at, QzPtr<QzArchiveItem>(item));
}

// Advances the running count of entries dealt with and sends it with the total. Skipped and failed
// entries come through here too, so the count moves towards m_totalCount even when nothing is
// written. Without a context there is no count and the answer is 0.
unsigned int ExtractFileSet::reportItem(QzArchiveItem* item, wchar_t const* name,
                                        unsigned int flags) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    if (!m_context) return 0;
    ++m_reportedCount;
    return m_context->notifyProgress(m_archive.get(), item,
                                     withTest(Qz_PROGRESS_EXTRACT_ARCHIVE, flags), name,
                                     m_reportedCount, m_totalCount);
}

// Prepares the state shared by both roads, runs one of them and then applies the folder statuses
// gathered on the way. A null set means the whole archive, and a null target becomes an empty
// path. Returns the count from the chosen road.
unsigned int ExtractFileSet::extractItemSet(QzArchiveItemSet* set, wchar_t const* target,
                                            QzArchiveFolder* folder, QzItemFilter* filter,
                                            unsigned int flags, unsigned int itemFlags,
                                            unsigned int exclude, unsigned int recursive) {
    clear();
    m_targetPath = QzString(target ? target : L"");
    m_baseFolder = folder;
    m_filter = QzPtr<QzItemFilter>(filter);
    // Has to come before the flags are stored, because the code further down reads m_extractFlags
    // and not this parameter.
    if (flags & QzExtractFileFlag::Test) flags |= QzExtractFileFlag::NoFolderQuestion;
    m_extractFlags = flags;
    if (!m_archive) throw QzException(QzErr::MissingObject);
    // One run: the root, the deferred links and folder statuses span it.
    m_base = m_targetPath;
    unsigned int const savedMode = m_folderStatMode;
    // The bit is off just while the entries are being extracted. The saved mode is put back before
    // applyFolderStats runs, and on the failure path too, so that a later run starts with the same
    // mode.
    m_folderStatMode &= ~ApplyAtEnd;
    ++m_depth;
    unsigned int count = 0;
    try {
        unsigned int const archiveFlags = m_archive->getArchiveFlags();
        // Either flag is enough for the single walk. There the archive decides the order of the
        // entries, and a given set merely selects which of them are taken.
        if (archiveFlags & (QzArchiveFlag::Solid | QzArchiveFlag::Sequential)) {
            count = extractSolidSet(set, itemFlags, exclude, recursive);
        } else {
            count = extractNormalSet(set, itemFlags, exclude, recursive);
        }
    } catch (...) {
        --m_depth;
        m_folderStatMode = savedMode;
        // Links deferred by a failed run are dropped, so that the next run on this object does not
        // create them. applyFolderStats is not reached in this case.
        m_pendingLinks.clear();
        throw;
    }
    --m_depth;
    m_folderStatMode = savedMode;
    applyFolderStats();
    return count;
}

// Opens the run for the listener: first the number of entries, then the number of bytes under a
// separate phase that is closed again at once. The answers are checked after all three notices are
// out, so an abort given to the first one still leaves the byte phase closed.
void ExtractFileSet::announce(uint64_t totalBytes) {
    m_reportedCount = 0;
    if (!m_context) return;
    unsigned int answer = m_context->notifyProgressBegin(
        m_archive.get(), nullptr, withTest(Qz_PROGRESS_EXTRACT_ARCHIVE, m_extractFlags),
        m_targetPath.c_str(), m_totalCount);
    unsigned int const a2 = m_context->notifyProgressBegin(
        m_archive.get(), nullptr, Qz_PROGRESS_EXTRACT_SET, nullptr, totalBytes);
    unsigned int const a3 =
        m_context->notifyProgressEnd(m_archive.get(), nullptr, Qz_PROGRESS_EXTRACT_SET, nullptr, 0);
    if (answer == QzErr::Aborted || a2 == QzErr::Aborted || a3 == QzErr::Aborted) {
        throw QzException(QzErr::Aborted);
    }
}

// Closes the phase opened by announce with the final code, 0 meaning success. It can throw Aborted
// itself, and when it is called from a catch block that exception leaves in place of the one being
// handled.
void ExtractFileSet::endRun(unsigned int result) {
    if (!m_context) return;
    if (m_context->notifyProgressEnd(m_archive.get(), nullptr,
                                     withTest(Qz_PROGRESS_EXTRACT_ARCHIVE, m_extractFlags),
                                     m_targetPath.c_str(), result) == QzErr::Aborted) {
        throw QzException(QzErr::Aborted);
    }
}

// Gives the archive's format a chance to report its verdicts. Both roads call this after their
// entries and before endRun(0), while the run is still open for the listener. A type without a
// registered format, or a format without this hook, reports nothing.
void ExtractFileSet::reportSignatures() {
    if (!m_context) return;
    FormatRow const* const row = qzFindFormat(m_archive->getArchiveType());
    if (row && row->format->reportVerdicts) row->format->reportVerdicts(m_archive.get(), m_context);
}

unsigned int ExtractFileSet::extractNormalSet(QzArchiveItemSet* set, unsigned int itemFlags,
                                              unsigned int exclude, unsigned int recursive) {
    // Without recursion the flag is also cleared in m_extractFlags, since those flags go on to
    // extractOne with each entry.
    if (!recursive) {
        m_extractFlags &= ~QzExtractFileFlag::Recurse;
        m_extractFlags |= QzExtractFileFlag::NoFolderQuestion;
    }
    uint64_t totalBytes = 0;
    if (set) {
        Qz_ARCHIVE_ITEM_SET_SUM sum{};
        // The last argument is the depth: all bits set for a recursive sum, 0 for the set's own
        // level.
        set->getSummary(&sum, itemFlags, exclude, recursive ? ~0u : 0u);
        m_totalCount = sum.fileCount + sum.folderCount;
        totalBytes = sum.totalSize;
    } else {
        m_totalCount = m_archive->itemCount(QzItemKind::All, recursive != 0);
        if (recursive) {
            totalBytes = m_archive->getSize();
        } else {
            QzPtr<QzIterator> it = m_archive->itemIterator(itemFlags | QzItemKind::All, false,
                                                           Qz_ITEM_SORT_NONE, exclude);
            while (QzArchiveItem* item = it ? it->next() : nullptr)
                totalBytes += item->getSize();
        }
    }
    // Returns before announce, so an empty selection gives the listener neither a begin nor an end
    // notice.
    if (m_totalCount == 0) return 0;

    unsigned int count = 0;
    try {
        announce(totalBytes);
        QzItemCollection* const from = set ? static_cast<QzItemCollection*>(set)
                                           : static_cast<QzItemCollection*>(m_archive.get());
        QzPtr<QzIterator> it;
        if (m_archive->getArchiveFlags() & 0x2) {
            // Here the iterator itself descends into folders and yields the entries by position.
            // Recurse is taken out of the flags passed to extractOne, so that a folder's contents
            // are not asked for a second time.
            m_extractFlags &= ~QzExtractFileFlag::Recurse;
            it = from->itemIterator(itemFlags | QzItemKind::All, recursive != 0,
                                    Qz_ITEM_SORT_POSITION, exclude);
        } else {
            it = from->itemIterator(itemFlags | QzItemKind::All, false, Qz_ITEM_SORT_NONE, exclude);
        }
        if (!it) throw QzException(QzErr::MissingObject);
        while (QzArchiveItem* item = it->next()) {
            count += extractOne(item, m_targetPath.c_str(), m_baseFolder, m_filter.get(),
                                m_extractFlags);
        }
        reportSignatures();
    } catch (QzException const& e) {
        endRun(e.code);
        throw;
    } catch (...) {
        // An exception of another type ends the run with the Unexpected code but is not passed on.
        // The caller gets the number of entries extracted up to that point.
        endRun(QzExtractResult::Unexpected);
        return count;
    }
    endRun(0);
    return count;
}

// Collects the chosen entries for the walk. A folder entry may stand in for a real archive item,
// and that real item is stored instead, because processExtractBegin compares addresses with the
// items the walk hands out.
unsigned int ExtractFileSet::addItemCallback(QzArchiveContext*, QzArchiveItem* item, void* data) {
    auto* self = static_cast<ExtractFileSet*>(data);
    QzArchiveItem* add = item;
    if (item->getFlags() & QzItemFlag::Folder) {
        auto* folderItem = qzQuery<ArchiveFolderItem>(item);
        if (folderItem && folderItem->getRealItem()) add = folderItem->getRealItem();
    }
    self->addItem(add);
    return 0;
}

// Extracts in one pass over the archive. With a set, the chosen entries are first gathered in
// m_pendingItems and the walk then ticks them off; without one, m_wholeArchive makes
// processExtractBegin accept what it is given.
unsigned int ExtractFileSet::extractSolidSet(QzArchiveItemSet* set, unsigned int itemFlags,
                                             unsigned int exclude, unsigned int recursive) {
    m_extractFlags |= QzExtractFileFlag::NoFolderQuestion;
    m_reportedCount = 0;
    if (!set) {
        m_wholeArchive = true;
        m_totalCount = m_archive->itemCount(QzItemKind::All, recursive != 0);
    } else {
        m_wholeArchive = false;
        m_pendingItems.reserve(set->itemCount(QzItemKind::All, recursive != 0));
        set->forEach(m_context, addItemCallback, this, itemFlags, exclude, recursive);
        // Counted from the list and not from the set, so the total agrees with the entries the
        // walk will look for after the item flags and exclusions were applied.
        m_totalCount = static_cast<uint32_t>(m_pendingItems.size());
    }
    // The byte total serves the listener alone, so the extra pass over the entries is made just
    // when there is one.
    if (m_context) {
        uint64_t totalBytes = 0;
        QzItemCollection* const from = set ? static_cast<QzItemCollection*>(set)
                                           : static_cast<QzItemCollection*>(m_archive.get());
        QzPtr<QzIterator> it = from->itemIterator(itemFlags | QzItemKind::All, recursive != 0,
                                                  Qz_ITEM_SORT_NONE, exclude);
        while (QzArchiveItem* item = it ? it->next() : nullptr)
            totalBytes += item->getSize();
        announce(totalBytes);
    }
    // The upper 16 bits of the extract flags carry the flags of the walk. For example, 0x00060001
    // gives 6, while 0x00000001 gives 0 and so falls back to 14.
    unsigned int walkFlags = m_extractFlags >> 16;
    if (walkFlags == 0) walkFlags = 14;
    unsigned int count = 0;
    try {
        count = m_archive->extractArchive(m_context, processExtractCallback, this, walkFlags);
    } catch (QzException const& e) {
        // An error that breaks off the walk can leave an entry half written, with its temporary
        // name still recorded. A failed removal is swallowed so that the first error is the one
        // reported and rethrown.
        if (!m_temporary.isEmpty()) {
            try {
                root().remove(m_temporary.c_str());
            } catch (QzException const&) {
            }
        }
        endRun(e.code);
        throw;
    } catch (...) {
        endRun(QzExtractResult::Unexpected);
        return 0;
    }
    reportSignatures();
    endRun(0);
    return count;
}

unsigned int ExtractFileSet::processExtractCallback(QzArchiveContext*, QzArchiveItem* item,
                                                    unsigned int phase, QzPtr<QzStream>& stream,
                                                    unsigned int result, void* data) {
    auto* self = static_cast<ExtractFileSet*>(data);
    switch (phase) {
        case QzExtractPhase::Begin:
            return self->processExtractBegin(item);
        case QzExtractPhase::Extract:
            return self->processExtract(item, stream);
        case QzExtractPhase::End:
            return self->processExtractEnd(item, stream, result);
        default:
            return 0;
    }
}

// Reports an entry that is passed over, both as a result of its own and as a step of the whole
// run. An abort from either notice replaces the given answer; otherwise the answer comes back
// unchanged, so callers can return it directly.
unsigned int ExtractFileSet::reportSkipped(QzArchiveItem* item, unsigned int answer) {
    if (!m_context) return answer;
    unsigned int const a = m_context->notifyProgressResult(
        m_archive.get(), item, withTest(Qz_PROGRESS_EXTRACT_FILE, m_extractFlags),
        m_targetName.c_str(), answer);
    unsigned int const b = reportItem(item, m_targetName.c_str(), m_extractFlags);
    return (a == QzErr::Aborted || b == QzErr::Aborted) ? QzErr::Aborted : answer;
}

// Decides whether the walk extracts this entry and under which name, and leaves the name and
// status in members for the next two phases. Returns 0 to go ahead; other answers skip the entry
// or stop the walk.
unsigned int ExtractFileSet::processExtractBegin(QzArchiveItem* item) {
    if (!m_wholeArchive) {
        // Entries are removed from the list as they turn up, so an empty list means the rest of
        // the archive need not be read. With entries 1 and 3 chosen out of ten, entry 2 is
        // skipped, entry 3 empties the list and entry 4 gets Stop.
        if (m_pendingItems.empty()) return QzExtractAnswer::Stop;
        auto const at = std::lower_bound(m_pendingItems.begin(), m_pendingItems.end(), item,
                                         [](QzPtr<QzArchiveItem> const& a, QzArchiveItem* b) {
                                             return std::less<>()(a.get(), b);
                                         });
        if (at == m_pendingItems.end() || at->get() != item) return kSkip;
        m_pendingItems.erase(at);
    }
    bool const isFolder = (item->getFlags() & QzItemFlag::Folder) != 0;
    // Without stored paths the files go straight into the target folder, so folder entries have
    // nothing to create.
    if (isFolder && !(m_extractFlags & QzExtractFileFlag::StoredPath)) return kSkip;

    // Everything left from the previous entry is reset here, before the first notice can be sent.
    // An old m_temporary would otherwise be taken for this entry's partial file and removed.
    m_itemStat = QzStat();
    m_itemStat.setUsageMask(0xFFFF);
    item->getStat(m_itemStat, m_statMask, nullptr);
    qzextract::settleMode(m_itemStat, item->getFlags());
    m_targetName = QzString();
    m_targetStream = QzPtr<QzStream>();
    m_temporary = QzString();
    m_direct = false;
    m_relative = QzString();
    m_beginSent = false;

    // The walk of the tree never passes through a link or file entry of the
    // same path; neither does the pass in archive order. A test writes
    // nothing and so passes through nothing: its entries are all judged.
    bool const test = (m_extractFlags & QzExtractFileFlag::Test) != 0;
    if ((m_extractFlags & QzExtractFileFlag::StoredPath) && !test && belowBlockedFolder(item)) {
        // The target name has not been worked out yet at this point, so it is put together here
        // for the notice.
        QzString name;
        item->getFullName(name, m_baseFolder, true);
        qzFileNameMakePath(m_targetName, m_targetPath.c_str(), name.c_str());
        return reportSkipped(item, QzExtractResult::FolderBlocked);
    }

    // Links and special files carry no data to copy: the per-entry driver
    // makes them (deferred links included) and the walk skips their data.
    if (!isFolder && !isPlainFile(item, m_itemStat)) {
        extractOne(item, m_targetPath.c_str(), m_baseFolder, m_filter.get(), m_extractFlags);
        return kSkip;
    }

    QzString name;
    if (m_extractFlags & QzExtractFileFlag::StoredPath) {
        item->getFullName(name, m_baseFolder, true);
    } else {
        name = QzString(item->getName() ? item->getName() : L"");
    }
    bool refused = false;
    cleanName(item, name, refused);
    // Without stored paths the name has to be a single component. "a/b" and ".." are refused,
    // while "a..b" passes this check.
    if (!refused && !(m_extractFlags & QzExtractFileFlag::StoredPath)) {
        std::wstring const own(name.c_str());
        refused = own == L".." || own.find(L'/') != std::wstring::npos;
    }
    uint16_t const options = m_itemOptions->getOptionFlags();
    // Lower case wins when both option bits are set.
    if (options & QzItemOptionFlags::LowerCaseNames) {
        name.toLower();
    } else if (options & QzItemOptionFlags::UpperCaseNames) {
        name.toUpper();
    }
    if (!m_targetPath.isEmpty()) {
        qzFileNameMakePath(m_targetName, m_targetPath.c_str(), name.c_str());
    } else {
        m_targetName = name;
    }
    if (refused || refusesStoredName(item, m_targetName.c_str(), m_extractFlags)) {
        return reportSkipped(item, QzExtractResult::UnsafeName);
    }

    // The filter sees the entry's full name in the archive, not the target name, so the case
    // options and the target path have no influence on the match.
    if (m_filter) {
        QzStat named;
        named.setUsageMask(QzStatMask::Name);
        item->getStat(named, QZ_ITEM_STAT_FULL_NAME, nullptr);
        if (!m_filter->isMatch(named)) return reportSkipped(item, QzExtractResult::Filtered);
    }
    unsigned int answer = 0;
    try {
        if (!isFolder) {
            answer = checkTargetFile(item, m_targetName, m_itemStat);
        } else if (!(item->getFlags() & QzItemFlag::VirtualFolder)) {
            answer = checkTargetFolder(item, m_targetName, m_itemStat, m_extractFlags);
        }
    } catch (QzException const& e) {
        answer = e.code;
    }
    if (answer == 0) {
        std::optional<QzString> const relative = relativeOf(m_targetName.c_str());
        // A name outside the root has no relative path. An empty one is the root itself, which a
        // folder entry may stand for but a file cannot replace.
        if (!relative || (!isFolder && relative->isEmpty())) answer = QzExtractResult::UnsafeName;
    }
    if (answer != 0) return reportSkipped(item, answer);
    return 0;
}

// Opens the target and gives the walk a stream to write into. Folders are created here and get no
// stream. In a test no file is opened, so m_targetStream and m_temporary stay empty and
// processExtractEnd passes over its file handling.
unsigned int ExtractFileSet::processExtract(QzArchiveItem* item, QzPtr<QzStream>& stream) {
    bool const isFolder = (item->getFlags() & QzItemFlag::Folder) != 0;
    bool const test = (m_extractFlags & QzExtractFileFlag::Test) != 0;
    std::optional<QzString> relative = relativeOf(m_targetName.c_str());
    if (!relative) return QzExtractResult::UnsafeName;
    // A target that cannot be made (its folder cannot be made, or a folder
    // stands in its place) fails the entry with its code, as on the
    // per-entry road, and the walk goes on with the next one.
    auto const codeOf = [](QzException const& e) {
        return e.code ? e.code : QzExtractResult::Unexpected;
    };
    if (!isFolder && !test) {
        Target opened;
        try {
            opened = openTargetFile(m_targetName, m_itemStat, relative);
        } catch (QzException const& e) {
            // Critical errors leave through the walk and end the run in extractSolidSet. Other
            // errors become this entry's code.
            if (qzextract::isCritical(codeOf(e))) throw;
            return codeOf(e);
        }
        m_targetStream = opened.stream;
        m_temporary = opened.temporary;
        m_descriptor = opened.descriptor;
        m_direct = opened.direct;
        m_relative = *relative;
        m_replace = opened.replace;
        if (!m_targetStream) return reportSkipped(item, kSkip) == QzErr::Aborted ? 4 : kSkip;
    }
    if (m_context) {
        // Recorded before the call, so that processExtractEnd closes the notice with a matching
        // end instead of sending a lone result, whatever the listener answers.
        m_beginSent = true;
        unsigned int const answer = m_context->notifyProgressBegin(
            m_archive.get(), item, withTest(Qz_PROGRESS_EXTRACT_FILE, m_extractFlags),
            m_targetName.c_str(), item->getSize());
        if (answer != 0) return answer;
    }
    if (isFolder) {
        if (test || relative->isEmpty()) return 0;
        try {
            struct stat existing;
            // A symbolic link at the folder's path is removed first, so that a real folder takes
            // its place and later entries are not written to wherever the link points.
            if (existsAt(*relative, existing) && S_ISLNK(existing.st_mode)) {
                root().remove(relative->c_str());
            }
            root().makeFolders(relative->c_str());
        } catch (QzException const& e) {
            if (qzextract::isCritical(codeOf(e))) throw;
            return codeOf(e);
        }
        // Kept for the end of the run, as on the normal road, so that a
        // read-only folder does not block its own contents.
        if (qzextract::hasStatusToApply(m_itemStat)) {
            // The status is kept without its name; the relative path stored beside it tells where
            // it belongs.
            m_itemStat.setName(nullptr, 0);
            m_folderStats.push_back({*relative, m_itemStat});
        }
        return 0;
    }
    ExtractProgress counting;
    if (m_context) {
        counting = {.context = m_context,
                    .root = m_archive.get(),
                    .total = item->getSize(),
                    .name = m_targetName.c_str()};
    }
    m_output = ExtractOutput(item, m_targetStream.get(), qzLineEndsOf(m_itemOptions->getEOLMode()),
                             counting);
    // The walk writes to the top of the output chain, which passes the data down to the target
    // stream.
    stream = QzPtr<QzStream>(m_output.top());
    return 0;
}

// Finishes the entry in a fixed order: close the output, flush, apply the status, close the file,
// rename it into place, then notify. The first error is kept in result, and later ones do not
// overwrite it while the file is being closed.
unsigned int ExtractFileSet::processExtractEnd(QzArchiveItem* item, QzPtr<QzStream>& stream,
                                               unsigned int result) {
    // The walk's reference goes first: the output closes its own streams.
    stream = QzPtr<QzStream>();
    try {
        m_output.close();
    } catch (QzException const& e) {
        if (result == 0) result = e.code;
    }
    m_output = ExtractOutput();
    if (m_targetStream) {
        // The status goes on through the open file, once all of it is out.
        unsigned int applied = 0;
        if (result == 0 && !m_temporary.isEmpty()) {
            try {
                // Buffered data has to be written before the status is applied, since a later
                // write would change the modification time again.
                m_targetStream->flush();
                // The returned code is held back in applied, so a status that could not be fully
                // set is reported but the file still takes its place. An exception goes into
                // result instead, and the file is then discarded.
                applied = applyStatus(m_temporary, m_itemStat, false, m_descriptor);
            } catch (QzException const& e) {
                result = e.code ? e.code : QzExtractResult::Unexpected;
            }
        }
        try {
            m_targetStream->close();
        } catch (QzException const& e) {
            if (result == 0) result = e.code;
        }
        m_targetStream = QzPtr<QzStream>();
        m_descriptor = -1;
        if (!m_temporary.isEmpty()) {
            try {
                if (result == 0) {
                    if (!m_direct)
                        root().rename(m_temporary.c_str(), m_relative.c_str(), m_replace);
                    // Clearing the name marks the file as finished, so the removal below leaves it
                    // alone. If the rename throws, this line is not reached and the temporary file
                    // is removed.
                    m_temporary = QzString();
                    result = applied;
                }
            } catch (QzException const& e) {
                result = e.code ? e.code : QzExtractResult::Unexpected;
            }
            // The partial file never takes the target's place.
            if (!m_temporary.isEmpty()) {
                try {
                    root().remove(m_temporary.c_str());
                } catch (QzException const&) {
                }
                m_temporary = QzString();
            }
        }
    }
    // The entry's result goes to the listener only. The walk receives the answer of reportItem, so
    // a failed entry does not stop it by itself, but an abort from the listener is passed on.
    unsigned int answer = 0;
    if (m_context) {
        Qz_PROGRESS const phase = withTest(Qz_PROGRESS_EXTRACT_FILE, m_extractFlags);
        if (m_beginSent) {
            m_context->notifyProgressEnd(m_archive.get(), item, phase, m_targetName.c_str(),
                                         result);
        } else {
            m_context->notifyProgressResult(m_archive.get(), item, phase, m_targetName.c_str(),
                                            result);
        }
        answer = reportItem(item, m_targetName.c_str(), m_extractFlags);
    }
    m_targetName = QzString();
    return answer;
}

// Extracts the entries whose names match a pattern. Sequential archives are not searched
// beforehand: the pattern becomes part of a filter and the whole archive is walked once. Otherwise
// the matches are collected first and passed on as a set.
unsigned int ExtractFileSet::extractPattern(wchar_t const* pattern, wchar_t const* target,
                                            QzArchiveFolder* folder, QzItemFilter* filter,
                                            unsigned int flags) {
    if (!pattern) throw QzException(QzErr::InvalidArgument);
    if (!m_archive) throw QzException(QzErr::MissingObject);
    if (m_archive->getArchiveFlags() & QzArchiveFlag::Sequential) {
        // The caller's settings and the pattern; the caller's filter stays
        // as it is.
        QzPtr<QzItemFilter> own = qzCreateItemFilter();
        if (filter) own->merge(filter, 0xffffffff);
        own->addIncludePattern(pattern);
        return extractItemSet(nullptr, target, folder, own.get(), flags, QzItemKind::All,
                              QzItemFlag::StateDeleted, 0xffffffff);
    }
    QzPtr<QzArchiveItemSet> set = qzCreateArchiveItemSet();
    bool const caseSensitive = (m_archive->getArchiveFlags() & QzArchiveFlag::CaseSensitive) != 0;
    QzString lowered(pattern);
    // Pattern and name are both lowered when the archive ignores case, so "README*" becomes
    // "readme*" and matches "ReadMe.txt", compared as "readme.txt". Lowering one side alone would
    // lose such matches.
    if (!caseSensitive) lowered.toLower();
    if (filter) filter->addIncludePattern(pattern);
    QzItemCollection* const from = folder ? static_cast<QzItemCollection*>(folder)
                                          : static_cast<QzItemCollection*>(m_archive.get());
    QzPtr<QzIterator> it =
        from->itemIterator(0x97, (flags & QzExtractFileFlag::Recurse) != 0, Qz_ITEM_SORT_NONE, 0);
    if (!it) throw QzException(QzErr::MissingObject);
    unsigned int selected = 0;
    while (QzArchiveItem* item = it->next()) {
        bool match = false;
        if (filter) {
            QzStat named;
            named.setUsageMask(QzStatMask::Name);
            item->getStat(named, QZ_ITEM_STAT_FULL_NAME, nullptr);
            match = filter->isMatch(named);
        } else {
            QzString full;
            item->getFullName(full, nullptr, true);
            if (!caseSensitive) full.toLower();
            match = qzFileMatch(full.c_str(), lowered.c_str(), 0);
        }
        if (match) {
            set->addItem(item);
            ++selected;
        }
    }
    // No match returns before extractItemSet, so the state of this object is untouched and no
    // progress is reported.
    if (selected == 0) return 0;
    // The iterator has already gone into subfolders where that was asked for. Recurse is removed
    // so that a matched folder does not bring along contents that did not match, and no filter is
    // passed because the names have already been judged.
    return extractItemSet(set.get(), target, folder, nullptr, flags & ~QzExtractFileFlag::Recurse,
                          QzItemKind::All, 0, 0);
}
