#include "foundation/fs/RunFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/fs/FileSystem.h"
#include "foundation/object/QzException.h"

namespace {

constexpr char kPrefix[] = "velborc-";
// mkdtemp's six letters and digits.
constexpr size_t kUniqueLength = 6;
// A sweep of another run may take a folder made here before it is locked:
// a new one is made in its place, this many times at most.
constexpr int kMakeAttempts = 3;

// A full path for parent, without a trailing "/".
std::string fullFolder(std::string parent) {
    if (parent.empty() || parent[0] != '/') {
        int error = 0;
        std::string const current = qzfs::currentFolder(error);
        if (!current.empty()) parent = current + (parent.empty() ? "" : "/" + parent);
    }
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    return parent;
}

// The names in the folder open at fd that run folders are given.
std::vector<std::string> runFolderNames(int fd) {
    std::vector<std::string> names;
    int const copy = ::dup(fd);
    DIR* const dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        if (copy >= 0) ::close(copy);
        return names;
    }
    while (dirent const* const entry = ::readdir(dir))
        if (qzIsRunFolderName(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// Removes the run folder name of the folder open at parentFd when it is
// this user's and no process holds it.
bool removeIfEnded(int parentFd, std::string const& parent, std::string const& name) {
    int const fd =
        ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat held {};
    bool removed = false;
    if (::fstat(fd, &held) == 0 && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        try {
            int const contents = ::dup(fd);
            if (contents >= 0) qzfs::emptyFolder(contents, parent + "/" + name);
        } catch (QzException const&) {
            // What cannot be removed stays; the folder then does as well.
        }
        // Only the folder still under the name, and only when empty.
        struct stat named {};
        removed = ::fstatat(parentFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                  qzfs::sameFile(named, held) &&
                  ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
    }
    ::close(fd);
    return removed;
}

}  // namespace

bool qzIsRunFolderName(char const* name) noexcept {
    if (!name || std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
    char const* at = name + sizeof kPrefix - 1;
    char const* const digits = at;
    while (std::isdigit(static_cast<unsigned char>(*at)))
        ++at;
    if (at == digits || *at != '-') return false;
    ++at;
    if (std::strlen(at) != kUniqueLength) return false;
    for (; *at; ++at)
        if (!std::isalnum(static_cast<unsigned char>(*at))) return false;
    return true;
}

size_t qzRemoveEndedRunFolders(std::string const& parent) noexcept {
    try {
        int const fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return 0;
        size_t removed = 0;
        for (std::string const& name : runFolderNames(fd))
            if (removeIfEnded(fd, parent, name)) ++removed;
        ::close(fd);
        return removed;
    } catch (...) {
        return 0;
    }
}

void RunFolder::make(std::string const& parent) {
    remove();
    std::string const fallback = fullFolder(qzfs::tempFolder());
    std::string const place = parent.empty() ? fallback : fullFolder(parent);
    if (makeIn(place)) return;
    int const error = errno;
    if (place == fallback || !makeIn(fallback)) qzfs::throwError(error, place);
}

bool RunFolder::makeIn(std::string const& parent) {
    qzRemoveEndedRunFolders(parent);
    std::string const pattern =
        parent + "/" + kPrefix + std::to_string(::getpid()) + "-" + std::string(kUniqueLength, 'X');
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        std::string path = pattern;
        if (!::mkdtemp(path.data())) return false;
        int const fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            return false;
        }
        // Until it is locked, a sweep may take the folder: only the folder
        // still under its name once locked is this run's. On a file system
        // without locks it stays unlocked, and no sweep ever takes it.
        qzfs::lockExclusive(fd);
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            qzfs::sameFile(held, named)) {
            m_fd = fd;
            m_path = std::move(path);
            return true;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return false;
}

void RunFolder::remove() noexcept {
    if (m_fd < 0) return;
    try {
        int const contents = ::dup(m_fd);
        if (contents >= 0) qzfs::emptyFolder(contents, m_path);
        struct stat held {};
        struct stat named {};
        if (::fstat(m_fd, &held) == 0 && ::lstat(m_path.c_str(), &named) == 0 &&
            qzfs::sameFile(held, named))
            ::rmdir(m_path.c_str());
    } catch (...) {
        // What cannot be removed stays, for a later run's sweep.
    }
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}
