// The walk of a file search: breadth-first below the start folder, one folder
// at a time through one FileFind, so the call stack does not grow with the
// depth of the tree and only one directory is open at any moment.
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <string>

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

void FileSearch::performSearch(wchar_t const* path, unsigned int flags, QzItemFilter* filter,
                               QzItemFilterListener* listener) {
    if (!filter || !path) throw QzException(QzErr::InvalidArgument);
    searchPath = path;
    searchPathLength = searchPath.length();
    if (flags & Qz_SEARCH_CASE_SENSITIVE) filter->setFilterFlags(QZ_FILTER_CASE_SENSITIVE, 0);

    // The base that converted names are made relative to.
    QzString convertedBase;
    if (nameConvert != Qz_NAME_CONVERT_NONE) {
        if (pathStorage == Qz_PATH_STORE_CURRENT) convertedBase = relativePath;
        if (pathStorage == Qz_PATH_STORE_SPECIFY) convertedBase = searchPath;
        if (!convertedBase.isEmpty()) qzFileNameConvertPath(convertedBase, nameConvert);
    }

    bool const recurse = (flags & Qz_SEARCH_RECURSE) != 0;
    bool const follow = (flags & Qz_SEARCH_FOLLOW_LINKS) != 0;
    bool const offerFolders = (flags & Qz_SEARCH_FOLDERS) != 0;
    size_t const levels = folderComponents.size();
    std::wstring const root(searchPath);

    std::shared_ptr<FolderChain const> startChain;
    struct stat st;
    if (::stat(qzfs::narrow(root.c_str()).c_str(), &st) == 0) {
        startChain = std::make_shared<FolderChain const>(FolderChain{
            {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}, nullptr});
    }

    std::deque<PathInfo> queue;
    PathInfo folder{QzString(), 0, startChain, false};
    FileFind finder;
    std::wstring rel, folderPath, pattern, entryRel, fullPath;
    for (std::wstring* s : {&rel, &folderPath, &pattern, &entryRel, &fullPath})
        s->reserve(kPathReserve);
    QzString name;

    for (;;) {
        rel.assign(folder.path);
        folderPath.assign(root);
        if (!rel.empty()) {
            folderPath += rel;
            folderPath += L'/';
        }
        if (notifyBegin(folderPath.c_str())) return;

        unsigned int result = 0;
        if (folder.loop) {
            result = FileSystem::lookupError(ELOOP);
        } else {
            pattern.assign(folderPath);
            pattern += L'*';
            for (bool more = finder.find(pattern.c_str()); more; more = finder.next()) {
                if (finder.isDots()) continue;

                QzStat stat;
                if (follow) {
                    finder.getStat(stat, Qz_NAME_CONVERT_NONE, nullptr);
                } else {
                    // Prepared empty: a link whose target cannot be read
                    // (it changed meanwhile) leaves the followed record.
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
                uint32_t const attributes = stat.getAttributes();
                // An entry whose path or link target cannot be written in
                // wide text is no result: its name would lead elsewhere.
                bool const converted = finder.isConverted();
                auto const refuse = [&] {
                    failures.push_back(Failure{QzString(fullPath.c_str()), QzErr::Conversion});
                    if (result == 0) result = QzErr::Conversion;
                };

                if (stat.isFolder()) {
                    if (!searchHiddenFolders &&
                        (entryRel[0] == L'.' || (attributes & QZ_FS_ATTR_HIDDEN)))
                        continue;
                    bool const queued =
                        recurse ||
                        (folder.depth < levels &&
                         qzFileMatch(name, folderComponents[folder.depth], QZ_MATCH_UNIX));
                    if (!queued) continue;
                    if (!converted) {
                        refuse();
                        continue;
                    }
                    FileFind::FileId id;
                    bool const known = finder.getFileId(id);
                    bool const loop = known && isInside(folder.chain.get(), id);
                    std::shared_ptr<FolderChain const> chain = folder.chain;
                    if (known && !loop)
                        chain = std::make_shared<FolderChain const>(FolderChain{id, folder.chain});
                    queue.push_back(
                        PathInfo{QzString(entryRel.c_str()), folder.depth + 1, chain, loop});
                    if (loop || !offerFolders) continue;
                } else if (!recurse && folder.depth != levels) {
                    continue;
                }

                // An entry whose status cannot be read (a dangling link
                // followed) still carries its name, and name patterns must
                // judge it like any other.
                stat.setUsageMask(QzStatMask::Name, QzStatMask::Name);
                // A link the file types alone leave out is an input not
                // taken, unless a pattern leaves it out as well.
                bool const matched = filter->isMatch(stat);
                bool const linkLeftOut = !matched && qzLinkLeftOutByType(*filter, stat);
                if (!matched && !linkLeftOut) continue;
                if (pathFilter && !pathFilter->isNameMatch(entryRel.c_str())) continue;
                if (excludeFilter && !excludeFilter->isNameMatch(fullPath.c_str())) continue;
                if (linkLeftOut) {
                    failures.push_back(Failure{QzString(fullPath.c_str()), QzErr::LinkNotSelected});
                    continue;
                }
                if (!converted) {
                    refuse();
                    continue;
                }

                QzString stored;
                if (nameConvert == Qz_NAME_CONVERT_NONE) {
                    if (pathStorage == Qz_PATH_STORE_NONE) {
                        stored = name;
                    } else {
                        wchar_t const* base = nullptr;
                        if (pathStorage == Qz_PATH_STORE_CURRENT) base = relativePath.c_str();
                        if (pathStorage == Qz_PATH_STORE_SPECIFY) base = searchPath.c_str();
                        // Also for the whole path: a stored name never
                        // begins with "/".
                        qzFileNameTrimPath(stored, pathStorage, base, fullPath.c_str());
                    }
                } else {
                    QzString converted(fullPath.c_str());
                    qzFileNameConvertPath(converted, nameConvert);
                    qzFileNameTrimPath(stored, pathStorage, convertedBase.c_str(), converted);
                }
                stat.setName(stored.c_str(), QZ_COUNT_ALL);

                if (listener) {
                    unsigned int const answer =
                        listener->onFilterItem(rootFolder.get(), fullPath.c_str(), stat,
                                               QzItemFilterListener::FILTER_ADD_FILE);
                    if (answer == QzErr::Aborted) {
                        if (context)
                            context->notifyProgressEnd(rootFolder.get(), nullptr,
                                                       Qz_PROGRESS_FILE_SEARCH, folderPath.c_str(),
                                                       0);
                        throw QzException(QzErr::Aborted);
                    }
                    if (answer != 0) continue;
                }
                items.push_back(std::make_unique<SearchItem>(
                    SearchItem{stat, QzString(entryRel.c_str()), attributes}));
            }
            // A folder that could not be opened or read to its end is a
            // warning for the user, not a silent gap in the results; so is
            // one that holds an entry the search could not take.
            if (finder.getError() != 0)
                result = FileSystem::lookupError(static_cast<unsigned int>(finder.getError()));
        }
        if (notifyEnd(folderPath.c_str(), result)) return;

        if (queue.empty()) return;
        folder = std::move(queue.front());
        queue.pop_front();
    }
}
