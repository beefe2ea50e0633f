#pragma once
// What the two adders of disk files (the writers' CreateArchiveFile and the
// delayed-update archive) share: reading a path as the user wrote it, the
// attribute mask of the item options, and the rule that turns a file's full
// path into the name it is stored under.
#include "archive/QzItemOptions.h"
#include "foundation/QzFileName.h"
#include "foundation/QzStat.h"
#include "foundation/QzString.h"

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
QzString storedName(wchar_t const* bare, QzString& full, bool bareNames, unsigned int flags,
                    QzItemOptions& options);

}  // namespace qzaddfile
