// FileSystem: the object, the error table, opening and closing files, status,
// attributes and owners. Folders, paths and temporary names are in
// FileSystemFolders.cpp.
#include "foundation/fs/FileSystem.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "foundation/fs/QzFileName.h"

namespace {

// The system's error numbers by name; every error not listed is 300.
struct ErrorCode {
    int error;
    uint16_t code;
};
constexpr ErrorCode kErrorTable[] = {
    {0, 0},
    {EPERM, QzErr::AccessDenied},
    {ENOENT, QzErr::FileNotFound},
    {ENOMEM, QzErr::OutOfSpace},
    {EACCES, QzErr::AccessDenied},
    {EEXIST, QzErr::FileExists},
    {EISDIR, QzErr::IsFolder},
    {EINVAL, QzErr::SystemInvalidArgument},
    {EFBIG, QzErr::FileTooLarge},
    {ENOSPC, QzErr::OutOfSpace},
    {ESPIPE, QzErr::SeekNotPossible},
    {EROFS, QzErr::ReadOnlyFileSystem},
    {EPIPE, QzErr::NotOpen},
    {EDQUOT, QzErr::QuotaExceeded},
    {ELOOP, QzErr::TooManyLinks},
    {ENAMETOOLONG, QzErr::NameTooLong},
};

// Open flags and stdio mode by access; anything else is read.
struct AccessRow {
    int openFlags;
    char const* streamMode;
};
AccessRow accessRow(unsigned int access) {
    switch (access) {
        case Qz_FILE_WRITE:
            return {O_WRONLY, "w"};
        case Qz_FILE_READ_WRITE:
            return {O_RDWR, "w+"};
        default:
            return {O_RDONLY, "r"};
    }
}

int creationFlags(unsigned int disposition) {
    switch (disposition) {
        case Qz_FILE_CREATE_NEW:
            return O_CREAT | O_EXCL;
        case Qz_FILE_CREATE_ALWAYS:
            return O_CREAT;
        case Qz_FILE_OPEN_EXISTING:
        case Qz_FILE_TRUNCATE_EXISTING:
            return 0;
        default:
            return O_CREAT;
    }
}

bool truncatesAfterOpen(unsigned int disposition) {
    return disposition == Qz_FILE_CREATE_ALWAYS || disposition == Qz_FILE_TRUNCATE_EXISTING;
}

bool opensExisting(unsigned int disposition) {
    return disposition == Qz_FILE_OPEN_EXISTING || disposition == Qz_FILE_TRUNCATE_EXISTING;
}

// The result of a failure to make a link, node, FIFO or socket: the table's
// own code when it has one, else the branch's; a missing folder on the way
// is "path not found".
unsigned int specialFailure(int error, unsigned int fallback) {
    unsigned int code = FileSystem::lookupError(static_cast<unsigned int>(error));
    if (code == QzErr::FileUnclassified) code = fallback;
    if (error == ENOENT) code = QzErr::PathNotFound;
    return code;
}

// The attributes of a status whether or not they are marked valid.
uint32_t rawAttributes(QzStat const& stat) {
    QzStat copy(stat);
    copy.setUsageMask(QzStatMask::Attributes, QzStatMask::Attributes);
    return copy.getAttributes();
}

// Only the super-user hands files to other owners; a failure leaves the
// owner as made and is not reported. fd >= 0: through the descriptor.
void changeOwner(char const* path, int fd, QzStat const* stat, bool isLink) {
    if (!stat || geteuid() != 0) return;
    uint16_t const mask = stat->getUsageMask();
    if (!(mask & (QzStatMask::UserID | QzStatMask::GroupID))) return;
    uid_t const uid = (mask & QzStatMask::UserID) ? stat->getUserID() : static_cast<uid_t>(-1);
    gid_t const gid = (mask & QzStatMask::GroupID) ? stat->getGroupID() : static_cast<gid_t>(-1);
    int r = 0;
    if (fd >= 0) {
        r = fchown(fd, uid, gid);
    } else if (isLink) {
        r = lchown(path, uid, gid);
    } else {
        r = chown(path, uid, gid);
    }
    (void)r;
}

mode_t readCreationMask() noexcept {
    // Restored at once; the value in between is the strictest one, never 0.
    mode_t const mask = umask(0077);
    umask(mask);
    return mask;
}

// Reads the mask during static initialisation, before main and before any
// thread exists.
[[maybe_unused]] mode_t const g_creationMaskAtStartUp = FileSystem::creationMask();

}  // namespace

QzPtr<FileSystem> g_pFileSystem = FileSystem::create();

void releaseGlobalFileSystem() noexcept {
    g_pFileSystem = nullptr;
}

QzPtr<QzFileSystem2> qzCreateFileSystem() {
    return QzPtr<QzFileSystem2>(FileSystem::create().get());
}

// ---- helpers --------------------------------------------------------------

std::string qzfs::narrow(wchar_t const* path) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    QzBuffer buffer;
    unsigned int length = 0;
    char const* text =
        qzUnicode2Code(buffer, path, QZ_COUNT_ALL, &length, QZ_CP_LOCALE | QZ_CP_FILE_NAMES);
    return text ? std::string(text, length) : std::string();
}

QzString qzfs::wide(char const* text) {
    if (!text || !*text) return QzString();
    return QzString(text, static_cast<unsigned int>(std::strlen(text)),
                    QZ_CP_LOCALE | QZ_CP_FILE_NAMES);
}

QzString qzfs::wide(std::string const& text) {
    return wide(text.c_str());
}

bool qzfs::wideExact(std::string const& text, QzString& out) {
    out = wide(text);
    // A conversion that replaced nothing left no "?" of its own.
    if (out.isEmpty() || !std::wcschr(out.c_str(), L'?')) return true;
    return narrow(out.c_str()) == text;
}

void qzfs::throwError(int error, wchar_t const* name) {
    throw QzFileException(FileSystem::lookupError(static_cast<unsigned int>(error)), name,
                          static_cast<unsigned int>(error));
}

void qzfs::throwError(int error, std::string const& name) {
    QzString const shown = wide(name);
    throwError(error, shown.c_str());
}

bool qzfs::isHiddenName(wchar_t const* path) {
    if (!path || !*path) return false;
    return qzFileNameFindName(path)[0] == L'.';
}

std::string qzfs::folderOf(std::string const& path) {
    std::string::size_type const slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// ---- QzFileDescriptor -----------------------------------------------------

QzFileDescriptor::QzFileDescriptor(QzFileDescriptor&& other) noexcept : fd(other.release()) {}

QzFileDescriptor& QzFileDescriptor::operator=(QzFileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = other.release();
    }
    return *this;
}

QzFileDescriptor::~QzFileDescriptor() {
    if (fd >= 0) ::close(fd);
}

int QzFileDescriptor::release() noexcept {
    int const held = fd;
    fd = -1;
    return held;
}

void QzFileDescriptor::close(wchar_t const* name) {
    if (fd < 0) return;
    // The descriptor is released whatever close answers (EINTR included):
    // retrying could close a descriptor another thread has just opened.
    int const r = ::close(release());
    if (r != 0) qzfs::throwError(errno, name);
}

// ---- the object -----------------------------------------------------------

QzPtr<FileSystem> FileSystem::create() {
    return qzMake<FileSystem>();
}

void* FileSystem::getInterface(unsigned int id) {
    return qzAnswer<QzFileSystem, QzFileSystem2, FileSystem>(this, id);
}

unsigned int FileSystem::lookupError(unsigned int error) noexcept {
    for (ErrorCode const& row : kErrorTable) {
        if (static_cast<unsigned int>(row.error) == error) return row.code;
    }
    return QzErr::FileUnclassified;
}

mode_t FileSystem::creationMask() noexcept {
    static mode_t const mask = readCreationMask();
    return mask;
}

void FileSystem::convertName(QzString& out, wchar_t const* name, unsigned int length) {
    if (!name) throw QzException(QzErr::InvalidArgument);
    if (length == QZ_COUNT_ALL) length = QzString::length(name);
    out.append(name, length);
}

// ---- opening and closing --------------------------------------------------

unsigned int FileSystem::openFile(FILE** file, wchar_t const* path, unsigned int access,
                                  unsigned int share, unsigned int disposition, unsigned int flags,
                                  QzStat const* stat) {
    if (!file || !path) return QzErr::InvalidArgument;

    uint32_t mode = stat ? rawAttributes(*stat) >> 16 : 0;
    if (mode == 0) mode = 0600;
    uint16_t const mask = stat ? stat->getUsageMask() : 0;
    std::string const p = qzfs::narrow(path);
    bool const replace = disposition == Qz_FILE_CREATE_ALWAYS;

    switch (mode & S_IFMT) {
        case S_IFLNK: {
            if (!(mask & QzStatMask::LinkName)) return QzErr::LinkNotMade;
            std::string const target = qzfs::narrow(stat->getLinkName().c_str());
            if (replace) unlink(p.c_str());
            if (symlink(target.c_str(), p.c_str()) != 0) {
                return specialFailure(errno, QzErr::LinkNotMade);
            }
            changeOwner(p.c_str(), -1, stat, true);
            return 0;
        }
        case S_IFCHR:
        case S_IFBLK: {
            if (!(mask & QzStatMask::Device)) return QzErr::DeviceNotMade;
            if (replace) unlink(p.c_str());
            if (opensExisting(disposition)) {
                return openFile(file, path, access, share, disposition, flags, nullptr);
            }
            dev_t const device = makedev(stat->getMajorDevice(), stat->getMinorDevice());
            if (mknod(p.c_str(), static_cast<mode_t>(mode), device) != 0) {
                return specialFailure(errno, QzErr::DeviceNotMade);
            }
            changeOwner(p.c_str(), -1, stat, false);
            return 0;
        }
        case S_IFIFO: {
            if (replace) unlink(p.c_str());
            if (opensExisting(disposition)) {
                return openFile(file, path, access, share, disposition, flags, nullptr);
            }
            if (mknod(p.c_str(), static_cast<mode_t>(mode), 0) != 0) {
                return specialFailure(errno, QzErr::FifoNotMade);
            }
            changeOwner(p.c_str(), -1, stat, false);
            return 0;
        }
        case S_IFSOCK: {
            if (replace) unlink(p.c_str());
            // A socket's peer is another program, not file data: an existing
            // socket is never connected to.
            if (opensExisting(disposition)) return QzErr::AccessDenied;
            sockaddr_un address;
            std::memset(&address, 0, sizeof address);
            address.sun_family = AF_UNIX;
            // A longer path would bind a socket under a shortened name.
            if (p.size() >= sizeof address.sun_path) return QzErr::SocketNotMade;
            std::memcpy(address.sun_path, p.c_str(), p.size());
            int const s = socket(AF_UNIX, SOCK_STREAM, 0);
            if (s < 0) return QzErr::SocketNotMade;
            socklen_t const length =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size());
            unsigned int result = 0;
            if (bind(s, reinterpret_cast<sockaddr const*>(&address), length) != 0) {
                result = specialFailure(errno, QzErr::SocketNotMade);
            }
            // The node stays after the socket is closed.
            if (close(s) != 0 && result == 0) result = lookupError(static_cast<unsigned>(errno));
            if (result == 0) changeOwner(p.c_str(), -1, stat, false);
            return result;
        }
        default:
            break;
    }

    // A further name of a file already made.
    if ((mask & QzStatMask::LinkCount) && (mask & QzStatMask::LinkName) &&
        stat->getLinkCount() > 1) {
        std::string const source = qzfs::narrow(stat->getLinkName().c_str());
        if (replace) unlink(p.c_str());
        // Flags 0: a source that is a symbolic link is linked itself, not
        // followed.
        if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, p.c_str(), 0) != 0) {
            return specialFailure(errno, QzErr::LinkNotMade);
        }
        changeOwner(p.c_str(), -1, stat, false);
        return 0;
    }

    AccessRow const row = accessRow(access);
    int openFlags = row.openFlags | O_LARGEFILE | creationFlags(disposition);
    if (flags & Qz_OPEN_NO_FOLLOW) openFlags |= O_NOFOLLOW;
    if (flags & Qz_OPEN_NO_WAIT) openFlags |= O_NONBLOCK;
    int const fd = open(p.c_str(), openFlags, 0666);
    if (fd < 0) {
        int const error = errno;
        if (error == EINVAL) return QzErr::NotSupported;
        return lookupError(static_cast<unsigned int>(error));
    }
    QzFileDescriptor held(fd);
    if (flags & Qz_OPEN_NO_WAIT) {
        // The status flags are those just asked for: F_SETFL changes only
        // the ones it may, so no F_GETFL is needed to keep the rest.
        if (fcntl(fd, F_SETFL, openFlags & ~O_NONBLOCK) != 0) {
            return lookupError(static_cast<unsigned int>(errno));
        }
    }
    // Truncated after opening rather than by O_TRUNC: the open alone decides
    // whether the file exists. A file that cannot be emptied is not handed
    // out as if it were empty.
    if (truncatesAfterOpen(disposition) && ftruncate(fd, 0) != 0) {
        return lookupError(static_cast<unsigned int>(errno));
    }
    FILE* const stream = fdopen(fd, row.streamMode);
    if (!stream) {
        int const error = errno;
        return error == ENOMEM ? QzErr::OutOfMemory : lookupError(static_cast<unsigned>(error));
    }
    held.release();
    changeOwner(p.c_str(), fd, stat, false);
    *file = stream;
    return 0;
}

int FileSystem::closeFile(FILE* file) {
    if (!file) throw QzException(QzErr::InvalidArgument);
    if (fclose(file) != 0) qzfs::throwError(errno, static_cast<wchar_t const*>(nullptr));
    return 0;
}

// ---- status and attributes ------------------------------------------------

bool FileSystem::getFileAttributes(unsigned int& attributes, wchar_t const* path) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    std::string const p = qzfs::narrow(path);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return false;
    unsigned int value = (static_cast<unsigned int>(st.st_mode) & 0xFFFFu) << 16;
    if (qzfs::isHiddenName(path)) value |= QZ_FS_ATTR_HIDDEN;
    if (S_ISDIR(st.st_mode)) value |= QZ_FS_ATTR_FOLDER;
    attributes = value;
    return true;
}

bool FileSystem::isFolder(wchar_t const* path) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    unsigned int attributes = 0;
    if (!getFileAttributes(attributes, path)) return false;
    return ((attributes >> 16) & S_IFMT) == S_IFDIR || (attributes & QZ_FS_ATTR_FOLDER) != 0;
}

void FileSystem::setFileAttributes(wchar_t const* path, unsigned int mode, unsigned int flags) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    if ((mode & S_IFMT) == S_IFLNK) return;
    mode_t permissions = static_cast<mode_t>(mode & 07777);
    if (!(flags & QZ_FS_EXACT_MODE)) permissions &= ~creationMask();
    std::string const p = qzfs::narrow(path);
    if (chmod(p.c_str(), permissions) != 0) qzfs::throwError(errno, path);
}

namespace {
// The target of a symbolic link, however long; empty when unreadable.
std::string readLinkTarget(char const* path, off_t sizeHint) {
    size_t size = sizeHint > 0 ? static_cast<size_t>(sizeHint) + 1 : 256;
    for (;;) {
        std::vector<char> buffer(size);
        ssize_t const n = readlink(path, buffer.data(), buffer.size());
        if (n < 0) return std::string();
        // A full buffer may mean a cut target: try again with more room.
        if (static_cast<size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(n));
        }
        size *= 2;
    }
}
}  // namespace

bool FileSystem::getFileStat(QzStat& stat, wchar_t const* path, QzStat* linkStat) {
    bool targetExact = true;
    return getFileStat(stat, path, linkStat, targetExact);
}

bool FileSystem::getFileStat(QzStat& stat, wchar_t const* path, QzStat* linkStat,
                             bool& targetExact) {
    targetExact = true;
    if (!path) throw QzException(QzErr::InvalidArgument);
    stat.setUsageMask(0);
    wchar_t const* const name = *path ? qzFileNameFindName(path) : path;
    bool const hidden = name[0] == L'.';
    std::string const p = qzfs::narrow(path);

    struct stat st;
    bool const found = ::stat(p.c_str(), &st) == 0;
    if (found) stat = st;
    stat.setName(name, QZ_COUNT_ALL);
    if (found && hidden) stat.setAttributes(stat.getAttributes() | QZ_FS_ATTR_HIDDEN);

    // Also for a link whose target is missing: the link itself is there.
    if (linkStat) {
        struct stat own;
        if (lstat(p.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
            std::string const target = readLinkTarget(p.c_str(), own.st_size);
            linkStat->setUsageMask(0);
            *linkStat = own;
            QzString wideTarget;
            targetExact = qzfs::wideExact(target, wideTarget);
            linkStat->setLinkName(wideTarget.c_str(), QZ_COUNT_ALL);
            linkStat->setName(name, QZ_COUNT_ALL);
            if (hidden) linkStat->setAttributes(linkStat->getAttributes() | QZ_FS_ATTR_HIDDEN);
        } else {
            linkStat->setUsageMask(0);
        }
    }
    return found;
}

void FileSystem::setFileStat(wchar_t const* path, QzStat const& stat, unsigned int flags) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    uint16_t const mask = stat.getUsageMask();
    bool const isLink = ((rawAttributes(stat) >> 16) & S_IFMT) == S_IFLNK;
    std::string const p = qzfs::narrow(path);

    if ((mask & QzStatMask::Attributes) && !isLink) {
        mode_t permissions = static_cast<mode_t>((stat.getAttributes() >> 16) & 07777);
        if (!(flags & QZ_FS_EXACT_MODE)) permissions &= ~creationMask();
        if (chmod(p.c_str(), permissions) != 0) qzfs::throwError(errno, path);
    }
    bool const hasAccess = (mask & QzStatMask::AccessDate) != 0;
    bool const hasModify = (mask & QzStatMask::ModifyDate) != 0;
    if (!isLink && (hasAccess || hasModify)) {
        QzDate const accessDate = hasAccess ? stat.getAccessDate() : stat.getModifyDate();
        QzDate const modifyDate = hasModify ? stat.getModifyDate() : stat.getAccessDate();
        timespec times[2] = {{accessDate.getStdTime(), 0}, {modifyDate.getStdTime(), 0}};
        if (utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) qzfs::throwError(errno, path);
    }
    changeOwner(p.c_str(), -1, &stat, isLink);
}
