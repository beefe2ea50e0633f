// The one-thread walks of a save: unchanged entries are copied as they are
// stored, new and modified ones are written through their data links,
// folders are added.
//
// What a failure costs depends on what the element was: a new entry that
// cannot be written is left out (it was never in the archive), but an
// unchanged or modified entry, and a folder whose subtree holds such
// entries, fail the whole save, since leaving them out would drop data that
// the old archive still has.

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

#include "archive/ArchiveContext.h"
#include "archive/FormatRegistry.h"
#include "archive/datalink/DataLinkEx.h"
#include "archive/model/AltStream.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/update/CreateArchive.h"
#include "archive/update/DelaySaveWalk.h"
#include "archive/update/QzArchiveAddFile.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr unsigned int kMove = 0x20000;
constexpr unsigned int kEncrypted = 0x200;
constexpr unsigned int kSigned = 0x400;
// The high option bits the fallback write switches off.
constexpr uint16_t kFallbackClears = 0xF800;
// Tree insertion of the tree walk: final names, appended without lookup; a
// file and a folder of one name are both written, and so are two entries
// that the source stores under one name.
constexpr unsigned int kTreeWalkInsert =
    QzAddItem::Append | QzAddItem::NameAsIs | QzAddItem::BothKinds;
constexpr unsigned int kSaveDeleteSourceOnEncrypt = 4;

unsigned int stateOf(unsigned int flags) {
    return flags & QzItemFlag::StateMask;
}

// Unchanged or modified: an element that the old archive holds.
bool isOld(unsigned int flags) {
    unsigned int const state = stateOf(flags);
    return (state & (QzItemFlag::StateDefault | QzItemFlag::StateOther)) != 0 &&
           !(flags & (QzItemFlag::StateDeleted | QzItemFlag::VirtualFolder));
}

DelayArchiveItem* pendingOf(QzArchiveItem* element) {
    return qzQuery<DelayArchiveItem>(element);
}

// Ends an element's phase-15 progress after a failure; a listener that
// throws here must not hide the failure being handled.
void endQuietly(ArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* element,
                QzString const& path, unsigned int code) noexcept {
    try {
        context->notifyProgressEnd(root, element, Qz_PROGRESS_SAVE_ITEM, path.c_str(), code);
    } catch (...) {
    }
}

// The record of an old entry that stands in for its replacement: the name
// and comment the item has now over the old entry's own size and
// attributes, and no dates, so that the copy keeps the old entry's own (its
// stored bytes and CRC belong to them, not to the file that replaced it).
// Only an entry of an archive has a record of its own; any other link gets
// the item's.
QzStat standInRecord(QzDataLink* original, QzStat const& given) {
    auto* const entry = qzQuery<QzArchiveItem>(original);
    if (!entry || !original->getInterface(QzIid::ExtractArchive)) return given;
    QzStat old;
    old.setUsageMask(QzStatMask::Attributes | QzStatMask::Size);
    entry->getStat(old, 0, nullptr);
    old.setUsageMask(QzStatMask::Attributes | QzStatMask::Size);
    old.setName(given.getName().c_str(), QZ_COUNT_ALL);
    if (given.getUsageMask() & QzStatMask::Comment)
        old.setComment(given.getComment().c_str(), QZ_COUNT_ALL);
    return old;
}

QzArchiveFolder* folderOfWritten(QzArchiveItem* written) {
    return qzQuery<QzArchiveFolder>(written);
}

}  // namespace

namespace {

QzArchiveFolder* folderFaceOf(ArchiveFolderItem* folder) {
    return static_cast<QzArchiveFolder*>(static_cast<QzArchiveFolderItem*>(folder));
}

}  // namespace

// ---- one pending entry ----------------------------------------------------------

unsigned int DelaySaveWalk::writeItem(DelayArchiveItem* item, QzArchiveFolder* target, QzStat* stat,
                                      QzArchiveItem** written, unsigned int* fallback) {
    ArchiveContext* const context = m_scope.context;
    CreateArchive* const writer = m_scope.writer;
    if (!writer || !item || !written) throw QzException(QzErr::InvalidArgument);
    if (fallback) *fallback = 0;
    // The links may change the record they are given; the fallback gets it
    // as it was.
    QzStat const given = stat ? *stat : item->getItemStat();
    QzStat record = given;
    QzItemOptions* const options = &item->getDelayOptions();
    unsigned int const flags = item->getFlags();
    QzDataLink* const link = item->getDataLink();
    QzArchiveRootFolder* const root = m_scope.face;

    if (!link) {
        if (item->getFlags() & QzItemFlag::Folder) {
            QzArchiveFolderItem* const folder = writer->addFolder(context, record, target, options);
            *written = folder;
        }
        return 0;
    }

    unsigned int result;
    if (auto* extended = qzQuery<DataLinkEx>(link))
        result = extended->processLinkEx(context, writer, record, target, options,
                                         flags & QZ_ADD_STATE_MASK, written);
    else
        result = link->processLink(context, writer, record, target, options, written);
    if (result == 0) return 0;

    if (context) {
        QzString name;
        link->getName(name);
        if (context->notifyProgressResult(root, item, Qz_PROGRESS_SAVE_ITEM_LINK, name.c_str(),
                                          result) == QzErr::Aborted)
            return QzErr::Aborted;
    }

    QzDataLink* const original = item->getOriginalDataLink();
    if (!original || (original == link && !(options->getOptionFlags() & kFallbackClears)))
        return result;
    uint16_t const saved = options->getOptionFlags();
    options->setOptionFlags(static_cast<uint16_t>(saved & ~kFallbackClears));
    record = standInRecord(original, given);
    *written = nullptr;
    unsigned int second;
    try {
        second = original->processLink(context, writer, record, target, options, written);
    } catch (...) {
        options->setOptionFlags(saved);
        throw;
    }
    options->setOptionFlags(saved);
    if (second == QzErr::Aborted) return QzErr::Aborted;
    if (second == 0) {
        // The old data stands in for the new: written, but not as asked.
        if (fallback) *fallback = result;
        return 0;
    }
    if (context) {
        QzString name;
        original->getName(name);
        context->notifyProgressResult(root, item, Qz_PROGRESS_SAVE_ITEM_LINK, name.c_str(), second);
    }
    return second;
}

void DelaySaveWalk::learn(DelayArchiveItem* item, QzArchiveItem* written, bool failed) {
    if (!written || !item) return;
    unsigned int const writtenFlags = written->getFlags();
    QzDataLink* const original = item->getOriginalDataLink();
    if (!(writtenFlags & QzItemFlag::HasAltStreams) &&
        (item->getFlags() & QzItemFlag::HasAltStreams) && original) {
        auto* sourceArchive = qzQuery<QzExtractArchive>(original);
        auto* sourceEntry = qzQuery<QzArchiveItem>(original);
        if (sourceArchive && sourceEntry)
            qzAltStreamAddExisting(m_scope.context, m_scope.writer, written, sourceArchive,
                                   sourceEntry, &item->getDelayOptions());
    }
    if (m_scope.copy) return;
    DelayItemOptions& options = item->getDelayOptions();
    if (!(writtenFlags & kEncrypted))
        options.setEncryptMethod(static_cast<Qz_ENCRYPT_METHOD>(0), 0, 0);
    if (!(writtenFlags & kSigned)) options.setAuthMethod(0);
    if (options.getSaveActions() & kSaveDeleteSourceOnEncrypt) {
        if ((writtenFlags & kEncrypted) && !failed)
            item->setFlags(kMove, 0);
        else
            item->setFlags(0, kMove);
    }
}

unsigned int DelaySaveWalk::writePending(DelayArchiveItem* item, QzArchiveFolder* target,
                                         QzStat* stat) {
    bool const copy = m_scope.copy;
    m_scope.moved.note(item, copy);
    unsigned int fallback = 0;
    QzArchiveItem* written = nullptr;
    unsigned int const result = writeItem(item, target, stat, &written, &fallback);
    if (result == QzErr::Aborted) throw QzException(QzErr::Aborted);
    bool const failed = result != 0 || fallback != 0;
    // A source changed or replaced while it was read keeps its move: the
    // completion finds it so and keeps it, with a warning.
    if (!copy && failed) item->setFlags(0, kMove);
    learn(item, written, failed);
    if (result != 0 && stateOf(item->getFlags()) == QzItemFlag::StateOther)
        throw QzException(result);
    return result != 0 ? result : fallback;
}

// ---- helpers of the walks -----------------------------------------------------

void DelaySaveWalk::clearMoves(QzArchiveFolder* folder) {
    if (!folder) return;
    QzPtr<QzIterator> all = folder->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, 0);
    if (!all) return;
    while (QzArchiveItem* next = all->next())
        if (DelayArchiveItem* item = pendingOf(next)) item->setFlags(0, kMove);
}

void DelaySaveWalk::step(QzArchiveItem* element) {
    uint32_t const count = ++m_scope.progress.count;
    if (m_scope.context->notifyProgress(m_scope.face, element, Qz_PROGRESS_SAVE, nullptr, count,
                                        m_scope.progress.total) == QzErr::Aborted)
        throw QzException(QzErr::Aborted);
}

bool DelaySaveWalk::holdsOldEntries(QzArchiveFolder* folder) {
    if (!folder) return false;
    QzPtr<QzIterator> all =
        folder->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE, QzItemFlag::StateDeleted);
    if (!all) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* next = all->next())
        if (isOld(next->getFlags())) return true;
    return false;
}

// ---- the tree walk ------------------------------------------------------------------

void DelaySaveWalk::tree(QzArchiveFolder* folder, QzArchiveFolder* target) {
    if (!m_scope.context || !m_scope.writer) throw QzException(QzErr::InvalidArgument);
    if (!folder && !target) m_scope.writer->setTreeFlags(kTreeWalkInsert);
    QzArchiveFolder* const from = folder ? folder : static_cast<QzArchiveFolder*>(&m_scope.root);

    QzPtr<QzIterator> folders =
        from->itemIterator(QzItemKind::Folders, false, Qz_ITEM_SORT_NONE, 0);
    if (!folders) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* next = folders->next()) {
        auto* entry = qzQuery<ArchiveFolderItem>(next);
        if (!entry) break;
        QzArchiveFolder* subTarget = nullptr;
        if (writeFolder(entry, target, subTarget)) tree(folderFaceOf(entry), subTarget);
    }

    QzPtr<QzIterator> entries =
        from->itemIterator(QzItemKind::Files | QzItemFlag::StateDefault | QzItemFlag::StateAdded |
                               QzItemFlag::StateOther,
                           false, Qz_ITEM_SORT_NONE, QzItemFlag::StateDeleted);
    if (!entries) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* next = entries->next()) {
        auto* entry = qzQuery<QzArchiveItem>(next);
        if (!entry) break;
        writeFile(entry, target);
    }
}

bool DelaySaveWalk::copiesWhole(QzArchiveItem* entry) const {
    // A failure to copy an entry of the format into the format itself ends
    // the save where the format asks for it.
    if (!(qzFormatFlags(m_scope.type) & QzFormatFlag::SavesWhole)) return false;
    return entry->getArchive() && entry->getArchive()->getArchiveType() == m_scope.type;
}

bool DelaySaveWalk::writeFolder(ArchiveFolderItem* entry, QzArchiveFolder* target,
                                QzArchiveFolder*& subTarget) {
    ArchiveContext* const context = m_scope.context;
    CreateArchive* const writer = m_scope.writer;
    QzArchiveRootFolder* const root = m_scope.face;
    unsigned int const flags = entry->getFlags();
    QzString path;
    entry->getFullName(path, nullptr, true);
    try {
        if (context->notifyProgressBegin(root, entry, Qz_PROGRESS_SAVE_ITEM, path.c_str(), 0) ==
            QzErr::Aborted)
            throw QzException(QzErr::Aborted);
        QzArchiveItem* written = nullptr;
        if (flags & (QzItemFlag::VirtualFolder | QzItemFlag::StateDeleted)) {
            QzStat named;
            named.setUsageMask(0);
            named.setName(entry->getName(), QZ_COUNT_ALL);
            named.setUsageMask(QzStatMask::Name);
            written = writer->addFolder(context, named, target, nullptr);
        } else if (stateOf(flags) == QzItemFlag::StateDefault && entry->getRealItem()) {
            written = writer->addExistingItem(context, m_scope.source, entry->getRealItem(), target,
                                              nullptr, nullptr);
        } else {
            m_scope.moved.note(pendingOf(entry), m_scope.copy);
            QzStat full;
            full.setUsageMask(0xFFFF);
            entry->getStat(full, 0, nullptr);
            written = writer->addFolder(context, full, target, nullptr);
        }
        subTarget = folderOfWritten(written);
        context->notifyProgressEnd(root, entry, Qz_PROGRESS_SAVE_ITEM, path.c_str(), 0);
    } catch (QzException const& e) {
        endQuietly(context, root, entry, path, e.code);
        QzArchiveFolder* const below = folderFaceOf(entry);
        if (qzIsCriticalCreateError(e.code) || isOld(flags) || holdsOldEntries(below)) throw;
        if (copiesWhole(entry)) throw;
        // Skipped with everything below it, which then moves nothing.
        if (!m_scope.copy) {
            if (DelayArchiveItem* own = pendingOf(entry)) own->setFlags(0, kMove);
            clearMoves(below);
        }
        step(nullptr);
        return false;
    } catch (...) {
        endQuietly(context, root, entry, path, QzErr::Unexpected);
        throw;
    }
    step(entry);
    return true;
}

void DelaySaveWalk::writeFile(QzArchiveItem* entry, QzArchiveFolder* target) {
    ArchiveContext* const context = m_scope.context;
    QzArchiveRootFolder* const root = m_scope.face;
    unsigned int const flags = entry->getFlags();
    QzString path;
    entry->getFullName(path, nullptr, true);
    DelayArchiveItem* pending = nullptr;
    try {
        if (context->notifyProgressBegin(root, entry, Qz_PROGRESS_SAVE_ITEM, path.c_str(),
                                         entry->getSize()) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
        unsigned int result = 0;
        if (stateOf(flags) == QzItemFlag::StateDefault) {
            m_scope.writer->addExistingItem(context, m_scope.source, entry, target, nullptr,
                                            nullptr);
        } else {
            pending = pendingOf(entry);
            if (!pending) throw QzException(QzErr::WrongKind);
            result = writePending(pending, target, nullptr);
        }
        context->notifyProgressEnd(root, entry, Qz_PROGRESS_SAVE_ITEM, path.c_str(), result);
    } catch (QzException const& e) {
        endQuietly(context, root, entry, path, e.code);
        if (qzIsCriticalCreateError(e.code) || isOld(flags)) throw;
        if (copiesWhole(entry)) throw;
        if (!m_scope.copy && pending) pending->setFlags(0, kMove);
    } catch (...) {
        endQuietly(context, root, entry, path, QzErr::Unexpected);
        throw;
    }
    step(entry);
}

// ---- the sorted walks ---------------------------------------------------------------

void DelaySaveWalk::sorted(Qz_ITEM_SORT sort) {
    if (!m_scope.context || !m_scope.writer) throw QzException(QzErr::InvalidArgument);
    QzPtr<QzIterator> all =
        m_scope.root.itemIterator(QzItemKind::All | QzItemFlag::StateDefault |
                                      QzItemFlag::StateAdded | QzItemFlag::StateOther,
                                  true, sort, QzItemFlag::StateDeleted);
    if (!all) throw QzException(QzErr::MissingObject);
    std::vector<QzArchiveItem*> elements;
    while (QzArchiveItem* next = all->next())
        if (auto* element = qzQuery<QzArchiveItem>(next)) elements.push_back(element);
    sequence(elements);
}

namespace {

// Where the source stores an element of the tree: its own place when it is
// as loaded, its old entry's when it was changed; false for what the source
// does not hold (new entries, folders that only the tree has).
bool storedPlace(QzArchiveItem* element, std::pair<uint32_t, uint64_t>& place) {
    unsigned int const flags = element->getFlags();
    if (flags & (QzItemFlag::VirtualFolder | QzItemFlag::StateDeleted)) return false;
    QzArchiveItem* stored = nullptr;
    if (stateOf(flags) == QzItemFlag::StateDefault) {
        stored = element;
    } else if (DelayArchiveItem* const pending = pendingOf(element)) {
        QzDataLink* const original = pending->getOriginalDataLink();
        if (original && original->getInterface(QzIid::ExtractArchive))
            stored = qzQuery<QzArchiveItem>(original);
    }
    if (!stored) return false;
    place = {stored->getStreamSegment(0), stored->getStreamOffset(0)};
    return true;
}

// The elements below folder in the order of the tree walk: each subfolder
// followed by what it holds, then the entries. A deleted folder stays, as
// in the tree walk, for what it still holds.
void collectTree(QzArchiveFolder* folder, std::vector<QzArchiveItem*>& out) {
    QzPtr<QzIterator> folders =
        folder->itemIterator(QzItemKind::Folders, false, Qz_ITEM_SORT_NONE, 0);
    if (!folders) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* next = folders->next()) {
        auto* entry = qzQuery<ArchiveFolderItem>(next);
        if (!entry) break;
        out.push_back(entry);
        collectTree(folderFaceOf(entry), out);
    }
    QzPtr<QzIterator> entries =
        folder->itemIterator(QzItemKind::Files | QzItemFlag::StateDefault | QzItemFlag::StateAdded |
                                 QzItemFlag::StateOther,
                             false, Qz_ITEM_SORT_NONE, QzItemFlag::StateDeleted);
    if (!entries) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* next = entries->next())
        if (auto* entry = qzQuery<QzArchiveItem>(next)) out.push_back(entry);
}

}  // namespace

void DelaySaveWalk::stored() {
    if (!m_scope.context || !m_scope.writer) throw QzException(QzErr::InvalidArgument);
    std::vector<QzArchiveItem*> tree;
    collectTree(&m_scope.root, tree);
    // What the source holds, in its order (a stable sort: entries of one
    // place keep the tree's order), then the rest in the tree's order.
    using Placed = std::pair<std::pair<uint32_t, uint64_t>, QzArchiveItem*>;
    std::vector<Placed> old;
    std::vector<QzArchiveItem*> added;
    for (QzArchiveItem* element : tree) {
        std::pair<uint32_t, uint64_t> place;
        if (storedPlace(element, place))
            old.emplace_back(place, element);
        else
            added.push_back(element);
    }
    std::stable_sort(old.begin(), old.end(),
                     [](Placed const& a, Placed const& b) { return a.first < b.first; });
    std::vector<QzArchiveItem*> elements;
    elements.reserve(tree.size());
    for (Placed const& placed : old)
        elements.push_back(placed.second);
    elements.insert(elements.end(), added.begin(), added.end());
    sequence(elements);
}

void DelaySaveWalk::sequence(std::vector<QzArchiveItem*> const& elements) {
    ArchiveContext* const context = m_scope.context;
    CreateArchive* const writer = m_scope.writer;
    bool const copy = m_scope.copy;
    QzArchiveRootFolder* const root = m_scope.face;
    writer->setTreeFlags(QzAddItem::Append | QzAddItem::BothKinds);
    for (QzArchiveItem* element : elements) {
        unsigned int const flags = element->getFlags();
        QzStat st;
        st.setUsageMask(0xFFFF);
        element->getStat(st, QZ_ITEM_STAT_FULL_NAME, nullptr);
        assert(st.getUsageMask() & QzStatMask::Name);
        QzString const path(st.getName().c_str());
        DelayArchiveItem* pending = nullptr;
        try {
            unsigned int result = context->notifyProgressBegin(root, element, Qz_PROGRESS_SAVE_ITEM,
                                                               path.c_str(), element->getSize());
            if (result == QzErr::Aborted) throw QzException(QzErr::Aborted);
            if (flags & (QzItemFlag::VirtualFolder | QzItemFlag::StateDeleted)) {
                // A folder of the tree only: the path of what it holds.
                st.setUsageMask(QzStatMask::Name);
                writer->addFolder(context, st, nullptr, nullptr);
            } else if (stateOf(flags) == QzItemFlag::StateDefault) {
                writer->addExistingItem(context, m_scope.source, element, nullptr, &st, nullptr);
            } else if (flags & QzItemFlag::Folder) {
                m_scope.moved.note(pendingOf(element), copy);
                writer->addFolder(context, st, nullptr, nullptr);
            } else {
                pending = pendingOf(element);
                if (!pending) throw QzException(QzErr::WrongKind);
                result = writePending(pending, nullptr, &st);
            }
            context->notifyProgressEnd(root, element, Qz_PROGRESS_SAVE_ITEM, path.c_str(), result);
        } catch (QzException const& e) {
            endQuietly(context, root, element, path, e.code);
            if (qzIsCriticalCreateError(e.code) || isOld(flags)) throw;
            if (!copy) {
                if (DelayArchiveItem* own = pending ? pending : pendingOf(element))
                    own->setFlags(0, kMove);
            }
        } catch (...) {
            endQuietly(context, root, element, path, QzErr::Unexpected);
            throw;
        }
        step(element);
    }
}
