// ExtractFile: construction, the confined root and target paths, the checks
// of file and folder targets, and the opening of a file's target.
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string>
#include <string_view>

#include "archive/ArchiveContext.h"
#include "archive/extract/ExtractFile.h"
#include "archive/extract/ExtractFileTargetInternal.h"
#include "archive/options/QzArchiveOptions.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzErrors.h"

namespace qzextract {

bool isCritical(unsigned int code) noexcept {
    return code == QzErr::Aborted || code == QzErr::ShortWrite || code == QzErr::OutOfSpace ||
           code == QzErr::QuotaExceeded || code == QzErr::FileTooLarge ||
           code == QzErr::WaitTimeout;
}

bool isSpecialMode(uint32_t mode) noexcept {
    // The mode is moved to the upper 16 bits, the place it has in a status's attributes, where
    // unixMode reads it back.
    return qzIsSpecialFile(mode << 16);
}

uint32_t unixMode(QzStat const& status) noexcept {
    // Attributes keep the Unix mode in the upper half and the DOS bits in the lower: 0x81A40020
    // gives 0x81A4, a regular file with 0644.
    return status.getAttributes() >> 16;
}

void settleMode(QzStat& status, unsigned int itemFlags) noexcept {
    uint16_t const mask = status.getUsageMask();
    if (!(mask & QzStatMask::Attributes)) return;
    bool const folder = (itemFlags & QzItemFlag::Folder) != 0;
    if (folder && (itemFlags & QzItemFlag::VirtualFolder)) {
        // With Attributes out of the mask, later steps find no mode to apply; clearing ModeDerived
        // as well keeps a second call from deriving one.
        status.setUsageMask(0, QzStatMask::Attributes | QzStatMask::ModeDerived);
        return;
    }
    // A mode the entry itself stores is left alone, so the creation mask below affects derived
    // modes only.
    if (!(mask & QzStatMask::ModeDerived)) return;
    uint32_t const attributes = status.getAttributes();
    bool const readOnly = (attributes & 0x01) != 0;
    // With a creation mask of 022 a writable file gets 0666 less 022, so 0644, and a read-only one
    // 0444. A folder under mask 0177 comes to 0600, and its owner's search bit makes it 0700.
    mode_t bits = folder ? 0777 : 0666;
    if (readOnly) bits &= static_cast<mode_t>(~0222);
    bits &= static_cast<mode_t>(~FileSystem::creationMask());
    if (folder) bits |= S_IXUSR;
    uint32_t const mode = (folder ? S_IFDIR : S_IFREG) | bits;
    // The lower 16 bits stay as they were; only the upper half is rewritten, with the file type
    // included.
    status.setAttributes((attributes & 0xFFFF) | (mode << 16));
}

// An access or creation date alone does not count as something to apply.
bool hasStatusToApply(QzStat const& status) noexcept {
    // A mode of 0 is never applied (the attribute mask marks it valid).
    return (status.getUsageMask() &
            (QzStatMask::UserID | QzStatMask::GroupID | QzStatMask::ModifyDate)) != 0 ||
           unixMode(status) != 0;
}

// An empty path fails as well, since its one component is empty. "a/b" passes; "a//b", "/a" and
// "a/" do not, so a caller that accepts a trailing "/" must strip it first, as relativeOf does.
bool plainComponents(std::wstring_view path) noexcept {
    for (size_t start = 0;;) {
        size_t const slash = path.find(L'/', start);
        std::wstring_view const part =
            path.substr(start, slash == std::wstring_view::npos ? slash : slash - start);
        if (part.empty() || part == L"." || part == L"..") return false;
        if (slash == std::wstring_view::npos) return true;
        start = slash + 1;
    }
}

// "a/./b/" gives a and b and returns true for the dropped "."; "a/b/" gives the same parts and
// returns false. A ".." is kept in parts as well as flagged, so refusing it is left to the caller.
bool splitComponents(std::wstring const& name, std::vector<std::wstring>& parts, bool& dotDot) {
    parts.clear();
    dotDot = false;
    size_t start = 0;
    bool changed = false;
    // The bound includes name.size() so that the empty part after a trailing "/" is still seen; an
    // empty name passes once too and returns true with no parts.
    while (start <= name.size()) {
        size_t const slash = name.find(L'/', start);
        size_t const end = slash == std::wstring::npos ? name.size() : slash;
        std::wstring part = name.substr(start, end - start);
        if (part.empty() || part == L".") {
            // A trailing "/" of a folder name is no change.
            if (!(part.empty() && end == name.size() && !parts.empty())) changed = true;
        } else {
            if (part == L"..") dotDot = true;
            parts.push_back(std::move(part));
        }
        if (slash == std::wstring::npos) break;
        start = slash + 1;
    }
    return changed;
}

}  // namespace qzextract

using namespace qzextract;

// A null context is accepted: there are then no listeners, no notices, and any question about a
// taken name ends in an Exists exception. A null reader throws.
ExtractFile::ExtractFile(QzArchiveContext* context, QzExtractArchive* reader,
                         QzItemOptions* options) {
    if (!reader) throw QzException(QzErr::InvalidArgument);
    if (context) {
        m_context = ArchiveContext::from(context);
        if (m_context) {
            m_filterListener = m_context->getFilterListener();
            if (m_filterListener) {
                m_filterListener2 =
                    QzPtr<QzItemFilterListener2>(qzQuery<QzItemFilterListener2>(m_filterListener));
                // This is a plain pointer into the object that m_filterListener holds, so it is
                // usable only as long as that member is kept.
                m_replaceListener = dynamic_cast<QzItemReplaceListener*>(m_filterListener.get());
            }
        }
    }
    m_archive = QzPtr<QzExtractArchive>(reader);
    if (options) {
        m_itemOptions = QzPtr<QzItemOptions>(options);
    } else {
        m_itemOptions = qzCreateItemOptions(reader->getArchiveType());
    }
    if (!m_itemOptions) throw QzException(QzErr::MissingObject);
    // Each of the two mask bits is set when its option is absent: with 0x0002 in the option flags
    // and 0x0004 in the extra data the mask is 0, with neither it is 0x0006. An archive without
    // options counts as lacking the second.
    m_statMask = (m_itemOptions->getOptionFlags() & 0x0002) ? 0 : 0x0002;
    QzArchiveOptions* archiveOptions = reader->getArchiveOptions();
    if (!archiveOptions || !(archiveOptions->getExtraData() & 0x0004)) m_statMask |= 0x0004;
}

ExtractFile::~ExtractFile() {
    // Folder statuses and links still waiting are dropped here, not applied; a run has to apply
    // them before the object goes.
    m_folderStats.clear();
    m_pendingLinks.clear();
    m_itemOptions = QzPtr<QzItemOptions>();
    m_archive = QzPtr<QzExtractArchive>();
    m_filterListener2 = QzPtr<QzItemFilterListener2>();
    m_filterListener = QzPtr<QzItemFilterListener>();
}

// ---- the root and relative paths -------------------------------------------

ConfinedRoot& ExtractFile::root() {
    // The root is made on first use and kept, so a later change of m_base would not move it.
    // Calling this can create the base folder on disk, which is why existsAt looks at the base
    // itself first.
    if (m_root) return *m_root;
    if (m_base.isEmpty()) {
        m_root.emplace(L".");
    } else {
        // The target base is the user's own choice: made as named, links on
        // the way to it followed. A file where it or a folder on its way
        // should be is named as such, not as a name that is taken.
        std::string const base = qzfs::narrow(m_base.c_str());
        struct stat st;
        bool const found = stat(base.c_str(), &st) == 0;
        if ((found && !S_ISDIR(st.st_mode)) || (!found && errno == ENOTDIR))
            throw QzFileException(QzErr::NotFolder, m_base.c_str(), ENOTDIR);
        // Every stat failure except ENOTDIR arrives here, not just a missing folder.
        if (!found) {
            if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
            g_pFileSystem->createFolder(m_base.c_str(), nullptr);
        }
        m_root.emplace(m_base.c_str());
    }
    return *m_root;
}

// Turns a target into a path below the base by text alone; links are not looked at here. No value
// means the target lies outside or has an unusable component, while an empty string means the base
// itself, so callers must tell the two apart.
std::optional<QzString> ExtractFile::relativeOf(wchar_t const* target) const {
    if (!target) return std::nullopt;
    std::wstring_view const full(target);
    std::wstring_view rest;
    if (m_base.isEmpty()) {
        // Without a base, targets are relative to the current folder, so an absolute one cannot
        // lie inside.
        if (!full.empty() && full[0] == L'/') return std::nullopt;
        rest = full;
    } else {
        std::wstring_view base(m_base.c_str());
        while (base.size() > 1 && base.back() == L'/')
            base.remove_suffix(1);
        if (full == base) return QzString();
        // Below the base: the base, then a "/" of its own unless it is "/".
        size_t const prefix = base == L"/" ? 1 : base.size() + 1;
        // With base "/out" the prefix is 5: "/out/a/b/" leaves "a/b/", while "/output/a" begins
        // with the same letters but has "p" where the "/" must be and is refused. The size test
        // comes first so that the index stays in range.
        if (full.size() < prefix || full.substr(0, base.size()) != base || full[prefix - 1] != L'/')
            return std::nullopt;
        rest = full.substr(prefix);
    }
    while (!rest.empty() && rest.back() == L'/')
        rest.remove_suffix(1);
    if (rest.empty()) return QzString();
    // Each component a plain name: nothing may climb out or be skipped.
    if (!plainComponents(rest)) return std::nullopt;
    QzString relative;
    relative.append(rest.data(), static_cast<unsigned int>(rest.size()));
    return relative;
}

// Fills st and returns true when something stands at the relative path; st must not be read after
// false. Asking never creates the base folder.
bool ExtractFile::existsAt(QzString const& relative, struct stat& st) {
    if (relative.isEmpty()) {
        // The root itself.
        if (!m_root) {
            std::string const base = qzfs::narrow(m_base.isEmpty() ? L"." : m_base.c_str());
            return ::stat(base.c_str(), &st) == 0;
        }
        return fstat(m_root->rootDescriptor(), &st) == 0;
    }
    // A base that does not exist yet holds nothing. Going straight to root() would create it
    // merely to answer the question.
    if (!m_root) {
        std::string const base = qzfs::narrow(m_base.isEmpty() ? L"." : m_base.c_str());
        struct stat baseStat;
        if (::stat(base.c_str(), &baseStat) != 0) return false;
    }
    try {
        return root().lookup(relative.c_str(), st);
    } catch (QzFileException const& e) {
        // A link or a file on the way: nothing of that name is reachable,
        // and creating it will be refused the same way.
        if (e.code == QzErr::TooManyLinks || e.code == QzErr::FileExists ||
            e.code == QzErr::SystemInvalidArgument)
            return false;
        throw;
    }
}

void ExtractFile::notifyResult(QzArchiveItem* item, Qz_PROGRESS phase, wchar_t const* text,
                               unsigned int result) {
    // Without a context the result is dropped silently.
    if (m_context) m_context->notifyProgressResult(m_archive.get(), item, phase, text, result);
}

// ---- the checks --------------------------------------------------------------

unsigned int ExtractFile::checkTargetFile(QzArchiveItem* item, QzString& target, QzStat& status) {
    if (!item || !target.c_str()) throw QzException(QzErr::InvalidArgument);
    if (status.getUsageMask() & QzStatMask::Attributes) {
        // Only a label without data is a label: an entry with data that has
        // the bit is a file (unzip and 7z write it).
        if ((status.getAttributes() & 0x08) && item->getSize() == 0)
            return QzExtractResult::VolumeLabel;
    }
    Qz_PROCESS_MODE const mode = m_itemOptions->getProcessMode();
    Qz_OVERWRITE const rule = m_itemOptions->getOverwrite();
    bool check = false;
    QzDate itemDate;
    if (mode == Qz_PROCESS_ALL) {
        // For the other overwrite rules an existing file is no obstacle yet; openTargetFile
        // replaces it or asks about it.
        check = rule == Qz_OVERWRITE_NEVER || rule == Qz_OVERWRITE_KEEP;
    } else if (mode == Qz_PROCESS_FRESHEN || mode == Qz_PROCESS_UPDATE) {
        check = true;
        // The date is taken before the time mask below can drop it from the status and before the
        // listener sees it, so the comparison uses the entry's own date.
        status.getDate(itemDate, Qz_DATE_MODIFY);
    }

    // The mask is applied before the added bits, so an added bit survives even if the mask
    // excludes it: 0x21 with mask 0xFFFFFFFE and 0x02 added gives 0x22.
    status.setAttributes((status.getAttributes() & m_itemOptions->getAttributeMask()) |
                         m_itemOptions->getAttributeAdd());
    uint8_t const times = m_itemOptions->getTimeMask();
    uint16_t clear = 0;
    if (!(times & Qz_DATE_ACCESS)) clear |= QzStatMask::AccessDate;
    if (!(times & Qz_DATE_MODIFY)) clear |= QzStatMask::ModifyDate;
    if (!(times & Qz_DATE_CREATE)) clear |= QzStatMask::CreateDate;
    uint16_t const options = m_itemOptions->getOptionFlags();
    if (!(options & QzItemOptionFlags::RestoreUser)) clear |= QzStatMask::UserID;
    if (!(options & QzItemOptionFlags::RestoreGroup)) clear |= QzStatMask::GroupID;
    status.setUsageMask(static_cast<uint16_t>(status.getUsageMask() & ~clear));

    auto const action = static_cast<QzItemFilterListener::FILTER_ACTION>(1);
    unsigned int answer = 0;
    // One listener call is made per check: the second interface takes precedence where the
    // listener has it. It gets target as a string object, the older one just its characters.
    if (m_filterListener2) {
        answer = m_filterListener2->onFilterItem2(m_archive.get(), target, status, action);
    } else if (m_filterListener) {
        answer = m_filterListener->onFilterItem(m_archive.get(), target.c_str(), status, action);
    }
    // Aborted goes through unchanged so that the run can stop; any other nonzero answer becomes
    // Filtered and costs this entry only.
    if (answer == QzErr::Aborted) return QzErr::Aborted;
    if (answer != 0) return QzExtractResult::Filtered;
    // The listener may have renamed the target: it must stay inside too.
    std::optional<QzString> const relative = relativeOf(target.c_str());
    if (!relative) return QzExtractResult::UnsafeName;
    if (!check) return 0;

    struct stat existing;
    bool const found = existsAt(*relative, existing);
    // A device, FIFO or socket standing at the target is to be written into, not replaced, so
    // neither its existence nor its date counts against an ordinary entry. openTargetFile repeats
    // this test to pick the same course.
    if (found && (options & QzItemOptionFlags::ReadSpecialFiles) &&
        !isSpecialMode(unixMode(status)) && isSpecialMode(existing.st_mode & 0xFFFF)) {
        return 0;
    }
    if (mode == Qz_PROCESS_ALL) return found ? QzExtractResult::Exists : 0;
    // Freshening renews only what is there, while updating also brings in missing files.
    if (!found) return mode == Qz_PROCESS_FRESHEN ? QzExtractResult::FreshenMissing : 0;
    // Whole seconds are compared. With an entry dated 1000, a file dated 1001 gives TargetNewer,
    // one dated 1000 SameDate, and one dated 999 lets the entry through.
    auto const existingDate = static_cast<uint64_t>(existing.st_mtime);
    auto const date = static_cast<uint64_t>(itemDate.getStdTime64());
    if (existingDate > date) return QzExtractResult::TargetNewer;
    if (existingDate == date) return QzExtractResult::SameDate;
    return 0;
}

// Runs the file checks first, then settles what stands at the folder's name. The replace listener
// is asked only when everything is being processed and no rule or flag has decided already.
unsigned int ExtractFile::checkTargetFolder(QzArchiveItem* item, QzString& target, QzStat& status,
                                            unsigned int flags) {
    if (!item) throw QzException(QzErr::InvalidArgument);
    unsigned int const result = checkTargetFile(item, target, status);
    if (result != 0) return result;
    Qz_OVERWRITE const rule = m_itemOptions->getOverwrite();
    if (m_itemOptions->getProcessMode() != Qz_PROCESS_ALL ||
        (flags & QzExtractFileFlag::NoFolderQuestion) || rule == Qz_OVERWRITE_REPLACE ||
        rule == Qz_OVERWRITE_ALL || !m_replaceListener || target.isEmpty()) {
        return 0;
    }
    // A new name from the listener starts the round again, since it may lie outside the base or be
    // taken too.
    for (;;) {
        std::optional<QzString> const relative = relativeOf(target.c_str());
        if (!relative) return QzExtractResult::UnsafeName;
        struct stat existing;
        if (!existsAt(*relative, existing)) return 0;
        QzStat const existingStatus(existing);
        QzString newName;
        unsigned int const answer = m_replaceListener->onReplaceItem(
            m_archive.get(), target.c_str(), existingStatus, status, 1, newName);
        // Any nonzero answer is handed back as it is; askReplace, by contrast, turns answers into
        // exceptions.
        if (answer != 0) return answer;
        if (!newName.isEmpty() &&
            QzString::compare(newName.c_str(), target.c_str(), QZ_COUNT_ALL) != 0) {
            target = newName;
            continue;
        }
        // Consent to an existing folder means using it as it stands. Anything else is removed to
        // make room, but never the root itself.
        if (S_ISDIR(existing.st_mode) || relative->isEmpty()) return 0;
        try {
            root().remove(relative->c_str());
        } catch (QzException const&) {
            // A failed removal becomes a result for this folder and does not end the run as an
            // exception.
            return QzExtractResult::FolderBlocked;
        }
        return 0;
    }
}

// ---- replacing and opening targets -------------------------------------------

unsigned int ExtractFile::askReplace(QzString& target, QzStat const& existingStatus,
                                     QzStat const& item, std::optional<QzString>& relative,
                                     bool& replace) {
    QzStat existing = existingStatus;
    for (;;) {
        if (!m_replaceListener) throw QzException(QzExtractResult::Exists);
        QzString newName;
        unsigned int const answer = m_replaceListener->onReplaceItem(
            m_archive.get(), target.c_str(), existing, item, 1, newName);
        if (answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
        if (answer == QZ_REPLACE_AUTO_NAME) {
            // The buffer has 12 characters to spare for what the numbering adds: a name of 5 gets
            // 17. It is changed in place, so each attempt continues from the previous one, and a
            // candidate outside the base uses up an attempt too.
            uint32_t const capacity = target.length() + 12;
            std::wstring buffer(target.c_str());
            buffer.resize(capacity, L'\0');
            for (int attempt = 0; attempt < 1000; ++attempt) {
                qzFileNameIncrementName(buffer.data(), capacity, static_cast<Qz_NAME_CONVERT>(0));
                std::optional<QzString> candidate = relativeOf(buffer.c_str());
                if (!candidate) continue;
                struct stat st;
                if (existsAt(*candidate, st)) continue;
                target = QzString(buffer.c_str());
                relative = std::move(candidate);
                replace = false;
                return 0;
            }
            throw QzException(QzExtractResult::NoFreeName);
        }
        if (answer != 0) throw QzException(QzExtractResult::Exists);
        if (!newName.isEmpty() &&
            QzString::compare(newName.c_str(), target.c_str(), QZ_COUNT_ALL) != 0) {
            target = newName;
            relative = relativeOf(target.c_str());
            // An empty relative path would be the base folder itself, which cannot be a file's
            // target.
            if (!relative || relative->isEmpty()) throw QzException(QzExtractResult::UnsafeName);
            struct stat st;
            if (!existsAt(*relative, st)) {
                replace = false;
                return 0;
            }
            // The new name is taken as well, so the next question must show the status of the file
            // found there.
            existing = QzStat(st);
            continue;
        }
        // No new name, or the same one, is consent to replace the existing file.
        replace = true;
        return 0;
    }
}

bool ExtractFile::replacesWithoutQuestion() const {
    Qz_OVERWRITE const rule = m_itemOptions->getOverwrite();
    // When freshening or updating, checkTargetFile has already compared the dates, so no question
    // remains.
    return m_itemOptions->getProcessMode() != Qz_PROCESS_ALL || rule == Qz_OVERWRITE_REPLACE ||
           rule == Qz_OVERWRITE_ALL;
}

// Opens the entry's target in one of three ways: a new file under its own name, an existing
// special node written in place, or a temporary file to be renamed over the target. The result's
// direct and temporary tell the caller which file to finish or remove. relative must hold a value
// on entry, and may change together with target.
ExtractFile::Target ExtractFile::openTargetFile(QzString& target, QzStat& status,
                                                std::optional<QzString>& relative) {
    Target opened;
    uint16_t const options = m_itemOptions->getOptionFlags();
    // A free target is written under its own name, made new (O_EXCL): there
    // is no old file to keep, and a failure removes what was written as it
    // would a temporary. Tried first, since most targets are free: only a
    // name that is taken needs the checks below.
    auto const makeParent = [&] {
        // Just the part before the last "/" is made: for "a/b/c.txt" the slash is at 3 and the
        // folders are a/b. A name without a slash needs none.
        std::wstring_view const rel(relative->c_str());
        size_t const slash = rel.rfind(L'/');
        if (slash != std::wstring_view::npos)
            root().makeFolders(relative->c_str(), 0777, static_cast<uint32_t>(slash));
    };
    auto const attach = [&](QzFileDescriptor fd) {
        // The number is noted before the descriptor is handed to the stream, since the caller
        // needs it later.
        int const number = fd.get();
        opened.stream = FileStream::createForNewFile(fd);
        opened.descriptor = number;
    };
    auto const openFree = [&] {
        // Mode 0600 keeps the data from other users while it is being written.
        QzFileDescriptor fd =
            root().createFile(relative->c_str(), ConfinedRoot::Create::IfAbsent, 0600);
        if (!fd) return false;
        opened.temporary = *relative;
        opened.direct = true;
        attach(std::move(fd));
        return true;
    };
    // A reader whose checks come after the data never writes under the
    // target's own name: what has not passed them must not stand there.
    bool const beside = (m_archive->getArchiveFlags() & QzArchiveFlag::ChecksAfterData) != 0;
    // The folder is made only when the file cannot be made without it: most
    // files go into a folder that the run has reached already.
    bool made = false;
    // An exception on the first try is taken to mean a missing parent folder. The second try is
    // outside the handler, so a failure with some other cause comes up again there and reaches the
    // caller.
    try {
        made = !beside && openFree();
    } catch (QzFileException const&) {
        makeParent();
        made = openFree();
    }
    if (made) {
        opened.replace = replacesWithoutQuestion();
        return opened;
    }

    struct stat existing;
    bool const found = existsAt(*relative, existing);

    if (found && (options & QzItemOptionFlags::ReadSpecialFiles) &&
        !isSpecialMode(unixMode(status)) && isSpecialMode(existing.st_mode & 0xFFFF)) {
        uint32_t const type = existing.st_mode & S_IFMT;
        QzFileDescriptor fd = root().openSpecialWrite(relative->c_str());
        uint16_t kind = Qz_FILE_SELECT_STREAM;
        if (type == S_IFBLK) kind = Qz_FILE_BLOCK_STREAM;
        if (type == S_IFIFO) kind = Qz_FILE_SELECT_STREAM | Qz_FILE_SELECT_READ_AHEAD;
        if (type == S_IFSOCK) kind = Qz_FILE_SELECT_STREAM | Qz_FILE_SELECT_SOCKET;
        // The descriptor is released only once a stream exists; if none is made, fd still owns it
        // and closes it during the throw.
        opened.stream = qzCreateFileStreamFromDescriptor(fd.get(), kind, 0x200, 5, nullptr);
        if (!opened.stream) throw QzException(QzErr::FileUnclassified);
        fd.release();
        // Nothing of the entry's status is applied to the node.
        status.setUsageMask(static_cast<uint16_t>(status.getUsageMask() & ~0x39E));
        // No temporary is named, because the node was opened in place and there is nothing to
        // rename.
        return opened;
    }
    // A folder in the way is refused before any overwrite rule or question applies.
    if (found && S_ISDIR(existing.st_mode)) {
        throw QzFileException(QzErr::IsFolder, target.c_str(), EISDIR);
    }

    opened.replace = replacesWithoutQuestion();
    if (found && !opened.replace) {
        askReplace(target, QzStat(existing), status, relative, opened.replace);
    }
    // The parents are needed here even after the first try: a new name may lie in another folder,
    // and a reader with late checks has made none yet.
    makeParent();
    // The name may have changed (a new name asked for) or come free again
    // meanwhile; one still taken is written beside it and renamed over it.
    if (!found && !beside && openFree()) return opened;
    // direct is not set on this road, so the entry stands under opened.temporary until the caller
    // moves it to its target.
    attach(root().createTemp(relative->c_str(), opened.temporary, 0600));
    return opened;
}
