#pragma once
// Data links: where the data of a pending entry of the delayed-update
// archive comes from, and how that entry is placed into a newly written
// archive. QzDataLink (interface 19) reads the data (getStream) and places
// the entry through a writer (processLink); QzDataLink2 (71) adds the name
// of the archive a link copies from. The concrete links:
//   type 0 DataLinkArchive  an entry of an archive open for reading (124)
//   type 1 DataLinkFile     a file on disk (125)
//   type 2 DataLinkMoniker  an entry of another archive file, by name (126)
//   type 3 DataLinkStream   a caller's stream (127)
// File and moniker links persist as byte records (qzSaveDataLink,
// qzLoadDataLink).
//
// Placing results: 0, or the code of the failure that kept the entry out of
// the new archive. Only the codes of qzIsCriticalCreateError, which end the
// whole save, leave a placing step as exceptions; argument errors (a
// missing writer or context) are thrown as 104 before anything is placed.
#include <cstdint>

#include "archive/update/QzArchiveAddFile.h"  // qzIsCriticalCreateError
#include "archive/QzArchiveIids.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/streams/QzStream.h"
#include "foundation/object/QzString.h"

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

// A file link with flags 0; a null path throws 104.
QzPtr<QzDataLink> qzCreateDataLinkFile(wchar_t const* path);
// A moniker link; a null archive name throws 104 (a null item name is
// empty: the archive's first entry).
QzPtr<QzDataLink> qzCreateDataLinkMoniker(wchar_t const* archiveName, wchar_t const* itemName);
// A stream link over stream (null: 104).
QzPtr<QzDataLink> qzCreateDataLinkStream(QzStream* stream);

// The record of a persistable link (file or moniker) into buffer: the bytes
// written; with a null buffer the record's length. 0 for a link that does
// not persist (archive and stream links). A null link throws 102; a buffer
// that is too short, or a name too long for its 16-bit length, 104.
unsigned int qzSaveDataLink(QzDataLink* link, void* buffer, unsigned int size);
// A link rebuilt from record: the bytes consumed. result is emptied, then
// holds a new link of the type the first byte names (1 file, 2 moniker;
// any other value throws 100). A record null or of size 0 throws 102; one
// that is short or whose lengths overrun it throws 104, result then
// holding the new, empty link.
unsigned int qzLoadDataLink(QzPtr<QzDataLink, QzDataLink>& result, void const* record,
                            unsigned int size);
