#pragma once
// DataLinkArchive (class 124): the data of a pending entry is an entry of an
// archive open for reading (the one being updated). Placing it copies the
// stored entry into the new archive unchanged, without decompressing or
// recompressing it (the writer's addExistingItem). The link keeps its
// archive open, counted, for as long as it lives; the entry belongs to that
// archive and is not counted. A link to a folder that exists only in the
// archive's tree has no entry: placed with the status of a folder it makes
// that folder, otherwise it places nothing.
#include "archive/datalink/QzDataLink.h"
#include "archive/extract/QzExtractArchive.h"
#include "foundation/object/QzObjBase.h"

class DataLinkArchive final : public QzImplements<QzDataLink2> {
  public:
    static constexpr QzIidOf<DataLinkArchive> kIid{QzIid::DataLinkArchiveClass};

    // A folder node of the archive's tree (class 103) stands for the entry
    // it wraps (none for a virtual folder). A null archive or item, or an
    // entry that is a pending item of a delayed-update archive (class 133),
    // throws 104; no memory 101.
    static QzPtr<DataLinkArchive> create(QzExtractArchive* archive, QzArchiveItem* item);

    // 19, 71, 124: the link; any other number the entry's answer, else the
    // archive's (so 3 gives the entry and 20 the reader).
    void* getInterface(unsigned int id) override;

    // The entry's full name; empty without an entry.
    QzString& getName(QzString& name) const override;
    unsigned int getType() const override { return QzDataLinkType::Archive; }
    // The archive's extractStream of the entry; empty without an entry.
    QzPtr<QzStream> getStream(QzArchiveContext* context, unsigned int flags) override;
    // *item (when given) is set to null, then receives the writer's
    // addExistingItem (or, for a folder without an entry, addFolder) answer.
    // A null writer throws 104; the writer's failures follow the links'
    // failure rule.
    unsigned int processLink(QzArchiveContext* context, QzCreateArchive* writer, QzStat& status,
                             QzArchiveFolder* folder, QzItemOptions* options,
                             QzArchiveItem** item) override;
    // The name in the archive's own status record.
    unsigned int getArchiveName(QzString& name) const override;

    QzArchiveItem* getSourceItem() const noexcept { return sourceItem; }

  private:
    DataLinkArchive(QzExtractArchive* archive, QzArchiveItem* item);
    ~DataLinkArchive() override = default;

    QzPtr<QzExtractArchive> source;
    QzArchiveItem* sourceItem;
};
