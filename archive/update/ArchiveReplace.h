#pragma once
// Putting a newly written archive file in the place of the old one, and the
// number of processors a save may use.
//
// The replacement is atomic: the old archive stays whole and readable under
// its name until a complete new one takes that name in one rename. The new
// file is given the old file's owner and mode and flushed to the disk
// first; across file systems it is first copied beside the old file (a
// temporary made in the old file's own folder, written through the
// descriptor that made it and flushed) and that copy is renamed. A failure at
// any step leaves the old archive as it was.
#include <cstdint>
#include <string>

#include <sys/types.h>

#include "foundation/fs/FileWipe.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"

class ArchiveContext;
class QzArchiveRootFolder;
class QzStat;

// The code of a copy across file systems that failed (qzReplaceArchiveFile).
constexpr uint32_t kQzReplaceCopyFailed = 1013;

// Replaces the file oldName by the file newName. context and root are for
// the progress reports (the copy across file systems reports
// Qz_PROGRESS_COPY with the size as total; a listener's 4 stops it) and may
// be null. flags are not read. Returns true; every failure is thrown.
//
// The replacement takes the old file's owner (an ordinary user keeps at
// least its group where it may) and mode; when stat marks attributes, its
// mode is taken instead, and its access and modification dates are applied.
// With a wipe mode, the old file's contents are overwritten by that mode's
// passes once the new archive has its name (unless other hard links still
// show them), and the new file's original name is wiped after a copy.
//
// oldName may be missing (the new file then simply takes the name). It must
// otherwise be a regular file itself, never a symbolic link: a link there is
// refused with the link error (316), whatever it points to. Two names of the
// same file (the same device and inode) change nothing.
//
// Failures: no file system 102; null or empty names 104; the new file
// missing or not a regular file, or the old name unusable: QzFileException
// with the mapped code; the new file's flush: its mapped code; the name not
// taken in three attempts 100 microseconds apart (a read-only folder): 317
// with the old name; the old file not open for its wipe: 317; the copy, its
// flush or its dressing failing, or aborted: QzFileException 1013 naming the
// new file. In every failure the old archive is untouched and the new one
// is still under its own name; no temporary is left behind.
bool qzReplaceArchiveFile(ArchiveContext* context, QzArchiveRootFolder* root,
                          wchar_t const* oldName, wchar_t const* newName, QzStat const* stat,
                          Qz_FILE_WIPE wipe, unsigned int flags);

// A new, empty file beside path (in its folder), made by mkstemp (mode
// 0600) and written through the descriptor that made it; its name goes to
// name. The new archive that is to take path's name by qzReplaceArchiveFile
// is written here: the rename needs this folder, so there is no fallback to
// another. Failures: QzFileException with the mapped code, naming path.
QzPtr<QzStream> qzCreateTempBeside(wchar_t const* path, QzString& name);

// Told of each temporary file made beside a target, by qzCreateTempBeside
// and by the copy of qzReplaceArchiveFile across file systems, as soon as
// it exists and before anything is written to it: so that a record kept
// outside the process (the lock of an archive) can name what a run killed
// before its end left behind. path is the temporary's name as made (its
// target's folder and "QzXXXXXX"), descriptor the file open. One watch for
// the process, set by the holder of that record; null removes it, and once
// that returns no call is under way. The call may come from any thread,
// never from two at once.
using QzTempBesideWatch = void (*)(void* context, char const* path, int descriptor);
void qzWatchTempBeside(QzTempBesideWatch watch, void* context) noexcept;
// Tells the watch of a temporary beside its target made by other means
// than qzCreateTempBeside (the segments of a split set), as soon as it
// exists; descriptor the file open.
void qzTellTempBeside(char const* path, int descriptor) noexcept;
// The name (no folder) of the temporary that stands for a segment of a
// split set until the whole set takes its names: ".qzSEGMENT-PID-TAG.tmp",
// TAG eight hexadecimal digits.
std::string qzSegmentTempName(uint32_t segment, uint32_t tag);
// Whether a file name (no folder) is one these temporaries are given:
// "Qz" and mkstemp's six letters and digits, or a segment's.
bool qzIsTempBesideName(char const* name) noexcept;

// The process's file-creation mask (the permission bits a new file loses).
mode_t qzFileCreationMask() noexcept;

// The processors this process may run on: those on line, fewer when the
// process's CPU affinity allows fewer; never below 1.
int qzGetCPUCount() noexcept;

// Whether both names lead to one file (the same device and inode), links
// followed. False when either cannot be examined. A null name throws 104.
bool qzIsSameFile(wchar_t const* first, wchar_t const* second);
// Whether writing under one name would write what the other names: both
// lead to one file, or neither leads to a file yet and both are one name in
// one folder. A null name throws 104.
bool qzNamesOneFile(wchar_t const* first, wchar_t const* second);

// Test seam: the steps at which a failure can be injected. A hook that
// returns a system error number makes that step fail with it (EXDEV at
// Rename takes the road across file systems); 0 lets the step run. Null
// removes the hook.
enum class QzReplaceStep : uint32_t {
    SyncNew,     // flushing the new file
    Rename,      // each attempt to rename the new file to the old name
    CreateTemp,  // making the temporary beside the old file
    CopyData,    // each block written into the temporary
    SyncTemp,    // flushing the temporary
    RenameTemp,  // each attempt to rename the temporary to the old name
};
using QzReplaceFailureHook = int (*)(QzReplaceStep step);
void qzSetReplaceFailureHook(QzReplaceFailureHook hook) noexcept;
