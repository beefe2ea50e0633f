#pragma once
// The volume opener: an archive's file name turned into the stream to read
// (one file, or the volume set of a split or spanned ZIP archive, of an ARJ,
// LHA or 7z archive), or in write mode into the stream a writer writes to.
// The volume sets are made by the formats, which register their makers
// here; without a maker a set is read as its one named file.
#include <cstdint>

#include "archive/QzArchiveOptions.h"
#include "foundation/QzArchiveContext.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzObjBase.h"
#include "foundation/QzStat.h"
#include "foundation/QzStream.h"

// Mode bits handed to the ZIP volume set.
namespace QzVolumeMode {
constexpr uint16_t Write = 0x01;
constexpr uint16_t SfxEngine = 0x02;  // the archive options hold a self-extractor engine
constexpr uint16_t Spanned = 0x04;    // one segment per removable volume
constexpr uint16_t Status = 0x10;     // a status record for the new archive is given
constexpr uint16_t NoShare = 0x80;    // reading with archive flag 0x20
}  // namespace QzVolumeMode

// The makers of the volume sets (ZipMultiStream::create,
// ArjMultiStream::create, LhaMultiStream::create, and the SevenZipMultiStream
// constructor).
using QzZipVolumeCreate = QzPtr<QzStream> (*)(QzArchiveContext* context, wchar_t const* name,
                                              QzStat const* status, uint64_t segmentSize,
                                              uint16_t mode, QzArchiveRootFolder* root,
                                              QzArchiveOptions* options);
using QzSuffixVolumeCreate = QzPtr<QzStream> (*)(QzArchiveContext* context, wchar_t const* name,
                                                 QzStat const* status, uint64_t segmentSize,
                                                 unsigned int flags);
using QzSevenZipVolumeCreate = QzPtr<QzStream> (*)(QzSplitArchiveListener* listener,
                                                   wchar_t const* name, unsigned int flags);
// Each replaces its maker and returns the one before (null: none).
QzZipVolumeCreate qzSetZipVolumeCreate(QzZipVolumeCreate create) noexcept;
QzSuffixVolumeCreate qzSetArjVolumeCreate(QzSuffixVolumeCreate create) noexcept;
QzSuffixVolumeCreate qzSetLhaVolumeCreate(QzSuffixVolumeCreate create) noexcept;
QzSevenZipVolumeCreate qzSetSevenZipVolumeCreate(QzSevenZipVolumeCreate create) noexcept;

// Reading (write false): ZIP (type 0 or 17) as a volume set only when the
// context has a split-archive listener; ARJ (10) and LHA (9) through their
// volume sets; 7z (21) through its set when the name ends in ".001"; archive
// flag 0x2 (not a regular file) always reads the one file. The plain file is
// opened shared unless archive flag 0x20 asks otherwise (never for types 2
// and 8). status is not used.
//
// Writing (write true): ZIP with a listener by segment size (0 one file, all
// ones spanned where the target is removable, else split segments); a
// volume set without a maker throws 100. Everything else is one file: a new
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
