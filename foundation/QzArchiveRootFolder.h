#pragma once
// Interface 6: the whole archive seen as its top folder, with the values
// that hold for the whole archive. Implemented by the reader and writer bases
// (an ArchiveRootFolder holds their tree). Interface-only, with the types of
// its results only declared: the foundation passes root folders on through
// this header.
#include <cstdint>

#include "foundation/QzArchiveFolder.h"
#include "foundation/QzArchiveType.h"

class QzArchiveOptions;
class QzItemOptions;
class QzSession;
class QzStat;

// Archive flag 0x1: names in this archive compare case-sensitively.
constexpr unsigned int QZ_ARCHIVE_CASE_SENSITIVE = 0x1;

class QzArchiveRootFolder : public QzArchiveFolder {
  public:
    static constexpr QzIidOf<QzArchiveRootFolder> kIid{QzIid::ArchiveRootFolder};

    virtual unsigned int getArchiveFlags() = 0;
    virtual void setArchiveFlags(unsigned int flags) = 0;
    // Borrowed.
    virtual QzArchiveOptions* getArchiveOptions() = 0;
    virtual Qz_ARCHIVE_TYPE getArchiveType() = 0;
    // Null or the archive's comment text, borrowed.
    virtual wchar_t const* getComment() = 0;
    virtual uint64_t getCompressSize() = 0;
    // Borrowed: the default options of the archive's items.
    virtual QzItemOptions* getItemOptions() = 0;
    virtual unsigned int getSegmentCount() = 0;
    // Borrowed.
    virtual QzSession* getSession() = 0;
    virtual uint64_t getSize() = 0;
    // The archive stream's state bits; status, when given, receives what is
    // known of the archive file (its usage mask says what).
    virtual unsigned int getStat(QzStat* status) = 0;

  protected:
    ~QzArchiveRootFolder() = default;
};
