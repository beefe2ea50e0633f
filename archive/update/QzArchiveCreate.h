#pragma once
// The one door through which a new archive is written: a file path (or set
// of segment files) or a caller's open stream, an archive type and the
// archive options give a ready writer.
//
// The low byte of the type names the format that receives the items; a
// higher part names an outer single-item format that wraps the whole inner
// archive (0x104 tar in bzip2, 0x304 tar in gzip, 0x1904 tar in OpenPGP):
// such a type is written by a nested pair of writers.
//
// Everything that can be refused (the session, the type and each of its
// layers, foreign archive options, the name of a wrapped item) is refused
// before the output is touched, so a refused call leaves an existing file
// as it was: 104 for each of these. A failure after the output was made
// gives the writers up and removes what they wrote; a FIFO, device or socket
// named as the target is never removed.
#include "foundation/QzArchiveType.h"
#include "foundation/object/QzObjBase.h"

class QzArchiveContext;
class QzArchiveOptions;
class QzCreateArchive;
class QzCreateArchiveFile;
class QzSession;
class QzStat;
class QzStream;

// A new archive at path, handed out in the file-adding wrapper. stat is the
// status record of the new archive (may be null; for a nested type its name
// names the wrapped item, and an empty name is 104); options may be null.
// A new file is made exclusively and never through a link; an existing
// regular file is emptied only once the call has been accepted. A FIFO,
// device or socket as target adds writer flags 0x48 (sequential, not
// reopened). Flags: the writer flags (0x01 case-sensitive names, 0x100 the
// multi-threaded ZIP writer, ...). Empty when no output stream could be had.
QzPtr<QzCreateArchiveFile> qzCreateArchiveFileEx(QzSession* session, QzArchiveContext* context,
                                                 wchar_t const* path, Qz_ARCHIVE_TYPE type,
                                                 QzStat const* stat, QzArchiveOptions* options,
                                                 unsigned int flags);
// qzCreateArchiveFileEx with flags 1.
QzPtr<QzCreateArchiveFile> qzCreateArchiveFile(QzSession* session, QzArchiveContext* context,
                                               wchar_t const* path, Qz_ARCHIVE_TYPE type,
                                               QzStat const* stat, QzArchiveOptions* options);

// A writer over the caller's open stream (null: 104), without the
// file-adding wrapper. A nested pair takes its outer status record from the
// stream's getStat and passes only the sequential and case-sensitivity bits
// (0x08, 0x01) of flags to its two writers.
QzPtr<QzCreateArchive> qzCreateArchiveStreamEx(QzSession* session, QzArchiveContext* context,
                                               QzStream* stream, Qz_ARCHIVE_TYPE type,
                                               QzArchiveOptions* options, unsigned int flags);
// qzCreateArchiveStreamEx for the archive file that status describes, its
// bytes written first to stream (a temporary that takes the file's name
// once complete): status is the writer's status record, and a nested
// pair's item is named after status's name, never after the temporary's.
QzPtr<QzCreateArchive> qzCreateArchiveStreamFor(QzSession* session, QzArchiveContext* context,
                                                QzStream* stream, Qz_ARCHIVE_TYPE type,
                                                QzStat const& status, QzArchiveOptions* options,
                                                unsigned int flags);
// qzCreateArchiveStreamEx with flags 1.
QzPtr<QzCreateArchive> qzCreateArchiveStream(QzSession* session, QzArchiveContext* context,
                                             QzStream* stream, Qz_ARCHIVE_TYPE type,
                                             QzArchiveOptions* options);
