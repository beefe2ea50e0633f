#pragma once
// Data links: where the data of a pending entry of the delayed-update
// archive comes from, and how that entry is placed into a newly written
// archive. QzDataLink (interface 19) reads the data (getStream) and places
// the entry through a writer (processLink); QzDataLink2 (71) adds the name
// of the archive a link copies from. The concrete links place their
// entries through the writer base, so they stand with it in update/
// (DataLinks.h makes them and persists them).
//
// Placing results: 0, or the code of the failure that kept the entry out of
// the new archive. Only the codes of qzIsCriticalCreateError, which end the
// whole save, leave a placing step as exceptions; argument errors (a
// missing writer or context) are thrown as 104 before anything is placed.
#include <cstdint>

#include "archive/model/QzArchiveIids.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/QzStream.h"

class QzArchiveContext;
class QzArchiveFolder;
class QzArchiveItem;
class QzCreateArchive;
class QzItemOptions;

// getType of a link; also the first byte of a saved record.
namespace QzDataLinkType {
constexpr unsigned int Archive = 0;
constexpr unsigned int File = 1;
constexpr unsigned int Moniker = 2;
constexpr unsigned int Stream = 3;
}  // namespace QzDataLinkType

// Codes of the moniker link beside those of QzErrors.h.
namespace QzDataLinkError {
constexpr uint32_t StreamLockRefused = 1;  // the source archive refused lock kind 1
constexpr uint32_t NoSuchItem = 1007;      // the named archive holds no such entry
}  // namespace QzDataLinkError

class QzDataLink : public QzObject {
  public:
    static constexpr QzIidOf<QzDataLink> kIid{QzIid::DataLink};

    // The link's display name into name (replaced); returns name.
    virtual QzString& getName(QzString& name) const = 0;
    virtual unsigned int getType() const = 0;
    // A stream over the entry's data; empty when the link has none.
    virtual QzPtr<QzStream> getStream(QzArchiveContext* context, unsigned int flags) = 0;
    // Places the entry described by status into folder (null: the root) of
    // writer; *item receives the written entry (borrowed from the writer) or
    // null.
    virtual unsigned int processLink(QzArchiveContext* context, QzCreateArchive* writer,
                                     QzStat& status, QzArchiveFolder* folder,
                                     QzItemOptions* options, QzArchiveItem** item) = 0;

  protected:
    ~QzDataLink() = default;
};

class QzDataLink2 : public QzDataLink {
  public:
    static constexpr QzIidOf<QzDataLink2> kIid{QzIid::DataLink2};

    // The path of the archive the link copies from into name; 0.
    virtual unsigned int getArchiveName(QzString& name) const = 0;

  protected:
    ~QzDataLink2() = default;
};
