#pragma once
// ArchiveFolderItem (class 103): a folder entry, at once an entry of its
// parent folder and a folder of its own (an embedded ArchiveFolder). It either
// wraps the archive's real entry for the folder, or is virtual: made for a
// folder that a path names but the archive does not store.
//
// The real entry's parent is always the folder entry's parent, never the
// folder entry itself.
#include <cstdint>

#include "archive/model/ArchiveFolder.h"
#include "archive/model/QzArchiveFolderItem.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class ArchiveFolderItem final : public QzImplements<QzArchiveFolderItem> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ArchiveFolderItem> kIid{QzIid::ArchiveFolderItemClass};

    // A virtual folder entry named by the first length characters of name.
    // A null name or length 0 throws 104.
    static QzPtr<ArchiveFolderItem> create(wchar_t const* name, unsigned int length);
    // Wraps a real entry (null throws 104) and makes it a folder (0x10 set,
    // 0x80 cleared).
    static QzPtr<ArchiveFolderItem> create(QzArchiveItemUpdate* real);

    // 1: the folder face; 2, 3, 103: this entry; 102: the embedded folder;
    // any other id: the real entry's answer (null when virtual).
    void* getInterface(unsigned int id) override;

    QzArchiveRootFolder* getArchive() override;
    unsigned int getAttributes() override;
    unsigned int getCheckSum() override;
    wchar_t const* getComment() override;
    Qz_COMPRESS_METHOD getCompressMethodID() override { return Qz_COMPRESS_STORE; }
    wchar_t const* getCompressMethodName(QzString& out, unsigned int flags) override;
    double getCompressRatio() override;
    uint64_t getCompressSize() override;
    QzDate getDate(Qz_DATE_TYPE type) override;
    Qz_ENCRYPT_METHOD getEncryptMethod(unsigned int* a, unsigned int* b) override;
    wchar_t const* getEncryptMethodName(QzString& out, unsigned int flags) override;
    unsigned int getFlags() override;
    bool getFullName(QzString& out, QzArchiveFolder* relativeTo, bool clear) override;
    wchar_t const* getName() override;
    QzArchiveFolder* getParentFolder() override { return parent; }
    uint64_t getSize() override;
    void getStat(QzStat& record, unsigned short flags, QzArchiveFolder* relativeTo) override;
    uint64_t getStreamOffset(unsigned short which) override;
    unsigned int getStreamSegment(unsigned short which) override;
    unsigned int getUsageMask() override;

    // The folder face: the embedded folder's.
    QzPtr<QzIterator> itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                   unsigned int exclude) override;
    unsigned int itemCount(unsigned int kinds, bool recursive) override;
    QzArchiveItem* getItem(unsigned int index, unsigned int kinds) override;
    QzArchiveItem* findItem(wchar_t const* path, unsigned int kinds) override;

    // Becomes real with this entry (null throws 104); the own name goes.
    void convertToReal(QzArchiveItemUpdate* real);
    // Replaces the real entry (null allowed); the own name is kept.
    void setRealItem(QzArchiveItemUpdate* real);
    // Becomes virtual under the real entry's name.
    void removeRealItem();
    QzArchiveItemUpdate* getRealItem() const noexcept { return real.get(); }
    bool isVirtual() const noexcept { return !real; }
    // Renames the real entry, or the virtual one (null throws 104).
    void setName(wchar_t const* name);
    // The real entry's setFlags, or the own 16 bits; the resulting flags.
    unsigned int setFlags(unsigned int set, unsigned int clear);

    ArchiveFolder& getFolder() noexcept { return folder; }
    QzArchiveFolder* folderFace() noexcept { return static_cast<QzArchiveFolder*>(this); }
    // Sets the parent of this entry and of its real entry (not counted).
    void setParent(QzArchiveFolder* folder);

  private:
    ArchiveFolderItem();
    ~ArchiveFolderItem() override;

    QzArchiveFolder* parent = nullptr;
    ArchiveFolder folder;
    QzString name;  // of a virtual entry
    QzPtr<QzArchiveItemUpdate> real;
    uint16_t ownFlags = 0;
};
