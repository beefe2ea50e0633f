#pragma once
// Secure removal: a file's contents are overwritten before its name goes.
// qzFileWipe wipes and deletes a file (given a meaningless name first) or a
// whole folder tree; qzFileWipeStream overwrites an open stream in place.
//
// Only a regular file with a single link is ever overwritten, through a
// descriptor opened without following a link and checked to be the file that
// was examined. Symbolic links, devices, FIFOs, sockets and files that share
// their contents with another name are only unlinked: overwriting them would
// reach what lies behind them. A folder tree is walked from its own
// descriptor, one component at a time, never through a link.
#include <cstdint>

#include "foundation/QzArchiveServices.h"
#include "foundation/streams/QzStream.h"

// The wipe modes: the number of passes and the byte value each pass writes
// over the whole stream. Any other non-zero value behaves as RANDOM.
enum Qz_FILE_WIPE : uint32_t {
    Qz_FILE_WIPE_NONE = 0,     // nothing written: the file is only deleted
    Qz_FILE_WIPE_RANDOM = 1,   // one pass of one random byte value
    Qz_FILE_WIPE_NSA = 2,      // 00, 00, 00, FF, FF, FF, F6
    Qz_FILE_WIPE_DOD5220 = 3,  // 00, FF, one random byte value
};

// Wipes and deletes the file or folder at path. The folders on the way are
// resolved as the caller named them; the last component is the entry itself,
// so a symbolic link there is removed, never followed. A folder loses every
// entry below it, then itself.
//
// context, root and item are only passed on to the progress notices (kind 7
// for each overwrite, 24 for a folder); any of them may be null, and a null
// context means no notices and no abort. The notices name the file by its
// absolute path as given, not by the temporary name it is wiped under. True when the file or folder
// was deleted; false when path names nothing, when the rename fails across file systems, or when
// the entry or the folder could not be removed.
//
// A null or empty path throws QzException 104, no file system 102, an abort
// answer 4. System failures throw QzFileException: a file stays, under its
// temporary name (which the exception names) and as far as it was overwritten.
bool qzFileWipe(QzArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                wchar_t const* path, Qz_FILE_WIPE mode);

// Overwrites stream from its start to its end once per pass of mode; its
// length stays as it was. name is the text of the progress notices. Every
// pass is flushed. A null stream throws 104, an abort answer 4, a write that
// takes nothing 202; the stream's own failures propagate. Returns true.
bool qzFileWipeStream(QzArchiveContext* context, QzArchiveRootFolder* root, QzArchiveItem* item,
                      wchar_t const* name, QzStream* stream, Qz_FILE_WIPE mode);
