#pragma once
// DataLinkMoniker (class 126): the data of a pending entry is an entry of
// another archive file, named by the archive's path and the entry's full
// name inside it (empty: the archive's first entry). The archive is opened
// on demand through the archive context (ArchiveContext::openArchiveFile,
// which keeps it open until the context ends), and the entry is copied
// without recompression as an archive link's is. Persists as the record
//   type 2 (1 byte), byte count A (2), the archive name (A bytes of
//   UTF-16LE), byte count B (2), the entry name (B bytes of UTF-16LE).
#include "archive/datalink/QzDataLink.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/object/QzString.h"

class QzArchiveItem;
class QzExtractArchiveFile;

class DataLinkMoniker final : public QzImplements<QzDataLink2, QzPersistMemory> {
  public:
    static constexpr QzIidOf<DataLinkMoniker> kIid{QzIid::DataLinkMonikerClass};

    // Null names are empty. No memory: 101.
    static QzPtr<DataLinkMoniker> create(wchar_t const* archiveName, wchar_t const* itemName);

    // 19, 71, 126: the link; 35: its record; any other number null.
    void* getInterface(unsigned int id) override;

    // The archive name, "@", the entry name.
    QzString& getName(QzString& name) const override;
    unsigned int getType() const override { return QzDataLinkType::Moniker; }
    // The entry's data through the archive's extractStream. context must be
    // an ArchiveContext (class 101), else 104. No archive: QzFileException
    // 302 with the archive name; no such entry: QzException 1007 with the
    // entry name; the open's own errors pass.
    QzPtr<QzStream> getStream(QzArchiveContext* context, unsigned int flags) override;
    // Copies the entry with the writer's addExistingItem, the entry's own
    // status overlaid with the fields valid in status. item and writer must
    // be given and context must be an ArchiveContext, else 104. The copy
    // runs under the source archive's lock kind 1 for this context, released
    // afterwards whatever happens. Results: 0; 302 no archive; 1 the lock
    // was refused; 1007 no such entry; the code of any other non-critical
    // failure from the open to the copy. A critical one is thrown on as it
    // was thrown.
    unsigned int processLink(QzArchiveContext* context, QzCreateArchive* writer, QzStat& status,
                             QzArchiveFolder* folder, QzItemOptions* options,
                             QzArchiveItem** item) override;
    unsigned int getArchiveName(QzString& name) const override;

    // The record; flags are ignored.
    unsigned int sizeMax(unsigned int flags) const override;
    unsigned int load(void const* data, unsigned int size, unsigned int flags) override;
    unsigned int save(void* buffer, unsigned int size, unsigned int flags) const override;

    QzString const& getItemName() const noexcept { return itemName; }

  private:
    DataLinkMoniker(wchar_t const* archiveName, wchar_t const* itemName);
    ~DataLinkMoniker() override = default;

    // The named entry of archive, null when it holds none.
    QzArchiveItem* findSourceItem(QzExtractArchiveFile& archive) const;

    QzString archiveName;
    QzString itemName;
};
