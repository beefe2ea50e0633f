#pragma once
// What the two adders of disk files (the writers' CreateArchiveFile and the
// delayed-update archive) share: reading a path as the user wrote it and the
// status an entry is made of, the attribute mask of the item options, the
// rule that turns a file's full path into the name it is stored under, and
// the walk of a folder tree.
#include <functional>
#include <string>

#include "archive/options/QzItemOptions.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/fs/FileSearch.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzString.h"

class ArchiveContext;
class FileSearch;
class FileSystem;

namespace qzaddfile {

// A backslash makes the next character literal and is itself dropped, so "\*"
// names a file called "*" and "\\" one with a backslash; one at the very end
// is dropped.
QzString unescapePath(wchar_t const* path);

// text (null: empty) converted by the name conversion.
QzString converted(wchar_t const* text, Qz_NAME_CONVERT convert);

// (attributes AND mask) OR add, as the item options say.
void maskAttributes(QzStat& status, QzItemOptions& options);

// The stored name of a file whose last component is bare and whose absolute
// path (links not resolved) is full, when the caller names none: the bare
// name when the archive keeps bare names only; without the path-storage add
// flag the bare name in its converted form; with it the options' path
// storage (none and "specify" the bare name, root the whole path, "current"
// relative to the options' relative path). full is left converted where the
// rule converts it, as the filter listener is then to be shown.
// Whether a folder named to add stands for what it holds, not for itself:
// its path ends in "." or ".." ("tree/.", "..", "./"). Such a folder gets
// no entry, and what it holds is stored relative to it.
bool namesContents(wchar_t const* path);

QzString storedName(wchar_t const* bare, QzString& full, bool bareNames, unsigned int flags,
                    QzItemOptions& options);

// The status of path as an entry is made of it: a symbolic link is the link
// itself unless follow is set, and a link whose target is missing cannot be
// followed and is the link all the same. False when the path cannot be
// examined; status then holds the name alone. A link to be taken as the link
// whose target cannot be converted from the locale's code set is not taken
// either: false, with failure 107 (else failure is 0).
bool readStatus(FileSystem& files, wchar_t const* path, bool follow, QzStat& status,
                unsigned int& failure);

// The file a path leads to (links followed) as its device and inode; false
// when it cannot be examined.
bool diskIdentity(wchar_t const* path, FileFind::FileId& id);

// One file that cannot be added, told to the progress listeners (context
// null: nobody) as the outcome of its add phase, with root as the archive.
void reportFailure(ArchiveContext* context, QzArchiveRootFolder* root, wchar_t const* path,
                   unsigned int code);

// A symbolic link that filter refused for its file type alone (not for a
// pattern, a size or a date; full, when given, also judged by the name
// patterns) is a file not taken: reported with code 326.
void reportLinkLeftOut(ArchiveContext* context, QzArchiveRootFolder* root, wchar_t const* path,
                       QzItemFilter& filter, QzStat const& status, wchar_t const* full);

// reportFailure for every entry search met but could not take.
void reportSearchFailures(ArchiveContext* context, QzArchiveRootFolder* root,
                          FileSearch const& search);

// One entry found below a folder being added.
struct FoundEntry {
    unsigned int index;       // in the search
    QzStat status;            // its name the bare name to store, converted
    QzString diskPath;        // where the search found it
    std::wstring relative;    // its path below the folder, never converted
    QzArchiveFolder* parent;  // where the entry of its folder put its contents
    // For a folder whose contents are to be added: where they go (null: the
    // root), set by the visitor.
    QzArchiveFolder* contents;
};

// Walks everything below the folder at path with one recursive search, which
// keeps a walk that follows links out of the folders it is inside, and hands
// each entry to visit in the order found, a folder before what it holds.
// What lies directly in the folder goes into top. visit answers, for a
// folder, whether its contents are added (into its contents field); what
// lies in a folder it answers false for is left out with it. The search
// reports each folder it cannot read through context (null: nothing is
// reported); an entry it cannot take is a file that cannot be added,
// reported through reporter (reportSearchFailures). root is the archive
// shown to the listeners.
void walkFolder(QzArchiveContext* context, ArchiveContext* reporter, QzArchiveRootFolder* root,
                wchar_t const* path, bool follow, Qz_NAME_CONVERT convert, QzArchiveFolder* top,
                std::function<bool(FoundEntry&)> const& visit);

}  // namespace qzaddfile
