#pragma once
// The volume opener: an archive's file name turned into the stream to read
// (one file, or the volume set of a split or spanned archive), or in write
// mode into the stream a writer writes to. The volume sets are made by the
// formats' volume makers (QzFormatDescriptor.h); without a maker a set is
// read as its one named file.
#include <cstdint>

#include "archive/QzFormatDescriptor.h"
#include "archive/QzVolumeSet.h"
#include "archive/options/QzArchiveOptions.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/QzArchiveType.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// Replaces the volume maker of the row holding type and returns the one it
// had: for tests, which put a maker of their own in a row. A type without a
// row throws 104.
QzVolumeCreate qzSwapVolumeCreate(Qz_ARCHIVE_TYPE type, QzVolumeCreate create);

// Reading (write false): through the format's volume maker where it has
// one: with VolumesWithListener only when the context has a split-archive
// listener, with a volume suffix only for names ending in it; archive flag
// 0x2 (not a regular file) always reads the one file. The plain file is
// opened shared unless archive flag 0x20 asks otherwise (never for a format
// with SharedRead). status is not used.
//
// Writing (write true): a format with WritesVolumes, when the context has a
// listener, by segment size (0 one file, all ones spanned where the target
// is removable, else split segments); a volume set without a maker throws
// 100. Everything else is one file: a new
// one is made exclusively, never through a link already standing at the
// name (301 then); an existing regular file is truncated, an existing FIFO
// or device opened as it is. The type must have been accepted before this
// call, since an existing file is emptied here.
//
// Failures of the file layer leave as QzFileException with the name (302 a
// missing file); no process file system where one is needed throws 102.
QzPtr<QzStream> openVolumeStream(QzArchiveContext* context, Qz_ARCHIVE_TYPE type, bool write,
                                 wchar_t const* name, QzStat const* status,
                                 QzArchiveOptions* options);
