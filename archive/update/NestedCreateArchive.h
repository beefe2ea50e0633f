#pragma once
// NestedCreateArchive: the writer of a whole archive wrapped as the single
// item of an outer format (tar in bzip2, gzip or OpenPGP). It joins two
// writers made by the writer factory: the inner writer receives every item,
// folder and query; the outer writer holds one open item, begun when the
// pair was made, whose data stream is the inner writer's output. Nothing of
// the inner archive is kept here: it flows straight into the outer item.
//
// The CreateArchive part of the object is never initialised; every
// operation that would read it goes to the inner writer, the comment to the
// outer one. Asked for the writer interfaces (1, 6, 10, 118) it answers
// itself, so that whoever finishes the archive through them finishes both
// layers; every other number is the inner writer's answer.
//
// One thread at a time; no lock of its own.
#include "archive/update/CreateArchive.h"
#include "foundation/QzArchiveType.h"
#include "foundation/object/QzObjBase.h"

class NestedCreateArchive final : public CreateArchive {
    friend struct QzMaker;

  public:
    // type is the combined type; the object takes a reference to each
    // writer. A null writer throws 104, no memory 101.
    static QzPtr<NestedCreateArchive> create(Qz_ARCHIVE_TYPE type, CreateArchive* outer,
                                             CreateArchive* inner);

    void* getInterface(unsigned int id) override;

    // To the inner writer (102 without one).
    QzPtr<QzIterator> itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                   unsigned int exclude) override;
    unsigned int itemCount(unsigned int kinds, bool recursive) override;
    QzArchiveItem* getItem(unsigned int index, unsigned int kinds) override;
    QzArchiveItem* findItem(wchar_t const* name, unsigned int kinds) override;
    unsigned int getArchiveFlags() override;
    void setArchiveFlags(unsigned int flags) override;
    QzArchiveOptions* getArchiveOptions() override;
    // The combined type.
    Qz_ARCHIVE_TYPE getArchiveType() override { return archiveType; }
    // The outer writer's comment.
    wchar_t const* getComment() override;
    uint64_t getCompressSize() override;
    QzItemOptions* getItemOptions() override;
    unsigned int getSegmentCount() override;
    QzSession* getSession() override;
    uint64_t getSize() override;
    unsigned int getStat(QzStat* status) override;
    void setComment(wchar_t const* text) override;
    QzArchiveItem* addItemBegin(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                                QzPtr<QzStream>& out, QzItemOptions* options) override;
    void addItemEnd(QzArchiveContext* context, bool completed) override;
    QzArchiveItem* addItem(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                           QzStream* source, QzItemOptions* options) override;
    QzArchiveFolderItem* addFolder(QzArchiveContext* context, QzStat& status,
                                   QzArchiveFolder* folder, QzItemOptions* options) override;
    QzArchiveItem* addExistingItem(QzArchiveContext* context, QzExtractArchive* source,
                                   QzArchiveItem* item, QzArchiveFolder* folder, QzStat* status,
                                   QzItemOptions* options) override;
    QzArchiveItem* addItemBeginEx(QzArchiveContext* context, QzStat& status,
                                  QzArchiveFolder* folder, QzPtr<QzStream>& out,
                                  QzItemOptions* options, unsigned int flags) override;
    QzArchiveItem* addItemEx(QzArchiveContext* context, QzStat& status, QzArchiveFolder* folder,
                             wchar_t const* path, QzStream* source, QzItemOptions* options,
                             unsigned int flags) override;

    // Gives up both layers: the inner writer, then the outer one, which
    // removes the output. Both are asked even when the first fails; the
    // first failure is rethrown afterwards. The first non-zero result.
    unsigned int abort(QzArchiveContext* context) override;
    // Finishes the inner archive, closes the outer item (its trailer is
    // written) and finishes the outer archive; then the result reopened
    // through the combined type. An OpenPGP outer archive is handed back as
    // its own writer's reader; an output that cannot be reopened (outer
    // writer flag 0x40, no read stream, no session) gives an empty pointer.
    // Exceptions propagate unchanged; nothing is aborted here.
    QzPtr<QzExtractArchive> save(QzArchiveContext* context) override;

    CreateArchive* getOuter() const noexcept { return outerArchive.get(); }
    CreateArchive* getInner() const noexcept { return innerArchive.get(); }

  private:
    NestedCreateArchive(Qz_ARCHIVE_TYPE type, CreateArchive* outer, CreateArchive* inner);
    ~NestedCreateArchive() override = default;

    CreateArchive& outer() const;
    CreateArchive& inner() const;

    Qz_ARCHIVE_TYPE archiveType;
    // Released in the reverse order: the inner writer first.
    QzPtr<CreateArchive> outerArchive;
    QzPtr<CreateArchive> innerArchive;
};
