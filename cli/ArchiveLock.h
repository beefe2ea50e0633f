#pragma once
// ArchiveLock: what an update holds on its archive from its opening to the
// end of its save, so that a second run on the same archive, under any of
// its names, waits for it and then reads what the first one wrote.
//
// Two locks, taken in this order and both flock()ed:
// - a lock file beside what the name resolves to (symbolic links followed,
//   also to an archive not made yet): the archive's real folder, its real
//   name plus ".lock". Every path to one archive shares it;
// - the archive file itself, when there is one, which its hard links in
//   other folders share as well.
// A holder that dies lets go of both; its lock file stays and is taken by
// the next run. A run that ends lets go of both and removes the lock file.
#include <string>

class ArchiveLock {
  public:
    ArchiveLock() = default;
    ~ArchiveLock() { release(); }
    ArchiveLock(ArchiveLock const&) = delete;
    ArchiveLock& operator=(ArchiveLock const&) = delete;

    // Lets go of a lock held, then takes the lock of the archive name
    // stands for, waiting for the run that holds it. In a folder where no
    // lock file can be made nothing is held (the save there fails with its
    // own message).
    void acquire(std::string const& name);
    void release() noexcept;
    // The lock file's full name; empty when no lock is held.
    std::string const& path() const noexcept { return m_path; }

  private:
    bool lockFile(std::string const& path);
    void lockArchiveFile(std::string const& archive);

    int m_fd = -1;         // the lock file
    int m_archiveFd = -1;  // the archive file, flock()ed
    std::string m_path;
};
