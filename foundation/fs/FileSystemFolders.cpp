// FileSystem: folders, removal and renaming, full paths, the home folder,
// temporary names, free space, devices and the current folder.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include "foundation/fs/FileSystem.h"
#include "foundation/fs/QzFileName.h"

namespace {

// The mkstemp family needs the six X at the very end and overwrites them in place, so each use
// appends this to a folder in a fresh, writable string. The leading slash joins the two: /tmp
// gives /tmp/QzXXXXXX.
constexpr char kTempTemplate[] = "/QzXXXXXX";

// Whether text is the text of out or lies in its storage.
bool pointsInto(QzString const& out, wchar_t const* text) {
    // Callers that clear out before reading their path use this to detect that clearing would
    // destroy the path. The capacity is in bytes, hence the division to compare in characters.
    wchar_t const* const start = out.c_str();
    if (!start) return false;
    return text >= start && text < start + out.capacityBytes() / sizeof(wchar_t);
}

// Closes the folder when an exception leaves emptyFolder; the normal end releases the handle
// first, to see the result of closedir.
struct DirCloser {
    void operator()(DIR* d) const noexcept { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Matches exactly these two names, so .x and ..x are ordinary entries. The third character is read
// only after a second dot, never beyond the NUL.
bool isDotOrDotDot(char const* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// A narrow path in a buffer the recursive folder maker may change.
std::vector<char> mutablePath(std::string const& text) {
    // The extra one copies the terminating NUL, which the C calls on the buffer need.
    return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
}

// The first line of a small sysfs attribute; empty when unreadable.
std::string readAttribute(std::string const& path) {
    std::ifstream in(path);
    std::string line;
    // getline drops the newline, so callers can compare the value with plain text such as 1.
    if (in) std::getline(in, line);
    return line;
}

bool exists(std::string const& path) {
    // Links are followed, and every failure of stat counts as absent.
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

constexpr unsigned int kFloppyMajor = 2;

}  // namespace

namespace qzfs {

std::string tempFolder() {
    char const* const tmp = std::getenv("TMPDIR");
    // An empty TMPDIR must count as unset: joined to the template it would put temporaries in the
    // root folder.
    return (tmp && *tmp) ? std::string(tmp) : std::string("/tmp");
}

bool sameFile(struct stat const& a, struct stat const& b) noexcept {
    // An inode number is unique only within its device, so both must agree.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool lockExclusive(int fd) noexcept {
    int result = 0;
    while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

bool emptyFolder(int fd, std::string const& shown) {
    // On success the stream owns fd and closes it. On failure fd is still ours, and errno is saved
    // before close can change it.
    DirHandle dir(fdopendir(fd));
    if (!dir) {
        int const error = errno;
        close(fd);
        qzfs::throwError(error, shown);
    }
    for (;;) {
        errno = 0;
        dirent const* const entry = readdir(dir.get());
        if (!entry) break;
        // Without this the walk would descend into the folder itself and its parent.
        if (isDotOrDotDot(entry->d_name)) continue;
        struct stat st;
        // A symbolic link reports itself here, not its target, and so goes to the plain unlink
        // below. An entry that cannot be examined is passed over; if it is still there, the second
        // reading finds it and the result is false.
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string entryPath;
        try {
            entryPath = shown + "/" + entry->d_name;
        } catch (std::bad_alloc const&) {
            throw QzException(QzErr::OutOfMemory);
        }
        if (S_ISDIR(st.st_mode)) {
            // The entry may have been swapped since fstatat. With O_NOFOLLOW a link in its place
            // makes the open fail instead of leading out of the tree.
            int const sub =
                openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) qzfs::throwError(errno, entryPath);
            // The call takes over sub. Its result can be ignored, because a sub-folder that is not
            // empty makes the unlinkat below fail and throw. Each level of nesting keeps one
            // descriptor open.
            qzfs::emptyFolder(sub, entryPath);
            if (unlinkat(fd, entry->d_name, AT_REMOVEDIR) != 0) qzfs::throwError(errno, entryPath);
        } else if (unlinkat(fd, entry->d_name, 0) != 0) {
            qzfs::throwError(errno, entryPath);
        }
    }
    // Read again: only "." and ".." may be left. A failing read counts as
    // empty.
    rewinddir(dir.get());
    bool empty = true;
    while (dirent const* const entry = readdir(dir.get())) {
        if (!isDotOrDotDot(entry->d_name)) {
            empty = false;
            break;
        }
    }
    // The handle would discard the result of closedir, so it gives up the stream and the close is
    // checked here.
    if (closedir(dir.release()) != 0) qzfs::throwError(errno, shown);
    return empty;
}

}  // namespace qzfs

std::string qzfs::currentFolder(int& error) {
    error = 0;
    // 1,025 bytes first, then 2,049, then doubling while the path is longer.
    size_t size = 1025;
    for (;;) {
        std::vector<char> buffer(size);
        // getcwd needs room for the NUL, so the first buffer takes paths of up to 1,024 bytes.
        // ERANGE means only that the buffer was too small; the sizes run 1025, 2049, 4098, 8196.
        if (getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
        if (errno != ERANGE) {
            error = errno;
            return std::string();
        }
        size = size == 1025 ? 2049 : size * 2;
    }
}

unsigned int qzfs::driveKindOf(std::string const& sysfs, unsigned int major, unsigned int minor) {
    // Partition 8:1 is looked up as /sys/dev/block/8:1. That entry is a link into the device tree,
    // so the system resolves a following /.. from the link's target, which gives the folder of the
    // disk and not /sys/dev/block.
    std::string const device =
        sysfs + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    // Without a sysfs entry the major number is all there is to go by, and it settles only the
    // floppy case.
    if (!exists(device)) return major == kFloppyMajor ? Qz_DRIVE_REMOVABLE : Qz_DRIVE_UNKNOWN;
    // A partition's folder sits inside its disk's folder.
    std::string const disk = exists(device + "/partition") ? device + "/.." : device;

    // SCSI peripheral type 5 is a CD-ROM; MMC devices name their card type.
    std::string const type = readAttribute(disk + "/device/type");
    // The type is tested before the removable flag because CD-ROM drives set that flag too and
    // would otherwise be reported as plain removable disks.
    if (type == "5") return Qz_DRIVE_CDROM;
    if (type == "SD" || type == "MMC") return Qz_DRIVE_MEMORY_CARD;
    if (major == kFloppyMajor) return Qz_DRIVE_REMOVABLE;

    std::string const removable = readAttribute(disk + "/removable");
    if (removable == "1") return Qz_DRIVE_REMOVABLE;
    if (removable == "0") return Qz_DRIVE_FIXED;
    // Reached when the flag is unreadable or holds something other than 0 or 1.
    return Qz_DRIVE_UNKNOWN;
}

// ---- folders --------------------------------------------------------------

bool FileSystem::createFolder(wchar_t const* path, QzStat const* stat) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    std::string text = qzfs::narrow(path);
    // createFolderA cuts at the last slash. With a/b/ it would make a/b as the parent and then
    // fail with EEXIST on a/b/ itself. The path / becomes empty here and gives false.
    if (!text.empty() && text.back() == '/') text.pop_back();
    if (text.empty()) return false;
    std::vector<char> buffer = mutablePath(text);
    bool const made = createFolderA(buffer.data());
    // createFolderA also returns true for a folder that already existed, so that one gets the
    // owner as well. Parents made on the way keep the owner they were made with.
    if (made && stat && geteuid() == 0) {
        uint16_t const mask = stat->getUsageMask();
        if (mask & (QzStatMask::UserID | QzStatMask::GroupID)) {
            // An id of -1 tells chown to leave that id unchanged, so a status with only one of the
            // two sets just that one.
            uid_t const uid =
                (mask & QzStatMask::UserID) ? stat->getUserID() : static_cast<uid_t>(-1);
            gid_t const gid =
                (mask & QzStatMask::GroupID) ? stat->getGroupID() : static_cast<gid_t>(-1);
            // Only the super-user tries; a failure leaves the owner as made.
            int const r = chown(buffer.data(), uid, gid);
            (void)r;
        }
    }
    return made;
}

bool FileSystem::createFolderA(char* path) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    // The deepest folder is tried first and parents only after a failure. For a/b/c with nothing
    // there, mkdir fails on a/b/c and a/b, makes a, and then b and c are made as the calls return.
    if (mkdir(path, 0777) == 0) return true;
    int const error = errno;
    if (error == EEXIST) {
        struct stat st;
        // stat follows links, so a link to a folder counts as the folder. Anything else under this
        // name throws.
        if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
        QzString const shown = qzfs::wide(path);
        throw QzFileException(QzErr::FileExists, shown.c_str(), EEXIST);
    }
    // Every error but EEXIST climbs to the parent, not just a missing one. If the parent turns out
    // to exist, the second mkdir meets the real error, such as a refused permission, and throws
    // it.
    char* const slash = std::strrchr(path, '/');
    // No parent is left to try. A name directly in the root ends here too, since cutting it at its
    // slash leaves an empty text.
    if (!slash) return false;
    *slash = 0;
    bool const parentMade = createFolderA(path);
    *slash = '/';
    if (!parentMade) return false;
    if (mkdir(path, 0777) == 0) return true;
    qzfs::throwError(errno, std::string(path));
}

bool FileSystem::deleteFile(wchar_t const* path) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    // Every failure gives false and none throws. A symbolic link is removed itself, not its
    // target.
    return unlink(qzfs::narrow(path).c_str()) == 0;
}

bool FileSystem::deleteFolder(wchar_t const* path, bool recursive) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    std::string const text = qzfs::narrow(path);
    if (recursive) {
        std::vector<char> buffer = mutablePath(text);
        // rmdir takes only an empty folder, so the content must go first.
        if (!deleteAllFilesDirs(buffer.data())) return false;
    }
    if (rmdir(text.c_str()) == 0) return true;
    int const error = errno;
    // POSIX allows either number for a folder that is not empty. This case is an answer, not an
    // exception.
    if (error == EEXIST || error == ENOTEMPTY) return false;
    qzfs::throwError(error, path);
}

bool FileSystem::deleteAllFilesDirs(char* path) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    // The folder itself as named (the caller chose it); below it nothing is
    // followed.
    int const fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) qzfs::throwError(errno, std::string(path));
    // emptyFolder takes over fd, so it must not be closed here.
    return qzfs::emptyFolder(fd, path);
}

bool FileSystem::moveFile(wchar_t const* from, wchar_t const* to) {
    if (!from || !to) throw QzException(QzErr::InvalidArgument);
    // An existing file at the target is replaced.
    if (rename(qzfs::narrow(from).c_str(), qzfs::narrow(to).c_str()) == 0) return true;
    int const error = errno;
    // rename cannot cross file systems. False lets the caller tell this case from the failures
    // that throw.
    if (error == EXDEV) return false;
    qzfs::throwError(error, from);
}

// ---- paths ----------------------------------------------------------------

namespace {
// realpath without a length limit; empty (errno set) on failure.
std::string resolved(std::string const& path) {
    // Given a null buffer, realpath allocates the result with malloc, so it must go back through
    // free.
    std::unique_ptr<char, decltype(&std::free)> r(realpath(path.c_str(), nullptr), &std::free);
    return r ? std::string(r.get()) : std::string();
}
}  // namespace

void FileSystem::getFullPath(QzString& out, wchar_t const* path) {
    // out is cleared before path is read, so a path lying in out is refused.
    if (!path || pointsInto(out, path)) throw QzException(QzErr::InvalidArgument);
    out = QzString();
    std::string text = qzfs::narrow(path);
    // An empty path becomes the current folder with a slash and resolves to that folder. If the
    // current folder cannot be read, the text stays relative and realpath has to cope with it.
    if (text.empty() || text[0] != '/') {
        int error = 0;
        std::string const current = qzfs::currentFolder(error);
        if (!current.empty()) text = current + "/" + text;
    }

    std::string result = resolved(text);
    if (result.empty()) {
        int const error = errno;
        // Only a missing name gets a second chance; refused access or a loop of links throws at
        // once.
        if (error != ENOENT || text.find('/') == std::string::npos) qzfs::throwError(error, path);
        // A missing last component is appended to its resolved folder.
        if (text.size() > 1 && text.back() == '/') text.pop_back();
        size_t const slash = text.rfind('/');
        // A name directly in the root has no folder to resolve.
        if (slash == 0 || slash == std::string::npos) {
            result = text;
        } else {
            // If /link leads to /data, then /link/new becomes /data/new. Only the last component
            // may be missing: /no/new throws when /no does not exist.
            std::string const parent = resolved(text.substr(0, slash));
            if (parent.empty()) qzfs::throwError(errno, path);
            // A parent of / is dropped, or the result would begin with two slashes.
            result = (parent == "/" ? std::string() : parent) + text.substr(slash);
        }
    }
    out = qzfs::wide(result);
}

void FileSystem::getFullPathNoResolveLinks(QzString& out, wchar_t const* path) {
    if (!path || pointsInto(out, path)) throw QzException(QzErr::InvalidArgument);
    QzString text;
    // Only the current folder is asked of the system, so path need not exist. An empty path counts
    // as relative.
    if (path[0] != L'/') {
        int error = 0;
        std::string const current = qzfs::currentFolder(error);
        if (!current.empty()) {
            text = qzfs::wide(current);
            text.append(L"/");
        }
    }
    text.append(path);
    qzFileNameTrimName(out, text, Qz_OS_UNIX_FAMILY, QZ_TRIM_CLIMBED);
}

QzString& FileSystem::getShortPath(QzString& out, wchar_t const* path) {
    // There are no separate short names here: both forms are the path as given.
    return getLongPath(out, path);
}

QzString& FileSystem::getLongPath(QzString& out, wchar_t const* path) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    if (!pointsInto(out, path)) out = path;
    return out;
}

QzString& FileSystem::getCurrentFolder(QzString& out) {
    out = QzString();
    int error = 0;
    std::string const current = qzfs::currentFolder(error);
    if (current.empty()) qzfs::throwError(error, static_cast<wchar_t const*>(nullptr));
    out = qzfs::wide(current);
    return out;
}

// ---- the home folder ------------------------------------------------------

bool FileSystem::fillUserDirectory() {
    // The narrow cache stands for both, and once filled it holds at least the NUL. A failure is
    // not remembered, so the next call searches again.
    if (!userDirectoryA.isEmpty()) return true;
    std::string home;
    long const hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit. The size is only a first guess; the loop doubles
    // it, 16384 to 32768 and so on, while the entry does not fit.
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    passwd entry;
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // The password entry of the real user comes first; HOME counts only when that entry gives no
    // folder.
    if (found && found->pw_dir && *found->pw_dir) home = found->pw_dir;
    if (home.empty()) {
        char const* const env = std::getenv("HOME");
        if (env) home = env;
    }
    if (home.empty()) return false;
    // Decoded with the code set that every other path is converted with, so
    // that the folder leads back to itself when it is handed to the system.
    QzString decoded = qzfs::wide(home);
    // Decoding is done before either cache is written, so a throw there leaves both empty.
    userDirectoryA.assign(home.c_str(), static_cast<unsigned int>(home.size() + 1));
    userDirectory = std::move(decoded);
    return true;
}

bool FileSystem::getUserDirectory(QzString& out, unsigned int flags) {
    if (flags != 0) throw QzException(QzErr::InvalidArgument);
    out = QzString();
    // Held until the return, so that the assignment from the shared cache is covered too.
    QzCriticalSection lock(userDirectoryLock);
    if (!fillUserDirectory()) return false;
    out = userDirectory;
    return !out.isEmpty();
}

bool FileSystem::getUserDirectoryA(QzBuffer& out, unsigned int flags) {
    if (flags != 0) throw QzException(QzErr::InvalidArgument);
    out.release();
    QzCriticalSection lock(userDirectoryLock);
    if (!fillUserDirectory()) return false;
    out = userDirectoryA;
    return !out.isEmpty();
}

// ---- temporary names ------------------------------------------------------

QzString& FileSystem::getTempPath(QzString& out) {
    out = QzString();
    // Never the current folder: temporaries there would sit among the files
    // a run (or another run beside it) is archiving.
    QzString const folder = qzfs::wide(qzfs::tempFolder());
    // The folder is a text of its own because getFullPath refuses a path lying in out. A relative
    // TMPDIR becomes absolute here.
    getFullPath(out, folder.c_str());
    return out;
}

QzFileDescriptor FileSystem::createTempFile(QzString& name, wchar_t const* folder) {
    name = QzString();
    bool const given = folder && *folder;
    std::string path = (given ? qzfs::narrow(folder) : qzfs::tempFolder()) + kTempTemplate;
    int fd = mkstemp(path.data());
    if (fd < 0 && given) {
        // Built anew, since the second try is in another folder. If it fails as well, errno is
        // from this try.
        path = qzfs::tempFolder() + kTempTemplate;
        fd = mkstemp(path.data());
    }
    if (fd < 0) qzfs::throwError(errno, folder);
    // From here the descriptor closes by itself if the conversion below throws.
    QzFileDescriptor held(fd);
    try {
        name = qzfs::wide(path);
    } catch (...) {
        // Nobody could find the file again: take it back.
        unlink(path.c_str());
        throw;
    }
    return held;
}

namespace {

// A nameless file in folder, or -1 with errno set.
int namelessFileIn(std::string const& folder) {
    // O_TMPFILE needs write access and makes the file without a name, so there is nothing to
    // remove later.
    int const fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Only a file system without O_TMPFILE takes the named road.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    // Kernels that do not know O_TMPFILE see its O_DIRECTORY part and answer EISDIR for opening a
    // folder to write.
    std::string path = folder + kTempTemplate;
    int const named = mkostemp(path.data(), O_CLOEXEC);
    // The open descriptor keeps the file alive after its name is gone.
    if (named >= 0) unlink(path.c_str());
    return named;
}

}  // namespace

QzFileDescriptor FileSystem::createNamelessTempFile(QzString& where, wchar_t const* folder) {
    where = QzString();
    bool const given = folder && *folder;
    std::string place = given ? qzfs::narrow(folder) : qzfs::tempFolder();
    int fd = namelessFileIn(place);
    if (fd < 0 && given) {
        // place changes together with the folder tried, so where names the one really used.
        place = qzfs::tempFolder();
        fd = namelessFileIn(place);
    }
    if (fd < 0) qzfs::throwError(errno, folder);
    QzFileDescriptor held(fd);
    where = qzfs::wide(place);
    return held;
}

QzString& FileSystem::getTempName(QzString& out, wchar_t const* folder) {
    if (!folder || !*folder) throw QzException(QzErr::InvalidArgument);
    // A local name lets folder lie in out: createTempFile clears its name first, and out is
    // replaced only at the end.
    QzString name;
    QzFileDescriptor fd = createTempFile(name, folder);
    // The empty file stays: it keeps the name for the caller, whom nobody
    // can forestall with a file or link of the same name.
    fd.close(name.c_str());
    out = std::move(name);
    return out;
}

unsigned int FileSystem::getTempFile(FILE** file, QzString& name, wchar_t const* folder,
                                     unsigned int flags) {
    name = QzString();
    if (flags != 0 || !file) throw QzException(QzErr::InvalidArgument);
    QzFileDescriptor fd = createTempFile(name, folder);
    FILE* const stream = fdopen(fd.get(), "w+");
    if (!stream) return 3;  // the descriptor closes; the file stays, named in name
    // The stream now owns the descriptor and closes it with fclose; without the release it would
    // be closed twice.
    fd.release();
    *file = stream;
    return 0;
}

QzString& FileSystem::createTempFolder(QzString& out, wchar_t const* folder) {
    bool const given = folder && *folder;
    std::string path = (given ? qzfs::narrow(folder) : qzfs::tempFolder()) + kTempTemplate;
    // mkdtemp returns a pointer into path, so path holds the finished name and nothing is freed.
    // The folder gets mode 0700.
    char* made = mkdtemp(path.data());
    if (!made && given) {
        path = qzfs::tempFolder() + kTempTemplate;
        made = mkdtemp(path.data());
    }
    if (!made) qzfs::throwError(errno, folder);
    out = qzfs::wide(path);
    return out;
}

// ---- space, devices, labels -----------------------------------------------

bool FileSystem::getFreeSpace(wchar_t const* path, uint64_t& bytes) {
    bytes = 0;
    if (!path) throw QzException(QzErr::InvalidArgument);
    struct statvfs info;
    if (statvfs(qzfs::narrow(path).c_str(), &info) != 0) qzfs::throwError(errno, path);
    uint64_t const fragment = info.f_frsize;
    // f_bavail counts the blocks open to ordinary users, without those reserved for the
    // super-user, in units of f_frsize.
    uint64_t const available = info.f_bavail;
    bytes = fragment * available;
    // False means no free space or a product beyond 64 bits. 4096 times 1000 gives 4,096,000 and
    // true. 4096 times 2^52 wraps to 0, which is less than the fragment, so false. Dividing back
    // catches wraps that leave a large number.
    return bytes >= fragment && bytes >= available && available != 0 &&
           (fragment == 0 || bytes / fragment == available);
}

unsigned int FileSystem::getDriveType(wchar_t const* path) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    struct stat st;
    // Only a device node such as /dev/sda1 gets an answer; a folder on that disk gives unknown.
    if (stat(qzfs::narrow(path).c_str(), &st) != 0) return Qz_DRIVE_UNKNOWN;
    // Linux reaches disks through their block devices; it has no raw
    // character twin of a disk to examine.
    if (!S_ISBLK(st.st_mode)) return Qz_DRIVE_UNKNOWN;
    // st_rdev is the device the node stands for; st_dev would be the file system the node lies in.
    return qzfs::driveKindOf("/sys", major(st.st_rdev), minor(st.st_rdev));
}

void FileSystem::getVolumeLabel(QzString& out, wchar_t const* path) {
    (void)out;
    // Null is told apart from the unsupported request; both throw, and out is left untouched.
    if (!path) throw QzException(QzErr::InvalidArgument);
    throw QzException(QzErr::NotSupported);
}

void FileSystem::setVolumeLabel(wchar_t const* path, wchar_t const* label) {
    (void)label;
    if (!path) throw QzException(QzErr::InvalidArgument);
    throw QzException(QzErr::NotSupported);
}
