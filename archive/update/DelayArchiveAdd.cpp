// Adding files from disk to the delayed-update archive: one path (a file, a
// link, a special file, or a folder with everything below it) or every file
// a wildcard pattern finds. Each accepted file becomes a pending entry
// through newItem with a file data link; no data is read before the save.
//
// Every folder walk and every pattern goes through the foundation's file
// search, which keeps a walk that follows links out of the folders it is
// inside. The archive's own file is never added to itself, whatever path
// reaches it: it is recognised by its device and inode.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "archive/ArchiveContext.h"
#include "archive/model/ArchiveFolderItem.h"
#include "archive/update/AddFileSupport.h"
#include "archive/update/DataLinkFile.h"
#include "archive/update/DelayArchive.h"
#include "foundation/fs/FileSearch.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

constexpr unsigned int kNoPath = 1010;
constexpr unsigned int kNotEditable = 1008;
// modifyItem refused to replace an entry (a folder that is not empty by a
// file): that file is left out.
constexpr unsigned int kRefused = 5;
// Archive flags: names compare case-sensitively; the archive holds no
// folders.
constexpr unsigned int kCaseSensitiveNames = 0x1;
constexpr unsigned int kNoFolders = 0x20;
// A folder the item filter refused: it gets no entry of its own, but what
// it holds is examined.
constexpr uint16_t kBareFolder = QzStatMask::Name | QzStatMask::Attributes;
// Handed to the search from the item options as they are.
constexpr unsigned int kSearchOptionFlags = QzItemOptionFlags::FollowLinks | 0x20u;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixLink = 0120000;

FileSystem& fileSystem() {
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    return *g_pFileSystem;
}

bool isSymbolicLink(QzStat const& status) {
    return (status.getUsageMask() & QzStatMask::Attributes) &&
           ((status.getAttributes() >> 16) & kUnixTypeMask) == kUnixLink;
}

// The archive's own file as it is on disk when an add begins. A path names
// it when it leads to the same device and inode: through a symbolic link,
// a hard link or any spelling of the path. An entry stored as a link is the
// link, never the archive's data.
class OwnFile {
  public:
    explicit OwnFile(QzString const& fullPath)
        : known(!fullPath.isEmpty() && qzaddfile::diskIdentity(fullPath.c_str(), id)) {}

    bool isReachedBy(wchar_t const* path, QzStat const& status) const {
        if (!known || isSymbolicLink(status)) return false;
        FileFind::FileId other;
        return qzaddfile::diskIdentity(path, other) && other == id;
    }

  private:
    FileFind::FileId id;
    bool known;
};

// Why a path whose status could not be read is not there: 0 when it is
// simply missing, else the code of the failure.
unsigned int examineFailure(wchar_t const* path) {
    struct stat st;
    if (::lstat(qzfs::narrow(path).c_str(), &st) == 0) return QzErr::FileUnclassified;
    int const error = errno;
    if (error == ENOENT || error == ENOTDIR) return 0;
    return FileSystem::lookupError(static_cast<unsigned int>(error));
}

using qzaddfile::reportFailure;

// A file that is there but whose status cannot be read is a failure of
// that file: reported, and false. A link followed into nothing is stored as
// the link. True when status describes something to add.
bool settleStatus(ArchiveContext* context, QzArchiveRootFolder* root, wchar_t const* path,
                  bool follow, QzStat& status) {
    if (status.getUsageMask() & QzStatMask::Attributes) return true;
    QzStat again;
    unsigned int failure = 0;
    if (qzaddfile::readStatus(fileSystem(), path, follow, again, failure)) {
        // The search's name is the one to store.
        again.setName(status.getName().c_str(), QZ_COUNT_ALL);
        status = again;
        return true;
    }
    if (!failure) failure = examineFailure(path);
    if (failure) reportFailure(context, root, path, failure);
    return false;
}

// Runs newItem for one file found on disk. A replacement that modifyItem
// refuses leaves that file out with its failure reported; every other
// exception ends the add.
template <class Call>
QzArchiveItem* isolated(ArchiveContext* context, QzArchiveRootFolder* root, wchar_t const* path,
                        Call&& call) {
    try {
        return call();
    } catch (QzException const& failure) {
        if (failure.code != kRefused) throw;
        reportFailure(context, root, path, failure.code);
        return nullptr;
    }
}

// The file-dependent options of an added entry, with the attributes as they
// were found on disk.
void applyFileOptions(QzArchiveItem* made, QzItemOptions* options, QzStat& status,
                      uint32_t foundAttributes, unsigned int flags) {
    auto* const entry = qzQuery<DelayArchiveItem>(made);
    if (!entry) return;
    status.setAttributes(foundAttributes);
    entry->setFileOptions(options, status, flags);
}

QzArchiveFolder* folderFace(QzArchiveFolderItem* entry) {
    auto* const folder = qzQuery<QzArchiveFolder>(static_cast<QzArchiveItem*>(entry));
    if (!folder) throw QzException(QzErr::MissingObject);
    return folder;
}

}  // namespace

// ---- one folder and the tree below it ---------------------------------------

QzArchiveFolderItem* DelayArchive::newFolder(ArchiveContext* context, wchar_t const* path,
                                             QzStat& stat, QzArchiveFolder* folder,
                                             QzItemOptions* options, QzItemFilter* filter,
                                             unsigned int flags) {
    QzPtr<DataLinkFile> const link = DataLinkFile::create(path, flags);
    QzPtr<QzItemOptions> const held(options ? options : m_itemOptions.get());
    if (!held) throw QzException(QzErr::WrongKind);
    QzArchiveItem* const made = isolated(context, this, path, [&] {
        return m_model.newItem(context, stat, link.get(), folder, held.get(), flags);
    });
    auto* const result = qzQuery<QzArchiveFolderItem>(made);
    if (!result || !(flags & QzAddFileFlag::Recurse)) return result;

    Qz_PATH_STORE const store = held->getPathStorage();
    QzArchiveFolder* const top = store == Qz_PATH_STORE_NONE ? folder : folderFace(result);
    addFolderContents(context, path, top, held.get(), filter, flags & ~QzAddFileFlag::PathStorage);
    return result;
}

QzArchiveItem* DelayArchive::addFolderContents(ArchiveContext* context, wchar_t const* path,
                                               QzArchiveFolder* top, QzItemOptions* options,
                                               QzItemFilter* filter, unsigned int flags) {
    // Everything below is added in the order found, a folder before what it
    // holds. With path storage none all of it lands flat in top; otherwise
    // each entry goes into the entry made for its folder, and what lies in
    // a folder that got no entry is left out with it. Neither the name
    // patterns nor the filter listener are asked here; the replace dialogue
    // of newItem is. The search reports each folder it cannot read through
    // the context.
    Qz_PATH_STORE const store = options->getPathStorage();
    bool const follow = (options->getOptionFlags() & QzItemOptionFlags::FollowLinks) != 0;
    OwnFile const own(m_archiveFullPath);
    QzArchiveItem* first = nullptr;
    qzaddfile::walkFolder(
        context, context, this, path, follow, options->getNameConvert(), top,
        [&](qzaddfile::FoundEntry& found) {
            QzStat& child = found.status;
            wchar_t const* const disk = found.diskPath.c_str();
            if (!settleStatus(context, this, disk, follow, child)) return false;
            if (own.isReachedBy(disk, child)) return false;
            uint32_t const foundAttributes = child.getAttributes();
            bool const isFolder = child.isFolder();
            if (filter && !filter->isMatch(child)) {
                if (!isFolder) {
                    qzaddfile::reportLinkLeftOut(context, this, disk, *filter, child, nullptr);
                    return false;
                }
                child.setUsageMask(kBareFolder);
            }
            QzPtr<DataLinkFile> const childLink = DataLinkFile::create(disk, flags);
            QzArchiveItem* const added = isolated(context, this, disk, [&] {
                return m_model.newItem(context, child, childLink.get(), found.parent, options,
                                       flags);
            });
            applyFileOptions(added, options, child, foundAttributes, flags);
            if (added && !first) first = added;
            auto* const folderEntry =
                isFolder && added ? qzQuery<QzArchiveFolderItem>(added) : nullptr;
            if (!folderEntry) return false;
            found.contents = store == Qz_PATH_STORE_NONE ? top : folderFace(folderEntry);
            return true;
        });
    return first;
}

// ---- the add operations -----------------------------------------------------

QzArchiveItem* DelayArchive::addFile(QzArchiveContext* context, wchar_t const* path,
                                     QzArchiveFolder* folder, wchar_t const* name,
                                     QzItemOptions* options, QzItemFilter* filter,
                                     unsigned int flags) {
    if (!path) throw QzException(kNoPath);
    if (!(m_delayFlags & QzDelayFlag::Editable)) throw QzException(kNotEditable);
    QzPtr<QzItemOptions> const held(options ? options : m_itemOptions.get());
    if (!held) throw QzException(QzErr::WrongKind);
    ArchiveContext* const notify = ArchiveContext::from(context);
    QzString const source = qzaddfile::unescapePath(path);
    FileSystem& files = fileSystem();

    bool const follow = (held->getOptionFlags() & QzItemOptionFlags::FollowLinks) != 0;
    QzStat status;
    unsigned int failure = 0;
    if (!qzaddfile::readStatus(files, source, follow, status, failure)) {
        // Missing is no failure; a path that is there but cannot be
        // examined is one.
        if (!failure) failure = examineFailure(source);
        if (failure) reportFailure(notify, this, source, failure);
        return nullptr;
    }
    uint32_t const foundAttributes = status.getAttributes();
    bool const isFolder = status.isFolder();

    QzString full;
    files.getFullPathNoResolveLinks(full, source);
    bool nameTest = filter != nullptr;
    QzStat const named = qzNamedEntryStatus(status);
    if (filter && !filter->isMatch(named)) {
        if (!isFolder || !(flags & QzAddFileFlag::Recurse)) {
            qzaddfile::reportLinkLeftOut(notify, this, source, *filter, named, full);
            return nullptr;
        }
        status.setUsageMask(kBareFolder);
        nameTest = false;
    }
    if (OwnFile(m_archiveFullPath).isReachedBy(source, status)) return nullptr;
    // "." or ".." named for a tree stands for what the folder holds: the
    // folder gets no entry, and names are stored relative to it.
    if (isFolder && (flags & QzAddFileFlag::Recurse) && qzaddfile::namesContents(source)) {
        QzArchiveFolder* const top =
            folder ? folder : static_cast<QzArchiveFolder*>(&m_model.root());
        return addFolderContents(notify, source, top, held.get(), filter,
                                 flags & ~QzAddFileFlag::PathStorage);
    }
    if (nameTest && !filter->isNameMatch(full)) return nullptr;

    if (name) {
        status.setName(name, QZ_COUNT_ALL);
    } else {
        QzString const bare(status.getName());
        QzString const stored = qzaddfile::storedName(
            bare.c_str(), full, (m_archiveFlags & kNoFolders) != 0, flags, *held.get());
        status.setName(stored.c_str(), QZ_COUNT_ALL);
    }

    if (context) {
        QzPtr<QzItemFilterListener> const listener = context->getFilterListener();
        if (listener) {
            unsigned int const answer =
                listener->onFilterItem(this, full, status, QzItemFilterListener::FILTER_ADD_FILE);
            if (answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
            if (answer != 0) return nullptr;
        }
    }

    QzArchiveItem* result = nullptr;
    if (isFolder) {
        QzArchiveFolderItem* const made =
            newFolder(notify, source, status, folder, held.get(), filter, flags);
        if (!made) return nullptr;
        result = static_cast<QzArchiveItem*>(made);
        if (auto* const inner = qzQuery<ArchiveFolder>(result)) {
            if (flags & QzAddFileFlag::Recurse) inner->removeEmptyFolders();
            // A folder that got no entry of its own and holds nothing is
            // not worth keeping.
            auto* const parent = qzQuery<ArchiveFolder>(result->getParentFolder());
            if ((result->getFlags() & QzItemFlag::VirtualFolder) &&
                inner->itemCount(QzItemKind::All, false) == 0 && parent) {
                parent->removeFolder(made);
                return nullptr;
            }
        }
    } else {
        QzPtr<DataLinkFile> const data = DataLinkFile::create(source, flags);
        result = isolated(notify, this, source, [&] {
            return m_model.newItem(notify, status, data.get(), folder, held.get(), flags);
        });
        if (!result) return nullptr;
    }
    applyFileOptions(result, held.get(), status, foundAttributes, flags);
    return result;
}

unsigned int DelayArchive::addFilePattern(QzArchiveContext* context, wchar_t const* pattern,
                                          QzArchiveFolder* folder, QzItemOptions* options,
                                          QzItemFilter* filter, unsigned int flags) {
    if (!pattern) throw QzException(QzErr::InvalidArgument);
    if (!(m_delayFlags & QzDelayFlag::Editable)) throw QzException(kNotEditable);
    QzPtr<QzItemOptions> const held(options ? options : m_itemOptions.get());
    if (!held) throw QzException(QzErr::WrongKind);
    ArchiveContext* const notify = ArchiveContext::from(context);
    QzPtr<QzItemFilterListener> const listener =
        context ? context->getFilterListener() : QzPtr<QzItemFilterListener>();

    unsigned int searchFlags = 0;
    if (flags & QzAddFileFlag::Recurse) searchFlags |= Qz_SEARCH_RECURSE | Qz_SEARCH_FOLDERS;
    if (m_archiveFlags & kCaseSensitiveNames) searchFlags |= Qz_SEARCH_CASE_SENSITIVE;
    searchFlags |= held->getOptionFlags() & kSearchOptionFlags;
    bool const follow = (searchFlags & Qz_SEARCH_FOLLOW_LINKS) != 0;

    // The search reports each folder it cannot read through the context.
    QzPtr<FileSearch> const search = FileSearch::create(context, this);
    if (!search) throw QzException(QzErr::MissingObject);
    search->setNameConvert(held->getNameConvert());
    wchar_t const* const relative = held->getRelativePath();
    wchar_t const* const relativeOrNull = relative && *relative ? relative : nullptr;
    if (m_archiveFlags & kNoFolders) {
        search->setPathStorage(Qz_PATH_STORE_NONE);
        search->setRelativePath(relativeOrNull);
        searchFlags &= ~Qz_SEARCH_FOLDERS;
    } else if (flags & QzAddFileFlag::PathStorage) {
        search->setPathStorage(held->getPathStorage());
        search->setRelativePath(relativeOrNull);
        if (held->getPathStorage() == Qz_PATH_STORE_NONE) searchFlags &= ~Qz_SEARCH_FOLDERS;
    } else if (search->getPathStorage() == Qz_PATH_STORE_NONE) {
        searchFlags &= ~Qz_SEARCH_FOLDERS;
    }

    unsigned int const count = search->find(pattern, searchFlags, filter, listener.get());
    qzaddfile::reportSearchFailures(notify, this, *search);
    OwnFile const own(m_archiveFullPath);
    unsigned int added = 0;
    for (unsigned int i = 0; i < count; ++i) {
        QzString disk;
        search->getFileName(i, disk);
        QzStat status;
        search->getItem(i, status);
        if (!settleStatus(notify, this, disk.c_str(), follow, status)) continue;
        if (own.isReachedBy(disk.c_str(), status)) continue;
        QzPtr<DataLinkFile> const data = DataLinkFile::create(disk.c_str(), flags);
        qzaddfile::maskAttributes(status, *held.get());
        QzArchiveItem* const made = isolated(notify, this, disk.c_str(), [&] {
            return m_model.newItem(notify, status, data.get(), folder, held.get(), flags);
        });
        if (!made) continue;
        ++added;
        applyFileOptions(made, held.get(), status, search->getFileAttributes(i), flags);
    }
    return added;
}
