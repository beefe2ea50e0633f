#pragma once
// Alternate streams: the names of the pseudo-items that hold a file's named
// NTFS streams, NTFS access-control list or Macintosh resource fork, and the
// copying of an entry's alternate streams into a new archive.
//
// A pseudo-item is named by the file's name and a marker:
//   kind 1  name "@@NTFS@STREAM@" stream, with every "@" of stream doubled
//   kind 2  name "@@NTFS@ACL@"
//   kind 3  name "@@MAC@RESOURCE-FORK@rsrc"
// Markers are written in upper case and recognised in any case. The file's
// name is not escaped, so one holding "@@" may be split elsewhere.
#include "archive/model/QzArchiveItem.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/object/QzString.h"

class QzArchiveContext;
class QzExtractArchive;
class QzItemOptions;

enum Qz_ALT_STREAM_KIND : unsigned int {
    Qz_ALT_STREAM_NTFS_STREAM = 1,
    Qz_ALT_STREAM_NTFS_ACL = 2,
    Qz_ALT_STREAM_MAC_RESOURCE_FORK = 3,
};

// The pseudo-item name into result, whose text is returned. A null or empty
// file name, kind 1 without a stream name, or another kind throws 104 with
// result left empty.
wchar_t const* qzAltStreamMakeName(QzString& result, wchar_t const* file, unsigned int kind,
                                   wchar_t const* stream);
// Splits a pseudo-item name; false, with the outputs untouched, when the
// name is none. A null name throws 104.
bool qzAltStreamParseName(wchar_t const* name, QzString& file, unsigned int& kind,
                          QzString& stream);

// The kind of pseudo, a pseudo-item of main's alternate-stream collection,
// read from the marker that follows main's full name in pseudo's; 0 when
// pseudo's full name is not main's with a marker after it. Markers within
// main's name mislead nothing, as they would in a parse of the whole name.
// A null main or pseudo throws 104.
unsigned int qzAltStreamKindOf(QzArchiveItem* main, QzArchiveItem* pseudo);

// Whether a stream name may become part of an entry or file name: not
// empty, and no "/", ".." or NUL within its length characters.
bool qzAltStreamIsSafeName(wchar_t const* stream, unsigned int length);

// The hook that adds the alternate streams of a disk file through the writer
// (a QzCreateArchive): this system reads none, so it adds nothing and
// returns 0.
unsigned int qzAltStreamAddFile(QzArchiveContext* context, QzArchiveRootFolder* writer,
                                QzArchiveItem* newEntry, wchar_t const* path,
                                QzItemOptions* options, QzArchiveRootFolder* root,
                                QzArchiveItem* item);
// Copies the alternate streams of sourceEntry (a stored entry of source) to
// newEntry through the writer's QzCreateArchiveAltStream (63), without
// recompression; the number of pseudo-items made. 0 when the writer stores no
// alternate streams or the entry has none (flag 0x80000). The pseudo-items
// are those of the entry's QzItemCollection (64), in index order. A null
// writer, new entry, source or source entry throws 104.
unsigned int qzAltStreamAddExisting(QzArchiveContext* context, QzArchiveRootFolder* writer,
                                    QzArchiveItem* newEntry, QzExtractArchive* source,
                                    QzArchiveItem* sourceEntry, QzItemOptions* options);
