#pragma once
// Interface 10: an archive writer. Every format's writer implements it (the
// CreateArchive base holds what they share); callers add entries and finish
// the archive through it alone. The tree of the entries written so far, the
// archive-wide values and the status of the output come from
// QzArchiveRootFolder; this interface adds the comment setter, the add
// operations, abort and save.
//
// Entry pointers that the add operations return are borrowed: the entry
// belongs to the writer's tree.
#include "archive/extract/QzExtractArchive.h"
#include "archive/model/QzArchiveFolderItem.h"
#include "archive/model/QzArchiveIids.h"
#include "archive/model/QzArchiveItem.h"
#include "archive/options/QzItemOptions.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/QzArchiveRootFolder.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

// Writer flags (getArchiveFlags of a writer; the word its initialize stores
// whole). Bits not named here stay as the creator set them.
namespace QzWriterFlag {
constexpr unsigned int CaseSensitive = QZ_ARCHIVE_CASE_SENSITIVE;  // 0x01
constexpr unsigned int Solid = 0x04;           // entries carry no compressed size of their own
constexpr unsigned int Sequential = 0x08;      // the output cannot be positioned back
constexpr unsigned int BareNames = 0x20;       // read by the file-adding wrapper
constexpr unsigned int NoReopen = 0x40;        // the finished output is not reopened for reading
constexpr unsigned int MultiThreaded = 0x100;  // the factory makes the multi-threaded ZIP writer
}  // namespace QzWriterFlag

// The state an added entry is given (the low three bits of the flags of
// addItemBeginEx and addItemEx); a plain addition uses StateAdded.
constexpr unsigned int QZ_ADD_STATE_MASK = 0x7;

class QzCreateArchive : public QzArchiveRootFolder {
  public:
    static constexpr QzIidOf<QzCreateArchive> kIid{QzIid::CreateArchive};

    // Replaces the archive comment (null: none).
    virtual void setComment(wchar_t const* text) = 0;
    // Opens a new entry described by status in folder (null: the root) and
    // puts the stream its data is to be written to into out; addItemEnd
    // finishes it. options null: the writer's default item options.
    virtual QzArchiveItem* addItemBegin(QzArchiveContext* context, QzStat& status,
                                        QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                        QzItemOptions* options) = 0;
    // completed false: the entry's data is incomplete and the entry is
    // given up as far as the format allows.
    virtual void addItemEnd(QzArchiveContext* context, bool completed) = 0;
    // A whole entry whose data is read from source (null: an entry without
    // data).
    virtual QzArchiveItem* addItem(QzArchiveContext* context, QzStat& status,
                                   QzArchiveFolder* folder, QzStream* source,
                                   QzItemOptions* options) = 0;
    virtual QzArchiveFolderItem* addFolder(QzArchiveContext* context, QzStat& status,
                                           QzArchiveFolder* folder, QzItemOptions* options) = 0;
    // Copies item of the open archive source without recompressing it;
    // status, when given, overrides the entry's status.
    virtual QzArchiveItem* addExistingItem(QzArchiveContext* context, QzExtractArchive* source,
                                           QzArchiveItem* item, QzArchiveFolder* folder,
                                           QzStat* status, QzItemOptions* options) = 0;
    // Gives the archive up and removes what was written: 0, or 5 when the
    // output could not be deleted.
    virtual unsigned int abort(QzArchiveContext* context) = 0;
    // Finishes the archive; a reader over it, empty when the output cannot
    // be read back (a pipe, a device, or a writer told not to reopen it).
    virtual QzPtr<QzExtractArchive> save(QzArchiveContext* context) = 0;

  protected:
    ~QzCreateArchive() = default;
};
