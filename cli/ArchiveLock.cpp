#include "cli/ArchiveLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>

#include "archive/update/ArchiveReplace.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileSystem.h"
#include "foundation/object/QzException.h"

namespace {

// Symbolic links followed from the archive's name, as many as the kernel
// follows in one path.
constexpr int kLinkHops = 40;
// The most of a record that is read: a run of ours writes one entry for
// each temporary of its save, a few dozen bytes each.
constexpr size_t kRecordLimit = 65536;

std::string leafOf(std::string const& path) {
    std::string::size_type const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

// The record as the lock file holds it, up to kRecordLimit bytes.
std::string readRecord(int fd) {
    std::string record;
    char block[4096];
    while (record.size() < kRecordLimit) {
        ssize_t const n = ::pread(fd, block, sizeof block, static_cast<off_t>(record.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        record.append(block, static_cast<size_t>(n));
    }
    return record;
}

}  // namespace

std::vector<std::string> ArchiveLock::acquire(std::string const& name) {
    release();
    std::string const archive = resolvedArchive(name);
    if (!lockFile(archive + ".lock")) return {};
    lockArchiveFile(archive);
    std::vector<std::string> removed = removeLeftovers();
    qzWatchTempBeside(&ArchiveLock::recordTemporary, this);
    return removed;
}

bool ArchiveLock::lockFile(std::string const& path) {
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // A folder we may not write to: nothing to lock against there.
        if (fd < 0) return false;
        bool const locked = qzfs::lockExclusive(fd);
        // The holder before us removes the file as it lets go: only the file
        // still under the name is the lock.
        struct stat held {};
        struct stat named {};
        if (locked && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            qzfs::sameFile(held, named)) {
            int folder = ::open(qzfs::folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat place {};
            if (folder < 0 || ::fstat(folder, &place) != 0) {
                closeIfOpen(folder);
                ::close(fd);
                return false;
            }
            m_fd = fd;
            m_folderFd = folder;
            m_folderDevice = place.st_dev;
            m_folderInode = place.st_ino;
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
        bool const locked = qzfs::lockExclusive(fd);
        // The file under the name may have been replaced while this run
        // waited: the one there now is the archive.
        struct stat named {};
        if (locked && ::stat(archive.c_str(), &named) == 0 && qzfs::sameFile(held, named)) {
            m_archiveFd = fd;
            return;
        }
        closeIfOpen(fd);
        if (!locked) return;
    }
}

// Entries of the record: "DEVICE INODE NAME" and a zero byte, NAME a
// temporary in the lock file's folder. Only a record of this user's is
// acted on, and only on files of this user's that still are what was made.
std::vector<std::string> ArchiveLock::removeLeftovers() {
    std::vector<std::string> removed;
    struct stat own {};
    if (::fstat(m_fd, &own) != 0) return removed;
    if (own.st_size > 0 && own.st_uid == ::geteuid()) {
        std::string const record = readRecord(m_fd);
        std::string const folder = qzfs::folderOf(m_path);
        for (size_t at = 0; at < record.size();) {
            size_t end = record.find('\0', at);
            if (end == std::string::npos) break;  // cut short by the kill
            std::string const entry = record.substr(at, end - at);
            at = end + 1;
            uintmax_t device = 0;
            uintmax_t inode = 0;
            int nameAt = 0;
            if (std::sscanf(entry.c_str(), "%ju %ju %n", &device, &inode, &nameAt) != 2 ||
                nameAt <= 0)
                continue;
            std::string const leaf = entry.substr(static_cast<size_t>(nameAt));
            if (!qzIsTempBesideName(leaf.c_str())) continue;
            struct stat st {};
            if (::fstatat(m_folderFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
                static_cast<uintmax_t>(st.st_dev) != device ||
                static_cast<uintmax_t>(st.st_ino) != inode)
                continue;
            if (::unlinkat(m_folderFd, leaf.c_str(), 0) == 0)
                removed.push_back(folder + "/" + leaf);
        }
    }
    if (own.st_size > 0) (void)::ftruncate(m_fd, 0);
    m_recordEnd = 0;
    return removed;
}

void ArchiveLock::recordTemporary(void* context, char const* path, int descriptor) {
    auto* const self = static_cast<ArchiveLock*>(context);
    if (!self || self->m_fd < 0 || !path) return;
    // Only what lies beside the archive: the lock file's folder is where
    // the next run looks.
    std::string const name(path);
    struct stat folder {};
    if (::stat(qzfs::folderOf(name).c_str(), &folder) != 0 ||
        folder.st_dev != self->m_folderDevice || folder.st_ino != self->m_folderInode)
        return;
    struct stat made {};
    if (::fstat(descriptor, &made) != 0) return;
    char head[48];
    int const length =
        std::snprintf(head, sizeof head, "%ju %ju ", static_cast<uintmax_t>(made.st_dev),
                      static_cast<uintmax_t>(made.st_ino));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof head) return;
    std::string entry(head, static_cast<size_t>(length));
    entry += leafOf(name);
    entry += '\0';
    ssize_t const written = ::pwrite(self->m_fd, entry.data(), entry.size(), self->m_recordEnd);
    if (written > 0) self->m_recordEnd += written;
}

std::vector<std::string> ArchiveLock::removeTemporaries() {
    if (m_fd < 0) return {};
    // No call of the watch is under way once this returns, and none comes.
    qzWatchTempBeside(nullptr, nullptr);
    return removeLeftovers();
}

void ArchiveLock::release() noexcept {
    if (m_fd < 0 && m_archiveFd < 0) return;
    // No call of the watch is under way once this returns.
    qzWatchTempBeside(nullptr, nullptr);
    if (m_fd >= 0) ::unlink(m_path.c_str());
    closeIfOpen(m_fd);
    closeIfOpen(m_archiveFd);
    closeIfOpen(m_folderFd);
    m_recordEnd = 0;
    m_path.clear();
}
