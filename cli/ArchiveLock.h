#pragma once
// ArchiveLock: what an update holds on its archive from its opening to the
// end of its save, so that a second run on the same archive, under any of
// its names, waits for it and then reads what the first one wrote; and the
// record of the temporaries the run makes beside the archive, through which
// the next run removes what a killed one left there.
//
// Two locks, taken in this order and both flock()ed:
// - a lock file beside what the name resolves to (symbolic links followed,
//   also to an archive not made yet): the archive's real folder, its real
//   name plus ".lock". Every path to one archive shares it, and it holds
//   the record;
// - the archive file itself, when there is one, which its hard links in
//   other folders share as well.
// A holder that dies lets go of both. Its lock file stays, with the record
// of the temporaries it made in the archive's folder (their device, file
// number and name), until the next run takes the lock: that run removes
// those still there as they were made, and empties the record for its own.
// A run that ends lets go of both and removes the lock file with its record;
// one that ends inside its save removes what the record names first.
#include <sys/types.h>

#include <string>
#include <vector>

class ArchiveLock {
  public:
    ArchiveLock() = default;
    ~ArchiveLock() { release(); }
    ArchiveLock(ArchiveLock const&) = delete;
    ArchiveLock& operator=(ArchiveLock const&) = delete;

    // Lets go of a lock held, then takes the lock of the archive name
    // stands for, waiting for the run that holds it. Returns the full names
    // of the temporaries that a killed holder left beside the archive,
    // removed now. In a folder where no lock file can be made nothing is
    // held (the save there fails with its own message).
    std::vector<std::string> acquire(std::string const& name);
    void release() noexcept;
    // For a run that ends inside its save, where the save cannot unwind
    // (an error that ends the process from a listener): the temporaries it
    // made beside the archive go now, as the next run would remove them,
    // and no more are recorded. Their full names.
    std::vector<std::string> removeTemporaries();
    // The lock file's full name; empty when no lock is held.
    std::string const& path() const noexcept { return m_path; }

  private:
    bool lockFile(std::string const& path);
    void lockArchiveFile(std::string const& archive);
    std::vector<std::string> removeLeftovers();
    // The watch over temporaries beside their targets (context: the lock).
    static void recordTemporary(void* context, char const* path, int descriptor);

    int m_fd = -1;         // the lock file
    int m_archiveFd = -1;  // the archive file, flock()ed
    int m_folderFd = -1;   // the folder of both
    dev_t m_folderDevice = 0;
    ino_t m_folderInode = 0;
    off_t m_recordEnd = 0;
    std::string m_path;
};
