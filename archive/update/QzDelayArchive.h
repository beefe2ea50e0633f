#pragma once
// The delayed-update archive: an editable tree over an archive that a reader
// has loaded (or over nothing, for a new archive). Additions, deletions,
// renames and option changes only change the tree; a save writes a whole new
// archive through a format writer and reloads the object from it.
//
// QzDelayArchive is read like any other archive (its first base) and adds
// files from the disk through QzArchiveAddFile (its second base, reached by
// converting the archive pointer). DelayArchive (archive/update/DelayArchive.h,
// class 132) is the one implementation; it registers its maker here, so that
// the open-for-update entry points at the end do not depend on it.
#include <cstdint>

#include "archive/extract/QzExtractArchive.h"
#include "archive/extract/QzExtractArchiveFile.h"
#include "archive/model/QzArchiveFolderItem.h"
#include "archive/model/QzArchiveIids.h"
#include "archive/model/QzArchiveItem.h"
#include "archive/options/QzArchiveOptions.h"
#include "archive/options/QzItemOptions.h"
#include "archive/update/QzArchiveAddFile.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/QzArchiveServices.h"
#include "foundation/QzArchiveType.h"
#include "foundation/QzSession.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

class QzDataLink;

// Interface 55, answered by a ZIP reader: how its central directory is
// encrypted. Only what the delayed-update archive asks of it.
class QzCentralDirMethod : public QzObject {
  public:
    static constexpr QzIidOf<QzCentralDirMethod> kIid{QzIid::CentralDirMethod};

    // The encryption method of the central directory, 0 when it is not
    // encrypted; its key length and flags go to the pointers that are not
    // null.
    virtual uint16_t getEncryptMethod(unsigned int* keyBits, unsigned int* flags) = 0;
    // The key-holding method (a QzCryptoMethod) that opened the encrypted
    // directory, borrowed; null when none did. A save of the archive
    // encrypts its new directory with it, so the key that opened the
    // source opens the copy.
    virtual QzObject* getOpeningMethod() { return nullptr; }

  protected:
    ~QzCentralDirMethod() = default;
};

// Delay flags (getDelayFlags): what may be done with the archive, and
// whether it was changed.
namespace QzDelayFlag {
constexpr unsigned int Editable = 0x1;       // entries, folders, links and the comment may change
constexpr unsigned int UpdateInPlace = 0x2;  // may be saved over its own file
constexpr unsigned int Savable = 0x4;
constexpr unsigned int Modified = 0x10;
}  // namespace QzDelayFlag

class QzDelayArchive : public QzExtractArchiveFile, public QzArchiveAddFile {
  public:
    // With recompute false the flags as last computed; with true they are
    // computed afresh from the tree first.
    virtual unsigned int getDelayFlags(bool recompute) = 0;
    // The archive comment; null or empty: the source's comment stays.
    virtual void setComment(wchar_t const* text) = 0;
    // A folder entry described by stat below folder (null: the root).
    // Borrowed, or null when nothing was added.
    virtual QzArchiveFolderItem* addFolder(QzArchiveContext* context, QzStat& stat,
                                           QzArchiveFolder* folder, QzItemOptions* options) = 0;
    // An entry whose data comes from link. Borrowed, or null.
    virtual QzArchiveItem* addLink(QzArchiveContext* context, QzStat& stat, QzDataLink* link,
                                   QzArchiveFolder* folder, QzItemOptions* options,
                                   unsigned int flags) = 0;
    // A link to the entry's data in this archive, and one that names the
    // archive file and the entry (empty when the archive has no file).
    virtual QzPtr<QzDataLink> createLocalLink(QzArchiveItem* item) = 0;
    virtual QzPtr<QzDataLink> createRemoteLink(QzArchiveItem* item) = 0;
    // Changes an entry's status, place, data or options (null arguments
    // change nothing of their kind); the entry that stands for it afterwards,
    // borrowed.
    virtual QzArchiveItem* modifyItem(QzArchiveContext* context, QzArchiveItem* item, QzStat* stat,
                                      QzArchiveFolder* folder, QzDataLink* link,
                                      QzItemOptions* options) = 0;
    // The number of entries changed.
    virtual unsigned int modifyItemFlags(QzArchiveContext* context, QzArchiveItem* item,
                                         unsigned int set, unsigned int clear, bool recursive) = 0;
    // Moves or renames an entry; borrowed, or null.
    virtual QzArchiveItem* renameItem(QzArchiveContext* context, QzArchiveItem* item,
                                      QzArchiveFolder* folder, wchar_t const* name) = 0;
    // Writes the tree as the archive at path (null: its own file) and loads
    // the object from what was written. itemOptions (may be null) give the
    // compression of the one item a tree is wrapped in where its format
    // holds one file (tar in an OpenPGP message).
    virtual void save(QzArchiveContext* context, wchar_t const* path, QzStat const* stat,
                      QzArchiveOptions* archiveOptions, QzItemOptions* itemOptions,
                      Qz_ITEM_SORT sort) = 0;
    // Writes the tree as a new archive of type at path or into stream; the
    // copy opened as a new delayed-update archive, or empty. This object
    // stays as it is.
    virtual QzPtr<QzDelayArchive> saveCopy(QzArchiveContext* context, wchar_t const* path,
                                           QzStat const* stat, Qz_ARCHIVE_TYPE type,
                                           QzArchiveOptions* archiveOptions,
                                           QzItemOptions* itemOptions, Qz_ITEM_SORT sort) = 0;
    virtual QzPtr<QzDelayArchive> saveCopyStream(QzArchiveContext* context, QzStream* stream,
                                                 Qz_ARCHIVE_TYPE type,
                                                 QzArchiveOptions* archiveOptions,
                                                 QzItemOptions* itemOptions, Qz_ITEM_SORT sort) = 0;

  protected:
    ~QzDelayArchive() = default;
};

// Makes a delayed-update archive of type whose tree mirrors source (empty
// without one), with options applied.
using QzDelayArchiveCreate = QzPtr<QzDelayArchive> (*)(QzSession* session, Qz_ARCHIVE_TYPE type,
                                                       QzExtractArchive* source,
                                                       QzArchiveOptions* options);
// Null removes the maker; qzOpenDelayFile and qzOpenDelayStream then throw
// 100.
void qzSetDelayArchiveCreate(QzDelayArchiveCreate create) noexcept;
// Sets the delayed-update archive's own maker; called once at start-up
// (qzRegisterFormats).
void qzRegisterDelayArchiveCreate();
QzDelayArchiveCreate qzGetDelayArchiveCreate() noexcept;

// A delayed-update archive of type over the named archive, or a new, empty
// one when name is null, the archive opened for reading as qzOpenArchiveFile
// opens it. The type is passed on as given, 0xff included. A null session
// throws 104; without a registered maker (qzSetDelayArchiveCreate), 100.
QzPtr<QzDelayArchive> qzOpenDelayFile(QzSession* session, QzArchiveContext* context,
                                      wchar_t const* name, Qz_ARCHIVE_TYPE type,
                                      QzArchiveOptions* options);
// The same over an archive stream (null: a new archive).
QzPtr<QzDelayArchive> qzOpenDelayStream(QzSession* session, QzArchiveContext* context,
                                        QzStream* stream, Qz_ARCHIVE_TYPE type,
                                        QzArchiveOptions* options);
