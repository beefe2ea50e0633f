// The walk of a file search: breadth-first below the start folder, one folder
// at a time through one FileFind, so the call stack does not grow with the
// depth of the tree. The folders queued are read ahead on a few threads of
// their own (names and each entry's own status), a bounded number ahead, so
// that the walk's own work on names and filters overlaps the system's.
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/fs/FileSearch.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzException.h"
#include "foundation/text/QzWildcard.h"

namespace {

// The folders from the start folder down to one folder of the walk. A walk
// that follows links could otherwise enter a folder it is already inside
// and never end; a folder met again elsewhere (not an ancestor) is walked
// again, as any other route to it would be.
struct FolderChain {
    FileFind::FileId id;
    std::shared_ptr<FolderChain const> parent;
};

bool isInside(FolderChain const* chain, FileFind::FileId const& id) {
    for (; chain; chain = chain->parent.get())
        if (chain->id == id) return true;
    return false;
}

// One folder waiting in the queue.
struct PathInfo {
    QzString path;                             // below the search folder, no trailing "/"
    uint32_t depth;                            // 1 directly inside the search folder
    std::shared_ptr<FolderChain const> chain;  // this folder and its ancestors
    // One of its own ancestors: announced like any folder, never entered.
    bool loop;
};

// Working strings are sized once for the usual path lengths.
constexpr size_t kPathReserve = 1024;
// Threads that read folders ahead of the walk: enough to keep ahead of it,
// as it spends more time per entry than they do.
constexpr unsigned int kReadAheadThreads = 3;

}  // namespace

bool FileSearch::notifyBegin(wchar_t const* folderPath) {
    if (!context) return false;
    unsigned int const answer = context->notifyProgressBegin(
        rootFolder.get(), nullptr, Qz_PROGRESS_FILE_SEARCH, folderPath, 0);
    if (answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
    return answer == 3;
}

bool FileSearch::notifyEnd(wchar_t const* folderPath, unsigned int result) {
    if (!context) return false;
    unsigned int const answer = context->notifyProgressEnd(
        rootFolder.get(), nullptr, Qz_PROGRESS_FILE_SEARCH, folderPath, result);
    if (answer == QzErr::Aborted) throw QzException(QzErr::Aborted);
    return answer == 3;
}

namespace {

// The start folder's identity, the first link of every chain; empty when
// its status cannot be read.
std::shared_ptr<FolderChain const> startChainOf(std::wstring const& root) {
    struct stat st;
    if (::stat(qzfs::narrow(root.c_str()).c_str(), &st) != 0) return nullptr;
    return std::make_shared<FolderChain const>(
        FolderChain{{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}, nullptr});
}

}  // namespace

// One run of performSearch. Invariants: `folder` is the folder being
// listed and `folderPath` its absolute path ending in "/"; while an entry
// of it is taken, `name` is its name, `entryRel` its path below the root
// and `fullPath` its absolute path; `result` is the code the folder's end
// notice carries. Only the one FileFind is open at any moment.
class FileSearch::Walk {
  public:
    Walk(FileSearch& search, unsigned int flags, QzItemFilter* filter,
         QzItemFilterListener* listener)
        : search(search),
          filter(filter),
          listener(listener),
          recurse((flags & Qz_SEARCH_RECURSE) != 0),
          follow((flags & Qz_SEARCH_FOLLOW_LINKS) != 0),
          offerFolders((flags & Qz_SEARCH_FOLDERS) != 0),
          levels(search.folderComponents.size()),
          root(search.searchPath),
          convertedBase(baseOfConverted()),
          folder{QzString(), 0, startChainOf(root), false} {
        for (std::wstring* s : {&rel, &folderPath, &pattern, &entryRel, &fullPath})
            s->reserve(kPathReserve);
    }

    // Breadth-first: the start folder, then each queued folder in turn.
    void run() {
        for (;;) {
            if (visitFolder()) return;
            if (queue.empty()) return;
            folder = std::move(queue.front());
            queue.pop_front();
        }
    }

  private:
    QzString baseOfConverted() const;
    bool visitFolder();
    void takeEntry();
    void readEntry(QzStat& stat);
    bool queueFolder(uint32_t attributes);
    void readAhead();
    bool selected(QzStat& stat);
    QzString storedName() const;
    void offer(QzStat& stat, uint32_t attributes);
    // An entry whose path or link target cannot be written in wide text is
    // no result: its name would lead elsewhere.
    void refuse() {
        search.failures.push_back(Failure{QzString(fullPath.c_str()), QzErr::Conversion});
        if (result == 0) result = QzErr::Conversion;
    }

    FileSearch& search;
    QzItemFilter* const filter;
    QzItemFilterListener* const listener;
    bool const recurse;
    bool const follow;
    bool const offerFolders;
    size_t const levels;
    std::wstring const root;
    QzString const convertedBase;

    std::deque<PathInfo> queue;
    PathInfo folder;
    // Made with the first folder queued; its threads touch nothing else of
    // the walk.
    std::unique_ptr<FolderReadAhead> ahead;
    // The find patterns of the folders the folder in hand queued.
    std::vector<std::wstring> toReadAhead;
    FileFind finder;
    std::wstring rel, folderPath, pattern, entryRel, fullPath;
    QzString name;
    bool converted = false;
    unsigned int result = 0;
};

// The base that converted names are made relative to.
QzString FileSearch::Walk::baseOfConverted() const {
    QzString base;
    if (search.nameConvert == Qz_NAME_CONVERT_NONE) return base;
    if (search.pathStorage == Qz_PATH_STORE_CURRENT) base = search.relativePath;
    if (search.pathStorage == Qz_PATH_STORE_SPECIFY) base = search.searchPath;
    if (!base.isEmpty()) qzFileNameConvertPath(base, search.nameConvert);
    return base;
}

// The current folder between its begin and end notices; true when an
// answer ends the search quietly.
bool FileSearch::Walk::visitFolder() {
    rel.assign(folder.path);
    folderPath.assign(root);
    if (!rel.empty()) {
        folderPath += rel;
        folderPath += L'/';
    }
    if (search.notifyBegin(folderPath.c_str())) return true;
    result = 0;
    if (folder.loop) {
        result = FileSystem::lookupError(ELOOP);
    } else {
        pattern.assign(folderPath);
        pattern += L'*';
        // Every folder but the start one was asked for once the folder
        // that queued it was read.
        if (ahead && !rel.empty())
            finder.useListing(ahead->take(FileFind::folderOf(pattern.c_str())));
        for (bool more = finder.find(pattern.c_str()); more; more = finder.next())
            if (!finder.isDots()) takeEntry();
        // A folder that could not be opened or read to its end is a warning
        // for the user, not a silent gap in the results; so is one that
        // holds an entry the search could not take.
        if (int const error = finder.getError(); error != 0) {
            result = FileSystem::lookupError(static_cast<unsigned int>(error));
            // The start folder that is not there is no folder left unread:
            // the pattern simply matches nothing.
            bool const absent = rel.empty() && (error == ENOENT || error == ENOTDIR);
            if (!absent) search.failures.push_back(Failure{QzString(folderPath.c_str()), result});
        }
    }
    bool const quiet = search.notifyEnd(folderPath.c_str(), result);
    // Asked only now: what a listener of the end notice changes in them is
    // seen, as it would be by the walk reading them itself.
    if (!quiet) readAhead();
    toReadAhead.clear();
    return quiet;
}

// The finder's current entry: queued when it is a folder to enter, a
// result when it is selected.
void FileSearch::Walk::takeEntry() {
    QzStat stat;
    readEntry(stat);
    uint32_t const attributes = stat.getAttributes();
    converted = finder.isConverted();
    if (stat.isFolder()) {
        if (!queueFolder(attributes)) return;
    } else if (!recurse && folder.depth != levels) {
        return;
    }
    if (!selected(stat)) return;
    stat.setName(storedName().c_str(), QZ_COUNT_ALL);
    offer(stat, attributes);
}

// The entry's status (of the link itself unless links are followed) and
// its names.
void FileSearch::Walk::readEntry(QzStat& stat) {
    if (follow) {
        finder.getStat(stat, Qz_NAME_CONVERT_NONE, nullptr);
    } else {
        // Prepared empty: a link whose target cannot be read (it changed
        // meanwhile) leaves the followed record.
        QzStat link;
        link.setUsageMask(0);
        finder.getStat(stat, Qz_NAME_CONVERT_NONE, &link);
        if (link.getUsageMask() != 0) stat = link;
    }
    finder.getName(name, Qz_NAME_CONVERT_NONE);
    entryRel.assign(rel);
    if (!entryRel.empty()) entryRel += L'/';
    entryRel += name.c_str();
    fullPath.assign(root);
    fullPath += entryRel;
}

// Queues a folder the walk goes into (recursing, or the next component of
// the folder pattern); true when it is then offered as a result itself.
// One of its own ancestors is queued to be announced, never entered.
bool FileSearch::Walk::queueFolder(uint32_t attributes) {
    if (!search.searchHiddenFolders && (entryRel[0] == L'.' || (attributes & QZ_FS_ATTR_HIDDEN)))
        return false;
    bool const queued =
        recurse || (folder.depth < levels &&
                    qzFileMatch(name, search.folderComponents[folder.depth], QZ_MATCH_UNIX));
    if (!queued) return false;
    if (!converted) {
        refuse();
        return false;
    }
    FileFind::FileId id;
    bool const known = finder.getFileId(id);
    bool const loop = known && isInside(folder.chain.get(), id);
    std::shared_ptr<FolderChain const> chain = folder.chain;
    if (known && !loop) chain = std::make_shared<FolderChain const>(FolderChain{id, folder.chain});
    queue.push_back(PathInfo{QzString(entryRel.c_str()), folder.depth + 1, chain, loop});
    if (!loop) toReadAhead.push_back(fullPath + L"/*");
    return !loop && offerFolders;
}

// Asks for the folders queued by the folder just visited to be read ahead,
// in the order queued; without a read-ahead (no memory for one) the walk
// reads every folder itself.
void FileSearch::Walk::readAhead() {
    if (toReadAhead.empty()) return;
    if (!ahead) {
        ahead.reset(new (std::nothrow) FolderReadAhead(kReadAheadThreads));
        if (!ahead) return;
    }
    for (std::wstring const& queued : toReadAhead)
        ahead->ask(FileFind::folderOf(queued.c_str()));
}

// Whether the filters select the entry; a link left out by its type alone
// and a name that cannot be converted are kept as failures.
bool FileSearch::Walk::selected(QzStat& stat) {
    // An entry whose status cannot be read (a dangling link followed) still
    // carries its name, and name patterns must judge it like any other.
    stat.setUsageMask(QzStatMask::Name, QzStatMask::Name);
    // A link the file types alone leave out is an input not taken, unless
    // a pattern leaves it out as well.
    QzStat const judged = search.namedLiterally ? qzNamedEntryStatus(stat) : stat;
    bool const matched = filter->isMatch(judged);
    bool const linkLeftOut = !matched && qzLinkLeftOutByType(*filter, judged);
    if (!matched && !linkLeftOut) return false;
    if (search.pathFilter && !search.pathFilter->isNameMatch(entryRel.c_str())) return false;
    if (search.excludeFilter && !search.excludeFilter->isNameMatch(fullPath.c_str())) return false;
    if (linkLeftOut) {
        search.failures.push_back(Failure{QzString(fullPath.c_str()), QzErr::LinkNotSelected});
        return false;
    }
    if (!converted) {
        refuse();
        return false;
    }
    return true;
}

// The name the entry is stored under, as the path storage and the name
// conversion ask.
QzString FileSearch::Walk::storedName() const {
    QzString stored;
    Qz_PATH_STORE const storage = search.pathStorage;
    if (search.nameConvert != Qz_NAME_CONVERT_NONE) {
        QzString convertedPath(fullPath.c_str());
        qzFileNameConvertPath(convertedPath, search.nameConvert);
        qzFileNameTrimPath(stored, storage, convertedBase.c_str(), convertedPath);
    } else if (storage == Qz_PATH_STORE_NONE) {
        stored = name;
    } else {
        wchar_t const* base = nullptr;
        if (storage == Qz_PATH_STORE_CURRENT) base = search.relativePath.c_str();
        if (storage == Qz_PATH_STORE_SPECIFY) base = search.searchPath.c_str();
        // Also for the whole path: a stored name never begins with "/".
        qzFileNameTrimPath(stored, storage, base, fullPath.c_str());
    }
    return stored;
}

// The entry to the listener, which may change its record, pass it by or
// abort the search, and then into the results.
void FileSearch::Walk::offer(QzStat& stat, uint32_t attributes) {
    if (listener) {
        unsigned int const answer = listener->onFilterItem(
            search.rootFolder.get(), fullPath.c_str(), stat, QzItemFilterListener::FILTER_ADD_FILE);
        if (answer == QzErr::Aborted) {
            if (search.context)
                search.context->notifyProgressEnd(search.rootFolder.get(), nullptr,
                                                  Qz_PROGRESS_FILE_SEARCH, folderPath.c_str(), 0);
            throw QzException(QzErr::Aborted);
        }
        if (answer != 0) return;
    }
    search.items.push_back(
        std::make_unique<SearchItem>(SearchItem{stat, QzString(entryRel.c_str()), attributes}));
}

void FileSearch::performSearch(wchar_t const* path, unsigned int flags, QzItemFilter* filter,
                               QzItemFilterListener* listener) {
    if (!filter || !path) throw QzException(QzErr::InvalidArgument);
    searchPath = path;
    searchPathLength = searchPath.length();
    if (flags & Qz_SEARCH_CASE_SENSITIVE) filter->setFilterFlags(QZ_FILTER_CASE_SENSITIVE, 0);
    Walk(*this, flags, filter, listener).run();
}
