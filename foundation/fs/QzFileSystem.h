#pragma once
// The one door to the operating system's files: the interfaces QzFileSystem
// (59) and QzFileSystem2 (65), the codes of FileSystem::openFile, the owning
// descriptor QzFileDescriptor, the process-wide instance and its factory.
//
// Paths are NUL-terminated wide strings with "/" as the only separator; each
// call converts them to the locale's code set (code page 0) and converts names
// from the system back the same way. Operations report that nothing was done
// (a missing file, a folder not empty, a rename across file systems) as a
// false result, system failures as QzFileException (code of lookupError, file
// name, system error number), null paths and non-zero reserved flags as
// QzException 104.
#include <cstdint>
#include <cstdio>

#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

// File-system codes of the 300 range beyond those of QzErrors.h.
// Access of FileSystem::openFile; any other value counts as read.
enum Qz_FILE_ACCESS : uint32_t {
    Qz_FILE_READ = 1,
    Qz_FILE_WRITE = 2,
    Qz_FILE_READ_WRITE = 3,
};

// Disposition of FileSystem::openFile; any other value counts as
// open-always.
enum Qz_FILE_DISPOSITION : uint32_t {
    Qz_FILE_CREATE_NEW = 1,         // fails with 301 when the entry exists
    Qz_FILE_CREATE_ALWAYS = 2,      // opened, then truncated to 0 bytes
    Qz_FILE_OPEN_EXISTING = 3,      // fails with 302 when missing
    Qz_FILE_OPEN_ALWAYS = 4,        // created when missing
    Qz_FILE_TRUNCATE_EXISTING = 5,  // opened, then truncated to 0 bytes
};

// Flags of FileSystem::openFile for opening an existing file (they do not
// touch the making of new entries).
constexpr uint32_t Qz_OPEN_NO_FOLLOW = 0x1;  // O_NOFOLLOW: a symbolic link at the path gives 316
// O_NONBLOCK for the open only: a FIFO or device that turned up at the path
// does not hold the open up; the descriptor is made blocking again.
constexpr uint32_t Qz_OPEN_NO_WAIT = 0x2;

// Flag of setFileAttributes and setFileStat: apply the permission bits as
// given; without it the file-creation mask is taken away from them.
constexpr uint32_t QZ_FS_EXACT_MODE = 0x1;

// DOS bits of the attribute word (the Unix mode sits in the high 16 bits).
constexpr uint32_t QZ_FS_ATTR_HIDDEN = 0x02;  // the last component begins with "."
constexpr uint32_t QZ_FS_ATTR_FOLDER = 0x10;

// Kinds of getDriveType.
enum Qz_DRIVE_TYPE : uint32_t {
    Qz_DRIVE_UNKNOWN = 0,  // no device, or no better answer
    Qz_DRIVE_REMOVABLE = 2,
    Qz_DRIVE_FIXED = 3,
    Qz_DRIVE_CDROM = 5,
    Qz_DRIVE_MEMORY_CARD = 6,
};

// Owns one open file descriptor. A writer that needs to know whether its data
// reached the file calls close(), which reports a failure; the destructor
// closes quietly and serves only descriptors given up on an error path.
class QzFileDescriptor {
  public:
    QzFileDescriptor() noexcept = default;
    explicit QzFileDescriptor(int descriptor) noexcept : fd(descriptor) {}
    QzFileDescriptor(QzFileDescriptor const&) = delete;
    QzFileDescriptor& operator=(QzFileDescriptor const&) = delete;
    QzFileDescriptor(QzFileDescriptor&& other) noexcept;
    QzFileDescriptor& operator=(QzFileDescriptor&& other) noexcept;
    ~QzFileDescriptor();

    int get() const noexcept { return fd; }
    bool isOpen() const noexcept { return fd >= 0; }
    explicit operator bool() const noexcept { return fd >= 0; }
    // Hands the descriptor to the caller, who closes it; this one is empty.
    int release() noexcept;
    // Closes; a failure throws QzFileException (mapped code, name, error
    // number). The descriptor is gone in either case. Nothing when empty.
    void close(wchar_t const* name = nullptr);

  private:
    int fd = -1;
};

class QzFileSystem : public QzObject {
  public:
    static constexpr QzIidOf<QzFileSystem> kIid{QzIid::FileSystem};

    // Always false: every operation uses the converted narrow path.
    virtual bool isUnicodeAPI() = 0;
    // A folder itself, not a symbolic link to one.
    virtual bool isFolder(wchar_t const* path) = 0;
    // Makes the folder and every missing parent (permissions 0700); with
    // stat, the super-user also takes its marked owner ids. An existing
    // non-folder in the way throws QzFileException 301.
    virtual bool createFolder(wchar_t const* path, QzStat const* stat) = 0;
    virtual bool deleteFile(wchar_t const* path) = 0;
    // False for a folder that is not empty (with recursive, one that could
    // not be emptied).
    virtual bool deleteFolder(wchar_t const* path, bool recursive) = 0;
    // Absolute, with symbolic links, "." and ".." resolved; a missing last
    // component is appended to its resolved folder.
    virtual void getFullPath(QzString& out, wchar_t const* path) = 0;
    // The path unchanged: there is no second form of names here.
    virtual QzString& getShortPath(QzString& out, wchar_t const* path) = 0;
    // mode << 16 plus the DOS hidden and folder bits; the entry itself, not
    // what a link points to. False (attributes unchanged) when missing.
    virtual bool getFileAttributes(unsigned int& attributes, wchar_t const* path) = 0;
    // mode is a bare Unix mode (0600); a link type changes nothing.
    virtual void setFileAttributes(wchar_t const* path, unsigned int mode, unsigned int flags) = 0;
    // The status of what path leads to; with linkStat, also the link's own
    // status and target when path is a symbolic link, its target missing or
    // not (else linkStat's mask is cleared). False when the followed status
    // cannot be read.
    virtual bool getFileStat(QzStat& stat, wchar_t const* path, QzStat* linkStat) = 0;
    // Applies the marked mode and dates, and (super-user) owners.
    virtual void setFileStat(wchar_t const* path, QzStat const& stat, unsigned int flags) = 0;
    // Bytes available to unprivileged users; false when none or on overflow.
    virtual bool getFreeSpace(wchar_t const* path, uint64_t& bytes) = 0;
    // The home folder; flags must be 0.
    virtual bool getUserDirectory(QzString& out, unsigned int flags) = 0;
    // TMPDIR (or the current folder), made absolute.
    virtual QzString& getTempPath(QzString& out) = 0;
    // A new, empty file of mode 0600 in folder (else in TMPDIR or "/tmp"),
    // left on disk so that the name stays reserved for the caller; out is its
    // name. Writers use FileSystem::createTempFile or getTempFile, which
    // hand over the descriptor that made the file.
    virtual QzString& getTempName(QzString& out, wchar_t const* folder) = 0;
    // A new file of mode 0600 in folder (null: TMPDIR or "/tmp"), opened
    // "w+" on the descriptor that made it. 0, or 3 when no stream could be
    // attached (the file stays, its name is in name). flags must be 0.
    virtual unsigned int getTempFile(FILE** file, QzString& name, wchar_t const* folder,
                                     unsigned int flags) = 0;
    virtual QzString& getCurrentFolder(QzString& out) = 0;
    // Renames, replacing an existing target; false across file systems.
    virtual bool moveFile(wchar_t const* from, wchar_t const* to) = 0;
    // A Qz_DRIVE_TYPE for a device node; 0 for anything else.
    virtual unsigned int getDriveType(wchar_t const* path) = 0;
    // Not supported: both throw QzException 100 (104 for a null path).
    virtual void getVolumeLabel(QzString& out, wchar_t const* path) = 0;
    virtual void setVolumeLabel(wchar_t const* path, wchar_t const* label) = 0;

  protected:
    ~QzFileSystem() = default;
};

class QzFileSystem2 : public QzFileSystem {
  public:
    static constexpr QzIidOf<QzFileSystem2> kIid{QzIid::FileSystem2};

    // A new folder of mode 0700 in folder (null: TMPDIR or "/tmp").
    virtual QzString& createTempFolder(QzString& out, wchar_t const* folder) = 0;

  protected:
    ~QzFileSystem2() = default;
};

class FileSystem;

// The process-wide instance, made before main runs and released at exit.
// Shared by all threads without a lock.
extern QzPtr<FileSystem> g_pFileSystem;
// Drops the process-wide instance's reference (the at-exit finaliser).
void releaseGlobalFileSystem() noexcept;

// A new, independent instance on every call.
QzPtr<QzFileSystem2> qzCreateFileSystem();
