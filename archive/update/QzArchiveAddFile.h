#pragma once
// Adding files from disk: the interface QzArchiveAddFile that the file-adding
// wrapper of a writer (CreateArchiveFile) and the delayed-update archive
// share, its add flags, and the rule that decides which failures of one file
// end the whole writer.
#include "archive/model/QzArchiveItem.h"
#include "archive/options/QzItemOptions.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/QzArchiveServices.h"

// The flags of addFile and addFilePattern, handed down to every file and
// folder they add. Other bits pass down unchanged and mean nothing here.
namespace QzAddFileFlag {
// addFile of a folder adds everything below it; addFilePattern searches
// every subfolder and adds the folders it finds as entries too.
constexpr unsigned int Recurse = 0x01;
// Stored names follow the path storage of the item options; without it they
// are bare names.
constexpr unsigned int PathStorage = 0x04;
// Offer each added file's alternate streams to the writer.
constexpr unsigned int AltStreams = 0x20;
// Two inputs of one run may not share a stored name: the second one of
// another file is refused (QzDelayError::NameTaken), whatever the overwrite
// rule; the same file named again is left out. Entries of the opened
// archive are replaced as the rule says.
constexpr unsigned int OneInputPerName = 0x100;
}  // namespace QzAddFileFlag

// No interface number and no QzObject base: it is the second base of the
// interfaces that add files (QzCreateArchiveFile, the delayed-update
// archive's), reached through them.
//
// Common arguments: context may be null (no progress notices, no filter
// listener); folder is the archive folder the new entries go into (null: the
// root); options null means the archive's own item options (none there
// either: 103); filter may be null.
//
// Each file is isolated: one that cannot be added is reported by the end
// notice of its progress phase 8 (Qz_PROGRESS_ADD_FILE, the error code as
// result) and skipped. Only a critical error (qzIsCriticalCreateError) gives
// up the writer and leaves as an exception.
class QzArchiveAddFile {
  public:
    // The file or folder at path (a backslash makes the next character
    // literal; no wildcard is expanded). name, when given, is the stored name
    // as it stands. The new entry (a folder entry for a folder, borrowed), or
    // null when the path was skipped: missing, filtered out, refused by the
    // filter listener, or not added. A null path throws 1010; the filter
    // listener answering 4 throws 4.
    virtual QzArchiveItem* addFile(QzArchiveContext* context, wchar_t const* path,
                                   QzArchiveFolder* folder, wchar_t const* name,
                                   QzItemOptions* options, QzItemFilter* filter,
                                   unsigned int flags) = 0;
    // Every file (and with Recurse every folder) that the wildcard pattern
    // names, found before the first is added. The number of entries added.
    // A null pattern throws 104.
    virtual unsigned int addFilePattern(QzArchiveContext* context, wchar_t const* pattern,
                                        QzArchiveFolder* folder, QzItemOptions* options,
                                        QzItemFilter* filter, unsigned int flags) = 0;

  protected:
    ~QzArchiveAddFile() = default;
};

// The codes that stop a writer instead of failing one file or entry: 4
// (aborted), 202 (a write to the output failed), 310 (no space left), 315
// (quota exceeded), 318 (file too large), 323 (time-out on a file) and 1120
// (timestamp failed). After one of them a writer takes no further entries.
bool qzIsCriticalCreateError(unsigned int code) noexcept;
