// FileFind, the FileSearch object with its settings and results, and the
// analysis of a pattern that starts a search. The walk itself is in
// FileSearchWalk.cpp.
#include "foundation/fs/FileSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzException.h"
#include "foundation/text/QzWildcard.h"

// ---- the item filter factory ------------------------------------------------

namespace {
// Atomic, so the factory may be set on one thread while another creates a filter. It stays null
// until qzSetItemFilterFactory is called, and a null factory makes qzNewItemFilter throw.
std::atomic<QzItemFilterFactory> g_itemFilterFactory{nullptr};
}  // namespace

void qzSetItemFilterFactory(QzItemFilterFactory factory) noexcept {
    g_itemFilterFactory.store(factory);
}

QzPtr<QzItemFilter> qzNewItemFilter() {
    // Loaded once into a local, so the pointer tested is the pointer called even when the factory
    // is replaced in between.
    QzItemFilterFactory const factory = g_itemFilterFactory.load();
    if (!factory) throw QzException(QzErr::MissingObject);
    QzPtr<QzItemFilter> filter = factory();
    // A factory that returns nothing is reported like a missing one, so callers can use the result
    // without a null check.
    if (!filter) throw QzException(QzErr::MissingObject);
    return filter;
}

// ---- FileFind ---------------------------------------------------------------

void FileFind::DirCloser::operator()(DIR* d) const noexcept {
    closedir(d);
}

FileFind::~FileFind() {
    close();
}

// Returns the scanner to its unopened state but leaves error and pendingListing alone. find relies
// on this: after a failed open it closes first and stores the error number afterwards.
void FileFind::close() {
    dir.reset();
    listing.reset();
    listed = 0;
    folder.release();
    pattern = QzString();
    entryName.clear();
    hasEntry = false;
    current = false;
    lastIdValid = false;
    nameExact = true;
    targetExact = true;
}

namespace {

// The folder part of a find's path as find opens it: "./" for a single
// component, else up to the last component, ending in "/".
QzString findFolderText(wchar_t const* path) {
    uint32_t const n = qzFileNameGetPathComponentCount(path);
    QzString folderText;
    if (n <= 1) {
        folderText = L"./";
    } else {
        qzFileNameGetPathComponents(folderText, path, n - 1);
        if (!folderText.endsWith(L'/')) folderText.append(L"/");
    }
    return folderText;
}

}  // namespace

// Uses the same folder text and code page flags as find, since find accepts a listing only when
// its folder string equals this narrow form byte for byte.
std::string FileFind::folderOf(wchar_t const* path) {
    if (!path || !*path) return {};
    QzBuffer narrow;
    unsigned int length = 0;
    if (!qzUnicode2Code(narrow, findFolderText(path), QZ_COUNT_ALL, &length,
                        QZ_CP_LOCALE | QZ_CP_FILE_NAMES))
        return {};
    return std::string(reinterpret_cast<char const*>(narrow.getData()));
}

bool FileFind::find(wchar_t const* path) {
    // Taken out before any check, so a pending listing serves at most one find, even when this
    // call throws or turns out to be for another folder.
    std::unique_ptr<FolderListing> ahead = std::move(pendingListing);
    if (!path || !*path) throw QzException(QzErr::InvalidArgument);
    close();
    error = 0;

    unsigned int length = 0;
    if (!qzUnicode2Code(folder, findFolderText(path), QZ_COUNT_ALL, &length,
                        QZ_CP_LOCALE | QZ_CP_FILE_NAMES))
        throw QzException(QzErr::Conversion);
    pattern = qzFileNameFindName(path);

    if (ahead && ahead->folder == reinterpret_cast<char const*>(folder.getData())) {
        // The read-ahead already tried to open this folder and failed. Its error number is
        // reported as if opendir had failed here, with no second attempt. ahead is a local, so
        // close does not destroy the number before it is copied.
        if (ahead->openError != 0) {
            close();
            error = ahead->openError;
            return false;
        }
        listing = std::move(ahead);
        listed = 0;
        return readMatching();
    }
    dir.reset(opendir(reinterpret_cast<char const*>(folder.getData())));
    if (!dir) {
        // Saved before close, because the calls made there may change errno.
        int const openError = errno;
        close();
        error = openError;
        return false;
    }
    return readMatching();
}

bool FileFind::next() {
    if (!isOpen()) return false;
    return readMatching();
}

// listed is the index of the next entry to deliver, so the current one is at listed - 1, where
// getStat looks for its status. At the end listed does not move, and the last entry stays
// readable.
bool FileFind::nextListed() {
    if (listed < listing->entries.size()) {
        entryName.assign(listing->entries[listed].name);
        ++listed;
        return true;
    }
    // The end as the directory gave it: a failed read ends the folder as it
    // would have here.
    int const readError = listing->readError;
    // The listing's error is copied before this point because close destroys the listing. Lack of
    // memory throws, as it does in readNext, so callers see the same outcome from either source.
    if (readError == ENOMEM) {
        close();
        throw QzException(QzErr::OutOfMemory);
    }
    error = readError;
    return false;
}

// Draws entries from the listing if there is one, otherwise from the directory, until a name
// matches. Both sources leave the name in entryName and set error themselves when they end.
bool FileFind::readMatching() {
    current = false;
    for (;;) {
        if (listing) {
            if (!nextListed()) return false;
        } else if (!readNext()) {
            return false;
        }
        hasEntry = true;
        QzString name;
        // Matching works on the wide form, so a name with bytes the locale cannot convert is still
        // compared. exact is kept in nameExact only for the entry that is delivered.
        bool const exact = qzfs::wideExact(entryName, name);
        if (qzFileMatchUnix(name, pattern)) {
            current = true;
            nameExact = exact;
            targetExact = true;
            return true;
        }
    }
}

bool FileFind::readNext() {
    // readdir64 returns null both at the end and on failure, and leaves errno unchanged at the
    // end. Without this reset, an old errno value would turn a normal end into an error.
    errno = 0;
    dirent64 const* const record = readdir64(dir.get());
    if (!record) {
        int const readError = errno;
        if (readError == ENOMEM) {
            close();
            throw QzException(QzErr::OutOfMemory);
        }
        // Any other failure ends the folder; the caller learns of it
        // through getError, since a folder read only in part is no end.
        error = readError;
        return false;
    }
    entryName.assign(record->d_name);
    return true;
}

bool FileFind::isDots() const {
    if (!isOpen() || !hasEntry) return false;
    return entryName == "." || entryName == "..";
}

std::string FileFind::entryPath() const {
    std::string full(reinterpret_cast<char const*>(folder.getData()));
    full += entryName;
    return full;
}

void FileFind::getName(QzString& name, Qz_NAME_CONVERT convert) {
    if (!isOpen() || !hasEntry) return;
    QzString const wideName = qzfs::wide(entryName);
    switch (convert) {
        case Qz_NAME_CONVERT_DOS:
            qzFileNameMakeShortDOS(name, wideName);
            break;
        case Qz_NAME_CONVERT_OS2:
            qzFileNameMakeShortOS2(name, wideName);
            break;
        default:
            name = wideName;
            break;
    }
}

namespace {
// The whole target of a symbolic link, however long: the buffer grows until
// the target fits with room to spare. sizeHint is lstat's st_size, which
// some file systems report as 0. False when the target cannot be read.
bool readLinkTarget(std::string const& path, off_t sizeHint, std::string& target) {
    // A known size of 11 gives a 12-byte buffer, so the target fits at the first try with a byte
    // to spare. If the link has grown and 12 bytes come back, the size doubles to 24 and the link
    // is read again.
    size_t size = sizeHint > 0 ? static_cast<size_t>(sizeHint) + 1 : 256;
    std::vector<char> buffer;
    for (;;) {
        buffer.resize(size);
        ssize_t const n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        // A result that fills the buffer may have been cut.
        if (static_cast<size_t>(n) < buffer.size()) {
            // readlink writes no terminating NUL, so the length must come from its result.
            target.assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        size *= 2;
    }
}
}  // namespace

void FileFind::getStat(QzStat& stat, Qz_NAME_CONVERT convert, QzStat* link) {
    // Cleared before the early return, so a call without a current entry leaves an empty mask and
    // no file id from an earlier entry.
    stat.setUsageMask(0);
    lastIdValid = false;
    targetExact = true;
    if (!isOpen() || !hasEntry) return;

    std::string const full = entryPath();
    bool const hidden = entryName[0] == '.';

    // Looked up beside the folder's own descriptor rather than by the whole
    // path, and once for an entry that is no link: its status and its link
    // status are the same.
    // A listing read ahead holds the entry's own status; what is followed
    // is looked up by the whole path.
    FolderListing::Entry const* const readAhead =
        listing && listed > 0 ? &listing->entries[listed - 1] : nullptr;
    // With a listing no directory is open, so there is no descriptor and followed lookups take the
    // whole path.
    int const folderFd = dir ? dirfd(dir.get()) : -1;
    // Reads the entry's own status or the followed one from the cheapest source available. A
    // status the read-ahead failed to get counts as failed here and is not tried again.
    auto statusOf = [&](struct stat& out, bool follow) {
        if (readAhead && !follow) {
            if (readAhead->ownRead) out = readAhead->own;
            return readAhead->ownRead;
        }
        if (folderFd < 0)
            return (follow ? ::stat(full.c_str(), &out) : ::lstat(full.c_str(), &out)) == 0;
        return ::fstatat(folderFd, entryName.c_str(), &out, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    };
    struct stat lst;
    bool const ownRead = statusOf(lst, false);
    bool const isLink = ownRead && S_ISLNK(lst.st_mode);
    struct stat st;
    bool found;
    // An entry that is no link needs only one lookup. A link, or an entry whose own status failed,
    // gets the followed lookup. For a link whose target is gone that lookup fails, so stat carries
    // only the name, yet link is still filled below.
    if (ownRead && !isLink) {
        st = lst;
        found = true;
    } else {
        found = statusOf(st, true);
    }
    if (found) {
        stat = st;
        getName(stat.getName(), convert);
        stat.setUsageMask(QzStatMask::Name, QzStatMask::Name);
        // Taken from the followed status, so a link to a folder and the folder itself yield the
        // same pair.
        lastId = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        lastIdValid = true;
    } else {
        getName(stat.getName(), convert);
    }
    // Done after stat was overwritten with the status, which would otherwise discard the bit.
    if (hidden) stat.setAttributes(stat.getAttributes() | QZ_FS_ATTR_HIDDEN);

    if (!link) return;
    if (!isLink) {
        link->setUsageMask(0);
        return;
    }
    std::string target;
    if (!readLinkTarget(full, lst.st_size, target) || target.empty()) return;
    link->setUsageMask(0);
    *link = lst;
    QzString wideTarget;
    targetExact = qzfs::wideExact(target, wideTarget);
    link->setLinkName(wideTarget, QZ_COUNT_ALL);
    QzString const& name = stat.getName();
    link->setName(name, QZ_COUNT_ALL);
    if (hidden) link->setAttributes(link->getAttributes() | QZ_FS_ATTR_HIDDEN);
}

// Describes the entry of the last getStat, not necessarily the current one: next does not reset
// lastIdValid. id is left alone when the result is false.
bool FileFind::getFileId(FileId& id) const noexcept {
    if (!lastIdValid) return false;
    id = lastId;
    return true;
}

// ---- FileSearch: object, settings, results ----------------------------------

QzPtr<FileSearch> FileSearch::create(QzArchiveContext* context, QzArchiveRootFolder* root) {
    return qzMake<FileSearch>(context, root);
}

QzPtr<QzFileSearch> qzCreateFileSearch(QzArchiveContext* context) {
    return QzPtr<QzFileSearch>(FileSearch::create(context, nullptr).get());
}

// The high 16 bits of the attributes hold the Unix mode. A copy of the status has its type bits
// switched from link to regular file and is filtered again: 0xA1FF0000 becomes 0x81FF0000, with
// the permissions unchanged. The casts to uint32_t come before the shifts because S_IFREG shifted
// by 16 does not fit a signed int.
bool qzLinkLeftOutByType(QzItemFilter& filter, QzStat const& stat) {
    uint32_t const attributes = stat.getAttributes();
    if (((attributes >> 16) & S_IFMT) != S_IFLNK) return false;
    QzStat asFile(stat);
    asFile.setAttributes((attributes & ~(static_cast<uint32_t>(S_IFMT) << 16)) |
                         (static_cast<uint32_t>(S_IFREG) << 16));
    return filter.isMatch(asFile);
}

QzStat qzNamedEntryStatus(QzStat const& stat) {
    QzStat named(stat);
    // Only attributes marked as present are changed. The caller's status keeps its hidden bit, as
    // the work is done on a copy.
    if (named.getUsageMask() & QzStatMask::Attributes)
        named.setAttributes(named.getAttributes() & ~static_cast<uint32_t>(QZ_FS_ATTR_HIDDEN));
    return named;
}

FileSearch::FileSearch(QzArchiveContext* archiveContext, QzArchiveRootFolder* root)
    : rootFolder(root) {
    if (archiveContext) {
        context = qzQuery<QzArchiveContextNotify>(archiveContext);
    }
}

FileSearch::~FileSearch() {
    clear();
}

void* FileSearch::getInterface(unsigned int id) {
    // The notification part is the context's, which the search reports to.
    if (id == QzIid::ArchiveContextNotify) return context;
    return qzAnswer<QzFileSearch>(this, id);
}

// Drops what belongs to a single search. The settings, namely relativePath, pathStorage and
// nameConvert, survive and apply to the next one.
void FileSearch::clear() {
    pathFilter = nullptr;
    excludeFilter = nullptr;
    folderComponents.clear();
    searchPath = QzString();
    searchPathLength = 0;
    items.clear();
    failures.clear();
}

void FileSearch::setRelativePath(wchar_t const* path) {
    if (!path) {
        relativePath = QzString();
        relativePathLength = 0;
        return;
    }
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    QzString full;
    g_pFileSystem->getFullPathNoResolveLinks(full, path);
    if (!full.endsWith(L'/')) full.append(L"/");
    // Replaced only once the full path is complete, so a failure above leaves the former setting
    // in place. The stored length must change together with the text.
    relativePath = std::move(full);
    relativePathLength = relativePath.length();
}

FileSearch::SearchItem const& FileSearch::itemAt(unsigned int index) const {
    if (index >= items.size()) throw QzException(QzErr::InvalidArgument);
    return *items[index];
}

void FileSearch::getItem(unsigned int index, QzStat& stat) const {
    stat = itemAt(index).stat;
}

QzString& FileSearch::getFileName(unsigned int index, QzString& name) const {
    SearchItem const& item = itemAt(index);
    // Assembled in a local, so name is unchanged if the index is bad or an append throws.
    QzString path;
    path.append(searchPath, searchPathLength);
    path.append(item.relativeName);
    name = std::move(path);
    return name;
}

unsigned int FileSearch::getFileAttributes(unsigned int index) const {
    return itemAt(index).attributes;
}

unsigned int FileSearch::getFailure(unsigned int index, QzString& path) const {
    if (index >= failures.size()) throw QzException(QzErr::InvalidArgument);
    path = failures[index].path;
    return failures[index].code;
}

// ---- starting a search ------------------------------------------------------

namespace {
bool isWildcard(wchar_t c) {
    return c == L'*' || c == L'?';
}

void appendSlash(std::wstring& path) {
    if (path.empty() || path.back() != L'/') path += L'/';
}
}  // namespace

// Splits the pattern into a start folder and the part to match, spreads that part and the caller's
// filter over the working, path and exclude filters, then runs performSearch. A null pattern
// throws before clear, so the earlier results survive it; any later failure has already discarded
// them.
unsigned int FileSearch::find(wchar_t const* pattern, unsigned int flags, QzItemFilter* filter,
                              QzItemFilterListener* listener) {
    if (!pattern) throw QzException(QzErr::InvalidArgument);
    clear();
    try {
        // "." goes, ".." takes back the component before it; the ".." that
        // nothing absorbs are counted (high 16 bits) and dropped.
        QzString trimmed;
        uint32_t const trim = qzFileNameTrimName(trimmed, pattern, Qz_OS_NONE, QZ_TRIM_CLIMBED);
        std::wstring p(trimmed);

        // A relative pattern that climbs above its start is rebased on the
        // folder it is relative to. An absolute one cannot climb above "/",
        // so its extra ".." are simply gone: rebasing it would glue "/x" to
        // the current folder and search the wrong place.
        bool const rooted = !p.empty() && p[0] == L'/';
        if ((trim & QZ_TRIM_CLIMBED) && !rooted) {
            uint32_t const climbs = trim >> 16;
            QzString x;
            if (!relativePath.isEmpty()) {
                x = relativePath;
            } else {
                if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
                g_pFileSystem->getCurrentFolder(x);
            }
            uint32_t const c = qzFileNameGetPathComponentCount(x);
            QzString base;
            // When there are at least as many climbs as components, one component is kept. The
            // test also prevents the unsigned subtraction from wrapping.
            qzFileNameGetPathComponents(base, x, climbs < c ? c - climbs : 1);
            p = std::wstring(base) + p;
            // Both changes stay on the object after the search, so later searches see them too.
            if (pathStorage == Qz_PATH_STORE_SPECIFY) {
                pathStorage = Qz_PATH_STORE_CURRENT;
                setRelativePath(base);
            }
        }

        // W: the first component holding a wildcard; without one, the last
        // component (empty after a final "/"), or all of p without "/".
        size_t w = std::wstring::npos;
        size_t componentStart = 0;
        for (size_t i = 0; i < p.size(); ++i) {
            if (p[i] == L'/') {
                componentStart = i + 1;
            } else if (isWildcard(p[i])) {
                w = componentStart;
                break;
            }
        }
        bool const hasWildcard = w != std::wstring::npos;
        size_t const lastSlash = p.rfind(L'/');
        if (!hasWildcard) w = lastSlash == std::wstring::npos ? 0 : lastSlash + 1;
        bool const folderWildcard = hasWildcard && p.find(L'/', w) != std::wstring::npos;
        bool const absolute = p.size() >= 2 && p[0] == L'/';

        // "/etc/hosts" names one place, so by default it is looked for in "/etc/" alone and not in
        // every folder below it.
        if (absolute && !hasWildcard && !(flags & Qz_SEARCH_KEEP_RECURSION))
            flags &= ~Qz_SEARCH_RECURSE;

        std::wstring const prefix = p.substr(0, w);  // R for a relative pattern
        std::wstring rest = p.substr(w);             // W to the end
        bool restIsNone = false;
        std::wstring start;
        if (absolute) {
            if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
            QzString full;
            g_pFileSystem->getFullPathNoResolveLinks(full, prefix.c_str());
            start = std::wstring(full);
        } else {
            if (!relativePath.isEmpty()) {
                start = std::wstring(relativePath);
            } else {
                if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
                QzString current;
                g_pFileSystem->getCurrentFolder(current);
                start = std::wstring(current);
            }
            // The current folder may come without a final slash: "/home/u" with the prefix "src/"
            // must become "/home/u/src/".
            appendSlash(start);
            start += prefix;
        }
        appendSlash(start);
        // "/data/a*b" starts in "/data/a*b/", with the asterisk taken as part of the folder's
        // name. rest becomes empty and restIsNone records that this is intended, so no include
        // pattern is added and namedLiterally stays false.
        if (absolute && (flags & Qz_SEARCH_LITERAL_FOLDER)) {
            start += rest;
            appendSlash(start);
            rest.clear();
            restIsNone = true;
            flags &= ~Qz_SEARCH_LITERAL_FOLDER;
        }

        QzPtr<QzItemFilter> working = qzNewItemFilter();
        // Set anew for each search because clear does not reset it, and the filter below can only
        // turn it off.
        searchHiddenFolders = true;
        namedLiterally = !hasWildcard && !restIsNone && !rest.empty();
        // Empty for an absolute pattern, so its excludes are never shortened by the prefix.
        std::wstring const r = absolute ? std::wstring() : prefix;
        if (filter) {
            unsigned int const m = filter->getUsageMask();
            unsigned int const namePatterns =
                QzFilterUsage::IncludePatterns | QzFilterUsage::ExcludePatterns;
            // Everything but the name patterns is copied as it is. Excludes are sorted one by one
            // below, and the include pattern comes from rest.
            if (m & ~namePatterns) working->merge(filter, m & ~namePatterns);
            if (((m & QzFilterUsage::IncludeFileTypes) &&
                 !(filter->getIncludeFileTypes() & QZ_FILTER_TYPE_HIDDEN)) ||
                ((m & QzFilterUsage::ExcludeFileTypes) &&
                 (filter->getExcludeFileTypes() & QZ_FILTER_TYPE_HIDDEN)))
                searchHiddenFolders = false;
            if (m & QzFilterUsage::ExcludePatterns) {
                wchar_t const* e = filter->getExcludePattern();
                // The excludes form a list of NUL-terminated strings that ends with an empty one,
                // so each step skips a string and its terminator.
                for (; e && *e; e += QzString::length(e) + 1) {
                    std::wstring const exclude(e);
                    std::wstring u = exclude;
                    // An exclude written with the pattern's own folder prefix
                    // applies below the search folder.
                    if (r.size() >= 2 && exclude.size() >= r.size() &&
                        exclude.compare(0, r.size(), r) == 0)
                        u = exclude.substr(r.size());
                    // A pattern without a slash can be judged on the entry name alone and goes
                    // into the working filter. One that starts with a slash goes into
                    // excludeFilter, and other patterns with a slash go into pathFilter.
                    if (u.find(L'/') == std::wstring::npos) {
                        working->addExcludePattern(u.c_str());
                    } else if (exclude.size() > 1 && u[0] == L'/') {
                        if (!excludeFilter) excludeFilter = qzNewItemFilter();
                        excludeFilter->addExcludePattern(u.c_str());
                    } else {
                        if (!pathFilter) pathFilter = qzNewItemFilter();
                        pathFilter->addExcludePattern(u.c_str());
                        pathFilter->addExcludePattern((L"*/" + u).c_str());
                    }
                }
            }
        }

        if (folderWildcard) {
            // Only a literal folder leaves the folder wildcard without a
            // pattern: the filter refuses that as an empty include.
            if (restIsNone) throw QzException(QzErr::InvalidArgument);
            if (!pathFilter) pathFilter = qzNewItemFilter();
            // The whole rest is matched as a path, since a name filter could not judge its folder
            // parts. Without a folder wildcard rest is a plain name pattern, and "*" is left out
            // because it would restrict nothing.
            pathFilter->addIncludePattern(rest.c_str());
        } else if (!restIsNone && rest != L"*") {
            working->addIncludePattern(rest.c_str());
        }

        // Without recursion each folder level has its own component to match. "*.d/x?.c" stores
        // only "*.d": the loop ends at the last slash, so the file part is not included. With
        // recursion the list stays empty, as clear left it.
        if (!(flags & Qz_SEARCH_RECURSE) && folderWildcard) {
            size_t const end = rest.rfind(L'/');
            for (size_t pos = 0; pos < end;) {
                size_t const slash = rest.find(L'/', pos);
                folderComponents.emplace_back(rest.substr(pos, slash - pos).c_str());
                pos = slash + 1;
            }
        }

        // Inside the try block, so running out of memory during the walk is also turned into a
        // QzException.
        performSearch(start.c_str(), flags, working.get(), listener);
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    return getCount();
}
