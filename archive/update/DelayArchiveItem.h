#pragma once
// DelayArchiveItem (class 133): a pending entry of the delayed-update
// archive, one that was added (a file, a folder, a link) or an entry of the
// opened archive that was changed and so converted. It carries what the
// entry will be written with at save time: its own file status, its own item
// options (an embedded DelayItemOptions counted on this entry), the data link
// that supplies its data, the link to the source entry it replaced, and its
// item flags. Through QzSignatureList it shows the signers the entry will
// carry: the current ones of the source ZIP entry, then the pending ones of
// its options.
//
// Unchanged entries of the opened archive are never DelayArchiveItem
// objects; they stay the reader's own items. No lock: the archive's callers
// serialise.
#include <cstdint>

#include "archive/datalink/QzDataLink.h"
#include "archive/model/QzArchiveItem.h"
#include "archive/options/DelayItemOptions.h"
#include "archive/options/QzSignatureList.h"
#include "foundation/QzArchiveFolder.h"
#include "foundation/fstypes/QzStat.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class DelayArchiveItem final : public QzImplements<QzArchiveItemUpdate, QzSignatureList> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<DelayArchiveItem> kIid{QzIid::DelayArchiveItemClass};

    // A new entry (state 2, new) with a copy of every field of stat, whatever
    // its usage mask says, and the mask itself; default item options. 101
    // without memory.
    static QzPtr<DelayArchiveItem> create(QzStat const& stat);

    // 3, 4, 133: the entry; 44: its signer list; 25: its item options; 19,
    // 71, 124 to 127 and 217: the data link's answer (null without a link);
    // anything else null.
    void* getInterface(unsigned int id) override;

    // QzArchiveItem.
    QzArchiveRootFolder* getArchive() override;
    unsigned int getAttributes() override { return m_stat.getAttributes(); }
    unsigned int getCheckSum() override { return 0; }
    wchar_t const* getComment() override { return m_stat.getComment(); }
    Qz_COMPRESS_METHOD getCompressMethodID() override;
    // The method's name; deflate and deflate64 add one letter for the level.
    wchar_t const* getCompressMethodName(QzString& out, unsigned int) override;
    double getCompressRatio() override { return 0.0; }
    // Not known before the entry is written: the size.
    uint64_t getCompressSize() override { return m_stat.getSize(); }
    QzDate getDate(Qz_DATE_TYPE type) override;
    Qz_ENCRYPT_METHOD getEncryptMethod(unsigned int* keyBits, unsigned int* flags) override;
    // Empty when the entry is not encrypted.
    wchar_t const* getEncryptMethodName(QzString& out, unsigned int) override;
    // The stored flags with 0x100 compressed, 0x200 encrypted, 0x400
    // authenticated and 0x800 text as the options say (none for a folder).
    unsigned int getFlags() override;
    bool getFullName(QzString& out, QzArchiveFolder* relativeTo, bool clear) override;
    wchar_t const* getName() override { return m_stat.getName(); }
    QzArchiveFolder* getParentFolder() override { return m_parent; }
    uint64_t getSize() override { return m_stat.getSize(); }
    // Every valid field of the entry's status; with QZ_ITEM_STAT_FULL_NAME
    // the name is the path relative to relativeTo.
    void getStat(QzStat& record, unsigned short flags, QzArchiveFolder* relativeTo) override;
    // No stored position yet.
    uint64_t getStreamOffset(unsigned short) override { return ~uint64_t{0}; }
    unsigned int getStreamSegment(unsigned short) override { return 0xFFFFFFFFu; }
    // Name, attributes, size and comment, the dates that are set, and
    // method and alternate streams unless the data comes from another
    // archive file and the options keep its method and encryption.
    unsigned int getUsageMask() override;

    // QzArchiveItemUpdate.
    void setAttributes(unsigned int attributes) override { m_stat.setAttributes(attributes); }
    void setCompressMethodID(Qz_COMPRESS_METHOD method) override;
    void setCompressSize(uint64_t) override {}
    void setComment(wchar_t const* comment) override;
    void setDate(QzDate const& date, Qz_DATE_TYPE type) override { m_stat.setDate(date, type); }
    // The options' own check: a refused pair throws 104, nothing changed.
    void setEncryptMethod(Qz_ENCRYPT_METHOD method, unsigned int keyBits,
                          unsigned int flags) override;
    unsigned int setFlags(unsigned int set, unsigned int clear) override;
    // Null empties the name.
    void setName(wchar_t const* name) override;
    // Takes over the item options of an add or a change (see the .cpp).
    // Null throws 104.
    void setOptions(QzItemOptions* options) override;
    void setParentFolder(QzArchiveFolder* parent) override { m_parent = parent; }
    void setSize(uint64_t size) override { m_stat.setSize(size); }
    // The fields valid in record, with their usage bits.
    void setStat(QzStat const& record, unsigned short) override { m_stat.copy(record); }
    void setStreamPosition(uint64_t, unsigned int, unsigned short) override {}

    // QzSignatureList: the current signers (the source ZIP entry's, while
    // option flag 0x800 is set) followed by the pending ones (the options').
    // Removing or clearing current signers changes the source entry itself.
    unsigned int addSignature(QzCertificate* certificate, unsigned short hashAlgorithm,
                              unsigned char const* data, unsigned int size) override;
    unsigned int getSignatureCount() override;
    QzCertificatePtr getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                  unsigned short* other) override;
    void removeSignature(unsigned int index) override;
    void clearSignatureList() override;

    // Replaces the data link (null allowed); the original link stays.
    void setDataLink(QzDataLink* link) { m_dataLink = link; }
    // Both the data link and the original link become link.
    void setOriginalDataLink(QzDataLink* link);
    // Borrowed; null when there is none.
    QzDataLink* getDataLink() const noexcept { return m_dataLink.get(); }
    QzDataLink* getOriginalDataLink() const noexcept { return m_originalDataLink.get(); }
    // The data link's type, 0 without a link.
    unsigned int getLinkType() const;
    // The options of an add that depend on the file: a profile's method for
    // this file, and the move flag for the save actions that ask for it.
    void setFileOptions(QzItemOptions* options, QzStat const& stat, unsigned int);
    // The signer list of the source ZIP entry whose signatures the entry
    // shows as current, or null. Borrowed.
    QzSignatureList* getCurrentSignatureList();
    unsigned int getCurrentSignatureCount();

    // The entry's own status and options, for the save.
    QzStat const& getItemStat() const noexcept { return m_stat; }
    DelayItemOptions& getDelayOptions() noexcept { return m_options; }

  private:
    explicit DelayArchiveItem(QzStat const& stat);
    ~DelayArchiveItem() override;

    // The source entry the data link stands for (interface 3), or null.
    QzArchiveItem* originalItem();

    QzArchiveFolder* m_parent = nullptr;  // not counted: the folder holds the entry
    QzPtr<QzDataLink> m_dataLink;
    QzPtr<QzDataLink> m_originalDataLink;
    QzStat m_stat;
    DelayItemOptions m_options;
    uint32_t m_flags = QzItemFlag::StateAdded;
};
