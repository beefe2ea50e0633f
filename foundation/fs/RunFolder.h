#pragma once
// RunFolder: a folder of one run's own for temporary files that need names
// (a copy of standard input, an inner archive taken out of its outer one,
// the files the RAR reader extracts to), which a run killed before its end
// must not leave behind for good.
//
// The folder is "velborc-PID-XXXXXX" (mkdtemp, mode 0700) in the folder for
// temporaries, and this process keeps a descriptor of it flock()ed for as
// long as it is there. Making one first removes, from the same place, the
// run folders of this user that no process holds any more: a flock() with
// LOCK_NB takes them, their runs having ended without removing them. Only
// folders of exactly that pattern and of this user are touched, none
// through a symbolic link, and nothing below them is followed (openat and
// unlinkat, O_NOFOLLOW). The lock is not inherited across exec.
#include <cstddef>
#include <string>

class RunFolder {
  public:
    RunFolder() = default;
    ~RunFolder() { remove(); }
    RunFolder(RunFolder const&) = delete;
    RunFolder& operator=(RunFolder const&) = delete;

    // Removes a folder made before, then what ended runs left in parent
    // (empty: the folder for temporaries, qzfs::tempFolder), then makes the
    // folder there; a parent given that fails falls back to the folder for
    // temporaries once. Failures: QzFileException with the mapped code,
    // naming the parent.
    void make(std::string const& parent = {});
    // Removes the folder with all it holds and lets go of it; nothing when
    // none is made.
    void remove() noexcept;
    // The folder's full path; empty when none is made.
    std::string const& path() const noexcept { return m_path; }

  private:
    bool makeIn(std::string const& parent);

    std::string m_path;
    int m_fd = -1;  // the folder, flock()ed
};

// Removes from parent the run folders of this user that no process holds,
// with all they hold; how many went. A parent that cannot be read: none.
size_t qzRemoveEndedRunFolders(std::string const& parent) noexcept;
// Whether a name (without its folder) is one a run folder is given.
bool qzIsRunFolderName(char const* name) noexcept;
