#pragma once
// What the writer base needs of the ZIP format's multi-volume stream (the
// segments of a split or spanned archive as one stream), declared from below
// because the ZIP format stands above the archive layer:
// QzZipMultiStream, the operations the base calls on a written volume set;
// the stream answers getInterface(ZipMultiStreamClass) with this part. The
// format's volume maker (QzFormatDescriptor.h) reopens a finished set for
// reading.
#include <cstdint>

#include "archive/QzArchiveIids.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/QzObjBase.h"
#include "foundation/QzStat.h"
#include "foundation/QzStream.h"

class QzArchiveOptions;

// Mode bits of a volume set.
namespace QzZipMultiMode {
constexpr uint16_t Write = 0x01;    // a new set is written
constexpr uint16_t Sfx = 0x02;      // the archive options hold a self-extractor engine
constexpr uint16_t Spanned = 0x04;  // spanned over removable volumes (clear: split files)
constexpr uint16_t HasStatus = 0x10;
constexpr uint16_t NoShare = 0x80;
}  // namespace QzZipMultiMode

// Not counted of its own: a part of the stream that answers it.
class QzZipMultiStream {
  public:
    static constexpr QzIidOf<QzZipMultiStream> kIid{QzIid::ZipMultiStreamClass};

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
    ~QzZipMultiStream() = default;
};
