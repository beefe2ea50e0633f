#pragma once
// An archive entry as the whole system sees it: QzArchiveItem (interface 3)
// reads names, sizes, dates, attributes, method and position;
// QzArchiveItemUpdate (interface 4) adds the setters that readers and writers
// fill an entry with. Every format's entry class implements both in this slot
// order (BaseArchiveItem is their common base); folder entries implement the
// first.
#include <cstdint>

#include "archive/model/QzArchiveIids.h"
#include "codec/QzCompressMethod.h"
#include "crypto/QzEncryptMethod.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class QzArchiveFolder;
class QzArchiveRootFolder;
class QzItemOptions;

// Entry flags (getFlags). The low four bits are the state; formats keep
// further bits of their own.
namespace QzItemFlag {
constexpr unsigned int StateMask = 0xF;
constexpr unsigned int StateDefault = 0x1;  // as loaded
constexpr unsigned int StateAdded = 0x2;    // added by the delayed-update archive
constexpr unsigned int StateOther = 0x4;    // a further state of the delayed-update archive
constexpr unsigned int StateDeleted = 0x8;
constexpr unsigned int Folder = 0x10;
constexpr unsigned int VirtualFolder = 0x20;  // a folder entry with no real entry behind it
constexpr unsigned int HasSubfolders = 0x40;  // folder entries only
constexpr unsigned int File = 0x80;           // every entry that is not a folder
constexpr unsigned int Encrypted = 0x200;     // the data is encrypted
constexpr unsigned int Text = 0x800;          // the archive marks the data as text
constexpr unsigned int NameChanged = 0x2000;  // renamed when put into the tree
constexpr unsigned int Link = 0x4000;
constexpr unsigned int LinkTarget = 0x8000;
constexpr unsigned int AltStream = 0x40000;      // an alternate-stream pseudo-item
constexpr unsigned int HasAltStreams = 0x80000;  // an entry with alternate streams
// Set by a reader from the name as the archive stores it, which the tree has
// already cleaned: a ".." component (the entry is refused at extraction),
// a leading "/" (stripped, with a warning).
constexpr unsigned int NameClimbs = 0x100000;
constexpr unsigned int NameAbsolute = 0x200000;
// A tree holding an entry with one of these is dirty.
constexpr unsigned int DirtyMask = 0x200E;
}  // namespace QzItemFlag

// Usage mask of an entry (getUsageMask): which values its format keeps. The
// low 16 bits are those of QzStatMask.
namespace QzItemUsage {
constexpr unsigned int CheckSum = 0x10000;
constexpr unsigned int CompressMethod = 0x20000;
constexpr unsigned int CompressSize = 0x40000;
}  // namespace QzItemUsage

// Flag of getStat: the full name instead of the bare name.
constexpr unsigned short QZ_ITEM_STAT_FULL_NAME = 0x1;

class QzArchiveItem : public QzObject {
  public:
    static constexpr QzIidOf<QzArchiveItem> kIid{QzIid::ArchiveItem};

    // The archive that holds the entry, found by climbing the parent
    // folders; null when the entry is in no folder. Borrowed.
    virtual QzArchiveRootFolder* getArchive() = 0;
    // The Unix mode in the high 16 bits, DOS attribute bits in the low 16.
    virtual unsigned int getAttributes() = 0;
    virtual unsigned int getCheckSum() = 0;   // CRC-32 of the data
    virtual wchar_t const* getComment() = 0;  // null when there is none
    virtual Qz_COMPRESS_METHOD getCompressMethodID() = 0;
    // The name is put into out and its text returned.
    virtual wchar_t const* getCompressMethodName(QzString& out, unsigned int flags) = 0;
    virtual double getCompressRatio() = 0;  // space saved, in percent
    virtual uint64_t getCompressSize() = 0;
    // The unset date when the entry keeps no date of that kind.
    virtual QzDate getDate(Qz_DATE_TYPE type) = 0;
    // a and b, when given, receive two further values of the method.
    virtual Qz_ENCRYPT_METHOD getEncryptMethod(unsigned int* a, unsigned int* b) = 0;
    virtual wchar_t const* getEncryptMethodName(QzString& out, unsigned int flags) = 0;
    virtual unsigned int getFlags() = 0;
    // The path from the root (or from relativeTo) into out, folder names
    // ending in "/"; out is emptied first when clear. True when the name runs
    // from the root, false when it stopped at relativeTo.
    virtual bool getFullName(QzString& out, QzArchiveFolder* relativeTo, bool clear) = 0;
    // While the entry is in a tree: its last path component.
    virtual wchar_t const* getName() = 0;
    virtual QzArchiveFolder* getParentFolder() = 0;  // borrowed; null outside a tree
    virtual uint64_t getSize() = 0;
    // Fills the fields that the record's usage mask asks for and leaves the
    // mask naming what was filled. flags: QZ_ITEM_STAT_FULL_NAME.
    virtual void getStat(QzStat& record, unsigned short flags, QzArchiveFolder* relativeTo) = 0;
    // which selects one of several streams in formats that keep more.
    virtual uint64_t getStreamOffset(unsigned short which) = 0;
    virtual unsigned int getStreamSegment(unsigned short which) = 0;
    virtual unsigned int getUsageMask() = 0;

  protected:
    ~QzArchiveItem() = default;
};

class QzArchiveItemUpdate : public QzArchiveItem {
  public:
    static constexpr QzIidOf<QzArchiveItemUpdate> kIid{QzIid::ArchiveItemUpdate};

    virtual void setAttributes(unsigned int attributes) = 0;
    virtual void setCompressMethodID(Qz_COMPRESS_METHOD method) = 0;
    virtual void setCompressSize(uint64_t size) = 0;
    virtual void setComment(wchar_t const* comment) = 0;
    virtual void setDate(QzDate const& date, Qz_DATE_TYPE type) = 0;
    virtual void setEncryptMethod(Qz_ENCRYPT_METHOD method, unsigned int a, unsigned int b) = 0;
    // flags = (flags without clear) with set; returns the new flags.
    virtual unsigned int setFlags(unsigned int set, unsigned int clear) = 0;
    virtual void setName(wchar_t const* name) = 0;
    virtual void setOptions(QzItemOptions* options) = 0;
    // Not counted: the folder holds the entry, not the other way round.
    virtual void setParentFolder(QzArchiveFolder* parent) = 0;
    virtual void setSize(uint64_t size) = 0;
    // Copies the fields whose bits are set in the record's usage mask.
    virtual void setStat(QzStat const& record, unsigned short flags) = 0;
    virtual void setStreamPosition(uint64_t offset, unsigned int segment, unsigned short which) = 0;

  protected:
    ~QzArchiveItemUpdate() = default;
};
