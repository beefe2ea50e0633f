#include "cli/ArchiveLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzException.h"

namespace {

// Symbolic links followed from the archive's name, as many as the kernel
// follows in one path.
constexpr int kLinkHops = 40;

bool sameFile(struct stat const& a, struct stat const& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// flock(LOCK_EX), waiting for the holder through interrupting signals.
bool lockExclusive(int fd) {
    int result = 0;
    while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

void closeIfOpen(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// What name stands for once the symbolic links of its last part are
// followed (a link to an archive not made yet leads to where it will be),
// made a full path with every folder's links resolved.
std::string resolvedArchive(std::string name) {
    for (int hop = 0; hop < kLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string target(PATH_MAX, '\0');
        ssize_t const length = ::readlink(name.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) break;
        target.resize(static_cast<size_t>(length));
        name = target[0] == '/' ? target : qzfs::folderOf(name) + "/" + target;
    }
    if (!g_pFileSystem) return name;
    try {
        QzString full;
        g_pFileSystem->getFullPath(full, qzfs::wide(name).c_str());
        return qzfs::narrow(full.c_str());
    } catch (QzException const&) {
        // A folder on the way that cannot be resolved: the name as it is.
        return name;
    }
}

}  // namespace

void ArchiveLock::acquire(std::string const& name) {
    release();
    std::string const archive = resolvedArchive(name);
    if (!lockFile(archive + ".lock")) return;
    lockArchiveFile(archive);
}

bool ArchiveLock::lockFile(std::string const& path) {
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // A folder we may not write to: nothing to lock against there.
        if (fd < 0) return false;
        bool const locked = lockExclusive(fd);
        // The holder before us removes the file as it lets go: only the file
        // still under the name is the lock.
        struct stat held {};
        struct stat named {};
        if (locked && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            sameFile(held, named)) {
            m_fd = fd;
            m_path = path;
            return true;
        }
        closeIfOpen(fd);
        if (!locked) return false;
    }
}

void ArchiveLock::lockArchiveFile(std::string const& archive) {
    for (;;) {
        // Not there: a new archive, which the lock file alone guards. Not
        // readable: the opening reports it.
        int fd = ::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            closeIfOpen(fd);
            return;
        }
        bool const locked = lockExclusive(fd);
        // The file under the name may have been replaced while this run
        // waited: the one there now is the archive.
        struct stat named {};
        if (locked && ::stat(archive.c_str(), &named) == 0 && sameFile(held, named)) {
            m_archiveFd = fd;
            return;
        }
        closeIfOpen(fd);
        if (!locked) return;
    }
}

void ArchiveLock::release() noexcept {
    if (m_fd < 0 && m_archiveFd < 0) return;
    if (m_fd >= 0) ::unlink(m_path.c_str());
    closeIfOpen(m_fd);
    closeIfOpen(m_archiveFd);
    m_path.clear();
}
