#pragma once
// A volume set: the segments of a split or spanned archive as one stream,
// made by a format's volume maker (QzFormatDescriptor.h), which also reopens
// a finished set for reading. QzVolumeSet holds the operations the archive
// layer calls on a set; the stream answers getInterface(VolumeSetClass)
// with this part.
#include <cstdint>

#include "archive/model/QzArchiveIids.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

class QzArchiveOptions;

// Mode bits of a volume set, as its maker is given them.
namespace QzVolumeMode {
constexpr uint16_t Write = 0x01;      // a new set is written
constexpr uint16_t SfxEngine = 0x02;  // the archive options hold a self-extractor engine
constexpr uint16_t Spanned = 0x04;    // spanned over removable volumes (clear: split files)
constexpr uint16_t Status = 0x10;     // a status record for the new archive is given
constexpr uint16_t NoShare = 0x80;    // reading with archive flag 0x20
}  // namespace QzVolumeMode

// Not counted of its own: a part of the stream that answers it.
class QzVolumeSet {
  public:
    static constexpr QzIidOf<QzVolumeSet> kIid{QzIid::VolumeSetClass};

    // The archive name.
    virtual wchar_t const* getStreamName() const = 0;
    // The mode bits the set was made with.
    virtual uint16_t getFlags() const = 0;
    virtual uint32_t getSegmentCount() = 0;
    // The file of segment (0-based), or null.
    virtual wchar_t const* getSegmentName(uint32_t segment) const = 0;
    // Closes the current segment.
    virtual void close() = 0;
    // Closes the current segment, then deletes the segment files (with mode
    // bit Sfx only the current file), leaving one unnamed segment. 0.
    virtual unsigned int deleteFiles() = 0;
    // Drops the set's counted reference to the archive context and its
    // pointer to the archive's root folder: the writer calls it once the set
    // is finished or given up, so that the set no longer ties the operation.
    virtual void releaseContext() = 0;

  protected:
    ~QzVolumeSet() = default;
};
