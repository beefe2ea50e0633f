#include "archive/update/ArchiveReplace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "archive/ArchiveContext.h"
#include "foundation/fs/FileStream.h"
#include "foundation/fs/FileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzErrors.h"
#include "foundation/streams/ProgressStream.h"

namespace {

constexpr uint32_t kNotReplaced = 317;  // the old name could not be given up
constexpr int kRenameAttempts = 3;
constexpr char kTempTemplate[] = "/QzXXXXXX";

QzReplaceFailureHook failureHook = nullptr;

// The watch over temporaries beside their targets, with its owner's
// context; set and called from different threads.
std::mutex watchLock;
QzTempBesideWatch tempWatch = nullptr;
void* tempWatchContext = nullptr;

// The error injected at step, or 0.
int injected(QzReplaceStep step) {
    return failureHook ? failureHook(step) : 0;
}

// A rename is only durable once its folder is. Nothing can undo the rename
// by now, so a failure here is not reported.
void syncFolder(std::string const& path) {
    int const fd = ::open(qzfs::folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// 0 when renamed, EXDEV when the names lie on different file systems, else
// the error of the last of the attempts.
int renameWithRetries(std::string const& from, std::string const& to, QzReplaceStep step) {
    int error = 0;
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        error = injected(step);
        if (error == 0 && ::rename(from.c_str(), to.c_str()) != 0) error = errno;
        if (error == 0 || error == EXDEV) return error;
        if (attempt + 1 < kRenameAttempts) ::usleep(100);
    }
    return error;
}

// Gives the file of fd the owner and mode of the old archive (old may be
// null) and what the given status marks.
void dress(int fd, wchar_t const* name, struct stat const* old, QzStat const* given) {
    if (old && ::fchown(fd, old->st_uid, old->st_gid) != 0) {
        if (errno != EPERM) qzfs::throwError(errno, name);
        // Not the super-user: only the group can be kept, and only when this
        // user belongs to it. The file is then this user's, as any file the
        // user writes.
        if (::fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0 && errno != EPERM)
            qzfs::throwError(errno, name);
    }
    uint16_t const mask = given ? given->getUsageMask() : 0;
    // After the owner: changing the owner clears the set-id bits.
    if (mask & QzStatMask::Attributes) {
        if (::fchmod(fd, static_cast<mode_t>((given->getAttributes() >> 16) & 07777)) != 0)
            qzfs::throwError(errno, name);
    } else if (old && ::fchmod(fd, old->st_mode & 07777) != 0) {
        qzfs::throwError(errno, name);
    }
    bool const hasAccess = (mask & QzStatMask::AccessDate) != 0;
    bool const hasModify = (mask & QzStatMask::ModifyDate) != 0;
    if (hasAccess || hasModify) {
        QzDate const accessDate = hasAccess ? given->getAccessDate() : given->getModifyDate();
        QzDate const modifyDate = hasModify ? given->getModifyDate() : given->getAccessDate();
        timespec const times[2] = {{accessDate.getStdTime(), 0}, {modifyDate.getStdTime(), 0}};
        if (::futimens(fd, times) != 0) qzfs::throwError(errno, name);
    }
}

void writeAll(int fd, unsigned char const* data, size_t count, wchar_t const* name) {
    while (count > 0) {
        int const error = injected(QzReplaceStep::CopyData);
        if (error) qzfs::throwError(error, name);
        ssize_t const n = ::write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            qzfs::throwError(errno, name);
        }
        if (n == 0) qzfs::throwError(ENOSPC, name);
        data += n;
        count -= static_cast<size_t>(n);
    }
}

// A new file made by mkstemp from the template beside target (its folder
// and kTempTemplate), its path to path; the watch learns of it before the
// caller writes a byte. The descriptor, or -1 with errno set.
int makeTempBeside(std::string const& target, std::string& path) {
    path = qzfs::folderOf(target) + kTempTemplate;
    int const fd = ::mkstemp(path.data());
    if (fd < 0) return -1;
    qzTellTempBeside(path.c_str(), fd);
    return fd;
}

// Whether name is a segment's temporary name: ".qz", the segment, "-", the
// process, "-", eight hexadecimal digits, ".tmp".
bool isSegmentTempName(char const* name) {
    auto const run = [](char const*& at, bool hex) {
        char const* const start = at;
        while (hex ? std::isxdigit(static_cast<unsigned char>(*at))
                   : std::isdigit(static_cast<unsigned char>(*at)))
            ++at;
        return static_cast<size_t>(at - start);
    };
    if (std::strncmp(name, ".qz", 3) != 0) return false;
    char const* at = name + 3;
    for (int number = 0; number < 2; ++number)
        if (run(at, false) == 0 || *at++ != '-') return false;
    return run(at, true) == 8 && std::strcmp(at, ".tmp") == 0;
}

// Removes the temporary beside the target unless it has taken the target's
// name.
struct TemporaryName {
    std::string path;
    bool owned = true;
    ~TemporaryName() {
        if (owned) ::unlink(path.c_str());
    }
};

// Copies the new archive (source, size bytes) into a temporary beside the
// old name, dresses and flushes it, and renames it to the old name.
void copyBeside(ArchiveContext* context, QzArchiveRootFolder* root, int source, uint64_t size,
                wchar_t const* newName, std::string const& oldPath, wchar_t const* oldName,
                struct stat const* old, QzStat const* given) {
    TemporaryName temp;
    int const createError = injected(QzReplaceStep::CreateTemp);
    int const fd = createError ? -1 : makeTempBeside(oldPath, temp.path);
    if (fd < 0) {
        temp.owned = false;
        qzfs::throwError(createError ? createError : errno, oldName);
    }
    QzFileDescriptor target(fd);
    try {
        if (::lseek(source, 0, SEEK_SET) != 0) qzfs::throwError(errno, newName);
        QzPtr<ProgressStream> progress = ProgressStream::create(context, root);
        // No inner stream: the progress stream counts and reports, the bytes
        // go through the temporary's own descriptor.
        progress->reset(nullptr, nullptr, Qz_PROGRESS_COPY, size, nullptr);
        std::vector<unsigned char> block(65536);
        for (;;) {
            ssize_t const n = ::read(source, block.data(), block.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                qzfs::throwError(errno, newName);
            }
            if (n == 0) break;
            writeAll(target.get(), block.data(), static_cast<size_t>(n), oldName);
            progress->write(block.data(), static_cast<uint32_t>(n));
        }
        progress->close();
        dress(target.get(), oldName, old, given);
        int const syncError = injected(QzReplaceStep::SyncTemp);
        if (syncError || ::fsync(target.get()) != 0)
            qzfs::throwError(syncError ? syncError : errno, oldName);
        target.close(oldName);
    } catch (QzFileException const& e) {
        throw QzFileException(kQzReplaceCopyFailed, newName, e.getSystemError());
    } catch (QzException const&) {
        throw QzFileException(kQzReplaceCopyFailed, newName, 0);
    }
    int const error = renameWithRetries(temp.path, oldPath, QzReplaceStep::RenameTemp);
    if (error) throw QzFileException(kNotReplaced, oldName, static_cast<unsigned int>(error));
    temp.owned = false;
    syncFolder(oldPath);
}

// Overwrites the old archive's contents, which only previous still reaches,
// unless another name still shows them. The new archive is in place by now:
// a failure is reported to the listeners as the wipe's result, not thrown.
void wipeReplaced(ArchiveContext* context, QzArchiveRootFolder* root, QzFileDescriptor& previous,
                  wchar_t const* oldName, Qz_FILE_WIPE wipe) {
    if (!previous) return;
    struct stat now;
    if (::fstat(previous.get(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_nlink != 0) return;
    try {
        int const copy = ::dup(previous.get());
        FILE* const file = copy < 0 ? nullptr : ::fdopen(copy, "r+b");
        if (!file) {
            int const error = errno;
            if (copy >= 0) ::close(copy);
            qzfs::throwError(error, oldName);
        }
        QzPtr<QzStream> stream = FileStream::create(file, 0, oldName);
        qzFileWipeStream(context, root, nullptr, oldName, stream.get(), wipe);
        stream->close();
    } catch (QzException const& e) {
        if (context)
            context->notifyProgressResult(root, nullptr, Qz_PROGRESS_WIPE, oldName, e.code);
    }
}

}  // namespace

void qzSetReplaceFailureHook(QzReplaceFailureHook hook) noexcept {
    failureHook = hook;
}

void qzTellTempBeside(char const* path, int descriptor) noexcept {
    std::lock_guard<std::mutex> const guard(watchLock);
    if (tempWatch && path) tempWatch(tempWatchContext, path, descriptor);
}

std::string qzSegmentTempName(uint32_t segment, uint32_t tag) {
    char name[48];
    std::snprintf(name, sizeof name, ".qz%u-%ld-%08x.tmp", segment, static_cast<long>(::getpid()),
                  tag);
    return name;
}

bool qzIsTempBesideName(char const* name) noexcept {
    if (name && isSegmentTempName(name)) return true;
    // The template without its folder's slash.
    char const* const pattern = kTempTemplate + 1;
    if (!name || std::strlen(name) != std::strlen(pattern)) return false;
    for (size_t i = 0; pattern[i]; ++i) {
        bool const fits = pattern[i] == 'X' ? std::isalnum(static_cast<unsigned char>(name[i])) != 0
                                            : name[i] == pattern[i];
        if (!fits) return false;
    }
    return true;
}

void qzWatchTempBeside(QzTempBesideWatch watch, void* context) noexcept {
    std::lock_guard<std::mutex> const guard(watchLock);
    tempWatch = watch;
    tempWatchContext = watch ? context : nullptr;
}

bool qzReplaceArchiveFile(ArchiveContext* context, QzArchiveRootFolder* root,
                          wchar_t const* oldName, wchar_t const* newName, QzStat const* stat,
                          Qz_FILE_WIPE wipe, unsigned int) {
    if (!g_pFileSystem) throw QzException(QzErr::MissingObject);
    if (!oldName || !*oldName || !newName || !*newName) throw QzException(QzErr::InvalidArgument);
    std::string const oldPath = qzfs::narrow(oldName);
    std::string const newPath = qzfs::narrow(newName);

    QzFileDescriptor source(::open(newPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source) qzfs::throwError(errno, newName);
    struct stat made;
    if (::fstat(source.get(), &made) != 0) qzfs::throwError(errno, newName);
    if (!S_ISREG(made.st_mode)) qzfs::throwError(EINVAL, newName);

    struct stat old;
    bool const hasOld = ::lstat(oldPath.c_str(), &old) == 0;
    if (!hasOld && errno != ENOENT) qzfs::throwError(errno, oldName);
    if (hasOld) {
        // The name is replaced, never what a link there leads to.
        if (S_ISLNK(old.st_mode)) qzfs::throwError(ELOOP, oldName);
        if (S_ISDIR(old.st_mode)) qzfs::throwError(EISDIR, oldName);
        if (!S_ISREG(old.st_mode)) qzfs::throwError(EINVAL, oldName);
        if (old.st_dev == made.st_dev && old.st_ino == made.st_ino) return true;
    }

    // The old contents are wiped through this descriptor once the name is
    // the new archive's: until then they stay whole.
    QzFileDescriptor previous;
    if (hasOld && wipe != Qz_FILE_WIPE_NONE) {
        previous = QzFileDescriptor(::open(oldPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        int const error = errno;
        struct stat held;
        if (!previous)
            throw QzFileException(kNotReplaced, oldName, static_cast<unsigned int>(error));
        if (::fstat(previous.get(), &held) != 0 || held.st_dev != old.st_dev ||
            held.st_ino != old.st_ino)
            throw QzFileException(kNotReplaced, oldName, 0);
    }

    dress(source.get(), newName, hasOld ? &old : nullptr, stat);
    int const syncError = injected(QzReplaceStep::SyncNew);
    if (syncError || ::fsync(source.get()) != 0)
        qzfs::throwError(syncError ? syncError : errno, newName);

    int const error = renameWithRetries(newPath, oldPath, QzReplaceStep::Rename);
    if (error == 0) {
        syncFolder(oldPath);
        wipeReplaced(context, root, previous, oldName, wipe);
        return true;
    }
    if (error != EXDEV)
        throw QzFileException(kNotReplaced, oldName, static_cast<unsigned int>(error));

    // Without an old file the copy keeps the new file's own owner and mode.
    copyBeside(context, root, source.get(), static_cast<uint64_t>(made.st_size), newName, oldPath,
               oldName, hasOld ? &old : &made, stat);
    wipeReplaced(context, root, previous, oldName, wipe);
    source.close();
    // The copy is in place; whether the new file's own name goes is not the
    // replacement's concern.
    try {
        if (wipe != Qz_FILE_WIPE_NONE)
            qzFileWipe(context, root, nullptr, newName, wipe);
        else
            g_pFileSystem->deleteFile(newName);
    } catch (QzException const&) {
    }
    return true;
}

int qzGetCPUCount() noexcept {
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        long const usable = CPU_COUNT(&allowed);
        if (usable > 0 && (count <= 0 || usable < count)) count = usable;
    }
    if (count < 1) return 1;
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

QzPtr<QzStream> qzCreateTempBeside(wchar_t const* path, QzString& name) {
    if (!path) throw QzException(QzErr::InvalidArgument);
    std::string temp;
    int const fd = makeTempBeside(qzfs::narrow(path), temp);
    if (fd < 0) qzfs::throwError(errno, path);
    FILE* const file = ::fdopen(fd, "w+b");
    if (!file) {
        int const error = errno;
        ::unlink(temp.c_str());
        ::close(fd);
        qzfs::throwError(error, path);
    }
    name = qzfs::wide(temp);
    try {
        return FileStream::create(file, 0, name.c_str());
    } catch (...) {
        std::fclose(file);
        ::unlink(temp.c_str());
        name.truncate(0);
        throw;
    }
}

// Read from the kernel's status file where it is given, since setting the
// mask to read it would leave every other thread creating files without one
// for that moment.
mode_t qzFileCreationMask() noexcept {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned int mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    mode_t const mask = umask(0);
    umask(mask);
    return mask;
}

bool qzIsSameFile(wchar_t const* first, wchar_t const* second) {
    if (!first || !second) throw QzException(QzErr::InvalidArgument);
    struct stat a, b;
    if (::stat(qzfs::narrow(first).c_str(), &a) != 0) return false;
    if (::stat(qzfs::narrow(second).c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool qzNamesOneFile(wchar_t const* first, wchar_t const* second) {
    if (!first || !second) throw QzException(QzErr::InvalidArgument);
    std::string const a = qzfs::narrow(first);
    std::string const b = qzfs::narrow(second);
    struct stat x, y;
    bool const hasX = ::stat(a.c_str(), &x) == 0;
    bool const hasY = ::stat(b.c_str(), &y) == 0;
    if (hasX || hasY) return hasX && hasY && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    auto const leafOf = [](std::string const& path) {
        size_t const slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    };
    if (leafOf(a) != leafOf(b)) return false;
    return ::stat(qzfs::folderOf(a).c_str(), &x) == 0 &&
           ::stat(qzfs::folderOf(b).c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}
