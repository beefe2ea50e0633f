#pragma once
// ExtractArchiveFile (class 138): a reader handed out as a file archive. It
// adds the three extract-to-disk operations of QzExtractArchiveFile, each
// carried out by an extraction driver made for that call alone (ExtractFile.h),
// and forwards every other operation unchanged to the reader it wraps.
#include "archive/extract/QzExtractArchive.h"
#include "archive/extract/QzExtractArchiveFile.h"
#include "foundation/object/QzObjBase.h"

// Holds one counted reference to its reader, set at creation and never
// replaced; keeps no state between calls. No lock of its own.
class ExtractArchiveFile final : public QzImplements<QzExtractArchiveFile> {
    friend struct QzMaker;

  public:
    static constexpr QzIidOf<ExtractArchiveFile> kIid{QzIid::ExtractArchiveFileClass};

    // A null reader throws 104, no memory 101.
    static QzPtr<ExtractArchiveFile> create(QzExtractArchive* reader);

    // 21 and 138: the wrapper; every other number the reader's answer (so 20,
    // 6 and 137 give the reader, not the wrapper).
    void* getInterface(unsigned int id) override;

    // Forwarded to the reader (102 without one).
    QzPtr<QzIterator> itemIterator(unsigned int kinds, bool recursive, Qz_ITEM_SORT sort,
                                   unsigned int exclude) override;
    unsigned int itemCount(unsigned int kinds, bool recursive) override;
    QzArchiveItem* getItem(unsigned int index, unsigned int kinds) override;
    QzArchiveItem* findItem(wchar_t const* path, unsigned int kinds) override;
    unsigned int getArchiveFlags() override;
    void setArchiveFlags(unsigned int flags) override;
    QzArchiveOptions* getArchiveOptions() override;
    Qz_ARCHIVE_TYPE getArchiveType() override;
    wchar_t const* getComment() override;
    uint64_t getCompressSize() override;
    QzItemOptions* getItemOptions() override;
    unsigned int getSegmentCount() override;
    QzSession* getSession() override;
    uint64_t getSize() override;
    unsigned int getStat(QzStat* status) override;
    QzPtr<QzStream> extractStream(QzArchiveContext* context, QzArchiveItem* item,
                                  unsigned int flags) override;
    uint64_t extractToStream(QzArchiveContext* context, QzArchiveItem* item, QzStream* target,
                             unsigned int flags) override;
    unsigned int extractArchive(QzArchiveContext* context, QzExtractCallback callback, void* data,
                                unsigned int flags) override;
    QzPtr<QzStream> getSfxStream() override;
    bool lock(QzArchiveContext* context, Qz_EXTRACT_LT kind) override;
    bool unlock(QzArchiveContext* context, Qz_EXTRACT_LT kind) override;
    unsigned int queryLockCount(Qz_EXTRACT_LT kind) override;

    // Through an ExtractFile driver; a null item throws 104 before any
    // driver is made.
    unsigned int extractFile(QzArchiveContext* context, QzArchiveItem* item, wchar_t const* target,
                             QzArchiveFolder* folder, QzItemOptions* options, QzItemFilter* filter,
                             unsigned int flags) override;
    // Through an ExtractFileSet driver.
    unsigned int extractFilePattern(QzArchiveContext* context, wchar_t const* pattern,
                                    wchar_t const* target, QzArchiveFolder* folder,
                                    QzItemOptions* options, QzItemFilter* filter,
                                    unsigned int flags) override;
    unsigned int extractFileSet(QzArchiveContext* context, QzArchiveItemSet* set,
                                wchar_t const* target, QzArchiveFolder* folder,
                                QzItemOptions* options, QzItemFilter* filter, unsigned int flags,
                                unsigned int itemFlags, unsigned int exclude,
                                unsigned int recursive) override;

  private:
    explicit ExtractArchiveFile(QzExtractArchive* wrapped) : reader(wrapped) {}
    ~ExtractArchiveFile() override = default;

    QzExtractArchive& requireReader() const;

    QzPtr<QzExtractArchive> reader;
};
