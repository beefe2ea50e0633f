// ExtractFile: the per-entry driver (links, names, folders, files, special
// files, alternate streams, statuses) and the registration of the drivers.
#include "archive/extract/ExtractFile.h"

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "archive/ArchiveContext.h"
#include "archive/FormatRegistry.h"
#include "archive/extract/ExtractArchiveItemStream.h"
#include "archive/extract/ExtractFileSet.h"
#include "archive/extract/ExtractFileTargetInternal.h"
#include "archive/extract/ExtractOutput.h"
#include "archive/model/AltStream.h"
#include "archive/model/ArchiveFolder.h"
#include "archive/model/LinkMap.h"
#include "archive/model/QzArchiveFolderItem.h"
#include "archive/model/QzSHLink.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzErrors.h"
#include "foundation/streams/ProgressStream.h"

using namespace qzextract;

namespace {

constexpr wchar_t kLinkMapName[] = L"LinkExtractMap";
constexpr unsigned int kInvalidName = 1010;
constexpr unsigned int kUnresolvedLink = 5;
// Decrypted and decoded data (0x2, 0x4) with the verify bits.
constexpr unsigned int kCheckedData = 0x2 | QzExtractFlag::Verify;
constexpr uint64_t kWholeStream = ~uint64_t{0};

Qz_PROGRESS phaseOf(Qz_PROGRESS phase, unsigned int flags) {
    return static_cast<Qz_PROGRESS>(
        phase |
        ((flags & QzExtractFileFlag::Test) ? static_cast<unsigned int>(Qz_PROGRESS_TEST) : 0u));
}

QzSHLink* linkOf(QzArchiveItem* item) {
    return qzQuery<QzSHLink>(item);
}

// A hard link whose target is no entry here: one that names a path outside
// the target folder (absolute, or up past its top) is told as leading
// outside; any other is a link not made. Hard link targets are paths from
// the archive's top, as a link at the top would see them.
unsigned int hardLinkRefusal(QzArchiveItem* item) {
    QzSHLink* const link = linkOf(item);
    QzString text;
    if (link) link->getLinkInfo(text);
    if (!text.isEmpty() && !ConfinedRoot::isConfinedLinkTarget(L"link", text.c_str()))
        return QzExtractResult::LinkOutside;
    return QzExtractResult::LinkRefused;
}

uint64_t keyOf(QzArchiveItem* item) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(item));
}

void convertCase(QzString& name, uint16_t options) {
    if (options & QzItemOptionFlags::LowerCaseNames) {
        name.toLower();
    } else if (options & QzItemOptionFlags::UpperCaseNames) {
        name.toUpper();
    }
}

std::wstring parentOf(std::wstring const& relative) {
    size_t const slash = relative.rfind(L'/');
    return slash == std::wstring::npos ? std::wstring() : relative.substr(0, slash);
}

}  // namespace

unsigned int ExtractFile::reportItem(QzArchiveItem*, wchar_t const*, unsigned int) {
    return 0;
}

// ---- names -------------------------------------------------------------------

void ExtractFile::cleanName(QzArchiveItem* item, QzString& name, bool& refused) {
    // Most names are clean already (a folder's with its one trailing "/"):
    // they stay as they are.
    std::wstring_view plain(name.c_str() ? name.c_str() : L"");
    if (plain.size() > 1 && plain.back() == L'/') plain.remove_suffix(1);
    if (!plain.empty() && plainComponents(plain)) {
        refused = false;
        return;
    }
    std::wstring const text(name.c_str());
    std::vector<std::wstring> parts;
    bool dotDot = false;
    bool const changed = splitComponents(text, parts, dotDot);
    refused = dotDot;
    if (refused) return;
    std::wstring clean;
    for (std::wstring const& part : parts) {
        if (!clean.empty()) clean += L'/';
        clean += part;
    }
    if (!text.empty() && text.back() == L'/' && !clean.empty()) clean += L'/';
    // An absolute name, "." or empty components: what is extracted is the
    // name as cleaned, and the user is told.
    if (changed) notifyResult(item, Qz_PROGRESS_INVALID_ITEM_NAME, clean.c_str(), kInvalidName);
    name = QzString(clean.c_str());
}

bool ExtractFile::refusesStoredName(QzArchiveItem* item, wchar_t const* target,
                                    unsigned int flags) {
    if (flags & QzExtractFileFlag::Test) return false;
    unsigned int const itemFlags = item->getFlags();
    if (itemFlags & QzItemFlag::NameClimbs) return true;
    if ((itemFlags & QzItemFlag::NameAbsolute) && (flags & QzExtractFileFlag::StoredPath)) {
        notifyResult(item, Qz_PROGRESS_INVALID_ITEM_NAME, target, kInvalidName);
    }
    return false;
}

void ExtractFile::reportRefused(QzArchiveItem* item, wchar_t const* text, unsigned int flags) {
    notifyResult(item, phaseOf(Qz_PROGRESS_EXTRACT_FILE, flags), text, QzExtractResult::UnsafeName);
    if (reportItem(item, text, flags) == QzErr::Aborted) throw QzException(QzErr::Aborted);
}

bool ExtractFile::reportBlockedFolder(QzArchiveItem* item, QzString const& target,
                                      unsigned int flags) {
    QzArchiveFolder* const parent = item->getParentFolder();
    auto* const tree = qzQuery<ArchiveFolder>(parent);
    wchar_t const* const name = item->getName();
    if (!tree || !name) return false;
    QzArchiveItem* const other = tree->findItemType(name, QzItemKind::Files);
    if (!other || (other->getFlags() & QzItemFlag::StateDeleted)) return false;
    auto* const folderItem = qzQuery<QzArchiveFolderItem>(*item);
    Qz_PROGRESS const phase = phaseOf(Qz_PROGRESS_EXTRACT_FILE, flags);
    auto const report = [&](QzArchiveItem* entry, wchar_t const* text) {
        notifyResult(entry, phase, text, QzExtractResult::FolderBlocked);
        if (reportItem(entry, text, flags) == QzErr::Aborted) throw QzException(QzErr::Aborted);
    };
    if (!(item->getFlags() & QzItemFlag::VirtualFolder)) report(item, target.c_str());
    if (!folderItem) return true;
    QzPtr<QzIterator> below =
        folderItem->itemIterator(QzItemKind::All, true, Qz_ITEM_SORT_NONE,
                                 QzItemFlag::StateDeleted | QzItemFlag::VirtualFolder);
    if (!below) throw QzException(QzErr::MissingObject);
    QzArchiveFolder* const inside = folderItem;
    while (QzArchiveItem* entry = below->next()) {
        QzString relative;
        entry->getFullName(relative, inside, true);
        QzString path;
        qzFileNameMakePath(path, target.c_str(), relative.c_str());
        report(entry, path.c_str());
    }
    return true;
}

bool ExtractFile::belowBlockedFolder(QzArchiveItem* item) {
    for (QzArchiveFolder* folder = item->getParentFolder(); folder;) {
        auto* const entry = qzQuery<QzArchiveFolderItem>(folder);
        if (!entry) return false;
        QzArchiveFolder* const parent = entry->getParentFolder();
        auto* const tree = qzQuery<ArchiveFolder>(parent);
        if (wchar_t const* const name = entry->getName(); tree && name) {
            QzArchiveItem* const other = tree->findItemType(name, QzItemKind::Files);
            if (other && !(other->getFlags() & QzItemFlag::StateDeleted)) return true;
        }
        folder = parent;
    }
    return false;
}

// ---- the entry point -----------------------------------------------------------

unsigned int ExtractFile::extractItem(QzArchiveItem* item, wchar_t const* target,
                                      QzArchiveFolder* folder, QzItemFilter* filter,
                                      unsigned int flags) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    bool const outermost = m_depth == 0;
    if (outermost) m_base = QzString(target && *target ? target : L"");
    struct Depth {
        unsigned int& depth;
        ~Depth() { --depth; }
    } depthGuard{++m_depth};

    unsigned int result = 0;
    try {
        result = extractOne(item, target, folder, filter, flags);
    } catch (...) {
        if (outermost) {
            // An aborted run makes none of the links it deferred.
            m_pendingLinks.clear();
            if (m_folderStatMode & ApplyAtEnd) applyFolderStats();
        }
        throw;
    }
    // Nested calls for the files of a folder leave the deferred work to the
    // outermost one, so that a read-only folder does not block its contents.
    if (outermost && (m_folderStatMode & ApplyAtEnd)) applyFolderStats();
    return result;
}

// What an entry's links make of it. On entry toExtract is the entry itself;
// on exit it is the entry whose data is written (the linked one for a
// followed or first-written hard link), with its flags.
struct ExtractFile::LinkPlan {
    QzArchiveItem* toExtract;
    unsigned int itemFlags;
    // A copy already written in this target, which the entry links to.
    QzString linkPath;
    // Whether where the entry lands is recorded for the links to it.
    bool record = false;
    // A hard link whose target is no entry of the archive (a file outside
    // the target, an absolute path) is refused as the entry's own result.
    bool hardLinkRefused = false;
    QzPtr<LinkNodeMap> map;
};

unsigned int ExtractFile::extractOne(QzArchiveItem* item, wchar_t const* targetBase,
                                     QzArchiveFolder* folder, QzItemFilter* filter,
                                     unsigned int flags) {
    wchar_t const* const base = targetBase && *targetBase ? targetBase : nullptr;
    uint16_t const options = m_itemOptions->getOptionFlags();

    // Links: followed, recorded for hard links, or extracted as links.
    LinkPlan plan{.toExtract = item, .itemFlags = item->getFlags(), .linkPath = {}, .map = {}};
    if (!followLink(item, options, plan)) return 0;
    planRecordedLink(item, options, plan);

    // Names: cleaned before anything is joined to the target base.
    QzString fullName;
    QzString ownName;
    if (!entryNames(item, folder, flags, fullName, ownName)) return 0;
    QzStat status;
    entryStatus(item, plan, status);

    bool const isFolder = (plan.itemFlags & QzItemFlag::Folder) != 0;
    QzString targetPath = targetPathOf(fullName, ownName, base, isFolder, flags, options);
    if (plan.hardLinkRefused) {
        notifyResult(item, phaseOf(Qz_PROGRESS_EXTRACT_FILE, flags), targetPath.c_str(),
                     hardLinkRefusal(item));
        if (reportItem(item, targetPath.c_str(), flags) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
        return 0;
    }

    // A folder refused for its stored name is reported as its own entry's
    // result; what lies below it is still extracted.
    if (!isFolder && refusesStoredName(item, targetPath.c_str(), flags)) {
        reportRefused(item, targetPath.c_str(), flags);
        return 0;
    }

    unsigned int result = 0;
    if (isFolder) {
        result = extractFolder(plan.toExtract, targetPath, status, folder, filter, flags);
    } else {
        result = extractFile(plan.toExtract, targetPath, status, filter, flags) ? 1 : 0;
    }
    if (plan.record && result != 0 && m_context) recordLinkTarget(plan, targetPath);
    return result;
}

bool ExtractFile::followLink(QzArchiveItem* item, uint16_t options, LinkPlan& plan) {
    QzSHLink* const link = linkOf(item);
    if (!(options & (QzItemOptionFlags::FollowLinks | QzItemOptionFlags::HardLinks)) ||
        !(plan.itemFlags & QzItemFlag::Link) || !link)
        return true;
    unsigned int const kind = link->isLink();
    if (((options & QzItemOptionFlags::FollowLinks) && kind == Qz_LINK_SYMBOLIC) ||
        ((options & QzItemOptionFlags::HardLinks) && kind == Qz_LINK_HARD)) {
        QzArchiveItem* const linked = link->getLinkedItem(0);
        if (!linked && kind == Qz_LINK_HARD) {
            plan.hardLinkRefused = true;
        } else if (!linked) {
            notifyResult(item, Qz_PROGRESS_RESOLVE_LINK, nullptr, kUnresolvedLink);
            return false;
        } else {
            plan.toExtract = linked;
            plan.itemFlags = linked->getFlags();
        }
    }
    return true;
}

QzPtr<QzStringObject> ExtractFile::recordedInside(LinkPlan const& plan, QzArchiveItem* entry) {
    // A recorded path of another target folder cannot be linked to:
    // that entry is written again here.
    QzPtr<QzStringObject> recorded = plan.map ? plan.map->find(keyOf(entry)) : nullptr;
    if (recorded) {
        std::optional<QzString> const relative = relativeOf(recorded->c_str());
        if (!relative || relative->isEmpty()) recorded = QzPtr<QzStringObject>();
    }
    return recorded;
}

void ExtractFile::planRecordedLink(QzArchiveItem* item, uint16_t options, LinkPlan& plan) {
    if (plan.hardLinkRefused || (options & QzItemOptionFlags::HardLinks) || !m_context ||
        !(plan.itemFlags & (QzItemFlag::Link | QzItemFlag::LinkTarget)))
        return;
    QzPtr<QzObject> const object = m_context->getArchiveObject(m_archive.get(), kLinkMapName);
    if (object) plan.map = QzPtr<LinkNodeMap>(qzQuery<LinkNodeMap>(object));
    QzSHLink* const link = linkOf(item);
    if (plan.itemFlags & QzItemFlag::LinkTarget) {
        QzPtr<QzStringObject> const recorded = recordedInside(plan, plan.toExtract);
        if (recorded) {
            plan.linkPath = QzString(recorded->c_str());
        } else {
            plan.record = true;
        }
    } else if (plan.toExtract == item && link && link->isLink() == Qz_LINK_HARD) {
        QzArchiveItem* const linked = link->getLinkedItem(0);
        QzPtr<QzStringObject> const recorded =
            linked ? recordedInside(plan, linked) : QzPtr<QzStringObject>();
        if (!linked) {
            plan.hardLinkRefused = true;
        } else if (recorded) {
            plan.linkPath = QzString(recorded->c_str());
        } else {
            plan.toExtract = linked;
            plan.itemFlags = linked->getFlags();
            plan.record = true;
        }
    }
}

bool ExtractFile::entryNames(QzArchiveItem* item, QzArchiveFolder* folder, unsigned int flags,
                             QzString& fullName, QzString& ownName) {
    item->getFullName(fullName, folder, true);
    bool refused = false;
    cleanName(item, fullName, refused);
    ownName = QzString(item->getName() ? item->getName() : L"");
    if (!refused && !(flags & QzExtractFileFlag::StoredPath)) {
        std::wstring const own(ownName.c_str());
        refused = own == L".." || own.find(L'/') != std::wstring::npos;
        if (own == L".") ownName = QzString();
    }
    if (!refused) return true;
    QzString shown;
    item->getFullName(shown, folder, true);
    reportRefused(item, shown.c_str(), flags);
    return false;
}

void ExtractFile::entryStatus(QzArchiveItem* item, LinkPlan const& plan, QzStat& status) {
    status.setUsageMask(0xFFFF);
    plan.toExtract->getStat(status, m_statMask, nullptr);
    settleMode(status, plan.itemFlags);
    // The filter sees the entry's whole stored name, as every other command
    // matches it; fullName is relative to the folder walked and names the
    // target only.
    // Moved in, not copied: it is built for this entry alone.
    QzString stored;
    item->getFullName(stored, nullptr, true);
    if (stored.isEmpty()) {
        status.setName(nullptr, 0);
    } else {
        status.getName() = std::move(stored);
        status.setUsageMask(static_cast<uint16_t>(status.getUsageMask() | QzStatMask::Name));
    }
    if (!plan.linkPath.isEmpty()) {
        status.setLinkCount(2);
        status.setLinkName(plan.linkPath.c_str(), QZ_COUNT_ALL);
    }
}

QzString ExtractFile::targetPathOf(QzString const& fullName, QzString& ownName, wchar_t const* base,
                                   bool isFolder, unsigned int flags, uint16_t options) {
    QzString targetPath;
    if (flags & QzExtractFileFlag::StoredPath) {
        QzString name = fullName;
        convertCase(name, options);
        if (base) {
            qzFileNameMakePath(targetPath, base, name.c_str());
        } else {
            targetPath = name;
        }
    } else {
        convertCase(ownName, options);
        if (isFolder) {
            targetPath = QzString(base ? base : L"");
        } else if (base) {
            qzFileNameMakePath(targetPath, base, ownName.c_str());
        } else {
            targetPath = ownName;
        }
    }
    return targetPath;
}

void ExtractFile::recordLinkTarget(LinkPlan const& plan, QzString const& targetPath) {
    QzPtr<LinkNodeMap> recordIn = plan.map;
    bool const made = !recordIn;
    if (made) recordIn = LinkNodeMap::create();
    recordIn->insert(keyOf(plan.toExtract),
                     QzPtr<QzStringObject>(new QzStringObject(targetPath.c_str())).get());
    if (made) m_context->setArchiveObject(m_archive.get(), kLinkMapName, recordIn.get());
}

// ---- folders -------------------------------------------------------------------

unsigned int ExtractFile::extractFolder(QzArchiveItem* item, QzString& target, QzStat& status,
                                        QzArchiveFolder* folder, QzItemFilter* filter,
                                        unsigned int flags) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    Qz_PROGRESS const phase = phaseOf(Qz_PROGRESS_EXTRACT_FILE, flags);
    if (target.length() > 1 && target.endsWith(L'/')) target.truncate(target.length() - 1);
    uint16_t const options = m_itemOptions->getOptionFlags();
    unsigned int count = 0;

    // Made where a file or link of its name goes, the folder would be lost
    // to that entry or take its place: told for what it holds, not made. A
    // test run makes nothing and still checks the entries' data.
    if ((flags & QzExtractFileFlag::StoredPath) && !(flags & QzExtractFileFlag::Test) &&
        reportBlockedFolder(item, target, flags))
        return 0;

    // A folder only on the path of the entries below it, made by this run:
    // removed again when none of them was made (skipped, refused, filtered).
    std::optional<QzString> madeForEntries;
    if (flags & QzExtractFileFlag::StoredPath) {
        bool const isVirtual = (item->getFlags() & QzItemFlag::VirtualFolder) != 0;
        bool const reported = !isVirtual && m_context;
        if (isVirtual && !(flags & QzExtractFileFlag::Test)) {
            std::optional<QzString> relative = relativeOf(target.c_str());
            struct stat existing;
            if (relative && !relative->isEmpty() && !existsAt(*relative, existing))
                madeForEntries = std::move(relative);
        }
        unsigned int result = 0;
        if (reported) {
            m_context->notifyProgressBegin(m_archive.get(), item, phase, target.c_str(), 0);
        }
        try {
            result = performFolderExtract(item, target, status, filter, flags);
            // Not needed below this folder: a deep walk of long names keeps
            // no full name per level.
            status.setName(nullptr, 0);
        } catch (QzException const& e) {
            result = e.code ? e.code : QzExtractResult::Unexpected;
        } catch (...) {
            result = QzExtractResult::Unexpected;
        }
        if (result == 0) count = 1;
        if (reported) {
            m_context->notifyProgressEnd(m_archive.get(), item, phase, target.c_str(), result);
            if (reportItem(item, target.c_str(), flags) == QzErr::Aborted ||
                result == QzErr::Aborted) {
                throw QzException(QzErr::Aborted);
            }
        } else if (isVirtual && result == QzExtractResult::FolderBlocked && m_context) {
            notifyResult(item, phase, target.c_str(), result);
            if (reportItem(item, target.c_str(), flags) == QzErr::Aborted) {
                throw QzException(QzErr::Aborted);
            }
            return count;
        } else if (result == QzErr::Aborted) {
            throw QzException(QzErr::Aborted);
        }
    }

    if (!(flags & QzExtractFileFlag::Recurse)) return count;
    auto* const folderItem = qzQuery<QzArchiveFolderItem>(item);
    if (!folderItem) return count;
    QzArchiveFolder* const asFolder = folderItem;
    // A link deferred below it makes the folder again when it is made.
    struct EmptyFolder {
        ExtractFile& run;
        std::optional<QzString> const& made;
        ~EmptyFolder() {
            if (!made) return;
            try {
                run.root().removeEmptyFolder(made->c_str());
            } catch (QzException const&) {
            }
        }
    } emptyFolder{*this, madeForEntries};

    // Entries an edit marked deleted (the delayed-update archive keeps them
    // in its tree until it saves) are not extracted below a folder either.
    constexpr unsigned int kDeleted = QzItemFlag::StateDeleted;
    QzString childPath;
    QzStat childStatus;
    QzPtr<QzIterator> folders =
        asFolder->itemIterator(QzItemKind::Folders, false, Qz_ITEM_SORT_NONE, kDeleted);
    if (!folders) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* child = folders->next()) {
        if (!child->getInterface(QzIid::ArchiveFolderItem)) break;
        QzString name(child->getName() ? child->getName() : L"");
        std::wstring const own(name.c_str());
        if (own.empty() || own == L"." || own == L".." || own.find(L'/') != std::wstring::npos) {
            notifyResult(child, phase, own.c_str(), QzExtractResult::UnsafeName);
            continue;
        }
        childStatus = QzStat();
        childStatus.setUsageMask(0xFFFF);
        child->getStat(childStatus,
                       static_cast<unsigned short>(m_statMask | QZ_ITEM_STAT_FULL_NAME), nullptr);
        settleMode(childStatus, child->getFlags());
        if (flags & QzExtractFileFlag::StoredPath) {
            convertCase(name, options);
            qzFileNameMakePath(childPath, target.c_str(), name.c_str());
        } else {
            childPath = target;
        }
        count += extractFolder(child, childPath, childStatus, folder, filter, flags);
    }
    QzPtr<QzIterator> files =
        asFolder->itemIterator(QzItemKind::Files, false, Qz_ITEM_SORT_NONE, kDeleted);
    if (!files) throw QzException(QzErr::MissingObject);
    while (QzArchiveItem* child = files->next()) {
        if (!child->getInterface(QzIid::ArchiveItem)) break;
        count += extractItem(child, target.c_str(), asFolder, filter, flags);
    }
    return count;
}

unsigned int ExtractFile::performFolderExtract(QzArchiveItem* item, QzString& target,
                                               QzStat& status, QzItemFilter* filter,
                                               unsigned int flags) {
    if (filter && !filter->isMatch(status)) return QzExtractResult::Filtered;
    if (refusesStoredName(item, target.c_str(), flags)) return QzExtractResult::UnsafeName;
    unsigned int const check = checkTargetFolder(item, target, status, flags);
    if (check != 0) return check;
    std::optional<QzString> const relative = relativeOf(target.c_str());
    if (!relative) return QzExtractResult::UnsafeName;
    if (!(flags & QzExtractFileFlag::Test) && !relative->isEmpty()) {
        // A link where the folder belongs is replaced, never followed.
        struct stat existing;
        if (existsAt(*relative, existing) && S_ISLNK(existing.st_mode)) {
            root().remove(relative->c_str());
        }
        root().makeFolders(relative->c_str());
        if (m_folderStatMode & KeepFolderStats) {
            // Kept by its path alone, and only when there is something to
            // apply: a run over many long, deep names keeps no copy of each.
            if (hasStatusToApply(status)) {
                status.setName(nullptr, 0);
                m_folderStats.push_back({*relative, status});
            }
        } else {
            unsigned int const applied = applyStatus(*relative, status, false);
            if (applied != 0) return applied;
        }
    }
    if ((qzFormatFlags(m_archive->getArchiveType()) & QzFormatFlag::VerifiesFolders) &&
        !(item->getFlags() & QzItemFlag::VirtualFolder)) {
        // The folder entry's checks alone: the reader's stream has no data.
        QzPtr<QzStream> const checks =
            m_archive->extractStream(m_context, item, kCheckedData | QzExtractFlag::Checked);
        if (!checks) throw QzException(QzErr::InvalidArgument);
        checks->copyTo(nullptr, kWholeStream, nullptr, nullptr);
    }
    return 0;
}

// ---- files ---------------------------------------------------------------------

bool ExtractFile::extractFile(QzArchiveItem* item, QzString& target, QzStat& status,
                              QzItemFilter* filter, unsigned int flags) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    Qz_PROGRESS const phase = phaseOf(Qz_PROGRESS_EXTRACT_FILE, flags);
    unsigned int result = 0;
    try {
        if (m_context &&
            m_context->notifyProgressBegin(m_archive.get(), item, phase, target.c_str(),
                                           item->getSize()) == QzErr::Aborted) {
            throw QzException(QzErr::Aborted);
        }
        result = performFileExtract(item, target, status, filter, flags);
    } catch (QzException const& e) {
        unsigned int const code = e.code ? e.code : QzExtractResult::Unexpected;
        unsigned int answer = 0;
        if (m_context) {
            m_context->notifyProgressEnd(m_archive.get(), item, phase, target.c_str(), code);
            answer = reportItem(item, target.c_str(), flags);
        }
        if (isCritical(code)) throw;
        if (answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
        return false;
    } catch (...) {
        unsigned int answer = 0;
        if (m_context) {
            m_context->notifyProgressEnd(m_archive.get(), item, phase, target.c_str(),
                                         QzExtractResult::Unexpected);
            answer = reportItem(item, target.c_str(), flags);
        }
        if (answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
        return false;
    }
    unsigned int answer = 0;
    if (m_context) {
        m_context->notifyProgressEnd(m_archive.get(), item, phase, target.c_str(), result);
        answer = reportItem(item, target.c_str(), flags);
    }
    if (result == QzErr::Aborted || answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
    // Dropped privileges are a warning: the file itself is complete.
    if (result != 0 && result != QzExtractResult::AttributesDropped) return false;

    if (item->getFlags() & QzItemFlag::HasAltStreams) {
        if (flags & (QzExtractFileFlag::NativeStreams | QzExtractFileFlag::AllStreams)) {
            extractFileAltStream(item, target.c_str(), flags);
        }
        if (!(flags & QzExtractFileFlag::Test)) {
            std::optional<QzString> const relative = relativeOf(target.c_str());
            try {
                if (relative && !relative->isEmpty()) applyStatus(*relative, status, false);
            } catch (QzException const&) {
            }
        }
    }
    return true;
}

unsigned int ExtractFile::decideTarget(QzString& target, QzStat const& status,
                                       std::optional<QzString>& relative, bool& replace) {
    replace = replacesWithoutQuestion();
    struct stat existing;
    if (!existsAt(*relative, existing)) return 0;
    if (S_ISDIR(existing.st_mode)) return QzErr::IsFolder;
    if (replace) return 0;
    askReplace(target, QzStat(existing), status, relative, replace);
    return 0;
}

unsigned int ExtractFile::makeSpecial(QzArchiveItem* item, QzString& target, QzStat& status,
                                      QzString const& relative, bool replace) {
    uint32_t const mode = unixMode(status);
    uint32_t const type = mode & S_IFMT;
    uint16_t const options = m_itemOptions->getOptionFlags();
    if (type == S_IFSOCK) return QzExtractResult::SocketRefused;
    bool const device = type == S_IFCHR || type == S_IFBLK;
    if (device && !(options & QzExtractOption::RestorePrivileged)) {
        return QzExtractResult::DeviceRefused;
    }
    (void)item;
    (void)target;
    std::wstring const parent = parentOf(relative.c_str());
    if (!parent.empty()) root().makeFolders(parent.c_str());
    ConfinedRoot::Outcome const outcome = root().makeNode(
        relative.c_str(), static_cast<mode_t>(mode & ~07000), status.getMajorDevice(),
        status.getMinorDevice(), replace ? ConfinedRoot::Create::Always : ConfinedRoot::Create::New,
        device ? ConfinedRoot::AllowDevices : 0);
    if (outcome != ConfinedRoot::Outcome::Done) return QzExtractResult::DeviceRefused;
    return applyStatus(relative, status, false);
}

QzString ExtractFile::linkTargetFromData(QzArchiveItem* item) {
    // Writers that keep no link field (python3's zipfile, bsdtar) store a
    // symbolic link's target as the entry's data. It is read whole, and only
    // when it is shorter than a path may be; a NUL ends it.
    QzString text;
    uint64_t const size = item->getSize();
    if (size == 0 || size >= PATH_MAX) return text;
    // With the entry's checks, as a file's data: a target that fails its CRC
    // (or its decryption's check) throws the entry's failure before any link
    // is made of it.
    QzPtr<QzStream> data =
        m_archive->extractStream(m_context, item, kCheckedData | QzExtractFlag::Checked);
    if (!data) return text;
    // One byte more than the size: the read that finds the end runs the
    // checks, and data longer than the size is no target either.
    std::string bytes(static_cast<size_t>(size) + 1, '\0');
    uint32_t const got =
        qzStreamReadFull(data.get(), bytes.data(), static_cast<uint32_t>(size) + 1);
    data->close();
    if (got != size) return text;
    bytes.resize(std::strlen(bytes.c_str()));
    text.append(bytes.c_str(), static_cast<unsigned int>(bytes.size()), QZ_CP_LOCALE);
    return text;
}

namespace {

// The progress an entry's output counts: none when the reader counts the
// stored data itself (then it is told the target's name), or without a
// context.
ExtractProgress progressOf(ArchiveContext* context, QzArchiveRootFolder* archive,
                           QzArchiveItem* item, QzStream* data, QzString const& target) {
    ExtractProgress counting;
    auto* const itemStream = qzQuery<ExtractArchiveItemStream>(data);
    if (context && itemStream && itemStream->getProgressStream()) {
        // The reader counts the stored data it reads itself.
        itemStream->getProgressStream()->setName(target.c_str());
    } else if (context) {
        counting = {
            .context = context, .root = archive, .total = item->getSize(), .name = target.c_str()};
    }
    return counting;
}

}  // namespace

// The target a file's data goes to and the output stack in front of it. On
// exit of every step either both are closed, or the run threw.
struct ExtractFile::FileWrite {
    Target opened;
    ExtractOutput output;

    void closeAll() {
        output.close();
        if (opened.stream) {
            QzPtr<QzStream> const stream = opened.stream;
            opened.stream = QzPtr<QzStream>();
            stream->close();
        }
    }
};

unsigned int ExtractFile::performFileExtract(QzArchiveItem* item, QzString& target, QzStat& status,
                                             QzItemFilter* filter, unsigned int flags) {
    if (!item || !(item->getFlags() & QzItemFlag::File)) {
        throw QzException(QzErr::InvalidArgument);
    }
    if (filter && !filter->isMatch(status)) return QzExtractResult::Filtered;
    unsigned int const check = checkTargetFile(item, target, status);
    if (check != 0) return check;
    std::optional<QzString> relative = relativeOf(target.c_str());
    if (!relative || relative->isEmpty()) return QzExtractResult::UnsafeName;
    bool const test = (flags & QzExtractFileFlag::Test) != 0;
    uint32_t const type = entryFileType(item, status);

    // A symbolic link of the archive: checked now, made at the end of the run.
    // A test makes nothing: it reads the link's data (its target text) and
    // checks its CRC below, wherever the target would lead.
    QzSHLink* const link = linkOf(item);
    bool const symbolic = type == S_IFLNK || ((item->getFlags() & QzItemFlag::Link) && link &&
                                              link->isLink() == Qz_LINK_SYMBOLIC);
    if (symbolic && status.getLinkCount() != 2 && !test)
        return placeSymbolicLink(item, target, status, relative);
    if (std::optional<unsigned int> const linked = placeHardLink(target, status, relative, test))
        return *linked;
    if (type == S_IFIFO || type == S_IFCHR || type == S_IFBLK || type == S_IFSOCK)
        return placeSpecialFile(item, target, status, relative, test, type);
    return writeFileData(item, target, status, relative, flags);
}

uint32_t ExtractFile::entryFileType(QzArchiveItem* item, QzStat& status) {
    uint32_t type = unixMode(status) & S_IFMT;
    if (type == S_IFIFO && item->getSize() != 0) {
        // Info-ZIP stores what it read from standard input as the entry "-"
        // with the mode of the pipe: it is a file with that data.
        status.setAttributes((status.getAttributes() & 0xFFFFu) |
                             ((S_IFREG | (unixMode(status) & 07777)) << 16));
        type = S_IFREG;
    }
    return type;
}

unsigned int ExtractFile::placeSymbolicLink(QzArchiveItem* item, QzString& target, QzStat& status,
                                            std::optional<QzString>& relative) {
    QzSHLink* const link = linkOf(item);
    QzString text;
    if (link) link->getLinkInfo(text);
    if (text.isEmpty()) text = status.getLinkName();
    if (text.isEmpty()) text = linkTargetFromData(item);
    if (text.isEmpty()) return QzExtractResult::LinkRefused;
    bool const unconfined =
        (m_itemOptions->getOptionFlags() & QzExtractOption::UnconfinedLinks) != 0;
    if (!unconfined && !ConfinedRoot::isConfinedLinkTarget(relative->c_str(), text.c_str())) {
        return QzExtractResult::LinkOutside;
    }
    bool replace = false;
    unsigned int const decided = decideTarget(target, status, relative, replace);
    if (decided != 0) return decided;
    m_pendingLinks.push_back({item, target, *relative, text, replace, status});
    // Held back: the entry's end says nothing of the link until makeLinks
    // tells whether it was made.
    if (m_context && m_context->notifyProgressBegin(m_archive.get(), item, Qz_PROGRESS_RESOLVE_LINK,
                                                    target.c_str(), 0) == QzErr::Aborted)
        throw QzException(QzErr::Aborted);
    return 0;
}

std::optional<unsigned int> ExtractFile::placeHardLink(QzString& target, QzStat& status,
                                                       std::optional<QzString>& relative,
                                                       bool test) {
    // A further name of a file this run wrote inside the target; any other
    // hard link gets a copy of the data.
    if (status.getLinkCount() != 2 || status.getLinkName().isEmpty()) return std::nullopt;
    std::optional<QzString> const source = relativeOf(status.getLinkName().c_str());
    struct stat st;
    if (!source || source->isEmpty() || !(test || (existsAt(*source, st) && S_ISREG(st.st_mode))))
        return std::nullopt;
    if (test) return 0;
    bool replace = false;
    unsigned int const decided = decideTarget(target, status, relative, replace);
    if (decided != 0) return decided;
    std::wstring const parent = parentOf(relative->c_str());
    if (!parent.empty()) root().makeFolders(parent.c_str());
    root().makeHardLink(relative->c_str(), source->c_str(),
                        replace ? ConfinedRoot::Create::Always : ConfinedRoot::Create::New);
    return 0;
}

unsigned int ExtractFile::placeSpecialFile(QzArchiveItem* item, QzString& target, QzStat& status,
                                           std::optional<QzString>& relative, bool test,
                                           uint32_t type) {
    if (test) return 0;
    if (type == S_IFSOCK) return QzExtractResult::SocketRefused;
    // Device nodes, and FIFOs too (a FIFO in the target blocks whatever
    // reads the extracted files next), are made only when the option
    // asks for them.
    if (!(m_itemOptions->getOptionFlags() & QzExtractOption::RestorePrivileged))
        return QzExtractResult::SpecialNotAsked;
    bool replace = false;
    unsigned int const decided = decideTarget(target, status, relative, replace);
    if (decided != 0) return decided;
    return makeSpecial(item, target, status, *relative, replace);
}

unsigned int ExtractFile::writeFileData(QzArchiveItem* item, QzString& target, QzStat& status,
                                        std::optional<QzString>& relative, unsigned int flags) {
    // The reader is asked once for the entry's decoded data, which carries
    // its checks; what it goes through on its way to the file is this
    // layer's (ExtractOutput).
    QzPtr<QzStream> data = m_archive->extractStream(
        m_context, item, kCheckedData | QzExtractFlag::Checked | (flags >> 16));
    if (!data) {
        return item->getEncryptMethod(nullptr, nullptr) != Qz_ENCRYPT_NONE
                   ? QzExtractResult::NeedsDecryption
                   : QzErr::MissingObject;
    }
    bool const test = (flags & QzExtractFileFlag::Test) != 0;
    FileWrite write;
    try {
        return fillTarget(item, data.get(), write, target, status, relative, test);
    } catch (QzException const& e) {
        discardTarget(write);
        unsigned int const code = e.code ? e.code : QzExtractResult::Unexpected;
        if (isCritical(code)) throw;
        return code;
    } catch (...) {
        discardTarget(write);
        return QzExtractResult::Unexpected;
    }
}

unsigned int ExtractFile::fillTarget(QzArchiveItem* item, QzStream* data, FileWrite& write,
                                     QzString& target, QzStat& status,
                                     std::optional<QzString>& relative, bool test) {
    Target& opened = write.opened;
    if (!test) opened = openTargetFile(target, status, relative);
    write.output =
        ExtractOutput(item, opened.stream.get(), qzLineEndsOf(m_itemOptions->getEOLMode()),
                      progressOf(m_context, m_archive.get(), item, data, target));
    data->copyTo(write.output.top(), kWholeStream, nullptr, nullptr);
    write.output.close();
    unsigned int result = 0;
    // The status goes on through the open file: no walk to it again, and
    // no name that could be swapped for a link in between.
    if (!opened.temporary.isEmpty() &&
        !(item->getFlags() & (QzItemFlag::HasAltStreams | QzItemFlag::AltStream))) {
        opened.stream->flush();
        result = applyStatus(opened.temporary, status, false, opened.descriptor);
    }
    write.closeAll();
    if (opened.direct) {
        opened.temporary = QzString();
    } else if (!opened.temporary.isEmpty()) {
        root().rename(opened.temporary.c_str(), relative->c_str(), opened.replace);
        opened.temporary = QzString();
    }
    return result;
}

void ExtractFile::discardTarget(FileWrite& write) {
    write.closeAll();
    // The partial file never takes the target's place.
    if (!write.opened.temporary.isEmpty()) {
        try {
            root().remove(write.opened.temporary.c_str());
        } catch (QzException const&) {
        }
    }
}

unsigned int ExtractFile::extractFileAltStream(QzArchiveItem* item, wchar_t const* target,
                                               unsigned int flags) {
    if (!item || !target) return 1;
    auto* const streams = qzQuery<QzItemCollection>(item);
    if (!streams) return 1;
    QzPtr<QzIterator> it = streams->itemIterator(QzItemKind::All, false, Qz_ITEM_SORT_NONE, 0);
    if (!it) throw QzException(QzErr::MissingObject);
    if (!(flags & QzExtractFileFlag::AllStreams)) return 1;
    // Each stream becomes a file beside the main one, named by the main
    // file's target and a marker; the Macintosh resource fork likewise.
    while (QzArchiveItem* pseudo = it->next()) {
        if (!(pseudo->getFlags() & QzItemFlag::AltStream) ||
            !qzIsEntryOf(pseudo, QzFormatFlag::AltStreams)) {
            continue;
        }
        // In the chain a pseudo-item's own name is the bare stream name;
        // its kind shows only in its full name.
        wchar_t const* const name = pseudo->getName() ? pseudo->getName() : L"";
        QzString path(target);
        switch (qzAltStreamKindOf(item, pseudo)) {
            case Qz_ALT_STREAM_NTFS_STREAM:
                // The stream's name becomes part of a file name on disk; a
                // test run writes none and checks the stream's data.
                if (!(flags & QzExtractFileFlag::Test) &&
                    !qzAltStreamIsSafeName(name, QzString::length(name))) {
                    QzString shown;
                    pseudo->getFullName(shown, nullptr, true);
                    reportRefused(pseudo, shown.c_str(), flags);
                    continue;
                }
                path.append(L"@@NTFS@STREAM@", QZ_COUNT_ALL);
                path.append(name, QZ_COUNT_ALL);
                break;
            case Qz_ALT_STREAM_MAC_RESOURCE_FORK:
                path.append(L"@@MAC@RESOURCE-FORK@rsrc", QZ_COUNT_ALL);
                break;
            default:  // the access-control list has no file of its own
                continue;
        }
        QzStat status;
        status.setName(name, QZ_COUNT_ALL);
        status.setDate(pseudo->getDate(Qz_DATE_MODIFY), Qz_DATE_MODIFY);
        status.setUsageMask(static_cast<uint16_t>(QzStatMask::Name | QzStatMask::ModifyDate));
        extractFile(pseudo, path, status, nullptr, flags);
    }
    return 1;
}

bool ExtractFile::isPlainFile(QzArchiveItem* item, QzStat const& status) {
    if (item->getFlags() & (QzItemFlag::Link | QzItemFlag::LinkTarget)) return false;
    uint32_t const type = unixMode(status) & S_IFMT;
    return type == 0 || type == S_IFREG;
}

// ---- statuses and deferred work ------------------------------------------------

unsigned int ExtractFile::applyStatus(QzString const& relative, QzStat const& status, bool isLink,
                                      int fd) {
    uint16_t const options = m_itemOptions->getOptionFlags();
    uint16_t const mask = status.getUsageMask();
    bool dropped = false;
    if (mask & (QzStatMask::UserID | QzStatMask::GroupID)) {
        uint32_t const uid = (mask & QzStatMask::UserID) ? status.getUserID() : UINT32_MAX;
        uint32_t const gid = (mask & QzStatMask::GroupID) ? status.getGroupID() : UINT32_MAX;
        try {
            if (fd >= 0)
                ConfinedRoot::setOwner(fd, uid, gid, relative.c_str());
            else
                root().setOwner(relative.c_str(), uid, gid);
        } catch (QzFileException const& e) {
            // The process may not give the entry that owner.
            if (e.code != QzErr::AccessDenied) throw;
            dropped = true;
        }
    }
    uint32_t const mode = unixMode(status);
    if (!isLink && (mask & QzStatMask::Attributes) && (mode & S_IFMT) != S_IFLNK && mode != 0) {
        mode_t bits = static_cast<mode_t>(mode & 07777);
        bool const privileged = (options & QzExtractOption::RestorePrivileged) != 0;
        if ((bits & 07000) && !privileged) {
            bits &= static_cast<mode_t>(~07000);
            dropped = true;
        }
        uint32_t const modeFlags = privileged ? ConfinedRoot::AllowSetId : 0;
        ConfinedRoot::Outcome const outcome =
            fd >= 0 ? ConfinedRoot::setMode(fd, bits, modeFlags, relative.c_str())
                    : root().setMode(relative.c_str(), bits, modeFlags);
        if (outcome != ConfinedRoot::Outcome::Done) dropped = true;
    }
    if (mask & QzStatMask::ModifyDate) {
        QzDate const modify = status.getModifyDate();
        QzDate const access = (mask & QzStatMask::AccessDate) ? status.getAccessDate() : modify;
        if (fd >= 0)
            ConfinedRoot::setTimes(fd, access, modify, relative.c_str());
        else
            root().setTimes(relative.c_str(), access, modify);
    }
    return dropped ? QzExtractResult::AttributesDropped : 0;
}

unsigned int ExtractFile::makeLinks() {
    uint16_t const options = m_itemOptions->getOptionFlags();
    uint32_t const linkFlags =
        (options & QzExtractOption::UnconfinedLinks) ? ConfinedRoot::AllowAnyTarget : 0;
    std::vector<PendingLink> links;
    links.swap(m_pendingLinks);
    unsigned int made = 0;
    for (PendingLink const& link : links) {
        // Each held link's result, once it is made or not.
        unsigned int result = 0;
        try {
            std::wstring const parent = parentOf(link.relative.c_str());
            if (!parent.empty()) root().makeFolders(parent.c_str());
            root().makeSymlink(
                link.relative.c_str(), link.linkText.c_str(),
                link.replace ? ConfinedRoot::Create::Always : ConfinedRoot::Create::New,
                QZ_COUNT_ALL, linkFlags);
            QzStat times = link.status;
            times.setUsageMask(
                static_cast<uint16_t>(times.getUsageMask() & ~QzStatMask::Attributes));
            applyStatus(link.relative, times, true);
            ++made;
        } catch (QzException const& e) {
            result = e.code ? e.code : QzExtractResult::Unexpected;
        }
        notifyResult(link.item, Qz_PROGRESS_RESOLVE_LINK, link.target.c_str(), result);
    }
    return made;
}

unsigned int ExtractFile::applyFolderStats() {
    makeLinks();
    while (!m_folderStats.empty()) {
        FolderStat const entry = m_folderStats.back();
        m_folderStats.pop_back();
        try {
            applyStatus(entry.relative, entry.status, false);
        } catch (...) {
        }
    }
    return 0;
}

// ---- registration --------------------------------------------------------------

namespace {

std::unique_ptr<ExtractFileDriver> makeExtractFile(QzArchiveContext* context,
                                                   QzExtractArchive* reader,
                                                   QzItemOptions* options) {
    return std::make_unique<ExtractFile>(context, reader, options);
}

std::unique_ptr<ExtractFileSetDriver> makeExtractFileSet(QzArchiveContext* context,
                                                         QzExtractArchive* reader,
                                                         QzItemOptions* options) {
    return std::make_unique<ExtractFileSet>(context, reader, options);
}

}  // namespace

void qzRegisterExtractFileDrivers() {
    qzSetExtractFileDrivers(makeExtractFile, makeExtractFileSet);
}
