#pragma once
// FileSystem: QzFileSystem2 over POSIX calls. Its only state is the cached
// home folder; every query is a system call. Callers reach the non-virtual
// members (openFile) by asking an instance for class number 199.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/fs/QzFileSystem.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

// Helpers shared by the file-system sources and the root-confined helper.
struct stat;

namespace qzfs {
// path in the locale's narrow form (code page 0 for file names: what the
// locale cannot encode goes out in UTF-8); "" for an empty path. A null
// path throws QzException 104.
std::string narrow(wchar_t const* path);
// A narrow name from the system in wide form (code page 0 for file names:
// every byte is kept, none becomes "?").
QzString wide(char const* text);
QzString wide(std::string const& text);
// text in wide form into out, and whether that form names what text names:
// bytes the locale cannot convert become "?", and a path made of that form
// leads to nothing, or to another file.
bool wideExact(std::string const& text, QzString& out);
// QzFileException with the mapped code of error, name and error.
[[noreturn]] void throwError(int error, wchar_t const* name);
[[noreturn]] void throwError(int error, std::string const& name);
// The last component of path begins with ".".
bool isHiddenName(wchar_t const* path);
// The folder of a narrow path: what stands before its last "/" ("/" for a
// name in the root, "." for a name without a folder).
std::string folderOf(std::string const& path);
// The current folder, however long; an empty text when it cannot be read
// (error then holds the system's error number).
std::string currentFolder(int& error);
// The drive kind of block device major:minor from the sysfs tree mounted at
// sysfs ("/sys"): a partition answers for its disk; CD-ROMs and memory cards
// by the device's type, other disks by their removable flag.
unsigned int driveKindOf(std::string const& sysfs, unsigned int major, unsigned int minor);
// The folder for temporary files: TMPDIR when set and not empty, else
// "/tmp".
std::string tempFolder();
// Whether two status records are of one file: the same device and inode.
bool sameFile(struct stat const& a, struct stat const& b) noexcept;
// flock(LOCK_EX) on fd, waiting for the holder through interrupting
// signals; false when the lock cannot be had.
bool lockExclusive(int fd) noexcept;
// Removes everything inside the folder open at fd, which this takes over.
// Entries are reached from the folder's descriptor and sub-folders opened
// without following links, so a symbolic link (even one swapped in while
// the tree is walked) is removed, never entered. True when the folder is
// empty afterwards; failures throw QzFileException, shown naming the folder.
bool emptyFolder(int fd, std::string const& shown);
}  // namespace qzfs

class FileSystem final : public QzImplements<QzFileSystem2> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<FileSystem> kIid{QzIid::FileSystemClass};

    // Throws QzException 101 when the object cannot be allocated.
    static QzPtr<FileSystem> create();

    void* getInterface(unsigned int id) override;
    bool isUnicodeAPI() override { return unicodeApi; }
    bool isFolder(wchar_t const* path) override;
    bool createFolder(wchar_t const* path, QzStat const* stat) override;
    bool deleteFile(wchar_t const* path) override;
    bool deleteFolder(wchar_t const* path, bool recursive) override;
    void getFullPath(QzString& out, wchar_t const* path) override;
    QzString& getShortPath(QzString& out, wchar_t const* path) override;
    bool getFileAttributes(unsigned int& attributes, wchar_t const* path) override;
    void setFileAttributes(wchar_t const* path, unsigned int mode, unsigned int flags) override;
    bool getFileStat(QzStat& stat, wchar_t const* path, QzStat* linkStat) override;
    void setFileStat(wchar_t const* path, QzStat const& stat, unsigned int flags) override;
    bool getFreeSpace(wchar_t const* path, uint64_t& bytes) override;
    bool getUserDirectory(QzString& out, unsigned int flags) override;
    QzString& getTempPath(QzString& out) override;
    QzString& getTempName(QzString& out, wchar_t const* folder) override;
    unsigned int getTempFile(FILE** file, QzString& name, wchar_t const* folder,
                             unsigned int flags) override;
    QzString& getCurrentFolder(QzString& out) override;
    bool moveFile(wchar_t const* from, wchar_t const* to) override;
    unsigned int getDriveType(wchar_t const* path) override;
    void getVolumeLabel(QzString& out, wchar_t const* path) override;
    void setVolumeLabel(wchar_t const* path, wchar_t const* label) override;
    QzString& createTempFolder(QzString& out, wchar_t const* folder) override;

    // Opens or makes path and returns an error code (never throws for file
    // errors). With a status of a special type it makes that entry instead
    // (symbolic link, hard link, FIFO, device node, socket node); result 0
    // with *file still null means there is nothing to read or write. *file
    // is written only when a stream was opened. A socket entry is never
    // opened by connecting to it: dispositions 3 and 5 of a socket give 307.
    // New regular files get mode 0666 less the file-creation mask. share has
    // no effect; flags are Qz_OPEN_NO_FOLLOW and Qz_OPEN_NO_WAIT.
    unsigned int openFile(FILE** file, wchar_t const* path, unsigned int access, unsigned int share,
                          unsigned int disposition, unsigned int flags, QzStat const* stat);
    // fclose; a failure throws QzFileException (mapped code, no name, error
    // number) after the stream is gone. Returns 0.
    int closeFile(FILE* file);
    // Appends length characters of name (QZ_COUNT_ALL: all of it) to out.
    void convertName(QzString& out, wchar_t const* name, unsigned int length);
    // getFileStat, telling through targetExact whether the link target read
    // into linkStat names the target (qzfs::wideExact); true when no target
    // was read.
    bool getFileStat(QzStat& stat, wchar_t const* path, QzStat* linkStat, bool& targetExact);
    // The code of a system error number, by the error's name; 300 when the
    // error has no code of its own.
    static unsigned int lookupError(unsigned int error) noexcept;

    // A new file of mode 0600 made by mkstemp in folder (null or empty:
    // TMPDIR or "/tmp"; a given folder that fails falls back there once), and
    // the descriptor that made it, open for reading and writing. name is its
    // path. The file belongs to the caller.
    QzFileDescriptor createTempFile(QzString& name, wchar_t const* folder);
    // A new file of mode 0600 in folder (the same folders) that no name
    // ever leads to (O_TMPFILE; where the file system has none, mkstemp's
    // name is removed at once): it goes with its last descriptor, however
    // the process ends. Its descriptor, open for reading and writing and
    // closed on exec; where is the folder it is in.
    QzFileDescriptor createNamelessTempFile(QzString& where, wchar_t const* folder);

    // Narrow, recursive worker of createFolder; path is changed during the
    // call and restored.
    bool createFolderA(char* path);
    bool createFolderW(wchar_t* path) {
        (void)path;
        return false;
    }
    // Removes everything inside the folder; symbolic links are removed, never
    // followed. True when the folder is empty afterwards.
    bool deleteAllFilesDirs(char* path);
    // Absolute and cleaned textually ("." and "//" go, ".." takes back a
    // component); links stay as written.
    void getFullPathNoResolveLinks(QzString& out, wchar_t const* path);
    QzString& getLongPath(QzString& out, wchar_t const* path);
    // The home folder in narrow form with its NUL; flags must be 0.
    bool getUserDirectoryA(QzBuffer& out, unsigned int flags);

    // The process's file-creation mask, read once before main runs (or at an
    // earlier first use) and never changed by the library.
    static mode_t creationMask() noexcept;

  private:
    FileSystem() = default;
    ~FileSystem() override = default;

    // Fills both caches when they are empty; false when no home folder is
    // known. The caller holds userDirectoryLock.
    bool fillUserDirectory();

    bool unicodeApi = false;
    // Guards the two caches: the process-wide instance is shared by threads,
    // and two threads filling an empty cache at once would race on it.
    QzAutoCriticalSection userDirectoryLock;
    QzString userDirectory;
    QzBuffer userDirectoryA;
};
